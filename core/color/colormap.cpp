// Colour mapping between colour values and the pixels of every image type.
#include "qmkrip/colormap.h"

#include <algorithm>
#include <cstring>

#include "core/color/color_convert.h"
#include "core/format/pixel_format.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

using ColorSystem::ColorContext;
using ColorSystem::ColorModel;

namespace {

// Which colours an image type takes without conversion.
enum class Accepts : uint8_t {
  kNone,  // every colour needs converting
  kRGB,   // colour types 5, 29, 30, 23, 6, 7
  kCMYK,  // every CMYK colour
  kGray,  // colour types 9, 24, 8 and spot colours
  kLab,   // colour types 12, 18
  kTest,  // colour type 26 only
};

// The colour model and the colours taken without conversion of every image
// type and colour-mapping group (the colour type is the pixel-format table's).
struct ImageTypeInfo {
  // When false, `model` is only a filler (kRGB) and must not be read; RIPGetColorModelForImageType
  // checks this first.
  bool hasModel;
  ColorModel model;
  // Independent of hasModel: R_IMG_FLOAT32 has no model yet takes gray colours as they are.
  Accepts accepts;
};

constexpr ColorModel kRGB = ColorSystem::kColorModelRGB;
constexpr ColorModel kCMYK = ColorSystem::kColorModelCMYK;
constexpr ColorModel kGray = ColorSystem::kColorModelGray;

// Pairs no model with kNone, so an image type missing from InfoFor has every colour reported as
// needing conversion.
constexpr ImageTypeInfo kUnknownType{false, kRGB, Accepts::kNone};

// The single source for both the model query and the acceptance test, so a new image type needs a
// row here as well as in the pixel-format table, which supplies its colour type.
ImageTypeInfo InfoFor(uint32_t imageType) {
  switch (imageType) {
    case R_IMG_RGB24: return {true, kRGB, Accepts::kRGB};
    case R_IMG_CMYKGROUP: return {false, kRGB, Accepts::kCMYK};
    case R_IMG_CMYK32: return {true, kCMYK, Accepts::kCMYK};
    case R_IMG_HSBGROUP: return {true, ColorSystem::kColorModelHSB, Accepts::kRGB};
    case R_IMG_GRAY8: return {true, kGray, Accepts::kGray};
    case R_IMG_BW1: return {true, kGray, Accepts::kGray};
    case R_IMG_HLSGROUP: return {true, ColorSystem::kColorModelHLS, Accepts::kRGB};
    case R_IMG_SYSPAL8:
    case R_IMG_PAL16_4: return {true, kRGB, Accepts::kRGB};
    case R_IMG_PALETTED: return {true, kRGB, Accepts::kRGB};
    case R_IMG_LAB24: return {true, ColorSystem::kColorModelLab, Accepts::kLab};
    case R_IMG_RGB48: return {true, kRGB, Accepts::kRGB};
    case R_IMG_CMYK64: return {true, kCMYK, Accepts::kCMYK};
    case R_IMG_GRAY16: return {true, kGray, Accepts::kGray};
    case R_IMG_FLOAT32: return {false, kRGB, Accepts::kGray};
    case R_IMG_RGBA32: return {true, kRGB, Accepts::kRGB};
    case R_IMG_TEST18: return {false, kRGB, Accepts::kTest};
    case R_IMG_SPOT8: return {false, kRGB, Accepts::kGray};
    case R_IMG_BGRA32: return {true, kRGB, Accepts::kRGB};
    case R_IMG_SOFTMASK: return {false, kRGB, Accepts::kGray};
    default: return kUnknownType;
  }
}

// Acceptance covers a family of colour types, not just the one the image type stores. An RGB
// colour (5) is accepted for R_IMG_RGB48, for example, although RIPGetPixelFromColorSpec would
// write it as three bytes, not six.
bool IsAccepted(const CLR_COLORSPEC& color, Accepts accepts) {
  const uint16_t t = color.GetType();
  switch (accepts) {
    case Accepts::kRGB: return t == 5 || t == 29 || t == 30 || t == 23 || t == 6 || t == 7;
    case Accepts::kCMYK: return color.IsCMYK();
    case Accepts::kGray: return t == 9 || t == 24 || t == 8 || color.IsSpot();
    case Accepts::kLab: return t == 12 || t == 18;
    case Accepts::kTest: return t == 26;
    case Accepts::kNone: break;
  }
  return false;
}

// Lets callers pass null for the active context. The result is a reference to a context owned
// elsewhere, so it must not outlive that context.
const ColorContext& Resolve(const ColorContext* context) {
  return context != nullptr ? context->Resolve() : ColorContext::GetActiveColorContext();
}

// Copying through memcpy allows a pixel address that is not 2-byte aligned, which a cast to
// uint16_t* would not. The bytes keep the host's order.
void Put16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
uint16_t Get16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The colour of a palette entry in RGB, whatever kind of entries the palette holds.
bool PaletteEntryToRGB(CLR_COLORSPEC* out, const __RPALETTE* palette, uint16_t index,
                       const ColorContext* context) {
  uint8_t r, g, b;
  // The three RIPGetPaletteEntry overloads are tried in turn, with 0 meaning that the entry was
  // not delivered in that form. Plain RGB bytes come first because they need no colour conversion.
  if (RIPGetPaletteEntry(palette, &r, &g, &b, index) != 0) {
    *out = CLR_COLORSPEC::MakeRGB(r, g, b);
    return true;
  }
  CLR_COLORSPEC entry;
  CMYKDATA cmyk;
  if (RIPGetPaletteEntry(palette, entry, index) == 0) {
    // The last form to try; when this fails too, `out` has not been written.
    if (RIPGetPaletteEntry(palette, &cmyk, index) == 0) return false;
    entry = CLR_COLORSPEC::MakeCMYK255(cmyk.cyan, cmyk.magenta, cmyk.yellow, cmyk.black);
  }
  // An entry that is already RGB bypasses the converter, so its values stay exact and no context
  // is needed.
  if (entry.GetType() == CLR_COLORSPEC::kTypeRGB) {
    *out = entry;
    return true;
  }
  return ConvertColorSpecToType(out, CLR_COLORSPEC::kTypeRGB, &entry, context) != 0;
}

}  // namespace

