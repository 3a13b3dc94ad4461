// Soft-mask feathering: falloff profiles and tables, the outward and inward
// passes over rows and columns, the centred feather, the 3 x 3 mean, borders
// around run-length masks and the inflated feathered copy.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/mask/mask_encode.h"
#include "core/progress/progress.h"
#include "core/services/stretch_blit.h"
#include "effects/blur/box_blur.h"
#include "masks/filters/feather.h"
#include "masks/filters/filter_scratch.h"
#include "masks/filters/mask_lines.h"
#include "masks/filters/soft_mask_filters.h"
#include "masks/softmask.h"
#include "qmkrip/blit.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

// Largest table a feather builds: 256 rows of r + 1 bytes.
constexpr int64_t kLargestFeatherRadius = (int64_t{1} << 31) / 256 - 2;

RECT WholeMask(const _RIMAGE* mask) { return RECT{0, mask->height - 1, mask->width - 1, 0}; }

// `rect` grown by g on every side within the mask.
RECT GrowWithin(const RECT& rect, int64_t g, const _RIMAGE* mask) {
  const RECT whole = WholeMask(mask);
  auto at = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  // Sums are made in 64 bits and clamped before narrowing, so a wide g cannot wrap a side round to
  // the other end of the int32 range.
  const RECT grown{at(int64_t{rect.left} - g), at(int64_t{rect.top} + g),
                   at(int64_t{rect.right} + g), at(int64_t{rect.bottom} - g)};
  return IntersectRects(grown, whole);
}

}  // namespace

// Returns r + 1 weights by distance, 8192 standing for 1.0, in a block the caller must free; null
// when r is out of range or memory fails. The plateau holds full weight and pushes the curve
// outward without squeezing it, so its tail is cut off. Linear with r = 4 and plateau 1 gives
// 8192, 8192, 6144, 4096, 2048.
int32_t* FeatherFalloffProfile(uint32_t type, int64_t r, int64_t plateau) {
  if (r < 1 || r > kLargestFeatherRadius) return nullptr;
  auto* p = static_cast<int32_t*>(RipMalloc(static_cast<size_t>(r + 1) * sizeof(int32_t)));
  if (!p) return nullptr;
  const int64_t flat = std::clamp<int64_t>(plateau, 0, r);
  for (int64_t i = 0; i < flat; ++i) p[i] = 8192;
  const double rd = static_cast<double>(r);
  // Type 1 joins two parabolas at r / 2: for r = 4, k is 8 and the weights are 1, 0.875, 0.5,
  // 0.125, 0. At r = 1 the half square would be 0.5 and give a weight of 2 at distance 0, hence
  // the exception.
  const double k = r == 1 ? 1.0 : rd * rd / 2.0;
  for (int64_t i = 0; i <= r - flat; ++i) {
    const double s = static_cast<double>(r - i), id = static_cast<double>(i);
    double f;
    switch (type) {
      case 1: f = i < r / 2 ? 1.0 - id * id / k : s * s / k; break;
      case 2: f = 1.0; break;
      case 3: f = s * s / (rd * rd); break;
      case 4: f = (s * s * s * s) / ((rd * rd) * (rd * rd)); break;
      case 5: f = std::exp(-((2.0 * id / rd) * (2.0 * id / rd))); break;
      default: f = s / rd; break;
    }
    p[flat + i] = static_cast<int32_t>(f * 8192.0);
  }
  return p;
}

