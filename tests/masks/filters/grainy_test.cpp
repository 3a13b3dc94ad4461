// The grainy remap: the listed shifts, grains and opacities, the repeating
// texture, the kernels against their reference on random bands, band
// splits over forced processor counts and the inputs that change nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "core/startup/tables.h"
#include "masks/filters/grainy.h"
#include "masks/softmask/softmask_test_util.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"

namespace {

using namespace softmask_test;

// Checks a remap that shifts a soft mask by fractions of a pixel, eats into it with a repeating
// texture and scales it by an opacity. The arithmetic and the band kernel come first, without
// images, against a table and a plain reference. The image tests go through Run, which makes a
// fresh source and target per call, and compare listed values, texture offsets that must coincide
// and different processor counts. Refused arguments and forced allocation failures come last and
// must leave the target as it was.
TEST(GrainyKernels, DivisionInRegistersIsTheTable) {
  // Products of two bytes reach at most 255 * 255 = 65025. The last group starts at 65024, so its
  // lanes are capped at 65025 to stay inside the table.
  for (uint32_t x = 0; x <= 65025; x += 4) {
    uint32_t in[4], out[4];
    for (uint32_t k = 0; k < 4; ++k) in[k] = std::min<uint32_t>(x + k, 65025);
    Div255Lanes(in, out);
    for (uint32_t k = 0; k < 4; ++k) ASSERT_EQ(out[k], Div255Table[in[k]]) << in[k];
  }
  EXPECT_EQ(GrainyShiftWeight(0), 255);
  EXPECT_EQ(GrainyShiftWeight(1), 254);
  // At the listed points the weight is 255 minus the shift up to 127 and 256 minus it from 128 on,
  // so 127 and 128 share the weight 128. Shifts 257 and 258 start over with the weights of 0 and
  // 1.
  EXPECT_EQ(GrainyShiftWeight(127), 128);
  EXPECT_EQ(GrainyShiftWeight(128), 128);
  EXPECT_EQ(GrainyShiftWeight(129), 127);
  EXPECT_EQ(GrainyShiftWeight(255), 1);
  EXPECT_EQ(GrainyShiftWeight(257), 255);
  EXPECT_EQ(GrainyShiftWeight(258), 254);
}

TEST(GrainyKernels, KernelsMatchTheReferenceOnRandomBands) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 200; ++trial) {
    WGrainyBand a;
    a.width = 1 + int(rng() % 70);
    // Rounds the width up to a multiple of 4, for example 5 to 8, so rows can end in padding.
    a.stride = (a.width + 3) & ~3;
    a.rows = 1 + int(rng() % 9);
    GrainySteps steps;
    // The divisors 2, 3 and 5 share no factor, so the eight on/off combinations of the steps each
    // turn up within 30 trials.
    steps.shift = trial % 2 == 0;
    steps.grain = trial % 3 != 0;
    steps.opacity = trial % 5 != 0;
    steps.k1 = uint8_t(rng()), steps.k2 = uint8_t(rng());
    steps.g1 = uint8_t(rng()), steps.g0 = uint8_t(rng()), steps.a = uint8_t(rng());
    const size_t bytes = size_t(a.rows) * a.stride;
    auto fill = [&](std::unique_ptr<uint8_t[]>& p, size_t n) {
      p.reset(new uint8_t[n]);
      // About a quarter of the bytes are forced to 0 or 255, so the extremes come up far more
      // often than in plain random data.
      for (size_t i = 0; i < n; ++i) p[i] = rng() % 4 ? uint8_t(rng()) : (rng() % 2 ? 255 : 0);
    };
    fill(a.in, bytes);
    fill(a.out, bytes);
    fill(a.grain, bytes);
    // The trailing parentheses zero the carry; the other buffers start with random bytes, the
    // output included.
    a.carry.reset(new uint8_t[size_t(a.stride)]());
    WGrainyBand b;
    b.width = a.width, b.stride = a.stride, b.rows = a.rows;
    // Each band owns its buffers, so the contents are copied. Equal starting output also means
    // that bytes neither kernel writes, such as padding, compare equal.
    for (auto [from, to, n] : {std::tuple{&a.in, &b.in, bytes}, std::tuple{&a.out, &b.out, bytes},
                               std::tuple{&a.grain, &b.grain, bytes},
                               std::tuple{&a.carry, &b.carry, size_t(a.stride)}}) {
      to->reset(new uint8_t[n]);
      std::copy(from->get(), from->get() + n, to->get());
    }
    MapGrainyBand(&a, steps);
    MapGrainyBandReference(&b, steps);
    ASSERT_TRUE(std::equal(a.out.get(), a.out.get() + bytes, b.out.get())) << trial;
  }
}

