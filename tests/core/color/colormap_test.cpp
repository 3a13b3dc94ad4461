// Colour mapping: image and colour types, conversion, pixels and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "core/color/color_convert.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/colormap.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

using ColorSystem::ColorContext;
using ColorSystem::ColorModel;

// Compares the type and 16 elements of the raw colour storage, whether or not the type uses them
// all. A function under test must therefore also leave the unused elements as the Make functions
// do, or the comparison fails.
bool SameColor(const CLR_COLORSPEC& a, const CLR_COLORSPEC& b) {
  return a.GetType() == b.GetType() &&
         std::equal(a.GetRAWColor(), a.GetRAWColor() + 16, b.GetRAWColor());
}

// Changes only the type of its own copy; the raw values stay as they were, with no conversion. The
// tests use it to get types 12 and 26, and to set the type of an empty colour before a pixel is
// read into it.
CLR_COLORSPEC WithType(CLR_COLORSPEC c, uint16_t type) {
  c.SetType(type);
  return c;
}

const ColorContext& Active() { return ColorContext::GetActiveColorContext(); }

// Marks table rows in which the model lookup has to fail. It must stay outside the model numbers 0
// to 6 that the table uses.
constexpr int kNoModel = -1;

// Colour type and colour model are separate lookups, and one can exist without the other. Image
// type 4 has model 6 but colour type 0, which stands for none, while image type 19 has colour type
// 9 but no model.
TEST(ColorMap, TypesAndModelsOfEveryImageType) {
  struct Case {
    uint32_t imageType;
    uint32_t colorType;
    int model;
  } const cases[] = {
      {1, 5, 0},         {2, 0, kNoModel}, {3, 3, 1},         {4, 0, 6},          {5, 9, 2},
      {6, 8, 2},         {7, 0, 5},        {8, 0, 0},         {9, 0, 0},          {10, 13, 0},
      {11, 18, 3},       {12, 23, 0},      {13, 1013, 1},     {14, 24, 2},        {15, 0, kNoModel},
      {16, 0, kNoModel}, {17, 29, 0},      {18, 0, kNoModel}, {19, 9, kNoModel},  {20, 30, 0},
      {99, 9, kNoModel}, {0, 0, kNoModel}, {21, 0, kNoModel}, {100, 0, kNoModel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RIPGetColorTypeForImageType(c.imageType), c.colorType) << c.imageType;
    // 77 is a value no row expects, so it shows whether the lookup wrote to the output. On failure
    // it must still be there.
    ColorModel model = static_cast<ColorModel>(77);
    EXPECT_EQ(RIPGetColorModelForImageType(c.imageType, model), c.model == kNoModel ? 0 : 1)
        << c.imageType;
    EXPECT_EQ(static_cast<int>(model), c.model == kNoModel ? 77 : c.model) << c.imageType;
  }
}

// The reverse lookup is not a true inverse. Colour types 12 and 18 both lead to image type 11,
// which itself reports only 18, and colour type 9 leads to 5 although image types 19 and 99 report
// 9 too. Colour types without an image type give 0.
TEST(ColorMap, ImageTypeOfColorType) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {3, 3},   {5, 1},   {8, 6},   {9, 5},     {12, 11}, {18, 11}, {13, 10}, {23, 12},
      {24, 14}, {29, 17}, {30, 20}, {1013, 13}, {0, 0},   {2, 0},   {6, 0},   {31, 0},
  };
  for (const auto& [colorType, imageType] : cases) {
    EXPECT_EQ(RIPGetImageTypeForColorType(colorType), imageType) << colorType;
  }
}

