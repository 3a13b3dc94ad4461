// Strokes through the rasterizer context: PolyLine and PolyDraw with their
// node kinds, end extensions and failures, on untiled and tiled images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/image.h"
#include "qmkrip/rasterizer.h"
#include "qmkrip/tiles.h"
#include "tests/rasterizer/context/scene.h"

namespace {

using qmkrip_test::TiledImagePtr;
using raster_scene::kCurve;
using raster_scene::kLine;
using raster_scene::kMove;

constexpr int kW = 300, kH = 100;
constexpr NODETYPE kSkip = 0x80;  // kind 2
constexpr NODETYPE kMoveClosed = kMove | 8;
constexpr NODETYPE kLineClosed = kLine | 8;

// A context drawing white hairlines with the half-pixel offset, so that
// logical point (x, y) lies on the centre of pixel (x, y).
CRasterizerContext* StrokeContext(_RIMAGE* image) {
  CRasterizerContext* rc = CreateRC(image, nullptr);
  if (rc == nullptr) return nullptr;
  rc->SetOffsetHalfPixel(true);
  rc->SetColor(0xFFFFFFul);
  return rc;
}

class StrokeTest : public qmkrip_test::TiledTest {
 protected:
  static CRasterizerContext* Context(_RIMAGE* image) { return StrokeContext(image); }
  static int Byte(const std::vector<uint8_t>& px, int x, int y) {
    return px[(size_t(y) * kW + size_t(x)) * 3];
  }
  std::vector<uint8_t> Draw(_RIMAGE* image, bool extend) {
    CRasterizerContext* rc = Context(image);
    EXPECT_NE(rc, nullptr);
    if (rc == nullptr) return {};
    const POINT line[2] = {{0, 10}, {20, 10}};
    EXPECT_EQ(rc->PolyLine(line, 2), 1);
    std::vector<POINT> spiral;
    for (int i = 0; i < 600; ++i) {
      const double a = i * 0.05, r = 5 + i * 0.07;
      spiral.push_back({int32_t(150 + r * std::cos(a)), int32_t(50 + r * std::sin(a))});
    }
    EXPECT_EQ(rc->PolyLine(spiral.data(), int(spiral.size())), 1);
    const POINT path[] = {{220, 10}, {280, 10}, {280, 60}, {220, 60}, {220, 10}, {230, 70},
                          {290, 95}, {240, 90}, {20, 60},  {20, 95},  {100, 95}, {100, 70}};
    const NODETYPE types[] = {kMoveClosed, kLine, kLine, kLine,  kLineClosed, kMove,
                              kLine,       kLine, kMove, kCurve, kCurve,      kCurve};
    EXPECT_EQ(rc->PolyDraw(path, types, 12, 0, extend, extend), 1);
    DeleteRC(rc);
    return qmkrip_test::ReadImagePixels(image);
  }
};

TEST_P(StrokeTest, TiledEqualsUntiledAndLineValues) {
  for (bool extend : {false, true}) {
    TiledImagePtr tiled = NewImage(R_IMG_RGB24, kW, kH);
    TiledImagePtr flat(RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780, 3780, 2, nullptr, nullptr));
    ASSERT_NE(tiled, nullptr);
    ASSERT_NE(flat, nullptr);
    std::memset(flat->tiles[0][0].data, 0, size_t(flat->bytesPerLine) * kH);
    const std::vector<uint8_t> a = Draw(tiled.get(), extend);
    const std::vector<uint8_t> b = Draw(flat.get(), extend);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    for (int x = 1; x <= 19; ++x) {
      EXPECT_EQ(Byte(a, x, 10), 255) << x;
      EXPECT_EQ(Byte(a, x, 11), 0) << x;
    }
    EXPECT_NEAR(Byte(a, 0, 10), 127, 1);
    EXPECT_NEAR(Byte(a, 20, 10), 127, 1);
    EXPECT_EQ(Byte(a, 21, 10), 0);
  }
}

