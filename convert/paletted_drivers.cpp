// The drivers of paletted destinations: the render type, the destination's
// depth and its palette choose between nearest colour, remapping and one of
// the dither row kernels; the driver builds the dither record and the error
// rows the kernel needs for one piece and frees them after it. Also the
// chains that reach paletted rows through an RGB intermediate.
#include <cstring>
#include <memory>
#include <new>

#include "convert/bit_writer.h"
#include "convert/fixed_palettes.h"
#include "convert/kernel_util.h"
#include "convert/palette_dither.h"
#include "convert/remap_rows.h"
#include "convert/row_kernels.h"
#include "core/palette/pal_lookup.h"
#include "core/palette/palette_internal.h"
#include "core/progress/progress.h"
#include "qmkrip/convert.h"
#include "qmkrip/palette.h"
#include "qmkrip/tiles.h"

using namespace convert_detail;

namespace {

// The values index KernelRow::k, so their order is fixed by the initializers below; kSourceKinds
// stays last because it gives the array its length.
enum SourceKind { kFromRGB, kFrom32, kFromGray, kFromPal, kSourceKinds };

// One dither method and destination form, with a kernel for each kind of source.
struct KernelRow {
  DitherRowKernel k[kSourceKinds];
};

// The kernels must stand in SourceKind order: RGB, 32-bit, gray, paletted. They share one function
// type, so the compiler would accept two of them swapped.
constexpr KernelRow kOrdered16Nibbles = {{OrderedDitherRGBTo16Colors, OrderedDither32To16Colors,
                                          OrderedDitherGrayTo16Colors, OrderedDitherPalTo16Colors}};
constexpr KernelRow kOrdered16Bytes = {
    {OrderedDitherRGBTo16ColorBytes, OrderedDither32To16ColorBytes, OrderedDitherGrayTo16ColorBytes,
     OrderedDitherPalTo16ColorBytes}};
constexpr KernelRow kDiffuse236 = {
    {DiffuseRGBTo236Colors, Diffuse32To236Colors, DiffuseGrayTo236Colors, DiffusePalTo236Colors}};
constexpr KernelRow kOrdered236 = {{OrderedDitherRGBTo236Colors, OrderedDither32To236Colors,
                                    OrderedDitherGrayTo236Colors, OrderedDitherPalTo236Colors}};
constexpr KernelRow kDiffuse16 = {
    {DiffuseRGBTo16Colors, Diffuse32To16Colors, DiffuseGrayTo16Colors, DiffusePalTo16Colors}};
constexpr KernelRow kDiffuseAny = {
    {DiffuseRGBToPalette, Diffuse32ToPalette, DiffuseGrayToPalette, DiffusePalToPalette}};
constexpr KernelRow kOrderedAny = {{OrderedDitherRGBToPalette, OrderedDither32ToPalette,
                                    OrderedDitherGrayToPalette, OrderedDitherPalToPalette}};

// The dither kernel for a render type other than 1, or null when none fits.
DitherRowKernel ChooseDitherKernel(uint32_t renderType, int depth, const __RPALETTE* palette,
                                   SourceKind source) {
  const int palType = palette ? palette->palType : 0;
  const KernelRow* row = nullptr;
  // Plain ordered dithering looks at the depth alone and ignores the palette type. A 1-bit
  // destination gets no kernel.
  if (renderType == R_RENDER_ORDERED_PLAIN) {
    row = depth == 4 ? &kOrdered16Nibbles : depth == 8 ? &kOrdered16Bytes : nullptr;
  } else if (renderType == R_RENDER_FLOYD_STEINBERG || renderType == R_RENDER_ORDERED) {
    const bool diffuse = renderType == R_RENDER_FLOYD_STEINBERG;
    // The two fixed palettes are tested before the general 8-bit case, which would otherwise take
    // the system palette as well. A 4-bit palette of any type but R_PAL_16COLOR, and any 1-bit
    // one, leaves row null.
    if (depth == 8 && palType == R_PAL_SYSTEM) {
      row = diffuse ? &kDiffuse236 : &kOrdered236;
    } else if (depth == 4 && palType == R_PAL_16COLOR) {
      row = diffuse ? &kDiffuse16 : &kOrdered16Nibbles;
    } else if (depth == 8) {
      row = diffuse ? &kDiffuseAny : &kOrderedAny;
    }
  }
  return row ? row->k[source] : nullptr;
}

// Deleters that let unique_ptr release the record and the error rows on each return path of
// RunPaletteDither. unique_ptr does not call them for a null pointer.
struct RecordFree {
  void operator()(_RDITHER* r) const { FreeDitherRecord(r); }
};
struct ErrorsFree {
  void operator()(int16_t* e) const { FreeDitherErrorRows(e); }
};

// The record of a paletted destination for the render type; null when it
// cannot be allocated or render type 3 has no palette to work to.
_RDITHER* BuildPaletteRecord(_RS* rs, uint32_t renderType, __RPALETTE* palette) {
  switch (renderType) {
    case R_RENDER_FLOYD_STEINBERG: {
      const bool system = palette && palette->palType == R_PAL_SYSTEM;
      // Only the system palette needs tables here, so only then is room for them requested and
      // filled; for other palettes the record carries no mode data.
      _RDITHER* record = AllocDitherRecord(renderType, system ? 1024 : 0);
      if (record && system) {
        BuildSystemPaletteDitherTables(static_cast<uint8_t*>(record->modeData), palette);
      }
      return record;
    }
    case R_RENDER_ORDERED: {
      if (!palette) return nullptr;
      const bool system = palette->palType == R_PAL_SYSTEM;
      // The size must match the table written below: 16384 bytes for the cube table, which the
      // memcpy fills completely, and 256 for the table built from any other palette.
      _RDITHER* record = AllocDitherRecord(renderType, system ? 16384 : 256);
      if (!record) return nullptr;
      auto* data = static_cast<uint8_t*>(record->modeData);
      if (system) {
        // The table depends on the strength alone: pieces of one conversion
        // copy the table of the last strength this thread built.
        struct CubeCache {
          bool valid = false;
          int32_t strength = 0;
          uint8_t table[16384];
        };
        // One cache per thread, so no lock is needed; the price is that each thread builds its own
        // table.
        thread_local CubeCache cache;
        const int32_t strength = rs ? rs->ditherIntensity : 100;
        // The valid flag is what marks the first use. Testing the strength alone would take the
        // initial 0 for a built table if the first conversion asked for strength 0.
        if (!cache.valid || cache.strength != strength) {
          BuildOrderedCubeTable(cache.table, strength);
          cache.strength = strength;
          cache.valid = true;
        }
        // Copied, not pointed to, because the record is freed after each piece while the cache has
        // to outlive it.
        std::memcpy(data, cache.table, sizeof cache.table);
      } else {
        BuildNearestDistinctTable(data, palette);
      }
      return record;
    }
    case R_RENDER_ORDERED_PLAIN: return AllocScreenDitherRecord(renderType);
    default: return nullptr;
  }
}

// Builds the record and the error rows, runs the kernel over the piece and
// frees them.
int RunPaletteDither(_RS* rs, DitherRowKernel kernel, __RPALETTE* dstPalette, int width, int height,
                     uint8_t* dst, int dstStride, int dstBitOffset, const uint8_t* src,
                     int srcStride, __RPALETTE* srcPalette, int x0, int y0, int srcType) {
  const uint32_t renderType = rs ? rs->renderType : uint32_t{R_RENDER_NONE};
  // The record is built from the same render type that chose the kernel, since the kernel works on
  // the mode data laid down for that type. An unknown type gives no record and so 0.
  std::unique_ptr<_RDITHER, RecordFree> record(BuildPaletteRecord(rs, renderType, dstPalette));
  if (!record) return 0;
  std::unique_ptr<int16_t, ErrorsFree> errors;
  // Only error diffusion carries errors between pixels; the ordered kernels are called with a null
  // pointer for the error rows.
  if (renderType == R_RENDER_FLOYD_STEINBERG) {
    errors.reset(AllocDitherErrorRows(width));
    if (!errors) return 0;
  }
  return kernel(rs, record.get(), errors.get(), width, height, dst, dstStride, dstPalette,
                dstBitOffset, src, srcStride, srcPalette, x0, y0, srcType);
}

// Splits a pixel position into a byte address and a bit offset. At 1 bit, x = 13 is byte 1 with
// offset 5; at 4 bits, x = 3 is bit 12, so byte 1 with offset 4. The products are taken in 64
// bits.
uint8_t* PieceAddress(const WVMTileRef* tile, int32_t x, int32_t row, int bits, int* bitOffset) {
  const int64_t bit = int64_t{x} * bits;
  *bitOffset = static_cast<int>(bit & 7);
  return tile->data + int64_t{row} * tile->bytesPerLine + (bit >> 3);
}

uint32_t RenderTypeOf(const _RS* rs) { return rs ? rs->renderType : uint32_t{R_RENDER_NONE}; }

// A missing palette equals nothing, not even another missing one, so the identity mapping is used
// only when there are two real palettes to compare.
bool EqualPalettes(__RPALETTE* a, __RPALETTE* b) {
  if (!a || !b) return false;
  return a == b || RIPArePalettesEquivalent(a, b) != 0;
}

// The destination index of each of the 256 source indices: the identity for
// equal palettes, else the nearest destination entry of each source entry's
// colour (0 without a lookup); indices past the source count map as entry 0.
bool BuildRemapTable(__RPALETTE* src, __RPALETTE* dst, bool identity, uint8_t* map) {
  if (identity) {
    for (int k = 0; k < 256; ++k) map[k] = static_cast<uint8_t>(k);
    return true;
  }
  std::memset(map, 0, 256);
  // Clamped to 0..256: the table and the colour array have 256 slots, and a larger count would run
  // past both.
  const int count = src && src->count > 0 ? (src->count < 256 ? src->count : 256) : 0;
  if (count == 0) return true;
  uint8_t bgr[256][3];
  if (!PaletteColorsForIndices(src, bgr)) return false;
  RPALLOOKUP* lookup = GetPalLookup(dst);
  const RGBDATA* entries = lookup ? GetPalLookupEntries(dst, lookup) : nullptr;
  // Still a success: the map keeps the zeros set above, so each source index becomes destination
  // index 0.
  if (!entries) return true;
  for (int k = 0; k < count; ++k) {
    // The colours are stored blue, green, red, while the search takes red first, hence the indices
    // 2, 1, 0.
    map[k] = static_cast<uint8_t>(
        GetNearestPalIndexCached(lookup, bgr[k][2], bgr[k][1], bgr[k][0], entries));
  }
  // Pixels may hold indices beyond the palette. With 3 source entries, 3 to 255 all take the value
  // of map[0], so no pixel value lacks a mapping.
  for (int k = count; k < 256; ++k) map[k] = map[0];
  return true;
}

// Converts by index alone, without dithering. Source depth is chosen first, then destination
// depth; the caller has checked both, so the zero returns only guard against other values.
int RemapPiece(_RS* rs, int width, int height, _RIMAGE* dstImage, uint8_t* d, int dstBit,
               int dstStride, _RIMAGE* srcImage, const uint8_t* s, int srcBit, int srcStride,
               bool identity) {
  const int from = srcImage->bitsPerPlane, to = dstImage->bitsPerPlane;
  uint8_t map[256];
  if (!BuildRemapTable(srcImage->palette, dstImage->palette, identity, map)) return 0;
  if (from == 1) {
    const int count = srcImage->palette ? srcImage->palette->count : 0;
    const uint8_t v0 = identity ? 0 : count > 0 ? map[0] : 0;
    // A 1-bit source needs just two values. With a single source entry, set bits fall back to the
    // value of clear bits; with none, both become 0; identity gives plain 0 and 1.
    const uint8_t v1 = identity ? 1 : count > 1 ? map[1] : v0;
    switch (to) {
      case 1:
        return RemapPal1ToPal1(rs, d, dstBit, dstStride, s, srcBit, srcStride, width, height, v0,
                               v1);
      // Set bits take entry 1's index, clear bits entry 0's.
      case 4:
        return RemapPal1ToPal4(rs, d, dstBit, dstStride, s, srcBit, srcStride, width, height, v1,
                               v0);
      case 8:
        return RemapPal1ToBytes(rs, d, dstStride, s, srcBit, srcStride, width, height, v0, v1);
      default: return 0;
    }
  }
  if (from == 4) {
    switch (to) {
      case 1:
        return RemapPal4ToPal1(rs, d, dstBit, dstStride, s, srcBit, srcStride, width, height, map);
      case 4: {
        uint8_t low[16], high[16];
        // Two tables spare a shift per pixel: low holds the index for the lower half of a byte,
        // high the same index for the upper half. Index 5 is 5 in low and 80 in high.
        if (identity) {
          for (int k = 0; k < 16; ++k) {
            low[k] = static_cast<uint8_t>(k);
            high[k] = static_cast<uint8_t>(k << 4);
          }
        } else {
          // The 4-to-4 case draws its tables straight from the two palettes; the map built above
          // is not used for it.
          BuildNibbleRemapTables(low, high, srcImage->palette, dstImage->palette);
        }
        // RemapPal4Nibbles handles a single row, so the progress steps and the stop on
        // cancellation, which the other remaps take rs for, are done here.
        RPROGRESSTRACKER tracker;
        InitProgressTracker(&tracker, rs, height > 0 ? static_cast<uint32_t>(height) : 0u);
        for (int k = 0; k < height; ++k) {
          if (StepProgressTracker(&tracker)) return 0;
          RemapPal4Nibbles(d + int64_t{dstStride} * k, dstBit, s + int64_t{srcStride} * k, srcBit,
                           width, low, high);
        }
        return 1;
      }
      case 8: return RemapPal4ToBytes(rs, d, dstStride, s, srcBit, srcStride, width, height, map);
      default: return 0;
    }
  }
  // Whole-byte source pixels start on a byte boundary, so no source bit offset is passed on.
  if (from == 8) {
    switch (to) {
      case 1: return RemapPal8ToPal1(rs, d, dstBit, dstStride, s, srcStride, width, height, map);
      case 4: return RemapPal8ToPal4(rs, d, dstBit, dstStride, s, srcStride, width, height, map);
      case 8: return RemapPal8ToBytes(rs, d, dstStride, s, srcStride, width, height, map);
      default: return 0;
    }
  }
  return 0;
}

}  // namespace

