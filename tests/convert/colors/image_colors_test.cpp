// Colour conversion of whole images through a host converter: which pixels
// reach it, in which layout, and which image comes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

using qmkrip_test::TiledImagePtr;
using Bytes = std::vector<uint8_t>;
using ColorSystem::ColorContext;
using ColorSystem::ColorConverter;
using ColorSystem::ColorModel;

// A host converter that inverts every byte of equal types and otherwise
// converts as the colour system does; `fail` makes every block fail.
class InvertingConverter : public ColorConverter {
 public:
  explicit InvertingConverter(bool fail = false) : ColorConverter(ColorContext()), fail_(fail) {}
  // The rows are walked by the caller's strides, and only width * bytes of each are touched.
  // Source and destination may be the same buffer, since each byte is read before the same
  // position is written.
  bool ConvertRasterLines(const void* src, uint16_t srcType, int32_t srcStride, void* dst,
                          uint16_t dstType, int32_t dstStride, int32_t width,
                          int32_t height) const override {
    ++calls;
    if (fail_) return false;
    // Inverting makes sense only when both layouts match. Other pairs go to the base class, so an
    // RGB to RGBA conversion keeps its colours and the tests can expect the original values.
    if (srcType != dstType) {
      return ColorConverter::ConvertRasterLines(src, srcType, srcStride, dst, dstType, dstStride,
                                                width, height);
    }
    // Bytes per pixel: 1 for gray, 3 for RGB and type 18, and 4 for every other type. A test that
    // sends a type of another size needs a new case here.
    const int bytes = srcType == CLR_COLORSPEC::kTypeGray                   ? 1
                      : srcType == CLR_COLORSPEC::kTypeRGB || srcType == 18 ? 3
                                                                            : 4;
    for (int32_t y = 0; y < height; ++y) {
      // The row number is widened before the multiplication so that the offset cannot overflow 32
      // bits; a negative stride works too.
      auto* s = static_cast<const uint8_t*>(src) + int64_t{y} * srcStride;
      auto* d = static_cast<uint8_t*>(dst) + int64_t{y} * dstStride;
      for (int32_t i = 0; i < width * bytes; ++i) d[i] = static_cast<uint8_t>(255 - s[i]);
    }
    return true;
  }
  // Both overloads report a change even for equal types, because this converter inverts them. A
  // converter that changes nothing may be skipped, as PreferredType shows with the plain one.
  bool ChangesColors(uint16_t, uint16_t) const override { return true; }
  bool ChangesColors(ColorModel, ColorModel) const override { return true; }
  // Mutable because ConvertRasterLines is const. Failed calls count as well.
  mutable int calls = 0;

 private:
  bool fail_;
};

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// Takes its argument by value, so the caller's reference pixels stay as they were.
Bytes Inverted(Bytes b) {
  for (auto& v : b) v = static_cast<uint8_t>(255 - v);
  return b;
}

TEST(ImageColors, SupportedTypes) {
  for (uint32_t type : {6u, 15u, 19u, 99u, 0u, 8u}) {
    EXPECT_FALSE(RIPIsImageTypeSupportColorConversion(static_cast<R_IMG_ENUM>(type))) << type;
  }
  for (uint32_t type : {1u, 2u, 3u, 4u, 5u, 7u, 10u, 11u, 12u, 13u, 14u, 17u, 20u}) {
    EXPECT_TRUE(RIPIsImageTypeSupportColorConversion(static_cast<R_IMG_ENUM>(type))) << type;
  }
  EXPECT_EQ(RIPIsImageTypeSupportColorConversion(static_cast<_RIMAGE*>(nullptr)), 0);
}

class ImageColorsTest : public qmkrip_test::TiledTest {};

