// Polygons, rectangles, ellipses and thick polylines beside OpenCV's and
// Cairo's drawing, one thread, into a 2048 x 2048 BGRA image (our RGB too
// for the polygon fills).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/bench_main.h"
#include "primitives/internal.h"
#include "qmkrip/qmkrip.h"

namespace {

constexpr int kSize = 2048;

// The same 200 polygons of 50 random vertices for every library. Their edges cross many times, so
// the fill rule decides much of what is painted. The set is built once but returned by value, so
// callers get their own copy.
std::vector<std::vector<POINT>> Polygons() {
  static const auto polys = [] {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> pos(0, kSize - 1);
    std::vector<std::vector<POINT>> out(200);
    for (auto& p : out)
      for (int i = 0; i < 50; ++i) p.push_back({pos(rng), pos(rng)});
    return out;
  }();
  return polys;
}

struct Ellipse {
  POINT c;
  int w, h;
};
// Centres may lie anywhere in the image and sizes go up to 500, so some shapes cross the edge and
// need clipping. `w` and `h` are full widths and heights, not radii.
const std::vector<Ellipse>& Ellipses() {
  static const auto e = [] {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pos(0, kSize - 1), size(3, 500);
    std::vector<Ellipse> out(2000);
    for (auto& x : out) x = {{pos(rng), pos(rng)}, size(rng), size(rng)};
    return out;
  }();
  return e;
}

// 200 random walks of 100 points. Each step moves up to 50 pixels along each axis and is clamped
// to the image: x = 2040 plus 50 becomes 2047. The current point is stored before the step, so the
// start belongs to the line.
const std::vector<std::vector<POINT>>& Walks() {
  static const auto w = [] {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pos(200, kSize - 200), step(-50, 50);
    std::vector<std::vector<POINT>> out(200);
    for (auto& p : out) {
      POINT q{pos(rng), pos(rng)};
      for (int i = 0; i < 100; ++i) {
        p.push_back(q);
        q = {std::clamp(q.x + step(rng), 0, kSize - 1), std::clamp(q.y + step(rng), 0, kSize - 1)};
      }
    }
    return out;
  }();
  return w;
}

// Gives a state that paints solid white, in both the foreground and the fill mode. `mode` goes
// straight into `aaMode`: main pairs 0 with the other libraries' plain drawing and 1 with their
// anti-aliased drawing. The caller destroys the result.
_RS* NewRs(int mode, uint32_t rule = 0) {
  _RS* rs = RIPCreateRS();
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  RIPSetForegroundClr(nullptr, rs, &white);
  RIPDestroyFillMode(RIPSetFillMode(rs, RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &white, nullptr,
                                                          nullptr, nullptr, 0, 0, 0, 0, nullptr,
                                                          nullptr, rule)));
  rs->aaMode = mode;
  return rs;
}

