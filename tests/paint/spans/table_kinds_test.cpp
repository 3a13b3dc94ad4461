// What every table holds for every code, seen from what its procedures do:
// a form that changes some of many random pixels is a procedure, one that
// leaves them all as they were changes nothing, against the tables as the
// documentation of the codes prints them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/library_session.h"
#include "paint/spans/span_tables.h"
#include "qmkrip/colormap.h"
#include "qmkrip/image.h"

namespace {

// What an entry is, named as the tables name it.
enum class Kind { kNone, kProcedures, kCoverageOnly, kPlainOnly, kNoOp, kOther };

const char* Name(Kind k) {
  switch (k) {
    case Kind::kNone: return "none";
    case Kind::kProcedures: return "procedures";
    case Kind::kCoverageOnly: return "coverage only";
    case Kind::kPlainOnly: return "plain form only";
    case Kind::kNoOp: return "no-op";
    case Kind::kOther:
      return "a form that changes nothing beside none, or a plain one beside a coverage one that "
             "does nothing";
  }
  return "?";
}

// The library's own account of an entry.
Kind KindOf(SpanEntryKind k) {
  switch (k) {
    case SpanEntryKind::kNone: return Kind::kNone;
    case SpanEntryKind::kProcedures: return Kind::kProcedures;
    case SpanEntryKind::kCoverageOnly: return Kind::kCoverageOnly;
    case SpanEntryKind::kPlainOnly: return Kind::kPlainOnly;
    case SpanEntryKind::kNoOp: return Kind::kNoOp;
  }
  return Kind::kOther;
}

// A table row as printed: "procedures 0-20, 24-26; coverage only 27, 38;
// no-op 21-23, 35; none 39, 40" (a kind's name, then codes and ranges; a
// kind ends at the semicolon). Every code must be named exactly once.
std::vector<Kind> ParseRow(const std::string& row) {
  std::vector<Kind> kinds(kRIPROPCodeCount, Kind::kNone);
  std::vector<int> named(kRIPROPCodeCount, 0);
  size_t at = 0;
  while (at < row.size()) {
    const size_t end = std::min(row.find(';', at), row.size());
    std::string part = row.substr(at, end - at);
    at = end + 1;
    const size_t digits = part.find_first_of("0123456789");
    std::string name = part.substr(0, digits);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
      name.erase(0, 1);
    const Kind kind = name == "procedures"                        ? Kind::kProcedures
                      : name == "coverage only"                   ? Kind::kCoverageOnly
                      : name == "plain form only (coverage null)" ? Kind::kPlainOnly
                      : name == "no-op"                           ? Kind::kNoOp
                      : name == "none"                            ? Kind::kNone
                                                                  : static_cast<Kind>(-1);
    EXPECT_NE(kind, static_cast<Kind>(-1)) << "kind \"" << name << "\" in " << row;
    const char* p = part.c_str() + digits;
    while (*p != '\0') {
      char* next = nullptr;
      const long lo = std::strtol(p, &next, 10);
      long hi = lo;
      if (*next == '-') hi = std::strtol(next + 1, &next, 10);
      for (long code = lo; code <= hi; ++code) {
        kinds[static_cast<size_t>(code)] = kind;
        ++named[static_cast<size_t>(code)];
      }
      p = next;
      while (*p == ',' || *p == ' ') ++p;
    }
  }
  for (int code = 0; code < kRIPROPCodeCount; ++code) {
    EXPECT_EQ(named[static_cast<size_t>(code)], 1) << "code " << code << " in " << row;
  }
  return kinds;
}

// The rows of the code tables.
constexpr const char* kRGBFill =
    "procedures 0-20, 24-26, 28-34, 36, 37, 41; coverage only 27, 38; no-op 21-23, 35; none 39, 40";
constexpr const char* kRGBBlit =
    "procedures 0-20, 24-26, 28-34, 36, 37, 40, 41; coverage only 27, 38; no-op 21-23, 35; none 39";
constexpr const char* kCMYK =
    "procedures 0-13, 18-21, 24-26, 28-34, 36, 37, 41; coverage only 27, 38; no-op 22, 23, 35; "
    "none 14-17, 39, 40";
constexpr const char* kGray =
    "procedures 0-13, 18, 24-26, 28-34, 36, 37, 41; coverage only 27, 38; no-op 14-17, 19-23, 35; "
    "none 39, 40";
constexpr const char* kLab =
    "procedures 0-12, 17-20, 24-26, 28-34, 36, 37, 41; coverage only 27; no-op 21-23, 35, 38; "
    "none 13-16, 39, 40";
constexpr const char* kSpot =
    "procedures 0-13, 18, 24-26, 28-34, 36, 37, 41; coverage only 27; no-op 14-17, 19-23, 35, 38; "
    "none 39, 40";

struct TypeRows {
  uint32_t type;
  int bits;
  const char* fill;
  const char* blit;
};

const TypeRows kRows[] = {
    {1, 24, kRGBFill, kRGBBlit},
    {3, 32, kCMYK, kCMYK},
    {5, 8, kGray, kGray},
    {99, 8, kGray, kGray},
    {6, 1,
     "procedures 0-9, 11, 12, 18, 24-26, 28, 30-34, 36, 37; no-op 14-17, 19-23, 29, 35, 38; "
     "none 10, 13, 27, 39-41",
     "procedures 0-9, 11, 12, 17, 18, 24-26, 28, 30-34, 36, 37; no-op 14-16, 19-23, 29, 35, 38; "
     "none 10, 13, 27, 39-41"},
    {10, 8, "procedures 0, 18, 37; no-op 19-23, 35, 38; none 1-17, 24-34, 36, 39-41",
     "plain form only (coverage null) 0, 18, 37; no-op 19-23, 38; none 1-17, 24-36, 39-41"},
    {11, 24, kLab, kLab},
    {12, 48, "procedures 0, 37, 41; no-op 18-23, 35, 38; none 1-17, 24-34, 36, 39, 40",
     "procedures 0, 18-20, 37, 41; no-op 21-23, 35, 38; none 1-17, 24-34, 36, 39, 40"},
    {13, 64, "procedures 0, 37; no-op 18-23, 35, 38; none 1-17, 24-34, 36, 39-41",
     "procedures 0-13, 18-21, 24-26, 28-34, 36, 37, 41; coverage only 27; no-op 22, 23, 35, 38; "
     "none 14-17, 39, 40"},
    {14, 16, "procedures 0, 37, 41; no-op 18-23, 35, 38; none 1-17, 24-34, 36, 39, 40",
     "procedures 0, 18, 37, 41; no-op 19-23, 35, 38; none 1-17, 24-34, 36, 39, 40"},
    {17, 32, kRGBFill, kRGBBlit},
    {19, 8, kSpot, kSpot},
    {20, 32, kRGBFill, kRGBBlit},
};

constexpr int kPixels = 64;
constexpr int kTrials = 12;

struct ImageDeleter {
  void operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
};

// Random pixels of `bytes` bytes, colours of the type and the coverage the
// probes run with.
class Prober {
 public:
  Prober(uint32_t type, int bits) : bits_(bits), rng_(type * 7919u + static_cast<uint32_t>(bits)) {
    // A one-pixel image of the type gives colours in its own form (and, for
    // paletted images, the palette their procedures look colours up in).
    image_.reset(type == R_IMG_PALETTED
                     ? RIPCreateImageEx2(R_IMG_SYSPAL8, 1, 1, 0, 0, 1, nullptr, nullptr)
                     : RIPCreateImageEx2(type, 1, 1, 0, 0, 1, nullptr, nullptr));
  }
  bool ready() const { return image_ != nullptr; }

