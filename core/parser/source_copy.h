// The copy of a source rectangle into the temporary image of a prepared
// parser record.
#pragma once

#include "qmkrip/types.h"

struct _RIMAGE;

// Copies the part of `rect` that lies in `source` and its clip rectangle into
// the untiled `destination` of the same type, pixel (rect.left, rect.bottom)
// landing at (0, 0); the rest of the destination is left as it is. The source
// tiles are locked for reading one at a time and copied row by row. 0 on
// success, 3 when a tile cannot be locked, 4 when one cannot be unlocked, 6
// for images that do not fit each other. The fast blit replaces this copy
// once it exists.
int CopySourceRectangle(_RIMAGE* source, const RECT& rect, _RIMAGE* destination);
