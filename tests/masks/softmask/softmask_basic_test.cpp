// Soft masks: setting values, the on test, thresholds, masks made from them,
// the bounding box from pixels and from the run encoding, the encoding's
// refreshes and ownership, and the row walker over encoded masks.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/rowwalker/row_walker.h"
#include "masks/softmask/softmask_test_util.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/rop.h"
#include "qmkrip/render_state.h"

namespace {

using namespace softmask_test;

// Adds a ready-made random mask to the shared tiled-image fixture. Each test runs for the
// parameters instantiated at the end of the file, so checks that depend on solid tiles are guarded
// by tiled(), while pixel expectations must hold either way.
class SoftMaskTest : public qmkrip_test::TiledTest {
 protected:
  // A 600 x 600 soft mask with sparse random values and, when tiled, solid
  // tiles of 255, 0 and 100; its pixels into *values.
  TiledImagePtr RandomMask(unsigned seed, std::vector<uint8_t>* values, int density = 20) {
    TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, kSize, kSize);
    // This helper returns a value, so the fatal ASSERT macros cannot be used here. A failed
    // allocation is recorded, but the function still runs on.
    EXPECT_NE(mask, nullptr);
    std::mt19937 rng(seed);
    EXPECT_TRUE(WriteImagePixels(mask.get(), SparseValues(kSize, kSize, rng, density)));
    // Overwrites part of the random data, so the values must be read back from the image
    // afterwards; the vector that was written no longer describes it.
    MakeSolidTiles(mask.get());
    if (tiled()) { EXPECT_GE(SolidTileCount(mask.get()), 3); }
    *values = ReadImagePixels(mask.get());
    return mask;
  }
};

TEST_P(SoftMaskTest, PixelOnTestIsStrictlyGreater) {
  TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, kSize, kSize);
  // Leaves pixel (400, 10) at 128, outside both rectangles that follow. It is on for threshold 127
  // because 128 > 127, and off for 128 because equality does not count.
  ASSERT_EQ(RIPSetValueToSoftMask(mask.get(), 128), 1);
  ASSERT_EQ(RIPSetSoftMaskRect(mask.get(), 0, 0, 256, 256, 255), 1);  // solid when tiled
  ASSERT_EQ(RIPSetSoftMaskRect(mask.get(), 300, 300, 1, 1, 255), 1);
  EXPECT_EQ(RIPIsSoftMaskPixelON(mask.get(), 400, 10, 127), 1);
  EXPECT_EQ(RIPIsSoftMaskPixelON(mask.get(), 400, 10, 128), 0);
  // Since the test is strict, threshold 255 turns off even a full pixel. 254 is the highest
  // threshold at which 255 still counts as on.
  EXPECT_EQ(RIPIsSoftMaskPixelON(mask.get(), 300, 300, 255), 0);
  EXPECT_EQ(RIPIsSoftMaskPixelON(mask.get(), 300, 300, 254), 1);
  EXPECT_EQ(RIPIsSoftMaskPixelON(mask.get(), 5, 5, 254), 1);
  // One past the last column, a negative row, a null image and an image of another type all answer
  // 0 rather than failing in some other way.
  EXPECT_EQ(RIPIsSoftMaskPixelON(mask.get(), kSize, 0, 0), 0);
  EXPECT_EQ(RIPIsSoftMaskPixelON(mask.get(), 0, -1, 0), 0);
  EXPECT_EQ(RIPIsSoftMaskPixelON(nullptr, 0, 0, 0), 0);
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, 10, 10);
  EXPECT_EQ(RIPIsSoftMaskPixelON(rgb.get(), 0, 0, 0), 0);
}

