// Copies of rectangles and single channels between images and host buffers.
// Each copy wraps the host buffer in a temporary image header and hands the
// work to the converter or the blit engine, which lock the image's tiles.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/mt/area_split.h"
#include "core/image/image_header.h"
#include "core/image/image_internal.h"
#include "core/rs/rs_owner.h"
#include "core/services/convert_image.h"
#include "qmkrip/blit.h"
#include "qmkrip/coords.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/render_state.h"

namespace {

using ImageHolder = std::unique_ptr<_RIMAGE, CleanupRImage>;

// The natural row length of `width` pixels of `bits` bits: whole bytes plus
// padding to 4 bytes. -1 when it does not fit an int.
int64_t NaturalBytesPerLine(int bits, RIPLong width) {
  const int64_t bytes = ((int64_t{bits} * width + 7) / 8 + 3) / 4 * 4;
  return bytes <= std::numeric_limits<int>::max() ? bytes : -1;
}

// A header of the image's type over the host buffer.
ImageHolder WrapBuffer(_RIMAGE* image, RIPLong w, RIPLong h, int bytesPerLine,
                       unsigned char* buffer) {
  return ImageHolder(CreateCompatibleImageHeader(image, w, h, buffer, bytesPerLine));
}

bool AreCopyArgumentsValid(const _RIMAGE* image, RIPLong w, RIPLong h,
                           const unsigned char* buffer) {
  return image != nullptr && buffer != nullptr && w >= 1 && h >= 1;
}

// Whether writing into the image needs the blit engine: it honours a raster
// operation, the image's run-length mask and its alpha image. Float images
// and 1- and 4-bit paletted images are always copied as they stand.
bool SetNeedsBlit(_RIMAGE* image, RIPROP flags) {
  const PixelFormat& format = FormatOf(image);
  if (format.isFloat) return false;
  if (format.paletted &&
      (format.creationAlias ? int{format.bitsPerPixel} : image->bitsPerPlane) < 8) {
    return false;
  }
  return RIPROPCode(flags) != 0 ||
         (RIPMaskPresent(image) != 0 && (flags & RIPROP_IGNOREDSTMASK) == 0) ||
         (RIPAlphaPresent(image) != 0 && (flags & RIPROP_IGNOREDSTSOFTMASK) == 0);
}

// Bytes of one sample of the image's channels: 1, 2 for the 16-bit colour
// types, 0 for types without channels to copy.
int ChannelSampleBytes(uint32_t type) {
  const PixelFormat& format = FormatOf(type);
  return format.channels > 1 ? format.channelBits / 8 : 0;
}

bool HasChannel(const _RIMAGE* image, unsigned channel) {
  const int sampleBits = 8 * ChannelSampleBytes(image->type);
  return sampleBits != 0 && image->bitsPerPlane > 0 &&
         channel < static_cast<unsigned>(image->bitsPerPlane / sampleBits);
}

// A one-channel header over the host buffer (8-bit gray, or 16-bit gray for
// 16-bit images) with the caller's row length; null when the row length does
// not hold a row or memory runs out.
ImageHolder WrapChannelBuffer(const _RIMAGE* image, RIPLong w, RIPLong h, int bytesPerLine,
                              unsigned char* buffer) {
  const int sampleBytes = ChannelSampleBytes(image->type);
  if (w < 1 || h < 1 || bytesPerLine < int64_t{w} * sampleBytes) return nullptr;
  const uint32_t type = sampleBytes == 2 ? R_IMG_GRAY16 : R_IMG_GRAY8;
  ImageHolder header(
      RIPCreateImageHeader(type, w, h, image->xPelsPerKM, image->yPelsPerKM, buffer));
  if (header != nullptr) RIPSetBytesPerLine(header.get(), bytesPerLine);
  return header;
}

// The rows of (x, y, w, h) inside the image, for splitting a copy between
// the image and a host buffer of `bytesPerLine` into bands of rows; empty
// when the buffer's rows could share bytes.
RECT CopySplitArea(const _RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                   int bytesPerLine) {
  RECT requested;
  const int64_t rowBytes = (int64_t{BitsPerPixel(image)} * w + 7) / 8;
  if (bytesPerLine < rowBytes || !RectFromSize(x, y, w, h, &requested)) return kEmptyRect;
  return IntersectRects(requested, ImageBounds(image));
}

}  // namespace

int RIPGetImageDataEx(_RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h, int bytesPerLine,
                      unsigned char* buffer) {
  if (!AreCopyArgumentsValid(image, w, h, buffer)) return 0;
  ImageHolder header = WrapBuffer(image, w, h, bytesPerLine, buffer);
  if (header == nullptr) return 0;
  // Large copies run in bands of rows on every processor.
  int split = 0;
  if (SplitAreaOverProcessors(
          nullptr, image, CopySplitArea(image, x, y, w, h, bytesPerLine), {1, 0, false},
          [&](_RS*, const RECT& band) {
            return RIPConvertImageToImage(nullptr, header.get(), 0, band.bottom - y, image, x,
                                          band.bottom, w, RectHeight(band));
          },
          &split)) {
    return split;
  }
  return RIPConvertImageToImage(nullptr, header.get(), 0, 0, image, x, y, w, h);
}

