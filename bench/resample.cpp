// Resampling beside the libraries a user would otherwise call: OpenCV's
// cv::resize and libvips (reduce, shrink, resize), on the same 4096 x 4096
// RGB and gray images, one thread unless named; plain loops doing the
// resampler's own arithmetic (one horizontal and one vertical pass over the
// whole image) for the float filters; the point sampler beside a plain loop
// and cv::remap. Heap allocations per call are counted by replacing the
// allocation functions of this program ("allocs", bench/alloc_count.h).
//
// Run with e.g. --benchmark_min_time=0.05 --benchmark_filter=Reduce3.

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "core/mt/cpu_count.h"
#include "qmkrip/qmkrip.h"
#include "transform/resample_kernels.h"
#include "transform/resample_point_internal.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// Side of the square source images in pixels; Register treats a target narrower than this as a
// reduction, and Plain picks its cubic arithmetic by the same comparison.
constexpr int kSide = 4096;

struct Size {
  const char* name;
  int w, h;
};
// The factors are 4096/1365, about 3.0007 and so not a whole number, then exactly 8, and
// 10240/4096 = 2.5. Register also picks the enlargement as kSizes[2], so the order matters.
const Size kSizes[] = {
    {"Reduce3", 1365, 1365}, {"Reduce8", 512, 512}, {"Enlarge2.5", 10240, 10240}};

// A 4096 x 4096 source of `type` with texture and edges, one buffer.
_RIMAGE* Source(uint32_t type) {
  // Each image is built on first use and then shared by later benchmarks, which must only read it.
  // Slot 0 is for RGB24 and slot 1 for whatever other type is asked for first, so a third type
  // would need its own slot.
  static _RIMAGE* images[2] = {nullptr, nullptr};
  _RIMAGE*& image = images[type == R_IMG_RGB24 ? 0 : 1];
  if (image) return image;
  image = RIPCreateImageEx2(type, kSide, kSide, 0, 0, 2, nullptr, nullptr);
  // Tile [0][0] stands for the whole image here, which holds only for an image made as one buffer.
  // The row arithmetic below and MatOf both depend on it.
  WVMTileRef* t = &image->tiles[0][0];
  const int bpp = type == R_IMG_RGB24 ? 3 : 1;
  uint32_t s = 12345;
  for (int y = 0; y < kSide; ++y) {
    uint8_t* row = t->data + static_cast<size_t>(y) * t->bytesPerLine;
    for (int x = 0; x < kSide * bpp; ++x) {
      // The seed is fixed and unsigned arithmetic wraps, so every run gets the same pixels.
      s = s * 1103515245u + 12345u;
      // The XOR pattern uses the pixel index, so channels share it, while the added noise of 0 to
      // 31 differs per byte. The cast keeps the low eight bits: 255 + 5 becomes 4, which makes
      // hard edges.
      row[x] = static_cast<uint8_t>(((x / bpp) ^ y) + ((s >> 24) & 31));
    }
  }
  return image;
}

// Wraps the image's memory without copying, so the image must outlive the Mat and writes through
// either are seen by both. Only for images held in one buffer.
cv::Mat MatOf(_RIMAGE* image) {
  WVMTileRef* t = &image->tiles[0][0];
  return cv::Mat(image->height, image->width, image->bitsPerPlane == 24 ? CV_8UC3 : CV_8UC1,
                 t->data, t->bytesPerLine);
}

// Takes the total over all iterations; kAvgIterations divides it by their number, so 30
// allocations in 10 iterations are reported as 3.
void Count(benchmark::State& state, int64_t allocations) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// These settings are global to the process and stay in force after a benchmark ends, so a
// benchmark that depends on the thread count sets it at its start.
void SetThreads(int n) {
  cv::setNumThreads(n);
  vips_concurrency_set(n);
  SetForcedCPUCount(n);
}

// ---- Ours ---------------------------------------------------------------------

