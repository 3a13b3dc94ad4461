// Hairlines through a rasterizer context: a spiral polyline, open and
// closed sub-paths through PolyDraw with and without the half-pixel end
// extensions, drawn anti-aliased and with anti-aliasing off, into an untiled
// and a tiled RGB image that must come out byte for byte the same. Writes
// <outdir>/rasterizer_hairlines.png (argv[1], default "out").
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "qmkrip/qmkrip.h"

#include "examples/untiled_and_tiled.h"

namespace {

// Draws three pictures, a spiral and two groups of small shapes, twice through one rasterizer
// context: anti-aliased in the left half of the image, then with anti-aliasing off in the right
// half, shifted by 320 pixels. Spiral returns points for PolyLine, while Shapes appends to two
// parallel arrays, one node type per point, which PolyDraw reads together. Colour and
// anti-aliasing are state of the context, so each is set before the calls it should affect. main
// only hands Draw over as a callback, to be run on the images it is given.
constexpr int kW = 640, kH = 400;
constexpr NODETYPE kMove = QmkCrv::MakeNodeType(QmkCrv::kNodeMoveTo, false);
constexpr NODETYPE kLine = QmkCrv::MakeNodeType(QmkCrv::kNodeLineTo, false);
constexpr NODETYPE kCurve = QmkCrv::MakeNodeType(QmkCrv::kNodeCurveTo, false);
// A flag to be or-ed onto a node type, not a node type of its own.
constexpr NODETYPE kClosed = 8;

// Logical units are tenths of a pixel.
std::vector<POINT> Spiral(double cx, double cy, double turns, double step) {
  std::vector<POINT> p;
  // Steps of 0.04 radians: six turns end at 37.699, which gives 943 points. With a step of 3.0 the
  // radius grows from 4 to about 117 pixels, so around (160, 270) the spiral stays inside its 320
  // x 400 half.
  for (double a = 0; a < turns * 6.283185307179586; a += 0.04) {
    const double r = 4 + a * step;
    p.push_back({int32_t(std::lround(10 * (cx + r * std::cos(a)))),
                 int32_t(std::lround(10 * (cy + r * std::sin(a))))});
  }
  return p;
}

// Open triangles, closed squares and S-shaped cubics as sub-paths of one
// path.
void Shapes(double x0, double y0, std::vector<POINT>& pts, std::vector<NODETYPE>& types) {
  // Each of the four columns adds 3 + 5 + 4 = 12 nodes, 48 for a call. The columns are 35 pixels
  // apart.
  for (int i = 0; i < 4; ++i) {
    const double x = x0 + i * 35, y = y0;
    const POINT tri[3] = {{int32_t(10 * x), int32_t(10 * y)},
                          {int32_t(10 * (x + 25)), int32_t(10 * (y + 7))},
                          {int32_t(10 * (x + 9)), int32_t(10 * (y + 30))}};
    for (int k = 0; k < 3; ++k) {
      pts.push_back(tri[k]);
      types.push_back(k == 0 ? kMove : kLine);
    }
    const double sy = y0 + 45;
    // The fifth point repeats the first, so the outline ends where it began.
    const POINT sq[5] = {{int32_t(10 * x), int32_t(10 * sy)},
                         {int32_t(10 * (x + 28)), int32_t(10 * (sy + 4))},
                         {int32_t(10 * (x + 24)), int32_t(10 * (sy + 32))},
                         {int32_t(10 * (x - 4)), int32_t(10 * (sy + 28))},
                         {int32_t(10 * x), int32_t(10 * sy)}};
    for (int k = 0; k < 5; ++k) {
      pts.push_back(sq[k]);
      // Only the square's first and last nodes carry the closed flag. The triangles and cubics get
      // none and stay open sub-paths.
      types.push_back(
          static_cast<NODETYPE>((k == 0 ? kMove : kLine) | (k == 0 || k == 4 ? kClosed : 0)));
    }
    const double cy = y0 + 88;
    // One move and three curve nodes make a single cubic: start, two control points, end.
    const POINT s[4] = {{int32_t(10 * x), int32_t(10 * cy)},
                        {int32_t(10 * (x + 40)), int32_t(10 * (cy - 8))},
                        {int32_t(10 * (x - 15)), int32_t(10 * (cy + 40))},
                        {int32_t(10 * (x + 25)), int32_t(10 * (cy + 35))}};
    for (int k = 0; k < 4; ++k) {
      pts.push_back(s[k]);
      types.push_back(k == 0 ? kMove : kCurve);
    }
  }
}

bool Draw(_RIMAGE* image, _RS* rs) {
  CRasterizerContext* rc = CreateRC(image, rs);
  // Nothing has been acquired yet, so this return has nothing to release.
  if (rc == nullptr) return false;
  bool ok = true;
  rc->SetMappingMode(rs);
  rc->SetOffsetHalfPixel(true);
  for (int aa = 1; aa >= 0; --aa) {
    rc->EnableAA(aa);
    const double dx = aa ? 0 : 320;
    rc->SetColor(CLR_COLORSPEC::MakeRGB(20, 40, 150));
    const std::vector<POINT> spiral = Spiral(160 + dx, 270, 6, 3.0);
    // Results are gathered with &=, so a failed call does not stop the drawing and DeleteRC is
    // still reached.
    ok &= rc->PolyLine(spiral.data(), int(spiral.size())) == 1;
    std::vector<POINT> pts;
    std::vector<NODETYPE> types;
    Shapes(20 + dx, 20, pts, types);
    rc->SetColor(CLR_COLORSPEC::MakeRGB(180, 30, 30));
    ok &= rc->PolyDraw(pts.data(), types.data(), int(pts.size()), 0, false, false) == 1;
    // Shapes appends, so without clearing, the first group would be drawn again in the second
    // colour.
    pts.clear();
    types.clear();
    Shapes(170 + dx, 20, pts, types);
    rc->SetColor(CLR_COLORSPEC::MakeRGB(20, 120, 50));
    // The same shapes as the red group, 150 pixels to the right, with both end flags on for
    // comparison.
    ok &= rc->PolyDraw(pts.data(), types.data(), int(pts.size()), 0, true, true) == 1;
  }
  DeleteRC(rc);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  return example::RunUntiledAndTiled(argc, argv, "rasterizer_hairlines", kW, kH, Draw);
}
