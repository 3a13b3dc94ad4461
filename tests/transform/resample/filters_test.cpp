// The filters on single rows and columns, the cubic weight table, masks,
// blending, paletted pairs and the refusals of RIPResample.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/alloc/alloc.h"
#include "core/mt/cpu_count.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "resample_test_util.h"
#include "transform/resample_kernels.h"

namespace {

using namespace resample_test;

// Runs RIPResample on small images and compares the bytes read back with values worked out by hand
// or by a second route. The fixture builds line images and reduces a result to one line, while the
// other tests set up their own images, masks and palettes. Modes 1 to 4 select the filter, and a
// last argument of 1 asks for compositing. Rectangles include both edges and hold the larger y in
// top. Some tests force the processor count or make allocations fail, and these settings outlast a
// call, so they must be reset before other work.
class ResampleFilterTest : public qmkrip_test::TiledTest {
 protected:
  // A gray image of w x h whose rows (or columns, when `vertical`) all hold `line`.
  TiledImagePtr LineImage(const std::vector<uint8_t>& line, int32_t repeat, bool vertical) {
    const auto n = static_cast<int32_t>(line.size());
    // The line runs down the image when `vertical` is set and across it otherwise; `repeat` is the
    // size in the other direction.
    const int32_t w = vertical ? repeat : n, h = vertical ? n : repeat;
    TiledImagePtr image = NewImage(R_IMG_GRAY8, w, h);
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x)
        pixels[static_cast<size_t>(y) * w + x] = line[vertical ? y : x];
    }
    EXPECT_TRUE(WriteImagePixels(image.get(), pixels));
    return image;
  }

  // `line` resampled to `outputs` values along one direction with `mode`;
  // the other direction (of `repeat` pixels) is copied. Every line of the
  // result must agree; the first is returned.
  std::vector<uint8_t> ResampleLine(const std::vector<uint8_t>& line, int32_t outputs,
                                    uint32_t mode, int32_t repeat, bool vertical) {
    TiledImagePtr src = LineImage(line, repeat, vertical);
    const int32_t w = vertical ? repeat : outputs, h = vertical ? outputs : repeat;
    TiledImagePtr dst = NewImage(R_IMG_GRAY8, w, h);
    // Both rectangles cover their whole image and have equal size in the `repeat` direction, so
    // scaling happens only along the line.
    const RECT srcRect = ImageBounds(src.get()), dstRect = ImageBounds(dst.get());
    EXPECT_EQ(RIPResample(nullptr, dst.get(), &dstRect, &dstRect, nullptr, nullptr, src.get(),
                          &srcRect, nullptr, nullptr, mode, 0),
              RIP_OK);
    const std::vector<uint8_t> pixels = ReadImagePixels(dst.get());
    std::vector<uint8_t> first(static_cast<size_t>(outputs));
    for (int32_t i = 0; i < outputs; ++i)
      first[i] = pixels[vertical ? static_cast<size_t>(i) * w : i];
    for (int32_t r = 0; r < repeat; ++r) {
      for (int32_t i = 0; i < outputs; ++i) {
        const uint8_t v =
            pixels[vertical ? static_cast<size_t>(i) * w + r : static_cast<size_t>(r) * w + i];
        // Stops at the first difference, so a bad image of 2000 lines reports one failure and not
        // thousands.
        if (v != first[i]) {
          ADD_FAILURE() << "line " << r << " differs at " << i;
          return first;
        }
      }
    }
    return first;
  }

  static RECT ImageBounds(const _RIMAGE* image) {
    // Edges are inclusive, so a 10 x 4 image gives {0, 3, 9, 0}: the last row is top and row 0 is
    // bottom.
    return RECT{0, image->height - 1, image->width - 1, 0};
  }
};

