// Large fills, copies and pixel-data transfers split over every processor:
// each gives the one-thread bytes and result, reports progress from the
// calling thread only, and a cancellation leaves no tile locked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "../painter/painter_test_util.h"
#include "common/tiled_fixture.h"
#include "core/coord/rect.h"
#include "core/mt/area_split.h"
#include "core/mt/cpu_count.h"
#include "qmkrip/blit.h"
#include "qmkrip/paint.h"
#include "qmkrip/palette.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/render_state.h"

namespace {

using painter_test::ImagePtr;
using painter_test::NoTileLocked;
using painter_test::Pixels;

// An odd width leaves a partial last byte in packed rows: at one bit a pixel, 523 pixels fill 65
// bytes and 3 bits. Neither 2 nor 3 divides the 571 rows, so whole rows cannot be shared out
// equally for those counts.
constexpr int32_t kWidth = 523;
constexpr int32_t kHeight = 571;  // 298633 pixels: split on every count above 1

// Processor counts compared with the one-thread path.
std::vector<int> SplitCounts() {
  // hardware_concurrency may return 0 when the number is unknown, so 2 is the floor. The machine's
  // count stays last because other tests fetch it with back(); on a machine with 2 or 3 processors
  // it merely repeats an earlier entry.
  const int machine = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  return {2, 3, machine};
}

// Varied bytes: neighbours differ, every value appears.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  // The same size and seed give the same bytes, which lets a test build a fresh image for each run
  // and still start from equal contents.
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat quickly; with this odd
    // multiplier and odd increment the lowest bit just alternates.
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

// Runs `operation` with the processor count forced to `count`; the split
// count rises by one exactly when the operation was split.
struct CountedRun {
  // The operation's own return value as an int; 1 or RIP_OK marks success, depending on the
  // function called.
  int result;
  bool split;
};
template <class Operation>
CountedRun RunWithCPUs(int count, Operation operation) {
  // The count is forced only around the operation, so building the image before it and reading the
  // pixels after it do not run under the forced count. Any change of the run counter between the
  // two reads is taken as a split, so the operation should hold just the call being tested.
  SetForcedCPUCount(count);
  const int64_t before = AreaSplitRunCount();
  const int result = operation();
  const bool split = AreaSplitRunCount() != before;
  SetForcedCPUCount(0);
  return {result, split};
}

// Fixture for images filled from Pattern. Its tests run one call with a count of 1 as the
// baseline, then repeat it with larger counts on equal fresh images.
class AreaSplitTest : public qmkrip_test::TiledTest {
 protected:
  // RunWithCPUs resets the count itself on a normal return; this also covers an operation left by
  // an exception, so no forced count reaches the next test.
  void TearDown() override {
    SetForcedCPUCount(0);
    qmkrip_test::TiledTest::TearDown();
  }

