// The ordered screens, the one-bit ordered and Floyd-Steinberg row kernels,
// the one-bit destination kernels and their chains, called directly.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "common/library_session.h"
#include "convert/dither.h"
#include "convert/row_kernels.h"
#include "core/alloc/alloc.h"
#include "qmkrip/convert.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Pixel 0 is the top bit of byte 0: x = 10 reads byte 1 shifted right by 5.
int Bit(const Bytes& row, int x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

// Returns nonzero at position 0 and 0 at any later position, so a kernel passes its opening report
// and is stopped at the next one.
int CancelAlways(unsigned position, unsigned, unsigned long long) { return position == 0; }
// Returns 0 only for position 1 of a total of 2, the point between the two steps of a chain;
// reports with another total go on.
int CancelSecond(unsigned position, unsigned total, unsigned long long) {
  return !(total == 2 && position == 1);
}

class DitherTest : public qmkrip_test::LibraryTest {
 protected:
  void SetUp() override {
    rs_ = RIPCreateRS();
    ASSERT_NE(rs_, nullptr);
  }
  // GoogleTest also runs this after a failed assertion in the test body, so an early return there
  // still releases the render state.
  void TearDown() override { RIPDestroyRS(rs_); }

  // One ordered call over a w x h gray block of one level into rows of
  // `stride` bytes at bit offset `bit`, anchored at (x0, y0).
  int Ordered(DitherRowKernel kernel, uint32_t renderType, const Bytes& src, int srcStride, int w,
              int h, Bytes* dst, int stride, int bit = 0, int x0 = 0, int y0 = 0, int dstByte = 0) {
    // The record follows the argument, while the kernel also gets rs_ with its own renderType;
    // tests that depend on the type set both to the same value.
    _RDITHER* record = AllocScreenDitherRecord(renderType);
    // -1 keeps a failed record apart from the kernel's own results, 0 and 1; the allocation
    // failure test relies on the difference.
    if (!record) return -1;
    // dstByte moves the start by whole bytes and `bit` by the pixels within that byte, so a block
    // can start at any column of a wider row.
    const int r = kernel(rs_, record, nullptr, w, h, dst->data() + dstByte, stride, nullptr, bit,
                         src.data(), srcStride, nullptr, x0, y0, R_IMG_GRAY8);
    FreeDitherRecord(record);
    return r;
  }

  _RS* rs_ = nullptr;
};

TEST(DitherScreens, HoldTheirLevelsInTheirLayout) {
  const uint8_t row0[] = {0, 32, 8, 40, 2, 34, 10, 42};
  const uint8_t row7[] = {63, 31, 55, 23, 61, 29, 53, 21};
  // An assertion rather than an expectation, because the fixed indices below, up to 63, are only
  // valid for an 8 x 8 matrix.
  ASSERT_EQ(BayerScreen8.size, 8u);
  EXPECT_EQ(BayerScreen8.maximum, 63u);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(BayerScreen8.matrix[x], row0[x]);
    EXPECT_EQ(BayerScreen8.matrix[56 + x], row7[x]);
  }
  // The recursive rule M(2k) = [[4M, 4M + 2], [4M + 3, 4M + 1]].
  std::vector<int> m{0};
  // Each pass doubles the side, 1 to 2 to 4 to 8. The first row grows from 0 to 0 2, then 0 8 2
  // 10, then 0 32 8 40 2 34 10 42, which is row0 above.
  for (int k = 1; k < 8; k *= 2) {
    std::vector<int> next(4 * k * k);
    for (int y = 0; y < 2 * k; ++y) {
      for (int x = 0; x < 2 * k; ++x) {
        static constexpr int kAdd[2][2] = {{0, 2}, {3, 1}};
        // The remainders pick the entry of the smaller matrix and the quotients pick the quadrant.
        // For k = 4 at (1, 0) the entry is 8 and the addend 0, which gives 32.
        next[y * 2 * k + x] = 4 * m[(y % k) * k + x % k] + kAdd[y / k][x / k];
      }
    }
    m = next;
  }
  for (int i = 0; i < 64; ++i) EXPECT_EQ(BayerScreen8.matrix[i], m[i]) << i;

  struct Case {
    const DitherScreen* screen;
    // `size` is the side of the whole matrix and `cell` the side of one cell within it. The
    // maximum is the cell's area for the clustered screens (16 and 64) but the highest level, 63,
    // for the Bayer one.
    uint32_t size, maximum, cell;
  };
  for (const Case& c : {Case{&ClusteredScreen4, 8, 16, 4}, Case{&ClusteredScreen16, 16, 64, 8},
                        Case{&BayerScreen8, 8, 63, 8}}) {
    ASSERT_EQ(c.screen->size, c.size);
    EXPECT_EQ(c.screen->maximum, c.maximum);
    const uint8_t* s = c.screen->matrix;
    const uint32_t n = c.size, half = c.cell / 2;
    for (uint32_t y = 0; y < n; ++y) {
      for (uint32_t x = 0; x < n; ++x) {
        // Repeated across; the lower half turned left by half a cell.
        const uint32_t y0 = y % c.cell;
        // For the 4 x 4 cell, entry (0, 4) must equal entry (2, 0), since (0 + 2) % 4 = 2.
        const uint32_t x0 = y >= c.cell ? (x + half) % c.cell : x % c.cell;
        // The Bayer cell is as large as its matrix, so this would only compare each entry with
        // itself.
        if (c.screen != &BayerScreen8) { EXPECT_EQ(s[y * n + x], s[y0 * n + x0]) << x << "," << y; }
      }
    }
    // Every cell holds each level once.
    for (uint32_t by = 0; by < n; by += c.cell) {
      for (uint32_t bx = 0; bx < n; bx += c.cell) {
        std::vector<int> seen(c.cell * c.cell, 0);
        for (uint32_t y = by; y < by + c.cell; ++y) {
          for (uint32_t x = bx; x < bx + c.cell; ++x) {
            // Must stop the test on a level outside the cell's range, because the next line uses
            // that level as an index into `seen`.
            ASSERT_LT(s[y * n + x], seen.size());
            ++seen[s[y * n + x]];
          }
        }
        for (int count : seen) EXPECT_EQ(count, 1);
      }
    }
  }
}

