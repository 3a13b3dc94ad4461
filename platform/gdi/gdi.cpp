#include "platform/gdi/gdi.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

// The kind is set once by the derived constructor, and AsBitmap and AsBrush rely on it for their
// static_cast, so a new object type needs its own enumerator. The destructor is virtual because
// DeleteObject deletes through this base.
struct GdiObject {
  enum class Kind { kBrush, kBitmap };
  explicit GdiObject(Kind k) : kind(k) {}
  virtual ~GdiObject() = default;
  Kind kind;
};

namespace {

// Products of two bytes scaled back to 0 .. 255, rounded to nearest with the
// halves split symmetrically (the library's divide-by-255 table).
constexpr std::array<uint8_t, 65536> MakeDiv255() {
  std::array<uint8_t, 65536> table{};
  for (int x = 0; x < 65536; ++x) {
    // Lowering x by one in the upper half makes the two halves mirror each other: 32512 gives 127
    // and 32513 gives 128, which sum to 255 as the inputs sum to 65025. The clamp below matters
    // only for indices above 65025, which no product of two bytes reaches; 65535 would give 258.
    const int rounding = (x <= 255 * 255 / 2 ? x : x - 1) / 255;
    table[x] = static_cast<uint8_t>(std::min(255, (x + rounding) / 255));
  }
  return table;
}
constexpr std::array<uint8_t, 65536> kDiv255 = MakeDiv255();

// A 32-bit bitmap: B, G, R, X bytes; row 0 of `pixels` is the top row when
// `topDown`, else the bottom row.
struct GdiBitmap : GdiObject {
  GdiBitmap() : GdiObject(Kind::kBitmap) {}
  int width = 0;
  int height = 0;
  bool topDown = true;
  int64_t stride = 0;
  // Must not be resized after NewBitmap has filled it: GdiPixels and CreateDIBSection hand out its
  // address.
  std::vector<uint8_t> storage;
  bool dibSection = false;
  // Number of contexts whose surface is this bitmap; DeleteObject refuses while it is above zero.
  // A framebuffer is never counted.
  int selectedInto = 0;

  // Hides the storage order from the drawing code. y must lie in 0 .. height - 1, as nothing is
  // checked here; in a bottom-up bitmap of height 3, y = 0 is storage row 2.
  uint8_t* RowFromTop(int y) {
    return storage.data() + (topDown ? y : height - 1 - y) * stride;
  }
};

struct GdiBrush : GdiObject {
  GdiBrush() : GdiObject(Kind::kBrush) {}
  UINT style = BS_SOLID;
  COLORREF colour = 0;
  UINT usage = DIB_RGB_COLORS;
  // Pattern pixels as B, G, R, top row first.
  int patternWidth = 0;
  int patternHeight = 0;
  // Colours are resolved when the brush is made, so painting needs neither the DIB nor its colour
  // table.
  std::vector<uint8_t> pattern;
};

GdiBitmap* AsBitmap(HGDIOBJ object) {
  return object && object->kind == GdiObject::Kind::kBitmap ? static_cast<GdiBitmap*>(object)
                                                            : nullptr;
}
GdiBrush* AsBrush(HGDIOBJ object) {
  return object && object->kind == GdiObject::Kind::kBrush ? static_cast<GdiBrush*>(object)
                                                           : nullptr;
}

// The brush every context starts with (white); never deleted.
GdiBrush g_stockBrush = [] {
  GdiBrush b;
  b.colour = RGB(255, 255, 255);
  return b;
}();

}  // namespace

// `surface` is what the drawing calls write to. It points at the owned framebuffer, the owned
// stock bitmap or a caller's bitmap that the context does not own, and is null in an information
// context. The stock bitmap stays alive while another is selected, so the handle SelectObject
// returned for it can be selected back.
struct GdiContext {
  GdiDeviceProfile profile;
  bool information = false;
  std::unique_ptr<GdiBitmap> framebuffer;  // device contexts
  std::unique_ptr<GdiBitmap> stock;        // the 1 x 1 bitmap of a new memory context
  GdiBitmap* surface = nullptr;
  HGDIOBJ brush = &g_stockBrush;
  POINT brushOrigin{0, 0};
  int stretchMode = BLACKONWHITE;
  std::vector<GdiCall> log;

  // A failed allocation drops the record and nothing else, so logging cannot make a drawing call
  // fail. The log grows until GdiClearCallLog.
  void Log(const char* function, int x, int y, int w, int h, DWORD rop, int lines) {
    try {
      log.push_back(GdiCall{function, RECT{x, y, x + w, y + h}, rop, lines});
    } catch (const std::bad_alloc&) {
    }
  }
};

