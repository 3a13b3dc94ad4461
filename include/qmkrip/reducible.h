// Reducible images: an untiled image halved in place, level by level, and
// restored exactly.
//
// Reducing rearranges the pixels of the image's own buffer so that the pixels
// at even columns of even rows form a compact image of half the width and
// height at the start of the buffer (its bottom rows, with the image's row
// length), while every other pixel is kept elsewhere in the buffer. Nothing
// is averaged: reconstructing undoes a step losslessly. The image header
// keeps the full size throughout.
//
// Supported: untiled images (memory types 2, 3, 5) of types 1, 11 (3 bytes),
// 3, 17, 20 (4 bytes), 5, 19, 99 and 8-bit 10 (1 byte).
#pragma once

#include <cstdint>

#include <qmkrip/export.h>

struct _RIMAGE;

// Allocated with malloc by RIPCreateResImage.
struct _RRESIMAGE {
  int32_t currentWidth;  // compact image at the current level
  int32_t currentHeight;
  int32_t fullWidth;  // the image when the record was made
  int32_t fullHeight;
  int32_t level;   // reductions applied and not yet undone
  _RIMAGE* image;  // owned by the record
};

// A record over `image` (level 0, sizes of the image; all zero for a null
// image). The record owns the image from now on. Null when memory runs out
// (the image then stays the caller's).
QMKRIP_API _RRESIMAGE* RIPCreateResImage(_RIMAGE* image);
// Destroys the image and frees the record; null does nothing.
QMKRIP_API void RIPDestroyResImage(_RRESIMAGE* record);
// One halving step: 1; 0 when refused (unsupported image, or half of either
// current size halved again below 32, i.e. a current size below 128).
QMKRIP_API int RIPReduceResImage(_RRESIMAGE* record);
// Undoes the last halving step: 1; 0 at level 0 or for an unsupported image.
QMKRIP_API int RIPReconstructResImage(_RRESIMAGE* record);