class GrainyTest : public qmkrip_test::TiledTest {
 protected:
  TiledImagePtr MaskOf(int w, int h, const std::vector<uint8_t>& v) {
    TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, w, h);
    EXPECT_TRUE(WriteImagePixels(mask.get(), v));
    return mask;
  }
  // Runs the remap into a new target and returns its pixels. u1 shifts along the rows and u2
  // across them; a null texture is accepted.
  std::vector<uint8_t> Run(const std::vector<uint8_t>& v, int w, int h, uint8_t a, uint8_t g1,
                           uint8_t g0, _RIMAGE* texture, long cx, long cy, uint16_t u1,
                           uint16_t u2) {
    TiledImagePtr source = MaskOf(w, h, v);
    TiledImagePtr target = NewImage(R_IMG_SOFTMASK, w, h);
    EXPECT_EQ(RIPMapGrainyAASoftMaskValues(target.get(), a, source.get(), g1, g0, texture, cx, cy,
                                           u1, u2),
              1);
    return ReadImagePixels(target.get());
  }
};

TEST_P(GrainyTest, ListedSteps) {
  std::mt19937 rng(3);
  std::vector<uint8_t> v(kSize * kSize);
  for (auto& b : v) b = uint8_t(rng());
  // Full opacity with no shift and no texture is the identity.
  EXPECT_EQ(Run(v, kSize, kSize, 255, 0, 0, nullptr, 0, 0, 0, 0), v);
  const std::vector<uint8_t> full(kSize * kSize, 255);
  EXPECT_EQ(Run(full, kSize, kSize, 128, 0, 0, nullptr, 0, 0, 0, 0),
            std::vector<uint8_t>(full.size(), 128));
  EXPECT_EQ(Run(full, kSize, kSize, 0, 0, 0, nullptr, 0, 0, 0, 0),
            std::vector<uint8_t>(full.size(), 0));
  // Shift 128 has weight 128: the middle pixel keeps 128 of its 255 and passes 127 to the pixel
  // after it, so the sum stays 255. Shift 127 has the same weight and therefore the same result.
  EXPECT_EQ(Run({0, 255, 0}, 3, 1, 255, 0, 0, nullptr, 0, 0, 128, 0),
            (std::vector<uint8_t>{0, 128, 127}));
  EXPECT_EQ(Run({0, 255, 0}, 3, 1, 255, 0, 0, nullptr, 0, 0, 127, 0),
            (std::vector<uint8_t>{0, 128, 127}));
  // A single column of three rows puts the same split on the vertical shift, which hands the
  // remainder to the next row.
  EXPECT_EQ(Run({0, 255, 0}, 1, 3, 255, 0, 0, nullptr, 0, 0, 0, 128),
            (std::vector<uint8_t>{0, 128, 127}));

  // Grain: a texture of 255 eats everything, one of 0 nothing.
  TiledImagePtr white = NewImage(R_IMG_SOFTMASK, 37, 23);
  ASSERT_EQ(RIPSetValueToSoftMask(white.get(), 255), 1);
  EXPECT_EQ(Run(v, kSize, kSize, 255, 255, 0, white.get(), 5, -9, 0, 0),
            std::vector<uint8_t>(v.size(), 0));
  ASSERT_EQ(RIPSetValueToSoftMask(white.get(), 0), 1);
  EXPECT_EQ(Run(v, kSize, kSize, 255, 255, 0, white.get(), 5, -9, 0, 0), v);
}

TEST_P(GrainyTest, TextureRepeatsWithItsOffsets) {
  std::mt19937 rng(8);
  std::vector<uint8_t> v(kSize * kSize), t(37 * 23);
  for (auto& b : v) b = uint8_t(rng());
  for (auto& b : t) b = uint8_t(rng());
  TiledImagePtr texture = MaskOf(37, 23, t);
  const std::vector<uint8_t> base = Run(v, kSize, kSize, 200, 180, 40, texture.get(), 0, 0, 3, 200);
  // Offsets count modulo the texture size: 37 is one full width, -37 and -46 are one width and two
  // heights back, and -1 equals 36.
  EXPECT_EQ(Run(v, kSize, kSize, 200, 180, 40, texture.get(), 37, 0, 3, 200), base);
  EXPECT_EQ(Run(v, kSize, kSize, 200, 180, 40, texture.get(), -37, -46, 3, 200), base);
  EXPECT_EQ(Run(v, kSize, kSize, 200, 180, 40, texture.get(), -1, 0, 3, 200),
            Run(v, kSize, kSize, 200, 180, 40, texture.get(), 36, 0, 3, 200));
  // Against the reference over one band of the whole mask.
  WGrainyBand band;
  TiledImagePtr source = MaskOf(kSize, kSize, v);
  ASSERT_TRUE(LoadGrainyBandRows(&band, source.get(), kSize, 0, true, true));
  ASSERT_TRUE(LoadGrainyBandTexture(&band, texture.get(), 0, 0));
  GrainySteps steps;
  steps.shift = steps.grain = steps.opacity = true;
  // The reference works with weights while the public call takes shifts, so the shifts are
  // converted first.
  steps.k1 = GrainyShiftWeight(3), steps.k2 = GrainyShiftWeight(200);
  steps.g1 = 180, steps.g0 = 40, steps.a = 200;
  MapGrainyBandReference(&band, steps);
  for (int y = 0; y < kSize; ++y) {
    // Compared row by row over kSize bytes, since a band's rows can be padded beyond the mask's
    // width.
    ASSERT_TRUE(std::equal(base.begin() + y * kSize, base.begin() + (y + 1) * kSize,
                           band.Row(band.out.get(), y)))
        << y;
  }
}

