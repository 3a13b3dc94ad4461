// Tints, mattes, channel clearing and defringe on 4096 x 4096 RGB images (one
// buffer, and tiled: arg "tiled"), one thread, beside OpenCV calls of the
// same job (speed only; their roundings differ):
// - RIPTintImageWithGRAYImage direct vs cv::blendLinear with per-pixel
//   weights, and a plain loop of the same Div255Table arithmetic;
// - RIPObjectMatte apply / remove vs cv::multiply / cv::divide with a
//   3-channel matte;
// - RIPTintInPlace vs cv::bitwise_and with a channel-mask scalar;
// - RIPDefringe of a 4096 x 4096 selection (a disc) with width 8 vs
//   cv::distanceTransform with DIST_LABEL_PIXEL as a baseline;
// - RIPSetChromaSoftMask softness 0 in models 7 (gray) and 6 (RGB) vs
//   cv::inRange of the key's box; softness 50 in models 6, 5 (converter and
//   direct HSB) and 12 vs cvtColor(BGR2HSV_FULL) + inRange + absdiff + LUT;
//   the palette form (model 2 on an 8-bit paletted source) vs cv::LUT.
// Heap allocations per call: counter "allocs".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "alloc_count.h"
#include "bench_main.h"
#include "library_setup.h"
#include "core/startup/tables.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/chroma_key.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/palette.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;
// At this size a plane holds 16,777,216 pixels, so an RGB buffer is 50,331,648 bytes with 12,288
// bytes per row.
constexpr int32_t kN = 4096;

using bench::Setup;

// A fixed seed gives the same bytes on each run, so the direct and tiled variants of a benchmark
// work on identical pixels. The cast keeps the low 8 bits of each generated word.
std::vector<uint8_t> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Rows are packed with no padding (stride kN * bytes), so v must hold kN * kN * bytes elements.
// Callers pass temporaries that die at the end of the calling statement, so this depends on
// RIPSetImageData being done with the buffer when it returns.
ImagePtr Make(uint32_t type, int bytes, const std::vector<uint8_t>& v) {
  ImagePtr image(RIPCreateImageEx2(type, kN, kN, 0, 0, 1, nullptr, nullptr));
  RIPSetImageData(image.get(), 0, 0, kN, kN, kN * bytes, const_cast<uint8_t*>(v.data()), 0);
  return image;
}

template <class Op>
void Counted(benchmark::State& state, Op op) {
  // Reading the counter here, after the caller has built its images, keeps their allocations out
  // of the result. The difference is averaged over the iterations: 30 allocations in 10 iterations
  // report 3.
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(op());
  state.counters["allocs"] =
      double(bench::AllocationCount() - before) / double(state.iterations());
}