int ConvertToPalettedPiece(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride,
                           int dstBitOffset, int dx, int dy, const uint8_t* src, int srcStride,
                           int width, int height, int srcType) {
  if (!dstImage || !dstImage->palette) return 0;
  // Without a render state, or with render type none, each pixel takes its nearest colour and dx
  // and dy play no part.
  if (!rs || rs->renderType == R_RENDER_NONE) {
    switch (srcType) {
      case R_IMG_RGB24:
        return ConvertRGBToPaletted(rs, dstImage, dst, dstStride, dstBitOffset, src, srcStride,
                                    width, height);
      case R_IMG_RGBA32:
        return ConvertRGBAToPaletted(rs, dstImage, dst, dstStride, dstBitOffset, src, srcStride,
                                     width, height);
      // Any type other than RGB24 and RGBA32 is read as BGRA, so callers must not pass other
      // layouts.
      default:
        return ConvertBGRAToPaletted(rs, dstImage, dst, dstStride, dstBitOffset, src, srcStride,
                                     width, height);
    }
  }
  // Both 32-bit orders share one kernel, which is why srcType is also handed on in the call below.
  // It is the only argument there that tells RGBA from BGRA.
  const DitherRowKernel kernel =
      ChooseDitherKernel(rs->renderType, dstImage->bitsPerPlane, dstImage->palette,
                         srcType == R_IMG_RGB24 ? kFromRGB : kFrom32);
  // There is no fallback to nearest colour: a 1-bit destination with a dithering render type ends
  // here with 0.
  if (!kernel) return 0;
  // dx and dy go to the kernel unchanged as the position of the piece. The tile functions below
  // add the tile's origin first, which a caller of this entry has to do itself if it wants the
  // same position.
  return RunPaletteDither(rs, kernel, dstImage->palette, width, height, dst, dstStride,
                          dstBitOffset, src, srcStride, nullptr, dx, dy, srcType);
}

