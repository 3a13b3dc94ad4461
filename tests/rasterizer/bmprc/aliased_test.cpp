// The aliased rasterizer (fills, hatches, one-pixel lines and their corner
// pixels) and the hatched fills of the anti-aliased one, read back as the
// records they hand to the pixel sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "common/library_session.h"
#include "common/tiled_fixture.h"
#include "qmkrip/image.h"
#include "rasterizer/bmprc/aliased_line.h"
#include "rasterizer/bmprc/bmprc.h"
#include "rasterizer/sinks/rip_bitmap.h"
#include "tests/rasterizer/raster_test_util.h"

namespace {

using raster_test::Pt;
using PixelSet = std::set<std::pair<int, int>>;

enum RecordKind { kSpan, kVertical, kPixel, kHatch };

struct Record {
  RecordKind kind;
  int x, y, length;
  bool operator==(const Record&) const = default;
};

// Records every flush by kind.
class PixelSink : public CRIPBitmap {
 public:
  explicit PixelSink(_RIMAGE* img) { image = img; }
  void SetColor(const CLR_COLORSPEC&) override {}
  void FlushCoveragePixels() override { Take(kPixel, false); }
  void FlushPixels() override { Take(kPixel, true); }
  void FlushSpans() override { Take(kSpan, false); }
  void FlushCoverageSpans() override { count = 0; }
  void FlushVerticalSpans() override { Take(kVertical, false); }
  void FlushHatchSpans() override { Take(kHatch, false); }
  void FlushColorPixels() override { count = 0; }
  int FillRect(const tagRECT*) override { return 1; }
  int DrawDottedLine(const tagPOINT&, const tagPOINT&) override { return 1; }

  // How often each pixel was written by records of the kinds given.
  std::map<std::pair<int, int>, int> Hits(std::initializer_list<RecordKind> kinds) const {
    std::map<std::pair<int, int>, int> out;
    for (const Record& r : log) {
      if (std::find(kinds.begin(), kinds.end(), r.kind) == kinds.end()) continue;
      for (int i = 0; i < r.length; ++i) {
        if (r.kind == kVertical)
          ++out[{r.x, r.y + i}];
        else
          ++out[{r.x + i, r.y}];
      }
    }
    return out;
  }
  PixelSet Pixels(std::initializer_list<RecordKind> kinds) const {
    PixelSet s;
    for (const auto& [p, n] : Hits(kinds)) s.insert(p);
    return s;
  }
  std::vector<Record> log;

 private:
  void Take(RecordKind kind, bool single) {
    for (int i = 0; i < count; ++i) {
      const RIPPixelRecord& r = records.pixels[i];
      log.push_back(Record{kind, r.x, r.y, single ? 1 : r.value});
    }
    count = 0;
  }
};

// A minimal context for the fill rule.
class AliasedTest : public qmkrip_test::LibraryTest {
 protected:
  void SetUp() override {
    qmkrip_test::LibraryTest::SetUp();
    image_.reset(RIPCreateImageEx2(R_IMG_GRAY8, 200, 200, 3780, 3780, 2, nullptr, nullptr));
    ASSERT_NE(image_, nullptr);
    sink_ = new PixelSink(image_.get());
    context_ = std::make_unique<CRasterizerContext>(sink_);
  }
  CBmpRCNoAA NoAA() { return CBmpRCNoAA(context_.get(), sink_); }
  void Rule(int nonzero) { context_->SetFillMode(nonzero); }
  void Clip(const RECT& r) { image_->clipRect = r; }

