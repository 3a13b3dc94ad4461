// Masks and one-bit images converted into each other, bounding rectangles of
// one-bit images and of colour ranges, and the stencil.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "masks/softmask/softmask_test_util.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

using namespace softmask_test;

// Paints one pixel.
int Put(_RIMAGE* image, int32_t x, int32_t y, const CLR_COLORSPEC* colour) {
  // With no source and a 1 x 1 rectangle, the copy writes the plain colour. The result is passed
  // on, so a caller can assert on 1.
  return RIPScanlineROP(nullptr, image, x, y, 1, 1, nullptr, nullptr, nullptr, nullptr, colour,
                        RIPROP_COPY);
}

// Fixture for tests that turn one-bit images into masks and back. RandomBits hands out an image
// together with its bytes as read back, and the tests look up single bits in those bytes to get
// their expected values. Rows are packed with the leftmost pixel in the highest bit.
class MaskConvertTest : public qmkrip_test::TiledTest {
 protected:
  // A one-bit image of w x h with random bits (padding bits 0) and, when
  // tiled, a solid tile of each colour; its bytes into *bits.
  TiledImagePtr RandomBits(int32_t w, int32_t h, unsigned seed, std::vector<uint8_t>* bits) {
    TiledImagePtr image = NewImage(R_IMG_BW1, w, h);
    EXPECT_NE(image, nullptr);
    std::mt19937 rng(seed);
    // Each row is rounded up to whole bytes: 1203 pixels need 151, the last of which holds three
    // pixels and five padding bits.
    std::vector<uint8_t> v((static_cast<size_t>(w) + 7) / 8 * h);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    qmkrip_test::ClearRowTails(image.get(), v);
    EXPECT_TRUE(WriteImagePixels(image.get(), v));
    const CLR_COLORSPEC white = CLR_COLORSPEC::MakeBW(1), black = CLR_COLORSPEC::MakeBW(0);
    const int32_t tw = image->tileWidth, th = image->tileHeight;
    // The second fill starts at the corner of tile (1, 1), which exists only with two tiles or
    // more in both directions. Smaller or untiled images stay random throughout.
    if (image->numXTiles > 1 && image->numYTiles > 1) {
      EXPECT_EQ(RIPScanlineROP(nullptr, image.get(), 0, 0, tw, th, nullptr, nullptr, nullptr,
                               nullptr, &white, RIPROP_COPY),
                1);
      EXPECT_EQ(RIPScanlineROP(nullptr, image.get(), tw, th, tw, th, nullptr, nullptr, nullptr,
                               nullptr, &black, RIPROP_COPY),
                1);
    }
    *bits = ReadImagePixels(image.get());
    return image;
  }
};

TEST_P(MaskConvertTest, RoundTripThroughMaskKeepsBits) {
  // Both widths end inside a byte, 1203 % 8 = 3 and 2053 % 8 = 5, so the last byte of each row has
  // padding to check.
  for (int32_t w : {1203, 2048 + 5}) {
    std::vector<uint8_t> bits;
    TiledImagePtr image = RandomBits(w, 700, 4, &bits);
    _RMASK* mask = RIPCreateMaskFromBWImage(image.get());
    ASSERT_NE(mask, nullptr);
    TiledImagePtr back(RIPCreateBWImageFromMask(mask));
    ASSERT_NE(back, nullptr);
    // The mask goes before the new image is examined, so that image has to stand on its own.
    RIPDestroyMask(mask);
    // Rows compared whole, padding bits included.
    for (int32_t ty = 0; ty < back->numYTiles; ++ty) {
      for (int32_t tx = 0; tx < back->numXTiles; ++tx) {
        WVMTileRef* tile = &back->tiles[ty][tx];
        // The tile's data is read between this lock and the unlock below, and each tile locked
        // here is unlocked before the next one.
        ASSERT_EQ(RIPLockTileForRead(tile), 1);
        // Just the tiles that hold the last column have padding; the right edge of a tile's
        // rectangle is included in it.
        if (tile->rect.right == w - 1 && w % 8 != 0) {
          const int32_t lastByte = (tile->rect.right - tile->rect.left) / 8;
          for (int32_t y = tile->rect.bottom; y <= tile->rect.top; ++y) {
            const uint8_t b = tile->data[(y - tile->rect.bottom) * tile->bytesPerLine + lastByte];
            // For w = 1203 the mask is 0xFF >> 3 = 0x1F, the five low bits behind the last three
            // pixels.
            EXPECT_EQ(b & (0xFF >> (w % 8)), 0) << "padding of row " << y;
          }
        }
        ASSERT_EQ(RIPUnlockTile(tile), 1);
      }
    }
    EXPECT_EQ(ReadImagePixels(back.get()), bits) << w;
  }
}

