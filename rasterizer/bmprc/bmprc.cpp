/*
 * Fills paths into a bitmap sink by passing them, with the sink's clip box and a stored clip
 * shape, to a scan converter, and supplies helpers for clipping segments, bounding rectangles and
 * line opacity. SetClipShape and SetAAMode only store state that the next Fill reads, so they must
 * come before it. PolyFill and Polygon both end in Fill. The hairline table is rebuilt from one
 * shared table on each change of opacity, so opacities do not multiply up.
 */
#include "rasterizer/bmprc/bmprc.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "rasterizer/bmprc/rc_helpers.h"
#include "rasterizer/sinks/rip_bitmap.h"

// ---- CBmpRCBase -------------------------------------------------------------

uint32_t CBmpRCBase::OwnerNonzero() const {
  return owner_ != nullptr && owner_->GetFillMode() != 0 ? 1u : 0u;
}

int CBmpRCBase::SetClipShape(uint16_t kind, const Point* points, const NODETYPE* types,
                             uint32_t count, int rule) {
  if (count > 0) {
    if (points == nullptr || types == nullptr) return 0;
    // Both copies are made before either is swapped in, so running out of memory returns 0 and
    // leaves the former shape whole.
    try {
      std::vector<Point> newPoints(points, points + count);
      std::vector<NODETYPE> newTypes(types, types + count);
      clipPoints_.swap(newPoints);
      clipTypes_.swap(newTypes);
    } catch (const std::bad_alloc&) { return 0; }
  } else {
    clipPoints_.clear();
    clipTypes_.clear();
  }
  clipKind_ = kind;
  clipCount_ = count;
  clipRule_ = rule;
  return 1;
}

// The base ignores the request and reports thresholding.
RCAAMode CBmpRCBase::SetAAMode(RCAAMode) { return RCAAMode_Threshold; }

// ---- Tables -----------------------------------------------------------------

const uint8_t* CoverageToAlphaTable() {
  // Built once, on the first call. It falls from 255 at index 0 to 0 at index 255, and the
  // exponent bends it below a straight line: index 128 gives 0.498 ^ 1.4 * 255 = 96.1, stored as
  // 96.
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      t[i] = static_cast<uint8_t>(std::trunc(std::pow(1.0 - i / 255.0, 1.4) * 255.0));
    }
    return t;
  }();
  return table.data();
}

// ---- CBmpRC -----------------------------------------------------------------

CBmpRC::CBmpRC(CRasterizerContext* owner, CRIPBitmap* sink) : CBmpRCBase(owner, sink) {
  std::memcpy(hairlineTable_, CoverageToAlphaTable(), sizeof(hairlineTable_));
}

CBmpRC::~CBmpRC() = default;

void CBmpRC::SetLineOpacity(double opacity) {
  const uint8_t* shared = CoverageToAlphaTable();
  std::memcpy(hairlineTable_, shared, sizeof(hairlineTable_));
  if (opacity >= 1.0) return;
  if (!(opacity > 0.0)) opacity = 0.0;  // also NaN
  for (int i = 0; i < 256; ++i) {
    // At opacity 0.5 an entry of 255 becomes 127 and one of 96 becomes 48.
    hairlineTable_[i] = static_cast<uint8_t>(std::floor(shared[i] * opacity));
  }
}

RCAAMode CBmpRC::SetAAMode(RCAAMode mode) {
  const RCAAMode old = static_cast<RCAAMode>(converter_.coverageMode);
  converter_.coverageMode = static_cast<uint32_t>(mode);
  return old;
}

int CBmpRC::Fill(const Point* points, const NODETYPE* types, int64_t count) {
  if (sink_ == nullptr) return 1;
  const RECT box = SinkClipBox(sink_->image);
  // The box is inclusive, so equal edges still leave one pixel to paint; only crossed edges mean
  // empty, which is a success.
  if (box.right < box.left || box.top < box.bottom) return 1;
  return static_cast<int>(converter_.Fill(points, types, count, box, sink_, OwnerNonzero(),
                                          clipKind_, ClipPoints(), ClipTypes(), clipCount_,
                                          clipRule_ != 0 ? 1u : 0u));
}

int CBmpRC::PolyFill(const Point* points, const NODETYPE* types, int64_t count) {
  return Fill(points, types, count);
}

