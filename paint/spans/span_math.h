// Arithmetic shared by the span procedures.
#pragma once

#include <cstdint>

#include "core/format/exact_div.h"

// X * Y / 65535 of two 16-bit values; Mul16(X, 65535) == X, Mul16(X, 0) == 0.
constexpr uint32_t Mul16(uint32_t x, uint32_t y) {
  const uint32_t p = x * y;
  const uint32_t pp = p > 0x7FFF0000u ? p - 1 : p;
  return static_cast<uint32_t>((static_cast<uint64_t>(p) + pp / 65535u) / 65535u);
}

// D weighted toward R by the coverage byte a: a = 0 keeps D, a = 255 gives R.
constexpr uint32_t Blend16(uint32_t d, uint32_t r, uint32_t a) {
  return Div255Word((255u - a) * d + a * r);
}

// (max + min) >> 1 of three bytes.
constexpr uint8_t RGBLightness(uint8_t red, uint8_t green, uint8_t blue) {
  const int mx = red > green ? (red > blue ? red : blue) : (green > blue ? green : blue);
  const int mn = red < green ? (red < blue ? red : blue) : (green < blue ? green : blue);
  return static_cast<uint8_t>((mx + mn) >> 1);
}

// Luminance 0.299 R + 0.587 G + 0.114 B in single precision, each product
// rounded, red and green added first.
inline float SpanLuminance(int red, int green, int blue) {
  float l = 0.299f * static_cast<float>(red) + 0.587f * static_cast<float>(green);
  l += 0.114f * static_cast<float>(blue);
  return l;
}
