// Index arithmetic of the fixed 236-colour system palette.
#pragma once

#include <cstdint>

// The index (0 to 235) of the system palette colour for (r, g, b): a gray
// maps onto the twenty grays (216 to 235; 0 black, 215 white), any other
// colour onto the 6 x 6 x 6 cube.
uint8_t RGBToSystemPaletteIndex(int r, int g, int b);

struct __RPALETTE;

// n gray values mapped to indices of `palette`: for the 236-colour palette
// by RGBToSystemPaletteIndex(v, v, v), for any other the nearest entry to
// (v, v, v) through the palette's nearest-colour lookup (lowest index on
// ties); 0 for every value when no lookup can be made or the palette is null.
void MapGrayToPaletteIndices(uint8_t* dst, __RPALETTE* palette, const uint8_t* gray, int n);
