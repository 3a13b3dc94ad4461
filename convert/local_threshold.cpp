// The local threshold: within each source tile piece the count of white
// pixels follows the piece's mean gray, and is shared out between the two
// halves of each rectangle by their sums of gray until every rectangle is
// one pixel.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "convert/whole_image.h"
#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/rs/colour_context.h"
#include "core/tiles/tile_grid.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/colormap.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"

namespace {

// Turns 8-bit gray into one-bit pixels, piece by piece. LocalThresholdGrayToBW clips the block to
// both images, walks the source tiles it meets, and gives each piece a number of white pixels. A
// ring of Work items then spreads that number: an item is taken from the front, cut in two, and
// its halves go to the back until they are single pixels, which are drawn. Other sources first
// pass through a gray temporary, and the table at the end picks between the two ways.
struct Work {
  RECT r;  // source coordinates, inclusive, top the larger y
  uint32_t count;
};

// The queue is a raw block from RipMalloc and Work has no destructor, so std::free is enough to
// give it back.
struct FreeWork {
  void operator()(Work* p) const { std::free(p); }
};

int64_t Pixels(const RECT& r) { return RectWidth(r) * RectHeight(r); }

}  // namespace

// Rows add up in 32 bits and the total in 64; `bytesPerLine` is the step between rows and may
// exceed `width`.
uint64_t SumGrayBlock(const uint8_t* first, int32_t width, int32_t rows, int32_t bytesPerLine) {
  uint64_t sum = 0;
  for (int32_t k = 0; k < rows; ++k) {
    const uint8_t* p = first + int64_t{bytesPerLine} * k;
    uint32_t row = 0;  // 255 * width fits
    for (int32_t i = 0; i < width; ++i) row += p[i];
    sum += row;
  }
  return sum;
}

QMKRIP_WHOLE_IMAGE(LocalThresholdGrayToBW) {
  if (!rs || !dst || !src || !HasTileGrid(src) || !src->tiles[0]) return 0;
  // The offset is what rounds the counts: intensity 100 gives 0.5, round to nearest. The cap of
  // 0.99 keeps it below one whole pixel, so an all-black piece gets no white pixel.
  const double offset = std::min(0.99, static_cast<double>(rs->ditherIntensity) / 200.0);
  const ColorSystem::ColorContext& context = PaintColourContext(rs);
  // Index 0 is black and 1 is white, converted to the destination's colour once here so that the
  // pixel loop needs no conversion.
  CLR_COLORSPEC colours[2];
  for (int white = 0; white < 2; ++white) {
    const CLR_COLORSPEC bw = CLR_COLORSPEC::MakeBW(white);
    if (!RIPConvertColorForImage(context, &colours[white], dst, &bw)) return 0;
  }
  const RECT& first = src->tiles[0][0].rect;
  // Queued rectangles are disjoint and hold at least one pixel each, so there are never more of
  // them than pixels in the piece. The first tile's area plus one is therefore enough for each
  // tile that is no larger.
  const int64_t capacity = Pixels(first) + 1;
  if (capacity < 2 || static_cast<uint64_t>(capacity) > SIZE_MAX / sizeof(Work)) return 0;
  std::unique_ptr<Work, FreeWork> queue(
      static_cast<Work*>(RipMalloc(static_cast<size_t>(capacity) * sizeof(Work))));
  if (!queue) return 0;

  // Clip to both images; the shift between them stays.
  const int64_t shiftX = int64_t{sx} - dx, shiftY = int64_t{sy} - dy;
  // Example: dx = -3 with sx = 0 gives shiftX = 3, so x0 becomes 0, w loses 3 and srcX starts at
  // 3. From here on only source coordinates are kept; destination ones come back by subtracting
  // the shift.
  int64_t x0 = dx, y0 = dy, w = width, h = height;
  if (x0 < 0) w += x0, x0 = 0;
  if (y0 < 0) h += y0, y0 = 0;
  w = std::min<int64_t>(w, dst->width - x0);
  h = std::min<int64_t>(h, dst->height - y0);
  int64_t srcX = x0 + shiftX, srcY = y0 + shiftY;
  if (srcX < 0) w += srcX, srcX = 0;
  if (srcY < 0) h += srcY, srcY = 0;
  w = std::min<int64_t>(w, src->width - srcX);
  h = std::min<int64_t>(h, src->height - srcY);
  // A block clipped away to nothing counts as success, not failure.
  if (w < 1 || h < 1) return 1;
  const RECT area = IntersectRects(SaturatedRectFromSize(srcX, srcY, w, h), src->clipRect);
  if (IsEmptyRect(area)) return 1;

  TileLockGuard guard;
  const int32_t firstRow = area.bottom / src->tileHeight, lastRow = area.top / src->tileHeight;
  const int32_t firstColumn = area.left / src->tileWidth, lastColumn = area.right / src->tileWidth;
  for (int32_t row = firstRow; row <= lastRow; ++row) {
    for (int32_t column = firstColumn; column <= lastColumn; ++column) {
      if (row >= src->numYTiles || column >= src->numXTiles || !src->tiles[row]) return 0;
      WVMTileRef* tile = &src->tiles[row][column];
      if (!guard.Lock(tile, R_TILELOCK_READ)) return 0;
      const RECT piece = IntersectRects(area, tile->rect);
      if (IsEmptyRect(piece)) continue;
      const auto bpl = static_cast<int32_t>(tile->bytesPerLine);
      const auto sum = [&](const RECT& r) {
        return SumGrayBlock(TilePixelAddress(tile, r.left, r.bottom, 8, nullptr),
                            static_cast<int32_t>(RectWidth(r)), static_cast<int32_t>(RectHeight(r)),
                            bpl);
      };
      const int64_t a = Pixels(piece);
      if (a + 1 > capacity) return 0;  // a grid of unequal tiles
      const double t = static_cast<double>(sum(piece));
      // About a * mean / 255. For 100 pixels of gray 128: 12800 * 101 / 25501 = 50.7, and with
      // offset 0.5 the count is 51. All white comes out slightly above a, hence the cap in the
      // next step.
      const double share =
          t * ((static_cast<double>(a) + 1) / (255.0 * static_cast<double>(a) + 1)) + offset;
      const int64_t n = std::min<int64_t>(a, static_cast<int64_t>(std::max(0.0, share)));
      size_t head = 0, size = 0;
      const auto cap = static_cast<size_t>(capacity);
      // Writes behind the last item, wrapping at `cap`; there is no check for a full ring, so the
      // bound on `capacity` has to hold.
      const auto push = [&](const RECT& r, int64_t count) {
        queue.get()[(head + size) % cap] = Work{r, static_cast<uint32_t>(count)};
        ++size;
      };
      push(piece, n);
      while (size > 0) {
        // A copy, because the pushes below may reuse this slot.
        const Work item = queue.get()[head];
        head = (head + 1) % cap, --size;
        const RECT& r = item.r;
        // A count never exceeds its rectangle's area, so here it is 0 or 1.
        if (r.left == r.right && r.top == r.bottom) {
          const auto x = static_cast<RIPLong>(r.left - shiftX);
          const auto y = static_cast<RIPLong>(r.bottom - shiftY);
          rs->curPos = POINT{x, y};
          if (!SetPixelROP(dst, x, y, &colours[item.count != 0 ? 1 : 0], rs->opacity, rs->rop,
                           context)) {
            return 0;
          }
          continue;
        }
        // The longer side is cut, and on a tie the width, so neither half is ever empty. Columns
        // 0..4 give m = 2: A takes 3..4 and B takes 0..2.
        RECT first = r, second = r;  // A, then B
        if (r.right - r.left < r.top - r.bottom) {
          const int32_t m = static_cast<int32_t>((int64_t{r.top} + r.bottom) / 2);
          first.top = m;
          second.bottom = m + 1;
        } else {
          const int32_t m = static_cast<int32_t>((int64_t{r.left} + r.right) / 2);
          first.left = m + 1;
          second.right = m;
        }
        const uint64_t tA = sum(first), tB = sum(second);
        const int64_t aA = Pixels(first), aB = Pixels(second);
        int64_t nA = 0;
        if (tA + tB != 0) {
          // A's share by gray, rounded with the offset: count 3 with sums 600 and 200 gives 2.25 +
          // 0.5, so A gets 2 and B gets 1. When both sums are 0, B is filled first.
          const double v =
              static_cast<double>(tA) * item.count / static_cast<double>(tA + tB) + offset;
          nA = std::min<int64_t>(aA, static_cast<int64_t>(std::max(0.0, v)));
        }
        int64_t nB = int64_t{item.count} - nA;
        // What B cannot hold goes back to A. It fits there, since the count is at most aA + aB,
        // and nA + nB stays equal to the count.
        if (nB > aB) nB = aB, nA = int64_t{item.count} - aB;
        push(first, nA);
        push(second, nB);
      }
    }
  }
  // A failed unlock fails the conversion even though the pixels are already drawn.
  return guard.Unlock() ? 1 : 0;
}

