// Anti-aliased flood masks: the coverage curve and levels, the region at full
// coverage equal to the one-bit flood's, coverage only around it, one-bit
// sources, accept-all, and the fill through the image's own alpha image.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "fills/flood/flood_aa.h"
#include "masks/softmask.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/flood.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;
using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// Builds fill modes whose start and end colours act as tolerances, floods small synthetic images
// from a seed and reads the resulting 8-bit mask back as bytes. Region pixels must be 255 and rim
// pixels must take a value from the coverage curve, which is first tested on its own. The one-bit
// flood serves as the reference for the region. The last test goes through a render state instead,
// because the painting call takes its fill mode from there.
struct DestroyFillMode {
  void operator()(_RFILLMODE* f) const { RIPDestroyFillMode(f); }
};
using FillModePtr = std::unique_ptr<_RFILLMODE, DestroyFillMode>;

// Start is how far a pixel may lie below the seed's colour and end how far above. The red stop
// plays no part in the mask tests. Rule 0 joins pixels by their sides, rule 2 also by their
// corners.
FillModePtr Tolerance(const CLR_COLORSPEC& start, const CLR_COLORSPEC& end, uint32_t rule = 0) {
  const CLR_COLORSPEC stop = CLR_COLORSPEC::MakeRGB(255, 0, 0);
  return FillModePtr(RIPCreateFillMode(2, 1, 1, &stop, nullptr, &start, &end, 0, 0, 0, 0, nullptr,
                                       nullptr, rule));
}

TEST(AntialiasFloodTables, CurveAndLevels) {
  struct Case {
    uint32_t level;
    int32_t n, i;
    uint8_t want;
  };
  // In these rows the curve begins at 254, not 255, so full coverage stays reserved for the region
  // itself, and it reaches 0 at i = n. The vector therefore needs n + 1 entries.
  const Case cases[] = {{0, 255, 0, 254},   {0, 255, 127, 127},   {0, 255, 255, 0},
                        {128, 382, 191, 87}, {128, 382, 382, 0}, {255, 382, 0, 254},
                        {255, 382, 382, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(AntialiasCoverageCurve(c.level, c.n)[size_t(c.i)], c.want)
        << c.level << " " << c.i;
  }
  const std::vector<uint8_t> level255 = AntialiasCoverageCurve(255, 382);
  EXPECT_EQ(level255[150], 254);  // flat up to the middle of the range
  const ColorSystem::ColorContext& cc = ColorSystem::ColorContext::GetActiveColorContext();
  EXPECT_EQ(AntialiasFloodLevel(CLR_COLORSPEC::MakeRGB(77, 1, 2), cc), 77u);
  // The three components add up to 100 + 200 + 100 = 400, scaled by their largest sum 360 + 255 +
  // 255 = 870. Integer division makes it 102000 / 870 = 117.
  EXPECT_EQ(AntialiasFloodLevel(CLR_COLORSPEC::MakeHSB(100, 200, 100), cc), 400u * 255 / 870);
  EXPECT_EQ(AntialiasFloodLevel(CLR_COLORSPEC::MakeLAB255(90, 3, 4), cc), 90u);
  EXPECT_EQ(AntialiasFloodLevel(CLR_COLORSPEC::MakeGRAY(33), cc), 33u);
}

class AntialiasFloodTest : public qmkrip_test::TiledTest {};

// A dark square on a lighter gray: the square is 255, the pixels next to it
// take the coverage of their distance, the rest stay 0; the full-coverage
// pixels are the one-bit flood's.
TEST_P(AntialiasFloodTest, RegionAndRim) {
  const int32_t w = 300, h = 200;
  TiledImagePtr image = NewImage(R_IMG_GRAY8, w, h);
  ASSERT_EQ(RIPMemsetData(image.get(), 180), 1);
  const CLR_COLORSPEC dark = CLR_COLORSPEC::MakeGRAY(100);
  // Covers x 50 to 219 and y 40 to 159, the same bounds that the check for inside uses below.
  ASSERT_EQ(RIPScanlineROP(nullptr, image.get(), 50, 40, 170, 120, nullptr, nullptr, nullptr,
                           nullptr, &dark, 0),
            1);
  const CLR_COLORSPEC zero = CLR_COLORSPEC::MakeGRAY(0);
  // Zero tolerance both ways: only pixels of exactly the seed's gray, 100, belong to the region.
  FillModePtr fm = Tolerance(zero, zero);
  ImagePtr soft(RIPCreateAntialiasFloodMask(nullptr, image.get(), fm.get(), 60, 60, nullptr));
  ASSERT_NE(soft, nullptr);
  const std::vector<uint8_t> m = ReadImagePixels(soft.get());
  // The background is 180 - 100 = 80 away from the seed, so rim pixels take entry 80 of the curve.
  const uint8_t rim = AntialiasCoverageCurve(0, 255)[80];
  size_t full = 0, rimCount = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t v = m[size_t(y) * w + x];
      const bool inside = x >= 50 && x < 220 && y >= 40 && y < 160;
      if (inside) {
        ASSERT_EQ(v, 255) << x << "," << y;
        ++full;
      } else if (v != 0) {
        ASSERT_EQ(v, rim) << x << "," << y;
        // Only next to the square.
        ASSERT_TRUE(x >= 49 && x <= 220 && y >= 39 && y <= 160) << x << "," << y;
        ++rimCount;
      }
    }
  }
  EXPECT_EQ(full, 170u * 120u);
  // The strips along the four sides hold 2 * (170 + 120) = 580 pixels. The bound of 572 makes sure
  // that the rim runs round the whole square and is not just a few pixels.
  EXPECT_GT(rimCount, 2u * (170 + 120) - 8);
}