namespace {

std::mutex g_displayMutex;
GdiDeviceProfile g_displayProfile;

// The device palette: an L x L x L cube (red most significant) and E greys.
struct DevicePalette {
  int cube = 0;
  int greys = 0;
  // Splits the index into base-`cube` digits and spreads each over 0 .. 255. With a cube of 6,
  // index 51 is 1 * 36 + 2 * 6 + 3, giving red 51, green 102 and blue 153. Indices past the cube
  // and the greys come out black, and the tests for more than one level keep the divisors above
  // zero.
  RGBQUAD Entry(int index) const {
    RGBQUAD q{0, 0, 0, 0};
    const int cubeSize = cube * cube * cube;
    if (index >= 0 && index < cubeSize && cube > 1) {
      q.rgbRed = static_cast<BYTE>(index / (cube * cube) * 255 / (cube - 1));
      q.rgbGreen = static_cast<BYTE>(index / cube % cube * 255 / (cube - 1));
      q.rgbBlue = static_cast<BYTE>(index % cube * 255 / (cube - 1));
    } else if (index >= cubeSize && index < cubeSize + greys && greys > 1) {
      const BYTE v = static_cast<BYTE>((index - cubeSize) * 255 / (greys - 1));
      q = RGBQUAD{v, v, v, 0};
    }
    return q;
  }
};

DevicePalette PaletteOf(const GdiContext* dc) {
  // Null is allowed and counts as 256 entries, as does a device without RC_PALETTE. For 256 the
  // largest cube within 236 is 6 * 6 * 6 = 216, which leaves 20 greys at 216 .. 235 and black for
  // 236 .. 255. The clamp keeps n - 20 from going negative.
  int n = dc && (dc->profile.rasterCaps & RC_PALETTE) ? dc->profile.sizePalette : 256;
  n = std::clamp(n, 20, 65536);
  int cube = 0;
  while ((cube + 1) * (cube + 1) * (cube + 1) <= n - 20) ++cube;
  return DevicePalette{cube, std::min(n - cube * cube * cube - 20, 256)};
}

// A DIB as the calls receive it: header, colour table and pixels.
struct DibView {
  int width = 0;
  int height = 0;  // rows
  bool bottomUp = true;
  int bits = 0;
  int64_t stride = 0;
  // Always 256 entries, so any byte of an 8-bit row is a valid index; those the DIB does not
  // supply stay black.
  std::array<RGBQUAD, 256> table{};
  const uint8_t* pixels = nullptr;

