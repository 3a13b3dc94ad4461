// Four-corner distortion: a rectangle of an image mapped onto a quadrilateral.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "core/color/color_convert.h"
#include "core/coord/rect.h"
#include "core/tiles/tile_grid.h"
#include "primitives/internal.h"
#include "qmkrip/blit.h"
#include "qmkrip/colormap.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/transform.h"
#include "transform/distort/four_corner_internal.h"
#include "transform/perspective/perspective_internal.h"

namespace distort {

double PerspectiveFraction(double a, double b, double t) {
  if (!(t >= 0 && t <= 1) || a == b) return t;
  const double r = (1 / ((1 / b - 1 / a) * t + 1 / a) - a) / (b - a);
  // An edge of length 0 makes the harmonic term 0 or infinite; r is then NaN
  // or at an end, and NaN must not reach a later truncation.
  if (!(r >= 0)) return 0;
  return r > 1 ? 1 : r;
}

void BuildBilinearWeightTable(BilinearWeightTable& table) {
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) {
      // The centre of sixteenth i lies at (2i + 1) / 32, so l + r = 32 and b + t = 32, and the
      // four products sum to 32 * 32. Entry 0 is {961, 31, 31, 1}.
      const int32_t l = 31 - 2 * i, r = 1 + 2 * i, b = 31 - 2 * j, t = 1 + 2 * j;
      table[16 * i + j] = {l * b, r * b, l * t, r * t};
    }
  }
}

}  // namespace distort

// Places the corners of rect in srcRect as fractions u and v, then blends the quad corners, which
// run top left, top right, bottom right, bottom left. Corners outside srcRect extrapolate. `out`
// must not overlap `quad`, which is read again after each write. Null arguments also return 1,
// with nothing written.
int RIPLinearDistortPoints(POINT* out, const RECT* rect, const POINT* quad, const RECT* srcRect) {
  if (out == nullptr || rect == nullptr || quad == nullptr || srcRect == nullptr) return 1;
  const double w = static_cast<double>(srcRect->right) - srcRect->left;
  const double h = static_cast<double>(srcRect->top) - srcRect->bottom;
  const POINT corners[4] = {{rect->left, rect->top},
                            {rect->right, rect->top},
                            {rect->right, rect->bottom},
                            {rect->left, rect->bottom}};
  for (int k = 0; k < 4; ++k) {
    const double nu = static_cast<double>(corners[k].x) - srcRect->left;
    const double nv = static_cast<double>(corners[k].y) - srcRect->bottom;
    // A zero numerator, or an empty source side, stands at the side's start.
    const double u = (nu == 0 || w == 0) ? 0 : nu / w;
    const double v = (nv == 0 || h == 0) ? 0 : nv / h;
    // The bottom edge is weighted by 1 - v and the top edge by v. At v = 1 and u = 0.25, top
    // corners at x = 10 and 50 give 7.5 + 12.5 = 20.
    const double x =
        ((1 - u) * quad[3].x + u * quad[2].x) * (1 - v) + ((1 - u) * quad[0].x + u * quad[1].x) * v;
    const double y =
        ((1 - u) * quad[3].y + u * quad[2].y) * (1 - v) + ((1 - u) * quad[0].y + u * quad[1].y) * v;
    out[k].x = perspective::TruncateToInt32(x);
    out[k].y = perspective::TruncateToInt32(y);
  }
  return 1;
}

