// The HSB codes of the RGB-family span procedures, through the colour system.
#include "paint/spans/multi8.h"

namespace spans {

// Goes through WClrConvert instead of computing the conversion here, so hue, saturation and
// brightness keep the scales of CLR_COLORSPEC.
HsbValue RGBToHsb(int red, int green, int blue) {
  const CLR_COLORSPEC rgb = CLR_COLORSPEC::MakeRGB(
      static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue));
  CLR_COLORSPEC hsb;
  WClrConvert::ConvertRGBToHSB(hsb, rgb);
  return {hsb.GetHue(), hsb.GetSaturation(), hsb.GetBrightness()};
}

void HsbToRGB(const HsbValue& value, uint8_t& red, uint8_t& green, uint8_t& blue) {
  const CLR_COLORSPEC hsb = CLR_COLORSPEC::MakeHSB(static_cast<int16_t>(value.hue),
                                                   static_cast<uint8_t>(value.saturation),
                                                   static_cast<uint8_t>(value.brightness));
  CLR_COLORSPEC rgb;
  WClrConvert::ConvertHSBToRGB(rgb, hsb);
  red = rgb.GetRed();
  green = rgb.GetGreen();
  blue = rgb.GetBlue();
}

namespace {

// The hue moved from hd toward hs by a on the colour circle, the short way.
int BlendHue(int hd, int hs, int a) {
  // Raising the smaller hue by a turn makes the plain average cross 0. From 350 to 10, hs becomes
  // 370; at a = 128 the sum 127 * 350 + 128 * 370 = 91810 divides to 360, which wraps to 0. Hues
  // exactly 180 apart are left as they are.
  if (hs - hd > 180)
    hd += 360;
  else if (hd - hs > 180)
    hs += 360;
  const uint32_t x = static_cast<uint32_t>((255 - a) * hd + a * hs);
  int hue = static_cast<int>(Div255Word(x));
  if (hue >= 360) hue -= 360;
  return hue;
}

// The index equals d (255 - a) + s a, so it stays within 0 to 65025 for byte inputs. With d = 100,
// s = 200, a = 51 it is 30600, giving 120.
int BlendComponent(int d, int s, int a) { return Div255Table[255 * d + (s - d) * a]; }

}  // namespace

HsbValue ApplyHsbPlain(int code, const HsbValue& d, const HsbValue& s) {
  HsbValue r = d;
  if (code == RIPROP_COLOR || code == RIPROP_HUE) r.hue = s.hue;
  if (code == RIPROP_COLOR || code == RIPROP_SATURATION) r.saturation = s.saturation;
  if (code == RIPROP_BRIGHTNESS) r.brightness = s.brightness;
  return r;
}

// For COLOR the coverage a weights the saturation alone.
HsbValue ApplyHsbCov(int code, const HsbValue& d, const HsbValue& s, int a) {
  HsbValue r = d;
  if (code == RIPROP_COLOR) r.hue = s.hue;  // taken whole
  if (code == RIPROP_HUE) r.hue = BlendHue(d.hue, s.hue, a);
  if (code == RIPROP_COLOR || code == RIPROP_SATURATION)
    r.saturation = BlendComponent(d.saturation, s.saturation, a);
  if (code == RIPROP_BRIGHTNESS) r.brightness = BlendComponent(d.brightness, s.brightness, a);
  return r;
}

}  // namespace spans
