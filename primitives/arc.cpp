// Elliptical arcs between two angles (tenths of a degree, counter-clockwise
// from +x) about the current position: the one-pixel arc of the midpoint
// stepper, with each quadrant's points accepted by its state on the arc.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/rs/colour_context.h"
#include "core/tiles/tile_grid.h"
#include "paint/painter/painter.h"
#include "primitives/internal.h"
#include "primitives/prim_common.h"
#include "qmkrip/colormap.h"
#include "qmkrip/draw.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"

namespace {

constexpr double kPi = 3.14159265;

// An arc in device pixels. X0, Y0 and X1, Y1 are unsigned offsets of the start and end points from
// the centre; the quadrant supplies the signs. S has a state per quadrant: 0 no arc, 1 from the
// start on, 2 whole, 3 up to the end, 4 between start and end, 5 all but the gap between end and
// start.
struct ARCSTATE {
  int64_t X0, Y0, X1, Y1;
  int q0, q1;
  int64_t cx, cy;
  int S[4];
  int64_t A, B;
  int a0, a1;
};

// Tangent of the angle to the nearer half of the x axis: 1200 folds to 600, so tan 60 degrees.
// Multiples of 900 first move back one degree, which keeps them off the pole at 90 degrees.
double FoldedArcTangent(int a) {
  a %= 3600;
  if (a % 900 == 0) a -= 10;
  if (a < 0) a += 3600;
  int folded;
  if (a < 900) folded = a;
  else if (a <= 1800) folded = 1800 - a;
  else if (a <= 2700) folded = a - 1800;
  else folded = 3600 - a;
  return std::tan(folded * kPi / 1800);
}

// The offsets of the point at angle a; `end` for a1's rule on the y sign.
void EndPoint(const ARCSTATE& s, int a, bool end, int64_t* X, int64_t* Y, POINT* p) {
  const double A = static_cast<double>(s.A), B = static_cast<double>(s.B);
  if (a % 900 != 0) {
    const double t = std::tan(a * kPi / 1800);
    const double denominator = t * t * A * A + B * B;
    // r is the x offset where the ray y = t * x meets the ellipse. With both radii 100 and a of
    // 300 it is 86.6, which gives X 87 and Y 50.
    const double r = denominator > 0 ? std::sqrt(A * A * B * B / denominator) : 0.0;
    *X = static_cast<int64_t>(std::trunc(r + 0.5));
    *Y = std::min<int64_t>(static_cast<int64_t>(std::trunc(FoldedArcTangent(a) * r + 0.5)), s.B);
    const bool right = a < 901 || a >= 2700;
    const bool up = end ? a < 1800 : a < 1801;
    *p = {SaturateInt32(right ? s.cx + *X : s.cx - *X), SaturateInt32(up ? s.cy + *Y : s.cy - *Y)};
    return;
  }
  switch (a) {
    case 900: *X = 0; *Y = s.B; *p = {SaturateInt32(s.cx), SaturateInt32(s.cy + s.B)}; break;
    case 1800: *X = s.A; *Y = 0; *p = {SaturateInt32(s.cx - s.A), SaturateInt32(s.cy)}; break;
    case 2700: *X = 0; *Y = s.B; *p = {SaturateInt32(s.cx), SaturateInt32(s.cy - s.B)}; break;
    default: *X = s.A; *Y = 0; *p = {SaturateInt32(s.cx + s.A), SaturateInt32(s.cy)}; break;
  }
}

enum Form { kWrapping, kSingle, kForward };

struct ArcPlot {
  ARCSTATE s;
  Form form;
  RPLOTTER* plotter;
  RECT clip;
  uint8_t opacity;

