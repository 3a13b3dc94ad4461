// The box test of RGB keys, thirty-two pixels a step with AVX2.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "masks/chroma/key_box_rows.h"

namespace {

// Per 128-bit half: four three-byte pixels from bytes `offset` .. offset + 11
// of that half's load into four-byte slots, the fourth byte of each slot 0.
__m256i SpreadControl(int lowOffset, int highOffset) {
  alignas(32) int8_t c[32];
  for (int half = 0; half < 2; ++half) {
    const int offset = half ? highOffset : lowOffset;
    for (int j = 0; j < 4; ++j) {
      for (int b = 0; b < 3; ++b)
        c[16 * half + 4 * j + b] = static_cast<int8_t>(offset + 3 * j + b);
      c[16 * half + 4 * j + 3] = -1;
    }
  }
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(c));
}

__m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

__m256i Halves(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(low)), Load16(high), 1);
}

__m256i Box(const uint8_t* bytes) {
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return _mm256_set1_epi32(static_cast<int>(v));
}

}  // namespace

void KeyBoxRowAVX2(const uint8_t* src, int pixelBytes, const uint8_t* lo, const uint8_t* hi,
                   int count, uint8_t inside, uint8_t outside, uint8_t* mask, int32_t width) {
  const __m256i in = _mm256_set1_epi8(static_cast<char>(inside));
  const __m256i out = _mm256_set1_epi8(static_cast<char>(outside));
  const __m256i ones = _mm256_set1_epi32(-1);
  const __m256i spread = SpreadControl(0, 0), spreadLast = SpreadControl(0, 4);
  // The packs work per half; this puts the groups of four pixels in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t i = 0;
  for (; i + 32 <= width; i += 32) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(i) * pixelBytes;
    __m256i v[4];
    if (pixelBytes == 4) {
      for (int q = 0; q < 4; ++q)
        v[q] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * q));
    } else {
      v[0] = _mm256_shuffle_epi8(Halves(p, p + 12), spread);
      v[1] = _mm256_shuffle_epi8(Halves(p + 24, p + 36), spread);
      v[2] = _mm256_shuffle_epi8(Halves(p + 48, p + 60), spread);
      // Pixels 28..31 at bytes 84..95, read from 80 so as not to pass the row.
      v[3] = _mm256_shuffle_epi8(Halves(p + 72, p + 80), spreadLast);
    }
    __m256i any[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()};
    for (int k = 0; k < count; ++k) {
      const __m256i l = Box(lo + 4 * k), h = Box(hi + 4 * k);
      for (int q = 0; q < 4; ++q) {
        const __m256i ok =
            _mm256_cmpeq_epi8(_mm256_min_epu8(_mm256_max_epu8(v[q], l), h), v[q]);
        any[q] = _mm256_or_si256(any[q], _mm256_cmpeq_epi32(ok, ones));
      }
    }
    const __m256i packed = _mm256_packs_epi16(_mm256_packs_epi32(any[0], any[1]),
                                              _mm256_packs_epi32(any[2], any[3]));
    const __m256i select = _mm256_permutevar8x32_epi32(packed, order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(mask + i), _mm256_blendv_epi8(out, in, select));
  }
  if (i < width) {
    KeyBoxRowSSE41(src + static_cast<ptrdiff_t>(i) * pixelBytes, pixelBytes, lo, hi, count,
                   inside, outside, mask + i, width - i);
  }
}
