// Polylines of any width: a band per segment with no joins, bevel joins or
// pointed (mitre) joins, drawn into a coverage mask of the polyline's box and
// painted once through it, so overlapping bands and joins paint each pixel
// once with the render state's raster operation and opacity.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/coord/rect.h"
#include "core/tiles/tile_grid.h"
#include "masks/softmask.h"
#include "platform/zndmath/zndmath.h"
#include "primitives/internal.h"
#include "primitives/prim_common.h"
#include "qmkrip/draw.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

using Vec = ZndMath::vector2dT<double, 0>;

// Corners 0 and 1 are the start and end of one long edge, 3 and 2 those of the other. The band
// therefore starts at the pair 0, 3 and ends at the pair 1, 2, which the joins rely on.
struct Quad {
  POINT c[4];
};

// The low bit is independent of the style; the four style bits together make the mask 30 used
// below.
constexpr uint32_t kClosed = 1;
constexpr uint32_t kBands = 2, kBevel = 4, kRound = 8, kPointed = 16;

// The two roundings differ below zero: -2.5 becomes -3 here, but -2 in RoundHalfUp, which
// truncates -2.0. Band offsets use the first and mitre points the second.
int32_t Round(double v) { return SaturateInt32(static_cast<int64_t>(std::round(v))); }
int32_t RoundHalfUp(double v) { return SaturateInt32(static_cast<int64_t>(std::trunc(v + 0.5))); }

// The band of the segment a-b, `width` pixels across.
Quad ThickSegmentQuad(POINT a, POINT b, int64_t width) {
  // The segment's direction turned by 90 degrees, which puts corners 0 and 1 on the left of the
  // direction of travel when y grows upwards.
  Vec n{-(static_cast<double>(b.y) - a.y), static_cast<double>(b.x) - a.x};
  POINT o;
  if (ZndMath::NormalizeVector2d(n)) {
    // The offset is width - 1 because the corner pixels themselves belong to the band. A
    // horizontal segment at y = 0 with width 5 gets o.y = 4 and h.y = 2, so its edges lie at y = 2
    // and y = -2: five rows.
    o = {Round(n.x * static_cast<double>(width - 1)), Round(n.y * static_cast<double>(width - 1))};
  } else {
    // A segment without a direction, such as two equal points, becomes a horizontal strip of
    // `width` pixels.
    o = {SaturateInt32(width - 1), 0};
  }
  // The shift rounds down, and the far side uses h - o rather than -h, so the two edges stay
  // exactly o apart for even widths too: width 4 gives o.y = 3, h.y = 1 and edges at 1 and -2.
  const POINT h{o.x >> 1, o.y >> 1};
  const auto add = [](POINT p, int64_t dx, int64_t dy) {
    return POINT{SaturateInt32(p.x + dx), SaturateInt32(p.y + dy)};
  };
  return {{add(a, h.x, h.y), add(b, h.x, h.y), add(b, int64_t{h.x} - o.x, int64_t{h.y} - o.y),
           add(a, int64_t{h.x} - o.x, int64_t{h.y} - o.y)}};
}

Vec Direction(POINT from, POINT to) {
  Vec v{static_cast<double>(to.x) - from.x, static_cast<double>(to.y) - from.y};
  ZndMath::NormalizeVector2d(v);
  return v;
}

// The point of the line q + l * v where the line p + t * u meets it.
POINT Meet(POINT p, Vec u, POINT q, Vec v) {
  // Taking the cross product of both sides with u removes t and leaves l. For p = (0, 2), u = (1,
  // 0), q = (8, 0), v = (0, 1): cross = -1, dx = -8, dy = 2, so l = -2 / -1 = 2 and the point is
  // (8, 2). Parallel lines give l = 0, hence q itself.
  const double cross = v.x * u.y - v.y * u.x;
  const double dx = static_cast<double>(p.x) - q.x, dy = static_cast<double>(p.y) - q.y;
  const double l = cross == 0.0 ? 0.0 : (dx * u.y - dy * u.x) / cross;
  return {RoundHalfUp(q.x + l * v.x), RoundHalfUp(q.y + l * v.y)};
}

