// Checkerboards, display row conversion and display into an image, each
// beside the OpenCV calls a user would otherwise make on the same input, one
// thread, untiled images. Heap allocations per call are printed as the
// counter "allocs".
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "alloc_count.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <pixman.h>

#include "core/mt/cpu_count.h"
#include "core/startup/tables.h"
#include "interop/display/display_bands.h"
#include "interop/display/display_rows.h"
#include "platform/gdi/gdi.h"
#include "platform/skia/skia.h"
#include "platform/znd2d/framebuffer_dc.h"
#include "paint/blit/blit_context.h"
#include "paint/spans/span_math.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// Holds the library open for one benchmark run with the CPU count forced to 1. Locals declared
// after it are destroyed before it, so images made later in the same function are released while
// the library is still initialised.
struct Library {
  Library() {
    RIPInitialize();
    SetForcedCPUCount(1);
  }
  ~Library() {
    SetForcedCPUCount(0);
    RIPShutdown();
  }
};

const ColorSystem::ColorContext& Active() {
  return ColorSystem::ColorContext::GetActiveColorContext();
}

// Makes a one-buffer image (layout argument 2), which is why the whole picture can be filled
// through the first tile's data pointer. TiledPattern is the way to get the same content in tiles.
ImagePtr PatternImage(uint32_t type, int32_t w, int32_t h) {
  ImagePtr image(RIPCreateImageEx2(type, w, h, 0, 0, 2, nullptr, nullptr));
  uint8_t* data = image->tiles[0][0].data;
  // The sum wraps modulo 256. The i >> 9 term moves the pattern on by one every 512 bytes: byte 0
  // is 0, while byte 512 is 3584 + 1, which wraps to 1.
  for (uint32_t i = 0; i < image->dataSize; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return image;
}

// Averages the allocations since the reading in before over the timed iterations. Take that
// reading after setup and call this before any teardown, or their allocations are counted too; 300
// allocations over 100 iterations print as 3.
void Allocs(benchmark::State& state, uint64_t before) {
  state.counters["allocs"] = static_cast<double>(bench::AllocationCount() - before) /
                             static_cast<double>(state.iterations());
}

constexpr int kW = 4000, kH = 3000;

void BM_CheckerBoard_Ours(benchmark::State& state) {
  Library lib;
  const uint32_t type = static_cast<uint32_t>(state.range(0));
  ImagePtr image = PatternImage(type, kW, kH);
  CLR_COLORSPEC a = CLR_COLORSPEC::MakeRGB(192, 192, 192),
                b = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RIPCheckerBoardEx2(image.get(), nullptr, nullptr, 0, 0, kW, kH, 0, 0, &a, &b, 8, Active()));
  }
  Allocs(state, before);
  state.SetBytesProcessed(state.iterations() * int64_t{image->dataSize});
}

void BM_CheckerBoard_OpenCVSetToRepeat(benchmark::State& state) {
  // Any type other than GRAY8 and RGB24 is treated as four channels, which covers the RGBA32 case
  // registered below.
  const int channels = state.range(0) == R_IMG_GRAY8 ? 1 : state.range(0) == R_IMG_RGB24 ? 3 : 4;
  cv::Mat image(kH, kW, CV_MAKETYPE(CV_8U, channels));
  cv::Mat cell(16, 16, image.type());
  for (auto _ : state) {
    // The 16 x 16 cell holds one full period of the board: 192 everywhere, then 255 in the top
    // right and bottom left 8 x 8 squares.
    cell.setTo(cv::Scalar::all(192));
    cell(cv::Rect(8, 0, 8, 8)).setTo(cv::Scalar::all(255));
    cell(cv::Rect(0, 8, 8, 8)).setTo(cv::Scalar::all(255));
    // 4000 is 250 cells exactly, but 3000 / 16 truncates to 187, so one more cell is needed down
    // the picture; the 188 copies give 3008 rows.
    cv::repeat(cell, kH / 16 + 1, kW / 16, image);
    benchmark::DoNotOptimize(image.data);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * channels);
}

void BM_CheckerBoardBlend_Ours(benchmark::State& state) {
  Library lib;
  // The image is blended in place, so each iteration starts from the result of the one before.
  ImagePtr image = PatternImage(R_IMG_RGB24, kW, kH);
  ImagePtr alpha = PatternImage(R_IMG_SOFTMASK, kW, kH);
  ImagePtr fresh = PatternImage(R_IMG_RGB24, kW, kH);
  CLR_COLORSPEC a = CLR_COLORSPEC::MakeRGB(192, 192, 192),
                b = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPCheckerBoardEx2(image.get(), alpha.get(), nullptr, 0, 0, kW, kH, 0,
                                                0, &a, &b, 8, Active()));
  }
  state.SetBytesProcessed(state.iterations() * int64_t{image->dataSize});
}

