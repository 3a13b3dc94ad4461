// 16-bit arithmetic, the 16-bit spans and the channel table, and
// premultiplication.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/library_session.h"
#include "paint/spans/span_math.h"
#include "paint/spans/span_tables.h"
#include "platform/zndutl/cpuid.h"
#include "qmkrip/premultiply.h"
#include "span_test_util.h"

namespace {

using span_test::BlitCtx;
using span_test::FillCtx;

// Checks the 16-bit arithmetic helpers first, then the span procedures built for 16-bit channels,
// and last the alpha premultiply routines. The span tests put single pixels through table entries
// looked up by code, viewing 16-bit values as bytes because the procedures take byte pointers,
// while coverage stays 8-bit. Expected values are mostly worked by hand; random operands compare
// plain with full-coverage forms, and the SSSE3 routine with a simple loop. The fixture serves the
// tests that use the span tables, while the arithmetic and premultiply tests run without it.
class SixteenBitSpans : public qmkrip_test::LibraryTest {};

TEST(SpanMath, Div255WordAndMul16) {
  // Runs through every 16-bit value, so 65535 must be an exact identity for Mul16 and 0 must give
  // 0, with no rounding drift anywhere in the range.
  for (uint32_t v = 0; v <= 65535; ++v) {
    ASSERT_EQ(Div255Word(255 * v), v);
    ASSERT_EQ(Mul16(v, 65535), v);
    ASSERT_EQ(Mul16(v, 0), 0u);
  }
  // One coverage step on a full-range blend is 65535 / 255 = 257, so coverage 128 gives 128 * 257
  // = 32896.
  EXPECT_EQ(Blend16(0, 65535, 128), 32896u);
  EXPECT_EQ(Blend16(0, 65535, 1), 257u);
  EXPECT_EQ(Mul16(32768, 32768), 16384u);
  EXPECT_EQ(Div255Word(255u * 65535u), 65535u);  // the largest argument
}

// One channel value through the 16-bit channel table.
uint32_t Channel(int code, uint32_t d, uint32_t s, int a = -1) {
  uint16_t dv = static_cast<uint16_t>(d), sv = static_cast<uint16_t>(s);
  // The second argument is 2 for a single 16-bit value: the channel count is given in bytes here,
  // as with the 6 for RGB48 and 8 for CMYK64 below.
  RBLITSPANCTX ctx = BlitCtx(2, 2);
  const uint8_t cov = static_cast<uint8_t>(a);
  const RBLITSPANPROCS* p = GetChannelSpanProcs(16, code);
  auto* dp = reinterpret_cast<uint8_t*>(&dv);
  const auto* sp = reinterpret_cast<const uint8_t*>(&sv);
  // A negative coverage, the default, selects the plain form, and cov is then unused. The chosen
  // form must not be null, so callers looping over codes check the entry first.
  if (a < 0)
    p->plain(&ctx, 1, dp, sp);
  else
    p->coverage(&ctx, 1, dp, sp, &cov);
  return dv;
}

TEST_F(SixteenBitSpans, ChannelFormulas) {
  EXPECT_EQ(Channel(RIPROP_MULTIPLY, 12345, 65535), 12345u);
  // 65535 - (32767 * 32767) / 65535 comes to about 49152, the inverse of multiplying the inverses.
  EXPECT_EQ(Channel(RIPROP_SCREEN, 32768, 32768), 49152u);
  EXPECT_EQ(Channel(RIPROP_DODGE, 32768, 32768), 65535u);
  EXPECT_EQ(Channel(RIPROP_DIVIDE, 100, 0), 65535u);
  EXPECT_EQ(Channel(RIPROP_DIVIDE, 100, 0, 255), 65535u);
  EXPECT_EQ(Channel(RIPROP_DIVIDE, 100, 0, 0), 100u);
  // At full coverage a value one above the matte falls onto it, zero coverage leaves the pixel
  // alone, and coverage 1 scales the distance from the matte so far that the result saturates at
  // 65535.
  EXPECT_EQ(Channel(RIPROP_REMOVEMATTE, 1001, 1000, 255), 1000u);
  EXPECT_EQ(Channel(RIPROP_REMOVEMATTE, 1001, 1000, 0), 1001u);
  EXPECT_EQ(Channel(RIPROP_REMOVEMATTE, 65535, 0, 1), 65535u);
  EXPECT_EQ(Channel(RIPROP_ADD, 65535, 65535, 255), 65535u);  // no wrap at the extremes
  EXPECT_EQ(Channel(RIPROP_SUBTRACTINVERSE, 65535, 0, 255), 0u);
  // Soft light follows the 8-bit formula (not 0): dark operands darken toward
  // the square, light operands lighten toward the square root, the middle
  // leaves the pixel.
  EXPECT_EQ(Channel(RIPROP_SOFTLIGHT, 40000, 32768), 40000u);
  EXPECT_LT(Channel(RIPROP_SOFTLIGHT, 40000, 0), 40000u);
  EXPECT_EQ(Channel(RIPROP_SOFTLIGHT, 40000, 0), Mul16(40000, 40000));
  EXPECT_GT(Channel(RIPROP_SOFTLIGHT, 40000, 65535), 40000u);
  EXPECT_EQ(Channel(RIPROP_SOFTLIGHT, 0, 65535), 0u);
  EXPECT_EQ(Channel(RIPROP_SOFTLIGHT, 65535, 65535), 65535u);
  // Plain equals full coverage for every channel code but 38 and 41.
  std::srand(5);
  for (int code = 0; code < kRIPROPCodeCount; ++code) {
    if (code == RIPROP_UNBLEND || code == RIPROP_REMOVEMATTE) continue;
    // Codes without a plain procedure are skipped because Channel would call through a null
    // pointer.
    if (GetChannelSpanProcs(16, code)->plain == nullptr) continue;
    for (int i = 0; i < 2000; ++i) {
      const uint32_t d = static_cast<uint32_t>(std::rand()) & 0xFFFF;
      const uint32_t s = static_cast<uint32_t>(std::rand()) & 0xFFFF;
      ASSERT_EQ(Channel(code, d, s), Channel(code, d, s, 255)) << code << " " << d << " " << s;
    }
  }
}

TEST_F(SixteenBitSpans, RGB48AndGray16) {
  // CHANNEL2 from an RGB48 source writes only bytes 2-3.
  uint16_t d[3] = {1, 2, 3};
  const uint16_t s[3] = {7, 8, 9};
  RBLITSPANCTX ctx = BlitCtx(6, 6);
  GetBlitSpanProcs(12, 48, RIPROP_CHANNEL2)
      ->plain(&ctx, 1, reinterpret_cast<uint8_t*>(d), reinterpret_cast<const uint8_t*>(s));
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 8);
  EXPECT_EQ(d[2], 3);
  // RGB48 has no fourth channel, so this entry does nothing instead of writing past the pixel.
  EXPECT_EQ(GetSpanEntryKind(*GetBlitSpanProcs(12, 48, RIPROP_CHANNEL4)), SpanEntryKind::kNoOp);
  // Solid copy, blend and remove matte.
  uint16_t px[3] = {0, 0, 0};
  RSPANCTX fill = FillCtx(CLR_COLORSPEC::MakeRGB48(300, 200, 100), 6);
  GetFillSpanProcs(12, 48, RIPROP_COPY)->plain(&fill, 1, reinterpret_cast<uint8_t*>(px));
  EXPECT_EQ(px[0], 100);  // blue
  EXPECT_EQ(px[2], 300);  // red
  uint16_t g = 1001;
  const uint8_t full = 255;
  RSPANCTX gray = FillCtx(CLR_COLORSPEC::MakeGRAY16(1000), 2);
  GetFillSpanProcs(14, 16, RIPROP_REMOVEMATTE)
      ->coverage(&gray, 1, reinterpret_cast<uint8_t*>(&g), &full);
  EXPECT_EQ(g, 1000);
  const uint8_t half = 128;
  g = 0;
  RSPANCTX white = FillCtx(CLR_COLORSPEC::MakeGRAY16(65535), 2);
  GetFillSpanProcs(14, 16, RIPROP_COPY)->coverage(&white, 1, reinterpret_cast<uint8_t*>(&g), &half);
  EXPECT_EQ(g, 32896);
}