TEST_P(StrokeTest, PolyDrawNodeKindsAndEndExtensions) {
  TiledImagePtr image = NewImage(R_IMG_RGB24, kW, kH);
  ASSERT_NE(image, nullptr);
  CRasterizerContext* rc = Context(image.get());
  ASSERT_NE(rc, nullptr);
  const std::vector<uint8_t> blank = qmkrip_test::ReadImagePixels(image.get());
  const POINT open[] = {{10, 30}, {30, 30}};
  const NODETYPE openTypes[] = {kMove, kLine};
  // Null types, a count below 1 and null points draw nothing and give 0.
  EXPECT_EQ(rc->PolyDraw(open, nullptr, 2, 0, true, true), 0);
  EXPECT_EQ(rc->PolyDraw(open, openTypes, 0, 0, true, true), 0);
  EXPECT_EQ(rc->PolyDraw(nullptr, openTypes, 2, 0, true, true), 0);
  EXPECT_EQ(rc->PolyLine(nullptr, 2), 1);
  EXPECT_EQ(rc->PolyLine(open, 1), 1);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(image.get()), blank);

  // Open: half a pixel further at both ends turns the half caps full.
  EXPECT_EQ(rc->PolyDraw(open, openTypes, 2, 0, false, false), 1);
  auto px = qmkrip_test::ReadImagePixels(image.get());
  EXPECT_NEAR(Byte(px, 10, 30), 127, 1);
  EXPECT_NEAR(Byte(px, 30, 30), 127, 1);
  const POINT open2[] = {{10, 40}, {30, 40}};
  EXPECT_EQ(rc->PolyDraw(open2, openTypes, 2, 0, true, true), 1);
  px = qmkrip_test::ReadImagePixels(image.get());
  EXPECT_EQ(Byte(px, 10, 40), 255);
  EXPECT_EQ(Byte(px, 30, 40), 255);
  EXPECT_EQ(Byte(px, 9, 40), 0);
  EXPECT_EQ(Byte(px, 31, 40), 0);
  DeleteRC(rc);

  // Kind-2 nodes are skipped, the int after the count is not read, a Bezier
  // node without three points left ends the walk, and closed sub-paths are
  // not extended.
  const auto draw = [&](const std::vector<POINT>& p, const std::vector<NODETYPE>& t, int unused,
                        bool extend) {
    TiledImagePtr img = NewImage(R_IMG_RGB24, kW, kH);
    CRasterizerContext* c = Context(img.get());
    EXPECT_EQ(c->PolyDraw(p.data(), t.data(), int(p.size()), unused, extend, extend), 1);
    DeleteRC(c);
    return qmkrip_test::ReadImagePixels(img.get());
  };
  const std::vector<POINT> sq = {{50, 50}, {80, 50}, {80, 80}, {50, 80}, {50, 50}};
  const std::vector<NODETYPE> sqTypes = {kMoveClosed, kLine, kLine, kLine, kLineClosed};
  const auto base = draw(sq, sqTypes, 0, false);
  EXPECT_EQ(draw(sq, sqTypes, 12345, false), base);
  EXPECT_EQ(draw(sq, sqTypes, 0, true), base);
  std::vector<POINT> withSkip = sq;
  std::vector<NODETYPE> skipTypes = sqTypes;
  withSkip.insert(withSkip.begin() + 2, POINT{5, 5});
  skipTypes.insert(skipTypes.begin() + 2, kSkip);
  EXPECT_EQ(draw(withSkip, skipTypes, 0, false), base);
  std::vector<POINT> tail = sq;
  std::vector<NODETYPE> tailTypes = sqTypes;
  tail.push_back({5, 5});
  tail.push_back({7, 7});
  tailTypes.push_back(raster_scene::kCurve);
  tailTypes.push_back(raster_scene::kCurve);
  EXPECT_EQ(draw(tail, tailTypes, 0, false), base);
  // The closed square: no caps, right-angle joins at every corner.
  EXPECT_EQ(Byte(base, 65, 50), 255);
  EXPECT_EQ(Byte(base, 50, 65), 255);
  EXPECT_GE(Byte(base, 80, 50), 253);
  EXPECT_GE(Byte(base, 50, 50), 253);
}

TEST_P(StrokeTest, WithoutAntiAliasingWholePixelOutlines) {
  TiledImagePtr image = NewImage(R_IMG_RGB24, kW, kH);
  TiledImagePtr flat(RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780, 3780, 2, nullptr, nullptr));
  ASSERT_NE(image, nullptr);
  ASSERT_NE(flat, nullptr);
  std::memset(flat->tiles[0][0].data, 0, size_t(flat->bytesPerLine) * kH);
  for (_RIMAGE* img : {image.get(), flat.get()}) {
    CRasterizerContext* rc = Context(img);
    ASSERT_NE(rc, nullptr);
    rc->EnableAA(0);
    const POINT sq[] = {{50, 50}, {80, 50}, {80, 80}, {50, 80}, {50, 50}};
    const NODETYPE types[] = {kMoveClosed, kLine, kLine, kLine, kLineClosed};
    EXPECT_EQ(rc->PolyDraw(sq, types, 5, 0, false, false), 1);
    const POINT line[] = {{100, 20}, {140, 40}, {140, 70}};
    EXPECT_EQ(rc->PolyLine(line, 3), 1);
    DeleteRC(rc);
  }
  const std::vector<uint8_t> px = qmkrip_test::ReadImagePixels(image.get());
  EXPECT_EQ(px, qmkrip_test::ReadImagePixels(flat.get()));
  // The square's outline, corners included, in full colour and nothing else
  // in its neighbourhood.
  for (int y = 45; y <= 85; ++y) {
    for (int x = 45; x <= 85; ++x) {
      const bool edge = (x >= 50 && x <= 80 && (y == 50 || y == 80)) ||
                        (y >= 50 && y <= 80 && (x == 50 || x == 80));
      EXPECT_EQ(Byte(px, x, y), edge ? 255 : 0) << x << "," << y;
    }
  }
  // The polyline: one whole pixel per column on its shallow part, one per
  // row on the vertical part, and only full or empty pixels.
  for (int x = 100; x <= 139; ++x) {
    int n = 0;
    for (int y = 15; y <= 45; ++y) n += Byte(px, x, y) == 255;
    EXPECT_EQ(n, 1) << x;
  }
  for (int y = 41; y <= 69; ++y) EXPECT_EQ(Byte(px, 140, y), 255) << y;
  for (size_t i = 0; i < px.size(); ++i) ASSERT_TRUE(px[i] == 0 || px[i] == 255) << i;
}

