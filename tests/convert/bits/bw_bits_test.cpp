// One-bit rows at any offset, the packers, the clipping of blit rectangle
// pairs and the thresholding of gray images into one-bit images.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "common/library_session.h"
#include "common/tiled_fixture.h"
#include "convert/bw_bits.h"
#include "core/palette/palette_internal.h"
#include "masks/clip_rect_pair.h"
#include "qmkrip/convert.h"
#include "qmkrip/palette.h"
#include "qmkrip/tiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bit j counts from the most significant bit of byte 0, so j = 0 reads 0x80 of row[0] and j = 10
// reads 0x20 of row[1]. With SetBit this is the slow, plain model that the fast copies are checked
// against.
bool Bit(const uint8_t* row, int j) { return (row[j / 8] >> (7 - j % 8)) & 1; }
void SetBit(uint8_t* row, int j, bool v) {
  const auto m = static_cast<uint8_t>(0x80 >> (j % 8));
  row[j / 8] = v ? row[j / 8] | m : row[j / 8] & ~m;
}

TEST(CopyBWBits, ListedCases) {
  // Three zero bits from offset 0 into offset 5 of 0xFF: bits 2, 1, 0 only.
  std::array<uint8_t, 2> dst{0xFF, 0xFF};
  const std::array<uint8_t, 2> zeros{0x00, 0x00};
  CopyBWBits(dst.data(), 5, zeros.data(), 0, 3);
  // The run covers bits 5 to 7 and ends exactly on the byte boundary, so 0xFF loses its low three
  // bits and becomes 0xF8. The second byte must not be touched.
  EXPECT_EQ(dst, (std::array<uint8_t, 2>{0xF8, 0xFF}));
  // Sixteen bits from offset 3 into offset 0: two whole bytes from two source bytes each.
  const std::array<uint8_t, 3> src{0xB3, 0x5C, 0xE0};
  std::array<uint8_t, 3> out{0x11, 0x22, 0x33};
  CopyBWBits(out.data(), 0, src.data(), 3, 16);
  // From bit 3 the source reads 10011010 11100111, which is 0x9A 0xE7. The third byte keeps its
  // 0x33 because sixteen bits fill just two bytes.
  EXPECT_EQ(out, (std::array<uint8_t, 3>{0x9A, 0xE7, 0x33}));
  // The inverted copy of three bits at offset 5 leaves bit 7 of the next byte.
  std::array<uint8_t, 2> inv{0x00, 0x80};
  // The source holds zeros; the inverted copy turns them into the ones expected in 0x07.
  const std::array<uint8_t, 2> ones{0x00, 0x00};
  CopyBWBitsInverted(inv.data(), 5, ones.data(), 5, 3);
  EXPECT_EQ(inv, (std::array<uint8_t, 2>{0x07, 0x80}));
}

// Every count and pair of offsets against a bit-by-bit copy, with the bits
// around the run prefilled with a pattern that must survive.
TEST(CopyBWBits, MatchTheBitModelAtEveryOffset) {
  std::mt19937 rng(5);
  // The longest run ends at bit 7 + 70 = 77, within the tenth byte, so twelve bytes leave room
  // behind it to show a write past the end.
  Bytes src(12);
  for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
  for (int n = 0; n <= 70; ++n) {
    for (int so = 0; so < 8; ++so) {
      for (int d = 0; d < 8; ++d) {
        for (bool invert : {false, true}) {
          Bytes got(12, 0xA5), want(12, 0xA5);
          // Comparing with != flips the bit when invert is true and keeps it otherwise, so one
          // model serves both copy functions.
          for (int j = 0; j < n; ++j) SetBit(want.data(), d + j, Bit(src.data(), so + j) != invert);
          (invert ? CopyBWBitsInverted : CopyBWBits)(got.data(), d, src.data(), so, n);
          // Whole buffers are compared, so a wrong bit before or behind the run fails as well as
          // one inside it.
          ASSERT_EQ(got, want) << "n " << n << " from " << so << " to " << d << " inverted "
                               << invert;
        }
      }
      // ShiftBWBits takes no destination offset: the run starts at bit 0. Only the first n bits
      // are compared, so nothing is required here of the bits behind them.
      Bytes shifted(12, 0xA5);
      ShiftBWBits(shifted.data(), src.data(), so, n);
      for (int j = 0; j < n; ++j) ASSERT_EQ(Bit(shifted.data(), j), Bit(src.data(), so + j));
    }
  }
}

