// Tile manager benchmarks: creating a huge image of one colour (solid tiles,
// no pixel written: compared with nothing), a lock and unlock pair, and
// reading every pixel of a tiled image tile by tile beside the same untiled
// image.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdint>

#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

// Starts the library and the tile manager (64 KB blocks) for one benchmark.
class TiledLibrary {
 public:
  TiledLibrary() {
    RIPInitialize();
    RIPInitializeTileManager(0, 0, 65536, 64, 0, nullptr, nullptr, nullptr);
  }
  ~TiledLibrary() {
    RIPShutdownTileManager();
    RIPShutdown();
  }
};

// Creation makes every tile solid: no pixel is written, so nothing is
// compared with it.
void BM_CreateColouredImage_Tiled_NoPixelsWritten(benchmark::State& state) {
  TiledLibrary library;
  CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(10, 20, 30);
  for (auto _ : state) {
    _RIMAGE* image = RIPCreateImageEx2(R_IMG_RGB24, 20000, 20000, 0, 0, 1, &colour, nullptr);
    benchmark::DoNotOptimize(image);
    RIPDestroyImage(image);
  }
}
BENCHMARK(BM_CreateColouredImage_Tiled_NoPixelsWritten)->Unit(benchmark::kMillisecond);

void BM_LockUnlockUnsharedTile(benchmark::State& state) {
  TiledLibrary library;
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_GRAY8, 1024, 1024, 0, 0, 1, nullptr, nullptr);
  WVMTileRef* tile = &static_cast<WVMTileRef**>(RIPGetRIMAGETileArrayAsVoidPtr(image))[0][0];
  RIPLockTile(tile);  // give the tile its memory once
  RIPUnlockTile(tile);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIPLockTile(tile));
    benchmark::DoNotOptimize(RIPUnlockTile(tile));
  }
  RIPDestroyImage(image);
}
BENCHMARK(BM_LockUnlockUnsharedTile);

// Sums every pixel byte of an 8192 x 8192 gray image through tile locks.
uint64_t SumThroughTiles(_RIMAGE* image) {
  auto** rows = static_cast<WVMTileRef**>(RIPGetRIMAGETileArrayAsVoidPtr(image));
  uint64_t sum = 0;
  for (int32_t r = 0; r < image->numYTiles; ++r) {
    for (int32_t c = 0; c < image->numXTiles; ++c) {
      WVMTileRef* tile = &rows[r][c];
      RIPLockTileForRead(tile);
      const int32_t width = tile->rect.right - tile->rect.left + 1;
      const int32_t height = tile->rect.top - tile->rect.bottom + 1;
      for (int32_t y = 0; y < height; ++y) {
        const unsigned char* row = tile->data + static_cast<size_t>(y) * tile->bytesPerLine;
        for (int32_t x = 0; x < width; ++x) sum += row[x];
      }
      RIPUnlockTile(tile);
    }
  }
  return sum;
}

void ReadImage(benchmark::State& state, uint32_t tilingMode) {
  TiledLibrary library;
  CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(3);
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_GRAY8, 8192, 8192, 0, 0, tilingMode, &gray, nullptr);
  SumThroughTiles(image);  // expand the solid tiles once
  for (auto _ : state) benchmark::DoNotOptimize(SumThroughTiles(image));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8192 * 8192);
  RIPDestroyImage(image);
}

void BM_ReadEveryPixel_Tiled(benchmark::State& state) { ReadImage(state, 1); }
void BM_ReadEveryPixel_Untiled(benchmark::State& state) { ReadImage(state, 2); }
BENCHMARK(BM_ReadEveryPixel_Tiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEveryPixel_Untiled)->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
