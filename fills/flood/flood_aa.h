// Anti-aliased flood masks: the region of the one-bit flood written as 255
// into a soft mask, and the unfillable pixels around it given a coverage
// read from a curve over their colour distance to the seed.
#pragma once

#include <cstdint>
#include <vector>

#include "fills/flood/flood_tables.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"

struct _RS;

struct AntialiasFloodTables {
  FloodToleranceTables tolerance;
  uint16_t seed[4] = {};  // the seed's components in the pixel's channel order
  uint32_t level = 0;     // 0 .. 255, from the fill mode's end colour
  std::vector<uint8_t> coverage;  // by colour distance 0 .. n; empty for one-bit sources
  int model = 0;
  uint8_t palette[256][3] = {};  // blue, green, red of each palette entry
};

// The level of the fill mode's end colour.
uint32_t AntialiasFloodLevel(const CLR_COLORSPEC& end, const ColorSystem::ColorContext& context);
// The n + 1 entries of the coverage curve for `level`.
std::vector<uint8_t> AntialiasCoverageCurve(uint32_t level, int32_t n);

// Max + (sum of the other two) / 4 of three absolute differences.
inline int32_t ColorDistance3(int32_t a, int32_t b, int32_t c) {
  a = a < 0 ? -a : a;
  b = b < 0 ? -b : b;
  c = c < 0 ? -c : c;
  const int32_t mx = a > b ? (a > c ? a : c) : (b > c ? b : c);
  return mx + (a + b + c - mx) / 4;
}

// 1 on success; the tables are filled as far as the set-up got.
int SetupAntialiasFloodTables(_RIMAGE* source, int32_t x, int32_t y, const _RFILLMODE* fillMode,
                              const ColorSystem::ColorContext& context,
                              AntialiasFloodTables& tables);

// Writes the region around device pixel (x, y) into `softMask` (the source's
// size, all 0 on entry). 1 on success, also when nothing was filled.
int BuildAntialiasFloodMask(_RS* rs, _RIMAGE* softMask, _RIMAGE* source,
                            const _RFILLMODE* fillMode, int32_t x, int32_t y, int* cancelled);

int AntialiasFloodFillWithFillMode(_RS* rs, _RIMAGE* image, const POINT* deviceSeed);
