// Lines in the three anti-alias modes beside OpenCV's and Cairo's lines, the
// segment clipper beside cv::clipLine, and node-typed curve fills beside
// cairo_fill; one thread, 2048 x 2048 images. Prints the heap allocations of
// one call of each case first.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/bench_main.h"
#include "qmkrip/qmkrip.h"

namespace {

// Times line drawing, segment clipping and shape filling on fixed, seeded input, so that the
// painters under comparison get the same coordinates. main starts the library and the tile
// manager, prints the allocation counts, then registers the cases by name and runs them. A drawing
// case sets up its image before the timed loop and frees it afterwards, and draws over the same
// pixels again without clearing them. The segment sets are function-local statics, built on the
// first call and only read from then on.
constexpr int kSize = 2048;

struct Segment {
  POINT a, b;
};

// 100 000 segments (seed 1): inside the image with lengths 1 to 1000, or
// with end points anywhere in +-4096.
const std::vector<Segment>& Segments(bool wide) {
  // The first call builds both sets, whichever one is asked for. ReportAllocations makes that call
  // before the benchmarks run, which keeps the building out of the timing.
  static const std::vector<Segment> inside = [] {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> pos(0, kSize - 1);
    std::uniform_real_distribution<double> len(1, 1000), ang(0, 6.283185307179586);
    std::vector<Segment> out;
    while (out.size() < 100000) {
      const int x = pos(rng), y = pos(rng);
      const double l = len(rng), a = ang(rng);
      // The larger of |cos| and |sin| is at least 0.707, so a length of 1 or more still rounds to
      // at least one pixel on one axis and no segment shrinks to a point. Length 1 at 45 degrees
      // ends at (x + 1, y + 1).
      const int x2 = x + int(std::lround(l * std::cos(a))), y2 = y + int(std::lround(l * std::sin(a)));
      // A segment that leaves the image is thrown away and picked anew, start point included, so
      // the kept set leans towards shorter lengths than len gives.
      if (x2 < 0 || y2 < 0 || x2 >= kSize || y2 >= kSize) continue;
      out.push_back({{x, y}, {x2, y2}});
    }
    return out;
  }();
  static const std::vector<Segment> outside = [] {
    std::mt19937 rng(1);
    // The braces in the loop below evaluate their pos(rng) calls from left to right, which fixes
    // which number becomes which coordinate.
    std::uniform_int_distribution<int> pos(-4096, 4096);
    std::vector<Segment> out;
    while (out.size() < 100000) out.push_back({{pos(rng), pos(rng)}, {pos(rng), pos(rng)}});
    return out;
  }();
  return wide ? outside : inside;
}

// The values index the targets array in main, so the two orders must match. kRGB and kRGBTiled
// share a pixel type and differ in the tiling argument of NewImage.
enum Target { kBGRA, kRGB, kRGBTiled };

_RIMAGE* NewImage(Target t) {
  return RIPCreateImageEx2(t == kBGRA ? R_IMG_BGRA32 : R_IMG_RGB24, kSize, kSize, 3780, 3780,
                           t == kRGBTiled ? 1 : 2, nullptr, nullptr);
}

// The caller owns the result and must pass it to RIPDestroyRS.
_RS* NewRs(int mode) {
  _RS* rs = RIPCreateRS();
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  RIPSetForegroundClr(nullptr, rs, &white);
  rs->aaMode = mode;
  return rs;
}

void BM_OurLines(benchmark::State& state, bool wide, Target target, int mode) {
  _RIMAGE* image = NewImage(target);
  _RS* rs = NewRs(mode);
  const auto& segs = Segments(wide);
  for (auto _ : state) {
    for (const Segment& s : segs) benchmark::DoNotOptimize(RIPLine(rs, image, &s.a, &s.b));
    benchmark::ClobberMemory();
  }
  RIPDestroyRS(rs);
  RIPDestroyImage(image);
}

void BM_OpenCVLines(benchmark::State& state, bool wide, int channels, int lineType) {
  cv::Mat img(kSize, kSize, channels == 4 ? CV_8UC4 : CV_8UC3, cv::Scalar::all(0));
  const auto& segs = Segments(wide);
  for (auto _ : state) {
    for (const Segment& s : segs) {
      cv::line(img, {s.a.x, s.a.y}, {s.b.x, s.b.y}, cv::Scalar::all(255), 1, lineType);
    }
    benchmark::ClobberMemory();
  }
}

void BM_CairoLines(benchmark::State& state, bool wide, cairo_antialias_t aa) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, aa);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  const auto& segs = Segments(wide);
  for (auto _ : state) {
    for (const Segment& s : segs) {
      // Whole numbers are pixel corners in Cairo, so the half moves the ends to pixel centres. A
      // horizontal line at y = 10 then covers 10 to 11, one full row, instead of half of rows 9
      // and 10.
      cairo_move_to(cr, s.a.x + 0.5, s.a.y + 0.5);
      cairo_line_to(cr, s.b.x + 0.5, s.b.y + 0.5);
      // Stroking also empties the path, so the segments are rasterised one at a time, like the
      // separate RIPLine calls.
      cairo_stroke(cr);
    }
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// 10 million clips: the segments of one set over and over.
const std::vector<Segment>& ClipSegments(bool full) {
  // Within 2^20 the difference of two coordinates is at most 2097152, while the full range below
  // can reach 4294967295, too large for 32 bits signed. The set size is a power of two because the
  // clip loops wrap their index with a mask.
  static const std::vector<Segment> small = [] {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> pos(-(1 << 20), 1 << 20);
    std::vector<Segment> out(1 << 16);
    for (Segment& s : out) s = {{pos(rng), pos(rng)}, {pos(rng), pos(rng)}};
    return out;
  }();
  static const std::vector<Segment> any = [] {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> pos(INT32_MIN, INT32_MAX);
    std::vector<Segment> out(1 << 16);
    for (Segment& s : out) s = {{pos(rng), pos(rng)}, {pos(rng), pos(rng)}};
    return out;
  }();
  return full ? any : small;
}

void BM_OurClip(benchmark::State& state, bool full) {
  const auto& segs = ClipSegments(full);
  // The limits name the last pixel, 2047, whereas the cv::Rect in BM_OpenCVClip is given by its
  // size of 2048; both mean pixels 0 to 2047.
  const RECT r{0, kSize - 1, kSize - 1, 0};
  for (auto _ : state) {
    int hits = 0;
    for (int i = 0; i < 10000000; ++i) {
      // The mask takes i modulo 65536: index 65536 is segment 0 again, and 10 million calls go
      // through the set about 152.6 times.
      const Segment& s = segs[i & 0xFFFF];
      POINT q0, q1;
      hits += RIPClipLineToRRect(&q0, &q1, &s.a, &s.b, &r);
    }
    benchmark::DoNotOptimize(hits);
  }
}

void BM_OpenCVClip(benchmark::State& state, bool full) {
  const auto& segs = ClipSegments(full);
  const cv::Rect r(0, 0, kSize, kSize);
  for (auto _ : state) {
    int hits = 0;
    for (int i = 0; i < 10000000; ++i) {
      const Segment& s = segs[i & 0xFFFF];
      // cv::clipLine moves the points it is given, so it works on copies and the shared set stays
      // as built.
      cv::Point a(s.a.x, s.a.y), b(s.b.x, s.b.y);
      hits += cv::clipLine(r, a, b);
    }
    benchmark::DoNotOptimize(hits);
  }
}

// A 10-node star and a 1000-node polygon.
std::vector<POINT> Shape(int nodes) {
  std::vector<POINT> p;
  for (int i = 0; i < nodes; ++i) {
    const double a = i * 6.283185307179586 / nodes;
    // The star alternates between radius 300 and 120: node 0 is (1324, 1024) and node 1 is (1121,
    // 1094). The other shape has 17 waves with radii from 400 to 800, so both stay inside the
    // image.
    const double r = nodes == 10 ? (i % 2 ? 120 : 300) : 600 + 200 * std::sin(a * 17);
    p.push_back({1024 + int(r * std::cos(a)), 1024 + int(r * std::sin(a))});
  }
  return p;
}

void BM_OurCurve(benchmark::State& state, int nodes, int calls, int mode) {
  _RIMAGE* image = NewImage(kBGRA);
  _RS* rs = NewRs(mode);
  const std::vector<POINT> pts = Shape(nodes);
  // types runs parallel to pts: the list starts out as line-to nodes, then entry 0 becomes the
  // move-to that opens the figure.
  std::vector<NODETYPE> types(pts.size(), QmkCrv::MakeNodeType(QmkCrv::kNodeLineTo, true));
  types[0] = QmkCrv::MakeNodeType(QmkCrv::kNodeMoveTo, true);
  for (auto _ : state) {
    for (int i = 0; i < calls; ++i) {
      benchmark::DoNotOptimize(RIPQmkCurve(rs, image, pts.data(), types.data(), pts.size(), false));
    }
    benchmark::ClobberMemory();
  }
  RIPDestroyRS(rs);
  RIPDestroyImage(image);
}

void BM_CairoFill(benchmark::State& state, int nodes, int calls, cairo_antialias_t aa) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, aa);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_source_rgb(cr, 1, 1, 1);
  const std::vector<POINT> pts = Shape(nodes);
  for (auto _ : state) {
    for (int i = 0; i < calls; ++i) {
      // cairo_fill empties the path, so it has to be built again per call. Its building is
      // therefore part of the measured time.
      cairo_move_to(cr, pts[0].x, pts[0].y);
      for (size_t k = 1; k < pts.size(); ++k) cairo_line_to(cr, pts[k].x, pts[k].y);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void ReportAllocations() {
  for (Target t : {kBGRA, kRGB, kRGBTiled}) {
    _RIMAGE* image = NewImage(t);
    for (int mode : {0, 1, 2}) {
      _RS* rs = NewRs(mode);
      const Segment& s = Segments(false)[5];
      RIPLine(rs, image, &s.a, &s.b);  // warm-up
      // Counting starts after an identical call, so one-time set-up does not show. The difference
      // is worked out before printf runs, which keeps printf's own allocations out of it.
      const uint64_t before = bench::AllocationCount();
      RIPLine(rs, image, &s.a, &s.b);
      std::printf("allocations per line: target %d mode %d: %llu\n", int(t), mode,
                  (unsigned long long)(bench::AllocationCount() - before));
      RIPDestroyRS(rs);
    }
    RIPDestroyImage(image);
  }
  _RIMAGE* image = NewImage(kBGRA);
  for (int mode : {0, 1}) {
    _RS* rs = NewRs(mode);
    const std::vector<POINT> pts = Shape(10);
    std::vector<NODETYPE> types(10, QmkCrv::MakeNodeType(QmkCrv::kNodeLineTo, true));
    types[0] = QmkCrv::MakeNodeType(QmkCrv::kNodeMoveTo, true);
    RIPQmkCurve(rs, image, pts.data(), types.data(), 10, false);
    const uint64_t before = bench::AllocationCount();
    RIPQmkCurve(rs, image, pts.data(), types.data(), 10, false);
    std::printf("allocations per 10-node curve fill, mode %d: %llu\n", mode,
                (unsigned long long)(bench::AllocationCount() - before));
    RIPDestroyRS(rs);
  }
  RIPDestroyImage(image);
}

}  // namespace

// The tile manager has to run before ReportAllocations, which makes a tiled image, and is shut
// down before the library.
int main(int argc, char** argv) {
  if (RIPInitialize() != 1) return 1;
  if (RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr) != 1) return 1;
  ReportAllocations();
  const char* targets[] = {"bgra", "rgb", "rgb_tiled"};
  for (bool wide : {false, true}) {
    const std::string set = wide ? "lines_wide" : "lines_inside";
    for (int mode : {0, 1, 2}) {
      for (Target t : {kBGRA, kRGB, kRGBTiled}) {
        benchmark::RegisterBenchmark((set + "/mode" + std::to_string(mode) + "/ours_" + targets[t]).c_str(),
                                     BM_OurLines, wide, t, mode);
      }
      // Mode 2 is timed for our lines alone. Mode 0 is paired with the others' lines without
      // anti-aliasing, mode 1 with their anti-aliased ones.
      if (mode == 2) continue;
      const int cvType = mode == 0 ? cv::LINE_8 : cv::LINE_AA;
      const std::string m = set + "/mode" + std::to_string(mode);
      benchmark::RegisterBenchmark((m + "/opencv_bgra").c_str(), BM_OpenCVLines, wide, 4, cvType);
      benchmark::RegisterBenchmark((m + "/opencv_rgb").c_str(), BM_OpenCVLines, wide, 3, cvType);
      benchmark::RegisterBenchmark((m + "/cairo_argb32").c_str(), BM_CairoLines, wide,
                                   mode == 0 ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    }
  }
  for (bool full : {false, true}) {
    const std::string set = full ? "clip10M_int32" : "clip10M_2e20";
    benchmark::RegisterBenchmark((set + "/ours").c_str(), BM_OurClip, full);
    benchmark::RegisterBenchmark((set + "/opencv").c_str(), BM_OpenCVClip, full);
  }
  // Both pairs come to a million nodes per iteration, 10 x 100000 and 1000 x 1000, so their times
  // compare directly per node.
  for (auto [nodes, calls] : {std::pair{10, 100000}, std::pair{1000, 1000}}) {
    const std::string set = "curve" + std::to_string(nodes) + "x" + std::to_string(calls);
    for (int mode : {0, 1}) {
      benchmark::RegisterBenchmark((set + "/mode" + std::to_string(mode) + "/ours").c_str(),
                                   BM_OurCurve, nodes, calls, mode);
      benchmark::RegisterBenchmark((set + "/mode" + std::to_string(mode) + "/cairo").c_str(),
                                   BM_CairoFill, nodes, calls,
                                   mode == 0 ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    }
  }
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RIPShutdownTileManager();
  RIPShutdown();
  return 0;
}
