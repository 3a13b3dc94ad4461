// Span procedures of the 16-bit images: RGB48 (type 12: blue, green, red),
// CMYK64 (type 13: cyan, magenta, yellow, black) and gray16 (type 14), all
// little-endian 16-bit values, and the shared 16-bit channel procedures with
// their table. Codes these tables lack are painted and blitted through RGB 24
// working rows.
//
// CMYK64 solid COPY and OVERPRINT write the colour's 16-bit CMYK values (the
// painter converts the colour to 16-bit CMYK), OVERPRINT only the channels
// in which the colour has ink, so a colour gives the same pixels painted or
// expanded from a solid tile. The CMYK64 image-source codes that depend on
// lightness work on inverse values.
#include "paint/spans/multi8.h"
#include "paint/spans/ops16.h"

namespace spans {
namespace {

// ------------------------------------------------ shared channel procedures

// The channels of a pixel width k in bytes: 8 -> 4, 6 -> 3, 2 -> 1, else 0.
inline int Channels16(uint32_t k) { return k == 8 ? 4 : k == 6 ? 3 : k == 2 ? 1 : 0; }

// Serves as the channel table's template and as a base for image-type entries. Unlike the packed
// blits below, it takes its pixel steps and channel count from ctx, so the caller must set both,
// with channelCount as a pixel width in bytes.
template <int Code>
struct Channel16Procs {
  using Op = Op16<Code>;
  // These two codes move just the value at dst and src, whatever channelCount says.
  static constexpr bool kOneValue = Code == RIPROP_COPY || Code == RIPROP_CHANNEL1;

  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    // DISSOLVE joins the direct copy only here; it is left out of kOneValue because its coverage
    // form must go through Op::Cov.
    if constexpr (kOneValue || Code == RIPROP_DISSOLVE) {
      for (int32_t i = 0; i < count; ++i, dst += ctx->dstStep, src += ctx->srcStep)
        Store16(dst, Load16(src));
    } else if constexpr (Code == RIPROP_REMOVEMATTE) {
      UnchangedSpanProc(ctx, count, dst, src);
    } else {
      // A width of 6 gives 3 channels; an unlisted width gives 0, and the loop condition then
      // leaves the row untouched.
      const int n = Channels16(ctx->channelCount);
      for (int32_t i = 0; i < count && n > 0; ++i, dst += ctx->dstStep, src += ctx->srcStep)
        for (int c = n - 1; c >= 0; --c) {
          // INVERT reads no source.
          const uint32_t s = Code == RIPROP_INVERT ? 0 : Load16(src + 2 * c);
          Store16(dst + 2 * c, Op::Plain(Load16(dst + 2 * c), s));
        }
    }
  }
  static void Cov(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    if constexpr (kOneValue) {
      for (int32_t i = 0; i < count; ++i, dst += ctx->dstStep, src += ctx->srcStep)
        Store16(dst, Blend16(Load16(dst), Load16(src), coverage[i]));
    } else {
      const int n = Channels16(ctx->channelCount);
      for (int32_t i = 0; i < count && n > 0; ++i, dst += ctx->dstStep, src += ctx->srcStep)
        for (int c = n - 1; c >= 0; --c) {
          const uint32_t s = Code == RIPROP_INVERT ? 0 : Load16(src + 2 * c);
          Store16(dst + 2 * c, Op::Cov(Load16(dst + 2 * c), s, coverage[i]));
        }
    }
  }
};

// ---------------------------------------------------------------- colours

void RGB48Colour(const RSPANCTX* ctx, uint32_t* s) {
  // The order follows the stored pixel, so s[c] pairs with the value at byte 2 * c. All four slots
  // are written, so callers must pass an array of four even for fewer channels.
  s[0] = ctx->color.GetBlue16();
  s[1] = ctx->color.GetGreen16();
  s[2] = ctx->color.GetRed16();
  s[3] = 0;
}
void CMYK64Colour(const RSPANCTX* ctx, uint32_t* s) {
  s[0] = ctx->color.GetCyan16();
  s[1] = ctx->color.GetMagenta16();
  s[2] = ctx->color.GetYellow16();
  s[3] = ctx->color.GetBlack16();
}
void Gray16Colour(const RSPANCTX* ctx, uint32_t* s) {
  s[0] = ctx->color.GetGray16();
  s[1] = s[2] = s[3] = 0;
}

template <int Bytes>
void BlockCopy16(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
  // A negative count cast to size_t would become a huge length, hence the test. memmove allows
  // source and destination rows to overlap.
  if (count > 0) std::memmove(dst, src, static_cast<size_t>(count) * Bytes);
}

// A pair whose plain form is a block copy of whole pixels.
template <int N, class Op>
struct CopyBlit16 : PerChannelBlit16<N, Op> {
  // Hides the Plain inherited from PerChannelBlit16, while Cov still comes from the base. The
  // steps in ctx are not used: pixels must be packed, 2 * N bytes each.
  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    BlockCopy16<2 * N>(ctx, count, dst, src);
  }
};

