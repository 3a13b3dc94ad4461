// Perspective correction of packed buffers and images, its size prediction,
// the row split over threads and the largest rectangle in a quadrilateral.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "platform/zndmath/zndmath.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/perspective.h"
#include "qmkrip/pixeldata.h"
#include "transform/perspective/perspective_internal.h"

namespace {

using qmkrip_test::TiledImagePtr;

// Forces the thread count for its lifetime.
class ThreadCount {
 public:
  // No earlier setting is saved: the destructor sets 0 whatever was forced before. Objects must
  // therefore not be nested, or the end of the inner one also ends the outer one's setting.
  explicit ThreadCount(unsigned n) { ZndUtils::StdThread::ForceCapConcurrency(n); }
  ~ThreadCount() { ZndUtils::StdThread::ForceCapConcurrency(0); }
};

// The standard fixes the output of mt19937 for a given seed, so the bytes are the same on every
// platform. The cast keeps the low 8 bits of each number.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 random(seed);
  for (uint8_t& b : v) b = static_cast<uint8_t>(random());
  return v;
}

// The corners are listed in order around the shape and lie inside a w x h image, using integer
// division. For 400 x 300 they are (40, 37), (320, 15), (398, 297) and (66, 258).
std::array<POINT, 4> Skewed(int w, int h) {
  return {POINT{w / 10, h / 8}, POINT{w - w / 5, h / 20}, POINT{w - 2, h - 3},
          POINT{w / 6, h - h / 7}};
}

TEST(PerspectiveCorrection, SmallSourcesMapNothing) {
  // The source is all 1 and the destination all 7, so a single written byte would show in the
  // refused case, and a single missed byte in the accepted one.
  std::vector<uint8_t> src(65 * 3, 1), dst(65 * 3, 7);
  // The slice fields are the data, the bytes per pixel, the height and then the width; this one is
  // 5 rows of 13 pixels.
  const QmkRip::ImageBufferSlice d{dst.data(), 3, 5, 13};
  QmkRip::ImageBufferSlice s{src.data(), 3, 8, 8};  // 64 pixels
  const std::array<POINT, 4> q{POINT{0, 0}, POINT{7, 0}, POINT{7, 7}, POINT{0, 7}};
  // A source of 64 pixels is turned down, while 65 pixels are enough further down. The corners
  // themselves are valid, so the size alone decides.
  const PerspectiveCorrectionStatus none = QmkRip::PerspectiveCorrectionDistort(d, s, q, false, {});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.coefficients, PerspectiveCoefficients{});
  EXPECT_EQ(dst, std::vector<uint8_t>(65 * 3, 7));
  s = QmkRip::ImageBufferSlice{src.data(), 3, 5, 13};  // 65 pixels
  const std::array<POINT, 4> q2{POINT{0, 0}, POINT{12, 0}, POINT{12, 4}, POINT{0, 4}};
  EXPECT_TRUE(QmkRip::PerspectiveCorrectionDistort(d, s, q2, false, {}).ok);
  EXPECT_EQ(dst, src);
}