// Takes dx and dy before dstBitOffset, while ConvertToPalettedPiece takes them after it. All three
// are int, so a mix-up would compile.
int ConvertRGBToPalettedDithered(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dx,
                                 int dy, int dstBitOffset, const uint8_t* src, int srcStride,
                                 int width, int height) {
  return ConvertToPalettedPiece(rs, dstImage, dst, dstStride, dstBitOffset, dx, dy, src, srcStride,
                                width, height, R_IMG_RGB24);
}

int ConvertGrayToPalettedTile(_RS* rs, int32_t width, int32_t height, _RIMAGE* dstImage,
                              WVMTileRef* dstTile, int32_t dx, int32_t dy,
                              const WVMTileRef* srcTile, int32_t sx, int32_t sy) {
  if (!dstImage || !dstImage->palette || !dstTile || !srcTile) return 0;
  const int depth = dstImage->bitsPerPlane;
  int dstBit = 0, srcBit = 0;
  // The depth is not checked here. ConvertGrayToPaletted rejects depths it can't write, and
  // ChooseDitherKernel finds a kernel only for 4 and 8 bits.
  uint8_t* d = PieceAddress(dstTile, dx, dy, depth, &dstBit);
  const uint8_t* s = PieceAddress(srcTile, sx, sy, 8, &srcBit);
  const auto dstStride = static_cast<int>(dstTile->bytesPerLine);
  const auto srcStride = static_cast<int>(srcTile->bytesPerLine);
  const uint32_t renderType = RenderTypeOf(rs);
  if (renderType == R_RENDER_NONE) {
    return ConvertGrayToPaletted(rs, d, 0, dstStride, dstImage->palette, dstBit, depth, s,
                                 srcStride, width, height);
  }
  const DitherRowKernel kernel =
      ChooseDitherKernel(renderType, depth, dstImage->palette, kFromGray);
  if (!kernel) return 0;
  // A gray source has no palette, so null is passed; the position is the tile's origin plus the
  // offset inside it.
  return RunPaletteDither(rs, kernel, dstImage->palette, width, height, d, dstStride, dstBit, s,
                          srcStride, nullptr, dstTile->rect.left + dx, dstTile->rect.bottom + dy,
                          R_IMG_GRAY8);
}

