// Seamless-tile blends and tile adjustments: the ramp, the stretched and
// faded borders, the matched halves, the radial blend's quadrants and the
// Lab adjustments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "effects/seamless.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"

namespace {

using qmkrip_test::TiledImagePtr;
using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

TEST(Seamless, EdgeRamp) {
  const std::vector<double> ramp = EdgeMatchRamp(10);
  const std::vector<double> want{1, 0.75, 0.5, 0.25, 0, 0, 0, 0.25, 0.5, 0.75};
  ASSERT_EQ(ramp.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(ramp[i], want[i]) << i;
}

class SeamlessTest : public qmkrip_test::TiledTest {};

TEST_P(SeamlessTest, LinearBlendStretchesAndFadesTheBorders) {
  const int w = 100, h = 200;
  TiledImagePtr image = NewImage(R_IMG_GRAY8, w, h);
  Bytes ramp(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(2 * (i % w));
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), ramp));
  // Percent 0 (and below) copies.
  for (double percent : {0.0, -20.0}) {
    TiledImagePtr copy(RIPApplyLinearBlend(image.get(), percent));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(qmkrip_test::ReadImagePixels(copy.get()), ramp);
  }
  // 20 %: k = 0.9. Column 0 takes the content at column 90; columns past the
  // strip are the stretched picture.
  TiledImagePtr blended(RIPApplyLinearBlend(image.get(), 20));
  ASSERT_NE(blended, nullptr);
  const Bytes got = qmkrip_test::ReadImagePixels(blended.get());
  for (int y : {0, 100, h - 1}) {
    EXPECT_EQ(got[static_cast<size_t>(y) * w], 180) << y;
    for (int x : {20, 50, 99}) {
      EXPECT_NEAR(got[static_cast<size_t>(y) * w + x], 2 * 0.9 * x, 1.0) << x << "," << y;
    }
  }
  // At or above 100 % the fraction is one half.
  TiledImagePtr full(RIPApplyLinearBlend(image.get(), 100));
  TiledImagePtr over(RIPApplyLinearBlend(image.get(), 250));
  EXPECT_EQ(qmkrip_test::ReadImagePixels(full.get()), qmkrip_test::ReadImagePixels(over.get()));
  TiledImagePtr bits = NewImage(R_IMG_BW1, 16, 16);
  EXPECT_EQ(RIPApplyLinearBlend(bits.get(), 20), nullptr);
  EXPECT_EQ(RIPApplyLinearBlend(nullptr, 20), nullptr);
}

TEST_P(SeamlessTest, EdgeMatchingMatchesTheHalves) {
  const int w = 200, h = 120;
  // Constant along y, so only the horizontal pass has work.
  auto columns = [&](auto value) {
    Bytes px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = value(x);
    }
    return px;
  };
  // Halves of equal spread and different means: p = 0 keeps them.
  const Bytes steps =
      columns([&](int x) { return static_cast<uint8_t>((x < w / 2 ? 60 : 160) + x % 5); });
  TiledImagePtr image = NewImage(R_IMG_GRAY8, w, h);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), steps));
  RIPApplyEdgeMatching(image.get(), 0);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(image.get()), steps);
  // p = 100 moves the edges, never the middle fifth.
  RIPApplyEdgeMatching(image.get(), 100);
  const Bytes moved = qmkrip_test::ReadImagePixels(image.get());
  EXPECT_NE(moved, steps);
  for (int x = 81; x < 120; ++x) {
    EXPECT_EQ(moved[static_cast<size_t>(5) * w + x], steps[static_cast<size_t>(5) * w + x]) << x;
  }
  // At the left edge the left half takes the right half's mean fully.
  EXPECT_EQ(moved[0], steps[0] + 100);
  // A flat image stays flat.
  const Bytes flat(static_cast<size_t>(w) * h, 77);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), flat));
  RIPApplyEdgeMatching(image.get(), 60);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(image.get()), flat);
}

TEST_P(SeamlessTest, RadialBlendSwapsQuadrantsUnderTheMask) {
  const int w = 201, h = 150;
  TiledImagePtr image = NewImage(R_IMG_RGB24, w, h);
  const Bytes px = Random(static_cast<size_t>(w) * h * 3, 3);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), px));
  CLR_COLORSPEC opaque = CLR_COLORSPEC::MakeGRAY(255);
  _RIMAGE* alpha = RIPCreateImageEx2(R_IMG_SOFTMASK, w, h, 0, 0, 1, &opaque, nullptr);
  image->alpha = alpha;
  image->alphaRect = RECT{0, h - 1, w - 1, 0};
  TiledImagePtr blended(RIPApplyRadialBlend(image.get()));
  ASSERT_NE(blended, nullptr);
  EXPECT_EQ(image->alpha, alpha);  // the image keeps its own alpha image
  EXPECT_EQ(qmkrip_test::ReadImagePixels(image.get()), px);
  ASSERT_EQ(blended->width, w);
  ASSERT_EQ(blended->height, h);
  const Bytes got = qmkrip_test::ReadImagePixels(blended.get());
  auto at = [&](const Bytes& b, int x, int y) {
    const uint8_t* p = &b[(static_cast<size_t>(y) * w + x) * 3];
    return Bytes{p[0], p[1], p[2]};
  };
  const int hw = w / 2, hh = h / 2;
  // Corners come from the swapped quadrants (column w/2 at both sides of an
  // odd width), the centre from the image itself.
  EXPECT_EQ(at(got, 0, 0), at(px, hw, hh));
  EXPECT_EQ(at(got, w - 1, 0), at(px, hw, hh));
  EXPECT_EQ(at(got, w - 1, h - 1), at(px, hw, hh - 1));
  EXPECT_EQ(at(got, hw, hh), at(px, hw, hh));
  // Untiled and tiled give the same bytes.
  TiledImagePtr single(RIPCreateImageEx2(R_IMG_RGB24, w, h, 0, 0, 2, nullptr, nullptr));
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(single.get(), px));
  TiledImagePtr reference(RIPApplyRadialBlend(single.get()));
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(reference.get()), got);
  EXPECT_EQ(RIPApplyRadialBlend(nullptr), nullptr);
}

