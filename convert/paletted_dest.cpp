// Nearest-colour rows into paletted images of 1, 4 and 8 bits, the dithered
// entry for RGB rows, and gray rows through a per-level table.
#include <cstring>

#include "convert/bit_writer.h"
#include "convert/bw_bits.h"
#include "convert/fixed_palettes.h"
#include "convert/palette_dither.h"
#include "convert/palette_pixels.h"
#include "convert/remap_rows.h"
#include "core/palette/pal_lookup.h"
#include "core/progress/progress.h"
#include "core/rowkernels/system_palette.h"
#include "qmkrip/convert.h"
#include "qmkrip/palette.h"

using namespace convert_detail;

namespace {

// Calls row(dstRow, srcRow) for every row with a progress step before each.
template <class Row>
int EachRow(_RS* rs, uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int height,
            Row&& row) {
  RPROGRESSTRACKER tracker;
  // A negative height is turned into 0 before the cast, which would otherwise wrap it into a huge
  // row count; the loop below then runs no rows.
  InitProgressTracker(&tracker, rs, height > 0 ? static_cast<uint32_t>(height) : 0u);
  for (int k = 0; k < height; ++k) {
    // A nonzero step ends the conversion with 0. Rows written before that stay in the destination,
    // so a caller that gets 0 may hold a partly converted piece.
    if (StepProgressTracker(&tracker)) return 0;
    // The row offset is multiplied in 64 bits, since stride times row number can pass the range of
    // int in a large image.
    row(dst + int64_t{dstStride} * k, src + int64_t{srcStride} * k);
  }
  return 1;
}

// Folds a missing palette and a negative count into 0, so callers have one empty case to test.
int PaletteCount(const __RPALETTE* palette) {
  return palette && palette->count > 0 ? palette->count : 0;
}

// Squared distance with equal weight for each channel. The entry is stored blue, green, red, hence
// the index order; for 8-bit channels the sum is at most 3 * 255 * 255 = 195075.
uint32_t Distance(const Rgb& p, const uint8_t* bgr) {
  const int db = p.b - bgr[0], dg = p.g - bgr[1], dr = p.r - bgr[2];
  return static_cast<uint32_t>(db * db + dg * dg + dr * dr);
}

// Chooses between two given colours without any palette lookup. The comparison is strict, so a tie
// gives bit 0. With black as entry0 and white as entry1, gray 127 compares 49152 with 48387 and
// gives 0, while gray 128 gives 1.
template <class Read>
int Pal1Pair(_RS* rs, uint8_t* dst, int dstBitOffset, int dstStride, const uint8_t* src,
             int srcStride, int width, int height, const uint8_t* entry0, const uint8_t* entry1,
             Read read) {
  return EachRow(rs, dst, dstStride, src, srcStride, height, [&](uint8_t* d, const uint8_t* s) {
    // Each row gets its own writer, started at the same bit offset, because rows are laid out by
    // stride and no bits carry over from one to the next.
    BitRowWriter out(d, dstBitOffset);
    for (int x = 0; x < width; ++x) {
      const Rgb p = read(s, x);
      out.Put(Distance(p, entry1) < Distance(p, entry0));
    }
    out.Finish();
  });
}

template <class Read>
int Pal4Nearest(_RS* rs, uint8_t* dst, int dstBitOffset, __RPALETTE* palette, int dstStride,
                const uint8_t* src, int srcStride, int width, int height, RPALLOOKUP* lookup,
                Read read) {
  const RGBDATA* entries = GetPalLookupEntries(palette, lookup);
  if (!entries) return 0;
  // Built once outside the row callback, so whatever it remembers serves the whole piece and not
  // just one row.
  NearestMemo nearest(lookup, entries);
  return EachRow(rs, dst, dstStride, src, srcStride, height, [&](uint8_t* d, const uint8_t* s) {
    NibbleRowWriter out(d, dstBitOffset);
    for (int x = 0; x < width; ++x) {
      const Rgb p = read(s, x);
      out.Put(nearest(p.r, p.g, p.b));
    }
    out.Finish();
  });
}

template <class Read>
int Pal4System(_RS* rs, uint8_t* dst, int dstBitOffset, int dstStride, const uint8_t* src,
               int srcStride, int width, int height, Read read) {
  uint32_t squares[511];
  // The pointer passed is the middle of the 511 slots, so the table can be indexed directly by a
  // signed channel difference from -255 to 255. The kernel call below must be given the same
  // middle pointer.
  FillSquaresTable(squares + 255);
  return EachRow(rs, dst, dstStride, src, srcStride, height, [&](uint8_t* d, const uint8_t* s) {
    NibbleRowWriter out(d, dstBitOffset);
    for (int x = 0; x < width; ++x) {
      const Rgb p = read(s, x);
      out.Put(static_cast<uint8_t>(Nearest16ColorIndex(squares + 255, p.r, p.g, p.b)));
    }
    out.Finish();
  });
}

// Nearest colour without a lookup: asked for again at every pixel, index 0
// until one is made.
template <bool Nibbles, class Read>
int RetryingNearest(_RS* rs, uint8_t* dst, int dstBitOffset, __RPALETTE* palette, int dstStride,
                    const uint8_t* src, int srcStride, int width, int height, Read read) {
  return EachRow(rs, dst, dstStride, src, srcStride, height, [&](uint8_t* d, const uint8_t* s) {
    NibbleRowWriter out(d, dstBitOffset);
    for (int x = 0; x < width; ++x) {
      uint8_t index = 0;
      // Asking inside the pixel loop lets a lookup that becomes available partway through take
      // effect from that pixel on. Until then the source pixel is not even read and index 0 is
      // written.
      if (RPALLOOKUP* lookup = GetPalLookup(palette)) {
        const Rgb p = read(s, x);
        index = static_cast<uint8_t>(GetNearestPalIndexCached(
            lookup, static_cast<uint8_t>(p.r), static_cast<uint8_t>(p.g), static_cast<uint8_t>(p.b),
            GetPalLookupEntries(palette, lookup)));
      }
      // The template flag settles the output form at compile time: nibbles go through the writer
      // and need its Finish, bytes are stored directly and leave the bit offset without effect on
      // them.
      if constexpr (Nibbles) {
        out.Put(index);
      } else {
        d[x] = index;
      }
    }
    if constexpr (Nibbles) out.Finish();
  });
}

// Shared body of the three public entries below, which differ only in the reader they pass.
// Destination depth is chosen first, then the palette type or size; a missing image or palette, or
// another depth, gives 0.
template <class Read>
int ToPaletted(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dstBitOffset,
               const uint8_t* src, int srcStride, int width, int height, Read read) {
  if (!dstImage || !dstImage->palette) return 0;
  __RPALETTE* palette = dstImage->palette;
  switch (dstImage->bitsPerPlane) {
    case 1: {
      const int count = PaletteCount(palette);
      // With no entries there is nothing to choose from: the call reports success and leaves the
      // destination as it was.
      if (count == 0) return 1;
      // One entry means that every pixel has index 0, so the run of bits is cleared without
      // reading the source.
      if (count == 1) {
        return EachRow(rs, dst, dstStride, src, srcStride, height,
                       [&](uint8_t* d, const uint8_t*) { SetBWBitRun(d, dstBitOffset, width, 0); });
      }
      if (count > 2) return 0;
      uint8_t bgr[256][3];
      if (!PaletteColorsForIndices(palette, bgr)) return 0;
      return Pal1Pair(rs, dst, dstBitOffset, dstStride, src, srcStride, width, height, bgr[0],
                      bgr[1], read);
    }
    case 4: {
      // This palette type is matched by the fixed 16-colour routine, so no lookup is requested for
      // it.
      if (palette->palType == R_PAL_16COLOR) {
        return Pal4System(rs, dst, dstBitOffset, dstStride, src, srcStride, width, height, read);
      }
      // The lookup is fetched once here and reused for the piece. If it exists but has no entries,
      // Pal4Nearest returns 0; the retrying path is taken only when there is no lookup at all.
      if (RPALLOOKUP* lookup = GetPalLookup(palette)) {
        return Pal4Nearest(rs, dst, dstBitOffset, palette, dstStride, src, srcStride, width, height,
                           lookup, read);
      }
      return RetryingNearest<true>(rs, dst, dstBitOffset, palette, dstStride, src, srcStride, width,
                                   height, read);
    }
    case 8: {
      if (palette->palType == R_PAL_SYSTEM) {
        return EachRow(rs, dst, dstStride, src, srcStride, height,
                       [&](uint8_t* d, const uint8_t* s) {
                         for (int x = 0; x < width; ++x) {
                           const Rgb p = read(s, x);
                           d[x] = RGBToSystemPaletteIndex(p.r, p.g, p.b);
                         }
                       });
      }
      RPALLOOKUP* lookup = GetPalLookup(palette);
      const RGBDATA* entries = lookup ? GetPalLookupEntries(palette, lookup) : nullptr;
      // Unlike the 4-bit case, a lookup without entries also lands here. Bytes need no bit offset,
      // so 0 is passed.
      if (!entries) {
        return RetryingNearest<false>(rs, dst, 0, palette, dstStride, src, srcStride, width, height,
                                      read);
      }
      NearestMemo nearest(lookup, entries);
      return EachRow(rs, dst, dstStride, src, srcStride, height, [&](uint8_t* d, const uint8_t* s) {
        for (int x = 0; x < width; ++x) {
          const Rgb p = read(s, x);
          d[x] = nearest(p.r, p.g, p.b);
        }
      });
    }
    default: return 0;
  }
}

}  // namespace

