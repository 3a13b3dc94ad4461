// Rows converted for the screen through the display converter.
#include "interop/display/display_rows.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "convert/row_kernels.h"
#include "core/alloc/alloc.h"
#include "core/format/pixel_format.h"
#include "core/palette/pal_lookup.h"
#include "core/palette/palette_internal.h"
#include "core/rs/rs_owner.h"
#include "core/tiles/tile_grid.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/tiles.h"

namespace {

using ColorSystem::ColorContext;
using ColorSystem::DisplayColorConverter;
using ColorSystem::ProofColorSettings;

// Blocks held in a Buffer come from RipMalloc and are released with std::free, so the two must
// stay a matching pair. Every early return in the converters below relies on this to drop its
// intermediate rows.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// Bytes of `height` rows of `rowBytes` each; 0 when the product does not fit
// an allocation the library would make.
size_t BlockBytes(int64_t rowBytes, int64_t height) {
  // Capping both factors at INT32_MAX keeps the product below 2^62, which a 64-bit size_t holds.
  // It also lets callers narrow rowBytes to an int32_t stride once this returns non-zero. Empty
  // sizes give 0 too, so callers that accept empty input must return before asking.
  if (rowBytes < 1 || height < 1 || rowBytes > INT32_MAX || height > INT32_MAX) return 0;
  return static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
}

// Raster types go in here, not image types. The converter is created anew on each call, so pass a
// whole block of rows in one call rather than looping over single rows.
bool ConvertRows(const ColorContext& context, uint16_t srcType, uint16_t dstType, int32_t width,
                 int32_t height, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                 int32_t srcStride, const ProofColorSettings* proof) {
  if (width < 0 || height < 0) return false;
  // Nothing to convert counts as success, and the converter is not even created.
  if (width == 0 || height == 0) return true;
  const std::shared_ptr<DisplayColorConverter> converter =
      DisplayColorConverter::Create(context, proof);
  if (!converter) return false;
  return converter->ConvertRasterLines(src, srcType, srcStride, dst, dstType, dstStride, width,
                                       height);
}

// Meant for the results of DisplayTypeFor, which are RGB, RGBA or BGRA; whatever is not RGB counts
// as 4 bytes.
int DisplayPixelBytes(uint16_t displayType) { return displayType == kRasterRGB ? 3 : 4; }

// The single buffer of a one-buffer image: its bottom row and stride.
bool OneBuffer(_RIMAGE* image, uint8_t** rows, int32_t* stride) {
  // Callers step through the rows by pointer and stride alone, which is only valid while all rows
  // lie in one tile. An image cut into several tiles is refused instead of being read past its
  // first tile.
  if (!HasTileGrid(image) || image->numXTiles != 1 || image->numYTiles != 1) return false;
  WVMTileRef* tile = &image->tiles[0][0];
  if (!tile->data) return false;
  *rows = tile->data;
  *stride = static_cast<int32_t>(tile->bytesPerLine);
  return true;
}

// Paletted rows into display rows: the palette's colours converted once,
// then each index looked up.
int ConvertPalettedRows(const ColorContext& context, _RIMAGE* destination, _RIMAGE* source,
                        int32_t width, int32_t height, const ProofColorSettings* proof) {
  __RPALETTE* pal = source->palette;
  const int bits = BitsPerPixel(source);
  // Only depths that divide a byte evenly pass, so an index never straddles two bytes in the loop
  // below.
  if (!pal || pal->count < 1 || (bits != 1 && bits != 4 && bits != 8)) return 0;
  // RGB entries are used in place; other kinds of palette are read through their lookup, so the
  // conversion below sees RGB triples either way.
  const RGBDATA* entries = PaletteEntryKind(pal) == PalEntryKind::kRGB
                               ? PaletteRGBEntries(pal)
                               : GetPalLookupEntries(pal, GetPalLookup(pal));
  if (!entries) return 0;
  const uint16_t displayType = DisplayTypeFor(destination->type);
  const int out = DisplayPixelBytes(displayType);
  // The table has room for 256 colours of up to 4 bytes, and an 8-bit index cannot reach further,
  // so extra palette entries are ignored.
  const int count = pal->count < 256 ? pal->count : 256;
  uint8_t table[256 * 4] = {};
  // The palette is converted as a single row of count pixels, so the cost of colour conversion
  // depends on the palette size and not on the image size.
  if (!ConvertRows(context, kRasterRGB, displayType, count, 1, table, count * out,
                   reinterpret_cast<const uint8_t*>(entries), count * 3, proof)) {
    return 0;
  }
  uint8_t *srcRows, *dstRows;
  int32_t srcStride, dstStride;
  if (!OneBuffer(source, &srcRows, &srcStride) || !OneBuffer(destination, &dstRows, &dstStride)) {
    return 0;
  }
  const int mask = (1 << bits) - 1;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = srcRows + int64_t{y} * srcStride;
    uint8_t* d = dstRows + int64_t{y} * dstStride;
    for (int32_t x = 0; x < width; ++x, d += out) {
      const int64_t bit = int64_t{x} * bits;
      // Pixels are packed from the high bits down. With 4 bits and x = 3, bit is 12, so byte 1 is
      // shifted by 8 - 4 - 4 = 0 and gives its low nibble; x = 2 shifts by 4 and gives the high
      // one.
      int index = (s[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
      // A short palette may be indexed past its end: with 10 colours at 4 bits, index 13 shows
      // colour 9. Without the clamp the pixel would take an unfilled table slot.
      if (index >= count) index = count - 1;
      std::memcpy(d, table + index * out, static_cast<size_t>(out));
    }
  }
  return 1;
}

// 16-bit CMYK rows through 8-bit CMYK rows of their high bytes.
int ConvertCMYK64Rows(const ColorContext& context, uint16_t dstType, int32_t width, int32_t height,
                      uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                      const ProofColorSettings* proof) {
  if (width < 0 || height < 0) return 0;
  if (width == 0 || height == 0) return 1;
  const int64_t rowBytes = int64_t{width} * 4;
  // Also proves that rowBytes fits the int32_t stride taken below.
  const size_t bytes = BlockBytes(rowBytes, height);
  if (bytes == 0) return 0;
  Buffer rows(static_cast<uint8_t*>(RipMalloc(bytes)));
  if (!rows) return 0;
  RenderStatePtr rs(RIPCreateRS(context, proof));
  if (!rs) return 0;
  const int32_t stride = static_cast<int32_t>(rowBytes);
  // The kernel reports success as exactly 1; the reduced rows are not used on any other result.
  if (ConvertCMYK64ToCMYK(rs.get(), rows.get(), stride, src, srcStride, width, height) != 1) {
    return 0;
  }
  return ConvertCMYKRowsForDisplay(context, dstType, width, height, dst, dstStride, rows.get(),
                                   stride, proof)
             ? 1
             : 0;
}

}  // namespace

// A destination type other than the two 32-bit ones is written as 3-byte RGB, so callers must keep
// destinations with another pixel size off this path.
uint16_t DisplayTypeFor(uint32_t destinationType) {
  if (destinationType == R_IMG_RGBA32) return kRasterRGBA;
  if (destinationType == R_IMG_BGRA32) return kRasterBGRA;
  return kRasterRGB;
}

// 0 means the type has no direct raster form. RGB48 and CMYK64 are among these and are reduced to
// 8 bits a channel before conversion; paletted images go through their colour table.
uint16_t RasterTypeOf(uint32_t imageType) {
  switch (imageType) {
    case R_IMG_RGB24: return kRasterRGB;
    case R_IMG_CMYK32: return kRasterCMYK;
    case R_IMG_GRAY8: return kRasterGray;
    case R_IMG_LAB24: return kRasterLab;
    case R_IMG_GRAY16: return kRasterGray16;
    case R_IMG_RGBA32: return kRasterRGBA;
    case R_IMG_BGRA32: return kRasterBGRA;
    default: return 0;
  }
}

// Each expansion fixes the source raster type and forwards to ConvertRows; dstType is a raster
// type such as DisplayTypeFor returns, not an image type.
#define QMKRIP_DISPLAY_ROWS(Name, SourceType)                                             \
  bool Name(const ColorContext& context, uint16_t dstType, int32_t width, int32_t height, \
            uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,       \
            const ProofColorSettings* proof) {                                            \
    return ConvertRows(context, SourceType, dstType, width, height, dst, dstStride, src,  \
                       srcStride, proof);                                                 \
  }
QMKRIP_DISPLAY_ROWS(ConvertRGBRowsForDisplay, kRasterRGB)
QMKRIP_DISPLAY_ROWS(ConvertRGBARowsForDisplay, kRasterRGBA)
QMKRIP_DISPLAY_ROWS(ConvertBGRARowsForDisplay, kRasterBGRA)
QMKRIP_DISPLAY_ROWS(ConvertCMYKRowsForDisplay, kRasterCMYK)
QMKRIP_DISPLAY_ROWS(ConvertLabRowsForDisplay, kRasterLab)
QMKRIP_DISPLAY_ROWS(ConvertGray16RowsForDisplay, kRasterGray16)
QMKRIP_DISPLAY_ROWS(ConvertGrayRowsForDisplay, kRasterGray)
#undef QMKRIP_DISPLAY_ROWS

bool ConvertRGB48RowsForDisplay(const ColorContext& context, uint16_t dstType, int32_t width,
                                int32_t height, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                                int32_t srcStride, const ProofColorSettings* proof) {
  if (width < 0 || height < 0) return false;
  if (width == 0 || height == 0) return true;
  const int out = DisplayPixelBytes(dstType);
  const int64_t rowBytes = int64_t{width} * out;
  const size_t bytes = BlockBytes(rowBytes, height);
  if (bytes == 0) return false;
  Buffer rows(static_cast<uint8_t*>(RipMalloc(bytes)));
  if (!rows) return false;
  RenderStatePtr rs(RIPCreateRS(context, proof));
  if (!rs) return false;
  const int32_t stride = static_cast<int32_t>(rowBytes);
  // The 16-bit rows are first reduced to 8 bits in the destination's own channel layout. For a
  // dstType outside the three display types the rows are RGB but still spaced at 4 bytes a pixel,
  // which works because the same stride is used to write and to read them.
  RowKernel high = dstType == kRasterRGBA   ? ConvertRGB48ToRGBA
                   : dstType == kRasterBGRA ? ConvertRGB48ToBGRA
                                            : ConvertRGB48ToRGB;
  if (high(rs.get(), rows.get(), stride, src, srcStride, width, height) != 1) return false;
  // Must name the layout the chosen kernel wrote, or the converter would misread the intermediate
  // rows.
  const uint16_t eight =
      dstType == kRasterRGBA || dstType == kRasterBGRA ? dstType : uint16_t{kRasterRGB};
  return ConvertRows(context, eight, dstType, width, height, dst, dstStride, rows.get(), stride,
                     proof);
}

// Picks the route by source type: whole-image copy, palette table, or row conversion. The last two
// need both images in one buffer and trust width and height to lie inside both.
int ConvertImageRowsForDisplay(const ColorContext& context, _RIMAGE* destination, _RIMAGE* source,
                               int32_t width, int32_t height, const ProofColorSettings* proof) {
  if (!destination || !source || width < 0 || height < 0) return 0;
  // A gray destination cannot take the row route, since DisplayTypeFor would have it written as
  // 3-byte RGB.
  const bool copyGray =
      source->palette || destination->type == R_IMG_GRAY8 || destination->type == R_IMG_GRAY16;
  switch (source->type) {
    case R_IMG_GRAY8:
    case R_IMG_GRAY16:
      // The copy covers the full extent of both images and uses the active view's proof settings;
      // width, height and proof do not reach it.
      if (copyGray) return CopyImageForDisplay(source, destination, context);
      break;
    case R_IMG_PALETTED:
      return ConvertPalettedRows(context, destination, source, width, height, proof);
    case R_IMG_RGB24:
    case R_IMG_CMYK32:
    case R_IMG_LAB24:
    case R_IMG_RGB48:
    case R_IMG_CMYK64:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: break;
    default: return CopyImageForDisplay(source, destination, context);
  }
  uint8_t *srcRows, *dstRows;
  int32_t srcStride, dstStride;
  if (!OneBuffer(source, &srcRows, &srcStride) || !OneBuffer(destination, &dstRows, &dstStride)) {
    return 0;
  }
  const uint16_t displayType = DisplayTypeFor(destination->type);
  // Handled ahead of the general call, which returns 0 for this type because RasterTypeOf has no
  // value for it.
  if (source->type == R_IMG_CMYK64) {
    return ConvertCMYK64Rows(context, displayType, width, height, dstRows, dstStride, srcRows,
                             srcStride, proof);
  }
  return ConvertRowsForDisplayByType(context, dstRows, dstStride, destination->type, srcRows,
                                     srcStride, source->type, width, height, proof);
}

int ConvertRowsForDisplayByType(const ColorContext& context, uint8_t* dst, int32_t dstStride,
                                uint32_t dstType, const uint8_t* src, int32_t srcStride,
                                uint32_t srcType, int32_t width, int32_t height,
                                const ProofColorSettings* proof) {
  if (!dst || !src || srcType < 1 || srcType > 20) return 0;
  // These types report success with dst left untouched, so a result of 1 does not mean that rows
  // were written.
  if (srcType == R_IMG_BW1 || srcType == R_IMG_SPOT8) return 1;
  const uint16_t displayType = DisplayTypeFor(dstType);
  bool done;
  if (srcType == R_IMG_RGB48) {
    done = ConvertRGB48RowsForDisplay(context, displayType, width, height, dst, dstStride, src,
                                      srcStride, proof);
  } else {
    const uint16_t rasterType = RasterTypeOf(srcType);
    if (rasterType == 0) return 0;
    done = ConvertRows(context, rasterType, displayType, width, height, dst, dstStride, src,
                       srcStride, proof);
  }
  return done ? 1 : 0;
}

// Entries are 4 bytes apart; the first three bytes are converted and the fourth is kept as it was.
int ConvertPaletteForDisplay(const ColorContext& context, int32_t count, uint8_t* entries,
                             const ProofColorSettings* proof) {
  if (!entries || count < 0) return 0;
  if (count == 0) return 1;
  // Three bytes a colour, rounded up to a multiple of 4: 2 colours need 6 bytes and get (3 * 3) &
  // ~3 = 8.
  const size_t rowBytes = (static_cast<size_t>(count + 1) * 3) & ~size_t{3};
  Buffer row(static_cast<uint8_t*>(RipMalloc(rowBytes)));
  if (!row) return 0;
  for (int32_t i = 0; i < count; ++i) std::memcpy(row.get() + 3 * i, entries + 4 * i, 3);
  const int32_t stride = static_cast<int32_t>(rowBytes);
  // Converted in place, which works out because source and destination share the pixel size and
  // the stride.
  if (!ConvertRows(context, kRasterRGB, kRasterRGB, count, 1, row.get(), stride, row.get(), stride,
                   proof)) {
    return 0;
  }
  // Copied back only after the conversion succeeded, so a failure leaves the caller's palette
  // unchanged.
  for (int32_t i = 0; i < count; ++i) std::memcpy(entries + 4 * i, row.get() + 3 * i, 3);
  return 1;
}

int CopyImageForDisplay(_RIMAGE* source, _RIMAGE* destination, const ColorContext& context) {
  if (!source || !destination) return 0;
  const ProofColorSettings* proof =
      ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr).GetSafeActiveProofSettings();
  RenderStatePtr rs(RIPCreateRS(context, proof));
  if (!rs) return 0;
  // The whole source is laid over the whole destination, so images of different size are stretched
  // to fit. The blit's own result is passed on.
  return RIPStretchBlitInContext(rs.get(), destination, 0, 0, destination->width,
                                 destination->height, nullptr, source, 0, 0, source->width,
                                 source->height, nullptr, RIPROP_COPY);
}
