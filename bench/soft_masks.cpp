// Soft-mask operations beside what a user would otherwise call, on 8192 x
// 8192 soft masks, one buffer and tiled (half the tiles solid where noted):
// the threshold against cv::threshold, the subtraction against cv::subtract,
// the product against a plain loop of the same integer arithmetic (and
// cv::multiply with scale 1/255, whose rounding differs), the difference of
// two RGB images against cv::compare plus a reduction over the channels, the
// bounding box from pixels and from a fresh encoding against
// cv::boundingRect(cv::findNonZero), the encoding against cv::findNonZero as
// a scan baseline, and the stencil against cv::Mat::setTo with a mask; the
// threshold and the subtraction also against libvips (vips_relational_const,
// vips_subtract cast back to bytes), one thread, results written to memory.
// Heap allocations per call are printed as the counter "allocs".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>
#include <vips/vips.h>

#include "alloc_count.h"
#include "core/startup/tables.h"
#include "library_setup.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/rop.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// Side of the masks, 64 MiB each. Code below divides it by 8 for the stencil rows and by 4 for
// kRgbH, so it has to stay a multiple of 8.
constexpr int32_t kN = 8192;

using bench::Setup;

// Values: random bytes, or with `sparse` a few non-zero pixels near the
// middle (what a bounding box is searched for).
std::vector<uint8_t> Values(int32_t w, int32_t h, unsigned seed, bool sparse) {
  // The same seed gives the same bytes, which is how a library benchmark and its peers come to
  // work on equal input.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(static_cast<size_t>(w) * h, 0);
  if (sparse) {
    for (int i = 0; i < 64; ++i) {
      // Rows and columns both fall in 2048 .. 6143 for the 8192 size. Positions may coincide, so
      // there are at most 64 non-zero pixels.
      v[static_cast<size_t>(h / 4 + rng() % (h / 2)) * w + w / 4 + rng() % (w / 2)] = 200;
    }
  } else {
    for (auto& b : v) b = static_cast<uint8_t>(rng());
  }
  return v;
}

ImagePtr MakeImage(uint32_t type, const std::vector<uint8_t>& bytes, int pixelBytes, int32_t w,
                   int32_t h) {
  // The caller owns the image through the smart pointer. The buffer must hold w * h * pixelBytes
  // bytes in rows without padding; the cast is there because the setter takes a non-const pointer.
  ImagePtr image(RIPCreateImageEx2(type, w, h, 0, 0, 1, nullptr, nullptr));
  RIPSetImageData(image.get(), 0, 0, w, h, w * pixelBytes, const_cast<uint8_t*>(bytes.data()), 0);
  return image;
}

// Half the tiles of a tiled soft mask become solid (alternate tile columns,
// 0 or 255).
void SolidHalf(_RIMAGE* mask) {
  // With a single column of tiles there is nothing to alternate, so the mask stays as it is.
  if (mask->numXTiles < 2) return;
  for (int32_t ty = 0; ty < mask->numYTiles; ++ty) {
    for (int32_t tx = 0; tx < mask->numXTiles; tx += 2) {
      const RECT& r = mask->tiles[ty][tx].rect;
      // Tile rectangles include both ends, hence the + 1 on width and height, and bottom is the
      // starting row. The value forms a checkerboard over the chosen columns: tile (0, 0) gets 0,
      // (2, 0) gets 255 and (0, 1) gets 255.
      RIPSetSoftMaskRect(mask, r.left, r.bottom, r.right - r.left + 1, r.top - r.bottom + 1,
                         (tx / 2 + ty) % 2 ? 255 : 0);
    }
  }
}

// Call it after the timed loop, when iterations() holds the full count, with a reading taken just
// before the loop. The counter is then the average per iteration, without the set-up.
void Allocs(benchmark::State& state, uint64_t before) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(bench::AllocationCount() - before) /
                         static_cast<double>(state.iterations()));
}

// range(0): 0 one buffer, 1 tiled, 2 tiled with half the tiles solid.
ImagePtr SoftMask(const benchmark::State& state, unsigned seed, bool sparse) {
  // Only the value 2 is handled here; tiling itself is requested through Setup, so callers
  // construct that before they call this.
  ImagePtr m = MakeImage(R_IMG_SOFTMASK, Values(kN, kN, seed, sparse), 1, kN, kN);
  if (state.range(0) == 2) SolidHalf(m.get());
  return m;
}