void OursOneBuffer(benchmark::State& state, uint32_t type, Size size, uint32_t mode, int threads) {
  SetThreads(threads);
  _RIMAGE* src = Source(type);
  int64_t allocations = 0;
  for (auto _ : state) {
    // The count is read directly around the call, so it includes creating the output image but not
    // destroying it. The time covers both.
    const int64_t before = static_cast<int64_t>(bench::AllocationCount());
    _RIMAGE* out = RIPCreateResampledImage(src, size.w, size.h, mode);
    allocations += static_cast<int64_t>(bench::AllocationCount()) - before;
    benchmark::DoNotOptimize(out);
    RIPDestroyImage(out);
  }
  Count(state, allocations);
}

void OursTiled(benchmark::State& state, uint32_t type, Size size, uint32_t mode, int threads) {
  SetThreads(threads);
  // The tile manager is started before the tiled images exist and shut down after the inner block
  // has destroyed them; the braces are there to force that order.
  RIPInitializeTileManager(0, 0, 65536, 64, 0, nullptr, nullptr, nullptr);
  {
    ImagePtr src(RIPCreateImageEx2(type, kSide, kSide, 0, 0, 1, nullptr, nullptr));
    ImagePtr dst(RIPCreateImageEx2(type, size.w, size.h, 0, 0, 1, nullptr, nullptr));
    // Copies the shared one-buffer source into the tiled image before the loop, so neither the
    // copy nor the image creation is timed.
    RIPFastBlit(nullptr, src.get(), 0, 0, kSide, kSide, Source(type), 0, 0);
    // The rectangles hold last indices rather than sizes: 4095 for the source, 1364 for a target
    // of 1365.
    const RECT s{0, kSide - 1, kSide - 1, 0}, d{0, size.h - 1, size.w - 1, 0};
    int64_t allocations = 0;
    for (auto _ : state) {
      const int64_t before = static_cast<int64_t>(bench::AllocationCount());
      // The same destination is written in each iteration, so unlike OursOneBuffer neither the
      // time nor the allocation count includes creating an output image.
      RIPResample(nullptr, dst.get(), &d, &d, nullptr, nullptr, src.get(), &s, nullptr, nullptr,
                  mode, 0);
      allocations += static_cast<int64_t>(bench::AllocationCount()) - before;
    }
    Count(state, allocations);
  }
  RIPShutdownTileManager();
}

// ---- Peers --------------------------------------------------------------------

void OpenCV(benchmark::State& state, uint32_t type, Size size, int interpolation, int threads) {
  SetThreads(threads);
  cv::Mat src = MatOf(Source(type)), dst;
  for (auto _ : state) {
    // The first call allocates dst; later calls find the size and type unchanged and reuse its
    // memory. Zero scale factors make OpenCV derive them from the target size.
    cv::resize(src, dst, cv::Size(size.w, size.h), 0, 0, interpolation);
    benchmark::DoNotOptimize(dst.data);
  }
}

enum class Vips {
  kReduceNearest,
  kReduceLinear,
  kReduceCubic,
  kShrink,
  kResizeNearest,
  kResizeLinear,
  kResizeCubic
};

