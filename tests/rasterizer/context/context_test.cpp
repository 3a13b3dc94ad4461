// The rasterizer context: mapping, the device point buffer with its
// half-pixel offset and alignment, rectangles, hatches, colours, creation,
// and the whole drawing road on every drawable type, untiled and tiled.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/library_session.h"
#include "common/tiled_fixture.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/image.h"
#include "qmkrip/rasterizer.h"
#include "qmkrip/render_state.h"
#include "rasterizer/bmprc/bmprc.h"
#include "rasterizer/context/device_points.h"
#include "tests/rasterizer/context/scene.h"
#include "tests/rasterizer/raster_test_util.h"

// Reaches the context's rasterizers and protected members.
class CRasterizerContextAccess {
 public:
  static CBmpRCBase* Active(CRasterizerContext& rc) { return rc.GetActiveRC(); }
  static CBmpRC* AA(CRasterizerContext& rc) { return rc.aa_; }
  static CBmpRCNoAA* NoAA(CRasterizerContext& rc) { return rc.noAA_; }
  // The context keeps aa in place of the rasterizer deleted here, so aa must come from new and the
  // tests must not delete it themselves.
  static void ReplaceAA(CRasterizerContext& rc, CBmpRC* aa) {
    delete rc.aa_;
    rc.aa_ = aa;
  }
  static _RIMAGE* Image(CRasterizerContext& rc) { return rc.GetRImage(); }
};

