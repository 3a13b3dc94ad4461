// Span procedures over 4096 x 4096 images, row by row as the painter and the
// blit engine call them, beside the OpenCV and pixman operations a user
// would otherwise call on the same bytes:
//   - gray MULTIPLY, ADD, DIFFERENCE (image source) against cv::multiply,
//     cv::add, cv::absdiff;
//   - RGB 24 and BGRA coverage blends of a solid colour against pixman OVER
//     of an opaque solid through an a8 mask;
//   - RGB 24 MULTIPLY and SCREEN (image source) against cv::multiply and the
//     same expression in OpenCV;
//   - premultiplication against cv::cvtColor(COLOR_RGBA2mRGBA).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <pixman.h>

#include "bench/bench_util.h"
#include "paint/spans/span_tables.h"
#include "qmkrip/premultiply.h"
#include "qmkrip/startup.h"

namespace {

constexpr int kSide = 4096;

struct Images {
  cv::Mat dst, src;
  Images() : dst(kSide, kSide, CV_8UC1), src(kSide, kSide, CV_8UC1) {
    RIPInitialize();
    cv::randu(dst, 0, 256);
    cv::randu(src, 0, 256);
  }
};

Images& Inputs() {
  static Images images;
  return images;
}

// The plain blit span of `code` for `type` over every row of `dst` and `src`
// (8 bits a channel), once per iteration of `state`.
void RunBlitRows(benchmark::State& state, int type, cv::Mat& dst, cv::Mat& src, int code) {
  const int channels = dst.channels();
  const RBLITSPANPROCS* procs = GetBlitSpanProcs(type, 8 * channels, code);
  RBLITSPANCTX ctx{};
  ctx.srcStep = ctx.dstStep = ctx.channelCount = channels;
  for (auto _ : state) {
    for (int y = 0; y < kSide; ++y) procs->plain(&ctx, kSide, dst.ptr(y), src.ptr(y));
    benchmark::ClobberMemory();
  }
}

void RunSpans(benchmark::State& state, int code) {
  Images& in = Inputs();
  RunBlitRows(state, 5, in.dst, in.src, code);
  state.SetBytesProcessed(state.iterations() * kSide * kSide);
}

void BM_SpanMultiply(benchmark::State& state) { RunSpans(state, RIPROP_MULTIPLY); }
void BM_SpanAdd(benchmark::State& state) { RunSpans(state, RIPROP_ADD); }
void BM_SpanDifference(benchmark::State& state) { RunSpans(state, RIPROP_DIFFERENCE); }

void BM_CvMultiply(benchmark::State& state) {
  Images& in = Inputs();
  for (auto _ : state) {
    cv::multiply(in.dst, in.src, in.dst, 1.0 / 255.0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kSide * kSide);
}
void BM_CvAdd(benchmark::State& state) {
  Images& in = Inputs();
  for (auto _ : state) {
    cv::add(in.dst, in.src, in.dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kSide * kSide);
}
void BM_CvAbsdiff(benchmark::State& state) {
  Images& in = Inputs();
  for (auto _ : state) {
    cv::absdiff(in.dst, in.src, in.dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kSide * kSide);
}

// Colour images: RGB 24 (3 channels), BGRA (4 channels) and an 8-bit coverage.
struct ColourImages {
  cv::Mat rgb, rgbSrc, bgra, coverage, rgba;
  ColourImages()
      : rgb(kSide, kSide, CV_8UC3),
        rgbSrc(kSide, kSide, CV_8UC3),
        bgra(kSide, kSide, CV_8UC4),
        coverage(kSide, kSide, CV_8UC1),
        rgba(kSide, kSide, CV_8UC4) {
    RIPInitialize();
    cv::randu(rgb, 0, 256);
    cv::randu(rgbSrc, 0, 256);
    cv::randu(bgra, 0, 256);
    cv::randu(coverage, 0, 256);
    cv::randu(rgba, 0, 256);
  }
};

ColourImages& ColourInputs() {
  static ColourImages images;
  return images;
}

void RunCoverageFill(benchmark::State& state, int type, cv::Mat& image,
                     const CLR_COLORSPEC& colour) {
  ColourImages& in = ColourInputs();
  const RSPANPROCS* procs =
      GetFillSpanProcs(type, static_cast<int>(image.elemSize()) * 8, RIPROP_COPY);
  RSPANCTX ctx{};
  ctx.color = colour;
  ctx.bytesPerPixel = static_cast<uint32_t>(image.elemSize());
  for (auto _ : state) {
    for (int y = 0; y < kSide; ++y) procs->coverage(&ctx, kSide, image.ptr(y), in.coverage.ptr(y));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void RunPixmanOver(benchmark::State& state, pixman_format_code_t format, cv::Mat& image) {
  ColourImages& in = ColourInputs();
  bench::PixmanSolidOverA8(state, {0xC8C8, 0x5050, 0x2828, 0xFFFF}, in.coverage.data,
                           static_cast<int>(in.coverage.step), format, image.data,
                           static_cast<int>(image.step), kSide, kSide);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_SpanRGBCoverageCopy(benchmark::State& state) {
  RunCoverageFill(state, 1, ColourInputs().rgb, CLR_COLORSPEC::MakeRGB(200, 80, 40));
}
void BM_PixmanRGBOverA8(benchmark::State& state) {
  RunPixmanOver(state, PIXMAN_r8g8b8, ColourInputs().rgb);
}
void BM_SpanBGRACoverageCopy(benchmark::State& state) {
  RunCoverageFill(state, 20, ColourInputs().bgra, CLR_COLORSPEC::MakeBGRA(200, 80, 40, 255));
}
void BM_PixmanBGRAOverA8(benchmark::State& state) {
  RunPixmanOver(state, PIXMAN_a8r8g8b8, ColourInputs().bgra);
}

void RunRGBBlit(benchmark::State& state, int code) {
  ColourImages& in = ColourInputs();
  RunBlitRows(state, 1, in.rgb, in.rgbSrc, code);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
void BM_SpanRGBMultiply(benchmark::State& state) { RunRGBBlit(state, RIPROP_MULTIPLY); }
void BM_SpanRGBScreen(benchmark::State& state) { RunRGBBlit(state, RIPROP_SCREEN); }
void BM_CvRGBMultiply(benchmark::State& state) {
  ColourImages& in = ColourInputs();
  for (auto _ : state) {
    cv::multiply(in.rgb, in.rgbSrc, in.rgb, 1.0 / 255.0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
// SCREEN = 255 - (255 - d)(255 - s) / 255.
void BM_CvRGBScreen(benchmark::State& state) {
  ColourImages& in = ColourInputs();
  cv::Mat invSrc, invDst;
  for (auto _ : state) {
    cv::bitwise_not(in.rgbSrc, invSrc);
    cv::bitwise_not(in.rgb, invDst);
    cv::multiply(invDst, invSrc, invDst, 1.0 / 255.0);
    cv::bitwise_not(invDst, in.rgb);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_Premultiply(benchmark::State& state) {
  ColourImages& in = ColourInputs();
  // Premultiplied again in place: the same work, and no refill that would
  // leave ours in the cache while the peer reads from memory.
  cv::Mat work;
  in.rgba.copyTo(work);
  for (auto _ : state) {
    auto* p = reinterpret_cast<uint32_t*>(work.data);
    Vectorized_SIMD::PremultiplyAlpha(p, p + static_cast<size_t>(kSide) * kSide);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
void BM_CvPremultiply(benchmark::State& state) {
  ColourImages& in = ColourInputs();
  cv::Mat out;
  cv::cvtColor(in.rgba, out, cv::COLOR_RGBA2mRGBA);  // the destination written once before timing
  for (auto _ : state) {
    cv::cvtColor(in.rgba, out, cv::COLOR_RGBA2mRGBA);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

BENCHMARK(BM_SpanMultiply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvMultiply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpanAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpanDifference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvAbsdiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpanRGBCoverageCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanRGBOverA8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpanBGRACoverageCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanBGRAOverA8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpanRGBMultiply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvRGBMultiply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpanRGBScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvRGBScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Premultiply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvPremultiply)->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