int ConvertPalettedToPalettedTile(_RS* rs, int32_t width, int32_t height, _RIMAGE* dstImage,
                                  WVMTileRef* dstTile, int32_t dx, int32_t dy, _RIMAGE* srcImage,
                                  const WVMTileRef* srcTile, int32_t sx, int32_t sy) {
  if (!dstImage || !srcImage || !dstImage->palette || !dstTile || !srcTile) return 0;
  const int from = srcImage->bitsPerPlane, to = dstImage->bitsPerPlane;
  if ((from != 1 && from != 4 && from != 8) || (to != 1 && to != 4 && to != 8)) return 0;
  int dstBit = 0, srcBit = 0;
  uint8_t* d = PieceAddress(dstTile, dx, dy, to, &dstBit);
  const uint8_t* s = PieceAddress(srcTile, sx, sy, from, &srcBit);
  const auto dstStride = static_cast<int>(dstTile->bytesPerLine);
  const auto srcStride = static_cast<int>(srcTile->bytesPerLine);
  const uint32_t renderType = RenderTypeOf(rs);
  // Equal palettes keep every index, duplicate entries included.
  const bool equal = EqualPalettes(srcImage->palette, dstImage->palette);
  // Equal palettes need no dithering, as every colour is already there. Otherwise a shallower
  // source going to a deeper destination is remapped too, except under plain ordered: 4 to 8 bits
  // with error diffusion is remapped.
  if (renderType == R_RENDER_NONE || equal || (renderType != R_RENDER_ORDERED_PLAIN && from < to)) {
    return RemapPiece(rs, width, height, dstImage, d, dstBit, dstStride, srcImage, s, srcBit,
                      srcStride, equal);
  }
  // The paletted dither kernels are reached with 8-bit sources only, so a source of 1 or 4 bits
  // that was not remapped above gives 0.
  if (from != 8) return 0;
  const DitherRowKernel kernel = ChooseDitherKernel(renderType, to, dstImage->palette, kFromPal);
  if (!kernel) return 0;
  return RunPaletteDither(rs, kernel, dstImage->palette, width, height, d, dstStride, dstBit, s,
                          srcStride, srcImage->palette, dstTile->rect.left + dx,
                          dstTile->rect.bottom + dy, static_cast<int>(srcImage->type));
}

