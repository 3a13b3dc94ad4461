// Sixteen bytes at a time for the plain forms of the per-byte codes whose
// formula maps onto SSE2 byte and word arithmetic, the solid COPY coverage
// blend and the solid fill of 3- and 4-byte pixels. Every result equals the
// scalar formula of ops8.h byte for byte; products are divided by 255 with
// the integer form of Div255Table (exact for every product of two bytes).
#pragma once

#include <emmintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/tiles/pixel_pattern.h"
#include "paint/spans/coverage_groups.h"
#include "qmkrip/rop.h"

namespace spans {

using pixel_runs::FillPattern;
using pixel_runs::PixelLanes;
using pixel_runs::PixelRegister;

// t[x] of eight 16-bit products x (0..65025): Div255Table's
// (x + x' / 255) / 255 equals (x + x * 257 / 65536) / 255 over that range, and
// the multiply-high by 0x8081 shifted by 7 is the exact quotient by 255 of
// every 16-bit word.
inline __m128i Div255Words(__m128i x) {
  const __m128i z = _mm_add_epi16(x, _mm_mulhi_epu16(x, _mm_set1_epi16(257)));
  return _mm_srli_epi16(_mm_mulhi_epu16(z, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

// t[d * s] of sixteen byte pairs.
inline __m128i MulDiv255Bytes(__m128i d, __m128i s) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo =
      Div255Words(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero)));
  const __m128i hi =
      Div255Words(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero)));
  return _mm_packus_epi16(lo, hi);
}

template <int Code>
struct Vec8 {
  static constexpr bool kHas = false;
};

#define QMKRIP_VEC8(code, expr)                                                    \
  template <>                                                                      \
  struct Vec8<code> {                                                              \
    static constexpr bool kHas = true;                                             \
    static __m128i Plain([[maybe_unused]] __m128i d, [[maybe_unused]] __m128i s) { \
      [[maybe_unused]] const __m128i ones = _mm_set1_epi8(-1);                     \
      return expr;                                                                 \
    }                                                                              \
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

// t[d (255 - a) + s a] of eight words; a holds the coverage as words.
inline __m128i BlendWords(__m128i d, __m128i s, __m128i a) {
  const __m128i ia = _mm_xor_si128(a, _mm_set1_epi16(0xFF));
  return Div255Words(_mm_add_epi16(_mm_mullo_epi16(d, ia), _mm_mullo_epi16(s, a)));
}

// Blends count pixels of Bytes (3 or 4) bytes toward the colour bytes
// colour[0..Bytes-1] by one coverage byte per pixel: byte d becomes
// t[d (255 - a) + s a]; with OpaqueAlpha byte 3 of every pixel becomes 255
// instead. Sixteen pixels per step; groups of coverage 0 keep their colour
// bytes and groups of coverage 255 take the colour (t[255 d] == d for every
// byte d). The last count % 16 pixels are a last group overlapping the one
// before, or for spans shorter than 16 pixels a padded copy of one group
// (both faster than a byte loop for the short pieces of scanned soft masks).
// With KeepClear (and OpaqueAlpha) pixels of coverage 0 keep their alpha as
// well: every byte of them stays.
template <int Bytes, bool OpaqueAlpha, bool KeepClear = false>
void BlendSolid(uint8_t* dst, const uint8_t* coverage, int32_t count, const int* colour) {
  static_assert(Bytes == 4 || !OpaqueAlpha);
  static_assert(OpaqueAlpha || !KeepClear);
  using Lanes = PixelLanes<Bytes>;
  constexpr int kRegs = Bytes;
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i pixel = PixelRegister<Bytes>(colour);
  __m128i s[kRegs], sLo[kRegs], sHi[kRegs];
  for (int r = 0; r < kRegs; ++r) {
    s[r] = Lanes::Repeat(pixel, r);
    if constexpr (OpaqueAlpha) s[r] = _mm_or_si128(s[r], alpha);
    sLo[r] = _mm_unpacklo_epi8(s[r], zero);
    sHi[r] = _mm_unpackhi_epi8(s[r], zero);
  }
  // KeepClear: register r's four coverage bytes, each spread over its pixel.
  [[maybe_unused]] __m128i spread[kRegs];
  if constexpr (KeepClear) {
    for (int r = 0; r < kRegs; ++r) {
      const char b = static_cast<char>(4 * r);
      spread[r] = _mm_setr_epi8(b, b, b, b, b + 1, b + 1, b + 1, b + 1, b + 2, b + 2, b + 2,
                                b + 2, b + 3, b + 3, b + 3, b + 3);
    }
  }
  const auto group = [&](uint8_t* pixels, const __m128i cov) {
    auto* out = reinterpret_cast<__m128i*>(pixels);
    if (_mm_testc_si128(cov, ones)) {  // every coverage byte 255
      for (int r = 0; r < kRegs; ++r) _mm_storeu_si128(out + r, s[r]);
      return;
    }
    if (_mm_testz_si128(cov, cov)) {  // every coverage byte 0
      if constexpr (OpaqueAlpha && !KeepClear) {
        for (int r = 0; r < kRegs; ++r)
          _mm_storeu_si128(out + r, _mm_or_si128(_mm_loadu_si128(out + r), alpha));
      }
      return;
    }
    for (int r = 0; r < kRegs; ++r) {
      const __m128i d = _mm_loadu_si128(out + r);
      const __m128i lo = BlendWords(_mm_unpacklo_epi8(d, zero), sLo[r],
                                    _mm_shuffle_epi8(cov, Lanes::Spread(2 * r)));
      const __m128i hi = BlendWords(_mm_unpackhi_epi8(d, zero), sHi[r],
                                    _mm_shuffle_epi8(cov, Lanes::Spread(2 * r + 1)));
      __m128i b = _mm_packus_epi16(lo, hi);
      if constexpr (KeepClear) {
        // The blend keeps every byte at coverage 0 (t[255 d] == d).
        const __m128i clear = _mm_cmpeq_epi8(_mm_shuffle_epi8(cov, spread[r]), zero);
        b = _mm_or_si128(b, _mm_andnot_si128(clear, alpha));
      } else if constexpr (OpaqueAlpha) {
        b = _mm_or_si128(b, alpha);
      }
      _mm_storeu_si128(out + r, b);
    }
  };
  ForEachCoverageGroup<Bytes>(dst, coverage, count, group);
}

}  // namespace spans
