// Vector fountain fills on 4096 x 4096 images, beside pixman, Cairo and AGG
// gradients of the same geometry, repeat mode and number of colours.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <agg_basics.h>
#include <agg_gradient_lut.h>
#include <agg_pixfmt_rgb.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_scanline_u.h>
#include <agg_span_allocator.h>
#include <agg_span_gradient.h>
#include <agg_span_interpolator_linear.h>

#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <numbers>
#include <vector>

#include "alloc_count.h"
#include "fountain/engine/fountain_state.h"
#include "qmkrip/fountain.h"
#include "qmkrip/image.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

// Times one fill described by GeometryOf through several renderers, so that their bytes per second
// can be set side by side. Case, repeat mode and pixel size arrive as benchmark arguments, and a
// renderer turns them into its own pattern or matrix before the timed loop starts. BM_Ours also
// counts heap allocations around its fill. BM_PlainLoop and BM_Memset are the floors: the bare
// arithmetic and the bare writes. A case that a peer has no gradient kind for ends in
// SkipWithError instead of a time.
constexpr int kSize = 4096;
constexpr double kC = kSize / 2.0;
using Point = ZndMath::vector2dT<double, 1>;

// The cases: geometry in device pixels, shared by every library.
enum Case { kLinearH, kLinearOblique, kRadialCircle, kRadialEllipse, kSquare, kConical };
const char* const kCaseNames[] = {"linear_h",       "linear_30deg", "radial_circle",
                                  "radial_ellipse", "square",       "conical"};

// p0 is the centre and p1 the end of the first axis. p2 ends the second axis and stays empty for
// the linear kinds. A linear gradient is centred on p0 too, so the peers start it at 2 p0 - p1.
struct Geometry {
  ClrFountainFillType kind;
  Point p0, p1, p2;
};

// The oblique end lies at 30 degrees, about (2654, 2398). The ellipse halves the second axis to
// 350 pixels. An unlisted number falls to the conical kind.
Geometry GeometryOf(int c) {
  const double r = 700.0;  // an axis of 1400 pixels: the repeat modes repeat
  const double a = std::numbers::pi / 6;
  switch (c) {
    case kLinearH: return {CLR_FOUNTAIN_LINEAR, {kC, kC}, {kC + r, kC}, {}};
    case kLinearOblique:
      return {CLR_FOUNTAIN_LINEAR, {kC, kC}, {kC + r * std::cos(a), kC + r * std::sin(a)}, {}};
    case kRadialCircle: return {CLR_FOUNTAIN_RADIAL, {kC, kC}, {kC + r, kC}, {kC, kC + r}};
    case kRadialEllipse: return {CLR_FOUNTAIN_RADIAL, {kC, kC}, {kC + r, kC}, {kC, kC + r / 2}};
    case kSquare: return {CLR_FOUNTAIN_SQUARE, {kC, kC}, {kC + r, kC}, {kC, kC + r}};
    default: return {CLR_FOUNTAIN_CONICAL, {kC, kC}, {kC + r, kC}, {kC, kC + r}};
  }
}

// The peers spell out the same two colours in their own formats, so a change here has to be made
// in each of them as well.
CLR_FOUNTCOLOR_ARRAY Stops() {
  CLR_FOUNTCOLOR_ARRAY a;
  a.stops.push_back({CLR_COLORSPEC::MakeRGB(250, 210, 40), 0.0});
  a.stops.push_back({CLR_COLORSPEC::MakeRGB(20, 60, 180), 1.0});
  return a;
}

struct Library {
  Library() { RIPInitialize(); }
  ~Library() { RIPShutdown(); }
};

