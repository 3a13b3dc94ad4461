// The axis-aligned affine path: a scale and a translation per axis, done by
// the stretch blit, then a mirror and a flip of the painted area for negative
// scales.
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/coord/axis_map.h"
#include "core/coord/rect.h"
#include "core/progress/progress.h"
#include "qmkrip/transform.h"
#include "qmkrip/blit.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "transform/affine/affine_internal.h"

namespace affine {

namespace {

// The nearest integer, halves away from zero.
inline double RoundHalfAway(double v) { return v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5); }

// NaN fails both comparisons and so counts as not fitting.
inline bool FitsInt32Double(double v) { return v >= -2147483648.0 && v <= 2147483647.0; }

// Extent of one side of a map mode: the inclusive length, signed.
inline int32_t Extent(int32_t lo, int32_t hi) {
  // The difference is taken in 64 bits, and the sign records the direction: 0 to 9 gives 10, while
  // 9 to 0 gives -10.
  const int64_t d = int64_t{hi} - lo;
  return static_cast<int32_t>(d >= 0 ? d + 1 : d - 1);
}

// Sets `rs` up to map device rectangle `a` onto logical rectangle `b`.
bool SetSides(_RS* rs, const RECT& a, const RECT& b) {
  // The logical side is b and the device side is a. The origins pair the lower left corners, so
  // both extents and origins must be set together whenever either rectangle changes.
  RIPSetMapMode(rs, Extent(b.left, b.right), Extent(b.bottom, b.top), Extent(a.left, a.right),
                Extent(a.bottom, a.top));
  const POINT logOrigin{b.left, b.bottom}, devOrigin{a.left, a.bottom};
  RIPSetLogOriginPoint(nullptr, rs, &logOrigin);
  RIPSetDevOriginPoint(nullptr, rs, &devOrigin);
  return true;
}

// Lets a unique_ptr release the temporary render state on every early return of ScaleRects.
struct RsDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};

// One axis of ScaleRects. `aLo`/`aHi` are the source side, `bLo`/`bHi` the
// destination side, `sLo`/`sHi` S; false on failure, `empty` when nothing is
// to be painted, `forward` whether the forward map held.
bool ScaleAxis(int32_t& aLo, int32_t& aHi, int32_t& bLo, int32_t& bHi, int32_t sLo, int32_t sHi,
               double scale, double offset, bool negate, bool& empty, bool& forward) {
  int32_t first, last;
  bool none = false;
  // The forward map is tried first and replaces only the destination side. It fails when a mapped
  // edge is NaN or leaves the 32-bit range, as with a huge scale.
  forward = ScaleInterval(&first, &last, aLo, aHi, scale, offset, negate, true, &none) == 1;
  if (forward) {
    if (none) return empty = true, true;
    bLo = first, bHi = last;
    return true;
  }
  // Fallback: the destination side, which is already bounded, is mapped back to find the source
  // pixels it needs, and the source side is replaced instead.
  if (ScaleInterval(&first, &last, bLo, bHi, scale, offset, negate, false, &none) != 1)
    return false;
  if (none) return empty = true, true;
  aLo = std::max(first, sLo);
  aHi = std::min(last, sHi);
  // Clipping to S can leave nothing. That is a success with empty set, not a failure.
  if (aHi < aLo) return empty = true, true;
  if (negate) {
    const int64_t shift = (int64_t{sLo} + sHi) - (int64_t{aLo} + aHi);
    aLo = static_cast<int32_t>(aLo + shift);
    aHi = static_cast<int32_t>(aHi + shift);
  }
  return true;
}

}  // namespace