  // Pixel x of row r counted from the bottom, as B, G, R.
  void Pixel(int x, int r, uint8_t* bgr) const {
    // Neither x nor r is checked, so callers clip both to the DIB first. For rows stored top first
    // the bottom row is the last one in memory, hence the reversal.
    const uint8_t* row = pixels + (bottomUp ? r : height - 1 - r) * stride;
    switch (bits) {
      case 1: {
        // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted down by
        // 7 - 2 = 5.
        const RGBQUAD& q = table[(row[x >> 3] >> (7 - (x & 7))) & 1];
        bgr[0] = q.rgbBlue, bgr[1] = q.rgbGreen, bgr[2] = q.rgbRed;
        break;
      }
      case 8: {
        const RGBQUAD& q = table[row[x]];
        bgr[0] = q.rgbBlue, bgr[1] = q.rgbGreen, bgr[2] = q.rgbRed;
        break;
      }
      case 24: std::memcpy(bgr, row + x * 3, 3); break;
      default: std::memcpy(bgr, row + x * 4, 3); break;
    }
  }
};

// The header's fields (a 40-byte header or the 12-byte core header) with its
// colour table; false for bit counts other than 1, 8, 24 and 32,
// compressions other than BI_RGB and BI_BITFIELDS, empty sizes or rows
// whose bytes overflow.
bool ParseDib(const BITMAPINFO* info, UINT usage, const GdiContext* dc, DibView& view,
              const uint8_t** tableEnd) {
  // On a false return `view` may already be partly filled and must not be used. On success its
  // `pixels` is still null, and the caller sets it, since only the caller knows where the rows
  // are.
  if (!info) return false;
  const auto* base = reinterpret_cast<const uint8_t*>(info);
  DWORD size;
  // The size field tells the two header layouts apart, so it is read before anything else. Copying
  // by memcpy avoids any demand on the alignment of the caller's memory.
  std::memcpy(&size, base, 4);
  int64_t width, height;
  DWORD compression = BI_RGB, used = 0;
  int bits;
  const uint8_t* table;
  int entrySize;
  if (size == sizeof(BITMAPCOREHEADER)) {
    BITMAPCOREHEADER core;
    std::memcpy(&core, base, sizeof core);
    width = core.bcWidth, height = core.bcHeight, bits = core.bcBitCount;
    table = base + sizeof core;
    entrySize = 3;
  } else if (size >= sizeof(BITMAPINFOHEADER)) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, base, sizeof h);
    width = h.biWidth, height = h.biHeight, bits = h.biBitCount;
    compression = h.biCompression, used = h.biClrUsed;
    // Uses the size stated in the header, so the extra fields of a longer header are stepped over.
    table = base + size;
    entrySize = 4;
  } else {
    return false;
  }
  if (bits != 1 && bits != 8 && bits != 24 && bits != 32) return false;
  if (compression != BI_RGB && compression != BI_BITFIELDS) return false;
  if (compression == BI_BITFIELDS && bits != 32) return false;
  // A negative height means rows stored top first. INT32_MIN is refused because its magnitude does
  // not fit the int in `view.height`.
  if (width <= 0 || height == 0 || height == INT32_MIN) return false;
  view.bottomUp = height > 0;
  view.width = static_cast<int>(width);
  view.height = static_cast<int>(height < 0 ? -height : height);
  view.bits = bits;
  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which become 4 words
  // or 16 bytes.
  view.stride = ((width * bits + 31) / 32) * 4;
  if (view.stride * view.height > INT32_MAX) return false;
  if (compression == BI_BITFIELDS) table += 12;  // the three colour masks
  int count = 0;
  if (bits <= 8) {
    // A used count of zero, or one not below the full size, means the full table of 2 or 256
    // entries. An 8-bit DIB that declares 16 colours has just 16 entries, and its pixels follow
    // directly after them in a packed DIB.
    count = used && used < (1u << bits) ? static_cast<int>(used) : 1 << bits;
    if (usage == DIB_PAL_COLORS) entrySize = 2;
  }
  const DevicePalette palette = PaletteOf(dc);
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = table + i * entrySize;
    if (usage == DIB_PAL_COLORS && bits <= 8) {
      // With DIB_PAL_COLORS the table holds 16-bit indices into the device palette in place of
      // colours.
      WORD index;
      std::memcpy(&index, e, 2);
      view.table[i] = palette.Entry(index);
    } else {
      // The three-byte and four-byte entries both start with blue, green and red, so one read
      // serves both header kinds.
      view.table[i] = RGBQUAD{e[0], e[1], e[2], 0};
    }
  }
  // In a packed DIB the pixels begin here; CreateDIBPatternBrushPt depends on it.
  if (tableEnd) *tableEnd = table + count * entrySize;
  return true;
}

// Applies a raster operation to B, G and R.
void Apply(DWORD rop, uint8_t* d, const uint8_t* s) {
  // The fourth byte of the destination is left alone. Any code without a case is treated as a
  // copy, so callers must filter codes through KnownRop first. SRCERASEAND clears the bits set in
  // the source: 0xF0 with source 0x3C becomes 0xC0.
  for (int k = 0; k < 3; ++k) {
    switch (rop) {
      case SRCAND: d[k] &= s[k]; break;
      case SRCPAINT: d[k] |= s[k]; break;
      case SRCINVERT: d[k] ^= s[k]; break;
      case SRCERASEAND: d[k] &= static_cast<uint8_t>(~s[k]); break;
      default: d[k] = s[k]; break;
    }
  }
}

bool KnownRop(DWORD rop) {
  return rop == SRCCOPY || rop == SRCAND || rop == SRCPAINT || rop == SRCINVERT ||
         rop == SRCERASEAND;
}

