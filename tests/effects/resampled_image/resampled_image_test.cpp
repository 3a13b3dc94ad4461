// Sub-images and resampled images: their areas, and that they are one-buffer
// images of the source's type, palette, resolution and float range.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/transform.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Builds a randomly filled source of each listed kind, runs the sub-image and resample calls on
// it, and checks the result in two steps. ExpectLike compares the header fields with the source,
// then the pixels are compared with a model: Cut for sub-images, a direct RIPResample call for
// resampled ones. The sources point to palettes held by the fixture, so those palettes have to
// outlive the images a test creates.
class ResampledImageTest : public qmkrip_test::TiledTest {
 protected:
  // The images that point to these palettes are locals of the test bodies, so they are gone by the
  // time this runs. The palettes go before the base class tears down its own state.
  void TearDown() override {
    palettes_.clear();
    qmkrip_test::TiledTest::TearDown();
  }

  // A source of every kind the library holds, filled with random bytes.
  struct Kind {
    // Paletted images appear at three depths, which is why the type alone does not identify a
    // kind.
    uint32_t type;
    int bits;  // paletted depth
  };
  // The depth is read only for R_IMG_PALETTED; the other kinds carry 0 and take their pixel size
  // from the type.
  static std::vector<Kind> Kinds() {
    return {{R_IMG_RGB24, 0},    {R_IMG_CMYK32, 0},   {R_IMG_GRAY8, 0},    {R_IMG_BW1, 0},
            {R_IMG_PALETTED, 8}, {R_IMG_PALETTED, 4}, {R_IMG_PALETTED, 1}, {R_IMG_LAB24, 0},
            {R_IMG_RGB48, 0},    {R_IMG_CMYK64, 0},   {R_IMG_GRAY16, 0},   {R_IMG_FLOAT32, 0},
            {R_IMG_GRAYPAL8, 0}, {R_IMG_RGBA32, 0},   {R_IMG_SPOT8, 0},    {R_IMG_BGRA32, 0},
            {R_IMG_SOFTMASK, 0}};
  }

