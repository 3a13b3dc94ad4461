// Axis-aligned ellipses by the midpoint stepper: aliased solid ellipses and
// outlines, anti-aliased solid ellipses and outlines, and the ellipse
// primitive that maps its size and picks the route by the fill mode.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "core/coord/rect.h"
#include "core/progress/progress.h"
#include "core/rs/colour_context.h"
#include "core/startup/tables.h"
#include "core/tiles/tile_grid.h"
#include "fills/area_fill.h"
#include "masks/softmask.h"
#include "paint/masks/mask_set.h"
#include "paint/painter/painter.h"
#include "primitives/span_paint.h"
#include "primitives/internal.h"
#include "primitives/prim_common.h"
#include "qmkrip/colormap.h"
#include "qmkrip/draw.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

// Ellipses are stepped over their whole outline: sizes beyond this many
// pixels are refused rather than walked for minutes.
constexpr int64_t kMaxEllipseSize = int64_t{1} << 24;
// Also refuses sizes below 1. With the limit at 2^24 the half-axes stay near 2^23, so coordinate
// sums fit easily in int64.
bool TooLarge(int64_t w, int64_t h) {
  return w > kMaxEllipseSize || h > kMaxEllipseSize || w < 1 || h < 1;
}

// Holds whichever pixel painter MakePlotter chose. Ellipse keeps bare pointers to `direct` or
// `plotter`, so this handle must live for as long as the ellipse is being drawn.
struct PlotterHandle {
  RPLOTTER* plotter = nullptr;
  SpanPainter direct;
  ~PlotterHandle() { DeletePlotter(plotter); }
};
// Owns the span filler that Ellipse::filler borrows.
struct FillerHandle {
  RSPANFILLER* filler = nullptr;
  ~FillerHandle() { DeleteSpanFiller(filler); }
};

// One ellipse of w x h pixels about (cx, cy) and what paints it. The
// render state's progress callback is silenced while the ellipse is painted;
// the tracker reports for it.
struct Ellipse {
  _RS* rs;
  _RIMAGE* image;
  int64_t cx, cy;
  // Half-axes, and one extra column or row for even sizes. Width 11 gives a = 5, xe = 0 and
  // columns cx-5 to cx+5; width 10 gives a = 4, xe = 1 and columns cx-5 to cx+4. The extra pixel
  // goes to the left and to the bottom.
  int64_t a, b, xe, ye;
  // Squares of the half-axes, as doubles: the decision values multiply them with each other, which
  // at the largest sizes goes far beyond 64 bits.
  double A2, B2;
  // Inclusive bounds; right below left means that nothing is painted.
  RECT clip;
  uint8_t opacity;
  RPLOTTER* plotter = nullptr;
  SpanPainter* direct = nullptr;  // set: pixels go straight into the tiles
  RSPANFILLER* filler = nullptr;
  RPROGRESSTRACKER progress{};
  RIPPROGRESSPROC savedProc = nullptr;
  unsigned long long savedData = 0;
  bool cancelled = false;

  Ellipse(_RS* r, _RIMAGE* img, int64_t w, int64_t h, POINT centre)
      : rs(r), image(img), cx(centre.x), cy(centre.y) {
    // The minimum of 1 keeps the divisions by A2 and B2 defined, but makes sizes below 3 come out
    // too big. RIPEllipse and RIPEllipseThick send those to the rectangle routines instead.
    a = std::max<int64_t>((w - 1) / 2, 1);
    b = std::max<int64_t>((h - 1) / 2, 1);
    xe = w % 2 == 0;
    ye = h % 2 == 0;
    A2 = static_cast<double>(a) * static_cast<double>(a);
    B2 = static_cast<double>(b) * static_cast<double>(b);
    // Without a clip rectangle the bounds are empty, and plots and spans then succeed without
    // painting.
    if (!ImageClipRect(img, &clip)) clip = {0, -1, -1, 0};
    opacity = rs ? rs->opacity : 255;
    // The tracker is set up while the render state still has its callback; the callback is cleared
    // after that. The total is `a` because the walks call Step when x advances.
    InitProgressTracker(&progress, rs, static_cast<uint32_t>(std::min<int64_t>(a, UINT32_MAX)));
    if (rs) {
      savedProc = rs->progressProc;
      savedData = rs->progressData;
      rs->progressProc = nullptr;
    }
  }
  // Puts the callback back on every way out, including the early failures and cancellation.
  ~Ellipse() {
    if (rs) {
      rs->progressProc = savedProc;
      rs->progressData = savedData;
    }
  }
  // Returns false once the tracker asks to stop. The drawing functions turn that into 0, leaving
  // what was already painted.
  bool Step() {
    if (StepProgressTracker(&progress)) cancelled = true;
    return !cancelled;
  }
  RIPROP Rop() const { return rs ? rs->rop : RIPROP_NONE; }

