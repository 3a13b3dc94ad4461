// Selection by colour on 4096 x 4096 RGB images (one buffer and tiled)
// beside OpenCV and libvips: colour-range masks with 1 and 8 ranges against
// cv::inRange (with cv::bitwise_or per range and the bit packing) and
// vips_relational_const / vips_boolean; the similar-colour image against
// three cv::LUT and cv::bitwise_and plus packing; the tolerance tables
// against cv::calcHist under the selection; the anti-aliased rim against a
// plain loop with the same products (cv::dilate 3 x 3 quoted beside); and
// growing against cv::floodFill from the same seeds. Heap allocations per
// call are printed.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <vector>

#include "alloc_count.h"
#include "bench_main.h"
#include "masks/select/select_internal.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

constexpr int kSize = 4096;

// Inputs shared by all the benchmarks. `tables` points into this object's own `storage`, so a copy
// would still point at the original; Get() therefore hands out a reference.
struct Images {
  std::vector<uint8_t> pixels;
  cv::Mat mat;
  _RIMAGE* image[2] = {};
  _RMASK* selection = nullptr;  // a disc in the middle
  cv::Mat selectionMat;
  _RS* rs = nullptr;
  unsigned int storage[4 * 256] = {};
  unsigned int* tables[4] = {storage, storage + 256, storage + 512, storage + 768};
  Images() {
    RIPInitialize();
    RIPInitializeTileManager(0, 0, 65536, 64, 0, nullptr, nullptr, nullptr);
    cv::Mat noise(kSize, kSize, CV_8UC3);
    cv::randu(noise, 0, 256);
    // Blurring turns the noise into smooth patches, so that colour ranges select regions and not
    // just scattered pixels. It also flattens the contrast, which the normalisation then stretches
    // back to 0..255.
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 4);
    cv::normalize(noise, mat, 0, 255, cv::NORM_MINMAX);
    // `mat` was allocated in one piece, so its rows are contiguous and can be copied as a single
    // block.
    pixels.assign(mat.data, mat.data + size_t(kSize) * kSize * 3);  // rows taken as bottom-up
    for (int tiled = 0; tiled < 2; ++tiled) {
      image[tiled] = RIPCreateImageEx2(R_IMG_RGB24, kSize, kSize, 3780, 3780, tiled ? 1 : 2,
                                       nullptr, nullptr);
      RIPSetImageData(image[tiled], 0, 0, kSize, kSize, kSize * 3, pixels.data(), 0);
    }
    selectionMat = cv::Mat::zeros(kSize, kSize, CV_8UC1);
    // The disc has a radius of 1024 around (2048, 2048), with 255 inside and 0 outside; later code
    // tests for exactly 255.
    cv::circle(selectionMat, {kSize / 2, kSize / 2}, kSize / 4, 255, cv::FILLED);
    _RIMAGE* bits = RIPCreateImageEx2(R_IMG_BW1, kSize, kSize, 0, 0, 2, nullptr, nullptr);
    std::vector<uint8_t> packed(size_t(kSize / 8) * kSize);
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1 of its
        // row. The vector starts zeroed, so only selected pixels need a write.
        if (selectionMat.at<uint8_t>(y, x)) packed[size_t(y) * (kSize / 8) + x / 8] |= 0x80 >> (x % 8);
      }
    }
    RIPSetImageData(bits, 0, 0, kSize, kSize, kSize / 8, packed.data(), 0);
    selection = RIPCreateMaskFromBWImage(bits);
    RIPDestroyImage(bits);
    rs = RIPCreateRS();
    const CLR_COLORSPEC t = CLR_COLORSPEC::MakeRGB(8, 8, 8);
    // The fill mode carrying the (8, 8, 8) colour is put into `rs` before the tolerance call
    // below, which takes `rs` as an input.
    RIPDestroyFillMode(RIPSetFillMode(
        rs, RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &t, nullptr, &t, &t, 0, 0, 0, 0, nullptr,
                              nullptr, 0)));
    // Fills the tables that the similar-colour and flood-fill benchmarks read. The tolerance
    // benchmark passes the same tables again, with the same pixels, selection and `rs`.
    RIPGenerateColorTolerance(image[0], selection, rs, tables);
  }
};

