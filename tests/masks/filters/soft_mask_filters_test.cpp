// Soft-mask smoothing, growing and shrinking against OpenCV's filters and
// brute-force statements of their windows, on masks of several tiles with
// solid tiles, in every memory set-up.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "masks/filters/soft_mask_filters.h"
#include "masks/softmask/softmask_test_util.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"

namespace {

using namespace softmask_test;

// Rows in memory order are y (row 0 at the bottom), as ReadImagePixels lays
// them out; OpenCV sees the same bytes as a matrix.
cv::Mat AsMat(std::vector<uint8_t>& v, int w, int h) { return cv::Mat(h, w, CV_8UC1, v.data()); }

std::vector<uint8_t> FromMat(const cv::Mat& m) {
  std::vector<uint8_t> v(m.total());
  for (int y = 0; y < m.rows; ++y) std::copy(m.ptr(y), m.ptr(y) + m.cols, v.begin() + y * m.cols);
  return v;
}

// One pass of the box average: boxFilter sums then floor division.
cv::Mat BoxPass(const cv::Mat& src, int r, bool rows) {
  cv::Mat sums;
  const cv::Size k = rows ? cv::Size(2 * r + 1, 1) : cv::Size(1, 2 * r + 1);
  cv::boxFilter(src, sums, CV_32S, k, cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
  cv::Mat out(src.size(), CV_8UC1);
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) out.at<uint8_t>(y, x) = uint8_t(sums.at<int>(y, x) / (2 * r + 1));
  }
  return out;
}

cv::Mat Disc(int r) {
  cv::Mat k(2 * r + 1, 2 * r + 1, CV_8UC1, cv::Scalar(0));
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      if (dx * dx + dy * dy <= r * r) k.at<uint8_t>(dy + r, dx + r) = 1;
    }
  }
  return k;
}

// The median over the disc window of the smoothing, edges repeated.
std::vector<uint8_t> BruteMedian(const std::vector<uint8_t>& v, int w, int h, int r) {
  std::vector<int> half(size_t(2 * r + 1));
  for (int k = 0; k <= 2 * r; ++k) {
    const int dy = k - r;
    half[size_t(k)] = dy == 0 ? r : std::max(1, int(std::sqrt(double(r * r - dy * dy)) + 0.5));
  }
  std::vector<uint8_t> out(v.size());
  std::vector<uint8_t> window;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      window.clear();
      for (int k = 0; k <= 2 * r; ++k) {
        const int sy = std::clamp(y + k - r, 0, h - 1);
        for (int dx = -half[size_t(k)]; dx <= half[size_t(k)]; ++dx) {
          window.push_back(v[size_t(sy) * w + std::clamp(x + dx, 0, w - 1)]);
        }
      }
      std::nth_element(window.begin(), window.begin() + window.size() / 2, window.end());
      out[size_t(y) * w + x] = window[window.size() / 2];
    }
  }
  return out;
}

class SoftMaskFilterTest : public qmkrip_test::TiledTest {
 protected:
  // A kSize x kSize mask of random runs (dense, so every filter has work)
  // with solid tiles when tiled; its pixels into *values.
  TiledImagePtr Mask(unsigned seed, std::vector<uint8_t>* values, int density = 300) {
    TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, kSize, kSize);
    EXPECT_NE(mask, nullptr);
    std::mt19937 rng(seed);
    EXPECT_TRUE(WriteImagePixels(mask.get(), SparseValues(kSize, kSize, rng, density)));
    MakeSolidTiles(mask.get());
    if (tiled()) { EXPECT_GE(SolidTileCount(mask.get()), 3); }
    *values = ReadImagePixels(mask.get());
    return mask;
  }
};

TEST_P(SoftMaskFilterTest, BoxAverageIsTwoFlooredBoxPasses) {
  for (const int r : {0, 1, 8, 64}) {
    SCOPED_TRACE("radius " + std::to_string(r));
    std::vector<uint8_t> v;
    TiledImagePtr mask = Mask(3 + r, &v);
    const cv::Mat want = BoxPass(BoxPass(AsMat(v, kSize, kSize), r, true), r, false);
    ASSERT_EQ(RIPAverageSoftMask(nullptr, mask.get(), r), 1);
    EXPECT_EQ(ReadImagePixels(mask.get()), FromMat(want));
  }
}