  // A clipped pixel counts as success. The narrowing casts come after the test, when the values
  // are known to lie inside the clip.
  bool PlotAt(int64_t px, int64_t py, uint8_t c) {
    if (px < clip.left || px > clip.right || py < clip.bottom || py > clip.top) return true;
    if (direct) return direct->PaintPixel(px, py, c);
    return PlotPixel(plotter, static_cast<int>(px), static_cast<int>(py), nullptr, c) != 0;
  }
  // The symmetric points of (x, y); none on an axis is taken twice.
  bool Quad(int64_t x, int64_t y, uint8_t coverage) {
    // The index reaches at most 255 * 255 = 65025. A product that comes out as 0 skips all the
    // pixels.
    const uint8_t c = Div255Table[opacity * coverage];
    if (c == 0) return true;
    // For an odd width the column x = 0 is its own mirror image, and likewise the row y = 0 for an
    // odd height. A second plot there would apply a partial opacity or a combining raster code
    // twice.
    const bool p2 = !(x == 0 && xe == 0), p4 = !(y == 0 && ye == 0);
    bool ok = PlotAt(cx + x, cy + y, c);
    if (p2) ok = ok && PlotAt(cx - x - xe, cy + y, c);
    if (p2 && p4) ok = ok && PlotAt(cx - x - xe, cy - y - ye, c);
    if (p4) ok = ok && PlotAt(cx + x, cy - y - ye, c);
    return ok;
  }
  // Cuts the run to the clip; an empty or fully clipped run is a success.
  bool Span(int64_t left, int64_t count, int64_t row) {
    if (row < clip.bottom || row > clip.top) return true;
    const int64_t lo = std::max<int64_t>(left, clip.left);
    const int64_t hi = std::min<int64_t>(left + count - 1, clip.right);
    if (lo > hi) return true;
    return FillSpan(filler, rs, static_cast<int>(lo), static_cast<int>(row),
                    static_cast<int>(hi - lo + 1)) != 0;
  }
  // Fills the rows y above and below the centre, out to x on both sides. With width 10 and x = 3
  // the run starts at cx-4 and has 8 pixels. For an odd height at y = 0 both rows coincide and are
  // filled once.
  bool RowPair(int64_t x, int64_t y) {
    const int64_t left = cx - x - xe, count = 2 * x + 1 + xe;
    const int64_t top = cy + y, bottom = cy - y - ye;
    return Span(left, count, top) && (bottom == top || Span(left, count, bottom));
  }
  // The ellipse equation at the first midpoint, (1, b - 0.5), multiplied out. With a = 4 and b = 3
  // it gives 9 - 48 + 4 = -35: the midpoint is inside, so the first step stays in the top row.
  double D0() const { return B2 - static_cast<double>(b) * A2 + A2 * 0.25; }
  // The same equation at (x + 0.5, y - 1), the midpoint that the lower region tests. It has to be
  // evaluated afresh on the change of region, since the upper one tracks a different midpoint.
  double D2(int64_t x, int64_t y) const {
    const double xh = static_cast<double>(x) + 0.5, y1 = static_cast<double>(y - 1);
    return xh * B2 * xh + y1 * A2 * y1 - B2 * A2;
  }
  // Region1Goes at the starting point (0, b). Tall narrow ellipses fail it: with a = 2 and b = 9,
  // 8.5 * 4 = 34 is not above 81, so the walk starts in the lower region.
  bool Region1Runs() const { return (static_cast<double>(b) - 0.5) * A2 > B2; }
  // True while the outline is flatter than it is steep, so that stepping x by one moves y by at
  // most one.
  bool Region1Goes(int64_t x, int64_t y) const {
    return (static_cast<double>(y) - 0.5) * A2 > static_cast<double>(x + 1) * B2;
  }
  // The lower region from (x, y) down to the axis, one row a step; visit gets
  // each point reached and stops the walk by returning false.
  template <class Visit>
  bool WalkRegion2(int64_t x, int64_t y, Visit&& visit) {
    if (y <= 0) return true;
    double d = D2(x, y);
    while (y > 0) {
      // A negative value means the midpoint is inside, so the walk moves outward as well as down.
      // The increments use x and y from before the move and must be added first.
      if (d < 0) {
        d += (3 - 2 * static_cast<double>(y)) * A2 + (2 * static_cast<double>(x) + 2) * B2;
        ++x;
        // Progress counts columns, so a step straight down does not report.
        if (!Step()) return false;
      } else {
        d += (3 - 2 * static_cast<double>(y)) * A2;
      }
      --y;
      if (!visit(x, y)) return false;
    }
    return true;
  }
};

