// Pixel-data benchmarks: a 4096 x 4096 RGB image read into and written from
// a host buffer, untiled and tiled, beside OpenCV's copy of a region; one
// in-place reduction beside OpenCV's nearest-neighbour half-size resize,
// whose output equals the compact image.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "core/mt/cpu_count.h"
#include "qmkrip/image.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/reducible.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

// The benchmarks here time whole-image transfers between a host buffer and a library image, and a
// halving in place, each beside the OpenCV call that does similar work. Each library benchmark
// first constructs a Library, which starts the library for one layout and holds it to one CPU,
// then fills an image from RandomBytes, and destroys its image or record before the Library goes
// out of scope. The read-back and the halving are also checked for correct bytes once the timed
// loop is over.
constexpr int kSide = 4096;
constexpr int kBytesPerLine = kSide * 3;

class Library {
 public:
  explicit Library(bool tiled) : tiled_(tiled) {
    RIPInitialize();
    if (tiled_) RIPInitializeTileManager(0, 0, 65536, 64, 0, nullptr, nullptr, nullptr);
    SetForcedCPUCount(1);  // one thread, as the peers (bench_floor times the split)
  }
  // The forced CPU count is global, so it is put back to 0 for whatever runs next. The tile
  // manager is stopped before the library, the reverse of the start order, and only if this object
  // started it.
  ~Library() {
    SetForcedCPUCount(0);
    if (tiled_) RIPShutdownTileManager();
    RIPShutdown();
  }

 private:
  bool tiled_;
};

std::vector<unsigned char> RandomBytes(size_t count) {
  // The seed is fixed, so each call with the same count returns the same bytes and every benchmark
  // works on equal content.
  std::mt19937 random(1);
  std::vector<unsigned char> bytes(count);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

// An RGB image holding random pixels, and the host buffer they came from.
struct Filled {
  _RIMAGE* image;
  std::vector<unsigned char> host;
};

Filled MakeFilledImage() {
  // Creation flag 1 is passed in the tiled and the untiled run alike; what differs between them is
  // whether Library has started the tile manager.
  Filled filled{RIPCreateImageEx2(R_IMG_RGB24, kSide, kSide, 0, 0, 1, nullptr, nullptr),
                RandomBytes(size_t{kBytesPerLine} * kSide)};
  RIPSetImageData(filled.image, 0, 0, kSide, kSide, kBytesPerLine, filled.host.data(), 0);
  return filled;
}

void BM_GetImageData(benchmark::State& state) {
  Library library(state.range(0) != 0);
  Filled filled = MakeFilledImage();
  std::vector<unsigned char> out(filled.host.size());
  for (auto _ : state) {
    if (RIPGetImageData(filled.image, 0, 0, kSide, kSide, out.data()) != 1) {
      state.SkipWithError("RIPGetImageData failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Compared once, outside the timing. Rows are expected packed, 4096 * 3 = 12288 bytes each,
  // because out has exactly the size of the host buffer.
  if (out != filled.host) state.SkipWithError("read back differs");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
  RIPDestroyImage(filled.image);
}
BENCHMARK(BM_GetImageData)->ArgName("tiled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SetImageData(benchmark::State& state) {
  Library library(state.range(0) != 0);
  Filled filled = MakeFilledImage();
  for (auto _ : state) {
    if (RIPSetImageData(filled.image, 0, 0, kSide, kSide, kBytesPerLine, filled.host.data(), 0) !=
        1) {
      state.SkipWithError("RIPSetImageData failed");
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(filled.host.size()));
  RIPDestroyImage(filled.image);
}
BENCHMARK(BM_SetImageData)->ArgName("tiled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RoiCopyTo_OpenCV(benchmark::State& state) {
  std::vector<unsigned char> bytes = RandomBytes(size_t{kBytesPerLine} * kSide);
  cv::Mat source(kSide, kSide, CV_8UC3, bytes.data());
  cv::Mat destination(kSide, kSide, CV_8UC3);
  const cv::Rect roi(0, 0, kSide, kSide);
  cv::Mat(source, roi).copyTo(destination);  // written once before timing, as ours is
  for (auto _ : state) {
    // The temporary matrix is only a header over source, and destination already has the right
    // size and type, so the loop times the copy and no allocation.
    cv::Mat(source, roi).copyTo(destination);
    benchmark::DoNotOptimize(destination.data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_RoiCopyTo_OpenCV)->Unit(benchmark::kMillisecond);

// One reduction of an untiled 4096 x 4096 RGB image (the reconstruction
// between iterations is not timed).
void BM_ReduceResImage(benchmark::State& state) {
  Library library(false);
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_RGB24, kSide, kSide, 0, 0, 2, nullptr, nullptr);
  std::vector<unsigned char> bytes = RandomBytes(size_t{kBytesPerLine} * kSide);
  RIPSetImageData(image, 0, 0, kSide, kSide, kBytesPerLine, bytes.data(), 0);
  _RRESIMAGE* record = RIPCreateResImage(image);
  for (auto _ : state) {
    if (RIPReduceResImage(record) != 1) state.SkipWithError("reduce failed");
    // Each reduction needs a full-size image, so it is rebuilt here with the clock stopped.
    state.PauseTiming();
    RIPReconstructResImage(record);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  // The compact image equals OpenCV's nearest-neighbour half.
  cv::Mat half;
  cv::resize(cv::Mat(kSide, kSide, CV_8UC3, bytes.data()), half, cv::Size(), 0.5, 0.5,
             cv::INTER_NEAREST);
  // The loop leaves the image reconstructed, so it is reduced once more for the check. As the
  // expected half comes from the original bytes, the check also covers what the earlier
  // reconstructions gave back.
  RIPReduceResImage(record);
  for (int y = 0; y < kSide / 2; ++y) {
    // Only the 2048 * 3 = 6144 pixel bytes of a row are compared, so padding at the row's end
    // could not cause a mismatch.
    if (std::memcmp(RIPGetImageDataPtr(image, 0, y), half.ptr(y), kSide / 2 * 3) != 0) {
      state.SkipWithError("compact image differs from cv::resize");
      break;
    }
  }
  RIPDestroyResImage(record);
}
BENCHMARK(BM_ReduceResImage)->Unit(benchmark::kMillisecond);

void BM_ResizeNearestHalf_OpenCV(benchmark::State& state) {
  std::vector<unsigned char> bytes = RandomBytes(size_t{kBytesPerLine} * kSide);
  cv::Mat source(kSide, kSide, CV_8UC3, bytes.data());
  cv::Mat half;
  cv::resize(source, half, cv::Size(), 0.5, 0.5, cv::INTER_NEAREST);  // written once before timing
  for (auto _ : state) {
    cv::resize(source, half, cv::Size(), 0.5, 0.5, cv::INTER_NEAREST);
    benchmark::DoNotOptimize(half.data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ResizeNearestHalf_OpenCV)->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