TEST_P(MaskConvertTest, MasksOfImagesAndTheirClipRectangles) {
  std::vector<uint8_t> bits;
  TiledImagePtr image = RandomBits(600, 600, 9, &bits);
  // Columns 10..19 and rows 20..29, both ends included, which makes the 10 x 10 mask expected
  // below.
  RECT clip{10, 29, 19, 20};
  ASSERT_EQ(RIPSetClipRect(nullptr, image.get(), &clip), 1);
  _RMASK* mask = RIPCreateMaskFromImage(image.get());
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->width, 10);
  EXPECT_EQ(mask->height, 10);
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      // The mask starts at the corner of the clip, so its pixel (0, 0) is (10, 20) of the image. A
      // row of 600 bits has 75 bytes; column 10 is in byte 1, shifted down by 7 - 2 = 5.
      const int32_t ix = 10 + x, iy = 20 + y;
      const int bit = (bits[static_cast<size_t>(iy) * 75 + ix / 8] >> (7 - ix % 8)) & 1;
      EXPECT_EQ(RIPIsMaskPixelON(mask, x, y), bit) << x << "," << y;
    }
  }
  RIPDestroyMask(mask);
  // The clip rectangle plays no part in a mask made from a one-bit image.
  mask = RIPCreateMaskFromBWImage(image.get());
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->width, 600);
  RIPDestroyMask(mask);
  // Other types go through one bit; white (255 gray) gives set pixels.
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, 600, 300);
  // The background is cleared to 0 first, so the white square painted next is the sole source of
  // set pixels and the mask's box must be that square.
  ASSERT_EQ(RIPMemsetData(gray.get(), 0), 1);
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
  ASSERT_EQ(RIPScanlineROP(nullptr, gray.get(), 300, 100, 50, 50, nullptr, nullptr, nullptr,
                           nullptr, &white, RIPROP_COPY),
            1);
  mask = RIPCreateMaskFromImage(gray.get());
  ASSERT_NE(mask, nullptr);
  RECT box;
  ASSERT_EQ(RIPGetMaskBBox(&box, mask), 1);
  EXPECT_TRUE(SameRect(box, RECT{300, 149, 349, 100}));
  RIPDestroyMask(mask);
  // An all-clear image: single clear runs (or one per tile column).
  TiledImagePtr clear = NewImage(R_IMG_BW1, 600, 300);
  ASSERT_EQ(RIPMemsetData(clear.get(), 0), 1);
  mask = RIPCreateMaskFromBWImage(clear.get());
  ASSERT_NE(mask, nullptr);
  for (const auto& row : RunStates(mask->runs)) {
    for (auto [s, length] : row) EXPECT_EQ(s, RLE_CLEAR);
  }
  RIPDestroyMask(mask);
  // The same gray image was accepted by RIPCreateMaskFromImage above; this function takes one-bit
  // images and nothing else.
  EXPECT_EQ(RIPCreateMaskFromBWImage(gray.get()), nullptr);
  EXPECT_EQ(RIPCreateMaskFromBWImage(nullptr), nullptr);
  EXPECT_EQ(RIPCreateMaskFromImage(nullptr), nullptr);
  EXPECT_EQ(RIPCreateBWImageFromMask(nullptr), nullptr);
}

TEST_P(MaskConvertTest, PartialRunsDrawAsZero) {
  TiledImagePtr soft = NewImage(R_IMG_SOFTMASK, 600, 40);
  ASSERT_EQ(RIPSetValueToSoftMask(soft.get(), 0), 1);
  // The first 16 columns are partly covered and the next 16 fully, so in the one-bit image each
  // group fills two whole bytes.
  ASSERT_EQ(RIPSetSoftMaskRect(soft.get(), 0, 0, 16, 40, 100), 1);
  ASSERT_EQ(RIPSetSoftMaskRect(soft.get(), 16, 0, 16, 40, 255), 1);
  _RMASK* mask = RIPCreateMaskFromSoftMask(soft.get(), nullptr, 0);
  ASSERT_NE(mask, nullptr);
  TiledImagePtr bits(RIPCreateBWImageFromMask(mask));
  RIPDestroyMask(mask);
  ASSERT_NE(bits, nullptr);
  // The checks below look at row 0: bytes 0 and 1 are the columns of value 100, bytes 2 and 3
  // those of 255, and byte 4 the zeros that follow.
  const std::vector<uint8_t> v = ReadImagePixels(bits.get());
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], 0xFF);
  EXPECT_EQ(v[3], 0xFF);
  EXPECT_EQ(v[4], 0);
}

