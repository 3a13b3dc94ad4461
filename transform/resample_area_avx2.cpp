// The fast two-sample reduction with AVX2: where the lines of a pass lie
// next to each other in memory (the vertical pass) whole rows of P and Q are
// averaged 32 bytes at a time; the horizontal pass gathers its pixels one by
// one. The results equal ResampleAreaReduceFast's.

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "transform/resample_kernels.h"

namespace {

// Combines two equally long runs of samples. `bytes` must be a whole number of samples, as the
// 16-bit tail moves two bytes at a time.
template <class T, int N>
void AverageRun(uint8_t* out, const uint8_t* P, const uint8_t* Q, size_t bytes) {
  size_t i = 0;
  if constexpr (sizeof(T) == 1) {
    for (; i + 32 <= bytes; i += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Q + i));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_avg_epu8(a, b));
    }
    // Rounds halves up exactly as _mm256_avg_epu8 does, so the tail matches the vector part: 3 and
    // 4 give (3 + 4 + 1) >> 1 = 4.
    for (; i < bytes; ++i)
      out[i] = static_cast<uint8_t>((unsigned{P[i]} + unsigned{Q[i]} + 1) >> 1);
  } else if constexpr (sizeof(T) == 2 && !std::is_same_v<T, float>) {
    // (P + Q) >> 1 without rounding: (P & Q) + ((P ^ Q) >> 1).
    for (; i + 32 <= bytes; i += 32) {
      // Halving the differing bits before adding keeps the sum within 16 bits. For 3 and 4 it is 0
      // + (7 >> 1) = 3, the same as the tail's (3 + 4) >> 1.
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Q + i));
      const __m256i v =
          _mm256_add_epi16(_mm256_and_si256(a, b), _mm256_srli_epi16(_mm256_xor_si256(a, b), 1));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    }
    for (; i < bytes; i += 2) {
      uint16_t x, y;
      std::memcpy(&x, P + i, 2);
      std::memcpy(&y, Q + i, 2);
      const auto v = static_cast<uint16_t>((unsigned{x} + unsigned{y}) >> 1);
      std::memcpy(out + i, &v, 2);
    }
  } else {
    // Float samples are not averaged: the first one is taken as it is.
    std::memcpy(out, P, bytes);
  }
}

template <class T, int N>
bool FastAVX2T(const ResamplePass& p) {
  const int64_t sW = p.srcLength, dW = p.dstLength;
  if (!(dW >= 1 && dW < sW)) return false;
  // Cleared before the early return below, so a pass that produces nothing reports its outputs as
  // unwritten.
  if (p.written) std::fill(p.written, p.written + p.outputs, uint8_t{0});
  // Kept per thread and only ever grown, which saves an allocation per pass.
  thread_local std::vector<int64_t> starts;
  if (starts.size() < static_cast<size_t>(p.outputs)) starts.resize(static_cast<size_t>(p.outputs));
  if (!ResampleAreaFastStarts(p, starts.data())) return true;
  constexpr size_t kPixel = sizeof(T) * N;
  const bool rowsOfLines =
      p.inLine == static_cast<ptrdiff_t>(kPixel) && p.outLine == static_cast<ptrdiff_t>(kPixel);
  for (int32_t i = 0; i < p.outputs; ++i) {
    const int64_t a = starts[static_cast<size_t>(i)];
    // At the last valid sample both positions coincide, and averaging a value with itself returns
    // it unchanged.
    const int64_t b = std::min(a + 1, p.validMax);
    if (rowsOfLines && p.lines > 0) {
      uint8_t* o = p.out + i * p.outStep;
      const uint8_t* P = p.in + a * p.inStep;
      const uint8_t* Q = p.in + b * p.inStep;
      // Splits off the last line. With 100 lines of 4-byte pixels, 396 bytes are averaged in one
      // run and the final pixel is handled separately; with one line the run is empty.
      const size_t last = static_cast<size_t>(p.lines - 1) * kPixel;
      AverageRun<T, N>(o, P, Q, last);
      // 8-bit classes take P on the pass's last line.
      if constexpr (sizeof(T) == 1) {
        std::memcpy(o + last, P + last, kPixel);
      } else {
        AverageRun<T, N>(o + last, P + last, Q + last, kPixel);
      }
    } else {
      for (int32_t l = 0; l < p.lines; ++l) {
        const uint8_t* P = p.in + l * p.inLine + a * p.inStep;
        const uint8_t* Q = p.in + l * p.inLine + b * p.inStep;
        uint8_t* o = p.out + l * p.outLine + i * p.outStep;
        // Applies the same last-line rule as the row layout above, so the result doesn't depend on
        // how the lines lie in memory.
        if (sizeof(T) == 1 && l == p.lines - 1) {
          std::memcpy(o, P, kPixel);
        } else {
          AverageRun<T, N>(o, P, Q, kPixel);
        }
      }
    }
    if (p.outCoverage) {
      for (int32_t l = 0; l < p.lines; ++l) {
        // Coverage is taken from the first of the two samples and is not averaged; without a mask
        // the output counts as fully covered.
        p.outCoverage[l * p.outCoverageLine + i * p.outCoverageStep] =
            p.inMask ? p.inMask[l * p.inMaskLine + a * p.inMaskStep] : 255;
      }
    }
    if (p.written && p.lines > 0) p.written[i] = 1;
  }
  return true;
}

}  // namespace

// Maps the class to a sample type and a number of samples per pixel. An unknown class returns
// false with nothing written.
bool ResampleAreaReduceAVX2(const ResamplePass& p) {
  switch (p.cls) {
    case kResampleClassFour8: return FastAVX2T<uint8_t, 4>(p);
    case kResampleClassThree8: return FastAVX2T<uint8_t, 3>(p);
    case kResampleClassOne8: return FastAVX2T<uint8_t, 1>(p);
    case kResampleClassFour16: return FastAVX2T<uint16_t, 4>(p);
    case kResampleClassThree16: return FastAVX2T<uint16_t, 3>(p);
    case kResampleClassOne16: return FastAVX2T<uint16_t, 1>(p);
    case kResampleClassFloat: return FastAVX2T<float, 1>(p);
    default: return false;
  }
}
