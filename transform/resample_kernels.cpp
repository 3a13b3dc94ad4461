// The resampler's pass kernels. Every kernel is written once over the pixel
// layout (channel type and count) and instantiated per pixel class.
//
// The filter kernel computes its taps (first sample, weights) once per output
// and pass and applies them to every line; whether lines are walked outside
// or inside the outputs depends only on the memory layout, never on the
// arithmetic, which per output and line is always: weights in sample order,
// sums in single precision, one division per channel.

#include "transform/resample_kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/format/pixel_format.h"
#include "core/simd/instruction_level.h"
#include "core/startup/preferences.h"
#include "qmkrip/image.h"

namespace {

// Copying the bytes allows any alignment and avoids reading a byte buffer through another type.
template <class T>
inline T LoadValue(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <class T>
inline void StoreValue(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// A float channel sum turned into a stored value: + 0.5, truncated and
// clamped for integer channels, unrounded for floats.
template <class T>
inline T RoundChannel(float v);
// 12.4 becomes 12 and 12.5 becomes 13. Cubic weights can carry a sum below 0 or above 255, so the
// clamps come before the cast, which is undefined out of range. The negated comparison also turns
// NaN into 0.
template <>
inline uint8_t RoundChannel<uint8_t>(float v) {
  v += 0.5f;
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}
template <>
inline uint16_t RoundChannel<uint16_t>(float v) {
  v += 0.5f;
  if (!(v > 0.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<uint16_t>(v);
}
// Nothing is clamped, so overshoots of the cubic filter, negative ones included, reach the output.
template <>
inline float RoundChannel<float>(float v) {
  return v;
}

// `w` is the sum of weight times mask byte and `m` the sum of the weights alone, so the quotient
// is the mean mask value. Weights 0.75 and 0.25 over mask bytes 255 and 0 give 191.25, stored as
// 191. A sum near zero or below gives 0 instead of being divided.
inline uint8_t CoverageOf(float w, float m) {
  if (!(w > 1e-6f) || !(m > 1e-6f)) return 0;
  const float c = w / m + 0.5f;
  if (c >= 255.0f) return 255;
  if (!(c > 0.0f)) return 0;
  return static_cast<uint8_t>(c);
}

// Raw weight of the filter for distance x = |k - u| / fs; negative when the
// sample lies outside the support (and is skipped).
inline float FilterWeight(uint32_t mode, float x) {
  switch (mode) {
    case 1: return 1.0f;
    case 2:
    case 3: return x < 1.0f ? 1.0f - x : -1.0f;
    // The cubic with a = -0.5, the same curve as the tile path's weight table: 0.5625 at x = 0.5
    // and -0.0625 at x = 1.5. Negative values are real weights between 1 and 2, so a sample
    // outside needs a marker far below them.
    default:
      if (x < 1.0f) return 1.5f * x * x * x - 2.5f * x * x + 1.0f;
      if (x < 2.0f) return -0.5f * x * x * x + 2.5f * x * x - 4.0f * x + 2.0f;
      return -1e30f;
  }
}

// The test must match the markers of FilterWeight: for mode 4 a plain sign test would throw away
// the negative lobes.
inline bool Skipped(uint32_t mode, float w) { return mode == 4 ? w < -1e29f : w < 0.0f; }

// Scratch space of the calling thread, reused from pass to pass so that a
// pass allocates only when it needs more than any pass before.
struct PassScratch {
  // The linear enlargement keeps two entries per output here, its left and right sample.
  std::vector<int64_t> first;   // first sample of each output
  std::vector<int32_t> count;   // samples of each output
  std::vector<int32_t> offset;  // first weight of each output
  std::vector<float> weights;   // raw weights, skipped samples 0
  std::vector<uint8_t> keep;    // 1 for a sample inside the support
  std::vector<float> total;     // sum of the kept raw weights of each output
  // Integer weights of the area reduction; the linear enlargement stores one remainder per output
  // here instead, -1 for an output without samples.
  std::vector<int64_t> iweights;
  // Sum of the area weights left to each output after the cut to the valid range; 0 when none is
  // left.
  std::vector<int64_t> itotal;
  std::vector<float> acc;  // per-line sums
  std::vector<float> accW;
  std::vector<int64_t> iacc;
  // Two runs of one value per line: first the weights times mask bytes, then the bare weights.
  std::vector<int64_t> iaccW;
};

// One set per thread, so passes on different threads don't disturb each other. A pass started
// inside another on the same thread would overwrite the outer one's taps.
PassScratch& Scratch() {
  thread_local PassScratch scratch;
  return scratch;
}

// Grows by a quarter more than asked, 100 to 125, and doesn't shrink. The size is therefore no
// element count, old values remain, and growing can move the data, so pointers are taken after the
// call.
template <class V>
void Fit(std::vector<V>& v, size_t n) {
  if (v.size() < n) v.resize(n + n / 4);
}

// ---- Filter kernel ----------------------------------------------------------

// The taps of output d: samples [lo, hi] (relative to input sample 0) and
// their raw weights.
struct FilterTapsBuilder {
  const ResamplePass& p;
  // `fs` is how many source samples one unit of the filter spans and `s` the filter's radius in
  // source samples.
  float fs, s;
  void Build(PassScratch& sc) const {
    Fit(sc.first, p.outputs);
    Fit(sc.count, p.outputs);
    Fit(sc.offset, p.outputs);
    Fit(sc.total, p.outputs);
    // These two grow by push_back and so must start empty; clearing keeps their capacity for the
    // next pass.
    sc.weights.clear();
    sc.keep.clear();
    for (int32_t i = 0; i < p.outputs; ++i) {
      // The centre of the output in source samples. With scale 2 in mode 2, fs and s are 2 and
      // output 3 has u = 6: samples 4 to 8 are tried, 4 and 8 fall on the edge and are skipped,
      // and 5, 6, 7 weigh 0.5, 1, 0.5 with a total of 2.
      const float u = static_cast<float>(p.first + i) * p.scale;
      const float up = std::floor(u + s);
      const float dn = std::ceil(u - s);
      const int64_t hiAbs = static_cast<int64_t>(up);
      // In mode 1 the radius is 0 and the rounded bounds cross: u = 2.5 gives up = 2 and dn = 3.
      // Taking the smaller one leaves exactly sample 2 instead of an empty range.
      const int64_t loAbs = static_cast<int64_t>(std::trunc(std::min(up, dn)));
      // `shift` turns source positions into indices relative to the input. Samples cut off here
      // don't enter the total, so the rest is normalised by its own weight.
      const int64_t lo = std::max(p.validMin, loAbs - p.shift);
      const int64_t hi = std::min(p.validMax, hiAbs - p.shift);
      sc.first[i] = lo;
      sc.offset[i] = static_cast<int32_t>(sc.weights.size());
      float total = 0.0f;
      int32_t n = 0;
      for (int64_t k = lo; k <= hi; ++k, ++n) {
        const float x = std::fabs(static_cast<float>(k + p.shift) - u) / fs;
        const float w = FilterWeight(p.mode, x);
        const bool kept = !Skipped(p.mode, w);
        // A skipped sample still takes a slot, which keeps weight t paired with sample first + t.
        sc.weights.push_back(kept ? w : 0.0f);
        sc.keep.push_back(kept ? 1 : 0);
        if (kept) total += w;
      }
      // May be 0 when the valid range misses the filter. The total is then 0 too and the output
      // stays unwritten.
      sc.count[i] = n;
      sc.total[i] = total;
    }
  }
};

template <class T, int N>
bool FilterPassT(const ResamplePass& p) {
  PassScratch& sc = Scratch();
  // For an enlargement the filter keeps its natural width; for a reduction it widens with the
  // scale, so that samples between the outputs also count.
  const float fs = std::max(p.scale, 1.0f);
  const float s = fs * ResampleSupport(p.mode);
  FilterTapsBuilder{p, fs, s}.Build(sc);
  const bool masked = p.inMask != nullptr;
  // Cleared up front because the loops below set flags for written outputs and pass over the
  // others.
  if (p.written) {
    for (int32_t i = 0; i < p.outputs; ++i) p.written[i] = 0;
  }
  // Lines adjacent in memory (the vertical pass): sum whole rows of lines at
  // once; else (the horizontal pass) one output after the other.
  const bool rowsOfLines = std::abs(p.inLine) < std::abs(p.inStep);
  if (rowsOfLines) {
    Fit(sc.acc, static_cast<size_t>(p.lines) * N);
    Fit(sc.accW, static_cast<size_t>(p.lines));
    Fit(sc.total, static_cast<size_t>(p.outputs));
    float* acc = sc.acc.data();
    float* accW = sc.accW.data();
    for (int32_t i = 0; i < p.outputs; ++i) {
      std::fill(acc, acc + static_cast<size_t>(p.lines) * N, 0.0f);
      if (masked) std::fill(accW, accW + p.lines, 0.0f);
      const float* w = sc.weights.data() + sc.offset[i];
      for (int32_t t = 0; t < sc.count[i]; ++t) {
        const float wk = w[t];
        if (wk == 0.0f) continue;
        const int64_t k = sc.first[i] + t;
        const uint8_t* row = p.in + k * p.inStep;
        if (!masked) {
          for (int32_t l = 0; l < p.lines; ++l) {
            const uint8_t* v = row + l * p.inLine;
            for (int c = 0; c < N; ++c)
              acc[l * N + c] += wk * static_cast<float>(LoadValue<T>(v + c * sizeof(T)));
          }
        } else {
          const uint8_t* mrow = p.inMask + k * p.inMaskStep;
          for (int32_t l = 0; l < p.lines; ++l) {
            const uint8_t m = mrow[l * p.inMaskLine];
            // A masked-out sample gives neither value nor weight, so its colour can't bleed into
            // the result.
            if (m == 0) continue;
            const float wm = wk * static_cast<float>(m);
            const uint8_t* v = row + l * p.inLine;
            for (int c = 0; c < N; ++c)
              acc[l * N + c] += wm * static_cast<float>(LoadValue<T>(v + c * sizeof(T)));
            accW[l] += wm;
          }
        }
      }
      const float total = sc.total[i];
      for (int32_t l = 0; l < p.lines; ++l) {
        // Without a mask every line shares the total worked out with the taps; with one, each line
        // has its own sum because its mask bytes differ.
        const float W = masked ? accW[l] : total;
        // Stored before the weight test, so a pixel that gets no colour still has its coverage set
        // to 0.
        if (p.outCoverage && masked) {
          p.outCoverage[l * p.outCoverageLine + i * p.outCoverageStep] = CoverageOf(W, total);
        }
        if (!(W > 1e-6f)) continue;
        uint8_t* o = p.out + l * p.outLine + i * p.outStep;
        for (int c = 0; c < N; ++c)
          StoreValue<T>(o + c * sizeof(T), RoundChannel<T>(acc[l * N + c] / W));
        if (l == 0 && p.written) p.written[i] = 1;
      }
    }
    return true;
  }
  for (int32_t l = 0; l < p.lines; ++l) {
    const uint8_t* line = p.in + l * p.inLine;
    const uint8_t* mline = masked ? p.inMask + l * p.inMaskLine : nullptr;
    uint8_t* oline = p.out + l * p.outLine;
    for (int32_t i = 0; i < p.outputs; ++i) {
      const float* w = sc.weights.data() + sc.offset[i];
      float sum[N] = {};
      float W = 0.0f;
      // Start of the output's first tap; with a count of 0 the pointer is not read.
      const uint8_t* v = line + sc.first[i] * p.inStep;
      if (!masked) {
        for (int32_t t = 0; t < sc.count[i]; ++t, v += p.inStep) {
          const float wk = w[t];
          if (wk == 0.0f) continue;
          for (int c = 0; c < N; ++c)
            sum[c] += wk * static_cast<float>(LoadValue<T>(v + c * sizeof(T)));
        }
        W = sc.total[i];
      } else {
        const uint8_t* m = mline + sc.first[i] * p.inMaskStep;
        for (int32_t t = 0; t < sc.count[i]; ++t, v += p.inStep, m += p.inMaskStep) {
          const float wk = w[t];
          // Zero weights stand for samples outside the filter, so their values needn't be loaded.
          if (wk == 0.0f || *m == 0) continue;
          const float wm = wk * static_cast<float>(*m);
          for (int c = 0; c < N; ++c)
            sum[c] += wm * static_cast<float>(LoadValue<T>(v + c * sizeof(T)));
          W += wm;
        }
        if (p.outCoverage)
          p.outCoverage[l * p.outCoverageLine + i * p.outCoverageStep] = CoverageOf(W, sc.total[i]);
      }
      if (!(W > 1e-6f)) continue;
      uint8_t* o = oline + i * p.outStep;
      for (int c = 0; c < N; ++c) StoreValue<T>(o + c * sizeof(T), RoundChannel<T>(sum[c] / W));
      if (l == 0 && p.written) p.written[i] = 1;
    }
  }
  return true;
}

// Computes a single output with the weights worked out on the spot. Here lo, hi, the valid range
// and u are absolute sample positions, and `origin` is the position that `in` and `mask` point to.
// Returns false when no colour was stored; the coverage may have been stored even then.
template <class T, int N>
bool FilterSampleT(uint8_t* out, uint8_t* coverage, const uint8_t* in, ptrdiff_t inStep,
                   const uint8_t* mask, ptrdiff_t maskStep, int64_t origin, int64_t lo, int64_t hi,
                   int64_t validMin, int64_t validMax, float u, float fs, uint32_t mode) {
  float sum[N] = {};
  float W = 0.0f, M = 0.0f;
  for (int64_t k = lo; k <= hi; ++k) {
    const float x = std::fabs(static_cast<float>(k) - u) / fs;
    const float w = FilterWeight(mode, x);
    if (Skipped(mode, w)) continue;
    // Counted before the range test, so samples past the valid range lower the coverage. In
    // FilterPassT the total holds valid samples only and they don't.
    if (mask) M += w;
    if (k < validMin || k > validMax) continue;
    float wk = w;
    if (mask) {
      const uint8_t m = mask[(k - origin) * maskStep];
      if (m == 0) continue;
      wk = w * static_cast<float>(m);
    }
    const uint8_t* v = in + (k - origin) * inStep;
    for (int c = 0; c < N; ++c) sum[c] += wk * static_cast<float>(LoadValue<T>(v + c * sizeof(T)));
    W += wk;
  }
  if (mask && coverage) *coverage = CoverageOf(W, M);
  if (!(W > 1e-6f)) return false;
  for (int c = 0; c < N; ++c) StoreValue<T>(out + c * sizeof(T), RoundChannel<T>(sum[c] / W));
  return true;
}

// ---- Mode 2 kernels ---------------------------------------------------------

// trunc(num / den + 0.5) for num >= 0, den > 0.
inline int64_t RoundedQuotient(int64_t num, int64_t den) { return (2 * num + den) / (2 * den); }

template <class T>
inline T FromInt(int64_t v) {
  return static_cast<T>(v);
}

// Needs lo <= hi, so callers deal with an empty valid range first.
inline int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// floor(n / d) for whole n >= 0 and 1 <= d < 2^33 whose quotient is below
// 2^16, through the reciprocal: n * (1 / d) errs by less than 1.5e-11, and
// a quotient that is not whole lies at least 1 / d > 1.1e-10 below the next
// whole number, so adding 4e-11 before truncating gives the exact floor.
constexpr double kQuotientNudge = 4e-11;
// Rounding doubles the denominator, so callers compare twice their total with this limit and take
// an integer path at or above it.
constexpr int64_t kMaxReciprocalDivisor = int64_t{1} << 33;
inline int32_t SmallQuotient(double n, double inverse) {
  return static_cast<int32_t>(n * inverse + kQuotientNudge);
}

// Linear enlargement of integer channels without an input mask: weights
// dW - r and r of a total dW for every output.
template <class T, int N>
void LinearEnlargeIntNoMask(const ResamplePass& p, const int64_t* samples,
                            const int64_t* remainders) {
  constexpr ptrdiff_t kPixel = sizeof(T) * N;
  // Rounding sum / dW to nearest is the floor of (2 * sum + dW) / (2 * dW), hence the doubled
  // reciprocal. For samples 10 and 20 with dW = 8 and remainder 3 the sum is 5 * 10 + 3 * 20 =
  // 110, and 228 / 16 gives 14.
  const double dW = static_cast<double>(p.dstLength), inverse = 1.0 / (2.0 * dW);
  // When the lines are neighbouring pixels in both input and output, a whole row can be treated as
  // one flat array of lines * N values, which suits vector code.
  const bool rowsOfLines = p.inLine == kPixel && p.outLine == kPixel && std::abs(p.inStep) > kPixel;
  for (int32_t i = 0; i < p.outputs; ++i) {
    // Marked by LinearEnlargeT as having no sample in the valid range; its pixels and its written
    // flag are left alone.
    if (remainders[i] < 0) continue;
    const double wb = static_cast<double>(remainders[i]), wa = dW - wb;
    if (rowsOfLines) {
      // The qualifiers promise that the output row overlaps neither input row. The two input rows
      // may be the same one, as happens at a clamped edge, since both are only read.
      const T* __restrict a = reinterpret_cast<const T*>(p.in + samples[2 * i] * p.inStep);
      const T* __restrict b = reinterpret_cast<const T*>(p.in + samples[2 * i + 1] * p.inStep);
      T* __restrict o = reinterpret_cast<T*>(p.out + i * p.outStep);
      const int32_t values = p.lines * N;
#if !defined(__clang__)
#pragma GCC ivdep
#endif
      for (int32_t k = 0; k < values; ++k) {
        const double n =
            2.0 * (static_cast<double>(a[k]) * wa + static_cast<double>(b[k]) * wb) + dW;
        o[k] = static_cast<T>(SmallQuotient(n, inverse));
      }
    } else {
      for (int32_t l = 0; l < p.lines; ++l) {
        const uint8_t* va = p.in + l * p.inLine + samples[2 * i] * p.inStep;
        const uint8_t* vb = p.in + l * p.inLine + samples[2 * i + 1] * p.inStep;
        uint8_t* o = p.out + l * p.outLine + i * p.outStep;
#pragma GCC unroll 4
        for (int c = 0; c < N; ++c) {
          const double n = 2.0 * (static_cast<double>(LoadValue<T>(va + c * sizeof(T))) * wa +
                                  static_cast<double>(LoadValue<T>(vb + c * sizeof(T))) * wb) +
                           dW;
          StoreValue<T>(o + c * sizeof(T), static_cast<T>(SmallQuotient(n, inverse)));
        }
      }
    }
    // Without a mask an output has samples either on every line or on none, so one flag is right
    // for the whole output.
    if (p.written) p.written[i] = 1;
  }
}

template <class T, int N>
bool LinearEnlargeT(const ResamplePass& p) {
  const int64_t sW = p.srcLength, dW = p.dstLength;
  // Takes true enlargements only. False tells the caller that the pass was not done and nothing
  // was written.
  if (!(sW >= 1 && sW < dW)) return false;
  if (p.written) std::fill(p.written, p.written + p.outputs, uint8_t{0});
  // Clamping needs a sample to clamp to, so the empty range ends here. The pass still counts as
  // done, with the coverage cleared and no output flagged.
  if (p.validMin > p.validMax) {
    if (p.outCoverage && p.inMask) {
      for (int32_t l = 0; l < p.lines; ++l) {
        for (int32_t i = 0; i < p.outputs; ++i)
          p.outCoverage[l * p.outCoverageLine + i * p.outCoverageStep] = 0;
      }
    }
    return true;
  }
  PassScratch& sc = Scratch();
  Fit(sc.first, static_cast<size_t>(p.outputs) * 2);
  Fit(sc.iweights, static_cast<size_t>(p.outputs));
  int64_t r = 0;
  // Lines up pixel centres: output i sits at (i + 0.5) * sW / dW - 0.5, which in whole numbers is
  // (i * sW + (dW + sW) / 2) / dW - 1. The quotient is the left sample and r / dW the share of the
  // right one. For 2 samples on 4 outputs the pairs (i0, r) are (-1, 3), (0, 1), (0, 3), (1, 1).
  int64_t i0 = MulDiv(p.first, sW, dW, (dW + sW) / 2, &r) - 1 - p.shift;
  for (int32_t i = 0; i < p.outputs; ++i) {
    // At an edge both neighbours become the same sample, which then carries the full weight dW. In
    // the example above output 0 is simply sample 0.
    sc.first[2 * i] = Clamp64(i0, p.validMin, p.validMax);
    sc.first[2 * i + 1] = Clamp64(i0 + 1, p.validMin, p.validMax);
    // Both neighbours past the valid range (a source rectangle reaching past
    // the image): no sample, no weight.
    const bool none = i0 + 1 < p.validMin || i0 > p.validMax;
    // A remainder is at least 0, so -1 can't be mistaken for one.
    sc.iweights[i] = none ? -1 : r;
    r += sW;
    // One carry is enough, because sW < dW and r was below dW.
    if (r >= dW) {
      r -= dW;
      i0 += 1;
    }
  }
  const bool masked = p.inMask != nullptr;
  if constexpr (!std::is_same_v<T, float>) {
    // Float channels, masked passes and very long destinations go on to the general loop below,
    // which divides exactly for integers.
    if (!masked && 2 * p.dstLength < kMaxReciprocalDivisor) {
      LinearEnlargeIntNoMask<T, N>(p, sc.first.data(), sc.iweights.data());
      return true;
    }
  }
  for (int32_t l = 0; l < p.lines; ++l) {
    const uint8_t* line = p.in + l * p.inLine;
    const uint8_t* mline = masked ? p.inMask + l * p.inMaskLine : nullptr;
    for (int32_t i = 0; i < p.outputs; ++i) {
      const int64_t a = sc.first[2 * i], b = sc.first[2 * i + 1];
      if (sc.iweights[i] < 0) {
        if (masked && p.outCoverage)
          p.outCoverage[l * p.outCoverageLine + i * p.outCoverageStep] = 0;
        continue;
      }
      int64_t wa = dW - sc.iweights[i], wb = sc.iweights[i];
      // Mask bytes scale the two weights, so S becomes the divisor in place of dW and a masked-out
      // neighbour leaves the result to the other.
      if (masked) {
        wa *= mline[a * p.inMaskStep];
        wb *= mline[b * p.inMaskStep];
      }
      const int64_t S = wa + wb;
      if (masked && p.outCoverage) {
        // S / dW is the mean mask byte of the pair: weights 3 and 1 of 4 over bytes 255 and 0 give
        // 765 / 4, rounded to 191.
        p.outCoverage[l * p.outCoverageLine + i * p.outCoverageStep] =
            static_cast<uint8_t>(std::min<int64_t>(255, S > 0 ? RoundedQuotient(S, dW) : 0));
      }
      // Both neighbours are masked out: the pixel keeps its old value, after its coverage was set
      // to 0.
      if (S <= 0) continue;
      const uint8_t* va = line + a * p.inStep;
      const uint8_t* vb = line + b * p.inStep;
      uint8_t* o = p.out + l * p.outLine + i * p.outStep;
      for (int c = 0; c < N; ++c) {
        const T x = LoadValue<T>(va + c * sizeof(T)), y = LoadValue<T>(vb + c * sizeof(T));
        if constexpr (std::is_same_v<T, float>) {
          StoreValue<T>(
              o + c * sizeof(T),
              (x * static_cast<float>(wa) + y * static_cast<float>(wb)) / static_cast<float>(S));
        } else {
          StoreValue<T>(o + c * sizeof(T),
                        FromInt<T>(RoundedQuotient(int64_t{x} * wa + int64_t{y} * wb, S)));
        }
      }
      if (l == 0 && p.written) p.written[i] = 1;
    }
  }
  return true;
}

// The footprint of each output of an area reduction: samples [start, end]
// with the partial weights dW - r0 of `start` and r1 of `end`.
struct AreaFootprint {
  // Both ends are included. In a reduction an output spans more than one sample, so `start` and
  // `end` differ and each has its own partial weight; samples in between weigh dW.
  int64_t start, end, r0, r1;
};

// Counts in units where a sample is dW long and an output sW long, so every boundary is a whole
// number and an uncut footprint weighs exactly sW. For 5 samples on 2 outputs, output 0 takes
// samples 0 to 2 with weights 2, 2, 1 and output 1 takes samples 2 to 4 with weights 1, 2, 2.
template <class Visit>
void WalkAreaFootprints(const ResamplePass& p, Visit&& visit) {
  const int64_t sW = p.srcLength, dW = p.dstLength;
  const int64_t q = sW / dW, m = sW % dW;
  int64_t r0 = 0;
  int64_t start = MulDiv(p.first, sW, dW, 0, &r0) - p.shift;
  for (int32_t i = 0; i < p.outputs; ++i) {
    int64_t end = start + q;
    int64_t r1 = r0 + m;
    // A sum equal to dW isn't carried over: it means that `end` is covered completely.
    if (r1 > dW) {
      r1 -= dW;
      end += 1;
    }
    // The previous output used up this sample, so the footprint begins with the next one.
    if (r0 == dW) {
      start += 1;
      r0 = 0;
    }
    // The footprint stops exactly on a sample boundary. With sW = 4 and dW = 2, output 0 first
    // gets end = 2 with weight 0, which turns into end = 1 with the full weight 2.
    if (r1 == 0) {
      end -= 1;
      r1 = dW;
    }
    visit(i, AreaFootprint{start, end, r0, r1});
    // Positions stay exact past the valid range: outputs whose footprint
    // lies outside it take no samples, wherever the pass begins.
    start = end;
    r0 = r1;
  }
}

// floor(n / d) through a double reciprocal, corrected to the exact quotient
// (the estimate is off by at most one below 2^51).
struct ExactDivider {
  int64_t d = 1;
  double inverse = 1.0;
  explicit ExactDivider(uint64_t divisor)
      : d(static_cast<int64_t>(divisor)), inverse(1.0 / static_cast<double>(divisor)) {}
  uint64_t operator()(uint64_t value) const {
    const auto n = static_cast<int64_t>(value);
    // The product of doubles may land one off the true quotient. The next two lines step down if q
    // * d exceeds n and up if one more divisor still fits.
    int64_t q = static_cast<int64_t>(static_cast<double>(n) * inverse);
    q -= q * d > n ? 1 : 0;
    q += (q + 1) * d <= n ? 1 : 0;
    return static_cast<uint64_t>(q);
  }
};

// The area kernel of integer channels without an input mask: per output
// fixed weights and total, sums in 32 bits where they fit.
template <class T, int N, class Acc>
void AreaReduceIntNoMask(const ResamplePass& p, const PassScratch& sc) {
  constexpr ptrdiff_t kPixel = sizeof(T) * N;
  // The same layout test as in the linear kernel: neighbouring lines let whole rows be summed as
  // flat arrays.
  const bool rowsOfLines = p.inLine == kPixel && p.outLine == kPixel && std::abs(p.inStep) > kPixel;
  if (rowsOfLines) {
    // Kept apart from the shared scratch space because its element type changes with Acc; each
    // thread has its own.
    thread_local std::vector<Acc> accBuffer;
    const size_t values = static_cast<size_t>(p.lines) * N;
    if (accBuffer.size() < values) accBuffer.resize(values);
    Acc* acc = accBuffer.data();
    for (int32_t i = 0; i < p.outputs; ++i) {
      const int64_t total = sc.itotal[i];
      // The footprint lies wholly outside the valid range, so there is nothing to divide by and
      // the output stays unwritten.
      if (total <= 0) continue;
      std::fill(acc, acc + values, Acc{0});
      const int64_t* w = sc.iweights.data() + sc.offset[i];
      for (int32_t t = 0; t < sc.count[i]; ++t) {
        const Acc wk = static_cast<Acc>(w[t]);
        const T* __restrict row = reinterpret_cast<const T*>(p.in + (sc.first[i] + t) * p.inStep);
        Acc* __restrict sums = acc;
#if !defined(__clang__)
#pragma GCC ivdep
#endif
        for (size_t k = 0; k < values; ++k) sums[k] += wk * static_cast<Acc>(row[k]);
      }
      T* __restrict o = reinterpret_cast<T*>(p.out + i * p.outStep);
      // The rounded mean is (2 * sum + total) / (2 * total). Weights 2, 2, 1 over values 10, 20,
      // 30 sum to 90 with total 5, and 185 / 10 gives 18. The reciprocal is proven just for
      // divisors below the limit; larger totals use the corrected division.
      if (2 * total < kMaxReciprocalDivisor) {
        const double inverse = 1.0 / (2.0 * static_cast<double>(total)),
                     half = static_cast<double>(total);
#if !defined(__clang__)
#pragma GCC ivdep
#endif
        for (size_t k = 0; k < values; ++k) {
          o[k] = static_cast<T>(SmallQuotient(2.0 * static_cast<double>(acc[k]) + half, inverse));
        }
      } else {
        const ExactDivider div(2 * static_cast<uint64_t>(total));
        for (size_t k = 0; k < values; ++k) {
          o[k] =
              static_cast<T>(div(2 * static_cast<uint64_t>(acc[k]) + static_cast<uint64_t>(total)));
        }
      }
      if (p.written) p.written[i] = 1;
    }
    return;
  }
  // The reciprocals depend on the output alone, so they are worked out once and reused on every
  // line. The 0.0 entries belong to outputs that the loop skips.
  thread_local std::vector<double> inverseBuffer;
  if (inverseBuffer.size() < static_cast<size_t>(p.outputs))
    inverseBuffer.resize(static_cast<size_t>(p.outputs));
  double* inverses = inverseBuffer.data();
  for (int32_t i = 0; i < p.outputs; ++i) {
    inverses[i] = sc.itotal[i] > 0 ? 1.0 / (2.0 * static_cast<double>(sc.itotal[i])) : 0.0;
  }
  for (int32_t l = 0; l < p.lines; ++l) {
    const uint8_t* line = p.in + l * p.inLine;
    uint8_t* oline = p.out + l * p.outLine;
    for (int32_t i = 0; i < p.outputs; ++i) {
      const int64_t total = sc.itotal[i];
      if (total <= 0) continue;
      Acc sum[N] = {};
      const int64_t* w = sc.iweights.data() + sc.offset[i];
      const uint8_t* v = line + sc.first[i] * p.inStep;
      for (int32_t t = 0; t < sc.count[i]; ++t, v += p.inStep) {
        const Acc wk = static_cast<Acc>(w[t]);
#pragma GCC unroll 4
        for (int c = 0; c < N; ++c)
          sum[c] += wk * static_cast<Acc>(LoadValue<T>(v + c * sizeof(T)));
      }
      uint8_t* o = oline + i * p.outStep;
      if (2 * total < kMaxReciprocalDivisor) {
        const double inverse = inverses[i], half = static_cast<double>(total);
#pragma GCC unroll 4
        for (int c = 0; c < N; ++c) {
          StoreValue<T>(o + c * sizeof(T), static_cast<T>(SmallQuotient(
                                               2.0 * static_cast<double>(sum[c]) + half, inverse)));
        }
      } else {
        const ExactDivider div(2 * static_cast<uint64_t>(total));
#pragma GCC unroll 4
        for (int c = 0; c < N; ++c) {
          StoreValue<T>(o + c * sizeof(T), static_cast<T>(div(2 * static_cast<uint64_t>(sum[c]) +
                                                              static_cast<uint64_t>(total))));
        }
      }
      if (l == 0 && p.written) p.written[i] = 1;
    }
  }
}

template <class T, int N>
bool AreaReduceT(const ResamplePass& p) {
  const int64_t sW = p.srcLength, dW = p.dstLength;
  // Takes true reductions only; false means that nothing was done.
  if (!(dW >= 1 && dW < sW)) return false;
  PassScratch& sc = Scratch();
  Fit(sc.first, p.outputs);
  Fit(sc.count, p.outputs);
  Fit(sc.offset, p.outputs);
  Fit(sc.itotal, p.outputs);
  sc.iweights.clear();
  WalkAreaFootprints(p, [&](int32_t i, const AreaFootprint& f) {
    // Only the loop bounds are cut, while the weights still compare k with the uncut ends. A
    // partial weight thus stays with its own sample, and a sample that becomes first through the
    // cut keeps its full dW.
    const int64_t lo = std::max(f.start, p.validMin), hi = std::min(f.end, p.validMax);
    sc.first[i] = lo;
    sc.offset[i] = static_cast<int32_t>(sc.iweights.size());
    int64_t total = 0;
    int32_t n = 0;
    for (int64_t k = lo; k <= hi; ++k, ++n) {
      const int64_t w = k == f.start ? dW - f.r0 : (k == f.end ? f.r1 : dW);
      sc.iweights.push_back(w);
      total += w;
    }
    sc.count[i] = n;
    sc.itotal[i] = total;
  });
  if (p.written) std::fill(p.written, p.written + p.outputs, uint8_t{0});
  const bool masked = p.inMask != nullptr;
  constexpr bool kFloat = std::is_same_v<T, float>;
  if constexpr (!kFloat) {
    if (!masked) {
      // Sums stay below (2^bits - 1) * sW; 32 bits hold them, doubled, for
      // every 8-bit pass of up to 8 million source pixels.
      const uint64_t maxSum = uint64_t{std::numeric_limits<T>::max()} * static_cast<uint64_t>(sW);
      // Tests the largest value formed when rounding, twice the sum plus the total. For 16-bit
      // channels that allows 32-bit sums up to a source length of 32768; longer ones use 64 bits.
      if (2 * maxSum + static_cast<uint64_t>(sW) < (uint64_t{1} << 32)) {
        AreaReduceIntNoMask<T, N, uint32_t>(p, sc);
      } else {
        AreaReduceIntNoMask<T, N, uint64_t>(p, sc);
      }
      return true;
    }
  }
  const bool rowsOfLines = std::abs(p.inLine) < std::abs(p.inStep);
  // One loop serves both memory orders by making either the output range or the line range a
  // single step long. The sums are the same either way.
  for (int32_t pass = 0; pass < (rowsOfLines ? p.outputs : p.lines); ++pass) {
    // rowsOfLines: `pass` is the output and all lines are summed at once.
    const int32_t iBegin = rowsOfLines ? pass : 0, iEnd = rowsOfLines ? pass + 1 : p.outputs;
    const int32_t lBegin = rowsOfLines ? 0 : pass, lEnd = rowsOfLines ? p.lines : pass + 1;
    const int32_t nl = lEnd - lBegin;
    for (int32_t i = iBegin; i < iEnd; ++i) {
      Fit(sc.iacc, static_cast<size_t>(nl) * N);
      Fit(sc.acc, static_cast<size_t>(nl) * N);
      Fit(sc.iaccW, static_cast<size_t>(nl) * 2);
      int64_t* iacc = sc.iacc.data();
      float* facc = sc.acc.data();
      int64_t* W = sc.iaccW.data();
      // The second half of the buffer; it is filled just when there is a mask.
      int64_t* M = W + nl;
      std::fill(iacc, iacc + static_cast<size_t>(nl) * N, 0);
      std::fill(facc, facc + static_cast<size_t>(nl) * N, 0.0f);
      std::fill(W, W + 2 * nl, 0);
      const int64_t* w = sc.iweights.data() + sc.offset[i];
      for (int32_t t = 0; t < sc.count[i]; ++t) {
        const int64_t k = sc.first[i] + t;
        const uint8_t* row = p.in + k * p.inStep;
        const uint8_t* mrow = masked ? p.inMask + k * p.inMaskStep : nullptr;
        for (int32_t l = lBegin; l < lEnd; ++l) {
          int64_t wk = w[t];
          if (masked) {
            const uint8_t m = mrow[l * p.inMaskLine];
            if (m == 0) continue;
            // Samples with mask byte 0 have already left, so M covers the contributing samples
            // alone. Bytes 255 and 0 of equal weight give a coverage of 255 here, not 128.
            M[l - lBegin] += wk;
            wk *= m;
          }
          W[l - lBegin] += wk;
          const uint8_t* v = row + l * p.inLine;
          for (int c = 0; c < N; ++c) {
            const T x = LoadValue<T>(v + c * sizeof(T));
            if constexpr (kFloat) {
              facc[(l - lBegin) * N + c] += static_cast<float>(wk) * x;
            } else {
              // Integer channels are summed exactly in 64 bits and rounded once at the end, so the
              // order of summing can't change the result.
              iacc[(l - lBegin) * N + c] += wk * int64_t{x};
            }
          }
        }
      }
      for (int32_t l = lBegin; l < lEnd; ++l) {
        const int64_t Wl = W[l - lBegin], Ml = M[l - lBegin];
        if (masked && p.outCoverage) {
          p.outCoverage[l * p.outCoverageLine + i * p.outCoverageStep] =
              static_cast<uint8_t>(Ml > 0 ? std::min<int64_t>(255, RoundedQuotient(Wl, Ml)) : 0);
        }
        if (Wl <= 0) continue;
        uint8_t* o = p.out + l * p.outLine + i * p.outStep;
        for (int c = 0; c < N; ++c) {
          if constexpr (kFloat) {
            StoreValue<T>(o + c * sizeof(T), facc[(l - lBegin) * N + c] / static_cast<float>(Wl));
          } else {
            StoreValue<T>(o + c * sizeof(T),
                          FromInt<T>(RoundedQuotient(iacc[(l - lBegin) * N + c], Wl)));
          }
        }
        if (l == 0 && p.written) p.written[i] = 1;
      }
    }
  }
  return true;
}

// Approximates the area mean by the first two samples of each footprint, whatever the reduction
// ratio. At 10 to 1 the other samples have no influence.
template <class T, int N>
bool AreaReduceFastT(const ResamplePass& p) {
  const int64_t sW = p.srcLength, dW = p.dstLength;
  if (!(dW >= 1 && dW < sW)) return false;
  if (p.written) std::fill(p.written, p.written + p.outputs, uint8_t{0});
  PassScratch& sc = Scratch();
  Fit(sc.first, p.outputs);
  // False means an empty valid range: the flags are cleared and no pixel is touched.
  if (!ResampleAreaFastStarts(p, sc.first.data())) return true;
  for (int32_t l = 0; l < p.lines; ++l) {
    const uint8_t* line = p.in + l * p.inLine;
    const bool lastLine = l == p.lines - 1;
    for (int32_t i = 0; i < p.outputs; ++i) {
      const int64_t a = sc.first[i];
      // At the end of the valid range the second sample falls back on the first.
      const int64_t b = std::min(a + 1, p.validMax);
      const uint8_t* P = line + a * p.inStep;
      const uint8_t* Q = line + b * p.inStep;
      uint8_t* o = p.out + l * p.outLine + i * p.outStep;
      for (int c = 0; c < N; ++c) {
        const T x = LoadValue<T>(P + c * sizeof(T)), y = LoadValue<T>(Q + c * sizeof(T));
        T v;
        if constexpr (std::is_same_v<T, float>) {
          v = x;
          (void)y;
        } else if constexpr (sizeof(T) == 1) {
          // 8-bit channels round the mean up, 10 and 13 to 12, except on the pass's last line,
          // which takes the first sample as it is. 16-bit channels round down, to 11, and floats
          // take the first sample.
          v = lastLine ? x : static_cast<T>((unsigned{x} + unsigned{y} + 1) >> 1);
        } else {
          v = static_cast<T>((unsigned{x} + unsigned{y}) >> 1);
        }
        StoreValue<T>(o + c * sizeof(T), v);
      }
      if (p.outCoverage) {
        // The mask doesn't weigh the samples here; the byte at the first sample is passed on as
        // coverage, or 255 without a mask.
        p.outCoverage[l * p.outCoverageLine + i * p.outCoverageStep] =
            p.inMask ? p.inMask[l * p.inMaskLine + a * p.inMaskStep] : 255;
      }
      if (l == 0 && p.written) p.written[i] = 1;
    }
  }
  return true;
}

template <class T, int N>
bool CopyPassT(const ResamplePass& p) {
  if (p.written) std::fill(p.written, p.written + p.outputs, uint8_t{0});
  for (int32_t i = 0; i < p.outputs; ++i) {
    // Outputs and samples correspond one to one, so a pixel moves by a plain offset without any
    // arithmetic on its channels.
    const int64_t k = p.first + i - p.shift;
    const bool valid = k >= p.validMin && k <= p.validMax;
    for (int32_t l = 0; l < p.lines; ++l) {
      // A sample whose mask byte is 0 has nothing to give, as in the filters.
      const uint8_t m = valid && p.inMask ? p.inMask[l * p.inMaskLine + k * p.inMaskStep] : 0;
      if (p.outCoverage && p.inMask)
        p.outCoverage[l * p.outCoverageLine + i * p.outCoverageStep] = m;
      if (!valid || (p.inMask && m == 0)) continue;
      std::memcpy(p.out + l * p.outLine + i * p.outStep, p.in + l * p.inLine + k * p.inStep,
                  sizeof(T) * N);
    }
    // Depends on the position alone: an output is flagged even where the mask kept its pixels from
    // being copied.
    if (valid && p.written) p.written[i] = 1;
  }
  return true;
}

// Defines a public entry point that picks the instantiation for the pass's class. An unknown class
// returns false before anything is written. A new class needs a case here and in the two switches
// written out by hand further down.
#define QMKRIP_RESAMPLE_DISPATCH(name, fn)                   \
  bool name(const ResamplePass& p) {                         \
    switch (p.cls) {                                         \
      case kResampleClassFour8: return fn<uint8_t, 4>(p);    \
      case kResampleClassThree8: return fn<uint8_t, 3>(p);   \
      case kResampleClassOne8: return fn<uint8_t, 1>(p);     \
      case kResampleClassFour16: return fn<uint16_t, 4>(p);  \
      case kResampleClassThree16: return fn<uint16_t, 3>(p); \
      case kResampleClassOne16: return fn<uint16_t, 1>(p);   \
      case kResampleClassFloat: return fn<float, 1>(p);      \
      default: return false;                                 \
    }                                                        \
  }

}  // namespace

// Fills one entry for each output of the pass, so `starts` must have room for p.outputs. Clamping
// makes each entry readable: an output beyond the valid range repeats the edge sample, where the
// exact reduction would leave it unwritten. With an empty range nothing is stored.
bool ResampleAreaFastStarts(const ResamplePass& p, int64_t* starts) {
  if (p.validMin > p.validMax) return false;
  WalkAreaFootprints(p, [&](int32_t i, const AreaFootprint& f) {
    starts[i] = Clamp64(f.start, p.validMin, p.validMax);
  });
  return true;
}

namespace {

std::atomic<int> gForcedAreaKernel{static_cast<int>(AreaReduceKernel::kAuto)};

}  // namespace

int GetResampleTypeClass(uint32_t type) {
  // From the layout of the type's values: 8-bit channels (classes 0 to 2 by
  // count), 16-bit channels (3 to 5), one float (6). Packed, one-bit and
  // creation-only types have none.
  const PixelFormat& f = FormatOf(type);
  // Types without whole bytes per pixel can't be addressed by the kernels' byte strides.
  if (!f.valid || f.creationAlias || f.bytesPerPixel == 0) return kResampleClassNone;
  if (f.isFloat) return f.channels == 1 ? kResampleClassFloat : kResampleClassNone;
  const int base =
      f.channelBits == 8 ? kResampleClassFour8 : (f.channelBits == 16 ? kResampleClassFour16 : -1);
  if (base < 0) return kResampleClassNone;
  switch (f.channels) {
    case 4: return base;
    case 3: return base + 1;
    case 1: return base + 2;
    default: return kResampleClassNone;
  }
}

int ResampleClassBytes(int cls) {
  // Indexed by class, so the order must follow the class constants. The tile code uses the result
  // as the step between pixels.
  static constexpr int kBytes[8] = {4, 3, 1, 8, 6, 2, 4, 0};
  return cls >= 0 && cls < 8 ? kBytes[cls] : 0;
}

// The distance at which FilterWeight starts to refuse samples, for a filter that isn't widened;
// the two must change together. A radius of 0 makes the tap builder pick one sample per output.
float ResampleSupport(uint32_t mode) {
  switch (mode) {
    case 2:
    case 3: return 1.0f;
    case 4: return 2.0f;
    default: return 0.0f;
  }
}

// A false result from the enlarging or reducing passes may also mean that the lengths don't fit
// the kernel, not just that the class is unknown.
QMKRIP_RESAMPLE_DISPATCH(ResampleFilterPass, FilterPassT)
QMKRIP_RESAMPLE_DISPATCH(ResampleLinearEnlarge, LinearEnlargeT)
QMKRIP_RESAMPLE_DISPATCH(ResampleAreaReduce, AreaReduceT)
QMKRIP_RESAMPLE_DISPATCH(ResampleAreaReduceFast, AreaReduceFastT)
QMKRIP_RESAMPLE_DISPATCH(ResampleCopyPass, CopyPassT)

bool ResampleFilterSample(uint8_t* out, uint8_t* coverage, const uint8_t* in, ptrdiff_t inStep,
                          const uint8_t* mask, ptrdiff_t maskStep, int64_t origin, int64_t lo,
                          int64_t hi, int64_t validMin, int64_t validMax, float u, float fs,
                          uint32_t mode, int cls) {
  // Arguments go through unchanged. For a class without a kernel neither the pixel nor the
  // coverage is touched.
  switch (cls) {
    case kResampleClassFour8:
      return FilterSampleT<uint8_t, 4>(out, coverage, in, inStep, mask, maskStep, origin, lo, hi,
                                       validMin, validMax, u, fs, mode);
    case kResampleClassThree8:
      return FilterSampleT<uint8_t, 3>(out, coverage, in, inStep, mask, maskStep, origin, lo, hi,
                                       validMin, validMax, u, fs, mode);
    case kResampleClassOne8:
      return FilterSampleT<uint8_t, 1>(out, coverage, in, inStep, mask, maskStep, origin, lo, hi,
                                       validMin, validMax, u, fs, mode);
    case kResampleClassFour16:
      return FilterSampleT<uint16_t, 4>(out, coverage, in, inStep, mask, maskStep, origin, lo, hi,
                                        validMin, validMax, u, fs, mode);
    case kResampleClassThree16:
      return FilterSampleT<uint16_t, 3>(out, coverage, in, inStep, mask, maskStep, origin, lo, hi,
                                        validMin, validMax, u, fs, mode);
    case kResampleClassOne16:
      return FilterSampleT<uint16_t, 1>(out, coverage, in, inStep, mask, maskStep, origin, lo, hi,
                                        validMin, validMax, u, fs, mode);
    case kResampleClassFloat:
      return FilterSampleT<float, 1>(out, coverage, in, inStep, mask, maskStep, origin, lo, hi,
                                     validMin, validMax, u, fs, mode);
    default: return false;
  }
}

// Applies to the whole process and to reductions that choose their kernel afterwards; a pass
// already running keeps its own. Relaxed order suffices since no other data depends on the value.
void SetForcedAreaReduceKernel(AreaReduceKernel kernel) {
  gForcedAreaKernel.store(static_cast<int>(kernel), std::memory_order_relaxed);
}

AreaReduceKernel GetForcedAreaReduceKernel() {
  return static_cast<AreaReduceKernel>(gForcedAreaKernel.load(std::memory_order_relaxed));
}

namespace {

// The resampler's kernel table: the fast reduction's body at the active
// instruction level (core/simd/instruction_level.h, whose cap is the test
// seam between the bodies).
struct ResampleKernels {
  bool avx2 = false;  // the processor (and the cap) allow the AVX2 body
  // The portable body is the default, so the table can be called even before it has been filled.
  bool (*fastReduce)(const ResamplePass&) = ResampleAreaReduceFast;
};

ResampleKernels g_kernels;

// Sets both fields from the same level, so the AVX2 body can't be chosen while the flag denies it.
void FillResampleKernels(RInstructionLevel level) {
  g_kernels.avx2 = level >= RInstructionLevel::kAVX2;
  g_kernels.fastReduce = g_kernels.avx2 ? ResampleAreaReduceAVX2 : ResampleAreaReduceFast;
}

const ResampleKernels& Kernels() {
  // A static local registers the table once, on first use, even when several threads arrive
  // together.
  static const bool registered = RegisterKernelTable(FillResampleKernels);
  (void)registered;
  return g_kernels;
}

}  // namespace

bool SelectAreaReduceKernel(const ResamplePass& pass) {
  const ResampleKernels& kernels = Kernels();
  // A forced choice goes before the preference. Forcing the fast kernel still takes the body that
  // suits the instruction level, so it works without AVX2.
  switch (GetForcedAreaReduceKernel()) {
    case AreaReduceKernel::kExact: return ResampleAreaReduce(pass);
    case AreaReduceKernel::kFast: return kernels.fastReduce(pass);
    case AreaReduceKernel::kAuto: break;
  }
  // The two-sample reduction only with AVX2 and the preference asking for it.
  if (kernels.avx2 && AllowAVX2AntialiasDownsample().GetValue()) return kernels.fastReduce(pass);
  return ResampleAreaReduce(pass);
}

// Lays the resampled row over the destination, weighing each side by its coverage, and updates the
// destination's coverage. Pixels are packed without gaps, and both coverage rows hold one byte per
// pixel.
template <class T, int N>
void CompositeT(uint8_t* dst, uint8_t* dstCoverage, const uint8_t* src, const uint8_t* srcCoverage,
                int32_t count) {
  constexpr size_t kBytes = sizeof(T) * N;
  for (int32_t i = 0; i < count; ++i) {
    const int a = srcCoverage[i];
    if (a == 0) continue;
    uint8_t* d = dst + i * kBytes;
    const uint8_t* s = src + i * kBytes;
    // Full coverage replaces the pixel, which gives the exact source value without a division.
    if (a >= 255) {
      std::memcpy(d, s, kBytes);
      dstCoverage[i] = 255;
      continue;
    }
    // Both weights are scaled by 255 to stay whole. With a = 128 over full coverage, ws = 32640
    // and wd = 32385, so values 200 over 100 give 150. Where the destination had no coverage, wd
    // is 0 and the source value is taken unchanged. As a is at least 1 here, the divisor can't be
    // 0.
    const int64_t ws = 255 * a;
    const int64_t wd = (255 - a) * int64_t{dstCoverage[i]};
    const int64_t sum = wd + ws;
    for (int c = 0; c < N; ++c) {
      const T dv = LoadValue<T>(d + c * sizeof(T)), sv = LoadValue<T>(s + c * sizeof(T));
      if constexpr (std::is_same_v<T, float>) {
        StoreValue<T>(
            d + c * sizeof(T),
            (dv * static_cast<float>(wd) + sv * static_cast<float>(ws)) / static_cast<float>(sum));
      } else {
        StoreValue<T>(d + c * sizeof(T),
                      static_cast<T>((int64_t{dv} * wd + int64_t{sv} * ws) / sum));
      }
    }
    // Undoes the scale of 255. Over an empty destination the result is a itself, and over a full
    // one it stays 255.
    dstCoverage[i] = static_cast<uint8_t>(sum / 255);
  }
}

// A class without a kernel leaves the row and its coverage as they are, and the caller gets no
// sign of it.
void CompositeResampledRow(uint8_t* dst, uint8_t* dstCoverage, const uint8_t* src,
                           const uint8_t* srcCoverage, int32_t count, int cls) {
  switch (cls) {
    case kResampleClassFour8:
      return CompositeT<uint8_t, 4>(dst, dstCoverage, src, srcCoverage, count);
    case kResampleClassThree8:
      return CompositeT<uint8_t, 3>(dst, dstCoverage, src, srcCoverage, count);
    case kResampleClassOne8:
      return CompositeT<uint8_t, 1>(dst, dstCoverage, src, srcCoverage, count);
    case kResampleClassFour16:
      return CompositeT<uint16_t, 4>(dst, dstCoverage, src, srcCoverage, count);
    case kResampleClassThree16:
      return CompositeT<uint16_t, 3>(dst, dstCoverage, src, srcCoverage, count);
    case kResampleClassOne16:
      return CompositeT<uint16_t, 1>(dst, dstCoverage, src, srcCoverage, count);
    case kResampleClassFloat:
      return CompositeT<float, 1>(dst, dstCoverage, src, srcCoverage, count);
    default: return;
  }
}
