// How the sinks write one pixel, per image type: the solid write of the
// colour's pixel bytes and the blend toward them by an 8-bit weight a,
// d -> t[(c - d) a + 255 d] with t = Div255Table (spot images: d + trunc((c -
// d) a / 255)). Runs go through the vector kernels of paint/spans/simd8.h,
// which equal the table over every product.
//
// A weight of 0 never changes a pixel, in any rule and any run form.
#pragma once

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "core/startup/tables.h"
#include "core/tiles/pixel_pattern.h"
#include "paint/spans/simd8.h"

namespace sinks {

inline uint8_t BlendByte(uint32_t d, uint32_t c, uint32_t a) {
  return Div255Table[d * (255 - a) + c * a];
}

// Weight runs are cut into chunks of this many pixels (a stack buffer of
// constant weights, or of weights computed from mask bytes).
inline constexpr int32_t kWeightChunk = 256;

// One-byte blend of n bytes by per-byte weights, 16 at a time.
inline void BlendBytes(uint8_t* dst, const uint8_t* w, int32_t n, uint8_t c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = _mm_set1_epi16(c);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i lo = spans::BlendWords(_mm_unpacklo_epi8(d, zero), s, _mm_unpacklo_epi8(a, zero));
    const __m128i hi = spans::BlendWords(_mm_unpackhi_epi8(d, zero), s, _mm_unpackhi_epi8(a, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) dst[i] = BlendByte(dst[i], c, w[i]);
}

inline void ColourInts(const uint8_t* c, int bytes, int* out) {
  for (int i = 0; i < bytes; ++i) out[i] = c[i];
}

// Four-byte pixels filled with 32-bit stores, four at a time.
inline void FillPixels4(uint8_t* p, int32_t n, const uint8_t* c) {
  uint32_t v;
  std::memcpy(&v, c, 4);
  const __m128i s = _mm_set1_epi32(static_cast<int>(v));
  if (n < 4) {
    for (int32_t i = 0; i < n; ++i) std::memcpy(p + 4 * i, &v, 4);
    return;
  }
  // Long runs through the C library's 32-bit fill (wide stores); pixels of
  // four-byte images start on four-byte boundaries.
  if (n >= 64 && reinterpret_cast<uintptr_t>(p) % alignof(wchar_t) == 0) {
    static_assert(sizeof(wchar_t) == 4);
    std::wmemset(reinterpret_cast<wchar_t*>(p), static_cast<wchar_t>(v), static_cast<size_t>(n));
    return;
  }
  // Four at a time, the last four overlapping the ones before.
  for (int32_t i = 0; i < n - 4; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * i), s);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * (n - 4)), s);
}

// Blends n pixels of Bytes (1, 3 or 4) bytes toward colour c by one weight
// a (1 .. 255): byte d becomes t[d (255 - a) + c a], 16 bytes at a time
// (the colour's products c a are made once); with OpaqueAlpha byte 3 of
// every pixel becomes 255 instead.
template <int Bytes, bool OpaqueAlpha>
void BlendConst(uint8_t* dst, int32_t n, const uint8_t* c, uint32_t a) {
  static_assert(Bytes == 1 || Bytes == 3 || Bytes == 4);
  static_assert(Bytes == 4 || !OpaqueAlpha);
  constexpr int kPatterns = Bytes == 3 ? 3 : 1;  // 16 mod 3 == 1: three phases
  const __m128i zero = _mm_setzero_si128();
  const __m128i weight = _mm_set1_epi16(static_cast<short>(a));
  const __m128i inverse = _mm_set1_epi16(static_cast<short>(255 - a));
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  __m128i caLo[kPatterns], caHi[kPatterns];
  for (int k = 0; k < kPatterns; ++k) {
    __m128i v;
    if constexpr (Bytes == 1) {
      v = _mm_set1_epi8(static_cast<char>(c[0]));
    } else if constexpr (Bytes == 4) {
      uint32_t packed;
      std::memcpy(&packed, c, 4);
      v = _mm_set1_epi32(static_cast<int>(packed));
    } else {
      const int ci[3] = {c[0], c[1], c[2]};
      v = pixel_runs::PixelLanes<3>::Repeat(pixel_runs::PixelRegister<3>(ci), k);
    }
    caLo[k] = _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), weight);
    caHi[k] = _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), weight);
  }
  const size_t bytes = static_cast<size_t>(n) * Bytes;
  size_t i = 0;
  for (int k = 0; i + 16 <= bytes; i += 16, k = k + 1 == kPatterns ? 0 : k + 1) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i lo = spans::Div255Words(
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), inverse), caLo[k]));
    const __m128i hi = spans::Div255Words(
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), inverse), caHi[k]));
    __m128i out = _mm_packus_epi16(lo, hi);
    if constexpr (OpaqueAlpha) out = _mm_or_si128(out, alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
  }
  for (; i < bytes; ++i) {
    if (OpaqueAlpha && i % 4 == 3) {
      dst[i] = 255;
    } else {
      dst[i] = BlendByte(dst[i], c[i % Bytes], a);
    }
  }
}

