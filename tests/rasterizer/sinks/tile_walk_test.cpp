// How the tiled sinks walk tiles: locks per record piece and per held tile,
// records that cannot be placed, dotted runs across tile borders, solid
// alpha tiles, and tiles the host refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/grid_image.h"
#include "common/library_session.h"
#include "core/tiles/tile_manager.h"
#include "rasterizer/sinks/rip_bitmap_t.h"
#include "tests/rasterizer/sinks/sink_test_util.h"

namespace {

using qmkrip_test::GridImage;
using qmkrip_test::TiledImagePtr;
using namespace sink_test;

// Finds a pixel's byte through its tile: the quotients pick the tile, and the offsets count from
// that tile's left and bottom edges. With 8 x 8 tiles, (9, 17) lies in tile (1, 2), whose corner
// is (8, 16), so the byte is one line and one column in. Columns step by one byte, so this suits
// 8-bit images, and the point must lie inside the image.
uint8_t* GridPixel(GridImage& g, int x, int y) {
  _RIMAGE* image = g.get();
  WVMTileRef* t = g.tile(x / image->tileWidth, y / image->tileHeight);
  return t->data + size_t(y - t->rect.bottom) * t->bytesPerLine + size_t(x - t->rect.left);
}

struct LockCounts {
  uint64_t readWrite, readSolid, unlocks;
};
// The counters are cumulative, so a test takes a snapshot and looks at the difference. The
// snapshot belongs after the sink is made, which keeps anything locked during creation out of the
// count.
LockCounts Since(const TileLockCalls& before) {
  const TileLockCalls now = ReadTileLockCalls();
  return LockCounts{now.locks[R_TILELOCK_READWRITE] - before.locks[R_TILELOCK_READWRITE],
                    now.locks[R_TILELOCK_READ_SOLID] - before.locks[R_TILELOCK_READ_SOLID],
                    now.unlocks - before.unlocks};
}

class TileWalkTest : public qmkrip_test::LibraryTest {
 protected:
  // A gray image of 8 x 8 tiles, 64 x 32 pixels, every byte 0.
  GridImage grid_{R_IMG_GRAY8, 8, 64, 32, 8, 8, 8};
  SinkPtr Sink() {
    SinkPtr sink(CreateRIPBitmap(grid_.get(), nullptr));
    // A fatal ASSERT cannot be used here, because it returns without a value and this method must
    // return the sink.
    EXPECT_TRUE(IsTiledSink(sink.get()));
    // 200 differs from the zero bytes of the image, so a written pixel can be told from an
    // untouched one.
    sink->SetColor(CLR_COLORSPEC::MakeGRAY(200));
    return sink;
  }
};

TEST_F(TileWalkTest, PixelRecordsInOneTileLockItOnce) {
  SinkPtr sink = Sink();
  const TileLockCalls before = ReadTileLockCalls();
  // The 30 records cover columns 8 to 15 of rows 16 to 18 and columns 8 to 13 of row 19, all in
  // tile (1, 2). The flush must hold that tile across them: one lock, not 30.
  for (int i = 0; i < 30; ++i) PushPixel(sink.get(), 8 + i % 8, 16 + i / 8);
  sink->FlushPixels();
  const LockCounts n = Since(before);
  EXPECT_EQ(n.readWrite, 1u);
  EXPECT_EQ(n.unlocks, 1u);
  EXPECT_EQ(*GridPixel(grid_, 9, 17), 200);
}

TEST_F(TileWalkTest, SpanOverThreeTileColumnsLocksEachOnce) {
  SinkPtr sink = Sink();
  const TileLockCalls before = ReadTileLockCalls();
  PushSpan(sink.get(), 3, 5, 15);  // columns 3 .. 17: tiles 0, 1 and 2
  sink->FlushSpans();
  const LockCounts n = Since(before);
  EXPECT_EQ(n.readWrite, 3u);
  EXPECT_EQ(n.unlocks, 3u);
  // The loop goes on to column 23, the end of the third tile, so a span running past its last
  // column would show.
  for (int x = 0; x < 24; ++x) EXPECT_EQ(*GridPixel(grid_, x, 5), x >= 3 && x <= 17 ? 200 : 0) << x;
  EXPECT_TRUE(NoTileLocked(grid_.get()));
}

TEST_F(TileWalkTest, PixelRecordOutsideTheImageDropsTheRest) {
  SinkPtr sink = Sink();
  // Column 64 is the first one past the right edge. The flush writes the four records before it
  // and gives up there, so columns 5 and 6 stay 0 although they are valid.
  const int32_t xs[] = {1, 2, 3, 4, 64, 5, 6};
  for (int32_t x : xs) PushPixel(sink.get(), x, 1);
  sink->FlushPixels();
  // The dropped records leave the buffer too; they are not kept for a later flush.
  EXPECT_EQ(sink->count, 0);
  for (int x = 1; x <= 6; ++x) EXPECT_EQ(*GridPixel(grid_, x, 1), x <= 4 ? 200 : 0) << x;
  // Spans are skipped one by one instead; a negative start skips its span.
  PushSpan(sink.get(), -1, 2, 4);
  PushSpan(sink.get(), 60, 3, 10);  // cut at the right edge
  PushSpan(sink.get(), 0, 4, 2);
  sink->FlushSpans();
  EXPECT_EQ(*GridPixel(grid_, 0, 2), 0);
  // Of columns 60 to 69, the span keeps 60 to 63. The next span is still drawn, so neither the
  // skipped nor the cut one ends the flush.
  EXPECT_EQ(*GridPixel(grid_, 63, 3), 200);
  EXPECT_EQ(*GridPixel(grid_, 1, 4), 200);
  EXPECT_FALSE(sink->WriteFailed()) << "records outside the image are no lock failure";
}

TEST_F(TileWalkTest, VerticalSpanAcrossTwoTileRows) {
  SinkPtr sink = Sink();
  const TileLockCalls before = ReadTileLockCalls();
  PushVerticalSpan(sink.get(), 10, 5, 6);   // rows 5 .. 10
  PushVerticalSpan(sink.get(), 11, 28, 9);  // passes the top: rows 28 .. 31 written
  sink->FlushVerticalSpans();
  // Rows 5 to 10 cross from tile row 0 into tile row 1, which takes two locks. Rows 28 to 31 lie
  // in tile row 3, which takes one, and nothing is locked for the part above the image.
  EXPECT_EQ(Since(before).readWrite, 3u);
  for (int y = 0; y < 32; ++y) {
    EXPECT_EQ(*GridPixel(grid_, 10, y), y >= 5 && y <= 10 ? 200 : 0) << y;
    EXPECT_EQ(*GridPixel(grid_, 11, y), y >= 28 ? 200 : 0) << y;
  }
}

TEST_F(TileWalkTest, DottedRuns) {
  SinkPtr sink = Sink();
  // DottedRun is called on the tiled type directly, which bypasses the clipping of DrawDottedLine
  // and lets starts outside the image reach it.
  auto* tiled = dynamic_cast<CRIPTiledGrayBitmap*>(sink.get());
  ASSERT_NE(tiled, nullptr);
  TileLockCalls before = ReadTileLockCalls();
  // A count of 0 at a valid start is a success, and the start tile is still locked and unlocked
  // once.
  EXPECT_EQ(tiled->DottedRun(3, 3, 0, 1), 1);
  LockCounts n = Since(before);
  EXPECT_EQ(n.readWrite, 1u);
  EXPECT_EQ(n.unlocks, 1u);
  // A start outside the image returns 0, for a horizontal run (last argument 1) as for a vertical
  // one (last argument 0).
  EXPECT_EQ(tiled->DottedRun(64, 3, 4, 1), 0);
  EXPECT_EQ(tiled->DottedRun(3, -1, 4, 0), 0);
  // The pattern runs on across tile borders, as in one buffer.
  sink->dottedRef = POINT{1, 2};
  EXPECT_EQ(tiled->DottedRun(5, 9, 20, 1), 1);
  EXPECT_EQ(tiled->DottedRun(20, 3, 20, 0), 1);
  for (int i = 0; i < 20; ++i) {
    // Two dots on, two off, counted from dottedRef and not from the start of the run or tile.
    // Columns 5 and 6 are on, 7 and 8 off, 9 and 10 on, straight over the border at 8. The two
    // runs cross at (20, 9), where both are off (19 & 3 and 7 & 3 are 3), so neither upsets the
    // other's check.
    const bool on = ((5 + i - 1) & 3) < 2;
    EXPECT_EQ(*GridPixel(grid_, 5 + i, 9), on ? 200 : 0) << i;
    const bool up = ((3 + i - 2) & 3) < 2;
    EXPECT_EQ(*GridPixel(grid_, 20, 3 + i), up ? 200 : 0) << i;
  }
  EXPECT_TRUE(NoTileLocked(grid_.get()));
}

TEST_F(TileWalkTest, MaskPositionOutsideTheAlphaImage) {
  GridImage alpha(R_IMG_SOFTMASK, 8, 16, 16, 8, 8, 8, 255);
  _RIMAGE* image = grid_.get();
  image->alpha = alpha.get();
  // The edges are inclusive: columns 8 to 23 and rows 8 to 23 match the 16 x 16 alpha image.
  image->alphaRect = RECT{8, 23, 23, 8};
  SinkPtr sink = Sink();
  PushSpan(sink.get(), 2, 10, 10);  // starts left of the alpha image: skipped
  PushSpan(sink.get(), 10, 9, 30);  // cut at the alpha image's right edge
  sink->FlushSpans();
  // Column 9 lies under the alpha image, yet stays 0: a span that starts outside is skipped whole,
  // not trimmed to its valid part.
  EXPECT_EQ(*GridPixel(grid_, 9, 10), 0);
  EXPECT_EQ(*GridPixel(grid_, 23, 9), 200);
  EXPECT_EQ(*GridPixel(grid_, 24, 9), 0);
  PushPixel(sink.get(), 12, 12);
  PushPixel(sink.get(), 12, 7);  // below the alpha image: ends the flush
  PushPixel(sink.get(), 13, 12);
  sink->FlushPixels();
  EXPECT_EQ(*GridPixel(grid_, 12, 12), 200);
  EXPECT_EQ(*GridPixel(grid_, 13, 12), 0);
  EXPECT_EQ(sink->count, 0);
  // `alpha` dies at the end of this test while the fixture's image lives on, so the pointer must
  // be cleared first.
  image->alpha = nullptr;  // owned by the test
}

// Solid alpha tiles: 0 hides, 255 shows, 128 blends spans and hides
// hatches and dots, read without expanding the tile.
class SolidAlphaTileTest : public qmkrip_test::TiledTest {};

TEST_P(SolidAlphaTileTest, SolidLevelsWeighEveryPixelOfTheirTile) {
  if (!tiled()) GTEST_SKIP() << "solid tiles need the tile manager";
  for (uint8_t level : {0, 128, 255}) {
    TiledImagePtr image = NewImage(R_IMG_GRAY8, 512, 300);
    TiledImagePtr alpha = NewImage(R_IMG_SOFTMASK, 512, 300);
    ASSERT_EQ(image->memType, R_MEM_TILED);
    ASSERT_EQ(alpha->memType, R_MEM_TILED);
    const CLR_COLORSPEC g = CLR_COLORSPEC::MakeGRAY(level), zero = CLR_COLORSPEC::MakeGRAY(0);
    for (int32_t ty = 0; ty < image->numYTiles; ++ty)
      for (int32_t tx = 0; tx < image->numXTiles; ++tx)
        ASSERT_EQ(RIPSetTileColor(&image->tiles[ty][tx], &zero), 1);
    // This sets one alpha tile, so the checks below stay near the left edge, in columns 0 to 5.
    ASSERT_EQ(RIPSetTileColor(&alpha->tiles[0][0], &g), 1);
    const RECT whole{0, 299, 511, 0};
    // Releasing the pointer hands the alpha image over; from here on it is reached through
    // image->alpha.
    RIPSetAlpha(nullptr, nullptr, image.get(), alpha.release(), &whole);
    SinkPtr sink(CreateRIPBitmap(image.get(), nullptr));
    sink->SetColor(CLR_COLORSPEC::MakeGRAY(200));
    sink->hatchRef = POINT{0, 0};
    sink->dottedRef = POINT{0, 0};
    PushSpan(sink.get(), 0, 10, 100);
    sink->FlushSpans();
    // Full coverage leaves the alpha level as the whole weight, so rows 10 and 11 must come out
    // alike.
    QueueCoverageSpan(sink.get(), 0, 11, 255, 100);
    sink->FlushCoverageSpans();
    PushHatchSpan(sink.get(), 0, 20, 100);
    sink->FlushHatchSpans();
    EXPECT_EQ(sink->DrawDottedLine({0, 30}, {99, 30}), 1);
    EXPECT_TRUE(NoTileLocked(image.get()));
    EXPECT_TRUE((image->alpha->tiles[0][0].block->flags & WVMBLOCK_SOLID) != 0)
        << "the alpha tile is read without expanding it";
    const std::vector<uint8_t> px = qmkrip_test::ReadImagePixels(image.get());
    // The pixels are read back as rows of 512 bytes with no padding between them.
    const auto at = [&](int x, int y) { return px[size_t(y) * 512 + x]; };
    const uint8_t blended = level == 255 ? 200 : level == 0 ? 0 : sinks::BlendByte(0, 200, level);
    EXPECT_EQ(at(5, 10), blended) << int(level);
    EXPECT_EQ(at(5, 11), blended) << int(level);
    EXPECT_EQ(at(3, 20), level == 255 ? 200 : 0) << int(level);  // row 20 marks columns 3 and 4
    // With the reference at (0, 0), column 0 is on the dot pattern, so a 0 here can come only from
    // the alpha level.
    EXPECT_EQ(at(0, 30), level == 255 ? 200 : 0) << int(level);
  }
}

QMKRIP_INSTANTIATE_TILED(SolidAlphaTileTest);

}  // namespace

