// Image exchange (DIBs, image streams, OpenCV matrices) beside the OpenCV
// calls a user would otherwise make on the same 4000 x 3000 24-bit rows, one
// thread, one buffer and tiled (range 0). Heap allocations per call are
// printed as "allocs".
#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "bench_main.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/mt/cpu_count.h"
#include "qmkrip/blit.h"
#include "qmkrip/dib.h"
#include "qmkrip/image.h"
#include "qmkrip/image_file.h"
#include "qmkrip/opencv_bridge.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;
// A row is 4000 * 3 = 12000 bytes, already a multiple of 4, so DIB rows need no padding and the
// buffer sizes below hold as written.
constexpr int kW = 4000, kH = 3000;

// Each library case creates one of these as its first local, so that it is destroyed last, after
// the images. The destructor undoes the constructor's steps in reverse order.
struct Library {
  bool tiled;
  explicit Library(bool t) : tiled(t) {
    RIPInitialize();
    // Limits the library to one thread.
    SetForcedCPUCount(1);
    if (tiled) RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr);
  }
  ~Library() {
    if (tiled) RIPShutdownTileManager();
    SetForcedCPUCount(0);
    RIPShutdown();
  }
};

ImagePtr Picture(bool tiled) {
  ImagePtr flat(RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 0, 0, 2, nullptr, nullptr));
  // Writing through tiles[0][0] as one long block works only for the one-buffer layout. That is
  // why the tiled picture is made by blitting the flat one.
  uint8_t* data = flat->tiles[0][0].data;
  // The shift makes the pattern drift every 512 bytes, and the sum wraps to a byte: i = 512 gives
  // 3585, stored as 1.
  for (uint32_t i = 0; i < flat->dataSize; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  if (!tiled) return flat;
  ImagePtr image(RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 0, 0, 1, nullptr, nullptr));
  RIPFastBlit(nullptr, image.get(), 0, 0, kW, kH, flat.get(), 0, 0);
  return image;
}

// Averages over all iterations, so allocations of the first call are spread out. Take `before`
// right ahead of the loop, after the set-up has done its own allocating.
void Allocs(benchmark::State& state, uint64_t before) {
  state.counters["allocs"] = static_cast<double>(bench::AllocationCount() - before) /
                             static_cast<double>(state.iterations());
}

void BM_DibExport_Ours(benchmark::State& state) {
  Library lib(state.range(0) != 0);
  ImagePtr image = Picture(lib.tiled);
  // Header and pixels share one block of 40 + 36,000,000 bytes. Starting the product with size_t
  // keeps it in that type.
  std::vector<uint8_t> dib(40 + size_t(kW) * 3 * kH);
  // The positive height marks the rows as bottom-up. The header is filled in beforehand because
  // this overload gets only a pointer and no buffer size.
  const BITMAPINFOHEADER h{40, kW, kH, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(dib.data(), &h, 40);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RIPCopyImagetoDIB(nullptr, reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), image.get()));
  }
  Allocs(state, before);
}

void BM_DibImport_Ours(benchmark::State& state) {
  Library lib(state.range(0) != 0);
  ImagePtr image = Picture(lib.tiled);
  std::vector<uint8_t> dib;
  // The vector overload builds the DIB outside the timed part; the loop then copies it back into
  // the image it came from.
  RIPCopyImagetoDIB(nullptr, dib, image.get());
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RIPCopyDIBtoImage(nullptr, image.get(), reinterpret_cast<BITMAPINFOHEADER*>(dib.data())));
  }
  Allocs(state, before);
}

void BM_MatCopyFlip(benchmark::State& state) {
  cv::Mat src(kH, kW, CV_8UC3, cv::Scalar::all(7)), dst(kH, kW, CV_8UC3);
  for (auto _ : state) {
    // Flip code 0 reverses the row order, turning top-down rows into bottom-up ones. The
    // destination exists already, so no allocation is timed.
    cv::flip(src, dst, 0);
    benchmark::DoNotOptimize(dst.data);
  }
}

void BM_MatCloneFlip(benchmark::State& state) {
  cv::Mat src(kH, kW, CV_8UC3, cv::Scalar::all(7));
  for (auto _ : state) {
    // A new matrix per iteration mirrors BM_ToOpenCV_Ours, which also starts from an empty one
    // each time; BM_MatCopyFlip shows the cost without that.
    cv::Mat out = src.clone();
    cv::flip(out, out, 0);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_ToOpenCV_Ours(benchmark::State& state) {
  Library lib(state.range(0) != 0);
  ImagePtr image = Picture(lib.tiled);
  _RIMAGE* const p = image.get();
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    cv::Mat out;
    benchmark::DoNotOptimize(RIMAGE2OpenCV(p, out));
  }
  Allocs(state, before);
}

void BM_FromOpenCV_Ours(benchmark::State& state) {
  Library lib(state.range(0) != 0);
  ImagePtr image = Picture(lib.tiled);
  _RIMAGE* p = image.get();
  cv::Mat in(kH, kW, CV_8UC3, cv::Scalar::all(9));
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(OpenCV2RIMAGE(in, p));
  Allocs(state, before);
}

std::vector<uint8_t> Encoded(const char* ext) {
  cv::Mat m(kH, kW, CV_8UC3);
  // The same byte pattern as in Picture. A freshly created matrix has no gaps between rows, so one
  // index can run over all of it.
  for (size_t i = 0; i < m.total() * 3; ++i) m.data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  std::vector<uint8_t> bytes;
  cv::imencode(ext, m, bytes);
  return bytes;
}

void BM_ReadStream_Ours(benchmark::State& state) {
  Library lib(false);
  // Argument 1 selects JPEG and 0 selects PNG. Encoding happens before the loop, so only reading
  // is timed.
  const std::vector<uint8_t> bytes = Encoded(state.range(0) ? ".jpg" : ".png");
  for (auto _ : state) {
    _RIMAGE* image = RIPReadImageFromStream(ZndUtils::Stream::Memory(bytes));
    benchmark::DoNotOptimize(image);
    // Freeing the image is part of the measured time, as it is for the temporary matrices in the
    // OpenCV cases.
    RIPDestroyImage(image);
  }
}

void BM_ReadStream_OpenCVDecodeFlip(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Encoded(state.range(0) ? ".jpg" : ".png");
  for (auto _ : state) {
    cv::Mat m = cv::imdecode(bytes, cv::IMREAD_UNCHANGED), rows;
    // The flip brings the decoded rows into bottom-up order; BM_ReadStream_OpenCVDecode leaves it
    // out, so the difference is its cost.
    cv::flip(m, rows, 0);
    benchmark::DoNotOptimize(rows.data);
  }
}

void BM_ReadStream_OpenCVDecode(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Encoded(state.range(0) ? ".jpg" : ".png");
  // The matrix is gone at the end of the statement. Only the pointer value is passed on, and
  // nothing reads through it.
  for (auto _ : state) benchmark::DoNotOptimize(cv::imdecode(bytes, cv::IMREAD_UNCHANGED).data);
}

BENCHMARK(BM_DibExport_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DibImport_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatCopyFlip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToOpenCV_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromOpenCV_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatCloneFlip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStream_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStream_OpenCVDecodeFlip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStream_OpenCVDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
