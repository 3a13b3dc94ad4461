// Ordered dithering into paletted images: the 236-colour cube through the
// record's ordered cube table, any 8-bit palette by moving a pixel to the
// entry nearest its nearest entry when its error passes the Bayer threshold,
// and the 16-colour palette by splitting a colour into a dark and a bright
// part. Also the tables the dither records of paletted destinations carry.
#include <algorithm>
#include <cstring>

#include "convert/bit_writer.h"
#include "convert/palette_dither.h"
#include "convert/palette_pixels.h"
#include "core/palette/pal_lookup.h"
#include "core/progress/progress.h"
#include "qmkrip/palette.h"

using namespace convert_detail;

namespace {

// Index parts of the red and green cube levels. An index is 36 * red + 6 * green + blue with
// levels 0 to 5, so the largest is 180 + 30 + 5 = 215.
constexpr uint8_t kT36[6] = {0, 36, 72, 108, 144, 180};
constexpr uint8_t kT6[6] = {0, 6, 12, 18, 24, 30};

// Unweighted squared distance of two colours of three bytes. It is at most 3 * 255 * 255 = 195075,
// and the searches below start from a larger value.
uint32_t SquaredDistance(const uint8_t* a, const uint8_t* b) {
  const int d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return static_cast<uint32_t>(d0 * d0 + d1 * d1 + d2 * d2);
}

// Progress over `rows`, one step before each row; row(k) converts row k.
template <class Row>
int OrderedRows(_RS* rs, int rows, Row&& row) {
  // The tracker lives for one call. A negative row count is passed on as 0 steps, and the loop
  // then runs no row.
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, rows > 0 ? static_cast<uint32_t>(rows) : 0u);
  for (int k = 0; k < rows; ++k) {
    // A nonzero step means a cancel: the answer is 0, and the rows converted before it stay in the
    // destination.
    if (StepProgressTracker(&tracker)) return 0;
    row(k);
  }
  return 1;
}

// The table row of row k of a block starting at y0: the counter starts at y0
// and goes down by one per row.
uint32_t DownRow(int y0, int k) { return static_cast<uint32_t>(y0) - static_cast<uint32_t>(k); }

// Maps each channel to its cube level through the 256-byte block of the pixel's Bayer cell, so no
// threshold is worked out here. The strength is already inside the table that
// BuildOrderedCubeTable made.
template <class Read>
int CubeOrdered(_RS* rs, _RDITHER* dither, int width, int rows, uint8_t* dst, int dstStride,
                const uint8_t* src, int srcStride, int x0, int y0, Read read) {
  // Tested before the record, so an empty piece succeeds even without a table.
  if (rows < 1) return 1;
  if (!dither || !dither->modeData) return 0;
  const auto* table = static_cast<const uint8_t*>(dither->modeData);
  return OrderedRows(rs, rows, [&](int k) {
    // The unsigned counter may wrap below zero and still gives the right row: y0 = 0 and k = 1
    // leave 7 after the mask, since 2^32 is a multiple of 8.
    const uint8_t* block = table + 2048 * (DownRow(y0, k) & 7);
    // The product is taken in 64 bits, so a large stride times a late row does not overflow an
    // int; a negative stride works as well.
    const uint8_t* s = src + int64_t{srcStride} * k;
    uint8_t* d = dst + int64_t{dstStride} * k;
    uint32_t c = static_cast<uint32_t>(x0);
    for (int i = 0; i < width; ++i, ++c) {
      const uint8_t* p = block + 256 * (c & 7);
      const Rgb px = read(s, i);
      // p holds levels 0 to 5, which keeps the lookups inside the six-element arrays. Levels (5,
      // 0, 5) give 180 + 0 + 5 = 185.
      d[i] = static_cast<uint8_t>(kT36[p[px.r]] + kT6[p[px.g]] + p[px.b]);
    }
  });
}