// The filler is made for runs of up to w + 2 pixels, which leaves room beyond the ellipse's own
// width. The handle owns it and the ellipse borrows it.
bool MakeFiller(Ellipse& e, FillerHandle& h, int64_t w, const CLR_COLORSPEC* colour) {
  if (!PrimitiveAcquire()) return false;
  h.filler = CreateSpanFiller(e.rs, e.image, static_cast<int>(std::min<int64_t>(w + 2, INT32_MAX)),
                              colour, e.Rop());
  e.filler = h.filler;
  return h.filler != nullptr;
}
bool MakePlotter(Ellipse& e, PlotterHandle& h, const CLR_COLORSPEC* colour) {
  if (!PrimitiveAcquire()) return false;
  // Painting straight into the tiles needs a render state, a raster code within the known range
  // and no mask in force on the image. Other cases go through the general plotter below.
  if (e.rs && RIPROPCode(e.Rop()) < static_cast<uint32_t>(kRIPROPCodeCount) &&
      !GatherMaskSet(e.image, e.Rop(), nullptr, nullptr, nullptr, nullptr).Any()) {
    int noOp = 0;
    if (!h.direct.Setup(e.rs, e.image, colour, e.Rop(), true, &noOp)) return false;
    e.direct = &h.direct;
    // When the setup reports that painting would change nothing, the empty clip lets the walk
    // finish without touching pixels.
    if (noOp) e.clip = RECT{0, -1, -1, 0};
    return true;
  }
  h.plotter = CreatePlotter(e.image, colour, e.Rop(), PaintColourContext(e.rs));
  e.plotter = h.plotter;
  return h.plotter != nullptr;
}

// Coverage at distance v (pixels) from a table of `size` entries.
uint8_t TableAt(const uint8_t* table, int size, double v) {
  // False just for NaN, which a square root of a slightly negative number can produce; such a
  // distance gets no coverage.
  if (!(v == v)) return 0;
  // The table is indexed in 1/256 pixel and the sign is dropped, so -0.5 reads entry 128. The
  // bound is tested as a double, before the cast to int, so huge distances give 0.
  const double i = std::fabs(std::trunc(v * 256.0));
  return i < size ? table[static_cast<int>(i)] : 0;
}

}  // namespace

int FillEllipseSpans(_RS* rs, _RIMAGE* image, int64_t w, int64_t h, const CLR_COLORSPEC* colour,
                     POINT centre) {
  if (TooLarge(w, h)) return 0;
  // A single pixel is set directly, because half-axes of at least 1 would make it larger.
  if (w == 1 && h == 1) {
    RECT clip;
    if (!ImageClipRect(image, &clip) || centre.x < clip.left || centre.x > clip.right ||
        centre.y < clip.bottom || centre.y > clip.top) {
      return 1;
    }
    return SetPixelROP(image, centre.x, centre.y, colour, rs ? rs->opacity : 255,
                       rs ? rs->rop : RIPROP_NONE, PaintColourContext(rs));
  }
  Ellipse e(rs, image, w, h, centre);
  FillerHandle filler;
  if (!MakeFiller(e, filler, w, colour)) return 0;
  // middleX stays at -1 until the row y = 0 has been filled.
  int64_t x = 0, y = e.b, middleX = -1;
  double d = e.D0();
  const auto pair = [&](int64_t px, int64_t py) {
    if (py == 0) middleX = px;
    return e.RowPair(px, py);
  };
  // The upper region fills a row just when the next decision leaves it, so the row is painted
  // once, at its widest. If the region ends with d below 0 the current row is still pending, and
  // if it did not run the top row is; the test after the loop fills those.
  const bool region1 = e.Region1Runs();
  if (region1) {
    do {
      if (d > 0) {
        d += (2 - 2 * static_cast<double>(y)) * e.A2 + (2 * static_cast<double>(x) + 3) * e.B2;
        --y;
      } else {
        d += (2 * static_cast<double>(x) + 3) * e.B2;
      }
      ++x;
      if (!e.Step()) return 0;
      if (d > 0 && !pair(x, y)) return 0;
    } while (e.Region1Goes(x, y));
  }
  // Narrow ellipses reach their top and bottom rows too.
  if ((!region1 || d < 0) && !pair(x, y)) return 0;
  // Each step here reaches a new row, so `pair` can fill on every visit.
  if (!e.WalkRegion2(x, y, pair)) return 0;
  // The middle row spans the whole box.
  if (middleX >= 0 && middleX < e.a) {
    // On flat ellipses the walk can reach the middle row before x gets to `a`. With a = 10 and
    // middleX = 8, two pixels are added at each end, cx+9 to cx+10 on the right, next to the run
    // already painted and not over it.
    const int64_t top = e.cy, bottom = e.cy - e.ye;
    const int64_t n = e.a - middleX;
    const auto sides = [&](int64_t row) {
      return e.Span(e.cx + middleX + 1, n, row) && e.Span(e.cx - e.a - e.xe, n, row);
    };
    if (!sides(top) || (bottom != top && !sides(bottom))) return 0;
  }
  return 1;
}

