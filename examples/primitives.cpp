// Ellipses (aliased, anti-aliased, outlined, as rings) and thick polylines
// with band, bevel, round and pointed joins at widths 3 and 9, aliased and
// anti-aliased; drawn into an untiled and a tiled RGB image through the
// exported interface and written as <outdir>/primitives.png.
#include <cmath>

#include "examples/untiled_and_tiled.h"

namespace {

constexpr int kW = 960, kH = 520;

void SetUniform(_RS* rs, uint32_t type, const CLR_COLORSPEC& colour) {
  RIPDestroyFillMode(RIPSetFillMode(
      rs, RIPCreateFillMode(type, 1, 1, &colour, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr,
                            nullptr, 0)));
}

bool Draw(_RIMAGE* image, _RS* rs) {
  bool ok = true;
  const CLR_COLORSPEC pen = CLR_COLORSPEC::MakeRGB(20, 40, 120);
  RIPSetForegroundClr(nullptr, rs, &pen);
  // Ellipses along the top: filled, outlined and rings, aliased then
  // anti-aliased (logical units are tenths of a pixel).
  for (int mode = 0; mode < 2; ++mode) {
    rs->aaMode = mode;
    const int y = 430 - mode * 0;
    const int x0 = 80 + mode * 480;
    const POINT c1{x0 * 10, y * 10}, c2{(x0 + 150) * 10, y * 10}, c3{(x0 + 300) * 10, y * 10};
    SetUniform(rs, R_FILL_UNIFORM, CLR_COLORSPEC::MakeRGB(230, 120, 40));
    RIPSetCurrentPosition(rs, &c1);
    ok = RIPEllipse(rs, image, 1300, 900) == 1 && ok;
    SetUniform(rs, R_FILL_NONE, pen);
    RIPSetCurrentPosition(rs, &c2);
    ok = RIPEllipse(rs, image, 1300, 900) == 1 && ok;
    SetUniform(rs, R_FILL_UNIFORM, CLR_COLORSPEC::MakeRGB(40, 150, 90));
    RIPSetCurrentPosition(rs, &c3);
    const CLR_COLORSPEC ring = CLR_COLORSPEC::MakeRGB(40, 150, 90);
    ok = RIPEllipseThick(rs, image, 1300, 900, &ring, 12) == 1 && ok;
  }
  // Thick zigzags: one per join style, widths 3 and 9, modes 0 and 1.
  const unsigned styles[4] = {2, 4, 8, 16};
  for (int mode = 0; mode < 2; ++mode) {
    rs->aaMode = mode;
    for (int s = 0; s < 4; ++s) {
      for (int wi = 0; wi < 2; ++wi) {
        const int width = wi ? 9 : 3;
        const int x0 = 30 + s * 235, y0 = 40 + mode * 160 + wi * 70;
        POINT pts[5];
        for (int i = 0; i < 5; ++i) pts[i] = POINT{(x0 + i * 45) * 10, (y0 + (i % 2) * 50) * 10};
        const CLR_COLORSPEC c = CLR_COLORSPEC::MakeRGB(uint8_t(60 + 50 * s), 60, uint8_t(200 - 40 * s));
        RIPSetForegroundClr(nullptr, rs, &c);
        ok = RIPThickPolyline(rs, image, pts, 5, width, styles[s]) == 1 && ok;
      }
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  return example::RunUntiledAndTiled(argc, argv, "primitives", kW, kH, Draw);
}
