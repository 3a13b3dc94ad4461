// Perspective correction beside OpenCV: the 8 x 8 solve against
// cv::getPerspectiveTransform, and the correction of a 4000 x 3000 RGB
// image (packed buffers and tiled images) against cv::warpPerspective with
// nearest sampling through the same homography, at 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "platform/zndutils/zndutils.h"
#include "qmkrip/image.h"
#include "qmkrip/perspective.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"
#include "transform/perspective/perspective_internal.h"

namespace {

// Compares solving a projective map, resampling an image through one, and searching for the
// largest rectangle in a quadrilateral. The resampling benchmarks read the same generated source
// and the same kQuad, and DestinationToSource rebuilds the library's own mapping so that OpenCV
// samples through it too. Benchmarks that cap the thread count set it before their loop and put it
// back afterwards, so the setting does not leak into the next one. The two rectangle searches use
// the same quadrilateral formula.
constexpr int kWidth = 4000, kHeight = 3000;
// Corners run top left, top right, bottom right, bottom left, with y growing downwards, and all
// lie inside the source image.
const std::array<POINT, 4> kQuad{POINT{300, 200}, POINT{3700, 100}, POINT{3900, 2900},
                                 POINT{150, 2700}};

std::vector<uint8_t>& SourceBytes() {
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> v(size_t(kWidth) * kHeight * 3);
    std::mt19937 random(1);
    // A byte ramp with noise in its low four bits: at i = 40 the product 280 keeps its low byte
    // 24, and the noise moves it within 16 to 31. The buffer is filled once and then shared, so
    // benchmarks must only read it.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i * 7) ^ (random() & 15));
    return v;
  }();
  return bytes;
}

void BM_SolveProjectiveMap(benchmark::State& state) {
  using perspective::DPoint;
  const std::array<DPoint, 4> from{DPoint{0, 0}, DPoint{100, 0}, DPoint{100, 80}, DPoint{0, 80}};
  const std::array<DPoint, 4> to{DPoint{10, 5}, DPoint{95, 12}, DPoint{90, 70}, DPoint{3, 77}};
  double worst = 0;
  for (auto _ : state) {
    const PerspectiveCoefficients m = perspective::SolveProjectiveMap(from, to);
    benchmark::DoNotOptimize(m);
  }
  // Solved once more outside the timing to check accuracy: max_error is the greatest distance
  // between a mapped corner and its target.
  const PerspectiveCoefficients m = perspective::SolveProjectiveMap(from, to);
  for (int i = 0; i < 4; ++i) {
    const DPoint p = perspective::MapPoint(m, from[i]);
    worst = std::max(worst, std::hypot(p.x - to[i].x, p.y - to[i].y));
  }
  state.counters["max_error"] = worst;
}
BENCHMARK(BM_SolveProjectiveMap);

void BM_OpenCVGetPerspectiveTransform(benchmark::State& state) {
  const cv::Point2f from[4] = {{0, 0}, {100, 0}, {100, 80}, {0, 80}};
  const cv::Point2f to[4] = {{10, 5}, {95, 12}, {90, 70}, {3, 77}};
  for (auto _ : state) {
    cv::Mat h = cv::getPerspectiveTransform(from, to);
    benchmark::DoNotOptimize(h.data);
  }
  cv::Mat h = cv::getPerspectiveTransform(from, to);
  double worst = 0;
  for (int i = 0; i < 4; ++i) {
    // OpenCV fixes the last element of this matrix at 1, hence the constant in place of h(2, 2).
    const double w = h.at<double>(2, 0) * from[i].x + h.at<double>(2, 1) * from[i].y + 1;
    const double x =
        (h.at<double>(0, 0) * from[i].x + h.at<double>(0, 1) * from[i].y + h.at<double>(0, 2)) / w;
    const double y =
        (h.at<double>(1, 0) * from[i].x + h.at<double>(1, 1) * from[i].y + h.at<double>(1, 2)) / w;
    worst = std::max(worst, std::hypot(x - to[i].x, y - to[i].y));
  }
  state.counters["max_error"] = worst;
}
BENCHMARK(BM_OpenCVGetPerspectiveTransform);

