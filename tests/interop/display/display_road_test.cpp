// The screen display: display objects, the bleed, the bands and their
// strategies on the in-memory GDI device and on a Skia canvas, the mapping
// helpers and the dither brushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "core/rs/rs_owner.h"
#include "core/startup/tables.h"
#include "interop/display/display_bands.h"
#include "platform/gdi/gdi.h"
#include "platform/skia/skia.h"
#include "platform/znd2d/framebuffer_dc.h"
#include "platform/znd2d/znd2d.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/coords.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Shuts the display down when it goes out of scope, also when an ASSERT leaves the test early.
// Keep one holder for each display: a copy would shut the same object down again.
struct DisplayPtr {
  _RDISPLAY* d;
  explicit DisplayPtr(_RDISPLAY* display) : d(display) {}
  ~DisplayPtr() { RIPShutdownDisplay(d); }
  _RDISPLAY* get() const { return d; }
};

// A device of w x h pixels whose framebuffer starts as `fill` (B, G, R, X).
struct Device {
  Framework::PDXCDC dc;
  HDC hdc;
  Device(int w, int h, uint32_t fill = 0, GdiDeviceProfile profile = GdiProfile32Bit())
      : dc(PdxCreateFramebufferPDXDC(w, h, profile)), hdc(dc->getPdxHDC()) {
    int stride, height;
    uint8_t* p = GdiPixels(hdc, nullptr, &height, &stride);
    // The value is copied in memory order, lowest byte first: 0x00010203 puts 3 in blue, 2 in
    // green and 1 in red.
    for (int i = 0; i < stride * height; i += 4) std::memcpy(p + i, &fill, 4);
  }
  // Row 0 is the top of the device, while image row 0 is the bottom one. That is why the tests
  // below read device rows as bottom - y.
  const uint8_t* At(int x, int y) const {
    int stride;
    return GdiPixels(hdc, nullptr, nullptr, &stride) + y * stride + x * 4;
  }
  std::vector<uint8_t> Pixels() const {
    int w, h, stride;
    const uint8_t* p = GdiPixels(hdc, &w, &h, &stride);
    return std::vector<uint8_t>(p, p + stride * h);
  }
  // Returns copies of the recorded calls with this function name, in the order they were made, so
  // the index of a band is its place in the drawing order.
  std::vector<GdiCall> Calls(const char* name) const {
    std::vector<GdiCall> out;
    for (size_t i = 0; i < GdiCallCount(hdc); ++i) {
      if (std::strcmp(GdiCallAt(hdc, i).function, name) == 0) out.push_back(GdiCallAt(hdc, i));
    }
    return out;
  }
};

// A Skia canvas of w x h pixels starting as `fill`, in a context.
struct Canvas {
  sk_sp<SkSurface> surface;
  Framework::PDXCDC dc;
  Canvas(int w, int h, uint32_t fill = 0, SkColorType type = kN32_SkColorType)
      : surface(SkSurface::MakeRaster(SkImageInfo::Make(w, h, type, kPremul_SkAlphaType))),
        dc(new __PDXDC) {
    dc->SetSkSurface(surface, surface->getCanvas());
    auto* p = static_cast<uint8_t*>(surface->bitmap().getPixels());
    for (int i = 0; i < w * h * 4; i += 4) std::memcpy(p + i, &fill, 4);
  }
  const uint8_t* At(int x, int y) const { return surface->bitmap().getAddr(x, y); }
  std::vector<uint8_t> Pixels() const {
    const auto* p = static_cast<const uint8_t*>(surface->bitmap().getPixels());
    return std::vector<uint8_t>(p, p + surface->bitmap().rowBytes() * surface->bitmap().height());
  }
};

// RECT in device-context order: left, top (smaller y), right, bottom.
RECT Dc(int l, int t, int r, int b) { return RECT{l, t, r, b}; }

// The display profile is shared by the whole process, and several of these tests switch it to 16
// bit. It is set before and after each test so that no test depends on the one run before it.
class DisplayObjectTest : public qmkrip_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    GdiSetDisplayProfile(GdiProfile32Bit());
  }
  void TearDown() override { GdiSetDisplayProfile(GdiProfile32Bit()); }
};

class DisplayRoadTest : public qmkrip_test::TiledTest {
 protected:
  void SetUp() override {
    TiledTest::SetUp();
    GdiSetDisplayProfile(GdiProfile32Bit());
    // The band tuning is global too. A budget left over from another test would change the number
    // of bands that the tests below count.
    DisplayBandTuningForTests() = DisplayBandTuning{};
  }
  void TearDown() override {
    DisplayBandTuningForTests() = DisplayBandTuning{};
    TiledTest::TearDown();
  }

  // Bytes of pixel (x, y) follow a pattern of the seed.
  TiledImagePtr Pattern(uint32_t type, int32_t w, int32_t h, uint32_t seed = 7) {
    TiledImagePtr image = NewImage(type, w, h);
    EXPECT_NE(image, nullptr);
    if (!image) return image;
    std::vector<uint8_t> pixels = ReadImagePixels(image.get());
    for (size_t i = 0; i < pixels.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      pixels[i] = static_cast<uint8_t>(seed >> 24);
    }
    EXPECT_TRUE(WriteImagePixels(image.get(), pixels));
    return image;
  }
  // Pixel (x, y) of a 3-byte image as read back.
  static const uint8_t* Px(const std::vector<uint8_t>& pixels, const _RIMAGE* image, int bytes,
                           int x, int y) {
    // Rows are packed without padding: in a 400 pixel wide RGB24 image, pixel (2, 1) starts at
    // (400 + 2) * 3 = 1206.
    return &pixels[(size_t(y) * image->width + x) * bytes];
  }
};

TEST_F(DisplayObjectTest, NewDisplayObjectsHoldTheDefaultsAndTheDeviceCapabilities) {
  DisplayPtr display(RIPInitializeDisplay());
  ASSERT_NE(display.get(), nullptr);
  EXPECT_EQ(display.get()->colorCount, 1u << 24);
  EXPECT_EQ(display.get()->screenWidth, 1920u);
  EXPECT_EQ(display.get()->grayPaletteMode, 0u);
  // 15 has the four lowest bits set: every channel is shown until a test asks for fewer.
  EXPECT_EQ(RIPGetDisplayChannels(display.get()), 15);
  CLR_COLORSPEC bleed, c1, c2;
  RIPGetBleedColor(display.get(), &bleed);
  EXPECT_EQ(bleed.GetRed(), 255);
  EXPECT_EQ(bleed.GetGreen(), 255);
  EXPECT_EQ(bleed.GetBlue(), 255);
  RIPGetCheckerboardColors(display.get(), &c1, &c2);
  EXPECT_EQ(c1.GetRed(), 192);
  EXPECT_EQ(c1.GetBlue(), 192);
  EXPECT_EQ(c2.GetGreen(), 255);

  // The device passed in decides the colour count, not the display profile, which is still 32 bit
  // at this point.
  Device sixteen(4, 4, 0, GdiProfile16Bit());
  DisplayPtr high(RIPInitializeDisplayEx(sixteen.dc));
  ASSERT_NE(high.get(), nullptr);
  EXPECT_EQ(high.get()->colorCount, 1u << 16);

  // Without a device context the "DISPLAY" information context answers.
  GdiSetDisplayProfile(GdiProfile16Bit());
  DisplayPtr empty(RIPInitializeDisplayEx(Framework::PDXCDC(new __PDXDC)));
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(empty.get()->colorCount, 1u << 16);
}

