// Bitmap pattern fills (RIPDrawBitmapFill) of a 64 x 64 pattern into a
// 4096 x 4096 RGB 24 or BGRA destination, one buffer and tiled, one thread,
// beside pixman (repeating source under PIXMAN_OP_SRC, with a transform and
// nearest or bilinear filtering, PIXMAN_REPEAT_REFLECT, and OVER through a
// solid 128 mask) and OpenCV (cv::repeat, cv::warpAffine with BORDER_WRAP).
// Allocations per fill and the set-up time alone are printed.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "alloc_count.h"
#include "bench_main.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/pattern_fill.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

// Draws one synthetic pattern over a large square through three libraries, with the case number
// choosing geometry, filter and blending. PatternBytes supplies the same pixels to each side, and
// the rotated cases all derive from kAngle and kScale, so the outputs stay comparable. Each
// benchmark builds its images, fill objects or transforms before the timed loop and repeats only
// the drawing inside it. The library itself is started by a namespace-scope object before main and
// shut down after main returns.
constexpr int kSize = 4096, kPattern = 64;
// At 0.7 a 64-pixel pattern cell covers 44.8 destination pixels along each side.
constexpr double kAngle = 30.0 * 3.14159265358979323846 / 180.0, kScale = 0.7;

struct Library {
  Library() { RIPInitialize(); }
  ~Library() { RIPShutdown(); }
};
Library library;

// The values index kNames and are passed as benchmark arguments, so both lists must keep the same
// order. kCases is the count; a new case goes before it.
enum Case { kIdentity, kRotated, kRotatedSmooth, kMirrorFlip, kBand, kCases };
const char* kNames[kCases] = {"identity", "rotated", "rotated_smooth", "mirror_flip", "band"};

std::vector<uint8_t> PatternBytes(int channels) {
  std::vector<uint8_t> px(size_t(kPattern) * kPattern * channels);
  for (int y = 0; y < kPattern; ++y) {
    for (int x = 0; x < kPattern; ++x) {
      uint8_t* p = &px[(size_t(y) * kPattern + x) * channels];
      // Coordinates stop at 63, so the products reach at most 252 and fit a byte. Pixel (5, 3)
      // becomes 20, 12 and 24, the last from 5 ^ 3 = 6. A pattern larger than 64 would wrap
      // around.
      p[0] = uint8_t(x * 4);
      p[1] = uint8_t(y * 4);
      p[2] = uint8_t((x ^ y) * 4);
      if (channels == 4) p[3] = 255;
    }
  }
  return px;
}

// Maps pattern to destination, with coefficients of about 0.606 and 0.35. BM_Pixman needs the
// inverse of this matrix and writes it out by hand, so a change here must be repeated there.
MATRIX Rotated() {
  return MATRIX{kScale * std::cos(kAngle), -kScale * std::sin(kAngle), 0,
                kScale * std::sin(kAngle), kScale * std::cos(kAngle), 0};
}

