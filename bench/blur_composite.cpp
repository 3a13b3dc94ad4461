// The exact Gaussian blur and the compositing operators beside what a user
// would otherwise call: the blur against a plain loop of the same float
// arithmetic, cv::sepFilter2D on CV_32F with the same kernel (conversions
// timed), cv::GaussianBlur and vips_gaussblur; compositing against a plain
// loop of the same integer arithmetic, pixman (CLEAR, SRC and OVER on
// a8r8g8b8 with an a8 mask) and vips_composite2. 4000 x 3000 RGB and RGB 48,
// one buffer and tiled, one thread and all. Heap allocations per call (through
// operator new) are printed as the counter "allocs".
#include <benchmark/benchmark.h>
#include <omp.h>
#include <pixman.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "alloc_count.h"
#include "core/mt/cpu_count.h"
#include "core/startup/tables.h"
#include "effects/blur/perfect_gaussian.h"
#include "effects/composite/composite.h"
#include "platform/kernel/system_info.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// RandomBytes and AlphaBytes contain literals that fit this size (4000 columns, 12000 bytes a row,
// a ramp from 500 to 3500), so they must change along with it.
constexpr int32_t kW = 4000;
constexpr int32_t kH = 3000;

// Library (and tile manager) for one benchmark, with the thread count of
// every side set to `threads`.
class Setup {
 public:
  // Whether the tile manager runs is what separates tiled from one-buffer cases, as MakeImage asks
  // for the same creation mode in both. The thread count goes to the library, OpenCV and vips. The
  // OpenMP loops do not get it from here and take theirs as an argument.
  Setup(bool tiled, int threads) : tiled_(tiled) {
    RIPInitialize();
    if (tiled_) RIPInitializeTileManager(0, 0, 65536, 256, 0, nullptr, nullptr, nullptr);
    ZndUtils::StdThread::ForceCapConcurrency(static_cast<unsigned>(threads));
    SetForcedCPUCount(threads);
    cv::setNumThreads(threads);
    vips_concurrency_set(threads);
  }
  // Undoes the constructor in reverse, with the tile manager going down before the library. Images
  // must be gone by then, so a case declares its Setup before its images and C++ destroys them in
  // the opposite order. The OpenCV and vips counts stay as set until the next Setup.
  ~Setup() {
    ZndUtils::StdThread::ForceCapConcurrency(0);
    SetForcedCPUCount(0);
    if (tiled_) RIPShutdownTileManager();
    RIPShutdown();
  }

 private:
  bool tiled_;
};

int AllThreads() { return static_cast<int>(GetAffinityProcessorCount()); }
// Reads the third benchmark argument. Both BlurArgs and CompositeArgs keep the thread flag in that
// position, and a new argument must not move it.
int ThreadsOf(const benchmark::State& state) { return state.range(2) == 0 ? 1 : AllThreads(); }

// The same seed gives the same bytes, so each side of a comparison starts from equal input. The
// cast keeps the low 8 bits: the column ramp reaches 3999 / 16 = 249, and adding the row ramp and
// the noise makes the sum wrap past 255.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    // Smooth content with a little noise, like a photograph.
    v[i] = static_cast<uint8_t>((i / 3 % 4000) / 16 + (i / 12000) / 12 + random() % 32);
  }
  return v;
}

