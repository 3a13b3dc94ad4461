// Pixel memory of images: allocation, release and duplication.
#include "core/tiles/image_memory.h"

#include <cstdlib>
#include <cstring>

#include "core/color/color_convert.h"
#include "core/tiles/solid_fill.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/colormap.h"
#include "qmkrip/tiles.h"

namespace {

// The single tile reference of an untiled image, or null.
WVMTileRef* UntiledTile(const _RIMAGE* image) {
  if (image == nullptr || image->tiles == nullptr) return nullptr;
  return image->tiles[0];
}

// The initial colour in the form the fill of the image's pixels takes.
// CMYK 64 images take a 16-bit CMYK colour and the float and gray-palette
// images, whose pixels have no colour type of their own, a gray level.
bool ColourForFill(const ColorSystem::ColorContext& context, _RIMAGE* image,
                   const CLR_COLORSPEC& colour, CLR_COLORSPEC* out) {
  switch (image->type) {
    case R_IMG_CMYK64:
      return ConvertColorSpecToType(out, CLR_COLORSPEC::kTypeCMYK64, &colour, &context) != 0;
    case R_IMG_FLOAT32:
    case R_IMG_GRAYPAL8:
      return ConvertColorSpecToType(out, CLR_COLORSPEC::kTypeGray, &colour, &context) != 0;
    default:
      return RIPConvertColorForImage(context, out, image, &colour) == 1;
  }
}

// Fills a new untiled image with its initial colour: a gray colour without a
// colour context becomes the same gray in the image's colour form, then the
// colour is converted for the image.
bool FillWithInitialColour(_RIMAGE* image, const CLR_COLORSPEC& initialColour,
                           const ColorSystem::ColorContext* context) {
  CLR_COLORSPEC colour = initialColour;
  const bool hasContext = context != nullptr && !context->IsEmpty();
  if (!hasContext && colour.GetType() == CLR_COLORSPEC::kTypeGray) {
    RIPCreateCompatibleInitColor(colour.GetGray(), colour, image->type);
  }
  const ColorSystem::ColorContext& used =
      hasContext ? *context : ColorSystem::ColorContext::GetActiveColorContext();
  CLR_COLORSPEC pixelColour;
  if (!ColourForFill(used, image, colour, &pixelColour)) return false;
  return FillUntiledImageWithColor(image, pixelColour) == 1;
}

}  // namespace

TileLayout GetTileLayout(uint32_t imageType) {
  switch (imageType) {
    case R_IMG_RGB24:
    case R_IMG_LAB24:
      return {144, 151, 432};
    case R_IMG_GRAY8:
    case R_IMG_PALETTED:
    case R_IMG_GRAYPAL8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK:
      return {256, 256, 256};
    case R_IMG_BW1:
      return {768, 682, 96};
    case R_IMG_RGB48:
      return {104, 105, 624};
    case R_IMG_CMYK64:
      return {90, 91, 720};
    case R_IMG_GRAY16:
      return {180, 182, 360};
    default:
      return {128, 128, 512};
  }
}

int AllocateImageData(_RIMAGE* image, unsigned char tilingMode, const CLR_COLORSPEC* initialColour,
                      void* hostContext, ColorSystem::ColorContext* context) {
  (void)tilingMode;  // tiles need a running tile manager
  if (image == nullptr || image->width <= 0 || image->height <= 0) return 0;
  // Host-supplied tiles exist only under a tile manager.
  if (hostContext != nullptr) return 0;
  if (image->dataSize == 0) return 0;

  auto** tiles = static_cast<WVMTileRef**>(std::malloc(sizeof(WVMTileRef*)));
  auto* tile = static_cast<WVMTileRef*>(std::calloc(1, sizeof(WVMTileRef)));
  auto* data = static_cast<unsigned char*>(std::calloc(image->dataSize, 1));
  if (tiles == nullptr || tile == nullptr || data == nullptr) {
    std::free(tiles);
    std::free(tile);
    std::free(data);
    return 0;
  }
  tile->data = data;
  tile->rect = RECT{0, image->height - 1, image->width - 1, 0};
  tile->bytesPerLine = static_cast<uint32_t>(image->bytesPerLine);
  tile->imageType = image->type;
  tiles[0] = tile;

  image->tiles = tiles;
  image->memType = R_MEM_OWNED_BUFFER;
  image->tileWidth = image->width;
  image->tileHeight = image->height;
  image->numXTiles = 1;
  image->numYTiles = 1;

  if (initialColour != nullptr && !FillWithInitialColour(image, *initialColour, context)) {
    FreeImageData(image);
    return 0;
  }
  return 1;
}

