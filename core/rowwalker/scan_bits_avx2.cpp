// The scan-bits kernel with 32-byte compares.
#include <immintrin.h>

#include <cstring>

#include "core/rowwalker/scan_bits.h"

// Makes the raw zero and 255 masks of each 64-byte word from two 32-byte compares and leaves the
// stop bits to BuildScanBits.
void ScanBitsAVX2(const uint8_t* bytes, int32_t n, uint64_t* notZero, uint64_t* notSet,
                  uint64_t* partialEnd) {
  const auto raw = [bytes, n](int32_t j, uint64_t& zeros, uint64_t& set) {
    const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi8(-1);
    zeros = set = 0;
    for (int32_t h = 0; h < 2; ++h) {
      // This can be zero or negative: for n = 64, word 1 sees 0 and then -32, and nothing is
      // copied.
      const int32_t k = 64 * j + 32 * h, available = n - k;
      __m256i b;
      if (available >= 32) {
        b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + k));
      } else {
        // Zeros stand for the bytes past the stretch, which are not read.
        alignas(32) uint8_t tail[32] = {};
        if (available > 0) std::memcpy(tail, bytes + k, static_cast<size_t>(available));
        b = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
      }
      // The cast to uint32_t keeps a set bit 31 from sign-extending when the mask is widened
      // below.
      const auto z = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero)));
      const auto s = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, full)));
      zeros |= uint64_t{z} << (32 * h);
      set |= uint64_t{s} << (32 * h);
    }
  };
  BuildScanBits(n, raw, notZero, notSet, partialEnd);
}
