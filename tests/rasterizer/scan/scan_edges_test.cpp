// The edge scan converters: edge set-up against the box, the scan-line
// walk, and the Bezier routines of the curve converter.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "rasterizer/scan/scan_edges.h"

namespace {

using P = ScanPoint;

// One row of the walk with the positions of its edges in the order of the converter's list. A row
// without edges keeps an empty vector.
struct Line {
  int32_t y;
  std::vector<double> xs;
};

// Calls NextScanLine until it returns false and copies the positions out as plain numbers, so a
// test can compare rows once the walk is over. Callers add their lines and call Begin first.
template <class Converter>
std::vector<Line> Walk(Converter& c) {
  std::vector<Line> out;
  int32_t y = 0;
  decltype(c.Edges()) e = nullptr;
  while (c.NextScanLine(y, e)) {
    Line l{y, {}};
    for (; e != nullptr; e = e->next) {
      // The discarded branch is not instantiated, so neither edge type needs the member through
      // which the other one is read.
      if constexpr (std::is_same_v<Converter, WScanConvertBorder>) {
        l.xs.push_back(e->x);
      } else {
        l.xs.push_back(e->spanX);
      }
    }
    out.push_back(l);
  }
  return out;
}

// Box of the inclusive clip rectangle {0, 99, 99, 0}.
template <class Converter>
void Box(Converter& c) {
  // The order is left, top, right, bottom, with right and top one past the last pixel: a top of 10
  // gives rows 0 to 9.
  c.SetBox(0, 100, 100, 0);
}

TEST(ScanEdges, BorderEdgesAndScanLines) {
  WScanConvertBorder c;
  Box(c);
  c.AddLine(P{1, 4.6}, P{9, 4.9});  // within one band
  EXPECT_EQ(c.EdgeCount(), 0u);
  c.AddLine(P{10, 1.0}, P{10, 3.0});   // sampled at 1.49 and 2.49
  c.AddLine(P{-20, 1.0}, P{-5, 3.0});  // left of the box
  c.AddLine(P{5, 200}, P{6, 300});     // above
  // The line left of the box still counts as an edge, while the one wholly above it meets no row
  // and adds none.
  ASSERT_EQ(c.EdgeCount(), 2u);
  c.Begin();
  const std::vector<Line> lines = Walk(c);
  // The lines end at y = 3.0, below the sample at 3.49, so row 3 gets no edge.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].y, 1);
  EXPECT_EQ(lines[1].y, 2);
  for (const Line& l : lines) {
    ASSERT_EQ(l.xs.size(), 2u);
    // The line added second comes first, because the list is ordered by x and not by insertion.
    EXPECT_EQ(l.xs[0], -1.0);  // collapsed onto x = left - 1
    EXPECT_EQ(l.xs[1], 10.0);
  }
  // Directions survive the collapse: both edges run upward.
  EXPECT_EQ(c.Edges()[0].direction, 1);
  EXPECT_EQ(c.Edges()[1].direction, 1);

  WScanConvertBorder empty;
  Box(empty);
  empty.Begin();
  int32_t y = 0;
  LINE_EDGE* e = nullptr;
  EXPECT_FALSE(empty.NextScanLine(y, e));
}

TEST(ScanEdges, LastScanLineAndCrossingEdges) {
  WScanConvertBorder c;
  c.SetBox(0, 10, 100, 0);  // rows 0 .. 9
  // The lines meet where 40t = 30 - 30t, at t = 3/7 or y of about 215. On row 9 they are still
  // about 29 apart, so this box tests only the cut at its top row.
  c.AddLine(P{0, 2}, P{40, 500});
  c.AddLine(P{30, 2}, P{0, 500});  // crosses the first
  c.Begin();
  // Both lines run on to y = 500, but the last row is held to the top row of the box.
  EXPECT_EQ(c.last, 9);
  const std::vector<Line> lines = Walk(c);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().y, 9);
  for (const Line& l : lines) {
    ASSERT_EQ(l.xs.size(), 2u);
    EXPECT_LE(l.xs[0], l.xs[1]) << l.y;
  }
  // Past the crossing (around y = 200) the slopes would have swapped them:
  // check it on a box that reaches there.
  WScanConvertInner d;
  d.SetBox(0, 400, 100, 0);
  d.AddLine(P{0, 2}, P{40, 500});
  d.AddLine(P{30, 2}, P{0, 500});
  d.Begin();
  const std::vector<Line> dl = Walk(d);
  ASSERT_EQ(dl.back().y, 399);
  // Holds on both sides of the crossing only if the list is put back in order when the edges
  // change places.
  for (const Line& l : dl) EXPECT_LE(l.xs[0], l.xs[1]) << l.y;
  // Both lines run upward. Two equal directions have an even sum, so 3 would mean that they
  // differ.
  EXPECT_NE(d.Edges()[0].direction + d.Edges()[1].direction, 3);
}

