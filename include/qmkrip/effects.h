// Image effects: new images cut out of or resampled from existing ones, and
// single channels of colour images.
#pragma once

#include <cstdint>
#include <qmkrip/export.h>
#include <qmkrip/image.h>
#include <qmkrip/types.h>

struct _RS;
class CLR_COLORSPEC;
namespace ColorSystem {
class ColorContext;
}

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

// Copies the one-channel `source` plate (types 5 and 19 into images of types
// 1, 3, 11, 17, 20; type 14 into types 12, 13) into channel `channel` of the
// width x height rectangle of `destination` at (dx, dy), 1:1, the
// destination's mask and alpha image ignored. With `invert` nonzero an 8-bit
// CMYK destination receives 255 - plate. 1 on success; 0 for a refused pair
// or channel, or the blit's failure.
QMKRIP_API int RIPCombineImage(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy,
                               RIPLong width, RIPLong height, _RIMAGE* source, RIPLong sx,
                               RIPLong sy, unsigned channel, int invert);

// The inks of a CMYK image (type 3) that are 0 in every pixel of `rect` (the
// whole image when null) inside the clip rectangle, into *result: bit 0 cyan,
// 1 magenta, 2 yellow, 3 black; 15 when the area is empty. Solid tiles are
// judged by their colour. 1 on success; 0 for a null image or result, another
// type, or a tile that cannot be locked (*result then holds what was found).
QMKRIP_API int RIPFindEmptyCMYKChannels(_RIMAGE* image, RECT* rect, unsigned char* result);

// Unmixes `colour` out of the pixels of `rect` (null: the whole image) inside
// the clip rectangle of an image of type 1, 3, 5, 11, 17, 19, 20 or 99: each
// pixel is read as the colour at some opacity over a remainder. The opacity,
// stretched by `tolerance` (0..100, clamped), goes into a new soft mask
// (type 99) of the processed rectangle's size in *maskOut, whose rectangle
// goes into *rectOut; the remainder replaces the pixel (alpha bytes kept).
// RIP_OK, with no mask and *rectOut untouched when the area is empty;
// RIP_ERR_INVALID_ARGUMENT for null arguments, a palette-index colour or
// another image type; RIP_ERR_OUT_OF_MEMORY; or the tile parser's error. On
// failure *maskOut is null.
QMKRIP_API RIPErrorCodeType RIPExtractColour(_RS* rs, _RIMAGE* image, const RECT* rect,
                                             _RIMAGE** maskOut, RECT* rectOut,
                                             const CLR_COLORSPEC* colour, int tolerance);

// Prints separations over one another into `result` (type `outputType`: 1,
// 3, 5, 17 or 20): a first plate that is not a spot plate (type 19) is the
// base, copied in, else the result starts as paper white; every further
// plate (types 5 or 19, of the result's size) multiplies colours[i] in with
// its bytes as coverage. A null result is made (and handed to the caller,
// also on a later failure) with the first plate's size. RIP_OK;
// RIP_ERR_INVALID_ARGUMENT for bad types, sizes or arrays;
// RIP_ERR_OUT_OF_MEMORY when the result cannot be made; RIP_ERR_GENERAL when
// the base, the paper white or a plate cannot be painted.
QMKRIP_API RIPErrorCodeType RIPOverprint(_RS* rs, unsigned outputType, _RIMAGE*& result,
                                         unsigned count, const CLR_COLORSPEC* colours,
                                         _RIMAGE* const* plates);
// The same with a render state made for the call from `context` and the
// active view's proof settings (RIP_ERR_OUT_OF_MEMORY when it cannot be made).
QMKRIP_API RIPErrorCodeType RIPOverprint(unsigned outputType, _RIMAGE*& result, unsigned count,
                                         const CLR_COLORSPEC* colours, _RIMAGE* const* plates,
                                         const ColorSystem::ColorContext& context);

// Two trapezoid ramps over 0..255, for the second image (bytes 0-3) and the
// first (bytes 4-7): rise start, full from, fall end, full to. A ramp whose
// fall end lies below its rise start wraps round 255 to 0.
struct RIPMERGERANGESTYPE {
  unsigned char secondRiseStart;
  unsigned char secondFullFrom;
  unsigned char secondFallEnd;
  unsigned char secondFullTo;
  unsigned char firstRiseStart;
  unsigned char firstFullFrom;
  unsigned char firstFallEnd;
  unsigned char firstFullTo;
};

// A new soft mask (type 99) of `baseMask`'s size: each base byte multiplied
// by the ramp weights of the two images' values, the composite (gray) value
// first (ranges[0]) and then every channel k (ranges[k + 1]). The compared
// rectangle is width x height pixels at (x1, y1) of `first` and (x2, y2) of
// `second`; base pixel (0, 0) lies at (x3, y3) of `second`. Pixels outside
// the rectangle or a clip rectangle are 0. Null for null arguments, types
// that differ, 1-bit, float or sub-byte paletted images, a base mask that is
// not 8-bit, a rectangle outside an image, a palette index beyond the
// palette, or a failure; the caller frees the mask with RIPDestroyImage.
QMKRIP_API _RIMAGE* RIPCreateRangedMergeSoftmask(_RS* rs, _RIMAGE* first, RIPLong x1, RIPLong y1,
                                                 RIPLong width, RIPLong height, _RIMAGE* second,
                                                 RIPLong x2, RIPLong y2, _RIMAGE* baseMask,
                                                 RIPLong x3, RIPLong y3,
                                                 const RIPMERGERANGESTYPE* ranges);
