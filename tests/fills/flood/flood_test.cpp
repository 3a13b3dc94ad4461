// The one-bit flood fills: the region against OpenCV's flood fill on gray
// and RGB images (tiles, solid tiles), the tolerance tables and their edge
// cases, limits from masks and alpha images, paletted pixels, the large maze,
// progress and cancelling, the fill with a fill mode, and failures.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "fills/flood/flood_fill.h"
#include "fills/flood/flood_tables.h"
#include "masks/softmask.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/flood.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Floods synthetic images from a seed and compares the one-bit mask, unpacked to a byte per pixel,
// with a known count or with OpenCV's result. The parameterised fixture paints the scenes and
// wraps the mask call, while a second fixture covers the tolerance tables, failures and threads
// without parameters. Limits are tested by hanging masks and alpha images on the image itself,
// since the flood reads them from there. The progress test records its calls in globals, which
// have to be reset before each run.
struct DestroyFillMode {
  void operator()(_RFILLMODE* f) const { RIPDestroyFillMode(f); }
};
using FillModePtr = std::unique_ptr<_RFILLMODE, DestroyFillMode>;

// The region accepts colours from the seed minus start to the seed plus end, channel by channel
// for RGB. Rule 0 is four-connected and rule 2 eight-connected. The stop colour does not affect
// the mask.
FillModePtr Tolerance(const CLR_COLORSPEC& start, const CLR_COLORSPEC& end, uint32_t rule = 0) {
  const CLR_COLORSPEC stop = CLR_COLORSPEC::MakeRGB(255, 0, 0);
  return FillModePtr(RIPCreateFillMode(2, 1, 1, &stop, nullptr, &start, &end, 0, 0, 0, 0, nullptr,
                                       nullptr, rule));
}

