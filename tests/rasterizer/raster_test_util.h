// Helpers of the rasterizer tests: a sink that records what it is asked to
// write, and an exact-area oracle for polygons.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "platform/zndmath/zndmath.h"
#include "rasterizer/sinks/rip_bitmap.h"

namespace raster_test {

using Pt = ZndMath::vector2dT<double, 1>;

// Records every flushed coverage span; other flushes are counted.
class RecordingSink : public CRIPBitmap {
 public:
  explicit RecordingSink(_RIMAGE* img = nullptr) { image = img; }
  void SetColor(const CLR_COLORSPEC&) override {}
  // Flushes of the kinds not recorded here still have to empty the buffer, so they go through
  // Other().
  void FlushCoveragePixels() override { Other(); }
  void FlushPixels() override { Other(); }
  void FlushSpans() override { Other(); }
  void FlushCoverageSpans() override {
    // The records must be copied out before count is reset, because the writer then reuses the
    // same buffer. A flush with count 0 adds no span but still raises coverageFlushes.
    for (int i = 0; i < count; ++i) spans.push_back(records.coverageSpans[i]);
    ++coverageFlushes;
    count = 0;
  }
  void FlushVerticalSpans() override { Other(); }
  void FlushHatchSpans() override {
    hatchFlushes.push_back(count);
    for (int i = 0; i < count; ++i) hatch.push_back(records.pixels[i]);
    count = 0;
  }
  void FlushColorPixels() override { Other(); }
  int FillRect(const tagRECT* r) override {
    rects.push_back(*r);
    return 1;
  }
  int DrawDottedLine(const tagPOINT&, const tagPOINT&) override { return 1; }

  // Coverage per pixel from the recorded spans.
  std::map<std::pair<int, int>, int> Coverage() const {
    std::map<std::pair<int, int>, int> out;
    for (const auto& s : spans) {
      // A later span overwrites an earlier one on the same pixel, so overlaps go unnoticed here. A
      // span with x = 11 and length 9 fills 11 to 19. Pixels without a span are absent rather than
      // 0, which is why tests ask count() for them.
      for (int i = 0; i < s.length; ++i) out[{s.x + i, s.y}] = s.coverage;
    }
    return out;
  }

  std::vector<RIPCoverageSpanRecord> spans;
  std::vector<RIPPixelRecord> hatch;
  std::vector<int> hatchFlushes;
  std::vector<RECT> rects;
  int coverageFlushes = 0;
  int otherFlushes = 0;

 private:
  void Other() {
    ++otherFlushes;
    count = 0;
  }
};

// Area of polygon p inside the axis-aligned rectangle [x0, x1] x [y0, y1]
// (Sutherland-Hodgman, then the shoelace formula); p must be simple.
inline double AreaInRect(const std::vector<Pt>& p, double x0, double y0, double x1, double y1) {
  // Each clip pass reads poly, builds next and swaps the two, so the four half-planes are applied
  // one after another. An inverted rectangle leaves no points and gives 0.
  std::vector<Pt> poly = p, next;
  const auto clip = [&](auto inside, auto cross) {
    next.clear();
    for (size_t i = 0; i < poly.size(); ++i) {
      const Pt& a = poly[i];
      // The modulo adds the closing edge from the last point to the first. With no points left the
      // loop body does not run, so there is no division by zero.
      const Pt& b = poly[(i + 1) % poly.size()];
      const bool ia = inside(a), ib = inside(b);
      if (ia) next.push_back(a);
      if (ia != ib) next.push_back(cross(a, b));
    }
    poly.swap(next);
  };
  const auto atX = [](const Pt& a, const Pt& b, double x) {
    // The divisor cannot be 0: cross is called just for edges whose ends lie on different sides of
    // x, so their x values differ.
    return Pt{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)};
  };
  const auto atY = [](const Pt& a, const Pt& b, double y) {
    return Pt{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y};
  };
  clip([&](const Pt& q) { return q.x >= x0; },
       [&](const Pt& a, const Pt& b) { return atX(a, b, x0); });
  clip([&](const Pt& q) { return q.x <= x1; },
       [&](const Pt& a, const Pt& b) { return atX(a, b, x1); });
  clip([&](const Pt& q) { return q.y >= y0; },
       [&](const Pt& a, const Pt& b) { return atY(a, b, y0); });
  clip([&](const Pt& q) { return q.y <= y1; },
       [&](const Pt& a, const Pt& b) { return atY(a, b, y1); });
  double area = 0.0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Pt& a = poly[i];
    const Pt& b = poly[(i + 1) % poly.size()];
    area += a.x * b.y - b.x * a.y;
  }
  // The sign of the sum depends on the direction of the outline, so fabs accepts both. The
  // triangle (0,0), (1,1), (1,0) sums to -1 and gives 0.5.
  return std::fabs(area) * 0.5;
}

inline int RoundCoverage(double area) {
  // In the default rounding mode nearbyint takes ties to even: area 0.5 is 127.5 and becomes 128.
  // The clamp absorbs areas that rounding error pushes slightly past 0 or 1.
  return std::clamp(static_cast<int>(std::nearbyint(area * 255.0)), 0, 255);
}

}  // namespace raster_test
