// Large fills, copies and pixel-data transfers of a 16384 x 16384 RGB image
// (768 MB), on one thread ("threads:1", "ForceNumCPUs" 1) and split over
// every processor ("threads:0"), beside memset and memcpy of the same bytes
// on one thread and on one std::thread per processor, and beside
// cv::Mat::setTo and cv::Mat::copyTo on one thread and on OpenCV's own
// threads. Every destination is written once before timing, on both sides.
// The tiled COPY fill makes covered tiles solid and writes no pixel: it is
// named so and compared with nothing.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "core/mt/cpu_count.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

constexpr int32_t kSide = 16384;
constexpr int kBytesPerLine = kSide * 3;
constexpr size_t kBytes = size_t{kBytesPerLine} * kSide;

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// The library, with the tile manager for tiled cases, and the processor
// count the case asks for (0: every processor).
class Library {
 public:
  Library(bool tiled, int threads) : tiled_(tiled) {
    RIPInitialize();
    if (tiled_) RIPInitializeTileManager(0, 0, 65536, 256, 0, nullptr, nullptr, nullptr);
    SetForcedCPUCount(threads);
  }
  ~Library() {
    SetForcedCPUCount(0);
    if (tiled_) RIPShutdownTileManager();
    RIPShutdown();
  }

 private:
  bool tiled_;
};

// Tiling mode 1 gives tiles when the tile manager runs, else one buffer.
ImagePtr MakeImage(bool tiled) {
  (void)tiled;
  return ImagePtr(RIPCreateImageEx2(R_IMG_RGB24, kSide, kSide, 0, 0, 1, nullptr, nullptr));
}

std::vector<uint8_t> PatternBytes() {
  std::vector<uint8_t> bytes(kBytes);
  for (size_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return bytes;
}

// An image holding the pattern in every pixel.
ImagePtr PatternImage(bool tiled, const std::vector<uint8_t>& pattern) {
  ImagePtr image = MakeImage(tiled);
  RIPSetImageData(image.get(), 0, 0, kSide, kSide, kBytesPerLine,
                  const_cast<uint8_t*>(pattern.data()), 0);
  return image;
}

void Bytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tiled", "threads"})->ArgsProduct({{0, 1}, {1, 0}});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
void ThreadArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// ---- References: the machine's limits -----------------------------------

void BM_Memset(benchmark::State& state) {
  std::vector<uint8_t> dst(kBytes, 1);
  const int parts = state.range(0) == 1 ? 1 : bench::Processors();
  for (auto _ : state) {
    bench::SplitMemset(dst.data(), 0x5A, kBytes, parts);
    benchmark::ClobberMemory();
  }
  Bytes(state, kBytes);
}
BENCHMARK(BM_Memset)->Apply(ThreadArgs);

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> src(kBytes, 1), dst(kBytes, 2);
  const int parts = state.range(0) == 1 ? 1 : bench::Processors();
  for (auto _ : state) {
    bench::SplitMemcpy(dst.data(), src.data(), kBytes, parts);
    benchmark::ClobberMemory();
  }
  Bytes(state, kBytes);
}
BENCHMARK(BM_Memcpy)->Apply(ThreadArgs);

// ---- Peers ----------------------------------------------------------------

// threads:1 one OpenCV thread, threads:0 OpenCV's own count.
void BM_OpenCVSetTo(benchmark::State& state) {
  cv::setNumThreads(state.range(0) == 1 ? 1 : -1);
  cv::Mat mat(kSide, kSide, CV_8UC3, cv::Scalar(1, 2, 3));
  for (auto _ : state) {
    mat.setTo(cv::Scalar(17, 90, 200));
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(1);
  Bytes(state, kBytes);
}
BENCHMARK(BM_OpenCVSetTo)->Apply(ThreadArgs);

void BM_OpenCVCopyTo(benchmark::State& state) {
  cv::setNumThreads(state.range(0) == 1 ? 1 : -1);
  cv::Mat src(kSide, kSide, CV_8UC3, cv::Scalar(1, 2, 3));
  cv::Mat dst(kSide, kSide, CV_8UC3, cv::Scalar(4, 5, 6));
  for (auto _ : state) {
    src.copyTo(dst);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(1);
  Bytes(state, kBytes);
}
BENCHMARK(BM_OpenCVCopyTo)->Apply(ThreadArgs);

// ---- Ours -----------------------------------------------------------------

void BM_ScanlineCopyFill_Untiled(benchmark::State& state) {
  Library library(false, static_cast<int>(state.range(0)));
  ImagePtr image = MakeImage(false);
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(200, 90, 17);
  RIPScanlineROP(nullptr, image.get(), 0, 0, kSide, kSide, nullptr, nullptr, nullptr, nullptr,
                 &colour, RIPROP_COPY);  // written once before timing
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPScanlineROP(nullptr, image.get(), 0, 0, kSide, kSide, nullptr,
                                            nullptr, nullptr, nullptr, &colour, RIPROP_COPY));
  }
  Bytes(state, kBytes);
}
BENCHMARK(BM_ScanlineCopyFill_Untiled)->Apply(ThreadArgs);

void BM_ScanlineCopyFill_Tiled_SolidTilesNoPixelsWritten(benchmark::State& state) {
  Library library(true, static_cast<int>(state.range(0)));
  ImagePtr image = MakeImage(true);
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(200, 90, 17);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPScanlineROP(nullptr, image.get(), 0, 0, kSide, kSide, nullptr,
                                            nullptr, nullptr, nullptr, &colour, RIPROP_COPY));
  }
}
BENCHMARK(BM_ScanlineCopyFill_Tiled_SolidTilesNoPixelsWritten)->Apply(ThreadArgs);

// Untiled: the whole image. Tiled: one pixel off the tile grid, so that every
// pixel is copied (an aligned tiled copy shares blocks and writes nothing).
void BM_FastBlit(benchmark::State& state) {
  const bool tiled = state.range(0) == 1;
  Library library(tiled, static_cast<int>(state.range(1)));
  const std::vector<uint8_t> pattern = PatternBytes();
  ImagePtr src = PatternImage(tiled, pattern);
  ImagePtr dst = PatternImage(tiled, pattern);
  const int32_t off = tiled ? 1 : 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RIPFastBlit(nullptr, dst.get(), off, 0, kSide - off, kSide, src.get(), 0, 0));
  }
  Bytes(state, kBytes);
}
BENCHMARK(BM_FastBlit)->Apply(Args);

void BM_GetImageData(benchmark::State& state) {
  const bool tiled = state.range(0) == 1;
  Library library(tiled, static_cast<int>(state.range(1)));
  std::vector<uint8_t> host = PatternBytes();
  ImagePtr image = PatternImage(tiled, host);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPGetImageData(image.get(), 0, 0, kSide, kSide, host.data()));
    benchmark::ClobberMemory();
  }
  Bytes(state, kBytes);
}
BENCHMARK(BM_GetImageData)->Apply(Args);

void BM_SetImageData(benchmark::State& state) {
  const bool tiled = state.range(0) == 1;
  Library library(tiled, static_cast<int>(state.range(1)));
  std::vector<uint8_t> host = PatternBytes();
  ImagePtr image = PatternImage(tiled, host);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RIPSetImageData(image.get(), 0, 0, kSide, kSide, kBytesPerLine, host.data(), 0));
  }
  Bytes(state, kBytes);
}
BENCHMARK(BM_SetImageData)->Apply(Args);

}  // namespace

QMKRIP_BENCH_MAIN()
