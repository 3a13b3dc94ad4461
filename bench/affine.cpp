// Affine distortion, exact turns, flip and mirror of a 4096 x 4096 RGB image
// (one buffer and tiled) beside OpenCV (cv::warpAffine, cv::rotate, cv::flip,
// cv::resize) and pixman (transformed SRC composite), and the bilinear path
// beside a plain loop doing the same arithmetic over the same spans. OpenCV
// runs on one thread except beside the scale, whose blit splits over two.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "alloc_count.h"
#include "bench_util.h"
#include "qmkrip/transform.h"
#include "qmkrip/image.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"
#include "transform/affine/affine_internal.h"

namespace {

// Side of the square source and target in pixels. The scale cases read a corner of half this side,
// so it must stay even. The OpenCV and pixman cases also use kSize * 3 as a row stride in bytes,
// and pixman needs that to be a multiple of 4: 4096 * 3 = 12288 is.
constexpr int kSize = 4096;

// The inputs and outputs shared by the cases, held as raw handles with no destructor, so they last
// until the process ends. `pixels` is initialised before the constructor body runs, which the
// calls that read pixels.data() rely on.
struct Images {
  std::vector<uint8_t> pixels = bench::PhotoLikeRGB(kSize, kSize);
  _RIMAGE* source[2] = {};  // one buffer, tiled
  _RIMAGE* target[2] = {};
  _RIMAGE* half[2] = {};  // 2048 x 2048 for the scale
  _RS* rs = nullptr;
  Images() {
    RIPInitialize();
    // Started before any image is created, since the tiled images need the manager. It then runs
    // for the one-buffer images too, so the creation mode below is what tells the two kinds apart.
    RIPInitializeTileManager(0, 0, 65536, 64, 0, nullptr, nullptr, nullptr);
    for (int tiled = 0; tiled < 2; ++tiled) {
      const uint32_t mode = tiled ? 1 : 2;
      source[tiled] =
          RIPCreateImageEx2(R_IMG_RGB24, kSize, kSize, 3780, 3780, mode, nullptr, nullptr);
      target[tiled] =
          RIPCreateImageEx2(R_IMG_RGB24, kSize, kSize, 3780, 3780, mode, nullptr, nullptr);
      half[tiled] =
          RIPCreateImageEx2(R_IMG_RGB24, kSize / 2, kSize / 2, 3780, 3780, mode, nullptr, nullptr);
      RIPSetImageData(source[tiled], 0, 0, kSize, kSize, kSize * 3, pixels.data(), 0);
      // Keeps the full-width stride of kSize * 3, so the half image takes the first 2048 pixels of
      // each of the first 2048 rows. The OpenCV resize cases view the same corner.
      RIPSetImageData(half[tiled], 0, 0, kSize / 2, kSize / 2, kSize * 3, pixels.data(), 0);
      // Every page of the destinations touched before anything is measured.
      RIPSetImageData(target[tiled], 0, 0, kSize, kSize, kSize * 3, pixels.data(), 0);
    }
    rs = RIPCreateRS();
  }
};

// Builds the images on the first call, which each case makes before its timed loop, so no
// measurement includes the set-up. Later calls return the same object, along with whatever earlier
// cases wrote into it.
Images& Get() {
  static Images images;
  return images;
}

// Forward matrix, source to destination, as x' = a x + b y + c and y' = d x + e y + f. The offsets
// keep the centre h = 2048 in place: c = 2048 - 1773.62 + 1024 = 1298.38, and x' at (h, h) comes
// back to 2048.
MATRIX Rotation30() {
  const double r = 30.0 * 3.14159265358979323846 / 180.0, c = std::cos(r), s = std::sin(r);
  const double h = kSize / 2.0;
  return MATRIX{c, -s, h - c * h + s * h, s, c, h - s * h - c * h};
}

// `before` must be read right before the timed loop, because the counter covers the whole process
// and set-up would otherwise be counted. The floor of 1 avoids dividing by zero when no iteration
// ran.
void ReportAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs_per_call"] =
      double(bench::AllocationCount() - before) / double(std::max<int64_t>(1, state.iterations()));
}

