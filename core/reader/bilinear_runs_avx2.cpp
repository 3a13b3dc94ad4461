// The bilinear run kernel with four channels in one 256-bit register: each
// lane takes the IEEE double operations of the baseline kernel in the same
// order (nothing is contracted into fused multiply-adds), so the bytes match.
#include "core/reader/bilinear_runs.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include <immintrin.h>

namespace {

// Two neighbouring pixels of N channels of T, read as one piece of 2 N sizeof(T)
// bytes (no byte past the right neighbour).
template <class T, int N>
inline __m128i LoadPair(const uint8_t* p) {
  constexpr int kBytes = 2 * N * static_cast<int>(sizeof(T));
  if constexpr (kBytes == 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (kBytes == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (kBytes == 12) {
    int32_t high;
    std::memcpy(&high, p + 8, sizeof(high));
    return _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), high, 2);
  } else {
    static_assert(kBytes == 6);
    int32_t low;
    uint16_t high;
    std::memcpy(&low, p, sizeof(low));
    std::memcpy(&high, p + 4, sizeof(high));
    return _mm_insert_epi16(_mm_cvtsi32_si128(low), high, 2);
  }
}

template <class T>
inline __m256d Widen(__m128i v) {
  return _mm256_cvtepi32_pd(std::is_same_v<T, uint8_t> ? _mm_cvtepu8_epi32(v)
                                                       : _mm_cvtepu16_epi32(v));
}

inline __m256d Interpolate(__m256d a, __m256d b, __m256d f) {
  const __m256d v = _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), f));
  return _mm256_round_pd(_mm256_add_pd(v, _mm256_set1_pd(0.5)),
                         _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

template <class T, int N>
size_t Run(uint8_t* out, const double* xs, size_t count, const BilinearRun& run) {
  constexpr size_t kPixel = N * sizeof(T);
  constexpr int kShift = static_cast<int>(kPixel);
  const __m256d fys = _mm256_set1_pd(run.fy);
  size_t i = 0;
  for (; i < count; ++i, out += kPixel) {
    double v = xs[i];
    v = v >= run.lowX ? v : run.lowX;
    v = v > run.highX ? run.highX : v;
    const double below = v < 0.0 ? 1.0 : 0.0;
    const auto x0 = static_cast<int32_t>(std::trunc(v - below));
    if (x0 < run.runLeft || x0 >= run.runEnd) break;
    const __m256d fxs = _mm256_set1_pd(v - static_cast<double>(x0));
    const size_t at = static_cast<size_t>(x0 - run.origin) * kPixel;
    const __m128i lower = LoadPair<T, N>(run.line0 + at);
    const __m128i upper = LoadPair<T, N>(run.line1 + at);
    const __m256d row0 =
        Interpolate(Widen<T>(lower), Widen<T>(_mm_srli_si128(lower, kShift)), fxs);
    const __m256d row1 =
        Interpolate(Widen<T>(upper), Widen<T>(_mm_srli_si128(upper, kShift)), fxs);
    const __m128i words = _mm256_cvttpd_epi32(Interpolate(row0, row1, fys));
    // The values lie within the channel's range: packing keeps them.
    const __m128i packed = _mm_packus_epi32(words, words);
    if constexpr (std::is_same_v<T, uint8_t>) {
      const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(packed, packed));
      std::memcpy(out, &bytes, kPixel);
    } else {
      const int64_t bytes = _mm_cvtsi128_si64(packed);
      std::memcpy(out, &bytes, kPixel);
    }
  }
  return i;
}

}  // namespace

BilinearRunKernel BilinearRunKernelAVX2(int32_t channelBytes, int32_t channels) {
  if (channelBytes == 1 && channels == 3) return Run<uint8_t, 3>;
  if (channelBytes == 1 && channels == 4) return Run<uint8_t, 4>;
  if (channelBytes == 2 && channels == 3) return Run<uint16_t, 3>;
  if (channelBytes == 2 && channels == 4) return Run<uint16_t, 4>;
  return nullptr;
}