// REMOVEMATTE of a solid colour: N values per pixel against the colour's,
// pixels stepping by the image's bytes per pixel.
template <int N, void (*Colour)(const RSPANCTX*, uint32_t*)>
struct RemoveMatteFill16 {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    UnchangedSpanProc(ctx, count, dst);
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    // Four slots even when N is 1, because the Colour functions fill all of them. The colour is
    // converted once per run, not per pixel.
    uint32_t m[4];
    Colour(ctx, m);
    for (int32_t i = 0; i < count; ++i, dst += ctx->bytesPerPixel)
      for (int c = 0; c < N; ++c)
        Store16(dst + 2 * c, Op16<RIPROP_REMOVEMATTE>::Cov(Load16(dst + 2 * c), m[c], coverage[i]));
  }
};

// One value (at byte Offset) of pixels Bytes wide.
template <int Offset, int Bytes>
struct SingleValueBlit16 {
  static void Plain(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
    for (int32_t i = 0; i < count; ++i, dst += Bytes, src += Bytes)
      Store16(dst + Offset, Load16(src + Offset));
  }
  static void Cov(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    for (int32_t i = 0; i < count; ++i, dst += Bytes, src += Bytes)
      Store16(dst + Offset, Blend16(Load16(dst + Offset), Load16(src + Offset), coverage[i]));
  }
};

// ------------------------------------------------------------------ RGB48

template <int Code>
struct RGB48Fill : PerChannelFill16<3, RGB48Colour, Op16<RIPROP_COPY>> {};
// The primary template ignores Code and acts as COPY. A new code added only to the contents string
// would compile and paint as a copy, so it needs a specialisation like this one.
template <>
struct RGB48Fill<RIPROP_REMOVEMATTE> : RemoveMatteFill16<3, RGB48Colour> {};

template <int Code>
struct RGB48Blit : CopyBlit16<3, Op16<RIPROP_COPY>> {};
// The offset follows from the code: CHANNEL3 gives 2 * 2 = 4, the red value of a blue, green, red
// pixel. This relies on the channel codes being consecutive.
template <int Code>
requires(Code >= RIPROP_CHANNEL1 && Code <= RIPROP_CHANNEL3) struct RGB48Blit<Code>
    : SingleValueBlit16<2 * (Code - RIPROP_CHANNEL1), 6> {
};
// The coverage form reads ctx, so it needs channelCount 6 here to cover all three values.
template <>
struct RGB48Blit<RIPROP_REMOVEMATTE> : Channel16Procs<RIPROP_REMOVEMATTE> {};

// ----------------------------------------------------------------- gray16

template <int Code>
struct Gray16Fill : PerChannelFill16<1, Gray16Colour, Op16<RIPROP_COPY>> {};
template <>
struct Gray16Fill<RIPROP_REMOVEMATTE> : RemoveMatteFill16<1, Gray16Colour> {};

// With a single value per pixel, every listed code except REMOVEMATTE comes down to this copy.
template <int Code>
struct Gray16Blit : CopyBlit16<1, Op16<RIPROP_COPY>> {};
template <>
struct Gray16Blit<RIPROP_REMOVEMATTE> : Channel16Procs<RIPROP_REMOVEMATTE> {};

// ----------------------------------------------------------------- CMYK64

template <int Code>
struct CMYK64Fill : PerChannelFill16<4, CMYK64Colour, Op16<RIPROP_COPY>> {};
template <>
struct CMYK64Fill<RIPROP_OVERPRINT> : PerChannelFill16<4, CMYK64Colour, OverprintOp16> {};

