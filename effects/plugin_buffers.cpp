// Exchange of image (and mask) pixels with flat caller buffers: the plug-in
// pair addressed by bit strides with a channel range, and the fixed
// interleaved layouts.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace {

bool SixteenBit(uint32_t type) {
  return type == R_IMG_RGB48 || type == R_IMG_CMYK64 || type == R_IMG_GRAY16;
}

// Samples per pixel: 24-bit RGB gives 24 / 8 = 3, CMYK64 gives 64 / 16 = 4, and anything under 8
// bits counts as one channel.
int32_t ChannelCount(const _RIMAGE* image) {
  const int32_t bits = BitsPerPixel(image);
  if (bits < 8) return 1;
  return SixteenBit(image->type) ? bits / 16 : bits / 8;
}

// The part of `rect` inside the image's clip rectangle and, with a mask, the
// part the mask covers inside its own clip rectangle.
RECT WorkArea(const _RIMAGE* image, const RECT& rect, const _RIMAGE* mask, int maskX, int maskY) {
  // Rectangles here are inclusive, with top as the largest y. Mask pixel (0, 0) lies at image
  // position (maskX, maskY), so the mask's area is shifted by that much before it is intersected.
  // If the shift fails, the answer is an empty rectangle (left 0, right -1).
  RECT area = IntersectRects(IntersectRects(rect, image->clipRect), ImageBounds(image));
  if (mask) {
    RECT placed;
    const RECT maskArea = IntersectRects(mask->clipRect, ImageBounds(mask));
    if (!OffsetRect(maskArea, maskX, maskY, &placed)) return RECT{0, -1, -1, 0};
    area = IntersectRects(area, placed);
  }
  return area;
}

// The exchange code steps through masks one byte per pixel, so other depths, several planes or a
// missing tile grid are refused.
bool IsByteMask(const _RIMAGE* mask) {
  return mask && mask->bitsPerPlane == 8 && (mask->planes == 1 || mask->planes == 0) &&
         HasTileGrid(mask);
}

// Walks every pixel row of the area piece by piece, with the mask's row at
// hand when a mask takes part: visit(x, y, count, imagePixels, maskBytes).
template <class Visit>
bool WalkPieces(_RIMAGE* image, const RECT& area, _RIMAGE* mask, int maskX, int maskY, int mode,
                Visit&& visit) {
  // Nothing to move counts as success, so a rectangle wholly outside the clip makes the exchanges
  // return 1.
  if (IsEmptyRect(area)) return true;
  const int32_t bits = BitsPerPixel(image);
  // Declared outside the walk so that a mask tile can stay held from one run to the next; image
  // and mask tiles need not line up.
  TileLockGuard maskTile;
  const bool walked =
      ForEachTilePiece(image, area, PieceLock(mode), [&](WVMTileRef* tile, const RECT& piece) {
        for (int32_t y = piece.bottom; y <= piece.top; ++y) {
          for (int32_t x = piece.left; x <= piece.right;) {
            int32_t end = piece.right;
            uint8_t* m = nullptr;
            if (mask) {
              // Subtracted in 64 bits, since a coordinate less a large negative offset could
              // overflow 32.
              const int64_t mx = int64_t{x} - maskX, my = int64_t{y} - maskY;
              if (!maskTile.Hold(mask, mx, my, mode)) return false;
              const WVMTileRef* mt = maskTile.tile();
              // A run stops at the edge of the image piece or of the mask tile, whichever comes
              // first. With a mask tile ending at column 99 and maskX 10, the run ends at image
              // column 109 and the next one starts at 110 with a newly held tile.
              end = static_cast<int32_t>(std::min<int64_t>(end, int64_t{mt->rect.right} + maskX));
              m = TilePixelAddress(mt, static_cast<int32_t>(mx), static_cast<int32_t>(my), 8,
                                   nullptr);
            }
            uint32_t bit = 0;
            // For pixels under 8 bits `bit` gives the position inside the byte at p, so a visitor
            // needs both to find the first pixel.
            uint8_t* p = TilePixelAddress(tile, x, y, bits, &bit);
            visit(x, y, end - x + 1, p, bit, m);
            x = end + 1;
          }
        }
        return true;
      });
  // Unlock stands first so that it runs even after a failed walk; a failed unlock also makes the
  // whole call fail.
  return maskTile.Unlock() && walked;
}

// ---------------------------------------------------------------------------
// The plug-in pair.