void LibVips(benchmark::State& state, uint32_t type, Size size, Vips op, int threads) {
  SetThreads(threads);
  // With the operation cache off, libvips does not keep finished operations around to answer a
  // later identical call.
  vips_cache_set_max(0);
  _RIMAGE* image = Source(type);
  WVMTileRef* t = &image->tiles[0][0];
  const int bands = type == R_IMG_RGB24 ? 3 : 1;
  // Reduce and shrink take source over target, for example 8 for a target of 512. Resize takes the
  // inverse: 4096/10240 = 0.4 gives 2.5. It receives only the horizontal factor, which fits
  // because the targets are square.
  const double h = static_cast<double>(kSide) / size.w, v = static_cast<double>(kSide) / size.h;
  for (auto _ : state) {
    // libvips uses this memory in place and has no stride parameter, so rows must be packed: 12288
    // bytes for RGB and 4096 for gray.
    VipsImage* in =
        vips_image_new_from_memory(t->data, static_cast<size_t>(t->bytesPerLine) * kSide, kSide,
                                   kSide, bands, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    int r = 0;
    switch (op) {
      case Vips::kReduceNearest:
        r = vips_reduce(in, &out, h, v, "kernel", VIPS_KERNEL_NEAREST, nullptr);
        break;
      case Vips::kReduceLinear:
        r = vips_reduce(in, &out, h, v, "kernel", VIPS_KERNEL_LINEAR, nullptr);
        break;
      case Vips::kReduceCubic:
        r = vips_reduce(in, &out, h, v, "kernel", VIPS_KERNEL_CUBIC, nullptr);
        break;
      case Vips::kShrink: r = vips_shrink(in, &out, h, v, nullptr); break;
      case Vips::kResizeNearest:
        r = vips_resize(in, &out, 1.0 / h, "kernel", VIPS_KERNEL_NEAREST, nullptr);
        break;
      case Vips::kResizeLinear:
        r = vips_resize(in, &out, 1.0 / h, "kernel", VIPS_KERNEL_LINEAR, nullptr);
        break;
      case Vips::kResizeCubic:
        r = vips_resize(in, &out, 1.0 / h, "kernel", VIPS_KERNEL_CUBIC, nullptr);
        break;
    }
    if (r == 0) {
      size_t bytes = 0;
      // libvips evaluates lazily: the calls above mostly set up a pipeline, and the pixels are
      // computed when the result is written out. This step therefore has to stay inside the timed
      // loop.
      void* mem = vips_image_write_to_memory(out, &bytes);
      benchmark::DoNotOptimize(mem);
      g_free(mem);
      g_object_unref(out);
    } else {
      state.SkipWithError(vips_error_buffer());
    }
    g_object_unref(in);
  }
}

// ---- Plain loops of the resampler's arithmetic ---------------------------------

// The filter kernel of modes 3 and 4: taps per output computed once per pass,
// then one pass over every line. Lines [l0, l1) only (for split runs).
struct Taps {
  // Output i reads source indices first[i] to first[i] + count[i] - 1. Its weights start at
  // w[offset[i]] in one shared array, and total[i] is the sum to divide by.
  std::vector<int64_t> first;
  std::vector<int32_t> count, offset;
  std::vector<float> w, total;
};

Taps FilterTaps(int64_t sLen, int64_t dLen, uint32_t mode) {
  Taps t;
  // When reducing, the kernel is stretched by the scale so that every source pixel contributes;
  // when enlarging it keeps its natural width, hence the floor of 1.
  const float scale = static_cast<float>(sLen) / static_cast<float>(dLen),
              fs = std::max(scale, 1.0f);
  const float s = fs * (mode == 4 ? 2.0f : 1.0f);
  for (int64_t d = 0; d < dLen; ++d) {
    // Positions have no half-pixel shift: output 0 lies exactly on source 0, and at scale 8 output
    // 1 lies on source 8.
    const float u = static_cast<float>(d) * scale;
    const int64_t hi = std::min<int64_t>(sLen - 1, static_cast<int64_t>(std::floor(u + s)));
    // Taps beyond the image are cut off rather than replicated. For 4096 to 512 in mode 3, output
    // 1 spans 0 to 16 with total 8, while output 0 spans only 0 to 8 with total 4.5; dividing by
    // the total keeps the brightness even.
    const int64_t lo = std::max<int64_t>(
        0, static_cast<int64_t>(std::trunc(std::min(std::floor(u + s), std::ceil(u - s)))));
    t.first.push_back(lo);
    t.offset.push_back(static_cast<int32_t>(t.w.size()));
    float total = 0;
    for (int64_t k = lo; k <= hi; ++k) {
      const float x = std::fabs(static_cast<float>(k) - u) / fs;
      float w = -1;
      if (mode == 4) {
        // Cubic convolution with parameter -0.5. Halfway between two pixels the weights are
        // -0.0625, 0.5625, 0.5625 and -0.0625, which add up to 1.
        if (x < 1)
          w = 1.5f * x * x * x - 2.5f * x * x + 1;
        else if (x < 2)
          w = -0.5f * x * x * x + 2.5f * x * x - 4 * x + 2;
      } else if (x < 1) {
        w = 1 - x;
      }
      // A tap on or past the kernel's edge still stores a zero, so that weight t always belongs to
      // source index first + t. The initial -1 never reaches the table.
      const bool kept = mode == 4 ? (x < 2) : (x < 1);
      t.w.push_back(kept ? w : 0.0f);
      if (kept) total += w;
    }
    t.count.push_back(static_cast<int32_t>(hi - lo + 1));
    t.total.push_back(total);
  }
  return t;
}

// Rounds halves up and clamps: 99.4 gives 99, 254.5 gives 255, and a negative cubic overshoot
// gives 0. The negated comparison also sends NaN to 0, and the range tests come before the cast
// because converting an out-of-range float is undefined.
inline uint8_t Round8(float v) {
  v += 0.5f;
  return !(v > 0) ? 0 : (v >= 255 ? 255 : static_cast<uint8_t>(v));
}

void PlainFilter(const cv::Mat& src, cv::Mat& dst, uint32_t mode, cv::Mat& inter, int part,
                 int parts) {
  const int n = src.channels();
  const Taps th = FilterTaps(src.cols, dst.cols, mode), tv = FilterTaps(src.rows, dst.rows, mode);
  // Horizontal over the source rows this part's outputs read.
  const int r0 = dst.rows * part / parts, r1 = dst.rows * (part + 1) / parts;
  // Tap ranges only move forward as the output row grows, so the first tap of the first row and
  // the last tap of the last row bound all source rows needed. An empty part reads nothing.
  const int64_t y0 = r0 < r1 ? tv.first[r0] : 0,
                y1 = r0 < r1 ? tv.first[r1 - 1] + tv.count[r1 - 1] : 0;
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* in = src.ptr<uint8_t>(static_cast<int>(y));
    // The intermediate is indexed by source row and output column, so it needs src.rows rows of
    // dst.cols pixels.
    uint8_t* out = inter.ptr<uint8_t>(static_cast<int>(y));
    for (int i = 0; i < dst.cols; ++i) {
      float sum[4] = {};
      const float* w = &th.w[th.offset[i]];
      const uint8_t* v = in + th.first[i] * n;
      for (int t = 0; t < th.count[i]; ++t, v += n) {
        // The pointer advances in the loop header, so skipping a zero weight keeps pixel and
        // weight in step.
        if (w[t] == 0.0f) continue;
        for (int c = 0; c < n; ++c) sum[c] += w[t] * static_cast<float>(v[c]);
      }
      // The result is rounded to eight bits between the passes. Keeping floats here could change
      // final bytes and so fail the comparison at the end of Plain.
      for (int c = 0; c < n; ++c) out[i * n + c] = Round8(sum[c] / th.total[i]);
    }
  }
  // Vertical: whole rows at once.
  std::vector<float> acc(static_cast<size_t>(dst.cols) * n);
  // Each output row is summed over whole intermediate rows, which keeps the inner loop on
  // contiguous memory instead of striding down columns.
  for (int j = r0; j < r1; ++j) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = &tv.w[tv.offset[j]];
    for (int t = 0; t < tv.count[j]; ++t) {
      if (w[t] == 0.0f) continue;
      const uint8_t* row = inter.ptr<uint8_t>(static_cast<int>(tv.first[j] + t));
      for (size_t k = 0; k < acc.size(); ++k) acc[k] += w[t] * static_cast<float>(row[k]);
    }
    uint8_t* out = dst.ptr<uint8_t>(j);
    for (size_t k = 0; k < acc.size(); ++k) out[k] = Round8(acc[k] / tv.total[j]);
  }
}

