// Pixel sinks against the libraries a user would otherwise call, on the same
// records, in one run: coverage spans covering a 1024 x 1024 image (a: at
// coverage 1 .. 254, b: at 255), coverage pixels at random positions (c),
// cases a and b under an alpha image (d), solid spans of whole rows (e);
// into RGB 24, BGRA 32 and gray 8, one buffer and tiled. Peers: pixman OVER
// of a solid colour through an a8 mask holding the same coverage (under
// the alpha image: floor(m x coverage / 255)), cv::Mat::setTo for solid
// spans, memset for the bytes of solid writes. Counters: allocations per
// flush, and tile locks per iteration for tiled images.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/bench_util.h"
#include "core/tiles/tile_manager.h"
#include "qmkrip/image.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"
#include "rasterizer/sinks/rip_bitmap.h"

namespace {

// Side of the square image in every case. All generated records stay in 0 .. 1023 on both axes, so
// no case depends on clipping.
constexpr int32_t kSize = 1024;

// The enumerators index kCaseNames and main walks them from kCoverage to kSolidRows. A new case
// therefore has to go between those two, with its name at the same position, and needs a branch in
// the switches of Ours and Pixman.
enum Case { kCoverage, kFull, kPixels, kAlphaCoverage, kAlphaFull, kSolidRows };
const char* kCaseNames[] = {"a_coverage_spans",       "b_full_spans",       "c_coverage_pixels",
                            "d_alpha_coverage_spans", "d_alpha_full_spans", "e_solid_rows"};

// Input shared by all cases and not changed once built. The masks are rows of kSize bytes without
// padding, pixel (x, y) at y * kSize + x, and give the peers the coverage that the records give
// the sink.
struct Data {
  std::vector<RIPCoverageSpanRecord> spans;  // coverage 1 .. 254
  std::vector<RIPPixelRecord> pixels;
  std::vector<uint8_t> alpha;
  std::vector<uint8_t> coverageMask, fullMask, pixelMask, alphaCoverageMask;
};

// Built on the first call and kept for the whole run. main makes that call before any benchmark
// starts, so the generation is not timed, and the fixed seeds repeat the same records in every
// run.
const Data& GetData() {
  static const Data data = [] {
    Data d;
    std::mt19937 rng(1);
    d.coverageMask.assign(size_t(kSize) * kSize, 0);
    for (int32_t y = 0; y < kSize; ++y) {
      for (int32_t x = 0; x < kSize;) {
        // The clamp ends the last span exactly at the row end, so a row is covered without gaps or
        // overlaps. At x = 1000 a drawn length of 64 becomes 24.
        const int32_t len = std::min<int32_t>(1 + rng() % 64, kSize - x);
        const int32_t cov = 1 + rng() % 254;
        d.spans.push_back({x, y, cov, len});
        std::memset(&d.coverageMask[size_t(y) * kSize + x], cov, size_t(len));
        x += len;
      }
    }
    d.fullMask.assign(size_t(kSize) * kSize, 255);
    std::mt19937 rng2(2);
    d.pixelMask.assign(size_t(kSize) * kSize, 0);
    for (int i = 0; i < kSize * kSize; ++i) {
      // Positions may repeat. The record list keeps every hit while the mask keeps the last
      // coverage written to a pixel, so the mask has fewer non-zero bytes than there are records.
      const int32_t x = rng2() % kSize, y = rng2() % kSize, cov = 1 + rng2() % 255;
      d.pixels.push_back({x, y, cov});
      d.pixelMask[size_t(y) * kSize + x] = static_cast<uint8_t>(cov);
    }
    // Runs of 0 and 255 of 16 .. 256 bytes; between runs a stretch of other
    // values, a ninth of the run before it, so that one byte in ten is
    // neither 0 nor 255.
    std::mt19937 rng3(3);
    bool on = false;
    while (d.alpha.size() < size_t(kSize) * kSize) {
      const size_t run = 16 + rng3() % 241;
      d.alpha.insert(d.alpha.end(), run, on ? 255 : 0);
      // The integer division gives 1 byte after a run of 16 and 28 bytes after a run of 256.
      for (size_t i = 0; i < run / 9; ++i)
        d.alpha.push_back(static_cast<uint8_t>(1 + rng3() % 254));
      on = !on;
    }
    // The loop stops only after a whole run and its stretch, so it can overshoot; this cuts the
    // surplus.
    d.alpha.resize(size_t(kSize) * kSize);
    d.alphaCoverageMask.resize(d.alpha.size());
    for (size_t i = 0; i < d.alpha.size(); ++i) {
      // The product is formed in int, at most 65025, before the division. Alpha 255 leaves the
      // coverage as it is, and alpha 128 with coverage 100 gives 12800 / 255 = 50.
      d.alphaCoverageMask[i] = static_cast<uint8_t>(d.alpha[i] * d.coverageMask[i] / 255);
    }
    return d;
  }();
  return data;
}

// One pixel layout under the names the three libraries give it; bytes is the size of a pixel and
// sets the row strides and byte counts.
struct Format {
  const char* name;
  uint32_t type;
  int bytes;
  pixman_format_code_t pixman;
  int cvType;
};
const Format kFormats[] = {{"rgb24", R_IMG_RGB24, 3, PIXMAN_r8g8b8, CV_8UC3},
                           {"bgra32", R_IMG_BGRA32, 4, PIXMAN_a8r8g8b8, CV_8UC4},
                           {"gray8", R_IMG_GRAY8, 1, PIXMAN_a8, CV_8UC1}};

CLR_COLORSPEC ColourFor(uint32_t type) {
  switch (type) {
    case R_IMG_RGB24: return CLR_COLORSPEC::MakeRGB(200, 120, 40);
    case R_IMG_BGRA32: return CLR_COLORSPEC::MakeBGRA(200, 120, 40, 255);
    default: return CLR_COLORSPEC::MakeGRAY(180);
  }
}

// Image, alpha and sink are made once, before the timed loop. The image is not reset between
// iterations, so each one paints over the result of the one before.
void Ours(benchmark::State& state, const Format f, Case c, bool tiled) {
  const Data& d = GetData();
  CLR_COLORSPEC white = ColourFor(f.type);
  _RIMAGE* image =
      RIPCreateImageEx2(f.type, kSize, kSize, 3780, 3780, tiled ? 1 : 2, &white, nullptr);
  if (c == kAlphaCoverage || c == kAlphaFull) {
    _RIMAGE* alpha = RIPCreateImageEx2(R_IMG_SOFTMASK, kSize, kSize, 3780, 3780, tiled ? 1 : 2,
                                       nullptr, nullptr);
    for (int32_t ty = 0; ty < alpha->numYTiles; ++ty) {
      for (int32_t tx = 0; tx < alpha->numXTiles; ++tx) {
        WVMTileRef* t = &alpha->tiles[ty][tx];
        // The data pointer is read only between lock and unlock. Tile rectangles include both
        // ends, with bottom the smallest y, hence the <= in the row loop and the + 1 in the copied
        // width.
        RIPLockTile(t);
        for (int32_t y = t->rect.bottom; y <= t->rect.top; ++y) {
          std::memcpy(t->data + size_t(y - t->rect.bottom) * t->bytesPerLine,
                      &d.alpha[size_t(y) * kSize + t->rect.left],
                      size_t(t->rect.right - t->rect.left + 1));
        }
        RIPUnlockTile(t);
      }
    }
    const RECT whole{0, kSize - 1, kSize - 1, 0};
    RIPSetAlpha(nullptr, nullptr, image, alpha, &whole);
  }
  CRIPBitmap* sink = CreateRIPBitmap(image, nullptr);
  sink->SetColor(ColourFor(f.type));
  uint64_t flushes = 0, allocations = 0, locks = 0;
  for (auto _ : state) {
    // Both counters are read around each iteration and only the differences are summed, so the
    // set-up above does not count.
    const uint64_t before = bench::AllocationCount();
    const uint64_t lockedBefore = ReadTileLockCalls().locks[R_TILELOCK_READWRITE];
    switch (c) {
      case kCoverage:
      case kFull:
      case kAlphaCoverage:
      case kAlphaFull: {
        const bool full = c == kFull || c == kAlphaFull;
        for (const RIPCoverageSpanRecord& r : d.spans) {
          // Cases a and b send the same positions and lengths; only the coverage is replaced by
          // 255, which keeps their times comparable.
          QueueCoverageSpan(sink, r.x, r.y, full ? 255 : r.coverage, r.length);
        }
        sink->FlushCoverageSpans();
        // Computed, not measured: the record count divided by 32 and rounded up, so 33 records
        // count as 2 flushes.
        flushes += (d.spans.size() + 31) / 32;
        break;
      }
      case kPixels:
        for (const RIPPixelRecord& r : d.pixels) PushCoveragePixel(sink, r.x, r.y, r.value);
        sink->FlushCoveragePixels();
        // Same rounding with 42 records a flush: 1048576 pixels count as 24967 flushes.
        flushes += (d.pixels.size() + 41) / 42;
        break;
      case kSolidRows:
        for (int32_t y = 0; y < kSize; ++y) PushSpan(sink, 0, y, kSize);
        sink->FlushSpans();
        flushes += (kSize + 41) / 42;
        break;
    }
    allocations += bench::AllocationCount() - before;
    locks += ReadTileLockCalls().locks[R_TILELOCK_READWRITE] - lockedBefore;
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_flush"] = flushes ? double(allocations) / double(flushes) : 0.0;
  const double iterations = double(state.iterations());
  if (tiled) state.counters["locks_per_iter"] = double(locks) / iterations;
  state.counters["records"] = double(c == kPixels      ? d.pixels.size()
                                     : c == kSolidRows ? size_t(kSize)
                                                       : d.spans.size());
  if (c == kFull || c == kSolidRows) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * f.bytes);
  }
  // The sink was created on the image, so it goes first.
  delete sink;
  RIPDestroyImage(image);
}

