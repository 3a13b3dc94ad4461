// Checkerboards: placement of the squares, every image type plain and blended
// under an alpha image, and the failures that must leave the image alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "core/format/pixel_format.h"
#include "core/startup/tables.h"
#include "paint/spans/span_math.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

const ColorSystem::ColorContext& Active() {
  return ColorSystem::ColorContext::GetActiveColorContext();
}

class CheckerBoardTest : public qmkrip_test::TiledTest {
 protected:
  // Distinct pixel values everywhere (valid indices for paletted images).
  void Scribble(_RIMAGE* image, uint32_t seed) {
    std::vector<uint8_t> pixels = ReadImagePixels(image);
    ASSERT_FALSE(pixels.empty());
    for (size_t i = 0; i < pixels.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      pixels[i] = static_cast<uint8_t>(seed >> 16);
    }
    qmkrip_test::ClearRowTails(image, pixels);
    ASSERT_TRUE(WriteImagePixels(image, pixels));
  }

  // A paletted image is created as R_IMG_SYSPAL8, while the tests go on using R_IMG_PALETTED to
  // look up its format. The null check is an EXPECT because an ASSERT can't be used in a function
  // that returns a value.
  TiledImagePtr Make(uint32_t type, int32_t width, int32_t height, CLR_COLORSPEC* init = nullptr) {
    TiledImagePtr image =
        NewImage(type == R_IMG_PALETTED ? R_IMG_SYSPAL8 : type, width, height, init);
    EXPECT_NE(image, nullptr);
    return image;
  }
};

size_t PixelBytes(const _RIMAGE* image) { return FormatOf(image->type).bytesPerPixel; }

// Expects the packed bytes that ReadImagePixels gives, with no padding between rows: in a 160
// pixel wide RGB24 image the row is 480 bytes, so pixel (10, 10) starts at 10 * 480 + 10 * 3 =
// 4830. It needs whole bytes per pixel, which is why the one-bit checks index single bits
// themselves.
std::vector<uint8_t> PixelAt(const _RIMAGE* image, const std::vector<uint8_t>& pixels, int x,
                             int y) {
  const size_t bytes = PixelBytes(image);
  const size_t row = static_cast<size_t>(image->width) * bytes;
  const auto* p = pixels.data() + y * row + x * bytes;
  return std::vector<uint8_t>(p, p + bytes);
}

TEST_P(CheckerBoardTest, SquaresCountFromTheAreaWithoutAlpha) {
  CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  TiledImagePtr image = Make(R_IMG_RGB24, 160, 140, &black);
  CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
  CLR_COLORSPEC blue = CLR_COLORSPEC::MakeRGB(0, 0, 255);
  // The area is given as origin and size, so it covers x 10 to 109 and y 10 to 99. No square size
  // is passed here, and the checks below expect squares of 8.
  ASSERT_EQ(RIPCheckerBoard(image.get(), 10, 10, 100, 90, 0, 0, &red, &blue, Active()), 1);
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  // RGB24 pixels are stored blue first, so red reads back as 0, 0, 255.
  const std::vector<uint8_t> r{0, 0, 255}, b{255, 0, 0}, k{0, 0, 0};
  EXPECT_EQ(PixelAt(image.get(), px, 10, 10), r);
  // Squares are counted from the area's corner, not from the image's: 17 - 10 = 7 is still in
  // square 0, while 18 - 10 = 8 starts square 1. Counted from the image, the colour would already
  // change at x = 16.
  EXPECT_EQ(PixelAt(image.get(), px, 17, 17), r);
  EXPECT_EQ(PixelAt(image.get(), px, 18, 10), b);
  EXPECT_EQ(PixelAt(image.get(), px, 10, 18), b);
  EXPECT_EQ(PixelAt(image.get(), px, 18, 18), r);
  EXPECT_EQ(PixelAt(image.get(), px, 109, 99), b);  // (99 >> 3) + (89 >> 3) odd
  // These three pixels lie one step outside the left, right and upper-y edges, so an area that is
  // one pixel too large shows up here.
  EXPECT_EQ(PixelAt(image.get(), px, 9, 10), k);
  EXPECT_EQ(PixelAt(image.get(), px, 110, 10), k);
  EXPECT_EQ(PixelAt(image.get(), px, 10, 100), k);

  // A negative pattern origin shifts the squares by floor division.
  ASSERT_EQ(RIPCheckerBoardEx2(image.get(), nullptr, nullptr, 0, 0, 160, 140, -3, -1, &red, &blue,
                               4, Active()),
            1);
  const std::vector<uint8_t> shifted = ReadImagePixels(image.get());
  EXPECT_EQ(PixelAt(image.get(), shifted, 0, 0), r);  // (-3 >> 2) + (-1 >> 2) = -2
  // This pixel tells floor division from truncation. Its pattern position is (3 - 3, 0 - 1) = (0,
  // -1), and -1 >> 2 is -1, an odd sum and so blue. Truncating -1 / 4 to 0 would make the sum even
  // and the pixel red. The pixel at (0, 0) can't show this, as both ways give it an even sum.
  EXPECT_EQ(PixelAt(image.get(), shifted, 3, 0), b);  // 0 + -1
  EXPECT_EQ(PixelAt(image.get(), shifted, 3, 1), r);  // 0 + 0
}