// The tiled cubic path's arithmetic: 256 phases, positions in integers.
void CubicLine(uint8_t* out, ptrdiff_t outStep, const uint8_t* in, ptrdiff_t inStep, int n,
               int count, int64_t sLen, int64_t dLen, int64_t d0) {
  const CubicWeightTable& table = BuildCubicWeightTable();
  // The source position d0 * sLen / dLen is kept as a whole part p and a remainder r, so stepping
  // never accumulates float error. For 4096 to 10240, output 3 is at 1.2: p = 1, r = 2048.
  int64_t p = d0 * sLen / dLen, r = d0 * sLen % dLen;
  const int64_t q = sLen / dLen, m = sLen % dLen;
  for (int j = 0; j < count; ++j) {
    // Since r stays below dLen, the phase stays within 0 to 255. In that example 256 * 2048 /
    // 10240 = 51.2, so phase 51 is used.
    const float* w = table.w[(256 * r) / dLen];
    float sum[4] = {}, total = 0;
    for (int t = 0; t < 4; ++t) {
      const int64_t k = p - 1 + t;
      // The four taps are p - 1 to p + 2. Those outside the line are left out of both sum and
      // total, so the division below renormalises at the borders.
      if (k < 0 || k >= sLen) continue;
      for (int c = 0; c < n; ++c) sum[c] += w[t] * static_cast<float>(in[k * inStep + c]);
      total += w[t];
    }
    for (int c = 0; c < n; ++c) out[j * outStep + c] = Round8(sum[c] / total);
    p += q;
    r += m;
    // Both r and m are below dLen, so their sum is below twice dLen and one correction is enough.
    if (r >= dLen) {
      r -= dLen;
      p += 1;
    }
  }
}