TEST(ScanEdges, InnerStraightEdgesRoundUpOnEveryRow) {
  WScanConvertInner c;
  Box(c);
  c.AddLine(P{7, 3}, P{7, 9});
  c.AddLine(P{2.25, 3}, P{2.25, 9});
  c.Begin();
  const std::vector<Line> lines = Walk(c);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0].y, 3);
  for (const Line& l : lines) {
    // The lines end at y = 9 and fill rows 3 to 8. Rows reported after that are accepted as long
    // as they carry no edges.
    if (l.y >= 9) {
      EXPECT_TRUE(l.xs.empty());
      continue;
    }
    ASSERT_EQ(l.xs.size(), 2u);
    // 2.25 rounds up to 3, while 7 is already whole and stays where it is.
    EXPECT_EQ(l.xs[0], 3.0);
    EXPECT_EQ(l.xs[1], 7.0);
  }
}

TEST(ScanEdges, CubicExtremaParameters) {
  struct Case {
    double a, b, c;
    std::vector<double> roots;
  };
  // Roots of a + 2bt + 3ct^2 in (0, 1).
  const Case cases[] = {
      {1, -1, 0, {0.5}},                    // c = 0
      {1, 0, 0, {}},                        // constant derivative
      {3, -6, 4, {}},                       // d < 0
      {-0.75, 1.5, -1, {0.5}},              // d = 0 (double root at 0.5)
      {0.36, -1.5, 1.5, {0.1, 0.9 - 0.1}},  // 0.36 - 3t + 4.5t^2: 0.2, 0.4
      {0, -1, 2, {1.0 / 3.0}},              // root at 0 dropped
      {-1, 0, 1, {std::sqrt(1.0 / 3.0)}},   // b = 0
  };
  for (const Case& k : cases) {
    // -1 lies outside (0, 1), so a slot that is counted but not written fails the comparison
    // below.
    double out[2] = {-1, -1};
    const int n = CubicExtremaParameters(k.a, k.b, k.c, out);
    std::vector<double> want;
    // A quarter of the usual discriminant, as the middle coefficient is 2b. With a = 0, b = -1, c
    // = 2 it is 1, and the roots are (1 - 1) / 6 = 0 and (1 + 1) / 6 = 1/3.
    const double d = k.b * k.b - 3 * k.a * k.c;
    if (k.c == 0) {
      if (k.b != 0) want.push_back(-k.a / (2 * k.b));
    } else if (d >= 0) {
      want.push_back((-k.b - std::sqrt(d)) / (3 * k.c));
      // Added only for d > 0, so a double root counts once.
      if (d > 0) want.push_back((-k.b + std::sqrt(d)) / (3 * k.c));
    }
    std::vector<double> inside;
    for (double t : want) {
      if (t > 0 && t < 1) inside.push_back(t);
    }
    // A negative c swaps the two roots of the formula, and the routine's output is compared in
    // ascending order.
    std::sort(inside.begin(), inside.end());
    ASSERT_EQ(n, static_cast<int>(inside.size())) << k.a << " " << k.b << " " << k.c;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(out[i], inside[i], 1e-12);
      // Checks the derivative itself, independently of the reference roots.
      EXPECT_NEAR(k.a + 2 * k.b * out[i] + 3 * k.c * out[i] * out[i], 0.0, 1e-12);
    }
  }
}

P CubicAt(const P* p, double t) {
  const double u = 1 - t, w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
  return P{w0 * p[0].x + w1 * p[1].x + w2 * p[2].x + w3 * p[3].x,
           w0 * p[0].y + w1 * p[1].y + w2 * p[2].y + w3 * p[3].y};
}

// The curve itself (not its control polygon) is monotone in x and y.
bool Monotone(const P* q) {
  int sx = 0, sy = 0;
  P prev = q[0];
  for (int i = 1; i <= 200; ++i) {
    const P c = CubicAt(q, i / 200.0);
    const double dx = c.x - prev.x, dy = c.y - prev.y;
    // Steps within 1e-9 count as flat, so that rounding near an extremum is not taken for a turn.
    const int nx = dx > 1e-9 ? 1 : dx < -1e-9 ? -1 : 0, ny = dy > 1e-9 ? 1 : dy < -1e-9 ? -1 : 0;
    if (nx != 0 && sx != 0 && nx != sx) return false;
    if (ny != 0 && sy != 0 && ny != sy) return false;
    // A flat step keeps the earlier direction, so a rise, a plateau and then a fall are still
    // found.
    if (nx != 0) sx = nx;
    if (ny != 0) sy = ny;
    prev = c;
  }
  return true;
}