// ---- Chains ------------------------------------------------------------------------

namespace {

// The source converted into an RGB block by `first`, the block into the
// destination by the dithered RGB entry; a step of two after each.
template <class First>
int ThroughRGB(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dx, int dy,
               int dstBitOffset, int width, int height, First&& first) {
  // The second stage enters as RGB24, so any dithering is done on the RGB values and the render
  // type is judged there, not by the original source. The same step is used to write the block and
  // to read it back.
  return ThroughIntermediate(rs, width, height, 3, first, [&](uint8_t* rgb, int32_t step) {
    return ConvertRGBToPalettedDithered(rs, dstImage, dst, dstStride, dx, dy, dstBitOffset, rgb,
                                        step, width, height);
  });
}

}  // namespace

// The source bit offset matters only to the first stage; the RGB block it fills begins at a whole
// byte.
int ConvertBWToPaletted(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dx, int dy,
                        int dstBitOffset, const uint8_t* src, int srcStride, int srcBitOffset,
                        int width, int height) {
  return ThroughRGB(rs, dstImage, dst, dstStride, dx, dy, dstBitOffset, width, height,
                    [&](uint8_t* rgb, int32_t step) {
                      return ConvertBWToRGB(rs, rgb, step, src, srcStride, srcBitOffset, width,
                                            height);
                    });
}

