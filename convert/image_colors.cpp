// Colour conversion of whole images through a host's colour converter: in
// place or into an image of the same type, into a new image of another type,
// into what the converter's destination context holds, and paletted images
// through their palettes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/image/image_internal.h"
#include "core/palette/palette_internal.h"
#include "core/tiles/tile_grid.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/colormap.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

using ColorSystem::ColorConverter;
using ColorSystem::ColorModel;

// The callers treat a false answer differently: converting between two existing images then
// returns 1 without touching a pixel, while the overload that creates an image of a given type
// returns null.
bool IsSupportedType(uint32_t type) {
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 17:
    case 20: return true;
    default: return false;
  }
}

// Images whose pixels are one block behind their single tile reference.
bool IsOneBuffer(const _RIMAGE* image) {
  return image->memType == R_MEM_OWNED_BUFFER || image->memType == R_MEM_HEADER ||
         image->memType == R_MEM_SHARED_BUFFER;
}

// Not the opposite of IsOneBuffer: a memory type may satisfy neither test, which is why the layout
// check in RIPConvertImageColors compares both.
bool IsTiledMemory(const _RIMAGE* image) {
  return image->memType == R_MEM_TILED || image->memType == R_MEM_SHARED_TILES;
}

// The single block of a one-buffer image; null without one.
uint8_t* OneBufferData(const _RIMAGE* image) {
  return HasTileGrid(image) ? image->tiles[0][0].data : nullptr;
}

int32_t Bpl(const WVMTileRef* tile) { return static_cast<int32_t>(tile->bytesPerLine); }

// A header sharing the image's pixels (and a copy of a palette it owns).
_RIMAGE* SharingHeader(_RIMAGE* image) {
  // Used both when no colour would change and when a conversion fails, so a caller can't tell the
  // two apart from the result. The palette is duplicated only if the image owns it; a palette it
  // merely refers to is not.
  const bool ownsPalette = image->palette && !(image->flags & RIMAGE_FLAG_PALETTE_NOT_OWNED);
  return RIPDuplicateImageHeader(image, ownsPalette);
}

// Address of pixel (x, y) of a locked tile.
uint8_t* PiecePixels(const WVMTileRef* tile, const RECT& piece, int32_t bitsPerPixel) {
  // Rows run upwards from piece.bottom, the smallest y, so this is the start of the piece's first
  // row. The null argument drops the bit offset within the byte, so the address is exact only for
  // pixels that start on a byte.
  return TilePixelAddress(tile, piece.left, piece.bottom, bitsPerPixel, nullptr);
}

// Copies the indices of a paletted image into one of the same size and
// depth, byte for byte (a blit would remap them between the palettes).
bool CopyIndices(_RIMAGE* source, _RIMAGE* destination) {
  // The source is walked tile by tile, and each row of a piece is cut again where the
  // destination's tiles end, so the two images may be tiled differently.
  const int32_t bits = source->bitsPerPlane * source->planes;
  TileLockGuard out;
  const bool walked = ForEachTilePiece(
      source, ImageBounds(source), PieceLock(R_TILELOCK_READ),
      [&](WVMTileRef* tile, const RECT& piece) {
        for (int32_t y = piece.bottom; y <= piece.top; ++y) {
          for (int32_t x = piece.left; x <= piece.right;) {
            if (!out.Hold(destination, x, y, R_TILELOCK_READWRITE)) return false;
            const WVMTileRef* target = out.tile();
            // Both right edges are inclusive. With a piece spanning x 0 to 99 and destination
            // tiles 64 wide, the runs are 0 to 63 and then 64 to 99.
            const int32_t end = std::min(piece.right, target->rect.right);
            // Bit runs: whole bytes where both start on a byte, else bit by bit.
            uint32_t sb = 0, db = 0;
            const uint8_t* s = TilePixelAddress(tile, x, y, bits, &sb);
            uint8_t* d = TilePixelAddress(target, x, y, bits, &db);
            const int64_t count = int64_t{end} - x + 1;
            // Six 4-bit pixels starting on a byte are 24 bits and go as 3 bytes. Five are 20 bits
            // and take the bit loop, because a byte copy would miss the last half byte, and
            // rounding up would overwrite the neighbouring pixel.
            if (bits >= 8 || (sb == 0 && db == 0 && (count * bits) % 8 == 0)) {
              std::memcpy(d, s, static_cast<size_t>(count * bits / 8));
            } else {
              for (int64_t i = 0; i < count * bits; ++i) {
                const uint32_t from = sb + static_cast<uint32_t>(i),
                               to = db + static_cast<uint32_t>(i);
                // Bits count from the most significant end. Bit 10 of the source is in byte 1,
                // shifted down by 5; written to bit 3, it clears mask 0x10 of byte 0 and is put
                // back shifted up by 4. The other seven bits of the destination byte keep their
                // values.
                const int bit = (s[from / 8] >> (7 - from % 8)) & 1;
                uint8_t& byte = d[to / 8];
                byte = static_cast<uint8_t>((byte & ~(0x80u >> (to % 8))) | (bit << (7 - to % 8)));
              }
            }
            x = end + 1;
          }
        }
        return true;
      });
  // Unlock stands first so that it runs even after a failed walk, and its own failure counts as
  // well.
  return out.Unlock() && walked;
}

}  // namespace

