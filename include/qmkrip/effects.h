// Image effects: new images cut out of or resampled from existing ones, and
// single channels of colour images.
#pragma once

#include <cstdint>
#include <qmkrip/export.h>
#include <qmkrip/image.h>
#include <qmkrip/types.h>

struct _RS;

// A new one-buffer image of `image`'s type, palette (shared) and resolution
// (and float range) holding the rectangle whose right and top edges are
// exclusive: |right - left| by |bottom - top| pixels from (left, bottom).
// Pixels outside the source stay 0. Null for a null image, a size below 1 or
// when the copy fails; the caller frees it with RIPDestroyImage.
QMKRIP_API _RIMAGE* RIPCreateSubImage(_RIMAGE* image, const RECT& rect);

// A new one-buffer image like `image`, of width x height pixels, holding the
// whole image resampled with `mode` (R_STRETCH_ENUM). Null for a null image,
// a size below 1, a mode outside 1..4 or when the resampling fails.
QMKRIP_API _RIMAGE* RIPCreateResampledImage(_RIMAGE* image, int width, int height, uint32_t mode);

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
