// The nearest-colour lookup of palettes: a box tree over the RGB cube whose
// leaves are 8 x 8 x 8 colour cells, each resolving once to the few palette
// entries that can be nearest to a colour in it, plus a cache of those lists.
// Every lookup is guarded by one process-wide critical section.
#pragma once

#include <cstdint>

#include "qmkrip/palette.h"

struct PalLookupNode;
struct PalLookupBlock;

// Cells of the cache: 5 bits per channel.
constexpr uint32_t kPalLookupCells = 32768;

struct RPALLOOKUP {
  uint32_t count;          // entries of the palette served, 1 to 256
  uint32_t cellSize;       // 8
  uint32_t keyBits;        // 5
  uint32_t squares[511];   // d * d for d from -255 to 255
  const uint32_t* square;  // squares + 255, indexed by d
  PalLookupNode* root;     // box tree, made on demand
  PalLookupBlock* blocks;  // newest first; hold the nodes and the candidate lists
  uint32_t cacheSize;      // bytes of `cache`
  uint8_t** cache;         // per cell: (candidates - 1), then the candidates; null until asked
  RGBDATA* rgbEntries;     // RGB copy of CMYK and colour-value entries, else null
};

// The palette's lookup, made on first use (under a process-wide mutex); null
// when it cannot be made.
RPALLOOKUP* GetPalLookup(__RPALETTE* pal);

// The three-byte entries a lookup of `pal` searches: the palette's own, or the
// lookup's RGB copy for CMYK and colour-value palettes. Null without lookup.
const RGBDATA* GetPalLookupEntries(const __RPALETTE* pal, const RPALLOOKUP* lookup);

// The index of the entry nearest to (red, green, blue), lowest index on equal
// distances within a cell's candidates; 0 when the lookup or the entries are
// missing or memory runs out.
uint16_t GetNearestPalIndexCached(RPALLOOKUP* lookup, uint8_t red, uint8_t green, uint8_t blue,
                                  const RGBDATA* entries);

// The candidate entries of the cache cell holding (red, green, blue), in the
// order GetNearestPalIndexCached visits them, copied into `out` up to
// `capacity` entries: searching them the same way gives its index without
// taking the lock again for that cell. The number of candidates (which may
// exceed `capacity`), 0 when the lookup or the entries are missing or memory
// runs out.
int GetPalLookupCellCandidates(RPALLOOKUP* lookup, uint8_t red, uint8_t green, uint8_t blue,
                               const RGBDATA* entries, uint8_t* out, int capacity);

// The largest squared distance from any colour to its nearest entry, taken
// over the boxes of 32 levels per channel (for sizing dithering errors).
int GetPalLookupErrorBound(RPALLOOKUP* lookup, const RGBDATA* entries);
