// Rotation by any angle in degrees: an exact turn where one applies, three
// shears for the rest, and a crop to the coverage of the result.
#include <cmath>
#include <cstdint>
#include <memory>

#include "core/coord/rect.h"
#include "core/progress/progress.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/render_state.h"
#include "qmkrip/transform.h"
#include "transform/affine/affine_internal.h"
#include "transform/shear/shear_internal.h"

namespace shear {
namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;
using Pivot = ZndMath::vector2dT<double, 1>;

_RIMAGE* NewCoverage(const _RIMAGE* model, int32_t w, int32_t h, uint8_t value) {
  CLR_COLORSPEC c = CLR_COLORSPEC::MakeGRAY(value);
  return RIPCreateImageEx2(R_IMG_SOFTMASK, w, h, model->xPelsPerKM, model->yPelsPerKM, 1, &c,
                           nullptr);
}

// kind: 0 a counter-clockwise quarter turn, 1 a clockwise one, -1 a half turn.
_RIMAGE* TurnExactly(_RIMAGE* image, int kind) {
  return kind < 0 ? affine::RotateImageHalfTurn(nullptr, image)
                  : affine::RotateImageQuarterTurn(nullptr, image, kind);
}

// The source turned exactly (or copied for kind 2), with its alpha image
// turned alike, or a full-coverage one attached. RIP_OK or 5.
RIPErrorCodeType ExactStep(_RIMAGE* source, int kind, Pivot* pivot, ImagePtr* out) {
  const double w = source->width, h = source->height;
  ImagePtr turned(kind == 2 ? RIPDuplicateImage(source, false) : TurnExactly(source, kind));
  if (!turned) return RIP_ERR_OUT_OF_MEMORY;
  if (kind != 2 && source->alpha) {
    ImagePtr alpha(TurnExactly(source->alpha, kind));
    if (!alpha) return RIP_ERR_OUT_OF_MEMORY;
    const RECT r = source->alphaRect;
    RECT t;
    if (kind == 0) {
      t.left = int32_t(int64_t{source->height} - 1 - r.top), t.bottom = r.left;
    } else if (kind == 1) {
      t.left = r.bottom, t.bottom = int32_t(int64_t{source->width} - 1 - r.right);
    } else {
      t.left = int32_t(int64_t{source->width} - 1 - r.right);
      t.bottom = int32_t(int64_t{source->height} - 1 - r.top);
    }
    t.right = int32_t(int64_t{t.left} + alpha->width - 1);
    t.top = int32_t(int64_t{t.bottom} + alpha->height - 1);
    turned->alpha = alpha.release();
    turned->alphaRect = t;
  }
  if (!turned->alpha) {
    turned->alpha = NewCoverage(turned.get(), turned->width, turned->height, 255);
    if (!turned->alpha) return RIP_ERR_OUT_OF_MEMORY;
    turned->alphaRect = ImageBounds(turned.get());
  }
  // A rectangle larger than its alpha image is cut to it.
  RECT& ar = turned->alphaRect;
  if (int64_t{ar.right} - ar.left + 1 > turned->alpha->width) {
    ar.right = int32_t(int64_t{ar.left} + turned->alpha->width - 1);
  }
  if (int64_t{ar.top} - ar.bottom + 1 > turned->alpha->height) {
    ar.top = int32_t(int64_t{ar.bottom} + turned->alpha->height - 1);
  }
  if (pivot) {
    const Pivot p = *pivot;
    if (kind == 0) *pivot = Pivot{h - p.y, p.x};
    if (kind == 1) *pivot = Pivot{p.y, w - p.x};
    if (kind == -1) *pivot = Pivot{w - p.x, h - p.y};
  }
  *out = std::move(turned);
  return RIP_OK;
}

// The image cut to the box of its nonzero coverage, with that coverage as
// its alpha image.
RIPErrorCodeType CropToCoverage(_RIMAGE* image, Pivot* pivot, ImagePtr* out) {
  RECT box;
  if (!image->alpha || !RIPGetSoftMaskBBox(&box, image->alpha)) return RIP_ERR_OUT_OF_RANGE;
  const int32_t bw = box.right - box.left + 1, bh = box.top - box.bottom + 1;
  if ((image->type == R_IMG_PALETTED || image->type == R_IMG_GRAYPAL8) && !image->palette) {
    return RIP_ERR_OUT_OF_MEMORY;
  }
  ImagePtr crop(RIPCreateCompatibleImageEx(image, bw, bh, 1, nullptr, nullptr, nullptr));
  if (!crop) return RIP_ERR_OUT_OF_MEMORY;
  crop->minFloat = image->minFloat;
  crop->maxFloat = image->maxFloat;
  const int64_t sx = int64_t{box.left} + image->alphaRect.left;
  const int64_t sy = int64_t{box.bottom} + image->alphaRect.bottom;
  if (RIPErrorCodeType e =
          RIPFastBlit(nullptr, crop.get(), 0, 0, bw, bh, image, RIPLong(sx), RIPLong(sy));
      e != RIP_OK) {
    return e;
  }
  crop->alpha = NewCoverage(crop.get(), bw, bh, 0);
  if (!crop->alpha) return RIP_ERR_OUT_OF_MEMORY;
  crop->alphaRect = ImageBounds(crop.get());
  if (RIPErrorCodeType e =
          RIPFastBlit(nullptr, crop->alpha, 0, 0, bw, bh, image->alpha, box.left, box.bottom);
      e != RIP_OK) {
    return e;
  }
  if (pivot) {
    pivot->x -= double(sx);
    pivot->y -= double(sy);
  }
  *out = std::move(crop);
  return RIP_OK;
}

}  // namespace
}  // namespace shear