// An image of the type filled with `bytes` (whole rows, bottom first).
ImagePtr MakeImage(uint32_t type, const std::vector<uint8_t>& bytes, int pixelBytes) {
  ImagePtr image(RIPCreateImageEx2(type, kW, kH, 0, 0, 1, nullptr, nullptr));
  // A failed creation is handed back as an empty pointer, before any tile is touched.
  if (!image) return image;
  // One loop serves both layouts by walking whatever tiles the image has. `bytes` must hold kW *
  // kH * pixelBytes bytes, and pixelBytes must match the image type.
  for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
    for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
      WVMTileRef* tile = &image->tiles[ty][tx];
      RIPLockTile(tile);
      for (int32_t y = tile->rect.bottom; y <= tile->rect.top; ++y) {
        // Tile rectangles include both edges, hence the + 1 in the width. For a tile with left
        // 100, right 199 and bottom 10 at 3 bytes a pixel, row 12 copies 300 bytes from offset (12
        // * 4000 + 100) * 3 = 144300 to the tile's third row.
        std::memcpy(tile->data + static_cast<size_t>(y - tile->rect.bottom) * tile->bytesPerLine,
                    &bytes[(static_cast<size_t>(y) * kW + tile->rect.left) * pixelBytes],
                    static_cast<size_t>(tile->rect.right - tile->rect.left + 1) * pixelBytes);
      }
      RIPUnlockTile(tile);
    }
  }
  return image;
}

// The counter behind this also covers malloc, calloc and realloc, on every thread. `before` has to
// be read after the warm-up call, or start-up allocations would be spread over the iterations.
void CountAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(bench::AllocationCount() - before) /
                         std::max<int64_t>(1, state.iterations()));
}

// Arguments: sample bytes (1 or 2), sigma, threads (0 one, 1 all), tiled.
void BlurArgs(benchmark::internal::Benchmark* b) {
  // Gives 2 * 3 * 2 = 12 argument sets. Tiled is not among them: the two library cases pass it to
  // BlurOurs directly.
  for (int sampleBytes : {1, 2}) {
    for (int sigma : {1, 4, 16}) {
      for (int threads : {0, 1}) b->Args({sampleBytes, sigma, threads});
    }
  }
  // Wall time is reported because the CPU time of the calling thread would leave out the work of
  // the other threads.
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// ---------------------------------------------------------------------------
// Blur.

void BlurOurs(benchmark::State& state, bool tiled) {
  const int sampleBytes = static_cast<int>(state.range(0));
  const auto sigma = static_cast<float>(state.range(1));
  Setup setup(tiled, ThreadsOf(state));
  ImagePtr image = MakeImage(sampleBytes == 1 ? R_IMG_RGB24 : R_IMG_RGB48,
                             RandomBytes(size_t{kW} * kH * 3 * sampleBytes, 1), 3 * sampleBytes);
  // One call outside the timing on every side: thread pools and first touches.
  RIPPerfectGaussianBlur(image.get(), sigma, static_cast<unsigned>(3 * sigma), true);
  // The blur works in place, so each iteration takes the previous output as its input. The plain
  // loop and both OpenCV cases do the same, while the vips case reads unchanged bytes each time.
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    RIPPerfectGaussianBlur(image.get(), sigma, static_cast<unsigned>(3 * sigma), true);
    benchmark::ClobberMemory();
  }
  CountAllocations(state, before);
}
void BM_Blur_Ours(benchmark::State& state) { BlurOurs(state, false); }
void BM_Blur_OursTiled(benchmark::State& state) { BlurOurs(state, true); }

// Builds the 2 * radius + 1 taps and scales them to a sum of 1, so flat areas keep their level.
// Sigma 1 with radius 3 gives 7 taps. The offset is computed as int64_t because i - radius in
// unsigned would wrap for the left half instead of giving -3, -2, -1.
std::vector<float> Weights(float sigma, unsigned radius) {
  std::vector<float> w(2 * radius + 1);
  float s = 0.0f;
  for (unsigned i = 0; i <= 2 * radius; ++i)
    s += (w[i] = GaussianRawWeight(sigma, int64_t{i} - radius));
  for (float& v : w) v /= s;
  return w;
}

