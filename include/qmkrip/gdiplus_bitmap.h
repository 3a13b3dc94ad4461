// Images exchanged with GDI+ bitmaps: rows reversed (GDI+ rows run
// top-down), palettes carried for indexed formats, and alpha carried as the
// image's separate alpha image (type 99).
#pragma once

#include <memory>

#include <qmkrip/export.h>

#include "platform/gdiplus/gdiplus.h"

struct _RIMAGE;

// A new image of the bitmap (formats without an image type of their own are
// cloned by GDI+ first); null for a null bitmap or on any failure.
QMKRIP_API _RIMAGE* CreateRimageFromBitmap(Gdiplus::Bitmap* bitmap);
// A new bitmap of the image; null for a null image or when the bitmap cannot
// be made. A later failure gives the bitmap with its pixels unset and a
// failed status (GetLastStatus). With `clearTransparent`, pixels whose alpha
// is 0 get colour bytes 0.
QMKRIP_API std::unique_ptr<Gdiplus::Bitmap> CreateBitmapFromRimage(_RIMAGE* image,
                                                                   bool clearTransparent);
