// Conversion between image types: a rectangle of any image moves into an
// image of another type, and gray images are thresholded into one-bit images.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/image.h>
#include <qmkrip/types.h>

struct _RS;
struct _RDITHER;

// Render (dithering and halftoning) types: the render type of a render state,
// which the colour conversions use when they reduce colours.
enum R_RENDERTYPE : uint32_t {
  R_RENDER_NONE = 1,             // threshold or nearest colour
  R_RENDER_FLOYD_STEINBERG = 2,  // error diffusion
  R_RENDER_ORDERED = 3,          // ordered 8 by 8, with the dither strength
  R_RENDER_CLUSTERED_4 = 4,      // clustered 4 by 4 screen
  R_RENDER_CLUSTERED_16 = 5,     // clustered 16 by 16 screen at 45 degrees
  R_RENDER_ORDERED_PLAIN = 6,    // ordered 8 by 8, without the dither strength
  R_RENDER_STUCKI = 7,           // error diffusion
  R_RENDER_JARVIS = 8,           // Jarvis-Judice-Ninke error diffusion
  R_RENDER_LOCAL_MEAN = 9,       // local threshold by recursive count splitting
};

// Copies the w x h rectangle of `src` whose bottom-left pixel is (sx, sy) to
// (dx, dy) of `dst`, clipped to both images and their clip rectangles,
// converting between the types. Equal pixel formats are copied by the fast
// blit (tile blocks are shared); everything else is converted tile piece by
// tile piece, colours through the render state's colour context (`rs` may be
// null: the active context, no progress). 1 on success, also when nothing is
// left after clipping; 0 for a null image, `src` equal to `dst`, a type or
// pair that has no conversion, a cancel or a failure. Both images' type
// fields and the render state's render type read the same afterwards.
QMKRIP_API int RIPConvertImageToImage(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, _RIMAGE* src,
                                      RIPLong sx, RIPLong sy, RIPLong w, RIPLong h);

// Sets the pixels of the one-bit image `dst` in the w x h rectangle at (dx,
// dy) from the 8-bit gray, spot or soft-mask image `src` at (sx, sy): white
// where the value is at least `threshold`. Both rectangles are clipped to
// their images in register. Solid source tiles fill their part without
// being expanded. 1 on success, also when nothing is left after clipping; 0
// for a null image, a destination that is not one-bit, a source that is not
// 8-bit gray, spot or soft mask, or a tile that cannot be locked.
QMKRIP_API int RIPSetBWImgFromGrayImg(_RIMAGE* dst, RIPLong dx, RIPLong dy, _RIMAGE* src,
                                      RIPLong sx, RIPLong sy, RIPLong w, RIPLong h,
                                      unsigned char threshold);

// Sets the pixels of the one-bit image `dst` in the width x height rectangle
// at (dx, dy) from the 8-bit gray or spot image `src` at (sx, sy) through an
// amplitude-modulated halftone screen: a square threshold cell of `cellSize`
// pixels (2 to 100, enlarged by Bayer-ordered copies while small) and dot
// shape 1 (square from the centre), 2 (circle), 3 (lines) or 4 (square from
// the corners), turned by `angle` degrees and anchored on the destination's
// coordinates; a pixel is white where its gray exceeds the threshold. Parts
// outside the images are skipped. 1 on success, also when nothing is left;
// 0 for a null image, wrong types, a cell size or shape out of range, no
// memory or a tile that cannot be locked.
QMKRIP_API int RIPSetBWFromGrayWithHalftone(_RIMAGE* dst, RIPLong dx, RIPLong dy, _RIMAGE* src,
                                            RIPLong sx, RIPLong sy, RIPLong width, RIPLong height,
                                            int shape, int angle, int cellSize);

// The render type a dither record works to (6 for the ordered 8 by 8 screen
// also when the render state reads 3); 0 for null.
QMKRIP_API int RIPGetDitherRenderMode(_RDITHER* dither);
