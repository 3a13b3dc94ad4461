// Flood fills on 4096 x 4096 gray and RGB images (one buffer, and tiled with
// solid tiles) beside cv::floodFill with a fixed range: the one-bit flood
// mask against the mask-only fill, the fill with a uniform colour against
// the painting fill, on one uniform region, on noise with a tolerance
// accepting half the values, and on a 2048 x 2048 one-pixel maze; the
// anti-aliased flood mask against the one-bit mask of the same region plus
// a plain loop applying the same distance and curve; hole removal against
// the OpenCV threshold, border, flood and inversion. Heap allocations per
// call are printed.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "alloc_count.h"
#include "bench_main.h"
#include "fills/flood/flood_aa.h"
#include "qmkrip/blit.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/flood.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

constexpr int kSize = 4096, kMaze = 2048;

// The values index Images::cases and Images::fill and are also passed as benchmark arguments, so
// the order has to agree in all three.
enum Scene { kUniform = 0, kNoise = 1, kMazeScene = 2 };

// One picture held in several forms. Library images use the bottom-up rows and OpenCV the flipped
// copy, so row y in one is row size - 1 - y in the other.
struct Case {
  std::vector<uint8_t> pixels;  // rows bottom-up
  cv::Mat mat;                  // rows top-down
  _RIMAGE* image[2] = {};       // one buffer, tiled
  int size = 0;
  int channels = 1;
};

// Built once and shared by the benchmarks. The fill modes are modified in place, so a benchmark
// has to set fillRule itself before using one and cannot rely on what an earlier run left there.
struct Images {
  Case cases[3][2];  // scene, gray / RGB
  _RFILLMODE* fill[3] = {};
  _RS* rs = nullptr;
  Images() {
    RIPInitialize();
    RIPInitializeTileManager(0, 0, 65536, 64, 0, nullptr, nullptr, nullptr);
    for (int scene = 0; scene < 3; ++scene) {
      for (int rgb = 0; rgb < 2; ++rgb) {
        Case& c = cases[scene][rgb];
        c.size = scene == kMazeScene ? kMaze : kSize;
        c.channels = rgb ? 3 : 1;
        const size_t n = size_t(c.size) * c.size;
        // The uniform scene keeps this value; the other two overwrite it.
        c.pixels.assign(n * c.channels, 128);
        std::mt19937 rng(7);
        if (scene == kNoise) {
          for (uint8_t& v : c.pixels) v = uint8_t(rng());
        } else if (scene == kMazeScene) {
          std::fill(c.pixels.begin(), c.pixels.end(), 0);
          // Even rows are full corridors and odd rows are walls with a single gap, alternately at
          // the right and left end: row 1 opens at x = 2047, row 3 at x = 0. The region is
          // therefore one long snake. Corridors lie two rows apart, so connecting diagonally adds
          // no shortcut and both connectivities reach the same pixels.
          for (int y = 0; y < c.size; y += 2) {
            for (int x = 0; x < c.size; ++x) {
              for (int k = 0; k < c.channels; ++k) c.pixels[(size_t(y) * c.size + x) * c.channels + k] = 255;
            }
            if (y + 1 < c.size) {
              const int x = (y / 2) % 2 ? 0 : c.size - 1;
              for (int k = 0; k < c.channels; ++k) c.pixels[(size_t(y + 1) * c.size + x) * c.channels + k] = 255;
            }
          }
        }
        // This header only wraps c.pixels; the flip then writes into storage that c.mat owns.
        cv::Mat up(c.size, c.size, rgb ? CV_8UC3 : CV_8UC1, c.pixels.data());
        cv::flip(up, c.mat, 0);
        for (int tiled = 0; tiled < 2; ++tiled) {
          c.image[tiled] = RIPCreateImageEx2(rgb ? R_IMG_RGB24 : R_IMG_GRAY8, c.size, c.size,
                                             3780, 3780, tiled ? 1 : 2, nullptr, nullptr);
          if (scene == kUniform) {
            RIPMemsetData(c.image[tiled], 128);  // solid tiles when tiled
          } else {
            RIPSetImageData(c.image[tiled], 0, 0, c.size, c.size, c.size * c.channels,
                            c.pixels.data(), 0);
          }
        }
      }
    }
    const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
    const CLR_COLORSPEC zero = CLR_COLORSPEC::MakeRGB(0, 0, 0);
    const CLR_COLORSPEC half = CLR_COLORSPEC::MakeRGB(64, 64, 64);
    for (int scene = 0; scene < 3; ++scene) {
      // Noise accepts a difference of 64, the other scenes none. BM_OpenCVFloodFill repeats these
      // tolerances as its t, so the two have to change together.
      const CLR_COLORSPEC& t = scene == kNoise ? half : zero;
      fill[scene] =
          RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &red, nullptr, &t, &t, 0, 0, 0, 0, nullptr,
                            nullptr, 0);
    }
    rs = RIPCreateRS();
  }
};

