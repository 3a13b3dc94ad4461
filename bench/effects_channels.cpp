// Channel split and combine, empty inks, the ranged merge soft mask, overprint
// and colour extraction beside OpenCV (one thread; ours forced to one thread
// too) and beside plain loops doing the same arithmetic, on 4000 x 3000 RGB
// and CMYK images, one buffer and tiled. Heap allocations per call are
// counted ("allocs", bench/alloc_count.h).
//
// Run with e.g. --benchmark_min_time=0.05 --benchmark_filter=Split.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "core/mt/cpu_count.h"
#include "core/startup/tables.h"
#include "qmkrip/qmkrip.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
// Widened to size_t before multiplying; the 12,000,000 pixels are the item count for one
// iteration.
constexpr size_t kPixels = size_t{kWidth} * kHeight;

// Anything other than RGB24 and CMYK32 counts as one byte per pixel, which suits the gray and spot
// images used here. A new wider type needs its own case, since Fill and MatOf size rows from this.
int BytesOf(uint32_t type) { return type == R_IMG_RGB24 ? 3 : type == R_IMG_CMYK32 ? 4 : 1; }

// Fills an image with texture through RIPSetImageData.
void Fill(_RIMAGE* image, uint32_t seed) {
  const int bytes = BytesOf(image->type);
  // Rounds the row up to a multiple of 4 bytes. At this width the rows are 4000, 12000 or 16000
  // bytes, so no padding arises.
  const int bpl = (kWidth * bytes + 3) / 4 * 4;
  std::vector<uint8_t> pixels(size_t(bpl) * kHeight);
  uint32_t s = seed;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth * bytes; ++x) {
      // A linear congruential step that relies on unsigned wraparound. The noise is taken from the
      // top byte because the low bits of such a generator repeat after short periods.
      s = s * 1103515245u + 12345u;
      // A pattern shared by all channels of a pixel plus noise of 0 to 31 for each byte, cut to 8
      // bits. At pixel 300, row 5, the pattern is 297; with noise 10 that makes 307, stored as 51.
      pixels[size_t(y) * bpl + x] = static_cast<uint8_t>(((x / bytes) ^ y) + ((s >> 24) & 31));
    }
  }
  RIPSetImageData(image, 0, 0, kWidth, kHeight, bpl, pixels.data(), 0);
}

// Images made once: [type][tiled].
_RIMAGE* Image(uint32_t type, bool tiled, uint32_t seed = 1) {
  static std::vector<std::pair<uint64_t, _RIMAGE*>> made;
  // Seed in the low 32 bits, layout at bit 32 and type from bit 40, so the three parts cannot run
  // into each other while the type stays below 2^24.
  const uint64_t key = (uint64_t{type} << 40) | (uint64_t{tiled} << 32) | seed;
  for (auto& [k, image] : made) {
    if (k == key) return image;
  }
  _RIMAGE* image = RIPCreateImageEx2(type, kWidth, kHeight, 0, 0, tiled ? 1 : 2, nullptr, nullptr);
  Fill(image, seed);
  made.emplace_back(key, image);
  return image;
}

// Wraps the first tile's memory without copying, so it covers the whole picture only for a
// one-buffer image; callers pass tiled as false. The matrix does not own the pixels, and writing
// to it changes the cached image.
cv::Mat MatOf(_RIMAGE* image) {
  WVMTileRef* t = &image->tiles[0][0];
  const int bytes = BytesOf(image->type);
  return cv::Mat(image->height, image->width, CV_8UC(bytes), t->data, t->bytesPerLine);
}

// Expects the counter value read just before the loop and has to run after it. kAvgIterations
// divides the difference by the iteration count: 30 allocations over 10 iterations are reported as
// 3.
void Count(benchmark::State& state, uint64_t before) {
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(bench::AllocationCount() - before), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * int64_t(kPixels));
}

