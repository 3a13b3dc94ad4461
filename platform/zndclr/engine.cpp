// The formulas of the colour-system stand-in (documented in zndclr.h).
#include "platform/zndclr/engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/zndclr/managed.h"
#include "platform/zndclr/runs.h"
#include "platform/zndutl/cpuid.h"

namespace zndclr {
namespace {

using CS = CLR_COLORSPEC;

// The per-pixel steps fold into one loop body per pair of packed types.
#define ZNDCLR_INLINE [[gnu::always_inline]] inline

// The entries marked packed are the same eleven types as in kPackedTypes, which is what the run
// lookups search, so a new packed type has to go into both. For the two kHue types the count is of
// components: three of them, stored in four bytes.
constexpr TypeLayout kTypeLayouts[] = {
    {CS::kTypeCMYK, Layout::kBytes, 4, true},         {CS::kTypeCMYK255, Layout::kBytes, 4, true},
    {CS::kTypeRGB, Layout::kBytes, 3, true},          {CS::kTypeHSB, Layout::kHue, 3, false},
    {CS::kTypeHLS, Layout::kHue, 3, false},           {CS::kTypeBW, Layout::kBytes, 1, false},
    {CS::kTypeGray, Layout::kBytes, 1, true},         {CS::kTypeLab, Layout::kBytes, 3, true},
    {CS::kTypeIndex, Layout::kWords, 1, false},       {CS::kTypeLab255, Layout::kBytes, 3, true},
    {CS::kTypeRGB48, Layout::kWords, 3, true},        {CS::kTypeGray16, Layout::kWords, 1, true},
    {CS::kTypeRGBA, Layout::kBytes, 4, true},         {CS::kTypeBGRA, Layout::kBytes, 4, true},
    {CS::kTypeSpot, Layout::kWords, 1, false},        {CS::kTypeCMYK64, Layout::kWords, 4, true},
    {CS::kTypeCMYKPercent, Layout::kBytes, 4, false},
};

// Colour models of the conversions. Black and white is read as gray.
enum class Model : uint8_t { kRGB, kCMYK, kGray, kLab, kHSB, kHLS };

// One colour at the depth of its source: components c (RGB: r, g, b;
// CMYK: c, m, y, k; gray: g; Lab: L, a, b as 0-255 codes; HSB: hue, s, b;
// HLS: hue, s, l), 0..255 or, when `wide`, 0..65535; alpha always 0..255.
struct Sample {
  Model model;
  // Only RGB, CMYK and gray samples are ever wide; the Lab, HSB and HLS formulas all produce 8-bit
  // samples.
  bool wide;
  int32_t c[4];
  // Types without alpha decode as 255. The model changes hand the value on and SetDepth leaves it
  // alone, so RGBA to BGRA keeps it exactly.
  int32_t alpha;
};

// What a destination type wants.
struct Target {
  Model model;
  bool wide;
};

// The index counts words, not bytes. Reading byte by byte makes the result independent of
// alignment and host byte order; it is unsigned, 0 to 65535.
inline int32_t Word(const uint8_t* p, int i) { return p[2 * i] | (p[2 * i + 1] << 8); }
inline void PutWord(uint8_t* p, int i, int32_t v) {
  p[2 * i] = static_cast<uint8_t>(v);
  p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
}
inline uint8_t Byte(int32_t v) { return static_cast<uint8_t>(v); }

inline Sample Make(Model m, bool wide, int32_t c0, int32_t c1 = 0, int32_t c2 = 0, int32_t c3 = 0,
                   int32_t alpha = 255) {
  return Sample{m, wide, {c0, c1, c2, c3}, alpha};
}

// Reads the stored bytes of a colour type; false for types that do not
// convert (index, spot, unknown).
ZNDCLR_INLINE bool Decode(uint16_t type, const uint8_t* p, Sample& s) {
  switch (type) {
    case CS::kTypeCMYK:
    case CS::kTypeCMYK255: s = Make(Model::kCMYK, false, p[0], p[1], p[2], p[3]); return true;
    case CS::kTypeCMYKPercent: {
      // Percent to 0-255, rounded to nearest.
      const auto ink = [](int32_t v) { return (std::min(v, 100) * 255 + 50) / 100; };
      // Values above 100 count as 100. A value of 50 gives (12750 + 50) / 100 = 128.
      s = Make(Model::kCMYK, false, ink(p[0]), ink(p[1]), ink(p[2]), ink(p[3]));
      return true;
    }
    // RGB is stored blue first, while a Sample holds red first; RGB48 below does the same with
    // words.
    case CS::kTypeRGB: s = Make(Model::kRGB, false, p[2], p[1], p[0]); return true;
    case CS::kTypeHSB:
    case CS::kTypeHLS:
      // The cast restores the sign of the hue: the bytes C4 FF read as 65476 and become -60, which
      // FromHexcone later wraps to 300.
      s = Make(type == CS::kTypeHSB ? Model::kHSB : Model::kHLS, false,
               static_cast<int16_t>(Word(p, 0)), p[2], p[3]);
      return true;
    // Any nonzero byte is white, not just 1.
    case CS::kTypeBW: s = Make(Model::kGray, false, p[0] ? 255 : 0); return true;
    case CS::kTypeGray: s = Make(Model::kGray, false, p[0]); return true;
    case CS::kTypeLab:
    case CS::kTypeLab255: s = Make(Model::kLab, false, p[0], p[1], p[2]); return true;
    case CS::kTypeRGB48:
      s = Make(Model::kRGB, true, Word(p, 2), Word(p, 1), Word(p, 0));
      return true;
    case CS::kTypeGray16: s = Make(Model::kGray, true, Word(p, 0)); return true;
    case CS::kTypeRGBA: s = Make(Model::kRGB, false, p[0], p[1], p[2], 0, p[3]); return true;
    case CS::kTypeBGRA: s = Make(Model::kRGB, false, p[2], p[1], p[0], 0, p[3]); return true;
    case CS::kTypeCMYK64:
      s = Make(Model::kCMYK, true, Word(p, 0), Word(p, 1), Word(p, 2), Word(p, 3));
      return true;
    default: return false;
  }
}

// A type has to be accepted here to be a destination. CMYK percent has no case, so it can be
// decoded but not produced by the formulas.
ZNDCLR_INLINE bool TargetOf(uint16_t type, Target& t) {
  switch (type) {
    case CS::kTypeCMYK:
    case CS::kTypeCMYK255: t = {Model::kCMYK, false}; return true;
    case CS::kTypeRGB:
    case CS::kTypeRGBA:
    case CS::kTypeBGRA: t = {Model::kRGB, false}; return true;
    case CS::kTypeHSB: t = {Model::kHSB, false}; return true;
    case CS::kTypeHLS: t = {Model::kHLS, false}; return true;
    case CS::kTypeBW:
    case CS::kTypeGray: t = {Model::kGray, false}; return true;
    case CS::kTypeLab:
    case CS::kTypeLab255: t = {Model::kLab, false}; return true;
    case CS::kTypeRGB48: t = {Model::kRGB, true}; return true;
    case CS::kTypeGray16: t = {Model::kGray, true}; return true;
    case CS::kTypeCMYK64: t = {Model::kCMYK, true}; return true;
    default: return false;
  }
}

// Writes a sample already in the type's model and depth.
ZNDCLR_INLINE void Encode(uint16_t type, const Sample& s, uint8_t* p) {
  // Only the bytes that belong to the type are written. Callers that hand out the whole 16-byte
  // form start from a zeroed buffer for this reason.
  switch (type) {
    case CS::kTypeCMYK:
    case CS::kTypeCMYK255:
      for (int i = 0; i < 4; ++i) p[i] = Byte(s.c[i]);
      break;
    case CS::kTypeRGB:
      p[0] = Byte(s.c[2]);
      p[1] = Byte(s.c[1]);
      p[2] = Byte(s.c[0]);
      break;
    case CS::kTypeHSB:
    case CS::kTypeHLS:
      PutWord(p, 0, s.c[0]);
      p[2] = Byte(s.c[1]);
      p[3] = Byte(s.c[2]);
      break;
    // Gray is cut at the middle: 127 becomes 0, black, and 128 becomes 1, white.
    case CS::kTypeBW: p[0] = s.c[0] >= 128 ? 1 : 0; break;
    case CS::kTypeGray: p[0] = Byte(s.c[0]); break;
    case CS::kTypeLab:
    case CS::kTypeLab255:
      p[0] = Byte(s.c[0]);
      p[1] = Byte(s.c[1]);
      p[2] = Byte(s.c[2]);
      break;
    case CS::kTypeRGB48:
      PutWord(p, 0, s.c[2]);
      PutWord(p, 1, s.c[1]);
      PutWord(p, 2, s.c[0]);
      break;
    case CS::kTypeGray16: PutWord(p, 0, s.c[0]); break;
    case CS::kTypeRGBA:
      p[0] = Byte(s.c[0]);
      p[1] = Byte(s.c[1]);
      p[2] = Byte(s.c[2]);
      p[3] = Byte(s.alpha);
      break;
    case CS::kTypeBGRA:
      p[0] = Byte(s.c[2]);
      p[1] = Byte(s.c[1]);
      p[2] = Byte(s.c[0]);
      p[3] = Byte(s.alpha);
      break;
    case CS::kTypeCMYK64:
      for (int i = 0; i < 4; ++i) PutWord(p, i, s.c[i]);
      break;
    default: break;
  }
}

// ---- Depth -------------------------------------------------------------

inline int32_t Widen(int32_t v) { return v * 257; }
// Rounds to the nearest code and undoes Widen exactly: 128 gives 256 / 257 = 0, 129 gives 257 /
// 257 = 1, and 65535 gives 255.
inline int32_t Narrow(int32_t v) { return (v + 128) / 257; }

ZNDCLR_INLINE void SetDepth(Sample& s, bool wide) {
  if (s.wide == wide) return;
  // Only the components the model uses are scaled, one for gray, four for CMYK and three
  // otherwise.
  const int n = s.model == Model::kGray ? 1 : s.model == Model::kCMYK ? 4 : 3;
  for (int i = 0; i < n; ++i) s.c[i] = wide ? Widen(s.c[i]) : Narrow(s.c[i]);
  s.wide = wide;
}

// ---- RGB, gray, CMYK at either depth ---------------------------------

inline int32_t MaxOf(const Sample& s) { return s.wide ? 65535 : 255; }

// The weights add up to 1000, so equal channels return their own value, and 500 rounds to nearest.
// Red 255 gives (76245 + 500) / 1000 = 76. Even at 16 bits the sum stays near 65.5 million, well
// within int32_t.
inline int32_t GrayOf(int32_t r, int32_t g, int32_t b) {
  return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

// Black takes the distance of the largest channel from full scale, and the inks are measured
// relative to that channel. RGB 200, 100, 50 gives c 0, m (100 * 255 + 100) / 200 = 128, y 191, k
// 55. The arithmetic is 64-bit because 65535 * 65535 does not fit in int32_t.
ZNDCLR_INLINE void RGBToCMYK(Sample& s) {
  const int64_t x = MaxOf(s);
  const int64_t mx = std::max({s.c[0], s.c[1], s.c[2]});
  int32_t cmy[3] = {0, 0, 0};
  // Pure black would divide by zero; it keeps zero inks and gets full k.
  if (mx > 0)
    for (int i = 0; i < 3; ++i) cmy[i] = static_cast<int32_t>(((mx - s.c[i]) * x + mx / 2) / mx);
  s = Make(Model::kCMYK, s.wide, cmy[0], cmy[1], cmy[2], static_cast<int32_t>(x - mx), s.alpha);
}

// The inverse of RGBToCMYK, rounded to nearest: 0, 128, 191, 55 leaves k = 200 and gives back 200,
// 100, 50.
ZNDCLR_INLINE void CMYKToRGB(Sample& s) {
  const int64_t x = MaxOf(s);
  const int64_t k = x - s.c[3];
  int32_t rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<int32_t>(((x - s.c[i]) * k + x / 2) / x);
  s = Make(Model::kRGB, s.wide, rgb[0], rgb[1], rgb[2], 0, s.alpha);
}

// ---- Lab through sRGB and D65 ------------------------------------------

constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;
// The point where the Lab curve changes from a cube root to a straight line. Both pieces of LabF
// meet there: at the cube of kDelta the line gives 2/29 + 4/29 = 6/29, the cube root itself. LabF
// and LabFInverse must use the same value to stay inverses.
constexpr double kDelta = 6.0 / 29.0;

inline double SrgbToLinear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
inline double LinearToSrgb(double v) {
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}
inline double LabF(double t) {
  return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3 * kDelta * kDelta) + 4.0 / 29.0;
}
inline double LabFInverse(double t) {
  return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29.0);
}
// Clamping comes before rounding, so a value far out of range cannot overflow the integer.
inline int32_t RoundClamp(double v, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(std::lround(std::clamp(v, double(lo), double(hi))));
}

// The sRGB curve at the 256 codes of 8-bit channels: the same values the
// curve gives, without a power per channel.
const std::array<double, 256>& LinearOf8Bit() {
  // Filled on first use; the language makes the initialisation of a local static thread-safe. The
  // table stays for the life of the program, which SrgbLinear8 relies on when it hands out a bare
  // pointer.
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = SrgbToLinear(i / 255.0);
    return t;
  }();
  return table;
}