  size_t RowBytes() const { return (static_cast<size_t>(kPixels) * bits_ + 7) / 8; }
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng_());
    // 16-bit paletted-free types read any value; paletted rows hold indices
    // that exist in the palette.
    if (image_->type == R_IMG_PALETTED) {
      for (uint8_t& b : v) b = static_cast<uint8_t>(b % image_->palette->count);
    }
    return v;
  }
  std::vector<uint8_t> Coverage() {
    std::vector<uint8_t> v(kPixels);
    for (uint8_t& b : v) b = static_cast<uint8_t>(64 + rng_() % 192);
    return v;
  }
  RSPANCTX FillContext() {
    RSPANCTX ctx{};
    ctx.palette = image_->palette;
    ctx.bytesPerPixel = static_cast<uint32_t>(bits_ + 7) / 8;
    const CLR_COLORSPEC rgb = CLR_COLORSPEC::MakeRGB(
        static_cast<uint8_t>(rng_()), static_cast<uint8_t>(rng_()), static_cast<uint8_t>(rng_()));
    EXPECT_EQ(RIPConvertColorForImage(ColorSystem::ColorContext::GetActiveColorContext(),
                                      &ctx.color, image_.get(), &rgb),
              1);
    return ctx;
  }
  RBLITSPANCTX BlitContext(uint32_t channels) const {
    RBLITSPANCTX ctx{};
    ctx.srcPalette = ctx.dstPalette = image_->palette;
    ctx.srcStep = ctx.dstStep = static_cast<uint32_t>(bits_ + 7) / 8;
    ctx.channelCount = channels;
    return ctx;
  }

 private:
  int bits_;
  std::mt19937 rng_;
  std::unique_ptr<_RIMAGE, ImageDeleter> image_;
};