void BM_OurPolygons(benchmark::State& state, int mode, uint32_t type) {
  _RIMAGE* image = RIPCreateImageEx2(type, kSize, kSize, 3780, 3780, 2, nullptr, nullptr);
  _RS* rs = NewRs(mode);
  // Fetched once ahead of the loop, so the copy is not timed. The 50 passed below is the vertex
  // count fixed in Polygons(), and the two must change together.
  const auto polys = Polygons();
  for (auto _ : state)
    for (const auto& p : polys) benchmark::DoNotOptimize(RIPPolygon(rs, image, p.data(), 50));
  RIPDestroyRS(rs);
  RIPDestroyImage(image);
}
void BM_CvPolygons(benchmark::State& state, int lineType) {
  cv::Mat img(kSize, kSize, CV_8UC4, cv::Scalar::all(0));
  // Points are converted to OpenCV's type beforehand, to keep that work out of the measurement.
  std::vector<std::vector<cv::Point>> polys;
  for (const auto& p : Polygons()) {
    std::vector<cv::Point> q;
    for (POINT v : p) q.emplace_back(v.x, v.y);
    polys.push_back(q);
  }
  for (auto _ : state)
    for (const auto& p : polys) {
      // Each polygon gets its own call. fillPoly fills all the contours of one call by parity, so
      // passing the 200 together would leave holes where two of them overlap.
      const cv::Point* pts = p.data();
      const int n = int(p.size());
      cv::fillPoly(img, &pts, &n, 1, cv::Scalar::all(255), lineType);
    }
}
void BM_CairoPolygons(benchmark::State& state, cairo_antialias_t aa) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, aa);
  // Cairo defaults to the winding rule; even-odd matches the parity rule of fillPoly on these
  // self-crossing shapes.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_source_rgb(cr, 1, 1, 1);
  for (auto _ : state) {
    for (const auto& p : Polygons()) {
      cairo_move_to(cr, p[0].x, p[0].y);
      for (size_t i = 1; i < p.size(); ++i) cairo_line_to(cr, p[i].x, p[i].y);
      cairo_close_path(cr);
      // Filling also clears the path, so the next polygon starts empty.
      cairo_fill(cr);
    }
    // Makes sure any pending drawing has reached the surface before the iteration ends.
    cairo_surface_flush(s);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

void BM_OurRects(benchmark::State& state, int size) {
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_BGRA32, kSize, kSize, 3780, 3780, 2, nullptr, nullptr);
  _RS* rs = NewRs(0);
  std::mt19937 rng(2);
  // The upper limit keeps every rectangle inside the image: size 512 starts at 1536 at most and
  // ends at 2047.
  std::uniform_int_distribution<int> pos(0, kSize - size);
  std::vector<RECT> rects(10000);
  for (RECT& r : rects) {
    const int x = pos(rng), y = pos(rng);
    // The corners are inclusive and the second field is the larger y. Size 8 at (10, 20) gives
    // {10, 27, 17, 20}, eight pixels each way.
    r = {x, y + size - 1, x + size - 1, y};
  }
  const CLR_COLORSPEC c = CLR_COLORSPEC::MakeRGB(10, 200, 30);
  for (auto _ : state)
    for (const RECT& r : rects) benchmark::DoNotOptimize(SolidFillDevRRect(rs, image, &r, &c));
  // The 64-bit factor comes first, because one pass at size 512 already writes 10,485,760,000
  // bytes, more than an int holds.
  state.SetBytesProcessed(int64_t(state.iterations()) * 10000 * size * size * 4);
  RIPDestroyRS(rs);
  RIPDestroyImage(image);
}
void BM_PixmanRects(benchmark::State& state, int size) {
  std::vector<uint32_t> buf(size_t(kSize) * kSize);
  // The same seed, distribution and drawing order as in our benchmark, so both libraries fill
  // rectangles at the same positions.
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> pos(0, kSize - size);
  std::vector<std::pair<int, int>> at(10000);
  for (auto& a : at) a = {pos(rng), pos(rng)};
  // pixman counts the stride in 32-bit words, so it equals the width here. The fill value
  // 0xFF0AC81E is opaque (10, 200, 30), the colour our rectangles use.
  for (auto _ : state)
    for (auto [x, y] : at)
      pixman_fill(buf.data(), kSize, 32, x, y, size, size, 0xFF0AC81E);
  state.SetBytesProcessed(int64_t(state.iterations()) * 10000 * size * size * 4);
}

