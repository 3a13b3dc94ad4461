// Runs a test twice: once without the tile manager (every image one buffer)
// and once with it started (64 KB blocks, 4 blocks per chunk, examination of
// idle blocks off), so that code reaching pixels without tile locks shows.
//
//   class MyTest : public qmkrip_test::TiledTest {};
//   TEST_P(MyTest, Works) { ... create images with tiling mode 1 ... }
//   QMKRIP_INSTANTIATE_TILED(MyTest);
//
// Images are tiled only when their data exceed a quarter of a block
// (16 KB): use images larger than that where tiles matter.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/library_session.h"
#include "qmkrip/tiles.h"

namespace qmkrip_test {

enum class TileMode { kUntiled, kTiled };

class TiledTest : public ::testing::TestWithParam<TileMode> {
 protected:
  static constexpr unsigned int kBlockSize = 65536;
  static constexpr unsigned int kBlocksPerChunk = 4;

  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    if (GetParam() == TileMode::kTiled) {
      ASSERT_EQ(RIPInitializeTileManager(0, 0, kBlockSize, kBlocksPerChunk, 0, nullptr, nullptr,
                                         nullptr),
                1);
      managerStarted_ = true;
    }
  }

  void TearDown() override {
    if (managerStarted_) RIPShutdownTileManager();
  }

  bool tiled() const { return GetParam() == TileMode::kTiled; }

 private:
  LibrarySession session_;
  bool managerStarted_ = false;
};

inline std::string TileModeName(const ::testing::TestParamInfo<TileMode>& info) {
  return info.param == TileMode::kTiled ? "Tiled" : "Untiled";
}

}  // namespace qmkrip_test

#define QMKRIP_INSTANTIATE_TILED(Suite)                                                 \
  INSTANTIATE_TEST_SUITE_P(Memory, Suite,                                               \
                           ::testing::Values(::qmkrip_test::TileMode::kUntiled,         \
                                             ::qmkrip_test::TileMode::kTiled),          \
                           ::qmkrip_test::TileModeName)
