// Span procedures of RGB 24 (type 1) and Lab 24 (type 11) images.
//
// RGB 24 pixels are blue, green, red; CHANNEL1 to CHANNEL3 address blue,
// green and red. Lab 24 pixels are L, a, b. The Lab tables reuse the RGB
// procedures wherever the codes compute alike (the colour converted for a Lab
// image gives L, a and b through the blue, green and red accessors); MULTIPLY
// and SCREEN treat a and b by the Lab multiply, LIGHTER and DARKER compare L.
#include "paint/spans/blend_clear.h"
#include "paint/spans/multi8.h"

namespace spans {
namespace {

// Solid COPY coverage: the table blend of every byte (BlendSolid).
void RGBCopyFillCov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
  // The colour is fetched once for the span; its values must be in the byte order of the pixels,
  // since the blend pairs them by index.
  int s[4];
  LayoutRGB24::Colour(ctx->color, s);
  BlendSolid<3, false>(dst, coverage, count, s);
}

// The bytes of FillRGBPixelRun, by wide stores of the repeated pixel.
void RGBCopyFillPlain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
  int s[4];
  LayoutRGB24::Colour(ctx->color, s);
  FillPattern<3>(dst, count, s);
}

using RGB = LayoutRGB24;
using Lab = LayoutLab24;

// Default for codes without a specialisation below: the operation runs on each channel separately.
// Specialisations have to stand before kRGBFillTable, whose construction instantiates the template
// for the codes it lists.
template <int Code>
struct RGBFill : PerChannelFill<RGB, Op8<Code>> {};
// OVERPRINT shares the COPY procedures here. Constrained specialisations like this one must not
// overlap: a code that satisfied two unrelated constraints would be ambiguous and fail to compile.
template <int Code>
requires(Code == RIPROP_COPY || Code == RIPROP_OVERPRINT) struct RGBFill<Code> {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    RGBCopyFillPlain(ctx, count, dst);
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    RGBCopyFillCov(ctx, count, dst, coverage);
  }
};
template <>
struct RGBFill<RIPROP_LIGHTER> : LumReplaceFill<RGB, Compare::kGreater> {};
template <>
struct RGBFill<RIPROP_DARKER> : LumReplaceFill<RGB, Compare::kNotGreater> {};
template <>
struct RGBFill<RIPROP_MULTIPLYLIGHTNESS> : LightnessFill<RGB, Op8<RIPROP_MULTIPLY>> {};
template <int Code>
requires(Code >= RIPROP_COLOR && Code <= RIPROP_BRIGHTNESS) struct RGBFill<Code>
    : HsbFill<RGB, Code> {
};
// The subtraction turns the code into a byte offset, which works because the three codes are
// consecutive and in the storage order of the pixel: CHANNEL1 gives 0, CHANNEL3 gives 2.
template <int Code>
requires(Code >= RIPROP_CHANNEL1 && Code <= RIPROP_CHANNEL3) struct RGBFill<Code>
    : SingleByteFill<RGB, Code - RIPROP_CHANNEL1> {
};
template <>
struct RGBFill<RIPROP_DISSOLVE> {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    RGBCopyFillPlain(ctx, count, dst);
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    DissolveFillCov<RGB>(ctx, count, dst, coverage);
  }
};
// Only the coverage form does work; the plain form leaves the pixels as they are.
template <>
struct RGBFill<RIPROP_REMOVEMATTE> {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    UnchangedSpanProc(ctx, count, dst);
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    RemoveMatteFillCov<RGB, 3>(ctx, count, dst, coverage);
  }
};

// Image source: codes whose plain form is this type's own loop and whose
// coverage form is the shared channel procedure.
[[maybe_unused]] constexpr bool IsOwnPlainSharedCov(int code) {
  // The first test is a range over code numbers, so it depends on their order: a code numbered
  // between AND and ADD is taken in as well, and must not be claimed by another constrained
  // specialisation.
  return (code >= static_cast<int>(RIPROP_AND) && code <= static_cast<int>(RIPROP_ADD)) ||
         code == RIPROP_DIFFERENCE || code == RIPROP_SUBTRACT;
}

