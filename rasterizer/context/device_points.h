// The device points of one drawing call: logical points mapped to device
// doubles, optionally shifted by half a pixel and aligned to the pixel grid.
// Up to 256 points live inside the buffer; more take one array, freed with
// the buffer.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/qmkcrv/subpaths.h"
#include "qmkrip/rasterizer.h"

class DevicePointBuffer {
 public:
  using Point = ZndMath::vector2dT<double, 1>;
  static constexpr int64_t kInner = 256;

  // False when the array for more than 256 points cannot be allocated or a
  // mapped point is not finite. Null logical points give null device points
  // (and true): the rasterizers then draw nothing.
  bool Build(const CRasterizerContext& rc, const POINT* logical, const NODETYPE* types,
             int64_t count, bool halfPixel, bool align, double alignValue);

  // Aligns one sub-path in place (scales: device pixels per logical unit).
  static void AlignSubPath(Point* p, int64_t n, double alignValue, double scaleX, double scaleY);

  Point* points = nullptr;

 private:
  Point inner_[kInner];
  std::unique_ptr<Point[]> heap_;
};

namespace device_points_detail {

constexpr double kEps = 2.220446049250313e-16;

// Rounds v onto k + offset; a coordinate within two logical units above a
// rounding boundary rounds down.
inline double SnapAxis(double v, double offset, double scale) {
  const double h = std::fabs(offset) <= kEps ? 0.5 : 0.0;
  if (std::trunc(v + h) != std::trunc(v + h - 2.0 * scale)) v -= 2.0 * scale;
  return std::round(v - offset) + offset;
}

}  // namespace device_points_detail

inline void DevicePointBuffer::AlignSubPath(Point* p, int64_t n, double a, double sx, double sy) {
  using device_points_detail::kEps;
  using device_points_detail::SnapAxis;
  if (n < 2) return;
  const auto vertexSnap = [&](const Point& v) {
    return Point{SnapAxis(v.x, a, sx), SnapAxis(v.y, a, sy)};
  };
  const auto endSnap = [&](const Point& e, const Point& q) {
    const double dx = e.x - q.x, dy = e.y - q.y;
    if (std::fabs(dx) <= kEps && std::fabs(dy) <= kEps) return vertexSnap(e);
    double ox = 0.5, oy = 0.5;
    if (std::fabs(dx) > std::fabs(dy)) {
      ox = dx >= 0.5 ? 1.0 : 0.0;
    } else {
      oy = dy >= 0.5 ? 1.0 : 0.0;
    }
    return Point{SnapAxis(e.x, ox, sx), SnapAxis(e.y, oy, sy)};
  };
  const auto direction = [](const Point& from, const Point& to, bool& normalised) {
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double len2 = dx * dx + dy * dy;
    normalised = len2 > kEps;
    if (!normalised) return Point{dx, dy};
    const double len = std::sqrt(len2);
    return Point{dx / len, dy / len};
  };
  const bool closed =
      std::fabs(p[0].x - p[n - 1].x) <= kEps && std::fabs(p[0].y - p[n - 1].y) <= kEps;
  const Point lastOrig = p[n - 1];
  const Point beforeLastOrig = p[n - 2];
  Point prevOrig = p[0];
  Point prevSnap = closed ? vertexSnap(p[0]) : endSnap(p[0], p[1]);
  int64_t prevIndex = 0;

  // Moves the points strictly between the snapped ends s0 and s1 by offsets
  // interpolated along the stretch's unsnapped length.
  const auto moveStretch = [&](int64_t s1, const Point& s1Orig, const Point& s1Snap) {
    const Point o0{prevSnap.x - prevOrig.x, prevSnap.y - prevOrig.y};
    const Point o1{s1Snap.x - s1Orig.x, s1Snap.y - s1Orig.y};
    double total = 0.0;
    Point at = prevOrig;
    for (int64_t j = prevIndex + 1; j <= s1; ++j) {
      const Point& next = j == s1 ? s1Orig : p[j];
      total += std::fabs(next.x - at.x) + std::fabs(next.y - at.y);
      at = next;
    }
    if (total > 0.0) {
      double walked = 0.0;
      at = prevOrig;
      for (int64_t j = prevIndex + 1; j < s1; ++j) {
        walked += std::fabs(p[j].x - at.x) + std::fabs(p[j].y - at.y);
        at = p[j];
        const double t = walked / total;
        p[j].x += o0.x + (o1.x - o0.x) * t;
        p[j].y += o0.y + (o1.y - o0.y) * t;
      }
    }
    p[prevIndex] = prevSnap;
    prevIndex = s1;
    prevOrig = s1Orig;
    prevSnap = s1Snap;
  };

  bool valid = false;
  Point incoming = direction(p[0], p[1], valid);
  for (int64_t i = 1; i + 1 < n; ++i) {
    bool outValid = false;
    const Point outgoing = direction(p[i], p[i + 1], outValid);
    const bool corner = incoming.x * outgoing.x + incoming.y * outgoing.y < 0.98 ||
                        incoming.x * outgoing.x < 0.0 || incoming.y * outgoing.y < 0.0;
    if (outValid) incoming = outgoing;
    if (corner) {
      const Point orig = p[i];
      moveStretch(i, orig, vertexSnap(orig));
    }
  }
  moveStretch(n - 1, lastOrig, vertexSnap(lastOrig));
  p[n - 1] = closed ? vertexSnap(lastOrig) : endSnap(lastOrig, beforeLastOrig);
}

inline bool DevicePointBuffer::Build(const CRasterizerContext& rc, const POINT* logical,
                                     const NODETYPE* types, int64_t count, bool halfPixel,
                                     bool align, double alignValue) {
  points = nullptr;
  if (logical == nullptr || count <= 0) return true;
  if (count <= kInner) {
    points = inner_;
  } else {
    heap_.reset(new (std::nothrow) Point[static_cast<size_t>(count)]);
    if (heap_ == nullptr) return false;
    points = heap_.get();
  }
  for (int64_t i = 0; i < count; ++i) {
    rc.LPtoDP(&logical[i], &points[i], 1);
    if (halfPixel) {
      points[i].x += 0.5;
      points[i].y += 0.5;
    }
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) {
      points = nullptr;
      return false;
    }
  }
  if (align) {
    const ZndMath::vector2dT<double, 0> scale = rc.GetPixelsPerTMICRON();
    QmkCrv::ForEachSubPath(types, count, [&](int64_t first, int64_t n) {
      AlignSubPath(points + first, n, alignValue, scale.x, scale.y);
    });
  }
  return true;
}