// Finds the nearest entry of each pixel, then either keeps it or takes that entry's neighbour from
// the record's table. The neighbour is the nearest one to the entry, not to the pixel, so one
// table of 256 bytes serves every colour.
template <class Read>
int AnyPaletteOrdered(_RS* rs, _RDITHER* dither, int width, int rows, uint8_t* dst, int dstStride,
                      __RPALETTE* dstPalette, const uint8_t* src, int srcStride, Read read) {
  RPALLOOKUP* lookup = GetPalLookup(dstPalette);
  const RGBDATA* entries = lookup ? GetPalLookupEntries(dstPalette, lookup) : nullptr;
  // The lookup is tested before the row count, so a destination palette without a lookup fails
  // even for an empty piece, unlike in CubeOrdered.
  if (!entries) return 0;
  if (rows < 1) return 1;
  if (!dither || !dither->modeData) return 0;
  const auto* distinct = static_cast<const uint8_t*>(dither->modeData);
  const int64_t bound = GetPalLookupErrorBound(lookup, entries);
  const int64_t s = DitherStrength(rs);
  // The memo has 2048 slots of 64 bytes, about 128 KB on the stack, and keeps its lists from row
  // to row; a new one in each row would lose them.
  NearestMemo nearest(lookup, entries);
  return OrderedRows(rs, rows, [&](int k) {
    const uint8_t* srow = src + int64_t{srcStride} * k;
    uint8_t* d = dst + int64_t{dstStride} * k;
    // The Bayer cell comes from the row and pixel number within this call, and the row counts
    // upwards, unlike in the cube and 16-colour loops.
    const auto brow = static_cast<uint32_t>(k);
    for (int i = 0; i < width; ++i) {
      const Rgb px = read(srow, i);
      const uint8_t n = nearest(px.r, px.g, px.b);
      const RGBDATA& e = entries[n];
      const int db = e.blue - px.b, dg = e.green - px.g, dr = e.red - px.r;
      const int64_t d2 = db * db + dg * dg + dr * dr;
      // The test below is d2 / bound > m / 63 at strength 100. With bound 1000 and d2 500, 3150000
      // is compared with m * 100000: m up to 31 moves the pixel to the neighbour, m from 32 keeps
      // the nearest entry.
      const int64_t m = BayerAt(brow, static_cast<uint32_t>(i));
      // 64-bit products: any stored strength compares without wrapping.
      d[i] = d2 * s * 63 > m * bound * 100 ? distinct[n] : n;
    }
  });
}

// The 16-colour index of a colour at threshold m100 = m * 100 (m 0..63) and
// strength s. `Wide` is the product type: 32 bits hold every product for
// strengths up to 2^20, 64 bits any stored strength.
template <class Wide>
inline uint8_t SixteenColorIndex(Rgb px, Wide m100, Wide s) {
  // Rounds each channel from 0..255 to 0..64, so 255 gives 64 and 0 or 1 gives 0.
  const int r = (px.r + 2) >> 2, g = (px.g + 2) >> 2, b = (px.b + 2) >> 2;
  const int top = std::max(r, std::max(g, b));
  // The brightness stays 0 while the largest channel is at most 32, then climbs by 2 per step up
  // to 64 at full scale.
  const int bright = top < 33 ? 0 : 2 * top - 64;
  // The smaller of 2 * q and q + 64 - top; both agree at q + top = 64, so there is no jump. Once
  // top passes 32 the largest channel is at the full 64, and the bright bit carries the rest.
  const auto level = [top](int q) {
    return static_cast<Wide>(q + top < 65 ? 2 * q : q + 64 - top);
  };
  // The comparisons are strict, so a level of 0 sets no bit even at m = 0, while 64 sets it at
  // every m at strength 100. Colour (200, 100, 0) has levels 64, 39 and 0 and brightness 36: index
  // 11 for m up to 35, 3 for 36 to 38, 1 from 39.
  return static_cast<uint8_t>((level(r) * s > m100 ? 1 : 0) | (level(g) * s > m100 ? 2 : 0) |
                              (level(b) * s > m100 ? 4 : 0) |
                              (static_cast<Wide>(bright) * s > m100 ? 8 : 0));
}

// Bayer read transposed: row by x, column by the downward row counter.
template <bool Nibbles, class Wide, class Read>
int SixteenOrderedAs(_RS* rs, Wide s, int width, int rows, uint8_t* dst, int dstStride,
                     int dstBitOffset, const uint8_t* src, int srcStride, int x0, int y0,
                     Read read) {
  return OrderedRows(rs, rows, [&](int k) {
    const uint32_t column = DownRow(y0, k) & 7;
    // The 8 thresholds of this row's column, by x mod 8.
    Wide m100[8];
    // The factor 100 matches the strength in percent on the other side of the comparison.
    for (uint32_t x = 0; x < 8; ++x) m100[x] = static_cast<Wide>(BayerAt(x, column) * 100);
    const uint8_t* srow = src + int64_t{srcStride} * k;
    uint8_t* d = dst + int64_t{dstStride} * k;
    // Adding in unsigned arithmetic keeps the position mod 8 right for a negative x0 too: -1 gives
    // 7.
    const auto index = [&](int i) {
      return SixteenColorIndex<Wide>(read(srow, i), m100[(static_cast<uint32_t>(x0) + i) & 7], s);
    };
    if constexpr (Nibbles) {
      int i = 0;
      // Any nonzero offset counts as half a byte. The high nibble belongs to the pixel before this
      // piece and is kept; the width test leaves the byte untouched for an empty row.
      if (dstBitOffset && width > 0) {  // a first pixel in the low nibble
        *d = static_cast<uint8_t>((*d & 0xF0) | index(0));
        ++d, i = 1;
      }
      // The earlier pixel goes into the high nibble. Both nibbles belong to this row, so the byte
      // is written without reading it.
      for (; i + 1 < width; i += 2) *d++ = static_cast<uint8_t>(index(i) << 4 | index(i + 1));
      // A last single pixel fills the high nibble only and keeps the low one, which lies past the
      // piece.
      if (i < width) *d = static_cast<uint8_t>((*d & 0x0F) | index(i) << 4);
    } else {
      for (int i = 0; i < width; ++i) d[i] = index(i);
    }
  });
}