TEST_F(DitherTest, OrderedScreensFollowTheStrengthAndRenderType) {
  struct Case {
    uint32_t renderType;
    int strength;
    uint8_t level;
    int ones;  // in one 8 x 8 block (a 16 x 16 block for render type 5)
  };
  // A pixel is set when its level is above the cell's threshold. Type 3 at strength 0 has 127
  // everywhere, so 127 gives 0 ones and 128 gives 64. At strength 100 its top threshold is 63 *
  // 254 / 63 = 254, so level 254 misses one cell. Type 4 tops out at 15 * 16 = 240, so 241 already
  // fills the block.
  const Case kCases[] = {
      {3, 0, 127, 0},    {3, 0, 128, 64},   {3, 100, 255, 64},  {3, 100, 254, 63},
      {3, 100, 0, 0},    {6, 100, 128, 32}, {6, 0, 128, 32},    {4, 100, 241, 64},
      {4, 100, 255, 64}, {5, 100, 0, 0},    {5, 100, 255, 256},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "render type " << c.renderType << " strength " << c.strength
                                    << " level " << int{c.level});
    rs_->renderType = c.renderType;
    rs_->ditherIntensity = c.strength;
    // The screen of render type 5 repeats after 16 pixels, the others after 8, so the block covers
    // exactly one period and the count doesn't depend on where it starts.
    const int n = c.renderType == 5 ? 16 : 8;
    const Bytes src(n * n, c.level);
    // The mixed fill matters for the all-black and all-white cases: a kernel that only set bits,
    // or only cleared them, would leave a wrong count.
    Bytes dst(2 * n, 0x5A);
    ASSERT_EQ(Ordered(OrderedDitherGrayToBW, c.renderType, src, n, n, n, &dst, 2), 1);
    int ones = 0;
    for (int y = 0; y < n; ++y) {
      // The copy starts at row y, so Bit can take x as the column within that row.
      for (int x = 0; x < n; ++x) ones += Bit(Bytes(dst.begin() + 2 * y, dst.end()), x);
    }
    EXPECT_EQ(ones, c.ones);
  }
  // Render type 6 on 128: exactly the cells below level 32.
  rs_->renderType = 6;
  const Bytes gray(64, 128);
  Bytes dst(8, 0);
  ASSERT_EQ(Ordered(OrderedDitherGrayToBW, 6, gray, 8, 8, 8, &dst, 1), 1);
  for (int i = 0; i < 64; ++i) {
    // The thresholds of type 6 are 4 times the cell level, and 4 * 32 = 128 is not below 128, so
    // level 32 itself stays clear.
    EXPECT_EQ((dst[i / 8] >> (7 - i % 8)) & 1, BayerScreen8.matrix[i] < 32 ? 1 : 0) << i;
  }
}

