// Span procedures of RGBA 32 (type 17: red, green, blue, alpha) and BGRA 32
// (type 20: blue, green, red, alpha) images. The BGRA procedures compute what
// their RGBA twins compute, with the colour bytes where BGRA keeps them.
// CHANNEL1 addresses blue, CHANNEL2 green, CHANNEL3 red; no code addresses
// alpha alone.
//
// Alpha: the solid COPY plain form (and the plain DISSOLVE) writes the
// colour's alpha; the other solid procedures that paint a colour write alpha
// 255 into every pixel of the span, whatever its coverage (painting a solid
// colour makes pixels opaque). Image sources: COPY and DISSOLVE copy the
// source's alpha, the shared channel procedures treat it as a fourth channel
// when the context's channel count is 4, the other own procedures write 255.
// LIGHTER and DARKER leave pixels they do not replace, alpha included.
#include "paint/spans/blend_clear.h"
#include "paint/spans/multi8.h"

namespace spans {
namespace {

// The image-source REMOVEMATTE pair serves both types.
struct FourByteRemoveMatteBlit {
  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    UnchangedSpanProc(ctx, count, dst, src);
  }
  static void Cov(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    RemoveMatteBlitCov<4, 3>(ctx, count, dst, src, coverage);
  }
};

// The storage byte of a channel code: 18 blue, 19 green, 20 red.
template <class L, int Code>
constexpr int kChannelByte = Code == RIPROP_CHANNEL1   ? L::kBlue
                             : Code == RIPROP_CHANNEL2 ? L::kGreen
                                                       : L::kRed;

// The solid COPY: every pixel gets the colour's four bytes, alpha included.
template <class L>
void FourByteCopyPlain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
  int s[4];
  L::Colour(ctx->color, s);
  FillPattern<4>(dst, count, s);
}

template <class L>
struct FourByte {
  template <int Code>
  struct Fill : PerChannelFill<L, Op8<Code>> {};
  template <int Code>
  requires(Code == RIPROP_COPY || Code == RIPROP_OVERPRINT) struct Fill<Code> {
    static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
      FourByteCopyPlain<L>(ctx, count, dst);
    }
    static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
      int s[4];
      L::Colour(ctx->color, s);
      BlendSolid<4, true>(dst, coverage, count, s);
    }
  };
  template <int Code>
  requires(Code == RIPROP_LIGHTER) struct Fill<Code> : LumReplaceFill<L, Compare::kGreater> {
  };
  template <int Code>
  requires(Code == RIPROP_DARKER) struct Fill<Code> : LumReplaceFill<L, Compare::kNotGreater> {
  };
  template <int Code>
  requires(Code == RIPROP_MULTIPLYLIGHTNESS) struct Fill<Code>
      : LightnessFill<L, Op8<RIPROP_MULTIPLY>> {
  };
  template <int Code>
  requires(Code >= RIPROP_COLOR && Code <= RIPROP_BRIGHTNESS) struct Fill<Code> : HsbFill<L, Code> {
  };
  template <int Code>
  requires(Code >= RIPROP_CHANNEL1 && Code <= RIPROP_CHANNEL3) struct Fill<Code>
      : SingleByteFill<L, kChannelByte<L, Code>> {
  };
  template <int Code>
  requires(Code == RIPROP_DISSOLVE) struct Fill<Code> {
    static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
      FourByteCopyPlain<L>(ctx, count, dst);
    }
    static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
      DissolveFillCov<L>(ctx, count, dst, coverage);
    }
  };
  template <int Code>
  requires(Code == RIPROP_REMOVEMATTE) struct Fill<Code> {
    static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
      UnchangedSpanProc(ctx, count, dst);
    }
    static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
      RemoveMatteFillCov<L, 4>(ctx, count, dst, coverage);  // alpha against the colour's alpha
    }
  };

  template <int Code>
  struct Blit : Channel8Procs<Code> {};
  template <int Code>
  requires((Code >= RIPROP_AND && Code <= RIPROP_ADD) || Code == RIPROP_DIFFERENCE ||
           Code == RIPROP_SUBTRACT) struct Blit<Code> : Channel8Procs<Code> {
    static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
      PerChannelBlit<L, Op8<Code>>::Plain(ctx, count, dst, src);
    }
  };
  template <int Code>
  requires(Code == RIPROP_COPY || Code == RIPROP_OVERPRINT) struct Blit<Code>
      : PerChannelBlit<L, Op8<RIPROP_COPY>> {
    static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
      BlockCopyPixels<4>(ctx, count, dst, src);
    }
  };
  template <int Code>
  requires(Code == RIPROP_LIGHTER) struct Blit<Code> : LumReplaceBlit<L, Compare::kGreater> {
  };
  template <int Code>
  requires(Code == RIPROP_DARKER) struct Blit<Code> : LumReplaceBlit<L, Compare::kNotGreater> {
  };
  template <int Code>
  requires(Code == RIPROP_MULTIPLYLIGHTNESS) struct Blit<Code>
      : LightnessBlit<L, Op8<RIPROP_MULTIPLY>> {
  };
  template <int Code>
  requires(Code >= RIPROP_COLOR && Code <= RIPROP_BRIGHTNESS) struct Blit<Code> : HsbBlit<L, Code> {
  };
  template <int Code>
  requires(Code >= RIPROP_CHANNEL1 && Code <= RIPROP_CHANNEL3) struct Blit<Code>
      : SingleByteBlit<kChannelByte<L, Code>, 4> {
  };
  template <int Code>
  requires(Code == RIPROP_DISSOLVE) struct Blit<Code> {
    static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
      BlockCopyPixels<4>(ctx, count, dst, src);
    }
    static void Cov(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src,
                    const uint8_t* coverage) {
      DissolveBlitCov<4>(ctx, count, dst, src, coverage);
    }
  };
  template <int Code>
  requires(Code == RIPROP_UNBLEND) struct Blit<Code> : PerChannelBlit<L, Op8<RIPROP_UNBLEND>> {
  };
  template <int Code>
  requires(Code == RIPROP_REMOVEMATTE) struct Blit<Code> : FourByteRemoveMatteBlit {
  };
};