  // Counter-clockwise, x offsets shrink and y offsets grow in quadrants 0 and 2 and do the reverse
  // in 1 and 3, hence the swapped comparisons. The end points themselves pass, here and in
  // BeforeEnd.
  bool PastStart(int q, int64_t x, int64_t y) const {
    return (q == 0 || q == 2) ? (x <= s.X0 && y >= s.Y0) : (x >= s.X0 && y <= s.Y0);
  }
  bool BeforeEnd(int q, int64_t x, int64_t y) const {
    return (q == 0 || q == 2) ? (x >= s.X1 && y <= s.Y1) : (x <= s.X1 && y >= s.Y1);
  }
  bool Accept(int q, int64_t x, int64_t y) const {
    if (form == kSingle) return q == s.q0 && PastStart(q, x, y) && BeforeEnd(q, x, y);
    const int state = s.S[q];
    // Points on the x axis belong to two quadrants, 1 with 2 and 0 with 3. The lower one gives way
    // when the upper one holds part of the arc.
    if (q >= 2 && y == 0) {
      if (state == 2 || state == 5) return false;
      if ((state == 1 || state == 3) && s.S[q == 2 ? 1 : 0] != 0) return false;
    }
    switch (state) {
      case 1: return PastStart(q, x, y);
      case 2: return true;
      case 3: return BeforeEnd(q, x, y);
      case 4: return PastStart(q, x, y) && BeforeEnd(q, x, y);
      // The arc leaves this quadrant and comes back, so only the gap from a1 to a0 is refused.
      // With radii 100, a1 300 and a0 600, the end is (87, 50) and the start (50, 87): (71, 71)
      // fails both x tests, while (97, 26) passes as before the end.
      case 5: {
        const bool xs = (q == 0 || q == 2) ? x <= s.X0 : x >= s.X0;
        const bool xe = (q == 0 || q == 2) ? x >= s.X1 : x <= s.X1;
        const bool ys = (q == 0 || q == 2) ? y >= s.Y0 : y <= s.Y0;
        const bool ye = (q == 0 || q == 2) ? y <= s.Y1 : y >= s.Y1;
        return (xs || xe) && (ys || ye);
      }
      default: return false;
    }
  }
  // Pie collection: accepted points are recorded (with the end-point column
  // on the end points' rows, by the form) into `out` when it is set.
  std::vector<POINT>* out = nullptr;
  POINT e0{}, e1{};

  // Rounding can put the stepped pixel beside the computed end point on the same row. Recording
  // the end point's own column makes the two equal, so AddPieVertices can find and recount it.
  int64_t RecordedColumn(int q, int64_t px, int64_t y) const {
    const int state = s.S[q];
    const bool onE0 = y == s.Y0, onE1 = y == s.Y1;
    const auto E0 = [&] { return onE0 ? int64_t{e0.x} : px; };
    const auto E1 = [&] { return onE1 ? int64_t{e1.x} : px; };
    switch (form) {
      case kSingle: return (q == 0 || q == 2) ? E0() : E1();
      case kForward:
        if ((q == 0 || q == 2) && state == 1) return E0();
        if ((q == 1 || q == 3) && state == 3) return E1();
        return px;
      default:  // wrapping
        switch (q) {
          case 0: return state == 3 ? E1() : state == 5 ? E0() : px;
          case 1: return state == 1 ? E0() : (state == 3 || state == 5) ? E1() : px;
          case 2: return (state == 1 || state == 5) ? E0() : state == 3 ? E1() : px;
          default:
            if (state == 1) return E0();
            if (state == 5 && onE1) return s.cx + s.X0;
            return px;
        }
    }
  }

  // Plots the accepted symmetric points of (x, y), each pixel once.
  bool Points(int64_t x, int64_t y) {
    // At x 0 quadrants 0 and 1 give the same pixel, as do 2 and 3; this list of at most four drops
    // the repeat.
    int64_t done[4][2];
    int n = 0;
    for (int q = 0; q < 4; ++q) {
      if (!Accept(q, x, y)) continue;
      const int64_t px = (q == 0 || q == 3) ? s.cx + x : s.cx - x;
      const int64_t py = q < 2 ? s.cy + y : s.cy - y;
      bool seen = false;
      for (int i = 0; i < n; ++i) seen = seen || (done[i][0] == px && done[i][1] == py);
      if (seen) continue;
      done[n][0] = px;
      done[n][1] = py;
      ++n;
      // Recorded ahead of the clip test, so an edge outside the clip still pairs with the other
      // edge of its row.
      if (out) out->push_back({SaturateInt32(RecordedColumn(q, px, y)), SaturateInt32(py)});
      if (px < clip.left || px > clip.right || py < clip.bottom || py > clip.top) continue;
      if (!PlotPixel(plotter, static_cast<int>(px), static_cast<int>(py), nullptr, opacity))
        return false;
    }
    return true;
  }
};

// The midpoint walk over the first quadrant of the ellipse, from (0, B) to
// (A, 0): the upper region steps x by one while the slope is shallow, the
// lower region steps y by one down to the axis.
struct QuadrantWalk {
  // d starts as the ellipse function at (1, B - 0.5), the first midpoint. With both radii 5 it is
  // 6 - 125 + 25 = -94, and the walk visits (0,5), (1,5), (2,5), (3,4), (4,3), (5,2), (5,1),
  // (5,0).
  explicit QuadrantWalk(const ARCSTATE& s)
      : A2(static_cast<double>(s.A) * s.A),
        B2(static_cast<double>(s.B) * s.B),
        y(s.B),
        d(static_cast<double>((s.A * s.A) / 4) - A2 * static_cast<double>(s.B) + B2) {}