TEST(PerspectiveCorrection, BadSlicesGiveTheDefaultStatus) {
  std::vector<uint8_t> src(100 * 4, 1), dst(100 * 4, 7);
  const std::array<POINT, 4> q{POINT{0, 0}, POINT{9, 0}, POINT{9, 9}, POINT{0, 9}};
  struct Case {
    QmkRip::ImageBufferSlice d, s;
  };
  // The second case describes 500 bytes over buffers of 400, so it has to be refused before any
  // pixel is touched.
  for (const Case& c : {Case{{dst.data(), 4, 10, 10}, {src.data(), 3, 10, 10}},   // sizes differ
                        Case{{dst.data(), 5, 10, 10}, {src.data(), 5, 10, 10}},   // not served
                        Case{{dst.data(), 4, -10, 10}, {src.data(), 4, 10, 10}},  // negative
                        Case{{dst.data(), 4, 10, 10}, {src.data(), 4, 10, -10}}}) {
    const PerspectiveCorrectionStatus s =
        QmkRip::PerspectiveCorrectionDistort(c.d, c.s, q, true, {});
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.coefficients, PerspectiveCoefficients{});
  }
  EXPECT_EQ(dst, std::vector<uint8_t>(100 * 4, 7));
  // Missing data: the map, but not ok.
  const PerspectiveCorrectionStatus noData = QmkRip::PerspectiveCorrectionDistort(
      {nullptr, 4, 10, 10}, {src.data(), 4, 10, 10}, q, true, {});
  EXPECT_FALSE(noData.ok);
  // Coefficients that differ from the default show that the map is solved even though there is
  // nowhere to write. A caller must look at ok and not at the coefficients to know whether pixels
  // were drawn.
  EXPECT_NE(noData.coefficients, PerspectiveCoefficients{});
  // Bounds of zero width: no map, nothing written.
  const std::array<POINT, 4> flat{POINT{3, 0}, POINT{3, 2}, POINT{3, 5}, POINT{3, 9}};
  EXPECT_FALSE(QmkRip::PerspectiveCorrectionDistort({dst.data(), 4, 10, 10},
                                                    {src.data(), 4, 10, 10}, flat, false, {})
                   .ok);
  EXPECT_EQ(dst, std::vector<uint8_t>(100 * 4, 7));
}

TEST(PerspectiveCorrection, CornerOrderDoesNotMatterAndEveryRowIsWritten) {
  const int w = 37, h = 23;
  const std::vector<uint8_t> src = Pattern(size_t(w) * h, 3);
  std::array<POINT, 4> q = Skewed(w, h);
  std::vector<uint8_t> first(size_t(w) * h, 0), second(size_t(w) * h, 0);
  ASSERT_TRUE(QmkRip::PerspectiveCorrectionDistort(
                  {first.data(), 1, h, w}, {const_cast<uint8_t*>(src.data()), 1, h, w}, q, true, {})
                  .ok);
  // The two swaps move the starting corner to the opposite one and keep the direction around the
  // shape. If the order of the corners counted, the second result would come out turned by 180
  // degrees.
  std::swap(q[0], q[2]);
  std::swap(q[1], q[3]);
  ASSERT_TRUE(QmkRip::PerspectiveCorrectionDistort({second.data(), 1, h, w},
                                                   {const_cast<uint8_t*>(src.data()), 1, h, w}, q,
                                                   true, {})
                  .ok);
  EXPECT_EQ(first, second);
  // One row and one column destinations.
  std::vector<uint8_t> row(w, 0), column(h, 0);
  // Here the destination size differs from the source size, so the map must also scale, down to a
  // single row and a single column.
  EXPECT_TRUE(QmkRip::PerspectiveCorrectionDistort(
                  {row.data(), 1, 1, w}, {const_cast<uint8_t*>(src.data()), 1, h, w}, q, false, {})
                  .ok);
  EXPECT_TRUE(QmkRip::PerspectiveCorrectionDistort({column.data(), 1, h, 1},
                                                   {const_cast<uint8_t*>(src.data()), 1, h, w}, q,
                                                   false, {})
                  .ok);
}