bool RIPIsImageTypeSupportColorConversion(R_IMG_ENUM type) { return IsSupportedType(type); }

int RIPIsImageTypeSupportColorConversion(_RIMAGE* image) {
  return image && IsSupportedType(image->type) ? 1 : 0;
}

// Creates an image of the wanted type and fills it through RIPConvertImageToImage, with no colour
// converter involved. The caller owns the result. A paletted result needs a palette; without
// duplicatePalette the image refers to the caller's own, which must then outlive it.
_RIMAGE* RIPCreateConvertedImage(_RIMAGE* image, R_IMG_ENUM type, __RPALETTE* palette,
                                 bool duplicatePalette) {
  if (!image || type == 0) return nullptr;
  _RIMAGE* created = nullptr;
  if (type != R_IMG_PALETTED) {
    created = RIPCreateImageEx2(type, image->width, image->height, image->xPelsPerKM,
                                image->yPelsPerKM, 1, nullptr, nullptr);
  } else {
    if (!palette) return nullptr;
    __RPALETTE* used = palette;
    if (duplicatePalette) {
      used = RIPDuplicatePalette(palette);
      if (!used) return nullptr;
    }
    created = RIPCreatePalettedImageEx2(used, image->width, image->height, 8, 1, image->xPelsPerKM,
                                        image->yPelsPerKM, 1, nullptr, nullptr);
    if (!created) {
      // The new image does not exist, so the duplicate still belongs to this function and has to
      // be released here.
      if (duplicatePalette) RIPDestroyPalette(used);
      return nullptr;
    }
    // Clearing the flag hands the duplicate to the image. From here on the failure path below
    // destroys only the image.
    if (duplicatePalette) created->flags &= ~RIMAGE_FLAG_PALETTE_NOT_OWNED;
  }
  if (!created) return nullptr;
  if (!RIPConvertImageToImage(nullptr, created, 0, 0, image, 0, 0, image->width, image->height)) {
    RIPDestroyImage(created);
    return nullptr;
  }
  return created;
}

// Returns 0 for missing images, differing types or layouts and failed conversions. A result of 1
// can also mean there was nothing to do: an unsupported type, unchanged colours in place, or an
// empty clipped area.
int RIPConvertImageColors(_RIMAGE* source, _RIMAGE* destination, const ColorConverter& converter) {
  if (!source || !destination || source->type != destination->type) return 0;
  if (!IsSupportedType(source->type)) return 1;
  // Pixels are converted where they lie: both images must share size and layout.
  if (source->width != destination->width || source->height != destination->height ||
      IsOneBuffer(source) != IsOneBuffer(destination) ||
      IsTiledMemory(source) != IsTiledMemory(destination) ||
      source->tileWidth != destination->tileWidth ||
      source->tileHeight != destination->tileHeight ||
      source->numXTiles != destination->numXTiles || source->numYTiles != destination->numYTiles) {
    return 0;
  }
  const auto c = static_cast<uint16_t>(RIPGetColorTypeForImageType(source->type));
  // The shortcut holds only in place. With two images the pixels must still reach the destination,
  // even if the converter leaves their colours alone. The question is put by colour model where
  // the type has one, otherwise by colour type.
  if (source == destination) {
    ColorModel model;
    const bool changes = RIPGetColorModelForImageType(source->type, model)
                             ? converter.ChangesColors(model, model)
                             : converter.ChangesColors(c, c);
    if (!changes) return 1;
  }
  // Paletted pixels are indices, which the converter must not treat as colours, so they leave
  // before the raster paths.
  if (source->type == R_IMG_PALETTED) {
    return RIPConvertPalettedImageColors(source, destination, converter);
  }
  if (!HasTileGrid(source) || !HasTileGrid(destination)) return 0;
  if (IsOneBuffer(source)) {
    uint8_t* src = OneBufferData(source);
    uint8_t* dst = OneBufferData(destination);
    if (!src || !dst) return 0;
    // One call covers the full width and height; the two line lengths may differ, since each image
    // passes its own.
    return converter.ConvertRasterLines(src, c, source->bytesPerLine, dst, c,
                                        destination->bytesPerLine, source->width, source->height)
               ? 1
               : 0;
  }
  const int32_t bits = source->bitsPerPlane * source->planes;
  // Only pixels inside both clip rectangles are converted on the tile path; the others in the
  // destination stay as they are.
  const RECT area =
      IntersectRects(IntersectRects(ImageBounds(source), source->clipRect), destination->clipRect);
  if (IsEmptyRect(area)) return 1;
  const bool inPlace = source == destination;
  // In place, the walked tile is also the one written to, so the walk's own lock has to allow
  // writing.
  return ForEachTilePiece(source, area, PieceLock(inPlace ? R_TILELOCK_READWRITE : R_TILELOCK_READ),
                          [&](WVMTileRef* tile, const RECT& piece) {
                            TileLockGuard out;
                            WVMTileRef* target = tile;
                            if (!inPlace) {
                              // One destination tile is enough for the whole piece, because the
                              // checks above required equal tile sizes and tile counts.
                              target = TileAtPixel(destination, piece.left, piece.bottom);
                              if (!out.Lock(target, R_TILELOCK_READWRITE)) return false;
                            }
                            const bool ok = converter.ConvertRasterLines(
                                PiecePixels(tile, piece, bits), c, Bpl(tile),
                                PiecePixels(target, piece, bits), c, Bpl(target),
                                static_cast<int32_t>(RectWidth(piece)),
                                static_cast<int32_t>(RectHeight(piece)));
                            // In place, this guard never locked a tile, so the result relies on
                            // Unlock succeeding with nothing held.
                            return out.Unlock() && ok;
                          })
             ? 1
             : 0;
}

