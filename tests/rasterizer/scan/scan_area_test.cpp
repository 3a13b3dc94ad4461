// The exact-area converter: its listed values, an area oracle for random
// polygons with and without a clip rectangle, curves, pool exhaustion and
// the reuse of the bucket array for tall fills.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/qmkcrv/qmkcrv.h"
#include "platform/zndmath/bezier.h"
#include "rasterizer/scan/scan_area.h"
#include "tests/rasterizer/raster_test_util.h"

namespace {

using raster_test::Pt;
using raster_test::RecordingSink;
using Cov = std::map<std::pair<int, int>, int>;

constexpr NODETYPE kMove = QmkCrv::MakeNodeType(QmkCrv::kNodeMoveTo, false);
constexpr NODETYPE kLine = QmkCrv::MakeNodeType(QmkCrv::kNodeLineTo, false);
constexpr NODETYPE kCurve = QmkCrv::MakeNodeType(QmkCrv::kNodeCurveTo, false);

// One converter and one sink serve all fills of a test, so settings such as coverageMode carry
// over from one Fill to the next. The box is left, top, right, bottom with y upwards and inclusive
// borders: the default holds pixels 0 to 63 both ways.
struct Fixture {
  WScanConvertArea converter;
  RecordingSink sink;
  RECT box{0, 63, 63, 0};