// Plots the outline with full coverage, so each pixel takes the render state's opacity. The top
// point is drawn before the walk, because both regions plot after moving.
int DrawEllipseOutline(_RS* rs, _RIMAGE* image, int64_t w, int64_t h, const CLR_COLORSPEC* colour,
                       POINT centre) {
  if (TooLarge(w, h)) return 0;
  Ellipse e(rs, image, w, h, centre);
  PlotterHandle plotter;
  if (!MakePlotter(e, plotter, colour)) return 0;
  int64_t x = 0, y = e.b;
  double d = e.D0();
  if (!e.Quad(0, e.b, 255)) return 0;
  if (e.Region1Runs()) {
    do {
      if (d >= 0) {
        d += (2 - 2 * static_cast<double>(y)) * e.A2 + (2 * static_cast<double>(x) + 3) * e.B2;
        --y;
      } else {
        d += (2 * static_cast<double>(x) + 3) * e.B2;
      }
      ++x;
      if (!e.Step() || !e.Quad(x, y, 255)) return 0;
    } while (e.Region1Goes(x, y));
  }
  const auto quad = [&](int64_t px, int64_t py) { return e.Quad(px, py, 255); };
  if (!e.WalkRegion2(x, y, quad)) return 0;
  return 1;
}

// Blends the edge pixels one by one and fills the rows inside them with spans. `dist` is the true
// edge minus the outer border of the current pixel: above 0 the pixel lies fully inside, below 0
// the table gives its share.
int FillAntialiasedEllipse(_RS* rs, _RIMAGE* image, int64_t w, int64_t h,
                           const CLR_COLORSPEC* colour, POINT centre) {
  if (TooLarge(w, h)) return 0;
  uint8_t table[768];
  for (int i = 0; i < 512; ++i) {
    const double v = i < 256 ? static_cast<double>(i) * i / 256.0
                             : 511.0 - static_cast<double>(511 - i) * (511 - i) / 256.0;
    // A smooth falloff over two pixels: entry 0 gives 255, entry 128 gives 223, entry 256 gives
    // 126 and entry 511 gives 0. The last 256 entries are zero.
    table[i] = static_cast<uint8_t>(std::trunc(255.0 - v * 0.5));
  }
  std::fill(table + 512, table + 768, 0);
  Ellipse e(rs, image, w, h, centre);
  PlotterHandle plotter;
  FillerHandle filler;
  if (!MakePlotter(e, plotter, colour) || !MakeFiller(e, filler, w, colour)) return 0;
  const auto E = [&](double v) { return TableAt(table, 768, v); };
  int64_t x = 0, y = e.b;
  // The top of the ellipse passes through the centre of the first pixel, half a pixel below its
  // outer border, hence -0.5 and a coverage of 223.
  double d = e.D0(), dist = -0.5;
  bool lastDown = false;
  if (e.Region1Runs()) {
    do {
      const uint8_t c0 = dist > 0 ? 255 : E(dist);
      if (c0 && !e.Quad(x, y, c0)) return 0;
      // The neighbour outside takes the rest of the edge. It is skipped in the top row, where it
      // would fall outside the ellipse's box.
      if (y != e.b) {
        const uint8_t c1 = E(1 - dist);
        if (c1 && !e.Quad(x, y + 1, c1)) return 0;
      }
      const double yh = static_cast<double>(y) - 0.5;
      // d is the ellipse equation at the midpoint of the next column, so yh * yh - d / A2 is the
      // square of the true edge height there. This has to come before d and y change.
      dist = std::sqrt(yh * yh - d / e.A2) - yh;
      if (d >= 0) {
        d += (2 - 2 * static_cast<double>(y)) * e.A2 + (2 * static_cast<double>(x) + 3) * e.B2;
        --y;
        // x has not advanced yet, so the span ends one column short of the edge pixel that the
        // next round blends.
        if (!e.RowPair(x, y)) return 0;
        lastDown = true;
      } else {
        d += (2 * static_cast<double>(x) + 3) * e.B2;
        // Staying in the row puts the border one pixel further out than after a step down.
        dist -= 1;
        lastDown = false;
      }
      ++x;
      if (!e.Step()) return 0;
    } while (e.Region1Goes(x, y));
    // The loop draws the outer neighbour at the start of a round. If its last move was downward,
    // that pixel above is still missing, and the lower region blends sideways and would not supply
    // it.
    if (lastDown) {
      const uint8_t c = E(1 - dist);
      if (c && !e.Quad(x, y + 1, c)) return 0;
    }
  }
  d = e.D2(x, y);
  while (y >= 0) {
    const uint8_t c0 = dist > 0 ? 255 : E(dist);
    if (c0 && !e.Quad(x, y, c0)) return 0;
    // At x = a the outer neighbour would lie outside the box.
    if (x != e.a) {
      const uint8_t c = E(1 - dist);
      if (c && !e.Quad(x + 1, y, c)) return 0;
    }
    const double xh = static_cast<double>(x) + 0.5;
    // The same distance with the axes exchanged: true edge column at the next row, minus the
    // midpoint column.
    dist = std::sqrt(xh * xh - d / e.B2) - xh;
    if (d < 0) {
      d += (3 - 2 * static_cast<double>(y)) * e.A2 + (2 * static_cast<double>(x) + 2) * e.B2;
      dist -= 1;
      --y;
      // After an outward step the old x is already interior, so the span may include it.
      if (y >= 0 && !e.RowPair(x, y)) return 0;
      ++x;
      if (!e.Step()) return 0;
    } else {
      d += (3 - 2 * static_cast<double>(y)) * e.A2;
      --y;
      if (y < 0) break;
      // Going straight down, x is still the edge pixel and gets its own coverage, so the span
      // stops one short of it.
      if (!e.RowPair(x > 0 ? x - 1 : 0, y)) return 0;
    }
  }
  return 1;
}

