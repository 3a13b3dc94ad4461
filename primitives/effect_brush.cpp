// Effect-brush ownership: destruction and the render state's brush slot.
#include "qmkrip/effect_brush.h"

#include <cstdlib>

#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/render_state.h"

// Builds brushes from a shape or a mask, keeps one in a render state, stamps dabs with it and
// frees it. A brush owns its tip, an image whose mask is the shape, so destruction goes mask, tip,
// brush, and the mask pointer is cleared before the image is destroyed. RIPDrawEffectBrushAt takes
// the brush from the render state, lets its proc paint a tip from the source area and copies that
// tip through the mask. The render state's slot is a plain pointer, so replacing or destroying a
// brush does not update the other.
int RIPDestroyEffectBrush(_REFFECTBRUSH* brush) {
  if (brush == nullptr) return 0;
  bool destroyed = true;
  if (_RIMAGE* tip = brush->tip; tip != nullptr) {
    if (tip->mask != nullptr) {
      destroyed = RIPDestroyMask(tip->mask) != 0;
      tip->mask = nullptr;
    }
    destroyed = (RIPDestroyImage(tip) != 0) && destroyed;
  }
  std::free(brush);
  return destroyed ? 1 : 0;
}

// Swaps the slot and hands back the former brush, which is not freed here. A null brush empties
// the slot; a null render state stores nothing.
_REFFECTBRUSH* RIPSetEffectBrush(_RS* rs, _REFFECTBRUSH* brush) {
  if (rs == nullptr) return nullptr;
  _REFFECTBRUSH* old = rs->effectBrush;
  rs->effectBrush = brush;
  return old;
}

_REFFECTBRUSH* RIPGetEffectBrush(_RS* rs) { return rs != nullptr ? rs->effectBrush : nullptr; }

// ---- Creation and dabs -----------------------------------------------------------

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/coord/rect.h"
#include "primitives/internal.h"
#include "primitives/prim_common.h"
#include "qmkrip/blit.h"
#include "qmkrip/draw.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/paint.h"
#include "qmkrip/rop.h"
#include "qmkrip/transform.h"

namespace {

struct ImageDeleter {
  void operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<_RIMAGE, ImageDeleter>;
struct RsDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};

// Gives `tip` the shape mask, its rectangle limited to both sizes.
bool AttachShape(_RIMAGE* tip, _RMASK* mask) {
  // Null is accepted so that callers can pass the result of a mask creation or copy straight in
  // and test once.
  if (!mask) return false;
  RIPSetMask(tip, mask);
  // The rectangle is left, top, right, bottom with inclusive edges and top as the larger row. A
  // mask 20 wide and 10 high on a 16 by 16 tip gives {0, 9, 15, 0}.
  const RECT r{0, std::min(mask->height, tip->height) - 1, std::min(mask->width, tip->width) - 1, 0};
  RIPSetMaskRect(nullptr, tip, &r);
  return true;
}

// The shape drawn into a one-bit image and taken as the tip's mask.
_RIMAGE* BuildTip(int size, int shape, int aspect, int angle) {
  if (!PrimitiveAcquire()) return nullptr;
  ImagePtr bits(RIPCreateImageEx2(R_IMG_BW1, size, size, 0, 0, 1, nullptr, nullptr));
  // The bits must start at zero, since whatever the shape leaves untouched becomes the outside of
  // the mask.
  if (!bits || !RIPMemsetData(bits.get(), 0)) return nullptr;
  if (!PrimitiveAcquire()) return nullptr;
  std::unique_ptr<_RS, RsDeleter> rs(RIPCreateRS());
  if (!rs) return nullptr;
  const CLR_COLORSPEC one = CLR_COLORSPEC::MakeBW(1);
  if (!PrimitiveAcquire()) return nullptr;
  _RFILLMODE* fill = RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &one, nullptr, nullptr, nullptr, 0, 0,
                                       0, 0, nullptr, nullptr, 0);
  if (!fill) return nullptr;
  // The set call returns the mode it replaced, which is destroyed at once; the new one stays with
  // the render state.
  RIPDestroyFillMode(RIPSetFillMode(rs.get(), fill));
  // Aspect is the height as a percentage of the size, rounded up: size 25 with aspect 50 gives 13
  // rows.
  const int height = static_cast<int>(std::ceil(static_cast<float>(size) *
                                                (static_cast<float>(aspect) / 100.0f)));
  if (shape == 0) {
    const POINT centre{size / 2, size / 2};
    rs->curPos = centre;
    if (!RIPEllipse(rs.get(), bits.get(), size, height)) return nullptr;
  } else if (shape == 1) {
    // Centres the rectangle vertically: size 20 and height 10 start at row 5.
    const POINT corner{0, (size - height) / 2};
    if (!RIPRectangle(rs.get(), bits.get(), &corner, size, height)) return nullptr;
  }
  if (angle != 0) {
    // The rotation takes its angle in millionths, so 30 becomes 30000000.
    const double millionths = angle * 1000000.0;
    const int turn = static_cast<int>(millionths + (millionths < 0 ? -0.5 : 0.5));
    ImagePtr turned(RIPRotateImageWithClr(rs.get(), bits.get(), turn, 0, nullptr));
    if (!turned) return nullptr;
    bits = std::move(turned);
  }
  if (!PrimitiveAcquire()) return nullptr;
  // The size is read from `bits`, not from `size`, because a turned image may have other
  // dimensions.
  ImagePtr tip(RIPCreateImageEx2(R_IMG_CMYK32, bits->width, bits->height, 0, 0, 1, nullptr,
                                 nullptr));
  if (!tip) return nullptr;
  if (!AttachShape(tip.get(), RIPCreateMaskFromBWImage(bits.get()))) return nullptr;
  return tip.release();
}

