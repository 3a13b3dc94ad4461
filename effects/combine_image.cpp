// Copying a plate into one channel of a colour image, and finding the inks
// of a CMYK image that are empty over a rectangle.
#include <cstdint>
#include <cstring>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/tiles/tile_grid.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/rop.h"
#include "qmkrip/tiles.h"

int RIPCombineImage(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy, RIPLong width,
                    RIPLong height, _RIMAGE* source, RIPLong sx, RIPLong sy, unsigned channel,
                    int invert) {
  if (source == nullptr || destination == nullptr) return 0;
  // An 8-bit plate goes into an image of several 8-bit values, a 16-bit
  // plate into one of several 16-bit values.
  const PixelFormat& format = FormatOf(destination);
  if (format.channels < 2 || (format.channelBits != 8 && format.channelBits != 16)) return 0;
  const uint32_t plate = source->type;
  const bool eightBitPlate = plate == R_IMG_GRAY8 || plate == R_IMG_SPOT8;
  if (!(eightBitPlate && format.channelBits == 8) &&
      !(plate == R_IMG_GRAY16 && format.channelBits == 16)) {
    return 0;
  }
  if (destination->bitsPerPlane < 0 ||
      channel >= static_cast<unsigned>(destination->bitsPerPlane / format.channelBits)) {
    return 0;
  }
  const RIPROP code =
      destination->type == R_IMG_CMYK32 && invert != 0 ? RIPROP_COPYINVERTED : RIPROP_COPY;
  const RIPROP rop = (RIPROP{1} << kRIPROPSrcChannelShift) |
                     (static_cast<RIPROP>(channel + 1) << kRIPROPDstChannelShift) |
                     RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK | code;
  return RIPStretchBlitInContext(rs, destination, dx, dy, width, height, nullptr, source, sx, sy,
                                 width, height, nullptr, rop);
}

namespace {

// Clears the bit of every ink of the 4-byte pixels of one row that is not 0.
uint8_t EmptyInksOfRow(const uint8_t* row, int64_t count, uint8_t empty) {
  // OR the pixels together as words first: a row of blank paper stays 0.
  uint32_t any = 0;
  for (int64_t i = 0; i < count; ++i) {
    uint32_t pixel;
    std::memcpy(&pixel, row + i * 4, 4);
    any |= pixel;
  }
  for (int ink = 0; ink < 4; ++ink) {
    if ((any >> (8 * ink)) & 0xFF) empty &= static_cast<uint8_t>(~(1u << ink));
  }
  return empty;
}

}  // namespace

int RIPFindEmptyCMYKChannels(_RIMAGE* image, RECT* rect, unsigned char* result) {
  if (image == nullptr || result == nullptr || image->type != R_IMG_CMYK32) return 0;
  const RECT wanted = rect != nullptr ? *rect : ImageBounds(image);
  // Tiles are walked inside the image only, whatever the clip rectangle says.
  const RECT area = IntersectRects(IntersectRects(wanted, image->clipRect), ImageBounds(image));
  if (IsEmptyRect(area)) {
    *result = 15;
    return 1;
  }
  uint8_t empty = 15;
  bool lockFailed = false;
  const bool walked = ForEachTilePiece(image, area, [&](WVMTileRef* tile, const RECT& piece) {
    // Read without expanding: a solid tile answers with its colour.
    TileLockGuard guard;
    if (!guard.Lock(tile, R_TILELOCK_READ_SOLID)) {
      lockFailed = true;
      return false;
    }
    if (const CLR_COLORSPEC* solid = RIPGetTileColor(tile)) {
      const uint8_t inks[4] = {solid->GetCyan255(), solid->GetMagenta255(), solid->GetYellow255(),
                               solid->GetBlack255()};
      for (int ink = 0; ink < 4; ++ink) {
        if (inks[ink] != 0) empty &= static_cast<uint8_t>(~(1u << ink));
      }
    } else {
      const int64_t count = RectWidth(piece);
      for (int32_t y = piece.bottom; y <= piece.top && empty != 0; ++y) {
        empty = EmptyInksOfRow(TilePixelAddress(tile, piece.left, y, 32, nullptr), count, empty);
      }
    }
    if (!guard.Unlock()) {
      lockFailed = true;
      return false;
    }
    // Nothing is left to find once every ink was seen.
    return empty != 0;
  });
  *result = empty;
  // The walk stopping because every ink was found is success.
  return !lockFailed && (walked || empty == 0) ? 1 : 0;
}
