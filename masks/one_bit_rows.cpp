// Bit runs of one-bit rows, the kernel of their shifted byte loop, and the
// edge rules' row procedures.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "core/simd/instruction_level.h"
#include "masks/bit_run_kernels.h"
#include "convert/bw_bits.h"
#include "masks/edge_detect.h"
#include "qmkrip/mask.h"

void ShiftRunBytes(uint8_t* dst, const uint8_t* from, int64_t whole, int r) {
  int64_t i = 0;
  // Sixteen bytes per step: 16-bit lane shifts, each byte masked to keep
  // only its own bits.
  const __m128i up = _mm_cvtsi32_si128(r), down = _mm_cvtsi32_si128(8 - r);
  const __m128i keepUp = _mm_set1_epi8(static_cast<char>(0xFF << r));
  const __m128i keepDown = _mm_set1_epi8(static_cast<char>(0xFF >> (8 - r)));
  for (; i + 16 < whole; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 1));
    const __m128i v = _mm_or_si128(_mm_and_si128(_mm_sll_epi16(a, up), keepUp),
                                   _mm_and_si128(_mm_srl_epi16(b, down), keepDown));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
  }
  for (; i + 8 < whole; i += 8) {
    uint64_t word;
    std::memcpy(&word, from + i, 8);
    word = __builtin_bswap64((__builtin_bswap64(word) << r) | (from[i + 8] >> (8 - r)));
    std::memcpy(dst + i, &word, 8);
  }
  for (; i < whole; ++i) {
    dst[i] = static_cast<uint8_t>((from[i] << r) | (from[i + 1] >> (8 - r)));
  }
}

namespace {

ShiftRunBytesProc g_shiftRunBytes = ShiftRunBytes;

void FillBitRunKernels(RInstructionLevel level) {
  g_shiftRunBytes = level >= RInstructionLevel::kAVX2 ? ShiftRunBytesAVX2 : ShiftRunBytes;
}

}  // namespace

ShiftRunBytesProc ShiftRunBytesKernel() {
  static const bool registered = RegisterKernelTable(FillBitRunKernels);
  (void)registered;
  return g_shiftRunBytes;
}

int RIPCopyBWScanToBWScan(unsigned char* destination, long destinationBitOffset,
                          unsigned char* source, long sourceBitOffset, long count) {
  if (destination == nullptr || source == nullptr || count <= 0 || destinationBitOffset < 0 ||
      sourceBitOffset < 0) {
    return 1;
  }
  uint8_t* d = destination + destinationBitOffset / 8;
  const uint8_t* s = source + sourceBitOffset / 8;
  const int dBit = static_cast<int>(destinationBitOffset % 8);
  const int sBit = static_cast<int>(sourceBitOffset % 8);
  // The bit copy counts in int: longer runs go in whole-byte pieces, which
  // keep both bit offsets.
  constexpr long kPiece = long{1} << 30;
  while (count > 0) {
    const long n = count < kPiece ? count : kPiece;
    CopyBWBits(d, dBit, s, sBit, static_cast<int>(n));
    d += n / 8;
    s += n / 8;
    count -= n;
  }
  return 1;
}

