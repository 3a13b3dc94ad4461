// The context's image operations: blits of a source image through a matrix
// (stretched when the matrix keeps the axes, distorted otherwise, with the
// source's masks as coverage), and display of the context's image on a
// device context.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/coord/rect.h"
#include "core/mask/run_table.h"
#include "core/rs/rs_owner.h"
#include "core/services/stretch_blit.h"
#include "masks/softmask.h"
#include "platform/znd2d/znd2d.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/blit.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/rasterizer.h"
#include "qmkrip/render_state.h"
#include "qmkrip/transform.h"
#include "rasterizer/bmprc/rc_helpers.h"
#include "rasterizer/context/context_services.h"

// ---- Services -----------------------------------------------------------------

ContextBlitServices DefaultContextServices() {
  // The blits call the engine through this table rather than directly, so an entry can be
  // exchanged without touching the code below.
  ContextBlitServices s;
  s.stretchBlit = RIPStretchBlitInContext;
  s.blitImage = BlitImageInContext;
  s.affineDistort = RIPAffineDistortEx;
  s.displayToImage = RIPDisplayToImage;
  s.display = RIPDisplay;
  s.scanlineROP = RIPScanlineROP;
  return s;
}

ContextBlitServices& ContextServices() {
  // Made on first use and handed out by reference; the operations below fetch it on each call, so
  // a changed entry takes effect from the next one.
  static ContextBlitServices services = DefaultContextServices();
  return services;
}

namespace {

constexpr double kMatrixTolerance = 2.220446049250313e-16;
// Added to the operation code of the blits so that the source's mask and soft mask both count.
constexpr RIPROP kSourceCoverage = RIPROP_USEMASK | RIPROP_USESOFTMASK;

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// An integer rectangle as doubles without widening, at least one unit wide
// and high.
DRECT BlitDRect(const RECT& r) {
  DRECT d{double(r.left), double(r.top), double(r.right), double(r.bottom)};
  // Left and bottom stay fixed: a rectangle with left and right both 10 becomes 10 to 11. The
  // scale that BitBlt derives from the size is thus not zero, which its inversion needs.
  if (d.right <= d.left) d.right = d.left + 1.0;
  if (d.top <= d.bottom) d.top = d.bottom + 1.0;
  return d;
}

// `r` cut to the integer rectangle `box`, read as the area {l, t + 1, r + 1, b}.
void IntersectWithBox(DRECT& r, const RECT& box) {
  // An empty overlap shows as right not above left or top not above bottom; callers have to test
  // for it.
  r.left = std::max(r.left, double(box.left));
  r.bottom = std::max(r.bottom, double(box.bottom));
  r.right = std::min(r.right, double(box.right) + 1.0);
  r.top = std::min(r.top, double(box.top) + 1.0);
}

bool IsDisplayType(uint32_t type) {
  return type == R_IMG_RGB24 || type == R_IMG_RGBA32 || type == R_IMG_BGRA32;
}

int64_t RoundedSpan(double from, double to) {
  // Each end is rounded by itself, so the length agrees with the rounded corners: 2.4 to 5.6 gives
  // 6 - 2 = 4, although 3.2 would round to 3. The difference is taken in 64 bits because two
  // 32-bit ends can lie further apart than 32 bits hold.
  return std::llabs(int64_t{RoundToNearestInt(to)} - RoundToNearestInt(from));
}

// The source rectangle of a distortion: R rounded, upper edges inclusive.
RECT DistortSourceRect(const DRECT& r) {
  return RECT{RoundToNearestInt(r.left), RoundToNearestInt(r.top) - 1,
              RoundToNearestInt(r.right) - 1, RoundToNearestInt(r.bottom)};
}

// The matrix applied after moving source-rectangle coordinates to the
// source's own: the distortion measures from the source rectangle's corner.
MATRIX FromRectCorner(const MATRIX& m, int64_t left, int64_t bottom) {
  if (left == 0 && bottom == 0) return m;
  // The right-hand factor acts first, so the rectangle's (0, 0) moves to (left, bottom) before m
  // applies.
  return m * ZndMath::ConstructTranslationMatrix(double(left), double(bottom));
}

_RS* CreateBlitRS(const ColorSystem::ColorContext& context) {
  return RIPCreateRS(
      context,
      ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr).GetSafeActiveProofSettings());
}