  qmkrip_test::TiledImagePtr image_;
  PixelSink* sink_ = nullptr;  // owned by the context
  std::unique_ptr<CRasterizerContext> context_;
};

TEST_F(AliasedTest, LineRecords) {
  struct Case {
    Pt a, b;
    std::vector<Record> want;
  };
  const Case cases[] = {
      {{2.2, 5.3}, {7.8, 5.3}, {{kSpan, 2, 5, 6}}},
      {{7.8, 5.3}, {2.2, 5.3}, {{kSpan, 2, 5, 6}}},
      {{2.6, 5.3}, {7.5, 5.3}, {{kSpan, 3, 5, 5}}},
      {{5.3, 2.6}, {5.3, 7.5}, {{kVertical, 5, 3, 4}}},
      {{0.5, 0.5},
       {3.5, 3.5},
       {{kPixel, 0, 0, 1}, {kPixel, 1, 1, 1}, {kPixel, 2, 2, 1}, {kPixel, 3, 3, 1}}},
  };
  for (const Case& c : cases) {
    CBmpRCNoAA rc = NoAA();
    sink_->log.clear();
    rc.BeginStroke();
    EXPECT_EQ(rc.LineTo(c.a, c.b), 1);
    rc.EndStroke();
    EXPECT_EQ(sink_->log, c.want) << c.a.x << "," << c.a.y;
  }
  ALIASED_LINE l{};
  EXPECT_TRUE(SetupAliasedLine(Pt{0.5, 0.5}, Pt{3.5, 3.5}, l));
  EXPECT_EQ(l.kind, 2);
  // Outside the box, or an empty box: 0 and nothing written.
  CBmpRCNoAA rc = NoAA();
  sink_->log.clear();
  EXPECT_EQ(rc.LineTo(Pt{-10, 5}, Pt{-3, 50}), 0);
  Clip(RECT{5, 3, 4, 3});
  EXPECT_EQ(rc.LineTo(Pt{1, 1}, Pt{9, 9}), 0);
  EXPECT_TRUE(sink_->log.empty());
}

TEST_F(AliasedTest, CornerPixels) {
  CBmpRCNoAA rc = NoAA();
  rc.BeginStroke();
  rc.LineTo(Pt{2.2, 5.7}, Pt{7.3, 5.7});
  rc.LineTo(Pt{7.3, 5.7}, Pt{7.3, 9.2});
  rc.EndStroke();
  EXPECT_EQ(sink_->log,
            (std::vector<Record>{{kSpan, 2, 5, 5}, {kPixel, 7, 5, 1}, {kVertical, 7, 6, 3}}));
  // A closed sub-path whose first (vertical) and last (horizontal) segments
  // meet at (7, 5): its corner comes when the sub-path ends, once.
  const Pt loop[5] = {{7.3, 5.7}, {7.3, 9.2}, {2.2, 9.2}, {2.2, 5.7}, {7.3, 5.7}};
  for (bool bySubPath : {false, true}) {
    sink_->log.clear();
    rc.BeginStroke();
    for (int i = 0; i < 4; ++i) rc.LineTo(loop[i], loop[i + 1]);
    if (bySubPath) rc.StartSubPath();
    rc.EndStroke();
    const auto hits = sink_->Hits({kSpan, kVertical, kPixel});
    PixelSet want;
    for (int x = 2; x <= 7; ++x) want.insert({x, 5}), want.insert({x, 9});
    for (int y = 5; y <= 9; ++y) want.insert({2, y}), want.insert({7, y});
    PixelSet got;
    for (const auto& [p, n] : hits) {
      got.insert(p);
      EXPECT_EQ(n, 1) << p.first << "," << p.second;
    }
    // (2, 5) and (2, 9) lie on the horizontal runs; the other corners are
    // the added pixels.
    EXPECT_EQ(got, want);
  }
}

TEST_F(AliasedTest, PolygonStrokesItsOutlineAndHatchDoesNot) {
  const Pt square[4] = {{10.2, 10.2}, {20.7, 10.2}, {20.7, 20.7}, {10.2, 20.7}};
  CBmpRCNoAA rc = NoAA();
  EXPECT_EQ(rc.Polygon(square, 4), 1);
  const PixelSet filled = sink_->Pixels({kSpan, kVertical, kPixel});
  EXPECT_TRUE(filled.count({10, 10}) && filled.count({20, 20}) && filled.count({15, 15}));
  EXPECT_FALSE(filled.count({9, 15}) || filled.count({21, 15}));
  sink_->log.clear();
  EXPECT_EQ(rc.HatchPolygon(square, 4), 1);
  for (const Record& r : sink_->log) EXPECT_EQ(r.kind, kHatch);
  // The interior rows by the scan line y = k + 0.49: 10 .. 20.
  const PixelSet hatched = sink_->Pixels({kHatch});
  EXPECT_TRUE(hatched.count({10, 10}) && hatched.count({20, 20}));
  for (const auto& p : hatched) EXPECT_TRUE(filled.count(p));
}

TEST_F(AliasedTest, NestedSquaresUnderBothRules) {
  const Pt pts[10] = {{10, 10}, {40, 10}, {40, 40}, {10, 40}, {10, 10},
                      {20, 20}, {30, 20}, {30, 30}, {20, 30}, {20, 20}};
  const NODETYPE types[10] = {0x00, 0x40, 0x40, 0x40, 0x40, 0x00, 0x40, 0x40, 0x40, 0x40};
  for (int nonzero : {0, 1}) {
    Rule(nonzero);
    for (bool hatch : {false, true}) {
      CBmpRCNoAA rc = NoAA();
      sink_->log.clear();
      EXPECT_EQ(hatch ? rc.HatchPolyFill(pts, types, 10) : rc.PolyFill(pts, types, 10), 1);
      const PixelSet s = sink_->Pixels({kSpan, kVertical, kPixel, kHatch});
      EXPECT_TRUE(s.count({15, 15}));
      EXPECT_EQ(s.count({25, 25}) == 1, nonzero == 1) << hatch;
    }
  }
}

// The pixels of a polygon by crossings at y = k + 0.49, each interval
// covering floor(x left) to floor(x right), clipped to [0, w) x [0, h).
PixelSet CrossingOracle(const std::vector<Pt>& p, bool nonzero, int w, int h) {
  PixelSet out;
  for (int k = 0; k < h; ++k) {
    const double y = k + 0.49;
    std::vector<std::pair<double, int>> xs;
    for (size_t i = 0; i < p.size(); ++i) {
      const Pt& a = p[i];
      const Pt& b = p[(i + 1) % p.size()];
      const Pt& lo = a.y < b.y ? a : b;
      const Pt& hi = a.y < b.y ? b : a;
      if (!(lo.y <= y && y < hi.y)) continue;
      xs.push_back({lo.x + (y - lo.y) * (hi.x - lo.x) / (hi.y - lo.y), b.y > a.y ? 1 : -1});
    }
    std::sort(xs.begin(), xs.end());
    const auto add = [&](double l, double r) {
      for (int x = std::max(0, int(std::floor(l))); x <= std::min(w - 1, int(std::floor(r))); ++x) {
        out.insert({x, k});
      }
    };
    if (nonzero) {
      for (size_t i = 0; i < xs.size();) {
        int sum = xs[i].second;
        size_t j = i;
        while (sum != 0 && j + 1 < xs.size()) sum += xs[++j].second;
        add(xs[i].first, xs[j].first);
        i = j + 1;
      }
    } else {
      for (size_t i = 0; i + 1 < xs.size(); i += 2) add(xs[i].first, xs[i + 1].first);
    }
  }
  return out;
}

TEST_F(AliasedTest, FillMatchesCrossingOracle) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> u(-30, 230);
  for (int iter = 0; iter < 200; ++iter) {
    const int nonzero = iter % 2;
    Rule(nonzero);
    std::vector<Pt> poly(3 + iter % 9);
    for (Pt& q : poly) q = Pt{u(rng), u(rng)};
    CBmpRCNoAA rc = NoAA();
    sink_->log.clear();
    ASSERT_EQ(rc.HatchPolygon(poly.data(), int(poly.size())), 1);
    const PixelSet hatched = sink_->Pixels({kHatch});
    ASSERT_EQ(hatched, CrossingOracle(poly, nonzero, 200, 200)) << iter;
    // The plain fill writes the same spans, plus its outline.
    sink_->log.clear();
    ASSERT_EQ(rc.Polygon(poly.data(), int(poly.size())), 1);
    const PixelSet filled = sink_->Pixels({kSpan, kVertical, kPixel});
    for (const auto& q : hatched) ASSERT_TRUE(filled.count(q)) << iter;
    for (const auto& q : filled) {
      ASSERT_TRUE(q.first >= 0 && q.first < 200 && q.second >= 0 && q.second < 200);
    }
  }
}