TEST_P(MaskConvertTest, BoundingRectanglesOfOneBitImages) {
  TiledImagePtr image = NewImage(R_IMG_BW1, 600, 600);
  ASSERT_EQ(RIPMemsetData(image.get(), 0), 1);
  // Preset to a box of one pixel, so that the empty result below must have been written by the
  // call.
  RECT box{1, 1, 1, 1};
  RIPGetBWImageBoundingRect(&box, image.get());
  // An empty box has right = left - 1, which makes its width right - left + 1 come out as 0.
  EXPECT_TRUE(SameRect(box, RECT{0, 0, -1, 0}));
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeBW(1);
  // Exact columns, also inside whole bytes and across tiles.
  for (auto [x, y] : {std::pair{3, 7}, {9, 300}, {598, 599}}) {
    TiledImagePtr one = NewImage(R_IMG_BW1, 600, 600);
    ASSERT_EQ(RIPMemsetData(one.get(), 0), 1);
    ASSERT_EQ(Put(one.get(), x, y, &white), 1);
    RIPGetBWImageBoundingRect(&box, one.get());
    EXPECT_TRUE(SameRect(box, RECT{x, y, x, y})) << x << "," << y;
    // The second pixel is in a lower row than each of the first ones, so y stays the top and 2
    // becomes the bottom. From (3, 7) the box grows to {3, 7, 300, 2}.
    ASSERT_EQ(Put(one.get(), 300, 2, &white), 1);
    RIPGetBWImageBoundingRect(&box, one.get());
    EXPECT_TRUE(SameRect(box, RECT{std::min(x, 300), y, std::max(x, 300), std::min(y, 2)}));
  }
  RECT untouched{5, 5, 5, 5};
  RIPGetBWImageBoundingRect(&untouched, nullptr);
  EXPECT_TRUE(SameRect(untouched, RECT{5, 5, 5, 5}));
}

