// Tints, mattes, channel clearing and defringe on 4096 x 4096 RGB images (one
// buffer, and tiled: arg "tiled"), one thread, beside OpenCV calls of the
// same job (speed only; their roundings differ):
// - RIPTintImageWithGRAYImage direct vs cv::blendLinear with per-pixel
//   weights, and a plain loop of the same Div255Table arithmetic;
// - RIPObjectMatte apply / remove vs cv::multiply / cv::divide with a
//   3-channel matte;
// - RIPTintInPlace vs cv::bitwise_and with a channel-mask scalar;
// - RIPDefringe of a 4096 x 4096 selection (a disc) with width 8 vs
//   cv::distanceTransform with DIST_LABEL_PIXEL as a baseline.
// Heap allocations per call: counter "allocs".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "alloc_count.h"
#include "bench_main.h"
#include "core/startup/tables.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;
constexpr int32_t kN = 4096;

class Setup {
 public:
  explicit Setup(bool tiled) : tiled_(tiled) {
    RIPInitialize();
    if (tiled_) RIPInitializeTileManager(0, 0, 65536, 256, 0, nullptr, nullptr, nullptr);
    cv::setNumThreads(1);
  }
  ~Setup() {
    if (tiled_) RIPShutdownTileManager();
    RIPShutdown();
  }

 private:
  bool tiled_;
};

std::vector<uint8_t> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

ImagePtr Make(uint32_t type, int bytes, const std::vector<uint8_t>& v) {
  ImagePtr image(RIPCreateImageEx2(type, kN, kN, 0, 0, 1, nullptr, nullptr));
  RIPSetImageData(image.get(), 0, 0, kN, kN, kN * bytes, const_cast<uint8_t*>(v.data()), 0);
  return image;
}

template <class Op>
void Counted(benchmark::State& state, Op op) {
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(op());
  state.counters["allocs"] =
      double(bench::AllocationCount() - before) / double(state.iterations());
}

void BM_TintDirect_Ours(benchmark::State& state) {
  Setup setup(state.range(0) != 0);
  ImagePtr image = Make(R_IMG_RGB24, 3, Random(size_t(kN) * kN * 3, 1));
  ImagePtr gray = Make(R_IMG_GRAY8, 1, Random(size_t(kN) * kN, 2));
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(30, 200, 90);
  Counted(state, [&] {
    return RIPTintImageWithGRAYImage(nullptr, image.get(), 0, 0, gray.get(), 0, 0, kN, kN, &colour,
                                     200, 1);
  });
}
void BM_TintDirect_PlainLoop(benchmark::State& state) {
  std::vector<uint8_t> image = Random(size_t(kN) * kN * 3, 1), gray = Random(size_t(kN) * kN, 2);
  const uint32_t c[3] = {90, 200, 30};
  for (auto _ : state) {
    for (size_t i = 0; i < gray.size(); ++i) {
      const uint32_t a = Div255Table[(255u - gray[i]) * 200];
      for (int k = 0; k < 3; ++k) {
        image[3 * i + k] = Div255Table[image[3 * i + k] * (255 - a) + a * c[k]];
      }
    }
    benchmark::DoNotOptimize(image.data());
  }
}
void BM_TintDirect_BlendLinear(benchmark::State& state) {
  Setup setup(false);
  cv::Mat image(kN, kN, CV_8UC3), colour(kN, kN, CV_8UC3, cv::Scalar(90, 200, 30)), out;
  cv::randu(image, 0, 255);
  cv::Mat w1(kN, kN, CV_32F), w2;
  cv::randu(w1, 0, 1);
  w2 = 1.0 - w1;
  for (auto _ : state) {
    cv::blendLinear(image, colour, w1, w2, out);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_Matte_Ours(benchmark::State& state) {
  Setup setup(state.range(0) != 0);
  ImagePtr image = Make(R_IMG_RGB24, 3, Random(size_t(kN) * kN * 3, 3));
  ImagePtr matte = Make(R_IMG_SOFTMASK, 1, Random(size_t(kN) * kN, 4));
  const ColorSystem::ColorContext context;
  const int apply = static_cast<int>(state.range(1));
  Counted(state, [&] { return RIPObjectMatte(image.get(), matte.get(), apply, context); });
}
void BM_Matte_OpenCV(benchmark::State& state) {
  Setup setup(false);
  cv::Mat image(kN, kN, CV_8UC3), matte(kN, kN, CV_8UC3), out;
  cv::randu(image, 0, 255);
  cv::randu(matte, 1, 255);
  for (auto _ : state) {
    if (state.range(0)) {
      cv::multiply(image, matte, out, 1.0 / 255);
    } else {
      cv::divide(image, matte, out, 255);
    }
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_TintInPlace_Ours(benchmark::State& state) {
  Setup setup(state.range(0) != 0);
  ImagePtr image = Make(R_IMG_RGB24, 3, Random(size_t(kN) * kN * 3, 5));
  Counted(state, [&] { return RIPTintInPlace(image.get(), 5); });
}
void BM_TintInPlace_BitwiseAnd(benchmark::State& state) {
  Setup setup(false);
  cv::Mat image(kN, kN, CV_8UC3), out;
  cv::randu(image, 0, 255);
  for (auto _ : state) {
    cv::bitwise_and(image, cv::Scalar(255, 0, 255), out);
    benchmark::DoNotOptimize(out.data);
  }
}

// A disc selection filling most of the image.
std::vector<uint8_t> Disc() {
  std::vector<uint8_t> v(size_t(kN) * kN, 0);
  const int64_t r = kN / 2 - 10, c = kN / 2;
  for (int64_t y = 0; y < kN; ++y)
    for (int64_t x = 0; x < kN; ++x)
      if ((x - c) * (x - c) + (y - c) * (y - c) <= r * r) v[size_t(y) * kN + size_t(x)] = 255;
  return v;
}

void BM_Defringe_Ours(benchmark::State& state) {
  Setup setup(state.range(0) != 0);
  ImagePtr image = Make(R_IMG_RGB24, 3, Random(size_t(kN) * kN * 3, 6));
  ImagePtr soft = Make(R_IMG_SOFTMASK, 1, Disc());
  _RMASK* mask = RIPCreateMaskFromSoftMask(soft.get(), nullptr, 128);
  Counted(state, [&] { return RIPDefringe(image.get(), mask, 8); });
  RIPDestroyMask(mask);
}
void BM_Defringe_DistanceTransform(benchmark::State& state) {
  Setup setup(false);
  std::vector<uint8_t> v = Disc();
  cv::Mat selection(kN, kN, CV_8UC1, v.data()), distances, labels;
  for (auto _ : state) {
    cv::distanceTransform(selection, distances, labels, cv::DIST_L2, 3, cv::DIST_LABEL_PIXEL);
    benchmark::DoNotOptimize(labels.data);
  }
}

BENCHMARK(BM_TintDirect_Ours)->ArgName("tiled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TintDirect_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TintDirect_BlendLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Matte_Ours)
    ->ArgNames({"tiled", "apply"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Matte_OpenCV)->ArgName("apply")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TintInPlace_Ours)->ArgName("tiled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TintInPlace_BitwiseAnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Defringe_Ours)->ArgName("tiled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Defringe_DistanceTransform)->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