  bool UpperRuns() const { return (static_cast<double>(y) - 0.5) * A2 > B2; }
  bool UpperGoesOn() const {
    return (static_cast<double>(y) - 0.5) * A2 > static_cast<double>(x + 1) * B2;
  }
  // A d of 0 or more means the midpoint between the two candidate rows is on or outside the curve,
  // so y drops. The increments need x and y from before the step.
  void UpperStep() {
    const int64_t x0 = x, y0 = y;
    ++x;
    if (d >= 0) {
      --y;
      d += (2 - 2 * static_cast<double>(y0)) * A2 + (2 * static_cast<double>(x0) + 3) * B2;
    } else {
      d += (2 * static_cast<double>(x0) + 3) * B2;
    }
  }
  // The lower region chooses between two columns on the next row, so d is computed afresh at (x +
  // 0.5, y - 1) and not carried over.
  void EnterLower() {
    const double xh = static_cast<double>(x) + 0.5, y1 = static_cast<double>(y - 1);
    d = std::trunc(xh * B2 * xh + y1 * A2 * y1 - A2 * B2);
  }
  void LowerStep() {
    const int64_t x0 = x, y0 = y;
    --y;
    if (d < 0) {
      ++x;
      d += (3 - 2 * static_cast<double>(y0)) * A2 + (2 * static_cast<double>(x0) + 2) * B2;
    } else {
      d += (3 - 2 * static_cast<double>(y0)) * A2;
    }
  }

