// The 16-colour palette's index by arithmetic, four-bit index rows expanded
// to colour bytes, and four-bit rows remapped between two palettes.
#pragma once

#include <cstdint>

struct __RPALETTE;

// Writes i * i into squares[i] for i from -255 to 255 (`squares` points at
// the entry for 0 of a 511-entry table).
void FillSquaresTable(uint32_t* squares);
// The nearest of the 16-colour palette's 128-level colour, 255-level colour
// and gray 192 to (r, g, b); ties prefer the 128 level, then the 255 level.
// Squares of differences outside -255..255 are computed directly.
int Nearest16ColorIndex(const uint32_t* squares, int r, int g, int b);
// n four-bit indices from the nibble offset (nonzero: the low nibble first)
// expanded to the B, G, R bytes of their entries; an index at or beyond the
// count reads entry 0, a missing or empty palette black.
void Map4BitIndicesToBGR(uint8_t* dst, const uint8_t* src, int nibbleOffset, __RPALETTE* palette,
                         int n);
// For the first 16 entries of `src`: the destination index (the 16-colour
// rule for a destination of that type, else the nearest entry, 0 without a
// lookup) in `low` and shifted left by 4 in `high`. Slots beyond the source
// count map to 0.
void BuildNibbleRemapTables(uint8_t* low, uint8_t* high, __RPALETTE* src, __RPALETTE* dst);
// n four-bit indices from the source bit offset (0 or 4) written through the
// tables to the destination bit offset (0 or 4); the nibbles not written keep
// their values.
void RemapPal4Nibbles(uint8_t* dst, int dstBitOffset, const uint8_t* src, int srcBitOffset, int n,
                      const uint8_t* low, const uint8_t* high);
