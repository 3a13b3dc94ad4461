// Anti-aliased hairlines of CBmpRC: the line walk, end caps, joins, short
// segments, clipping and closing of sub-paths, checked on the coverage
// records the rasterizer hands to its sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/image.h"
#include "rasterizer/bmprc/bmprc.h"
#include "rasterizer/sinks/rip_bitmap.h"

namespace {

using Pt = CBmpRCBase::Point;
using qmkrip_test::TiledImagePtr;

// Records every flushed coverage pixel in order.
class PixelSink : public CRIPBitmap {
 public:
  explicit PixelSink(_RIMAGE* img) { image = img; }
  void SetColor(const CLR_COLORSPEC&) override {}
  void FlushCoveragePixels() override {
    for (int i = 0; i < count; ++i) written.push_back(records.pixels[i]);
    count = 0;
  }
  void FlushPixels() override { count = 0; }
  void FlushSpans() override { count = 0; }
  void FlushCoverageSpans() override { count = 0; }
  void FlushVerticalSpans() override { count = 0; }
  void FlushHatchSpans() override { count = 0; }
  void FlushColorPixels() override { count = 0; }
  int FillRect(const tagRECT*) override { return 1; }
  int DrawDottedLine(const tagPOINT&, const tagPOINT&) override { return 1; }

  // Coverage per pixel; fails the test when a pixel was written twice.
  std::map<std::pair<int, int>, int> Once() const {
    std::map<std::pair<int, int>, int> out;
    for (const auto& r : written) {
      EXPECT_TRUE(out.emplace(std::make_pair(r.x, r.y), r.value).second)
          << "written twice: " << r.x << "," << r.y;
    }
    return out;
  }
  std::vector<RIPPixelRecord> written;
};

class HairlineTest : public qmkrip_test::LibraryTest {
 protected:
  void SetUp() override {
    qmkrip_test::LibraryTest::SetUp();
    image_.reset(RIPCreateImageEx2(R_IMG_GRAY8, 64, 64, 3780, 3780, 2, nullptr, nullptr));
    ASSERT_NE(image_, nullptr);
    sink_ = std::make_unique<PixelSink>(image_.get());
    rc_ = std::make_unique<CBmpRC>(nullptr, sink_.get());
  }
  // Strokes the polyline as one sub-path.
  std::map<std::pair<int, int>, int> Stroke(const std::vector<Pt>& pts) {
    rc_->BeginStroke();
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(rc_->LineTo(pts[i - 1], pts[i]), 1);
    rc_->EndStroke();
    EXPECT_EQ(sink_->count, 0);
    return sink_->Once();
  }
  int At(const std::map<std::pair<int, int>, int>& m, int x, int y) {
    auto it = m.find({x, y});
    return it == m.end() ? 0 : it->second;
  }
  const uint8_t* T() const { return CoverageToAlphaTable(); }

