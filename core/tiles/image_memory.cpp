// Pixel memory of images: allocation, release and duplication.
#include "core/tiles/image_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/alloc/alloc.h"
#include "core/color/color_convert.h"
#include "core/format/pixel_format.h"
#include "core/tiles/solid_fill.h"
#include "core/tiles/tile_manager.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/colormap.h"
#include "qmkrip/paint.h"
#include "qmkrip/tiles.h"

namespace {

// The single tile reference of an untiled image, or null.
WVMTileRef* UntiledTile(const _RIMAGE* image) {
  if (image == nullptr || image->tiles == nullptr) return nullptr;
  return image->tiles[0];
}

// The initial colour in the form the fill of the image's pixels takes.
// CMYK 64 images take a 16-bit CMYK colour and the float and gray-palette
// images, whose pixels have no colour type of their own, a gray level.
bool ColourForFill(const ColorSystem::ColorContext& context, _RIMAGE* image,
                   const CLR_COLORSPEC& colour, CLR_COLORSPEC* out) {
  const PixelFormat& format = FormatOf(image);
  if (format.colorType == CLR_COLORSPEC::kTypeCMYK64) {
    return ConvertColorSpecToType(out, CLR_COLORSPEC::kTypeCMYK64, &colour, &context) != 0;
  }
  if (format.valid && format.colorType == 0) {
    return ConvertColorSpecToType(out, CLR_COLORSPEC::kTypeGray, &colour, &context) != 0;
  }
  return RIPConvertColorForImage(context, out, image, &colour) == 1;
}

// The initial colour in the image's own form: a gray colour without a
// colour context becomes the same gray in the image's colour form, then the
// colour is converted for the image.
bool InitialPixelColour(_RIMAGE* image, const CLR_COLORSPEC& initialColour,
                        const ColorSystem::ColorContext* context, CLR_COLORSPEC* out) {
  CLR_COLORSPEC colour = initialColour;
  const bool hasContext = context != nullptr && !context->IsEmpty();
  if (!hasContext && colour.GetType() == CLR_COLORSPEC::kTypeGray) {
    RIPCreateCompatibleInitColor(colour.GetGray(), colour, image->type);
  }
  const ColorSystem::ColorContext& used =
      hasContext ? *context : ColorSystem::ColorContext::GetActiveColorContext();
  return ColourForFill(used, image, colour, out);
}

// The untiled path: one zero-filled buffer behind one tile reference.
int AllocateUntiledData(_RIMAGE* image, WVMManager* manager) {
  if (image->dataSize == 0) return 0;
  auto** tiles = static_cast<WVMTileRef**>(RipMalloc(sizeof(WVMTileRef*)));
  auto* tile = static_cast<WVMTileRef*>(RipCalloc(1, sizeof(WVMTileRef)));
  auto* data = static_cast<unsigned char*>(RipCalloc(image->dataSize, 1));
  if (tiles == nullptr || tile == nullptr || data == nullptr) {
    std::free(tiles);
    std::free(tile);
    std::free(data);
    return 0;
  }
  tile->data = data;
  tile->rect = RECT{0, image->height - 1, image->width - 1, 0};
  tile->bytesPerLine = static_cast<uint32_t>(image->bytesPerLine);
  tile->imageType = image->type;
  tile->bitsPerPixel = static_cast<uint32_t>(image->bitsPerPlane);
  tiles[0] = tile;

  image->tiles = tiles;
  image->memType = R_MEM_OWNED_BUFFER;
  image->tileWidth = image->width;
  image->tileHeight = image->height;
  image->numXTiles = 1;
  image->numYTiles = 1;
  if (manager != nullptr) AddTileManagerMemUsed(nullptr, image->dataSize);
  return 1;
}

// Adds a tiled image to the manager's set (manager lock held). False when
// the set cannot grow: the caller frees the image's memory and fails instead
// of letting the exception leave image creation with the image half made.
bool NoteImage(WVMManager* manager, _RIMAGE* image) {
  try {
    manager->images.insert(image);
    return true;
  } catch (const std::bad_alloc&) { return false; }
}

// The tile grid of the image's type: row arrays of zeroed tile references
// with their rectangles. False on allocation failure (what was made stays
// for FreeImageData).
bool AllocateTileGrid(_RIMAGE* image, WVMManager* manager, const TileLayout& layout) {
  const int32_t columns = (image->width + layout.width - 1) / layout.width;
  const int32_t rows = (image->height + layout.height - 1) / layout.height;
  image->tileWidth = layout.width;
  image->tileHeight = layout.height;
  image->numXTiles = columns;
  image->numYTiles = rows;
  image->memType = R_MEM_TILED;
  image->tiles = static_cast<WVMTileRef**>(RipCalloc(rows, sizeof(WVMTileRef*)));
  if (image->tiles == nullptr) return false;
  for (int32_t r = 0; r < rows; ++r) {
    image->tiles[r] = static_cast<WVMTileRef*>(RipCalloc(columns, sizeof(WVMTileRef)));
    if (image->tiles[r] == nullptr) return false;
    for (int32_t c = 0; c < columns; ++c) {
      WVMTileRef& tile = image->tiles[r][c];
      const int32_t left = c * layout.width;
      const int32_t bottom = r * layout.height;
      tile.rect = RECT{left, std::min(image->height - 1, bottom + layout.height - 1),
                       std::min(image->width - 1, left + layout.width - 1), bottom};
      tile.bytesPerLine = layout.bytesPerLine;
      tile.imageType = image->type;
      tile.bitsPerPixel = static_cast<uint32_t>(image->bitsPerPlane);
      tile.busy.manager = manager;
    }
  }
  return true;
}

// Writes a float image's initial value into every tile (write-only locks).
bool FillTiledFloatImage(_RIMAGE* image, const CLR_COLORSPEC& gray) {
  for (int32_t r = 0; r < image->numYTiles; ++r) {
    for (int32_t c = 0; c < image->numXTiles; ++c) {
      WVMTileRef* tile = &image->tiles[r][c];
      if (RIPLockTileForWriteOnly(tile) == 0) return false;
      const int length = static_cast<int>(tile->bytesPerLine) * image->tileHeight;
      const int filled =
          FillSolidColor(image->type, tile->data, static_cast<int>(tile->bytesPerLine), length,
                         &gray, 32, image->minFloat, image->maxFloat);
      if (RIPUnlockTile(tile) == 0 || filled != 0) return false;
    }
  }
  return true;
}

// The tiled path. Every tile gets a block: a host-held one with a host
// context, an empty one, or all of them one shared solid block of the
// initial colour (float images: written pixels).
int AllocateTiledData(_RIMAGE* image, WVMManager* manager, const CLR_COLORSPEC* pixelColour,
                      void* hostContext) {
  const TileLayout layout = GetTileLayout(image->type);
  if (!AllocateTileGrid(image, manager, layout)) {
    FreeImageData(image);
    return 0;
  }
  const bool solid = pixelColour != nullptr && !FormatOf(image).isFloat;
  const int64_t count = static_cast<int64_t>(image->numXTiles) * image->numYTiles;
  const auto bits = static_cast<uint32_t>(image->bitsPerPlane);
  bool ok = true;
  {
    WCriticalSectionGuard guard(manager->lock);
    WVMBlock* shared = nullptr;
    if (solid) {
      shared =
          GetSolidBlock(manager, layout.bytesPerLine, image->type, bits, *pixelColour, nullptr);
      if (shared != nullptr) {
        shared->shareCount += static_cast<int32_t>(count - 1);
        ReleaseBusy(shared->busy);
      }
      ok = shared != nullptr;
    }
    for (int32_t r = 0; r < image->numYTiles && ok; ++r) {
      for (int32_t c = 0; c < image->numXTiles && ok; ++c) {
        WVMBlock* block = shared != nullptr ? shared
                          : hostContext != nullptr
                              ? NewHostBlock(manager, image->tiles[r][c], hostContext)
                              : NewBlock(manager, layout.bytesPerLine, image->type, bits);
        ok = block != nullptr;
        if (ok) {
          image->tiles[r][c].block = block;
          ++manager->liveTiles;
        }
      }
    }
    // Holders counted for tiles that never got the shared block.
    if (!ok && shared != nullptr) {
      int64_t given = 0;
      for (int32_t r = 0; r < image->numYTiles; ++r) {
        for (int32_t c = 0; c < image->numXTiles; ++c) given += image->tiles[r][c].block != nullptr;
      }
      shared->shareCount -= static_cast<int32_t>(count - given);
    }
    if (ok) ok = NoteImage(manager, image);
  }
  if (ok && pixelColour != nullptr && !solid) ok = FillTiledFloatImage(image, *pixelColour);
  if (!ok) {
    FreeImageData(image);
    return 0;
  }
  return 1;
}

// Releases the blocks of a tiled image's tiles and its tile rows.
void FreeTiledData(_RIMAGE* image) {
  WVMManager* manager = TileManager();
  bool finishStop = false;
  if (manager != nullptr) {
    WCriticalSectionGuard guard(manager->lock);
    // Out of the manager's view first: releasing a tile the host still
    // holds calls the host with the manager lock released.
    manager->images.erase(image);
    for (int32_t r = 0; r < image->numYTiles; ++r) {
      WVMTileRef* row = image->tiles[r];
      if (row == nullptr) continue;
      for (int32_t c = 0; c < image->numXTiles; ++c) {
        WVMTileRef& tile = row[c];
        if (tile.block != nullptr) {
          if (TakeBusy(tile.block->busy)) ReleaseBlock(manager, tile.block);
          StoreTileBlock(&tile, nullptr);
          --manager->liveTiles;
        }
        if (tile.unlockEvent != nullptr) {
          UnlockEventPool().Return(tile.unlockEvent);
          tile.unlockEvent = nullptr;
        }
      }
    }
    if (manager->lock.IsHeldOnceByCurrentThread()) FreeEmptyChunks(manager);
    finishStop = manager->stopped && manager->liveTiles == 0;
  }
  for (int32_t r = 0; r < image->numYTiles; ++r) std::free(image->tiles[r]);
  if (finishStop) FinishDeferredTileManagerStop();
}

// Gives `copy` new tile references to the blocks of tiled `source`: shared,
// or private copies with copyNow.
int DuplicateTiledData(_RIMAGE* copy, _RIMAGE* source, bool copyNow) {
  WVMManager* manager = TileManager();
  if (manager == nullptr || source->tiles == nullptr) return 0;
  copy->tileWidth = source->tileWidth;
  copy->tileHeight = source->tileHeight;
  copy->numXTiles = source->numXTiles;
  copy->numYTiles = source->numYTiles;
  copy->memType = R_MEM_TILED;
  copy->tiles = static_cast<WVMTileRef**>(RipCalloc(copy->numYTiles, sizeof(WVMTileRef*)));
  bool ok = copy->tiles != nullptr;
  for (int32_t r = 0; r < copy->numYTiles && ok; ++r) {
    copy->tiles[r] = static_cast<WVMTileRef*>(RipCalloc(copy->numXTiles, sizeof(WVMTileRef)));
    ok = copy->tiles[r] != nullptr;
  }
  if (ok) {
    WCriticalSectionGuard guard(manager->lock);
    for (int32_t r = 0; r < copy->numYTiles && ok; ++r) {
      for (int32_t c = 0; c < copy->numXTiles && ok; ++c) {
        WVMTileRef& from = source->tiles[r][c];
        WVMTileRef& to = copy->tiles[r][c];
        to.rect = from.rect;
        to.bytesPerLine = from.bytesPerLine;
        to.imageType = from.imageType;
        to.bitsPerPixel = from.bitsPerPixel;
        to.busy.manager = manager;
        ok = TakeBusy(from.busy);
        if (!ok) break;
        WVMBlock* block = from.block;
        ok = TakeBusy(block->busy);
        if (ok) {
          if (copyNow) {
            WVMBlock* own = CopyBlock(manager, block);
            ok = own != nullptr;
            if (ok) {
              if (own->slot != nullptr) QueueIdleBlock(manager, own);
              ReleaseBusy(own->busy);
              to.block = own;
            }
          } else {
            ++block->shareCount;
            to.block = block;
          }
          if (ok) ++manager->liveTiles;
          ReleaseBusy(block->busy);
        }
        ReleaseBusy(from.busy);
      }
    }
    if (ok) ok = NoteImage(manager, copy);
  }
  if (!ok) {
    FreeImageData(copy);
    return 0;
  }
  return 1;
}

}  // namespace