TEST(PerspectiveCorrection, SourceCornersGiveTheIdentityUpToRounding) {
  const int w = 40, h = 30;
  const std::vector<uint8_t> src = Pattern(size_t(w) * h * 3, 9);
  std::vector<uint8_t> dst(src.size(), 0);
  // The corners are the last valid pixel positions, w - 1 and h - 1, and not the image size. That
  // is why the expected source column is scaled by 39 / 40.
  const std::array<POINT, 4> q{POINT{0, 0}, POINT{w - 1, 0}, POINT{w - 1, h - 1}, POINT{0, h - 1}};
  const PerspectiveCorrectionStatus s = QmkRip::PerspectiveCorrectionDistort(
      {dst.data(), 3, h, w}, {const_cast<uint8_t*>(src.data()), 3, h, w}, q, false, {});
  ASSERT_TRUE(s.ok);
  const double identity[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(s.coefficients[i], identity[i], 1e-9);
  // Destination pixel (x, y) takes source (trunc((w-1) x / w), trunc((h-1) y / h)); the solved
  // map is the identity only up to rounding, so a truncation at an exact integer may land one
  // pixel lower.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // For x = 20 this gives 39 * 20 / 40 = 19, and the last column x = 39 gives 38.
      const int sx = (w - 1) * x / w, sy = (h - 1) * y / h;
      bool found = false;
      for (int dy = 0; dy <= 1 && !found; ++dy) {
        for (int dx = 0; dx <= 1 && !found; ++dx) {
          // On the first row and column there is no lower neighbour, so the candidate is skipped
          // before it can index outside the source.
          if (sx - dx < 0 || sy - dy < 0) continue;
          // All three bytes must match one of up to four candidates. Because the source is random,
          // a match with a wrong pixel is unlikely.
          found = std::equal(&dst[(size_t(y) * w + x) * 3], &dst[(size_t(y) * w + x) * 3 + 3],
                             &src[(size_t(sy - dy) * w + sx - dx) * 3]);
        }
      }
      EXPECT_TRUE(found) << x << "," << y;
    }
  }
}

TEST(PerspectiveCorrection, EveryThreadCountGivesTheBytesOfOneThread) {
  const int w = 120, h = 90;
  const std::vector<uint8_t> src = Pattern(size_t(w) * h * 4, 11);
  std::vector<uint8_t> reference;
  // The count 1 has to stay first, because its result becomes the reference for the others.
  for (unsigned threads : {1u, 2u, 16u, 200u}) {
    ThreadCount count(threads);
    // With 7 rows only ok is checked, since the reference holds a picture of h rows.
    for (int rows : {h, 7}) {  // also more threads than rows
      std::vector<uint8_t> dst(size_t(w) * rows * 4, 0);
      ASSERT_TRUE(QmkRip::PerspectiveCorrectionDistort({dst.data(), 4, rows, w},
                                                       {const_cast<uint8_t*>(src.data()), 4, h, w},
                                                       Skewed(w, h), true, {})
                      .ok);
      if (rows == h) {
        if (reference.empty()) reference = dst;
        EXPECT_EQ(dst, reference) << threads;
      }
    }
  }
}

TEST(PerspectiveCorrection, RowsSplitIntoContiguousRanges) {
  for (unsigned threads : {1u, 3u, 16u, 40u}) {
    ThreadCount count(threads);
    for (int rows : {1, 2, 15, 16, 17, 100}) {
      // The counters are atomic because the callback runs on several threads at once. Each must
      // end at exactly 1: no row left out and none done twice.
      std::vector<std::atomic<int>> seen(static_cast<size_t>(rows));
      std::mutex mutex;
      std::vector<std::pair<std::thread::id, int>> order;
      // The lambda refers to local variables, and the checks below read them without the lock.
      // Both work only if every thread has finished when the call returns.
      perspective::RunRowsOnThreads(rows, [&](int y) {
        seen[static_cast<size_t>(y)]++;
        std::lock_guard<std::mutex> lock(mutex);
        order.emplace_back(std::this_thread::get_id(), y);
      });
      for (int y = 0; y < rows; ++y) EXPECT_EQ(seen[static_cast<size_t>(y)].load(), 1);
      // Each thread ran one contiguous range in order.
      std::map<std::thread::id, std::vector<int>> byThread;
      for (const auto& [id, y] : order) byThread[id].push_back(y);
      // The number of threads is capped at 16, so a forced count of 40 is expected to behave like
      // 16.
      const int n = static_cast<int>(std::min(threads, 16u));
      EXPECT_LE(static_cast<int>(byThread.size()), n);
      for (const auto& [id, ys] : byThread) {
        for (size_t i = 1; i < ys.size(); ++i) EXPECT_EQ(ys[i], ys[i - 1] + 1);
        // The smallest share is the rounded-down quotient: 100 rows on 3 threads give each at
        // least 33. With fewer rows than threads the quotient would be 0, so nothing is checked.
        if (rows >= n && n > 1) { EXPECT_GE(static_cast<int>(ys.size()), rows / n); }
      }
    }
  }
}