Images& Get() {
  static Images images;
  return images;
}

// Expects the count taken just before the timed loop. Pausing the timer does not pause the
// allocation counter, so allocations in paused sections are included. The max avoids a division by
// zero.
void Allocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs_per_call"] =
      double(bench::AllocationCount() - before) / double(std::max<int64_t>(1, state.iterations()));
}

// Seed in the middle of the uniform and noise scenes, at the maze's start.
int SeedOf(const Case& c, int scene) { return scene == kMazeScene ? 0 : c.size / 2; }

// args: scene, rgb, tiled, eight-connected
void BM_OursBWFloodMask(benchmark::State& state) {
  Images& im = Get();
  const int scene = int(state.range(0)), rgb = int(state.range(1));
  Case& c = im.cases[scene][rgb];
  _RFILLMODE* fm = im.fill[scene];
  // The fourth argument picks the connectivity: 2 for eight neighbours, 0 for four.
  fm->fillRule = state.range(3) ? 2 : 0;
  const int seed = SeedOf(c, scene);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    // Creating and destroying the mask are both part of the measured time.
    _RIMAGE* bits = RIPCreateBWFloodMask(nullptr, c.image[state.range(2)], fm, seed, seed, nullptr);
    benchmark::DoNotOptimize(bits);
    RIPDestroyImage(bits);
  }
  Allocations(state, before);
  // Counts the pixels of the whole image, not those reached by the fill, so rates compare directly
  // between the library and OpenCV.
  state.SetItemsProcessed(state.iterations() * int64_t{c.size} * c.size);
}

// args: scene, rgb, connectivity 4 or 8, paint (0 mask only)
void BM_OpenCVFloodFill(benchmark::State& state) {
  Images& im = Get();
  const int scene = int(state.range(0)), rgb = int(state.range(1));
  Case& c = im.cases[scene][rgb];
  const int seed = SeedOf(c, scene);
  // The range is fixed to the seed's value: with a gray seed of 128, values from 64 to 192 pass.
  // In RGB each channel has to pass its own test.
  const double t = scene == kNoise ? 64 : 0;
  const bool paint = state.range(3) != 0;
  cv::Mat work = c.mat.clone();
  // OpenCV wants the mask one pixel larger on each side. Nonzero mask pixels stop the fill, so it
  // is cleared before each run; otherwise the second would find its region already marked.
  cv::Mat mask(c.size + 2, c.size + 2, CV_8UC1);
  for (auto _ : state) {
    state.PauseTiming();
    mask.setTo(0);
    // Needed only when painting, since a mask-only fill leaves the image as it was.
    if (paint) c.mat.copyTo(work);
    state.ResumeTiming();
    // The row is mirrored because c.mat runs top-down: seed 2048 becomes row 2047, and the maze's
    // seed 0 becomes the last row. The colour is red in BGR order. The low bits of the flags carry
    // the connectivity, and 1 << 8 sets the value written to the mask.
    cv::floodFill(work, mask, cv::Point(seed, c.size - 1 - seed), cv::Scalar(0, 0, 255), nullptr,
                  cv::Scalar::all(t), cv::Scalar::all(t),
                  int(state.range(2)) | cv::FLOODFILL_FIXED_RANGE |
                      (paint ? 0 : cv::FLOODFILL_MASK_ONLY) | (1 << 8));
    benchmark::DoNotOptimize(mask.data);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{c.size} * c.size);
}

