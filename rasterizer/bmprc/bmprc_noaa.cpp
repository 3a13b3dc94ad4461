// The aliased rasterizer.
#include <algorithm>
#include <cmath>
#include <new>

#include "platform/zndmath/bezier.h"
#include "rasterizer/bmprc/aliased_line.h"
#include "rasterizer/bmprc/bmprc.h"
#include "rasterizer/bmprc/bmprc_scan.h"
#include "rasterizer/bmprc/rc_helpers.h"
#include "rasterizer/sinks/rip_bitmap.h"

namespace {

// Draws aliased fills and one-pixel lines. SetupAliasedLine reduces a segment to runs of whole
// pixels plus an error accumulator, and LineTo clips the segment, calls it and pushes the runs to
// the sink. The fills convert the path first, stroke its outline through LineTo unless hatching,
// and then let Walk write the spans. The stroke calls share the sub-path state: BeginStroke resets
// it, LineTo updates it through RecordSegmentEnds, and StartSubPath or EndStroke settles the
// corner where the last segment meets the first.
constexpr int32_t kOutside = INT32_MIN;

int32_t SaturateRun(double v) {
  // The negated test also catches NaN, and the limit keeps the cast in range, since converting a
  // larger double to int32_t is undefined.
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// The run [start, end) between two crossings, each rounded.
void Run(double u, double v, int32_t& start, int32_t& end) {
  // Rounding both ends selects the pixels whose centres lie between the crossings: 2.3 to 5.6
  // gives 2 to 6, pixels 2 to 5. An interval holding no centre, such as 2.6 to 3.4, gives the
  // empty run 3 to 3.
  if (u > v) std::swap(u, v);
  start = RoundToNearestInt(u);
  end = RoundToNearestInt(v);
}

// The run lengths and the 32-bit error accumulator of a line whose runs
// start (in the direction of travel) at m + k |slope|, each rounded: a run is
// whole exactly when the fraction of its rounded start reaches c = whole -
// |slope|. Runs taken leftward (subtracting) start from the fraction itself.
void SetupError(double slope, double m, bool subtract, ALIASED_LINE& l) {
  const double s = std::fabs(slope);
  l.whole = SaturateRun(std::ceil(s));
  l.shortRun = SaturateRun(std::floor(s));
  // For a slope of 2.25, whole is 3, shortRun is 2 and c is 0.75. With m = 0.3 the second run
  // starts at 2.55, the accumulator holds the fraction 0.05, and each step adds about 0.25: the
  // runs are 2, 2, 2 and then 3 on the carry.
  const double c = l.whole - s;
  const double frac = (m - std::floor(m) - (subtract ? 0.0 : c)) + 0.5;
  // Going through int64_t lets a negative fraction, or one above 1, wrap modulo 1 in the 32-bit
  // accumulator.
  l.acc = static_cast<uint32_t>(static_cast<int64_t>(frac * 4294967296.0));
  // The complement is minus c modulo 2^32, less one unit. A whole-number slope has c = 0, and then
  // both run lengths are equal, so the carry does not matter.
  l.errorStep = ~static_cast<uint32_t>(static_cast<int64_t>(c * 4294967296.0));
}

bool Box(CRIPBitmap* sink, RECT& box) {
  if (sink == nullptr) return false;
  box = SinkClipBox(sink->image);
  return box.right >= box.left && box.top >= box.bottom;
}

}  // namespace

// Sorts a segment into kind 0 (one row), 1 (one column), 2 (diagonal), 3 (x-major, one run per
// row) or 4 (y-major, one run per column), and returns whether it covers a pixel. Work is done
// from the lower end a to the upper end b; run ends are exclusive. The include flags tell whether
// the pixel holding each end is drawn, and are swapped back at the end to match p and q.
bool SetupAliasedLine(const ZndMath::vector2dT<double, 1>& p,
                      const ZndMath::vector2dT<double, 1>& q, ALIASED_LINE& l) {
  l = ALIASED_LINE{};
  l.reversed = q.y < p.y ? 1 : 0;
  ZndMath::vector2dT<double, 1> a = l.reversed ? q : p, b = l.reversed ? p : q;
  l.includeFirst = l.includeLast = 1;
  l.step = 1;
  const auto swapFlags = [&] {
    if (l.reversed) std::swap(l.includeFirst, l.includeLast);
  };
  if (b.x == a.x) {
    l.kind = 1;
    l.xa = l.xb = FloorToInt(a.x);
    l.ya = FloorToInt(a.y);
    l.yb = FloorToInt(b.y);
    l.firstStart = l.ya;
    l.firstEnd = l.yb + 1;
    // An end pixel is kept only if the segment reaches its centre. From y 1.7 to 4.3 rows 2 and 3
    // remain and both end pixels are omitted. A zero-length segment also comes here and yields an
    // empty run.
    if (a.y - l.ya > 0.5) l.firstStart = l.ya + 1, l.includeFirst = 0;
    if (b.y - l.yb <= 0.5) l.firstEnd = l.yb, l.includeLast = 0;
    swapFlags();
    return l.firstEnd > l.firstStart;
  }
  if (b.y - a.y <= 0.0) {
    l.kind = 0;
    if (b.x < a.x) {
      std::swap(a, b);
      // Toggled rather than set, because the ends may have been exchanged already; swapFlags needs
      // the net order.
      l.reversed ^= 1;
    }
    l.xa = FloorToInt(a.x);
    l.xb = FloorToInt(b.x);
    l.ya = l.yb = FloorToInt(a.y);
    l.firstStart = l.xa;
    l.firstEnd = l.xb + 1;
    if (a.x - l.xa > 0.5) l.firstStart = l.xa + 1, l.includeFirst = 0;
    if (b.x - l.xb < 0.5) l.firstEnd = l.xb, l.includeLast = 0;
    swapFlags();
    return l.firstEnd > l.firstStart;
  }
  l.xa = FloorToInt(a.x);
  l.xb = FloorToInt(b.x);
  l.ya = FloorToInt(a.y);
  l.yb = FloorToInt(b.y);
  l.step = b.x >= a.x ? 1 : -1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  if (std::fabs(dx) >= std::fabs(dy)) {
    l.kind = 3;
    const double s = dx / dy;
    // The x where the line, extended if need be, meets the lower edge of row ya. The run of that
    // row spans one slope from there and is then trimmed to the pixel of the end point.
    const double x0 = (l.ya - a.y) * s + a.x;
    Run(x0, x0 + s, l.firstStart, l.firstEnd);
    if (l.yb != l.ya) {
      const double x1 = (l.yb - b.y) * s + b.x;
      Run(x1, x1 + s, l.lastStart, l.lastEnd);
    }
    // In a single row both ends trim the same run, so these names refer to the first run;
    // otherwise they refer to the last.
    int32_t& lastStart = l.yb != l.ya ? l.lastStart : l.firstStart;
    int32_t& lastEnd = l.yb != l.ya ? l.lastEnd : l.firstEnd;
    if (l.step < 0) {
      // The flag must be settled before the trim, which changes the bound it is compared with.
      if (l.xa + 1 > l.firstEnd) l.includeFirst = 0;
      l.firstEnd = std::min(l.firstEnd, l.xa + 1);
      if (l.xb < lastStart) l.includeLast = 0;
      lastStart = std::max(lastStart, l.xb);
    } else {
      if (l.xa < l.firstStart) l.includeFirst = 0;
      l.firstStart = std::max(l.firstStart, l.xa);
      if (l.xb + 1 > lastEnd) l.includeLast = 0;
      lastEnd = std::min(lastEnd, l.xb + 1);
    }
    swapFlags();
    if (l.yb == l.ya) return l.firstEnd > l.firstStart;
    // With three or more rows the middle ones have at least one pixel each, since the slope is at
    // least 1 here; with fewer, trimming may leave nothing.
    if (l.yb == l.ya + 1) return l.firstEnd > l.firstStart || l.lastEnd > l.lastStart;
    // The slope is at least 1 in this branch, so this is true only for exact diagonals, which need
    // no accumulator.
    if (std::ceil(std::fabs(s)) < 2.0) {
      l.kind = 2;
      return true;
    }
    SetupError(s, std::min(x0, x0 + s), l.step < 0, l);
    return true;
  }
  // The steep case exchanges the axes, with runs of rows per column. Since a is the lower end, y
  // rises whichever way x steps, so the runs are always added upward and the setup never
  // subtracts.
  l.kind = 4;
  const double s = dy / dx;
  const double y0 = (l.xa - a.x) * s + a.y;
  Run(y0, y0 + s, l.firstStart, l.firstEnd);
  if (l.xb != l.xa) {
    const double y1 = (l.xb - b.x) * s + b.y;
    Run(y1, y1 + s, l.lastStart, l.lastEnd);
  }
  int32_t& lastEnd = l.xb != l.xa ? l.lastEnd : l.firstEnd;
  if (l.ya < l.firstStart) l.includeFirst = 0;
  l.firstStart = std::max(l.firstStart, l.ya);
  if (l.yb + 1 > lastEnd) l.includeLast = 0;
  lastEnd = std::min(lastEnd, l.yb + 1);
  swapFlags();
  if (l.xb == l.xa) return l.firstEnd > l.firstStart;
  if (l.xb == l.xa + l.step) return l.firstEnd > l.firstStart || l.lastEnd > l.lastStart;
  SetupError(s, std::min(y0, y0 + s), false, l);
  return true;
}

// ---- Fills ------------------------------------------------------------------

int CBmpRCNoAA::Walk(WScanConvertBorder& converter, bool hatch) {
  CRIPBitmap* sink = sink_;
  const auto push = [sink, hatch](int64_t x0, int32_t y, int64_t length) {
    if (hatch) {
      PushHatchSpan(sink, static_cast<int32_t>(x0), y, static_cast<int32_t>(length));
    } else {
      PushSpan(sink, static_cast<int32_t>(x0), y, static_cast<int32_t>(length));
    }
  };
  const int64_t left = converter.ileft, right = converter.iright;  // right exclusive
  const bool nonzero = OwnerNonzero() != 0;
  int32_t y = 0;
  LINE_EDGE* e = nullptr;
  while (converter.NextScanLine(y, e)) {
    if (nonzero) {
      while (e != nullptr) {
        // Edges beyond the right bound cannot add a visible pixel, so the rest of the row is
        // skipped.
        if (e->x > converter.right) break;
        const int64_t x0 = std::max<int64_t>(FloorToInt(e->x), left);
        int32_t sum = e->direction;
        LINE_EDGE* last = e;
        bool atRight = false;
        while (sum != 0 && last->next != nullptr) {
          last = last->next;
          sum += last->direction;
          if (int64_t{FloorToInt(last->x)} + 1 >= right) {
            atRight = true;
            break;
          }
        }
        // The pixel of the right crossing is included, unlike in HatchSpanWalker: crossings at 2.3
        // and 5.8 give pixels 2 to 5, and 2.3 and 2.6 still give pixel 2. Widening before the + 1
        // avoids overflow at the int32_t limit.
        const int64_t x1 = atRight ? right : int64_t{FloorToInt(last->x)} + 1;
        if (x1 >= left && x1 > x0) push(x0, y, x1 - x0);
        if (atRight) break;
        e = last->next;
      }
    } else {
      for (; e != nullptr && e->next != nullptr; e = e->next->next) {
        if (e->x >= converter.right) break;
        const int64_t x0 = std::max<int64_t>(FloorToInt(e->x), left);
        const int64_t x1 = std::min<int64_t>(int64_t{FloorToInt(e->next->x)} + 1, right);
        if (x1 > x0) push(x0, y, x1 - x0);
      }
    }
  }
  if (hatch) {
    sink->FlushHatchSpans();
  } else {
    sink->FlushSpans();
  }
  return 1;
}

int CBmpRCNoAA::FillSpans(WScanConvertBorder& converter) { return Walk(converter, false); }
int CBmpRCNoAA::HatchSpans(WScanConvertBorder& converter) { return Walk(converter, true); }

int CBmpRCNoAA::Fill(const Point* points, const NODETYPE* types, int64_t count, bool outline,
                     bool hatch) {
  if (points == nullptr || types == nullptr || count < 1) return 0;
  RECT box{};
  if (!Box(sink_, box)) return 1;
  WScanConvertBorder converter;
  // The path is converted before anything is drawn, so a failure here returns 0 without a
  // half-finished outline.
  if (AddPathToScanConverter(converter, points, types, count, box) == 0) return 0;
  sink_->DiscardPending();
  if (outline) {
    BeginStroke();
    Point current = points[0];
    for (int64_t i = 0; i < count; ++i) {
      const auto kind = QmkCrv::GetNodeKind(types[i]);
      if (kind == QmkCrv::kNodeMoveTo) {
        // Settles the corner of the sub-path just ended before the next one overwrites the
        // recorded ends.
        StartSubPath();
        current = points[i];
      } else if (kind == QmkCrv::kNodeLineTo) {
        LineTo(current, points[i]);
        current = points[i];
      } else if (kind == QmkCrv::kNodeCurveTo) {
        if (i + 2 >= count) break;
        const Point curve[4] = {current, points[i], points[i + 1], points[i + 2]};
        CurveTo(curve);
        current = points[i + 2];
        i += 2;
      }
    }
    EndStroke();
  }
  return hatch ? HatchSpans(converter) : FillSpans(converter);
}

int CBmpRCNoAA::FillPolygon(const Point* points, int count, bool outline, bool hatch) {
  if (points == nullptr || count < 1) return 0;
  RECT box{};
  if (!Box(sink_, box)) return 1;
  WScanConvertBorder converter;
  try {
    if (converter.Reserve(int64_t{count} + 1) == 0) return 0;
    SetScanBox(converter, box);
    if (count > 1 && (points[count - 1].x != points[0].x || points[count - 1].y != points[0].y)) {
      converter.AddLine(points[count - 1], points[0]);
    }
    for (int i = 0; i + 1 < count; ++i) converter.AddLine(points[i], points[i + 1]);
    converter.Begin();
  } catch (const std::bad_alloc&) { return 0; }
  sink_->DiscardPending();
  if (outline && count >= 2) {
    BeginStroke();
    for (int i = 0; i + 1 < count; ++i) LineTo(points[i], points[i + 1]);
    // Closes the outline, so that the corner at points[0] is checked against the first segment
    // when EndStroke runs.
    LineTo(points[count - 1], points[0]);
    EndStroke();
  }
  return hatch ? HatchSpans(converter) : FillSpans(converter);
}

int CBmpRCNoAA::PolyFill(const Point* points, const NODETYPE* types, int64_t count) {
  return Fill(points, types, count, true, false);
}
int CBmpRCNoAA::Polygon(const Point* points, int count) {
  return FillPolygon(points, count, true, false);
}
int CBmpRCNoAA::HatchPolyFill(const Point* points, const NODETYPE* types, int count) {
  return Fill(points, types, count, false, true);
}
int CBmpRCNoAA::HatchPolygon(const Point* points, int count) {
  return FillPolygon(points, count, false, true);
}

// ---- One-pixel lines --------------------------------------------------------

void CBmpRCNoAA::RecordSegmentEnds(int32_t startX, int32_t startY, uint32_t startOmitted,
                                   int32_t endX, int32_t endY, uint32_t endOmitted, int32_t kind) {
  // The first segment of a sub-path only stores its start, which StartSubPath later compares with
  // the final end. Later segments are compared with their predecessor: if a row ends at x 5.3 and
  // a column rises from y 2.7, the row stops at pixel 4 and the column starts at 3, so pixel (5,
  // 2) is added here.
  if (segmentState_ < 1) {
    firstX_ = startX;
    firstY_ = startY;
    firstEndOmitted_ = startOmitted;
    firstKind_ = kind;
    segmentState_ = 2;
  } else if (lastEndOmitted_ != 0 && startOmitted != 0 && lastX_ == startX && lastY_ == startY &&
             ((lastKind_ == 0 && kind == 1) || (lastKind_ == 1 && kind == 0))) {
    PushPixel(sink_, startX, startY);
    // Flushed at once, because LineTo discards pending output right after recording the ends.
    sink_->FlushPixels();
  }
  lastX_ = endX;
  lastY_ = endY;
  lastEndOmitted_ = endOmitted;
  lastKind_ = kind;
}

void CBmpRCNoAA::StartSubPath() {
  // The same corner test between the last end and the first start. It holds only if both lie in
  // the same pixel, and the kOutside test keeps two invisible ends from matching each other.
  if (segmentState_ > 0 && firstEndOmitted_ != 0 && lastEndOmitted_ != 0 && firstX_ == lastX_ &&
      firstY_ == lastY_ && firstX_ != kOutside &&
      ((firstKind_ == 0 && lastKind_ == 1) || (firstKind_ == 1 && lastKind_ == 0))) {
    PushPixel(sink_, firstX_, firstY_);
    sink_->FlushPixels();
  }
  segmentState_ = 0;
}

// Without this the closing corner of the last sub-path would not be drawn.
void CBmpRCNoAA::EndStroke() { StartSubPath(); }

void CBmpRCNoAA::BeginStroke() {
  if (sink_ != nullptr) sink_->DiscardPending();
  segmentState_ = 0;
}

int CBmpRCNoAA::CurveTo(const Point curve[4]) {
  // n segments use n + 1 points, hence 129 entries for at most 128 segments. The result is that of
  // the last piece, or 0 if there is none.
  Point out[129];
  const int n = ZndMath::AdaptiveBezierToLines(curve, out, 1.0, 128);
  int result = 0;
  for (int i = 0; i < n; ++i) result = LineTo(out[i], out[i + 1]);
  return result;
}

int CBmpRCNoAA::LineTo(const Point& from, const Point& to) {
  RECT box{};
  if (!Box(sink_, box)) return 0;
  const DRECT dbox{static_cast<double>(box.left), box.top + 1.0, box.right + 1.0,
                   static_cast<double>(box.bottom)};
  Point a = from, b = to;
  bool aClipped = false, bClipped = false;
  if (ClipSegmentToBox(dbox, a, b, aClipped, bClipped) == 0) {
    // An invisible segment still takes part in the sub-path: it marks its end, or the start if it
    // comes first, as outside, so that no corner pixel is set next to it.
    if (segmentState_ > 0) {
      lastX_ = lastY_ = kOutside;
    } else {
      firstX_ = firstY_ = kOutside;
      firstEndOmitted_ = 0;
      lastX_ = firstX_;
      lastY_ = firstY_;
      lastEndOmitted_ = firstEndOmitted_;
      lastKind_ = firstKind_;
      segmentState_ = 2;
    }
    return 0;
  }
  ALIASED_LINE l;
  const bool any = SetupAliasedLine(a, b, l);
  const int32_t ax = FloorToInt(a.x), ay = FloorToInt(a.y);
  const int32_t bx = FloorToInt(b.x), by = FloorToInt(b.y);
  // An end moved by clipping lies on the border of the box and is no real corner, so it is never
  // recorded as omitted.
  const uint32_t aKept = aClipped ? 0 : 1, bKept = bClipped ? 0 : 1;
  if (!any) {
    // Nothing is drawn, so both unclipped ends count as omitted and a neighbour may still supply
    // the corner pixel.
    RecordSegmentEnds(ax, ay, aKept, bx, by, bKept, l.kind);
    return 1;
  }
  RecordSegmentEnds(ax, ay, aKept && l.includeFirst == 0, bx, by, bKept && l.includeLast == 0,
                    l.kind);
  CRIPBitmap* sink = sink_;
  sink->DiscardPending();
  switch (l.kind) {
    case 0:
      PushSpan(sink, l.firstStart, l.ya, l.firstEnd - l.firstStart);
      sink->FlushSpans();
      break;
    case 1:
      PushVerticalSpan(sink, l.xa, l.firstStart, l.firstEnd - l.firstStart);
      sink->FlushVerticalSpans();
      break;
    case 2: {
      int32_t x = l.firstStart;
      int32_t y = l.ya;
      // Trimming can empty the first run. The diagonal then starts one row up, at the column next
      // to that run in the direction of travel; an empty last run likewise drops the top row.
      if (l.firstEnd <= l.firstStart) {
        ++y;
        x = l.step < 0 ? l.firstStart - 1 : l.firstEnd;
      }
      const int32_t lastRow = (l.yb != l.ya && l.lastEnd <= l.lastStart) ? l.yb - 1 : l.yb;
      for (; y <= lastRow; ++y, x += l.step) PushPixel(sink, x, y);
      sink->FlushPixels();
      break;
    }
    case 3: {
      if (l.firstEnd > l.firstStart) PushSpan(sink, l.firstStart, l.ya, l.firstEnd - l.firstStart);
      if (l.yb == l.ya) {
        sink->FlushSpans();
        break;
      }
      // Going right, x is where the next run starts; going left, it is the exclusive right end of
      // the next run, so x is reduced before the push.
      int32_t x = l.step < 0 ? l.firstStart : l.firstEnd;
      uint32_t acc = l.acc;
      for (int32_t y = l.ya + 1; y < l.yb; ++y) {
        int32_t run;
        if (l.step > 0) {
          const uint32_t next = acc + l.errorStep;
          run = next < acc ? l.whole : l.shortRun;
          acc = next;
          PushSpan(sink, x, y, run);
          x += run;
        } else {
          const uint32_t next = acc - l.errorStep;
          // Subtracting errorStep adds c, so going left the test is reversed: no wrap means a
          // whole run.
          run = next > acc ? l.whole : l.shortRun;
          acc = next;
          x -= run;
          PushSpan(sink, x, y, run);
        }
      }
      int32_t start = l.lastStart, end = l.lastEnd;
      if (l.step > 0) {
        // Stretches the last run to where the middle rows stopped, so that rounding in the
        // accumulator cannot leave a gap. Both cover the same pixels if they overlap.
        start = std::min(start, x);
      } else {
        end = std::max(end, x);
      }
      if (end > start) PushSpan(sink, start, l.yb, end - start);
      sink->FlushSpans();
      break;
    }
    default: {
      if (l.firstEnd > l.firstStart) {
        PushVerticalSpan(sink, l.xa, l.firstStart, l.firstEnd - l.firstStart);
      }
      // A segment inside one column has no column steps: stepping from
      // xa + step would never meet xb.
      if (l.xb != l.xa) {
        int32_t y = l.firstEnd;
        uint32_t acc = l.acc;
        for (int32_t x = l.xa + l.step; x != l.xb; x += l.step) {
          const uint32_t next = acc + l.errorStep;
          const int32_t run = next < acc ? l.whole : l.shortRun;
          acc = next;
          PushVerticalSpan(sink, x, y, run);
          y += run;
        }
        // Closes a gap below the last run in the same way as for rows; y has risen in both x
        // directions, so one case is enough.
        const int32_t start = std::min(l.lastStart, y);
        if (l.lastEnd > start) PushVerticalSpan(sink, l.xb, start, l.lastEnd - start);
      }
      sink->FlushVerticalSpans();
      break;
    }
  }
  return 1;
}
