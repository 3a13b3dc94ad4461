// Tile regions: walks over the tiles, tile rows and tile columns of an image
// that meet a rectangle.
#include "core/region/tile_region.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/coord/rect.h"
#include "core/tiles/tile_grid.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/coords.h"
#include "qmkrip/image.h"

namespace {

// Rows are separate arrays while the tiles of one row lie next to each other, which is why row
// groups can step with first + i but column groups must index every row. Nothing is range-checked
// here, so callers pass indices already held to the grid.
WVMTileRef* TileAt(const _RIMAGE* image, int32_t column, int32_t row) {
  return &image->tiles[row][column];
}

// The access mode of a caller's mode, and the mode for tiles covered in part:
// a walk that does not read (or writes solid-accepting with read) reads and
// writes those tiles so that their other pixels survive.
void SetModes(RTILEREGION* region, int mode) {
  uint32_t m = static_cast<uint32_t>(mode) & 7u;
  // A mode with neither the read nor the write bit becomes 0, and mode 0 means the walk hands out
  // tiles without locking or unlocking them.
  if (!(m & (R_TILELOCK_READ | R_TILELOCK_WRITEONLY))) m = 0;
  region->mode = m;
  // Mode 7 gives a partial mode of 3: bit 4 is dropped and bit 1 is set. A mode that already
  // reads, other than 7, gives 0, which tells ModeFor to use the plain mode for every tile.
  region->partialMode = (m && (!(m & R_TILELOCK_READ) || m == 7u)) ? ((m & ~4u) | 1u) : 0u;
}

// Region = rect within the clip rectangle, and its tile-index bounds. False
// when the region is empty (status 0) or lies beyond the grid (status 6); the
// region then keeps no image, so that advancing it, picking a group in it or
// counting its tiles finds nothing to walk.
bool SetRegionBounds(RTILEREGION* region, _RIMAGE* image, const RECT* rect) {
  if (!HasTileGrid(image)) {
    region->status = RTILEREGION_NO_GRID;
    return false;
  }
  // A null rect selects the whole clip rectangle.
  if (!RIPIntersectRRect(&region->region, rect ? rect : &image->clipRect, &image->clipRect)) {
    return false;
  }
  const RECT& r = region->region;
  // Integer division truncates toward zero, so with tiles 64 wide a left edge of -5 would land in
  // column 0 as if it were inside the grid. Negative corners are therefore turned away before
  // dividing.
  if (r.left < 0 || r.bottom < 0) {
    region->status = RTILEREGION_NO_GRID;
    return false;
  }
  // Both edges of the rectangle are inclusive. With tiles 64 wide, left 70 and right 127 give
  // column 1 alone, while right 128 already brings in column 2.
  region->firstColumn = r.left / image->tileWidth;
  region->lastColumn = r.right / image->tileWidth;
  region->bottomRow = r.bottom / image->tileHeight;
  region->topRow = r.top / image->tileHeight;
  if (region->lastColumn >= image->numXTiles || region->topRow >= image->numYTiles) {
    region->status = RTILEREGION_NO_GRID;
    return false;
  }
  region->image = image;
  return true;
}

// The mode that locks `tile`: the access mode when the region covers it
// whole, else the partial-tile mode when there is one.
int ModeFor(const RTILEREGION* region, const WVMTileRef* tile) {
  if (region->partialMode && !RectContains(region->region, tile->rect)) {
    return static_cast<int>(region->partialMode);
  }
  return static_cast<int>(region->mode);
}

// Makes the tile at the current column and row current and locks it.
WVMTileRef* TakeCurrentTile(RTILEREGION* region) {
  WVMTileRef* tile = TileAt(region->image, region->column, region->row);
  // The group box is the tile's rectangle cut down to the region, so a tile on the border reports
  // just its covered part. It is set before the lock is tried and stays set if that fails.
  region->group = tile->rect;
  IntersectRect(region->group, region->region);
  // On a failed lock the column and row stay on this tile with no tile held, and
  // UninitTileRegionSingle recognises a broken-off walk by that combination.
  if (region->mode && !LockTileInMode(tile, ModeFor(region, tile))) {
    region->status = RTILEREGION_LOCK_FAILED;
    region->tile = nullptr;
    return nullptr;
  }
  region->tile = tile;
  return tile;
}

// Unlocks the held single tile; false (status 4) on failure.
bool ReleaseCurrentTile(RTILEREGION* region) {
  WVMTileRef* tile = region->tile;
  // The tile is forgotten before the unlock is tried, so a failed unlock is not repeated by a
  // later release. Releasing when nothing is held succeeds.
  region->tile = nullptr;
  if (tile && region->mode && !RIPUnlockTile(tile)) {
    region->status = RTILEREGION_UNLOCK_FAILED;
    return false;
  }
  return true;
}

// Locks `count` tiles, each `step` apart (a tile row) or read through
// `tileOf`; on a failure unlocks the ones locked so far.
template <class TileOf>
bool LockGroupTiles(RTILEREGION* region, int32_t count, TileOf tileOf) {
  // Without a mode there is nothing to lock, and UnlockGroupTiles skips its loop under the same
  // condition, so the two stay paired.
  if (!region->mode) return true;
  for (int32_t i = 0; i < count; ++i) {
    WVMTileRef* tile = tileOf(i);
    if (!LockTileInMode(tile, ModeFor(region, tile))) {
      // Rolling back after the failure the status reports.
      while (i-- > 0) static_cast<void>(RIPUnlockTile(tileOf(i)));
      // The status may be overwritten by a later failure, but groupLockFailed stays set until the
      // region is initialised again, so the uninit functions still report the failure after other
      // groups were locked.
      region->status = RTILEREGION_LOCK_FAILED;
      region->groupLockFailed = 1;
      return false;
    }
  }
  return true;
}

// Counterpart of LockGroupTiles; it needs the same count and tile mapping that the lock used.
template <class TileOf>
bool UnlockGroupTiles(RTILEREGION* region, int32_t count, TileOf tileOf) {
  bool ok = true;
  if (region->mode) {
    // The unlock call stands to the left of && so that it runs for every tile. With ok first, one
    // failure would short-circuit the rest and leave them locked.
    for (int32_t i = 0; i < count; ++i) ok = RIPUnlockTile(tileOf(i)) && ok;
  }
  if (!ok) region->status = RTILEREGION_UNLOCK_FAILED;
  return ok;
}

// Clears rowGroup before unlocking, so a second call finds nothing to do and returns true. The
// group is rebuilt from its first tile and tilesPerGroup, which must not change while a group is
// held.
bool ReleaseRowGroup(RTILEREGION* region) {
  WVMTileRef* first = region->rowGroup;
  region->rowGroup = nullptr;
  if (!first) return true;
  return UnlockGroupTiles(region, region->tilesPerGroup, [first](int32_t i) { return first + i; });
}

// Uses columnGroup, the column that was locked, and not region->column, because
// GetSpecificTileColumnGroup has already moved column to the new target when this runs.
bool ReleaseColumnGroup(RTILEREGION* region) {
  WVMTileRef** rows = region->columnRows;
  const int32_t column = region->columnGroup;
  region->columnRows = nullptr;
  if (!rows) return true;
  return UnlockGroupTiles(region, region->tilesPerGroup,
                          [rows, column](int32_t i) { return &rows[i][column]; });
}

// Maps a lock function to its mode by comparing addresses. A null or unlisted function yields 0,
// which gives a walk that takes no locks.
int ModeOfLockFunction(TileLockFunction lock) {
  if (lock == RIPLockTile) return R_TILELOCK_READWRITE;
  if (lock == RIPLockTileForRead) return R_TILELOCK_READ;
  if (lock == RIPLockTileForWriteOnly) return R_TILELOCK_WRITEONLY;
  if (lock == RIPLockTileForColorSpecRead) return R_TILELOCK_READ_SOLID;
  if (lock == RIPLockTileForColorSpecWriteOnly) return R_TILELOCK_WRITEONLY_SOLID;
  if (lock == RIPLockTileForColorSpecWrite) return R_TILELOCK_READWRITE_SOLID;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Single tiles

WVMTileRef* InitTileRegionWithMode(RTILEREGION* region, _RIMAGE* image, const RECT* rect,
                                   int mode) {
  // The memset below drops whatever the region held without unlocking it, so a walk in progress
  // has to be uninitialised before its region is reused. A null result can mean an empty region, a
  // missing grid or a failed lock; the status tells them apart.
  if (!region) return nullptr;
  std::memset(region, 0, sizeof(*region));
  if (!SetRegionBounds(region, image, rect)) return nullptr;
  region->column = region->firstColumn;
  region->row = region->bottomRow;
  SetModes(region, mode);
  return TakeCurrentTile(region);
}

// The function serves only to choose a mode; the tiles themselves are locked through
// LockTileInMode.
WVMTileRef* InitTileRegionByLockFunction(RTILEREGION* region, _RIMAGE* image, const RECT* rect,
                                         TileLockFunction lock) {
  return InitTileRegionWithMode(region, image, rect, ModeOfLockFunction(lock));
}

// Goes left to right within a tile row, then up to the next one. The held tile is released first,
// so the pointer returned earlier is no longer locked after this call, and a failed unlock stops
// the advance before the position moves.
WVMTileRef* GetNextTileInRegion(RTILEREGION* region) {
  if (!region || !region->image) return nullptr;
  if (!ReleaseCurrentTile(region)) return nullptr;
  if (++region->column > region->lastColumn) {
    region->column = region->firstColumn;
    ++region->row;
  }
  // At the end the row is left one above topRow, which UninitTileRegionSingle takes as a completed
  // walk.
  if (region->row > region->topRow) return nullptr;
  return TakeCurrentTile(region);
}

// A caller may stop early: the tile still held is unlocked here and the result is 1 if that
// succeeds. A region whose bounds could not be set has mode 0 and holds nothing, so it also gives
// 1.
int UninitTileRegionSingle(RTILEREGION* region) {
  if (!region) return 0;
  int result = 1;
  // A lock-taking walk that holds nothing inside its rows broke off on a failed lock.
  if (region->mode && !region->tile && region->row >= region->bottomRow &&
      region->row <= region->topRow) {
    result = 0;
  }
  if (!ReleaseCurrentTile(region)) result = 0;
  return result;
}

// ---------------------------------------------------------------------------
// Tile rows

WVMTileRef* InitTileRowRegion(RTILEREGION* region, _RIMAGE* image, const RECT* rect, int lockFirst,
                              int mode) {
  if (!region) return nullptr;
  std::memset(region, 0, sizeof(*region));
  region->variant = RTILEREGION_ROWS;
  // Row -1 marks that no group has been chosen yet. LockTileRowGroup refuses it, and
  // GetNextTileRowGroup moves from it to the bottom row.
  region->column = -1;
  region->row = -1;
  if (!SetRegionBounds(region, image, rect)) return nullptr;
  // The horizontal extent is the same for every group and is set once; LockTileRowGroup fills in
  // top and bottom for each row.
  region->group.left = region->region.left;
  region->group.right = region->region.right;
  region->tilesPerGroup = region->lastColumn - region->firstColumn + 1;
  SetModes(region, mode);
  // Null is also the normal result when lockFirst is 0, so such a caller has to look at the status
  // to learn whether the setup failed.
  if (!lockFirst) return nullptr;
  region->row = region->bottomRow;
  if (!LockTileRowGroup(region)) return nullptr;
  return region->rowGroup;
}

WVMTileRef* InitTileRowRegionByLockFunction(RTILEREGION* region, _RIMAGE* image, const RECT* rect,
                                            int lockFirst, TileLockFunction lock) {
  return InitTileRowRegion(region, image, rect, lockFirst, ModeOfLockFunction(lock));
}

// Locks the row that region->row names, after releasing the group held before. The row is checked
// against the image's grid and not against the region's rows, which the Get functions take care
// of.
int LockTileRowGroup(RTILEREGION* region) {
  if (!region || !region->image) return 0;
  if (!ReleaseRowGroup(region)) return 0;
  if (region->row < 0 || region->row >= region->image->numYTiles) return 0;
  WVMTileRef* first = TileAt(region->image, region->firstColumn, region->row);
  if (!LockGroupTiles(region, region->tilesPerGroup, [first](int32_t i) { return first + i; })) {
    return 0;
  }
  // The group is recorded only once all its tiles are locked, so ReleaseRowGroup never unlocks
  // tiles that LockGroupTiles has already rolled back.
  region->rowGroup = first;
  // Top and bottom are those of the whole tile, not cut to the region, unlike the box
  // TakeCurrentTile sets.
  region->group.top = first->rect.top;
  region->group.bottom = first->rect.bottom;
  return 1;
}

WVMTileRef* GetNextTileRowGroup(RTILEREGION* region) {
  if (!region || !region->image) return nullptr;
  // A walk set up without locking its first group starts at the region's bottom row.
  region->row = std::max(region->row + 1, region->bottomRow);
  if (region->row > region->topRow) {
    ReleaseRowGroup(region);
    return nullptr;
  }
  return LockTileRowGroup(region) ? region->rowGroup : nullptr;
}

// Finds the tile row holding pixel row y: with tiles 64 high, y = 130 gives row 2. Asking again
// within the held row returns the same group without relocking. A y outside the region's tile rows
// releases the group but leaves region->row as it was.
WVMTileRef* GetSpecificTileRowGroup(RTILEREGION* region, int y) {
  if (!region || !region->image || y < 0) return nullptr;
  const int32_t row = y / region->image->tileHeight;
  if (row == region->row && region->rowGroup) return region->rowGroup;
  if (row < region->bottomRow || row > region->topRow) {
    ReleaseRowGroup(region);
    return nullptr;
  }
  region->row = row;
  return LockTileRowGroup(region) ? region->rowGroup : nullptr;
}

// Returns 1 only if the last group unlocks and no group lock failed at any time since the region
// was initialised.
int UninitTileRowRegion(RTILEREGION* region) {
  if (!region) return 0;
  const bool released = ReleaseRowGroup(region);
  return released && !region->groupLockFailed ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Tile columns

int InitTileColumnRegion(RTILEREGION* region, _RIMAGE* image, const RECT* rect, int mode) {
  // Only prepares the region; no column is locked until GetSpecificTileColumnGroup picks one, or
  // LockTileColumnGroup is called with region->column set.
  if (!region) return 0;
  std::memset(region, 0, sizeof(*region));
  region->variant = RTILEREGION_COLUMNS;
  region->column = -1;
  region->row = -1;
  if (!SetRegionBounds(region, image, rect)) return 0;
  region->group.top = region->region.top;
  region->group.bottom = region->region.bottom;
  region->tilesPerGroup = region->topRow - region->bottomRow + 1;
  SetModes(region, mode);
  return 1;
}

int LockTileColumnGroup(RTILEREGION* region) {
  if (!region || !region->image) return 0;
  if (!ReleaseColumnGroup(region)) return 0;
  if (region->column < 0 || region->column >= region->image->numXTiles) return 0;
  // Row pointers start at the region's bottom row, so index i runs from 0 to tilesPerGroup - 1 and
  // covers bottomRow to topRow.
  WVMTileRef** rows = region->image->tiles + region->bottomRow;
  const int32_t column = region->column;
  if (!LockGroupTiles(region, region->tilesPerGroup,
                      [rows, column](int32_t i) { return &rows[i][column]; })) {
    return 0;
  }
  region->columnRows = rows;
  // Kept apart from region->column so that the release can still find these tiles after column has
  // changed.
  region->columnGroup = column;
  region->group.left = rows[0][column].rect.left;
  region->group.right = rows[0][column].rect.right;
  return 1;
}

int GetSpecificTileColumnGroup(RTILEREGION* region, int x) {
  if (!region || !region->image || x < 0) return 0;
  const int32_t column = x / region->image->tileWidth;
  // columnRows is tested as well because columnGroup alone keeps its old value after a release.
  if (region->columnRows && column == region->columnGroup) return 1;
  if (column < region->firstColumn || column > region->lastColumn) {
    ReleaseColumnGroup(region);
    return 0;
  }
  region->column = column;
  return LockTileColumnGroup(region);
}

int UninitTileColumnRegion(RTILEREGION* region) {
  if (!region) return 0;
  const bool released = ReleaseColumnGroup(region);
  return released && !region->groupLockFailed ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Exported walks

void TileParserDeleter::operator()(RTILEREGION* region) const { RIPDestroyTileParser(region); }

// The zeroed memory leaves image null, so the advance and pick functions return null on a parser
// that was never initialised. The result is null when allocation fails.
RTILEREGION* RIPCreateTileParser() {
  return static_cast<RTILEREGION*>(std::calloc(1, sizeof(RTILEREGION)));
}

std::unique_ptr<RTILEREGION, TileParserDeleter> make_upTileParser() {
  return std::unique_ptr<RTILEREGION, TileParserDeleter>(RIPCreateTileParser());
}

// Frees the memory only. Tiles still held stay locked, so RIPUninitTileRegion has to come first,
// also for parsers owned by make_upTileParser.
void RIPDestroyTileParser(RTILEREGION* region) { std::free(region); }

WVMTileRef* RIPInitTileRegion(RTILEREGION* region, _RIMAGE* image, const RECT* rect, unsigned flags,
                              int variant) {
  if (variant == RTILEREGION_SINGLE) {
    return InitTileRegionWithMode(region, image, rect, static_cast<int>(flags & 7u));
  }
  if (variant == RTILEREGION_ROWS) {
    // Row walks know two modes: flags whose low two bits are exactly the read mode give read, and
    // everything else, 0 included, gives read and write.
    const int mode = (flags & 3u) == R_TILELOCK_READ ? R_TILELOCK_READ : R_TILELOCK_READWRITE;
    return InitTileRowRegion(region, image, rect, 1, mode);
  }
  // Any other variant value becomes a single-tile walk for reading, and the flags are ignored.
  return InitTileRegionWithMode(region, image, rect, R_TILELOCK_READ);
}

WVMTileRef* RIPGetNextTileGroup(RTILEREGION* region) {
  if (!region) return nullptr;
  return region->variant == RTILEREGION_ROWS ? GetNextTileRowGroup(region)
                                             : GetNextTileInRegion(region);
}

WVMTileRef* RIPGetSpecificTileGroup(RTILEREGION* region, int /*x*/, int y) {
  if (!region || region->variant != RTILEREGION_ROWS) return nullptr;
  return GetSpecificTileRowGroup(region, y);
}

int RIPUninitTileRegion(RTILEREGION* region) {
  if (!region) return 0;
  switch (region->variant) {
    case RTILEREGION_ROWS: return UninitTileRowRegion(region);
    case RTILEREGION_COLUMNS: return UninitTileColumnRegion(region);
    default: return UninitTileRegionSingle(region);
  }
}

// Restarts an initialised single-tile region at its top row. The initialisation already locked the
// bottom-left tile, or the walk may hold another, so that one is released before the new tile is
// taken.
WVMTileRef* RIPInitTopToBottomTraversal(RTILEREGION* region) {
  if (!region || !region->image || region->variant != RTILEREGION_SINGLE) return nullptr;
  if (!ReleaseCurrentTile(region)) return nullptr;
  region->column = region->firstColumn;
  region->row = region->topRow;
  return TakeCurrentTile(region);
}

// Columns still run left to right; only the row order is reversed. The walk ends with the row one
// below bottomRow, which lies outside the rows UninitTileRegionSingle checks.
WVMTileRef* RIPGetNextTileGroupTopToBottom(RTILEREGION* region) {
  if (!region || !region->image || region->variant != RTILEREGION_SINGLE) return nullptr;
  if (!ReleaseCurrentTile(region)) return nullptr;
  if (++region->column > region->lastColumn) {
    region->column = region->firstColumn;
    --region->row;
  }
  if (region->row < region->bottomRow) return nullptr;
  return TakeCurrentTile(region);
}

void RIPGetTileGroupBBox(const RTILEREGION* region, RECT* out) {
  if (region && out) *out = region->group;
}

// Both index ranges are inclusive: columns 1 to 3 and rows 0 to 1 give 2 * 3 = 6 tiles.
int RIPGetNumTilesInRegion(const RTILEREGION* region) {
  if (!region || !region->image) return 0;
  return (region->topRow - region->bottomRow + 1) * (region->lastColumn - region->firstColumn + 1);
}

void RIPInitTileRegionOmp(RTILEREGION* region, _RIMAGE* image, const RECT* rect, int mode) {
  WVMTileRef* first = InitTileRegionWithMode(region, image, rect, mode);
  // The tiles are locked again by RIPGetTileGroupOmp; this call reports nothing.
  if (first && region->mode) static_cast<void>(RIPUnlockTile(first));
  if (region) region->tile = nullptr;
}

// Turns n into a position, row by row from the bottom left: with first column 1, three columns and
// bottom row 2, n = 4 gives column 2, row 3. The region is only read, and the tile is not recorded
// in it, so the caller has to unlock each tile it gets.
WVMTileRef* RIPGetTileGroupOmp(const RTILEREGION* region, int n) {
  if (!region || !region->image || n < 0 || n >= RIPGetNumTilesInRegion(region)) return nullptr;
  const int32_t columns = region->lastColumn - region->firstColumn + 1;
  WVMTileRef* tile =
      TileAt(region->image, region->firstColumn + n % columns, region->bottomRow + n / columns);
  return RIPLockTile(tile) ? tile : nullptr;
}

// Computes the box from the tile passed in, since region->group is not updated by
// RIPGetTileGroupOmp.
int RIPGetTileGroupBBoxOmp(const RTILEREGION* region, const WVMTileRef* tile, RECT* out) {
  if (!region || !tile || !out) return 0;
  return RIPIntersectRRect(out, &region->region, &tile->rect);
}

void RIPExpandRectToTileBoundaries(RECT* out, const RECT* in, const _RIMAGE* image) {
  if (!out || !in) return;
  if (!image || image->memType != R_MEM_TILED || image->tileWidth < 1 || image->tileHeight < 1) {
    *out = *in;
    return;
  }
  const int64_t tw = image->tileWidth, th = image->tileHeight;
  // The copy lets out and in be the same rectangle.
  const RECT r = *in;
  // Left and bottom round down to a tile start, top and right go to the last pixel of their tile.
  // With tiles 64 wide, left 70 becomes 64 and right 70 becomes 134 / 64 * 64 - 1 = 127; a right
  // of 127 stays 127.
  out->left = static_cast<int32_t>((r.left / tw) * tw);
  out->top = static_cast<int32_t>(((r.top + th) / th) * th - 1);
  out->right = static_cast<int32_t>(((r.right + tw) / tw) * tw - 1);
  out->bottom = static_cast<int32_t>((r.bottom / th) * th);
}

// Copies count pixels of row y, starting at x, into dst, which must hold count times the bytes of
// a pixel. A lock or unlock failure part way returns 0 with the earlier pixels already written.
int RIPTILECopyFromTiles(uint8_t* dst, int x, int y, unsigned count, _RIMAGE* image) {
  if (!dst || !HasTileGrid(image)) return 0;
  const int bytesPerPixel = image->bitsPerPlane / 8;
  if (bytesPerPixel < 1 || image->bitsPerPlane % 8 != 0) return 0;
  // The sum is formed in 64 bits so that a huge count cannot wrap around and pass the test.
  if (x < 0 || y < 0 || x >= image->width || y >= image->height ||
      int64_t{x} + count > image->width) {
    return 0;
  }
  const int32_t row = y / image->tileHeight;
  for (int32_t column = x / image->tileWidth; count > 0; ++column) {
    WVMTileRef* tile = TileAt(image, column, row);
    if (!RIPLockTileForRead(tile)) return 0;
    // Takes what is left of this tile's row, right edge included: with a tile ending at 63, x = 60
    // and count 10, the first pass copies 4 pixels and the next tile supplies 6.
    const auto pixels = std::min<unsigned>(count, static_cast<unsigned>(tile->rect.right - x + 1));
    // Tile rows are stored from the bottom up, so the row offset is counted from rect.bottom.
    const size_t offset = static_cast<size_t>(y - tile->rect.bottom) * tile->bytesPerLine +
                          static_cast<size_t>(x - tile->rect.left) * bytesPerPixel;
    std::memcpy(dst, tile->data + offset, static_cast<size_t>(pixels) * bytesPerPixel);
    if (!RIPUnlockTile(tile)) return 0;
    dst += static_cast<size_t>(pixels) * bytesPerPixel;
    x += static_cast<int>(pixels);
    count -= pixels;
  }
  return 1;
}
