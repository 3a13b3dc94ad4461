// The buffer of an untiled image: pixel addresses, and pointing the image at
// another buffer.
#include "core/image/image_header.h"
#include "core/tiles/image_memory.h"
#include "qmkrip/image.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/tiles.h"

namespace {

bool IsSingleBufferMemory(int32_t memType) {
  return memType == R_MEM_OWNED_BUFFER || memType == R_MEM_HEADER || memType == R_MEM_SHARED_BUFFER;
}

// The single tile reference of an untiled image, or null.
WVMTileRef* SingleTile(_RIMAGE* image) {
  if (image == nullptr || !IsSingleBufferMemory(image->memType) || image->tiles == nullptr) {
    return nullptr;
  }
  return image->tiles[0];
}

}  // namespace

unsigned char* RIPGetImageDataPtr(_RIMAGE* image, RIPLong x, RIPLong y) {
  const WVMTileRef* tile = SingleTile(image);
  if (tile == nullptr) return nullptr;
  // The tile covers the whole image: its address rule is the image's.
  return RIPGetTileDataPtr(image, tile, x, y);
}

int RIPSetDataPtr(_RIMAGE* image, unsigned char* data) {
  WVMTileRef* tile = SingleTile(image);
  if (tile == nullptr) return 0;
  tile->data = data;
  return 1;
}

unsigned char* RIPReplaceImageBuffer(_RIMAGE* image, unsigned char* buffer, int owned) {
  if (image == nullptr || buffer == nullptr) return nullptr;
  const int32_t oldMemType = image->memType;
  if (oldMemType != R_MEM_OWNED_BUFFER && oldMemType != R_MEM_HEADER) return nullptr;

  WVMTileRef** oldTiles = image->tiles;
  unsigned char* callerBuffer = nullptr;
  if (oldMemType == R_MEM_HEADER && oldTiles != nullptr && oldTiles[0] != nullptr) {
    callerBuffer = oldTiles[0]->data;
  }
  // The new tile reference comes first, so that running out of memory
  // leaves the image as it was.
  if (!AttachCallerBuffer(image, buffer)) return nullptr;
  WVMTileRef** newTiles = image->tiles;
  newTiles[0]->bitsPerPixel = static_cast<uint32_t>(image->bitsPerPlane);
  image->tiles = oldTiles;
  FreeImageData(image);
  image->tiles = newTiles;

  if (owned != 0) {
    image->memType = R_MEM_OWNED_BUFFER;
    AddTileManagerMemUsed(nullptr, image->dataSize);
  } else {
    image->memType = R_MEM_HEADER;
  }
  return callerBuffer;
}