  const double A2, B2;
  int64_t x = 0, y;
  double d;
};

int DrawArcOutline(ArcPlot& p) {
  QuadrantWalk w(p.s);
  if (!p.Points(0, w.y)) return 0;
  if (w.UpperRuns()) {
    do {
      w.UpperStep();
      if (!p.Points(w.x, w.y)) return 0;
    } while (w.UpperGoesOn());
  }
  w.EnterLower();
  while (w.y > 0) {
    w.LowerStep();
    if (!p.Points(w.x, w.y)) return 0;
  }
  return 1;
}

// A clipped pixel counts as success so that the caller keeps walking; false means that plotting
// failed.
bool PlotClipped(ArcPlot& p, int64_t x, int64_t y) {
  if (x < p.clip.left || x > p.clip.right || y < p.clip.bottom || y > p.clip.top) return true;
  return PlotPixel(p.plotter, static_cast<int>(x), static_cast<int>(y), nullptr, p.opacity) != 0;
}

// A radius from the centre to an end point: its pixels plotted, the pixels
// that start its rows recorded.
bool Radius(ArcPlot& p, POINT end, std::vector<POINT>& list) {
  const int64_t dx = int64_t{end.x} - p.s.cx, dy = int64_t{end.y} - p.s.cy;
  const int64_t adx = std::llabs(dx), ady = std::llabs(dy);
  const int64_t sx = dx >= 0 ? 1 : -1, sy = dy >= 0 ? 1 : -1;
  const bool alongX = adx >= ady;
  const int64_t major = alongX ? adx : ady, minor = alongX ? ady : adx;
  int64_t x = p.s.cx, y = p.s.cy, error = 0;
  // The error term spreads the minor steps over the major ones: 5 across and 2 up changes row at
  // the third and fifth step and lands on the end point. The centre is neither plotted nor
  // recorded here.
  for (int64_t i = 0; i < major; ++i) {
    bool minorStep = false;
    error += minor;
    if (error >= major) {
      error -= major;
      minorStep = true;
    }
    if (alongX) {
      x += sx;
      if (minorStep) y += sy;
    } else {
      y += sy;
      if (minorStep) x += sx;
    }
    if (!PlotClipped(p, x, y)) return false;
    if (!alongX || minorStep) list.push_back({SaturateInt32(x), SaturateInt32(y)});
  }
  return true;
}

int Sign(double v) { return (v > 0) - (v < 0); }

// y of the arc at angle a (tenths), signed like `ys`.
double ArcY(const ARCSTATE& s, int a, int64_t ys) {
  const double A = static_cast<double>(s.A), B = static_cast<double>(s.B);
  const double t = std::tan((((a % 3600) + 3600) % 3600) * kPi / 1800);
  const double denominator = t * t * A * A + B * B;
  const double r = denominator > 0 ? std::sqrt(A * A * B * B / denominator) : 0.0;
  const double y = r * FoldedArcTangent(a);
  return ys < 0 ? -y : y;
}

// FillArcPie fills between pairs of points on a row, so how often a corner is listed decides the
// pairing. Stepped copies of the three corners are removed first, then each is put back a chosen
// number of times.
void AddPieVertices(std::vector<POINT>& list, const ARCSTATE& s, POINT e0, POINT e1) {
  const POINT centre{SaturateInt32(s.cx), SaturateInt32(s.cy)};
  const auto same = [](POINT a, POINT b) { return a.x == b.x && a.y == b.y; };
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](POINT q) { return same(q, e0) || same(q, e1) || same(q, centre); }),
             list.end());
  int sweep = s.a1 - s.a0;
  if (s.a0 / 900 > s.a1 / 900 || (s.a0 / 900 == s.a1 / 900 && s.a0 > s.a1)) sweep += 3600;
  if (sweep <= 1800) {
    list.push_back(e0);
    list.push_back(e1);
    list.push_back(centre);
    return;
  }
  const int64_t x0s = (s.a0 < 901 || s.a0 >= 2700) ? s.X0 : -s.X0;
  const int64_t y0s = s.a0 < 1801 ? s.Y0 : -s.Y0;
  const int64_t x1s = (s.a1 < 901 || s.a1 >= 2700) ? s.X1 : -s.X1;
  const int64_t y1s = s.a1 < 1800 ? s.Y1 : -s.Y1;
  // Compares the arc five degrees inside the sweep with the radius one column nearer the centre.
  // If both lie on the same side of the end point's row, the outline only touches that row and the
  // point counts twice; otherwise it crosses and counts once. With radii 100 and a start of 3300,
  // y is -50, the arc goes to -42.3 and the radius to -49.4, so twice.
  const double ya0 = ArcY(s, s.a0 + 50, y0s);
  const double yr0 = static_cast<double>(x0s < 0 ? x0s + 1 : x0s - 1) * static_cast<double>(y0s) /
                     static_cast<double>(x0s);
  const double ya1 = ArcY(s, s.a1 < 50 ? s.a1 + 3600 - 50 : s.a1 - 50, y1s);
  const double yr1 = static_cast<double>(x1s < 0 ? x1s + 1 : x1s - 1) * static_cast<double>(y1s) /
                     static_cast<double>(x1s);
  const int startTimes = Sign(ya0 - y0s) == Sign(yr0 - y0s) ? 2 : 1;
  const int endTimes = Sign(ya1 - y1s) == Sign(yr1 - y1s) ? 2 : 1;
  // Radii on opposite sides of the centre's row cross it there, so the centre counts once;
  // otherwise it is a turning point and counts twice.
  const bool opposite = Sign(yr0) != 0 && Sign(yr1) != 0 && Sign(yr0) != Sign(yr1);
  for (int i = 0; i < startTimes; ++i) list.push_back(e0);
  for (int i = 0; i < endTimes; ++i) list.push_back(e1);
  for (int i = 0; i < (opposite ? 1 : 2); ++i) list.push_back(centre);
}

