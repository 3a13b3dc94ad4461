// Raster fountain fills (RIPDrawFill) on 4096 x 4096 RGB 24 and RGBA
// images, one buffer and tiled, one thread, beside Cairo and pixman
// gradients of the same geometry, cv::LUT over a precomputed index image
// (the look-up stage of the profile fountains alone), cv::phase plus
// cv::LUT (conical) and cv::Mat::setTo (the solid tiles beyond a band).
// The uniform and tiled-image fills run here too.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <vector>

#include "alloc_count.h"
#include "bench_main.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

// The linear axes below stay far inside pixman's 16.16 fixed-point range, whose limit is 32768: at
// 30 degrees the longest is about 5595 pixels. A much larger size would have to be checked against
// that limit.
constexpr int kSize = 4096;

// The namespace-scope object runs RIPInitialize before main and RIPShutdown after it, so the
// benchmark functions, which run inside main, find the library started.
struct Library {
  Library() { RIPInitialize(); }
  ~Library() { RIPShutdown(); }
};
Library library;

// The enumerators are the first benchmark argument and also index kNames, so both lists must keep
// the same order. kCases stays last because it sizes the name table and bounds the loop in
// OursArgs.
enum Case {
  kLinear0,
  kLinear30,
  kRadial,
  kSquare,
  kRectangle,
  kRotatedSquare,
  kConical,
  kBandSolid,  // sub-pixel linear, most tiles beyond the band
  kUniform,
  kTiledImage,
  kCases
};

const char* kNames[kCases] = {"linear0",  "linear30", "radial",   "square", "rectangle",
                              "rotsquare", "conical", "bandsolid", "uniform", "tiledimage"};

// Several cases share one fill type and differ only in geometry. kRotatedSquare gets its rotation
// from the angle passed to RIPDrawFill, and the two plain linear cases and kBandSolid reach the
// default.
uint32_t FillTypeOf(int c) {
  switch (c) {
    case kRadial: return R_FILL_RADIAL;
    case kSquare:
    case kRotatedSquare: return R_FILL_SQUARE;
    case kRectangle: return R_FILL_RECTANGLE;
    case kConical: return R_FILL_CONICAL;
    case kUniform: return R_FILL_UNIFORM;
    case kTiledImage: return R_FILL_TILED_IMAGE;
    default: return R_FILL_LINEAR;
  }
}

