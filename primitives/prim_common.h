// Routines every drawing primitive shares: the guard that puts back the
// render-state fields a primitive changes, the acquisition seam that tests
// use to make a primitive's buffers, plotters and temporary objects fail,
// the checked 1/256-pixel mapping, and bound-checked coverage lookups.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/coord/axis_map.h"
#include "qmkrip/render_state.h"
#include "qmkrip/types.h"

// ---- Acquisition seam ---------------------------------------------------------

// Asked before a primitive acquires anything (a buffer, a plotter, a span
// filler, a temporary image or render state): false makes that acquisition
// fail as if memory had run out.
bool PrimitiveAcquire() noexcept;
// Test hook: the `nth` acquisition from now on (1 the next one) fails; 0
// ends the failures.
void FailPrimitiveAcquisition(int nth) noexcept;
// Whether the failure set by FailPrimitiveAcquisition has not happened yet.
bool PrimitiveFailurePending() noexcept;

// ---- Render-state guard -------------------------------------------------------

// Saves the fields a primitive may change for the length of a call (the
// 32-bit raster-operation value, opacity, anti-alias mode, fill mode, the map
// mode with its kinds, scales and origins, the progress callback and its
// data) and puts them back when it goes. The current position is not saved.
class RenderStateScope {
 public:
  explicit RenderStateScope(_RS* rs);
  ~RenderStateScope();
  RenderStateScope(const RenderStateScope&) = delete;
  RenderStateScope& operator=(const RenderStateScope&) = delete;

 private:
  _RS* rs_;
  uint32_t rop_ = 0;
  int32_t aaMode_ = 0;
  uint8_t opacity_ = 255;
  _RFILLMODE* fillMode_ = nullptr;
  int32_t ext_[4]{};
  int32_t kind_[2]{};
  double scale_[4]{};
  POINT logOrigin_{}, devOrigin_{};
  RIPPROGRESSPROC progressProc_ = nullptr;
  unsigned long long progressData_ = 0;
};

// ---- Mapping ------------------------------------------------------------------

// A logical point in device pixels (saturated at the 32-bit limits).
POINT LogToDevPoint(const _RS& rs, POINT p);

// A logical point in 1/256 device pixel: the device extents and the device
// origin both times 256. False when a product leaves the 32-bit range.
bool LogToSubpixelPoint(const _RS& rs, POINT p, POINT* out);

// A device pixel's centre in 1/256 pixel (256 v + 128, saturated).
inline int32_t PixelCentreToSubpixel(int32_t v) {
  return coord_detail::Saturate(int64_t{v} * 256 + 128);
}

// ---- Coverage tables ----------------------------------------------------------

// table[index] for 0 <= index < size, else 0 (so does a NaN distance).
inline uint8_t CoverageAt(const uint8_t* table, int size, double index) {
  if (!(index >= 0.0) || index >= size) return 0;
  return table[static_cast<int>(index)];
}
inline uint8_t CoverageAt(const uint8_t* table, int size, int64_t index) {
  if (index < 0 || index >= size) return 0;
  return table[index];
}

// ---- Integer helpers ----------------------------------------------------------

inline __int128 FloorDiv(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline __int128 CeilDiv(__int128 a, __int128 b) { return -FloorDiv(-a, b); }

// The steps k in [0, count] of a line whose major pixel is first + dir * k
// (dir is 1 or -1) that land in [clipLo, clipHi]; none when lo > hi.
inline void ClipMajorSteps(int64_t first, int64_t dir, int64_t count, int64_t clipLo,
                           int64_t clipHi, int64_t& lo, int64_t& hi) {
  lo = 0;
  hi = count;
  if (dir > 0) {
    lo = std::max<int64_t>(lo, clipLo - first);
    hi = std::min<int64_t>(hi, clipHi - first);
  } else {
    lo = std::max<int64_t>(lo, first - clipHi);
    hi = std::min<int64_t>(hi, first - clipLo);
  }
}