// The bits of a one-bit image as one byte per pixel (0 / 1), rows bottom-up.
std::vector<uint8_t> Bits(_RIMAGE* bw) {
  const std::vector<uint8_t> packed = ReadImagePixels(bw);
  // Packed rows are rounded up to whole bytes, so a width of 301 takes 38 bytes. Leaving out the
  // rounding would shift every later row.
  const size_t rowBytes = (size_t(bw->width) + 7) / 8;
  std::vector<uint8_t> out(size_t(bw->width) * bw->height);
  for (int32_t y = 0; y < bw->height; ++y) {
    for (int32_t x = 0; x < bw->width; ++x) {
      // The highest bit is the leftmost pixel: x = 10 is read from byte 1 with a shift of 5.
      out[size_t(y) * bw->width + x] = (packed[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
    }
  }
  return out;
}

size_t Count(const std::vector<uint8_t>& v) {
  size_t n = 0;
  for (uint8_t b : v) n += b != 0;
  return n;
}

class FloodTest : public qmkrip_test::TiledTest {
 protected:
  // Blocks of random colour with a little noise, and a few rectangles
  // painted over whole tiles, which become solid tiles on tiled images.
  TiledImagePtr Scene(uint32_t type, int32_t w, int32_t h, uint32_t seed) {
    TiledImagePtr image = NewImage(type, w, h);
    // A fixed seed makes the scene the same on every run, so a failing trial can be repeated.
    std::mt19937 rng(seed);
    std::vector<uint8_t> p = ReadImagePixels(image.get());
    const int channels = type == R_IMG_RGB24 ? 3 : 1;
    for (int32_t by = 0; by < h; by += 37) {
      for (int32_t bx = 0; bx < w; bx += 53) {
        uint8_t base[3];
        // One of 0, 60, 120 or 180. All three values are drawn for gray images too, although only
        // the first is used.
        for (uint8_t& b : base) b = uint8_t(rng() % 4 * 60);
        for (int32_t y = by; y < std::min(h, by + 37); ++y) {
          for (int32_t x = bx; x < std::min(w, bx + 53); ++x) {
            for (int c = 0; c < channels; ++c) {
              // Noise adds 0 to 11, so pixels of one level are at most 11 apart and pixels of
              // different levels at least 49. Tolerances below 30 thus never bridge two levels,
              // but small ones leave ragged holes inside a block, which is a harder case for the
              // flood.
              p[(size_t(y) * w + x) * channels + c] = uint8_t(base[c] + rng() % 12);
            }
          }
        }
      }
    }
    EXPECT_TRUE(WriteImagePixels(image.get(), p));
    // The rectangles start at (100, 50), (390, 350) and (680, 650). On a 1000 x 1000 scene the
    // last one runs past the edge, and on 600 x 600 it lies wholly outside; painting still has to
    // return 1.
    for (int i = 0; i < 3; ++i) {
      const CLR_COLORSPEC c = type == R_IMG_RGB24 ? CLR_COLORSPEC::MakeRGB(0, 60, 120)
                                                  : CLR_COLORSPEC::MakeGRAY(60);
      EXPECT_EQ(RIPScanlineROP(nullptr, image.get(), 100 + i * 290, 50 + i * 300, 420, 380,
                               nullptr, nullptr, nullptr, nullptr, &c, 0),
                1);
    }
    return image;
  }
  std::vector<uint8_t> Flood(_RIMAGE* image, const _RFILLMODE* fm, int32_t x, int32_t y) {
    std::unique_ptr<_RIMAGE, CleanupRImage> bits(
        RIPCreateBWFloodMask(nullptr, image, const_cast<_RFILLMODE*>(fm), x, y, nullptr));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // On failure the empty vector makes Count give 0; code that indexes the result needs a mask.
    EXPECT_NE(bits, nullptr);
    return bits ? Bits(bits.get()) : std::vector<uint8_t>{};
  }
};

// The region equals cv::floodFill's with a fixed range, row for row.
TEST_P(FloodTest, MatchesOpenCVFloodFill) {
  for (const uint32_t type : {uint32_t{R_IMG_GRAY8}, uint32_t{R_IMG_RGB24}}) {
    const int32_t w = 1000, h = 1000;
    TiledImagePtr image = Scene(type, w, h, type * 7);
    const std::vector<uint8_t> pixels = ReadImagePixels(image.get());
    const int cvType = type == R_IMG_RGB24 ? CV_8UC3 : CV_8UC1;
    // The matrix wraps the vector without copying, so pixels must outlive it. That works because
    // rows of 1000 or 3000 bytes carry no padding.
    cv::Mat up(h, w, cvType, const_cast<uint8_t*>(pixels.data())), mat;
    cv::flip(up, mat, 0);  // rows top-down
    std::mt19937 rng(type);
    for (int trial = 0; trial < 6; ++trial) {
      const int32_t x = int32_t(rng() % w), y = int32_t(rng() % h);
      // Separate values below and above, and per channel, so that mixing up start and end or two
      // channels changes the region.
      const uint8_t lo[3] = {uint8_t(rng() % 30), uint8_t(rng() % 30), uint8_t(rng() % 30)};
      const uint8_t hi[3] = {uint8_t(rng() % 30), uint8_t(rng() % 30), uint8_t(rng() % 30)};
      // Even trials are four-connected, odd ones eight-connected.
      const uint32_t rule = trial % 2 ? 2 : 0;
      // Start and end colours in R, G, B; OpenCV's differences in B, G, R.
      FillModePtr fm = type == R_IMG_RGB24
                           ? Tolerance(CLR_COLORSPEC::MakeRGB(lo[0], lo[1], lo[2]),
                                       CLR_COLORSPEC::MakeRGB(hi[0], hi[1], hi[2]), rule)
                           : Tolerance(CLR_COLORSPEC::MakeGRAY(lo[0]),
                                       CLR_COLORSPEC::MakeGRAY(hi[0]), rule);
      const std::vector<uint8_t> ours = Flood(image.get(), fm.get(), x, y);
      // OpenCV wants a mask two larger each way, and non-zero entries block the fill, so every
      // trial needs a fresh zero mask.
      cv::Mat mask = cv::Mat::zeros(h + 2, w + 2, CV_8UC1);
      const cv::Scalar loDiff = type == R_IMG_RGB24 ? cv::Scalar(lo[2], lo[1], lo[0])
                                                    : cv::Scalar(lo[0]);
      const cv::Scalar upDiff = type == R_IMG_RGB24 ? cv::Scalar(hi[2], hi[1], hi[0])
                                                    : cv::Scalar(hi[0]);
      // The row is flipped to match the top-down copy. The fixed range compares each pixel with
      // the seed and not with its neighbour. Mask-only leaves the picture unchanged for the next
      // trial, and 1 << 8 makes the filled mask value 1, directly comparable with our bytes.
      cv::floodFill(mat, mask, cv::Point(x, h - 1 - y), cv::Scalar(), nullptr, loDiff, upDiff,
                    (rule == 2 ? 8 : 4) | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY |
                        (1 << 8));
      size_t differ = 0, filled = 0;
      for (int32_t yy = 0; yy < h; ++yy) {
        for (int32_t xx = 0; xx < w; ++xx) {
          // Undoes the flip and skips the one-pixel border: our row 0 is mask row 1000, and column
          // 0 is mask column 1.
          const uint8_t want = mask.at<uint8_t>(h - 1 - yy + 1, xx + 1);
          differ += want != ours[size_t(yy) * w + xx];
          filled += want;
        }
      }
      EXPECT_EQ(differ, 0u) << "type " << type << " trial " << trial << " filled " << filled;
    }
  }
}

// Two squares touching at a corner: joined only eight-connected.
TEST_P(FloodTest, CornerJoinsOnlyEightConnected) {
  TiledImagePtr image = NewImage(R_IMG_GRAY8, 200, 150);
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255), black = CLR_COLORSPEC::MakeGRAY(0);
  ASSERT_EQ(RIPMemsetData(image.get(), 255), 1);
  // Inclusive corners in the order left, top, right, bottom. The squares cover 10 to 59 and 60 to
  // 109 both ways, so only the pixels (59, 59) and (60, 60) meet.
  for (const RECT& r : {RECT{10, 59, 59, 10}, RECT{60, 109, 109, 60}}) {
    ASSERT_EQ(RIPScanlineROP(nullptr, image.get(), r.left, r.bottom, 50, 50, nullptr, nullptr,
                             nullptr, nullptr, &black, 0),
              1);
  }
  (void)white;
  const CLR_COLORSPEC zero = CLR_COLORSPEC::MakeGRAY(0);
  EXPECT_EQ(Count(Flood(image.get(), Tolerance(zero, zero, 0).get(), 20, 20)), 2500u);
  // The diagonal step adds the second square: 2 * 50 * 50 = 5000.
  EXPECT_EQ(Count(Flood(image.get(), Tolerance(zero, zero, 2).get(), 20, 20)), 5000u);
}

// Black start and end colours fill only the seed's exact colour; a window
// past 255 is cut; an accept-all start colour fills everything.
TEST_P(FloodTest, WindowsAndAcceptAll) {
  TiledImagePtr image = NewImage(R_IMG_RGB24, 120, 100);
  std::vector<uint8_t> p = ReadImagePixels(image.get());
  for (size_t i = 0; i < p.size(); i += 3) {
    const size_t x = (i / 3) % 120;
    // Blue and green are constant; red is 250, 255 or 249 in three bands of 40 columns, 4000
    // pixels each. The seed at x = 5 lies in the 250 band.
    p[i] = 10, p[i + 1] = 10, p[i + 2] = uint8_t(x < 40 ? 250 : x < 80 ? 255 : 249);
  }
  ASSERT_TRUE(WriteImagePixels(image.get(), p));
  const CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  EXPECT_EQ(Count(Flood(image.get(), Tolerance(black, black).get(), 5, 5)), 4000u);
  const CLR_COLORSPEC up20 = CLR_COLORSPEC::MakeRGB(20, 0, 0);
  // The red window is 250 to 270, cut to 255, so the middle band joins and makes 8000. A limit
  // that wrapped round to 14 would lose it. 249 stays out because nothing below the seed is
  // allowed.
  EXPECT_EQ(Count(Flood(image.get(), Tolerance(black, up20).get(), 5, 5)), 8000u);
  const CLR_COLORSPEC all = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  // The last band, 249, comes in as well, although the end colour is black.
  EXPECT_EQ(Count(Flood(image.get(), Tolerance(all, black).get(), 5, 5)), 12000u);
}

// The image's mask and alpha image limit the region; a seed they exclude or
// rectangles that miss the image fill nothing.
TEST_P(FloodTest, LimitsFromMaskAndAlpha) {
  const int32_t w = 160, h = 120;
  TiledImagePtr image = NewImage(R_IMG_GRAY8, w, h);
  ASSERT_EQ(RIPMemsetData(image.get(), 100), 1);
  const CLR_COLORSPEC zero = CLR_COLORSPEC::MakeGRAY(0);
  FillModePtr fm = Tolerance(zero, zero);
  // Alpha 1 over the left half, 0 elsewhere.
  _RIMAGE* alpha = CreateSoftMaskImage(w, h);
  ASSERT_EQ(RIPSetValueToSoftMask(alpha, 0), 1);
  const CLR_COLORSPEC one = CLR_COLORSPEC::MakeGRAY(1);
  // Painted with 1 instead of 255 to show that the one-bit flood treats even the smallest non-zero
  // alpha as open.
  ASSERT_EQ(RIPScanlineROP(nullptr, alpha, 0, 0, 80, h, nullptr, nullptr, nullptr, nullptr, &one,
                           0),
            1);
  image->alpha = alpha;
  image->alphaRect = RECT{0, h - 1, w - 1, 0};
  // The image is uniform, so alpha alone stops the flood: 80 columns by 120 rows.
  EXPECT_EQ(Count(Flood(image.get(), fm.get(), 10, 10)), size_t(80 * h));
  EXPECT_EQ(Count(Flood(image.get(), fm.get(), 100, 10)), 0u);
  // A mask over the bottom half as well.
  _RIMAGE* soft = CreateSoftMaskImage(w, h);
  ASSERT_EQ(RIPSetValueToSoftMask(soft, 0), 1);
  const CLR_COLORSPEC full = CLR_COLORSPEC::MakeGRAY(255);
  ASSERT_EQ(RIPScanlineROP(nullptr, soft, 0, 0, w, 60, nullptr, nullptr, nullptr, nullptr, &full,
                           0),
            1);
  image->mask = RIPCreateMaskFromSoftMask(soft, nullptr, 128);
  // The soft mask was only a step towards the one-bit mask and is not needed for the floods below.
  RIPDestroyImage(soft);
  image->maskRect = RECT{0, h - 1, w - 1, 0};
  // Mask and alpha apply together, leaving 80 columns by 60 rows.
  EXPECT_EQ(Count(Flood(image.get(), fm.get(), 10, 10)), size_t(80 * 60));
  // The alpha image admits this seed but the mask does not; one refusal is enough.
  EXPECT_EQ(Count(Flood(image.get(), fm.get(), 10, 100)), 0u);
  // Rectangles that miss the image.
  image->maskRect = RECT{w + 5, h - 1, w + 50, 0};
  // The mask rectangle now starts five columns right of the image, so no pixel is left to fill,
  // though the seed itself matches.
  EXPECT_EQ(Count(Flood(image.get(), fm.get(), 10, 10)), 0u);
}

// Both nibbles of 4-bit pixels are read by column parity; the region is the
// same from either end.
TEST_P(FloodTest, FourBitPalettedFromEitherSide) {
  __RPALETTE* pal = RIPCreatePalette(2, 16);
  ASSERT_NE(pal, nullptr);
  // Each index gets its own red value, for example 48 for 3, 112 for 7 and 144 for 9, so zero
  // tolerance tells the indices apart.
  for (uint16_t i = 0; i < 16; ++i) RIPSetPaletteEntry(pal, i, uint8_t(i * 16), 0, 0);
  TiledImagePtr image(RIPCreatePalettedImageEx2(pal, 301, 90, 4, 1, 3780, 3780, 1, nullptr,
                                                nullptr));
  ASSERT_NE(image, nullptr);
  std::vector<uint8_t> p = ReadImagePixels(image.get());
  const size_t rowBytes = (301 * 4 + 7) / 8;
  for (int32_t y = 0; y < 90; ++y) {
    for (int32_t x = 0; x < 301; ++x) {
      // The rectangle starts on an odd column and ends on an even one. Columns 36 and 37 share a
      // byte, as do 250 and 251, with one pixel inside and one outside, so reading the wrong
      // nibble moves the edge.
      const uint8_t index = (x >= 37 && x <= 250 && y >= 5 && y <= 80) ? 3 : (x % 2 ? 7 : 9);
      uint8_t& b = p[y * rowBytes + x / 2];
      // Even columns use the high nibble and odd ones the low. The other nibble is masked and
      // kept, because it belongs to the neighbouring pixel.
      b = x % 2 ? uint8_t((b & 0xF0) | index) : uint8_t((b & 0x0F) | (index << 4));
    }
  }
  ASSERT_TRUE(WriteImagePixels(image.get(), p));
  const CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  FillModePtr fm = Tolerance(black, black);
  const std::vector<uint8_t> left = Flood(image.get(), fm.get(), 37, 5);
  const std::vector<uint8_t> right = Flood(image.get(), fm.get(), 250, 80);
  // Columns 37 to 250 are 214 and rows 5 to 80 are 76, which gives 16264 pixels.
  EXPECT_EQ(Count(left), size_t(214 * 76));
  EXPECT_EQ(left, right);
  RIPDestroyPalette(pal);
}

// A one-pixel-wide serpentine path over 2048 x 2048 fills completely.
TEST_P(FloodTest, SerpentineMaze) {
  const int32_t n = 2048;
  TiledImagePtr image = NewImage(R_IMG_GRAY8, n, n);
  std::vector<uint8_t> p(size_t(n) * n, 0);
  size_t path = 0;
  for (int32_t y = 0; y < n; y += 2) {
    for (int32_t x = 0; x < n; ++x) p[size_t(y) * n + x] = 255, ++path;
    if (y + 1 < n) {
      // The opening alternates between the ends: row 1 opens at x = 2047, row 3 at x = 0. Each
      // corridor must be walked in full to reach the next one, so there is no short cut.
      const int32_t x = (y / 2) % 2 ? 0 : n - 1;
      p[size_t(y + 1) * n + x] = 255, ++path;
    }
  }
  ASSERT_TRUE(WriteImagePixels(image.get(), p));
  const CLR_COLORSPEC zero = CLR_COLORSPEC::MakeGRAY(0);
  // The path has 1024 * 2048 + 1024 = 2098176 pixels and the seed is at its very start, so a flood
  // that gives up at some depth or queue size falls short of the count.
  EXPECT_EQ(Count(Flood(image.get(), Tolerance(zero, zero).get(), 0, 0)), path);
}

// Progress goes (k - 25, k) and ends with (100, 100); a callback returning 0
// cancels with nothing left locked.
std::vector<std::pair<unsigned, unsigned>> g_reports;
// Number of the report at which to cancel, counted from 1. -1 equals no count, so nothing is
// cancelled.
int g_stopAt = -1;
// The callback is a plain function pointer and cannot capture, hence the globals. The report is
// stored before the decision, so the cancelling call is recorded too.
int Record(unsigned position, unsigned total, unsigned long long) {
  g_reports.emplace_back(position, total);
  return int(g_reports.size()) == g_stopAt ? 0 : 1;
}

TEST_P(FloodTest, ProgressAndCancel) {
  TiledImagePtr image = Scene(R_IMG_GRAY8, 600, 600, 5);
  _RS* rs = RIPCreateRS();
  rs->progressProc = Record;
  // Scene values stay below 192, so 250 below and 255 above admit every gray. The flood covers the
  // whole image and has enough work to report progress.
  const CLR_COLORSPEC below = CLR_COLORSPEC::MakeGRAY(250), above = CLR_COLORSPEC::MakeGRAY(255);
  FillModePtr fm = Tolerance(below, above);
  g_reports.clear();
  g_stopAt = -1;
  // Neither 0 nor 1, so the check below proves that the call wrote the flag.
  int cancelled = 7;
  std::unique_ptr<_RIMAGE, CleanupRImage> bits(
      RIPCreateBWFloodMask(rs, image.get(), fm.get(), 1, 1, &cancelled));
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(cancelled, 0);
  ASSERT_GE(g_reports.size(), 3u);
  // Leaves out the last report, which has its own form. Report i is (i, 25 + i): the total keeps
  // growing while the amount of work is unknown.
  for (size_t i = 0; i + 1 < g_reports.size(); ++i) {
    EXPECT_EQ(g_reports[i].second, 25 + i);
    EXPECT_EQ(g_reports[i].first, i);
  }
  EXPECT_EQ(g_reports.back(), std::make_pair(100u, 100u));
  g_reports.clear();
  g_stopAt = 2;
  // The second report returns 0, which must give a null mask and set the flag to 1.
  EXPECT_EQ(RIPCreateBWFloodMask(rs, image.get(), fm.get(), 1, 1, &cancelled), nullptr);
  EXPECT_EQ(cancelled, 1);
  // Every tile unlocked: a write lock of each succeeds.
  for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
    for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
      // Reads the counter directly. A tile left locked by the cancelled flood, or by the completed
      // one before it, would show as non-zero.
      EXPECT_EQ(image->tiles[ty][tx].lockCount, 0);
    }
  }
  RIPDestroyRS(rs);
}

