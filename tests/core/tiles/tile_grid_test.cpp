// The tile-piece walk and the tile lock guard on untiled and tiled images.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/coord/rect.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace {

// Runs the same bodies on tiled and untiled images; tiled() tells them apart where tile counts or
// lock counts differ. NoTileLocked scans the whole tile grid and is called after a lock has been
// given back or a walk has ended.
class TileGridTest : public qmkrip_test::TiledTest {
 protected:
  // True when no tile of the image is locked.
  static bool NoTileLocked(const _RIMAGE* image) {
    for (int32_t r = 0; r < image->numYTiles; ++r) {
      for (int32_t c = 0; c < image->numXTiles; ++c) {
        if (image->tiles[r][c].lockCount != 0) return false;
      }
    }
    return true;
  }
};

// The tile pointer is borrowed from the image and is valid only while that image lives; the
// rectangle is a copy.
struct Piece {
  WVMTileRef* tile;
  RECT rect;
};

// The visitor returns true throughout, so a false result can only come from the walk itself.
// Pieces gathered before such a stop are still returned.
std::vector<Piece> Walk(const _RIMAGE* image, const RECT& rect) {
  std::vector<Piece> pieces;
  EXPECT_TRUE(ForEachTilePiece(image, rect, [&](WVMTileRef* tile, const RECT& piece) {
    pieces.push_back({tile, piece});
    return true;
  }));
  return pieces;
}

// Pieces come rows first from the bottom, tiles from the left; each lies in
// its tile, none overlap and together they are the rectangle.
TEST_P(TileGridTest, PiecesCoverTheRectangleInOrder) {
  for (uint32_t type : {uint32_t{R_IMG_GRAY8}, uint32_t{R_IMG_RGB24}, uint32_t{R_IMG_BW1},
                        uint32_t{R_IMG_CMYK64}}) {
    SCOPED_TRACE(type);
    auto image = NewImage(type, 1100, 700);
    ASSERT_NE(image, nullptr);
    if (tiled()) { ASSERT_GE(image->numXTiles * image->numYTiles, 4); }
    // Seeding with the type makes the rectangles repeatable from run to run.
    std::mt19937 random(type);
    for (int round = 0; round < 40; ++round) {
      const auto at = [&](int32_t size) { return static_cast<int32_t>(random() % size); };
      int32_t x0 = at(image->width), x1 = at(image->width), y0 = at(image->height),
              y1 = at(image->height);
      if (x0 > x1) std::swap(x0, x1);
      if (y0 > y1) std::swap(y0, y1);
      // RECT lists left, top, right, bottom, and rows count upwards, so the larger y is the top.
      // Edges are inclusive: equal corners still give one pixel, and no round has an empty
      // rectangle.
      const RECT rect = round == 0 ? ImageBounds(image.get()) : RECT{x0, y1, x1, y0};
      const std::vector<Piece> pieces = Walk(image.get(), rect);
      ASSERT_FALSE(pieces.empty());
      EXPECT_EQ(static_cast<int64_t>(pieces.size()), TilePieceCount(image.get(), rect));
      int64_t pixels = 0;
      for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        EXPECT_TRUE(RectContains(p.tile->rect, p.rect));
        EXPECT_TRUE(RectContains(rect, p.rect));
        // The lower left and upper right corners must both resolve to the visited tile, which ties
        // the walk to the lookup by pixel.
        EXPECT_EQ(p.tile, TileAtPixel(image.get(), p.rect.left, p.rect.bottom));
        EXPECT_EQ(p.tile, TileAtPixel(image.get(), p.rect.right, p.rect.top));
        pixels += RectArea(p.rect);
        if (i > 0) {
          const RECT& q = pieces[i - 1].rect;
          // Pieces with the same bottom are neighbours in one tile row, so the left edge is one
          // past the previous right edge. Otherwise a new row starts directly above the last one,
          // at the left edge of the rectangle.
          const bool sameRow = q.bottom == p.rect.bottom;
          EXPECT_TRUE(sameRow ? q.right + 1 == p.rect.left : q.top + 1 == p.rect.bottom);
          if (!sameRow) { EXPECT_EQ(p.rect.left, rect.left); }
        }
      }
      // The pieces lie inside the rectangle and follow each other without overlap, so equal areas
      // mean that nothing was left out.
      EXPECT_EQ(pixels, RectArea(rect));
      if (!tiled()) { EXPECT_EQ(pieces.size(), 1u); }
    }
  }
}

