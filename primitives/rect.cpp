// Logical rectangles as device rectangles, solid fills of device rectangles
// (which the mask, fill, transform and effect code call too), and the
// rectangle primitive by the fill mode's type.
#include <algorithm>
#include <cstdint>

#include "core/coord/rect.h"
#include "core/rs/colour_context.h"
#include "core/services/fill_mode.h"
#include "core/tiles/tile_grid.h"
#include "masks/softmask.h"
#include "qmkrip/mask.h"
#include <memory>
#include "platform/qmkcrv/round_rect.h"
#include "primitives/internal.h"
#include "primitives/prim_common.h"
#include "qmkrip/colormap.h"
#include "qmkrip/draw.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

// Bounds are inclusive and bottom is the lowest row, so an empty rectangle has right one below
// left and top one below bottom: 0 to -1 covers no pixel.
constexpr RECT kEmpty{0, -1, -1, 0};

struct RsHolder {
  _RS* rs;
  bool owned;
  ~RsHolder() {
    // A zeroed holder has owned false, so returning before a render state is held destroys
    // nothing. A state passed in by the caller is left alone in the same way.
    if (owned) RIPDestroyRS(rs);
  }
};

// The caller's render state, or a temporary one with the active context.
bool HoldRs(_RS* rs, RsHolder* out) {
  if (rs) {
    *out = {rs, false};
    return true;
  }
  if (!PrimitiveAcquire()) return false;
  *out = {RIPCreateRS(), true};
  return out->rs != nullptr;
}

// The part of `r` inside the image and its clip rectangle.
bool ClipToImage(const _RIMAGE* image, const RECT& r, RECT* out) {
  RECT clip;
  // No clip rectangle and an empty overlap both give false. Callers read that as nothing to paint,
  // and go on or report success.
  if (!ImageClipRect(image, &clip)) return false;
  *out = IntersectRects(clip, r);
  return !IsEmptyRect(*out);
}

int PaintRect(_RS* rs, _RIMAGE* image, const RECT& r, const CLR_COLORSPEC* colour, RIPROP rop) {
  return RIPScanlineROP(rs, image, r.left, r.bottom, static_cast<RIPLong>(RectWidth(r)),
                        static_cast<RIPLong>(RectHeight(r)), nullptr, nullptr, nullptr, nullptr,
                        colour, rop);
}

bool PlainCopyType(const _RIMAGE* image) {
  switch (image->type) {
    case 1: case 3: case 5: case 11: case 12: case 13: case 14: case 17: case 19: case 20:
    case 99:
      return true;
    case 10: return image->bitsPerPlane == 8;
    default: return false;
  }
}

}  // namespace

// Maps the first and last logical units that the size covers, then orders the results, since a
// mapping may reverse an axis. The range is worked out in 64 bits, so position plus size cannot
// wrap an int. A zero width or height, or no render state, gives the empty rectangle.
void LogPosSizeToDevRRect(RECT* out, _RS* rs, int x, int y, int w, int h) {
  if (!out) return;
  if (!rs || w == 0 || h == 0) {
    *out = kEmpty;
    return;
  }
  // The position itself is covered whatever the sign, and a negative size extends the other way: v
  // 10 with size 5 gives 10 to 14, with size -5 it gives 6 to 10.
  const auto range = [](int64_t v, int64_t size, int64_t* lo, int64_t* hi) {
    if (size >= 1) {
      *lo = v;
      *hi = v + size - 1;
    } else {
      *lo = v + size + 1;
      *hi = v;
    }
  };
  int64_t x0, x1, y0, y1;
  range(x, w, &x0, &x1);
  range(y, h, &y0, &y1);
  const auto mapX = [&](int64_t v) {
    return LogToDevAxis64(rs->mapKindX, rs->devPerLogX, v - rs->logOrigin.x) + rs->devOrigin.x;
  };
  const auto mapY = [&](int64_t v) {
    return LogToDevAxis64(rs->mapKindY, rs->devPerLogY, v - rs->logOrigin.y) + rs->devOrigin.y;
  };
  const int64_t a = mapX(x0), b = mapX(x1), c = mapY(y0), d = mapY(y1);
  *out = {SaturateInt32(std::min(a, b)), SaturateInt32(std::max(c, d)),
          SaturateInt32(std::max(a, b)), SaturateInt32(std::min(c, d))};
}

// The colour is converted before clipping, so one that cannot be converted fails even when no
// pixel would be painted. A null rect means the whole image.
int SolidFillDevRRect(_RS* rs, _RIMAGE* image, const RECT* rect, const CLR_COLORSPEC* colour) {
  if (!rs || !image || !colour) return 0;
  CLR_COLORSPEC converted;
  if (!RIPConvertColorForImage(PaintColourContext(rs), &converted, image, colour)) return 0;
  const RECT whole{0, image->height - 1, image->width - 1, 0};
  RECT r;
  if (!ClipToImage(image, rect ? *rect : whole, &r)) return 1;
  // The plain copy ignores the destination masks and the render state's operation, so it is
  // limited to operation 0, opacity 255 and an image with neither mask nor alpha. With opacity 254
  // the call goes through RIPROPCode instead.
  const bool plain = rs->rop == 0 && rs->opacity == 255 && !image->mask && !image->alpha &&
                     PlainCopyType(image);
  return PaintRect(rs, image, r, &converted,
                   plain ? (RIPROP_COPY | RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK)
                         : RIPROPCode(rs->rop));
}