TEST(PackBits, WhitenessAndKeptNeighbours) {
  // (B, G, R) = (0, 128, 128) sums to 1152 (black), (0, 142, 142) to 1278 (white).
  const uint8_t bgr[] = {0, 128, 128, 0, 142, 142, 255, 255, 255};
  uint8_t row[2] = {0xA5, 0xA5};
  PackBGRToBWBits(row, 3, bgr, 3);
  // Three pixels from offset 3 cover the mask 0x1C. Black, white, white gives 0x0C, and the other
  // bits of 0xA5 stay, which makes 0xAD.
  EXPECT_EQ(row[0], (0xA5 & ~0x1C) | 0x0C);
  EXPECT_EQ(row[1], 0xA5);
  const uint8_t rgba[] = {128, 128, 0, 7, 142, 142, 0, 0};  // R, G, B, A
  const uint8_t bgra[] = {0, 128, 128, 7, 0, 142, 142, 0};
  // Both packers get the same two colours in their own byte order. The white pixel has alpha 0 and
  // still gives a one, so alpha does not count towards whiteness.
  for (auto pack : {PackRGBAToBWBits, PackBGRAToBWBits}) {
    uint8_t r[1] = {0xFF};
    pack(r, 6, pack == PackRGBAToBWBits ? rgba : bgra, 2);
    // The black pixel clears bit 6 and the white one sets bit 7, hence 0xFF becomes 0xFD.
    EXPECT_EQ(r[0], 0xFD);
  }
  // Run of 12 from offset 6 over three bytes: the outer bits stay.
  uint8_t gray[12];
  // The levels alternate on either side of the limit: 127 packs to 0 and 128 to 1.
  for (int i = 0; i < 12; ++i) gray[i] = i % 2 ? 128 : 127;
  uint8_t wide[3] = {0xA5, 0xA5, 0xA5};
  PackGrayToBWBits(wide, 6, gray, 12);
  EXPECT_EQ(wide[0], 0xA4 | 0x01);
  EXPECT_EQ(wide[1], 0x55);
  // The last two pixels, black and white, fill the top two bits with 01, which is 0x40. The low
  // six bits of 0xA5 stay as 0x25.
  EXPECT_EQ(wide[2], 0x40 | 0x25);
}

// The palette has three entries, so indices 3 and 200 lie beyond it and must take the white of
// entry 0. Entry 0 is white on purpose: a black fallback could not be told from a bit that was
// never set.
TEST(PackBits, PalettedIndexBeyondTheCountReadsEntryZero) {
  qmkrip_test::LibrarySession session;
  __RPALETTE* palette = RIPCreatePalette(R_PAL_COLOR, 3);
  ASSERT_NE(palette, nullptr);
  RGBDATA* e = PaletteRGBEntries(palette);
  e[0] = {255, 255, 255};  // white
  e[1] = {0, 0, 0};
  e[2] = {0, 0, 255};  // red: gray 76
  const uint8_t indices[] = {0, 1, 2, 3, 200};
  uint8_t row[1] = {0x00};
  PackPalettedToBWBits(row, 0, indices, palette, 5);
  // Index 0 gives 0x80, while indices 1 and 2 are black and dark red and give zeros. The
  // out-of-range indices 3 and 200 give 0x10 and 0x08.
  EXPECT_EQ(row[0], 0x80 | 0x10 | 0x08);
  RIPDestroyPalette(palette);
}

TEST(ClipBlitRectPair, CutsBothBlocksInRegister) {
  // RECT is filled as left, top, right, bottom, with inclusive edges and rows counted upwards, so
  // this is a 100 x 100 area.
  const RECT bounds{0, 99, 99, 0};
  RECT src, dst;
  ASSERT_EQ(ClipBlitRectPair(&bounds, -3, 10, 20, 5, &bounds, 40, 50, &src, &dst), 1);
  EXPECT_EQ(dst.left, 0);
  // The block spans columns -3 to 16. Cutting three columns on the left moves the source start
  // from 40 to 43 and leaves 17 columns in both rectangles.
  EXPECT_EQ(dst.right, 16);
  EXPECT_EQ(src.left, 43);
  EXPECT_EQ(src.right, 59);
  const RECT from5{5, 99, 99, 0};
  ASSERT_EQ(ClipBlitRectPair(&from5, 2, 10, 20, 5, &bounds, 40, 50, &src, &dst), 1);
  EXPECT_EQ(dst.left, 5);
  EXPECT_EQ(src.left, 43);
  EXPECT_EQ(src.right - src.left + 1, 17);
  // Overlapping only at the top right: lower-left corners kept, common size.
  ASSERT_EQ(ClipBlitRectPair(&bounds, 90, 95, 20, 20, &bounds, 10, 85, &src, &dst), 1);
  EXPECT_EQ(dst.left, 90);
  EXPECT_EQ(dst.bottom, 95);
  EXPECT_EQ(dst.right, 99);
  EXPECT_EQ(dst.top, 99);
  EXPECT_EQ(src.left, 10);
  EXPECT_EQ(src.bottom, 85);
  EXPECT_EQ(src.right, 19);
  EXPECT_EQ(src.top, 89);
  // An empty overlap and a missing rectangle both return 0, so callers cannot tell them apart by
  // the result.
  EXPECT_EQ(ClipBlitRectPair(&bounds, 200, 0, 5, 5, &bounds, 0, 0, &src, &dst), 0);
  EXPECT_EQ(ClipBlitRectPair(nullptr, 0, 0, 5, 5, &bounds, 0, 0, &src, &dst), 0);
  EXPECT_EQ(ClipBlitRectPair(&bounds, 0, 0, 5, 5, &bounds, 0, 0, nullptr, &dst), 0);
}

