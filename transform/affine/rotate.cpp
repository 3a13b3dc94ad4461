// Rotations of whole images about their centres through the affine
// distortion, over a background colour.
#include <cmath>
#include <cstdint>
#include <memory>

#include "core/color/color_convert.h"
#include "core/coord/rect.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/colormap.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/transform.h"
#include "transform/affine/affine_internal.h"

namespace affine {

bool BuildRotationMatrix(int32_t* outWidth, int32_t* outHeight, MATRIX* out, int32_t width,
                         int32_t height, int32_t angle, int keepSize) {
  *outWidth = 0;
  *outHeight = 0;
  *out = MATRIX{};
  if (width <= 0 || height <= 0) return false;
  int64_t a = int64_t{angle} % 360000000;
  if (a < 0) a += 360000000;
  // The four exact turns are built exactly, so that the distortion recognises
  // them and the sampled centres land on centres.
  MATRIX r;
  switch (a) {
    case 0: break;
    case 90000000: r = MATRIX{0, -1, 0, 1, 0, 0}; break;
    case 180000000: r = MATRIX{-1, 0, 0, 0, -1, 0}; break;
    case 270000000: r = MATRIX{0, 1, 0, -1, 0, 0}; break;
    default:
      r = ZndMath::ConstructRotationMatrix(double(a) / 1000000.0 * 0.017453292519943295);
      break;
  }
  const double hw = width / 2.0, hh = height / 2.0;
  MATRIX m = r * ZndMath::ConstructTranslationMatrix(-hw, -hh);
  if (keepSize) {
    *out = ZndMath::ConstructTranslationMatrix(hw, hh) * m;
    *outWidth = width;
    *outHeight = height;
    return true;
  }
  const RECT image{0, height - 1, width - 1, 0};
  RECT b;
  if (!MappedRectBounds(&b, &image, &m)) return false;
  const int64_t w = int64_t{b.right} - b.left + 1, h = int64_t{b.top} - b.bottom + 1;
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return false;
  *out = ZndMath::ConstructTranslationMatrix(-double(b.left), -double(b.bottom)) * m;
  *outWidth = static_cast<int32_t>(w);
  *outHeight = static_cast<int32_t>(h);
  return true;
}

namespace {

// The background colour in the colour model of the image's type; false when
// it cannot be brought there.
bool BackgroundFor(CLR_COLORSPEC* out, _RS* rs, const _RIMAGE* image, const CLR_COLORSPEC* given) {
  const CLR_COLORSPEC colour = given ? *given : CLR_COLORSPEC::MakeRGB(0, 0, 0);
  const uint32_t model = image->type == R_IMG_PALETTED ? RIPGetColorTypeForImageType(R_IMG_RGB24)
                                                       : RIPGetColorTypeForImageType(image->type);
  if (colour.GetType() == model) {
    *out = colour;
    return true;
  }
  // Nothing converts into a palette index.
  if (model == 13 || model == 0) return false;
  return ConvertColorSpecToType(out, model, &colour, &rs->colorContext) != 0;
}

// Sets the render state's background colour for the scope and restores the
// caller's on every way out.
class BackgroundScope {
 public:
  BackgroundScope(_RS* rs, const CLR_COLORSPEC& colour) : rs_(rs), saved_(rs->bkColor) {
    rs_->bkColor = colour;
  }
  ~BackgroundScope() { rs_->bkColor = saved_; }
  BackgroundScope(const BackgroundScope&) = delete;
  BackgroundScope& operator=(const BackgroundScope&) = delete;

 private:
  _RS* rs_;
  CLR_COLORSPEC saved_;
};

// Maps the whole source onto the whole destination. The exact half and
// quarter turns of the rotation matrix (pixel edges onto pixel edges) reach
// the distortion in its pixel-index form without rectangles, which copies
// the pixels instead of sampling them; both forms give the same pixels.
int DistortWhole(_RS* rs, _RIMAGE* source, _RIMAGE* destination, const MATRIX& m) {
  const double w = source->width, h = source->height;
  const RECT whole = ImageBounds(destination);
  const RECT from = ImageBounds(source);
  const RECT clip = IntersectRects(whole, destination->clipRect);
  if (clip.left == whole.left && clip.right == whole.right && clip.bottom == whole.bottom &&
      clip.top == whole.top) {
    MATRIX index;
    bool exact = true;
    if (m == MATRIX{-1, 0, w, 0, -1, h}) {
      index = MATRIX{-1, 0, w - 1, 0, -1, h - 1};
    } else if (m == MATRIX{0, -1, h, 1, 0, 0}) {
      index = MATRIX{0, -1, h - 1, 1, 0, 0};
    } else if (m == MATRIX{0, 1, 0, -1, 0, w}) {
      index = MATRIX{0, 1, 0, -1, 0, w - 1};
    } else {
      exact = false;
    }
    if (exact) return RIPAffineDistortEx(rs, source, destination, nullptr, nullptr, index);
  }
  return RIPAffineDistortEx(rs, source, destination, &whole, &from, m);
}

}  // namespace

}  // namespace affine