const char* TypeName(uint32_t type) { return type == R_IMG_RGB24 ? "RGB" : "CMYK"; }
const char* Memory(bool tiled) { return tiled ? "tiled" : "buffer"; }

// ---- Split and combine ---------------------------------------------------------

void OursSplit(benchmark::State& state, uint32_t type, bool tiled) {
  _RIMAGE* source = Image(type, tiled);
  ImagePtr plate(
      RIPCreateImageEx2(R_IMG_GRAY8, kWidth, kHeight, 0, 0, tiled ? 1 : 2, nullptr, nullptr));
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RIPSplitImage(nullptr, plate.get(), 0, 0, kWidth, kHeight, source, 0, 0, 1, 0));
  }
  Count(state, before);
}

void OursCombine(benchmark::State& state, uint32_t type, bool tiled) {
  // Seed 7 keeps this written-to image apart from the seed 1 source that the split and extraction
  // benchmarks read.
  _RIMAGE* destination = Image(type, tiled, 7);
  _RIMAGE* plate = Image(R_IMG_GRAY8, tiled, 3);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RIPCombineImage(nullptr, destination, 0, 0, kWidth, kHeight, plate, 0, 0, 1, 0));
  }
  Count(state, before);
}

void CvExtract(benchmark::State& state, uint32_t type) {
  cv::Mat source = MatOf(Image(type, false));
  // Allocated up front with the size and type extractChannel needs, so OpenCV reuses it rather
  // than allocating a plate in the loop.
  cv::Mat plate(kHeight, kWidth, CV_8UC1);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) cv::extractChannel(source, plate, 1);
  Count(state, before);
}

// Writes straight into the cached seed 7 buffer, the same destination and plate as the one-buffer
// run of OursCombine.
void CvInsert(benchmark::State& state, uint32_t type) {
  cv::Mat destination = MatOf(Image(type, false, 7));
  cv::Mat plate = MatOf(Image(R_IMG_GRAY8, false, 3));
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) cv::insertChannel(plate, destination, 1);
  Count(state, before);
}

// ---- Empty inks ----------------------------------------------------------------

void OursEmptyInks(benchmark::State& state, bool tiled, bool solid) {
  // Owns the solid image until the function ends; the plain pointer below refers either to it or
  // to a cached image that must not be freed here.
  ImagePtr solidImage;
  _RIMAGE* image = nullptr;
  if (solid) {
    CLR_COLORSPEC paper = CLR_COLORSPEC::MakeCMYK255(0, 0, 0, 0);
    solidImage.reset(
        RIPCreateImageEx2(R_IMG_CMYK32, kWidth, kHeight, 0, 0, tiled ? 1 : 2, &paper, nullptr));
    image = solidImage.get();
  } else {
    // Inks only in cyan and magenta: the walk must read every pixel.
    image = Image(R_IMG_CMYK32, tiled, 11);
    // The image outlives this call, so its two channels need clearing only once for each layout;
    // the flag is indexed by tiled.
    static bool cleared[2] = {false, false};
    if (!cleared[tiled]) {
      ImagePtr zero(RIPCreateImageEx2(R_IMG_GRAY8, kWidth, kHeight, 0, 0, 2, nullptr, nullptr));
      CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
      RIPClearImage(nullptr, zero.get(), &black);
      // Overwrites channels 2 and 3 with a plate of zeros. The plate is always a single buffer,
      // also when the image is tiled.
      for (unsigned c : {2u, 3u}) {
        RIPCombineImage(nullptr, image, 0, 0, kWidth, kHeight, zero.get(), 0, 0, c, 0);
      }
      cleared[tiled] = true;
    }
  }
  unsigned char found = 0;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPFindEmptyCMYKChannels(image, nullptr, &found));
  }
  Count(state, before);
  // Publishes the mask from the last call, so that a wrong answer shows up next to the timing.
  state.counters["found"] = found;
}

