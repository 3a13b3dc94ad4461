// Conversions of single colours on the documented anchors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/zndclr/zndclr.h"

namespace {

using CS = CLR_COLORSPEC;
using ColorSystem::ColorContext;
using ColorSystem::ColorConverter;

// Compares the whole object, type included, so bytes that a colour type does not use must also
// match what the Make functions leave there.
bool SameValue(const CS& a, const CS& b) { return std::memcmp(&a, &b, sizeof(CS)) == 0; }

// Changes the label only and leaves the stored components as they are. MakeLAB255 yields type 18,
// so Lab colours of type 12 are made through this.
CS WithType(CS c, uint16_t type) {
  c.SetType(type);
  return c;
}

TEST(Convert, GivesTheDocumentedValues) {
  // RGB 128, 64, 0 shows the black generation: the maximum 128 gives K = 255 - 128 = 127, M = (64
  // * 255 + 64) / 128 = 128 and Y = 255. Going down from 16 bits is (v + 128) / 257, so 32767
  // gives 127 and 32895 gives 128. Hues wrap, so -120 acts as 240 and 360 as 0. HLS 0, 128, 255
  // comes back as 255, 1, 1, so a round trip through HLS need not be exact.
  const struct {
    CS in;
    uint16_t type;
    CS expected;
  } cases[] = {
      // gray = (299 R + 587 G + 114 B + 500) / 1000; gray -> RGB replicates.
      {CS::MakeRGB(255, 255, 255), 9, CS::MakeGRAY(255)},
      {CS::MakeRGB(255, 0, 0), 9, CS::MakeGRAY(76)},
      {CS::MakeRGB(0, 255, 0), 9, CS::MakeGRAY(150)},
      {CS::MakeRGB(0, 0, 255), 9, CS::MakeGRAY(29)},
      {CS::MakeRGB(10, 20, 30), 9, CS::MakeGRAY(18)},
      {CS::MakeGRAY(77), 5, CS::MakeRGB(77, 77, 77)},
      // CMYK by black generation and back.
      {CS::MakeRGB(255, 0, 0), 3, CS::MakeCMYK255(0, 255, 255, 0)},
      {CS::MakeRGB(0, 0, 0), 3, CS::MakeCMYK255(0, 0, 0, 255)},
      {CS::MakeRGB(128, 64, 0), 3, CS::MakeCMYK255(0, 128, 255, 127)},
      {CS::MakeCMYK255(0, 128, 255, 127), 5, CS::MakeRGB(128, 64, 0)},
      {CS::MakeGRAY(200), 3, CS::MakeCMYK255(0, 0, 0, 55)},
      {CS::MakeCMYK255(0, 0, 0, 255), 9, CS::MakeGRAY(0)},
      {CS::MakeCMYK(1, 2, 3, 4), 3, CS::MakeCMYK255(1, 2, 3, 4)},
      {CS::MakeCMYK255(1, 2, 3, 4), 2, CS::MakeCMYK(1, 2, 3, 4)},
      // Lab through sRGB and D65, 0-255 encoding.
      {CS::MakeRGB(255, 255, 255), 18, CS::MakeLAB255(255, 128, 128)},
      {CS::MakeRGB(0, 0, 0), 18, CS::MakeLAB255(0, 128, 128)},
      {CS::MakeRGB(255, 0, 0), 18, CS::MakeLAB255(136, 208, 195)},
      {CS::MakeRGB(0, 255, 0), 18, CS::MakeLAB255(224, 42, 211)},
      {CS::MakeRGB(0, 0, 255), 12, WithType(CS::MakeLAB255(82, 207, 20), 12)},
      {CS::MakeGRAY(128), 18, CS::MakeLAB255(137, 128, 128)},
      {CS::MakeLAB255(255, 128, 128), 5, CS::MakeRGB(255, 255, 255)},
      {CS::MakeLAB255(0, 128, 128), 5, CS::MakeRGB(0, 0, 0)},
      {WithType(CS::MakeLAB255(1, 2, 3), 12), 18, CS::MakeLAB255(1, 2, 3)},
      // 8 <-> 16 bits; conversions run at the source's depth.
      {CS::MakeGRAY16(32896), 9, CS::MakeGRAY(128)},
      {CS::MakeGRAY16(32895), 9, CS::MakeGRAY(128)},
      {CS::MakeGRAY16(32767), 9, CS::MakeGRAY(127)},
      {CS::MakeGRAY(128), 24, CS::MakeGRAY16(32896)},
      {CS::MakeRGB(10, 20, 30), 24, CS::MakeGRAY16(18 * 257)},
      {CS::MakeRGB48(65535, 0, 257), 5, CS::MakeRGB(255, 0, 1)},
      {CS::MakeRGB(255, 0, 1), 23, CS::MakeRGB48(65535, 0, 257)},
      {CS::MakeRGB48(65535, 65535, 65535), 9, CS::MakeGRAY(255)},
      {CS::MakeRGB48(65535, 0, 0), 3, CS::MakeCMYK255(0, 255, 255, 0)},
      {CS::MakeCMYK64(65535, 0, 128, 0), 3, CS::MakeCMYK255(255, 0, 0, 0)},
      {CS::MakeCMYK255(1, 2, 3, 4), 1013, CS::MakeCMYK64(257, 514, 771, 1028)},
      // Black and white.
      {CS::MakeBW(1), 9, CS::MakeGRAY(255)},
      {CS::MakeBW(0), 5, CS::MakeRGB(0, 0, 0)},
      {CS::MakeGRAY(127), 8, CS::MakeBW(0)},
      {CS::MakeGRAY(128), 8, CS::MakeBW(1)},
      // Alpha kept between RGBA and BGRA, 255 where the source has none.
      {CS::MakeRGBA(1, 2, 3, 4), 30, CS::MakeBGRA(1, 2, 3, 4)},
      {CS::MakeBGRA(1, 2, 3, 4), 29, CS::MakeRGBA(1, 2, 3, 4)},
      {CS::MakeRGB(1, 2, 3), 29, CS::MakeRGBA(1, 2, 3, 255)},
      {CS::MakeGRAY(9), 30, CS::MakeBGRA(9, 9, 9, 255)},
      {CS::MakeBGRA(1, 2, 3, 4), 5, CS::MakeRGB(1, 2, 3)},
      // HSB and HLS.
      {CS::MakeRGB(255, 0, 0), 6, CS::MakeHSB(0, 255, 255)},
      {CS::MakeRGB(255, 0, 128), 6, CS::MakeHSB(331, 255, 255)},
      {CS::MakeRGB(10, 20, 30), 6, CS::MakeHSB(210, 170, 30)},
      {CS::MakeRGB(200, 100, 50), 6, CS::MakeHSB(20, 191, 200)},
      {CS::MakeGRAY(40), 6, CS::MakeHSB(0, 0, 40)},
      {CS::MakeHSB(0, 255, 255), 5, CS::MakeRGB(255, 0, 0)},
      {CS::MakeHSB(120, 255, 255), 5, CS::MakeRGB(0, 255, 0)},
      {CS::MakeHSB(240, 255, 255), 5, CS::MakeRGB(0, 0, 255)},
      {CS::MakeHSB(360, 255, 255), 5, CS::MakeRGB(255, 0, 0)},
      {CS::MakeHSB(-120, 255, 255), 5, CS::MakeRGB(0, 0, 255)},
      {CS::MakeHSB(77, 0, 77), 5, CS::MakeRGB(77, 77, 77)},
      {CS::MakeRGB(255, 0, 0), 7, CS::MakeHLS(0, 128, 255)},
      {CS::MakeRGB(128, 128, 128), 7, CS::MakeHLS(0, 128, 0)},
      {CS::MakeRGB(0, 0, 255), 7, CS::MakeHLS(240, 128, 255)},
      {CS::MakeHLS(120, 255, 0), 5, CS::MakeRGB(255, 255, 255)},
      {CS::MakeHLS(120, 0, 255), 5, CS::MakeRGB(0, 0, 0)},
      {CS::MakeHLS(0, 128, 255), 5, CS::MakeRGB(255, 1, 1)},
      // Copies into the own type.
      {CS::MakeSPOT(700), 31, CS::MakeSPOT(700)},
      {CS::MakeHSB(5, 6, 7), 6, CS::MakeHSB(5, 6, 7)},
  };
  // The expected values are formula results, so this test depends on the active context bringing
  // no ICC profiles.
  const ColorConverter converter(ColorContext::GetActiveColorContext());
  for (const auto& c : cases) {
    // Starting from an index colour makes a type or byte that Convert fails to set show up in the
    // comparison.
    CS out = CS::MakeINDEX(3);
    ASSERT_TRUE(converter.Convert(c.in, out, c.type, 0))
        << "type " << c.in.GetType() << " -> " << c.type;
    EXPECT_TRUE(SameValue(out, c.expected))
        << "type " << c.in.GetType() << " -> " << c.type << ": got bytes "
        << int(out.GetRAWColor()[0]) << ", " << int(out.GetRAWColor()[1]) << ", "
        << int(out.GetRAWColor()[2]) << ", " << int(out.GetRAWColor()[3]);
    // The same case through the static form, which takes the output first. Its empty context
    // resolves to the active one, so the bytes must be equal.
    CS viaWClr;
    ASSERT_TRUE(WClrConvert::ConvertColorSpec(viaWClr, c.type, c.in, ColorContext()));
    EXPECT_TRUE(SameValue(viaWClr, c.expected));
  }
}

// A type without a model is no target for other colours, and index colours are refused even into
// their own type 13, unlike spot colours, which the table above copies into type 31.
TEST(Convert, RefusesImpossibleConversionsLeavingTheOutputAlone) {
  const struct {
    CS in;
    uint16_t type;
  } cases[] = {
      {CS::MakeRGB(1, 2, 3), 13},
      {CS::MakeINDEX(3), 13},
      {CS::MakeRGB(1, 2, 3), 0},
      {CS::MakeRGB(1, 2, 3), 26},
      {CS::MakeRGB(1, 2, 3), 4},
      {CS::MakeRGB(1, 2, 3), 0xFFFF},
      {CS::MakeRGB(1, 2, 3), 31},
      {CS::MakeINDEX(3), 5},
      {CS::MakeSPOT(9), 9},
      {CS::MakeINVALID(), 5},
      {WithType(CS::MakeRGB(1, 2, 3), 26), 5},
  };
  const ColorConverter converter(ColorContext{});
  for (const auto& c : cases) {
    // Four nonzero 16-bit components fill more bytes than an 8-bit colour does, so even a partial
    // write before the refusal would be noticed.
    const CS before = CS::MakeCMYK64(1, 2, 3, 4);
    CS out = before;
    EXPECT_FALSE(converter.Convert(c.in, out, c.type, 0)) << c.in.GetType() << " -> " << c.type;
    EXPECT_TRUE(SameValue(out, before));
    // The output still holds the bytes of before here, so the static form is tested from the same
    // start.
    EXPECT_FALSE(WClrConvert::ConvertColorSpec(out, c.type, c.in, ColorContext{}));
    EXPECT_TRUE(SameValue(out, before));
  }
}

// Both parameters refer to one object. Writing the type or a component before the source has been
// read would make the conversion work on its own output.
TEST(Convert, OutputMayBeTheInput) {
  CS c = CS::MakeRGB(255, 0, 0);
  ASSERT_TRUE(ColorConverter(ColorContext{}).Convert(c, c, 3, 0));
  EXPECT_TRUE(SameValue(c, CS::MakeCMYK255(0, 255, 255, 0)));
}

// Grays lie on the neutral axis of Lab (the sRGB white is the D65 white),
// with L rising, and come back as themselves.
TEST(Convert, GraysStayNeutralInLab) {
  const ColorConverter converter(ColorContext{});
  // Starting below the range lets the first gray, whose L is 0, pass the comparison.
  int previousL = -1;
  for (int v = 0; v < 256; ++v) {
    CS lab, back;
    ASSERT_TRUE(converter.Convert(CS::MakeRGB(v, v, v), lab, 18, 0));
    EXPECT_EQ(lab.GetLAB255a(), 128) << v;
    EXPECT_EQ(lab.GetLAB255b(), 128) << v;
    // L may repeat but not fall. From gray 128 to 255 there are 127 steps, yet L only climbs from
    // 137 to 255, which is 118 codes, so some neighbours share one.
    EXPECT_GE(lab.GetLAB255L(), previousL) << v;
    previousL = lab.GetLAB255L();
    ASSERT_TRUE(converter.Convert(lab, back, 9, 0));
    EXPECT_LE(std::abs(back.GetGray() - v), 2) << v;  // L has 256 codes for 100 units
  }
}

// One output object is reused for all the calls, so each comparison also shows that the type and
// bytes of the previous result were replaced.
TEST(WClrConvert, FixedTargetForms) {
  CS out;
  ASSERT_TRUE(WClrConvert::ConvertRGBToHSB(out, CS::MakeRGB(200, 100, 50)));
  EXPECT_TRUE(SameValue(out, CS::MakeHSB(20, 191, 200)));
  ASSERT_TRUE(WClrConvert::ConvertHSBToRGB(out, CS::MakeHSB(120, 255, 255)));
  EXPECT_TRUE(SameValue(out, CS::MakeRGB(0, 255, 0)));
  // Types 2 and 3 hold the same components, so only the type changes here.
  ASSERT_TRUE(WClrConvert::ConvertCMYKToCMYK255(out, CS::MakeCMYK(9, 8, 7, 6)));
  EXPECT_TRUE(SameValue(out, CS::MakeCMYK255(9, 8, 7, 6)));
  ASSERT_TRUE(WClrConvert::ConvertCMYK255ToRGB(out, CS::MakeCMYK255(0, 255, 255, 0)));
  EXPECT_TRUE(SameValue(out, CS::MakeRGB(255, 0, 0)));
  ASSERT_TRUE(WClrConvert::ConvertGrayToRGB(out, CS::MakeGRAY(5)));
  EXPECT_TRUE(SameValue(out, CS::MakeRGB(5, 5, 5)));
  ASSERT_TRUE(WClrConvert::ConvertGray16ToRGB(out, CS::MakeGRAY16(65535)));
  EXPECT_TRUE(SameValue(out, CS::MakeRGB(255, 255, 255)));
  // An 8-bit value n is n * 257 in 16 bits, because 65535 = 255 * 257. These inputs therefore
  // divide without a remainder.
  ASSERT_TRUE(WClrConvert::ConvertRGB48ToRGB(out, CS::MakeRGB48(257, 514, 771)));
  EXPECT_TRUE(SameValue(out, CS::MakeRGB(1, 2, 3)));

  // -1 is no valid result for any of the three, so an output left unwritten would fail. Blue is
  // the maximum and the delta is 20: hue 240 + (10 - 20) * 60 / 20 = 210, saturation 20 * 255 / 30
  // = 170.
  int16_t h = -1, s = -1, b = -1;
  WClrConvert::ConvertRGBCompToHSBComp(10, 20, 30, h, s, b);
  EXPECT_EQ(h, 210);
  EXPECT_EQ(s, 170);
  EXPECT_EQ(b, 30);
}

// Hues stay in 0..359 for every RGB colour.
TEST(WClrConvert, HuesStayOnTheCircle) {
  // Steps of 5 reach both 0 and 255, 52 values per channel. The critical colours are reds with a
  // little blue: for 255, 0, 10 the hue is (-600 + 127) / 255 = -1, and adding 360 gives 359. For
  // 255, 0, 5 the division truncates to 0, which must stay 0 and not become 360.
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 5) {
        int16_t h, s, v;
        WClrConvert::ConvertRGBCompToHSBComp(r, g, b, h, s, v);
        ASSERT_GE(h, 0);
        ASSERT_LE(h, 359);
      }
}

