// Image conversion beside OpenCV, libvips and LittleCMS on one 4000 x 3000
// photo-like picture: untiled (arg tiled 0) and tiled (1), one thread or the
// two halves of a split (arg threads). Each case reports bytes read plus
// written per second and, for ours, heap allocations per call; a memcpy of
// the destination's bytes runs in the same program for the bandwidth ratio.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <vips/vips.h>

#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "alloc_count.h"
#include "bench_image.h"
#include "bench_util.h"
#include "photo_mat.h"
#include "convert/bw_bits.h"
#include "core/mt/cpu_count.h"
#include "qmkrip/qmkrip.h"

namespace {

// The one picture size behind the images, matrices, buffers and byte counts: 12,000,000 pixels. A
// single picture's bytes fit in 32 bits, but totals over the iterations may not, so the counts are
// widened to int64_t before they are multiplied.
constexpr int kW = 4000, kH = 3000;

using bench::ImagePtr;
using bench::Start;

// Built on the first call and then shared, so the picture is generated once and outside the timed
// loops. Pixels lie as B, G, R, which the colour codes and channel indices below rely on.
const cv::Mat& Photo() {
  static const cv::Mat photo = bench::PhotoMat(kW, kH);
  return photo;
}

// The photo in the OpenCV form of `type` (B, G, R order for RGB types).
cv::Mat PhotoAs(uint32_t type) {
  cv::Mat m;
  switch (type) {
    case R_IMG_GRAY8: cv::cvtColor(Photo(), m, cv::COLOR_BGR2GRAY); break;
    case R_IMG_RGBA32: cv::cvtColor(Photo(), m, cv::COLOR_BGR2RGBA); break;
    // Plain complement without black generation: C comes from red at s[2], M from green, Y from
    // blue. A pixel with B, G, R of 10, 20, 30 becomes C 225, M 235, Y 245, K 0.
    case R_IMG_CMYK32: {
      m.create(kH, kW, CV_8UC4);
      const cv::Mat& p = Photo();
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          const uint8_t* s = p.ptr(y) + 3 * x;
          uint8_t* d = m.ptr(y) + 4 * x;
          d[0] = static_cast<uint8_t>(255 - s[2]);
          d[1] = static_cast<uint8_t>(255 - s[1]);
          d[2] = static_cast<uint8_t>(255 - s[0]);
          d[3] = 0;
        }
      }
      break;
    }
    // 257 is 65535 / 255, so 0 stays 0 and 255 becomes exactly 65535.
    case R_IMG_RGB48: Photo().convertTo(m, CV_16UC3, 257.0); break;
    // Takes the 8-bit grey form first, then scales 255 to 1.0.
    case R_IMG_FLOAT32: PhotoAs(R_IMG_GRAY8).convertTo(m, CV_32F, 1.0 / 255.0); break;
    // Serves R_IMG_RGB24. The clone keeps the shared photo from being changed through the result.
    // A source type without its own case would also land here and get B, G, R bytes.
    default: m = Photo().clone(); break;
  }
  return m;
}

// The default of 4 serves the RGBA, BGRA, CMYK and float types. A type of another size needs its
// own case, since the row copy in MakeImage and the byte counts in Traffic both rest on this
// value.
size_t PixelBytes(uint32_t type) {
  switch (type) {
    case R_IMG_GRAY8: return 1;
    case R_IMG_GRAY16: return 2;
    case R_IMG_RGB24:
    case R_IMG_LAB24: return 3;
    case R_IMG_RGB48: return 6;
    default: return 4;
  }
}

// Passing null for pixels makes an unfilled destination. Otherwise the matrix must already be in
// the layout of the type, as PhotoAs returns it. A failed creation skips the fill and comes back
// as a null pointer.
ImagePtr MakeImage(uint32_t type, bool tiled, const cv::Mat* pixels) {
  ImagePtr image(RIPCreateImageEx2(type, kW, kH, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr));
  if (image && pixels) {
    // The image's row length can differ from the matrix's, so rows are copied one by one into a
    // buffer with the image's stride. For R_IMG_RGB24, n is 12,000 bytes.
    std::vector<uint8_t> rows(static_cast<size_t>(RIPGetBytesPerLine(image.get())) * kH);
    const size_t n = kW * PixelBytes(type);
    for (int y = 0; y < kH; ++y)
      std::memcpy(&rows[y * RIPGetBytesPerLine(image.get())], pixels->ptr(y), n);
    RIPSetImageData(image.get(), 0, 0, kW, kH, RIPGetBytesPerLine(image.get()), rows.data(),
                    RIPROP_COPY);
  }
  return image;
}

// RGB to grey counts 3 + 1 bytes per pixel, 48,000,000 per iteration. Call this after the timed
// loop, when state.iterations() holds the number of passes run.
void Traffic(benchmark::State& state, uint32_t from, uint32_t to) {
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH *
                          int64_t(PixelBytes(from) + PixelBytes(to)));
}