// The fill paints only the region inside the image's own mask, which is
// back afterwards with its pointer and rectangle.
TEST_P(FloodTest, FillWithFillModeKeepsTheImagesMask) {
  TiledImagePtr image = NewImage(R_IMG_RGB24, 150, 120);
  ASSERT_EQ(RIPMemsetData(image.get(), 200), 1);
  _RMASK* own = RIPCreateMask(100, 100);  // set everywhere, placed off the origin
  image->mask = own;
  // Places the 100 x 100 mask at columns 20 to 119 and rows 10 to 109, so mask and image
  // coordinates differ and a missing offset would shift the painted area.
  image->maskRect = RECT{20, 109, 119, 10};
  _RS* rs = RIPCreateRS();
  const CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
  // The render state supplies the fill mode for the painting call. Whatever was set before comes
  // back and is destroyed here.
  RIPDestroyFillMode(RIPSetFillMode(rs, RIPCreateFillMode(2, 1, 1, &red, nullptr, &black,
                                                          &black, 0, 0, 0, 0, nullptr, nullptr,
                                                          0)));
  const POINT seed{50, 50};
  ASSERT_EQ(RIPFloodFill(rs, image.get(), &seed), 1);
  // The pointer itself must be the same, not just an equal mask, because the test put its own mask
  // on the image.
  EXPECT_EQ(image->mask, own);
  EXPECT_EQ(image->maskRect.left, 20);
  EXPECT_EQ(image->maskRect.bottom, 10);
  const std::vector<uint8_t> p = ReadImagePixels(image.get());
  size_t red_ = 0;
  for (int32_t y = 0; y < 120; ++y) {
    for (int32_t x = 0; x < 150; ++x) {
      const uint8_t* px = &p[(size_t(y) * 150 + x) * 3];
      const bool isRed = px[2] == 255 && px[1] == 0 && px[0] == 0;
      const bool inside = x >= 20 && x <= 119 && y >= 10 && y <= 109;
      // The image is one flat gray, so without the mask the flood would paint everything; the red
      // area must equal the mask's rectangle exactly.
      ASSERT_EQ(isRed, inside) << x << "," << y;
      red_ += isRed;
    }
  }
  EXPECT_EQ(red_, 10000u);
  const POINT outside{-1, 4};
  // A seed off the image is not an error: the call returns 1, while a null seed returns 0.
  EXPECT_EQ(RIPFloodFill(rs, image.get(), &outside), 1);
  RIPDestroyRS(rs);
}

