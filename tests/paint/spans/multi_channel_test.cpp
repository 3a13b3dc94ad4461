// RGB, Lab, CMYK, RGBA and BGRA spans.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/library_session.h"
#include "paint/spans/span_math.h"
#include "paint/spans/span_tables.h"
#include "span_test_util.h"

namespace {

using span_test::BlitCtx;
using span_test::FillCtx;

class MultiChannelSpans : public qmkrip_test::LibraryTest {};

using Px = std::array<uint8_t, 4>;

Px Fill(int type, int code, const CLR_COLORSPEC& colour, Px d, int a = -1) {
  const int bytes = type == 1 || type == 11 ? 3 : 4;
  RSPANCTX ctx = FillCtx(colour, static_cast<uint32_t>(bytes));
  const RSPANPROCS* p = GetFillSpanProcs(type, bytes * 8, code);
  const uint8_t cov = static_cast<uint8_t>(a);
  if (a < 0)
    p->plain(&ctx, 1, d.data());
  else
    p->coverage(&ctx, 1, d.data(), &cov);
  return d;
}

Px Blit(int type, int code, Px s, Px d, int a = -1, uint32_t k = 0) {
  const int bytes = type == 1 || type == 11 ? 3 : 4;
  RBLITSPANCTX ctx = BlitCtx(static_cast<uint32_t>(bytes), k ? k : (type == 3 ? 4 : 3));
  const RBLITSPANPROCS* p = GetBlitSpanProcs(type, bytes * 8, code);
  const uint8_t cov = static_cast<uint8_t>(a);
  if (a < 0)
    p->plain(&ctx, 1, d.data(), s.data());
  else
    p->coverage(&ctx, 1, d.data(), s.data(), &cov);
  return d;
}

CLR_COLORSPEC CMYK(Px c) { return CLR_COLORSPEC::MakeCMYK255(c[0], c[1], c[2], c[3]); }

TEST_F(MultiChannelSpans, CMYKInkRules) {
  const Px px = {10, 100, 200, 60};
  EXPECT_EQ(Fill(3, RIPROP_ADD, CMYK({0, 0, 0, 0}), px), (Px{0, 0, 0, 0}));
  EXPECT_EQ(Fill(3, RIPROP_ADD, CMYK({255, 0, 0, 0}), px)[0], 10);
  EXPECT_EQ(Fill(3, RIPROP_MULTIPLY, CMYK({0, 0, 0, 0}), px), px);
  EXPECT_EQ(Fill(3, RIPROP_SCREEN, CMYK({255, 255, 255, 255}), px), px);
  EXPECT_EQ(Fill(3, RIPROP_SCREEN, CMYK({0, 0, 0, 0}), px), (Px{0, 0, 0, 0}));
  EXPECT_EQ(Fill(3, RIPROP_DIVIDE, CMYK({255, 255, 255, 255}), px), (Px{0, 0, 0, 0}));
  for (int a : {-1, 0, 128, 255}) {
    EXPECT_EQ(Fill(3, RIPROP_OVERPRINT, CMYK({0, 0, 0, 0}), px, a), px);
    const Px k = Fill(3, RIPROP_OVERPRINT, CMYK({0, 0, 0, 255}), px, a);
    EXPECT_EQ((Px{k[0], k[1], k[2], 0}), (Px{10, 100, 200, 0})) << a;
  }
  EXPECT_EQ(Fill(3, RIPROP_OVERPRINT, CMYK({0, 0, 0, 255}), px)[3], 255);
  EXPECT_EQ(Fill(3, RIPROP_MULTIPLYLIGHTNESS, CMYK({0, 0, 0, 0}), px), px);
  EXPECT_EQ(Fill(3, RIPROP_MULTIPLYLIGHTNESS, CMYK({255, 255, 255, 255}), px),
            (Px{255, 255, 255, 255}));
  // Equal ink luminance: LIGHTER keeps the pixel, DARKER writes the colour.
  const Px same = {0, 90, 190, 70};  // each ink plus black as in px: the same luminance
  EXPECT_EQ(Fill(3, RIPROP_LIGHTER, CMYK(same), px), px);
  EXPECT_EQ(Fill(3, RIPROP_DARKER, CMYK(same), px), same);
  // CHANNEL2 with coverage changes only byte 1.
  const Px c2 = Fill(3, RIPROP_CHANNEL2, CMYK({255, 255, 255, 255}), px, 128);
  EXPECT_EQ((Px{c2[0], c2[2], c2[3], 0}), (Px{10, 200, 60, 0}));
  EXPECT_NE(c2[1], 100);
}

// For a source pixel equal to the colour, the image-source table of CMYK, RGB
// and Lab gives the solid table's bytes, for every code both tables hold.
TEST_F(MultiChannelSpans, SolidAndImageSourceAgree) {
  std::srand(3);
  for (int type : {1, 3, 11}) {
    for (int code = 0; code < kRIPROPCodeCount; ++code) {
      if (code == RIPROP_DISSOLVE) continue;
      const int bytes = type == 3 ? 4 : 3;
      const RSPANPROCS* f = GetFillSpanProcs(type, bytes * 8, code);
      if (f->plain == nullptr || GetBlitSpanProcs(type, bytes * 8, code)->plain == nullptr)
        continue;
      for (int trial = 0; trial < 200; ++trial) {
        Px s{}, d{};
        for (int c = 0; c < bytes; ++c) {
          s[static_cast<size_t>(c)] = static_cast<uint8_t>(std::rand());
          d[static_cast<size_t>(c)] = static_cast<uint8_t>(std::rand());
        }
        const CLR_COLORSPEC colour = type == 3    ? CMYK(s)
                                     : type == 11 ? CLR_COLORSPEC::MakeLAB255(s[0], s[1], s[2])
                                                  : CLR_COLORSPEC::MakeRGB(s[2], s[1], s[0]);
        const int a = std::rand() & 255;
        EXPECT_EQ(Fill(type, code, colour, d), Blit(type, code, s, d)) << type << " " << code;
        EXPECT_EQ(Fill(type, code, colour, d, a), Blit(type, code, s, d, a))
            << "type " << type << " code " << code << " a " << a;
      }
    }
  }
}

TEST_F(MultiChannelSpans, RGBAndLabListedValues) {
  const Px px = {30, 90, 200, 0};  // blue, green, red
  // Code 10 with blue 0 and red 255: blue bytes 255, red bytes kept.
  const Px div = Fill(1, RIPROP_DIVIDE, CLR_COLORSPEC::MakeRGB(255, 128, 0), px);
  EXPECT_EQ(div[0], 255);
  EXPECT_EQ(div[2], 200);
  // Code 12 with exactly the pixel's luminance replaces on RGB; Lab keeps on equal L.
  const CLR_COLORSPEC same = CLR_COLORSPEC::MakeRGB(px[2], px[1], px[0]);
  EXPECT_EQ(Fill(1, RIPROP_DARKER, same, px), px);
  EXPECT_EQ(Fill(11, RIPROP_DARKER, CLR_COLORSPEC::MakeLAB255(30, 1, 2), px), px);
  EXPECT_EQ(Fill(11, RIPROP_LIGHTER, CLR_COLORSPEC::MakeLAB255(31, 1, 2), px), (Px{31, 1, 2, 0}));
  EXPECT_EQ(Fill(11, RIPROP_DARKER, CLR_COLORSPEC::MakeLAB255(29, 1, 2), px), (Px{29, 1, 2, 0}));
  // Lab multiply: a = 200 by 200 gives 232; L by the table.
  const Px lab =
      Fill(11, RIPROP_MULTIPLY, CLR_COLORSPEC::MakeLAB255(255, 200, 100), {77, 200, 100, 0});
  EXPECT_EQ(lab[0], 77);
  EXPECT_EQ(lab[1], 232);
  EXPECT_EQ(lab[2], (100 * 100) >> 7);
  // REMOVEMATTE: matte equal to the pixel leaves it; full coverage drops a
  // byte above its matte by 1.
  for (int a : {0, 1, 128, 255}) EXPECT_EQ(Fill(1, RIPROP_REMOVEMATTE, same, px, a), px);
  EXPECT_EQ(Fill(1, RIPROP_REMOVEMATTE, CLR_COLORSPEC::MakeRGB(199, 89, 29), px, 255),
            (Px{29, 89, 199, 0}));
  // A gray colour fills with one byte.
  std::vector<uint8_t> row(30, 7);
  RSPANCTX ctx = FillCtx(CLR_COLORSPEC::MakeRGB(9, 9, 9), 3);
  GetFillSpanProcs(1, 24, RIPROP_COPY)->plain(&ctx, 10, row.data());
  for (uint8_t b : row) EXPECT_EQ(b, 9);
}

// The solid coverage copy of whole runs (sixteen or four pixels per vector
// step, four per integer step) equals painting each pixel on its own.
TEST_F(MultiChannelSpans, CoverageCopyRunsMatchSinglePixels) {
  std::srand(11);
  struct Case {
    int type, bytes;
    CLR_COLORSPEC colour;
  };
  const Case cases[] = {{1, 3, CLR_COLORSPEC::MakeRGB(250, 3, 128)},
                        {3, 4, CLR_COLORSPEC::MakeCMYK255(250, 3, 128, 77)},
                        {17, 4, CLR_COLORSPEC::MakeRGBA(250, 3, 128, 9)},
                        {20, 4, CLR_COLORSPEC::MakeBGRA(250, 3, 128, 9)}};
  for (const Case& c : cases) {
    const RSPANPROCS* copy = GetFillSpanProcs(c.type, 8 * c.bytes, RIPROP_COPY);
    RSPANCTX ctx = FillCtx(c.colour, static_cast<uint32_t>(c.bytes));
    for (int n = 1; n <= 40; ++n) {
      std::vector<uint8_t> a(static_cast<size_t>(c.bytes * n + 1)), cov(static_cast<size_t>(n));
      for (auto& b : a) b = static_cast<uint8_t>(std::rand());
      for (auto& b : cov) b = static_cast<uint8_t>(std::rand());
      std::vector<uint8_t> b = a;
      copy->coverage(&ctx, n, a.data() + 1, cov.data());  // also off 4-byte alignment
      for (int i = 0; i < n; ++i)
        copy->coverage(&ctx, 1, b.data() + 1 + c.bytes * i, cov.data() + i);
      EXPECT_EQ(a, b) << "type " << c.type << " n " << n;
    }
  }
}

TEST_F(MultiChannelSpans, HueBlendsTheShortWay) {
  // Hue 350 (red-magenta) toward hue 10 at a = 128 ends near 0, not 180.
  const CLR_COLORSPEC hue10 = CLR_COLORSPEC::MakeRGB(255, 43, 0);
  const Px hue350 = {43, 0, 255, 0};  // blue, green, red
  const Px r = Fill(1, RIPROP_HUE, hue10, hue350, 128);
  EXPECT_GT(r[2], 200);  // still red
  EXPECT_LT(r[1], 30);
  EXPECT_LT(r[0], 30);
  // HUE takes the colour's hue and keeps saturation and brightness.
  const Px blue = Fill(1, RIPROP_HUE, CLR_COLORSPEC::MakeRGB(0, 0, 255), {0, 0, 200, 0});
  EXPECT_EQ(blue, (Px{200, 0, 0, 0}));
  // BRIGHTNESS of black leaves hue and saturation, brightness 0.
  EXPECT_EQ(Fill(1, RIPROP_BRIGHTNESS, CLR_COLORSPEC::MakeRGB(0, 0, 0), {10, 20, 200, 0}),
            (Px{0, 0, 0, 0}));
}

// Every code and form: a BGRA pixel holding the RGBA pixel's colour gives
// the RGBA result with bytes 0 and 2 exchanged.
TEST_F(MultiChannelSpans, BGRAIsTheTwinOfRGBA) {
  auto swap = [](Px p) { return Px{p[2], p[1], p[0], p[3]}; };
  for (int code = 0; code < kRIPROPCodeCount; ++code) {
    if (code == RIPROP_DISSOLVE || GetFillSpanProcs(17, 32, code)->plain == nullptr) continue;
    std::srand(static_cast<unsigned>(code));
    for (int trial = 0; trial < 100; ++trial) {
      Px d, s;
      for (auto& b : d) b = static_cast<uint8_t>(std::rand());
      for (auto& b : s) b = static_cast<uint8_t>(std::rand());
      const int a = std::rand() & 255;
      const CLR_COLORSPEC rgba = CLR_COLORSPEC::MakeRGBA(s[0], s[1], s[2], s[3]);
      const CLR_COLORSPEC bgra = CLR_COLORSPEC::MakeBGRA(s[0], s[1], s[2], s[3]);
      ASSERT_EQ(swap(Fill(17, code, rgba, d)), Fill(20, code, bgra, swap(d))) << code;
      ASSERT_EQ(swap(Fill(17, code, rgba, d, a)), Fill(20, code, bgra, swap(d), a)) << code;
      if (GetBlitSpanProcs(17, 32, code)->plain == nullptr) continue;
      for (uint32_t k : {3u, 4u}) {
        ASSERT_EQ(swap(Blit(17, code, s, d, -1, k)), Blit(20, code, swap(s), swap(d), -1, k))
            << code;
        ASSERT_EQ(swap(Blit(17, code, s, d, a, k)), Blit(20, code, swap(s), swap(d), a, k)) << code;
      }
    }
  }
}

TEST_F(MultiChannelSpans, RGBAAlphaRules) {
  const Px px = {10, 20, 30, 40};  // red, green, blue, alpha
  const CLR_COLORSPEC clear = CLR_COLORSPEC::MakeRGBA(1, 2, 3, 0);
  EXPECT_EQ(Fill(17, RIPROP_COPY, clear, px), (Px{1, 2, 3, 0}));
  EXPECT_EQ(Fill(17, RIPROP_COPY, clear, px, 255), (Px{1, 2, 3, 255}));
  EXPECT_EQ(Fill(17, RIPROP_COPY, clear, px, 0), (Px{10, 20, 30, 255}));
  EXPECT_EQ(Fill(17, RIPROP_AND, CLR_COLORSPEC::MakeRGBA(255, 255, 255, 7), px),
            (Px{10, 20, 30, 255}));
  EXPECT_EQ(Fill(17, RIPROP_LIGHTER, CLR_COLORSPEC::MakeRGBA(0, 0, 0, 9), px), px);
  EXPECT_EQ(Fill(17, RIPROP_DISSOLVE, clear, px), (Px{1, 2, 3, 0}));
  EXPECT_EQ(Fill(17, RIPROP_DISSOLVE, clear, px, 255), (Px{1, 2, 3, 255}));
  // Channel codes: CHANNEL1 is blue (byte 2 of RGBA, byte 0 of BGRA), alpha stays.
  EXPECT_EQ(Fill(17, RIPROP_CHANNEL1, CLR_COLORSPEC::MakeRGBA(99, 98, 97, 0), px),
            (Px{10, 20, 97, 40}));
  EXPECT_EQ(Fill(20, RIPROP_CHANNEL1, CLR_COLORSPEC::MakeBGRA(99, 98, 97, 0), px),
            (Px{97, 20, 30, 40}));
  EXPECT_EQ(Fill(17, RIPROP_CHANNEL3, CLR_COLORSPEC::MakeRGBA(99, 98, 97, 0), px),
            (Px{99, 20, 30, 40}));
  EXPECT_EQ(GetSpanEntryKind(*GetFillSpanProcs(17, 32, RIPROP_CHANNEL4)), SpanEntryKind::kNoOp);
  // Image sources: AND without coverage sets alpha 255, with it (three
  // channels) keeps it; COPY copies the alpha, its coverage form sets 255.
  const Px src = {255, 255, 255, 5};
  EXPECT_EQ(Blit(17, RIPROP_AND, src, px), (Px{10, 20, 30, 255}));
  EXPECT_EQ(Blit(17, RIPROP_AND, src, px, 255), (Px{10, 20, 30, 40}));
  EXPECT_EQ(Blit(17, RIPROP_COPY, src, px), src);
  EXPECT_EQ(Blit(17, RIPROP_COPY, src, px, 255), (Px{255, 255, 255, 255}));
  // UNBLEND at a = 0 writes the operand and alpha 255.
  EXPECT_EQ(Fill(17, RIPROP_UNBLEND, CLR_COLORSPEC::MakeRGBA(1, 2, 3, 4), px, 0),
            (Px{1, 2, 3, 255}));
  EXPECT_EQ(Fill(17, RIPROP_UNBLEND, CLR_COLORSPEC::MakeRGBA(0, 0, 0, 4), {255, 255, 255, 9}, 255),
            (Px{254, 254, 254, 255}));
  // Solid REMOVEMATTE un-mattes the alpha byte too.
  EXPECT_EQ(
      Fill(17, RIPROP_REMOVEMATTE, CLR_COLORSPEC::MakeRGBA(0, 10, 20, 255), {64, 10, 20, 200}, 128),
      (Px{127, 10, 20, 145}));
  EXPECT_EQ(
      Fill(17, RIPROP_REMOVEMATTE, CLR_COLORSPEC::MakeRGBA(0, 10, 20, 255), {255, 10, 20, 255}, 1),
      (Px{255, 10, 20, 255}));
  EXPECT_EQ(Fill(17, RIPROP_REMOVEMATTE, CLR_COLORSPEC::MakeRGBA(0, 10, 20, 255), px, 0), px);
}

}  // namespace