void PlainCubicEnlarge(const cv::Mat& src, cv::Mat& dst, cv::Mat& inter, int part, int parts) {
  const int n = src.channels();
  const int r0 = dst.rows * part / parts, r1 = dst.rows * (part + 1) / parts;
  // Rows from one above the first output's position to two below the last one's, matching the four
  // taps of CubicLine. For the second half of 10240 rows, 5120 maps to 2048, so the range begins
  // at 2047. Unlike in PlainFilter, y1 is inclusive.
  const int64_t y0 = std::max<int64_t>(0, int64_t{r0} * src.rows / dst.rows - 1);
  const int64_t y1 = std::min<int64_t>(src.rows - 1, int64_t{r1 - 1} * src.rows / dst.rows + 2);
  for (int64_t y = y0; y <= y1; ++y) {
    CubicLine(inter.ptr<uint8_t>(static_cast<int>(y)), n, src.ptr<uint8_t>(static_cast<int>(y)), n,
              n, dst.cols, src.cols, dst.cols, 0);
  }
  // The vertical pass reuses CubicLine with row strides as steps, one pixel column at a time. The
  // input pointer stays at row 0 because d0 = r0 already gives the absolute position, whereas the
  // output pointer must start at r0.
  for (int x = 0; x < dst.cols; ++x) {
    CubicLine(dst.ptr<uint8_t>(r0) + x * n, dst.step, inter.ptr<uint8_t>(0) + x * n, inter.step, n,
              r1 - r0, src.rows, dst.rows, r0);
  }
}

void Plain(benchmark::State& state, uint32_t type, Size size, uint32_t mode, int threads) {
  // The libraries stay at one thread whatever the argument says; here threads only decides whether
  // the loop itself is split.
  SetThreads(1);
  _RIMAGE* image = Source(type);
  cv::Mat src = MatOf(image);
  cv::Mat dst(size.h, size.w, src.type()), inter(src.rows, size.w, src.type());
  // Cubic enlargement is compared with the 256-phase arithmetic, everything else with directly
  // computed weights. Picking the wrong one could make the byte comparison below fail.
  const bool tiledCubic = mode == 4 && size.w >= kSide;
  auto run = [&](int part, int parts) {
    if (tiledCubic) {
      PlainCubicEnlarge(src, dst, inter, part, parts);
    } else {
      PlainFilter(src, dst, mode, inter, part, parts);
    }
  };
  auto once = [&] {
    if (threads == 1) {
      run(0, 1);
    } else {
      // Any count other than 1 runs as two halves, the second on a new thread whose start and join
      // are part of the measured time. The join must come before returning, as the lambda uses the
      // images by reference.
      std::thread other([&] { run(1, 2); });
      run(0, 2);
      other.join();
    }
  };
  for (auto _ : state) {
    once();
    benchmark::DoNotOptimize(dst.data);
  }
  // The loop's bytes must be ours.
  _RIMAGE* ours = RIPCreateResampledImage(image, size.w, size.h, mode);
  bool equal = ours != nullptr;
  // Rows are compared one by one over pixel bytes only, since the two buffers may have different
  // strides. This runs after the timed loop, and a mismatch shows up as equal = 0 instead of
  // stopping the run.
  for (int y = 0; equal && y < size.h; ++y) {
    equal = std::memcmp(MatOf(ours).ptr<uint8_t>(y), dst.ptr<uint8_t>(y),
                        static_cast<size_t>(size.w) * src.channels()) == 0;
  }
  RIPDestroyImage(ours);
  state.counters["equal"] = equal ? 1 : 0;
}

