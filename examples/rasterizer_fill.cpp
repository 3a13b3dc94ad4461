// Anti-aliased fills through a rasterizer context: a self-intersecting star
// under both fill rules, a circle of four cubics, a bow-tie and a shape
// clipped by a circular clip path, drawn into an untiled and a tiled RGB
// image that must come out byte for byte the same. Writes
// <outdir>/rasterizer_fill.png (argv[1], default "out").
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

constexpr int kW = 640, kH = 400;
using example::Circle;
using example::kLine;
using example::kMove;
using example::Path;
using example::Star;

bool Draw(_RIMAGE* image, _RS* rs) {
  CRasterizerContext* rc = CreateRC(image, rs);
  if (rc == nullptr) return false;
  bool ok = true;
  rc->SetMappingMode(rs);
  rc->SetOffsetHalfPixel(true);
  rc->SetColor(CLR_COLORSPEC::MakeRGB(30, 60, 160));
  rc->SetFillMode(0);  // even-odd: the star's centre stays open
  Path star = Star(110, 270, 95);
  ok &= rc->PolyFill(star.points.data(), star.types.data(), (long long)star.points.size()) == 1;
  rc->SetFillMode(1);  // nonzero: filled
  rc->SetColor(CLR_COLORSPEC::MakeRGB(200, 40, 40));
  star = Star(320, 270, 95);
  ok &= rc->PolyFill(star.points.data(), star.types.data(), (long long)star.points.size()) == 1;
  rc->SetColor(CLR_COLORSPEC::MakeRGB(20, 140, 60));
  const Path circle = Circle(530, 270, 90);
  ok &=
      rc->PolyFill(circle.points.data(), circle.types.data(), (long long)circle.points.size()) == 1;
  rc->SetColor(CLR_COLORSPEC::MakeRGB(220, 150, 0));
  const POINT bow[4] = {{200, 200}, {2000, 1500}, {2000, 200}, {200, 1500}};
  ok &= rc->Polygon(bow, 4) == 1;
  // A square seen only through a circle.
  const Path clip = Circle(430, 90, 70);
  ok &= rc->SetClipShape(1, clip.points.data(), clip.types.data(), unsigned(clip.points.size()),
                         0) == 1;
  rc->SetColor(CLR_COLORSPEC::MakeRGB(120, 0, 160));
  const POINT square[4] = {{3300, 400}, {5800, 400}, {5800, 1400}, {3300, 1400}};
  ok &= rc->Polygon(square, 4) == 1;
  rc->SetClipShape(0, nullptr, nullptr, 0, 0);
  DeleteRC(rc);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  return example::RunUntiledAndTiled(argc, argv, "rasterizer_fill", kW, kH, Draw);
}