int ConvertRGBToPaletted(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dstBitOffset,
                         const uint8_t* src, int srcStride, int width, int height) {
  return ToPaletted(rs, dstImage, dst, dstStride, dstBitOffset, src, srcStride, width, height,
                    ReadRGB{});
}
int ConvertRGBAToPaletted(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dstBitOffset,
                          const uint8_t* src, int srcStride, int width, int height) {
  return ToPaletted(rs, dstImage, dst, dstStride, dstBitOffset, src, srcStride, width, height,
                    ReadRGBA{});
}
int ConvertBGRAToPaletted(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dstBitOffset,
                          const uint8_t* src, int srcStride, int width, int height) {
  return ToPaletted(rs, dstImage, dst, dstStride, dstBitOffset, src, srcStride, width, height,
                    ReadBGRA{});
}

// The signature comes from QMKRIP_PAIR_KERNEL, and the body relies on its parameter names, so
// renaming one there breaks these definitions. These kernels skip the palette checks of
// ToPaletted: the caller has already picked the two entries.
#define QMKRIP_PAIR(Name, Reader)                                                            \
  QMKRIP_PAIR_KERNEL(Name) {                                                                 \
    return Pal1Pair(rs, dst, dstBitOffset, dstStride, src, srcStride, width, height, entry0, \
                    entry1, Reader{});                                                       \
  }
