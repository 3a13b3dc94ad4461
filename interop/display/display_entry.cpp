// The display entry: the source rectangle of an image shown in the
// destination rectangle of a device context, the rest of the paint rectangle
// filled with the display's bleed colour. The pixels are copied by the blit
// engine with point sampling; colour conversion for the screen is not done
// on this road yet.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/coord/rect.h"
#include "interop/display/display_object.h"
#include "platform/znd2d/znd2d.h"
#include "qmkrip/blit.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/rop.h"

namespace {

// Device rectangles have top the smaller y and are inclusive.
bool DeviceRectInverted(const RECT& r) { return r.right < r.left || r.top > r.bottom; }

// The device rectangle in the coordinates of the image laid over the
// context's pixel buffer (row 0 the bottom device row).
RECT ToTargetRect(const RECT& device, int32_t height) {
  return RECT{device.left, height - 1 - device.top, device.right, height - 1 - device.bottom};
}

struct TargetImage {
  explicit TargetImage(__PDXDC* dc)
      : image(RIPCreateImageHeader(R_IMG_RGB24, dc->width, dc->height, 0, 0, dc->pixels.data())) {}
  std::unique_ptr<_RIMAGE, CleanupRImage> image;
};

int FillBleed(const _RDISPLAY* display, _RIMAGE* target, const RECT& device) {
  if (DeviceRectInverted(device)) return 1;
  const RECT r = ToTargetRect(device, target->height);
  const CLR_COLORSPEC bleed =
      CLR_COLORSPEC::MakeRGB(display->bleedRed, display->bleedGreen, display->bleedBlue);
  return RIPScanlineROP(nullptr, target, r.left, r.bottom, int64_t{r.right} - r.left + 1,
                        int64_t{r.top} - r.bottom + 1, nullptr, nullptr, nullptr, nullptr, &bleed,
                        RIPROP_COPY);
}

// The bleed around the destination inside the paint rectangle: the bands
// above and below span the paint rectangle, the side bands the destination's
// height.
int FillBleedAround(const _RDISPLAY* display, _RIMAGE* target, const RECT& paint,
                    const RECT& destination) {
  int ok = 1;
  if (paint.top < destination.top) {
    ok &= FillBleed(display, target, RECT{paint.left, paint.top, paint.right, destination.top - 1});
  }
  if (paint.left < destination.left) {
    ok &= FillBleed(display, target,
                    RECT{paint.left, destination.top, destination.left - 1, destination.bottom});
  }
  if (paint.right > destination.right) {
    ok &= FillBleed(display, target,
                    RECT{destination.right + 1, destination.top, paint.right, destination.bottom});
  }
  if (paint.bottom > destination.bottom) {
    ok &= FillBleed(display, target,
                    RECT{paint.left, destination.bottom + 1, paint.right, paint.bottom});
  }
  return ok;
}

}  // namespace

int RIPDisplay(_RS* rs, _RDISPLAY* display, const Framework::PDXCDC& dc, _RIMAGE* image,
               _RIMAGE* mask, const RECT* paintRect, const RECT* destinationRect,
               const RECT* sourceRect) {
  (void)rs;
  if (display == nullptr || destinationRect == nullptr || image == nullptr) return 0;
  const RECT destination = *destinationRect;
  const RECT paint = paintRect ? *paintRect : destination;
  if (DeviceRectInverted(paint) || DeviceRectInverted(destination)) return 0;
  __PDXDC* target = dc.getPdxHDC();
  if (target == nullptr) return 0;
  TargetImage wrapper(target);
  if (!wrapper.image) return 0;
  _RIMAGE* out = wrapper.image.get();

  const RECT source = sourceRect ? *sourceRect : ImageBounds(image);
  if (source.right < source.left || source.bottom > source.top) {
    return FillBleed(display, out, paint) ? 1 : 0;
  }
  const RECT visible{std::max(paint.left, destination.left), std::max(paint.top, destination.top),
                     std::min(paint.right, destination.right),
                     std::min(paint.bottom, destination.bottom)};
  const bool anyVisible = !DeviceRectInverted(visible);
  if (!anyVisible) return FillBleed(display, out, paint) ? 1 : 0;
  if (!RectsEqual(visible, paint) && !FillBleedAround(display, out, paint, destination)) return 0;

  // The mask stands in for the image's own alpha image while it is shown;
  // without one, the image's alpha image is not shown.
  _RIMAGE* ownAlpha = image->alpha;
  const RECT ownAlphaRect = image->alphaRect;
  RIPROP code = RIPROP_COPY;
  if (mask != nullptr) {
    image->alpha = mask;
    image->alphaRect = ImageBounds(mask);
    code |= RIPROP_USESOFTMASK;
  }
  const RECT mapped = ToTargetRect(destination, out->height);
  const RECT area = ToTargetRect(visible, out->height);
  const int result = RIPStretchBlitInContext(
      nullptr, out, area.left, area.bottom, int64_t{area.right} - area.left + 1,
      int64_t{area.top} - area.bottom + 1, &mapped, image, 0, 0, 0, 0, &source, code);
  image->alpha = ownAlpha;
  image->alphaRect = ownAlphaRect;
  return result != 0 ? 1 : 0;
}
