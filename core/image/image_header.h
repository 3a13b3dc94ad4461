// Building blocks of the image creators and duplicators.
#pragma once

#include <cstdint>

#include "qmkrip/image.h"

// The part of an image of `width` x `height` that an attachment (mask or alpha
// image) of `attachWidth` x `attachHeight` covers from its lower left corner.
RECT CoveredRect(int32_t width, int32_t height, int32_t attachWidth, int32_t attachHeight);

// An alpha rectangle shortened so that it is no wider and no taller than the
// alpha image: right := alpha width - 1 + left, top := alpha height - 1 + bottom.
RECT ShortenToAlpha(RECT rect, const _RIMAGE* alpha);

// A new header (malloc) of the given type and depth with every field at its
// creation value: compression type 1, one plane, rows padded to 4 bytes, clip
// the whole image, float range 0..1, memory type 3, no memory. Null for a
// non-positive size, a row length or data size that overflows its 32-bit
// field, or no memory.
_RIMAGE* NewImageHeader(uint32_t type, RIPLong width, RIPLong height, int bits, uint32_t xPelsPerKM,
                        uint32_t yPelsPerKM);

// Puts the header over the caller's buffer: one tile reference covering the
// whole image. False when memory runs out (the header is left without tiles).
bool AttachCallerBuffer(_RIMAGE* image, unsigned char* buffer);
