// Delegate distortion of 2000 x 2000 RGB by a constant displacement, at 1 and
// 8 threads, beside a plain loop calling the same delegate and the same
// sampler and beside cv::remap with the equivalent map; and a picture bent
// along a path (output megapixels per second, no peer). Prints the heap
// allocations of one call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/bench_main.h"
#include "platform/parallel/parallel_loops.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/qmkrip.h"

namespace {

constexpr int kSize = 2000;
using Vec = ZndMath::vector2dT<double, 0>;

bool Shift(void*, const POINT&, Vec& d, bool&) {
  d = {3.25, -1.5};
  return true;
}
const RIPDistortDelegate kShift(nullptr, &Shift);

_RIMAGE* Image(bool tiled) {
  _RIMAGE* image =
      RIPCreateImageEx2(R_IMG_RGB24, kSize, kSize, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr);
  if (image == nullptr) std::abort();
  std::vector<unsigned char> row(size_t(RIPGetBytesPerLine(image)));
  for (int y = 0; y < kSize; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = (unsigned char)((i * 7 + y * 13) & 255);
    RIPSetImageData(image, 0, y, kSize, 1, int(row.size()), row.data(), 0);
  }
  return image;
}

void BM_Ours(benchmark::State& state, bool tiled) {
  ZndUtils::StdThread::ForceCapConcurrency(unsigned(state.range(0)));
  _RIMAGE* src = Image(tiled);
  _RIMAGE* dst = Image(tiled);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPDistortImage(dst, RECT{0, kSize - 1, kSize - 1, 0}, src, kShift));
  }
  RIPDestroyImage(src);
  RIPDestroyImage(dst);
  ZndUtils::StdThread::ForceCapConcurrency(0);
}

// The same delegate and sampler in a plain loop over one buffer.
void BM_PlainLoop(benchmark::State& state) {
  _RIMAGE* src = Image(false);
  std::vector<unsigned char> out(size_t(kSize) * kSize * 3);
  {
    const ImageReader reader(src, true, std::nullopt);
    for (auto _ : state) {
      ZndParallel::ParallelFor(0, kSize, [&](int y) {
        unsigned char* row = &out[size_t(y) * kSize * 3];
        for (int x = 0; x < kSize; ++x) {
          Vec d{0, 0};
          bool stop = false;
          if (kShift(POINT{x, y}, d, stop)) reader.CopyPixel(row + size_t(x) * 3, x + d.x, y + d.y);
        }
      });
      benchmark::ClobberMemory();
    }
  }  // the reader lets go of the source's tiles first
  RIPDestroyImage(src);
}

void BM_PlainLoopThreads(benchmark::State& state) {
  ZndUtils::StdThread::ForceCapConcurrency(unsigned(state.range(0)));
  BM_PlainLoop(state);
  ZndUtils::StdThread::ForceCapConcurrency(0);
}

void BM_Remap(benchmark::State& state) {
  cv::setNumThreads(int(state.range(0)));
  cv::Mat src(kSize, kSize, CV_8UC3), dst(kSize, kSize, CV_8UC3);
  cv::randu(src, 0, 255);
  cv::Mat mx(kSize, kSize, CV_32FC1), my(kSize, kSize, CV_32FC1);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      mx.at<float>(y, x) = float(x + 3.25);
      my.at<float>(y, x) = float(y - 1.5);
    }
  }
  for (auto _ : state) {
    cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(1);
}

void BM_Path(benchmark::State& state) {
  _RIMAGE* src = RIPCreateImageEx2(R_IMG_RGB24, 400, 64, 3780, 3780, 1, nullptr, nullptr);
  _RIMAGE* srcMask = RIPCreateImageEx2(R_IMG_SOFTMASK, 400, 64, 3780, 3780, 1, nullptr, nullptr);
  _RIMAGE* dst = RIPCreateImageEx2(R_IMG_RGB24, 1024, 1024, 3780, 3780, 1, nullptr, nullptr);
  _RIMAGE* dstMask = RIPCreateImageEx2(R_IMG_SOFTMASK, 1024, 1024, 3780, 3780, 1, nullptr, nullptr);
  POINT path[7] = {{50, 200},   {300, 900}, {500, 0},  {600, 500},
                   {700, 1000}, {900, 100}, {980, 700}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPDrawImageToPath(nullptr, src, dst, srcMask, dstMask, path, nullptr,
                                                7, 64, nullptr, nullptr));
  }
  state.counters["output_MP/s"] = benchmark::Counter(double(state.iterations()) * 1024 * 1024 / 1e6,
                                                     benchmark::Counter::kIsRate);
  for (_RIMAGE* i : {src, srcMask, dst, dstMask}) RIPDestroyImage(i);
}

void ReportAllocations() {
  _RIMAGE* src = Image(false);
  _RIMAGE* dst = Image(false);
  RIPDistortImage(dst, RECT{0, 99, 99, 0}, src, kShift);
  const uint64_t before = bench::AllocationCount();
  RIPDistortImage(dst, RECT{0, kSize - 1, kSize - 1, 0}, src, kShift);
  std::printf("allocations per RIPDistortImage call: %llu\n",
              (unsigned long long)(bench::AllocationCount() - before));
  RIPDestroyImage(src);
  RIPDestroyImage(dst);
}

}  // namespace

int main(int argc, char** argv) {
  if (RIPInitialize() != 1) return 1;
  if (RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr) != 1) return 1;
  ReportAllocations();
  benchmark::RegisterBenchmark("delegate/ours_rgb", BM_Ours, false)->Arg(1)->Arg(8);
  benchmark::RegisterBenchmark("delegate/ours_rgb_tiled", BM_Ours, true)->Arg(1)->Arg(8);
  benchmark::RegisterBenchmark("delegate/plain_loop", BM_PlainLoopThreads)->Arg(1)->Arg(8);
  benchmark::RegisterBenchmark("delegate/opencv_remap", BM_Remap)->Arg(1)->Arg(8);
  benchmark::RegisterBenchmark("path/ours_1024", BM_Path);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RIPShutdownTileManager();
  RIPShutdown();
  return 0;
}