// ---- Rules ------------------------------------------------------------
// Each rule: kBytes; Solid/Blend of one pixel at p; SolidRun and BlendRun
// over n contiguous pixels (BlendRun: one weight per pixel, 0 leaves it).

// Three or four bytes, every byte blended (RGB 24, CMYK 32).
template <int Bytes>
struct PlainRule {
  static constexpr int kBytes = Bytes;
  static constexpr bool kSolidAtFullWeight = true;  // t[255 c] == c
  static void Solid(uint8_t* p, const uint8_t* c) { std::memcpy(p, c, Bytes); }
  static void Blend(uint8_t* p, const uint8_t* c, uint32_t a) {
    for (int i = 0; i < Bytes; ++i) p[i] = BlendByte(p[i], c[i], a);
  }
  static void SolidRun(uint8_t* p, int32_t n, const uint8_t* c) {
    if constexpr (Bytes == 4) {
      FillPixels4(p, n, c);
    } else {
      int ci[4];
      ColourInts(c, Bytes, ci);
      pixel_runs::FillPattern<Bytes>(p, n, ci);
    }
  }
  static void BlendRun(uint8_t* p, const uint8_t* w, int32_t n, const uint8_t* c) {
    int ci[4];
    ColourInts(c, Bytes, ci);
    spans::BlendSolid<Bytes, false>(p, w, n, ci);
  }
  static void BlendConstRun(uint8_t* p, int32_t n, const uint8_t* c, uint32_t a) {
    BlendConst<Bytes, false>(p, n, c, a);
  }
};

// RGBA 32 and BGRA 32: a blend changes the first three bytes and sets the
// fourth to 255; a solid write takes the colour's alpha.
struct AlphaRule {
  static constexpr int kBytes = 4;
  static constexpr bool kSolidAtFullWeight = false;  // a blend sets alpha 255
  static void Solid(uint8_t* p, const uint8_t* c) { std::memcpy(p, c, 4); }
  static void Blend(uint8_t* p, const uint8_t* c, uint32_t a) {
    if (a == 0) return;
    for (int i = 0; i < 3; ++i) p[i] = BlendByte(p[i], c[i], a);
    p[3] = 255;
  }
  static void SolidRun(uint8_t* p, int32_t n, const uint8_t* c) { FillPixels4(p, n, c); }
  static void BlendRun(uint8_t* p, const uint8_t* w, int32_t n, const uint8_t* c) {
    int ci[4];
    ColourInts(c, 4, ci);
    if (n <= 0) return;
    if (std::memchr(w, 0, static_cast<size_t>(n)) == nullptr) {
      return spans::BlendSolid<4, true>(p, w, n, ci);
    }
    // The kernel sets alpha 255 also under weight 0: hand it the runs of
    // nonzero weights only.
    int32_t i = 0;
    while (i < n) {
      while (i < n && w[i] == 0) ++i;
      int32_t j = i;
      while (j < n && w[j] != 0) ++j;
      if (j > i) spans::BlendSolid<4, true>(p + 4 * i, w + i, j - i, ci);
      i = j;
    }
  }
  static void BlendConstRun(uint8_t* p, int32_t n, const uint8_t* c, uint32_t a) {
    BlendConst<4, true>(p, n, c, a);
  }
};