void Pixman(benchmark::State& state, const Format f, Case c) {
  const Data& d = GetData();
  // Allocated as 32-bit words with one spare. The strides of 3072, 4096 and 1024 bytes are all
  // multiples of 4, which pixman demands of a row stride.
  std::vector<uint32_t> dst(size_t(kSize) * kSize * f.bytes / 4 + 1, 0x40404040u);
  std::vector<uint8_t> mask;
  switch (c) {
    case kCoverage: mask = d.coverageMask; break;
    case kFull:
    case kSolidRows: mask = d.fullMask; break;
    case kPixels: mask = d.pixelMask; break;
    case kAlphaCoverage: mask = d.alphaCoverageMask; break;
    // Full coverage times alpha is alpha itself, so no separate product mask is needed.
    case kAlphaFull: mask = d.alpha; break;
  }
  // Sixteen-bit channels made by doubling the byte: 200 is 0xC8 and becomes 0xC8C8. On a
  // little-endian machine pixman stores blue first, so the bytes land as 200, 120, 40, the order
  // used in ColourFor.
  const pixman_color_t colour{0x2828, 0x7878, 0xC8C8, 0xFFFF};
  bench::PixmanSolidOverA8(state, colour, mask.data(), kSize, f.pixman, dst.data(), kSize * f.bytes,
                           kSize, kSize);
  if (c == kFull || c == kSolidRows) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * f.bytes);
  }
}