// Row v, r + 1 bytes long, holds what a source of value v contributes at each distance. Column 0
// is v itself, since every profile starts at 8192. The caller frees the table.
uint8_t* FeatherLookupTable(int mode, int64_t r, uint32_t type, int64_t plateau) {
  int32_t* p = FeatherFalloffProfile(type, r, plateau);
  if (!p) return nullptr;
  const auto row = static_cast<size_t>(r + 1);
  auto* t = static_cast<uint8_t*>(RipMalloc(256 * row));
  if (t) {
    for (int64_t v = 0; v < 256; ++v) {
      uint8_t* out = t + static_cast<size_t>(v) * row;
      for (size_t d = 0; d < row; ++d) {
        // Mode 2 fades v toward 0, the other mode fades it toward 255; 2088960 is 255 * 8192. At
        // weight 4096, v = 200 gives 100 in mode 2, and v = 55 gives 155 in the other.
        const int64_t value = mode == 2 ? (v * p[d]) >> 13 : (2088960 - (255 - v) * p[d]) >> 13;
        out[d] = static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
      }
    }
  }
  std::free(p);
  return t;
}

namespace {

// The propagation of one pass along a line: kOutward spreads high values
// (sources not 0, the maximum kept), else low ones (sources not 255, the
// minimum kept). `step` is +1 or -1; the source at `from` (possibly the
// virtual edge pixel of value v) writes from + step, from + 2 step, ...
template <bool kOutward, bool kVirtual>
inline void Spread(uint8_t* a, int64_t n, const uint8_t* row, int64_t from, int64_t step,
                   int64_t r) {
  // The walk ends, rather than skips, at the first position that already holds a value at least as
  // strong, so nothing beyond it is touched. A lone 255 among zeros with a linear r = 4 table
  // writes 191, 127 and 63, then stops at the 0. In the inward pass a real source walks on through
  // equal values, while the virtual edge source stops at them.
  for (int64_t d = 1; d <= r; ++d) {
    const int64_t at = from + step * d;
    if (at < 0 || at >= n) return;
    const uint8_t t = row[d];
    if constexpr (kOutward) {
      if (t <= a[at]) return;
    } else if constexpr (kVirtual) {
      if (t >= a[at]) return;
    } else {
      if (t > a[at]) return;
    }
    a[at] = t;
  }
}

// One line of a pass: `first` is the direction whose sources go first
// (-1 toward position 0: the row pass; +1 toward n - 1: the column pass).
template <bool kOutward>
void FeatherLine(uint8_t* a, const uint8_t* o, int64_t n, const uint8_t* table, int64_t r,
                 bool edge, uint8_t e, int64_t first) {
  // Sources are read from o, the line as it was before the pass, and results gather in a. Were
  // both the same buffer, freshly spread values would become sources and the falloff would reach
  // beyond r.
  const auto rowBytes = static_cast<size_t>(r + 1);
  auto source = [&](uint8_t v) { return kOutward ? v != 0 : v != 255; };
  auto sweep = [&](int64_t direction) {
    // Sources are visited against their direction of spread.
    const bool down = direction < 0;  // spreads toward 0: visit from 0 up
    for (int64_t k = 0; k < n; ++k) {
      const int64_t x = down ? k : n - 1 - k;
      const uint8_t v = o[x];
      if (!source(v)) continue;
      const uint8_t* row = table + static_cast<size_t>(v) * rowBytes;
      if (direction == first) a[x] = kOutward ? std::max(a[x], row[0]) : std::min(a[x], row[0]);
      Spread<kOutward, false>(a, n, row, x, direction, r);
    }
    // The edge acts as a pixel of value e just outside the line: at n when spreading down, at -1
    // when spreading up, so its distance 1 is the first real pixel. It goes after the real sources
    // of its direction.
    if (edge) {
      const uint8_t* row = table + static_cast<size_t>(e) * rowBytes;
      Spread<kOutward, true>(a, n, row, direction < 0 ? n : -1, direction, r);
    }
  };
  sweep(first);
  sweep(-first);
}

// Rows are written back before columns are read, so the column pass spreads the row results and
// corners are filled by two fades. With linear r = 4, a pixel one step diagonally from a 255 gets
// 191 from the rows and then 143. A failure or a stop from the progress tracker returns 0 and
// leaves the lines already written changed. The rectangle is used as given, without clipping it to
// the mask.
template <bool kOutward>
int FeatherPass(_RS* rs, _RIMAGE* mask, int64_t r, uint32_t type, int edge, uint8_t e,
                int64_t plateau, const RECT* rect) {
  const RECT area = rect ? *rect : WholeMask(mask);
  if (IsEmptyRect(area) || r < 1) return 1;
  // A larger radius is shortened instead of failing, as the profile would return null for it.
  r = std::min<int64_t>(r, kLargestFeatherRadius);
  uint8_t* table = FeatherLookupTable(kOutward ? 2 : 0, r, type, kOutward ? plateau : 0);
  if (!table) return 0;
  struct Free {
    uint8_t* p;
    ~Free() { std::free(p); }
  } freeTable{table};
  const int64_t n = RectWidth(area), m = RectHeight(area);
  const uint64_t length = static_cast<uint64_t>(std::max(n, m));
  ScratchBytes a(length), o(length);
  ScratchBytes block(static_cast<uint64_t>(kMaskColumnBlock) * static_cast<uint64_t>(m));
  if (!a || !o || !block) return 0;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, static_cast<uint32_t>(n + m));
  auto line = [&](MaskLine kind, int32_t fixed, int32_t from, int32_t to, int64_t count,
                  int64_t first) {
    if (StepProgressTracker(&tracker)) return false;
    if (!ReadMaskLine(mask, kind, fixed, from, to, a.data)) return false;
    std::memcpy(o.data, a.data, static_cast<size_t>(count));
    FeatherLine<kOutward>(a.data, o.data, count, table, r, edge != 0, e, first);
    return WriteMaskLine(mask, kind, fixed, from, to, a.data);
  };
  for (int32_t y = area.bottom; y <= area.top; ++y) {
    if (!line(MaskLine::kRow, y, area.left, area.right, n, -1)) return 0;
  }
  // Columns in blocks, each tile locked once per block.
  for (int32_t x = area.left; x <= area.right; x += kMaskColumnBlock) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(kMaskColumnBlock, area.right - x + 1));
    if (!ReadMaskColumns(mask, x, count, area.bottom, area.top, block.data, static_cast<size_t>(m)))
      return 0;
    for (int32_t c = 0; c < count; ++c) {
      if (StepProgressTracker(&tracker)) return 0;
      // Columns lie one after another in the block, m bytes apart, so each can be handled as a
      // contiguous line. A stop inside this loop leaves the whole block unwritten.
      uint8_t* column = block.data + static_cast<size_t>(c) * static_cast<size_t>(m);
      std::memcpy(o.data, column, static_cast<size_t>(m));
      FeatherLine<kOutward>(column, o.data, m, table, r, edge != 0, e, +1);
    }
    if (!WriteMaskColumns(mask, x, count, area.bottom, area.top, block.data,
                          static_cast<size_t>(m))) {
      return 0;
    }
  }
  return 1;
}

}  // namespace