// The same arithmetic as a plain loop over one buffer: each line into a
// zero-padded float copy, sums in tap order vectorised across outputs,
// rounded half away from zero; OpenMP over lines.
template <class T>
void PlainBlur(T* pixels, int channels, const std::vector<float>& w, int threads) {
  const int r = static_cast<int>(w.size() / 2);
  const int taps = static_cast<int>(w.size());
  // Top sample value for the type, used as the clamp before the cast back.
  constexpr float kMax = sizeof(T) == 1 ? 255.0f : 65535.0f;
  // Filters one row or column of n pixels in place. `stride` is counted in samples of T, not
  // bytes: `channels` steps along a row, kW * channels down a column. All input is copied to `pad`
  // first, so writing the results back cannot disturb the taps.
  auto line = [&](T* first, size_t stride, int n, std::vector<float>& pad,
                  std::vector<float>& acc) {
    const size_t count = static_cast<size_t>(n) * channels, margin = size_t(r) * channels;
    // Clears the whole buffer, not just the margins. It is reused from line to line, and after the
    // 4000-pixel rows a 3000-pixel column would otherwise find old samples where its far margin
    // should be zero.
    std::fill(pad.begin(), pad.end(), 0.0f);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < channels; ++c) pad[margin + i * channels + c] = first[i * stride + c];
    }
    std::fill(acc.begin(), acc.begin() + count, 0.0f);
    // Taps run in the outer loop, so each output adds its products in tap order while the inner
    // loop covers neighbouring outputs. Output m reads pad[m + k * channels]; at k = r that offset
    // equals the margin, which is the pixel itself.
    for (int k = 0; k < taps; ++k) {
      const float wk = w[k];
      const float* p = pad.data() + size_t(k) * channels;
      float* a = acc.data();
      for (size_t m = 0; m < count; ++m) a[m] += p[m] * wk;
    }
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < channels; ++c) {
        const float s = std::min(acc[i * channels + c], kMax);
        // The 0.5 is added in double because in float the largest value below 0.5 would round up
        // to 1.0 and turn a 0 into a 1. A sum of 12.5 becomes 13.
        first[i * stride + c] = static_cast<T>(std::trunc(double{s} + 0.5));
      }
    }
  };
  // Sized for the longer side, so the same buffers serve rows and columns. At sigma 16, r is 48
  // and the pad holds (4000 + 96) * 3 = 12288 floats.
  const size_t longest = std::max(kW, kH);
  const size_t padSize = (longest + 2 * r) * channels, accSize = longest * channels;
#pragma omp parallel num_threads(threads)
  {
    // Declared inside the parallel region, so each thread has its own pair and no two lines share
    // a buffer.
    std::vector<float> pad(padSize), acc(accSize);
#pragma omp for schedule(static)
    for (int y = 0; y < kH; ++y) line(pixels + size_t(y) * kW * channels, channels, kW, pad, acc);
#pragma omp for schedule(static)
    // Columns must start from finished rows. The implicit barrier at the end of the row loop
    // ensures that, so a nowait there would break the result.
    for (int x = 0; x < kW; ++x)
      line(pixels + size_t(x) * channels, size_t(kW) * channels, kH, pad, acc);
  }
}

void BM_Blur_PlainLoop(benchmark::State& state) {
  const int sampleBytes = static_cast<int>(state.range(0));
  const auto sigma = static_cast<float>(state.range(1));
  // Kept in a variable because PlainBlur hands it to OpenMP itself.
  const int threads = ThreadsOf(state);
  Setup setup(false, threads);
  std::vector<uint8_t> bytes = RandomBytes(size_t{kW} * kH * 3 * sampleBytes, 1);
  const std::vector<float> w = Weights(sigma, static_cast<unsigned>(3 * sigma));
  PlainBlur(bytes.data(), 3, w, threads);
  for (auto _ : state) {
    if (sampleBytes == 1) {
      PlainBlur(bytes.data(), 3, w, threads);
    } else {
      // The 16-bit samples live in the same byte vector, two bytes each, so the pointer is
      // reinterpreted and the sample count stays kW * kH * 3.
      PlainBlur(reinterpret_cast<uint16_t*>(bytes.data()), 3, w, threads);
    }
    benchmark::ClobberMemory();
  }
}

