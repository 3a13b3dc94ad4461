// The compression-slot pool and compression states.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/tiles/compression.h"
#include "core/tiles/compression_pool.h"

namespace {

// Checks how a pool of equally sized compression buffers is built, resized, emptied and shared.
// ResizeCompressionPool builds it, TakeCompressionSlot lends out a buffer together with a
// compression state, and ReturnCompressionSlot gives both back. The pool is shared by the whole
// process, so the fixture frees it after each test. A thread has to return its slots before it
// asks for a different pool, because the resize waits for slots in use. Compression states are
// also tested by themselves, without a pool.
class CompressionPool : public ::testing::Test {
 protected:
  void TearDown() override { FreeCompressionPool(); }
};

TEST_F(CompressionPool, ResizeBuildsSlotsAndKeepsAnEqualPool) {
  ASSERT_EQ(ResizeCompressionPool(2, 98304), 1);
  CompressionPoolInfo info = GetCompressionPoolInfo();
  EXPECT_EQ(info.slotCount, 2);
  EXPECT_EQ(info.slotSize, 98304u);
  EXPECT_TRUE(info.ready);

  // The same count and size keep the very same buffers.
  const CompressionSlot a = TakeCompressionSlot();
  // Taken while the first slot is still held, so it has to be a different buffer.
  const CompressionSlot b = TakeCompressionSlot();
  ASSERT_NE(a.buffer, nullptr);
  ASSERT_NE(b.buffer, nullptr);
  EXPECT_NE(a.buffer, b.buffer);
  ASSERT_NE(a.info, nullptr);
  EXPECT_NE(a.info->work, nullptr);
  a.buffer[98303] = 1;  // the whole slot is usable
  ReturnCompressionSlot(a);
  ReturnCompressionSlot(b);
  ASSERT_EQ(ResizeCompressionPool(2, 98304), 1);
  const CompressionSlot c = TakeCompressionSlot();
  const CompressionSlot d = TakeCompressionSlot();
  // The order in which slots are handed out is not fixed, so either pairing counts as the same
  // pool.
  EXPECT_TRUE((c.buffer == a.buffer && d.buffer == b.buffer) ||
              (c.buffer == b.buffer && d.buffer == a.buffer));
  ReturnCompressionSlot(c);
  ReturnCompressionSlot(d);

  // More slots than the built-in storage holds.
  ASSERT_EQ(ResizeCompressionPool(12, 1024), 1);
  info = GetCompressionPoolInfo();
  EXPECT_EQ(info.slotCount, 12);
  EXPECT_EQ(info.slotSize, 1024u);
  std::vector<CompressionSlot> slots;
  // All twelve are held at once, so no take can be served by a slot that came back.
  for (int i = 0; i < 12; ++i) {
    slots.push_back(TakeCompressionSlot());
    ASSERT_NE(slots.back().buffer, nullptr);
  }
  for (const CompressionSlot& s : slots) ReturnCompressionSlot(s);
}

TEST_F(CompressionPool, FailureAndFreeLeaveItEmpty) {
  ASSERT_EQ(ResizeCompressionPool(2, 4096), 1);
  // A slot size of 0 gives no buffers: the pool fails and is left empty.
  EXPECT_EQ(ResizeCompressionPool(2, 0), 0);
  // The failed resize does not fall back to the two working slots built before it.
  CompressionPoolInfo info = GetCompressionPoolInfo();
  EXPECT_FALSE(info.ready);
  EXPECT_EQ(info.slotCount, 0);
  // With no pool, a take comes back with null pointers and does not wait for a slot.
  const CompressionSlot none = TakeCompressionSlot();
  EXPECT_EQ(none.buffer, nullptr);
  EXPECT_EQ(none.info, nullptr);
  ReturnCompressionSlot(none);  // harmless

  // A count below 1 is refused without touching the pool.
  ASSERT_EQ(ResizeCompressionPool(3, 4096), 1);
  EXPECT_EQ(ResizeCompressionPool(0, 4096), 0);
  EXPECT_EQ(ResizeCompressionPool(-4, 4096), 0);
  // Unlike the slot size of 0 above, a bad count leaves the three slots in place.
  EXPECT_TRUE(GetCompressionPoolInfo().ready);
  FreeCompressionPool();
  info = GetCompressionPoolInfo();
  EXPECT_FALSE(info.ready);
  EXPECT_EQ(info.slotCount, 0);
  FreeCompressionPool();  // twice is harmless
}

TEST_F(CompressionPool, ResizeWaitsForSlotsInUse) {
  ASSERT_EQ(ResizeCompressionPool(2, 4096), 1);
  const CompressionSlot held = TakeCompressionSlot();
  ASSERT_NE(held.buffer, nullptr);
  std::atomic<bool> resized{false};
  std::thread resizer([&] {
    EXPECT_EQ(ResizeCompressionPool(4, 4096), 1);
    resized = true;
  });
  // The slot is still ours and intact while the resize waits for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The pause gives the resizer time to reach its wait. On a slow machine where it has not started
  // yet, the check still holds.
  EXPECT_FALSE(resized.load());
  held.buffer[4095] = 7;
  ReturnCompressionSlot(held);
  // The join must follow the return of the slot: the other way round, both threads would wait for
  // each other.
  resizer.join();
  EXPECT_TRUE(resized.load());
  EXPECT_EQ(GetCompressionPoolInfo().slotCount, 4);
}

TEST_F(CompressionPool, SlotsAreSharedBetweenThreads) {
  ASSERT_EQ(ResizeCompressionPool(2, 256), 1);
  std::atomic<int> inUse{0}, maxInUse{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const CompressionSlot slot = TakeCompressionSlot();
        ASSERT_NE(slot.buffer, nullptr);
        const int now = ++inUse;
        int seen = maxInUse.load();
        // When the exchange fails, `seen` is reloaded with the current maximum, and the loop ends
        // once that is at least `now`.
        while (now > seen && !maxInUse.compare_exchange_weak(seen, now)) {}
        slot.buffer[0] = static_cast<unsigned char>(i);
        // Counted down before the slot goes back. In the other order another thread could take the
        // slot first and push the count to 3 with two slots.
        --inUse;
        ReturnCompressionSlot(slot);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_LE(maxInUse.load(), 2);
}

TEST(CompressionState, InitMakesWorkBufferAndTermFreesIt) {
  RCOMPRESSINFO* info = RIPCompressionInit();
  ASSERT_NE(info, nullptr);
  EXPECT_NE(info->work, nullptr);
  EXPECT_EQ(info->lzwHash, nullptr);  // made on first use
  EXPECT_EQ(info->lzwStack, nullptr);
  info->work[kCompressWorkBytes - 1] = 1;
  RIPCompressionTerm(info);
  // A null state is accepted.
  RIPCompressionTerm(nullptr);
}

}  // namespace
