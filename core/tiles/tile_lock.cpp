// Tile lock entry points with fixed modes, and tile pixel addresses. The
// locks themselves are the tile manager's (tile_manager.cpp).
#include "core/tiles/tile_manager.h"

namespace {

// Either bit is enough, so a mode that only reads or only writes passes.
constexpr int kModeReadWriteBits = R_TILELOCK_READ | R_TILELOCK_WRITEONLY;

}  // namespace

int RIPLockTile(WVMTileRef* tile) { return LockTileInMode(tile, R_TILELOCK_READWRITE); }
int RIPLockTileForRead(WVMTileRef* tile) { return LockTileInMode(tile, R_TILELOCK_READ); }
int RIPLockTileForWriteOnly(WVMTileRef* tile) { return LockTileInMode(tile, R_TILELOCK_WRITEONLY); }
int RIPLockTileForColorSpecRead(WVMTileRef* tile) {
  return LockTileInMode(tile, R_TILELOCK_READ_SOLID);
}
int RIPLockTileForColorSpecWriteOnly(WVMTileRef* tile) {
  return LockTileInMode(tile, R_TILELOCK_WRITEONLY_SOLID);
}
int RIPLockTileForColorSpecWrite(WVMTileRef* tile) {
  return LockTileInMode(tile, R_TILELOCK_READWRITE_SOLID);
}

// Null tiles and modes with neither bit are turned away before LockTileInMode, so they do not
// enter its call counts.
int RIPTileLock(WVMTileRef* tile, int mode) {
  if (tile == nullptr || (mode & kModeReadWriteBits) == 0) return 0;
  return LockTileInMode(tile, mode);
}

// A tile without a block reports locked, in line with LockTileInMode, which returns 1 for it.
int RIPIsTileLocked(const WVMTileRef* tile) {
  if (tile == nullptr) return 0;
  if (LoadTileBlock(tile) == nullptr) return 1;
  return LoadTileLockCount(tile) > 0 ? 1 : 0;
}

unsigned char* RIPGetTileDataPtr(const _RIMAGE* image, const WVMTileRef* tile, int x, int y) {
  if (image == nullptr || tile == nullptr || tile->data == nullptr) return nullptr;
  if (x < 0 || y < 0 || x >= image->tileWidth || y >= image->tileHeight) return nullptr;
  // Edge tiles may reach past the image: with width 300 and left 256, x = 44 is refused. The sum
  // is 64-bit so it cannot wrap.
  if (static_cast<int64_t>(tile->rect.left) + x >= image->width ||
      static_cast<int64_t>(tile->rect.bottom) + y >= image->height) {
    return nullptr;
  }
  // Rounds down to a whole byte: at 1 bit, x = 13 gives byte 1, and row 2 of 100-byte lines makes
  // 201.
  const int64_t offset = static_cast<int64_t>(image->bitsPerPlane) * x / 8 +
                         static_cast<int64_t>(y) * tile->bytesPerLine;
  return tile->data + offset;
}

void* RIPGetRIMAGETileArrayAsVoidPtr(_RIMAGE* image) {
  return image != nullptr ? image->tiles : nullptr;
}