  uint32_t Fill(const std::vector<Pt>& p, const std::vector<NODETYPE>* types = nullptr,
                uint32_t nonzero = 0, uint16_t clipKind = 0, const std::vector<Pt>* clip = nullptr,
                const std::vector<NODETYPE>* clipTypes = nullptr, uint32_t clipNonzero = 0) {
    // Without this, Coverage() would mix the spans of earlier fills with the current one. A null
    // types pointer is passed on as it is, and the points then act as one closed polygon.
    sink.spans.clear();
    return converter.Fill(p.data(), types ? types->data() : nullptr, int64_t(p.size()), box, &sink,
                          nonzero, clipKind, clip ? clip->data() : nullptr,
                          clipTypes ? clipTypes->data() : nullptr, clip ? int64_t(clip->size()) : 0,
                          clipNonzero);
  }
};

std::vector<Pt> Rect(double l, double b, double r, double t) {
  // Counter-clockwise with y upwards. The first corner is not repeated, so closing the outline is
  // left to the converter.
  return {{l, b}, {r, b}, {r, t}, {l, t}};
}

TEST(ScanArea, ListedValues) {
  Fixture f;
  // Two points draw nothing.
  EXPECT_EQ(f.Fill({{1, 1}, {5, 5}}), 1u);
  EXPECT_TRUE(f.sink.spans.empty());
  // The rectangle (10, 10)-(20, 15): the left column alone, then one run.
  ASSERT_EQ(f.Fill(Rect(10, 10, 20, 15)), 1u);
  // Five rows of two spans each. The index 2 * (row - 10) below also fixes their order: rows
  // ascending, and within a row the left column before the run.
  ASSERT_EQ(f.sink.spans.size(), 10u);
  for (int row = 10; row < 15; ++row) {
    const auto& a = f.sink.spans[2 * (row - 10)];
    const auto& b = f.sink.spans[2 * (row - 10) + 1];
    EXPECT_EQ((std::array<int, 4>{a.x, a.y, a.coverage, a.length}),
              (std::array<int, 4>{10, row, 255, 1}));
    EXPECT_EQ((std::array<int, 4>{b.x, b.y, b.coverage, b.length}),
              (std::array<int, 4>{11, row, 255, 9}));
  }
  // An edge at x = 10.5: 127.5 rounds to even.
  f.Fill(Rect(10.5, 10, 20, 15));
  EXPECT_EQ(f.sink.Coverage().at({10, 12}), 128);
  // The triangle (0, 0), (1, 1), (1, 0) in the three modes.
  const std::vector<Pt> tri{{0, 0}, {1, 1}, {1, 0}};
  // The triangle covers half of pixel (0, 0), so mode 0 gives 127.5, rounded to 128. Modes 1 and 2
  // raise the same area to 223 and 255, and the unlisted mode 7 acts like mode 0.
  for (auto [mode, want] :
       std::vector<std::pair<uint32_t, int>>{{0, 128}, {1, 223}, {2, 255}, {7, 128}}) {
    f.converter.coverageMode = mode;
    f.Fill(tri);
    ASSERT_EQ(f.sink.spans.size(), 1u) << mode;
    const auto& s = f.sink.spans[0];
    EXPECT_EQ((std::array<int, 4>{s.x, s.y, s.coverage, s.length}),
              (std::array<int, 4>{0, 0, want, 1}))
        << "mode " << mode;
  }
}

TEST(ScanArea, PlaceAgainstTheBox) {
  Fixture f;
  f.box = RECT{10, 30, 30, 10};
  f.Fill(Rect(0, 12, 5, 20));  // left of the box
  EXPECT_TRUE(f.sink.spans.empty());
  f.Fill(Rect(40, 12, 50, 20));  // right of it
  EXPECT_TRUE(f.sink.spans.empty());
  // Columns 10 to 14 are fully covered and column 15 by half, hence 128. Column 9 is covered by
  // the shape too, but lies outside the box and must not appear.
  f.Fill(Rect(0, 12, 15.5, 20));  // straddling the left border
  Cov c = f.sink.Coverage();
  EXPECT_EQ(c.at({10, 15}), 255);
  EXPECT_EQ(c.at({14, 15}), 255);
  EXPECT_EQ(c.at({15, 15}), 128);
  EXPECT_EQ(c.count({16, 15}), 0u);
  EXPECT_EQ(c.count({9, 15}), 0u);
  // The shape reaches past column 30 and row 30, so full coverage at (30, 30) and (30, 10) shows
  // that the border pixels belong to the box.
  f.Fill(Rect(25, 0, 45, 40));  // over the right, top and bottom borders
  c = f.sink.Coverage();
  EXPECT_EQ(c.at({30, 30}), 255);
  EXPECT_EQ(c.at({30, 10}), 255);
  for (const auto& s : f.sink.spans) {
    EXPECT_GE(s.x, 10);
    EXPECT_LE(s.x + s.length - 1, 30);
    EXPECT_GE(s.y, 10);
    EXPECT_LE(s.y, 30);
  }
}

TEST(ScanArea, FillRulesOverlapsAndBowTie) {
  Fixture f;
  std::vector<Pt> two = Rect(2, 2, 12, 12);
  for (const Pt& p : Rect(6, 6, 16, 16)) two.push_back(p);
  // The second kMove starts a new sub-path; without it the eight points would be a single outline.
  // Both squares run the same way, so their overlap from 6 to 12 has winding 2: filled under
  // nonzero, a hole under even-odd.
  const std::vector<NODETYPE> types{kMove, kLine, kLine, kLine, kMove, kLine, kLine, kLine};
  f.Fill(two, &types, 1);
  EXPECT_EQ(f.sink.Coverage().at({8, 8}), 255);
  f.Fill(two, &types, 0);
  EXPECT_EQ(f.sink.Coverage().count({8, 8}), 0u);
  EXPECT_EQ(f.sink.Coverage().at({3, 3}), 255);
  // Bow-tie (0,0) (8,8) (8,0) (0,8): two triangles meeting at (4, 4).
  const std::vector<Pt> bow{{0, 0}, {8, 8}, {8, 0}, {0, 8}};
  // The two halves of the bow-tie wind in opposite directions, once each, so both rules must fill
  // the same pixels.
  for (uint32_t rule : {0u, 1u}) {
    f.Fill(bow, nullptr, rule);
    const Cov c = f.sink.Coverage();
    // The oracle needs simple polygons. Taken over the whole bow-tie, the signed areas of the
    // halves would cancel, so each triangle is measured alone and the results are added.
    const std::vector<Pt> left{{0, 0}, {4, 4}, {0, 8}}, right{{8, 0}, {8, 8}, {4, 4}};
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const double a = raster_test::AreaInRect(left, x, y, x + 1, y + 1) +
                         raster_test::AreaInRect(right, x, y, x + 1, y + 1);
        const auto it = c.find({x, y});
        EXPECT_EQ(it == c.end() ? 0 : it->second, raster_test::RoundCoverage(a)) << x << "," << y;
      }
    }
  }
}