int PluginExchange(bool toBuffer, unsigned char* buffer, int rowBits, int pixelBits,
                   int channelBits, _RIMAGE* image, RECT* rect, _RIMAGE* mask, int maskX, int maskY,
                   int first, int last) {
  if (!buffer || !image || !rect || !HasTileGrid(image)) return 0;
  const int32_t bits = BitsPerPixel(image);
  // Sub-byte paletted pixels would move whole bytes over their neighbours.
  if (bits < 8 && image->type != R_IMG_BW1) return 0;
  const int32_t count = ChannelCount(image);
  // The mask acts as one extra channel behind the image's own. For 24-bit RGB (count 3) channels 0
  // to 2 are colour and last = 3 brings the mask in; with a smaller last, a supplied mask is
  // ignored.
  const bool useMask = mask && bits >= 8 && last == count;
  // With the mask in play first may equal count, which moves the mask alone: lastImage is then
  // count - 1 and no colour channel is copied.
  if (first < 0 || first > last || (!useMask && last >= count) || (useMask && first > count)) {
    return 0;
  }
  if (useMask && !IsByteMask(mask)) return 0;
  const int32_t lastImage = useMask ? count - 1 : last;
  // Clipping narrows what is moved but not how it is addressed. Offsets below are still measured
  // from the caller's rectangle, so clipped pixels leave their places in the buffer untouched.
  const RECT area = WorkArea(image, *rect, useMask ? mask : nullptr, maskX, maskY);
  const uint32_t type = image->type;
  const bool wide = SixteenBit(type);
  const int32_t bytes = bits / 8;
  const RECT r = *rect;
  // Byte strides over 8-bit samples: a table of sample places, no per-sample
  // type test.
  const bool bytewise =
      !wide && type != R_IMG_BW1 && rowBits % 8 == 0 && pixelBits % 8 == 0 && channelBits % 8 == 0;
  const int32_t channelsMoved = lastImage - first + 1;
  int32_t place[4] = {};
  for (int32_t k = 0; k < channelsMoved && k < 4; ++k) {
    // 24-bit RGB is stored in reverse channel order: channel 0 is byte 2. For first = 1 and last =
    // 2 the table holds 1, 0. The other types, BGRA included, go in stored order.
    place[k] = type == R_IMG_RGB24 ? 2 - (first + k) : first + k;
  }
  // XOR with 255 equals 255 - v for a byte (40 becomes 215), and it undoes itself, so one value
  // serves both directions. The mask byte is not flipped.
  const uint8_t flip = type == R_IMG_CMYK32 ? 255 : 0;
  const int64_t pixelStep = pixelBits / 8, channelStep = channelBits / 8;
  // The mask's place is counted from the first channel moved, like the colours: with count 3 and
  // first 1 it sits two channel steps in.
  const int64_t maskOffset = int64_t{count - first} * channelStep;
  return WalkPieces(image, area, useMask ? mask : nullptr, maskX, maskY,
                    toBuffer ? R_TILELOCK_READ : R_TILELOCK_READWRITE,
                    [&](int32_t x0, int32_t y, int32_t n, uint8_t* p, uint32_t bit, uint8_t* m) {
                      // The buffer starts with the top row while image y grows upwards. With r.top
                      // = 9, row y = 7 starts two strides into the buffer.
                      const int64_t rowStart = (int64_t{r.top} - y) * rowBits;
                      // The place table has four entries, so a wider channel range would have to
                      // take the general path.
                      if (bytewise && channelsMoved <= 4) {
                        // Both strides are multiples of 8 on this path, so the division by 8 is
                        // exact.
                        uint8_t* b = buffer + (rowStart + (int64_t{x0} - r.left) * pixelBits) / 8;
                        for (int32_t i = 0; i < n; ++i, p += bytes, b += pixelStep) {
                          for (int32_t k = 0; k < channelsMoved; ++k) {
                            if (toBuffer) {
                              b[k * channelStep] = static_cast<uint8_t>(p[place[k]] ^ flip);
                            } else {
                              p[place[k]] = static_cast<uint8_t>(b[k * channelStep] ^ flip);
                            }
                          }
                          if (useMask) toBuffer ? b[maskOffset] = m[i] : m[i] = b[maskOffset];
                        }
                        return;
                      }
                      for (int32_t i = 0; i < n; ++i) {
                        // The general path keeps positions in bits until the last moment, since
                        // one-bit images may start anywhere inside a byte.
                        const int64_t start = rowStart + (int64_t{x0} + i - r.left) * pixelBits;
                        if (type == R_IMG_BW1) {
                          // Bits are numbered from the high end: bit 10 is in byte 1 under mask
                          // 0x80 >> 2 = 0x20. Both sides are changed by setting or clearing that
                          // one bit, which keeps the neighbouring pixels.
                          const uint32_t ib = bit + static_cast<uint32_t>(i);
                          uint8_t& ibyte = p[ib / 8];
                          const uint8_t imask = static_cast<uint8_t>(0x80u >> (ib % 8));
                          uint8_t& bbyte = buffer[start >> 3];
                          const uint8_t bmask = static_cast<uint8_t>(0x80u >> (start & 7));
                          if (toBuffer) {
                            bbyte = (ibyte & imask) ? (bbyte | bmask) : (bbyte & ~bmask);
                          } else {
                            ibyte = (bbyte & bmask) ? (ibyte | imask) : (ibyte & ~imask);
                          }
                          continue;
                        }
                        uint8_t* px = p + int64_t{i} * bytes;
                        for (int32_t c = first; c <= lastImage; ++c) {
                          uint8_t* b = buffer + ((start + int64_t{c - first} * channelBits) >> 3);
                          if (wide) {
                            // RGB48 is reversed like its 8-bit counterpart, while CMYK64 and gray
                            // 16 go in stored order. The samples are copied with memcpy because a
                            // buffer address need not be even.
                            const int32_t s = type == R_IMG_RGB48 ? 2 - c : c;
                            uint8_t* sample = px + 2 * s;
                            toBuffer ? std::memcpy(b, sample, 2) : std::memcpy(sample, b, 2);
                          } else if (type == R_IMG_RGB24) {
                            toBuffer ? * b = px[2 - c] : px[2 - c] = *b;
                          } else if (type == R_IMG_CMYK32) {
                            // The same inversion as `flip` on the bytewise path; the two must stay
                            // in step, or the result would depend on the strides the caller picks.
                            toBuffer ? * b = static_cast<uint8_t>(255 - px[c])
                                     : px[c] = static_cast<uint8_t>(255 - *b);
                          } else {
                            toBuffer ? * b = px[c] : px[c] = *b;
                          }
                        }
                        if (useMask) {
                          uint8_t* b =
                              buffer + ((start + int64_t{count - first} * channelBits) >> 3);
                          if (toBuffer) {
                            b[0] = m[i];
                            // Writing the byte twice widens it to 16 bits across the full range:
                            // 255 becomes 65535 and 0x80 becomes 0x8080.
                            if (wide) b[1] = m[i];
                          } else {
                            // From a 16-bit sample the second byte is taken, the high one in
                            // little-endian order. A value written by the branch above comes back
                            // unchanged.
                            m[i] = wide ? b[1] : b[0];
                          }
                        }
                      }
                    })
             ? 1
             : 0;
}

