// The box test of RGB keys, sixteen pixels a step with SSE4.1.
#include <smmintrin.h>

#include <cstddef>
#include <cstring>

#include "masks/chroma/key_box_rows.h"

namespace {

// Four three-byte pixels from bytes `offset` .. offset + 11 of a load into
// four-byte slots, the fourth byte of each slot 0.
__m128i SpreadControl(int offset) {
  alignas(16) int8_t c[16];
  for (int j = 0; j < 4; ++j) {
    for (int b = 0; b < 3; ++b) c[4 * j + b] = static_cast<int8_t>(offset + 3 * j + b);
    c[4 * j + 3] = -1;
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(c));
}

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

__m128i Box(const uint8_t* bytes) {
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return _mm_set1_epi32(static_cast<int>(v));
}

}  // namespace

void KeyBoxRowSSE41(const uint8_t* src, int pixelBytes, const uint8_t* lo, const uint8_t* hi,
                    int count, uint8_t inside, uint8_t outside, uint8_t* mask, int32_t width) {
  const __m128i in = _mm_set1_epi8(static_cast<char>(inside));
  const __m128i out = _mm_set1_epi8(static_cast<char>(outside));
  const __m128i ones = _mm_set1_epi32(-1);
  const __m128i spread = SpreadControl(0), spreadHigh = SpreadControl(4);
  int32_t i = 0;
  for (; i + 16 <= width; i += 16) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(i) * pixelBytes;
    __m128i v[4];
    if (pixelBytes == 4) {
      for (int q = 0; q < 4; ++q) v[q] = Load(p + 16 * q);
    } else {
      v[0] = _mm_shuffle_epi8(Load(p), spread);
      v[1] = _mm_shuffle_epi8(Load(p + 12), spread);
      v[2] = _mm_shuffle_epi8(Load(p + 24), spread);
      v[3] = _mm_shuffle_epi8(Load(p + 32), spreadHigh);  // pixels 12..15 at bytes 36..47
    }
    __m128i any[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                      _mm_setzero_si128()};
    for (int k = 0; k < count; ++k) {
      const __m128i l = Box(lo + 4 * k), h = Box(hi + 4 * k);
      for (int q = 0; q < 4; ++q) {
        // Each byte inside its bounds when clamping leaves it as it is.
        const __m128i ok = _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(v[q], l), h), v[q]);
        any[q] = _mm_or_si128(any[q], _mm_cmpeq_epi32(ok, ones));
      }
    }
    const __m128i select = _mm_packs_epi16(_mm_packs_epi32(any[0], any[1]),
                                           _mm_packs_epi32(any[2], any[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + i), _mm_blendv_epi8(out, in, select));
  }
  if (i < width) {
    KeyBoxRow(src + static_cast<ptrdiff_t>(i) * pixelBytes, pixelBytes, lo, hi, count, inside,
              outside, mask + i, width - i);
  }
}
