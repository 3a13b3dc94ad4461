// Aliased fills through a rasterizer context: the shapes of the anti-aliased
// fill example (a self-intersecting star under both fill rules, a circle of
// four cubics, a bow-tie) in whole pixels with their one-pixel outlines in
// the upper panel, and the same shapes through the cross hatch in the lower
// one (hatched by the anti-aliased rasterizer, and by the aliased one for
// the bow-tie), drawn into an untiled and a tiled RGB image that must come
// out byte for byte the same. Writes <outdir>/rasterizer_aliased.png
// (argv[1], default "out").
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "qmkrip/qmkrip.h"

#include "examples/star_and_circle.h"
#include "examples/untiled_and_tiled.h"

namespace {

constexpr int kW = 640, kH = 800;
using example::Circle;
using example::kLine;
using example::kMove;
using example::Path;
using example::Star;

// One panel of the shapes, raised by dy pixels; hatched or filled.
bool Panel(CRasterizerContext* rc, double dy, bool hatch) {
  bool ok = true;
  const auto fill = [&](const Path& p) {
    const int n = int(p.points.size());
    return (hatch ? rc->HatchPolyFill(p.points.data(), p.types.data(), n)
                  : rc->PolyFill(p.points.data(), p.types.data(), n)) == 1;
  };
  rc->SetColor(CLR_COLORSPEC::MakeRGB(30, 60, 160));
  rc->SetFillMode(0);  // even-odd: the star's centre stays open
  ok &= fill(Star(110, 270 + dy, 95));
  rc->SetFillMode(1);  // nonzero: filled
  rc->SetColor(CLR_COLORSPEC::MakeRGB(200, 40, 40));
  ok &= fill(Star(320, 270 + dy, 95));
  rc->SetColor(CLR_COLORSPEC::MakeRGB(20, 140, 60));
  ok &= fill(Circle(530, 270 + dy, 90));
  rc->SetColor(CLR_COLORSPEC::MakeRGB(220, 150, 0));
  const int32_t d = int32_t(std::lround(dy * 10));
  const POINT bow[4] = {{200, 200 + d}, {2000, 1500 + d}, {2000, 200 + d}, {200, 1500 + d}};
  if (hatch) rc->EnableAA(0);
  ok &= (hatch ? rc->HatchPolygon(bow, 4) : rc->Polygon(bow, 4)) == 1;
  if (hatch) rc->EnableAA(1);
  // A thin sliver that an area fill alone would lose.
  rc->SetColor(CLR_COLORSPEC::MakeRGB(120, 0, 160));
  const POINT sliver[3] = {{3300, 400 + d}, {5900, 420 + d}, {3300, 1400 + d}};
  ok &= (hatch ? rc->HatchPolygon(sliver, 3) : rc->Polygon(sliver, 3)) == 1;
  return ok;
}

bool Draw(_RIMAGE* image, _RS* rs) {
  CRasterizerContext* rc = CreateRC(image, rs);
  if (rc == nullptr) return false;
  rc->SetMappingMode(rs);
  rc->SetOffsetHalfPixel(true);
  rc->EnableAA(0);
  bool ok = Panel(rc, 400, false);
  rc->EnableAA(1);
  rc->SetHatchBrushRefPt(POINT{0, 0});
  ok &= Panel(rc, 0, true);
  DeleteRC(rc);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  return example::RunUntiledAndTiled(argc, argv, "rasterizer_aliased", kW, kH, Draw);
}