int FeatherOutwardPass(_RS* rs, _RIMAGE* mask, int64_t r, uint32_t type, int edge, uint8_t e,
                       int64_t plateau, const RECT* rect) {
  return FeatherPass<true>(rs, mask, r, type, edge, e, plateau, rect);
}

int FeatherInwardPass(_RS* rs, _RIMAGE* mask, int64_t r, uint32_t type, int edge, uint8_t e,
                      const RECT* rect) {
  return FeatherPass<false>(rs, mask, r, type, edge, e, 0, rect);
}

// Works in place: when row y is written, the unsmoothed rows y and y + 1 are already in the
// rotating buffers. The rectangle's side pixels are repeated into the padding and its bottom row
// stands in for the row below it, so pixels there outside the rectangle do not count.
int SmoothSoftMask3x3(_RS* rs, _RIMAGE* mask, const RECT* rect) {
  const RECT area = rect ? *rect : WholeMask(mask);
  if (IsEmptyRect(area)) return 1;
  const int64_t n = RectWidth(area);
  const uint64_t padded = static_cast<uint64_t>(n) + 2;
  ScratchBytes below(padded), current(padded), above(padded), out(static_cast<uint64_t>(n));
  if (!below || !current || !above || !out) return 0;
  const int32_t topRow = mask->height - 1;
  auto load = [&](uint8_t* buffer, int32_t y) {
    if (!ReadMaskLine(mask, MaskLine::kRow, std::min(y, topRow), area.left, area.right,
                      buffer + 1)) {
      return false;
    }
    buffer[0] = buffer[1];
    buffer[n + 1] = buffer[n];
    return true;
  };
  if (!load(current.data, area.bottom)) return 0;
  std::memcpy(below.data, current.data, static_cast<size_t>(padded));
  if (!load(above.data, area.bottom + 1)) return 0;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, static_cast<uint32_t>(RectHeight(area) / 2));
  uint8_t* rows[3] = {below.data, current.data, above.data};
  for (int32_t y = area.bottom; y <= area.top; ++y) {
    if ((y & 1) && StepProgressTracker(&tracker)) return 0;
    const uint8_t *b = rows[0], *c = rows[1], *t = rows[2];
    for (int64_t x = 0; x < n; ++x) {
      const uint32_t s = uint32_t{b[x]} + b[x + 1] + b[x + 2] + c[x] + c[x + 1] + c[x + 2] + t[x] +
                         t[x + 1] + t[x + 2];
      // Division by 9 in fixed point, 455 / 4096. The added 1 keeps flat areas unchanged: nine
      // pixels of 255 sum to 2295 and give 255, where without it they would give 254.
      out.data[x] = static_cast<uint8_t>(((s + 1) * 455) >> 12);
    }
    uint8_t* spare = rows[0];
    rows[0] = rows[1];
    rows[1] = rows[2];
    rows[2] = spare;
    // The next row is the last one, so it is repeated as its own upper neighbour.
    if (int64_t{y} + 1 == area.top) {
      std::memcpy(rows[2], rows[1], static_cast<size_t>(padded));
    } else if (!load(rows[2], static_cast<int32_t>(std::min<int64_t>(int64_t{y} + 2, topRow)))) {
      return 0;
    }
    if (!WriteMaskLine(mask, MaskLine::kRow, y, area.left, area.right, out.data)) return 0;
  }
  return 1;
}