// Ours: args (tiled, threads).
void Ours(benchmark::State& state, uint32_t from, uint32_t to) {
  const bool tiled = state.range(0) != 0;
  Start(tiled);
  // Set before the conversions and set again to 0 at the end, so that the count forced for this
  // case does not carry over into the next one.
  SetForcedCPUCount(static_cast<int>(state.range(1)));
  const cv::Mat pixels = PhotoAs(from);
  ImagePtr src = MakeImage(from, tiled, &pixels);
  ImagePtr dst = MakeImage(to, tiled, nullptr);
  // Once before timing, so that the destination's memory is touched as the peers' is.
  RIPConvertImageToImage(nullptr, dst.get(), 0, 0, src.get(), 0, 0, kW, kH);
  bench::TimeConversions(state, nullptr, dst.get(), src.get(), kW, kH);
  Traffic(state, from, to);
  SetForcedCPUCount(0);
}

// A peer on OpenCV matrices: arg threads.
template <class Run>
void Peer(benchmark::State& state, uint32_t from, uint32_t to, Run run) {
  // OpenCV's thread count is global to the process, which is why it goes back to 1 after the loop.
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const cv::Mat src = PhotoAs(from);
  cv::Mat dst;
  // The untimed run allocates dst. Later runs find a matrix of the right size and type and reuse
  // it, so the loop does not pay for that allocation.
  run(src, dst);
  for (auto _ : state) {
    run(src, dst);
    benchmark::DoNotOptimize(dst.data);
  }
  Traffic(state, from, to);
  cv::setNumThreads(1);
}

void Memcpy(benchmark::State& state) {
  const size_t bytes = size_t(kW) * kH * size_t(state.range(0));
  // Both vectors are written here, so their pages are mapped before timing starts.
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
  // Doubled because Traffic also counts bytes read and written: arg 3 copies 36,000,000 bytes per
  // pass and reports 72,000,000.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes) * 2);
}

