// Anti-aliased path fills: ours through CreateRC and PolyFill into a soft
// mask, an RGB and a BGRA image, untiled and tiled, beside Cairo and AGG on
// the same shapes (fixed seeds, 1024 x 1024 unless named otherwise). Before
// the timings the program prints, per shape, the histogram of coverage
// differences to each peer (gray 255 on 0) and our heap allocations per
// fill.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <agg_conv_curve.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_gray.h>
#include <agg_pixfmt_rgb.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/fill_shapes.h"
#include "qmkrip/image.h"
#include "qmkrip/rasterizer.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

using namespace fill_shapes;

// ---- Ours ----------------------------------------------------------------

struct Ours {
  // The destructor undoes the constructor in reverse: the context goes first because it was
  // created on both the image and the render state, and they must outlive it.
  _RIMAGE* image = nullptr;
  _RS* rs = nullptr;
  CRasterizerContext* rc = nullptr;
  Ours(uint32_t type, int size, bool tiled) {
    image = RIPCreateImageEx2(type, size, size, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr);
    rs = RIPCreateRS();
    // This maps kSub path units to one pixel, the scale the two peers reach by dividing each
    // coordinate by kSub. Changing one without the other would make the coverage histograms
    // compare shapes of different sizes.
    RIPSetMapMode(rs, kSub, kSub, 1, 1);
    rc = CreateRC(image, rs);
    if (rc == nullptr) std::abort();
    rc->SetMappingMode(rs);
    // White, the paint the peers use too, so that a mask value can be read directly as coverage
    // from 0 to 255.
    rc->SetColor(CLR_COLORSPEC::MakeRGB(255, 255, 255));
  }
  ~Ours() {
    DeleteRC(rc);
    RIPDestroyRS(rs);
    RIPDestroyImage(image);
  }
  int Fill(const Shape& s) {
    // The rule is set on each call because one context may be given shapes of either kind.
    rc->SetFillMode(s.nonzero ? 1 : 0);
    return rc->PolyFill(s.points.data(), s.types.data(), (long long)s.points.size());
  }
};

// ---- Cairo and AGG ---------------------------------------------------------

void CairoPath(cairo_t* cr, const Shape& s) {
  // The top two bits of a type byte select the segment: 0 moves, 1 draws a line, and 2 or 3 starts
  // a cubic. A cubic takes three consecutive points, so the loop skips two more; a curve node with
  // fewer than two points after it would read past the array.
  cairo_new_path(cr);
  for (size_t i = 0; i < s.points.size(); ++i) {
    const double x = double(s.points[i].x) / kSub, y = double(s.points[i].y) / kSub;
    const int kind = s.types[i] >> 6;
    if (kind == 0) {
      cairo_move_to(cr, x, y);
    } else if (kind == 1) {
      cairo_line_to(cr, x, y);
    } else {
      const double x2 = double(s.points[i + 1].x) / kSub, y2 = double(s.points[i + 1].y) / kSub;
      const double x3 = double(s.points[i + 2].x) / kSub, y3 = double(s.points[i + 2].y) / kSub;
      cairo_curve_to(cr, x, y, x2, y2, x3, y3);
      i += 2;
    }
  }
  // This closes the last subpath only. Earlier ones need no call, since cairo_fill treats each
  // open subpath as closed.
  cairo_close_path(cr);
}

