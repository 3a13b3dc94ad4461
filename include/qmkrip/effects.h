// Copying one channel of a colour image into a one-channel image (a plate).
#pragma once

#include <qmkrip/export.h>
#include <qmkrip/types.h>

struct _RIMAGE;
struct _RS;

// Copies channel `channel` (storage order from 0) of the width x height
// rectangle of `source` at (sx, sy) into `destination` at (dx, dy), 1:1, the
// destination's mask and alpha image ignored. Gray plates (types 5, 19) pair
// with sources of types 1, 3, 11, 17, 20; 16-bit gray plates (type 14) with
// types 12, 13. The source must be one of those types and have the channel.
// With `invert` nonzero, an 8-bit CMYK source gives 255 - ink. 1 on success;
// 0 for a refused pair or channel, or the blit's failure.
QMKRIP_API int RIPSplitImage(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy, RIPLong width,
                             RIPLong height, _RIMAGE* source, RIPLong sx, RIPLong sy,
                             unsigned channel, int invert);