// Runs of random steep and shallow lines abut and follow the line.
TEST_F(AliasedTest, RunsOfShallowAndSteepLines) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(0.0, 199.99);
  int tested[5] = {};
  for (int iter = 0; iter < 3000; ++iter) {
    const Pt a{u(rng), u(rng)}, b{u(rng), u(rng)};
    ALIASED_LINE l{};
    if (!SetupAliasedLine(a, b, l) || l.kind < 3) continue;
    const bool xMajor = l.kind == 3;
    CBmpRCNoAA rc = NoAA();
    sink_->log.clear();
    rc.BeginStroke();
    rc.LineTo(a, b);
    rc.EndStroke();
    ++tested[l.kind];
    // Along the major axis, runs cover one contiguous range exactly once.
    std::map<int, std::pair<int, int>> runs;  // minor coordinate -> [start, end)
    for (const Record& r : sink_->log) {
      ASSERT_EQ(r.kind, xMajor ? kSpan : kVertical);
      ASSERT_GT(r.length, 0);
      const int minor = xMajor ? r.y : r.x, start = xMajor ? r.x : r.y;
      ASSERT_EQ(runs.count(minor), 0u) << iter;
      runs[minor] = {start, start + r.length};
    }
    // Ordered along the line, each run starts where the previous ended.
    std::vector<std::pair<int, int>> order;
    for (const auto& [m, run] : runs) order.push_back(run);
    const bool forward = (b.x - a.x) * (b.y - a.y) >= 0;
    if (!forward) std::reverse(order.begin(), order.end());
    for (size_t i = 1; i < order.size(); ++i) {
      ASSERT_EQ(order[i].first, order[i - 1].second)
          << iter << " run " << i << " kind " << l.kind << " " << a.x << "," << a.y << " " << b.x
          << "," << b.y;
    }
    // Each run within one pixel of where the line crosses its row (column).
    for (const auto& [m, run] : runs) {
      const double ma = xMajor ? a.y : a.x, mb = xMajor ? b.y : b.x;
      const double na = xMajor ? a.x : a.y, nb = xMajor ? b.x : b.y;
      const double lo = std::max<double>(m, std::min(ma, mb)),
                   hi = std::min<double>(m + 1, std::max(ma, mb));
      const double p0 = na + (lo - ma) / (mb - ma) * (nb - na);
      const double p1 = na + (hi - ma) / (mb - ma) * (nb - na);
      ASSERT_GE(run.first, std::min(p0, p1) - 1.0) << iter;
      ASSERT_LE(run.second, std::max(p0, p1) + 1.0) << iter;
    }
  }
  EXPECT_GT(tested[3], 300);
  EXPECT_GT(tested[4], 300);
}