TileLayout GetTileLayout(uint32_t imageType) {
  const PixelFormat& format = FormatOf(imageType);
  return format.valid ? format.tile : TileLayout{128, 128, 512};
}

int AllocateImageData(_RIMAGE* image, unsigned char tilingMode, const CLR_COLORSPEC* initialColour,
                      void* hostContext, const ColorSystem::ColorContext* context) {
  if (image == nullptr || image->width <= 0 || image->height <= 0 || image->dataSize == 0) {
    return 0;
  }
  WVMManager* manager = ActiveTileManager();
  const bool tiled =
      manager != nullptr && (tilingMode & 1) != 0 && image->dataSize > manager->blockSize / 4;
  // Host-supplied tiles exist only under a manager, and only one with a
  // supply callback can fill them. An untiled image ignores the context.
  if (hostContext != nullptr && manager == nullptr) return 0;
  if (hostContext != nullptr && tiled) {
    if (manager->supply == nullptr) return 0;
    return AllocateTiledData(image, manager, nullptr, hostContext);  // the host gives the pixels
  }
  CLR_COLORSPEC pixelColour;
  if (initialColour != nullptr &&
      !InitialPixelColour(image, *initialColour, context, &pixelColour)) {
    return 0;
  }
  const CLR_COLORSPEC* colour = initialColour != nullptr ? &pixelColour : nullptr;
  if (tiled) return AllocateTiledData(image, manager, colour, nullptr);
  if (AllocateUntiledData(image, manager) == 0) return 0;
  if (colour != nullptr && RIPClearImage(nullptr, image, colour) == 0) {
    FreeImageData(image);
    return 0;
  }
  return 1;
}

