// Widening of 8-bit samples to 16 bits (v * 257) and narrowing of 16-bit
// samples to their high byte, over n samples of one row. The SSSE3 versions
// (sample_rows_ssse3.cpp; SSSE3 is part of the baseline) give the same bytes
// as the plain ones.
#pragma once

#include <cstdint>

inline void WidenSamplesPlain(uint8_t* dst, const uint8_t* src, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[2 * i] = dst[2 * i + 1] = src[i];
}
inline void NarrowSamplesPlain(uint8_t* dst, const uint8_t* src, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = src[2 * i + 1];
}
void WidenSamplesSSSE3(uint8_t* dst, const uint8_t* src, int32_t n);
void NarrowSamplesSSSE3(uint8_t* dst, const uint8_t* src, int32_t n);
