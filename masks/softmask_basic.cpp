// Soft masks: creation, values set from masks, values and rectangles, the on
// test, thresholding, run-length masks made from them, the bounding box and
// their own run encoding.
#include <cstdint>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/mask/mask_encode.h"
#include "core/mask/run_table.h"
#include "core/progress/progress.h"
#include "core/tiles/tile_grid.h"
#include "masks/softmask.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/rop.h"
#include "qmkrip/tiles.h"

_RIMAGE* CreateSoftMaskImage(int64_t width, int64_t height) {
  if (width < 1 || height < 1 || !FitsInt32(width) || !FitsInt32(height)) return nullptr;
  return RIPCreateImageEx2(R_IMG_SOFTMASK, width, height, 0, 0, 1, nullptr, nullptr);
}

bool IsBytePerPixelMask(const _RIMAGE* image) {
  return IsCoverageImage(image) && HasTileGrid(image);
}

int RefreshSoftMaskEncoding(_RIMAGE* softMask, const RECT* rect) {
  if (!softMask || !softMask->rleMask) return 1;
  if (rect && IsEmptyRect(*rect)) return 1;
  return EncodeSoftMaskRuns(softMask, rect);
}

namespace {

// Paints gray `value` into the w x h rectangle at (x, y) through the soft
// mask's own clip rectangle, mask and alpha image (the identity mapping of
// the temporary render state makes the logical rectangle the device one).
int FillGray(_RS* rs, _RIMAGE* softMask, const RECT& rect, uint8_t value) {
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(value);
  return RIPScanlineROP(rs, softMask, rect.left, rect.bottom, RectWidth(rect), RectHeight(rect),
                        nullptr, nullptr, nullptr, nullptr, &gray, RIPROP_COPY);
}

// v < threshold becomes 0, any other value 255. Blocks of a fixed length let
// the compiler keep the comparison in vector registers.
void ThresholdBytes(uint8_t* p, int64_t count, uint8_t threshold) {
  constexpr int kBlock = 32;
  int64_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    for (int k = 0; k < kBlock; ++k) {
      p[i + k] = static_cast<uint8_t>(p[i + k] >= threshold ? 255 : 0);
    }
  }
  for (; i < count; ++i) p[i] = static_cast<uint8_t>(p[i] >= threshold ? 255 : 0);
}

}  // namespace

_RIMAGE* RIPCreateSoftMaskFromMask(_RMASK* mask, unsigned char value) {
  if (!mask) return nullptr;
  _RIMAGE* softMask = CreateSoftMaskImage(mask->width, mask->height);
  if (!softMask) return nullptr;
  if (RIPSetMaskToSoftMask(softMask, mask, 0, 0, mask->width, mask->height, value, 1) == 0) {
    RIPDestroyImage(softMask);
    return nullptr;
  }
  return softMask;
}

int RIPSetMaskToSoftMask(_RIMAGE* softMask, _RMASK* mask, RIPLong x, RIPLong y, RIPLong w,
                         RIPLong h, unsigned char value, int clearFirst) {
  TempRenderState rs;
  if (!rs) return 0;
  RECT rect;
  if (!softMask || !HasTileGrid(softMask) || w < 1 || h < 1) return 1;
  if (!RectFromSize(x, y, w, h, &rect)) return 0;
  int ok = 1;
  if (clearFirst != 0) ok = FillGray(rs.get(), softMask, rect, 0);
  // The given mask stands in for the soft mask's own one during the fill;
  // the own one comes back at the rectangle it had.
  _RMASK* own = softMask->mask;
  const RECT ownRect = softMask->maskRect;
  (void)RIPSetMask(softMask, mask);
  if (ok) ok = FillGray(rs.get(), softMask, rect, value);
  (void)RIPSetMask(softMask, own);
  softMask->maskRect = ownRect;
  return ok != 0 ? 1 : 0;
}

int RIPSetValueToSoftMask(_RIMAGE* softMask, unsigned char value) {
  if (!softMask) return 0;
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(value);
  if (RIPClearImage(nullptr, softMask, &gray) == 0) return 0;
  if (softMask->rleMask) return FillMaskRows(softMask->rleMask, value, softMask);
  return 1;
}

int RIPSetSoftMaskRect(_RIMAGE* softMask, RIPLong x32, RIPLong y32, RIPLong w32, RIPLong h32,
                       unsigned char value) {
  int64_t x = x32, y = y32, w = w32, h = h32;
  TempRenderState rs;
  if (!rs) return 0;
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  if (!softMask || !HasTileGrid(softMask) || w < 1 || h < 1) return 1;
  RECT rect;
  if (!RectFromSize(x, y, w, h, &rect)) return 0;
  rect = IntersectRects(rect, ImageBounds(softMask));
  if (IsEmptyRect(rect)) return 1;
  if (FillGray(rs.get(), softMask, rect, value) == 0) return 0;
  return RefreshSoftMaskEncoding(softMask, &rect);
}

