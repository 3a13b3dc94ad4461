// Field accessors of the image header. Getters give neutral values for a null
// image and setters then do nothing.
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/image/image_header.h"
#include "qmkrip/coords.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/tiles.h"

namespace {

// What the rectangle getters answer for a null image.
constexpr RECT kNoRect{0, -1, -1, 0};
constexpr uint32_t kNoImageResolution = 0xFFFFFFFFu;

}  // namespace

R_IMG_ENUM RIPGetImageType(_RIMAGE* image) {
  return image != nullptr ? static_cast<R_IMG_ENUM>(image->type) : R_IMG_ENUM{};
}

void RIPSetImageType(_RIMAGE* image, uint32_t type) {
  if (image != nullptr) image->type = type;
}

void RIPSetImageType(_RIMAGE* image, uint32_t type, int alsoTiles) {
  if (image == nullptr) return;
  image->type = type;
  if (alsoTiles == 0 || image->tiles == nullptr) return;
  for (int32_t row = 0; row < image->numYTiles; ++row) {
    for (int32_t column = 0; column < image->numXTiles; ++column) {
      WVMTileRef* tile = &image->tiles[row][column];
      if (LockTileInMode(tile, R_TILELOCK_READWRITE) == 0) continue;
      tile->imageType = type;
      // The setter reports nothing; the tile's type is set either way.
      static_cast<void>(RIPUnlockTile(tile));
    }
  }
}

uint32_t RIPGetComprType(_RIMAGE* image) { return image != nullptr ? image->comprType : 0; }
void RIPSetComprType(_RIMAGE* image, uint32_t comprType) {
  if (image != nullptr) image->comprType = comprType;
}

RIPLong RIPGetWidth(_RIMAGE* image) { return image != nullptr ? image->width : 0; }
void RIPSetWidth(_RIMAGE* image, RIPLong width) {
  if (image != nullptr) image->width = width;
}
RIPLong RIPGetHeight(_RIMAGE* image) { return image != nullptr ? image->height : 0; }
void RIPSetHeight(_RIMAGE* image, RIPLong height) {
  if (image != nullptr) image->height = height;
}

int RIPGetPlanes(_RIMAGE* image) { return image != nullptr ? image->planes : 0; }
void RIPSetPlanes(_RIMAGE* image, int planes) {
  if (image != nullptr) image->planes = planes;
}
int RIPGetBitsPerPlane(_RIMAGE* image) { return image != nullptr ? image->bitsPerPlane : 0; }
void RIPSetBitsPerPlane(_RIMAGE* image, int bits) {
  if (image != nullptr) image->bitsPerPlane = bits;
}

int RIPGetBytesPerLine(_RIMAGE* image) { return image != nullptr ? image->bytesPerLine : 0; }
int RIPSetBytesPerLine(_RIMAGE* image, int bytesPerLine) {
  if (image == nullptr ||
      (image->memType != R_MEM_OWNED_BUFFER && image->memType != R_MEM_HEADER)) {
    return 0;
  }
  const int old = image->bytesPerLine;
  image->bytesPerLine = bytesPerLine;
  if (image->tiles != nullptr)
    image->tiles[0][0].bytesPerLine = static_cast<uint32_t>(bytesPerLine);
  return old;
}

uint32_t RIPGetDataSize(_RIMAGE* image) { return image != nullptr ? image->dataSize : 0; }
void RIPSetDataSize(_RIMAGE* image, uint32_t dataSize) {
  if (image != nullptr) image->dataSize = dataSize;
}
uint32_t RIPGetComprBufSize(_RIMAGE* image) { return image != nullptr ? image->comprBufSize : 0; }
void RIPSetComprBufSize(_RIMAGE* image, uint32_t size) {
  if (image != nullptr) image->comprBufSize = size;
}

uint32_t RIPGetHRes(_RIMAGE* image) { return image != nullptr ? image->xPelsPerKM : 0; }
uint32_t RIPGetVRes(_RIMAGE* image) { return image != nullptr ? image->yPelsPerKM : 0; }
void RIPSetHRes(_RIMAGE* image, uint32_t pelsPerKM) {
  if (image != nullptr) image->xPelsPerKM = pelsPerKM;
}
void RIPSetVRes(_RIMAGE* image, uint32_t pelsPerKM) {
  if (image != nullptr) image->yPelsPerKM = pelsPerKM;
}
uint32_t RIPSetXPelsPerKM(_RIMAGE* image, uint32_t pelsPerKM) {
  if (image == nullptr) return kNoImageResolution;
  const uint32_t old = image->xPelsPerKM;
  image->xPelsPerKM = pelsPerKM;
  return old;
}
uint32_t RIPSetYPelsPerKM(_RIMAGE* image, uint32_t pelsPerKM) {
  if (image == nullptr) return kNoImageResolution;
  const uint32_t old = image->yPelsPerKM;
  image->yPelsPerKM = pelsPerKM;
  return old;
}