// args: case, RGBA (else RGB 24), tiled, anti-aliased.
void BM_Ours(benchmark::State& state) {
  const int c = int(state.range(0));
  const bool rgba = state.range(1) != 0, tiled = state.range(2) != 0;
  // The tile manager starts before the first image is created and stops after the last one is
  // destroyed, so no tiled image outlives it.
  if (tiled) RIPInitializeTileManager(0, 0, 1 << 20, 4, 0, nullptr, nullptr, nullptr);
  _RIMAGE* image = RIPCreateImageEx2(rgba ? R_IMG_RGBA32 : R_IMG_RGB24, kSize, kSize, 3780, 3780,
                                     tiled ? 1 : 2, nullptr, nullptr);
  _RIMAGE* pattern = RIPCreateImageEx2(rgba ? R_IMG_RGBA32 : R_IMG_RGB24, 64, 64, 3780, 3780, 2,
                                       nullptr, nullptr);
  // The same two colours are used for the Cairo and pixman gradients, so the three libraries
  // interpolate between equal end points.
  const CLR_COLORSPEC stops[2] = {CLR_COLORSPEC::MakeRGBA(250, 210, 40, 255),
                                  CLR_COLORSPEC::MakeRGBA(20, 60, 180, 255)};
  _RS* rs = RIPCreateRS();
  // Whatever RIPSetFillMode hands back is destroyed at once. The pattern stays owned by this
  // function and is freed only after the render state that refers to it has gone.
  RIPDestroyFillMode(RIPSetFillMode(
      rs, RIPCreateFillMode(FillTypeOf(c), 256, 2, stops, nullptr, nullptr, nullptr,
                            c == kLinear30 ? 30 : 0, 0, 0, 0, pattern, nullptr, 0)));
  rs->aaMode = int(state.range(3));
  const POINT centre{kSize / 2, kSize / 2};
  // Only the two cases that call RIPDrawFill read these numbers. The rotated square takes both
  // half sizes and the 30 degrees, while the band takes the 200-pixel axis alone with an angle of
  // zero.
  const double axis = 200.0, half = 1500.0, other = 900.0, angle = 30.0;
  // One lambda serves the trial call and the timed loop, so what is checked is exactly what is
  // measured. It returns the library's result, where 1 means success.
  auto fill = [&] {
    switch (c) {
      case kRotatedSquare:
        return RIPDrawFill(rs, image, nullptr, nullptr, &centre, &half, &other, &angle);
      case kBandSolid: {
        const double zero = 0.0;
        return RIPDrawFill(rs, image, nullptr, nullptr, &centre, &axis, nullptr, &zero);
      }
      default: return RIPImageFill(rs, image);
    }
  };
  // The short-circuit keeps fill() from running on a null image or state. The trial call also
  // absorbs first-use work before timing starts. After SkipWithError the loop body does not run,
  // but the clean-up below still does.
  if (!image || !rs || fill() != 1) state.SkipWithError("fill failed");
  uint64_t allocations = 0, fills = 0;
  for (auto _ : state) {
    // The counter is read right around the fill, so allocations made elsewhere in the loop are not
    // charged to it.
    const uint64_t before = bench::AllocationCount();
    fill();
    allocations += bench::AllocationCount() - before;
    ++fills;
    benchmark::ClobberMemory();
  }
  // A skipped run leaves fills at 0, and dividing by 1 instead then reports 0 rather than NaN.
  state.counters["allocs_per_fill"] = double(allocations) / double(fills ? fills : 1);
  state.SetLabel(kNames[c]);
  // Items are pixels, 16,777,216 per fill. The product must be 64-bit, since 128 fills already
  // make 2^31.
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
  RIPDestroyRS(rs);
  RIPDestroyImage(pattern);
  RIPDestroyImage(image);
  if (tiled) RIPShutdownTileManager();
}

// Registers the ten cases in four layouts each without anti-aliasing, then four cases once more
// with it, on one-buffer RGB 24 only: 10 * 4 + 4 = 44 runs. The order of values in Args must match
// the state.range indices in BM_Ours.
void OursArgs(benchmark::internal::Benchmark* b) {
  for (int c = 0; c < kCases; ++c) {
    for (int rgba = 0; rgba <= 1; ++rgba) {
      for (int tiled = 0; tiled <= 1; ++tiled) b->Args({c, rgba, tiled, 0});
    }
    if (c == kLinear30 || c == kRadial || c == kRotatedSquare || c == kConical) {
      b->Args({c, 0, 0, 1});
    }
  }
}
BENCHMARK(BM_Ours)
    ->Apply(OursArgs)
    ->ArgNames({"case", "rgba", "tiled", "aa"})
    ->Unit(benchmark::kMillisecond);

