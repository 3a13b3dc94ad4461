// The sink factory and the parts every sink shares.
#include "rasterizer/sinks/rip_bitmap.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/format/pixel_format.h"
#include "core/startup/tables.h"
#include "paint/painter/painter.h"
#include "core/coord/rect.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "rasterizer/sinks/rip_bitmap_t.h"

// This is the class's first virtual function that is not inline or pure, so under the Itanium C++
// ABI its definition here is what places the vtable in this object file.
CRIPBitmap::~CRIPBitmap() = default;

// The result is never 0: an empty run also answers 1, so a caller that may hold no bytes has to
// test n itself.
int CountEqualBytes(const uint8_t* bytes, unsigned n) {
  if (n <= 1) return 1;
  const uint8_t first = bytes[0];
  unsigned i = 1;
  if (n >= 16) {
    // Sixteen at a time; the first differing byte from the mask's lowest bit.
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(first));
    // Blocks start at byte 1, because byte 0 is the pattern. With n = 16 no block fits and the
    // byte loop does all the work; with n = 17 one block covers bytes 1 to 16.
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      // Equal lanes give 1 bits, so the mask is inverted and cut to its 16 lanes. If byte 4 is the
      // first to differ, the block at i = 1 has its lowest set bit at 3 and the result is 1 + 3 =
      // 4.
      const unsigned differ =
          ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern))) & 0xFFFFu;
      if (differ != 0) return static_cast<int>(i + static_cast<unsigned>(__builtin_ctz(differ)));
    }
  }
  while (i < n && bytes[i] == first) ++i;
  return static_cast<int>(i);
}

void OverprintPixel4(uint8_t* dst, const uint8_t* colour) {
  for (int i = 0; i < 4; ++i)
    if (colour[i] != 0) dst[i] = colour[i];
}

void BlendPixel4(unsigned a, uint8_t* dst, const uint8_t* colour) {
  // Only the low byte counts, which keeps the table index within 255 * 255. A weight of 256
  // therefore becomes 0 and changes nothing, rather than acting as full.
  a &= 255u;
  for (int i = 0; i < 4; ++i) dst[i] = sinks::BlendByte(dst[i], colour[i], a);
}

void OverprintBlendPixel4(unsigned a, uint8_t* dst, const uint8_t* colour) {
  a &= 255u;
  for (int i = 0; i < 4; ++i)
    if (colour[i] != 0) dst[i] = sinks::BlendByte(dst[i], colour[i], a);
}

RECT SinkClipBox(const _RIMAGE* image) {
  if (image == nullptr) return RECT{0, -1, -1, 0};
  RECT box = IntersectRects(image->clipRect, ImageBounds(image));
  if (image->alpha != nullptr) {
    box = IntersectRects(
        box, LimitRectToSize(image->alphaRect, image->alpha->width, image->alpha->height));
  }
  return box;
}