TEST_P(ResampleFilterTest, SingleLinesPinEveryFilter) {
  const std::vector<uint8_t> ten = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  struct Row {
    uint32_t mode;
    std::vector<uint8_t> in;
    int32_t outputs;
    std::vector<uint8_t> out;
  };
  // Halving with mode 2 averages pairs and rounds halves up: (10 + 21) / 2 = 15.5 gives 16.
  // Enlarging 10, 90 to four interpolates between pixel centres: output 1 lies a quarter of the
  // way, 10 * 0.75 + 90 * 0.25 = 30. In mode 4 output 3 sits at 1.5, where only two samples exist;
  // their weights -0.0625 and 0.5625 are divided by their sum, so (50.625 - 0.625) / 0.5 = 100, an
  // overshoot past 90.
  const std::vector<Row> rows = {
      {1, ten, 4, {0, 20, 50, 70}},  // pixels floor(j * 2.5): 0, 2, 5, 7
      {2, {10, 21, 30, 41}, 2, {16, 36}},
      {2, {10, 90}, 4, {10, 30, 70, 90}},
      {4, {10, 90}, 4, {10, 50, 90, 100}},  // the tiled cubic path
      {1, ten, 10, ten},
      {2, ten, 10, ten},
      {3, ten, 10, ten},
      {4, ten, 10, ten},
  };
  // Alone, and as the lines of images taller (or wider) than a tile and a block.
  for (const int32_t repeat : {1, 2000}) {
    // Running both directions over the same rows shows that the horizontal and vertical passes
    // round alike.
    for (const bool vertical : {false, true}) {
      for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << row.mode << " repeat " << repeat << " vertical " << vertical);
        EXPECT_EQ(ResampleLine(row.in, row.outputs, row.mode, repeat, vertical), row.out);
      }
    }
  }
}

TEST_P(ResampleFilterTest, SourceMaskWeightsAndDestinationMaskTakesCoverage) {
  TiledImagePtr src = NewImage(R_IMG_GRAY8, 2, 1);
  TiledImagePtr srcMask = NewImage(R_IMG_SOFTMASK, 2, 1);
  ASSERT_TRUE(WriteImagePixels(src.get(), {100, 200}));
  // The second pixel is fully masked, so its 200 must not reach the colour in either mode.
  ASSERT_TRUE(WriteImagePixels(srcMask.get(), {255, 0}));
  const RECT srcRect{0, 0, 1, 0}, dstRect{0, 0, 0, 0};
  struct Expect {
    uint32_t mode;
    uint8_t colour, coverage;
  };
  // The area kernel counts only unmasked samples in the coverage; the tent
  // counts the masked one too (W = 255, M = 1.5).
  for (const Expect& e : {Expect{2, 100, 255}, Expect{3, 100, 170}}) {
    // New images for each mode keep one filter's output from passing for the next one's.
    TiledImagePtr dst = NewImage(R_IMG_GRAY8, 1, 1);
    TiledImagePtr dstMask = NewImage(R_IMG_SOFTMASK, 1, 1);
    ASSERT_EQ(RIPResample(nullptr, dst.get(), &dstRect, &dstRect, dstMask.get(), &dstRect,
                          src.get(), &srcRect, srcMask.get(), &srcRect, e.mode, 0),
              RIP_OK);
    EXPECT_EQ(ReadImagePixels(dst.get()), std::vector<uint8_t>{e.colour}) << "mode " << e.mode;
    EXPECT_EQ(ReadImagePixels(dstMask.get()), std::vector<uint8_t>{e.coverage})
        << "mode " << e.mode;
  }
  // Without a source mask every written pixel is fully covered.
  for (uint32_t mode = 1; mode <= 4; ++mode) {
    TiledImagePtr dst = NewImage(R_IMG_GRAY8, 300, 3);
    TiledImagePtr dstMask = NewImage(R_IMG_SOFTMASK, 300, 3);
    const RECT wide{0, 2, 299, 0};
    ASSERT_EQ(RIPResample(nullptr, dst.get(), &wide, &wide, dstMask.get(), &wide, src.get(),
                          &srcRect, nullptr, nullptr, mode, 0),
              RIP_OK);
    // The expected size is 300 * 3 = 900 mask bytes, each 255.
    EXPECT_EQ(ReadImagePixels(dstMask.get()), std::vector<uint8_t>(900, 255)) << "mode " << mode;
  }
}