// Crosses each colour with the image types 0 to 101, so that numbers without a meaning are covered
// as well. The expected answer is built from groups of colour types, because an image type takes a
// whole family and not just the type that RIPGetColorTypeForImageType reports. Image type 1
// reports 5, for example, yet also takes 29 and 30 without conversion.
TEST(ColorMap, ConversionRequired) {
  const CLR_COLORSPEC lab255 = CLR_COLORSPEC::MakeLAB255(50, 128, 128);
  const std::vector<CLR_COLORSPEC> colors = {
      CLR_COLORSPEC::MakeRGB(1, 2, 3),
      CLR_COLORSPEC::MakeRGBA(1, 2, 3, 4),
      CLR_COLORSPEC::MakeBGRA(1, 2, 3, 4),
      CLR_COLORSPEC::MakeRGB48(1, 2, 3),
      CLR_COLORSPEC::MakeHSB(10, 2, 3),
      CLR_COLORSPEC::MakeHLS(10, 2, 3),
      CLR_COLORSPEC::MakeCMYK255(1, 2, 3, 4),
      CLR_COLORSPEC::MakeCMYK(1, 2, 3, 4),
      CLR_COLORSPEC::MakeCMYK64(1, 2, 3, 4),
      CLR_COLORSPEC::MakeGRAY(7),
      CLR_COLORSPEC::MakeGRAY16(7),
      CLR_COLORSPEC::MakeBW(1),
      CLR_COLORSPEC::MakeSPOT(9),
      lab255,
      WithType(lab255, 12),
      CLR_COLORSPEC::MakeINDEX(3),
      WithType(CLR_COLORSPEC(), 26),
  };
  // These are the types accepted by the RGB-like image types. Palette index colours are not among
  // them, so even image type 10, the paletted one, asks for their conversion.
  const std::set<uint16_t> rgbGroup = {5, 29, 30, 23, 6, 7};
  const std::set<uint16_t> grayGroup = {9, 24, 8, 31};
  for (uint32_t imageType = 0; imageType <= 101; ++imageType) {
    for (const CLR_COLORSPEC& c : colors) {
      const uint16_t t = c.GetType();
      bool accepted = false;
      switch (imageType) {
        case 1:
        case 4:
        case 7:
        case 8:
        case 9:
        case 10:
        case 12:
        case 17:
        case 20: accepted = rgbGroup.count(t) != 0; break;
        case 2:
        case 3:
        // Here the expectation follows the colour's own classification instead of a list of
        // numbers, so a change to IsCMYK changes what this test demands.
        case 13: accepted = c.IsCMYK(); break;
        case 5:
        case 6:
        case 14:
        case 15:
        case 19:
        case 99: accepted = grayGroup.count(t) != 0; break;
        case 11: accepted = t == 12 || t == 18; break;
        case 18: accepted = t == 26; break;
        // Image types such as 0, 16, 21 and 100 accept no colour from the list, so the function
        // has to ask for conversion every time.
        default: break;
      }
      // The result has the opposite sense of accepted: 0 means the colour can be used as it is, 1
      // that it must be converted.
      EXPECT_EQ(RIPIsColorConversionRequired(c, imageType), accepted ? 0 : 1)
          << "image type " << imageType << ", colour type " << t;
    }
  }
}

