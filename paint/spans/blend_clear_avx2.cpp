// The blend kernels with 32-byte registers: the same words, products
// and exact division by 255 as the 16-byte form, so the same bytes.
#include <immintrin.h>

#include <cstring>

#include "core/tiles/pixel_pattern.h"  // its tables only: no inline function of it runs here
#include "paint/spans/blend_clear.h"
#include "paint/spans/coverage_groups.h"

namespace {

// t[x] of sixteen 16-bit products x (0..65025), as Div255Words.
inline __m256i Div255Words(__m256i x) {
  const __m256i z = _mm256_add_epi16(x, _mm256_mulhi_epu16(x, _mm256_set1_epi16(257)));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(z, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

// t[d (255 - a) + s a] of sixteen words.
inline __m256i BlendWords(__m256i d, __m256i s, __m256i a) {
  const __m256i ia = _mm256_xor_si256(a, _mm256_set1_epi16(0xFF));
  return Div255Words(_mm256_add_epi16(_mm256_mullo_epi16(d, ia), _mm256_mullo_epi16(s, a)));
}

}  // namespace

void BlendClearAVX2(uint8_t* dst, const uint8_t* coverage, int32_t count, const int* colour) {
  uint32_t packed = 0;
  for (int c = 0; c < 4; ++c) packed |= static_cast<uint32_t>(colour[c] & 0xFF) << (8 * c);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i s = _mm256_or_si256(_mm256_set1_epi32(static_cast<int>(packed)), alpha);
  const __m256i sWords = _mm256_unpacklo_epi8(s, zero);  // every pixel alike: lo == hi
  // Register r holds pixels 8 r .. 8 r + 7, four a lane: each coverage byte
  // spread over its pixel's bytes.
  const __m256i spread[2] = {
      _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6,
                       6, 6, 7, 7, 7, 7),
      _mm256_setr_epi8(8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13,
                       13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15)};
  const auto group = [&](uint8_t* pixels, const __m128i cov) {
    auto* out = reinterpret_cast<__m256i*>(pixels);
    if (_mm_test_all_ones(cov)) {  // every coverage byte 255
      _mm256_storeu_si256(out, s);
      _mm256_storeu_si256(out + 1, s);
      return;
    }
    if (_mm_testz_si128(cov, cov)) return;  // every coverage byte 0
    const __m256i both = _mm256_broadcastsi128_si256(cov);
    for (int r = 0; r < 2; ++r) {
      const __m256i d = _mm256_loadu_si256(out + r);
      const __m256i a = _mm256_shuffle_epi8(both, spread[r]);
      const __m256i lo =
          BlendWords(_mm256_unpacklo_epi8(d, zero), sWords, _mm256_unpacklo_epi8(a, zero));
      const __m256i hi =
          BlendWords(_mm256_unpackhi_epi8(d, zero), sWords, _mm256_unpackhi_epi8(a, zero));
      const __m256i clear = _mm256_cmpeq_epi8(a, zero);
      const __m256i b =
          _mm256_or_si256(_mm256_packus_epi16(lo, hi), _mm256_andnot_si256(clear, alpha));
      _mm256_storeu_si256(out + r, b);
    }
  };
  spans::ForEachCoverageGroup<4>(dst, coverage, count, group);
}

void BlendRGBAVX2(uint8_t* dst, const uint8_t* coverage, int32_t count, const int* colour) {
  // Two groups of 16 pixels (48 bytes each) at a time: lane 0 of register r
  // holds bytes 16 r .. 16 r + 15 of the first group, lane 1 the same bytes
  // of the second, so each lane computes what the 16-byte form computes.
  using Lanes = pixel_runs::PixelLanes<3>;
  constexpr int kPixels = 32;
  const __m256i zero = _mm256_setzero_si256();
  alignas(16) uint8_t pattern[48];
  for (int j = 0; j < 48; ++j) pattern[j] = static_cast<uint8_t>(colour[j % 3] & 0xFF);
  __m256i s[3], sLo[3], sHi[3], spread[6];
  for (int r = 0; r < 3; ++r) {
    s[r] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16 * r)));
    sLo[r] = _mm256_unpacklo_epi8(s[r], zero);
    sHi[r] = _mm256_unpackhi_epi8(s[r], zero);
  }
  for (int k = 0; k < 6; ++k) {
    spread[k] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(Lanes::kTables.spread[k])));
  }
  int32_t i = 0;
  for (; i + kPixels <= count; i += kPixels, dst += kPixels * 3) {
    const __m256i cov = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coverage + i));
    if (_mm256_testz_si256(cov, cov)) continue;  // every coverage byte 0
    auto* first = reinterpret_cast<__m128i*>(dst);
    auto* second = reinterpret_cast<__m128i*>(dst + 48);
    if (_mm256_testc_si256(cov, _mm256_set1_epi8(-1))) {  // every coverage byte 255
      for (int r = 0; r < 3; ++r) {
        _mm_storeu_si128(first + r, _mm256_castsi256_si128(s[r]));
        _mm_storeu_si128(second + r, _mm256_castsi256_si128(s[r]));
      }
      continue;
    }
    for (int r = 0; r < 3; ++r) {
      const __m256i d = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(first + r)),
                                                _mm_loadu_si128(second + r), 1);
      const __m256i lo = BlendWords(_mm256_unpacklo_epi8(d, zero), sLo[r],
                                    _mm256_shuffle_epi8(cov, spread[2 * r]));
      const __m256i hi = BlendWords(_mm256_unpackhi_epi8(d, zero), sHi[r],
                                    _mm256_shuffle_epi8(cov, spread[2 * r + 1]));
      const __m256i b = _mm256_packus_epi16(lo, hi);
      _mm_storeu_si128(first + r, _mm256_castsi256_si128(b));
      _mm_storeu_si128(second + r, _mm256_extracti128_si256(b, 1));
    }
  }
  if (i < count) BlendRGBBaseline(dst, coverage + i, count - i, colour);
}
