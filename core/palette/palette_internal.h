// Palette internals: where a palette keeps its entries, and its allocation.
#pragma once

#include <cstdint>

#include "qmkrip/palette.h"

// The kind of entries a palette holds.
enum class PalEntryKind {
  kRGB,        // three bytes each (RGBDATA), every type but 7 and 8
  kCMYK,       // four bytes each (CMYKDATA), type 7
  kColorSpec,  // colour values in a separate array, type 8
};

inline PalEntryKind PaletteEntryKind(const __RPALETTE* pal) {
  if (pal->palType == R_PAL_CMYK) return PalEntryKind::kCMYK;
  if (pal->palType == R_PAL_COLORSPEC) return PalEntryKind::kColorSpec;
  return PalEntryKind::kRGB;
}

// The entries behind the header; valid only for the palette's own entry kind.
inline RGBDATA* PaletteRGBEntries(__RPALETTE* pal) { return reinterpret_cast<RGBDATA*>(pal + 1); }
inline const RGBDATA* PaletteRGBEntries(const __RPALETTE* pal) {
  return reinterpret_cast<const RGBDATA*>(pal + 1);
}
inline CMYKDATA* PaletteCMYKEntries(__RPALETTE* pal) {
  return reinterpret_cast<CMYKDATA*>(pal + 1);
}
inline const CMYKDATA* PaletteCMYKEntries(const __RPALETTE* pal) {
  return reinterpret_cast<const CMYKDATA*>(pal + 1);
}
inline CLR_COLORSPEC*& PaletteColorSpecs(__RPALETTE* pal) {
  return *reinterpret_cast<CLR_COLORSPEC**>(pal + 1);
}
inline CLR_COLORSPEC* PaletteColorSpecs(const __RPALETTE* pal) {
  return *reinterpret_cast<CLR_COLORSPEC* const*>(pal + 1);
}

// A palette of `type` with `count` zeroed entries (default colour values for
// type 8), lookup kind 0 and no lookup; null for a count below 1 or no memory.
__RPALETTE* AllocPalette(uint16_t type, int16_t count);

// Number of entries of the fixed palettes.
constexpr int16_t kSystemPaletteSize = 236;
constexpr int16_t k16ColorPaletteSize = 16;

// Writes the 236 entries of the system palette.
void FillSystemPalette(RGBDATA* entries);
