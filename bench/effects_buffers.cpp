// Scroll, plug-in and interleaved buffers, channel statistics, the seamless
// blends and the tile adjustments beside OpenCV and plain loops, one buffer
// (arg tiled 0) and tiled (1), one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "alloc_count.h"
#include "bench_image.h"
#include "bench_util.h"
#include "photo_mat.h"
#include "effects/seamless.h"
#include "qmkrip/qmkrip.h"

namespace {

constexpr int kW = 4000, kH = 3000;

using bench::ImagePtr;
using bench::Start;
using bench::PhotoMat;

// Made once and handed out as const, so benchmarks that change pixels have to work on their own
// image.
const cv::Mat& Photo() {
  static const cv::Mat photo = PhotoMat(kW, kH);
  return photo;
}

using bench::ImageOf;

// The large source is kept between runs, while the image is made anew for each one, so scrolling
// never alters the shared picture.
void BM_Scroll(benchmark::State& state) {
  static const cv::Mat big = PhotoMat(8000, 8000);
  ImagePtr image = ImageOf(R_IMG_RGB24, big, state.range(0) != 0);
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = bench::AllocationCount();
    RIPScroll(image.get(), 3, 5);
    // Overwritten in each iteration, so the counter shows the last call alone and leaves out
    // allocations that only the first call needs.
    allocations = bench::AllocationCount() - before;
  }
  state.counters["allocs_per_call"] = static_cast<double>(allocations);
  state.SetBytesProcessed(int64_t(state.iterations()) * 8000LL * 8000 * 3);
}
BENCHMARK(BM_Scroll)->Arg(0)->Arg(1)->ArgName("tiled")->Unit(benchmark::kMillisecond);

