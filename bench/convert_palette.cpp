// Conversions into paletted images on one 4000 x 3000 photo-like picture,
// one thread unless said: nearest colour into a 256-entry palette made by
// libimagequant for the picture, ordered dithering into the 236-colour and
// the 16-colour palette, and error diffusion, beside libimagequant's remap
// onto the same fixed palette, bench-local plain loops of the same
// arithmetic and memcpy of the source's bytes. Each case reports the source
// bytes read per second and, for ours through the entry, heap allocations per
// call.
#include <benchmark/benchmark.h>

#include <libimagequant.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "bench_image.h"
#include "bench_util.h"
#include "convert/dither.h"
#include "convert/palette_dither.h"
#include "core/mt/cpu_count.h"
#include "photo_palette.h"
#include "core/palette/pal_lookup.h"
#include "core/palette/palette_internal.h"
#include "qmkrip/qmkrip.h"

namespace {

// Taken from the shared photo, since Photo() is indexed with these sizes. kW has to be even for
// the 4-bit rows of kW / 2 bytes in PlainOrdered16.
constexpr int kW = bench::kPhotoWidth, kH = bench::kPhotoHeight;

using bench::ImagePtr;
using bench::RSDelete;
using bench::Start;
using bench::Palette256;
using bench::Photo;
using bench::PhotoRGBA;
using bench::QuantPalette;

// Returns a null pointer if creation fails. The photo's rows are packed at kW * 3 bytes, so they
// are moved one at a time to the image's own stride.
ImagePtr MakeSource(bool tiled) {
  ImagePtr image(
      RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr));
  if (image) {
    const auto bpl = static_cast<size_t>(RIPGetBytesPerLine(image.get()));
    std::vector<uint8_t> rows(bpl * kH);
    for (int y = 0; y < kH; ++y) std::memcpy(&rows[y * bpl], &Photo()[size_t(y) * kW * 3], kW * 3);
    RIPSetImageData(image.get(), 0, 0, kW, kH, static_cast<int>(bpl), rows.data(), RIPROP_COPY);
  }
  return image;
}

// Ours through the entry into a paletted image of `bits` with the palette:
// args (tiled, workers).
void Ours(benchmark::State& state, __RPALETTE* palette, int bits, uint32_t type,
          uint32_t renderType) {
  const bool tiled = state.range(0) != 0;
  Start(tiled);
  SetForcedCPUCount(static_cast<int>(state.range(1)));
  ImagePtr src = MakeSource(tiled);
  ImagePtr dst(RIPCreatePalettedImageEx2(palette, kW, kH, bits, 1, 3780, 3780, tiled ? 1 : 2,
                                         nullptr, nullptr));
  // Overrides the type the image was created with, so that the conversion sees the one under test,
  // such as R_IMG_GRAYPAL8. It has to happen before the warm-up conversion, which should take the
  // same path as the timed ones.
  dst->type = type;
  std::unique_ptr<_RS, RSDelete> rs(RIPCreateRS());
  RIPSetRenderType(rs.get(), renderType);
  RIPConvertImageToImage(rs.get(), dst.get(), 0, 0, src.get(), 0, 0, kW, kH);
  bench::TimeConversions(state, rs.get(), dst.get(), src.get(), kW, kH);
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
  // Put back before dst is released at the end of the function. An early return added above would
  // skip this and the reset of the CPU count.
  dst->type = R_IMG_PALETTED;
  SetForcedCPUCount(0);
}