namespace sinks {

void StoreColour(uint32_t imageType, const CLR_COLORSPEC& colour, uint8_t* out, int bytes) {
  const PixelFormat& format = FormatOf(imageType);
  CLR_COLORSPEC value = colour;
  // CMYK images take CMYK 0-255: type 2 is copied into it, type 20 converted.
  if (format.cmyk && colour.GetType() == CLR_COLORSPEC::kTypeCMYK) {
    // The conversion writes to the copy, so the caller's colour stays as it was. This branch needs
    // no colour context, while the percent form below goes through the active one.
    WClrConvert::ConvertCMYKToCMYK255(value, colour);
  } else if (format.cmyk && colour.GetType() == CLR_COLORSPEC::kTypeCMYKPercent) {
    WClrConvert::ConvertColorSpec(value, CLR_COLORSPEC::kTypeCMYK255, colour,
                                  ColorSystem::ColorContext::GetActiveColorContext());
  }
  // Encoding goes to a scratch pixel of the largest size, so the caller's buffer needs room for
  // `bytes` bytes only. Bytes the encoder leaves alone come out as 0.
  uint8_t pixel[kMaxPixelBytes] = {};
  EncodePixel(format, value, pixel);
  std::memcpy(out, pixel, static_cast<size_t>(bytes));
}

int FillRectWithBytes(_RIMAGE* image, uint32_t imageType, const uint8_t* bytes, const RECT* rect) {
  if (image == nullptr) return 0;
  CLR_COLORSPEC colour = CLR_COLORSPEC::MakeINVALID();
  if (!DecodePixel(FormatOf(imageType), bytes, &colour)) return 0;
  int64_t x = 0, y = 0, width = image->width, height = image->height;
  if (rect != nullptr) {
    x = rect->left;
    y = rect->bottom;
    // Both edges belong to the rectangle, hence the + 1: left 10 and right 19 give width 10. In 64
    // bits the full int32 range gives 2^32 without overflow, and fit then limits it to INT32_MAX.
    width = int64_t{rect->right} - rect->left + 1;
    height = int64_t{rect->top} - rect->bottom + 1;
  }
  const auto fit = [](int64_t v) {
    return static_cast<RIPLong>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return RIPScanlineROP(nullptr, image, fit(x), fit(y), fit(width), fit(height), nullptr, nullptr,
                        nullptr, nullptr, &colour,
                        RIPROP_COPY | RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK);
}

namespace {

template <class Sink>
CRIPBitmap* Make(_RIMAGE* image, const CLR_COLORSPEC& initial) {
  // Running out of memory yields null here instead of an exception, and CreateRIPBitmap passes
  // that null on.
  Sink* sink = new (std::nothrow) Sink();
  if (sink == nullptr) return nullptr;
  sink->image = image;
  // Both pattern origins lie at y = height, one row above the last image row, since rows run from
  // 0 to height - 1.
  sink->hatchRef = POINT{0, image->height};
  sink->dottedRef = POINT{0, image->height};
  sink->count = 0;
  sink->SetColor(initial);
  return sink;
}

bool HeldInOneBuffer(const _RIMAGE* image) {
  // This goes by the memory type alone; whether pixels are really there is the separate
  // IsOneBuffer test in the factory.
  return image->memType == R_MEM_OWNED_BUFFER || image->memType == R_MEM_HEADER ||
         image->memType == R_MEM_SHARED_BUFFER;
}

}  // namespace
}  // namespace sinks

CRIPBitmap* CreateRIPBitmap(_RIMAGE* image, _RS* rs) {
  using sinks::Make;
  if (image == nullptr) return nullptr;
  bool tiled = !sinks::HeldInOneBuffer(image);
  if (!tiled) {
    // A header without pixel memory gets no sink; an alpha image held in
    // tiles is read through tile locks, as the tiled sinks do.
    if (!sinks::IsOneBuffer(image)) return nullptr;
    if (image->alpha != nullptr && !sinks::IsOneBuffer(image->alpha)) tiled = true;
  }
  // The operation code is the low 16 bits, so flags above them do not hide an overprint. Only the
  // CMYK case below looks at the result.
  const bool overprint = rs != nullptr && (rs->rop & 0xFFFFu) == RIPROP_OVERPRINT;
  const CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  const CLR_COLORSPEC cmyk = CLR_COLORSPEC::MakeCMYK255(0, 0, 0, 255);
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(255);
  // In each case the template arguments are image type, overprint code and bytes per pixel. They
  // must match an entry of QMKRIP_SINK_CLASSES, whose members are instantiated elsewhere.
  switch (image->type) {
    case R_IMG_RGB24:
      return tiled ? Make<CRIPTiledRGBBitmap>(image, black)
                   : Make<CRIPBitmapT<void*, 1, 0, 3>>(image, black);
    case R_IMG_CMYK32:
      if (overprint) {
        return tiled ? Make<CRIPTiledCMYKBitmapOP>(image, cmyk)
                     : Make<CRIPBitmapT<void*, 3, 37, 4>>(image, cmyk);
      }
      return tiled ? Make<CRIPTiledCMYKBitmap>(image, cmyk)
                   : Make<CRIPBitmapT<void*, 3, 0, 4>>(image, cmyk);
    case R_IMG_GRAY8:
      return tiled ? Make<CRIPTiledGrayBitmap>(image, gray)
                   : Make<CRIPBitmapT<void*, 5, 0, 1>>(image, gray);
    case R_IMG_RGBA32: {
      const CLR_COLORSPEC c = CLR_COLORSPEC::MakeRGBA(0, 0, 0, 255);
      return tiled ? Make<CRIPTiledRGBABitmap>(image, c)
                   : Make<CRIPBitmapT<void*, 17, 0, 4>>(image, c);
    }
    case R_IMG_SPOT8:
      return tiled ? Make<CRIPTiledSpotBitmap>(image, gray)
                   : Make<CRIPBitmapT<void*, 19, 0, 1>>(image, gray);
    case R_IMG_BGRA32: {
      const CLR_COLORSPEC c = CLR_COLORSPEC::MakeBGRA(0, 0, 0, 255);
      return tiled ? Make<CRIPTiledBGRABitmap>(image, c)
                   : Make<CRIPBitmapT<void*, 20, 0, 4>>(image, c);
    }
    case R_IMG_SOFTMASK:
      return tiled ? Make<CRIPTiledSoftMaskBitmap>(image, gray)
                   : Make<CRIPBitmapT<void*, 99, 0, 1>>(image, gray);
    default: return nullptr;
  }
}
