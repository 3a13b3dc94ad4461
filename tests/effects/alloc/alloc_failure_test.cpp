// Every heap allocation of a blur or composite call made to fail in turn:
// the blur leaves the image as it was, the composite reports a failure with
// the destination and its alpha as they were (unless a tile lock failed in
// the middle of the walk), and nothing leaks (the AddressSanitizer build
// checks that).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "common/tiled_fixture.h"
#include "effects/composite/composite.h"
#include "failing_new.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

struct Images {
  TiledImagePtr d, da, s, sa;
};

struct Call {
  std::string name;
  uint32_t type;  // of the colour images
  int32_t w, h;
  // Runs the call; 0 for success (the blur always "succeeds").
  std::function<int(Images&)> run;
};

int Blur(Images& i) {
  RIPPerfectGaussianBlur(i.d.get(), 2.0f, 6, true);
  return 0;
}
int Composite(Images& i, int32_t w, int32_t h, uint32_t threading) {
  return CompositeImages(nullptr, i.d.get(), 0, 0, i.da.get(), 0, 0, i.s.get(), 0, 0, i.sa.get(), 0,
                         0, w, h, RIPCOMPOSITE_SOURCE_OVER, threading);
}

class AllocFailureTest : public qmkrip_test::TiledTest {
 protected:
  Images Make(const Call& c) {
    Images i;
    i.d = NewImage(c.type, c.w, c.h);
    i.s = NewImage(c.type, c.w, c.h);
    i.da = NewImage(R_IMG_SOFTMASK, c.w, c.h);
    i.sa = NewImage(R_IMG_SOFTMASK, c.w, c.h);
    for (TiledImagePtr* image : {&i.d, &i.s, &i.da, &i.sa}) {
      std::vector<uint8_t> bytes = ReadImagePixels(image->get());
      std::mt19937 random(static_cast<unsigned>(bytes.size()) + (image == &i.s ? 1 : 0));
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      qmkrip_test::ClearRowTails(image->get(), bytes);
      EXPECT_TRUE(WriteImagePixels(image->get(), bytes));
    }
    return i;
  }
};

TEST_P(AllocFailureTest, EveryAllocationFailingInTurnChangesNothing) {
  const std::vector<Call> calls = {
      {"blur RGB", R_IMG_RGB24, 200, 150, Blur},
      {"blur gray 16", R_IMG_GRAY16, 300, 90, Blur},
      {"composite RGB", R_IMG_RGB24, 200, 150, [](Images& i) { return Composite(i, 200, 150, 1); }},
      {"composite one-bit", R_IMG_BW1, 320, 100,
       [](Images& i) { return Composite(i, 320, 100, 1); }},
      {"composite paletted", R_IMG_SYSPAL8, 160, 100,
       [](Images& i) { return Composite(i, 160, 100, 1); }},
      {"composite RGB 48 unsplit", R_IMG_RGB48, 400, 300,
       [](Images& i) { return Composite(i, 400, 300, 0); }},
  };
  for (const Call& c : calls) {
    Images probe = Make(c);
    failing_new::Arm(UINT64_MAX);
    ASSERT_EQ(c.run(probe), 0) << c.name;
    const uint64_t allocations = failing_new::Disarm();
    EXPECT_GT(allocations, 0u) << c.name;
    for (uint64_t n = 0; n < allocations; ++n) {
      Images i = Make(c);
      const std::vector<uint8_t> d = ReadImagePixels(i.d.get());
      const std::vector<uint8_t> da = ReadImagePixels(i.da.get());
      failing_new::Arm(n);
      int result = 0;
      try {
        result = c.run(i);
      } catch (const std::bad_alloc&) {
        ADD_FAILURE() << "an allocation failure left the call: " << c.name << ", allocation " << n;
      }
      failing_new::Disarm();
      if (!failing_new::Failed()) continue;  // this run made fewer allocations
      if (c.name.rfind("blur", 0) != 0) {
        EXPECT_NE(result, 0) << c.name << ", allocation " << n;
        // A tile that cannot be locked in the middle of the walk ends the
        // parse with the pieces before it done, as any failing parse does.
        if (result == RIP_ERR_TILE_LOCK) continue;
      }
      EXPECT_EQ(ReadImagePixels(i.da.get()), da)
          << c.name << ", allocation " << n << ": " << result;
      // Converting the working copy back goes tile by tile too: a tile lock
      // failing there leaves the tiles converted before it (reported as 9),
      // while the alpha, copied back after the colour, stays as it was.
      const bool working = c.type == R_IMG_BW1 || c.type == R_IMG_SYSPAL8;
      if (result == RIP_ERR_OUT_OF_RANGE && working) continue;
      EXPECT_EQ(ReadImagePixels(i.d.get()), d) << c.name << ", allocation " << n << ": " << result;
    }
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(AllocFailureTest);

}  // namespace
