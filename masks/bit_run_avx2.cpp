// The realigned bit run's byte loop on 32 bytes at a time.
#include <immintrin.h>

#include "masks/bit_run_kernels.h"

// Builds each output byte from two neighbouring source bytes, 32 at a time, and leaves the tail to
// ShiftRunBytes.
void ShiftRunBytesAVX2(uint8_t* dst, const uint8_t* from, int64_t whole, int r) {
  const __m128i up = _mm_cvtsi32_si128(r), down = _mm_cvtsi32_si128(8 - r);
  // Shifts work on 16-bit lanes, so these masks remove bits from the neighbouring byte: r = 3
  // keeps 0xF8 and 0x07.
  const __m256i keepUp = _mm256_set1_epi8(static_cast<char>(0xFF << r));
  const __m256i keepDown = _mm256_set1_epi8(static_cast<char>(0xFF >> (8 - r)));
  int64_t i = 0;
  // The strict bound keeps the second load, ending at from[i + 32], below from[whole].
  for (; i + 32 < whole; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 1));
    const __m256i v = _mm256_or_si256(_mm256_and_si256(_mm256_sll_epi16(a, up), keepUp),
                                      _mm256_and_si256(_mm256_srl_epi16(b, down), keepDown));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
  }
  ShiftRunBytes(dst + i, from + i, whole - i, r);
}
