/*
 * Keeps bitmaps in process memory and serves them through flat functions, with the Bitmap class as
 * a thin wrapper over those. Each flat function checks its arguments before touching the bitmap
 * and reports the outcome as a Status. A GpBitmap owns its pixels and palette from
 * GdipCreateBitmapFromScan0 until GdipDisposeImage, and cloning builds a second, independent one
 * pixel by pixel. Locking hands out a pointer straight into the pixel storage, so a lock must end
 * before the next can begin, and the pointer dies with the bitmap.
 */
#include "platform/gdiplus/gdiplus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace Gdiplus {

// The pixel vector is sized once at creation and not resized afterwards, which keeps a pointer
// given out by a lock valid until disposal. Row does no range check, so y must lie in 0 to height
// - 1.
struct GpBitmap {
  INT width = 0, height = 0;
  PixelFormat format = 0;
  INT stride = 0;
  std::vector<uint8_t> pixels;
  REAL dpiX = 96.0f, dpiY = 96.0f;
  UINT paletteFlags = 0;
  std::vector<ARGB> palette;
  bool locked = false;
  uint8_t* Row(INT y) { return pixels.data() + size_t(y) * size_t(stride); }
};

namespace {

bool KnownFormat(PixelFormat f) {
  switch (f) {
    case PixelFormat1bppIndexed:
    case PixelFormat4bppIndexed:
    case PixelFormat8bppIndexed:
    case PixelFormat16bppGrayScale:
    case PixelFormat16bppRGB555:
    case PixelFormat16bppRGB565:
    case PixelFormat16bppARGB1555:
    case PixelFormat24bppRGB:
    case PixelFormat32bppRGB:
    case PixelFormat32bppARGB:
    case PixelFormat32bppPARGB:
    case PixelFormat48bppRGB:
    case PixelFormat64bppARGB:
    case PixelFormat64bppPARGB:
    case PixelFormat32bppCMYK: return true;
    default: return false;
  }
}

// Scales 0..31 to 0..255 and truncates: 31 gives 255, 16 gives 131.
uint8_t Expand5(uint32_t v) { return static_cast<uint8_t>(v * 255 / 31); }
uint8_t Expand6(uint32_t v) { return static_cast<uint8_t>(v * 255 / 63); }
// Divides the colour by its alpha, rounding to nearest: c = 64 with a = 128 gives (16320 + 64) /
// 128 = 128. A colour above its alpha would exceed 255 and is clamped, and alpha 0 yields 0
// instead of a division by zero.
uint8_t Unpremultiply(uint32_t c, uint32_t a) {
  return a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
}
uint16_t Unpremultiply16(uint32_t c, uint32_t a) {
  return a == 0 ? 0
                : static_cast<uint16_t>(std::min<uint64_t>(65535, (uint64_t{c} * 65535 + a / 2) / a));
}
// Copying the bytes avoids any alignment demand on the pixel pointer; the value is in host byte
// order.
uint16_t Word(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void PutWord(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// One pixel of `from` into `to` of format `target`; false when the
// conversion is not one that cloning offers.
bool ConvertPixel(PixelFormat source, const uint8_t* s, PixelFormat target, uint8_t* d) {
  if (target == PixelFormat32bppARGB) {
    if (source == PixelFormat16bppARGB1555) {
      const uint16_t v = Word(s);
      // Blue sits in the low five bits and is stored first. For v = 0xFC00 the bytes become 0, 0,
      // 255, 255: full red, with the top bit giving opaque alpha.
      d[0] = Expand5(v & 31), d[1] = Expand5((v >> 5) & 31), d[2] = Expand5((v >> 10) & 31);
      d[3] = (v & 0x8000) ? 255 : 0;
      return true;
    }
    if (source == PixelFormat32bppPARGB) {
      for (int k = 0; k < 3; ++k) d[k] = Unpremultiply(s[k], s[3]);
      d[3] = s[3];
      return true;
    }
    // A source already in 32bppARGB also ends here, so cloning to the same format is refused for
    // this target.
    return false;
  }
  if (target == PixelFormat64bppARGB) {
    if (source != PixelFormat64bppPARGB) return false;
    // Alpha is the fourth 16-bit word of the pixel and is carried over unchanged.
    const uint16_t a = Word(s + 6);
    for (int k = 0; k < 3; ++k) PutWord(d + 2 * k, Unpremultiply16(Word(s + 2 * k), a));
    PutWord(d + 6, a);
    return true;
  }
  if (target != PixelFormat24bppRGB) return false;
  switch (source) {
    case PixelFormat16bppRGB555:
    case PixelFormat16bppARGB1555: {
      // The top bit is ignored, so a transparent 1555 pixel keeps its colour in the 24-bit result.
      const uint16_t v = Word(s);
      d[0] = Expand5(v & 31), d[1] = Expand5((v >> 5) & 31), d[2] = Expand5((v >> 10) & 31);
      return true;
    }
    case PixelFormat16bppRGB565: {
      const uint16_t v = Word(s);
      // Green has six bits here, which moves red up to bit 11 and needs the 63-step scale.
      d[0] = Expand5(v & 31), d[1] = Expand6((v >> 5) & 63), d[2] = Expand5((v >> 11) & 31);
      return true;
    }
    case PixelFormat24bppRGB:
    case PixelFormat32bppRGB:
    // These formats share the B, G, R byte order, so three bytes are copied and the fourth, alpha
    // included, is dropped without blending.
    case PixelFormat32bppARGB: std::memcpy(d, s, 3); return true;
    case PixelFormat32bppPARGB:
      for (int k = 0; k < 3; ++k) d[k] = Unpremultiply(s[k], s[3]);
      return true;
    default: return false;
  }
}

}  // namespace

Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap) {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  // Caller-supplied storage is refused, so the bitmap owns its pixels. The area is computed in 64
  // bits so that large sizes cannot wrap past the limit of 2^28 pixels.
  if (width < 1 || height < 1 || !KnownFormat(format) || stride != 0 || scan0 != nullptr ||
      int64_t{width} * height > (int64_t{1} << 28)) {
    return InvalidParameter;
  }
  auto* b = new (std::nothrow) GpBitmap;
  if (!b) return OutOfMemory;
  b->width = width, b->height = height, b->format = format;
  // Rows are padded to a multiple of four bytes: three 24-bit pixels need 72 bits, (72 + 31) / 32
  // = 3 words, so 12 bytes.
  b->stride = static_cast<INT>(((int64_t{width} * GetPixelFormatSize(format) + 31) / 32) * 4);
  try {
    b->pixels.assign(size_t(b->stride) * size_t(height), 0);
    // Two-colour bitmaps start with opaque black and white; the larger palettes are all opaque
    // black until GdipSetImagePalette replaces them.
    if (format == PixelFormat1bppIndexed) b->palette = {0xFF000000u, 0xFFFFFFFFu};
    if (format == PixelFormat4bppIndexed) b->palette.assign(16, 0xFF000000u);
    if (format == PixelFormat8bppIndexed) b->palette.assign(256, 0xFF000000u);
  } catch (const std::bad_alloc&) {
    delete b;
    return OutOfMemory;
  }
  *bitmap = b;
  return Ok;
}

Status GdipDisposeImage(GpBitmap* bitmap) {
  // Deleting null does nothing, so a wrapper whose creation failed can still be destroyed.
  delete bitmap;
  return Ok;
}
Status GdipGetImageWidth(GpBitmap* b, UINT* w) {
  if (!b || !w) return InvalidParameter;
  *w = static_cast<UINT>(b->width);
  return Ok;
}
Status GdipGetImageHeight(GpBitmap* b, UINT* h) {
  if (!b || !h) return InvalidParameter;
  *h = static_cast<UINT>(b->height);
  return Ok;
}
Status GdipGetImagePixelFormat(GpBitmap* b, PixelFormat* f) {
  if (!b || !f) return InvalidParameter;
  *f = b->format;
  return Ok;
}
Status GdipGetImageHorizontalResolution(GpBitmap* b, REAL* dpi) {
  if (!b || !dpi) return InvalidParameter;
  *dpi = b->dpiX;
  return Ok;
}
Status GdipGetImageVerticalResolution(GpBitmap* b, REAL* dpi) {
  if (!b || !dpi) return InvalidParameter;
  *dpi = b->dpiY;
  return Ok;
}
Status GdipBitmapSetResolution(GpBitmap* b, REAL x, REAL y) {
  // Written as a negated comparison so that NaN is rejected along with zero and negatives.
  if (!b || !(x > 0) || !(y > 0)) return InvalidParameter;
  b->dpiX = x, b->dpiY = y;
  return Ok;
}

Status GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format,
                            GpBitmap* source, GpBitmap** clone) {
  // Only the whole bitmap can be cloned; a partial area is an error.
  if (!source || !clone || x != 0 || y != 0 || width != source->width ||
      height != source->height) {
    return InvalidParameter;
  }
  *clone = nullptr;
  GpBitmap* made;
  Status s = GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &made);
  if (s != Ok) return s;
  const UINT sBytes = GetPixelFormatSize(source->format) / 8, dBytes = GetPixelFormatSize(format) / 8;
  // Formats below 8 bits per pixel have no whole-byte step. An 8-bit source passes this test but
  // is refused by ConvertPixel at the first pixel.
  if (sBytes == 0) {
    delete made;
    return InvalidParameter;
  }
  for (INT r = 0; r < height; ++r) {
    const uint8_t* from = source->Row(r);
    uint8_t* to = made->Row(r);
    // Both pointers restart from Row on each line, because stepping by pixel size alone would not
    // skip the row padding.
    for (INT c = 0; c < width; ++c, from += sBytes, to += dBytes) {
      if (!ConvertPixel(source->format, from, format, to)) {
        delete made;
        return InvalidParameter;
      }
    }
  }
  made->dpiX = source->dpiX, made->dpiY = source->dpiY;
  *clone = made;
  return Ok;
}