// A full-coverage alpha image lent to the caller's source for one blit; it
// is taken back and destroyed on every way out.
class TemporaryAlpha {
 public:
  explicit TemporaryAlpha(_RIMAGE* source) : source_(source) {}
  ~TemporaryAlpha() {
    // Null when Attach failed or was not called, and then the source was not touched. The image is
    // unhooked before it is destroyed, or the source would keep a dangling pointer.
    if (mask_ == nullptr) return;
    source_->alpha = nullptr;
    source_->alphaRect = ImageBounds(source_);
    RIPDestroyImage(mask_);
  }
  TemporaryAlpha(const TemporaryAlpha&) = delete;
  TemporaryAlpha& operator=(const TemporaryAlpha&) = delete;

  // The source must have no alpha image yet, since the destructor sets alpha to null instead of
  // bringing an old one back.
  bool Attach() {
    mask_ = CreateSoftMaskImage(source_->width, source_->height);
    if (mask_ == nullptr) return false;
    if (RIPSetValueToSoftMask(mask_, 255) != 1) {
      RIPDestroyImage(mask_);
      mask_ = nullptr;
      return false;
    }
    source_->alpha = mask_;
    source_->alphaRect = ImageBounds(source_);
    return true;
  }

 private:
  _RIMAGE* source_;
  _RIMAGE* mask_ = nullptr;
};

// The render state's background colour for the life of the scope.
class BackgroundColour {
 public:
  // old_ is read before the body overwrites the colour; the render state must outlive this object.
  BackgroundColour(_RS* rs, const CLR_COLORSPEC& colour) : rs_(rs), old_(rs->bkColor) {
    rs_->bkColor = colour;
  }
  ~BackgroundColour() { rs_->bkColor = old_; }
  BackgroundColour(const BackgroundColour&) = delete;
  BackgroundColour& operator=(const BackgroundColour&) = delete;

 private:
  _RS* rs_;
  CLR_COLORSPEC old_;
};

_RIMAGE* IntermediateImage(const _RIMAGE* source, int64_t width, int64_t height) {
  if (width > INT32_MAX || height > INT32_MAX) return nullptr;
  // The target of the distortion takes the source's own format, palette and resolution.
  if (source->palette != nullptr) {
    return RIPCreatePalettedImageEx2(source->palette, RIPLong(width), RIPLong(height),
                                     source->bitsPerPlane, source->planes, source->xPelsPerKM,
                                     source->yPelsPerKM, 1, nullptr, nullptr);
  }
  return RIPCreateImageEx2(source->type, RIPLong(width), RIPLong(height), source->xPelsPerKM,
                           source->yPelsPerKM, 1, nullptr, nullptr);
}

int AxisAlignedBlit(_RS* rs, _RDISPLAY* display, _RIMAGE* destination, _RIMAGE* source,
                    const RECT& first, const RECT& second, const MATRIX& a, uint32_t rop,
                    int opacity) {
  const ContextBlitServices& services = ContextServices();
  // The second rectangle takes the whole image; the first only limits how much of it is drawn.
  DRECT f = BlitDRect(first), s = BlitDRect(second);
  TransformDRectBounds(f, a);
  TransformDRectBounds(s, a);
  const int64_t x = RoundToNearestInt(s.left), y = RoundToNearestInt(s.bottom);
  // The span counts steps between pixels, so one is added to include both ends: 10.2 to 20.4 gives
  // pixels 10 through 20, which is 11.
  const int64_t w = RoundedSpan(s.left, s.right) + 1, h = RoundedSpan(s.bottom, s.top) + 1;
  const RECT limit{RoundToNearestInt(f.left), RoundToNearestInt(f.top), RoundToNearestInt(f.right),
                   RoundToNearestInt(f.bottom)};
  const RECT sourceRect = ImageBounds(source);

  DRECT clipped = s;
  IntersectWithBox(clipped, destination->clipRect);
  if (clipped.right <= clipped.left || clipped.top <= clipped.bottom) return 1;
  if (limit.right < limit.left || limit.bottom > limit.top) return 1;
  if (w < 1 || h < 1) return 1;
  // The box must stay in the engine's 32-bit coordinates.
  if (x + w - 1 > INT32_MAX || y + h - 1 > INT32_MAX) return 0;

  // Only the low eight bits count, so opacity has to be 0 to 255; 256 would become 0.
  rs->opacity = static_cast<uint8_t>(opacity & 0xFF);
  const RIPROP code = (rop & 0xFFFFu) | kSourceCoverage;
  if (display != nullptr && IsDisplayType(destination->type)) {
    return services.displayToImage(rs, display, destination, RIPLong(x), RIPLong(y), RIPLong(w),
                                   RIPLong(h), &limit, source, &sourceRect, code);
  }
  // The first rectangle is just the visible part of the second, so a limit would cut nothing
  // beyond the destination's clip.
  if (f.left == clipped.left && f.top == clipped.top && f.right == clipped.right &&
      f.bottom == clipped.bottom) {
    return services.stretchBlit(rs, destination, RIPLong(x), RIPLong(y), RIPLong(w), RIPLong(h),
                                nullptr, source, 0, 0, source->width, source->height, nullptr,
                                code);
  }
  return services.stretchBlit(rs, destination, RIPLong(x), RIPLong(y), RIPLong(w), RIPLong(h),
                              &limit, source, 0, 0, 0, 0, &sourceRect, code);
}

}  // namespace

