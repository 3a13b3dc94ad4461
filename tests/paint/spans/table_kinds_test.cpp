// What every table holds for every code, against the documented tables.
#include <gtest/gtest.h>

#include "paint/spans/span_tables.h"
#include "span_test_util.h"

namespace {

using span_test::KindName;
using span_test::ParseKinds;

struct TypeTables {
  int type;
  int bits;
  const char* fill;
  const char* blit;
};

constexpr const char* kRGBFill = "P:0-20,24-26,28-34,36,37,41 C:27,38 N:21-23,35";
constexpr const char* kRGBBlit = "P:0-20,24-26,28-34,36,37,40,41 C:27,38 N:21-23,35";
constexpr const char* kCMYK = "P:0-13,18-21,24-26,28-34,36,37,41 C:27,38 N:22,23,35";
constexpr const char* kGray = "P:0-13,18,24-26,28-34,36,37,41 C:27,38 N:14-17,19-23,35";
constexpr const char* kLab = "P:0-12,17-20,24-26,28-34,36,37,41 C:27 N:21-23,35,38";
constexpr const char* kSpot = "P:0-13,18,24-26,28-34,36,37,41 C:27 N:14-17,19-23,35,38";

const TypeTables kTables[] = {
    {1, 24, kRGBFill, kRGBBlit},
    {3, 32, kCMYK, kCMYK},
    {5, 8, kGray, kGray},
    {99, 8, kGray, kGray},
    {6, 1, "P:0-9,11,12,18,24-26,28,30-34,36,37 N:14-17,19-23,29,35,38",
     "P:0-9,11,12,17,18,24-26,28,30-34,36,37 N:14-16,19-23,29,35,38"},
    {10, 8, "P:0,18,37 N:19-23,35,38", "L:0,18,37 N:19-23,38"},
    {11, 24, kLab, kLab},
    {12, 48, "P:0,37,41 N:18-23,35,38", "P:0,18-20,37,41 N:21-23,35,38"},
    {13, 64, "P:0,37 N:18-23,35,38", "P:0-13,18-21,24-26,28-34,36,37,41 C:27 N:22,23,35,38"},
    {14, 16, "P:0,37,41 N:18-23,35,38", "P:0,18,37,41 N:19-23,35,38"},
    {17, 32, kRGBFill, kRGBBlit},
    {19, 8, kSpot, kSpot},
    {20, 32, kRGBFill, kRGBBlit},
};

TEST(SpanTableKinds, EveryCodeOfEveryTypeHoldsItsDocumentedKind) {
  for (const TypeTables& tt : kTables) {
    const auto fill = ParseKinds(tt.fill);
    const auto blit = ParseKinds(tt.blit);
    for (int code = 0; code < kRIPROPCodeCount; ++code) {
      const RSPANPROCS* f = GetFillSpanProcs(tt.type, tt.bits, code);
      const RBLITSPANPROCS* b = GetBlitSpanProcs(tt.type, tt.bits, code);
      ASSERT_NE(f, nullptr) << "type " << tt.type;
      ASSERT_NE(b, nullptr) << "type " << tt.type;
      EXPECT_STREQ(KindName(GetSpanEntryKind(*f)), KindName(fill[static_cast<size_t>(code)]))
          << "solid table of type " << tt.type << ", code " << code;
      EXPECT_STREQ(KindName(GetSpanEntryKind(*b)), KindName(blit[static_cast<size_t>(code)]))
          << "image-source table of type " << tt.type << ", code " << code;
    }
  }
}

TEST(SpanTableKinds, ChannelTables) {
  const auto k8 = ParseKinds("P:0-13,18,24-26,28-34,36,41 C:27 N:14-17,19-23,35,37,38");
  const auto k16 = ParseKinds("P:0-13,18,24-26,28-34,36,41 C:27 N:14-17,19-23,35,38");
  for (int code = 0; code < kRIPROPCodeCount; ++code) {
    EXPECT_STREQ(KindName(GetSpanEntryKind(*GetChannelSpanProcs(8, code))),
              KindName(k8[static_cast<size_t>(code)]))
        << "8-bit channel table, code " << code;
    EXPECT_STREQ(KindName(GetSpanEntryKind(*GetChannelSpanProcs(16, code))),
              KindName(k16[static_cast<size_t>(code)]))
        << "16-bit channel table, code " << code;
  }
  EXPECT_EQ(GetChannelSpanProcs(4, 0), nullptr);
}

TEST(SpanTableKinds, LookupRules) {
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
