// Exact half and quarter turns into new images: pixels are copied, never
// resampled.
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/coord/rect.h"
#include "core/progress/progress.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/image.h"
#include "transform/affine/affine_internal.h"

namespace affine {
namespace {

inline bool GetBit(const uint8_t* row, int64_t bit) {
  return (row[bit >> 3] & (0x80 >> (bit & 7))) != 0;
}
inline void PutBit(uint8_t* row, int64_t bit, bool v) {
  const uint8_t m = static_cast<uint8_t>(0x80 >> (bit & 7));
  row[bit >> 3] = static_cast<uint8_t>(v ? row[bit >> 3] | m : row[bit >> 3] & ~m);
}

struct ImageDeleter {
  void operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
};

// Copies n pixels from `src`, stepping `srcStep` bytes per pixel (or, for one
// bit, `srcBitStep` bits in the row `src` starting at `srcBit`, or whole rows
// of `rowStep` bytes when `srcBitStep` is 0), to consecutive pixels at `dst`.
template <int Bytes>
void CopyStepped(uint8_t* dst, const uint8_t* src, int64_t srcStep, int64_t n) {
  for (int64_t i = 0; i < n; ++i, dst += Bytes, src += srcStep) std::memcpy(dst, src, Bytes);
}

void CopyPixels(int bits, uint8_t* dst, const uint8_t* src, int64_t srcStep, int64_t n) {
  switch (bits) {
    case 8: CopyStepped<1>(dst, src, srcStep, n); break;
    case 16: CopyStepped<2>(dst, src, srcStep, n); break;
    case 24: CopyStepped<3>(dst, src, srcStep, n); break;
    case 32: CopyStepped<4>(dst, src, srcStep, n); break;
    default: CopyStepped<6>(dst, src, srcStep, n); break;
  }
}

// Destination pixel (x, y) of a new image of size (w, h) takes source pixel
// SourceOf(x, y) = (ax·x + bx·y + cx, ay·x + by·y + cy), with exactly one of
// ax, ay nonzero (±1): the source position moves along one axis as x grows.
struct TurnMap {
  int64_t ax, bx, cx, ay, by, cy;
};

void CopyRun(int bits, const TileLockGuard& dstTile, const TileLockGuard& srcTile, const TurnMap& t,
             int64_t x, int64_t y, int64_t sx, int64_t sy, int64_t n) {
  const RECT& sr = srcTile.tile()->rect;
  const int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
  const int32_t sxi = static_cast<int32_t>(sx), syi = static_cast<int32_t>(sy);
  if (bits == 1) {
    uint8_t* drow = dstTile.Row(yi);
    const int64_t dbit = x - dstTile.tile()->rect.left;
    const int64_t sbit = sx - sr.left;
    const uint8_t* srow = srcTile.Row(syi);
    if (t.ay == 0) {
      for (int64_t i = 0; i < n; ++i) PutBit(drow, dbit + i, GetBit(srow, sbit + i * t.ax));
    } else {
      const int64_t step = t.ay * int64_t{srcTile.tile()->bytesPerLine};
      for (int64_t i = 0; i < n; ++i) PutBit(drow, dbit + i, GetBit(srow + i * step, sbit));
    }
    return;
  }
  const int64_t bytes = bits / 8;
  const int64_t step = t.ay == 0 ? t.ax * bytes : t.ay * int64_t{srcTile.tile()->bytesPerLine};
  CopyPixels(bits, dstTile.Pixel(xi, yi, bits, nullptr), srcTile.Pixel(sxi, syi, bits, nullptr),
             step, n);
}

_RIMAGE* Turn(_RS* rs, _RIMAGE* source, int32_t width, int32_t height, const TurnMap& t) {
  const int bits = MovablePixelBits(source);
  if (bits == 0) return nullptr;
  std::unique_ptr<_RIMAGE, ImageDeleter> out(
      RIPCreateCompatibleImageEx(source, width, height, 1, nullptr, nullptr, nullptr));
  if (!out || !HasTileGrid(out.get())) return nullptr;
  _RIMAGE* dst = out.get();
  RPROGRESSTRACKER progress;
  if (rs) InitProgressTracker(&progress, rs, static_cast<uint32_t>(height));
  TileLockGuard dstTile, srcTile;
  // Blocks of rows and columns, so that a quarter turn, which reads the
  // source down its columns, stays in the cache.
  constexpr int64_t kBandRows = 16;
  const int64_t kChunk = dst->numXTiles > 1 ? dst->tileWidth : 256;
  for (int64_t band = 0; band < height; band += kBandRows) {
    const int64_t bandEnd = std::min<int64_t>(band + kBandRows, height);
    for (int64_t y = band; y < bandEnd; ++y) {
      if (rs && StepProgressTracker(&progress)) return nullptr;
    }
    for (int64_t chunk = 0; chunk < width; chunk += kChunk) {
      const int64_t chunkEnd = std::min<int64_t>(chunk + kChunk, width);
      for (int64_t y = band; y < bandEnd; ++y) {
        for (int64_t x = chunk; x < chunkEnd;) {
          const int64_t sx = t.ax * x + t.bx * y + t.cx, sy = t.ay * x + t.by * y + t.cy;
          if (!dstTile.Hold(dst, x, y, R_TILELOCK_READWRITE) ||
              !srcTile.Hold(source, sx, sy, R_TILELOCK_READ)) {
            return nullptr;
          }
          const RECT& sr = srcTile.tile()->rect;
          int64_t n = std::min<int64_t>(int64_t{dstTile.tile()->rect.right} + 1, chunkEnd) - x;
          if (t.ax > 0) n = std::min<int64_t>(n, sr.right - sx + 1);
          if (t.ax < 0) n = std::min<int64_t>(n, sx - sr.left + 1);
          if (t.ay > 0) n = std::min<int64_t>(n, sr.top - sy + 1);
          if (t.ay < 0) n = std::min<int64_t>(n, sy - sr.bottom + 1);
          CopyRun(bits, dstTile, srcTile, t, x, y, sx, sy, n);
          x += n;
        }
      }
    }
  }
  if (!dstTile.Unlock() || !srcTile.Unlock()) return nullptr;
  return out.release();
}

}  // namespace

_RIMAGE* RotateImageHalfTurn(_RS* rs, _RIMAGE* source) {
  if (!source) return nullptr;
  const int64_t w = source->width, h = source->height;
  return Turn(rs, source, source->width, source->height, TurnMap{-1, 0, w - 1, 0, -1, h - 1});
}

_RIMAGE* RotateImageQuarterTurn(_RS* rs, _RIMAGE* source, int clockwise) {
  if (!source) return nullptr;
  const int64_t w = source->width, h = source->height;
  // Counter-clockwise: (x, y) takes (y, h - 1 - x); clockwise: (w - 1 - y, x).
  const TurnMap t = clockwise ? TurnMap{0, -1, w - 1, 1, 0, 0} : TurnMap{0, 1, 0, -1, 0, h - 1};
  return Turn(rs, source, source->height, source->width, t);
}

}  // namespace affine