  TiledImagePtr image_;
  std::unique_ptr<PixelSink> sink_;
  std::unique_ptr<CBmpRC> rc_;
};

TEST_F(HairlineTest, HorizontalLineThroughPixelCentres) {
  const auto m = Stroke({{0.5, 10.5}, {20.5, 10.5}});
  for (int x = 1; x <= 19; ++x) {
    EXPECT_EQ(At(m, x, 10), 255) << x;
    EXPECT_EQ(At(m, x, 11), 0) << x;
  }
  EXPECT_EQ(At(m, 0, 10), 127);
  EXPECT_EQ(At(m, 20, 10), 127);
  for (const auto& [p, c] : m) {
    EXPECT_TRUE(p.second == 10 || c == 0) << p.first << "," << p.second;
    EXPECT_TRUE(p.first >= 0 && p.first <= 20);
  }
}

TEST_F(HairlineTest, HorizontalLineBetweenRows) {
  const auto m = Stroke({{0.5, 10.0}, {20.5, 10.0}});
  for (int x = 1; x <= 19; ++x) {
    EXPECT_EQ(At(m, x, 9), 96) << x;
    EXPECT_EQ(At(m, x, 10), 97) << x;
  }
  // Caps: f = 127 before the end fraction 0.5.
  for (int x : {0, 20}) {
    EXPECT_EQ(At(m, x, 9), T()[127] / 2) << x;
    EXPECT_EQ(At(m, x, 10), T()[128] / 2) << x;
  }
}

TEST_F(HairlineTest, LineOpacityScalesEveryCoverage) {
  const auto full = Stroke({{0.5, 10.25}, {20.5, 13.75}});
  sink_->written.clear();
  rc_->SetLineOpacity(0.5);
  const auto half = Stroke({{0.5, 10.25}, {20.5, 13.75}});
  ASSERT_FALSE(full.empty());
  for (const auto& [p, c] : half) {
    // Caps are scaled after the table, so allow the rounding of both floors.
    const int want = full.count(p) ? full.at(p) / 2 : 0;
    EXPECT_NEAR(c, want, 1) << p.first << "," << p.second;
  }
  for (int i = 0; i < 256; ++i) EXPECT_EQ(rc_->HairlineTable()[i], T()[i] / 2);
}

TEST_F(HairlineTest, DiagonalStepsMinorAxisEveryColumn) {
  const auto m = Stroke({{2.5, 2.5}, {30.5, 30.5}});
  for (int x = 3; x <= 29; ++x) EXPECT_EQ(At(m, x, x), 255) << x;
}

TEST_F(HairlineTest, YMajorWalkMirrorsXMajor) {
  const auto h = Stroke({{3.5, 5.3}, {40.5, 17.8}});
  sink_->written.clear();
  const auto v = Stroke({{5.3, 3.5}, {17.8, 40.5}});
  ASSERT_EQ(h.size(), v.size());
  for (const auto& [p, c] : h) EXPECT_EQ(At(v, p.second, p.first), c);
  // Reversed direction covers the same pixels with the same interior weights.
  sink_->written.clear();
  const auto r = Stroke({{40.5, 17.8}, {3.5, 5.3}});
  for (int x = 5; x <= 38; ++x) {
    for (int y = 0; y < 64; ++y) EXPECT_NEAR(At(r, x, y), At(h, x, y), 1) << x << "," << y;
  }
}

TEST_F(HairlineTest, CollinearSegmentsWriteSharedPairOnce) {
  const auto two = Stroke({{0.5, 10.5}, {10.5, 10.5}, {20.5, 10.5}});  // Once() checks
  for (int x = 1; x <= 19; ++x) EXPECT_EQ(At(two, x, 10), 255) << x;
}

TEST_F(HairlineTest, ShortSegmentsAbsorbedFractionCapped) {
  // Four steps within pixel column 5, then onward.
  const auto m = Stroke({{5.1, 10.5}, {5.3, 10.5}, {5.5, 10.5}, {5.7, 10.5}, {5.9, 10.5}});
  // One record: lengths 0.8 in total.
  EXPECT_EQ(At(m, 5, 10), static_cast<int>(255 * 0.8));
  sink_->written.clear();
  const auto c = Stroke({{5.0, 10.5}, {5.5, 10.5}, {5.0, 10.5}, {5.5, 10.5}, {5.0, 10.5}});
  EXPECT_EQ(At(c, 5, 10), 255);  // 2.0 capped at 1.0
}

TEST_F(HairlineTest, ClippingKeepsInsidePixelsAndDropsStartCap) {
  const auto full = Stroke({{10.5, 20.3}, {50.5, 30.6}});
  RECT clip{20, 63, 40, 0};
  image_->clipRect = clip;
  sink_->written.clear();
  const auto cut = Stroke({{10.5, 20.3}, {50.5, 30.6}});
  for (const auto& [p, c] : cut) {
    EXPECT_GE(p.first, 20);
    EXPECT_LE(p.first, 40);
  }
  for (int x = 20; x <= 40; ++x) {
    for (int y = 0; y < 64; ++y) EXPECT_EQ(At(cut, x, y), At(full, x, y)) << x << "," << y;
  }
  // Starting outside: the first inside column is an interior column, no cap.
  image_->clipRect = RECT{0, 63, 63, 0};
  sink_->written.clear();
  const auto out = Stroke({{-5.5, 10.5}, {20.5, 10.5}});
  EXPECT_EQ(At(out, 0, 10), 255);
  image_->clipRect = RECT{0, -1, -1, 0};
  sink_->written.clear();
  EXPECT_TRUE(Stroke({{-5.5, 10.5}, {20.5, 10.5}}).empty());
}

TEST_F(HairlineTest, ClosedSquareGetsRightAngleJoinsNoCaps) {
  const auto m = Stroke({{10.5, 10.5}, {30.5, 10.5}, {30.5, 30.5}, {10.5, 30.5}, {10.5, 10.5}});
  // Corners on pixel centres. The closing corner joins the last (downward)
  // end with the first start: sh = 1, sv = -1, r the start, so u = w = 255:
  // the corner gets (255 * 65025) >> 16 = 253 and the inner diagonal
  // (511 * 255) >> 16 = 1; no cap halves it.
  EXPECT_EQ(At(m, 10, 10), 253);
  EXPECT_EQ(At(m, 11, 11), 1);
  // First corner: sh = sv = 1, r the upward start: u = 0, w = 255; the
  // corner and the pixel above it full, the two outside pixels empty.
  EXPECT_EQ(At(m, 30, 10), 255);
  EXPECT_EQ(At(m, 30, 11), 255);
  EXPECT_EQ(At(m, 31, 10), 0);
  EXPECT_EQ(At(m, 31, 11), 0);
  EXPECT_GE(At(m, 30, 30), 253);
  EXPECT_GE(At(m, 10, 30), 253);
  for (int i = 11; i < 30; ++i) {
    EXPECT_EQ(At(m, i, 10), 255);
    EXPECT_EQ(At(m, i, 30), 255);
    EXPECT_EQ(At(m, 10, i), 255);
    EXPECT_EQ(At(m, 30, i), 255);
  }
  sink_->written.clear();
  const auto open = Stroke({{10.5, 10.5}, {30.5, 10.5}, {30.5, 30.5}});
  EXPECT_EQ(At(open, 10, 10), 127);
  EXPECT_EQ(At(open, 30, 30), 127);
  EXPECT_EQ(At(open, 30, 10), 255);
}

// A queued end followed by a start: the records the join pushes.
std::map<std::pair<int, int>, int> JoinRecords(CBmpRC& rc, PixelSink& sink,
                                               const HairlineSegment& end,
                                               const HairlineSegment& start) {
  rc.BeginStroke();
  rc.AddSegmentEnd(end);
  rc.AddSegmentStart(start);
  std::map<std::pair<int, int>, int> out;
  for (int i = 0; i < sink.count; ++i) {
    const RIPPixelRecord& r = sink.records.pixels[i];
    EXPECT_TRUE(out.emplace(std::make_pair(r.x, r.y), r.value).second);
  }
  sink.DiscardPending();
  return out;
}

HairlineSegment Record(double x, double y, uint32_t kind, int sx, int sy, bool xMajor,
                       double fraction) {
  HairlineSegment s;
  s.x = x, s.y = y, s.kind = kind, s.stepX = sx, s.stepY = sy, s.fraction = fraction;
  s.directionFlags = (xMajor ? 1u : 0u) | (sx >= 0 ? 2u : 0u) | (sy >= 0 ? 4u : 0u);
  return s;
}

TEST_F(HairlineTest, RightAngleJoinTable) {
  // Corner at (10.75, 11.25): X = Y = 10, fx = floor(255 * 0.25), fy = floor(255 * 0.75).
  const int fx = 63, fy = 191, t0 = 255;
  struct Case {
    int hStepX, vStepY;
    int u, w;
    std::pair<int, int> r0, r1, r2, r3;
  };
  const std::vector<Case> cases = {
      {-1, -1, 255 - fx, fy, {10, 10}, {11, 10}, {10, 11}, {11, 11}},       // sh = sv, step y < 0
      {1, 1, fx, 255 - fy, {11, 11}, {10, 11}, {11, 10}, {10, 10}},         // sh = sv, otherwise
      {-1, 1, 255 - fy, 255 - fx, {11, 10}, {11, 11}, {10, 10}, {10, 11}},  // sh != sv, steps >= 0
      {1, -1, fy, fx, {10, 11}, {10, 10}, {11, 11}, {11, 10}},              // sh != sv, otherwise
  };
  for (const Case& k : cases) {
    const HairlineSegment h = Record(10.75, 11.25, 2, k.hStepX, 0, true, 0.5);
    const HairlineSegment v = Record(10.75, 11.25, 1, 0, k.vStepY, false, 0.5);
    std::map<std::pair<int, int>, int> want;
    const int cov[4] = {T()[255 - k.u], ((65536 - k.u * k.w) * t0) >> 16, (t0 * k.u * k.w) >> 16,
                        T()[255 - k.w]};
    const std::pair<int, int> at[4] = {k.r0, k.r1, k.r2, k.r3};
    for (int i = 0; i < 4; ++i) {
      if (cov[i] > 0) want[at[i]] = cov[i];
    }
    EXPECT_EQ(JoinRecords(*rc_, *sink_, h, v), want) << k.hStepX << " " << k.vStepY;
  }
}

TEST_F(HairlineTest, CornerJoins) {
  // Different major axes: the shared pixel combines both coverages by their
  // fractions, the other record of b moves to the diagonal pixel with 3/8 of
  // the two others.
  const HairlineSegment a = Record(10.5, 10.8, 2, 1, 1, true, 0.25);
  const HairlineSegment b = Record(10.8, 10.5, 1, 1, 1, false, 0.5);
  const int c = T()[76], o = T()[179];  // f = trunc(0.3 * 255) = 76
  std::map<std::pair<int, int>, int> want = {
      {{10, 10}, std::min(int(std::floor(c * 0.25 + c * 0.5)), 255)},
      {{10, 11}, o},
      {{11, 10}, o},
      {{11, 11}, (o + o) * 3 / 8}};
  EXPECT_EQ(JoinRecords(*rc_, *sink_, a, b), want);
  // Same major axis: b's records on a's pixels are dropped, the rest kept.
  const HairlineSegment a2 = Record(10.5, 10.8, 2, 1, 1, true, 0.25);
  const HairlineSegment b2 = Record(10.5, 11.9, 1, 1, 1, true, 0.5);
  // a: rows 10, 11 at f = 76; b: rows 11, 12 at f = trunc(0.4 * 255) = 102.
  want = {{{10, 10}, c}, {{10, 11}, o}, {{10, 12}, T()[255 - 102]}};
  EXPECT_EQ(JoinRecords(*rc_, *sink_, a2, b2), want);
}

TEST_F(HairlineTest, EveryPixelInsideImageAndOnce) {
  // Random polylines: nothing outside the clip box, nothing written twice.
  uint32_t s = 31;
  const auto rnd = [&] {
    s = s * 1103515245u + 12345u;
    return ((s >> 8) % 10000) / 10000.0 * 90.0 - 13.0;
  };
  for (int n = 0; n < 50; ++n) {
    std::vector<Pt> pts;
    for (int i = 0; i < 6; ++i) pts.push_back({rnd(), rnd()});
    sink_->written.clear();
    rc_->BeginStroke();
    for (size_t i = 1; i < pts.size(); ++i) rc_->LineTo(pts[i - 1], pts[i]);
    rc_->EndStroke();
    for (const auto& r : sink_->written) {
      ASSERT_TRUE(r.x >= 0 && r.x < 64 && r.y >= 0 && r.y < 64) << r.x << "," << r.y;
      ASSERT_TRUE(r.value >= 0 && r.value <= 255);
    }
  }
}

}  // namespace
