// Helpers of the span procedure tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "paint/spans/span_tables.h"

namespace span_test {

// Image-source span context of pixels `bytes` wide with `channels` channels.
inline RBLITSPANCTX BlitCtx(uint32_t bytes, uint32_t channels) {
  RBLITSPANCTX ctx{};
  ctx.srcStep = bytes;
  ctx.dstStep = bytes;
  ctx.channelCount = channels;
  return ctx;
}

inline RSPANCTX FillCtx(const CLR_COLORSPEC& colour, uint32_t bytesPerPixel) {
  RSPANCTX ctx{};
  ctx.color = colour;
  ctx.bytesPerPixel = bytesPerPixel;
  return ctx;
}

}  // namespace span_test