TEST(ScanArea, ClipPaths) {
  Fixture f;
  const std::vector<Pt> shape = Rect(4, 4, 20, 12);
  const std::vector<Pt> clip = Rect(0, 0, 12, 30);
  const std::vector<NODETYPE> clipTypes{kMove, kLine, kLine, kLine};
  // Kind 1 keeps what lies inside the clip path and kind 2 what lies outside. The shape covers x
  // from 4 to 20 and the clip ends at 12, so column 8 survives under kind 1 and column 14 under
  // kind 2.
  f.Fill(shape, nullptr, 0, 1, &clip, &clipTypes);
  Cov c = f.sink.Coverage();
  EXPECT_EQ(c.at({8, 8}), 255);
  EXPECT_EQ(c.count({14, 8}), 0u);
  f.Fill(shape, nullptr, 0, 2, &clip, &clipTypes);
  c = f.sink.Coverage();
  EXPECT_EQ(c.count({8, 8}), 0u);
  EXPECT_EQ(c.at({14, 8}), 255);
  // Another kind acts as no clip path.
  f.Fill(shape, nullptr, 0, 5, &clip, &clipTypes);
  c = f.sink.Coverage();
  EXPECT_EQ(c.at({8, 8}), 255);
  EXPECT_EQ(c.at({14, 8}), 255);
  // Two same-direction clip sub-paths under the nonzero clip rule count once;
  // a half-covered column stays half covered.
  std::vector<Pt> twice = Rect(0, 0, 12.5, 30);
  for (const Pt& p : Rect(0, 0, 12.5, 30)) twice.push_back(p);
  const std::vector<NODETYPE> twiceTypes{kMove, kLine, kLine, kLine, kMove, kLine, kLine, kLine};
  // The last argument selects the nonzero rule for the clip. The doubled path has winding 2, which
  // even-odd would treat as outside, leaving nothing of the shape. The edge at 12.5 gives column
  // 12 its 127.5, rounded to 128.
  f.Fill(shape, nullptr, 0, 1, &twice, &twiceTypes, 1);
  c = f.sink.Coverage();
  EXPECT_EQ(c.at({12, 8}), 128);
  EXPECT_EQ(c.at({8, 8}), 255);
  EXPECT_EQ(c.count({13, 8}), 0u);
}

TEST(ScanArea, ClosedAndOpenSubPathsAndCurves) {
  Fixture f;
  const std::vector<Pt> open = Rect(3, 3, 9, 9);
  std::vector<Pt> closed = open;
  closed.push_back(open[0]);
  const std::vector<NODETYPE> t4{kMove, kLine, kLine, kLine};
  const std::vector<NODETYPE> t5{kMove, kLine, kLine, kLine, kLine};
  f.Fill(open, &t4);
  const auto a = f.sink.spans;
  f.Fill(closed, &t5);
  ASSERT_EQ(a.size(), f.sink.spans.size());
  // A curve node without its two further points ends the path: nothing past
  // the count is read, and the sub-path closes.
  std::vector<Pt> cut = open;
  cut.push_back({20, 20});
  std::vector<NODETYPE> cutTypes = t4;
  // The curve node is the fifth and last one, so the two points it still needs would lie at
  // indexes 5 and 6, past the end of the arrays.
  cutTypes.push_back(kCurve);
  f.Fill(cut, &cutTypes);
  EXPECT_EQ(f.sink.Coverage(), [&] {
    f.Fill(open, &t4);
    return f.sink.Coverage();
  }());
  // Kind 2 in the main path: nothing drawn.
  std::vector<NODETYPE> kind2 = t4;
  // One such node suppresses the whole path, not just its own edge, and the call still reports
  // success.
  kind2[2] = QmkCrv::MakeNodeType(QmkCrv::kNodeNoDraw, false);
  EXPECT_EQ(f.Fill(open, &kind2), 1u);
  EXPECT_TRUE(f.sink.spans.empty());
  // A circle of four cubics equals the polygon of its flattening.
  const double r = 20, k = 0.5522847498 * r, cx = 32, cy = 32;
  // Thirteen points: a start, then three for each cubic. Neighbouring arcs share an end point, so
  // arc i begins at index 3 * i, and the last point repeats the first.
  const std::vector<Pt> circle{
      {cx + r, cy},     {cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r},     {cx - k, cy + r},
      {cx - r, cy + k}, {cx - r, cy},     {cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r},
      {cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy}};
  std::vector<NODETYPE> ct{kMove};
  for (int i = 0; i < 4; ++i) ct.insert(ct.end(), {kCurve, kCurve, kCurve});
  f.Fill(circle, &ct);
  const Cov curved = f.sink.Coverage();
  std::vector<Pt> flat{circle[0]};
  for (int i = 0; i < 4; ++i) {
    Pt out[257];
    const int n = ZndMath::AdaptiveBezierToLines(&circle[3 * i], out, 1.0, 256);
    // Starting at 1 skips out[0], which is the end of the previous arc and already in flat. The
    // buffer holds 257 points because 256 lines have 257 ends.
    for (int j = 1; j <= n; ++j) flat.push_back(out[j]);
  }
  f.Fill(flat);
  EXPECT_EQ(curved, f.sink.Coverage());
  int full = 0;
  for (const auto& [p, v] : curved) full += v == 255;
  // Two empty results would also compare equal. A circle of radius 20 has an area of about 1257
  // pixels, so more than 1000 full ones remain after the rim is taken off.
  EXPECT_GT(full, 1000);
}