TEST_F(SixteenBitSpans, CMYK64) {
  using P = std::array<uint16_t, 4>;
  // The destination is taken by value and returned, so px stays unchanged and every call starts
  // from the same pixel.
  auto blit = [](int code, P s, P d, int a) {
    RBLITSPANCTX ctx = BlitCtx(8, 8);
    const uint8_t cov = static_cast<uint8_t>(a);
    const RBLITSPANPROCS* p = GetBlitSpanProcs(13, 64, code);
    auto* dp = reinterpret_cast<uint8_t*>(d.data());
    const auto* sp = reinterpret_cast<const uint8_t*>(s.data());
    if (a < 0)
      p->plain(&ctx, 1, dp, sp);
    else
      p->coverage(&ctx, 1, dp, sp, &cov);
    return d;
  };
  const P px = {1000, 20000, 40000, 60000};
  for (int a : {-1, 128, 255}) {
    // Only black carries ink in the source, so the other three channels must survive at every
    // coverage. Black is masked out of the comparison because its result depends on the coverage.
    const P r = blit(RIPROP_OVERPRINT, {0, 0, 0, 65535}, px, a);
    EXPECT_EQ((P{r[0], r[1], r[2], 0}), (P{1000, 20000, 40000, 0})) << a;
    EXPECT_NE(r[3], 60000);
  }
  // The stored values are ink amounts: multiplying by no ink keeps the pixel, full ink forces
  // 65535, and adding the light of bare paper removes all ink.
  EXPECT_EQ(blit(RIPROP_MULTIPLY, {0, 0, 0, 0}, px, -1), px);
  EXPECT_EQ(blit(RIPROP_MULTIPLY, {65535, 0, 0, 0}, px, -1), (P{65535, 20000, 40000, 60000}));
  EXPECT_EQ(blit(RIPROP_ADD, {0, 0, 0, 0}, px, -1), (P{0, 0, 0, 0}));

  // The solid COPY writes the colour's 16-bit CMYK; OVERPRINT only inked channels.
  P d = px;
  RSPANCTX ctx = FillCtx(CLR_COLORSPEC::MakeCMYK64(11, 0, 33, 44), 8);
  GetFillSpanProcs(13, 64, RIPROP_COPY)->plain(&ctx, 1, reinterpret_cast<uint8_t*>(d.data()));
  EXPECT_EQ(d, (P{11, 0, 33, 44}));
  d = px;
  GetFillSpanProcs(13, 64, RIPROP_OVERPRINT)->plain(&ctx, 1, reinterpret_cast<uint8_t*>(d.data()));
  EXPECT_EQ(d, (P{11, 20000, 33, 44}));
}

