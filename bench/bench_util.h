// Helpers shared by the benchmarks (each benchmark file is its own program,
// so everything here is header-only).
#pragma once

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace bench {

// pixman OVER of the solid `colour` through the a8 coverage `mask` into
// `dst` (`format`, width x height pixels), once per iteration of `state`:
// what a user of pixman calls for a coverage-blended solid fill.
inline void PixmanSolidOverA8(benchmark::State& state, const pixman_color_t& colour, uint8_t* mask,
                              int maskStride, pixman_format_code_t format, void* dst, int dstStride,
                              int width, int height) {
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

// A photo-like RGB 24 picture (B, G, R bytes, rows packed): smooth colour
// fields of a few frequencies, edges, and a little grain, so that
// conversions see neither flat runs nor pure noise.
inline std::vector<uint8_t> PhotoLikeRGB(int width, int height) {
  std::vector<uint8_t> px(size_t(width) * size_t(height) * 3);
  uint32_t grain = 12345;
  for (int y = 0; y < height; ++y) {
    const double v = double(y) / height;
    for (int x = 0; x < width; ++x) {
      const double u = double(x) / width;
      const double sky = 0.5 + 0.5 * std::sin(6.3 * u + 2.1 * v);
      const double hill = v > 0.55 + 0.1 * std::sin(9.0 * u) ? 1.0 : 0.0;
      double c[3] = {0.35 + 0.4 * sky * (1 - hill) + 0.2 * hill * std::cos(23 * u * v),
                     0.45 + 0.3 * sky - 0.1 * hill + 0.15 * std::sin(17 * v),
                     0.75 * (1 - hill) * sky + 0.1 + 0.1 * std::cos(31 * u)};
      for (int k = 0; k < 3; ++k) {
        grain = grain * 1103515245u + 12345u;
        const double g = (double((grain >> 16) & 31) - 15.5) / 255.0;
        const double value = std::fmin(1.0, std::fmax(0.0, c[k] + g));
        px[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(2 - k)] =
            static_cast<uint8_t>(value * 255 + 0.5);
      }
    }
  }
  return px;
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

// FillPhoto's picture with packed rows.
inline std::vector<uint8_t> PhotoBytes(int width, int height) {
  std::vector<uint8_t> p(size_t(width) * size_t(height) * 3);
  FillPhoto(p.data(), width * 3, width, height);
  return p;
}

}  // namespace bench