RIPErrorCodeType RIPRotate2(_RS* rs, _RIMAGE* source, double degrees, _RIMAGE** out, unsigned mode,
                            ZndMath::vector2dT<double, 1>* pivot) {
  using namespace shear;
  if (out) *out = nullptr;
  if (!source || !out || !std::isfinite(degrees)) return RIP_ERR_INVALID_ARGUMENT;
  const double a = ZndMath::Degrees::NormalizeAngle(degrees);
  const double theta = a * 0.017453292519943295;
  if (a == 0.0 || a == 90.0 || a == 270.0 || (a > 90.0 && a < 270.0)) {
    const int kind = a == 0.0 ? 2 : a == 90.0 ? 0 : a == 270.0 ? 1 : -1;
    ImagePtr turned;
    if (RIPErrorCodeType e = ExactStep(source, kind, pivot, &turned); e != RIP_OK) return e;
    if (kind == -1 && a != 180.0) return RIPRotate2(rs, turned.get(), a - 180.0, out, mode, pivot);
    *out = turned.release();
    return RIP_OK;
  }
  // The crop could not make these without their palette.
  if ((source->type == R_IMG_PALETTED || source->type == R_IMG_GRAYPAL8) && !source->palette) {
    return RIP_ERR_OUT_OF_MEMORY;
  }
  // Three shears: columns by tan(theta / 2), rows by -sin(theta), columns
  // again; each reports into its third of the progress range.
  const double t = std::tan(theta / 2.0), s = -std::sin(theta);
  RPROGRESSRANGE range{};
  PushProgressSubRange(&range, rs, 1, 3);
  ImagePtr current;
  RIPErrorCodeType result = RIP_OK;
  const double factors[3] = {t, s, t};
  const int axes[3] = {0, 1, 0};
  for (int step = 0; step < 3 && result == RIP_OK; ++step) {
    _RIMAGE* next = nullptr;
    result = RIPShear(rs, step == 0 ? source : current.get(), factors[step], axes[step], &next,
                      mode, pivot);
    current.reset(next);
    range.base += range.part;
  }
  PopProgressSubRange(&range, rs);
  if (result != RIP_OK) return result;
  ImagePtr cropped;
  if (RIPErrorCodeType e = CropToCoverage(current.get(), pivot, &cropped); e != RIP_OK) return e;
  *out = cropped.release();
  return RIP_OK;
}
