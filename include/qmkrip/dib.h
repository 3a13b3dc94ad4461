// Images exchanged with device-independent bitmaps (DIBs): a BITMAPINFOHEADER
// (or the 12-byte core header) followed by its colour table (or, for 16- and
// 32-bit BI_BITFIELDS DIBs, three colour masks) and the pixel rows, bottom
// row first unless the height is negative. Rows are padded to 4 bytes, or to
// 2 when the header's image size holds only that.
//
// Headers are checked before use: a header size of 12 or at least 40, one
// plane, a width above 0, a height that is neither 0 nor INT32_MIN, 1, 2, 4,
// 8, 16, 24 or 32 bits (BI_BITFIELDS only at 16 and 32), colours used at
// most 2^bits and rows whose bytes fit an image; anything else gives null or
// 0 and touches nothing. The DIB's memory itself is the caller's contract.
#pragma once

#include <cstdint>
#include <vector>

#include <qmkrip/export.h>

#include "platform/gdi/gdi.h"

struct _RIMAGE;
struct _RS;

// An image that takes the DIB over: a bottom-up DIB of 1, 4, 8 or 24 bits
// becomes the image's pixels, the block (one std::malloc block holding
// header, table and pixels) freed when the image is destroyed; a top-down
// one is copied the right way up into a new image and freed at once. Null
// when the DIB cannot be shown that way (it stays the caller's then).
QMKRIP_API _RIMAGE* RIPCreateImageFromDIB(BITMAPINFOHEADER* dib);
// A header over the DIB's pixels (the DIB stays the caller's and must outlive
// the image); a top-down DIB gives a copy the right way up instead.
QMKRIP_API _RIMAGE* RIPCreateImagePtrToDIB(BITMAPINFOHEADER* dib);
// A new one-buffer image of the DIB's pixels: a black and white table gives
// a one-bit image, the identity grey ramp a gray image, other tables a
// paletted image; 16, 24 and 32 bits give RGB (bit fields expanded).
QMKRIP_API _RIMAGE* RIPCreateImageFromDIB_New(const BITMAPINFOHEADER* dib);
// The image converted into the DIB's format and rows (a top-down DIB in its
// own row order). The conversion's result; 0 when the DIB is refused or is
// one of 16 or 32 bits.
QMKRIP_API int RIPCopyImagetoDIB(_RS* rs, BITMAPINFOHEADER* dib, _RIMAGE* image);
// The image as a packed DIB: a 40-byte header (planes and bits of the image,
// 100 pixels per metre), the palette's entries (images of at most 8 bits
// without palette: a grey table of 2^bits entries, black and white for
// one-bit images) and the bottom-up rows. The render state is not used.
QMKRIP_API int RIPCopyImagetoDIB(_RS* rs, std::vector<uint8_t>& packed, _RIMAGE* image);
// The DIB's pixels converted into the image (16- and 32-bit DIBs: into a
// 24-bit image of the DIB's size). 1, or 0 for null arguments, a refused DIB
// or a failed conversion.
QMKRIP_API int RIPCopyDIBtoImage(_RS* rs, _RIMAGE* image, const BITMAPINFOHEADER* dib);
