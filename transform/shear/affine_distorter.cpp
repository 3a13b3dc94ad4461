// The affine distorter: a 2 x 2 map split into a flip, a resampling, a
// horizontal shear and a rotation, each keeping the image sharp.
#include "qmkrip/affine_distorter.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/coord/rect.h"
#include "core/progress/progress.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/blit.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/render_state.h"
#include "qmkrip/transform.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// The type the steps work in; 0 for types they cannot take.
uint32_t WorkingType(uint32_t type) {
  // Types returned unchanged are processed as they are, and the caller skips both conversions for
  // them. One-bit and paletted pixels go to gray or RGB because the later steps mix neighbouring
  // values.
  switch (type) {
    case R_IMG_RGB24:
    case R_IMG_CMYK32:
    case R_IMG_GRAY8:
    case R_IMG_LAB24:
    case R_IMG_RGB48:
    case R_IMG_CMYK64:
    case R_IMG_GRAY16:
    case R_IMG_GRAYPAL8:
    case R_IMG_RGBA32:
    case R_IMG_SPOT8:
    case R_IMG_BGRA32: return type;
    case R_IMG_BW1: return R_IMG_GRAY8;
    case R_IMG_PALETTED: return R_IMG_RGB24;
    case R_IMG_FLOAT32: return R_IMG_GRAY16;
    default: return 0;
  }
}

_RIMAGE* NewCoverage(const _RIMAGE* model, int32_t w, int32_t h, uint8_t value) {
  CLR_COLORSPEC c = CLR_COLORSPEC::MakeGRAY(value);
  return RIPCreateImageEx2(R_IMG_SOFTMASK, w, h, model->xPelsPerKM, model->yPelsPerKM, 1, &c,
                           nullptr);
}

// When the type already matches, the new image is modelled on `source` itself. The scaling step
// takes this branch, since `current` is in the working type by then.
_RIMAGE* NewWorking(_RIMAGE* source, uint32_t type, int64_t w, int64_t h) {
  if (type == source->type)
    return RIPCreateCompatibleImageEx(source, RIPLong(w), RIPLong(h), 1, nullptr, nullptr, nullptr);
  return RIPCreateImageEx2(type, RIPLong(w), RIPLong(h), source->xPelsPerKM, source->yPelsPerKM, 1,
                           nullptr, nullptr);
}

// Halves move away from zero on both sides: 2.5 gives 3 and -0.5 gives -1. The negative case
// matters below, where it marks a size that rounds to nothing.
inline double RoundHalfAway(double v) {
  return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

// Puts the render state's progress callback back on every way out.
class RangeScope {
 public:
  // The same `range_` object is handed to both push and pop, so it must stay in place while
  // pushed. Copying is deleted because a copy would pop a second time.
  explicit RangeScope(_RS* rs) : rs_(rs) { PushProgressSubRange(&range_, rs, 3, 9); }
  ~RangeScope() { PopProgressSubRange(&range_, rs_); }
  RangeScope(const RangeScope&) = delete;
  RangeScope& operator=(const RangeScope&) = delete;
  // The share [first, first + parts) of the nine.
  void Share(uint32_t first, uint32_t parts) {
    // Integer division drops the remainder: a whole of 1000 gives a unit of 111, so Share(3, 1)
    // sets base 333 and part 111.
    const uint32_t unit = range_.whole / 9;
    range_.base = first * unit;
    range_.part = parts * unit;
  }

 private:
  _RS* rs_;
  RPROGRESSRANGE range_{};
};

}  // namespace

// The three steps are held as functors, so the setters can replace any of them without touching
// the order in operator().
CRipAffineDistorter::CRipAffineDistorter()
    : resample_(&RIPResample), shear_(&RIPShear), rotate_(&RIPRotate2) {}
CRipAffineDistorter::CRipAffineDistorter(const CRipAffineDistorter& other) = default;
CRipAffineDistorter::CRipAffineDistorter(CRipAffineDistorter&& other) noexcept = default;
CRipAffineDistorter& CRipAffineDistorter::operator=(const CRipAffineDistorter& other) = default;
CRipAffineDistorter& CRipAffineDistorter::operator=(CRipAffineDistorter&& other) noexcept = default;
CRipAffineDistorter::~CRipAffineDistorter() = default;

void CRipAffineDistorter::SetResampleFunctor(const ResampleFunctor& f) { resample_ = f; }
void CRipAffineDistorter::SetShearFunctor(const ShearFunctor& f) { shear_ = f; }
void CRipAffineDistorter::SetRotateFunctor(const RotateFunctor& f) { rotate_ = f; }