// Cairo: args = case (linear 0, linear 30, radial), ARGB32 (else RGB24).
void BM_Cairo(benchmark::State& state) {
  const int c = int(state.range(0));
  // Cairo's RGB24 also stores 32 bits per pixel with the top byte unused, so this argument
  // switches alpha on or off and not the pixel size.
  const cairo_format_t format = state.range(1) ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
  cairo_surface_t* surface = cairo_image_surface_create(format, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_pattern_t* pattern;
  // The radius is a little over half the diagonal, 0.7072 against 0.70711 of the side, so the
  // circle reaches the corners: about 2896.7 pixels where the corner lies 2896.3 away.
  if (c == kRadial) {
    pattern = cairo_pattern_create_radial(kSize / 2, kSize / 2, 0, kSize / 2, kSize / 2,
                                          kSize * 0.7072);
  } else {
    const double a = c == kLinear30 ? 30 * M_PI / 180 : 0;
    // L is the square's extent along the gradient direction. At 30 degrees it is 4096 * 1.366 =
    // 5595, so the axis runs from the bottom left (0, 4096) to about (4846, 1298), and the top
    // right corner projects exactly onto its end. The sine is subtracted because y grows downwards
    // here.
    const double L = kSize * (std::cos(a) + std::sin(a));
    pattern = cairo_pattern_create_linear(0, kSize, L * std::cos(a), kSize - L * std::sin(a));
  }
  cairo_pattern_add_color_stop_rgb(pattern, 0, 250 / 255.0, 210 / 255.0, 40 / 255.0);
  cairo_pattern_add_color_stop_rgb(pattern, 1, 20 / 255.0, 60 / 255.0, 180 / 255.0);
  cairo_set_source(cr, pattern);
  // SOURCE replaces the destination instead of blending with it, matching PIXMAN_OP_SRC in the
  // pixman case.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  for (auto _ : state) {
    cairo_paint(cr);
    // Flushing inside the loop makes any pending drawing part of the measured time.
    cairo_surface_flush(surface);
    benchmark::ClobberMemory();
  }
  state.SetLabel(kNames[c]);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
  // Cairo objects are reference counted, and the context holds its own references to the pattern
  // and surface until it is destroyed.
  cairo_pattern_destroy(pattern);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_Cairo)
    ->ArgsProduct({{kLinear0, kLinear30, kRadial}, {0, 1}})
    ->ArgNames({"case", "wide"})
    ->Unit(benchmark::kMillisecond);

// pixman, PIXMAN_OP_SRC: args = case, a8r8g8b8 (else r8g8b8).
void BM_Pixman(benchmark::State& state) {
  const int c = int(state.range(0));
  const bool wide = state.range(1) != 0;
  // pixman wants rows that are a multiple of 4 bytes. At 4096 pixels the 12288 bytes already are;
  // a width of 4097 would go from 12291 up to 12292.
  const int stride = wide ? kSize * 4 : ((kSize * 3 + 3) & ~3);
  // The size is in 32-bit words, hence the division by 4. pixman draws straight into this buffer,
  // so it has to outlive dst.
  std::vector<uint32_t> buffer(size_t(stride) * kSize / 4);
  pixman_image_t* dst = pixman_image_create_bits(wide ? PIXMAN_a8r8g8b8 : PIXMAN_r8g8b8, kSize,
                                                 kSize, buffer.data(), stride);
  // Stops have 16 bits per channel, and repeating the byte scales it exactly: 250 * 257 = 0xFAFA.
  pixman_gradient_stop_t stops[2] = {{pixman_double_to_fixed(0), {0xFAFA, 0xD2D2, 0x2828, 0xFFFF}},
                                     {pixman_double_to_fixed(1), {0x1414, 0x3C3C, 0xB4B4, 0xFFFF}}};
  pixman_image_t* src;
  if (c == kRadial) {
    const pixman_point_fixed_t centre{pixman_double_to_fixed(kSize / 2),
                                      pixman_double_to_fixed(kSize / 2)};
    src = pixman_image_create_radial_gradient(&centre, &centre, 0,
                                              pixman_double_to_fixed(kSize * 0.7072), stops, 2);
  } else {
    const double a = c == kLinear30 ? 30 * M_PI / 180 : 0;
    const double L = kSize * (std::cos(a) + std::sin(a));
    const pixman_point_fixed_t p0{0, pixman_double_to_fixed(kSize)};
    const pixman_point_fixed_t p1{pixman_double_to_fixed(L * std::cos(a)),
                                  pixman_double_to_fixed(kSize - L * std::sin(a))};
    src = pixman_image_create_linear_gradient(&p0, &p1, stops, 2);
  }
  // PAD continues the end colours past the axis, as Cairo gradients do by default. Without it
  // pixman leaves pixels outside the gradient transparent.
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kSize, kSize);
    benchmark::ClobberMemory();
  }
  state.SetLabel(kNames[c]);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
  pixman_image_unref(src);
  pixman_image_unref(dst);
}
BENCHMARK(BM_Pixman)
    ->ArgsProduct({{kLinear0, kLinear30, kRadial}, {0, 1}})
    ->ArgNames({"case", "wide"})
    ->Unit(benchmark::kMillisecond);