TEST_P(SoftMaskTest, ThresholdMatchesBinaryThreshold) {
  // For t >= 1 the result is cv::threshold(src, t - 1, 255, THRESH_BINARY):
  // v > t - 1 gives 255. Threshold 0 makes every value 255.
  for (int t : {0, 1, 128, 255}) {
    std::vector<uint8_t> before;
    // Seeding with 7 + t gives each threshold its own repeatable mask, for example seed 135 for t
    // = 128.
    TiledImagePtr mask = RandomMask(7 + t, &before, 400);
    // RECT is filled as left, top, right, bottom. Both ends are inclusive and bottom is the
    // smaller row, so this spans 590 - 50 + 1 = 541 columns and 580 - 3 + 1 = 578 rows, the sizes
    // passed below.
    const RECT area{50, 580, 590, 3};  // crosses tiles, solid ones included
    ASSERT_EQ(RIPSoftMaskThreshold(nullptr, mask.get(), area.left, area.bottom, 541, 578,
                                   static_cast<uint8_t>(t)),
              1);
    // Starts from the whole image and changes just the area, so the final comparison also catches
    // writes outside the rectangle.
    std::vector<uint8_t> expected = before;
    for (int32_t y = area.bottom; y <= area.top; ++y) {
      for (int32_t x = area.left; x <= area.right; ++x) {
        uint8_t& v = expected[static_cast<size_t>(y) * kSize + x];
        // With t = 128 a value of 127 becomes 0 and 128 becomes 255. With t = 0 the comparison
        // holds for each unsigned value, so the area turns solid 255.
        v = v >= t ? 255 : 0;
      }
    }
    EXPECT_EQ(ReadImagePixels(mask.get()), expected) << "threshold " << t;
  }
}

TEST_P(SoftMaskTest, ThresholdEdgeValuesAndRefusals) {
  TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, 4, 1);
  ASSERT_TRUE(WriteImagePixels(mask.get(), {127, 128, 254, 255}));
  // The threshold itself passes: 128 maps to 255 while 127 drops to 0. This differs from the
  // strict pixel-on test, where a pixel equal to the threshold is off.
  ASSERT_EQ(RIPSoftMaskThreshold(nullptr, mask.get(), 0, 0, 4, 1, 128), 1);
  EXPECT_EQ(ReadImagePixels(mask.get()), (std::vector<uint8_t>{0, 255, 255, 255}));
  // The previous call replaced the pixels in place, so the inputs have to be written again before
  // the next threshold.
  ASSERT_TRUE(WriteImagePixels(mask.get(), {127, 128, 254, 255}));
  ASSERT_EQ(RIPSoftMaskThreshold(nullptr, mask.get(), 0, 0, 4, 1, 255), 1);
  EXPECT_EQ(ReadImagePixels(mask.get()), (std::vector<uint8_t>{0, 0, 0, 255}));
  // Nothing to do counts as success: a null mask, a zero width and an origin beyond the 4 x 1
  // image each return 1.
  EXPECT_EQ(RIPSoftMaskThreshold(nullptr, nullptr, 0, 0, 4, 1, 1), 1);
  EXPECT_EQ(RIPSoftMaskThreshold(nullptr, mask.get(), 0, 0, 0, 1, 1), 1);
  EXPECT_EQ(RIPSoftMaskThreshold(nullptr, mask.get(), 10, 10, 4, 1, 1), 1);
  // The origin plus a width of 4 does not fit in a signed 32-bit integer. Unlike a rectangle that
  // merely misses the image, this one is refused with 0.
  EXPECT_EQ(RIPSoftMaskThreshold(nullptr, mask.get(), 0x7FFFFFFF, 0, 4, 1, 1), 0);
  // A one-bit image would be written past its rows: refused, unchanged.
  TiledImagePtr bits = NewImage(R_IMG_BW1, 64, 4);
  const std::vector<uint8_t> bitsBefore = ReadImagePixels(bits.get());
  EXPECT_EQ(RIPSoftMaskThreshold(nullptr, bits.get(), 0, 0, 64, 4, 1), 0);
  EXPECT_EQ(ReadImagePixels(bits.get()), bitsBefore);
}

TEST_P(SoftMaskTest, ThresholdStopsWhenCancelled) {
  std::vector<uint8_t> before;
  TiledImagePtr mask = RandomMask(3, &before, 500);
  _RS* rs = RIPCreateRS();
  ASSERT_NE(rs, nullptr);
  // A nonzero return asks for cancellation. It comes at position 0, so the threshold call must
  // report 0 even though its arguments are valid.
  rs->progressProc = [](unsigned position, unsigned, unsigned long long) -> int {
    return position == 0 ? 1 : 0;
  };
  EXPECT_EQ(RIPSoftMaskThreshold(rs, mask.get(), 0, 0, kSize, kSize, 128), 0);
  RIPDestroyRS(rs);
}

