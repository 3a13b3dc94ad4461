// Delegate distortion of 2000 x 2000 RGB by a constant displacement, at 1 and
// 8 threads, beside a plain loop calling the same delegate and the same
// sampler and beside cv::remap with the equivalent map; and a picture bent
// along a path (output megapixels per second, no peer); and the four-corner
// map of 2000 x 2000 RGB onto a trapezoid, nearest beside
// cv::warpPerspective and pixman's projective transform, bilinear cells
// beside a plain loop doing the same cell arithmetic on one buffer. Prints
// the heap allocations of one call.
#include <benchmark/benchmark.h>

#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/bench_main.h"
#include "platform/parallel/parallel_loops.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/qmkrip.h"
#include "transform/distort/four_corner_internal.h"

namespace {

constexpr int kSize = 2000;
using Vec = ZndMath::vector2dT<double, 0>;

// The delegate's answer for every pixel is the offset from that pixel to its source position. Both
// offsets have a fractional part, so an interpolating sampler cannot fall back on copying whole
// pixels. The last argument is left untouched.
bool Shift(void*, const POINT&, Vec& d, bool&) {
  d = {3.25, -1.5};
  return true;
}
const RIPDistortDelegate kShift(nullptr, &Shift);

// The caller owns the image. Rows go in through RIPSetImageData instead of a data pointer, so the
// same code fills one buffer or tiles.
_RIMAGE* Image(bool tiled) {
  _RIMAGE* image =
      RIPCreateImageEx2(R_IMG_RGB24, kSize, kSize, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr);
  if (image == nullptr) std::abort();
  std::vector<unsigned char> row(size_t(RIPGetBytesPerLine(image)));
  for (int y = 0; y < kSize; ++y) {
    // Each row is shifted by 13 against the one before, modulo 256: byte 2 of row 1 is 14 + 13 =
    // 27.
    for (size_t i = 0; i < row.size(); ++i) row[i] = (unsigned char)((i * 7 + y * 13) & 255);
    RIPSetImageData(image, 0, y, kSize, 1, int(row.size()), row.data(), 0);
  }
  return image;
}

void BM_Ours(benchmark::State& state, bool tiled) {
  // The cap stays in force after this function unless it is put back, hence the reset to 0 at the
  // end, which keeps it out of the benchmarks that follow.
  ZndUtils::StdThread::ForceCapConcurrency(unsigned(state.range(0)));
  _RIMAGE* src = Image(tiled);
  _RIMAGE* dst = Image(tiled);
  for (auto _ : state) {
    // The rectangle includes its last pixel and has top above bottom, so it covers the whole 2000
    // x 2000 destination.
    benchmark::DoNotOptimize(RIPDistortImage(dst, RECT{0, kSize - 1, kSize - 1, 0}, src, kShift));
  }
  RIPDestroyImage(src);
  RIPDestroyImage(dst);
  ZndUtils::StdThread::ForceCapConcurrency(0);
}

// The same delegate and sampler in a plain loop over one buffer.
void BM_PlainLoop(benchmark::State& state) {
  _RIMAGE* src = Image(false);
  std::vector<unsigned char> out(size_t(kSize) * kSize * 3);
  {
    const ImageReader reader(src, true, std::nullopt);
    for (auto _ : state) {
      // Rows are shared out among threads. Each call writes only its own 6000 bytes of out, so the
      // rows need no lock, while all of them read through the one reader.
      ZndParallel::ParallelFor(0, kSize, [&](int y) {
        unsigned char* row = &out[size_t(y) * kSize * 3];
        for (int x = 0; x < kSize; ++x) {
          Vec d{0, 0};
          bool stop = false;
          // The offset is added to the destination pixel, so (10, 20) samples (13.25, 18.5). When
          // the delegate returns false the output pixel keeps its old bytes.
          if (kShift(POINT{x, y}, d, stop)) reader.CopyPixel(row + size_t(x) * 3, x + d.x, y + d.y);
        }
      });
      benchmark::ClobberMemory();
    }
  }  // the reader lets go of the source's tiles first
  RIPDestroyImage(src);
}

// Runs the plain loop under the same cap that BM_Ours sets, so equal arguments can be compared.
void BM_PlainLoopThreads(benchmark::State& state) {
  ZndUtils::StdThread::ForceCapConcurrency(unsigned(state.range(0)));
  BM_PlainLoop(state);
  ZndUtils::StdThread::ForceCapConcurrency(0);
}

void BM_Remap(benchmark::State& state) {
  cv::setNumThreads(int(state.range(0)));
  cv::Mat src(kSize, kSize, CV_8UC3), dst(kSize, kSize, CV_8UC3);
  cv::randu(src, 0, 255);
  cv::Mat mx(kSize, kSize, CV_32FC1), my(kSize, kSize, CV_32FC1);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // remap takes absolute source positions, not offsets, so the displacement is added to x and
      // y here. Quarters and halves at this size are exact in a float. Positions outside the
      // source, such as (3.25, -1.5) for the first pixel, take the constant border.
      mx.at<float>(y, x) = float(x + 3.25);
      my.at<float>(y, x) = float(y - 1.5);
    }
  }
  for (auto _ : state) {
    cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    benchmark::ClobberMemory();
  }
  // The thread count is global to OpenCV, so it is put back to 1 for whatever runs next.
  cv::setNumThreads(1);
}