template <int Code>
using RGBAFill = FourByte<LayoutRGBA32>::Fill<Code>;
template <int Code>
using BGRAFill = FourByte<LayoutBGRA32>::Fill<Code>;
template <int Code>
using RGBABlit = FourByte<LayoutRGBA32>::Blit<Code>;
template <int Code>
using BGRABlit = FourByte<LayoutBGRA32>::Blit<Code>;

constexpr char kFillContents[] = "P:0-20,24-26,28-34,36,37,41 C:27,38 N:21-23,35";
constexpr char kBlitContents[] = "P:0-20,24-26,28-34,36,37,40,41 C:27,38 N:21-23,35";

}  // namespace

constexpr FillSpanTable kRGBAFillTable = BuildFillTable<kFillContents, RGBAFill>();
constexpr BlitSpanTable kRGBABlitTable = BuildBlitTable<kBlitContents, RGBABlit>();
constexpr FillSpanTable kBGRAFillTable = BuildFillTable<kFillContents, BGRAFill>();

namespace {

// The solid COPY over mixed coverage: pixels of coverage 0 keep their alpha
// too (the coverage form makes every pixel it is handed opaque).
template <class L>
void FourByteCopyMixed(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
  int s[4];
  L::Colour(ctx->color, s);
  BlendClearKernel()(dst, coverage, count, s);
}

template <class L>
RFillSpanCoverageProc MixedCopyOf(const FillSpanTable& table, const RSPANPROCS* pair,
                                  const RSPANCTX* ctx) {
  if (pair != &table[RIPROP_COPY] && pair != &table[RIPROP_OVERPRINT]) return nullptr;
  // Coverage 255 gives alpha 255 where the plain fill writes the colour's.
  int s[4];
  L::Colour(ctx->color, s);
  return s[3] == 255 ? FourByteCopyMixed<L> : nullptr;
}

}  // namespace

RFillSpanCoverageProc FourByteMixedCoverageProc(const RSPANPROCS* pair, const RSPANCTX* ctx) {
  if (RFillSpanCoverageProc p = MixedCopyOf<LayoutBGRA32>(kBGRAFillTable, pair, ctx)) return p;
  return MixedCopyOf<LayoutRGBA32>(kRGBAFillTable, pair, ctx);
}
constexpr BlitSpanTable kBGRABlitTable = BuildBlitTable<kBlitContents, BGRABlit>();

}  // namespace spans