void BM_CorrectSlices(benchmark::State& state) {
  ZndUtils::StdThread::ForceCapConcurrency(static_cast<unsigned>(state.range(0)));
  std::vector<uint8_t> dst(SourceBytes().size(), 0);
  // The slice takes height before width, the reverse of the image-creation calls below.
  const QmkRip::ImageBufferSlice d{dst.data(), 3, kHeight, kWidth};
  const QmkRip::ImageBufferSlice s{SourceBytes().data(), 3, kHeight, kWidth};
  QmkRip::PerspectiveCorrectionDistort(d, s, kQuad, true, POINT{});  // written once
  for (auto _ : state) {
    benchmark::DoNotOptimize(QmkRip::PerspectiveCorrectionDistort(d, s, kQuad, true, POINT{}));
  }
  ZndUtils::StdThread::ForceCapConcurrency(0);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_CorrectSlices)->Arg(1)->Arg(8)->ArgNames({"threads"})->Unit(benchmark::kMillisecond);

// The homography from destination pixels to source pixels that the slice
// correction samples through.
cv::Mat DestinationToSource() {
  std::vector<uint8_t> probe(1);
  // The destination is 0 x 0, so there are no pixels to write and the call serves only to obtain
  // the coefficients. The source has its real size, as in BM_CorrectSlices.
  const PerspectiveCorrectionStatus status = QmkRip::PerspectiveCorrectionDistort(
      {probe.data(), 3, 0, 0}, {SourceBytes().data(), 3, kHeight, kWidth}, kQuad, true, POINT{});
  const PerspectiveCoefficients& c = status.coefficients;
  // Only eight coefficients are stored; the ninth element of the matrix is 1.
  cv::Mat m = (cv::Mat_<double>(3, 3) << c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], 1.0);
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (int i = 0; i < 4; ++i) {
    const POINT p = PerspectiveCorrectionStatus::Transform(c, kQuad[i]);
    // The first corner seeds both limits and the others widen them, giving the bounding box of the
    // corrected quadrilateral.
    x0 = i ? std::min<double>(x0, p.x) : p.x, x1 = i ? std::max<double>(x1, p.x) : p.x;
    y0 = i ? std::min<double>(y0, p.y) : p.y, y1 = i ? std::max<double>(y1, p.y) : p.y;
  }
  // Stretches the destination over that box. With x0 = 100 and x1 = 2100 the scale is 2000 / 4000
  // = 0.5, so pixel column 10 lands at 105.
  cv::Mat window =
      (cv::Mat_<double>(3, 3) << (x1 - x0) / kWidth, 0, x0, 0, (y1 - y0) / kHeight, y0, 0, 0, 1);
  // The right-hand factor applies first: destination pixel to corrected plane, then back to the
  // source through the inverse of m. The product needs no rescaling because the warp divides by
  // the third coordinate.
  return m.inv() * window;
}

void BM_OpenCVWarpPerspectiveNearest(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const cv::Mat src(kHeight, kWidth, CV_8UC3, SourceBytes().data());
  cv::Mat dst(kHeight, kWidth, CV_8UC3, cv::Scalar(0, 0, 0));
  const cv::Mat h = DestinationToSource();
  // WARP_INVERSE_MAP makes OpenCV use h as the destination-to-source map it already is, instead of
  // inverting it. BORDER_TRANSPARENT leaves pixels that fall outside the source as they were,
  // which is the black set above.
  cv::warpPerspective(src, dst, h, dst.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                      cv::BORDER_TRANSPARENT);
  for (auto _ : state) {
    cv::warpPerspective(src, dst, h, dst.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                        cv::BORDER_TRANSPARENT);
    benchmark::ClobberMemory();
  }
  // A negative count returns OpenCV to its default number of threads.
  cv::setNumThreads(-1);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.total() * 3));
}
BENCHMARK(BM_OpenCVWarpPerspectiveNearest)
    ->Arg(1)
    ->Arg(8)
    ->ArgNames({"threads"})
    ->Unit(benchmark::kMillisecond);

struct ImageDeleter {
  void operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
};