uint32_t RIPGetColorTypeForImageType(uint32_t imageType) { return FormatOf(imageType).colorType; }

// Not a full inverse of RIPGetColorTypeForImageType: each colour type names one image type, both
// Lab types (12 and 18) lead to 11, and 0 means that there is no match.
uint32_t RIPGetImageTypeForColorType(uint32_t colorType) {
  switch (colorType) {
    case 3: return 3;
    case 5: return 1;
    case 8: return 6;
    case 9: return 5;
    case 12:
    case 18: return 11;
    case 13: return 10;
    case 23: return 12;
    case 24: return 14;
    case 29: return 17;
    case 30: return 20;
    case 1013: return 13;
    default: return 0;
  }
}

// On a 0 return `model` keeps the caller's value, so the result has to be tested before the model
// is used.
int RIPGetColorModelForImageType(uint32_t imageType, ColorModel& model) {
  const ImageTypeInfo info = InfoFor(imageType);
  if (!info.hasModel) return 0;
  model = info.model;
  return 1;
}

// Answers by family through IsAccepted, while RIPConvertCLRToImageType compares exact types and
// may still convert a colour for which this returns 0.
int RIPIsColorConversionRequired(CLR_COLORSPEC color, uint32_t imageType) {
  return IsAccepted(color, InfoFor(imageType).accepts) ? 0 : 1;
}

uint8_t ConvertColorSpecToType(CLR_COLORSPEC* out, uint32_t colorType, const CLR_COLORSPEC* color,
                               const ColorContext* context) {
  // The range test must precede the narrowing cast below: 65541 would otherwise wrap to 5 and
  // silently convert to RGB.
  if (out == nullptr || color == nullptr || colorType > 0xFFFF) return 0;
  const ColorSystem::ColorConverter converter(Resolve(context));
  return converter.Convert(*color, *out, static_cast<uint16_t>(colorType), 0) ? 1 : 0;
}

int ConvertColorSpecToRGB(CLR_COLORSPEC* out, const __RPALETTE* palette, const CLR_COLORSPEC* color,
                          const ColorContext* context) {
  if (out == nullptr || color == nullptr) return 0;
  switch (color->GetType()) {
    case CLR_COLORSPEC::kTypeIndex: {
      if (palette == nullptr) return 0;
      const uint16_t index = color->GetIndex();
      // An index equal to the palette size is already out of range: with 16 entries, 15 is kept
      // and 16 falls back to entry 0.
      const bool inRange = index < RIPGetPaletteSize(palette);
      return PaletteEntryToRGB(out, palette, inRange ? index : 0, context) ? 1 : 0;
    }
    case CLR_COLORSPEC::kTypeRGB: *out = *color; return 1;
    default: return ConvertColorSpecToType(out, CLR_COLORSPEC::kTypeRGB, color, context);
  }
}

