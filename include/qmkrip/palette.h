// Palettes: the palette record, palette types, and palette functions.
#pragma once

#include <cstdint>
#include <memory>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

class CLR_COLORSPEC;
struct RPALLOOKUP;

// Palette types.
enum R_PAL_ENUM : uint16_t {
  R_PAL_BW = 1,         // black, white
  R_PAL_GRAY = 2,       // gray entries
  R_PAL_GRAYRAMP = 3,   // the 256 grays 0..255 in order
  R_PAL_COLOR = 4,      // colour entries
  R_PAL_SYSTEM = 5,     // the fixed 236-colour system palette
  R_PAL_16COLOR = 6,    // the fixed 16-colour palette
  R_PAL_CMYK = 7,       // CMYK entries (CMYKDATA)
  R_PAL_COLORSPEC = 8,  // colour-value entries (CLR_COLORSPEC)
};

// One palette entry of every type but 7 and 8, in the entries' byte order.
struct RGBDATA {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
};

// One entry of a CMYK palette (type 7), 0 no ink to 255 full ink.
struct CMYKDATA {
  uint8_t cyan;
  uint8_t magenta;
  uint8_t yellow;
  uint8_t black;
};

// The palette record, allocated with malloc. Its entries follow it in the same
// block: three bytes each (RGBDATA) for every type but 7 and 8, four bytes each
// (CMYKDATA) for type 7; for type 8 the block holds one pointer to a separate
// array of CLR_COLORSPEC values.
struct __RPALETTE {
  uint16_t palType;     // R_PAL_ENUM
  int16_t count;        // entries, at least 1
  uint32_t lookupKind;  // 1 when `lookup` is an RPALLOOKUP
  RPALLOOKUP* lookup;   // nearest-colour lookup, made on first use
  // entries follow
};

struct _RIMAGE;

// Creation and destruction. Types 1, 3, 5 and 6 have fixed entries (count is
// ignored); types 2, 4, 7 and 8 get `count` zeroed entries (default colour
// values for type 8). Null for another type, a count below 1 or no memory.
QMKRIP_API __RPALETTE* RIPCreatePalette(uint16_t type, int16_t count);
// Destroys the lookup, the colour values of type 8 and the palette; 1, also for null.
QMKRIP_API int RIPDestroyPalette(__RPALETTE* pal);

// Fields: type (0 for null), entry count (-1 for null), and the bytes of the
// entries (3 per entry, 4 for type 7, 40 per colour value for type 8; 0 for null).
QMKRIP_API int16_t RIPGetPaletteType(const __RPALETTE* pal);
QMKRIP_API int16_t RIPGetPaletteSize(const __RPALETTE* pal);
QMKRIP_API uint32_t RIPGetPaletteColorDataSize(const __RPALETTE* pal);
// Sets the type from the entries: 1, 2, 3, 4, 5 or 6. 0 for null, else 1.
QMKRIP_API int RIPDeterminePaletteType(__RPALETTE* pal);

// Entry access in the palette's own entry kind. 1, or 0 for a null palette, an
// index not below the count, or a form that does not match the entries.
QMKRIP_API int RIPSetPaletteEntry(__RPALETTE* pal, uint16_t index, uint8_t red, uint8_t green,
                                  uint8_t blue);
QMKRIP_API int RIPGetPaletteEntry(const __RPALETTE* pal, uint8_t* red, uint8_t* green,
                                  uint8_t* blue, uint16_t index);
QMKRIP_API int RIPSetPaletteEntry(__RPALETTE* pal, uint16_t index, CMYKDATA cmyk);
QMKRIP_API int RIPGetPaletteEntry(const __RPALETTE* pal, CMYKDATA* cmyk, uint16_t index);
QMKRIP_API int RIPSetPaletteEntry(__RPALETTE* pal, uint16_t index, const CLR_COLORSPEC& color);
QMKRIP_API int RIPGetPaletteEntry(const __RPALETTE* pal, CLR_COLORSPEC& color, uint16_t index);

// Duplication and comparison.
QMKRIP_API __RPALETTE* RIPDuplicatePalette(const __RPALETTE* pal);
// Replaces an image's palette that it does not own by an owned duplicate.
QMKRIP_API bool RIPDuplicateAndOwnPalette(_RIMAGE* image);
// Copies src's entries into dst when dst has room and both hold the same entry kind.
QMKRIP_API bool RIPDuplicatePaletteTable(__RPALETTE* dst, const __RPALETTE* src);
// 1 when both palettes have the same count and equal entries of the same kind.
QMKRIP_API int RIPArePalettesEquivalent(const __RPALETTE* a, const __RPALETTE* b);
// A new type-8 palette holding the entries as colour values.
QMKRIP_API __RPALETTE* RIPConvertPaletteToCS(const __RPALETTE* pal);

// Nearest-colour lookup (kind 1 only). Callers reset the lookup after changing entries.
QMKRIP_API int RIPCreatePalLookup(__RPALETTE* pal, uint16_t kind);
QMKRIP_API int RIPDestroyPalLookup(__RPALETTE* pal);
QMKRIP_API int RIPResetPalLookup(__RPALETTE* pal);
// Index of the entry of least squared distance, lowest index on ties; 0 when
// no lookup can be had (null palette, more than 256 entries, types 7 and 8).
QMKRIP_API uint16_t RIPGetNearestPalIndex(__RPALETTE* pal, uint8_t red, uint8_t green,
                                          uint8_t blue);
// Writes the nearest entry to `out` (unchanged when there is none).
QMKRIP_API void RIPGetNearestPalColor(__RPALETTE* pal, const RGBDATA* in, RGBDATA* out);

// Owning wrappers. The deleter destroys the palette as RIPDestroyPalette does.
class QMKRIP_API CleanupRPalette {
 public:
  void operator()(__RPALETTE* pal) const;
};
QMKRIP_API std::unique_ptr<__RPALETTE, CleanupRPalette> make_upRPALETTE(__RPALETTE* pal);
// Throws std::bad_alloc (after destroying the palette) when the control block
// cannot be allocated.
QMKRIP_API std::shared_ptr<__RPALETTE> make_spRPALETTE(__RPALETTE* pal);
