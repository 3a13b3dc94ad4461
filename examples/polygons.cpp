// Stars, nested polygons, rounded rectangles and Bezier curves, aliased and
// anti-aliased, filled by the even-odd and the nonzero rule, then the same
// shapes' outlines; drawn into an untiled and a tiled RGB image through the
// exported interface and written as <outdir>/polygons.png.
#include <cmath>

#include "examples/untiled_and_tiled.h"

namespace {

constexpr int kW = 900, kH = 460;

void SetUniform(_RS* rs, uint32_t type, uint32_t rule, const CLR_COLORSPEC& colour) {
  RIPDestroyFillMode(RIPSetFillMode(
      rs, RIPCreateFillMode(type, 1, 1, &colour, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr,
                            nullptr, rule)));
}

// Logical units are tenths of a pixel (the frame's map mode).
POINT P(double x, double y) { return POINT{int32_t(std::lround(x * 10)), int32_t(std::lround(y * 10))}; }

bool Draw(_RIMAGE* image, _RS* rs) {
  bool ok = true;
  const CLR_COLORSPEC pen = CLR_COLORSPEC::MakeRGB(30, 30, 60);
  RIPSetForegroundClr(nullptr, rs, &pen);
  for (int mode = 0; mode < 2; ++mode) {
    rs->aaMode = mode;
    const double y0 = 120 + mode * 220;
    // Stars by both rules.
    for (uint32_t rule = 0; rule < 2; ++rule) {
      SetUniform(rs, R_FILL_UNIFORM, rule, CLR_COLORSPEC::MakeRGB(rule ? 220 : 40, 120, rule ? 40 : 200));
      POINT star[5];
      for (int i = 0; i < 5; ++i) {
        const double a = 1.5707963 + i * 4 * 3.14159265 / 5;
        star[i] = P(90 + rule * 170 + 80 * std::cos(a), y0 + 80 * std::sin(a));
      }
      ok = RIPPolygon(rs, image, star, 5) == 1 && ok;
    }
    // Nested squares, same orientation, even-odd: a frame (poly-polygons are
    // aliased or at 1/256 pixel).
    rs->aaMode = mode == 0 ? 0 : 2;
    SetUniform(rs, R_FILL_UNIFORM, 0, CLR_COLORSPEC::MakeRGB(60, 160, 90));
    const POINT nested[8] = {P(360, y0 - 80), P(520, y0 - 80), P(520, y0 + 80), P(360, y0 + 80),
                             P(400, y0 - 40), P(480, y0 - 40), P(480, y0 + 40), P(400, y0 + 40)};
    const int counts[2] = {4, 4};
    ok = RIPPolyPolygon(rs, image, nested, counts, 2) == 1 && ok;
    rs->aaMode = mode;
    // A rounded rectangle.
    SetUniform(rs, R_FILL_UNIFORM, 0, CLR_COLORSPEC::MakeRGB(200, 80, 140));
    const POINT corner = P(550, y0 - 70);
    ok = RIPRoundRectangle(rs, image, &corner, 1500, 1400, 30, R_ROUNDRECT_ROUND) == 1 && ok;
    // A closed Bezier blob, filled.
    SetUniform(rs, R_FILL_UNIFORM, 0, CLR_COLORSPEC::MakeRGB(240, 200, 60));
    POINT blob[7] = {P(730, y0), P(730, y0 + 110), P(880, y0 + 60), P(860, y0),
                     P(840, y0 - 80), P(720, y0 - 110), P(730, y0)};
    RCPTYPE types[7] = {0, 3, 3, 2, 3, 3, 2 | 4};
    const RCURVE curve{7, blob, types};
    ok = RIPCurve(rs, image, &curve) == 1 && ok;
    // The same blob's outline in the pen colour.
    SetUniform(rs, R_FILL_NONE, 0, pen);
    ok = RIPCurve(rs, image, &curve) == 1 && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  return example::RunUntiledAndTiled(argc, argv, "polygons", kW, kH, Draw);
}
