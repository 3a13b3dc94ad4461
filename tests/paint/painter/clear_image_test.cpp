// RIPClearImage and RIPMemsetData (float images: tests/paint/clear_omp).
#include <gtest/gtest.h>

#include <vector>

#include "common/tiled_fixture.h"
#include "core/tiles/image_memory.h"
#include "qmkrip/colormap.h"
#include "qmkrip/palette.h"
#include "tests/paint/painter/painter_test_util.h"

namespace {

using painter_test::ImagePtr;
using painter_test::MakeImage;
using painter_test::NoTileLocked;
using painter_test::PixelAt;
using painter_test::Pixels;

class ClearImageTest : public qmkrip_test::TiledTest {};
QMKRIP_INSTANTIATE_TILED(ClearImageTest);

// RIPMemsetData's colour of a byte, by type, as the first pixel's bytes.
TEST_P(ClearImageTest, MemsetDataByType) {
  // The expected bytes cover one pixel, except for BW1, where one byte holds eight pixels and the
  // nonzero value 7 sets all of them. In 16-bit types the byte fills both halves of a channel,
  // giving 0x0707. In RGBA32 and BGRA32 the fourth byte becomes 255 and not 7.
  struct Case {
    uint32_t type;
    std::vector<uint8_t> pixel;
  } cases[] = {
      {R_IMG_RGB24, {7, 7, 7}},
      {R_IMG_CMYK32, {7, 7, 7, 7}},
      {R_IMG_GRAY8, {7}},
      {R_IMG_SPOT8, {7}},
      {R_IMG_SOFTMASK, {7}},
      {R_IMG_BW1, {0xFF}},
      {R_IMG_RGB48, {7, 7, 7, 7, 7, 7}},
      {R_IMG_GRAY16, {7, 7}},
      {R_IMG_RGBA32, {7, 7, 7, 255}},
      {R_IMG_BGRA32, {7, 7, 7, 255}},
      {R_IMG_CMYK64, {7, 7, 7, 7, 7, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    ImagePtr image = MakeImage(c.type, 300, 200);
    ASSERT_TRUE(image) << c.type;
    ASSERT_EQ(RIPMemsetData(image.get(), 7), 1) << c.type;
    EXPECT_TRUE(NoTileLocked(image.get()));
    const std::vector<uint8_t> pixels = Pixels(image.get());
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + c.pixel.size()), c.pixel)
        << c.type;
    // Every row is the same.
    const size_t row = painter_test::RowBytes(image.get());
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + row, pixels.end() - row)) << c.type;
  }
  // Starts from MakeBW(1), so that the zero byte read below has to come from the call and not from
  // a fresh image.
  ImagePtr bw = MakeImage(R_IMG_BW1, 300, 200, CLR_COLORSPEC::MakeBW(1));
  ASSERT_EQ(RIPMemsetData(bw.get(), 0), 1);
  EXPECT_EQ(Pixels(bw.get())[0], 0);
  EXPECT_EQ(RIPMemsetData(nullptr, 7), 0);
}

// The whole image takes the colour, whatever its clip rectangle, mask and
// alpha image; the clip rectangle is put back.
TEST_P(ClearImageTest, ClearIgnoresClipMaskAndAlpha) {
  // Each limit alone would hold pixels back: the clip rectangle covers only columns and rows 10 to
  // 100, the mask is clear over all 400 columns, and the alpha image is 0. Every pixel must change
  // all the same.
  ImagePtr image = MakeImage(R_IMG_RGB24, 400, 320);
  image->clipRect = RECT{10, 100, 100, 10};
  image->mask = painter_test::MakeRunMask(400, 320, {{RLE_CLEAR, 400}});
  image->maskRect = RECT{0, 319, 399, 0};
  // release() keeps the temporary pointer from freeing the alpha image at the end of this
  // statement.
  image->alpha = MakeImage(R_IMG_SOFTMASK, 400, 320, CLR_COLORSPEC::MakeGRAY(0)).release();
  image->alphaRect = RECT{0, 319, 399, 0};
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(1, 2, 3);
  ASSERT_EQ(RIPClearImage(nullptr, image.get(), &colour), 1);
  EXPECT_EQ(image->clipRect.left, 10);
  EXPECT_EQ(image->clipRect.top, 100);
  const std::vector<uint8_t> pixels = Pixels(image.get());
  // Pixels are stored with blue first, so MakeRGB(1, 2, 3) puts 3 at offset 0 and 1 at offset 2.
  for (size_t i = 0; i < pixels.size(); i += 3) {
    ASSERT_EQ(pixels[i], 3);
    ASSERT_EQ(pixels[i + 2], 1);
  }
  EXPECT_TRUE(NoTileLocked(image.get()));
  EXPECT_EQ(RIPClearImage(nullptr, nullptr, &colour), 0);
  EXPECT_EQ(RIPClearImage(nullptr, image.get(), nullptr), 0);
}

