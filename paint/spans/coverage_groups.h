// The walk of a coverage row in groups of 16 pixels that the vector blends of
// paint/spans share: whole groups in place, then a short tail either as the
// last 16 pixels once more (coverage 0 keeps every byte, so the pixels
// already done are masked to 0) or, for rows shorter than a group, through a
// padded copy. Each blend passes its own group kernel, so every instruction
// set instantiates its own copy of the walk.
#pragma once

#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace spans {

// group(pixels, coverage) blends 16 pixels of `Bytes` bytes each from the
// 16 coverage bytes in `coverage`.
template <int Bytes, class Group>
inline void ForEachCoverageGroup(uint8_t* dst, const uint8_t* coverage, int32_t count,
                                 Group group) {
  constexpr int kPixels = 16;
  int32_t i = 0;
  for (; i + kPixels <= count; i += kPixels, dst += kPixels * Bytes) {
    group(dst, _mm_loadu_si128(reinterpret_cast<const __m128i*>(coverage + i)));
  }
  if (i < count && i > 0) {
    // keep[j] is 0xFF from byte `redone` on.
    static constexpr uint8_t kKeep[2 * kPixels] = {
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
        255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    const int32_t redone = i + kPixels - count;
    const __m128i keep =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + kPixels - redone));
    const __m128i cov =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(coverage + count - kPixels));
    group(dst - redone * Bytes, _mm_and_si128(cov, keep));
  } else if (i < count) {
    const auto rest = static_cast<size_t>(count - i);
    alignas(32) uint8_t pixels[kPixels * Bytes] = {};
    alignas(16) uint8_t cov[kPixels] = {};
    std::memcpy(pixels, dst, rest * Bytes);
    std::memcpy(cov, coverage + i, rest);
    group(pixels, _mm_load_si128(reinterpret_cast<const __m128i*>(cov)));
    std::memcpy(dst, pixels, rest * Bytes);
  }
}

}  // namespace spans