int RIPIsSoftMaskPixelON(_RIMAGE* image, RIPLong x, RIPLong y, unsigned char threshold) {
  if (!image ||
      (image->type != R_IMG_SOFTMASK && image->type != R_IMG_SPOT8 && image->type != R_IMG_GRAY8)) {
    return 0;
  }
  if (!IsBytePerPixelMask(image) || x < 0 || y < 0 || x >= image->width || y >= image->height) {
    return 0;
  }
  TileLockGuard guard;
  if (!guard.Hold(image, x, y, R_TILELOCK_READ_SOLID)) return 0;
  const CLR_COLORSPEC* colour = RIPGetTileColor(guard.tile());
  const uint8_t value =
      colour ? colour->GetGray()
             : *guard.Pixel(static_cast<int32_t>(x), static_cast<int32_t>(y), 8, nullptr);
  if (!guard.Unlock()) return 0;
  return value > threshold ? 1 : 0;
}

int RIPSoftMaskThreshold(_RS* rs, _RIMAGE* softMask, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                         unsigned char threshold) {
  if (!softMask) return 1;
  if (!IsBytePerPixelMask(softMask)) return 0;
  if (w < 1 || h < 1) return 1;
  RECT rect;
  if (!RectFromSize(x, y, w, h, &rect)) return 0;
  rect = IntersectRects(IntersectRects(rect, softMask->clipRect), ImageBounds(softMask));
  if (IsEmptyRect(rect)) return 1;
  const int64_t columns = rect.right / softMask->tileWidth - rect.left / softMask->tileWidth + 1;
  const int64_t total = columns * h;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, static_cast<uint32_t>(total > UINT32_MAX ? UINT32_MAX : total));
  bool cancelled = false;
  const bool walked = ForEachTilePiece(
      softMask, rect, PieceLock(R_TILELOCK_READWRITE), [&](WVMTileRef* tile, const RECT& piece) {
        const int64_t count = RectWidth(piece);
        for (int32_t row = piece.bottom; row <= piece.top; ++row) {
          if (StepProgressTracker(&tracker) != 0) {
            cancelled = true;
            return false;
          }
          uint8_t* p = TileRowAddress(tile, row) + (piece.left - tile->rect.left);
          ThresholdBytes(p, count, threshold);
        }
        return true;
      });
  return walked && !cancelled ? 1 : 0;
}

_RMASK* RIPCreateMaskFromSoftMask(_RIMAGE* softMask, RECT* rect, unsigned char threshold) {
  if (!softMask || softMask->type != R_IMG_SOFTMASK || !IsBytePerPixelMask(softMask)) {
    return nullptr;
  }
  RECT area = IntersectRects(ImageBounds(softMask), softMask->clipRect);
  if (rect) area = IntersectRects(area, *rect);
  if (IsEmptyRect(area)) return nullptr;
  _RMASK* mask = RIPCreateMask(RectWidth(area), RectHeight(area));
  if (!mask) return nullptr;
  // The mask's own threshold and kind describe how it was made, not how
  // this encoding classified the values: they stay as they were.
  const bool hadTable = mask->runs != nullptr;
  const uint32_t kind = hadTable ? mask->runs->sourceKind : 0;
  const uint8_t ownThreshold = hadTable ? mask->runs->threshold : 128;
  if (EncodeMaskFromSoftMask(mask, softMask, threshold, &area) == 0) {
    RIPDestroyMask(mask);
    return nullptr;
  }
  if (hadTable && mask->runs) {
    mask->runs->sourceKind = kind;
    mask->runs->threshold = ownThreshold;
  }
  return mask;
}