TEST_P(ImageColorsTest, InPlaceAndIntoAnImageOfTheSameLayout) {
  const int w = 200, h = 150;
  TiledImagePtr image = NewImage(R_IMG_RGB24, w, h);
  // 200 x 150 pixels of three bytes are 90000 bytes, well above the 16 KB from which images are
  // tiled.
  const Bytes px = Random(static_cast<size_t>(w) * h * 3, 1);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), px));
  // The colour system's own converter changes nothing from RGB to RGB.
  const ColorConverter plain{ColorContext()};
  EXPECT_EQ(RIPConvertImageColors(image.get(), image.get(), plain), 1);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(image.get()), px);
  InvertingConverter invert;
  EXPECT_EQ(RIPConvertImageColors(image.get(), image.get(), invert), 1);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(image.get()), Inverted(px));
  TiledImagePtr other = NewImage(R_IMG_RGB24, w, h);
  EXPECT_EQ(RIPConvertImageColors(image.get(), other.get(), invert), 1);
  // The source was already inverted in place, so the second inversion on the way into the other
  // image restores the first pixels.
  EXPECT_EQ(qmkrip_test::ReadImagePixels(other.get()), px);
  // Other sizes and types are refused; unsupported types change nothing.
  TiledImagePtr smaller = NewImage(R_IMG_RGB24, w - 1, h);
  TiledImagePtr gray = NewImage(R_IMG_SOFTMASK, w, h);
  EXPECT_EQ(RIPConvertImageColors(image.get(), smaller.get(), invert), 0);
  EXPECT_EQ(RIPConvertImageColors(image.get(), gray.get(), invert), 0);
  // An unsupported type converted onto itself counts as success, whereas the mismatched pair above
  // is refused.
  EXPECT_EQ(RIPConvertImageColors(gray.get(), gray.get(), invert), 1);
  EXPECT_EQ(RIPConvertImageColors(nullptr, gray.get(), invert), 0);
  // A one-buffer image against a tiled one of the same size.
  if (tiled()) {
    // Tiling mode 2 asks for one buffer. Width, height and type match, but the tile layouts
    // differ, so the call must fail. Without the tile manager both images are one buffer, hence
    // the condition.
    TiledImagePtr single(RIPCreateImageEx2(R_IMG_RGB24, w, h, 0, 0, 2, nullptr, nullptr));
    EXPECT_EQ(RIPConvertImageColors(image.get(), single.get(), invert), 0);
  }
  InvertingConverter failing(true);
  // A failing block makes the whole call return 0; the test demands nothing of the pixels left in
  // the destination.
  EXPECT_EQ(RIPConvertImageColors(image.get(), other.get(), failing), 0);
}

TEST_P(ImageColorsTest, IntoANewImage) {
  const int w = 170, h = 130;
  TiledImagePtr image = NewImage(R_IMG_RGB24, w, h);
  const Bytes px = Random(static_cast<size_t>(w) * h * 3, 2);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), px));
  InvertingConverter invert;
  for (unsigned tiling : {1u, 2u}) {
    TiledImagePtr made(RIPConvertImageColors(image.get(), R_IMG_RGB24, invert, tiling));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(qmkrip_test::ReadImagePixels(made.get()), Inverted(px));
  }
  // Into RGBA through the colour system's formulas: the colours stay.
  TiledImagePtr rgba(RIPConvertImageColors(image.get(), R_IMG_RGBA32, invert, 2));
  ASSERT_NE(rgba, nullptr);
  const Bytes got = qmkrip_test::ReadImagePixels(rgba.get());
  // RGB24 stores blue first and RGBA32 red first, so byte 0 of a result pixel is compared with
  // byte 2 of its source and the reverse. The step of 97 samples 228 of the 22100 pixels, in
  // changing columns.
  for (size_t i = 0; i < static_cast<size_t>(w) * h; i += 97) {
    ASSERT_EQ(got[4 * i], px[3 * i + 2]);
    ASSERT_EQ(got[4 * i + 2], px[3 * i]);
  }
  InvertingConverter failing(true);
  // No image comes back when the converter fails, when the target type is unsupported or when its
  // number is 120, so the caller has nothing to free.
  EXPECT_EQ(RIPConvertImageColors(image.get(), R_IMG_RGB24, failing, 1), nullptr);
  EXPECT_EQ(RIPConvertImageColors(image.get(), R_IMG_FLOAT32, invert, 1), nullptr);
  EXPECT_EQ(RIPConvertImageColors(image.get(), static_cast<R_IMG_ENUM>(120), invert, 1), nullptr);
}

