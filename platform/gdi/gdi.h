// An in-memory stand-in for the parts of GDI that the display code calls.
//
// Device contexts draw into a 32-bit framebuffer (bytes B, G, R, X per pixel,
// rows top-down in device coordinates, every write clipped to its size);
// information contexts have no pixels. Each context carries a capability
// profile that GetDeviceCaps reads. Memory contexts draw into the bitmap
// selected into them. Every drawing call is appended to the context's call
// log, which tests read. Records are laid out as the host's are (the
// static_asserts fix their sizes); code that receives them from outside
// reads their fields with memcpy.
#pragma once

#include <cstddef>
#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using BOOL = int32_t;
using COLORREF = uint32_t;  // 0x00BBGGRR; bit 25 marks a palette-relative colour

struct GdiObject;
struct GdiContext;
using HGDIOBJ = GdiObject*;
using HBRUSH = GdiObject*;
using HBITMAP = GdiObject*;
using HDC = GdiContext*;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return COLORREF{r} | COLORREF{g} << 8 | COLORREF{b} << 16;
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>(c >> 16); }

// GetDeviceCaps indices.
enum : int {
  TECHNOLOGY = 2,
  HORZRES = 8,
  VERTRES = 10,
  BITSPIXEL = 12,
  PLANES = 14,
  RASTERCAPS = 38,
  LOGPIXELSX = 88,
  LOGPIXELSY = 90,
  SIZEPALETTE = 104,
};
// TECHNOLOGY values and the RASTERCAPS bit of palette devices.
enum : int { DT_PLOTTER = 0, DT_RASDISPLAY = 1, DT_RASPRINTER = 2, DT_METAFILE = 5 };
enum : int { RC_PALETTE = 0x0100 };

// Raster operations of the DIB calls and of PatBlt.
enum : DWORD {
  SRCCOPY = 0xCC0020,
  SRCPAINT = 0xEE0086,
  SRCAND = 0x8800C6,
  SRCINVERT = 0x660046,
  SRCERASEAND = 0x220326,  // destination and not source
  PATCOPY = 0xF00021,
};
enum : UINT { DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1 };
enum : DWORD { BI_RGB = 0, BI_BITFIELDS = 3 };
enum : DWORD { CBM_INIT = 4 };
enum : int { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 };
enum : UINT { BS_SOLID = 0, BS_DIBPATTERNPT = 6 };
enum : BYTE { AC_SRC_OVER = 0, AC_SRC_ALPHA = 1 };

#pragma pack(push, 2)
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows bottom-up; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct BITMAPCOREHEADER {
  DWORD bcSize;
  WORD bcWidth;
  WORD bcHeight;
  WORD bcPlanes;
  WORD bcBitCount;
};
#pragma pack(pop)
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
struct RGBTRIPLE {
  BYTE rgbtBlue;
  BYTE rgbtGreen;
  BYTE rgbtRed;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  uintptr_t lbHatch;
};
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};
struct BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40 && offsetof(BITMAPINFOHEADER, biBitCount) == 14 &&
              offsetof(BITMAPINFOHEADER, biClrImportant) == 36);
static_assert(sizeof(BITMAPCOREHEADER) == 12 && offsetof(BITMAPCOREHEADER, bcBitCount) == 10);
static_assert(sizeof(RGBQUAD) == 4 && sizeof(RGBTRIPLE) == 3);
static_assert(sizeof(BITMAPINFO) == 44);
static_assert(sizeof(LOGBRUSH) == 16 && offsetof(LOGBRUSH, lbColor) == 4);
static_assert(sizeof(BITMAP) == 32 && sizeof(BLENDFUNCTION) == 4);

// What GetDeviceCaps reports for a context.
struct GdiDeviceProfile {
  int horzRes = 1920;
  int vertRes = 1080;
  int logPixelsX = 96;
  int logPixelsY = 96;
  int bitsPixel = 32;
  int planes = 1;
  int technology = DT_RASDISPLAY;
  int rasterCaps = 0;
  int sizePalette = 0;
};
// Ready profiles: 32-bit and 16-bit screens, a 256-colour palette screen and
// a metafile.
QMKRIP_API GdiDeviceProfile GdiProfile32Bit();
QMKRIP_API GdiDeviceProfile GdiProfile16Bit();
QMKRIP_API GdiDeviceProfile GdiProfilePalette256();
QMKRIP_API GdiDeviceProfile GdiProfileMetafile();
// The profile of the "DISPLAY" information context (32-bit until set).
QMKRIP_API void GdiSetDisplayProfile(const GdiDeviceProfile& profile);
QMKRIP_API GdiDeviceProfile GdiGetDisplayProfile();