void BM_Blur_CvSepFilter2D(benchmark::State& state) {
  const int sampleBytes = static_cast<int>(state.range(0));
  const auto sigma = static_cast<float>(state.range(1));
  Setup setup(false, ThreadsOf(state));
  const int type = sampleBytes == 1 ? CV_8UC3 : CV_16UC3;
  std::vector<uint8_t> bytes = RandomBytes(size_t{kW} * kH * 3 * sampleBytes, 1);
  cv::Mat image(kH, kW, type, bytes.data());
  const std::vector<float> w = Weights(sigma, static_cast<unsigned>(3 * sigma));
  // Wraps the weights without copying, so `w` must outlive `kernel`. The const_cast is needed
  // because the Mat constructor takes a non-const pointer.
  const cv::Mat kernel(1, static_cast<int>(w.size()), CV_32F, const_cast<float*>(w.data()));
  cv::Mat f, g;
  image.convertTo(f, CV_32F);
  // Warm-up that also allocates f and g, which the loop then reuses. The constant border is zero,
  // matching the zero padding of the plain loop, and the anchor (-1, -1) means the kernel centre.
  cv::sepFilter2D(f, g, CV_32F, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
  for (auto _ : state) {
    image.convertTo(f, CV_32F);
    cv::sepFilter2D(f, g, CV_32F, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    // The size and type already match, so the result is written back into `bytes` through the Mat
    // header, with rounding and saturation included in the time.
    g.convertTo(image, type);
    benchmark::ClobberMemory();
  }
}

void BM_Blur_CvGaussianBlur(benchmark::State& state) {
  const int sampleBytes = static_cast<int>(state.range(0));
  const auto sigma = static_cast<double>(state.range(1));
  Setup setup(false, ThreadsOf(state));
  std::vector<uint8_t> bytes = RandomBytes(size_t{kW} * kH * 3 * sampleBytes, 1);
  cv::Mat image(kH, kW, sampleBytes == 1 ? CV_8UC3 : CV_16UC3, bytes.data());
  // The same width as the other sides, 2r + 1 with r = 3 sigma: sigma 4 gives 25. OpenCV requires
  // it to be odd.
  const int ksize = 2 * static_cast<int>(3 * sigma) + 1;
  cv::GaussianBlur(image, image, cv::Size(ksize, ksize), sigma, sigma, cv::BORDER_CONSTANT);
  for (auto _ : state) {
    cv::GaussianBlur(image, image, cv::Size(ksize, ksize), sigma, sigma, cv::BORDER_CONSTANT);
    benchmark::ClobberMemory();
  }
}

void BM_Blur_VipsGaussblur(benchmark::State& state) {
  const int sampleBytes = static_cast<int>(state.range(0));
  const auto sigma = static_cast<double>(state.range(1));
  Setup setup(false, ThreadsOf(state));
  std::vector<uint8_t> bytes = RandomBytes(size_t{kW} * kH * 3 * sampleBytes, 1);
  const VipsBandFormat format = sampleBytes == 1 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT;
  // min_ampl at the weight of offset 3 sigma, so that the mask spans 2r + 1.
  const double minAmpl = std::exp(-4.5) * 0.999;
  for (auto _ : state) {
    // Wraps `bytes` without a copy, so the vector must stay alive until the pipeline has run.
    VipsImage* in = vips_image_new_from_memory(bytes.data(), bytes.size(), kW, kH, 3, format);
    VipsImage* out = nullptr;
    if (vips_gaussblur(in, &out, sigma, "min_ampl", minAmpl, "precision", VIPS_PRECISION_FLOAT,
                       nullptr) == 0) {
      size_t size = 0;
      // vips evaluates lazily: vips_gaussblur only sets up the pipeline, and the pixels are
      // computed by this call. Without it the loop would time almost nothing. The returned buffer
      // belongs to the caller, hence g_free.
      void* result = vips_image_write_to_memory(out, &size);
      g_free(result);
      g_object_unref(out);
    }
    g_object_unref(in);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_Blur_Ours)->Apply(BlurArgs);
BENCHMARK(BM_Blur_OursTiled)->Apply(BlurArgs);
BENCHMARK(BM_Blur_PlainLoop)->Apply(BlurArgs);
BENCHMARK(BM_Blur_CvSepFilter2D)->Apply(BlurArgs);
BENCHMARK(BM_Blur_CvGaussianBlur)->Apply(BlurArgs);
BENCHMARK(BM_Blur_VipsGaussblur)->Apply(BlurArgs);

// ---------------------------------------------------------------------------
// Compositing.

// Arguments: operator, sample bytes, threads (0 one, 1 all).
void CompositeArgs(benchmark::internal::Benchmark* b) {
  // Gives 6 * 2 * 2 = 24 argument sets. The pixman and vips cases skip the ones they do not cover
  // and report them as errors.
  for (int op : {RIPCOMPOSITE_CLEAR, RIPCOMPOSITE_SOURCE, RIPCOMPOSITE_SOURCE_OVER,
                 RIPCOMPOSITE_SOURCE_ATOP, RIPCOMPOSITE_XOR, RIPCOMPOSITE_PLUS}) {
    for (int sampleBytes : {1, 2}) {
      for (int threads : {0, 1}) b->Args({op, sampleBytes, threads});
    }
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// A soft alpha: a ramp across the image with noise, 0 and 255 at its ends.
std::vector<uint8_t> AlphaBytes(unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> a(size_t{kW} * kH);
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      // The ramp crosses 0 at x = 500 and 255 at x = 3500, with noise from -8 to 8. After
      // clamping, columns up to 400 are 0 and those from 3600 on are 255, so the fully transparent
      // and fully opaque paths run as well as the blend.
      const int v = (x - 500) * 255 / 3000 + static_cast<int>(random() % 17) - 8;
      a[size_t(y) * kW + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return a;
}

void CompositeOurs(benchmark::State& state, bool tiled) {
  const auto op = static_cast<RIPCompositeOperationType>(state.range(0));
  const int sampleBytes = static_cast<int>(state.range(1));
  Setup setup(tiled, ThreadsOf(state));
  const uint32_t type = sampleBytes == 1 ? R_IMG_RGB24 : R_IMG_RGB48;
  const int pixel = 3 * sampleBytes;
  ImagePtr dest = MakeImage(type, RandomBytes(size_t{kW} * kH * pixel, 1), pixel);
  ImagePtr source = MakeImage(type, RandomBytes(size_t{kW} * kH * pixel, 2), pixel);
  // `da` is the master copy of the destination alpha. Compositing changes the image made from it,
  // and the loop makes a fresh one from `da` each time.
  const std::vector<uint8_t> da = AlphaBytes(3), sa = AlphaBytes(4);
  ImagePtr destAlpha = MakeImage(R_IMG_SOFTMASK, da, 1);
  ImagePtr sourceAlpha = MakeImage(R_IMG_SOFTMASK, sa, 1);
  // Summed call by call instead of taken across the whole loop, since the alpha image rebuilt in
  // each iteration allocates memory that is not part of the call being measured.
  uint64_t allocations = 0;
  for (auto _ : state) {
    // The destination alpha is reset outside the timing, so that every
    // iteration sees the same alphas.
    state.PauseTiming();
    ImagePtr fresh = MakeImage(R_IMG_SOFTMASK, da, 1);
    // After the swap `fresh` holds the used alpha, and resetting it here frees that image while
    // the timer is still paused.
    destAlpha.swap(fresh);
    fresh.reset();
    state.ResumeTiming();
    const uint64_t before = bench::AllocationCount();
    CompositeImages(nullptr, dest.get(), 0, 0, destAlpha.get(), 0, 0, source.get(), 0, 0,
                    sourceAlpha.get(), 0, 0, kW, kH, op, state.range(2) != 0 ? 1 : 0);
    allocations += bench::AllocationCount() - before;
    benchmark::ClobberMemory();
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations) /
                                                std::max<int64_t>(1, state.iterations()));
}
void BM_Composite_Ours(benchmark::State& state) { CompositeOurs(state, false); }
void BM_Composite_OursTiled(benchmark::State& state) { CompositeOurs(state, true); }

// The same arithmetic in plain loops over one buffer per image.
template <class T>
void PlainCompositeRun(int op, T* d, uint8_t* da, const T* s, const uint8_t* sa, size_t pixels) {
  // Maps a product of two 8-bit values back to 0..255. The index is wD + wS, at most 255 * 255 =
  // 65025 for the two operators that use it.
  const uint8_t* t = Div255Table;
  // Full scale of a colour sample. The 32-bit arithmetic below just fits: 65535 * 65025 =
  // 4261413375, under 2^32, so larger weights would need a wider type.
  constexpr uint32_t M = sizeof(T) == 1 ? 255 : 65535;
  for (size_t i = 0; i < pixels; ++i, d += 3, s += 3) {
    const uint32_t aD = da[i], aS = sa[i];
    uint32_t a = 0, wD = 0, wS = 0;
    switch (op) {
      // `continue` inside the switch goes to the next pixel and still advances d and s. The colour
      // is left as it was and only the alpha is cleared.
      case RIPCOMPOSITE_CLEAR: da[i] = 0; continue;
      case RIPCOMPOSITE_SOURCE:
        da[i] = static_cast<uint8_t>(aS);
        // Colour is copied only where the source alpha is not zero, so fully transparent pixels
        // keep the old destination colour.
        if (aS != 0) d[0] = s[0], d[1] = s[1], d[2] = s[2];
        continue;
      // Over, atop and xor use weights on a 255 * 255 scale. For aD = 255 and aS = 128, wD is
      // 32385 and wS is 32640, which add up to 65025, the index for the new alpha.
      case RIPCOMPOSITE_SOURCE_OVER: wD = (255 - aS) * aD, wS = 255 * aS, a = t[wD + wS]; break;
      case RIPCOMPOSITE_SOURCE_ATOP: wD = (255 - aS) * aD, wS = aD * aS, a = aD; break;
      case RIPCOMPOSITE_XOR: wD = (255 - aS) * aD, wS = (255 - aD) * aS, a = t[wD + wS]; break;
      // Plus weights each colour by its own alpha and caps the alpha sum at 255. Any operator not
      // listed above lands here as well.
      default: wD = aD, wS = aS, a = std::min(aD + aS, 255u); break;
    }
    da[i] = static_cast<uint8_t>(a);
    // With a zero result alpha the colour does not matter and stays unchanged. This also keeps a
    // zero w out of the division below, which for the operators that look up their alpha depends
    // on t[0] being 0.
    if (a == 0) continue;
    const uint32_t w = wD + wS;
    for (int c = 0; c < 3; ++c) {
      const uint32_t p = d[c] * wD + s[c] * wS;
      // Adding q / M moves the rounding point from down near black to up near full scale. The
      // minus 1 in the upper half stops an overflow: with w = 255 and p = 65025, q / M is 254 and
      // the result is 65279 / 255 = 255, while without it 65280 / 255 = 256 would be stored as 0.
      const uint32_t q = p > M * w / 2 ? p - 1 : p;
      d[c] = static_cast<T>((p + q / M) / w);
    }
  }
}

// Split in two halves when threaded, as the tile parser splits.
template <class T>
void PlainComposite(int op, T* d, uint8_t* da, const T* s, const uint8_t* sa, int threads) {
  const size_t half = size_t{kW} * (kH / 2), pixels = size_t{kW} * kH;
#pragma omp parallel for num_threads(threads > 1 ? 2 : 1) schedule(static)
  // There are two parts at any thread count: one thread runs them in turn, and more than two bring
  // nothing. Colour pointers advance by 3 samples a pixel, alpha pointers by 1.
  for (int part = 0; part < 2; ++part) {
    const size_t first = part == 0 ? 0 : half, count = part == 0 ? half : pixels - half;
    PlainCompositeRun(op, d + first * 3, da + first, s + first * 3, sa + first, count);
  }
}

void BM_Composite_PlainLoop(benchmark::State& state) {
  const int op = static_cast<int>(state.range(0));
  const int sampleBytes = static_cast<int>(state.range(1));
  const int threads = ThreadsOf(state);
  Setup setup(false, threads);
  std::vector<uint8_t> d = RandomBytes(size_t{kW} * kH * 3 * sampleBytes, 1);
  const std::vector<uint8_t> s = RandomBytes(size_t{kW} * kH * 3 * sampleBytes, 2);
  const std::vector<uint8_t> da0 = AlphaBytes(3), sa = AlphaBytes(4);
  std::vector<uint8_t> da = da0;
  for (auto _ : state) {
    state.PauseTiming();
    // Restores the alpha outside the timing, as the library case does. The colours are not
    // restored and carry over from one iteration to the next.
    da = da0;
    state.ResumeTiming();
    if (sampleBytes == 1) {
      PlainComposite(op, d.data(), da.data(), s.data(), sa.data(), threads);
    } else {
      PlainComposite(op, reinterpret_cast<uint16_t*>(d.data()), da.data(),
                     reinterpret_cast<const uint16_t*>(s.data()), sa.data(), threads);
    }
    benchmark::ClobberMemory();
  }
}

// pixman on a8r8g8b8 with an a8 mask: the same job on premultiplied pixels.
void BM_Composite_Pixman(benchmark::State& state) {
  const int op = static_cast<int>(state.range(0));
  // Creates no Setup, since neither the library nor its thread counts are used here. Argument sets
  // with 16-bit samples or several threads end before anything is allocated.
  if (state.range(1) != 1 || state.range(2) != 0) {
    state.SkipWithError("pixman: 8-bit, one thread only");
    return;
  }
  const pixman_op_t pop = op == RIPCOMPOSITE_CLEAR         ? PIXMAN_OP_CLEAR
                          : op == RIPCOMPOSITE_SOURCE      ? PIXMAN_OP_SRC
                          : op == RIPCOMPOSITE_SOURCE_ATOP ? PIXMAN_OP_ATOP
                          : op == RIPCOMPOSITE_XOR         ? PIXMAN_OP_XOR
                          : op == RIPCOMPOSITE_PLUS        ? PIXMAN_OP_ADD
                                                           : PIXMAN_OP_OVER;
  std::vector<uint32_t> d(size_t{kW} * kH), s(size_t{kW} * kH);
  std::mt19937 random(5);
  // Forcing alpha to 255 keeps random colours valid as premultiplied pixels, where no colour may
  // exceed its alpha. Partial coverage then comes from the a8 mask, which scales the source before
  // the operator is applied.
  for (uint32_t& v : d) v = random() | 0xFF000000u;
  for (uint32_t& v : s) v = random() | 0xFF000000u;
  std::vector<uint8_t> mask = AlphaBytes(4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, d.data(), kW * 4);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, s.data(), kW * 4);
  pixman_image_t* msk =
      pixman_image_create_bits(PIXMAN_a8, kW, kH, reinterpret_cast<uint32_t*>(mask.data()), kW);
  for (auto _ : state) {
    pixman_image_composite32(pop, src, msk, dst, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(msk);
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

void BM_Composite_VipsComposite2(benchmark::State& state) {
  if (state.range(0) != RIPCOMPOSITE_SOURCE_OVER) {
    state.SkipWithError("vips: source-over only");
    return;
  }
  const int sampleBytes = static_cast<int>(state.range(1));
  Setup setup(false, ThreadsOf(state));
  const VipsBandFormat format = sampleBytes == 1 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT;
  // Four bands each: colour and alpha interleaved, as vips wants them.
  auto interleave = [&](unsigned seed, unsigned alphaSeed) {
    const std::vector<uint8_t> colour = RandomBytes(size_t{kW} * kH * 3 * sampleBytes, seed);
    const std::vector<uint8_t> alpha = AlphaBytes(alphaSeed);
    std::vector<uint8_t> out(size_t{kW} * kH * 4 * sampleBytes);
    for (size_t i = 0; i < size_t{kW} * kH; ++i) {
      std::memcpy(&out[i * 4 * sampleBytes], &colour[i * 3 * sampleBytes], 3 * sampleBytes);
      out[i * 4 * sampleBytes + 3 * sampleBytes] = alpha[i];
      // Repeats the alpha byte in both halves of the 16-bit sample, which multiplies it by 257:
      // 255 becomes 65535 and 128 becomes 32896.
      if (sampleBytes == 2) out[i * 8 + 7] = alpha[i];
    }
    return out;
  };
  std::vector<uint8_t> base = interleave(1, 3), over = interleave(2, 4);
  for (auto _ : state) {
    VipsImage* rawA = vips_image_new_from_memory(base.data(), base.size(), kW, kH, 4, format);
    VipsImage* rawB = vips_image_new_from_memory(over.data(), over.size(), kW, kH, 4, format);
    const VipsInterpretation space =
        sampleBytes == 1 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_RGB16;
    VipsImage *a = nullptr, *b = nullptr, *out = nullptr;
    // An image made from raw memory does not say what its bands mean, so the copy tags it as sRGB
    // or RGB16 before compositing. The copies hold their own references to the raw images, which
    // can therefore be released right away.
    vips_copy(rawA, &a, "interpretation", space, nullptr);
    vips_copy(rawB, &b, "interpretation", space, nullptr);
    g_object_unref(rawA);
    g_object_unref(rawB);
    // Either copy may have failed, so each pointer is tested before its release. SkipWithError
    // does not leave the loop by itself, hence the break.
    if (a == nullptr || b == nullptr ||
        vips_composite2(a, b, &out, VIPS_BLEND_MODE_OVER, nullptr) != 0) {
      state.SkipWithError(vips_error_buffer());
      if (a) g_object_unref(a);
      if (b) g_object_unref(b);
      break;
    }
    {
      VipsImage* cast = nullptr;
      // The cast makes the result match the input format. As with the blur, the pixels are
      // computed only when the image is written to memory, so that call has to stay in the timed
      // loop.
      if (vips_cast(out, &cast, format, nullptr) == 0) {
        size_t size = 0;
        g_free(vips_image_write_to_memory(cast, &size));
        g_object_unref(cast);
      }
      g_object_unref(out);
    }
    // Released on every pass that did not break out, because the pipeline is built anew each
    // iteration and would otherwise pile up.
    g_object_unref(b);
    g_object_unref(a);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_Composite_Ours)->Apply(CompositeArgs);
BENCHMARK(BM_Composite_OursTiled)->Apply(CompositeArgs);
BENCHMARK(BM_Composite_PlainLoop)->Apply(CompositeArgs);
BENCHMARK(BM_Composite_Pixman)->Apply(CompositeArgs);
BENCHMARK(BM_Composite_VipsComposite2)->Apply(CompositeArgs);

}  // namespace

int main(int argc, char** argv) {
  // vips has to be initialised before any of its calls, including the thread setting in Setup,
  // which is why this program has its own main.
  if (VIPS_INIT(argv[0]) != 0) return 1;
  // Turns off the vips operation cache, so an iteration cannot be answered with a result kept from
  // an earlier one.
  vips_cache_set_max(0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