int CBmpRC::Polygon(const Point* points, int count) { return Fill(points, nullptr, count); }

// ---- Shared helpers ---------------------------------------------------------

int ClipSegmentToBox(const DRECT& box, ZndMath::vector2dT<double, 1>& start,
                     ZndMath::vector2dT<double, 1>& end, bool& startClipped, bool& endClipped) {
  // Left and bottom belong to the box, right and top do not. A bit shared by both ends means the
  // segment lies wholly beyond one side.
  const auto code = [&](const ZndMath::vector2dT<double, 1>& p) {
    // NaN is outside on both axes (no comparison holds for it).
    unsigned c = 0;
    if (p.y >= box.top)
      c |= 1;
    else if (!(p.y >= box.bottom))
      c |= 2;
    if (p.x >= box.right)
      c |= 4;
    else if (!(p.x >= box.left))
      c |= 8;
    return c;
  };
  startClipped = endClipped = false;
  const unsigned c0 = code(start), c1 = code(end);
  const bool finite = std::isfinite(start.x) && std::isfinite(start.y) && std::isfinite(end.x) &&
                      std::isfinite(end.y);
  if ((c0 & c1) != 0 || !finite) {
    startClipped = endClipped = true;
    return 0;
  }
  if (c0 == 0 && c1 == 0) return 1;
  // Clipped ends stop just short of the exclusive edges, so they would not be classed as outside
  // again.
  const double right = box.right - 1e-6, top = box.top - 1e-6;
  const double dx = end.x - start.x, dy = end.y - start.y;
  double t0 = 0.0, t1 = 1.0;
  // Parametric clipping against one side: a negative p enters and raises t0, a positive p leaves
  // and lowers t1. From (-50, 10) to (50, 10) with left = 0, the call with p = -100 and q = -50
  // sets t0 = 0.5, so the start moves to (0, 10).
  const auto clipT = [&](double p, double q) {
    // p t <= q
    if (p == 0.0) return q >= 0.0;
    const double r = q / p;
    if (p < 0.0) {
      if (r > t1) return false;
      if (r > t0) t0 = r;
    } else {
      if (r < t0) return false;
      if (r < t1) t1 = r;
    }
    return true;
  };
  if (!clipT(-dx, start.x - box.left) || !clipT(dx, right - start.x) ||
      !clipT(-dy, start.y - box.bottom) || !clipT(dy, top - start.y) || t0 > t1) {
    startClipped = endClipped = true;
    return 0;
  }
  // Undoes rounding that leaves a computed end slightly outside; a box thinner than the margin
  // falls back to its left or bottom edge.
  const auto pull = [&](ZndMath::vector2dT<double, 1>& p) {
    p.x = right > box.left ? (p.x < box.left ? box.left : p.x > right ? right : p.x) : box.left;
    p.y = top > box.bottom ? (p.y < box.bottom ? box.bottom : p.y > top ? top : p.y) : box.bottom;
  };
  // t0 and t1 are measured from the unclipped start, so it is saved before either end changes.
  const ZndMath::vector2dT<double, 1> s = start;
  if (t1 < 1.0) {
    end = {s.x + t1 * dx, s.y + t1 * dy};
    pull(end);
    endClipped = true;
  }
  if (t0 > 0.0) {
    start = {s.x + t0 * dx, s.y + t0 * dy};
    pull(start);
    startClipped = true;
  }
  return 1;
}

// All four corners are mapped, as rotation or shear can make any of them the extreme. A quarter
// turn (a = 0, b = -1, d = 1, e = 0) takes x 0 to 10, y 0 to 4 into x -4 to 0, y 0 to 10.
void TransformDRectBounds(DRECT& rect, const MATRIX& m) {
  const double xs[4] = {rect.left, rect.right, rect.left, rect.right};
  const double ys[4] = {rect.bottom, rect.bottom, rect.top, rect.top};
  double l = 0, r = 0, t = 0, b = 0;
  for (int i = 0; i < 4; ++i) {
    const double x = m.a * xs[i] + m.b * ys[i] + m.c;
    const double y = m.d * xs[i] + m.e * ys[i] + m.f;
    if (i == 0 || x < l) l = x;
    if (i == 0 || x > r) r = x;
    if (i == 0 || y > t) t = y;
    if (i == 0 || y < b) b = y;
  }
  rect = DRECT{l, t, r, b};
}
