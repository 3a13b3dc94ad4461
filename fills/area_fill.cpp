// Area fills: a rectangle of an image filled with the render state's fill
// mode (a uniform colour, a tiled image, an image from a host callback or a
// raster fountain), and fills through a run-length mask, a soft mask or a
// one-bit image.
#include "fills/area_fill.h"

#include <algorithm>
#include <cmath>

#include "core/coord/rect.h"
#include "core/mask/mask_encode.h"
#include "core/progress/progress.h"
#include "core/services/fill_mode.h"
#include "fills/fountain/fountain_generators.h"
#include "fills/fountain/raster_fountain.h"
#include "masks/clip_rect_pair.h"
#include "qmkrip/blit.h"
#include "qmkrip/convert.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

// The blit flags that let the source's own mask and alpha image act as
// coverage.
constexpr RIPROP kThroughSourceMasks = RIPROP_USEMASK | RIPROP_USESOFTMASK;

// The fill of a fountain type over `area` within `clip`.
int FountainFill(_RS* rs, _RIMAGE* image, const RECT& area, const RECT& clip, const POINT* centre,
                 const double* first, const double* second, const double* angle) {
  // Without any override the generator gets a null geometry. As soon as one value is given the
  // record must be complete, so a missing first or second becomes 0 and a missing angle comes from
  // the fill mode.
  if (first == nullptr && second == nullptr && angle == nullptr) {
    return fills::RasterFountainFill(rs, image, &area, &clip, centre, nullptr);
  }
  fills::FountainGeometry geometry{first ? *first : 0.0, second ? *second : 0.0,
                                   angle ? *angle : static_cast<double>(rs->fillMode->angle)};
  return fills::RasterFountainFill(rs, image, &area, &clip, centre, &geometry);
}

