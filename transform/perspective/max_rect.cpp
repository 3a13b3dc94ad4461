// The largest axis-aligned rectangle inside a convex quadrilateral: a coarse
// search over left edges and row pairs on the parallel-loop runtime, then a
// finer one around the winner.
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/parallel/parallel_loops.h"
#include "platform/zndmath/zndmath.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/perspective.h"

namespace QmkRip {

namespace {

// Halves go away from zero whatever the rounding mode: 2.5 gives 3, -2.5 gives -3.
int RoundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

// The order in which a single-thread search visits candidates: left edge
// ascending, lower row descending, upper row ascending. Among equal areas
// the earlier candidate wins.
bool VisitedBefore(const MaxRectInQuad::ResultVariables& a,
                   const MaxRectInQuad::ResultVariables& b) {
  if (a.corner.x != b.corner.x) return a.corner.x < b.corner.x;
  // Search walks yA downward, so the larger y is the earlier visit.
  if (a.corner.y != b.corner.y) return a.corner.y > b.corner.y;
  return a.height < b.height;
}

}  // namespace

MaxRectInQuad::MaxRectInQuad(const std::array<POINT, 4>& corners) : corners_(corners) {}

// The corners run around the perimeter because Initialize joins array neighbours into edges; a
// crosswise order would give diagonals.
MaxRectInQuad::MaxRectInQuad(const RECT& r)
    : corners_{POINT{r.left, r.top}, POINT{r.right, r.top}, POINT{r.right, r.bottom},
               POINT{r.left, r.bottom}} {}

// Shifts the corners, and the centre if one is set, so that the bounds start at (0, 0) and rows
// can index the table in ComputeMaxRect. RotateQuad and SetRectCenter belong before this call,
// since the edges, the bounds and the centre's shift are worked out here. The rectangle found is
// in the shifted frame.
void MaxRectInQuad::Initialize() {
  int32_t minX = corners_[0].x, maxX = corners_[0].x, minY = corners_[0].y, maxY = corners_[0].y;
  for (const POINT& p : corners_) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  for (POINT& p : corners_) p = POINT{p.x - minX, p.y - minY};
  if (hasCentre_) centre_ = POINT{centre_.x - minX, centre_.y - minY};
  // top holds the largest row and bottom is 0: corners with y from 20 to 120 give top 100.
  bounds_ = RECT{0, maxY - minY, maxX - minX, 0};
  for (int i = 0; i < 4; ++i) {
    const POINT& a = corners_[(i + 3) % 4];
    const POINT& b = corners_[i];
    edges_[i] = QuadEdge{a.x, a.y, b.x, b.y};
  }
  initialised_ = true;
}

void MaxRectInQuad::RotateQuad(int angle, const POINT& pivot) {
  MATRIX m;
  UTLGetIdentityMatrix(m);
  UTLRotateMatrixAround(m, angle, pivot.x, pivot.y);
  UTLTransformPoint(corners_.data(), m, 4);
}

void MaxRectInQuad::SetRectCenter(const POINT& centre) {
  centre_ = centre;
  hasCentre_ = true;
}

// Intersects the infinite lines through both segments as y = m x + c, so callers confirm with
// WithinEdge that the point is on the edge. On false, out is left as it was.
bool MaxRectInQuad::LineIntersect(const QuadEdge& e, const QuadEdge& f, POINT& out) const {
  const double dy1 = double(e.y2) - e.y1, dy2 = double(f.y2) - f.y1;
  if (std::fabs(dy1) < 3 && std::fabs(dy2) < 3) return false;
  const double dx1 = double(e.x2) - e.x1, dx2 = double(f.x2) - f.x1;
  if (std::fabs(dx1) < 3 && std::fabs(dx2) < 3) return false;
  if (std::fabs(dy2 * dx1 - dx2 * dy1) < 1e-8) return false;
  const double m1 = dx1 == 0 ? 1e10 : dy1 / dx1;
  const double m2 = dx2 == 0 ? 1e10 : dy2 / dx2;
  const double c1 = e.y1 - m1 * e.x1, c2 = f.y1 - m2 * f.x1;
  const double d = m2 - m1;
  // An edge rising 5 over 1000 columns passes the rise test above, but its slope of 0.005 gives no
  // crossing with a row.
  if (std::fabs(d) <= 0.01) return false;
  out = POINT{RoundHalfAway((c1 - c2) / d), RoundHalfAway((c1 * m2 - c2 * m1) / d)};
  return true;
}

namespace {

bool WithinEdge(const MaxRectInQuad::QuadEdge& e, const POINT& p) {
  return p.x >= std::min(e.x1, e.x2) && p.x <= std::max(e.x1, e.x2) &&
         p.y >= std::min(e.y1, e.y2) && p.y <= std::max(e.y1, e.y2);
}

}  // namespace

std::tuple<int, int> MaxRectInQuad::GetYIntersect(int x) { return ColumnRange(x); }

std::tuple<int, int> MaxRectInQuad::ColumnRange(int x) const {
  // The range starts reversed, low at the greatest row and high at 0, so crossings at 20 and 80
  // replace both. Without a crossing it stays reversed and Search's outer loop does not run.
  int low = bounds_.top, high = bounds_.bottom;
  const QuadEdge column{x, bounds_.top, x, bounds_.bottom};
  for (const QuadEdge& e : edges_) {
    POINT p{};
    if (LineIntersect(e, column, p) && WithinEdge(e, p)) {
      low = std::min(low, p.y);
      high = std::max(high, p.y);
    }
  }
  return {low, high};
}

int MaxRectInQuad::GetXIntersect(int y) const {
  const QuadEdge row{bounds_.left + 1, y, bounds_.right - 1, y};
  int right = bounds_.left + 1;
  bool found = false;
  for (const QuadEdge& e : edges_) {
    POINT p{};
    if (LineIntersect(e, row, p) && WithinEdge(e, p)) {
      // The first crossing replaces the fallback column instead of competing with it, so a
      // crossing at column 0 yields 0, not 1.
      right = found ? std::max(right, p.x) : p.x;
      found = true;
    }
  }
  return right;
}

void MaxRectInQuad::Search(int x, int step, const int* right, ResultVariables& best,
                           int64_t& bestArea, bool orderTies) const {
  const auto [low, high] = ColumnRange(x);
  for (int yA = high - 1; yA >= low; yA -= step) {
    const int rightA = right[yA];
    for (int yB = yA; yB <= high - 1; yB += step) {
      // In a convex shape the rows between yA and yB reach at least as far right as the shorter of
      // the two, so checking the end rows is enough.
      const int width = std::min(rightA, right[yB]) - x;
      const int height = yB - yA;
      if (hasCentre_) {
        // The centre must lie half a width from the left edge, to within one step: x = 10, centre
        // 60 and width 100 give |50 - 50| = 0, which passes.
        const bool horizontal = std::abs(std::abs(x - centre_.x) - width / 2) < step;
        const bool vertical = std::abs(std::abs(centre_.y - yA) - height / 2) < step;
        if (!(horizontal && vertical)) continue;
      }
      const int64_t area = int64_t{width} * height;
      // With orderTies off, an equal area loses to the one already held. With it on, VisitedBefore
      // decides, except at area 0, where best may not hold a real candidate yet.
      if (area < bestArea || (area == bestArea && (!orderTies || area <= 0))) continue;
      const ResultVariables candidate{static_cast<double>(area), height, width, POINT{x, yA}};
      if (area > bestArea || VisitedBefore(candidate, best)) {
        best = candidate;
        bestArea = area;
      }
    }
  }
}

RECT MaxRectInQuad::ComputeMaxRect() {
  if (!initialised_) Initialize();
  std::vector<int> right(static_cast<size_t>(std::max(bounds_.top, 0)) + 1);
  for (int y = 0; y <= bounds_.top; ++y) right[static_cast<size_t>(y)] = GetXIntersect(y);
  // The column ranges stay inside the bounds, so rows index the table.
  const int cores = std::max(2u, ZndUtils::StdThread::GetCapConcurrency());
  // The left edge of a rectangle around the centre cannot lie to the right of it, so the search
  // stops at the centre column.
  const int span = hasCentre_ ? centre_.x : bounds_.right - bounds_.left;
  // Integer division leaves a remainder for the extra item below: a span of 1003 on 8 cores gives
  // chunks of 125 up to column 1000, then 1000 to 1003, searched in steps of 10.
  const int chunk = std::max(1, span / cores);
  const int step = std::max(1, static_cast<int>(0.01 * span));
  std::vector<BitOfWork> work;
  for (int k = 0; k < cores; ++k) {
    work.push_back(BitOfWork{bounds_.left + k * chunk, bounds_.left + (k + 1) * chunk});
  }
  if (int64_t{cores} * chunk < span) {
    work.push_back(BitOfWork{bounds_.left + cores * chunk, bounds_.left + span});
  }

  struct Best {
    ResultVariables result;
    int64_t area = 0;
  };
  ZndParallel::Combinable<Best> perThread([] { return Best{}; });
  ZndParallel::ParallelForEach(work.begin(), work.end(), [&](const BitOfWork& item) {
    Best& local = perThread.Local();
    for (int x = item.first; x < item.end; x += step) {
      Search(x, step, right.data(), local.result, local.area, true);
    }
  });
  // Combined in the order a single thread would have visited them.
  Best best;
  perThread.CombineEach([&](const Best& b) {
    if (b.area > best.area ||
        (b.area == best.area && b.area > 0 && VisitedBefore(b.result, best.result))) {
      best = b;
    }
  });

  // Searches one coarse step to either side of the winner: a step of 20 becomes 2. The coarse
  // result stays in best, so this pass can replace it only with a larger area.
  if (step > 1) {
    const int fine = std::max(1, static_cast<int>(0.1 * step));
    const int first = std::max(best.result.corner.x - step, bounds_.left);
    const int end = std::min(best.result.corner.x + step, bounds_.right);
    for (int x = first; x < end; x += fine) {
      Search(x, fine, right.data(), best.result, best.area, false);
    }
  }
  const ResultVariables& r = best.result;
  RECT out{r.corner.x, r.corner.y, r.corner.x + r.width, r.corner.y + r.height};
  if (out.left > out.right) std::swap(out.left, out.right);
  if (out.top > out.bottom) std::swap(out.top, out.bottom);
  return out;
}

// Gives the longer side the length size and keeps the shorter at 1 or more: 400 x 100 with size 50
// gives 50 x 13, from 12.5. A null pointer or zero side leaves the outputs unwritten.
void FitRect(int w, int h, int size, int* outWidth, int* outHeight) {
  if (!outWidth || !outHeight || w == 0 || h == 0) return;
  const double r = static_cast<double>(w) / h;
  if (w > h) {
    *outWidth = size;
    *outHeight = RoundHalfAway(std::max(size / r, 1.0));
  } else {
    *outHeight = size;
    *outWidth = RoundHalfAway(std::max(size * r, 1.0));
  }
}

}  // namespace QmkRip
