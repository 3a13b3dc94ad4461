// Palette objects: creation of every palette type, entry access, duplication,
// comparison, type determination and conversion into colour values.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/palette/palette_internal.h"
#include "core/alloc/alloc.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

// The 16-colour palette as (red, green, blue).
constexpr std::array<std::array<uint8_t, 3>, k16ColorPaletteSize> k16Colors = {{
    {0, 0, 0},
    {128, 0, 0},
    {0, 128, 0},
    {128, 128, 0},
    {0, 0, 128},
    {128, 0, 128},
    {0, 128, 128},
    {128, 128, 128},
    {192, 192, 192},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {0, 0, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

constexpr RGBDATA Gray(uint8_t level) { return RGBDATA{level, level, level}; }

bool IsGray(const RGBDATA& e) { return e.red == e.green && e.green == e.blue; }

bool SameRGB(const RGBDATA& a, const RGBDATA& b) {
  return a.blue == b.blue && a.green == b.green && a.red == b.red;
}

bool SameCMYK(const CMYKDATA& a, const CMYKDATA& b) {
  return a.cyan == b.cyan && a.magenta == b.magenta && a.yellow == b.yellow && a.black == b.black;
}

// Colour values are equal when their types and stored bytes are.
bool SameColorValue(const CLR_COLORSPEC& a, const CLR_COLORSPEC& b) {
  constexpr size_t kStoredBytes = 16;  // GetRAWColor's size
  return a.GetType() == b.GetType() &&
         std::memcmp(a.GetRAWColor(), b.GetRAWColor(), kStoredBytes) == 0;
}

void Fill16ColorPalette(RGBDATA* entries) {
  for (int i = 0; i < k16ColorPaletteSize; ++i) {
    entries[i] = RGBDATA{k16Colors[i][2], k16Colors[i][1], k16Colors[i][0]};
  }
}

// Whether the first `count` entries equal the fixed palette that `fill` writes.
template <size_t N>
bool EqualsFixedPalette(const RGBDATA* entries, void (*fill)(RGBDATA*)) {
  std::array<RGBDATA, N> fixed;
  fill(fixed.data());
  return std::equal(fixed.begin(), fixed.end(), entries, SameRGB);
}

// The type that a palette of three-byte entries has by its entries.
R_PAL_ENUM TypeFromEntries(const RGBDATA* entries, int count) {
  const bool allGray = std::all_of(entries, entries + count, IsGray);
  if (count == 2) {
    if (!allGray) return R_PAL_COLOR;
    return entries[0].red == 0 && entries[1].red == 255 ? R_PAL_BW : R_PAL_GRAY;
  }
  if (allGray) {
    for (int i = 0; i < count; ++i) {
      if (entries[i].red != static_cast<uint8_t>(i)) return R_PAL_GRAY;
    }
    return R_PAL_GRAYRAMP;
  }
  if (count == kSystemPaletteSize &&
      EqualsFixedPalette<kSystemPaletteSize>(entries, FillSystemPalette)) {
    return R_PAL_SYSTEM;
  }
  if (count == k16ColorPaletteSize &&
      EqualsFixedPalette<k16ColorPaletteSize>(entries, Fill16ColorPalette)) {
    return R_PAL_16COLOR;
  }
  return R_PAL_COLOR;
}

bool ValidIndex(const __RPALETTE* pal, uint16_t index) { return pal && index < pal->count; }

// Copies `count` entries of `src` into `dst`, both of `src`'s entry kind.
void CopyEntries(__RPALETTE* dst, const __RPALETTE* src, int count) {
  switch (PaletteEntryKind(src)) {
    case PalEntryKind::kRGB:
      std::memmove(PaletteRGBEntries(dst), PaletteRGBEntries(src), sizeof(RGBDATA) * count);
      break;
    case PalEntryKind::kCMYK:
      std::memmove(PaletteCMYKEntries(dst), PaletteCMYKEntries(src), sizeof(CMYKDATA) * count);
      break;
    case PalEntryKind::kColorSpec:
      std::copy_n(PaletteColorSpecs(src), count, PaletteColorSpecs(dst));
      break;
  }
}

}  // namespace

__RPALETTE* AllocPalette(uint16_t type, int16_t count) {
  if (count < 1) return nullptr;
  size_t entryBytes = sizeof(RGBDATA) * static_cast<size_t>(count);
  if (type == R_PAL_CMYK) entryBytes = sizeof(CMYKDATA) * static_cast<size_t>(count);
  if (type == R_PAL_COLORSPEC) entryBytes = sizeof(CLR_COLORSPEC*);
  auto* pal = static_cast<__RPALETTE*>(RipCalloc(1, sizeof(__RPALETTE) + entryBytes));
  if (!pal) return nullptr;
  pal->palType = type;
  pal->count = count;
  if (type == R_PAL_COLORSPEC) {
    PaletteColorSpecs(pal) = RipNewArray<CLR_COLORSPEC>(static_cast<size_t>(count));
    if (!PaletteColorSpecs(pal)) {
      std::free(pal);
      return nullptr;
    }
  }
  return pal;
}

void FillSystemPalette(RGBDATA* entries) {
  // The 6 x 6 x 6 colour cube, red varying slowest and blue fastest.
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        entries[36 * r + 6 * g + b] =
            RGBDATA{static_cast<uint8_t>(51 * b), static_cast<uint8_t>(51 * g),
                    static_cast<uint8_t>(51 * r)};
      }
    }
  }
  // Then 20 grays from black to white.
  for (int i = 0; i < 20; ++i) entries[216 + i] = Gray(static_cast<uint8_t>(i * 255 / 19));
}

