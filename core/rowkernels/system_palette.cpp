// Index arithmetic of the fixed 236-colour system palette.
#include "core/rowkernels/system_palette.h"

#include <algorithm>

namespace {

// The cube digit (0 to 5) of one channel.
int CubeDigit(int c) { return std::clamp(c + 25, 0, 255) / 51; }

}  // namespace

uint8_t RGBToSystemPaletteIndex(int r, int g, int b) {
  if (r == g && g == b) {
    const int v = r;
    if (v <= 0) return 0;
    if (v >= 255 || 5 * v + 33 >= 1275) return 215;  // white of the cube
    return static_cast<uint8_t>(216 + (5 * v + 33) / 67);
  }
  return static_cast<uint8_t>(36 * CubeDigit(r) + 6 * CubeDigit(g) + CubeDigit(b));
}
