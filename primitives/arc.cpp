// Elliptical arcs between two angles (tenths of a degree, counter-clockwise
// from +x) about the current position: the one-pixel arc of the midpoint
// stepper, with each quadrant's points accepted by its state on the arc.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/rs/colour_context.h"
#include "core/tiles/tile_grid.h"
#include "paint/painter/painter.h"
#include "primitives/internal.h"
#include "primitives/prim_common.h"
#include "qmkrip/colormap.h"
#include "qmkrip/draw.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/render_state.h"

namespace {

constexpr double kPi = 3.14159265;

struct ARCSTATE {
  int64_t X0, Y0, X1, Y1;
  int q0, q1;
  int64_t cx, cy;
  int S[4];
  int64_t A, B;
  int a0, a1;
};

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

  bool PastStart(int q, int64_t x, int64_t y) const {
    return (q == 0 || q == 2) ? (x <= s.X0 && y >= s.Y0) : (x >= s.X0 && y <= s.Y0);
  }
  bool BeforeEnd(int q, int64_t x, int64_t y) const {
    return (q == 0 || q == 2) ? (x >= s.X1 && y <= s.Y1) : (x <= s.X1 && y >= s.Y1);
  }
  bool Accept(int q, int64_t x, int64_t y) const {
    if (form == kSingle) return q == s.q0 && PastStart(q, x, y) && BeforeEnd(q, x, y);
    const int state = s.S[q];
    if (q >= 2 && y == 0) {
      if (state == 2 || state == 5) return false;
      if ((state == 1 || state == 3) && s.S[q == 2 ? 1 : 0] != 0) return false;
    }
    switch (state) {
      case 1: return PastStart(q, x, y);
      case 2: return true;
      case 3: return BeforeEnd(q, x, y);
      case 4: return PastStart(q, x, y) && BeforeEnd(q, x, y);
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
  // Plots the accepted symmetric points of (x, y), each pixel once.
  bool Points(int64_t x, int64_t y) {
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
      if (px < clip.left || px > clip.right || py < clip.bottom || py > clip.top) continue;
      if (!PlotPixel(plotter, static_cast<int>(px), static_cast<int>(py), nullptr, opacity))
        return false;
    }
    return true;
  }
};

int DrawArcOutline(ArcPlot& p) {
  const double A2 = static_cast<double>(p.s.A) * p.s.A, B2 = static_cast<double>(p.s.B) * p.s.B;
  int64_t x = 0, y = p.s.B;
  if (!p.Points(0, y)) return 0;
  double d = static_cast<double>((p.s.A * p.s.A) / 4) - A2 * static_cast<double>(p.s.B) + B2;
  if ((static_cast<double>(p.s.B) - 0.5) * A2 > B2) {
    do {
      const int64_t x0 = x, y0 = y;
      ++x;
      if (d >= 0) {
        --y;
        d += (2 - 2 * static_cast<double>(y0)) * A2 + (2 * static_cast<double>(x0) + 3) * B2;
      } else {
        d += (2 * static_cast<double>(x0) + 3) * B2;
      }
      if (!p.Points(x, y)) return 0;
    } while ((static_cast<double>(y) - 0.5) * A2 > static_cast<double>(x + 1) * B2);
  }
  const double xh = static_cast<double>(x) + 0.5, y1 = static_cast<double>(y - 1);
  d = std::trunc(xh * B2 * xh + y1 * A2 * y1 - A2 * B2);
  while (y > 0) {
    const int64_t x0 = x, y0 = y;
    --y;
    if (d < 0) {
      ++x;
      d += (3 - 2 * static_cast<double>(y0)) * A2 + (2 * static_cast<double>(x0) + 2) * B2;
    } else {
      d += (3 - 2 * static_cast<double>(y0)) * A2;
    }
    if (!p.Points(x, y)) return 0;
  }
  return 1;
}

}  // namespace

int DrawDeviceArc(_RS* rs, _RIMAGE* image, int64_t A, int64_t B, int a0, int a1) {
  if (!rs || !image || !rs->fillMode) return 0;
  ARCSTATE s{};
  s.A = std::llabs(A);
  s.B = std::llabs(B);
  s.a0 = ((a0 % 3600) + 3600) % 3600;
  s.a1 = (a1 == 0 || a1 == 3600) ? 3600 : ((a1 % 3600) + 3600) % 3600;
  s.cx = rs->curPos.x;
  s.cy = rs->curPos.y;
  if (rs->fillMode->fillType != R_FILL_NONE) return 0;  // pies are not drawn here
  POINT e0, e1;
  EndPoint(s, s.a0, false, &s.X0, &s.Y0, &e0);
  EndPoint(s, s.a1, true, &s.X1, &s.Y1, &e1);
  s.q0 = s.a0 / 900;
  s.q1 = s.a1 / 900 - (s.a1 != 0 && s.a1 % 900 == 0 ? 1 : 0);
  Form form;
  if (s.q0 == s.q1 && s.a0 < s.a1) {
    s.S[s.q0] = 4;
    form = kSingle;
  } else if (s.q0 == s.q1 && s.a0 > s.a1) {
    for (int& state : s.S) state = 2;
    s.S[s.q0] = 5;
    form = kWrapping;
  } else {
    for (int q = s.q0; q != s.q1; q = (q + 1) % 4) s.S[q] = 2;
    s.S[s.q0] = 1;
    s.S[s.q1] = 3;
    form = s.q0 == s.q1 ? kSingle : (s.q0 > s.q1 ? kWrapping : kForward);
  }
  const auto& context = PaintColourContext(rs);
  CLR_COLORSPEC colour;
  if (!RIPConvertColorForImage(context, &colour, image, &rs->fgColor)) return 0;
  if (!PrimitiveAcquire()) return 0;
  RPLOTTER* plotter = CreatePlotter(image, &colour, rs->rop, context);
  if (!plotter) return 0;
  ArcPlot p{s, form, plotter, {}, rs->opacity};
  int result = 1;
  if (ImageClipRect(image, &p.clip)) result = DrawArcOutline(p);
  DeletePlotter(plotter);
  return result;
}

int RIPArc(_RS* rs, _RIMAGE* image, RIPLong radiusX, RIPLong radiusY, int a0, int a1) {
  if (!rs || !image || !HasTileGrid(image) || radiusX < 1 || radiusY < 1) return 0;
  if (!rs->fillMode) return 1;
  const int64_t A = LogToDevLength(rs->mapKindX, rs->devPerLogX, radiusX);
  const int64_t B = LogToDevLength(rs->mapKindY, rs->devPerLogY, radiusY);
  return DrawDeviceArc(rs, image, A, B, a0, a1);
}
