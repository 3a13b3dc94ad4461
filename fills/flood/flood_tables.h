// The colour decision of the flood fills: per-channel accept tables built
// from the seed colour and the fill mode's tolerance colours, the tests of a
// pixel and of a solid-colour tile, and the limit image of the pixels that an
// image's own mask and alpha image allow.
#pragma once

#include <cstdint>

#include "platform/zndclr/zndclr.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"

struct __RPALETTE;

// Tolerance models, as colour-spec types.
constexpr int kFloodModelCMYK = 3;
constexpr int kFloodModelRGB = 5;
constexpr int kFloodModelHSB = 6;
constexpr int kFloodModelBW = 8;
constexpr int kFloodModelGray = 9;

// 0 / 1 per channel value. T1 holds the hue table (360 entries) in the HSB
// model and one flag per palette index for paletted images.
struct FloodToleranceTables {
  uint8_t t1[361];
  uint8_t t2[256];
  uint8_t t3[256];
  uint8_t t4[256];
};

// The tables for a seed colour (as read from the image) and the fill mode's
// start (below the seed) and end (above it) colours; the model, 0 when the
// seed cannot be converted to it.
int BuildFloodToleranceTables(uint32_t imageType, const __RPALETTE* palette,
                              FloodToleranceTables& tables, const _RFILLMODE* fillMode,
                              CLR_COLORSPEC seed, const ColorSystem::ColorContext& context);

// The HSB test of an RGB triple against the hue, saturation and brightness
// tables.
inline int MatchHSBTolerance(uint32_t r, uint32_t g, uint32_t b, const uint8_t* hue,
                             const uint8_t* saturation, const uint8_t* brightness) {
  uint32_t max = r > g ? r : g;
  if (b > max) max = b;
  if (!brightness[max]) return 0;
  if (max == 0) return saturation[0] ? 1 : 0;
  uint32_t min = r < g ? r : g;
  if (b < min) min = b;
  const uint32_t delta = max - min;
  const uint32_t sat = delta * 255u / max;
  if (!saturation[sat]) return 0;
  if (sat == 0) return 1;  // a gray has no hue
  int32_t h;
  if (r == max) {
    h = int32_t(g) - int32_t(b);
  } else if (g == max) {
    h = 2 * int32_t(delta) + int32_t(b) - int32_t(r);
  } else {
    h = 4 * int32_t(delta) + int32_t(r) - int32_t(g);
  }
  int32_t value = (h * 60 + int32_t(delta / 2)) / int32_t(delta);
  if (value < 0) value += 360;
  return hue[value] ? 1 : 0;
}
int MatchCMYKHSBTolerance(uint8_t c, uint8_t m, uint8_t y, uint8_t k,
                          const FloodToleranceTables& tables,
                          const ColorSystem::ColorContext& context);
int MatchLabHSBTolerance(uint8_t l, uint8_t a, uint8_t b, const FloodToleranceTables& tables,
                         const ColorSystem::ColorContext& context);

// Whether the fill mode's start colour is the maximum of its model, so that
// every pixel matches.
int FillModeAcceptsAll(const _RFILLMODE* fillMode);

// The colour test of a solid tile of `source` holding `colour`.
int SolidColorMatchesTolerance(_RIMAGE* source, const CLR_COLORSPEC& colour,
                               const FloodToleranceTables& tables, int model,
                               const ColorSystem::ColorContext& context);

// The one-bit image of the pixels the source's mask and alpha image (and the
// caller's limit image) allow. On success *limit is null (no limit), the
// caller's image or a new image the caller destroys; *empty is 1 when the
// mask and alpha rectangles leave nothing. The source's mask is never
// written. 1 on success, 0 on failure with nothing allocated.
int BuildFloodLimitImage(_RIMAGE** limit, int* empty, _RIMAGE* source, _RIMAGE* callerLimit,
                         const ColorSystem::ColorContext& context);

// How the flood scans read a pixel of a source type.
enum class FloodPixelKind : uint8_t {
  kNone,
  kBGR,
  kRGBA,
  kBGRA,
  kCMYK,
  kLab,
  kBGR48,
  kByte,
  kGray16,
  kBit,
  kPal1,
  kPal4,
  kPal8,
};
FloodPixelKind FloodPixelKindOf(const _RIMAGE* image);