// ---------------------------------------------------------------------------
// The fixed interleaved layouts.

int LayoutBytes(uint32_t type) {
  switch (type) {
    case R_IMG_RGB24:
    case R_IMG_LAB24:
    case R_IMG_GRAY16:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: return 4;
    case R_IMG_CMYK32: return 5;
    case R_IMG_GRAY8:
    case R_IMG_SPOT8: return 2;
    case R_IMG_RGB48: return 8;
    case R_IMG_CMYK64: return 10;
    default: return 0;
  }
}

int InterleavedExchange(bool toBuffer, unsigned char* buffer, int rowBytes, int rows, int originX,
                        int originY, _RIMAGE* image, _RIMAGE* mask, int maskX, int maskY,
                        RECT* rect, int flag) {
  if (!image) return 0;
  const int pb = LayoutBytes(image->type);
  if (pb == 0) return 0;
  // A missing mask, buffer, rectangle or tile grid returns 1 with nothing moved, whereas an
  // unsupported image type or a mask of the wrong form returns 0. A result of 1 is thus no proof
  // that pixels were copied.
  if (!mask || !buffer || !rect || !HasTileGrid(image)) return 1;
  if (!IsByteMask(mask) || rows < 1 || rowBytes < pb) return 0;
  // Only the pixels the buffer holds.
  RECT bufferArea;
  // Only whole pixels count: 1002 bytes per row at 4 bytes each hold columns 0 to 249. The origin
  // is the image position of the buffer's lowest row and leftmost column.
  const RECT held{0, rows - 1, rowBytes / pb - 1, 0};
  if (!OffsetRect(held, originX, originY, &bufferArea)) return 1;
  const RECT area = IntersectRects(WorkArea(image, *rect, mask, maskX, maskY), bufferArea);
  const uint32_t type = image->type;
  const int32_t bytes = BitsPerPixel(image) / 8;
  // This is also the offset of the mask within a buffer pixel. For RGBA and BGRA it is 3, which
  // leaves the image's alpha out of the transfer.
  const int colourBytes = SixteenBit(type) ? bytes : pb - 1;
  return WalkPieces(image, area, mask, maskX, maskY,
                    toBuffer ? R_TILELOCK_READ : R_TILELOCK_READWRITE,
                    [&](int32_t x0, int32_t y, int32_t n, uint8_t* p, uint32_t, uint8_t* m) {
                      const int64_t yb = int64_t{y} - originY;
                      // A nonzero flag puts the top row first: with 10 rows, the lowest goes to
                      // row 9. The same flag also reverses the bytes of 24-bit RGB and inverts
                      // 8-bit CMYK below; the remaining types feel only the row order.
                      const int64_t row = flag ? rows - 1 - yb : yb;
                      uint8_t* b = buffer + row * rowBytes + (int64_t{x0} - originX) * pb;
                      for (int32_t i = 0; i < n; ++i, p += bytes, b += pb) {
                        switch (type) {
                          case R_IMG_RGB24:
                            if (toBuffer) {
                              flag ? (b[0] = p[2], b[1] = p[1], b[2] = p[0])
                                   : (b[0] = p[0], b[1] = p[1], b[2] = p[2]);
                            } else {
                              flag ? (p[2] = b[0], p[1] = b[1], p[0] = b[2])
                                   : (p[0] = b[0], p[1] = b[1], p[2] = b[2]);
                            }
                            break;
                          case R_IMG_CMYK32:
                            for (int k = 0; k < 4; ++k) {
                              if (toBuffer) {
                                b[k] = flag ? static_cast<uint8_t>(255 - p[k]) : p[k];
                              } else {
                                p[k] = flag ? static_cast<uint8_t>(255 - b[k]) : b[k];
                              }
                            }
                            break;
                          case R_IMG_RGBA32:
                            toBuffer ? (b[0] = p[0], b[1] = p[1], b[2] = p[2])
                                     : (p[0] = b[0], p[1] = b[1], p[2] = b[2], p[3] = 255);
                            break;
                          case R_IMG_BGRA32:
                            // Colours are swapped here whatever the flag says, so BGRA and RGBA
                            // images give the same buffer order.
                            toBuffer ? (b[0] = p[2], b[1] = p[1], b[2] = p[0])
                                     : (p[2] = b[0], p[1] = b[1], p[0] = b[2], p[3] = 255);
                            break;
                          default:  // Lab, gray, spot and the 16-bit types as stored
                            toBuffer ? std::memcpy(b, p, static_cast<size_t>(colourBytes))
                                     : std::memcpy(p, b, static_cast<size_t>(colourBytes));
                            break;
                        }
                        if (toBuffer) {
                          b[colourBytes] = m[i];
                          if (SixteenBit(type)) b[colourBytes + 1] = m[i];
                        } else {
                          // The first mask byte is enough even for 16-bit types, since the writing
                          // direction stores the same value in both.
                          m[i] = b[colourBytes];
                        }
                      }
                    })
             ? 1
             : 0;
}

}  // namespace

