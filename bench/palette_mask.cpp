// Nearest-colour lookup, row walker and mask bounding boxes, each beside what
// a user would otherwise call, on the same input in one run.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/bench_util.h"
#include "core/mask/mask_encode.h"
#include "core/mask/run_table.h"
#include "core/palette/pal_lookup.h"
#include "core/palette/palette_internal.h"
#include "core/rowwalker/row_walker.h"
#include "core/startup/tables.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/palette.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

// Builds its inputs once, in function-local statics, and lets the benchmarks that compare like
// with like read the same data. Palettes() feeds both nearest-colour loops; Soft() feeds the row
// walker, pixman and OpenCV fills and is also the source from which Masks() derives its two forms.
// The fills all write into the one destination inside Soft(), and the walker benchmark changes
// whether that mask carries its run encoding, so state carries over from one run to the next.
constexpr int kQueries = 4 << 20;
constexpr int kSize = 4096;

struct Session {
  Session() { RIPInitialize(); }
  ~Session() { RIPShutdown(); }
};
// Constructed on the first call and destroyed at exit. An input whose constructor calls this
// finishes after the session does, so it is destroyed first and its images are released before
// RIPShutdown.
Session& TheSession() {
  static Session session;
  return session;
}

// ---- Nearest colour -------------------------------------------------------

struct PaletteInput {
  std::unique_ptr<__RPALETTE, CleanupRPalette> palette;
  std::vector<uint32_t> randomColours, smoothColours;
  PaletteInput() : palette(RIPCreatePalette(R_PAL_COLOR, 256)) {
    std::mt19937 rng(1);
    // The low three bytes of one random draw become an entry's channels, in the same byte order in
    // which the queries are unpacked later. The fixed seed gives the same palette in every run.
    for (uint16_t i = 0; i < 256; ++i) {
      const uint32_t v = rng();
      RIPSetPaletteEntry(palette.get(), i, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16));
    }
    randomColours.resize(kQueries);
    for (uint32_t& c : randomColours) c = rng() & 0xFFFFFF;
    // A smooth image: neighbouring pixels share their colour cells.
    smoothColours.resize(kQueries);
    for (int i = 0; i < kQueries; ++i) {
      const int x = i % 2048, y = i / 2048;
      // kQueries is 2048 x 2048, so x / 8, y / 8 and (x + y) / 16 all stay within 0 to 255. Pixel
      // (40, 16) gives 5, 2 and 3, packed as 0x030205; its right-hand neighbour packs to the same
      // value.
      smoothColours[i] =
          uint32_t(x / 8 & 255) | uint32_t(y / 8 & 255) << 8 | uint32_t((x + y) / 16 & 255) << 16;
    }
  }
};
PaletteInput& Palettes() {
  static PaletteInput input;
  return input;
}

void BM_NearestLookup(benchmark::State& state) {
  PaletteInput& in = Palettes();
  const auto& colours = state.range(0) ? in.smoothColours : in.randomColours;
  RPALLOOKUP* lookup = GetPalLookup(in.palette.get());
  const RGBDATA* entries = GetPalLookupEntries(in.palette.get(), lookup);
  for (auto _ : state) {
    // The indices are summed and the sum handed to DoNotOptimize, so the compiler cannot drop the
    // lookups as unused.
    uint32_t sum = 0;
    for (uint32_t c : colours) {
      sum +=
          GetNearestPalIndexCached(lookup, uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), entries);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_NearestLookup)->Arg(0)->Arg(1)->ArgNames({"smooth"})->Unit(benchmark::kMillisecond);

// A plain linear scan over the entries, the loop a user would write.
void BM_NearestBruteForce(benchmark::State& state) {
  PaletteInput& in = Palettes();
  const auto& colours = state.range(0) ? in.smoothColours : in.randomColours;
  const RGBDATA* entries = PaletteRGBEntries(in.palette.get());
  // One array per channel, in 16 bits so that the differences are signed, gives the compiler a
  // simple loop to vectorise.
  std::vector<int16_t> r(256), g(256), b(256);
  for (int i = 0; i < 256; ++i)
    r[i] = entries[i].red, g[i] = entries[i].green, b[i] = entries[i].blue;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t c : colours) {
      const int cr = uint8_t(c), cg = uint8_t(c >> 8), cb = uint8_t(c >> 16);
      // The largest possible distance is 3 * 255 * 255 = 195075, far below 1 << 30, so entry 0
      // always replaces the starting value.
      int best = 0, bestD = 1 << 30;
      for (int i = 0; i < 256; ++i) {
        const int d =
            (r[i] - cr) * (r[i] - cr) + (g[i] - cg) * (g[i] - cg) + (b[i] - cb) * (b[i] - cb);
        // The strict comparison keeps the lowest index when two entries are equally near.
        if (d < bestD) bestD = d, best = i;
      }
      sum += best;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_NearestBruteForce)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"smooth"})
    ->Unit(benchmark::kMillisecond);

