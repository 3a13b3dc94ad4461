// What the row kernels share: row addresses, the per-row progress loop and
// the colour context of a render state.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "convert/sample_rows.h"
#include "core/progress/progress.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"

namespace convert_detail {

inline uint8_t* RowAt(uint8_t* first, int32_t stride, int32_t k) {
  return first + int64_t{stride} * k;
}
inline const uint8_t* RowAt(const uint8_t* first, int32_t stride, int32_t k) {
  return first + int64_t{stride} * k;
}

// The first row of a tile-form block: (x, row) in the tile, `bytes` per pixel.
inline uint8_t* TileFirstRow(const WVMTileRef* tile, int32_t x, int32_t row, int32_t bytes) {
  return tile->data + int64_t{row} * tile->bytesPerLine + int64_t{x} * bytes;
}

// Calls row(k) for every row with one progress step after each; 0 when the
// callback asked to stop.
template <class Row>
int ForEachRow(_RS* rs, int32_t height, Row&& row) {
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, height > 0 ? static_cast<uint32_t>(height) : 0u);
  for (int32_t k = 0; k < height; ++k) {
    row(k);
    if (StepProgressTracker(&tracker)) return 0;
  }
  return 1;
}

// An intermediate block of `height` rows of `width` pixels of `bytesPerPixel`
// bytes, each row rounded up to 4 bytes; its row step goes into `step`. Null
// when it cannot be made or a row would not fit a 32-bit step.
inline std::unique_ptr<uint8_t[]> IntermediateRows(int32_t width, int32_t height,
                                                   int32_t bytesPerPixel, int32_t* step) {
  const int64_t stride = (int64_t{width > 0 ? width : 0} * bytesPerPixel + 3) & ~int64_t{3};
  const int64_t rows = height > 0 ? height : 0;
  if (stride > INT32_MAX) return nullptr;
  *step = static_cast<int32_t>(stride);
  return std::unique_ptr<uint8_t[]>(
      new (std::nothrow) uint8_t[static_cast<size_t>(stride * rows > 0 ? stride * rows : 1)]);
}

// first(block, step) converts into an intermediate block of `bytesPerPixel`
// bytes per pixel and second(block, step) converts out of it, in an
// operation of two progress steps; 0 when either fails or asks to stop.
template <class First, class Second>
int ThroughIntermediate(_RS* rs, int32_t width, int32_t height, int32_t bytesPerPixel,
                        First&& first, Second&& second) {
  int32_t step = 0;
  const std::unique_ptr<uint8_t[]> block = IntermediateRows(width, height, bytesPerPixel, &step);
  if (!block) return 0;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, 2);
  if (!first(block.get(), step) || StepProgressTracker(&tracker)) return 0;
  if (!second(block.get(), step) || StepProgressTracker(&tracker)) return 0;
  return 1;
}

// A per-pixel map from `SrcBytes`-byte to `DstBytes`-byte pixels over a
// block, with the row progress.
template <int SrcBytes, int DstBytes, class Pixel>
int MapPixels(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
              int32_t width, int32_t height, Pixel&& pixel) {
  return ForEachRow(rs, height, [&](int32_t k) {
    uint8_t* d = RowAt(dst, dstStride, k);
    const uint8_t* s = RowAt(src, srcStride, k);
    for (int32_t x = 0; x < width; ++x) pixel(d + x * DstBytes, s + x * SrcBytes);
  });
}

// A one-bit source expanded to `DstBytes`-byte pixels: set(d) or clear(d).
template <int DstBytes, class Set, class Clear>
int ExpandBits(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
               int32_t srcBitOffset, int32_t width, int32_t height, Set&& set, Clear&& clear) {
  const int32_t first = srcBitOffset & 7;
  return ForEachRow(rs, height, [&](int32_t k) {
    uint8_t* d = RowAt(dst, dstStride, k);
    const uint8_t* s = RowAt(src, srcStride, k);
    for (int32_t x = 0; x < width; ++x, d += DstBytes) {
      const int32_t bit = first + x;
      if (s[bit >> 3] & (0x80u >> (bit & 7))) {
        set(d);
      } else {
        clear(d);
      }
    }
  });
}

// Every 8-bit sample of each row widened to 16 bits (v * 257), or every
// 16-bit sample narrowed to its high byte: flat loops over the samples.
inline int WidenSamples(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                        int32_t srcStride, int32_t samples, int32_t height) {
  return ForEachRow(rs, height, [&](int32_t k) {
    WidenSamplesSSSE3(RowAt(dst, dstStride, k), RowAt(src, srcStride, k), samples);
  });
}
inline int NarrowSamples(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                         int32_t srcStride, int32_t samples, int32_t height) {
  return ForEachRow(rs, height, [&](int32_t k) {
    NarrowSamplesSSSE3(RowAt(dst, dstStride, k), RowAt(src, srcStride, k), samples);
  });
}

inline uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Store16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Widen(uint8_t* p, uint8_t v) {
  p[0] = v;
  p[1] = v;
}
// (3R + 6G + B) * 3277 >> 15: the level of 8-bit samples (exact /10).
inline uint8_t Level(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>((3 * r + 6 * g + b) * 3277 >> 15);
}
// (3R + 6G + B) * 257 / 10: the 16-bit level of 8-bit samples.
inline uint16_t Level16(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>((3 * r + 6 * g + b) * 257 / 10);
}

// The context conversions use: the render state's when set, else the active.
inline const ColorSystem::ColorContext& ContextOf(const _RS* rs) {
  return rs && static_cast<const ColorSystem::ColorContext*>(rs->colorContext)
             ? rs->colorContext
             : ColorSystem::ColorContext::GetActiveColorContext();
}

}  // namespace convert_detail