// args: scene, rgb, tiled
void BM_OursFloodFillUniform(benchmark::State& state) {
  Images& im = Get();
  const int scene = int(state.range(0)), rgb = int(state.range(1));
  Case& c = im.cases[scene][rgb];
  im.fill[scene]->fillRule = 0;
  // Installs a duplicate and destroys the mode it replaces, so the shared one stays with Images.
  // fillRule is set first, before the duplicate is made.
  RIPDestroyFillMode(RIPSetFillMode(im.rs, RIPDuplicateFillMode(im.fill[scene])));
  _RIMAGE* work = RIPCreateImageEx2(rgb ? R_IMG_RGB24 : R_IMG_GRAY8, c.size, c.size, 3780, 3780,
                                    state.range(2) ? 1 : 2, nullptr, nullptr);
  const int seed = SeedOf(c, scene);
  const POINT p{seed, seed};
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    state.PauseTiming();
    // Restores the picture outside the timing, as the fill paints over it and the next run would
    // otherwise flood an already coloured region.
    RIPFastBlit(nullptr, work, 0, 0, c.size, c.size, c.image[state.range(2)], 0, 0);
    state.ResumeTiming();
    benchmark::DoNotOptimize(RIPFloodFill(im.rs, work, &p));
  }
  Allocations(state, before);
  RIPDestroyImage(work);
  state.SetItemsProcessed(state.iterations() * int64_t{c.size} * c.size);
}

// Registers every combination, always with four arguments. Without the rule the last one stays 0,
// which gives 12 runs instead of 24 when tiled images are included; BM_OursFloodFillUniform reads
// only the first three.
void Scenes(benchmark::internal::Benchmark* b, bool withTiled, bool withRule) {
  for (int scene = 0; scene < 3; ++scene) {
    for (int rgb = 0; rgb < 2; ++rgb) {
      for (int tiled = 0; tiled < (withTiled ? 2 : 1); ++tiled) {
        for (int rule = 0; rule < (withRule ? 2 : 1); ++rule) b->Args({scene, rgb, tiled, rule});
      }
    }
  }
}

BENCHMARK(BM_OursBWFloodMask)->Apply([](auto* b) { Scenes(b, true, true); })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCVFloodFill)
    ->Apply([](auto* b) {
      for (int scene = 0; scene < 3; ++scene)
        for (int rgb = 0; rgb < 2; ++rgb)
          for (int conn : {4, 8})
            for (int paint = 0; paint < 2; ++paint) b->Args({scene, rgb, conn, paint});
    })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursFloodFillUniform)->Apply([](auto* b) { Scenes(b, true, false); })->Unit(benchmark::kMillisecond);

// The anti-aliased mask of the noise scene, and the one-bit mask of the same
// region with a plain loop writing 255 and the curve's coverage around it.
void BM_OursAntialiasFloodMask(benchmark::State& state) {
  Images& im = Get();
  Case& c = im.cases[kNoise][1];
  im.fill[kNoise]->fillRule = 0;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    _RIMAGE* m = RIPCreateAntialiasFloodMask(nullptr, c.image[0], im.fill[kNoise], c.size / 2,
                                             c.size / 2, nullptr);
    benchmark::DoNotOptimize(m);
    RIPDestroyImage(m);
  }
  Allocations(state, before);
  state.SetItemsProcessed(state.iterations() * int64_t{c.size} * c.size);
}
BENCHMARK(BM_OursAntialiasFloodMask)->Unit(benchmark::kMillisecond);

