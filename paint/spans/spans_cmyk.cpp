// Span procedures of CMYK 32 images (type 3): cyan, magenta, yellow, black,
// 0 no ink to 255 full ink.
//
// The lightness-dependent codes work on inverse values (InkOp8); LIGHTER and
// DARKER compare the luminance the inks leave; OVERPRINT writes only the
// channels in which the operand has ink. COLOR, HUE, SATURATION and
// BRIGHTNESS have no procedures (painted through a working type).
#include "paint/spans/multi8.h"

namespace spans {
namespace {

using CMYK = LayoutCMYK32;

void CMYKCopyFillPlain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
  int s[4];
  CMYK::Colour(ctx->color, s);
  FillPattern<4>(dst, count, s);
}

// Each ink becomes L(t[d_i (255 - m)]): the inverse-value product.
using InkLightnessOp = Inverse8<Op8<RIPROP_MULTIPLY>>;

template <int Code>
struct CMYKFill : PerChannelFill<CMYK, InkOp8<Code>> {};
template <>
struct CMYKFill<RIPROP_COPY> {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    CMYKCopyFillPlain(ctx, count, dst);
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    int s[4];
    CMYK::Colour(ctx->color, s);
    BlendSolid<4, false>(dst, coverage, count, s);
  }
};
template <>
struct CMYKFill<RIPROP_LIGHTER> : LumReplaceFill<CMYK, Compare::kGreater> {};
template <>
struct CMYKFill<RIPROP_DARKER> : LumReplaceFill<CMYK, Compare::kNotGreater> {};
template <>
struct CMYKFill<RIPROP_MULTIPLYLIGHTNESS> : LightnessFill<CMYK, InkLightnessOp> {};
template <int Code>
requires(Code >= RIPROP_CHANNEL1 && Code <= RIPROP_CHANNEL4) struct CMYKFill<Code>
    : SingleByteFill<CMYK, Code - RIPROP_CHANNEL1> {
};
template <>
struct CMYKFill<RIPROP_DISSOLVE> {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    CMYKCopyFillPlain(ctx, count, dst);
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    DissolveFillCov<CMYK>(ctx, count, dst, coverage);
  }
};
template <>
struct CMYKFill<RIPROP_REMOVEMATTE> {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    UnchangedSpanProc(ctx, count, dst);
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    RemoveMatteFillCov<CMYK, 4>(ctx, count, dst, coverage);
  }
};

// Image source. Shared channel procedures (run with four channels) serve the
// coverage forms of 1-6, 24, 25 and 27 and both forms of 29-31, 33, 34 and 36;
// MULTIPLY of inks is SCREEN of the stored values and the other way round.
template <int Code>
struct CMYKBlit : PerChannelBlit<CMYK, InkOp8<Code>> {};
template <int Code>
requires((Code >= RIPROP_AND && Code <= RIPROP_COPYINVERTED) || Code == RIPROP_DIFFERENCE ||
         Code == RIPROP_SUBTRACT) struct CMYKBlit<Code> : Channel8Procs<Code> {
  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    PerChannelBlit<CMYK, Op8<Code>>::Plain(ctx, count, dst, src);
  }
};
template <int Code>
requires(Code == RIPROP_OUTSIDE || Code == RIPROP_OVERLAY || Code == RIPROP_SOFTLIGHT ||
         Code == RIPROP_HARDLIGHT || Code == RIPROP_DODGE || Code == RIPROP_BURN ||
         Code == RIPROP_EXCLUSION) struct CMYKBlit<Code> : Channel8Procs<Code> {
};
template <>
struct CMYKBlit<RIPROP_MULTIPLY> : Channel8Procs<RIPROP_SCREEN> {};
template <>
struct CMYKBlit<RIPROP_SCREEN> : Channel8Procs<RIPROP_MULTIPLY> {};
template <>
struct CMYKBlit<RIPROP_COPY> : PerChannelBlit<CMYK, Op8<RIPROP_COPY>> {
  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    BlockCopyPixels<4>(ctx, count, dst, src);
  }
};
template <>
struct CMYKBlit<RIPROP_UNBLEND> : PerChannelBlit<CMYK, Op8<RIPROP_UNBLEND>> {};
template <>
struct CMYKBlit<RIPROP_LIGHTER> : LumReplaceBlit<CMYK, Compare::kGreater> {};
template <>
struct CMYKBlit<RIPROP_DARKER> : LumReplaceBlit<CMYK, Compare::kNotGreater> {};
template <>
struct CMYKBlit<RIPROP_MULTIPLYLIGHTNESS> : LightnessBlit<CMYK, InkLightnessOp> {};
template <int Code>
requires(Code >= RIPROP_CHANNEL1 && Code <= RIPROP_CHANNEL4) struct CMYKBlit<Code>
    : SingleByteBlit<Code - RIPROP_CHANNEL1, 4> {
};
template <>
struct CMYKBlit<RIPROP_DISSOLVE> {
  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    BlockCopyPixels<4>(ctx, count, dst, src);
  }
  static void Cov(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    DissolveBlitCov<4>(ctx, count, dst, src, coverage);
  }
};
template <>
struct CMYKBlit<RIPROP_REMOVEMATTE> {
  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    UnchangedSpanProc(ctx, count, dst, src);
  }
  static void Cov(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    RemoveMatteBlitCov<4, 4>(ctx, count, dst, src, coverage);
  }
};

constexpr char kCMYKContents[] = "P:0-13,18-21,24-26,28-34,36,37,41 C:27,38 N:22,23,35";

}  // namespace

constexpr FillSpanTable kCMYKFillTable = BuildFillTable<kCMYKContents, CMYKFill>();
constexpr BlitSpanTable kCMYKBlitTable = BuildBlitTable<kCMYKContents, CMYKBlit>();

}  // namespace spans