TEST_P(ResampleFilterTest, BlendingCompositesByCoverage) {
  // Equal sizes copy the source mask as the resampled coverage a.
  struct Case {
    uint8_t a, d;
    uint8_t colour, coverage;
  };
  // The source weight is 255 * a and the destination weight (255 - a) * d, here 32640 and 25400
  // for a = 128 and d = 200. The colour is 7798000 / 58040, cut to 134, and the coverage 58040 /
  // 255, cut to 227. The weights keep their factor of 255 until the end so that only one division
  // loses a fraction.
  const int64_t ws = 255 * 128, wd = 127 * 200;
  const auto mixed = static_cast<uint8_t>((50 * wd + 200 * ws) / (wd + ws));
  const auto mixedCoverage = static_cast<uint8_t>((wd + ws) / 255);
  // At a = 0 the destination keeps both its colour and its coverage; at a = 255 the source
  // replaces both, whatever d was.
  for (const Case& c :
       {Case{0, 77, 50, 77}, Case{255, 77, 200, 255}, Case{128, 200, mixed, mixedCoverage}}) {
    TiledImagePtr src = NewImage(R_IMG_GRAY8, 1, 1), srcMask = NewImage(R_IMG_SOFTMASK, 1, 1);
    TiledImagePtr dst = NewImage(R_IMG_GRAY8, 1, 1), dstMask = NewImage(R_IMG_SOFTMASK, 1, 1);
    ASSERT_TRUE(WriteImagePixels(src.get(), {200}));
    ASSERT_TRUE(WriteImagePixels(srcMask.get(), {c.a}));
    ASSERT_TRUE(WriteImagePixels(dst.get(), {50}));
    ASSERT_TRUE(WriteImagePixels(dstMask.get(), {c.d}));
    const RECT r{0, 0, 0, 0};
    // The final 1 turns compositing on. The destination mask is read as the old coverage d and
    // then overwritten with the new one.
    ASSERT_EQ(RIPResample(nullptr, dst.get(), &r, &r, dstMask.get(), &r, src.get(), &r,
                          srcMask.get(), &r, 2, 1),
              RIP_OK);
    EXPECT_EQ(ReadImagePixels(dst.get()), std::vector<uint8_t>{c.colour}) << "a " << int{c.a};
    EXPECT_EQ(ReadImagePixels(dstMask.get()), std::vector<uint8_t>{c.coverage}) << "a " << int{c.a};
  }
}

TEST_P(ResampleFilterTest, OutputsWithoutWeightKeepTheDestination) {
  // A source mask of zeros, with and without a destination mask: nothing is
  // written; a rectangle reaching past the source leaves the part beyond.
  TiledImagePtr src = NewImage(R_IMG_RGB24, 150, 150);
  // Nothing is written to this mask, so the test relies on new images starting at zero.
  TiledImagePtr srcMask = NewImage(R_IMG_SOFTMASK, 150, 150);
  std::mt19937 rng(7);
  ASSERT_TRUE(WriteImagePixels(src.get(), RandomPixels({R_IMG_RGB24, 3, 1}, 150, 150, rng)));
  const std::vector<uint8_t> before = RandomPixels({R_IMG_RGB24, 3, 1}, 130, 130, rng);
  const RECT srcRect{0, 149, 149, 0}, dstRect{0, 129, 129, 0};
  for (uint32_t mode = 1; mode <= 4; ++mode) {
    // The first call must leave this image equal to `before`, so the second call can start from
    // the same known pixels.
    TiledImagePtr dst = NewImage(R_IMG_RGB24, 130, 130);
    ASSERT_TRUE(WriteImagePixels(dst.get(), before));
    ASSERT_EQ(RIPResample(nullptr, dst.get(), &dstRect, &dstRect, nullptr, nullptr, src.get(),
                          &srcRect, srcMask.get(), &srcRect, mode, 0),
              RIP_OK);
    EXPECT_EQ(ReadImagePixels(dst.get()), before) << "mode " << mode;
    // The right half of this source rectangle lies past the image.
    const RECT past{75, 149, 224, 0};
    // The 150 source columns start at 75 and the image ends at 149, so half of them exist. Over
    // 130 outputs the edge falls at x = 65.
    ASSERT_EQ(RIPResample(nullptr, dst.get(), &dstRect, &dstRect, nullptr, nullptr, src.get(),
                          &past, nullptr, nullptr, mode, 0),
              RIP_OK);
    const std::vector<uint8_t> after = ReadImagePixels(dst.get());
    for (int32_t y = 0; y < 130; ++y) {
      // Checking starts at 80, not 65, because a filter near the edge may still reach real
      // samples. Output 80 lies at about 75 + 80 * 150 / 130 = 167, well past the last column.
      for (int32_t x = 80; x < 130; ++x) {
        const size_t i = (static_cast<size_t>(y) * 130 + x) * 3;
        ASSERT_EQ(std::memcmp(&after[i], &before[i], 3), 0)
            << "mode " << mode << " at " << x << ", " << y;
      }
    }
  }
}

