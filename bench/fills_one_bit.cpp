// One-bit edges and thickening beside OpenCV's morphology on the unpacked
// image, bit runs beside memcpy, and the fountain ramp beside a plain loop of
// the same double arithmetic (cv::resize quoted with it). Allocations per
// call are printed as a counter.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>
#include <vector>

#include "alloc_count.h"
#include "core/alloc/alloc.h"
#include "fills/raster_fountain_state.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/rop.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

// Must stay a multiple of 8: OneBitImage packs the whole picture with one running bit index, which
// works only when a row fills whole bytes, here 1024.
constexpr int kSize = 8192;

// The tile manager runs for the whole program; tiling mode 2 keeps an image
// in one buffer, 1 cuts it into tiles.
struct Library {
  Library() {
    RIPInitialize();
    RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr);
  }
  ~Library() {
    RIPShutdownTileManager();
    RIPShutdown();
  }
};
// The first call starts the library and program exit shuts it down, tile manager first. Code that
// creates images or fill modes calls this beforehand.
Library& Lib() {
  static Library lib;
  return lib;
}

// A selection-like picture: blobs and noise, about a third set.
std::vector<uint8_t> Unpacked() {
  std::vector<uint8_t> v(size_t(kSize) * kSize);
  std::mt19937 rng(1);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Cells are 97 x 89 pixels, and cx equals cy in two of the six combinations, which gives the
      // third that is set. As 97 is one more than a multiple of 8, successive vertical edges fall
      // on different bit positions. The generator is drawn from only where the cells differ, so
      // changing the pattern also changes the noise.
      const int cx = (x / 97) % 3, cy = (y / 89) % 2;
      v[size_t(y) * kSize + x] = (cx == cy) || (rng() % 97 == 0) ? 1 : 0;
    }
  }
  return v;
}

// Packs one byte per pixel into bits and copies them into a new image. The caller owns the result
// and has to pass it to RIPDestroyImage.
_RIMAGE* OneBitImage(bool tiled, const std::vector<uint8_t>& unpacked) {
  Lib();
  CLR_COLORSPEC black = CLR_COLORSPEC::MakeBW(0);
  _RIMAGE* image =
      RIPCreateImageEx2(R_IMG_BW1, kSize, kSize, 3780, 3780, tiled ? 1 : 2, &black, nullptr);
  const size_t rowBytes = kSize / 8;
  std::vector<uint8_t> packed(rowBytes * kSize, 0);
  for (size_t i = 0; i < unpacked.size(); ++i) {
    // The leftmost pixel is the highest bit: pixel 10 goes to byte 1 as 0x80 >> 2, which is 0x20.
    if (unpacked[i]) packed[i / 8] |= uint8_t(0x80 >> (i % 8));
  }
  RIPSetImageData(image, 0, 0, kSize, kSize, int(rowBytes), packed.data(), RIPROP_COPY);
  return image;
}

void Edge(benchmark::State& state, bool tiled, unsigned flags) {
  // The 64 MiB picture is built once and shared by the runs of this function, outside the timed
  // loop.
  static const std::vector<uint8_t> unpacked = Unpacked();
  _RIMAGE* src = OneBitImage(tiled, unpacked);
  // The destination starts as a copy of the source and is not reset between iterations, so later
  // calls write over an earlier result.
  _RIMAGE* dst = OneBitImage(tiled, unpacked);
  const POINT origin{0, 0};
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = bench::AllocationCount();
    // Bit 2 is added for each caller, so the flags 8, 1 and 0 of the three wrappers reach the
    // library as 10, 3 and 2.
    benchmark::DoNotOptimize(RIPEdgeDetectBWImage(src, dst, nullptr, &origin, flags | 2));
    allocations += bench::AllocationCount() - before;
  }
  state.counters["allocs/call"] = double(allocations) / double(state.iterations());
  RIPDestroyImage(dst);
  RIPDestroyImage(src);
}

