#include "effects/blur/perfect_gaussian.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "core/alloc/alloc.h"
#include "core/format/pixel_format.h"
#include "core/simd/instruction_level.h"
#include "core/tiles/tile_grid.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/image_reader.h"

float GaussianRawWeight(float sigma, int64_t x) {
  const float d = (sigma * 2.0f) * sigma;
  const float n = sigma * 2.5066283f;
  const auto fx = static_cast<float>(x);
  const float exponent = -fx * fx / d;
  return static_cast<float>(std::exp(static_cast<double>(exponent))) / n;
}

bool BuildGaussianKernel(GaussianKernel* kernel, float sigma, unsigned radius, bool keepNormalised,
                         uint32_t longestLine) {
  if (kernel == nullptr || !(sigma > 0.0f) || !std::isfinite(sigma)) return false;
  if (radius > static_cast<unsigned>(std::numeric_limits<int32_t>::max())) return false;
  if (longestLine == 0) return false;
  const float centre = GaussianRawWeight(sigma, 0);
  if (!(centre > 0.0f) || !std::isfinite(centre)) return false;

  // The weights fall with |x| (every step of their computation is monotonic),
  // so past the last offset whose weight is above 0 all of them are exactly 0
  // and add nothing to S or to any sum: find that offset by bisection.
  uint32_t low = 0, high = radius;
  while (low < high) {
    const uint32_t mid = low + (high - low + 1) / 2;
    if (GaussianRawWeight(sigma, mid) > 0.0f) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  const uint32_t nonZero = low;

  // S in tap order; the leading zero taps leave it at 0.
  float sum = 0.0f;
  for (int64_t x = -int64_t{nonZero}; x <= int64_t{nonZero}; ++x) {
    sum += GaussianRawWeight(sigma, x);
  }
  if (!(sum > 0.0f) || !std::isfinite(sum)) return false;

  // Offsets beyond the longest line never meet a sample; normalised weights
  // that come out as 0 add nothing either.
  uint32_t reach = std::min(nonZero, longestLine - 1);
  while (reach > 0 && !(GaussianRawWeight(sigma, reach) / sum > 0.0f)) --reach;

  try {
    kernel->weights.assign(size_t{2} * reach + 1, 0.0f);
  } catch (const std::bad_alloc&) { return false; }
  for (uint32_t k = 0; k <= 2 * reach; ++k) {
    kernel->weights[k] = GaussianRawWeight(sigma, int64_t{k} - reach) / sum;
  }
  kernel->radius = radius;
  kernel->taps = uint64_t{2} * radius + 1;
  kernel->rawSum = sum;
  kernel->reach = reach;
  kernel->keepNormalised = keepNormalised;
  return true;
}

void GaussianSumsPlain(const float* in, const float* weights, uint32_t taps, uint32_t stride,
                       float* out, size_t count) {
  for (size_t m = 0; m < count; ++m) {
    float s = 0.0f;
    for (uint32_t k = 0; k < taps; ++k) s += in[m + size_t{k} * stride] * weights[k];
    out[m] = s;
  }
}

namespace {

// The blur's kernels for the instruction level, filled once when first used
// (and again by the tests' level cap).
struct GaussianKernels {
  GaussianSumsFn sums;
  void (*toFloats8)(const uint8_t*, float*, size_t);
  void (*toFloats16)(const uint16_t*, float*, size_t);
  void (*fromSums8)(const float*, uint8_t*, size_t, bool, float);
  void (*fromSums16)(const float*, uint16_t*, size_t, bool, float);
};

GaussianKernels g_gaussianKernels;

void FillGaussianKernels(RInstructionLevel level) {
  g_gaussianKernels =
      level >= RInstructionLevel::kAVX2
          ? GaussianKernels{GaussianSumsAVX2, GaussianToFloatsAVX2, GaussianToFloatsAVX2,
                            GaussianFromSumsAVX2, GaussianFromSumsAVX2}
          : GaussianKernels{GaussianSumsSSE41, GaussianToFloatsSSE41, GaussianToFloatsSSE41,
                            GaussianFromSumsSSE41, GaussianFromSumsSSE41};
}

const GaussianKernels& Conversions() {
  static const bool registered = RegisterKernelTable(FillGaussianKernels);
  (void)registered;
  return g_gaussianKernels;
}

}  // namespace

GaussianSumsFn GetGaussianSums() { return Conversions().sums; }

void GaussianToFloats(const uint8_t* in, float* out, size_t count) {
  Conversions().toFloats8(in, out, count);
}
void GaussianToFloats(const uint16_t* in, float* out, size_t count) {
  Conversions().toFloats16(in, out, count);
}
void GaussianFromSums(const float* sums, uint8_t* out, size_t count, bool keep, float divisor) {
  Conversions().fromSums8(sums, out, count, keep, divisor);
}
void GaussianFromSums(const float* sums, uint16_t* out, size_t count, bool keep, float divisor) {
  Conversions().fromSums16(sums, out, count, keep, divisor);
}

namespace {

template <class T>
constexpr int kSampleMax = std::numeric_limits<T>::max();

// Rounds a sum half away from zero and clamps it to the sample range. Sums
// are never negative: trunc(s + 0.5) in double equals the integer part plus
// one when the (exactly computed) fraction is at least 0.5.
template <class T>
inline T RoundSample(float s) {
  s = std::min(s, static_cast<float>(kSampleMax<T>) + 1.0f);
  const auto whole = static_cast<int32_t>(s);
  const int32_t v = whole + ((s - static_cast<float>(whole)) >= 0.5f ? 1 : 0);
  return static_cast<T>(std::min(v, kSampleMax<T>));
}

}  // namespace

template <class T>
void GaussianToFloatsPlain(const T* in, float* out, size_t count) {
  for (size_t m = 0; m < count; ++m) out[m] = static_cast<float>(in[m]);
}

template <class T>
void GaussianFromSumsPlain(const float* sums, T* out, size_t count, bool keep, float divisor) {
  if (keep) {
    for (size_t m = 0; m < count; ++m) out[m] = RoundSample<T>(sums[m]);
  } else {
    for (size_t m = 0; m < count; ++m) out[m] = RoundSample<T>(sums[m] / divisor);
  }
}

template void GaussianToFloatsPlain<uint8_t>(const uint8_t*, float*, size_t);
template void GaussianToFloatsPlain<uint16_t>(const uint16_t*, float*, size_t);
template void GaussianFromSumsPlain<uint8_t>(const float*, uint8_t*, size_t, bool, float);
template void GaussianFromSumsPlain<uint16_t>(const float*, uint16_t*, size_t, bool, float);

template <class T, int Channels>
void GaussianConvolveLine(const GaussianKernel& kernel, const T* in, T* out, uint32_t n,
                          const GaussianScratch& scratch, GaussianSumsFn sums) {
  if (n == 0) return;
  const uint32_t reach = std::min(kernel.reach, n - 1);
  const size_t margin = size_t{reach} * Channels;
  const size_t count = size_t{n} * Channels;
  float* padded = scratch.padded;
  std::fill(padded, padded + margin, 0.0f);
  GaussianToFloats(in, padded + margin, count);
  std::fill(padded + margin + count, padded + 2 * margin + count + kGaussianSlack, 0.0f);

  sums(padded, kernel.weights.data() + (kernel.reach - reach), 2 * reach + 1, Channels,
       scratch.sums, count);
  GaussianFromSums(scratch.sums, out, count, kernel.keepNormalised, kernel.rawSum);
}

template <class T, int Channels>
void GaussianConvolveLineReference(const std::vector<float>& fullWeights, float rawSum,
                                   bool keepNormalised, const T* in, T* out, uint32_t n) {
  const auto r = static_cast<int64_t>(fullWeights.size() / 2);
  std::vector<T> result(size_t{n} * Channels);
  for (int64_t i = 0; i < n; ++i) {
    for (int c = 0; c < Channels; ++c) {
      float sum = 0.0f;
      for (int64_t j = std::max<int64_t>(0, i - r); j <= std::min<int64_t>(n - 1, i + r); ++j) {
        sum += static_cast<float>(in[j * Channels + c]) * fullWeights[j - i + r];
      }
      if (!keepNormalised) sum /= rawSum;
      double v = static_cast<double>(sum);
      v = v > 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
      v = std::clamp(v, 0.0, static_cast<double>(kSampleMax<T>));
      result[i * Channels + c] = static_cast<T>(v);
    }
  }
  std::copy(result.begin(), result.end(), out);
}

#define QMKRIP_GAUSSIAN_LINE(T, C)                                                          \
  template void GaussianConvolveLine<T, C>(const GaussianKernel&, const T*, T*, uint32_t,   \
                                           const GaussianScratch&, GaussianSumsFn);         \
  template void GaussianConvolveLineReference<T, C>(const std::vector<float>&, float, bool, \
                                                    const T*, T*, uint32_t);
QMKRIP_GAUSSIAN_LINE(uint8_t, 1)
QMKRIP_GAUSSIAN_LINE(uint8_t, 3)
QMKRIP_GAUSSIAN_LINE(uint8_t, 4)
QMKRIP_GAUSSIAN_LINE(uint16_t, 1)
QMKRIP_GAUSSIAN_LINE(uint16_t, 3)
QMKRIP_GAUSSIAN_LINE(uint16_t, 4)
#undef QMKRIP_GAUSSIAN_LINE

namespace {

// One line convolution per image-type group, on the line buffer in place.
using LineFn = void (*)(const GaussianKernel&, uint8_t* line, uint32_t n, const GaussianScratch&,
                        GaussianSumsFn);

template <class T, int Channels>
void ConvolveInPlace(const GaussianKernel& kernel, uint8_t* line, uint32_t n,
                     const GaussianScratch& scratch, GaussianSumsFn sums) {
  T* samples = reinterpret_cast<T*>(line);
  GaussianConvolveLine<T, Channels>(kernel, samples, samples, n, scratch, sums);
}

// Columns are convolved in strips of adjacent columns within one tile
// column: the strip's rows are gathered side by side into one float buffer
// (padded with `reach` zero rows above and below), so that the sums of every
// column of the strip run in one pass of the vector kernel with the row
// length as its stride. Each output is the same sum, in the same order, as
// the convolution of its own column.
struct ColumnStrip {
  int32_t tileColumn;
  int32_t left;   // first column
  int32_t width;  // columns
};

// Pixels per strip: up to 256 floats of every row, fewer for tall images so
// that a thread's strip buffer stays within about 4 MB.
int32_t StripPixels(int channels, uint32_t height, uint32_t reach) {
  constexpr uint64_t kBudgetFloats = (4u << 20) / sizeof(float);
  const uint64_t rows = uint64_t{height} + 2 * uint64_t{reach};
  const uint64_t floats = std::clamp<uint64_t>(kBudgetFloats / rows, 16, 256);
  return static_cast<int32_t>(std::max<uint64_t>(1, floats / static_cast<uint64_t>(channels)));
}

using StripFn = void (*)(const GaussianKernel&, _RIMAGE* image, const ColumnStrip& strip,
                         const GaussianScratch&, GaussianSumsFn);

template <class T, int Channels>
void ConvolveStrip(const GaussianKernel& kernel, _RIMAGE* image, const ColumnStrip& strip,
                   const GaussianScratch& scratch, GaussianSumsFn sums) {
  const auto n = static_cast<uint32_t>(image->height);
  const uint32_t reach = std::min(kernel.reach, n - 1);
  const size_t rowFloats = size_t(strip.width) * Channels;
  const size_t margin = size_t{reach} * rowFloats;
  const size_t count = size_t{n} * rowFloats;
  float* padded = scratch.padded;
  std::fill(padded, padded + margin, 0.0f);
  for (int32_t row = 0; row < image->numYTiles; ++row) {
    const WVMTileRef& tile = image->tiles[row][strip.tileColumn];
    const size_t offset = size_t(strip.left - tile.rect.left) * Channels * sizeof(T);
    for (int32_t y = tile.rect.bottom; y <= tile.rect.top; ++y) {
      const T* in = reinterpret_cast<const T*>(TileRowAddress(&tile, y) + offset);
      GaussianToFloats(in, padded + margin + size_t(y) * rowFloats, rowFloats);
    }
  }
  std::fill(padded + margin + count, padded + 2 * margin + count + kGaussianSlack, 0.0f);

  sums(padded, kernel.weights.data() + (kernel.reach - reach), 2 * reach + 1,
       static_cast<uint32_t>(rowFloats), scratch.sums, count);

  const float divisor = kernel.rawSum;
  const bool keep = kernel.keepNormalised;
  for (int32_t row = 0; row < image->numYTiles; ++row) {
    const WVMTileRef& tile = image->tiles[row][strip.tileColumn];
    const size_t offset = size_t(strip.left - tile.rect.left) * Channels * sizeof(T);
    for (int32_t y = tile.rect.bottom; y <= tile.rect.top; ++y) {
      T* out = reinterpret_cast<T*>(TileRowAddress(&tile, y) + offset);
      GaussianFromSums(scratch.sums + size_t(y) * rowFloats, out, rowFloats, keep, divisor);
    }
  }
}

struct BlurGroup {
  int sampleBytes;
  int channels;
  LineFn line;
  StripFn strip;
};

// The types the blur works on; each is convolved by the instance for its
// sample width and channel count (every channel, alpha included).
constexpr uint32_t kBlurTypes[] = {R_IMG_GRAY8,  R_IMG_SOFTMASK, R_IMG_GRAY16, R_IMG_RGB24,
                                   R_IMG_LAB24,  R_IMG_RGB48,    R_IMG_CMYK32, R_IMG_RGBA32,
                                   R_IMG_BGRA32, R_IMG_CMYK64};

// The line convolution by sample width (8, 16 bits) and channel count.
constexpr LineFn kLines[2][5] = {
    {nullptr, ConvolveInPlace<uint8_t, 1>, nullptr, ConvolveInPlace<uint8_t, 3>,
     ConvolveInPlace<uint8_t, 4>},
    {nullptr, ConvolveInPlace<uint16_t, 1>, nullptr, ConvolveInPlace<uint16_t, 3>,
     ConvolveInPlace<uint16_t, 4>},
};

constexpr StripFn kStrips[2][5] = {
    {nullptr, ConvolveStrip<uint8_t, 1>, nullptr, ConvolveStrip<uint8_t, 3>,
     ConvolveStrip<uint8_t, 4>},
    {nullptr, ConvolveStrip<uint16_t, 1>, nullptr, ConvolveStrip<uint16_t, 3>,
     ConvolveStrip<uint16_t, 4>},
};

std::optional<BlurGroup> BlurGroupOf(uint32_t type) {
  if (std::find(std::begin(kBlurTypes), std::end(kBlurTypes), type) == std::end(kBlurTypes)) {
    return std::nullopt;
  }
  const PixelFormat& format = FormatOf(type);
  const int wide = format.sixteenBit ? 1 : 0;
  return BlurGroup{wide + 1, format.channels, kLines[wide][format.channels],
                   kStrips[wide][format.channels]};
}

// The strips of every tile column, left to right. False when the list
// cannot be allocated.
bool ListStrips(const _RIMAGE* image, int32_t step, std::vector<ColumnStrip>* strips) {
  try {
    for (int32_t column = 0; column < image->numXTiles; ++column) {
      const RECT& r = image->tiles[0][column].rect;
      for (int32_t x = r.left; x <= r.right; x += step) {
        strips->push_back(ColumnStrip{column, x, std::min(step, r.right - x + 1)});
      }
    }
  } catch (const std::bad_alloc&) { return false; }
  return true;
}

// The scratch of every thread in one allocation each, made before any pixel
// is written so that a failed allocation leaves the image untouched.
class ScratchSet {
 public:
  bool Allocate(uint32_t threads, size_t lineBytes, size_t paddedFloats, size_t sumFloats) {
    try {
      blocks_.resize(threads);
      entries_.resize(threads);
    } catch (const std::bad_alloc&) { return false; }
    const size_t lineSize = (lineBytes + 63) / 64 * 64;
    const size_t paddedSize = (paddedFloats * sizeof(float) + 63) / 64 * 64;
    const size_t bytes = lineSize + paddedSize + sumFloats * sizeof(float);
    for (uint32_t t = 0; t < threads; ++t) {
      // Zero-filled: the convolution reads the padding before it writes it.
      blocks_[t].reset(RipNewArray<uint8_t>(bytes));
      if (blocks_[t] == nullptr) return false;
      uint8_t* base = blocks_[t].get();
      entries_[t] = GaussianScratch{base, reinterpret_cast<float*>(base + lineSize),
                                    reinterpret_cast<float*>(base + lineSize + paddedSize)};
    }
    return true;
  }
  const GaussianScratch& operator[](int thread) const { return entries_[thread]; }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  std::vector<GaussianScratch> entries_;
};

}  // namespace

void RIPPerfectGaussianBlur(_RIMAGE* image, float sigma, unsigned radius, bool keepNormalised) {
  if (image == nullptr) return;
  const std::optional<BlurGroup> group = BlurGroupOf(image->type);
  if (!group || image->width < 1 || image->height < 1) return;
  const auto width = static_cast<uint32_t>(image->width);
  const auto height = static_cast<uint32_t>(image->height);
  const uint32_t longest = std::max(width, height);

  GaussianKernel kernel;
  if (!BuildGaussianKernel(&kernel, sigma, radius, keepNormalised, longest)) return;
  // A kernel of the centre tap alone with weight 1 copies every sample.
  if (kernel.reach == 0 && keepNormalised) return;

  try {
    ImageWriter writer(image, true, std::nullopt);
    const size_t pixelBytes = static_cast<size_t>(group->sampleBytes) * group->channels;
    if (!writer.IsAttached() || static_cast<size_t>(writer.GetBytesPerPixel()) != pixelBytes) {
      return;
    }
    const auto channels = static_cast<size_t>(group->channels);
    const uint32_t threads =
        std::min(std::max(1u, ZndUtils::StdThread::GetCapConcurrency()), longest);
    // Each pass pads its lines by the reach that fits them.
    const size_t rowReach = std::min(kernel.reach, width - 1);
    const size_t columnReach = std::min(kernel.reach, height - 1);
    const int32_t stripPixels =
        StripPixels(group->channels, height, static_cast<uint32_t>(columnReach));
    std::vector<ColumnStrip> strips;
    if (!ListStrips(image, stripPixels, &strips)) return;
    // A row, or a strip of columns side by side.
    const size_t stripFloats = size_t(stripPixels) * channels;
    const size_t padded = std::max((size_t{width} + 2 * rowReach) * channels,
                                   (size_t{height} + 2 * columnReach) * stripFloats);
    const size_t sums = std::max(size_t{width} * channels, size_t{height} * stripFloats);
    ScratchSet scratch;
    if (!scratch.Allocate(threads, size_t{width} * pixelBytes, padded + kGaussianSlack,
                          sums + kGaussianSlack)) {
      return;
    }
    const LineFn line = group->line;
    const StripFn strip = group->strip;
    const GaussianSumsFn kernelSums = GetGaussianSums();

    const auto rows = static_cast<int64_t>(height);
    const int rowThreads = static_cast<int>(std::min(threads, height));
#pragma omp parallel for schedule(static) num_threads(rowThreads)
    for (int64_t y = 0; y < rows; ++y) {
      const GaussianScratch& s = scratch[omp_get_thread_num()];
      writer.CopyRow(s.line, static_cast<size_t>(y));
      line(kernel, s.line, width, s, kernelSums);
      writer.WriteRow(s.line, static_cast<size_t>(y));
    }

    // Columns in strips; the writer keeps every tile locked meanwhile.
    const auto stripCount = static_cast<int64_t>(strips.size());
    const int columnThreads = static_cast<int>(std::min<int64_t>(threads, stripCount));
#pragma omp parallel for schedule(static) num_threads(columnThreads)
    for (int64_t i = 0; i < stripCount; ++i) {
      strip(kernel, image, strips[static_cast<size_t>(i)], scratch[omp_get_thread_num()],
            kernelSums);
    }
    writer.Disconnect();
  } catch (const std::bad_alloc&) {
    // Only the writer's attachment allocates, before any pixel changes.
  }
}