// ---- Row walker -----------------------------------------------------------

// A soft mask with a feathered disc: large clear and set areas, partial edges.
struct SoftMaskInput {
  std::unique_ptr<_RIMAGE, CleanupRImage> soft;
  std::vector<uint8_t> dst;
  SoftMaskInput() : dst(size_t(kSize) * kSize, 100) {
    TheSession();
    soft.reset(RIPCreateImageEx2(R_IMG_SOFTMASK, kSize, kSize, 0, 0, 1, nullptr, nullptr));
    // Rows are addressed from the first tile with bytesPerLine, here and in Bytes(), so the image
    // has to be one contiguous buffer.
    uint8_t* p = soft->tiles[0][0].data;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const double d = std::hypot(x - kSize / 2, y - kSize / 2);
        // The edge falls from 255 to 0 over about 64 pixels: distance 1436 or less clamps to 255,
        // 1450 gives 200, and 1500 or more gives 0.
        p[size_t(y) * soft->bytesPerLine + x] = uint8_t(std::clamp((1500.0 - d) * 4.0, 0.0, 255.0));
      }
    }
  }
  uint8_t* Bytes() { return soft->tiles[0][0].data; }
};
SoftMaskInput& Soft() {
  static SoftMaskInput input;
  return input;
}

struct PaintContext {
  uint8_t* dst;
  int stride;
  uint8_t value;
};

int PaintRow(void* user, int x, int y, int count, const uint8_t* coverage) {
  auto* ctx = static_cast<PaintContext*>(user);
  uint8_t* d = ctx->dst + size_t(y) * ctx->stride + x;
  // A null coverage pointer means the whole piece is fully covered, so it needs no blending.
  if (!coverage) {
    std::memset(d, ctx->value, size_t(count));
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    // The weights add up to 255, so the index never exceeds 255 * 255 = 65025. Value 200 over 100
    // at coverage 128 looks up 25600 + 12700 = 38300, which is about 150 after division by 255.
    d[i] = Div255Table[ctx->value * coverage[i] + d[i] * (255 - coverage[i])];
  }
  return 1;
}

void BM_RowWalkerSoftMask(benchmark::State& state) {
  SoftMaskInput& in = Soft();
  // The encoding stays on the shared mask after a run, so each run first brings it to the state
  // its argument asks for. This happens before the loop and is not timed.
  if (state.range(0) && !in.soft->rleMask) EncodeWholeSoftMaskRuns(in.soft.get());
  if (!state.range(0) && in.soft->rleMask) {
    // Scan the bytes: drop the encoding for this run.
    FreeRunTable(in.soft->rleMask);
    // Without this the next test of rleMask would take the freed table for a live one.
    in.soft->rleMask = nullptr;
  }
  PaintContext ctx{in.dst.data(), kSize, 200};
  RROWCALLBACKS cb{};
  cb.userData = &ctx;
  cb.row = PaintRow;
  const RECT rect{0, kSize - 1, kSize - 1, 0};
  // One walker is initialised again in every pass and freed once after the loop, so the timing
  // includes its set-up.
  RROWWALKER walker{};
  for (auto _ : state) {
    InitRowWalker(&walker, nullptr, &cb, &rect, nullptr, nullptr, nullptr, in.soft.get(), &rect,
                  nullptr, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(RunRowWalker(&walker, nullptr));
  }
  FreeRowWalker(&walker);
  state.SetBytesProcessed(state.iterations() * int64_t(kSize) * kSize);
}
BENCHMARK(BM_RowWalkerSoftMask)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"encoded"})
    ->Unit(benchmark::kMillisecond);

