// Gray, spot and soft-mask spans, and the 8-bit channel procedures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/library_session.h"
#include "paint/spans/span_tables.h"
#include "span_test_util.h"

namespace {

using qmkrip_test::LibraryTest;
using span_test::BlitCtx;
using span_test::FillCtx;

class OneChannelSpans : public LibraryTest {};

uint8_t SolidCov(int type, int code, uint8_t d, uint8_t s, uint8_t a) {
  RSPANCTX ctx = FillCtx(CLR_COLORSPEC::MakeGRAY(s), 1);
  GetFillSpanProcs(type, 8, code)->coverage(&ctx, 1, &d, &a);
  return d;
}
uint8_t SolidPlain(int type, int code, uint8_t d, uint8_t s) {
  RSPANCTX ctx = FillCtx(CLR_COLORSPEC::MakeGRAY(s), 1);
  GetFillSpanProcs(type, 8, code)->plain(&ctx, 1, &d);
  return d;
}
uint8_t ImageCov(int type, int code, uint8_t d, uint8_t s, uint8_t a) {
  RBLITSPANCTX ctx = BlitCtx(1, 1);
  GetBlitSpanProcs(type, 8, code)->coverage(&ctx, 1, &d, &s, &a);
  return d;
}

// For every code but UNBLEND and REMOVEMATTE, every destination and operand
// byte: the plain form equals the coverage form at full coverage, in the solid
// and image-source tables of gray and spot images and in the channel table.
TEST_F(OneChannelSpans, PlainEqualsFullCoverage) {
  std::vector<uint8_t> dests(256), plain(256), cov(256), src(256);
  const std::vector<uint8_t> full(256, 255);
  for (int i = 0; i < 256; ++i) dests[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  for (int code = 0; code < kRIPROPCodeCount; ++code) {
    if (code == RIPROP_UNBLEND || code == RIPROP_REMOVEMATTE) continue;
    for (int type : {5, 19}) {
      const RSPANPROCS* fill = GetFillSpanProcs(type, 8, code);
      const RBLITSPANPROCS* blit = GetBlitSpanProcs(type, 8, code);
      if (fill->plain == nullptr) continue;
      for (int s = 0; s < 256; ++s) {
        RSPANCTX ctx = FillCtx(CLR_COLORSPEC::MakeGRAY(static_cast<uint8_t>(s)), 1);
        plain = dests;
        cov = dests;
        fill->plain(&ctx, 256, plain.data());
        fill->coverage(&ctx, 256, cov.data(), full.data());
        ASSERT_EQ(plain, cov) << "solid, type " << type << ", code " << code << ", s " << s;

        RBLITSPANCTX bctx = BlitCtx(1, 1);
        std::memset(src.data(), s, src.size());
        plain = dests;
        cov = dests;
        blit->plain(&bctx, 256, plain.data(), src.data());
        blit->coverage(&bctx, 256, cov.data(), src.data(), full.data());
        ASSERT_EQ(plain, cov) << "image, type " << type << ", code " << code << ", s " << s;
      }
    }
    const RBLITSPANPROCS* channel = GetChannelSpanProcs(8, code);
    if (channel->plain == nullptr) continue;
    for (int s = 0; s < 256; ++s) {
      RBLITSPANCTX bctx = BlitCtx(1, 1);
      std::memset(src.data(), s, src.size());
      plain = dests;
      cov = dests;
      channel->plain(&bctx, 256, plain.data(), src.data());
      channel->coverage(&bctx, 256, cov.data(), src.data(), full.data());
      ASSERT_EQ(plain, cov) << "channel table, code " << code << ", s " << s;
    }
  }
}

// The solid and image-source tables of one type compute the same bytes.
TEST_F(OneChannelSpans, SolidAndImageSourceAgree) {
  for (int type : {5, 19}) {
    for (int code = 0; code < kRIPROPCodeCount; ++code) {
      if (code == RIPROP_DISSOLVE || GetFillSpanProcs(type, 8, code)->plain == nullptr) continue;
      if (type == 19 && code == RIPROP_REMOVEMATTE) continue;  // matte from the spot density
      for (int d = 0; d < 256; d += 15)
        for (int s = 0; s < 256; s += 17)
          for (int a : {0, 1, 128, 254, 255})
            ASSERT_EQ(SolidCov(type, code, static_cast<uint8_t>(d), static_cast<uint8_t>(s),
                               static_cast<uint8_t>(a)),
                      ImageCov(type, code, static_cast<uint8_t>(d), static_cast<uint8_t>(s),
                               static_cast<uint8_t>(a)))
                << "type " << type << " code " << code << " d " << d << " s " << s << " a " << a;
    }
  }
}

struct CovCase {
  int code;
  int d, s, a;
  int expected;
};

TEST_F(OneChannelSpans, GrayListedValues) {
  const CovCase cases[] = {
      {RIPROP_ADD, 250, 10, 128, 255},  // adds t[s*a], no blend (253)
      {RIPROP_ADD, 200, 100, 128, 250},         {RIPROP_SUBTRACT, 100, 200, 128, 0},
      {RIPROP_OUTSIDE, 77, 200, 255, 77},  // full coverage leaves the pixel
      {RIPROP_OUTSIDE, 77, 200, 0, 200},   // no coverage writes the colour
      {RIPROP_UNBLEND, 255, 0, 255, 254},       {RIPROP_UNBLEND, 10, 99, 0, 99},
      {RIPROP_UNBLEND, 120, 120, 255, 120},     {RIPROP_REMOVEMATTE, 40, 10, 0, 40},
      {RIPROP_REMOVEMATTE, 255, 0, 1, 255},     {RIPROP_REMOVEMATTE, 0, 255, 1, 0},
      {RIPROP_REMOVEMATTE, 101, 100, 255, 100},  // one above the matte drops by 1
      {RIPROP_REMOVEMATTE, 99, 100, 255, 99},   {RIPROP_DIVIDE, 100, 0, 128, 100 + 155 * 128 / 255},
      {RIPROP_DIVIDE, 100, 0, 0, 100},          {RIPROP_DIVIDE, 100, 0, 255, 255},
      {RIPROP_DISSOLVE, 3, 200, 255, 200},      {RIPROP_LIGHTER, 100, 50, 255, 100},
      {RIPROP_DARKER, 100, 50, 255, 50},
  };
  for (const CovCase& c : cases) {
    EXPECT_EQ(SolidCov(5, c.code, static_cast<uint8_t>(c.d), static_cast<uint8_t>(c.s),
                       static_cast<uint8_t>(c.a)),
              c.expected)
        << "code " << c.code << " d " << c.d << " s " << c.s << " a " << c.a;
  }
  EXPECT_EQ(SolidPlain(5, RIPROP_DIVIDE, 100, 0), 255);
  EXPECT_EQ(SolidPlain(5, RIPROP_DIVIDE, 100, 200), 127);
  EXPECT_EQ(SolidPlain(5, RIPROP_DODGE, 128, 128), 255);
  EXPECT_EQ(SolidPlain(5, RIPROP_REMOVEMATTE, 101, 100), 101);
}

TEST_F(OneChannelSpans, SpotWorksOnInk) {
  for (int d = 0; d < 256; ++d) {
    const auto dv = static_cast<uint8_t>(d);
    EXPECT_EQ(SolidPlain(19, RIPROP_ADD, dv, 0), 0);
    EXPECT_EQ(SolidPlain(19, RIPROP_ADD, dv, 255), d);
    EXPECT_EQ(SolidPlain(19, RIPROP_LIGHTER, dv, 100), d < 100 ? d : 100);
    EXPECT_EQ(SolidPlain(19, RIPROP_DARKER, dv, 100), d > 100 ? d : 100);
    EXPECT_EQ(SolidPlain(19, RIPROP_SCREEN, dv, 255), d);  // SCREEN of spot = product
    for (int s = 0; s < 256; s += 5) {
      const auto sv = static_cast<uint8_t>(s);
      // MULTIPLY of ink values is SCREEN of the stored values.
      EXPECT_EQ(SolidPlain(19, RIPROP_MULTIPLY, dv, sv), SolidPlain(5, RIPROP_SCREEN, dv, sv));
      EXPECT_EQ(SolidPlain(19, RIPROP_MULTIPLYINVERSE, dv, sv),
                ImageCov(19, RIPROP_MULTIPLYINVERSE, dv, sv, 255));
    }
  }
  // The solid REMOVEMATTE of spot images takes its matte from the density.
  RSPANCTX ctx = FillCtx(CLR_COLORSPEC::MakeSPOT(0x0164), 1);
  uint8_t d = 0x65;
  const uint8_t a = 255;
  GetFillSpanProcs(19, 8, RIPROP_REMOVEMATTE)->coverage(&ctx, 1, &d, &a);
  EXPECT_EQ(d, 0x64);
}

TEST_F(OneChannelSpans, DissolveAtNoCoverageStillPaintsAboutOneIn256) {
  std::vector<uint8_t> row(256 * 64, 0);
  const std::vector<uint8_t> none(row.size(), 0);
  RSPANCTX ctx = FillCtx(CLR_COLORSPEC::MakeGRAY(255), 1);
  GetFillSpanProcs(5, 8, RIPROP_DISSOLVE)
      ->coverage(&ctx, static_cast<int32_t>(row.size()), row.data(), none.data());
  int painted = 0;
  for (uint8_t v : row) painted += v == 255;
  EXPECT_GT(painted, 20);
  EXPECT_LT(painted, 150);
}

// The removematte coverage form of the solid table steps by the bytes per
// pixel of the span context.
TEST_F(OneChannelSpans, RemoveMatteStepsByBytesPerPixel) {
  uint8_t row[6] = {101, 101, 101, 101, 101, 101};
  const uint8_t cov[3] = {255, 255, 255};
  RSPANCTX ctx = FillCtx(CLR_COLORSPEC::MakeGRAY(100), 2);
  GetFillSpanProcs(5, 8, RIPROP_REMOVEMATTE)->coverage(&ctx, 3, row, cov);
  const uint8_t expected[6] = {100, 101, 100, 101, 100, 101};
  EXPECT_EQ(0, std::memcmp(row, expected, 6));
}

TEST_F(OneChannelSpans, ChannelProceduresFollowStepsAndChannelCount) {
  // k = 1 with steps of 3: a copy writes only the selected byte of each pixel.
  uint8_t dst[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const uint8_t src[12] = {50, 0, 0, 0, 60, 0, 0, 0, 70, 0, 0, 0};
  RBLITSPANCTX ctx = BlitCtx(3, 1);
  ctx.srcStep = 4;
  GetChannelSpanProcs(8, RIPROP_COPY)->plain(&ctx, 3, dst + 1, src);
  const uint8_t copied[9] = {1, 50, 3, 4, 60, 6, 7, 70, 9};
  EXPECT_EQ(0, std::memcmp(dst, copied, 9));

  // k = 4 processes all four bytes; k = 3 the low three; k = 2 none.
  for (uint32_t k : {4u, 3u, 2u, 1u}) {
    uint8_t px[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    RBLITSPANCTX c4 = BlitCtx(4, k);
    GetChannelSpanProcs(8, RIPROP_INVERT)->plain(&c4, 2, px, nullptr);
    const int changed = k == 2 ? 0 : static_cast<int>(k);
    for (int p = 0; p < 2; ++p)
      for (int b = 0; b < 4; ++b) {
        const int before = 10 * (4 * p + b + 1);
        EXPECT_EQ(px[4 * p + b], b < changed ? 255 - before : before) << "k " << k;
      }
  }

  // A channel blit of OVERPRINT or UNBLEND changes nothing.
  for (int code : {RIPROP_OVERPRINT, RIPROP_UNBLEND}) {
    uint8_t d[4] = {1, 2, 3, 4};
    const uint8_t s[4] = {9, 9, 9, 9};
    const uint8_t a[4] = {0, 100, 200, 255};
    RBLITSPANCTX c1 = BlitCtx(1, 1);
    GetChannelSpanProcs(8, code)->plain(&c1, 4, d, s);
    GetChannelSpanProcs(8, code)->coverage(&c1, 4, d, s, a);
    const uint8_t same[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, std::memcmp(d, same, 4)) << code;
  }
}

}  // namespace
