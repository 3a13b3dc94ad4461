// Row converters over a 4096 x 4096 image, row by row, beside the OpenCV
// conversion of the same layout on the same input.
//   - RGB24 -> gray8: OpenCV weighs 0.299/0.587/0.114 against our
//     0.3/0.6/0.1, so the two are compared for time only.
//   - The RGB/RGBA swaps give the same bytes as their cvtColor codes.
//   - 16 -> 8 bits: we keep the high byte, convertTo(CV_8U, 1/256.0)
//     rounds; time only.
// OpenCV runs on one thread, as a converter does.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "paint/rowconv/row_convert.h"

namespace {

constexpr int kSide = 4096;

// These values index both dimensions of RowConvertMatrix, so they must agree with the order of
// that table. Only the formats measured here are listed, hence the gaps.
enum : int {
  kRGB24 = 0,
  kGray8 = 1,
  kCMYK32 = 2,
  kRGB48 = 6,
  kCMYK64 = 8,
  kRGBA32 = 9,
  kBGRA32 = 10
};

// randu excludes its upper bound, so 256 and 65536 let every 8-bit and 16-bit sample value occur.
cv::Mat RandomMat(int type) {
  cv::Mat m(kSide, kSide, type);
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(m.depth() == CV_16U ? 65536 : 256));
  return m;
}

// The first call fills all five images, about 352 MiB together (16 Mi pixels at 22 bytes), and
// later calls return the same data. Callers fetch their input before the timed loop. A type not
// listed gets the CV_16UC4 image, so a new type needs its own case.
const cv::Mat& Input(int type) {
  static const cv::Mat c3 = RandomMat(CV_8UC3), c4 = RandomMat(CV_8UC4), c1 = RandomMat(CV_8UC1),
                       w3 = RandomMat(CV_16UC3), w4 = RandomMat(CV_16UC4);
  switch (type) {
    case CV_8UC3: return c3;
    case CV_8UC4: return c4;
    case CV_8UC1: return c1;
    case CV_16UC3: return w3;
    default: return w4;
  }
}

