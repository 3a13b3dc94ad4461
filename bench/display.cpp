// Checkerboards, display row conversion and display into an image, each
// beside the OpenCV calls a user would otherwise make on the same input, one
// thread, untiled images. Heap allocations per call are printed as the
// counter "allocs".
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "alloc_count.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/mt/cpu_count.h"
#include "core/startup/tables.h"
#include "interop/display/display_rows.h"
#include "paint/blit/blit_context.h"
#include "paint/spans/span_math.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

struct Library {
  Library() {
    RIPInitialize();
    SetForcedCPUCount(1);
  }
  ~Library() {
    SetForcedCPUCount(0);
    RIPShutdown();
  }
};

const ColorSystem::ColorContext& Active() {
  return ColorSystem::ColorContext::GetActiveColorContext();
}

ImagePtr PatternImage(uint32_t type, int32_t w, int32_t h) {
  ImagePtr image(RIPCreateImageEx2(type, w, h, 0, 0, 2, nullptr, nullptr));
  uint8_t* data = image->tiles[0][0].data;
  for (uint32_t i = 0; i < image->dataSize; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return image;
}

void Allocs(benchmark::State& state, uint64_t before) {
  state.counters["allocs"] = static_cast<double>(bench::AllocationCount() - before) /
                             static_cast<double>(state.iterations());
}

constexpr int kW = 4000, kH = 3000;

void BM_CheckerBoard_Ours(benchmark::State& state) {
  Library lib;
  const uint32_t type = static_cast<uint32_t>(state.range(0));
  ImagePtr image = PatternImage(type, kW, kH);
  CLR_COLORSPEC a = CLR_COLORSPEC::MakeRGB(192, 192, 192),
                b = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RIPCheckerBoardEx2(image.get(), nullptr, nullptr, 0, 0, kW, kH, 0, 0, &a, &b, 8, Active()));
  }
  Allocs(state, before);
  state.SetBytesProcessed(state.iterations() * int64_t{image->dataSize});
}

void BM_CheckerBoard_OpenCVSetToRepeat(benchmark::State& state) {
  const int channels = state.range(0) == R_IMG_GRAY8 ? 1 : state.range(0) == R_IMG_RGB24 ? 3 : 4;
  cv::Mat image(kH, kW, CV_MAKETYPE(CV_8U, channels));
  cv::Mat cell(16, 16, image.type());
  for (auto _ : state) {
    cell.setTo(cv::Scalar::all(192));
    cell(cv::Rect(8, 0, 8, 8)).setTo(cv::Scalar::all(255));
    cell(cv::Rect(0, 8, 8, 8)).setTo(cv::Scalar::all(255));
    cv::repeat(cell, kH / 16 + 1, kW / 16, image);
    benchmark::DoNotOptimize(image.data);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * channels);
}

void BM_CheckerBoardBlend_Ours(benchmark::State& state) {
  Library lib;
  ImagePtr image = PatternImage(R_IMG_RGB24, kW, kH);
  ImagePtr alpha = PatternImage(R_IMG_SOFTMASK, kW, kH);
  ImagePtr fresh = PatternImage(R_IMG_RGB24, kW, kH);
  CLR_COLORSPEC a = CLR_COLORSPEC::MakeRGB(192, 192, 192),
                b = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPCheckerBoardEx2(image.get(), alpha.get(), nullptr, 0, 0, kW, kH, 0,
                                                0, &a, &b, 8, Active()));
  }
  state.SetBytesProcessed(state.iterations() * int64_t{image->dataSize});
}