// cv::LUT of a 256-entry colour table over a precomputed index image: the
// look-up stage of the profile fountains alone. args: 4 channels (else 3).
void BM_CvLut(benchmark::State& state) {
  const int channels = state.range(0) ? 4 : 3;
  // cv::LUT looks up every channel by its own index, so the index image needs as many channels as
  // the output.
  cv::Mat index(kSize, kSize, CV_8UC(channels));
  for (int y = 0; y < kSize; ++y) {
    uint8_t* row = index.ptr<uint8_t>(y);
    for (int x = 0; x < kSize * channels; ++x) {
      // The index is the distance to the nearest edge, scaled from 0..2047 to 0..255: 8 gives 1
      // and 2047 gives 255. x / channels turns the byte position into a column, so all channels of
      // a pixel share one index.
      row[x] = uint8_t(std::min(std::min(x / channels, kSize - 1 - x / channels),
                                std::min(y, kSize - 1 - y)) * 256 / (kSize / 2));
    }
  }
  cv::Mat lut(1, 256, CV_8UC(channels));
  for (int i = 0; i < 256; ++i) {
    for (int k = 0; k < channels; ++k) lut.ptr<uint8_t>(0)[i * channels + k] = uint8_t(255 - i + k);
  }
  // Allocated up front: cv::LUT keeps an output that already has the right size and type, so no
  // allocation is timed.
  cv::Mat out(kSize, kSize, CV_8UC(channels));
  for (auto _ : state) {
    cv::LUT(index, lut, out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}
BENCHMARK(BM_CvLut)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// cv::phase of the offsets from the centre, scaled to indices, then cv::LUT:
// the conical fountain built from OpenCV. args: 4 channels (else 3).
void BM_CvPhaseLut(benchmark::State& state) {
  const int channels = state.range(0) ? 4 : 3;
  cv::Mat dx(kSize, kSize, CV_32F), dy(kSize, kSize, CV_32F);
  for (int y = 0; y < kSize; ++y) {
    float* px = dx.ptr<float>(y);
    float* py = dy.ptr<float>(y);
    for (int x = 0; x < kSize; ++x) {
      px[x] = float(x - kSize / 2);
      py[x] = float(y - kSize / 2);
    }
  }
  // All entries hold one colour, since the cost of the look-up does not depend on the values
  // found.
  cv::Mat lut(1, 256, CV_8UC(channels), cv::Scalar(10, 20, 30, 255));
  // Declared outside the loop so that OpenCV reuses these buffers from the second iteration on.
  cv::Mat angle, index, spread, out;
  std::vector<cv::Mat> planes(static_cast<size_t>(channels), cv::Mat());
  for (auto _ : state) {
    cv::phase(dx, dy, angle, false);
    // The angle arrives in radians, 0 to 2 pi, and maps to 0..255 with rounding: a quarter turn
    // gives 63.75, stored as 64.
    angle.convertTo(index, CV_8U, 255.0 / (2 * M_PI));
    // Assigning a cv::Mat shares its pixels, so this step copies only headers; cv::merge then
    // writes the index into each channel.
    for (auto& p : planes) p = index;
    cv::merge(planes, spread);
    cv::LUT(spread, lut, out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}
BENCHMARK(BM_CvPhaseLut)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// cv::Mat::setTo of the whole area: what the solid tiles beyond a band
// stand beside. args: 4 channels (else 3).
void BM_CvSetTo(benchmark::State& state) {
  const int channels = state.range(0) ? 4 : 3;
  cv::Mat out(kSize, kSize, CV_8UC(channels));
  for (auto _ : state) {
    // The colour is the second gradient stop of the other cases, in B, G, R order.
    out.setTo(cv::Scalar(180, 60, 20, 255));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}
BENCHMARK(BM_CvSetTo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN();
