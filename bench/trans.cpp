// Transparency painting over 4096 x 4096 BGRA pixels beside pixman:
//   RIPScanTrans (code 0, opacity 128 and 255, keeping opacity in a gray
//     image that is uniform, opaque or varying)
//     vs pixman_image_composite32 OVER with a solid source of alpha 128;
//   RIPBlitTrans (code 0, opacity 128) vs OVER of an image source through a
//     solid a8 mask of 128;
//   one composited row of 4096 pixels with varying source opacity, coverage
//     and destination opacity (no runs): the 8-bit worker on BGRA and the
//     16-bit one on four 16-bit channels (plain, SSE4.1 and AVX2 loops), in
//     bytes per second, beside pixman OVER of an a8r8g8b8 row through an a8
//     mask;
//   one row with a blend row (codes other than 0) and varying opacities:
//     the 8-bit worker pixel by pixel, SSE4.1 and AVX2, beside pixman
//     MULTIPLY of an a8r8g8b8 row through an a8 mask; and RIPBlitTrans with
//     code MULTIPLY over the 4096 x 4096 scene beside pixman MULTIPLY
//     through a solid a8 mask.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "paint/trans/trans_composite.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndutl/cpuid.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"
#include "qmkrip/transparency.h"

namespace {

constexpr int kSize = 4096;

// Transparency images: 0 uniform 100, 1 opaque (255), 2 varying (rows of
// runs of random opacities, as overlapping shapes give).
constexpr int kTransKinds = 3;

struct Scene {
  _RIMAGE* dst = nullptr;
  _RIMAGE* src = nullptr;
  _RIMAGE* trans[kTransKinds] = {};
  _RS* rs = nullptr;
  Scene() {
    RIPInitialize();
    CLR_COLORSPEC d = CLR_COLORSPEC::MakeBGRA(10, 20, 30, 255);
    CLR_COLORSPEC s = CLR_COLORSPEC::MakeBGRA(200, 100, 50, 255);
    dst = RIPCreateImageEx2(R_IMG_BGRA32, kSize, kSize, 0, 0, 2, &d, nullptr);
    src = RIPCreateImageEx2(R_IMG_BGRA32, kSize, kSize, 0, 0, 2, &s, nullptr);
    const uint8_t levels[] = {100, 255, 0};
    for (int k = 0; k < kTransKinds; ++k) {
      CLR_COLORSPEC t = CLR_COLORSPEC::MakeGRAY(levels[k]);
      trans[k] = RIPCreateImageEx2(R_IMG_GRAY8, kSize, kSize, 0, 0, 2, &t, nullptr);
    }
    uint32_t seed = 12345;
    uint8_t* bytes = trans[2]->tiles[0]->data;
    for (int y = 0; y < kSize; ++y) {
      uint8_t* row = bytes + size_t(y) * trans[2]->tiles[0]->bytesPerLine;
      for (int x = 0; x < kSize;) {
        seed = seed * 1664525u + 1013904223u;
        const int run = 16 + int(seed >> 24);
        const auto level = static_cast<uint8_t>(seed >> 8);
        for (int k = 0; k < run && x < kSize; ++k) row[x++] = level;
      }
    }
    rs = RIPCreateRS();
  }
  ~Scene() {
    RIPDestroyRS(rs);
    for (_RIMAGE* t : trans) RIPDestroyImage(t);
    RIPDestroyImage(src);
    RIPDestroyImage(dst);
    RIPShutdown();
  }
};

Scene& GetScene() {
  static Scene scene;
  return scene;
}

// Args: transparency kind (see kTransKinds), opacity.
void BM_RIPScanTrans(benchmark::State& state) {
  Scene& s = GetScene();
  RIPSetOpacity(s.rs, static_cast<uint8_t>(state.range(1)));
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeBGRA(90, 180, 40, 255);
  _RIMAGE* trans = s.trans[state.range(0)];
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPScanTrans(s.rs, s.dst, trans, nullptr, 0, 0, kSize, kSize,
                                          nullptr, nullptr, nullptr, nullptr, &colour, 0, 1));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}

void BM_RIPBlitTrans(benchmark::State& state) {
  Scene& s = GetScene();
  RIPSetOpacity(s.rs, 128);
  _RIMAGE* trans = s.trans[state.range(0)];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RIPBlitTrans(s.rs, s.dst, 0, 0, kSize, kSize, trans, nullptr, s.src, 0, 0, 0, 1));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}