__RPALETTE* RIPGetPalette(_RIMAGE* image) { return image != nullptr ? image->palette : nullptr; }
void RIPSetPalette(_RIMAGE* image, __RPALETTE* palette) {
  if (image != nullptr) image->palette = palette;
}
int RIPDoesImageOwnPalette(_RIMAGE* image) {
  return image != nullptr && (image->flags & RIMAGE_FLAG_PALETTE_NOT_OWNED) == 0 ? 1 : 0;
}
void RIPSetPaletteOwnership(_RIMAGE* image, int owns) {
  if (image == nullptr) return;
  if (owns != 0) {
    image->flags &= ~RIMAGE_FLAG_PALETTE_NOT_OWNED;
  } else {
    image->flags |= RIMAGE_FLAG_PALETTE_NOT_OWNED;
  }
}
RIPULong RIPGetRIMAGEFlags(_RIMAGE* image) { return image != nullptr ? image->flags : 0; }
void RIPSetRIMAGEFlags(_RIMAGE* image, RIPULong flags) {
  if (image != nullptr) image->flags = flags;
}

int RIPGetNumXTiles(_RIMAGE* image) { return image != nullptr ? image->numXTiles : 0; }
int RIPGetNumYTiles(_RIMAGE* image) { return image != nullptr ? image->numYTiles : 0; }
int RIPGetRIMAGETileWidth(_RIMAGE* image) { return image != nullptr ? image->tileWidth : 0; }
int RIPGetRIMAGETileHeight(_RIMAGE* image) { return image != nullptr ? image->tileHeight : 0; }
void RIPSetNumXTiles(_RIMAGE* image, int count) {
  if (image != nullptr) image->numXTiles = count;
}
void RIPSetNumYTiles(_RIMAGE* image, int count) {
  if (image != nullptr) image->numYTiles = count;
}
void RIPSetRIMAGETileWidth(_RIMAGE* image, int width) {
  if (image != nullptr) image->tileWidth = width;
}
void RIPSetRIMAGETileHeight(_RIMAGE* image, int height) {
  if (image != nullptr) image->tileHeight = height;
}
void RIPSetRIMAGETileArray(_RIMAGE* image, WVMTileRef** tiles) {
  if (image != nullptr) image->tiles = tiles;
}

unsigned char* RIPGetRIMAGEStartBuf(_RIMAGE* image) {
  return image != nullptr ? image->startBuf : nullptr;
}
void RIPSetRIMAGEStartBuf(_RIMAGE* image, unsigned char* buffer) {
  if (image != nullptr) image->startBuf = buffer;
}

int RIPGetMemType(_RIMAGE* image) { return image != nullptr ? image->memType : 0; }
void RIPSetMemType(_RIMAGE* image, int memType) {
  if (image != nullptr) image->memType = memType;
}
int RIPIsSingleTileImage(_RIMAGE* image) {
  if (image == nullptr) return 0;
  return image->memType == R_MEM_OWNED_BUFFER || image->memType == R_MEM_HEADER ||
                 image->memType == R_MEM_SHARED_BUFFER
             ? 1
             : 0;
}

_RLEMASK* RIPGetRLEMask(_RIMAGE* image) { return image != nullptr ? image->rleMask : nullptr; }
void RIPSetRLEMask(_RIMAGE* image, _RLEMASK* encoding) {
  if (image != nullptr) image->rleMask = encoding;
}

float RIPGetRIMAGEMinFloat(_RIMAGE* image) { return image != nullptr ? image->minFloat : 0.0f; }
float RIPGetRIMAGEMaxFloat(_RIMAGE* image) { return image != nullptr ? image->maxFloat : 0.0f; }
void RIPSetRIMAGEMinFloat(_RIMAGE* image, float value) {
  if (image != nullptr) image->minFloat = value;
}
void RIPSetRIMAGEMaxFloat(_RIMAGE* image, float value) {
  if (image != nullptr) image->maxFloat = value;
}
int RIPGetFloat32ImageMapping(_RIMAGE* image, float* minimum, float* maximum) {
  if (!FormatOf(image).isFloat) return 0;
  if (minimum != nullptr) *minimum = image->minFloat;
  if (maximum != nullptr) *maximum = image->maxFloat;
  return 1;
}
int RIPSetFloat32ImageMapping(_RIMAGE* image, float minimum, float maximum) {
  if (!FormatOf(image).isFloat || !(minimum < maximum)) return 0;
  image->minFloat = minimum;
  image->maxFloat = maximum;
  return 1;
}