namespace {

// The overprinting sink with a colour of four zero inks changes no pixel by
// any record, hatch or dotted run, though every walk still locks its tiles.
TEST_F(TileWalkTest, OverprintWithoutInksChangesNothing) {
  GridImage cmyk(R_IMG_CMYK32, 32, 40, 24, 8, 8, 32);
  // The bytes vary with column, row and ink, so a stray write is unlikely to match what was there.
  cmyk.Fill([](int x, int y, int c) { return static_cast<uint8_t>(x * 7 + y * 3 + c * 50); });
  std::vector<uint8_t> before;
  // 40 x 24 pixels make five by three tiles, each of 8 lines of 32 bytes, which gives the 256
  // bytes copied.
  for (int ty = 0; ty < 3; ++ty)
    for (int tx = 0; tx < 5; ++tx)
      before.insert(before.end(), cmyk.tile(tx, ty)->data, cmyk.tile(tx, ty)->data + 256);
  SinkPtr sink = MakeSink(cmyk.get(), RIPROP_OVERPRINT);
  ASSERT_NE(dynamic_cast<CRIPTiledCMYKBitmapOP*>(sink.get()), nullptr);
  sink->SetColor(CLR_COLORSPEC::MakeCMYK255(0, 0, 0, 0));
  const TileLockCalls start = ReadTileLockCalls();
  PushSpan(sink.get(), 2, 3, 30);
  sink->FlushSpans();
  QueueCoverageSpan(sink.get(), 2, 4, 128, 30);
  QueueCoverageSpan(sink.get(), 2, 5, 255, 30);
  sink->FlushCoverageSpans();
  PushVerticalSpan(sink.get(), 9, 0, 24);
  sink->FlushVerticalSpans();
  PushHatchSpan(sink.get(), 0, 7, 40);
  sink->FlushHatchSpans();
  for (int i = 0; i < 10; ++i) PushCoveragePixel(sink.get(), 3 * i, 10, 200);
  sink->FlushCoveragePixels();
  for (int i = 0; i < 10; ++i) PushPixel(sink.get(), 3 * i, 11);
  sink->FlushPixels();
  EXPECT_EQ(sink->DrawDottedLine({0, 12}, {39, 12}), 1);
  EXPECT_EQ(sink->DrawDottedLine({20, 0}, {20, 23}), 1);
  // Unchanged bytes would also result if nothing had been walked. The lock count rules that out:
  // the first span alone, columns 2 to 31, crosses four tiles.
  EXPECT_GT(Since(start).readWrite, 10u);
  std::vector<uint8_t> after;
  for (int ty = 0; ty < 3; ++ty)
    for (int tx = 0; tx < 5; ++tx)
      after.insert(after.end(), cmyk.tile(tx, ty)->data, cmyk.tile(tx, ty)->data + 256);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(NoTileLocked(cmyk.get()));
}

}  // namespace