// One gray level is turned into a neutral colour of the form each image type takes. For image
// types 3 and 13 the level is inverted, 255 - 64 = 191 in all four channels, but image type 2
// receives 64 unchanged. HSB carries the level in its last component and HLS in its middle one;
// LAB puts it first and keeps 128 in the other two. Alpha, where there is one, is 255.
TEST(ColorMap, CompatibleInitColor) {
  struct Case {
    uint32_t imageType;
    CLR_COLORSPEC expected;
  } const cases[] = {
      {1, CLR_COLORSPEC::MakeRGB(64, 64, 64)},
      {2, CLR_COLORSPEC::MakeCMYK255(64, 64, 64, 64)},
      {3, CLR_COLORSPEC::MakeCMYK255(191, 191, 191, 191)},
      {4, CLR_COLORSPEC::MakeHSB(0, 0, 64)},
      {5, CLR_COLORSPEC::MakeGRAY(64)},
      {6, CLR_COLORSPEC::MakeGRAY(64)},
      {7, CLR_COLORSPEC::MakeHLS(0, 64, 0)},
      {8, CLR_COLORSPEC::MakeRGB(64, 64, 64)},
      {10, CLR_COLORSPEC::MakeRGB(64, 64, 64)},
      {11, CLR_COLORSPEC::MakeLAB255(64, 128, 128)},
      {12, CLR_COLORSPEC::MakeRGB(64, 64, 64)},
      {13, CLR_COLORSPEC::MakeCMYK255(191, 191, 191, 191)},
      {14, CLR_COLORSPEC::MakeGRAY(64)},
      {15, CLR_COLORSPEC::MakeGRAY(64)},
      {16, CLR_COLORSPEC::MakeGRAY(64)},
      {17, CLR_COLORSPEC::MakeRGBA(64, 64, 64, 255)},
      {19, CLR_COLORSPEC::MakeGRAY(64)},
      {20, CLR_COLORSPEC::MakeBGRA(64, 64, 64, 255)},
      {99, CLR_COLORSPEC::MakeGRAY(64)},
  };
  for (const Case& c : cases) {
    // A colour no image type takes as it is (a palette index) is rewritten.
    CLR_COLORSPEC color = CLR_COLORSPEC::MakeINDEX(1);
    EXPECT_EQ(RIPCreateCompatibleInitColor(64, color, c.imageType), 1) << c.imageType;
    EXPECT_TRUE(SameColor(color, c.expected)) << c.imageType;
  }
  // A colour the type takes stays as it is.
  CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(64);
  // The level 200 differs from the gray 64 already in the colour, so a rewrite would be noticed.
  // The call still reports 1, so success does not mean that the colour was changed.
  EXPECT_EQ(RIPCreateCompatibleInitColor(200, gray, 5), 1);
  EXPECT_TRUE(SameColor(gray, CLR_COLORSPEC::MakeGRAY(64)));
  CLR_COLORSPEC rgb = CLR_COLORSPEC::MakeRGB(1, 2, 3);
  EXPECT_EQ(RIPCreateCompatibleInitColor(64, rgb, 1), 1);
  EXPECT_TRUE(SameColor(rgb, CLR_COLORSPEC::MakeRGB(1, 2, 3)));
  // Unknown image types fail and leave the colour.
  for (uint32_t type : {0u, 21u, 100u}) {
    // Starting from an index colour makes the function attempt a rewrite; a colour that the type
    // accepts would prove nothing about the failure path.
    CLR_COLORSPEC c = CLR_COLORSPEC::MakeINDEX(1);
    EXPECT_EQ(RIPCreateCompatibleInitColor(64, c, type), 0);
    EXPECT_TRUE(SameColor(c, CLR_COLORSPEC::MakeINDEX(1)));
  }
}