// Spreads the line over three pixels across the edge. Here `dist` is the true edge minus the pixel
// centre: at 0.25 the pixel itself is 0.25 away, the outer neighbour 0.75 and the inner one 1.25,
// each looked up in the coverage table.
int DrawAntialiasedEllipseOutline(_RS* rs, _RIMAGE* image, int64_t w, int64_t h,
                                  const CLR_COLORSPEC* colour, POINT centre) {
  if (TooLarge(w, h)) return 0;
  Ellipse e(rs, image, w, h, centre);
  PlotterHandle plotter;
  if (!MakePlotter(e, plotter, colour)) return 0;
  const auto T = [&](double v) { return TableAt(AACoverageTable1, kAACoverageTable1Size, v); };
  const auto plot = [&](int64_t px, int64_t py, uint8_t c) { return c == 0 || e.Quad(px, py, c); };
  int64_t x = 0, y = e.b;
  double d = e.D0(), dist = 0;
  bool lastDown = false;
  if (e.Region1Runs()) {
    do {
      if (!plot(x, y, T(dist)) || !plot(x, y + 1, T(1 - dist)) || !plot(x, y - 1, T(dist + 1)))
        return 0;
      const double yh = static_cast<double>(y) - 0.5;
      dist = std::sqrt(yh * yh - d / e.A2) - yh;
      if (d >= 0) {
        d += (2 - 2 * static_cast<double>(y)) * e.A2 + (2 * static_cast<double>(x) + 3) * e.B2;
        --y;
        // The midpoint lies half a pixel from both candidate rows, so adding or subtracting 0.5
        // makes the distance relative to the centre of the row just chosen.
        dist += 0.5;
        lastDown = true;
      } else {
        d += (2 * static_cast<double>(x) + 3) * e.B2;
        dist -= 0.5;
        lastDown = false;
      }
      ++x;
      if (!e.Step()) return 0;
    } while (e.Region1Goes(x, y));
    // Supplies the outer pixel above the last downward step, since the lower region spreads the
    // line horizontally.
    if (lastDown && !plot(x, y + 1, T(1 - dist))) return 0;
  }
  d = e.D2(x, y);
  while (y >= 0) {
    if (!plot(x, y, T(dist)) || !plot(x + 1, y, T(1 - dist)) || !plot(x - 1, y, T(dist + 1)))
      return 0;
    const double xh = static_cast<double>(x) + 0.5;
    dist = std::sqrt(xh * xh - d / e.B2) - xh;
    if (d < 0) {
      d += (3 - 2 * static_cast<double>(y)) * e.A2 + (2 * static_cast<double>(x) + 2) * e.B2;
      --y;
      dist -= 0.5;
      ++x;
      if (!e.Step()) return 0;
    } else {
      d += (3 - 2 * static_cast<double>(y)) * e.A2;
      --y;
      dist += 0.5;
    }
  }
  return 1;
}

