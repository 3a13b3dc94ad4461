// Premultiplication of straight-alpha 32-bit pixels through SSSE3: the same
// bytes as the plain loop of premultiply.cpp.
#include <tmmintrin.h>

#include "qmkrip/premultiply.h"
#include "paint/spans/premultiply_kernels.h"

namespace Vectorized_SIMD {

void PremultiplyAlphaSSSE3(uint32_t* begin, uint32_t* end) {
  if (begin >= end) return;
  const auto address = reinterpret_cast<uintptr_t>(begin);
  const size_t head = address % 16 == 0 ? 0 : (16 - address % 16) / 4;
  const size_t total = static_cast<size_t>(end - begin);
  if (total <= head) {
    PremultiplyAlphaPlain(begin, end);
    return;
  }
  PremultiplyAlphaPlain(begin, begin + head);
  uint32_t* p = begin + head;
  uint32_t* const middleEnd = p + (total - head) / 4 * 4;

  // Each byte c goes to the high byte of a 16-bit lane (-1 gives a zero
  // byte): bytes 0 and 2 of every pixel in one register, bytes 1 and 3 in
  // the other; the alpha goes to the high byte of the matching lanes.
  const __m128i evenBytes =
      _mm_setr_epi8(-1, 0, -1, 2, -1, 4, -1, 6, -1, 8, -1, 10, -1, 12, -1, 14);
  const __m128i oddBytes = _mm_setr_epi8(-1, 1, -1, 3, -1, 5, -1, 7, -1, 9, -1, 11, -1, 13, -1, 15);
  const __m128i alphas = _mm_setr_epi8(-1, 3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15);
  // Byte 3 of each pixel multiplies 255 instead of itself: 255 * a / 255 = a.
  const __m128i oddAlphaFix =
      _mm_setr_epi16(0, static_cast<short>(0xFF00), 0, static_cast<short>(0xFF00), 0,
                     static_cast<short>(0xFF00), 0, static_cast<short>(0xFF00));
  const __m128i keepColour = _mm_setr_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
  const __m128i magic = _mm_set1_epi16(static_cast<short>(0x8081));
  for (; p < middleEnd; p += 4) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i a = _mm_shuffle_epi8(v, alphas);
    const __m128i even = _mm_shuffle_epi8(v, evenBytes);
    // Odd lanes: byte 1 keeps its value, byte 3 (alpha) becomes 255.
    const __m128i odd =
        _mm_or_si128(_mm_and_si128(_mm_shuffle_epi8(v, oddBytes), keepColour), oddAlphaFix);
    // High 16 bits of (c << 8) * (a << 8) is c * a; then x * 32897 >> 23.
    const __m128i pe = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mulhi_epu16(even, a), magic), 7);
    const __m128i po = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mulhi_epu16(odd, a), magic), 7);
    _mm_store_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(pe, _mm_slli_epi16(po, 8)));
  }
  PremultiplyAlphaPlain(p, end);
}

}  // namespace Vectorized_SIMD