// The mitre at p1 between the bands p0-p1 and p1-p2: the end corners of the
// first in *a and *b and the start corners of the second in next[0..1]. 0
// for a nearly straight (or reversing) turn.
int PointedJoin(POINT p0, POINT p1, POINT p2, POINT* a, POINT* b, POINT* next, int64_t width) {
  // Directions are taken from the rounded corners, not from p0, p1 and p2, so the mitre points lie
  // on the edges the bands are really drawn with.
  const Quad q1 = ThickSegmentQuad(p0, p1, width);
  Quad q2 = ThickSegmentQuad(p1, p2, width);
  const Vec u1 = Direction(q1.c[0], q1.c[1]), w1 = Direction(q1.c[3], q1.c[2]);
  const Vec u2 = Direction(q2.c[0], q2.c[1]), w2 = Direction(q2.c[3], q2.c[2]);
  // A hundred times the sine of the turn. Below 1 in size the edges are within about 0.6 degrees
  // of parallel and their meeting point could lie very far away. The outputs are still unwritten
  // at this return, so callers need corners of their own to fall back on.
  const double s = 100.0 * (u1.x * u2.y - u1.y * u2.x);
  if (s > -1.0 && s < 1.0) return 0;
  POINT pa = Meet(q1.c[0], u1, q2.c[0], u2), pb = Meet(q1.c[3], w1, q2.c[3], w2);
  // Whether a mitre point lies beyond the far end of the second band's edge.
  const auto beyond = [](POINT m, POINT end, Vec dir) {
    // Solves m = end - l * dir along one axis, so a negative l means m is past the end: end.x =
    // 10, dir.x = 1 and m.x = 13 give l = -3. The y axis serves only when dir.x is zero.
    const double l = dir.x != 0.0 ? (m.x - static_cast<double>(end.x)) / -dir.x
                                  : (m.y - static_cast<double>(end.y)) / -dir.y;
    return l < 0.0;
  };
  bool restart = false;
  // Just the inner side of the turn is tested: edge 0-1 for a positive s, edge 3-2 for a negative
  // one. There the mitre point moves along the second band and can overshoot a short one.
  if (s > 0) {
    // The first band's inner edge is then carried on to the second band's opposite edge, and the
    // second band restarts from its own square corners.
    if (beyond(pa, q2.c[1], u2)) {
      pa = Meet(q1.c[0], u1, q2.c[3], w2);
      restart = true;
    }
  } else if (beyond(pb, q2.c[2], w2)) {
    pb = Meet(q1.c[3], w1, q2.c[0], u2);
    restart = true;
  }
  if (restart) {
    q2.c[1] = q2.c[0];
    q2.c[2] = q2.c[3];
  } else {
    // In the usual case both bands share the two mitre points, so they meet without a gap. Corners
    // 1 and 2 of q2 merely serve as storage for `next` from here on.
    q2.c[1] = pa;
    q2.c[2] = pb;
  }
  *a = pa;
  *b = pb;
  next[0] = q2.c[1];
  next[1] = q2.c[2];
  return 1;
}

int Sign(int64_t v) { return (v > 0) - (v < 0); }

// Fills shapes of device points into the stroke's target.
struct ShapeSink {
  _RS* rs;
  _RIMAGE* target;
  POINT* position;  // the caller's current position, moved to each disc
  bool logical = false;  // shapes in the render state's logical units, drawn by the primitives
  int Disc(POINT c, int64_t diameter) const {
    if (logical) {
      // The centre comes in logical units while curPos is set in device units, so it is converted
      // before the ellipse is drawn.
      rs->curPos = LogToDevPoint(*rs, c);
      return RIPEllipse(rs, target, SaturateInt32(diameter), SaturateInt32(diameter));
    }
    *position = c;
    const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
    // Tiny discs are filled as inclusive boxes of diameter by diameter pixels: diameter 2 at (5,
    // 5) covers 4 to 5 on both axes.
    if (diameter < 3) {
      const int64_t left = c.x - diameter / 2, bottom = c.y - diameter / 2;
      const RECT box{SaturateInt32(left), SaturateInt32(bottom + diameter - 1),
                     SaturateInt32(left + diameter - 1), SaturateInt32(bottom)};
      return SolidFillDevRRect(rs, target, &box, &white);
    }
    return rs->aaMode == 1 ? FillAntialiasedEllipse(rs, target, diameter, diameter, &white, c)
                           : FillEllipseSpans(rs, target, diameter, diameter, &white, c);
  }
  int Polygon(const POINT* pts, int n) const {
    if (logical) return RIPPolygon(rs, target, pts, n);
    int count = n;
    // The outline is passed without a repeated closing point.
    if (count >= 2 && pts[count - 1].x == pts[0].x && pts[count - 1].y == pts[0].y) --count;
    return ScanFillPolygons(rs, target, pts, pts, count, nullptr, 0);
  }
};