// The gray temporary is then the source of LocalThresholdGrayToBW, so both ways share one
// threshold.
QMKRIP_WHOLE_IMAGE(LocalThresholdViaGrayToBW) {
  return ConvertViaTemporary(rs, dst, dx, dy, width, height, src, sx, sy, R_IMG_GRAY8,
                             LocalThresholdGrayToBW);
}

// Rows by source class: only one-bit destinations.
#define QMKRIP_TABLE_ROW(toBW)                                                             \
  {                                                                                        \
    nullptr, nullptr, nullptr, toBW, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, \
        nullptr, nullptr, nullptr                                                          \
  }
// Only the fourth column is filled, and one-bit, paletted 1 and 4, float and CMYK64 sources have
// no converter at all.
const ConverterTable ConvertTableLocalThreshold = {
    QMKRIP_TABLE_ROW(LocalThresholdViaGrayToBW),  // RGB
    QMKRIP_TABLE_ROW(LocalThresholdViaGrayToBW),  // CMYK
    QMKRIP_TABLE_ROW(LocalThresholdGrayToBW),     // gray
    QMKRIP_TABLE_ROW(nullptr),                    // one bit
    QMKRIP_TABLE_ROW(LocalThresholdViaGrayToBW),  // paletted 8
    QMKRIP_TABLE_ROW(LocalThresholdViaGrayToBW),  // Lab
    QMKRIP_TABLE_ROW(nullptr),                    // paletted 1, 4
    QMKRIP_TABLE_ROW(LocalThresholdViaGrayToBW),  // RGB48
    QMKRIP_TABLE_ROW(LocalThresholdViaGrayToBW),  // gray16
    QMKRIP_TABLE_ROW(nullptr),                    // float
    QMKRIP_TABLE_ROW(nullptr),                    // CMYK64
    QMKRIP_TABLE_ROW(LocalThresholdViaGrayToBW),  // RGBA
    QMKRIP_TABLE_ROW(LocalThresholdViaGrayToBW),  // BGRA
};
