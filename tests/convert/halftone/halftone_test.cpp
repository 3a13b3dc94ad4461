// Halftone screening of gray into one bit: the threshold cells and the
// exported conversion on untiled and tiled images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/tiled_fixture.h"
#include "convert/halftone.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

using CellPtr = std::unique_ptr<uint8_t, void (*)(void*)>;

// Tests the threshold cells that turn gray into one bit, then the exported conversion built on
// such screens. The cell builder takes the wanted size and writes back the size it really made, so
// this helper passes the pointer through and frees the cell with std::free. The image tests check
// plain black and white, the direction of line screens and the joins between tiles, and finally
// the areas and arguments that must leave the destination alone.
CellPtr Cell(int shape, int* size) { return CellPtr(BuildHalftoneCell(shape, size), std::free); }

TEST(HalftoneCell, ThresholdsSizesAndRefusals) {
  int size = 8;
  CellPtr cell = Cell(1, &size);
  ASSERT_TRUE(cell);
  EXPECT_EQ(size, 32);
  // Cells are stored row by row with the size handed back, so row 4, column 4 is at 4 * 32 + 4 =
  // 132. Using the requested 8 as the row length would read another place.
  EXPECT_EQ(cell.get()[4 * 32 + 4], 251);  // the centre, first visited
  EXPECT_EQ(cell.get()[3 * 32 + 3], 247);
  struct Size {
    int n, big;
  };
  // Sizes up to 16 come back larger, such as 2 as 16 and 4 as 32, whereas 17 and above stay as
  // they are.
  for (const Size& s : {Size{2, 16}, Size{4, 32}, Size{16, 32}, Size{17, 17}, Size{100, 100}}) {
    for (int shape = 1; shape <= 4; ++shape) {
      int n = s.n;
      CellPtr c = Cell(shape, &n);
      ASSERT_TRUE(c);
      EXPECT_EQ(n, s.big);
      // No threshold may reach 255, so full white stays above each of them.
      for (int i = 0; i < n * n; ++i) ASSERT_LE(c.get()[i], 254) << s.n << " " << shape;
    }
  }
  // Accepted sizes run from 2 to 100. A refused call must leave the caller's size unchanged.
  for (int bad : {1, 0, -3, 101}) {
    int n = bad;
    EXPECT_FALSE(Cell(1, &n));
    EXPECT_EQ(n, bad);
  }
  for (int shape : {0, 5, -1}) {
    int n = 8;
    EXPECT_FALSE(Cell(shape, &n));
  }
}

class HalftoneTest : public qmkrip_test::TiledTest {
 protected:
  // Bit (x, y) of a one-bit image read as ReadImagePixels lays it out.
  static int Bit(const Bytes& px, const _RIMAGE* image, int x, int y) {
    const int bpl = (image->width + 7) / 8;
    return (px[size_t(y) * bpl + x / 8] >> (7 - x % 8)) & 1;
  }
};

TEST_P(HalftoneTest, BlackAndWhiteStayForEveryShapeAndAngle) {
  TiledImagePtr src = NewImage(R_IMG_GRAY8, 900, 300);
  TiledImagePtr dst = NewImage(R_IMG_BW1, 900, 300);
  ASSERT_TRUE(src && dst);
  for (uint8_t level : {0, 255}) {
    ASSERT_TRUE(WriteImagePixels(src.get(), Bytes(900 * 300, level)));
    for (int shape = 1; shape <= 4; ++shape) {
      for (int angle : {0, 45, 90, 200}) {
        ASSERT_EQ(RIPSetBWFromGrayWithHalftone(dst.get(), 0, 0, src.get(), 0, 0, 900, 300, shape,
                                               angle, 8),
                  1);
        const Bytes px = ReadImagePixels(dst.get());
        for (size_t i = 0; i < px.size(); ++i) {
          // A row of 900 pixels takes 113 bytes, and the last one holds only 900 - 112 * 8 = 4
          // pixels. White therefore gives 0xF0 there, with the unused bits at 0.
          ASSERT_EQ(px[i], level ? (i % 113 == 112 ? 0xF0 : 0xFF) : 0) << shape << " " << angle;
        }
      }
    }
  }
}

TEST_P(HalftoneTest, LineScreensFollowTheAngle) {
  // Gray 223 lies between the thresholds of the cell's first two line rows
  // (223 and above, 222 and below with the copies' offsets).
  TiledImagePtr src = NewImage(R_IMG_GRAY8, 800, 200);
  TiledImagePtr dst = NewImage(R_IMG_BW1, 800, 200);
  ASSERT_TRUE(src && dst);
  ASSERT_TRUE(WriteImagePixels(src.get(), Bytes(800 * 200, 223)));
  for (int angle : {0, 90}) {
    ASSERT_EQ(RIPSetBWFromGrayWithHalftone(dst.get(), 0, 0, src.get(), 0, 0, 800, 200, 3, angle, 8),
              1);
    const Bytes px = ReadImagePixels(dst.get());
    int kinds[2] = {0, 0};
    // At angle 0 the lines run along the rows, at 90 along the columns, so the roles of the two
    // sides are swapped.
    const int lines = angle == 0 ? 200 : 800, along = angle == 0 ? 800 : 200;
    for (int l = 0; l < lines; ++l) {
      const int first = angle == 0 ? Bit(px, dst.get(), 0, l) : Bit(px, dst.get(), l, 0);
      for (int a = 0; a < along; ++a) {
        const int b = angle == 0 ? Bit(px, dst.get(), a, l) : Bit(px, dst.get(), l, a);
        // The gray is the same everywhere, so any change within a line would come from the screen
        // running in the wrong direction.
        ASSERT_EQ(b, first) << angle << " line " << l << " at " << a;
      }
      ++kinds[first];
    }
    // Both kinds of line have to occur, otherwise an image of one colour would pass.
    EXPECT_GT(kinds[0], 0);
    EXPECT_GT(kinds[1], 0);
  }
}