TEST_P(MaskConvertTest, ImageBoundingBoxByType) {
  // One pixel differs from the background; a solid tile of the background
  // colour is judged without expansion.
  struct Case {
    uint32_t type;
    CLR_COLORSPEC background, other;
  };
  // The other colour is one step away in a single channel: green, red and blue in turn for the
  // three colour types. A channel left out or compared loosely would lose the pixel.
  const Case cases[] = {
      {R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(10, 20, 30), CLR_COLORSPEC::MakeRGB(10, 21, 30)},
      {R_IMG_RGBA32, CLR_COLORSPEC::MakeRGB(10, 20, 30), CLR_COLORSPEC::MakeRGB(11, 20, 30)},
      {R_IMG_BGRA32, CLR_COLORSPEC::MakeRGB(10, 20, 30), CLR_COLORSPEC::MakeRGB(10, 20, 31)},
      {R_IMG_GRAY8, CLR_COLORSPEC::MakeGRAY(40), CLR_COLORSPEC::MakeGRAY(41)},
      {R_IMG_GRAY16, CLR_COLORSPEC::MakeGRAY16(4000), CLR_COLORSPEC::MakeGRAY16(4001)},
      {R_IMG_BW1, CLR_COLORSPEC::MakeBW(0), CLR_COLORSPEC::MakeBW(1)},
  };
  for (const Case& c : cases) {
    CLR_COLORSPEC init = c.background;
    TiledImagePtr image = NewImage(c.type, 700, 600, &init);
    ASSERT_NE(image, nullptr);
    RECT box{1, 1, 1, 1};
    // The background serves as both low and high, so the range is that one colour. The rectangle
    // reaches past the image on all sides and is cut to it. With no pixel outside the range the
    // call returns 0 and writes an empty box.
    EXPECT_EQ(RIPGetImageBBox(image.get(), &box, -5, -5, 900, 900, &c.background, &c.background), 0)
        << c.type;
    EXPECT_TRUE(SameRect(box, RECT{0, 0, -1, 0})) << c.type;
    // The two pixels mark opposite corners: (650, 13) gives right and bottom, (40, 520) left and
    // top.
    ASSERT_EQ(Put(image.get(), 650, 13, &c.other), 1);
    ASSERT_EQ(Put(image.get(), 40, 520, &c.other), 1);
    EXPECT_EQ(RIPGetImageBBox(image.get(), &box, 0, 0, 700, 600, &c.background, &c.background), 1);
    EXPECT_TRUE(SameRect(box, RECT{40, 520, 650, 13})) << c.type;
    // Cut to the clip rectangle.
    RECT clip{0, 400, 699, 0};
    ASSERT_EQ(RIPSetClipRect(nullptr, image.get(), &clip), 1);
    EXPECT_EQ(RIPGetImageBBox(image.get(), &box, 0, 0, 700, 600, &c.background, &c.background), 1);
    EXPECT_TRUE(SameRect(box, RECT{650, 13, 650, 13})) << c.type;
    // Low above high: every pixel is outside.
    if (c.type != R_IMG_BW1) {
      // No value can be at least the higher colour and at most the lower one in the channel where
      // they differ. The box is then the requested rectangle: 100 + 50 - 1 = 149 and 100 + 60 - 1
      // = 159.
      EXPECT_EQ(RIPGetImageBBox(image.get(), &box, 100, 100, 50, 60, &c.other, &c.background), 1);
      EXPECT_TRUE(SameRect(box, RECT{100, 159, 149, 100})) << c.type;
    }
  }
  // Alpha is not compared.
  TiledImagePtr rgba = NewImage(R_IMG_RGBA32, 20, 20);
  ASSERT_EQ(RIPMemsetData(rgba.get(), 0), 1);
  std::vector<uint8_t> px = ReadImagePixels(rgba.get());
  // Pixel 25 of a 20-wide image is (5, 1), and byte 3 of its four is alpha.
  px[4 * 25 + 3] = 17;
  ASSERT_TRUE(WriteImagePixels(rgba.get(), px));
  const CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  RECT box;
  EXPECT_EQ(RIPGetImageBBox(rgba.get(), &box, 0, 0, 20, 20, &black, &black), 0);
  EXPECT_EQ(RIPGetImageBBox(nullptr, &box, 0, 0, 20, 20, &black, &black), 0);
  TiledImagePtr cmyk64 = NewImage(R_IMG_CMYK64, 20, 20);
  // A type that is not supported returns 0, the same result as a search that finds nothing.
  EXPECT_EQ(RIPGetImageBBox(cmyk64.get(), &box, 0, 0, 20, 20, &black, &black), 0);
}

TEST_P(MaskConvertTest, StencilOpacities) {
  TiledImagePtr stencil = NewImage(R_IMG_BW1, 600, 600);
  ASSERT_EQ(RIPMemsetData(stencil.get(), 0), 1);
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeBW(1);
  ASSERT_EQ(RIPScanlineROP(nullptr, stencil.get(), 100, 100, 300, 300, nullptr, nullptr, nullptr,
                           nullptr, &white, RIPROP_COPY),
            1);
  const CLR_COLORSPEC full = CLR_COLORSPEC::MakeGRAY(255);
  struct Case {
    int transparency;
    int rsOpacity;  // -1: no render state
    int result;
    uint8_t painted;
  };
  // Half transparency gives 127, as 255 * 50 / 100 = 127.5 is cut down. A transparency of -20 acts
  // like 0. Where nothing is left to paint, as with 100, or with 99 on top of an opacity of 100,
  // the call returns 0 and the image keeps its zeros.
  for (const Case& c : {Case{0, -1, 1, 255}, Case{50, 255, 1, 127}, Case{99, 100, 0, 0},
                        Case{-20, -1, 1, 255}, Case{100, -1, 0, 0}, Case{50, -1, 1, 127}}) {
    TiledImagePtr image = NewImage(R_IMG_GRAY8, 600, 600);
    ASSERT_EQ(RIPMemsetData(image.get(), 0), 1);
    _RS* rs = c.rsOpacity >= 0 ? RIPCreateRS() : nullptr;
    if (rs) RIPSetOpacity(rs, static_cast<uint8_t>(c.rsOpacity));
    // The stencil is read from (50, 50), painted at (150, 250).
    EXPECT_EQ(RIPStencilArea(rs, image.get(), 150, 250, 200, 200, stencil.get(), 50, 50, &full,
                             c.transparency),
              c.result)
        << c.transparency;
    if (rs) {
      // The call has to leave the opacity of the caller's render state as it was, whether it
      // painted or not.
      EXPECT_EQ(RIPGetOpacity(rs), c.rsOpacity);
      RIPDestroyRS(rs);
    }
    const std::vector<uint8_t> v = ReadImagePixels(image.get());
    // Stencil pixel (100, 100), the first set one, lands on 150 + 100 - 50 = 200 across and 250 +
    // 100 - 50 = 300 down. The neighbours one row below and one column to the left must stay 0.
    EXPECT_EQ(v[static_cast<size_t>(300) * 600 + 200], c.painted) << c.transparency;
    EXPECT_EQ(v[static_cast<size_t>(299) * 600 + 200], 0);  // stencil row 99
    EXPECT_EQ(v[static_cast<size_t>(300) * 600 + 199], 0);  // stencil column 99
  }
  // A stencil rectangle leaving the stencil is cut, the painted one with it.
  TiledImagePtr image = NewImage(R_IMG_GRAY8, 600, 600);
  ASSERT_EQ(RIPMemsetData(image.get(), 0), 1);
  // From (350, 350) the stencil has 250 columns and rows left, of which those up to 399 are set.
  // That is 50 each way, painted at 0..49.
  EXPECT_EQ(RIPStencilArea(nullptr, image.get(), 0, 0, 500, 500, stencil.get(), 350, 350, &full, 0),
            1);
  const CLR_COLORSPEC zero = CLR_COLORSPEC::MakeGRAY(0);
  RECT box;
  ASSERT_EQ(RIPGetImageBBox(image.get(), &box, 0, 0, 600, 600, &zero, &zero), 1);
  EXPECT_TRUE(SameRect(box, RECT{0, 49, 49, 0}));
  // Column 600 is past the stencil's last one, so nothing is painted. The gray image in the next
  // call is refused as a stencil.
  EXPECT_EQ(RIPStencilArea(nullptr, image.get(), 0, 0, 10, 10, stencil.get(), 600, 0, &full, 0), 0);
  EXPECT_EQ(RIPStencilArea(nullptr, image.get(), 0, 0, 10, 10, image.get(), 0, 0, &full, 0), 0);
}

