// A slow per-pixel model of the image conversion between the direct types:
// the formulas of each pair, the colour system's raster-line conversion of
// one pixel for the colour-managed steps.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"

namespace conversion_model {

using Bytes = std::vector<uint8_t>;
using Clr = CLR_COLORSPEC;

// Converts one pixel; outBytes must be the pixel size of `to`. The converter is built on the first
// call and kept, so a context made active later is not picked up. A failed conversion is recorded
// as a test failure, but the function still returns its buffer.
inline Bytes Managed(uint16_t from, uint16_t to, const Bytes& in, size_t outBytes) {
  Bytes out(outBytes, 0xEE);
  static const ColorSystem::ColorConverter converter(
      ColorSystem::ColorContext::GetActiveColorContext());
  EXPECT_TRUE(converter.ConvertRasterLines(in.data(), from, 0, out.data(), to, 0, 1, 1));
  return out;
}
// Doubling a byte multiplies it by 257, so 0 stays 0, 128 becomes 0x8080 and 255 becomes 65535.
inline Bytes Widen(const Bytes& in) {
  Bytes out;
  for (uint8_t v : in) out.insert(out.end(), {v, v});
  return out;
}
// Takes the odd bytes, the high halves of little-endian words. The low halves are dropped without
// rounding, so 0x12FF gives 0x12.
inline Bytes High(const Bytes& in) {
  Bytes out;
  for (size_t i = 1; i < in.size(); i += 2) out.push_back(in[i]);
  return out;
}
// The weights add up to 10, so white is 2550 for bytes and 655350 for 16-bit words. Callers divide
// by 10 at the end or scale the sum directly.
inline uint32_t Sum(uint32_t r, uint32_t g, uint32_t b) { return 3 * r + 6 * g + b; }
// Low byte first. Bits above the sixteenth are lost, so callers pass at most 65535.
inline Bytes Word(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline Bytes FloatBytes(float f) {
  Bytes out(4);
  std::memcpy(out.data(), &f, 4);
  return out;
}
inline float AsFloat(const Bytes& in) {
  float f;
  std::memcpy(&f, in.data(), 4);
  return f;
}
// `i` counts words, not bytes: in a B, G, R pixel W(in, 2) is red, from bytes 4 and 5.
inline uint16_t W(const Bytes& in, size_t i) {
  return static_cast<uint16_t>(in[2 * i] | in[2 * i + 1] << 8);
}
// Maps 0 to d onto minimum to maximum. The factor is formed first and the product rounded to float
// before the minimum is added; another order could change the last bit of the result.
inline Bytes IntoFloat(uint32_t s, float d, float minimum, float maximum) {
  const float factor = (maximum - minimum) / d;
  const float scaled = static_cast<float>(s) * factor;
  return FloatBytes(scaled + minimum);
}
inline uint32_t OutOfFloat(float f, float minimum, float maximum, float m) {
  const float factor = minimum < maximum ? m / (maximum - minimum) : 0.0f;
  const float g = (f - minimum) * factor;
  // NaN and negative values must be caught before the cast, since converting them to an unsigned
  // integer is undefined in C++.
  if (std::isnan(g) || g <= 0.0f) return 0;
  return g > m ? static_cast<uint32_t>(m) : static_cast<uint32_t>(g);
}

// A colour model key: one per layout of the table (19 and 99 alike).
enum Key { kRGB, kCMYK, kGray, kSpot, kBW, kLab, kRGB48, kCMYK64, kGray16, kFloat, kRGBA, kBGRA };

inline Key KeyOf(uint32_t type) {
  switch (type) {
    case R_IMG_RGB24: return kRGB;
    case R_IMG_CMYK32: return kCMYK;
    case R_IMG_GRAY8: return kGray;
    case R_IMG_BW1: return kBW;
    case R_IMG_LAB24: return kLab;
    case R_IMG_RGB48: return kRGB48;
    case R_IMG_CMYK64: return kCMYK64;
    case R_IMG_GRAY16: return kGray16;
    case R_IMG_FLOAT32: return kFloat;
    case R_IMG_RGBA32: return kRGBA;
    case R_IMG_BGRA32: return kBGRA;
    // Any type not listed above is treated as a one-byte spot channel.
    default: return kSpot;
  }
}

inline size_t BytesOf(Key k) {
  // Indexed by Key, so the order must follow the enum. One-bit pixels have no whole byte and stand
  // as 0, although Convert takes them as one byte each.
  static constexpr size_t kBytes[] = {3, 4, 1, 1, 0, 3, 6, 8, 2, 4, 4, 4};
  return kBytes[k];
}

// The values that stand for the ends of the scale in float pixels. The dst pair is used when
// writing floats, the src pair when reading them, and both between two float images.
struct Ranges {
  float dstMin = 0, dstMax = 1, srcMin = 0, srcMax = 1;
};

// The level a one-bit destination compares: the gray byte for gray sources,
// 3R + 6G + B (ten times the gray scale) for colour sources, whose RGB form
// comes from the colour system where it is managed.
struct BWLevel {
  int value;
  // Set when the value runs from 0 to 2550. The sum stays undivided because 1276 is above the
  // threshold 1275, while 1276 / 10 = 127 would not be above 127.
  bool tenfold;
};

inline std::optional<BWLevel> LevelForBW(Key from, const Bytes& s) {
  auto sum = [](const Bytes& bgr) {
    return BWLevel{static_cast<int>(Sum(bgr[2], bgr[1], bgr[0])), true};
  };
  switch (from) {
    case kGray:
    case kSpot: return BWLevel{s[0], false};
    case kGray16: return BWLevel{s[1], false};
    case kRGB:
    // BGRA already starts with B, G, R, so the sum reads its first three bytes and ignores the
    // alpha.
    case kBGRA: return sum(s);
    case kRGBA: return sum(Bytes{s[2], s[1], s[0]});
    case kLab: return sum(Managed(Clr::kTypeLab, Clr::kTypeRGB, s, 3));
    case kCMYK: return sum(Managed(Clr::kTypeCMYK255, Clr::kTypeRGB, s, 3));
    // The 16-bit components are cut to their high bytes first, then converted as 8-bit CMYK.
    case kCMYK64: return sum(Managed(Clr::kTypeCMYK255, Clr::kTypeRGB, High(s), 3));
    case kRGB48: return sum(High(s));
    // One-bit and float sources have no level here.
    default: return std::nullopt;
  }
}

// The screens, built from their rules: the Bayer matrix by M(2k) = [[4M,
// 4M + 2], [4M + 3, 4M + 1]], the clustered ones from their cells with the
// lower half turned left by half a cell.
inline int BayerLevel(int x, int y) {
  int m = 0;
  // The lowest coordinate bit is taken first and so ends up with the most weight. For x = 1, y = 0
  // the level goes 2, 8, 32; for x = 4 it goes 0, 0, 2.
  for (int bit = 1; bit <= 4; bit <<= 1) {
    const int bx = (x & bit) != 0, by = (y & bit) != 0;
    m = 4 * m + (by ? (bx ? 1 : 3) : (bx ? 2 : 0));
  }
  return m;
}
inline int Clustered4Level(int x, int y) {
  static constexpr int kC[4][4] = {{15, 4, 8, 13}, {10, 1, 2, 7}, {6, 3, 0, 11}, {12, 9, 5, 14}};
  // The pattern repeats after 8 pixels each way: four rows of plain cells, then four shifted by 2.
  // At (0, 4) the level is kC[0][2] = 8.
  x &= 7, y &= 7;
  return y < 4 ? kC[y][x % 4] : kC[y - 4][(x + 2) % 4];
}
inline int Clustered16Level(int x, int y) {
  static constexpr int kD[8][8] = {
      {63, 58, 50, 40, 41, 51, 59, 60}, {57, 33, 27, 18, 19, 28, 34, 52},
      {49, 26, 13, 11, 12, 15, 29, 44}, {39, 17, 4, 3, 2, 9, 20, 42},
      {38, 16, 5, 0, 1, 10, 21, 43},    {48, 25, 8, 6, 7, 14, 30, 45},
      {56, 32, 24, 23, 22, 31, 35, 53}, {62, 55, 47, 37, 36, 46, 54, 61}};
  // The same layout with a period of 16 and a shift of 4: (0, 8) reads kD[0][4] = 41.
  x &= 15, y &= 15;
  return y < 8 ? kD[y][x % 8] : kD[y - 8][(x + 4) % 8];
}

// The bit of a one-bit destination pixel at (x, y) of the destination for
// render types 1 and 3 to 6 (strengths 0 to 100).
inline uint8_t BWBit(BWLevel level, int x, int y, uint32_t renderType, int strength) {
  // A fixed threshold without screen or strength. Here the tenfold sum is divided first, so 1276
  // becomes 127 and stays clear, unlike with type 3 at strength 0.
  if (renderType == 1) return (level.tenfold ? level.value / 10 : level.value) >= 128;
  int m = 0, max = 0;
  switch (renderType) {
    case 4: m = Clustered4Level(x, y), max = 16; break;
    case 5: m = Clustered16Level(x, y), max = 64; break;
    // Render types 3 and 6 share the Bayer screen and differ only in the threshold formula below.
    default: m = BayerLevel(x & 7, y & 7), max = 63; break;
  }
  const int64_t k = level.tenfold ? 2540 : 254, h = level.tenfold ? 1275 : 127;
  // Type 3 blends the screen with the middle level by strength. For gray at strength 50, m = 63
  // gives (12700 + 6350) / 100 = 190 and m = 0 gives 63. The other types ignore the strength and
  // divide before multiplying: 256 / 63 = 4, so their top Bayer threshold is 252, not 256.
  const int64_t t = renderType == 3 ? (m * strength * k / max + (100 - strength) * h) / 100
                                    : m * ((level.tenfold ? 2560 : 256) / max);
  // Strictly above, so level 0 stays clear even where the threshold is 0.
  return level.value > t;
}

// The destination pixel for source pixel `s` (for one-bit sources one byte,
// 0 or 1); nullopt for a pair without conversion.
inline std::optional<Bytes> Convert(Key from, Key to, const Bytes& s, const Ranges& r) {
  // Equal types are a plain copy, except float, where the two ranges may differ and the values
  // then need rescaling. One-bit destinations have no other result here; LevelForBW and BWBit
  // cover them.
  if (from == to && from != kFloat) return s;
  // Gray and spot pixels are the same single byte, which is why neither case below lists the other
  // as a destination.
  if ((from == kGray || from == kSpot) && (to == kGray || to == kSpot)) return s;
  auto rgb = [&](const Bytes& bgr, Key k) -> std::optional<Bytes> {  // from B, G, R bytes
    const uint8_t b = bgr[0], g = bgr[1], rr = bgr[2];
    switch (k) {
      case kCMYK: return Managed(Clr::kTypeRGB, Clr::kTypeCMYK255, bgr, 4);
      case kGray: return Managed(Clr::kTypeRGB, Clr::kTypeGray, bgr, 1);
      case kLab: return Managed(Clr::kTypeRGB, Clr::kTypeLab, bgr, 3);
      case kRGB48: return Widen(bgr);
      case kCMYK64: return Widen(Managed(Clr::kTypeRGB, Clr::kTypeCMYK255, bgr, 4));
      // Multiplying before dividing keeps the fraction: pure red has the sum 765 and gives 19660,
      // while 765 / 10 * 257 would give 19532. White gives exactly 65535.
      case kGray16: return Word(Sum(rr, g, b) * 257 / 10);
      case kFloat: return IntoFloat(Sum(rr, g, b), 2550.0f, r.dstMin, r.dstMax);
      case kRGBA: return Bytes{rr, g, b, 255};
      // Uses the weighted sum, where kGray above asks the colour system, so the two one-byte
      // results may differ.
      case kSpot: return Bytes{static_cast<uint8_t>(Sum(rr, g, b) / 10)};
      case kBGRA: return Bytes{b, g, rr, 255};
      case kRGB: return bgr;
      default: return std::nullopt;
    }
  };
  auto cmyk = [&](const Bytes& c, Key k) -> std::optional<Bytes> {
    switch (k) {
      case kRGB: return Managed(Clr::kTypeCMYK255, Clr::kTypeRGB, c, 3);
      case kCMYK: return c;
      case kGray: return Managed(Clr::kTypeCMYK255, Clr::kTypeGray, c, 1);
      case kLab: return Managed(Clr::kTypeCMYK255, Clr::kTypeLab, c, 3);
      case kRGB48: return Widen(Managed(Clr::kTypeCMYK255, Clr::kTypeRGB, c, 3));
      case kCMYK64: return Widen(c);
      case kGray16:
      // No direct step for these two: the pixel becomes RGB in the colour system and then follows
      // the weighted sum of the RGB case.
      case kFloat: return rgb(Managed(Clr::kTypeCMYK255, Clr::kTypeRGB, c, 3), k);
      case kRGBA: return Managed(Clr::kTypeCMYK255, Clr::kTypeRGBA, c, 4);
      case kSpot:
        // Two managed steps by way of RGB, unlike the direct one for kGray and unlike the weighted
        // sum that RGB sources use for spot.
        return Managed(Clr::kTypeRGB, Clr::kTypeGray,
                       Managed(Clr::kTypeCMYK255, Clr::kTypeRGB, c, 3), 1);
      case kBGRA: return Managed(Clr::kTypeCMYK255, Clr::kTypeBGRA, c, 4);
      default: return std::nullopt;
    }
  };
  switch (from) {
    case kRGB: return rgb(s, to);
    case kCMYK: return cmyk(s, to);
    case kGray:
      switch (to) {
        case kRGB: return Managed(Clr::kTypeGray, Clr::kTypeRGB, s, 3);
        case kCMYK: return Managed(Clr::kTypeGray, Clr::kTypeCMYK255, s, 4);
        case kLab: return Managed(Clr::kTypeGray, Clr::kTypeLab, s, 3);
        // The colour system delivers 16 bits itself here, while CMYK64 below is its 8-bit result
        // widened.
        case kRGB48: return Managed(Clr::kTypeGray, Clr::kTypeRGB48, s, 6);
        case kCMYK64: return Widen(Managed(Clr::kTypeGray, Clr::kTypeCMYK255, s, 4));
        case kGray16: return Widen(s);
        case kFloat: return IntoFloat(s[0], 255.0f, r.dstMin, r.dstMax);
        case kRGBA: return Managed(Clr::kTypeGray, Clr::kTypeRGBA, s, 4);
        case kBGRA: return Managed(Clr::kTypeGray, Clr::kTypeBGRA, s, 4);
        default: return std::nullopt;
      }
    case kSpot: {
      const uint8_t v = s[0];
      switch (to) {
        case kRGB: return Bytes{v, v, v};
        // The byte goes unchanged into the fourth component, without the colour system; CMYK64
        // below does go through it.
        case kCMYK: return Bytes{0, 0, 0, v};
        case kLab: return Managed(Clr::kTypeRGB, Clr::kTypeLab, Bytes{v, v, v}, 3);
        case kRGB48: return Widen(Bytes{v, v, v});
        case kCMYK64: return Widen(Managed(Clr::kTypeGray, Clr::kTypeCMYK255, s, 4));
        case kGray16: return Widen(s);
        case kFloat: return IntoFloat(v, 255.0f, r.dstMin, r.dstMax);
        case kRGBA:
        case kBGRA: return Bytes{v, v, v, 255};
        default: return std::nullopt;
      }
    }
    case kBW: {
      const bool set = s[0] != 0;
      const uint8_t v = set ? 255 : 0;
      switch (to) {
        case kRGB: return Bytes{v, v, v};
        case kCMYK: return Managed(Clr::kTypeRGB, Clr::kTypeCMYK255, Bytes{v, v, v}, 4);
        case kGray:
        case kSpot: return Bytes{v};
        case kLab: return Managed(Clr::kTypeRGB, Clr::kTypeLab, Bytes{v, v, v}, 3);
        // Parentheses give six bytes of value v; braces would make a list of the two bytes 6 and
        // v.
        case kRGB48: return Bytes(6, v);
        // Set by rule, not by the colour system: a set pixel has no ink, a clear one has all four
        // components full.
        case kCMYK64: return Bytes(8, set ? 0 : 255);
        case kGray16: return Bytes(2, v);
        case kRGBA:
        case kBGRA: return Bytes{v, v, v, 255};
        default: return std::nullopt;
      }
    }
    case kLab:
      switch (to) {
        case kRGB: return Managed(Clr::kTypeLab, Clr::kTypeRGB, s, 3);
        case kCMYK: return Managed(Clr::kTypeLab, Clr::kTypeCMYK255, s, 4);
        case kGray: return Managed(Clr::kTypeLab, Clr::kTypeGray, s, 1);
        case kRGB48:
        case kCMYK64:
        case kGray16: return rgb(Managed(Clr::kTypeLab, Clr::kTypeRGB, s, 3), to);
        // Float and spot take the first component, the lightness, as it stands; gray above is
        // managed.
        case kFloat: return IntoFloat(s[0], 255.0f, r.dstMin, r.dstMax);
        case kRGBA: return Managed(Clr::kTypeLab, Clr::kTypeRGBA, s, 4);
        case kSpot: return Bytes{s[0]};
        case kBGRA: return Managed(Clr::kTypeLab, Clr::kTypeBGRA, s, 4);
        default: return std::nullopt;
      }
    case kRGB48: {
      const Bytes hi = High(s);
      switch (to) {
        case kRGB: return hi;
        case kCMYK:
        case kLab:
        case kSpot: return rgb(hi, to);
        // The CMYK case of `rgb` always returns a pixel, so value() cannot throw here.
        case kCMYK64: return Widen(rgb(hi, kCMYK).value());
        case kGray: return Managed(Clr::kTypeRGB48, Clr::kTypeGray, s, 1);
        // Works on the full words, not on their high bytes. The largest sum, 655350, gives 65535
        // and fits the word.
        case kGray16: return Word(Sum(W(s, 2), W(s, 1), W(s, 0)) / 10);
        case kFloat:
          return IntoFloat(Sum(W(s, 2), W(s, 1), W(s, 0)), 655350.0f, r.dstMin, r.dstMax);
        case kRGBA: return Bytes{hi[2], hi[1], hi[0], 255};
        case kBGRA: return Bytes{hi[0], hi[1], hi[2], 255};
        default: return std::nullopt;
      }
    }
    case kCMYK64:
      // CMYK64 has no float conversion although 8-bit CMYK has one, so this must come before the
      // shared lambda, which would return a pixel.
      if (to == kFloat) return std::nullopt;
      return cmyk(High(s), to);
    case kGray16:
      switch (to) {
        case kRGB: return Managed(Clr::kTypeGray16, Clr::kTypeRGB, s, 3);
        case kCMYK: return Managed(Clr::kTypeGray16, Clr::kTypeCMYK255, s, 4);
        case kGray:
        case kSpot: return Bytes{s[1]};
        case kLab: return Managed(Clr::kTypeGray16, Clr::kTypeLab, s, 3);
        case kRGB48: return Managed(Clr::kTypeGray16, Clr::kTypeRGB48, s, 6);
        case kCMYK64: return Widen(Managed(Clr::kTypeGray16, Clr::kTypeCMYK255, s, 4));
        case kFloat: return IntoFloat(W(s, 0), 65535.0f, r.dstMin, r.dstMax);
        case kRGBA: return Managed(Clr::kTypeGray16, Clr::kTypeRGBA, s, 4);
        case kBGRA: return Managed(Clr::kTypeGray16, Clr::kTypeBGRA, s, 4);
        default: return std::nullopt;
      }
    case kFloat: {
      const float f = AsFloat(s);
      switch (to) {
        case kGray:
        case kSpot: return Bytes{static_cast<uint8_t>(OutOfFloat(f, r.srcMin, r.srcMax, 255.0f))};
        case kGray16: return Word(OutOfFloat(f, r.srcMin, r.srcMax, 65535.0f));
        case kFloat: {
          // With equal ranges the bytes are returned as they are, so values outside the range are
          // not clamped.
          if (r.dstMin == r.srcMin && r.dstMax == r.srcMax) return s;
          const float factor =
              r.srcMin < r.srcMax ? (r.dstMax - r.dstMin) / (r.srcMax - r.srcMin) : 0.0f;
          const float scaled = (f - r.srcMin) * factor;
          float v = scaled + r.dstMin;
          // Clamps to the destination range. From 0 to 1 into 0 to 100, 0.25 becomes 25 and 1.5
          // becomes 100. A NaN fails both comparisons and passes through.
          if (v < r.dstMin) v = r.dstMin;
          if (v > r.dstMax) v = r.dstMax;
          return FloatBytes(v);
        }
        default: return std::nullopt;
      }
    }
    case kRGBA:
    case kBGRA: {
      const Bytes bgr = from == kRGBA ? Bytes{s[2], s[1], s[0]} : Bytes{s[0], s[1], s[2]};
      // The managed steps get the four-byte pixel under its own type; only the formulas in `rgb`
      // need the reordered B, G, R bytes.
      const uint16_t self = from == kRGBA ? Clr::kTypeRGBA : Clr::kTypeBGRA;
      switch (to) {
        case kCMYK: return Managed(self, Clr::kTypeCMYK255, s, 4);
        case kGray: return Managed(self, Clr::kTypeGray, s, 1);
        case kLab: return Managed(self, Clr::kTypeLab, s, 3);
        case kCMYK64: return Widen(Managed(self, Clr::kTypeCMYK255, s, 4));
        case kRGBA:
        // Equal types returned at the top, so this is always a change of order: the first and
        // third bytes swap and the alpha is kept.
        case kBGRA: return Bytes{s[2], s[1], s[0], s[3]};
        default: return rgb(bgr, to);
      }
    }
  }
  return std::nullopt;
}

}  // namespace conversion_model