// args: case, BGRA (else RGB 24), tiled.
void BM_Ours(benchmark::State& state) {
  const int c = int(state.range(0));
  const bool bgra = state.range(1) != 0, tiled = state.range(2) != 0;
  // The tile manager has to be running before a tiled image is created, and is shut down only
  // after both images are destroyed.
  if (tiled) RIPInitializeTileManager(0, 0, 1 << 20, 4, 0, nullptr, nullptr, nullptr);
  const uint32_t type = bgra ? R_IMG_BGRA32 : R_IMG_RGB24;
  _RIMAGE* image = RIPCreateImageEx2(type, kSize, kSize, 3780, 3780, tiled ? 1 : 2, nullptr,
                                     nullptr);
  _RIMAGE* pattern = RIPCreateImageEx2(type, kPattern, kPattern, 3780, 3780, 2, nullptr, nullptr);
  std::vector<uint8_t> bytes = PatternBytes(bgra ? 4 : 3);
  // The source rows are tightly packed: 192 bytes for three channels, 256 for four.
  RIPSetImageData(pattern, 0, 0, kPattern, kPattern, kPattern * (bgra ? 4 : 3), bytes.data(), 0);
  _RS* rs = RIPCreateRS();
  RECT area{0, kSize - 1, kSize - 1, 0};
  const MATRIX identity, rotated = Rotated();
  const MATRIX* matrix = c == kRotated || c == kRotatedSmooth ? &rotated : &identity;
  uint32_t flags = 0;
  if (c == kRotatedSmooth) flags = RBITMAPFILL_SMOOTH;
  if (c == kMirrorFlip) flags = RBITMAPFILL_MIRROR | RBITMAPFILL_FLIP;
  // Opacity 128 of 255 is about one half, the counterpart of the half-strength mask in BM_Pixman.
  if (c == kBand) {
    RIPSetROP(rs, RIPROP_COPY);
    RIPSetOpacity(rs, 128);
  }
  // Times the initialisation alone, as a single sample for each call of this function rather than
  // an average.
  const auto t0 = std::chrono::steady_clock::now();
  _RBITMAPFILL* fill = RIPBitmapFillInit(rs, pattern, &area, matrix, nullptr, flags);
  const double setupUs =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  // The null test comes first, so a failed set-up never reaches the draw. This untimed draw also
  // takes any first-use allocations out of the count below.
  if (fill == nullptr || RIPDrawBitmapFillChunk(rs, image, nullptr, nullptr, nullptr, fill) != 1) {
    state.SkipWithError("fill failed");
  }
  uint64_t allocations = 0, draws = 0;
  for (auto _ : state) {
    const uint64_t before = bench::AllocationCount();
    RIPDrawBitmapFillChunk(rs, image, nullptr, nullptr, nullptr, fill);
    allocations += bench::AllocationCount() - before;
    ++draws;
    benchmark::ClobberMemory();
  }
  // After SkipWithError the loop body never runs and draws stays 0; dividing by 1 instead avoids 0
  // / 0.
  state.counters["allocs_per_chunk"] = double(allocations) / double(draws ? draws : 1);
  state.counters["setup_us"] = setupUs;
  state.SetLabel(kNames[c]);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
  // Released in reverse order of use: the fill was made from the render state and the pattern, so
  // it goes before them.
  RIPBitmapFillCleanup(fill);
  RIPDestroyRS(rs);
  RIPDestroyImage(pattern);
  RIPDestroyImage(image);
  if (tiled) RIPShutdownTileManager();
}
BENCHMARK(BM_Ours)
    ->ArgsProduct({{kIdentity, kRotated, kRotatedSmooth, kMirrorFlip, kBand}, {0, 1}, {0, 1}})
    ->ArgNames({"case", "bgra", "tiled"})
    ->Unit(benchmark::kMillisecond);