// Maps the size to device pixels, dropping its sign, and centres the ellipse on curPos. A missing
// fill mode or a size of zero is a success with nothing drawn; sizes below 3 become boxes.
int RIPEllipse(_RS* rs, _RIMAGE* image, RIPLong width, RIPLong height) {
  if (!rs || !image || !HasTileGrid(image)) return 0;
  if (!rs->fillMode) return 1;
  const int64_t w = std::llabs(LogToDevLength(rs->mapKindX, rs->devPerLogX, width));
  const int64_t h = std::llabs(LogToDevLength(rs->mapKindY, rs->devPerLogY, height));
  const POINT c = rs->curPos;
  const uint32_t type = rs->fillMode->fillType;
  const int64_t left = c.x - w / 2, bottom = c.y - h / 2;
  if (w < 3 || h < 3) {
    if (w < 1 || h < 1) return 1;
    const RECT box{SaturateInt32(left), SaturateInt32(bottom + h - 1), SaturateInt32(left + w - 1),
                   SaturateInt32(bottom)};
    if (type == R_FILL_NONE) return OutlineDevRRect(rs, image, box);
    if (type == R_FILL_UNIFORM) return SolidFillDevRRect(rs, image, &box, &rs->fillMode->stops[0]);
    return FillModeDevRRect(rs, image, box);
  }
  const auto& context = PaintColourContext(rs);
  if (rs->aaMode == 1 || rs->aaMode == 2) {
    if (type == R_FILL_NONE) {
      CLR_COLORSPEC pen;
      if (!RIPConvertColorForImage(context, &pen, image, &rs->fgColor)) return 0;
      return DrawAntialiasedEllipseOutline(rs, image, w, h, &pen, c);
    }
    if (type < R_FILL_UNIFORM || type > R_FILL_IMAGE_PROC) return 0;
    // The shape goes into a coverage mask drawn at full opacity with the copy
    // code, then the stop colour is painted through it once.
    if (!PrimitiveAcquire()) return 0;
    std::unique_ptr<_RIMAGE, void (*)(_RIMAGE*)> mask(
        CreateSoftMaskImage(w + 1, h + 1), [](_RIMAGE* m) { RIPDestroyImage(m); });
    // Coverage starts at zero, so pixels that the ellipse does not reach let no paint through.
    if (!mask || !RIPSetValueToSoftMask(mask.get(), 0)) return 0;
    {
      // These settings make the mask hold pure coverage; opacity or another raster code applied
      // here would distort it before the actual paint.
      RenderStateScope keep(rs);
      rs->rop = RIPROP_COPY;
      rs->opacity = 255;
      rs->aaMode = 0;
      const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
      if (!FillAntialiasedEllipse(rs, mask.get(), w, h, &white, POINT{int32_t(w / 2), int32_t(h / 2)}))
        return 0;
    }
    if (type != R_FILL_UNIFORM) {
      const POINT origin{SaturateInt32(left), SaturateInt32(bottom)};
      // The mask has w + 1 by h + 1 pixels, so its inclusive last column and row are w and h.
      const RECT block{0, static_cast<int32_t>(h), static_cast<int32_t>(w), 0};
      return RIPFillWithMask(rs, image, nullptr, mask.get(), &origin, &block);
    }
    RECT placed{SaturateInt32(left), SaturateInt32(bottom + h), SaturateInt32(left + w),
                SaturateInt32(bottom)};
    // The soft-mask flag is added to the caller's raster code, and the flag for ignoring the
    // destination's soft mask is removed, so that mask still counts.
    return RIPScanlineROP(rs, image, SaturateInt32(left), SaturateInt32(bottom),
                          static_cast<RIPLong>(w + 1), static_cast<RIPLong>(h + 1), nullptr, nullptr,
                          mask.get(), &placed, &rs->fillMode->stops[0],
                          (rs->rop | RIPROP_USESOFTMASK) & ~RIPROP_IGNOREDSTSOFTMASK);
  }
  if (type == R_FILL_NONE) {
    CLR_COLORSPEC pen;
    if (!RIPConvertColorForImage(context, &pen, image, &rs->fgColor)) return 0;
    return DrawEllipseOutline(rs, image, w, h, &pen, c);
  }
  if (type == R_FILL_UNIFORM) {
    CLR_COLORSPEC stop;
    if (!RIPConvertColorForImage(context, &stop, image, &rs->fillMode->stops[0])) return 0;
    return FillEllipseSpans(rs, image, w, h, &stop, c);
  }
  if (type > R_FILL_IMAGE_PROC) return 0;
  // The ellipse set in a one-bit stencil of its box, the fill mode painted
  // through it.
  if (TooLarge(w, h)) return 0;
  const int64_t hx = std::max<int64_t>(w / 2, 1), hy = std::max<int64_t>(h / 2, 1);
  if (!PrimitiveAcquire()) return 0;
  std::unique_ptr<_RIMAGE, void (*)(_RIMAGE*)> stencil(
      RIPCreateImageEx2(R_IMG_BW1, static_cast<RIPLong>(w), static_cast<RIPLong>(h), 0, 0, 1,
                        nullptr, nullptr),
      [](_RIMAGE* m) { RIPDestroyImage(m); });
  if (!stencil || !RIPMemsetData(stencil.get(), 0)) return 0;
  if (!PrimitiveAcquire()) return 0;
  std::unique_ptr<_RS, int (*)(_RS*)> white(CreateRSWithWhiteFill(rs), RIPDestroyRS);
  if (!white) return 0;
  white->curPos = {static_cast<int32_t>(hx), static_cast<int32_t>(hy)};
  // The method calls itself to draw into the stencil, passing the white state and sizes that are
  // already in device pixels.
  if (!RIPEllipse(white.get(), stencil.get(), static_cast<RIPLong>(w), static_cast<RIPLong>(h)))
    return 0;
  // Places the stencil so that its centre (hx, hy) lands on curPos: at width 10, stencil column 5
  // falls on c.x.
  const POINT origin{SaturateInt32(c.x - hx), SaturateInt32(c.y - hy)};
  const RECT block{0, static_cast<int32_t>(h - 1), static_cast<int32_t>(w - 1), 0};
  return RIPFillWithBWImage(rs, image, stencil.get(), &origin, &block);
}