TEST_F(DitherTest, OrderedRowsKeepTheirNeighboursAndJoinAcrossCalls) {
  rs_->renderType = 3;
  rs_->ditherIntensity = 100;
  // Three pixels from bit offset 2 change bits 5, 4 and 3 only.
  const Bytes white(3, 255);
  Bytes one{0x00};
  // At strength 100 the highest threshold is 254, so 255 sets its pixel wherever the screen is
  // anchored; the result depends on the bit mask alone.
  ASSERT_EQ(Ordered(OrderedDitherGrayToBW, 3, white, 3, 3, 1, &one, 1, 2, 2, 0), 1);
  EXPECT_EQ(one[0], 0x38);
  one[0] = 0xFF;
  const Bytes black(3, 0);
  // Level 0 is never above a threshold, so the same three bits are cleared and the other five must
  // survive: 0xFF without 0x38 is 0xC7.
  ASSERT_EQ(Ordered(OrderedDitherGrayToBW, 3, black, 3, 3, 1, &one, 1, 2, 2, 0), 1);
  EXPECT_EQ(one[0], 0xC7);

  // Two blocks anchored at their absolute positions equal one call over both.
  for (uint32_t type : {3u, 4u, 5u, 6u}) {
    rs_->renderType = type;
    Bytes src(37 * 21);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 % 251);
    // A row needs 3 + 37 = 40 bits, which is 5 bytes. The sixth byte and the first three bits stay
    // 0 in both buffers, so the final comparison also catches writes outside the block.
    Bytes whole(6 * 21, 0), parts(6 * 21, 0);
    ASSERT_EQ(Ordered(OrderedDitherGrayToBW, type, src, 37, 37, 21, &whole, 6, 3, 11, 5), 1);
    // Columns 0 to 12 and 13 to 36 (absolute 11 to 23 and 24 to 47), rows split at 9.
    Bytes top(src.begin() + 9 * 37, src.end());
    // Thirteen pixels from bit 3 end exactly at bit 15, so the next block can start on a byte
    // boundary.
    ASSERT_EQ(Ordered(OrderedDitherGrayToBW, type, src, 37, 13, 9, &parts, 6, 3, 11, 5), 1);
    Bytes right(src.begin() + 13, src.end());
    // Absolute column 24 is bit 16 of the rows: byte 2, bit 0.
    ASSERT_EQ(Ordered(OrderedDitherGrayToBW, type, right, 37, 24, 9, &parts, 6, 0, 24, 5, 2), 1);
    // Holds rows 9 to 20, the lower part of the image, despite its name. Its call is anchored at y
    // = 5 + 9 = 14 so that the screen goes on where the first nine rows stopped.
    Bytes upper(parts.begin() + 9 * 6, parts.end());
    ASSERT_EQ(Ordered(OrderedDitherGrayToBW, type, top, 37, 37, 12, &upper, 6, 3, 11, 14), 1);
    std::copy(upper.begin(), upper.end(), parts.begin() + 9 * 6);
    EXPECT_EQ(parts, whole) << "render type " << type;
  }
}

