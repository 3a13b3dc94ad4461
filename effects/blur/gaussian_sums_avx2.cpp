// The convolution sums of the exact Gaussian blur with AVX2: eight outputs
// per register, eight registers at a time; the same products added in the
// same order as the plain and SSE4.1 forms (no fused multiply-add).
#include <immintrin.h>

#include "effects/blur/perfect_gaussian.h"

// Each out[m] is the sum over k of in[m + k * stride] * weights[k], so the stride decides which
// samples belong together: the channel count for a row, the row length for a strip of columns.
// Work is done in whole blocks, so up to 31 outputs past count are written and in is read equally
// far past its end; both buffers need that slack.
void GaussianSumsAVX2(const float* in, const float* weights, uint32_t taps, uint32_t stride,
                      float* out, size_t count) {
  size_t m = 0;
  // A block of 64 is taken only when more than 32 outputs remain: 40 gets one block of 64, 70 gets
  // 64 and then 32, and 32 goes straight to the tail loop.
  for (; m + 32 < count; m += 64) {
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
           a3 = _mm256_setzero_ps(), a4 = _mm256_setzero_ps(), a5 = _mm256_setzero_ps(),
           a6 = _mm256_setzero_ps(), a7 = _mm256_setzero_ps();
    const float* p = in + m;
    // p moves on by one tap while the registers stay on the same 64 outputs. Each lane adds its
    // taps in rising k, because float addition in another order can give other low bits.
    for (uint32_t k = 0; k < taps; ++k, p += stride) {
      const __m256 w = _mm256_broadcast_ss(weights + k);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(p), w));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(p + 8), w));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(p + 16), w));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(p + 24), w));
      a4 = _mm256_add_ps(a4, _mm256_mul_ps(_mm256_loadu_ps(p + 32), w));
      a5 = _mm256_add_ps(a5, _mm256_mul_ps(_mm256_loadu_ps(p + 40), w));
      a6 = _mm256_add_ps(a6, _mm256_mul_ps(_mm256_loadu_ps(p + 48), w));
      a7 = _mm256_add_ps(a7, _mm256_mul_ps(_mm256_loadu_ps(p + 56), w));
    }
    _mm256_storeu_ps(out + m, a0);
    _mm256_storeu_ps(out + m + 8, a1);
    _mm256_storeu_ps(out + m + 16, a2);
    _mm256_storeu_ps(out + m + 24, a3);
    _mm256_storeu_ps(out + m + 32, a4);
    _mm256_storeu_ps(out + m + 40, a5);
    _mm256_storeu_ps(out + m + 48, a6);
    _mm256_storeu_ps(out + m + 56, a7);
  }
  // A short tail in blocks of 32.
  for (; m < count; m += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
           a3 = _mm256_setzero_ps();
    const float* p = in + m;
    for (uint32_t k = 0; k < taps; ++k, p += stride) {
      const __m256 w = _mm256_broadcast_ss(weights + k);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(p), w));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(p + 8), w));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(p + 16), w));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(p + 24), w));
    }
    _mm256_storeu_ps(out + m, a0);
    _mm256_storeu_ps(out + m + 8, a1);
    _mm256_storeu_ps(out + m + 16, a2);
    _mm256_storeu_ps(out + m + 24, a3);
  }
}

// Samples to floats and sums back to samples, eight at a time, with the
// rounding of the plain and SSE4.1 forms.
void GaussianToFloatsAVX2(const uint8_t* in, float* out, size_t count) {
  size_t m = 0;
  for (; m + 32 <= count; m += 32) {
    for (size_t k = 0; k < 32; k += 8) {
      const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + m + k));
      _mm256_storeu_ps(out + m + k, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v)));
    }
  }
  for (; m < count; ++m) out[m] = static_cast<float>(in[m]);
}