// Fixes the byte order of each pixel form. RGB is stored blue first, RGBA red first and BGRA blue
// first with alpha last. 16-bit channels are stored low byte first, so the RGB48 colour 0x0102,
// 0x0304, 0x0506 starts with its blue bytes 6, 5 and ends with its red bytes 2, 1. An index keeps
// only its low byte: 0x1234 becomes 0x34.
TEST(ColorMap, PixelBytesAndBack) {
  struct Case {
    CLR_COLORSPEC color;
    std::vector<unsigned char> bytes;
    bool readsBack;
  } const cases[] = {
      {CLR_COLORSPEC::MakeCMYK255(1, 2, 3, 4), {1, 2, 3, 4}, true},
      {CLR_COLORSPEC::MakeRGB(10, 20, 30), {30, 20, 10}, true},
      {CLR_COLORSPEC::MakeBW(1), {255}, false},
      {CLR_COLORSPEC::MakeBW(0), {0}, false},
      {CLR_COLORSPEC::MakeGRAY(77), {77}, true},
      {CLR_COLORSPEC::MakeINDEX(0x1234), {0x34}, false},
      {CLR_COLORSPEC::MakeLAB255(90, 100, 110), {90, 100, 110}, true},
      {CLR_COLORSPEC::MakeRGB48(0x0102, 0x0304, 0x0506), {6, 5, 4, 3, 2, 1}, true},
      {CLR_COLORSPEC::MakeGRAY16(0xA1B2), {0xB2, 0xA1}, true},
      {CLR_COLORSPEC::MakeRGBA(1, 2, 3, 4), {1, 2, 3, 4}, true},
      {CLR_COLORSPEC::MakeBGRA(1, 2, 3, 4), {3, 2, 1, 4}, true},
  };
  for (const Case& c : cases) {
    // The buffer is filled with 0xEE so that a write beyond the pixel shows. The longest form has
    // 6 bytes, so the byte checked after it still lies inside the 8.
    unsigned char pixel[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(RIPGetPixelFromColorSpec(pixel, &c.color), 1) << c.color.GetType();
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), pixel)) << c.color.GetType();
    EXPECT_EQ(pixel[c.bytes.size()], 0xEE) << "wrote past the pixel of " << c.color.GetType();

    // A pixel does not say what type it has, so the type must be set on the colour before the call
    // and selects how the bytes are read. Black-and-white and index pixels can be written but not
    // read back.
    CLR_COLORSPEC back = WithType(CLR_COLORSPEC(), c.color.GetType());
    EXPECT_EQ(RIPSetColorSpecFromPixel(&back, pixel), c.readsBack ? 1 : 0) << c.color.GetType();
    if (c.readsBack) { EXPECT_TRUE(SameColor(back, c.color)) << c.color.GetType(); }
  }
  unsigned char pixel[8] = {};
  // 16-bit CMYK, HSB and a default-constructed colour have no pixel form and must be refused.
  for (const CLR_COLORSPEC& none :
       {CLR_COLORSPEC::MakeCMYK64(1, 2, 3, 4), CLR_COLORSPEC::MakeHSB(1, 2, 3), CLR_COLORSPEC()}) {
    EXPECT_EQ(RIPGetPixelFromColorSpec(pixel, &none), 0);
  }
  EXPECT_EQ(RIPGetPixelFromColorSpec(nullptr, &cases[0].color), 0);
  EXPECT_EQ(RIPGetPixelFromColorSpec(pixel, nullptr), 0);
  CLR_COLORSPEC cmyk = CLR_COLORSPEC::MakeCMYK(1, 2, 3, 4);  // type 2 has no pixel form here
  EXPECT_EQ(RIPSetColorSpecFromPixel(&cmyk, pixel), 0);
  // A refused read must leave the colour as it was, components included.
  EXPECT_TRUE(SameColor(cmyk, CLR_COLORSPEC::MakeCMYK(1, 2, 3, 4)));
}

// This variant takes the layout from the image type and sets the colour's type itself, so the
// colour needs no type beforehand. For image type 12 the bytes 55, 66 form the red channel, 66 *
// 256 + 55 = 16951, and for image type 14 the bytes 11, 22 form the gray value 22 * 256 + 11 =
// 5643.
TEST(ColorMap, ColorOfAPixelOfAnImageType) {
  const unsigned char pixel[8] = {11, 22, 33, 44, 55, 66, 0, 0};
  struct Case {
    uint32_t imageType;
    CLR_COLORSPEC expected;
  } const cases[] = {
      {1, CLR_COLORSPEC::MakeRGB(33, 22, 11)},
      {3, CLR_COLORSPEC::MakeCMYK255(11, 22, 33, 44)},
      {5, CLR_COLORSPEC::MakeGRAY(11)},
      {19, CLR_COLORSPEC::MakeGRAY(11)},
      {99, CLR_COLORSPEC::MakeGRAY(11)},
      {11, CLR_COLORSPEC::MakeLAB255(11, 22, 33)},
      {12, CLR_COLORSPEC::MakeRGB48(66 << 8 | 55, 44 << 8 | 33, 22 << 8 | 11)},
      {14, CLR_COLORSPEC::MakeGRAY16(22 << 8 | 11)},
      {17, CLR_COLORSPEC::MakeRGBA(11, 22, 33, 44)},
      {20, CLR_COLORSPEC::MakeBGRA(33, 22, 11, 44)},
  };
  for (const Case& c : cases) {
    CLR_COLORSPEC color;
    EXPECT_EQ(RIPSetColorSpecFromPixelEx(&color, pixel, c.imageType), 1) << c.imageType;
    EXPECT_TRUE(SameColor(color, c.expected)) << c.imageType;
  }
  // Image types 6, 10 and 13 are refused here although they do have a colour type, so
  // RIPGetColorTypeForImageType cannot be used to tell whether this call will succeed.
  for (uint32_t type : {0u, 2u, 6u, 10u, 13u, 15u, 100u}) {
    CLR_COLORSPEC color = CLR_COLORSPEC::MakeGRAY(5);
    EXPECT_EQ(RIPSetColorSpecFromPixelEx(&color, pixel, type), 0) << type;
    EXPECT_TRUE(SameColor(color, CLR_COLORSPEC::MakeGRAY(5)));
  }
}

