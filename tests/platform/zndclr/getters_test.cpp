// Component getters of colours given in another model: each answers in its
// own units through the plain formulas.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/zndclr/zndclr.h"

namespace {

using CS = CLR_COLORSPEC;
using ColorSystem::ColorContext;

struct Getter {
  const char* name;
  uint16_t type;  // the colour type the getter answers in
  std::function<int(const CS&)> read;
};

// Every component getter with the type it belongs to.
const std::vector<Getter>& AllGetters() {
  static const std::vector<Getter> getters = {
      {"GetBlue", 5, [](const CS& c) { return c.GetBlue(); }},
      {"GetGreen", 5, [](const CS& c) { return c.GetGreen(); }},
      {"GetRed", 5, [](const CS& c) { return c.GetRed(); }},
      {"GetRGB", 5, [](const CS& c) { return int(c.GetRGB()); }},
      {"GetRGBARed", 29, [](const CS& c) { return c.GetRGBARed(); }},
      {"GetRGBAGreen", 29, [](const CS& c) { return c.GetRGBAGreen(); }},
      {"GetRGBABlue", 29, [](const CS& c) { return c.GetRGBABlue(); }},
      {"GetRGBAAlpha", 29, [](const CS& c) { return c.GetRGBAAlpha(); }},
      {"GetRGBA", 29, [](const CS& c) { return int(c.GetRGBA()); }},
      {"GetBGRABlue", 30, [](const CS& c) { return c.GetBGRABlue(); }},
      {"GetBGRAGreen", 30, [](const CS& c) { return c.GetBGRAGreen(); }},
      {"GetBGRARed", 30, [](const CS& c) { return c.GetBGRARed(); }},
      {"GetBGRAAlpha", 30, [](const CS& c) { return c.GetBGRAAlpha(); }},
      {"GetBGRA", 30, [](const CS& c) { return int(c.GetBGRA()); }},
      {"GetCyan255", 3, [](const CS& c) { return c.GetCyan255(); }},
      {"GetMagenta255", 3, [](const CS& c) { return c.GetMagenta255(); }},
      {"GetYellow255", 3, [](const CS& c) { return c.GetYellow255(); }},
      {"GetBlack255", 3, [](const CS& c) { return c.GetBlack255(); }},
      {"GetCyan", 3, [](const CS& c) { return c.GetCyan(); }},
      {"GetBlack", 3, [](const CS& c) { return c.GetBlack(); }},
      {"GetCMYK255", 3, [](const CS& c) { return int(c.GetCMYK255()); }},
      {"GetGray", 9, [](const CS& c) { return c.GetGray(); }},
      {"GetLAB255L", 18, [](const CS& c) { return c.GetLAB255L(); }},
      {"GetLAB255a", 18, [](const CS& c) { return c.GetLAB255a(); }},
      {"GetLAB255b", 18, [](const CS& c) { return c.GetLAB255b(); }},
      {"GetBW", 8, [](const CS& c) { return c.GetBW(); }},
      {"GetHue", 6, [](const CS& c) { return c.GetHue(); }},
      {"GetSaturation", 6, [](const CS& c) { return c.GetSaturation(); }},
      {"GetBrightness", 6, [](const CS& c) { return c.GetBrightness(); }},
      {"GetBlue16", 23, [](const CS& c) { return c.GetBlue16(); }},
      {"GetGreen16", 23, [](const CS& c) { return c.GetGreen16(); }},
      {"GetRed16", 23, [](const CS& c) { return c.GetRed16(); }},
      {"GetGray16", 24, [](const CS& c) { return c.GetGray16(); }},
      {"GetCyan16", 1013, [](const CS& c) { return c.GetCyan16(); }},
      {"GetBlack16", 1013, [](const CS& c) { return c.GetBlack16(); }},
  };
  return getters;
}

// Model x getter, each value computed by hand from the documented formulas.
TEST(ColorSpecGetters, AnswerInTheirOwnUnitsForEveryModel) {
  struct Case {
    CS colour;
    const char* getter;
    int expected;
  };
  const Case cases[] = {
      // RGB 200, 100, 50: max 200, delta 150, hue (50 * 60 + 75) / 150.
      {CS::MakeRGB(200, 100, 50), "GetHue", 20},
      {CS::MakeRGB(200, 100, 50), "GetSaturation", 191},  // 150 * 255 / 200
      {CS::MakeRGB(200, 100, 50), "GetBrightness", 200},
      {CS::MakeRGB(200, 100, 50), "GetGray", 124},  // (59800 + 58700 + 5700 + 500) / 1000
      {CS::MakeRGB(200, 100, 50), "GetCyan255", 0},
      {CS::MakeRGB(200, 100, 50), "GetMagenta255", 128},  // (100 * 255 + 100) / 200
      {CS::MakeRGB(200, 100, 50), "GetYellow255", 191},
      {CS::MakeRGB(200, 100, 50), "GetBlack255", 55},
      {CS::MakeRGB(200, 100, 50), "GetRGBARed", 200},
      {CS::MakeRGB(200, 100, 50), "GetRGBAAlpha", 255},  // no alpha: opaque
      {CS::MakeRGB(200, 100, 50), "GetBGRAAlpha", 255},
      {CS::MakeRGB(200, 100, 50), "GetRed16", 200 * 257},
      {CS::MakeRGB(200, 100, 50), "GetGray16", 124 * 257},  // the depth changes last
      {CS::MakeRGB(200, 100, 50), "GetBW", 0},              // gray below 128
      {CS::MakeRGB(0, 0, 255), "GetHue", 240},
      {CS::MakeRGB(255, 0, 1), "GetHue", 0},                // h' -1: (-60 + 127) / 255
      {CS::MakeRGB(255, 0, 128), "GetHue", 331},            // (-128 * 60 + 127) / 255 + 360
      {CS::MakeRGB(90, 90, 90), "GetHue", 0},               // grays have hue 0
      // HSB 120, 255, 255 is pure green.
      {CS::MakeHSB(120, 255, 255), "GetRed", 0},
      {CS::MakeHSB(120, 255, 255), "GetGreen", 255},
      {CS::MakeHSB(120, 255, 255), "GetBlue", 0},
      {CS::MakeHSB(120, 255, 255), "GetGray", 150},  // (587 * 255 + 500) / 1000
      {CS::MakeHSB(120, 255, 255), "GetCyan255", 255},
      {CS::MakeHSB(120, 255, 255), "GetMagenta255", 0},
      // CMYK: R = ((255 - C) * (255 - K) + 127) / 255.
      {CS::MakeCMYK255(0, 255, 255, 0), "GetRed", 255},
      {CS::MakeCMYK255(0, 255, 255, 0), "GetGreen", 0},
      {CS::MakeCMYK255(0, 255, 255, 0), "GetHue", 0},
      {CS::MakeCMYK255(0, 0, 0, 128), "GetRed", 127},
      {CS::MakeCMYK(0, 0, 0, 128), "GetGray", 127},
      {CS::MakeCMYKPercent(100, 50, 0, 20), "GetCyan255", 255},
      {CS::MakeCMYKPercent(100, 50, 0, 20), "GetMagenta255", 128},  // (50 * 255 + 50) / 100
      {CS::MakeCMYKPercent(100, 50, 0, 20), "GetBlack255", 51},
      {CS::MakeCMYK64(0, 0, 0, 65535), "GetRed", 0},
      // Gray replicates into RGB.
      {CS::MakeGRAY(77), "GetRed", 77},
      {CS::MakeGRAY(77), "GetBrightness", 77},
      {CS::MakeGRAY(77), "GetSaturation", 0},
      {CS::MakeGRAY(77), "GetBlack255", 178},
      {CS::MakeGRAY(77), "GetRGBAAlpha", 255},
      {CS::MakeGRAY16(60000), "GetGray", 233},  // (60000 + 128) / 257
      {CS::MakeGRAY16(60000), "GetBlue", 233},
      {CS::MakeBW(1), "GetGray", 255},
      {CS::MakeBW(1), "GetRed", 255},
      {CS::MakeGRAY(128), "GetBW", 1},
      {CS::MakeGRAY(127), "GetBW", 0},
      // 16-bit RGB goes down by rounding.
      {CS::MakeRGB48(1000, 40000, 65535), "GetRed", 4},
      {CS::MakeRGB48(1000, 40000, 65535), "GetGreen", 156},
      {CS::MakeRGB48(1000, 40000, 65535), "GetBlue", 255},
      // At the source's depth: (299 * 1000 + 587 * 40000 + 114 * 65535 + 500) / 1000.
      {CS::MakeRGB48(1000, 40000, 65535), "GetGray16", 31250},
      // RGBA and BGRA in the other alpha layout keep their alpha.
      {CS::MakeRGBA(10, 20, 30, 40), "GetRed", 10},
      {CS::MakeRGBA(10, 20, 30, 40), "GetBlue", 30},
      {CS::MakeRGBA(10, 20, 30, 40), "GetBGRARed", 10},
      {CS::MakeRGBA(10, 20, 30, 40), "GetBGRAAlpha", 40},
      {CS::MakeBGRA(10, 20, 30, 40), "GetRed", 10},
      {CS::MakeBGRA(10, 20, 30, 40), "GetBlue", 30},
      // The two stored orders that stay: Lab through the RGB getters, BGRA
      // through the RGBA getters.
      {CS::MakeLAB255(11, 22, 33), "GetBlue", 11},
      {CS::MakeLAB255(11, 22, 33), "GetGreen", 22},
      {CS::MakeLAB255(11, 22, 33), "GetRed", 33},
      {CS::MakeBGRA(10, 20, 30, 40), "GetRGBARed", 30},
      {CS::MakeBGRA(10, 20, 30, 40), "GetRGBABlue", 10},
      {CS::MakeBGRA(10, 20, 30, 40), "GetRGBAAlpha", 40},
      // An HLS hue is an HSB hue.
      {CS::MakeHLS(200, 90, 60), "GetHue", 200},
  };
  for (const Case& c : cases) {
    const Getter* g = nullptr;
    for (const Getter& candidate : AllGetters())
      if (std::string(candidate.name) == c.getter) g = &candidate;
    ASSERT_NE(g, nullptr) << c.getter;
    EXPECT_EQ(g->read(c.colour), c.expected) << "type " << c.colour.GetType() << " " << c.getter;
  }
}

// Every getter of every model equals the component of the colour converted
// into the getter's type, in a context without profiles.
TEST(ColorSpecGetters, EqualTheConvertedColoursComponents) {
  const CS colours[] = {
      CS::MakeRGB(200, 100, 50),         CS::MakeRGBA(1, 128, 254, 7),
      CS::MakeBGRA(9, 250, 33, 200),     CS::MakeCMYK255(10, 200, 30, 40),
      CS::MakeCMYK(255, 0, 0, 0),        CS::MakeCMYK64(1000, 20000, 300, 65535),
      CS::MakeCMYKPercent(12, 0, 99, 3), CS::MakeGRAY(201),
      CS::MakeGRAY16(12345),             CS::MakeRGB48(65535, 300, 40000),
      CS::MakeLAB255(180, 60, 200),      CS::MakeHSB(300, 120, 90),
      CS::MakeHLS(45, 100, 200),         CS::MakeBW(1),
      CS::MakeBW(0),
  };
  for (const CS& colour : colours) {
    for (const Getter& g : AllGetters()) {
      CS converted;
      ASSERT_TRUE(WClrConvert::ConvertColorSpec(converted, g.type, colour, ColorContext{}));
      const uint16_t t = colour.GetType();
      const bool labOrder = (t == 12 || t == 18) && g.type == 5;  // L, a, b kept
      const bool bgraOrder = t == 30 && g.type == 29;           // B, G, R, A kept
      const bool hueOfHLS = t == 7 && std::string(g.name) == "GetHue";
      if (labOrder || bgraOrder || hueOfHLS) continue;  // pinned in the table above
      EXPECT_EQ(g.read(colour), g.read(converted)) << "type " << t << " " << g.name;
    }
  }
}

// Colours without a model, and codes outside the table, answer 0; their
// stored bytes stay readable through the raw accessors.
TEST(ColorSpecGetters, ColoursWithoutAModelGiveZero) {
  CS unknown = CS::MakeRGB(10, 20, 30);
  unknown.SetType(77);
  CS deviceN = CS::MakeDeviceN(nullptr);
  const CS colours[] = {CS(), CS::MakeINDEX(0x1234), CS::MakeSPOT(300), unknown, deviceN,
                        CS::MakeINVALID()};
  for (const CS& colour : colours) {
    for (const Getter& g : AllGetters())
      EXPECT_EQ(g.read(colour), 0) << "type " << colour.GetType() << " " << g.name;
  }
  EXPECT_EQ(unknown.GetRawByte(0), 30);
  EXPECT_EQ(unknown.GetRawByte(2), 10);
  EXPECT_EQ(unknown.GetRawWord(0), 20 << 8 | 30);
  EXPECT_EQ(unknown.GetRawByte(16), 0);
  EXPECT_EQ(unknown.GetRawByte(-1), 0);
  EXPECT_EQ(unknown.GetRawWord(8), 0);
  // Index and density belong to their own types only.
  EXPECT_EQ(CS::MakeINDEX(0x1234).GetIndex(), 0x1234);
  EXPECT_EQ(CS::MakeSPOT(300).GetSpotDensity(), 300);
  EXPECT_EQ(CS::MakeRGB(1, 2, 3).GetIndex(), 0);
  EXPECT_EQ(CS::MakeGRAY(9).GetSpotDensity(), 0);
}

// RGB -> HSB components come from the integer formula for every triple.
TEST(ColorSpecGetters, RGBComponentsToHSBMatchTheColourGetters) {
  for (int r = 0; r < 256; r += 15) {
    for (int g = 0; g < 256; g += 17) {
      for (int b = 0; b < 256; b += 51) {
        int16_t h = -1, s = -1, v = -1;
        WClrConvert::ConvertRGBCompToHSBComp(uint8_t(r), uint8_t(g), uint8_t(b), h, s, v);
        const CS rgb = CS::MakeRGB(uint8_t(r), uint8_t(g), uint8_t(b));
        ASSERT_EQ(h, rgb.GetHue()) << r << " " << g << " " << b;
        ASSERT_EQ(s, rgb.GetSaturation());
        ASSERT_EQ(v, rgb.GetBrightness());
        ASSERT_GE(h, 0);
        ASSERT_LE(h, 359);
      }
    }
  }
}

}  // namespace