void BM_Threshold_Ours(benchmark::State& state) {
  Setup setup(state.range(0) != 0);
  ImagePtr m = SoftMask(state, 1, false);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state)
    benchmark::DoNotOptimize(RIPSoftMaskThreshold(nullptr, m.get(), 0, 0, kN, kN, 128));
  Allocs(state, before);
}
void BM_Threshold_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat src(kN, kN, CV_8U, Values(kN, kN, 1, false).data()), dst;
  src = src.clone();
  // 127 is the same limit as 128 in the library call, since OpenCV keeps values strictly above the
  // threshold. The matrix is its own output, so from the second iteration on it holds only 0 and
  // 255, which a further pass leaves unchanged.
  for (auto _ : state) cv::threshold(src, src, 127, 255, cv::THRESH_BINARY);
}

void BM_Minus_Ours(benchmark::State& state) {
  Setup setup(state.range(0) != 0);
  // Different seeds, so the two operands are unrelated; the OpenCV and vips versions use the same
  // pair.
  ImagePtr d = SoftMask(state, 1, false), s = SoftMask(state, 2, false);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPMinusSoftMaskEx(nullptr, d.get(), 0, 0, s.get(), 0, 0, kN, kN));
  }
  Allocs(state, before);
}
void BM_Minus_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  // The matrix constructor only points at the vector's bytes, and that temporary vector dies at
  // the end of the statement. The clone must therefore stay in the same expression.
  cv::Mat d = cv::Mat(kN, kN, CV_8U, Values(kN, kN, 1, false).data()).clone();
  cv::Mat s = cv::Mat(kN, kN, CV_8U, Values(kN, kN, 2, false).data()).clone();
  // The difference goes back into d and saturates at 0. A pixel of 200 with s = 90 runs through
  // 110, 20 and then 0 over the iterations.
  for (auto _ : state) cv::subtract(d, s, d);
}

// libvips on one thread, its cache off, each call's result written to
// memory (vips evaluates lazily).
bool StartVips(benchmark::State& state) {
  // The static runs the start-up once per process, however many vips benchmarks call this, and
  // remembers a failure too.
  static const bool started = [] {
    if (VIPS_INIT("bench") != 0) return false;
    // With no operation cache an iteration cannot be answered from an earlier result.
    vips_cache_set_max(0);
    return true;
  }();
  // Marks the run as failed, but the caller still has to return before its loop, which is what the
  // false result is for.
  if (!started) state.SkipWithError("vips did not start");
  vips_concurrency_set(1);
  return started;
}

// Takes over the caller's reference to out and drops it, also when the write fails. The evaluation
// happens in the write, so this call has to be inside the timed loop. into must already have the
// image's size in bytes, because its size decides how much is copied.
void WriteOut(VipsImage* out, std::vector<uint8_t>& into) {
  if (out == nullptr) return;
  void* bytes = vips_image_write_to_memory(out, nullptr);
  if (bytes != nullptr) {
    std::memcpy(into.data(), bytes, into.size());
    // The buffer comes from the GLib allocator and belongs to the caller, so it needs g_free, not
    // free or delete.
    g_free(bytes);
  }
  g_object_unref(out);
}

void BM_Threshold_Vips(benchmark::State& state) {
  if (!StartVips(state)) return;
  std::vector<uint8_t> src = Values(kN, kN, 1, false), dst(src.size());
  for (auto _ : state) {
    // vips does not copy these bytes, so src has to outlive the image and everything computed from
    // it.
    VipsImage* in = vips_image_new_from_memory(src.data(), src.size(), kN, kN, 1, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    // value >= 128 gives 255, else 0, as bytes.
    if (vips_moreeq_const1(in, &out, 128.0, nullptr) == 0) WriteOut(out, dst);
    g_object_unref(in);
    benchmark::ClobberMemory();
  }
}

void BM_Minus_Vips(benchmark::State& state) {
  if (!StartVips(state)) return;
  std::vector<uint8_t> d = Values(kN, kN, 1, false), s = Values(kN, kN, 2, false), out(d.size());
  for (auto _ : state) {
    VipsImage* a = vips_image_new_from_memory(d.data(), d.size(), kN, kN, 1, VIPS_FORMAT_UCHAR);
    VipsImage* b = vips_image_new_from_memory(s.data(), s.size(), kN, kN, 1, VIPS_FORMAT_UCHAR);
    // Both start as null because either call may fail. diff is released below whether or not the
    // cast succeeded, while bytes is handed to WriteOut, which releases it.
    VipsImage* diff = nullptr;
    VipsImage* bytes = nullptr;
    // The signed difference, clipped back into bytes by the cast.
    if (vips_subtract(a, b, &diff, nullptr) == 0 &&
        vips_cast(diff, &bytes, VIPS_FORMAT_UCHAR, nullptr) == 0) {
      // The result goes to a separate buffer, so d keeps its values and every iteration subtracts
      // from the same input. A pixel of 50 minus 80 gives -30 and is clipped to 0.
      WriteOut(bytes, out);
    }
    if (diff != nullptr) g_object_unref(diff);
    g_object_unref(b);
    g_object_unref(a);
    benchmark::ClobberMemory();
  }
}

void BM_Mult_Ours(benchmark::State& state) {
  Setup setup(state.range(0) != 0);
  ImagePtr d = SoftMask(state, 1, false), s = SoftMask(state, 2, false);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPMultSoftMaskEx(nullptr, d.get(), 0, 0, s.get(), 0, 0, kN, kN, 0));
  }
  Allocs(state, before);
}
void BM_Mult_PlainLoop(benchmark::State& state) {
  // No image is made in this benchmark; what the loop uses from the library is Div255Table.
  Setup setup(false);
  std::vector<uint8_t> d = Values(kN, kN, 1, false), s = Values(kN, kN, 2, false);
  for (auto _ : state) {
    // The index is the int product of two bytes, so it reaches 255 * 255 = 65025. The result is
    // stored back into d and feeds the next iteration.
    for (size_t i = 0; i < d.size(); ++i) d[i] = Div255Table[d[i] * s[i]];
    benchmark::ClobberMemory();
  }
}
void BM_Mult_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat d = cv::Mat(kN, kN, CV_8U, Values(kN, kN, 1, false).data()).clone();
  cv::Mat s = cv::Mat(kN, kN, CV_8U, Values(kN, kN, 2, false).data()).clone();
  for (auto _ : state) cv::multiply(d, s, d, 1.0 / 255);
}

