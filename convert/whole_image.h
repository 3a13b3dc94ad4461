// The whole-image converters of the error-diffusing render types: the row
// frame they share, which walks an area row by row across the tiles of both
// images, and the converters themselves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "convert/convert_internal.h"
#include "core/format/pixel_format.h"
#include "core/progress/progress.h"
#include "core/tiles/tile_grid.h"

struct _RS;
struct _RIMAGE;

namespace convert_detail {

// Walks a width x height area of `src` at (sx, sy) and `dst` at (dx, dy)
// row by row from the bottom, locking the tile of each row's first pixel
// (the source for reading, the destination for reading and writing) and
// the next tile whenever the row leaves one. Rows of odd k run from right
// to left when `serpentine`. For every stretch of a row that lies in one
// source and one destination tile, segment(i, n, back, s, d, bit) gets the
// area column i of its first pixel, its n pixels, the direction, the
// address of its first source pixel and of its first destination pixel
// (with the bit of a one-bit pixel, 0 = most significant); it answers false
// to end the walk with 0. rowStart(k, back) and rowEnd(k, back) frame each
// row. One progress step is counted at the start of every row. 1 when every
// row was converted (also for a height of 0); 0 when a row's pixel lies
// outside an image or its grid, a lock or unlock fails, the callback
// cancels or a segment fails.
template <class RowStart, class Segment, class RowEnd>
int WalkArea(_RS* rs, _RIMAGE* dst, int32_t dx, int32_t dy, int32_t width, int32_t height,
             _RIMAGE* src, int32_t sx, int32_t sy, bool serpentine, RowStart&& rowStart,
             Segment&& segment, RowEnd&& rowEnd) {
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, height > 0 ? static_cast<uint32_t>(height) : 0u);
  if (height < 1 || width < 1) return 1;
  const int32_t srcBits = BitsPerPixel(src), dstBits = BitsPerPixel(dst);
  TileLockGuard s, d;
  for (int32_t k = 0; k < height; ++k) {
    if (!s.Unlock() || !d.Unlock()) return 0;
    if (StepProgressTracker(&tracker)) return 0;
    const bool back = serpentine && (k & 1);
    rowStart(k, back);
    int32_t i = back ? width - 1 : 0;
    int32_t remaining = width;
    const int64_t ys = int64_t{sy} + k, yd = int64_t{dy} + k;
    while (remaining > 0) {
      const int64_t xs = int64_t{sx} + i, xd = int64_t{dx} + i;
      if (!s.Hold(src, xs, ys, R_TILELOCK_READ) || !d.Hold(dst, xd, yd, R_TILELOCK_READWRITE)) {
        return 0;
      }
      const RECT& sr = s.tile()->rect;
      const RECT& dr = d.tile()->rect;
      int64_t run = back ? std::min(xs - sr.left, xd - dr.left) + 1
                         : std::min(sr.right - xs, dr.right - xd) + 1;
      if (run > remaining) run = remaining;
      uint32_t bit = 0;
      const uint8_t* sp = TilePixelAddress(s.tile(), static_cast<int32_t>(xs),
                                           static_cast<int32_t>(ys), srcBits, nullptr);
      uint8_t* dp = TilePixelAddress(d.tile(), static_cast<int32_t>(xd), static_cast<int32_t>(yd),
                                     dstBits, &bit);
      if (!segment(i, static_cast<int32_t>(run), back, sp, dp, static_cast<int>(bit))) return 0;
      i = back ? i - static_cast<int32_t>(run) : i + static_cast<int32_t>(run);
      remaining -= static_cast<int32_t>(run);
    }
    rowEnd(k, back);
  }
  return s.Unlock() && d.Unlock() ? 1 : 0;
}

}  // namespace convert_detail

// Two-step converters: the area converted into a temporary gray (type 5)
// or RGB (type 1) image of its size by the plain conversion, then by
// `second` from there.
int ConvertViaTemporary(_RS* rs, _RIMAGE* dst, int32_t dx, int32_t dy, int32_t width,
                        int32_t height, _RIMAGE* src, int32_t sx, int32_t sy, uint32_t type,
                        WholeImageConverter second);

#define QMKRIP_WHOLE_IMAGE(Name)                                                         \
  int Name(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, RIPLong width, RIPLong height, \
           _RIMAGE* src, RIPLong sx, RIPLong sy)