TEST_P(SeamlessTest, LabAdjustments) {
  const int w = 90, h = 80;
  const Bytes lab = Random(static_cast<size_t>(w) * h * 3, 11);
  auto adjusted = [&](double a, double b, double c) {
    TiledImagePtr image = NewImage(R_IMG_LAB24, w, h);
    EXPECT_TRUE(qmkrip_test::WriteImagePixels(image.get(), lab));
    RIPApplyAdjustments(image.get(), a, b, c);
    return qmkrip_test::ReadImagePixels(image.get());
  };
  EXPECT_EQ(adjusted(0, 0, 0), lab);
  const Bytes brighter = adjusted(100, 0, 0), darker = adjusted(-100, 0, 0);
  double mean[3] = {0, 0, 0};
  for (size_t i = 0; i < lab.size(); i += 3) {
    EXPECT_EQ(brighter[i], std::min(255, 2 * lab[i]));
    EXPECT_EQ(brighter[i + 1], lab[i + 1]);
    EXPECT_EQ(darker[i], 0);
    for (int c = 0; c < 3; ++c) mean[c] += lab[i + c];
  }
  for (double& m : mean) m /= static_cast<double>(w) * h;
  const Bytes grayed = adjusted(0, -100, 0), levelled = adjusted(0, 0, -100);
  for (size_t i = 0; i < lab.size(); i += 3) {
    ASSERT_EQ(grayed[i], lab[i]);
    ASSERT_EQ(grayed[i + 1], static_cast<int>(mean[1] + 0.5));
    ASSERT_EQ(grayed[i + 2], static_cast<int>(mean[2] + 0.5));
    ASSERT_EQ(levelled[i], static_cast<int>(mean[0] + 0.5));
  }
  // An RGB image goes through a Lab copy and back.
  CLR_COLORSPEC gray = CLR_COLORSPEC::MakeRGB(100, 100, 100);
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, w, h, &gray);
  RIPApplyAdjustments(rgb.get(), 50, 0, 0);
  EXPECT_GT(qmkrip_test::ReadImagePixels(rgb.get())[0], 120);
  // The image of its own type is an independent copy.
  TiledImagePtr original = NewImage(R_IMG_LAB24, w, h);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(original.get(), lab));
  TiledImagePtr copy(RIPGetImageOfType(original.get(), R_IMG_LAB24));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), original.get());
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(copy.get(), Bytes(lab.size(), 0)));
  EXPECT_EQ(qmkrip_test::ReadImagePixels(original.get()), lab);
  EXPECT_EQ(RIPGetImageOfType(nullptr, R_IMG_LAB24), nullptr);
}

// Every allocation of each call made to fail in turn: a new image or none,
// and in-place calls either complete or leave the image as it was.
TEST_P(SeamlessTest, AllocationFailures) {
  const int w = 120, h = 90;
  const Bytes px = Random(static_cast<size_t>(w) * h * 3, 17);
  TiledImagePtr image = NewImage(R_IMG_RGB24, w, h);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), px));
  struct Call {
    const char* name;
    _RIMAGE* (*make)(_RIMAGE*);
  };
  const Call calls[] = {
      {"radial", [](_RIMAGE* i) { return RIPApplyRadialBlend(i); }},
      {"linear", [](_RIMAGE* i) { return RIPApplyLinearBlend(i, 30); }},
      {"of type", [](_RIMAGE* i) { return RIPGetImageOfType(i, R_IMG_LAB24); }},
  };
  for (const Call& call : calls) {
    TiledImagePtr clean(call.make(image.get()));
    ASSERT_NE(clean, nullptr) << call.name;
    const Bytes want = qmkrip_test::ReadImagePixels(clean.get());
    for (int failing = 0;; ++failing) {
      FailAllocations(1, failing);
      TiledImagePtr made(call.make(image.get()));
      const bool reached = PendingAllocationFailures() == 0;
      FailAllocations(0);
      if (!reached) break;
      // The radial blend goes on unweighted without its mask.
      if (made && std::string(call.name) != "radial") {
        EXPECT_EQ(qmkrip_test::ReadImagePixels(made.get()), want) << call.name << " " << failing;
      }
      EXPECT_EQ(qmkrip_test::ReadImagePixels(image.get()), px) << call.name;
    }
  }
  TiledImagePtr adjusted = NewImage(R_IMG_RGB24, w, h);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(adjusted.get(), px));
  RIPApplyAdjustments(adjusted.get(), 30, -20, 10);
  const Bytes want = qmkrip_test::ReadImagePixels(adjusted.get());
  for (int failing = 0;; ++failing) {
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(adjusted.get(), px));
    FailAllocations(1, failing);
    RIPApplyAdjustments(adjusted.get(), 30, -20, 10);
    const bool reached = PendingAllocationFailures() == 0;
    FailAllocations(0);
    if (!reached) break;
    const Bytes got = qmkrip_test::ReadImagePixels(adjusted.get());
    EXPECT_TRUE(got == px || got == want) << failing;
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(SeamlessTest);

}  // namespace