TEST_P(SoftMaskTest, BoundingBoxMatchesNonZeroPixels) {
  const CLR_COLORSPEC zero = CLR_COLORSPEC::MakeGRAY(0);
  for (unsigned seed : {1u, 2u, 3u}) {
    std::vector<uint8_t> values;
    TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, kSize, kSize);
    std::mt19937 rng(seed);
    // A few values in a random window (no solid tile of 255 to dominate).
    std::vector<uint8_t> v(static_cast<size_t>(kSize) * kSize, 0);
    // Each origin is at most 499 and each offset at most 99, so the largest coordinate is 598 and
    // stays inside the image.
    const int x0 = static_cast<int>(rng() % 500), y0 = static_cast<int>(rng() % 500);
    for (int i = 0; i < 6; ++i) {
      // Values run from 1 to 255 and are never zero, so each write counts towards the box. Writes
      // may land on the same pixel, and the order of the two position draws is not fixed by the
      // language; neither matters, because the expected box comes from the pixels read back.
      v[static_cast<size_t>(y0 + rng() % 100) * kSize + x0 + rng() % 100] =
          static_cast<uint8_t>(1 + rng() % 255);
    }
    ASSERT_TRUE(WriteImagePixels(mask.get(), v));
    // Seed 3 adds a block of 9s over columns 256 to 511 and rows 0 to 255, which forms a solid
    // tile when tiled. It must precede the read-back so that the reference box includes it.
    if (seed == 3) { ASSERT_EQ(RIPSetSoftMaskRect(mask.get(), 256, 0, 256, 256, 9), 1); }
    values = ReadImagePixels(mask.get());
    RECT expected, fromPixels{}, fromImage{}, fromRuns{};
    ASSERT_TRUE(ReferenceBox(values, kSize, kSize, &expected));
    // Must run before the mask is encoded, because once an encoding exists the same call takes the
    // box from the runs instead.
    ASSERT_EQ(RIPGetSoftMaskBBox(&fromPixels, mask.get()), 1);
    // Passing zero as both colour bounds makes zero the background, so the general image routine
    // should find the same box as the soft mask one.
    ASSERT_EQ(RIPGetImageBBox(mask.get(), &fromImage, 0, 0, kSize, kSize, &zero, &zero), 1);
    EXPECT_TRUE(SameRect(fromPixels, expected)) << seed;
    EXPECT_TRUE(SameRect(fromImage, expected)) << seed;
    // Taken before encoding, so the later comparison shows whether encoding or the run-based box
    // expanded a tile.
    const int solid = SolidTileCount(mask.get());
    if (seed == 3 && tiled()) { EXPECT_GE(solid, 1); }
    ASSERT_EQ(RIPEncodeSoftMask(mask.get(), nullptr), 1);
    ASSERT_EQ(RIPGetSoftMaskBBox(&fromRuns, mask.get()), 1);
    // Solid tiles were judged by their colour, never expanded.
    EXPECT_EQ(SolidTileCount(mask.get()), solid);
    EXPECT_TRUE(SameRect(fromRuns, expected))
        << seed << ": " << fromRuns.left << " " << fromRuns.top << " " << fromRuns.right << " "
        << fromRuns.bottom << " vs " << expected.left << " " << expected.top << " "
        << expected.right << " " << expected.bottom;
  }
}

