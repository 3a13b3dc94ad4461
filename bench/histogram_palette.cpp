// Histograms, whole-image colour conversion and palettes beside OpenCV,
// LittleCMS and libimagequant on the 4000 x 3000 photo-like picture,
// untiled (arg tiled 0) and tiled (1), one thread. Histogram cases report
// the source bytes per second (so bench_main prints them against memcpy);
// palette cases report the mean squared error of the remapped picture
// without dithering on a 1-in-16 subsample.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <libimagequant.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "alloc_count.h"
#include "bench_image.h"
#include "bench_util.h"
#include "photo_mat.h"
#include "convert/palette_optimize.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/qmkrip.h"

namespace {

constexpr int kW = 4000, kH = 3000;

using bench::ImagePtr;
using bench::Start;

// Built on the first call and then shared by the cases, so callers must not write to it. Photo256
// clones it before changing pixels.
const cv::Mat& Photo() {
  static const cv::Mat photo = bench::PhotoMat(kW, kH);
  return photo;
}

// The coverage: random blocks of 0, 1 and 255.
const cv::Mat& Coverage() {
  // The fixed seed gives the same mask in every run. Values come in 16 x 16 blocks, a mix of zero,
  // barely covered and fully covered areas.
  static const cv::Mat coverage = [] {
    cv::Mat m(kH, kW, CV_8UC1);
    std::mt19937 rng(8);
    const uint8_t values[3] = {0, 1, 255};
    for (int by = 0; by < kH; by += 16) {
      for (int bx = 0; bx < kW; bx += 16) {
        const uint8_t v = values[rng() % 3];
        // The bounds clip blocks at the edges: 3000 rows are 187 blocks and a half, so the last
        // row of blocks is only 8 pixels high.
        for (int y = by; y < std::min(kH, by + 16); ++y) {
          std::memset(m.ptr(y) + bx, v, static_cast<size_t>(std::min(16, kW - bx)));
        }
      }
    }
    return m;
  }();
  return coverage;
}

// An image of `type` holding `m` (rows top-down in OpenCV, bottom-up here:
// the order does not matter to any case).
ImagePtr ImageOf(uint32_t type, const cv::Mat& m, bool tiled) {
  // The start-up call comes before the image is created, and the tiled flag given to it must agree
  // with the layout argument below, 1 for tiled and 2 for one buffer.
  Start(tiled);
  ImagePtr image(RIPCreateImageEx2(type, m.cols, m.rows, 0, 0, tiled ? 1 : 2, nullptr, nullptr));
  // A failed creation is handed to the caller as a null pointer, and the copy is skipped.
  if (!image) return image;
  // The row stride is taken from the matrix in bytes, so padded rows would also be read correctly.
  RIPSetImageData(image.get(), 0, 0, m.cols, m.rows, static_cast<int>(m.step), m.data, 0);
  return image;
}

const RECT kWhole{0, kH - 1, kW - 1, 0};

void BM_Histogram(benchmark::State& state) {
  const bool tiled = state.range(0) != 0, covered = state.range(1) != 0;
  ImagePtr image = ImageOf(R_IMG_RGB24, Photo(), tiled);
  // Without coverage the pointer stays null, and mask.get() passes that null on to RIPHistogram.
  ImagePtr mask = covered ? ImageOf(R_IMG_SOFTMASK, Coverage(), tiled) : nullptr;
  std::vector<int32_t> counters(1280);
  unsigned total = 0;
  const ColorSystem::ColorContext context;
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = bench::AllocationCount();
    RIPHistogram(image.get(), kWhole, mask.get(), kWhole, nullptr, {}, counters.data(), &total,
                 context);
    // Assigned and not summed, so the counter shows the last call alone. Allocations made only by
    // the first call drop out as soon as there is a second iteration.
    allocations = bench::AllocationCount() - before;
    benchmark::DoNotOptimize(counters.data());
  }
  state.counters["allocs_per_call"] = static_cast<double>(allocations);
  // Only the picture's 36,000,000 bytes count, not those of the mask, so runs with and without
  // coverage share one scale.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(BM_Histogram)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"tiled", "coverage"});

// Three channel histograms plus the luminance histogram, the coverage as mask.
void BM_CalcHistSum(benchmark::State& state) {
  const bool covered = state.range(0) != 0;
  const cv::Mat& photo = Photo();
  // An empty matrix means no mask to cv::calcHist. With a mask, OpenCV counts a pixel fully when
  // the value is not zero, so coverage 1 weighs the same as 255 here.
  cv::Mat mask = covered ? Coverage() : cv::Mat();
  cv::Mat hist, gray;
  const int size = 256;
  // The upper bound is exclusive: 0 to 256 in 256 bins gives each byte value a bin of its own.
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  for (auto _ : state) {
    // Each call overwrites hist, so only the last histogram survives. That is enough here, as only
    // the time is wanted.
    for (int c = 0; c < 3; ++c) { cv::calcHist(&photo, 1, &c, mask, hist, 1, &size, ranges); }
    cv::cvtColor(photo, gray, cv::COLOR_BGR2GRAY);
    const int zero = 0;
    cv::calcHist(&gray, 1, &zero, mask, hist, 1, &size, ranges);
    benchmark::DoNotOptimize(hist.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(BM_CalcHistSum)->Arg(0)->Arg(1)->ArgName("coverage");

void BM_CalcHistOneChannel(benchmark::State& state) {
  const cv::Mat& photo = Photo();
  cv::Mat hist;
  const int size = 256, channel = 0;
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  for (auto _ : state) {
    cv::calcHist(&photo, 1, &channel, cv::Mat(), hist, 1, &size, ranges);
    benchmark::DoNotOptimize(hist.data);
  }
  // All three bytes of a pixel are counted although one channel is binned, because the result is
  // to be read per source byte like the other histogram cases.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(BM_CalcHistOneChannel);

void BM_HistogramHSB(benchmark::State& state) {
  // The tile setting is the only argument. There is no coverage, hence the null mask and the empty
  // rectangle in the call.
  ImagePtr image = ImageOf(R_IMG_RGB24, Photo(), state.range(0) != 0);
  std::vector<int32_t> counters(1280);
  unsigned total = 0;
  const ColorSystem::ColorContext context;
  for (auto _ : state) {
    RIPHistogramHSB(image.get(), kWhole, nullptr, {}, nullptr, {}, counters.data(), &total,
                    context);
    benchmark::DoNotOptimize(counters.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(BM_HistogramHSB)->Arg(0)->Arg(1)->ArgName("tiled")->Unit(benchmark::kMillisecond);

void BM_HsvCalcHist(benchmark::State& state) {
  const cv::Mat& photo = Photo();
  cv::Mat hsv, hist;
  const int size = 256;
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  for (auto _ : state) {
    // For 8-bit images OpenCV stores hue halved, 0..179, so the upper bins of the first histogram
    // stay empty.
    cv::cvtColor(photo, hsv, cv::COLOR_BGR2HSV);
    for (int c = 0; c < 3; ++c) cv::calcHist(&hsv, 1, &c, cv::Mat(), hist, 1, &size, ranges);
    benchmark::DoNotOptimize(hist.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(BM_HsvCalcHist)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Colour conversion of images.

// sRGB into an RGB of gamma 1.8, both B, G, R bytes.
cmsHTRANSFORM RgbTransform() {
  // Created once, on first use, and kept until the process ends. Its cost falls into the first
  // call that needs it, and later calls only read the handle.
  static cmsHTRANSFORM transform = [] {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    // These are the primaries of sRGB, and the white point of 6504 K is about D65, so the two
    // profiles differ in essence by their tone curve alone.
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    // One curve serves the three channels, which is why it is freed only once below.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE other = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGR_8, other, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    // The transform keeps what it needs from the profiles, so the curve and both profiles can be
    // released as soon as it exists.
    cmsFreeToneCurve(gamma);
    cmsCloseProfile(srgb);
    cmsCloseProfile(other);
    return t;
  }();
  return transform;
}

// A host converter that hands every block to LittleCMS.
class LcmsConverter : public ColorSystem::ColorConverter {
 public:
  // The converter has no state of its own; all instances share the transform of RgbTransform.
  LcmsConverter() : ColorConverter(ColorSystem::ColorContext()) {}
  // The two format arguments are left unnamed and ignored: rows are taken as 3-byte B, G, R on
  // both sides. Use this class only between R_IMG_RGB24 images, or the bytes will be misread.
  bool ConvertRasterLines(const void* src, uint16_t, int32_t srcStride, void* dst, uint16_t,
                          int32_t dstStride, int32_t width, int32_t height) const override {
    // The two closing zeros are the plane strides, which matter only to planar formats.
    cmsDoTransformLineStride(RgbTransform(), src, dst, static_cast<cmsUInt32Number>(width),
                             static_cast<cmsUInt32Number>(height),
                             static_cast<cmsUInt32Number>(srcStride),
                             static_cast<cmsUInt32Number>(dstStride), 0, 0);
    return true;
  }
  // Both overloads answer true for any pair of formats or models, so source and destination of the
  // same type still count as a real conversion.
  bool ChangesColors(uint16_t, uint16_t) const override { return true; }
  bool ChangesColors(ColorSystem::ColorModel, ColorSystem::ColorModel) const override {
    return true;
  }
};

void BM_ConvertImageColorsLcms(benchmark::State& state) {
  ImagePtr image = ImageOf(R_IMG_RGB24, Photo(), state.range(0) != 0);
  // Filled from the photo only to get an image of matching type, size and layout; the conversion
  // overwrites it.
  ImagePtr out = ImageOf(R_IMG_RGB24, Photo(), state.range(0) != 0);
  const LcmsConverter converter;
  for (auto _ : state) { RIPConvertImageColors(image.get(), out.get(), converter); }
  // Six bytes per pixel: three read and three written, 72,000,000 per iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 6);
}
BENCHMARK(BM_ConvertImageColorsLcms)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("tiled")
    ->Unit(benchmark::kMillisecond);

// Runs the same transform as LcmsConverter in one call on plain matrices, so the gap to
// BM_ConvertImageColorsLcms is what the image layer adds.
void BM_LcmsLineStride(benchmark::State& state) {
  const cv::Mat& photo = Photo();
  cv::Mat out(kH, kW, CV_8UC3);
  for (auto _ : state) {
    cmsDoTransformLineStride(RgbTransform(), photo.data, out.data, kW, kH,
                             static_cast<cmsUInt32Number>(photo.step),
                             static_cast<cmsUInt32Number>(out.step), 0, 0);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 6);
}
BENCHMARK(BM_LcmsLineStride)->Unit(benchmark::kMillisecond);

void BM_ConvertImageColorsLab(benchmark::State& state) {
  const bool tiled = state.range(0) != 0;
  ImagePtr image = ImageOf(R_IMG_RGB24, Photo(), tiled);
  const ColorSystem::ColorConverter converter{ColorSystem::ColorContext()};
  for (auto _ : state) {
    // A new image is made and destroyed in every iteration, so both costs are in the measured
    // time. BM_CvtColorLab reuses its output matrix after the first pass.
    ImagePtr lab(RIPConvertImageColors(image.get(), R_IMG_LAB24, converter, tiled ? 1 : 2));
    benchmark::DoNotOptimize(lab.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 6);
}
BENCHMARK(BM_ConvertImageColorsLab)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("tiled")
    ->Unit(benchmark::kMillisecond);

void BM_CvtColorLab(benchmark::State& state) {
  cv::Mat lab;
  for (auto _ : state) {
    cv::cvtColor(Photo(), lab, cv::COLOR_BGR2Lab);
    benchmark::DoNotOptimize(lab.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 6);
}
BENCHMARK(BM_CvtColorLab)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Palettes.

// Mean squared error per channel of every 16th pixel mapped to its nearest
// entry (B, G, R triples).
double RemapError(const std::vector<uint8_t>& entries) {
  const cv::Mat& p = Photo();
  const size_t n = entries.size() / 3;
  // An empty palette yields -1, which no real error can equal, so a failed quantizer stands out in
  // the mse counter.
  if (n == 0) return -1;
  double sum = 0;
  uint64_t count = 0;
  // Steps of 4 in both directions visit 1000 * 750 = 750,000 pixels. Each is compared with every
  // entry, which is why callers run this after the timed loop.
  for (int y = 0; y < kH; y += 4) {
    const uint8_t* row = p.ptr(y);
    for (int x = 0; x < kW; x += 4) {
      const uint8_t* s = row + 3 * x;
      // Any start value above the largest possible distance, 3 * 255 * 255 = 195,075, will do.
      int best = 1 << 30;
      for (size_t i = 0; i < n; ++i) {
        const int d0 = s[0] - entries[3 * i], d1 = s[1] - entries[3 * i + 1],
                  d2 = s[2] - entries[3 * i + 2];
        best = std::min(best, d0 * d0 + d1 * d1 + d2 * d2);
      }
      sum += best;
      ++count;
    }
  }
  // The 3 turns the sum over B, G and R into a mean per channel: a pixel off by 2 in each adds 12
  // and counts as 4.
  return sum / (3.0 * static_cast<double>(count));
}

std::vector<uint8_t> EntriesOf(const __RPALETTE* pal) {
  std::vector<uint8_t> e;
  // A null palette fails the loop condition at once and gives an empty list, which RemapError
  // reports as -1.
  for (int i = 0; pal && i < pal->count; ++i) {
    uint8_t r, g, b;
    RIPGetPaletteEntry(pal, &r, &g, &b, static_cast<uint16_t>(i));
    // Stored as B, G, R to match the byte order of the photo rows in RemapError.
    e.insert(e.end(), {b, g, r});
  }
  return e;
}

// method 0 median cut, 1 octree weight mode 1, 2 popularity, 3 octree weight mode 0.
void BM_OptimizedPalette(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  const auto count = static_cast<short>(state.range(1));
  const bool tiled = state.range(2) != 0;
  ImagePtr image = ImageOf(R_IMG_RGB24, Photo(), tiled);
  // Middle grey with divisors of 100, the same reference that BM_PlainWeightLoop computes by hand.
  const CLR_COLORSPEC weight = CLR_COLORSPEC::MakeRGB(128, 128, 128);
  std::vector<uint8_t> entries;
  for (auto _ : state) {
    __RPALETTE* pal =
        method == 3
            ? RIPGetWeighedPaletteRImage(image.get(), 1, count, 0, &weight, 100, 100, 100, 0,
                                         nullptr, 0, ColorSystem::ColorContext())
            : RIPGetOptimizedPaletteRImage(image.get(), static_cast<unsigned>(method), count);
    // Reading the entries and freeing the palette are kept out of the time. The entries of the
    // last iteration survive for the counters.
    state.PauseTiming();
    entries = EntriesOf(pal);
    RIPDestroyPalette(pal);
    state.ResumeTiming();
  }
  state.counters["mse"] = RemapError(entries);
  // Shows how many entries the palette really holds, to be read beside the number asked for.
  state.counters["entries"] = static_cast<double>(entries.size() / 3);
}
BENCHMARK(BM_OptimizedPalette)
    ->ArgsProduct({{0, 1, 2, 3}, {16, 256}, {0, 1}})
    ->ArgNames({"method", "count", "tiled"})
    ->Unit(benchmark::kMillisecond);

void BM_Libimagequant(benchmark::State& state) {
  const int speed = static_cast<int>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  // Built once for all argument sets, before the loop. libimagequant reads R, G, B, A, so red and
  // blue are swapped and alpha is set to opaque.
  static const std::vector<uint8_t> rgba = [] {
    std::vector<uint8_t> v(static_cast<size_t>(kW) * kH * 4);
    const cv::Mat& p = Photo();
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint8_t* s = p.ptr(y) + 3 * x;
        uint8_t* d = &v[(static_cast<size_t>(y) * kW + x) * 4];
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
      }
    }
    return v;
  }();
  std::vector<uint8_t> entries;
  for (auto _ : state) {
    liq_attr* attr = liq_attr_create();
    liq_set_speed(attr, speed);
    liq_set_max_colors(attr, count);
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), kW, kH, 0);
    liq_result* result = nullptr;
    // On failure the result becomes null, the entry list stays empty and the mse counter shows -1.
    if (liq_image_quantize(image, attr, &result) != LIQ_OK) result = nullptr;
    state.PauseTiming();
    entries.clear();
    if (result) {
      // The palette belongs to the result, so its entries must be copied before
      // liq_result_destroy.
      const liq_palette* pal = liq_get_palette(result);
      for (unsigned i = 0; i < pal->count; ++i) {
        entries.insert(entries.end(), {pal->entries[i].b, pal->entries[i].g, pal->entries[i].r});
      }
      liq_result_destroy(result);
    }
    // Timing resumes before the image and attributes are freed, so their destruction counts, while
    // that of the result does not.
    state.ResumeTiming();
    liq_image_destroy(image);
    liq_attr_destroy(attr);
  }
  state.counters["mse"] = RemapError(entries);
}
BENCHMARK(BM_Libimagequant)
    ->ArgsProduct({{10, 3}, {16, 256}})
    ->ArgNames({"speed", "count"})
    ->Unit(benchmark::kMillisecond);

// The quality reference: k-means on a 1-in-16 subsample, 3 attempts.
void BM_KMeansReference(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  cv::Mat samples;
  {
    std::vector<cv::Vec3f> s;
    const cv::Mat& p = Photo();
    for (int y = 0; y < kH; y += 4) {
      for (int x = 0; x < kW; x += 4) {
        const uint8_t* px = p.ptr(y) + 3 * x;
        s.emplace_back(px[0], px[1], px[2]);
      }
    }
    // The true makes a deep copy, which is needed because s ends with this block. The reshape
    // gives one sample per row, 750,000 rows of three floats, as cv::kmeans expects.
    samples = cv::Mat(s, true).reshape(1, static_cast<int>(s.size()));
  }
  std::vector<uint8_t> entries;
  for (auto _ : state) {
    cv::Mat labels, centres;
    // Reseeding before each run makes the random starting centres, and so the error, repeatable.
    cv::setRNGSeed(1);
    cv::kmeans(samples, k, labels, cv::TermCriteria(cv::TermCriteria::MAX_ITER, 5, 0), 3,
               cv::KMEANS_PP_CENTERS, centres);
    entries.clear();
    for (int i = 0; i < centres.rows; ++i) {
      for (int c = 0; c < 3; ++c) {
        // A centre is a mean of byte values, so the rounded number stays within 0..255.
        entries.push_back(static_cast<uint8_t>(std::lround(centres.at<float>(i, c))));
      }
    }
  }
  state.counters["mse"] = RemapError(entries);
}
// One iteration is enough: the case exists for its error figure and not for its time.
BENCHMARK(BM_KMeansReference)->Arg(16)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

// The Lab-distance weight of every run computed in a plain loop: what the
// weighted octree must spend at least.
void BM_PlainWeightLoop(benchmark::State& state) {
  const cv::Mat& p = Photo();
  double l0, a0, b0;
  RGBToLab(128, 128, 128, &l0, &a0, &b0);
  for (auto _ : state) {
    double sum = 0;
    for (int y = 0; y < kH; ++y) {
      const uint8_t* row = p.ptr(y);
      // The loop has no step of its own; x jumps to e, the end of the run. Runs stop at the row
      // end, so equal pixels in two rows count as two runs.
      for (int x = 0; x < kW;) {
        int e = x + 1;
        while (e < kW && std::memcmp(row + 3 * e, row + 3 * x, 3) == 0) ++e;
        double L, A, B;
        RGBToLab(row[3 * x + 2], row[3 * x + 1], row[3 * x], &L, &A, &B);
        // Squared differences are divided by 100 each: 20 away in L and 10 in a gives 4 + 1 = 5.
        const double d =
            (L - l0) * (L - l0) / 100 + (A - a0) * (A - a0) / 100 + (B - b0) * (B - b0) / 100;
        // The weight is held within 1..1000 and multiplied by the run length, so a run of 3 at
        // weight 5 adds 15, and a run of exact grey still adds its length.
        sum += std::min(1000.0, std::max(1.0, d)) * (e - x);
        x = e;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PlainWeightLoop)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Exact palettes of a 256-colour picture.

const cv::Mat& Photo256() {
  static const cv::Mat m = [] {
    // The clone gives this picture its own pixels; a plain assignment would change the shared
    // photo.
    cv::Mat q = Photo().clone();
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = q.ptr(y);
      // 4 levels of blue, 8 of green, 8 of red.
      for (int x = 0; x < kW; ++x) {
        // Keeping 2, 3 and 3 high bits allows at most 4 * 8 * 8 = 256 colours, the limit
        // BM_ExactPalette asks for. A byte of 100 becomes 64 in blue and 96 in green or red.
        row[3 * x] &= 0xC0;
        row[3 * x + 1] &= 0xE0;
        row[3 * x + 2] &= 0xE0;
      }
    }
    return q;
  }();
  return m;
}

void BM_ExactPalette(benchmark::State& state) {
  const bool tiled = state.range(1) != 0;
  ImagePtr image = ImageOf(R_IMG_RGB24, Photo256(), tiled);
  const bool write = state.range(0) != 0;
  for (auto _ : state) {
    __RPALETTE* pal = nullptr;
    RIPCreateExactPalette(image.get(), &pal, 256);
    if (write) {
      ImagePtr paletted(RIPCreateExactPalettedImage(image.get(), pal, ColorSystem::ColorContext()));
      // After a successful call the palette goes with the new image and must not be freed here.
      // Only when no image was made does it remain this function's to destroy.
      if (!paletted) RIPDestroyPalette(pal);
    } else {
      RIPDestroyPalette(pal);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
  // The inverted rate is seconds per pixel, which the console prints with a prefix: 12,000,000
  // pixels in 12 ms appear as 1n.
  state.counters["ns_per_pixel"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExactPalette)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"write", "tiled"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

#include "bench_main.h"

QMKRIP_BENCH_MAIN()