// Unlike the fills, image sources default to the shared channel procedures for both forms.
template <int Code>
struct RGBBlit : Channel8Procs<Code> {};
// The Plain declared here hides the inherited one, while Cov still comes from Channel8Procs. Both
// names must stay static with unchanged signatures for the table to pick them up.
template <int Code>
requires(IsOwnPlainSharedCov(Code)) struct RGBBlit<Code> : Channel8Procs<Code> {
  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    PerChannelBlit<RGB, Op8<Code>>::Plain(ctx, count, dst, src);
  }
};
// The base is fixed to the COPY operation, so OVERPRINT blends under coverage exactly as COPY
// does; just the plain form is replaced by a block copy.
template <int Code>
requires(Code == RIPROP_COPY || Code == RIPROP_OVERPRINT) struct RGBBlit<Code>
    : PerChannelBlit<RGB, Op8<RIPROP_COPY>> {
  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    BlockCopyPixels<3>(ctx, count, dst, src);
  }
};
template <>
struct RGBBlit<RIPROP_LIGHTER> : LumReplaceBlit<RGB, Compare::kGreater> {};
template <>
struct RGBBlit<RIPROP_DARKER> : LumReplaceBlit<RGB, Compare::kNotGreater> {};
template <>
struct RGBBlit<RIPROP_MULTIPLYLIGHTNESS> : LightnessBlit<RGB, Op8<RIPROP_MULTIPLY>> {};
template <int Code>
requires(Code >= RIPROP_COLOR && Code <= RIPROP_BRIGHTNESS) struct RGBBlit<Code>
    : HsbBlit<RGB, Code> {
};
template <int Code>
requires(Code >= RIPROP_CHANNEL1 && Code <= RIPROP_CHANNEL3) struct RGBBlit<Code>
    : SingleByteBlit<Code - RIPROP_CHANNEL1, 3> {
};
template <>
struct RGBBlit<RIPROP_DISSOLVE> {
  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    BlockCopyPixels<3>(ctx, count, dst, src);
  }
  static void Cov(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    DissolveBlitCov<3>(ctx, count, dst, src, coverage);
  }
};
template <>
struct RGBBlit<RIPROP_UNBLEND> : PerChannelBlit<RGB, Op8<RIPROP_UNBLEND>> {};
template <>
struct RGBBlit<RIPROP_REMOVEMATTE> {
  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    UnchangedSpanProc(ctx, count, dst, src);
  }
  static void Cov(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    RemoveMatteBlitCov<3, 3>(ctx, count, dst, src, coverage);
  }
};

// The Lab multiply: L by the product, a and b (centred on 128) by
// d >= 128: 255 - ((255 - d)(255 - s) >> 7), else (d s) >> 7. SCREEN differs
// from MULTIPLY only on L.
template <bool Screen>
struct LabMultiply {
  // Channel 0 is L: MULTIPLY by 255 and SCREEN by 0 leave it unchanged. For a and b the
  // destination alone picks the branch: d = 200, s = 100 gives 255 - (55 * 155 >> 7) = 189, and d
  // = 100, s = 200 gives 20000 >> 7 = 156. The largest product in either branch is 127 * 255 =
  // 32385, which shifts to 253, so results stay within a byte.
  static int Channel(const uint8_t* t, int c, int d, int s) {
    if (c == 0) return Screen ? 255 - t[(255 - d) * (255 - s)] : t[d * s];
    return d >= 128 ? 255 - (((255 - d) * (255 - s)) >> 7) : (d * s) >> 7;
  }
};

template <bool Screen>
struct LabMultiplyFill {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    int s[4];
    Lab::Colour(ctx->color, s);
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += 3)
      for (int c = 0; c < 3; ++c)
        dst[c] = static_cast<uint8_t>(LabMultiply<Screen>::Channel(t, c, dst[c], s[c]));
  }
  // The multiply is computed at full strength from the old byte, then weighted against that same
  // byte by the coverage. Both reads happen before the store, so working in place is fine.
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    int s[4];
    Lab::Colour(ctx->color, s);
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += 3)
      for (int c = 0; c < 3; ++c)
        dst[c] = static_cast<uint8_t>(
            Blend(t, dst[c], LabMultiply<Screen>::Channel(t, c, dst[c], s[c]), coverage[i]));
  }
};

// Steps both pointers by three bytes and ignores the context, so the source must be packed Lab 24
// like the destination.
template <bool Screen>
struct LabMultiplyBlit {
  static void Plain(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += 3, src += 3)
      for (int c = 0; c < 3; ++c)
        dst[c] = static_cast<uint8_t>(LabMultiply<Screen>::Channel(t, c, dst[c], src[c]));
  }
  static void Cov(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += 3, src += 3)
      for (int c = 0; c < 3; ++c)
        dst[c] = static_cast<uint8_t>(
            Blend(t, dst[c], LabMultiply<Screen>::Channel(t, c, dst[c], src[c]), coverage[i]));
  }
};