TEST_P(ResampleFilterTest, ListedCases) {
  TiledImagePtr src = NewImage(R_IMG_GRAY8, 20, 20);
  TiledImagePtr dst = NewImage(R_IMG_GRAY8, 40, 40);
  std::mt19937 rng(3);
  ASSERT_TRUE(WriteImagePixels(src.get(), RandomPixels({R_IMG_GRAY8, 1, 1}, 20, 20, rng)));
  const std::vector<uint8_t> before = RandomPixels({R_IMG_GRAY8, 1, 1}, 40, 40, rng);
  ASSERT_TRUE(WriteImagePixels(dst.get(), before));
  const RECT srcRect{0, 19, 19, 0}, dstRect{0, 39, 39, 0};
  // This clip lies wholly outside the 40 x 40 destination. Having nothing to draw counts as
  // success, not as an error.
  const RECT missing{50, 70, 60, 45};
  EXPECT_EQ(RIPResample(nullptr, dst.get(), &missing, &dstRect, nullptr, nullptr, src.get(),
                        &srcRect, nullptr, nullptr, 2, 0),
            RIP_OK);
  // Mode 5 is just past the last valid mode.
  EXPECT_EQ(RIPResample(nullptr, dst.get(), &dstRect, &dstRect, nullptr, nullptr, src.get(),
                        &srcRect, nullptr, nullptr, 5, 0),
            RIP_ERR_INVALID_ARGUMENT);
  // Neither the empty clip nor the refused mode may change a pixel.
  EXPECT_EQ(ReadImagePixels(dst.get()), before);

  // A progress callback that cancels at its first report after the start.
  _RS* rs = RIPCreateRS();
  ASSERT_NE(rs, nullptr);
  // A return of 1 continues and 0 cancels. Position 0 is let through so that the cancel arrives
  // while work is under way, not at the opening report.
  rs->progressProc = [](unsigned position, unsigned, unsigned long long) {
    return position == 0 ? 1 : 0;
  };
  TiledImagePtr big = NewImage(R_IMG_GRAY8, 400, 400);
  const RECT bigRect{0, 399, 399, 0};
  // On one processor (the tiled cubic path of mode 4 would otherwise run
  // two halves, whose failure the tile parser reports as a failed split).
  SetForcedCPUCount(1);
  // Modes 2 and 4 take different paths, and both must pass the cancel on as its own error code.
  for (uint32_t mode : {2u, 4u}) {
    EXPECT_EQ(RIPResample(rs, big.get(), &bigRect, &bigRect, nullptr, nullptr, src.get(), &srcRect,
                          nullptr, nullptr, mode, 0),
              RIP_ERR_CANCELLED)
        << "mode " << mode;
  }
  // Drops the forced count so that later tests do not run on one processor. The loop above uses
  // EXPECT, which does not return on failure, so this line is still reached.
  SetForcedCPUCount(0);
  RIPDestroyRS(rs);
}