TEST_P(AntialiasFloodTest, FullCoverageIsTheOneBitRegion) {
  const int32_t w = 500, h = 400;
  TiledImagePtr image = NewImage(R_IMG_RGB24, w, h);
  std::vector<uint8_t> p = ReadImagePixels(image.get());
  std::mt19937 rng(4);
  // Bands 41 pixels long and 29 rows high, at levels 0, 70 and 140 with noise of 0 to 8 per
  // channel. Two pixels of one level differ by at most 8, within the tolerance below, and
  // different levels by at least 62, so the region follows the bands.
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t((i / 3 / 41 + i / 3 / w / 29) % 3 * 70 + rng() % 9);
  ASSERT_TRUE(WriteImagePixels(image.get(), p));
  for (const uint32_t rule : {0u, 2u}) {
    FillModePtr fm = Tolerance(CLR_COLORSPEC::MakeRGB(8, 8, 8), CLR_COLORSPEC::MakeRGB(9, 9, 9), rule);
    ImagePtr soft(RIPCreateAntialiasFloodMask(nullptr, image.get(), fm.get(), 3, 3, nullptr));
    ImagePtr bits(RIPCreateBWFloodMask(nullptr, image.get(), fm.get(), 3, 3, nullptr));
    ASSERT_NE(soft, nullptr);
    ASSERT_NE(bits, nullptr);
    const std::vector<uint8_t> m = ReadImagePixels(soft.get()), b = ReadImagePixels(bits.get());
    // One-bit rows are padded to whole bytes: 500 pixels take 63 bytes.
    const size_t rowBytes = (size_t(w) + 7) / 8;
    size_t differ = 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // The leftmost pixel is the highest bit, so x = 10 is bit 5 of byte 1.
        const bool bit = (b[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
        // Works in both directions: a region pixel below 255 counts, and so does a 255 outside the
        // region. Partial coverage of 1 to 254 counts as outside.
        differ += bit != (m[size_t(y) * w + x] == 255);
      }
    }
    EXPECT_EQ(differ, 0u) << rule;
  }
}