// Maps an inclusive pixel interval through one axis, forward to the destination or back to the
// source. first and last are written only when the result is 1 and empty is false, so callers must
// look at empty before using them.
int ScaleInterval(int32_t* first, int32_t* last, int32_t lo, int32_t hi, double scale,
                  double offset, bool negate, bool forward, bool* empty) {
  if (lo > hi) std::swap(lo, hi);
  const double s = negate ? -scale : scale, o = offset;
  double u, v;
  if (forward) {
    // Forward maps the outer edges, hence hi + 1: 0 to 9 at scale 2 gives edges 0 and 20, so
    // pixels 0 to 19. Negated with offset 20 the edges come out as 20 and 0, which the min and max
    // below put in order.
    u = lo * s + o;
    v = (static_cast<double>(hi) + 1) * s + o;
  } else {
    // Backward maps the centres of the first and last pixel: 0 to 19 at scale 2 gives 0.25 and
    // 9.75, so source pixels 0 to 9.
    u = (lo - o + 0.5) / s;
    v = (static_cast<double>(hi) + 1 - o - 0.5) / s;
  }
  *empty = false;
  // Tested first because min and max give order-dependent results for NaN.
  if (std::isnan(u) || std::isnan(v)) return 0;
  // An interval that ends at or before 0, or starts at 30000 or beyond, counts as empty in both
  // directions. Since this precedes the 32-bit test, a far-off interval is reported as empty and
  // not as a failure.
  if (std::max(u, v) <= 0 || std::min(u, v) >= 30000) {
    *empty = true;
    return 1;
  }
  if (!FitsInt32Double(u) || !FitsInt32Double(v)) return 0;
  int64_t f, l;
  if (forward) {
    f = static_cast<int64_t>(RoundHalfAway(std::min(u, v)));
    l = static_cast<int64_t>(RoundHalfAway(std::max(u, v))) - 1;
  } else {
    f = static_cast<int64_t>(std::floor(std::min(u, v)));
    l = static_cast<int64_t>(std::ceil(std::max(u, v))) - 1;
  }
  // A strongly reduced interval keeps one pixel: 0 to 0 at scale 0.25 has edges 0 and 0.25, which
  // round to first 0 and last -1.
  if (l < f) l = f;
  *first = static_cast<int32_t>(f);
  *last = static_cast<int32_t>(l);
  return 1;
}

// A, B, S and D of the axis-aligned path; see AffineDistortScale. 0 on
// failure, else 1 with `empty` saying whether there is nothing to paint.
int ScaleRects(RECT* a, RECT* b, RECT* s, RECT* d, double sa, double ca, double se, double fe,
               bool mirror, bool flip, bool* empty, const ColorSystem::ColorContext& context) {
  *a = *s;
  *b = *d;
  *empty = false;
  bool none = false, columnsForward = false, rowsForward = false;
  if (!ScaleAxis(a->left, a->right, b->left, b->right, s->left, s->right, sa, ca, mirror, none,
                 columnsForward)) {
    return 0;
  }
  if (none) return *empty = true, 1;
  if (!ScaleAxis(a->bottom, a->top, b->bottom, b->top, s->bottom, s->top, se, fe, flip, none,
                 rowsForward)) {
    return 0;
  }
  if (none) return *empty = true, 1;
  *s = IntersectRects(*s, *a);
  *d = IntersectRects(*d, *b);
  if (IsEmptyRect(*s) || IsEmptyRect(*d)) return *empty = true, 1;
  // Without a mirror or flip the clipped rectangles are final. Otherwise the painted area must be
  // known exactly, because it is turned over in place afterwards.
  if (!mirror && !flip) return 1;

  // This render state serves only to run the rectangle mapping; the caller's own state is not
  // touched.
  std::unique_ptr<_RS, RsDeleter> rs(RIPCreateRS(context));
  if (!rs) return 0;
  RECT p;
  SetSides(rs.get(), *a, *b);
  if (DevRectToInnerLogRect(&p, rs.get(), s) != 1) return 0;
  p = IntersectRects(p, *d);
  if (IsEmptyRect(p)) return *empty = true, 1;
  // The later mirror turns p over about its own middle, while the image should turn about the
  // middle of b. Shifting b by the difference makes up for it: with b 0 to 19 and p 0 to 9, dx is
  // -10, so column x is painted at x - 10 and mirrored to 19 - x.
  const int64_t dx =
      mirror && columnsForward ? (int64_t{p.left} + p.right) - (int64_t{b->left} + b->right) : 0;
  const int64_t dy =
      flip && rowsForward ? (int64_t{p.bottom} + p.top) - (int64_t{b->bottom} + b->top) : 0;
  if (dx == 0 && dy == 0) {
    *d = p;
    return 1;
  }
  if (!OffsetRect(*b, dx, dy, b)) return 0;
  // The shifted b changes which pixels are covered, so the mapping is set up and the painted area
  // worked out again.
  SetSides(rs.get(), *a, *b);
  if (DevRectToInnerLogRect(&p, rs.get(), s) != 1) return 0;
  p = IntersectRects(p, *d);
  if (IsEmptyRect(p)) return *empty = true, 1;
  *d = p;
  return 1;
}