struct CairoTarget {
  cairo_surface_t* surface;
  cairo_t* cr;
  CairoTarget(cairo_format_t format, int size) {
    surface = cairo_image_surface_create(format, size, size);
    cr = cairo_create(surface);
    // Row 0 at the bottom, as ours.
    cairo_translate(cr, 0, size);
    // With the translation before it, this sends path y to size - y. At size 1024 the strip from y
    // = 0 to y = 1 lands between device 1024 and 1023, which is the last row in memory.
    cairo_scale(cr, 1, -1);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    cairo_set_source_rgb(cr, 1, 1, 1);
  }
  ~CairoTarget() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void Fill(const Shape& s) {
    cairo_set_fill_rule(cr, s.nonzero ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    CairoPath(cr, s);
    // Filling also clears the current path, so nothing is left over for the next shape.
    cairo_fill(cr);
  }
};

agg::path_storage AggPath(const Shape& s) {
  agg::path_storage path;
  for (size_t i = 0; i < s.points.size(); ++i) {
    const double x = double(s.points[i].x) / kSub, y = double(s.points[i].y) / kSub;
    const int kind = s.types[i] >> 6;
    if (kind == 0) {
      // A new subpath first closes the one before it; at the first point there is nothing to close
      // yet.
      if (i > 0) path.close_polygon();
      path.move_to(x, y);
    } else if (kind == 1) {
      path.line_to(x, y);
    } else {
      path.curve4(x, y, double(s.points[i + 1].x) / kSub, double(s.points[i + 1].y) / kSub,
                  double(s.points[i + 2].x) / kSub, double(s.points[i + 2].y) / kSub);
      // Together with the loop's own increment this steps over the three points of the cubic.
      i += 2;
    }
  }
  path.close_polygon();
  return path;
}

template <class PixFmt, int Bpp>
struct AggTarget {
  // Declaration order matters here: rbuf points into buffer, pixf refers to rbuf and ren to pixf,
  // and members are initialised in this order. For the same reason a copy of the struct would
  // still draw through the original's members. The vector starts zeroed, which gives the black
  // background.
  std::vector<uint8_t> buffer;
  agg::rendering_buffer rbuf;
  PixFmt pixf;
  agg::renderer_base<PixFmt> ren;
  agg::rasterizer_scanline_aa<> ras;
  agg::scanline_u8 sl;
  explicit AggTarget(int size)
      : buffer(size_t(size) * size * Bpp),
        // A negative stride: row 0 is the bottom row (the last in memory).
        rbuf(buffer.data(), size, size, -size * Bpp),
        pixf(rbuf),
        ren(pixf) {}
  template <class Colour>
  void Fill(const Shape& s, agg::path_storage& path, const Colour& c) {
    // Drops the cells of the previous fill, which would otherwise be rasterized together with the
    // new path.
    ras.reset();
    ras.filling_rule(s.nonzero ? agg::fill_non_zero : agg::fill_even_odd);
    // The converter flattens cubics as add_path pulls vertices from it. It keeps a reference to
    // the path, which therefore has to live until add_path returns.
    agg::conv_curve<agg::path_storage> curve(path);
    ras.add_path(curve);
    agg::render_scanlines_aa_solid(ras, sl, ren, c);
  }
};

// ---- Report ----------------------------------------------------------------

void Report() {
  std::printf(
      "Coverage differences (gray 255 on 0), |ours - peer|: 0, 1, 2-3, 4-15, 16+; "
      "heap allocations per fill after the first\n");
  for (const Shape& s : Shapes()) {
    const int n = s.size;
    uint64_t allocs = 0;
    {
      // A separate context and image serve for the allocation count, so the image compared below
      // receives exactly one fill.
      Ours warm(R_IMG_SOFTMASK, n, false);
      warm.Fill(s);  // the first fill takes the blocks later fills reuse
      const uint64_t before = bench::AllocationCount();
      warm.Fill(s);
      allocs = bench::AllocationCount() - before;
    }
    Ours ours(R_IMG_SOFTMASK, n, false);
    ours.Fill(s);
    // The image is untiled, so its one tile holds all rows, with row 0 at the bottom, and any
    // pixel is reached through bytesPerLine.
    const uint8_t* mine = ours.image->tiles[0][0].data;
    const int bpl = ours.image->bytesPerLine;
    CairoTarget cairo(CAIRO_FORMAT_A8, n);
    cairo.Fill(s);
    // Cairo requires a flush before its pixels are read directly from memory.
    cairo_surface_flush(cairo.surface);
    const uint8_t* cdata = cairo_image_surface_get_data(cairo.surface);
    const int cstride = cairo_image_surface_get_stride(cairo.surface);
    AggTarget<agg::pixfmt_gray8, 1> agg(n);
    agg::path_storage path = AggPath(s);
    agg.Fill(s, path, agg::gray8(255));
    long hc[5] = {}, ha[5] = {};
    // Sorts a difference into the five printed columns: 0 goes to 0, 1 to 1, 3 to 2, 15 to 3, and
    // 16 or more to 4.
    const auto bucket = [](int d) { return d == 0 ? 0 : d == 1 ? 1 : d < 4 ? 2 : d < 16 ? 3 : 4; };
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        const int m = mine[size_t(y) * bpl + x];
        // The peers hold the bottom row last, so our row y meets their row n - 1 - y: for n =
        // 1024, row 0 is compared with row 1023. The bytes are promoted to int before subtracting,
        // so negative differences survive until abs.
        hc[bucket(std::abs(m - cdata[size_t(n - 1 - y) * cstride + x]))]++;
        ha[bucket(std::abs(m - agg.buffer[size_t(n - 1 - y) * n + x]))]++;
      }
    }
    std::printf(
        "  %-13s cairo %8ld %7ld %6ld %6ld %6ld | agg %8ld %7ld %6ld %6ld %6ld | allocs %llu\n",
        s.name.c_str(), hc[0], hc[1], hc[2], hc[3], hc[4], ha[0], ha[1], ha[2], ha[3], ha[4],
        (unsigned long long)allocs);
  }
}