// pixman: args = case, a8r8g8b8 (else r8g8b8).
void BM_Pixman(benchmark::State& state) {
  const int c = int(state.range(0));
  const bool wide = state.range(1) != 0;
  const int bpp = wide ? 4 : 3;
  // Pixman requires strides in multiples of four bytes. The present sizes already comply (64 * 3 =
  // 192), but a 50-pixel pattern would need 152 instead of 150, which is why the rows are copied
  // one at a time.
  const int stride = (kSize * bpp + 3) & ~3, pstride = (kPattern * bpp + 3) & ~3;
  std::vector<uint32_t> buffer(size_t(stride) * kSize / 4), pbuf(size_t(pstride) * kPattern / 4);
  std::vector<uint8_t> bytes = PatternBytes(bpp);
  for (int y = 0; y < kPattern; ++y) {
    std::memcpy(reinterpret_cast<uint8_t*>(pbuf.data()) + size_t(y) * pstride,
                &bytes[size_t(y) * kPattern * bpp], size_t(kPattern) * bpp);
  }
  const pixman_format_code_t format = wide ? PIXMAN_a8r8g8b8 : PIXMAN_r8g8b8;
  // Pixman uses these buffers in place, so the vectors must outlive the images; the unref calls at
  // the end run before the vectors are destroyed.
  pixman_image_t* dst = pixman_image_create_bits(format, kSize, kSize, buffer.data(), stride);
  pixman_image_t* src = pixman_image_create_bits(format, kPattern, kPattern, pbuf.data(), pstride);
  pixman_image_set_repeat(src, c == kMirrorFlip ? PIXMAN_REPEAT_REFLECT : PIXMAN_REPEAT_NORMAL);
  if (c == kRotated || c == kRotatedSmooth) {
    // The inverse map: destination to pattern.
    pixman_transform_t t;
    const double k = 1.0 / kScale;
    pixman_transform_init_identity(&t);
    // Pixman transforms are 16.16 fixed point: 1 / 0.7 * cos 30 degrees is about 1.2372, stored as
    // roughly 81080.
    t.matrix[0][0] = pixman_double_to_fixed(k * std::cos(kAngle));
    t.matrix[0][1] = pixman_double_to_fixed(k * std::sin(kAngle));
    t.matrix[1][0] = pixman_double_to_fixed(-k * std::sin(kAngle));
    t.matrix[1][1] = pixman_double_to_fixed(k * std::cos(kAngle));
    // Pixman keeps its own copy of the transform, so t may go out of scope with this block.
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, c == kRotatedSmooth ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST,
                            nullptr, 0);
  }
  pixman_image_t* mask = nullptr;
  if (c == kBand) {
    // 0x8080 is 128 widened to 16 bits. The colour channels equal alpha because pixman colours are
    // premultiplied.
    const pixman_color_t half{0x8080, 0x8080, 0x8080, 0x8080};
    mask = pixman_image_create_solid_fill(&half);
  }
  for (auto _ : state) {
    // The pattern is opaque, so OVER through the mask mixes about half of it with the destination,
    // while SRC without a mask simply replaces the pixels.
    pixman_image_composite32(c == kBand ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, src, mask, dst, 0, 0, 0,
                             0, 0, 0, kSize, kSize);
    benchmark::ClobberMemory();
  }
  state.SetLabel(kNames[c]);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
  if (mask) pixman_image_unref(mask);
  pixman_image_unref(src);
  pixman_image_unref(dst);
}
BENCHMARK(BM_Pixman)
    ->ArgsProduct({{kIdentity, kRotated, kRotatedSmooth, kMirrorFlip, kBand}, {0, 1}})
    ->ArgNames({"case", "wide"})
    ->Unit(benchmark::kMillisecond);

// OpenCV: cv::repeat (identity) and cv::warpAffine with BORDER_WRAP
// (rotated, nearest or linear). args = case, 4 channels (else 3).
void BM_OpenCV(benchmark::State& state) {
  const int c = int(state.range(0));
  const int channels = state.range(1) ? 4 : 3;
  std::vector<uint8_t> bytes = PatternBytes(channels);
  cv::Mat pattern(kPattern, kPattern, CV_8UC(channels), bytes.data());
  // Already of the final size and type, so OpenCV writes into this buffer instead of allocating
  // one in each pass.
  cv::Mat out(kSize, kSize, CV_8UC(channels));
  // The same forward matrix as Rotated(). Without WARP_INVERSE_MAP, warpAffine inverts it itself.
  const cv::Mat m = (cv::Mat_<double>(2, 3) << kScale * std::cos(kAngle), -kScale * std::sin(kAngle),
                     0, kScale * std::sin(kAngle), kScale * std::cos(kAngle), 0);
  for (auto _ : state) {
    // Anything but identity goes to the warp, so mirror_flip and band are not registered for this
    // benchmark: they would be drawn as a plain nearest warp.
    if (c == kIdentity) {
      // 4096 / 64 gives 64 copies each way, an exact fit. A size that is not a multiple of the
      // pattern would leave the output smaller.
      cv::repeat(pattern, kSize / kPattern, kSize / kPattern, out);
    } else {
      cv::warpAffine(pattern, out, m, out.size(), c == kRotatedSmooth ? cv::INTER_LINEAR : cv::INTER_NEAREST,
                     cv::BORDER_WRAP);
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(kNames[c]);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}
BENCHMARK(BM_OpenCV)
    ->ArgsProduct({{kIdentity, kRotated, kRotatedSmooth}, {0, 1}})
    ->ArgNames({"case", "wide"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN();
