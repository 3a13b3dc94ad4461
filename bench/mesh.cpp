// Gradient meshes: a 16 by 16-patch mesh over 2048 x 2048 and a 4 by 4 mesh
// over 512 x 512, painted by RIPDrawCoonsPatchFill (untiled and tiled, RGB 24
// and BGRA 32) beside Cairo's mesh pattern painted into RGB24 and ARGB32, and
// drawn by RIPDrawVertices onto the canvas stand-in. Prints the mean and the
// largest channel difference to Cairo away from the patch sides, and the heap
// allocations of one draw.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/bench_main.h"
#include "platform/skia/skia.h"
#include "qmkrip/qmkrip.h"

namespace {

// Paints the same gradient meshes with our patch fill, our vertex drawing and Cairo, and times
// them; the patch fill is also compared with Cairo pixel by pixel. MakeMesh puts out a mesh in two
// forms with 12 entries per patch in the same order: rounded points and 8-bit colours for our
// calls, unrounded doubles for Cairo. Big and Small build their mesh once and keep it until exit,
// so the benchmarks can hold plain pointers to it. main prints the comparison for both meshes
// first, then registers and runs the timed cases.
struct Mesh {
  int size = 0, patches = 0;
  double cell = 0;
  std::vector<POINT> points;
  std::vector<PatchProperties> props;
  std::vector<CLR_COLORSPEC> colours;
  std::vector<std::array<double, 2>> xy;   // the points as doubles
  std::vector<std::array<double, 3>> rgb;  // their colours, 0 to 1
};

// n by n patches over a square image of `size`: a lattice of gently curved
// sides, random corner colours (seed 41), side colours at thirds between
// the corners so that both painters interpolate alike.
Mesh MakeMesh(int n, int size) {
  Mesh m;
  m.size = size;
  m.patches = n;
  m.cell = double(size) / n;
  const int L = 3 * n + 1;
  std::mt19937 rng(41);
  std::uniform_int_distribution<int> channel(0, 255);
  std::vector<std::array<int, 3>> corner(size_t((n + 1) * (n + 1)));
  for (auto& c : corner) c = {channel(rng), channel(rng), channel(rng)};
  // Corners have both indices divisible by 3 and are not moved. Elsewhere on a side the shift, at
  // most 2 pixels, runs along that side, so the side keeps to its grid line, which
  // ReportDifference relies on. With 128-pixel cells, (1, 3) gives x = 42.67 + 1.73 and y = 128.
  const auto lattice = [&](int i, int j) {
    const double x = i * m.cell / 3 + ((i % 3) ? 2.0 * std::sin(j * 0.7) : 0.0);
    const double y = j * m.cell / 3 + ((j % 3) ? 2.0 * std::cos(i * 0.6) : 0.0);
    return std::array<double, 2>{x, y};
  };
  // Colour at lattice point (i, j) on a side: linear between the corners.
  const auto colour = [&](int i, int j) {
    const double u = double(i) / 3, v = double(j) / 3;
    // The last lattice line would give a cell past the end, so it is clamped: for n = 4, i = 12
    // gives u = 4, i0 = 3 and fu = 1, which takes corner 4 in full. Without the clamp, at() would
    // be asked for corner 5.
    const int i0 = std::min(int(u), n - 1), j0 = std::min(int(v), n - 1);
    const double fu = u - i0, fv = v - j0;
    std::array<double, 3> c{};
    for (int k = 0; k < 3; ++k) {
      const auto at = [&](int a, int b) { return corner[size_t(b * (n + 1) + a)][size_t(k)]; };
      c[size_t(k)] = ((1 - fu) * (1 - fv) * at(i0, j0) + fu * (1 - fv) * at(i0 + 1, j0) +
                      (1 - fu) * fv * at(i0, j0 + 1) + fu * fv * at(i0 + 1, j0 + 1)) /
                     255.0;
    }
    return c;
  };
  (void)L;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const int i0 = 3 * c, j0 = 3 * r;
      int l[12][2];
      // Walks once round the patch in 12 points, starting at (i0, j0) and going up the j side
      // first. Entries 0, 3, 6 and 9 are the corners, with two control points after each.
      // Neighbouring patches compute a shared side from the same lattice points, so their sides
      // meet exactly.
      for (int k = 0; k < 3; ++k) {
        l[k][0] = i0, l[k][1] = j0 + k;
        l[3 + k][0] = i0 + k, l[3 + k][1] = j0 + 3;
        l[6 + k][0] = i0 + 3, l[6 + k][1] = j0 + 3 - k;
        l[9 + k][0] = i0 + 3 - k, l[9 + k][1] = j0;
      }
      for (const auto& q : l) {
        const auto p = lattice(q[0], q[1]);
        const auto col = colour(q[0], q[1]);
        m.xy.push_back(p);
        m.rgb.push_back(col);
        // Our painter gets whole pixels here, up to half a pixel per axis away from the point
        // Cairo gets.
        m.points.push_back({int32_t(std::lround(p[0])), int32_t(std::lround(p[1]))});
        m.colours.push_back(CLR_COLORSPEC::MakeRGB(uint8_t(std::lround(col[0] * 255)),
                                                   uint8_t(std::lround(col[1] * 255)),
                                                   uint8_t(std::lround(col[2] * 255))));
      }
      PatchProperties p;
      p = kEdgeNone;
      // Row numbers grow upwards, so the top patches are those of the last row.
      p.SetOuterTopPatch(r == n - 1);
      p.SetOuterLeftPatch(c == 0);
      m.props.push_back(p);
    }
  }
  PatchProperties end;
  // The end mark makes props one longer than the patch count: 257 entries for 16 by 16 patches,
  // beside 3072 points. The draw calls are not told the patch count, so the mark must stay last.
  end = kEdgeEnd;
  m.props.push_back(end);
  return m;
}

