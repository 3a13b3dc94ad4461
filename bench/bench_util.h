// Helpers shared by the benchmarks (each benchmark file is its own program,
// so everything here is header-only).
#pragma once

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>

namespace bench {

// pixman OVER of the solid `colour` through the a8 coverage `mask` into
// `dst` (`format`, width x height pixels), once per iteration of `state`:
// what a user of pixman calls for a coverage-blended solid fill.
inline void PixmanSolidOverA8(benchmark::State& state, const pixman_color_t& colour,
                              uint8_t* mask, int maskStride, pixman_format_code_t format,
                              void* dst, int dstStride, int width, int height) {
  pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
  pixman_image_t* maskImage = pixman_image_create_bits(
      PIXMAN_a8, width, height, reinterpret_cast<uint32_t*>(mask), maskStride);
  pixman_image_t* dstImage =
      pixman_image_create_bits(format, width, height, static_cast<uint32_t*>(dst), dstStride);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, solid, maskImage, dstImage, 0, 0, 0, 0, 0, 0, width,
                             height);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(dstImage);
  pixman_image_unref(maskImage);
  pixman_image_unref(solid);
}

}  // namespace bench

#include <algorithm>
#include <cmath>
#include <random>

namespace bench {

// A photo-like picture: smooth waves, an edge and a little noise from
// std::mt19937 seeded with 42, as B, G, R rows of `bytesPerLine` bytes.
inline void FillPhoto(uint8_t* rows, int bytesPerLine, int width, int height) {
  std::mt19937 random(42);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = rows + static_cast<size_t>(y) * static_cast<size_t>(bytesPerLine);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double v = 110 + 60 * std::sin(x * 0.05 + c) * std::cos(y * 0.04) +
                         (x % 144 > 90 ? 40 : 0) + int(random() % 7) - 3;
        row[x * 3 + c] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
}

}  // namespace bench