void OursNearest256(benchmark::State& s) {
  Ours(s, Palette256(), 8, R_IMG_GRAYPAL8, R_RENDER_NONE);
}
void OursOrdered236(benchmark::State& s) {
  // Static, so the palette is made once and survives the repeated calls the benchmark library
  // makes to settle on an iteration count.
  static __RPALETTE* system = RIPCreatePalette(R_PAL_SYSTEM, 236);
  Ours(s, system, 8, R_IMG_PALETTED, R_RENDER_ORDERED);
}
void OursOrdered16(benchmark::State& s) {
  static __RPALETTE* sixteen = RIPCreatePalette(R_PAL_16COLOR, 16);
  // Four bits per index, so two pixels share a destination byte.
  Ours(s, sixteen, 4, R_IMG_PALETTED, R_RENDER_ORDERED_PLAIN);
}
void OursOrderedAny(benchmark::State& s) {
  // Same palette and type as OursNearest256; the render type alone differs, so the gap between the
  // two is the cost of dithering.
  Ours(s, Palette256(), 8, R_IMG_GRAYPAL8, R_RENDER_ORDERED);
}
BENCHMARK(OursNearest256)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(OursOrdered236)->ArgsProduct({{0, 1}, {1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OursOrdered16)->ArgsProduct({{0, 1}, {1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OursOrderedAny)->ArgsProduct({{0}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();

// libimagequant remapping onto the fixed palette: arg dithering level x 10.
void LiqRemap(benchmark::State& state) {
  const liq_palette& q = QuantPalette();
  liq_attr* attr = liq_attr_create();
  liq_set_max_colors(attr, 256);
  // The image refers to the caller's pixels instead of copying them, so that buffer must stay
  // alive and unchanged until liq_image_destroy.
  liq_image* image = liq_image_create_rgba(attr, PhotoRGBA().data(), kW, kH, 0);
  // Fixing the entries pins the result to the palette our own cases use, so the remapping is
  // compared and not the choice of colours. Quantizing happens before the timed loop.
  for (unsigned i = 0; i < q.count; ++i) liq_image_add_fixed_color(image, q.entries[i]);
  liq_result* result = nullptr;
  // A result exists only on LIQ_OK, which is why it is destroyed inside the else branch, while the
  // image and attributes are released on both paths.
  if (liq_image_quantize(image, attr, &result) != LIQ_OK) {
    state.SkipWithError("quantize failed");
  } else {
    // The library takes a level from 0 to 1: arg 0 turns dithering off, arg 10 gives the full 1.0.
    liq_set_dithering_level(result, static_cast<float>(state.range(0)) / 10.0f);
    std::vector<uint8_t> out(size_t(kW) * kH);
    for (auto _ : state) {
      liq_write_remapped_image(result, image, out.data(), out.size());
      benchmark::DoNotOptimize(out.data());
    }
    liq_result_destroy(result);
  }
  liq_image_destroy(image);
  liq_attr_destroy(attr);
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(LiqRemap)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// A brute-force scan of the 256 entries for every pixel.
void BruteNearest256(benchmark::State& state) {
  const RGBDATA* e = PaletteRGBEntries(Palette256());
  const int count = Palette256()->count;
  std::vector<uint8_t> out(size_t(kW) * kH);
  const uint8_t* p = Photo().data();
  for (auto _ : state) {
    for (size_t i = 0; i < size_t(kW) * kH; ++i) {
      const int b = p[3 * i], g = p[3 * i + 1], r = p[3 * i + 2];
      // The start value lies above the largest possible distance, 3 * 255 * 255 = 195,075, so the
      // first entry is always accepted. The strict comparison then keeps the lowest index on a
      // tie.
      int best = 1 << 30, index = 0;
      for (int k = 0; k < count; ++k) {
        const int d = (e[k].blue - b) * (e[k].blue - b) + (e[k].green - g) * (e[k].green - g) +
                      (e[k].red - r) * (e[k].red - r);
        if (d < best) best = d, index = k;
      }
      out[i] = static_cast<uint8_t>(index);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
// Held to one pass: 256 entries for 12,000,000 pixels are about 3 billion distances.
BENCHMARK(BruteNearest256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The palette lookup called for every pixel without a memo in front of it,
// on arg threads, each taking the process-wide lock per call.
void LockedNearest256(benchmark::State& state) {
  __RPALETTE* pal = Palette256();
  // The lookup and its entries are fetched once before the loop and shared by both threads.
  RPALLOOKUP* lookup = GetPalLookup(pal);
  const RGBDATA* e = GetPalLookupEntries(pal, lookup);
  const int threads = static_cast<int>(state.range(0));
  std::vector<uint8_t> out(size_t(kW) * kH);
  const uint8_t* p = Photo().data();
  // Handles the half-open pixel range from, to. Two threads can share out because their ranges do
  // not overlap.
  const auto part = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      // Red goes first in the call, while the photo stores B, G, R, hence the falling offsets.
      out[i] = static_cast<uint8_t>(
          GetNearestPalIndexCached(lookup, p[3 * i + 2], p[3 * i + 1], p[3 * i], e));
    }
  };
  const size_t n = size_t(kW) * kH;
  for (auto _ : state) {
    if (threads == 1) {
      part(0, n);
    } else {
      // Any arg other than 1 means two threads: the new one takes the second half and this one the
      // first. The join must come before out is read, and starting the thread is part of the
      // measured time.
      std::thread other(part, n / 2, n);
      part(0, n / 2);
      other.join();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(LockedNearest256)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ordered kernels beside plain loops of the same table arithmetic.
void PlainOrdered236(benchmark::State& state) {
  // 16384 bytes are 8 blocks of 2048, one per row phase. A block holds 8 tables of 256, one per
  // column phase, that turn a channel value into a level.
  std::vector<uint8_t> cube(16384), out(size_t(kW) * kH);
  BuildOrderedCubeTable(cube.data(), 100);
  // Multiples of 36 and 6 that spare two multiplications per pixel. Levels must stay within 0 to
  // 5: red 5, green 2, blue 1 gives 180 + 12 + 1 = 193, and the largest index is 215.
  static constexpr uint8_t kT36[6] = {0, 36, 72, 108, 144, 180}, kT6[6] = {0, 6, 12, 18, 24, 30};
  const uint8_t* p = Photo().data();
  for (auto _ : state) {
    for (int k = 0; k < kH; ++k) {
      // Walks the blocks backwards: row 0 uses block 0, row 1 block 7, row 2 block 6. Unsigned
      // arithmetic makes the wrap below zero well defined.
      const uint8_t* block = cube.data() + 2048 * ((0u - unsigned(k)) & 7);
      const uint8_t* s = p + size_t(k) * kW * 3;
      uint8_t* d = out.data() + size_t(k) * kW;
      for (int i = 0; i < kW; ++i) {
        const uint8_t* t = block + 256 * (i & 7);
        d[i] = static_cast<uint8_t>(kT36[t[s[3 * i + 2]]] + kT6[t[s[3 * i + 1]]] + t[s[3 * i]]);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(PlainOrdered236)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainOrdered16(benchmark::State& state) {
  std::vector<uint8_t> out(size_t(kW / 2) * kH);
  const uint8_t* p = Photo().data();
  const uint8_t* bayer = BayerScreen8.matrix;
  for (auto _ : state) {
    for (int k = 0; k < kH; ++k) {
      const unsigned column = (0u - unsigned(k)) & 7;
      const uint8_t* s = p + size_t(k) * kW * 3;
      uint8_t* d = out.data() + size_t(k) * (kW / 2);
      for (int i = 0; i < kW; ++i) {
        // Rounds a channel from 0..255 to 0..64: 0 gives 0 and 255 gives 257 >> 2 = 64.
        const int r = (s[3 * i + 2] + 2) >> 2, g = (s[3 * i + 1] + 2) >> 2, b = (s[3 * i] + 2) >> 2;
        const int top = std::max(r, std::max(g, b));
        // Stretches the channels while the strongest is dark and lifts them by its distance from
        // 64 once it is bright; the result stays within 0..64. With top 20, q 10 gives 20; with
        // top 40, q 30 gives 30 + 64 - 40 = 54.
        const auto level = [top](int q) { return q + top < 65 ? 2 * q : q + 64 - top; };
        const int m = bayer[(i & 7) * 8 + column] * 100;
        // Bits 0 to 2 are red, green and blue, and shifts bind tighter than the or. Bit 3 follows
        // brightness: it cannot be set below top 33, where the strongest channel has already
        // reached 64, then its level climbs from 2 to 64. The factor 100 is on both sides and
        // leaves the comparisons unchanged.
        const int index = (level(r) * 100 > m) | (level(g) * 100 > m) << 1 |
                          (level(b) * 100 > m) << 2 |
                          ((top < 33 ? 0 : 2 * top - 64) * 100 > m) << 3;
        // Even pixels take the high half and overwrite the byte, which clears what an earlier pass
        // left there; odd pixels then add the low half. The order within a pair therefore matters.
        if (i & 1) {
          d[i / 2] = static_cast<uint8_t>(d[i / 2] | index);
        } else {
          d[i / 2] = static_cast<uint8_t>(index << 4);
        }
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(PlainOrdered16)->Unit(benchmark::kMillisecond)->UseRealTime();

// Error diffusion, kernels called directly on one contiguous buffer.
void OursDiffuse(benchmark::State& state, DitherRowKernel kernel, __RPALETTE* palette,
                 _RDITHER* record) {
  std::vector<uint8_t> out(size_t(kW) * kH);
  int16_t* errors = AllocDitherErrorRows(kW);
  for (auto _ : state) {
    // Kernel state from the last picture must not reach the next, so the error rows are zeroed in
    // each pass and the clearing is timed with it.
    std::memset(errors, 0, (kW + 4) * 6);
    kernel(nullptr, record, errors, kW, kH, out.data(), kW, palette, 0, Photo().data(), kW * 3,
           nullptr, 0, 0, R_IMG_RGB24);
    benchmark::DoNotOptimize(out.data());
  }
  FreeDitherErrorRows(errors);
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
void OursSerpentine256(benchmark::State& s) {
  // This kernel is run without a dither record; the 236-colour kernel below gets one with prepared
  // tables.
  OursDiffuse(s, DiffuseRGBToPalette, Palette256(), nullptr);
}
void OursDiffuse236(benchmark::State& s) {
  static __RPALETTE* system = RIPCreatePalette(R_PAL_SYSTEM, 236);
  static _RDITHER* record = [] {
    _RDITHER* r = AllocDitherRecord(R_RENDER_FLOYD_STEINBERG, 1024);
    // The tables are built from the same palette that is passed to the kernel below, so a change
    // of palette has to reach both. The record is kept for the life of the program.
    BuildSystemPaletteDitherTables(static_cast<uint8_t*>(r->modeData), system);
    return r;
  }();
  OursDiffuse(s, DiffuseRGBTo236Colors, system, record);
}
BENCHMARK(OursSerpentine256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OursDiffuse236)->Unit(benchmark::kMillisecond)->UseRealTime();

// Serpentine diffusion as a plain loop: the same sums, a locked lookup per
// pixel without a memo.
void PlainSerpentine256(benchmark::State& state) {
  __RPALETTE* pal = Palette256();
  RPALLOOKUP* lookup = GetPalLookup(pal);
  const RGBDATA* e = GetPalLookupEntries(pal, lookup);
  std::vector<uint8_t> out(size_t(kW) * kH);
  // Three planes of errors, one per channel, each with a spare cell at both ends that stays 0 and
  // can be read beyond the picture's edges.
  std::vector<int> rows(size_t(kW + 2) * 3);
  const uint8_t* p = Photo().data();
  for (auto _ : state) {
    std::fill(rows.begin(), rows.end(), 0);
    for (int k = 0; k < kH; ++k) {
      const uint8_t* s = p + size_t(k) * kW * 3;
      uint8_t* d = out.data() + size_t(k) * kW;
      int carry[3] = {0, 0, 0};
      // Odd rows run from right to left. Ahead and behind below follow the direction of travel, so
      // the same weights serve both directions.
      const bool back = k & 1;
      for (int n = 0; n < kW; ++n) {
        const int x = back ? kW - 1 - n : n, ahead = back ? x - 1 : x + 1,
                  behind = back ? x + 1 : x - 1;
        int v[3];
        for (int c = 0; c < 3; ++c) {
          int* er = rows.data() + c * (kW + 2) + 1;
          int sum = 16 * s[3 * x + c] + 7 * carry[c];
          // Weights 1, 5 and 3 for the row above and 7 for the pixel just done, over 16.
          // er[behind] must be read before the next line replaces it with this row's error.
          if (k > 0) sum += er[behind] + 5 * er[x] + 3 * er[ahead];
          if (n > 0) er[behind] = carry[c];
          // Clamped because the lookup takes bytes. The error is measured from the clamped value,
          // so overshoot is dropped: 250 with a carry of 20 gives 4140 / 16 = 258, kept as 255.
          v[c] = std::clamp(sum / 16, 0, 255);
        }
        const uint8_t index = static_cast<uint8_t>(
            GetNearestPalIndexCached(lookup, static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[1]),
                                     static_cast<uint8_t>(v[0]), e));
        d[x] = index;
        // The error is the wanted value minus the palette colour and may be negative. Channel 0 is
        // blue, as in the photo.
        carry[0] = v[0] - e[index].blue;
        carry[1] = v[1] - e[index].green;
        carry[2] = v[2] - e[index].red;
      }
      // The loop stores errors one pixel late, so the last is saved here: at x = 0 after a row run
      // backwards, otherwise at kW - 1. The added 1 skips the spare cell.
      for (int c = 0; c < 3; ++c) rows[c * (kW + 2) + 1 + (back ? 0 : kW - 1)] = carry[c];
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(PlainSerpentine256)->Unit(benchmark::kMillisecond)->UseRealTime();

void MemcpySource(benchmark::State& state) {
  const size_t bytes = size_t(kW) * kH * 3;
  std::vector<uint8_t> b(bytes);
  for (auto _ : state) {
    // Reads the shared photo directly, so its bytes are the same source bytes the conversions
    // count.
    std::memcpy(b.data(), Photo().data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(MemcpySource)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Expands to main and therefore follows the closed namespace.
BENCHMARK_MAIN();
