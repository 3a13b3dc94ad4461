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
