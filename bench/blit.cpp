// Blit benchmarks: the untiled fast blit beside memcpy and cv::Mat::copyTo,
// an aligned tiled copy (shared tiles) beside the same copy one pixel off, a
// converting RGB to gray blit beside cv::cvtColor, and point-sampled 2x and
// 0.5x stretches, one thread and split, beside cv::resize(INTER_NEAREST).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "core/mt/cpu_count.h"
#include "paint/blit/blit_context.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

class Library {
 public:
  explicit Library(bool tiled) : tiled_(tiled) {
    RIPInitialize();
    if (tiled_) RIPInitializeTileManager(0, 0, 65536, 256, 0, nullptr, nullptr, nullptr);
    // One thread, as the peers; the split cases set their own count.
    SetForcedCPUCount(1);
  }
  ~Library() {
    SetForcedCPUCount(0);
    if (tiled_) RIPShutdownTileManager();
    RIPShutdown();
  }

 private:
  bool tiled_;
};

// An image whose buffer holds a repeating byte pattern.
ImagePtr PatternImage(uint32_t type, int32_t w, int32_t h) {
  ImagePtr image(RIPCreateImageEx2(type, w, h, 0, 0, 1, nullptr, nullptr));
  if (image && image->memType != R_MEM_TILED) {
    uint8_t* data = image->tiles[0][0].data;
    for (uint32_t i = 0; i < image->dataSize; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  }
  return image;
}

cv::Mat PatternMat(int w, int h, int type) {
  cv::Mat mat(h, w, type);
  for (size_t i = 0; i < mat.total() * mat.elemSize(); ++i)
    mat.data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return mat;
}

constexpr int32_t kBig = 8192;

void BM_FastBlitUntiledRGB(benchmark::State& state) {
  Library library(false);
  ImagePtr src = PatternImage(R_IMG_RGB24, kBig, kBig);
  ImagePtr dst = PatternImage(R_IMG_RGB24, kBig, kBig);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPFastBlit(nullptr, dst.get(), 0, 0, kBig, kBig, src.get(), 0, 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src->dataSize);
}
BENCHMARK(BM_FastBlitUntiledRGB)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(kBig) * kBig * 3;
  std::vector<uint8_t> src(bytes, 1), dst(bytes, 2);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_OpenCVCopyTo(benchmark::State& state) {
  cv::Mat src = PatternMat(kBig, kBig, CV_8UC3);
  cv::Mat dst(kBig, kBig, CV_8UC3);
  src.copyTo(dst);  // the destination written once before timing, as ours is
  for (auto _ : state) {
    src.copyTo(dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(src.total() * 3));
}
BENCHMARK(BM_OpenCVCopyTo)->Unit(benchmark::kMillisecond);

// Tiled copies of a 4096 x 4096 RGB image: aligned (tiles shared) and one
// pixel off (every pixel copied).
void BM_TiledCopy(benchmark::State& state) {
  Library library(true);
  const int32_t offset = static_cast<int32_t>(state.range(0));
  ImagePtr src(RIPCreateImageEx2(R_IMG_RGB24, 4096, 4096, 0, 0, 1, nullptr, nullptr));
  ImagePtr dst(RIPCreateImageEx2(R_IMG_RGB24, 4096, 4096, 0, 0, 1, nullptr, nullptr));
  // Give the source pixels so that the tiles are not solid.
  for (int32_t row = 0; row < src->numYTiles; ++row) {
    for (int32_t column = 0; column < src->numXTiles; ++column) {
      WVMTileRef* tile = &src->tiles[row][column];
      RIPLockTileForWriteOnly(tile);
      std::memset(tile->data, row + column, 432u * 151u);
      RIPUnlockTile(tile);
    }
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RIPFastBlit(nullptr, dst.get(), offset, 0, 4096 - offset, 4096, src.get(), 0, 0));
  }
}
BENCHMARK(BM_TiledCopy)->Arg(0)->Arg(1)->ArgNames({"offset"})->Unit(benchmark::kMillisecond);

void BM_ConvertRGBToGray(benchmark::State& state) {
  Library library(false);
  ImagePtr src = PatternImage(R_IMG_RGB24, 4096, 4096);
  ImagePtr dst = PatternImage(R_IMG_GRAY8, 4096, 4096);
  SetForcedCPUCount(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        BlitImageInContext(nullptr, dst.get(), 0, 0, 4096, 4096, src.get(), 0, 0, RIPROP_COPY));
  }
}
BENCHMARK(BM_ConvertRGBToGray)->Unit(benchmark::kMillisecond);

void BM_OpenCVCvtColor(benchmark::State& state) {
  cv::Mat src = PatternMat(4096, 4096, CV_8UC3);
  cv::Mat dst;
  cv::setNumThreads(1);
  for (auto _ : state) {
    cv::cvtColor(src, dst, cv::COLOR_BGR2GRAY);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(-1);
}
BENCHMARK(BM_OpenCVCvtColor)->Unit(benchmark::kMillisecond);

// Point-sampled stretch of a 4096 x 4096 RGB image by 2 (range 0 = 2) or by
// one half (range 0 = 0), with 1 or 2 workers (range 1).
void BM_PointStretch(benchmark::State& state) {
  Library library(false);
  const bool enlarge = state.range(0) == 2;
  const int32_t size = enlarge ? 8192 : 2048;
  ImagePtr src = PatternImage(R_IMG_RGB24, 4096, 4096);
  ImagePtr dst = PatternImage(R_IMG_RGB24, size, size);
  SetForcedCPUCount(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(StretchBlitImageInContext(nullptr, dst.get(), 0, 0, size, size,
                                                       src.get(), 0, 0, 4096, 4096, RIPROP_COPY));
  }
}
BENCHMARK(BM_PointStretch)
    ->ArgsProduct({{2, 0}, {1, 2}})
    ->ArgNames({"scale", "threads"})
    ->Unit(benchmark::kMillisecond);

void BM_OpenCVResizeNearest(benchmark::State& state) {
  const bool enlarge = state.range(0) == 2;
  const int size = enlarge ? 8192 : 2048;
  cv::Mat src = PatternMat(4096, 4096, CV_8UC3);
  cv::Mat dst(size, size, CV_8UC3);
  cv::setNumThreads(static_cast<int>(state.range(1)));
  cv::resize(src, dst, cv::Size(size, size), 0, 0,
             cv::INTER_NEAREST);  // written once before timing
  for (auto _ : state) {
    cv::resize(src, dst, cv::Size(size, size), 0, 0, cv::INTER_NEAREST);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(1);
}
BENCHMARK(BM_OpenCVResizeNearest)
    ->ArgsProduct({{2, 0}, {1, 2}})
    ->ArgNames({"scale", "threads"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
