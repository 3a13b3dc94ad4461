// The tile codec against zlib (level 1) and LZ4 on 64 KB RGB tiles of three
// kinds: one colour, a smooth gradient and photographic-like content
// (gradients, edges and a little noise). Reports MB/s of tile data and the
// compression ratio (tile bytes / compressed bytes).
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/codec/tile_codec.h"
#include "core/tiles/image_memory.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each codec is given exactly this many input bytes per call, so ratios and throughput share one
// base.
constexpr int kBlockBytes = 65536;

// The values double as benchmark arguments, and DenseRange(kFlat, kPhoto) needs them contiguous
// with kFlat first and kPhoto last.
enum Content { kFlat, kSmooth, kPhoto };

// The buffer starts zeroed, so bytes that MakeTile does not write, such as any padding at line
// ends, have a fixed value.
struct Tile {
  Bytes pixels = Bytes(kBlockBytes, 0);
  int bytesPerLine = 0;
};

// The generator is reseeded with the same value on each call, so all codecs get identical tiles
// for a given content. The layout's height times its bytesPerLine must fit in kBlockBytes.
Tile MakeTile(Content content) {
  const TileLayout layout = GetTileLayout(R_IMG_RGB24);
  Tile tile;
  tile.bytesPerLine = int(layout.bytesPerLine);
  std::mt19937 random(42);
  for (int y = 0; y < layout.height; ++y) {
    for (int x = 0; x < layout.width; ++x) {
      unsigned char* p = &tile.pixels[size_t(y) * layout.bytesPerLine + size_t(x) * 3];
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        switch (content) {
          // The three channels become 60, 100 and 140 in every pixel.
          case kFlat: v = 60 + 40 * c; break;
          case kSmooth: v = x * 0.8 + y * 0.5 + c * 30; break;
          case kPhoto:
            // The waves swing 60 around 110, columns from 91 on are 40 brighter, which makes a
            // hard vertical edge, and the noise adds -3 to 3. Values stay within 47 to 213, so the
            // clamp below does not alter them.
            v = 110 + 60 * std::sin(x * 0.05 + c) * std::cos(y * 0.04) + (x > 90 ? 40 : 0) +
                int(random() % 7) - 3;
            break;
        }
        // Clamping comes first because converting an out-of-range double to unsigned char is
        // undefined. The fraction is dropped.
        p[c] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return tile;
}

// Throughput counts uncompressed tile bytes in both directions, so compression and decompression
// rates compare directly. A tile compressed to 16384 bytes reports a ratio of 4.
void Report(benchmark::State& state, size_t compressed) {
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlockBytes);
  state.counters["ratio"] = double(kBlockBytes) / double(compressed);
}

void CodecCompress(benchmark::State& state) {
  const Tile tile = MakeTile(Content(state.range(0)));
  Bytes out(kBlockBytes);
  uint32_t size = 0;
  for (auto _ : state) {
    CompressTileData(out.data(), tile.pixels.data(), tile.bytesPerLine, R_IMG_RGB24, &size,
                     kBlockBytes, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, size);
}

void CodecDecompress(benchmark::State& state) {
  const Tile tile = MakeTile(Content(state.range(0)));
  Bytes out(kBlockBytes), back(kBlockBytes);
  uint32_t size = 0;
  // Compressed once outside the loop, so only decompression is timed. The info object is likewise
  // created once and reused by all iterations.
  CompressTileData(out.data(), tile.pixels.data(), tile.bytesPerLine, R_IMG_RGB24, &size,
                   kBlockBytes, nullptr);
  RCOMPRESSINFO* info = RIPCompressionInit();
  for (auto _ : state) {
    DecompressTileData(info, out.data(), size, back.data(), tile.bytesPerLine, R_IMG_RGB24, 24,
                       kBlockBytes);
    benchmark::DoNotOptimize(back.data());
  }
  RIPCompressionTerm(info);
  Report(state, size);
}

void ZlibCompress(benchmark::State& state) {
  const Tile tile = MakeTile(Content(state.range(0)));
  // compressBound gives the worst-case size, so incompressible input still fits.
  Bytes out(compressBound(kBlockBytes));
  uLongf size = 0;
  for (auto _ : state) {
    // compress2 reads size as the room available and overwrites it with the compressed length.
    // Without this reset, the next call would be offered only the previous result's length.
    size = uLongf(out.size());
    compress2(out.data(), &size, tile.pixels.data(), kBlockBytes, 1);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, size);
}

void ZlibDecompress(benchmark::State& state) {
  const Tile tile = MakeTile(Content(state.range(0)));
  Bytes out(compressBound(kBlockBytes)), back(kBlockBytes);
  uLongf size = uLongf(out.size());
  compress2(out.data(), &size, tile.pixels.data(), kBlockBytes, 1);
  for (auto _ : state) {
    // Also read as capacity and overwritten with the result length, so it is set afresh for each
    // call.
    uLongf backSize = kBlockBytes;
    uncompress(back.data(), &backSize, out.data(), size);
    benchmark::DoNotOptimize(back.data());
  }
  Report(state, size);
}

void Lz4Compress(benchmark::State& state) {
  const Tile tile = MakeTile(Content(state.range(0)));
  Bytes out(size_t(LZ4_compressBound(kBlockBytes)));
  int size = 0;
  for (auto _ : state) {
    // Returns the compressed length. Input is the same in each iteration, so the last value stands
    // for all of them in the report.
    size = LZ4_compress_default(reinterpret_cast<const char*>(tile.pixels.data()),
                                reinterpret_cast<char*>(out.data()), kBlockBytes, int(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, size_t(size));
}

void Lz4Decompress(benchmark::State& state) {
  const Tile tile = MakeTile(Content(state.range(0)));
  Bytes out(size_t(LZ4_compressBound(kBlockBytes))), back(kBlockBytes);
  const int size =
      LZ4_compress_default(reinterpret_cast<const char*>(tile.pixels.data()),
                           reinterpret_cast<char*>(out.data()), kBlockBytes, int(out.size()));
  for (auto _ : state) {
    // Takes the exact compressed length and the output capacity, and does not write past that
    // capacity.
    LZ4_decompress_safe(reinterpret_cast<const char*>(out.data()),
                        reinterpret_cast<char*>(back.data()), size, kBlockBytes);
    benchmark::DoNotOptimize(back.data());
  }
  Report(state, size_t(size));
}

// Argument: 0 flat, 1 smooth, 2 photographic-like.
BENCHMARK(CodecCompress)->DenseRange(kFlat, kPhoto);
BENCHMARK(ZlibCompress)->DenseRange(kFlat, kPhoto);
BENCHMARK(Lz4Compress)->DenseRange(kFlat, kPhoto);
BENCHMARK(CodecDecompress)->DenseRange(kFlat, kPhoto);
BENCHMARK(ZlibDecompress)->DenseRange(kFlat, kPhoto);
BENCHMARK(Lz4Decompress)->DenseRange(kFlat, kPhoto);

}  // namespace

QMKRIP_BENCH_MAIN()