// Tiles join with the phase of absolute coordinates: a tiled destination
// and source give the bytes of one-buffer images.
TEST_P(HalftoneTest, TilesJoinOnAbsoluteCoordinates) {
  const int w = 1700, h = 760;
  TiledImagePtr src = NewImage(R_IMG_SPOT8, w, h);
  TiledImagePtr dst = NewImage(R_IMG_BW1, w, h);
  TiledImagePtr one(RIPCreateImageEx2(R_IMG_GRAY8, w, h, 3780, 3780, 2, nullptr, nullptr));
  TiledImagePtr ref(RIPCreateImageEx2(R_IMG_BW1, w, h, 3780, 3780, 2, nullptr, nullptr));
  ASSERT_TRUE(src && dst && one && ref);
  Bytes gray(size_t(w) * h);
  // A ramp from 0 at the left to 254 at the right, so that the area meets nearly all gray levels
  // and a shifted screen shows in many places.
  for (size_t i = 0; i < gray.size(); ++i) gray[i] = uint8_t((i % w) * 255 / w);
  ASSERT_TRUE(WriteImagePixels(src.get(), gray));
  ASSERT_TRUE(WriteImagePixels(one.get(), gray));
  for (int shape : {1, 2, 4}) {
    for (int angle : {0, 90, 180}) {
      // Source and destination start at different places, and column 3 is inside a byte. The area
      // ends at column 1694 and row 758, within both images.
      ASSERT_EQ(RIPSetBWFromGrayWithHalftone(dst.get(), 3, 5, src.get(), 1, 2, w - 9, h - 7, shape,
                                             angle, 6),
                1);
      ASSERT_EQ(RIPSetBWFromGrayWithHalftone(ref.get(), 3, 5, one.get(), 1, 2, w - 9, h - 7, shape,
                                             angle, 6),
                1);
      ASSERT_EQ(ReadImagePixels(dst.get()), ReadImagePixels(ref.get())) << shape << " " << angle;
    }
  }
}

TEST_P(HalftoneTest, BadInputAndEmptyAreas) {
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, 64, 64);
  TiledImagePtr bw = NewImage(R_IMG_BW1, 64, 64);
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, 64, 64);
  ASSERT_TRUE(gray && bw && rgb);
  ASSERT_TRUE(WriteImagePixels(gray.get(), Bytes(64 * 64, 200)));
  const Bytes before = ReadImagePixels(bw.get());
  // An area that misses the destination is a success with nothing written: here it starts just
  // past the last column, and in the next call it ends before the first.
  EXPECT_EQ(RIPSetBWFromGrayWithHalftone(bw.get(), 64, 0, gray.get(), 0, 0, 10, 10, 1, 0, 8), 1);
  EXPECT_EQ(RIPSetBWFromGrayWithHalftone(bw.get(), -20, -20, gray.get(), 0, 0, 10, 10, 1, 0, 8), 1);
  EXPECT_EQ(RIPSetBWFromGrayWithHalftone(bw.get(), 0, 0, rgb.get(), 0, 0, 10, 10, 1, 0, 8), 0);
  EXPECT_EQ(RIPSetBWFromGrayWithHalftone(gray.get(), 0, 0, gray.get(), 0, 0, 10, 10, 1, 0, 8), 0);
  EXPECT_EQ(RIPSetBWFromGrayWithHalftone(nullptr, 0, 0, gray.get(), 0, 0, 10, 10, 1, 0, 8), 0);
  // There is no shape 7, and in the next call size 1 is below the smallest cell. Both are refused
  // before any pixel is written.
  EXPECT_EQ(RIPSetBWFromGrayWithHalftone(bw.get(), 0, 0, gray.get(), 0, 0, 10, 10, 7, 0, 8), 0);
  EXPECT_EQ(RIPSetBWFromGrayWithHalftone(bw.get(), 0, 0, gray.get(), 0, 0, 10, 10, 1, 0, 1), 0);
  EXPECT_EQ(ReadImagePixels(bw.get()), before);
  // Parts outside the source are skipped.
  EXPECT_EQ(RIPSetBWFromGrayWithHalftone(bw.get(), 0, 0, gray.get(), 60, 60, 10, 10, 1, 0, 8), 1);
  const Bytes after = ReadImagePixels(bw.get());
  EXPECT_NE(after, before);
  // A row has 8 bytes, so this looks at the first byte of each row below the four written ones.
  for (int y = 4; y < 64; ++y) EXPECT_EQ(after[y * 8], before[y * 8]) << y;
}

QMKRIP_INSTANTIATE_TILED_SHARED(HalftoneTest);

}  // namespace