RIPErrorCodeType CRipAffineDistorter::operator()(_RS* rs, _RIMAGE* source, double a, double b,
                                                 double c, double d, _RIMAGE** out,
                                                 unsigned shearRotateMode, unsigned resampleMode,
                                                 Pivot* pivot) const {
  // Cleared before any check, so each early return leaves null. RIP_OK can also come with null,
  // when the coverage is empty or the scaled size rounds to nothing, so callers must test the
  // pointer too.
  if (out) *out = nullptr;
  const double det = a * d - b * c;
  // `det` is tested for finiteness separately because finite entries can still overflow in the
  // products. A zero determinant would flatten the image to a line and is divided by below.
  if (!out || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d) ||
      !std::isfinite(det) || det == 0.0) {
    return RIP_ERR_INVALID_ARGUMENT;
  }
  if (!source) return RIP_ERR_INVALID_ARGUMENT;
  RangeScope progress(rs);
  progress.Share(0, 3);

  // The area: the box of the source's coverage, cut to the image and its clip.
  RECT area = ImageBounds(source);
  if (source->alpha) {
    RECT box;
    if (!RIPGetSoftMaskBBox(&box, source->alpha)) return RIP_OK;
    // The box comes in the alpha image's own coordinates. Adding the corner of `alphaRect` brings
    // it into the source's coordinates before the cut.
    box = OffsetRect(box, source->alphaRect.left, source->alphaRect.bottom);
    area = IntersectRects(area, box);
  }
  area = IntersectRects(area, source->clipRect);
  if (IsEmptyRect(area)) return RIP_ERR_INVALID_ARGUMENT;
  const uint32_t work = WorkingType(source->type);
  if (work == 0) return RIP_ERR_INVALID_ARGUMENT;
  const int64_t aw = int64_t{area.right} - area.left + 1, ah = int64_t{area.top} - area.bottom + 1;

  ImagePtr current(NewWorking(source, work, aw, ah));
  if (!current) return RIP_ERR_OUT_OF_MEMORY;
  if (work == source->type) {
    if (RIPErrorCodeType e = RIPFastBlit(rs, current.get(), 0, 0, RIPLong(aw), RIPLong(ah), source,
                                         area.left, area.bottom);
        e != RIP_OK) {
      return e;
    }
  } else if (RIPConvertImageToImage(rs, current.get(), 0, 0, source, area.left, area.bottom,
                                    RIPLong(aw), RIPLong(ah)) != 1) {
    return RIP_ERR_OUT_OF_RANGE;
  }
  if (_RIMAGE* alpha = source->alpha) {
    // The area lies inside the alpha image's place, so equal sizes mean that it covers the whole
    // alpha image and a plain copy will do.
    if (alpha->width == aw && alpha->height == ah) {
      current->alpha = RIPDuplicateImage(alpha, false);
      if (!current->alpha) return RIP_ERR_OUT_OF_MEMORY;
    } else {
      current->alpha = NewCoverage(current.get(), int32_t(aw), int32_t(ah), 0);
      if (!current->alpha) return RIP_ERR_OUT_OF_MEMORY;
      // The reverse offset of the box above: with area.left 12 and alphaRect.left 10, copying
      // starts at column 2 of the alpha image.
      if (RIPErrorCodeType e = RIPFastBlit(rs, current->alpha, 0, 0, RIPLong(aw), RIPLong(ah),
                                           alpha, area.left - source->alphaRect.left,
                                           area.bottom - source->alphaRect.bottom);
          e != RIP_OK) {
        return e;
      }
    }
    current->alphaRect = ImageBounds(current.get());
  }
  // From here on the caller's pivot is moved in place by each step, so that it ends in the
  // coordinates of the result.
  if (pivot) {
    pivot->x -= area.left;
    pivot->y -= area.bottom;
  }

  // A mirroring map starts with a vertical flip.
  if (det < 0) {
    if (RIPFlipImage(rs, current.get(), nullptr) != 1) return RIP_ERR_OUT_OF_RANGE;
    if (current->alpha) {
      if (RIPFlipImage(rs, current->alpha, nullptr) != 1) return RIP_ERR_OUT_OF_RANGE;
      const int64_t H = current->height;
      RECT& r = current->alphaRect;
      // Bottom and top swap roles in the mirror: with H = 10, rows 2 to 5 become rows 4 to 7.
      r = IntersectRects(RECT{r.left, int32_t(H - 1 - r.bottom), r.right, int32_t(H - 1 - r.top)},
                         ImageBounds(current->alpha));
    }
    // The pivot is a point measured from the image's edge, not a pixel index, so it mirrors about
    // the full height without the -1 used for rows.
    if (pivot) pivot->y = current->height - pivot->y;
  }

  // The map is factored as rotation * shear * scale, after the flip if det < 0. For a = 2, b = 1,
  // c = 0, d = 3: sx = 2, det = 6, sy = 3, f = 1/3, theta = 0. The point (0, 1) is scaled to (0,
  // 3) and sheared to (1, 3), which is what the matrix gives.
  const double sx = std::sqrt(a * a + c * c), sy = std::fabs(det) / sx;
  const double f = (a * b + c * d) / det;
  const double theta = std::atan2(c, a) * 57.29577951308232;

  // Scaling.
  progress.Share(3, 1);
  const double rw = RoundHalfAway(current->width * sx - 1.0);
  const double rh = RoundHalfAway(current->height * sy - 1.0);
  // A side of 1 pixel scaled by 0.4 gives -0.6, rounded to -1: nothing is left, and the call
  // succeeds without an image. The negated test also catches NaN.
  if (!(rw >= 0) || !(rh >= 0)) return RIP_OK;
  // The cap of 30000 pixels a side is applied while the value is still a double, since converting
  // an out-of-range double to int32_t is undefined.
  const int32_t nw = int32_t(std::min(rw, 29999.0)) + 1, nh = int32_t(std::min(rh, 29999.0)) + 1;
  // A scale too slight to change the pixel count is skipped: 10 pixels at 1.04 still round to 10,
  // and then the pivot is not scaled either.
  if (nw != current->width || nh != current->height) {
    ImagePtr scaled(NewWorking(current.get(), work, nw, nh));
    if (!scaled) return RIP_ERR_OUT_OF_MEMORY;
    scaled->minFloat = current->minFloat;
    scaled->maxFloat = current->maxFloat;
    if (current->alpha) {
      scaled->alpha = NewCoverage(scaled.get(), nw, nh, 0);
      if (!scaled->alpha) return RIP_ERR_OUT_OF_MEMORY;
      scaled->alphaRect = ImageBounds(scaled.get());
    }
    const RECT to = ImageBounds(scaled.get()), from = ImageBounds(current.get());
    if (RIPErrorCodeType e = resample_(
            rs, scaled.get(), &to, &to, scaled->alpha, scaled->alpha ? &scaled->alphaRect : nullptr,
            current.get(), &from, current->alpha, current->alpha ? &current->alphaRect : nullptr,
            resampleMode, 0);
        e != RIP_OK) {
      return e;
    }
    if (pivot) {
      // The exact factors are used, not the ratio of the rounded sizes.
      pivot->x *= sx;
      pivot->y *= sy;
    }
    current = std::move(scaled);
  }

  progress.Share(4, 1);
  if (f != 0.0) {
    _RIMAGE* next = nullptr;
    const RIPErrorCodeType e = shear_(rs, current.get(), f, 1, &next, shearRotateMode, pivot);
    // Ownership is taken before the error check, so an image handed back together with an error is
    // still freed. The old `current` stays alive until the step has finished reading it.
    ImagePtr held(next);
    if (e != RIP_OK) return e;
    current = std::move(held);
  }
  progress.Share(5, 3);
  if (theta != 0.0) {
    _RIMAGE* next = nullptr;
    const RIPErrorCodeType e = rotate_(rs, current.get(), theta, &next, shearRotateMode, pivot);
    ImagePtr held(next);
    if (e != RIP_OK) return e;
    current = std::move(held);
  }
  // A replaced functor may report RIP_OK without giving an image, and the code below dereferences
  // `current`.
  if (!current) return RIP_ERR_GENERAL;

  // Back to the source's type.
  progress.Share(8, 1);
  if (work != source->type) {
    ImagePtr back(RIPCreateCompatibleImageEx(source, current->width, current->height, 1, nullptr,
                                             nullptr, nullptr));
    if (!back) return RIP_ERR_OUT_OF_MEMORY;
    back->minFloat = source->minFloat;
    back->maxFloat = source->maxFloat;
    if (RIPConvertImageToImage(rs, back.get(), 0, 0, current.get(), 0, 0, current->width,
                               current->height) != 1) {
      return RIP_ERR_OUT_OF_RANGE;
    }
    back->alpha = current->alpha;
    back->alphaRect = current->alphaRect;
    // The alpha image has moved to `back`. The pointer must be cleared before the assignment below
    // destroys the old image, or both would own the same alpha.
    current->alpha = nullptr;
    current->alphaRect = ImageBounds(current.get());
    current = std::move(back);
  }
  *out = current.release();
  return RIP_OK;
}

RIPErrorCodeType RIPAffineDistort2(_RS* rs, _RIMAGE* source, double a, double b, double c, double d,
                                   _RIMAGE** out, unsigned shearRotateMode, unsigned resampleMode,
                                   ZndMath::vector2dT<double, 1>* pivot) {
  // A default distorter runs the library's own RIPResample, RIPShear and RIPRotate2.
  const CRipAffineDistorter distorter;
  return distorter(rs, source, a, b, c, d, out, shearRotateMode, resampleMode, pivot);
}