  // Returns an empty pointer if creation fails. A gtest ASSERT cannot be used in a function that
  // returns a value, so the failure is recorded here and callers assert on the result.
  TiledImagePtr Source(const Kind& k, int32_t w, int32_t h, std::mt19937& rng) {
    TiledImagePtr image;
    if (k.type == R_IMG_PALETTED || k.type == R_IMG_GRAYPAL8) {
      // One entry for each value a pixel can hold: 4 bits give 1 << 4 = 16 entries, and random
      // bytes can then never index past the palette.
      const int16_t count = k.type == R_IMG_GRAYPAL8 ? 256 : static_cast<int16_t>(1 << k.bits);
      palettes_.emplace_back(RIPCreatePalette(k.type == R_IMG_GRAYPAL8 ? 2 : 4, count));
      __RPALETTE* palette = palettes_.back().get();
      for (int16_t i = 0; i < count; ++i) {
        // The red value wraps at 256: entry 100 becomes (300 - 256, 100, 155) = (44, 100, 155).
        RIPSetPaletteEntry(palette, static_cast<uint16_t>(i), static_cast<uint8_t>(i * 3),
                           static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i));
      }
      if (k.type == R_IMG_PALETTED) {
        image.reset(
            RIPCreatePalettedImageEx2(palette, w, h, k.bits, 1, 2000, 3000, 1, nullptr, nullptr));
      } else {  // gray under a palette: made from a model that carries it
        // The model is a 1 x 1 gray image turned into the paletted gray type by hand. The
        // not-owned flag is set along with the pointer because the palette belongs to palettes_,
        // and the model is destroyed at the end of this block.
        TiledImagePtr model(RIPCreateImageEx2(R_IMG_GRAY8, 1, 1, 2000, 3000, 2, nullptr, nullptr));
        model->palette = palette;
        model->flags |= RIMAGE_FLAG_PALETTE_NOT_OWNED;
        model->type = R_IMG_GRAYPAL8;
        image.reset(RIPCreateCompatibleImageEx(model.get(), w, h, 1, nullptr, nullptr, nullptr));
      }
    } else {
      image.reset(RIPCreateImageEx2(k.type, w, h, 2000, 3000, 1, nullptr, nullptr));
    }
    EXPECT_TRUE(image) << "type " << k.type;
    if (!image) return image;
    if (k.type == R_IMG_FLOAT32) {
      // The mapping covers the same range as the random samples written below.
      EXPECT_EQ(RIPSetFloat32ImageMapping(image.get(), -2.0f, 3.0f), 1);
    }
    std::vector<uint8_t> bytes = ReadImagePixels(image.get());
    if (k.type == R_IMG_FLOAT32) {
      std::uniform_real_distribution<float> d(-2.0f, 3.0f);
      // Floats get real samples instead of random bytes, since arbitrary bit patterns include NaNs
      // and infinities. memcpy avoids treating the byte buffer as an array of floats.
      for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        const float v = d(rng);
        std::memcpy(&bytes[i], &v, 4);
      }
    } else {
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    }
    // A 1-bit row of 300 pixels takes 38 bytes, or 304 bits, so 4 bits lie outside the picture.
    // Rows are compared as whole bytes, and Cut leaves such bits 0.
    qmkrip_test::ClearRowTails(image.get(), bytes);
    EXPECT_TRUE(WriteImagePixels(image.get(), bytes));
    // Images whose palette they do not own are not duplicated.
    return k.type == R_IMG_GRAYPAL8 ? std::move(image) : Shared(std::move(image));
  }

  // The ASSERT leaves only this helper, not the calling test, so callers still have to check for
  // null before they read pixels.
  static void ExpectLike(const _RIMAGE* made, const _RIMAGE* source, int32_t w, int32_t h) {
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->type, source->type);
    EXPECT_EQ(made->bitsPerPlane, source->bitsPerPlane);
    EXPECT_EQ(made->width, w);
    EXPECT_EQ(made->height, h);
    // Holds for tiled sources too: the result is one buffer whatever the layout of the source.
    EXPECT_EQ(made->memType, R_MEM_OWNED_BUFFER);
    // Compares pointers, so the result must share the source's palette; an equal copy would fail.
    EXPECT_EQ(made->palette, source->palette);
    EXPECT_EQ(made->xPelsPerKM, source->xPelsPerKM);
    EXPECT_EQ(made->yPelsPerKM, source->yPelsPerKM);
    EXPECT_EQ(made->minFloat, source->minFloat);
    EXPECT_EQ(made->maxFloat, source->maxFloat);
  }

  // The packed pixels of [x0, x0 + w) x [y0, y0 + h) of `pixels` (an image
  // `width` pixels wide of `bits` per pixel), outside pixels 0.
  static std::vector<uint8_t> Cut(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                                  int bits, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    // Rows are rounded up to whole bytes: 50 pixels at 1 bit take (50 + 7) / 8 = 7 bytes.
    const size_t srcRow = (static_cast<size_t>(width) * bits + 7) / 8,
                 dstRow = (static_cast<size_t>(w) * bits + 7) / 8;
    std::vector<uint8_t> out(dstRow * h, 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const int32_t sx = x0 + x, sy = y0 + y;
        if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
        for (int b = 0; b < bits; ++b) {
          const size_t from = static_cast<size_t>(sx) * bits + b,
                       to = static_cast<size_t>(x) * bits + b;
          // Bits are moved one at a time, highest bit first, so a rectangle may start inside a
          // byte. At 1 bit, source pixel 10 is in byte 1 and is shifted down by 7 - 2 = 5.
          const int bit = (pixels[sy * srcRow + from / 8] >> (7 - from % 8)) & 1;
          out[y * dstRow + to / 8] |= static_cast<uint8_t>(bit << (7 - to % 8));
        }
      }
    }
    return out;
  }

 private:
  // Holding each palette by pointer keeps its address fixed when the vector grows, which the
  // images' raw palette pointers rely on.
  std::vector<std::unique_ptr<__RPALETTE, CleanupRPalette>> palettes_;
};

