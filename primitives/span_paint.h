// Painting runs of one row in one colour straight into an image's tiles,
// through the span procedures of the raster operation: the engine under the
// aliased lines and the polygon spans. Callers clip to the image's clip
// rectangle and walk masks themselves (the row walker hands coverage).
#pragma once

#include <cstdint>

#include "core/tiles/tile_grid.h"
#include "paint/painter/painter.h"

struct _RS;
struct _RIMAGE;

class SpanPainter {
 public:
  SpanPainter() = default;
  SpanPainter(const SpanPainter&) = delete;
  SpanPainter& operator=(const SpanPainter&) = delete;

  // Prepares painting `colour` through the code of `rop` at the render
  // state's opacity. `coverage`: runs come with coverage bytes (masked
  // painting), so the opacity is the caller's to apply. 1 when ready, 1 with
  // *noOp set when the code changes nothing, 0 on failure.
  int Setup(_RS* rs, _RIMAGE* image, const CLR_COLORSPEC* colour, RIPROP rop, bool coverage,
            int* noOp);
  // Paints pixels x .. x + count - 1 of row y (inside the image), with a
  // coverage byte for each when `coverage` is given. False when a tile lock
  // fails.
  bool Paint(int64_t x, int64_t y, int64_t count, const uint8_t* coverage);
  // One pixel at coverage c (inside the image); the same bytes as Paint.
  bool PaintPixel(int64_t x, int64_t y, uint8_t c);
  // Unlocks the tile held; false when that fails.
  bool Finish() { return tile_.Unlock(); }

 private:
  RPAINTER painter_{};
  TileLockGuard tile_;
  _RIMAGE* image_ = nullptr;
  int32_t bits_ = 0;
  bool useOpacity_ = false;
  uint8_t opacity_[256];
  bool copyBytes_ = false;
  int32_t pixelSize_ = 0;
  uint8_t pixel_[8]{};
  // Single pixels of an opaque-colour copy blended byte by byte: every
  // colour byte d becomes t[d (255 - c) + s c], an alpha byte 255.
  bool blendBytes_ = false;
  int32_t alphaByte_ = -1;
};
