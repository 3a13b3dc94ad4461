// The plain scan-bits kernel and the choice of kernel by instruction level.
#include "core/rowwalker/scan_bits.h"

#include "core/simd/instruction_level.h"

namespace {

// Builds stop bits one byte at a time, and hands out the SSE4.1 or AVX2 kernel through a pointer
// that a registered fill function sets by instruction level.
RScanBitsKernel g_scanBits = ScanBitsSSE41;

void FillScanBitsKernel(RInstructionLevel level) {
  g_scanBits = level >= RInstructionLevel::kAVX2 ? ScanBitsAVX2 : ScanBitsSSE41;
}

}  // namespace

void ScanBitsPlain(const uint8_t* bytes, int32_t n, uint64_t* notZero, uint64_t* notSet,
                   uint64_t* partialEnd) {
  const auto raw = [bytes, n](int32_t j, uint64_t& zeros, uint64_t& set) {
    zeros = set = 0;
    for (int32_t i = 0; i < 64; ++i) {
      const int32_t k = 64 * j + i;
      // Bytes past the stretch count as 0: for n = 70, word 1 reads bytes only for i from 0 to 5.
      const uint8_t b = k < n ? bytes[k] : 0;
      zeros |= uint64_t{b == 0} << i;
      set |= uint64_t{b == 255} << i;
    }
  };
  BuildScanBits(n, raw, notZero, notSet, partialEnd);
}

RScanBitsKernel ScanBitsKernel() {
  static const bool registered = RegisterKernelTable(FillScanBitsKernel);
  (void)registered;
  return g_scanBits;
}