// Ours: args = case, repeat mode, smooth, image type, tiled.
void BM_Ours(benchmark::State& state) {
  // A function static: the library starts on the first call and stops at process exit, however
  // often the benchmark runner enters this function.
  static Library library;
  const Geometry g = GeometryOf(int(state.range(0)));
  // The repeat mode, 0 to 2, fills the low two bits and smooth is bit 4: mode 2 with smooth gives
  // 6.
  const unsigned flags = unsigned(state.range(1)) | (state.range(2) ? 4u : 0u);
  const uint32_t type = uint32_t(state.range(3));
  const bool tiled = state.range(4) != 0;
  // The tile manager has to run before the image is created and may stop only after the image is
  // destroyed, hence the order at the end.
  if (tiled) RIPInitializeTileManager(0, 0, 1 << 20, 4, 0, nullptr, nullptr, nullptr);
  _RIMAGE* image =
      RIPCreateImageEx2(type, kSize, kSize, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr);
  const CLR_FOUNTCOLOR_ARRAY stops = Stops();
  // Bounds are inclusive and y points up: left 0, top 4095, right 4095, bottom 0 name 4096 pixels
  // on both axes.
  const RECT whole{0, kSize - 1, kSize - 1, 0};
  uint64_t allocations = 0, fills = 0;
  // Once before timing, so that the pixel memory is in place.
  RIPVectorFountainFill(nullptr, g.kind, stops, 256, image, &whole, g.p0, g.p1, g.p2, flags);
  for (auto _ : state) {
    // Read right before and after the fill, so that allocations made by the benchmark's own
    // bookkeeping stay out of the sum.
    const uint64_t before = bench::AllocationCount();
    benchmark::DoNotOptimize(
        RIPVectorFountainFill(nullptr, g.kind, stops, 256, image, &whole, g.p0, g.p1, g.p2, flags));
    allocations += bench::AllocationCount() - before;
    ++fills;
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_fill"] = double(allocations) / double(fills ? fills : 1);
  // The 64-bit factor comes first so that the product is never formed in int: 32 fills of 64 MB
  // would already pass its range.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize *
                          (type == R_IMG_RGB24 ? 3 : 4));
  RIPDestroyImage(image);
  if (tiled) RIPShutdownTileManager();
}

void OursArgs(benchmark::internal::Benchmark* b) {
  for (int c = 0; c <= kConical; ++c) {
    for (int repeat = 0; repeat <= 2; ++repeat) {
      for (int smooth = 0; smooth <= 1; ++smooth) {
        // Smooth is tried on two kinds only, which keeps the list at 96 runs: 72 without smooth
        // and 24 with it.
        if (smooth && c != kLinearOblique && c != kConical) continue;
        for (int type : {int(R_IMG_RGB24), int(R_IMG_BGRA32)}) {
          for (int tiled = 0; tiled <= 1; ++tiled) b->Args({c, repeat, smooth, type, tiled});
        }
      }
    }
  }
}
BENCHMARK(BM_Ours)
    ->Apply(OursArgs)
    ->ArgNames({"case", "repeat", "smooth", "type", "tiled"})
    ->Unit(benchmark::kMillisecond);