// ---- Blits --------------------------------------------------------------------

int CRasterizerContext::BitBlt(_RDISPLAY* display, _RIMAGE* source, RECT* first, RECT* second,
                               const MATRIX* matrix, uint32_t rop, int opacity,
                               const ColorSystem::ColorContext& context) {
  return BitBlt(display, this, GetRImage(), source, first, second, matrix, rop, opacity, context);
}

int CRasterizerContext::BitBlt(_RDISPLAY* display, CRasterizerContext* rc, _RIMAGE* destination,
                               _RIMAGE* source, RECT* first, RECT* second, const MATRIX* matrix,
                               uint32_t rop, int opacity,
                               const ColorSystem::ColorContext& context) {
  if (rc == nullptr || destination == nullptr || source == nullptr || first == nullptr ||
      second == nullptr || matrix == nullptr || source->width < 1 || source->height < 1) {
    return 0;
  }
  // Mirroring counts as distortion here as well, so a plain flip does not take the stretched path.
  const bool distorted = matrix->IsSkewedOrRotatedOrMirrored(kMatrixTolerance);
  const bool antiAlias = rc->antiAliasBlit_ != 0;

  // The map of source pixels onto the first rectangle, and its inverse.
  const DRECT f = BlitDRect(*first);
  MATRIX p = ZndMath::IdentityMatrix();
  MATRIX pInverse = p;
  // p stretches the source's pixel grid over the first rectangle: 200 pixels onto a width of 50
  // scale by 0.25. Its inverse brings the second rectangle back into source pixels, so an edge 25
  // units from the left becomes pixel 100.
  if (distorted) {
    UTLStretchMatrix(p, std::fabs(f.right - f.left) / source->width,
                     std::fabs(f.top - f.bottom) / source->height, 0, 0);
    UTLTranslateMatrix(p, f.left, f.bottom);
    pInverse = p;
    if (!pInverse.Invert(kMatrixTolerance)) return 0;
  }

  RenderStatePtr rs(CreateBlitRS(context));
  if (!rs) return 0;
  MATRIX a = *matrix;
  rc->AppendLPDP(&a);
  if (antiAlias) rs->stretchMode = R_STRETCH_LINEAR;
  if (!distorted) {
    return AxisAlignedBlit(rs.get(), display, destination, source, *first, *second, a, rop,
                           opacity);
  }

  const ContextBlitServices& services = ContextServices();
  // p acts first, then the caller's matrix, so source pixels go to the device in one step and are
  // resampled once.
  MATRIX full = a * p;
  DRECT r = BlitDRect(*second);
  TransformDRectBounds(r, pInverse);

  // Same types and nothing to weigh or combine: one distortion straight
  // into the destination.
  if (opacity == 255 && rop == 0 && !antiAlias && destination->type == source->type &&
      destination->alpha == nullptr && destination->mask == nullptr && source->alpha == nullptr &&
      source->mask == nullptr && destination->clipRect.left == 0 &&
      destination->clipRect.bottom == 0) {
    const RECT rs2 = DistortSourceRect(r);
    const MATRIX m = FromRectCorner(full, rs2.left, rs2.bottom);
    return services.affineDistort(rs.get(), source, destination, &destination->clipRect, &rs2, m);
  }

  // From here on r is what the source's masks and clip leave of the rectangle; nothing left to
  // draw is a success.
  if (!GetMaskRect(source, r)) return 1;
  DRECT d = r;
  // Smoothed edges reach half a source pixel beyond the rectangle, and the intermediate image
  // needs room for them.
  if (antiAlias) d = DRECT{d.left - 0.5, d.top + 0.5, d.right + 0.5, d.bottom - 0.5};
  TransformDRectBounds(d, full);
  IntersectWithBox(d, destination->clipRect);
  const int64_t width = RoundedSpan(d.left, d.right), height = RoundedSpan(d.bottom, d.top);
  if (width < 1 || height < 1) return 1;
  const int32_t dLeft = RoundToNearestInt(d.left), dBottom = RoundToNearestInt(d.bottom);
  // Moves the origin so that pixel (0, 0) of the intermediate image is the destination's pixel
  // (dLeft, dBottom), where the final blit puts it.
  UTLTranslateMatrix(full, -double(dLeft), -double(dBottom));

  ImagePtr intermediate(IntermediateImage(source, width, height));
  if (!intermediate) return 0;
  // The lent alpha has to stay until CombineMasks and the distortion have both read the source; it
  // goes when this function returns.
  TemporaryAlpha temporary(source);
  if (antiAlias && source->alpha == nullptr && !temporary.Attach()) return 0;

  _RIMAGE* coverage = CombineMasks(rs.get(), source, full, r, d);
  if (coverage == nullptr) return 0;
  const RECT sourceRect = DistortSourceRect(r);
  const MATRIX m = FromRectCorner(full, sourceRect.left, sourceRect.bottom);
  if (!services.affineDistort(rs.get(), source, intermediate.get(), &intermediate->clipRect,
                              &sourceRect, m)) {
    // The coverage is not attached to an image yet, so it has to be destroyed by hand here.
    RIPDestroyImage(coverage);
    return 0;
  }
  _RIMAGE* image = intermediate.get();
  image->alpha = coverage;
  image->alphaRect = RECT{0, std::min(coverage->height, image->height) - 1,
                          std::min(coverage->width, image->width) - 1, 0};

  rs->opacity = static_cast<uint8_t>(opacity & 0xFF);
  const RIPROP code = (rop & 0xFFFFu) | kSourceCoverage;
  if (display != nullptr && IsDisplayType(destination->type)) {
    // The edges are inclusive: 100 to 110 gives columns 100 to 109, as many as width.
    const RECT dr{dLeft, RoundToNearestInt(d.top) - 1, RoundToNearestInt(d.right) - 1, dBottom};
    if (IsEmptyRect(dr)) return 1;
    const RECT whole = ImageBounds(image);
    return services.displayToImage(rs.get(), display, destination, dLeft, dBottom,
                                   RIPLong(width), RIPLong(height), &dr, image, &whole, code);
  }
  return services.blitImage(rs.get(), destination, dLeft, dBottom, RIPLong(width),
                            RIPLong(height), image, 0, 0, code);
}