TEST_P(MaskConvertTest, EncodeMaskRectangles) {
  std::vector<uint8_t> bits;
  TiledImagePtr image = RandomBits(600, 300, 21, &bits);
  _RMASK* mask = RIPCreateMask(100, 50);
  ASSERT_NE(mask, nullptr);
  // Clearing a mask leaves its pixels on: the loop below expects 1 wherever no bits were encoded.
  ASSERT_EQ(RIPClearMask(mask), 1);
  ASSERT_NE(mask->runs, nullptr);
  RECT part{10, 29, 59, 20};
  // The part is 50 columns wide, and 550 + 50 = 600 just fits the image. Starting at 551 or at -1
  // is refused outright instead of being cut.
  EXPECT_EQ(RIPEncodeMask(mask, &part, image.get(), 550, 100), 1);  // x + w = width
  EXPECT_EQ(RIPEncodeMask(mask, &part, image.get(), 551, 100), 0);
  EXPECT_EQ(RIPEncodeMask(mask, &part, image.get(), -1, 100), 0);
  // Right edge 109 is past the last column, 99, of the mask, and this too is refused instead of
  // cut.
  RECT outside{60, 29, 109, 20};
  EXPECT_EQ(RIPEncodeMask(mask, &outside, image.get(), 0, 0), 0);
  // Runs after the three refused calls as well, so it also proves that they changed nothing in the
  // mask.
  for (int32_t y = 0; y < 50; ++y) {
    for (int32_t x = 0; x < 100; ++x) {
      int expected = 1;
      if (x >= 10 && x <= 59 && y >= 20 && y <= 29) {
        // Column 10 of the mask holds column 550 of the image, and row 20 holds row 100.
        const int32_t ix = 550 + x - 10, iy = 100 + y - 20;
        expected = (bits[static_cast<size_t>(iy) * 75 + ix / 8] >> (7 - ix % 8)) & 1;
      }
      ASSERT_EQ(RIPIsMaskPixelON(mask, x, y), expected) << x << "," << y;
    }
  }
  // Without a rectangle the whole 100 x 50 mask is encoded, here from the image's corner at (0,
  // 0).
  EXPECT_EQ(RIPEncodeMask(mask, nullptr, image.get(), 0, 0), 1);
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, 600, 300);
  EXPECT_EQ(RIPEncodeMask(mask, nullptr, gray.get(), 0, 0), 0);
  RIPDestroyMask(mask);
}

QMKRIP_INSTANTIATE_TILED_SHARED(MaskConvertTest);

}  // namespace