// Scans the ring row by row from the middle outwards, taking the outer and inner edge of each row
// from two ellipse equations. W and H describe the middle of the band and t its thickness.
int DrawEllipseRing(_RS* rs, _RIMAGE* image, int64_t W, int64_t H, int64_t t, POINT centre,
                    const CLR_COLORSPEC* colour) {
  if (TooLarge(W + t, H + t)) return 0;
  // The 3 by 3 size is a placeholder: the ellipse serves for its clip, span filling, progress and
  // the saved callback, not for its half-axes.
  Ellipse e(rs, image, 3, 3, centre);
  // With W = 89, H = 90 and t = 10 the outer radii are 49 and 49 and the inner ones 40 and 39.
  const int64_t rox = (t - 1 + W) / 2, roy = (t - 1 + H) / 2;
  const int64_t rix = (W - t + 1) / 2, riy = (H - t - 1) / 2;
  if (roy < 1) return 1;
  InitProgressTracker(&e.progress, nullptr, 0);
  {
    // Report by rows of the ring.
    if (rs) {
      // The constructor has cleared the callback, so it is put back while the tracker is set up
      // anew with rows as its total, then cleared again.
      rs->progressProc = e.savedProc;
      rs->progressData = e.savedData;
    }
    InitProgressTracker(&e.progress, rs, static_cast<uint32_t>(std::min<int64_t>(roy, UINT32_MAX)));
    if (rs) rs->progressProc = nullptr;
  }
  FillerHandle filler;
  if (!MakeFiller(e, filler, W, colour)) return 0;
  const int64_t xadj = (W + t) % 2 == 0, yadj = (H + t) % 2 == 0;
  const double po = static_cast<double>(rox) * rox, pi = static_cast<double>(rix) * rix;
  const double ko = po / (static_cast<double>(roy) * roy);
  const double ki = riy > 0 ? pi / (static_cast<double>(riy) * riy) : 0.0;
  const int64_t cx = centre.x, cy = centre.y;
  int64_t xo = 0;
  for (int64_t y = 0; y < roy; ++y) {
    const double yy = static_cast<double>(y) * y;
    // Adding 0.5 before truncating rounds to the nearest column.
    xo = static_cast<int64_t>(std::trunc(std::sqrt(po - yy * ko) + 0.5));
    const int64_t xi = riy > 0 && pi > yy * ki
                           ? static_cast<int64_t>(std::trunc(std::sqrt(pi - yy * ki) + 0.5 - xadj))
                           : 0;
    // In the middle row of the example xo = 49 and xi = 40, so n = 10: the left run covers cx-49
    // to cx-40 and the right one cx+41 to cx+50. That is 100 columns, lying one further right than
    // a centred ellipse, which is why RIPEllipseThick passes c.x - 1.
    const int64_t n = xo - xi + 1;
    const int64_t rows[2] = {cy - yadj - y, cy + y};
    for (int r = 0; r < 2; ++r) {
      if (r == 1 && rows[1] == rows[0]) break;  // one row where the two meet
      bool ok;
      if (xi == 0) {
        ok = e.Span(cx - xo, 2 * xo + 2 + xadj, rows[r]);  // the middle closed: one run
      } else {
        ok = e.Span(cx - xo, n, rows[r]) && e.Span(cx + xi + xadj + 1, n, rows[r]);
      }
      if (!ok) return 0;
    }
    if (!e.Step()) return 0;
  }
  // The loop stops before y = roy, so the outermost rows get flat caps sized from the last xo.
  // With both outer radii 49, the last row has xo = 10 and each cap is 11 pixels wide.
  const int64_t half = std::max(xo / 2, xo / roy);
  const int64_t capLow = cy - roy - yadj, capHigh = cy + roy;
  if (!e.Span(cx - half, 2 * half + 1, capLow)) return 0;
  if (capHigh != capLow && !e.Span(cx - half, 2 * half + 1, capHigh)) return 0;
  return 1;
}