// Codes not specialised below inherit whatever RGBFill selects, including its own specialisations.
// A change to an RGBFill code therefore reaches Lab images too, unless it is overridden here.
template <int Code>
struct LabFill : RGBFill<Code> {};
template <>
struct LabFill<RIPROP_MULTIPLY> : LabMultiplyFill<false> {};
template <>
struct LabFill<RIPROP_SCREEN> : LabMultiplyFill<true> {};
template <>
struct LabFill<RIPROP_LIGHTER> : LumReplaceFill<Lab, Compare::kGreater> {};
// Compares with kLess where RGB uses kNotGreater, so the two types part on ties.
template <>
struct LabFill<RIPROP_DARKER> : LumReplaceFill<Lab, Compare::kLess> {};
template <>
struct LabFill<RIPROP_BRIGHTNESS> : RGBFill<RIPROP_CHANNEL1> {};  // writes L
// Same operations as the RGB default, but with the colour read through the Lab layout. LabBlit has
// no counterpart: there these codes fall through to the shared channel procedures.
template <int Code>
requires(Code == RIPROP_OVERLAY || Code == RIPROP_SOFTLIGHT || Code == RIPROP_HARDLIGHT ||
         Code == RIPROP_DODGE || Code == RIPROP_BURN ||
         Code == RIPROP_EXCLUSION) struct LabFill<Code> : PerChannelFill<Lab, Op8<Code>> {
};
template <>
struct LabFill<RIPROP_DISSOLVE> {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    RGBCopyFillPlain(ctx, count, dst);
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    DissolveFillCov<Lab>(ctx, count, dst, coverage);
  }
};
template <>
struct LabFill<RIPROP_REMOVEMATTE> {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    UnchangedSpanProc(ctx, count, dst);
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    RemoveMatteFillCov<Lab, 3>(ctx, count, dst, coverage);
  }
};

template <int Code>
struct LabBlit : RGBBlit<Code> {};
template <>
struct LabBlit<RIPROP_MULTIPLY> : LabMultiplyBlit<false> {};
template <>
struct LabBlit<RIPROP_SCREEN> : LabMultiplyBlit<true> {};
template <>
struct LabBlit<RIPROP_LIGHTER> : LumReplaceBlit<Lab, Compare::kGreater> {};
template <>
struct LabBlit<RIPROP_DARKER> : LumReplaceBlit<Lab, Compare::kLess> {};
// Byte 0 of the pixel is L, so the CHANNEL1 procedure serves. Inheriting RGBBlit's BRIGHTNESS
// instead would run the HSB conversion on L, a and b as if they were blue, green and red.
template <>
struct LabBlit<RIPROP_BRIGHTNESS> : RGBBlit<RIPROP_CHANNEL1> {};

constexpr char kRGBFillContents[] = "P:0-20,24-26,28-34,36,37,41 C:27,38 N:21-23,35";
// Equal to the fill list except for code 40, added to the P group.
constexpr char kRGBBlitContents[] = "P:0-20,24-26,28-34,36,37,40,41 C:27,38 N:21-23,35";
// One list serves both Lab tables, so a code entered here needs a fill and a blit form. Against
// the RGB fill list, 13 to 16 are left out and 38 moves from C to N.
constexpr char kLabContents[] = "P:0-12,17-20,24-26,28-34,36,37,41 C:27 N:21-23,35,38";

}  // namespace

// Defined ahead of the other tables because RGBMixedCoverageProc below compares against the
// addresses of its entries.
constexpr FillSpanTable kRGBFillTable = BuildFillTable<kRGBFillContents, RGBFill>();

namespace {

// RGBCopyFillCov by the kernel of the instruction level.
void RGBCopyMixed(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
  int s[4];
  LayoutRGB24::Colour(ctx->color, s);
  // BlendRGBKernel returns the routine to run, which is then called with the arguments BlendSolid
  // takes.
  BlendRGBKernel()(dst, coverage, count, s);
}

}  // namespace

// The table blend keeps every byte at coverage 0 (t[255 d] == d) and gives
// the colour's bytes at 255, as the plain fill does.
RFillSpanCoverageProc RGBMixedCoverageProc(const RSPANPROCS* pair) {
  // Entries are recognised by address, not by content: pair must point into kRGBFillTable itself.
  // The COPY entry of the Lab table yields nullptr although it holds the same procedures, so
  // callers must be ready for a null result.
  const bool copy = pair == &kRGBFillTable[RIPROP_COPY] || pair == &kRGBFillTable[RIPROP_OVERPRINT];
  return copy ? RGBCopyMixed : nullptr;
}
constexpr BlitSpanTable kRGBBlitTable = BuildBlitTable<kRGBBlitContents, RGBBlit>();
// Built from the same list as the blit table below, with LabFill falling back on RGBFill.
constexpr FillSpanTable kLabFillTable = BuildFillTable<kLabContents, LabFill>();
constexpr BlitSpanTable kLabBlitTable = BuildBlitTable<kLabContents, LabBlit>();

}  // namespace spans