template <bool Nibbles, class Read>
int SixteenOrdered(_RS* rs, int width, int rows, uint8_t* dst, int dstStride, int dstBitOffset,
                   const uint8_t* src, int srcStride, int x0, int y0, Read read) {
  const int64_t s = DitherStrength(rs);
  // A level is at most 64, so the largest product here is 64 * 2^20 = 2^26, well inside 32 bits.
  // Negative strengths take the 64-bit form, where no product exceeds a threshold and every index
  // is 0.
  if (s >= 0 && s <= (int64_t{1} << 20)) {
    return SixteenOrderedAs<Nibbles, int32_t>(rs, static_cast<int32_t>(s), width, rows, dst,
                                              dstStride, dstBitOffset, src, srcStride, x0, y0,
                                              read);
  }
  return SixteenOrderedAs<Nibbles, int64_t>(rs, s, width, rows, dst, dstStride, dstBitOffset, src,
                                            srcStride, x0, y0, read);
}

}  // namespace

// ---- Record tables ---------------------------------------------------------------

void BuildSystemPaletteDitherTables(uint8_t* data, __RPALETTE* palette) {
  // The three parts are laid out so that adding one value from each gives a cube index. For v =
  // 128 the level is 2 and the parts are 72, 12 and 2.
  for (int v = 0; v < 256; ++v) {
    const int level = v / 43;
    data[v] = static_cast<uint8_t>(36 * level);
    data[256 + v] = static_cast<uint8_t>(6 * level);
    data[512 + v] = static_cast<uint8_t>(level);
  }
  uint8_t* gray = data + 768;
  // Cleared before the palette is looked at, so the early return still leaves a complete table.
  std::memset(gray, 0, 256);
  uint8_t bgr[256][3];
  if (!palette || palette->count < 1 || !PaletteColorsForIndices(palette, bgr)) return;
  const int count = std::min<int>(palette->count, 256);
  for (int g = 0; g < 256; ++g) {
    const uint8_t level[3] = {static_cast<uint8_t>(g), static_cast<uint8_t>(g),
                              static_cast<uint8_t>(g)};
    // One more than the largest possible distance, so the first entry is always taken; the strict
    // comparison then keeps the lowest index among equals.
    uint32_t best = 3 * 255 * 255 + 1;
    for (int k = 0; k < count; ++k) {
      const uint32_t d = SquaredDistance(bgr[k], level);
      if (d < best) {
        best = d;
        gray[g] = static_cast<uint8_t>(k);
        if (d == 0) break;
      }
    }
  }
}

// Splits v into 51 * q + rem and raises q by one where rem / 51, scaled by the strength, passes m
// / 63. At strength 100, v = 128 has q = 2 and rem = 26: 163800 beats 5100 * m up to m = 32,
// giving level 3, and level 2 from m = 33.
void BuildOrderedCubeTable(uint8_t* data, int32_t strength) {
  // Widened first, because a large strength times 63 would not fit in 32 bits.
  const int64_t k = int64_t{strength} * 63;
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 8; ++i) {
      const int64_t threshold =
          5100 * int64_t{BayerAt(static_cast<uint32_t>(j), static_cast<uint32_t>(i))};
      // The remainders within a level that raise it, the same for every level.
      uint8_t raise[51];
      for (int rem = 0; rem < 51; ++rem) raise[rem] = rem * k > threshold ? 1 : 0;
      uint8_t* p = data + 2048 * j + 256 * i;
      // Covers v = 0 to 254. A remainder of 0 is not raised, so exact cube levels stay flat.
      for (int q = 0; q < 5; ++q) {
        for (int rem = 0; rem < 51; ++rem) p[51 * q + rem] = static_cast<uint8_t>(q + raise[rem]);
      }
      // 255 is the top level exactly and has none above it; a 6 would index past kT36 and kT6.
      p[255] = 5;
    }
  }
}