TEST(PerspectiveCorrection, PredictedSizes) {
  const std::array<POINT, 4> q = Skewed(400, 300);
  const auto [plain, plainStatus] = RIPPerspectiveCorrectionPredictSize(400, 300, q, false);
  EXPECT_EQ(plain.right, 400);
  EXPECT_EQ(plain.bottom, 300);
  // The status stays not ok even when the predicted size is usable, so the rectangle carries the
  // answer here.
  EXPECT_FALSE(plainStatus.ok);
  const auto [cropped, croppedStatus] = RIPPerspectiveCorrectionPredictSize(400, 300, q, true);
  EXPECT_FALSE(croppedStatus.ok);
  EXPECT_EQ(cropped.left, 0);
  EXPECT_EQ(cropped.top, 0);
  // When cropped, the longer side is scaled back to the larger source dimension, and the test
  // accepts a loss of one pixel to rounding.
  const int larger = std::max(cropped.right, cropped.bottom);
  EXPECT_TRUE(larger == 400 || larger == 399) << larger;
  const std::array<POINT, 4> flat{POINT{3, 0}, POINT{3, 2}, POINT{3, 5}, POINT{3, 9}};
  // Corners on one vertical line enclose nothing, which gives an empty rectangle instead of an
  // error.
  const auto [none, noneStatus] = RIPPerspectiveCorrectionPredictSize(400, 300, flat, true);
  EXPECT_EQ(none.right, 0);
  EXPECT_EQ(none.bottom, 0);
}

class PerspectiveImages : public qmkrip_test::TiledTest {};

TEST_P(PerspectiveImages, ImageFormEqualsTheSliceFormWithABackground) {
  const int w = 200, h = 150;
  TiledImagePtr source = NewImage(R_IMG_RGB24, w, h);
  TiledImagePtr destination = NewImage(R_IMG_RGB24, 160, 120);
  ASSERT_TRUE(source && destination);
  // The length comes from the image's bytes per line, since rows may be longer than 3 * w. The
  // copy loop below takes only the first 3 * w bytes of each row to get a packed buffer.
  const std::vector<uint8_t> pixels = Pattern(size_t(RIPGetBytesPerLine(source.get())) * h, 21);
  ASSERT_EQ(RIPSetImageData(source.get(), 0, 0, w, h, RIPGetBytesPerLine(source.get()),
                            const_cast<uint8_t*>(pixels.data()), 0),
            1);
  const CLR_COLORSPEC background = CLR_COLORSPEC::MakeRGB(10, 20, 30);
  const PerspectiveCorrectionStatus s = RIPPerspectiveCorrectionDistort(
      destination.get(), source.get(), Skewed(w, h), false, background, POINT{0, 0});
  ASSERT_TRUE(s.ok);

  // The same through packed buffers.
  std::vector<uint8_t> packed(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    std::copy_n(&pixels[size_t(y) * RIPGetBytesPerLine(source.get())], size_t(w) * 3,
                &packed[size_t(y) * w * 3]);
  }
  std::vector<uint8_t> expected(160 * 120 * 3);
  // The background goes in before the call, so the comparison relies on the slice form leaving
  // alone the pixels it does not draw.
  for (size_t i = 0; i < expected.size(); i += 3) {
    expected[i] = 30, expected[i + 1] = 20, expected[i + 2] = 10;  // B, G, R
  }
  ASSERT_TRUE(QmkRip::PerspectiveCorrectionDistort(
                  {expected.data(), 3, 120, 160}, {packed.data(), 3, h, w}, Skewed(w, h), false, {})
                  .ok);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(destination.get()), expected);

  // Differing pixel sizes leave the destination unchanged.
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, w, h);
  // The snapshot shows that a refused call does not even paint the background: three bytes per
  // pixel against one is noticed first.
  const std::vector<uint8_t> before = qmkrip_test::ReadImagePixels(destination.get());
  EXPECT_FALSE(RIPPerspectiveCorrectionDistort(destination.get(), gray.get(), Skewed(w, h), false,
                                               background, POINT{0, 0})
                   .ok);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(destination.get()), before);
}