// Our converter over every row of `src` into `dst`.
void RunRows(benchmark::State& state, RowConverter f, int srcType, int dstType) {
  // `srcType` and `dstType` must match the layouts `f` reads and writes: the converter gets bare
  // byte pointers and a pixel count, so nothing here would catch a row that is too short.
  const cv::Mat& src = Input(srcType);
  cv::Mat dst(kSide, kSide, dstType);
  const RROWCONVERTCTX ctx{0, nullptr, 0, nullptr, ColorSystem::ColorContext()};
  for (auto _ : state) {
    // The destination comes before the source in the call. `ptr<uint8_t>` gives the byte address
    // of a row for 16-bit images too.
    for (int y = 0; y < kSide; ++y) f(&ctx, kSide, dst.ptr<uint8_t>(y), src.ptr<uint8_t>(y));
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  // Items are pixels. The product is kept in 64 bits because 128 iterations of 4096 * 4096 already
  // reach 2^31.
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

void RunCvtColor(benchmark::State& state, int code, int srcType) {
  const cv::Mat& src = Input(srcType);
  cv::Mat dst;
  // This untimed call allocates `dst`; the calls in the loop find the right size and type and
  // reuse it, so both sides time the conversion alone.
  cv::cvtColor(src, dst, code);
  for (auto _ : state) {
    cv::cvtColor(src, dst, code);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

void RunConvertTo(benchmark::State& state, int srcType) {
  const cv::Mat& src = Input(srcType);
  cv::Mat dst;
  for (auto _ : state) {
    // The channel count is kept and only the depth changes. A sample of 511 gives 511 / 256 =
    // 1.996, rounded to 2, where its high byte is 1; 65535 rounds to 256 and saturates to 255.
    src.convertTo(dst, CV_8U, 1 / 256.0);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

// The first index is the source format and the second the destination. The lookups are done once
// here, outside the timed loops.
const RowConverter kRGB24ToGray8 = RowConvertMatrix[kRGB24][kGray8].srcToWork;
const RowConverter kGray8ToRGB24 = RowConvertMatrix[kGray8][kRGB24].srcToWork;
const RowConverter kRGB24ToRGBA32 = RowConvertMatrix[kRGB24][kRGBA32].srcToWork;
const RowConverter kRGB24ToBGRA32 = RowConvertMatrix[kRGB24][kBGRA32].srcToWork;
const RowConverter kRGBA32ToRGB24 = RowConvertMatrix[kRGBA32][kRGB24].srcToWork;
const RowConverter kRGBA32ToBGRA32 = RowConvertMatrix[kRGBA32][kBGRA32].srcToWork;
// Unlike its neighbours, this one is the `dstToWork` member of a diagonal entry. It is run below
// from 16-bit rows to 8-bit rows.
const RowConverter kRGB48ToRGB24 = RowConvertMatrix[kRGB48][kRGB48].dstToWork;
const RowConverter kCMYK64ToCMYK32 = RowConvertMatrix[kCMYK64][kCMYK32].srcToWork;

// Makes and registers both benchmarks of a pair. `srcType` selects the input for both sides, while
// `dstType` sizes only our output, as cvtColor derives its own from the code. The expansion ends
// in a semicolon, so the uses need none.
#define QMKRIP_PAIR(name, ours, srcType, dstType, cvCode)                            \
  void BM_##name##_Ours(benchmark::State& s) { RunRows(s, ours, srcType, dstType); } \
  void BM_##name##_OpenCV(benchmark::State& s) { RunCvtColor(s, cvCode, srcType); }  \
  BENCHMARK(BM_##name##_Ours)->Unit(benchmark::kMillisecond);                        \
  BENCHMARK(BM_##name##_OpenCV)->Unit(benchmark::kMillisecond);

// OpenCV's codes name the channels in memory order and RGB24 is taken as blue first, so RGB24 to
// BGRA32 is BGR2BGRA, which only adds alpha, while RGBA32 needs the swapping BGR2RGBA.
QMKRIP_PAIR(RGB24ToGray8, kRGB24ToGray8, CV_8UC3, CV_8UC1, cv::COLOR_BGR2GRAY)
QMKRIP_PAIR(Gray8ToRGB24, kGray8ToRGB24, CV_8UC1, CV_8UC3, cv::COLOR_GRAY2BGR)
QMKRIP_PAIR(RGB24ToRGBA32, kRGB24ToRGBA32, CV_8UC3, CV_8UC4, cv::COLOR_BGR2RGBA)
QMKRIP_PAIR(RGB24ToBGRA32, kRGB24ToBGRA32, CV_8UC3, CV_8UC4, cv::COLOR_BGR2BGRA)
QMKRIP_PAIR(RGBA32ToRGB24, kRGBA32ToRGB24, CV_8UC4, CV_8UC3, cv::COLOR_RGBA2BGR)
QMKRIP_PAIR(RGBA32ToBGRA32, kRGBA32ToBGRA32, CV_8UC4, CV_8UC4, cv::COLOR_RGBA2BGRA)

void BM_RGB48ToRGB24_Ours(benchmark::State& s) { RunRows(s, kRGB48ToRGB24, CV_16UC3, CV_8UC3); }
// The depth pairs are written out because cvtColor keeps the sample depth, so the macro cannot
// express them.
void BM_RGB48ToRGB24_OpenCVConvertTo(benchmark::State& s) { RunConvertTo(s, CV_16UC3); }
void BM_CMYK64ToCMYK32_Ours(benchmark::State& s) { RunRows(s, kCMYK64ToCMYK32, CV_16UC4, CV_8UC4); }
void BM_CMYK64ToCMYK32_OpenCVConvertTo(benchmark::State& s) { RunConvertTo(s, CV_16UC4); }
BENCHMARK(BM_RGB48ToRGB24_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGB48ToRGB24_OpenCVConvertTo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CMYK64ToCMYK32_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CMYK64ToCMYK32_OpenCVConvertTo)->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
