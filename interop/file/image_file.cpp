// Images read from and written to files and streams through the bitmap codec
// layer.
#include "qmkrip/image_file.h"

#include <cstring>
#include <new>

#include "core/coord/rect.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/convert.h"

using ZndUtils::NativeBitmap;
using ZndUtils::Stream;

// Moves pictures between codec bitmaps, whose row 0 is the top one, and images, whose row 0 is the
// bottom one. Reading decodes a stream into a bitmap and copies its pixels into a new RGB24 image;
// writing turns an image into a 24-bit bitmap and encodes that. The file functions only open a
// stream and pass it on. A failed step ends the call with null or false, and the smart pointers
// free what was built so far.
std::unique_ptr<_RIMAGE, CleanupRImage> CreateRImageFromNativeBitmap(NativeBitmap* bitmap) {
  // Only 24- and 32-bit bitmaps have pixels to copy: an image of another
  // depth would be handed back blank.
  if (!bitmap || (bitmap->getBitsPerPixel() != 24 && bitmap->getBitsPerPixel() != 32)) {
    return nullptr;
  }
  std::unique_ptr<NativeBitmap::Pixels> pixels = bitmap->getPixelsReadonly();
  if (!pixels) return nullptr;
  std::unique_ptr<_RIMAGE, CleanupRImage> image(
      RIPCreateImageEx2(R_IMG_RGB24, static_cast<RIPLong>(bitmap->getWidth()),
                        static_cast<RIPLong>(bitmap->getHeight()), 0, 0, 1, nullptr, nullptr));
  if (!image) return nullptr;
  // Three or four source bytes per pixel. The image holds three, so the fourth byte of a 32-bit
  // pixel is dropped.
  const unsigned step = bitmap->getBitsPerPixel() / 8;
  const unsigned height = bitmap->getHeight();
  // Tile by tile with checked locks: a tile that cannot be had (its memory
  // refused) fails the call rather than leaving a hole in the picture.
  const bool copied = ForEachTilePiece(
      image.get(), ImageBounds(image.get()), PieceLock(R_TILELOCK_WRITEONLY),
      [&](WVMTileRef* tile, const RECT& piece) {
        const size_t count = size_t(RectWidth(piece));
        // Piece edges are inclusive and y counts upwards: for a height of 10, y = 0 reads bitmap
        // row 9 and y = 9 reads row 0.
        for (int32_t y = piece.bottom; y <= piece.top; ++y) {
          uint8_t* to = TilePixelAddress(tile, piece.left, y, 24, nullptr);
          const uint8_t* from =
              pixels->row(height - 1 - static_cast<unsigned>(y)) + size_t(piece.left) * step;
          if (step == 3) {
            std::memcpy(to, from, count * 3);
          } else {
            for (size_t i = 0; i < count; ++i, from += step, to += 3) std::memcpy(to, from, 3);
          }
        }
        return true;
      });
  if (!copied) return nullptr;
  return image;
}

std::unique_ptr<NativeBitmap> CreateBitmapFromRimage(_RIMAGE* image) {
  if (!image) return nullptr;
  std::unique_ptr<_RIMAGE, CleanupRImage> copy;
  _RIMAGE* source = image;
  // The rows below are written with three bytes per pixel, so any other type is converted into a
  // temporary first. `copy` owns that temporary and has to live as long as `source` is used.
  if (image->type != R_IMG_RGB24) {
    copy.reset(RIPCreateImageEx2(R_IMG_RGB24, image->width, image->height, 0, 0, 1, nullptr,
                                 nullptr));
    if (!copy || RIPConvertImageToImage(nullptr, copy.get(), 0, 0, image, 0, 0, image->width,
                                        image->height) != 1) {
      return nullptr;
    }
    source = copy.get();
  }
  std::unique_ptr<NativeBitmap> bitmap(new (std::nothrow) NativeBitmap(
      static_cast<unsigned>(source->width), static_cast<unsigned>(source->height), 24, false));
  // The object can exist without its pixel memory, so both are checked.
  if (!bitmap || !bitmap->hasPixels()) return nullptr;
  std::unique_ptr<NativeBitmap::Pixels> rows = bitmap->getPixelsWritable();
  for (int32_t r = 0; r < source->height; ++r) {
    // The header wraps the bitmap's own row, so the conversion writes straight into the bitmap.
    // Wrapping one row at a time also keeps any padding between bitmap rows out of the stride.
    std::unique_ptr<_RIMAGE, CleanupRImage> header(RIPCreateCompatibleImageHeaderEx(
        source, source->width, 1, rows->row(static_cast<unsigned>(source->height - 1 - r)),
        source->width * 3));
    if (!header ||
        RIPConvertImageToImage(nullptr, header.get(), 0, 0, source, 0, r, source->width, 1) != 1) {
      return nullptr;
    }
  }
  return bitmap;
}

_RIMAGE* RIPReadImageFromStream(Stream stream) {
  if (!stream) return nullptr;
  std::unique_ptr<NativeBitmap> bitmap = NativeBitmap::loadImage(stream);
  if (!bitmap) return nullptr;
  return CreateRImageFromNativeBitmap(bitmap.get()).release();
}

_RIMAGE* RIPReadImageFromFile(const ZndStringT& path) {
  return RIPReadImageFromStream(ZndUtils::FileStream::OpenForRead(path.c_str()));
}

bool RIPWriteImageToStream(_RIMAGE* image, const ZndStringT& format, Stream stream) {
  if (!image || !stream) return false;
  std::unique_ptr<NativeBitmap> bitmap = CreateBitmapFromRimage(image);
  if (!bitmap) return false;
  return bitmap->saveImage(format.c_str(), stream);
}

bool RIPWriteImageToFile(_RIMAGE* image, const ZndStringT& format, const ZndStringT& path) {
  if (!image) return false;
  return RIPWriteImageToStream(image, format, ZndUtils::FileStream::Create(path.c_str()));
}