void SetTo(benchmark::State& state, const Format f) {
  cv::setNumThreads(1);
  cv::Mat dst(kSize, kSize, f.cvType, cv::Scalar::all(64));
  const cv::Mat mask(kSize, kSize, CV_8UC1, cv::Scalar(255));
  const cv::Scalar colour(40, 120, 200, 255);
  for (auto _ : state) {
    dst.setTo(colour, mask);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * f.bytes);
}

void Memset(benchmark::State& state, const Format f) {
  std::vector<uint8_t> dst(size_t(kSize) * kSize * f.bytes);
  for (auto _ : state) {
    std::memset(dst.data(), 0x5A, dst.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}

}  // namespace

int main(int argc, char** argv) {
  RIPInitialize();
  RIPInitializeTileManager(0, 0, 65536, 64, 0, nullptr, nullptr, nullptr);
  GetData();
  for (const Format& f : kFormats) {
    for (int c = kCoverage; c <= kSolidRows; ++c) {
      const std::string base = std::string(kCaseNames[c]) + "/" + f.name + "/";
      for (bool tiled : {false, true}) {
        // The lambdas run after these loops have ended, inside RunSpecifiedBenchmarks, so they
        // capture f, c and tiled by value.
        benchmark::RegisterBenchmark(
            (base + (tiled ? "ours_tiled" : "ours_untiled")).c_str(),
            [f, c, tiled](benchmark::State& s) { Ours(s, f, Case(c), tiled); })
            ->Unit(benchmark::kMicrosecond);
      }
      benchmark::RegisterBenchmark((base + "pixman").c_str(), [f, c](benchmark::State& s) {
        Pixman(s, f, Case(c));
      })->Unit(benchmark::kMicrosecond);
      if (c == kSolidRows) {
        benchmark::RegisterBenchmark((base + "cv_setTo").c_str(), [f](benchmark::State& s) {
          SetTo(s, f);
        })->Unit(benchmark::kMicrosecond);
      }
      if (c == kFull || c == kSolidRows) {
        benchmark::RegisterBenchmark((base + "memset").c_str(), [f](benchmark::State& s) {
          Memset(s, f);
        })->Unit(benchmark::kMicrosecond);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RIPShutdownTileManager();
  RIPShutdown();
  return 0;
}