// A tip for painting into `destination`: the brush's own when the types
// agree, else a new image of the destination's type and palette (not owned)
// carrying a copy of the shape.
ImagePtr TipFor(_RIMAGE* tip, _RIMAGE* destination, bool* own) {
  *own = false;
  // The returned pointer wraps the brush's own tip while *own stays false, so the caller has to
  // release it before it goes out of scope.
  if (destination->type == tip->type && !destination->palette) return ImagePtr(tip);
  if (!PrimitiveAcquire()) return nullptr;
  ImagePtr made(destination->palette
                    ? RIPCreatePalettedImageEx2(destination->palette, tip->width, tip->height,
                                                destination->bitsPerPlane, 1, 0, 0, 2, nullptr,
                                                nullptr)
                    : RIPCreateImageEx2(destination->type, tip->width, tip->height, 0, 0, 2,
                                        nullptr, nullptr));
  if (!made) return nullptr;
  // The mask is duplicated so that the brush's tip keeps its own. A tip without a mask cannot be
  // converted and gives null.
  if (!tip->mask || !AttachShape(made.get(), RIPDuplicateMask(tip->mask))) return nullptr;
  *own = true;
  return made;
}

}  // namespace

// With shape 2 and a mask, the tip takes the mask's dimensions and a duplicate of it, and size,
// aspect and angle are merely stored. Other combinations go through BuildTip. A failure on either
// route leaves the tip null, and the half-made brush is freed.
_REFFECTBRUSH* RIPCreateEffectBrush(short size, unsigned short shape, short aspect, short angle,
                                    _RMASK* mask, unsigned char* userData, EFFECTBRUSHPROC proc) {
  if (size < 1) return nullptr;
  if (!PrimitiveAcquire()) return nullptr;
  auto* brush = static_cast<_REFFECTBRUSH*>(std::calloc(1, sizeof(_REFFECTBRUSH)));
  if (!brush) return nullptr;
  *brush = {size, shape, aspect, angle, nullptr, userData, proc};
  if (shape == 2 && mask) {
    if (PrimitiveAcquire()) {
      ImagePtr tip(RIPCreateImageEx2(R_IMG_CMYK32, mask->width, mask->height, 0, 0, 1, nullptr,
                                     nullptr));
      if (tip && AttachShape(tip.get(), RIPDuplicateMask(mask))) brush->tip = tip.release();
    }
  } else {
    brush->tip = BuildTip(size, shape, aspect, angle);
  }
  if (!brush->tip) {
    std::free(brush);
    return nullptr;
  }
  return brush;
}