// Floyd-Steinberg over whole areas into one bit (left to right) and into
// 8-bit paletted images (serpentine).
QMKRIP_WHOLE_IMAGE(FloydSteinbergRGBToBW);
QMKRIP_WHOLE_IMAGE(FloydSteinbergRGBAToBW);
QMKRIP_WHOLE_IMAGE(FloydSteinbergBGRAToBW);
QMKRIP_WHOLE_IMAGE(FloydSteinberg32ToBW);
QMKRIP_WHOLE_IMAGE(FloydSteinbergGrayToBW);
QMKRIP_WHOLE_IMAGE(FloydSteinbergPalToBW);
QMKRIP_WHOLE_IMAGE(FloydSteinbergCMYKToBW);
QMKRIP_WHOLE_IMAGE(FloydSteinbergViaGrayToBW);
QMKRIP_WHOLE_IMAGE(FloydSteinbergRGBToPalette);
QMKRIP_WHOLE_IMAGE(FloydSteinberg32ToPalette);
QMKRIP_WHOLE_IMAGE(FloydSteinbergGrayToPalette);
QMKRIP_WHOLE_IMAGE(FloydSteinbergPalToPalette);
QMKRIP_WHOLE_IMAGE(FloydSteinbergViaRGBToPalette);

// The twelve-neighbour error sums over the stored errors of one channel:
// `cell` points at the current row's cell of the pixel, `rowDistance` cells
// lead from one row to the one converted before it.
using ErrorSumFunction = int32_t (*)(const int32_t* cell, ptrdiff_t rowDistance);
int32_t StuckiErrorSum(const int32_t* cell, ptrdiff_t rowDistance);
int32_t JarvisErrorSum(const int32_t* cell, ptrdiff_t rowDistance);

// The engines: one byte of gray into one bit (with a jitter of -12 to 12 on
// the decision, from a generator seeded afresh by every call), and RGB,
// RGBA or BGRA into an 8-bit palette, all rows left to right.
int DiffuseGrayImageToBW(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, RIPLong width,
                         RIPLong height, _RIMAGE* src, RIPLong sx, RIPLong sy,
                         ErrorSumFunction sum);
int DiffuseRGBImageToPalette(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, RIPLong width,
                             RIPLong height, _RIMAGE* src, RIPLong sx, RIPLong sy,
                             ErrorSumFunction sum);
int DiffuseRGBAImageToPalette(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, RIPLong width,
                              RIPLong height, _RIMAGE* src, RIPLong sx, RIPLong sy,
                              ErrorSumFunction sum);
int DiffuseBGRAImageToPalette(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, RIPLong width,
                              RIPLong height, _RIMAGE* src, RIPLong sx, RIPLong sy,
                              ErrorSumFunction sum);

QMKRIP_WHOLE_IMAGE(StuckiGrayToBW);
QMKRIP_WHOLE_IMAGE(JarvisGrayToBW);
QMKRIP_WHOLE_IMAGE(StuckiViaGrayToBW);
QMKRIP_WHOLE_IMAGE(JarvisViaGrayToBW);
QMKRIP_WHOLE_IMAGE(StuckiRGBToPalette);
QMKRIP_WHOLE_IMAGE(JarvisRGBToPalette);
QMKRIP_WHOLE_IMAGE(Stucki32ToPalette);
QMKRIP_WHOLE_IMAGE(Jarvis32ToPalette);
QMKRIP_WHOLE_IMAGE(StuckiViaRGBToPalette);
QMKRIP_WHOLE_IMAGE(JarvisViaRGBToPalette);

// The sum of the bytes of a block of `rows` rows of `width` bytes, rows
// `bytesPerLine` apart from `first` (64 bits: a one-buffer image is one
// block).
uint64_t SumGrayBlock(const uint8_t* first, int32_t width, int32_t rows, int32_t bytesPerLine);
// Local threshold into one bit: each source tile piece gets as many white
// pixels as its mean gray asks for, shared out between halves by their
// sums down to single pixels, which are painted at their device positions
// with the render state's raster operation and opacity. Needs a render
// state.
QMKRIP_WHOLE_IMAGE(LocalThresholdGrayToBW);
QMKRIP_WHOLE_IMAGE(LocalThresholdViaGrayToBW);