TEST_P(ResampledImageTest, SubImagesCopyTheirRectangle) {
  std::mt19937 rng(1);
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(testing::Message() << "type " << k.type << " bits " << k.bits);
    TiledImagePtr src = Source(k, 300, 260, rng);
    ASSERT_TRUE(src);
    const int bits = src->bitsPerPlane;
    const std::vector<uint8_t> pixels = ReadImagePixels(src.get());
    struct Sub {
      // The rectangle as passed to the library, followed by the origin and size expected from it.
      RECT rect;
      int32_t x0, y0, w, h;
    };
    // Right and top exclusive; reversed edges give the same size from
    // (left, bottom); a rectangle past the source keeps zeros there.
    for (const Sub& s : {Sub{{0, 50, 50, 0}, 0, 0, 50, 50}, Sub{{10, 5, 15, 0}, 10, 0, 5, 5},
                         Sub{{120, 100, 290, 250}, 120, 250, 170, 150},
                         Sub{{250, 270, 330, 200}, 250, 200, 80, 70}}) {
      // In the third case the edges 100 and 250 are reversed, giving 150 rows from row 250. The
      // source has 260 rows, so 10 are copied and 140 stay 0. The fourth keeps 50 of its 80
      // columns and 60 of its 70 rows.
      TiledImagePtr sub(RIPCreateSubImage(src.get(), s.rect));
      ExpectLike(sub.get(), src.get(), s.w, s.h);
      if (!sub) continue;
      EXPECT_EQ(ReadImagePixels(sub.get()), Cut(pixels, 300, 260, bits, s.x0, s.y0, s.w, s.h))
          << "rect " << s.rect.left << " " << s.rect.bottom;
    }
  }
  EXPECT_EQ(RIPCreateSubImage(nullptr, RECT{0, 5, 5, 0}), nullptr);
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, 20, 20);
  EXPECT_EQ(RIPCreateSubImage(gray.get(), RECT{5, 5, 5, 0}), nullptr);  // no width
}

TEST_P(ResampledImageTest, ResampledImagesAreTheResamplersWholeImage) {
  std::mt19937 rng(2);
  for (const Kind& k : Kinds()) {
    TiledImagePtr src = Source(k, 210, 150, rng);
    ASSERT_TRUE(src);
    for (uint32_t mode = 1; mode <= 4; ++mode) {
      // The first size shrinks both axes to a third; the second widens 210 columns by 2.5 and adds
      // only 10 rows.
      for (const auto& [w, h] : {std::pair{70, 50}, std::pair{525, 160}}) {
        SCOPED_TRACE(testing::Message()
                     << "type " << k.type << " bits " << k.bits << " mode " << mode << " " << w);
        TiledImagePtr made(RIPCreateResampledImage(src.get(), w, h, mode));
        ExpectLike(made.get(), src.get(), w, h);
        if (!made) continue;
        TiledImagePtr expected(
            RIPCreateCompatibleImageEx(src.get(), w, h, 2, nullptr, nullptr, nullptr));
        ASSERT_TRUE(expected);
        // Both images need the same float range before resampling, or equal samples could be
        // stored differently.
        expected->minFloat = src->minFloat;
        expected->maxFloat = src->maxFloat;
        // These edges are inclusive, unlike those of RIPCreateSubImage: 0 to 209 names all 210
        // columns and 0 to 149 all 150 rows.
        const RECT s{0, 149, 209, 0}, d{0, h - 1, w - 1, 0};
        ASSERT_EQ(RIPResample(nullptr, expected.get(), &d, &d, nullptr, nullptr, src.get(), &s,
                              nullptr, nullptr, mode, 0),
                  RIP_OK);
        EXPECT_EQ(ReadImagePixels(made.get()), ReadImagePixels(expected.get()));
      }
    }
  }
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, 20, 20);
  // The loop above covers modes 1 to 4, so 5 is the first value past the accepted ones.
  EXPECT_EQ(RIPCreateResampledImage(gray.get(), 10, 10, 5), nullptr);
  EXPECT_EQ(RIPCreateResampledImage(gray.get(), 0, 10, 2), nullptr);
  EXPECT_EQ(RIPCreateResampledImage(nullptr, 10, 10, 2), nullptr);
}

QMKRIP_INSTANTIATE_TILED_SHARED(ResampledImageTest);

}  // namespace
