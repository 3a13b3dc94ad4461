// Index arithmetic of the fixed 236-colour system palette.
#include "core/rowkernels/system_palette.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/palette/pal_lookup.h"
#include "qmkrip/palette.h"

namespace {

// The cube digit (0 to 5) of one channel.
int CubeDigit(int c) { return std::clamp(c + 25, 0, 255) / 51; }

}  // namespace

uint8_t RGBToSystemPaletteIndex(int r, int g, int b) {
  if (r == g && g == b) {
    const int v = r;
    if (v <= 0) return 0;
    // The second test takes over from v = 249 (5 * 249 + 33 = 1278). The largest value left, 248,
    // gives 1273 / 67 = 19 and so index 235, the last gray; 128 gives 673 / 67 = 10, index 226.
    if (v >= 255 || 5 * v + 33 >= 1275) return 215;  // white of the cube
    return static_cast<uint8_t>(216 + (5 * v + 33) / 67);
  }
  // The digits form a base-6 number with red highest: (255, 128, 0) has digits 5, 3 and 0, which
  // gives 180 + 18 + 0 = 198.
  return static_cast<uint8_t>(36 * CubeDigit(r) + 6 * CubeDigit(g) + CubeDigit(b));
}

void MapGrayToPaletteIndices(uint8_t* dst, __RPALETTE* palette, const uint8_t* gray, int n) {
  if (n <= 0) return;
  if (palette && palette->palType == R_PAL_SYSTEM) {
    for (int i = 0; i < n; ++i) dst[i] = RGBToSystemPaletteIndex(gray[i], gray[i], gray[i]);
    return;
  }
  RPALLOOKUP* lookup = palette ? GetPalLookup(palette) : nullptr;
  const RGBDATA* entries = lookup ? GetPalLookupEntries(palette, lookup) : nullptr;
  if (!entries) {
    std::memset(dst, 0, static_cast<size_t>(n));
    return;
  }
  // One search per gray level at most.
  int16_t known[256];
  // -1 marks a level not searched yet. It cannot clash with a stored index, because the result is
  // masked to 0 to 255 before it is kept.
  std::fill(std::begin(known), std::end(known), int16_t{-1});
  for (int i = 0; i < n; ++i) {
    const uint8_t v = gray[i];
    if (known[v] < 0) {
      known[v] = static_cast<int16_t>(GetNearestPalIndexCached(lookup, v, v, v, entries) & 0xFF);
    }
    dst[i] = static_cast<uint8_t>(known[v]);
  }
}
