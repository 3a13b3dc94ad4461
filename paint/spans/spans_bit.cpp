// Span procedures of one-bit images (type 6) and 8-bit paletted images
// (type 10 at 8 bits per pixel).
//
// One-bit pixels: most significant bit first, bit 1 white. Every code reduces
// to one of seven bit operations; coverage either paints a pixel fully
// (coverage not 0) or leaves it. Whole destination bytes are combined a byte
// at a time; only the partial first and last bytes and the coverage forms go
// bit by bit.
//
// Paletted pixels are indices; only the copy codes have procedures. Their
// coverage form blends the two palette colours and stores the index of the
// palette colour nearest to the blend.
#include <cstring>

#include "core/palette/pal_lookup.h"
#include "core/palette/palette_internal.h"
#include "core/rowkernels/bw_rows.h"
#include "core/rowkernels/system_palette.h"
#include "paint/spans/ops8.h"
#include "paint/spans/span_build.h"

namespace spans {
namespace {

// ---------------------------------------------------------------- one bit

enum class BitOp { kCopy, kAnd, kOr, kXor, kAndNot, kInvert, kCopyInverted, kNone };

constexpr BitOp BitOpOf(int code) {
  switch (code) {
    case RIPROP_COPY:
    case RIPROP_CHANNEL1:
    case RIPROP_SOFTLIGHT:
    case RIPROP_HARDLIGHT:
    case RIPROP_DISSOLVE:
    case RIPROP_OVERPRINT:
    case RIPROP_BRIGHTNESS: return BitOp::kCopy;
    case RIPROP_AND:
    case RIPROP_SUBTRACTINVERSE:
    case RIPROP_MULTIPLY:
    case RIPROP_DARKER:
    case RIPROP_BURN: return BitOp::kAnd;
    case RIPROP_OR:
    case RIPROP_ADD:
    case RIPROP_LIGHTER:
    case RIPROP_SCREEN:
    case RIPROP_DODGE: return BitOp::kOr;
    case RIPROP_XOR:
    case RIPROP_DIFFERENCE:
    case RIPROP_EXCLUSION: return BitOp::kXor;
    case RIPROP_ANDNOT:
    case RIPROP_SUBTRACT:
    case RIPROP_MULTIPLYINVERSE: return BitOp::kAndNot;
    case RIPROP_INVERT: return BitOp::kInvert;
    case RIPROP_COPYINVERTED: return BitOp::kCopyInverted;
    default: return BitOp::kNone;
  }
}

// The operation on whole bytes p (destination) and q (operand).
template <BitOp Op>
constexpr uint8_t Combine(uint8_t p, uint8_t q) {
  if constexpr (Op == BitOp::kCopy)
    return q;
  else if constexpr (Op == BitOp::kAnd)
    return p & q;
  else if constexpr (Op == BitOp::kOr)
    return p | q;
  else if constexpr (Op == BitOp::kXor)
    return p ^ q;
  else if constexpr (Op == BitOp::kAndNot)
    return p & static_cast<uint8_t>(~q);
  else if constexpr (Op == BitOp::kInvert)
    return static_cast<uint8_t>(~p);
  else
    return static_cast<uint8_t>(~q);
}

// The bits of `mask` of *p replaced by those of `value`.
inline void MergeBits(uint8_t* p, uint8_t value, uint8_t mask) {
  *p = static_cast<uint8_t>((*p & ~mask) | (value & mask));
}

// Inverts `n` bits of `row` from bit `bit` (0..7) of its first byte.
void InvertBitRun(uint8_t* row, int bit, int32_t n) {
  if (n <= 0) return;
  if (bit != 0) {
    const int inFirst = 8 - bit < n ? 8 - bit : static_cast<int>(n);
    const uint8_t mask = static_cast<uint8_t>((0xFF >> bit) & (0xFF << (8 - bit - inFirst)));
    *row ^= mask;
    ++row;
    n -= inFirst;
  }
  for (; n >= 8; n -= 8) *row++ ^= 0xFF;
  if (n > 0) *row ^= static_cast<uint8_t>(0xFF << (8 - n));
}

// A byte pointer and a bit offset normalised to 0..7.
struct BitPos {
  uint8_t* byte;
  int bit;
};
inline BitPos Normalise(uint8_t* p, uint32_t bitOffset) {
  return {p + (bitOffset >> 3), static_cast<int>(bitOffset & 7)};
}

template <int Code>
struct BitFill {
  static constexpr BitOp kOp = BitOpOf(Code);

  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    if (count <= 0) return;
    const BitPos pos = Normalise(dst, ctx->bitOffset);
    const bool q = ctx->color.GetBW() != 0;
    // With q fixed every operation sets, clears, inverts or keeps the run.
    enum { kKeep, kSet, kClear, kFlip } action = kKeep;
    if constexpr (kOp == BitOp::kCopy)
      action = q ? kSet : kClear;
    else if constexpr (kOp == BitOp::kCopyInverted)
      action = q ? kClear : kSet;
    else if constexpr (kOp == BitOp::kAnd)
      action = q ? kKeep : kClear;
    else if constexpr (kOp == BitOp::kOr)
      action = q ? kSet : kKeep;
    else if constexpr (kOp == BitOp::kAndNot)
      action = q ? kClear : kKeep;
    else if constexpr (kOp == BitOp::kXor)
      action = q ? kFlip : kKeep;
    else
      action = kFlip;  // INVERT
    if (action == kSet || action == kClear)
      SetBWBitRun(pos.byte, pos.bit, count, action == kSet);
    else if (action == kFlip)
      InvertBitRun(pos.byte, pos.bit, count);
  }

  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    BitPos pos = Normalise(dst, ctx->bitOffset);
    const uint8_t q = ctx->color.GetBW() != 0 ? 0xFF : 0x00;
    uint8_t mask = static_cast<uint8_t>(0x80 >> pos.bit);
    for (int32_t i = 0; i < count; ++i) {
      if (coverage[i] != 0) MergeBits(pos.byte, Combine<kOp>(*pos.byte, q), mask);
      mask >>= 1;
      if (mask == 0) {
        mask = 0x80;
        ++pos.byte;
      }
    }
  }
};