// The first caller pays for the whole set-up, so call this before the timed loop.
Images& Get() {
  static Images images;
  return images;
}

// Divides the allocations made since `before` by the iterations, so a single set-up allocation
// inside the counted span shows up as a small fraction.
void Allocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs_per_call"] =
      double(bench::AllocationCount() - before) / double(std::max<int64_t>(1, state.iterations()));
}

// The fixed seed gives each library the same ranges, and the single range is also the first of the
// eight. Lows stay within 0..127, so adding 100 reaches at most 227 and never wraps a byte.
// Results are appended, so the vectors should come in empty.
void Ranges(int count, std::vector<CLR_COLORSPEC>& lows, std::vector<CLR_COLORSPEC>& highs) {
  std::mt19937 rng(3);
  for (int r = 0; r < count; ++r) {
    const uint8_t a = uint8_t(rng() % 128), b = uint8_t(rng() % 128), c = uint8_t(rng() % 128);
    lows.push_back(CLR_COLORSPEC::MakeRGB(a, b, c));
    highs.push_back(CLR_COLORSPEC::MakeRGB(uint8_t(a + 100), uint8_t(b + 100), uint8_t(c + 100)));
  }
}

void BM_OursColorMask(benchmark::State& state) {
  Images& im = Get();
  std::vector<CLR_COLORSPEC> lows, highs;
  Ranges(int(state.range(0)), lows, highs);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    _RIMAGE* m = RIPCreateColorMask(im.rs, im.image[state.range(1)], lows.data(), highs.data(),
                                    int(state.range(0)), 1);
    benchmark::DoNotOptimize(m);
    RIPDestroyImage(m);
  }
  Allocations(state, before);
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}
// Four runs: 1 and 8 ranges, each on the single-buffer and the tiled image.
BENCHMARK(BM_OursColorMask)->ArgsProduct({{1, 8}, {0, 1}})->Unit(benchmark::kMillisecond);

// Packs bytes into bits, leftmost pixel highest; any nonzero byte counts as set, so 255 followed
// by six zeros and 255 gives 0x81. The width must be a multiple of 8, as the inner loop reads
// eight pixels at a time, and `out` must already hold rows * cols / 8 bytes.
void Pack(const cv::Mat& m, std::vector<uint8_t>& out) {
  for (int y = 0; y < m.rows; ++y) {
    const uint8_t* row = m.ptr<uint8_t>(y);
    uint8_t* o = out.data() + size_t(y) * (m.cols / 8);
    for (int x = 0; x < m.cols; x += 8) {
      uint8_t b = 0;
      for (int k = 0; k < 8; ++k) b |= uint8_t((row[x + k] != 0) << (7 - k));
      o[x / 8] = b;
    }
  }
}