// The luminance the inks of a CMYK64 pixel leave, from their high bytes.
inline float InkLum16(const uint32_t* v) {
  // Lum gets 8-bit inks, so 0x80FF becomes 128. Pixels that differ only in their low bytes have
  // equal luminance.
  const int high[4] = {static_cast<int>(v[0] >> 8), static_cast<int>(v[1] >> 8),
                       static_cast<int>(v[2] >> 8), static_cast<int>(v[3] >> 8)};
  return LayoutCMYK32::Lum(high);
}
inline void LoadPixel64(const uint8_t* p, uint32_t* v) {
  for (int c = 0; c < 4; ++c) v[c] = Load16(p + 2 * c);
}

// Compares whole pixels and then takes or keeps all four inks together, so the inks of two pixels
// are not mixed by the comparison.
template <Compare Mode>
struct InkLumReplaceBlit16 {
  static void Plain(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
    for (int32_t i = 0; i < count; ++i, dst += 8, src += 8) {
      uint32_t d[4], s[4];
      LoadPixel64(dst, d);
      LoadPixel64(src, s);
      if (Replaces(Mode, InkLum16(s), InkLum16(d))) std::memcpy(dst, src, 8);
    }
  }
  static void Cov(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    for (int32_t i = 0; i < count; ++i, dst += 8, src += 8) {
      uint32_t d[4], s[4], b[4];
      LoadPixel64(dst, d);
      LoadPixel64(src, s);
      // The blend comes before the comparison, so the test judges the pixel that would be stored
      // and not the raw source. At coverage 0 the blend equals the destination and either outcome
      // leaves the pixel as it was.
      for (int c = 0; c < 4; ++c) b[c] = Blend16(d[c], s[c], coverage[i]);
      if (!Replaces(Mode, InkLum16(b), InkLum16(d))) continue;
      for (int c = 0; c < 4; ++c) Store16(dst + 2 * c, b[c]);
    }
  }
};

// MULTIPLYLIGHTNESS: each ink L(Mul16(D_i, 65535 - m)), m the mean of the
// source's largest and smallest value.
struct InkLightnessBlit16 {
  using Op = Inverse16<Op16<RIPROP_MULTIPLY>>;
  static uint32_t Lightness(const uint32_t* s) {
    uint32_t mx = s[0], mn = s[0];
    for (int c = 1; c < 4; ++c) {
      mx = s[c] > mx ? s[c] : mx;
      mn = s[c] < mn ? s[c] : mn;
    }
    // Inks 65535, 0, 1000 and 20000 give (65535 + 0) / 2 = 32767. The sum is at most 131070 and
    // cannot overflow.
    return (mx + mn) / 2;
  }
  static void Plain(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
    for (int32_t i = 0; i < count; ++i, dst += 8, src += 8) {
      uint32_t s[4];
      LoadPixel64(src, s);
      // One m serves all four inks of the pixel. When m is 0 the factor is 65535, and Mul16
      // returns its first argument unchanged.
      const uint32_t m = Lightness(s);
      for (int c = 0; c < 4; ++c) Store16(dst + 2 * c, Op::Plain(Load16(dst + 2 * c), m));
    }
  }
  static void Cov(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    for (int32_t i = 0; i < count; ++i, dst += 8, src += 8) {
      uint32_t s[4];
      LoadPixel64(src, s);
      const uint32_t m = Lightness(s);
      for (int c = 0; c < 4; ++c)
        Store16(dst + 2 * c, Op::Cov(Load16(dst + 2 * c), m, coverage[i]));
    }
  }
};

// Codes of the shared channel procedures on the stored values.
[[maybe_unused]] constexpr bool IsCMYK64ChannelCode(int code) {
  // The range test depends on the codes from AND to COPYINVERTED being contiguous. Keep CHANNEL1
  // to CHANNEL4 out of this list: they would match two constrained specialisations of CMYK64Blit,
  // which is ambiguous and does not compile.
  return (code >= static_cast<int>(RIPROP_AND) && code <= static_cast<int>(RIPROP_COPYINVERTED)) ||
         code == RIPROP_DIFFERENCE || code == RIPROP_SUBTRACT || code == RIPROP_OUTSIDE ||
         code == RIPROP_OVERLAY || code == RIPROP_SOFTLIGHT || code == RIPROP_HARDLIGHT ||
         code == RIPROP_DODGE || code == RIPROP_BURN || code == RIPROP_EXCLUSION ||
         code == RIPROP_REMOVEMATTE;
}