void BM_Ours(benchmark::State& state, const Shape* s, uint32_t type, bool tiled) {
  Ours ours(type, s->size, tiled);
  for (auto _ : state) {
    // One iteration makes s->fills fills, the same batch size the peers use, so times are
    // comparable within a shape but not between shapes with different counts. The image is not
    // cleared in between.
    for (int i = 0; i < s->fills; ++i) benchmark::DoNotOptimize(ours.Fill(*s));
  }
}

void BM_Cairo(benchmark::State& state, const Shape* s, cairo_format_t format) {
  CairoTarget cairo(format, s->size);
  for (auto _ : state) {
    for (int i = 0; i < s->fills; ++i) cairo.Fill(*s);
    cairo_surface_flush(cairo.surface);
  }
}

template <class PixFmt, int Bpp, class Colour>
void BM_Agg(benchmark::State& state, const Shape* s, Colour c) {
  AggTarget<PixFmt, Bpp> agg(s->size);
  for (auto _ : state) {
    for (int i = 0; i < s->fills; ++i) {
      // The path is part of the call, as our PolyFill maps its points.
      agg::path_storage path = AggPath(*s);
      agg.Fill(*s, path, c);
    }
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (RIPInitialize() != 1) return 1;
  if (RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr) != 1) return 1;
  Report();
  for (const Shape& s : Shapes()) {
    // The benchmarks run after this loop has ended and keep this pointer, so Shapes() has to
    // return a reference to storage that lasts until then.
    const Shape* p = &s;
    const std::string n = s.name;
    benchmark::RegisterBenchmark((n + "/ours_mask").c_str(), BM_Ours, p, R_IMG_SOFTMASK, false);
    benchmark::RegisterBenchmark((n + "/ours_mask_tiled").c_str(), BM_Ours, p, R_IMG_SOFTMASK,
                                 true);
    benchmark::RegisterBenchmark((n + "/cairo_a8").c_str(), BM_Cairo, p, CAIRO_FORMAT_A8);
    benchmark::RegisterBenchmark((n + "/agg_gray8").c_str(),
                                 BM_Agg<agg::pixfmt_gray8, 1, agg::gray8>, p, agg::gray8(255));
    benchmark::RegisterBenchmark((n + "/ours_rgb").c_str(), BM_Ours, p, R_IMG_RGB24, false);
    benchmark::RegisterBenchmark((n + "/ours_rgb_tiled").c_str(), BM_Ours, p, R_IMG_RGB24, true);
    // Cairo's RGB24 stores a pixel in 32 bits with the upper eight unused, so it writes to
    // four-byte pixels where ours and AGG's use three.
    benchmark::RegisterBenchmark((n + "/cairo_rgb24").c_str(), BM_Cairo, p, CAIRO_FORMAT_RGB24);
    benchmark::RegisterBenchmark((n + "/agg_bgr24").c_str(),
                                 BM_Agg<agg::pixfmt_bgr24, 3, agg::rgba8>, p,
                                 agg::rgba8(255, 255, 255));
    benchmark::RegisterBenchmark((n + "/ours_bgra").c_str(), BM_Ours, p, R_IMG_BGRA32, false);
    benchmark::RegisterBenchmark((n + "/ours_bgra_tiled").c_str(), BM_Ours, p, R_IMG_BGRA32, true);
    benchmark::RegisterBenchmark((n + "/cairo_argb32").c_str(), BM_Cairo, p, CAIRO_FORMAT_ARGB32);
    benchmark::RegisterBenchmark((n + "/agg_bgra32").c_str(),
                                 BM_Agg<agg::pixfmt_bgra32, 4, agg::rgba8>, p,
                                 agg::rgba8(255, 255, 255));
  }
  // Flags are parsed after Report has run, so the histograms are printed even when a filter
  // selects no benchmark.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Shutdown mirrors startup: the tile manager was started last and stops first.
  RIPShutdownTileManager();
  RIPShutdown();
  return 0;
}
