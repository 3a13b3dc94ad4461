// The shared empty procedures and the table lookups by image type.
#include "paint/spans/span_tables.h"

#include "paint/spans/span_build.h"
#include "qmkrip/image.h"

// The tables store the address of one of these four shapes to mean that a code does nothing, and
// IsNoOpSpanProc recognises an entry by comparing that address. A procedure with an equally empty
// body elsewhere is therefore not taken for a no-op.
void NoOpSpanProc(const RSPANCTX*, int32_t, uint8_t*) {}
void NoOpSpanProc(const RSPANCTX*, int32_t, uint8_t*, const uint8_t*) {}
void NoOpSpanProc(const RBLITSPANCTX*, int32_t, uint8_t*, const uint8_t*) {}
void NoOpSpanProc(const RBLITSPANCTX*, int32_t, uint8_t*, const uint8_t*, const uint8_t*) {}

namespace spans {
// Called by the REMOVEMATTE Plain wrappers. The table holds the wrapper's address, so EntryKindOf
// reports kProcedures for the pair and not kCoverageOnly.
void UnchangedSpanProc(const RSPANCTX*, int32_t, uint8_t*) {}
void UnchangedSpanProc(const RBLITSPANCTX*, int32_t, uint8_t*, const uint8_t*) {}
}  // namespace spans

namespace {

// One body serves both families because IsNoOpSpanProc is overloaded on each procedure shape. The
// plain pointer decides first: when it is null, the coverage pointer is not looked at.
template <class Pair>
SpanEntryKind EntryKindOf(const Pair& procs) {
  if (procs.plain == nullptr) return SpanEntryKind::kNone;
  const bool plainNoOp = IsNoOpSpanProc(procs.plain);
  // Without a coverage form, a no-op plain form leaves nothing to run, so the pair counts as
  // absent and not as kNoOp.
  if (procs.coverage == nullptr)
    return plainNoOp ? SpanEntryKind::kNone : SpanEntryKind::kPlainOnly;
  const bool coverageNoOp = IsNoOpSpanProc(procs.coverage);
  // For example, CMYK64 blit code 27 is listed under C and holds {NoOpSpanProc, Cov}, giving
  // kCoverageOnly; code 22 is listed under N and gives kNoOp.
  if (plainNoOp) return coverageNoOp ? SpanEntryKind::kNoOp : SpanEntryKind::kCoverageOnly;
  return SpanEntryKind::kProcedures;
}

// std::array's operator[] does no range check, so the lookups below test the code here first; -1
// and 42 both fail.
bool IsCode(int code) { return code >= 0 && code < kRIPROPCodeCount; }

}  // namespace

SpanEntryKind GetSpanEntryKind(const RSPANPROCS& procs) { return EntryKindOf(procs); }
SpanEntryKind GetSpanEntryKind(const RBLITSPANPROCS& procs) { return EntryKindOf(procs); }

const FillSpanTable* GetFillSpanTable(int imageType, int bitsPerPixel) {
  using namespace spans;
  switch (imageType) {
    case R_IMG_RGB24: return &kRGBFillTable;
    case R_IMG_CMYK32: return &kCMYKFillTable;
    case R_IMG_GRAY8:
    case R_IMG_SOFTMASK: return &kGrayFillTable;
    case R_IMG_BW1: return &kBitFillTable;
    // Paletted is the one type whose depth matters here; for the others bitsPerPixel is ignored.
    case R_IMG_PALETTED: return bitsPerPixel == 8 ? &kPal8FillTable : nullptr;
    case R_IMG_LAB24: return &kLabFillTable;
    case R_IMG_RGB48: return &kRGB48FillTable;
    case R_IMG_CMYK64: return &kCMYK64FillTable;
    case R_IMG_GRAY16: return &kGray16FillTable;
    case R_IMG_RGBA32: return &kRGBAFillTable;
    case R_IMG_SPOT8: return &kSpotFillTable;
    case R_IMG_BGRA32: return &kBGRAFillTable;
    default: return nullptr;
  }
}

const BlitSpanTable* GetBlitSpanTable(int imageType, int bitsPerPixel) {
  using namespace spans;
  switch (imageType) {
    case R_IMG_RGB24: return &kRGBBlitTable;
    case R_IMG_CMYK32: return &kCMYKBlitTable;
    case R_IMG_GRAY8:
    case R_IMG_SOFTMASK: return &kGrayBlitTable;
    case R_IMG_BW1: return &kBitBlitTable;
    case R_IMG_PALETTED: return bitsPerPixel == 8 ? &kPal8BlitTable : nullptr;
    case R_IMG_LAB24: return &kLabBlitTable;
    case R_IMG_RGB48: return &kRGB48BlitTable;
    case R_IMG_CMYK64: return &kCMYK64BlitTable;
    case R_IMG_GRAY16: return &kGray16BlitTable;
    case R_IMG_RGBA32: return &kRGBABlitTable;
    case R_IMG_SPOT8: return &kSpotBlitTable;
    case R_IMG_BGRA32: return &kBGRABlitTable;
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
  // The null test must precede the indexing. The result points into a constant table, so the
  // caller neither frees nor changes it.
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

RFillSpanCoverageProc GetMixedCoverageProc(const RSPANPROCS* pair, const RSPANCTX* ctx) {
  if (!pair || !ctx) return nullptr;
  // The RGB lookup needs only the pair, while the four-byte one also takes the context; a null
  // from both means the pair has no mixed procedure.
  if (RFillSpanCoverageProc p = spans::RGBMixedCoverageProc(pair)) return p;
  return spans::FourByteMixedCoverageProc(pair, ctx);
}
