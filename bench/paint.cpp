// Painting one colour through RIPScanlineROP beside what a user would
// otherwise call on the same pixels:
//   - COPY into an 8192 x 8192 RGB image, untiled, against cv::Mat::setTo and
//     a memset of the same bytes; tiled, where covered tiles become solid;
//   - COPY through a soft mask (coverage) into a 32-bit and a 24-bit image against
//     pixman_image_composite32 (OVER, solid source, a8 mask) and
//     cv::Mat::setTo(colour, mask);
//   - gray MULTIPLY, ADD and DIFFERENCE against cv::multiply, cv::add and
//     cv::absdiff with a scalar.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "core/mt/cpu_count.h"
#include "core/rowwalker/row_walker.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

constexpr int kSize = 8192;        // the RGB and gray fills
constexpr int kMaskedSize = 2048;  // the soft-mask fill

ImagePtr MakeImage(uint32_t type, int size, uint32_t tilingMode) {
  CLR_COLORSPEC init = CLR_COLORSPEC::MakeGRAY(0);
  return ImagePtr(RIPCreateImageEx2(type, size, size, 0, 0, tilingMode, &init, nullptr));
}

unsigned char* Buffer(_RIMAGE* image) { return image->tiles[0]->data; }

int Fill(_RIMAGE* image, int size, const CLR_COLORSPEC& colour, RIPROP rop) {
  return RIPScanlineROP(nullptr, image, 0, 0, size, size, nullptr, nullptr, nullptr, nullptr,
                        &colour, rop);
}

// ---------------------------------------------------------------------------
// COPY of an RGB colour into 8192 x 8192.

const CLR_COLORSPEC kRGB = CLR_COLORSPEC::MakeRGB(200, 80, 40);