// CMYK 32 overprinting: bytes whose colour byte is 0 keep their value.
struct OverprintRule {
  static constexpr int kBytes = 4;
  static constexpr bool kSolidAtFullWeight = true;
  static void Solid(uint8_t* p, const uint8_t* c) {
    for (int i = 0; i < 4; ++i)
      if (c[i] != 0) p[i] = c[i];
  }
  static void Blend(uint8_t* p, const uint8_t* c, uint32_t a) {
    for (int i = 0; i < 4; ++i)
      if (c[i] != 0) p[i] = BlendByte(p[i], c[i], a);
  }
  static void SolidRun(uint8_t* p, int32_t n, const uint8_t* c) {
    for (int32_t i = 0; i < n; ++i) Solid(p + 4 * i, c);
  }
  static void BlendRun(uint8_t* p, const uint8_t* w, int32_t n, const uint8_t* c) {
    for (int32_t i = 0; i < n; ++i) Blend(p + 4 * i, c, w[i]);
  }
  static void BlendConstRun(uint8_t* p, int32_t n, const uint8_t* c, uint32_t a) {
    for (int32_t i = 0; i < n; ++i) Blend(p + 4 * i, c, a);
  }
};

// Gray 8 and soft mask 8.
struct ByteRule {
  static constexpr int kBytes = 1;
  static constexpr bool kSolidAtFullWeight = true;
  static void Solid(uint8_t* p, const uint8_t* c) { *p = *c; }
  static void Blend(uint8_t* p, const uint8_t* c, uint32_t a) { *p = BlendByte(*p, *c, a); }
  static void SolidRun(uint8_t* p, int32_t n, const uint8_t* c) {
    if (n > 0) std::memset(p, *c, static_cast<size_t>(n));
  }
  static void BlendRun(uint8_t* p, const uint8_t* w, int32_t n, const uint8_t* c) {
    BlendBytes(p, w, n, *c);
  }
  static void BlendConstRun(uint8_t* p, int32_t n, const uint8_t* c, uint32_t a) {
    BlendConst<1, false>(p, n, c, a);
  }
};

// Spot 8: d + trunc((c - d) a / 255) in signed integers.
struct SpotRule {
  static constexpr int kBytes = 1;
  static constexpr bool kSolidAtFullWeight = true;  // d + (c - d) == c
  static void Solid(uint8_t* p, const uint8_t* c) { *p = *c; }
  static void Blend(uint8_t* p, const uint8_t* c, uint32_t a) {
    const int32_t d = *p;
    *p = static_cast<uint8_t>(d + (static_cast<int32_t>(*c) - d) * static_cast<int32_t>(a) / 255);
  }
  static void SolidRun(uint8_t* p, int32_t n, const uint8_t* c) {
    if (n > 0) std::memset(p, *c, static_cast<size_t>(n));
  }
  static void BlendRun(uint8_t* p, const uint8_t* w, int32_t n, const uint8_t* c) {
    for (int32_t i = 0; i < n; ++i) Blend(p + i, c, w[i]);
  }
  static void BlendConstRun(uint8_t* p, int32_t n, const uint8_t* c, uint32_t a) {
    for (int32_t i = 0; i < n; ++i) Blend(p + i, c, a);
  }
};

