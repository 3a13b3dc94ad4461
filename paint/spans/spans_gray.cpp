// Span procedures of the one-channel 8-bit images: gray (type 5, also used for
// soft masks, type 99) and spot (type 19), and the 8-bit channel table.
//
// Spot images hold ink: ADD, SUBTRACTINVERSE, MULTIPLY, DIVIDE,
// MULTIPLYLIGHTNESS, MULTIPLYINVERSE and SCREEN work on inverse values and
// store the inverse of the result, LIGHTER and DARKER trade places, and
// UNBLEND does nothing.
#include <cstring>
#include <type_traits>

#include "paint/spans/channel8.h"
#include "paint/spans/simd8.h"

namespace spans {
namespace {

// The operation of a code on spot values.
template <int Code>
struct SpotOpSelect {
  using type = Op8<Code>;
};
template <int Code>
requires(IsInkInverseCode(Code)) struct SpotOpSelect<Code> {
  using type = Inverse8<Op8<Code>>;
};
template <>
struct SpotOpSelect<RIPROP_LIGHTER> {
  using type = Op8<RIPROP_DARKER>;
};
template <>
struct SpotOpSelect<RIPROP_DARKER> {
  using type = Op8<RIPROP_LIGHTER>;
};

constexpr bool IsCopyCode(int code) {
  return code == RIPROP_COPY || code == RIPROP_CHANNEL1 || code == RIPROP_OVERPRINT;
}

uint8_t GrayValue(const RSPANCTX* ctx) { return ctx->color.GetGray(); }
uint8_t SpotDensityValue(const RSPANCTX* ctx) {
  return static_cast<uint8_t>(ctx->color.GetSpotDensity() & 0xFF);
}

// Solid-colour procedures of one byte per pixel. The colour is read once.
template <int Code, class Op, uint8_t (*Matte)(const RSPANCTX*)>
struct OneChannelFill {
  // Gray codes with a vector form run sixteen pixels per step.
  static constexpr bool kVector = std::is_same_v<Op, Op8<Code>> && Vec8<Code>::kHas;
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    if constexpr (Code == RIPROP_REMOVEMATTE) {
      UnchangedSpanProc(ctx, count, dst);
    } else {
      if (count <= 0) return;
      const int s = ctx->color.GetGray();
      if constexpr (IsCopyCode(Code) || Code == RIPROP_DISSOLVE) {
        std::memset(dst, s, static_cast<size_t>(count));
      } else {
        int32_t i = 0;
        if constexpr (kVector) i = VecPlainBytesSolid<Code>(dst, static_cast<uint8_t>(s), count);
        const uint8_t* t = Div255Table;
        for (; i < count; ++i) dst[i] = static_cast<uint8_t>(Op::Plain(t, dst[i], s));
      }
    }
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    const uint8_t* t = Div255Table;
    if constexpr (Code == RIPROP_REMOVEMATTE) {
      // Steps by the image's bytes per pixel.
      const int m = Matte(ctx);
      for (int32_t i = 0; i < count; ++i, dst += ctx->bytesPerPixel)
        *dst = static_cast<uint8_t>(Op::Cov(t, *dst, m, coverage[i]));
    } else {
      const int s = ctx->color.GetGray();
      for (int32_t i = 0; i < count; ++i)
        dst[i] = static_cast<uint8_t>(Op::Cov(t, dst[i], s, coverage[i]));
    }
  }
};

// Image-source procedures over consecutive bytes (the steps and channel count
// of the span context are those of one-byte pixels and are not read).
template <int Code, class Op>
struct OneChannelBlit {
  static constexpr bool kVector = std::is_same_v<Op, Op8<Code>> && Vec8<Code>::kHas;
  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    if constexpr (Code == RIPROP_REMOVEMATTE) {
      UnchangedSpanProc(ctx, count, dst, src);
    } else if constexpr (IsCopyCode(Code) || Code == RIPROP_DISSOLVE) {
      if (count > 0) std::memmove(dst, src, static_cast<size_t>(count));
    } else if constexpr (Code == RIPROP_INVERT) {
      for (int32_t i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>(255 - dst[i]);
    } else {
      int32_t i = 0;
      if constexpr (kVector) i = VecPlainBytes<Code>(dst, src, count);
      const uint8_t* t = Div255Table;
      for (; i < count; ++i) dst[i] = static_cast<uint8_t>(Op::Plain(t, dst[i], src[i]));
    }
  }
  static void Cov(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i)
      dst[i] =
          static_cast<uint8_t>(Op::Cov(t, dst[i], kReadsOperand<Op> ? src[i] : 0, coverage[i]));
  }
};

template <int Code>
using GrayFill = OneChannelFill<Code, Op8<Code>, GrayValue>;
template <int Code>
using SpotFill = OneChannelFill<Code, typename SpotOpSelect<Code>::type, SpotDensityValue>;
template <int Code>
using GrayBlit = OneChannelBlit<Code, Op8<Code>>;
template <int Code>
using SpotBlit = OneChannelBlit<Code, typename SpotOpSelect<Code>::type>;

constexpr char kGrayContents[] = "P:0-13,18,24-26,28-34,36,37,41 C:27,38 N:14-17,19-23,35";
constexpr char kSpotContents[] = "P:0-13,18,24-26,28-34,36,37,41 C:27 N:14-17,19-23,35,38";
constexpr char kChannel8Contents[] = "P:0-13,18,24-26,28-34,36,41 C:27 N:14-17,19-23,35,37,38";

}  // namespace

constexpr FillSpanTable kGrayFillTable = BuildFillTable<kGrayContents, GrayFill>();
constexpr BlitSpanTable kGrayBlitTable = BuildBlitTable<kGrayContents, GrayBlit>();
constexpr FillSpanTable kSpotFillTable = BuildFillTable<kSpotContents, SpotFill>();
constexpr BlitSpanTable kSpotBlitTable = BuildBlitTable<kSpotContents, SpotBlit>();
constexpr BlitSpanTable kChannel8Table = BuildBlitTable<kChannel8Contents, Channel8Procs>();

}  // namespace spans