namespace {

enum class Rule { kTwoRow, kDiffering, kOuterRing };

// The 10-bit window of output byte k: bit 9 the pixel before it, bits 8..1
// its pixels, bit 0 the pixel after it.
inline uint32_t Window(const uint8_t* row, int32_t k) {
  return ((uint32_t{row[k]} << 16 | uint32_t{row[k + 1]} << 8 | row[k + 2]) >> 7) & 0x3FF;
}

template <Rule rule>
inline uint32_t EdgeByte(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t b1 = b >> 1;
  uint32_t e;
  if constexpr (rule == Rule::kTwoRow) {
    e = ((a >> 1) ^ b1) | (a ^ b1) | (b ^ b1);
  } else if constexpr (rule == Rule::kDiffering) {
    e = (a ^ b1) | ((a >> 1) ^ b1) | ((a >> 2) ^ b1) | (b ^ b1) | ((b >> 2) ^ b1) | (c ^ b1) |
        ((c >> 1) ^ b1) | ((c >> 2) ^ b1);
  } else {
    e = (a | (a >> 1) | (a >> 2) | b | (b >> 2) | c | (c >> 1) | (c >> 2)) & ~b1;
  }
  return e & 0xFF;
}

// Eight output bytes at once, from the 64 pixels of bytes k + 1 .. k + 8 and
// the pixel on either side.
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

template <Rule rule>
inline uint64_t EdgeWord(const uint8_t* ra, const uint8_t* rb, const uint8_t* rc, int32_t k) {
  auto parts = [k](const uint8_t* r, uint64_t& self, uint64_t& left, uint64_t& right) {
    self = Load64(r + k + 1);
    left = (self >> 1) | (uint64_t{r[k]} << 63);
    right = (self << 1) | (r[k + 9] >> 7);
  };
  uint64_t a1, a2, a0, b1, b2, b0, c1, c2, c0;
  parts(ra, a1, a2, a0);
  parts(rb, b1, b2, b0);
  parts(rc, c1, c2, c0);
  if constexpr (rule == Rule::kTwoRow) {
    return (a1 ^ b1) | (a0 ^ b1) | (b0 ^ b1);
  } else if constexpr (rule == Rule::kDiffering) {
    return (a0 ^ b1) | (a1 ^ b1) | (a2 ^ b1) | (b0 ^ b1) | (b2 ^ b1) | (c0 ^ b1) | (c1 ^ b1) |
           (c2 ^ b1);
  } else {
    return (a0 | a1 | a2 | b0 | b2 | c0 | c1 | c2) & ~b1;
  }
}

template <bool replace>
inline void Merge(uint8_t& out, uint32_t edge, uint8_t mask) {
  if constexpr (replace) {
    out = static_cast<uint8_t>((out & ~mask) | (edge & mask));
  } else {
    out = static_cast<uint8_t>(out | (edge & mask));
  }
}

template <Rule rule, bool replace>
void EdgeRow(const EdgeRowContext* ctx, int32_t count) {
  if (count <= 0) return;
  const uint8_t* a = ctx->below;
  const uint8_t* b = ctx->at;
  const uint8_t* c = ctx->above;
  uint8_t* out = ctx->out;
  auto one = [&](int32_t k) {
    uint32_t e = EdgeByte<rule>(Window(a, k), Window(b, k), Window(c, k));
    // The closing of column -1 reaches column 0 through the first byte.
    if (k == 0) e |= (a[1] | b[1]) & ctx->closingMask;
    return e;
  };
  if (count == 1) {
    Merge<replace>(out[0], one(0), static_cast<uint8_t>(ctx->firstMask & ctx->lastMask));
    return;
  }
  Merge<replace>(out[0], one(0), ctx->firstMask);
  int32_t k = 1;
  for (; k + 8 < count; k += 8) {
    const uint64_t e = __builtin_bswap64(EdgeWord<rule>(a, b, c, k));
    if constexpr (replace) {
      std::memcpy(out + k, &e, 8);
    } else {
      uint64_t o;
      std::memcpy(&o, out + k, 8);
      o |= e;
      std::memcpy(out + k, &o, 8);
    }
  }
  for (; k + 1 < count; ++k) Merge<replace>(out[k], one(k), ctx->byteMask);
  Merge<replace>(out[count - 1], one(count - 1), ctx->lastMask);
}

}  // namespace

// The rows come aligned to the destination, so the window form of an entry
// does not change its result: entries 2 and 3 are those of 0 and 1. The
// closing tables differ from the two-row table only by the closing mask the
// caller sets.
const EdgeRowProc EdgeDetectProcTables[6][4] = {
    {EdgeRow<Rule::kDiffering, false>, EdgeRow<Rule::kDiffering, true>,
     EdgeRow<Rule::kDiffering, false>, EdgeRow<Rule::kDiffering, true>},
    {EdgeRow<Rule::kTwoRow, false>, EdgeRow<Rule::kTwoRow, true>, EdgeRow<Rule::kTwoRow, false>,
     EdgeRow<Rule::kTwoRow, true>},
    {EdgeRow<Rule::kOuterRing, false>, EdgeRow<Rule::kOuterRing, true>,
     EdgeRow<Rule::kOuterRing, false>, EdgeRow<Rule::kOuterRing, true>},
    {EdgeRow<Rule::kOuterRing, false>, EdgeRow<Rule::kOuterRing, true>,
     EdgeRow<Rule::kOuterRing, false>, EdgeRow<Rule::kOuterRing, true>},
    {EdgeRow<Rule::kTwoRow, false>, EdgeRow<Rule::kTwoRow, true>, EdgeRow<Rule::kTwoRow, false>,
     EdgeRow<Rule::kTwoRow, true>},
    {EdgeRow<Rule::kTwoRow, false>, EdgeRow<Rule::kTwoRow, true>, EdgeRow<Rule::kTwoRow, false>,
     EdgeRow<Rule::kTwoRow, true>},
};
