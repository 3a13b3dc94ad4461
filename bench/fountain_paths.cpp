// Fountain-shaded path fills: a circle of radius 400 and a five-pointed star
// of radius 480 (1024 x 1024, RGB 24 and BGRA 32, one buffer) filled with an
// oblique linear and a radial fountain through RIPGetFFRasterizer, beside
// Cairo and AGG with the same gradients, the same shapes in a solid colour
// through CreateRC, and a plain loop doing the shader's arithmetic over the
// pixels the shape covers. Before the timings it prints our heap
// allocations per fill.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <agg_gradient_lut.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgb.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>
#include <agg_span_allocator.h>
#include <agg_span_gradient.h>
#include <agg_span_interpolator_linear.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "fountain/shaders/fill_shaders.h"
#include "qmkrip/fountain.h"
#include "qmkrip/image.h"
#include "qmkrip/rasterizer.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"

namespace {

// Times a polygon filled with a gradient, from outline to pixels, where the outline's edges cost
// time beside the shading. A Shape holds pixel coordinates and a Gradient the fountain's points;
// Ours, BM_Cairo and BM_Agg convert both into what their renderer takes, outside the timed loop.
// BM_Arithmetic uses a solid fill by Ours to find the covered pixels, then times the shader's
// lookups alone. main must start the library first, registers the runs with pointers to shapes and
// gradients that outlive them, and stops the library last.
constexpr int kSize = 1024;
constexpr int kSub = 16;  // logical units per pixel
constexpr double kPi = 3.141592653589793;

// x and y alternate. The first point is not repeated at the end: closing the outline is left to
// the renderer.
struct Shape {
  std::string name;
  std::vector<double> xy;  // device pixels, one closed polygon
};

// Each step turns 144 degrees, so the edges join every second tip and cross. The inner pentagon is
// wound twice and stays empty under the even-odd rule that Cairo and AGG are set to. The first tip
// is at (512, 992).
Shape Star() {
  Shape s{"star", {}};
  for (int i = 0; i < 5; ++i) {
    const double a = kPi / 2 + i * 4 * kPi / 5;
    s.xy.push_back(512 + 480 * std::cos(a));
    s.xy.push_back(512 + 480 * std::sin(a));
  }
  return s;
}

// 720 chords of about 3.5 pixels stay within 0.004 pixel of the true circle.
Shape Circle() {
  Shape s{"circle", {}};
  for (int i = 0; i < 720; ++i) {
    const double a = 2 * kPi * i / 720;
    s.xy.push_back(512 + 400 * std::cos(a));
    s.xy.push_back(512 + 400 * std::sin(a));
  }
  return s;
}

// The fountain: linear along an oblique axis, or radial with 256 steps.
struct Gradient {
  // p0 is the middle of a linear axis, so kLinear runs from (212, 312) to (812, 712). For the
  // radial kind p1 lies straight to the right of p0, and the peers rely on that when they take
  // p1.x - p0.x, here 480, as the radius.
  bool radial;
  ZndMath::vector2dT<double, 1> p0, p1, p2;
  int steps;
};
const Gradient kLinear{false, {512, 512}, {812, 712}, {0, 0}, 0};
const Gradient kRadial{true, {512, 512}, {992, 512}, {512, 992}, 256};

CLR_FOUNTCOLOR_ARRAY Stops() {
  CLR_FOUNTCOLOR_ARRAY a;
  a.stops.push_back({CLR_COLORSPEC::MakeRGB(250, 210, 40), 0.0});
  a.stops.push_back({CLR_COLORSPEC::MakeRGB(20, 60, 180), 1.0});
  return a;
}

// Owns the image, the render state and the rasterizer. The unique_ptr member rules out copies,
// which would destroy the two raw pointers twice. A null gradient selects the solid rasterizer.
struct Ours {
  _RIMAGE* image;
  _RS* rs;
  std::unique_ptr<CRasterizerContext> rc;
  std::vector<POINT> points;
  Ours(uint32_t type, const Shape& s, const Gradient* g) {
    image = RIPCreateImageEx2(type, kSize, kSize, 3780, 3780, 2, nullptr, nullptr);
    rs = RIPCreateRS();
    // Sets 16 logical units to one pixel. It has to come before SetMappingMode hands rs to the
    // rasterizer, and it must agree with the factor used on the points below.
    RIPSetMapMode(rs, kSub, kSub, 1, 1);
    const RECT whole{0, kSize - 1, kSize - 1, 0};
    if (g != nullptr) {
      rc = RIPGetFFRasterizer(nullptr, g->radial ? CLR_FOUNTAIN_RADIAL : CLR_FOUNTAIN_LINEAR,
                              Stops(), g->steps, image, &whole, g->p0, g->p1, g->p2, 0);
    } else {
      rc.reset(CreateRC(image, rs));
      if (rc) rc->SetColor(CLR_COLORSPEC::MakeRGB(200, 100, 50));
    }
    // Either way of making the rasterizer can leave it null, and there is nothing to time without
    // one.
    if (!rc) std::abort();
    rc->SetMappingMode(rs);
    for (size_t i = 0; i < s.xy.size(); i += 2) {
      // Rounds to the nearest sixteenth of a pixel: x 911.985 gives 14591.76 and is stored as
      // 14592, an error of at most 1/32 pixel.
      points.push_back(
          POINT{int32_t(std::lround(s.xy[i] * kSub)), int32_t(std::lround(s.xy[i + 1] * kSub))});
    }
  }
  ~Ours() {
    // The rasterizer was made on the image and given rs, so it goes before both.
    rc.reset();
    RIPDestroyRS(rs);
    RIPDestroyImage(image);
  }
  int Fill() { return rc->Polygon(points.data(), int(points.size())); }
};

// Setup stays outside the loop, so the time is that of Polygon alone. The image is not cleared
// between fills.
void BM_Ours(benchmark::State& state, const Shape* s, uint32_t type, const Gradient* g) {
  Ours ours(type, *s, g);
  for (auto _ : state) benchmark::DoNotOptimize(ours.Fill());
}

void CairoPath(cairo_t* cr, const Shape& s) {
  cairo_new_path(cr);
  for (size_t i = 0; i < s.xy.size(); i += 2) {
    if (i == 0)
      cairo_move_to(cr, s.xy[i], s.xy[i + 1]);
    else
      cairo_line_to(cr, s.xy[i], s.xy[i + 1]);
  }
  cairo_close_path(cr);
}

// g must not be null here: the solid runs are registered for Ours only. No extend mode is set, so
// Cairo's default for gradients applies and the end colours continue past the axis.
void BM_Cairo(benchmark::State& state, const Shape* s, cairo_format_t format, const Gradient* g) {
  cairo_surface_t* surface = cairo_image_surface_create(format, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_pattern_t* pattern =
      g->radial
          ? cairo_pattern_create_radial(g->p0.x, g->p0.y, 0, g->p0.x, g->p0.y, g->p1.x - g->p0.x)
          : cairo_pattern_create_linear(2 * g->p0.x - g->p1.x, 2 * g->p0.y - g->p1.y, g->p1.x,
                                        g->p1.y);
  cairo_pattern_add_color_stop_rgb(pattern, 0, 250 / 255.0, 210 / 255.0, 40 / 255.0);
  cairo_pattern_add_color_stop_rgb(pattern, 1, 20 / 255.0, 60 / 255.0, 180 / 255.0);
  cairo_set_source(cr, pattern);
  for (auto _ : state) {
    // cairo_fill clears the path, so it has to be built again for each fill and is part of the
    // time.
    CairoPath(cr, *s);
    cairo_fill(cr);
    cairo_surface_flush(surface);
  }
  cairo_pattern_destroy(pattern);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Bytes sets the buffer size and the row length, so it must match the pixel format: 3 with bgr24,
// 4 with bgra32.
template <class PixFmt, int Bytes>
void BM_Agg(benchmark::State& state, const Shape* s, const Gradient* g) {
  using Colour = typename PixFmt::color_type;
  std::vector<uint8_t> pixels(size_t(kSize) * kSize * Bytes);
  agg::rendering_buffer rbuf(pixels.data(), kSize, kSize, kSize * Bytes);
  PixFmt pf(rbuf);
  agg::renderer_base<PixFmt> ren(pf);
  agg::rasterizer_scanline_aa<> ras;
  ras.filling_rule(agg::fill_even_odd);
  agg::scanline_u8 sl;
  agg::span_allocator<Colour> alloc;
  agg::gradient_lut<agg::color_interpolator<agg::rgba8>, 256> lut;
  lut.add_color(0.0, agg::rgba8(250, 210, 40));
  lut.add_color(1.0, agg::rgba8(20, 60, 180));
  lut.build_lut();
  // The gradient frame: the fountain's start at 0, its end at 256.
  agg::trans_affine mtx;
  double length;
  if (g->radial) {
    length = g->p1.x - g->p0.x;
    // Steps apply from left to right: scale, then move. With radius 480 a gradient unit is 1.875
    // pixels, so the rim reads 256, the end of the range given to the span generator.
    mtx = agg::trans_affine_scaling(length / 256) * agg::trans_affine_translation(g->p0.x, g->p0.y);
  } else {
    const double sx = 2 * g->p0.x - g->p1.x, sy = 2 * g->p0.y - g->p1.y;
    const double dx = g->p1.x - sx, dy = g->p1.y - sy;
    length = std::hypot(dx, dy);
    mtx = agg::trans_affine_scaling(length / 256) * agg::trans_affine_rotation(std::atan2(dy, dx)) *
          agg::trans_affine_translation(sx, sy);
  }
  // The spans go from pixel to gradient. The interpolator keeps a pointer to mtx, so it must be
  // inverted before the loop and stay alive through it.
  mtx.invert();
  agg::span_interpolator_linear<> inter(mtx);
  agg::path_storage path;
  for (size_t i = 0; i < s->xy.size(); i += 2) {
    if (i == 0)
      path.move_to(s->xy[i], s->xy[i + 1]);
    else
      path.line_to(s->xy[i], s->xy[i + 1]);
  }
  path.close_polygon();
  // The gradient kind is a type in AGG, so the loop is instantiated once for each kind and no
  // choice is made per pixel.
  const auto run = [&](auto func) {
    using Func = decltype(func);
    agg::span_gradient<Colour, agg::span_interpolator_linear<>, Func, decltype(lut)> sg(
        inter, func, lut, 0, 256);
    for (auto _ : state) {
      ras.reset();
      ras.add_path(path);
      agg::render_scanlines_aa(ras, sl, ren, alloc, sg);
    }
  };
  if (g->radial)
    run(agg::gradient_radial());
  else
    run(agg::gradient_x());
  benchmark::DoNotOptimize(pixels.data());
}

// The shader arithmetic alone over the pixels the shape covers (its spans,
// taken from a solid fill): the floor of the shader's cost per pixel.
template <class Shader>
void BM_Arithmetic(benchmark::State& state, const Shape* s, const Gradient* g) {
  _RIMAGE* gray = RIPCreateImageEx2(R_IMG_GRAY8, kSize, kSize, 3780, 3780, 2, nullptr, nullptr);
  const RECT whole{0, kSize - 1, kSize - 1, 0};
  Shader shader;
  // Fills shader.state for this gradient as a real fill would need it; gray serves as its target
  // image, and its pixels are never read here. Shader has to be the type that fits g->radial.
  if (VectorFountain::SetupFountainFill(
          shader.state, nullptr, g->radial ? CLR_FOUNTAIN_RADIAL : CLR_FOUNTAIN_LINEAR, Stops(),
          g->steps, gray, &whole, g->p0, g->p1, g->p2, 0) != 1) {
    std::abort();
  }
  std::vector<int32_t> spans;  // y, x0, x1
  {
    // The scope ends before the timing, so the helper image is gone by then.
    Ours solid(R_IMG_GRAY8, *s, nullptr);
    for (int32_t y = 0; y < kSize; ++y) {
      // Cleared row by row, since a row may be longer than its 1024 pixels. Zero must mean
      // uncovered for the scan below.
      std::memset(solid.image->tiles[0][0].data + int64_t{y} * solid.image->bytesPerLine, 0, kSize);
    }
    solid.rc->SetColor(CLR_COLORSPEC::MakeGRAY(255));  // over the zeroed image
    solid.Fill();
    for (int32_t y = 0; y < kSize; ++y) {
      const uint8_t* p = solid.image->tiles[0][0].data + int64_t{y} * solid.image->bytesPerLine;
      for (int32_t x = 0; x < kSize;) {
        // Any value above 0 counts, so partly covered edge pixels are included. A row 0 0 9 255 4
        // 0 gives the span 2 to 5, with the end exclusive; a row may give several spans.
        if (p[x] == 0) {
          ++x;
          continue;
        }
        int32_t e = x;
        while (e < kSize && p[e] != 0) ++e;
        spans.insert(spans.end(), {y, x, e});
        x = e;
      }
    }
  }
  for (auto _ : state) {
    uintptr_t sum = 0;  // the entry addresses, so that no lookup is left out
    for (size_t i = 0; i < spans.size(); i += 3) {
      for (int32_t x = spans[i + 1]; x < spans[i + 2]; ++x) {
        sum += reinterpret_cast<uintptr_t>(shader.ColorAt(x, spans[i]));
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  RIPDestroyImage(gray);
}

// The first fill is left uncounted, so that what is allocated once and kept does not show up as a
// cost per fill.
void PrintAllocations(const Shape& s) {
  for (const Gradient* g : {&kLinear, &kRadial}) {
    Ours ours(R_IMG_RGB24, s, g);
    ours.Fill();
    const auto before = bench::AllocationCount();
    ours.Fill();
    std::printf("%s %s: %lld heap allocations per fill\n", s.name.c_str(),
                g->radial ? "radial" : "linear",
                static_cast<long long>(bench::AllocationCount() - before));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (RIPInitialize() != 1) return 1;
  // Static because the registered runs keep pointers to these shapes until RunSpecifiedBenchmarks
  // has finished.
  static const Shape shapes[] = {Circle(), Star()};
  // Runs before the command line is read, so the counts are printed whatever filter is given.
  for (const Shape& s : shapes) PrintAllocations(s);
  for (const Shape& s : shapes) {
    const Shape* p = &s;
    for (const Gradient* g : {&kLinear, &kRadial}) {
      const std::string n = s.name + (g->radial ? "/radial" : "/linear");
      benchmark::RegisterBenchmark((n + "/ours_rgb24").c_str(), BM_Ours, p, R_IMG_RGB24, g);
      benchmark::RegisterBenchmark((n + "/cairo_rgb24").c_str(), BM_Cairo, p, CAIRO_FORMAT_RGB24,
                                   g);
      benchmark::RegisterBenchmark((n + "/agg_bgr24").c_str(), BM_Agg<agg::pixfmt_bgr24, 3>, p, g);
      benchmark::RegisterBenchmark((n + "/ours_bgra32").c_str(), BM_Ours, p, R_IMG_BGRA32, g);
      benchmark::RegisterBenchmark((n + "/cairo_argb32").c_str(), BM_Cairo, p, CAIRO_FORMAT_ARGB32,
                                   g);
      benchmark::RegisterBenchmark((n + "/agg_bgra32").c_str(), BM_Agg<agg::pixfmt_bgra32, 4>, p,
                                   g);
      // The shader type is fixed at compile time, so it is matched to the gradient's kind here.
      if (g->radial) {
        benchmark::RegisterBenchmark((n + "/arithmetic").c_str(),
                                     BM_Arithmetic<VectorFountain::RadialFillShader>, p, g);
      } else {
        benchmark::RegisterBenchmark((n + "/arithmetic").c_str(),
                                     BM_Arithmetic<VectorFountain::LinearFillShader>, p, g);
      }
    }
    benchmark::RegisterBenchmark((s.name + "/solid/ours_rgb24").c_str(), BM_Ours, p, R_IMG_RGB24,
                                 static_cast<const Gradient*>(nullptr));
    benchmark::RegisterBenchmark((s.name + "/solid/ours_bgra32").c_str(), BM_Ours, p, R_IMG_BGRA32,
                                 static_cast<const Gradient*>(nullptr));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Safe to call only now: the images belong to objects local to the finished runs.
  RIPShutdown();
  return 0;
}