// Registers four cases, tiled 0 and 1 with 1 and 2 threads, in the argument order Ours reads. Real
// time is measured because the main thread's CPU time would miss work done on another thread.
#define OURS(Name, From, To)                                    \
  void Name(benchmark::State& state) { Ours(state, From, To); } \
  BENCHMARK(Name)->ArgsProduct({{0, 1}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();
// Body becomes that of a lambda without captures, so it sees src, dst and globals. The
// preprocessor does not group by braces: a comma in Body outside parentheses would split it into
// extra macro arguments.
#define PEER(Name, From, To, Body)                                    \
  void Name(benchmark::State& state) {                                \
    Peer(state, From, To, [](const cv::Mat& src, cv::Mat& dst) Body); \
  }                                                                   \
  BENCHMARK(Name)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

OURS(OursRGBToGray, R_IMG_RGB24, R_IMG_GRAY8)
PEER(CvRGBToGray, R_IMG_RGB24, R_IMG_GRAY8, { cv::cvtColor(src, dst, cv::COLOR_BGR2GRAY); })

void VipsRGBToGray(benchmark::State& state) {
  // VIPS_INIT returns 0 on success. The static keeps the result of the first attempt for the later
  // cases.
  static const bool started = VIPS_INIT("bench") == 0;
  if (!started) {
    state.SkipWithError("vips did not start");
    return;
  }
  vips_concurrency_set(static_cast<int>(state.range(0)));
  const cv::Mat& p = Photo();
  cv::Mat rgb;
  cv::cvtColor(p, rgb, cv::COLOR_BGR2RGB);
  std::vector<uint8_t> out(size_t(kW) * kH);
  for (auto _ : state) {
    // libvips wraps this memory without copying it, so rgb has to outlive the image. It was
    // reordered to R, G, B before the loop, and that step is not timed.
    VipsImage* in =
        vips_image_new_from_memory(rgb.data, rgb.total() * 3, kW, kH, 3, VIPS_FORMAT_UCHAR);
    VipsImage* bw = nullptr;
    if (!in ||
        vips_colourspace(in, &bw, VIPS_INTERPRETATION_B_W, "source_space", VIPS_INTERPRETATION_sRGB,
                         nullptr) != 0 ||
        vips_image_write_to_memory(bw, nullptr) == nullptr) {
      state.SkipWithError("vips failed");
    }
    if (bw) g_object_unref(bw);
    if (in) g_object_unref(in);
  }
  Traffic(state, R_IMG_RGB24, R_IMG_GRAY8);
}
BENCHMARK(VipsRGBToGray)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

OURS(OursCMYKToRGB, R_IMG_CMYK32, R_IMG_RGB24)
PEER(PlainCMYKToRGB, R_IMG_CMYK32, R_IMG_RGB24, {
  dst.create(src.rows, src.cols, CV_8UC3);
  for (int y = 0; y < src.rows; ++y) {
    const uint8_t* s = src.ptr(y);
    uint8_t* d = dst.ptr(y);
    for (int x = 0; x < src.cols; ++x, s += 4, d += 3) {
      // K is 0 in this source, so k is 255 and the division is exact: C 225 gives (255 - 225) *
      // 255 / 255 = 30, the red that PhotoAs started from. Other K values would truncate.
      const int k = 255 - s[3];
      d[0] = static_cast<uint8_t>((255 - s[2]) * k / 255);
      d[1] = static_cast<uint8_t>((255 - s[1]) * k / 255);
      d[2] = static_cast<uint8_t>((255 - s[0]) * k / 255);
    }
  }
})

OURS(OursRGBAToBGRA, R_IMG_RGBA32, R_IMG_BGRA32)
PEER(CvRGBAToBGRA, R_IMG_RGBA32, R_IMG_BGRA32, { cv::cvtColor(src, dst, cv::COLOR_RGBA2BGRA); })
OURS(OursRGBToRGB48, R_IMG_RGB24, R_IMG_RGB48)
PEER(CvRGBToRGB48, R_IMG_RGB24, R_IMG_RGB48, { src.convertTo(dst, CV_16UC3, 257.0); })
OURS(OursRGB48ToRGB, R_IMG_RGB48, R_IMG_RGB24)
PEER(CvRGB48ToRGB, R_IMG_RGB48, R_IMG_RGB24, { src.convertTo(dst, CV_8UC3, 1.0 / 257.0); })
OURS(OursGrayToFloat, R_IMG_GRAY8, R_IMG_FLOAT32)
PEER(CvGrayToFloat, R_IMG_GRAY8, R_IMG_FLOAT32, { src.convertTo(dst, CV_32F, 1.0 / 255.0); })
OURS(OursFloatToGray, R_IMG_FLOAT32, R_IMG_GRAY8)
PEER(CvFloatToGray, R_IMG_FLOAT32, R_IMG_GRAY8, { src.convertTo(dst, CV_8U, 255.0); })
OURS(OursRGBToGray16, R_IMG_RGB24, R_IMG_GRAY16)
PEER(CvRGBToGray16, R_IMG_RGB24, R_IMG_GRAY16, {
  cv::Mat gray;
  cv::cvtColor(src, gray, cv::COLOR_BGR2GRAY);
  gray.convertTo(dst, CV_16U, 257.0);
})
OURS(OursRGBToLab, R_IMG_RGB24, R_IMG_LAB24)
PEER(CvRGBToLab, R_IMG_RGB24, R_IMG_LAB24, { cv::cvtColor(src, dst, cv::COLOR_BGR2Lab); })

void LcmsRGBToLab(benchmark::State& state) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // Built once outside the loop, so the figure leaves out transform setup. TYPE_BGR_8 matches the
  // photo's channel order, and the flag turns off the cache of the last converted pixel.
  cmsHTRANSFORM t =
      cmsCreateTransform(srgb, TYPE_BGR_8, lab, TYPE_Lab_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  const cv::Mat& p = Photo();
  std::vector<uint8_t> out(size_t(kW) * kH * 3);
  for (auto _ : state) {
    // The input stride comes from the matrix and the output rows are packed. The plane strides are
    // 0 because both formats are interleaved.
    cmsDoTransformLineStride(t, p.data, out.data(), kW, kH, static_cast<cmsUInt32Number>(p.step),
                             kW * 3, 0, 0);
    benchmark::DoNotOptimize(out.data());
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  Traffic(state, R_IMG_RGB24, R_IMG_LAB24);
}
BENCHMARK(LcmsRGBToLab)->Unit(benchmark::kMillisecond)->UseRealTime();

// Destination bytes per pixel 1, 2, 3, 4, 6.
BENCHMARK(Memcpy)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// CopyBWBits over 1 MB rows at (source, destination) offsets.
void CopyBits(benchmark::State& state) {
  constexpr int kBytes = 1 << 20;
  std::vector<uint8_t> src(kBytes + 1, 0x5A), dst(kBytes + 1, 0);
  const int so = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
  for (auto _ : state) {
    // The call takes the destination offset before the source offset, the reverse of the
    // benchmark's arguments. It copies 8,388,600 bits, one byte short of kBytes; with the spare
    // byte in each buffer, offsets up to 5 stay inside.
    CopyBWBits(dst.data(), d, src.data(), so, kBytes * 8 - 8);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes * 2);
}
// Aligned on both sides, then a shifted source, then different shifts on the two sides.
BENCHMARK(CopyBits)->Args({0, 0})->Args({3, 0})->Args({3, 5});

// The baseline for CopyBits, with the same row size, fill and doubled byte count.
void MemcpyRow(benchmark::State& state) {
  constexpr int kBytes = 1 << 20;
  std::vector<uint8_t> src(kBytes, 0x5A), dst(kBytes, 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes * 2);
}
BENCHMARK(MemcpyRow);

}  // namespace

// Defines main, so it stands outside the unnamed namespace and may appear once per program.
BENCHMARK_MAIN();