void BM_OpenCVInRange(benchmark::State& state) {
  Images& im = Get();
  std::vector<CLR_COLORSPEC> lows, highs;
  Ranges(int(state.range(0)), lows, highs);
  cv::Mat hit, all;
  std::vector<uint8_t> packed(size_t(kSize / 8) * kSize);
  for (auto _ : state) {
    // Cleared on each pass, because the ranges are ORed into it and old hits would otherwise
    // remain.
    all = cv::Mat::zeros(kSize, kSize, CV_8UC1);
    for (size_t r = 0; r < lows.size(); ++r) {
      // Both bounds are inclusive and all three channels must fit. Channel 0 of the matrix is
      // blue, so the bounds are given blue first.
      cv::inRange(im.mat, cv::Scalar(lows[r].GetBlue(), lows[r].GetGreen(), lows[r].GetRed()),
                  cv::Scalar(highs[r].GetBlue(), highs[r].GetGreen(), highs[r].GetRed()), hit);
      cv::bitwise_or(all, hit, all);
    }
    Pack(all, packed);
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}
BENCHMARK(BM_OpenCVInRange)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_VipsRanges(benchmark::State& state) {
  Images& im = Get();
  // libvips must be started before its other calls. The framework may enter this function several
  // times, and repeating the initialisation is harmless.
  VIPS_INIT("bench");
  vips_concurrency_set(1);
  std::vector<CLR_COLORSPEC> lows, highs;
  Ranges(int(state.range(0)), lows, highs);
  // The image refers to the matrix's memory without copying it, so `im.mat` has to outlive `in`.
  VipsImage* in = vips_image_new_from_memory(im.mat.data, size_t(kSize) * kSize * 3, kSize, kSize,
                                             3, VIPS_FORMAT_UCHAR);
  for (auto _ : state) {
    VipsImage* acc = nullptr;
    for (size_t r = 0; r < lows.size(); ++r) {
      double lo[3] = {double(lows[r].GetBlue()), double(lows[r].GetGreen()), double(lows[r].GetRed())};
      double hi[3] = {double(highs[r].GetBlue()), double(highs[r].GetGreen()), double(highs[r].GetRed())};
      VipsImage *a = nullptr, *b = nullptr, *both = nullptr, *band = nullptr;
      // These calls only build a pipeline; the pixels are computed when the result is written to
      // memory. Each comparison gives 0 or 255 per band, the AND joins the two bounds, and
      // vips_bandbool folds the three bands into one, so a pixel passes only if every band does.
      vips_relational_const(in, &a, VIPS_OPERATION_RELATIONAL_MOREEQ, lo, 3, nullptr);
      vips_relational_const(in, &b, VIPS_OPERATION_RELATIONAL_LESSEQ, hi, 3, nullptr);
      vips_boolean(a, b, &both, VIPS_OPERATION_BOOLEAN_AND, nullptr);
      vips_bandbool(both, &band, VIPS_OPERATION_BOOLEAN_AND, nullptr);
      // Later operations hold their own references to their inputs, so ours can be dropped as soon
      // as the next node exists.
      g_object_unref(a);
      g_object_unref(b);
      g_object_unref(both);
      // The first range's band becomes the accumulator and its reference moves to `acc`. Each
      // later range is ORed into a new image, after which both inputs are released, leaving one
      // reference to free at the end.
      if (acc == nullptr) {
        acc = band;
      } else {
        VipsImage* o = nullptr;
        vips_boolean(acc, band, &o, VIPS_OPERATION_BOOLEAN_OR, nullptr);
        g_object_unref(acc);
        g_object_unref(band);
        acc = o;
      }
    }
    size_t size = 0;
    // The whole pipeline runs here. The buffer has one byte per pixel and belongs to the caller,
    // hence the g_free.
    void* mem = vips_image_write_to_memory(acc, &size);
    benchmark::DoNotOptimize(mem);
    g_free(mem);
    g_object_unref(acc);
  }
  // Released after the loop because every iteration builds its pipeline on `in`.
  g_object_unref(in);
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}
BENCHMARK(BM_VipsRanges)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_OursSimilarColorImage(benchmark::State& state) {
  Images& im = Get();
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    // Reads the tables filled during set-up.
    _RIMAGE* m = BuildSimilarColorBWImage(nullptr, im.image[state.range(0)], im.tables);
    benchmark::DoNotOptimize(m);
    RIPDestroyImage(m);
  }
  Allocations(state, before);
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}
BENCHMARK(BM_OursSimilarColorImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenCVLutAnd(benchmark::State& state) {
  Images& im = Get();
  cv::Mat lut(1, 256, CV_8UC3), mapped, a;
  // Turns each tolerance table into a channel of 0 or 255, so that a bitwise AND of the looked-up
  // channels works as a logical one.
  for (int v = 0; v < 256; ++v) {
    for (int c = 0; c < 3; ++c) lut.at<cv::Vec3b>(0, v)[c] = im.tables[c][v] ? 255 : 0;
  }
  std::vector<cv::Mat> planes;
  std::vector<uint8_t> packed(size_t(kSize / 8) * kSize);
  for (auto _ : state) {
    cv::LUT(im.mat, lut, mapped);
    cv::split(mapped, planes);
    // A pixel survives only if all three channels were accepted: 255, 255, 0 gives 0.
    cv::bitwise_and(planes[0], planes[1], a);
    cv::bitwise_and(a, planes[2], a);
    Pack(a, packed);
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}
BENCHMARK(BM_OpenCVLutAnd)->Unit(benchmark::kMillisecond);

void BM_OursGenerateColorTolerance(benchmark::State& state) {
  Images& im = Get();
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPGenerateColorTolerance(im.image[state.range(0)], im.selection,
                                                       im.rs, im.tables));
  }
  Allocations(state, before);
}
BENCHMARK(BM_OursGenerateColorTolerance)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenCVCalcHist(benchmark::State& state) {
  Images& im = Get();
  cv::Mat hist;
  const int size = 256;
  // The upper bound is exclusive, so 256 bins over 0..256 give one bin per byte value.
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  for (auto _ : state) {
    for (int c = 0; c < 3; ++c) {
      // One channel per call, counting only pixels where the selection is nonzero. `hist` is
      // overwritten on each call, not accumulated.
      cv::calcHist(&im.mat, 1, &c, im.selectionMat, hist, 1, &size, ranges);
      benchmark::DoNotOptimize(hist.data);
    }
  }
}
BENCHMARK(BM_OpenCVCalcHist)->Unit(benchmark::kMillisecond);