// The same arithmetic in a plain loop over one buffer.
void BM_CheckerBoardBlend_PlainLoop(benchmark::State& state) {
  ImagePtr image = PatternImage(R_IMG_RGB24, kW, kH);
  ImagePtr alpha = PatternImage(R_IMG_SOFTMASK, kW, kH);
  Library lib;
  const uint8_t* t = Div255Table;
  for (auto _ : state) {
    uint8_t* rows = image->tiles[0][0].data;
    const uint8_t* cov = alpha->tiles[0][0].data;
    for (int y = 0; y < kH; ++y) {
      uint8_t* d = rows + int64_t{y} * image->bytesPerLine;
      const uint8_t* a = cov + int64_t{y} * alpha->bytesPerLine;
      for (int x = 0; x < kW; ++x) {
        // Adding the square indices and taking the low bit alternates 8-pixel squares: (8, 0)
        // gives 1 and 255, (8, 8) gives 2 and 192.
        const uint32_t c = (((x >> 3) + (y >> 3)) & 1) ? 255u : 192u, k = a[x];
        // Coverage 255 keeps the picture and 0 takes the board. The table index is at most 255 *
        // 255 = 65025; a picture value of 100 with coverage 51 over 192 looks up 100 * 51 + 192 *
        // 204 = 44268.
        for (int i = 0; i < 3; ++i) d[3 * x + i] = t[d[3 * x + i] * k + c * (255u - k)];
      }
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{image->dataSize});
}

void BM_CheckerBoardBlend_OpenCVBlendLinear(benchmark::State& state) {
  cv::Mat board(kH, kW, CV_8UC3, cv::Scalar::all(192)), image(kH, kW, CV_8UC3, cv::Scalar::all(9));
  // blendLinear wants one float weight per pixel for each input. Constant halves stand in for a
  // varying mask, so this measures the cost of the blend and does not reproduce the picture above.
  cv::Mat w1(kH, kW, CV_32F, cv::Scalar(0.5f)), w2(kH, kW, CV_32F, cv::Scalar(0.5f)), out;
  for (auto _ : state) {
    cv::blendLinear(image, board, w1, w2, out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 3);
}

void BM_DisplayRows_Ours(benchmark::State& state) {
  Library lib;
  const bool toRGBA = state.range(0) != 0;
  // The destination is sized for four bytes per pixel, the larger of the two cases, so the
  // three-byte output with its 12000-byte rows fits in the same buffer.
  std::vector<uint8_t> src(size_t{kW} * kH * 3, 7), dst(size_t{kW} * kH * 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ConvertRowsForDisplayByType(
        Active(), dst.data(), kW * (toRGBA ? 4 : 3), toRGBA ? R_IMG_BGRA32 : R_IMG_RGB24,
        src.data(), kW * 3, R_IMG_RGB24, kW, kH, nullptr));
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 3);
}

void BM_DisplayRows_OpenCVCvtColor(benchmark::State& state) {
  const bool toRGBA = state.range(0) != 0;
  cv::Mat src(kH, kW, CV_8UC3, cv::Scalar::all(7)), dst;
  for (auto _ : state) {
    // Range 0 = 1 adds an alpha channel; 0 keeps three channels and swaps the first and last. The
    // output is allocated on the first pass and reused afterwards, as its size and type do not
    // change.
    cv::cvtColor(src, dst, toRGBA ? cv::COLOR_BGR2BGRA : cv::COLOR_RGB2BGR);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 3);
}

int g_display = 0;

void BM_DisplayToImage_Ours(benchmark::State& state) {
  Library lib;
  const bool enlarge = state.range(0) != 0;
  // Both cases scale by four on each axis: 400 x 300 up to 1600 x 1200, or 4000 x 3000 down to
  // 1000 x 750. The OpenCV counterpart repeats these sizes, so change them together.
  const int sw = enlarge ? 400 : 4000, sh = enlarge ? 300 : 3000;
  const int dw = enlarge ? 1600 : 1000, dh = enlarge ? 1200 : 750;
  ImagePtr source = PatternImage(R_IMG_RGB24, sw, sh);
  ImagePtr destination = PatternImage(R_IMG_BGRA32, dw, dh);
  _RS* rs = RIPCreateRS();
  RIPSetStretchMode(rs, static_cast<uint32_t>(state.range(1)));
  // These rectangles include their last pixel and give top as the larger y: a 400 x 300 source is
  // {0, 299, 399, 0}. BM_Display_Ours passes its device rectangle the other way up, with top 0.
  const RECT src{0, sh - 1, sw - 1, 0}, disp{0, dh - 1, dw - 1, 0};
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPDisplayToImage(rs, reinterpret_cast<_RDISPLAY*>(&g_display),
                                               destination.get(), 0, 0, dw, dh, &disp, source.get(),
                                               &src, RIPROP_COPY));
  }
  Allocs(state, before);
  RIPDestroyRS(rs);
}