struct PixmanScene {
  std::vector<uint32_t> dst, src;
  pixman_image_t* dstImage;
  pixman_image_t* srcImage;
  PixmanScene() : dst(size_t{kSize} * kSize, 0xFF1E140Au), src(size_t{kSize} * kSize, 0xFF3264C8u) {
    dstImage = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, dst.data(), kSize * 4);
    srcImage = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, src.data(), kSize * 4);
  }
  ~PixmanScene() {
    pixman_image_unref(srcImage);
    pixman_image_unref(dstImage);
  }
};

PixmanScene& GetPixman() {
  static PixmanScene scene;
  return scene;
}

void BM_PixmanOverSolid(benchmark::State& state) {
  PixmanScene& p = GetPixman();
  const pixman_color_t colour{0x1414, 0x5A5A, 0x2828, 0x8080};  // premultiplied, alpha 128
  pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, p.dstImage, 0, 0, 0, 0, 0, 0, kSize,
                             kSize);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(solid);
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}

void BM_PixmanOverImageMasked(benchmark::State& state) {
  PixmanScene& p = GetPixman();
  const pixman_color_t half{0, 0, 0, 0x8080};
  pixman_image_t* mask = pixman_image_create_solid_fill(&half);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, p.srcImage, mask, p.dstImage, 0, 0, 0, 0, 0, 0, kSize,
                             kSize);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(mask);
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}

constexpr int32_t kRow = 4096;

struct RowScene {
  std::vector<uint8_t> dst8, src8, dst16, src16, trans, opacity, coverage;
  // The same three rows in runs of 16 to 271 equal values.
  std::vector<uint8_t> runTrans, runOpacity, runCoverage;
  RowScene()
      : dst8(kRow * 4), src8(kRow * 4), dst16(kRow * 8), src16(kRow * 8), trans(kRow),
        opacity(kRow), coverage(kRow), runTrans(kRow), runOpacity(kRow), runCoverage(kRow) {
    std::mt19937 rng(7);
    for (auto* v : {&dst8, &src8, &dst16, &src16, &trans, &opacity, &coverage})
      for (uint8_t& b : *v) b = static_cast<uint8_t>(rng());
    for (auto* v : {&runTrans, &runOpacity, &runCoverage}) {
      for (size_t x = 0; x < v->size();) {
        const size_t run = 16 + rng() % 256;
        const auto level = static_cast<uint8_t>(rng());
        for (size_t k = 0; k < run && x < v->size(); ++k) (*v)[x++] = level;
      }
    }
  }
};

RowScene& GetRowScene() {
  static RowScene scene;
  return scene;
}

// Args: 0 the 8-bit worker on 4 bytes a pixel; 1, 2, 3 the plain, SSE4.1 and
// AVX2 16-bit loops on 8 bytes a pixel; then 1 for opacity rows in runs. The
// transparency row is restored from a copy each time, so every iteration
// composites the same pixels.
void BM_CompositeRow(benchmark::State& state) {
  RowScene& s = GetRowScene();
  const int kind = static_cast<int>(state.range(0));
  if (kind == 3 && !GetCpuID().HasAVX2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const TransWideKernel wide = kind == 1   ? PlainTransWideKernel()
                               : kind == 2 ? Sse41TransWideKernel()
                               : kind == 3 ? Avx2TransWideKernel()
                                           : TransWideKernel{};
  const bool runs = state.range(1) != 0;
  const std::vector<uint8_t>& startTrans = runs ? s.runTrans : s.trans;
  const uint8_t* opacity = runs ? s.runOpacity.data() : s.opacity.data();
  const uint8_t* coverage = runs ? s.runCoverage.data() : s.coverage.data();
  std::vector<uint8_t> trans = startTrans;
  for (auto _ : state) {
    std::copy(startTrans.begin(), startTrans.end(), trans.begin());
    if (kind == 0) {
      CompositeTransSpanWithKernel(4, BestTransRunKernel(), s.dst8.data(), trans.data(),
                                   s.src8.data(), 4, opacity, nullptr, coverage, kRow, 0);
    } else {
      CompositeTransSpanWideWithKernel(8, wide, s.dst16.data(), trans.data(), s.src16.data(), 8,
                                       opacity, nullptr, coverage, kRow, 0);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kRow} * (kind == 0 ? 4 : 8));
}

void BM_PixmanOverRowMasked(benchmark::State& state) {
  RowScene& s = GetRowScene();
  std::vector<uint8_t> dst = s.dst8;
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kRow, 1,
                                               reinterpret_cast<uint32_t*>(dst.data()), kRow * 4);
  pixman_image_t* src = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, kRow, 1, reinterpret_cast<uint32_t*>(s.src8.data()), kRow * 4);
  pixman_image_t* mask = pixman_image_create_bits(
      PIXMAN_a8, kRow, 1, reinterpret_cast<uint32_t*>(s.coverage.data()), kRow);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, mask, d, 0, 0, 0, 0, 0, 0, kRow, 1);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(mask);
  pixman_image_unref(src);
  pixman_image_unref(d);
  state.SetBytesProcessed(state.iterations() * int64_t{kRow} * 4);
}