// A device context over a new framebuffer of width x height pixels, all
// bytes 0; null for sizes below 1 or when memory runs out.
QMKRIP_API HDC GdiCreateFramebufferDC(int width, int height, const GdiDeviceProfile& profile);
// An information context (no pixels) with the profile.
QMKRIP_API HDC GdiCreateInformationDC(const GdiDeviceProfile& profile);
QMKRIP_API void GdiSetProfile(HDC dc, const GdiDeviceProfile& profile);
// The pixels the context draws into (its framebuffer, or the bitmap selected
// into a memory context) as top-down B, G, R, X rows; null without pixels.
QMKRIP_API uint8_t* GdiPixels(HDC dc, int* width, int* height, int* stride);

// One entry of the call log.
struct GdiCall {
  const char* function;  // the GDI function's name
  RECT rect;             // its destination rectangle: left, top, right, bottom (exclusive)
  DWORD rop;             // its raster operation (0 where it has none)
  int lines;             // its line count (rows drawn)
};
QMKRIP_API size_t GdiCallCount(HDC dc);
// Entry `index` of the log; a zeroed entry with an empty name outside it.
QMKRIP_API GdiCall GdiCallAt(HDC dc, size_t index);
QMKRIP_API void GdiClearCallLog(HDC dc);

QMKRIP_API HDC CreateICW(const wchar_t* driver, const wchar_t* device, const wchar_t* port,
                         const void* devmode);
QMKRIP_API int GetDeviceCaps(HDC dc, int index);
QMKRIP_API BOOL DeleteDC(HDC dc);
QMKRIP_API HDC CreateCompatibleDC(HDC dc);
QMKRIP_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
QMKRIP_API BOOL DeleteObject(HGDIOBJ object);
QMKRIP_API HBRUSH CreateSolidBrush(COLORREF colour);
// A pattern brush from a packed DIB (header, colour table, pixels); with
// DIB_PAL_COLORS its colour table holds 16-bit indices into the device
// palette (an L x L x L cube, red most significant, then greys).
QMKRIP_API HBRUSH CreateDIBPatternBrushPt(const void* packedDib, UINT usage);
QMKRIP_API BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* old);
QMKRIP_API BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
QMKRIP_API int SetStretchBltMode(HDC dc, int mode);
QMKRIP_API int GetStretchBltMode(HDC dc);
QMKRIP_API int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc,
                                 int ySrc, UINT startScan, UINT lines, const void* bits,
                                 const BITMAPINFO* info, UINT usage);
// Only at 1:1 (destination and source sizes equal); 0 otherwise.
QMKRIP_API int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                             int ySrc, int srcWidth, int srcHeight, const void* bits,
                             const BITMAPINFO* info, UINT usage, DWORD rop);
QMKRIP_API HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                    void* section, DWORD offset);
// A 32-bit device bitmap of the header's size, filled from the DIB when
// `init` is CBM_INIT.
QMKRIP_API HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init,
                                  const void* bits, const BITMAPINFO* info, UINT usage);
QMKRIP_API int GetObjectW(HGDIOBJ object, int size, void* out);
QMKRIP_API int GetDIBits(HDC dc, HBITMAP bitmap, UINT startScan, UINT lines, void* bits,
                         BITMAPINFO* info, UINT usage);
QMKRIP_API int SetDIBits(HDC dc, HBITMAP bitmap, UINT startScan, UINT lines, const void* bits,
                         const BITMAPINFO* info, UINT usage);
// Only at 1:1 and with a per-pixel alpha source: premultiplied source over,
// dst' = src + t[dst * (255 - srcA)] per byte, t the divide-by-255 table.
QMKRIP_API BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC source, int xSrc,
                           int ySrc, int srcWidth, int srcHeight, BLENDFUNCTION blend);