TEST_P(ImageColorsTest, PreferredType) {
  InvertingConverter invert;
  for (uint32_t type : {R_IMG_FLOAT32, R_IMG_SOFTMASK}) {
    TiledImagePtr image = NewImage(type, 90, 90);
    TiledImagePtr shared(RIPConvertImageColors(image.get(), invert, R_IMG_RGBA32));
    ASSERT_NE(shared, nullptr);
    // Both pointers are owned and destroyed separately, so the result must be a header of its own
    // even when nothing is converted.
    EXPECT_NE(shared.get(), image.get());
    // Sharing may show in two ways: the first tiles point at the same pixels, or both headers use
    // the same tile table.
    EXPECT_EQ(shared->tiles[0][0].data == image->tiles[0][0].data || shared->tiles == image->tiles,
              true);
  }
  CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(10, 20, 30);
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, 90, 90, &colour);
  TiledImagePtr rgba(RIPConvertImageColors(rgb.get(), invert, R_IMG_RGBA32));
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(rgba->type, R_IMG_RGBA32);
  const Bytes got = qmkrip_test::ReadImagePixels(rgba.get());
  // The types differ, so the colour passes unchanged through the base class, and the new alpha
  // byte is opaque.
  EXPECT_EQ((Bytes{got[0], got[1], got[2], got[3]}), (Bytes{10, 20, 30, 255}));
  // A converter that changes nothing gives a sharing header.
  const ColorConverter plain{ColorContext()};
  TiledImagePtr same(RIPConvertImageColors(rgb.get(), plain, R_IMG_RGBA32));
  ASSERT_NE(same, nullptr);
  // The preferred type is not a demand: with no colours to change, the image keeps RGB24 instead
  // of becoming RGBA32.
  EXPECT_EQ(same->type, R_IMG_RGB24);
  EXPECT_EQ(RIPConvertImageColors(nullptr, plain, R_IMG_RGBA32), nullptr);
}