// Args: 0 pixel by pixel, 1 SSE4.1, 2 AVX2 blend-row kernel; pixel bytes (3
// or 4). Blend row, source opacity, coverage and destination opacity vary
// from pixel to pixel.
void BM_CompositeBlendRow(benchmark::State& state) {
  RowScene& s = GetRowScene();
  const int kind = static_cast<int>(state.range(0));
  if (kind == 2 && !GetCpuID().HasAVX2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const RTransBlendRowProc kernel = kind == 0   ? nullptr
                                    : kind == 1 ? CompositeBlendRowSSE41
                                                : CompositeBlendRowAVX2;
  const auto pixel = static_cast<uint32_t>(state.range(1));
  const std::vector<uint8_t> blend(s.dst16.begin(), s.dst16.begin() + kRow * 4);
  std::vector<uint8_t> trans = s.trans;
  for (auto _ : state) {
    std::copy(s.trans.begin(), s.trans.end(), trans.begin());
    CompositeTransSpanWithKernels(pixel, BestTransRunKernel(), kernel, s.dst8.data(), trans.data(),
                                  s.src8.data(), pixel, s.opacity.data(), blend.data(),
                                  s.coverage.data(), kRow, 0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kRow} * pixel);
}

void BM_PixmanMultiplyRowMasked(benchmark::State& state) {
  RowScene& s = GetRowScene();
  std::vector<uint8_t> dst = s.dst8;
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kRow, 1,
                                               reinterpret_cast<uint32_t*>(dst.data()), kRow * 4);
  pixman_image_t* src = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, kRow, 1, reinterpret_cast<uint32_t*>(s.src8.data()), kRow * 4);
  pixman_image_t* mask = pixman_image_create_bits(
      PIXMAN_a8, kRow, 1, reinterpret_cast<uint32_t*>(s.coverage.data()), kRow);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_MULTIPLY, src, mask, d, 0, 0, 0, 0, 0, 0, kRow, 1);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(mask);
  pixman_image_unref(src);
  pixman_image_unref(d);
  state.SetBytesProcessed(state.iterations() * int64_t{kRow} * 4);
}

// Arg: transparency kind.
void BM_RIPBlitTransMultiply(benchmark::State& state) {
  Scene& s = GetScene();
  RIPSetOpacity(s.rs, 128);
  _RIMAGE* trans = s.trans[state.range(0)];
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPBlitTrans(s.rs, s.dst, 0, 0, kSize, kSize, trans, nullptr, s.src,
                                          0, 0, RIPROP_MULTIPLY, 1));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}

void BM_PixmanMultiplyImageMasked(benchmark::State& state) {
  PixmanScene& p = GetPixman();
  const pixman_color_t half{0, 0, 0, 0x8080};
  pixman_image_t* mask = pixman_image_create_solid_fill(&half);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_MULTIPLY, p.srcImage, mask, p.dstImage, 0, 0, 0, 0, 0, 0,
                             kSize, kSize);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(mask);
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}

BENCHMARK(BM_CompositeRow)->ArgNames({"kind", "runs"})->ArgsProduct({{0, 1, 2, 3}, {0, 1}});
BENCHMARK(BM_PixmanOverRowMasked);

BENCHMARK(BM_RIPScanTrans)
    ->ArgNames({"trans", "opacity"})
    ->ArgsProduct({{0, 1, 2}, {128, 255}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanOverSolid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RIPBlitTrans)->ArgName("trans")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanOverImageMasked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompositeBlendRow)->ArgNames({"kind", "pixel"})->ArgsProduct({{0, 1, 2}, {3, 4}});
BENCHMARK(BM_PixmanMultiplyRowMasked);
BENCHMARK(BM_RIPBlitTransMultiply)->ArgName("trans")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanMultiplyImageMasked)->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