TEST_P(SoftMaskTest, BoundingBoxOfZerosAndStaleEncoding) {
  TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, kSize, kSize);
  ASSERT_EQ(RIPSetValueToSoftMask(mask.get(), 0), 1);
  // Filled with 7s so that the checks below prove the call writes the box even when it returns 0.
  RECT box{7, 7, 7, 7};
  EXPECT_EQ(RIPGetSoftMaskBBox(&box, mask.get()), 0);
  // The empty box has right = -1 and left = 0, so its inclusive width, right - left + 1, is 0.
  EXPECT_TRUE(SameRect(box, RECT{0, 0, -1, 0}));
  ASSERT_EQ(RIPEncodeSoftMask(mask.get(), nullptr), 1);
  box = RECT{7, 7, 7, 7};
  EXPECT_EQ(RIPGetSoftMaskBBox(&box, mask.get()), 0);
  EXPECT_TRUE(SameRect(box, RECT{0, 0, -1, 0}));
  EXPECT_EQ(RIPGetSoftMaskBBox(&box, nullptr), 0);
  // Thresholding leaves the encoding stale: the box follows the old pixels
  // until the mask is encoded again.
  ASSERT_EQ(RIPSetSoftMaskRect(mask.get(), 10, 20, 5, 5, 100), 1);
  // The highest value is 100, below 200, so all pixels become 0. A box found after this can come
  // only from the old runs.
  ASSERT_EQ(RIPSoftMaskThreshold(nullptr, mask.get(), 0, 0, kSize, kSize, 200), 1);
  ASSERT_EQ(RIPGetSoftMaskBBox(&box, mask.get()), 1);
  // The old partial runs may reach a few zeros past the old values.
  EXPECT_EQ(box.left, 10);
  EXPECT_EQ(box.bottom, 20);
  EXPECT_EQ(box.top, 24);
  EXPECT_GE(box.right, 14);
  EXPECT_LE(box.right, 17);
  // Encoding again brings the runs back in line with the pixels, and the mask is then reported as
  // empty.
  ASSERT_EQ(RIPEncodeSoftMask(mask.get(), nullptr), 1);
  EXPECT_EQ(RIPGetSoftMaskBBox(&box, mask.get()), 0);
}

TEST_P(SoftMaskTest, SetValueRewritesEncodingRows) {
  TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, kSize, kSize);
  RECT clip{100, 200, 300, 100};
  ASSERT_EQ(RIPSetClipRect(nullptr, mask.get(), &clip), 1);
  // The encoding must exist before the loop, since the loop checks that setting a value rewrites
  // runs that are already there.
  ASSERT_EQ(RIPEncodeSoftMask(mask.get(), nullptr), 1);
  // Only the two extremes have their own run state: 0 is clear and 255 is set. An in-between value
  // such as 100 is partial.
  for (auto [value, state] : {std::pair{0, RLE_CLEAR}, {255, RLE_SET}, {100, RLE_PARTIAL}}) {
    ASSERT_EQ(RIPSetValueToSoftMask(mask.get(), static_cast<uint8_t>(value)), 1);
    // Every pixel, whatever the clip rectangle.
    EXPECT_EQ(ReadImagePixels(mask.get()),
              std::vector<uint8_t>(static_cast<size_t>(kSize) * kSize, value));
    for (const auto& row : RunStates(mask->rleMask)) {
      // A uniform row still holds one run per tile column, because runs are not joined across tile
      // borders.
      ASSERT_EQ(row.size(), static_cast<size_t>(mask->numXTiles));
      for (auto [s, length] : row) EXPECT_EQ(s, state) << value;
    }
  }
  EXPECT_EQ(RIPSetValueToSoftMask(nullptr, 1), 0);
}