int CRasterizerContext::GetMaskRect(_RIMAGE* image, DRECT& rect) {
  if (image == nullptr) {
    IntersectWithBox(rect, RECT{0, -1, -1, 0});
    return 0;
  }
  if (image->alpha != nullptr) {
    RECT box{};
    // The bounding box is in the alpha image's own pixels and is shifted to where that image lies
    // on the source. When no box can be had, the whole alpha rectangle serves, which may be larger
    // but loses nothing.
    if (RIPGetSoftMaskBBox(&box, image->alpha) == 1) {
      box = OffsetRect(box, image->alphaRect.left, image->alphaRect.bottom);
    } else {
      box = image->alphaRect;
    }
    IntersectWithBox(rect, box);
  }
  if (image->mask != nullptr) {
    RECT box{};
    if (image->mask->runs != nullptr && GetRunMaskBBox(&box, image->mask->runs) == 1) {
      box = OffsetRect(box, image->maskRect.left, image->maskRect.bottom);
    } else {
      box = image->maskRect;
    }
    IntersectWithBox(rect, box);
  }
  IntersectWithBox(rect, image->clipRect);
  return rect.left < rect.right && rect.bottom < rect.top ? 1 : 0;
}

_RIMAGE* CRasterizerContext::CombineMasks(_RS* rs, _RIMAGE* source, const MATRIX& matrix,
                                          const DRECT& s, const DRECT& d) {
  // Builds a soft mask of d's size that tells how much of the source lands on each pixel; the
  // caller owns the result. The matrix must already lead to d's lower left corner, as BitBlt
  // arranges.
  if (rs == nullptr || source == nullptr) return nullptr;
  const ContextBlitServices& services = ContextServices();
  // What the distortion does not cover stays uncovered.
  BackgroundColour background(rs, CLR_COLORSPEC::MakeGRAY(0));
  ImagePtr combined(CreateSoftMaskImage(RoundedSpan(d.left, d.right), RoundedSpan(d.top, d.bottom)));
  if (!combined || RIPSetValueToSoftMask(combined.get(), 0) != 1) return nullptr;
  _RIMAGE* m = combined.get();

  if (source->alpha != nullptr && source->mask == nullptr) {
    // s is in source pixels and is taken to the alpha image's own: with alphaRect at 30 and s at
    // 40 it starts at 10, and adding 30 again gives the corner 40 for the matrix.
    const RECT& a = source->alphaRect;
    const RECT as{RoundToNearestInt(s.left - a.left), RoundToNearestInt(s.top - a.bottom) - 1,
                  RoundToNearestInt(s.right - a.left) - 1, RoundToNearestInt(s.bottom - a.bottom)};
    // The matrix takes source coordinates: the alpha image's corner lies on
    // the alpha rectangle's lower left pixel of the source.
    const MATRIX am = FromRectCorner(matrix, int64_t{as.left} + a.left, int64_t{as.bottom} + a.bottom);
    if (!services.affineDistort(rs, source->alpha, m, &m->clipRect, &as, am)) return nullptr;
    return combined.release();
  }

  const int32_t left = RoundToNearestInt(s.left), bottom = RoundToNearestInt(s.bottom);
  // With a mask present, or with neither mask nor alpha, the coverage is first drawn undistorted
  // over s and then distorted as one image.
  ImagePtr full(CreateSoftMaskImage(RoundedSpan(s.left, s.right), RoundedSpan(s.top, s.bottom)));
  if (!full) return nullptr;
  _RIMAGE* n = full.get();
  if (source->mask == nullptr) {
    if (RIPSetValueToSoftMask(n, 255) != 1) return nullptr;
  } else {
    if (RIPSetValueToSoftMask(n, 0) != 1) return nullptr;
    // Both rectangles move with s, whose lower left corner is pixel (0, 0) of the undistorted
    // mask. Negating in 64 bits keeps the smallest 32-bit value from overflowing.
    RECT maskRect = OffsetRect(source->maskRect, -int64_t{left}, -int64_t{bottom});
    RECT alphaRect = source->alpha != nullptr
                         ? OffsetRect(source->alphaRect, -int64_t{left}, -int64_t{bottom})
                         : RECT{};
    const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
    // Painting white over zero through mask and alpha leaves their combined coverage as the pixel
    // value.
    if (!services.scanlineROP(nullptr, n, 0, 0, n->width, n->height, source->mask, &maskRect,
                              source->alpha, source->alpha != nullptr ? &alphaRect : nullptr,
                              &white, kSourceCoverage)) {
      return nullptr;
    }
  }
  const MATRIX nm = FromRectCorner(matrix, left, bottom);
  if (!services.affineDistort(rs, n, m, &m->clipRect, nullptr, nm)) return nullptr;
  return combined.release();
}