// Returns a new image owned by the caller, or null. Unlike the in-place overload, source and
// result may differ in type and tiling, so each tile piece is converted into a packed buffer and
// then copied into the new image.
_RIMAGE* RIPConvertImageColors(_RIMAGE* image, R_IMG_ENUM type, const ColorConverter& converter,
                               unsigned int tilingMode) {
  if (!image || type > 99 || !IsSupportedType(type) || !HasTileGrid(image)) return nullptr;
  const auto srcType = static_cast<uint16_t>(RIPGetColorTypeForImageType(image->type));
  const auto dstType = static_cast<uint16_t>(RIPGetColorTypeForImageType(type));
  _RIMAGE* created =
      RIPCreateImageEx2(type, image->width, image->height, 0, 0, tilingMode, nullptr, nullptr);
  if (!created) return nullptr;
  auto fail = [&]() -> _RIMAGE* {
    RIPDestroyImage(created);
    return nullptr;
  };
  // A one-buffer source into a one-buffer image is one block; into a tiled
  // image it goes through the tile path.
  if (IsOneBuffer(image) && IsOneBuffer(created)) {
    uint8_t* src = OneBufferData(image);
    uint8_t* dst = OneBufferData(created);
    if (!src || !dst ||
        !converter.ConvertRasterLines(src, srcType, image->bytesPerLine, dst, dstType,
                                      created->bytesPerLine, image->width, image->height)) {
      return fail();
    }
    return created;
  }
  const RECT area = IntersectRects(ImageBounds(image), image->clipRect);
  // With nothing inside the clip rectangle the new image is returned as created, without any pixel
  // written to it.
  if (IsEmptyRect(area)) return created;
  const int32_t srcBits = image->bitsPerPlane * image->planes;
  const int64_t dstBits = int64_t{created->planes} * created->bitsPerPlane;
  std::unique_ptr<uint8_t[]> buffer;
  size_t capacity = 0;
  const bool walked = ForEachTilePiece(
      image, area, PieceLock(R_TILELOCK_READ), [&](WVMTileRef* tile, const RECT& piece) {
        const auto w = static_cast<int32_t>(RectWidth(piece));
        const auto h = static_cast<int32_t>(RectHeight(piece));
        // Rows are packed without padding: a piece 100 pixels wide and 50 high at 24 bits takes
        // 300 bytes a row and 15000 in all. The same row length goes to the converter and to the
        // wrapper, and the two must agree.
        const int64_t rowBytes = dstBits * w / 8;
        const size_t need = static_cast<size_t>(rowBytes) * static_cast<size_t>(h);
        // The buffer only grows, so smaller pieces such as those at the edges reuse it.
        if (need > capacity) {
          buffer.reset(RipNewArray<uint8_t>(need));
          capacity = buffer ? need : 0;
          if (!buffer) return false;
        }
        if (!converter.ConvertRasterLines(PiecePixels(tile, piece, srcBits), srcType, Bpl(tile),
                                          buffer.get(), dstType, static_cast<int32_t>(rowBytes), w,
                                          h)) {
          return false;
        }
        // A temporary image header over the buffer lets RIPConvertImageToImage spread the piece
        // over the new image's tiles, whatever their layout. It is destroyed before the next piece
        // can replace the buffer beneath it.
        _RIMAGE* wrapper = CreateCompatibleImageHeader(created, w, h, buffer.get(), rowBytes);
        if (!wrapper) return false;
        const int copied =
            RIPConvertImageToImage(nullptr, created, piece.left, piece.bottom, wrapper, 0, 0, w, h);
        RIPDestroyImage(wrapper);
        return copied != 0;
      });
  // A failure part way through discards the whole image, so a half-converted one is never
  // returned.
  return walked ? created : fail();
}

