/*
 * Turns a filled path and an optional clip path into coverage spans for the pixels of a box. Fill
 * prepares row buckets and column arrays, AddPath flattens each path, and its lines pass through
 * clipping and row splitting until InsertEdge files one-row pieces from a pool. Sweep then takes
 * the rows upward: SweepRow cuts and groups pieces, SweepGroup carries a vertical profile of fill
 * states rightward, AddBoundary sums boundaries per column and EmitRow queues spans. Buckets and
 * column arrays must be zero again when a fill ends, or be marked for clearing, because later
 * fills reuse them.
 */
#include "rasterizer/scan/scan_area.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/zndmath/bezier.h"
#include "rasterizer/sinks/rip_bitmap.h"

namespace {

// Absolute tolerance within which the last and first points of an untyped polygon count as equal,
// so that AddPath adds no closing line.
constexpr double kEps = 2.220446049250313e-16;

// Nearest multiple of 1/64, ties to even (the default rounding mode).
inline double Snap64(double v) { return std::nearbyint(v * 64.0) / 64.0; }

// x on the line through (x0, y0) and (x1, y1) at y, kept within the two x.
inline double XAt(double x0, double y0, double x1, double y1, double y) {
  // The two early returns give back the stored ends exactly, so neighbouring pieces meet without a
  // rounding gap. Together they also catch y0 == y1 before the division.
  if (y <= y0) return x0;
  if (y >= y1) return x1;
  const double x = x0 + (x1 - x0) * ((y - y0) / (y1 - y0));
  const double lo = std::min(x0, x1), hi = std::max(x0, x1);
  return x < lo ? lo : x > hi ? hi : x;
}

// y at which the line crosses x, kept within the two y.
inline double YAt(double x0, double y0, double x1, double y1, double x) {
  // A vertical line has no single crossing, so the lower y stands in for it instead of a division
  // by zero.
  if (x1 == x0) return y0;
  const double y = y0 + (y1 - y0) * ((x - x0) / (x1 - x0));
  return y < y0 ? y0 : y > y1 ? y1 : y;
}

inline bool Finite(const ZndMath::vector2dT<double, 1>& p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace

// The first 200 records live in edgeBlock_ inside the converter, so small fills need no allocation
// for edges. On a 64-bit build a record takes 88 bytes, already a multiple of 8, so the pool's
// rounding does not make its stride outgrow that array. The last argument makes a failed
// allocation throw, which Fill catches.
WScanConvertArea::WScanConvertArea()
    : edgePool_(sizeof(AREA_EDGE), kEdgeBlock, kEdgeBlock, edgeBlock_, true) {}

WScanConvertArea::~WScanConvertArea() {
  std::free(heapBuckets_);
  edgePool_.Reset(true);
}

uint32_t WScanConvertArea::Fill(const Point* points, const NODETYPE* types, int64_t count,
                                const RECT& box, CRIPBitmap* sink, uint32_t nonzero,
                                uint16_t clipKind, const Point* clipPoints,
                                const NODETYPE* clipTypes, int64_t clipCount,
                                uint32_t clipNonzero) {
  // An empty box counts as done; 0 is kept for running out of memory.
  if (box.right < box.left || box.top < box.bottom) return 1;
  const int64_t rows64 = int64_t{box.top} - box.bottom + 1;
  const int64_t cols64 = int64_t{box.right} - box.left + 1;
  ROW_BUCKET stackBuckets[kStackRows];
  const int32_t rows = static_cast<int32_t>(rows64);
  // Up to kStackRows rows the buckets live on this call's stack, and a heap array from an earlier,
  // taller fill is left alone for later use.
  if (rows64 <= kStackRows) {
    buckets_ = stackBuckets;
    std::memset(static_cast<void*>(stackBuckets), 0, sizeof(ROW_BUCKET) * size_t(rows));
  } else {
    // An unchanged height reuses the array: every fill leaves it empty.
    if (heapBuckets_ == nullptr || rows_ != rows) {
      std::free(heapBuckets_);
      // Cleared before the allocation so that rows_ never describes an array that was not
      // obtained.
      rows_ = 0;
      heapBuckets_ = static_cast<ROW_BUCKET*>(std::calloc(size_t(rows), sizeof(ROW_BUCKET)));
      if (heapBuckets_ == nullptr) return 0;
      rows_ = rows;
    }
    buckets_ = heapBuckets_;
  }
  // Starts as an inverted range which InsertEdge widens. For rows 0 to 9 it begins as low 9 and
  // high 0, so if no piece is filed neither the sweep nor the cleanup visits a row.
  lowRow_ = box.top;
  highRow_ = box.bottom;
  bool swept = false;
  uint32_t result = 1;
  if (points != nullptr && sink != nullptr && count >= 3) {
    try {
      // The column arrays are left zero by every row; clear them only when
      // they grow or a fill stopped halfway.
      const size_t columns = size_t(cols64) + 2;
      // The arrays hold two columns more than the box. Pieces lying exactly on the right border
      // fall at index width, so a box of 10 columns uses index 10 as well.
      if (columns > clearedColumns_ || columnsDirty_) {
        cover_.resize(columns);
        area_.resize(columns);
        touched_.resize(columns);
        std::memset(cover_.data(), 0, columns * sizeof(double));
        std::memset(area_.data(), 0, columns * sizeof(double));
        std::memset(touched_.data(), 0, columns);
        clearedColumns_ = columns;
        columnsDirty_ = false;
      }
      touchedList_.clear();
      // Set before any work that can throw: an exception skips the reset below, and the next fill
      // then clears the arrays.
      columnsDirty_ = true;

      left_ = box.left;
      top_ = box.top;
      right_ = box.right;
      bottom_ = box.bottom;
      leftD_ = box.left;
      // The box is inclusive, so its upper and right borders lie one past the last pixel: rows 0
      // to 9 end at y = 10.
      topD_ = double(box.top) + 1.0;
      rightD_ = double(box.right) + 1.0;
      bottomD_ = box.bottom;
      sink_ = sink;
      nonzero_ = nonzero;
      clipKind_ = 0;
      clipNonzero_ = 0;
      // An unknown node kind in the main path makes this false, and the fill then draws nothing
      // but still returns 1.
      if (AddPath(points, types, count, 0)) {
        if (clipCount > 0 && clipPoints != nullptr) {
          // Set only when a clip path is really added. Otherwise kind 1 without any clip pieces
          // would leave every pixel outside the clip and draw nothing.
          clipKind_ = clipKind;
          clipNonzero_ = clipNonzero;
          AddPath(clipPoints, clipTypes, clipCount, 1);
        }
        Sweep();
        swept = true;
      }
      columnsDirty_ = false;
    } catch (const WMemPool::WAllocationException&) {
      sink->DiscardPending();
      result = 0;
    } catch (const std::bad_alloc&) {
      sink->DiscardPending();
      result = 0;
    }
  }
  // Pieces left behind by a path that stopped early or by a failure.
  if (!swept) {
    // The heap array must be all zero for its next use, and the records these buckets point to are
    // given up by the pool reset below.
    for (int32_t r = lowRow_; r <= highRow_; ++r) buckets_[r - box.bottom] = ROW_BUCKET{};
  }
  // The pointer may refer to the local stack array, which ends with this call.
  buckets_ = nullptr;
  // Blocks taken by this fill stay for the next one (released with the
  // converter), so that repeated large fills do not allocate again.
  edgePool_.Reset(false);
  return result;
}

// Feeds every segment of a path to AddLine, closing open subpaths. On false, the pieces filed so
// far remain in the buckets for the caller to deal with.
bool WScanConvertArea::AddPath(const Point* points, const NODETYPE* types, int64_t count,
                               uint32_t clip) {
  if (types == nullptr) {
    for (int64_t i = 1; i < count; ++i) AddLine(points[i - 1], points[i], clip);
    const Point& a = points[count - 1];
    const Point& b = points[0];
    if (!(std::fabs(a.x - b.x) <= kEps && std::fabs(a.y - b.y) <= kEps)) AddLine(a, b, clip);
    return true;
  }
  // A path that does not begin with a move starts at its first point. A leading line node then
  // runs from that point to itself and is dropped later for having no height.
  Point current = points[0], start = points[0];
  bool previousWasMove = true;
  for (int64_t i = 0; i < count; ++i) {
    switch (QmkCrv::GetNodeKind(types[i])) {
      case QmkCrv::kNodeMoveTo:
        // An open subpath is closed before the next one starts, since a gap would let its winding
        // leak to the right across the row. A move followed directly by another move adds nothing.
        if (i > 0 && !previousWasMove && (current.x != start.x || current.y != start.y)) {
          AddLine(current, start, clip);
        }
        start = current = points[i];
        previousWasMove = true;
        break;
      case QmkCrv::kNodeLineTo:
        AddLine(current, points[i], clip);
        current = points[i];
        previousWasMove = false;
        break;
      case QmkCrv::kNodeCurveTo: {
        if (i + 2 >= count) {
          // A curve without its two further points ends the path.
          i = count;
          // Leaves only the switch; the loop then ends because i equals count, and the closing
          // line after it is still added.
          break;
        }
        const Point ctrl[4] = {current, points[i], points[i + 1], points[i + 2]};
        Point out[257] = {};
        const int n = ZndMath::AdaptiveBezierToLines(ctrl, out, 1.0, 256);
        // n segments use the points out[0] to out[n], so the 257 entries have room for 256
        // segments.
        for (int k = 1; k <= n; ++k) AddLine(out[k - 1], out[k], clip);
        current = points[i + 2];
        previousWasMove = false;
        // Together with the loop's own step this passes all three points of the curve.
        i += 2;
        break;
      }
      default: return false;
    }
  }
  if (!previousWasMove && (current.x != start.x || current.y != start.y)) {
    AddLine(current, start, clip);
  }
  return true;
}

void WScanConvertArea::AddLine(const Point& a, const Point& b, uint32_t clip) {
  // One NaN or infinite coordinate drops the whole segment, so the arithmetic further down starts
  // from finite ends.
  if (!Finite(a) || !Finite(b)) return;
  if (a.y <= b.y) {
    AddEdge(a, b, 1, clip);
  } else {
    // The ends are swapped so that y rises from here on; direction keeps the original sense for
    // the winding count.
    AddEdge(b, a, -1, clip);
  }
}

void WScanConvertArea::AddEdge(Point lower, Point upper, int32_t direction, uint32_t clip) {
  // Snapping comes before every test, so two edges that share a point also share its snapped y and
  // the contour stays closed. An edge from y = 0.001 to 0.007 has both ends at 0 afterwards and is
  // dropped as horizontal.
  lower.y = Snap64(lower.y);
  upper.y = Snap64(upper.y);
  if (!(lower.y < upper.y)) return;
  if (!(topD_ > lower.y && upper.y > bottomD_)) return;
  // An edge left of the box still changes the winding of all pixels to its right, so it is kept as
  // a vertical piece on the left border.
  if (lower.x <= leftD_ && upper.x <= leftD_) {
    AddBorderEdge(lower.y, upper.y, direction, clip);
    return;
  }
  // Winding is carried from left to right, so an edge at or beyond the right border cannot affect
  // a pixel of the box.
  if (lower.x >= rightD_ && upper.x >= rightD_) return;
  bool moved = false;
  if (lower.y < bottomD_) {
    lower.x = XAt(lower.x, lower.y, upper.x, upper.y, bottomD_);
    lower.y = bottomD_;
    moved = true;
  }
  if (upper.y > topD_) {
    upper.x = XAt(lower.x, lower.y, upper.x, upper.y, topD_);
    upper.y = topD_;
    moved = true;
  }
  if (moved) {
    if (!std::isfinite(lower.x) || !std::isfinite(upper.x)) return;
    // Cutting at the lower or upper border can leave a remainder that lies wholly on one side, so
    // the side tests are repeated. AddClippedEdge relies on this: when one end is outside a
    // border, the other is strictly inside it.
    if (lower.x <= leftD_ && upper.x <= leftD_) {
      AddBorderEdge(lower.y, upper.y, direction, clip);
      return;
    }
    if (lower.x >= rightD_ && upper.x >= rightD_) return;
  }
  AddClippedEdge(lower, upper, direction, clip);
}

void WScanConvertArea::AddBorderEdge(double y0, double y1, int32_t direction, uint32_t clip) {
  // Happens when an edge crosses the left border at the very height of its outer end.
  if (y0 == y1) return;
  if (y0 < bottomD_) y0 = bottomD_;
  if (y1 > topD_) y1 = topD_;
  if (!(y0 < y1)) return;
  SplitEdgeIntoRows(leftD_, y0, leftD_, y1, direction, clip);
}

void WScanConvertArea::AddClippedEdge(Point lower, Point upper, int32_t direction, uint32_t clip) {
  // Left border: the part left of it keeps only its winding, as a border
  // piece.
  if (lower.x < leftD_ || upper.x < leftD_) {
    // With the border at 0, an edge from (-3, 0) to (1, 4) crosses at y = 3. It files a border
    // piece from 0 to 3 and goes on as (0, 3) to (1, 4).
    const double y = Snap64(YAt(lower.x, lower.y, upper.x, upper.y, leftD_));
    const bool lowerOutside = lower.x < leftD_;
    const double insideY = lowerOutside ? upper.y : lower.y;
    const double outsideY = lowerOutside ? lower.y : upper.y;
    // The crossing snapped onto the inner end, so no height is left inside and the whole edge
    // becomes vertical on the border.
    if (y == insideY) {
      if (y == outsideY) return;
      lower.x = upper.x = leftD_;
    } else if (lowerOutside) {
      AddBorderEdge(lower.y, y, direction, clip);
      lower = Point{leftD_, y};
    } else {
      AddBorderEdge(y, upper.y, direction, clip);
      upper = Point{leftD_, y};
    }
  }
  // Right border: what lies right of it does not reach the box.
  if (lower.x > rightD_ || upper.x > rightD_) {
    // With the border at 10, an edge from (8, 0) to (12, 4) crosses at y = 2 and goes on as (8, 0)
    // to (10, 2); the rest is dropped without a border piece.
    const double y = Snap64(YAt(lower.x, lower.y, upper.x, upper.y, rightD_));
    const bool lowerOutside = lower.x > rightD_;
    const double insideY = lowerOutside ? upper.y : lower.y;
    if (y == insideY) return;
    if (lowerOutside) {
      lower = Point{rightD_, y};
    } else {
      upper = Point{rightD_, y};
    }
  }
  SplitEdgeIntoRows(lower.x, lower.y, upper.x, upper.y, direction, clip);
}

void WScanConvertArea::SplitEdgeIntoRows(double x0, double y0, double x1, double y1,
                                         int32_t direction, uint32_t clip) {
  if (!(y0 < y1)) return;
  double cx = x0, cy = y0;
  // Cuts at the whole y strictly between the ends: 2.5 to 5 gives 2.5 to 3, 3 to 4 and 4 to 5, and
  // nothing is filed for row 5. Each x comes from the full edge, so rounding does not build up
  // from row to row.
  for (double y = std::floor(y0) + 1.0; y < y1; y += 1.0) {
    const double x = XAt(x0, y0, x1, y1, y);
    InsertEdge(cx, cy, x, y, direction, clip);
    cx = x;
    cy = y;
  }
  InsertEdge(cx, cy, x1, y1, direction, clip);
}

void WScanConvertArea::InsertEdge(double x0, double y0, double x1, double y1, int32_t direction,
                                  uint32_t clip) {
  if (!(y0 < y1)) return;
  const double row = std::floor(y0);
  // Guards the bucket index computed below, which has no check of its own.
  if (!(row >= bottomD_ && row < topD_)) return;
  // Interpolation never leaves the box, but keep the sweep's columns safe.
  x0 = std::clamp(x0, leftD_, rightD_);
  x1 = std::clamp(x1, leftD_, rightD_);
  // Throws when memory runs out, before the bucket is changed, so its list stays intact for the
  // cleanup in Fill.
  AREA_EDGE* e = static_cast<AREA_EDGE*>(edgePool_.Alloc());
  e->x0 = x0;
  e->y0 = y0;
  e->x1 = x1;
  e->y1 = y1;
  e->dxdy = (x1 - x0) / (y1 - y0);
  e->dydx = x1 != x0 ? (y1 - y0) / (x1 - x0) : 0.0;
  e->minX = std::min(x0, x1);
  e->maxX = std::max(x0, x1);
  e->direction = direction;
  e->clip = clip;
  const int32_t r = static_cast<int32_t>(row);
  // Appended in path order: the sweep sorts each row's pieces once, which
  // costs less than keeping every bucket sorted while filing.
  ROW_BUCKET& b = buckets_[r - bottom_];
  e->next = nullptr;
  e->prev = b.tail;
  if (b.tail != nullptr) {
    b.tail->next = e;
  } else {
    b.head = e;
  }
  b.tail = e;
  b.cursor = e;
  if (r < lowRow_) lowRow_ = r;
  if (r > highRow_) highRow_ = r;
}

bool WScanConvertArea::Covered(const AREA_SLAB& s) const {
  // Even-odd reads the parity, where 0 means inside; nonzero reads the signed count. Both are kept
  // up to date at each crossing, so the rule matters only here.
  const bool mainIn = nonzero_ ? s.mainWinding != 0 : s.mainOutside == 0;
  if (clipKind_ != 1 && clipKind_ != 2) return mainIn;
  const bool clipIn = clipNonzero_ ? s.clipWinding != 0 : s.clipOutside == 0;
  return clipKind_ == 1 ? mainIn && clipIn : mainIn && !clipIn;
}

void WScanConvertArea::Sweep() {
  // Records left over from another writer are not ours to flush.
  sink_->DiscardPending();
  for (int32_t row = lowRow_; row <= highRow_; ++row) {
    ROW_BUCKET& bucket = buckets_[row - bottom_];
    if (bucket.head == nullptr) continue;
    SweepRow(row, bucket);
    // Emptying each bucket after its row is what allows the heap array to be reused without
    // clearing.
    bucket = ROW_BUCKET{};
  }
  // One flush per full batch and one at the end: a tiled sink locks its
  // tiles once per flush, and rows of few records would pay that per row.
  sink_->FlushCoverageSpans();
}

void WScanConvertArea::SweepRow(int32_t row, ROW_BUCKET& bucket) {
  const double rowY = row;
  // Cut the pieces at column borders, so that crossings and state changes
  // stay local to the column they happen in.
  subPieces_.clear();
  for (const AREA_EDGE* e = bucket.head; e != nullptr; e = e->next) {
    // First and last column the piece passes. From x = 1.25 to 3.5 these are 1 and 3, with cuts at
    // 2 and 3. A vertical piece at x = 2 gives 2 and 1 and is taken whole.
    const double k0 = std::floor(e->minX);
    const double k1 = std::ceil(e->maxX) - 1.0;
    if (k1 <= k0) {
      subPieces_.push_back(*e);
      continue;
    }
    // Walk from the left end to the right end of the piece.
    const bool rising = e->x0 < e->x1;
    double xl = rising ? e->x0 : e->x1, yl = rising ? e->y0 : e->y1;
    const double xr = rising ? e->x1 : e->x0, yr = rising ? e->y1 : e->y0;
    for (double k = k0; k <= k1; k += 1.0) {
      double xn = xr, yn = yr;
      if (k + 1.0 < xr) {
        xn = k + 1.0;
        yn = YAt(e->x0, e->y0, e->x1, e->y1, xn);
      }
      // A slice without height neither changes the winding nor bounds any area, and the pieces
      // must keep y0 < y1.
      if (yl != yn) {
        AREA_EDGE sub = *e;
        if (yl < yn) {
          sub.x0 = xl, sub.y0 = yl, sub.x1 = xn, sub.y1 = yn;
        } else {
          sub.x0 = xn, sub.y0 = yn, sub.x1 = xl, sub.y1 = yl;
        }
        sub.minX = xl;
        sub.maxX = xn;
        subPieces_.push_back(sub);
      }
      xl = xn;
      yl = yn;
    }
  }
  pieces_.clear();
  // Pointers are taken only after the last push into subPieces_, so growth of that array cannot
  // invalidate them.
  for (size_t i = 0; i < subPieces_.size(); ++i) pieces_.push_back(&subPieces_[i]);
  std::sort(pieces_.data(), pieces_.data() + pieces_.size(),
            [](const AREA_EDGE* a, const AREA_EDGE* b) { return a->minX < b->minX; });
  profile_.clear();
  // The profile lists the fill states at the current x from the bottom up; each run reaches to the
  // next one's bottom, the last to the row's top. At the left it is a single run outside both
  // paths.
  profile_.push_back(StateRun{rowY, AREA_SLAB{rowY, 0, 1, 0, 1}});
  // Groups of pieces whose x ranges overlap; pieces of different groups lie
  // apart, so the fill state passes from one group to the next.
  const size_t n = pieces_.size();
  size_t first = 0;
  while (first < n) {
    double maxX = pieces_[first]->maxX;
    size_t end = first + 1;
    // The strict comparison separates pieces that merely touch: x ranges 1.5 to 2 and 2 to 2.5
    // form two groups.
    while (end < n && pieces_[end]->minX < maxX) {
      maxX = std::max(maxX, pieces_[end]->maxX);
      ++end;
    }
    SweepGroup(rowY, first, end);
    first = end;
  }
  EmitRow(row);
}

namespace {

// The bottom fields are left out on purpose of the comparison: runs that differ only in height can
// be merged.
inline bool SameState(const AREA_SLAB& a, const AREA_SLAB& b) {
  return a.mainWinding == b.mainWinding && a.mainOutside == b.mainOutside &&
         a.clipWinding == b.clipWinding && a.clipOutside == b.clipOutside;
}

}  // namespace

// Takes the profile left of the group, adds the coverage boundaries its pieces cause and leaves in
// profile_ the states to their right. The groups must therefore come in order of x.
void WScanConvertArea::SweepGroup(double rowY, size_t first, size_t end) {
  const double rowTop = rowY + 1.0;
  if (end - first == 1) {
    // One piece: it changes the state over its own height only.
    const AREA_EDGE* e = pieces_[first];
    nextProfile_.clear();
    const auto append = [&](double bottom, const AREA_SLAB& state) {
      const size_t last = nextProfile_.size();
      if (last == 0 || !SameState(nextProfile_[last - 1].state, state)) {
        nextProfile_.push_back(StateRun{bottom, state});
      }
    };
    for (size_t r = 0; r < profile_.size(); ++r) {
      const double rb = profile_[r].bottom;
      const double rt = r + 1 < profile_.size() ? profile_[r + 1].bottom : rowTop;
      const AREA_SLAB& state = profile_[r].state;
      // Runs that the piece does not reach pass through unchanged.
      if (rt <= e->y0 || rb >= e->y1) {
        append(rb, state);
        continue;
      }
      if (rb < e->y0) append(rb, state);
      const double ya = std::max(rb, e->y0), yb = std::min(rt, e->y1);
      AREA_SLAB crossed = state;
      if (e->clip) {
        crossed.clipWinding += e->direction;
        crossed.clipOutside ^= 1u;
      } else {
        crossed.mainWinding += e->direction;
        crossed.mainOutside ^= 1u;
      }
      const bool before = Covered(state), after = Covered(crossed);
      // Only a change of coverage makes a boundary. Under the nonzero rule a step from winding 1
      // to 2 makes none.
      if (before != after) {
        const double xa = ya == e->y0 ? e->x0 : XAt(e->x0, e->y0, e->x1, e->y1, ya);
        const double xb = yb == e->y1 ? e->x1 : XAt(e->x0, e->y0, e->x1, e->y1, yb);
        AddBoundary(xa, ya, xb, yb, after ? -1.0 : 1.0);
      }
      append(ya, crossed);
      // The run goes on above the piece with its old state. A piece from 0.25 to 0.75 in a single
      // run thus leaves three runs, starting at 0, 0.25 and 0.75 above the row's bottom.
      if (rt > e->y1) append(e->y1, state);
    }
    profile_.clear();
    for (size_t k = 0; k < nextProfile_.size(); ++k) profile_.push_back(nextProfile_[k]);
    return;
  }
  // Band borders, within the height the pieces span: their ends, their
  // crossings and the changes of the entering state; above and below it the
  // entering state passes unchanged.
  double low = rowTop, high = rowY;
  for (size_t i = first; i < end; ++i) {
    low = std::min(low, pieces_[i]->y0);
    high = std::max(high, pieces_[i]->y1);
  }
  cuts_.clear();
  for (size_t i = first; i < end; ++i) {
    const AREA_EDGE* a = pieces_[i];
    cuts_.push_back(a->y0);
    cuts_.push_back(a->y1);
    // The pieces are sorted by minX, so the first one starting at or beyond a's right end rules
    // out all later ones too.
    for (size_t j = i + 1; j < end && pieces_[j]->minX < a->maxX; ++j) {
      const AREA_EDGE* b = pieces_[j];
      const double lo = std::max(a->y0, b->y0), hi = std::min(a->y1, b->y1);
      if (!(lo < hi)) continue;
      const double dLo = XAt(a->x0, a->y0, a->x1, a->y1, lo) - XAt(b->x0, b->y0, b->x1, b->y1, lo);
      const double dHi = XAt(a->x0, a->y0, a->x1, a->y1, hi) - XAt(b->x0, b->y0, b->x1, b->y1, hi);
      if ((dLo < 0.0 && dHi > 0.0) || (dLo > 0.0 && dHi < 0.0)) {
        // The horizontal distance changes linearly with y, so its zero is the crossing. Distances
        // of -0.2 at lo = 0 and 0.6 at hi = 1 give y = 0.25.
        const double y = lo + (hi - lo) * (dLo / (dLo - dHi));
        if (y > lo && y < hi) cuts_.push_back(y);
      }
    }
  }
  for (size_t k = 1; k < profile_.size(); ++k) {
    const double y = profile_[k].bottom;
    if (y > low && y < high) cuts_.push_back(y);
  }
  double* cuts = cuts_.data();
  const size_t rawCount = cuts_.size();
  if (rawCount <= 16) {
    for (size_t i = 1; i < rawCount; ++i) {
      const double v = cuts[i];
      size_t j = i;
      for (; j > 0 && cuts[j - 1] > v; --j) cuts[j] = cuts[j - 1];
      cuts[j] = v;
    }
  } else {
    std::sort(cuts, cuts + rawCount);
  }
  // Equal cuts are merged so that every band has some height.
  const size_t cutCount = size_t(std::unique(cuts, cuts + rawCount) - cuts);

  const auto append = [&](double bottom, AREA_SLAB state) {
    const size_t last = nextProfile_.size();
    if (last == 0 || !SameState(nextProfile_[last - 1].state, state)) {
      state.bottom = bottom;
      nextProfile_.push_back(StateRun{bottom, state});
    }
  };
  nextProfile_.clear();
  size_t run = 0;
  for (; run < profile_.size() && profile_[run].bottom < low; ++run) {
    append(profile_[run].bottom, profile_[run].state);
  }
  // The next loop moves forward again if a run starts exactly at low.
  if (run > 0) --run;  // the run that holds `low`
  for (size_t k = 0; k + 1 < cutCount; ++k) {
    const double ya = cuts[k], yb = cuts[k + 1];
    while (run + 1 < profile_.size() && profile_[run + 1].bottom <= ya) ++run;
    AREA_SLAB state = profile_[run].state;
    band_.clear();
    for (size_t i = first; i < end; ++i) {
      const AREA_EDGE* e = pieces_[i];
      // The ends of all pieces are cuts, so a piece either spans the whole band or misses it.
      if (e->y0 <= ya && e->y1 >= yb) {
        const double xa = ya == e->y0 ? e->x0 : XAt(e->x0, e->y0, e->x1, e->y1, ya);
        const double xb = yb == e->y1 ? e->x1 : XAt(e->x0, e->y0, e->x1, e->y1, yb);
        band_.push_back(BandPiece{xa, xb, xa + xb, e});
      }
    }
    BandPiece* bp = band_.data();
    const size_t m = band_.size();
    if (m > 1) {
      // The key is twice the piece's mean x in the band. As pieces do not cross inside a band,
      // this orders them from left to right even when two share an end: 1.2 to 1.4 has key 2.6 and
      // comes before 1.2 to 1.8 with key 3.0.
      std::sort(bp, bp + m, [](const BandPiece& p, const BandPiece& q) {
        return p.key < q.key || (p.key == q.key && p.xa < q.xa);
      });
    }
    bool covered = Covered(state);
    for (size_t i = 0; i < m; ++i) {
      const AREA_EDGE* e = bp[i].edge;
      if (e->clip) {
        state.clipWinding += e->direction;
        state.clipOutside ^= 1u;
      } else {
        state.mainWinding += e->direction;
        state.mainOutside ^= 1u;
      }
      const bool now = Covered(state);
      if (now != covered) AddBoundary(bp[i].xa, ya, bp[i].xb, yb, now ? -1.0 : 1.0);
      covered = now;
    }
    // After its last piece, state holds what the band passes on to the next group.
    append(ya, state);
  }
  // Above the pieces: the entering state again.
  if (high < rowTop) {
    while (run + 1 < profile_.size() && profile_[run + 1].bottom <= high) ++run;
    append(high, profile_[run].state);
    for (++run; run < profile_.size(); ++run) append(profile_[run].bottom, profile_[run].state);
  }
  profile_.clear();
  for (size_t k = 0; k < nextProfile_.size(); ++k) profile_.push_back(nextProfile_[k]);
}

// A boundary of a covered interval from (xa, ya) to (xb, yb): sign -1 where
// the interval starts, +1 where it ends. In column k it adds sign * height *
// (mean x - k) to the column's area and takes sign * height from the
// covered height of every column from k on.
void WScanConvertArea::AddBoundary(double xa, double ya, double xb, double yb, double sign) {
  const double h = yb - ya;
  const double lo = std::min(xa, xb), hi = std::max(xa, xb);
  int32_t k0 = static_cast<int32_t>(std::floor(lo)) - left_;
  int32_t k1 = static_cast<int32_t>(std::ceil(hi)) - 1 - left_;
  const int32_t width = right_ - left_ + 1;
  // A vertical boundary on a whole x, such as 3, gives 3 and 2 here; it belongs to the column that
  // starts there.
  if (k1 < k0) k1 = k0;
  double* cover = cover_.data();
  double* area = area_.data();
  uint8_t* touched = touched_.data();
  if (k0 == k1) {
    if (k0 > width) k0 = k1 = width;
    // A start boundary from x = 5.25 to 5.75 over the full height, with left_ 0, adds -0.5 to the
    // area of column 5 and 1 to its cover. EmitRow then gets 0.5 for column 5 and 1 for the
    // columns after it.
    area[k0] += sign * h * ((xa + xb) * 0.5 - (k0 + left_));
    cover[k0] -= sign * h;
    if (!touched[k0]) {
      touched[k0] = 1;
      touchedList_.push_back(k0);
    }
  } else {
    const double perX = h / (hi - lo);
    double used = 0.0;
    for (int32_t k = k0; k <= k1 && k <= width; ++k) {
      const double c = k + left_;
      const double u0 = std::max(lo, c), u1 = std::min(hi, c + 1.0);
      // The last column takes what is left of h, so rounding in the earlier shares does not change
      // the total height.
      const double dh = k == k1 ? h - used : (u1 - u0) * perX;
      used += dh;
      area[k] += sign * dh * ((u0 + u1) * 0.5 - c);
      cover[k] -= sign * dh;
      // The flag keeps each column in touchedList_ once, however many boundaries pass it.
      if (!touched[k]) {
        touched[k] = 1;
        touchedList_.push_back(k);
      }
    }
  }
}

void WScanConvertArea::EmitRow(int32_t row) {
  const size_t n = touchedList_.size();
  if (n == 0) return;
  int32_t* list = touchedList_.data();
  // Columns come in order from the column-by-column sweep; keep it safe.
  if (!std::is_sorted(list, list + n)) std::sort(list, list + n);
  const int32_t width = right_ - left_ + 1;
  double* cover = cover_.data();
  double* area = area_.data();
  uint8_t* touched = touched_.data();
  const bool clipped = clipKind_ == 1 || clipKind_ == 2;
  const auto value = [&](double a) {
    if (clipped && a < 0.0) a = 0.0;
    double c;
    switch (coverageMode) {
      // Equals 1 - (1 - a)^3, which lifts partial coverage: a = 0.5 becomes 0.875 and then 223.
      case 1: c = std::nearbyint(((a - 3.0) * a + 3.0) * a * 255.0); break;
      // Exactly half a pixel counts as covered, because 127.5 rounds to the even 128.
      case 2: c = std::nearbyint(a * 255.0) >= 128.0 ? 255.0 : 0.0; break;
      default: c = std::nearbyint(a * 255.0); break;
    }
    return c <= 0.0 ? 0 : c >= 255.0 ? 255 : static_cast<int32_t>(c);
  };
  double running = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t k = list[i];
    // Index width lies right of the box; it takes part in the sums but has no pixel.
    if (k >= width) break;
    // cover holds changes, so the running sum is the covered height that enters from the left, and
    // area corrects it for this column alone.
    running += cover[k];
    const int32_t c = value(running + area[k]);
    if (c != 0) QueueCoverageSpan(sink_, k + left_, row, c, 1);
    // Columns no boundary passed share the covered height.
    const int32_t next = i + 1 < n ? std::min(list[i + 1], width) : width;
    // With touched columns 3 and 7, columns 4 to 6 become a single span of length 3.
    if (next > k + 1) {
      const int32_t r = value(running);
      if (r != 0) QueueCoverageSpan(sink_, k + 1 + left_, row, r, next - k - 1);
    }
  }
  // Runs over the whole list, including a column at which the loop above stopped, because the next
  // row expects zeros everywhere.
  for (size_t i = 0; i < n; ++i) {
    const int32_t k = list[i];
    cover[k] = 0.0;
    area[k] = 0.0;
    touched[k] = 0;
  }
  touchedList_.clear();
}