// ---- Display ------------------------------------------------------------------

int CRasterizerContext::Display(Framework::PDXCDC dc, _RDISPLAY* display, RECT* deviceRect,
                                RECT* sourceRect, _RS* rs) {
  if (deviceRect == nullptr) return 0;
  RenderStatePtr made;
  if (rs == nullptr) {
    // made keeps the new state alive until return; a state passed in stays the caller's.
    made.reset(CreateBlitRS(ColorSystem::ColorContext()));
    if (!made) return 0;
    rs = made.get();
  }
  // The mapping set here makes one logical unit one device unit. PdxRestoreDC below brings the
  // caller's back, also when there is no image, so nothing may return in between.
  PdxSaveDC(dc);
  PdxSetMapMode(dc, PDX_MM_ANISOTROPIC);
  PdxSetWindowExt(dc, 1, 1);
  PdxSetWindowOrg(dc, 0, 0);
  PdxSetViewportExt(dc, 1, 1);
  PdxSetViewportOrg(dc, 0, 0);
  RECT device = *deviceRect;
  std::swap(device.top, device.bottom);

  int result = 0;
  _RIMAGE* image = GetRImage();
  if (image != nullptr) {
    // The clip is opened to the whole image for the display and put back afterwards, cut to the
    // image's bounds.
    const RECT saved = image->clipRect;
    image->clipRect = ImageBounds(image);
    result = ContextServices().display(rs, display, dc, image, nullptr, &device, &device,
                                       sourceRect);
    image->clipRect = IntersectRects(ImageBounds(image), saved);
  }
  PdxRestoreDC(dc, -1);
  return result;
}