// Builds just enough of an image for colour conversion: all fields but type and palette are zero,
// and there is no pixel data. The palette pointer is borrowed, so the palette has to outlive the
// image.
_RIMAGE ImageOfType(uint32_t type, __RPALETTE* palette = nullptr) {
  _RIMAGE image{};
  image.type = type;
  image.palette = palette;
  return image;
}

// Every image type with a colour type gets the colour in that type, as the
// colour system converts it; the others refuse.
TEST(ColorMap, ConvertColorForEveryImageType) {
  const CLR_COLORSPEC orange = CLR_COLORSPEC::MakeRGB(250, 120, 10);
  // The expected colours come from a converter on the same active context that is handed to the
  // functions. The test thus checks the choice of target type and the hand-over of the result, not
  // the conversion arithmetic.
  const ColorSystem::ColorConverter converter(Active());
  // Image type 10 is left out because it needs a palette; ConvertColorForPalettedImages covers it.
  for (uint32_t type : {1u,  2u,  3u,  4u,  5u,  6u,  7u,  8u,  9u,  11u,
                        12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 99u}) {
    _RIMAGE image = ImageOfType(type);
    const uint32_t target = RIPGetColorTypeForImageType(type);
    // Gray 1 is a marker that must survive when the image type has no colour type.
    CLR_COLORSPEC out = CLR_COLORSPEC::MakeGRAY(1);
    const int result = RIPConvertColorForImage(Active(), &out, &image, &orange);
    if (target == 0) {
      EXPECT_EQ(result, 0) << type;
      EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeGRAY(1))) << type;
      continue;
    }
    ASSERT_EQ(result, 1) << type;
    CLR_COLORSPEC expected;
    ASSERT_TRUE(converter.Convert(orange, expected, static_cast<uint16_t>(target), 0));
    EXPECT_TRUE(SameColor(out, expected)) << type;
    CLR_COLORSPEC direct;
    // Without a palette involved, both entry points have to give the same colour.
    EXPECT_EQ(RIPConvertCLRToImageType(Active(), &direct, &image, &orange), 1);
    EXPECT_TRUE(SameColor(direct, expected)) << type;
  }
  // A colour that is already of the image's colour type is copied, also in place.
  _RIMAGE rgba = ImageOfType(17);
  CLR_COLORSPEC same = CLR_COLORSPEC::MakeRGBA(1, 2, 3, 4);
  // Source and destination are the same object, so the function may not clear the output before it
  // has read the input.
  EXPECT_EQ(RIPConvertColorForImage(Active(), &same, &rgba, &same), 1);
  EXPECT_TRUE(SameColor(same, CLR_COLORSPEC::MakeRGBA(1, 2, 3, 4)));
}