void BM_OursAntialiasMask(benchmark::State& state) {
  Images& im = Get();
  // Made once outside the counted span, so its own allocation appears in neither the time nor the
  // counter.
  _RIMAGE* soft = RIPCreateImageEx2(R_IMG_SOFTMASK, kSize, kSize, 0, 0, 2, nullptr, nullptr);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    // The last argument, 40, is also the tolerance the plain loop below passes to
    // ColorSimilarity3; change both together.
    benchmark::DoNotOptimize(
        RIPAntialiasMask(nullptr, soft, im.selection, im.image[0], 0, 0, kSize, kSize, 40));
  }
  Allocations(state, before);
  RIPDestroyImage(soft);
}
BENCHMARK(BM_OursAntialiasMask)->Unit(benchmark::kMillisecond);

// The same products over every centre's neighbours, in one buffer.
void BM_PlainRimLoop(benchmark::State& state) {
  Images& im = Get();
  const int n = kSize;
  std::vector<uint8_t> soft(size_t(n) * n);
  for (auto _ : state) {
    for (int y = 0; y < n; ++y) {
      // Starts again from the selection on each pass, since the loop below writes its results into
      // `soft`.
      for (int x = 0; x < n; ++x) soft[size_t(y) * n + x] = im.selectionMat.at<uint8_t>(y, x);
    }
    // The outermost rows and columns are skipped as centres so that all eight neighbours lie
    // inside the buffer.
    for (int y = 1; y < n - 1; ++y) {
      for (int x = 1; x < n - 1; ++x) {
        // Only fully selected pixels act as centres. Values written below never reach 255, so a
        // rim pixel cannot become a centre and the rim stays one pixel wide.
        if (soft[size_t(y) * n + x] != 255) continue;
        const uint8_t* c = im.pixels.data() + (size_t(y) * n + x) * 3;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            uint8_t& s = soft[size_t(y + dy) * n + x + dx];
            if (s == 255) continue;
            const unsigned h = ColorSimilarity3(im.pixels.data() + (size_t(y + dy) * n + x + dx) * 3, c, 40) / 2u;
            // The final halving caps the result at 127. With s = 0 and h = 100 the product term is
            // 100, and (255 - 100) / 2 gives 77. A later centre changes this pixel again only if
            // its h is above the stored value.
            if (h > s) s = uint8_t((255u - (255u - s) * h / 255u) / 2u);
          }
        }
      }
    }
    benchmark::DoNotOptimize(soft.data());
  }
}
BENCHMARK(BM_PlainRimLoop)->Unit(benchmark::kMillisecond);

