// Stop bits of the soft-mask scan over a whole stretch of a row, computed in
// one pass so that the walk finds each piece's ends with a few bit scans.
//
// For the n bytes of a stretch, bit i of word j stands for byte 64 j + i:
//   notZero     the byte is not 0;
//   notSet      the byte is not 255;
//   partialEnd  the byte is 0 or starts eight bytes of 255 that end inside
//               the stretch.
// Bits from n on are set in every mask, so a search from any byte up to n
// always stops, at n at the latest. No byte past the stretch is read.
#pragma once

#include <cstdint>

// Words each mask of an n-byte stretch takes (bit n included).
constexpr int32_t ScanBitsWords(int32_t n) { return n / 64 + 1; }

// Fills the three masks (each ScanBitsWords(n) words) for n >= 1 bytes.
using RScanBitsKernel = void (*)(const uint8_t* bytes, int32_t n, uint64_t* notZero,
                                 uint64_t* notSet, uint64_t* partialEnd);

// The same bits by every kernel: byte by byte, 16 bytes per compare, 32.
void ScanBitsPlain(const uint8_t* bytes, int32_t n, uint64_t* notZero, uint64_t* notSet,
                   uint64_t* partialEnd);
void ScanBitsSSE41(const uint8_t* bytes, int32_t n, uint64_t* notZero, uint64_t* notSet,
                   uint64_t* partialEnd);
void ScanBitsAVX2(const uint8_t* bytes, int32_t n, uint64_t* notZero, uint64_t* notSet,
                  uint64_t* partialEnd);

// The kernel for the active instruction level.
RScanBitsKernel ScanBitsKernel();

// Fills the stop masks from `raw(j, zeros, set)`, which gives bit i of
// word j of the raw masks (byte 64 j + i is 0, is 255; bytes past the
// stretch count as 0). One pass, each word's raw masks taken once; shared
// by the kernels so that every level gives the same bits.
template <class Raw>
inline void BuildScanBits(int32_t n, Raw raw, uint64_t* notZero, uint64_t* notSet,
                          uint64_t* partialEnd) {
  const int32_t words = ScanBitsWords(n);
  uint64_t zeros, set;
  raw(0, zeros, set);
  for (int32_t j = 0; j < words; ++j) {
    uint64_t nextZeros = ~uint64_t{0}, nextSet = 0;
    if (j + 1 < words) raw(j + 1, nextZeros, nextSet);
    // Bit i of `run8`: the eight bytes from 64 j + i are 255.
    unsigned __int128 run8 = set | static_cast<unsigned __int128>(nextSet) << 64;
    run8 &= run8 >> 1;
    run8 &= run8 >> 2;
    run8 &= run8 >> 4;
    const int32_t inside = n - 64 * j;  // bytes of this word inside the stretch, >= 0
    const uint64_t past = inside >= 64 ? 0 : ~uint64_t{0} << inside;
    notZero[j] = ~zeros | past;
    notSet[j] = ~set | past;
    partialEnd[j] = zeros | static_cast<uint64_t>(run8) | past;
    zeros = nextZeros;
    set = nextSet;
  }
}
