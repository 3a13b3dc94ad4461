// Clearing whole images to one colour or one byte value.
#include <cstdint>

#include "core/rs/colour_context.h"
#include "core/format/pixel_format.h"
#include "core/tiles/image_memory.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/colormap.h"
#include "qmkrip/coords.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/regions.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"

namespace {

// Float images: the colour's gray level mapped into the float range, written
// into every pixel inside the clip rectangle, one parallel iteration a tile.
int ClearFloatImage(_RIMAGE* image, const CLR_COLORSPEC& colour) {
  const float value =
      static_cast<float>(colour.GetGray()) * ((image->maxFloat - image->minFloat) / 255.0f) +
      image->minFloat;
  const RECT bounds{0, image->height - 1, image->width - 1, 0};
  RECT area;
  if (!RIPIntersectRRect(&area, &image->clipRect, &bounds)) return 1;
  RTILEREGION region{};
  RIPInitTileRegionOmp(&region, image, &area, R_TILELOCK_READWRITE);
  if (region.status != RTILEREGION_OK) return 0;
  const int tiles = RIPGetNumTilesInRegion(&region);
  int failed = 0;
#pragma omp parallel for schedule(static) reduction(+ : failed)
  for (int n = 0; n < tiles; ++n) {
    WVMTileRef* tile = RIPGetTileGroupOmp(&region, n);
    RECT part;
    if (!tile) {
      ++failed;
      continue;
    }
    if (RIPGetTileGroupBBoxOmp(&region, tile, &part)) {
      for (int32_t y = part.bottom; y <= part.top; ++y) {
        auto* row = reinterpret_cast<float*>(
            tile->data + static_cast<size_t>(y - tile->rect.bottom) * tile->bytesPerLine);
        for (int32_t x = part.left; x <= part.right; ++x) row[x - tile->rect.left] = value;
      }
    }
    if (!RIPUnlockTile(tile)) ++failed;
  }
  return failed == 0 ? 1 : 0;
}

// Paletted images of 1 and 4 bits, which have no span procedures: the
// colour's palette index replicated into every pixel.
int ClearSubBytePalettedImage(_RIMAGE* image, const CLR_COLORSPEC& colour,
                              const ColorSystem::ColorContext& context) {
  CLR_COLORSPEC index;
  if (!RIPConvertColorForImage(context, &index, image, &colour)) return 0;
  if (image->memType != R_MEM_TILED) return FillUntiledImageWithColor(image, index);
  if (!image->tiles) return 0;
  for (int32_t row = 0; row < image->numYTiles; ++row) {
    for (int32_t column = 0; column < image->numXTiles; ++column) {
      if (!RIPSetTileColor(&image->tiles[row][column], &index)) return 0;
    }
  }
  return 1;
}

}  // namespace

int RIPClearImage(_RS* rs, _RIMAGE* image, const CLR_COLORSPEC* colour) {
  if (!image || !colour) return 0;
  const PixelFormat& format = FormatOf(image);
  if (format.isFloat) return ClearFloatImage(image, *colour);
  if (format.paletted && image->bitsPerPlane != 8) {
    return ClearSubBytePalettedImage(image, *colour, PaintColourContext(rs));
  }
  // Painting stays inside the clip rectangle: widen it to the whole image
  // for the call.
  const RECT clip = image->clipRect;
  image->clipRect = RECT{0, image->height - 1, image->width - 1, 0};
  const int result = RIPScanlineROP(
      rs, image, 0, 0, image->width, image->height, nullptr, nullptr, nullptr, nullptr, colour,
      RIPROP{RIPROP_COPY} | RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK);
  image->clipRect = clip;
  return result;
}

int RIPMemsetData(_RIMAGE* image, unsigned char value) {
  if (!image) return 0;
  const uint8_t v = value;
  const auto w = static_cast<uint16_t>(v * 257);
  CLR_COLORSPEC colour;
  switch (image->type) {
    case R_IMG_RGB24:
    case R_IMG_LAB24: colour = CLR_COLORSPEC::MakeRGB(v, v, v); break;
    case R_IMG_CMYK32: colour = CLR_COLORSPEC::MakeCMYK255(v, v, v, v); break;
    case R_IMG_GRAY8:
    case R_IMG_PALETTED:
    case R_IMG_FLOAT32:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: colour = CLR_COLORSPEC::MakeGRAY(v); break;
    case R_IMG_BW1: colour = CLR_COLORSPEC::MakeBW(v != 0); break;
    case R_IMG_RGB48: colour = CLR_COLORSPEC::MakeRGB48(w, w, w); break;
    case R_IMG_GRAY16: colour = CLR_COLORSPEC::MakeGRAY16(w); break;
    case R_IMG_RGBA32: colour = CLR_COLORSPEC::MakeRGBA(v, v, v, 255); break;
    case R_IMG_BGRA32: colour = CLR_COLORSPEC::MakeBGRA(v, v, v, 255); break;
    // CMYK 64 is painted with its 16-bit colour: the CMYK 32 form widened.
    case R_IMG_CMYK64: colour = CLR_COLORSPEC::MakeCMYK64(w, w, w, w); break;
    default: return 0;
  }
  return RIPClearImage(nullptr, image, &colour);
}