namespace {

using qmkrip_test::TiledImagePtr;
using raster_test::Pt;
using raster_test::RecordingSink;
using Access = CRasterizerContextAccess;

// Records the device points of fills.
class RecordingRC : public CBmpRC {
 public:
  using CBmpRC::CBmpRC;
  // Copies the points, because p belongs to the caller, and replaces those of the call before. It
  // returns 1 without drawing, so a 0 from the context's fill means that the context refused
  // before getting here.
  int PolyFill(const Point* p, const NODETYPE*, int64_t n) override {
    points.assign(p, p + n);
    return 1;
  }
  int Polygon(const Point* p, int n) override {
    points.assign(p, p + n);
    return 1;
  }
  std::vector<Point> points;
};

class ContextTest : public qmkrip_test::LibraryTest {
 protected:
  // Makes the image in one buffer. The result can be null for a type that cannot be created, so
  // callers that try many types have to check it.
  TiledImagePtr Image(uint32_t type, int w = 64, int h = 64) {
    return TiledImagePtr(RIPCreateImageEx2(type, w, h, 3780, 3780, 2, nullptr, nullptr));
  }
};

TEST_F(ContextTest, Mapping) {
  // A context without a sink is not valid for drawing, yet its mapping works and starts as the
  // identity.
  CRasterizerContext rc(nullptr);
  EXPECT_EQ(rc.IsValid(), 0);
  POINT p{3, 4}, q{};
  rc.LPtoDP(&p, &q, 1);
  EXPECT_EQ(q.x, 3);
  EXPECT_EQ(q.y, 4);
  // Two logical units make one device unit. 3 maps to 1.5 and is stored as 2, -3 to -1.5 and -2:
  // integer results round halves away from zero.
  rc.SetMappingMode(POINT{0, 0}, POINT{0, 0}, SIZE{2, 2}, SIZE{1, 1});
  const POINT in[2] = {{3, -3}, {1, -1}};
  POINT out[2];
  rc.LPtoDP(in, out, 2);
  EXPECT_EQ(out[0].x, 2);
  EXPECT_EQ(out[0].y, -2);
  EXPECT_EQ(out[1].x, 1);
  EXPECT_EQ(out[1].y, -1);
  // The floating-point overload keeps the fraction that the integer one rounds off, which is why
  // it can be mapped back exactly below.
  Pt d[2];
  rc.LPtoDP(in, d, 2);
  EXPECT_EQ(d[0], (Pt{1.5, -1.5}));
  EXPECT_EQ(d[1], (Pt{0.5, -0.5}));
  const POINT dev{1, -1};
  rc.DPtoLP(&dev, &q, 1);
  EXPECT_EQ(q.x, 2);
  EXPECT_EQ(q.y, -2);
  Pt back;
  rc.DPtoLP(&d[0], &back, 1);
  EXPECT_EQ(back, (Pt{3, -3}));

  // Eight different values, some negative, so that a swapped origin, extent or axis shows up when
  // they are read back.
  rc.SetMappingMode(POINT{-7, 5}, POINT{3, -9}, SIZE{-40, 30}, SIZE{11, -13});
  POINT wo, vo;
  SIZE we, ve;
  rc.GetMappingMode(wo, vo, we, ve);
  EXPECT_EQ((std::array<int, 8>{wo.x, wo.y, vo.x, vo.y, we.cx, we.cy, ve.cx, ve.cy}),
            (std::array<int, 8>{-7, 5, 3, -9, -40, 30, 11, -13}));
  // The scale is viewport extent over window extent with its sign kept, so a mirrored axis gives a
  // negative number of pixels per unit.
  EXPECT_DOUBLE_EQ(rc.GetPixelsPerTMICRON().x, 11.0 / -40.0);
  // The matrix form agrees with the point mapping.
  MATRIX m;
  rc.AppendLPDP(&m);
  const POINT l{17, -4};
  Pt viaRC;
  rc.LPtoDP(&l, &viaRC, 1);
  const MATRIX::Point viaM = m(MATRIX::Point{17, -4});
  EXPECT_DOUBLE_EQ(viaM.x, viaRC.x);
  EXPECT_DOUBLE_EQ(viaM.y, viaRC.y);
  rc.SetMappingMode(nullptr);  // null does nothing
  rc.GetMappingMode(wo, vo, we, ve);
  EXPECT_EQ(we.cx, -40);
}

TEST_F(ContextTest, CreationAndRasterizerChoice) {
  DeleteRC(nullptr);
  EXPECT_EQ(CreateRC(nullptr, nullptr), nullptr);
  EXPECT_EQ(CRasterizerContext::IsSupportedImageType(nullptr), 0);
  for (uint32_t type : {1u, 3u, 5u, 6u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 19u, 20u, 99u}) {
    TiledImagePtr image = Image(type);
    // A type that the library does not create here is passed over. For the rest, the type check
    // and CreateRC must agree.
    if (image == nullptr) continue;
    const bool drawable =
        type == 1 || type == 3 || type == 5 || type == 17 || type == 19 || type == 20 || type == 99;
    EXPECT_EQ(CRasterizerContext::IsSupportedImageType(image.get()), drawable ? 1 : 0) << type;
    CRasterizerContext* rc = CreateRC(image.get(), nullptr);
    EXPECT_EQ(rc != nullptr, drawable) << type;
    if (rc != nullptr) {
      EXPECT_EQ(rc->IsValid(), 1);
      EXPECT_EQ(Access::Image(*rc), image.get());
      EXPECT_EQ(Access::Active(*rc), static_cast<CBmpRCBase*>(Access::AA(*rc)));
      // EnableAA returns the previous state, so the 1 shows that anti-aliasing is on in a new
      // context.
      EXPECT_EQ(rc->EnableAA(0), 1);
      EXPECT_EQ(Access::Active(*rc), static_cast<CBmpRCBase*>(Access::NoAA(*rc)));
      // With anti-aliasing off the call goes to the aliased rasterizer, which answers with the
      // threshold mode.
      EXPECT_EQ(rc->SetAAMode(RCAAMode_Eased), RCAAMode_Threshold);
      const POINT tri[3] = {{1, 1}, {9, 1}, {5, 9}};
      EXPECT_EQ(rc->Polygon(tri, 3), 1);
      EXPECT_EQ(rc->HatchPolygon(tri, 3), 1);
      EXPECT_EQ(rc->HatchPolygon(nullptr, 3), 0);
      EXPECT_EQ(rc->HatchPolyFill(tri, nullptr, 3), 0);
      EXPECT_EQ(rc->EnableAA(1), 0);
      // Still the exact mode: the eased mode requested while anti-aliasing was off did not reach
      // the anti-aliased rasterizer.
      EXPECT_EQ(rc->SetAAMode(RCAAMode_Eased), RCAAMode_Exact);
      EXPECT_EQ(rc->SetAAMode(RCAAMode_Exact), RCAAMode_Eased);
      EXPECT_EQ(rc->EnableAABlit(0), 1);
      EXPECT_EQ(rc->IsAABlitEnabled(), 0);
      // The context holds a pointer to the image, so it goes first; the image is released at the
      // end of the loop body.
      DeleteRC(rc);
    }
  }
}

TEST_F(ContextTest, HalfPixelOffsetReachesPolygonsOnly) {
  TiledImagePtr image = Image(R_IMG_GRAY8);
  auto* sink = new RecordingSink(image.get());
  CRasterizerContext rc(sink);
  auto* rec = new RecordingRC(&rc, sink);
  // The recorder must be in place before the first fill, since it is what captures the points
  // after mapping and offset.
  Access::ReplaceAA(rc, rec);
  rc.SetOffsetHalfPixel(true);
  const POINT pts[3] = {{1, 2}, {5, 2}, {3, 7}};
  EXPECT_EQ(rc.Polygon(pts, 3), 1);
  ASSERT_EQ(rec->points.size(), 3u);
  // The mapping is still the identity, so (1, 2) differs from its device point by the half-pixel
  // offset alone.
  EXPECT_EQ(rec->points[0], (Pt{1.5, 2.5}));
  EXPECT_EQ(rec->points[2], (Pt{3.5, 7.5}));
  // Rectangles go straight to the sink and keep whole pixels; with the offset applied their edges
  // would no longer be exact.
  EXPECT_EQ(rc.RectFill(RECT{2, 9, 6, 3}), 1);
  ASSERT_EQ(sink->rects.size(), 1u);
  EXPECT_EQ((std::array<int, 4>{sink->rects[0].left, sink->rects[0].top, sink->rects[0].right,
                                sink->rects[0].bottom}),
            (std::array<int, 4>{2, 9, 6, 3}));
  // Non-finite device points (a zero extent) draw nothing and fail.
  rc.SetMappingMode(POINT{0, 0}, POINT{0, 0}, SIZE{0, 1}, SIZE{1, 1});
  // Emptied first, so that points left from the earlier polygon cannot be taken for output of the
  // refused one.
  rec->points.clear();
  EXPECT_EQ(rc.Polygon(pts, 3), 0);
  EXPECT_TRUE(rec->points.empty());
  POINT wo, vo;
  SIZE we, ve;
  rc.GetMappingMode(wo, vo, we, ve);
  // The zero extent is stored as given. It is the fill that fails on it, not the setter.
  EXPECT_EQ(we.cx, 0);
  // Negative counts fail; null points reach the rasterizer as null.
  rc.SetMappingMode(POINT{0, 0}, POINT{0, 0}, SIZE{1, 1}, SIZE{1, 1});
  EXPECT_EQ(rc.Polygon(pts, -1), 0);
  EXPECT_EQ(rc.PolyFill(pts, nullptr, -5), 0);
  // The cast comes before the addition because INT32_MAX + 1 would overflow an int. The array has
  // three points, so the count must be refused before any are read.
  EXPECT_EQ(rc.PolyFill(pts, nullptr, (long long)INT32_MAX + 1), 0);
  EXPECT_EQ(rc.SetClipShape(1, pts, nullptr, 3, 0), 0);
}

TEST_F(ContextTest, AlignToPixel) {
  TiledImagePtr image = Image(R_IMG_GRAY8);
  auto* sink = new RecordingSink(image.get());
  CRasterizerContext rc(sink);
  auto* rec = new RecordingRC(&rc, sink);
  Access::ReplaceAA(rc, rec);
  // One pixel is 1000 logical units, so the integer points below can express thousandths of a
  // pixel.
  rc.SetMappingMode(POINT{0, 0}, POINT{0, 0}, SIZE{1000, 1000}, SIZE{1, 1});
  rc.SetAlignToPixel(true, 0.0);
  // In pixels the line runs from (0.3, 0.3) to (5.7, 0.3). Its ends go to whole x, 0 and 6, while
  // its y goes to the pixel centre, 0.5.
  const POINT line[2] = {{300, 300}, {5700, 300}};
  const NODETYPE lineTypes[2] = {raster_scene::kMove, raster_scene::kLine};
  rc.PolyFill(line, lineTypes, 2);
  ASSERT_EQ(rec->points.size(), 2u);
  EXPECT_EQ(rec->points[0], (Pt{0, 0.5}));
  EXPECT_EQ(rec->points[1], (Pt{6, 0.5}));
  // A corner within two logical units (0.002 pixel) above 2.5 rounds down.
  for (auto [x, want] : std::vector<std::pair<int, double>>{{2501, 2.0}, {2503, 3.0}}) {
    const POINT corner[3] = {{0, 0}, {x, 3000}, {6000, 0}};
    rc.Polygon(corner, 3);
    ASSERT_EQ(rec->points.size(), 3u);
    EXPECT_EQ(rec->points[1].x, want) << x;
  }
  // The same tolerance applied directly to device points. 2.5005 is 2500.5 logical units, a
  // position that an integer POINT cannot hold; 1e-3 is the pixel size of one unit in the mapping
  // above.
  Pt v[3] = {{0, 0}, {2.5005, 3}, {6, 0}};
  DevicePointBuffer::AlignSubPath(v, 3, 0.0, 1e-3, 1e-3);
  EXPECT_EQ(v[1].x, 2.0);
  // A closed sub-path keeps its ends together.
  const POINT closed[5] = {{1200, 1300}, {7700, 1400}, {7600, 6900}, {1100, 7100}, {1200, 1300}};
  const NODETYPE closedTypes[5] = {raster_scene::kMove, raster_scene::kLine, raster_scene::kLine,
                                   raster_scene::kLine, raster_scene::kLine};
  rc.SetMappingMode(POINT{0, 0}, POINT{0, 0}, SIZE{1000, 1000}, SIZE{1, 1});
  rc.PolyFill(closed, closedTypes, 5);
  ASSERT_EQ(rec->points.size(), 5u);
  // Exact equality is meant: if the first and last points were aligned separately, the outline
  // could open by a pixel.
  EXPECT_EQ(rec->points[0], rec->points[4]);
  for (const Pt& p : rec->points) {
    EXPECT_EQ(p.x, std::round(p.x));
    EXPECT_EQ(p.y, std::round(p.y));
  }
  // Smooth points between corners move with them, not onto the grid.
  Pt sub[4] = {{0.3, 0.2}, {2.2, 0.21}, {4.1, 0.22}, {6.4, 0.2}};
  // The line is nearly level, so its ends take y = 0.5 and whole x: 0.3 goes to 0 and 6.4 to 6.
  // The inner point is only held to a range.
  DevicePointBuffer::AlignSubPath(sub, 4, 0.0, 1e-3, 1e-3);
  EXPECT_EQ(sub[0], (Pt{0, 0.5}));
  EXPECT_EQ(sub[3], (Pt{6, 0.5}));
  EXPECT_GT(sub[1].x, 1.9);
  EXPECT_LT(sub[1].x, 2.5);
}

TEST_F(ContextTest, RectanglesHatchesAndColours) {
  // Large enough for a hatch of 100 rows to lie inside the image, so that clipping does not change
  // the flush counts.
  TiledImagePtr image = Image(R_IMG_GRAY8, 200, 200);
  auto* sink = new RecordingSink(image.get());
  CRasterizerContext rc(sink);
  // Half outside the clip: cut to it.
  EXPECT_EQ(rc.RectFill(RECT{-10, 20, 30, -5}), 1);
  ASSERT_EQ(sink->rects.size(), 1u);
  EXPECT_EQ((std::array<int, 4>{sink->rects[0].left, sink->rects[0].top, sink->rects[0].right,
                                sink->rects[0].bottom}),
            (std::array<int, 4>{0, 20, 30, 0}));
  // Over 100 rows: flushed after rows 42 and 84 and at the end.
  EXPECT_EQ(rc.HatchRectFill(RECT{5, 109, 50, 10}), 1);
  // Rectangle edges are inclusive: 10 to 109 is 100 rows, which is 42 + 42 + 16, and 5 to 50 is
  // the width of 46 checked below. Rows run from the bottom up.
  EXPECT_EQ(sink->hatchFlushes, (std::vector<int>{42, 42, 16}));
  EXPECT_EQ(sink->hatch.front().x, 5);
  EXPECT_EQ(sink->hatch.front().y, 10);
  EXPECT_EQ(sink->hatch.front().value, 46);
  EXPECT_EQ(sink->hatch.back().y, 109);
  // An empty clip rectangle: 1, nothing written.
  const RECT empty{0, -1, -1, 0};
  // Right and top lie one below left and bottom, which with inclusive edges means no pixels at
  // all.
  RIPSetClipRect(nullptr, image.get(), &empty);
  sink->rects.clear();
  EXPECT_EQ(rc.RectFill(RECT{1, 5, 5, 1}), 1);
  EXPECT_EQ(rc.HatchRectFill(RECT{1, 5, 5, 1}), 1);
  EXPECT_TRUE(sink->rects.empty());

  TiledImagePtr rgb = Image(R_IMG_RGB24, 8, 8);
  CRasterizerContext* c = CreateRC(rgb.get(), nullptr);
  ASSERT_NE(c, nullptr);
  // The lowest byte is red and the third is blue, while the image stores blue first. So 0x336699
  // reads 33, 66, 99 in memory order.
  c->SetColor(0x00336699ul);
  RECT all{0, 7, 7, 0};
  EXPECT_EQ(c->RectFill(all), 1);
  // The image has one buffer, so its first tile's data starts at the first pixel.
  const uint8_t* px = rgb->tiles[0][0].data;
  EXPECT_EQ(px[0], 0x33);  // blue
  EXPECT_EQ(px[1], 0x66);
  EXPECT_EQ(px[2], 0x99);  // red
  c->SetHatchBrushRefPt(POINT{3, 4});
  DeleteRC(c);
}

// The road of a curve fill on every drawable type, with and without an
// alpha image, untiled, tiled and on shared blocks: the same bytes as a
// one-buffer image.
class RoadTest : public qmkrip_test::TiledTest {};

TEST_P(RoadTest, SameBytesInEveryMemory) {
  const int w = 300, h = 260;
  _RS* rs = raster_scene::SceneRS();
  ASSERT_NE(rs, nullptr);
  for (uint32_t type : {1u, 3u, 5u, 17u, 19u, 20u, 99u}) {
    for (bool withAlpha : {false, true}) {
      TiledImagePtr image = NewImage(type, w, h);
      TiledImagePtr plain(RIPCreateImageEx2(type, w, h, 3780, 3780, 2, nullptr, nullptr));
      ASSERT_NE(image, nullptr);
      ASSERT_NE(plain, nullptr);
      std::vector<uint8_t> start = qmkrip_test::ReadImagePixels(image.get());
      // Multiplying by a large odd constant scatters the start bytes. A byte wrongly written,
      // skipped or blended with the wrong neighbour then shows up, which a flat background could
      // hide.
      for (size_t i = 0; i < start.size(); ++i) start[i] = uint8_t((i * 2654435761u) >> 13);
      ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), start));
      ASSERT_TRUE(qmkrip_test::WriteImagePixels(plain.get(), start));
      if (withAlpha) {
        for (_RIMAGE* target : {image.get(), plain.get()}) {
          // The alpha image follows its target: 1 allows it to be tiled and 2 keeps it in one
          // buffer, so the comparison covers alpha reads across tiles too.
          _RIMAGE* alpha = RIPCreateImageEx2(R_IMG_SOFTMASK, 200, 150, 3780, 3780,
                                             target == image.get() ? 1 : 2, nullptr, nullptr);
          ASSERT_NE(alpha, nullptr);
          std::vector<uint8_t> bytes(200 * 150);
          // 7 is odd, so the ramp runs through all 256 alpha values before it repeats.
          for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i * 7) % 256);
          ASSERT_TRUE(qmkrip_test::WriteImagePixels(alpha, bytes));
          // With inclusive edges this is 239 - 40 + 1 = 200 by 190 - 41 + 1 = 150 pixels, the
          // exact size of the alpha image.
          const RECT rect{40, 190, 239, 41};
          RIPSetAlpha(nullptr, nullptr, target, alpha, &rect);
        }
      }
      const CLR_COLORSPEC colour = type == 3 ? CLR_COLORSPEC::MakeCMYK255(10, 200, 30, 40)
                                             : CLR_COLORSPEC::MakeRGB(200, 40, 90);
      // The aliased pass draws over the anti-aliased one, so the final bytes depend on both
      // rasterizers.
      for (int aa : {1, 0}) {
        EXPECT_EQ(raster_scene::DrawScene(image.get(), rs, w, h, colour, aa), 1);
        EXPECT_EQ(raster_scene::DrawScene(plain.get(), rs, w, h, colour, aa), 1);
      }
      const std::vector<uint8_t> got = qmkrip_test::ReadImagePixels(image.get());
      EXPECT_EQ(got, qmkrip_test::ReadImagePixels(plain.get())) << type << " " << withAlpha;
      // Guards the comparison above, which would also hold if neither image had been drawn on.
      EXPECT_NE(got, start) << type;
    }
  }
  RIPDestroyRS(rs);
}
// GoogleTest runs a TEST_P body only for instantiated parameters, so without this line the test
// would not run.
QMKRIP_INSTANTIATE_TILED_SHARED(RoadTest);