int RIPConvertCLRToImageType(const ColorContext& context, CLR_COLORSPEC* out, _RIMAGE* image,
                             const CLR_COLORSPEC* color) {
  if (out == nullptr || color == nullptr) return 0;
  // The target is 0 for a null image and for a type without a colour type. Paletted images aim for
  // RGB, because finding the nearest index is a separate step, done in RIPConvertColorForImage.
  const uint32_t target = image == nullptr           ? 0
                          : FormatOf(image).paletted ? CLR_COLORSPEC::kTypeRGB
                                                     : RIPGetColorTypeForImageType(image->type);
  if (target == 0) return 0;
  if (color->GetType() == target) {
    // `out` may be the same object as `color`, in which case there is nothing to copy.
    if (out != color) *out = *color;
    return 1;
  }
  // No palette is consulted here, so an index that is not itself the target type cannot be given a
  // colour and the call fails.
  if (color->GetType() == CLR_COLORSPEC::kTypeIndex) return 0;
  return ConvertColorSpecToType(out, target, color, &context);
}

int RIPConvertColorForImage(const ColorContext& context, CLR_COLORSPEC* out, _RIMAGE* image,
                            const CLR_COLORSPEC* color) {
  if (out == nullptr || color == nullptr) return 0;
  // Without a palette in the format an index has no meaning and is refused; other colours take the
  // direct conversion. The rest of the function deals with paletted images and always yields an
  // index.
  if (!FormatOf(image).paletted) {
    if (color->GetType() == CLR_COLORSPEC::kTypeIndex) return 0;
    return RIPConvertCLRToImageType(context, out, image, color);
  }
  __RPALETTE* palette = image->palette;
  if (palette == nullptr) return 0;
  if (color->GetType() == CLR_COLORSPEC::kTypeIndex) {
    // The index is kept as a number, not matched by colour, and an out-of-range one becomes 0:
    // index 20 in a 16-entry palette gives 0.
    const uint16_t index = color->GetIndex();
    *out = CLR_COLORSPEC::MakeINDEX(index < RIPGetPaletteSize(palette) ? index : 0);
    return 1;
  }
  // Works on a copy, so the caller's colour is not changed by the conversion to RGB that the
  // nearest-entry search needs.
  CLR_COLORSPEC rgb = *color;
  if (rgb.GetType() != CLR_COLORSPEC::kTypeRGB &&
      !WClrConvert::ConvertColorSpec(rgb, CLR_COLORSPEC::kTypeRGB, *color, context)) {
    return 0;
  }
  *out = CLR_COLORSPEC::MakeINDEX(
      RIPGetNearestPalIndex(palette, rgb.GetRed(), rgb.GetGreen(), rgb.GetBlue()));
  return 1;
}

// The colour's own type alone decides the layout and the number of bytes written, from 1 up to 6
// for type 23, so `pixel` must have room for that type. Convert the colour to the image's type
// first.
int RIPGetPixelFromColorSpec(unsigned char* pixel, const CLR_COLORSPEC* color) {
  if (pixel == nullptr || color == nullptr) return 0;
  const CLR_COLORSPEC& c = *color;
  switch (c.GetType()) {
    case 3:
      pixel[0] = c.GetCyan255();
      pixel[1] = c.GetMagenta255();
      pixel[2] = c.GetYellow255();
      pixel[3] = c.GetBlack255();
      return 1;
    case 5:
      // Type 5 pixels are stored blue first, whereas type 29 below is stored red first.
      pixel[0] = c.GetBlue();
      pixel[1] = c.GetGreen();
      pixel[2] = c.GetRed();
      return 1;
    // Writes a whole byte, 0 or 255, not a single bit; placing it in a one-bit row is left to the
    // caller.
    case 8: pixel[0] = c.GetBW() != 0 ? 255 : 0; return 1;
    case 9: pixel[0] = c.GetGray(); return 1;
    // Only the low byte fits in the pixel: index 300 is stored as 44.
    case 13: pixel[0] = static_cast<unsigned char>(c.GetIndex() & 0xFF); return 1;
    case 18:
      pixel[0] = c.GetLAB255L();
      pixel[1] = c.GetLAB255a();
      pixel[2] = c.GetLAB255b();
      return 1;
    case 23:
      // Blue, green and red words sit at byte offsets 0, 2 and 4; RIPSetColorSpecFromPixel reads
      // them back from the same offsets.
      Put16(pixel, c.GetBlue16());
      Put16(pixel + 2, c.GetGreen16());
      Put16(pixel + 4, c.GetRed16());
      return 1;
    case 24: Put16(pixel, c.GetGray16()); return 1;
    case 29:
      pixel[0] = c.GetRGBARed();
      pixel[1] = c.GetRGBAGreen();
      pixel[2] = c.GetRGBABlue();
      pixel[3] = c.GetRGBAAlpha();
      return 1;
    case 30:
      pixel[0] = c.GetBGRABlue();
      pixel[1] = c.GetBGRAGreen();
      pixel[2] = c.GetBGRARed();
      pixel[3] = c.GetBGRAAlpha();
      return 1;
    default: return 0;
  }
}