// The steps of an outline drawn through a context (mapping from the render
// state, anti-aliasing on or off, half-pixel offset, colour, no alignment,
// PolyDraw without end extensions) on every drawable type: the same bytes in
// every memory as in a one-buffer image.
TEST_P(StrokeTest, OutlineRoadOnEveryDrawableType) {
  const int w = 200, h = 160;
  _RS* rs = raster_scene::SceneRS();
  ASSERT_NE(rs, nullptr);
  const raster_scene::Path circle = raster_scene::Circle(w * 3.0, h * 5.0, 500.0);
  const raster_scene::Path star = raster_scene::Star(w * 7.0, h * 5.0, 550.0);
  for (uint32_t type : {1u, 3u, 5u, 17u, 19u, 20u, 99u}) {
    TiledImagePtr image = NewImage(type, w, h);
    TiledImagePtr plain(RIPCreateImageEx2(type, w, h, 3780, 3780, 2, nullptr, nullptr));
    ASSERT_NE(image, nullptr);
    ASSERT_NE(plain, nullptr);
    std::vector<uint8_t> start = qmkrip_test::ReadImagePixels(image.get());
    for (size_t i = 0; i < start.size(); ++i) start[i] = uint8_t((i * 2654435761u) >> 13);
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), start));
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(plain.get(), start));
    const CLR_COLORSPEC colour = type == 3 ? CLR_COLORSPEC::MakeCMYK255(10, 200, 30, 40)
                                           : CLR_COLORSPEC::MakeRGB(200, 40, 90);
    for (_RIMAGE* img : {image.get(), plain.get()}) {
      CRasterizerContext* rc = CreateRC(img, rs);
      ASSERT_NE(rc, nullptr);
      rc->SetMappingMode(rs);
      rc->SetOffsetHalfPixel(true);
      rc->SetColor(colour);
      rc->SetAlignToPixel(false, 0.0);
      for (int aa : {1, 0}) {
        rc->EnableAA(aa);
        EXPECT_EQ(rc->PolyDraw(circle.points.data(), circle.types.data(), int(circle.points.size()),
                               0, false, false),
                  1);
        EXPECT_EQ(rc->PolyDraw(star.points.data(), star.types.data(), int(star.points.size()), 0,
                               false, false),
                  1);
      }
      DeleteRC(rc);
    }
    const std::vector<uint8_t> got = qmkrip_test::ReadImagePixels(image.get());
    EXPECT_EQ(got, qmkrip_test::ReadImagePixels(plain.get())) << type;
    EXPECT_NE(got, start) << type;
  }
  RIPDestroyRS(rs);
}

QMKRIP_INSTANTIATE_TILED_SHARED(StrokeTest);

// The host supplies every tile but the one at (144, 0).
int g_host = 0;
int RefuseOneTile(unsigned char* block, int left, int bottom, int*, int release, void*) {
  if (release != 0) return 1;
  if (left == 144 && bottom == 0) return 0;
  std::memset(block, 0, 65536);
  return 1;
}

TEST(StrokeRefusedTile, StrokeReportsFailureAndLeavesNothingLocked) {
  qmkrip_test::LibrarySession session;
  ASSERT_TRUE(session.ok());
  ASSERT_EQ(RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, RefuseOneTile), 1);
  {
    TiledImagePtr image(RIPCreateImageEx2(R_IMG_RGB24, 288, 302, 3780, 3780, 1, nullptr, &g_host));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->tileWidth, 144);
    CRasterizerContext* rc = StrokeContext(image.get());
    ASSERT_NE(rc, nullptr);
    const POINT inside[2] = {{10, 10}, {100, 20}};
    EXPECT_EQ(rc->PolyLine(inside, 2), 1);
    const POINT across[2] = {{100, 10}, {200, 20}};  // reaches the refused tile
    EXPECT_EQ(rc->PolyLine(across, 2), 0);
    const NODETYPE types[2] = {kMove, kLine};
    EXPECT_EQ(rc->PolyDraw(across, types, 2, 0, false, false), 0);
    EXPECT_EQ(rc->PolyLine(inside, 2), 1);  // the flag is cleared per call
    DeleteRC(rc);
    for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
      for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
        EXPECT_EQ(image->tiles[ty][tx].lockCount, 0) << tx << "," << ty;
      }
    }
  }
  RIPShutdownTileManager();
}

}  // namespace
