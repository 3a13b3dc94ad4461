// Shared lookup tables: constant data that exists from the moment the library
// is loaded and is never freed, read by every thread without locking (images
// can be made and painted outside RIPInitialize/RIPShutdown).
#pragma once

#include <cstdint>

// 65536 entries indexed by the product a * b of two bytes (0 .. 65025): the
// product scaled back to 0 .. 255, with t[255 * v] == v and
// t[x] == 255 - t[65025 - x]. Entries above 65025 are 0.
extern const uint8_t* const Div255Table;

// Soft-light helpers, filled at load from Div255Table:
// SoftLightTables[0][i] = Div255Table[i * i], SoftLightTables[1][i] = 255 * sqrt(i / 255).
extern uint8_t SoftLightTables[2][256];

// Anti-aliasing coverage by distance from an edge: filter width 1 (640
// entries, edges of lines, polygons, curves and ellipses) and width 2 (768
// entries, the anti-aliased polygon scan fill), 255 fully covered.
extern const uint8_t* const AACoverageTable1;
extern const uint8_t* const AACoverageTable2;
inline constexpr int kAACoverageTable1Size = 640;
inline constexpr int kAACoverageTable2Size = 768;

// One block of 3584 bytes: per byte value its set-bit count (bytes 0-255), its
// bit-reversed value (256-511), the set bits of its four bit pairs (512-1535),
// of its two nibbles followed by two zeros (1536-2559), and 256 int32 indices
// of its highest set bit, -1 for 0 (2560-3583, also reached through
// BitCountHighestBit).
extern const uint8_t* const BitCountTables;
extern const int32_t* const BitCountHighestBit;
inline constexpr int kBitCountTablesSize = 3584;