TEST_P(TileGridTest, WalkRefusesWhatLiesOutsideTheImage) {
  auto image = NewImage(R_IMG_GRAY8, 600, 600);
  ASSERT_NE(image, nullptr);
  // The visitor accepts what it is given, so a refusal here is the walk's own bounds check.
  const auto refuses = [&](const RECT& rect) {
    return !ForEachTilePiece(image.get(), rect, [](WVMTileRef*, const RECT&) { return true; });
  };
  EXPECT_TRUE(refuses(RECT{-1, 10, 10, 0}));
  // Rows run from 0 to 599, so a top of 600 is one row too far.
  EXPECT_TRUE(refuses(RECT{0, 600, 10, 0}));
  EXPECT_TRUE(refuses(RECT{590, 10, INT32_MAX, 0}));
  EXPECT_TRUE(refuses(RECT{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN}));
  EXPECT_FALSE(refuses(RECT{5, 4, 4, 5}));  // empty: nothing to visit
  EXPECT_FALSE(
      ForEachTilePiece(nullptr, RECT{0, 0, 0, 0}, [](WVMTileRef*, const RECT&) { return true; }));
  // Cut down to 32 bits this column would become -1; it has to be judged at its full width.
  EXPECT_EQ(TileAtPixel(image.get(), INT64_MAX, 0), nullptr);
  EXPECT_EQ(TileAtPixel(image.get(), 0, -1), nullptr);
  EXPECT_EQ(TilePieceCount(image.get(), RECT{5, 4, 4, 5}), 0);
}

// The locking walk holds each tile locked during its visit only, and every
// tile is unlocked when the walk ends, however it ends.
TEST_P(TileGridTest, LockingWalkUnlocksOnEveryPath) {
  auto image = NewImage(R_IMG_GRAY8, 700, 600);
  ASSERT_NE(image, nullptr);
  // Columns 100 to 650 and rows 30 to 550 leave a margin on all four sides, so edge tiles are
  // covered in part and their remaining pixels can be checked for damage.
  const RECT rect{100, 550, 650, 30};
  const int64_t total = TilePieceCount(image.get(), rect);
  int64_t visits = 0;
  int error = -1;
  // Two lock modes are handed over for the walk to use. Whichever a piece gets, pixels of its tile
  // outside the rectangle must still read 0 afterwards.
  EXPECT_TRUE(ForEachTilePiece(
      image.get(), rect, PieceLock(R_TILELOCK_READWRITE, R_TILELOCK_WRITEONLY),
      [&](WVMTileRef* tile, const RECT& piece) {
        ++visits;
        EXPECT_NE(tile->data, nullptr);
        EXPECT_TRUE(RIPIsTileLocked(tile));
        for (int32_t y = piece.bottom; y <= piece.top; ++y) {
          uint8_t* row = TilePixelAddress(tile, piece.left, y, 8, nullptr);
          for (int64_t x = 0; x < RectWidth(piece); ++x) row[x] = 0xA5;
        }
        return true;
      },
      &error));
  EXPECT_EQ(error, RIP_OK);
  EXPECT_EQ(visits, total);
  EXPECT_TRUE(NoTileLocked(image.get()));
  std::vector<uint8_t> pixels = qmkrip_test::ReadImagePixels(image.get());
  ASSERT_FALSE(pixels.empty());
  for (int32_t y = 0; y < image->height; ++y) {
    for (int32_t x = 0; x < image->width; x += 7) {
      // The index uses 700, the image width, as the row length: the pixels come back packed, one
      // byte each. All rows are checked, with every seventh column sampled.
      EXPECT_EQ(pixels[static_cast<size_t>(y) * 700 + x], RectContains(rect, x, y) ? 0xA5 : 0)
          << x << "," << y;
    }
  }

  // A visit that fails stops the walk with its tile unlocked.
  visits = 0;
  EXPECT_FALSE(ForEachTilePiece(
      image.get(), rect, R_TILELOCK_READ,
      [&](WVMTileRef*, const RECT&) { return ++visits < 2 && tiled(); }, &error));
  EXPECT_EQ(error, RIP_ERR_GENERAL);
  EXPECT_EQ(visits, tiled() ? 2 : 1);
  EXPECT_TRUE(NoTileLocked(image.get()));

  // A rectangle leaving the image stops the walk at the missing tile.
  EXPECT_FALSE(ForEachTilePiece(
      image.get(), RECT{600, 10, 800, 0}, R_TILELOCK_READ,
      [&](WVMTileRef*, const RECT&) { return true; }, &error));
  EXPECT_EQ(error, RIP_ERR_OUT_OF_RANGE);
  EXPECT_TRUE(NoTileLocked(image.get()));
}