TEST_P(SoftMaskFilterTest, BoxAverageFallsOffAtTheBorderOfItsRectangle) {
  // 255 everywhere with radius 1: 255 inside, 170 along edges, 113 at corners.
  TiledImagePtr full = NewImage(R_IMG_SOFTMASK, kSize, kSize);
  ASSERT_EQ(RIPSetValueToSoftMask(full.get(), 255), 1);
  ASSERT_EQ(RIPAverageSoftMask(nullptr, full.get(), 1), 1);
  const std::vector<uint8_t> got = ReadImagePixels(full.get());
  EXPECT_EQ(got[size_t(300) * kSize + 300], 255);
  EXPECT_EQ(got[size_t(300) * kSize + 0], 170);
  EXPECT_EQ(got[size_t(kSize - 1) * kSize + 300], 170);
  EXPECT_EQ(got[0], 113);
  EXPECT_EQ(got[size_t(kSize) * kSize - 1], 113);

  // With a rectangle: outside it nothing changes; inside it equals the
  // filter of the rectangle alone (zeros beyond it).
  std::vector<uint8_t> v;
  TiledImagePtr mask = Mask(21, &v);
  const RECT rect{100, 450, 420, 37};  // left, top, right, bottom
  ASSERT_EQ(AverageSoftMaskRect(nullptr, mask.get(), 5, &rect), 1);
  cv::Mat part = AsMat(v, kSize, kSize)(cv::Rect(100, 37, 321, 414)).clone();
  std::vector<uint8_t> want = v;
  BoxPass(BoxPass(part, 5, true), 5, false).copyTo(AsMat(want, kSize, kSize)(cv::Rect(100, 37, 321, 414)));
  EXPECT_EQ(ReadImagePixels(mask.get()), want);
}

TEST_P(SoftMaskFilterTest, MedianMatchesItsWindow) {
  for (const int r : {-4, 1, 2, 5}) {
    SCOPED_TRACE("radius " + std::to_string(r));
    std::vector<uint8_t> v;
    TiledImagePtr mask = Mask(40 + r, &v, 500);
    std::vector<uint8_t> want;
    if (r <= 1) {
      cv::Mat out;
      cv::medianBlur(AsMat(v, kSize, kSize), out, 3);
      want = FromMat(out);
    } else {
      want = BruteMedian(v, kSize, kSize, r);
    }
    ASSERT_EQ(RIPSmoothSoftMask(nullptr, mask.get(), r), 1);
    EXPECT_EQ(ReadImagePixels(mask.get()), want);
  }
  // A uniform mask stays uniform, edges included, at the largest radius.
  TiledImagePtr flat = NewImage(R_IMG_SOFTMASK, 300, 70);
  ASSERT_EQ(RIPSetValueToSoftMask(flat.get(), 77), 1);
  ASSERT_EQ(RIPSmoothSoftMask(nullptr, flat.get(), 5000), 1);
  EXPECT_EQ(ReadImagePixels(flat.get()), std::vector<uint8_t>(300 * 70, 77));
}

TEST_P(SoftMaskFilterTest, CircularGrowAndShrinkAreDilateAndErodeOverADisc) {
  for (int r = 0; r <= 8; ++r) {
    SCOPED_TRACE("radius " + std::to_string(r));
    std::vector<uint8_t> v;
    TiledImagePtr grow = Mask(60 + r, &v, 30);
    cv::Mat dilated, eroded;
    cv::dilate(AsMat(v, kSize, kSize), dilated, Disc(r));
    ASSERT_EQ(RIPExpandSoftMaskBorderCircular(nullptr, grow.get(), r), 1);
    EXPECT_EQ(ReadImagePixels(grow.get()), FromMat(dilated));

    TiledImagePtr shrink = Mask(80 + r, &v, 900);
    cv::erode(AsMat(v, kSize, kSize), eroded, Disc(r), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
              cv::Scalar(0));
    ASSERT_EQ(RIPReduceSoftMaskBorderCircular(nullptr, shrink.get(), r), 1);
    EXPECT_EQ(ReadImagePixels(shrink.get()), FromMat(eroded));
  }
  // One pixel of 200 grown by 2 is a disc of 13 pixels.
  TiledImagePtr dot = NewImage(R_IMG_SOFTMASK, 40, 40);
  ASSERT_EQ(RIPSetValueToSoftMask(dot.get(), 0), 1);
  ASSERT_EQ(RIPSetSoftMaskRect(dot.get(), 20, 20, 1, 1, 200), 1);
  ASSERT_EQ(RIPExpandSoftMaskBorderCircular(nullptr, dot.get(), 2), 1);
  const std::vector<uint8_t> got = ReadImagePixels(dot.get());
  EXPECT_EQ(std::count(got.begin(), got.end(), 200), 13);
  EXPECT_EQ(std::count(got.begin(), got.end(), 0), 40 * 40 - 13);
  // A negative radius: 0 when growing, 255 when shrinking, everywhere.
  ASSERT_EQ(RIPReduceSoftMaskBorderCircular(nullptr, dot.get(), -1), 1);
  EXPECT_EQ(ReadImagePixels(dot.get()), std::vector<uint8_t>(40 * 40, 255));
  ASSERT_EQ(RIPExpandSoftMaskBorderCircular(nullptr, dot.get(), -3), 1);
  EXPECT_EQ(ReadImagePixels(dot.get()), std::vector<uint8_t>(40 * 40, 0));
}