// Draws the bands and joins of the polyline (device points) into the sink.
int StrokeThickPolyline(const ShapeSink& sink, const POINT* p, int n, int64_t width,
                        uint32_t flags) {
  const uint32_t style = flags & 30;
  const bool closed = (flags & kClosed) != 0;
  // A closed polyline of two points has no separate way back, so it is stroked as one segment.
  const int segments = closed && n > 2 ? n : n - 1;
  // Indices wrap at both ends, so at(-1) is the last point and at(n) the first; the joins of
  // closed polylines look past the end this way.
  const auto at = [&](int i) { return p[((i % n) + n) % n]; };
  int result = 1;
  const int64_t extra = sink.logical
                            ? LogToDevLength(sink.rs->mapKindX, sink.rs->devPerLogX, 1)
                            : (sink.rs->aaMode == 1 ? 1 : 0);
  const int64_t diameter = width + extra;
  // The loop below adds a disc at the end of each segment, so the first point needs its own here.
  if (style == kRound && !(result = sink.Disc(p[0], diameter))) return 0;
  // The loop joins a band only to the one before it, so the join at p[0] between the last and
  // first segments is drawn up front.
  if (style == kBevel && closed && n > 2) {
    const Quad in = ThickSegmentQuad(at(n - 1), p[0], width), out = ThickSegmentQuad(p[0], p[1], width);
    const POINT bevel[4] = {in.c[1], in.c[2], out.c[3], out.c[0]};
    if (!(result = sink.Polygon(bevel, 4))) return 0;
  }
  if (style == kPointed) {
    if (n < 3) {
      const Quad q = ThickSegmentQuad(p[0], p[1], width);
      return sink.Polygon(q.c, 4);
    }
    POINT start[2];
    // The closing mitre supplies the first band's start corners. Its end corners a and b are
    // dropped because the last round of the loop works out the same join again.
    if (closed) {
      POINT a, b;
      if (!PointedJoin(at(n - 1), p[0], p[1], &a, &b, start, width)) {
        const Quad q = ThickSegmentQuad(at(n - 1), p[0], width);
        start[0] = q.c[1];
        start[1] = q.c[2];
      }
    } else {
      const Quad q = ThickSegmentQuad(p[0], p[1], width);
      start[0] = q.c[0];
      start[1] = q.c[3];
    }
    // `start` carries the join from one band to the next: each shape runs from the corners left by
    // the previous join to those of the next one, and an open polyline's last band keeps its
    // square end.
    for (int i = 0; i < segments; ++i) {
      const Quad band = ThickSegmentQuad(at(i), at(i + 1), width);
      POINT endA = band.c[1], endB = band.c[2], next[2] = {band.c[1], band.c[2]};
      const bool last = !closed && i == segments - 1;
      if (!last && !PointedJoin(at(i), at(i + 1), at(i + 2), &endA, &endB, next, width)) {
        endA = band.c[1];
        endB = band.c[2];
        const Quad following = ThickSegmentQuad(at(i + 1), at(i + 2), width);
        // Without a mitre the next band starts at this band's end corners. If the edges of both
        // bands run the same way on each axis the order is kept. On a reversal, say right and then
        // back left, the sides change places, so the corners are swapped; otherwise the next shape
        // would cross itself.
        const bool keep = Sign(int64_t{band.c[1].x} - start[0].x) ==
                              Sign(int64_t{following.c[1].x} - following.c[0].x) &&
                          Sign(int64_t{band.c[1].y} - start[0].y) ==
                              Sign(int64_t{following.c[1].y} - following.c[0].y);
        next[0] = keep ? band.c[1] : band.c[2];
        next[1] = keep ? band.c[2] : band.c[1];
      }
      const POINT shape[4] = {start[0], endA, endB, start[1]};
      if (!(result = sink.Polygon(shape, 4))) return 0;
      start[0] = next[0];
      start[1] = next[1];
    }
    return result;
  }
  Quad previous{};
  for (int i = 0; i < segments; ++i) {
    const Quad band = ThickSegmentQuad(at(i), at(i + 1), width);
    if (!(result = sink.Polygon(band.c, 4))) return 0;
    if (style == kRound && !(result = sink.Disc(at(i + 1), diameter))) return 0;
    // The end of the previous band and the start of this one span the wedge left open on the
    // outside of the turn.
    if (style == kBevel && i > 0) {
      const POINT bevel[4] = {previous.c[1], previous.c[2], band.c[3], band.c[0]};
      if (!(result = sink.Polygon(bevel, 4))) return 0;
    }
    previous = band;
  }
  return result;
}

