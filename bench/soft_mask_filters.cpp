// Soft-mask filters beside OpenCV on 4096 x 4096 soft masks (one buffer, and
// tiled: arg "tiled"), one thread unless noted:
// - RIPAverageSoftMask r = 1, 8, 64 vs cv::boxFilter (BORDER_CONSTANT, CV_32S
//   sums then the floor division the average uses) and cv::blur;
// - RIPSmoothSoftMask r = 1, 3, 10 vs cv::medianBlur 3, 7, 21;
// - the circular growing and shrinking r = 2, 8, 32 vs cv::dilate / erode with
//   MORPH_ELLIPSE and with the disc dx² + dy² <= r²;
// - the separable growing r = 2, 8, 32 vs cv::dilate with a (2r + 1) square;
// - RIPFeatherSoftMask width 16, kinds 0 to 4, and RIPGaussianBlur vs
//   cv::dilate plus cv::GaussianBlur (kinds 0 to 2) and cv::GaussianBlur;
// - RIPMapGrainyAASoftMaskValues 8192 x 8192 vs warpAffine + multiply +
//   subtract + convertScaleAbs, one thread and all.
// The mask is restored before every call (outside the timing). Heap
// allocations per call: counter "allocs".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "alloc_count.h"
#include "bench_main.h"
#include "library_setup.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;
// Side of the default fixture, 16 MiB of mask. The grainy benchmarks pass their own sizes.
constexpr int32_t kN = 4096;

using bench::Setup;

// Runs of 0, 255 and ramps, as shapes with soft edges give.
std::vector<uint8_t> Values(int32_t w, int32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size_t(w) * h);
  for (size_t i = 0; i < v.size();) {
    // Runs are 8 to 127 bytes long and follow the flat index, so they continue over row ends. A
    // ramp wraps in the byte: level 250 gives 250 .. 255, then 0, 1 and so on.
    const size_t run = 8 + rng() % 120;
    const uint32_t kind = rng() % 3;
    const uint8_t level = uint8_t(rng());
    for (size_t k = 0; k < run && i < v.size(); ++k, ++i) {
      v[i] = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(level + k);
    }
  }
  return v;
}

// Holds the same pixels three times: the untouched source bytes, the library image and the OpenCV
// matrix. values is declared first because the constructor body and Restore read it. The clone
// gives mat its own storage instead of a view into values.
struct Fixture {
  std::vector<uint8_t> values;
  ImagePtr mask;
  cv::Mat mat;
  explicit Fixture(int32_t n = kN) : values(Values(n, n, 5)) {
    mask.reset(RIPCreateImageEx2(R_IMG_SOFTMASK, n, n, 0, 0, 1, nullptr, nullptr));
    Restore();
    mat = cv::Mat(n, n, CV_8UC1, values.data()).clone();
  }
  // Brings back only the library image. mat needs no such step, since the peers receive it as
  // const and write elsewhere. The stride equals the width because a mask pixel is one byte.
  void Restore() {
    RIPSetImageData(mask.get(), 0, 0, mask->width, mask->height, mask->width, values.data(), 0);
  }
};

template <class Op>
void RunOurs(benchmark::State& state, Op op) {
  // Declared before the fixture so that it is destroyed after it: the image is released while the
  // set-up still stands.
  Setup setup(state.range(0) != 0);
  Fixture f;
  uint64_t allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.Restore();
    // Read after Restore and before the timer resumes, so only allocations made by the operation
    // are counted.
    const uint64_t before = bench::AllocationCount();
    state.ResumeTiming();
    benchmark::DoNotOptimize(op(f.mask.get()));
    state.PauseTiming();
    allocs += bench::AllocationCount() - before;
    state.ResumeTiming();
  }
  state.counters["allocs"] = double(allocs) / double(state.iterations());
}

template <class Op>
void RunOpenCV(benchmark::State& state, Op op) {
  Setup setup(false);
  Fixture f;
  // Kept outside the loop, so OpenCV can reuse its storage after the first iteration when size and
  // type stay the same. Matrices declared inside an operation are allocated again on every call.
  cv::Mat out;
  for (auto _ : state) {
    op(f.mat, out);
    benchmark::DoNotOptimize(out.data);
  }
}