TEST_P(ResampleFilterTest, BadArgumentsAreRefusedBeforeAnythingIsWritten) {
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, 10, 10), spot = NewImage(R_IMG_SPOT8, 10, 10);
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, 10, 10);
  TiledImagePtr f1 = NewImage(R_IMG_FLOAT32, 10, 10), f2 = NewImage(R_IMG_FLOAT32, 10, 10);
  // The two float images are alike except for this value range, which is what makes the pair
  // unacceptable below.
  ASSERT_EQ(RIPSetFloat32ImageMapping(f2.get(), 0.0f, 2.0f), 1);
  const RECT r{0, 9, 9, 0};
  // A short name for a null rectangle keeps the table below in columns.
  const RECT* n = nullptr;
  struct Bad {
    _RIMAGE* dst;
    const RECT *clip, *dstRect;
    _RIMAGE* dstMask;
    const RECT* dstMaskRect;
    _RIMAGE* src;
    const RECT* srcRect;
    _RIMAGE* srcMask;
    const RECT* srcMaskRect;
  };
  // Each row spoils one thing in a call that would otherwise be valid: a null image or rectangle,
  // a mask without its rectangle, a pair that does not match, or a mask of the wrong type.
  const std::vector<Bad> bad = {
      {nullptr, &r, &r, nullptr, n, gray.get(), &r, nullptr, n},
      {gray.get(), n, &r, nullptr, n, gray.get(), &r, nullptr, n},
      {gray.get(), &r, n, nullptr, n, gray.get(), &r, nullptr, n},
      {gray.get(), &r, &r, nullptr, n, nullptr, &r, nullptr, n},
      {gray.get(), &r, &r, nullptr, n, gray.get(), n, nullptr, n},
      {gray.get(), &r, &r, spot.get(), n, gray.get(), &r, nullptr, n},
      {gray.get(), &r, &r, nullptr, n, gray.get(), &r, spot.get(), n},
      {gray.get(), &r, &r, nullptr, n, rgb.get(), &r, nullptr, n},      // types differ
      {f1.get(), &r, &r, nullptr, n, f2.get(), &r, nullptr, n},         // float ranges differ
      {gray.get(), &r, &r, rgb.get(), &r, gray.get(), &r, nullptr, n},  // a mask of colour
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    const Bad& b = bad[i];
    EXPECT_EQ(RIPResample(nullptr, b.dst, b.clip, b.dstRect, b.dstMask, b.dstMaskRect, b.src,
                          b.srcRect, b.srcMask, b.srcMaskRect, 2, 0),
              RIP_ERR_INVALID_ARGUMENT)
        << "case " << i;
  }
  // Rectangles at the ends of the 32-bit range resample what lies in the images.
  const RECT huge{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN}, tall{0, INT32_MAX, 9, INT32_MIN};
  for (uint32_t mode = 1; mode <= 4; ++mode) {
    // The huge rectangle is 2^32 pixels wide and high, a size that does not fit in 32 bits, so
    // these pairs exercise the size and scale arithmetic. The tall one does so in y only, with an
    // ordinary width of 10.
    for (const auto& [d, s2] : {std::pair{huge, r}, std::pair{r, huge}, std::pair{huge, huge},
                                std::pair{tall, r}, std::pair{r, tall}}) {
      // The clip stays at 10 x 10, which bounds the pixels written however large the rectangles
      // are.
      const RIPErrorCodeType result = RIPResample(nullptr, gray.get(), &r, &d, nullptr, nullptr,
                                                  spot.get(), &s2, nullptr, nullptr, mode, 0);
      // Whether any sample lands inside the source depends on the pair, so success and "nothing to
      // resample" are both accepted, but no other code is.
      EXPECT_TRUE(result == RIP_OK || result == RIP_ERR_GENERAL)
          << "mode " << mode << ": " << result;
    }
  }
  // Spot plates and soft masks count as gray.
  EXPECT_EQ(RIPResample(nullptr, gray.get(), &r, &r, nullptr, nullptr, spot.get(), &r, nullptr,
                        nullptr, 3, 0),
            RIP_OK);
  // A source rectangle beside its image has nothing to resample.
  const RECT beside{20, 9, 29, 0};
  // An empty source is an error, unlike the empty clip in ListedCases, which returns RIP_OK.
  EXPECT_EQ(RIPResample(nullptr, gray.get(), &r, &r, nullptr, nullptr, spot.get(), &beside, nullptr,
                        nullptr, 3, 0),
            RIP_ERR_GENERAL);
}