// The plain loop as the reference.
void PremultiplyReference(uint32_t* begin, uint32_t* end) {
  for (uint32_t* p = begin; p < end; ++p) {
    const uint32_t a = *p >> 24;
    uint32_t v = a << 24;
    // The division truncates, and *p is overwritten only after all three colour bytes have been
    // read from it.
    for (int c = 0; c < 3; ++c) v |= (((*p >> (8 * c)) & 0xFF) * a / 255) << (8 * c);
    *p = v;
  }
}

TEST(Premultiply, ListedValues) {
  uint32_t px[4] = {0x80FF80FFu, 0xBF000004u, 0x00ABCDEFu, 0xFF123456u};
  Vectorized_SIMD::PremultiplyAlpha(px, px + 4);
  EXPECT_EQ(px[0], 0x80804080u);  // 255 * 128 -> 128, 128 * 128 -> 64
  EXPECT_EQ(px[1] & 0xFF, 2u);    // 4 * 191 / 255, not the rounded 3
  EXPECT_EQ(px[2], 0u);
  EXPECT_EQ(px[3], 0xFF123456u);
  Vectorized_SIMD::PremultiplyAlpha(px + 2, px + 1);  // reversed: nothing
  Vectorized_SIMD::PremultiplyAlpha(px, px);
  // Another pass over this pixel would show, because 0x80 at alpha 0x80 would shrink to 0x40.
  EXPECT_EQ(px[0], 0x80804080u);
}

TEST(Premultiply, SSSE3MatchesPlainAtEveryAlignment) {
  // The SSSE3 routine is called directly below, so the processor must support its instructions.
  if (!GetCpuID().HasSSSE3()) GTEST_SKIP() << "no SSSE3";
  std::srand(9);
  // At most 3 + 64 = 67 words are in use, so untouched words remain after the range. Comparing the
  // whole buffer therefore also catches writes outside it.
  alignas(16) uint32_t buffer[80];
  for (int trial = 0; trial < 200; ++trial) {
    for (int offset : {0, 1, 2, 3}) {  // 0, 4, 8 or 12 bytes past a 16-byte boundary
      // Lengths 0 to 64 cover the empty range and counts that do not fill a whole 16-byte vector
      // of four pixels.
      const int n = std::rand() % 65;
      uint32_t want[80];
      for (auto& v : buffer)
        v = static_cast<uint32_t>(std::rand()) ^ (static_cast<uint32_t>(std::rand()) << 16);
      std::memcpy(want, buffer, sizeof(buffer));
      Vectorized_SIMD::PremultiplyAlphaSSSE3(buffer + offset, buffer + offset + n);
      PremultiplyReference(want + offset, want + offset + n);
      ASSERT_EQ(0, std::memcmp(buffer, want, sizeof(buffer))) << "offset " << offset << " n " << n;
    }
  }
}

}  // namespace
