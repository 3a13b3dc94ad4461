// The in-memory GDI layer: each drawing call's pixels read back from the
// framebuffer against a plain loop of its formula.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/startup/tables.h"
#include "platform/gdi/gdi.h"

namespace {

// Pairs a framebuffer DC with a pointer to its pixels, so a test draws through dc and reads the
// result through p. p belongs to dc and must not be used after the destructor has deleted it.
struct Fb {
  HDC dc;
  int w, h, stride;
  uint8_t* p;
  Fb(int width, int height, uint8_t seed = 0) : dc(GdiCreateFramebufferDC(width, height, GdiProfile32Bit())) {
    p = GdiPixels(dc, &w, &h, &stride);
    // The seeded pattern gives neighbouring bytes different values (0, 31, 62, 93 for seed 0) and
    // repeats after 256 bytes, so a write to a wrong pixel or to a fourth byte shows up against
    // the copy taken before drawing.
    for (int i = 0; i < stride * h; ++i) p[i] = static_cast<uint8_t>(i * 31 + seed);
  }
  ~Fb() { DeleteDC(dc); }
  std::vector<uint8_t> Copy() const { return std::vector<uint8_t>(p, p + stride * h); }
};

// A packed DIB: header, table, rows (bottom-up when height > 0).
std::vector<uint8_t> Dib(int w, int h, int bits, int tableEntries, uint32_t seed) {
  // A negative height marks a top-down DIB; the storage needs the row count without the sign.
  const int rows = h < 0 ? -h : h;
  // Rows are padded to whole 32-bit words: 13 pixels of 24 bits are 312 bits, which round up to 10
  // words or 40 bytes, one more than the 39 in use.
  const size_t stride = ((size_t(w) * bits + 31) / 32) * 4;
  std::vector<uint8_t> dib(40 + tableEntries * 4 + stride * rows);
  const BITMAPINFOHEADER header{40, w, h, 1, static_cast<WORD>(bits), BI_RGB, 0, 0, 0,
                                static_cast<DWORD>(tableEntries), 0};
  std::memcpy(dib.data(), &header, 40);
  // Fills table, pixels and row padding alike. The top byte of the generator state is taken
  // because the low bits of such a generator repeat after short periods. The same seed gives the
  // same DIB on each run.
  for (size_t i = 40; i < dib.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    dib[i] = static_cast<uint8_t>(seed >> 24);
  }
  return dib;
}

// Device pixel (x, y) of a DIB drawn at (dx, dy), as B, G, R.
void DibPixel(const std::vector<uint8_t>& dib, int dx, int dy, int x, int y, uint8_t* out) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib.data(), 40);
  const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const size_t stride = ((size_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
  // A biClrUsed of 0 stands for the full table of 1 << bits entries, and depths above 8 have none
  // here. With 20 entries the pixels begin at byte 40 + 80 = 120.
  const int table = h.biBitCount <= 8 ? (h.biClrUsed ? int(h.biClrUsed) : 1 << h.biBitCount) : 0;
  const uint8_t* pixels = dib.data() + 40 + table * 4;
  // There is no bounds check, so the caller passes only device pixels that the DIB covers. With dx
  // = -2, device column 0 is DIB column 2.
  const int c = x - dx, fromTop = y - dy;
  // In a bottom-up DIB the top row is last in memory: of 9 rows, fromTop 0 is memory row 8.
  const int memoryRow = h.biHeight > 0 ? rows - 1 - fromTop : fromTop;
  const uint8_t* row = pixels + memoryRow * stride;
  const uint8_t* q;
  switch (h.biBitCount) {
    // The leftmost pixel is the high bit of its byte: column 10 is in byte 1, shifted right by 7 -
    // 2 = 5.
    case 1: q = dib.data() + 40 + ((row[c / 8] >> (7 - c % 8)) & 1) * 4; break;
    case 8: q = dib.data() + 40 + row[c] * 4; break;
    case 24: q = row + c * 3; break;
    default: q = row + c * 4; break;
  }
  // Table entries and direct pixels both begin with blue, green, red, so one copy serves all four
  // depths. A fourth byte is left out.
  std::memcpy(out, q, 3);
}

TEST(GdiLayer, DibCallsApplyTheirOperationThroughColourTables) {
  const DWORD rops[] = {SRCCOPY, SRCAND, SRCPAINT, SRCINVERT, SRCERASEAND};
  // Covers direct pixels and table lookups, both row orders, and an 8-bit table shorter than 256
  // entries.
  struct Shape {
    int bits, height, table;
  } shapes[] = {{24, 9, 0}, {32, -9, 0}, {8, 9, 256}, {8, -9, 20}, {1, 9, 2}};
  for (const Shape& shape : shapes) {
    const std::vector<uint8_t> dib = Dib(13, shape.height, shape.bits, shape.table, shape.bits);
    const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
    const uint8_t* bits = dib.data() + 40 + shape.table * 4;
    // Random bytes may point past a short table: 250 becomes 250 % 20 = 10. With 256 entries the
    // values stay as they are.
    if (shape.bits == 8) {  // indices within the table
      for (size_t i = 40 + shape.table * 4; i < dib.size(); ++i) {
        const_cast<uint8_t&>(dib[i]) = static_cast<uint8_t>(dib[i] % shape.table);
      }
    }
    for (DWORD rop : rops) {
      Fb fb(20, 12);
      const std::vector<uint8_t> before = fb.Copy();
      // Plain copies go through SetDIBitsToDevice and the other operations through StretchDIBits
      // with equal source and target sizes, so no scaling takes part. Both return the number of
      // scan lines, here 9.
      const int lines = rop == SRCCOPY
                            ? SetDIBitsToDevice(fb.dc, -2, 2, 13, 9, 0, 0, 0, 9, bits, info,
                                                DIB_RGB_COLORS)
                            : StretchDIBits(fb.dc, -2, 2, 13, 9, 0, 0, 13, 9, bits, info,
                                            DIB_RGB_COLORS, rop);
      EXPECT_EQ(lines, 9);
      for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 20; ++x) {
          const uint8_t* was = &before[y * fb.stride + x * 4];
          uint8_t expected[4];
          std::memcpy(expected, was, 4);
          // The DIB spans device columns -2 to 10 and rows 2 to 10, so its first two columns are
          // clipped away. Pixels outside this area, and the fourth byte inside it, must keep their
          // old values.
          if (x < 11 && y >= 2 && y < 11) {
            uint8_t s[3];
            DibPixel(dib, -2, 2, x, y, s);
            for (int k = 0; k < 3; ++k) {
              switch (rop) {
                case SRCCOPY: expected[k] = s[k]; break;
                case SRCAND: expected[k] = was[k] & s[k]; break;
                case SRCPAINT: expected[k] = was[k] | s[k]; break;
                case SRCINVERT: expected[k] = was[k] ^ s[k]; break;
                // SRCERASEAND is the remaining operation: it keeps the target bits that are clear
                // in the source.
                default: expected[k] = was[k] & ~s[k]; break;
              }
            }
          }
          ASSERT_EQ(std::memcmp(&fb.p[y * fb.stride + x * 4], expected, 4), 0)
              << "bits " << shape.bits << " rop " << rop << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(GdiLayer, BadDibHeadersDrawNothing) {
  // One fault per header: depths 4 and 16, compressions other than BI_RGB, a zero side, and a size
  // too large to compute in int, as 0x7FFFFFF pixels of 32 bits make 4294967264 bits a row.
  struct Case {
    WORD bits;
    DWORD compression;
    LONG width, height;
  } cases[] = {{4, BI_RGB, 8, 8}, {16, BI_RGB, 8, 8}, {24, 1, 8, 8}, {24, BI_RGB, 0, 8},
               {24, BI_RGB, 8, 0}, {32, BI_RGB, 0x7FFFFFF, 0x7FFFFFF}, {8, BI_BITFIELDS, 8, 8}};
  // 4096 bytes are more than an 8 by 8 image needs at 32 bits (256), so the refusals come from the
  // header and not from a missing pixel buffer.
  std::vector<uint8_t> pixels(1 << 12, 0x55);
  for (const Case& c : cases) {
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{40, c.width, c.height, 1, c.bits, c.compression, 0, 0, 0, 0, 0};
    Fb fb(8, 8);
    const std::vector<uint8_t> before = fb.Copy();
    EXPECT_EQ(SetDIBitsToDevice(fb.dc, 0, 0, 8, 8, 0, 0, 0, 8, pixels.data(), &info, DIB_RGB_COLORS),
              0);
    EXPECT_EQ(StretchDIBits(fb.dc, 0, 0, 8, 8, 0, 0, 8, 8, pixels.data(), &info, DIB_RGB_COLORS,
                            SRCCOPY),
              0);
    EXPECT_EQ(CreateDIBSection(fb.dc, &info, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(fb.Copy(), before);
  }
}

TEST(GdiLayer, AlphaBlendIsPremultipliedSourceOverWithTheDivisionTable) {
  Fb fb(10, 6);
  const std::vector<uint8_t> before = fb.Copy();
  HDC memory = CreateCompatibleDC(fb.dc);
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{40, 7, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(fb.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  auto* src = static_cast<uint8_t*>(bits);
  // Colours are kept at or below alpha by the remainder, as premultiplied pixels require. For i =
  // 7 alpha is 259 cut to 3, and the blue byte is 371 % 4 = 3. With alpha 0 the colours become 0.
  for (int i = 0; i < 7 * 4; ++i) {
    const uint8_t a = static_cast<uint8_t>(i * 37);
    for (int k = 0; k < 3; ++k) src[i * 4 + k] = static_cast<uint8_t>((i * 53 + k * 71) % (a + 1));
    src[i * 4 + 3] = a;
  }
  // The section serves as a blend source through the memory DC. The previous bitmap is kept
  // because it has to go back in before the section can be deleted.
  HGDIOBJ old = SelectObject(memory, section);
  ASSERT_TRUE(AlphaBlend(fb.dc, 2, 1, 7, 4, memory, 0, 0, 7, 4,
                         BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}));
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 10; ++x) {
      const uint8_t* was = &before[y * fb.stride + x * 4];
      const uint8_t* got = &fb.p[y * fb.stride + x * 4];
      if (x < 2 || x >= 9 || y < 1 || y >= 5) {
        ASSERT_EQ(std::memcmp(got, was, 4), 0);
        continue;
      }
      // The section is bottom-up: device row y shows its row 3 - (y - 1).
      const uint8_t* s = src + ((3 - (y - 1)) * 7 + (x - 2)) * 4;
      // Alpha is blended by the same formula as the colours. The table index is at most 255 * 255
      // = 65025.
      for (int k = 0; k < 4; ++k) ASSERT_EQ(got[k], s[k] + Div255Table[was[k] * (255 - s[3])]);
    }
  }
  // A source 6 wide for a target 7 wide would need scaling, which this call refuses.
  EXPECT_FALSE(AlphaBlend(fb.dc, 0, 0, 7, 4, memory, 0, 0, 6, 4,
                          BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}));
  EXPECT_EQ(DeleteObject(section), 0);  // still selected
  SelectObject(memory, old);
  EXPECT_EQ(DeleteObject(section), 1);
  DeleteDC(memory);
}

TEST(GdiLayer, PatBltRepeatsBrushesFromTheBrushOrigin) {
  const std::vector<uint8_t> dib = Dib(3, 2, 24, 0, 9);
  HBRUSH pattern = CreateDIBPatternBrushPt(dib.data(), DIB_RGB_COLORS);
  ASSERT_NE(pattern, nullptr);
  Fb fb(12, 9);
  const std::vector<uint8_t> before = fb.Copy();
  // The origin makes device pixel (5, 4) show the top left pixel of the pattern; the filled
  // rectangle starts before it, so the tiling must also run backwards.
  SetBrushOrgEx(fb.dc, 5, 4, nullptr);
  HGDIOBJ old = SelectObject(fb.dc, pattern);
  ASSERT_TRUE(PatBlt(fb.dc, 1, 1, 10, 7, PATCOPY));
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 12; ++x) {
      const uint8_t* got = &fb.p[y * fb.stride + x * 4];
      if (x < 1 || x > 10 || y < 1 || y > 7) {
        ASSERT_EQ(std::memcmp(got, &before[y * fb.stride + x * 4], 4), 0);
        continue;
      }
      uint8_t s[3];
      // In C++ the remainder takes the sign of the dividend, so the divisor is added and the
      // remainder taken again. For x = 1, (1 - 5) % 3 is -1, which becomes column 2.
      const int i = ((y - 4) % 2 + 2) % 2, j = ((x - 5) % 3 + 3) % 3;
      DibPixel(dib, 0, 0, j, i, s);
      ASSERT_EQ(std::memcmp(got, s, 3), 0) << x << "," << y;
    }
  }
  LOGBRUSH lb;
  ASSERT_EQ(GetObjectW(pattern, sizeof lb, &lb), int(sizeof lb));
  EXPECT_EQ(lb.lbStyle, UINT{BS_DIBPATTERNPT});
  HBRUSH solid = CreateSolidBrush(RGB(1, 2, 3));
  // SelectObject hands back the brush it replaces, which shows that the pattern was still the
  // selected one.
  EXPECT_EQ(SelectObject(fb.dc, solid), pattern);
  ASSERT_TRUE(PatBlt(fb.dc, 0, 0, 1, 1, PATCOPY));
  // RGB(1, 2, 3) has red 1, but the framebuffer stores blue first, so byte 0 is 3 and byte 2 is 1.
  EXPECT_EQ(fb.p[0], 3);
  EXPECT_EQ(fb.p[2], 1);
  ASSERT_EQ(GetObjectW(solid, sizeof lb, &lb), int(sizeof lb));
  EXPECT_EQ(lb.lbColor, RGB(1, 2, 3));
  // The original brush goes back first, so that neither brush is selected when it is deleted.
  SelectObject(fb.dc, old);
  DeleteObject(pattern);
  DeleteObject(solid);
}

TEST(GdiLayer, DeviceBitmapsGiveTheirRowsBack) {
  Fb fb(4, 4);
  // This header gives the bitmap's size, while the BITMAPINFO inside dib describes the initial
  // bits. The source has 24 bits a pixel and the bitmap 32, so creation has to convert.
  BITMAPINFOHEADER header{40, 5, 3, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> dib = Dib(5, 3, 24, 0, 3);
  HBITMAP bitmap = CreateDIBitmap(fb.dc, &header, CBM_INIT, dib.data() + 40,
                                  reinterpret_cast<const BITMAPINFO*>(dib.data()), DIB_RGB_COLORS);
  ASSERT_NE(bitmap, nullptr);
  BITMAP size;
  ASSERT_EQ(GetObjectW(bitmap, sizeof size, &size), int(sizeof size));
  EXPECT_EQ(size.bmWidth, 5);
  EXPECT_EQ(size.bmHeight, 3);
  BITMAPINFO format{};
  format.bmiHeader.biSize = 40;
  // With no buffer and a bit count of 0, GetDIBits fills in the header. The reads and writes below
  // depend on that filled header.
  ASSERT_NE(GetDIBits(fb.dc, bitmap, 0, 3, nullptr, &format, DIB_RGB_COLORS), 0);
  EXPECT_EQ(format.bmiHeader.biBitCount, 32);
  std::vector<uint8_t> rows(5 * 3 * 4);
  ASSERT_EQ(GetDIBits(fb.dc, bitmap, 0, 3, rows.data(), &format, DIB_RGB_COLORS), 3);
  for (int r = 0; r < 3; ++r) {
    for (int x = 0; x < 5; ++x) {
      // The 24-bit rows take 15 bytes padded to 16, the 32-bit rows 20 without padding. Row r
      // matches row r, so nothing is flipped on the way.
      EXPECT_EQ(std::memcmp(&rows[(r * 5 + x) * 4], dib.data() + 40 + r * 16 + x * 3, 3), 0);
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(SetDIBits(fb.dc, bitmap, 0, 3, rows.data(), &format, DIB_RGB_COLORS), 3);
  std::vector<uint8_t> back(rows.size());
  ASSERT_EQ(GetDIBits(fb.dc, bitmap, 0, 3, back.data(), &format, DIB_RGB_COLORS), 3);
  // This comparison includes the fourth byte of the pixels, which the one above leaves out.
  EXPECT_EQ(back, rows);
  DeleteObject(bitmap);
}

TEST(GdiLayer, ContextsReportTheirProfiles) {
  HDC ic = CreateICW(L"DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(ic, nullptr);
  EXPECT_EQ(GetDeviceCaps(ic, BITSPIXEL), 32);
  // An information context has no pixels to hand out, and the size pointers may be null.
  EXPECT_EQ(GdiPixels(ic, nullptr, nullptr, nullptr), nullptr);
  DeleteDC(ic);
  EXPECT_EQ(CreateICW(L"PRINTER", nullptr, nullptr, nullptr), nullptr);
  HDC palette = GdiCreateInformationDC(GdiProfilePalette256());
  EXPECT_EQ(GetDeviceCaps(palette, SIZEPALETTE), 256);
  EXPECT_NE(GetDeviceCaps(palette, RASTERCAPS) & RC_PALETTE, 0);
  // The call returns the mode it replaces, so the first result is the initial mode and the second
  // the one just set.
  EXPECT_EQ(SetStretchBltMode(palette, COLORONCOLOR), BLACKONWHITE);
  EXPECT_EQ(SetStretchBltMode(palette, BLACKONWHITE), COLORONCOLOR);
  DeleteDC(palette);
  EXPECT_EQ(GdiCreateFramebufferDC(0, 5, GdiProfile32Bit()), nullptr);
}

}  // namespace
