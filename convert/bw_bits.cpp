// The realigning loops are plain byte maps; let the compiler vectorise them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
#endif

#include "convert/bw_bits.h"

#include <cstring>

#include "core/palette/palette_internal.h"
#include "masks/bit_run_kernels.h"
#include "qmkrip/palette.h"

namespace {

// The k (1 to 8) bits at bit position `bit` of `src`, most significant
// aligned. The byte after the first is read only when the bits reach into it.
inline uint8_t ReadBits(const uint8_t* src, int64_t bit, int k) {
  const uint8_t* p = src + (bit >> 3);
  const int o = static_cast<int>(bit & 7);
  // The shift can push bits above the low eight, and the final cast drops them. Bits after the k
  // wanted are not cleared, so callers that must keep neighbouring bits mask the result.
  unsigned v = static_cast<unsigned>(p[0]) << o;
  if (o + k > 8) v |= static_cast<unsigned>(p[1]) >> (8 - o);
  return static_cast<uint8_t>(v);
}

inline void MergeBits(uint8_t* d, uint8_t bits, uint8_t mask) {
  *d = static_cast<uint8_t>((*d & ~mask) | (bits & mask));
}

// Works in destination bytes: a merged head up to the first byte boundary, whole bytes, then a
// merged tail. After the head only the source can be misaligned, so one shift o serves the rest of
// the run.
template <bool kInvert>
void CopyBits(uint8_t* dst, int dstBitOffset, const uint8_t* src, int srcBitOffset, int n) {
  if (n <= 0) return;
  const uint8_t flip = kInvert ? 0xFF : 0x00;
  int64_t bit = srcBitOffset & 7;
  const int d = dstBitOffset & 7;
  if (d != 0) {
    const int k = n < 8 - d ? n : 8 - d;
    // Covers k bits from position d: with d 3 and n 2, 0x1F less 0x07 leaves 0x18, so a run that
    // ends inside this byte keeps the bits on both sides.
    const auto mask = static_cast<uint8_t>((0xFFu >> d) & ~(0xFFu >> (d + k)));
    MergeBits(dst, static_cast<uint8_t>((ReadBits(src, bit, k) ^ flip) >> d), mask);
    ++dst;
    bit += k;
    n -= k;
  }
  const int whole = n >> 3;
  const uint8_t* s = src + (bit >> 3);
  const int o = static_cast<int>(bit & 7);
  if (o == 0) {
    if (kInvert) {
      for (int i = 0; i < whole; ++i) dst[i] = static_cast<uint8_t>(~s[i]);
    } else if (whole > 0) {
      std::memcpy(dst, s, static_cast<size_t>(whole));
    }
  } else if (!kInvert) {
    ShiftRunBytesKernel()(dst, s, whole, o);
  } else {
    for (int i = 0; i < whole; ++i) {
      // The furthest byte read is s[whole]. As o is not 0, the last whole destination byte takes
      // its low o bits from there, so the read stays inside the source run.
      dst[i] = static_cast<uint8_t>(((s[i] << o) | (s[i + 1] >> (8 - o))) ^ flip);
    }
  }
  const int r = n & 7;
  if (r != 0) {
    const int64_t last = bit + int64_t{whole} * 8;
    // For r 3 the mask is 0x1FE0 cut to 0xE0, the top three bits.
    MergeBits(dst + whole, static_cast<uint8_t>(ReadBits(src, last, r) ^ flip),
              static_cast<uint8_t>(0xFF00u >> r));
  }
}

// Packs n pixels of `bytes` bytes each; white(p) decides a pixel.
template <int kBytes, class White>
void PackBits(uint8_t* dst, int bitOffset, const uint8_t* src, int n, White white) {
  if (n <= 0) return;
  int b = bitOffset & 7;
  if (b != 0) {
    const int k = n < 8 - b ? n : 8 - b;
    for (int j = 0; j < k; ++j, src += kBytes) {
      const auto m = static_cast<uint8_t>(0x80u >> (b + j));
      *dst = white(src) ? static_cast<uint8_t>(*dst | m) : static_cast<uint8_t>(*dst & ~m);
    }
    ++dst;
    n -= k;
  }
  for (; n >= 8; n -= 8, ++dst) {
    unsigned v = 0;
    // After eight shifts the first pixel sits in the top bit. The byte is then replaced without
    // being read, as all its bits belong to the run.
    for (int j = 0; j < 8; ++j, src += kBytes) v = (v << 1) | (white(src) ? 1u : 0u);
    *dst = static_cast<uint8_t>(v);
  }
  if (n > 0) {
    unsigned v = 0;
    for (int j = 0; j < n; ++j, src += kBytes) v |= white(src) ? (0x80u >> j) : 0u;
    MergeBits(dst, static_cast<uint8_t>(v), static_cast<uint8_t>(0xFF00u >> n));
  }
}

// The weights add up to 10, so the limit is a gray of 127.5: an even 127 gives 1270 and is black,
// 128 gives 1280 and is white. The paletted path truncates to a whole gray first and needs a sum
// of 1280, so the two differ for sums of 1275 to 1279.
inline bool WhiteBGR(int b, int g, int r) { return 3 * r + 6 * g + b >= 1275; }

}  // namespace

