// Conversions into one bit and out of 8-bit paletted images on one 4000 x
// 3000 photo-like picture, one thread, beside memcpy of the source's bytes,
// cv::threshold (which packs no bits) and cv::LUT. Each case reports the
// source bytes read per second and, for ours, heap allocations per call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "alloc_count.h"
#include "bench_image.h"
#include "bench_util.h"
#include "photo_mat.h"
#include "convert/dither.h"
#include "convert/paletted_rows.h"
#include "convert/remap_rows.h"
#include "core/mt/cpu_count.h"
#include "qmkrip/qmkrip.h"

namespace {

// kW must stay a multiple of 8: one-bit rows are sized as kW / 8 = 500 bytes, and PlainDiffuseGray
// stores a byte only after its eighth pixel, so leftover pixels would be lost.
constexpr int kW = 4000, kH = 3000;

using bench::ImagePtr;
using bench::RSDelete;
using bench::Start;

const cv::Mat& Photo() {
  static const cv::Mat photo = bench::PhotoMat(kW, kH);
  return photo;
}

// Converted once, on first use. The matrix is allocated in one piece without row padding, and the
// kernels and loops below rely on that when they read Gray().data with a stride of kW.
const cv::Mat& Gray() {
  static const cv::Mat gray = [] {
    cv::Mat m;
    cv::cvtColor(Photo(), m, cv::COLOR_BGR2GRAY);
    return m;
  }();
  return gray;
}

// With a palette the image is created as 8-bit paletted and type is not used; the matrix bytes
// then serve as palette indices.
ImagePtr MakeImage(uint32_t type, bool tiled, const cv::Mat* pixels,
                   __RPALETTE* palette = nullptr) {
  ImagePtr image(
      palette ? RIPCreatePalettedImageEx2(palette, kW, kH, 8, 1, 3780, 3780, tiled ? 1 : 2, nullptr,
                                          nullptr)
              : RIPCreateImageEx2(type, kW, kH, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr));
  if (image && pixels) {
    const auto bpl = static_cast<size_t>(RIPGetBytesPerLine(image.get()));
    std::vector<uint8_t> rows(bpl * kH);
    // The element size comes from the matrix, so the row copy is 12,000 bytes for the colour photo
    // and 4,000 for grey. It has to agree with the image type the caller asked for.
    const size_t n = kW * pixels->elemSize();
    for (int y = 0; y < kH; ++y) std::memcpy(&rows[y * bpl], pixels->ptr(y), n);
    RIPSetImageData(image.get(), 0, 0, kW, kH, static_cast<int>(bpl), rows.data(), RIPROP_COPY);
  }
  return image;
}

// One palette shared by the paletted cases and kept until the program ends. The 768 entry bytes,
// 256 entries of three, start right behind the header. They wrap modulo 256: 13, 110, 207, then
// 304 - 256 = 48.
__RPALETTE* Palette256() {
  static __RPALETTE* pal = [] {
    __RPALETTE* p = RIPCreatePalette(R_PAL_COLOR, 256);
    auto* e = reinterpret_cast<uint8_t*>(p + 1);
    for (int i = 0; i < 768; ++i) e[i] = static_cast<uint8_t>(i * 97 + 13);
    return p;
  }();
  return pal;
}

// Ours through the entry: args (tiled, render type).
void Ours(benchmark::State& state, bool rgb, bool paletted, uint32_t to) {
  const bool tiled = state.range(0) != 0;
  Start(tiled);
  SetForcedCPUCount(1);
  const cv::Mat& pixels = rgb ? Photo() : Gray();
  // A paletted source has to come with rgb false, since its pixels must be one index byte each;
  // the grey levels of the photo act as the indices.
  ImagePtr src =
      MakeImage(rgb ? R_IMG_RGB24 : R_IMG_GRAY8, tiled, &pixels, paletted ? Palette256() : nullptr);
  ImagePtr dst = MakeImage(to, tiled, nullptr);
  std::unique_ptr<_RS, RSDelete> rs(RIPCreateRS());
  RIPSetRenderType(rs.get(), static_cast<uint32_t>(state.range(1)));
  // An untimed conversion first, so that the destination's memory has been touched before timing.
  // The render type must be set by then, because this run and the timed ones share rs.
  RIPConvertImageToImage(rs.get(), dst.get(), 0, 0, src.get(), 0, 0, kW, kH);
  bench::TimeConversions(state, rs.get(), dst.get(), src.get(), kW, kH);
  // Source bytes alone: 12,000,000 per pass for grey or indices, 36,000,000 for RGB.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * int64_t(pixels.elemSize()));
  SetForcedCPUCount(0);
}

void OursGrayToBW(benchmark::State& s) { Ours(s, false, false, R_IMG_BW1); }
void OursRGBToBW(benchmark::State& s) { Ours(s, true, false, R_IMG_BW1); }
// Ten cases: two tilings by five render types, whose numbers go to RIPSetRenderType as they are.
BENCHMARK(OursGrayToBW)
    ->ArgsProduct({{0, 1}, {1, 3, 4, 5, 6}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(OursRGBToBW)
    ->ArgsProduct({{0, 1}, {1, 3, 4, 5, 6}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
void OursPalToRGB(benchmark::State& s) { Ours(s, false, true, R_IMG_RGB24); }
void OursPalToRGBA(benchmark::State& s) { Ours(s, false, true, R_IMG_RGBA32); }
void OursPalToGray(benchmark::State& s) { Ours(s, false, true, R_IMG_GRAY8); }
// The single render type 1 is still needed, because Ours reads a second argument in each case.
BENCHMARK(OursPalToRGB)->ArgsProduct({{0, 1}, {1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OursPalToRGBA)->ArgsProduct({{0, 1}, {1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OursPalToGray)->ArgsProduct({{0, 1}, {1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Memcpy of the source's bytes: arg bytes per pixel.
void MemcpySource(benchmark::State& state) {
  const size_t bytes = size_t(kW) * kH * size_t(state.range(0));
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
  // Counted once, not doubled, to compare with the source-only figures of the conversions.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(MemcpySource)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void CvThreshold(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat dst;
  for (auto _ : state) {
    // The comparison is strict: 127 becomes 0 and 128 becomes 255, the same cut as v >= 128 in
    // PlainDiffuseGray.
    cv::threshold(Gray(), dst, 127, 255, cv::THRESH_BINARY);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(CvThreshold)->Unit(benchmark::kMillisecond)->UseRealTime();

// cv::LUT over the index image: arg channels of the table (1, 3, 4).
void CvLUT(benchmark::State& state) {
  cv::setNumThreads(1);
  const int channels = static_cast<int>(state.range(0));
  cv::Mat indices = Gray(), src;
  if (channels == 1) {
    src = indices;
  } else {
    // A table with several channels needs a source with as many, so the index plane is repeated
    // per channel. The planes share Gray's buffer until merge interleaves them into src.
    std::vector<cv::Mat> planes(channels, indices);
    cv::merge(planes, src);
  }
  cv::Mat lut(1, 256, CV_8UC(channels));
  // Entries are interleaved, so channel c of index i sits at i * channels + c. Values wrap at 256:
  // i = 37 gives 259, stored as 3.
  for (int i = 0; i < 256 * channels; ++i) lut.data[i] = static_cast<uint8_t>(i * 7);
  cv::Mat dst;
  for (auto _ : state) {
    cv::LUT(src, lut, dst);
    benchmark::DoNotOptimize(dst.data);
  }
  // Counts one index byte per pixel whatever the channel count, although cv::LUT reads the
  // repeated indices too.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(CvLUT)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void OursRemapPal8ToBytes(benchmark::State& state) {
  std::vector<uint8_t> table(256), dst(size_t(kW) * kH);
  // The same values as CvLUT's one-channel table, so the two cases do equal work. 256 entries
  // cover any index byte.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i * 7);
  for (auto _ : state) {
    RemapPal8ToBytes(nullptr, dst.data(), kW, Gray().data, kW, kW, kH, table.data());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(OursRemapPal8ToBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floyd-Steinberg rows called directly, beside a plain loop of the same
// arithmetic over one contiguous buffer.
void OursDiffuseGray(benchmark::State& state) {
  std::vector<uint8_t> dst(size_t(kW / 8) * kH);
  int16_t* errors = AllocDitherErrorRows(kW);
  for (auto _ : state) {
    // Cleared before each pass, inside the timing, so errors left by one picture do not enter the
    // next. The size is 4004 * 6 = 24,024 bytes and must stay within what AllocDitherErrorRows
    // provides.
    std::memset(errors, 0, (kW + 4) * 6);
    DiffuseGrayToBW(nullptr, nullptr, errors, kW, kH, dst.data(), kW / 8, nullptr, 0, Gray().data,
                    kW, nullptr, 0, 0, R_IMG_GRAY8);
    benchmark::DoNotOptimize(dst.data());
  }
  FreeDitherErrorRows(errors);
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(OursDiffuseGray)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainDiffuseGray(benchmark::State& state) {
  std::vector<uint8_t> dst(size_t(kW / 8) * kH);
  // One cell more at each end: with e starting at index 1, e[-1] and e[kW] can be read. They are
  // never written in the loop and stay 0, so no error enters from outside the picture.
  std::vector<int16_t> err(kW + 2);
  const int s = 100;
  for (auto _ : state) {
    std::fill(err.begin(), err.end(), 0);
    const uint8_t* src = Gray().data;
    for (int y = 0; y < kH; ++y) {
      int16_t* e = err.data() + 1;
      uint8_t* out = dst.data() + size_t(y) * (kW / 8);
      // Starts at 0 in each row, so the error of a row's last pixel does not flow into the first
      // pixel of the next.
      int carry = 0;
      uint8_t acc = 0;
      for (int x = 0; x < kW; ++x) {
        const int c = carry * s / 100;
        // Gathers errors instead of spreading them: 1, 5 and 3 sixteenths from the row above, 7
        // from the left. Two pixels of 100 at the start: the first gives v = 100, black, carry
        // 100; the second (1600 + 700) / 16 = 143, white, carry -112.
        const int sum = 16 * src[size_t(y) * kW + x] + e[x - 1] + 5 * e[x] + 3 * e[x + 1] + 7 * c;
        // The write trails by one pixel and follows the sum, because e[x - 1] still held the value
        // of the row above until then.
        if (x > 0) e[x - 1] = static_cast<int16_t>(c);
        const int v = sum / 16;
        const bool white = v >= 128;
        // The leftmost pixel ends in the top bit. Bits of the previous byte are shifted out, so
        // acc needs no reset within the row.
        acc = static_cast<uint8_t>(acc << 1 | white);
        if ((x & 7) == 7) out[x >> 3] = acc;
        carry = white ? v - 255 : v;
      }
      // The loop stores errors up to kW - 2; the last one is written here for the row below.
      e[kW - 1] = static_cast<int16_t>(carry * s / 100);
    }
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(PlainDiffuseGray)->Unit(benchmark::kMillisecond)->UseRealTime();

// One-bit remaps at offsets (0, 0) and (3, 5) beside memcpy of the bytes.
void OursRemapPal1ToPal1(benchmark::State& state) {
  const int so = static_cast<int>(state.range(0)), dof = static_cast<int>(state.range(1));
  // One byte beyond the 500 needed, since a row that starts at bit 5 ends at bit 4005.
  const int stride = kW / 8 + 1;
  std::vector<uint8_t> src(size_t(stride) * kH, 0x5A), dst(size_t(stride) * kH);
  for (auto _ : state) {
    // Here the destination offset comes first, while the benchmark's arguments name the source
    // offset first.
    RemapPal1ToPal1(nullptr, dst.data(), dof, stride, src.data(), so, stride, kW, kH, 0, 1);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (kW / 8) * kH);
}
BENCHMARK(OursRemapPal1ToPal1)
    ->Args({0, 0})
    ->Args({3, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Moves 1,500,000 bytes, the one-bit picture without the spare byte per row.
void MemcpyBits(benchmark::State& state) {
  const size_t bytes = size_t(kW / 8) * kH;
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(MemcpyBits)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Supplies the program's main, which has to be at global scope.
BENCHMARK_MAIN();
