// GDI brushes of colour-system colours: solid where the device shows the
// colour as it is, an 8 x 8 ordered dither on palette and high-colour
// displays so that the brushed area averages to the colour.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "convert/dither.h"
#include "core/alloc/alloc.h"
#include "platform/gdi/gdi.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/display.h"

using ColorSystem::ColorContext;

namespace {

// Turns a colour into a COLORREF through one of two converters and then into a GDI brush that
// suits the device. Metafiles, true-colour devices and pure colours get a solid brush; 15- to
// 23-bit devices get a 24-bit pattern, and palette devices a pattern of palette indices. Both
// patterns compare the colour with the same 8 x 8 Bayer matrix. The high-colour path shares a
// table that is filled once, under a once flag, before its first use. A further function uses such
// a brush to find the solid colour the screen would show.
constexpr uint32_t kPaletteRelative = 1u << 25;

// table[i][j][v]: the level that the high-colour dither shows for value v at
// Bayer cell (i, j); built once, then only read.
uint8_t g_highColourTable[8][8][256];
std::once_flag g_highColourOnce;

void BuildHighColourTable() {
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      const int m = BayerScreen8.matrix[i * 8 + j];
      for (int v = 0; v < 256; ++v) {
        const int base = v >> 3;
        int level;
        // Picks between the two multiples of 8 around v by its remainder. For v = 100 the base is
        // 12 and the remainder 4, so cells with m of 32 and up show 96 and the rest 104, which
        // averages to 100.
        if (8 * m >= 63 * (v & 7)) {
          level = base * 8;
        } else {
          // The step above 248 would be 256, which doesn't fit a byte, so it ends at 255.
          level = base == 31 ? 255 : (base + 1) * 8;
        }
        g_highColourTable[i][j][v] = static_cast<uint8_t>(level);
      }
    }
  }
}

HBRUSH SolidBrush(COLORREF ref, int technology) {
  // A metafile gets a plain RGB value: the top byte, which can carry palette flags, is cleared.
  if (technology == DT_METAFILE) ref &= 0x00FFFFFFu;
  return CreateSolidBrush(ref);
}

HBRUSH HighColourBrush(COLORREF ref) {
  std::call_once(g_highColourOnce, BuildHighColourTable);
  // 8 pixels of 3 bytes make 24, already a multiple of 4, so the DIB rows need no padding.
  constexpr size_t kRow = 24;
  constexpr size_t kBytes = sizeof(BITMAPINFOHEADER) + kRow * 8;
  std::unique_ptr<uint8_t, decltype(&std::free)> dib(static_cast<uint8_t*>(RipCalloc(1, kBytes)),
                                                     &std::free);
  if (!dib) return nullptr;
  const BITMAPINFOHEADER header{sizeof header, 8, 8, 1, 24, BI_RGB, kRow * 8, 0, 0, 0, 0};
  std::memcpy(dib.get(), &header, sizeof header);
  uint8_t* pixels = dib.get() + sizeof header;
  const uint8_t r = GetRValue(ref), g = GetGValue(ref), b = GetBValue(ref);
  for (int i = 0; i < 8; ++i) {
    uint8_t* row = pixels + (7 - i) * kRow;  // rows bottom-up: brush row i from the top
    for (int j = 0; j < 8; ++j) {
      // DIB pixels are stored blue first, then green and red.
      row[j * 3] = g_highColourTable[i][j][b];
      row[j * 3 + 1] = g_highColourTable[i][j][g];
      row[j * 3 + 2] = g_highColourTable[i][j][r];
    }
  }
  return CreateDIBPatternBrushPt(dib.get(), DIB_RGB_COLORS);
}

// Per Bayer value m, the level of a value c dithered between `levels` levels.
void DitherLevels(int c, int levels, int* out) {
  // For c = 100 and 6 levels, level is 500 / 255 = 1, between 51 and 102, and count is 49 * 64 /
  // 51 = 61. So 61 of the 64 cells get level 2 and 3 get level 1. At c = 255 the top level is
  // reached and count stays 0, so no level past the end is used.
  const int level = c * (levels - 1) / 255;
  int count = 0;
  if (level < levels - 1) {
    const int lo = level * 255 / (levels - 1), hi = (level + 1) * 255 / (levels - 1);
    count = ((c - lo) * 64) / (hi - lo);
  }
  for (int m = 0; m < 64; ++m) out[m] = m < count ? level + 1 : level;
}

enum class PaletteBrush { kMade, kDeclined, kFailed };

