// The process-wide cubic weight table. This file links first, so that its
// first test is the table's first use in the process.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "transform/resample_kernels.h"

namespace {

// Eight threads ask for the cubic weight table at once and must all get the same address from a
// single build. The second test reads that table's weights and checks that it was not built again.
TEST(CubicWeightTableTest, EightThreadsAtFirstUseBuildOneTable) {
  std::vector<const CubicWeightTable*> seen(8, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&seen, &ready, i] {
      // Each thread counts itself in and waits for the rest, so that the calls overlap instead of
      // following a finished build.
      ready.fetch_add(1);
      while (ready.load() < 8) std::this_thread::yield();
      seen[i] = &BuildCubicWeightTable();
    });
  }
  for (std::thread& t : threads) t.join();
  for (const CubicWeightTable* t : seen) EXPECT_EQ(t, seen[0]);
  EXPECT_EQ(CubicWeightTableBuilds(), 1);
}

TEST(CubicWeightTableTest, PhasesAreKeysWeights) {
  const CubicWeightTable& t = BuildCubicWeightTable();
  EXPECT_EQ(t.a, -0.5f);
  EXPECT_EQ(t.w[0][0], 0.0f);
  EXPECT_EQ(t.w[0][1], 1.0f);
  EXPECT_EQ(t.w[0][2], 0.0f);
  EXPECT_EQ(t.w[0][3], 0.0f);
  // Phase 128 of 256 lies halfway between two samples, so the weights are symmetric.
  EXPECT_FLOAT_EQ(t.w[128][0], -0.0625f);
  EXPECT_FLOAT_EQ(t.w[128][1], 0.5625f);
  EXPECT_FLOAT_EQ(t.w[128][2], 0.5625f);
  EXPECT_FLOAT_EQ(t.w[128][3], -0.0625f);
  for (int k = 0; k < 256; ++k) {
    EXPECT_NEAR(t.w[k][0] + t.w[k][1] + t.w[k][2] + t.w[k][3], 1.0f, 4e-7f) << "phase " << k;
  }
  EXPECT_EQ(CubicWeightTableBuilds(), 1);
}

}  // namespace
