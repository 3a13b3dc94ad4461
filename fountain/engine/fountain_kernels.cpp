/*
 * Computes ramp entries for runs of pixels one at a time, and keeps the table from which the
 * renderers take their row kernels. FillFountainKernels fills that table with the plain or the
 * AVX2 forms by level, and is handed over for registration by the first ActiveFountainKernels
 * call. The AVX2 forms call the plain ones for their leftover pixels.
 */
#include "fountain/engine/fountain_kernels.h"

#include <cmath>

namespace VectorFountain {

void LinearRowPlain(const LinearRow& r, const RampLookup& lookup, double x0, int n,
                    const uint8_t** out) {
  for (int i = 0; i < n; ++i) {
    const double x = x0 + i;
    out[i] = lookup(((x - r.ox) * r.ax + r.rowTerm) / r.length2);
  }
}

void RadialRowPlain(const RadialRow& r, const RampLookup& lookup, double x0, int n,
                    const uint8_t** out) {
  for (int i = 0; i < n; ++i) {
    const double x = x0 + i;
    const double mx = x * r.a + r.rowX;
    const double my = x * r.d + r.rowY;
    out[i] = lookup(std::sqrt(mx * mx + my * my));
  }
}

void SquareRowPlain(const SquareRow& s, const RampLookup& first, const RampLookup& second,
                    double x0, int n, const uint8_t** out) {
  for (int i = 0; i < n; ++i) out[i] = SquareEntry(s, first, second, x0 + i);
}

namespace {

FountainKernels g_kernels;

void FillFountainKernels(RInstructionLevel level) {
  g_kernels.level = level;
  const bool avx2 = level >= RInstructionLevel::kAVX2;
  g_kernels.linear = avx2 ? LinearRowAVX2 : LinearRowPlain;
  g_kernels.radial = avx2 ? RadialRowAVX2 : RadialRowPlain;
  g_kernels.square = avx2 ? SquareRowAVX2 : SquareRowPlain;
}

}  // namespace

const FountainKernels& ActiveFountainKernels() {
  // The initialiser of a function-local static runs once, even with concurrent first callers.
  static const bool registered = RegisterKernelTable(FillFountainKernels);
  (void)registered;
  return g_kernels;
}

}  // namespace VectorFountain