void BuildNearestDistinctTable(uint8_t* data, __RPALETTE* palette) {
  // Identity first: slots past the count, and entries with no different colour to go to, keep
  // their own index.
  for (int k = 0; k < 256; ++k) data[k] = static_cast<uint8_t>(k);
  uint8_t bgr[256][3];
  if (!palette || palette->count < 1 || !PaletteColorsForIndices(palette, bgr)) return;
  const int count = std::min<int>(palette->count, 256);
  for (int k = 0; k < count; ++k) {
    uint32_t best = 196608;
    for (int n = 0; n < count; ++n) {
      const uint32_t d = SquaredDistance(bgr[k], bgr[n]);
      // A distance of 0 is the entry itself or a duplicate of it, and moving there would not
      // change the colour. For black, black, white the table starts 2, 2, 0.
      if (d >= 1 && d < best) {
        best = d;
        data[k] = static_cast<uint8_t>(n);
      }
    }
  }
}

// ---- Kernels ---------------------------------------------------------------------

#define QMKRIP_DITHER_ARGS                                                                      \
  _RS *rs, _RDITHER *dither, int16_t *errors, int width, int rows, uint8_t *dst, int dstStride, \
      __RPALETTE *dstPalette, int dstBitOffset, const uint8_t *src, int srcStride,              \
      __RPALETTE *srcPalette, int x0, int y0, int srcType
// Hands on all arguments by the parameter names of QMKRIP_DITHER_ARGS, so the two macros must
// change together.
#define QMKRIP_FORWARD(Kernel)                                                           \
  Kernel(rs, dither, errors, width, rows, dst, dstStride, dstPalette, dstBitOffset, src, \
         srcStride, srcPalette, x0, y0, srcType)
// Only silences warnings about unused parameters; a kernel may still use the ones named here.
#define QMKRIP_UNUSED_ARGS                                                                       \
  (void)errors, (void)dstPalette, (void)dstBitOffset, (void)srcPalette, (void)srcType, (void)x0, \
      (void)y0, (void)dither

int OrderedDitherRGBTo236Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  return CubeOrdered(rs, dither, width, rows, dst, dstStride, src, srcStride, x0, y0, ReadRGB{});
}
int OrderedDitherRGBATo236Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  return CubeOrdered(rs, dither, width, rows, dst, dstStride, src, srcStride, x0, y0, ReadRGBA{});
}
int OrderedDitherBGRATo236Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  return CubeOrdered(rs, dither, width, rows, dst, dstStride, src, srcStride, x0, y0, ReadBGRA{});
}
// Every source type other than R_IMG_RGBA32 is read as BGRA.
int OrderedDither32To236Colors(QMKRIP_DITHER_ARGS) {
  return srcType == R_IMG_RGBA32 ? QMKRIP_FORWARD(OrderedDitherRGBATo236Colors)
                                 : QMKRIP_FORWARD(OrderedDitherBGRATo236Colors);
}
int OrderedDitherPalTo236Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  if (rows < 1) return 1;
  uint8_t bgr[256][3];
  // The palette is expanded once per call. ReadIndex only points at this local array, which
  // outlives the row loop.
  if (!PaletteColorsForIndices(srcPalette, bgr)) return 0;
  return CubeOrdered(rs, dither, width, rows, dst, dstStride, src, srcStride, x0, y0,
                     ReadIndex{bgr});
}

// Uses the 20 entries from 216 to 235 that follow the cube, and reads no record table, so it works
// without a dither record.
int OrderedDitherGrayTo236Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  const int64_t s = DitherStrength(rs);
  return OrderedRows(rs, rows, [&](int k) {
    const uint32_t row = DownRow(y0, k);
    const uint8_t* srow = src + int64_t{srcStride} * k;
    uint8_t* d = dst + int64_t{dstStride} * k;
    uint32_t c = static_cast<uint32_t>(x0);
    for (int i = 0; i < width; ++i, ++c) {
      const int g = srow[i];
      // Levels from 247 up all land on step 19, the last entry, which is not raised. At strength
      // 100, g = 100 is step 7 with remainder 9: 56700 beats 1300 * m up to m = 43, giving 224,
      // and 223 above that.
      const int step = std::min(19, g / 13);
      // Up one ramp step where the remainder within the step passes the
      // Bayer threshold scaled to the step of 13 levels.
      const bool up = step < 19 && 63 * s * (g - 13 * step) > 1300 * int64_t{BayerAt(row, c)};
      d[i] = static_cast<uint8_t>(216 + step + (up ? 1 : 0));
    }
  });
}