void BM_TintDirect_Ours(benchmark::State& state) {
  // Declared before the images, so it is destroyed after them; the images are released while the
  // setup still exists.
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
  // The same colour as MakeRGB(30, 200, 90) above, written in blue, green, red byte order.
  const uint32_t c[3] = {90, 200, 30};
  for (auto _ : state) {
    for (size_t i = 0; i < gray.size(); ++i) {
      // Low gray means strong tint: gray 0 looks up 255 * 200 = 51000, a weight of 200, while gray
      // 255 gives weight 0 and leaves the pixel unchanged. The 200 matches the value passed to
      // RIPTintImageWithGRAYImage.
      const uint32_t a = Div255Table[(255u - gray[i]) * 200];
      for (int k = 0; k < 3; ++k) {
        // The two weights add up to 255, so the index stays at or below 255 * 255 = 65025. With a
        // = 200, a pixel byte of 100 and a colour byte of 90, it is 5500 + 18000 = 23500, which
        // divided by 255 gives 92. The result is written back, so later iterations start from
        // tinted pixels; the amount of work does not depend on their values.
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
  // Complementary weights sum to 1 at each pixel, the float counterpart of 255 - a and a in the
  // plain loop. The colour has to be a full image because blendLinear mixes two images of equal
  // size.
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
  // The image is not rebuilt between iterations, so each call receives whatever the previous one
  // left in it.
  Counted(state, [&] { return RIPObjectMatte(image.get(), matte.get(), apply, context); });
}
void BM_Matte_OpenCV(benchmark::State& state) {
  Setup setup(false);
  cv::Mat image(kN, kN, CV_8UC3), matte(kN, kN, CV_8UC3), out;
  cv::randu(image, 0, 255);
  // The lower bound of 1 keeps zero out of the matte, so the divide branch has no zero divisors.
  // The upper bound is exclusive, so values run from 1 to 254.
  cv::randu(matte, 1, 255);
  for (auto _ : state) {
    if (state.range(0)) {
      cv::multiply(image, matte, out, 1.0 / 255);
    } else {
      // The scale of 255 reverses the 1/255 of the multiply: 200 under matte 100 becomes 78, and
      // 78 * 255 / 100 gives 199. Results above 255 saturate, as 200 * 255 / 100 = 510 would.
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
    // Keeps channels 0 and 2 and clears channel 1, matching the mask 5 (bits 0 and 2) passed to
    // RIPTintInPlace.
    cv::bitwise_and(image, cv::Scalar(255, 0, 255), out);
    benchmark::DoNotOptimize(out.data);
  }
}

// A disc selection filling most of the image.
std::vector<uint8_t> Disc() {
  std::vector<uint8_t> v(size_t(kN) * kN, 0);
  // The radius is 2038 around (2048, 2048), so the disc spans 10 to 4086 on both axes and covers
  // about 78% of the image. At least 9 unselected pixels remain at each border, more than the
  // defringe width of 8.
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
  // The mask is a raw pointer, unlike the images, so it is released by hand, after the loop whose
  // lambda uses it and before the setup goes away.
  RIPDestroyMask(mask);
}
void BM_Defringe_DistanceTransform(benchmark::State& state) {
  Setup setup(false);
  std::vector<uint8_t> v = Disc();
  // The Mat wraps the vector's memory without copying, so v must outlive it.
  cv::Mat selection(kN, kN, CV_8UC1, v.data()), distances, labels;
  for (auto _ : state) {
    // Distances run from each selected pixel to the nearest zero pixel. DIST_LABEL_PIXEL gives
    // each zero pixel its own label, so the labels tell which outside pixel is nearest, not just
    // how far it is.
    cv::distanceTransform(selection, distances, labels, cv::DIST_L2, 3, cv::DIST_LABEL_PIXEL);
    benchmark::DoNotOptimize(labels.data);
  }
}

// Args: tiled; model; softness; direct HSB.
void BM_Chroma_Ours(benchmark::State& state) {
  Setup setup(state.range(0) != 0);
  const auto model = static_cast<unsigned>(state.range(1));
  const bool gray = model == R_CHROMA_GRAY;
  ImagePtr source = gray ? Make(R_IMG_GRAY8, 1, Random(size_t(kN) * kN, 7))
                         : Make(R_IMG_RGB24, 3, Random(size_t(kN) * kN * 3, 7));
  ImagePtr mask(RIPCreateImageEx2(R_IMG_SOFTMASK, kN, kN, 0, 0, 1, nullptr, nullptr));
  CLR_COLORSPEC key, tol;
  if (gray) {
    key = CLR_COLORSPEC::MakeGRAY(128), tol = CLR_COLORSPEC::MakeGRAY(30);
  } else if (model == R_CHROMA_RGB) {
    key = CLR_COLORSPEC::MakeRGB(60, 180, 70), tol = CLR_COLORSPEC::MakeRGB(40, 50, 40);
  } else {
    // This branch serves every model other than gray and RGB, so the HSB variants share one key
    // and tolerance.
    key = CLR_COLORSPEC::MakeHSB(120, 180, 180), tol = CLR_COLORSPEC::MakeHSB(30, 60, 60);
  }
  const int softness = static_cast<int>(state.range(2)), direct = static_cast<int>(state.range(3));
  Counted(state, [&] {
    // The same tolerance is passed on both sides of the key, which makes the box symmetric, like
    // the ranges in the inRange baselines.
    return RIPSetChromaSoftMask(nullptr, mask.get(), source.get(), &tol, &key, &tol, 1, softness,
                                0, model, direct);
  });
}
void BM_Chroma_InRange(benchmark::State& state) {
  Setup setup(false);
  const bool gray = state.range(0) != 0;
  cv::Mat source(kN, kN, gray ? CV_8UC1 : CV_8UC3), out;
  cv::randu(source, 0, 255);
  for (auto _ : state) {
    if (gray) {
      // Gray key 128 with tolerance 30 gives 98 to 158; inRange includes both ends.
      cv::inRange(source, cv::Scalar(98), cv::Scalar(158), out);
    } else {
      // Key RGB (60, 180, 70) with tolerance (40, 50, 40), in blue, green, red order: 70 ± 40, 180
      // ± 50 and 60 ± 40.
      cv::inRange(source, cv::Scalar(30, 130, 20), cv::Scalar(110, 230, 100), out);
    }
    benchmark::DoNotOptimize(out.data);
  }
}
void BM_Chroma_HsvPipeline(benchmark::State& state) {
  Setup setup(false);
  cv::Mat source(kN, kN, CV_8UC3), hsv, inside, distance, ramp, out;
  cv::randu(source, 0, 255);
  cv::Mat lut(1, 256, CV_8UC1);
  // The ramp reaches 252 at distance 63 and stays at 255 from 64 on. Clamping before the cast
  // matters, since 256 would otherwise wrap to 0.
  for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = uint8_t(std::min(255, i * 4));
  for (auto _ : state) {
    cv::cvtColor(source, hsv, cv::COLOR_BGR2HSV_FULL);
    // The FULL conversion maps 360 degrees onto 256 steps, so hue 120 becomes 85 and a tolerance
    // of 30 becomes 21, giving 64 to 106. Saturation and brightness are 180 ± 60.
    cv::inRange(hsv, cv::Scalar(64, 120, 120), cv::Scalar(106, 240, 240), inside);
    cv::absdiff(hsv, cv::Scalar(85, 180, 180), distance);
    cv::LUT(distance, lut, ramp);
    cv::extractChannel(ramp, out, 0);
    // Only the hue ramp was kept, so this step applies the other two channels' limits: pixels
    // outside the box become 255. Inside it, a hue distance of 10 yields 40.
    out.setTo(255, ~inside);
    benchmark::DoNotOptimize(out.data);
  }
}
void BM_Chroma_PaletteOurs(benchmark::State& state) {
  Setup setup(state.range(0) != 0);
  ImagePtr source(RIPCreateImageEx2(R_IMG_SYSPAL8, kN, kN, 0, 0, 1, nullptr, nullptr));
  std::vector<uint8_t> indices = Random(size_t(kN) * kN, 8);
  // Folds the random bytes into the palette's range so that each index names an existing entry;
  // with 200 entries, 230 becomes 30. The count must not be zero.
  for (auto& b : indices) b = uint8_t(b % source->palette->count);
  RIPSetImageData(source.get(), 0, 0, kN, kN, kN, indices.data(), 0);
  ImagePtr mask(RIPCreateImageEx2(R_IMG_SOFTMASK, kN, kN, 0, 0, 1, nullptr, nullptr));
  CLR_COLORSPEC key = CLR_COLORSPEC::MakeHSB(120, 180, 180), tol = CLR_COLORSPEC::MakeHSB(30, 60, 60);
  Counted(state, [&] {
    return RIPSetChromaSoftMask(nullptr, mask.get(), source.get(), &tol, &key, &tol, 1, 50, 0,
                                R_CHROMA_HUE, 0);
  });
}
void BM_Chroma_PaletteLUT(benchmark::State& state) {
  Setup setup(false);
  cv::Mat source(kN, kN, CV_8UC1), out, lut(1, 256, CV_8UC1);
  cv::randu(source, 0, 255);
  cv::randu(lut, 0, 255);
  for (auto _ : state) {
    cv::LUT(source, lut, out);
    benchmark::DoNotOptimize(out.data);
  }
}
// Only the softness 0 runs are repeated tiled; the softness 50 runs use one buffer.
BENCHMARK(BM_Chroma_Ours)
    ->ArgNames({"tiled", "model", "softness", "direct"})
    ->Args({0, R_CHROMA_GRAY, 0, 0})
    ->Args({1, R_CHROMA_GRAY, 0, 0})
    ->Args({0, R_CHROMA_RGB, 0, 0})
    ->Args({1, R_CHROMA_RGB, 0, 0})
    ->Args({0, R_CHROMA_RGB, 50, 0})
    ->Args({0, R_CHROMA_HSB, 50, 0})
    ->Args({0, R_CHROMA_HSB, 50, 1})
    ->Args({0, R_CHROMA_HSB_HUE, 50, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chroma_InRange)->ArgName("gray")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chroma_HsvPipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chroma_PaletteOurs)->ArgName("tiled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chroma_PaletteLUT)->Unit(benchmark::kMillisecond);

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
