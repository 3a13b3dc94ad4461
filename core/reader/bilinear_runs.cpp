// The bilinear run kernels of 8-bit channels at the baseline level: two
// pixels at a time, their values in pixel order over two-double vectors (for
// RGB: r0 g0 | b0 r1 | g1 b1), each lane with its own pixel's fraction, so no
// lane is idle. Every lane takes the double operations of the per-pixel
// sampler in the same order; b - a is taken between the integers and then
// converted, which gives the same double as subtracting the converted values
// (both are whole and far below 2^53).
#include <algorithm>
#include <cmath>
#include <cstring>

#include <smmintrin.h>

#include "core/reader/bilinear_runs.h"

namespace {

inline __m128d RoundedLerp(__m128d a, __m128d d, __m128d f) {
  const __m128d v = _mm_add_pd(a, _mm_mul_pd(d, f));
  return _mm_round_pd(_mm_add_pd(v, _mm_set1_pd(0.5)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// Two lanes from the bytes of `pairs` (left neighbours at the bytes picked by
// `left`, right ones by `right`), interpolated with `f`.
inline __m128d LerpLanes(__m128i pairs, __m128i left, __m128i right, __m128d f) {
  const __m128i a = _mm_shuffle_epi8(pairs, left);
  const __m128i b = _mm_shuffle_epi8(pairs, right);
  return RoundedLerp(_mm_cvtepi32_pd(a), _mm_cvtepi32_pd(_mm_sub_epi32(b, a)), f);
}

inline __m128d LerpRows(__m128d row0, __m128d row1, __m128d fy) {
  return RoundedLerp(row0, _mm_sub_pd(row1, row0), fy);
}

// Bytes a and b of a register as the two low 32-bit lanes.
inline __m128i Pick(int a, int b) {
  return _mm_setr_epi8(static_cast<char>(a), -1, -1, -1, static_cast<char>(b), -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1);
}

inline __m128i LoadEight(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// The x of a position limited and split as the per-pixel sampler does it,
// one at a time: x0 = trunc(v) for v >= 0, else trunc(v - 1).
inline double LimitX(double v, const BilinearRun& run) {
  v = v >= run.lowX ? v : run.lowX;
  return v > run.highX ? run.highX : v;
}

inline int32_t LowerX(double v) {
  const double below = v < 0.0 ? 1.0 : 0.0;
  return static_cast<int32_t>(std::trunc(v - below));
}

// One pixel of N channels, reading exactly its four neighbours.
template <int N>
inline void BlendOne(uint8_t* out, const uint8_t* p0, const uint8_t* p1, double fx, double fy) {
  auto load = [](const uint8_t* p) {
    int32_t v = 0;
    std::memcpy(&v, p, N);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
  };
  const __m128d fxs = _mm_set1_pd(fx);
  const __m128d fys = _mm_set1_pd(fy);
  const __m128i a0 = load(p0), b0 = load(p0 + N), a1 = load(p1), b1 = load(p1 + N);
  const __m128i d0 = _mm_sub_epi32(b0, a0), d1 = _mm_sub_epi32(b1, a1);
  auto high = [](__m128i v) { return _mm_cvtepi32_pd(_mm_srli_si128(v, 8)); };
  const __m128d low = LerpRows(RoundedLerp(_mm_cvtepi32_pd(a0), _mm_cvtepi32_pd(d0), fxs),
                               RoundedLerp(_mm_cvtepi32_pd(a1), _mm_cvtepi32_pd(d1), fxs), fys);
  const __m128d upper = LerpRows(RoundedLerp(high(a0), high(d0), fxs),
                                 RoundedLerp(high(a1), high(d1), fxs), fys);
  const __m128i words = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(upper));
  const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(words, words), words);
  const int32_t value = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &value, N);
}

// Positions one at a time while they lie in the run, as the per-pixel
// sampler takes them; how many it took.
template <int N>
size_t RunOneByOne(uint8_t* out, const double* xs, size_t count, const BilinearRun& run) {
  size_t i = 0;
  for (; i < count; ++i, out += N) {
    const double v = LimitX(xs[i], run);
    const int32_t x0 = LowerX(v);
    if (x0 < run.runLeft || x0 >= run.runEnd) break;
    const size_t at = static_cast<size_t>(x0 - run.origin) * N;
    BlendOne<N>(out, run.line0 + at, run.line1 + at, v - static_cast<double>(x0), run.fy);
  }
  return i;
}

// The positions of a block of pixels, found ahead of their blends so that
// the loads of a pair wait on nothing but these.
constexpr size_t kBlockPixels = 32;

struct BlockPositions {
  alignas(16) double fx[kBlockPixels];
  alignas(16) int32_t offset[kBlockPixels];  // x0 - run.origin
};

// Positions xs[0] and xs[1] into `at` from pixel n. False unless both x0
// lie in [run.runLeft, lastLeft].
inline bool SplitTwo(const double* xs, const BilinearRun& run, int32_t lastLeft,
                     BlockPositions& at, size_t n) {
  const __m128d low = _mm_set1_pd(run.lowX);
  const __m128d high = _mm_set1_pd(run.highX);
  __m128d v = _mm_loadu_pd(xs);
  v = _mm_blendv_pd(low, v, _mm_cmpge_pd(v, low));  // NaN goes low
  v = _mm_blendv_pd(v, high, _mm_cmpgt_pd(v, high));
  const __m128d below = _mm_and_pd(_mm_cmplt_pd(v, _mm_setzero_pd()), _mm_set1_pd(1.0));
  const __m128i x0 =
      _mm_cvttpd_epi32(_mm_round_pd(_mm_sub_pd(v, below), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(_mm_set1_epi32(run.runLeft), x0),
                                       _mm_cmpgt_epi32(x0, _mm_set1_epi32(lastLeft)));
  if ((_mm_movemask_ps(_mm_castsi128_ps(outside)) & 3) != 0) return false;
  _mm_store_pd(at.fx + n, _mm_sub_pd(v, _mm_cvtepi32_pd(x0)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at.offset + n),
                   _mm_sub_epi32(x0, _mm_set1_epi32(run.origin)));
  return true;
}

// Two RGB pixels from `at` at pixel n; each pixel's pair is read as eight
// bytes, two past its right neighbour (see RunPairs8).
inline void BlendPairRGB8(uint8_t* out, const BilinearRun& run, const BlockPositions& at,
                          size_t n, __m128d fy) {
  const size_t o0 = static_cast<size_t>(at.offset[n]) * 3;
  const size_t o1 = static_cast<size_t>(at.offset[n + 1]) * 3;
  auto pairs = [](const uint8_t* line, size_t first, size_t second) {
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(LoadEight(line + first)),
                                         reinterpret_cast<const double*>(line + second)));
  };
  const __m128i a = pairs(run.line0, o0, o1);
  const __m128i b = pairs(run.line1, o0, o1);
  const __m128d fx = _mm_load_pd(at.fx + n);
  const __m128d f0 = _mm_unpacklo_pd(fx, fx);
  const __m128d f2 = _mm_unpackhi_pd(fx, fx);
  const __m128i left0 = Pick(0, 1), right0 = Pick(3, 4);
  const __m128i left1 = Pick(2, 8), right1 = Pick(5, 11);
  const __m128i left2 = Pick(9, 10), right2 = Pick(12, 13);
  const __m128d v0 = LerpRows(LerpLanes(a, left0, right0, f0), LerpLanes(b, left0, right0, f0), fy);
  const __m128d v1 = LerpRows(LerpLanes(a, left1, right1, fx), LerpLanes(b, left1, right1, fx), fy);
  const __m128d v2 = LerpRows(LerpLanes(a, left2, right2, f2), LerpLanes(b, left2, right2, f2), fy);
  // The values lie within a byte: packing keeps them.
  const __m128i words01 = _mm_unpacklo_epi64(_mm_cvttpd_epi32(v0), _mm_cvttpd_epi32(v1));
  const __m128i words = _mm_packus_epi32(words01, _mm_cvttpd_epi32(v2));
  const __m128i bytes = _mm_packus_epi16(words, words);
  const int32_t first = _mm_cvtsi128_si32(bytes);
  const auto last = static_cast<uint16_t>(_mm_extract_epi16(bytes, 2));
  std::memcpy(out, &first, sizeof(first));
  std::memcpy(out + 4, &last, sizeof(last));
}

// Two pixels of four channels: a pixel's pair is its eight bytes.
inline void BlendPairFour8(uint8_t* out, const BilinearRun& run, const BlockPositions& at,
                           size_t n, __m128d fy) {
  const __m128i left0 = Pick(0, 1), right0 = Pick(4, 5);
  const __m128i left1 = Pick(2, 3), right1 = Pick(6, 7);
  auto pixel = [&](size_t k) {
    const size_t o = static_cast<size_t>(at.offset[n + k]) * 4;
    const __m128i a = LoadEight(run.line0 + o);
    const __m128i b = LoadEight(run.line1 + o);
    const __m128d f = _mm_load1_pd(at.fx + n + k);
    const __m128d low =
        LerpRows(LerpLanes(a, left0, right0, f), LerpLanes(b, left0, right0, f), fy);
    const __m128d high =
        LerpRows(LerpLanes(a, left1, right1, f), LerpLanes(b, left1, right1, f), fy);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
  };
  const __m128i w0 = pixel(0);
  const __m128i w1 = pixel(1);
  const __m128i words = _mm_packus_epi32(w0, w1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Runs of 8-bit pixels of N channels in blocks: the positions of a block
// first, then its blends, two pixels a pair. A pair with a pixel outside the
// run leaves it to RunOneByOne. For RGB the pairs are read as eight bytes,
// so a pair's x0 stay below the run's last left neighbour: pixel x0 + 2 then
// lies in the tile row as well.
template <int N>
size_t RunPairs8(uint8_t* out, const double* xs, size_t count, const BilinearRun& run) {
  const __m128d fy = _mm_set1_pd(run.fy);
  const int32_t lastLeft = N == 3 ? run.runEnd - 2 : run.runEnd - 1;
  BlockPositions at;
  size_t i = 0;
  while (i + 2 <= count) {
    const size_t limit = std::min(kBlockPixels, (count - i) & ~size_t{1});
    size_t found = 0;
    while (found < limit && SplitTwo(xs + i + found, run, lastLeft, at, found)) found += 2;
    for (size_t n = 0; n < found; n += 2, out += 2 * N) {
      if constexpr (N == 3) {
        BlendPairRGB8(out, run, at, n, fy);
      } else {
        BlendPairFour8(out, run, at, n, fy);
      }
    }
    i += found;
    if (found < limit) {
      // One pixel the careful way; it ends the run when it lies outside.
      if (RunOneByOne<N>(out, xs + i, 1, run) == 0) return i;
      ++i;
      out += N;
    }
  }
  return i + RunOneByOne<N>(out, xs + i, count - i, run);
}

}  // namespace

BilinearRunKernel BilinearRunKernelBaseline(int32_t channelBytes, int32_t channels) {
  if (channelBytes == 1 && channels == 3) return RunPairs8<3>;
  if (channelBytes == 1 && channels == 4) return RunPairs8<4>;
  return nullptr;
}
