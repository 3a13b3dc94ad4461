// The aliased line driver: run-length slice lines painted run by run into
// the image's tiles (the direct path), or, when the image has a run-length
// mask or an alpha image, row by row through the row walker (the masked
// path). Both paths visit only the rows of the line inside the clip
// rectangle, each starting in closed form, and paint the same pixels.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/rs/colour_context.h"
#include "core/tiles/tile_grid.h"
#include "paint/masks/mask_set.h"
#include "paint/painter/painter.h"
#include "primitives/internal.h"
#include "primitives/line_steps.h"
#include "primitives/span_paint.h"
#include "primitives/prim_common.h"
#include "qmkrip/coords.h"
#include "qmkrip/draw.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

bool ImageClipRect(const _RIMAGE* image, RECT* out) {
  if (!image || image->width < 1 || image->height < 1) return false;
  const RECT bounds{0, image->height - 1, image->width - 1, 0};
  *out = IntersectRects(bounds, image->clipRect);
  return !IsEmptyRect(*out);
}

namespace {

struct LinePainter {
  SpanPainter spans;
  LineRows* rows = nullptr;
  RECT clip{};
  bool failed = false;
};

int DirectRows(LinePainter& lp) {
  LineRows& rows = *lp.rows;
  const int64_t y0 = std::max<int64_t>(rows.bottom(), lp.clip.bottom);
  const int64_t y1 = std::min<int64_t>(rows.top(), lp.clip.top);
  if (y0 > y1) return 1;
  rows.Seek(y0);
  for (int64_t y = y0; y <= y1; ++y) {
    int64_t lo, hi;
    if (!rows.Row(y, &lo, &hi)) continue;
    lo = std::max<int64_t>(lo, lp.clip.left);
    hi = std::min<int64_t>(hi, lp.clip.right);
    if (lo > hi) continue;
    if (!lp.spans.Paint(lo, y, hi - lo + 1, nullptr)) return 0;
  }
  return 1;
}

// ---- Masked path: row-walker callbacks -------------------------------------

int BeginLineRows(void* user, const RECT* walked) {
  auto* lp = static_cast<LinePainter*>(user);
  lp->rows->Seek(std::max<int64_t>(walked->bottom, lp->rows->bottom()));
  return 1;
}

void LineRowDone(void*) {}

int PaintLineRow(void* user, int x, int y, int count, const uint8_t* coverage) {
  auto* lp = static_cast<LinePainter*>(user);
  if (y < lp->rows->bottom() || y > lp->rows->top()) return 1;
  int64_t lo, hi;
  if (!lp->rows->Row(y, &lo, &hi)) return 1;
  const int64_t a = std::max<int64_t>(lo, x), b = std::min<int64_t>(hi, int64_t{x} + count - 1);
  if (a > b) return 1;
  if (!lp->spans.Paint(a, y, b - a + 1, coverage ? coverage + (a - x) : nullptr)) {
    lp->failed = true;
    return 0;
  }
  return 1;
}

}  // namespace

int DrawDeviceLine(_RS* rs, _RIMAGE* image, const POINT* p0, const POINT* p1, int skipFirst,
                   int skipLast, const CLR_COLORSPEC* colour) {
  if (!image || !colour || !p0 || !p1 || !rs) return 0;
  const RIPROP rop = rs->rop;
  if (RIPROPCode(rop) >= static_cast<uint32_t>(kRIPROPCodeCount)) return 0;
  if (!HasTileGrid(image)) return 0;
  RECT clip;
  if (!ImageClipRect(image, &clip)) return 1;
  // Nothing of the line within a pixel of the clip rectangle: done.
  const RECT wide{SaturateInt32(int64_t{clip.left} - 1), SaturateInt32(int64_t{clip.top} + 1),
                  SaturateInt32(int64_t{clip.right} + 1), SaturateInt32(int64_t{clip.bottom} - 1)};
  POINT c0, c1;
  if (!RIPClipLineToRRect(&c0, &c1, p0, p1, &wide)) return 1;

  LineRows rows(*p0, *p1, skipFirst, skipLast);
  LinePainter lp;
  lp.rows = &rows;
  lp.clip = clip;
  const RMaskSet masks = GatherMaskSet(image, rop, nullptr, nullptr, nullptr, nullptr);
  const bool masked = masks.Any();
  int noOp = 0;
  if (!lp.spans.Setup(rs, image, colour, rop, masked, &noOp)) return 0;
  if (noOp) return 1;

  int result;
  if (!masked) {
    result = DirectRows(lp);
  } else {
    // The rows of the line's bounding box inside the clip rectangle; the
    // walker cuts them further by the mask rectangles.
    const int64_t left = std::min(p0->x, p1->x), right = std::max(p0->x, p1->x);
    RECT walked{SaturateInt32(std::max<int64_t>(left, clip.left)),
                SaturateInt32(std::min<int64_t>(rows.top(), clip.top)),
                SaturateInt32(std::min<int64_t>(right, clip.right)),
                SaturateInt32(std::max<int64_t>(rows.bottom(), clip.bottom))};
    if (IsEmptyRect(walked)) return 1;
    RROWCALLBACKS callbacks{};
    callbacks.userData = &lp;
    callbacks.begin = BeginLineRows;
    callbacks.rowDone = LineRowDone;
    callbacks.row = PaintLineRow;
    if (!PrimitiveAcquire()) return 0;
    RMaskWalker walker;
    result = walker.Run(rs, callbacks, walked, nullptr, masks);
    if (lp.failed) result = 0;
  }
  if (!lp.spans.Finish()) result = 0;
  return result;
}