TEST_P(TileGridTest, GuardUnlocksOnEveryPathAndKeepsTheFirstFailure) {
  auto image = NewImage(R_IMG_GRAY8, 700, 600);
  ASSERT_NE(image, nullptr);
  // Opposite corners of the image. An untiled image has a single tile, so both pointers are then
  // the same and the lock count checks below apply to tiled images only.
  WVMTileRef* first = TileAtPixel(image.get(), 0, 0);
  WVMTileRef* last = TileAtPixel(image.get(), 699, 599);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, nullptr);
  // With leave set, the lambda returns while the lock is held and the destructor has to release
  // it. Otherwise it writes a pixel and returns the result of the explicit unlock.
  const auto earlyReturn = [&](bool leave) {
    TileLockGuard guard(first, R_TILELOCK_READWRITE);
    if (!guard.ok() || leave) return guard.ok();
    guard.Row(0)[0] = 7;
    return guard.Unlock();
  };
  EXPECT_TRUE(earlyReturn(true));
  EXPECT_TRUE(NoTileLocked(image.get()));
  EXPECT_TRUE(earlyReturn(false));
  EXPECT_TRUE(NoTileLocked(image.get()));

  {
    TileLockGuard guard;
    EXPECT_FALSE(guard.holds());
    EXPECT_TRUE(guard.Unlock());  // nothing held
    ASSERT_TRUE(guard.Hold(image.get(), 0, 0, R_TILELOCK_READ));
    EXPECT_EQ(guard.tile(), first);
    ASSERT_TRUE(guard.Hold(image.get(), 1, 1, R_TILELOCK_READ));  // the same tile: kept
    EXPECT_EQ(guard.tile(), first);
    // Moving to another tile gives back the lock on the old one, which is why the count of the
    // first tile is 0 afterwards.
    ASSERT_TRUE(guard.Hold(image.get(), 699, 599, R_TILELOCK_READ));
    EXPECT_EQ(guard.tile(), last);
    if (tiled()) { EXPECT_EQ(first->lockCount, 0); }
    EXPECT_EQ(guard.Row(599), TilePixelAddress(last, last->rect.left, 599, 8, nullptr));
    // A failed move leaves the guard empty and records the error. That error stays for the life of
    // the guard, so ok() can be false although a later Lock succeeded.
    EXPECT_FALSE(guard.Hold(image.get(), 700, 0, R_TILELOCK_READ));  // outside
    EXPECT_FALSE(guard.holds());
    EXPECT_EQ(guard.error(), RIP_ERR_TILE_LOCK);
    EXPECT_TRUE(guard.Lock(first, R_TILELOCK_READ));  // later successes keep the failure
    EXPECT_FALSE(guard.ok());
    EXPECT_EQ(guard.error(), RIP_ERR_TILE_LOCK);
  }
  EXPECT_TRUE(NoTileLocked(image.get()));

  // Release hands the lock to the caller; mode 0 holds without locking.
  WVMTileRef* released = nullptr;
  {
    TileLockGuard guard(first, R_TILELOCK_READ);
    // Release empties the guard without unlocking, so its destructor has nothing to undo and the
    // test must unlock the tile itself.
    released = guard.Release();
  }
  EXPECT_EQ(released, first);
  if (tiled()) { EXPECT_EQ(first->lockCount, 1); }
  EXPECT_TRUE(RIPUnlockTile(first));
  {
    TileLockGuard guard(first, 0);
    EXPECT_TRUE(guard.ok());
    EXPECT_EQ(guard.tile(), first);
  }
  EXPECT_TRUE(NoTileLocked(image.get()));

  if (tiled()) {
    // An unlock that fails (the caller unlocked behind the guard's back) is kept.
    TileLockGuard guard(first, R_TILELOCK_READ);
    ASSERT_TRUE(guard.ok());
    // The lock count drops to 0 here, so the guard's own unlock fails. The null tile that follows
    // fails as well but must not replace the first error.
    ASSERT_TRUE(RIPUnlockTile(first));
    EXPECT_FALSE(guard.Unlock());
    EXPECT_EQ(guard.error(), RIP_ERR_TILE_UNLOCK);
    EXPECT_FALSE(guard.Lock(nullptr, R_TILELOCK_READ));
    EXPECT_EQ(guard.error(), RIP_ERR_TILE_UNLOCK);
  }
  EXPECT_TRUE(NoTileLocked(image.get()));
}

// Pixel addresses and bit offsets of sub-byte and multi-byte pixels.
TEST_P(TileGridTest, PixelAddressesAndBitOffsets) {
  for (uint32_t type : {uint32_t{R_IMG_BW1}, uint32_t{R_IMG_RGB48}}) {
    auto image = NewImage(type, 1500, 900);
    ASSERT_NE(image, nullptr);
    const int32_t bits = image->bitsPerPlane;
    for (const auto& [x, y] :
         {std::pair<int32_t, int32_t>{0, 0}, {13, 5}, {1499, 899}, {777, 444}}) {
      TileLockGuard guard;
      ASSERT_TRUE(guard.Hold(image.get(), x, y, R_TILELOCK_READ));
      WVMTileRef* tile = guard.tile();
      // A bit offset lies between 0 and 7, so 99 shows up if Pixel does not set it.
      uint32_t bit = 99;
      uint8_t* address = guard.Pixel(x, y, bits, &bit);
      // Counted from the tile's left edge. For x = 13 in a tile starting at column 0, one bit per
      // pixel gives byte 1, bit 5; 48 bits per pixel give 624 bits, byte 78, bit 0.
      const int64_t offset = (int64_t{x} - tile->rect.left) * bits;
      EXPECT_EQ(bit, static_cast<uint32_t>(offset % 8));
      EXPECT_EQ(address,
                tile->data + (y - tile->rect.bottom) * int64_t{tile->bytesPerLine} + offset / 8);
      EXPECT_EQ(TileRowAddress(tile, y),
                tile->data + (y - tile->rect.bottom) * int64_t{tile->bytesPerLine});
    }
  }
}

// Without an instantiation GoogleTest would not run the TEST_P bodies above.
QMKRIP_INSTANTIATE_TILED_SHARED(TileGridTest);

}  // namespace
