// A one-pixel soft rim for a hard selection: each fully selected pixel of a
// soft mask gives its eight neighbours a partial value from how close their
// colour is to its own within a tolerance.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/coord/rect.h"
#include "core/mask/run_table.h"
#include "core/tiles/tile_grid.h"
#include "masks/select/select_internal.h"
#include "masks/select/tile_pairs.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/tiles.h"

namespace {

// Sums the K byte differences and scales the total so that equal colours give 254 and a total of K
// times the tolerance gives 0. One channel that differs by more than the tolerance gives 0 at
// once, however close the others are. With K 3, tolerance 10 and differences 2, 3 and 4, the sum
// is 9 out of 30 and the result is 254 * 21 / 30 = 177.
template <int K>
unsigned char Similarity(const unsigned char* a, const unsigned char* b, int tolerance) {
  if (tolerance < 1) return 0;
  int64_t sum = 0;
  for (int i = 0; i < K; ++i) {
    const int d = std::abs(int(a[i]) - int(b[i]));
    if (d > tolerance || (K == 1 && d >= tolerance)) return 0;
    sum += d;
  }
  // 64-bit, because the tolerance has no upper limit here and K times a large int, multiplied
  // again by 254, would overflow an int.
  const int64_t kt = int64_t{K} * tolerance;
  return static_cast<unsigned char>(254 * (kt - sum) / kt);
}

using SimilarityFn = unsigned char (*)(const unsigned char*, const unsigned char*, int);

// Pixels of the two images beside the current tile pair: one further tile of
// each held locked at a time.
class NeighbourTiles {
 public:
  NeighbourTiles(_RIMAGE* image, int mode, int32_t bitsPerPixel)
      : image_(image), mode_(mode), bits_(bitsPerPixel) {}
  // The address of (x, y): in `current` when it holds the pixel, else in the
  // tile held here; null when that tile cannot be locked.
  uint8_t* At(const WVMTileRef* current, int32_t x, int32_t y) {
    if (RectContains(current->rect, x, y)) {
      return TilePixelAddress(current, x, y, bits_, nullptr);
    }
    if (!guard_.Hold(image_, x, y, mode_)) return nullptr;
    return guard_.Pixel(x, y, bits_, nullptr);
  }
  bool Release() { return guard_.Unlock(); }

