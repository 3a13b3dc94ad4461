// Span procedures and their tables.
//
// A span procedure applies one raster-operation code to `count` consecutive
// pixels of one row of one image type. It neither clips nor locks, returns
// nothing, never allocates, and paints nothing when count is 0 (or negative).
// Pointers are trusted: destination (and source) must hold `count` pixels and
// coverage `count` bytes, one per pixel, 0 (leave) to 255 (full).
//
// Two families:
//   - solid colour: the span context RSPANCTX holds the colour converted for
//     the image; tables FillSpanTable, looked up with GetFillSpanProcs;
//   - image source: the source row holds pixels of the destination's type;
//     the span context RBLITSPANCTX gives steps and channel count; tables
//     BlitSpanTable, looked up with GetBlitSpanProcs, and ChannelSpanTable
//     (one channel of a source into one channel of a destination),
//     GetChannelSpanProcs.
// Each table holds 42 pairs indexed by the code (0..41). A pair is the plain
// procedure and the coverage procedure. A null pointer means the table has no
// procedure for that code (the caller fails or takes a working type);
// NoOpSpanProc means the code does nothing on that type.
#pragma once

#include <array>
#include <cstdint>

#include "platform/zndclr/zndclr.h"
#include "qmkrip/palette.h"
#include "qmkrip/rop.h"

// Span context of the solid-colour procedures.
struct RSPANCTX {
  __RPALETTE* palette;     // the image's palette (paletted procedures)
  uint32_t bitOffset;      // first pixel's bit in its byte (one-bit rows, 0 = MSB), else 0
  CLR_COLORSPEC color;     // the colour converted for the image
  uint32_t bytesPerPixel;  // (bits per pixel + 7) / 8 of the image
};

// Span context of the image-source procedures (kept inside the blit context).
struct RBLITSPANCTX {
  uint32_t srcBitOffset;  // first source pixel's bit (one-bit sources)
  __RPALETTE* srcPalette;
  uint32_t dstBitOffset;  // first destination pixel's bit (one-bit destinations)
  __RPALETTE* dstPalette;
  uint32_t srcStep;       // bytes from one source pixel to the next
  uint32_t dstStep;       // bytes from one destination pixel to the next
  uint32_t channelCount;  // channels the shared channel procedures process:
                          // 8-bit: 1, 3 or 4 channels; 16-bit: pixel width 2, 6 or 8 bytes
};

using RFillSpanProc = void (*)(const RSPANCTX* ctx, int32_t count, uint8_t* dst);
using RFillSpanCoverageProc = void (*)(const RSPANCTX* ctx, int32_t count, uint8_t* dst,
                                       const uint8_t* coverage);
using RBlitSpanProc = void (*)(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst,
                               const uint8_t* src);
using RBlitSpanCoverageProc = void (*)(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst,
                                       const uint8_t* src, const uint8_t* coverage);

// One solid-colour pair.
struct RSPANPROCS {
  RFillSpanProc plain;
  RFillSpanCoverageProc coverage;
};

// One image-source pair.
struct RBLITSPANPROCS {
  RBlitSpanProc plain;
  RBlitSpanCoverageProc coverage;
};

// A coverage procedure standing in for `pair` (an entry of the fill tables)
// over whole mask rows: its bytes at coverage 0 are those of no call, at
// coverage 255 those of the plain procedure, and between those of the pair's
// coverage procedure, so a row need not be cut where its coverage changes.
// Null when there is none for `pair` with the colour of `ctx`.
RFillSpanCoverageProc GetMixedCoverageProc(const RSPANPROCS* pair, const RSPANCTX* ctx);

// The shared empty procedure, one per shape.
void NoOpSpanProc(const RSPANCTX* ctx, int32_t count, uint8_t* dst);
void NoOpSpanProc(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage);
void NoOpSpanProc(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src);
void NoOpSpanProc(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage);

inline bool IsNoOpSpanProc(RFillSpanProc p) {
  return p == static_cast<RFillSpanProc>(NoOpSpanProc);
}
inline bool IsNoOpSpanProc(RFillSpanCoverageProc p) {
  return p == static_cast<RFillSpanCoverageProc>(NoOpSpanProc);
}
inline bool IsNoOpSpanProc(RBlitSpanProc p) {
  return p == static_cast<RBlitSpanProc>(NoOpSpanProc);
}
inline bool IsNoOpSpanProc(RBlitSpanCoverageProc p) {
  return p == static_cast<RBlitSpanCoverageProc>(NoOpSpanProc);
}

// Whether a pair changes nothing: its plain procedure is NoOpSpanProc and,
// when coverage is painted too, so is its coverage procedure.
template <class Plain, class Coverage>
bool IsNoOpPair(Plain plain, Coverage coverage, bool coverageNeeded) {
  return IsNoOpSpanProc(plain) && (!coverageNeeded || IsNoOpSpanProc(coverage));
}

// What a table entry holds.
enum class SpanEntryKind {
  kNone,          // both null: the code is not available on the type
  kProcedures,    // both forms real procedures
  kCoverageOnly,  // plain NoOpSpanProc, coverage real
  kPlainOnly,     // plain real, coverage null (paletted image sources)
  kNoOp,          // both NoOpSpanProc: the code changes nothing
};
SpanEntryKind GetSpanEntryKind(const RSPANPROCS& procs);
SpanEntryKind GetSpanEntryKind(const RBLITSPANPROCS& procs);

// A table: 42 pairs indexed by the code.
using FillSpanTable = std::array<RSPANPROCS, kRIPROPCodeCount>;
using BlitSpanTable = std::array<RBLITSPANPROCS, kRIPROPCodeCount>;

// The tables of an image type (null for a type without tables, see below).
const FillSpanTable* GetFillSpanTable(int imageType, int bitsPerPixel);
const BlitSpanTable* GetBlitSpanTable(int imageType, int bitsPerPixel);
// The channel table of 8-bit (channelBits 8) or 16-bit (16) channels, else null.
const BlitSpanTable* GetChannelSpanTable(int channelBits);

// Table lookups. Image types 1, 3, 5, 6, 10 (8 bits per pixel only), 11, 12,
// 13, 14, 17, 19, 20 and 99 (which shares type 5's tables) have tables; any
// other type, type 10 at other depths and a code outside 0..41 give null.
const RSPANPROCS* GetFillSpanProcs(int imageType, int bitsPerPixel, int code);
const RBLITSPANPROCS* GetBlitSpanProcs(int imageType, int bitsPerPixel, int code);

// The code's entry of the channel table of that width; null for other widths
// and codes outside 0..41. The caller points
// source and destination at the selected channel of the first pixel, sets
// the steps to the images' bytes per pixel and channelCount to 1 (8-bit) or
// 2 (16-bit, the pixel width in bytes), so exactly one channel is combined.
const RBLITSPANPROCS* GetChannelSpanProcs(int channelBits, int code);