// Linearises the channels, takes them to XYZ, divides by the white point and applies the Lab
// curve. The result is 8-bit even for a wide source, though a wide source enters the formula at
// full precision.
void RGBToLab(Sample& s) {
  double r, g, b;
  if (!s.wide) {
    const std::array<double, 256>& linear = LinearOf8Bit();
    // The components index the table directly, so an 8-bit sample must hold values from 0 to 255.
    r = linear[size_t(s.c[0])];
    g = linear[size_t(s.c[1])];
    b = linear[size_t(s.c[2])];
  } else {
    const double x = MaxOf(s);
    r = SrgbToLinear(s.c[0] / x);
    g = SrgbToLinear(s.c[1] / x);
    b = SrgbToLinear(s.c[2] / x);
  }
  const double fx = LabF((0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / kWhiteX);
  const double fy = LabF((0.2126729 * r + 0.7151522 * g + 0.0721750 * b) / kWhiteY);
  const double fz = LabF((0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / kWhiteZ);
  const double l = 116 * fy - 16;
  // L is scaled from 0..100 to 0..255, while a and b are shifted by 128, so white becomes 255,
  // 128, 128. They are rounded before the shift because std::round takes halves away from zero:
  // -2.5 gives -3 and then 125, where shifting first would give 126.
  s = Make(Model::kLab, false, RoundClamp(l * 255 / 100, 0, 255),
           RoundClamp(std::round(500 * (fx - fy)) + 128, 0, 255),
           RoundClamp(std::round(200 * (fy - fz)) + 128, 0, 255), 0, s.alpha);
}

// Runs RGBToLab backwards: the codes 255, 128, 128 give fx = fy = fz = 1, the white point. The
// result is 8-bit RGB, so a 16-bit destination gets widened codes.
void LabToRGB(Sample& s) {
  const double fy = (s.c[0] * 100.0 / 255 + 16) / 116;
  const double fx = fy + (s.c[1] - 128) / 500.0;
  const double fz = fy - (s.c[2] - 128) / 200.0;
  const double x = LabFInverse(fx) * kWhiteX, y = LabFInverse(fy) * kWhiteY,
               z = LabFInverse(fz) * kWhiteZ;
  const double lin[3] = {3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
                         -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
                         0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
  int32_t rgb[3];
  // Many Lab codes lie outside sRGB; each channel is clipped on its own, which can shift the hue
  // of such colours.
  for (int i = 0; i < 3; ++i)
    rgb[i] = RoundClamp(255 * LinearToSrgb(std::clamp(lin[i], 0.0, 1.0)), 0, 255);
  s = Make(Model::kRGB, false, rgb[0], rgb[1], rgb[2], 0, s.alpha);
}

// ---- HSB and HLS (8-bit) -------------------------------------------------

// The integer hue of an RGB triple with maximum mx and delta > 0.
inline int32_t HueOf(int32_t r, int32_t g, int32_t b, int32_t mx, int32_t delta) {
  // This is the hue in sixths of a circle, multiplied by delta: the red sector is centred on 0,
  // green on 2 and blue on 4. On ties red goes before green and green before blue. For 0, 255, 128
  // it is 510 + 128 = 638, and the next line makes that 38407 / 255 = 150.
  const int32_t h = r == mx ? g - b : g == mx ? 2 * delta + b - r : 4 * delta + r - g;
  const int32_t hue = (h * 60 + delta / 2) / delta;
  // With red largest and blue above green the value is negative; adding a full turn keeps the
  // result within 0 to 359.
  return hue < 0 ? hue + 360 : hue;
}

// Expects 8-bit components, which ToModel ensures. Saturation is truncated, not rounded: 200, 100,
// 50 has delta 150 and gives 38250 / 200 = 191, with hue 20 and brightness 200. Black and grays
// get hue 0.
void RGBToHSB(Sample& s) {
  const int32_t r = s.c[0], g = s.c[1], b = s.c[2];
  const int32_t mx = std::max({r, g, b}), delta = mx - std::min({r, g, b});
  const int32_t sat = mx == 0 ? 0 : delta * 255 / mx;
  const int32_t hue = delta == 0 ? 0 : HueOf(r, g, b, mx, delta);
  s = Make(Model::kHSB, false, hue, sat, mx, 0, s.alpha);
}

void RGBToHLS(Sample& s) {
  const int32_t r = s.c[0], g = s.c[1], b = s.c[2];
  const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b}), delta = mx - mn;
  const int32_t light = (mx + mn + 1) / 2;
  int32_t sat = 0, hue = 0;
  if (delta > 0) {
    // The divisor is the largest delta possible at this lightness. It is zero only for black and
    // white, where delta is 0 and this branch is not entered. For 200, 100, 50 it is 250, and the
    // saturation is 38375 / 250 = 153.
    const int32_t den = 255 - std::abs(mx + mn - 255);
    sat = (delta * 255 + den / 2) / den;
    hue = HueOf(r, g, b, mx, delta);
  }
  s = Make(Model::kHLS, false, hue, sat, light, 0, s.alpha);
}

// RGB of a hue (degrees), chroma and offset, all of the hexcone model.
void FromHexcone(Sample& s, int32_t hueDegrees, double chroma, double offset) {
  // The remainder keeps the sign of the hue, so negative values need the extra turn: -60 becomes
  // 300, and 360 becomes 0.
  int32_t h = hueDegrees % 360;
  if (h < 0) h += 360;
  const double hp = h / 60.0;
  // The middle channel rises and falls once per 120 degrees. At hue 20, hp is 1/3 and x is a third
  // of the chroma.
  const double x = chroma * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
  double rgb[3] = {0, 0, 0};
  switch (static_cast<int>(hp)) {
    case 0:
      rgb[0] = chroma;
      rgb[1] = x;
      break;
    case 1:
      rgb[0] = x;
      rgb[1] = chroma;
      break;
    case 2:
      rgb[1] = chroma;
      rgb[2] = x;
      break;
    case 3:
      rgb[1] = x;
      rgb[2] = chroma;
      break;
    case 4:
      rgb[0] = x;
      rgb[2] = chroma;
      break;
    // After the wrap hp is below 6, so this is the sector from 300 to 359 degrees.
    default:
      rgb[0] = chroma;
      rgb[2] = x;
      break;
  }
  s = Make(Model::kRGB, false, RoundClamp((rgb[0] + offset) * 255, 0, 255),
           RoundClamp((rgb[1] + offset) * 255, 0, 255), RoundClamp((rgb[2] + offset) * 255, 0, 255),
           0, s.alpha);
}

void HSBToRGB(Sample& s) {
  const double sat = s.c[1] / 255.0, v = s.c[2] / 255.0;
  const double chroma = v * sat;
  // The offset is the smallest channel, so the largest comes out as v. Hue 20, saturation 191,
  // brightness 200 gives back 200, 100, 50.
  FromHexcone(s, s.c[0], chroma, v - chroma);
}

void HLSToRGB(Sample& s) {
  const double sat = s.c[1] / 255.0, light = s.c[2] / 255.0;
  const double chroma = (1 - std::fabs(2 * light - 1)) * sat;
  // Chroma is greatest at half lightness and zero at black and white. Taking half of it off puts
  // the lightness midway between the largest and smallest channels.
  FromHexcone(s, s.c[0], chroma, light - chroma / 2);
}

// ---- Model changes through RGB ----------------------------------------

ZNDCLR_INLINE void ToRGB(Sample& s) {
  // RGB, CMYK and gray keep their depth on the way; Lab, HSB and HLS arrive as 8-bit RGB.
  switch (s.model) {
    case Model::kRGB: break;
    case Model::kCMYK: CMYKToRGB(s); break;
    case Model::kGray: s = Make(Model::kRGB, s.wide, s.c[0], s.c[0], s.c[0], 0, s.alpha); break;
    case Model::kLab: LabToRGB(s); break;
    case Model::kHSB: HSBToRGB(s); break;
    case Model::kHLS: HLSToRGB(s); break;
  }
}

ZNDCLR_INLINE void ToModel(Sample& s, Model target) {
  // A sample already in the target model skips the trip through RGB, so Gray16 to gray, for
  // example, is a pure change of depth.
  if (s.model == target) return;
  ToRGB(s);
  switch (target) {
    case Model::kRGB: break;
    case Model::kCMYK: RGBToCMYK(s); break;
    case Model::kGray:
      s = Make(Model::kGray, s.wide, GrayOf(s.c[0], s.c[1], s.c[2]), 0, 0, 0, s.alpha);
      break;
    case Model::kLab: RGBToLab(s); break;
    case Model::kHSB:
      // The hue formulas are written for 0 to 255 and would give saturation and brightness beyond
      // a byte on wide components, so the depth is reduced first. HLS below needs the same.
      SetDepth(s, false);
      RGBToHSB(s);
      break;
    case Model::kHLS:
      SetDepth(s, false);
      RGBToHLS(s);
      break;
  }
}

ZNDCLR_INLINE bool ConvertPixel(uint16_t srcType, const uint8_t* src, uint16_t dstType,
                                uint8_t* dst) {
  Sample s;
  Target t;
  // Both types are checked before anything is written, so a false return leaves dst untouched. The
  // source pixel is also fully read into s first, which lets dst start at src.
  if (!Decode(srcType, src, s) || !TargetOf(dstType, t)) return false;
  // The model changes before the depth, so that 16-bit sources go through the RGB, CMYK and gray
  // formulas at full precision and are rounded to 8 bits at the end.
  ToModel(s, t.model);
  SetDepth(s, t.wide);
  Encode(dstType, s, dst);
  return true;
}

// True for type pairs whose stored bytes mean the same, so that a conversion can be a plain copy.
// CMYK percent is not in the CMYK pair, as its bytes have another scale.
constexpr bool SameLayout(uint16_t a, uint16_t b) {
  auto cmyk = [](uint16_t t) { return t == CS::kTypeCMYK || t == CS::kTypeCMYK255; };
  auto lab = [](uint16_t t) { return t == CS::kTypeLab || t == CS::kTypeLab255; };
  return a == b || (cmyk(a) && cmyk(b)) || (lab(a) && lab(b));
}

// ---- Packed runs ---------------------------------------------------------

constexpr std::array<uint16_t, 11> kPackedTypes = {
    CS::kTypeCMYK,  CS::kTypeCMYK255, CS::kTypeRGB,  CS::kTypeGray, CS::kTypeLab,   CS::kTypeLab255,
    CS::kTypeRGB48, CS::kTypeGray16,  CS::kTypeRGBA, CS::kTypeBGRA, CS::kTypeCMYK64};

// Meant for packed types: HSB and HLS would yield their component count, 3, not the four bytes
// they occupy. PackedBytesPerPixel filters such types out first.
constexpr int32_t BytesPerPixel(uint16_t type) {
  for (const TypeLayout& l : kTypeLayouts)
    if (l.type == type) return l.layout == Layout::kWords ? 2 * l.count : l.count;
  return 0;
}

template <uint16_t S, uint16_t D>
void ConvertRun(const uint8_t* src, uint8_t* dst, int32_t count) {
  constexpr int32_t sb = BytesPerPixel(S), db = BytesPerPixel(D);
  if constexpr (SameLayout(S, D)) {
    // The run may be converted in place, so the ranges can overlap, which memcpy does not allow.
    std::memmove(dst, src, size_t(count) * sb);
  } else if constexpr (db > sb) {
    // Back to front, so that a run converted in place reads each source
    // pixel before the wider destination pixels cover it.
    for (int32_t i = count - 1; i >= 0; --i)
      ConvertPixel(S, src + ptrdiff_t(i) * sb, D, dst + ptrdiff_t(i) * db);
  } else {
    // Destination pixels are no wider than source pixels here, so going forwards in place, the
    // write of pixel i ends at or before the start of source pixel i + 1. The result of
    // ConvertPixel can be ignored because every packed type both decodes and is a target.
    for (int32_t i = 0; i < count; ++i)
      ConvertPixel(S, src + ptrdiff_t(i) * sb, D, dst + ptrdiff_t(i) * db);
  }
}

template <size_t... I>
constexpr auto MakeRunTable(std::index_sequence<I...>) {
  // Sources are rows and destinations are columns: RGB at position 2 to gray at position 3 is
  // entry 2 * 11 + 3 = 25. The lookups below use the same arithmetic, so the order of kPackedTypes
  // must be shared by all of them.
  constexpr size_t n = kPackedTypes.size();
  return std::array<RunConverter, sizeof...(I)>{
      &ConvertRun<kPackedTypes[I / n], kPackedTypes[I % n]>...};
}

constexpr auto kRunTable =
    MakeRunTable(std::make_index_sequence<kPackedTypes.size() * kPackedTypes.size()>());

int PackedIndex(uint16_t type) {
  for (size_t i = 0; i < kPackedTypes.size(); ++i)
    if (kPackedTypes[i] == type) return static_cast<int>(i);
  return -1;
}

}  // namespace