// Draws `rows` rows of `width` pixels of the DIB, from DIB column xSrc and
// DIB row ySrc (counted from the bottom) up, with the DIB's lower row at
// device row yDest + rows - 1. Rows outside [startScan, startScan + lines)
// are not part of `bits`. The count of rows drawn, or -1 for a bad DIB.
int DrawDib(GdiContext* dc, int xDest, int yDest, int width, int rows, int xSrc, int ySrc,
            UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage,
            DWORD rop) {
  DibView view;
  if (!bits || !ParseDib(info, usage, dc, view, nullptr)) return -1;
  if (width < 0 || rows < 0) return -1;
  // For bottom-up data `bits` starts at row startScan, so the base is moved back by that many rows
  // and DIB row numbers can index it directly: with startScan 10, row 10 is the first row of
  // `bits`.
  view.pixels = static_cast<const uint8_t*>(bits) -
                (view.bottomUp ? int64_t{startScan} * view.stride : 0);
  GdiBitmap* s = dc->surface;
  int drawn = 0;
  for (int r = 0; r < rows; ++r) {
    const int64_t dibRow = int64_t{ySrc} + r;
    if (dibRow < 0 || dibRow >= view.height) continue;
    if (dibRow < startScan || dibRow >= int64_t{startScan} + lines) continue;
    // Counted before clipping to the surface, so the result tells how many rows the DIB supplied.
    // With yDest = -2 and 4 rows all four count, though only two land on the surface.
    ++drawn;
    // r runs upward through the DIB while device rows run downward: for yDest = 5 and 3 rows, r =
    // 0 goes to device row 7.
    const int64_t y = int64_t{yDest} + rows - 1 - r;
    if (!s || y < 0 || y >= s->height) continue;
    uint8_t* row = s->RowFromTop(static_cast<int>(y));
    // A shortcut for plain copies of 24-bit and 32-bit pixels; it must write the same bytes as the
    // general loop below.
    if (rop == SRCCOPY && view.bits >= 24) {
      // Direct pixels copied: the columns inside both the surface and the DIB.
      const int64_t first = std::max<int64_t>({0, -int64_t{xDest}, -int64_t{xSrc}});
      // Clips both sides once for the row. With xDest = -3 and xSrc = 0 the first column is 3, so
      // DIB column 3 lands on surface column 0. If nothing overlaps, end is not above first and
      // the loop does not run.
      const int64_t end = std::min<int64_t>({int64_t{width}, int64_t{s->width} - xDest,
                                             int64_t{view.width} - xSrc});
      const int step = view.bits / 8;
      const uint8_t* from = view.pixels +
                            (view.bottomUp ? dibRow : view.height - 1 - dibRow) * view.stride +
                            (int64_t{xSrc} + first) * step;
      uint8_t* to = row + (int64_t{xDest} + first) * 4;
      for (int64_t c = first; c < end; ++c, from += step, to += 4) {
        to[0] = from[0], to[1] = from[1], to[2] = from[2];
      }
      continue;
    }
    for (int c = 0; c < width; ++c) {
      const int64_t x = int64_t{xDest} + c, sx = int64_t{xSrc} + c;
      if (x < 0 || x >= s->width || sx < 0 || sx >= view.width) continue;
      uint8_t bgr[3];
      view.Pixel(static_cast<int>(sx), static_cast<int>(dibRow), bgr);
      Apply(rop, row + x * 4, bgr);
    }
  }
  return drawn;
}

// The limit of 2^28 pixels keeps the storage within 2^30 bytes, so the int products of width,
// height and 4 elsewhere cannot overflow. Pixels start as zero. The caller owns the result; null
// means a bad size or no memory.
GdiBitmap* NewBitmap(int width, int height, bool topDown) {
  if (width < 1 || height < 1 || int64_t{width} * height > (int64_t{1} << 28)) return nullptr;
  auto* b = new (std::nothrow) GdiBitmap;
  if (!b) return nullptr;
  try {
    b->width = width, b->height = height, b->topDown = topDown;
    b->stride = int64_t{width} * 4;
    b->storage.assign(static_cast<size_t>(b->stride * height), 0);
  } catch (const std::bad_alloc&) {
    delete b;
    return nullptr;
  }
  return b;
}

}  // namespace

GdiDeviceProfile GdiProfile32Bit() { return GdiDeviceProfile{}; }
GdiDeviceProfile GdiProfile16Bit() {
  GdiDeviceProfile p;
  p.bitsPixel = 16;
  return p;
}
// Makes PaletteOf read sizePalette; 256 entries give the 6-level cube and 20 greys.
GdiDeviceProfile GdiProfilePalette256() {
  GdiDeviceProfile p;
  p.bitsPixel = 8;
  p.rasterCaps = RC_PALETTE;
  p.sizePalette = 256;
  return p;
}
GdiDeviceProfile GdiProfileMetafile() {
  GdiDeviceProfile p;
  p.technology = DT_METAFILE;
  return p;
}
// Affects later CreateICW calls and CreateCompatibleDC with a null context; existing contexts hold
// their own copy.
void GdiSetDisplayProfile(const GdiDeviceProfile& profile) {
  std::lock_guard<std::mutex> lock(g_displayMutex);
  g_displayProfile = profile;
}
GdiDeviceProfile GdiGetDisplayProfile() {
  std::lock_guard<std::mutex> lock(g_displayMutex);
  return g_displayProfile;
}