// pixman: args = case, repeat mode, 32-bit destination.
void BM_Pixman(benchmark::State& state) {
  const int c = int(state.range(0));
  if (c == kSquare) {
    state.SkipWithError("no square kind");
    return;
  }
  const Geometry g = GeometryOf(c);
  const bool wide = state.range(2) != 0;
  // pixman wants rows in whole 32-bit words, so the 24-bit row is rounded up to a multiple of 4.
  // At this size 12288 bytes is one already.
  const int stride = wide ? kSize * 4 : ((kSize * 3 + 3) & ~3);
  std::vector<uint32_t> buffer(size_t(stride) * kSize / 4);
  pixman_image_t* dst = pixman_image_create_bits(wide ? PIXMAN_a8r8g8b8 : PIXMAN_r8g8b8, kSize,
                                                 kSize, buffer.data(), stride);
  // Channels have 16 bits here: an 8-bit value is doubled up, so 250 (0xFA) becomes 0xFAFA and
  // full scale stays full scale.
  pixman_gradient_stop_t stops[2] = {{pixman_double_to_fixed(0), {0xFAFA, 0xD2D2, 0x2828, 0xFFFF}},
                                     {pixman_double_to_fixed(1), {0x1414, 0x3C3C, 0xB4B4, 0xFFFF}}};
  // Pixel centres in pixman; rows downward: mirror y about the centre.
  const auto P = [](double x, double y) {
    return pixman_point_fixed_t{pixman_double_to_fixed(x), pixman_double_to_fixed(kSize - y)};
  };
  pixman_image_t* src = nullptr;
  const double dx = g.p1.x - g.p0.x, dy = g.p1.y - g.p0.y;
  if (g.kind == CLR_FOUNTAIN_LINEAR) {
    // Starts as far before p0 as p1 lies after it. For linear_h that is x 1348 to 2748, the axis
    // of 1400 pixels.
    const pixman_point_fixed_t a = P(g.p0.x - dx, g.p0.y - dy), b = P(g.p1.x, g.p1.y);
    src = pixman_image_create_linear_gradient(&a, &b, stops, 2);
  } else if (g.kind == CLR_FOUNTAIN_RADIAL) {
    const pixman_point_fixed_t centre = P(g.p0.x, g.p0.y);
    src = pixman_image_create_radial_gradient(&centre, &centre, 0,
                                              pixman_double_to_fixed(std::hypot(dx, dy)), stops, 2);
    if (c == kRadialEllipse) {
      pixman_transform_t t;
      pixman_transform_init_identity(&t);
      // The transform takes a destination pixel to gradient space, and each call here is applied
      // after the ones before: centre to the origin, double y, move back. A pixel 350 rows from
      // the centre thus lands 700 away, on the circle's radius, which makes the ellipse half as
      // high.
      pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(-kC),
                                 pixman_double_to_fixed(-kC));
      pixman_transform_scale(&t, nullptr, pixman_double_to_fixed(1), pixman_double_to_fixed(2));
      pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(kC),
                                 pixman_double_to_fixed(kC));
      pixman_image_set_transform(src, &t);
    }
  } else {
    const pixman_point_fixed_t centre = P(g.p0.x, g.p0.y);
    src = pixman_image_create_conical_gradient(&centre, 0, stops, 2);
  }
  // Indexed by the repeat mode, so the order must stay pad, reflect, repeat, as in Cairo's table
  // and in the switch of AggByRepeat.
  const pixman_repeat_t repeats[] = {PIXMAN_REPEAT_PAD, PIXMAN_REPEAT_REFLECT,
                                     PIXMAN_REPEAT_NORMAL};
  pixman_image_set_repeat(src, repeats[state.range(1)]);
  for (auto _ : state) {
    // The source operator overwrites, so no old destination pixel has to be blended in.
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kSize, kSize);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * (wide ? 4 : 3));
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