// Feathers a copy inward and the mask itself outward, then blends the copy over the mask, so the
// ramp lies on both sides of the old edge. The temporary state takes over the caller's progress
// callback and lets the opacity be set without touching the caller's state.
int FeatherCentredPass(_RS* rs, _RIMAGE* mask, int64_t width, uint32_t type, int edge,
                       const RECT* rect) {
  const RECT area = rect ? *rect : WholeMask(mask);
  ScopedImage duplicate{RIPDuplicateImage(mask, false)};
  if (!duplicate.image) return 0;
  TempRenderState temp;
  if (!temp) return 0;
  _RS* t = temp.get();
  if (rs) {
    t->colorContext = rs->colorContext;
    t->progressProc = rs->progressProc;
    t->progressData = rs->progressData;
  }
  RPROGRESSRANGE range{};
  PushProgressSubRange(&range, t, 45, 100);
  // Type 1 is already S-shaped over its full width. Each half here needs one parabola instead:
  // mixed about equally, two type 3 halves of radius r form the type 1 curve over 2r.
  const uint32_t shape = type == 1 ? 3 : type;
  int result = FeatherInwardPass(t, duplicate.image, width / 2 + 1, shape, edge, 127, &area);
  // A width of 6 gives radius 4 inward and 3 outward. The outward plateau of 1 keeps the first
  // pixel outside at full value before the fade begins. At width 1 the outward radius is 0 and
  // that pass returns success without changes.
  if (result) {
    range.base += range.part;
    result = FeatherOutwardPass(t, mask, width / 2, shape, edge, 127, 1, &area);
  }
  if (result) {
    range.base += range.part;
    range.part = range.whole > range.base ? range.whole - range.base : 0;
    t->opacity = 128;
    result = RIPStretchBlitInContext(t, mask, area.left, area.bottom, RectWidth(area),
                                     RectHeight(area), nullptr, duplicate.image, area.left,
                                     area.bottom, RectWidth(area), RectHeight(area), nullptr,
                                     RIPROP_COPY | RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK);
  }
  PopProgressSubRange(&range, t);
  return result ? 1 : 0;
}

