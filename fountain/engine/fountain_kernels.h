// Kernels of the per-pixel fountains: the ramp entries of a run of pixels on
// one row, by the arithmetic of each kind, at the active instruction level.
// Every level gives the same entries.
#pragma once

#include <cstdint>

#include "core/simd/instruction_level.h"
#include "fountain/engine/fountain_state.h"

namespace VectorFountain {

// Pixels handled by one kernel call.
inline constexpr int kRowBatch = 64;

struct LinearRow {
  double ox, ax, length2;
  double rowTerm;  // (y - oy) * ay
};

struct RadialRow {
  double a, d;
  double rowX;  // y * b + c
  double rowY;  // y * e + f
};

struct SquareRow {
  double px, d1x, d1y, d2x, d2y, a1x, a1y, a2x, a2y, l1, l2;
  double qy;  // y - py
};

// Each writes the entry of pixels x0 .. x0 + n - 1 (n at most kRowBatch) to
// out[0 .. n - 1].
using LinearRowKernel = void (*)(const LinearRow&, const RampLookup&, double x0, int n,
                                 const uint8_t** out);
using RadialRowKernel = void (*)(const RadialRow&, const RampLookup&, double x0, int n,
                                 const uint8_t** out);
using SquareRowKernel = void (*)(const SquareRow&, const RampLookup& first,
                                 const RampLookup& second, double x0, int n, const uint8_t** out);

struct FountainKernels {
  RInstructionLevel level = RInstructionLevel::kBaseline;
  LinearRowKernel linear = nullptr;
  RadialRowKernel radial = nullptr;
  SquareRowKernel square = nullptr;
};

const FountainKernels& ActiveFountainKernels();

void LinearRowPlain(const LinearRow&, const RampLookup&, double x0, int n, const uint8_t** out);
void RadialRowPlain(const RadialRow&, const RampLookup&, double x0, int n, const uint8_t** out);
void SquareRowPlain(const SquareRow&, const RampLookup&, const RampLookup&, double x0, int n,
                    const uint8_t** out);
void LinearRowAVX2(const LinearRow&, const RampLookup&, double x0, int n, const uint8_t** out);
void RadialRowAVX2(const RadialRow&, const RampLookup&, double x0, int n, const uint8_t** out);
void SquareRowAVX2(const SquareRow&, const RampLookup&, const RampLookup&, double x0, int n,
                   const uint8_t** out);

// The square kind's choice and parameter for one pixel (the plain form, also
// the tail of the vector forms).
inline const uint8_t* SquareEntry(const SquareRow& s, const RampLookup& first,
                                  const RampLookup& second, double x) {
  const double qx = x - s.px, qy = s.qy;
  const double a = qy * s.d1x - qx * s.d1y;
  const double b = qy * s.d2x - qx * s.d2y;
  if ((a > 0.0) != (b > 0.0)) return second(s.l2 > 0.0 ? (qx * s.a2x + qy * s.a2y) / s.l2 : 0.0);
  return first(s.l1 > 0.0 ? (qx * s.a1x + qy * s.a1y) / s.l1 : 0.0);
}

}  // namespace VectorFountain