  // An image of `type` holding pattern `seed` (tiled when the manager runs).
  ImagePtr PatternImage(uint32_t type, uint32_t seed, int32_t width = kWidth,
                        int32_t height = kHeight) {
    ImagePtr image = NewImage(type, width, height);
    // ASSERT_NE cannot be used here, since it returns without a value and this function returns an
    // image; hence the check followed by an explicit return.
    EXPECT_NE(image, nullptr);
    if (!image) return image;
    const size_t rowBytes = painter_test::RowBytes(image.get());
    std::vector<uint8_t> pixels = Pattern(rowBytes * static_cast<size_t>(height), seed);
    qmkrip_test::ClearRowTails(image.get(), pixels);
    EXPECT_TRUE(qmkrip_test::WriteImagePixels(image.get(), pixels));
    return Shared(std::move(image));
  }
};

// --------------------------------------------------------------------------
// RIPScanlineROP, RIPClearImage and RIPMemsetData

struct PaintCase {
  // One call of RIPScanlineROP. The mask flags must agree with the bits in rop, because the flags
  // choose which mask pointers are passed and also decide whether a split is expected.
  const char* name;
  uint32_t type;
  RIPROP rop;
  RECT area;        // x = left, y = bottom, w, h from its edges
  RECT clip;        // empty: the whole image
  bool runMask;     // a run-length mask given with RIPROP_USEMASK
  bool softMask;    // a soft mask given with RIPROP_USESOFTMASK
  bool ownAlpha;    // the image's own alpha image
  uint8_t opacity;  // of the render state (255: none needed)
};

TEST_P(AreaSplitTest, PaintingGivesTheOneThreadBytes) {
  const RECT whole{0, kHeight - 1, kWidth - 1, 0};
  // Rectangles are left, top, right, bottom with both edges included, so the whole image ends at
  // kWidth - 1 and kHeight - 1. The clip lies entirely inside this cut and leaves columns 31 to
  // 470 and rows 44 to 500: 440 x 457 = 201080 pixels, still expected to split.
  const RECT cut{7, 560, 515, 13};
  const RECT clip{31, 500, 470, 44};
  const PaintCase cases[] = {
      {"rgb copy", R_IMG_RGB24, RIPROP_COPY, whole, kEmptyRect, false, false, false, 255},
      {"rgb xor cut by clip", R_IMG_RGB24, RIPROP_XOR, cut, clip, false, false, false, 255},
      {"rgb through mask", R_IMG_RGB24, RIPROP_COPY | RIPROP_USEMASK, cut, kEmptyRect, true, false,
       false, 255},
      {"gray soft mask", R_IMG_GRAY8, RIPROP_MULTIPLY | RIPROP_USESOFTMASK, whole, clip, false,
       true, false, 255},
      {"rgb own alpha", R_IMG_RGB24, RIPROP_COPY, cut, kEmptyRect, false, false, true, 255},
      {"cmyk opacity", R_IMG_CMYK32, RIPROP_DARKER, cut, kEmptyRect, false, false, false, 128},
      {"one bit", R_IMG_BW1, RIPROP_COPY, cut, clip, false, false, false, 255},
      {"one bit masked xor", R_IMG_BW1, RIPROP_XOR | RIPROP_USEMASK, whole, kEmptyRect, true, false,
       false, 255},
  };
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(200, 90, 17);
  // The run lengths must add up to the row width: 13 + 7 + 300 + 203 = 523.
  _RMASK* mask = painter_test::MakeRunMask(kWidth, kHeight, {{1, 13}, {0, 7}, {1, 300}, {0, 203}});
  ASSERT_NE(mask, nullptr);
  RECT maskRect{0, kHeight - 1, kWidth - 1, 0};
  ImagePtr soft = PatternImage(R_IMG_SOFTMASK, 99, 400, 450);
  // Matches the 400 x 450 soft mask: 459 - 60 + 1 columns and 500 - 51 + 1 rows. The clip of the
  // soft mask case reaches past it on the left, on the right and at the low rows, so pixels
  // without soft mask data are compared too.
  RECT softRect{60, 500, 459, 51};

  for (const PaintCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call paints a new image from seed 5, because the operation changes its target: a second
    // XOR on the same image would act on the first one's output.
    auto paint = [&](int count, std::vector<uint8_t>* pixels, bool* locked) {
      ImagePtr image = PatternImage(c.type, 5);
      // release() gives up the smart pointer's ownership, so the alpha image is not freed at the
      // end of this statement while the image still points to it.
      if (c.ownAlpha) image->alpha = PatternImage(R_IMG_SOFTMASK, 6).release();
      if (!IsEmptyRect(c.clip)) image->clipRect = c.clip;
      _RS* rs = RIPCreateRS();
      rs->opacity = c.opacity;
      const CountedRun run = RunWithCPUs(count, [&] {
        return RIPScanlineROP(rs, image.get(), c.area.left, c.area.bottom, RectWidth(c.area),
                              RectHeight(c.area), c.runMask ? mask : nullptr, &maskRect,
                              c.softMask ? soft.get() : nullptr, &softRect, &colour, c.rop);
      });
      RIPDestroyRS(rs);
      *pixels = Pixels(image.get());
      *locked = !NoTileLocked(image.get()) || (image->alpha && !NoTileLocked(image->alpha));
      return run;
    };
    std::vector<uint8_t> expected;
    bool locked = false;
    const CountedRun single = paint(1, &expected, &locked);
    // The baseline has to succeed before anything is compared with it, so a failure here ends the
    // test.
    ASSERT_EQ(single.result, 1);
    EXPECT_FALSE(single.split);
    for (const int count : SplitCounts()) {
      std::vector<uint8_t> pixels;
      const CountedRun run = paint(count, &pixels, &locked);
      EXPECT_EQ(run.result, 1) << count;
      // A tiled COPY without masks or coverage makes its tiles solid and
      // stays on one thread.
      const bool solid = tiled() && RIPROPCode(c.rop) == RIPROP_COPY && !c.runMask && !c.softMask &&
                         !c.ownAlpha && c.opacity == 255;
      // With tiles, "rgb copy" and "one bit" are the two solid cases and must stay unsplit; the
      // other six must split. Without tiles all eight must split.
      EXPECT_EQ(run.split, !solid) << count;
      EXPECT_FALSE(locked) << count;
      EXPECT_TRUE(pixels == expected) << count << " processors";
    }
  }
  RIPDestroyMask(mask);
}

TEST_P(AreaSplitTest, ClearAndMemsetGiveTheOneThreadBytes) {
  for (const uint32_t type : {uint32_t{R_IMG_RGB24}, uint32_t{R_IMG_BW1}, uint32_t{R_IMG_GRAY8}}) {
    SCOPED_TRACE(type);
    // Both functions share this body, since the expectations on splitting, locks and the restored
    // clip rectangle are the same for them.
    auto clear = [&](int count, bool memset) {
      ImagePtr image = PatternImage(type, 8);
      image->clipRect = RECT{10, 300, 200, 20};  // cleared past it, and put back
      const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(10, 250, 77);
      const CountedRun run = RunWithCPUs(count, [&] {
        return memset ? RIPMemsetData(image.get(), 0x5A)
                      : RIPClearImage(nullptr, image.get(), &colour);
      });
      EXPECT_EQ(run.result, 1);
      EXPECT_EQ(run.split, count > 1 && !tiled());  // tiled: solid tiles
      EXPECT_TRUE(NoTileLocked(image.get()));
      EXPECT_TRUE(RectsEqual(image->clipRect, RECT{10, 300, 200, 20}));
      return Pixels(image.get());
    };
    for (const bool memset : {false, true}) {
      // Clear and memset write different values, so each has its own one-thread baseline.
      const std::vector<uint8_t> expected = clear(1, memset);
      for (const int count : SplitCounts()) {
        EXPECT_TRUE(clear(count, memset) == expected) << count << (memset ? " memset" : " clear");
      }
    }
  }
}

// --------------------------------------------------------------------------
// RIPFastBlit

TEST_P(AreaSplitTest, FastBlitGivesTheOneThreadBytes) {
  struct Case {
    const char* name;
    uint32_t type;
    // In "clipped by both", destination x -20 drops 20 columns, so destination column 0 pairs with
    // source column 25 and 523 - 25 = 498 columns overlap. Source y -9 drops 9 rows, so
    // destination row 49 pairs with source row 0 and 571 - 49 = 522 rows overlap.
    RIPLong dx, dy, w, h, sx, sy;
  } cases[] = {
      {"aligned whole", R_IMG_RGB24, 0, 0, kWidth, kHeight, 0, 0},
      {"off the grid", R_IMG_RGB24, 1, 3, 520, 560, 0, 0},
      {"clipped by both", R_IMG_GRAY8, -20, 40, 600, 600, 5, -9},
      {"rgba source offset", R_IMG_RGBA32, 100, 0, 400, kHeight, 17, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The source is only read and serves all counts, while each blit gets a new destination. The
    // different seeds make copied pixels distinguishable from those left alone.
    ImagePtr source = PatternImage(c.type, 21);
    auto blit = [&](int count, std::vector<uint8_t>* pixels) {
      ImagePtr destination = PatternImage(c.type, 22);
      const CountedRun run = RunWithCPUs(count, [&] {
        return static_cast<int>(RIPFastBlit(nullptr, destination.get(), c.dx, c.dy, c.w, c.h,
                                            source.get(), c.sx, c.sy));
      });
      EXPECT_TRUE(NoTileLocked(destination.get()) && NoTileLocked(source.get()));
      *pixels = Pixels(destination.get());
      return run;
    };
    std::vector<uint8_t> expected;
    const CountedRun single = blit(1, &expected);
    ASSERT_EQ(single.result, RIP_OK);
    for (const int count : SplitCounts()) {
      std::vector<uint8_t> pixels;
      const CountedRun run = blit(count, &pixels);
      EXPECT_EQ(run.result, RIP_OK);
      // Unlike the solid fills, a copy is expected to split with tiles as well.
      EXPECT_TRUE(run.split);
      EXPECT_TRUE(pixels == expected) << count << " processors";
    }
  }
}

// --------------------------------------------------------------------------
// RIPGetImageData and RIPSetImageData

TEST_P(AreaSplitTest, PixelDataGivesTheOneThreadBytes) {
  // Sixteen entries match four-bit indices, so each half byte of the pattern is a valid index.
  __RPALETTE* palette = RIPCreatePalette(R_PAL_COLOR, 16);
  ASSERT_NE(palette, nullptr);
  struct Case {
    const char* name;
    uint32_t type;
    // Zero also tells the make lambda to build an ordinary image instead of a paletted one.
    int bits;  // paletted images: bits per index
    // "rgb past the edges" spans columns -4 to 535 and rows -7 to 582, so it overhangs all four
    // sides. The one-bit case starts at pixel 5 of a byte and the four-bit case at the second half
    // of one, so rows cannot be moved as whole bytes.
    RIPLong x, y, w, h;
  } cases[] = {
      {"rgb inside", R_IMG_RGB24, 0, 3, 5, 511, 560},
      {"rgb past the edges", R_IMG_RGB24, 0, -4, -7, 540, 590},
      {"one bit odd start", R_IMG_BW1, 0, 5, 2, 509, 566},
      {"four bit paletted", R_IMG_PALETTED, 4, 1, 0, 521, kHeight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&](uint32_t seed) {
      if (c.bits == 0) return PatternImage(c.type, seed);
      ImagePtr image = Shared(painter_test::MakePaletted(palette, kWidth, kHeight, c.bits));
      std::vector<uint8_t> pixels = Pattern(painter_test::RowBytes(image.get()) * kHeight, seed);
      qmkrip_test::ClearRowTails(image.get(), pixels);
      EXPECT_TRUE(qmkrip_test::WriteImagePixels(image.get(), pixels));
      return image;
    };
    ImagePtr image = make(31);
    // Bits are rounded up to bytes, then to a multiple of 4. For 24 bits and width 511: 12264 bits
    // are 1533 bytes, giving 1536 with 3 bytes of padding.
    const int bytesPerLine =
        static_cast<int>(((int64_t{image->bitsPerPlane} * c.w + 7) / 8 + 3) / 4 * 4);
    const size_t size = static_cast<size_t>(bytesPerLine) * static_cast<size_t>(c.h);
    // Get: the buffer's bytes, also those no image pixel reaches.
    auto get = [&](int count, std::vector<uint8_t>* buffer) {
      *buffer = Pattern(size, 32);
      // The buffer is refilled from seed 32 before each get, so bytes the call leaves alone are
      // equal between runs, and a stray write into the padding by a split run shows as a
      // difference.
      return RunWithCPUs(count, [&] {
        return RIPGetImageDataEx(image.get(), c.x, c.y, c.w, c.h, bytesPerLine, buffer->data());
      });
    };
    std::vector<uint8_t> expectedBuffer;
    ASSERT_EQ(get(1, &expectedBuffer).result, 1);
    // Set: the image's bytes after a write from a pattern buffer.
    std::vector<uint8_t> source = Pattern(size, 33);
    // The target starts from seed 34 and the written data from seed 33, so a row that a split run
    // misses keeps bytes that differ from the baseline.
    auto set = [&](int count, std::vector<uint8_t>* pixels) {
      ImagePtr target = make(34);
      const CountedRun run = RunWithCPUs(count, [&] {
        return RIPSetImageData(target.get(), c.x, c.y, c.w, c.h, bytesPerLine, source.data(),
                               RIPROP_COPY | RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK);
      });
      EXPECT_TRUE(NoTileLocked(target.get()));
      *pixels = Pixels(target.get());
      return run;
    };
    std::vector<uint8_t> expectedPixels;
    ASSERT_EQ(set(1, &expectedPixels).result, 1);
    for (const int count : SplitCounts()) {
      std::vector<uint8_t> buffer, pixels;
      const CountedRun got = get(count, &buffer);
      EXPECT_EQ(got.result, 1);
      EXPECT_TRUE(got.split);
      EXPECT_TRUE(buffer == expectedBuffer) << "get, " << count << " processors";
      const CountedRun put = set(count, &pixels);
      EXPECT_EQ(put.result, 1);
      EXPECT_TRUE(put.split);
      EXPECT_TRUE(pixels == expectedPixels) << "set, " << count << " processors";
    }
    // Checked once after all the gets, since they share this image; each set checks its own
    // target.
    EXPECT_TRUE(NoTileLocked(image.get()));
  }
  // The paletted images were made with this palette and belong to the loop body, so they are gone
  // before it is destroyed.
  RIPDestroyPalette(palette);
}

// --------------------------------------------------------------------------
// Progress, cancellation and refused calls

struct ProgressLog {
  // Taken when the log is constructed, so the log must be created on the thread that makes the
  // painting call.
  std::thread::id caller = std::this_thread::get_id();
  std::vector<std::pair<unsigned, unsigned>> reports;
  bool offCaller = false;
  int stopAt = -1;  // the report (counted from 0) that cancels; -1 never
};

// The data argument carries the address of a ProgressLog, which must outlive the call. Returning 0
// cancels and 1 continues: with stopAt 1 the first report has index 0 and continues, the second
// has index 1 and cancels. An index is never negative, so -1 lets the call finish.
int LogProgress(unsigned position, unsigned total, unsigned long long data) {
  auto* log = reinterpret_cast<ProgressLog*>(static_cast<uintptr_t>(data));
  if (std::this_thread::get_id() != log->caller) log->offCaller = true;
  log->reports.emplace_back(position, total);
  return static_cast<int>(log->reports.size()) - 1 == log->stopAt ? 0 : 1;
}

TEST_P(AreaSplitTest, ProgressGrowsOnTheCallerAndCancellationStopsEveryBand) {
  const int machine = SplitCounts().back();
  // Again the runs fill a row: 900 + 3 + 897 = 1800. The image has 3060000 pixels, about ten times
  // the other tests' size, and must yield at least two reports for the cancelling runs.
  _RMASK* mask = painter_test::MakeRunMask(1800, 1700, {{1, 900}, {0, 3}, {1, 897}});
  RECT maskRect{0, 1699, 1799, 0};
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(1, 2, 3);
  for (const int count : {1, machine}) {
    for (const int stopAt : {-1, 1}) {
      SCOPED_TRACE(testing::Message() << count << " processors, stop at " << stopAt);
      ImagePtr image = NewImage(R_IMG_RGB24, 1800, 1700);
      // A new log for each combination keeps the report index and the positions from carrying
      // over.
      ProgressLog log;
      log.stopAt = stopAt;
      _RS* rs = RIPCreateRS();
      rs->progressProc = LogProgress;
      rs->progressData = reinterpret_cast<uintptr_t>(&log);
      const CountedRun run = RunWithCPUs(count, [&] {
        // ADD through a mask is not a solid fill, so the split is expected with tiles too.
        return RIPScanlineROP(rs, image.get(), 0, 0, 1800, 1700, mask, &maskRect, nullptr, nullptr,
                              &colour, RIPROP_ADD | RIPROP_USEMASK);
      });
      RIPDestroyRS(rs);
      EXPECT_EQ(run.result, stopAt < 0 ? 1 : 0);
      // A cancelled run still counts as split, because the work had been shared out before the
      // second report.
      EXPECT_EQ(run.split, count > 1);
      EXPECT_TRUE(NoTileLocked(image.get()));
      EXPECT_FALSE(log.offCaller);
      ASSERT_FALSE(log.reports.empty());
      for (size_t i = 1; i < log.reports.size(); ++i) {
        // Equal neighbouring positions are allowed; only a step backwards fails.
        EXPECT_GE(log.reports[i].first, log.reports[i - 1].first);
      }
      if (stopAt < 0) {
        // A completed call must end with a report whose position equals its total.
        EXPECT_EQ(log.reports.back().first, log.reports.back().second);
      } else {
        EXPECT_EQ(log.reports.size(), size_t{2});  // none after the cancelling report
      }
    }
  }
  RIPDestroyMask(mask);
}

TEST_P(AreaSplitTest, RefusedCallsWriteNothing) {
  ImagePtr image = PatternImage(R_IMG_RGB24, 41);
  // An RGB image passed where a soft mask is required; this makes the first call invalid.
  ImagePtr wrongSoftMask = PatternImage(R_IMG_RGB24, 42);
  const std::vector<uint8_t> before = Pixels(image.get());
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(9, 9, 9);
  RECT softRect{0, kHeight - 1, kWidth - 1, 0};
  const int machine = SplitCounts().back();
  const CountedRun painted = RunWithCPUs(machine, [&] {
    return RIPScanlineROP(nullptr, image.get(), 0, 0, kWidth, kHeight, nullptr, nullptr,
                          wrongSoftMask.get(), &softRect, &colour,
                          RIPROP_COPY | RIPROP_USESOFTMASK);
  });
  EXPECT_EQ(painted.result, 0);
  // No split may be counted, so the refusal has to come before the work is shared out, not from
  // inside one band while others already write.
  EXPECT_FALSE(painted.split);
  // Source and destination are the same image, which the blit must reject as an invalid argument.
  const CountedRun blit = RunWithCPUs(machine, [&] {
    return static_cast<int>(
        RIPFastBlit(nullptr, image.get(), 0, 0, kWidth, kHeight, image.get(), 0, 0));
  });
  EXPECT_EQ(blit.result, RIP_ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(blit.split);
  // A row length too short for a row is refused whole.
  std::vector<uint8_t> buffer(kWidth * 3 * kHeight);
  // The row length given is 4 bytes, while a row of 523 pixels needs 1569. The buffer is all
  // zeros, so a row written from it would show against the pattern.
  const CountedRun set = RunWithCPUs(machine, [&] {
    return RIPSetImageData(image.get(), 0, 0, kWidth, kHeight, 4, buffer.data(), RIPROP_COPY);
  });
  EXPECT_EQ(set.result, 0);
  EXPECT_FALSE(set.split);
  // One comparison covers all three calls, since none of them may change the image.
  EXPECT_TRUE(Pixels(image.get()) == before);
  EXPECT_TRUE(NoTileLocked(image.get()));
}

// TEST_P bodies run only for instantiated parameters, so this line is what makes the tests above
// execute.
QMKRIP_INSTANTIATE_TILED_SHARED(AreaSplitTest);

}  // namespace