void BM_OurEllipses(benchmark::State& state, int mode) {
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_BGRA32, kSize, kSize, 3780, 3780, 2, nullptr, nullptr);
  _RS* rs = NewRs(mode);
  for (auto _ : state)
    for (const Ellipse& e : Ellipses()) {
      // RIPEllipse takes only a width and a height; the centre comes from the current position,
      // which must be set before each call.
      rs->curPos = e.c;
      benchmark::DoNotOptimize(RIPEllipse(rs, image, e.w, e.h));
    }
  RIPDestroyRS(rs);
  RIPDestroyImage(image);
}
void BM_CvEllipses(benchmark::State& state, int lineType) {
  cv::Mat img(kSize, kSize, CV_8UC4, cv::Scalar::all(0));
  // OpenCV takes half-axes, so the sizes are halved in integers: a width of 3 becomes 1.
  for (auto _ : state)
    for (const Ellipse& e : Ellipses())
      cv::ellipse(img, {e.c.x, e.c.y}, {e.w / 2, e.h / 2}, 0, 0, 360, cv::Scalar::all(255),
                  cv::FILLED, lineType);
}
void BM_CairoEllipses(benchmark::State& state, cairo_antialias_t aa) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, aa);
  cairo_set_source_rgb(cr, 1, 1, 1);
  for (auto _ : state) {
    for (const Ellipse& e : Ellipses()) {
      // The ellipse is a unit circle under a scaled transform: a width of 300 gives a horizontal
      // radius of 150. Cairo stores path points already transformed, so restoring the state before
      // the fill keeps the shape and stops the scale from building up over the loop.
      cairo_save(cr);
      cairo_translate(cr, e.c.x, e.c.y);
      cairo_scale(cr, e.w / 2.0, e.h / 2.0);
      cairo_arc(cr, 0, 0, 1, 0, 6.283185307179586);
      cairo_restore(cr);
      cairo_fill(cr);
    }
    cairo_surface_flush(s);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

void BM_OurThick(benchmark::State& state, int mode, int width, unsigned style) {
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_BGRA32, kSize, kSize, 3780, 3780, 2, nullptr, nullptr);
  _RS* rs = NewRs(mode);
  for (auto _ : state)
    for (const auto& w : Walks())
      benchmark::DoNotOptimize(RIPThickPolyline(rs, image, w.data(), int(w.size()), width, style));
  RIPDestroyRS(rs);
  RIPDestroyImage(image);
}
void BM_CairoThick(benchmark::State& state, cairo_antialias_t aa, int width, cairo_line_join_t join) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, aa);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, join);
  // The limit affects miter joins only; at this height practically no corner would be cut to a
  // bevel.
  cairo_set_miter_limit(cr, 1e6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  for (auto _ : state) {
    for (const auto& w : Walks()) {
      // Whole Cairo coordinates fall on pixel corners, so half a pixel is added to run the line
      // through pixel centres.
      cairo_move_to(cr, w[0].x + 0.5, w[0].y + 0.5);
      for (size_t i = 1; i < w.size(); ++i) cairo_line_to(cr, w[i].x + 0.5, w[i].y + 0.5);
      cairo_stroke(cr);
    }
    cairo_surface_flush(s);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

}  // namespace

// Names and parameters are built in loops, so this program registers its benchmarks by hand. The
// library must start successfully before anything is drawn, and it is shut down only after the
// last benchmark has destroyed its images and states.
int main(int argc, char** argv) {
  if (RIPInitialize() != 1) return 1;
  for (int mode : {0, 1}) {
    const std::string m = "polygons200x50/mode" + std::to_string(mode);
    // The arguments after the function are stored and passed on to it at each run, so one function
    // serves every mode and pixel format.
    benchmark::RegisterBenchmark((m + "/ours_bgra").c_str(), BM_OurPolygons, mode, R_IMG_BGRA32);
    benchmark::RegisterBenchmark((m + "/ours_rgb").c_str(), BM_OurPolygons, mode, R_IMG_RGB24);
    benchmark::RegisterBenchmark((m + "/opencv_bgra").c_str(), BM_CvPolygons,
                                 mode ? cv::LINE_AA : cv::LINE_8);
    benchmark::RegisterBenchmark((m + "/cairo").c_str(), BM_CairoPolygons,
                                 mode ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  }
  for (int size : {8, 64, 512}) {
    const std::string m = "rects10k_" + std::to_string(size);
    benchmark::RegisterBenchmark((m + "/ours").c_str(), BM_OurRects, size);
    benchmark::RegisterBenchmark((m + "/pixman").c_str(), BM_PixmanRects, size);
  }
  for (int mode : {0, 1}) {
    const std::string m = "ellipses2k/mode" + std::to_string(mode);
    benchmark::RegisterBenchmark((m + "/ours").c_str(), BM_OurEllipses, mode);
    benchmark::RegisterBenchmark((m + "/opencv").c_str(), BM_CvEllipses,
                                 mode ? cv::LINE_AA : cv::LINE_8);
    benchmark::RegisterBenchmark((m + "/cairo").c_str(), BM_CairoEllipses,
                                 mode ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  }
  for (int mode : {0, 1}) {
    for (int width : {5, 20}) {
      const std::string m = "thick200x100_w" + std::to_string(width) + "/mode" + std::to_string(mode);
      // Style 4 is measured against Cairo's bevel join, with the same width and mode on both
      // sides.
      benchmark::RegisterBenchmark((m + "/ours_bevel").c_str(), BM_OurThick, mode, width, 4u);
      benchmark::RegisterBenchmark((m + "/cairo_bevel").c_str(), BM_CairoThick,
                                   mode ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE, width,
                                   CAIRO_LINE_JOIN_BEVEL);
    }
  }
  // Set before any benchmark runs, so that OpenCV keeps to one thread throughout.
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RIPShutdown();
  return 0;
}