// Differs from SolidFillDevRRect in handing the colour on unconverted and in skipping the
// destination masks in every case, so the caller must supply a colour that already fits the image.
int RIPFastSolidRect(_RS* rs, _RIMAGE* image, const RECT* rect, const CLR_COLORSPEC* colour) {
  if (!image || !colour) return 0;
  const RECT whole{0, image->height - 1, image->width - 1, 0};
  RECT r;
  if (!ClipToImage(image, rect ? *rect : whole, &r)) return 1;
  return PaintRect(rs, image, r, colour,
                   RIPROP_COPY | RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK);
}

int RIPSolidRectangle(_RS* rs, _RIMAGE* image, int x, int y, int w, int h,
                      const CLR_COLORSPEC* colour) {
  if (!image || !HasTileGrid(image)) return 0;
  RsHolder held{};
  if (!HoldRs(rs, &held)) return 0;
  RECT r;
  LogPosSizeToDevRRect(&r, held.rs, x, y, w, h);
  if (IsEmptyRect(r)) return 1;
  return SolidFillDevRRect(held.rs, image, &r, colour);
}

// The two rows are clipped here before PaintRect, while the sides are handed to DrawDeviceLine
// whole. A row outside the clip is skipped without failing; the first real failure stops the rest.
int OutlineDevRRect(_RS* rs, _RIMAGE* image, const RECT& r) {
  CLR_COLORSPEC pen;
  if (!RIPConvertColorForImage(PaintColourContext(rs), &pen, image, &rs->fgColor)) return 0;
  RECT row{r.left, r.bottom, r.right, r.bottom}, part;
  if (ClipToImage(image, row, &part) && !PaintRect(rs, image, part, &pen, rs->rop)) return 0;
  row = {r.left, r.top, r.right, r.top};
  if (ClipToImage(image, row, &part) && !PaintRect(rs, image, part, &pen, rs->rop)) return 0;
  const POINT lb{r.left, r.bottom}, lt{r.left, r.top}, rb{r.right, r.bottom}, rt{r.right, r.top};
  if (!DrawDeviceLine(rs, image, &lb, &lt, 1, 1, &pen)) return 0;
  if (!DrawDeviceLine(rs, image, &rb, &rt, 1, 1, &pen)) return 0;
  return 1;
}

int FillModeDevRRect(_RS* rs, _RIMAGE* image, const RECT& r) {
  RECT clipped;
  if (!ClipToImage(image, r, &clipped)) return 1;
  return FillRectWithFillMode(rs, image, static_cast<uint32_t>(clipped.left),
                              static_cast<uint32_t>(clipped.bottom),
                              static_cast<uint32_t>(RectWidth(clipped)),
                              static_cast<uint32_t>(RectHeight(clipped)));
}

int RIPRectangle(_RS* rs, _RIMAGE* image, const POINT* position, int w, int h) {
  if (!image || !HasTileGrid(image) || !position) return 0;
  RsHolder held{};
  if (!HoldRs(rs, &held)) return 0;
  _RS* s = held.rs;
  if (!s->fillMode) return 1;
  RECT r;
  LogPosSizeToDevRRect(&r, s, position->x, position->y, w, h);
  if (IsEmptyRect(r)) return 1;
  switch (s->fillMode->fillType) {
    // R_FILL_NONE does not mean that nothing is drawn: the rectangle gets an outline in the
    // foreground colour.
    case R_FILL_NONE: return OutlineDevRRect(s, image, r);
    case R_FILL_UNIFORM: return SolidFillDevRRect(s, image, &r, &s->fillMode->stops[0]);
    default:
      if (s->fillMode->fillType >= R_FILL_LINEAR && s->fillMode->fillType <= R_FILL_IMAGE_PROC)
        return FillModeDevRRect(s, image, r);
      return 0;
  }
}

