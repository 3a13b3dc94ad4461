// RIPFastBlit: copies between images of one pixel format, tile by tile,
// sharing whole aligned tiles and writing solid source tiles as fills.

#include <cstring>

#include "core/format/pixel_format.h"
#include "core/mt/area_split.h"
#include "core/services/convert_image.h"
#include "core/tiles/pixel_rows.h"
#include "core/tiles/tile_grid.h"
#include "core/tiles/tile_manager.h"
#include "paint/blit/blit_context.h"
#include "qmkrip/blit.h"
#include "qmkrip/colormap.h"

namespace {

// Copies the source pieces under `sourcePiece` into the locked destination
// tile. RIP_OK, or the failure code.
RIPErrorCodeType CopyIntoTile(WVMTileRef* dstTile, _RIMAGE* destination, _RIMAGE* source,
                              const RECT& sourcePiece, int32_t offsetX, int32_t offsetY) {
  // The depth is taken from the destination but addresses both images. RIPFastBlit gets here only
  // when planes and bits per plane agree and fill whole bytes, so the bit offset of
  // TilePixelAddress can be dropped.
  const int32_t bits = BitsPerPixel(destination);
  const size_t bytesPerPixel = static_cast<size_t>(bits / 8);
  RIPErrorCodeType result = RIP_OK;
  const bool walked =
      ForEachTilePiece(source, sourcePiece, [&](WVMTileRef* tile, const RECT& piece) {
        // Eight bytes hold the largest pixel SolidTilePixel writes, which is 6 bytes.
        uint8_t pixel[8];
        // CMYK64 tiles are expanded: no solid colour form is written for them.
        const int locked = LockSourceTile(tile, R_TILELOCK_READ, !FormatOf(source).expandsSolid,
                                          static_cast<int>(bytesPerPixel), pixel);
        if (!locked) {
          result = RIP_ERR_TILE_LOCK;
          return false;
        }
        // The tile is already locked at this point; adopting it gives the guard the job of
        // releasing it.
        TileLockGuard lock;
        (void)lock.Adopt(tile);
        // The offsets are source minus destination, so they are subtracted here: with sx = 100 and
        // dx = 40 the offset is 60, and source column 130 lands in column 70.
        uint8_t* dst =
            TilePixelAddress(dstTile, piece.left - offsetX, piece.bottom - offsetY, bits, nullptr);
        const size_t rowBytes = static_cast<size_t>(RectWidth(piece)) * bytesPerPixel;
        const int32_t rows = RectHeight(piece);
        if (locked == kSourceTileSolid) {
          FillRowsWithPixel(dst, dstTile->bytesPerLine, rows, rowBytes, pixel,
                            static_cast<int>(bytesPerPixel));
        } else {
          CopyRows(dst, dstTile->bytesPerLine,
                   TilePixelAddress(tile, piece.left, piece.bottom, bits, nullptr),
                   tile->bytesPerLine, rows, rowBytes);
        }
        if (!lock.Unlock()) {
          result = RIP_ERR_TILE_LOCK;
          return false;
        }
        return true;
      });
  // A refused visit has set its own code, so RIP_OK after a stopped walk means that a source tile
  // was missing.
  if (!walked && result == RIP_OK) result = RIP_ERR_OUT_OF_RANGE;
  return result;
}

}  // namespace

// Gives 0 with no lock held, or the kind of lock the caller must now release. `pixel` is
// meaningful only for kSourceTileSolid.
int LockSourceTile(WVMTileRef* tile, int mode, bool acceptSolid, int bytesPerPixel,
                   uint8_t pixel[8]) {
  if (!acceptSolid) return LockTileInMode(tile, mode) ? kSourceTilePixels : 0;
  if (!LockTileInMode(tile, mode | R_TILELOCK_ACCEPTSOLID)) return 0;
  const CLR_COLORSPEC* colour = RIPGetTileColor(tile);
  if (!colour) return kSourceTilePixels;
  if (SolidTilePixel(*colour, pixel) == bytesPerPixel) return kSourceTileSolid;
  // A colour without this pixel layout: read the tile's pixels instead.
  if (!RIPUnlockTile(tile)) return 0;
  return LockTileInMode(tile, mode) ? kSourceTilePixels : 0;
}

// Writes the colour as pixel bytes and gives their number. Unlisted types and failed conversions
// give 0, which matches no whole-byte pixel size and so sends LockSourceTile to the tile's pixels.
int SolidTilePixel(const CLR_COLORSPEC& colour, uint8_t pixel[8]) {
  int bytes = 0;
  switch (colour.GetType()) {
    case 3:
    case 29:
    case 30: bytes = 4; break;
    case 5:
    case 18: bytes = 3; break;
    case 9:
    case 13: bytes = 1; break;
    case 23: bytes = 6; break;
    case 24: bytes = 2; break;
    default: return 0;
  }
  return RIPGetPixelFromColorSpec(pixel, &colour) ? bytes : 0;
}