// Two RGB images equal but for noise in a tenth of the pixels.
std::vector<uint8_t> RgbValues(unsigned seed) {
  // Three bytes for each pixel of a kN by kN / 4 image. The divisor has to agree with kRgbH, or
  // MakeImage would be given the wrong number of bytes.
  std::vector<uint8_t> v(static_cast<size_t>(kN) * kN * 3 / 4);
  std::mt19937 rng(seed);
  // The three channels of a pixel get the same value, its index modulo 251. A row of 8192 pixels
  // is not a multiple of 251, so each row starts 160 steps further on.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i / 3 % 251);
  // The draws pick bytes, not pixels, and change the value by 1, the smallest difference there is.
  // A byte drawn twice returns to its old value. Both seeds add noise to the same pattern, so the
  // images differ where either was changed.
  for (size_t i = 0; i < v.size() / 10; ++i) v[rng() % v.size()] ^= 1;
  return v;
}
constexpr int32_t kRgbH = kN / 4;

void BM_Difference_Ours(benchmark::State& state) {
  Setup setup(state.range(0) != 0);
  ImagePtr a = MakeImage(R_IMG_RGB24, RgbValues(1), 3, kN, kRgbH);
  ImagePtr b = MakeImage(R_IMG_RGB24, RgbValues(2), 3, kN, kRgbH);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    // The call builds a new mask each time and the smart pointer destroys it at the end of the
    // iteration, so both are part of the measured time.
    ImagePtr d(RIPConstructDifferenceSoftmask(a.get(), 0, 0, b.get(), 0, 0, kN, kRgbH));
    benchmark::DoNotOptimize(d.get());
  }
  Allocs(state, before);
}
void BM_Difference_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat a = cv::Mat(kRgbH, kN, CV_8UC3, RgbValues(1).data()).clone();
  cv::Mat b = cv::Mat(kRgbH, kN, CV_8UC3, RgbValues(2).data()).clone();
  cv::Mat ne, out;
  for (auto _ : state) {
    cv::compare(a, b, ne, cv::CMP_NE);
    // The reshape makes each pixel a row of three single-channel values, and the maximum over that
    // row is 255 as soon as one channel differs: 0, 255, 0 becomes 255.
    cv::reduce(ne.reshape(1, kRgbH * kN), out, 1, cv::REDUCE_MAX);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_BBox_Pixels(benchmark::State& state) {
  Setup setup(state.range(0) != 0);
  ImagePtr m = MakeImage(R_IMG_SOFTMASK, Values(kN, kN, 3, true), 1, kN, kN);
  RECT box;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(RIPGetSoftMaskBBox(&box, m.get()));
  Allocs(state, before);
}
void BM_BBox_Encoding(benchmark::State& state) {
  Setup setup(state.range(0) != 0);
  ImagePtr m = MakeImage(R_IMG_SOFTMASK, Values(kN, kN, 3, true), 1, kN, kN);
  // Encoded once before the allocation reading and the loop, so the loop measures only the search
  // for the box.
  RIPEncodeSoftMask(m.get(), nullptr);
  RECT box;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(RIPGetSoftMaskBBox(&box, m.get()));
  Allocs(state, before);
}
void BM_BBox_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat m = cv::Mat(kN, kN, CV_8U, Values(kN, kN, 3, true).data()).clone();
  // Declared outside the loop so that its capacity can be reused after the first search.
  std::vector<cv::Point> points;
  for (auto _ : state) {
    cv::findNonZero(m, points);
    benchmark::DoNotOptimize(cv::boundingRect(points));
  }
}