// Only a fountain receives both rectangles. The other types are given just the clip, so a tiled
// pattern starts at the clip's bottom-left corner, even when the area begins elsewhere.
int DispatchFill(_RS* rs, _RIMAGE* image, const RECT& area, const RECT& clip, const POINT* centre,
                 const double* first, const double* second, const double* angle) {
  if (rs == nullptr || image == nullptr || rs->fillMode == nullptr) return 0;
  const int64_t w = RectWidth(clip), h = RectHeight(clip);
  switch (rs->fillMode->fillType) {
    case R_FILL_UNIFORM:
    case R_FILL_TILED_IMAGE:
    case R_FILL_IMAGE_PROC: {
      // An empty rectangle counts as done, but a negative side fails even if the other side is 0:
      // 0 x 5 returns 1, 0 x -2 returns 0.
      if (w < 1 || h < 1) return w < 0 || h < 0 ? 0 : 1;
      // The corners are inclusive 32-bit values, so a side can be longer than an int holds; this
      // check makes the casts below lossless.
      if (w > INT32_MAX || h > INT32_MAX) return 0;
      const int x = clip.left, y = clip.bottom;
      const int iw = static_cast<int>(w), ih = static_cast<int>(h);
      switch (rs->fillMode->fillType) {
        case R_FILL_UNIFORM: return UniformFillRect(rs, image, x, y, iw, ih);
        case R_FILL_TILED_IMAGE: return TileImageFillRect(rs, image, x, y, iw, ih);
        default: return ImageCallbackFillRect(rs, image, x, y, iw, ih);
      }
    }
    // Every type not named above ends up here, R_FILL_NONE included.
    default: return FountainFill(rs, image, area, clip, centre, first, second, angle);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points.

int RIPDrawFill(_RS* rs, _RIMAGE* image, const RECT* area, const RECT* clip, const POINT* centre,
                const double* first, const double* second, const double* angle) {
  if (rs == nullptr || image == nullptr || rs->fillMode == nullptr) return 0;
  // The defaults chain: a missing area means the whole image, and a missing clip means the area,
  // whether given or defaulted.
  const RECT whole = ImageBounds(image->width, image->height);
  const RECT a = area != nullptr ? *area : whole;
  const RECT c = clip != nullptr ? *clip : a;
  // A rectangle with negative width or height is refused; an empty one (width
  // or height 0) paints nothing.
  for (const RECT* r : {&a, &c}) {
    if (RectWidth(*r) < 0 || RectHeight(*r) < 0) return 0;
  }
  if (IsEmptyRect(a) || IsEmptyRect(c)) return 1;
  return DispatchFill(rs, image, a, c, centre, first, second, angle);
}

int FillRectWithFillMode(_RS* rs, _RIMAGE* image, int x, int y, int width, int height) {
  if (rs == nullptr || image == nullptr || rs->fillMode == nullptr) return 0;
  if (width < 0 || height < 0) return 0;
  if (width == 0 || height == 0) return 1;
  RECT r;
  if (!RectFromSize(x, y, width, height, &r)) return 0;
  // The same rectangle serves as area and clip, and no geometry is overridden, so a fountain uses
  // the fill mode's own values.
  return DispatchFill(rs, image, r, r, nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// By fill type.

int UniformFillRect(_RS* rs, _RIMAGE* image, int x, int y, int width, int height) {
  if (rs == nullptr || image == nullptr || rs->fillMode == nullptr) return 0;
  const _RFILLMODE* fm = rs->fillMode;
  // A fill mode without stops still paints, using a default-constructed colour, instead of
  // failing.
  const CLR_COLORSPEC colour = fm->stopCount >= 1 ? fm->stops[0] : CLR_COLORSPEC();
  return RIPScanlineROP(rs, image, x, y, width, height, nullptr, nullptr, nullptr, nullptr, &colour,
                        RIPROPCode(rs->rop));
}

int TileImageFillRect(_RS* rs, _RIMAGE* image, int x, int y, int width, int height) {
  if (rs == nullptr || image == nullptr || rs->fillMode == nullptr) return 0;
  _RIMAGE* pattern = rs->fillMode->image;
  // Unlike FillRectWithFillMode, an empty rectangle is a failure here. The pattern's size must be
  // checked before it is used as a divisor below.
  if (pattern == nullptr || width < 1 || height < 1 || pattern->width < 1 ||
      pattern->height < 1) {
    return 0;
  }
  const int64_t pw = pattern->width, ph = pattern->height;
  // Rounds up so that the rectangle is covered: a width of 250 with a pattern 100 wide gives (250
  // + 99) / 100 = 3 columns, the last reaching 50 pixels past the edge.
  const int64_t columns = (int64_t{width} + pw - 1) / pw;
  const int64_t rows = (int64_t{height} + ph - 1) / ph;

  _RIMAGE* tile = pattern;
  // A pattern of another type is converted once, before the loop, and the copy then serves for
  // every tile.
  if (pattern->type != image->type) {
    tile = CreateImageLike(image, pattern->width, pattern->height);
    if (tile == nullptr) return 0;
    if (!RIPConvertImageToImage(rs, tile, 0, 0, pattern, 0, 0, pattern->width, pattern->height)) {
      RIPDestroyImage(tile);
      return 0;
    }
    // The pattern's own mask and alpha image still shape each tile.
    tile->mask = pattern->mask;
    tile->maskRect = pattern->maskRect;
    tile->alpha = pattern->alpha;
    tile->alphaRect = pattern->alphaRect;
  }
  RPROGRESSRANGE range{};
  const int64_t total = columns * rows;
  // The product of two 31-bit counts fits in 64 bits, but the progress range takes 32, so a larger
  // total is capped.
  PushProgressSubRange(&range, rs, 1, static_cast<uint32_t>(std::min<int64_t>(total, UINT32_MAX)));
  // The extra flags keep the render state's code and add the pattern's mask and alpha image as
  // coverage.
  const RIPROP rop = RIPROPCode(rs->rop) | kThroughSourceMasks;
  int result = 1;
  for (int64_t r = 0; r < rows && result; ++r) {
    for (int64_t c = 0; c < columns; ++c) {
      // Computed in 64 bits, because the origin of a far tile can pass the int range.
      const int64_t dx = x + c * pw, dy = y + r * ph;
      if (!RIPStretchBlitInContext(rs, image, dx, dy, pw, ph, nullptr, tile, 0, 0, pw, ph, nullptr,
                                   rop)) {
        result = 0;
        // This leaves only the inner loop; the outer one stops on result. Returning here would
        // skip the progress pop and the release of the converted tile.
        break;
      }
      range.base += range.part;
    }
  }
  PopProgressSubRange(&range, rs);
  // The copy only borrowed the pattern's mask and alpha image, so they are detached before it is
  // destroyed.
  if (tile != pattern) {
    tile->mask = nullptr;
    tile->alpha = nullptr;
    RIPDestroyImage(tile);
  }
  return result;
}

int ImageCallbackFillRect(_RS* rs, _RIMAGE* image, int x, int y, int width, int height) {
  if (rs == nullptr || image == nullptr || rs->fillMode == nullptr) return 0;
  _RFILLMODE* fm = rs->fillMode;
  if (fm->imageProc == nullptr) return 0;
  // Three outcomes follow: null fails the fill, the destination itself means the painting is
  // already done, and another image is used as a tile.
  _RIMAGE* made = fm->imageProc(fm->imageProcData, rs, image, width, height);
  if (made == nullptr) return 0;
  if (made == image) {
    // The callback painted the fill itself; a cancel now still fails it.
    if (rs->progressProc == nullptr) return 1;
    return rs->progressProc(1, 1, rs->progressData) != 0 ? 1 : 0;
  }
  // Read after the callback has run, so a type or image it stored in this fill mode is what gets
  // put back below.
  const uint32_t type = fm->fillType;
  _RIMAGE* former = fm->image;
  // TileImageFillRect takes its pattern from a fill mode's image field, not from an argument, so
  // the new image is lent to that field during the call.
  fm->fillType = R_FILL_TILED_IMAGE;
  fm->image = made;
  const int result = TileImageFillRect(rs, image, x, y, width, height);
  // The callback may have changed the render state's fill mode meanwhile;
  // the fields go back into the one it held.
  fm->fillType = type;
  fm->image = former;
  // The fill mode keeps its own image: destroying it would leave it dangling.
  if (made != former) RIPDestroyImage(made);
  return result;
}

// ---------------------------------------------------------------------------
// Through masks.

namespace {

// Blits `working` through its mask and alpha image into the destination.
int CopyThroughWorkingMasks(_RS* rs, _RIMAGE* destination, _RIMAGE* working, const RECT& dst,
                            const RECT& src) {
  // This is a plain copy, not the render state's code: uniform and tiled fills have already used
  // that code while painting the working image, and it would otherwise be applied twice.
  return RIPStretchBlitInContext(rs, destination, dst.left, dst.bottom, RectWidth(dst),
                                 RectHeight(dst), nullptr, working, src.left, src.bottom,
                                 RectWidth(src), RectHeight(src), nullptr,
                                 RIPROP_COPY | kThroughSourceMasks);
}

}  // namespace

// The one-bit image becomes a temporary run-length mask. The fill is painted into a working image
// of the same size, which is then copied through that mask to the destination. The fill is
// therefore laid out from the working image's corner, and a tiled pattern moves with the origin.
int RIPFillWithBWImage(_RS* rs, _RIMAGE* destination, _RIMAGE* bwImage, const POINT* origin,
                       const RECT* rect) {
  if (destination == nullptr || bwImage == nullptr || origin == nullptr || rect == nullptr ||
      bwImage->type != R_IMG_BW1) {
    return 0;
  }
  const int64_t w = RectWidth(*rect), h = RectHeight(*rect);
  // An empty rectangle fails here, whereas RIPDrawFill accepts it as nothing to paint.
  if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) return 0;
  _RMASK* mask = RIPCreateMask(bwImage->width, bwImage->height);
  if (mask == nullptr) return 0;
  if (!EncodeMaskFromBWImage(mask, bwImage, nullptr)) {
    RIPDestroyMask(mask);
    return 0;
  }
  _RIMAGE* working = CreateImageLike(destination, bwImage->width, bwImage->height);
  if (working == nullptr) {
    RIPDestroyMask(mask);
    return 0;
  }
  const RECT dstBounds = ImageBounds(destination->width, destination->height);
  const RECT srcBounds = ImageBounds(working->width, working->height);
  RECT src, dst;
  int result = 0;
  // Clipping comes first so that a failure skips the fill altogether and leaves result at 0.
  if (ClipBlitRectPair(&dstBounds, origin->x, origin->y, static_cast<int>(w), static_cast<int>(h),
                       &srcBounds, 0, 0, &src, &dst) &&
      FillRectWithFillMode(rs, working, 0, 0, working->width, working->height)) {
    // The mask is attached only after the fill, so the whole working image is painted and the mask
    // shapes just the final copy.
    RIPSetMask(working, mask);
    // The corners are inclusive, with the top above the bottom: a 64 x 32 mask gives left 0, top
    // 31, right 63, bottom 0.
    const RECT maskRect{0, std::min(mask->height, working->height) - 1,
                        std::min(mask->width, working->width) - 1, 0};
    RIPSetMaskRect(nullptr, working, &maskRect);
    result = CopyThroughWorkingMasks(rs, destination, working, dst, src);
    // Detached first, because the mask is destroyed separately below.
    RIPSetMask(working, nullptr);
  }
  RIPDestroyImage(working);
  RIPDestroyMask(mask);
  return result;
}

// Works like RIPFillWithBWImage, but with masks supplied by the caller, who keeps them. Either one
// may be null, not both; when both are given, the copy goes through the two together.
int RIPFillWithMask(_RS* rs, _RIMAGE* destination, _RMASK* mask, _RIMAGE* softMask,
                    const POINT* origin, const RECT* rect) {
  if (destination == nullptr || (mask == nullptr && softMask == nullptr) || origin == nullptr ||
      rect == nullptr) {
    return 0;
  }
  const int64_t bw = RectWidth(*rect), bh = RectHeight(*rect);
  if (bw < 1 || bh < 1 || bw > INT32_MAX || bh > INT32_MAX) return 0;
  // The working image takes the smallest extent on each axis, which limits the temporary memory. A
  // 320 x 240 destination with a full clip and a 100 x 300 mask gives 100 x 240. Only the clip's
  // size counts here; its position enters through dstBounds.
  int64_t width = std::min<int64_t>(RectWidth(destination->clipRect), destination->width);
  int64_t height = std::min<int64_t>(RectHeight(destination->clipRect), destination->height);
  if (softMask != nullptr) {
    width = std::min<int64_t>(width, softMask->width);
    height = std::min<int64_t>(height, softMask->height);
  }
  if (mask != nullptr) {
    width = std::min<int64_t>(width, mask->width);
    height = std::min<int64_t>(height, mask->height);
  }
  if (width < 1 || height < 1) return 0;
  _RIMAGE* working =
      CreateImageLike(destination, static_cast<int>(width), static_cast<int>(height));
  if (working == nullptr) return 0;

  // The destination's clip rectangle limits the copy here, before the pair is clipped.
  const RECT dstBounds = IntersectRects(ImageBounds(destination->width, destination->height),
                                        destination->clipRect);
  const RECT srcBounds = IntersectRects(ImageBounds(working->width, working->height),
                                        working->clipRect);
  RECT src, dst;
  int result = 0;
  if (!IsEmptyRect(dstBounds) && !IsEmptyRect(srcBounds) &&
      ClipBlitRectPair(&dstBounds, origin->x, origin->y, static_cast<int>(bw),
                       static_cast<int>(bh), &srcBounds, 0, 0, &src, &dst) &&
      FillRectWithFillMode(rs, working, 0, 0, working->width, working->height)) {
    if (mask != nullptr) {
      RIPSetMask(working, mask);
      const RECT maskRect{0, static_cast<int32_t>(std::min<int64_t>(mask->height, height)) - 1,
                          static_cast<int32_t>(std::min<int64_t>(mask->width, width)) - 1, 0};
      RIPSetMaskRect(nullptr, working, &maskRect);
    }
    if (softMask != nullptr) {
      const RECT softRect{0, static_cast<int32_t>(std::min<int64_t>(softMask->height, height)) - 1,
                          static_cast<int32_t>(std::min<int64_t>(softMask->width, width)) - 1, 0};
      RIPSetAlpha(nullptr, nullptr, working, softMask, &softRect);
    }
    result = CopyThroughWorkingMasks(rs, destination, working, dst, src);
    // Both masks belong to the caller, so neither may still be attached when the working image is
    // destroyed.
    if (mask != nullptr) RIPSetMask(working, nullptr);
    if (softMask != nullptr) RIPSetAlpha(nullptr, nullptr, working, nullptr, nullptr);
  }
  RIPDestroyImage(working);
  return result;
}

// ---------------------------------------------------------------------------
// Helpers.

_RS* CreateRSWithWhiteFill(_RS* rs) {
  if (rs == nullptr) return nullptr;
  // The new state takes over the colour context of rs, but its proof settings come from the active
  // view, not from rs.
  const ColorSystem::ColorContext& context = RIPGetColorContext(rs);
  const ColorSystem::ProofColorSettings* proof =
      ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr).GetSafeActiveProofSettings();
  _RS* made = RIPCreateRS(context, proof);
  if (made == nullptr) return nullptr;
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  const CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  // Only the rule is taken from the caller's fill mode; without a fill mode it is 0.
  const uint32_t rule = rs->fillMode != nullptr ? rs->fillMode->fillRule : 0;
  _RFILLMODE* fm =
      RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &white, nullptr, &black, &black, 0, 0, 0, 0,
                        nullptr, nullptr, rule);
  if (fm == nullptr) {
    RIPDestroyRS(made);
    return nullptr;
  }
  // Setting a fill mode hands back the one it replaces, which would leak if it were not destroyed
  // here.
  RIPDestroyFillMode(RIPSetFillMode(made, fm));
  return made;
}

_RIMAGE* CreateImageLike(_RIMAGE* image, int width, int height) {
  // A size below 1 is refused before anything is allocated.
  if (image == nullptr || width < 1 || height < 1) return nullptr;
  return RIPCreateCompatibleImageEx(image, width, height, 1, nullptr, nullptr, nullptr);
}