 private:
  _RIMAGE* image_;
  int mode_;
  int32_t bits_;
  TileLockGuard guard_;
};

// What stays the same for the whole walk. `area` bounds the writes beside a tile pair: a neighbour
// outside it is not touched.
struct Walk {
  SimilarityFn similarity;
  int tolerance;
  int32_t colourBytes;
  RECT area;
};

// A full pixel is left alone and a written value is at most 255 / 2 = 127. So the pixels that read
// 255 stay the same set during the walk, and a rim pixel made by one centre cannot act as a centre
// itself, in this tile or a later one.
inline void Update(uint8_t* s, const uint8_t* neighbour, const uint8_t* centre, const Walk& w) {
  if (*s == 255) return;
  // Half of at most 254, so h is at most 127. A colour outside the tolerance gives 0, which is not
  // above any stored value, and the pixel stays as it is.
  const unsigned h = w.similarity(neighbour, centre, w.tolerance) / 2u;
  if (h > *s) *s = uint8_t((255u - (255u - *s) * h / 255u) / 2u);
}

// Steps as (dx, dy). Update works from the value it finds, so the order in which centres and
// neighbours are visited can affect the result.
constexpr int kOrder[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                              {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

// The five phases of one common rectangle. False when a tile beside the
// pair cannot be locked.
bool RunPair(const Walk& w, WVMTileRef* soft, WVMTileRef* colour, const RECT& c,
             NeighbourTiles& softNext, NeighbourTiles& colourNext) {
  const int32_t cb = w.colourBytes;
  const auto softAt = [&](int32_t x, int32_t y) { return TilePixelAddress(soft, x, y, 8, nullptr); };
  const auto colourAt = [&](int32_t x, int32_t y) {
    return TilePixelAddress(colour, x, y, cb * 8, nullptr);
  };
  const auto inside = [&](int32_t x, int32_t y) { return RectContains(c, x, y); };
  // A centre's neighbours that lie in the common rectangle.
  const auto centreInside = [&](int32_t x, int32_t y) {
    if (*softAt(x, y) != 255) return;
    const uint8_t* col = colourAt(x, y);
    for (const auto& o : kOrder) {
      const int32_t nx = x + o[0], ny = y + o[1];
      if (inside(nx, ny)) Update(softAt(nx, ny), colourAt(nx, ny), col, w);
    }
  };
  // One neighbour beside the common rectangle.
  bool ok = true;
  const auto outside = [&](int32_t x, int32_t y, int32_t nx, int32_t ny) {
    // After one failed lock the remaining calls do nothing, so the loops below need no exit of
    // their own and still reach the releases at the end.
    if (!ok || *softAt(x, y) != 255) return;
    // Mask and colour go through separate objects, so both addresses can be in use at the same
    // time.
    uint8_t* s = softNext.At(soft, nx, ny);
    const uint8_t* n = colourNext.At(colour, nx, ny);
    if (s == nullptr || n == nullptr) {
      ok = false;
      return;
    }
    Update(s, n, colourAt(x, y), w);
  };
  // 1: interior, through row pointers.
  const int64_t softStride = soft->bytesPerLine, colourStride = colour->bytesPerLine;
  // Byte distances from a centre to its neighbours, for the one-byte mask and for the colour
  // pixels. With 4 colour bytes and a stride of 256, the step (-1, 1) is -4 + 256 = 252.
  int64_t offsets[8][2];
  for (int k = 0; k < 8; ++k) {
    offsets[k][0] = kOrder[k][0] + kOrder[k][1] * softStride;
    offsets[k][1] = int64_t{kOrder[k][0]} * cb + kOrder[k][1] * colourStride;
  }
  // The outermost rows and columns are left out, so all eight neighbours lie in the common
  // rectangle and the fixed offsets stay inside both tiles.
  for (int32_t y = c.bottom + 1; y < c.top; ++y) {
    uint8_t* softRow = softAt(c.left, y);
    const uint8_t* colourRow = colourAt(c.left, y);
    for (int32_t i = 1; i < c.right - c.left; ++i) {
      if (softRow[i] != 255) continue;
      const uint8_t* centre = colourRow + int64_t{i} * cb;
      for (const auto& o : offsets) Update(softRow + i + o[0], centre + o[1], centre, w);
    }
  }
  // 2: border rows; 3: border columns.
  for (int32_t x = c.left; x <= c.right; ++x) centreInside(x, c.bottom);
  // A rectangle one row high has equal top and bottom; without this test its row would be walked
  // twice.
  if (c.top > c.bottom) {
    for (int32_t x = c.left; x <= c.right; ++x) centreInside(x, c.top);
  }
  // The corners were done with the border rows, so the columns start and end one row further in.
  for (int32_t y = c.bottom + 1; y < c.top; ++y) centreInside(c.left, y);
  if (c.right > c.left) {
    for (int32_t y = c.bottom + 1; y < c.top; ++y) centreInside(c.right, y);
  }
  const RECT& a = w.area;
  // 4: the rows below and above.
  for (const int side : {0, 1}) {
    const int32_t row = side == 0 ? c.bottom : c.top;
    const int32_t ny = side == 0 ? c.bottom - 1 : c.top + 1;
    if (ny < a.bottom || ny > a.top) continue;
    for (int32_t x = c.left; x <= c.right; ++x) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        if (x + dx >= c.left && x + dx <= c.right) outside(x, row, x + dx, ny);
      }
    }
    // The diagonal neighbours past the row's ends belong to this phase alone. Phase 5 keeps to the
    // rectangle's own rows, so no pair of centre and neighbour is handled twice.
    if (c.left - 1 >= a.left) outside(c.left, row, c.left - 1, ny);
    if (c.right + 1 <= a.right) outside(c.right, row, c.right + 1, ny);
  }
  // 5: the columns left and right.
  for (const int side : {0, 1}) {
    const int32_t column = side == 0 ? c.left : c.right;
    const int32_t nx = side == 0 ? c.left - 1 : c.right + 1;
    if (nx < a.left || nx > a.right) continue;
    for (int32_t y = c.bottom; y <= c.top; ++y) {
      for (int32_t dy = -1; dy <= 1; ++dy) {
        if (y + dy >= c.bottom && y + dy <= c.top) outside(column, y, nx, y + dy);
      }
    }
  }
  // Both releases run before the results are combined. Inside the && chain the second would be
  // skipped after a failure.
  const bool softReleased = softNext.Release();
  const bool colourReleased = colourNext.Release();
  return ok && softReleased && colourReleased;
}

// Rows count upwards here: bottom is the smallest y and top the largest, so growing adds to top
// and subtracts from bottom.
RECT Grown(const RECT& r) {
  return RECT{r.left - 1, r.top + 1, r.right + 1, r.bottom - 1};
}

}  // namespace