class ThresholdTest : public qmkrip_test::TiledTest {};

TEST_P(ThresholdTest, ThresholdsGrayIntoBits) {
  qmkrip_test::TiledImagePtr bits = NewImage(R_IMG_BW1, 1600, 800);
  qmkrip_test::TiledImagePtr gray = NewImage(R_IMG_GRAY8, 700, 600);
  ASSERT_TRUE(bits && gray);
  std::mt19937 rng(9);
  Bytes levels(700 * 600);
  for (uint8_t& v : levels) v = static_cast<uint8_t>(rng());
  // These two levels sit just below and exactly at the threshold of 200, so the boundary is tested
  // whatever the random bytes are.
  levels[0] = 199;
  levels[1] = 200;
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(gray.get(), levels));
  Bytes before(200 * 800, 0x5A);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(bits.get(), before));
  // Placed across the one-bit tile corner at (768, 682), partly outside the source.
  const int dx = 700, dy = 650, sx = -5, sy = 0, w = 600, h = 120;
  ASSERT_EQ(RIPSetBWImgFromGrayImg(bits.get(), dx, dy, gray.get(), sx, sy, w, h, 200), 1);
  Bytes want = before;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Source columns -5 to -1 do not exist, so destination columns 700 to 704 must keep the 0x5A
      // pattern. The pinned level 199 therefore lands at column 705 and 200 at column 706.
      if (sx + x < 0 || sx + x >= 700) continue;
      SetBit(&want[(dy + y) * 200], dx + x, levels[y * 700 + sx + x] >= 200);
    }
  }
  ASSERT_EQ(qmkrip_test::ReadImagePixels(bits.get()), want);
  // Threshold 0 whitens every covered pixel.
  ASSERT_EQ(RIPSetBWImgFromGrayImg(bits.get(), 0, 0, gray.get(), 0, 0, 700, 600, 0), 1);
  const Bytes all = qmkrip_test::ReadImagePixels(bits.get());
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 700; ++x) ASSERT_TRUE(Bit(&all[y * 200], x));
  }
}

TEST_P(ThresholdTest, SolidSourceTilesStaySolidAndWrongTypesFail) {
  // The level equals the threshold used below, so the whole block must turn white: the comparison
  // is "at least", not "greater".
  CLR_COLORSPEC level = CLR_COLORSPEC::MakeGRAY(150);
  qmkrip_test::TiledImagePtr gray = NewImage(R_IMG_GRAY8, 600, 300, &level);
  qmkrip_test::TiledImagePtr bits = NewImage(R_IMG_BW1, 900, 700);
  qmkrip_test::TiledImagePtr other = NewImage(R_IMG_GRAY8, 300, 300);
  ASSERT_TRUE(gray && bits && other);
  ASSERT_EQ(RIPSetBWImgFromGrayImg(bits.get(), 10, 20, gray.get(), 0, 0, 600, 300, 150), 1);
  if (tiled()) {
    // A solid tile still reports its colour if thresholding has read it without giving it pixels.
    // Without the tile manager there is no such state to check.
    EXPECT_NE(RIPGetTileColor(&gray->tiles[0][0]), nullptr) << "the tile was expanded";
  }
  const Bytes got = qmkrip_test::ReadImagePixels(bits.get());
  // 900 bits need 113 bytes, as 112.5 is rounded up in the layout of ReadImagePixels.
  const size_t row = (900 + 7) / 8;
  for (int y = 0; y < 700; ++y) {
    for (int x = 0; x < 900; ++x) {
      const bool inside = x >= 10 && x < 610 && y >= 20 && y < 320;
      ASSERT_EQ(Bit(&got[y * row], x), inside) << x << "," << y;
    }
  }
  const Bytes untouched = qmkrip_test::ReadImagePixels(other.get());
  // A destination that is not one-bit is refused before any pixel changes, and so is a source that
  // is not gray in the next call.
  EXPECT_EQ(RIPSetBWImgFromGrayImg(other.get(), 0, 0, gray.get(), 0, 0, 100, 100, 0), 0);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(other.get()), untouched);
  EXPECT_EQ(RIPSetBWImgFromGrayImg(bits.get(), 0, 0, bits.get(), 0, 0, 100, 100, 0), 0);
  EXPECT_EQ(RIPSetBWImgFromGrayImg(nullptr, 0, 0, gray.get(), 0, 0, 100, 100, 0), 0);
  // A block wholly outside the destination is a success that writes nothing, unlike the 0 that
  // ClipBlitRectPair returns for an empty overlap.
  EXPECT_EQ(RIPSetBWImgFromGrayImg(bits.get(), 5000, 0, gray.get(), 0, 0, 100, 100, 0), 1);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(bits.get()), got);
}

// The shared mode fits because the images of these tests come from NewImage; TearDown then checks
// that writing them left their originals alone.
QMKRIP_INSTANTIATE_TILED_SHARED(ThresholdTest);

}  // namespace
