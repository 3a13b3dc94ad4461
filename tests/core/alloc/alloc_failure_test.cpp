// Every allocation of the creators of images, masks, palettes, render states
// and tile memory made to fail in turn: the call fails cleanly (null or 0),
// leaks nothing (under AddressSanitizer) and leaves the library's memory as
// it was.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "core/mask/run_table.h"
#include "core/rs/rs_pool.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"

namespace {

class AllocationFailureTest : public qmkrip_test::TiledTest {
 protected:
  void TearDown() override { FailAllocations(0); }
};

// Runs `attempt` with allocation k failing, for k = 0, 1, ... until a run
// reaches no injected failure, which must succeed. `attempt` returns whether
// it succeeded and undoes a success itself. A failure the operation gets
// round (a second way to the same result) may still succeed; one it cannot
// must fail the call and leave the library's memory as it was. Returns how
// many of the allocations made the call fail.
int EachAllocationFailsCleanly(const std::function<bool()>& attempt) {
  int failedCalls = 0;
  for (int k = 0; k < 100000; ++k) {
    const int memoryBefore = RIPGetMemAllocated();
    FailAllocations(1, k);
    const bool ok = attempt();
    const bool injected = PendingAllocationFailures() == 0;
    FailAllocations(0);
    if (!injected) {
      EXPECT_TRUE(ok) << "without a failure";
      return failedCalls;
    }
    if (ok) continue;
    ++failedCalls;
    EXPECT_EQ(RIPGetMemAllocated(), memoryBefore) << "allocation " << k;
    if (testing::Test::HasFailure()) return failedCalls;
  }
  ADD_FAILURE() << "no end";
  return 0;
}

TEST_P(AllocationFailureTest, ImageCreation) {
  CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(10, 20, 30);
  for (CLR_COLORSPEC* initial : {static_cast<CLR_COLORSPEC*>(nullptr), &colour}) {
    SCOPED_TRACE(initial ? "initial colour" : "no colour");
    const int allocations = EachAllocationFailsCleanly([&] {
      _RIMAGE* image = RIPCreateImageEx2(R_IMG_RGB24, 300, 200, 0, 0, 1, initial, nullptr);
      if (image == nullptr) return false;
      RIPDestroyImage(image);
      return true;
    });
    EXPECT_GT(allocations, 0);
  }
  // A paletted image with a palette of its own.
  EachAllocationFailsCleanly([&] {
    _RIMAGE* image = RIPCreateImageEx2(R_IMG_SYSPAL8, 300, 200, 0, 0, 1, nullptr, nullptr);
    if (image == nullptr) return false;
    RIPDestroyImage(image);
    return true;
  });
}

TEST_P(AllocationFailureTest, ImageDuplication) {
  CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(10, 20, 30);
  qmkrip_test::TiledImagePtr image(
      RIPCreateImageEx2(R_IMG_RGB24, 300, 200, 0, 0, 1, &colour, nullptr));
  ASSERT_NE(image, nullptr);
  RIPSetMask(image.get(), RIPCreateMask(300, 200));
  const std::vector<uint8_t> pixels = qmkrip_test::ReadImagePixels(image.get());
  for (bool copyNow : {false, true}) {
    EachAllocationFailsCleanly([&] {
      _RIMAGE* copy = RIPDuplicateImage(image.get(), copyNow);
      if (copy == nullptr) return false;
      RIPDestroyImage(copy);
      return true;
    });
  }
  EXPECT_EQ(qmkrip_test::ReadImagePixels(image.get()), pixels);
}

TEST_P(AllocationFailureTest, MasksAndPalettes) {
  EXPECT_GT(EachAllocationFailsCleanly([] {
              _RMASK* mask = RIPCreateMask(300, 200);
              if (mask == nullptr) return false;
              RIPDestroyMask(mask);
              return true;
            }),
            0);
  _RMASK* source = RIPCreateMask(300, 200);
  ASSERT_NE(source, nullptr);
  EachAllocationFailsCleanly([&] {
    _RMASK* mask = RIPDuplicateMask(source);
    if (mask == nullptr) return false;
    RIPDestroyMask(mask);
    return true;
  });
  RIPDestroyMask(source);
  for (uint16_t type : {R_PAL_GRAYRAMP, R_PAL_COLOR, R_PAL_COLORSPEC}) {
    SCOPED_TRACE(type);
    EXPECT_GT(EachAllocationFailsCleanly([&] {
                __RPALETTE* palette = RIPCreatePalette(type, 16);
                if (palette == nullptr) return false;
                RIPDestroyPalette(palette);
                return true;
              }),
              0);
  }
}

TEST_P(AllocationFailureTest, RenderStates) {
  // Without pooled render states the creation allocates.
  DestroyRenderStatePool();
  EXPECT_GT(EachAllocationFailsCleanly([] {
              _RS* rs = RIPCreateRS();
              if (rs == nullptr) return false;
              RIPDestroyRS(rs);
              DestroyRenderStatePool();
              return true;
            }),
            0);
}

TEST_P(AllocationFailureTest, TileMemory) {
  // Writing a solid tile needs its pixels: a lock that cannot have them
  // fails and leaves the tile solid and unlocked.
  CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(10, 20, 30);
  qmkrip_test::TiledImagePtr image(
      RIPCreateImageEx2(R_IMG_RGB24, 300, 200, 0, 0, 1, &colour, nullptr));
  ASSERT_NE(image, nullptr);
  WVMTileRef* tile = &image->tiles[0][0];
  const bool solid = RIPGetTileColor(tile) != nullptr;
  const int locked = RIPIsTileLocked(tile);
  const std::vector<uint8_t> pixels = qmkrip_test::ReadImagePixels(image.get());
  EachAllocationFailsCleanly([&] {
    if (RIPLockTile(tile) != 1) {
      EXPECT_EQ(RIPIsTileLocked(tile), locked);
      EXPECT_EQ(RIPGetTileColor(tile) != nullptr, solid);
      return false;
    }
    EXPECT_EQ(RIPUnlockTile(tile), 1);
    return true;
  });
  EXPECT_EQ(qmkrip_test::ReadImagePixels(image.get()), pixels);
}

QMKRIP_INSTANTIATE_TILED(AllocationFailureTest);

}  // namespace
