// Anti-aliased lines: the distance-filtered line of up to three pixels per
// step (coverages from the line coverage table by each pixel centre's
// distance to the line) and the 1/256-pixel line that adds gray coverage.
// Both start their stepping in closed form at the first step that can reach
// the clip rectangle, so far-away geometry costs no more than what is drawn.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/color/color_convert.h"
#include "core/coord/rect.h"
#include "core/rs/colour_context.h"
#include "core/startup/tables.h"
#include "core/tiles/tile_grid.h"
#include "paint/painter/painter.h"
#include "primitives/internal.h"
#include "primitives/prim_common.h"
#include "primitives/span_paint.h"
#include "paint/masks/mask_set.h"
#include "qmkrip/draw.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

// The table entry at trunc(v) (0 when that is negative, beyond the table or
// not a number).
uint8_t EntryAt(const uint8_t* table, double v) {
  const double t = std::trunc(v);
  if (!(t >= 0.0) || t >= kAACoverageTable1Size) return 0;
  return table[static_cast<int>(t)];
}

// Single pixels with coverage: through a plotter when the image's masks
// apply, else straight into the tiles through the span procedures (the same
// bytes, without the plotter's per-pixel mask work).
struct PlotterHandle {
  RPLOTTER* plotter = nullptr;
  std::unique_ptr<SpanPainter> spans;
  bool noOp = false;
  RECT clip{0, -1, -1, 0};
  ~PlotterHandle() {
    DeletePlotter(plotter);
    if (spans) (void)spans->Finish();
  }
};

bool MakePlotter(PlotterHandle& h, _RIMAGE* image, const CLR_COLORSPEC* colour, RIPROP rop,
                 const ColorSystem::ColorContext& context, _RS* rs = nullptr) {
  if (!PrimitiveAcquire()) return false;
  if (rs && !GatherMaskSet(image, rop, nullptr, nullptr, nullptr, nullptr).Any() &&
      RIPROPCode(rop) < static_cast<uint32_t>(kRIPROPCodeCount)) {
    h.spans = std::make_unique<SpanPainter>();
    int noOp = 0;
    if (!h.spans->Setup(rs, image, colour, rop, true, &noOp)) return false;
    h.noOp = noOp != 0;
    ImageClipRect(image, &h.clip);
    return true;
  }
  h.plotter = CreatePlotter(image, colour, rop, context);
  return h.plotter != nullptr;
}

// Plots with coverage Div255Table[value * weight]; a table value of 0
// paints nothing.
bool Plot(PlotterHandle& h, int64_t x, int64_t y, uint8_t value, uint8_t weight) {
  if (value == 0) return true;
  if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return true;
  const uint8_t c = Div255Table[value * weight];
  if (!h.spans) return PlotPixel(h.plotter, static_cast<int>(x), static_cast<int>(y), nullptr, c) != 0;
  if (c == 0 || h.noOp || x < h.clip.left || x > h.clip.right || y < h.clip.bottom ||
      y > h.clip.top) {
    return true;
  }
  return h.spans->PaintPixel(x, y, c);
}

RECT WidenRect(const RECT& r, int by) {
  return {SaturateInt32(int64_t{r.left} - by), SaturateInt32(int64_t{r.top} + by),
          SaturateInt32(int64_t{r.right} + by), SaturateInt32(int64_t{r.bottom} - by)};
}

}  // namespace