void BM_Path(benchmark::State& state) {
  _RIMAGE* src = RIPCreateImageEx2(R_IMG_RGB24, 400, 64, 3780, 3780, 1, nullptr, nullptr);
  _RIMAGE* srcMask = RIPCreateImageEx2(R_IMG_SOFTMASK, 400, 64, 3780, 3780, 1, nullptr, nullptr);
  _RIMAGE* dst = RIPCreateImageEx2(R_IMG_RGB24, 1024, 1024, 3780, 3780, 1, nullptr, nullptr);
  _RIMAGE* dstMask = RIPCreateImageEx2(R_IMG_SOFTMASK, 1024, 1024, 3780, 3780, 1, nullptr, nullptr);
  POINT path[7] = {{50, 200},   {300, 900}, {500, 0},  {600, 500},
                   {700, 1000}, {900, 100}, {980, 700}};
  for (auto _ : state) {
    // The 7 is the number of points in path and must change with it.
    benchmark::DoNotOptimize(RIPDrawImageToPath(nullptr, src, dst, srcMask, dstMask, path, nullptr,
                                                7, 64, nullptr, nullptr));
  }
  // The counter is divided by elapsed time. It counts the whole 1024 x 1024 output per call, about
  // 1.05 megapixels, and not just the pixels the bent strip covers.
  state.counters["output_MP/s"] = benchmark::Counter(double(state.iterations()) * 1024 * 1024 / 1e6,
                                                     benchmark::Counter::kIsRate);
  for (_RIMAGE* i : {src, srcMask, dst, dstMask}) RIPDestroyImage(i);
}

// The trapezoid: the left edge whole, the right edge 60 % of it.
constexpr POINT kQuad[4] = {{0, kSize - 1}, {kSize - 1, 1600}, {kSize - 1, 400}, {0, 0}};
// Top is the larger y, as in kQuad, whose points run top left, top right, bottom right, bottom
// left. The right edge there spans 400 to 1600, 1200 of 2000 rows.
constexpr RECT kWhole{0, kSize - 1, kSize - 1, 0};

void BM_FourCorner(benchmark::State& state, bool tiled) {
  _RIMAGE* src = Image(tiled);
  _RIMAGE* dst = Image(tiled);
  _RS* rs = RIPCreateRS();
  // Argument 0 selects nearest and 1 bilinear, as in BM_WarpPerspective.
  RIPSetStretchMode(rs, state.range(0) ? R_STRETCH_LINEAR : R_STRETCH_POINT);
  for (auto _ : state) benchmark::DoNotOptimize(RIPLinearDistort(rs, dst, src, &kWhole, kQuad));
  RIPDestroyRS(rs);
  RIPDestroyImage(src);
  RIPDestroyImage(dst);
}

// Source corners in cv's top-down rows onto the same corners.
cv::Mat Homography() {
  // Corners are outer edges, so they use kSize where kQuad uses kSize - 1. Flipping y turns 1600
  // into 400 and 400 into 1600, so the trapezoid looks the same in either row order.
  const cv::Point2f from[4] = {{0, 0}, {kSize, 0}, {kSize, kSize}, {0, kSize}};
  const cv::Point2f to[4] = {{0, 0}, {kSize, 400}, {kSize, 1600}, {0, kSize}};
  return cv::getPerspectiveTransform(from, to);
}

