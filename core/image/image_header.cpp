#include "core/image/image_header.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "qmkrip/tiles.h"

RECT CoveredRect(int32_t width, int32_t height, int32_t attachWidth, int32_t attachHeight) {
  return ImageBounds(std::min(attachWidth, width), std::min(attachHeight, height));
}

// In 64 bits, saturated: a rectangle near the end of the range stays there
// instead of wrapping.
RECT ShortenToAlpha(RECT rect, const _RIMAGE* alpha) {
  if (std::llabs(int64_t{rect.right} - rect.left) + 1 > alpha->width) {
    rect.right = SaturateInt32(int64_t{alpha->width} - 1 + rect.left);
  }
  if (std::llabs(int64_t{rect.top} - rect.bottom) + 1 > alpha->height) {
    rect.top = SaturateInt32(int64_t{alpha->height} - 1 + rect.bottom);
  }
  return rect;
}

_RIMAGE* NewImageHeader(uint32_t type, RIPLong width, RIPLong height, int bits, uint32_t xPelsPerKM,
                        uint32_t yPelsPerKM) {
  if (width <= 0 || height <= 0 || bits <= 0) return nullptr;
  // Rows are padded to 4 bytes; both sizes must fit the header's fields.
  const int64_t bytesPerLine = ((int64_t{bits} * width + 7) / 8 + 3) / 4 * 4;
  if (bytesPerLine > std::numeric_limits<int32_t>::max()) return nullptr;
  // Both factors are below 2^31 now, so the product cannot overflow.
  const int64_t dataSize = bytesPerLine * height;
  if (dataSize > std::numeric_limits<uint32_t>::max()) return nullptr;
  auto* image = static_cast<_RIMAGE*>(RipCalloc(1, sizeof(_RIMAGE)));
  if (image == nullptr) return nullptr;
  image->type = type;
  image->comprType = 1;
  image->width = width;
  image->height = height;
  image->planes = 1;
  image->bitsPerPlane = bits;
  image->bytesPerLine = static_cast<int32_t>(bytesPerLine);
  image->dataSize = static_cast<uint32_t>(dataSize);
  image->xPelsPerKM = xPelsPerKM;
  image->yPelsPerKM = yPelsPerKM;
  image->clipRect = ImageBounds(image);
  image->minFloat = 0.0f;
  image->maxFloat = 1.0f;
  image->memType = R_MEM_HEADER;
  return image;
}

bool AttachCallerBuffer(_RIMAGE* image, unsigned char* buffer) {
  auto** rows = static_cast<WVMTileRef**>(RipMalloc(sizeof(WVMTileRef*)));
  auto* tile = static_cast<WVMTileRef*>(RipCalloc(1, sizeof(WVMTileRef)));
  if (rows == nullptr || tile == nullptr) {
    std::free(rows);
    std::free(tile);
    return false;
  }
  tile->data = buffer;
  tile->rect = ImageBounds(image);
  tile->bytesPerLine = static_cast<uint32_t>(image->bytesPerLine);
  tile->imageType = image->type;
  tile->bitsPerPixel = static_cast<uint32_t>(image->bitsPerPlane);
  rows[0] = tile;
  image->tiles = rows;
  image->numXTiles = 1;
  image->numYTiles = 1;
  image->tileWidth = image->width;
  image->tileHeight = image->height;
  return true;
}
