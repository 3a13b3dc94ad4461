// The walk over pairs of tiles of two images of one geometry: each tile of
// the first image that meets a rectangle, locked for its visit, with each
// tile of the second image that meets that tile's piece, locked in turn. The
// visit receives both tiles and their common rectangle.
#pragma once

#include <cstdint>

#include "core/coord/rect.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

// One side of a pair's common rectangle: the row pointer of its bottom row
// at the rectangle's left pixel, and the stride.
struct TilePairSide {
  uint8_t* row;
  int32_t stride;
};

inline TilePairSide PairSide(const WVMTileRef* tile, const RECT& common, int32_t bitsPerPixel) {
  return TilePairSide{TilePixelAddress(tile, common.left, common.bottom, bitsPerPixel, nullptr),
                      int32_t(tile->bytesPerLine)};
}

// begin(firstTile, piece, secondCount) is called for each first tile before
// its pairs (return false to stop), visit(firstTile, secondTile, common) for
// each pair. `clip` cuts the pieces of the second image (its clip rectangle,
// say); a first tile whose piece misses it is visited by begin only. False
// when a lock or unlock fails or a callback stops the walk.
template <class Begin, class Visit>
bool ForEachTilePair(_RIMAGE* first, PieceLock firstLock, _RIMAGE* second, int secondLock,
                     const RECT& rect, const RECT& clip, Begin&& begin, Visit&& visit) {
  return ForEachTilePiece(first, rect, firstLock, [&](WVMTileRef* firstTile, const RECT& piece) {
    const RECT inner = IntersectRects(piece, clip);
    const int64_t count = IsEmptyRect(inner) ? 0 : TilePieceCount(second, inner);
    if (!begin(firstTile, piece, count)) return false;
    if (count == 0) return true;
    return ForEachTilePiece(second, inner, PieceLock(secondLock),
                            [&](WVMTileRef* secondTile, const RECT& common) {
                              return visit(firstTile, secondTile, common);
                            });
  });
}