TEST_F(DisplayObjectTest, SettersRefuseNullAndKeepWhatCannotBeConverted) {
  DisplayPtr display(RIPInitializeDisplay());
  EXPECT_EQ(RIPSetDisplayChannels(nullptr, 3), 0);
  EXPECT_EQ(RIPGetDisplayChannels(nullptr), 0);
  // The setter returns the channels it replaced: first the default 15, then the 1 set here.
  EXPECT_EQ(RIPSetDisplayChannels(display.get(), 1), 15);
  EXPECT_EQ(RIPSetDisplayChannels(display.get(), 15), 1);

  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
  // With one of the two colours missing neither is taken, so the first square colour is still 192
  // afterwards and not 255.
  RIPSetCheckerboardColors(display.get(), &red, nullptr);
  RIPSetCheckerboardColors(nullptr, &red, &red);
  CLR_COLORSPEC c1, c2;
  RIPGetCheckerboardColors(display.get(), &c1, &c2);
  EXPECT_EQ(c1.GetRed(), 192);
  RIPGetCheckerboardColors(display.get(), nullptr, &c2);  // no crash

  RIPSetBleedColor(display.get(), &red, nullptr);
  // A default-constructed colour can't be converted to RGB. Setting it must leave the red from the
  // line before.
  const CLR_COLORSPEC invalid;
  RIPSetBleedColor(display.get(), &invalid, nullptr);
  CLR_COLORSPEC bleed;
  RIPGetBleedColor(display.get(), &bleed);
  EXPECT_EQ(bleed.GetRed(), 255);
  // Green tells the kept red from the default: white would give 255 here, and red gives 0.
  EXPECT_EQ(bleed.GetGreen(), 0);
  DisplayPtr information(RIPInitializeDisplayEx(Framework::PDXCDC()));  // no context at all
  EXPECT_NE(information.get(), nullptr);
}

TEST_P(DisplayRoadTest, BleedBandsOnGdiAndOnSkia) {
  DisplayPtr display(RIPInitializeDisplay());
  const CLR_COLORSPEC green = CLR_COLORSPEC::MakeRGB(0, 200, 0);
  RIPSetBleedColor(display.get(), &green, nullptr);
  TiledImagePtr image = Pattern(R_IMG_RGB24, 10, 8);
  // The destination is 10 x 8 like the image, and the paint rectangle is wider on all four sides,
  // so there is bleed above, below, left and right of it.
  const RECT paint = Dc(2, 3, 25, 20), dest = Dc(6, 7, 15, 14);
  Device gdi(30, 24, 0x00010203);
  Canvas sk(30, 24, 0x01020304);
  ASSERT_NE(RIPDisplay(nullptr, display.get(), gdi.dc, image.get(), nullptr, &paint, &dest, nullptr),
            0);
  ASSERT_NE(RIPDisplay(nullptr, display.get(), sk.dc, image.get(), nullptr, &paint, &dest, nullptr),
            0);
  // Four PatBlt bands: the side bands only as tall as the destination.
  const std::vector<GdiCall> bands = gdi.Calls("PatBlt");
  ASSERT_EQ(bands.size(), 4u);
  // The recorded rectangle has an exclusive bottom: the destination ends at row 14, so the side
  // band runs from 7 to 15. Side bands as tall as the paint rectangle would paint the corners
  // twice.
  EXPECT_EQ(bands[1].rect.top, 7);
  EXPECT_EQ(bands[1].rect.bottom, 15);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 30; ++x) {
      const bool inPaint = x >= 2 && x <= 25 && y >= 3 && y <= 20;
      const bool inDest = x >= 6 && x <= 15 && y >= 7 && y <= 14;
      const uint8_t* g = gdi.At(x, y);
      const uint8_t* s = sk.At(x, y);
      if (inPaint && !inDest) {
        // Green 200 is the bleed colour, so blue and red both have to be 0, and on the canvas the
        // pixel must also be opaque.
        EXPECT_EQ(g[0] | g[2], 0) << x << "," << y;
        EXPECT_EQ(g[1], 200);
        EXPECT_EQ(s[1], 200);
        EXPECT_EQ(s[3], 255);
      } else if (!inPaint) {
        // Outside the paint rectangle the lowest byte of each fill value is still in place.
        EXPECT_EQ(g[0], 3);
        EXPECT_EQ(s[0], 4);
      }
    }
  }
  // Equal paint and destination rectangles paint no bleed.
  Device plain(30, 24);
  ASSERT_NE(RIPDisplay(nullptr, display.get(), plain.dc, image.get(), nullptr, &dest, &dest,
                       nullptr),
            0);
  EXPECT_TRUE(plain.Calls("PatBlt").empty());
}

TEST_P(DisplayRoadTest, EmptyAndMissingAreasPaintBleedOnly) {
  DisplayPtr display(RIPInitializeDisplay());
  TiledImagePtr image = Pattern(R_IMG_RGB24, 10, 8);
  const RECT paint = Dc(0, 0, 9, 9);
  const RECT away = Dc(20, 20, 29, 29);
  // Right is one less than left, which makes the source empty rather than inverted; an empty
  // source still succeeds.
  const RECT emptySource{5, 7, 4, 0};
  struct Case {
    const RECT* dest;
    const RECT* source;
  } cases[] = {{&away, nullptr}, {&paint, &emptySource}};
  for (const Case& c : cases) {
    Device gdi(12, 12);
    EXPECT_EQ(RIPDisplay(nullptr, display.get(), gdi.dc, image.get(), nullptr, &paint, c.dest,
                         c.source),
              1);
    // No image band may be sent at all. The device starts at 0 and the default bleed is white, so
    // the 255 checked below proves that the bleed was painted.
    EXPECT_TRUE(gdi.Calls("SetDIBitsToDevice").empty());
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) EXPECT_EQ(gdi.At(x, y)[1], 255);
    }
  }
  Device gdi(12, 12);
  const RECT inverted = Dc(5, 0, 4, 9), upside = Dc(0, 9, 9, 0);
  EXPECT_EQ(RIPDisplay(nullptr, display.get(), gdi.dc, image.get(), nullptr, &inverted, &paint,
                       nullptr),
            0);
  EXPECT_EQ(RIPDisplay(nullptr, display.get(), gdi.dc, image.get(), nullptr, nullptr, &upside,
                       nullptr),
            0);
  EXPECT_EQ(RIPDisplay(nullptr, nullptr, gdi.dc, image.get(), nullptr, nullptr, &paint, nullptr), 0);
  EXPECT_EQ(RIPDisplay(nullptr, display.get(), gdi.dc, nullptr, nullptr, nullptr, &paint, nullptr),
            0);
  EXPECT_EQ(RIPDisplay(nullptr, display.get(), gdi.dc, image.get(), nullptr, nullptr, nullptr,
                       nullptr),
            0);
  // A refused call has to stop before it draws anything, including the bleed, so the device has
  // recorded no call.
  EXPECT_EQ(GdiCallCount(gdi.hdc), 0u);
}