TEST_P(CheckerBoardTest, FixedSquareColoursOfOneBitAndSixteenBitCmyk) {
  CLR_COLORSPEC grey = CLR_COLORSPEC::MakeRGB(90, 90, 90);
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  // 403 is not a multiple of 8, so the last of the 51 bytes in a row holds just 3 pixels. The area
  // also starts at x = 5, inside a byte, which makes the board mask partial bytes at its edges.
  TiledImagePtr bits = Make(R_IMG_BW1, 403, 333);
  ASSERT_EQ(RIPCheckerBoardEx2(bits.get(), nullptr, nullptr, 5, 3, 390, 320, 0, 0, &grey, &white,
                               16, Active()),
            1);
  const std::vector<uint8_t> px = ReadImagePixels(bits.get());
  const size_t row = (403 + 7) / 8;
  // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted down by 5.
  auto bit = [&](int x, int y) { return (px[y * row + x / 8] >> (7 - x % 8)) & 1; };
  for (int y = 0; y < 333; ++y) {
    for (int x = 0; x < 403; ++x) {
      const bool inside = x >= 5 && x < 395 && y >= 3 && y < 323;
      // The first square is 1 and the second 0, whatever the two colours are: grey 90 gives set
      // bits although white is the lighter colour. For example x = 21, y = 3 gives (16 >> 4) + 0 =
      // 1, which is odd, so the bit is 0. Pixels outside the area keep the 0 of the new image.
      const int want = inside ? (((x - 5) >> 4) + ((y - 3) >> 4)) % 2 == 0 : 0;
      ASSERT_EQ(bit(x, y), want) << x << "," << y;
    }
  }

  TiledImagePtr cmyk = Make(R_IMG_CMYK64, 64, 40);
  ASSERT_EQ(RIPCheckerBoard(cmyk.get(), 0, 0, 64, 40, 0, 0, &grey, &white, Active()), 1);
  const std::vector<uint8_t> words = ReadImagePixels(cmyk.get());
  // Four 16-bit channels make 8 bytes. Here too the values are fixed by the square and not by the
  // colours: full ink in the first, none in the second.
  EXPECT_EQ(PixelAt(cmyk.get(), words, 0, 0), std::vector<uint8_t>(8, 0xFF));
  EXPECT_EQ(PixelAt(cmyk.get(), words, 8, 0), std::vector<uint8_t>(8, 0));
}

