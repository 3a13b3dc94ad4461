// The inner loop of the perspective correction: the truncated source
// position of every destination column of one row, through the inverse map
// evaluated with the row's terms precomputed. The AVX2 form gives the same
// positions as the plain one (the same operations, in the same order, four
// at a time).
#pragma once

#include <cstdint>

namespace perspective {

// The inverse map along one row: w = wx u + wyY + w0, and the source
// position ((xx u + xyY + x0) / w, (yx u + yyY + y0) / w).
struct InverseRow {
  double wx, wyY, w0, xx, xyY, x0, yx, yyY, y0;
};

// For each of the n target columns u[i]: the source pixel's column and row
// into sx[i] and sy[i], or sx[i] = -1 when the position is not finite or
// lies outside [0, lastX] x [0, lastY].
using MapRowFn = void (*)(const InverseRow& row, const double* u, int n, double lastX, double lastY,
                          int32_t* sx, int32_t* sy);

void MapRowPlain(const InverseRow& row, const double* u, int n, double lastX, double lastY,
                 int32_t* sx, int32_t* sy);
void MapRowAvx2(const InverseRow& row, const double* u, int n, double lastX, double lastY,
                int32_t* sx, int32_t* sy);

// The kernel of the processor.
MapRowFn MapRowKernel();

}  // namespace perspective