Status GdipBitmapLockBits(GpBitmap* b, const Rect* rect, UINT flags, PixelFormat format,
                          BitmapData* data) {
  // The requested format must be the bitmap's own, since locking does no conversion, and at least
  // one of the two low flag bits must be set.
  if (!b || !data || format != b->format || (flags & 3) == 0) return InvalidParameter;
  if (rect && (rect->X != 0 || rect->Y != 0 || rect->Width != b->width || rect->Height != b->height)) {
    return InvalidParameter;
  }
  if (b->locked) return WrongState;
  b->locked = true;
  *data = BitmapData{static_cast<UINT>(b->width), static_cast<UINT>(b->height), b->stride, b->format,
                     b->pixels.data(), 0};
  return Ok;
}

Status GdipBitmapUnlockBits(GpBitmap* b, BitmapData* data) {
  if (!b || !data) return InvalidParameter;
  if (!b->locked) return WrongState;
  // Nothing is copied back: writes made through the lock went directly into the bitmap.
  b->locked = false;
  return Ok;
}

Status GdipGetImagePaletteSize(GpBitmap* b, INT* size) {
  // An empty palette is still counted as one entry, giving 8 + 4 = 12 bytes; 256 entries give 8 +
  // 1024 = 1032.
  if (!b || !size) return InvalidParameter;
  *size = static_cast<INT>(sizeof(UINT) * 2 + sizeof(ARGB) * std::max<size_t>(b->palette.size(), 1));
  return Ok;
}