int AffineDistortScale(_RS* rs, _RIMAGE* source, _RIMAGE* destination, const RECT* destinationRect,
                       const RECT* sourceRect, MATRIX m) {
  if (!source || !destination) return 0;
  // A zero scale is refused because ScaleInterval divides by it when mapping backward.
  if (m.b != 0 || m.d != 0 || m.a == 0 || m.e == 0) return 0;
  if (!std::isfinite(m.a) || !std::isfinite(m.c) || !std::isfinite(m.e) || !std::isfinite(m.f)) {
    return 0;
  }
  const RECT given = sourceRect ? *sourceRect : ImageBounds(source);
  // The matrix is relative to the given source rectangle, so its corner is folded into the
  // offsets: with a = 2, c = 0 and left = 5 the offset is -10, and source column 5 maps to 0.
  const double c = m.c - m.a * given.left, f = m.f - m.e * given.bottom;
  const bool mirror = m.a < 0, flip = m.e < 0;
  const double sa = std::fabs(m.a), se = std::fabs(m.e);
  const bool alpha = source->alpha != nullptr;
  // One step for the blit and one for each mirror or flip, doubled with alpha, where the area is
  // turned both before and after the blit.
  const uint32_t steps = 1 + (mirror ? (alpha ? 2 : 1) : 0) + (flip ? (alpha ? 2 : 1) : 0);
  if (!destinationRect) return 1;
  RECT s = IntersectRects(ImageBounds(source), given);
  RECT d = IntersectRects(IntersectRects(ImageBounds(destination), *destinationRect),
                          destination->clipRect);
  if (IsEmptyRect(s) || IsEmptyRect(d)) return 1;
  RECT a, b;
  bool empty = false;
  if (ScaleRects(&a, &b, &s, &d, sa, c, se, f, mirror, flip, &empty, RIPGetColorContext(rs)) != 1) {
    return 0;
  }
  if (empty) return 1;

  RPROGRESSRANGE range{};
  PushProgressSubRange(&range, rs, 1, steps);
  auto next = [&] { range.base += range.part; };
  int result = 1;
  if (alpha) {
    // Pixels that show through the source's transparency end where they were.
    if (result && mirror) result = RIPMirrorImage(rs, destination, &d), next();
    if (result && flip) result = RIPFlipImage(rs, destination, &d), next();
  }
  if (result) {
    // Full opacity holds for this blit alone; the caller's value is put back whether or not the
    // blit succeeded.
    const uint8_t opacity = rs ? rs->opacity : 255;
    if (rs) rs->opacity = 255;
    result = RIPStretchBlitInContext(
                 rs, destination, d.left, d.bottom, RectWidth(d), RectHeight(d), &b, source, s.left,
                 s.bottom, RectWidth(s), RectHeight(s), &a,
                 RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK | RIPROP_SRCALPHA) == 1
                 ? 1
                 : 0;
    if (rs) rs->opacity = opacity;
    next();
  }
  if (result && mirror) result = RIPMirrorImage(rs, destination, &d), next();
  if (result && flip) result = RIPFlipImage(rs, destination, &d), next();
  // Failed steps skip the later ones but do not return early, so the progress range pushed above
  // is popped on both outcomes.
  PopProgressSubRange(&range, rs);
  return result;
}

}  // namespace affine