void BM_BWMaskPlusCoverageLoop(benchmark::State& state) {
  Images& im = Get();
  Case& c = im.cases[kNoise][1];
  im.fill[kNoise]->fillRule = 0;
  // The 64 matches the tolerance of the noise fill. The loop below indexes the curve without a
  // bounds check, so it must cover every distance ColorDistance3 returns for byte channels.
  const std::vector<uint8_t> curve = AntialiasCoverageCurve(64, 382);
  const int n = c.size;
  // Sized with rows rounded up to bytes, while the loop steps by rows rounded up to 32 bits. Both
  // come to 512 for n = 4096. A width of 100 would give 13 and 16, so a new size has to remain a
  // multiple of 32.
  std::vector<uint8_t> soft(size_t(n) * n), bits((size_t(n) + 7) / 8 * n);
  const uint8_t* px = c.pixels.data();
  // The seed pixel, at the same bottom-up position that is passed to the mask call.
  const uint8_t* s = px + (size_t(n / 2) * n + n / 2) * 3;
  for (auto _ : state) {
    _RIMAGE* b = RIPCreateBWFloodMask(nullptr, c.image[0], im.fill[kNoise], n / 2, n / 2, nullptr);
    RIPGetImageData(b, 0, 0, n, n, bits.data());
    const size_t rowBytes = (size_t(n) + 31) / 32 * 4;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        // The highest bit is the leftmost pixel: x = 10 reads byte 1 shifted right by 5.
        const bool on = (bits[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
        const uint8_t* p = px + (size_t(y) * n + x) * 3;
        // Pixels outside the region get coverage from their colour distance alone, whether or not
        // they touch it.
        soft[size_t(y) * n + x] = on ? 255 : curve[size_t(ColorDistance3(p[0] - s[0], p[1] - s[1], p[2] - s[2]))];
      }
    }
    benchmark::DoNotOptimize(soft.data());
    RIPDestroyImage(b);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{n} * n);
}
BENCHMARK(BM_BWMaskPlusCoverageLoop)->Unit(benchmark::kMillisecond);

// Hole removal of a blobby soft mask.
struct HoleCase {
  cv::Mat top;  // rows top-down
  _RIMAGE* mask = nullptr;
  HoleCase() {
    // Makes sure the library is initialised before the mask image is created.
    Get();
    cv::Mat noise(kMaze, kMaze, CV_8UC1);
    cv::randu(noise, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 6);
    // Blurring pulls the noise close to its mean; stretching it back to 0 to 255 gives blobs on
    // both sides of the threshold.
    cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
    top = noise;
    mask = RIPCreateImageEx2(R_IMG_SOFTMASK, kMaze, kMaze, 0, 0, 2, nullptr, nullptr);
  }
};
HoleCase& Holes() {
  static HoleCase h;
  return h;
}

void BM_OursRemoveSoftMaskHoles(benchmark::State& state) {
  HoleCase& h = Holes();
  cv::Mat up;
  // The library image takes its rows bottom-up, so the picture is flipped once before the loop.
  cv::flip(h.top, up, 0);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    state.PauseTiming();
    // The call works on the mask in place, so the holes are put back before each run, untimed.
    RIPSetImageData(h.mask, 0, 0, kMaze, kMaze, kMaze, up.data, 0);
    state.ResumeTiming();
    benchmark::DoNotOptimize(RIPRemoveSoftMaskHoles(nullptr, h.mask, 128));
  }
  Allocations(state, before);
  state.SetItemsProcessed(state.iterations() * int64_t{kMaze} * kMaze);
}
BENCHMARK(BM_OursRemoveSoftMaskHoles)->Unit(benchmark::kMillisecond);

void BM_OpenCVRemoveHoles(benchmark::State& state) {
  HoleCase& h = Holes();
  cv::Mat below, padded, out;
  for (auto _ : state) {
    // Marks values up to 127 with 255, the same split as the library's threshold of 128: 127 is
    // below, 128 is not.
    cv::threshold(h.top, below, 127, 255, cv::THRESH_BINARY_INV);
    // The added frame joins all below-threshold areas that touch the image's edge, so a single
    // flood from the corner clears them together. What is still 255 afterwards is enclosed, that
    // is, a hole.
    cv::copyMakeBorder(below, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    cv::floodFill(padded, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(), 4);
    cv::bitwise_not(padded, out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kMaze} * kMaze);
}
BENCHMARK(BM_OpenCVRemoveHoles)->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