QMKRIP_INSTANTIATE_TILED_SHARED(FloodTest);

// ---- Tables -----------------------------------------------------------------------

class FloodTablesTest : public qmkrip_test::LibraryTest {};

TEST_F(FloodTablesTest, HueWindowsAndGrays) {
  FloodToleranceTables t;
  const ColorSystem::ColorContext& cc = ColorSystem::ColorContext::GetActiveColorContext();
  // Seed hue 10 (red with a little green), start 20, end 30.
  FillModePtr fm = Tolerance(CLR_COLORSPEC::MakeHSB(20, 255, 255),
                             CLR_COLORSPEC::MakeHSB(30, 255, 255));
  CLR_COLORSPEC seed;
  ASSERT_TRUE(WClrConvert::ConvertHSBToRGB(seed, CLR_COLORSPEC::MakeHSB(10, 200, 200)));
  // The return value names the colour test chosen: 6 when start and end are both HSB, 5 when the
  // RGB test is kept, and 9 for the gray image below.
  ASSERT_EQ(BuildFloodToleranceTables(R_IMG_RGB24, nullptr, t, fm.get(), seed, cc), 6);
  for (int h = 0; h < 360; ++h) {
    // The window is 10 - 20 = -10 to 10 + 30 = 40. The negative part wraps to 350 to 359, so the
    // accepted hues are two separate runs of the table.
    EXPECT_EQ(t.t1[h], (h >= 350 || h <= 40) ? 1 : 0) << h;
  }
  EXPECT_EQ(MatchHSBTolerance(120, 120, 120, t.t1, t.t2, t.t3), 1);  // a gray
  EXPECT_EQ(MatchHSBTolerance(0, 0, 0, t.t1, t.t2, t.t3), 1);        // black
  // Green has hue 120, well outside the window. The gray and the black above have no real hue and
  // still pass.
  EXPECT_EQ(MatchHSBTolerance(0, 200, 0, t.t1, t.t2, t.t3), 0);      // green
  // start + end >= 360 accepts every hue; one HSB colour alone keeps RGB.
  fm = Tolerance(CLR_COLORSPEC::MakeHSB(200, 0, 0), CLR_COLORSPEC::MakeHSB(160, 0, 0));
  // 200 + 160 is exactly 360, the smallest sum that spans the full circle.
  ASSERT_EQ(BuildFloodToleranceTables(R_IMG_RGB24, nullptr, t, fm.get(), seed, cc), 6);
  for (int h = 0; h < 360; ++h) EXPECT_EQ(t.t1[h], 1);
  fm = Tolerance(CLR_COLORSPEC::MakeHSB(20, 0, 0), CLR_COLORSPEC::MakeRGB(1, 1, 1));
  EXPECT_EQ(BuildFloodToleranceTables(R_IMG_RGB24, nullptr, t, fm.get(), seed, cc), 5);
  // The image type decides here: the same fill mode gives the RGB test on RGB24 and the gray test
  // on GRAY8.
  EXPECT_EQ(BuildFloodToleranceTables(R_IMG_GRAY8, nullptr, t, fm.get(), seed, cc), 9);
  // Accept-all start colours.
  const CLR_COLORSPEC b = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  for (const CLR_COLORSPEC& start :
       {CLR_COLORSPEC::MakeRGB(255, 255, 255), CLR_COLORSPEC::MakeHSB(360, 255, 255),
        CLR_COLORSPEC::MakeGRAY(255), CLR_COLORSPEC::MakeCMYK255(255, 255, 255, 255)}) {
    // Each start colour has all its components at the maximum for its type, which is 360 for a hue
    // and 255 elsewhere.
    EXPECT_EQ(FillModeAcceptsAll(Tolerance(start, b).get()), 1);
  }
  // A single component one below the maximum is enough to return to ordinary tolerances.
  EXPECT_EQ(FillModeAcceptsAll(Tolerance(CLR_COLORSPEC::MakeRGB(255, 254, 255), b).get()), 0);
}

