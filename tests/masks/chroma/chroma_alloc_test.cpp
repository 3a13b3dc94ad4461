// Every allocation of the keying, tinting, matte and defringe calls made to
// fail in turn: each call gives 0 with its image as it was (AddressSanitizer
// sees leaks), or, where it got over the failure, exactly its result without
// one. A defringe stopped by a failed tile keeps the pixels already filled.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/chroma_key.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

constexpr int kW = 150, kH = 120;

class ChromaAllocationTest : public qmkrip_test::TiledTest {
 protected:
  // A fixed seed gives the same bytes on each run. `bytesPerPixel` has to match `type`: RGB24
  // needs 3, which makes 150 * 120 * 3 = 54000 bytes.
  TiledImagePtr Random(uint32_t type, int bytesPerPixel, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size_t(kW) * kH * bytesPerPixel);
    for (auto& b : bytes) b = uint8_t(rng());
    TiledImagePtr image = NewImage(type, kW, kH);
    EXPECT_TRUE(WriteImagePixels(image.get(), bytes));
    return image;
  }
};

TEST_P(ChromaAllocationTest, EveryAllocationFailsCleanly) {
  const ColorSystem::ColorContext context;
  TiledImagePtr rgb = Random(R_IMG_RGB24, 3, 1);
  TiledImagePtr gray = Random(R_IMG_GRAY8, 1, 2);
  TiledImagePtr matte = Random(R_IMG_SOFTMASK, 1, 3);
  TiledImagePtr mask = Random(R_IMG_SOFTMASK, 1, 4);
  TiledImagePtr target = Random(R_IMG_RGB24, 3, 5);
  TiledImagePtr wide = Random(R_IMG_RGB48, 6, 6);
  // These copies are taken before any call runs, since both the reference run and each failing run
  // have to start from the same bytes.
  const std::vector<uint8_t> rgbBytes = ReadImagePixels(rgb.get());
  const std::vector<uint8_t> maskBytes = ReadImagePixels(mask.get());
  const std::vector<uint8_t> targetBytes = ReadImagePixels(target.get());
  const std::vector<uint8_t> wideBytes = ReadImagePixels(wide.get());

  CLR_COLORSPEC keys[2] = {CLR_COLORSPEC::MakeRGB(40, 200, 60),
                           CLR_COLORSPEC::MakeRGB(200, 90, 20)};
  CLR_COLORSPEC tols[2] = {CLR_COLORSPEC::MakeRGB(50, 40, 60), CLR_COLORSPEC::MakeRGB(30, 30, 30)};
  CLR_COLORSPEC hsbTols[2] = {CLR_COLORSPEC::MakeRGB(60, 60, 60),
                              CLR_COLORSPEC::MakeRGB(20, 90, 40)};
  CLR_COLORSPEC grayKey = CLR_COLORSPEC::MakeGRAY(120), grayTol = CLR_COLORSPEC::MakeGRAY(40);
  const CLR_COLORSPEC tint = CLR_COLORSPEC::MakeRGB(10, 200, 90);

  // A raw handle, used by the defringe call and destroyed at the end of the test. The soft mask it
  // is made from lives only in the block below, so the selection has to stand on its own
  // afterwards.
  _RMASK* selection = nullptr;
  {
    TiledImagePtr soft = NewImage(R_IMG_SOFTMASK, kW, kH);
    // The mask is cleared first so that it holds only 0 and 255, which the threshold of 128 then
    // separates without doubt.
    ASSERT_EQ(RIPSetValueToSoftMask(soft.get(), 0), 1);
    ASSERT_EQ(RIPSetSoftMaskRect(soft.get(), 10, 12, 90, 70, 255), 1);
    selection = RIPCreateMaskFromSoftMask(soft.get(), nullptr, 128);
    ASSERT_NE(selection, nullptr);
  }

  // Each call writes into `image`, whose bytes are `before` until it runs.
  auto key = [&](CLR_COLORSPEC* below, CLR_COLORSPEC* k, CLR_COLORSPEC* above, int count,
                 int softness, unsigned model, int direct) {
    // The pointers and numbers are copied because `key` has returned by the time the closure runs.
    // The images are captured by reference and outlive the calls, as do the arrays behind the
    // copied pointers.
    return [=, &mask, &rgb, &gray] {
      _RIMAGE* source = model == R_CHROMA_GRAY ? gray.get() : rgb.get();
      return RIPSetChromaSoftMask(nullptr, mask.get(), source, below, k, above, count, softness, 0,
                                  model, direct);
    };
  };
  struct Call {
    const char* name;
    std::function<int()> run;
    _RIMAGE* image;
    const std::vector<uint8_t>* before;
    // True where a failed call must leave the image equal to `before`. Only defringe has false,
    // and for it just the return value of 0 is checked.
    bool keepsOnFailure;
  } calls[] = {
      {"gray key", key(&grayTol, &grayKey, &grayTol, 1, 0, R_CHROMA_GRAY, 0), mask.get(),
       &maskBytes, true},
      {"RGB soft keys", key(tols, keys, tols, 2, 50, R_CHROMA_RGB, 0), mask.get(), &maskBytes,
       true},
      {"HSB soft keys", key(hsbTols, keys, hsbTols, 2, 50, R_CHROMA_HSB, 0), mask.get(), &maskBytes,
       true},
      {"direct HSB keys", key(hsbTols, keys, hsbTols, 2, 50, R_CHROMA_HSB, 1), mask.get(),
       &maskBytes, true},
      {"hue box keys", key(hsbTols, keys, hsbTols, 2, 30, R_CHROMA_HSB_HUE, 0), mask.get(),
       &maskBytes, true},
      {"chroma box keys", key(hsbTols, keys, hsbTols, 1, 30, R_CHROMA_HSB_CHROMA, 1), mask.get(),
       &maskBytes, true},
      {"painter tint",
       [&] {
         return RIPTintImageWithGRAYImage(nullptr, target.get(), 5, 3, gray.get(), 0, 0, 120, 100,
                                          &tint, 200, 0);
       },
       target.get(), &targetBytes, true},
      {"direct tint",
       [&] {
         return RIPTintImageWithGRAYImage(nullptr, target.get(), 5, 3, gray.get(), 0, 0, 120, 100,
                                          &tint, 200, 1);
       },
       target.get(), &targetBytes, true},
      {"tint in place", [&] { return RIPTintInPlace(target.get(), 5); }, target.get(), &targetBytes,
       true},
      {"matte applied", [&] { return RIPObjectMatte(target.get(), matte.get(), 1, context); },
       target.get(), &targetBytes, true},
      {"16-bit matte removed", [&] { return RIPObjectMatte(wide.get(), matte.get(), 0, context); },
       wide.get(), &wideBytes, true},
      {"defringe", [&] { return RIPDefringe(rgb.get(), selection, 6); }, rgb.get(), &rgbBytes,
       false},
  };
  for (const Call& call : calls) {
    // No failure is armed here, so this run yields the result that a call which recovers from a
    // failed allocation must match byte for byte.
    ASSERT_EQ(call.run(), 1) << call.name;
    const std::vector<uint8_t> reference = ReadImagePixels(call.image);
    // Pass k lets k allocations succeed and fails the next one. The loop needs no bound: a call
    // with five allocations is hit for k = 0 to 4, and at k = 5 the failure stays pending, which
    // ends it.
    for (int k = 0;; ++k) {
      // The image is restored before the failure is armed, so that allocations made by the write
      // itself can't use it up.
      ASSERT_TRUE(WriteImagePixels(call.image, *call.before));
      FailAllocations(1, k);
      const int result = call.run();
      const bool reached = PendingAllocationFailures() == 0;
      // Disarming comes after the pending count is read, which it would otherwise disturb, and
      // before the pixels are read, which could otherwise run into the leftover failure.
      FailAllocations(0);
      if (!reached) break;
      const std::vector<uint8_t> got = ReadImagePixels(call.image);
      if (result == 1) {
        EXPECT_EQ(got, reference) << call.name << " allocation " << k;
      } else {
        EXPECT_EQ(result, 0) << call.name << " allocation " << k;
        if (call.keepsOnFailure) {
          EXPECT_EQ(got, *call.before) << call.name << " allocation " << k;
        }
      }
    }
    // Several calls share the mask or the target, so the next one needs the original bytes back.
    ASSERT_TRUE(WriteImagePixels(call.image, *call.before));
  }
  RIPDestroyMask(selection);
}

QMKRIP_INSTANTIATE_TILED_SHARED(ChromaAllocationTest);

}  // namespace
