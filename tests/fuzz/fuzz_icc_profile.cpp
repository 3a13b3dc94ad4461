// Arbitrary bytes as an ICC profile: taken into a colour context's slot
// (or refused), then one conversion into and one out of the slot's model.
//
// Input: byte 0 picks the slot (low two bits: RGB, CMYK, gray, Lab) and the
// rendering intent (next two bits); the rest is the profile.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/zndclr/zndclr.h"

using namespace ColorSystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const ColorModel model = static_cast<ColorModel>(data[0] & 3);
  ColorContextSettings settings;
  settings.renderingIntent = (data[0] >> 2) & 3;
  settings.blackPointCompensation = (data[0] & 16) != 0;
  if (model != kColorModelRGB)
    settings.SetBuiltinProfile(kColorModelRGB, BuiltinProfile::kSRGB);
  else
    settings.SetBuiltinProfile(kColorModelLab, BuiltinProfile::kLabD50);
  if (!settings.SetProfileFromMemory(model, data + 1, size - 1)) return 0;

  static const uint16_t kTypeOf[] = {CLR_COLORSPEC::kTypeRGB, CLR_COLORSPEC::kTypeCMYK255,
                                     CLR_COLORSPEC::kTypeGray, CLR_COLORSPEC::kTypeLab255};
  const uint16_t own = kTypeOf[model];
  const uint16_t other =
      model == kColorModelRGB ? CLR_COLORSPEC::kTypeLab255 : CLR_COLORSPEC::kTypeRGB;
  const ColorContext context(settings);
  const ColorConverter converter(context);
  uint8_t in[64 * 4], out[64 * 4];
  for (size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<uint8_t>(i * 37);
  std::memset(out, 0, sizeof out);
  converter.ConvertRasterLines(in, own, 32 * 4, out, other, 32 * 4, 32, 2);
  converter.ConvertRasterLines(in, other, 32 * 4, out, own, 32 * 4, 32, 2);
  CLR_COLORSPEC colour;
  converter.Convert(CLR_COLORSPEC::MakeRGB(10, 200, 90), colour, own, 0);
  return 0;
}