QMKRIP_INSTANTIATE_TILED_SHARED(PerspectiveImages);

TEST(MaxRectInQuad, SquareAndCrossedSquare) {
  QmkRip::MaxRectInQuad square(
      std::array<POINT, 4>{POINT{0, 0}, POINT{10, 0}, POINT{10, 10}, POINT{0, 10}});
  const RECT r = square.ComputeMaxRect();
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 10);
  EXPECT_EQ(r.bottom, 9);
  // Exchanging the first two corners makes two sides cross. The search takes the corners in the
  // order given, unlike the correction, so the answer has to differ from the square's.
  QmkRip::MaxRectInQuad crossed(
      std::array<POINT, 4>{POINT{10, 0}, POINT{0, 0}, POINT{10, 10}, POINT{0, 10}});
  const RECT c = crossed.ComputeMaxRect();
  EXPECT_FALSE(c.left == 0 && c.top == 0 && c.right == 10 && c.bottom == 9);
}

// Whether (x, y) lies in the convex quadrilateral q (corners in order), with
// a tolerance of one pixel for the rounded boundary.
bool InsideConvex(const std::array<POINT, 4>& q, double x, double y) {
  double sign = 0;
  for (int i = 0; i < 4; ++i) {
    const POINT& a = q[i];
    const POINT& b = q[(i + 1) % 4];
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double cross = ex * (y - a.y) - ey * (x - a.x);
    // Dividing by the edge length turns the cross product into a signed distance. For the edge (0,
    // 0) to (10, 0) and the point (5, 4) it is 40 / 10 = 4. Neighbouring corners must differ, or
    // the length is 0.
    const double distance = cross / std::hypot(ex, ey);
    // A point within 1.5 pixels of the edge's line counts as on it and says nothing about the
    // side.
    if (std::fabs(distance) <= 1.5) continue;
    if (sign == 0) sign = distance;
    // The first clear distance sets the side and the others must agree, so corners may run in
    // either direction.
    if ((distance > 0) != (sign > 0)) return false;
  }
  return true;
}

TEST(MaxRectInQuad, RandomConvexQuadsGiveOneAnswerForEveryThreadCount) {
  std::mt19937 random(17);
  std::uniform_int_distribution<int> jitter(0, 60);
  for (int trial = 0; trial < 25; ++trial) {
    const int size = 200 + 40 * trial;
    // Each corner moves by at most 60 from a corner of a square at least 200 wide, which keeps the
    // shape convex: the first corner has x + y of at most 120, while its neighbours have at least
    // 140.
    std::array<POINT, 4> q{POINT{jitter(random), jitter(random)},
                           POINT{size - jitter(random), jitter(random)},
                           POINT{size - jitter(random), size - jitter(random)},
                           POINT{jitter(random), size - jitter(random)}};
    RECT reference{};
    for (unsigned threads : {1u, 2u, 16u}) {
      ThreadCount count(threads);
      // The second run with the same thread count catches an answer that depends on which thread
      // finishes first.
      for (int run = 0; run < 2; ++run) {
        QmkRip::MaxRectInQuad search(q);
        const RECT r = search.ComputeMaxRect();
        if (threads == 1 && run == 0) reference = r;
        EXPECT_EQ(r.left, reference.left);
        EXPECT_EQ(r.top, reference.top);
        EXPECT_EQ(r.right, reference.right);
        EXPECT_EQ(r.bottom, reference.bottom);
      }
    }
    ASSERT_GT(reference.right - reference.left, 0);
    // In the local frame: the quadrilateral moved to its lower left bound.
    int minX = q[0].x, minY = q[0].y;
    for (const POINT& p : q) minX = std::min(minX, p.x), minY = std::min(minY, p.y);
    std::array<POINT, 4> local = q;
    // The search reports its rectangle with the smallest x and y of the shape at 0, so the shape
    // is shifted the same way before the comparison.
    for (POINT& p : local) p = POINT{p.x - minX, p.y - minY};
    for (const auto& [x, y] :
         {std::pair{reference.left, reference.top}, std::pair{reference.right, reference.top},
          std::pair{reference.right, reference.bottom},
          std::pair{reference.left, reference.bottom}}) {
      // The shape is convex, so four corners inside it mean that the whole rectangle is inside.
      EXPECT_TRUE(InsideConvex(local, x, y)) << trial << ": " << x << "," << y;
    }
  }
}

