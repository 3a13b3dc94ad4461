// The set-up of one one-pixel line of the aliased rasterizer.
#pragma once

#include <cstdint>

#include "platform/zndmath/zndmath.h"

// kind 0 horizontal, 1 vertical, 2 diagonal (one pixel a row), 3 x-major
// (a run a row), 4 y-major (a run a column). Ends ordered by y (a lower);
// runs are [start, end) in columns (kinds 0, 2, 3) or rows (kinds 1, 4).
struct ALIASED_LINE {
  int32_t kind;
  int32_t xa, xb, ya, yb;
  int32_t step;
  int32_t firstStart, firstEnd;
  int32_t lastStart, lastEnd;
  int32_t whole;
  int32_t shortRun;
  uint32_t acc;
  uint32_t errorStep;
  int32_t includeFirst, includeLast;
  int32_t reversed;
};

// False when the line covers no pixel.
bool SetupAliasedLine(const ZndMath::vector2dT<double, 1>& p,
                      const ZndMath::vector2dT<double, 1>& q, ALIASED_LINE& line);