void BM_CorrectImages(benchmark::State& state) {
  const bool tiled = state.range(1) != 0;
  if (tiled) RIPInitializeTileManager(0, 0, 65536, 64, 0, nullptr, nullptr, nullptr);
  ZndUtils::StdThread::ForceCapConcurrency(static_cast<unsigned>(state.range(0)));
  {
    // The enclosing block destroys both images before the tile manager is shut down below.
    std::unique_ptr<_RIMAGE, ImageDeleter> src(
        RIPCreateImageEx2(R_IMG_RGB24, kWidth, kHeight, 0, 0, tiled ? 1 : 2, nullptr, nullptr));
    std::unique_ptr<_RIMAGE, ImageDeleter> dst(
        RIPCreateImageEx2(R_IMG_RGB24, kWidth, kHeight, 0, 0, tiled ? 1 : 2, nullptr, nullptr));
    RIPSetImageData(src.get(), 0, 0, kWidth, kHeight, kWidth * 3, SourceBytes().data(), 0);
    const CLR_COLORSPEC background = CLR_COLORSPEC::MakeRGB(0, 0, 0);
    for (auto _ : state) {
      benchmark::DoNotOptimize(
          RIPPerspectiveCorrectionDistort(dst.get(), src.get(), kQuad, true, background, POINT{}));
    }
  }
  ZndUtils::StdThread::ForceCapConcurrency(0);
  if (tiled) RIPShutdownTileManager();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 3);
}
BENCHMARK(BM_CorrectImages)
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->ArgNames({"threads", "tiled"})
    ->Unit(benchmark::kMillisecond);

void BM_ComputeMaxRect(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  ZndUtils::StdThread::ForceCapConcurrency(static_cast<unsigned>(state.range(1)));
  // For size 1000 the corners are (50, 0), (1000, 66), (960, 1000) and (0, 900), a slightly tilted
  // shape. BM_PlainCandidateLoop repeats this formula and has to change with it.
  const std::array<POINT, 4> quad{POINT{size / 20, 0}, POINT{size, size / 15},
                                  POINT{size - size / 25, size}, POINT{0, size - size / 10}};
  for (auto _ : state) {
    // A new object in each pass keeps earlier results out of the search and puts construction
    // inside the timing.
    QmkRip::MaxRectInQuad search(quad);
    benchmark::DoNotOptimize(search.ComputeMaxRect());
  }
  ZndUtils::StdThread::ForceCapConcurrency(0);
}
BENCHMARK(BM_ComputeMaxRect)
    ->Args({1000, 1})
    ->Args({1000, 8})
    ->Args({8000, 1})
    ->Args({8000, 8})
    ->ArgNames({"size", "threads"})
    ->Unit(benchmark::kMillisecond);

// The same coarse and fine candidates in a plain single-thread loop, for scale.
class PlainSearch : public QmkRip::MaxRectInQuad {
 public:
  using MaxRectInQuad::MaxRectInQuad;
  // Tries each left edge x with pairs of rows a and b, first on a coarse grid and then more finely
  // around the best x, and returns the largest area found. Initialize must run before the
  // intersection helpers are used.
  int64_t Run(int size) {
    Initialize();
    // One entry for each row from 0 to size inclusive, so the loops below look up the right-hand
    // limit instead of computing it for each candidate.
    std::vector<int> right(static_cast<size_t>(size) + 1);
    for (int y = 0; y <= size; ++y) right[static_cast<size_t>(y)] = GetXIntersect(y);
    const int step = std::max(1, size / 100);
    int64_t best = 0;
    int bestX = 0;
    const auto search = [&](int x, int s) {
      const auto [low, high] = GetYIntersect(x);
      for (int a = high - 1; a >= low; a -= s) {
        for (int b = a; b <= high - 1; b += s) {
          // In a convex quadrilateral the right-hand limit between two rows is never tighter than
          // at one of them, so the smaller of the two end values bounds the width. A limit left of
          // x gives a negative area, which cannot beat the initial 0.
          const int64_t area = int64_t{std::min(right[a], right[b]) - x} * (b - a);
          if (area > best) best = area, bestX = x;
        }
      }
    };
    // The coarse step is one hundredth of the size: 10 for 1000, 80 for 8000.
    for (int x = 0; x < size; x += step) search(x, step);
    // The same finer pass around the winner.
    const int fine = std::max(1, step / 10);
    // With a winner at 500 and step 10 this starts at 490 and stops before 510. The limit is read
    // again at each step, so it follows bestX when search finds a better column.
    for (int x = std::max(bestX - step, 0); x < std::min(bestX + step, size); x += fine) {
      search(x, fine);
    }
    return best;
  }
};

void BM_PlainCandidateLoop(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::array<POINT, 4> quad{POINT{size / 20, 0}, POINT{size, size / 15},
                                  POINT{size - size / 25, size}, POINT{0, size - size / 10}};
  for (auto _ : state) {
    PlainSearch search(quad);
    benchmark::DoNotOptimize(search.Run(size));
  }
}
BENCHMARK(BM_PlainCandidateLoop)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

// The library is started before any benchmark runs and shut down after the last one.
int main(int argc, char** argv) {
  RIPInitialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RIPShutdown();
  return 0;
}