TEST_P(SoftMaskTest, EncodingsRepeatAndRectanglesKeepOtherRows) {
  std::vector<uint8_t> values;
  TiledImagePtr mask = RandomMask(11, &values, 100);
  ASSERT_EQ(RIPEncodeSoftMask(mask.get(), nullptr), 1);
  const auto first = RunStates(mask->rleMask);
  // Encodes over the existing runs with unchanged pixels, so a difference would mean that old runs
  // leaked into the new ones.
  ASSERT_EQ(RIPEncodeSoftMask(mask.get(), nullptr), 1);
  EXPECT_EQ(RunStates(mask->rleMask), first);
  // Rows outside a re-encoded rectangle keep their (now stale) runs.
  ASSERT_EQ(RIPSetValueToSoftMask(mask.get(), 0), 1);
  // Drops the old runs so that the next encoding is built afresh from zeros. The order matters:
  // the values are restored only after that, leaving clear runs over nonzero pixels.
  ASSERT_EQ(RIPFreeSoftMaskEncoding(mask.get(), nullptr), 1);
  ASSERT_EQ(RIPEncodeSoftMask(mask.get(), nullptr), 1);
  ASSERT_TRUE(WriteImagePixels(mask.get(), values));
  // Top is 310 and bottom is 290, both inclusive, so 21 full-width rows are encoded again.
  RECT band{0, 310, kSize - 1, 290};
  ASSERT_EQ(RIPEncodeSoftMask(mask.get(), &band), 1);
  const auto mixed = RunStates(mask->rleMask);
  for (int32_t y = 0; y < kSize; ++y) {
    if (y >= 290 && y <= 310) {
      // The pixels are back to the original values, so the refreshed rows must match the first
      // encoding run for run.
      EXPECT_EQ(mixed[y], first[y]) << y;
    } else {
      for (auto [s, length] : mixed[y]) EXPECT_EQ(s, RLE_CLEAR) << y;
    }
  }
  // A new encoding of a rectangle: the other rows are set runs.
  TiledImagePtr other = NewImage(R_IMG_SOFTMASK, kSize, kSize);
  ASSERT_EQ(RIPSetValueToSoftMask(other.get(), 0), 1);
  ASSERT_EQ(RIPEncodeSoftMask(other.get(), &band), 1);
  const auto fresh = RunStates(other->rleMask);
  // Row 0 lies outside the band and reads as set although its pixels are 0. A partial first
  // encoding therefore does not describe the rest of the mask.
  EXPECT_EQ(fresh[0].front().first, RLE_SET);
  EXPECT_EQ(fresh[300].front().first, RLE_CLEAR);
}

TEST_P(SoftMaskTest, SetRectRefreshesOnlyItsRows) {
  TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, kSize, kSize);
  ASSERT_EQ(RIPSetValueToSoftMask(mask.get(), 0), 1);
  ASSERT_EQ(RIPEncodeSoftMask(mask.get(), nullptr), 1);
  // Negative origins shorten the rectangle.
  ASSERT_EQ(RIPSetSoftMaskRect(mask.get(), -5, 0, 3, 10, 200), 1);
  EXPECT_EQ(RIPIsSoftMaskPixelON(mask.get(), 0, 0, 0), 0);
  // The origin is cut, not shifted: -5 + 8 leaves columns 0 to 2, and -2 + 10 leaves rows 0 to 7.
  // The expected box and the pixel checks on either side of each edge follow from this.
  ASSERT_EQ(RIPSetSoftMaskRect(mask.get(), -5, -2, 8, 10, 200), 1);
  RECT box;
  ASSERT_EQ(RIPGetSoftMaskBBox(&box, mask.get()), 1);
  EXPECT_TRUE(SameRect(box, RECT{0, 7, 2, 0}));
  const std::vector<uint8_t> pixels = ReadImagePixels(mask.get());
  EXPECT_EQ(pixels[2], 200);
  EXPECT_EQ(pixels[3], 0);
  EXPECT_EQ(pixels[static_cast<size_t>(7) * kSize], 200);
  EXPECT_EQ(pixels[static_cast<size_t>(8) * kSize], 0);
  // A null mask counts as success here, whereas RIPSetValueToSoftMask returns 0 for one. The
  // overflowing rectangle after it is refused.
  EXPECT_EQ(RIPSetSoftMaskRect(nullptr, 0, 0, 3, 3, 1), 1);
  EXPECT_EQ(RIPSetSoftMaskRect(mask.get(), 0x7FFFFFF0, 0, 0x7FFFFFFF, 3, 1), 0);
}