Status GdipGetImagePalette(GpBitmap* b, ColorPalette* palette, INT size) {
  INT need;
  // The size query also rejects a null bitmap, so b can be used below.
  if (GdipGetImagePaletteSize(b, &need) != Ok || !palette || size < need) return InvalidParameter;
  palette->Flags = b->paletteFlags;
  palette->Count = static_cast<UINT>(b->palette.size());
  if (!b->palette.empty()) std::memcpy(palette->Entries, b->palette.data(), b->palette.size() * 4);
  return Ok;
}

Status GdipSetImagePalette(GpBitmap* b, const ColorPalette* palette) {
  // Count may differ from what the pixel format can index; the caller's array must really hold
  // Count entries.
  if (!b || !palette || palette->Count > 256) return InvalidParameter;
  try {
    b->palette.assign(palette->Entries, palette->Entries + palette->Count);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  b->paletteFlags = palette->Flags;
  return Ok;
}

void* GdipAlloc(size_t size) { return std::malloc(size); }
void GdipFree(void* p) { std::free(p); }

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
  Keep(GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &m_native));
}
Bitmap::~Bitmap() { GdipDisposeImage(m_native); }
// Reading the status resets it to Ok, so a caller that needs it twice must keep the returned
// value.
Status Bitmap::GetLastStatus() {
  const Status s = m_last;
  m_last = Ok;
  return s;
}
void Bitmap::SetStatus(Status status) { Keep(status); }
UINT Bitmap::GetWidth() {
  UINT w = 0;
  Keep(GdipGetImageWidth(m_native, &w));
  return w;
}
UINT Bitmap::GetHeight() {
  UINT h = 0;
  Keep(GdipGetImageHeight(m_native, &h));
  return h;
}
PixelFormat Bitmap::GetPixelFormat() {
  PixelFormat f = 0;
  Keep(GdipGetImagePixelFormat(m_native, &f));
  return f;
}
REAL Bitmap::GetHorizontalResolution() {
  REAL r = 0;
  Keep(GdipGetImageHorizontalResolution(m_native, &r));
  return r;
}
REAL Bitmap::GetVerticalResolution() {
  REAL r = 0;
  Keep(GdipGetImageVerticalResolution(m_native, &r));
  return r;
}
Status Bitmap::SetResolution(REAL x, REAL y) { return Keep(GdipBitmapSetResolution(m_native, x, y)); }
// The caller owns the returned wrapper and must delete it.
Bitmap* Bitmap::Clone(INT x, INT y, INT width, INT height, PixelFormat format) {
  GpBitmap* clone = nullptr;
  if (Keep(GdipCloneBitmapAreaI(x, y, width, height, format, m_native, &clone)) != Ok) return nullptr;
  auto* wrapper = new (std::nothrow) Bitmap(clone);
  if (!wrapper) {
    // No wrapper exists to dispose of the native clone, so it is released here.
    GdipDisposeImage(clone);
    Keep(OutOfMemory);
  }
  return wrapper;
}
Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
  return Keep(GdipBitmapLockBits(m_native, rect, flags, format, data));
}
Status Bitmap::UnlockBits(BitmapData* data) { return Keep(GdipBitmapUnlockBits(m_native, data)); }
INT Bitmap::GetPaletteSize() {
  INT size = 0;
  Keep(GdipGetImagePaletteSize(m_native, &size));
  return size;
}
Status Bitmap::GetPalette(ColorPalette* palette, INT size) {
  return Keep(GdipGetImagePalette(m_native, palette, size));
}
Status Bitmap::SetPalette(const ColorPalette* palette) {
  return Keep(GdipSetImagePalette(m_native, palette));
}

}  // namespace Gdiplus