void BM_WarpPerspective(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat src(kSize, kSize, CV_8UC3), dst(kSize, kSize, CV_8UC3);
  cv::randu(src, 0, 255);
  const cv::Mat m = Homography();
  const int interpolation = state.range(0) ? cv::INTER_LINEAR : cv::INTER_NEAREST;
  for (auto _ : state) {
    // The matrix maps source to destination; without the inverse-map flag, warpPerspective inverts
    // it itself.
    cv::warpPerspective(src, dst, m, dst.size(), interpolation, cv::BORDER_CONSTANT);
    benchmark::ClobberMemory();
  }
}

void BM_PixmanProjective(benchmark::State& state) {
  std::vector<uint8_t> in(size_t(kSize) * kSize * 3, 77), out(in.size());
  // Pixman needs a stride that is a multiple of four bytes; 2000 * 3 = 6000 is one, but another
  // kSize may not be.
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_r8g8b8, kSize, kSize,
                                                 reinterpret_cast<uint32_t*>(in.data()), kSize * 3);
  pixman_image_t* dst = pixman_image_create_bits(
      PIXMAN_r8g8b8, kSize, kSize, reinterpret_cast<uint32_t*>(out.data()), kSize * 3);
  // pixman maps destination to source: the inverse, normalised.
  cv::Mat inv = Homography().inv();
  // A projective matrix is defined only up to a factor, so dividing by the last element changes
  // nothing but the scale of the entries. They must fit pixman's 16.16 fixed point: the x term of
  // the bottom row, about -0.0002, is stored as -13 / 65536.
  inv *= 1.0 / inv.at<double>(2, 2);
  pixman_transform_t t;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) { t.matrix[r][c] = pixman_double_to_fixed(inv.at<double>(r, c)); }
  }
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kSize, kSize);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(dst);
  pixman_image_unref(src);
}

