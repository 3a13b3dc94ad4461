// Images displayed on Skia surfaces and bitmaps.
#include "qmkrip/skia_bridge.h"

#include <new>

#include "core/rs/rs_owner.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"

namespace {

struct DisplaySetUp {
  _RDISPLAY* display = RIPInitializeDisplay();
  RenderStatePtr rs{RIPCreateRS(ColorSystem::ColorContext::GetActiveColorContext(),
                                ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr)
                                    .GetSafeActiveProofSettings())};
  // Runs before the members are destroyed, so the render state still exists while the display
  // shuts down.
  ~DisplaySetUp() { RIPShutdownDisplay(display); }
  bool ok() const { return display && rs; }
  int Show(const Framework::PDXCDC& dc, _RIMAGE* image, int w, int h) {
    // Inclusive, and with top as the smaller y, unlike image rectangles: 200 x 100 gives {0, 0,
    // 199, 99}.
    const RECT dest{0, 0, w - 1, h - 1};
    return RIPDisplay(rs.get(), display, dc, image, nullptr, nullptr, &dest, nullptr);
  }
};

}  // namespace

Framework::PDXCDC MakeEmptyDeviceContext() {
  __PDXDC* dc = PdxCreateEmptyPDXDC();
  return dc ? Framework::PDXCDC(dc) : Framework::PDXCDC();
}

namespace RImageSkia {

sk_sp<SkSurface> RimgToSkSurfaceViaPDXDC(_RIMAGE* image) {
  if (!image) return nullptr;
  // Declared before the device context, so that the context is destroyed first and the display and
  // render state last.
  DisplaySetUp setUp;
  if (!setUp.ok()) return nullptr;
  sk_sp<SkSurface> surface = SkSurface::MakeRasterN32Premul(image->width, image->height);
  if (!surface) return nullptr;
  Framework::PDXCDC dc = MakeEmptyDeviceContext();
  if (!dc) return nullptr;
  dc->SetSkSurface(surface, surface->getCanvas());
  // A surface that shows nothing of the image is no success.
  if (setUp.Show(dc, image, image->width, image->height) == 0) return nullptr;
  return surface;
}

std::unique_ptr<SkBitmap> RimgToSkBitmapViaPDXDC(_RIMAGE* image) {
  if (!image) return nullptr;
  std::unique_ptr<SkBitmap> bitmap(new (std::nothrow) SkBitmap);
  if (!bitmap) return nullptr;
  DisplaySetUp setUp;
  if (!setUp.ok()) return nullptr;
  int w = image->width, h = image->height;
  // Halving ends at 1 x 1: a bitmap that cannot be had even then is null.
  while (!bitmap->tryAllocN32Pixels(w, h, false)) {
    if (w <= 1 && h <= 1) return nullptr;
    // Each side stops at 1 on its own: 5000 x 3 becomes 2500 x 1, then 1250 x 1, so the
    // proportions can change.
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  Framework::PDXCDC dc = MakeEmptyDeviceContext();
  if (!dc) return nullptr;
  SkCanvas canvas(*bitmap);
  dc->SetSkCanvas(&canvas);
  // The picture is shown at the size that was obtained, which may be smaller than the image.
  const int shown = setUp.Show(dc, image, w, h);
  // The canvas is declared after the context and so is destroyed before it; the context must let
  // go of it on both return paths.
  dc->SetSkCanvas(nullptr);
  if (shown == 0) return nullptr;
  return bitmap;
}

}  // namespace RImageSkia