int FillArcPie(_RS* rs, _RIMAGE* image, ArcPlot& p, const CLR_COLORSPEC* colour) {
  std::vector<POINT> list, pending, step;
  QuadrantWalk w(p.s);
  if (w.UpperRuns()) {
    do {
      // Several upper steps can share a row, and listing them all would upset the pairing. The
      // latest step waits in pending and joins the list only once y changes; with radii 5, row 5
      // keeps x 2 and drops x 1.
      const int64_t y0 = w.y;
      w.UpperStep();
      step.clear();
      p.out = &step;
      if (!p.Points(w.x, w.y)) return 0;
      // The outermost points of a row are those of its last step.
      if (w.y != y0) list.insert(list.end(), pending.begin(), pending.end());
      pending.swap(step);
    } while (w.UpperGoesOn());
    list.insert(list.end(), pending.begin(), pending.end());
  }
  // Each lower step enters a new row, so its points can go straight into the list.
  p.out = &list;
  w.EnterLower();
  while (w.y > 0) {
    w.LowerStep();
    if (!p.Points(w.x, w.y)) return 0;
  }
  p.out = nullptr;
  if (!Radius(p, p.e0, list) || !Radius(p, p.e1, list)) return 0;
  AddPieVertices(list, p.s, p.e0, p.e1);
  std::sort(list.begin(), list.end(),
            [](POINT a, POINT b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  // Sorted neighbours on a row are the left and right ends of a span, both included in the width.
  // A point left without a partner on its row is skipped.
  for (size_t i = 0; i + 1 < list.size();) {
    if (list[i].y != list[i + 1].y) {
      ++i;
      continue;
    }
    const int64_t width = int64_t{list[i + 1].x} - list[i].x + 1;
    if (!RIPScanlineROP(rs, image, list[i].x, list[i].y, SaturateInt32(width), 1, nullptr, nullptr,
                        nullptr, nullptr, colour, rs->rop)) {
      return 0;
    }
    i += 2;
  }
  return 1;
}

}  // namespace

int DrawDeviceArc(_RS* rs, _RIMAGE* image, int64_t A, int64_t B, int a0, int a1) {
  if (!rs || !image || !rs->fillMode) return 0;
  ARCSTATE s{};
  s.A = std::llabs(A);
  s.B = std::llabs(B);
  // The arc is stepped over the whole ellipse: radii beyond 2^24 pixels are
  // refused rather than walked for minutes.
  if (s.A > (int64_t{1} << 24) || s.B > (int64_t{1} << 24)) return 0;
  s.a0 = ((a0 % 3600) + 3600) % 3600;
  // An end of 0 becomes 3600, so 0 to 0 is the whole ellipse. Other angles fold into 0 to 3599,
  // negative ones too: -450 becomes 3150.
  s.a1 = (a1 == 0 || a1 == 3600) ? 3600 : ((a1 % 3600) + 3600) % 3600;
  s.cx = rs->curPos.x;
  s.cy = rs->curPos.y;
  const uint32_t type = rs->fillMode->fillType;
  if (type > R_FILL_IMAGE_PROC || type < R_FILL_NONE) return 0;
  if (type != R_FILL_NONE && type != R_FILL_UNIFORM) {
    // The pie set in a one-bit stencil of the ellipse's box, the fill mode
    // painted through it.
    if (!PrimitiveAcquire()) return 0;
    // The box includes the centre column and row: radii 100 and 50 need 201 by 101 pixels, with
    // the centre at (100, 50).
    std::unique_ptr<_RIMAGE, void (*)(_RIMAGE*)> stencil(
        RIPCreateImageEx2(R_IMG_BW1, static_cast<RIPLong>(2 * s.A + 1),
                          static_cast<RIPLong>(2 * s.B + 1), 0, 0, 1, nullptr, nullptr),
        [](_RIMAGE* m) { RIPDestroyImage(m); });
    if (!stencil || !RIPMemsetData(stencil.get(), 0)) return 0;
    if (!PrimitiveAcquire()) return 0;
    std::unique_ptr<_RS, int (*)(_RS*)> bits(RIPCreateRS(PaintColourContext(rs)), RIPDestroyRS);
    if (!bits) return 0;
    const CLR_COLORSPEC one = CLR_COLORSPEC::MakeBW(1);
    if (!PrimitiveAcquire()) return 0;
    _RFILLMODE* fill = RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &one, nullptr, nullptr, nullptr, 0,
                                         0, 0, 0, nullptr, nullptr, 0);
    if (!fill) return 0;
    RIPDestroyFillMode(RIPSetFillMode(bits.get(), fill));
    bits->curPos = {static_cast<int32_t>(s.A), static_cast<int32_t>(s.B)};
    // The stencil's fill mode is uniform, so this call takes the direct path below and does not
    // recurse again.
    if (!DrawDeviceArc(bits.get(), stencil.get(), s.A, s.B, a0, a1)) return 0;
    const POINT origin{SaturateInt32(s.cx - s.A), SaturateInt32(s.cy - s.B)};
    const RECT block{0, static_cast<int32_t>(2 * s.B), static_cast<int32_t>(2 * s.A), 0};
    return RIPFillWithBWImage(rs, image, stencil.get(), &origin, &block);
  }
  POINT e0, e1;
  EndPoint(s, s.a0, false, &s.X0, &s.Y0, &e0);
  EndPoint(s, s.a1, true, &s.X1, &s.Y1, &e1);
  s.q0 = s.a0 / 900;
  // An end on a quadrant boundary belongs to the quadrant it closes: 900 gives 0 and 3600 gives 3,
  // which also keeps the index inside S. A start of 900 belongs to quadrant 1.
  s.q1 = s.a1 / 900 - (s.a1 != 0 && s.a1 % 900 == 0 ? 1 : 0);
  Form form;
  // Examples of S: 100 to 800 sets only S[0], to 4; 800 to 100 gives 5, 2, 2, 2; 450 to 2000 gives
  // 1, 2, 3, 0; 3000 to 450 gives 3, 0, 0, 1 and wraps.
  if (s.q0 == s.q1 && s.a0 < s.a1) {
    s.S[s.q0] = 4;
    form = kSingle;
  } else if (s.q0 == s.q1 && s.a0 > s.a1) {
    for (int& state : s.S) state = 2;
    s.S[s.q0] = 5;
    form = kWrapping;
  } else {
    // Marks the start quadrant and those after it as whole; the two assignments that follow must
    // come later, as they overwrite the start's mark.
    for (int q = s.q0; q != s.q1; q = (q + 1) % 4) s.S[q] = 2;
    s.S[s.q0] = 1;
    s.S[s.q1] = 3;
    form = s.q0 == s.q1 ? kSingle : (s.q0 > s.q1 ? kWrapping : kForward);
  }
  const auto& context = PaintColourContext(rs);
  CLR_COLORSPEC colour;
  const CLR_COLORSPEC* from = type == R_FILL_NONE ? &rs->fgColor : &rs->fillMode->stops[0];
  if (!RIPConvertColorForImage(context, &colour, image, from)) return 0;
  if (!PrimitiveAcquire()) return 0;
  RPLOTTER* plotter = CreatePlotter(image, &colour, rs->rop, context);
  if (!plotter) return 0;
  ArcPlot p{s, form, plotter, {}, rs->opacity};
  p.e0 = e0;
  p.e1 = e1;
  int result = 1;
  // With no clip rectangle nothing is drawn and the result stays 1. Both drawing paths return
  // here, so the plotter is deleted even after a failure.
  if (ImageClipRect(image, &p.clip))
    result = type == R_FILL_NONE ? DrawArcOutline(p) : FillArcPie(rs, image, p, &colour);
  DeletePlotter(plotter);
  return result;
}

// Converts logical radii to device pixels and draws about the current position. Radii below 1
// fail, but a missing fill mode succeeds without drawing, unlike in DrawDeviceArc, which returns 0
// for it.
int RIPArc(_RS* rs, _RIMAGE* image, RIPLong radiusX, RIPLong radiusY, int a0, int a1) {
  if (!rs || !image || !HasTileGrid(image) || radiusX < 1 || radiusY < 1) return 0;
  if (!rs->fillMode) return 1;
  const int64_t A = LogToDevLength(rs->mapKindX, rs->devPerLogX, radiusX);
  const int64_t B = LogToDevLength(rs->mapKindY, rs->devPerLogY, radiusY);
  return DrawDeviceArc(rs, image, A, B, a0, a1);
}