// The bilinear cells in a plain loop over one packed buffer: the same row
// and column lines, crossings, boxes, sixteenths and 1024-weight table.
void BM_CellsPlainLoop(benchmark::State& state) {
  using distort::Line;
  std::vector<uint8_t> in(size_t(kSize) * kSize * 3), out(in.size());
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t((i * 7) >> 3);
  distort::BilinearWeightTable table;
  distort::BuildBilinearWeightTable(table);
  // The quad's outer edges in bottom-up coordinates, in the corner order of kQuad. An upper bound
  // that includes its pixel becomes the edge after it: 1999 turns into 2000 and 1600 into 1601.
  const double q[4][2] = {{0, kSize}, {kSize, 1601}, {kSize, 400}, {0, 0}};
  const auto edge = [&](int a, int b) { return std::hypot(q[a][0] - q[b][0], q[a][1] - q[b][1]); };
  // Lengths of the bottom, top, left and right edges. The bottom and top lengths space the row
  // lines, the left and right ones the column lines; here left is 2000 and right 1201.
  const double lb = edge(2, 3), lt = edge(1, 0), ll = edge(0, 3), lr = edge(1, 2);
  // The line for source row y joins the points that lie the same perspective fraction s of the way
  // up the left and right edges.
  const auto rowLine = [&](int64_t y) {
    const double s = distort::PerspectiveFraction(lb, lt, double(y) / kSize);
    return distort::LineThrough(
        q[3][0] + s * (q[0][0] - q[3][0]), q[3][1] + s * (q[0][1] - q[3][1]),
        q[2][0] + s * (q[1][0] - q[2][0]), q[2][1] + s * (q[1][1] - q[2][1]));
  };
  // Column lines do not depend on the row, so they are worked out once, outside the timed loop.
  // Index 0 holds x = -1, so line x is columns[x + 1], and the 2003 entries reach x = 2001.
  std::vector<Line> columns(kSize + 3);
  for (int x = -1; x <= kSize + 1; ++x) {
    const double s = distort::PerspectiveFraction(ll, lr, double(x) / kSize);
    columns[size_t(x + 1)] =
        distort::LineThrough(q[3][0] + s * (q[2][0] - q[3][0]), q[3][1] + s * (q[2][1] - q[3][1]),
                             q[0][0] + s * (q[1][0] - q[0][0]), q[0][1] + s * (q[1][1] - q[0][1]));
  }
  // Positions outside the source read as white, so the cells along the border blend the picture
  // into white.
  const auto pixel = [&](int64_t x, int64_t y) -> const uint8_t* {
    static const uint8_t kBackground[3] = {255, 255, 255};
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return kBackground;
    return &in[(size_t(y) * kSize + size_t(x)) * 3];
  };
  for (auto _ : state) {
    // A cell lies between four neighbouring source pixels. Starting at -1 adds the border cells,
    // which makes 2001 by 2001 of them.
    for (int64_t y = -1; y < kSize; ++y) {
      const Line lower = rowLine(y), upper = rowLine(y + 1);
      for (int64_t x = -1; x < kSize; ++x) {
        const Line& left = columns[size_t(x + 1)];
        const Line& right = columns[size_t(x + 2)];
        // The colours are ordered lower left, lower right, upper left, upper right, the order of
        // the weights used below. The crossings in pairs go round the cell instead, so index k
        // does not mean the same corner in both.
        const uint8_t* c[4] = {pixel(x, y), pixel(x + 1, y), pixel(x, y + 1), pixel(x + 1, y + 1)};
        double cx[4], cy[4];
        const Line* pairs[4][2] = {
            {&lower, &left}, {&lower, &right}, {&upper, &right}, {&upper, &left}};
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) {
          ok = distort::IntersectLines(*pairs[k][0], *pairs[k][1], &cx[k], &cy[k]);
          // Clamping to one pixel beyond the image keeps far-off crossings from giving huge boxes.
          cx[k] = std::clamp(cx[k], -1.0, double(kSize));
          cy[k] = std::clamp(cy[k], -1.0, double(kSize));
        }
        // A cell with a pair of lines that do not cross has no box, so it is skipped.
        if (!ok) continue;
        // The box of pixels to test grows from the first crossing. The 0.125 on the upper side
        // takes in the next pixel when a crossing falls just short of it: 9.9 becomes 10.025 and
        // so 10.
        int64_t x0 = int64_t(cx[0]), x1 = x0, y0 = int64_t(cy[0]), y1 = y0;
        for (int k = 1; k < 4; ++k) {
          if (int64_t(cx[k]) < x0)
            x0 = int64_t(cx[k]);
          else
            x1 = std::max(x1, int64_t(cx[k] + 0.125));
          if (int64_t(cy[k]) < y0)
            y0 = int64_t(cy[k]);
          else
            y1 = std::max(y1, int64_t(cy[k] + 0.125));
        }
        // Cutting the box to the image keeps every index into out in range. A box wholly outside
        // ends up with its start past its end, and the loops do nothing.
        x0 = std::max<int64_t>(x0, 0), y0 = std::max<int64_t>(y0, 0);
        x1 = std::min<int64_t>(x1, kSize - 1), y1 = std::min<int64_t>(y1, kSize - 1);
        for (int64_t Y = y0; Y <= y1; ++Y) {
          // The four line values are evaluated once at the start of each row; moving one pixel
          // right then adds the line's a coefficient.
          double db = lower.At(double(x0), double(Y)), du = upper.At(double(x0), double(Y));
          double dl = left.At(double(x0), double(Y)), dr = right.At(double(x0), double(Y));
          for (int64_t X = x0; X <= x1;
               ++X, db += lower.a, du += upper.a, dl += left.a, dr += right.a) {
            // A pixel is inside when the lower and upper values have opposite signs, and likewise
            // left and right. One exactly on the lower or right line is rejected here but accepted
            // by the neighbouring cell, for which that line is the upper or left one. Shared edges
            // are thus drawn once, and the divisors below cannot be zero.
            if (db == 0 || (du != 0 && (du > 0) == (db > 0))) continue;
            if (dr == 0 || (dl != 0 && (dl > 0) == (dr > 0))) continue;
            // The position across the cell in sixteenths: dl = 3 and dr = -5 give 16 * 3 / 8 = 6.
            const int i = std::min(15, int(16 * dl / (dl - dr)));
            // A pixel on the upper line has du = 0, which gives 16; the limit of 15 keeps the
            // table index within its 256 combinations.
            const int j = std::min(15, int(16 * db / (db - du)));
            const auto& w = table[size_t(16 * i + j)];
            uint8_t* d = &out[(size_t(Y) * kSize + size_t(X)) * 3];
            for (int n = 0; n < 3; ++n) {
              d[n] = uint8_t((w[0] * c[0][n] + w[1] * c[1][n] + w[2] * c[2][n] + w[3] * c[3][n]) /
                             1024);
            }
          }
        }
      }
    }
    benchmark::ClobberMemory();
  }
}