// The kernel is centred on (r, r) and includes the rim. For r = 2 its rows hold 1, 3, 5, 3 and 1
// set cells, 13 in all: offset (2, 0) gives 4 <= 4 and is in, (2, 1) gives 5 and is out.
cv::Mat Disc(int r) {
  cv::Mat k(2 * r + 1, 2 * r + 1, CV_8UC1, cv::Scalar(0));
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      if (dx * dx + dy * dy <= r * r) k.at<uint8_t>(dy + r, dx + r) = 1;
  return k;
}

// The radius is argument 1 because argument 0 selects tiling. The expression must yield a value
// for DoNotOptimize; the blur below gets one from the comma operator, and its outer parentheses
// keep that comma from splitting the macro argument.
#define OURS(name, expr) \
  void BM_##name(benchmark::State& state) { \
    [[maybe_unused]] const long r = static_cast<long>(state.range(1)); \
    RunOurs(state, [&](_RIMAGE* m) { return expr; }); \
  }
// Peers have no tiling, so their radius is argument 0. A block passed as expr may hold commas only
// inside parentheses, since braces do not protect them from the preprocessor.
#define PEER(name, expr) \
  void BM_##name(benchmark::State& state) { \
    [[maybe_unused]] const int r = static_cast<int>(state.range(0)); \
    RunOpenCV(state, [&](const cv::Mat& in, cv::Mat& out) { expr; }); \
  }

OURS(Average_Ours, RIPAverageSoftMask(nullptr, m, r))
PEER(Average_BoxFilter, {
  cv::Mat sums;
  cv::boxFilter(in, sums, CV_32S, cv::Size(2 * r + 1, 1), cv::Point(-1, -1), false,
                cv::BORDER_CONSTANT);
  sums.convertTo(out, CV_8U, 1.0 / (2 * r + 1));
  cv::boxFilter(out, sums, CV_32S, cv::Size(1, 2 * r + 1), cv::Point(-1, -1), false,
                cv::BORDER_CONSTANT);
  sums.convertTo(out, CV_8U, 1.0 / (2 * r + 1));
})
PEER(Average_Blur, cv::blur(in, out, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1),
                            cv::BORDER_CONSTANT))
OURS(Median_Ours, RIPSmoothSoftMask(nullptr, m, r))
PEER(Median_OpenCV, cv::medianBlur(in, out, 2 * r + 1))
OURS(GrowCircular_Ours, RIPExpandSoftMaskBorderCircular(nullptr, m, r))
OURS(ShrinkCircular_Ours, RIPReduceSoftMaskBorderCircular(nullptr, m, r))
PEER(Dilate_Ellipse, cv::dilate(in, out, cv::getStructuringElement(
                                             cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1))))
PEER(Dilate_Disc, cv::dilate(in, out, Disc(r)))
PEER(Erode_Disc, cv::erode(in, out, Disc(r), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                           cv::Scalar(0)))
OURS(Grow_Ours, RIPExpandSoftMaskBorder(nullptr, m, r))
OURS(Shrink_Ours, RIPReduceSoftMaskBorder(nullptr, m, r))
PEER(Dilate_Square, cv::dilate(in, out, cv::Mat::ones(2 * r + 1, 2 * r + 1, CV_8UC1)))
// Arg 1 of the feather: the kind; width 16.
OURS(Feather_Ours, RIPFeatherSoftMask(nullptr, m, 16, static_cast<unsigned>(r), 0, 0, nullptr))
PEER(Feather_DilateGaussian, {
  cv::Mat grown;
  cv::dilate(in, grown, cv::Mat::ones(33, 33, CV_8UC1));
  cv::GaussianBlur(grown, out, cv::Size(), 8.0);
})
OURS(BoxBlur_Ours, (RIPGaussianBlur(m, static_cast<double>(r)), 1))
PEER(Gaussian_OpenCV, cv::GaussianBlur(in, out, cv::Size(), double(r)))