// Strides are in bits, and the buffer's first pixel belongs to the left end of the rectangle's top
// row. Passing lastChannel equal to the image's channel count includes the mask.
int RIPGetPluginData(unsigned char* buffer, int rowBits, int pixelBits, int channelBits,
                     _RIMAGE* image, RECT* rect, _RIMAGE* mask, int maskX, int maskY,
                     int firstChannel, int lastChannel) {
  return PluginExchange(true, buffer, rowBits, pixelBits, channelBits, image, rect, mask, maskX,
                        maskY, firstChannel, lastChannel);
}

// The reverse direction with the same addressing, so a buffer filled by RIPGetPluginData can be
// put back with identical arguments. When the mask takes part, it is written too.
int RIPSetPluginData(unsigned char* buffer, int rowBits, int pixelBits, int channelBits,
                     _RIMAGE* image, RECT* rect, _RIMAGE* mask, int maskX, int maskY,
                     int firstChannel, int lastChannel) {
  return PluginExchange(false, buffer, rowBits, pixelBits, channelBits, image, rect, mask, maskX,
                        maskY, firstChannel, lastChannel);
}

// Each buffer pixel gets its colour followed by the mask value. The copied area is limited by the
// rectangle, both clip rectangles and the rows and columns the buffer holds.
int RIPWriteInterleavedBuffer(unsigned char* buffer, int rowBytes, int bufferRows, int originX,
                              int originY, _RIMAGE* image, _RIMAGE* mask, int maskX, int maskY,
                              RECT* rect, int layoutFlag) {
  return InterleavedExchange(true, buffer, rowBytes, bufferRows, originX, originY, image, mask,
                             maskX, maskY, rect, layoutFlag);
}

// Writes the image and the mask together. The parameter order differs from the writing call,
// although both end in the same routine.
int RIPReadInterleavedBuffer(_RIMAGE* image, RECT* rect, _RIMAGE* mask, unsigned char* buffer,
                             int rowBytes, int bufferRows, int originX, int originY, int maskX,
                             int maskY, int layoutFlag) {
  return InterleavedExchange(false, buffer, rowBytes, bufferRows, originX, originY, image, mask,
                             maskX, maskY, rect, layoutFlag);
}