// `color` is input as well as output: its type on entry selects how the bytes are read, so it must
// be set beforehand. With type 5, bytes 10, 20, 30 become red 30, green 20, blue 10. Types 8 and
// 13 can be written by RIPGetPixelFromColorSpec but return 0 here.
int RIPSetColorSpecFromPixel(CLR_COLORSPEC* color, const unsigned char* p) {
  if (color == nullptr || p == nullptr) return 0;
  switch (color->GetType()) {
    case 3: *color = CLR_COLORSPEC::MakeCMYK255(p[0], p[1], p[2], p[3]); return 1;
    case 5: *color = CLR_COLORSPEC::MakeRGB(p[2], p[1], p[0]); return 1;
    case 9: *color = CLR_COLORSPEC::MakeGRAY(p[0]); return 1;
    case 18: *color = CLR_COLORSPEC::MakeLAB255(p[0], p[1], p[2]); return 1;
    case 23: *color = CLR_COLORSPEC::MakeRGB48(Get16(p + 4), Get16(p + 2), Get16(p)); return 1;
    case 24: *color = CLR_COLORSPEC::MakeGRAY16(Get16(p)); return 1;
    case 29: *color = CLR_COLORSPEC::MakeRGBA(p[0], p[1], p[2], p[3]); return 1;
    // The factory takes red, green, blue, alpha, while the pixel holds blue first, hence the
    // swapped indices.
    case 30: *color = CLR_COLORSPEC::MakeBGRA(p[2], p[1], p[0], p[3]); return 1;
    default: return 0;
  }
}

int RIPSetColorSpecFromPixelEx(CLR_COLORSPEC* color, const unsigned char* pixel,
                               uint32_t imageType) {
  if (color == nullptr || pixel == nullptr) return 0;
  // Pixels of whole bytes in a colour type of their own: one-bit, paletted
  // and 16-bit CMYK pixels have no colour form here.
  const PixelFormat& format = FormatOf(imageType);
  // Refused formats return before DecodePixel runs, leaving `color` as it was.
  if (format.rowFormat == RowFormat::kNone || format.oneBit || format.paletted ||
      format.expandsSolid) {
    return 0;
  }
  return DecodePixel(format, pixel, color) ? 1 : 0;
}

int RIPCreateCompatibleInitColor(uint32_t gray, CLR_COLORSPEC& color, uint32_t imageType) {
  // A colour the image type already accepts is kept, and `gray` is then ignored.
  if (RIPIsColorConversionRequired(color, imageType) == 0) return 1;
  ColorModel model{};
  // Clamped before narrowing: 300 becomes 255, where a bare cast would give 44.
  const uint8_t g = static_cast<uint8_t>(std::min(gray, 255u));
  // The call has to come first in this condition, since it fills `model` only when it succeeds.
  const bool cmyk = RIPGetColorModelForImageType(imageType, model) != 0 && model == kCMYK;
  // Ink runs opposite to light, so types with the CMYK model get the complement: gray 255 becomes
  // 0 (no ink) and gray 200 becomes 55.
  const uint8_t v = cmyk ? static_cast<uint8_t>(255 - g) : g;
  switch (imageType) {
    case 1:
    case 8:
    case 9:
    case 10:
    // An 8-bit RGB colour serves the deeper and paletted types too, since their accepted family
    // includes type 5; no palette index is chosen here.
    case 12: color = CLR_COLORSPEC::MakeRGB(v, v, v); return 1;
    case 2:
    case 3:
    case 13: color = CLR_COLORSPEC::MakeCMYK255(v, v, v, v); return 1;
    case 4: color = CLR_COLORSPEC::MakeHSB(0, 0, v); return 1;
    case 5:
    case 6:
    case 14:
    case 15:
    case 16:
    case 19:
    // The 16-bit and float gray types also receive an 8-bit gray, which kGray accepts.
    case 99: color = CLR_COLORSPEC::MakeGRAY(v); return 1;
    case 7: color = CLR_COLORSPEC::MakeHLS(0, v, 0); return 1;
    // Neutral in the 0-255 Lab encoding, whose a and b are offset by 128.
    case 11: color = CLR_COLORSPEC::MakeLAB255(v, 128, 128); return 1;
    // Alpha is fixed at 255, fully opaque, whatever `gray` is.
    case 17: color = CLR_COLORSPEC::MakeRGBA(v, v, v, 255); return 1;
    case 20: color = CLR_COLORSPEC::MakeBGRA(v, v, v, 255); return 1;
    // `color` is left unchanged for a type with no initial colour.
    default: return 0;
  }
}
