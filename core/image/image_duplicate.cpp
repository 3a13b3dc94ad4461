// Duplication and destruction of images.
#include <cstdlib>

#include "core/image/image_header.h"
#include "core/mask/run_table.h"
#include "core/tiles/image_memory.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/palette.h"

namespace {

bool OwnsPalette(const _RIMAGE* image) {
  return image->palette != nullptr && (image->flags & RIMAGE_FLAG_PALETTE_NOT_OWNED) == 0;
}

// Gives `copy` its own duplicate of `source`'s palette; false when memory runs out.
bool TakePaletteCopy(_RIMAGE* copy, const _RIMAGE* source) {
  __RPALETTE* palette = RIPDuplicatePalette(source->palette);
  if (palette == nullptr) return false;
  copy->palette = palette;
  copy->flags &= ~RIMAGE_FLAG_PALETTE_NOT_OWNED;
  return true;
}

}  // namespace

_RIMAGE* RIPDuplicateImageHeader(_RIMAGE* image, bool copyPalette) {
  if (image == nullptr) return nullptr;
  const bool paletted =
      image->palette != nullptr && (image->type == R_IMG_PALETTED || image->type == R_IMG_GRAY8);
  _RIMAGE* copy = paletted ? RIPCreatePalettedImageHeader(
                                 image->palette, image->width, image->height, image->bitsPerPlane,
                                 image->planes, image->xPelsPerKM, image->yPelsPerKM, nullptr)
                           : RIPCreateImageHeader(image->type, image->width, image->height,
                                                  image->xPelsPerKM, image->yPelsPerKM, nullptr);
  if (copy == nullptr) return nullptr;

  copy->type = image->type;
  copy->bytesPerLine = image->bytesPerLine;
  copy->dataSize = image->dataSize;
  copy->comprType = image->comprType;
  copy->comprBufSize = image->comprBufSize;
  copy->numXTiles = image->numXTiles;
  copy->numYTiles = image->numYTiles;
  copy->tileWidth = image->tileWidth;
  copy->tileHeight = image->tileHeight;
  copy->useRGBAAlphaChannel = image->useRGBAAlphaChannel;
  // The copy reads the same values from the same pixels.
  copy->minFloat = image->minFloat;
  copy->maxFloat = image->maxFloat;

  if (image->palette != nullptr) {
    if (copyPalette && OwnsPalette(image)) {
      if (!TakePaletteCopy(copy, image)) {
        std::free(copy);
        return nullptr;
      }
    } else {
      copy->palette = image->palette;
      copy->flags |= RIMAGE_FLAG_PALETTE_NOT_OWNED;
    }
  }

  copy->tiles = image->tiles;
  const bool untiled = image->memType == R_MEM_OWNED_BUFFER || image->memType == R_MEM_HEADER ||
                       image->memType == R_MEM_SHARED_BUFFER;
  copy->memType = untiled ? R_MEM_SHARED_BUFFER : R_MEM_SHARED_TILES;
  return copy;
}

_RIMAGE* RIPDuplicateImageHeader(_RIMAGE* image) { return RIPDuplicateImageHeader(image, false); }

_RIMAGE* RIPDuplicateImage(_RIMAGE* image, bool copyBlocks) {
  if (image == nullptr) return nullptr;
  _RIMAGE* copy = RIPDuplicateImageHeader(image, false);
  if (copy == nullptr) return nullptr;

  // An owned palette is copied, so that the copy outlives its source.
  const bool ok = (!OwnsPalette(image) || TakePaletteCopy(copy, image)) &&
                  DuplicateImageData(copy, image, copyBlocks) != 0;
  if (!ok) {
    RIPDestroyImage(copy);
    return nullptr;
  }
  if (image->alpha != nullptr) {
    copy->alpha = RIPDuplicateImage(image->alpha, copyBlocks);
    if (copy->alpha == nullptr) {
      RIPDestroyImage(copy);
      return nullptr;
    }
    copy->alphaRect = ShortenToAlpha(image->alphaRect, copy->alpha);
  }
  if (image->mask != nullptr) {
    copy->mask = RIPDuplicateMask(image->mask);
    if (copy->mask == nullptr) {
      RIPDestroyImage(copy);
      return nullptr;
    }
    copy->maskRect = image->maskRect;
  }
  return copy;
}

int RIPDestroyImage(_RIMAGE* image) {
  if (image == nullptr) return 0;
  if (OwnsPalette(image)) RIPDestroyPalette(image->palette);
  RIPDestroyImage(image->alpha);
  RIPDestroyMask(image->mask);
  FreeRunTable(image->rleMask);
  FreeImageData(image);
  std::free(image);
  return 1;
}

void CleanupRImage::operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