TEST_P(AntialiasFloodTest, OneBitAcceptAllAndTheImagesAlpha) {
  // One-bit sources: 255 and 0 only.
  TiledImagePtr bw = NewImage(R_IMG_BW1, 300, 200);
  ASSERT_EQ(RIPMemsetData(bw.get(), 255), 1);
  const CLR_COLORSPEC black = CLR_COLORSPEC::MakeBW(0);
  // The stripe spans the full height at x 100 to 109, so a flood from (5, 5) cannot get round it
  // and stays in the 100 columns on the left.
  ASSERT_EQ(RIPScanlineROP(nullptr, bw.get(), 100, 0, 10, 200, nullptr, nullptr, nullptr, nullptr,
                           &black, 0),
            1);
  const CLR_COLORSPEC zero = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  FillModePtr fm = Tolerance(zero, zero);
  ImagePtr soft(RIPCreateAntialiasFloodMask(nullptr, bw.get(), fm.get(), 5, 5, nullptr));
  ASSERT_NE(soft, nullptr);
  size_t full = 0;
  for (uint8_t v : ReadImagePixels(soft.get())) {
    ASSERT_TRUE(v == 0 || v == 255);
    full += v == 255;
  }
  EXPECT_EQ(full, 100u * 200u);
  // Accept-all: every pixel 255.
  FillModePtr all = Tolerance(CLR_COLORSPEC::MakeRGB(255, 255, 255), zero);
  soft.reset(RIPCreateAntialiasFloodMask(nullptr, bw.get(), all.get(), 5, 5, nullptr));
  ASSERT_NE(soft, nullptr);
  // The stripe and the part behind it are included, so neither colour nor connection limits an
  // accept-all flood.
  EXPECT_EQ(ReadImagePixels(soft.get()), std::vector<uint8_t>(300u * 200u, 255));

  // The fill paints through the image's own alpha image and puts it back,
  // its rectangle narrowed to its size.
  TiledImagePtr image = NewImage(R_IMG_RGB24, 120, 90);
  ASSERT_EQ(RIPMemsetData(image.get(), 255), 1);
  _RIMAGE* alpha = CreateSoftMaskImage(60, 90);
  ASSERT_EQ(RIPSetValueToSoftMask(alpha, 255), 1);
  image->alpha = alpha;
  image->alphaRect = RECT{0, 89, 119, 0};  // wider than the alpha image
  _RS* rs = RIPCreateRS();
  const CLR_COLORSPEC blue = CLR_COLORSPEC::MakeRGB(0, 0, 255);
  // RIPSetFillMode hands back the fill mode that was set before, and the caller has to destroy it.
  RIPDestroyFillMode(RIPSetFillMode(rs, RIPCreateFillMode(2, 1, 1, &blue, nullptr, &zero, &zero,
                                                          0, 0, 0, 0, nullptr, nullptr, 0)));
  const POINT seed{10, 10};
  ASSERT_EQ(RIPAntialiasFloodFill(rs, image.get(), &seed), 1);
  EXPECT_EQ(image->alpha, alpha);
  // The alpha image is 60 wide, so its last column is 59. Its height already fits, which leaves
  // top at 89.
  EXPECT_EQ(image->alphaRect.right, 59);
  EXPECT_EQ(image->alphaRect.top, 89);
  const std::vector<uint8_t> p = ReadImagePixels(image.get());
  // Pixels are stored blue, green, red, so offset 0 is blue and offset 2 is red.
  EXPECT_EQ(p[(10 * 120 + 10) * 3], 255);   // blue where the alpha image lets it
  EXPECT_EQ(p[(10 * 120 + 10) * 3 + 2], 0);
  EXPECT_EQ(p[(10 * 120 + 100) * 3 + 2], 255);  // white beyond the alpha image
  EXPECT_EQ(RIPAntialiasFloodFill(rs, image.get(), nullptr), 0);
  RIPDestroyRS(rs);
}

// Without an instantiation the TEST_P bodies above would not run at all.
QMKRIP_INSTANTIATE_TILED_SHARED(AntialiasFloodTest);

}  // namespace