void BM_CopyRGBUntiled(benchmark::State& state) {
  ImagePtr image = MakeImage(R_IMG_RGB24, kSize, 2);
  for (auto _ : state) {
    if (Fill(image.get(), kSize, kRGB, RIPROP_COPY) != 1) state.SkipWithError("fill failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{image->bytesPerLine} * kSize);
}
BENCHMARK(BM_CopyRGBUntiled)->Unit(benchmark::kMillisecond);

void BM_CopyRGBTiledSolid(benchmark::State& state) {
  if (RIPInitializeTileManager(0, 0, 65536, 64, 0, nullptr, nullptr, nullptr) != 1) {
    state.SkipWithError("no tile manager");
    return;
  }
  {
    ImagePtr image = MakeImage(R_IMG_RGB24, kSize, 1);
    bool flip = false;
    for (auto _ : state) {
      // Alternate colours so that each pass changes every tile.
      const CLR_COLORSPEC colour = flip ? kRGB : CLR_COLORSPEC::MakeRGB(1, 2, 3);
      flip = !flip;
      if (Fill(image.get(), kSize, colour, RIPROP_COPY) != 1) state.SkipWithError("fill failed");
    }
    state.SetBytesProcessed(state.iterations() * int64_t{image->bytesPerLine} * kSize);
  }
  RIPShutdownTileManager();
}
BENCHMARK(BM_CopyRGBTiledSolid)->Unit(benchmark::kMillisecond);

void BM_OpenCVSetToRGB(benchmark::State& state) {
  cv::Mat mat(kSize, kSize, CV_8UC3, cv::Scalar::all(0));
  for (auto _ : state) {
    mat.setTo(cv::Scalar(40, 80, 200));
    benchmark::DoNotOptimize(mat.data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kSize} * kSize * 3);
}
BENCHMARK(BM_OpenCVSetToRGB)->Unit(benchmark::kMillisecond);

void BM_MemsetRGBBytes(benchmark::State& state) {
  std::vector<uint8_t> bytes(size_t{kSize} * kSize * 3);
  for (auto _ : state) {
    std::memset(bytes.data(), 40, bytes.size());
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_MemsetRGBBytes)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// COPY through a soft mask into 32-bit pixels.

std::vector<uint8_t> MaskBytes() {
  std::vector<uint8_t> bytes(size_t{kMaskedSize} * kMaskedSize);
  std::mt19937 random(7);
  // Runs of full, empty and partial coverage, as shapes give.
  for (size_t i = 0; i < bytes.size();) {
    const size_t run = 1 + random() % 64;
    const uint32_t kind = random() % 3;
    for (size_t k = 0; k < run && i < bytes.size(); ++k, ++i) {
      bytes[i] = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(random());
    }
  }
  return bytes;
}

// Arg 1: the soft mask is split into clear, set and partial runs by its
// bytes (the default); arg 0: each tile row of it is one partial run
// (_RS::softMaskScan 0).
void SoftMaskCopy(benchmark::State& state, uint32_t type) {
  ImagePtr image = MakeImage(type, kMaskedSize, 2);
  ImagePtr soft = MakeImage(R_IMG_SOFTMASK, kMaskedSize, 2);
  const std::vector<uint8_t> mask = MaskBytes();
  for (int y = 0; y < kMaskedSize; ++y) {
    std::memcpy(Buffer(soft.get()) + size_t(y) * soft->bytesPerLine,
                mask.data() + size_t(y) * kMaskedSize, kMaskedSize);
  }
  _RS* rs = RIPCreateRS();
  rs->softMaskScan = static_cast<uint32_t>(state.range(0));
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeBGRA(200, 80, 40, 255);
  RECT whole{0, kMaskedSize - 1, kMaskedSize - 1, 0};
  for (auto _ : state) {
    if (RIPScanlineROP(rs, image.get(), 0, 0, kMaskedSize, kMaskedSize, nullptr, nullptr,
                       soft.get(), &whole, &colour, RIPROP_COPY | RIPROP_USESOFTMASK) != 1) {
      state.SkipWithError("fill failed");
    }
    benchmark::ClobberMemory();
  }
  RIPDestroyRS(rs);
  state.SetItemsProcessed(state.iterations() * int64_t{kMaskedSize} * kMaskedSize);
}
void BM_SoftMaskCopyBGRA(benchmark::State& state) { SoftMaskCopy(state, R_IMG_BGRA32); }
BENCHMARK(BM_SoftMaskCopyBGRA)->Arg(1)->Arg(0)->ArgName("scan")->Unit(benchmark::kMillisecond);

// The same into 24-bit RGB (against the same 32-bit pixman fill: its
// 24-bit destinations take a general path).
void BM_SoftMaskCopyRGB(benchmark::State& state) { SoftMaskCopy(state, R_IMG_RGB24); }
BENCHMARK(BM_SoftMaskCopyRGB)->Arg(1)->Arg(0)->ArgName("scan")->Unit(benchmark::kMillisecond);

// The row walker alone over the same soft mask, with a row callback that
// only counts the pieces: what the walk costs apart from painting.
void BM_SoftMaskWalkOnly(benchmark::State& state) {
  ImagePtr soft = MakeImage(R_IMG_SOFTMASK, kMaskedSize, 2);
  const std::vector<uint8_t> mask = MaskBytes();
  for (int y = 0; y < kMaskedSize; ++y) {
    std::memcpy(Buffer(soft.get()) + size_t(y) * soft->bytesPerLine,
                mask.data() + size_t(y) * kMaskedSize, kMaskedSize);
  }
  int64_t pieces = 0;
  RROWCALLBACKS callbacks{};
  callbacks.userData = &pieces;
  callbacks.row = [](void* user, int, int, int, const uint8_t*) {
    ++*static_cast<int64_t*>(user);
    return 1;
  };
  const RECT whole{0, kMaskedSize - 1, kMaskedSize - 1, 0};
  RROWWALKER walker{};
  for (auto _ : state) {
    InitRowWalker(&walker, nullptr, &callbacks, &whole, nullptr, nullptr, nullptr, soft.get(),
                  &whole, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (RunRowWalker(&walker, nullptr) != 1) state.SkipWithError("walk failed");
  }
  FreeRowWalker(&walker);
  state.counters["pieces"] = benchmark::Counter(double(pieces), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SoftMaskWalkOnly)->Unit(benchmark::kMillisecond);

void BM_PixmanOverSolidA8(benchmark::State& state) {
  std::vector<uint32_t> pixels(size_t{kMaskedSize} * kMaskedSize);
  std::vector<uint8_t> mask = MaskBytes();
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kMaskedSize, kMaskedSize,
                                                 pixels.data(), kMaskedSize * 4);
  pixman_image_t* a8 = pixman_image_create_bits(
      PIXMAN_a8, kMaskedSize, kMaskedSize, reinterpret_cast<uint32_t*>(mask.data()), kMaskedSize);
  const pixman_color_t colour{200 * 257, 80 * 257, 40 * 257, 0xFFFF};
  pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, solid, a8, dst, 0, 0, 0, 0, 0, 0, kMaskedSize,
                             kMaskedSize);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(solid);
  pixman_image_unref(a8);
  pixman_image_unref(dst);
  state.SetItemsProcessed(state.iterations() * int64_t{kMaskedSize} * kMaskedSize);
}
BENCHMARK(BM_PixmanOverSolidA8)->Unit(benchmark::kMillisecond);

void BM_OpenCVSetToWithMask(benchmark::State& state) {
  cv::Mat mat(kMaskedSize, kMaskedSize, CV_8UC4, cv::Scalar::all(0));
  std::vector<uint8_t> bytes = MaskBytes();
  cv::Mat mask(kMaskedSize, kMaskedSize, CV_8UC1, bytes.data());
  for (auto _ : state) {
    mat.setTo(cv::Scalar(40, 80, 200, 255), mask);
    benchmark::DoNotOptimize(mat.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kMaskedSize} * kMaskedSize);
}
BENCHMARK(BM_OpenCVSetToWithMask)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Gray codes against OpenCV's scalar arithmetic.

struct GrayInputs {
  ImagePtr image = MakeImage(R_IMG_GRAY8, kSize, 2);
  cv::Mat mat = cv::Mat(kSize, kSize, CV_8UC1);
  GrayInputs() {
    std::mt19937 random(3);
    for (int y = 0; y < kSize; ++y) {
      uint8_t* row = mat.ptr<uint8_t>(y);
      for (int x = 0; x < kSize; ++x) row[x] = static_cast<uint8_t>(random());
    }
  }
  // The same pixels in the image before every pass.
  void Reset() {
    for (int y = 0; y < kSize; ++y) {
      std::memcpy(Buffer(image.get()) + size_t(y) * image->bytesPerLine, mat.ptr<uint8_t>(y),
                  kSize);
    }
  }
};

GrayInputs& Gray() {
  static GrayInputs inputs;
  return inputs;
}

void BM_GrayCode(benchmark::State& state) {
  GrayInputs& in = Gray();
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(150);
  const auto code = static_cast<RIPROP>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    in.Reset();
    state.ResumeTiming();
    if (Fill(in.image.get(), kSize, gray, code) != 1) state.SkipWithError("fill failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kSize} * kSize);
}
BENCHMARK(BM_GrayCode)
    ->Arg(RIPROP_MULTIPLY)
    ->Arg(RIPROP_ADD)
    ->Arg(RIPROP_DIFFERENCE)
    ->ArgName("code")
    ->Unit(benchmark::kMillisecond);

void BM_OpenCVGray(benchmark::State& state) {
  GrayInputs& in = Gray();
  cv::Mat dst(kSize, kSize, CV_8UC1);
  const cv::Scalar s(150);
  for (auto _ : state) {
    switch (state.range(0)) {
      case RIPROP_MULTIPLY: cv::multiply(in.mat, s, dst, 1.0 / 255.0); break;
      case RIPROP_ADD: cv::add(in.mat, s, dst); break;
      default: cv::absdiff(in.mat, s, dst); break;
    }
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kSize} * kSize);
}
BENCHMARK(BM_OpenCVGray)
    ->Arg(RIPROP_MULTIPLY)
    ->Arg(RIPROP_ADD)
    ->Arg(RIPROP_DIFFERENCE)
    ->ArgName("code")
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (RIPInitialize() != 1) return 1;
  SetForcedCPUCount(1);  // one thread, as the peers (bench_floor times the split)
  const int result = bench::Main(argc, argv);
  SetForcedCPUCount(0);
  RIPShutdown();
  return result;
}
