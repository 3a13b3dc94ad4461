// Index arithmetic of the fixed 236-colour system palette.
#pragma once

#include <cstdint>

// The index (0 to 235) of the system palette colour for (r, g, b): a gray
// maps onto the twenty grays (216 to 235; 0 black, 215 white), any other
// colour onto the 6 x 6 x 6 cube.
uint8_t RGBToSystemPaletteIndex(int r, int g, int b);
