// Aliased fills, hatched fills and one-pixel lines into a 1024 x 1024 RGB
// image (untiled and tiled), beside OpenCV (fillPoly plus polylines of the
// outline, LINE_8; line; polylines), Cairo without anti-aliasing and AGG's
// binary scanlines, on the shapes of the anti-aliased fill benchmark. The
// hatched fills of the anti-aliased context run beside its plain aliased
// fills. Before the timings the program prints our heap allocations per
// fill.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <agg_conv_curve.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgb.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_bin.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/alloc_count.h"
#include "bench/fill_shapes.h"
#include "qmkrip/image.h"
#include "qmkrip/rasterizer.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"
#include "rasterizer/bmprc/bmprc.h"
#include "rasterizer/sinks/rip_bitmap.h"

namespace {

using namespace fill_shapes;

// White shapes and one-pixel lines are drawn without anti-aliasing by the library, OpenCV, Cairo
// and AGG, each into its own image, so that their times can be set side by side. Shape points are
// stored in units of 1/kSub pixel with a kind in the upper bits of the type; the library is given
// that scale through its map mode, while the others get divided coordinates. The main function
// starts the library and tile manager, prints allocation counts, registers the benchmarks with
// pointers to shapes and line lists, runs them and shuts down.
enum class Mode { kFill, kHatch };

struct Ours {
  _RIMAGE* image = nullptr;
  _RS* rs = nullptr;
  CRasterizerContext* rc = nullptr;
  Ours(int size, bool tiled, int aa) {
    image = RIPCreateImageEx2(R_IMG_RGB24, size, size, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr);
    rs = RIPCreateRS();
    // Makes kSub logical units equal one pixel, so the points can be passed undivided. It has to
    // be set before SetMappingMode hands the state to the context.
    RIPSetMapMode(rs, kSub, kSub, 1, 1);
    rc = CreateRC(image, rs);
    // A missing context ends the program, as every later call goes through rc.
    if (rc == nullptr) std::abort();
    rc->SetMappingMode(rs);
    rc->EnableAA(aa);
    rc->SetColor(CLR_COLORSPEC::MakeRGB(255, 255, 255));
  }
  ~Ours() {
    // The context was created from the image and the render state, so it is deleted before either
    // of them.
    DeleteRC(rc);
    RIPDestroyRS(rs);
    RIPDestroyImage(image);
  }
  int Fill(const Shape& s, Mode mode) {
    // The fill rule is set on each call, so one object can fill shapes of both rules in turn.
    rc->SetFillMode(s.nonzero ? 1 : 0);
    const int n = int(s.points.size());
    return mode == Mode::kHatch ? rc->HatchPolyFill(s.points.data(), s.types.data(), n)
                                : rc->PolyFill(s.points.data(), s.types.data(), n);
  }
};

// Context creation stays outside the loop. One iteration is s->fills fills, as in the peers, so
// times are comparable within a shape but not between shapes with different counts.
void BM_Ours(benchmark::State& state, const Shape* s, bool tiled, int aa, Mode mode) {
  Ours o(s->size, tiled, aa);
  for (auto _ : state) {
    for (int i = 0; i < s->fills; ++i) benchmark::DoNotOptimize(o.Fill(*s, mode));
  }
}

// Sub-paths as pixel polylines, curves flattened in 16 steps.
std::vector<std::vector<cv::Point>> CvContours(const Shape& s) {
  std::vector<std::vector<cv::Point>> out;
  double cx = 0, cy = 0;
  for (size_t i = 0; i < s.points.size(); ++i) {
    const double x = double(s.points[i].x) / kSub, y = double(s.points[i].y) / kSub;
    // Kind 0 starts a sub-path, 1 is a line end, and anything else is the first of three Bezier
    // points, with the other two right behind it. The first point of a shape must be of kind 0,
    // because the other branches append to out.back().
    const int kind = s.types[i] >> 6;
    if (kind == 0) {
      out.emplace_back();
      out.back().push_back(cv::Point(int(x), int(y)));
    } else if (kind == 1) {
      out.back().push_back(cv::Point(int(x), int(y)));
    } else {
      const double x2 = double(s.points[i + 1].x) / kSub, y2 = double(s.points[i + 1].y) / kSub;
      const double x3 = double(s.points[i + 2].x) / kSub, y3 = double(s.points[i + 2].y) / kSub;
      // Starts at 1 because the curve's start is already in the contour. At k = 8 the four points
      // weigh 1/8, 3/8, 3/8 and 1/8; at k = 16 the result is the end point itself.
      for (int k = 1; k <= 16; ++k) {
        const double t = k / 16.0, u = 1 - t;
        const double px = u * u * u * cx + 3 * u * u * t * x + 3 * u * t * t * x2 + t * t * t * x3;
        const double py = u * u * u * cy + 3 * u * u * t * y + 3 * u * t * t * y2 + t * t * t * y3;
        out.back().push_back(cv::Point(int(px), int(py)));
      }
      // Skips the second control point and the end point; the loop's own increment skips the
      // first.
      i += 2;
      cx = x3;
      cy = y3;
      // The current point is now the curve's end. Going on to the assignments below would replace
      // it with the first control point and bend a following curve.
      continue;
    }
    cx = x;
    cy = y;
  }
  return out;
}

void BM_OpenCV(benchmark::State& state, const Shape* s) {
  cv::setNumThreads(1);
  cv::Mat img(s->size, s->size, CV_8UC3, cv::Scalar(0, 0, 0));
  // Flattening is done once before the timing, so the loop measures only the drawing. The shape's
  // nonzero flag plays no part here, as fillPoly has no argument for a fill rule.
  const auto contours = CvContours(*s);
  for (auto _ : state) {
    for (int i = 0; i < s->fills; ++i) {
      cv::fillPoly(img, contours, cv::Scalar(255, 255, 255), cv::LINE_8);
      // Draws the closed outline over the fill in the same colour.
      cv::polylines(img, contours, true, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
    }
    benchmark::DoNotOptimize(img.data);
  }
}

void BM_Cairo(benchmark::State& state, const Shape* s) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, s->size, s->size);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_fill_rule(cr, s->nonzero ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  for (auto _ : state) {
    for (int f = 0; f < s->fills; ++f) {
      // cairo_fill consumes the current path, so the path is built again for each fill and its
      // construction is part of the time.
      cairo_new_path(cr);
      for (size_t i = 0; i < s->points.size(); ++i) {
        const double x = double(s->points[i].x) / kSub, y = double(s->points[i].y) / kSub;
        const int kind = s->types[i] >> 6;
        if (kind == 0) {
          cairo_move_to(cr, x, y);
        } else if (kind == 1) {
          cairo_line_to(cr, x, y);
        } else {
          cairo_curve_to(cr, x, y, double(s->points[i + 1].x) / kSub,
                         double(s->points[i + 1].y) / kSub, double(s->points[i + 2].x) / kSub,
                         double(s->points[i + 2].y) / kSub);
          i += 2;
        }
      }
      cairo_fill(cr);
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void BM_Agg(benchmark::State& state, const Shape* s) {
  std::vector<uint8_t> buffer(size_t(s->size) * s->size * 3);
  agg::rendering_buffer rbuf(buffer.data(), s->size, s->size, s->size * 3);
  agg::pixfmt_bgr24 pixf(rbuf);
  agg::renderer_base<agg::pixfmt_bgr24> ren(pixf);
  agg::rasterizer_scanline_aa<> ras;
  agg::scanline_bin sl;
  agg::path_storage path;
  for (size_t i = 0; i < s->points.size(); ++i) {
    const double x = double(s->points[i].x) / kSub, y = double(s->points[i].y) / kSub;
    const int kind = s->types[i] >> 6;
    if (kind == 0) {
      // Closes the previous sub-path before a new one begins; the last one is closed after the
      // loop.
      if (i > 0) path.close_polygon();
      path.move_to(x, y);
    } else if (kind == 1) {
      path.line_to(x, y);
    } else {
      path.curve4(x, y, double(s->points[i + 1].x) / kSub, double(s->points[i + 1].y) / kSub,
                  double(s->points[i + 2].x) / kSub, double(s->points[i + 2].y) / kSub);
      i += 2;
    }
  }
  path.close_polygon();
  for (auto _ : state) {
    for (int f = 0; f < s->fills; ++f) {
      // Drops the outline of the previous fill, which would otherwise be added to this one. The
      // path itself is built once, but the curves are flattened inside the loop, as add_path pulls
      // the points through conv_curve.
      ras.reset();
      ras.filling_rule(s->nonzero ? agg::fill_non_zero : agg::fill_even_odd);
      agg::conv_curve<agg::path_storage> curve(path);
      ras.add_path(curve);
      agg::render_scanlines_bin_solid(ras, sl, ren, agg::rgba8(255, 255, 255));
    }
  }
}

// ---- Lines --------------------------------------------------------------------

struct Segment {
  double x0, y0, x1, y1;
};

// The generator has a fixed seed, so the lines are the same in each run. Lines that would leave
// the 1024 x 1024 image are drawn again rather than clipped, which makes long lines rarer than the
// uniform length range suggests.
std::vector<Segment> RandomLines(int minLength, int maxLength) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> pos(0, 1023.99), len(minLength, maxLength),
      ang(0, 6.283185307179586);
  std::vector<Segment> out;
  while (out.size() < 100000) {
    const double x = pos(rng), y = pos(rng), l = len(rng), a = ang(rng);
    const double x1 = x + l * std::cos(a), y1 = y + l * std::sin(a);
    if (x1 < 0 || x1 >= 1024 || y1 < 0 || y1 >= 1024) continue;
    out.push_back({x, y, x1, y1});
  }
  return out;
}

// Makes 9999 joined segments, each starting where the one before ended, as the polyline benchmarks
// need. The radius stays below 500 around (512, 512), so coordinates lie between 12 and 1012 and
// nothing is clipped.
std::vector<Segment> Spiral() {
  std::vector<Segment> out;
  double px = 512, py = 512;
  for (int i = 1; i < 10000; ++i) {
    const double a = i * 0.05, r = 500.0 * i / 10000;
    const double x = 512 + r * std::cos(a), y = 512 + r * std::sin(a);
    out.push_back({px, py, x, y});
    px = x;
    py = y;
  }
  return out;
}

void BM_OursLines(benchmark::State& state, const std::vector<Segment>* lines, bool tiled,
                  bool polyline) {
  _RIMAGE* image =
      RIPCreateImageEx2(R_IMG_RGB24, 1024, 1024, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr);
  CRIPBitmap* sink = CreateRIPBitmap(image, nullptr);
  if (sink == nullptr) std::abort();
  sink->SetColor(CLR_COLORSPEC::MakeRGB(255, 255, 255));
  // The rasterizer is driven directly on a bitmap sink, so unlike in the fills no render state or
  // mapping is involved and the coordinates are pixels already.
  CBmpRCNoAA rc(nullptr, sink);
  for (auto _ : state) {
    rc.BeginStroke();
    for (const Segment& s : *lines) {
      rc.LineTo(CBmpRCBase::Point{s.x0, s.y0}, CBmpRCBase::Point{s.x1, s.y1});
      // Separates unrelated segments. For a polyline it is left out, so the segments stay in one
      // sub-path.
      if (!polyline) rc.StartSubPath();
    }
    rc.EndStroke();
  }
  delete sink;
  RIPDestroyImage(image);
}

void BM_CvLines(benchmark::State& state, const std::vector<Segment>* lines) {
  cv::setNumThreads(1);
  cv::Mat img(1024, 1024, CV_8UC3, cv::Scalar(0, 0, 0));
  for (auto _ : state) {
    for (const Segment& s : *lines) {
      // The end points are cut to whole pixels, so OpenCV draws between pixel positions while our
      // lines receive the fractions.
      cv::line(img, cv::Point(int(s.x0), int(s.y0)), cv::Point(int(s.x1), int(s.y1)),
               cv::Scalar(255, 255, 255), 1, cv::LINE_8);
    }
    benchmark::DoNotOptimize(img.data);
  }
}

void BM_CvPolyline(benchmark::State& state, const std::vector<Segment>* lines) {
  cv::setNumThreads(1);
  cv::Mat img(1024, 1024, CV_8UC3, cv::Scalar(0, 0, 0));
  std::vector<cv::Point> pts;
  // The first start point and then every end point turn n segments into n + 1 points. This needs a
  // list that is not empty and whose segments are chained, as those of Spiral are.
  pts.push_back(cv::Point(int((*lines)[0].x0), int((*lines)[0].y0)));
  for (const Segment& s : *lines) pts.push_back(cv::Point(int(s.x1), int(s.y1)));
  for (auto _ : state) {
    cv::polylines(img, std::vector<std::vector<cv::Point>>{pts}, false, cv::Scalar(255, 255, 255),
                  1, cv::LINE_8);
    benchmark::DoNotOptimize(img.data);
  }
}

void PrintAllocations() {
  std::printf("heap allocations per fill after the first (aliased, hatched):\n");
  for (const Shape& s : Shapes()) {
    uint64_t counts[2] = {};
    for (int m = 0; m < 2; ++m) {
      Ours o(s.size, false, m == 0 ? 0 : 1);
      const Mode mode = m == 0 ? Mode::kFill : Mode::kHatch;
      // The first fill lets the context allocate whatever it keeps for reuse; only the second,
      // identical fill is counted. Each mode gets a new object so that the plain fill cannot warm
      // up the hatched one.
      o.Fill(s, mode);
      const uint64_t before = bench::AllocationCount();
      o.Fill(s, mode);
      counts[m] = bench::AllocationCount() - before;
    }
    std::printf("  %-13s %llu %llu (%zu points)\n", s.name.c_str(), (unsigned long long)counts[0],
                (unsigned long long)counts[1], s.points.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (RIPInitialize() != 1) return 1;
  // Needed before any tiled image is created, and therefore before the benchmarks run.
  if (RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr) != 1) return 1;
  PrintAllocations();
  for (const Shape& s : Shapes()) {
    // The pointer is used only when the benchmarks run, so the shapes must stay in place until
    // then.
    const Shape* p = &s;
    const std::string n = s.name;
    benchmark::RegisterBenchmark((n + "/ours").c_str(), BM_Ours, p, false, 0, Mode::kFill);
    benchmark::RegisterBenchmark((n + "/ours_tiled").c_str(), BM_Ours, p, true, 0, Mode::kFill);
    benchmark::RegisterBenchmark((n + "/ours_hatch_aa").c_str(), BM_Ours, p, false, 1,
                                 Mode::kHatch);
    benchmark::RegisterBenchmark((n + "/ours_hatch").c_str(), BM_Ours, p, false, 0, Mode::kHatch);
    benchmark::RegisterBenchmark((n + "/opencv").c_str(), BM_OpenCV, p);
    benchmark::RegisterBenchmark((n + "/cairo_none").c_str(), BM_Cairo, p);
    benchmark::RegisterBenchmark((n + "/agg_bin").c_str(), BM_Agg, p);
  }
  // Static for the same reason: the registered benchmarks hold the addresses of these lists. The
  // second list leaves out lines shorter than 64 pixels.
  static const std::vector<Segment> lines = RandomLines(8, 512);
  static const std::vector<Segment> long64 = RandomLines(64, 512);
  static const std::vector<Segment> spiral = Spiral();
  benchmark::RegisterBenchmark("lines100k/ours", BM_OursLines, &lines, false, false);
  benchmark::RegisterBenchmark("lines100k/ours_tiled", BM_OursLines, &lines, true, false);
  benchmark::RegisterBenchmark("lines100k/opencv", BM_CvLines, &lines);
  benchmark::RegisterBenchmark("lines64up/ours", BM_OursLines, &long64, false, false);
  benchmark::RegisterBenchmark("lines64up/opencv", BM_CvLines, &long64);
  benchmark::RegisterBenchmark("spiral10k/ours", BM_OursLines, &spiral, false, true);
  benchmark::RegisterBenchmark("spiral10k/opencv", BM_CvPolyline, &spiral);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // By now each benchmark has destroyed its images, and the tile manager goes before the library
  // it was started on.
  RIPShutdownTileManager();
  RIPShutdown();
  return 0;
}
