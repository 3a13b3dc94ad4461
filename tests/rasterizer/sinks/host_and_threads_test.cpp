// Tiles the host refuses to supply, and sinks used on several threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/library_session.h"
#include "common/tiled_fixture.h"
#include "rasterizer/sinks/rip_bitmap_t.h"
#include "tests/rasterizer/sinks/sink_test_util.h"

namespace {

using qmkrip_test::TiledImagePtr;
using namespace sink_test;

// Only its address is used, as an argument of image creation. The value is not read here.
int g_context = 0;

// Supplies every tile as zero bytes except the one whose lower left pixel is
// (144, 0), which it refuses.
int RefuseOneTile(unsigned char* block, int left, int bottom, int*, int release, void*) {
  // A release call succeeds without touching the block.
  if (release != 0) return 1;
  if (left == 144 && bottom == 0) return 0;
  // The block must hold at least these 65536 bytes, the same figure that SetUp passes to
  // RIPInitializeTileManager.
  std::memset(block, 0, 65536);
  return 1;
}

class RefusedTileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    ASSERT_EQ(RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, RefuseOneTile), 1);
  }
  // Runs before the fixture's members are destroyed, so the tile manager is shut down while the
  // session still exists.
  void TearDown() override { RIPShutdownTileManager(); }
  // Returns the first of the pixel's three bytes. The tile's data is read between lock and unlock,
  // at an offset counted from the tile's own lower left corner. The tests ask only for x below
  // 144, clear of the refused tile.
  static uint8_t Read(_RIMAGE* image, int x, int y) {
    WVMTileRef* t = &image->tiles[y / image->tileHeight][x / image->tileWidth];
    EXPECT_EQ(RIPLockTileForRead(t), 1);
    const uint8_t v =
        t->data[size_t(y - t->rect.bottom) * t->bytesPerLine + size_t(x - t->rect.left) * 3];
    RIPUnlockTile(t);
    return v;
  }

 private:
  qmkrip_test::LibrarySession session_;
};

TEST_F(RefusedTileTest, RecordsAreDroppedAndTheFailureIsKept) {
  TiledImagePtr image(RIPCreateImageEx2(R_IMG_RGB24, 288, 302, 3780, 3780, 1, nullptr, &g_context));
  ASSERT_NE(image, nullptr);
  // The callback recognises its tile by left == 144, so the test depends on this width.
  ASSERT_EQ(image->tileWidth, 144);
  SinkPtr sink(CreateRIPBitmap(image.get(), nullptr));
  ASSERT_TRUE(IsTiledSink(sink.get()));
  sink->SetColor(CLR_COLORSPEC::MakeRGB(0, 0, 250));  // blue byte first
  // Covers x = 100 to 199 and is cut at 144: the pixels up to 143 are written and the rest are
  // refused.
  PushSpan(sink.get(), 100, 10, 100);                 // its second piece lies in the refused tile
  PushSpan(sink.get(), 0, 11, 5);                     // the next record is still written
  sink->FlushSpans();
  EXPECT_TRUE(sink->WriteFailed());
  EXPECT_TRUE(NoTileLocked(image.get()));
  EXPECT_EQ(Read(image.get(), 143, 10), 250);
  EXPECT_EQ(Read(image.get(), 2, 11), 250);

  // The flag stays set until cleared, so the pixel flush below could not show its own failure
  // otherwise.
  sink->ClearWriteFailed();
  PushPixel(sink.get(), 10, 20);
  PushPixel(sink.get(), 150, 20);  // refused: it and every later record dropped
  PushPixel(sink.get(), 11, 20);
  sink->FlushPixels();
  // The queue is emptied even after a failure, so dropped records do not turn up in the next
  // flush.
  EXPECT_EQ(sink->count, 0);
  EXPECT_TRUE(sink->WriteFailed());
  EXPECT_EQ(Read(image.get(), 10, 20), 250);
  // Still the zero supplied by the callback, so the record after the refused one was not written.
  EXPECT_EQ(Read(image.get(), 11, 20), 0);
  auto* tiled = dynamic_cast<CRIPTiledRGBBitmap*>(sink.get());
  // This run starts in the left tile and the next one in the refused tile. Both report failure by
  // returning 0.
  EXPECT_EQ(tiled->DottedRun(140, 30, 10, 1), 0);
  EXPECT_EQ(tiled->DottedRun(150, 30, 10, 1), 0);
  EXPECT_TRUE(NoTileLocked(image.get()));
}