TEST_P(GrainyTest, BandSplitsGiveTheSameBytes) {
  std::mt19937 rng(12);
  const int w = 130, h = 1000;
  std::vector<uint8_t> v(size_t(w) * h), t(64 * 64);
  for (auto& b : v) b = uint8_t(rng());
  for (auto& b : t) b = uint8_t(rng());
  TiledImagePtr texture = MaskOf(64, 64, t);
  std::vector<uint8_t> first;
  // The result for a cap of 1 is the yardstick for the others. With a vertical shift, a band's
  // first row needs pixels from the row before it, which belongs to another band, so a split must
  // not lose them.
  for (const unsigned cap : {1u, 8u, 3u, 64u}) {
    ZndUtils::StdThread::ForceCapConcurrency(cap);
    const std::vector<uint8_t> got = Run(v, w, h, 230, 200, 10, texture.get(), 7, 3, 90, 300);
    // The cap stays in force after the call, so it is lifted before the comparison and before
    // later tests.
    ZndUtils::StdThread::ForceCapConcurrency(0);
    if (first.empty()) first = got;
    EXPECT_EQ(got, first) << "cap " << cap;
  }
}

TEST_P(GrainyTest, BadInputChangesNothing) {
  std::vector<uint8_t> v(kSize * kSize, 9);
  TiledImagePtr source = MaskOf(kSize, kSize, v);
  TiledImagePtr target = NewImage(R_IMG_SOFTMASK, kSize, kSize);
  // 77 differs from the source's 9, so a stray write would show.
  ASSERT_EQ(RIPSetValueToSoftMask(target.get(), 77), 1);
  const std::vector<uint8_t> before = ReadImagePixels(target.get());
  TiledImagePtr small = NewImage(R_IMG_SOFTMASK, 10, 10);
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, kSize, kSize);
  EXPECT_EQ(RIPMapGrainyAASoftMaskValues(nullptr, 100, source.get(), 0, 0, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(RIPMapGrainyAASoftMaskValues(target.get(), 100, nullptr, 0, 0, nullptr, 0, 0, 0, 0), 0);
  // One image cannot be both source and target.
  EXPECT_EQ(RIPMapGrainyAASoftMaskValues(target.get(), 100, target.get(), 0, 0, nullptr, 0, 0, 0, 0),
            0);
  EXPECT_EQ(RIPMapGrainyAASoftMaskValues(target.get(), 100, small.get(), 0, 0, nullptr, 0, 0, 0, 0),
            0);
  EXPECT_EQ(RIPMapGrainyAASoftMaskValues(rgb.get(), 100, source.get(), 0, 0, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(ReadImagePixels(target.get()), before);
  for (int k = 0; k < 10; ++k) {
    // Arms one failure after k successful allocations. If it is still pending after the call, the
    // call needed no more than k allocations and ran through, which ends the loop.
    FailAllocations(1, k);
    const int result = RIPMapGrainyAASoftMaskValues(target.get(), 100, source.get(), 9, 3,
                                                    small.get(), 0, 0, 5, 5);
    const bool failed = PendingAllocationFailures() == 0;
    // Disarmed before the pixels are read, so a leftover failure cannot hit the test's own
    // reading.
    FailAllocations(0);
    // Leaves before the checks, because a call that ran through returns success and has changed
    // the target.
    if (!failed) break;
    EXPECT_EQ(result, 0) << k;
    EXPECT_EQ(ReadImagePixels(target.get()), before) << k;
  }
}

QMKRIP_INSTANTIATE_TILED(GrainyTest);

}  // namespace