const TypeLayout* FindTypeLayout(uint16_t type) {
  for (const TypeLayout& l : kTypeLayouts)
    if (l.type == type) return &l;
  return nullptr;
}

int32_t PackedBytesPerPixel(uint16_t type) {
  return PackedIndex(type) < 0 ? 0 : BytesPerPixel(type);
}

bool ColorModelOfType(uint16_t type, ColorSystem::ColorModel& model) {
  Target t;
  // Going through TargetOf means that black and white reports the gray model. The output is not
  // written when this fails.
  if (!TargetOf(type, t)) return false;
  switch (t.model) {
    case Model::kRGB: model = ColorSystem::kColorModelRGB; break;
    case Model::kCMYK: model = ColorSystem::kColorModelCMYK; break;
    case Model::kGray: model = ColorSystem::kColorModelGray; break;
    case Model::kLab: model = ColorSystem::kColorModelLab; break;
    case Model::kHSB: model = ColorSystem::kColorModelHSB; break;
    case Model::kHLS: model = ColorSystem::kColorModelHLS; break;
  }
  return true;
}

namespace {

// The packed type a colour goes through on the way to or from a managed
// transform: HSB and HLS through RGB, black and white through gray.
uint16_t CarrierType(uint16_t type) {
  switch (type) {
    case CS::kTypeHSB:
    case CS::kTypeHLS: return CS::kTypeRGB;
    case CS::kTypeBW: return CS::kTypeGray;
    // Types with no carrier, such as CMYK percent and spot, yield kTypeNone, which sends the
    // colour to the formulas.
    default: return PackedIndex(type) < 0 ? CS::kTypeNone : type;
  }
}

// One colour through the managed engines; kNotManaged when its models have
// no ICC profiles on both sides.
Managed ConvertManaged(const ColorSystem::ColorContext& source,
                       const ColorSystem::ColorContext& destination, uint16_t srcType,
                       const uint8_t* in, uint16_t dstType, uint8_t* out) {
  const uint16_t from = CarrierType(srcType), into = CarrierType(dstType);
  if (from == CS::kTypeNone || into == CS::kTypeNone) return Managed::kNotManaged;
  // Full 16-byte buffers, since whole stored colours are copied in and out whatever the type uses.
  uint8_t a[16] = {}, b[16] = {};
  if (from == srcType)
    std::memcpy(a, in, 16);
  else if (!ConvertPixel(srcType, in, from, a))
    return Managed::kNotManaged;
  // The colour is handled as a raster of one pixel. For HSB to CMYK, a already holds RGB from the
  // formulas, and the managed transform goes from RGB to CMYK.
  const Managed m = ManagedRasterLines(source, destination, a, from, 0, b, into, 0, 1, 1);
  // Both failure and kNotManaged go back unchanged; ConvertColour ends on the first and uses the
  // formulas for the second.
  if (m != Managed::kDone) return m;
  if (into == dstType)
    std::memcpy(out, b, 16);
  else if (!ConvertPixel(into, b, dstType, out))
    return Managed::kFailed;
  return Managed::kDone;
}

}  // namespace