// A change of component order, depth or alpha within one model does not count as a colour change.
// Index to RGB does count, although Convert refuses it.
TEST(ColorConverter, ReportsWhetherColoursChange) {
  const ColorConverter converter(ColorContext{});
  // The braces make the arguments uint16_t and so select the overload for colour types. The last
  // two checks use the one for models.
  EXPECT_FALSE(converter.ChangesColors(uint16_t{5}, uint16_t{29}));
  EXPECT_FALSE(converter.ChangesColors(uint16_t{3}, uint16_t{1013}));
  EXPECT_FALSE(converter.ChangesColors(uint16_t{12}, uint16_t{18}));
  EXPECT_FALSE(converter.ChangesColors(uint16_t{9}, uint16_t{24}));
  EXPECT_TRUE(converter.ChangesColors(uint16_t{5}, uint16_t{9}));
  EXPECT_TRUE(converter.ChangesColors(uint16_t{13}, uint16_t{5}));
  EXPECT_FALSE(converter.ChangesColors(ColorSystem::kColorModelLab, ColorSystem::kColorModelLab));
  EXPECT_TRUE(converter.ChangesColors(ColorSystem::kColorModelRGB, ColorSystem::kColorModelCMYK));
}

TEST(ColorConverter, MakesGdiColourReferences) {
  const auto display =
      ColorSystem::DisplayColorConverter::Create(ColorContext::GetDisplayColorContext(0), nullptr);
  // A COLORREF holds red in its lowest byte, then green, then blue, so 1, 2, 3 reads as 0x030201.
  // With true the high byte becomes 2, the mark of a palette-relative colour in GDI.
  EXPECT_EQ(display->ConvertToColorRef(CS::MakeRGB(1, 2, 3), false), 0x030201u);
  EXPECT_EQ(display->ConvertToColorRef(CS::MakeRGB(1, 2, 3), true), 0x02030201u);
  EXPECT_EQ(display->ConvertToColorRef(CS::MakeGRAY(9), false), 0x090909u);
  // An index colour cannot be converted to RGB, and the result is then 0, the same value as black.
  EXPECT_EQ(display->ConvertToColorRef(CS::MakeINDEX(9), false), 0u);
}

}  // namespace
