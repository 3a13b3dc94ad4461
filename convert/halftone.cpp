// Amplitude-modulated halftone screens: threshold cells grown in the order
// of a dot shape, repeated in Bayer-ordered copies while small, read
// through a screen turned by any angle in 18.14 fixed point.
#include "convert/halftone.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "convert/bit_writer.h"
#include "convert/dither.h"
#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"

using namespace convert_detail;

namespace {

constexpr int64_t kOne = 16384;  // 1.0 in 18.14 fixed point

// Thresholds of the base cell in visiting order: a cell takes the next
// value on its first visit only.
class CellFiller {
 public:
  CellFiller(int n, uint8_t* cell, std::vector<bool>* seen)
      : n_(n), cell_(cell), seen_(*seen), step_(255 / (n * n)) {
    a_ = int64_t{254 - step_} * kOne;
    d_ = static_cast<int64_t>(static_cast<double>(254 - step_) / (n * n) * kOne);
  }
  void Visit(int row, int column) {
    const size_t at = static_cast<size_t>(row) * n_ + column;
    // The value moves on only for a new cell, so shapes may pass over a cell repeatedly and the
    // order of first visits alone decides the thresholds. Early cells get high thresholds and are
    // therefore the last to turn white as gray rises. Row and column must lie in 0 to n - 1.
    if (seen_[at]) return;
    seen_[at] = true;
    cell_[at] = static_cast<uint8_t>(a_ / kOne);
    a_ -= d_;
  }
  // The eight images of (r, k) under the cell's symmetries.
  void Visit8(int r, int k) {
    // With n = 4, (3, 2) reaches (3, 2), (0, 1), (3, 1), (0, 2), then the same pairs with row and
    // column swapped. The sequence is part of the screen, since each new cell takes the next lower
    // threshold.
    const int mr = n_ - 1 - r, mk = n_ - 1 - k;
    Visit(r, k), Visit(mr, mk), Visit(r, mk), Visit(mr, k);
    Visit(k, r), Visit(mk, mr), Visit(k, mr), Visit(mk, r);
  }
  int step() const { return step_; }

 private:
  int n_;
  uint8_t* cell_;
  std::vector<bool>& seen_;
  int step_;
  int64_t a_, d_;
};

void SquareRing(CellFiller& f, int a, int h) {
  // Goes from coarse to fine so that a ring fills evenly. For h = 8 and a = 11 the steps 4, 2, 1
  // first reach k = 8, then 10, then 9 and 11; the last step of 1 leaves no gap.
  for (int s = a - h + 1; s > 0; s /= 2) {
    for (int k = h; k <= a; k += s) f.Visit8(a, k);
  }
}

void FillBase(int shape, int n, CellFiller& f) {
  const int h = n / 2;
  switch (shape) {
    case 1:
      // From the middle outward: the centre keeps the highest thresholds and stays black longest.
      // Shape 4 runs the same rings inward, so its centre turns white first.
      for (int a = h; a <= n - 1; ++a) SquareRing(f, a, h);
      break;
    case 4:
      for (int a = n - 1; a >= h; --a) SquareRing(f, a, h);
      break;
    case 2: {
      const int mh = n - 1 - h;
      f.Visit(h, h), f.Visit(mh, mh), f.Visit(h, mh), f.Visit(mh, h);
      // Circles of growing radius, traced over one octant in integers and mirrored by Visit8. For
      // r = 2 the offsets visited are (2, 0), (2, 1) and (1, 1).
      for (int r = 1;; ++r) {
        bool passed = false;
        int x = 0, y = r, d = r, u = 2 * r - 1;
        do {
          if (h + y < n) f.Visit8(h + y, h + x), passed = true;
          d -= 2 * x + 1;
          if (d < 0) {
            --y;
            if (h + y < n && h + x < n) f.Visit8(h + y, h + x), passed = true;
            d += u;
            u -= 2;
          }
          ++x;
        } while (x <= y);
        // Circles that leave the cell at its sides can still fill the corners, so the loop ends
        // only with one that has no point inside.
        if (!passed) break;
      }
      break;
    }
    default: {  // 3: lines along the cell's rows
      int row = h;
      // The row swings around the middle with growing jumps: for n = 4 it takes 2, 1, 3, 0 and
      // then leaves the cell at 4.
      for (int distance = 1; row >= 0 && row < n; ++distance) {
        for (int s = h; s > 0; s /= 2) {
          for (int column = 0; column < n; column += s) f.Visit(row, column);
        }
        row += distance % 2 ? -distance : distance;
      }
      break;
    }
  }
}

int Wrap(int64_t v, int64_t period) {
  // The remainder takes the sign of v, so a negative position needs one more period: -3 in a
  // period of 8 becomes 5.
  int64_t m = v % period;
  if (m < 0) m += period;
  return static_cast<int>(m);
}

}  // namespace