TEST_P(ResampleFilterTest, FailedAllocationsGiveOutOfMemory) {
  // Each allocation of a call fails in turn: the call fails (5, or 3 where a
  // tile's block cannot be made) and leaks nothing, until it succeeds.
  std::mt19937 rng(29);
  TiledImagePtr src = NewImage(R_IMG_RGB24, 150, 120), srcMask = NewImage(R_IMG_SOFTMASK, 150, 120);
  TiledImagePtr dst = NewImage(R_IMG_RGB24, 260, 200), dstMask = NewImage(R_IMG_SOFTMASK, 260, 200);
  ASSERT_TRUE(WriteImagePixels(src.get(), RandomPixels({R_IMG_RGB24, 3, 1}, 150, 120, rng)));
  const RECT s{0, 119, 149, 0}, d{0, 199, 259, 0};
  for (uint32_t mode : {1u, 2u, 4u}) {
    for (const bool masks : {false, true}) {
      bool succeeded = false;
      // The index says how many allocations succeed before one fails. It grows by one per round
      // until a call finishes without reaching the failure; 200 only keeps the loop finite.
      for (int after = 0; after < 200 && !succeeded; ++after) {
        FailAllocations(1, after);
        const RIPErrorCodeType r = RIPResample(
            nullptr, dst.get(), &d, &d, masks ? dstMask.get() : nullptr, masks ? &d : nullptr,
            src.get(), &s, masks ? srcMask.get() : nullptr, masks ? &s : nullptr, mode, 1);
        // No failures left pending means the planned one was used up by the call. This has to be
        // read before the reset on the next statement clears it.
        const bool failed = PendingAllocationFailures() == 0;
        // Cleared before the checks, so that an unused failure cannot hit an allocation made by
        // the test itself.
        FailAllocations(0);
        // The failure was never reached, so the call made no more than `after` allocations and
        // every one of them has already been failed in an earlier round.
        if (!failed) {
          EXPECT_EQ(r, RIP_OK) << "mode " << mode;
          succeeded = true;
        } else {
          // A tile block that cannot be allocated fails its lock (3).
          EXPECT_TRUE(r == RIP_ERR_OUT_OF_MEMORY || r == RIP_ERR_TILE_LOCK)
              << "mode " << mode << " allocation " << after << ": " << r;
        }
      }
      // Catches a call that still fails, or still allocates, after 200 rounds.
      EXPECT_TRUE(succeeded) << "mode " << mode;
    }
  }
}

// A palette of black, white, mid gray and white again, so that a trip
// through RGB turns index 3 into index 1.
std::unique_ptr<__RPALETTE, CleanupRPalette> TestPalette(int16_t count) {
  std::unique_ptr<__RPALETTE, CleanupRPalette> palette(RIPCreatePalette(4, count));
  RIPSetPaletteEntry(palette.get(), 0, 0, 0, 0);
  RIPSetPaletteEntry(palette.get(), 1, 255, 255, 255);
  if (count > 2) {
    RIPSetPaletteEntry(palette.get(), 2, 128, 128, 128);
    RIPSetPaletteEntry(palette.get(), 3, 255, 255, 255);
  }
  // The remaining entries go from (60, 0, 195) at index 4 to (225, 0, 30) at 15. All differ from
  // each other and from the grays, so a trip through RGB leads back to the same index.
  for (int16_t i = 4; i < count; ++i) {
    RIPSetPaletteEntry(palette.get(), static_cast<uint16_t>(i), static_cast<uint8_t>(i * 15), 0,
                       static_cast<uint8_t>(255 - i * 15));
  }
  return palette;
}

