// Premultiplication of straight-alpha 32-bit pixels: a plain loop and an
// SSSE3 body with identical results.
#include "qmkrip/premultiply.h"

#include <tmmintrin.h>

#include "platform/zndutl/cpuid.h"

namespace Vectorized_SIMD {
namespace {

// The plain loop: one 32-bit load and store per pixel, exact quotients.
void PremultiplyPlain(uint32_t* begin, uint32_t* end) {
  for (uint32_t* p = begin; p < end; ++p) {
    const uint32_t v = *p;
    const uint32_t a = v >> 24;
    const uint32_t c0 = (v & 0xFF) * a / 255;
    const uint32_t c1 = ((v >> 8) & 0xFF) * a / 255;
    const uint32_t c2 = ((v >> 16) & 0xFF) * a / 255;
    *p = c0 | (c1 << 8) | (c2 << 16) | (a << 24);
  }
}

}  // namespace

void PremultiplyAlphaSSSE3(uint32_t* begin, uint32_t* end) {
  if (begin >= end) return;
  const auto address = reinterpret_cast<uintptr_t>(begin);
  const size_t head = address % 16 == 0 ? 0 : (16 - address % 16) / 4;
  const size_t total = static_cast<size_t>(end - begin);
  if (total <= head) {
    PremultiplyPlain(begin, end);
    return;
  }
  PremultiplyPlain(begin, begin + head);
  uint32_t* p = begin + head;
  uint32_t* const middleEnd = p + (total - head) / 4 * 4;

  // Each byte c goes to the high byte of a 16-bit lane (-1 gives a zero
  // byte): bytes 0 and 2 of every pixel in one register, bytes 1 and 3 in
  // the other; the alpha goes to the high byte of the matching lanes.
  const __m128i evenBytes = _mm_setr_epi8(-1, 0, -1, 2, -1, 4, -1, 6, -1, 8, -1, 10, -1, 12, -1, 14);
  const __m128i oddBytes = _mm_setr_epi8(-1, 1, -1, 3, -1, 5, -1, 7, -1, 9, -1, 11, -1, 13, -1, 15);
  const __m128i alphas = _mm_setr_epi8(-1, 3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15);
  // Byte 3 of each pixel multiplies 255 instead of itself: 255 * a / 255 = a.
  const __m128i oddAlphaFix = _mm_setr_epi16(0, static_cast<short>(0xFF00), 0, static_cast<short>(0xFF00), 0,
                                             static_cast<short>(0xFF00), 0, static_cast<short>(0xFF00));
  const __m128i keepColour = _mm_setr_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
  const __m128i magic = _mm_set1_epi16(static_cast<short>(0x8081));
  for (; p < middleEnd; p += 4) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i a = _mm_shuffle_epi8(v, alphas);
    const __m128i even = _mm_shuffle_epi8(v, evenBytes);
    // Odd lanes: byte 1 keeps its value, byte 3 (alpha) becomes 255.
    const __m128i odd = _mm_or_si128(_mm_and_si128(_mm_shuffle_epi8(v, oddBytes), keepColour), oddAlphaFix);
    // High 16 bits of (c << 8) * (a << 8) is c * a; then x * 32897 >> 23.
    const __m128i pe = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mulhi_epu16(even, a), magic), 7);
    const __m128i po = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mulhi_epu16(odd, a), magic), 7);
    _mm_store_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(pe, _mm_slli_epi16(po, 8)));
  }
  PremultiplyPlain(p, end);
}

void PremultiplyAlpha(uint32_t* begin, uint32_t* end) {
  if (GetCpuID().HasSSSE3()) PremultiplyAlphaSSSE3(begin, end);
  else PremultiplyPlain(begin, end);
}

}  // namespace Vectorized_SIMD