__RPALETTE* RIPCreatePalette(uint16_t type, int16_t count) {
  __RPALETTE* pal = nullptr;
  switch (type) {
    case R_PAL_BW:
      pal = AllocPalette(type, 2);
      if (pal) {
        PaletteRGBEntries(pal)[0] = Gray(0);
        PaletteRGBEntries(pal)[1] = Gray(255);
      }
      break;
    case R_PAL_GRAYRAMP:
      pal = AllocPalette(type, 256);
      if (pal) {
        for (int i = 0; i < 256; ++i) PaletteRGBEntries(pal)[i] = Gray(static_cast<uint8_t>(i));
      }
      break;
    case R_PAL_SYSTEM:
      pal = AllocPalette(type, kSystemPaletteSize);
      if (pal) FillSystemPalette(PaletteRGBEntries(pal));
      break;
    case R_PAL_16COLOR:
      pal = AllocPalette(type, k16ColorPaletteSize);
      if (pal) Fill16ColorPalette(PaletteRGBEntries(pal));
      break;
    case R_PAL_GRAY:
    case R_PAL_COLOR:
    case R_PAL_CMYK:
    case R_PAL_COLORSPEC: pal = AllocPalette(type, count); break;
    default: break;
  }
  return pal;
}

int RIPDestroyPalette(__RPALETTE* pal) {
  if (!pal) return 1;
  RIPDestroyPalLookup(pal);
  if (pal->palType == R_PAL_COLORSPEC) delete[] PaletteColorSpecs(pal);
  std::free(pal);
  return 1;
}

int16_t RIPGetPaletteType(const __RPALETTE* pal) {
  return pal ? static_cast<int16_t>(pal->palType) : 0;
}

int16_t RIPGetPaletteSize(const __RPALETTE* pal) { return pal ? pal->count : -1; }

uint32_t RIPGetPaletteColorDataSize(const __RPALETTE* pal) {
  if (!pal) return 0;
  const auto count = static_cast<uint32_t>(pal->count);
  switch (PaletteEntryKind(pal)) {
    case PalEntryKind::kCMYK: return sizeof(CMYKDATA) * count;
    case PalEntryKind::kColorSpec:
      return sizeof(CLR_COLORSPEC) * count;  // 40 bytes per colour value
    case PalEntryKind::kRGB: break;
  }
  return sizeof(RGBDATA) * count;
}

int RIPDeterminePaletteType(__RPALETTE* pal) {
  if (!pal) return 0;
  // CMYK and colour-value palettes are of their entry kind's type already.
  if (PaletteEntryKind(pal) == PalEntryKind::kRGB) {
    pal->palType = TypeFromEntries(PaletteRGBEntries(pal), pal->count);
  }
  return 1;
}

int RIPSetPaletteEntry(__RPALETTE* pal, uint16_t index, uint8_t red, uint8_t green, uint8_t blue) {
  if (!ValidIndex(pal, index) || PaletteEntryKind(pal) != PalEntryKind::kRGB) return 0;
  PaletteRGBEntries(pal)[index] = RGBDATA{blue, green, red};
  return 1;
}

int RIPGetPaletteEntry(const __RPALETTE* pal, uint8_t* red, uint8_t* green, uint8_t* blue,
                       uint16_t index) {
  if (!ValidIndex(pal, index) || PaletteEntryKind(pal) != PalEntryKind::kRGB) return 0;
  const RGBDATA& e = PaletteRGBEntries(pal)[index];
  if (red) *red = e.red;
  if (green) *green = e.green;
  if (blue) *blue = e.blue;
  return 1;
}

int RIPSetPaletteEntry(__RPALETTE* pal, uint16_t index, CMYKDATA cmyk) {
  if (!ValidIndex(pal, index) || PaletteEntryKind(pal) != PalEntryKind::kCMYK) return 0;
  PaletteCMYKEntries(pal)[index] = cmyk;
  return 1;
}

int RIPGetPaletteEntry(const __RPALETTE* pal, CMYKDATA* cmyk, uint16_t index) {
  if (!cmyk || !ValidIndex(pal, index) || PaletteEntryKind(pal) != PalEntryKind::kCMYK) return 0;
  *cmyk = PaletteCMYKEntries(pal)[index];
  return 1;
}

