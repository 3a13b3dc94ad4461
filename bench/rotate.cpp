// Rotation about the centre, shear, the three-shear rotation and the affine
// distorter on a 4000 x 3000 RGB image (one buffer and tiled) beside
// cv::warpAffine and cv::rotate on one thread.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc_count.h"
#include "bench_main.h"
#include "bench_util.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"
#include "qmkrip/transform.h"

namespace {

constexpr int kW = 4000, kH = 3000;

// Both entries of `source` hold the same pixels, so a tiled and an untiled run differ only in
// storage; the index is the benchmark's "tiled" argument. `pixels` is filled before the
// constructor body runs, and OpenCV later reads that same buffer.
struct Images {
  std::vector<uint8_t> pixels = bench::PhotoLikeRGB(kW, kH);
  _RIMAGE* source[2] = {};
  _RS* rs = nullptr;
  Images() {
    RIPInitialize();
    RIPInitializeTileManager(0, 0, 65536, 64, 0, nullptr, nullptr, nullptr);
    for (int tiled = 0; tiled < 2; ++tiled) {
      // The seventh argument picks the storage: 1 for tiles, 2 for one buffer. The library and its
      // tile manager are set up above, before the first image is made.
      source[tiled] =
          RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr);
      // Rows are packed without padding, so the stride is 4000 * 3 = 12000 bytes.
      RIPSetImageData(source[tiled], 0, 0, kW, kH, kW * 3, pixels.data(), 0);
    }
    rs = RIPCreateRS();
  }
};

// Built on the first call, and each benchmark calls it ahead of its timed loop, so the set-up is
// not measured.
Images& Get() {
  static Images images;
  return images;
}

// `before` must be read just ahead of the loop, since everything allocated after it is counted.
// The max keeps the divisor at 1 or more.
void ReportAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs_per_call"] =
      double(bench::AllocationCount() - before) / double(std::max<int64_t>(1, state.iterations()));
}

void BM_OursRotateWithClr(benchmark::State& state) {
  Images& im = Get();
  RIPSetStretchMode(im.rs, state.range(1) ? 2 : 1);
  const CLR_COLORSPEC bg = CLR_COLORSPEC::MakeRGB(10, 20, 30);
  // Angles here are whole millionths of a degree: 30000000 is 30 degrees, the 30.0 given to OpenCV
  // below.
  const int angle = int(state.range(2));
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    // The result is made and destroyed inside the loop, so both costs are timed, as they are for
    // the `cv::Mat` declared inside OpenCV's loops.
    _RIMAGE* out = RIPRotateImageWithClr(im.rs, im.source[state.range(0)], angle, 0, &bg);
    benchmark::DoNotOptimize(out);
    RIPDestroyImage(out);
  }
  ReportAllocations(state, before);
}
// The quarter turn runs only with bilinear off.
BENCHMARK(BM_OursRotateWithClr)
    ->ArgNames({"tiled", "bilinear", "angle"})
    ->Args({0, 0, 30000000})
    ->Args({1, 0, 30000000})
    ->Args({0, 1, 30000000})
    ->Args({1, 1, 30000000})
    ->Args({0, 0, 90000000})
    ->Args({1, 0, 90000000})
    ->Unit(benchmark::kMillisecond);

void BM_OpenCVRotate30(benchmark::State& state) {
  cv::setNumThreads(1);
  Images& im = Get();
  // This header wraps the shared pixels without copying them, so `im.pixels` must stay alive and
  // unchanged during the run.
  cv::Mat src(kH, kW, CV_8UC3, im.pixels.data());
  // The rotated size, as ours makes it.
  int w = 0, h = 0;
  RIPCalcRotationImageSize(&w, &h, kW, kH, 30000000, 0);
  cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(kW / 2.0f, kH / 2.0f), 30.0, 1.0);
  // getRotationMatrix2D keeps the source centre fixed, but the output is larger, so the picture is
  // moved by half the growth. With w = 4964 the shift is 482, and the centre goes from 2000 to
  // 2482, the middle of the output.
  m.at<double>(0, 2) += (w - kW) / 2.0;
  m.at<double>(1, 2) += (h - kH) / 2.0;
  const int interpolation = state.range(0) ? cv::INTER_LINEAR : cv::INTER_NEAREST;
  for (auto _ : state) {
    cv::Mat dst;
    // The border is the (10, 20, 30) background of our rotation, written blue first.
    cv::warpAffine(src, dst, m, cv::Size(w, h), interpolation, cv::BORDER_CONSTANT,
                   cv::Scalar(30, 20, 10));
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_OpenCVRotate30)->ArgName("bilinear")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenCVQuarter(benchmark::State& state) {
  cv::setNumThreads(1);
  Images& im = Get();
  cv::Mat src(kH, kW, CV_8UC3, im.pixels.data());
  for (auto _ : state) {
    cv::Mat dst;
    cv::rotate(src, dst, cv::ROTATE_90_COUNTERCLOCKWISE);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_OpenCVQuarter)->Unit(benchmark::kMillisecond);

void BM_OursShear(benchmark::State& state) {
  Images& im = Get();
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    _RIMAGE* out = nullptr;
    RIPShear(nullptr, im.source[state.range(0)], 0.3, 1, &out, unsigned(state.range(1)), nullptr);
    benchmark::DoNotOptimize(out);
    RIPDestroyImage(out);
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_OursShear)
    ->ArgNames({"tiled", "mode"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond);

void BM_OpenCVShear(benchmark::State& state) {
  cv::setNumThreads(1);
  Images& im = Get();
  cv::Mat src(kH, kW, CV_8UC3, im.pixels.data());
  // 0.3 * 3000 gives 900 extra columns, an output 4900 wide. The top row moves furthest, by 0.3 *
  // 2999 = 899.7, so its last pixel, 3999, lands at 4898.7 and still fits.
  const int extra = int(std::ceil(0.3 * kH));
  // Row i (from the bottom) moves right by 0.3 i: in OpenCV's top-down rows
  // x' = x + 0.3 (h - 1 - y).
  const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, -0.3, 0.3 * (kH - 1), 0, 1, 0);
  const int interpolation = state.range(0) ? cv::INTER_LINEAR : cv::INTER_NEAREST;
  for (auto _ : state) {
    cv::Mat dst;
    cv::warpAffine(src, dst, m, cv::Size(kW + extra, kH), interpolation, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_OpenCVShear)->ArgName("bilinear")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OursRotate2(benchmark::State& state) {
  Images& im = Get();
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    _RIMAGE* out = nullptr;
    // The second argument chooses the function: 0 rotates by 30 degrees, passed as a double and
    // not in millionths, and 1 applies a general 2 x 2 distortion.
    if (state.range(1)) {
      RIPAffineDistort2(nullptr, im.source[state.range(0)], 1.2, 0.3, 0.4, 0.9, &out, 1, 2,
                        nullptr);
    } else {
      RIPRotate2(nullptr, im.source[state.range(0)], 30.0, &out, 1, nullptr);
    }
    benchmark::DoNotOptimize(out);
    RIPDestroyImage(out);
  }
  ReportAllocations(state, before);
}
// The distortion is measured on the single-buffer image only.
BENCHMARK(BM_OursRotate2)
    ->ArgNames({"tiled", "distort2"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN();
