// One-bit spans against a bit-by-bit reference, and paletted spans.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/library_session.h"
#include "core/palette/pal_lookup.h"
#include "core/rowkernels/system_palette.h"
#include "paint/spans/span_tables.h"
#include "qmkrip/palette.h"
#include "span_test_util.h"

namespace {

// Runs the one-bit span procedures (type 6, 1 bit) and the paletted ones (type 10, 8 bits) fetched
// through GetFillSpanProcs and GetBlitSpanProcs. The one-bit sweep gives a procedure and a
// bit-by-bit model the same starting bytes, then compares the whole buffers, so a stray write
// outside the span fails as well as a wrong bit. The paletted tests hang a palette on the span
// context and check which indices end up in the row.
class BitSpans : public qmkrip_test::LibraryTest {};
class PalettedSpans : public qmkrip_test::LibraryTest {};

// The bit operation of each code on one-bit images: new bit from p (pixel)
// and q (operand); -1 for codes that change nothing or have no procedure.
int RefBit(int code, bool blit, int p, int q) {
  // p and q must be 0 or 1, since x ^ 1 serves as NOT. Code 4, for example, clears the pixel where
  // the operand is set: p = 1, q = 1 gives 1 & 0 = 0.
  switch (code) {
    case 0:
    case 18:
    case 30:
    case 31:
    case 32:
    case 37: return q;
    case 17: return blit ? q : p;
    case 1:
    case 8:
    case 9:
    case 12:
    case 34: return p & q;
    case 2:
    case 7:
    case 11:
    case 28:
    case 33: return p | q;
    case 3:
    case 24:
    case 36: return p ^ q;
    case 4:
    case 25:
    case 26: return p & (q ^ 1);
    case 5: return p ^ 1;
    case 6: return q ^ 1;
    default: return p;
  }
}

// Bit 0 is the top bit of byte 0. For i = 10 this reads byte 1 shifted right by 5.
int GetBit(const uint8_t* row, int i) { return (row[i >> 3] >> (7 - (i & 7))) & 1; }
void PutBit(uint8_t* row, int i, int v) {
  const uint8_t m = static_cast<uint8_t>(0x80 >> (i & 7));
  row[i >> 3] = static_cast<uint8_t>(v ? row[i >> 3] | m : row[i >> 3] & ~m);
}

// Every code, every start bit and every length 0..24, plain and coverage, in
// both tables: exactly the span's bits change, as the reference says.
TEST_F(BitSpans, MatchBitByBitReference) {
  std::srand(7);
  // The furthest bit a span reaches is 7 + 23 = 30, so bytes 4 to 7 of each 8-byte buffer stay
  // beyond every span and expose overruns.
  uint8_t dst0[8], src[8], cov[32];
  for (auto& b : dst0) b = static_cast<uint8_t>(std::rand());
  for (auto& b : src) b = static_cast<uint8_t>(std::rand());
  // Every third pixel gets zero coverage and the rest run from 8 to 218, never 255. The model
  // writes the full result for any non-zero value, so partial coverage must not blend or drop a
  // bit.
  for (int i = 0; i < 32; ++i) cov[i] = i % 3 == 0 ? 0 : static_cast<uint8_t>(1 + i * 7);
  for (int code = 0; code < kRIPROPCodeCount; ++code) {
    const RSPANPROCS* f = GetFillSpanProcs(6, 1, code);
    const RBLITSPANPROCS* b = GetBlitSpanProcs(6, 1, code);
    for (int off = 0; off < 8; ++off) {
      for (int n = 0; n <= 24; ++n) {
        for (int white = 0; white < 2; ++white) {
          // Leaves only the loop over white, so a code without a solid procedure still has its
          // image-source form tested below.
          if (f->plain == nullptr) break;
          RSPANCTX ctx = span_test::FillCtx(CLR_COLORSPEC::MakeBW(white), 1);
          ctx.bitOffset = static_cast<uint32_t>(off);
          for (int withCov = 0; withCov < 2; ++withCov) {
            uint8_t got[8], want[8];
            std::memcpy(got, dst0, 8);
            std::memcpy(want, dst0, 8);
            if (withCov)
              f->coverage(&ctx, n, got, cov);
            else
              f->plain(&ctx, n, got);
            // Coverage is indexed by pixel from the span start, not by bit offset. Updating want
            // in place is sound because each bit is visited once, so GetBit still sees the
            // original pixel.
            for (int i = 0; i < n; ++i)
              if (!withCov || cov[i] != 0)
                PutBit(want, off + i, RefBit(code, false, GetBit(want, off + i), white));
            ASSERT_EQ(0, std::memcmp(got, want, 8))
                << "solid code " << code << " off " << off << " n " << n << " cov " << withCov;
          }
        }
        if (b->plain == nullptr) continue;
        // With off this covers all 64 pairings of source and destination alignment.
        for (int soff = 0; soff < 8; ++soff) {
          RBLITSPANCTX ctx = span_test::BlitCtx(1, 1);
          ctx.dstBitOffset = static_cast<uint32_t>(off);
          ctx.srcBitOffset = static_cast<uint32_t>(soff);
          for (int withCov = 0; withCov < 2; ++withCov) {
            uint8_t got[8], want[8];
            std::memcpy(got, dst0, 8);
            std::memcpy(want, dst0, 8);
            if (withCov)
              b->coverage(&ctx, n, got, src, cov);
            else
              b->plain(&ctx, n, got, src);
            for (int i = 0; i < n; ++i)
              if (!withCov || cov[i] != 0)
                PutBit(want, off + i,
                       RefBit(code, true, GetBit(want, off + i), GetBit(src, soff + i)));
            ASSERT_EQ(0, std::memcmp(got, want, 8))
                << "image code " << code << " off " << off << " src " << soff << " n " << n
                << " cov " << withCov;
          }
        }
      }
    }
  }
}

TEST_F(BitSpans, SpanAtBitSixCrossesIntoNextByte) {
  uint8_t row[3] = {0, 0, 0};
  RSPANCTX ctx = span_test::FillCtx(CLR_COLORSPEC::MakeBW(1), 1);
  ctx.bitOffset = 6;
  // Bits 6, 7 and 8 are set: 0x02 | 0x01 = 0x03 in the first byte and 0x80 in the second.
  GetFillSpanProcs(6, 1, RIPROP_COPY)->plain(&ctx, 3, row);
  EXPECT_EQ(row[0], 0x03);
  EXPECT_EQ(row[1], 0x80);
  EXPECT_EQ(row[2], 0x00);
}

// Builds a colour palette of the given RGB entries.
__RPALETTE* MakePalette(const std::vector<RGBDATA>& entries) {
  // The caller owns the result and releases it with RIPDestroyPalette.
  __RPALETTE* pal = RIPCreatePalette(R_PAL_COLOR, static_cast<int16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i)
    RIPSetPaletteEntry(pal, static_cast<uint16_t>(i), entries[i].red, entries[i].green,
                       entries[i].blue);
  return pal;
}

TEST_F(PalettedSpans, CoverageStoresNearestIndexOfTheBlend) {
  // blue, green, red entries: black, white, mid gray, red.
  __RPALETTE* pal = MakePalette({{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {0, 0, 255}});
  ASSERT_NE(pal, nullptr);
  RSPANCTX ctx = span_test::FillCtx(CLR_COLORSPEC::MakeINDEX(1), 1);  // white
  ctx.palette = pal;
  uint8_t row[5] = {0, 0, 0, 3, 9};  // index 9 lies past the palette: read as entry 0
  const uint8_t cov[5] = {255, 0, 128, 128, 255};
  GetFillSpanProcs(10, 8, RIPROP_COPY)->coverage(&ctx, 5, row, cov);
  EXPECT_EQ(row[0], 1);  // full coverage: the colour's own entry
  EXPECT_EQ(row[1], 0);  // no coverage: unchanged
  EXPECT_EQ(row[2], 2);  // black half way to white: mid gray
  // Red half way to white is (255, 128, 128): nearest to mid gray or red.
  RPALLOOKUP* lookup = GetPalLookup(pal);
  // The expected index comes from the palette's own lookup, so this checks the blended colour
  // without fixing which entry counts as nearest.
  EXPECT_EQ(row[3],
            GetNearestPalIndexCached(lookup, 255, 128, 128, GetPalLookupEntries(pal, lookup)));
  EXPECT_EQ(row[4], 1);

  // Starts from the differing indices left by the coverage call, so five ones show that each pixel
  // was overwritten.
  GetFillSpanProcs(10, 8, RIPROP_OVERPRINT)->plain(&ctx, 5, row);
  for (uint8_t v : row) EXPECT_EQ(v, 1);
  RIPDestroyPalette(pal);
}

TEST_F(PalettedSpans, SystemPaletteUsesSystemIndices) {
  __RPALETTE* pal = RIPCreatePalette(R_PAL_SYSTEM, 0);
  ASSERT_NE(pal, nullptr);
  uint8_t r = 0, g = 0, b = 0;
  // The colour of entry 180 is read back and mapped again for the expected value, so the test does
  // not assume that the stored index is 180 itself.
  RIPGetPaletteEntry(pal, &r, &g, &b, 180);
  RSPANCTX ctx = span_test::FillCtx(CLR_COLORSPEC::MakeINDEX(180), 1);
  ctx.palette = pal;
  uint8_t row[3] = {0, 215, 7};
  const uint8_t cov[3] = {255, 255, 0};
  GetFillSpanProcs(10, 8, RIPROP_COPY)->coverage(&ctx, 3, row, cov);
  EXPECT_EQ(row[0], RGBToSystemPaletteIndex(r, g, b));
  EXPECT_EQ(row[1], RGBToSystemPaletteIndex(r, g, b));
  EXPECT_EQ(row[2], 7);
  RIPDestroyPalette(pal);
}

TEST_F(PalettedSpans, NoPaletteChangesNothing) {
  // No palette is assigned here, so even the pixel with full coverage must keep its index.
  RSPANCTX ctx = span_test::FillCtx(CLR_COLORSPEC::MakeINDEX(1), 1);
  uint8_t row[2] = {4, 5};
  const uint8_t cov[2] = {255, 128};
  GetFillSpanProcs(10, 8, RIPROP_COPY)->coverage(&ctx, 2, row, cov);
  EXPECT_EQ(row[0], 4);
  EXPECT_EQ(row[1], 5);
}

}  // namespace