// The fallback for listed codes that no specialisation below claims; a newly listed code lands
// here and works on inverse values.
template <int Code>
struct CMYK64Blit : PerChannelBlit16<4, Inverse16<Op16<Code>>> {};  // 7, 8, 10, 26
// Needs channelCount 8 and both steps set in ctx, unlike the fixed eight-byte pixels of the other
// CMYK64 entries.
template <int Code>
requires(IsCMYK64ChannelCode(Code)) struct CMYK64Blit<Code> : Channel16Procs<Code> {
};
template <>
struct CMYK64Blit<RIPROP_COPY> : CopyBlit16<4, Op16<RIPROP_COPY>> {};
// Ink is the inverse of light, so multiplying light equals screening ink: two inks of 32768 give
// about 49152, which is darker.
template <>
struct CMYK64Blit<RIPROP_MULTIPLY> : Channel16Procs<RIPROP_SCREEN> {};
// The counterpart of the swap above: screening light multiplies the inks, and two inks of 32768
// give about 16384.
template <>
struct CMYK64Blit<RIPROP_SCREEN> : Channel16Procs<RIPROP_MULTIPLY> {};
template <>
struct CMYK64Blit<RIPROP_LIGHTER> : InkLumReplaceBlit16<Compare::kGreater> {};
template <>
struct CMYK64Blit<RIPROP_DARKER> : InkLumReplaceBlit16<Compare::kNotGreater> {};
template <>
struct CMYK64Blit<RIPROP_MULTIPLYLIGHTNESS> : InkLightnessBlit16 {};
// CHANNEL4 gives offset 6, the black value at the end of the eight-byte pixel.
template <int Code>
requires(Code >= RIPROP_CHANNEL1 && Code <= RIPROP_CHANNEL4) struct CMYK64Blit<Code>
    : SingleValueBlit16<2 * (Code - RIPROP_CHANNEL1), 8> {
};
// Bypasses Channel16Procs because its coverage form runs the operation once per channel, whereas
// here one decision must hold for all eight bytes.
template <>
struct CMYK64Blit<RIPROP_DISSOLVE> {
  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    BlockCopy16<8>(ctx, count, dst, src);
  }
  static void Cov(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    DissolveBlitCov<8>(ctx, count, dst, src, coverage);  // one draw per pixel
  }
};
template <>
struct CMYK64Blit<RIPROP_OVERPRINT> : PerChannelBlit16<4, OverprintOp16> {};

// These are named arrays because a string literal cannot be a template argument. KindOf returns at
// the first range that holds the code, so an earlier group wins over a later one. Code 24 is in no
// group here and gets a pair of nulls.
constexpr char kRGB48FillContents[] = "P:0,37,41 N:18-23,35,38";
constexpr char kRGB48BlitContents[] = "P:0,18-20,37,41 N:21-23,35,38";
constexpr char kCMYK64FillContents[] = "P:0,37 N:18-23,35,38";
// Codes 14 to 17 are unlisted and so null here, while the channel table below lists them as
// no-ops; the two strings must be edited separately.
constexpr char kCMYK64BlitContents[] = "P:0-13,18-21,24-26,28-34,36,37,41 C:27 N:22,23,35,38";
constexpr char kGray16FillContents[] = "P:0,37,41 N:18-23,35,38";
constexpr char kGray16BlitContents[] = "P:0,18,37,41 N:19-23,35,38";
constexpr char kChannel16Contents[] = "P:0-13,18,24-26,28-34,36,41 C:27 N:14-17,19-23,35,38";

}  // namespace

// constexpr implies const, which would make these tables local to this file; the extern
// declarations in span_build.h give them the external linkage that span_tables.cpp needs.
constexpr FillSpanTable kRGB48FillTable = BuildFillTable<kRGB48FillContents, RGB48Fill>();
constexpr BlitSpanTable kRGB48BlitTable = BuildBlitTable<kRGB48BlitContents, RGB48Blit>();
constexpr FillSpanTable kCMYK64FillTable = BuildFillTable<kCMYK64FillContents, CMYK64Fill>();
constexpr BlitSpanTable kCMYK64BlitTable = BuildBlitTable<kCMYK64BlitContents, CMYK64Blit>();
constexpr FillSpanTable kGray16FillTable = BuildFillTable<kGray16FillContents, Gray16Fill>();
constexpr BlitSpanTable kGray16BlitTable = BuildBlitTable<kGray16BlitContents, Gray16Blit>();
// Chosen by channel width through GetChannelSpanTable(16), not by image type.
constexpr BlitSpanTable kChannel16Table = BuildBlitTable<kChannel16Contents, Channel16Procs>();

}  // namespace spans