TEST_P(SoftMaskTest, MasksFromSoftMasks) {
  TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, kSize, kSize);
  ASSERT_EQ(RIPSetValueToSoftMask(mask.get(), 0), 1);
  // Row 10 now holds 1 in columns 8 to 15, 255 in 16 to 23 and 128 in 24 to 31, with zeros around
  // them. The checks below sample these three blocks.
  ASSERT_EQ(RIPSetSoftMaskRect(mask.get(), 8, 10, 8, 1, 1), 1);
  ASSERT_EQ(RIPSetSoftMaskRect(mask.get(), 16, 10, 8, 1, 255), 1);
  ASSERT_EQ(RIPSetSoftMaskRect(mask.get(), 24, 10, 8, 1, 128), 1);
  _RMASK* t1 = RIPCreateMaskFromSoftMask(mask.get(), nullptr, 1);
  ASSERT_NE(t1, nullptr);
  EXPECT_EQ(t1->width, kSize);
  // Threshold 1 accepts all three blocks, so columns 8 to 31 are on, while 7 and 32 are just
  // outside.
  for (int x : {7, 8, 20, 31}) EXPECT_EQ(RIPIsMaskPixelON(t1, x, 10), x >= 8 ? 1 : 0) << x;
  EXPECT_EQ(RIPIsMaskPixelON(t1, 32, 10), 0);
  // The run data carries a threshold of 128 even though the mask was created with 1.
  EXPECT_EQ(t1->runs->threshold, 128);
  RIPDestroyMask(t1);
  // Threshold 0 keeps the soft values instead of reducing them to on and off, so the blocks of 1
  // and 128 stay partial and the 255 block is set.
  _RMASK* t0 = RIPCreateMaskFromSoftMask(mask.get(), nullptr, 0);
  ASSERT_NE(t0, nullptr);
  std::vector<int> states;
  // Held in a local because looping directly over an element of the returned temporary would let
  // the rows be destroyed before the loop reads them.
  const auto t0Rows = RunStates(t0->runs);
  for (const auto& [s, length] : t0Rows[10]) states.push_back(s);
  // Tiled masks end in a clear run per tile column.
  ASSERT_GE(states.size(), 5u);
  EXPECT_EQ(std::vector<int>(states.begin(), states.begin() + 4),
            (std::vector<int>{RLE_CLEAR, RLE_PARTIAL, RLE_SET, RLE_PARTIAL}));
  for (size_t i = 4; i < states.size(); ++i) EXPECT_EQ(states[i], RLE_CLEAR);
  RIPDestroyMask(t0);
  // A smaller clip rectangle gives a mask of its size, pixel (0, 0) at its corner.
  RECT clip{12, 30, 40, 10};
  // Clears the block of 1s, then sets column 15 alone, so that the first lit pixel lies just
  // inside the clip rectangle's left edge at 12.
  ASSERT_EQ(RIPSetSoftMaskRect(mask.get(), 8, 10, 8, 1, 0), 1);
  ASSERT_EQ(RIPSetSoftMaskRect(mask.get(), 15, 10, 1, 1, 255), 1);
  ASSERT_EQ(RIPSetClipRect(nullptr, mask.get(), &clip), 1);
  _RMASK* clipped = RIPCreateMaskFromSoftMask(mask.get(), nullptr, 200);
  ASSERT_NE(clipped, nullptr);
  // Inclusive bounds give 40 - 12 + 1 = 29 columns and 30 - 10 + 1 = 21 rows. Column 15 becomes
  // mask column 3, and row 10 becomes mask row 0.
  EXPECT_EQ(clipped->width, 29);
  EXPECT_EQ(clipped->height, 21);
  EXPECT_EQ(RIPIsMaskPixelON(clipped, 2, 0), 0);
  EXPECT_EQ(RIPIsMaskPixelON(clipped, 3, 0), 1);
  RIPDestroyMask(clipped);
  // Rows 0 to 5 miss the clip rectangle, which starts at row 10. An empty overlap yields no mask
  // at all rather than an empty one.
  RECT outside{100, 5, 200, 0};
  EXPECT_EQ(RIPCreateMaskFromSoftMask(mask.get(), &outside, 1), nullptr);
  // Eight-bit gray is refused too: the image must be a soft mask, not merely one byte per pixel.
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, 10, 10);
  EXPECT_EQ(RIPCreateMaskFromSoftMask(gray.get(), nullptr, 1), nullptr);
  EXPECT_EQ(RIPCreateMaskFromSoftMask(nullptr, nullptr, 1), nullptr);
}