// Clips the dab twice: against the source before the proc runs, and against the destination
// afterwards. A dab wholly outside either one counts as success.
int RIPDrawEffectBrushAt(_RS* rs, _RIMAGE* dst, RIPLong x, RIPLong y, _RS* srcRs, _RIMAGE* src,
                         RIPLong sx, RIPLong sy) {
  _REFFECTBRUSH* brush = rs ? rs->effectBrush : nullptr;
  if (!brush || !brush->proc || !brush->tip || !dst) return 0;
  _RIMAGE* tip = brush->tip;
  const int64_t tw = tip->width, th = tip->height;
  // Without a source the limits are -1, so the source clip comes out empty and the method returns
  // before calling the proc.
  const int64_t srcRight = src ? int64_t{src->width} - 1 : -1;
  const int64_t srcTop = src ? int64_t{src->height} - 1 : -1;
  const POINT ps = srcRs ? LogToDevPoint(*srcRs, POINT{sx, sy}) : POINT{sx, sy};
  const POINT pd = LogToDevPoint(*rs, POINT{x, y});
  int64_t left = ps.x - tw / 2, bottom = ps.y - th / 2;
  int64_t right = left + tw - 1, top = bottom + th - 1;
  int64_t tl = 0, tb = 0, tr = tw - 1, tt = th - 1;
  // What is cut from the area is cut from the tip as well. A 16-wide tip at source x 5 spans -3 to
  // 12; left becomes 0 and tl becomes 3, leaving 13 columns on both sides.
  if (left < 0) {
    tl -= left;
    left = 0;
  }
  if (bottom < 0) {
    tb -= bottom;
    bottom = 0;
  }
  if (right > srcRight) {
    tr -= right - srcRight;
    right = srcRight;
  }
  if (top > srcTop) {
    tt -= top - srcTop;
    top = srcTop;
  }
  if (left > right || bottom > top) return 1;
  bool own = false;
  ImagePtr painted = TipFor(tip, dst, &own);
  if (!painted) return 0;
  // Declared after `painted`, so its destructor runs first and takes the brush's tip out of the
  // ImagePtr before that would destroy it. This covers the early returns too.
  struct Release {
    ImagePtr& image;
    bool own;
    ~Release() {
      if (!own) (void)image.release();  // the brush's own tip stays with the brush
    }
  } release{painted, own};
  const RECT sourceRect{SaturateInt32(left), SaturateInt32(top), SaturateInt32(right),
                        SaturateInt32(bottom)};
  const POINT tipPoint{SaturateInt32(tl), SaturateInt32(tb)};
  if (!brush->proc(src, &sourceRect, painted.get(), &tipPoint, brush->userData)) return 0;
  // The dab centred on the destination point, within the destination.
  const int64_t dx = int64_t{pd.x} - ps.x, dy = int64_t{pd.y} - ps.y;
  int64_t dl = left + dx, db = bottom + dy, dr = right + dx, dtop = top + dy;
  const int64_t dstRight = int64_t{dst->width} - 1, dstTop = int64_t{dst->height} - 1;
  // tl keeps adding up. Continuing with destination x 2, the shift is -3, dl goes from -3 to 0 and
  // tl from 3 to 6; dr is 9, so 10 columns remain on each side.
  if (dl < 0) {
    tl -= dl;
    dl = 0;
  }
  if (db < 0) {
    tb -= db;
    db = 0;
  }
  if (dr > dstRight) {
    tr -= dr - dstRight;
    dr = dstRight;
  }
  if (dtop > dstTop) {
    tt -= dtop - dstTop;
    dtop = dstTop;
  }
  if (dl > dr || db > dtop) return 1;
  // Both rectangles have the same size after the matched trimming, so nothing is scaled; the mask
  // flags confine the copy to the brush shape.
  return RIPStretchBlitInContext(
      nullptr, dst, SaturateInt32(dl), SaturateInt32(db), SaturateInt32(dr - dl + 1),
      SaturateInt32(dtop - db + 1), nullptr, painted.get(), SaturateInt32(tl), SaturateInt32(tb),
      SaturateInt32(tr - tl + 1), SaturateInt32(tt - tb + 1), nullptr,
      RIPROP_COPY | RIPROP_USEMASK | RIPROP_USESOFTMASK);
}