unsigned char ColorSimilarity1(const unsigned char* a, const unsigned char* b, int tolerance) {
  return Similarity<1>(a, b, tolerance);
}
unsigned char ColorSimilarity3(const unsigned char* a, const unsigned char* b, int tolerance) {
  return Similarity<3>(a, b, tolerance);
}
unsigned char ColorSimilarity4(const unsigned char* a, const unsigned char* b, int tolerance) {
  return Similarity<4>(a, b, tolerance);
}

int RIPAntialiasMask(_RS* /*rs*/, _RIMAGE* softMask, _RMASK* selection, _RIMAGE* colourImage,
                     RIPLong x, RIPLong y, RIPLong width, RIPLong height, int tolerance) {
  if (softMask == nullptr || colourImage == nullptr) return 0;
  // No neighbour could gain a value, so this counts as success, even for image types refused
  // below.
  if (tolerance < 1) return 1;
  if (softMask->type != R_IMG_SOFTMASK || !HasTileGrid(softMask) || !HasTileGrid(colourImage)) {
    return 0;
  }
  Walk w{nullptr, tolerance, 0, {}};
  switch (colourImage->type) {
    case R_IMG_RGB24:
    case R_IMG_LAB24: w.similarity = ColorSimilarity3, w.colourBytes = 3; break;
    // Four bytes from pixel to pixel but only three compared, so alpha has no influence on the
    // similarity.
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: w.similarity = ColorSimilarity3, w.colourBytes = 4; break;
    case R_IMG_CMYK32: w.similarity = ColorSimilarity4, w.colourBytes = 4; break;
    case R_IMG_GRAY8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: w.similarity = ColorSimilarity1, w.colourBytes = 1; break;
    default: return 0;
  }
  RECT a = IntersectRects(SaturatedRectFromSize(x, y, width, height), ImageBounds(colourImage));
  a = IntersectRects(a, ImageBounds(softMask));
  if (IsEmptyRect(a)) return 0;
  if (selection != nullptr) {
    RECT box{};
    if (selection->runs == nullptr || GetRunMaskBBox(&box, selection->runs) != 1) return 0;
    // The rim lies one pixel outside the selected pixels, so the box grown by one covers every
    // pixel that can change.
    a = IntersectRects(a, Grown(box));
    if (IsEmptyRect(a)) return 0;
    // The walk looks for its centres in the soft mask and not in the selection, so this has to
    // come before it.
    if (RIPSetMaskToSoftMask(softMask, selection, a.left, a.bottom, RIPLong(RectWidth(a)),
                             RIPLong(RectHeight(a)), 255, 1) != 1) {
      return 0;
    }
  } else {
    RECT box{};
    if (RIPGetSoftMaskBBox(&box, softMask) != 1) return 0;
    a = IntersectRects(a, Grown(box));
    if (IsEmptyRect(a)) return 0;
  }
  w.area = a;
  NeighbourTiles softNext(softMask, R_TILELOCK_READWRITE, 8);
  NeighbourTiles colourNext(colourImage, R_TILELOCK_READ, w.colourBytes * 8);
  const bool walked = ForEachTilePair(
      softMask, PieceLock(R_TILELOCK_READWRITE), colourImage, R_TILELOCK_READ, a, a,
      [](WVMTileRef*, const RECT&, int64_t) { return true; },
      [&](WVMTileRef* soft, WVMTileRef* colour, const RECT& c) {
        return RunPair(w, soft, colour, c, softNext, colourNext);
      });
  return walked ? 1 : 0;
}