const Mesh& Big() {
  static const Mesh m = MakeMesh(16, 2048);
  return m;
}
const Mesh& Small() {
  static const Mesh m = MakeMesh(4, 512);
  return m;
}

const WClrColorSpaceDeviceN& NoPlates() {
  static const WClrColorSpaceDeviceN s;
  return s;
}

void BM_Ours(benchmark::State& state, const Mesh* m, uint32_t type, bool tiled) {
  _RIMAGE* image =
      RIPCreateImageEx2(type, m->size, m->size, 3780, 3780, tiled ? 1 : 2, nullptr, nullptr);
  // Stops the program rather than timing calls on an image that could not be made.
  if (image == nullptr) std::abort();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPDrawCoonsPatchFill(nullptr, image, nullptr, m->points.data(),
                                                   m->props.data(), m->colours.data(), -1,
                                                   kDeviceNPlateColor, &NoPlates()));
    benchmark::ClobberMemory();
  }
  RIPDestroyImage(image);
}

// The pattern is built anew on each call, so BM_Cairo times its building as well as the painting.
void PaintCairo(cairo_t* cr, const Mesh& m) {
  cairo_pattern_t* pattern = cairo_pattern_create_mesh();
  for (int p = 0; p < m.patches * m.patches; ++p) {
    const auto* q = &m.xy[size_t(12 * p)];
    const auto* c = &m.rgb[size_t(12 * p)];
    cairo_mesh_pattern_begin_patch(pattern);
    cairo_mesh_pattern_move_to(pattern, q[0][0], q[0][1]);
    for (int s = 0; s < 4; ++s) {
      const auto& a = q[3 * s + 1];
      const auto& b = q[3 * s + 2];
      // Side s runs from point 3s to 3s + 3. For the last side, s = 3, the remainder turns 12 into
      // 0 and closes the outline at the starting point.
      const auto& e = q[(3 * s + 3) % 12];
      cairo_mesh_pattern_curve_to(pattern, a[0], a[1], b[0], b[1], e[0], e[1]);
    }
    for (int k = 0; k < 4; ++k) {
      // Cairo takes colours at the four corners only, which are entries 0, 3, 6 and 9 of the
      // patch, and blends between them itself.
      const auto& col = c[3 * k];
      cairo_mesh_pattern_set_corner_color_rgb(pattern, unsigned(k), col[0], col[1], col[2]);
    }
    cairo_mesh_pattern_end_patch(pattern);
  }
  cairo_set_source(cr, pattern);
  cairo_paint(cr);
  // cairo_set_source holds its own reference, so this gives up just the one taken at creation.
  cairo_pattern_destroy(pattern);
}

