// Internal pieces of the four-corner distortion.
#pragma once

#include <array>
#include <cstdint>

namespace distort {

// Where the harmonic interpolation between a and b at t lies on the straight
// segment from a to b, in [0, 1]: the foreshortening of rows (or columns)
// between two opposite edges of lengths a and b. t outside [0, 1], or a = b,
// is returned unchanged.
double PerspectiveFraction(double a, double b, double t);

// Weights of a cell's four source pixels (x, y), (x + 1, y), (x, y + 1),
// (x + 1, y + 1) at the centre of horizontal sixteenth i and vertical
// sixteenth j, entry 16 * i + j; every entry sums to 1024.
using BilinearWeightTable = std::array<std::array<int32_t, 4>, 256>;
void BuildBilinearWeightTable(BilinearWeightTable& table);

}  // namespace distort