TEST_P(ImageColorsTest, PalettedImagesConvertTheirPalettes) {
  InvertingConverter invert;
  __RPALETTE* bw = RIPCreatePalette(R_PAL_BW, 0);
  TiledImagePtr a(RIPCreatePalettedImageEx2(bw, 60, 60, 8, 1, 0, 0, 1, nullptr, nullptr));
  EXPECT_EQ(RIPConvertPalettedImageColors(a.get(), a.get(), invert), 1);
  uint8_t r, g, b;
  ASSERT_EQ(RIPGetPaletteEntry(bw, &r, &g, &b, 1), 1);
  // Index 1 is white in this kind of palette, as the last test also shows. An inverted entry would
  // read 0, so 255 means the black-and-white palette was left alone.
  EXPECT_EQ(r, 255);
  __RPALETTE* four = RIPCreatePalette(R_PAL_COLOR, 4);
  __RPALETTE* five = RIPCreatePalette(R_PAL_COLOR, 5);
  __RPALETTE* other = RIPCreatePalette(R_PAL_COLOR, 4);
  for (int i = 0; i < 4; ++i) RIPSetPaletteEntry(four, static_cast<uint16_t>(i), 10 * i, 1, 2);
  TiledImagePtr src(RIPCreatePalettedImageEx2(four, 200, 100, 8, 1, 0, 0, 1, nullptr, nullptr));
  TiledImagePtr dst4(RIPCreatePalettedImageEx2(other, 200, 100, 8, 1, 0, 0, 1, nullptr, nullptr));
  TiledImagePtr dst5(RIPCreatePalettedImageEx2(five, 200, 100, 8, 1, 0, 0, 1, nullptr, nullptr));
  Bytes idx(200 * 100);
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint8_t>(i % 4);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(src.get(), idx));
  // The palettes have four and five entries, and differing counts are refused.
  EXPECT_EQ(RIPConvertPalettedImageColors(src.get(), dst5.get(), invert), 0);
  EXPECT_EQ(RIPConvertPalettedImageColors(src.get(), dst4.get(), invert), 1);
  // The indices are copied as they are; only the destination's palette receives converted colours.
  // Entry 3 goes from (30, 1, 2) to (225, 254, 253).
  EXPECT_EQ(qmkrip_test::ReadImagePixels(dst4.get()), idx);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(RIPGetPaletteEntry(other, &r, &g, &b, static_cast<uint16_t>(i)), 1);
    EXPECT_EQ(r, 255 - 10 * i);
    EXPECT_EQ(g, 254);
    EXPECT_EQ(b, 253);
  }
  ASSERT_EQ(RIPGetPaletteEntry(four, &r, &g, &b, 3), 1);
  EXPECT_EQ(r, 30);  // the source's palette stays
  // The preferred-type form copies a paletted image and converts the copy's palette.
  TiledImagePtr copy(RIPConvertImageColors(src.get(), invert, R_IMG_RGB24));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->type, R_IMG_PALETTED);
  // The copy needs its own palette: converting a shared one would change the colours of the source
  // image too.
  EXPECT_NE(copy->palette, four);
  ASSERT_EQ(RIPGetPaletteEntry(copy->palette, &r, &g, &b, 3), 1);
  EXPECT_EQ(r, 225);
  // The images go before the palettes they were made with. The copy may live on to the end of the
  // test because its palette is not one of those destroyed here.
  src.reset();
  dst4.reset();
  dst5.reset();
  a.reset();
  for (__RPALETTE* p : {bw, four, five, other}) RIPDestroyPalette(p);
}

TEST_P(ImageColorsTest, ConvertedImageOwnsOnlyACopiedPalette) {
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  TiledImagePtr image = NewImage(R_IMG_RGB24, 120, 80, &white);
  __RPALETTE* bw = RIPCreatePalette(R_PAL_BW, 0);
  // The last argument decides ownership: false makes the image borrow the caller's palette, true
  // gives it a copy that it frees. Raw pointers let the test destroy each image at a chosen moment
  // and then look at the palette.
  _RIMAGE* kept = RIPCreateConvertedImage(image.get(), R_IMG_PALETTED, bw, false);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->palette, bw);
  const Bytes idx = qmkrip_test::ReadImagePixels(kept);
  EXPECT_EQ(idx[0], 1);
  RIPDestroyImage(kept);
  EXPECT_EQ(RIPGetPaletteSize(bw), 2);  // still the caller's
  _RIMAGE* owning = RIPCreateConvertedImage(image.get(), R_IMG_PALETTED, bw, true);
  ASSERT_NE(owning, nullptr);
  EXPECT_NE(owning->palette, bw);
  RIPDestroyImage(owning);  // frees its copy
  RIPDestroyPalette(bw);
  // A paletted target without a palette gives null, while the gray target below needs none.
  EXPECT_EQ(RIPCreateConvertedImage(image.get(), R_IMG_PALETTED, nullptr, false), nullptr);
  EXPECT_EQ(RIPCreateConvertedImage(nullptr, R_IMG_GRAY8, nullptr, false), nullptr);
  TiledImagePtr gray(RIPCreateConvertedImage(image.get(), R_IMG_GRAY8, nullptr, false));
  ASSERT_NE(gray, nullptr);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(gray.get())[0], 255);
}

QMKRIP_INSTANTIATE_TILED_SHARED(ImageColorsTest);

}  // namespace
