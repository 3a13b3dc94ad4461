// Selections between run-length masks and one-bit images, the bounding
// rectangle of a one-bit image's set pixels, and colours painted through a
// one-bit stencil.
#include <cstdint>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/mask/mask_encode.h"
#include "core/mask/run_table.h"
#include "core/startup/tables.h"
#include "core/tiles/tile_grid.h"
#include "masks/softmask.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/rop.h"

namespace {

// Bits become runs through EncodeMaskFromBWImage or EncodeMaskRect, and runs become bits through
// DrawMaskToBWImage. A result of 0 from any of them counts as failure, so a half-built mask or
// image is destroyed before null goes back. IsOneBitImage guards the paths that read bits
// directly, while RIPCreateMaskFromImage uses it to decide whether a one-bit copy must be made
// first. RIPStencilArea chains these steps: it cuts the stencil, encodes the cut as a temporary
// mask and paints the colour through that mask.
bool IsOneBitImage(const _RIMAGE* image) {
  return image && FormatOf(image).oneBit && BitsPerPixel(image) == 1 && HasTileGrid(image);
}

// Restores a render state's opacity on every path.
class OpacityScope {
 public:
  // The value RIPSetOpacity returns is kept as the one to put back. A null state makes both ends
  // do nothing, and a real one must outlive the scope.
  OpacityScope(_RS* rs, uint8_t opacity) : rs_(rs) {
    if (rs_) saved_ = RIPSetOpacity(rs_, opacity);
  }
  ~OpacityScope() {
    if (rs_) (void)RIPSetOpacity(rs_, saved_);
  }
  OpacityScope(const OpacityScope&) = delete;
  OpacityScope& operator=(const OpacityScope&) = delete;

 private:
  _RS* rs_;
  uint8_t saved_ = 255;
};

}  // namespace

_RMASK* RIPCreateMaskFromImage(_RIMAGE* image) {
  if (!image || !HasTileGrid(image)) return nullptr;
  // The mask gets the size of this clipped area, so its pixel (0, 0) stands for (area.left,
  // area.bottom) of the image.
  RECT area = IntersectRects(ImageBounds(image), image->clipRect);
  if (IsEmptyRect(area)) return nullptr;
  _RIMAGE* bits = image;
  _RIMAGE* converted = nullptr;
  if (!IsOneBitImage(image)) {
    converted =
        RIPCreateImageEx2(R_IMG_BW1, RectWidth(area), RectHeight(area), 0, 0, 1, nullptr, nullptr);
    if (!converted) return nullptr;
    if (RIPStretchBlitInContext(
            nullptr, converted, 0, 0, RectWidth(area), RectHeight(area), nullptr, image, area.left,
            area.bottom, RectWidth(area), RectHeight(area), nullptr,
            RIPROP_COPY | RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK) == 0) {
      RIPDestroyImage(converted);
      return nullptr;
    }
    bits = converted;
    // The copy holds only the clipped area, starting at its own origin, so the rectangle must
    // change coordinates too. An area of columns 10 to 19 becomes columns 0 to 9 here.
    area = ImageBounds(converted);
  }
  _RMASK* mask = RIPCreateMask(RectWidth(area), RectHeight(area));
  if (mask && EncodeMaskFromBWImage(mask, bits, &area) == 0) {
    RIPDestroyMask(mask);
    mask = nullptr;
  }
  if (converted) RIPDestroyImage(converted);
  return mask;
}

_RMASK* RIPCreateMaskFromBWImage(_RIMAGE* image) {
  if (!IsOneBitImage(image)) return nullptr;
  _RMASK* mask = RIPCreateMask(image->width, image->height);
  if (!mask) return nullptr;
  // The null rectangle goes with a mask of the full image size; the clip rectangle plays no part
  // in that size.
  if (EncodeMaskFromBWImage(mask, image, nullptr) == 0) {
    RIPDestroyMask(mask);
    return nullptr;
  }
  return mask;
}

_RIMAGE* RIPCreateBWImageFromMask(_RMASK* mask) {
  if (!mask || mask->width < 1 || mask->height < 1) return nullptr;
  _RIMAGE* image =
      RIPCreateImageEx2(R_IMG_BW1, mask->width, mask->height, 0, 0, 1, nullptr, nullptr);
  if (!image) return nullptr;
  if (DrawMaskToBWImage(mask, nullptr, image) == 0) {
    RIPDestroyImage(image);
    return nullptr;
  }
  return image;
}