// Gupta-Sproull stepping from the lower end `start`: the midpoint decision d
// chooses the minor step, two_v is the signed distance numerator of the
// current pixel's centre.
static int PlotFilteredLine(_RS* rs, _RIMAGE* image, POINT start, POINT end, int skipStart, int skipEnd,
                     const CLR_COLORSPEC* colour, const uint8_t* table, const RECT& clip) {
  if (!rs || !table || !image) return 1;
  PlotterHandle h;
  if (!MakePlotter(h, image, colour, rs->rop, PaintColourContext(rs), rs)) return 0;
  const uint8_t opacity = rs->opacity;
  const int64_t dx = int64_t{end.x} - start.x;
  const int64_t adx = std::llabs(dx), sx = dx >= 0 ? 1 : -1;
  const int64_t dy = int64_t{end.y} - start.y;
  const bool yMajor = adx < dy;
  const int64_t mj = yMajor ? dy : adx, mn = yMajor ? adx : dy;
  const int64_t incE = 2 * mn, incNE = 2 * (mn - mj);
  const double length2 = static_cast<double>(dx) * static_cast<double>(dx) +
                         static_cast<double>(dy) * static_cast<double>(dy);
  const double invDenom = 1.0 / (2.0 * std::sqrt(length2));
  const double twoMajor = 2.0 * static_cast<double>(mj) * invDenom;

  // Major-axis steps k = 0 .. mj; only those whose column (x-major) or row
  // (y-major) lies in the clip rectangle can paint.
  int64_t kLo = skipStart ? 1 : 0, kHi = mj - (skipEnd ? 1 : 0);
  if (yMajor) {
    kLo = std::max<int64_t>(kLo, int64_t{clip.bottom} - start.y);
    kHi = std::min<int64_t>(kHi, int64_t{clip.top} - start.y);
  } else if (sx > 0) {
    kLo = std::max<int64_t>(kLo, int64_t{clip.left} - start.x);
    kHi = std::min<int64_t>(kHi, int64_t{clip.right} - start.x);
  } else {
    kLo = std::max<int64_t>(kLo, int64_t{start.x} - clip.right);
    kHi = std::min<int64_t>(kHi, int64_t{start.x} - clip.left);
  }
  if (kLo > kHi) return 1;
  // The state at step kLo: j minor steps taken, d the decision of step k
  // (d_i = 2 mn (i + 1) - mj - 2 mj j_i) and two_v from the step before.
  const auto minorAt = [&](int64_t k) {
    return static_cast<int64_t>(FloorDiv(static_cast<__int128>(2 * mn) * k + mj,
                                         static_cast<__int128>(2 * mj)));
  };
  const auto decisionAt = [&](int64_t i, int64_t j) {
    return static_cast<int64_t>(static_cast<__int128>(2 * mn) * (i + 1) - mj -
                                static_cast<__int128>(2 * mj) * j);
  };
  int64_t j = minorAt(kLo);
  int64_t d = decisionAt(kLo, j);
  int64_t twoV = 0;
  if (kLo > 0) {
    const int64_t prev = decisionAt(kLo - 1, minorAt(kLo - 1));
    twoV = prev < 0 ? prev + mj : prev - mj;
  }
  for (int64_t k = kLo; k <= kHi; ++k) {
    const int64_t major = yMajor ? int64_t{start.y} + k : int64_t{start.x} + sx * k;
    const int64_t minor = yMajor ? int64_t{start.x} + sx * j : int64_t{start.y} + j;
    const int64_t step = yMajor ? sx : 1;
    const double dist = static_cast<double>(twoV) * invDenom;
    const uint8_t centre = EntryAt(table, std::fabs(std::trunc(256.0 * dist)));
    const uint8_t ahead = EntryAt(table, 256.0 * (twoMajor - dist));
    const uint8_t behind = EntryAt(table, 256.0 * (twoMajor + dist));
    bool ok;
    if (yMajor) {
      ok = Plot(h, minor, major, centre, opacity) &&
           Plot(h, minor + step, major, ahead, opacity) &&
           Plot(h, minor - step, major, behind, opacity);
    } else {
      ok = Plot(h, major, minor, centre, opacity) &&
           Plot(h, major, minor + step, ahead, opacity) &&
           Plot(h, major, minor - step, behind, opacity);
    }
    if (!ok) return 0;
    if (d < 0) {
      twoV = d + mj;
      d += incE;
    } else {
      twoV = d - mj;
      d += incNE;
      ++j;
    }
  }
  return 1;
}