template <int Code>
struct BitBlit {
  static constexpr BitOp kOp = BitOpOf(Code);

  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    if (count <= 0) return;
    BitPos d = Normalise(dst, ctx->dstBitOffset);
    if constexpr (kOp == BitOp::kInvert) {
      InvertBitRun(d.byte, d.bit, count);
      return;
    } else {
      const uint8_t* s = src + (ctx->srcBitOffset >> 3);
      int sbit = static_cast<int>(ctx->srcBitOffset & 7);
      int32_t n = count;
      // Leading bits up to the end of the first destination byte.
      while (d.bit != 0 && n > 0) {
        const uint8_t qbit = ((*s >> (7 - sbit)) & 1) ? 0xFF : 0x00;
        MergeBits(d.byte, Combine<kOp>(*d.byte, qbit), static_cast<uint8_t>(0x80 >> d.bit));
        if (++d.bit == 8) {
          d.bit = 0;
          ++d.byte;
        }
        if (++sbit == 8) {
          sbit = 0;
          ++s;
        }
        --n;
      }
      // Whole destination bytes.
      const int32_t whole = n / 8;
      if (sbit == 0) {
        if constexpr (kOp == BitOp::kCopy) {
          std::memmove(d.byte, s, static_cast<size_t>(whole));
        } else {
          for (int32_t k = 0; k < whole; ++k) d.byte[k] = Combine<kOp>(d.byte[k], s[k]);
        }
      } else {
        for (int32_t k = 0; k < whole; ++k) {
          const uint8_t q = static_cast<uint8_t>((s[k] << sbit) | (s[k + 1] >> (8 - sbit)));
          d.byte[k] = Combine<kOp>(d.byte[k], q);
        }
      }
      d.byte += whole;
      s += whole;
      n -= whole * 8;
      // Trailing bits from the most significant bit of the next byte.
      for (int b = 0; b < n; ++b) {
        const uint8_t qbit = ((*s >> (7 - sbit)) & 1) ? 0xFF : 0x00;
        MergeBits(d.byte, Combine<kOp>(*d.byte, qbit), static_cast<uint8_t>(0x80 >> b));
        if (++sbit == 8) {
          sbit = 0;
          ++s;
        }
      }
    }
  }

  static void Cov(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    BitPos d = Normalise(dst, ctx->dstBitOffset);
    const uint8_t* s = src + (ctx->srcBitOffset >> 3);
    uint8_t dmask = static_cast<uint8_t>(0x80 >> d.bit);
    uint8_t smask = static_cast<uint8_t>(0x80 >> (ctx->srcBitOffset & 7));
    for (int32_t i = 0; i < count; ++i) {
      if (coverage[i] != 0) {
        const uint8_t q = kOp != BitOp::kInvert && (*s & smask) ? 0xFF : 0x00;
        MergeBits(d.byte, Combine<kOp>(*d.byte, q), dmask);
      }
      dmask >>= 1;
      if (dmask == 0) {
        dmask = 0x80;
        ++d.byte;
      }
      smask >>= 1;
      if (smask == 0) {
        smask = 0x80;
        ++s;
      }
    }
  }
};