TEST(SoftEdgeSegment, FindsTheSegmentsOfTheExampleLines) {
  struct Case {
    std::vector<uint8_t> line;
    std::vector<SoftEdgeSegment> segments;  // start, peak, end, next
  } cases[] = {
      {{0, 0, 50, 100, 150, 200, 200, 200, 150, 100, 50, 0, 0, 0}, {{2, 6, 10, 14}}},
      {{0, 0, 100, 200, 100, 0, 100, 200, 100, 0, 0}, {{2, 3, 4, 6}, {6, 7, 8, 11}}},
      {{0, 50, 100, 200, 150, 100, 150, 200, 100, 50, 0}, {{1, 3, 5, 6}, {6, 7, 9, 11}}},
      {{0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    int32_t position = 0, remaining = int32_t(c.line.size());
    std::vector<SoftEdgeSegment> got;
    SoftEdgeSegment s;
    while (remaining > 0 && FindSoftEdgeSegment(c.line.data(), &position, &s, &remaining)) {
      got.push_back(s);
    }
    ASSERT_EQ(got.size(), c.segments.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.segments[i].start) << i;
      EXPECT_EQ(got[i].peak, c.segments[i].peak) << i;
      EXPECT_EQ(got[i].end, c.segments[i].end) << i;
      EXPECT_EQ(got[i].next, c.segments[i].next) << i;
    }
  }
}

// The example lines as one-row masks and as one-column masks (the column
// pass alone changes a one-column mask... and the row pass of width 1 too:
// growing keeps one-value lines, shrinking erodes them).
struct LineCase {
  std::vector<uint8_t> line;
  int r;
  bool grow;
  std::vector<uint8_t> want;
};

const LineCase kLineCases[] = {
    {{0, 0, 50, 100, 150, 200, 200, 200, 150, 100, 50, 0, 0, 0}, 1, true,
     {0, 50, 100, 150, 200, 200, 200, 200, 200, 150, 100, 50, 0, 0}},
    {{0, 0, 50, 100, 150, 200, 200, 200, 150, 100, 50, 0, 0, 0}, 1, false,
     {0, 0, 0, 50, 100, 150, 200, 150, 100, 50, 0, 0, 0, 0}},
    {{0, 0, 100, 200, 100, 0, 100, 200, 100, 0, 0}, 1, true,
     {0, 100, 200, 200, 200, 100, 200, 200, 200, 100, 0}},
    {{0, 50, 100, 200, 150, 100, 150, 200, 100, 50, 0}, 1, true,
     {50, 100, 200, 200, 200, 150, 200, 200, 200, 100, 50}},
    {{0, 50, 100, 200, 150, 100, 150, 200, 100, 50, 0}, 1, false,
     {0, 0, 50, 150, 100, 100, 150, 100, 50, 0, 0}},
    {{255, 255, 255, 255, 255, 255, 255, 255, 255}, 3, false, {0, 0, 0, 255, 255, 255, 0, 0, 0}},
    {{255, 255, 255, 255, 255}, 3, false, {0, 0, 0, 0, 0}},
};

TEST_P(SoftMaskFilterTest, SeparableRulesMoveTheSoftEdges) {
  for (const LineCase& c : kLineCases) {
    const int n = int(c.line.size());
    std::vector<uint8_t> out = c.line;
    (c.grow ? GrowSoftEdgesLine : ShrinkSoftEdgesLine)(c.line.data(), out.data(), n, c.r);
    EXPECT_EQ(out, c.want);
    // A one-row mask: the row pass, then one-value columns (kept by the
    // growing, eroded by the shrinking).
    for (const bool column : {false, true}) {
      TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, column ? 1 : n, column ? n : 1);
      ASSERT_TRUE(WriteImagePixels(mask.get(), c.line));
      auto op = c.grow ? RIPExpandSoftMaskBorder : RIPReduceSoftMaskBorder;
      ASSERT_EQ(op(nullptr, mask.get(), c.r), 1);
      EXPECT_EQ(ReadImagePixels(mask.get()), c.grow ? c.want : std::vector<uint8_t>(size_t(n), 0))
          << (column ? "column" : "row");
    }
  }
}

