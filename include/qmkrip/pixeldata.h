// Moving pixels between images and memory the host holds: rectangles in the
// image's own pixel layout, single channels of colour images, and the raw
// buffer of an untiled image. (Filling whole images is in qmkrip/paint.h.)
//
// x and y are the left and bottom pixel of the rectangle, w and h its size.
// A host buffer holds rows bottom first, each `bytesPerLine` long, pixels in
// the image's own layout (the layout of its type, bits and palette).
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/rop.h>
#include <qmkrip/types.h>

struct _RIMAGE;

// ---------------------------------------------------------------------------
// Rectangles. 0 for a null image or buffer or a width or height below 1;
// otherwise the result of the copy (1 on success). The rectangle is clipped
// to the image; pixels of the buffer outside it are left as they were.

// Copies the rectangle into `buffer` with the natural row length of the
// image's depth: ((bits * w + 7) / 8 + 3) rounded down to a multiple of 4.
QMKRIP_API int RIPGetImageData(_RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                               unsigned char* buffer);
// The same into a zeroed buffer that it allocates with calloc (natural row
// length x h bytes). `bytesPerLine`, `*buffer` and `size` are written before
// any other test; the buffer is the caller's to free(), also when the call
// fails (it is null only when its size cannot be represented or allocated).
QMKRIP_API int RIPGetImageData(_RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                               int& bytesPerLine, unsigned char** buffer, int& size);
// The same with the caller's row length (at least the row's bytes).
QMKRIP_API int RIPGetImageDataEx(_RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                                 int bytesPerLine, unsigned char* buffer);
// Writes the buffer into the rectangle. A raster-operation code in `flags`,
// the image's run-length mask (unless RIPROP_IGNOREDSTMASK) or its alpha
// image (unless RIPROP_IGNOREDSTSOFTMASK) make the copy go through the blit
// engine, which honours them; otherwise, and always for float images and 1-
// and 4-bit paletted images, the pixels are copied as they stand (within the
// image's clip rectangle).
QMKRIP_API int RIPSetImageData(_RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                               int bytesPerLine, unsigned char* buffer, RIPROP flags);

// ---------------------------------------------------------------------------
// Single channels of images of types 1, 3, 11, 17, 20 (8-bit samples) and
// 12, 13 (16-bit samples); other types give 0. Channels are counted from 0 in
// storage order (for type 1, 0 is blue). The buffer holds one sample per
// pixel: a byte, or a 16-bit value for types 12 and 13.

// Copies channel `channel` of the rectangle, cut to the image's clip
// rectangle (buffer positions cut away are left as they were), into the
// buffer. 1 on success; 0 for a null argument, a channel the image lacks,
// nothing left after the cut, or a failed copy.
QMKRIP_API int RIPGetImageDataChannel(_RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                                      unsigned char* buffer, int bytesPerLine, unsigned channel);
// Writes the buffer into channel `channel` of the rectangle through the blit
// engine; bits 0-23 of `flags` (code and RIPROP flags) are passed on. 1 on
// success; 0 for a null argument, a channel the image lacks or a failed blit.
QMKRIP_API int RIPSetImageDataChannel(_RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                                      int bytesPerLine, unsigned char* buffer, unsigned channel,
                                      unsigned flags);

// ---------------------------------------------------------------------------
// The buffer of an untiled image (memory types 2, 3 and 5).

// Address of pixel (x, y): buffer + y * bytes per line + (bits * x) / 8.
// Null for a null image, a tiled image, an image without buffer, or a
// position outside the image.
QMKRIP_API unsigned char* RIPGetImageDataPtr(_RIMAGE* image, RIPLong x, RIPLong y);
// Points the image's single tile reference at `data`: 1; 0 for other memory
// types or an image without tile reference. The old buffer is not freed.
QMKRIP_API int RIPSetDataPtr(_RIMAGE* image, unsigned char* data);
// Gives an untiled image of memory type 2 or 3 the new buffer `buffer`, of
// the image's size and row length. With `owned` nonzero the image takes the
// buffer (memory type 2: destroying the image frees it with free(), so it
// must come from malloc) and counts it against the running tile manager's
// memory; with `owned` 0 it stays the caller's (memory type 3).
// Returns the old buffer when it was the caller's (memory type 3); an owned
// old buffer is freed and null returned. Null and the image unchanged for
// other memory types, a null image or buffer, or when memory runs out.
QMKRIP_API unsigned char* RIPReplaceImageBuffer(_RIMAGE* image, unsigned char* buffer, int owned);