TEST_F(AliasedTest, SteepSegmentsInOneColumnAndCurvesFinish) {
  CBmpRCNoAA rc = NoAA();
  rc.BeginStroke();
  rc.LineTo(Pt{5.2, 1.3}, Pt{5.7, 40.8});
  rc.LineTo(Pt{5.9, 60.8}, Pt{5.1, 41.0});
  rc.EndStroke();
  for (const Record& r : sink_->log) {
    EXPECT_EQ(r.kind, kVertical);
    EXPECT_EQ(r.x, 5);
  }
  EXPECT_EQ(sink_->Pixels({kVertical}).size(), 60u);  // rows 1 .. 40 and 41 .. 60
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-50, 250);
  for (int iter = 0; iter < 300; ++iter) {
    const Pt c[4] = {{u(rng), u(rng)}, {u(rng), u(rng)}, {u(rng), u(rng)}, {u(rng), u(rng)}};
    sink_->log.clear();
    rc.BeginStroke();
    rc.CurveTo(c);
    rc.EndStroke();
    for (const auto& [p, n] : sink_->Hits({kSpan, kVertical, kPixel})) {
      ASSERT_TRUE(p.first >= 0 && p.first < 200 && p.second >= 0 && p.second < 200);
    }
  }
}

TEST_F(AliasedTest, BadInputWritesNothing) {
  const Pt pts[3] = {{1, 1}, {50, 1}, {20, 40}};
  const NODETYPE types[3] = {0x00, 0x40, 0x40};
  CBmpRCNoAA noAA = NoAA();
  CBmpRC aa(context_.get(), sink_);
  for (CBmpRCBase* rc : {static_cast<CBmpRCBase*>(&noAA), static_cast<CBmpRCBase*>(&aa)}) {
    EXPECT_EQ(rc->HatchPolyFill(nullptr, types, 3), 0);
    EXPECT_EQ(rc->HatchPolyFill(pts, nullptr, 3), 0);
    EXPECT_EQ(rc->HatchPolyFill(pts, types, 0), 0);
    EXPECT_EQ(rc->HatchPolygon(nullptr, 3), 0);
    EXPECT_EQ(rc->HatchPolygon(pts, -1), 0);
  }
  EXPECT_EQ(noAA.PolyFill(nullptr, types, 3), 0);
  EXPECT_EQ(noAA.PolyFill(pts, nullptr, 3), 0);
  EXPECT_EQ(noAA.Polygon(pts, 0), 0);
  EXPECT_TRUE(sink_->log.empty());
  // An empty clip box: 1, nothing written.
  Clip(RECT{5, 3, 4, 3});
  EXPECT_EQ(noAA.Polygon(pts, 3), 1);
  EXPECT_EQ(aa.HatchPolygon(pts, 3), 1);
  EXPECT_TRUE(sink_->log.empty());
  // A curve node without its two further points ends the path.
  Clip(RECT{0, 199, 199, 0});
  const NODETYPE cut[3] = {0x00, 0x40, 0xC0};
  EXPECT_EQ(noAA.PolyFill(pts, cut, 3), 1);
  EXPECT_EQ(aa.HatchPolyFill(pts, cut, 3), 1);
}

