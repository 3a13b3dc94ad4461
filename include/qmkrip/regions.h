// Tile regions: the iterator over the tiles, tile rows or tile columns of an
// image that meet a rectangle, locking each in the access mode it needs, and
// the visitors built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

#include "platform/zndutils/delegate.h"

struct _RIMAGE;
class WVMTileRef;

// Status of a region walk.
enum : uint32_t {
  RTILEREGION_OK = 0,
  RTILEREGION_LOCK_FAILED = 3,
  RTILEREGION_UNLOCK_FAILED = 4,
  RTILEREGION_NO_GRID = 6,  // no tile grid, or the region lies beyond it
};

// Walk variants.
enum : uint32_t {
  RTILEREGION_SINGLE = 0,
  RTILEREGION_ROWS = 1,
  RTILEREGION_COLUMNS = 2,
};

// A walk over the tiles of an image that meet a rectangle. Plain data.
struct RTILEREGION {
  _RIMAGE* image;
  RECT region;          // the caller's rectangle within the image's clip rectangle
  int32_t firstColumn;  // tile-index bounds of the region, tile row 0 at the bottom
  int32_t topRow;
  int32_t lastColumn;
  int32_t bottomRow;
  int32_t column;  // current tile column and row
  int32_t row;
  RECT group;               // the part of the image the current group covers
  WVMTileRef* tile;         // current tile of a single-tile walk
  WVMTileRef* rowGroup;     // first tile of the held row group
  int32_t tilesPerGroup;    // region tile columns (rows), or tile rows (columns)
  WVMTileRef** columnRows;  // tile-row arrays from the region's bottom row, while a column is held
  int32_t columnGroup;      // tile column of the held column group
  uint32_t mode;            // access mode (R_TILELOCK_ENUM), 0 walks without locking
  uint32_t partialMode;     // mode for tiles the region covers in part, 0 for none
  uint32_t groupLockFailed;
  uint32_t variant;  // RTILEREGION_SINGLE, _ROWS or _COLUMNS
  uint32_t status;   // RTILEREGION_OK or a failure code
};

// Frees a region made by RIPCreateTileParser.
struct QMKRIP_API TileParserDeleter {
  void operator()(RTILEREGION* region) const;
};

// A region with nothing held; null when out of memory.
QMKRIP_API RTILEREGION* RIPCreateTileParser();
QMKRIP_API std::unique_ptr<RTILEREGION, TileParserDeleter> make_upTileParser();
QMKRIP_API void RIPDestroyTileParser(RTILEREGION* region);

// Starts a walk. flags: bits 0-1 the access (1 read, 2 write-only, 3
// read-write), bit 2 accepts solid tiles unexpanded. Variant 0 walks single
// tiles, 1 tile rows (the first locked at once, read or read-write); any
// other variant walks single tiles for reading. Returns the first tile (of
// the first group), null when there is none or on failure.
QMKRIP_API WVMTileRef* RIPInitTileRegion(RTILEREGION* region, _RIMAGE* image, const RECT* rect,
                                         unsigned flags, int variant);
QMKRIP_API WVMTileRef* RIPGetNextTileGroup(RTILEREGION* region);
// Row walks: the first tile of the row group holding y. Null otherwise.
QMKRIP_API WVMTileRef* RIPGetSpecificTileGroup(RTILEREGION* region, int x, int y);
// Releases what the region holds; 0 for null, a failed release or a walk
// that broke off on a failed lock.
QMKRIP_API int RIPUninitTileRegion(RTILEREGION* region);
// Restarts a single-tile walk at the top-left tile and walks rows downward.
QMKRIP_API WVMTileRef* RIPInitTopToBottomTraversal(RTILEREGION* region);
QMKRIP_API WVMTileRef* RIPGetNextTileGroupTopToBottom(RTILEREGION* region);
QMKRIP_API void RIPGetTileGroupBBox(const RTILEREGION* region, RECT* out);
QMKRIP_API int RIPGetNumTilesInRegion(const RTILEREGION* region);

// For parallel loops: the region holds nothing between calls; tile n (row
// by row from the bottom-left tile) is locked read-write and the caller
// unlocks it with RIPUnlockTile. Null for n outside the region.
QMKRIP_API void RIPInitTileRegionOmp(RTILEREGION* region, _RIMAGE* image, const RECT* rect,
                                     int mode);
QMKRIP_API WVMTileRef* RIPGetTileGroupOmp(const RTILEREGION* region, int n);
// out = region rectangle within the tile's rectangle; 0 when empty.
QMKRIP_API int RIPGetTileGroupBBoxOmp(const RTILEREGION* region, const WVMTileRef* tile, RECT* out);

// Widens `in` to whole tiles of a tiled image; copies it for other images.
QMKRIP_API void RIPExpandRectToTileBoundaries(RECT* out, const RECT* in, const _RIMAGE* image);

// Copies `count` pixels of row y from x on into dst across tiles. 0 when the
// run leaves the image, the image has fewer than 8 bits per pixel, or a tile
// cannot be locked.
QMKRIP_API int RIPTILECopyFromTiles(uint8_t* dst, int x, int y, unsigned count, _RIMAGE* image);

// Visitors, in single-tile order over the rectangle within the clip rectangle.
// Each pixel (read-only).
QMKRIP_API void RIPGetPixelStatistics(_RIMAGE* image, RECT rect,
                                      const ZndUtils::Delegate<void(const uint8_t*)>& visit);
// Each tile: its whole rectangle, its data and its bytes per line.
QMKRIP_API void RIPForEachTile(_RIMAGE* image,
                               const ZndUtils::Delegate<void(const RECT&, uint8_t*, size_t)>& visit,
                               std::optional<RECT> rect = std::nullopt);
// Each row run of each tile: its first pixel, a pointer to it and its length.
QMKRIP_API void RIPForEachPixelRun(
    _RIMAGE* image, RECT rect,
    const ZndUtils::Delegate<void(const POINT&, uint8_t*, size_t)>& visit);
QMKRIP_API void RIPForEachPixelRun(
    _RIMAGE* image, const ZndUtils::Delegate<void(const POINT&, uint8_t*, size_t)>& visit);