TEST_F(DitherTest, ColourAndPalettedLevelsUseTenTimesTheGrayScale) {
  rs_->renderType = 3;
  rs_->ditherIntensity = 0;  // thresholds 1275: white from 3R + 6G + B = 1276
  // (B, G, R) = (0, 128, 171): 513 + 768 = 1281 white; (0, 128, 169): 1275 black.
  const Bytes rgb{0, 128, 171, 0, 128, 169};
  Bytes dst{0};
  ASSERT_EQ(Ordered(OrderedDitherRGBToBW, 3, rgb, 6, 2, 1, &dst, 1), 1);
  EXPECT_EQ(dst[0], 0x80);
  // The fourth byte must stay out of the sum: adding 9 to the 1275 of the second pixel would give
  // 1284 and turn it white.
  const Bytes rgba{171, 128, 0, 9, 169, 128, 0, 9};
  _RDITHER* record = AllocScreenDitherRecord(3);
  ASSERT_NE(record, nullptr);
  // The record made for type 3 reports mode 6, so the mode read back need not be the type that was
  // asked for.
  EXPECT_EQ(RIPGetDitherRenderMode(record), 6);
  dst = {0};
  EXPECT_EQ(OrderedDither32ToBW(rs_, record, nullptr, 2, 1, dst.data(), 1, nullptr, 0, rgba.data(),
                                8, nullptr, 0, 0, R_IMG_RGBA32),
            1);
  EXPECT_EQ(dst[0], 0x80);
  // The same two colours in the other byte order; the image type passed last tells the kernel
  // which order to read.
  const Bytes bgra{0, 128, 171, 9, 0, 128, 169, 9};
  dst = {0};
  EXPECT_EQ(OrderedDither32ToBW(rs_, record, nullptr, 2, 1, dst.data(), 1, nullptr, 0, bgra.data(),
                                8, nullptr, 0, 0, R_IMG_BGRA32),
            1);
  EXPECT_EQ(dst[0], 0x80);
  // Paletted: an index at or beyond the count reads entry 0.
  __RPALETTE* pal = RIPCreatePalette(R_PAL_COLOR, 2);
  ASSERT_NE(pal, nullptr);
  // The entries start right after the header, three bytes each in B, G, R order.
  auto* e = reinterpret_cast<uint8_t*>(pal + 1);
  e[0] = 0, e[1] = 128, e[2] = 171;  // white
  e[3] = 0, e[4] = 128, e[5] = 169;  // black
  // Entry 1 is black and entry 0 white, while 2 and 200 lie beyond the two entries and fall back
  // to entry 0. The bits are 0, 1, 1, 1, which is 0x70.
  const Bytes idx{1, 0, 2, 200};
  dst = {0};
  EXPECT_EQ(OrderedDitherPalToBW(rs_, record, nullptr, 4, 1, dst.data(), 1, nullptr, 0, idx.data(),
                                 4, pal, 0, 0, R_IMG_PALETTED),
            1);
  EXPECT_EQ(dst[0], 0x70);
  // No palette: black.
  dst = {0xFF};
  EXPECT_EQ(OrderedDitherPalToBW(rs_, record, nullptr, 4, 1, dst.data(), 1, nullptr, 0, idx.data(),
                                 4, nullptr, 0, 0, R_IMG_PALETTED),
            1);
  // Only the four pixels written are cleared; the lower half of the byte keeps its ones.
  EXPECT_EQ(dst[0], 0x0F);
  RIPDestroyPalette(pal);
  FreeDitherRecord(record);
}

TEST_F(DitherTest, OrderedKernelsRefuseBadRecordsAndStopOnCancel) {
  rs_->renderType = 3;
  const Bytes src(16, 200);
  Bytes dst(2, 0);
  EXPECT_EQ(OrderedDitherGrayToBW(rs_, nullptr, nullptr, 16, 1, dst.data(), 2, nullptr, 0,
                                  src.data(), 16, nullptr, 0, 0, R_IMG_GRAY8),
            0);
  // A record for Floyd-Steinberg is a valid record, but not one an ordered kernel accepts.
  _RDITHER* plain = AllocDitherRecord(R_RENDER_FLOYD_STEINBERG, 0);
  EXPECT_EQ(OrderedDitherGrayToBW(rs_, plain, nullptr, 16, 1, dst.data(), 2, nullptr, 0, src.data(),
                                  16, nullptr, 0, 0, R_IMG_GRAY8),
            0);
  FreeDitherRecord(plain);
  // Render type 2 is error diffusion, so there is no screen to build a record from.
  EXPECT_EQ(AllocScreenDitherRecord(2), nullptr);
  EXPECT_EQ(RIPGetDitherRenderMode(nullptr), 0);
  // No rows counts as success, not as a refusal.
  EXPECT_EQ(Ordered(OrderedDitherGrayToBW, 3, src, 16, 16, 0, &dst, 2), 1);
  rs_->progressProc = CancelAlways;
  EXPECT_EQ(Ordered(OrderedDitherGrayToBW, 3, src, 16, 16, 1, &dst, 2), 0);
  // Level 200 is above every row 0 threshold for strengths 0 to 100, at most 42 * 254 / 63 = 169,
  // so a written row would show here.
  EXPECT_EQ(dst, Bytes(2, 0));
  rs_->progressProc = nullptr;
  // The first allocation is the record's, so the helper returns -1 without reaching the kernel.
  FailAllocations(1);
  EXPECT_EQ(Ordered(OrderedDitherGrayToBW, 4, src, 16, 16, 1, &dst, 2), -1);
  // Here the record's allocation succeeds and the next one, inside the kernel, fails; hence 0
  // instead of -1.
  FailAllocations(1, 1);
  EXPECT_EQ(Ordered(OrderedDitherGrayToBW, 4, src, 16, 16, 1, &dst, 2), 0);
  FailAllocations(0);
  EXPECT_EQ(dst, Bytes(2, 0));
}