// The kind of an entry from whether each form changes random pixels.
Kind KindOf(bool hasPlain, bool plainChanges, bool hasCoverage, bool coverageChanges) {
  if (!hasPlain && !hasCoverage) return Kind::kNone;
  if (hasPlain != hasCoverage) return hasPlain && plainChanges ? Kind::kPlainOnly : Kind::kOther;
  if (plainChanges && coverageChanges) return Kind::kProcedures;
  if (!plainChanges && coverageChanges) return Kind::kCoverageOnly;
  if (!plainChanges && !coverageChanges) return Kind::kNoOp;
  return Kind::kOther;
}

// Remove matte (code 41) is the one code whose plain forms change nothing yet
// are procedures of their own (so that a painter runs them), not the shared
// empty procedure: seen as "coverage only", they count as procedures.
template <class Entry>
Kind RemoveMatteRule(int code, const Entry* entry, Kind seen) {
  if (code == RIPROP_REMOVEMATTE && seen == Kind::kCoverageOnly && !IsNoOpSpanProc(entry->plain)) {
    return Kind::kProcedures;
  }
  return seen;
}

Kind ProbeFill(Prober& p, const RSPANPROCS* entry) {
  bool plain = false, coverage = false;
  for (int t = 0; t < kTrials; ++t) {
    RSPANCTX ctx = p.FillContext();
    const std::vector<uint8_t> before = p.Bytes(p.RowBytes());
    const std::vector<uint8_t> cov = p.Coverage();
    std::vector<uint8_t> row = before;
    if (entry->plain) entry->plain(&ctx, kPixels, row.data());
    plain |= row != before;
    row = before;
    if (entry->coverage) entry->coverage(&ctx, kPixels, row.data(), cov.data());
    coverage |= row != before;
  }
  return KindOf(entry->plain != nullptr, plain, entry->coverage != nullptr, coverage);
}

Kind ProbeBlit(Prober& p, const RBLITSPANPROCS* entry, uint32_t channels, size_t rowBytes) {
  bool plain = false, coverage = false;
  const RBLITSPANCTX ctx = p.BlitContext(channels);
  for (int t = 0; t < kTrials; ++t) {
    const std::vector<uint8_t> before = p.Bytes(rowBytes);
    const std::vector<uint8_t> src = p.Bytes(rowBytes);
    const std::vector<uint8_t> cov = p.Coverage();
    std::vector<uint8_t> row = before;
    if (entry->plain) entry->plain(&ctx, kPixels, row.data(), src.data());
    plain |= row != before;
    row = before;
    if (entry->coverage) entry->coverage(&ctx, kPixels, row.data(), src.data(), cov.data());
    coverage |= row != before;
  }
  return KindOf(entry->plain != nullptr, plain, entry->coverage != nullptr, coverage);
}

// The channel count the blit engine runs a same-type blit with.
uint32_t BlitChannels(uint32_t type, int bits) {
  if (bits < 8) return 1;
  if (type == R_IMG_RGBA32 || type == R_IMG_BGRA32) return 3;
  return static_cast<uint32_t>(bits / 8);
}

class SpanTableKinds : public qmkrip_test::LibraryTest {};

TEST_F(SpanTableKinds, EveryCodeOfEveryTypeDoesWhatItsTableSays) {
  for (const TypeRows& r : kRows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type);
    const std::vector<Kind> fill = ParseRow(r.fill);
    const std::vector<Kind> blit = ParseRow(r.blit);
    Prober prober(r.type, r.bits);
    ASSERT_TRUE(prober.ready());
    for (int code = 0; code < kRIPROPCodeCount; ++code) {
      const RSPANPROCS* f = GetFillSpanProcs(static_cast<int>(r.type), r.bits, code);
      const RBLITSPANPROCS* b = GetBlitSpanProcs(static_cast<int>(r.type), r.bits, code);
      ASSERT_NE(f, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_STREQ(Name(RemoveMatteRule(code, f, ProbeFill(prober, f))),
                   Name(fill[static_cast<size_t>(code)]))
          << "solid table, code " << code;
      EXPECT_STREQ(
          Name(RemoveMatteRule(
              code, b, ProbeBlit(prober, b, BlitChannels(r.type, r.bits), prober.RowBytes()))),
          Name(blit[static_cast<size_t>(code)]))
          << "image-source table, code " << code;
      // GetSpanEntryKind says the same.
      EXPECT_EQ(KindOf(GetSpanEntryKind(*f)), fill[static_cast<size_t>(code)]) << "code " << code;
      EXPECT_EQ(KindOf(GetSpanEntryKind(*b)), blit[static_cast<size_t>(code)]) << "code " << code;
    }
  }
}

