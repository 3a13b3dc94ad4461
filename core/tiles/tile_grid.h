// The tile grid of an image: the tile at a pixel, the walk over the tile
// pieces of a rectangle (optionally locking each tile for the visit), a tile
// lock that unlocks on every path, and the addresses of rows and pixels in a
// locked tile. Unlike tile regions these do not clip by the image's clip
// rectangle: their callers clip themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/coord/rect.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"
#include "qmkrip/types.h"

// Whether the image has pixel memory behind a tile grid (a header made
// without a buffer has none).
inline bool HasTileGrid(const _RIMAGE* image) {
  return image && image->tiles && image->tileWidth >= 1 && image->tileHeight >= 1 &&
         image->numXTiles >= 1 && image->numYTiles >= 1;
}

// The tile holding pixel (x, y); null outside the image or its grid.
inline WVMTileRef* TileAtPixel(const _RIMAGE* image, int64_t x, int64_t y) {
  if (!image || !image->tiles || image->tileWidth < 1 || image->tileHeight < 1 || x < 0 || y < 0 ||
      x >= image->width || y >= image->height) {
    return nullptr;
  }
  const int64_t column = x / image->tileWidth;
  const int64_t row = y / image->tileHeight;
  if (column >= image->numXTiles || row >= image->numYTiles || !image->tiles[row]) return nullptr;
  return &image->tiles[row][column];
}

// Tiles of the grid that a non-empty rectangle inside the image meets.
inline int64_t TilePieceCount(const _RIMAGE* image, const RECT& r) {
  if (!image || image->tileWidth < 1 || image->tileHeight < 1 || IsEmptyRect(r)) return 0;
  const int64_t columns = r.right / image->tileWidth - r.left / image->tileWidth + 1;
  const int64_t rows = r.top / image->tileHeight - r.bottom / image->tileHeight + 1;
  return columns * rows;
}

// Whether a piece of a tile covers the whole tile.
inline bool CoversTile(const RECT& piece, const WVMTileRef* tile) {
  return RectWidth(piece) == RectWidth(tile->rect) && RectHeight(piece) == RectHeight(tile->rect);
}

// Address of the first byte of row y (image coordinates) of a locked tile.
inline uint8_t* TileRowAddress(const WVMTileRef* tile, int32_t y) {
  return tile->data + (int64_t{y} - tile->rect.bottom) * tile->bytesPerLine;
}

// Address of pixel (x, y) in a locked tile of an image of `bitsPerPixel`
// bits; *bitOffset (when given) receives the bit of a pixel below 8 bits
// (0 = most significant).
inline uint8_t* TilePixelAddress(const WVMTileRef* tile, int32_t x, int32_t y, int32_t bitsPerPixel,
                                 uint32_t* bitOffset) {
  const int64_t bits = (int64_t{x} - tile->rect.left) * bitsPerPixel;
  if (bitOffset) *bitOffset = static_cast<uint32_t>(bits & 7);
  return TileRowAddress(tile, y) + (bits >> 3);
}

// ---------------------------------------------------------------------------
// The tile lock guard.

// Holds at most one tile locked and unlocks it on every path. Keeps the
// first failure of its locks and unlocks: ok() stays false once one failed,
// and error() names it (RIP_ERR_TILE_LOCK or RIP_ERR_TILE_UNLOCK). Mode 0
// holds a tile without locking it (a tile that is already locked by the
// caller): it is then not unlocked either.
class TileLockGuard {
 public:
  TileLockGuard() = default;
  TileLockGuard(WVMTileRef* tile, int mode) { (void)Lock(tile, mode); }
  ~TileLockGuard() { (void)Unlock(); }
  TileLockGuard(const TileLockGuard&) = delete;
  TileLockGuard& operator=(const TileLockGuard&) = delete;

  // Unlocks the tile held, then locks `tile` in `mode` (an R_TILELOCK_ENUM
  // value, or 0). False, holding nothing, when that unlock fails, `tile` is
  // null or its lock fails.
  [[nodiscard]] bool Lock(WVMTileRef* tile, int mode) {
    if (!Unlock()) return false;
    if (!tile || (mode != 0 && !LockTileInMode(tile, mode))) {
      Fail(RIP_ERR_TILE_LOCK);
      return false;
    }
    tile_ = tile;
    locked_ = mode != 0;
    return true;
  }

  // Keeps the tile held when it holds pixel (x, y), else locks the tile of
  // `image` that does (see Lock). False when no tile holds the pixel or a
  // lock or unlock fails.
  [[nodiscard]] bool Hold(const _RIMAGE* image, int64_t x, int64_t y, int mode) {
    if (tile_ && RectContains(tile_->rect, x, y)) return true;
    return Lock(TileAtPixel(image, x, y), mode);
  }

  // Unlocks the tile held (true when none is). The guard then holds nothing.
  [[nodiscard]] bool Unlock() {
    WVMTileRef* tile = tile_;
    const bool locked = locked_;
    tile_ = nullptr;
    locked_ = false;
    if (!locked || RIPUnlockTile(tile)) return true;
    Fail(RIP_ERR_TILE_UNLOCK);
    return false;
  }

