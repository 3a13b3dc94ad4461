// Shared lookup tables. They exist from a successful RIPInitialize to the
// RIPShutdown that brings the library's reference count back to 0, and are
// read by every thread without locking in between.
#pragma once

#include <cstdint>

// 65536 entries indexed by the product a * b of two bytes (0 .. 65025): the
// product scaled back to 0 .. 255, with t[255 * v] == v and
// t[x] == 255 - t[65025 - x]. Entries above 65025 are 0.
extern const uint8_t* Div255Table;

// Soft-light helpers, rebuilt with Div255Table:
// SoftLightTables[0][i] = Div255Table[i * i], SoftLightTables[1][i] = 255 * sqrt(i / 255).
extern uint8_t SoftLightTables[2][256];

// Anti-aliasing coverage by distance from an edge: filter width 1 (640
// entries, edges of lines, polygons, curves and ellipses) and width 2 (768
// entries, the anti-aliased polygon scan fill), 255 fully covered.
extern const uint8_t* AACoverageTable1;
extern const uint8_t* AACoverageTable2;
inline constexpr int kAACoverageTable1Size = 640;
inline constexpr int kAACoverageTable2Size = 768;

// One block of 3584 bytes: per byte value its set-bit count (bytes 0-255), its
// bit-reversed value (256-511), the set bits of its four bit pairs (512-1535),
// of its two nibbles followed by two zeros (1536-2559), and 256 int32 indices
// of its highest set bit, -1 for 0 (2560-3583, also reached through
// BitCountHighestBit).
extern const uint8_t* BitCountTables;
extern const int32_t* BitCountHighestBit;
inline constexpr int kBitCountTablesSize = 3584;
