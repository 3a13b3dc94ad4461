// Hatched fills of the anti-aliased rasterizer and the path feeding shared
// with the aliased one.
#include <algorithm>
#include <new>

#include "rasterizer/bmprc/bmprc.h"
#include "rasterizer/bmprc/bmprc_scan.h"
#include "rasterizer/bmprc/rc_helpers.h"
#include "rasterizer/sinks/rip_bitmap.h"

// Feeds paths and polygons into a scan converter and turns its scan lines into hatch spans. A fill
// takes the sink's clip box, reserves and adds edges, calls Begin, and only then walks the rows,
// pushing spans that are flushed together at the end. The box holds inclusive pixel indices with y
// upward, so the converter receives top + 1 and right + 1 as outer edges: columns 0 to 9 become
// the range 0 to 10.
void SetScanBox(WScanConvertBase& converter, const RECT& box) {
  converter.SetBox(box.left, box.top + 1.0, box.right + 1.0, box.bottom);
}

// Runs over the path twice with the same node logic: the first pass counts edges for Reserve, the
// second adds them, so a change to one loop must be mirrored in the other. A triangle given as
// move, line, line counts two lines and one closing edge, three in all. Null or empty input and
// exhausted memory give 0; status becomes 1 only after Begin.
int AddPathToScanConverter(WScanConvertBase& converter, const CBmpRCBase::Point* points,
                           const NODETYPE* types, int64_t count, const RECT& box) {
  using QmkCrv::GetNodeKind;
  if (points == nullptr || types == nullptr || count < 1) return 0;
  // The edges to reserve: one per line, five per curve, one per closing line.
  int64_t edges = 0;
  {
    CBmpRCBase::Point start = points[0], current = points[0];
    bool previousMove = true;
    // A closing edge counts only if something was drawn since the last move and the end differs
    // from the start, so a lone move or an already closed sub-path adds none.
    const auto close = [&] {
      if (!previousMove && (current.x != start.x || current.y != start.y)) ++edges;
    };
    for (int64_t i = 0; i < count; ++i) {
      const auto kind = GetNodeKind(types[i]);
      if (kind == QmkCrv::kNodeMoveTo) {
        if (i > 0) close();
        start = current = points[i];
        previousMove = true;
      } else if (kind == QmkCrv::kNodeLineTo) {
        ++edges;
        current = points[i];
        previousMove = false;
      } else if (kind == QmkCrv::kNodeCurveTo) {
        if (i + 2 >= count) break;
        edges += 5;
        current = points[i + 2];
        previousMove = false;
        i += 2;
      }
    }
    close();
  }
  converter.status = 0;
  try {
    if (converter.Reserve(edges) == 0) return 0;
    SetScanBox(converter, box);
    const double top = box.top + 1.0, bottom = box.bottom;
    const double left = box.left, right = box.right + 1.0;
    CBmpRCBase::Point start = points[0], current = points[0];
    bool previousMove = true;
    const auto close = [&] {
      if (!previousMove && (current.x != start.x || current.y != start.y)) {
        converter.AddLine(current, start);
      }
    };
    for (int64_t i = 0; i < count; ++i) {
      const auto kind = GetNodeKind(types[i]);
      if (kind == QmkCrv::kNodeMoveTo) {
        if (i > 0) close();
        start = current = points[i];
        previousMove = true;
      } else if (kind == QmkCrv::kNodeLineTo) {
        converter.AddLine(current, points[i]);
        current = points[i];
        previousMove = false;
      } else if (kind == QmkCrv::kNodeCurveTo) {
        // A curve without its two further points ends the path.
        if (i + 2 >= count) break;
        const CBmpRCBase::Point ctrl[4] = {current, points[i], points[i + 1], points[i + 2]};
        double minX = ctrl[0].x, maxX = ctrl[0].x, minY = ctrl[0].y, maxY = ctrl[0].y;
        for (int k = 1; k < 4; ++k) {
          minX = std::min(minX, ctrl[k].x);
          maxX = std::max(maxX, ctrl[k].x);
          minY = std::min(minY, ctrl[k].y);
          maxY = std::max(maxY, ctrl[k].y);
        }
        // The bounds of the control points enclose the curve, so one wholly above or below the box
        // crosses none of its rows and can be dropped.
        if (top > minY && maxY >= bottom) {
          // A curve beside the box keeps only its crossing count.
          if (left <= maxX && minX <= right) {
            converter.AddCurve(ctrl);
          } else {
            // The chord has the same end points, so its net direction and its parity on a row
            // match those of the curve.
            converter.AddLine(current, ctrl[3]);
          }
        }
        current = ctrl[3];
        previousMove = false;
        i += 2;
      }
    }
    close();
    converter.Begin();
  } catch (const std::bad_alloc&) {
    converter.status = 0;
    return 0;
  }
  converter.status = 1;
  return 1;
}