  // Takes over a lock the caller already holds on `tile` (taken by a lock
  // of its own kind): the guard unlocks it. False, holding nothing, when the
  // unlock of the tile held before fails or `tile` is null.
  [[nodiscard]] bool Adopt(WVMTileRef* tile) {
    if (!Unlock()) return false;
    tile_ = tile;
    locked_ = tile != nullptr;
    return tile != nullptr;
  }

  // Hands the held tile's lock to the caller: the guard forgets it unlocked.
  WVMTileRef* Release() {
    WVMTileRef* tile = tile_;
    tile_ = nullptr;
    locked_ = false;
    return tile;
  }

  WVMTileRef* tile() const { return tile_; }
  bool holds() const { return tile_ != nullptr; }
  bool ok() const { return error_ == RIP_OK; }
  int error() const { return error_; }

  uint8_t* Row(int32_t y) const { return TileRowAddress(tile_, y); }
  uint8_t* Pixel(int32_t x, int32_t y, int32_t bitsPerPixel, uint32_t* bitOffset) const {
    return TilePixelAddress(tile_, x, y, bitsPerPixel, bitOffset);
  }

 private:
  void Fail(int error) {
    if (error_ == RIP_OK) error_ = error;
  }

  WVMTileRef* tile_ = nullptr;
  bool locked_ = false;
  int error_ = RIP_OK;
};

// ---------------------------------------------------------------------------
// The walk over tile pieces.

// How the piece walk locks each tile for its visit: `mode` for a piece that
// covers part of its tile, `wholeMode` for one that covers all of it (0:
// `mode`). Mode 0 walks without locking.
struct PieceLock {
  int mode = 0;
  int wholeMode = 0;
  constexpr PieceLock() = default;
  constexpr PieceLock(int lockMode) : mode(lockMode) {}  // NOLINT: a bare mode is the common case
  constexpr PieceLock(int lockMode, int wholeTileMode) : mode(lockMode), wholeMode(wholeTileMode) {}
  constexpr int For(bool whole) const { return whole && wholeMode != 0 ? wholeMode : mode; }
};

// Calls visit(tile, piece) for every tile meeting `rect`, rows from the
// bottom, tiles from the left; piece = tile ∩ rect. Gives false, visiting
// nothing, when `rect` leaves the image; stops and gives false when visit
// does or a tile is missing. An empty rectangle visits nothing and gives true.
template <class Visit>
bool ForEachTilePiece(const _RIMAGE* image, const RECT& rect, Visit&& visit) {
  if (!image || image->tileWidth < 1 || image->tileHeight < 1) return false;
  if (IsEmptyRect(rect)) return true;
  if (!RectContains(ImageBounds(image), rect)) return false;
  for (int64_t y = rect.bottom; y <= rect.top;) {
    const int64_t rowTop = (y / image->tileHeight + 1) * image->tileHeight - 1;
    const int64_t top = rowTop < rect.top ? rowTop : rect.top;
    for (int64_t x = rect.left; x <= rect.right;) {
      WVMTileRef* tile = TileAtPixel(image, x, y);
      if (!tile) return false;
      const int64_t columnRight = (x / image->tileWidth + 1) * image->tileWidth - 1;
      const RECT piece{static_cast<int32_t>(x), static_cast<int32_t>(top),
                       static_cast<int32_t>(columnRight < rect.right ? columnRight : rect.right),
                       static_cast<int32_t>(y)};
      if (!visit(tile, piece)) return false;
      x = int64_t{piece.right} + 1;
    }
    y = top + 1;
  }
  return true;
}

// The same walk with each tile locked for its visit as `lock` says and
// unlocked after it, whatever the visit returns. Stops at the first failed
// lock, unlock or visit and gives false; `error` (when given) receives
// RIP_OK or the first failure (RIP_ERR_TILE_LOCK, RIP_ERR_TILE_UNLOCK,
// RIP_ERR_OUT_OF_RANGE for a missing tile, RIP_ERR_GENERAL for a failed
// visit).
template <class Visit>
bool ForEachTilePiece(const _RIMAGE* image, const RECT& rect, PieceLock lock, Visit&& visit,
                      int* error = nullptr) {
  int failure = RIP_OK;
  const bool walked = ForEachTilePiece(image, rect, [&](WVMTileRef* tile, const RECT& piece) {
    TileLockGuard guard;
    if (!guard.Lock(tile, lock.For(CoversTile(piece, tile)))) {
      failure = guard.error();
      return false;
    }
    const bool visited = visit(tile, piece);
    if (!guard.Unlock()) {
      failure = visited ? guard.error() : RIP_ERR_GENERAL;
      return false;
    }
    if (!visited) failure = RIP_ERR_GENERAL;
    return visited;
  });
  if (!walked && failure == RIP_OK) {
    failure = image ? RIP_ERR_OUT_OF_RANGE : RIP_ERR_INVALID_ARGUMENT;
  }
  if (error) *error = failure;
  return walked;
}