bool ConvertColour(const ColorSystem::ColorContext& source,
                   const ColorSystem::ColorContext& destination, const CLR_COLORSPEC& in,
                   CLR_COLORSPEC& out, uint16_t type) {
  const uint16_t srcType = in.GetType();
  // Index is refused as a destination even from an index colour. Spot to spot passes and is
  // copied, while spot to any other type fails later, in Decode.
  if (type == CS::kTypeIndex || !FindTypeLayout(type) || !FindTypeLayout(srcType)) return false;
  // Work is done on a copy, so out can be the same object as in and keeps its old value on every
  // false return.
  CLR_COLORSPEC result = in;
  // Types of one layout bypass both engines; the bytes copied from the input stand and only the
  // tag changes.
  if (!SameLayout(srcType, type)) {
    uint8_t bytes[16] = {};
    switch (ConvertManaged(source, destination, srcType, in.GetRAWColor(), type, bytes)) {
      case Managed::kDone: break;
      case Managed::kFailed: return false;
      case Managed::kNotManaged:
        if (!ConvertPixel(srcType, in.GetRAWColor(), type, bytes)) return false;
        break;
    }
    // All 16 bytes are replaced, so nothing of the input's components remains behind a shorter
    // type.
    std::memcpy(ColorAccess::Data(result), bytes, sizeof bytes);
  }
  ColorAccess::SetType(result, type);
  out = result;
  return true;
}

