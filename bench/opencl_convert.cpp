// Whole-image conversions on the OpenCL device (PoCL's processor device on
// this machine): RGB into gray and CMYK into RGB on the 4000 x 3000
// photo-like picture through OpenCLConvertImage (program built before the
// timing), beside cv::cvtColor on a cv::UMat through OpenCV's OpenCL on the
// same platform, and beside the processor road of RIPConvertImageToImage on
// one thread. OpenCV has no CMYK conversion: its four-to-three-channel
// BGRA-to-BGR stands in for the pass over the same bytes.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "bench_image.h"
#include "core/mt/cpu_count.h"
#include "photo_palette.h"
#include "platform/qmkopencl/qmkopencl.h"
#include "platform/zndpref/zndpref.h"
#include "qmkrip/qmkrip.h"

namespace {

constexpr int kW = bench::kPhotoWidth, kH = bench::kPhotoHeight;

using bench::ImagePtr;

// The picture's bytes B, G, R, or as C, M, Y, K (the complements and a
// black of their minimum).
std::vector<uint8_t> SourceBytes(uint32_t type) {
  const std::vector<uint8_t>& rgb = bench::Photo();
  if (type == R_IMG_RGB24) return rgb;
  std::vector<uint8_t> cmyk(size_t(kW) * kH * 4);
  for (size_t i = 0; i < size_t(kW) * kH; ++i) {
    const uint8_t c = 255 - rgb[3 * i + 2], m = 255 - rgb[3 * i + 1], y = 255 - rgb[3 * i];
    const uint8_t k = std::min(c, std::min(m, y));
    cmyk[4 * i] = c - k, cmyk[4 * i + 1] = m - k, cmyk[4 * i + 2] = y - k, cmyk[4 * i + 3] = k;
  }
  return cmyk;
}

ImagePtr MakeImage(uint32_t type, bool fill) {
  ImagePtr image(RIPCreateImageEx2(type, kW, kH, 3780, 3780, 2, nullptr, nullptr));
  if (image && fill) {
    const std::vector<uint8_t> px = SourceBytes(type);
    const size_t row = px.size() / kH;
    const auto bpl = static_cast<size_t>(RIPGetBytesPerLine(image.get()));
    std::vector<uint8_t> rows(bpl * kH);
    for (int y = 0; y < kH; ++y) std::memcpy(&rows[y * bpl], &px[y * row], row);
    RIPSetImageData(image.get(), 0, 0, kW, kH, static_cast<int>(bpl), rows.data(), RIPROP_COPY);
  }
  return image;
}

void SetOpenCL(bool on) {
  if (on) {
    CAppPrefManager::GetInstance().SetStoredText(L"Rendering/EnableOpenCL", L"1");
  } else {
    CAppPrefManager::GetInstance().ClearStoredText(L"Rendering/EnableOpenCL");
  }
}

// Arg 0: RGB into gray; 1: CMYK into RGB.
uint32_t SrcType(const benchmark::State& s) { return s.range(0) ? R_IMG_CMYK32 : R_IMG_RGB24; }
uint32_t DstType(const benchmark::State& s) { return s.range(0) ? R_IMG_RGB24 : R_IMG_GRAY8; }

void OursOpenCL(benchmark::State& state) {
  bench::Start(false);
  if (!QmkOpenCL::OpenCLDeviceAvailable()) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  SetOpenCL(true);
  ImagePtr src = MakeImage(SrcType(state), true), dst = MakeImage(DstType(state), false);
  // The first call builds the program; the timed ones find it cached.
  if (!OpenCLConvertImage(src.get(), dst.get())) state.SkipWithError("OpenCL conversion failed");
  const uint64_t before = bench::AllocationCount();
  int64_t calls = 0;
  for (auto _ : state) {
    if (!OpenCLConvertImage(src.get(), dst.get())) {
      state.SkipWithError("OpenCL conversion failed");
      break;
    }
    ++calls;
  }
  state.counters["allocs/call"] = calls ? double(bench::AllocationCount() - before) / calls : 0;
  SetOpenCL(false);
}
BENCHMARK(OursOpenCL)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void OursProcessor(benchmark::State& state) {
  bench::Start(false);
  SetOpenCL(false);
  SetForcedCPUCount(1);
  ImagePtr src = MakeImage(SrcType(state), true), dst = MakeImage(DstType(state), false);
  bench::TimeConversions(state, nullptr, dst.get(), src.get(), kW, kH);
  SetForcedCPUCount(0);
}
BENCHMARK(OursProcessor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpenCVUMat(benchmark::State& state) {
  // OpenCV looks for a GPU unless told otherwise: the processor device is
  // the one ours runs on.
  setenv("OPENCV_OPENCL_DEVICE", ":CPU:", 0);
  cv::ocl::setUseOpenCL(true);
  if (!cv::ocl::useOpenCL()) {
    state.SkipWithError("OpenCV has no OpenCL device");
    return;
  }
  const bool cmyk = state.range(0) != 0;
  const std::vector<uint8_t> px = SourceBytes(cmyk ? R_IMG_CMYK32 : R_IMG_RGB24);
  cv::Mat host(kH, kW, cmyk ? CV_8UC4 : CV_8UC3, const_cast<uint8_t*>(px.data()));
  cv::UMat src = host.getUMat(cv::ACCESS_READ), dst;
  const int code = cmyk ? cv::COLOR_BGRA2BGR : cv::COLOR_BGR2GRAY;
  cv::cvtColor(src, dst, code);  // builds its program
  cv::ocl::finish();
  // Arg 1 set: the host picture goes to the device and back every time, as
  // ours does with its band copies.
  const bool transfers = state.range(1) != 0;
  cv::Mat out;
  for (auto _ : state) {
    if (transfers) {
      cv::UMat in = host.getUMat(cv::ACCESS_READ);
      cv::cvtColor(in, dst, code);
      dst.copyTo(out);
    } else {
      cv::cvtColor(src, dst, code);
      cv::ocl::finish();
    }
  }
  state.SetLabel(cv::ocl::Device::getDefault().name());
}
BENCHMARK(OpenCVUMat)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