void BM_Cairo(benchmark::State& state, const Mesh* m, cairo_format_t format) {
  cairo_surface_t* surface = cairo_image_surface_create(format, m->size, m->size);
  cairo_t* cr = cairo_create(surface);
  // Rows upward, as in our images (row 0 at the bottom).
  cairo_translate(cr, 0, m->size);
  // With the shift above, y lands at size - y: for 512, 0 goes to 512 and 512 to 0. Scaling before
  // shifting would put the mesh outside the surface.
  cairo_scale(cr, 1, -1);
  for (auto _ : state) {
    PaintCairo(cr, *m);
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void BM_Vertices(benchmark::State& state, const Mesh* m) {
  SkBitmap bitmap;
  if (!bitmap.tryAllocN32Pixels(m->size, m->size)) std::abort();
  SkCanvas canvas(bitmap);
  // Far wider than either mesh, so the limits do not cut anything off.
  const RECT all{-100000, 100000, 100000, -100000};
  int64_t triangles = 0;
  for (auto _ : state) {
    const int before = canvas.drawVerticesCalls();
    RIPDrawVertices(&canvas, all, 1.0, m->points.data(), m->props.data(), m->colours.data(),
                    ColorSystem::ColorContext::GetActiveColorContext());
    // Works from the number of drawVertices calls, not from counted triangles: 10 calls enter as
    // 5120. The reported rate is a ceiling.
    triangles += int64_t(canvas.drawVerticesCalls() - before) * 512;  // upper bound
  }
  state.counters["triangles/s"] =
      benchmark::Counter(double(triangles), benchmark::Counter::kIsRate);
}

// Mean and largest difference to Cairo over pixels at least 6 pixels from
// every patch side.
void ReportDifference(const Mesh& m) {
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_RGB24, m.size, m.size, 3780, 3780, 2, nullptr, nullptr);
  RIPDrawCoonsPatchFill(nullptr, image, nullptr, m.points.data(), m.props.data(), m.colours.data(),
                        -1, kDeviceNPlateColor, &NoPlates());
  // Rows are addressed by the image's own line length, which may be more than 3 bytes per pixel
  // times the width.
  const size_t rowBytes = size_t(RIPGetBytesPerLine(image));
  std::vector<unsigned char> ours(rowBytes * size_t(m.size));
  RIPGetImageData(image, 0, 0, m.size, m.size, ours.data());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, m.size, m.size);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, 0, m.size);
  cairo_scale(cr, 1, -1);
  PaintCairo(cr, m);
  cairo_surface_flush(surface);
  const unsigned char* theirs = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  double sum = 0;
  int largest = 0;
  int64_t count = 0;
  for (int y = 0; y < m.size; ++y) {
    for (int x = 0; x < m.size; ++x) {
      // Measures from the pixel centre to the nearest grid line. With 128-pixel cells, x = 5 gives
      // 5.5 and is skipped, x = 6 gives 6.5 and is kept, and so on up to x = 121.
      const double fx = std::fmod(x + 0.5, m.cell), fy = std::fmod(y + 0.5, m.cell);
      if (std::min(fx, m.cell - fx) < 6 || std::min(fy, m.cell - fy) < 6) continue;
      const unsigned char* a = &ours[size_t(y) * rowBytes + size_t(x) * 3];  // B, G, R
      // Cairo stores its top row first, so our row 0 is compared with its row size - 1. Its pixels
      // take 4 bytes against our 3, and the fourth is left out of the comparison.
      const unsigned char* b = theirs + size_t(m.size - 1 - y) * stride + size_t(x) * 4;
      for (int k = 0; k < 3; ++k) {
        const int d = std::abs(int(a[k]) - int(b[k]));
        sum += d;
        largest = std::max(largest, d);
        ++count;
      }
    }
  }
  std::printf("%d x %d patches: difference to Cairo away from the sides: mean %.2f, largest %d\n",
              m.patches, m.patches, count ? sum / count : 0.0, largest);
  // The draw at the top of this function has already served as a warm-up, so this counts a
  // repeated draw on the same image.
  const uint64_t before = bench::AllocationCount();
  RIPDrawCoonsPatchFill(nullptr, image, nullptr, m.points.data(), m.props.data(), m.colours.data(),
                        -1, kDeviceNPlateColor, &NoPlates());
  std::printf("  heap allocations per draw: %llu\n",
              (unsigned long long)(bench::AllocationCount() - before));
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  RIPDestroyImage(image);
}

}  // namespace

// The tile manager must be running before the tiled case creates its image, and it is shut down
// before the library. A failed start returns 1 before anything is painted.
int main(int argc, char** argv) {
  if (RIPInitialize() != 1) return 1;
  if (RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr) != 1) return 1;
  ReportDifference(Small());
  ReportDifference(Big());
  const std::pair<const char*, const Mesh*> cases[] = {{"mesh16x16_2048", &Big()},
                                                       {"mesh4x4_512", &Small()}};
  for (const auto& [name, mesh] : cases) {
    const std::string n = name;
    benchmark::RegisterBenchmark((n + "/ours_rgb").c_str(), BM_Ours, mesh, R_IMG_RGB24, false);
    benchmark::RegisterBenchmark((n + "/ours_rgb_tiled").c_str(), BM_Ours, mesh, R_IMG_RGB24, true);
    benchmark::RegisterBenchmark((n + "/cairo_rgb24").c_str(), BM_Cairo, mesh, CAIRO_FORMAT_RGB24);
    benchmark::RegisterBenchmark((n + "/ours_bgra").c_str(), BM_Ours, mesh, R_IMG_BGRA32, false);
    benchmark::RegisterBenchmark((n + "/cairo_argb32").c_str(), BM_Cairo, mesh,
                                 CAIRO_FORMAT_ARGB32);
    benchmark::RegisterBenchmark((n + "/ours_vertices_canvas").c_str(), BM_Vertices, mesh);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RIPShutdownTileManager();
  RIPShutdown();
  return 0;
}