// Kind 0 feathers inward, 1 centred, 2 outward, 3 averages over a box and 4 blurs the whole image.
// Kinds 0 to 2 finish with the 3 x 3 mean. A width of 0 succeeds before the mask is looked at, and
// an empty area counts as success.
int RIPFeatherSoftMask(_RS* rs, _RIMAGE* softMask, long width, unsigned int kind,
                       unsigned int falloff, int edge, RECT* rect) {
  if (kind > 4 || width < 0) return 0;
  if (width == 0) return 1;
  if (kind == 4) {
    if (softMask && !IsBytePerPixelMask(softMask)) return 0;
    // The division is done in integers before the cast: width 6 passes 1.0, and widths 1 and 2
    // pass 0.0. This path ignores falloff, edge and rect.
    return softMask ? BoxBlurImage(softMask, static_cast<double>((width + 1) / 4)) : 1;
  }
  if (!IsBytePerPixelMask(softMask)) return 0;
  const RECT whole = WholeMask(softMask);
  RECT area = rect ? *rect : whole;
  int result = 1;
  RPROGRESSRANGE range{};
  auto moveOn = [&] {
    range.base += range.part;
    range.part = range.whole > range.base ? range.whole - range.base : 0;
  };
  switch (kind) {
    case 0: {
      area = GrowWithin(area, 2, softMask);
      if (IsEmptyRect(area)) break;
      ScopedImage before{RIPDuplicateImage(softMask, false)};
      if (!before.image) return 0;
      PushProgressSubRange(&range, rs, 1, 2);
      result = FeatherInwardPass(rs, softMask, width, falloff, edge, 0, &area);
      moveOn();
      if (result) result = SmoothSoftMask3x3(rs, softMask, &area);
      if (result) {
        // The mean also lifts pixels just outside the selection. Taking the darker of the result
        // and the copy made beforehand puts them back, so an inward feather does not grow the
        // selection.
        result = BlitImageInContext(nullptr, softMask, area.left, area.bottom, RectWidth(area),
                                    RectHeight(area), before.image, area.left, area.bottom,
                                    RIPROP_DARKER | RIPROP_IGNOREDSTMASK |
                                        RIPROP_IGNOREDSTSOFTMASK);
      }
      break;
    }
    case 1:
    case 2: {
      // Virtual edge sources sit at the ends of the processed area, so the area must be the whole
      // mask for them to lie on the mask's border. Otherwise it grows by the width the values can
      // travel, plus 2 for the mean.
      if (edge) area = whole;
      area = GrowWithin(area, int64_t{width} + 2, softMask);
      if (IsEmptyRect(area)) break;
      if (kind == 1) {
        PushProgressSubRange(&range, rs, 3, 4);
        result = FeatherCentredPass(rs, softMask, width, falloff, edge, &area);
      } else {
        PushProgressSubRange(&range, rs, 1, 2);
        result = FeatherOutwardPass(rs, softMask, width, falloff, edge, 255, 0, &area);
      }
      moveOn();
      if (result) result = SmoothSoftMask3x3(rs, softMask, &area);
      break;
    }
    default: {  // 3: the box average
      const int64_t r = (int64_t{width} + 1) / 2;
      area = GrowWithin(area, r, softMask);
      if (IsEmptyRect(area)) break;
      result = AverageSoftMaskRect(rs, softMask, static_cast<long>(r), &area);
      break;
    }
  }
  // Kind 3 and empty areas also arrive here, with the range still zeroed because nothing was
  // pushed.
  PopProgressSubRange(&range, rs);
  if (result) result = RefreshSoftMaskEncoding(softMask, nullptr);
  return result ? 1 : 0;
}