void BM_OpenCVDilate(benchmark::State& state) {
  Images& im = Get();
  cv::Mat out;
  for (auto _ : state) {
    // Widens the selection by one pixel whatever the colours are, so it serves as a time
    // reference, not an equal result.
    cv::dilate(im.selectionMat, out, cv::Mat::ones(3, 3, CV_8UC1));
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCVDilate)->Unit(benchmark::kMillisecond);

void BM_OursGrowSimilarColorMask(benchmark::State& state) {
  Images& im = Get();
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    state.PauseTiming();
    // Growing works on the mask it is given, so each pass takes a fresh copy and starts from the
    // same selection. The copy and its destruction are kept off the clock, but the allocation
    // counter runs on through the pauses.
    _RMASK* copy = RIPDuplicateMask(im.selection);
    state.ResumeTiming();
    benchmark::DoNotOptimize(RIPGrowSimilarColorMask(im.rs, im.image[state.range(0)], copy));
    state.PauseTiming();
    RIPDestroyMask(copy);
    state.ResumeTiming();
  }
  Allocations(state, before);
}
BENCHMARK(BM_OursGrowSimilarColorMask)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One flood per seed run of the selection (the first pixel of each row of
// the disc), on the similar-colour image.
void BM_OpenCVFloodFillSeeds(benchmark::State& state) {
  Images& im = Get();
  cv::Mat lut(1, 256, CV_8UC3), mapped, a;
  for (int v = 0; v < 256; ++v) {
    for (int c = 0; c < 3; ++c) lut.at<cv::Vec3b>(0, v)[c] = im.tables[c][v] ? 255 : 0;
  }
  std::vector<cv::Mat> planes;
  cv::LUT(im.mat, lut, mapped);
  cv::split(mapped, planes);
  cv::bitwise_and(planes[0], planes[1], a);
  cv::bitwise_and(a, planes[2], a);
  // The similar-colour image is built once, untimed. Adding the selection makes every seed 255,
  // even where its colour was rejected, so that a flood can start there and pass through the disc.
  cv::bitwise_or(a, im.selectionMat, a);
  // floodFill wants a mask one pixel larger on each side, so image pixel (x, y) is mask element (y
  // + 1, x + 1).
  cv::Mat mask(kSize + 2, kSize + 2, CV_8UC1);
  for (auto _ : state) {
    mask.setTo(0);
    for (int y = 0; y < kSize; ++y) {
      const uint8_t* row = im.selectionMat.ptr<uint8_t>(y);
      const uint8_t* first = std::find(row, row + kSize, 255);
      // Rows above and below the disc hold no selected pixel and give no seed.
      if (first == row + kSize) continue;
      const int x = int(first - row);
      // A seed that an earlier flood already reached would only repeat that flood.
      if (mask.at<uint8_t>(y + 1, x + 1)) continue;
      // Spreads over 4-connected pixels. With zero differences and a fixed range it accepts only
      // pixels equal to the seed. Mask-only mode leaves `a` unchanged, so each pass sees the same
      // input, and 1 << 8 makes 1 the value written into the mask.
      cv::floodFill(a, mask, cv::Point(x, y), cv::Scalar(), nullptr, cv::Scalar(), cv::Scalar(),
                    4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (1 << 8));
    }
    benchmark::DoNotOptimize(mask.data);
  }
}
BENCHMARK(BM_OpenCVFloodFillSeeds)->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
