// Host-supplied tiles: the host's fill and release calls, the first supply
// of a tile inside a lock, the compact form of a tile handed to the host and
// the loading of every tile the host still holds.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/codec/tile_codec.h"
#include "core/format/pixel_format.h"
#include "core/tiles/solid_fill.h"
#include "core/tiles/tile_manager.h"

namespace {

// Calls the host's callback for the block's tile under the host lock, with
// the manager lock (held once) released meanwhile. Image creation gives
// host-held blocks only to managers that have a callback.
int CallHost(WVMManager* manager, const WVMBlock* block, unsigned char* memory, int* isColour,
             int release) {
  const TileSupplyProc supply = manager->supply;
  const int left = block->tileRect.left;
  const int bottom = block->tileRect.bottom;
  void* const context = block->hostContext;
  WVMUnlockedScope unlocked(manager);
  WCriticalSectionGuard host(manager->hostLock);
  return supply(memory, left, bottom, isColour, release, context);
}

// Takes the colour record the host wrote at the start of the block's memory:
// the block becomes solid and gives its memory back. Float tiles, whose
// range a solid block cannot carry, get their pixels written instead.
// False when the record does not suit the image type.
bool TakeHostColour(WVMManager* manager, WVMBlock* block) {
  CLR_COLORSPEC colour;
  unsigned char* data = block->slot->data;
  if (!ReadTileColourRecord(data, block->imageType, &colour)) return false;
  if (FormatOf(block->imageType).isFloat) {
    const int bytesPerLine = static_cast<int>(block->bytesPerLine);
    const int length = static_cast<int>(manager->blockSize);
    const uint32_t bits = block->bitsPerPixel;
    WVMUnlockedScope unlocked(manager);
    return FillSolidColor(R_IMG_FLOAT32, data, bytesPerLine, length, &colour, bits) == 0;
  }
  block->colour = colour;
  block->flags |= WVMBLOCK_SOLID;
  ReturnBlockSlot(manager, block);
  return true;
}

// A block fetched outside a lock waits idle with its memory.
void QueueFetchedBlock(WVMManager* manager, WVMBlock* block) {
  if (block->lockCount < 1 && block->slot != nullptr &&
      (block->flags & (WVMBLOCK_QUEUED | WVMBLOCK_PERMANENT)) == 0) {
    QueueIdleBlock(manager, block);
  }
}

// The compact form of the busy block into `buffer` (block size bytes). A
// host-held block is fetched first and, at the tile's first access, shared
// with an equal solid block; *block is then the block the tile points at.
int GetCompressedBlockData(WVMManager* manager, WVMBlock** blockInOut, unsigned char* buffer,
                           unsigned int* size, bool firstLock,
                           const ColorSystem::ColorContext* context) {
  WVMBlock* block = *blockInOut;
  if ((block->flags & WVMBLOCK_HOSTHELD) != 0) {
    if (FetchHostTile(manager, block) == 0) return 0;
    if (firstLock && (block->flags & WVMBLOCK_SOLID) != 0) {
      block = *blockInOut = ShareEqualSolidBlock(manager, block);
    }
    QueueFetchedBlock(manager, block);
  }
  if ((block->flags & WVMBLOCK_SOLID) != 0) {
    *size = WriteSolidTile(buffer, block->colour, context);
    return 1;
  }
  if (block->slot == nullptr) return 0;  // never loaded, or its memory was taken
  const unsigned char* memory = block->slot->data;
  const int bytesPerLine = static_cast<int>(block->bytesPerLine);
  const uint32_t type = block->imageType;
  const uint32_t blockSize = manager->blockSize;
  const bool examined = (block->flags & WVMBLOCK_EXAMINED) != 0;
  uint32_t produced = 0;
  uint32_t compressed = 0;
  {
    WVMUnlockedScope unlocked(manager);
    if (examined) {
      // Known not to compress: the stored form without a second attempt.
      std::memcpy(buffer, memory, blockSize);
      produced = blockSize;
    } else {
      compressed = CompressTileData(buffer, memory, bytesPerLine, type, &produced,
                                    static_cast<int>(blockSize), context);
    }
  }
  if (!examined) {
    if (compressed == 0) return 0;
    if (produced == blockSize) block->flags |= WVMBLOCK_EXAMINED;
  }
  *size = produced;
  return 1;
}

}  // namespace

WVMBlock* NewHostBlock(WVMManager* manager, const WVMTileRef& tile, void* hostContext) {
  WVMBlock* block = NewBlock(manager, tile.bytesPerLine, tile.imageType, tile.bitsPerPixel);
  if (block == nullptr) return nullptr;
  block->flags = WVMBLOCK_HOSTHELD;
  block->tileRect = tile.rect;
  block->hostContext = hostContext;
  return block;
}

