// Sixteen bytes at a time for the plain forms of the per-byte codes whose
// formula maps onto SSE2 byte and word arithmetic. Every result equals the
// scalar formula of ops8.h byte for byte; products are divided by 255 with
// the integer form of Div255Table (exact for every product of two bytes).
#pragma once

#include <emmintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>

#include <cstdint>

#include "qmkrip/rop.h"

namespace spans {

// t[x] of eight 16-bit products x (0..65025).
inline __m128i Div255Words(__m128i x) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i y = _mm_subs_epu16(x, one);
  const __m128i w = _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(y, 8), y), one);
  const __m128i z = _mm_add_epi16(x, _mm_srli_epi16(w, 8));
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(z, 8), z), one), 8);
}

// t[d * s] of sixteen byte pairs.
inline __m128i MulDiv255Bytes(__m128i d, __m128i s) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = Div255Words(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero)));
  const __m128i hi = Div255Words(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero)));
  return _mm_packus_epi16(lo, hi);
}

template <int Code>
struct Vec8 {
  static constexpr bool kHas = false;
};

#define QMKRIP_VEC8(code, expr)                              \
  template <>                                               \
  struct Vec8<code> {                                       \
    static constexpr bool kHas = true;                      \
    static __m128i Plain([[maybe_unused]] __m128i d, [[maybe_unused]] __m128i s) { \
      [[maybe_unused]] const __m128i ones = _mm_set1_epi8(-1); \
      return expr;                                          \
    }                                                       \
  };

QMKRIP_VEC8(RIPROP_AND, _mm_and_si128(d, s))
QMKRIP_VEC8(RIPROP_OR, _mm_or_si128(d, s))
QMKRIP_VEC8(RIPROP_XOR, _mm_xor_si128(d, s))
QMKRIP_VEC8(RIPROP_ANDNOT, _mm_andnot_si128(s, d))
QMKRIP_VEC8(RIPROP_INVERT, _mm_xor_si128(d, ones))
QMKRIP_VEC8(RIPROP_COPYINVERTED, _mm_xor_si128(s, ones))
QMKRIP_VEC8(RIPROP_ADD, _mm_adds_epu8(d, s))
QMKRIP_VEC8(RIPROP_SUBTRACTINVERSE, _mm_subs_epu8(d, _mm_xor_si128(s, ones)))
QMKRIP_VEC8(RIPROP_MULTIPLY, MulDiv255Bytes(d, s))
QMKRIP_VEC8(RIPROP_MULTIPLYLIGHTNESS, MulDiv255Bytes(d, s))
QMKRIP_VEC8(RIPROP_LIGHTER, _mm_max_epu8(d, s))
QMKRIP_VEC8(RIPROP_DARKER, _mm_min_epu8(d, s))
QMKRIP_VEC8(RIPROP_DIFFERENCE, _mm_or_si128(_mm_subs_epu8(d, s), _mm_subs_epu8(s, d)))
QMKRIP_VEC8(RIPROP_SUBTRACT, _mm_subs_epu8(d, s))
QMKRIP_VEC8(RIPROP_SUBTRACTCOVERAGE, _mm_subs_epu8(d, s))
QMKRIP_VEC8(RIPROP_MULTIPLYINVERSE, MulDiv255Bytes(d, _mm_xor_si128(s, ones)))
QMKRIP_VEC8(RIPROP_SCREEN,
            _mm_xor_si128(MulDiv255Bytes(_mm_xor_si128(d, ones), _mm_xor_si128(s, ones)), ones))

#undef QMKRIP_VEC8

// dst[i] = Code(dst[i], src[i]) for the first count - count % 16 bytes;
// returns how many bytes it did.
template <int Code>
int32_t VecPlainBytes(uint8_t* dst, const uint8_t* src, int32_t count) {
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), Vec8<Code>::Plain(d, s));
  }
  return i;
}

// The same with one operand byte for every pixel.
template <int Code>
int32_t VecPlainBytesSolid(uint8_t* dst, uint8_t value, int32_t count) {
  const __m128i s = _mm_set1_epi8(static_cast<char>(value));
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), Vec8<Code>::Plain(d, s));
  }
  return i;
}

// t[d (255 - a) + s a] (the blend of d toward s by a) of sixteen bytes, with
// one coverage byte per byte.
inline __m128i BlendBytes(__m128i d, __m128i s, __m128i a) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ia = _mm_xor_si128(a, _mm_set1_epi8(-1));
  const __m128i lo = Div255Words(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(ia, zero)),
                                               _mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(a, zero))));
  const __m128i hi = Div255Words(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(ia, zero)),
                                               _mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(a, zero))));
  return _mm_packus_epi16(lo, hi);
}

// Blends count pixels of Bytes (3 or 4) bytes toward the colour bytes
// colour[0..Bytes-1] by one coverage byte per pixel; with OpaqueAlpha byte 3
// of every pixel becomes 255 instead. Works on whole groups of 16 pixels and
// returns the pixels it did.
template <int Bytes, bool OpaqueAlpha>
int32_t VecBlendSolid(uint8_t* dst, const uint8_t* coverage, int32_t count, const int* colour) {
  static_assert(Bytes == 3 || Bytes == 4);
  constexpr int kPixels = 16;
  constexpr int kRegs = Bytes;
  alignas(16) uint8_t pattern[16 * kRegs];
  alignas(16) uint8_t spread[16 * kRegs];  // which pixel's coverage each byte takes
  for (int j = 0; j < 16 * kRegs; ++j) {
    pattern[j] = static_cast<uint8_t>(colour[j % Bytes]);
    spread[j] = static_cast<uint8_t>(j / Bytes);
  }
  __m128i s[kRegs], m[kRegs];
  for (int r = 0; r < kRegs; ++r) {
    s[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16 * r));
    m[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(spread + 16 * r));
  }
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int32_t i = 0;
  for (; i + kPixels <= count; i += kPixels, dst += kPixels * Bytes) {
    const __m128i cov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coverage + i));
    for (int r = 0; r < kRegs; ++r) {
      __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 16 * r));
      d = BlendBytes(d, s[r], _mm_shuffle_epi8(cov, m[r]));
      if constexpr (OpaqueAlpha) d = _mm_or_si128(d, alpha);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * r), d);
    }
  }
  return i;
}

}  // namespace spans