TEST(MaxRectInQuad, SpansNarrowerThanTheCoreCountSearchEveryLeftEdge) {
  ThreadCount count(16);
  // A span of 5 offers fewer left edges than the 16 threads. The full width is found only if the
  // leftmost edge is tried.
  QmkRip::MaxRectInQuad narrow(
      std::array<POINT, 4>{POINT{0, 0}, POINT{5, 0}, POINT{5, 40}, POINT{0, 40}});
  const RECT r = narrow.ComputeMaxRect();
  EXPECT_EQ(r.right - r.left, 5);
  EXPECT_GT(r.bottom - r.top, 30);
}

TEST(MaxRectInQuad, FitRect) {
  struct Case {
    int w, h, size, width, height;
  };
  // The longer side becomes the given size and the other follows: 300 * 100 / 400 = 75. For 500 x
  // 1 the short side would be 0.2 and is kept at 1.
  for (const Case& c :
       {Case{400, 300, 100, 100, 75}, Case{300, 400, 100, 75, 100}, Case{500, 1, 100, 100, 1}}) {
    int width = -1, height = -1;
    QmkRip::FitRect(c.w, c.h, c.size, &width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
  int width = -1, height = -1;
  // A zero dimension or a missing output pointer leaves both outputs alone; in the third call
  // height stays -1 although its own pointer is valid.
  QmkRip::FitRect(0, 10, 100, &width, &height);
  QmkRip::FitRect(10, 0, 100, &width, &height);
  QmkRip::FitRect(10, 10, 100, nullptr, &height);
  EXPECT_EQ(width, -1);
  EXPECT_EQ(height, -1);
}

}  // namespace

namespace {

TEST(MaxRectInQuad, RotatingAQuarterTurnTurnsTheAnswer) {
  // A 40 x 10 rectangle turned by 90 degrees about its lower left corner
  // stands 10 wide and 40 high.
  QmkRip::MaxRectInQuad tall(RECT{0, 10, 40, 0});
  // Angles are in tenths of a degree, so 900 is a quarter turn.
  tall.RotateQuad(900, POINT{0, 0});
  const RECT r = tall.ComputeMaxRect();
  EXPECT_LE(r.right - r.left, 10);
  EXPECT_GE(r.bottom - r.top, 30);
  MATRIX m;
  UTLGetIdentityMatrix(m);
  UTLRotateMatrixAround(m, 900, 5, 5);
  POINT p[2] = {POINT{10, 5}, POINT{5, 10}};
  // The points are changed in place. Relative to the centre (5, 5) the first is (5, 0) and turns
  // to (0, 5), which is (5, 10); the second is (0, 5) and turns to (-5, 0), which is (0, 5).
  UTLTransformPoint(p, m, 2);
  EXPECT_EQ(p[0].x, 5);
  EXPECT_EQ(p[0].y, 10);
  EXPECT_EQ(p[1].x, 0);
  EXPECT_EQ(p[1].y, 5);
}

}  // namespace