void CvEmptyInks(benchmark::State& state, bool solid) {
  cv::Mat image;
  if (solid) {
    image = cv::Mat(kHeight, kWidth, CV_8UC4, cv::Scalar::all(0));
  } else {
    // Shares the one-buffer image of OursEmptyInks, which clears two channels and which Register
    // lists first. The cost does not depend on that, since countNonZero scans the full plane
    // whatever it holds.
    image = MatOf(Image(R_IMG_CMYK32, false, 11));
  }
  cv::Mat plane(kHeight, kWidth, CV_8UC1);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    int empty = 0;
    for (int c = 0; c < 4; ++c) {
      cv::extractChannel(image, plane, c);
      // Sets bit c for a plane without any non-zero byte. The solid image yields 1 + 2 + 4 + 8 =
      // 15.
      if (cv::countNonZero(plane) == 0) empty |= 1 << c;
    }
    benchmark::DoNotOptimize(empty);
  }
  Count(state, before);
}

// ---- Ranged merge --------------------------------------------------------------

const RIPMERGERANGESTYPE kRanges[] = {{30, 80, 240, 200, 10, 60, 250, 180},
                                      {0, 0, 255, 255, 20, 40, 230, 200},
                                      {50, 100, 200, 150, 0, 0, 255, 255},
                                      {200, 230, 40, 10, 0, 0, 255, 255}};

void OursMerge(benchmark::State& state, bool tiled) {
  _RIMAGE* first = Image(R_IMG_RGB24, tiled, 1);
  _RIMAGE* second = Image(R_IMG_RGB24, tiled, 2);
  _RIMAGE* base = Image(R_IMG_GRAY8, tiled, 5);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    // A new mask is returned for each call and released at the end of the iteration, so its
    // allocation is part of both the time and the count.
    ImagePtr mask(RIPCreateRangedMergeSoftmask(nullptr, first, 0, 0, kWidth, kHeight, second, 0, 0,
                                               base, 0, 0, kRanges));
    benchmark::DoNotOptimize(mask.get());
  }
  Count(state, before);
}

// cv::LUT of each channel of both images with its trapezoid weights, then
// the products with the base mask (the composite value left out: cheaper
// than ours).
void CvMerge(benchmark::State& state) {
  cv::Mat first = MatOf(Image(R_IMG_RGB24, false, 1));
  cv::Mat second = MatOf(Image(R_IMG_RGB24, false, 2));
  cv::Mat base = MatOf(Image(R_IMG_GRAY8, false, 5));
  cv::Mat lut1(1, 256, CV_8UC3), lut2(1, 256, CV_8UC3);
  for (int v = 0; v < 256; ++v) {
    for (int c = 0; c < 3; ++c) {
      // Entry 0 is the composite range, so the three colour channels use entries 1 to 3.
      const RIPMERGERANGESTYPE& r = kRanges[c + 1];
      // A coarse trapezoid: the table's contents do not change the cost.
      auto weight = [&](uint32_t a, uint32_t b, uint32_t c2, uint32_t d) {
        // Full weight from b to d, zero below a or above c2, and 128 on the slopes between. With a
        // = 20, b = 40, c2 = 230 and d = 200, the value 30 gives 128, 100 gives 255 and 240 gives
        // 0.
        return (b <= uint32_t(v) && uint32_t(v) <= d)
                   ? 255
                   : (uint32_t(v) < a || uint32_t(v) > c2 ? 0 : 128);
      };
      lut1.at<cv::Vec3b>(0, v)[c] = static_cast<uint8_t>(
          weight(r.firstRiseStart, r.firstFullFrom, r.firstFallEnd, r.firstFullTo));
      lut2.at<cv::Vec3b>(0, v)[c] = static_cast<uint8_t>(
          weight(r.secondRiseStart, r.secondFullFrom, r.secondFallEnd, r.secondFullTo));
    }
  }
  // Kept outside the loop so that the matrices allocated in the first iteration are reused by the
  // rest.
  cv::Mat w1, w2, planes1[3], planes2[3], out;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    cv::LUT(first, lut1, w1);
    cv::LUT(second, lut2, w2);
    cv::split(w1, planes1);
    cv::split(w2, planes2);
    // The products below run in place, so each iteration has to start again from a fresh copy of
    // the base mask.
    base.copyTo(out);
    for (int c = 0; c < 3; ++c) {
      // The scale brings a product of two bytes back to byte range: 200 * 128 / 255 is about 100.
      // Six such products apply the three channel weights of both images.
      cv::multiply(out, planes1[c], out, 1.0 / 255);
      cv::multiply(out, planes2[c], out, 1.0 / 255);
    }
    benchmark::DoNotOptimize(out.data);
  }
  Count(state, before);
}

