// Internal pieces of the projective maps and the perspective correction.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/zndmath/zndmath.h"
#include "qmkrip/perspective.h"

namespace perspective {

using DPoint = ZndMath::vector2dT<double, 0>;

// A rectangle of doubles, x0 <= x1 and y0 <= y1 once normalised.
struct DRect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The coefficients that carry from[i] onto to[i], i = 0 .. 3 (an 8 x 8 dense
// solve; degenerate sets still give the decomposition's solution).
PerspectiveCoefficients SolveProjectiveMap(const std::array<DPoint, 4>& from,
                                           const std::array<DPoint, 4>& to);

struct OrderedCorners {
  std::array<DPoint, 4> points;  // by ascending angle about the bounds' centre
  std::array<DPoint, 4> bounds;  // (min x, min y), (max x, min y), (max x, max y), (min x, max y)
};
OrderedCorners OrderCornersByAngle(const std::array<DPoint, 4>& points);

// The largest rectangle of a's aspect that fits into b, centred on b.
DRect FitRectKeepingAspect(DRect a, DRect b);

// Runs task(row) for every row on up to 16 plain threads (contiguous row
// ranges, the last thread taking the remainder); rows of a thread that
// cannot be started run on the calling thread.
void RunRowsOnThreads(int rows, const std::function<void(int)>& task);

// Truncation toward zero into 32 bits, saturated; NaN gives INT32_MIN.
int32_t TruncateToInt32(double v);

// The forward map of a double point.
DPoint MapPoint(const PerspectiveCoefficients& c, DPoint p);
DPoint MapPointBackwards(const PerspectiveCoefficients& c, DPoint p);

}  // namespace perspective