// Supplies every tile as zero bytes except the one at (144, 0).
int RefuseOneTile(unsigned char* block, int left, int bottom, int*, int release, void*) {
  // A release call has nothing to free here, since the callback only fills a block it is given.
  if (release != 0) return 1;
  if (left == 144 && bottom == 0) return 0;
  std::memset(block, 0, 65536);
  return 1;
}

// Holds when no tile is still locked. It is checked after failed fills, which must give back the
// tiles they locked before the refusal. An image without tiles counts as unlocked.
bool NoTileLocked(const _RIMAGE* image) {
  if (image == nullptr || image->tiles == nullptr) return true;
  for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
    for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
      if (image->tiles[ty][tx].lockCount != 0) return false;
    }
  }
  return true;
}

TEST(RoadFailure, RefusedTileFailsTheFill) {
  qmkrip_test::LibrarySession session;
  ASSERT_TRUE(session.ok());
  ASSERT_EQ(RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, RefuseOneTile), 1);
  // Declared outside the block because its address is handed to the image, which must not outlive
  // it.
  int hostContext = 0;
  {
    TiledImagePtr image(
        RIPCreateImageEx2(R_IMG_RGB24, 288, 302, 3780, 3780, 1, nullptr, &hostContext));
    ASSERT_NE(image, nullptr);
    // The test rests on this width: the refused tile begins at x = 144, so inLeft, ending at 100,
    // misses it and across, reaching 250, needs it.
    ASSERT_EQ(image->tileWidth, 144);
    CRasterizerContext* rc = CreateRC(image.get(), nullptr);
    ASSERT_NE(rc, nullptr);
    const POINT inLeft[3] = {{10, 10}, {100, 10}, {50, 90}};
    EXPECT_EQ(rc->Polygon(inLeft, 3), 1);
    const POINT across[3] = {{10, 10}, {250, 10}, {120, 90}};
    EXPECT_EQ(rc->Polygon(across, 3), 0);
    EXPECT_TRUE(NoTileLocked(image.get()));
    EXPECT_EQ(rc->Polygon(inLeft, 3), 1);  // the flag holds for one call
    // The same with anti-aliasing off, and for hatches in both rasterizers.
    for (int aa : {0, 1}) {
      rc->EnableAA(aa);
      // Plain fills with anti-aliasing on were covered above, so that pass checks the hatches
      // alone.
      if (aa == 0) {
        EXPECT_EQ(rc->Polygon(inLeft, 3), 1);
        EXPECT_EQ(rc->Polygon(across, 3), 0);
        EXPECT_TRUE(NoTileLocked(image.get()));
      }
      EXPECT_EQ(rc->HatchPolygon(inLeft, 3), 1);
      EXPECT_EQ(rc->HatchPolygon(across, 3), 0);
      EXPECT_TRUE(NoTileLocked(image.get()));
    }
    rc->EnableAA(1);
    DeleteRC(rc);
  }
  // Runs after the block has released the image, whose tiles belong to the manager being shut
  // down.
  RIPShutdownTileManager();
}

}  // namespace