// ---- Overprint -----------------------------------------------------------------

const CLR_COLORSPEC kInks[] = {
    CLR_COLORSPEC::MakeRGB(0, 160, 220), CLR_COLORSPEC::MakeRGB(230, 0, 130),
    CLR_COLORSPEC::MakeRGB(255, 240, 0), CLR_COLORSPEC::MakeRGB(30, 30, 30)};

void OursOverprint(benchmark::State& state, bool tiled) {
  _RIMAGE* plates[4];
  // Seeds 20 to 23 give four different plates, and the two reference versions read the same ones.
  for (uint32_t i = 0; i < 4; ++i) plates[i] = Image(R_IMG_SPOT8, tiled, 20 + i);
  ImagePtr result(
      RIPCreateImageEx2(R_IMG_RGB24, kWidth, kHeight, 0, 0, tiled ? 1 : 2, nullptr, nullptr));
  _RIMAGE* out = result.get();
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPOverprint(nullptr, R_IMG_RGB24, out, 4, kInks, plates));
  }
  Count(state, before);
}

// The same multiplies in a plain loop: each plate's coverage blends the
// pixel towards pixel x ink / 255.
void PlainOverprint(benchmark::State& state) {
  std::vector<cv::Mat> plates;
  for (uint32_t i = 0; i < 4; ++i) plates.push_back(MatOf(Image(R_IMG_SPOT8, false, 20 + i)));
  cv::Mat result(kHeight, kWidth, CV_8UC3);
  const uint8_t* t = Div255Table;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    // Starts from white paper each time; without it the inks would pile up from one iteration to
    // the next and darken the result.
    result.setTo(cv::Scalar::all(255));
    for (int p = 0; p < 4; ++p) {
      // Blue comes first to match the byte order of the pixels in memory.
      const uint8_t ink[3] = {kInks[p].GetBlue(), kInks[p].GetGreen(), kInks[p].GetRed()};
      for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = result.ptr<uint8_t>(y);
        const uint8_t* cover = plates[size_t(p)].ptr<uint8_t>(y);
        for (int x = 0; x < kWidth; ++x) {
          const uint32_t a = cover[x];
          for (int c = 0; c < 3; ++c) {
            const uint32_t d = row[x * 3 + c];
            const uint32_t m = t[d * ink[c]];
            // With d = 255, ink 160 and coverage 128, m is 160 and the sum 160 * 128 + 255 * 127 =
            // 52865, which gives 207. As m and d are at most 255 and the two weights add up to
            // 255, the table index never exceeds 65025.
            row[x * 3 + c] = static_cast<uint8_t>(t[m * a + d * (255 - a)]);
          }
        }
      }
    }
    benchmark::DoNotOptimize(result.data);
  }
  Count(state, before);
}