// --------------------------------------------------------------- paletted

// The RGB entry of an index; indices past the palette read entry 0.
inline const RGBDATA& EntryOf(const RGBDATA* entries, int count, int index) {
  return entries[index < count ? index : 0];
}

template <int Code>
struct Pal8Fill {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    if (count > 0) std::memset(dst, ctx->color.GetIndex() & 0xFF, static_cast<size_t>(count));
  }

  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    __RPALETTE* pal = ctx->palette;
    if (pal == nullptr || pal->count < 1 || count <= 0) return;
    const bool system = pal->palType == R_PAL_SYSTEM;
    RPALLOOKUP* lookup = nullptr;
    const RGBDATA* entries = nullptr;
    if (system) {
      entries = PaletteRGBEntries(pal);
    } else {
      lookup = GetPalLookup(pal);
      entries = GetPalLookupEntries(pal, lookup);
      if (lookup == nullptr || entries == nullptr) return;
    }
    const int n = pal->count;
    const uint8_t* t = Div255Table;
    const RGBDATA& c = EntryOf(entries, n, ctx->color.GetIndex() & 0xFF);
    for (int32_t i = 0; i < count; ++i) {
      const int a = coverage[i];
      if (a == 0) continue;
      const RGBDATA& p = EntryOf(entries, n, dst[i]);
      const int blue = Blend(t, p.blue, c.blue, a);
      const int green = Blend(t, p.green, c.green, a);
      const int red = Blend(t, p.red, c.red, a);
      dst[i] = system ? RGBToSystemPaletteIndex(red, green, blue)
                      : static_cast<uint8_t>(GetNearestPalIndexCached(
                            lookup, static_cast<uint8_t>(red), static_cast<uint8_t>(green),
                            static_cast<uint8_t>(blue), entries));
    }
  }
};

template <int Code>
struct Pal8Blit {
  static void Plain(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
    if (count > 0) std::memmove(dst, src, static_cast<size_t>(count));
  }
};

constexpr char kBitFillContents[] = "P:0-9,11,12,18,24-26,28,30-34,36,37 N:14-17,19-23,29,35,38";
constexpr char kBitBlitContents[] = "P:0-9,11,12,17,18,24-26,28,30-34,36,37 N:14-16,19-23,29,35,38";
constexpr char kPal8FillContents[] = "P:0,18,37 N:19-23,35,38";
constexpr char kPal8BlitContents[] = "L:0,18,37 N:19-23,38";

}  // namespace

constexpr FillSpanTable kBitFillTable = BuildFillTable<kBitFillContents, BitFill>();
constexpr BlitSpanTable kBitBlitTable = BuildBlitTable<kBitBlitContents, BitBlit>();
constexpr FillSpanTable kPal8FillTable = BuildFillTable<kPal8FillContents, Pal8Fill>();
constexpr BlitSpanTable kPal8BlitTable = BuildBlitTable<kPal8BlitContents, Pal8Blit>();

}  // namespace spans