// Plain-copy counterpart of BM_Scroll: content moves 3 pixels right and 5 rows down within the
// same buffer, and the uncovered border keeps its old pixels.
void BM_MemmoveRows(benchmark::State& state) {
  static cv::Mat big = PhotoMat(8000, 8000);
  for (auto _ : state) {
    // Goes from the bottom up because row y reads row y - 5. Going down, row 10 would read row 5
    // after it had already been replaced by row 0.
    for (int y = 7999; y >= 5; --y) {
      // Offset 9 is 3 pixels of 3 bytes. The copy is 7997 * 3 = 23991 bytes, so it ends exactly at
      // byte 24000, the row's end.
      std::memmove(big.ptr(y) + 9, big.ptr(y - 5), (8000 - 3) * 3);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 8000LL * 8000 * 3);
}
BENCHMARK(BM_MemmoveRows)->Unit(benchmark::kMillisecond);

void BM_CvRoiCopy(benchmark::State& state) {
  static cv::Mat big = PhotoMat(8000, 8000);
  cv::Mat temporary;
  for (auto _ : state) {
    // The two rectangles overlap, so the pixels pass through a separate matrix. It is allocated in
    // the first iteration and reused afterwards, as its size and type stay the same.
    big(cv::Rect(0, 0, 8000 - 3, 8000 - 5)).copyTo(temporary);
    temporary.copyTo(big(cv::Rect(3, 5, 8000 - 3, 8000 - 5)));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 8000LL * 8000 * 3);
}
BENCHMARK(BM_CvRoiCopy)->Unit(benchmark::kMillisecond);

void BM_PluginGet(benchmark::State& state) {
  ImagePtr image = ImageOf(R_IMG_RGB24, Photo(), state.range(0) != 0);
  std::vector<uint8_t> buffer(static_cast<size_t>(kW) * kH * 3);
  // Corners are inclusive and the top is the larger number: rows 2999 down to 0 and columns 0 to
  // 3999 cover the whole picture.
  RECT rect{0, kH - 1, kW - 1, 0};
  for (auto _ : state) {
    // The row length is passed in bits: 4000 * 24 = 96000 bits, or 12000 bytes, which matches the
    // buffer's three bytes per pixel.
    RIPGetPluginData(buffer.data(), kW * 24, 24, 8, image.get(), &rect, nullptr, 0, 0, 0, 2);
    benchmark::DoNotOptimize(buffer.data());
  }
  // Six bytes per pixel, three read and three written, the same count as BM_MixChannels without a
  // mask.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 6);
}
BENCHMARK(BM_PluginGet)->Arg(0)->Arg(1)->ArgName("tiled")->Unit(benchmark::kMillisecond);

void BM_InterleavedWrite(benchmark::State& state) {
  const bool tiled = state.range(0) != 0;
  ImagePtr image = ImageOf(R_IMG_RGB24, Photo(), tiled);
  cv::Mat gray;
  cv::cvtColor(Photo(), gray, cv::COLOR_BGR2GRAY);
  // The photo's gray form serves as the mask, so its values vary, and it gets the same memory
  // layout as the image.
  ImagePtr mask = ImageOf(R_IMG_SOFTMASK, gray, tiled);
  std::vector<uint8_t> buffer(static_cast<size_t>(kW) * kH * 4);
  RECT rect{0, kH - 1, kW - 1, 0};
  for (auto _ : state) {
    RIPWriteInterleavedBuffer(buffer.data(), kW * 4, kH, 0, 0, image.get(), mask.get(), 0, 0, &rect,
                              1);
    benchmark::DoNotOptimize(buffer.data());
  }
  // Counts 3 image bytes and 1 mask byte read plus 4 bytes written per pixel.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 8);
}
BENCHMARK(BM_InterleavedWrite)->Arg(0)->Arg(1)->ArgName("tiled")->Unit(benchmark::kMillisecond);

// B, G, R into R, G, B (the plug-in order), and B, G, R + gray into R, G, B, M.
void BM_MixChannels(benchmark::State& state) {
  const bool withMask = state.range(0) != 0;
  cv::Mat gray;
  cv::cvtColor(Photo(), gray, cv::COLOR_BGR2GRAY);
  cv::Mat out(kH, kW, withMask ? CV_8UC4 : CV_8UC3);
  // Pairs of source and destination channel: 0 to 2, 1 to 1 and 2 to 0 swap the outer two.
  const int rgb[] = {0, 2, 1, 1, 2, 0};
  // Source channels are numbered on through the array of matrices, so 3 is the gray plane that
  // follows the photo's channels 0 to 2.
  const int rgbm[] = {0, 2, 1, 1, 2, 0, 3, 3};
  const cv::Mat sources[] = {Photo(), gray};
  for (auto _ : state) {
    if (withMask) {
      cv::mixChannels(sources, 2, &out, 1, rgbm, 4);
    } else {
      cv::mixChannels(&Photo(), 1, &out, 1, rgb, 3);
    }
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * (withMask ? 8 : 6));
}
BENCHMARK(BM_MixChannels)->Arg(0)->Arg(1)->ArgName("mask")->Unit(benchmark::kMillisecond);

void BM_ChannelStatistics(benchmark::State& state) {
  ImagePtr image = ImageOf(R_IMG_RGB24, Photo(), state.range(0) != 0);
  RCHANNELSTATS stats;
  for (auto _ : state) {
    ChannelStatistics(image.get(), RECT{0, kH - 1, kW - 1, 0}, &stats);
    // Keeping one result alive is enough to stop the compiler from dropping the benchmark's work.
    benchmark::DoNotOptimize(stats.deviation[0]);
  }
}
BENCHMARK(BM_ChannelStatistics)->Arg(0)->Arg(1)->ArgName("tiled")->Unit(benchmark::kMillisecond);

void BM_MeanStdDev(benchmark::State& state) {
  cv::Scalar mean, deviation;
  for (auto _ : state) {
    cv::meanStdDev(Photo(), mean, deviation);
    benchmark::DoNotOptimize(deviation[0]);
  }
}
BENCHMARK(BM_MeanStdDev)->Unit(benchmark::kMillisecond);

void BM_Adjustments(benchmark::State& state) {
  ImagePtr image = ImageOf(R_IMG_RGB24, Photo(), state.range(0) != 0);
  // The same image goes back in on each pass without being restored, so the iterations do not all
  // start from the original photo.
  for (auto _ : state) RIPApplyAdjustments(image.get(), 10, -10, 10);
}
BENCHMARK(BM_Adjustments)->Arg(0)->Arg(1)->ArgName("tiled")->Unit(benchmark::kMillisecond);

// The Lab copy there and back plus the adjustment arithmetic in plain loops.
void BM_AdjustmentsReference(benchmark::State& state) {
  const bool tiled = state.range(0) != 0;
  ImagePtr image = ImageOf(R_IMG_RGB24, Photo(), tiled);
  Start(tiled);
  for (auto _ : state) {
    // Creating and destroying the Lab image falls inside the timed loop, together with both
    // conversions and the statistics pass between them.
    ImagePtr lab(RIPCreateImageEx2(R_IMG_LAB24, kW, kH, 0, 0, 1, nullptr, nullptr));
    RIPConvertImageToImage(nullptr, lab.get(), 0, 0, image.get(), 0, 0, kW, kH);
    RCHANNELSTATS s;
    ChannelStatistics(lab.get(), RECT{0, kH - 1, kW - 1, 0}, &s);
    RIPConvertImageToImage(nullptr, image.get(), 0, 0, lab.get(), 0, 0, kW, kH);
  }
}
BENCHMARK(BM_AdjustmentsReference)->Arg(0)->Arg(1)->ArgName("tiled")->Unit(benchmark::kMillisecond);

void BM_CvLabRoundTrip(benchmark::State& state) {
  // Declared outside the loop so that only the first iteration allocates them, unlike the Lab
  // image in BM_AdjustmentsReference.
  cv::Mat lab, back;
  for (auto _ : state) {
    cv::cvtColor(Photo(), lab, cv::COLOR_BGR2Lab);
    cv::cvtColor(lab, back, cv::COLOR_Lab2BGR);
    benchmark::DoNotOptimize(back.data);
  }
}
BENCHMARK(BM_CvLabRoundTrip)->Unit(benchmark::kMillisecond);

// method 0 linear, 1 edge matching, 2 radial.
void BM_Seamless(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  ImagePtr image = ImageOf(R_IMG_RGB24, Photo(), state.range(1) != 0);
  for (auto _ : state) {
    if (method == 0) {
      // Linear and radial blends return a new image, whose release at the end of this scope is
      // timed too. Edge matching returns nothing that has to be freed here.
      ImagePtr out(RIPApplyLinearBlend(image.get(), 20));
    } else if (method == 1) {
      RIPApplyEdgeMatching(image.get(), 50);
    } else {
      ImagePtr out(RIPApplyRadialBlend(image.get()));
    }
  }
  // Total megapixels divided by elapsed time: 10 iterations of 12 megapixels in half a second show
  // as 240.
  state.counters["Mpx_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Seamless)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"method", "tiled"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

#include "bench_main.h"

QMKRIP_BENCH_MAIN()