// Adds nothing to its base, but gives these tests a suite name of their own to instantiate.
class SinkThreadTest : public qmkrip_test::TiledTest {};

// Each thread its own sink and image; then two threads writing disjoint
// records into one image. Both give the single-thread bytes.
TEST_P(SinkThreadTest, ThreadsGiveTheSingleThreadBytes) {
  const SinkCase c{R_IMG_RGB24, 0, 3};
  const int32_t w = 600, h = 400;
  const std::vector<uint8_t> start = RandomBytes(size_t(w) * h * 3, 3);
  // Each image starts from the same bytes, so results of separate runs can be compared.
  const auto fresh = [&] {
    TiledImagePtr image = NewImage(c.type, w, h);
    EXPECT_TRUE(qmkrip_test::WriteImagePixels(image.get(), start));
    return image;
  };
  // A dotted line may reach 50 pixels beyond its box and so into the other thread's half. With
  // fill rectangles gone too, Apply makes no EXPECT calls inside the threads.
  const auto keep = [](std::vector<Op> ops) {
    std::vector<Op> out;
    for (Op& op : ops)
      if (op.kind != OpKind::kDottedLine && op.kind != OpKind::kFillRect)
        out.push_back(std::move(op));
    return out;
  };
  // The halves meet at x = 299 and 300, so no pixel belongs to both. They can still share a tile:
  // one 144 pixels wide would span 288 to 431.
  const std::vector<Op> left = keep(RandomOps(c.type, RECT{0, h - 1, 299, 0}, 120, 4));
  const std::vector<Op> right = keep(RandomOps(c.type, RECT{300, h - 1, w - 1, 0}, 120, 5));
  // Each call makes its own sink, so threads share the image but no record queue.
  const auto run = [](_RIMAGE* image, const std::vector<Op>& ops) {
    SinkPtr sink = MakeSink(image, 0);
    for (const Op& op : ops) Apply(sink.get(), op);
  };

  TiledImagePtr one = fresh(), two = fresh();
  run(one.get(), left);
  run(two.get(), right);
  const std::vector<uint8_t> wantLeft = qmkrip_test::ReadImagePixels(one.get());
  const std::vector<uint8_t> wantRight = qmkrip_test::ReadImagePixels(two.get());
  // The halves are disjoint, so this serial result holds for whichever order the threads write in.
  TiledImagePtr both = fresh();
  run(both.get(), left);
  run(both.get(), right);
  const std::vector<uint8_t> wantBoth = qmkrip_test::ReadImagePixels(both.get());

  TiledImagePtr a = fresh(), b = fresh(), shared = fresh();
  {
    std::thread t1([&] { run(a.get(), left); });
    std::thread t2([&] { run(b.get(), right); });
    t1.join();
    t2.join();
  }
  {
    // Both threads are joined before the pixels are read, and before the locals captured by
    // reference go away.
    std::thread t1([&] { run(shared.get(), left); });
    std::thread t2([&] { run(shared.get(), right); });
    t1.join();
    t2.join();
  }
  EXPECT_EQ(qmkrip_test::ReadImagePixels(a.get()), wantLeft);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(b.get()), wantRight);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(shared.get()), wantBoth);
  EXPECT_TRUE(NoTileLocked(shared.get()));
}

QMKRIP_INSTANTIATE_TILED_SHARED(SinkThreadTest);

}  // namespace