void RIPGetBWImageBoundingRect(RECT* out, _RIMAGE* image) {
  if (!out || !image) return;
  const CLR_COLORSPEC black = CLR_COLORSPEC::MakeBW(0);
  (void)RIPGetImageBBox(image, out, 0, 0, image->width, image->height, &black, &black);
}

int RIPStencilArea(_RS* rs, _RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                   _RIMAGE* stencil, RIPLong sx, RIPLong sy, const CLR_COLORSPEC* colour,
                   int transparency) {
  if (!image || !colour || !IsOneBitImage(stencil) || transparency >= 100) return 0;
  if (transparency < 0) transparency = 0;
  // Transparency 50 gives 50 * 255 / 100 = 127, and 99 still gives 2. The product with the state's
  // opacity is at most 255 * 255, and a combined opacity of 0 ends the call unpainted.
  const uint32_t percent = static_cast<uint32_t>((100 - transparency) * 255 / 100) & 0xFF;
  const uint32_t rsOpacity = rs ? RIPGetOpacity(rs) : 255;
  const uint8_t opacity = Div255Table[percent * rsOpacity];
  if (opacity == 0) return 0;

  // The stencil's rectangle is cut to the stencil, the painted one with it.
  RECT stencilRect, paintRect;
  if (!RectFromSize(sx, sy, w, h, &stencilRect) || !RectFromSize(x, y, w, h, &paintRect)) {
    return 0;
  }
  const RECT cut = IntersectRects(stencilRect, ImageBounds(stencil));
  if (IsEmptyRect(cut)) return 0;
  // The cut moves by the distance between the two uncut rectangles, which keeps stencil and image
  // aligned. With x = 100, sx = -5, w = 20 and a stencil 10 wide, columns -5 to 14 are cut to 0 to
  // 9 and painted at 105 to 114.
  if (!OffsetRect(cut, int64_t{paintRect.left} - stencilRect.left,
                  int64_t{paintRect.bottom} - stencilRect.bottom, &paintRect)) {
    return 0;
  }
  if (RectWidth(cut) > RMASK_MAX_WIDTH) return 0;

  // Without a render state the opacity is carried by a temporary one.
  TempRenderState temporary(nullptr);
  _RS* paintRs = rs;
  if (!paintRs && opacity != 255) {
    temporary.Make();
    if (!temporary) return 0;
    paintRs = temporary.get();
  }
  _RMASK* mask =
      CreateEmptyMask(static_cast<int32_t>(RectWidth(cut)), static_cast<int32_t>(RectHeight(cut)));
  if (!mask) return 0;
  int result = 0;
  if (EncodeMaskFromBWImage(mask, stencil, &cut) != 0) {
    // The value set already includes the state's own opacity, so it replaces that opacity for this
    // one operation. The caller's value returns when the block ends.
    OpacityScope scope(paintRs, opacity);
    RIPROP code = rs ? RIPGetROP(rs) : RIPROP_COPY;
    // Whatever the state's code says, the destination's soft mask stays in force and the encoded
    // stencil is used.
    code = (code & ~RIPROP_IGNOREDSTSOFTMASK) | RIPROP_USEMASK;
    RECT maskRect = paintRect;
    result = RIPScanlineROP(paintRs, image, paintRect.left, paintRect.bottom, RectWidth(paintRect),
                            RectHeight(paintRect), mask, &maskRect, nullptr, nullptr, colour, code);
  }
  RIPDestroyMask(mask);
  return result != 0 ? 1 : 0;
}

int RIPEncodeMask(_RMASK* mask, RECT* maskRect, _RIMAGE* image, RIPLong x, RIPLong y) {
  if (!mask || !mask->runs || !IsOneBitImage(image)) return 0;
  const RECT whole = ImageBounds(mask->width, mask->height);
  const RECT target = maskRect ? *maskRect : whole;
  // A target reaching outside the mask is refused, not cut, and so is a source reaching outside
  // the image. Source and target have equal size, so pixels pair one to one.
  if (!RectContains(whole, target)) return 0;
  const int64_t w = RectWidth(target), h = RectHeight(target);
  if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > image->width || y + h > image->height) return 0;
  RECT source;
  if (!RectFromSize(x, y, w, h, &source)) return 0;
  return EncodeMaskRect(mask, image, &target, &source) != 0 ? 1 : 0;
}
