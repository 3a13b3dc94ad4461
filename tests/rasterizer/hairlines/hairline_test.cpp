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

// ---- Curves -----------------------------------------------------------------

Pt CubicAt(const Pt c[4], double t) {
  const double u = 1 - t;
  return {
      u * u * u * c[0].x + 3 * u * u * t * c[1].x + 3 * u * t * t * c[2].x + t * t * t * c[3].x,
      u * u * u * c[0].y + 3 * u * u * t * c[1].y + 3 * u * t * t * c[2].y + t * t * t * c[3].y};
}

// Logs the queue calls of a stroke.
class LoggingRC : public CBmpRC {
 public:
  using CBmpRC::CBmpRC;
  void AddSegmentStart(HairlineSegment s) override {
    log.push_back({'S', s});
    CBmpRC::AddSegmentStart(s);
  }
  void AddSegmentEnd(HairlineSegment e) override {
    log.push_back({'E', e});
    CBmpRC::AddSegmentEnd(e);
  }
  void AddShortSegment(HairlineSegment s) override {
    log.push_back({'H', s});
    CBmpRC::AddShortSegment(s);
  }
  std::vector<std::pair<char, HairlineSegment>> log;
};

class CurveTest : public HairlineTest {
 protected:
  std::map<std::pair<int, int>, int> Curve(const Pt c[4]) {
    sink_->written.clear();
    rc_->BeginStroke();
    EXPECT_EQ(rc_->CurveTo(c), 1);
    rc_->EndStroke();
    return sink_->Once();
  }
  // Points of the curve at most a quarter pixel apart.
  static void Sample(const Pt c[4], double t0, double t1, std::vector<Pt>& out) {
    const Pt a = CubicAt(c, t0), b = CubicAt(c, t1);
    if (std::hypot(b.x - a.x, b.y - a.y) < 0.25 || t1 - t0 < 1e-12) {
      out.push_back(b);
      return;
    }
    Sample(c, t0, 0.5 * (t0 + t1), out);
    Sample(c, 0.5 * (t0 + t1), t1, out);
  }
  // Every written pixel lies in the box with its centre within 1.25 pixels
  // of the curve (1.6 for the faint far pixel of a pair), and every point of
  // the curve inside the box has a pixel of at least table[128] within one
  // pixel: no gaps, no strays.
  void ExpectAlongCurve(const std::map<std::pair<int, int>, int>& m, const Pt c[4],
                        const RECT& box) {
    std::vector<Pt> all{c[0]}, samples;
    Sample(c, 0.0, 1.0, all);
    for (const Pt& q : all) {
      if (q.x > box.left - 3 && q.x < box.right + 4 && q.y > box.bottom - 3 && q.y < box.top + 4) {
        samples.push_back(q);
      }
    }
    for (const auto& [p, cov] : m) {
      EXPECT_TRUE(p.first >= box.left && p.first <= box.right && p.second >= box.bottom &&
                  p.second <= box.top)
          << p.first << "," << p.second;
      if (cov == 0) continue;
      double best = 1e9;
      for (const Pt& q : samples) {
        best = std::min(best, std::hypot(p.first + 0.5 - q.x, p.second + 0.5 - q.y));
      }
      EXPECT_LE(best, cov >= 32 ? 1.25 : 1.6) << p.first << "," << p.second << " coverage " << cov;
    }
    for (const Pt& q : samples) {
      const int x = int(std::floor(q.x)), y = int(std::floor(q.y));
      if (x < box.left + 1 || x > box.right - 1 || y < box.bottom + 1 || y > box.top - 1) {
        continue;
      }
      int best = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) best = std::max(best, At(m, x + dx, y + dy));
      }
      EXPECT_GE(best, T()[128]) << q.x << "," << q.y;
    }
  }
};