// Pairs with the malloc calls below; the default deleter would call delete[] on that memory.
struct FreeDeleter {
  void operator()(void* v) const { std::free(v); }
};
struct RsDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};
struct ImageDeleter {
  void operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
};

}  // namespace

// Unites the end corners of the bands after joining, computed with the same PointedJoin as the
// stroke, so that mitre tips reaching far past the points are counted. `rect` may be null.
int RIPPointedPolyBBox(RECT* rect, const POINT* pts, int n, RIPLong width, unsigned flags) {
  if (!pts || n < 2) return 0;
  const bool closed = (flags & kClosed) != 0;
  const auto at = [&](int i) { return pts[((i % n) + n) % n]; };
  RECT box{};
  bool empty = true;
  // The flag lets the first pair set the box; starting from the zero rectangle would pull the
  // origin into it. Top is the larger y.
  const auto unite = [&](POINT a, POINT b) {
    const RECT r{std::min(a.x, b.x), std::max(a.y, b.y), std::max(a.x, b.x), std::min(a.y, b.y)};
    if (empty) {
      box = r;
      empty = false;
    } else {
      box = {std::min(box.left, r.left), std::max(box.top, r.top), std::max(box.right, r.right),
             std::min(box.bottom, r.bottom)};
    }
  };
  if (closed) {
    const Quad q = ThickSegmentQuad(at(n - 1), pts[0], width);
    unite(q.c[1], q.c[2]);
  } else {
    const Quad q = ThickSegmentQuad(pts[0], pts[1], width);
    unite(q.c[0], q.c[3]);
  }
  const int last = closed && n > 2 ? n : n - 1;
  for (int i = 1; i <= last; ++i) {
    const POINT prev = at(i - 1), v = at(i);
    // For the last point of an open polyline this value is not used, since the square end is taken
    // first.
    const POINT next = (!closed && i == n - 1) ? at(i - 1) : at(i + 1);
    POINT a, b, start[2];
    if (!closed && i == n - 1) {
      const Quad q = ThickSegmentQuad(prev, v, width);
      unite(q.c[1], q.c[2]);
    } else if (PointedJoin(prev, v, next, &a, &b, start, width)) {
      unite(a, b);
    } else {
      const Quad q = ThickSegmentQuad(prev, v, width);
      unite(q.c[1], q.c[2]);
    }
  }
  if (rect) *rect = box;
  return 1;
}