void Thicken(benchmark::State& state, bool tiled) {
  static const std::vector<uint8_t> unpacked = Unpacked();
  _RIMAGE* edge = OneBitImage(tiled, unpacked);
  CLR_COLORSPEC black = CLR_COLORSPEC::MakeBW(0);
  _RIMAGE* excl =
      RIPCreateImageEx2(R_IMG_BW1, kSize, kSize, 3780, 3780, tiled ? 1 : 2, &black, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(RIPThickenEdgeImage(edge, excl));
  RIPDestroyImage(excl);
  RIPDestroyImage(edge);
}

void BM_EdgeOuterRing(benchmark::State& s) { Edge(s, s.range(0) != 0, 8); }
void BM_EdgeDiffering(benchmark::State& s) { Edge(s, s.range(0) != 0, 1); }
void BM_EdgeTwoRow(benchmark::State& s) { Edge(s, s.range(0) != 0, 0); }
void BM_Thicken(benchmark::State& s) { Thicken(s, s.range(0) != 0); }
// Argument 0 asks for one buffer and 1 for tiles; OneBitImage turns these into tiling modes 2 and
// 1.
BENCHMARK(BM_EdgeOuterRing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeDiffering)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeTwoRow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thicken)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CvDilateAndNot(benchmark::State& state) {
  // Keeps OpenCV to a single thread for the comparison.
  cv::setNumThreads(1);
  static const std::vector<uint8_t> unpacked = Unpacked();
  cv::Mat src(kSize, kSize, CV_8U, const_cast<uint8_t*>(unpacked.data()));
  cv::Mat dilated, inverted, out;
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
  // Done once, outside the timing. Set pixels are 1, so they invert to 0xFE and clear ones to
  // 0xFF. ANDed with the dilated 0 or 1, a set pixel gives 0 and a clear pixel beside a set one
  // gives 1, which leaves the outer ring.
  cv::bitwise_not(src, inverted);
  for (auto _ : state) {
    cv::dilate(src, dilated, kernel, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::bitwise_and(dilated, inverted, out);
    benchmark::ClobberMemory();
  }
}
void BM_CvGradient(benchmark::State& state) {
  cv::setNumThreads(1);
  static const std::vector<uint8_t> unpacked = Unpacked();
  cv::Mat src(kSize, kSize, CV_8U, const_cast<uint8_t*>(unpacked.data()));
  cv::Mat out;
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
  for (auto _ : state) {
    // The gradient is dilation minus erosion, so it marks pixels on both sides of a boundary. With
    // the border taken as 0, set pixels at the image's rim count as edge too.
    cv::morphologyEx(src, out, cv::MORPH_GRADIENT, kernel, {-1, -1}, 1, cv::BORDER_CONSTANT,
                     cv::Scalar(0));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CvDilateAndNot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvGradient)->Unit(benchmark::kMillisecond);

// Bit runs of 8192 bits at every phase pair.
void BM_CopyBWScan(benchmark::State& state) {
  // The spare bytes take the shifted runs: 8192 bits starting at bit 7 touch 1025 bytes.
  std::vector<uint8_t> src(kSize / 8 + 8, 0x5A), dst(kSize / 8 + 8);
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = bench::AllocationCount();
    for (long s = 0; s < 8; ++s) {
      for (long d = 0; d < 8; ++d) RIPCopyBWScanToBWScan(dst.data(), d, src.data(), s, kSize);
    }
    allocations += bench::AllocationCount() - before;
    benchmark::ClobberMemory();
  }
  // Each iteration makes 8 x 8 calls, hence the division by 64.
  state.counters["allocs/call"] = double(allocations) / double(state.iterations() * 64);
}
void BM_MemcpyRow(benchmark::State& state) {
  std::vector<uint8_t> src(kSize / 8 + 8, 0x5A), dst(kSize / 8 + 8);
  for (auto _ : state) {
    // Repeats the 1024-byte copy 64 times to match the 64 calls of BM_CopyBWScan. The clobber
    // after each copy keeps the compiler from dropping the repeats.
    for (int i = 0; i < 64; ++i) {
      std::memcpy(dst.data(), src.data(), kSize / 8);
      benchmark::ClobberMemory();
    }
  }
}
BENCHMARK(BM_CopyBWScan);
BENCHMARK(BM_MemcpyRow);

// A 65536-entry ramp from 256 stops.
std::vector<CLR_COLORSPEC> RampStops() {
  std::vector<CLR_COLORSPEC> stops;
  for (int i = 0; i < 256; ++i) {
    // The third channel wraps modulo 256, so it forms a sawtooth: stop 7 gives 259, stored as 3.
    stops.push_back(CLR_COLORSPEC::MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 37)));
  }
  return stops;
}