// Picks the result's type from the converter's destination context. When nothing changes or a step
// fails, the result is a header sharing the source's pixels, so callers must not write to it as if
// it were an independent copy.
_RIMAGE* RIPConvertImageColors(_RIMAGE* image, const ColorConverter& converter,
                               R_IMG_ENUM preferredType) {
  if (!image) return nullptr;
  ColorModel srcModel;
  if (!RIPGetColorModelForImageType(image->type, srcModel)) return SharingHeader(image);
  ColorModel dstModel = srcModel;
  uint32_t target = image->type;
  const ColorSystem::ColorContext& dstContext = converter.GetDestinationColorContext();
  ColorSystem::ColorProfile profile;
  // The profile stays empty for a Lab image whose Lab values the converter would change, which
  // lets the blending model below decide the result's type.
  if (!(srcModel == ColorSystem::kColorModelLab &&
        converter.ChangesColors(ColorSystem::kColorModelLab, ColorSystem::kColorModelLab))) {
    profile = dstContext.GetColorProfile(srcModel);
  }
  // An image keeps its model if the destination has a profile for it. Otherwise it moves to the
  // blending model, provided that has a profile; with neither, model and type stay the same.
  if (profile.IsEmpty() && !dstContext.GetBlendingColorProfile().IsEmpty()) {
    dstModel = dstContext.GetBlendingColorModel();
    uint16_t colorType = 0;
    double aux = 0;
    if (!ColorSystem::SimpleColorConverter::ColorModelToColorType(dstModel, colorType, aux)) {
      return SharingHeader(image);
    }
    target = RIPGetImageTypeForColorType(colorType);
  }
  if (!converter.ChangesColors(srcModel, dstModel)) return SharingHeader(image);
  const bool tiled = IsTiledMemory(image);
  uint32_t tilingMode = tiled ? 1 : 2;
  _RIMAGE* source = image;
  std::unique_ptr<_RIMAGE, CleanupRImage> temporary;
  uint32_t sourceColorType = RIPGetColorTypeForImageType(image->type);
  if (image->type == R_IMG_PALETTED) {
    if (target == R_IMG_PALETTED) {
      _RIMAGE* copy = RIPDuplicateImage(image, false);
      if (!copy) return SharingHeader(image);
      // The copy's palette changes; the source's must not.
      if ((copy->flags & RIMAGE_FLAG_PALETTE_NOT_OWNED) && !RIPDuplicateAndOwnPalette(copy)) {
        RIPDestroyImage(copy);
        return SharingHeader(image);
      }
      (void)RIPConvertPalettedImageColors(image, copy, converter);
      return copy;
    }
    // The result is not paletted, so the indices are first expanded to RGB24 in the converter's
    // source colours. The unique_ptr frees this intermediate image on every way out.
    temporary.reset(RIPCreateImageEx2(R_IMG_RGB24, image->width, image->height, 0, 0, tilingMode,
                                      nullptr, nullptr));
    if (!temporary) return SharingHeader(image);
    _RS* rs = RIPCreateRS(converter.GetSourceColorContext());
    const int converted = rs ? RIPConvertImageToImage(rs, temporary.get(), 0, 0, image, 0, 0,
                                                      image->width, image->height)
                             : 0;
    if (rs) RIPDestroyRS(rs);
    if (!converted) return SharingHeader(image);
    source = temporary.get();
    // From here on the pixels being converted are RGB, not indices, and the choice of alpha type
    // below must see that.
    sourceColorType = CLR_COLORSPEC::kTypeRGB;
  }
  // The preference counts only when the result would be RGB24 and the source is not already of the
  // preferred colour type. A paletted source with BGRA32 preferred gives BGRA32, since its
  // intermediate image is RGB; an RGBA source with RGBA32 preferred stays at RGB24.
  if (target == R_IMG_RGB24 && preferredType == R_IMG_RGBA32 &&
      sourceColorType != CLR_COLORSPEC::kTypeRGBA) {
    target = R_IMG_RGBA32;
  } else if (target == R_IMG_RGB24 && preferredType == R_IMG_BGRA32 &&
             sourceColorType != CLR_COLORSPEC::kTypeBGRA) {
    target = R_IMG_BGRA32;
  }
  if (target == R_IMG_RGBA32 || target == R_IMG_BGRA32) tilingMode = 2;
  _RIMAGE* result =
      RIPConvertImageColors(source, static_cast<R_IMG_ENUM>(target), converter, tilingMode);
  // The fallback shares the original image and not source, which may be the intermediate image
  // about to be freed.
  return result ? result : SharingHeader(image);
}

