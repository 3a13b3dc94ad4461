// Images exchanged with GDI+ bitmaps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/gdiplus_bitmap.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

using namespace Gdiplus;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Rows of the bitmap, top row first, each trimmed to `rowBytes`.
std::vector<uint8_t> Rows(Bitmap& b, size_t rowBytes) {
  BitmapData d{};
  // A null rectangle locks the whole bitmap, and asking for its own pixel format means GDI+ hands
  // over the bytes without converting them.
  EXPECT_EQ(b.LockBits(nullptr, ImageLockModeRead, b.GetPixelFormat(), &d), Ok);
  std::vector<uint8_t> out;
  for (UINT y = 0; y < d.Height; ++y) {
    // Stride is the distance between row starts and includes padding: three 24-bit pixels take 9
    // bytes but the row occupies 12. Copying only rowBytes keeps the padding out of comparisons.
    const auto* row = static_cast<const uint8_t*>(d.Scan0) + size_t(y) * d.Stride;
    out.insert(out.end(), row, row + rowBytes);
  }
  b.UnlockBits(&d);
  return out;
}

void Write(Bitmap& b, const std::vector<uint8_t>& rows, size_t rowBytes) {
  BitmapData d{};
  // `rows` has to hold Height * rowBytes bytes, packed without padding. ASSERT_EQ returns from
  // this helper alone, so a failed lock is recorded but the calling test goes on.
  ASSERT_EQ(b.LockBits(nullptr, ImageLockModeWrite, b.GetPixelFormat(), &d), Ok);
  for (UINT y = 0; y < d.Height; ++y) {
    std::memcpy(static_cast<uint8_t*>(d.Scan0) + size_t(y) * d.Stride, &rows[y * rowBytes], rowBytes);
  }
  b.UnlockBits(&d);
}

// Image rows bottom-up reversed into top-down order.
std::vector<uint8_t> TopDown(const std::vector<uint8_t>& bottomUp, size_t rowBytes) {
  std::vector<uint8_t> out;
  // The decrement sits in the condition so the unsigned counter never gets used after wrapping:
  // two rows give r = 1, then 0, then the loop ends.
  for (size_t r = bottomUp.size() / rowBytes; r-- > 0;) {
    out.insert(out.end(), bottomUp.begin() + r * rowBytes, bottomUp.begin() + (r + 1) * rowBytes);
  }
  return out;
}

class GdiplusBitmapTest : public qmkrip_test::TiledTest {};

TEST_P(GdiplusBitmapTest, BitmapsBecomeImages) {
  Bitmap rgb(3, 2, PixelFormat24bppRGB);
  // Two rows of three pixels in B, G, R order, so the first pixel, 0, 0, 255, is pure red.
  Write(rgb, {0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 9);
  TiledImagePtr image(CreateRimageFromBitmap(&rgb));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->type, uint32_t{R_IMG_RGB24});
  // This is 96 dots per inch in pixels per kilometre: 96 / 0.0254 * 1000 = 3779527.6, rounded up.
  EXPECT_EQ(image->xPelsPerKM, 3779528u);
  // Image rows run bottom-up, so the bitmap's second row comes back first.
  EXPECT_EQ(ReadImagePixels(image.get()),
            (std::vector<uint8_t>{7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 255, 1, 2, 3, 4, 5, 6}));

  // Premultiplied alpha is cloned to straight alpha: colour plus alpha image.
  Bitmap pargb(2, 1, PixelFormat32bppPARGB);
  Write(pargb, {50, 60, 100, 200, 9, 9, 9, 0}, 8);
  TiledImagePtr alpha(CreateRimageFromBitmap(&pargb));
  ASSERT_NE(alpha, nullptr);
  ASSERT_NE(alpha->alpha, nullptr);
  EXPECT_EQ(ReadImagePixels(alpha->alpha), (std::vector<uint8_t>{200, 0}));
  // Dividing by alpha 200 undoes the premultiplication: 50 * 255 / 200 = 63.75 gives 64, 60 gives
  // 76.5 and so 77, 100 gives 127.5 and so 128. The pixel with alpha 0 loses its 9s and becomes
  // black.
  EXPECT_EQ(ReadImagePixels(alpha.get()), (std::vector<uint8_t>{64, 77, 128, 0, 0, 0}));

  // Palettes: opaque black and white, a grey-flagged one.
  for (UINT flags : {0u, UINT{PaletteFlagsGrayScale}}) {
    Bitmap indexed(8, 1, PixelFormat8bppIndexed);
    // ColorPalette declares room for one entry only, so the buffer is sized by hand: 8 bytes for
    // Flags and Count plus 4 for each of two entries.
    std::vector<uint8_t> block(8 + 4 * 2);
    auto* p = reinterpret_cast<ColorPalette*>(block.data());
    p->Flags = flags, p->Count = 2, p->Entries[0] = 0xFF000000u, p->Entries[1] = 0xFFFFFFFFu;
    ASSERT_EQ(indexed.SetPalette(p), Ok);
    Write(indexed, {0, 1, 1, 0, 1, 0, 0, 1}, 8);
    TiledImagePtr pal(CreateRimageFromBitmap(&indexed));
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(pal->type, uint32_t{R_IMG_PALETTED});
    EXPECT_EQ(RIPGetPaletteType(pal->palette), flags ? R_PAL_GRAY : R_PAL_BW);
    EXPECT_EQ(ReadImagePixels(pal.get()), (std::vector<uint8_t>{0, 1, 1, 0, 1, 0, 0, 1}));
  }
  EXPECT_EQ(CreateRimageFromBitmap(nullptr), nullptr);
}