void BM_DisplayToImage_OpenCVResizeCvtColor(benchmark::State& state) {
  const bool enlarge = state.range(0) != 0;
  const int sw = enlarge ? 400 : 4000, sh = enlarge ? 300 : 3000;
  const int dw = enlarge ? 1600 : 1000, dh = enlarge ? 1200 : 750;
  cv::Mat src(sh, sw, CV_8UC3, cv::Scalar::all(7)), resized, out;
  // Mode 1 is paired with nearest neighbour and any other mode with bilinear, to match the stretch
  // modes given to the library.
  const int interpolation = state.range(1) == 1 ? cv::INTER_NEAREST : cv::INTER_LINEAR;
  for (auto _ : state) {
    cv::resize(src, resized, cv::Size(dw, dh), 0, 0, interpolation);
    cv::cvtColor(resized, out, cv::COLOR_BGR2BGRA);
    benchmark::DoNotOptimize(out.data);
  }
}

// RIPDisplay of 4000 x 3000 RGB into 1000 x 750 (range 0 = 0) or of 400 x 300
// into 1600 x 1200 (1), with stretch mode range 1, on the GDI framebuffer (range
// 2 = 0) or a Skia canvas (1), from one buffer (range 3 = 0) or tiles (1).
struct DisplayCase {
  int sw, sh, dw, dh;
  explicit DisplayCase(bool enlarge)
      : sw(enlarge ? 400 : 4000), sh(enlarge ? 300 : 3000), dw(enlarge ? 1600 : 1000),
        dh(enlarge ? 1200 : 750) {}
};

// PatternImage fills through a single data pointer, which cannot reach every tile of a tiled
// image, so the pattern is made flat and copied across by RIPFastBlit. The flat copy is freed on
// return. The callers start the tile manager first.
ImagePtr TiledPattern(uint32_t type, int32_t w, int32_t h) {
  ImagePtr flat = PatternImage(type, w, h);
  ImagePtr tiled(RIPCreateImageEx2(type, w, h, 0, 0, 1, nullptr, nullptr));
  RIPFastBlit(nullptr, tiled.get(), 0, 0, w, h, flat.get(), 0, 0);
  return tiled;
}

// RIPDisplayToImage from tiles into tiles (arguments as BM_DisplayToImage_Ours).
void BM_DisplayToImageTiled_Ours(benchmark::State& state) {
  Library lib;
  RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr);
  {
    const DisplayCase c(state.range(0) != 0);
    // The images live in this inner block so that they are destroyed before RIPShutdownTileManager
    // runs below it.
    ImagePtr source = TiledPattern(R_IMG_RGB24, c.sw, c.sh);
    ImagePtr destination = TiledPattern(R_IMG_BGRA32, c.dw, c.dh);
    _RS* rs = RIPCreateRS();
    RIPSetStretchMode(rs, static_cast<uint32_t>(state.range(1)));
    const RECT src{0, c.sh - 1, c.sw - 1, 0}, disp{0, c.dh - 1, c.dw - 1, 0};
    const uint64_t before = bench::AllocationCount();
    for (auto _ : state) {
      benchmark::DoNotOptimize(RIPDisplayToImage(rs, reinterpret_cast<_RDISPLAY*>(&g_display),
                                                 destination.get(), 0, 0, c.dw, c.dh, &disp,
                                                 source.get(), &src, RIPROP_COPY));
    }
    Allocs(state, before);
    RIPDestroyRS(rs);
  }
  RIPShutdownTileManager();
}