// Types without a colour test fill nothing.
TEST_F(FloodTablesTest, TypesWithoutTestFillNothing) {
  for (const uint32_t type : {13u, 15u}) {
    std::unique_ptr<_RIMAGE, CleanupRImage> image(
        RIPCreateImageEx2(type, 40, 30, 0, 0, 2, nullptr, nullptr));
    ASSERT_NE(image, nullptr);
    const CLR_COLORSPEC z = CLR_COLORSPEC::MakeGRAY(0);
    for (const uint32_t rule : {0u, 2u}) {
      FillModePtr fm = Tolerance(z, z, rule);
      std::unique_ptr<_RIMAGE, CleanupRImage> bits(
          RIPCreateBWFloodMask(nullptr, image.get(), fm.get(), 3, 3, nullptr));
      // A refusal with a null mask passes as well; what must not happen is a mask with bits set.
      if (bits) {
        EXPECT_EQ(Count(Bits(bits.get())), 0u) << type;
      }
    }
  }
}

// ---- Failures and threads -----------------------------------------------------------

TEST_F(FloodTablesTest, NullArgumentsAndAllocationFailures) {
  std::unique_ptr<_RIMAGE, CleanupRImage> image(
      RIPCreateImageEx2(R_IMG_GRAY8, 300, 200, 0, 0, 2, nullptr, nullptr));
  ASSERT_EQ(RIPMemsetData(image.get(), 9), 1);
  const CLR_COLORSPEC z = CLR_COLORSPEC::MakeGRAY(0);
  FillModePtr fm = Tolerance(z, z);
  const POINT seed{3, 3};
  _RS* rs = RIPCreateRS();
  EXPECT_EQ(RIPFloodFill(nullptr, image.get(), &seed), 0);
  EXPECT_EQ(RIPFloodFill(rs, nullptr, &seed), 0);
  EXPECT_EQ(RIPFloodFill(rs, image.get(), nullptr), 0);
  EXPECT_EQ(RIPCreateBWFloodMask(nullptr, nullptr, fm.get(), 0, 0, nullptr), nullptr);
  EXPECT_EQ(RIPCreateBWFloodMask(nullptr, image.get(), nullptr, 0, 0, nullptr), nullptr);
  // The render state gets a duplicate, so fm keeps sole ownership of the original, which the mask
  // calls below still use.
  RIPDestroyFillMode(RIPSetFillMode(rs, RIPDuplicateFillMode(fm.get())));
  // Lets k allocations through and fails the next one, so successive rounds move the failure
  // through every allocation of both calls.
  for (int k = 0; k < 200; ++k) {
    FailAllocations(1, k);
    _RIMAGE* bits = RIPCreateBWFloodMask(nullptr, image.get(), fm.get(), 3, 3, nullptr);
    const int filled = RIPFloodFill(rs, image.get(), &seed);
    // Has to be read before the disarming call, which clears the pending count. Zero means that
    // the failure struck somewhere in the two calls.
    const bool reached = PendingAllocationFailures() == 0;
    FailAllocations(0);
    // The mask is released whether or not this round failed, and is null if it could not be made.
    // The check below only compares the pointer.
    RIPDestroyImage(bits);
    // Here k has passed the last allocation, so both calls ran undisturbed and must have
    // succeeded. In earlier rounds either call may have taken the failure, so their results are
    // not judged.
    if (!reached) {
      EXPECT_NE(bits, nullptr);
      EXPECT_EQ(filled, 1);
      break;
    }
  }
  RIPDestroyRS(rs);
}

