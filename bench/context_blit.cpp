// The rasterizer context's blits on a 2048 x 2048 RGB source beside the one
// call each path makes and beside OpenCV: the axis-aligned blit stretching by
// 2 (point sampling) against RIPStretchBlitInContext and cv::resize
// (INTER_NEAREST, one and two threads: the blit engine splits in two); the
// 30-degree distorted blit without masks against its single
// RIPAffineDistortEx and cv::warpAffine (INTER_NEAREST); the same with an
// alpha image, and with the anti-aliased blit, against the direct case and
// cv::warpAffine of the image and of its mask (INTER_LINEAR). Heap
// allocations per call are printed.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc_count.h"
#include "bench_main.h"
#include "bench_util.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/rasterizer.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"
#include "qmkrip/transform.h"

namespace {

constexpr int kSize = 2048;

struct Images {
  std::vector<uint8_t> pixels = bench::PhotoLikeRGB(kSize, kSize);
  std::vector<uint8_t> coverage;
  _RIMAGE* source = nullptr;
  _RIMAGE* masked = nullptr;  // the same pixels with an alpha image
  _RIMAGE* big = nullptr;     // 4096 x 4096 destination of the stretch
  _RIMAGE* target = nullptr;  // 2048 x 2048 destination of the rotation
  CRasterizerContext* bigRC = nullptr;
  CRasterizerContext* rc = nullptr;
  _RS* rs = nullptr;
  cv::Mat cvSource, cvMask;
  Images() {
    RIPInitialize();
    source = RIPCreateImageEx2(R_IMG_RGB24, kSize, kSize, 3780, 3780, 2, nullptr, nullptr);
    masked = RIPCreateImageEx2(R_IMG_RGB24, kSize, kSize, 3780, 3780, 2, nullptr, nullptr);
    big = RIPCreateImageEx2(R_IMG_RGB24, 2 * kSize, 2 * kSize, 3780, 3780, 2, nullptr, nullptr);
    target = RIPCreateImageEx2(R_IMG_RGB24, kSize, kSize, 3780, 3780, 2, nullptr, nullptr);
    RIPSetImageData(source, 0, 0, kSize, kSize, kSize * 3, pixels.data(), 0);
    RIPSetImageData(masked, 0, 0, kSize, kSize, kSize * 3, pixels.data(), 0);
    RIPSetImageData(target, 0, 0, kSize, kSize, kSize * 3, pixels.data(), 0);
    // A disc of coverage with a soft rim.
    coverage.resize(size_t(kSize) * kSize);
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const double d = std::hypot(x - kSize / 2.0, y - kSize / 2.0);
        coverage[size_t(y) * kSize + x] =
            static_cast<uint8_t>(std::clamp((kSize * 0.45 - d) * 8.0, 0.0, 255.0));
      }
    }
    _RIMAGE* alpha =
        RIPCreateImageEx2(R_IMG_SOFTMASK, kSize, kSize, 3780, 3780, 2, nullptr, nullptr);
    RIPSetImageData(alpha, 0, 0, kSize, kSize, kSize, coverage.data(), 0);
    masked->alpha = alpha;
    masked->alphaRect = RECT{0, kSize - 1, kSize - 1, 0};
    bigRC = CreateRC(big, nullptr);
    rc = CreateRC(target, nullptr);
    rs = RIPCreateRS();
    cvSource = cv::Mat(kSize, kSize, CV_8UC3, pixels.data());
    cvMask = cv::Mat(kSize, kSize, CV_8UC1, coverage.data());
  }
};

Images& Get() {
  static Images images;
  return images;
}

MATRIX Rotation30() {
  const double r = 30.0 * 3.14159265358979323846 / 180.0, c = std::cos(r), s = std::sin(r);
  const double h = kSize / 2.0;
  return MATRIX{c, -s, h - c * h + s * h, s, c, h - s * h - c * h};
}

cv::Mat CvRotation30() {
  return cv::getRotationMatrix2D(cv::Point2f(kSize / 2.0f, kSize / 2.0f), 30.0, 1.0);
}

void ReportAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs_per_call"] =
      double(bench::AllocationCount() - before) / double(std::max<int64_t>(1, state.iterations()));
}

void Pixels(benchmark::State& state, int64_t perCall) {
  state.SetItemsProcessed(state.iterations() * perCall);
}

// ---- Axis-aligned stretch by 2 ---------------------------------------------------