#define SIZES(...) ->ArgNames({"tiled", "r"})->ArgsProduct({{0, 1}, {__VA_ARGS__}})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Average_Ours) SIZES(1, 8, 64);
// Peers are registered with the radius alone, matching the range(0) read in PEER. SIZES instead
// crosses it with tiled 0 and 1, which makes 6 runs from three radii.
BENCHMARK(BM_Average_BoxFilter)->ArgName("r")->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Average_Blur)->ArgName("r")->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Median_Ours) SIZES(1, 3, 10);
BENCHMARK(BM_Median_OpenCV)->ArgName("r")->Arg(1)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowCircular_Ours) SIZES(2, 8, 32);
BENCHMARK(BM_ShrinkCircular_Ours) SIZES(2, 8, 32);
BENCHMARK(BM_Dilate_Ellipse)->ArgName("r")->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dilate_Disc)->ArgName("r")->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Erode_Disc)->ArgName("r")->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grow_Ours) SIZES(2, 8, 32);
BENCHMARK(BM_Shrink_Ours) SIZES(2, 8, 32);
BENCHMARK(BM_Dilate_Square)->ArgName("r")->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
// The kind takes the place of the radius as argument 1 and reaches the call through r.
BENCHMARK(BM_Feather_Ours)->ArgNames({"tiled", "kind"})->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}})->Unit(benchmark::kMillisecond);
// The argument is not used by the expression, but PEER reads range(0), so one has to be
// registered. The fixed 33 square is 2 * 16 + 1 for width 16.
BENCHMARK(BM_Feather_DilateGaussian)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxBlur_Ours) SIZES(4);
// The argument serves as sigma; the empty kernel size lets OpenCV derive the size from it.
BENCHMARK(BM_Gaussian_OpenCV)->ArgName("sigma")->Arg(4)->Unit(benchmark::kMillisecond);

// The grainy remap of 8192 x 8192, one band (arg 0) or bands on every
// processor (arg 1), against the OpenCV pipeline of the same job.
void BM_Grainy_Ours(benchmark::State& state) {
  Setup setup(false);
  const bool banded = state.range(0) != 0;
  // The cap is not tied to an object of this benchmark, so it is set back to 0 after the loop.
  ZndUtils::StdThread::ForceCapConcurrency(banded ? 0 : 1);
  Fixture f(8192);
  // The result goes to an image of its own, so the input mask needs no restoring between
  // iterations.
  ImagePtr target(RIPCreateImageEx2(R_IMG_SOFTMASK, 8192, 8192, 0, 0, 1, nullptr, nullptr));
  Fixture grain(256);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPMapGrainyAASoftMaskValues(target.get(), 200, f.mask.get(), 180,
                                                          20, grain.mask.get(), 3, 5, 90, 40));
  }
  ZndUtils::StdThread::ForceCapConcurrency(0);
}
void BM_Grainy_OpenCV(benchmark::State& state) {
  Setup setup(false);
  cv::setNumThreads(state.range(0) ? bench::Processors() : 1);
  Fixture f(8192);
  Fixture grain(256);
  cv::Mat texture;
  // 32 copies of the 256 grain make 8192 on each axis, the size of the mask, as the element-wise
  // multiply needs. Done once, outside the timing.
  cv::repeat(grain.mat, 32, 32, texture);
  // A pure translation by fractions of a pixel, about 0.35 across and 0.16 down, so the linear
  // interpolation blends neighbouring pixels.
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 90.0 / 255, 0, 1, 40.0 / 255);
  cv::Mat shifted, amount, eaten, out;
  for (auto _ : state) {
    cv::warpAffine(f.mat, shifted, shift, f.mat.size(), cv::INTER_LINEAR);
    // These three steps give shifted * (255 - texture) / 255, scaled by 200 / 255. With shifted
    // 200 and texture 51, eaten is 40, amount 160 and out 125. eaten cannot exceed shifted, so the
    // subtraction does not clip.
    cv::multiply(texture, shifted, eaten, 1.0 / 255);
    cv::subtract(shifted, eaten, amount);
    cv::convertScaleAbs(amount, out, 200.0 / 255);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(1);
}
// Wall-clock time, because the processor time of the calling thread would leave out work done on
// other threads.
BENCHMARK(BM_Grainy_Ours)->ArgName("bands")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grainy_OpenCV)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

QMKRIP_BENCH_MAIN()