uint8_t* BuildHalftoneCell(int shape, int* size) {
  if (!size || *size < 2 || *size > 100 || shape < 1 || shape > 4) return nullptr;
  const int n = *size;
  std::vector<uint8_t> base(static_cast<size_t>(n) * n, 0);
  std::vector<bool> seen(base.size(), false);
  CellFiller filler(n, base.data(), &seen);
  FillBase(shape, n, filler);
  // Small cells offer few thresholds, so the cell is repeated k times each way until it holds at
  // least 257 cells or k is 8. A size of 4 gives k = 8 and a 32 x 32 cell; a size of 17 already
  // has 289 and stays single.
  int k = 1;
  while ((n * k) * (n * k) < 257 && k < 8) k *= 2;
  const int big = n * k, spacing = 8 / k, step = filler.step();
  auto* cell = static_cast<uint8_t*>(RipMalloc(static_cast<size_t>(big) * big));
  if (!cell) return nullptr;
  for (int cy = 0; cy < k; ++cy) {
    for (int cx = 0; cx < k; ++cx) {
      const int b = BayerScreen8.matrix[cy * spacing * 8 + cx * spacing];
      // Raises each copy by a fraction of one threshold step, rounded to nearest, so that the
      // copies do not all switch at the same gray. With n = 4, spacing 1 and b = 10 it is (150 +
      // 32) / 64 = 2.
      const int offset = (b * step * spacing * spacing + 32) / 64;
      for (int r = 0; r < n; ++r) {
        uint8_t* out = cell + static_cast<size_t>(cy * n + r) * big + cx * n;
        for (int c = 0; c < n; ++c) out[c] = static_cast<uint8_t>(base[size_t(r) * n + c] + offset);
      }
    }
  }
  *size = big;
  return cell;
}

int HalftoneRowsToBW(int width, int rows, uint8_t* dst, int dstStride, const uint8_t* src,
                     int srcStride, int x, int y, const uint8_t* cell, int cellStride,
                     int cellWidth, int cellHeight, int angle, int dstBitOffset) {
  const double a = angle * 3.14159265 / 180;
  const auto c = static_cast<int64_t>(kOne * std::cos(a));
  const auto s = static_cast<int64_t>(kOne * std::sin(a));
  const int64_t spanU = int64_t{cellWidth} * kOne, spanV = int64_t{cellHeight} * kOne;
  // The block's first pixel turned into screen coordinates and cut to whole cell pixels. Starting
  // from the destination position keeps the screen's phase tied to the image and not to the block.
  const auto p = static_cast<int64_t>(x * std::cos(a) + y * std::sin(a));
  const auto q = static_cast<int64_t>(y * std::cos(a) - x * std::sin(a));
  int64_t rowU = Wrap(p, cellWidth) * kOne, rowV = Wrap(q, cellHeight) * kOne;
  // One correction is enough, because a step is at most one cell pixel in size and so cannot pass
  // a whole span.
  const auto wrap = [](int64_t v, int64_t span) {
    return v < 0 ? v + span : v >= span ? v - span : v;
  };
  for (int k = 0; k < rows; ++k) {
    const uint8_t* g = src + int64_t{srcStride} * k;
    BitRowWriter out(dst + int64_t{dstStride} * k, dstBitOffset);
    int64_t u = rowU, v = rowV;
    for (int i = 0; i < width; ++i) {
      // Both coordinates are kept within 0 to span - 1, so the shifted values index inside the
      // cell. The comparison is strict, so gray 0 stays black everywhere.
      out.Put(cell[(v >> 14) * cellStride + (u >> 14)] < g[i]);
      u = wrap(u + c, spanU);
      v = wrap(v - s, spanV);
    }
    out.Finish();
    // Each row starts from the previous row's start, not its end. One row up moves by (s, c), at
    // right angles to the pixel step (c, -s).
    rowU = wrap(rowU + s, spanU);
    rowV = wrap(rowV + c, spanV);
  }
  return 1;
}