// The same arithmetic in a plain loop over one buffer.
void BM_CheckerBoardBlend_PlainLoop(benchmark::State& state) {
  ImagePtr image = PatternImage(R_IMG_RGB24, kW, kH);
  ImagePtr alpha = PatternImage(R_IMG_SOFTMASK, kW, kH);
  Library lib;
  const uint8_t* t = Div255Table;
  for (auto _ : state) {
    uint8_t* rows = image->tiles[0][0].data;
    const uint8_t* cov = alpha->tiles[0][0].data;
    for (int y = 0; y < kH; ++y) {
      uint8_t* d = rows + int64_t{y} * image->bytesPerLine;
      const uint8_t* a = cov + int64_t{y} * alpha->bytesPerLine;
      for (int x = 0; x < kW; ++x) {
        const uint32_t c = (((x >> 3) + (y >> 3)) & 1) ? 255u : 192u, k = a[x];
        for (int i = 0; i < 3; ++i) d[3 * x + i] = t[d[3 * x + i] * k + c * (255u - k)];
      }
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{image->dataSize});
}

void BM_CheckerBoardBlend_OpenCVBlendLinear(benchmark::State& state) {
  cv::Mat board(kH, kW, CV_8UC3, cv::Scalar::all(192)), image(kH, kW, CV_8UC3, cv::Scalar::all(9));
  cv::Mat w1(kH, kW, CV_32F, cv::Scalar(0.5f)), w2(kH, kW, CV_32F, cv::Scalar(0.5f)), out;
  for (auto _ : state) {
    cv::blendLinear(image, board, w1, w2, out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 3);
}

void BM_DisplayRows_Ours(benchmark::State& state) {
  Library lib;
  const bool toRGBA = state.range(0) != 0;
  std::vector<uint8_t> src(size_t{kW} * kH * 3, 7), dst(size_t{kW} * kH * 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ConvertRowsForDisplayByType(
        Active(), dst.data(), kW * (toRGBA ? 4 : 3), toRGBA ? R_IMG_BGRA32 : R_IMG_RGB24,
        src.data(), kW * 3, R_IMG_RGB24, kW, kH, nullptr));
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 3);
}

void BM_DisplayRows_OpenCVCvtColor(benchmark::State& state) {
  const bool toRGBA = state.range(0) != 0;
  cv::Mat src(kH, kW, CV_8UC3, cv::Scalar::all(7)), dst;
  for (auto _ : state) {
    cv::cvtColor(src, dst, toRGBA ? cv::COLOR_BGR2BGRA : cv::COLOR_RGB2BGR);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 3);
}

int g_display = 0;

void BM_DisplayToImage_Ours(benchmark::State& state) {
  Library lib;
  const bool enlarge = state.range(0) != 0;
  const int sw = enlarge ? 400 : 4000, sh = enlarge ? 300 : 3000;
  const int dw = enlarge ? 1600 : 1000, dh = enlarge ? 1200 : 750;
  ImagePtr source = PatternImage(R_IMG_RGB24, sw, sh);
  ImagePtr destination = PatternImage(R_IMG_BGRA32, dw, dh);
  _RS* rs = RIPCreateRS();
  RIPSetStretchMode(rs, static_cast<uint32_t>(state.range(1)));
  const RECT src{0, sh - 1, sw - 1, 0}, disp{0, dh - 1, dw - 1, 0};
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPDisplayToImage(rs, reinterpret_cast<_RDISPLAY*>(&g_display),
                                               destination.get(), 0, 0, dw, dh, &disp, source.get(),
                                               &src, RIPROP_COPY));
  }
  Allocs(state, before);
  RIPDestroyRS(rs);
}

void BM_DisplayToImage_OpenCVResizeCvtColor(benchmark::State& state) {
  const bool enlarge = state.range(0) != 0;
  const int sw = enlarge ? 400 : 4000, sh = enlarge ? 300 : 3000;
  const int dw = enlarge ? 1600 : 1000, dh = enlarge ? 1200 : 750;
  cv::Mat src(sh, sw, CV_8UC3, cv::Scalar::all(7)), resized, out;
  const int interpolation = state.range(1) == 1 ? cv::INTER_NEAREST : cv::INTER_LINEAR;
  for (auto _ : state) {
    cv::resize(src, resized, cv::Size(dw, dh), 0, 0, interpolation);
    cv::cvtColor(resized, out, cv::COLOR_BGR2BGRA);
    benchmark::DoNotOptimize(out.data);
  }
}

BENCHMARK(BM_CheckerBoard_Ours)
    ->Arg(R_IMG_RGB24)
    ->Arg(R_IMG_GRAY8)
    ->Arg(R_IMG_RGBA32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckerBoard_OpenCVSetToRepeat)
    ->Arg(R_IMG_RGB24)
    ->Arg(R_IMG_GRAY8)
    ->Arg(R_IMG_RGBA32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckerBoardBlend_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckerBoardBlend_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckerBoardBlend_OpenCVBlendLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayRows_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayRows_OpenCVCvtColor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayToImage_Ours)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayToImage_OpenCVResizeCvtColor)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