int FreeImageData(_RIMAGE* image) {
  if (image == nullptr) return 0;
  if (image->tiles == nullptr) return 1;
  switch (image->memType) {
    case R_MEM_TILED: FreeTiledData(image); break;
    case R_MEM_OWNED_BUFFER: {
      WVMTileRef* tile = image->tiles[0];
      if (image->startBuf != nullptr) {
        std::free(image->startBuf);
        image->startBuf = nullptr;
      } else if (tile != nullptr) {
        std::free(tile->data);
      }
      std::free(tile);
      if (WVMManager* manager = TileManager()) {
        WCriticalSectionGuard guard(manager->lock);
        ChangeUntiledBytes(manager, -static_cast<int64_t>(image->dataSize));
      }
      break;
    }
    case R_MEM_HEADER: std::free(image->tiles[0]); break;
    case R_MEM_SHARED_TILES:
    case R_MEM_SHARED_BUFFER: image->tiles = nullptr; return 1;
    default: return 0;
  }
  std::free(image->tiles);
  image->tiles = nullptr;
  return 1;
}

int DuplicateImageData(_RIMAGE* copy, _RIMAGE* source, bool copyNow) {
  if (copy == nullptr || source == nullptr || copy == source) return 0;
  if (FreeImageData(copy) == 0) return 0;
  if (source->memType == R_MEM_TILED || source->memType == R_MEM_SHARED_TILES) {
    return DuplicateTiledData(copy, source, copyNow);
  }
  if (UntiledTile(source) == nullptr) return 0;
  if (AllocateUntiledData(copy, TileManager()) == 0) return 0;
  if (CopyUntiledImagePixels(copy, source) == 0) {
    FreeImageData(copy);
    return 0;
  }
  return 1;
}