int RIPSetPaletteEntry(__RPALETTE* pal, uint16_t index, const CLR_COLORSPEC& color) {
  if (!ValidIndex(pal, index) || PaletteEntryKind(pal) != PalEntryKind::kColorSpec) return 0;
  PaletteColorSpecs(pal)[index] = color;
  return 1;
}

int RIPGetPaletteEntry(const __RPALETTE* pal, CLR_COLORSPEC& color, uint16_t index) {
  if (!ValidIndex(pal, index) || PaletteEntryKind(pal) != PalEntryKind::kColorSpec) return 0;
  color = PaletteColorSpecs(pal)[index];
  return 1;
}

__RPALETTE* RIPDuplicatePalette(const __RPALETTE* pal) {
  if (!pal) return nullptr;
  __RPALETTE* copy = AllocPalette(pal->palType, pal->count);
  if (copy) CopyEntries(copy, pal, pal->count);
  return copy;
}

bool RIPDuplicateAndOwnPalette(_RIMAGE* image) {
  if (!image || !image->palette || !(image->flags & RIMAGE_FLAG_PALETTE_NOT_OWNED)) return false;
  __RPALETTE* copy = RIPDuplicatePalette(image->palette);
  if (!copy) return false;
  image->palette = copy;
  image->flags &= ~RIMAGE_FLAG_PALETTE_NOT_OWNED;
  return true;
}

bool RIPDuplicatePaletteTable(__RPALETTE* dst, const __RPALETTE* src) {
  if (!dst || !src || dst->count < src->count || PaletteEntryKind(dst) != PaletteEntryKind(src)) {
    return false;
  }
  CopyEntries(dst, src, src->count);
  return true;
}

int RIPArePalettesEquivalent(const __RPALETTE* a, const __RPALETTE* b) {
  if (a == b) return 1;
  if (!a || !b || a->count != b->count) return 0;
  const PalEntryKind kind = PaletteEntryKind(a);
  if (kind != PaletteEntryKind(b)) return 0;
  const int count = a->count;
  switch (kind) {
    case PalEntryKind::kRGB:
      return std::equal(PaletteRGBEntries(a), PaletteRGBEntries(a) + count, PaletteRGBEntries(b),
                        SameRGB);
    case PalEntryKind::kCMYK:
      return std::equal(PaletteCMYKEntries(a), PaletteCMYKEntries(a) + count, PaletteCMYKEntries(b),
                        SameCMYK);
    case PalEntryKind::kColorSpec:
      return std::equal(PaletteColorSpecs(a), PaletteColorSpecs(a) + count, PaletteColorSpecs(b),
                        SameColorValue);
  }
  return 0;
}

__RPALETTE* RIPConvertPaletteToCS(const __RPALETTE* pal) {
  if (!pal) return nullptr;
  __RPALETTE* out = AllocPalette(R_PAL_COLORSPEC, pal->count);
  if (!out) return nullptr;
  CLR_COLORSPEC* values = PaletteColorSpecs(out);
  const int count = pal->count;
  switch (pal->palType) {
    case R_PAL_BW:
      // Entry 0 is black, the others white (black-and-white value 1).
      for (int i = 0; i < count; ++i) values[i] = CLR_COLORSPEC::MakeBW(i == 0 ? 0 : 1);
      break;
    case R_PAL_GRAY:
    case R_PAL_GRAYRAMP:
      for (int i = 0; i < count; ++i)
        values[i] = CLR_COLORSPEC::MakeGRAY(PaletteRGBEntries(pal)[i].red);
      break;
    case R_PAL_CMYK:
      for (int i = 0; i < count; ++i) {
        const CMYKDATA& e = PaletteCMYKEntries(pal)[i];
        values[i] = CLR_COLORSPEC::MakeCMYK255(e.cyan, e.magenta, e.yellow, e.black);
      }
      break;
    case R_PAL_COLORSPEC: CopyEntries(out, pal, count); break;
    default:
      for (int i = 0; i < count; ++i) {
        const RGBDATA& e = PaletteRGBEntries(pal)[i];
        values[i] = CLR_COLORSPEC::MakeRGB(e.red, e.green, e.blue);
      }
      break;
  }
  return out;
}

void CleanupRPalette::operator()(__RPALETTE* pal) const { RIPDestroyPalette(pal); }

std::unique_ptr<__RPALETTE, CleanupRPalette> make_upRPALETTE(__RPALETTE* pal) {
  return std::unique_ptr<__RPALETTE, CleanupRPalette>(pal);
}

std::shared_ptr<__RPALETTE> make_spRPALETTE(__RPALETTE* pal) {
  // When the control block cannot be allocated, the constructor destroys the
  // palette through the deleter and rethrows.
  return std::shared_ptr<__RPALETTE>(pal, CleanupRPalette());
}