int FetchHostTile(WVMManager* manager, WVMBlock* block) {
  if (GetBlockMemory(manager, block) == 0) return 0;
  int isColour = 0;  // a host that leaves it alone supplied pixels
  const int result = CallHost(manager, block, block->slot->data, &isColour, 0);
  if (result == 0 || (isColour != 0 && !TakeHostColour(manager, block))) {
    // Still host-held: the next request asks the host again.
    ReturnBlockSlot(manager, block);
    return 0;
  }
  block->data = nullptr;  // memory, not a lock: a lock sets the data pointer
  block->hostContext = nullptr;
  block->flags &= ~(WVMBLOCK_HOSTHELD | WVMBLOCK_EXAMINED);
  block->flags |= WVMBLOCK_DIRTY;
  return result;
}

int ReleaseHostTile(WVMManager* manager, WVMBlock* block) {
  return CallHost(manager, block, nullptr, nullptr, 1);
}

WVMBlock* ShareSolidBlockOfHostTile(WVMManager* manager, WVMBlock* block, int mode,
                                    bool firstLock) {
  if ((mode & R_TILELOCK_READ) == 0) {
    // Overwritten without being read: the host's copy is not needed. A lock
    // that needs memory takes it first, so that a lock failing for want of
    // memory leaves the tile with the host.
    if ((mode & R_TILELOCK_ACCEPTSOLID) == 0 && GetBlockMemory(manager, block) == 0) {
      return nullptr;
    }
    if (ReleaseHostTile(manager, block) == 0) {
      ReturnBlockSlot(manager, block);
      return nullptr;
    }
    block->flags &= ~WVMBLOCK_HOSTHELD;
    block->hostContext = nullptr;
    return block;
  }
  if (FetchHostTile(manager, block) == 0) return nullptr;
  if (firstLock && (block->flags & WVMBLOCK_SOLID) != 0 && (mode & R_TILELOCK_WRITEONLY) == 0) {
    return ShareEqualSolidBlock(manager, block);
  }
  return block;
}

int RIPGetCompressedTileData(WVMTileRef* tile, unsigned char* buffer, unsigned int* size,
                             const ColorSystem::ColorContext* context) {
  if (tile == nullptr || buffer == nullptr || size == nullptr) return 0;
  if (LoadTileBlock(tile) == nullptr) {
    // The single tile of an untiled image: its whole buffer.
    const int64_t rows = std::llabs(int64_t{tile->rect.top} - tile->rect.bottom) + 1;
    const int64_t length = int64_t{tile->bytesPerLine} * rows;
    if (tile->data == nullptr || length <= 0 || length > INT_MAX) return 0;
    uint32_t produced = 0;
    if (CompressTileData(buffer, tile->data, static_cast<int>(tile->bytesPerLine), tile->imageType,
                         &produced, static_cast<int>(length), context) == 0) {
      return 0;
    }
    *size = produced;
    return 1;
  }
  WVMManager* manager = TileManager();
  if (manager == nullptr) return 0;
  WCriticalSectionGuard guard(manager->lock);
  if (!TakeBusy(tile->busy)) return 0;
  int result = 0;
  if (TakeBusy(tile->block->busy)) {
    WVMBlock* block = tile->block;
    result = GetCompressedBlockData(manager, &block, buffer, size, tile->lockCount == 0, context);
    if (block != tile->block) {
      StoreTileBlock(tile, block);
      SetTileData(tile, block->data);
    }
    ReleaseBusy(block->busy);
  }
  ReleaseBusy(tile->busy);
  return result;
}

int RIPTouchAllNotLoadedTiles(_RIMAGE* image) {
  if (image == nullptr) return 0;
  if (image->tiles == nullptr ||
      (image->memType != R_MEM_TILED && image->memType != R_MEM_SHARED_TILES)) {
    return 1;
  }
  WVMManager* manager = TileManager();
  if (manager == nullptr) return 0;
  for (int32_t r = 0; r < image->numYTiles; ++r) {
    for (int32_t c = 0; c < image->numXTiles; ++c) {
      WVMTileRef* tile = &image->tiles[r][c];
      bool hostHeld = false;
      {
        WCriticalSectionGuard guard(manager->lock);
        if (tile->block != nullptr && TakeBusy(tile->busy)) {
          if (TakeBusy(tile->block->busy)) {
            hostHeld = (tile->block->flags & WVMBLOCK_HOSTHELD) != 0;
            ReleaseBusy(tile->block->busy);
          }
          ReleaseBusy(tile->busy);
        }
      }
      if (hostHeld &&
          (LockTileInMode(tile, R_TILELOCK_READ_SOLID) == 0 || RIPUnlockTile(tile) == 0)) {
        return 0;
      }
    }
  }
  return 1;
}