TEST_F(DitherTest, DiffusionFollowsTheGatherStep) {
  // Entry x + 1 belongs to column x, with one spare entry at each end, so the first and last pixel
  // can read their neighbours without a test for the edge.
  int16_t* errors = AllocDitherErrorRows(2);
  ASSERT_NE(errors, nullptr);
  const Bytes gray{128, 128};
  Bytes dst{0};
  ASSERT_EQ(DiffuseGrayToBW(nullptr, nullptr, errors, 2, 1, dst.data(), 1, nullptr, 0, gray.data(),
                            2, nullptr, 0, 0, R_IMG_GRAY8),
            1);
  // The first pixel is set, with error 128 - 255 = -127. The second gathers 7/16 of it: 16 * 128 -
  // 7 * 127 = 1159.
  EXPECT_EQ(dst[0], 0x80);     // 1, then 1159 / 16 = 72: 0
  EXPECT_EQ(errors[1], -127);  // column 0 for the next row
  EXPECT_EQ(errors[2], 72);    // column 1
  EXPECT_EQ(errors[0], 0);     // column -1 stays 0
  EXPECT_EQ(errors[3], 0);     // column 2 stays 0
  FreeDitherErrorRows(errors);

  // A sum of -17 gives v = -1: bit 0, error -1.
  errors = AllocDitherErrorRows(1);
  ASSERT_NE(errors, nullptr);
  errors[1] = -4;  // 5 * -4
  errors[2] = 1;   // 3 * 1
  const Bytes zero{0};
  dst = {0xFF};
  ASSERT_EQ(DiffuseGrayToBW(nullptr, nullptr, errors, 1, 1, dst.data(), 1, nullptr, 0, zero.data(),
                            1, nullptr, 0, 0, R_IMG_GRAY8),
            1);
  EXPECT_EQ(dst[0], 0x7F);
  // The quotient is cut toward zero: -17 / 16 gives -1, where an arithmetic shift by 4 would give
  // -2.
  EXPECT_EQ(errors[1], -1);
  FreeDitherErrorRows(errors);
}

TEST_F(DitherTest, DiffusionStrengthsStayInRange) {
  // A row of 29 pixels takes 4 bytes, the stride used for every destination here.
  const int w = 29, h = 7;
  Bytes ramp(w * h);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * 53 % 256);
  for (int strength : {0, 100, 250, 5000, -50, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(strength);
    rs_->ditherIntensity = strength;
    // Pure black and pure white leave no error (0 - 0 and 255 - 255), so no strength, however
    // extreme, may disturb a uniform area.
    for (uint8_t level : {uint8_t{0}, uint8_t{255}}) {
      const Bytes uniform(w * h, level);
      Bytes dst(4 * h, 0x5A);
      int16_t* errors = AllocDitherErrorRows(w);
      ASSERT_EQ(DiffuseGrayToBW(rs_, nullptr, errors, w, h, dst.data(), 4, nullptr, 0,
                                uniform.data(), w, nullptr, 0, 0, R_IMG_GRAY8),
                1);
      FreeDitherErrorRows(errors);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(Bit(Bytes(dst.begin() + 4 * y, dst.end()), x), level ? 1 : 0);
      }
    }
    Bytes dst(4 * h, 0);
    int16_t* errors = AllocDitherErrorRows(w);
    EXPECT_EQ(DiffuseGrayToBW(rs_, nullptr, errors, w, h, dst.data(), 4, nullptr, 0, ramp.data(), w,
                              nullptr, 0, 0, R_IMG_GRAY8),
              1);
    FreeDitherErrorRows(errors);
    // Strength 0 carries no error on, which leaves a plain threshold: 128 and above is set.
    if (strength == 0) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          EXPECT_EQ(Bit(Bytes(dst.begin() + 4 * y, dst.end()), x), ramp[y * w + x] >= 128 ? 1 : 0);
        }
      }
    }
    // The ordered thresholds at the same strengths.
    rs_->renderType = 3;
    // Only the return value is checked; the bits in dst are not compared.
    EXPECT_EQ(Ordered(OrderedDitherGrayToBW, 3, ramp, w, w, h, &dst, 4), 1);
  }
  // Cancel: 0.
  rs_->ditherIntensity = 100;
  rs_->progressProc = CancelAlways;
  Bytes dst(4 * h, 0);
  int16_t* errors = AllocDitherErrorRows(w);
  EXPECT_EQ(DiffuseGrayToBW(rs_, nullptr, errors, w, h, dst.data(), 4, nullptr, 0, ramp.data(), w,
                            nullptr, 0, 0, R_IMG_GRAY8),
            0);
  FreeDitherErrorRows(errors);
  EXPECT_EQ(AllocDitherErrorRows(-1), nullptr);
}