namespace {

// Type and entry count of a palette; a missing one reads 0 and -1.
bool SamePalette(const __RPALETTE* a, const __RPALETTE* b) {
  // The colours themselves are not compared. The -1 keeps a missing palette distinct from one with
  // no entries.
  const int ta = a ? a->palType : 0, tb = b ? b->palType : 0;
  const int ca = a ? a->count : -1, cb = b ? b->count : -1;
  return ta == tb && ca == cb;
}

// A destination's alpha image set aside while the source has none, put back
// on every return.
class AlphaSetAside {
 public:
  AlphaSetAside(_RIMAGE* dst, const _RIMAGE* src) {
    // When there is nothing to set aside, dst_ stays null and the destructor does nothing. src is
    // read without a test, so the caller must have ruled out null before.
    if (!dst || !dst->alpha || src->alpha) return;
    dst_ = dst;
    alpha_ = dst->alpha;
    rect_ = dst->alphaRect;
    dst->alpha = nullptr;
    dst->alphaRect = RECT{0, dst->height - 1, dst->width - 1, 0};
  }
  ~AlphaSetAside() {
    if (!dst_) return;
    RECT r = rect_;
    // Summed in 64 bits because left + width - 1 can pass the 32-bit range before the minimum is
    // taken.
    r.right = SaturateInt32(std::min<int64_t>(r.right, int64_t{r.left} + alpha_->width - 1));
    r.top = SaturateInt32(std::min<int64_t>(r.top, int64_t{r.bottom} + alpha_->height - 1));
    dst_->alpha = alpha_;
    dst_->alphaRect = r;
  }
  // A second copy would put the alpha image back twice.
  AlphaSetAside(const AlphaSetAside&) = delete;
  AlphaSetAside& operator=(const AlphaSetAside&) = delete;

 private:
  _RIMAGE* dst_ = nullptr;
  _RIMAGE* alpha_ = nullptr;
  RECT rect_{};
};

bool FitsRIPLong(int64_t v) { return FitsInt32(v); }

}  // namespace