TEST_P(SoftMaskFilterTest, SeparableRulesRunRowsThenColumnsAndReencode) {
  std::vector<uint8_t> v;
  TiledImagePtr mask = Mask(99, &v, 400);
  ASSERT_EQ(RIPEncodeSoftMask(mask.get(), nullptr), 1);
  for (const bool grow : {true, false}) {
    std::vector<uint8_t> want = v;
    std::vector<uint8_t> in(kSize), out(kSize);
    auto rule = grow ? GrowSoftEdgesLine : ShrinkSoftEdgesLine;
    for (int y = 0; y < kSize; ++y) {
      std::copy_n(want.begin() + y * kSize, kSize, in.begin());
      out = in;
      rule(in.data(), out.data(), kSize, 4);
      std::copy(out.begin(), out.end(), want.begin() + y * kSize);
    }
    for (int x = 0; x < kSize; ++x) {
      for (int y = 0; y < kSize; ++y) in[size_t(y)] = want[size_t(y) * kSize + x];
      out = in;
      rule(in.data(), out.data(), kSize, 4);
      for (int y = 0; y < kSize; ++y) want[size_t(y) * kSize + x] = out[size_t(y)];
    }
    ASSERT_EQ((grow ? RIPExpandSoftMaskBorder : RIPReduceSoftMaskBorder)(nullptr, mask.get(), 4), 1);
    EXPECT_EQ(ReadImagePixels(mask.get()), want);
    // The encoding follows the pixels: the set pixels of its mask are the 255s.
    _RMASK* runs = RIPCreateMaskFromSoftMask(mask.get(), nullptr, 255);
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(RIPIsMaskPixelON(runs, 0, 0), want[0] == 255);
    RIPDestroyMask(runs);
    v = want;
  }
}

TEST_P(SoftMaskFilterTest, BadInputChangesNothing) {
  TiledImagePtr gray16 = NewImage(R_IMG_GRAY16, 40, 40);
  std::vector<uint8_t> v;
  TiledImagePtr mask = Mask(7, &v);
  using Op = int (*)(_RS*, _RIMAGE*, long);
  const struct {
    const char* name;
    Op op;
    int onNull;
  } ops[] = {{"average", RIPAverageSoftMask, 0},
             {"median", RIPSmoothSoftMask, 0},
             {"grow circular", RIPExpandSoftMaskBorderCircular, 0},
             {"shrink circular", RIPReduceSoftMaskBorderCircular, 0},
             {"grow", RIPExpandSoftMaskBorder, 1},
             {"shrink", RIPReduceSoftMaskBorder, 1}};
  for (const auto& o : ops) {
    SCOPED_TRACE(o.name);
    EXPECT_EQ(o.op(nullptr, nullptr, 2), o.onNull);
    EXPECT_EQ(o.op(nullptr, gray16.get(), 2), 0);
    // Every allocation made to fail in turn.
    for (int k = 0; k < 8; ++k) {
      FailAllocations(1, k);
      const int result = o.op(nullptr, mask.get(), 3);
      const bool failed = PendingAllocationFailures() == 0;
      FailAllocations(0);
      if (!failed) {  // the call ran through: its result is the new start
        v = ReadImagePixels(mask.get());
        break;
      }
      EXPECT_EQ(result, 0) << "allocation " << k;
      EXPECT_EQ(ReadImagePixels(mask.get()), v) << "allocation " << k;
    }
  }
  EXPECT_EQ(AverageSoftMaskRect(nullptr, mask.get(), -1, nullptr), 0);
  EXPECT_EQ(ReadImagePixels(mask.get()), v);
}

QMKRIP_INSTANTIATE_TILED_SHARED(SoftMaskFilterTest);

}  // namespace