TEST(ScanEdges, SplitAtExtrema) {
  // x = sin-like wiggles in both coordinates: two x and two y extrema.
  const P wiggle[4] = {{0, 0}, {30, 20}, {-20, -10}, {10, 5}};
  // Two x and two y extrema give at most five pieces. Neighbours share an end point, so 3 * 5 + 1
  // = 16 points are enough and piece i starts at out[3 * i].
  P out[16];
  EXPECT_EQ(SplitCubicAtExtrema(wiggle, out), 5);
  EXPECT_EQ(out[0], wiggle[0]);
  EXPECT_EQ(out[15], wiggle[3]);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Monotone(&out[3 * i])) << i;
  // A symmetric curve whose x and y extrema coincide: one cut.
  const P shared[4] = {{0, 0}, {10, 10}, {10, 10}, {0, 0}};
  EXPECT_EQ(SplitCubicAtExtrema(shared, out), 2);
  // At t = 0.5 the two inner points weigh 3/8 each and the outer ones are zero: 2 * 3/8 * 10 =
  // 7.5.
  EXPECT_NEAR(out[3].x, 7.5, 1e-12);
  EXPECT_NEAR(out[3].y, 7.5, 1e-12);
  WScanConvertInner c;
  c.SetBox(-100, 100, 100, -100);
  // The array holds the pieces of the shared curve by now and has to be filled again.
  SplitCubicAtExtrema(wiggle, out);
  size_t kept = 0;  // pieces within one scan-line band are dropped
  for (int i = 0; i < 5; ++i) {
    const double f = std::floor(out[3 * i].y);
    bool same = true;
    // A Bezier piece stays in the hull of its control points, so four points in one band keep the
    // whole piece there.
    for (int k = 1; k <= 3; ++k) same = same && std::floor(out[3 * i + k].y) == f;
    kept += same ? 0 : 1;
  }
  c.AddCurve(wiggle);
  EXPECT_EQ(c.EdgeCount(), kept);
  EXPECT_GE(kept, 3u);

  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-100, 100);
  for (int iter = 0; iter < 2000; ++iter) {
    const P p[4] = {{u(rng), u(rng)}, {u(rng), u(rng)}, {u(rng), u(rng)}, {u(rng), u(rng)}};
    const int n = SplitCubicAtExtrema(p, out);
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 5);
    EXPECT_EQ(out[3 * n], p[3]);
    for (int i = 0; i < n; ++i) ASSERT_TRUE(Monotone(&out[3 * i])) << iter << " " << i;
  }
}

double CubicY(const P* p, double t) { return CubicAt(p, t).y; }

TEST(ScanEdges, FitCubicStepOnRandomCubics) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> u(-200, 200);
  int steps = 0;
  for (int iter = 0; iter < 300; ++iter) {
    const P p[4] = {{u(rng), u(rng)}, {u(rng), u(rng)}, {u(rng), u(rng)}, {u(rng), u(rng)}};
    P pieces[16];
    const int n = SplitCubicAtExtrema(p, pieces);
    for (int k = 0; k < n; ++k) {
      P q[4] = {pieces[3 * k], pieces[3 * k + 1], pieces[3 * k + 2], pieces[3 * k + 3]};
      // The stepping below climbs in y. Reversing the control points traces the same curve from
      // its other end.
      if (q[0].y > q[3].y) std::reverse(q, q + 4);
      CubicDifferences x{}, y{};
      double t = 0, dt = 0;
      InitCubicDifferences(q, x, y, t, dt);
      // Targets: every integer row strictly inside the piece.
      for (double row = std::floor(q[0].y) + 1; row < q[3].y - 0.3; row += 1) {
        // Measured from the height actually reached, so the miss of one step is made up in the
        // next and does not add up.
        const double wanted = row - y.value;
        FitCubicStep(y, x, wanted, t, dt);
        ASSERT_LE(t + dt, 1.0 + 1e-12);
        ASSERT_LE(std::fabs(y.d1 - wanted), 0.3 + 1e-9) << iter << " " << k << " " << row;
        // Each value takes the old difference below it, so the order matters: updating d1 before
        // value would advance by the wrong amount.
        y.value += y.d1;
        y.d1 += y.d2;
        y.d2 += y.d3;
        x.value += x.d1;
        x.d1 += x.d2;
        x.d2 += x.d3;
        t += dt;
        // Compares the summed differences with a direct evaluation at the same t, which exposes
        // drift and a t out of step with y.
        ASSERT_NEAR(y.value, CubicY(q, t), 1e-6);
        ++steps;
      }
    }
  }
  // Guards against a loop that passes because hardly any piece contained a row.
  EXPECT_GT(steps, 1000);
}

}  // namespace