// Fills the whole destination with the background, clears its alpha, then draws by stretch blit,
// one-bit forward map or general quad map. Returns dst, or a new image that the caller owns, and
// null on failure. A failure after the fill leaves a caller's destination already overwritten, and
// the converted background colour stays in rs.
_RIMAGE* RIPMasterLinearDistort(_RS* rs, _RIMAGE* dst, _RIMAGE* src, const RECT* srcRect,
                                const POINT* quad, int forward) {
  if (!rs || !src || !srcRect || !quad) return nullptr;
  // The background takes the source's colour type.
  const uint32_t wanted = src->type == R_IMG_PALETTED ? CLR_COLORSPEC::kTypeRGB
                                                      : RIPGetColorTypeForImageType(src->type);
  if (rs->bkColor.GetType() != wanted) {
    // A palette index is not converted to another colour type; the call fails instead.
    if (rs->bkColor.GetType() == CLR_COLORSPEC::kTypeIndex) return nullptr;
    CLR_COLORSPEC converted;
    if (!ConvertColorSpecToType(&converted, wanted, &rs->bkColor, &RIPGetColorContext(rs))) {
      return nullptr;
    }
    rs->bkColor = converted;
  }
  if (dst && dst->type != src->type) return nullptr;
  if (dst && src->type == R_IMG_PALETTED && !SamePalette(dst->palette, src->palette)) {
    return nullptr;
  }
  // Stands before the first use of dst->alpha, so the steps below see a destination without alpha
  // whenever the source has none.
  const AlphaSetAside aside(dst, src);
  // Palette indices cannot be blended, so paletted sources use nearest pixels, as does the forward
  // map.
  const bool bilinear =
      forward != 1 && rs->stretchMode == R_STRETCH_LINEAR && src->type != R_IMG_PALETTED;
  const RECT sr{std::min(srcRect->left, srcRect->right), std::max(srcRect->top, srcRect->bottom),
                std::max(srcRect->left, srcRect->right), std::min(srcRect->top, srcRect->bottom)};
  // Held in 64 bits so that the size of a quadrilateral spanning nearly the whole 32-bit range
  // does not overflow.
  int64_t minX = quad[0].x, maxX = quad[0].x, minY = quad[0].y, maxY = quad[0].y;
  for (int k = 1; k < 4; ++k) {
    minX = std::min<int64_t>(minX, quad[k].x), maxX = std::max<int64_t>(maxX, quad[k].x);
    minY = std::min<int64_t>(minY, quad[k].y), maxY = std::max<int64_t>(maxY, quad[k].y);
  }
  POINT p[4] = {quad[0], quad[1], quad[2], quad[3]};
  std::unique_ptr<_RIMAGE, CleanupRImage> created;
  if (!dst) {
    // Corners are inclusive: x from 5 to 14 makes 10 columns.
    const int64_t w = maxX - minX + 1, h = maxY - minY + 1;
    if (!FitsRIPLong(w) || !FitsRIPLong(h)) return nullptr;
    if (src->type == R_IMG_PALETTED) {
      created.reset(RIPCreatePalettedImageEx2(src->palette, RIPLong(w), RIPLong(h),
                                              src->bitsPerPlane, src->planes, src->xPelsPerKM,
                                              src->yPelsPerKM, 1, nullptr, nullptr));
    } else {
      created.reset(RIPCreateImageEx2(src->type, RIPLong(w), RIPLong(h), src->xPelsPerKM,
                                      src->yPelsPerKM, 1, nullptr, nullptr));
    }
    if (!created) return nullptr;
    dst = created.get();
    // Moves the quadrilateral to the origin of the new image, so x from 5 to 14 becomes 0 to 9. A
    // caller's destination keeps the corners as given.
    for (POINT& c : p) c = POINT{int32_t(c.x - minX), int32_t(c.y - minY)};
  }
  // A caller's destination that gets an alpha image here loses it again on
  // failure.
  struct NewAlpha {
    // Stays null for an image created in this call, whose cleanup is left to `created`.
    _RIMAGE* dst = nullptr;
    RECT rect{};
    bool keep = false;
    ~NewAlpha() {
      if (!dst || keep) return;
      RIPDestroyImage(dst->alpha);
      dst->alpha = nullptr;
      dst->alphaRect = rect;
    }
  } newAlpha;
  const auto fail = [&]() -> _RIMAGE* { return nullptr; };

  {
    // A render state of its own keeps the caller's mapping and fill settings out of the
    // background; only the colour context and the background colour come from rs.
    _RS* fillState = RIPCreateRS(RIPGetColorContext(rs));
    if (!fillState) return fail();
    bool filled = true;
    // A destination without a tile grid has nothing to fill and still counts as filled.
    if (HasTileGrid(dst)) {
      RECT whole;
      LogPosSizeToDevRRect(&whole, fillState, 0, 0, dst->width, dst->height);
      filled = SolidFillDevRRect(fillState, dst, &whole, &rs->bkColor) != 0;
    }
    RIPDestroyRS(fillState);
    if (!filled) return fail();
  }
  if (src->alpha && !dst->alpha) {
    CLR_COLORSPEC clear = CLR_COLORSPEC::MakeGRAY(0);
    _RIMAGE* mask =
        RIPCreateImageEx2(R_IMG_SOFTMASK, dst->width, dst->height, 0, 0, 1, &clear, nullptr);
    if (!mask) return fail();
    if (!created) newAlpha.dst = dst, newAlpha.rect = dst->alphaRect;
    dst->alpha = mask;
    dst->alphaRect = RECT{0, dst->height - 1, dst->width - 1, 0};
  }
  // An alpha image the destination already had is zeroed as well, over its full size, so
  // everything outside the quadrilateral ends at 0.
  if (dst->alpha && !RIPSetValueToSoftMask(dst->alpha, 0)) return fail();

  // An upright, unmirrored rectangle needs only a stretch blit. The strict comparisons send a
  // quadrilateral one pixel wide or high, where p[0].x equals p[1].x for instance, to the general
  // maps.
  const bool axisAligned = p[0].x == p[3].x && p[1].x == p[2].x && p[0].y == p[1].y &&
                           p[2].y == p[3].y && p[0].x < p[1].x && p[2].y < p[1].y;
  if (axisAligned) {
    // Inclusive again: corners at 10 and 19 span 10 pixels. p[3], the lower left corner, is the
    // blit's origin.
    const int64_t w = std::llabs(int64_t{p[1].x} - p[3].x) + 1;
    const int64_t h = std::llabs(int64_t{p[1].y} - p[3].y) + 1;
    const int64_t sw = std::llabs(int64_t{srcRect->right} - srcRect->left) + 1;
    const int64_t sh = std::llabs(int64_t{srcRect->top} - srcRect->bottom) + 1;
    if (!FitsRIPLong(w) || !FitsRIPLong(h) || !FitsRIPLong(sw) || !FitsRIPLong(sh)) return fail();
    const uint32_t mode = rs->stretchMode;
    // Holds for both blits and is undone below before `ok` is tested, so a failure does not leave
    // the caller's state changed.
    if (!bilinear) rs->stretchMode = R_STRETCH_POINT;
    bool ok = RIPStretchBlitInContext(rs, dst, p[3].x, p[3].y, RIPLong(w), RIPLong(h), nullptr, src,
                                      srcRect->left, srcRect->bottom, RIPLong(sw), RIPLong(sh),
                                      nullptr, 0x1C0000) != 0;
    if (ok && src->alpha && dst->alpha) {
      // Alpha images have their own coordinates, counted from alphaRect: p[3].x = 30 with
      // alphaRect.left = 10 gives 20. The range tests come first in the && chain, so nothing is
      // narrowed before it is known to fit.
      const int64_t ax = int64_t{p[3].x} - dst->alphaRect.left;
      const int64_t ay = int64_t{p[3].y} - dst->alphaRect.bottom;
      const int64_t bx = int64_t{srcRect->left} - src->alphaRect.left;
      const int64_t by = int64_t{srcRect->bottom} - src->alphaRect.bottom;
      ok = FitsRIPLong(ax) && FitsRIPLong(ay) && FitsRIPLong(bx) && FitsRIPLong(by) &&
           RIPStretchBlitInContext(rs, dst->alpha, RIPLong(ax), RIPLong(ay), RIPLong(w), RIPLong(h),
                                   nullptr, src->alpha, RIPLong(bx), RIPLong(by), RIPLong(sw),
                                   RIPLong(sh), nullptr, 0xC0000) != 0;
    }
    rs->stretchMode = mode;
    if (!ok) return fail();
  } else if (forward == 1 && src->type == R_IMG_BW1 && dst->type == R_IMG_BW1) {
    // DistortBits takes quarter pixels, so x = 7 becomes 28; 64 bits leave room for the factor of
    // 4.
    int64_t quarters[4][2];
    for (int k = 0; k < 4; ++k)
      quarters[k][0] = int64_t{p[k].x} * 4, quarters[k][1] = int64_t{p[k].y} * 4;
    if (!distort::DistortBits(quarters, dst, sr, src)) return fail();
  } else if (!distort::QuadMapImage(rs, p, dst, sr, src, bilinear)) {
    return fail();
  }
  newAlpha.keep = true;
  // Releasing hands a created image to the caller; on every earlier return `created` destroys it.
  return created ? created.release() : dst;
}

_RIMAGE* RIPLinearDistort(_RS* rs, _RIMAGE* dst, _RIMAGE* src, const RECT* srcRect,
                          const POINT* quad) {
  return RIPMasterLinearDistort(rs, dst, src, srcRect, quad, 0);
}

// A forward value of 1 rules out bilinear sampling and sends one-bit images that are not a plain
// rectangle through DistortBits.
_RIMAGE* RIPLinearDistortForwardMap(_RS* rs, _RIMAGE* dst, _RIMAGE* src, const RECT* srcRect,
                                    const POINT* quad) {
  return RIPMasterLinearDistort(rs, dst, src, srcRect, quad, 1);
}