int RIPThickPolyline(_RS* rs, _RIMAGE* image, const POINT* pts, int n, RIPLong width,
                     unsigned flags) {
  if (!rs || !image || !pts || n < 2 || width < 1) return 0;
  // One-pixel lines leave before the style is checked. A closed one is copied with its first point
  // appended, since RIPPolyLine gets no closing flag.
  if (width == 1) {
    if (!(flags & kClosed)) return RIPPolyLine(rs, image, pts, n);
    if (!PrimitiveAcquire()) return 0;
    std::unique_ptr<POINT[], FreeDeleter> ring(
        static_cast<POINT*>(std::malloc(sizeof(POINT) * (static_cast<size_t>(n) + 1))));
    if (!ring) return 0;
    std::copy(pts, pts + n, ring.get());
    ring[n] = pts[0];
    return RIPPolyLine(rs, image, ring.get(), n + 1);
  }
  const uint32_t style = flags & 30;
  // Exactly one style bit must be set; none, or a combination such as kBevel with kRound, is
  // refused.
  if (style != kBands && style != kBevel && style != kRound && style != kPointed) return 0;
  if (!HasTileGrid(image)) return 0;
  RenderStateScope keep(rs);
  if (rs->aaMode == 2) {
    // At 1/256 pixel the shapes go straight into the image in the pen colour
    // with the copy code, the width less two device pixels in logical units.
    if (!PrimitiveAcquire()) return 0;
    _RFILLMODE* pen = RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &rs->fgColor, nullptr, &rs->fgColor,
                                        &rs->fgColor, 0, 0, 0, 0, nullptr, nullptr, 0);
    if (!pen) return 0;
    std::unique_ptr<_RFILLMODE, int (*)(_RFILLMODE*)> own(pen, RIPDestroyFillMode);
    rs->fillMode = pen;
    rs->rop = RIPROP_COPY;
    const int64_t logicalWidth = DevToLogAxis(rs->mapKindX, rs->logPerDevX,
                                              SaturateInt32(int64_t{width} - 2));
    ShapeSink sink{rs, image, &rs->curPos, true};
    return StrokeThickPolyline(sink, pts, n, logicalWidth, flags);
  }
  // Device points, the polyline's box within the clip rectangle.
  if (!PrimitiveAcquire()) return 0;
  std::unique_ptr<POINT[], FreeDeleter> device(
      static_cast<POINT*>(std::malloc(sizeof(POINT) * static_cast<size_t>(n))));
  if (!device) return 0;
  for (int i = 0; i < n; ++i) device[i] = LogToDevPoint(*rs, pts[i]);
  RECT box;
  // Mitres can reach further than the width, so pointed joins need the real corners. The other
  // styles stay within `width` of the points: x from 10 to 50 at width 6 gives 4 to 56, and the
  // surplus costs only zero mask pixels.
  if (style == kPointed) {
    RIPPointedPolyBBox(&box, device.get(), n, width, flags);
  } else {
    int64_t minX = device[0].x, maxX = minX, minY = device[0].y, maxY = minY;
    for (int i = 1; i < n; ++i) {
      minX = std::min<int64_t>(minX, device[i].x);
      maxX = std::max<int64_t>(maxX, device[i].x);
      minY = std::min<int64_t>(minY, device[i].y);
      maxY = std::max<int64_t>(maxY, device[i].y);
    }
    box = {SaturateInt32(minX - width), SaturateInt32(maxY + width), SaturateInt32(maxX + width),
           SaturateInt32(minY - width)};
  }
  RECT clip;
  // Nothing visible counts as success, here and for an empty intersection below.
  if (!ImageClipRect(image, &clip)) return 1;
  box = IntersectRects(box, clip);
  if (IsEmptyRect(box)) return 1;
  // The box's lower left corner becomes the mask's origin: with box.left = 100, x = 130 turns into
  // 30. Points outside the clipped box turn negative or exceed the mask's size.
  for (int i = 0; i < n; ++i) {
    device[i] = {SaturateInt32(int64_t{device[i].x} - box.left),
                 SaturateInt32(int64_t{device[i].y} - box.bottom)};
  }
  // The shapes go into a coverage mask of the box: 255 inside (edge coverage
  // under anti-aliasing), drawn by a render state of its own.
  if (!PrimitiveAcquire()) return 0;
  std::unique_ptr<_RIMAGE, ImageDeleter> mask(CreateSoftMaskImage(RectWidth(box), RectHeight(box)));
  if (!mask || !RIPSetValueToSoftMask(mask.get(), 0)) return 0;
  if (!PrimitiveAcquire()) return 0;
  std::unique_ptr<_RS, RsDeleter> scratch(RIPCreateRS());
  if (!scratch) return 0;
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
  if (!PrimitiveAcquire()) return 0;
  _RFILLMODE* uniform = RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &white, nullptr, &white, &white, 0,
                                          0, 0, 0, nullptr, nullptr, 0);
  if (!uniform) return 0;
  // RIPSetFillMode hands back the mode it replaces, which is destroyed here, while the new one
  // stays in use by scratch.
  RIPDestroyFillMode(RIPSetFillMode(scratch.get(), uniform));
  scratch->aaMode = rs->aaMode == 1 ? 1 : 0;
  const int stroked =
      StrokeThickPolyline(ShapeSink{scratch.get(), mask.get(), &rs->curPos}, device.get(), n, width,
                          flags);
  if (!stroked) return 0;
  // Places the mask exactly over the box it was made for. The soft mask flag is added and the flag
  // to ignore it removed, whatever the caller's rop held, since without the mask the whole box
  // would be painted.
  RECT placed{box.left, box.top, box.right, box.bottom};
  const RIPROP rop = (rs->rop | RIPROP_USESOFTMASK) & ~RIPROP_IGNOREDSTSOFTMASK;
  return RIPScanlineROP(rs, image, box.left, box.bottom, static_cast<RIPLong>(RectWidth(box)),
                        static_cast<RIPLong>(RectHeight(box)), nullptr, nullptr, mask.get(),
                        &placed, &rs->fgColor, rop);
}

int RIPThickLine(_RS* rs, _RIMAGE* image, const POINT* p0, const POINT* p1, RIPLong width) {
  if (!rs || !image || !p0 || !p1) return 0;
  if (width == 1) return RIPLine(rs, image, p0, p1);
  // Unlike RIPThickPolyline, which refuses such widths with 0, this reports success with nothing
  // drawn.
  if (width < 1) return 1;
  const POINT pts[2] = {*p0, *p1};
  // Two points have no join, so kBevel draws a single band; a style is still needed, as an empty
  // one is refused.
  return RIPThickPolyline(rs, image, pts, 2, width, kBevel);
}