TEST_P(ResampleFilterTest, PalettedPairsKeepIndicesOrGoThroughRGB) {
  for (const int bits : {8, 4, 1}) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    // One-bit images can address two entries only, so the duplicate white at index 3 exists just
    // for 8 and 4 bits.
    auto palette = TestPalette(bits == 1 ? 2 : 16);
    const int32_t w = 700, h = 90;  // several tiles of every depth
    TiledImagePtr src = Shared(TiledImagePtr(
        RIPCreatePalettedImageEx2(palette.get(), w, h, bits, 1, 3780, 3780, 1, nullptr, nullptr)));
    TiledImagePtr dst = Shared(TiledImagePtr(RIPCreatePalettedImageEx2(
        palette.get(), w * 2, h, bits, 1, 3780, 3780, 1, nullptr, nullptr)));
    ASSERT_TRUE(src && dst);
    // Indices as ReadImagePixels packs them.
    std::mt19937 rng(bits);
    const int maxIndex = bits == 1 ? 1 : 15;
    std::vector<uint8_t> indices(static_cast<size_t>(w) * h);
    // Indices stay within the 16 palette entries even at 8 bits, so each one names a defined
    // colour.
    for (uint8_t& v : indices) v = static_cast<uint8_t>(rng() % (maxIndex + 1));
    auto pack = [&](const std::vector<uint8_t>& v, int32_t width) {
      // Rows are padded to whole bytes: 700 pixels of 1 bit need 87.5 bytes and take 88.
      const size_t rowBytes = (static_cast<size_t>(width) * bits + 7) / 8;
      std::vector<uint8_t> out(rowBytes * h, 0);
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < width; ++x) {
          const size_t bit = static_cast<size_t>(x) * bits;
          // The leftmost pixel goes into the highest bits. At 4 bits, x = 1 starts at bit 4 and is
          // shifted by 8 - 4 - 4 = 0, into the low half of byte 0.
          out[y * rowBytes + bit / 8] |=
              static_cast<uint8_t>(v[static_cast<size_t>(y) * width + x] << (8 - bits - bit % 8));
        }
      }
      return out;
    };
    ASSERT_TRUE(WriteImagePixels(src.get(), pack(indices, w)));
    const RECT srcRect{0, h - 1, w - 1, 0}, dstRect{0, h - 1, 2 * w - 1, 0};
    std::vector<uint8_t> doubled(static_cast<size_t>(2 * w) * h), viaRGB(doubled.size());
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < 2 * w; ++x) {
        // Doubling the width with mode 1 repeats each source pixel, as output x reads column x /
        // 2.
        const uint8_t v = indices[static_cast<size_t>(y) * w + x / 2];
        doubled[static_cast<size_t>(y) * 2 * w + x] = v;
        // Indices 1 and 3 are both white, and matching the colour to the palette finds 1 first.
        viaRGB[static_cast<size_t>(y) * 2 * w + x] = v == 3 ? 1 : v;
      }
    }
    // Without compositing, mode 1 copies the indices themselves, so index 3 survives.
    ASSERT_EQ(RIPResample(nullptr, dst.get(), &dstRect, &dstRect, nullptr, nullptr, src.get(),
                          &srcRect, nullptr, nullptr, 1, 0),
              RIP_OK);
    EXPECT_EQ(ReadImagePixels(dst.get()), pack(doubled, 2 * w));
    // The same call with compositing on goes through RGB, even without masks. At 1 bit there is no
    // index 3, so both expectations are equal there.
    ASSERT_EQ(RIPResample(nullptr, dst.get(), &dstRect, &dstRect, nullptr, nullptr, src.get(),
                          &srcRect, nullptr, nullptr, 1, 1),
              RIP_OK);
    EXPECT_EQ(ReadImagePixels(dst.get()), pack(viaRGB, 2 * w));
  }
  // Filtered: black and white average to the mid gray entry.
  auto palette = TestPalette(16);
  TiledImagePtr src(
      RIPCreatePalettedImageEx2(palette.get(), 2, 1, 8, 1, 3780, 3780, 1, nullptr, nullptr));
  TiledImagePtr dst(
      RIPCreatePalettedImageEx2(palette.get(), 1, 1, 8, 1, 3780, 3780, 1, nullptr, nullptr));
  // Averaging the colours gives (0 + 255) / 2 = 127.5, rounded to 128, which is entry 2. Averaging
  // the indices 0 and 1 could never give 2, so the result shows that filtering works on colours.
  ASSERT_TRUE(WriteImagePixels(src.get(), {0, 1}));
  const RECT s{0, 0, 1, 0}, d{0, 0, 0, 0};
  ASSERT_EQ(RIPResample(nullptr, dst.get(), &d, &d, nullptr, nullptr, src.get(), &s, nullptr,
                        nullptr, 2, 0),
            RIP_OK);
  EXPECT_EQ(ReadImagePixels(dst.get()), std::vector<uint8_t>{2});
}

