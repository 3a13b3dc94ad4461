// Transparency painting over 4096 x 4096 BGRA pixels beside pixman:
//   RIPScanTrans (code 0, opacity 128, keeping opacity in a gray image)
//     vs pixman_image_composite32 OVER with a solid source of alpha 128;
//   RIPBlitTrans (code 0, opacity 128) vs OVER of an image source through a
//     solid a8 mask of 128.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <pixman.h>

#include <cstdint>
#include <vector>

#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"
#include "qmkrip/transparency.h"

namespace {

constexpr int kSize = 4096;

struct Scene {
  _RIMAGE* dst = nullptr;
  _RIMAGE* src = nullptr;
  _RIMAGE* trans = nullptr;
  _RS* rs = nullptr;
  Scene() {
    RIPInitialize();
    CLR_COLORSPEC d = CLR_COLORSPEC::MakeBGRA(10, 20, 30, 255);
    CLR_COLORSPEC s = CLR_COLORSPEC::MakeBGRA(200, 100, 50, 255);
    CLR_COLORSPEC t = CLR_COLORSPEC::MakeGRAY(100);
    dst = RIPCreateImageEx2(R_IMG_BGRA32, kSize, kSize, 0, 0, 2, &d, nullptr);
    src = RIPCreateImageEx2(R_IMG_BGRA32, kSize, kSize, 0, 0, 2, &s, nullptr);
    trans = RIPCreateImageEx2(R_IMG_GRAY8, kSize, kSize, 0, 0, 2, &t, nullptr);
    rs = RIPCreateRS();
    RIPSetOpacity(rs, 128);
  }
  ~Scene() {
    RIPDestroyRS(rs);
    RIPDestroyImage(trans);
    RIPDestroyImage(src);
    RIPDestroyImage(dst);
    RIPShutdown();
  }
};

Scene& GetScene() {
  static Scene scene;
  return scene;
}

void BM_RIPScanTrans(benchmark::State& state) {
  Scene& s = GetScene();
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeBGRA(90, 180, 40, 255);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPScanTrans(s.rs, s.dst, s.trans, nullptr, 0, 0, kSize, kSize,
                                          nullptr, nullptr, nullptr, nullptr, &colour, 0, 1));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}

void BM_RIPBlitTrans(benchmark::State& state) {
  Scene& s = GetScene();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RIPBlitTrans(s.rs, s.dst, 0, 0, kSize, kSize, s.trans, nullptr, s.src, 0, 0, 0, 1));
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

BENCHMARK(BM_RIPScanTrans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanOverSolid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RIPBlitTrans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanOverImageMasked)->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