int RIPSetBWFromGrayWithHalftone(_RIMAGE* dst, RIPLong dx, RIPLong dy, _RIMAGE* src, RIPLong sx,
                                 RIPLong sy, RIPLong width, RIPLong height, int shape, int angle,
                                 int cellSize) {
  int size = cellSize;
  // Built first, which also checks shape and size. From here on size is the side of the finished
  // cell, not the requested one.
  std::unique_ptr<uint8_t, void (*)(void*)> cell(BuildHalftoneCell(shape, &size), std::free);
  if (!cell) return 0;
  if (!src || !dst || dst->type != R_IMG_BW1 ||
      (src->type != R_IMG_GRAY8 && src->type != R_IMG_SPOT8)) {
    return 0;
  }
  if (!HasTileGrid(dst) || !HasTileGrid(src)) return 0;
  if (width < 1 || height < 1) return 1;
  const RECT wanted =
      IntersectRects(SaturatedRectFromSize(dx, dy, width, height), ImageBounds(dst));
  if (IsEmptyRect(wanted)) return 1;
  // Added to a destination coordinate this gives the source coordinate: with dx = 100 and sx = 30
  // the shift is -70. It is 64-bit because the difference may not fit the coordinate type.
  const int64_t shiftX = int64_t{sx} - dx, shiftY = int64_t{sy} - dy;
  const bool ok = ForEachTilePiece(
      dst, wanted, R_TILELOCK_READWRITE, [&](WVMTileRef* dstTile, const RECT& piece) {
        const RECT shifted{SaturateInt32(piece.left + shiftX), SaturateInt32(piece.top + shiftY),
                           SaturateInt32(piece.right + shiftX),
                           SaturateInt32(piece.bottom + shiftY)};
        const RECT from = IntersectRects(shifted, ImageBounds(src));
        // Destination pixels with no source beneath them keep their values, and this counts as
        // success.
        if (IsEmptyRect(from)) return true;
        return ForEachTilePiece(
            src, from, R_TILELOCK_READ, [&](WVMTileRef* srcTile, const RECT& block) {
              // The block is in source coordinates; the shift is taken off again to find its
              // place, and its screen phase, in the destination.
              const auto bx = static_cast<int32_t>(block.left - shiftX);
              const auto by = static_cast<int32_t>(block.bottom - shiftY);
              uint32_t bit = 0;
              uint8_t* d = TilePixelAddress(dstTile, bx, by, 1, &bit);
              const uint8_t* s = TilePixelAddress(srcTile, block.left, block.bottom, 8, nullptr);
              return HalftoneRowsToBW(static_cast<int>(RectWidth(block)),
                                      static_cast<int>(RectHeight(block)), d,
                                      static_cast<int>(dstTile->bytesPerLine), s,
                                      static_cast<int>(srcTile->bytesPerLine), bx, by, cell.get(),
                                      size, size, size, angle, static_cast<int>(bit)) == 1;
            });
      });
  return ok ? 1 : 0;
}