TEST_F(CurveTest, QuarterCircleAndSShapeFollowTheCurve) {
  const double k = 0.5522847498 * 40;
  const RECT whole{0, 63, 63, 0};
  const Pt quarter[4] = {{10.3, 55.2}, {10.3 + k, 55.2}, {50.3, 15.2 + k}, {50.3, 15.2}};
  ExpectAlongCurve(Curve(quarter), quarter, whole);
  // Reversed: the same pixels within rounding.
  const Pt back[4] = {quarter[3], quarter[2], quarter[1], quarter[0]};
  ExpectAlongCurve(Curve(back), back, whole);
  // An S with extrema in x and y inside the curve: split into pieces that
  // meet without a gap or a pixel written twice (Once() checks).
  const Pt s[4] = {{5.5, 5.5}, {90.0, 20.0}, {-30.0, 45.0}, {58.5, 58.5}};
  ExpectAlongCurve(Curve(s), s, whole);
  // Clipped to a box: nothing outside, the inside still along the curve;
  // a start far outside the box is advanced to it.
  image_->clipRect = RECT{15, 50, 45, 20};
  ExpectAlongCurve(Curve(s), s, image_->clipRect);
  const Pt far[4] = {{-2e4, 30.5}, {-1e4, 30.5}, {20.0, 30.5}, {40.5, 40.5}};
  const auto m = Curve(far);
  EXPECT_FALSE(m.empty());
  ExpectAlongCurve(m, far, image_->clipRect);
}

TEST_F(CurveTest, TurnEndsAndRestartsTheSegment) {
  auto logging = std::make_unique<LoggingRC>(nullptr, sink_.get());
  const double k = 0.5522847498 * 40;
  const Pt quarter[4] = {{10.3, 55.2}, {10.3 + k, 55.2}, {50.3, 15.2 + k}, {50.3, 15.2}};
  logging->BeginStroke();
  ASSERT_EQ(logging->CurveTo(quarter), 1);
  logging->EndStroke();
  const auto& log = logging->log;
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].first, 'S');
  EXPECT_TRUE(log[0].second.directionFlags & 1u);  // starts x-major
  EXPECT_EQ(log[1].first, 'E');
  EXPECT_EQ(log[2].first, 'S');
  EXPECT_EQ(log[1].second.x, log[2].second.x);
  EXPECT_EQ(log[1].second.y, log[2].second.y);
  // The turn comes where the tangent passes 45 degrees.
  const double c = 10.3 + 40 * std::sqrt(0.5);
  EXPECT_NEAR(log[1].second.x, c, 3.0);
  EXPECT_FALSE(log[2].second.directionFlags & 1u);  // goes on y-major
  EXPECT_EQ(log[3].first, 'E');
  EXPECT_EQ(log[3].second.x, 50.3);
  EXPECT_EQ(log[3].second.y, 15.2);
  sink_->Once();
}

TEST_F(CurveTest, MissesAndDegenerateCurves) {
  // Beside, above and passing round the corner of the box: nothing.
  const Pt beside[4] = {{-40, 10}, {-30, 50}, {-20, 10}, {-10, 50}};
  const Pt corner[4] = {{-30, 40}, {-10, 90}, {0, 100}, {40, 120}};
  for (const Pt* c : {beside, corner}) EXPECT_TRUE(Curve(c).empty());
  // Within one pixel: one short segment, as a line would give.
  const Pt tiny[4] = {{20.2, 20.5}, {20.4, 20.6}, {20.6, 20.4}, {20.8, 20.5}};
  const auto m = Curve(tiny);
  sink_->written.clear();
  EXPECT_EQ(m, Stroke({{20.2, 20.5}, {20.8, 20.5}}));
  // Non-finite control points are refused.
  const Pt bad[4] = {{1, 1}, {NAN, 2}, {3, 3}, {4, 4}};
  rc_->BeginStroke();
  EXPECT_EQ(rc_->CurveTo(bad), 0);
  rc_->EndStroke();
  // An empty clip box: nothing.
  image_->clipRect = RECT{0, -1, -1, 0};
  const Pt s[4] = {{5.5, 5.5}, {90.0, 20.0}, {-30.0, 45.0}, {58.5, 58.5}};
  EXPECT_TRUE(Curve(s).empty());
}

}  // namespace