// Draws a ring of the given thickness about curPos. The size is mapped to device pixels with its
// sign kept, while thickness is used as given. A size that maps to zero fails; a thickness of zero
// or less succeeds without drawing.
int RIPEllipseThick(_RS* rs, _RIMAGE* image, RIPLong width, RIPLong height,
                    const CLR_COLORSPEC* colour, RIPLong thickness) {
  if (!rs || !image || !HasTileGrid(image) || !colour) return 0;
  if (!rs->fillMode) return 1;
  const int64_t w = LogToDevLength(rs->mapKindX, rs->devPerLogX, width);
  const int64_t h = LogToDevLength(rs->mapKindY, rs->devPerLogY, height);
  if (w == 0 || h == 0) return 0;
  const int64_t t = thickness;
  if (t <= 0) return 1;
  const POINT c = rs->curPos;
  const uint32_t type = rs->fillMode->fillType;
  if (w < 3 || h < 3) {
    // The box from its corner and signed size.
    const auto range = [](int64_t v, int64_t size, int64_t* lo, int64_t* hi) {
      // Turns a corner and signed size into inclusive bounds: from 10, a size of 4 covers 10 to 13
      // and a size of -4 covers 7 to 10.
      if (size >= 1) {
        *lo = v;
        *hi = v + size - 1;
      } else {
        *lo = v + size + 1;
        *hi = v;
      }
    };
    int64_t x0, x1, y0, y1;
    range(c.x - w / 2, w, &x0, &x1);
    range(c.y - h / 2, h, &y0, &y1);
    const RECT box{SaturateInt32(x0), SaturateInt32(y1), SaturateInt32(x1), SaturateInt32(y0)};
    if (type == R_FILL_NONE) return OutlineDevRRect(rs, image, box);
    if (type == R_FILL_UNIFORM) return SolidFillDevRRect(rs, image, &box, &rs->fillMode->stops[0]);
    return FillModeDevRRect(rs, image, box);
  }
  const bool aa = rs->aaMode == 1 || rs->aaMode == 2;
  if (t == 1) {
    return aa ? DrawAntialiasedEllipseOutline(rs, image, w, h, colour, c)
              : DrawEllipseOutline(rs, image, w, h, colour, c);
  }
  // The band must leave something open in both directions. Width 20 with thickness 10 leaves
  // nothing, so a solid ellipse is drawn instead.
  const bool hole = 2 * t < w && 2 * t < h;
  if (!aa) {
    return hole ? DrawEllipseRing(rs, image, w - t - 1, h - t, t, POINT{c.x - 1, c.y}, colour)
                : FillEllipseSpans(rs, image, w, h, colour, c);
  }
  if (type > R_FILL_IMAGE_PROC) return 0;
  const int64_t W = w + t, H = h + t;
  const int64_t left = c.x - W / 2, bottom = c.y - H / 2;
  if (!PrimitiveAcquire()) return 0;
  std::unique_ptr<_RIMAGE, void (*)(_RIMAGE*)> mask(
      CreateSoftMaskImage(W + 1, H + 1), [](_RIMAGE* m) { RIPDestroyImage(m); });
  if (!mask || !RIPSetValueToSoftMask(mask.get(), 0)) return 0;
  {
    RenderStateScope keep(rs);
    rs->rop = RIPROP_COPY;
    rs->opacity = 255;
    rs->aaMode = 0;
    const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255), black = CLR_COLORSPEC::MakeGRAY(0);
    const POINT mid{static_cast<int32_t>(W / 2), static_cast<int32_t>(H / 2)};
    // The band lies inside the w by h ellipse: at width 100 and thickness 10 the hole is 80 wide.
    // The order matters, since with the copy code black sets the coverage of the hole back to
    // zero.
    if (!FillAntialiasedEllipse(rs, mask.get(), w, h, &white, mid)) return 0;
    if (hole && !FillAntialiasedEllipse(rs, mask.get(), w - 2 * t, h - 2 * t, &black, mid)) return 0;
  }
  if (type != R_FILL_NONE && type != R_FILL_UNIFORM) {
    const POINT origin{SaturateInt32(left), SaturateInt32(bottom)};
    const RECT block{0, static_cast<int32_t>(H), static_cast<int32_t>(W), 0};
    return RIPFillWithMask(rs, image, nullptr, mask.get(), &origin, &block);
  }
  RECT placed{SaturateInt32(left), SaturateInt32(bottom + H), SaturateInt32(left + W),
              SaturateInt32(bottom)};
  // Without a fill the pen colour goes through the mask; a uniform fill uses its first stop.
  const CLR_COLORSPEC* paint = type == R_FILL_NONE ? &rs->fgColor : &rs->fillMode->stops[0];
  return RIPScanlineROP(rs, image, SaturateInt32(left), SaturateInt32(bottom),
                        static_cast<RIPLong>(W + 1), static_cast<RIPLong>(H + 1), nullptr, nullptr,
                        mask.get(), &placed, paint,
                        (rs->rop | RIPROP_USESOFTMASK) & ~RIPROP_IGNOREDSTSOFTMASK);
}
