// Hole removal of soft masks: against flooding the below-threshold pixels
// from the border with OpenCV, the frame, one-row and threshold cases, and
// cancelling.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Runs RIPRemoveSoftMaskHoles in place on soft masks written from flat byte vectors and compares
// the bytes read back. The expected result is binary: 0 for below-threshold pixels joined to the
// border by four-neighbour steps, 255 elsewhere. Expected computes that with an OpenCV flood for
// random masks, while small drawn masks pin the frame, one-row and threshold cases. The cancelling
// test counts callback calls in g_calls, which must be zeroed before the run.
class HolesTest : public qmkrip_test::TiledTest {
 protected:
  TiledImagePtr Mask(int32_t w, int32_t h, const std::vector<uint8_t>& values) {
    TiledImagePtr m = NewImage(R_IMG_SOFTMASK, w, h);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(WriteImagePixels(m.get(), values));
    return m;
  }
};

// 0 where the border reaches through below-threshold pixels, 255 elsewhere.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& v, int32_t w, int32_t h, uint8_t t) {
  cv::Mat below(h, w, CV_8UC1);
  // The comparison is strict, so a pixel equal to the threshold counts as solid.
  for (int32_t i = 0; i < w * h; ++i) below.data[i] = v[size_t(i)] < t ? 255 : 0;
  cv::Mat padded;
  cv::copyMakeBorder(below, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(255));
  // The added frame joins the border openings, so one fill from the corner enters them all.
  // Four-connectivity keeps the fill from slipping through diagonal gaps, and 128 differs from
  // both 0 and 255, so it marks exactly what was reached.
  cv::floodFill(padded, cv::Point(0, 0), cv::Scalar(128), nullptr, cv::Scalar(), cv::Scalar(), 4);
  std::vector<uint8_t> out(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) out[size_t(y) * w + x] = padded.at<uint8_t>(y + 1, x + 1) == 128 ? 0 : 255;
  }
  return out;
}

TEST_P(HolesTest, MatchesBorderFloodOfOpenCV) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 4; ++trial) {
    const int32_t w = 300 + trial * 37, h = 200 + trial * 23;
    // Blobs of random values: holes of every size.
    std::vector<uint8_t> v(size_t(w) * h);
    cv::Mat noise(h, w, CV_8UC1);
    cv::randu(noise, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 3 + trial);
    // Blurring pulls the values towards the middle; stretching them back to 0..255 leaves pixels
    // on both sides of the thresholds 100 to 159.
    cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
    std::copy(noise.data, noise.data + v.size(), v.begin());
    const uint8_t t = uint8_t(100 + rng() % 60);
    TiledImagePtr m = Mask(w, h, v);
    ASSERT_EQ(RIPRemoveSoftMaskHoles(nullptr, m.get(), t), 1);
    EXPECT_EQ(ReadImagePixels(m.get()), Expected(v, w, h, t)) << trial;
  }
}

TEST_P(HolesTest, FrameRowAndThresholds) {
  // A frame of 255, two pixels wide, around a centre of 0 on a background of 0.
  const int32_t w = 20, h = 16;
  std::vector<uint8_t> v(size_t(w) * h, 0);
  for (int32_t y = 3; y <= 12; ++y) {
    for (int32_t x = 4; x <= 15; ++x) {
      const bool frame = y <= 4 || y >= 11 || x <= 5 || x >= 14;
      v[size_t(y) * w + x] = frame ? 255 : 0;
    }
  }
  // The hole spans columns 6 to 13 and rows 5 to 10. This pixel inside it must also end as 255,
  // since partial values are not kept.
  v[size_t(8) * w + 9] = 140;  // partly selected, above the threshold
  TiledImagePtr m = Mask(w, h, v);
  ASSERT_EQ(RIPRemoveSoftMaskHoles(nullptr, m.get(), 128), 1);
  const std::vector<uint8_t> got = ReadImagePixels(m.get());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const bool inside = y >= 3 && y <= 12 && x >= 4 && x <= 15;
      ASSERT_EQ(got[size_t(y) * w + x], inside ? 255 : 0) << x << "," << y;
    }
  }
  // Threshold 0: everything 255; an all-0 mask stays 0; one row: every
  // below-threshold pixel is on the border.
  m = Mask(w, h, std::vector<uint8_t>(size_t(w) * h, 0));
  ASSERT_EQ(RIPRemoveSoftMaskHoles(nullptr, m.get(), 0), 1);
  EXPECT_EQ(ReadImagePixels(m.get()), std::vector<uint8_t>(size_t(w) * h, 255));
  m = Mask(w, h, std::vector<uint8_t>(size_t(w) * h, 0));
  ASSERT_EQ(RIPRemoveSoftMaskHoles(nullptr, m.get(), 9), 1);
  EXPECT_EQ(ReadImagePixels(m.get()), std::vector<uint8_t>(size_t(w) * h, 0));
  std::vector<uint8_t> row = {0, 200, 3, 255, 9, 200};
  m = Mask(6, 1, row);
  ASSERT_EQ(RIPRemoveSoftMaskHoles(nullptr, m.get(), 100), 1);
  EXPECT_EQ(ReadImagePixels(m.get()), (std::vector<uint8_t>{0, 255, 0, 255, 0, 255}));
}

int g_calls = 0;
// Continues for two calls and cancels from the third on.
int StopSoon(unsigned, unsigned, unsigned long long) { return ++g_calls < 3 ? 1 : 0; }

TEST_P(HolesTest, CancelLeavesTheMaskAndNullFails) {
  const int32_t w = 200, h = 400;
  std::vector<uint8_t> v(size_t(w) * h);
  // The result could hold only 0 and 255, so these mixed values would expose a partial write.
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 31 % 256);
  TiledImagePtr m = Mask(w, h, v);
  _RS* rs = RIPCreateRS();
  rs->progressProc = StopSoon;
  g_calls = 0;
  EXPECT_EQ(RIPRemoveSoftMaskHoles(rs, m.get(), 128), 0);
  EXPECT_GT(g_calls, 0);
  EXPECT_EQ(ReadImagePixels(m.get()), v);
  EXPECT_EQ(rs->progressProc, &StopSoon);
  RIPDestroyRS(rs);
  EXPECT_EQ(RIPRemoveSoftMaskHoles(nullptr, nullptr, 1), 0);
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, 10, 10);
  EXPECT_EQ(RIPRemoveSoftMaskHoles(nullptr, gray.get(), 1), 0);
}

QMKRIP_INSTANTIATE_TILED_SHARED(HolesTest);

}  // namespace