// Converts the palette entries instead of the pixels. The destination gets the source's indices
// first and then its own palette entries are overwritten with converted ones, so the destination
// palette must be one that may change.
int RIPConvertPalettedImageColors(_RIMAGE* source, _RIMAGE* destination,
                                  const ColorConverter& converter) {
  if (!source || !destination || source->type != R_IMG_PALETTED ||
      destination->type != R_IMG_PALETTED || !source->palette || !destination->palette) {
    return 0;
  }
  __RPALETTE* from = source->palette;
  __RPALETTE* to = destination->palette;
  // Other palette types are left alone: the call returns 1 with neither pixels nor entries
  // changed.
  if (from->palType < 2 || from->palType > 7) return 1;
  // Types 2 and 3 are read as gray, 4 to 6 as RGB and 7 as CMYK.
  const uint16_t colorType = from->palType <= 3   ? CLR_COLORSPEC::kTypeGray
                             : from->palType <= 6 ? CLR_COLORSPEC::kTypeRGB
                                                  : CLR_COLORSPEC::kTypeCMYK255;
  auto entryBytes = [](const __RPALETTE* p) {
    return p->palType == R_PAL_CMYK ? 4 : p->palType == R_PAL_COLORSPEC ? 40 : 3;
  };
  // Entry i of the source becomes entry i of the destination, so the counts must match for the
  // copied indices to stay valid.
  if (from->count != to->count) return 0;
  // The entries must be bytes of the kind the colour type reads.
  if (PaletteEntryKind(to) == PalEntryKind::kColorSpec ||
      (PaletteEntryKind(to) == PalEntryKind::kCMYK) != (colorType == CLR_COLORSPEC::kTypeCMYK255)) {
    return 0;
  }
  // Equal size and depth allow a plain copy of the indices. Otherwise the blit scales the image,
  // and it has to run before the entries are rewritten below, while the destination still has its
  // former palette.
  if (source != destination && source->width == destination->width &&
      source->height == destination->height &&
      source->bitsPerPlane * source->planes == destination->bitsPerPlane * destination->planes) {
    if (!CopyIndices(source, destination)) return 0;
  } else if (source != destination) {
    _RS* rs = RIPCreateRS(converter.GetSourceColorContext());
    if (!rs) return 0;
    const int blitted = RIPStretchBlitInContext(
        rs, destination, 0, 0, destination->width, destination->height, nullptr, source, 0, 0,
        source->width, source->height, nullptr, RIPROP_COPY);
    RIPDestroyRS(rs);
    if (!blitted) return 0;
  }
  // One entry a row: gray entries convert their first byte, which then
  // stands for all three.
  auto* src = reinterpret_cast<const uint8_t*>(from + 1);
  // The entries lie directly behind the palette header. When source and destination share a
  // palette, both pointers are equal and the entries are converted in place.
  auto* dst = reinterpret_cast<uint8_t*>(to + 1);
  // The palette is passed as an image one pixel wide with the entry size as line length: 256 RGB
  // entries become 256 rows of 3 bytes.
  if (!converter.ConvertRasterLines(src, colorType, entryBytes(from), dst, colorType,
                                    entryBytes(to), 1, from->count)) {
    return 0;
  }
  if (colorType == CLR_COLORSPEC::kTypeGray) {
    // For entry 2, byte 6 is copied to bytes 7 and 8. The step of 3 fits because the checks above
    // turned away destination palettes with CMYK or colour-spec entries.
    for (int i = 0; i < to->count; ++i) dst[3 * i + 1] = dst[3 * i + 2] = dst[3 * i];
  }
  (void)RIPResetPalLookup(to);
  return 1;
}
