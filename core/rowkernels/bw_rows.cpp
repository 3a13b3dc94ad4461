// One-bit row routines.
#include "core/rowkernels/bw_rows.h"

#include <algorithm>
#include <cstring>

namespace {

// Threshold of the gray packer: values at or above it are white.
constexpr uint8_t kWhiteLevel = 128;

void ApplyMask(uint8_t& byte, uint8_t mask, bool set) {
  byte = set ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

}  // namespace

void SetBWBitRun(uint8_t* row, int firstBit, int n, int set) {
  if (!row || n <= 0 || firstBit < 0) return;
  const bool on = set != 0;
  uint8_t* p = row + firstBit / 8;
  const int o = firstBit % 8;
  if (o != 0) {
    // The run ends inside its first byte, so bits on both sides must survive. For firstBit 10 and
    // n 3, o is 2 and the mask is 0x07 << 3 = 0x38, bits 2 to 4 from the top.
    if (n <= 8 - o) {
      ApplyMask(*p, static_cast<uint8_t>((0xFF >> (8 - n)) << (8 - o - n)), on);
      return;
    }
    ApplyMask(*p++, static_cast<uint8_t>(0xFF >> o), on);
    n -= 8 - o;
  }
  std::memset(p, on ? 0xFF : 0x00, static_cast<size_t>(n / 8));
  p += n / 8;
  // With no bits left over, p already points past the run and must not be touched. Three leftover
  // bits give the mask 0xE0.
  if (const int r = n % 8) ApplyMask(*p, static_cast<uint8_t>(0xFF << (8 - r)), on);
}

void PackGrayToBWBits(uint8_t* dst, int bitOffset, const uint8_t* src, int n) {
  if (!dst || !src || n <= 0 || bitOffset < 0 || bitOffset > 7) return;
  if (bitOffset != 0) {
    const int head = std::min(n, 8 - bitOffset);
    // Fills the partly used first byte bit by bit, so that the loop after it can write whole bytes
    // without reading them first.
    for (int j = 0; j < head; ++j) {
      ApplyMask(*dst, static_cast<uint8_t>(0x80 >> (bitOffset + j)), src[j] >= kWhiteLevel);
    }
    src += head;
    n -= head;
    ++dst;
  }
  for (; n >= 8; n -= 8, src += 8) {
    uint8_t bits = 0;
    for (int j = 0; j < 8; ++j) bits |= static_cast<uint8_t>((src[j] >= kWhiteLevel) << (7 - j));
    *dst++ = bits;
  }
  if (n > 0) {
    // Clears the top n bits and keeps the rest, since the loop below can only set bits. For n = 3
    // the kept part is 0x1F.
    uint8_t byte = static_cast<uint8_t>(*dst & (0xFF >> n));
    for (int j = 0; j < n; ++j) byte |= static_cast<uint8_t>((src[j] >= kWhiteLevel) << (7 - j));
    *dst = byte;
  }
}