void BM_BuildRamp(benchmark::State& state) {
  Lib();
  const auto stops = RampStops();
  _RFILLMODE* fm = RIPCreateFillMode(R_FILL_LINEAR, 65536, 256, stops.data(), nullptr, nullptr,
                                     nullptr, 0, 0, 0, 0, nullptr, nullptr, 0);
  fills::RasterFountainState st;
  fills::InitRasterFountainState(&st);
  st.fillMode = fm;
  st.steps = 65536;
  st.pixelKind = fills::kKindRGB;
  st.bytesPerPixel = 3;
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = bench::AllocationCount();
    benchmark::DoNotOptimize(fills::BuildGeneratorRamp(&st, 0));
    allocations += bench::AllocationCount() - before;
  }
  state.counters["allocs/call"] = double(allocations) / double(state.iterations());
  // The state holds a pointer to the fill mode, so it is torn down first.
  fills::DestroyRasterFountainState(&st);
  RIPDestroyFillMode(fm);
}

// The same double arithmetic in a plain loop over evenly spaced stops whose
// positions, as in the library, are read from memory.
void BM_PlainRampLoop(benchmark::State& state) {
  std::vector<double> c(256 * 3);
  for (int i = 0; i < 256; ++i) {
    // The same colours as RampStops with the channels in reverse order: lane 0 holds the sawtooth.
    c[i * 3] = (i * 37) & 255;
    c[i * 3 + 1] = 255 - i;
    c[i * 3 + 2] = i;
  }
  std::vector<double> p(256);
  for (int i = 0; i < 256; ++i) p[i] = i;
  // Makes the compiler assume the positions may have changed, so it cannot fold the spacing
  // between stops to 1.
  benchmark::DoNotOptimize(p.data());
  std::vector<fills::RampEntry> out(65536);
  for (auto _ : state) {
    const uint32_t M = 65536;
    // Width of one output entry measured in stops: 255 / 65535 = 1 / 257, so entry 257 is centred
    // on stop 1.
    const double w = 255.0 / (M - 1);
    uint32_t first = 0;
    // The first and last entries are left out, as their cells would reach half a step beyond the
    // stops. Each other entry becomes the average of the piecewise linear ramp over its cell from
    // lo to hi.
    for (uint32_t i = 1; i + 1 < M; ++i) {
      const double lo = (i - 0.5) * w, hi = (i + 0.5) * w;
      double sum[3] = {0, 0, 0};
      while (first + 1 < 256 && p[first + 1] <= lo) ++first;
      // lo grows with i, so first only moves forward and the search for the segment stays linear
      // over the whole ramp.
      for (uint32_t k = first; k + 1 < 256 && p[k] < hi; ++k) {
        const double s0 = std::max(lo, p[k]), s1 = std::min(hi, p[k + 1]);
        // Coincident stops always end here, which keeps the division by their distance below from
        // being reached with zero.
        if (!(s0 < s1)) continue;
        const double a = s0 - p[k], b = s1 - p[k];
        for (int l = 0; l < 3; ++l) {
          const double ck = c[k * 3 + l], ck1 = c[(k + 1) * 3 + l];
          // The exact integral of the segment from a to b: with ck = 10, ck1 = 20, a = 0, b = 1
          // and unit spacing it is 1 / 2 * (20 + 10) = 15.
          sum[l] += (b - a) / 2 * (2 * ck + (ck1 - ck) * (a + b) / (p[k + 1] - p[k]));
        }
      }
      // Dividing the integral by the cell width gives the mean, and the cast drops the fraction.
      for (int l = 0; l < 3; ++l) out[i].lane[l] = uint16_t(sum[l] / w);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_CvResizeArea(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat row(1, 256, CV_8UC3), out;
  for (int i = 0; i < 256; ++i)
    row.at<cv::Vec3b>(0, i) = {uint8_t(i * 37), uint8_t(255 - i), uint8_t(i)};
  for (auto _ : state) {
    cv::resize(row, out, {65536, 1}, 0, 0, cv::INTER_AREA);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BuildRamp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRampLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvResizeArea)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