HDC GdiCreateFramebufferDC(int width, int height, const GdiDeviceProfile& profile) {
  std::unique_ptr<GdiBitmap> fb(NewBitmap(width, height, true));
  if (!fb) return nullptr;
  auto* dc = new (std::nothrow) GdiContext;
  if (!dc) return nullptr;
  dc->profile = profile;
  // The context takes ownership here. Had its allocation failed above, the unique_ptr would have
  // freed the bitmap.
  dc->framebuffer = std::move(fb);
  dc->surface = dc->framebuffer.get();
  return dc;
}

// With no surface, painting calls on this context succeed and are logged but change no pixels, and
// SelectObject accepts only brushes.
HDC GdiCreateInformationDC(const GdiDeviceProfile& profile) {
  auto* dc = new (std::nothrow) GdiContext;
  if (!dc) return nullptr;
  dc->profile = profile;
  dc->information = true;
  return dc;
}

// Changes the reported capabilities and the palette that DIB_PAL_COLORS indices refer to. The
// surface keeps its size and its 32-bit format.
void GdiSetProfile(HDC dc, const GdiDeviceProfile& profile) {
  if (dc) dc->profile = profile;
}

uint8_t* GdiPixels(HDC dc, int* width, int* height, int* stride) {
  // The caller gets a base pointer and a positive stride with the top row first, which a bottom-up
  // surface cannot offer, so that case gives null.
  if (!dc || !dc->surface || !dc->surface->topDown) return nullptr;
  if (width) *width = dc->surface->width;
  if (height) *height = dc->surface->height;
  if (stride) *stride = static_cast<int>(dc->surface->stride);
  return dc->surface->storage.data();
}

size_t GdiCallCount(HDC dc) { return dc ? dc->log.size() : 0; }
GdiCall GdiCallAt(HDC dc, size_t index) {
  if (!dc || index >= dc->log.size()) return GdiCall{"", RECT{0, 0, 0, 0}, 0, 0};
  return dc->log[index];
}
void GdiClearCallLog(HDC dc) {
  if (dc) dc->log.clear();
}

HDC CreateICW(const wchar_t* driver, const wchar_t*, const wchar_t*, const void*) {
  if (!driver || std::wcscmp(driver, L"DISPLAY") != 0) return nullptr;
  return GdiCreateInformationDC(GdiGetDisplayProfile());
}

int GetDeviceCaps(HDC dc, int index) {
  if (!dc) return 0;
  const GdiDeviceProfile& p = dc->profile;
  switch (index) {
    case TECHNOLOGY: return p.technology;
    case HORZRES: return p.horzRes;
    case VERTRES: return p.vertRes;
    case BITSPIXEL: return p.bitsPixel;
    case PLANES: return p.planes;
    case RASTERCAPS: return p.rasterCaps;
    case LOGPIXELSX: return p.logPixelsX;
    case LOGPIXELSY: return p.logPixelsY;
    case SIZEPALETTE: return p.sizePalette;
    default: return 0;
  }
}

BOOL DeleteDC(HDC dc) {
  if (!dc) return 0;
  // Must run before the context goes, or a caller's bitmap would stay counted as selected and
  // DeleteObject would refuse it forever. The framebuffer is left out because it was never
  // counted.
  if (GdiBitmap* b = dc->surface; b && b != dc->framebuffer.get()) --b->selectedInto;
  delete dc;
  return 1;
}

HDC CreateCompatibleDC(HDC dc) {
  auto* memory = new (std::nothrow) GdiContext;
  if (!memory) return nullptr;
  memory->profile = dc ? dc->profile : GdiGetDisplayProfile();
  memory->stock.reset(NewBitmap(1, 1, true));
  if (!memory->stock) {
    delete memory;
    return nullptr;
  }
  memory->surface = memory->stock.get();
  // Balances the decrement made when another bitmap is selected or the context is deleted.
  memory->surface->selectedInto = 1;
  return memory;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (!dc || !object) return nullptr;
  // Brushes go into any context, while bitmaps go only into memory contexts, since framebuffer and
  // information contexts have a fixed surface. Either way the previous object is returned for the
  // caller to select back.
  if (AsBrush(object)) {
    HGDIOBJ old = dc->brush;
    dc->brush = object;
    return old;
  }
  GdiBitmap* bitmap = AsBitmap(object);
  if (!bitmap || dc->framebuffer || dc->information) return nullptr;
  GdiBitmap* old = dc->surface;
  if (old) --old->selectedInto;
  dc->surface = bitmap;
  ++bitmap->selectedInto;
  return old;
}

