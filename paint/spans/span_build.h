// Compile-time assembly of span tables.
//
// Each table is described by a line of text in the form of the documentation:
//   "P:0-13,18 C:27,38 L:0 N:14-17,35"
// P both forms are procedures, C coverage form only (plain NoOpSpanProc),
// L plain form only (coverage null), N both NoOpSpanProc; codes not listed
// are empty. The procedures come from a class template Procs<code> with
// static members Plain and Cov of the family's shapes; only the members an
// entry names are instantiated.
#pragma once

#include <utility>

#include "paint/spans/span_tables.h"

namespace spans {

enum class EntryKind { kNone, kProcedures, kCoverageOnly, kPlainOnly, kNoOp };

constexpr EntryKind KindOf(const char* contents, int code) {
  EntryKind current = EntryKind::kNone;
  int i = 0;
  while (contents[i] != '\0') {
    const char c = contents[i];
    if (c == 'P' || c == 'C' || c == 'L' || c == 'N') {
      current = c == 'P'   ? EntryKind::kProcedures
                : c == 'C' ? EntryKind::kCoverageOnly
                : c == 'L' ? EntryKind::kPlainOnly
                           : EntryKind::kNoOp;
      i += 2;  // the letter and ':'
      continue;
    }
    if (c >= '0' && c <= '9') {
      int lo = 0;
      while (contents[i] >= '0' && contents[i] <= '9') lo = lo * 10 + (contents[i++] - '0');
      int hi = lo;
      if (contents[i] == '-') {
        ++i;
        hi = 0;
        while (contents[i] >= '0' && contents[i] <= '9') hi = hi * 10 + (contents[i++] - '0');
      }
      if (code >= lo && code <= hi) return current;
      continue;
    }
    ++i;  // separators
  }
  return EntryKind::kNone;
}

template <const char* Contents, template <int> class Procs, int Code>
constexpr RSPANPROCS FillEntry() {
  constexpr EntryKind kind = KindOf(Contents, Code);
  constexpr auto noPlain = static_cast<RFillSpanProc>(NoOpSpanProc);
  constexpr auto noCov = static_cast<RFillSpanCoverageProc>(NoOpSpanProc);
  if constexpr (kind == EntryKind::kNone) {
    return {nullptr, nullptr};
  } else if constexpr (kind == EntryKind::kNoOp) {
    return {noPlain, noCov};
  } else if constexpr (kind == EntryKind::kCoverageOnly) {
    return {noPlain, &Procs<Code>::Cov};
  } else if constexpr (kind == EntryKind::kPlainOnly) {
    return {&Procs<Code>::Plain, nullptr};
  } else {
    return {&Procs<Code>::Plain, &Procs<Code>::Cov};
  }
}

template <const char* Contents, template <int> class Procs, int Code>
constexpr RBLITSPANPROCS BlitEntry() {
  constexpr EntryKind kind = KindOf(Contents, Code);
  constexpr auto noPlain = static_cast<RBlitSpanProc>(NoOpSpanProc);
  constexpr auto noCov = static_cast<RBlitSpanCoverageProc>(NoOpSpanProc);
  if constexpr (kind == EntryKind::kNone) {
    return {nullptr, nullptr};
  } else if constexpr (kind == EntryKind::kNoOp) {
    return {noPlain, noCov};
  } else if constexpr (kind == EntryKind::kCoverageOnly) {
    return {noPlain, &Procs<Code>::Cov};
  } else if constexpr (kind == EntryKind::kPlainOnly) {
    return {&Procs<Code>::Plain, nullptr};
  } else {
    return {&Procs<Code>::Plain, &Procs<Code>::Cov};
  }
}

template <const char* Contents, template <int> class Procs>
constexpr FillSpanTable BuildFillTable() {
  return []<int... C>(std::integer_sequence<int, C...>) {
    return FillSpanTable{FillEntry<Contents, Procs, C>()...};
  }
  (std::make_integer_sequence<int, kRIPROPCodeCount>{});
}

template <const char* Contents, template <int> class Procs>
constexpr BlitSpanTable BuildBlitTable() {
  return []<int... C>(std::integer_sequence<int, C...>) {
    return BlitSpanTable{BlitEntry<Contents, Procs, C>()...};
  }
  (std::make_integer_sequence<int, kRIPROPCodeCount>{});
}

// A procedure that reads nothing and changes nothing, distinct from
// NoOpSpanProc: the plain form of REMOVEMATTE, which painters run.
void UnchangedSpanProc(const RSPANCTX* ctx, int32_t count, uint8_t* dst);
void UnchangedSpanProc(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src);

// The tables of each image type, defined by the type's own file.
extern const FillSpanTable kGrayFillTable;  // types 5 and 99
extern const BlitSpanTable kGrayBlitTable;
extern const FillSpanTable kSpotFillTable;  // type 19
extern const BlitSpanTable kSpotBlitTable;
extern const BlitSpanTable kChannel8Table;
extern const BlitSpanTable kChannel16Table;
extern const FillSpanTable kBitFillTable;  // type 6
extern const BlitSpanTable kBitBlitTable;
extern const FillSpanTable kPal8FillTable;  // type 10, 8 bits
extern const BlitSpanTable kPal8BlitTable;
extern const FillSpanTable kRGBFillTable;  // type 1
extern const BlitSpanTable kRGBBlitTable;
extern const FillSpanTable kLabFillTable;  // type 11
extern const BlitSpanTable kLabBlitTable;
extern const FillSpanTable kCMYKFillTable;  // type 3
extern const BlitSpanTable kCMYKBlitTable;
extern const FillSpanTable kRGBAFillTable;  // type 17
extern const BlitSpanTable kRGBABlitTable;
extern const FillSpanTable kBGRAFillTable;  // type 20
extern const BlitSpanTable kBGRABlitTable;
extern const FillSpanTable kRGB48FillTable;  // type 12
extern const BlitSpanTable kRGB48BlitTable;
extern const FillSpanTable kCMYK64FillTable;  // type 13
extern const BlitSpanTable kCMYK64BlitTable;
extern const FillSpanTable kGray16FillTable;  // type 14
extern const BlitSpanTable kGray16BlitTable;

// The mixed-coverage procedures of GetMixedCoverageProc that a type's own
// file knows of; null when `pair` is none of its entries that have one.
RFillSpanCoverageProc RGBMixedCoverageProc(const RSPANPROCS* pair);
RFillSpanCoverageProc FourByteMixedCoverageProc(const RSPANPROCS* pair, const RSPANCTX* ctx);

}  // namespace spans
