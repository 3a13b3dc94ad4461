// Row colour conversion: one million RGB 24 pixels to gray, through the
// colour system's run conversion and through OpenCV (whose rounding differs;
// this compares speed only).
#include "platform/zndclr/zndclr.h"

#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

namespace {

constexpr int kPixels = 1 << 20;

const std::vector<uint8_t>& SourceRow() {
  static const std::vector<uint8_t> row = [] {
    std::vector<uint8_t> v(size_t(kPixels) * 3);
    std::mt19937 rng(1);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  return row;
}

void BM_ZndClrRGBToGray(benchmark::State& state) {
  const std::vector<uint8_t>& src = SourceRow();
  std::vector<uint8_t> dst(kPixels);
  const ColorSystem::ColorConverter converter(ColorSystem::ColorContext::GetActiveColorContext());
  for (auto _ : state) {
    converter.ConvertPixels(src.data(), CLR_COLORSPEC::kTypeRGB, dst.data(),
                            CLR_COLORSPEC::kTypeGray, kPixels, 1);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_ZndClrRGBToGray);

void BM_OpenCVBGR2Gray(benchmark::State& state) {
  const std::vector<uint8_t>& src = SourceRow();
  const cv::Mat in(1, kPixels, CV_8UC3, const_cast<uint8_t*>(src.data()));
  cv::Mat out(1, kPixels, CV_8UC1);
  for (auto _ : state) {
    cv::cvtColor(in, out, cv::COLOR_BGR2GRAY);
    benchmark::DoNotOptimize(out.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_OpenCVBGR2Gray);

}  // namespace

QMKRIP_BENCH_MAIN()