// Spans run from the truncated left crossing up to, but not including, the truncated right one:
// crossings at 2.3 and 5.8 give pixels 2 to 4. Two crossings within one pixel therefore give no
// span.
int HatchSpanWalker(CRIPBitmap* sink, uint32_t nonzero, WScanConvertInner& converter) {
  const int64_t left = converter.ileft, right = converter.iright;  // right exclusive
  int32_t y = 0;
  CURVE_EDGE* e = nullptr;
  while (converter.NextScanLine(y, e)) {
    if (nonzero != 0) {
      while (e != nullptr) {
        if (e->spanX > converter.right) break;
        int64_t x0 = TruncateToInt(e->spanX);
        int32_t sum = e->direction;
        CURVE_EDGE* last = e;
        int64_t x1 = 0;
        bool atRight = false;
        // The span lasts until the directions cancel. Directions +1, +1, -1, -1 at 2, 4, 6 and 8
        // make one span from 2 to 8, where even-odd would make 2 to 4 and 6 to 8.
        while (sum != 0 && last->next != nullptr) {
          last = last->next;
          sum += last->direction;
          if (TruncateToInt(last->spanX) >= right) {
            atRight = true;
            break;
          }
        }
        x1 = atRight ? right : TruncateToInt(last->spanX);
        if (x1 >= left) {
          x0 = std::max(x0, left);
          if (x1 > x0)
            PushHatchSpan(sink, static_cast<int32_t>(x0), y, static_cast<int32_t>(x1 - x0));
        }
        if (atRight) break;
        e = last->next;
      }
    } else {
      // Crossings are taken in pairs, and a last one without a partner is ignored.
      for (; e != nullptr && e->next != nullptr; e = e->next->next) {
        if (e->spanX >= converter.right) break;
        const int64_t x0 = std::max<int64_t>(TruncateToInt(e->spanX), left);
        const int64_t x1 = std::min<int64_t>(TruncateToInt(e->next->spanX), right);
        if (x1 > x0)
          PushHatchSpan(sink, static_cast<int32_t>(x0), y, static_cast<int32_t>(x1 - x0));
      }
    }
  }
  sink->FlushHatchSpans();
  return 1;
}

namespace {

// False without a sink or with an empty box, which callers report as 1 because there is nothing to
// draw. The bounds are inclusive, so left equal to right is still one column.
bool HatchBox(CRIPBitmap* sink, RECT& box) {
  if (sink == nullptr) return false;
  box = SinkClipBox(sink->image);
  return box.right >= box.left && box.top >= box.bottom;
}

}  // namespace

int CBmpRC::HatchPolyFill(const Point* points, const NODETYPE* types, int count) {
  if (points == nullptr || types == nullptr || count < 1) return 0;
  RECT box{};
  if (!HatchBox(sink_, box)) return 1;
  WScanConvertInner converter;
  if (AddPathToScanConverter(converter, points, types, count, box) == 0) return 0;
  // Reached only once the path is converted, so a failed conversion leaves pending output alone.
  sink_->DiscardPending();
  return HatchSpanWalker(sink_, OwnerNonzero(), converter);
}

int CBmpRC::HatchPolygon(const Point* points, int count) {
  if (points == nullptr || count < 1) return 0;
  RECT box{};
  if (!HatchBox(sink_, box)) return 1;
  WScanConvertInner converter;
  try {
    if (converter.Reserve(int64_t{count} + 1) == 0) return 0;
    SetScanBox(converter, box);
    // The closing edge goes in first, and only when the ends differ, so at most count edges are
    // added and the reservation covers them.
    if (count > 1 && (points[count - 1].x != points[0].x || points[count - 1].y != points[0].y)) {
      converter.AddLine(points[count - 1], points[0]);
    }
    for (int i = 0; i + 1 < count; ++i) converter.AddLine(points[i], points[i + 1]);
    converter.Begin();
  } catch (const std::bad_alloc&) { return 0; }
  sink_->DiscardPending();
  return HatchSpanWalker(sink_, OwnerNonzero(), converter);
}