// Cairo: args = case, repeat mode, ARGB32 (else RGB24).
void BM_Cairo(benchmark::State& state) {
  const int c = int(state.range(0));
  if (c == kSquare || c == kConical) {
    state.SkipWithError("no such kind");
    return;
  }
  const Geometry g = GeometryOf(c);
  const cairo_format_t format = state.range(2) ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
  cairo_surface_t* surface = cairo_image_surface_create(format, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  const double dx = g.p1.x - g.p0.x, dy = g.p1.y - g.p0.y;
  cairo_pattern_t* pattern;
  if (g.kind == CLR_FOUNTAIN_LINEAR) {
    pattern =
        cairo_pattern_create_linear(g.p0.x - dx, kSize - (g.p0.y - dy), g.p1.x, kSize - g.p1.y);
  } else {
    pattern = cairo_pattern_create_radial(kC, kC, 0, kC, kC, std::hypot(dx, dy));
    if (c == kRadialEllipse) {
      cairo_matrix_t m;
      // The same mapping as in pixman, but Cairo applies a later call first, so the steps are
      // written in reverse: the last line moves the centre to the origin, then y doubles, then the
      // first line moves back.
      cairo_matrix_init_translate(&m, kC, kC);
      cairo_matrix_scale(&m, 1, 2);
      cairo_matrix_translate(&m, -kC, -kC);
      cairo_pattern_set_matrix(pattern, &m);
    }
  }
  cairo_pattern_add_color_stop_rgb(pattern, 0, 250 / 255.0, 210 / 255.0, 40 / 255.0);
  cairo_pattern_add_color_stop_rgb(pattern, 1, 20 / 255.0, 60 / 255.0, 180 / 255.0);
  const cairo_extend_t extends[] = {CAIRO_EXTEND_PAD, CAIRO_EXTEND_REFLECT, CAIRO_EXTEND_REPEAT};
  cairo_pattern_set_extend(pattern, extends[state.range(1)]);
  cairo_set_source(cr, pattern);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // One paint before timing puts the surface's memory in place, as the extra fill does in BM_Ours.
  cairo_paint(cr);
  for (auto _ : state) {
    cairo_paint(cr);
    cairo_surface_flush(surface);
    benchmark::ClobberMemory();
  }
  // Four bytes in both formats, since Cairo's RGB24 keeps a pixel in 32 bits.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
  cairo_pattern_destroy(pattern);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// AGG: args = case, repeat mode, bgra32 (else bgr24).
template <class PixFmt, class Gradient>
void AggFill(benchmark::State& state, Gradient gradient, const agg::trans_affine& mtx, double d2) {
  constexpr int kBytes = PixFmt::pix_width;
  std::vector<uint8_t> buffer(size_t(kSize) * kSize * kBytes);
  agg::rendering_buffer rbuf(buffer.data(), kSize, kSize, kSize * kBytes);
  PixFmt pixf(rbuf);
  agg::renderer_base<PixFmt> base(pixf);
  using Colour = typename PixFmt::color_type;
  agg::gradient_lut<agg::color_interpolator<Colour>, 256> lut;
  lut.remove_all();
  lut.add_color(0.0, Colour(agg::rgba8(250, 210, 40)));
  lut.add_color(1.0, Colour(agg::rgba8(20, 60, 180)));
  lut.build_lut();
  // mtx goes from gradient space to the image, while the spans ask which gradient point a pixel
  // shows, so the inverse is needed. The interpolator and the span generator keep pointers to what
  // they are given, so these locals must outlive the loop.
  agg::trans_affine inverse = mtx;
  inverse.invert();
  agg::span_interpolator_linear<> interpolator(inverse);
  agg::span_allocator<Colour> allocator;
  agg::span_gradient<Colour, agg::span_interpolator_linear<>, Gradient, decltype(lut)> span(
      interpolator, gradient, lut, 0, d2);
  agg::rasterizer_scanline_aa<> ras;
  agg::scanline_u8 sl;
  for (auto _ : state) {
    // The square is entered and rasterised anew in every iteration, so its outline is part of the
    // measured time.
    ras.reset();
    ras.move_to_d(0, 0);
    ras.line_to_d(kSize, 0);
    ras.line_to_d(kSize, kSize);
    ras.line_to_d(0, kSize);
    agg::render_scanlines_aa(ras, sl, base, allocator, span);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * kBytes);
}

template <class PixFmt, class Base>
void AggByRepeat(benchmark::State& state, Base base, const agg::trans_affine& mtx, double d2) {
  // Mode 0 needs no adaptor because the span generator clamps to the ends of the table. The
  // adaptors hold a pointer to base, which lives as a parameter until AggFill returns.
  switch (state.range(1)) {
    case 0: AggFill<PixFmt>(state, base, mtx, d2); break;
    case 1: AggFill<PixFmt>(state, agg::gradient_reflect_adaptor<Base>(base), mtx, d2); break;
    default: AggFill<PixFmt>(state, agg::gradient_repeat_adaptor<Base>(base), mtx, d2); break;
  }
}

template <class PixFmt>
void AggCase(benchmark::State& state) {
  const int c = int(state.range(0));
  const Geometry g = GeometryOf(c);
  const double dx = g.p1.x - g.p0.x, dy = g.p1.y - g.p0.y;
  const double r = std::hypot(dx, dy);
  agg::trans_affine mtx;
  if (g.kind == CLR_FOUNTAIN_LINEAR) {
    // gradient_x runs from 0 to d2 along x: the axis from 2 p0 - p1 to p1.
    mtx *= agg::trans_affine_rotation(std::atan2(dy, dx));
    // Multiplying from the right applies a step later: first rotate about the origin, then move to
    // the start of the axis. y is not mirrored here, so row 0 of the buffer is y 0.
    mtx *= agg::trans_affine_translation(g.p0.x - dx, g.p0.y - dy);
    AggByRepeat<PixFmt>(state, agg::gradient_x(), mtx, 2 * r);
    return;
  }
  // Gradient point (0, 700) goes to (0, 350), before the move to the centre.
  if (c == kRadialEllipse) mtx *= agg::trans_affine_scaling(1.0, 0.5);
  mtx *= agg::trans_affine_translation(g.p0.x, g.p0.y);
  // gradient_diamond takes the larger of |x| and |y|, so its lines of equal colour are squares
  // despite the name. gradient_conic maps the angle's size, 0 to pi, onto 0 to d2, so r is only a
  // scale there.
  if (g.kind == CLR_FOUNTAIN_RADIAL)
    AggByRepeat<PixFmt>(state, agg::gradient_radial(), mtx, r);
  else if (g.kind == CLR_FOUNTAIN_SQUARE)
    AggByRepeat<PixFmt>(state, agg::gradient_diamond(), mtx, r);
  else
    AggByRepeat<PixFmt>(state, agg::gradient_conic(), mtx, r);
}

void BM_Agg(benchmark::State& state) {
  if (state.range(2))
    AggCase<agg::pixfmt_bgra32>(state);
  else
    AggCase<agg::pixfmt_bgr24>(state);
}

// The per-pixel arithmetic the fill prescribes (one division, the clamped
// round-to-even lookup, a copy), in a plain loop vectorised with AVX2:
// args = 32-bit pixels.
__attribute__((target("avx2"))) void PlainRow(uint8_t* row, int bytes, const uint8_t* lut,
                                              double y) {
  // A fixed oblique axis about 1400 pixels long. The processor must have AVX2, and kSize must be a
  // multiple of 4 because the loop has no tail.
  const double ax = 1212.4, ay = 700.0, ox = 800.0, oy = 1300.0;
  const __m256d length2 = _mm256_set1_pd(ax * ax + ay * ay), offset = _mm256_set1_pd(-0.2);
  const __m256d scale = _mm256_set1_pd(1400.0), last = _mm256_set1_pd(4095.0);
  const __m256d rowTerm = _mm256_set1_pd((y - oy) * ay);
  alignas(16) int32_t index[4];
  for (int x = 0; x < kSize; x += 4) {
    // _mm256_set_pd lists the highest lane first, so lane 0 holds x itself and index[k] belongs to
    // pixel x + k.
    const __m256d xs = _mm256_add_pd(_mm256_set1_pd(double(x)), _mm256_set_pd(3, 2, 1, 0));
    const __m256d t = _mm256_div_pd(
        _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(xs, _mm256_set1_pd(ox)), _mm256_set1_pd(ax)),
                      rowTerm),
        length2);
    // Where the pixel lies on the axis start, t is 0 and v is 0.2 * 1400 + 0.5 = 280.5, which the
    // conversion rounds to the even 280.
    __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(t, offset), scale), _mm256_set1_pd(0.5));
    // Clamped while still a double, so that the conversion cannot overflow and the index stays
    // within the table's 4096 entries.
    v = _mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), last);
    _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm256_cvtpd_epi32(v));
    for (int k = 0; k < 4; ++k)
      std::memcpy(row + (x + k) * bytes, lut + index[k] * bytes, 4 <= bytes ? 4 : 3);
  }
}