int DrawAntialiasedLine(_RS* rs, _RIMAGE* image, const POINT* p0, const POINT* p1, int /*first*/,
                        int skipLast, const CLR_COLORSPEC* colour, const uint8_t* table) {
  if (!image) return 1;
  if (!p0 || !p1 || !colour) return 0;
  RECT clip;
  if (!ImageClipRect(image, &clip)) return 1;
  const RECT wide = WidenRect(clip, 1);
  POINT c0, c1;
  if (!RIPClipLineToRRect(&c0, &c1, p0, p1, &wide)) return 1;
  if (!table) table = AACoverageTable1;
  const uint8_t opacity = rs ? rs->opacity : 255;
  const RIPROP rop = rs ? rs->rop : RIPROP_NONE;
  // The lower end first; skipLast stays with p1.
  const bool swap = p1->y < p0->y;
  const POINT start = swap ? *p1 : *p0, end = swap ? *p0 : *p1;
  const int skipLow = swap ? skipLast : 0, skipHigh = swap ? 0 : skipLast;
  const int64_t dx = int64_t{end.x} - start.x, dy = int64_t{end.y} - start.y;
  const int64_t sx = dx >= 0 ? 1 : -1, adx = std::llabs(dx);

  if (dy == 0 || dx == 0) {
    // One row or one column at full coverage, limited to the widened clip.
    const bool row = dy == 0;
    const int64_t a = row ? start.x : start.y, b = row ? end.x : end.y;
    const int64_t s = b >= a ? 1 : -1;
    int64_t from = a + s * skipLow, to = b - s * skipHigh;
    if ((to - from) * s < 0) return 1;
    int64_t lo = std::min(from, to), hi = std::max(from, to);
    lo = std::max<int64_t>(lo, row ? wide.left : wide.bottom);
    hi = std::min<int64_t>(hi, row ? wide.right : wide.top);
    if (lo > hi) return 1;
    const int64_t n = hi - lo + 1;
    if (row) {
      return RIPScanlineROP(rs, image, static_cast<RIPLong>(lo), start.y, static_cast<RIPLong>(n),
                            1, nullptr, nullptr, nullptr, nullptr, colour, rop);
    }
    return RIPScanlineROP(rs, image, start.x, static_cast<RIPLong>(lo), 1, static_cast<RIPLong>(n),
                          nullptr, nullptr, nullptr, nullptr, colour, rop);
  }

  if (adx == dy) {
    PlotterHandle h;
    if (!MakePlotter(h, image, colour, rop, PaintColourContext(rs), rs)) return 0;
    const int64_t n = adx - skipHigh;
    // Centres and their neighbours one step toward the end and one row up:
    // only steps within a pixel of the clip rectangle can paint.
    int64_t iLo = std::max<int64_t>(skipLow, int64_t{clip.bottom} - 1 - start.y);
    int64_t iHi = std::min<int64_t>(n, int64_t{clip.top} - start.y);
    if (sx > 0) {
      iLo = std::max<int64_t>(iLo, int64_t{clip.left} - 1 - start.x);
      iHi = std::min<int64_t>(iHi, int64_t{clip.right} - start.x);
    } else {
      iLo = std::max<int64_t>(iLo, int64_t{start.x} - clip.right - 1);
      iHi = std::min<int64_t>(iHi, int64_t{start.x} - clip.left);
    }
    const uint8_t centre = table[0], side = table[181];
    for (int64_t i = iLo; i <= iHi; ++i) {
      const int64_t x = start.x + sx * i, y = start.y + i;
      if (!Plot(h, x, y, centre, opacity)) return 0;
      if (i == n) continue;
      if (!Plot(h, x + sx, y, side, opacity) || !Plot(h, x, y + 1, side, opacity)) {
        return 0;
      }
    }
    return 1;
  }
  return PlotFilteredLine(rs, image, start, end, skipLow, skipHigh, colour, table, clip);
}

