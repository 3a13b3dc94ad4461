// The shared empty procedures and the table lookups by image type.
#include "paint/spans/span_tables.h"

#include "paint/spans/span_build.h"

void NoOpSpanProc(const RSPANCTX*, int32_t, uint8_t*) {}
void NoOpSpanProc(const RSPANCTX*, int32_t, uint8_t*, const uint8_t*) {}
void NoOpSpanProc(const RBLITSPANCTX*, int32_t, uint8_t*, const uint8_t*) {}
void NoOpSpanProc(const RBLITSPANCTX*, int32_t, uint8_t*, const uint8_t*, const uint8_t*) {}

namespace spans {
void UnchangedSpanProc(const RSPANCTX*, int32_t, uint8_t*) {}
void UnchangedSpanProc(const RBLITSPANCTX*, int32_t, uint8_t*, const uint8_t*) {}
}  // namespace spans

namespace {

template <class Pair>
SpanEntryKind EntryKindOf(const Pair& procs) {
  if (procs.plain == nullptr) return SpanEntryKind::kNone;
  const bool plainNoOp = IsNoOpSpanProc(procs.plain);
  if (procs.coverage == nullptr) return plainNoOp ? SpanEntryKind::kNone : SpanEntryKind::kPlainOnly;
  const bool coverageNoOp = IsNoOpSpanProc(procs.coverage);
  if (plainNoOp) return coverageNoOp ? SpanEntryKind::kNoOp : SpanEntryKind::kCoverageOnly;
  return SpanEntryKind::kProcedures;
}

bool IsCode(int code) { return code >= 0 && code < kRIPROPCodeCount; }

}  // namespace

SpanEntryKind GetSpanEntryKind(const RSPANPROCS& procs) { return EntryKindOf(procs); }
SpanEntryKind GetSpanEntryKind(const RBLITSPANPROCS& procs) { return EntryKindOf(procs); }

const FillSpanTable* GetFillSpanTable(int imageType, int bitsPerPixel) {
  using namespace spans;
  switch (imageType) {
    case 1: return &kRGBFillTable;
    case 3: return &kCMYKFillTable;
    case 5:
    case 99: return &kGrayFillTable;
    case 6: return &kBitFillTable;
    case 10: return bitsPerPixel == 8 ? &kPal8FillTable : nullptr;
    case 11: return &kLabFillTable;
    case 12: return &kRGB48FillTable;
    case 13: return &kCMYK64FillTable;
    case 14: return &kGray16FillTable;
    case 17: return &kRGBAFillTable;
    case 19: return &kSpotFillTable;
    case 20: return &kBGRAFillTable;
    default: return nullptr;
  }
}

const BlitSpanTable* GetBlitSpanTable(int imageType, int bitsPerPixel) {
  using namespace spans;
  switch (imageType) {
    case 1: return &kRGBBlitTable;
    case 3: return &kCMYKBlitTable;
    case 5:
    case 99: return &kGrayBlitTable;
    case 6: return &kBitBlitTable;
    case 10: return bitsPerPixel == 8 ? &kPal8BlitTable : nullptr;
    case 11: return &kLabBlitTable;
    case 12: return &kRGB48BlitTable;
    case 13: return &kCMYK64BlitTable;
    case 14: return &kGray16BlitTable;
    case 17: return &kRGBABlitTable;
    case 19: return &kSpotBlitTable;
    case 20: return &kBGRABlitTable;
    default: return nullptr;
  }
}

const BlitSpanTable* GetChannelSpanTable(int channelBits) {
  if (channelBits == 8) return &spans::kChannel8Table;
  if (channelBits == 16) return &spans::kChannel16Table;
  return nullptr;
}

const RSPANPROCS* GetFillSpanProcs(int imageType, int bitsPerPixel, int code) {
  const FillSpanTable* table = GetFillSpanTable(imageType, bitsPerPixel);
  return table != nullptr && IsCode(code) ? &(*table)[code] : nullptr;
}

const RBLITSPANPROCS* GetBlitSpanProcs(int imageType, int bitsPerPixel, int code) {
  const BlitSpanTable* table = GetBlitSpanTable(imageType, bitsPerPixel);
  return table != nullptr && IsCode(code) ? &(*table)[code] : nullptr;
}

const RBLITSPANPROCS* GetChannelSpanProcs(int channelBits, int code) {
  const BlitSpanTable* table = GetChannelSpanTable(channelBits);
  return table != nullptr && IsCode(code) ? &(*table)[code] : nullptr;
}