void BM_PlainLoop(benchmark::State& state) {
  const int bytes = state.range(0) ? 4 : 3;
  std::vector<uint8_t> buffer(size_t(kSize) * kSize * bytes + 1);
  // One colour throughout is enough, since the cost lies in the arithmetic and the copies. Four
  // bytes an entry also hold the 3-byte layout.
  std::vector<uint8_t> lut(4096 * 4, 0x7F);
  for (auto _ : state) {
    for (int y = 0; y < kSize; ++y)
      PlainRow(buffer.data() + size_t(y) * kSize * bytes, bytes, lut.data(), y);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * bytes);
}

// Writes the same number of bytes as a fill of that pixel size, with no colour to work out.
void BM_Memset(benchmark::State& state) {
  const int bytes = state.range(0) ? 4 : 3;
  std::vector<uint8_t> buffer(size_t(kSize) * kSize * bytes);
  for (auto _ : state) {
    std::memset(buffer.data(), int(state.iterations() & 0xFF), buffer.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}

// 36 combinations for every peer, kinds it lacks included. pixman skips the square, Cairo the
// square and the conical kind, and AGG draws all six.
void PeerArgs(benchmark::internal::Benchmark* b) {
  for (int c = 0; c <= kConical; ++c) {
    for (int repeat = 0; repeat <= 2; ++repeat) {
      for (int wide = 0; wide <= 1; ++wide) b->Args({c, repeat, wide});
    }
  }
}
BENCHMARK(BM_Pixman)
    ->Apply(PeerArgs)
    ->ArgNames({"case", "repeat", "wide"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cairo)
    ->Apply(PeerArgs)
    ->ArgNames({"case", "repeat", "wide"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Agg)
    ->Apply(PeerArgs)
    ->ArgNames({"case", "repeat", "wide"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memset)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