// Relies on a palette laid out as a colour cube followed by a grey ramp, with 20 entries left out
// of both. For n = 256 the cube has 6 levels per channel (216 entries) and 20 greys follow from
// index 216.
PaletteBrush PaletteBrushOf(COLORREF ref, int n, HBRUSH* brush) {
  int cube = 0;
  while ((cube + 1) * (cube + 1) * (cube + 1) <= n - 20) ++cube;
  // More than 256 greys would put neighbouring levels less than 1 apart, and DitherLevels would
  // divide by zero.
  const int greys = std::min(n - cube * cube * cube - 20, 256);
  const int r = GetRValue(ref), g = GetGValue(ref), b = GetBValue(ref);
  uint16_t indices[64] = {};
  int levels[64];
  if (r == g && g == b) {
    // A cube can use up all the room: n = 47 gives 27 cube entries and no greys. The caller then
    // falls back to a solid brush.
    if (greys < 2) return PaletteBrush::kDeclined;
    DitherLevels(r, greys, levels);
    for (int m = 0; m < 64; ++m) indices[m] = static_cast<uint16_t>(levels[m] + cube * cube * cube);
  } else {
    if (cube < 2) return PaletteBrush::kDeclined;
    for (const int c : {r, g, b}) {
      DitherLevels(c, cube, levels);
      // Builds the cube index one channel at a time, red being the most significant, and so needs
      // indices to start at zero. Levels 2, 3 and 1 in a cube of 6 give (2 * 6 + 3) * 6 + 1 = 91.
      for (int m = 0; m < 64; ++m) indices[m] = static_cast<uint16_t>(indices[m] * cube + levels[m]);
    }
  }
  constexpr size_t kBytes = sizeof(BITMAPINFOHEADER) + sizeof indices + 64;
  std::unique_ptr<uint8_t, decltype(&std::free)> dib(static_cast<uint8_t*>(RipCalloc(1, kBytes)),
                                                     &std::free);
  if (!dib) return PaletteBrush::kFailed;
  const BITMAPINFOHEADER header{sizeof header, 8, 8, 1, 8, BI_RGB, 64, 0, 0, 64, 64};
  std::memcpy(dib.get(), &header, sizeof header);
  // With DIB_PAL_COLORS the colour table holds 16-bit indices into the device context's palette,
  // not colours. Entry m is the choice for Bayer value m, so the pixels below are simply the
  // matrix.
  std::memcpy(dib.get() + sizeof header, indices, sizeof indices);
  uint8_t* pixels = dib.get() + sizeof header + sizeof indices;
  // Row r from the bottom, column j shows table entry Bayer(r, j).
  for (int row = 0; row < 8; ++row) {
    for (int j = 0; j < 8; ++j) pixels[row * 8 + j] = BayerScreen8.matrix[row * 8 + j];
  }
  *brush = CreateDIBPatternBrushPt(dib.get(), DIB_PAL_COLORS);
  return *brush ? PaletteBrush::kMade : PaletteBrush::kFailed;
}

}  // namespace

// The caller owns the brush and frees it with DeleteObject. Null means missing arguments, mode 1,
// or a converter or brush that could not be made; where dithering merely doesn't apply, the result
// is a solid brush.
HBRUSH RIPCreateDitherBrush(_RDISPLAY*, HDC dc, const CLR_COLORSPEC* colour, unsigned mode,
                            const ColorContext& context, int useDisplayConverter) {
  if (!dc || !colour || mode == 1) return nullptr;
  const int technology = GetDeviceCaps(dc, TECHNOLOGY);
  COLORREF ref;
  if (useDisplayConverter) {
    const std::shared_ptr<ColorSystem::DisplayColorConverter> converter =
        ColorSystem::DisplayColorConverter::Create(
            context, ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr)
                         .GetSafeActiveProofSettings());
    if (!converter) return nullptr;
    ref = converter->ConvertToColorRef(*colour, mode == 2);
  } else {
    ref = ColorSystem::ColorConverter(context).ConvertToColorRef(*colour, mode == 2);
  }
  if ((ref & kPaletteRelative) || mode == 2 || technology != DT_RASDISPLAY) {
    return SolidBrush(ref, technology);
  }
  int n = 0;
  if (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) {
    n = GetDeviceCaps(dc, SIZEPALETTE);
    if (int64_t{n} * 4 + 8 > 64000) n = 16000;
    // Palettes too small for a useful cube count as none, and the bit depth below then decides.
    if (n < 32) n = 0;
  }
  const int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
  if (n == 0 && (bits < 15 || bits > 23)) return SolidBrush(ref, technology);
  auto extreme = [](int c) { return c == 0 || c == 255; };
  // Colours at the ends of all three channels need no mixing. Without this test the high-colour
  // table would speckle white with 248 in the cells of m = 56 and up.
  if (extreme(GetRValue(ref)) && extreme(GetGValue(ref)) && extreme(GetBValue(ref))) {
    return SolidBrush(ref, technology);
  }
  if (n == 0) return HighColourBrush(ref);
  HBRUSH brush = nullptr;
  switch (PaletteBrushOf(ref, n, &brush)) {
    case PaletteBrush::kMade: return brush;
    case PaletteBrush::kDeclined: return SolidBrush(ref, technology);
    default: return nullptr;
  }
}

// Leaves the colour unchanged on any failure and for a missing or empty specification.
void RIPDitherAddColorCorrection(COLORREF& colour, _RDISPLAY* display, const CLR_COLORSPEC* spec,
                                 const ColorContext& context) {
  if (!spec || spec->GetType() == CLR_COLORSPEC::kTypeNone) return;
  HDC memory = CreateCompatibleDC(nullptr);
  if (!memory) return;
  // A memory context made from null matches the screen, so the brush follows the screen's depth.
  // Mode 0 allows dithering, and the last argument selects the display converter.
  HBRUSH brush = RIPCreateDitherBrush(display, memory, spec, 0, context, 1);
  DeleteDC(memory);
  if (!brush) return;
  LOGBRUSH lb;
  // A pattern brush holds no one colour: the colour stays as it was.
  if (GetObjectW(brush, sizeof lb, &lb) == sizeof lb && lb.lbStyle == BS_SOLID) {
    colour = lb.lbColor & 0x00FFFFFFu;
  }
  DeleteObject(brush);
}