// ---- Stretch blit split over two tasks ------------------------------------------

void StretchBlitSplit(benchmark::State& state, int threads) {
  SetThreads(threads);
  _RIMAGE* src = Source(R_IMG_RGB24);
  // The fixed 10240 matches kSizes[2], which the cv::resize benchmark registered beside this one
  // uses; change them together. Creation stays outside the timing.
  ImagePtr dst(RIPCreateImageEx2(R_IMG_RGB24, 10240, 10240, 0, 0, 2, nullptr, nullptr));
  _RS* rs = RIPCreateRS();
  RIPSetStretchMode(rs, 2);
  for (auto _ : state) {
    RIPStretchBlitInContext(rs, dst.get(), 0, 0, 10240, 10240, nullptr, src, 0, 0, kSide, kSide,
                            nullptr, RIPROP_COPY);
  }
  RIPDestroyRS(rs);
}

// ---- Point sampler ---------------------------------------------------------------

void PointGrid(benchmark::State& state, uint32_t mode, float scale) {
  SetThreads(1);
  _RIMAGE* src = Source(R_IMG_RGB24);
  std::vector<uint8_t> out(1000 * 1000 * 3);
  int64_t allocations = 0, fills = 0;
  for (auto _ : state) {
    void* h = nullptr;
    // Each iteration starts with a new sampler handle. Setup and teardown are timed, but the
    // counters are read after setup and before teardown, so they cover only the million point
    // calls.
    RIPResamplePointSetup(&h, src, nullptr, nullptr, nullptr, mode, 0, nullptr, 0);
    const int64_t before = static_cast<int64_t>(bench::AllocationCount()),
                  fillsBefore = ResamplePointWindowFills();
    for (int y = 0; y < 1000; ++y) {
      for (int x = 0; x < 1000; ++x) {
        // The offset of 10 keeps footprints inside the source: at scale 3 the positions run from
        // 10 to 3007, and the cubic filter reaches less than 6 pixels to either side.
        RIPResamplePoint(&out[(static_cast<size_t>(y) * 1000 + x) * 3], nullptr, scale, scale,
                         static_cast<float>(x) * scale + 10.0f,
                         static_cast<float>(y) * scale + 10.0f, h);
      }
    }
    allocations += static_cast<int64_t>(bench::AllocationCount()) - before;
    fills += ResamplePointWindowFills() - fillsBefore;
    RIPResamplePointTeardown(h);
  }
  Count(state, allocations);
  state.counters["refills"] =
      benchmark::Counter(static_cast<double>(fills), benchmark::Counter::kAvgIterations);
}

