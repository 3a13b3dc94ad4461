// Helpers of the span procedure tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "paint/spans/span_tables.h"

namespace span_test {

// Parses "P:0-13,18 C:27 L:0 N:14-17" into the kind of each of the 42 codes;
// codes not listed are kNone.
inline std::vector<SpanEntryKind> ParseKinds(const std::string& contents) {
  std::vector<SpanEntryKind> kinds(kRIPROPCodeCount, SpanEntryKind::kNone);
  SpanEntryKind current = SpanEntryKind::kNone;
  size_t i = 0;
  while (i < contents.size()) {
    const char c = contents[i];
    if (i + 1 < contents.size() && contents[i + 1] == ':') {
      current = c == 'P'   ? SpanEntryKind::kProcedures
                : c == 'C' ? SpanEntryKind::kCoverageOnly
                : c == 'L' ? SpanEntryKind::kPlainOnly
                           : SpanEntryKind::kNoOp;
      i += 2;
    } else if (c >= '0' && c <= '9') {
      size_t used = 0;
      const int lo = std::stoi(contents.substr(i), &used);
      i += used;
      int hi = lo;
      if (i < contents.size() && contents[i] == '-') {
        hi = std::stoi(contents.substr(i + 1), &used);
        i += used + 1;
      }
      for (int code = lo; code <= hi; ++code) kinds[static_cast<size_t>(code)] = current;
    } else {
      ++i;
    }
  }
  return kinds;
}

inline const char* KindName(SpanEntryKind k) {
  switch (k) {
    case SpanEntryKind::kNone: return "none";
    case SpanEntryKind::kProcedures: return "procedures";
    case SpanEntryKind::kCoverageOnly: return "coverage only";
    case SpanEntryKind::kPlainOnly: return "plain only";
    case SpanEntryKind::kNoOp: return "no-op";
  }
  return "?";
}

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