void BM_OursContextStretch2x(benchmark::State& state) {
  Images& im = Get();
  im.bigRC->EnableAABlit(0);
  RECT whole{0, 2 * kSize - 1, 2 * kSize - 1, 0};
  const MATRIX identity;
  const ColorSystem::ColorContext colours;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        im.bigRC->BitBlt(nullptr, im.source, &whole, &whole, &identity, 0, 255, colours));
  }
  ReportAllocations(state, before);
  Pixels(state, int64_t{4} * kSize * kSize);
}
BENCHMARK(BM_OursContextStretch2x)->Unit(benchmark::kMillisecond);

// The call the blit makes.
void BM_OursStretchBlitCall2x(benchmark::State& state) {
  Images& im = Get();
  RIPSetStretchMode(im.rs, R_STRETCH_POINT);
  RIPSetOpacity(im.rs, 255);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPStretchBlitInContext(im.rs, im.big, 0, 0, 2 * kSize, 2 * kSize,
                                                     nullptr, im.source, 0, 0, kSize, kSize,
                                                     nullptr, 0x30000));
  }
  ReportAllocations(state, before);
  Pixels(state, int64_t{4} * kSize * kSize);
}
BENCHMARK(BM_OursStretchBlitCall2x)->Unit(benchmark::kMillisecond);

void BM_OpenCVResizeNearest2x(benchmark::State& state) {
  Images& im = Get();
  cv::setNumThreads(int(state.range(0)));
  cv::Mat dst(2 * kSize, 2 * kSize, CV_8UC3);
  for (auto _ : state) {
    cv::resize(im.cvSource, dst, dst.size(), 0, 0, cv::INTER_NEAREST);
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(1);
  Pixels(state, int64_t{4} * kSize * kSize);
}
BENCHMARK(BM_OpenCVResizeNearest2x)->ArgName("threads")->Arg(1)->Arg(2)->Unit(
    benchmark::kMillisecond);

// ---- Rotation by 30 degrees -----------------------------------------------------

// kind 0: no masks (the direct case), 1: with the alpha image, 2: with the
// alpha image and the anti-aliased blit.
void BM_OursContextRotate30(benchmark::State& state) {
  Images& im = Get();
  const int kind = int(state.range(0));
  im.rc->EnableAABlit(kind == 2 ? 1 : 0);
  RECT whole{0, kSize, kSize, 0};
  const MATRIX turn = Rotation30();
  const ColorSystem::ColorContext colours;
  _RIMAGE* source = kind == 0 ? im.source : im.masked;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        im.rc->BitBlt(nullptr, source, &whole, &whole, &turn, 0, 255, colours));
  }
  ReportAllocations(state, before);
  Pixels(state, int64_t{kSize} * kSize);
}
BENCHMARK(BM_OursContextRotate30)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2)->Unit(
    benchmark::kMillisecond);

// The direct case's single distortion, point sampled (0) or bilinear (1).
void BM_OursAffineDistortCall30(benchmark::State& state) {
  Images& im = Get();
  RIPSetStretchMode(im.rs, state.range(0) ? R_STRETCH_LINEAR : R_STRETCH_POINT);
  const MATRIX turn = Rotation30();
  const RECT all{0, kSize - 1, kSize - 1, 0};
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RIPAffineDistortEx(im.rs, im.source, im.target, &all, &all, turn));
  }
  ReportAllocations(state, before);
  Pixels(state, int64_t{kSize} * kSize);
}
BENCHMARK(BM_OursAffineDistortCall30)->ArgName("linear")->Arg(0)->Arg(1)->Unit(
    benchmark::kMillisecond);

// kind 0: the image, nearest; 1: the image and its mask, nearest; 2: both,
// bilinear.
void BM_OpenCVWarpAffine30(benchmark::State& state) {
  Images& im = Get();
  const int kind = int(state.range(0));
  const int interpolation = kind == 2 ? cv::INTER_LINEAR : cv::INTER_NEAREST;
  const cv::Mat m = CvRotation30();
  cv::Mat dst(kSize, kSize, CV_8UC3), mask(kSize, kSize, CV_8UC1);
  for (auto _ : state) {
    cv::warpAffine(im.cvSource, dst, m, dst.size(), interpolation);
    if (kind != 0) cv::warpAffine(im.cvMask, mask, m, mask.size(), interpolation);
    benchmark::DoNotOptimize(dst.data);
    benchmark::DoNotOptimize(mask.data);
  }
  Pixels(state, int64_t{kSize} * kSize);
}
BENCHMARK(BM_OpenCVWarpAffine30)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2)->Unit(
    benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