RIPErrorCodeType RIPFastBlit(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy, RIPLong w,
                             RIPLong h, _RIMAGE* source, RIPLong sx, RIPLong sy) {
  // Pieces are copied in a fixed order with no care for overlap, so one image cannot be both ends.
  if (!destination || !source || destination == source) return RIP_ERR_INVALID_ARGUMENT;
  if (w < 1 || h < 1) return RIP_OK;
  // Clip to both images' bounds.
  RECT area = IntersectRects(SaturatedRectFromSize(dx, dy, w, h), ImageBounds(destination));
  if (IsEmptyRect(area)) return RIP_OK;
  // In 64 bits, because the difference of two int32 positions may not fit in 32.
  const int64_t offsetX64 = static_cast<int64_t>(sx) - dx;
  const int64_t offsetY64 = static_cast<int64_t>(sy) - dy;
  const RECT shifted = SaturatedRectFromSize(area.left + offsetX64, area.bottom + offsetY64,
                                             RectWidth(area), RectHeight(area));
  // Clipping by the source must flow back to the destination. With dx = -10, sx = 0, w = 100 and a
  // source 50 wide, the area is first 0..89, shifts to 10..99, is cut to 10..49 and returns as
  // 0..39.
  const RECT sourceArea = IntersectRects(shifted, ImageBounds(source));
  if (IsEmptyRect(sourceArea)) return RIP_OK;
  // An image without pixel memory has no tile to read or write.
  if (!HasTileGrid(destination) || !HasTileGrid(source)) return RIP_ERR_OUT_OF_RANGE;
  const auto offsetX = static_cast<int32_t>(offsetX64);
  const auto offsetY = static_cast<int32_t>(offsetY64);
  area = OffsetRect(sourceArea, -offsetX, -offsetY);

  // Comparable types may still differ in depth, and sub-byte pixels cannot be moved as whole
  // bytes, so both cases go through the converter with the area already clipped.
  if (!RIPAreImageTypesComparable(destination, source) ||
      destination->bitsPerPlane != source->bitsPerPlane || destination->planes != source->planes ||
      destination->bitsPerPlane % 8 != 0) {
    return RIPConvertImageToImage(rs, destination, area.left, area.bottom, source, sourceArea.left,
                                  sourceArea.bottom, RectWidth(area), RectHeight(area))
               ? RIP_OK
               : RIP_ERR_OUT_OF_RANGE;
  }

  // Large areas are copied in bands on every processor.
  int split = RIP_OK;
  // Each band calls this function again with the same source offset. When the split is taken,
  // `split` holds the outcome and nothing is left to copy; otherwise the walk below does the work
  // on this thread.
  if (SplitAreaOverProcessors(
          rs, destination, area, {RIP_OK, RIP_ERR_GENERAL, false},
          [&](_RS* bandRs, const RECT& band) {
            return static_cast<int>(RIPFastBlit(bandRs, destination, band.left, band.bottom,
                                                RectWidth(band), RectHeight(band), source,
                                                band.left + offsetX, band.bottom + offsetY));
          },
          &split)) {
    return static_cast<RIPErrorCodeType>(split);
  }

  // Tiles can stand for each other only when both grids have one size and the offset is a multiple
  // of it: for 256-pixel tiles 512 or -256 will do, 100 will not.
  const bool aligned = destination->memType == R_MEM_TILED && source->memType == R_MEM_TILED &&
                       destination->tileWidth == source->tileWidth &&
                       destination->tileHeight == source->tileHeight &&
                       offsetX % destination->tileWidth == 0 &&
                       offsetY % destination->tileHeight == 0;
  RIPErrorCodeType result = RIP_OK;
  const bool walked = ForEachTilePiece(destination, area, [&](WVMTileRef* tile, const RECT& piece) {
    const RECT sourcePiece = OffsetRect(piece, offsetX, offsetY);
    const bool whole = CoversTile(piece, tile);
    if (aligned && whole) {
      WVMTileRef* sourceTile = TileAtPixel(source, sourcePiece.left, sourcePiece.bottom);
      if (!sourceTile) {
        result = RIP_ERR_OUT_OF_RANGE;
        return false;
      }
      // Tried before the destination is locked; if sharing is refused, the pixels are copied
      // below.
      if (ShareTileBlock(tile, sourceTile)) return true;
    }
    // A piece smaller than its tile needs the old contents, since the pixels around it must
    // survive; a whole tile is overwritten.
    TileLockGuard lock(tile, whole ? R_TILELOCK_WRITEONLY : R_TILELOCK_READWRITE);
    if (!lock.ok()) {
      result = RIP_ERR_TILE_LOCK;
      return false;
    }
    const RIPErrorCodeType copied =
        CopyIntoTile(tile, destination, source, sourcePiece, offsetX, offsetY);
    // The tile is released before the copy's result is looked at, so a failed unlock takes
    // precedence over a failed copy.
    if (!lock.Unlock()) {
      result = RIP_ERR_TILE_UNLOCK;
      return false;
    }
    if (copied != RIP_OK) {
      result = copied;
      return false;
    }
    return true;
  });
  if (!walked && result == RIP_OK) result = RIP_ERR_TILE_LOCK;
  return result;
}