QMKRIP_PAIR(ConvertRGBToPal1Pair, ReadRGB)
QMKRIP_PAIR(ConvertRGBAToPal1Pair, ReadRGBA)
QMKRIP_PAIR(ConvertBGRAToPal1Pair, ReadBGRA)

#define QMKRIP_NEAREST4(Name, Reader)                                                            \
  QMKRIP_NEAREST4_KERNEL(Name) {                                                                 \
    return Pal4Nearest(rs, dst, dstBitOffset, palette, dstStride, src, srcStride, width, height, \
                       lookup, Reader{});                                                        \
  }
QMKRIP_NEAREST4(ConvertRGBToPal4Nearest, ReadRGB)
QMKRIP_NEAREST4(ConvertRGBAToPal4Nearest, ReadRGBA)
QMKRIP_NEAREST4(ConvertBGRAToPal4Nearest, ReadBGRA)

#define QMKRIP_SYSTEM4(Name, Reader)                                                              \
  QMKRIP_SYSTEM4_KERNEL(Name) {                                                                   \
    return Pal4System(rs, dst, dstBitOffset, dstStride, src, srcStride, width, height, Reader{}); \
  }
QMKRIP_SYSTEM4(ConvertRGBToPal4System, ReadRGB)
QMKRIP_SYSTEM4(ConvertRGBAToPal4System, ReadRGBA)
QMKRIP_SYSTEM4(ConvertBGRAToPal4System, ReadBGRA)

int ConvertGrayToPaletted(_RS* rs, uint8_t* dst, int /*reserved*/, int dstStride,
                          __RPALETTE* dstPalette, int dstBitOffset, int dstBitsPerPixel,
                          const uint8_t* src, int srcStride, int width, int height) {
  if (!dstPalette) return 0;
  if (dstBitsPerPixel != 1 && dstBitsPerPixel != 4 && dstBitsPerPixel != 8) return 0;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, height > 0 ? static_cast<uint32_t>(height) : 0u);
  // Starts as all zeros, so without a lookup or its entries every gray level maps to index 0 and
  // the conversion still goes on.
  uint8_t table[256] = {};
  RPALLOOKUP* lookup = GetPalLookup(dstPalette);
  if (const RGBDATA* entries = lookup ? GetPalLookupEntries(dstPalette, lookup) : nullptr) {
    // Solves the nearest-colour search once per gray level, at most 256 searches however large the
    // piece is; the rows below then need only table reads.
    for (int g = 0; g < 256; ++g) {
      const auto v = static_cast<uint8_t>(g);
      table[g] = static_cast<uint8_t>(GetNearestPalIndexCached(lookup, v, v, v, entries));
    }
  }
  switch (dstBitsPerPixel) {
    case 4:
      return RemapPal8ToPal4(rs, dst, dstBitOffset, dstStride, src, srcStride, width, height,
                             table);
    case 8: return RemapPal8ToBytes(rs, dst, dstStride, src, srcStride, width, height, table);
    // Only depth 1 can get here, as the check at the top rejects the rest. The palette sizes are
    // treated as in ToPaletted: none succeeds untouched, one clears the bits, more than two fails.
    default: {
      const int count = PaletteCount(dstPalette);
      if (count == 0) return 1;
      if (count == 1) {
        return EachRow(rs, dst, dstStride, src, srcStride, height,
                       [&](uint8_t* d, const uint8_t*) { SetBWBitRun(d, dstBitOffset, width, 0); });
      }
      if (count > 2) return 0;
      return RemapPal8ToPal1(rs, dst, dstBitOffset, dstStride, src, srcStride, width, height,
                             table);
    }
  }
}