void BM_Encode_Ours(benchmark::State& state) {
  Setup setup(state.range(0) != 0);
  ImagePtr m = SoftMask(state, 4, true);
  // One encoding happens before the count starts, so the loop measures encoding a mask that has
  // already been encoded.
  RIPEncodeSoftMask(m.get(), nullptr);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(RIPEncodeSoftMask(m.get(), nullptr));
  Allocs(state, before);
}
void BM_Encode_FindNonZero(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat m = cv::Mat(kN, kN, CV_8U, Values(kN, kN, 4, true).data()).clone();
  std::vector<cv::Point> points;
  for (auto _ : state) {
    cv::findNonZero(m, points);
    benchmark::DoNotOptimize(points.data());
  }
}

// The stencil: a disc of set bits painted as gray 200 into a gray image.
std::vector<uint8_t> DiscBits() {
  // One bit per pixel, 1024 bytes a row with no padding, which is also the stride passed to
  // RIPSetImageData below.
  const int32_t rowBytes = kN / 8;
  std::vector<uint8_t> bits(static_cast<size_t>(rowBytes) * kN, 0);
  for (int32_t y = 0; y < kN; ++y) {
    for (int32_t x = 0; x < kN; ++x) {
      const int64_t dx = x - kN / 2, dy = y - kN / 2;
      // The centre is (4096, 4096) and the radius 8192 / 3 = 2730; pixels at exactly that distance
      // stay clear.
      if (dx * dx + dy * dy < int64_t{kN / 3} * (kN / 3)) {
        // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x20 in byte 1 of the
        // row.
        bits[static_cast<size_t>(y) * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return bits;
}
void BM_Stencil_Ours(benchmark::State& state) {
  Setup setup(state.range(0) != 0);
  ImagePtr image = MakeImage(R_IMG_GRAY8, Values(kN, kN, 5, false), 1, kN, kN);
  ImagePtr stencil(RIPCreateImageEx2(R_IMG_BW1, kN, kN, 0, 0, 1, nullptr, nullptr));
  std::vector<uint8_t> bits = DiscBits();
  // Set directly and not through MakeImage, whose stride is a whole number of bytes per pixel.
  RIPSetImageData(stencil.get(), 0, 0, kN, kN, kN / 8, bits.data(), 0);
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(200);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RIPStencilArea(nullptr, image.get(), 0, 0, kN, kN, stencil.get(), 0, 0, &gray, 0));
  }
  Allocs(state, before);
}
void BM_Stencil_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat image = cv::Mat(kN, kN, CV_8U, Values(kN, kN, 5, false).data()).clone();
  cv::Mat mask(kN, kN, CV_8U, cv::Scalar(0));
  // The same centre and radius as in DiscBits, drawn by OpenCV as one byte per pixel, so pixels on
  // the rim may differ from the bit version.
  cv::circle(mask, {kN / 2, kN / 2}, kN / 3, cv::Scalar(255), cv::FILLED);
  for (auto _ : state) image.setTo(cv::Scalar(200), mask);
}

// Written without the leading arrow, which each use supplies. The value 2 has a meaning of its own
// only in SoftMask, so this suits just the benchmarks that take their masks from there.
#define SM_ARGS ArgName("tiled")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Threshold_Ours)->SM_ARGS;
BENCHMARK(BM_Threshold_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Threshold_Vips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Minus_Ours)->SM_ARGS;
BENCHMARK(BM_Minus_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Minus_Vips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mult_Ours)->SM_ARGS;
BENCHMARK(BM_Mult_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mult_OpenCV)->Unit(benchmark::kMillisecond);
// No argument 2 here: the images come from MakeImage, which does not look at it, so it would only
// repeat the tiled run.
BENCHMARK(BM_Difference_Ours)->ArgName("tiled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Difference_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BBox_Pixels)->ArgName("tiled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BBox_Encoding)->ArgName("tiled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BBox_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Ours)->SM_ARGS;
BENCHMARK(BM_Encode_FindNonZero)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stencil_Ours)->ArgName("tiled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stencil_OpenCV)->Unit(benchmark::kMillisecond);

}  // namespace

// This main parses the flags and runs the registered benchmarks. Library set-up is left to the
// Setup object inside each benchmark that needs it.
BENCHMARK_MAIN();
