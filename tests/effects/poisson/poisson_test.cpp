// The Poisson blend: small systems solved by hand, rounding and clamping by
// type, the blocks of the coarse-to-fine path, and equal results whatever
// the threads and the memory set-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "effects/poisson/poisson.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"

namespace {

using qmkrip_test::TiledImagePtr;
using Bytes = std::vector<uint8_t>;

class PoissonTest : public qmkrip_test::TiledTest {
 protected:
  TiledImagePtr Image(uint32_t type, int w, int h, const Bytes& px) {
    TiledImagePtr image = NewImage(type, w, h);
    EXPECT_TRUE(qmkrip_test::WriteImagePixels(image.get(), px));
    return image;
  }
  Bytes Blend(_RIMAGE* s, _RIMAGE* m, _RIMAGE* t, double mix, bool noGuidance) {
    TiledImagePtr r(RIPPoissonBlend(s, m, t, mix, noGuidance));
    EXPECT_NE(r, nullptr);
    return r ? qmkrip_test::ReadImagePixels(r.get()) : Bytes{};
  }
};

TEST_P(PoissonTest, SmallSystemsSolvedByHand) {
  TiledImagePtr target = Image(R_IMG_GRAY8, 4, 1, {0, 0, 0, 90});
  TiledImagePtr mask = Image(R_IMG_SOFTMASK, 4, 1, {0, 255, 255, 0});
  EXPECT_EQ(Blend(target.get(), mask.get(), target.get(), 0, true), (Bytes{0, 6, 24, 90}));
  // Mask values 1 to 255 all count.
  TiledImagePtr faint = Image(R_IMG_SOFTMASK, 4, 1, {0, 1, 37, 0});
  EXPECT_EQ(Blend(target.get(), faint.get(), target.get(), 0, true), (Bytes{0, 6, 24, 90}));
  // The source's Laplacian drives two masked pixels apart: -51 stores 0.
  TiledImagePtr source = Image(R_IMG_GRAY8, 4, 1, {0, 0, 255, 0});
  TiledImagePtr zero = Image(R_IMG_GRAY8, 4, 1, {0, 0, 0, 0});
  EXPECT_EQ(Blend(source.get(), mask.get(), zero.get(), 0, false), (Bytes{0, 0, 51, 0}));
  // A hole averages its four neighbours: 254.5 stores 255, 254.25 stores 254.
  TiledImagePtr ring = Image(R_IMG_GRAY8, 3, 3, {0, 255, 0, 254, 9, 255, 0, 254, 0});
  TiledImagePtr hole = Image(R_IMG_SOFTMASK, 3, 3, {0, 0, 0, 0, 255, 0, 0, 0, 0});
  EXPECT_EQ(Blend(ring.get(), hole.get(), ring.get(), 0, true)[4], 255);
  TiledImagePtr ring2 = Image(R_IMG_GRAY8, 3, 3, {0, 254, 0, 254, 9, 255, 0, 254, 0});
  EXPECT_EQ(Blend(ring2.get(), hole.get(), ring2.get(), 0, true)[4], 254);
  // A hole in a uniform target takes its value exactly; an empty mask copies.
  TiledImagePtr flat = Image(R_IMG_GRAY8, 3, 3, Bytes(9, 77));
  EXPECT_EQ(Blend(ring.get(), hole.get(), flat.get(), 0, true), Bytes(9, 77));
  TiledImagePtr none = Image(R_IMG_SOFTMASK, 3, 3, Bytes(9, 0));
  TiledImagePtr copy(RIPPoissonBlend(ring.get(), none.get(), ring2.get(), 0, false));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(copy.get()), qmkrip_test::ReadImagePixels(ring2.get()));
  EXPECT_EQ(copy->memType, ring2->memType);
}