// All calls before the SameColor check share one output colour, so that single check shows that
// none of them wrote to it.
TEST(ColorMap, ConvertColorFailures) {
  CLR_COLORSPEC out = CLR_COLORSPEC::MakeGRAY(1);
  const CLR_COLORSPEC index = CLR_COLORSPEC::MakeINDEX(2);
  const CLR_COLORSPEC spot = CLR_COLORSPEC::MakeSPOT(100);
  _RIMAGE rgb = ImageOfType(1);
  _RIMAGE cmyk64 = ImageOfType(13);
  // An index colour has no meaning without a palette, and this image carries none.
  EXPECT_EQ(RIPConvertColorForImage(Active(), &out, &rgb, &index), 0);
  EXPECT_EQ(RIPConvertCLRToImageType(Active(), &out, &rgb, &index), 0);
  EXPECT_EQ(RIPConvertColorForImage(Active(), &out, nullptr, &spot), 0);
  EXPECT_EQ(RIPConvertColorForImage(Active(), &out, &cmyk64, &spot), 0);  // no 16-bit CMYK form
  EXPECT_EQ(RIPConvertColorForImage(Active(), &out, &cmyk64, &index), 0);
  EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeGRAY(1)));
  EXPECT_EQ(RIPConvertColorForImage(Active(), nullptr, &rgb, &spot), 0);
  EXPECT_EQ(RIPConvertColorForImage(Active(), &out, &rgb, nullptr), 0);
}

// Lets a palette be released on every way out of a test, including an early return from a failed
// ASSERT. unique_ptr does not call the deleter for a null pointer, so a failed creation never
// reaches RIPDestroyPalette.
struct PaletteDeleter {
  void operator()(__RPALETTE* p) const { RIPDestroyPalette(p); }
};
using PalettePtr = std::unique_ptr<__RPALETTE, PaletteDeleter>;

// For image type 10 the result is an index into the image's palette. An index colour is only
// checked against the palette size, while other colours are matched against the entries, after
// conversion to RGB if needed.
TEST(ColorMap, ConvertColorForPalettedImages) {
  PalettePtr ramp(RIPCreatePalette(R_PAL_GRAYRAMP, 256));
  ASSERT_NE(ramp, nullptr);
  _RIMAGE image = ImageOfType(10, ramp.get());
  CLR_COLORSPEC out;
  // 300 lies beyond the 256 entries and becomes index 0, not the last entry; 255 is the highest
  // index that is kept.
  const CLR_COLORSPEC index300 = CLR_COLORSPEC::MakeINDEX(300);
  ASSERT_EQ(RIPConvertColorForImage(Active(), &out, &image, &index300), 1);
  EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeINDEX(0)));
  const CLR_COLORSPEC index255 = CLR_COLORSPEC::MakeINDEX(255);
  ASSERT_EQ(RIPConvertColorForImage(Active(), &out, &image, &index255), 1);
  EXPECT_TRUE(SameColor(out, index255));

  // In the gray ramp the entry number equals its gray level, so RGB 40, 40, 40 must be found at
  // index 40.
  const CLR_COLORSPEC rgb = CLR_COLORSPEC::MakeRGB(40, 40, 40);
  ASSERT_EQ(RIPConvertColorForImage(Active(), &out, &image, &rgb), 1);
  EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeINDEX(40)));
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(99);  // converted to RGB first
  ASSERT_EQ(RIPConvertColorForImage(Active(), &out, &image, &gray), 1);
  EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeINDEX(99)));

  // A colour the colour system cannot convert fails instead of matching leftovers.
  out = CLR_COLORSPEC::MakeRGB(7, 7, 7);
  const CLR_COLORSPEC spot = CLR_COLORSPEC::MakeSPOT(100);
  EXPECT_EQ(RIPConvertColorForImage(Active(), &out, &image, &spot), 0);
  EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeRGB(7, 7, 7)));

  // Without a palette nothing can be matched. Without palette matching the
  // colour is RGB.
  _RIMAGE bare = ImageOfType(10);
  EXPECT_EQ(RIPConvertColorForImage(Active(), &out, &bare, &rgb), 0);
  ASSERT_EQ(RIPConvertCLRToImageType(Active(), &out, &image, &gray), 1);
  EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeRGB(99, 99, 99)));
}