template <uint32_t ImageType, int Overprint>
struct RuleOf;
template <>
struct RuleOf<1, 0> {
  using type = PlainRule<3>;
};
template <>
struct RuleOf<3, 0> {
  using type = PlainRule<4>;
};
template <>
struct RuleOf<3, 37> {
  using type = OverprintRule;
};
template <>
struct RuleOf<17, 0> {
  using type = AlphaRule;
};
template <>
struct RuleOf<20, 0> {
  using type = AlphaRule;
};
template <>
struct RuleOf<5, 0> {
  using type = ByteRule;
};
template <>
struct RuleOf<99, 0> {
  using type = ByteRule;
};
template <>
struct RuleOf<19, 0> {
  using type = SpotRule;
};

// ---- Colour sources ---------------------------------------------------

// The sink's stored colour: the same bytes for every pixel.
struct StoredColour {
  static constexpr bool kUniform = true;
  const uint8_t* bytes;
  const uint8_t* At(int32_t, int32_t) const { return bytes; }
};

// Writes through a rule with colours from a source. Runs: n pixels from p,
// `step` bytes apart (the pixel size along a row, the row stride up a
// column), starting at image point (x, y) and going along the run's
// direction (dx, dy) = (1, 0) or (0, 1).
template <class Rule, class Colour>
struct PixelWriter {
  using RuleType = Rule;
  static constexpr int kBytes = Rule::kBytes;
  const Colour& colour;

  void Solid(uint8_t* p, int32_t x, int32_t y) const { Rule::Solid(p, colour.At(x, y)); }
  void Blend(uint8_t* p, int32_t x, int32_t y, uint32_t a) const {
    if (a != 0) Rule::Blend(p, colour.At(x, y), a);
  }

  void SolidRun(uint8_t* p, int32_t x, int32_t y, int32_t n, bool horizontal, int32_t step) const {
    if constexpr (Colour::kUniform) {
      if (horizontal) return Rule::SolidRun(p, n, colour.At(x, y));
      const uint8_t* c = colour.At(x, y);
      for (int32_t i = 0; i < n; ++i) Rule::Solid(p + static_cast<intptr_t>(i) * step, c);
    } else {
      for (int32_t i = 0; i < n; ++i) {
        Rule::Solid(p + static_cast<intptr_t>(i) * step,
                    horizontal ? colour.At(x + i, y) : colour.At(x, y + i));
      }
    }
  }

  // One weight per pixel; a weight of 0 leaves its pixel.
  void BlendRun(uint8_t* p, int32_t x, int32_t y, const uint8_t* w, int32_t n, bool horizontal,
                int32_t step) const {
    if constexpr (Colour::kUniform) {
      if (horizontal) return Rule::BlendRun(p, w, n, colour.At(x, y));
      const uint8_t* c = colour.At(x, y);
      for (int32_t i = 0; i < n; ++i) {
        if (w[i] != 0) Rule::Blend(p + static_cast<intptr_t>(i) * step, c, w[i]);
      }
    } else {
      for (int32_t i = 0; i < n; ++i) {
        if (w[i] == 0) continue;
        Rule::Blend(p + static_cast<intptr_t>(i) * step,
                    horizontal ? colour.At(x + i, y) : colour.At(x, y + i), w[i]);
      }
    }
  }

  // One weight for the whole run.
  void BlendRunConst(uint8_t* p, int32_t x, int32_t y, int32_t n, uint32_t a, bool horizontal,
                     int32_t step) const {
    if (a == 0 || n <= 0) return;
    if (a >= 255 && Rule::kSolidAtFullWeight) return SolidRun(p, x, y, n, horizontal, step);
    if (!horizontal || !Colour::kUniform) {
      for (int32_t i = 0; i < n; ++i) {
        Rule::Blend(p + static_cast<intptr_t>(i) * step,
                    horizontal ? colour.At(x + i, y) : colour.At(x, y + i), a);
      }
      return;
    }
    Rule::BlendConstRun(p, n, colour.At(x, y), a);
  }
};

}  // namespace sinks