int RIPGetSoftMaskBBox(RECT* out, _RIMAGE* softMask) {
  if (!softMask) return 0;
  const _RLEMASK* table = softMask->rleMask;
  if (!table || !table->rows) {
    const CLR_COLORSPEC zero = CLR_COLORSPEC::MakeGRAY(0);
    return RIPGetImageBBox(softMask, out, 0, 0, softMask->width, softMask->height, &zero, &zero);
  }
  const int32_t width = static_cast<int32_t>(table->width);
  int32_t left = width - 1, right = 0, bottom = table->rowCount - 1, top = 0;
  bool any = false;
  for (int32_t y = 0; y < table->rowCount; ++y) {
    const RLEROW& row = table->rows[y];
    int32_t lead = 0, i = 0;
    for (; i < row.count && row.runs[i].state == RLE_CLEAR; ++i) lead += row.runs[i].length;
    if (i == row.count) continue;
    int32_t trail = 0;
    for (int32_t j = row.count - 1; j > i && row.runs[j].state == RLE_CLEAR; --j) {
      trail += row.runs[j].length;
    }
    const int32_t first = lead;
    int32_t last = width - 1 - trail;
    // The encoder keeps groups of four bytes partial whole, so a partial
    // run may end in up to three zeros: the last non-zero byte of the row's
    // last partial run gives the exact edge. A run whose bytes are all 0 by
    // now (a stale encoding) keeps its whole length.
    int32_t lastRun = row.count - 1;
    while (lastRun > i && row.runs[lastRun].state == RLE_CLEAR) --lastRun;
    const RLERUN& end = row.runs[lastRun];
    if (end.state == RLE_PARTIAL && end.tile) {
      TileLockGuard guard;
      if (!guard.Lock(end.tile, R_TILELOCK_READ_SOLID)) return 0;
      if (!RIPGetTileColor(end.tile)) {
        const uint8_t* p = end.tile->data + end.offset;
        int32_t k = end.length - 1;
        while (k > 0 && p[k] == 0) --k;
        if (p[k] != 0) last -= end.length - 1 - k;
      }
      if (!guard.Unlock()) return 0;
    }
    if (first < left) left = first;
    if (last > right) right = last;
    if (y < bottom) bottom = y;
    top = y;
    any = true;
  }
  if (any && top >= bottom) {
    if (out) *out = RECT{left, top, right, bottom};
    return 1;
  }
  if (out) *out = kEmptyRect;
  return 0;
}

int RIPEncodeSoftMask(_RIMAGE* softMask, RECT* rect) {
  if (!IsBytePerPixelMask(softMask)) return 0;
  RECT area = IntersectRects(softMask->clipRect, ImageBounds(softMask));
  if (rect) area = IntersectRects(area, *rect);
  const bool made = softMask->rleMask == nullptr;
  if (made &&
      ResetRLEMask(&softMask->rleMask, softMask->width, softMask->height, softMask, 0) == 0) {
    return 0;
  }
  if (IsEmptyRect(area)) return 1;
  if (EncodeSoftMaskRuns(softMask, &area) != 0) return 1;
  if (made) {
    FreeRunTable(softMask->rleMask);
    softMask->rleMask = nullptr;
  }
  return 0;
}

namespace {

// Whether `tile` is one of the soft mask's tile references.
bool IsTileOf(const _RIMAGE* softMask, const WVMTileRef* tile) {
  for (int32_t ty = 0; ty < softMask->numYTiles; ++ty) {
    const WVMTileRef* first = softMask->tiles[ty];
    if (first && tile >= first && tile < first + softMask->numXTiles) return true;
  }
  return false;
}

// Whether the encoding was made for this soft mask: its size, kind and
// threshold, rows that span the width and partial runs naming its tiles
// within their data.
bool EncodingFits(const _RIMAGE* softMask, const _RLEMASK* table) {
  if (!HasTileGrid(softMask) || table->sourceKind != 1 || table->threshold != 0 ||
      table->width != static_cast<uint32_t>(softMask->width) ||
      table->rowCount != softMask->height || !table->rows) {
    return false;
  }
  for (int32_t y = 0; y < table->rowCount; ++y) {
    const RLEROW& row = table->rows[y];
    if (row.count < 1 || !row.runs || row.count > row.capacity) return false;
    int64_t sum = 0;
    for (int32_t i = 0; i < row.count; ++i) {
      const RLERUN& run = row.runs[i];
      if (run.length < 1 || run.state > RLE_PARTIAL) return false;
      if (run.state == RLE_PARTIAL) {
        if (!run.tile || !IsTileOf(softMask, run.tile)) return false;
        const WVMTileRef* tile = run.tile;
        const int64_t x = sum;
        if (y < tile->rect.bottom || y > tile->rect.top || x < tile->rect.left ||
            x + run.length - 1 > tile->rect.right ||
            run.offset + int64_t{run.length} >
                RectHeight(tile->rect) * int64_t{tile->bytesPerLine}) {
          return false;
        }
      }
      sum += run.length;
    }
    if (sum != softMask->width || row.length != sum) return false;
  }
  return true;
}

}  // namespace

_RLEMASK* RIPSetSoftMaskEncoding(_RIMAGE* softMask, _RLEMASK* encoding) {
  if (!softMask) return nullptr;
  // An encoding made for another mask would index rows and tiles outside
  // this one: it is handed back to the caller, who keeps it.
  if (encoding && !EncodingFits(softMask, encoding)) return encoding;
  _RLEMASK* old = softMask->rleMask;
  softMask->rleMask = encoding;
  return old;
}

int RIPFreeSoftMaskEncoding(_RIMAGE* softMask, _RLEMASK* encoding) {
  if (!softMask && !encoding) return 0;
  if (softMask && softMask->rleMask) {
    if (softMask->rleMask == encoding) encoding = nullptr;
    FreeRunTable(softMask->rleMask);
    softMask->rleMask = nullptr;
  }
  if (encoding) FreeRunTable(encoding);
  return 1;
}