// Multiplies the page by each plate's coverage directly and leaves the ink colours out, so it
// compares in cost and not in resulting pixels.
void CvOverprint(benchmark::State& state) {
  std::vector<cv::Mat> plates;
  for (uint32_t i = 0; i < 4; ++i) plates.push_back(MatOf(Image(R_IMG_SPOT8, false, 20 + i)));
  cv::Mat result(kHeight, kWidth, CV_8UC3), cover3;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    result.setTo(cv::Scalar::all(255));
    for (int p = 0; p < 4; ++p) {
      // Three headers on the same plate, not three copies. Merging them gives the plate as many
      // channels as the result, which the element-wise multiply needs.
      cv::Mat in[3] = {plates[size_t(p)], plates[size_t(p)], plates[size_t(p)]};
      cv::merge(in, 3, cover3);
      cv::multiply(result, cover3, result, 1.0 / 255);
    }
    benchmark::DoNotOptimize(result.data);
  }
  Count(state, before);
}

// ---- Colour extraction ---------------------------------------------------------

void OursExtract(benchmark::State& state, bool tiled) {
  ImagePtr image(
      RIPCreateImageEx2(R_IMG_RGB24, kWidth, kHeight, 0, 0, tiled ? 1 : 2, nullptr, nullptr));
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(200, 60, 90);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    state.PauseTiming();
    // Extraction changes the image, so the source is blitted back before each call. Pausing keeps
    // the blit out of the time, but the allocation counter goes on running.
    RIPFastBlit(nullptr, image.get(), 0, 0, kWidth, kHeight, Image(R_IMG_RGB24, tiled), 0, 0);
    state.ResumeTiming();
    // Receives a mask that belongs to this loop and is destroyed within the timed part, so it does
    // not pile up over the iterations.
    _RIMAGE* mask = nullptr;
    RECT out;
    benchmark::DoNotOptimize(
        RIPExtractColour(nullptr, image.get(), nullptr, &mask, &out, &colour, 60));
    RIPDestroyImage(mask);
  }
  Count(state, before);
}

void PlainExtract(benchmark::State& state) {
  cv::Mat source = MatOf(Image(R_IMG_RGB24, false));
  cv::Mat image(kHeight, kWidth, CV_8UC3), mask(kHeight, kWidth, CV_8UC1);
  // RGB(200, 60, 90) from OursExtract, written in memory order with blue first.
  const uint8_t colour[3] = {90, 60, 200};
  // Turns 60 percent into byte units: 60 * 255 / 100 = 153.
  const uint32_t tolerance = 60 * 255 / 100;
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    state.PauseTiming();
    source.copyTo(image);
    state.ResumeTiming();
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* p = image.ptr<uint8_t>(y);
      uint8_t* m = mask.ptr<uint8_t>(y);
      for (int x = 0; x < kWidth; ++x, p += 3) {
        int d[3];
        bool same = true;
        for (int c = 0; c < 3; ++c) {
          d[c] = colour[c] - p[c];
          same = same && d[c] == 0;
        }
        // An exact match is fully covered by the colour, so nothing of the original is left to
        // recover. The mask becomes 255 and each channel flips to the opposite extreme: 90, 60,
        // 200 turns into 255, 255, 0.
        if (same) {
          for (int c = 0; c < 3; ++c) p[c] = p[c] < 128 ? 255 : 0;
          m[x] = 255;
          continue;
        }
        // Finds how far the line from the colour through the pixel can be stretched before a
        // channel leaves 0 to 255. Each ratio lies between 1 and 255, so 256 is replaced by the
        // first channel that differs. Pixel 90, 60, 100 differs only in red by 100, giving k = 200
        // / 100 = 2.
        float k = 256.0f;
        for (int c = 0; c < 3; ++c) {
          if (d[c] != 0) k = std::min(k, float(colour[c] - (d[c] > 0 ? 0 : 255)) / float(d[c]));
        }
        // Share of the colour in the pixel: k = 2 gives 127.5, cut to 127 below, while k = 1 means
        // the pixel already lies on the edge of the range and gives 0.
        const float a = (k - 1.0f) * 255.0f / k;
        uint32_t o = a <= 0 ? 0 : a >= 255 ? 255 : uint32_t(a);
        // Shares under 255 - 153 = 102 drop to 0 and the rest is spread over the full range, as
        // the formula equals (o - 102) * 255 / 153. A share of 127 becomes 41.
        o = o < 255 - tolerance ? 0 : ((o + tolerance) * 255 - 65025) / tolerance;
        m[x] = uint8_t(o);
        // Undoes the mix by pushing the pixel away from the colour. With o = 41, s is 255 / 214,
        // about 1.19, and red goes from 100 to 200 - 119.2, stored as 80. An o of 0 gives s = 1
        // and leaves the pixel as it was. Here o stays below 255, so the divisor is not zero.
        const float s = 255.0f / float(255 - o);
        for (int c = 0; c < 3; ++c) {
          const float v = float(colour[c]) - s * float(d[c]);
          p[c] = v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v);
        }
      }
    }
    benchmark::DoNotOptimize(mask.data);
  }
  Count(state, before);
}