bool ConvertByFormulas(uint16_t srcType, const uint8_t* src, uint16_t dstType, uint8_t* dst) {
  if (dstType == CS::kTypeIndex || !FindTypeLayout(dstType) || !FindTypeLayout(srcType))
    return false;
  if (SameLayout(srcType, dstType)) {
    // The copy takes 16 bytes from src even for a short type, so callers have to provide that
    // many.
    std::memcpy(dst, src, 16);
    return true;
  }
  // Converting into a zeroed local keeps dst untouched on failure and fills the bytes beyond the
  // type with zeros.
  uint8_t bytes[16] = {};
  if (!ConvertPixel(srcType, src, dstType, bytes)) return false;
  std::memcpy(dst, bytes, sizeof bytes);
  return true;
}

const double* SrgbLinear8() { return LinearOf8Bit().data(); }

// Gives the scalar converter even where FindRunConverter would choose a vector one.
RunConverter FindPlainRun(uint16_t srcType, uint16_t dstType) {
  const int s = PackedIndex(srcType), d = PackedIndex(dstType);
  if (s < 0 || d < 0) return nullptr;
  return kRunTable[size_t(s) * kPackedTypes.size() + size_t(d)];
}

RunConverter FindRunConverter(uint16_t srcType, uint16_t dstType) {
  constexpr size_t n = kPackedTypes.size();
  // The plain table with the vector converters of this processor laid over.
  static const std::array<RunConverter, n* n> table = [] {
    // The table is built once, on the first call; later calls are two index searches and a load.
    std::array<RunConverter, n* n> t = kRunTable;
    const CpuID& cpu = GetCpuID();
    for (size_t i = 0; i < n * n; ++i) {
      const uint16_t s = kPackedTypes[i / n], d = kPackedTypes[i % n];
      // The choice is made pair by pair: AVX2 first, then SSE4.1 where AVX2 is absent or has no
      // converter for the pair, and otherwise the plain entry stays.
      RunConverter v = cpu.HasAVX2() ? FindRunAVX2(s, d) : nullptr;
      if (!v && cpu.HasSSE41()) v = FindRunSSE41(s, d);
      if (v) t[i] = v;
    }
    return t;
  }();
  const int s = PackedIndex(srcType), d = PackedIndex(dstType);
  // Null tells ConvertRasterLines to refuse types that have no packed pixel form, such as HSB or
  // black and white.
  if (s < 0 || d < 0) return nullptr;
  return table[size_t(s) * n + size_t(d)];
}

}  // namespace zndclr
