// The scan-bits kernel with 16-byte compares.
#include <smmintrin.h>

#include <cstring>

#include "core/rowwalker/scan_bits.h"

namespace {

// Bits of the 16 bytes at `b` that are 0 and that are 255.
inline void Compare16(__m128i b, uint32_t& zeros, uint32_t& set) {
  zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128())));
  set = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(-1))));
}

}  // namespace

void ScanBitsSSE41(const uint8_t* bytes, int32_t n, uint64_t* notZero, uint64_t* notSet,
                   uint64_t* partialEnd) {
  const auto raw = [bytes, n](int32_t j, uint64_t& zeros, uint64_t& set) {
    zeros = set = 0;
    for (int32_t q = 0; q < 4; ++q) {
      const int32_t k = 64 * j + 16 * q, available = n - k;
      __m128i b;
      if (available >= 16) {
        b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
      } else {
        // Zeros stand for the bytes past the stretch, which are not read.
        alignas(16) uint8_t tail[16] = {};
        if (available > 0) std::memcpy(tail, bytes + k, static_cast<size_t>(available));
        b = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
      }
      uint32_t z, s;
      Compare16(b, z, s);
      zeros |= uint64_t{z} << (16 * q);
      set |= uint64_t{s} << (16 * q);
    }
  };
  BuildScanBits(n, raw, notZero, notSet, partialEnd);
}