TEST_P(SoftMaskTest, SoftMasksFromMasks) {
  _RMASK* mask = RIPCreateMask(kSize, 300);
  ASSERT_NE(mask, nullptr);
  ASSERT_EQ(RIPClearMask(mask), 1);
  ASSERT_EQ(RIPInvertMask(mask), 1);  // no set runs
  // The smart pointer takes over the returned raw image, so it is released even if a later
  // assertion leaves the test early.
  TiledImagePtr none(RIPCreateSoftMaskFromMask(mask, 77));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(ReadImagePixels(none.get()), std::vector<uint8_t>(static_cast<size_t>(kSize) * 300, 0));
  RIPDestroyMask(mask);
  // A mask of a one-bit selection becomes the value inside, 0 outside.
  TiledImagePtr bits = NewImage(R_IMG_BW1, kSize, 300);
  // The image must be zeroed first, so that the white rectangle drawn next is the whole selection.
  ASSERT_EQ(RIPMemsetData(bits.get(), 0), 1);
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeBW(1);
  ASSERT_EQ(RIPScanlineROP(nullptr, bits.get(), 100, 50, 300, 200, nullptr, nullptr, nullptr,
                           nullptr, &white, RIPROP_COPY),
            1);
  _RMASK* selection = RIPCreateMaskFromBWImage(bits.get());
  ASSERT_NE(selection, nullptr);
  TiledImagePtr soft(RIPCreateSoftMaskFromMask(selection, 77));
  ASSERT_NE(soft, nullptr);
  const std::vector<uint8_t> pixels = ReadImagePixels(soft.get());
  // Columns 100 to 399 and rows 50 to 249 are selected. The first two points are opposite corners
  // inside; the others lie just past the left, right and last-row edges.
  for (auto [x, y] : {std::pair{100, 50}, {399, 249}, {99, 50}, {400, 100}, {200, 250}}) {
    const bool inside = x >= 100 && x <= 399 && y >= 50 && y <= 249;
    EXPECT_EQ(pixels[static_cast<size_t>(y) * kSize + x], inside ? 77 : 0) << x << "," << y;
  }
  // The soft mask's own mask comes back at its own rectangle.
  TiledImagePtr target = NewImage(R_IMG_SOFTMASK, kSize, 300);
  ASSERT_EQ(RIPSetValueToSoftMask(target.get(), 0), 1);
  _RMASK* own = RIPCreateMask(50, 50);
  ASSERT_NE(own, nullptr);
  RIPSetMask(target.get(), own);
  // Covers 50 columns and 50 rows, matching the size of the attached mask, and sits away from the
  // origin so that a reset rectangle would be noticed.
  RECT placed{200, 249, 249, 200};
  ASSERT_EQ(RIPSetMaskRect(nullptr, target.get(), &placed), 1);
  // Applying the selection must not leave it attached to the target. The two checks below confirm
  // that the target's own mask and placement survive the call.
  ASSERT_EQ(RIPSetMaskToSoftMask(target.get(), selection, 0, 0, kSize, 300, 9, 0), 1);
  EXPECT_EQ(target->mask, own);
  EXPECT_TRUE(SameRect(target->maskRect, placed));
  // A zero width and a null target are both accepted as nothing to do.
  EXPECT_EQ(RIPSetMaskToSoftMask(target.get(), selection, 0, 0, 0, 300, 9, 1), 1);
  EXPECT_EQ(RIPSetMaskToSoftMask(nullptr, selection, 0, 0, 5, 5, 9, 1), 1);
  RIPDestroyMask(selection);
  EXPECT_EQ(RIPCreateSoftMaskFromMask(nullptr, 1), nullptr);
}