// Paletted images of 1 and 4 bits take the colour's index in every pixel.
TEST_P(ClearImageTest, SubBytePalettedImages) {
  for (int bits : {1, 4}) {
    __RPALETTE* palette = RIPCreatePalette(bits == 1 ? R_PAL_BW : R_PAL_16COLOR, 16);
    ASSERT_TRUE(palette);
    ImagePtr image = painter_test::MakePaletted(palette, 800, 700, bits);
    ASSERT_TRUE(image) << bits;
    const CLR_COLORSPEC index = CLR_COLORSPEC::MakeINDEX(1);
    ASSERT_EQ(RIPClearImage(nullptr, image.get(), &index), 1);
    const std::vector<uint8_t> pixels = Pixels(image.get());
    const size_t row = painter_test::RowBytes(image.get());
    // Index 1 repeated over a byte gives eight set bits, 0xFF, at 1 bit a pixel, and two nibbles
    // of 1, 0x11, at 4 bits.
    const uint8_t expected = bits == 1 ? 0xFF : 0x11;
    for (int32_t y = 0; y < image->height; y += 7) {
      for (size_t i = 0; i + 1 < row; ++i) ASSERT_EQ(pixels[y * row + i], expected) << bits;
    }
    EXPECT_TRUE(NoTileLocked(image.get()));
    // The image uses the palette, so it is released first.
    image.reset();
    RIPDestroyPalette(palette);
  }
}

// Clearing through painting gives the pixels of the fill that stood in for
// it, for every type (untiled images: that fill knows only one buffer).
TEST(ClearImageInterim, SameBytesAsTheInterimFill) {
  // This test has no fixture, so it starts the library through its own session object, which must
  // exist before any palette or image is made.
  qmkrip_test::LibrarySession session;
  ASSERT_TRUE(session.ok());
  __RPALETTE* bw = RIPCreatePalette(R_PAL_BW, 2);
  __RPALETTE* sixteen = RIPCreatePalette(R_PAL_16COLOR, 16);
  __RPALETTE* ramp = RIPCreatePalette(R_PAL_GRAYRAMP, 256);
  const CLR_COLORSPEC colours[] = {CLR_COLORSPEC::MakeRGB(200, 80, 40), CLR_COLORSPEC::MakeGRAY(0),
                                   CLR_COLORSPEC::MakeGRAY(255),
                                   CLR_COLORSPEC::MakeCMYK255(9, 8, 7, 6)};
  // The bit depth counts only for paletted images, where it also picks the palette; the other
  // types pass 0.
  struct Case {
    uint32_t type;
    int bits;
  } cases[] = {{R_IMG_RGB24, 0},    {R_IMG_CMYK32, 0},   {R_IMG_GRAY8, 0},    {R_IMG_BW1, 0},
               {R_IMG_PALETTED, 1}, {R_IMG_PALETTED, 4}, {R_IMG_PALETTED, 8}, {R_IMG_LAB24, 0},
               {R_IMG_RGB48, 0},    {R_IMG_GRAY16, 0},   {R_IMG_RGBA32, 0},   {R_IMG_SPOT8, 0},
               {R_IMG_BGRA32, 0},   {R_IMG_SOFTMASK, 0}, {R_IMG_CMYK64, 0}};
  for (const Case& c : cases) {
    for (const CLR_COLORSPEC& colour : colours) {
      auto make = [&] {
        __RPALETTE* palette = c.bits == 1 ? bw : c.bits == 4 ? sixteen : ramp;
        // A width of 37 does not fill whole bytes in the small formats: at 1 bit a pixel a row is
        // 4 bytes and 5 bits, at 4 bits it is 18 and a half bytes. Row ends are thus part of the
        // comparison.
        return c.type == R_IMG_PALETTED ? painter_test::MakePaletted(palette, 37, 11, c.bits)
                                        : MakeImage(c.type, 37, 11);
      };
      ImagePtr interim = make(), cleared = make();
      ASSERT_TRUE(interim && cleared) << c.type;
      CLR_COLORSPEC converted;
      // The direct fill takes a colour already converted for the image, while RIPClearImage is
      // given the original one. The two agree only if RIPClearImage arrives at the same
      // conversion.
      ASSERT_EQ(RIPConvertColorForImage(ColorSystem::ColorContext::GetActiveColorContext(),
                                        &converted, interim.get(), &colour),
                1);
      ASSERT_EQ(FillUntiledImageWithColor(interim.get(), converted), 1) << c.type;
      ASSERT_EQ(RIPClearImage(nullptr, cleared.get(), &colour), 1) << c.type;
      EXPECT_EQ(Pixels(cleared.get()), Pixels(interim.get()))
          << "type " << c.type << " bits " << c.bits << " colour type " << colour.GetType();
    }
  }
  // The images of each round are gone by now, so no image refers to these palettes any more.
  RIPDestroyPalette(bw);
  RIPDestroyPalette(sixteen);
  RIPDestroyPalette(ramp);
}

}  // namespace