// Random star-shaped (so simple) polygons with y on the 1/64 grid against
// the exact area of each pixel, alone and under a rectangular clip path.
TEST(ScanArea, AreaOracle) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Fixture f;
  f.box = RECT{0, 39, 39, 0};
  const std::vector<Pt> clip = Rect(7.3, 5.25, 29.6, 31.75);
  const std::vector<NODETYPE> clipTypes{kMove, kLine, kLine, kLine};
  int worst = 0;
  for (int iter = 0; iter < 60; ++iter) {
    const bool grid = iter % 3 == 0;  // rectilinear or 45-degree shapes
    std::vector<Pt> poly;
    if (grid) {
      // A diamond and box outline on the 1/64 grid.
      const double c = 10 + std::floor(unit(rng) * 20 * 64) / 64,
                   s = 4 + std::floor(unit(rng) * 6 * 64) / 64;
      poly = {{c - s, c}, {c, c - s}, {c + s, c}, {c + s, c + s}, {c - s, c + s}};
    } else {
      const int n = 3 + int(rng() % 12);
      const double cx = 5 + unit(rng) * 30, cy = 5 + unit(rng) * 30;
      for (int i = 0; i < n; ++i) {
        // Increasing angles around the centre: a simple polygon.
        const double a = (i + 0.9 * unit(rng)) * 6.283185307179586 / n;
        const double rad = 2 + unit(rng) * 25;
        poly.push_back({cx + rad * std::cos(a), std::round((cy + rad * std::sin(a)) * 64) / 64});
      }
    }
    for (uint16_t kind : {0, 1, 2}) {
      // The fill rule alternates between iterations. For a simple polygon both rules fill the same
      // area, so one oracle serves both.
      f.Fill(poly, nullptr, iter % 2, kind, kind ? &clip : nullptr, kind ? &clipTypes : nullptr);
      const Cov c = f.sink.Coverage();
      for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
          double a = raster_test::AreaInRect(poly, x, y, x + 1, y + 1);
          if (kind != 0) {
            // The pixel is cut down to its part inside the clip rectangle. In column 7 that is x
            // from 7.3 to 8, so under a fully covering shape kind 1 expects 0.7 of the pixel and
            // kind 2 the other 0.3.
            const double in = raster_test::AreaInRect(
                poly, std::max<double>(x, 7.3), std::max<double>(y, 5.25),
                std::min<double>(x + 1, 29.6), std::min<double>(y + 1, 31.75));
            const bool overlap = x + 1 > 7.3 && x < 29.6 && y + 1 > 5.25 && y < 31.75;
            a = kind == 1 ? (overlap ? in : 0.0) : a - (overlap ? in : 0.0);
          }
          const auto it = c.find({x, y});
          const int got = it == c.end() ? 0 : it->second;
          const int d = std::abs(got - raster_test::RoundCoverage(a));
          worst = std::max(worst, d);
          // Shapes with just horizontal, vertical and 45-degree edges may be off by one level,
          // free slopes by two.
          ASSERT_LE(d, grid ? 1 : 2)
              << "iter " << iter << " kind " << kind << " at " << x << "," << y;
        }
      }
    }
  }
  EXPECT_LE(worst, 2);
}

// Block allocations of the pool fail after `budget` of them.
int budget = 0;
// The hook is a plain function pointer and cannot capture anything, so its counter lives at
// namespace scope. With budget 0 the first request already fails.
void* Limited(size_t bytes) {
  if (budget <= 0) return nullptr;
  --budget;
  return std::malloc(bytes);
}