TEST_P(ResampleFilterTest, OneBitPairsWorkInGray) {
  TiledImagePtr src = NewImage(R_IMG_BW1, 2, 1), dst = NewImage(R_IMG_BW1, 4, 1);
  ASSERT_TRUE(WriteImagePixels(src.get(), {0x40}));  // black, white
  const RECT s{0, 0, 1, 0}, d{0, 0, 3, 0};
  ASSERT_EQ(RIPResample(nullptr, dst.get(), &d, &d, nullptr, nullptr, src.get(), &s, nullptr,
                        nullptr, 1, 0),
            RIP_OK);
  // Each pixel is doubled to black, black, white, white, or 0011 in the high bits of the byte.
  EXPECT_EQ(ReadImagePixels(dst.get()), std::vector<uint8_t>{0x30});
}

TEST_P(ResampleFilterTest, AnImageResampledOntoItselfReadsItsOldPixels) {
  std::mt19937 rng(23);
  const std::vector<uint8_t> pixels = RandomPixels({R_IMG_RGB24, 3, 1}, 200, 150, rng);
  for (uint32_t mode = 1; mode <= 4; ++mode) {
    TiledImagePtr image = NewImage(R_IMG_RGB24, 200, 150),
                  expected = NewImage(R_IMG_RGB24, 200, 150);
    TiledImagePtr original = NewImage(R_IMG_RGB24, 200, 150);
    // All three images start from the same bytes, so any difference at the end comes from reading
    // and writing one image at once.
    for (_RIMAGE* i : {image.get(), expected.get(), original.get()})
      ASSERT_TRUE(WriteImagePixels(i, pixels));
    // The source covers x and y from 0 to 99, the destination x from 20 and y from 10, so they
    // overlap, and pixels written early would be read again later if the source were not kept.
    const RECT s{0, 99, 99, 0}, d{20, 149, 199, 10};
    ASSERT_EQ(RIPResample(nullptr, image.get(), &d, &d, nullptr, nullptr, image.get(), &s, nullptr,
                          nullptr, mode, 0),
              RIP_OK);
    // The reference run reads a separate image that is never written, so it cannot see its own
    // output.
    ASSERT_EQ(RIPResample(nullptr, expected.get(), &d, &d, nullptr, nullptr, original.get(), &s,
                          nullptr, nullptr, mode, 0),
              RIP_OK);
    EXPECT_EQ(ReadImagePixels(image.get()), ReadImagePixels(expected.get())) << "mode " << mode;
  }
}

TEST_P(ResampleFilterTest, TiledCubicPathGivesTheBytesOfOneProcessor) {
  // 420 x 310 destination pixels: the tile parser splits them in two halves.
  std::mt19937 rng(17);
  for (const TypeInfo& t :
       {TypeInfo{R_IMG_RGB24, 3, 1}, TypeInfo{R_IMG_GRAY8, 1, 1}, TypeInfo{R_IMG_CMYK32, 4, 1}}) {
    TiledImagePtr src = NewImage(t.type, 130, 97);
    ASSERT_TRUE(WriteImagePixels(src.get(), RandomPixels(t, 130, 97, rng)));
    const std::vector<uint8_t> before = RandomPixels(t, 430, 320, rng);
    std::vector<uint8_t> results[2];
    for (int run = 0; run < 2; ++run) {
      // The first run uses one processor and the second eight, which lets the work be split. Where
      // the halves meet must not show in the bytes.
      SetForcedCPUCount(run == 0 ? 1 : 8);
      TiledImagePtr dst = NewImage(t.type, 430, 320);
      ASSERT_TRUE(WriteImagePixels(dst.get(), before));
      // The destination is set in from the image edges, so comparing whole images also covers the
      // border that must stay as it was.
      const RECT s{3, 95, 127, 2}, d{5, 314, 424, 5};
      ASSERT_EQ(RIPResample(nullptr, dst.get(), &d, &d, nullptr, nullptr, src.get(), &s, nullptr,
                            nullptr, 4, 0),
                RIP_OK);
      results[run] = ReadImagePixels(dst.get());
    }
    SetForcedCPUCount(0);
    EXPECT_EQ(results[0], results[1]) << "type " << t.type;
    // Two runs that wrote nothing would also be equal, so the result must differ from the starting
    // pixels.
    EXPECT_NE(results[0], before);
  }
}

// The tests above are TEST_P and get their parameters here; without this line they would not run.
QMKRIP_INSTANTIATE_TILED_SHARED(ResampleFilterTest);

}  // namespace
