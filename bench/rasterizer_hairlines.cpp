// Anti-aliased hairlines: random segments, a long polyline spiral and random
// cubics through a rasterizer context, beside OpenCV's anti-aliased lines
// (cubics as their flattened polylines), Cairo's one-pixel stroke and AGG's
// outline renderer, at 1024 x 1024. Also prints the heap allocations of one
// stroke.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <agg_curves.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_outline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_outline_aa.h>
#include <agg_rendering_buffer.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/bench_main.h"
#include "qmkrip/qmkrip.h"

namespace {

constexpr int kSize = 1024;

struct Polyline {
  std::vector<POINT> points;  // integer pixel positions
};

// 100 000 segments of 8 to 256 pixels (seed 31), each its own stroke.
const std::vector<Polyline>& Segments() {
  // Built on the first call and kept until the program exits, so the references and pointers
  // handed to the benchmarks stay valid, and each renderer draws the same data.
  static const std::vector<Polyline> segs = [] {
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> pos(0, kSize - 1), len(8, 256),
        ang(0, 6.283185307179586);
    std::vector<Polyline> out;
    while (out.size() < 100000) {
      const double x = pos(rng), y = pos(rng), l = len(rng), a = ang(rng);
      const double x2 = x + l * std::cos(a), y2 = y + l * std::sin(a);
      // A segment whose far end leaves the image is thrown away whole, which keeps clipping out of
      // the comparison. For x = 1000, length 100 and angle 0 the end is at 1100, beyond 1023, so a
      // new one is drawn. Long segments are rejected more often, so the lengths that remain lean
      // towards the short end.
      if (x2 < 0 || y2 < 0 || x2 > kSize - 1 || y2 > kSize - 1) continue;
      out.push_back({{{int32_t(x), int32_t(y)}, {int32_t(x2), int32_t(y2)}}});
    }
    return out;
  }();
  return segs;
}

// One polyline of 10 000 points.
const std::vector<Polyline>& Spiral() {
  static const std::vector<Polyline> spiral = [] {
    Polyline p;
    for (int i = 0; i < 10000; ++i) {
      // The radius grows from 10 to about 490, so coordinates stay between 22 and 1002, inside the
      // image. A turn takes about 314 points, giving nearly 32 turns. Near the centre neighbouring
      // points can truncate to the same pixel: i = 0 and i = 1 both give (522, 512), so the
      // polyline contains zero-length steps that each renderer has to cope with.
      const double a = i * 0.02, r = 10 + i * 0.048;
      p.points.push_back({int32_t(512 + r * std::cos(a)), int32_t(512 + r * std::sin(a))});
    }
    return std::vector<Polyline>{p};
  }();
  return spiral;
}

// 1000 cubics with random control points (seed 32), each its own stroke;
// `flat` holds them flattened for the polyline-only peer.
struct Cubics {
  std::vector<std::vector<POINT>> control;
  std::vector<std::vector<cv::Point>> flat;
};

// Entry i of `flat` is the flattened form of entry i of `control`; both lists are filled in the
// same pass.
const Cubics& RandomCubics() {
  static const Cubics cubics = [] {
    std::mt19937 rng(32);
    std::uniform_real_distribution<double> pos(0, kSize - 1);
    Cubics c;
    for (int i = 0; i < 1000; ++i) {
      std::vector<POINT> p;
      for (int k = 0; k < 4; ++k) p.push_back({int32_t(pos(rng)), int32_t(pos(rng))});
      // The half moves the curve to pixel centres, and the truncation below brings it back to
      // pixel indices: a control point at 10 becomes 10.5 and ends as 10. A cubic stays within the
      // hull of its control points, so no coordinate is negative and truncation equals rounding
      // down.
      agg::curve4_div curve(p[0].x + 0.5, p[0].y + 0.5, p[1].x + 0.5, p[1].y + 0.5, p[2].x + 0.5,
                            p[2].y + 0.5, p[3].x + 0.5, p[3].y + 0.5);
      std::vector<cv::Point> flat;
      double x, y;
      // The curve hands out its vertices one after another from the position set here, ending with
      // a stop command.
      curve.rewind(0);
      while (!agg::is_stop(curve.vertex(&x, &y))) flat.emplace_back(int(x), int(y));
      c.control.push_back(std::move(p));
      c.flat.push_back(std::move(flat));
    }
    return c;
  }();
  return cubics;
}

// Owns an image and a context drawing into it, created without a render state. The destructor
// deletes the context before the image it draws on.
struct Ours {
  _RIMAGE* image;
  CRasterizerContext* rc;
  Ours(uint32_t type, bool tiled) {
    image = RIPCreateImageEx2(type, kSize, kSize, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr);
    rc = CreateRC(image, nullptr);
    if (rc == nullptr) std::abort();
    // The counterpart of the 0.5 that the Cairo and AGG loops add to each coordinate; integer
    // positions then mean pixel centres for all of them.
    rc->SetOffsetHalfPixel(true);
    rc->SetColor(CLR_COLORSPEC::MakeRGB(255, 255, 255));
  }
  ~Ours() {
    DeleteRC(rc);
    RIPDestroyImage(image);
  }
};

// Each polyline is one PolyLine call, so the segment case measures mostly the cost per call and
// the spiral mostly the cost per vertex.
void BM_Ours(benchmark::State& state, const std::vector<Polyline>* lines, bool tiled) {
  Ours ours(R_IMG_RGB24, tiled);
  for (auto _ : state) {
    for (const Polyline& l : *lines) {
      benchmark::DoNotOptimize(ours.rc->PolyLine(l.points.data(), int(l.points.size())));
    }
    benchmark::ClobberMemory();
  }
}

void BM_OpenCV(benchmark::State& state, const std::vector<Polyline>* lines) {
  cv::Mat img(kSize, kSize, CV_8UC3, cv::Scalar(0, 0, 0));
  // Points are converted to OpenCV's type before timing starts, so the loop measures drawing
  // alone.
  std::vector<std::vector<cv::Point>> pts;
  for (const Polyline& l : *lines) {
    std::vector<cv::Point> p;
    for (const POINT& q : l.points) p.emplace_back(q.x, q.y);
    pts.push_back(std::move(p));
  }
  for (auto _ : state) {
    for (const auto& p : pts) {
      // A two-point polyline goes through cv::line and a longer one through cv::polylines, whose
      // false argument leaves it open.
      if (p.size() == 2) {
        cv::line(img, p[0], p[1], cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
      } else {
        cv::polylines(img, p, false, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
      }
    }
    benchmark::ClobberMemory();
  }
}

void BM_Cairo(benchmark::State& state, const std::vector<Polyline>* lines) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // No transformation is set, so a width of 1.0 in user units is one pixel.
  cairo_set_line_width(cr, 1.0);
  for (auto _ : state) {
    for (const Polyline& l : *lines) {
      cairo_new_path(cr);
      cairo_move_to(cr, l.points[0].x + 0.5, l.points[0].y + 0.5);
      for (size_t i = 1; i < l.points.size(); ++i) {
        cairo_line_to(cr, l.points[i].x + 0.5, l.points[i].y + 0.5);
      }
      // Stroking also consumes the path. One stroke per polyline matches the other renderers;
      // collecting all segments into one path would measure something else.
      cairo_stroke(cr);
    }
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void BM_Agg(benchmark::State& state, const std::vector<Polyline>* lines) {
  std::vector<uint8_t> buf(size_t(kSize) * kSize * 4);
  agg::rendering_buffer rbuf(buf.data(), kSize, kSize, kSize * 4);
  agg::pixfmt_bgra32 pixf(rbuf);
  agg::renderer_base<agg::pixfmt_bgra32> base(pixf);
  // The renderer keeps a pointer to this profile, so the profile is declared before it and
  // outlives it.
  agg::line_profile_aa profile;
  profile.width(1.0);
  using Renderer = agg::renderer_outline_aa<agg::renderer_base<agg::pixfmt_bgra32>>;
  Renderer ren(base, profile);
  ren.color(agg::rgba8(255, 255, 255));
  agg::rasterizer_outline_aa<Renderer> ras(ren);
  for (auto _ : state) {
    for (const Polyline& l : *lines) {
      ras.move_to_d(l.points[0].x + 0.5, l.points[0].y + 0.5);
      for (size_t i = 1; i < l.points.size(); ++i) {
        ras.line_to_d(l.points[i].x + 0.5, l.points[i].y + 0.5);
      }
      // Draws the vertices collected since move_to_d as an open polyline and then empties the list
      // for the next one.
      ras.render(false);
    }
    benchmark::ClobberMemory();
  }
}

constexpr NODETYPE kMoveNode = 0x00, kCurveNode = 0xC0;

void BM_OursCubics(benchmark::State& state, bool tiled) {
  Ours ours(R_IMG_RGB24, tiled);
  // A cubic is one move node followed by three curve nodes, one for each remaining control point.
  const NODETYPE types[4] = {kMoveNode, kCurveNode, kCurveNode, kCurveNode};
  for (auto _ : state) {
    // The set already exists when this loop runs, because main calls ReportAllocations first and
    // that call builds it.
    for (const auto& c : RandomCubics().control) {
      benchmark::DoNotOptimize(ours.rc->PolyDraw(c.data(), types, 4, 0, false, false));
    }
    benchmark::ClobberMemory();
  }
}

void BM_OpenCVCubics(benchmark::State& state) {
  cv::Mat img(kSize, kSize, CV_8UC3, cv::Scalar(0, 0, 0));
  for (auto _ : state) {
    // These curves were flattened in advance, so OpenCV's time leaves out the flattening that the
    // Cairo and AGG loops do on each stroke.
    for (const auto& p : RandomCubics().flat) {
      cv::polylines(img, p, false, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
    }
    benchmark::ClobberMemory();
  }
}

void BM_CairoCubics(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.0);
  for (auto _ : state) {
    for (const auto& p : RandomCubics().control) {
      cairo_new_path(cr);
      cairo_move_to(cr, p[0].x + 0.5, p[0].y + 0.5);
      // The first control point is the current point set by the move; the curve call takes the
      // other three.
      cairo_curve_to(cr, p[1].x + 0.5, p[1].y + 0.5, p[2].x + 0.5, p[2].y + 0.5, p[3].x + 0.5,
                     p[3].y + 0.5);
      cairo_stroke(cr);
    }
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void BM_AggCubics(benchmark::State& state) {
  std::vector<uint8_t> buf(size_t(kSize) * kSize * 4);
  agg::rendering_buffer rbuf(buf.data(), kSize, kSize, kSize * 4);
  agg::pixfmt_bgra32 pixf(rbuf);
  agg::renderer_base<agg::pixfmt_bgra32> base(pixf);
  agg::line_profile_aa profile;
  profile.width(1.0);
  using Renderer = agg::renderer_outline_aa<agg::renderer_base<agg::pixfmt_bgra32>>;
  Renderer ren(base, profile);
  ren.color(agg::rgba8(255, 255, 255));
  agg::rasterizer_outline_aa<Renderer> ras(ren);
  for (auto _ : state) {
    for (const auto& p : RandomCubics().control) {
      // The curve is subdivided anew in each pass, so flattening is part of the time measured
      // here.
      agg::curve4_div curve(p[0].x + 0.5, p[0].y + 0.5, p[1].x + 0.5, p[1].y + 0.5, p[2].x + 0.5,
                            p[2].y + 0.5, p[3].x + 0.5, p[3].y + 0.5);
      ras.add_path(curve);
      ras.render(false);
    }
    benchmark::ClobberMemory();
  }
}

void ReportAllocations() {
  Ours ours(R_IMG_RGB24, false);
  // Both references are bound before the first counter reading, so building these two sets is not
  // counted.
  const Polyline& seg = Segments()[0];
  const Polyline& spiral = Spiral()[0];
  // Lets the context take whatever it keeps between strokes, so that the next, identical stroke
  // shows the steady state.
  ours.rc->PolyLine(seg.points.data(), 2);  // warm-up
  uint64_t before = bench::AllocationCount();
  ours.rc->PolyLine(seg.points.data(), 2);
  const uint64_t segAllocs = bench::AllocationCount() - before;
  before = bench::AllocationCount();
  // Only two-point strokes have gone through the context so far, so any growth needed for 10000
  // points is part of this count.
  ours.rc->PolyLine(spiral.points.data(), int(spiral.points.size()));
  const uint64_t spiralAllocs = bench::AllocationCount() - before;
  const NODETYPE types[4] = {kMoveNode, kCurveNode, kCurveNode, kCurveNode};
  before = bench::AllocationCount();
  ours.rc->PolyDraw(RandomCubics().control[0].data(), types, 4, 0, false, false);
  const uint64_t cubicAllocs = bench::AllocationCount() - before;
  std::printf("allocations per stroke: segment %llu, 10000-point polyline %llu, cubic %llu\n",
              (unsigned long long)segAllocs, (unsigned long long)spiralAllocs,
              (unsigned long long)cubicAllocs);
}

}  // namespace

int main(int argc, char** argv) {
  if (RIPInitialize() != 1) return 1;
  if (RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr) != 1) return 1;
  // Needs the library and the tile manager running, and comes before the benchmarks so its line is
  // printed ahead of their table.
  ReportAllocations();
  // The pointers refer to function-local statics, which outlive the registered benchmarks that
  // store them.
  const std::pair<const char*, const std::vector<Polyline>*> cases[] = {
      {"segments100k", &Segments()}, {"spiral10k", &Spiral()}};
  for (const auto& [name, lines] : cases) {
    const std::string n = name;
    benchmark::RegisterBenchmark((n + "/ours_rgb").c_str(), BM_Ours, lines, false);
    benchmark::RegisterBenchmark((n + "/ours_rgb_tiled").c_str(), BM_Ours, lines, true);
    benchmark::RegisterBenchmark((n + "/opencv_rgb").c_str(), BM_OpenCV, lines);
    benchmark::RegisterBenchmark((n + "/cairo_argb32").c_str(), BM_Cairo, lines);
    benchmark::RegisterBenchmark((n + "/agg_bgra32").c_str(), BM_Agg, lines);
  }
  benchmark::RegisterBenchmark("cubics1k/ours_rgb", BM_OursCubics, false);
  benchmark::RegisterBenchmark("cubics1k/ours_rgb_tiled", BM_OursCubics, true);
  benchmark::RegisterBenchmark("cubics1k/opencv_rgb_flattened", BM_OpenCVCubics);
  benchmark::RegisterBenchmark("cubics1k/cairo_argb32", BM_CairoCubics);
  benchmark::RegisterBenchmark("cubics1k/agg_bgra32", BM_AggCubics);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RIPShutdownTileManager();
  RIPShutdown();
  return 0;
}
