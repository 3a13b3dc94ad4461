// The tiling grid iterators: walk order, stagger, parities, bounds and block
// vectors.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "fills/pattern/grid_iterator.h"

namespace {

using Cells = std::vector<std::pair<int, int>>;

Cells Walk(CGridIterator& it) {
  Cells cells;
  int x, y;
  while (it.Next(x, y) && cells.size() < 1000) cells.emplace_back(x, y);
  return cells;
}

TEST(GridIterator, WalkOrders) {
  CGridIterator it;
  InitGridIterator(&it, 0, 0, 2, 3, nullptr, 0);
  EXPECT_EQ(Walk(it), (Cells{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
  int x = 9, y = 9;
  EXPECT_EQ(it.Next(x, y), 0);
  EXPECT_EQ(x, 9);
  // Column stagger walks columns as the outer lines.
  const _RTILINGOPTS columns{0, 1, 0.5, 0, 0};
  InitGridIterator(&it, 0, 0, 2, 3, &columns, 0);
  EXPECT_EQ(Walk(it), (Cells{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}));
  // An empty range reports no cell.
  InitGridIterator(&it, 0, 0, 0, 3, nullptr, 0);
  EXPECT_TRUE(Walk(it).empty());
  double px, py;
  InitGridIterator(&it, 4, 4, 2, -1, nullptr, 0);
  EXPECT_EQ(it.NextPoint(px, py), 0);
}

TEST(GridIterator, StaggerStep) {
  struct Case {
    int k;
    double q, whole, part;
  } cases[] = {{-1, 0.3, -1.0, 0.7},
               {1, 0.5, 0.0, 0.5},
               {2, 0.5, 1.0, 0.0},
               {-3, 0.5, -2.0, 0.5},
               {0, 0.25, 0.0, 0.0}};
  for (const Case& c : cases) {
    double w, p;
    StaggerStep(c.k, c.q, w, p);
    EXPECT_DOUBLE_EQ(w, c.whole) << c.k;
    EXPECT_NEAR(p, c.part, 1e-12) << c.k;
  }
}

// Per row: the x of the first cell as NextPoint reports it and the mirror
// parity of that cell.
std::vector<std::pair<double, int>> RowStarts(CGridIterator& it) {
  std::vector<std::pair<double, int>> starts;
  double x, y, lastY = -1e9;
  int mp, fp;
  while (it.NextPointWithParity(x, y, mp, fp)) {
    if (y != lastY) starts.emplace_back(x, mp);
    lastY = y;
  }
  return starts;
}

TEST(GridIterator, StaggerAndParities) {
  CGridIterator plain;
  const _RTILINGOPTS half{1, 0, 0.5, 0, 0};
  InitGridIterator(&plain, 0, 0, 3, 4, &half, 0);
  const auto a = RowStarts(plain);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_DOUBLE_EQ(a[0].first, 0.0);
  EXPECT_DOUBLE_EQ(a[1].first, 0.5);
  EXPECT_DOUBLE_EQ(a[2].first, 0.0);
  EXPECT_EQ(plain.currentStaggerWhole, 1.0);
  // With mirror the period is 2: fraction 0.25 gives the same shifts, and
  // row 2, shifted by one whole cell, swaps its mirrored and plain cells.
  CGridIterator mirrored;
  const _RTILINGOPTS quarter{1, 0, 0.25, 1, 0};
  InitGridIterator(&mirrored, 0, 0, 3, 4, &quarter, 0);
  const auto b = RowStarts(mirrored);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_DOUBLE_EQ(b[1].first, 0.5);
  EXPECT_DOUBLE_EQ(b[2].first, 0.0);
  EXPECT_EQ(b[0].second, 0);
  EXPECT_EQ(b[2].second, 1);
  // A zero fraction: no shift and no parity change, the extra cells walked.
  CGridIterator zero;
  const _RTILINGOPTS none{1, 0, 0.0, 1, 0};
  InitGridIterator(&zero, 0, 0, 3, 4, &none, 1);
  EXPECT_EQ(zero.staggerOn, 0u);
  const auto c = RowStarts(zero);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_DOUBLE_EQ(c[1].first, -2.0);
  EXPECT_EQ(c[0].second, c[2].second);
  EXPECT_EQ(Walk(zero).size(), 0u);  // the walk is over
  InitGridIterator(&zero, 0, 0, 3, 4, &none, 1);
  EXPECT_EQ(Walk(zero).size(), 18u);
}

TEST(GridIterator, GetRectRoundsOutwardAndInclusive) {
  CGridIterator it;
  InitGridIterator(&it, 0, 0, 1, 3, nullptr, 0);
  RECT r;
  it.GetRect(r, 1);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 2);
  // [0.2, 2.7]: a stagger of 0.2 with the exact range.
  CVectorIterator v;
  const _RTILINGOPTS s{1, 0, 0.2, 0, 0};
  InitGridIterator(&v, 1, 0, 1, 2, &s, 0);
  v.origin = {0, 0};
  v.columnStep = {1.25, 0};
  v.rowStep = {0, 1};
  v.staggerVector = {1.25, 0};
  CGridIterator::Bounds b;
  v.GetBounds(b, 1);
  EXPECT_NEAR(b.left, 0.25, 1e-12);
  EXPECT_NEAR(b.right, 2.75, 1e-12);
  v.GetRect(r, 1);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 2);
}

TEST(GridIterator, RangeOfRectFloorsNegativeNumerators) {
  const RECT cell{10, 29, 19, 20};  // 10 x 10 cells from (10, 20)
  const RECT area{-5, 45, 31, 0};
  int32_t row, column, rows, columns;
  GridRangeOfRect(row, column, rows, columns, &cell, &area);
  EXPECT_EQ(column, -2);  // floor(-15 / 10)
  EXPECT_EQ(columns, 5);  // through floor(21 / 10) = 2
  EXPECT_EQ(row, -2);     // floor(-20 / 10)
  EXPECT_EQ(rows, 5);     // through floor(25 / 10) = 2
}

TEST(GridIterator, OrthogonalStaggerKeepsItsRemainder) {
  COrthogTilingIterator it;
  const _RTILINGOPTS s{1, 0, 0.25, 0, 0};
  InitGridIterator(&it, 0, 0, 2, 2, &s, 0);
  it.cellWidth = 10;
  it.cellHeight = 8;
  it.staggerLength = 10;
  double x, y;
  ASSERT_TRUE(it.NextPoint(x, y));
  EXPECT_EQ(x, 0.0);
  ASSERT_TRUE(it.NextPoint(x, y));
  EXPECT_EQ(x, 10.0);
  int ix, iy;
  ASSERT_TRUE(it.Next(ix, iy));
  EXPECT_EQ(ix, 3);  // 2.5 rounded away from zero
  EXPECT_EQ(iy, 8);
  EXPECT_DOUBLE_EQ(it.staggerRemainder, -0.5);
  ASSERT_TRUE(it.NextPoint(x, y));
  EXPECT_DOUBLE_EQ(x, 12.5);
  int w, h, length, rowMajor;
  double blockStagger;
  it.GetBlockSize(w, h, blockStagger, length, rowMajor);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 16);
  EXPECT_EQ(length, 10);
  EXPECT_DOUBLE_EQ(blockStagger, 0.5);  // the third row's shift
  EXPECT_EQ(rowMajor, 1);
}

TEST(GridIterator, BlockSizeWithParityAndVectors) {
  CGridIterator it;
  const _RTILINGOPTS s{1, 0, 0.25, 1, 0};  // period 2: 0.5 per row
  InitGridIterator(&it, 0, 0, 1, 4, &s, 1);
  int w, h, length, rowMajor;
  double blockStagger;
  it.GetBlockSize(w, h, blockStagger, length, rowMajor);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(length, 2);
  EXPECT_DOUBLE_EQ(blockStagger, 0.25);  // row 1: a fraction of 0.5 over period 2
  InitGridIterator(&it, 0, 0, 2, 4, &s, 1);
  it.GetBlockSize(w, h, blockStagger, length, rowMajor);
  // Row 2 is shifted by one whole cell: the other parity adds 1.0.
  EXPECT_DOUBLE_EQ(blockStagger, 0.5);
  POINT c, r, sv;
  it.GetIntBlockVectors(c, r, blockStagger, sv, rowMajor);
  EXPECT_EQ(c.x, 4);
  EXPECT_EQ(r.y, 2);
  EXPECT_EQ(sv.x, 2);

  CVectorIterator v;
  InitGridIterator(&v, 0, 0, 2, 3, nullptr, 0);
  v.columnStep = {3.0, 4.0};
  v.rowStep = {0.0, 2.0};
  v.staggerVector = {1.0, 0.0};
  CGridIterator::Vector cv, rv, svv;
  v.GetBlockVectors(cv, rv, blockStagger, svv, rowMajor);
  EXPECT_EQ(cv, (CGridIterator::Vector{9.0, 12.0}));
  EXPECT_EQ(rv, (CGridIterator::Vector{0.0, 4.0}));
  v.GetBlockSize(w, h, blockStagger, length, rowMajor);
  EXPECT_EQ(w, 15);
  EXPECT_EQ(h, 4);
  EXPECT_EQ(length, 1);
}

TEST(GridIterator, ExactBoundsLeaveTheWalkUndisturbed) {
  CTransformedPtIterator it;
  const _RTILINGOPTS s{1, 0, 0.3, 0, 0};
  InitGridIterator(&it, 0, 0, 3, 3, &s, 1);
  it.cellWidth = 16;
  it.cellHeight = 16;
  it.staggerLength = 16;
  it.matrix = MATRIX{0.8, -0.6, 100, 0.6, 0.8, 50};
  it.shiftX = 0.25;
  CGridIterator::Bounds before, exact;
  it.GetBounds(before, 0);
  it.GetBounds(exact, 1);
  EXPECT_LT(exact.left, exact.right);
  // A walk after GetBounds starts at the first cell and equals a fresh walk.
  std::vector<std::pair<double, double>> a, b;
  double x, y;
  ASSERT_TRUE(it.NextPoint(x, y));
  a.emplace_back(x, y);
  it.GetBounds(exact, 1);
  while (it.NextPoint(x, y)) a.emplace_back(x, y);
  CTransformedPtIterator fresh = it;
  InitGridIterator(&fresh, 0, 0, 3, 3, &s, 1);
  while (fresh.NextPoint(x, y)) b.emplace_back(x, y);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 15u);
  // The first cell, (-2, 0), mapped.
  const MATRIX::Point p = it.matrix(MATRIX::Point{-32.0, 0.0});
  EXPECT_DOUBLE_EQ(a[0].first, p.x + 0.25);
  EXPECT_DOUBLE_EQ(a[0].second, p.y);
  // Every walked cell lies in the exact box.
  for (const auto& q : a) {
    EXPECT_GE(q.first, exact.left - 1e-9);
    EXPECT_LE(q.first, exact.right + 1e-9);
    EXPECT_GE(q.second, exact.bottom - 1e-9);
    EXPECT_LE(q.second, exact.top + 1e-9);
  }
}

}  // namespace