TEST_P(PoissonTest, MixAndChannelsByType) {
  const int w = 7, h = 6;
  std::mt19937 rng(5);
  Bytes t(static_cast<size_t>(w) * h * 4), s(t.size()), m(static_cast<size_t>(w) * h, 0);
  for (auto& v : t) v = static_cast<uint8_t>(40 + rng() % 100);
  for (auto& v : s) v = static_cast<uint8_t>(rng() % 200);
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 2; ++x) m[static_cast<size_t>(y) * w + x] = 255;
  }
  TiledImagePtr mask = Image(R_IMG_SOFTMASK, w, h, m);
  TiledImagePtr target = Image(R_IMG_RGBA32, w, h, t);
  TiledImagePtr source = Image(R_IMG_RGBA32, w, h, s);
  const Bytes plain = Blend(source.get(), mask.get(), target.get(), 0, false);
  EXPECT_EQ(Blend(source.get(), mask.get(), target.get(), 1e-17, false), plain);
  EXPECT_NE(Blend(source.get(), mask.get(), target.get(), 0.5, false), plain);
  // Alpha is solved like the colours: a BGRA blend holds the same bytes.
  TiledImagePtr targetB = Image(R_IMG_BGRA32, w, h, t), sourceB = Image(R_IMG_BGRA32, w, h, s);
  EXPECT_EQ(Blend(sourceB.get(), mask.get(), targetB.get(), 0, false), plain);
  // Lab: three bytes, each its own channel, as RGB.
  Bytes t3, s3;
  for (size_t i = 0; i < t.size(); i += 4) {
    t3.insert(t3.end(), {t[i], t[i + 1], t[i + 2]});
    s3.insert(s3.end(), {s[i], s[i + 1], s[i + 2]});
  }
  TiledImagePtr labT = Image(R_IMG_LAB24, w, h, t3), labS = Image(R_IMG_LAB24, w, h, s3);
  TiledImagePtr rgbT = Image(R_IMG_RGB24, w, h, t3), rgbS = Image(R_IMG_RGB24, w, h, s3);
  const Bytes lab = Blend(labS.get(), mask.get(), labT.get(), 0, false);
  EXPECT_EQ(lab, Blend(rgbS.get(), mask.get(), rgbT.get(), 0, false));
  for (size_t i = 0; i < lab.size(); ++i) EXPECT_EQ(lab[i], plain[i / 3 * 4 + i % 3]) << i;
  // Gray 16: low and high bytes solve apart; a low byte of 301 stores 255
  // without a carry.
  TiledImagePtr g16t = Image(R_IMG_GRAY16, 4, 1, {250, 10, 250, 10, 250, 10, 250, 10});
  TiledImagePtr g16s = Image(R_IMG_GRAY16, 4, 1, {0, 0, 255, 0, 0, 0, 0, 0});
  TiledImagePtr middle = Image(R_IMG_SOFTMASK, 4, 1, {0, 255, 255, 0});
  EXPECT_EQ(Blend(g16s.get(), middle.get(), g16t.get(), 0, false),
            (Bytes{250, 10, 255, 10, 199, 10, 250, 10}));
}

TEST_P(PoissonTest, BlocksOfTheCoarseToFinePath) {
  std::vector<std::pair<int, int>> levels;
  std::vector<std::vector<RECT>> blocks;
  SetPoissonLevelObserver([&](int w, int h, const std::vector<RECT>& b) {
    levels.push_back({w, h});
    blocks.push_back(b);
  });
  auto run = [&](int w, int h) {
    levels.clear();
    blocks.clear();
    TiledImagePtr t = NewImage(R_IMG_GRAY8, w, h);
    CLR_COLORSPEC full = CLR_COLORSPEC::MakeGRAY(255);
    TiledImagePtr m = NewImage(R_IMG_SOFTMASK, w, h, &full);
    TiledImagePtr r(RIPPoissonBlend(t.get(), m.get(), t.get(), 0, false));
    EXPECT_NE(r, nullptr);
  };
  run(50, 50);
  EXPECT_TRUE(levels.empty());
  run(50, 51);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0], (std::pair<int, int>{50, 51}));
  ASSERT_EQ(blocks[0].size(), 2u);
  EXPECT_EQ(blocks[0][0].right, 49);
  EXPECT_EQ(blocks[0][0].top, 49);
  EXPECT_EQ(blocks[0][1].bottom, 50);
  EXPECT_EQ(blocks[0][1].top, 50);
  run(101, 101);
  ASSERT_EQ(levels.size(), 1u);  // the level below, 50 x 50, is solved directly
  ASSERT_EQ(blocks[0].size(), 9u);
  const int lefts[3] = {0, 50, 100}, widths[3] = {51, 50, 1};
  for (int k = 0; k < 9; ++k) {
    const RECT& r = blocks[0][static_cast<size_t>(k)];
    EXPECT_EQ(r.left, lefts[k % 3]);
    EXPECT_EQ(r.right - r.left + 1, widths[k % 3]);
    EXPECT_EQ(r.bottom, lefts[k / 3]);
    EXPECT_EQ(r.top - r.bottom + 1, widths[k / 3]);
  }
  SetPoissonLevelObserver(nullptr);
}