int RIPGetImageData(_RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                    unsigned char* buffer) {
  if (!AreCopyArgumentsValid(image, w, h, buffer)) return 0;
  const int64_t bytesPerLine = NaturalBytesPerLine(image->bitsPerPlane, w);
  if (bytesPerLine < 0) return 0;
  return RIPGetImageDataEx(image, x, y, w, h, static_cast<int>(bytesPerLine), buffer);
}

int RIPGetImageData(_RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h, int& bytesPerLine,
                    unsigned char** buffer, int& size) {
  if (buffer == nullptr) return 0;
  // The out-arguments first: the caller frees the buffer whatever happens.
  const int64_t rowBytes = NaturalBytesPerLine(RIPGetBitsPerPlane(image), w > 0 ? w : 0);
  const int64_t total = rowBytes * (h > 0 ? h : 0);
  if (rowBytes < 0 || total > std::numeric_limits<int>::max()) {
    bytesPerLine = 0;
    size = 0;
    *buffer = nullptr;
    return 0;
  }
  bytesPerLine = static_cast<int>(rowBytes);
  size = static_cast<int>(total);
  *buffer = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(total), 1));
  return RIPGetImageDataEx(image, x, y, w, h, bytesPerLine, *buffer);
}

int RIPSetImageData(_RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h, int bytesPerLine,
                    unsigned char* buffer, RIPROP flags) {
  if (!AreCopyArgumentsValid(image, w, h, buffer)) return 0;
  ImageHolder header = WrapBuffer(image, w, h, bytesPerLine, buffer);
  if (header == nullptr) return 0;
  if (SetNeedsBlit(image, flags)) {
    return RIPStretchBlitInContext(nullptr, image, x, y, w, h, nullptr, header.get(), 0, 0, w, h,
                                   nullptr, flags);
  }
  int split = 0;
  if (SplitAreaOverProcessors(
          nullptr, image, CopySplitArea(image, x, y, w, h, bytesPerLine), {1, 0, false},
          [&](_RS*, const RECT& band) {
            return RIPConvertImageToImage(nullptr, image, x, band.bottom, header.get(), 0,
                                          band.bottom - y, w, RectHeight(band));
          },
          &split)) {
    return split;
  }
  return RIPConvertImageToImage(nullptr, image, x, y, header.get(), 0, 0, w, h);
}

int RIPGetImageDataChannel(_RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                           unsigned char* buffer, int bytesPerLine, unsigned channel) {
  if (image == nullptr || buffer == nullptr || !HasChannel(image, channel)) return 0;
  const int sampleBytes = ChannelSampleBytes(image->type);

  // Cut the rectangle to the clip rectangle (limited to the image; an empty
  // one cuts nothing). The buffer keeps its origin at the caller's (x, y), so
  // the parts cut away stay untouched.
  const RECT whole = ImageBounds(image);
  RECT clip;
  if (RIPIntersectRRect(&clip, &image->clipRect, &whole) != 0) {
    int64_t left = x, bottom = y, width = w, height = h;
    if (left < clip.left) {
      const int64_t cut = clip.left - left;
      buffer += cut * sampleBytes;
      width -= cut;
      left = clip.left;
    }
    if (bottom < clip.bottom) {
      const int64_t cut = clip.bottom - bottom;
      buffer += cut * bytesPerLine;
      height -= cut;
      bottom = clip.bottom;
    }
    width = std::min<int64_t>(width, int64_t{clip.right} - left + 1);
    height = std::min<int64_t>(height, int64_t{clip.top} - bottom + 1);
    if (width < 1 || height < 1) return 0;
    x = static_cast<RIPLong>(left);
    y = static_cast<RIPLong>(bottom);
    w = static_cast<RIPLong>(width);
    h = static_cast<RIPLong>(height);
  }

  RenderStatePtr rs(RIPCreateRS());
  if (rs == nullptr) return 0;
  ImageHolder header = WrapChannelBuffer(image, w, h, bytesPerLine, buffer);
  if (header == nullptr) return 0;
  return RIPSplitImage(rs.get(), header.get(), 0, 0, w, h, image, x, y, channel, 0);
}

int RIPSetImageDataChannel(_RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                           int bytesPerLine, unsigned char* buffer, unsigned channel,
                           unsigned flags) {
  if (image == nullptr || buffer == nullptr || !HasChannel(image, channel)) return 0;
  ImageHolder header = WrapChannelBuffer(image, w, h, bytesPerLine, buffer);
  if (header == nullptr) return 0;
  const RIPROP rop = (flags & 0x00FFFFFFu) | (((channel + 1) & 15u) << kRIPROPDstChannelShift) |
                     (RIPROP{1} << kRIPROPSrcChannelShift);
  const int blitted = RIPStretchBlitInContext(nullptr, image, x, y, w, h, nullptr, header.get(), 0,
                                              0, w, h, nullptr, rop);
  return blitted == 1 && RIPDestroyImage(header.release()) == 1 ? 1 : 0;
}