TEST(ScanArea, PoolExhaustionDropsPendingAndRecovers) {
  // Many rows of pieces: more than the inline block of 200.
  const std::vector<Pt> tall{{10, 0.5}, {400, 3}, {20, 499}};
  Fixture reference;
  reference.box = RECT{0, 499, 499, 0};
  reference.Fill(tall);
  const auto want = reference.sink.spans;
  ASSERT_FALSE(want.empty());
  Fixture f;
  f.box = reference.box;
  budget = 0;
  WMemPool::allocHook = &Limited;
  // The failed fill must discard these records rather than flush them: count has to drop to 0
  // while spans stays empty.
  f.sink.count = 5;  // records another writer left
  f.sink.spans.clear();
  EXPECT_EQ(f.converter.Fill(tall.data(), nullptr, 3, f.box, &f.sink, 0, 0, nullptr, nullptr, 0, 0),
            0u);
  EXPECT_EQ(f.sink.count, 0);
  EXPECT_TRUE(f.sink.spans.empty());
  // The hook is shared by all pools, so it has to be removed before the next fill, or that one and
  // later tests would fail to allocate too.
  WMemPool::allocHook = nullptr;
  // The same converter is used again on purpose: the aborted fill must leave nothing behind that
  // changes the number of spans.
  f.Fill(tall);
  EXPECT_EQ(f.sink.spans.size(), want.size());
  // Fewer than three points leave pending records alone.
  f.sink.count = 3;
  EXPECT_EQ(f.converter.Fill(tall.data(), nullptr, 2, f.box, &f.sink, 0, 0, nullptr, nullptr, 0, 0),
            1u);
  EXPECT_EQ(f.sink.count, 3);
  f.sink.count = 0;
}

TEST(ScanArea, TallFillsReuseTheBucketArray) {
  Fixture f;
  f.box = RECT{0, 2999, 9, 0};
  EXPECT_EQ(f.converter.HeapBucketRows(), 0);
  f.Fill(Rect(1, 1, 5, 2990));
  // The size follows the box, rows 0 to 2999, and not the 2989 rows the shape spans.
  EXPECT_EQ(f.converter.HeapBucketRows(), 3000);
  EXPECT_EQ(f.sink.Coverage().at({2, 2500}), 255);
  // Edges left in the buckets by the first fill would double the winding, and under even-odd the
  // column would vanish. Coverage 255 at (2, 2500) therefore shows that the reused array starts
  // empty.
  f.Fill(Rect(1, 1, 5, 2990));
  EXPECT_EQ(f.converter.HeapBucketRows(), 3000);
  EXPECT_EQ(f.sink.Coverage().at({2, 2500}), 255);
}

TEST(Bezier, FlatteningStaysWithinTolerance) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-300, 300);
  for (int iter = 0; iter < 200; ++iter) {
    const Pt c[4] = {{u(rng), u(rng)}, {u(rng), u(rng)}, {u(rng), u(rng)}, {u(rng), u(rng)}};
    // Even iterations allow just 8 lines, too few to promise the tolerance on curves this large,
    // so they check the line count and the end points and skip the distance test.
    const int max = iter % 2 ? 256 : 8;
    Pt out[257];
    const int n = ZndMath::AdaptiveBezierToLines(c, out, 1.0, max);
    ASSERT_GE(n, 1);
    ASSERT_LE(n, max);
    EXPECT_EQ(out[0], c[0]);
    // n counts lines, so the last point is out[n]. The ends must match exactly, not just closely,
    // so that joined curves meet without a gap.
    EXPECT_EQ(out[n], c[3]);
    if (max < 256) continue;
    for (int s = 0; s <= 2000; ++s) {
      const double t = s / 2000.0, v = 1 - t;
      const Pt p{
          v * v * v * c[0].x + 3 * v * v * t * c[1].x + 3 * v * t * t * c[2].x + t * t * t * c[3].x,
          v * v * v * c[0].y + 3 * v * v * t * c[1].y + 3 * v * t * t * c[2].y +
              t * t * t * c[3].y};
      double best = 1e300;
      for (int i = 0; i < n; ++i) {
        const double dx = out[i + 1].x - out[i].x, dy = out[i + 1].y - out[i].y;
        const double len2 = dx * dx + dy * dy;
        // w is the position of the nearest point along the line, 0 at its start and 1 at its end.
        // The clamp keeps it on the segment, and a line of length zero uses its start point
        // instead of dividing by 0.
        double w = len2 > 0 ? ((p.x - out[i].x) * dx + (p.y - out[i].y) * dy) / len2 : 0;
        w = std::clamp(w, 0.0, 1.0);
        best = std::min(best, std::hypot(p.x - out[i].x - w * dx, p.y - out[i].y - w * dy));
      }
      ASSERT_LE(best, 1.0);
    }
  }
  const Pt bad[4] = {{0, 0}, {NAN, 1}, {2, 2}, {3, 3}};
  Pt out[257];
  // A control point that is not finite yields no lines at all, so callers get 0 instead of a
  // partial curve.
  EXPECT_EQ(ZndMath::AdaptiveBezierToLines(bad, out, 1.0, 256), 0);
}

}  // namespace
