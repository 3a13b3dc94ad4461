// Images read from and written to image files and streams through the bitmap
// codec layer (ZndUtils::NativeBitmap), and converted to and from its
// bitmaps. Bitmap rows run top-down: bitmap row r is image row height - 1 - r.
#pragma once

#include <memory>

#include <qmkrip/export.h>
#include <qmkrip/image.h>
#include <qmkrip/types.h>

#include "platform/zndutils/native_bitmap.h"

// A new RGB image of the stream's picture; null for an unusable stream, one
// that holds no picture the codec layer decodes, or an image that cannot be
// made.
QMKRIP_API _RIMAGE* RIPReadImageFromStream(ZndUtils::Stream stream);
// RIPReadImageFromStream of the file (UTF-32 path, opened as UTF-8).
QMKRIP_API _RIMAGE* RIPReadImageFromFile(const ZndStringT& path);
// The image (through an RGB copy for other types) encoded under the format
// name ("png", "jpg", "bmp", "tif", ...) into the stream; false for a null
// image, an unusable stream, an unknown name or a failed encode.
QMKRIP_API bool RIPWriteImageToStream(_RIMAGE* image, const ZndStringT& format,
                                      ZndUtils::Stream stream);
QMKRIP_API bool RIPWriteImageToFile(_RIMAGE* image, const ZndStringT& format,
                                    const ZndStringT& path);
// An RGB image of a 24- or 32-bit bitmap (the fourth byte dropped); null for
// a null bitmap, another depth or when the image cannot be made.
QMKRIP_API std::unique_ptr<_RIMAGE, CleanupRImage> CreateRImageFromNativeBitmap(
    ZndUtils::NativeBitmap* bitmap);
// A 24-bit bitmap of the image; null for a null image or when the copy fails.
QMKRIP_API std::unique_ptr<ZndUtils::NativeBitmap> CreateBitmapFromRimage(_RIMAGE* image);