TEST_P(SoftMaskTest, EncodingOwnership) {
  TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, kSize, kSize);
  ASSERT_EQ(RIPSetValueToSoftMask(mask.get(), 50), 1);
  ASSERT_EQ(RIPEncodeSoftMask(mask.get(), nullptr), 1);
  _RLEMASK* own = mask->rleMask;
  // Freed once, though given twice.
  EXPECT_EQ(RIPFreeSoftMaskEncoding(mask.get(), own), 1);
  EXPECT_EQ(mask->rleMask, nullptr);
  EXPECT_EQ(RIPFreeSoftMaskEncoding(nullptr, nullptr), 0);
  // The encoding is already gone, yet freeing again succeeds; only a null mask is reported as a
  // failure.
  EXPECT_EQ(RIPFreeSoftMaskEncoding(mask.get(), nullptr), 1);

  // An encoding moves between soft masks of the same tiles only.
  TiledImagePtr other = NewImage(R_IMG_SOFTMASK, kSize, kSize);
  ASSERT_EQ(RIPSetValueToSoftMask(other.get(), 50), 1);
  ASSERT_EQ(RIPEncodeSoftMask(other.get(), nullptr), 1);
  // Passing null detaches the encoding and hands it back, leaving the caller to hold it until it
  // is attached again.
  _RLEMASK* foreign = RIPSetSoftMaskEncoding(other.get(), nullptr);
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(other->rleMask, nullptr);
  // Getting the same pointer back means refusal, so the caller still holds the encoding. Equal
  // dimensions are not enough for it to be accepted.
  EXPECT_EQ(RIPSetSoftMaskEncoding(mask.get(), foreign), foreign);  // names other's tiles
  EXPECT_EQ(mask->rleMask, nullptr);
  // Null here means success: the encoding was taken, and there was no earlier one to return. From
  // now on it belongs to the mask again.
  EXPECT_EQ(RIPSetSoftMaskEncoding(other.get(), foreign), nullptr);
  EXPECT_EQ(other->rleMask, foreign);
  TiledImagePtr small = NewImage(R_IMG_SOFTMASK, 100, 100);
  ASSERT_EQ(RIPSetValueToSoftMask(small.get(), 255), 1);
  ASSERT_EQ(RIPEncodeSoftMask(small.get(), nullptr), 1);
  _RLEMASK* smallOwn = small->rleMask;
  EXPECT_EQ(RIPSetSoftMaskEncoding(small.get(), foreign), foreign);  // another size
  // A refused encoding must leave the existing one in place, not detach or replace it.
  EXPECT_EQ(small->rleMask, smallOwn);
  EXPECT_EQ(RIPSetSoftMaskEncoding(nullptr, foreign), nullptr);
}

// The coverage the row walker hands over for one soft mask, pixel by pixel
// (0 where it visits nothing).
std::vector<uint8_t> WalkCoverage(_RIMAGE* mask) {
  struct Walk {
    std::vector<uint8_t> coverage;
    int32_t width;
  } walk{std::vector<uint8_t>(static_cast<size_t>(mask->width) * mask->height, 0), mask->width};
  RROWCALLBACKS callbacks{};
  callbacks.userData = &walk;
  // The callback gets one horizontal span at a time. A null coverage pointer stands for full
  // coverage and is stored as 255; returning 1 lets the walk go on.
  callbacks.row = [](void* data, int x, int y, int count, const uint8_t* coverage) -> int {
    auto* w = static_cast<Walk*>(data);
    for (int i = 0; i < count; ++i) {
      w->coverage[static_cast<size_t>(y) * w->width + x + i] = coverage ? coverage[i] : 255;
    }
    return 1;
  };
  // Inclusive bounds covering the whole mask, with the last row in the top field. The same
  // rectangle also places the mask, so span positions equal mask pixels and can index the buffer
  // directly.
  const RECT rows{0, mask->height - 1, mask->width - 1, 0};
  RROWWALKER walker{};
  EXPECT_EQ(InitRowWalker(&walker, nullptr, &callbacks, &rows, nullptr, nullptr, nullptr, mask,
                          &rows, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(RunRowWalker(&walker, nullptr), 1);
  // Reached even when the checks above fail, since they do not stop the function, so the walker is
  // released on that path too.
  FreeRowWalker(&walker);
  return walk.coverage;
}

TEST_P(SoftMaskTest, RowWalkerSpansEqualWithAndWithoutEncoding) {
  std::vector<uint8_t> values;
  TiledImagePtr mask = RandomMask(5, &values, 60);
  const std::vector<uint8_t> plain = WalkCoverage(mask.get());
  // Ties the walk without an encoding to the real pixels first. Otherwise two walks that were
  // wrong in the same way could still agree.
  EXPECT_EQ(plain, values);
  ASSERT_EQ(RIPEncodeSoftMask(mask.get(), nullptr), 1);
  // With runs present the walker may skip clear stretches. The buffer starts at 0, so skipped
  // pixels still compare equal to visited zeros.
  EXPECT_TRUE(WalkCoverage(mask.get()) == plain);
}

// Parameterised tests do not run until their suite is instantiated, so removing this line would
// stop all the tests above from running.
QMKRIP_INSTANTIATE_TILED_SHARED(SoftMaskTest);

}  // namespace