int OrderedDitherRGBToPalette(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  return AnyPaletteOrdered(rs, dither, width, rows, dst, dstStride, dstPalette, src, srcStride,
                           ReadRGB{});
}
int OrderedDitherRGBAToPalette(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  return AnyPaletteOrdered(rs, dither, width, rows, dst, dstStride, dstPalette, src, srcStride,
                           ReadRGBA{});
}
int OrderedDitherBGRAToPalette(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  return AnyPaletteOrdered(rs, dither, width, rows, dst, dstStride, dstPalette, src, srcStride,
                           ReadBGRA{});
}
int OrderedDither32ToPalette(QMKRIP_DITHER_ARGS) {
  return srcType == R_IMG_RGBA32 ? QMKRIP_FORWARD(OrderedDitherRGBAToPalette)
                                 : QMKRIP_FORWARD(OrderedDitherBGRAToPalette);
}
// Has no early answer for an empty piece, so the source palette must be usable even when there are
// no rows.
int OrderedDitherPalToPalette(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  uint8_t bgr[256][3];
  if (!PaletteColorsForIndices(srcPalette, bgr)) return 0;
  return AnyPaletteOrdered(rs, dither, width, rows, dst, dstStride, dstPalette, src, srcStride,
                           ReadIndex{bgr});
}
// Gray goes through the same colour search with three equal channels, so the chosen entry need not
// be a gray one.
int OrderedDitherGrayToPalette(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  return AnyPaletteOrdered(rs, dither, width, rows, dst, dstStride, dstPalette, src, srcStride,
                           ReadGray{});
}

// Makes a kernel from a reader that needs no set-up. The thresholds come straight from the Bayer
// matrix, so the record is not read and may be null.
#define QMKRIP_SIXTEEN(Name, Nibbles, Reader)                                                     \
  int Name(QMKRIP_DITHER_ARGS) {                                                                  \
    QMKRIP_UNUSED_ARGS;                                                                           \
    return SixteenOrdered<Nibbles>(rs, width, rows, dst, dstStride, dstBitOffset, src, srcStride, \
                                   x0, y0, Reader{});                                             \
  }
// The first four pack two pixels per byte and honour the bit offset; the byte forms ignore it.
QMKRIP_SIXTEEN(OrderedDitherRGBTo16Colors, true, ReadRGB)
QMKRIP_SIXTEEN(OrderedDitherRGBATo16Colors, true, ReadRGBA)
QMKRIP_SIXTEEN(OrderedDitherBGRATo16Colors, true, ReadBGRA)
QMKRIP_SIXTEEN(OrderedDitherGrayTo16Colors, true, ReadGray)
QMKRIP_SIXTEEN(OrderedDitherRGBTo16ColorBytes, false, ReadRGB)
QMKRIP_SIXTEEN(OrderedDitherRGBATo16ColorBytes, false, ReadRGBA)
QMKRIP_SIXTEEN(OrderedDitherBGRATo16ColorBytes, false, ReadBGRA)
QMKRIP_SIXTEEN(OrderedDitherGrayTo16ColorBytes, false, ReadGray)

int OrderedDither32To16Colors(QMKRIP_DITHER_ARGS) {
  return srcType == R_IMG_RGBA32 ? QMKRIP_FORWARD(OrderedDitherRGBATo16Colors)
                                 : QMKRIP_FORWARD(OrderedDitherBGRATo16Colors);
}
int OrderedDither32To16ColorBytes(QMKRIP_DITHER_ARGS) {
  return srcType == R_IMG_RGBA32 ? QMKRIP_FORWARD(OrderedDitherRGBATo16ColorBytes)
                                 : QMKRIP_FORWARD(OrderedDitherBGRATo16ColorBytes);
}
// Written out rather than made by the macro, because its reader needs the expanded source palette.
// An empty piece succeeds before that palette is looked at.
int OrderedDitherPalTo16Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  if (rows < 1) return 1;
  uint8_t bgr[256][3];
  if (!PaletteColorsForIndices(srcPalette, bgr)) return 0;
  return SixteenOrdered<true>(rs, width, rows, dst, dstStride, dstBitOffset, src, srcStride, x0, y0,
                              ReadIndex{bgr});
}
int OrderedDitherPalTo16ColorBytes(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  if (rows < 1) return 1;
  uint8_t bgr[256][3];
  if (!PaletteColorsForIndices(srcPalette, bgr)) return 0;
  return SixteenOrdered<false>(rs, width, rows, dst, dstStride, dstBitOffset, src, srcStride, x0,
                               y0, ReadIndex{bgr});
}