namespace {

// The rounded outline of dw x dh pixels at `origin`, filled (or stroked)
// through a node-typed path in the working render state's first stop.
int DrawRoundRectCurve(_RS* ws, _RIMAGE* target, POINT origin, int64_t dw, int64_t dh,
                       int radius, R_ROUNDRECTTYPE style, bool outline) {
  if (ws->aaMode == 0) {
    // The aliased rasterizer samples pixel centres after its half-pixel shift.
    --dw;
    --dh;
  }
  POINT points[18]{};
  NODETYPE types[18]{};
  // One radius and style serve all four corners. Sizes are held at INT32_MAX because a saturated
  // device rectangle can be wider than an int holds.
  const int count = QmkCrv::BuildRectangle(
      points, types, static_cast<int>(std::min<int64_t>(dw, INT32_MAX)),
      static_cast<int>(std::min<int64_t>(dh, INT32_MAX)), radius, style, radius, style, radius,
      style, radius, style, 1.0, 1.0, true);
  // The path is built without the origin and moved afterwards, in 64 bits with saturation, so that
  // a far origin cannot wrap.
  for (int i = 0; i < count; ++i) {
    points[i] = {SaturateInt32(int64_t{points[i].x} + origin.x),
                 SaturateInt32(int64_t{points[i].y} + origin.y)};
  }
  // A negative count would become a huge unsigned value, which CheckCurveCall refuses, so the call
  // returns 0.
  return outline ? RIPQmkCurveOutline(ws, target, points, types, static_cast<uint64_t>(count))
                 : RIPQmkCurve(ws, target, points, types, static_cast<uint64_t>(count), false);
}

}  // namespace

int RIPRoundRectangle(_RS* rs, _RIMAGE* image, const POINT* position, int w, int h, int radius,
                      R_ROUNDRECTTYPE style) {
  if (!position || !image || !HasTileGrid(image)) return 0;
  RsHolder held{};
  if (!HoldRs(rs, &held)) return 0;
  _RS* s = held.rs;
  if (radius <= 0) return RIPRectangle(s, image, position, w, h);
  if (!s->fillMode) return 1;
  const uint32_t type = s->fillMode->fillType;
  if (type < R_FILL_NONE || type > R_FILL_IMAGE_PROC) return 0;
  RECT r;
  LogPosSizeToDevRRect(&r, s, position->x, position->y, w, h);
  if (IsEmptyRect(r)) return 1;
  if (type != R_FILL_NONE && type != R_FILL_UNIFORM) {
    // The shape in gray 255 in a coverage mask of the rectangle, the fill
    // mode painted through it.
    if (!PrimitiveAcquire()) return 0;
    // The mask is as large as the whole unclipped rectangle, so its memory follows the requested
    // size and not the visible part.
    std::unique_ptr<_RIMAGE, void (*)(_RIMAGE*)> mask(
        CreateSoftMaskImage(RectWidth(r), RectHeight(r)), [](_RIMAGE* m) { RIPDestroyImage(m); });
    if (!mask || !RIPSetValueToSoftMask(mask.get(), 0)) return 0;
    if (!PrimitiveAcquire()) return 0;
    RsHolder maskRs{RIPCreateRS(), true};
    if (!maskRs.rs) return 0;
    const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(255);
    if (!PrimitiveAcquire()) return 0;
    _RFILLMODE* grayFill = RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &gray, nullptr, &gray, &gray,
                                             0, 0, 0, 0, nullptr, nullptr, 0);
    if (!grayFill) return 0;
    // RIPSetFillMode hands back the mode it replaces, and that one has to be destroyed here.
    RIPDestroyFillMode(RIPSetFillMode(maskRs.rs, grayFill));
    maskRs.rs->aaMode = s->aaMode;
    if (!DrawRoundRectCurve(maskRs.rs, mask.get(), POINT{0, 0}, RectWidth(r), RectHeight(r), radius,
                            style, false)) {
      return 0;
    }
    // The shape was drawn from 0,0 in the mask, so origin carries its place in the image and block
    // covers the whole mask: 20 by 10 pixels give left 0, top 9, right 19, bottom 0.
    const POINT origin{r.left, r.bottom};
    const RECT block{0, static_cast<int32_t>(RectHeight(r) - 1),
                     static_cast<int32_t>(RectWidth(r) - 1), 0};
    return RIPFillWithMask(s, image, nullptr, mask.get(), &origin, &block);
  }
  // A working render state of the same anti-aliasing whose fill mode holds
  // the colour: the pen colour for the outline, stop 0 for the fill.
  if (!PrimitiveAcquire()) return 0;
  // The path is already in device pixels, and MakeContext applies the mapping of the render state
  // it is given, so passing s itself would map the shape a second time.
  RsHolder working{RIPCreateRS(PaintColourContext(s)), true};
  if (!working.rs) return 0;
  const CLR_COLORSPEC colour = type == R_FILL_NONE ? s->fgColor : s->fillMode->stops[0];
  if (!PrimitiveAcquire()) return 0;
  _RFILLMODE* mode = RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &colour, nullptr, nullptr, nullptr, 0,
                                       0, 0, 0, nullptr, nullptr, 0);
  if (!mode) return 0;
  RIPDestroyFillMode(RIPSetFillMode(working.rs, mode));
  working.rs->aaMode = s->aaMode;
  return DrawRoundRectCurve(working.rs, image, POINT{r.left, r.bottom}, RectWidth(r),
                            RectHeight(r), radius, style, type == R_FILL_NONE);
}