// Only names and closures are set up here; the images are made when a benchmark first asks for
// them. Names run from operation to variant, so a filter such as Split picks out one group.
void Register() {
  using Fn = std::function<void(benchmark::State&)>;
  // The closures passed in capture by value, because they run long after the loop variables they
  // use have gone.
  auto add = [](const std::string& name, Fn fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  for (uint32_t type : {R_IMG_RGB24, R_IMG_CMYK32}) {
    const std::string t = TypeName(type);
    for (bool tiled : {false, true}) {
      add("Split/" + t + "/Ours/" + Memory(tiled),
          [=](benchmark::State& s) { OursSplit(s, type, tiled); });
    }
    add("Split/" + t + "/cv::extractChannel", [=](benchmark::State& s) { CvExtract(s, type); });
    for (bool tiled : {false, true}) {
      add("Combine/" + t + "/Ours/" + Memory(tiled),
          [=](benchmark::State& s) { OursCombine(s, type, tiled); });
    }
    add("Combine/" + t + "/cv::insertChannel", [=](benchmark::State& s) { CvInsert(s, type); });
  }
  // Within each kind the library's runs come before the OpenCV one, which matters for the inked
  // image they share.
  for (bool solid : {false, true}) {
    const std::string kind = solid ? "Solid" : "Inked";
    for (bool tiled : {false, true}) {
      add("EmptyInks/" + kind + "/Ours/" + Memory(tiled),
          [=](benchmark::State& s) { OursEmptyInks(s, tiled, solid); });
    }
    add("EmptyInks/" + kind + "/cv::countNonZero",
        [=](benchmark::State& s) { CvEmptyInks(s, solid); });
  }
  for (bool tiled : {false, true}) {
    add(std::string("RangedMerge/RGB/Ours/") + Memory(tiled),
        [=](benchmark::State& s) { OursMerge(s, tiled); });
  }
  add("RangedMerge/RGB/cv::LUT+multiply", CvMerge);
  for (bool tiled : {false, true}) {
    add(std::string("Overprint/RGB/Ours/") + Memory(tiled),
        [=](benchmark::State& s) { OursOverprint(s, tiled); });
  }
  add("Overprint/RGB/Plain", PlainOverprint);
  add("Overprint/RGB/cv::multiply", CvOverprint);
  for (bool tiled : {false, true}) {
    add(std::string("Extract/RGB/Ours/") + Memory(tiled),
        [=](benchmark::State& s) { OursExtract(s, tiled); });
  }
  add("Extract/RGB/Plain", PlainExtract);
}

}  // namespace

int main(int argc, char** argv) {
  // The library and then its tile manager must both report 1 before any image is created;
  // otherwise the program ends with exit code 1.
  if (RIPInitialize() != 1) return 1;
  if (RIPInitializeTileManager(0, 0, 65536, 256, 0, nullptr, nullptr, nullptr) != 1) return 1;
  // Both sides are held to one thread before anything runs, so the timings compare the work and
  // not the number of cores.
  cv::setNumThreads(1);
  SetForcedCPUCount(1);
  // Has to come before RunSpecifiedBenchmarks, which sees only what is registered by then.
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