// Every type with a board: alpha 0 gives the plain board, 255 the image as
// it was, and a soft alpha image the documented blend of the two.
TEST_P(CheckerBoardTest, EveryTypePlainAndBlended) {
  const uint32_t types[] = {R_IMG_RGB24, R_IMG_CMYK32, R_IMG_GRAY8,   R_IMG_BW1,    R_IMG_PALETTED,
                            R_IMG_LAB24, R_IMG_RGB48,  R_IMG_CMYK64,  R_IMG_GRAY16, R_IMG_RGBA32,
                            R_IMG_SPOT8, R_IMG_BGRA32, R_IMG_SOFTMASK};
  CLR_COLORSPEC c1 = CLR_COLORSPEC::MakeRGB(200, 40, 90);
  CLR_COLORSPEC c2 = CLR_COLORSPEC::MakeRGB(10, 220, 130);
  const int w = 150, h = 130;
  for (uint32_t type : types) {
    SCOPED_TRACE(type);
    TiledImagePtr plain = Make(type, w, h);
    Scribble(plain.get(), 7);
    const std::vector<uint8_t> before = ReadImagePixels(plain.get());
    ASSERT_EQ(
        RIPCheckerBoardEx2(plain.get(), nullptr, nullptr, 0, 0, w, h, 0, 0, &c1, &c2, 16, Active()),
        1);
    const std::vector<uint8_t> board = ReadImagePixels(plain.get());
    // If the board equalled the scribbled pixels, the cases below could not tell a drawn board
    // from an unchanged image.
    ASSERT_NE(board, before);

    CLR_COLORSPEC zero = CLR_COLORSPEC::MakeGRAY(0);
    CLR_COLORSPEC full = CLR_COLORSPEC::MakeGRAY(255);
    // Alpha images smaller than the image: pixels beside them keep theirs.
    TiledImagePtr clear = Make(R_IMG_SOFTMASK, 140, 125, &zero);
    TiledImagePtr opaque = Make(R_IMG_SOFTMASK, 140, 125, &full);
    TiledImagePtr soft = Make(R_IMG_SOFTMASK, 140, 125);
    Scribble(soft.get(), 3);
    // Image rectangles are inclusive and have the larger y as top. This one is 143 - 4 + 1 = 140
    // wide and 128 - 4 + 1 = 125 high, the exact size of the alpha images, so each alpha pixel
    // covers one image pixel.
    const RECT placed{4, 128, 143, 4};

    struct Case {
      _RIMAGE* alpha;
      int kind;  // 0 board, 1 unchanged, 2 blend
    } cases[] = {{clear.get(), 0}, {opaque.get(), 1}, {soft.get(), 2}};
    const std::vector<uint8_t> alpha = ReadImagePixels(soft.get());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kind);
      TiledImagePtr image = Make(type, w, h);
      // Each case starts from the same bytes as the plain board did, which makes before and board
      // valid references for all three.
      ASSERT_TRUE(WriteImagePixels(image.get(), before));
      ASSERT_EQ(RIPCheckerBoardEx2(image.get(), c.alpha, &placed, 0, 0, w, h, 0, 0, &c1, &c2, 16,
                                   Active()),
                1);
      const std::vector<uint8_t> got = ReadImagePixels(image.get());
      const PixelFormat& f = FormatOf(type);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const bool under = x >= 4 && x <= 143 && y >= 4 && y <= 128;
          // One bit can't hold a blend, so the alpha acts as a switch: the board shows where the
          // alpha is 0, and any other value keeps the image's bit.
          if (type == R_IMG_BW1) {
            const size_t i = y * ((w + 7) / 8) + x / 8;
            const int sh = 7 - x % 8;
            const int want =
                (!under || c.kind == 1 || (c.kind == 2 && alpha[(y - 4) * 140 + x - 4] != 0))
                    ? (before[i] >> sh) & 1
                    : (board[i] >> sh) & 1;
            ASSERT_EQ((got[i] >> sh) & 1, want) << x << "," << y;
            continue;
          }
          const size_t n = f.bytesPerPixel, at = (static_cast<size_t>(y) * w + x) * n;
          const uint8_t a = under ? alpha[(y - 4) * 140 + x - 4] : 0;
          // Sixteen-bit channels are compared as whole words with the low byte first. Comparing
          // their bytes one by one would not match a blend that is rounded per word.
          for (size_t b = 0; b < n; b += f.sixteenBit ? 2 : 1) {
            uint32_t want;
            // This case has to come first: the alpha byte becomes 255 even under the opaque alpha
            // image, where the colour bytes stay as they were.
            if (under && f.alpha && b == n - 1) {
              want = 255;  // the alpha of every pixel under the alpha image
            } else if (!under || c.kind == 1) {
              want = f.sixteenBit ? before[at + b] | before[at + b + 1] << 8 : before[at + b];
            } else if (c.kind == 0) {
              want = f.sixteenBit ? board[at + b] | board[at + b + 1] << 8 : board[at + b];
            } else if (type == R_IMG_PALETTED) {
              continue;  // nearest palette entries: only alpha 0 and 255 are exact
            } else if (f.sixteenBit) {
              const uint32_t d = before[at + b] | before[at + b + 1] << 8;
              const uint32_t s = board[at + b] | board[at + b + 1] << 8;
              want = Div255Word(d * a + s * (255u - a));
            } else {
              // The alpha weighs the image and its complement weighs the board. With image 200,
              // board 100 and alpha 51 the sum is 10200 + 20400 = 30600, and 30600 / 255 = 120.
              // The two weights add up to 255, so the index is at most 255 * 255 = 65025.
              want = Div255Table[before[at + b] * a + board[at + b] * (255u - a)];
            }
            const uint32_t have = f.sixteenBit ? got[at + b] | got[at + b + 1] << 8 : got[at + b];
            ASSERT_EQ(have, want) << x << "," << y << " byte " << b;
          }
        }
      }
    }
  }
}

TEST_P(CheckerBoardTest, TransparencyBoard) {
  TiledImagePtr made(RIPCreateTransparencyCheckerboard(16, 16, Active()));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->type, R_IMG_RGB24);
  const std::vector<uint8_t> px = ReadImagePixels(made.get());
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The transparency board uses squares of 4, so 16 pixels hold four squares each way and both
      // colours appear in every row and column.
      const uint8_t v = ((x >> 2) + (y >> 2)) % 2 == 0 ? 192 : 255;
      ASSERT_EQ(PixelAt(made.get(), px, x, y), std::vector<uint8_t>(3, v)) << x << "," << y;
    }
  }
  TiledImagePtr filled = Make(R_IMG_RGB24, 16, 16);
  RIPFillWithTransparencyCheckerboard(filled.get(), Active());
  // The entry that fills an existing image must give the same bytes as the one that creates a new
  // image.
  EXPECT_EQ(ReadImagePixels(filled.get()), px);
  EXPECT_EQ(RIPCreateTransparencyCheckerboard(0, 16, Active()), nullptr);
}