_RIMAGE* RIPRotateImageWithClr(_RS* rs, _RIMAGE* source, int angle, int keepSize,
                               const CLR_COLORSPEC* colour) {
  using namespace affine;
  if (!rs || !source || source->type == R_IMG_PAL16_4) return nullptr;
  CLR_COLORSPEC background;
  if (!BackgroundFor(&background, rs, source, colour)) return nullptr;
  BackgroundScope scope(rs, background);
  int32_t w, h;
  MATRIX m;
  if (!BuildRotationMatrix(&w, &h, &m, source->width, source->height, angle, keepSize)) {
    return nullptr;
  }
  // An exact turn covers every pixel of its new image: the turned copy is
  // the result, without a background fill beneath it.
  const double sw = source->width, sh = source->height;
  if (MovablePixelBits(source) != 0) {
    if (m == MATRIX{-1, 0, sw, 0, -1, sh}) return RotateImageHalfTurn(rs, source);
    if (m == MATRIX{0, -1, sh, 1, 0, 0}) return RotateImageQuarterTurn(rs, source, 0);
    if (m == MATRIX{0, 1, 0, -1, 0, sw}) return RotateImageQuarterTurn(rs, source, 1);
  }
  CLR_COLORSPEC init = background;
  std::unique_ptr<_RIMAGE, CleanupRImage> out(
      source->type == R_IMG_PALETTED
          ? RIPCreatePalettedImageEx2(source->palette, w, h, source->bitsPerPlane, source->planes,
                                      source->xPelsPerKM, source->yPelsPerKM, 1, &init, nullptr,
                                      &rs->colorContext)
          : RIPCreateCompatibleImageEx(source, w, h, 1, &init, nullptr, &rs->colorContext));
  if (!out) return nullptr;
  out->minFloat = source->minFloat;
  out->maxFloat = source->maxFloat;
  if (DistortWhole(rs, source, out.get(), m) != 1) return nullptr;
  return out.release();
}

_RIMAGE* RIPRotateImage(_RS* rs, _RIMAGE* source, int degrees, int keepSize) {
  // Whole turns are dropped before the scaling to millionths, which would
  // overflow beyond 2147 degrees.
  return RIPRotateImageWithClr(rs, source, (degrees % 360) * 1000000, keepSize, nullptr);
}

int RIPRotateImageToImageWithClr(_RS* rs, _RIMAGE* destination, _RIMAGE* source, int angle,
                                 int keepSize, const CLR_COLORSPEC* colour) {
  using namespace affine;
  if (!rs || !destination || !source || source->type == R_IMG_PAL16_4) return 0;
  CLR_COLORSPEC background;
  if (!BackgroundFor(&background, rs, source, colour)) return 0;
  BackgroundScope scope(rs, background);
  int32_t w, h;
  MATRIX m;
  if (!BuildRotationMatrix(&w, &h, &m, source->width, source->height, angle, keepSize)) return 0;
  if (destination->width != w || destination->height != h || destination->type != source->type) {
    return 0;
  }
  if (colour) {
    _RS* painter = RIPCreateRS(rs->colorContext);
    if (!painter) return 0;
    const int filled = RIPScanlineROP(painter, destination, 0, 0, w, h, nullptr, nullptr, nullptr,
                                      nullptr, colour, RIPROP_COPY);
    RIPDestroyRS(painter);
    if (filled != 1) return 0;
  } else if (RIPMemsetData(destination, 0) != 1) {
    return 0;
  }
  return DistortWhole(rs, source, destination, m) == 1 ? 1 : 0;
}

void RIPCalcRotationImageSize(int* width, int* height, int sourceWidth, int sourceHeight, int angle,
                              int keepSize) {
  int32_t w = 0, h = 0;
  MATRIX m;
  affine::BuildRotationMatrix(&w, &h, &m, sourceWidth, sourceHeight, angle, keepSize);
  if (width) *width = w;
  if (height) *height = h;
}