void BM_PixmanOverA8Mask(benchmark::State& state) {
  SoftMaskInput& in = Soft();
  // Pixman colour channels have 16 bits; multiplying by 257 widens 200 to 0xC8C8. Only alpha is
  // set.
  bench::PixmanSolidOverA8(state, {0, 0, 0, 200 * 257}, in.Bytes(), int(in.soft->bytesPerLine),
                           PIXMAN_a8, in.dst.data(), kSize, kSize, kSize);
  state.SetBytesProcessed(state.iterations() * int64_t(kSize) * kSize);
}
BENCHMARK(BM_PixmanOverA8Mask)->Unit(benchmark::kMillisecond);

void BM_OpenCVSetToMask(benchmark::State& state) {
  SoftMaskInput& in = Soft();
  // Both matrices wrap existing memory without copying. The mask passes its own row stride because
  // image rows may be padded.
  cv::Mat mask(kSize, kSize, CV_8UC1, in.Bytes(), in.soft->bytesPerLine);
  cv::Mat dst(kSize, kSize, CV_8UC1, in.dst.data());
  for (auto _ : state) {
    dst.setTo(200, mask);  // binary: every nonzero mask byte
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kSize) * kSize);
}
BENCHMARK(BM_OpenCVSetToMask)->Unit(benchmark::kMillisecond);

// ---- Mask bounding box ----------------------------------------------------

struct MaskInput {
  std::unique_ptr<_RMASK, decltype(&RIPDestroyMask)> mask{nullptr, &RIPDestroyMask};
  cv::Mat bytes;
  MaskInput() {
    // Calling Soft() first also starts the library before any mask is created, and makes this
    // input the first to be destroyed.
    SoftMaskInput& soft = Soft();
    mask.reset(CreateEmptyMask(kSize, kSize));
    EncodeMaskFromSoftMask(mask.get(), soft.soft.get(), 128, nullptr);
    // copyTo gives bytes its own storage, so the threshold below leaves the shared soft mask
    // unchanged.
    cv::Mat(kSize, kSize, CV_8UC1, soft.Bytes(), soft.soft->bytesPerLine).copyTo(bytes);
    // THRESH_BINARY sets values strictly above the limit, so 127 makes 128 the first level that
    // counts, the counterpart of the 128 passed to the encoder.
    cv::threshold(bytes, bytes, 127, 255, cv::THRESH_BINARY);
  }
};
MaskInput& Masks() {
  static MaskInput input;
  return input;
}

void BM_RIPGetMaskBBox(benchmark::State& state) {
  MaskInput& in = Masks();
  RECT box{};
  for (auto _ : state) benchmark::DoNotOptimize(RIPGetMaskBBox(&box, in.mask.get()));
}
BENCHMARK(BM_RIPGetMaskBBox)->Unit(benchmark::kMicrosecond);

void BM_OpenCVBoundingRectFindNonZero(benchmark::State& state) {
  MaskInput& in = Masks();
  std::vector<cv::Point> points;
  for (auto _ : state) {
    // Every set pixel is listed before the box is taken, nearly 6.8 million points for this disc.
    // The vector is reused, so later passes keep its capacity.
    cv::findNonZero(in.bytes, points);
    benchmark::DoNotOptimize(cv::boundingRect(points));
  }
}
BENCHMARK(BM_OpenCVBoundingRectFindNonZero)->Unit(benchmark::kMicrosecond);

}  // namespace

QMKRIP_BENCH_MAIN()