BOOL DeleteObject(HGDIOBJ object) {
  if (!object) return 0;
  // The stock brush is a static object, so it reports success without being freed.
  if (object == &g_stockBrush) return 1;
  if (GdiBitmap* b = AsBitmap(object); b && b->selectedInto > 0) return 0;
  delete object;
  return 1;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  auto* brush = new (std::nothrow) GdiBrush;
  if (!brush) return nullptr;
  brush->colour = colour;
  return brush;
}

HBRUSH CreateDIBPatternBrushPt(const void* packedDib, UINT usage) {
  if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return nullptr;
  DibView view;
  const uint8_t* pixels = nullptr;
  // No context is given here, so DIB_PAL_COLORS indices resolve against the 256-entry default
  // palette, whatever device the brush later paints on.
  if (!ParseDib(static_cast<const BITMAPINFO*>(packedDib), usage, nullptr, view, &pixels)) {
    return nullptr;
  }
  view.pixels = pixels;
  std::unique_ptr<GdiBrush> brush(new (std::nothrow) GdiBrush);
  if (!brush) return nullptr;
  try {
    brush->style = BS_DIBPATTERNPT;
    brush->usage = usage;
    brush->patternWidth = view.width;
    brush->patternHeight = view.height;
    brush->pattern.resize(size_t(view.width) * view.height * 3);
    for (int i = 0; i < view.height; ++i) {
      for (int j = 0; j < view.width; ++j) {
        // Pattern rows are stored top first, but Pixel counts from the bottom: in a pattern of
        // height 8, i = 0 reads row 7. After this copy the packed DIB is no longer needed.
        view.Pixel(j, view.height - 1 - i, &brush->pattern[(size_t(i) * view.width + j) * 3]);
      }
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return brush.release();
}

BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* old) {
  if (!dc) return 0;
  if (old) *old = dc->brushOrigin;
  dc->brushOrigin = POINT{x, y};
  return 1;
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  if (!dc || rop != PATCOPY) return 0;
  GdiBrush* brush = AsBrush(dc->brush);
  if (!brush) return 0;
  dc->Log("PatBlt", x, y, width, height, rop, height);
  GdiBitmap* s = dc->surface;
  if (!s || width <= 0 || height <= 0) return 1;
  // The right and bottom ends are computed in 64 bits, so a large position plus size cannot wrap
  // before it is clipped.
  const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(int64_t{x} + width, s->width);
  const int64_t y0 = std::max<int64_t>(y, 0),
                y1 = std::min<int64_t>(int64_t{y} + height, s->height);
  for (int64_t py = y0; py < y1; ++py) {
    uint8_t* row = s->RowFromTop(static_cast<int>(py));
    for (int64_t px = x0; px < x1; ++px) {
      uint8_t* d = row + px * 4;
      if (brush->style == BS_SOLID) {
        d[0] = GetBValue(brush->colour), d[1] = GetGValue(brush->colour);
        d[2] = GetRValue(brush->colour);
      } else {
        const int64_t pw = brush->patternWidth, ph = brush->patternHeight;
        // The remainder of a negative number is negative in C++, so the height is added and the
        // remainder taken again. For columns, px = 2 with origin 5 and width 4 gives -3, then 1,
        // so the pattern also repeats to the left of and above the brush origin.
        const int64_t i = ((py - dc->brushOrigin.y) % ph + ph) % ph;
        const int64_t j = ((px - dc->brushOrigin.x) % pw + pw) % pw;
        std::memcpy(d, &brush->pattern[(i * pw + j) * 3], 3);
      }
    }
  }
  return 1;
}

int SetStretchBltMode(HDC dc, int mode) {
  // Valid modes start at BLACKONWHITE, which is 1, so a zero result can only mean failure.
  if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  const int old = dc->stretchMode;
  dc->stretchMode = mode;
  return old;
}

int GetStretchBltMode(HDC dc) { return dc ? dc->stretchMode : 0; }

int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info,
                      UINT usage) {
  // The sizes arrive unsigned; this bound makes the casts to int below keep their value.
  if (!dc || width > INT32_MAX || height > INT32_MAX) return 0;
  const int drawn = DrawDib(dc, xDest, yDest, static_cast<int>(width), static_cast<int>(height),
                            xSrc, ySrc, startScan, lines, bits, info, usage, SRCCOPY);
  if (drawn < 0) return 0;
  dc->Log("SetDIBitsToDevice", xDest, yDest, static_cast<int>(width), static_cast<int>(height),
          SRCCOPY, drawn);
  return drawn;
}

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info,
                  UINT usage, DWORD rop) {
  // Only copies at the original size are accepted; a call that would need scaling returns 0 and
  // leaves no record.
  if (!dc || destWidth != srcWidth || destHeight != srcHeight || !KnownRop(rop)) return 0;
  // A start of 0 and the largest line count make every row of the DIB available.
  const int drawn = DrawDib(dc, xDest, yDest, destWidth, destHeight, xSrc, ySrc, 0, UINT32_MAX,
                            bits, info, usage, rop);
  if (drawn < 0) return 0;
  dc->Log("StretchDIBits", xDest, yDest, destWidth, destHeight, rop, drawn);
  return drawn;
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void*, DWORD) {
  DibView view;
  if (bits) *bits = nullptr;
  // The section's storage is also the caller's pixel memory, so its layout must equal the DIB's.
  // That holds only at 32 bits, where both strides are width * 4. Row order follows the header for
  // the same reason.
  if (!ParseDib(info, usage, dc, view, nullptr) || view.bits != 32) return nullptr;
  GdiBitmap* b = NewBitmap(view.width, view.height, !view.bottomUp);
  if (!b) return nullptr;
  b->dibSection = true;
  if (bits) *bits = b->storage.data();
  return b;
}

HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage) {
  if (!header) return nullptr;
  BITMAPINFOHEADER h;
  std::memcpy(&h, header, sizeof h);
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return nullptr;
  // This header supplies only the size; `info` describes the pixel data. The result is stored as
  // 32-bit rows, top first, whatever depth or row order either header names.
  GdiBitmap* b = NewBitmap(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, true);
  if (!b) return nullptr;
  // Zero rows set counts as failure, so the caller never receives a bitmap whose requested
  // contents are missing. Without CBM_INIT the pixels stay zero.
  if (init == CBM_INIT && SetDIBits(dc, b, 0, static_cast<UINT>(b->height), bits, info, usage) == 0) {
    delete b;
    return nullptr;
  }
  return b;
}

int GetObjectW(HGDIOBJ object, int size, void* out) {
  if (GdiBitmap* b = AsBitmap(object)) {
    // A null buffer asks for the size needed; a buffer that is too small gets 0 and is not
    // written.
    if (!out) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm{0, b->width, b->height, b->width * 4, 1, 32,
              b->dibSection ? b->storage.data() : nullptr};
    std::memcpy(out, &bm, sizeof bm);
    return sizeof bm;
  }
  if (GdiBrush* brush = AsBrush(object)) {
    if (!out) return sizeof(LOGBRUSH);
    if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
    // A pattern brush reports how its colour table is read, not a colour.
    LOGBRUSH lb{brush->style, brush->style == BS_SOLID ? brush->colour : brush->usage,
                reinterpret_cast<uintptr_t>(brush)};
    std::memcpy(out, &lb, sizeof lb);
    return sizeof lb;
  }
  return 0;
}

int GetDIBits(HDC, HBITMAP bitmap, UINT startScan, UINT lines, void* bits, BITMAPINFO* info,
              UINT) {
  GdiBitmap* b = AsBitmap(bitmap);
  if (!b || !info) return 0;
  BITMAPINFOHEADER h;
  std::memcpy(&h, info, sizeof h);
  if (h.biSize < sizeof h) return 0;
  // Callers make two calls: the first, without a buffer and with a zero bit count, fills in the
  // header, and the second fetches rows using that header.
  if (!bits) {
    if (h.biBitCount != 0) return 0;
    h = BITMAPINFOHEADER{sizeof h, b->width, b->height, 1, 32, BI_RGB,
                         static_cast<DWORD>(b->width * 4 * b->height), 0, 0, 0, 0};
    std::memcpy(info, &h, sizeof h);
    return 1;
  }
  // Rows are copied without conversion, so the requested format must match the storage. Equal
  // widths at 32 bits also make b->stride the right step through the caller's buffer.
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth != b->width) return 0;
  const bool topDown = h.biHeight < 0;
  int copied = 0;
  for (int64_t r = startScan; r < int64_t{startScan} + lines && r < b->height; ++r) {
    // r counts from the bottom for bottom-up rows, from the top otherwise.
    const int fromTop = static_cast<int>(topDown ? r : b->height - 1 - r);
    // The buffer starts at row startScan. For a bottom-up request on a bitmap of height 10 with
    // startScan 2, the first row written is row 7 from the top.
    std::memcpy(static_cast<uint8_t*>(bits) + (r - startScan) * b->stride, b->RowFromTop(fromTop),
                static_cast<size_t>(b->stride));
    ++copied;
  }
  return copied;
}