void GaussianToFloatsAVX2(const uint16_t* in, float* out, size_t count) {
  size_t m = 0;
  for (; m + 16 <= count; m += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + m));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + m + 8));
    // Every 16-bit value is exact in a float, so this conversion does not round.
    _mm256_storeu_ps(out + m, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(a)));
    _mm256_storeu_ps(out + m + 8, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(b)));
  }
  for (; m < count; ++m) out[m] = static_cast<float>(in[m]);
}

namespace {

// Rounds half up without adding 0.5, since in float 0.49999997 + 0.5 gives 1. The compare mask is
// -1 where the fraction is at least 0.5, so subtracting it adds one: 254.5 gives 254 and then 255.
// For 8-bit samples 300 is cut to 256 and then to 255.
inline __m256i RoundSums8(__m256 s, bool keep, __m256 divisor, __m256 ceiling, __m256i maximum) {
  if (!keep) s = _mm256_div_ps(s, divisor);
  // Must come before the conversion: a float too large for int32_t converts to the lowest negative
  // integer, which the final minimum would let through.
  s = _mm256_min_ps(s, ceiling);
  const __m256i whole = _mm256_cvttps_epi32(s);
  const __m256 fraction = _mm256_sub_ps(s, _mm256_cvtepi32_ps(whole));
  const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
  return _mm256_min_epi32(_mm256_sub_epi32(whole, up), maximum);
}

// Sixteen 32-bit values as sixteen 16-bit values in order.
inline __m256i PackInOrder(__m256i a, __m256i b) {
  // packus works within each 128-bit half and gives a0-3, b0-3, a4-7, b4-7; 0xD8 takes these
  // quarters in the order 0, 2, 1, 3 to put all of a before b.
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
}

}  // namespace

void GaussianFromSumsAVX2(const float* sums, uint8_t* out, size_t count, bool keep, float divisor) {
  const __m256 d = _mm256_set1_ps(divisor), ceiling = _mm256_set1_ps(256.0f);
  const __m256i maximum = _mm256_set1_epi32(255);
  size_t m = 0;
  for (; m + 16 <= count; m += 16) {
    const __m256i words =
        PackInOrder(RoundSums8(_mm256_loadu_ps(sums + m), keep, d, ceiling, maximum),
                    RoundSums8(_mm256_loadu_ps(sums + m + 8), keep, d, ceiling, maximum));
    const __m128i bytes =
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + m), bytes);
  }
  // The tail eight at a time; the sums may be read past their count.
  for (; m < count; m += 8) {
    alignas(32) int32_t v[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v),
                       RoundSums8(_mm256_loadu_ps(sums + m), keep, d, ceiling, maximum));
    // Stops exactly at count, as out can be part of a row inside an image tile with other pixels
    // after it.
    for (size_t k = 0; k < 8 && m + k < count; ++k) out[m + k] = static_cast<uint8_t>(v[k]);
  }
}

void GaussianFromSumsAVX2(const float* sums, uint16_t* out, size_t count, bool keep,
                          float divisor) {
  const __m256 d = _mm256_set1_ps(divisor), ceiling = _mm256_set1_ps(65536.0f);
  // The unsigned pack in PackInOrder keeps values up to 65535; a signed one would stop at 32767.
  const __m256i maximum = _mm256_set1_epi32(65535);
  size_t m = 0;
  for (; m + 16 <= count; m += 16) {
    const __m256i words =
        PackInOrder(RoundSums8(_mm256_loadu_ps(sums + m), keep, d, ceiling, maximum),
                    RoundSums8(_mm256_loadu_ps(sums + m + 8), keep, d, ceiling, maximum));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + m), words);
  }
  // A count of 21 takes one round of 16 above and one here, which loads eight sums and stores
  // five.
  for (; m < count; m += 8) {
    alignas(32) int32_t v[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v),
                       RoundSums8(_mm256_loadu_ps(sums + m), keep, d, ceiling, maximum));
    for (size_t k = 0; k < 8 && m + k < count; ++k) out[m + k] = static_cast<uint16_t>(v[k]);
  }
}