// The same footprint and two filter stages per point, straight on the buffer.
void PlainPointGrid(benchmark::State& state, uint32_t mode, float scale) {
  _RIMAGE* src = Source(R_IMG_RGB24);
  const WVMTileRef* t = &src->tiles[0][0];
  std::vector<uint8_t> out(1000 * 1000 * 3);
  // Room for 64 filtered columns of three channels. The widest case registered, cubic at scale 3,
  // needs 11; a much larger scale would need a bigger buffer.
  std::vector<uint8_t> columns(64 * 3);
  const float fs = std::max(scale, 1.0f), s = fs * (mode == 4 ? 2.0f : 1.0f);
  for (auto _ : state) {
    for (int y = 0; y < 1000; ++y) {
      for (int x = 0; x < 1000; ++x) {
        const float px = static_cast<float>(x) * scale + 10.0f,
                    py = static_cast<float>(y) * scale + 10.0f;
        // Pixels at exactly the filter radius have zero weight and are left out. For px = 10 and
        // radius 6 this gives columns 5 to 15; with radius 1 only column 10 remains.
        const int64_t x0 = static_cast<int64_t>(std::floor(double{px} - s + 1)),
                      x1 = static_cast<int64_t>(std::ceil(double{px} + s - 1));
        const int64_t y0 = static_cast<int64_t>(std::floor(double{py} - s + 1)),
                      y1 = static_cast<int64_t>(std::ceil(double{py} + s - 1));
        // First stage: each source column of the footprint is filtered vertically into one pixel
        // of the temporary row.
        for (int64_t c = x0; c <= x1; ++c) {
          ResampleFilterSample(&columns[(c - x0) * 3], nullptr, t->data + c * 3, t->bytesPerLine,
                               nullptr, 0, 0, y0, y1, 0, kSide - 1, py, fs, mode,
                               kResampleClassThree8);
        }
        // Second stage, across the temporary row. Its first entry is source column x0, so x0 is
        // passed where the first stage passes 0, and the bounds become x0 to x1 instead of the
        // whole image.
        ResampleFilterSample(&out[(static_cast<size_t>(y) * 1000 + x) * 3], nullptr, columns.data(),
                             3, nullptr, 0, x0, x0, x1, x0, x1, px, fs, mode, kResampleClassThree8);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void Remap(benchmark::State& state, int interpolation, float scale) {
  SetThreads(1);
  cv::Mat src = MatOf(Source(R_IMG_RGB24)), dst;
  // The maps hold the same positions as the point sampler's grid and are filled before timing.
  // cv::remap does not widen its kernel with the spacing, so at scale 3 linear reads 2 x 2 pixels
  // where the widened filter uses 5 x 5.
  cv::Mat mx(1000, 1000, CV_32FC1), my(1000, 1000, CV_32FC1);
  for (int y = 0; y < 1000; ++y) {
    for (int x = 0; x < 1000; ++x) {
      mx.at<float>(y, x) = static_cast<float>(x) * scale + 10.0f;
      my.at<float>(y, x) = static_cast<float>(y) * scale + 10.0f;
    }
  }
  for (auto _ : state) {
    cv::remap(src, dst, mx, my, interpolation);
    benchmark::DoNotOptimize(dst.data);
  }
}

void Register() {
  const struct {
    const char* name;
    uint32_t type;
  } types[] = {{"RGB24", R_IMG_RGB24}, {"Gray8", R_IMG_GRAY8}};
  // Functions are only stored here and run later from main, so the benchmark lambdas capture by
  // value. Wall time is used because the CPU time of the calling thread would miss work done on
  // other threads.
  auto add = [](const std::string& name, auto fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  for (const Size& size : kSizes) {
    const bool reducing = size.w < kSide;
    for (const auto& t : types) {
      for (uint32_t mode = 1; mode <= 4; ++mode) {
        const std::string base =
            std::string(size.name) + "/" + t.name + "/Mode" + std::to_string(mode) + "/";
        const uint32_t type = t.type;
        add(base + "Ours", [=](benchmark::State& s) { OursOneBuffer(s, type, size, mode, 1); });
        add(base + "OursTiled", [=](benchmark::State& s) { OursTiled(s, type, size, mode, 1); });
        // The helpers cv and vips are called at once, so they may capture by reference. The
        // variable cv does not hide the namespace, because lookup before :: ignores variables.
        auto cv = [&](const char* n, int interp) {
          add(base + "cv::resize " + n,
              [=](benchmark::State& s) { OpenCV(s, type, size, interp, 1); });
        };
        auto vips = [&](const char* n, Vips op) {
          add(base + "vips " + n, [=](benchmark::State& s) { LibVips(s, type, size, op, 1); });
        };
        if (mode == 1) {
          cv("NEAREST", cv::INTER_NEAREST);
          vips(reducing ? "reduce NEAREST" : "resize NEAREST",
               reducing ? Vips::kReduceNearest : Vips::kResizeNearest);
        } else if (mode == 2) {
          // Mode 2 is set against averaging filters when reducing and against linear interpolation
          // when enlarging.
          cv(reducing ? "AREA" : "LINEAR", reducing ? cv::INTER_AREA : cv::INTER_LINEAR);
          vips(reducing ? "shrink" : "resize LINEAR",
               reducing ? Vips::kShrink : Vips::kResizeLinear);
          if (reducing) {
            add(base + "OursFastAVX2", [=](benchmark::State& s) {
              // The forced kernel is global, so it is put back to automatic afterwards; otherwise
              // later benchmarks would inherit it.
              SetForcedAreaReduceKernel(AreaReduceKernel::kFast);
              OursOneBuffer(s, type, size, mode, 1);
              SetForcedAreaReduceKernel(AreaReduceKernel::kAuto);
            });
            cv("LINEAR", cv::INTER_LINEAR);
          }
        } else {
          const bool cubic = mode == 4;
          cv(cubic ? "CUBIC" : "LINEAR", cubic ? cv::INTER_CUBIC : cv::INTER_LINEAR);
          vips(reducing ? (cubic ? "reduce CUBIC" : "reduce LINEAR")
                        : (cubic ? "resize CUBIC" : "resize LINEAR"),
               reducing ? (cubic ? Vips::kReduceCubic : Vips::kReduceLinear)
                        : (cubic ? Vips::kResizeCubic : Vips::kResizeLinear));
          // Registered for modes 3 and 4 only, the two kernels that FilterTaps computes.
          add(base + "Plain", [=](benchmark::State& s) { Plain(s, type, size, mode, 1); });
          if (cubic && !reducing) {
            // The tiled cubic path splits in two halves.
            add(base + "Ours/threads:2",
                [=](benchmark::State& s) { OursOneBuffer(s, type, size, mode, 2); });
            add(base + "Plain/threads:2",
                [=](benchmark::State& s) { Plain(s, type, size, mode, 2); });
            add(base + "cv::resize CUBIC/threads:2",
                [=](benchmark::State& s) { OpenCV(s, type, size, cv::INTER_CUBIC, 2); });
            add(base + "vips resize CUBIC/threads:2",
                [=](benchmark::State& s) { LibVips(s, type, size, Vips::kResizeCubic, 2); });
            const int all = static_cast<int>(std::thread::hardware_concurrency());
            add(base + "cv::resize CUBIC/threads:all",
                [=](benchmark::State& s) { OpenCV(s, type, size, cv::INTER_CUBIC, all); });
            add(base + "vips resize CUBIC/threads:all",
                [=](benchmark::State& s) { LibVips(s, type, size, Vips::kResizeCubic, all); });
          }
        }
      }
    }
  }
  add("StretchBlit/RGB24/Mode2/Enlarge2.5/threads:2",
      [](benchmark::State& s) { StretchBlitSplit(s, 2); });
  add("StretchBlit/RGB24/cv::resize LINEAR/threads:2",
      [](benchmark::State& s) { OpenCV(s, R_IMG_RGB24, kSizes[2], cv::INTER_LINEAR, 2); });
  for (const uint32_t mode : {2u, 4u}) {
    for (const float scale : {1.0f, 3.0f}) {
      // The cast drops fractions, so a scale of 1.5 would get the same name as 1.
      const std::string base = "Point/Mode" + std::to_string(mode) + "/Scale" +
                               std::to_string(static_cast<int>(scale)) + "/";
      add(base + "Ours", [=](benchmark::State& s) { PointGrid(s, mode, scale); });
      add(base + "Plain", [=](benchmark::State& s) { PlainPointGrid(s, mode, scale); });
      add(base + (mode == 2 ? "cv::remap LINEAR" : "cv::remap CUBIC"), [=](benchmark::State& s) {
        Remap(s, mode == 2 ? cv::INTER_LINEAR : cv::INTER_CUBIC, scale);
      });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // RIPInitialize reports success as 1, while VIPS_INIT returns nonzero on failure. Both must be
  // up before any benchmark runs, and they are shut down in reverse order.
  if (RIPInitialize() != 1 || VIPS_INIT(argv[0])) return 1;
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vips_shutdown();
  RIPShutdown();
  return 0;
}
