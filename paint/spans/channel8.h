// The shared 8-bit channel procedures: one code applied to each 8-bit channel
// of a pixel, with free steps between pixels. The image-source span context
// gives the source step, the destination step and the channel count k:
// k = 4 processes channel bytes 3, 2, 1, 0 in this order, k = 3 bytes 2, 1, 0,
// k = 1 byte 0; any other k leaves the pixels unchanged. One coverage byte
// serves all channels of a pixel. COPY (and CHANNEL1, and the plain DISSOLVE)
// handle exactly one byte per pixel whatever k is; INVERT reads no source.
#pragma once

#include <climits>

#include "paint/spans/ops8.h"
#include "paint/spans/simd8.h"
#include "paint/spans/span_build.h"

namespace spans {

inline bool IsChannelCount8(uint32_t k) { return k == 1 || k == 3 || k == 4; }

template <class Op>
void ChannelPlain8(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
  const int k = static_cast<int>(ctx->channelCount);
  if (!IsChannelCount8(ctx->channelCount)) return;
  const uint8_t* t = Div255Table;
  for (int32_t i = 0; i < count; ++i) {
    for (int c = k - 1; c >= 0; --c) dst[c] = static_cast<uint8_t>(Op::Plain(t, dst[c], src[c]));
    dst += ctx->dstStep;
    src += ctx->srcStep;
  }
}

template <class Op>
void ChannelCov8(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src,
                 const uint8_t* coverage) {
  const int k = static_cast<int>(ctx->channelCount);
  if (!IsChannelCount8(ctx->channelCount)) return;
  const uint8_t* t = Div255Table;
  for (int32_t i = 0; i < count; ++i) {
    const int a = coverage[i];
    for (int c = k - 1; c >= 0; --c) dst[c] = static_cast<uint8_t>(Op::Cov(t, dst[c], src[c], a));
    dst += ctx->dstStep;
    src += ctx->srcStep;
  }
}

// One byte per pixel, whatever the channel count.
inline void ChannelCopyPlain8(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst,
                              const uint8_t* src) {
  for (int32_t i = 0; i < count; ++i) {
    *dst = *src;
    dst += ctx->dstStep;
    src += ctx->srcStep;
  }
}

inline void ChannelCopyCov8(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst,
                            const uint8_t* src, const uint8_t* coverage) {
  const uint8_t* t = Div255Table;
  for (int32_t i = 0; i < count; ++i) {
    *dst = static_cast<uint8_t>(Blend(t, *dst, *src, coverage[i]));
    dst += ctx->dstStep;
    src += ctx->srcStep;
  }
}

// INVERT: the source is neither read nor stepped.
inline void ChannelInvertPlain8(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst,
                                const uint8_t*) {
  const int k = static_cast<int>(ctx->channelCount);
  if (!IsChannelCount8(ctx->channelCount)) return;
  for (int32_t i = 0; i < count; ++i) {
    for (int c = k - 1; c >= 0; --c) dst[c] = static_cast<uint8_t>(255 - dst[c]);
    dst += ctx->dstStep;
  }
}

inline void ChannelInvertCov8(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t*,
                              const uint8_t* coverage) {
  const int k = static_cast<int>(ctx->channelCount);
  if (!IsChannelCount8(ctx->channelCount)) return;
  const uint8_t* t = Div255Table;
  for (int32_t i = 0; i < count; ++i) {
    for (int c = k - 1; c >= 0; --c)
      dst[c] = static_cast<uint8_t>(Blend(t, dst[c], 255 - dst[c], coverage[i]));
    dst += ctx->dstStep;
  }
}

// The channel procedure pair of a code.
template <int Code>
struct Channel8Procs {
  static void Plain(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
    if constexpr (Code == RIPROP_COPY || Code == RIPROP_CHANNEL1 || Code == RIPROP_DISSOLVE) {
      ChannelCopyPlain8(ctx, count, dst, src);
    } else if constexpr (Code == RIPROP_INVERT) {
      ChannelInvertPlain8(ctx, count, dst, src);
    } else if constexpr (Code == RIPROP_REMOVEMATTE) {
      UnchangedSpanProc(ctx, count, dst, src);
    } else {
      if constexpr (Vec8<Code>::kHas) {
        // Packed pixels of k channels: the channels are consecutive bytes.
        const uint32_t k = ctx->channelCount;
        if (IsChannelCount8(k) && ctx->srcStep == k && ctx->dstStep == k && count > 0 &&
            count <= INT32_MAX / 4) {
          const int32_t bytes = count * static_cast<int32_t>(k);
          const uint8_t* t = Div255Table;
          for (int32_t i = VecPlainBytes<Code>(dst, src, bytes); i < bytes; ++i)
            dst[i] = static_cast<uint8_t>(Op8<Code>::Plain(t, dst[i], src[i]));
          return;
        }
      }
      ChannelPlain8<Op8<Code>>(ctx, count, dst, src);
    }
  }
  static void Cov(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    if constexpr (Code == RIPROP_COPY || Code == RIPROP_CHANNEL1) {
      ChannelCopyCov8(ctx, count, dst, src, coverage);
    } else if constexpr (Code == RIPROP_INVERT) {
      ChannelInvertCov8(ctx, count, dst, src, coverage);
    } else {  // REMOVEMATTE included: each channel's matte is the source's byte
      ChannelCov8<Op8<Code>>(ctx, count, dst, src, coverage);
    }
  }
};

}  // namespace spans
