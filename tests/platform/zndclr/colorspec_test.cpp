// Colour values: makers, getters, classification and the 12-byte record.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/zndclr/zndclr.h"

namespace {

using CS = CLR_COLORSPEC;

TEST(ColorSpec, IsAFortyByteCopyableValue) {
  // The size and trivial copying are what let the record tests compare whole colours with memcmp.
  // A field that owned memory would break both checks.
  static_assert(sizeof(CS) == 40);
  static_assert(std::is_trivially_copyable_v<CS>);
  std::vector<CS> palette(3, CS::MakeRGB(1, 2, 3));
  palette[1] = CS::MakeCMYK255(4, 5, 6, 7);
  CS copy(palette[1]);
  EXPECT_EQ(copy.GetType(), 3);
  EXPECT_EQ(copy.GetBlack255(), 7);
  EXPECT_EQ(palette[2].GetRed(), 1);
  // A default colour has type 0, the same type that unreadable records get further down.
  const CS none;
  EXPECT_EQ(none.GetType(), 0);
  EXPECT_TRUE(none.IsInvalid());
}

// Each maker's components come back from the matching getters.
TEST(ColorSpec, GettersReturnWhatTheMakerStored) {
  const CS rgb = CS::MakeRGB(10, 20, 30);
  EXPECT_EQ(rgb.GetType(), 5);
  EXPECT_EQ(rgb.GetRed(), 10);
  EXPECT_EQ(rgb.GetGreen(), 20);
  EXPECT_EQ(rgb.GetBlue(), 30);
  EXPECT_EQ(rgb.GetRGB(), 0x0A141Eu);  // bytes B, G, R

  const CS rgba = CS::MakeRGBA(10, 20, 30, 40);
  EXPECT_EQ(rgba.GetType(), 29);
  EXPECT_EQ(rgba.GetRGBARed(), 10);
  EXPECT_EQ(rgba.GetRGBAGreen(), 20);
  EXPECT_EQ(rgba.GetRGBABlue(), 30);
  EXPECT_EQ(rgba.GetRGBAAlpha(), 40);
  // Red is in the lowest byte and alpha in the highest: 40, 30, 20, 10 read from the top are 28,
  // 1E, 14, 0A.
  EXPECT_EQ(rgba.GetRGBA(), 0x281E140Au);

  const CS bgra = CS::MakeBGRA(10, 20, 30, 40);
  EXPECT_EQ(bgra.GetType(), 30);
  EXPECT_EQ(bgra.GetBGRARed(), 10);
  EXPECT_EQ(bgra.GetBGRAGreen(), 20);
  EXPECT_EQ(bgra.GetBGRABlue(), 30);
  EXPECT_EQ(bgra.GetBGRAAlpha(), 40);
  // Blue is in the lowest byte here, so red and blue trade places compared with the RGBA value,
  // while alpha stays on top.
  EXPECT_EQ(bgra.GetBGRA(), 0x280A141Eu);

  // Types 2 and 3 store their inks alike, so both sets of getters work on either, and the packed
  // value has cyan in its lowest byte.
  for (const CS& cmyk : {CS::MakeCMYK255(1, 2, 3, 4), CS::MakeCMYK(1, 2, 3, 4)}) {
    EXPECT_EQ(cmyk.GetCyan255(), 1);
    EXPECT_EQ(cmyk.GetMagenta255(), 2);
    EXPECT_EQ(cmyk.GetYellow255(), 3);
    EXPECT_EQ(cmyk.GetBlack255(), 4);
    EXPECT_EQ(cmyk.GetCyan(), 1);
    EXPECT_EQ(cmyk.GetMagenta(), 2);
    EXPECT_EQ(cmyk.GetYellow(), 3);
    EXPECT_EQ(cmyk.GetBlack(), 4);
    EXPECT_EQ(cmyk.GetCMYK255(), 0x04030201u);
  }
  EXPECT_EQ(CS::MakeCMYK255(1, 2, 3, 4).GetType(), 3);
  EXPECT_EQ(CS::MakeCMYK(1, 2, 3, 4).GetType(), 2);

  const CS cmyk64 = CS::MakeCMYK64(1000, 2000, 3000, 65535);
  EXPECT_EQ(cmyk64.GetType(), 1013);
  EXPECT_EQ(cmyk64.GetCyan16(), 1000);
  EXPECT_EQ(cmyk64.GetMagenta16(), 2000);
  EXPECT_EQ(cmyk64.GetYellow16(), 3000);
  EXPECT_EQ(cmyk64.GetBlack16(), 65535);

  EXPECT_EQ(CS::MakeGRAY(77).GetType(), 9);
  EXPECT_EQ(CS::MakeGRAY(77).GetGray(), 77);
  EXPECT_EQ(CS::MakeGRAY16(60000).GetType(), 24);
  EXPECT_EQ(CS::MakeGRAY16(60000).GetGray16(), 60000);

  const CS rgb48 = CS::MakeRGB48(1000, 40000, 65535);
  EXPECT_EQ(rgb48.GetType(), 23);
  EXPECT_EQ(rgb48.GetRed16(), 1000);
  EXPECT_EQ(rgb48.GetGreen16(), 40000);
  EXPECT_EQ(rgb48.GetBlue16(), 65535);

  const CS lab = CS::MakeLAB255(200, 100, 50);
  EXPECT_EQ(lab.GetType(), 18);
  EXPECT_EQ(lab.GetLAB255L(), 200);
  EXPECT_EQ(lab.GetLAB255a(), 100);
  EXPECT_EQ(lab.GetLAB255b(), 50);

  const CS hsb = CS::MakeHSB(359, 128, 255);
  EXPECT_EQ(hsb.GetType(), 6);
  EXPECT_EQ(hsb.GetHue(), 359);
  EXPECT_EQ(hsb.GetSaturation(), 128);
  EXPECT_EQ(hsb.GetBrightness(), 255);
  EXPECT_EQ(CS::MakeHSB(360, 0, 0).GetHue(), 360);  // tolerance colours: the whole circle

  const CS hls = CS::MakeHLS(200, 90, 60);  // hue, lightness, saturation
  EXPECT_EQ(hls.GetType(), 7);
  EXPECT_EQ(hls.GetHue(), 200);
  // HLS saturation is not HSB saturation: the getter converts, the stored
  // byte keeps what the maker was given.
  EXPECT_EQ(hls.GetRawByte(2), 60);

  EXPECT_EQ(CS::MakeBW(1).GetType(), 8);
  // Callers may rely on zero or nonzero here, not on getting back the number passed in.
  EXPECT_NE(CS::MakeBW(7).GetBW(), 0);
  EXPECT_EQ(CS::MakeBW(0).GetBW(), 0);
  EXPECT_EQ(CS::MakeINDEX(200).GetType(), 13);
  EXPECT_EQ(CS::MakeINDEX(200).GetIndex(), 200);
  EXPECT_EQ(CS::MakeSPOT(300).GetSpotDensity(), 300);
  // 300 is 0x012C, so the first stored byte is 0x2C, or 44.
  EXPECT_EQ(CS::MakeSPOT(300).GetRawByte(0), 300 & 0xFF);  // density u16 LE
  EXPECT_EQ(CS::MakeSPOT(300).GetGray(), 0);  // a spot colour converts into no model
  EXPECT_TRUE(CS::MakeINVALID().IsInvalid());
}

// Getters read the colour's own pixel order: the RGB 24 span code stores
// GetBlue, GetGreen, GetRed at bytes 0, 1, 2 and must get L, a, b; solid BGRA
// rows store GetRGBARed..Alpha at bytes 0..3 and must get B, G, R, A.
TEST(ColorSpec, GettersFollowTheStoredPixelOrder) {
  const CS lab = CS::MakeLAB255(11, 22, 33);
  EXPECT_EQ(lab.GetBlue(), 11);
  EXPECT_EQ(lab.GetGreen(), 22);
  EXPECT_EQ(lab.GetRed(), 33);
  // The maker takes red, green, blue, alpha but stores blue first. GetRGBARed returns byte 0 and
  // therefore gives 30, the blue component.
  const CS bgra = CS::MakeBGRA(10, 20, 30, 40);
  EXPECT_EQ(bgra.GetRGBARed(), 30);
  EXPECT_EQ(bgra.GetRGBAGreen(), 20);
  EXPECT_EQ(bgra.GetRGBABlue(), 10);
  EXPECT_EQ(bgra.GetRGBAAlpha(), 40);
  const uint8_t* raw = bgra.GetRAWColor();
  EXPECT_EQ(raw[0], 30);
  EXPECT_EQ(raw[1], 20);
  EXPECT_EQ(raw[2], 10);
  EXPECT_EQ(raw[3], 40);
}

TEST(ColorSpec, ClassifiesCMYKSpotAndInvalid) {
  // These are the type codes of MakeCMYK, MakeCMYK255 and MakeCMYK64.
  for (uint16_t type : {2, 3, 1013}) {
    CS c;
    c.SetType(type);
    EXPECT_TRUE(c.IsCMYK()) << type;
  }
  for (const CS& c : {CS::MakeRGB(0, 0, 0), CS::MakeGRAY(0), CS::MakeLAB255(0, 0, 0),
                      CS::MakeSPOT(1), CS::MakeINVALID()})
    EXPECT_FALSE(c.IsCMYK());
  EXPECT_TRUE(CS::MakeSPOT(1).IsSpot());
  for (const CS& c : {CS::MakeRGB(0, 0, 0), CS::MakeGRAY(0), CS::MakeCMYK(0, 0, 0, 0),
                      CS::MakeINDEX(0), CS::MakeINVALID()})
    EXPECT_FALSE(c.IsSpot());
  CS unknown = CS::MakeRGB(1, 2, 3);
  // A valid colour turns invalid through its type code alone; its components play no part.
  unknown.SetType(27);
  EXPECT_TRUE(unknown.IsInvalid());
  // Type 26 is DeviceN: valid, with its description behind it.
  const WClrColorDeviceN tints(nullptr, {1}, {1});
  EXPECT_FALSE(CS::MakeDeviceN(&tints).IsInvalid());
  // The getter returns the address given to the maker, so the colour refers to the description
  // without copying it, and tints has to outlive the colour.
  EXPECT_EQ(CS::MakeDeviceN(&tints).GetDeviceN(), &tints);
  EXPECT_EQ(CS::MakeRGB(1, 2, 3).GetDeviceN(), nullptr);
  EXPECT_FALSE(CS::MakeRGB(1, 2, 3).IsInvalid());
}

TEST(ColorSpec, SetTypeKeepsTheStoredBytes) {
  CS c = CS::MakeCMYK(1, 2, 3, 4);
  // SetType relabels the colour and converts nothing. That works between types 2 and 3 because
  // their stored bytes mean the same.
  c.SetType(3);
  EXPECT_EQ(c.GetCMYK255(), 0x04030201u);
  c.SetPaletteType(8);
  EXPECT_EQ(c.GetPaletteType(), 8);
  EXPECT_EQ(c.GetCMYK255(), 0x04030201u);
}

// One colour of every type, with components that use every stored byte.
std::vector<CS> OneOfEveryType() {
  // The values reach for the limits of the fields: a negative hue, an index above 255, 16-bit
  // components near 65535. DeviceN is left out, because a record of type 26 reads back as invalid.
  return {CS::MakeCMYK(1, 2, 3, 4),
          CS::MakeCMYK255(250, 2, 3, 4),
          CS::MakeRGB(10, 20, 30),
          CS::MakeHSB(-5, 6, 7),
          CS::MakeHLS(359, 8, 9),
          CS::MakeBW(1),
          CS::MakeBW(0),
          CS::MakeGRAY(99),
          [] {
            // Type 12 is reached by relabelling a LAB colour, which keeps its three bytes.
            CS c = CS::MakeLAB255(1, 2, 3);
            c.SetType(12);
            return c;
          }(),
          CS::MakeINDEX(513),
          CS::MakeLAB255(200, 100, 50),
          CS::MakeRGB48(1, 40000, 65535),
          CS::MakeGRAY16(65534),
          CS::MakeRGBA(1, 2, 3, 4),
          CS::MakeBGRA(5, 6, 7, 8),
          CS::MakeSPOT(65535),
          CS::MakeCMYK64(1, 258, 65535, 32768)};
}

TEST(ColorRecord, RoundTripsEveryType) {
  const ColorSystem::ColorContext& ctx = ColorSystem::ColorContext::GetActiveColorContext();
  for (const CS& c : OneOfEveryType()) {
    const CLR_COLORSPEC_125X record = c.SaveIn12(ctx, false);
    const CS back(record);
    EXPECT_EQ(back.GetType(), c.GetType());
    // Compares the full 40 bytes, so bytes that a type does not use must also come back the same.
    // A constructor that left them unset could fail here even with correct components.
    EXPECT_EQ(std::memcmp(&back, &c, sizeof(CS)), 0) << "type " << c.GetType();
  }
}

TEST(ColorRecord, HasTheDocumentedLayout) {
  const ColorSystem::ColorContext ctx;
  auto bytes = [&](const CS& c) {
    // The expected records below share one layout: the type as a 16-bit little-endian number, two
    // zero bytes, then four 16-bit little-endian components, with unused ones zero.
    const CLR_COLORSPEC_125X r = c.SaveIn12(ctx, false);
    return std::vector<uint8_t>(r.bytes, r.bytes + 12);
  };
  using V = std::vector<uint8_t>;
  // RGB components are written blue first, in the order of the stored pixel, and widened to 16
  // bits with a zero high byte.
  EXPECT_EQ(bytes(CS::MakeRGB(0x11, 0x22, 0x33)), (V{5, 0, 0, 0, 0x33, 0, 0x22, 0, 0x11, 0, 0, 0}));
  EXPECT_EQ(bytes(CS::MakeCMYK255(1, 2, 3, 4)), (V{3, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0}));
  EXPECT_EQ(bytes(CS::MakeRGB48(0x0102, 0x0304, 0x0506)),
            (V{23, 0, 0, 0, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0, 0}));
  // Type 1013 is 0x03F5, so its low byte F5 comes first and 3 second.
  EXPECT_EQ(bytes(CS::MakeCMYK64(1, 2, 3, 0xFFFF)),
            (V{0xF5, 3, 0, 0, 1, 0, 2, 0, 3, 0, 0xFF, 0xFF}));
  // The hue is signed, so -1 fills both of its bytes with FF.
  EXPECT_EQ(bytes(CS::MakeHSB(-1, 2, 3)), (V{6, 0, 0, 0, 0xFF, 0xFF, 2, 0, 3, 0, 0, 0}));
  EXPECT_EQ(bytes(CS::MakeBW(1)), (V{8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytes(CS::MakeINVALID()), V(12, 0));
}

TEST(ColorRecord, MalformedRecordsReadSafely) {
  // Unknown type codes give an invalid colour.
  for (uint16_t type : {0, 1, 4, 26, 1012, 0xFFFF}) {
    CLR_COLORSPEC_125X r;
    // The components are filled with a nonzero value, so an invalid result has to come from the
    // type code and not from an empty record.
    std::memset(r.bytes, 0xAB, sizeof r.bytes);
    r.bytes[0] = static_cast<uint8_t>(type);
    r.bytes[1] = static_cast<uint8_t>(type >> 8);
    EXPECT_TRUE(CS(r).IsInvalid()) << type;
    // The unknown code is not kept: whatever the record said, the type becomes 0.
    EXPECT_EQ(CS(r).GetType(), 0) << type;
  }
  // 8-bit components take the low byte; a black-and-white flag reads as 0 or 1.
  const CLR_COLORSPEC_125X rgb = {{5, 0, 0, 0, 0x33, 0xFF, 0x22, 0xFF, 0x11, 0xFF, 0xFF, 0xFF}};
  EXPECT_EQ(CS(rgb).GetRGB(), 0x112233u);
  EXPECT_EQ(CS(rgb).GetRAWColor()[3], 0);
  // The flag is taken from the low byte as well: 0x0100 has low byte 0 and reads as 0, while 0x80
  // in the next record is reduced to 1.
  const CLR_COLORSPEC_125X bw = {{8, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(CS(bw).GetBW(), 0);
  const CLR_COLORSPEC_125X white = {{8, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(CS(white).GetBW(), 1);
}

}  // namespace
