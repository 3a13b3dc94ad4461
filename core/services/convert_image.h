// Copying a rectangle between images of any two types: the image conversion
// service that the fast blit and the pixel-data calls hand differing types to.
// It is implemented in convert/, above the layers that call it. This build
// copies images of one pixel format through RIPFastBlit (whole-byte depths) or
// bit for bit (1- and 4-bit images with equivalent palettes), and converts the
// pairs the blit engine's row converters handle; other pairs are refused.
#pragma once
#include "qmkrip/image.h"
#include "qmkrip/types.h"

struct _RS;

// Copies the w x h rectangle of `src` whose bottom-left pixel is (sx, sy) to
// (dx, dy) of `dst`, clipped to both images and their clip rectangles,
// converting between the types. `rs` may be null. 1 on success, 0 on failure
// (also for a null image or a pair that cannot be converted).
int RIPConvertImageToImage(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, _RIMAGE* src,
                           RIPLong sx, RIPLong sy, RIPLong w, RIPLong h);