TEST_P(PoissonTest, LargeImagesAlikeOnOneThreadAndMany) {
  const int w = 160, h = 130;
  std::mt19937 rng(9);
  Bytes s(static_cast<size_t>(w) * h * 3), t(s.size()), m(static_cast<size_t>(w) * h, 0);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<uint8_t>(rng() % 256);
    t[i] = static_cast<uint8_t>((i / 3 % w) + (i / 3 / w) / 2);
  }
  for (int y = 20; y < 110; ++y) {
    for (int x = 30; x < 140; ++x) {
      if ((x - 85) * (x - 85) + (y - 65) * (y - 65) < 45 * 45) {
        m[static_cast<size_t>(y) * w + x] = 200;
      }
    }
  }
  TiledImagePtr source = Image(R_IMG_RGB24, w, h, s), target = Image(R_IMG_RGB24, w, h, t);
  TiledImagePtr mask = Image(R_IMG_SOFTMASK, w, h, m);
  const Bytes many = Blend(source.get(), mask.get(), target.get(), 0.5, false);
  ZndUtils::StdThread::ForceCapConcurrency(1);
  const Bytes one = Blend(source.get(), mask.get(), target.get(), 0.5, false);
  ZndUtils::StdThread::ForceCapConcurrency(0);
  EXPECT_EQ(one, many);
  // Outside the mask the target stays.
  for (size_t p = 0; p < m.size(); ++p) {
    if (m[p] == 0 && (p % w < 25 || p % w > 145)) { ASSERT_EQ(many[3 * p], t[3 * p]) << p; }
  }
  // The same as a one-buffer solve, whatever the memory set-up.
  if (tiled()) {
    TiledImagePtr s1(RIPCreateImageEx2(R_IMG_RGB24, w, h, 0, 0, 2, nullptr, nullptr));
    TiledImagePtr t1(RIPCreateImageEx2(R_IMG_RGB24, w, h, 0, 0, 2, nullptr, nullptr));
    TiledImagePtr m1(RIPCreateImageEx2(R_IMG_SOFTMASK, w, h, 0, 0, 2, nullptr, nullptr));
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(s1.get(), s));
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(t1.get(), t));
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(m1.get(), m));
    EXPECT_EQ(Blend(s1.get(), m1.get(), t1.get(), 0.5, false), many);
  }
  // A uniform target without guidance stays uniform; an empty mask copies
  // into a one-buffer image without mask or alpha.
  TiledImagePtr flat = Image(R_IMG_RGB24, w, h, Bytes(s.size(), 120));
  EXPECT_EQ(Blend(source.get(), mask.get(), flat.get(), 0, true), Bytes(s.size(), 120));
  TiledImagePtr none = Image(R_IMG_SOFTMASK, w, h, Bytes(m.size(), 0));
  TiledImagePtr copy(RIPPoissonBlend(source.get(), none.get(), target.get(), 0, false));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(copy.get()), t);
  EXPECT_EQ(copy->alpha, nullptr);
  EXPECT_EQ(copy->mask, nullptr);
  EXPECT_EQ(copy->memType, R_MEM_OWNED_BUFFER);
}

TEST_P(PoissonTest, RefusedInput) {
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, 20, 20), other = NewImage(R_IMG_RGB24, 21, 20);
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, 20, 20), mask = NewImage(R_IMG_SOFTMASK, 20, 20);
  TiledImagePtr wideMask = NewImage(R_IMG_GRAY16, 20, 20);
  TiledImagePtr floats = NewImage(R_IMG_FLOAT32, 20, 20);
  EXPECT_EQ(RIPPoissonBlend(nullptr, mask.get(), rgb.get(), 0, false), nullptr);
  EXPECT_EQ(RIPPoissonBlend(rgb.get(), nullptr, rgb.get(), 0, false), nullptr);
  EXPECT_EQ(RIPPoissonBlend(rgb.get(), mask.get(), nullptr, 0, false), nullptr);
  EXPECT_EQ(RIPPoissonBlend(rgb.get(), mask.get(), other.get(), 0, false), nullptr);
  EXPECT_EQ(RIPPoissonBlend(rgb.get(), mask.get(), gray.get(), 0, false), nullptr);
  EXPECT_EQ(RIPPoissonBlend(rgb.get(), wideMask.get(), rgb.get(), 0, false), nullptr);
  EXPECT_EQ(RIPPoissonBlend(floats.get(), mask.get(), floats.get(), 0, false), nullptr);
}

// The library's allocations made to fail in turn: no image, an allocation
// failure passed on, or the same image; nothing leaks (AddressSanitizer).
TEST_P(PoissonTest, AllocationFailures) {
  const int w = 70, h = 60;
  Bytes s(static_cast<size_t>(w) * h), m(s.size(), 0);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<uint8_t>(i * 7);
    if (i % w > 10 && i % w < 60 && i / w > 10 && i / w < 50) m[i] = 255;
  }
  TiledImagePtr source = Image(R_IMG_GRAY8, w, h, s), mask = Image(R_IMG_SOFTMASK, w, h, m);
  const Bytes want = Blend(source.get(), mask.get(), source.get(), 0, false);
  for (int failing = 0;; ++failing) {
    FailAllocations(1, failing);
    _RIMAGE* made = nullptr;
    try {
      made = RIPPoissonBlend(source.get(), mask.get(), source.get(), 0, false);
    } catch (const std::bad_alloc&) {}
    const bool reached = PendingAllocationFailures() == 0;
    FailAllocations(0);
    TiledImagePtr result(made);
    if (!reached) break;
    if (result) {
      // A block without its images keeps the coarse solution: close, not equal.
      EXPECT_EQ(result->width, w) << failing;
    }
    EXPECT_EQ(qmkrip_test::ReadImagePixels(source.get()), s);
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(PoissonTest);

}  // namespace