TEST_F(DitherTest, DiffusionOfColourSourcesUsesTheirGray) {
  // (B, G, R) = (0, 0, 255): gray 76, black, error 76 carried.
  const Bytes bgr{0, 0, 255, 255, 255, 255};
  const Bytes gray{76, 255};
  const Bytes rgba{255, 0, 0, 0, 255, 255, 255, 0};
  Bytes expected{0}, got{0};
  int16_t* errors = AllocDitherErrorRows(2);
  ASSERT_EQ(DiffuseGrayToBW(nullptr, nullptr, errors, 2, 1, expected.data(), 1, nullptr, 0,
                            gray.data(), 2, nullptr, 0, 0, R_IMG_GRAY8),
            1);
  FreeDitherErrorRows(errors);
  // A run leaves its errors in the rows, so each kernel needs fresh ones to start from the same
  // state as the run it is compared with.
  errors = AllocDitherErrorRows(2);
  ASSERT_EQ(DiffuseRGBToBW(nullptr, nullptr, errors, 2, 1, got.data(), 1, nullptr, 0, bgr.data(), 6,
                           nullptr, 0, 0, R_IMG_RGB24),
            1);
  FreeDitherErrorRows(errors);
  // The red pixel has 3 * 255 / 10 = 76 and stays clear. The white one gathers (16 * 255 + 7 * 76)
  // / 16 = 288 and is set, so both sides hold 0x40.
  EXPECT_EQ(got, expected);
  got = {0};
  errors = AllocDitherErrorRows(2);
  ASSERT_EQ(Diffuse32ToBW(nullptr, nullptr, errors, 2, 1, got.data(), 1, nullptr, 0, rgba.data(), 8,
                          nullptr, 0, 0, R_IMG_RGBA32),
            1);
  FreeDitherErrorRows(errors);
  EXPECT_EQ(got, expected);
}