// Both threads read the same image and fill mode, while each builds and destroys a mask of its
// own. Tile locking for reading must therefore allow two holders at once.
TEST_F(FloodTablesTest, TwoFloodsFromOneSourceAtOnce) {
  std::unique_ptr<_RIMAGE, CleanupRImage> image(
      RIPCreateImageEx2(R_IMG_GRAY8, 400, 300, 0, 0, 2, nullptr, nullptr));
  ASSERT_EQ(RIPMemsetData(image.get(), 9), 1);
  const CLR_COLORSPEC z = CLR_COLORSPEC::MakeGRAY(0);
  FillModePtr fm = Tolerance(z, z);
  // Atomic because both threads may add to it at the same moment.
  std::atomic<int> ok{0};
  auto run = [&] {
    _RIMAGE* bits = RIPCreateBWFloodMask(nullptr, image.get(), fm.get(), 5, 5, nullptr);
    // The counter stands in for an assertion inside the thread: a null or incomplete mask simply
    // leaves it short of 2.
    if (bits != nullptr && Count(Bits(bits)) == 400u * 300u) ++ok;
    RIPDestroyImage(bits);
  };
  std::thread a(run), b(run);
  // Both joins come before the result is read and before image and fm, captured by reference, go
  // out of scope.
  a.join();
  b.join();
  EXPECT_EQ(ok.load(), 2);
}

}  // namespace
