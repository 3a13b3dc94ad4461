// Four-corner distortion: a rectangle of an image mapped onto a quadrilateral.
#include <cmath>

#include "qmkrip/transform.h"
#include "transform/distort/four_corner_internal.h"
#include "transform/perspective/perspective_internal.h"

namespace distort {

double PerspectiveFraction(double a, double b, double t) {
  if (!(t >= 0 && t <= 1) || a == b) return t;
  const double r = (1 / ((1 / b - 1 / a) * t + 1 / a) - a) / (b - a);
  // An edge of length 0 makes the harmonic term 0 or infinite; r is then NaN
  // or at an end, and NaN must not reach a later truncation.
  if (!(r >= 0)) return 0;
  return r > 1 ? 1 : r;
}

void BuildBilinearWeightTable(BilinearWeightTable& table) {
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) {
      const int32_t l = 31 - 2 * i, r = 1 + 2 * i, b = 31 - 2 * j, t = 1 + 2 * j;
      table[16 * i + j] = {l * b, r * b, l * t, r * t};
    }
  }
}

}  // namespace distort

int RIPLinearDistortPoints(POINT* out, const RECT* rect, const POINT* quad, const RECT* srcRect) {
  if (out == nullptr || rect == nullptr || quad == nullptr || srcRect == nullptr) return 1;
  const double w = static_cast<double>(srcRect->right) - srcRect->left;
  const double h = static_cast<double>(srcRect->top) - srcRect->bottom;
  const POINT corners[4] = {{rect->left, rect->top},
                            {rect->right, rect->top},
                            {rect->right, rect->bottom},
                            {rect->left, rect->bottom}};
  for (int k = 0; k < 4; ++k) {
    const double nu = static_cast<double>(corners[k].x) - srcRect->left;
    const double nv = static_cast<double>(corners[k].y) - srcRect->bottom;
    // A zero numerator, or an empty source side, stands at the side's start.
    const double u = (nu == 0 || w == 0) ? 0 : nu / w;
    const double v = (nv == 0 || h == 0) ? 0 : nv / h;
    const double x = ((1 - u) * quad[3].x + u * quad[2].x) * (1 - v) +
                     ((1 - u) * quad[0].x + u * quad[1].x) * v;
    const double y = ((1 - u) * quad[3].y + u * quad[2].y) * (1 - v) +
                     ((1 - u) * quad[0].y + u * quad[1].y) * v;
    out[k].x = perspective::TruncateToInt32(x);
    out[k].y = perspective::TruncateToInt32(y);
  }
  return 1;
}
