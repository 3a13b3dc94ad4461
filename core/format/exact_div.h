// Exact integer divisions of weighted sums of 16-bit channels, shared by the
// blends that must give the same value on every path.
#pragma once

#include <cstdint>

// A product x of two bytes (0 <= x <= 255 * 255) scaled back to 0 .. 255,
// rounded to nearest with the halves split symmetrically: the entries of
// Div255Table, for code that would rather not read the 64 KB table (it is
// built from this).
constexpr uint32_t Div255Product(uint32_t x) {
  return (x + (x <= 255 * 255 / 2 ? x : x - 1) / 255) / 255;
}

// A sum x of 16-bit channel values weighted by 8-bit weights that add up to
// 255 (0 <= x <= 65535 * 255), scaled back to 16 bits:
// floor((x + floor(x' / 65535)) / 255) with x' = x - 1 above 0x7f7f80, exact
// for multiples of 255 (the 16-bit counterpart of Div255Table). The division
// by 255 is done by shifts; a test checks it against the formula for every x.
constexpr uint32_t Div255Word(uint32_t x) {
  const uint32_t xp = x > 0x7F7F80u ? x - 1 : x;
  const uint32_t c = x + xp / 65535u;
  const uint32_t u1 = (c >> 8) + 257u + c;
  const uint32_t u2 = (u1 >> 8) + c;
  const uint32_t u3 = (u2 >> 8) + 1u + c;
  return u3 >> 8;
}