TEST_P(DisplayRoadTest, OneToOneShowsTheImageInBandsOfTheBudget) {
  DisplayPtr display(RIPInitializeDisplay());
  TiledImagePtr image = Pattern(R_IMG_RGB24, 400, 300);
  const RECT dest = Dc(3, 2, 402, 301);
  Device gdi(410, 305);
  // The result is the number of lines in the last band, not in the whole picture. The image has
  // 400 * 300 * 3 = 360000 bytes, and a budget of 0x40000 gives trunc(262144 / 360000 * 0.95 *
  // 300) = 207 lines for the first band, which leaves 93 for the second.
  ASSERT_EQ(RIPDisplayImageRect(display.get(), gdi.dc, image.get(), &dest, nullptr), 300 - 207);
  const std::vector<GdiCall> bands = gdi.Calls("SetDIBitsToDevice");
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].lines, 207);
  EXPECT_EQ(bands[1].lines, 93);
  EXPECT_EQ(bands[0].rect.right - bands[0].rect.left, 400);
  const std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) {
      const uint8_t* s = Px(pixels, image.get(), 3, x, y);
      // The destination's bottom row is 301 and shows image row 0; its top row 2 shows image row
      // 299.
      const uint8_t* d = gdi.At(3 + x, 301 - y);
      ASSERT_EQ(std::memcmp(s, d, 3), 0) << x << "," << y;
    }
  }
  // The same picture on a canvas.
  Canvas sk(410, 305);
  ASSERT_NE(RIPDisplayImageRect(display.get(), sk.dc, image.get(), &dest, nullptr), 0);
  // A sample is enough on the canvas. Steps of 7 and 3 still reach rows and columns on both sides
  // of the band border.
  for (int y = 0; y < 300; y += 7) {
    for (int x = 0; x < 400; x += 3) {
      ASSERT_EQ(std::memcmp(Px(pixels, image.get(), 3, x, y), sk.At(3 + x, 301 - y), 3), 0);
    }
  }
}

TEST_P(DisplayRoadTest, RowsBeyondTheBudgetHalveTheBandWidth) {
  DisplayPtr display(RIPInitializeDisplay());
  // One row takes 300000 bytes, more than a budget of 0x40000 = 262144. Half a row takes 150000
  // and fits, but two halves don't, so each band is a single line. Two halves for each of 3 rows
  // make the 6 bands.
  TiledImagePtr image = Pattern(R_IMG_RGB24, 100000, 3);
  const RECT dest = Dc(0, 0, 99999, 2);
  Device gdi(100000, 3);
  ASSERT_NE(RIPDisplayImageRect(display.get(), gdi.dc, image.get(), &dest, nullptr), 0);
  const std::vector<GdiCall> bands = gdi.Calls("SetDIBitsToDevice");
  ASSERT_EQ(bands.size(), 6u);
  for (const GdiCall& c : bands) {
    EXPECT_EQ(c.rect.right - c.rect.left, 50000);
    EXPECT_EQ(c.lines, 1);
  }
}

TEST_P(DisplayRoadTest, SmallerBudgetsFollowWhenBandImagesCannotBeMade) {
  DisplayPtr display(RIPInitializeDisplay());
  TiledImagePtr image = Pattern(R_IMG_RGB24, 400, 300);
  const RECT dest = Dc(0, 0, 399, 299);
  // Band images above 65536 bytes are refused, so the first budget fails and the display has to go
  // on with a smaller one.
  DisplayBandTuningForTests().refuseAbove = 0x10000;
  Device gdi(400, 300);
  ASSERT_NE(RIPDisplayImageRect(display.get(), gdi.dc, image.get(), &dest, nullptr), 0);
  const std::vector<GdiCall> bands = gdi.Calls("SetDIBitsToDevice");
  ASSERT_FALSE(bands.empty());
  EXPECT_EQ(bands[0].lines, 51);  // trunc(65536 / 360000 * 0.95 * 300)

  // With everything above 32768 bytes refused no budget is left that works, and the call fails
  // without having drawn a line.
  DisplayBandTuningForTests().refuseAbove = 0x8000;
  Device none(400, 300);
  EXPECT_EQ(RIPDisplayImageRect(display.get(), none.dc, image.get(), &dest, nullptr), 0);
  EXPECT_EQ(GdiCallCount(none.hdc), 0u);
}

TEST_P(DisplayRoadTest, SmallBudgetsDrawTheSameBytesAsOneBand) {
  DisplayPtr display(RIPInitializeDisplay());
  TiledImagePtr image = Pattern(R_IMG_RGB24, 90, 70);
  RenderStatePtr rs(RIPCreateRS());
  // The whole image and an inner part of 40 x 40 pixels. The part has neighbours on every side, so
  // a filter that reads past the source's edge finds real pixels there.
  const RECT sources[] = {{0, 69, 89, 0}, {10, 60, 49, 21}};
  // An enlargement, a reduction, and 40 x 40, which is one to one for the inner source.
  const RECT dests[] = {Dc(1, 2, 211, 150), Dc(0, 0, 37, 21), Dc(5, 3, 44, 42)};
  // Filtered enlargements read past each band's edge: the bands must hold
  // those pixels too.
  for (uint32_t mode : {R_STRETCH_POINT, R_STRETCH_LINEAR})
  for (const RECT& source : sources) {
    RIPSetStretchMode(rs.get(), mode);
    for (const RECT& dest : dests) {
      Device one(220, 160), many(220, 160);
      // The largest destination is 211 x 149 pixels, under 100000 bytes, so this budget holds each
      // of them in one band.
      DisplayBandTuningForTests().firstBudget = 0x40000;
      ASSERT_NE(RIPDisplay(rs.get(), display.get(), one.dc, image.get(), nullptr, nullptr, &dest,
                           &source),
                0);
      // 768 bytes hold one row of 211 pixels, 633 bytes, but no second. Each destination therefore
      // falls into many bands, and a seam between any two of them would show in the comparison.
      DisplayBandTuningForTests().firstBudget = 0x300;
      ASSERT_NE(RIPDisplay(rs.get(), display.get(), many.dc, image.get(), nullptr, nullptr, &dest,
                           &source),
                0);
      EXPECT_EQ(one.Calls("SetDIBitsToDevice").size(), 1u);
      // Without this check the byte comparison would prove nothing if both budgets happened to
      // give one band.
      EXPECT_GT(many.Calls("SetDIBitsToDevice").size(), 1u);
      EXPECT_EQ(one.Pixels(), many.Pixels()) << mode << " " << dest.right << " " << source.left;
    }
  }
}

