// Exact integer divisions of weighted sums of 16-bit channels, shared by the
// blends that must give the same value on every path.
#pragma once

#include <cstdint>

// A sum x of 16-bit channel values weighted by 8-bit weights that add up to
// 255 (0 <= x <= 65535 * 255), scaled back to 16 bits:
// floor((x + floor(x' / 65535)) / 255) with x' = x - 1 above 0x7f7f80.
constexpr uint32_t Div255Word(uint32_t x) {
  const uint32_t xp = x > 0x7f7f80u ? x - 1 : x;
  return (x + xp / 65535u) / 255u;
}