// Draws the one-pixel ring around the mask at 255 and feathers it outward. The run encoding is
// detached during the pixel work, so every path after that must reach the end, where it is put
// back and rebuilt.
int RIPCreateBorderSoftMask(_RS* rs, _RIMAGE* softMask, _RMASK* mask, long width,
                            unsigned int falloff) {
  if (!softMask || !mask) return 0;
  if (width < 1) return 1;
  if (!IsBytePerPixelMask(softMask)) return 0;
  _RLEMASK* encoding = softMask->rleMask;
  softMask->rleMask = nullptr;
  int result = 0;
  long used = width;
  ScopedImage bw{RIPCreateBWImageFromMask(mask)};
  ScopedImage ring{bw.image ? RIPDuplicateImage(bw.image, false) : nullptr};
  if (ring.image && RIPMemsetData(ring.image, 0)) {
    const POINT origin{0, 0};
    bool ok = RIPEdgeDetectBWImage(bw.image, ring.image, nullptr, &origin, 8) != 0;
    // The ring reaches equally far on both sides, so an even width needs a core two pixels thick.
    // The ring is thickened away from the mask's own pixels and the feather shortened by one:
    // width 4 becomes a double ring with radius 3.
    if (ok && width % 2 == 0) {
      ok = RIPThickenEdgeImage(ring.image, bw.image) != 0;
      used = width - 1;
    }
    _RMASK* ringMask = ok ? RIPCreateMaskFromBWImage(ring.image) : nullptr;
    if (ringMask) {
      if (RIPSetMaskToSoftMask(softMask, ringMask, 0, 0, softMask->width, softMask->height, 255,
                               1)) {
        RECT whole = WholeMask(softMask);
        result = RIPFeatherSoftMask(rs, softMask, used, 2, falloff, 0, &whole);
      }
      RIPDestroyMask(ringMask);
    }
  }
  softMask->rleMask = encoding;
  // Rebuilt even after a failure, since the pixels may have changed by then.
  if (encoding && !EncodeSoftMaskRuns(softMask, nullptr)) result = 0;
  return result;
}

_RIMAGE* RIPInflateAndFeatherSoftMask(_RS* rs, _RIMAGE* source, long width, unsigned int kind,
                                      unsigned int falloff, int edge, RECT* rect) {
  if (!IsBytePerPixelMask(source) || !rect || width < 0) return nullptr;
  const int64_t w = width;
  ScopedImage inflated{CreateSoftMaskImage(int64_t{source->width} + 2 * w,
                                          int64_t{source->height} + 2 * w)};
  if (!inflated.image) return nullptr;
  auto at = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  // The source lands at offset w, and the area is then grown by w on each side, so left and bottom
  // stay while right and top gain 2w. With w = 3, columns 2..9 move to 5..12 and grow to 2..15.
  RECT area{rect->left, at(int64_t{rect->top} + 2 * w), at(int64_t{rect->right} + 2 * w),
            rect->bottom};
  if (!RIPMemsetData(inflated.image, 0) ||
      !RIPStretchBlitInContext(nullptr, inflated.image, static_cast<RIPLong>(w),
                               static_cast<RIPLong>(w), source->width, source->height, nullptr,
                               source, 0, 0, source->width, source->height, nullptr,
                               RIPROP_COPY) ||
      !RIPFeatherSoftMask(rs, inflated.image, width, kind, falloff, edge, &area)) {
    return nullptr;
  }
  _RIMAGE* result = inflated.image;
  // Ownership passes to the caller; clearing the pointer keeps the scope from destroying the
  // image.
  inflated.image = nullptr;
  return result;
}