TEST(ColorMap, ConvertColorSpecToRGB) {
  PalettePtr pal(RIPCreatePalette(R_PAL_COLOR, 3));
  ASSERT_NE(pal, nullptr);
  // Entries 0 and 2 get different colours so that a hit on entry 2 can be told from the fallback
  // to entry 0.
  ASSERT_EQ(RIPSetPaletteEntry(pal.get(), 0, 1, 2, 3), 1);
  ASSERT_EQ(RIPSetPaletteEntry(pal.get(), 2, 200, 100, 50), 1);
  CLR_COLORSPEC out;
  const CLR_COLORSPEC two = CLR_COLORSPEC::MakeINDEX(2);
  EXPECT_EQ(ConvertColorSpecToRGB(&out, pal.get(), &two, nullptr), 1);
  EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeRGB(200, 100, 50)));
  const CLR_COLORSPEC nine = CLR_COLORSPEC::MakeINDEX(9);  // out of range: entry 0
  EXPECT_EQ(ConvertColorSpecToRGB(&out, pal.get(), &nine, nullptr), 1);
  EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeRGB(1, 2, 3)));
  // An index cannot be resolved without a palette, whereas the RGB colour below needs neither
  // palette nor context.
  EXPECT_EQ(ConvertColorSpecToRGB(&out, nullptr, &two, nullptr), 0);

  const CLR_COLORSPEC rgb = CLR_COLORSPEC::MakeRGB(5, 6, 7);
  EXPECT_EQ(ConvertColorSpecToRGB(&out, nullptr, &rgb, nullptr), 1);
  EXPECT_TRUE(SameColor(out, rgb));
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(70);
  EXPECT_EQ(ConvertColorSpecToRGB(&out, nullptr, &gray, &Active()), 1);
  EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeRGB(70, 70, 70)));

  // Palettes of colour values are read as colour values.
  PalettePtr values(RIPCreatePalette(R_PAL_COLORSPEC, 2));
  ASSERT_NE(values, nullptr);
  // The entry holds a gray colour value, so the lookup must also convert it: index 1 yields gray
  // 33, which becomes RGB 33, 33, 33.
  ASSERT_EQ(RIPSetPaletteEntry(values.get(), 1, CLR_COLORSPEC::MakeGRAY(33)), 1);
  const CLR_COLORSPEC one = CLR_COLORSPEC::MakeINDEX(1);
  EXPECT_EQ(ConvertColorSpecToRGB(&out, values.get(), &one, nullptr), 1);
  EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeRGB(33, 33, 33)));
}

TEST(ColorMap, ConvertColorSpecToType) {
  CLR_COLORSPEC out;
  const CLR_COLORSPEC rgb = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  // Only a nonzero result is asked for, so the exact success value is not fixed here. A null
  // context is accepted.
  EXPECT_NE(ConvertColorSpecToType(&out, 9, &rgb, nullptr), 0);
  EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeGRAY(255)));
  // A context without any set-up must still be enough to get from RGB to 16-bit gray.
  const ColorContext empty;
  EXPECT_NE(ConvertColorSpecToType(&out, 24, &rgb, &empty), 0);
  EXPECT_EQ(out.GetType(), 24);
  const CLR_COLORSPEC spot = CLR_COLORSPEC::MakeSPOT(3);
  EXPECT_EQ(ConvertColorSpecToType(&out, 5, &spot, nullptr), 0);
  // The low 16 bits of 0x10005 are 5, the RGB type. Cutting the number down to 16 bits before
  // checking it would make this call succeed by mistake.
  EXPECT_EQ(ConvertColorSpecToType(&out, 0x10005, &rgb, nullptr), 0);
}

}  // namespace
