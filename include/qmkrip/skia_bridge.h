// Images turned into Skia pixels by displaying them: the picture gets what
// the screen would show (display colour conversion, channel mask).
#pragma once

#include <memory>

#include <qmkrip/export.h>

#include "platform/skia/skia.h"
#include "platform/znd2d/znd2d.h"

struct _RIMAGE;

namespace RImageSkia {

// A raster surface of the image's size with the image displayed on it; null
// for a null image or when the surface cannot be made or the display fails.
QMKRIP_API sk_sp<SkSurface> RimgToSkSurfaceViaPDXDC(_RIMAGE* image);
// A bitmap with the image displayed on it: of the image's size or, when that
// cannot be allocated, the largest width / 2^k x height / 2^k that can (the
// image drawn reduced). Null for a null image, when not even 1 x 1 can be
// allocated or when the display fails.
QMKRIP_API std::unique_ptr<SkBitmap> RimgToSkBitmapViaPDXDC(_RIMAGE* image);

}  // namespace RImageSkia

// A handle over a new empty device context (empty when memory runs out).
QMKRIP_API Framework::PDXCDC MakeEmptyDeviceContext();
