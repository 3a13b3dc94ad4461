// The 16-colour palette's index arithmetic and four-bit index rows.
#include "convert/fixed_palettes.h"

#include <cstring>

#include "convert/bit_writer.h"
#include "convert/dither.h"
#include "core/palette/pal_lookup.h"
#include "core/palette/palette_internal.h"
#include "qmkrip/palette.h"

using namespace convert_detail;

namespace {

// `squares` points at the middle of its table, so a negative difference indexes it directly. A
// null table or a difference outside its span falls back to the multiplication.
uint32_t Square(const uint32_t* squares, int d) {
  if (squares && d >= -255 && d <= 255) return squares[d];
  return static_cast<uint32_t>(d * d);
}

}  // namespace

void FillSquaresTable(uint32_t* squares) {
  for (int i = -255; i <= 255; ++i) squares[i] = static_cast<uint32_t>(i * i);
}

// Sums squared distances to three candidates at once: d1 to the 128-level colour, d2 to the
// 255-level one, d3 to gray 192. Red sets bit 0, green bit 1, blue bit 2. For (200, 30, 30), d1 is
// 6984 with code 1, d2 is 4825 with code 9 and d3 is 52552, so the result is 9.
int Nearest16ColorIndex(const uint32_t* squares, int r, int g, int b) {
  const int c[3] = {r, g, b};
  uint32_t d1 = 0, d2 = 0, d3 = 0;
  int code1 = 0, code2 = 8;
  for (int i = 0; i < 3; ++i) {
    if (c[i] >= 64) {
      code1 |= 1 << i;
      d1 += Square(squares, c[i] - 128);
    } else {
      d1 += Square(squares, c[i]);
    }
    if (c[i] >= 128) {
      code2 |= 1 << i;
      d2 += Square(squares, c[i] - 255);
    } else {
      d2 += Square(squares, c[i]);
    }
    d3 += Square(squares, c[i] - 192);
  }
  // With all channels below 128, code2 is still 8, the gray's index, while d2 measures the
  // distance to black. d1 is then never above d2, so this line settles such colours and that code2
  // is not returned.
  if (d1 <= d2) return d3 < d1 ? 8 : code1;
  return d3 < d2 ? 8 : code2;
}

void Map4BitIndicesToBGR(uint8_t* dst, const uint8_t* src, int nibbleOffset, __RPALETTE* palette,
                         int n) {
  uint8_t bgr[256][3];
  if (!PaletteColorsForIndices(palette, bgr)) std::memset(bgr, 0, sizeof bgr);
  for (int j = 0; j < n; ++j) std::memcpy(dst + 3 * j, bgr[NibbleAt(src, nibbleOffset, j)], 3);
}

void BuildNibbleRemapTables(uint8_t* low, uint8_t* high, __RPALETTE* src, __RPALETTE* dst) {
  // Cleared before the early returns, so a caller gets tables that map to 0 even when a palette is
  // missing or unreadable.
  std::memset(low, 0, 16);
  std::memset(high, 0, 16);
  if (!src || src->count < 1 || !dst) return;
  uint8_t bgr[256][3];
  if (!PaletteColorsForIndices(src, bgr)) return;
  RPALLOOKUP* lookup = nullptr;
  const RGBDATA* entries = nullptr;
  if (dst->palType != R_PAL_16COLOR) {
    lookup = GetPalLookup(dst);
    entries = lookup ? GetPalLookupEntries(dst, lookup) : nullptr;
  }
  const int count = src->count < 16 ? src->count : 16;
  for (int k = 0; k < count; ++k) {
    const int r = bgr[k][2], g = bgr[k][1], b = bgr[k][0];
    int index = 0;
    if (dst->palType == R_PAL_16COLOR) {
      index = Nearest16ColorIndex(nullptr, r, g, b);
    } else if (entries) {
      index = GetNearestPalIndexCached(lookup, static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                       static_cast<uint8_t>(b), entries);
    }
    // Index 5 is stored as 5 and as 80, so two remapped pixels join into one byte with a single
    // OR.
    low[k] = static_cast<uint8_t>(index & 15);
    high[k] = static_cast<uint8_t>((index & 15) << 4);
  }
}

void RemapPal4Nibbles(uint8_t* dst, int dstBitOffset, const uint8_t* src, int srcBitOffset, int n,
                      const uint8_t* low, const uint8_t* high) {
  if (n <= 0) return;
  if (dstBitOffset == srcBitOffset) {
    int j = 0;
    // The high nibble belongs to the pixel before the run and is kept. With n = 4 this writes one
    // pixel, the loop one pair, and the tail the last one.
    if (srcBitOffset) {  // a single low nibble first
      *dst = static_cast<uint8_t>((*dst & 0xF0) | low[*src & 15]);
      ++dst, ++src, ++j;
    }
    for (; j + 1 < n; j += 2)
      *dst++ = static_cast<uint8_t>(high[*src >> 4] | low[*src & 15]), ++src;
    if (j < n) *dst = static_cast<uint8_t>((*dst & 0x0F) | high[*src >> 4]);
    return;
  }
  NibbleRowWriter out(dst, dstBitOffset);
  for (int j = 0; j < n; ++j) out.Put(low[NibbleAt(src, srcBitOffset, j)]);
  out.Finish();
}