void CopyBWBits(uint8_t* dst, int dstBitOffset, const uint8_t* src, int srcBitOffset, int n) {
  CopyBits<false>(dst, dstBitOffset, src, srcBitOffset, n);
}

void CopyBWBitsInverted(uint8_t* dst, int dstBitOffset, const uint8_t* src, int srcBitOffset,
                        int n) {
  CopyBits<true>(dst, dstBitOffset, src, srcBitOffset, n);
}

void ShiftBWBits(uint8_t* out, const uint8_t* src, int srcBitOffset, int n) {
  if (n <= 0) return;
  const int64_t first = srcBitOffset & 7;
  // The 64-bit counter cannot overflow when 8 is added near the int limit. The last byte may carry
  // source bits from beyond the run.
  for (int64_t done = 0; done < n; done += 8) {
    const int k = n - done < 8 ? static_cast<int>(n - done) : 8;
    *out++ = ReadBits(src, first + done, k);
  }
}

void PackPalettedToBWBits(uint8_t* dst, int bitOffset, const uint8_t* src,
                          const __RPALETTE* palette, int n) {
  // Entry 0 stands in for indices out of range, so the count must be at least 1. A refused palette
  // leaves dst unchanged.
  if (!palette || palette->count < 1 || PaletteEntryKind(palette) != PalEntryKind::kRGB) return;
  // The gray of every entry once; indices beyond the count read entry 0.
  bool white[256];
  const RGBDATA* entries = PaletteRGBEntries(palette);
  for (int i = 0; i < 256; ++i) {
    const RGBDATA& e = entries[i < palette->count ? i : 0];
    white[i] = ((3 * e.red + 6 * e.green + e.blue) * 3277 >> 15) > 127;
  }
  PackBits<1>(dst, bitOffset, src, n, [&](const uint8_t* p) { return white[*p]; });
}

void PackBGRToBWBits(uint8_t* dst, int bitOffset, const uint8_t* src, int n) {
  PackBits<3>(dst, bitOffset, src, n, [](const uint8_t* p) { return WhiteBGR(p[0], p[1], p[2]); });
}

void PackRGBAToBWBits(uint8_t* dst, int bitOffset, const uint8_t* src, int n) {
  PackBits<4>(dst, bitOffset, src, n, [](const uint8_t* p) { return WhiteBGR(p[2], p[1], p[0]); });
}

void PackBGRAToBWBits(uint8_t* dst, int bitOffset, const uint8_t* src, int n) {
  PackBits<4>(dst, bitOffset, src, n, [](const uint8_t* p) { return WhiteBGR(p[0], p[1], p[2]); });
}