int FreeImageData(_RIMAGE* image) {
  if (image == nullptr) return 0;
  if (image->tiles == nullptr) return 1;
  switch (image->memType) {
    case R_MEM_OWNED_BUFFER: {
      WVMTileRef* tile = image->tiles[0];
      if (image->startBuf != nullptr) {
        std::free(image->startBuf);
        image->startBuf = nullptr;
      } else if (tile != nullptr) {
        std::free(tile->data);
      }
      std::free(tile);
      break;
    }
    case R_MEM_HEADER:
      std::free(image->tiles[0]);
      break;
    case R_MEM_SHARED_TILES:
    case R_MEM_SHARED_BUFFER:
      image->tiles = nullptr;
      return 1;
    default:
      return 0;
  }
  std::free(image->tiles);
  image->tiles = nullptr;
  return 1;
}

int DuplicateImageData(_RIMAGE* copy, _RIMAGE* source, bool copyNow) {
  (void)copyNow;  // private block copies concern tiled sources only
  if (copy == nullptr || source == nullptr || copy == source) return 0;
  if (FreeImageData(copy) == 0) return 0;
  if (UntiledTile(source) == nullptr) return 0;
  if (AllocateImageData(copy, 2, nullptr, nullptr, nullptr) == 0) return 0;
  if (CopyUntiledImagePixels(copy, source) == 0) {
    FreeImageData(copy);
    return 0;
  }
  return 1;
}

int FillUntiledImageWithColor(_RIMAGE* image, const CLR_COLORSPEC& colour) {
  WVMTileRef* tile = UntiledTile(image);
  if (tile == nullptr || tile->data == nullptr || image->bytesPerLine <= 0) return 0;
  // Build the bottom row, then copy it to every row: also right for buffers
  // larger than a 32-bit length.
  const int bytesPerLine = image->bytesPerLine;
  if (FillSolidColor(image->type, tile->data, bytesPerLine, bytesPerLine, &colour,
                     static_cast<uint32_t>(image->bitsPerPlane), image->minFloat,
                     image->maxFloat) != 0) {
    return 0;
  }
  for (int32_t y = 1; y < image->height; ++y) {
    std::memcpy(tile->data + static_cast<size_t>(y) * bytesPerLine, tile->data, bytesPerLine);
  }
  return 1;
}

int CopyUntiledImagePixels(_RIMAGE* copy, const _RIMAGE* source) {
  const WVMTileRef* from = UntiledTile(source);
  WVMTileRef* to = UntiledTile(copy);
  if (from == nullptr || to == nullptr || from->data == nullptr || to->data == nullptr) return 0;
  if (copy->width != source->width || copy->height != source->height ||
      copy->bitsPerPlane != source->bitsPerPlane) {
    return 0;
  }
  const size_t rowBytes = (static_cast<size_t>(source->bitsPerPlane) * source->width + 7) / 8;
  if (rowBytes > from->bytesPerLine || rowBytes > to->bytesPerLine) return 0;
  for (int32_t y = 0; y < source->height; ++y) {
    std::memcpy(to->data + static_cast<size_t>(y) * to->bytesPerLine,
                from->data + static_cast<size_t>(y) * from->bytesPerLine, rowBytes);
  }
  return 1;
}