TEST_P(DisplayRoadTest, GrayBandsFollowThePaletteAndTheMode) {
  DisplayPtr display(RIPInitializeDisplay());
  TiledImagePtr image = Pattern(R_IMG_GRAY8, 16, 4);
  const std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  const RECT dest = Dc(0, 0, 15, 3);
  // Compares each device pixel with what the given function makes of the grey value, in blue,
  // green, red order.
  auto check = [&](const Device& gdi, auto expected) {
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 16; ++x) {
        const uint8_t v = pixels[size_t(y) * 16 + x];
        uint8_t bgr[3];
        expected(v, bgr);
        ASSERT_EQ(std::memcmp(gdi.At(x, 3 - y), bgr, 3), 0) << int(v);
      }
    }
  };
  Device grey(16, 4);
  ASSERT_NE(RIPDisplayImageRect(display.get(), grey.dc, image.get(), &dest, nullptr), 0);
  check(grey, [](uint8_t v, uint8_t* o) { o[0] = o[1] = o[2] = v; });

  // In this mode the grey value goes into the red channel alone and the other two stay 0.
  display.get()->grayPaletteMode = 3;
  Device red(16, 4);
  ASSERT_NE(RIPDisplayImageRect(display.get(), red.dc, image.get(), &dest, nullptr), 0);
  check(red, [](uint8_t v, uint8_t* o) { o[0] = 0, o[1] = 0, o[2] = v; });

  display.get()->grayPaletteMode = 0;
  __RPALETTE* palette = RIPCreatePalette(R_PAL_GRAY, 256);
  ASSERT_NE(palette, nullptr);
  // The entries follow directly after the palette header, so palette + 1 is the address of the
  // first.
  RGBDATA* entries = reinterpret_cast<RGBDATA*>(palette + 1);
  // A reversed ramp: grey 0 shows as 255 and grey 10 as 245. A display that ignored the palette
  // would give the first picture again.
  for (int i = 0; i < 256; ++i) entries[i] = RGBDATA{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)};
  image->palette = palette;
  // The test made the palette and destroys it itself, so the image is told that it doesn't own it.
  image->flags |= RIMAGE_FLAG_PALETTE_NOT_OWNED;
  Device inverse(16, 4);
  // The result is kept and checked later. An ASSERT here would leave the test with the palette
  // still attached to the image and not destroyed.
  const int shown = RIPDisplayImageRect(display.get(), inverse.dc, image.get(), &dest, nullptr);
  image->palette = nullptr;
  RIPDestroyPalette(palette);
  ASSERT_NE(shown, 0);
  check(inverse, [](uint8_t v, uint8_t* o) { o[0] = o[1] = o[2] = uint8_t(255 - v); });
}

TEST_P(DisplayRoadTest, RasterOperationsOnGdiAndOnSkia) {
  DisplayPtr display(RIPInitializeDisplay());
  TiledImagePtr image = Pattern(R_IMG_RGB24, 20, 10);
  const std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  RenderStatePtr rs(RIPCreateRS());
  RIPSetROP(rs.get(), RIPROP_XOR);
  const RECT dest = Dc(0, 0, 19, 9);
  Device gdi(20, 10, 0x00A0B0C0);
  ASSERT_NE(RIPDisplayImageRectEx(display.get(), gdi.dc, image.get(), &dest, nullptr, rs.get()), 0);
  // SetDIBitsToDevice takes no raster operation, so even this one-to-one picture has to go through
  // StretchDIBits.
  ASSERT_EQ(gdi.Calls("StretchDIBits").size(), 1u);
  EXPECT_EQ(gdi.Calls("StretchDIBits")[0].rop, SRCINVERT);
  // The fill 0x00A0B0C0 in memory order, blue first.
  const uint8_t before[3] = {0xC0, 0xB0, 0xA0};
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(gdi.At(x, 9 - y)[k], Px(pixels, image.get(), 3, x, y)[k] ^ before[k]);
      }
    }
  }
  Canvas sk(20, 10, 0x11223344);
  const std::vector<uint8_t> untouched = sk.Pixels();
  // On a canvas the XOR call reports success but must leave every pixel as it was.
  EXPECT_EQ(RIPDisplayImageRectEx(display.get(), sk.dc, image.get(), &dest, nullptr, rs.get()), 1);
  EXPECT_EQ(sk.Pixels(), untouched);
}