void BM_OursRotate30(benchmark::State& state) {
  Images& im = Get();
  const int tiled = int(state.range(0));
  // The render state is shared, so the mode is set on every run instead of relying on what the
  // last case left there. It comes before the counter is read, which keeps it out of the
  // allocation figure.
  RIPSetStretchMode(im.rs, state.range(1) ? 2 : 1);
  const MATRIX m = Rotation30();
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RIPAffineDistortEx(im.rs, im.source[tiled], im.target[tiled], nullptr, nullptr, m));
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_OursRotate30)
    ->ArgNames({"tiled", "bilinear"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_OpenCVWarpAffine30(benchmark::State& state) {
  cv::setNumThreads(1);
  Images& im = Get();
  cv::Mat src(kSize, kSize, CV_8UC3, im.pixels.data()), dst(kSize, kSize, CV_8UC3);
  const MATRIX m = Rotation30();
  // warpAffine takes the forward matrix unless WARP_INVERSE_MAP is given and inverts it itself, so
  // the inversion is part of the timed call. BORDER_TRANSPARENT leaves destination pixels with no
  // source as they were.
  const cv::Mat forward = (cv::Mat_<double>(2, 3) << m.a, m.b, m.c, m.d, m.e, m.f);
  const int interpolation = state.range(0) ? cv::INTER_LINEAR : cv::INTER_NEAREST;
  for (auto _ : state) {
    cv::warpAffine(src, dst, forward, dst.size(), interpolation, cv::BORDER_TRANSPARENT);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_OpenCVWarpAffine30)
    ->ArgName("bilinear")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_PixmanRotate30(benchmark::State& state) {
  Images& im = Get();
  std::vector<uint8_t> out(size_t(kSize) * kSize * 3);
  pixman_image_t* src = pixman_image_create_bits(
      PIXMAN_r8g8b8, kSize, kSize, reinterpret_cast<uint32_t*>(im.pixels.data()), kSize * 3);
  pixman_image_t* dst = pixman_image_create_bits(
      PIXMAN_r8g8b8, kSize, kSize, reinterpret_cast<uint32_t*>(out.data()), kSize * 3);
  // A pixman transform maps destination to source, the opposite of Rotation30, hence the inverse.
  // Its entries are 16.16 fixed point, and the identity set up first supplies the last row 0 0 1.
  MATRIX inverse = Rotation30();
  inverse.Invert();
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = pixman_double_to_fixed(inverse.a);
  t.matrix[0][1] = pixman_double_to_fixed(inverse.b);
  t.matrix[0][2] = pixman_double_to_fixed(inverse.c);
  t.matrix[1][0] = pixman_double_to_fixed(inverse.d);
  t.matrix[1][1] = pixman_double_to_fixed(inverse.e);
  t.matrix[1][2] = pixman_double_to_fixed(inverse.f);
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, state.range(0) ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST,
                          nullptr, 0);
  for (auto _ : state) {
    // SRC writes the whole destination. With pixman's default of no repeat, the corners that have
    // no source become black instead of being left alone as in the OpenCV case.
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kSize, kSize);
    benchmark::ClobberMemory();
  }
  // Dropping the pixman images does not free the pixels. Those belong to `out` and im.pixels,
  // which must outlive both images.
  pixman_image_unref(dst);
  pixman_image_unref(src);
}
BENCHMARK(BM_PixmanRotate30)->ArgName("bilinear")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The bilinear arithmetic of the general path in a plain loop over packed
// rows: the integer formula inside, the background-weighted one at the edges,
// over the columns whose neighbourhood meets the source.
void BM_PlainBilinearLoop(benchmark::State& state) {
  Images& im = Get();
  std::vector<uint8_t> out(size_t(kSize) * kSize * 3);
  const MATRIX m = Rotation30();
  MATRIX inv = m;
  inv.Invert();
  const int64_t one = 16384;
  // Source steps per destination column with 14 fraction bits. inv.a = 0.8660 gives 14188.96,
  // which becomes 14189. The cast truncates toward zero, so inv.d near -0.5 gives -8191.5 and then
  // -8191.
  const int64_t cdx = int64_t(inv.a * one + 0.5), cdy = int64_t(inv.d * one + 0.5);
  const uint8_t* s = im.pixels.data();
  const int64_t stride = int64_t{kSize} * 3;
  const uint8_t background[3] = {0, 0, 0};
  // The columns x of a row where lo <= p0 + x * step < hi.
  auto range = [](int64_t p0, int64_t step, int64_t lo, int64_t hi, int64_t& a, int64_t& b) {
    if (step == 0) {
      // An empty range is a = 1, b = 0. Calls only raise a and lower b, so a range emptied by the
      // first call stays empty after the second.
      if (p0 < lo || p0 >= hi) a = 1, b = 0;
      return;
    }
    // Solves for both ends of the interval and swaps them when the step is negative. With p0 =
    // -20000, step = 14189 and lo = -16384, x0 is 0.25 and rounds up to 1, the first column where
    // p reaches lo.
    double x0 = double(lo - p0) / double(step), x1 = double(hi - 1 - p0) / double(step);
    if (x0 > x1) std::swap(x0, x1);
    a = std::max<int64_t>(a, int64_t(std::ceil(x0)));
    b = std::min<int64_t>(b, int64_t(std::floor(x1)));
  };
  for (auto _ : state) {
    for (int y = 0; y < kSize; ++y) {
      // Maps the centre of the row's first pixel, (0.5, y + 0.5), and takes 0.5 off again to get
      // from a position to a sample index.
      const int64_t px0 = int64_t((inv.a * 0.5 + inv.b * (y + 0.5) + inv.c - 0.5) * one + 0.5);
      const int64_t py0 = int64_t((inv.d * 0.5 + inv.e * (y + 0.5) + inv.f - 0.5) * one + 0.5);
      int64_t a = 0, b = kSize - 1;
      // The lower bound is -one, not 0, because a cell at index -1 still has its right neighbour
      // in the source. At the upper end index 4095 still has its left one. The second call narrows
      // the same range by the y coordinate.
      range(px0, cdx, -one, int64_t{kSize} * one, a, b);
      range(py0, cdy, -one, int64_t{kSize} * one, a, b);
      uint8_t* d = out.data() + size_t(y) * size_t(stride);
      for (int64_t x = a; x <= b; ++x) {
        const int64_t px = px0 + x * cdx, py = py0 + x * cdy;
        // The shift floors and the mask gives the matching fraction, also below zero: px = -1
        // becomes index -1 with fraction 16383.
        const int64_t x0 = px >> 14, y0 = py >> 14, fx = px & 16383, fy = py & 16383;
        uint8_t* o = d + x * 3;
        if (x0 >= 0 && y0 >= 0 && x0 + 1 < kSize && y0 + 1 < kSize) {
          const uint8_t* p = s + y0 * stride + x0 * 3;
          for (int c = 0; c < 3; ++c) {
            // Blends down each of the two columns, then across, dropping the fraction each time.
            // With 100 above 200 and fy = 4096, l is (100 * 12288 + 200 * 4096) >> 14 = 125.
            // Nothing is negative here, so the shift and the divisions round alike.
            const int64_t l = (p[c] * (one - fy) + p[stride + c] * fy) >> 14;
            const int64_t r = (p[3 + c] * (one - fy) + p[stride + 3 + c] * fy) / one;
            o[c] = uint8_t((r * fx + l * (one - fx)) / one);
          }
        } else {
          // The four weights add up to one * one = 2^28, so a sum can reach 255 * 2^28 and needs
          // 64 bits. Bit 0 of i picks the right neighbour and bit 1 the next row, in the order of
          // w. Only the final division truncates here.
          const int64_t w[4] = {(one - fx) * (one - fy), fx * (one - fy), (one - fx) * fy, fx * fy};
          for (int c = 0; c < 3; ++c) {
            int64_t sum = 0;
            for (int i = 0; i < 4; ++i) {
              const int64_t nx = x0 + (i & 1), ny = y0 + (i >> 1);
              const bool in = nx >= 0 && ny >= 0 && nx < kSize && ny < kSize;
              sum += w[i] * (in ? s[ny * stride + nx * 3 + c] : background[c]);
            }
            o[c] = uint8_t(sum / (one * one));
          }
        }
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainBilinearLoop)->Unit(benchmark::kMillisecond);

void BM_OursTurn(benchmark::State& state) {
  Images& im = Get();
  const int tiled = int(state.range(0)), kind = int(state.range(1));
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    _RIMAGE* turned = kind == 0 ? affine::RotateImageHalfTurn(nullptr, im.source[tiled])
                                : affine::RotateImageQuarterTurn(nullptr, im.source[tiled], 1);
    benchmark::DoNotOptimize(turned);
    // Destroyed inside the loop, so each iteration pays for making and freeing one image, as the
    // OpenCV case does with its local Mat, and results do not pile up.
    RIPDestroyImage(turned);
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_OursTurn)
    ->ArgNames({"tiled", "quarter"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_OpenCVRotate(benchmark::State& state) {
  cv::setNumThreads(1);
  Images& im = Get();
  cv::Mat src(kSize, kSize, CV_8UC3, im.pixels.data());
  for (auto _ : state) {
    // A new result each time, as the turn makes a new image.
    cv::Mat dst;
    cv::rotate(src, dst, state.range(0) ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_180);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_OpenCVRotate)->ArgName("quarter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OursFlipMirror(benchmark::State& state) {
  Images& im = Get();
  const int tiled = int(state.range(0));
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    // Works in place on the target, so the source images the other cases read stay unchanged. Each
    // call starts from the previous result.
    benchmark::DoNotOptimize(state.range(1) ? RIPMirrorImage(nullptr, im.target[tiled], nullptr)
                                            : RIPFlipImage(nullptr, im.target[tiled], nullptr));
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_OursFlipMirror)
    ->ArgNames({"tiled", "mirror"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_OpenCVFlip(benchmark::State& state) {
  cv::setNumThreads(1);
  Images& im = Get();
  cv::Mat m(kSize, kSize, CV_8UC3, im.pixels.data());
  for (auto _ : state) {
    // Code 0 swaps rows and 1 swaps columns. The Mat wraps im.pixels without a copy, so later
    // cases that read that buffer see the orientation the last iteration left.
    cv::flip(m, m, state.range(0) ? 1 : 0);  // in place, as ours
    benchmark::DoNotOptimize(m.data);
  }
}
BENCHMARK(BM_OpenCVFlip)->ArgName("mirror")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OursScale2x(benchmark::State& state) {
  Images& im = Get();
  const int tiled = int(state.range(0));
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    // Passes no render state, so a stretch mode left in im.rs by another case does not reach this
    // one.
    benchmark::DoNotOptimize(RIPAffineDistortEx(nullptr, im.half[tiled], im.target[tiled], nullptr,
                                                nullptr, MATRIX{2, 0, 0, 0, 2, 0}));
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_OursScale2x)->ArgName("tiled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenCVResizeNearest2x(benchmark::State& state) {
  // The thread count is global to OpenCV, so it goes back to 1 after the loop.
  cv::setNumThreads(int(state.range(0)));
  Images& im = Get();
  cv::Mat src(kSize / 2, kSize / 2, CV_8UC3, im.pixels.data(), size_t(kSize) * 3);
  cv::Mat dst(kSize, kSize, CV_8UC3);
  for (auto _ : state) {
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_NEAREST);
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(1);
}
void BM_OursScale2xLinear(benchmark::State& state) {
  Images& im = Get();
  const int tiled = int(state.range(0));
  // Set here because the rotation case can leave the shared render state in mode 1, and a filter
  // may run this case alone.
  RIPSetStretchMode(im.rs, 2);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPAffineDistortEx(im.rs, im.half[tiled], im.target[tiled], nullptr,
                                                nullptr, MATRIX{2, 0, 0, 0, 2, 0}));
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_OursScale2xLinear)->ArgName("tiled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenCVResizeLinear2x(benchmark::State& state) {
  cv::setNumThreads(int(state.range(0)));
  Images& im = Get();
  cv::Mat src(kSize / 2, kSize / 2, CV_8UC3, im.pixels.data(), size_t(kSize) * 3);
  cv::Mat dst(kSize, kSize, CV_8UC3);
  for (auto _ : state) {
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(1);
}
BENCHMARK(BM_OpenCVResizeLinear2x)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_OpenCVResizeNearest2x)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// This main leaves OpenCV's thread count alone, which is why each OpenCV case sets its own.
BENCHMARK_MAIN();