// ---- Hatched fills of the anti-aliased rasterizer ----------------------------

TEST_F(AliasedTest, HatchFills) {
  CBmpRC aa(context_.get(), sink_);
  const auto hatch = [&](const std::vector<Pt>& p, const std::vector<NODETYPE>& t) {
    sink_->log.clear();
    EXPECT_EQ(aa.HatchPolyFill(p.data(), t.data(), int(p.size())), 1);
    return sink_->Pixels({kHatch});
  };
  // Closed and open sub-paths fill the same area.
  const std::vector<Pt> closed = {{10, 10}, {60, 12}, {40, 50}, {10, 10}};
  const std::vector<Pt> open = {{10, 10}, {60, 12}, {40, 50}};
  const PixelSet a = hatch(closed, {0x00, 0x40, 0x40, 0x40});
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, hatch(open, {0x00, 0x40, 0x40}));
  // A rectangle with integer edges: columns 10 .. 29 on every row 5 .. 24.
  const PixelSet r = hatch({{10, 5}, {30, 5}, {30, 25}, {10, 25}}, {0x00, 0x40, 0x40, 0x40});
  PixelSet want;
  for (int y = 5; y < 25; ++y) {
    for (int x = 10; x < 30; ++x) want.insert({x, y});
  }
  EXPECT_EQ(r, want);
  // Two same-direction squares: union under nonzero, overlap empty under
  // even-odd.
  const std::vector<Pt> two = {{10, 10}, {30, 10}, {30, 30}, {10, 30},
                               {20, 20}, {40, 20}, {40, 40}, {20, 40}};
  const std::vector<NODETYPE> twoTypes = {0x00, 0x40, 0x40, 0x40, 0x00, 0x40, 0x40, 0x40};
  Rule(1);
  PixelSet s = hatch(two, twoTypes);
  EXPECT_TRUE(s.count({25, 25}) && s.count({15, 15}) && s.count({35, 35}));
  Rule(0);
  s = hatch(two, twoTypes);
  EXPECT_TRUE(!s.count({25, 25}) && s.count({15, 15}) && s.count({35, 35}));
  // Spans are cut to the box: past the right edge at column right, left of
  // it from column left.
  Clip(RECT{20, 150, 50, 0});
  s = hatch({{-10, 10}, {90, 10}, {90, 20}, {-10, 20}}, {0x00, 0x40, 0x40, 0x40});
  for (int y = 10; y < 20; ++y) {
    EXPECT_TRUE(s.count({20, y}) && s.count({50, y}));
    EXPECT_FALSE(s.count({19, y}) || s.count({51, y}));
  }
  // A Bezier left of the box bounds the region on the left: the spans in
  // the box are still filled.
  s = hatch({{0, 30}, {60, 30}, {60, 90}, {0, 90}, {-30, 70}, {-30, 50}, {0, 30}},
            {0x00, 0x40, 0x40, 0x40, 0xC0, 0xC0, 0xC0});
  for (int y = 30; y < 90; ++y) { ASSERT_TRUE(s.count({20, y}) && s.count({50, y})) << y; }
}

}  // namespace