TEST_P(DisplayRoadTest, MaskedImagesShowOverTheBoardOrOverTheDevice) {
  DisplayPtr display(RIPInitializeDisplay());
  TiledImagePtr image = Pattern(R_IMG_RGB24, 40, 30);
  const std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, 40, 30);
  std::vector<uint8_t> coverage(40 * 30, 0);
  for (int y = 0; y < 30; ++y) {
    // Three vertical strips: columns 0 to 19 are hidden, 20 to 29 half covered and 30 to 39 fully
    // covered.
    for (int x = 20; x < 40; ++x) coverage[y * 40 + x] = x < 30 ? 128 : 255;
  }
  ASSERT_TRUE(WriteImagePixels(mask.get(), coverage));
  const RECT dest = Dc(4, 3, 43, 32);
  Device gdi(50, 40);
  ASSERT_NE(RIPDisplay(nullptr, display.get(), gdi.dc, image.get(), mask.get(), nullptr, &dest,
                       nullptr),
            0);
  // Uncovered pixels: squares of 8 from the destination's lower left corner.
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 20; ++x) {
      // y counts up from the destination's bottom row, so the square in the lower left corner has
      // the first colour, 192, and the one above it 255.
      const bool first = ((x >> 3) + (y >> 3)) % 2 == 0;
      ASSERT_EQ(gdi.At(4 + x, 32 - y)[0], first ? 192 : 255) << x << "," << y;
    }
    for (int x = 30; x < 40; ++x) {
      ASSERT_EQ(std::memcmp(gdi.At(4 + x, 32 - y), Px(pixels, image.get(), 3, x, y), 3), 0);
    }
  }
  // Both colours invalid: premultiplied by the mask and blended over the
  // device's pixels.
  const CLR_COLORSPEC none;
  RIPSetCheckerboardColors(display.get(), &none, &none);
  const uint32_t fill = 0x00506070;
  for (bool skia : {false, true}) {
    Device over(50, 40, fill);
    // Same colour as the GDI device but with an opaque alpha byte, so that both start from the
    // same background.
    Canvas overSk(50, 40, 0xFF506070);
    const Framework::PDXCDC& dc = skia ? overSk.dc : over.dc;
    ASSERT_NE(RIPDisplay(nullptr, display.get(), dc, image.get(), mask.get(), nullptr, &dest,
                         nullptr),
              0);
    if (!skia) {
      EXPECT_FALSE(over.Calls("AlphaBlend").empty());
    }
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x) {
        const uint32_t m = coverage[y * 40 + x];
        const uint8_t* s = Px(pixels, image.get(), 3, x, y);
        const uint8_t* d = skia ? overSk.At(4 + x, 32 - y) : over.At(4 + x, 32 - y);
        for (int k = 0; k < 3; ++k) {
          const int below = (fill >> (8 * k)) & 0xFF;
          // The image is multiplied by the mask with truncation, and the background's share is
          // added from the table. With image 200 and mask 128 the first part is 25600 / 255 = 100.
          // Truncating here and using the table for the other part has to match the GDI path
          // exactly; the canvas may differ by one.
          const int premultiplied = s[k] * m / 255;
          ASSERT_NEAR(d[k], premultiplied + Div255Table[below * (255 - m)], skia ? 1 : 0)
              << x << "," << y << " k" << k;
        }
      }
    }
  }
}

TEST_P(DisplayRoadTest, RgbaAlphaImagesAreBlendedAndHiddenChannelsZeroed) {
  DisplayPtr display(RIPInitializeDisplay());
  TiledImagePtr image = Pattern(R_IMG_BGRA32, 12, 6);
  std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  for (size_t i = 0; i < pixels.size(); i += 4) {
    // The image is shown as premultiplied, so no colour may exceed its alpha: colour 200 with
    // alpha 100 becomes 20000 / 255 = 78.
    for (int k = 0; k < 3; ++k) pixels[i + k] = uint8_t(pixels[i + k] * pixels[i + 3] / 255);
  }
  ASSERT_TRUE(WriteImagePixels(image.get(), pixels));
  RIPSetUseRGBAAlphaChannel(image.get(), true);
  const RECT dest = Dc(0, 0, 11, 5);
  Device gdi(12, 6, 0x00402010);
  ASSERT_NE(RIPDisplayImageRect(display.get(), gdi.dc, image.get(), &dest, nullptr), 0);
  EXPECT_EQ(gdi.Calls("AlphaBlend").size(), 1u);
  const uint8_t* s = &pixels[(size_t(2) * 12 + 5) * 4];
  // Image row 2 is device row 5 - 2 = 3. The colour is already multiplied by its alpha, so it is
  // added as it is, and the background blue 0x10 is weighted by 255 minus the alpha.
  EXPECT_EQ(gdi.At(5, 3)[0], std::min(255, s[0] + Div255Table[0x10 * (255 - s[3])]));

  // RGBA pixels reach GDI, which reads blue first, in its order.
  TiledImagePtr rgba = Pattern(R_IMG_RGBA32, 12, 6);
  const std::vector<uint8_t> rgbaPixels = ReadImagePixels(rgba.get());
  // Drawn once directly and once under a fully opaque mask without a checkerboard. Both ways have
  // to swap red and blue, and the opaque mask must not change a value.
  for (bool masked : {false, true}) {
    Device shown(12, 6);
    TiledImagePtr opaque = NewImage(R_IMG_SOFTMASK, 12, 6);
    ASSERT_TRUE(WriteImagePixels(opaque.get(), std::vector<uint8_t>(12 * 6, 255)));
    const CLR_COLORSPEC none;
    DisplayPtr over(RIPInitializeDisplay());
    RIPSetCheckerboardColors(over.get(), &none, &none);
    ASSERT_NE(RIPDisplay(nullptr, over.get(), shown.dc, rgba.get(), masked ? opaque.get() : nullptr,
                         nullptr, &dest, nullptr),
              0);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 12; ++x) {
        const uint8_t* s4 = &rgbaPixels[(size_t(y) * 12 + x) * 4];
        const uint8_t* d = shown.At(x, 5 - y);
        ASSERT_EQ(d[0], s4[2]) << masked;
        ASSERT_EQ(d[1], s4[1]);
        ASSERT_EQ(d[2], s4[0]);
      }
    }
  }

  TiledImagePtr rgb = Pattern(R_IMG_RGB24, 12, 6);
  const std::vector<uint8_t> rgbPixels = ReadImagePixels(rgb.get());
  // Channel bit 1 stands for blue: blue comes through as it is, and green and red are shown as 0.
  RIPSetDisplayChannels(display.get(), 1);
  Device blue(12, 6);
  ASSERT_NE(RIPDisplayImageRect(display.get(), blue.dc, rgb.get(), &dest, nullptr), 0);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 12; ++x) {
      EXPECT_EQ(blue.At(x, 5 - y)[0], Px(rgbPixels, rgb.get(), 3, x, y)[0]);
      EXPECT_EQ(blue.At(x, 5 - y)[1], 0);
      EXPECT_EQ(blue.At(x, 5 - y)[2], 0);
    }
  }
}