void ReportAllocations() {
  _RIMAGE* src = Image(false);
  _RIMAGE* dst = Image(false);
  // A 100 x 100 call goes first, so that anything set up once on first use is not counted in the
  // full-size call.
  RIPDistortImage(dst, RECT{0, 99, 99, 0}, src, kShift);
  const uint64_t before = bench::AllocationCount();
  RIPDistortImage(dst, RECT{0, kSize - 1, kSize - 1, 0}, src, kShift);
  std::printf("allocations per RIPDistortImage call: %llu\n",
              (unsigned long long)(bench::AllocationCount() - before));
  RIPDestroyImage(src);
  RIPDestroyImage(dst);
  _RIMAGE* fsrc = Image(true);
  _RIMAGE* fdst = Image(true);
  _RS* rs = RIPCreateRS();
  for (uint32_t mode : {R_STRETCH_POINT, R_STRETCH_LINEAR}) {
    RIPSetStretchMode(rs, mode);
    const uint64_t start = bench::AllocationCount();
    // Measured on tiled images, and for each stretch mode in turn with the same render state.
    RIPLinearDistort(rs, fdst, fsrc, &kWhole, kQuad);
    std::printf("allocations per RIPLinearDistort call (stretch mode %u, tiled): %llu\n", mode,
                (unsigned long long)(bench::AllocationCount() - start));
  }
  RIPDestroyRS(rs);
  RIPDestroyImage(fsrc);
  RIPDestroyImage(fdst);
}

}  // namespace

int main(int argc, char** argv) {
  if (RIPInitialize() != 1) return 1;
  // The tile manager has to be running before any tiled image is made, which ReportAllocations
  // already does.
  if (RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr) != 1) return 1;
  // Runs before the benchmark flags are parsed, so the allocation counts are printed whatever
  // filter is given.
  ReportAllocations();
  // The trailing false or true is bound to the tiled parameter, and the Arg values 1 and 8 are
  // thread counts.
  benchmark::RegisterBenchmark("delegate/ours_rgb", BM_Ours, false)->Arg(1)->Arg(8);
  benchmark::RegisterBenchmark("delegate/ours_rgb_tiled", BM_Ours, true)->Arg(1)->Arg(8);
  benchmark::RegisterBenchmark("delegate/plain_loop", BM_PlainLoopThreads)->Arg(1)->Arg(8);
  benchmark::RegisterBenchmark("delegate/opencv_remap", BM_Remap)->Arg(1)->Arg(8);
  benchmark::RegisterBenchmark("path/ours_1024", BM_Path);
  const auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
  ms(benchmark::RegisterBenchmark("four_corner/ours_rgb", BM_FourCorner, false)
         ->ArgName("bilinear")
         ->Arg(0)
         ->Arg(1));
  ms(benchmark::RegisterBenchmark("four_corner/ours_rgb_tiled", BM_FourCorner, true)
         ->ArgName("bilinear")
         ->Arg(0)
         ->Arg(1));
  ms(benchmark::RegisterBenchmark("four_corner/opencv_warp_perspective", BM_WarpPerspective)
         ->ArgName("bilinear")
         ->Arg(0)
         ->Arg(1));
  ms(benchmark::RegisterBenchmark("four_corner/pixman_nearest", BM_PixmanProjective));
  ms(benchmark::RegisterBenchmark("four_corner/cells_plain_loop", BM_CellsPlainLoop));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Shut down in the reverse of the order they were started; each benchmark has released its
  // images by now.
  RIPShutdownTileManager();
  RIPShutdown();
  return 0;
}
