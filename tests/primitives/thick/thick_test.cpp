// Thick lines and polylines: band corners, joins, painting once through the
// mask, bounding boxes and refused arguments.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/tiled_fixture.h"
#include "primitives/prim_common.h"
#include "qmkrip/draw.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "tests/primitives/prim_test_util.h"

namespace {

using prim_test::At;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;

// Image size shared by the tests below. Painted also uses kW as the row stride, so each image it
// reads must have exactly this size.
constexpr int kW = 600, kH = 560;

class ThickTest : public qmkrip_test::TiledTest {
 protected:
  TiledImagePtr Black() {
    CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
    return NewImage(R_IMG_GRAY8, kW, kH, &black);
  }
  // Painted pixels as (x, y) pairs.
  static std::vector<std::pair<int, int>> Painted(_RIMAGE* image) {
    // A non-zero byte counts as painted, so a partly covered edge pixel is listed as well. Each
    // pixel is visited once, so the list holds no duplicates and its size is an area.
    const std::vector<uint8_t> px = ReadImagePixels(image);
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (At(px, kW, x, y)) out.push_back({x, y});
    return out;
  }
};

TEST_P(ThickTest, BandsCoverTheirWidth) {
  auto rs = prim_test::NewRs();
  struct Case {
    POINT a, b;
    int width;
    int left, right, bottom, top;
  };
  // The expected boxes have inclusive edges. Width 3 on row 300 covers rows 299 to 301, and
  // swapping the end points changes nothing. An even width puts its extra row on the smaller side,
  // so width 4 covers 298 to 301. Two equal points give one row as long as the width, 298 to 302.
  const Case cases[] = {
      {{300, 300}, {310, 300}, 3, 300, 310, 299, 301},
      {{310, 300}, {300, 300}, 3, 300, 310, 299, 301},
      {{300, 300}, {310, 300}, 4, 300, 310, 298, 301},
      {{300, 300}, {300, 300}, 5, 298, 302, 300, 300},
  };
  for (const Case& c : cases) {
    TiledImagePtr image = Black();
    const POINT pts[2] = {c.a, c.b};
    ASSERT_EQ(RIPThickPolyline(rs.get(), image.get(), pts, 2, c.width, 2), 1);
    const auto got = Painted(image.get());
    // The count and the containment check prove the exact rectangle only together. The first case
    // needs 11 * 3 = 33 pixels, so a hole or a stray pixel breaks one of the two.
    ASSERT_EQ(got.size(), size_t(c.right - c.left + 1) * size_t(c.top - c.bottom + 1))
        << c.width;
    for (auto [x, y] : got) {
      EXPECT_TRUE(x >= c.left && x <= c.right && y >= c.bottom && y <= c.top) << x << "," << y;
    }
  }
}

TEST_P(ThickTest, JoinsAndPaintingOnce) {
  auto rs = prim_test::NewRs();
  const POINT turn[3] = {{200, 200}, {400, 200}, {400, 400}};
  // The pointed join reaches the outer mitre corner of the right angle.
  RECT box;
  // With width 3 the bands reach one pixel to each side, so the outer corner at (10, 0) goes out
  // to (11, -1). Here bottom is the smaller y.
  const POINT small[3] = {{0, 0}, {10, 0}, {10, 10}};
  ASSERT_EQ(RIPPointedPolyBBox(&box, small, 3, 3, 0), 1);
  EXPECT_GE(box.right, 11);
  EXPECT_LE(box.bottom, -1);
  TiledImagePtr pointed = Black(), bevel = Black(), bands = Black();
  ASSERT_EQ(RIPThickPolyline(rs.get(), pointed.get(), turn, 3, 9, 16), 1);
  ASSERT_EQ(RIPThickPolyline(rs.get(), bevel.get(), turn, 3, 9, 4), 1);
  ASSERT_EQ(RIPThickPolyline(rs.get(), bands.get(), turn, 3, 9, 2), 1);
  const size_t np = Painted(pointed.get()).size(), nb = Painted(bevel.get()).size(),
               nn = Painted(bands.get()).size();
  EXPECT_GT(np, nb);
  EXPECT_GT(nb, nn);
  // Width 9 reaches 4 pixels from the centre line, which puts the outer corner of the turn at
  // (400, 200) on (404, 196).
  EXPECT_NE(ReadImagePixels(pointed.get())[size_t(196) * kW + 404], 0);  // mitre corner
  // Self-overlapping closed polylines paint each pixel once: XOR inverts
  // every covered pixel exactly once, and opacity 128 stays at 128.
  const POINT star[5] = {{300, 500}, {420, 80}, {80, 340}, {520, 340}, {180, 80}};
  for (unsigned style : {2u, 4u, 8u, 16u}) {
    TiledImagePtr x = Black();
    RIPSetROP(rs.get(), RIPROP_XOR);
    ASSERT_EQ(RIPThickPolyline(rs.get(), x.get(), star, 5, 7, style | 1), 1);
    // The render state is shared by the whole loop, so the copy operation must be back before the
    // opacity checks.
    RIPSetROP(rs.get(), RIPROP_COPY);
    for (uint8_t v : ReadImagePixels(x.get())) ASSERT_TRUE(v == 0 || v == 255) << style;
    for (int mode : {0, 1}) {
      rs->aaMode = mode;
      RIPSetOpacity(rs.get(), 128);
      TiledImagePtr o = Black();
      // Taken after the mode and opacity are set, so the comparison covers only what the call
      // itself changes.
      const prim_test::RsSnapshot before = prim_test::Snapshot(rs.get());
      ASSERT_EQ(RIPThickPolyline(rs.get(), o.get(), star, 5, 7, style | 1), 1);
      EXPECT_TRUE(prim_test::SameSnapshot(before, prim_test::Snapshot(rs.get())));
      int full = 0;
      for (uint8_t v : ReadImagePixels(o.get())) {
        // One painting of 255 over black at opacity 128 gives 128, and a second would give about
        // 192. Smaller values are allowed because anti-aliased edges are only partly covered.
        ASSERT_LE(v, 128);
        full += v == 128;
      }
      // Keeps an image left blank from passing the upper bound above.
      EXPECT_GT(full, 1000);
      RIPSetOpacity(rs.get(), 255);
      rs->aaMode = 0;
    }
  }
}

TEST_P(ThickTest, SubpixelModeDrawsStraightIntoTheImage) {
  auto rs = prim_test::NewRs(200);
  rs->aaMode = 2;
  const POINT walk[4] = {{100, 100}, {300, 140}, {320, 400}, {500, 420}};
  for (unsigned style : {2u, 4u, 8u, 16u}) {
    TiledImagePtr image = Black();
    const prim_test::RsSnapshot before = prim_test::Snapshot(rs.get());
    ASSERT_EQ(RIPThickPolyline(rs.get(), image.get(), walk, 4, 8, style), 1) << style;
    EXPECT_TRUE(prim_test::SameSnapshot(before, prim_test::Snapshot(rs.get())));
    const std::vector<uint8_t> px = ReadImagePixels(image.get());
    // (200, 120) is the midpoint of the first segment, well inside a band of width 8, so it must
    // hold the full pen value. (200, 300) is far from every segment.
    EXPECT_EQ(At(px, kW, 200, 120), 200) << style;
    EXPECT_EQ(At(px, kW, 200, 300), 0) << style;
  }
}

TEST_P(ThickTest, WidthOneAndRefusals) {
  auto rs = prim_test::NewRs();
  const POINT tri[3] = {{100, 100}, {300, 120}, {200, 300}};
  TiledImagePtr a = Black(), b = Black();
  ASSERT_EQ(RIPThickPolyline(rs.get(), a.get(), tri, 3, 1, 1), 1);
  // Bit 1 of the flags closes the polyline, so the thin line needs the first point repeated at the
  // end to match.
  const POINT ring[4] = {tri[0], tri[1], tri[2], tri[0]};
  ASSERT_EQ(RIPPolyLine(rs.get(), b.get(), ring, 4), 1);
  EXPECT_EQ(ReadImagePixels(a.get()), ReadImagePixels(b.get()));
  TiledImagePtr none = Black();
  // Exactly one of 2, 4, 8 and 16 is accepted: 0 and 1 name no style, 6 and 24 combine two, and 32
  // is none of them.
  for (unsigned flags : {0u, 6u, 1u, 32u, 24u}) {
    EXPECT_EQ(RIPThickPolyline(rs.get(), none.get(), tri, 3, 3, flags), 0) << flags;
  }
  EXPECT_EQ(RIPThickPolyline(rs.get(), none.get(), tri, 1, 3, 2), 0);
  EXPECT_EQ(RIPThickPolyline(rs.get(), none.get(), tri, 3, 0, 2), 0);
  EXPECT_EQ(RIPThickPolyline(nullptr, none.get(), tri, 3, 3, 2), 0);
  // Unlike the polyline, a single line of width 0 succeeds and paints nothing. The empty image
  // checked next covers the refused calls too.
  EXPECT_EQ(RIPThickLine(rs.get(), none.get(), &tri[0], &tri[1], 0), 1);
  EXPECT_TRUE(Painted(none.get()).empty());
  ASSERT_EQ(RIPThickLine(rs.get(), none.get(), &tri[0], &tri[1], 6), 1);
  EXPECT_FALSE(Painted(none.get()).empty());
  // Injected failures: 0 and nothing left behind.
  for (int n = 1;; ++n) {
    TiledImagePtr image = Black();
    FailPrimitiveAcquisition(n);
    const int result = RIPThickPolyline(rs.get(), image.get(), tri, 3, 5, 4 | 1);
    const bool pending = PrimitiveFailurePending();
    FailPrimitiveAcquisition(0);
    if (pending) {
      EXPECT_EQ(result, 1);
      break;
    }
    EXPECT_EQ(result, 0) << n;
    ASSERT_LT(n, 60);
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(ThickTest);

}  // namespace