TEST_P(DisplayRoadTest, OneBitAndFourBitImagesDisplayThroughTheirSetUps) {
  DisplayPtr display(RIPInitializeDisplay());
  TiledImagePtr bits = Pattern(R_IMG_BW1, 37, 9);
  const std::vector<uint8_t> bitPixels = ReadImagePixels(bits.get());
  const size_t bitRow = (37 + 7) / 8;
  TiledImagePtr nibbles(RIPCreateImageEx2(R_IMG_PAL16_4, 37, 9, 0, 0, tiled() ? 1 : 2, nullptr,
                                          nullptr));
  ASSERT_NE(nibbles, nullptr);
  std::vector<uint8_t> nib = ReadImagePixels(nibbles.get());
  // Both halves of the bytes vary, so swapped nibbles would pick wrong palette entries.
  for (size_t i = 0; i < nib.size(); ++i) nib[i] = uint8_t(i * 37 + 11);
  ASSERT_TRUE(WriteImagePixels(nibbles.get(), nib));
  // Read back so that the expected values come from what the image really holds. 37 pixels of 4
  // bits need 18.5 bytes, so half a byte at the end of each 19 byte row belongs to no pixel.
  nib = ReadImagePixels(nibbles.get());
  const size_t nibRow = (37 * 4 + 7) / 8;
  const RGBDATA* palette = reinterpret_cast<const RGBDATA*>(nibbles->palette + 1);
  for (bool skia : {false, true}) {
    for (bool enlarge : {false, true}) {
      // Inclusive ends: 74 x 18 is exactly twice the image's 37 x 9, so with point sampling each
      // source pixel becomes a 2 x 2 block.
      const RECT dest = enlarge ? Dc(0, 0, 73, 17) : Dc(0, 0, 36, 8);
      const int scale = enlarge ? 2 : 1;
      Device gdi(80, 20);
      Canvas sk(80, 20);
      const Framework::PDXCDC& dc = skia ? sk.dc : gdi.dc;
      RenderStatePtr rs(RIPCreateRS());
      RIPSetStretchMode(rs.get(), R_STRETCH_POINT);
      if (!enlarge) {
        ASSERT_NE(RIPDisplayImageRectEx(display.get(), dc, bits.get(), &dest, nullptr, rs.get()), 0);
        for (int y = 0; y < 9; ++y) {
          for (int x = 0; x < 37; ++x) {
            const bool white = (bitPixels[y * bitRow + x / 8] >> (7 - x % 8)) & 1;
            const uint8_t* d = skia ? sk.At(x, 8 - y) : gdi.At(x, 8 - y);
            ASSERT_EQ(d[0], white ? 255 : 0) << x << "," << y;
          }
        }
      }
      ASSERT_NE(RIPDisplayImageRectEx(display.get(), dc, nibbles.get(), &dest, nullptr, rs.get()),
                0);
      for (int y = 0; y < 9 * scale; ++y) {
        for (int x = 0; x < 37 * scale; ++x) {
          const int sx = x / scale, sy = y / scale;
          const uint8_t b = nib[sy * nibRow + sx / 2];
          // The left pixel of each pair is the high nibble: pixel 4 is the high half of byte 2 and
          // pixel 5 its low half.
          const RGBDATA& e = palette[sx % 2 ? (b & 15) : (b >> 4)];
          const uint8_t* d = skia ? sk.At(x, 9 * scale - 1 - y) : gdi.At(x, 9 * scale - 1 - y);
          const uint8_t expected[3] = {skia ? e.blue : e.blue, e.green, e.red};
          ASSERT_EQ(std::memcmp(d, expected, 3), 0) << x << "," << y << " skia " << skia;
        }
      }
    }
  }
}

TEST_P(DisplayRoadTest, StretchedDisplayMatchesThePointSample) {
  DisplayPtr display(RIPInitializeDisplay());
  TiledImagePtr image = Pattern(R_IMG_RGB24, 150, 120);
  const std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  RenderStatePtr rs(RIPCreateRS());
  RIPSetStretchMode(rs.get(), R_STRETCH_POINT);
  const RECT source{0, 119, 149, 0};
  const RECT dest = Dc(0, 0, 299, 239);  // twice the size
  Device gdi(300, 240);
  ASSERT_NE(RIPDisplay(rs.get(), display.get(), gdi.dc, image.get(), nullptr, nullptr, &dest,
                       &source),
            0);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 300; ++x) {
      // At twice the size each image pixel covers two columns and two rows, so device columns 0
      // and 1 both show image column 0.
      ASSERT_EQ(std::memcmp(gdi.At(x, 239 - y), Px(pixels, image.get(), 3, x / 2, y / 2), 3), 0)
          << x << "," << y;
    }
  }
  const RECT half = Dc(0, 0, 74, 59);
  Device small(75, 60);
  ASSERT_NE(RIPDisplay(rs.get(), display.get(), small.dc, image.get(), nullptr, nullptr, &half,
                       &source),
            0);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 75; ++x) {
      // At half the size the second pixel of each pair is the one shown: device column 0 takes
      // image column 1, and column 74 takes 149, the last.
      ASSERT_EQ(std::memcmp(small.At(x, 59 - y), Px(pixels, image.get(), 3, 2 * x + 1, 2 * y + 1), 3),
                0)
          << x << "," << y;
    }
  }
}

TEST_P(DisplayRoadTest, TheCallersMappingIsRestoredOnEveryPath) {
  DisplayPtr display(RIPInitializeDisplay());
  TiledImagePtr image = Pattern(R_IMG_RGB24, 20, 10);
  TiledImagePtr unshown = NewImage(R_IMG_FLOAT32, 20, 10);
  RenderStatePtr rs(RIPCreateRS());
  // Unequal extents with a negative one, and origins that are not 0, so a mapping reset to
  // defaults or restored in part can't pass.
  ASSERT_EQ(RIPSetMapMode(rs.get(), 3, -5, 7, 11), 1);
  const POINT logOrigin{4, 9}, devOrigin{-2, 6};
  POINT old;
  RIPSetLogOriginPoint(&old, rs.get(), &logOrigin);
  RIPSetDevOriginPoint(&old, rs.get(), &devOrigin);
  const RECT dest = Dc(0, 0, 39, 19);
  Device gdi(40, 20);
  EXPECT_NE(RIPDisplayImageRectEx(display.get(), gdi.dc, image.get(), &dest, nullptr, rs.get()), 0);
  // A float image can't be shown. The failing call runs on the same render state, so the values
  // read below prove the restore for both the success and the refusal.
  EXPECT_EQ(RIPDisplayImageRectEx(display.get(), gdi.dc, unshown.get(), &dest, nullptr, rs.get()),
            0);
  RIPLong lx, ly, dx, dy;
  RIPGetMapMode(rs.get(), &lx, &ly, &dx, &dy);
  EXPECT_EQ(lx, 3);
  EXPECT_EQ(ly, -5);
  EXPECT_EQ(dx, 7);
  EXPECT_EQ(dy, 11);
  POINT lo, dO;
  RIPGetLogOriginPoint(&lo, rs.get());
  RIPGetDevOriginPoint(&dO, rs.get());
  EXPECT_EQ(lo.x, 4);
  EXPECT_EQ(lo.y, 9);
  EXPECT_EQ(dO.x, -2);
  EXPECT_EQ(dO.y, 6);
  // Negative device positions clip to the framebuffer.
  const RECT left = Dc(-15, -4, 4, 5);
  // The picture is 20 x 10, shown one to one, but starts left of and above the device. Just its
  // columns at x 0 to 4 and rows at y 0 to 5 land on the framebuffer, and no write may go outside
  // it.
  EXPECT_NE(RIPDisplayImageRect(display.get(), gdi.dc, image.get(), &left, nullptr), 0);
}

