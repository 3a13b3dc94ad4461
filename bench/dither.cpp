// Whole-area dithering and halftone screens on one 4000 x 3000 photo-like
// picture and its gray form, one thread: Floyd-Steinberg, Stucki and
// Jarvis-Judice-Ninke into one bit and into a 256-entry palette beside
// libimagequant's Floyd-Steinberg remap onto the same fixed colours, the
// local threshold, and the halftone screen beside the Bayer one-bit kernel
// and memcpy of the source. Ours reports heap allocations per call.
#include <benchmark/benchmark.h>

#include <libimagequant.h>

#include <cstring>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "alloc_count.h"
#include "bench_image.h"
#include "bench_util.h"
#include "convert/dither.h"
#include "core/mt/cpu_count.h"
#include "photo_palette.h"
#include "core/palette/palette_internal.h"
#include "qmkrip/qmkrip.h"

namespace {

// Every buffer and row offset below is computed from these two, so they have to agree with the
// pictures that bench::Photo() and bench::PhotoRGBA() hand out.
constexpr int kW = bench::kPhotoWidth, kH = bench::kPhotoHeight;

using bench::ImagePtr;
using bench::RSDelete;
using bench::Start;

// The gray picture is built on the first call and then shared by reference, so a benchmark that
// calls this before its loop keeps the conversion out of the timing.
const std::vector<uint8_t>& Gray() {
  static const std::vector<uint8_t> gray = [] {
    std::vector<uint8_t> g(size_t(kW) * kH);
    const uint8_t* p = bench::Photo().data();
    for (size_t i = 0; i < g.size(); ++i) {
      // Integer weights 3, 6 and 1 out of 10 for bytes 2, 1 and 0 of a pixel. Bytes 50, 100, 200
      // give (600 + 600 + 50) / 10 = 125, and three times 255 gives 255, so the cast cannot
      // overflow.
      g[i] = uint8_t((3 * p[3 * i + 2] + 6 * p[3 * i + 1] + p[3 * i]) / 10);
    }
    return g;
  }();
  return gray;
}

// Returns a null pointer when the image cannot be created; otherwise the caller owns an image
// already filled with the photo or its gray form.
ImagePtr MakeSource(uint32_t type, bool tiled) {
  ImagePtr image(RIPCreateImageEx2(type, kW, kH, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr));
  if (image) {
    const bool rgb = type == R_IMG_RGB24;
    const std::vector<uint8_t>& px = rgb ? bench::Photo() : Gray();
    const size_t row = size_t(kW) * (rgb ? 3 : 1);
    const auto bpl = static_cast<size_t>(RIPGetBytesPerLine(image.get()));
    // The library's row length may be larger than the packed row, so the pixels are first laid out
    // at that stride. The vector starts zeroed, which leaves any padding bytes at zero.
    std::vector<uint8_t> rows(bpl * kH);
    for (int y = 0; y < kH; ++y) std::memcpy(&rows[y * bpl], &px[y * row], row);
    RIPSetImageData(image.get(), 0, 0, kW, kH, static_cast<int>(bpl), rows.data(), RIPROP_COPY);
  }
  return image;
}

// Ours through the entry: args (tiled, render type); `palette` null for one
// bit.
void Ours(benchmark::State& state, uint32_t srcType, __RPALETTE* palette) {
  const bool tiled = state.range(0) != 0;
  Start(tiled);
  // Holds the library to one thread for a fair comparison; the call with 0 at the end must stay
  // paired with it, or the setting would leak into later benchmarks.
  SetForcedCPUCount(1);
  ImagePtr src = MakeSource(srcType, tiled);
  ImagePtr dst(
      palette ? RIPCreatePalettedImageEx2(palette, kW, kH, 8, 1, 3780, 3780, tiled ? 1 : 2, nullptr,
                                          nullptr)
              : RIPCreateImageEx2(R_IMG_BW1, kW, kH, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr));
  std::unique_ptr<_RS, RSDelete> rs(RIPCreateRS());
  RIPSetRenderType(rs.get(), static_cast<uint32_t>(state.range(1)));
  bench::TimeConversions(state, rs.get(), dst.get(), src.get(), kW, kH);
  // The rate flag gives pixels per second over all iterations and kInvert turns it into seconds
  // per pixel: 12,000,000 pixels in 24 ms come out as 2e-9, which the console prints as 2n.
  state.counters["ns/pixel"] = benchmark::Counter(
      double(kW) * kH, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  SetForcedCPUCount(0);
}
void OursGrayToBW(benchmark::State& s) { Ours(s, R_IMG_GRAY8, nullptr); }
void OursRGBToPalette(benchmark::State& s) { Ours(s, R_IMG_RGB24, bench::Palette256()); }
// The product of both lists gives eight runs: each of the four render types once with one buffer
// and once tiled.
BENCHMARK(OursGrayToBW)
    ->ArgsProduct({{0, 1}, {2, 7, 8, 9}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(OursRGBToPalette)
    ->ArgsProduct({{0}, {2, 7, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// libimagequant's Floyd-Steinberg remap: arg 0 black and white, 1 the
// 256-entry palette.
void LiqRemap(benchmark::State& state) {
  liq_attr* attr = liq_attr_create();
  const bool two = state.range(0) == 0;
  liq_set_max_colors(attr, two ? 2 : 256);
  liq_image* image = liq_image_create_rgba(attr, bench::PhotoRGBA().data(), kW, kH, 0);
  // Fixed colours fill the whole allowance, two or the shared palette, so the remap aims at the
  // same colours as the other benchmarks.
  if (two) {
    liq_image_add_fixed_color(image, liq_color{0, 0, 0, 255});
    liq_image_add_fixed_color(image, liq_color{255, 255, 255, 255});
  } else {
    const liq_palette& q = bench::QuantPalette();
    for (unsigned i = 0; i < q.count; ++i) liq_image_add_fixed_color(image, q.entries[i]);
  }
  liq_result* result = nullptr;
  // On failure the result stays null and is not destroyed; image and attributes are released on
  // both paths.
  if (liq_image_quantize(image, attr, &result) != LIQ_OK) {
    state.SkipWithError("quantize failed");
  } else {
    liq_set_dithering_level(result, 1.0f);
    std::vector<uint8_t> out(size_t(kW) * kH);
    for (auto _ : state) {
      liq_write_remapped_image(result, image, out.data(), out.size());
      benchmark::DoNotOptimize(out.data());
    }
    liq_result_destroy(result);
  }
  liq_image_destroy(image);
  liq_attr_destroy(attr);
  state.counters["ns/pixel"] = benchmark::Counter(
      double(kW) * kH, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(LiqRemap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Stucki into one bit as a plain loop over one buffer: the same sums and
// jitter, rows moved by two copies.
void PlainStuckiToBW(benchmark::State& state) {
  const std::vector<uint8_t>& g = Gray();
  std::vector<uint8_t> out(size_t(kW + 7) / 8 * kH);
  // Three rows of errors, each with two guard cells at either end. The guards stay zero, so the
  // filter can reach two pixels past the left and right edges without a bounds test.
  std::vector<int32_t> cells(size_t(kW + 4) * 3);
  const ptrdiff_t d = kW + 4;
  for (auto _ : state) {
    // Clearing the errors and reseeding the jitter makes each iteration do the same work and
    // produce the same bits.
    std::fill(cells.begin(), cells.end(), 0);
    std::minstd_rand jitter(1);
    int32_t* r0 = cells.data() + 2;
    for (int k = 0; k < kH; ++k) {
      uint8_t* o = out.data() + size_t(k) * ((kW + 7) / 8);
      for (int x = 0; x < kW; ++x) {
        const int32_t* p = r0 + x;
        // Pulls errors in from neighbours already done instead of pushing them out: p[-1] is this
        // row, p[d] the row above, p[2 * d] the one above that. The weights add up to 12 + 20 + 10
        // = 42, hence the divisor.
        const int64_t sum = (4 * int64_t{p[-2]} + 8 * int64_t{p[-1]} + 2 * int64_t{p[d - 2]} +
                             4 * int64_t{p[d - 1]} + 8 * int64_t{p[d]} + 4 * int64_t{p[d + 1]} +
                             2 * int64_t{p[d + 2]} + p[2 * d - 2] + 2 * int64_t{p[2 * d - 1]} +
                             4 * int64_t{p[2 * d]} + 2 * int64_t{p[2 * d + 1]} + p[2 * d + 2]) /
                            42;
        // Gives -12 to 12. It shifts only the threshold decision and is left out of the stored
        // error, so it adds no brightness of its own.
        const int64_t j = int64_t(jitter() % 25) - 12;
        const int64_t value = g[size_t(k) * kW + x] + sum;
        const bool white = value + j >= 128;
        // The leftmost pixel is the highest bit: x = 10 lands in byte 1 under mask 0x20. Both
        // branches write, since the buffer still holds the previous iteration's bits.
        if (white)
          o[x / 8] |= uint8_t(0x80 >> (x % 8));
        else
          o[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
        // Stores what the output missed: a value of 200 turned white leaves -55, and 90 turned
        // black leaves 90.
        r0[x] = int32_t(white ? value - 255 : value);
      }
      // The older row has to move first; the other order would overwrite the middle row before it
      // was saved. The current row needs no clearing, as its cells are rewritten before they are
      // read.
      std::memmove(r0 + 2 * d - 2, r0 + d - 2, sizeof(int32_t) * d);
      std::memmove(r0 + d - 2, r0 - 2, sizeof(int32_t) * d);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns/pixel"] = benchmark::Counter(
      double(kW) * kH, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(PlainStuckiToBW)->Unit(benchmark::kMillisecond)->UseRealTime();

// The halftone screen (shape 2, 45 degrees, n = 8) beside the Bayer one-bit
// kernel on the same gray image.
void OursHalftone(benchmark::State& state) {
  const bool tiled = state.range(0) != 0;
  Start(tiled);
  ImagePtr src = MakeSource(R_IMG_GRAY8, tiled);
  ImagePtr dst(RIPCreateImageEx2(R_IMG_BW1, kW, kH, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr));
  for (auto _ : state) {
    RIPSetBWFromGrayWithHalftone(dst.get(), 0, 0, src.get(), 0, 0, kW, kH, 2, 45, 8);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(OursHalftone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void OursBayerToBW(benchmark::State& state) {
  // Uses kW / 8 without rounding up, both here and as the stride, which holds only while the width
  // is a multiple of 8: 4000 pixels take 500 bytes.
  std::vector<uint8_t> out(size_t(kW / 8) * kH);
  _RDITHER* record = AllocScreenDitherRecord(R_RENDER_ORDERED_PLAIN);
  std::unique_ptr<_RS, RSDelete> rs(RIPCreateRS());
  RIPSetRenderType(rs.get(), R_RENDER_ORDERED_PLAIN);
  for (auto _ : state) {
    OrderedDitherGrayToBW(rs.get(), record, nullptr, kW, kH, out.data(), kW / 8, nullptr, 0,
                          Gray().data(), kW, nullptr, 0, 0, R_IMG_GRAY8);
    benchmark::DoNotOptimize(out.data());
  }
  FreeDitherRecord(record);
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(OursBayerToBW)->Unit(benchmark::kMillisecond)->UseRealTime();

void MemcpySource(benchmark::State& state) {
  // Asking for the size also builds the gray picture before timing starts.
  std::vector<uint8_t> b(Gray().size());
  for (auto _ : state) {
    std::memcpy(b.data(), Gray().data(), b.size());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(MemcpySource)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