int DrawSubpixelLine(_RS* rs, _RIMAGE* image, const POINT* p0, const POINT* p1, int /*flagA*/,
                     int /*flagB*/, const CLR_COLORSPEC* colour, const uint8_t* table) {
  if (!rs || !image || !colour || !p0 || !p1) return 0;
  if (p0->x == p1->x && p0->y == p1->y) return 1;
  RECT clip;
  if (!ImageClipRect(image, &clip)) return 1;
  if (!table) table = AACoverageTable1;
  const auto& context = PaintColourContext(rs);
  CLR_COLORSPEC gray;
  if (colour->GetType() == CLR_COLORSPEC::kTypeGray) {
    gray = *colour;
  } else if (!ConvertColorSpecToType(&gray, CLR_COLORSPEC::kTypeGray, colour, &context)) {
    return 0;
  }
  const int intensity = gray.GetGray();
  PlotterHandle h;
  if (!MakePlotter(h, image, colour, RIPROP_ADD, context)) return 0;

  const bool swap = p1->y < p0->y;
  const POINT start = swap ? *p1 : *p0, end = swap ? *p0 : *p1;
  const int64_t dx = int64_t{end.x} - start.x, dy = int64_t{end.y} - start.y;
  const int64_t adx = std::llabs(dx), sx = dx >= 0 ? 1 : -1;
  const double len = std::sqrt(static_cast<double>(dx) * static_cast<double>(dx) +
                               static_cast<double>(dy) * static_cast<double>(dy));
  const bool yMajor = adx < dy;
  // Major-axis pixels, the minor coordinate at each one's centre in closed
  // form: minor_k = minor0 + ceil((n0 + 256 k) * minorDelta / majorDelta).
  const int64_t majorDelta = yMajor ? dy : adx, minorDelta = yMajor ? adx : dy;
  const int64_t minorSign = yMajor ? sx : 1;
  const int64_t majorStart = yMajor ? start.y : start.x, majorEnd = yMajor ? end.y : end.x;
  const int64_t first = majorStart >> 8, last = majorEnd >> 8;
  const int64_t fs = majorStart & 255, fe = majorEnd & 255;
  const int64_t dir = yMajor ? 1 : sx;  // direction of the major pixels
  const int64_t n0 = yMajor ? 128 - fs : (128 - fs) * sx;
  const int64_t count = (last - first) * dir;  // index of the last major pixel
  const double c = static_cast<double>(majorDelta) / len;
  const int64_t minorStart = yMajor ? start.x : start.y;

  const int64_t clipLo = yMajor ? clip.bottom : clip.left, clipHi = yMajor ? clip.top : clip.right;
  int64_t kLo, kHi;
  ClipMajorSteps(first, dir, count, clipLo, clipHi, kLo, kHi);
  for (int64_t k = kLo; k <= kHi; ++k) {
    const __int128 num = static_cast<__int128>(n0 + 256 * k) * minorDelta;
    const int64_t minor =
        minorStart + minorSign * static_cast<int64_t>(CeilDiv(num, majorDelta));
    int weight = intensity;
    if (k == 0) weight = static_cast<int>((dir > 0 ? 256 - fs : fs + 1) * weight / 256);
    if (k == count) weight = static_cast<int>((dir > 0 ? fe + 1 : 256 - fe) * weight / 256);
    const int64_t pixel = minor >> 8, f = minor & 255;
    const int64_t major = first + dir * k;
    static constexpr int kOffsets[3] = {0, 1, -1};
    static constexpr int kDistances[3] = {128, 384, -128};
    for (int i = 0; i < 3; ++i) {
      const double distance = static_cast<double>(kDistances[i] - f) * c;
      const double index = std::fabs(std::trunc(std::trunc(256.0 * distance) / 256.0));
      const uint8_t value = EntryAt(table, index);
      if (value == 0) continue;
      const uint8_t v = Div255Table[value * weight];
      CLR_COLORSPEC add = CLR_COLORSPEC::MakeGRAY(v);
      const int64_t m = pixel + kOffsets[i];
      const int64_t x = yMajor ? m : major, y = yMajor ? major : m;
      if (x < clip.left || x > clip.right || y < clip.bottom || y > clip.top) continue;
      if (!PlotPixel(h.plotter, static_cast<int>(x), static_cast<int>(y), &add, 255)) return 0;
    }
  }
  return 1;
}