TEST_F(DisplayObjectTest, DisplayRectanglesMapBothWays) {
  RenderStatePtr rs(RIPCreateRS());
  const RECT screen = Dc(10, 20, 109, 69);  // 100 x 50
  const RECT source{0, 199, 399, 0};        // 400 x 200
  RDISPDIMS dims{screen, source};
  RECT image;
  const RECT part = Dc(10, 20, 19, 29);
  // One screen pixel stands for 4 image pixels. The 10 x 10 part in the upper left corner becomes
  // 40 x 40 image pixels: columns 0 to 39 and, as y is turned round, rows 199 down to 160.
  RIPDispLogRectToDevRect(&dims, &image, &part);
  EXPECT_EQ(image.left, 0);
  EXPECT_EQ(image.right, 39);
  EXPECT_EQ(image.top, 199);
  EXPECT_EQ(image.bottom, 160);
  // The same mapping on a render state: back to the screen rectangle.
  ASSERT_EQ(RIPSetMapMode(rs.get(), 100, -50, 400, 200), 1);
  POINT old;
  const POINT lo{10, 69}, dO{0, 0};
  RIPSetLogOriginPoint(&old, rs.get(), &lo);
  RIPSetDevOriginPoint(&old, rs.get(), &dO);
  RDISPDIMS back{};
  // The way back divides by 4 and counts up from screen row 69: column 39 gives 10 + 9 = 19, row
  // 199 gives 69 - 49 = 20 and row 160 gives 69 - 40 = 29. These are the edges of the part that
  // the test started from.
  RIPCalcDispContext(rs.get(), &back, &image);
  EXPECT_EQ(back.screen.left, 10);
  EXPECT_EQ(back.screen.right, 19);
  EXPECT_EQ(back.screen.top, 20);
  EXPECT_EQ(back.screen.bottom, 29);
  // A one-row destination maps with a logical y extent of -1.
  RECT probe;
  RDISPDIMS row{Dc(0, 3, 9, 3), RECT{0, 4, 4, 0}};
  const RECT one = Dc(0, 3, 9, 3);
  RIPDispLogRectToDevRect(&row, &probe, &one);
  // The single screen row stands for the whole height of the source, so it maps to image rows 4
  // down to 0.
  EXPECT_EQ(probe.top, 4);
  EXPECT_EQ(probe.bottom, 0);
}

TEST_F(DisplayObjectTest, DitherBrushesOnEachProfile) {
  const ColorSystem::ColorContext context;
  struct Case {
    GdiDeviceProfile profile;
    uint8_t r, g, b;
    unsigned mode;
    bool pattern;
  } cases[] = {
      {GdiProfile32Bit(), 100, 150, 200, 0, false}, {GdiProfile16Bit(), 255, 0, 255, 0, false},
      {GdiProfile16Bit(), 100, 150, 200, 0, true},  {GdiProfile16Bit(), 100, 150, 200, 2, false},
      {GdiProfilePalette256(), 100, 150, 200, 0, true}, {GdiProfilePalette256(), 90, 90, 90, 0, true},
      {GdiProfileMetafile(), 100, 150, 200, 0, false},
  };
  for (const Case& c : cases) {
    HDC dc = GdiCreateInformationDC(c.profile);
    const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(c.r, c.g, c.b);
    HBRUSH brush = RIPCreateDitherBrush(nullptr, dc, &colour, c.mode, context, 0);
    ASSERT_NE(brush, nullptr);
    LOGBRUSH lb;
    // GetObjectW returns the number of bytes it stored, so a full LOGBRUSH proves that the handle
    // is a brush.
    ASSERT_EQ(GetObjectW(brush, sizeof lb, &lb), int(sizeof lb));
    // A pattern is needed where the device can't show the colour itself. On 16 bits 255, 0, 255 is
    // exact and stays solid, while 100, 150, 200 is dithered unless mode 2 asks for a solid brush.
    EXPECT_EQ(lb.lbStyle, c.pattern ? UINT{BS_DIBPATTERNPT} : UINT{BS_SOLID});
    if (!c.pattern) {
      EXPECT_EQ(lb.lbColor & 0xFFFFFF, RGB(c.r, c.g, c.b));
    }
    if (c.mode == 2) {
      // Bit 25 is the high byte 2 that PALETTERGB puts into a colour value.
      EXPECT_NE(lb.lbColor & (1u << 25), 0u);
    }
    if (c.profile.technology == DT_METAFILE) {
      EXPECT_EQ(lb.lbColor >> 24, 0u);
    }
    DeleteObject(brush);
    DeleteDC(dc);
  }
  HDC dc = GdiCreateInformationDC(GdiProfile16Bit());
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(100, 100, 255);
  // Refusals give no brush: mode 1 for this colour, then a null device context and a null colour.
  EXPECT_EQ(RIPCreateDitherBrush(nullptr, dc, &colour, 1, context, 0), nullptr);
  EXPECT_EQ(RIPCreateDitherBrush(nullptr, nullptr, &colour, 0, context, 0), nullptr);
  EXPECT_EQ(RIPCreateDitherBrush(nullptr, dc, nullptr, 0, context, 0), nullptr);
  DeleteDC(dc);
}

// The patterns, painted with PatBlt from the brush origin, average to the
// colour: the high-colour levels of 100 and 255, and the palette's cube and
// greys.
TEST_F(DisplayObjectTest, DitherPatternsHoldTheDocumentedLevels) {
  const ColorSystem::ColorContext context;
  // Paints one 8 x 8 tile and returns its bytes. The old brush is selected again before the new
  // one is deleted, because GDI doesn't delete a brush that is still selected into a device
  // context.
  auto paint = [&](GdiDeviceProfile profile, uint8_t r, uint8_t g, uint8_t b) {
    Device device(8, 8, 0, profile);
    const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(r, g, b);
    HBRUSH brush = RIPCreateDitherBrush(nullptr, device.hdc, &colour, 0, context, 0);
    EXPECT_NE(brush, nullptr);
    HGDIOBJ old = SelectObject(device.hdc, brush);
    PatBlt(device.hdc, 0, 0, 8, 8, PATCOPY);
    SelectObject(device.hdc, old);
    DeleteObject(brush);
    return device.Pixels();
  };
  auto count = [](const std::vector<uint8_t>& px, int k, uint8_t v) {
    int n = 0;
    // Starts at channel k and steps over whole pixels of 4 bytes, so it counts one channel: 0 is
    // blue, 1 green and 2 red.
    for (size_t i = k; i < px.size(); i += 4) n += px[i] == v;
    return n;
  };
  const std::vector<uint8_t> high = paint(GdiProfile16Bit(), 255, 100, 100);
  // Half of the 64 pixels take the level below and half the one above: (32 * 96 + 32 * 104) / 64 =
  // 100.
  EXPECT_EQ(count(high, 1, 96), 32);
  EXPECT_EQ(count(high, 1, 104), 32);
  // Even 255 is mixed: 56 pixels at 255 and 8 at 248 average 254.125.
  EXPECT_EQ(count(high, 2, 255), 56);
  EXPECT_EQ(count(high, 2, 248), 8);
  // 256 colours: a 6-level cube and 20 greys; grey 90 lies between greys
  // 6 (80.5) and 7 (93.9) of the 20.
  const std::vector<uint8_t> grey = paint(GdiProfilePalette256(), 90, 90, 90);
  // In whole numbers the two levels are 80 and 93. Their counts have to add up to all 64 pixels,
  // so no other grey may appear; how the two are shared out is left open.
  EXPECT_EQ(count(grey, 0, 6 * 255 / 19) + count(grey, 0, 7 * 255 / 19), 64);
  const std::vector<uint8_t> cube = paint(GdiProfilePalette256(), 100, 0, 255);
  // Six levels lie 255 / 5 = 51 apart, so red 100 is mixed from 51 and 102. Blue 255 is itself a
  // level and fills the whole tile.
  EXPECT_EQ(count(cube, 2, 51) + count(cube, 2, 102), 64);
  EXPECT_EQ(count(cube, 0, 255), 64);
}