int SetDIBits(HDC dc, HBITMAP bitmap, UINT startScan, UINT lines, const void* bits,
              const BITMAPINFO* info, UINT usage) {
  GdiBitmap* b = AsBitmap(bitmap);
  DibView view;
  if (!b || !bits || !ParseDib(info, usage, dc, view, nullptr)) return 0;
  view.pixels = static_cast<const uint8_t*>(bits) -
                (view.bottomUp ? int64_t{startScan} * view.stride : 0);
  int copied = 0;
  // Only the overlap of DIB and bitmap is written; bitmap columns to the right of it keep their
  // contents.
  const int width = std::min(view.width, b->width);
  for (int64_t r = startScan; r < int64_t{startScan} + lines && r < b->height && r < view.height;
       ++r) {
    uint8_t* row = b->RowFromTop(static_cast<int>(b->height - 1 - r));
    if (view.bits == 24) {
      const uint8_t* from = view.pixels + (view.bottomUp ? r : view.height - 1 - r) * view.stride;
      for (int x = 0; x < width; ++x, from += 3) {
        row[x * 4] = from[0], row[x * 4 + 1] = from[1], row[x * 4 + 2] = from[2];
        row[x * 4 + 3] = 0;
      }
      ++copied;
      continue;
    }
    for (int x = 0; x < width; ++x) {
      if (view.bits == 32) {
        // All four bytes are copied, so the alpha of a 32-bit DIB survives for a later AlphaBlend.
        // The other depths carry none and store 0 there.
        std::memcpy(row + x * 4, view.pixels + (view.bottomUp ? r : view.height - 1 - r) *
                                                   view.stride + x * 4, 4);
      } else {
        view.Pixel(x, static_cast<int>(r), row + x * 4);
        row[x * 4 + 3] = 0;
      }
    }
    ++copied;
  }
  return copied;
}

BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC source, int xSrc, int ySrc,
                int srcWidth, int srcHeight, BLENDFUNCTION blend) {
  // Supports one form only: equal sizes, per-pixel alpha and full constant alpha. Any other
  // request returns 0 without a record.
  if (!dest || !source || !source->surface || width != srcWidth || height != srcHeight ||
      width < 0 || height < 0 || blend.BlendOp != AC_SRC_OVER ||
      blend.AlphaFormat != AC_SRC_ALPHA || blend.SourceConstantAlpha != 255) {
    return 0;
  }
  GdiBitmap* s = source->surface;
  // The source rectangle must lie wholly inside its surface or the call is refused, whereas the
  // destination is clipped pixel by pixel below.
  if (int64_t{xSrc} < 0 || int64_t{ySrc} < 0 || int64_t{xSrc} + width > s->width ||
      int64_t{ySrc} + height > s->height) {
    return 0;
  }
  dest->Log("AlphaBlend", x, y, width, height, 0, height);
  GdiBitmap* d = dest->surface;
  if (!d) return 1;
  const uint8_t* t = kDiv255.data();
  for (int r = 0; r < height; ++r) {
    const int64_t dy = int64_t{y} + r;
    if (dy < 0 || dy >= d->height) continue;
    const uint8_t* srow = s->RowFromTop(ySrc + r);
    uint8_t* drow = d->RowFromTop(static_cast<int>(dy));
    for (int c = 0; c < width; ++c) {
      const int64_t dx = int64_t{x} + c;
      if (dx < 0 || dx >= d->width) continue;
      const uint8_t* sp = srow + (int64_t{xSrc} + c) * 4;
      uint8_t* dp = drow + dx * 4;
      const int inverse = 255 - sp[3];
      for (int k = 0; k < 4; ++k) {
        // The source colours are taken as already multiplied by their alpha, so only the
        // destination is scaled. With alpha 128, source 100 and destination 200, the table entry
        // for 200 * 127 is 99 and the result 199. The clamp catches source colours larger than
        // their alpha allows. The alpha byte goes through the same formula.
        dp[k] = static_cast<uint8_t>(std::min(255, sp[k] + t[dp[k] * inverse]));
      }
    }
  }
  return 1;
}