void BM_Display_Ours(benchmark::State& state) {
  Library lib;
  const bool tiled = state.range(3) != 0;
  if (tiled) RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr);
  {
    const DisplayCase c(state.range(0) != 0);
    // Both sources hold the same pattern, so the flat and tiled results differ only in how the
    // pixels are stored. As in the tiled benchmark above, the block destroys the image before the
    // tile manager is shut down.
    ImagePtr image = tiled ? TiledPattern(R_IMG_RGB24, c.sw, c.sh) : PatternImage(R_IMG_RGB24, c.sw, c.sh);
    _RDISPLAY* display = RIPInitializeDisplay();
    Framework::PDXCDC gdi = PdxCreateFramebufferPDXDC(c.dw, c.dh, GdiProfile32Bit());
    sk_sp<SkSurface> surface = SkSurface::MakeRaster(SkImageInfo::MakeN32Premul(c.dw, c.dh));
    Framework::PDXCDC skia(new __PDXDC);
    // The canvas belongs to the surface, so the surface is handed over with it.
    skia->SetSkSurface(surface, surface->getCanvas());
    // Both targets are built in every run, which keeps setup the same, and only the chosen one is
    // drawn to. The reference binds to one of the two locals without copying it.
    const Framework::PDXCDC& dc = state.range(2) ? skia : gdi;
    _RS* rs = RIPCreateRS();
    RIPSetStretchMode(rs, static_cast<uint32_t>(state.range(1)));
    // The last row and column are included, so 1000 x 750 is {0, 0, 999, 749}.
    const RECT dest{0, 0, c.dw - 1, c.dh - 1};
    // Read after the image, display and both targets exist, so the average covers RIPDisplay calls
    // alone.
    const uint64_t before = bench::AllocationCount();
    for (auto _ : state) {
      benchmark::DoNotOptimize(RIPDisplay(rs, display, dc, image.get(), nullptr, nullptr, &dest, nullptr));
    }
    Allocs(state, before);
    // The band figure is the number of GDI calls on the framebuffer DC per display, so it is
    // reported only when that DC was the target.
    if (!state.range(2)) {
      state.counters["bands"] = static_cast<double>(GdiCallCount(gdi->getPdxHDC())) /
                                static_cast<double>(state.iterations());
    }
    RIPDestroyRS(rs);
    RIPShutdownDisplay(display);
  }
  if (tiled) RIPShutdownTileManager();
}

void BM_Display_Pixman(benchmark::State& state) {
  const DisplayCase c(state.range(0) != 0);
  std::vector<uint32_t> src(size_t(c.sw) * c.sh), dst(size_t(c.dw) * c.dh);
  // Multiplying by a large odd constant and keeping the low 32 bits gives neighbouring pixels very
  // different values.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint32_t>(i * 2654435761u);
  // Pixman borrows the vectors' memory and takes the stride in bytes, hence width * 4. Both
  // vectors must outlive the two images.
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_x8r8g8b8, c.sw, c.sh, src.data(), c.sw * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, c.dw, c.dh, dst.data(), c.dw * 4);
  pixman_transform_t t;
  // The transform maps destination to source, so the scale is source size over destination size:
  // 4.0 when reducing 4000 to 1000, 0.25 when enlarging 400 to 1600.
  pixman_transform_init_scale(&t, pixman_double_to_fixed(double(c.sw) / c.dw),
                              pixman_double_to_fixed(double(c.sh) / c.dh));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, state.range(1) == 1 ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR,
                          nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, c.dw, c.dh);
    benchmark::DoNotOptimize(dst.data());
  }
  // This releases the pixman wrappers; the pixel memory stays with the vectors.
  pixman_image_unref(s);
  pixman_image_unref(d);
}

void BM_Display_OpenCVResizeCvtColor(benchmark::State& state) {
  const DisplayCase c(state.range(0) != 0);
  cv::Mat src(c.sh, c.sw, CV_8UC3, cv::Scalar::all(7)), resized, out;
  const int interpolation = state.range(1) == 1 ? cv::INTER_NEAREST : cv::INTER_LINEAR;
  for (auto _ : state) {
    cv::resize(src, resized, cv::Size(c.dw, c.dh), 0, 0, interpolation);
    cv::cvtColor(resized, out, cv::COLOR_BGR2BGRA);
    benchmark::DoNotOptimize(out.data);
  }
}