TEST_F(DisplayObjectTest, ColourCorrectionReadsSolidBrushesOnly) {
  const ColorSystem::ColorContext context;
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(100, 150, 200);
  COLORREF ref = 0x00123456;
  RIPDitherAddColorCorrection(ref, nullptr, &colour, context);
  // On the 32-bit profile the brush for this colour is solid, so its colour replaces the old
  // value.
  EXPECT_EQ(ref, RGB(100, 150, 200));
  GdiSetDisplayProfile(GdiProfile16Bit());
  ref = 0x00123456;
  RIPDitherAddColorCorrection(ref, nullptr, &colour, context);
  // On 16 bits the same colour gives a pattern brush, which has no single colour to read, so the
  // value passed in stays.
  EXPECT_EQ(ref, 0x00123456u);
  const CLR_COLORSPEC none;
  RIPDitherAddColorCorrection(ref, nullptr, &none, context);
  EXPECT_EQ(ref, 0x00123456u);
}

TEST_F(DisplayObjectTest, HighColourTableIsBuiltOnceUnderConcurrentFirstUse) {
  const ColorSystem::ColorContext context;
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  for (int t = 0; t < 4; ++t) {
    // Each thread uses its own device context, so the library's own state is what they share.
    // Capturing by reference is fine because the threads are joined before made and context go out
    // of scope.
    threads.emplace_back([&] {
      HDC dc = GdiCreateInformationDC(GdiProfile16Bit());
      const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(100, 150, 200);
      HBRUSH brush = RIPCreateDitherBrush(nullptr, dc, &colour, 0, context, 0);
      if (brush) ++made;
      DeleteObject(brush);
      DeleteDC(dc);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(made.load(), 4);
}

// Every allocation of a call made to fail in turn: the call fails cleanly
// (ASan sees leaks) or, where band images failed, draws the same picture
// from a smaller budget.
TEST_P(DisplayRoadTest, AllocationFailuresFailCleanly) {
  DisplayPtr display(RIPInitializeDisplay());
  TiledImagePtr image = Pattern(R_IMG_RGB24, 60, 40);
  TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, 60, 40);
  std::vector<uint8_t> coverage(60 * 40);
  for (size_t i = 0; i < coverage.size(); ++i) coverage[i] = uint8_t(i * 5);
  ASSERT_TRUE(WriteImagePixels(mask.get(), coverage));
  const CLR_COLORSPEC none;
  // Held as a plain pointer, so it is shut down by hand once the calls are done.
  _RDISPLAY* over = RIPInitializeDisplay();
  ASSERT_NE(over, nullptr);
  RIPSetCheckerboardColors(over, &none, &none);
  // The 60 x 40 image is enlarged to 90 x 60 and the paint rectangle is 10 pixels wider and
  // higher, so each run goes through the bleed, a stretch and the bands.
  const RECT dest = Dc(0, 0, 89, 59), paint = Dc(0, 0, 99, 69);
  struct Call {
    const char* name;
    _RDISPLAY* display;
    _RIMAGE* mask;
    bool skia;
  } calls[] = {{"plain", display.get(), nullptr, false},
               {"board", display.get(), mask.get(), false},
               {"over gdi", over, mask.get(), false},
               {"over skia", over, mask.get(), true}};
  for (const Call& c : calls) {
    // Every run gets a new device and canvas. Pixels from a run that failed halfway therefore
    // can't end up in the next result.
    auto run = [&](std::vector<uint8_t>* out) {
      Device gdi(100, 70);
      Canvas sk(100, 70);
      const int result = RIPDisplay(nullptr, c.display, c.skia ? sk.dc : gdi.dc, image.get(),
                                    c.mask, &paint, &dest, nullptr);
      *out = c.skia ? sk.Pixels() : gdi.Pixels();
      return result;
    };
    std::vector<uint8_t> reference, got;
    ASSERT_NE(run(&reference), 0) << c.name;
    for (int k = 0;; ++k) {
      FailAllocations(1, k);
      const int result = run(&got);
      const bool reached = PendingAllocationFailures() == 0;
      FailAllocations(0);
      // The failure is still pending, so the call made no more than k allocations and each of them
      // has had its turn.
      if (!reached) break;
      // A run may get over the failure by using a smaller budget, but then its pixels must equal
      // the reference. A result of 0 is accepted whatever was drawn before.
      if (result != 0) {
        EXPECT_EQ(got, reference) << c.name << " allocation " << k;
      }
    }
  }
  RIPShutdownDisplay(over);
  // Three rounds at most. If creating a display needs fewer allocations, the failure stays pending
  // and the display may be valid, so null is expected just when the failure was reached.
  for (int k = 0; k < 3; ++k) {
    FailAllocations(1, k);
    _RDISPLAY* d = RIPInitializeDisplay();
    const bool reached = PendingAllocationFailures() == 0;
    FailAllocations(0);
    if (reached) {
      EXPECT_EQ(d, nullptr);
    }
    // Runs for a null display as well, so shutting down null has to do nothing.
    RIPShutdownDisplay(d);
  }
  HDC dc = GdiCreateInformationDC(GdiProfile16Bit());
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(100, 150, 200);
  // Switched on after the device context was made, so that its creation can't be what fails.
  FailAllocations(1, 0);
  HBRUSH brush = RIPCreateDitherBrush(nullptr, dc, &colour, 0, ColorSystem::ColorContext(), 0);
  FailAllocations(0);
  EXPECT_EQ(brush, nullptr);
  DeleteDC(dc);
}

// The TEST_P cases need this instantiation to run. The DisplayObjectTest cases are TEST_F and run
// without it.
QMKRIP_INSTANTIATE_TILED_SHARED(DisplayRoadTest);

}  // namespace
