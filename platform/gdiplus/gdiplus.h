// An in-memory stand-in for the GDI+ bitmaps that hosts exchange images
// with: pixels in a top-down buffer (rows padded to 4 bytes) of a pixel
// format, resolutions in dots per inch, an optional palette, the flat calls
// and the Bitmap wrapper that records the status of its last failed call.
#pragma once

#include <cstddef>
#include <cstdint>

#include <qmkrip/export.h>

namespace Gdiplus {

using INT = int32_t;
using UINT = uint32_t;
using BYTE = uint8_t;
using ARGB = uint32_t;
using REAL = float;
using PixelFormat = int32_t;

enum Status : int32_t {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  WrongState = 8,
};

// Bit 0x10000 marks indexed formats, 0x40000 formats with alpha; bits per
// pixel are (format >> 8) & 0xFF.
constexpr PixelFormat PixelFormatIndexed = 0x00010000;
constexpr PixelFormat PixelFormatAlpha = 0x00040000;
constexpr PixelFormat PixelFormat1bppIndexed = 0x00030101;
constexpr PixelFormat PixelFormat4bppIndexed = 0x00030402;
constexpr PixelFormat PixelFormat8bppIndexed = 0x00030803;
constexpr PixelFormat PixelFormat16bppGrayScale = 0x00101004;
constexpr PixelFormat PixelFormat16bppRGB555 = 0x00021005;
constexpr PixelFormat PixelFormat16bppRGB565 = 0x00021006;
constexpr PixelFormat PixelFormat16bppARGB1555 = 0x00061007;
constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;
constexpr PixelFormat PixelFormat48bppRGB = 0x0010300C;
constexpr PixelFormat PixelFormat64bppARGB = 0x0034400D;
constexpr PixelFormat PixelFormat64bppPARGB = 0x001C400E;
constexpr PixelFormat PixelFormat32bppCMYK = 0x0000200F;
constexpr UINT GetPixelFormatSize(PixelFormat f) { return (static_cast<UINT>(f) >> 8) & 0xFF; }

enum PaletteFlags : UINT { PaletteFlagsHasAlpha = 1, PaletteFlagsGrayScale = 2 };
struct ColorPalette {
  UINT Flags;
  UINT Count;
  ARGB Entries[1];
};
enum ImageLockMode : UINT { ImageLockModeRead = 1, ImageLockModeWrite = 2 };
struct Rect {
  INT X, Y, Width, Height;
};
struct BitmapData {
  UINT Width;
  UINT Height;
  INT Stride;
  Gdiplus::PixelFormat PixelFormat;
  void* Scan0;
  uintptr_t Reserved;
};

struct GpBitmap;

// The flat interface.
QMKRIP_API Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format,
                                            BYTE* scan0, GpBitmap** bitmap);
QMKRIP_API Status GdipDisposeImage(GpBitmap* bitmap);
QMKRIP_API Status GdipGetImageWidth(GpBitmap* bitmap, UINT* width);
QMKRIP_API Status GdipGetImageHeight(GpBitmap* bitmap, UINT* height);
QMKRIP_API Status GdipGetImagePixelFormat(GpBitmap* bitmap, PixelFormat* format);
QMKRIP_API Status GdipGetImageHorizontalResolution(GpBitmap* bitmap, REAL* dpi);
QMKRIP_API Status GdipGetImageVerticalResolution(GpBitmap* bitmap, REAL* dpi);
QMKRIP_API Status GdipBitmapSetResolution(GpBitmap* bitmap, REAL x, REAL y);
// Converts only to 32bppARGB (from 16bppARGB1555 and 32bppPARGB),
// 64bppARGB (from 64bppPARGB) and 24bppRGB (from any format but the
// indexed ones); the area must be the whole bitmap.
QMKRIP_API Status GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format,
                                       GpBitmap* source, GpBitmap** clone);
// The whole bitmap in its own format only; Scan0 is the top row.
QMKRIP_API Status GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT flags,
                                     PixelFormat format, BitmapData* data);
QMKRIP_API Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data);
QMKRIP_API Status GdipGetImagePaletteSize(GpBitmap* bitmap, INT* size);
QMKRIP_API Status GdipGetImagePalette(GpBitmap* bitmap, ColorPalette* palette, INT size);
QMKRIP_API Status GdipSetImagePalette(GpBitmap* bitmap, const ColorPalette* palette);
QMKRIP_API void* GdipAlloc(std::size_t size);
QMKRIP_API void GdipFree(void* p);

// The wrapper: each call's failed status is kept (GetLastStatus gives it and
// resets it to Ok).
class QMKRIP_API Bitmap {
 public:
  Bitmap(INT width, INT height, PixelFormat format);
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  Status GetLastStatus();
  UINT GetWidth();
  UINT GetHeight();
  PixelFormat GetPixelFormat();
  REAL GetHorizontalResolution();
  REAL GetVerticalResolution();
  Status SetResolution(REAL x, REAL y);
  // A new bitmap of the area in `format`, or null (status kept here).
  Bitmap* Clone(INT x, INT y, INT width, INT height, PixelFormat format);
  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
  Status UnlockBits(BitmapData* data);
  INT GetPaletteSize();
  Status GetPalette(ColorPalette* palette, INT size);
  Status SetPalette(const ColorPalette* palette);
  // Records a failed status (for callers whose own steps failed).
  void SetStatus(Status status);

 private:
  explicit Bitmap(GpBitmap* native) : m_native(native) {}
  Status Keep(Status s) {
    if (s != Ok) m_last = s;
    return s;
  }
  GpBitmap* m_native = nullptr;
  Status m_last = Ok;
};

}  // namespace Gdiplus