// The masked strategy over the device (both board colours invalid), 1000 x
// 750 at 1:1, beside pixman's OVER of the premultiplied picture.
void BM_DisplayMasked_Ours(benchmark::State& state) {
  Library lib;
  constexpr int w = 1000, h = 750;
  ImagePtr image = PatternImage(R_IMG_RGB24, w, h);
  ImagePtr mask = PatternImage(R_IMG_SOFTMASK, w, h);
  _RDISPLAY* display = RIPInitializeDisplay();
  const CLR_COLORSPEC none;
  // Set before the timed loop so that the first measured call already takes the masked path.
  RIPSetCheckerboardColors(display, &none, &none);
  Framework::PDXCDC gdi = PdxCreateFramebufferPDXDC(w, h, GdiProfile32Bit());
  const RECT dest{0, 0, w - 1, h - 1};
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    // No render state is passed. The destination has the size of the image, so nothing needs
    // scaling.
    benchmark::DoNotOptimize(RIPDisplay(nullptr, display, gdi, image.get(), mask.get(), nullptr,
                                        &dest, nullptr));
  }
  Allocs(state, before);
  RIPShutdownDisplay(display);
}

void BM_DisplayMasked_PixmanOver(benchmark::State& state) {
  constexpr int w = 1000, h = 750;
  // The destination starts opaque, and OVER keeps it opaque however many times the picture is laid
  // on top.
  std::vector<uint32_t> src(size_t(w) * h), dst(size_t(w) * h, 0xFF405060u);
  for (size_t i = 0; i < src.size(); ++i) {
    const uint32_t a = (i * 7) & 0xFF, v = (i * 13) & 0xFF;
    // OVER expects premultiplied colour, where no channel exceeds alpha. For i = 10, a = 70 and v
    // = 130, so p = 9100 / 255 = 35 and the pixel is 0x46232323.
    const uint32_t p = v * a / 255;
    src[i] = a << 24 | p << 16 | p << 8 | p;
  }
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, src.data(), w * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, dst.data(), w * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, w, h);
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
}

// A dither brush on the 16-bit profile: the table is built once, then each
// call allocates only the brush.
void BM_DitherBrush16(benchmark::State& state) {
  Library lib;
  HDC dc = GdiCreateInformationDC(GdiProfile16Bit());
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(100, 150, 200);
  // Makes and drops one brush before the count is read, so that the table's allocations stay out
  // of the average.
  DeleteObject(RIPCreateDitherBrush(nullptr, dc, &colour, 0, Active(), 0));
  const uint64_t before = bench::AllocationCount();
  for (auto _ : state) {
    HBRUSH brush = RIPCreateDitherBrush(nullptr, dc, &colour, 0, Active(), 0);
    benchmark::DoNotOptimize(brush);
    // Each brush is deleted inside the loop so that GDI objects do not pile up over the
    // iterations; the time therefore includes the deletion.
    DeleteObject(brush);
  }
  Allocs(state, before);
  DeleteDC(dc);
}

BENCHMARK(BM_CheckerBoard_Ours)
    ->Arg(R_IMG_RGB24)
    ->Arg(R_IMG_GRAY8)
    ->Arg(R_IMG_RGBA32)
    ->Unit(benchmark::kMillisecond);
// Takes the same image types as the benchmark above it, so the results pair up line by line.
BENCHMARK(BM_CheckerBoard_OpenCVSetToRepeat)
    ->Arg(R_IMG_RGB24)
    ->Arg(R_IMG_GRAY8)
    ->Arg(R_IMG_RGBA32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckerBoardBlend_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckerBoardBlend_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckerBoardBlend_OpenCVBlendLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayRows_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayRows_OpenCVCvtColor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Each pair is size case, then stretch mode: {1, 2} enlarges with mode 2. The tiled and OpenCV
// versions below list the same four pairs.
BENCHMARK(BM_DisplayToImage_Ours)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayToImageTiled_Ours)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayToImage_OpenCVResizeCvtColor)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond);

// Reduce and enlarge (range 0), stretch mode 1 and 2 (range 1); ours also on
// GDI or Skia (range 2) and from one buffer or tiles (range 3).
BENCHMARK(BM_Display_Ours)
    ->ArgsProduct({{0, 1}, {1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
// The product gives the same four combinations of size and mode that the library's benchmark
// covers for each target and storage.
BENCHMARK(BM_Display_Pixman)->ArgsProduct({{0, 1}, {1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Display_OpenCVResizeCvtColor)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayMasked_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayMasked_PixmanOver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DitherBrush16);

}  // namespace

QMKRIP_BENCH_MAIN()