bool RIPGetUseRGBAAlphaChannel(_RIMAGE* image) {
  return image != nullptr && image->useRGBAAlphaChannel;
}
void RIPSetUseRGBAAlphaChannel(_RIMAGE* image, bool use) {
  if (image != nullptr) image->useRGBAAlphaChannel = use;
}

// --- Clip rectangle, mask and alpha image ----------------------------------

RECT RIPGetClipRect(_RIMAGE* image) { return image != nullptr ? image->clipRect : kNoRect; }
const RECT* RIPGetClipRectPtr(_RIMAGE* image) {
  return image != nullptr ? &image->clipRect : nullptr;
}
int RIPSetClipRect(RECT* old, _RIMAGE* image, const RECT* rect) {
  if (image == nullptr) return 0;
  if (old != nullptr) *old = image->clipRect;
  const RECT whole = ImageBounds(image);
  image->clipRect = whole;
  // An empty intersection leaves the empty rectangle the intersection writes.
  if (rect != nullptr) RIPIntersectRRect(&image->clipRect, &whole, rect);
  return 1;
}

_RMASK* RIPGetMask(_RIMAGE* image) { return image != nullptr ? image->mask : nullptr; }
int RIPMaskPresent(_RIMAGE* image) {
  return image != nullptr && image->mask != nullptr && image->mask->runs != nullptr ? 1 : 0;
}
_RMASK* RIPSetMask(_RIMAGE* image, _RMASK* mask) {
  if (image == nullptr) return nullptr;
  _RMASK* old = image->mask;
  image->mask = mask;
  if (mask != nullptr) {
    image->maskRect = CoveredRect(image->width, image->height, mask->width, mask->height);
  }
  return old;
}
RECT RIPGetMaskRect(_RIMAGE* image) { return image != nullptr ? image->maskRect : kNoRect; }
const RECT* RIPGetMaskRectPtr(_RIMAGE* image) {
  return image != nullptr ? &image->maskRect : nullptr;
}
int RIPSetMaskRect(RECT* old, _RIMAGE* image, const RECT* rect) {
  if (image == nullptr || image->mask == nullptr) return 0;
  if (old != nullptr) *old = image->maskRect;
  image->maskRect = rect != nullptr ? *rect
                                    : CoveredRect(image->width, image->height, image->mask->width,
                                                  image->mask->height);
  return 1;
}

_RIMAGE* RIPGetAlpha(_RIMAGE* image) { return image != nullptr ? image->alpha : nullptr; }
int RIPAlphaPresent(_RIMAGE* image) { return image != nullptr && image->alpha != nullptr ? 1 : 0; }
void RIPSetAlpha(_RIMAGE** oldAlpha, RECT* oldRect, _RIMAGE* image, _RIMAGE* alpha,
                 const RECT* rect) {
  if (image == nullptr) return;
  if (oldAlpha != nullptr) *oldAlpha = image->alpha;
  if (oldRect != nullptr) *oldRect = image->alphaRect;
  image->alpha = alpha;
  if (alpha == nullptr) {
    image->alphaRect = ImageBounds(image);
  } else if (rect != nullptr) {
    image->alphaRect = ShortenToAlpha(*rect, alpha);
  } else {
    image->alphaRect = CoveredRect(image->width, image->height, alpha->width, alpha->height);
  }
}
RECT RIPGetAlphaRect(_RIMAGE* image) { return image != nullptr ? image->alphaRect : kNoRect; }
const RECT* RIPGetAlphaRectPtr(_RIMAGE* image) {
  return image != nullptr ? &image->alphaRect : nullptr;
}
int RIPSetAlphaRect(RECT* old, _RIMAGE* image, const RECT* rect) {
  if (image == nullptr || image->alpha == nullptr) return 0;
  if (old != nullptr) *old = image->alphaRect;
  image->alphaRect = rect != nullptr ? *rect
                                     : CoveredRect(image->width, image->height, image->alpha->width,
                                                   image->alpha->height);
  return 1;
}