// Only the first stage knows about Lab; palette and depth checks come later, so a bad destination
// is found after the source has been given to the first stage.
int ConvertLabToPaletted(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dx, int dy,
                         int dstBitOffset, const uint8_t* src, int srcStride, int width,
                         int height) {
  return ThroughRGB(rs, dstImage, dst, dstStride, dx, dy, dstBitOffset, width, height,
                    [&](uint8_t* rgb, int32_t step) {
                      return ConvertLabToRGB(rs, rgb, step, src, srcStride, width, height);
                    });
}

int ConvertCMYKToPaletted(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dx, int dy,
                          int dstBitOffset, const uint8_t* src, int srcStride, int width,
                          int height) {
  return ThroughRGB(rs, dstImage, dst, dstStride, dx, dy, dstBitOffset, width, height,
                    [&](uint8_t* rgb, int32_t step) {
                      return ConvertCMYKToRGB(rs, rgb, step, src, srcStride, width, height);
                    });
}

// The first stage is itself a chain, from CMYK64 to CMYK and then to RGB, so the pixels pass
// through two intermediate forms before the palette is matched.
int ConvertCMYK64ToPaletted(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dx, int dy,
                            int dstBitOffset, const uint8_t* src, int srcStride, int width,
                            int height) {
  return ThroughRGB(rs, dstImage, dst, dstStride, dx, dy, dstBitOffset, width, height,
                    [&](uint8_t* rgb, int32_t step) {
                      return ConvertRowsTwoStep(rs, rgb, step, src, srcStride, width, height,
                                                ConvertCMYK64ToCMYK, ConvertCMYKToRGB, 4);
                    });
}