TEST_F(DitherTest, OneBitKernelsChooseByRenderType) {
  // A null render state thresholds; (0, 0, 255) is gray 76: clear; x = 13
  // writes its first pixel into mask 0x04.
  const Bytes bgr{0, 0, 255, 255, 255, 255, 127, 127, 127, 128, 128, 128};
  // The destination is the byte holding pixel 13: masks 0x04, 0x02, 0x01,
  // then 0x80 of the next byte.
  Bytes wide(2, 0);
  // The grays are 76, 255, 127 and 128, which gives bits 0, 1, 0, 1. The second falls on mask 0x02
  // and the fourth on 0x80 of the next byte.
  ASSERT_EQ(ConvertRGBToBW(nullptr, wide.data(), 2, 13, 0, bgr.data(), 12, 4, 1), 1);
  EXPECT_EQ(wide[0], 0x02);
  EXPECT_EQ(wide[1], 0x80);

  // Render type 3: the Bayer record; the kernel still sees the strength.
  rs_->renderType = 3;
  rs_->ditherIntensity = 0;
  const Bytes gray(8, 128);
  Bytes a(1, 0), b(1, 0);
  ASSERT_EQ(ConvertGrayToBW(rs_, a.data(), 1, 0, 0, gray.data(), 8, 8, 1), 1);
  EXPECT_EQ(a[0], 0xFF);  // strength 0: a threshold at 127
  rs_->renderType = 6;
  ASSERT_EQ(ConvertGrayToBW(rs_, b.data(), 1, 0, 0, gray.data(), 8, 8, 1), 1);
  EXPECT_EQ(b[0], 0xAA);  // row 0 of the Bayer screen: 0 32 8 40 2 34 10 42
  for (uint32_t bad : {0u, 7u, 8u, 9u, 10u}) {
    rs_->renderType = bad;
    Bytes untouched(1, 0x33);
    // The return value and the unchanged byte together show that an unsupported type is refused
    // before anything is written.
    EXPECT_EQ(ConvertGrayToBW(rs_, untouched.data(), 1, 0, 0, gray.data(), 8, 8, 1), 0) << bad;
    EXPECT_EQ(untouched[0], 0x33);
  }
  // Floyd-Steinberg through the kernel equals the row kernel.
  rs_->renderType = 2;
  rs_->ditherIntensity = 100;
  const Bytes ramp{10, 200, 128, 90, 250, 3, 77, 140};
  Bytes viaKernel(1, 0), direct(1, 0);
  ASSERT_EQ(ConvertGrayToBW(rs_, viaKernel.data(), 1, 0, 0, ramp.data(), 8, 8, 1), 1);
  // The row kernel needs its error rows from the caller, while ConvertGrayToBW above manages
  // without any being passed in.
  int16_t* errors = AllocDitherErrorRows(8);
  ASSERT_EQ(DiffuseGrayToBW(rs_, nullptr, errors, 8, 1, direct.data(), 1, nullptr, 0, ramp.data(),
                            8, nullptr, 0, 0, R_IMG_GRAY8),
            1);
  FreeDitherErrorRows(errors);
  EXPECT_EQ(viaKernel, direct);
  // A failed allocation gives 0 and writes nothing.
  for (uint32_t type : {1u, 2u, 4u}) {
    rs_->renderType = type;
    // Armed again on each pass, so that each render type meets the failure on its own first
    // allocation.
    FailAllocations(1);
    Bytes untouched(1, 0x33);
    // The temporary source lives until the call has returned. It is all white, so pixels written
    // in spite of the failure would turn 0x33 into 0xFF.
    EXPECT_EQ(ConvertBGRAToBW(rs_, untouched.data(), 1, 0, 0, Bytes(32, 255).data(), 32, 8, 1), 0);
    EXPECT_EQ(untouched[0], 0x33);
  }
  FailAllocations(0);
}

TEST_F(DitherTest, CancelsFreeTheirBuffers) {
  // The colour threshold path and the chains free their blocks on a cancel
  // (the leak checker of the sanitizer build sees it).
  rs_->renderType = 1;
  rs_->progressProc = CancelAlways;
  const Bytes bgr(3 * 8 * 4, 200);
  Bytes dst(4, 0);
  EXPECT_EQ(ConvertRGBToBW(rs_, dst.data(), 1, 0, 0, bgr.data(), 24, 8, 4), 0);
  // A chain cancelled after its first step never runs the second.
  rs_->progressProc = CancelSecond;
  const Bytes lab(3 * 8 * 4, 250);
  dst.assign(4, 0x5A);
  EXPECT_EQ(ConvertLabToBW(rs_, dst.data(), 1, 0, 0, lab.data(), 24, 8, 4), 0);
  // The first step writes to a buffer between the two steps, so a cancel after it leaves the
  // destination as it was.
  EXPECT_EQ(dst, Bytes(4, 0x5A));
}

TEST_F(DitherTest, LabIntoOneBitGoesThroughRGB) {
  rs_->renderType = 3;
  rs_->ditherIntensity = 60;
  Bytes lab(3 * 21 * 5);
  for (size_t i = 0; i < lab.size(); ++i) lab[i] = static_cast<uint8_t>(i * 97 % 256);
  Bytes rgb(3 * 21 * 5);
  ASSERT_EQ(ConvertLabToRGB(rs_, rgb.data(), 63, lab.data(), 63, 21, 5), 1);
  Bytes viaLab(3 * 5, 0), viaRGB(3 * 5, 0);
  // Both calls start at x = 3, y = 2. At strength 60 the thresholds still vary with the position,
  // so another anchor in either call could change bits.
  ASSERT_EQ(ConvertLabToBW(rs_, viaLab.data(), 3, 3, 2, lab.data(), 63, 21, 5), 1);
  ASSERT_EQ(ConvertRGBToBW(rs_, viaRGB.data(), 3, 3, 2, rgb.data(), 63, 21, 5), 1);
  EXPECT_EQ(viaLab, viaRGB);
}

}  // namespace