int FillUntiledImageWithColor(_RIMAGE* image, const CLR_COLORSPEC& colour) {
  WVMTileRef* tile = UntiledTile(image);
  if (tile == nullptr || tile->data == nullptr || image->bytesPerLine <= 0) return 0;
  // Build the bottom row, then copy it to every row: also right for buffers
  // larger than a 32-bit length.
  const int bytesPerLine = image->bytesPerLine;
  if (FillSolidColor(image->type, tile->data, bytesPerLine, bytesPerLine, &colour,
                     static_cast<uint32_t>(image->bitsPerPlane), image->minFloat,
                     image->maxFloat) != 0) {
    return 0;
  }
  for (int32_t y = 1; y < image->height; ++y) {
    std::memcpy(tile->data + static_cast<size_t>(y) * bytesPerLine, tile->data, bytesPerLine);
  }
  return 1;
}

int CopyUntiledImagePixels(_RIMAGE* copy, const _RIMAGE* source) {
  const WVMTileRef* from = UntiledTile(source);
  WVMTileRef* to = UntiledTile(copy);
  if (from == nullptr || to == nullptr || from->data == nullptr || to->data == nullptr) return 0;
  if (copy->width != source->width || copy->height != source->height ||
      copy->bitsPerPlane != source->bitsPerPlane) {
    return 0;
  }
  const size_t rowBytes = (static_cast<size_t>(source->bitsPerPlane) * source->width + 7) / 8;
  if (rowBytes > from->bytesPerLine || rowBytes > to->bytesPerLine) return 0;
  for (int32_t y = 0; y < source->height; ++y) {
    std::memcpy(to->data + static_cast<size_t>(y) * to->bytesPerLine,
                from->data + static_cast<size_t>(y) * from->bytesPerLine, rowBytes);
  }
  return 1;
}