// Refusals write nothing; a null image and an empty area succeed.
TEST_P(CheckerBoardTest, RefusalsChangeNothing) {
  CLR_COLORSPEC c1 = CLR_COLORSPEC::MakeRGB(1, 2, 3), c2 = CLR_COLORSPEC::MakeRGB(4, 5, 6);
  CLR_COLORSPEC spot = CLR_COLORSPEC::MakeSPOT(3);
  TiledImagePtr image = Make(R_IMG_RGB24, 120, 90);
  Scribble(image.get(), 11);
  TiledImagePtr rgbAlpha = Make(R_IMG_RGB24, 10, 10);
  TiledImagePtr fourBit = Make(R_IMG_PAL16_4, 40, 40);
  TiledImagePtr floats = Make(R_IMG_FLOAT32, 40, 40);
  // Right is less than left and top is less than bottom, so the rectangle is inverted both ways by
  // the image convention.
  const RECT inverted{5, 0, 0, 5};
  const std::vector<uint8_t> before = ReadImagePixels(image.get());
  const std::vector<uint8_t> fourBefore = ReadImagePixels(fourBit.get());
  struct Case {
    _RIMAGE* image;
    _RIMAGE* alpha;
    const RECT* rect;
    int width;
    CLR_COLORSPEC* colour;
    int square;
    int result;
  } cases[] = {
      {nullptr, nullptr, nullptr, 10, &c1, 8, 1},
      {image.get(), nullptr, nullptr, 0, &c1, 8, 1},
      {image.get(), nullptr, nullptr, 10, &c1, 12, 0},
      {image.get(), nullptr, nullptr, 10, &c1, 2, 0},
      {image.get(), nullptr, nullptr, 10, &c1, 128, 0},
      {image.get(), nullptr, nullptr, 10, nullptr, 8, 0},
      {image.get(), nullptr, nullptr, 10, &spot, 8, 0},
      {image.get(), rgbAlpha.get(), nullptr, 10, &c1, 8, 0},
      {image.get(), image.get(), &inverted, 10, &c1, 8, 0},
      {fourBit.get(), nullptr, nullptr, 10, &c1, 8, 0},
      {floats.get(), nullptr, nullptr, 10, &c1, 8, 0},
  };
  // Square sizes 4, 8 and 16 are accepted in the tests above. Here 12 is refused, as it is not a
  // power of two, and 2 and 128 are refused although they are. Results are collected with EXPECT
  // so that one wrong case doesn't hide the others.
  for (const Case& c : cases) {
    EXPECT_EQ(RIPCheckerBoardEx2(c.image, c.alpha, c.rect, 3, 3, c.width, 20, 0, 0, c.colour, &c2,
                                 c.square, Active()),
              c.result);
  }
  // An area beside the image or outside its clip rectangle writes nothing.
  EXPECT_EQ(RIPCheckerBoard(image.get(), 200, 3, 10, 10, 0, 0, &c1, &c2, Active()), 1);
  // The clip spans x 50 to 100 and y 40 to 80. The area that follows ends at x = 39 and y = 39, so
  // it misses the clip in both directions.
  image->clipRect = RECT{50, 80, 100, 40};
  EXPECT_EQ(RIPCheckerBoard(image.get(), 0, 0, 40, 40, 0, 0, &c1, &c2, Active()), 1);
  EXPECT_EQ(ReadImagePixels(image.get()), before);
  EXPECT_EQ(ReadImagePixels(fourBit.get()), fourBefore);

  // The row buffers of the board come through the allocation seam.
  FailAllocations(1);
  // The clip rectangle is still set, but this area covers it, so there are rows to draw and the
  // call gets as far as its allocations. It must fail before the first pixel is written, since the
  // image is compared with its old bytes below.
  EXPECT_EQ(RIPCheckerBoard(image.get(), 0, 0, 120, 90, 0, 0, &c1, &c2, Active()), 0);
  FailAllocations(0);
  EXPECT_EQ(ReadImagePixels(image.get()), before);
  FailAllocations(1);
  EXPECT_EQ(RIPCreateTransparencyCheckerboard(30, 30, Active()), nullptr);
  FailAllocations(0);
}

QMKRIP_INSTANTIATE_TILED_SHARED(CheckerBoardTest);

}  // namespace
