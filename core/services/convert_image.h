// Copying a rectangle between images of any two types: the image conversion
// service that the fast blit and the pixel-data calls hand differing types to.
// It is implemented in convert/, above the layers that call it, and exported
// from the public conversion header.
#pragma once
#include "qmkrip/convert.h"
