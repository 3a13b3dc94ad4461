// A span of no pixels (or a negative count) writes nothing, for every entry of
// every table.
#include <gtest/gtest.h>

#include <vector>

#include "common/library_session.h"
#include "paint/spans/span_tables.h"
#include "span_test_util.h"

namespace {

// Calls solid, image-source and channel span procedures with counts of zero and below, over a list
// of image formats and every operation code, and checks a guard buffer after the calls. A second
// test runs the INVERT image-source procedures with a null source, where any read of it would
// fault, and confirms on gray pixels that inverting twice restores them.
class CountZero : public qmkrip_test::LibraryTest {};

// Pairs of image type and bits per pixel. The tests dereference the table entry for each pair
// without a check, so the lookups must return an entry even where its procedures are null.
constexpr int kTypes[][2] = {{1, 24},  {3, 32},  {5, 8},   {6, 1},  {10, 8},  {11, 24}, {12, 48},
                             {13, 64}, {14, 16}, {17, 32}, {19, 8}, {20, 32}, {99, 8}};

TEST_F(CountZero, WritesNothing) {
  // Procedures get a pointer 16 bytes in, leaving room to notice writes on either side. The source
  // byte differs from the guard byte, so a copied pixel would show.
  std::vector<uint8_t> guard(64, 0xA5);
  const std::vector<uint8_t> src(64, 0x3C);
  const std::vector<uint8_t> cov(64, 0x80);
  RSPANCTX ctx = span_test::FillCtx(CLR_COLORSPEC::MakeRGB(10, 200, 30), 4);
  // Starting inside a byte matters for one-bit spans, where edge masking could touch a bit even
  // with no pixels to paint.
  ctx.bitOffset = 3;
  // A failed ASSERT_EQ returns from the lambda only. The sweep continues with the guard still
  // dirty, so the first message names the culprit.
  auto check = [&](const char* what, int type, int code) {
    for (uint8_t b : guard) ASSERT_EQ(b, 0xA5) << what << " type " << type << " code " << code;
  };
  // Negative counts catch a procedure that tests only for zero or turns the count into a huge
  // unsigned length.
  for (int32_t count : {0, -1, -100}) {
    for (const auto& t : kTypes) {
      for (int code = 0; code < kRIPROPCodeCount; ++code) {
        const RSPANPROCS* f = GetFillSpanProcs(t[0], t[1], code);
        if (f->plain) f->plain(&ctx, count, guard.data() + 16);
        check("solid plain", t[0], code);
        if (f->coverage) f->coverage(&ctx, count, guard.data() + 16, cov.data());
        check("solid coverage", t[0], code);
        for (uint32_t k : {1u, 3u, 4u}) {
          RBLITSPANCTX bctx = span_test::BlitCtx(4, k);
          bctx.srcBitOffset = 5;
          bctx.dstBitOffset = 2;
          const RBLITSPANPROCS* b = GetBlitSpanProcs(t[0], t[1], code);
          if (b->plain) b->plain(&bctx, count, guard.data() + 16, src.data());
          check("image plain", t[0], code);
          if (b->coverage) b->coverage(&bctx, count, guard.data() + 16, src.data(), cov.data());
          check("image coverage", t[0], code);
        }
      }
    }
    for (int bits : {8, 16}) {
      for (int code = 0; code < kRIPROPCodeCount; ++code) {
        RBLITSPANCTX bctx = span_test::BlitCtx(4, bits == 8 ? 1 : 2);
        const RBLITSPANPROCS* b = GetChannelSpanProcs(bits, code);
        if (b->plain) b->plain(&bctx, count, guard.data() + 16, src.data());
        if (b->coverage) b->coverage(&bctx, count, guard.data() + 16, src.data(), cov.data());
        check("channel", bits, code);
      }
    }
  }
}

}  // namespace

namespace {

// INVERT reads no source: its image-source procedures run without one.
TEST_F(CountZero, InvertReadsNoSource) {
  std::vector<uint8_t> row(64, 0x0F);
  const std::vector<uint8_t> cov(16, 255);
  for (const auto& t : kTypes) {
    const RBLITSPANPROCS* b = GetBlitSpanProcs(t[0], t[1], RIPROP_INVERT);
    if (b->plain == nullptr) continue;
    // Steps of one pixel; 8-bit channel procedures process three or four
    // channels, the 16-bit ones take the pixel width.
    const uint32_t bytes = static_cast<uint32_t>((t[1] + 7) / 8);
    // Type 3 at 32 bits gives 4, other 32-bit types 3, 24 bits 3, and 64 bits 8.
    const uint32_t channels = t[1] > 32 ? bytes : (t[0] == 3 ? 4 : (bytes == 4 ? 3 : bytes));
    RBLITSPANCTX ctx = span_test::BlitCtx(bytes, channels);
    b->plain(&ctx, 4, row.data(), nullptr);
    if (b->coverage) b->coverage(&ctx, 4, row.data(), nullptr, cov.data());
  }
  for (int bits : {8, 16}) {
    RBLITSPANCTX ctx = span_test::BlitCtx(bits / 8, bits == 8 ? 1 : 2);
    // Called without a null check, so both channel tables must hold INVERT in plain and coverage
    // form.
    GetChannelSpanProcs(bits, RIPROP_INVERT)->plain(&ctx, 4, row.data(), nullptr);
    GetChannelSpanProcs(bits, RIPROP_INVERT)->coverage(&ctx, 4, row.data(), nullptr, cov.data());
  }
  // A gray pixel inverted twice is back.
  uint8_t g[2] = {3, 250};
  RBLITSPANCTX one = span_test::BlitCtx(1, 1);
  GetBlitSpanProcs(5, 8, RIPROP_INVERT)->plain(&one, 2, g, nullptr);
  EXPECT_EQ(g[0], 252);
  // Coverage here is 255, which makes the second inversion exact: 3 became 252 and returns to 3,
  // 250 became 5 and returns to 250.
  GetBlitSpanProcs(5, 8, RIPROP_INVERT)->coverage(&one, 2, g, nullptr, cov.data());
  EXPECT_EQ(g[0], 3);
  EXPECT_EQ(g[1], 250);
}

}  // namespace