TEST_F(SpanTableKinds, ChannelTables) {
  // 8-bit channels: the one-channel procedures with OVERPRINT (37) doing
  // nothing; 16-bit channels: 37, 39 and 40 empty.
  const std::vector<Kind> k8 = ParseRow(
      "procedures 0-13, 18, 24-26, 28-34, 36, 41; coverage only 27; no-op 14-17, 19-23, 35, 37, "
      "38; "
      "none 39, 40");
  const std::vector<Kind> k16 = ParseRow(
      "procedures 0-13, 18, 24-26, 28-34, 36, 41; coverage only 27; no-op 14-17, 19-23, 35, 38; "
      "none 37, 39, 40");
  Prober eight(R_IMG_GRAY8, 8), sixteen(R_IMG_GRAY16, 16);
  ASSERT_TRUE(eight.ready() && sixteen.ready());
  for (int code = 0; code < kRIPROPCodeCount; ++code) {
    const RBLITSPANPROCS* e8 = GetChannelSpanProcs(8, code);
    const RBLITSPANPROCS* e16 = GetChannelSpanProcs(16, code);
    EXPECT_STREQ(Name(RemoveMatteRule(code, e8, ProbeBlit(eight, e8, 1, kPixels))),
                 Name(k8[static_cast<size_t>(code)]))
        << "8-bit channel table, code " << code;
    EXPECT_STREQ(Name(RemoveMatteRule(code, e16, ProbeBlit(sixteen, e16, 2, 2 * kPixels))),
                 Name(k16[static_cast<size_t>(code)]))
        << "16-bit channel table, code " << code;
    EXPECT_EQ(KindOf(GetSpanEntryKind(*e8)), k8[static_cast<size_t>(code)]) << "code " << code;
    EXPECT_EQ(KindOf(GetSpanEntryKind(*e16)), k16[static_cast<size_t>(code)]) << "code " << code;
  }
  EXPECT_EQ(GetChannelSpanProcs(4, 0), nullptr);
}

TEST_F(SpanTableKinds, LookupRules) {
  // Soft masks share the gray tables entry for entry.
  for (int code = 0; code < kRIPROPCodeCount; ++code) {
    EXPECT_EQ(GetFillSpanProcs(99, 8, code), GetFillSpanProcs(5, 8, code));
    EXPECT_EQ(GetBlitSpanProcs(99, 8, code), GetBlitSpanProcs(5, 8, code));
  }
  // Types without tables, paletted images below 8 bits, codes outside 0..41.
  for (int type : {0, 2, 4, 7, 8, 9, 15, 16, 18, 21, 98, 100, -1}) {
    EXPECT_EQ(GetFillSpanProcs(type, 8, 0), nullptr) << type;
    EXPECT_EQ(GetBlitSpanProcs(type, 8, 0), nullptr) << type;
  }
  EXPECT_EQ(GetFillSpanProcs(10, 4, 0), nullptr);
  EXPECT_EQ(GetFillSpanProcs(10, 1, 0), nullptr);
  EXPECT_EQ(GetBlitSpanProcs(10, 4, 0), nullptr);
  for (int code : {-1, 42, 0xFFFF, 1 << 20}) {
    EXPECT_EQ(GetFillSpanProcs(5, 8, code), nullptr) << code;
    EXPECT_EQ(GetBlitSpanProcs(5, 8, code), nullptr) << code;
    EXPECT_EQ(GetChannelSpanProcs(8, code), nullptr) << code;
  }
  // REMOVEMATTE's plain form is a procedure that changes nothing, not the
  // shared empty procedure, so painters run it.
  EXPECT_FALSE(IsNoOpSpanProc(GetFillSpanProcs(5, 8, RIPROP_REMOVEMATTE)->plain));
}

}  // namespace
