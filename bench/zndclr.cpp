// Colour conversion of 4000 x 3000 photo-like rows through the colour
// system, beside what a user would otherwise call: cv::cvtColor where OpenCV
// has the conversion (its rounding differs; this compares speed only), a
// plain scalar loop of the same formula elsewhere, and, for contexts with
// ICC profiles, LittleCMS's cmsDoTransformLineStride on a transform made
// from the same profiles, formats, intent and flags. memcpy of the source
// bytes gives the bandwidth bound.
//
// "allocs" counts heap allocations per iteration after the first.
#include "platform/zndclr/zndclr.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "bench_util.h"

// glibc's own allocators. The replacements below forward to them, since calling malloc or calloc
// there would recurse without end.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);

namespace {
// Atomic because several threads may allocate at once, as in the two-thread benchmark. Its
// constant initialisation matters too: malloc can be called before dynamic initialisers have run.
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// Counts every allocation of the process (the library, LittleCMS, OpenCV).
extern "C" void* malloc(size_t size) {
  // Relaxed order is enough: only the total matters, and no other data is published through the
  // counter.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
// Adds one per call, whatever the count and size. It needs its own replacement because glibc's
// calloc does not pass through malloc.
extern "C" void* calloc(size_t count, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

namespace {

using CS = CLR_COLORSPEC;
constexpr int kWidth = 4000, kHeight = 3000;
// 12,000,000 pixels: 36,000,000 bytes as RGB, 48,000,000 as CMYK. The count must also fit an int,
// since SourceCMYK passes it as one.
constexpr size_t kPixels = size_t(kWidth) * kHeight;
// This profile has to be present on the machine: ManagedSettings aborts the process if it cannot
// be loaded.
constexpr const char* kPressProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// Made once, on the first call, and shared by the benchmarks, so they must treat it as read-only.
// Callers fetch it before the timed loop, which keeps its making out of the results.
const std::vector<uint8_t>& SourceRGB() {
  static const std::vector<uint8_t> rgb = bench::PhotoLikeRGB(kWidth, kHeight);
  return rgb;
}

// The picture in the formulas' CMYK, for the conversions out of CMYK.
const std::vector<uint8_t>& SourceCMYK() {
  // Converted once from the RGB picture with the active context, then kept. The ICC benchmarks out
  // of CMYK read these same bytes, so both sides of each comparison start from identical input.
  static const std::vector<uint8_t> cmyk = [] {
    std::vector<uint8_t> v(kPixels * 4);
    const ColorSystem::ColorConverter c(ColorSystem::ColorContext::GetActiveColorContext());
    c.ConvertPixels(SourceRGB().data(), CS::kTypeRGB, v.data(), CS::kTypeCMYK255, int(kPixels), 1);
    return v;
  }();
  return cmyk;
}

// Bytes per pixel, used for both strides and buffer sizes. RGB and Lab share the default of 3; a
// type of another size needs its own case, or the destination would be allocated too small or too
// large.
int BytesOf(uint16_t type) {
  switch (type) {
    case CS::kTypeGray: return 1;
    case CS::kTypeCMYK255: return 4;
    default: return 3;
  }
}

// Runs `body` once per iteration, with the item and allocation counters.
template <class Body>
void Run(benchmark::State& state, size_t srcBytes, Body body) {
  // Runs outside the timed loop, and before the counter is read, so tables or transforms built on
  // first use count neither as time nor as allocations.
  body();  // the first conversion makes what is kept
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  // The counter covers the whole process, so allocations of other threads are included. 20
  // allocations over 10 iterations are reported as 2.
  state.counters["allocs"] = double(g_allocations.load() - before) / double(state.iterations());
  // Items are pixels and bytes are source bytes only. At equal time per pixel, a CMYK source
  // therefore shows 4/3 the byte rate of an RGB one; compare items across source types.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(srcBytes));
}

// Times one conversion of the whole picture. Any `from` other than RGB selects the CMYK picture,
// so only kTypeRGB and kTypeCMYK255 are valid sources. The converter and destination are made
// once, outside the timed body.
void ZndClr(benchmark::State& state, const ColorSystem::ColorContext& context, uint16_t from,
            uint16_t into) {
  const std::vector<uint8_t>& src = from == CS::kTypeRGB ? SourceRGB() : SourceCMYK();
  std::vector<uint8_t> dst(kPixels * size_t(BytesOf(into)));
  const ColorSystem::ColorConverter converter(context);
  Run(state, src.size(), [&] {
    // Rows are packed without padding: a stride is 4000 * 3 = 12000 bytes for RGB or Lab, 16000
    // for CMYK and 4000 for gray.
    converter.ConvertRasterLines(src.data(), from, kWidth * BytesOf(from), dst.data(), into,
                                 kWidth * BytesOf(into), kWidth, kHeight);
    benchmark::DoNotOptimize(dst.data());
  });
}

// ---- Formulas ------------------------------------------------------------

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t>& src = SourceRGB();
  std::vector<uint8_t> dst(src.size());
  Run(state, src.size(), [&] {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  });
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_ZndClrRGBToGray(benchmark::State& state) {
  ZndClr(state, ColorSystem::ColorContext::GetActiveColorContext(), CS::kTypeRGB, CS::kTypeGray);
}
BENCHMARK(BM_ZndClrRGBToGray)->Unit(benchmark::kMillisecond);

void OpenCV(benchmark::State& state, int code, int dstType) {
  // Holds OpenCV to one thread. The setting is process-wide and is not restored afterwards.
  cv::setNumThreads(1);
  // The matrix wraps the shared picture without a copy. Its constructor takes a non-const pointer,
  // hence the cast; cvtColor only reads from it.
  const cv::Mat in(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(SourceRGB().data()));
  // dstType must be the type that `code` produces. cvtColor then writes into this buffer, where a
  // mismatch would make it allocate another.
  cv::Mat out(kHeight, kWidth, dstType);
  Run(state, SourceRGB().size(), [&] {
    cv::cvtColor(in, out, code);
    benchmark::DoNotOptimize(out.data);
  });
}

void BM_OpenCVBGR2Gray(benchmark::State& state) { OpenCV(state, cv::COLOR_BGR2GRAY, CV_8UC1); }
BENCHMARK(BM_OpenCVBGR2Gray)->Unit(benchmark::kMillisecond);

void BM_ZndClrRGBToCMYK(benchmark::State& state) {
  ZndClr(state, ColorSystem::ColorContext::GetActiveColorContext(), CS::kTypeRGB, CS::kTypeCMYK255);
}
BENCHMARK(BM_ZndClrRGBToCMYK)->Unit(benchmark::kMillisecond);

// The documented RGB -> CMYK formula, written plainly.
void BM_ScalarRGBToCMYK(benchmark::State& state) {
  const std::vector<uint8_t>& src = SourceRGB();
  std::vector<uint8_t> dst(kPixels * 4);
  Run(state, src.size(), [&] {
    const uint8_t* s = src.data();
    uint8_t* d = dst.data();
    for (size_t i = 0; i < kPixels; ++i, s += 3, d += 4) {
      // Pixels are stored blue first.
      const int b = s[0], g = s[1], r = s[2];
      const int mx = std::max({r, g, b});
      // Black has no largest channel to divide by: the inks become 0 and d[3] becomes 255.
      if (mx == 0) {
        d[0] = d[1] = d[2] = 0;
      } else {
        // Adding mx / 2 rounds to nearest, and the quotient cannot exceed 255. For r, g, b = 200,
        // 80, 40, mx is 200: C = 0, M = (120 * 255 + 100) / 200 = 153, Y = (160 * 255 + 100) / 200
        // = 204 and K = 55.
        d[0] = uint8_t(((mx - r) * 255 + mx / 2) / mx);
        d[1] = uint8_t(((mx - g) * 255 + mx / 2) / mx);
        d[2] = uint8_t(((mx - b) * 255 + mx / 2) / mx);
      }
      d[3] = uint8_t(255 - mx);
    }
    benchmark::DoNotOptimize(dst.data());
  });
}
BENCHMARK(BM_ScalarRGBToCMYK)->Unit(benchmark::kMillisecond);

void BM_ZndClrCMYKToRGB(benchmark::State& state) {
  ZndClr(state, ColorSystem::ColorContext::GetActiveColorContext(), CS::kTypeCMYK255, CS::kTypeRGB);
}
BENCHMARK(BM_ZndClrCMYKToRGB)->Unit(benchmark::kMillisecond);

void BM_ScalarCMYKToRGB(benchmark::State& state) {
  const std::vector<uint8_t>& src = SourceCMYK();
  std::vector<uint8_t> dst(kPixels * 3);
  Run(state, src.size(), [&] {
    const uint8_t* s = src.data();
    uint8_t* d = dst.data();
    for (size_t i = 0; i < kPixels; ++i, s += 4, d += 3) {
      // What black leaves of the light scales each channel, and + 127 rounds the division by 255.
      // CMYK 0, 153, 204, 55 gives k = 200, then red 200, green (102 * 200 + 127) / 255 = 80 and
      // blue (51 * 200 + 127) / 255 = 40, undoing the example above.
      const int k = 255 - s[3];
      d[2] = uint8_t(((255 - s[0]) * k + 127) / 255);
      d[1] = uint8_t(((255 - s[1]) * k + 127) / 255);
      d[0] = uint8_t(((255 - s[2]) * k + 127) / 255);
    }
    benchmark::DoNotOptimize(dst.data());
  });
}
BENCHMARK(BM_ScalarCMYKToRGB)->Unit(benchmark::kMillisecond);

void BM_ZndClrRGBToLab(benchmark::State& state) {
  ZndClr(state, ColorSystem::ColorContext::GetActiveColorContext(), CS::kTypeRGB, CS::kTypeLab255);
}
BENCHMARK(BM_ZndClrRGBToLab)->Unit(benchmark::kMillisecond);

void BM_OpenCVBGR2Lab(benchmark::State& state) { OpenCV(state, cv::COLOR_BGR2Lab, CV_8UC3); }
BENCHMARK(BM_OpenCVBGR2Lab)->Unit(benchmark::kMillisecond);

// ---- ICC profiles --------------------------------------------------------

const ColorSystem::ColorContextSettings& ManagedSettings() {
  // Both the library's context and the LittleCMS transforms take their profiles from this one
  // object, which keeps the two sides comparable. A missing press profile aborts instead of timing
  // some other conversion.
  static const ColorSystem::ColorContextSettings settings = [] {
    ColorSystem::ColorContextSettings s;
    s.SetBuiltinProfile(ColorSystem::kColorModelRGB, ColorSystem::BuiltinProfile::kSRGB);
    s.SetBuiltinProfile(ColorSystem::kColorModelLab, ColorSystem::BuiltinProfile::kLabD50);
    if (!s.SetProfileFromFile(ColorSystem::kColorModelCMYK, kPressProfile)) std::abort();
    return s;
  }();
  return settings;
}

const ColorSystem::ColorContext& ManagedContext() {
  static const ColorSystem::ColorContext context(ManagedSettings());
  return context;
}

// Whatever is neither RGB nor CMYK comes out as Lab, here and in FormatOf, so gray must not be
// passed to either.
ColorSystem::ColorModel ModelOf(uint16_t type) {
  return type == CS::kTypeRGB       ? ColorSystem::kColorModelRGB
         : type == CS::kTypeCMYK255 ? ColorSystem::kColorModelCMYK
                                    : ColorSystem::kColorModelLab;
}

// TYPE_BGR_8 matches the blue-first order of the RGB rows.
cmsUInt32Number FormatOf(uint16_t type) {
  return type == CS::kTypeRGB ? TYPE_BGR_8 : type == CS::kTypeCMYK255 ? TYPE_CMYK_8 : TYPE_Lab_8;
}

void BM_ManagedRGBToCMYK(benchmark::State& state) {
  ZndClr(state, ManagedContext(), CS::kTypeRGB, CS::kTypeCMYK255);
}
BENCHMARK(BM_ManagedRGBToCMYK)->Unit(benchmark::kMillisecond);

// The LittleCMS peer of ZndClr, with the same sources, sizes and strides. Opening the profiles and
// building the transform happen before Run, so only the pixel work is timed.
void Lcms(benchmark::State& state, uint16_t from, uint16_t into) {
  const ColorSystem::ColorProfile in = ManagedSettings().GetICCProfile(ModelOf(from));
  const ColorSystem::ColorProfile out = ManagedSettings().GetICCProfile(ModelOf(into));
  cmsHPROFILE pi = cmsOpenProfileFromMem(in.GetICCData(), cmsUInt32Number(in.GetICCSize()));
  cmsHPROFILE po = cmsOpenProfileFromMem(out.GetICCData(), cmsUInt32Number(out.GetICCSize()));
  // NOCACHE turns off the shortcut LittleCMS takes when a pixel equals the one before it.
  cmsHTRANSFORM t = cmsCreateTransform(pi, FormatOf(from), po, FormatOf(into), INTENT_PERCEPTUAL,
                                       cmsFLAGS_NOCACHE);
  const std::vector<uint8_t>& src = from == CS::kTypeRGB ? SourceRGB() : SourceCMYK();
  std::vector<uint8_t> dst(kPixels * size_t(BytesOf(into)));
  Run(state, src.size(), [&] {
    // The two trailing zeros are plane strides, which interleaved formats like these do not use.
    cmsDoTransformLineStride(t, src.data(), dst.data(), kWidth, kHeight,
                             cmsUInt32Number(kWidth * BytesOf(from)),
                             cmsUInt32Number(kWidth * BytesOf(into)), 0, 0);
    benchmark::DoNotOptimize(dst.data());
  });
  cmsDeleteTransform(t);
  cmsCloseProfile(pi);
  cmsCloseProfile(po);
}

void BM_LcmsRGBToCMYK(benchmark::State& state) { Lcms(state, CS::kTypeRGB, CS::kTypeCMYK255); }
BENCHMARK(BM_LcmsRGBToCMYK)->Unit(benchmark::kMillisecond);

// The two halves of the rows converted at once through copies of the
// context, as the split tile conversions do.
void BM_ManagedRGBToCMYKTwoThreads(benchmark::State& state) {
  const std::vector<uint8_t>& src = SourceRGB();
  std::vector<uint8_t> dst(kPixels * 4);
  // Each call makes its own context copy and converter, so the threads share neither. This happens
  // inside the timed body, so the cost and allocations of copying are part of the result. Starting
  // at row 1500, it reads from byte 18,000,000 and writes from byte 24,000,000; the two output
  // ranges do not overlap, so no lock is needed.
  const auto half = [&](int first, int rows) {
    const ColorSystem::ColorContext copy(ManagedContext());
    const ColorSystem::ColorConverter converter(copy);
    converter.ConvertRasterLines(src.data() + size_t(first) * kWidth * 3, CS::kTypeRGB, kWidth * 3,
                                 dst.data() + size_t(first) * kWidth * 4, CS::kTypeCMYK255,
                                 kWidth * 4, kWidth, rows);
  };
  Run(state, src.size(), [&] {
    // The new thread takes the lower rows; subtracting, rather than halving again, would also
    // cover an odd height. The join must come before the body ends: the output is complete only
    // then, and destroying a joinable std::thread terminates the process.
    std::thread other(half, kHeight / 2, kHeight - kHeight / 2);
    half(0, kHeight / 2);
    other.join();
    benchmark::DoNotOptimize(dst.data());
  });
}
// Real time is used because the CPU time of the main thread would leave out the other thread's
// half.
BENCHMARK(BM_ManagedRGBToCMYKTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ManagedCMYKToRGB(benchmark::State& state) {
  ZndClr(state, ManagedContext(), CS::kTypeCMYK255, CS::kTypeRGB);
}
BENCHMARK(BM_ManagedCMYKToRGB)->Unit(benchmark::kMillisecond);

void BM_LcmsCMYKToRGB(benchmark::State& state) { Lcms(state, CS::kTypeCMYK255, CS::kTypeRGB); }
BENCHMARK(BM_LcmsCMYKToRGB)->Unit(benchmark::kMillisecond);

void BM_ManagedRGBToLab(benchmark::State& state) {
  ZndClr(state, ManagedContext(), CS::kTypeRGB, CS::kTypeLab255);
}
BENCHMARK(BM_ManagedRGBToLab)->Unit(benchmark::kMillisecond);

void BM_LcmsRGBToLab(benchmark::State& state) { Lcms(state, CS::kTypeRGB, CS::kTypeLab255); }
BENCHMARK(BM_LcmsRGBToLab)->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