TEST_P(GdiplusBitmapTest, ImagesBecomeBitmaps) {
  TiledImagePtr bgra = NewImage(R_IMG_BGRA32, 70, 60);
  std::vector<uint8_t> pixels = ReadImagePixels(bgra.get());
  // Row r starts with r * 1961 modulo 256, which is r * 169. As 169 is odd, all 60 rows start with
  // different bytes and a wrong row order shows.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 280);
  ASSERT_TRUE(WriteImagePixels(bgra.get(), pixels));
  std::unique_ptr<Bitmap> b = CreateBitmapFromRimage(bgra.get(), false);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetPixelFormat(), PixelFormat32bppARGB);
  EXPECT_EQ(Rows(*b, 280), TopDown(pixels, 280));
  EXPECT_EQ(b->GetLastStatus(), Ok);

  bgra->type = R_IMG_RGBA32;  // the same bytes read as R, G, B, A
  std::unique_ptr<Bitmap> rgba = CreateBitmapFromRimage(bgra.get(), false);
  // The type goes back before the assertions, so the image also has its own type again if one of
  // them ends the test.
  bgra->type = R_IMG_BGRA32;
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(rgba->GetPixelFormat(), PixelFormat32bppRGB);
  std::vector<uint8_t> swapped = TopDown(pixels, 280);
  for (size_t i = 0; i < swapped.size(); i += 4) std::swap(swapped[i], swapped[i + 2]);
  EXPECT_EQ(Rows(*rgba, 280), swapped);

  // RGB with an alpha image: colour and alpha merged, transparent pixels
  // cleared on request.
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, 2, 1);
  ASSERT_TRUE(WriteImagePixels(rgb.get(), {10, 20, 30, 40, 50, 60}));
  TiledImagePtr cover = NewImage(R_IMG_SOFTMASK, 2, 1);
  ASSERT_TRUE(WriteImagePixels(cover.get(), {0, 128}));
  const RECT rect{0, 0, 1, 0};
  // release() gives up ownership because the colour image holds the mask as its alpha from here
  // on. The rectangle's edges are inclusive: columns 0 to 1 of row 0.
  RIPSetAlpha(nullptr, nullptr, rgb.get(), cover.release(), &rect);
  for (bool clear : {false, true}) {
    std::unique_ptr<Bitmap> merged = CreateBitmapFromRimage(rgb.get(), clear);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->GetPixelFormat(), PixelFormat32bppARGB);
    EXPECT_EQ(Rows(*merged, 8), (clear ? std::vector<uint8_t>{0, 0, 0, 0, 40, 50, 60, 128}
                                       : std::vector<uint8_t>{10, 20, 30, 0, 40, 50, 60, 128}));
  }

  // Gray: 8-bit indices over an opaque grey ramp; 16-bit gray through RGB.
  TiledImagePtr grey = NewImage(R_IMG_GRAY8, 3, 1);
  ASSERT_TRUE(WriteImagePixels(grey.get(), {5, 100, 250}));
  std::unique_ptr<Bitmap> g = CreateBitmapFromRimage(grey.get(), false);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->GetPixelFormat(), PixelFormat8bppIndexed);
  EXPECT_EQ(Rows(*g, 3), (std::vector<uint8_t>{5, 100, 250}));
  // GetPaletteSize counts bytes, header included, so it can size the buffer directly.
  std::vector<uint8_t> block(g->GetPaletteSize());
  auto* p = reinterpret_cast<ColorPalette*>(block.data());
  ASSERT_EQ(g->GetPalette(p, INT(block.size())), Ok);
  EXPECT_EQ(p->Count, 256u);
  EXPECT_EQ(p->Entries[100], 0xFF646464u);
  TiledImagePtr deep = NewImage(R_IMG_GRAY16, 2, 1);
  std::unique_ptr<Bitmap> d = CreateBitmapFromRimage(deep.get(), false);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetPixelFormat(), PixelFormat24bppRGB);

  // Round trip of a paletted image.
  TiledImagePtr sys = NewImage(R_IMG_SYSPAL8, 9, 4);
  std::vector<uint8_t> idx = ReadImagePixels(sys.get());
  // The 36 indices are all different, from 0 to 35 * 5 = 175, so a misplaced pixel can't go
  // unnoticed.
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t(i * 5 % 236);
  ASSERT_TRUE(WriteImagePixels(sys.get(), idx));
  std::unique_ptr<Bitmap> pb = CreateBitmapFromRimage(sys.get(), false);
  ASSERT_NE(pb, nullptr);
  TiledImagePtr back(CreateRimageFromBitmap(pb.get()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ReadImagePixels(back.get()), idx);
  EXPECT_EQ(CreateBitmapFromRimage(nullptr, false), nullptr);
}

QMKRIP_INSTANTIATE_TILED_SHARED(GdiplusBitmapTest);

}  // namespace
