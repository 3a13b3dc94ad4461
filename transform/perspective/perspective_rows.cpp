/*
 * Computes source pixel positions for one row of target columns, and chooses once per process
 * between this scalar loop and the AVX2 one, which passes its last n % 4 columns back to it.
 */
#include "transform/perspective/perspective_rows.h"

#include <cmath>

#include "platform/zndutl/cpuid.h"

namespace perspective {

void MapRowPlain(const InverseRow& r, const double* u, int n, double lastX, double lastY,
                 int32_t* sx, int32_t* sy) {
  for (int i = 0; i < n; ++i) {
    const double w = r.wx * u[i] + r.wyY + r.w0;
    const double x = (r.xx * u[i] + r.xyY + r.x0) / w;
    const double y = (r.yx * u[i] + r.yyY + r.y0) / w;
    sx[i] = -1;
    if (!(std::isfinite(x) && std::isfinite(y))) continue;
    const double tx = std::trunc(x), ty = std::trunc(y);
    // Tested after truncation, so -0.4 counts as column 0 while -1.0 is rejected.
    if (tx < 0 || ty < 0 || tx > lastX || ty > lastY) continue;
    sx[i] = static_cast<int32_t>(tx);
    sy[i] = static_cast<int32_t>(ty);
  }
}

MapRowFn MapRowKernel() {
  static const MapRowFn kernel = GetCpuID().HasAVX2() ? MapRowAvx2 : MapRowPlain;
  return kernel;
}

}  // namespace perspective
