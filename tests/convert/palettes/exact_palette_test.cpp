// Exact palettes: the limit, the key order of the entries and the round
// trip into a paletted image, untiled and tiled.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

using qmkrip_test::TiledImagePtr;
using Bytes = std::vector<uint8_t>;

// Default-constructed and shared by the RIPCreateExactPalettedImage calls below, none of which
// sets anything on it.
const ColorSystem::ColorContext kContext;

class ExactPaletteTest : public qmkrip_test::TiledTest {
 protected:
  // An image of `type` whose pixels cycle through `colours` distinct values.
  TiledImagePtr Image(uint32_t type, int colours, Bytes* pixels) {
    const int w = 210, h = 150;
    TiledImagePtr image = NewImage(type, w, h);
    const int bytes = type == R_IMG_RGB24 ? 3 : 4;
    pixels->assign(static_cast<size_t>(w) * h * bytes, 0);
    // The seed depends on type and colour count alone, so a failing case repeats with the same
    // pixels.
    std::mt19937 rng(static_cast<uint32_t>(type * 31 + colours));
    std::vector<uint32_t> values(static_cast<size_t>(colours));
    for (int i = 0; i < colours; ++i) {
      // The multiplier is odd, so distinct i give distinct products modulo 2^32 and also modulo
      // 2^24. The colours therefore stay distinct when only three bytes are stored or when the
      // alpha byte is forced to 0xFF.
      values[static_cast<size_t>(i)] = static_cast<uint32_t>(i) * 2654435761u;
      // Opaque alpha for the alpha types.
      if (type == R_IMG_RGBA32 || type == R_IMG_BGRA32)
        values[static_cast<size_t>(i)] |= 0xFF000000u;
    }
    for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
      // Groups of three pixels choose at random between two neighbouring values, and the modulo
      // wraps the last value to the first. The 31500 pixels make 10500 groups, which is 52 full
      // cycles of 200 colours, enough for each colour to occur.
      const uint32_t v = values[(p / 3 + rng() % 2) % static_cast<size_t>(colours)];
      std::memcpy(&(*pixels)[p * bytes], &v, static_cast<size_t>(bytes));
    }
    EXPECT_TRUE(qmkrip_test::WriteImagePixels(image.get(), *pixels));
    return image;
  }
};

TEST_P(ExactPaletteTest, LimitAndRoundTrip) {
  for (uint32_t type : {R_IMG_RGB24, R_IMG_RGBA32, R_IMG_BGRA32, R_IMG_CMYK32}) {
    Bytes px;
    TiledImagePtr image = Image(type, 200, &px);
    // A marker address that is never dereferenced. It shows that the refused call leaves the
    // output pointer alone.
    __RPALETTE* pal = reinterpret_cast<__RPALETTE*>(1);
    EXPECT_EQ(RIPCreateExactPalette(image.get(), &pal, 199), 0);
    EXPECT_EQ(pal, reinterpret_cast<__RPALETTE*>(1));  // nothing stored
    // A null output pointer turns the call into a pure check: 200 colours fit a limit of 200,
    // while the limit of 199 above fails by one.
    EXPECT_EQ(RIPCreateExactPalette(image.get(), nullptr, 200), 1);
    EXPECT_EQ(RIPCreateExactPalette(image.get(), nullptr, 0), 0);
    pal = nullptr;
    // The limit is only an upper bound: the palette has 200 entries, not 100000.
    ASSERT_EQ(RIPCreateExactPalette(image.get(), &pal, 100000), 1);
    ASSERT_NE(pal, nullptr);
    ASSERT_EQ(pal->count, 200);
    EXPECT_EQ(pal->palType, type == R_IMG_CMYK32 ? R_PAL_CMYK : R_PAL_COLOR);
    // Success hands `pal` to the image, so this test never destroys it and reads it only while
    // `paletted` is alive.
    TiledImagePtr paletted(RIPCreateExactPalettedImage(image.get(), pal, kContext));
    ASSERT_NE(paletted, nullptr);
    EXPECT_EQ(paletted->palette, pal);  // owned by the image now
    const Bytes idx = qmkrip_test::ReadImagePixels(paletted.get());
    const int bytes = type == R_IMG_RGB24 ? 3 : 4;
    uint32_t previous = 0;
    for (int i = 0; i < pal->count; ++i) {
      // Entries ascend by key.
      uint32_t key;
      if (type == R_IMG_CMYK32) {
        CMYKDATA e;
        ASSERT_EQ(RIPGetPaletteEntry(pal, &e, static_cast<uint16_t>(i)), 1);
        std::memcpy(&key, &e, 4);
      } else {
        uint8_t r, g, b;
        ASSERT_EQ(RIPGetPaletteEntry(pal, &r, &g, &b, static_cast<uint16_t>(i)), 1);
        // The key follows the byte order in memory: R is lowest for RGBA, B is lowest for the
        // other two types. Pure red 255 is 0x0000FF in the first case and 0xFF0000 in the second.
        // Alpha is left out because it is the same for all pixels.
        key = type == R_IMG_RGBA32 ? r | g << 8 | b << 16 : b | g << 8 | r << 16;
      }
      // The strict comparison also rules out duplicate entries. Entry 0 is skipped because its key
      // may be 0, as the first generated colour is.
      if (i > 0) { EXPECT_GT(key, previous); }
      previous = key;
    }
    // Each index must lead back to the source pixel, so a wrong index fails even when the palette
    // itself is right.
    for (size_t p = 0; p < idx.size(); ++p) {
      const uint8_t* pixel = &px[p * bytes];
      uint8_t r, g, b;
      if (type == R_IMG_CMYK32) {
        CMYKDATA e;
        ASSERT_EQ(RIPGetPaletteEntry(pal, &e, idx[p]), 1);
        ASSERT_EQ(std::memcmp(&e, pixel, 4), 0) << p;
        continue;
      }
      ASSERT_EQ(RIPGetPaletteEntry(pal, &r, &g, &b, idx[p]), 1);
      if (type == R_IMG_RGBA32) {
        ASSERT_EQ((Bytes{r, g, b}), (Bytes{pixel[0], pixel[1], pixel[2]})) << p;
      } else {
        ASSERT_EQ((Bytes{b, g, r}), (Bytes{pixel[0], pixel[1], pixel[2]})) << p;
      }
    }
  }
}

TEST_P(ExactPaletteTest, KeysOutsideThePalette) {
  // RGBA below full alpha finds the next larger key; a key above every
  // entry gets the entry count modulo 256.
  TiledImagePtr image = NewImage(R_IMG_RGBA32, 4, 1);
  Bytes px{10, 20, 30, 255, 10, 20, 30, 100, 200, 0, 0, 255, 250, 250, 250, 255};
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), px));
  __RPALETTE* pal = RIPCreatePalette(R_PAL_COLOR, 2);
  // In ascending key order (RGBA keys hold R lowest, B above G).
  RIPSetPaletteEntry(pal, 0, 200, 0, 0);
  // With full alpha the keys are 0xFF0000C8 for entry 0 and 0xFF1E140A for entry 1. The pixel with
  // alpha 100 has key 0x641E140A, below both.
  RIPSetPaletteEntry(pal, 1, 10, 20, 30);
  TiledImagePtr paletted(RIPCreateExactPalettedImage(image.get(), pal, kContext));
  ASSERT_NE(paletted, nullptr);
  // (10,20,30,255) is entry 1; with alpha 100 its key lies below both
  // entries, so entry 0; (200,0,0) is entry 0; (250,250,250) lies above
  // both: 2 % 256.
  EXPECT_EQ(qmkrip_test::ReadImagePixels(paletted.get()), (Bytes{1, 0, 0, 2}));
}

TEST_P(ExactPaletteTest, GrayAndLabHavePalettesOnly) {
  CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(77);
  // The image is filled with one gray, so a limit of 1 is just enough.
  TiledImagePtr g = NewImage(R_IMG_GRAY8, 300, 100, &gray);
  __RPALETTE* pal = nullptr;
  ASSERT_EQ(RIPCreateExactPalette(g.get(), &pal, 1), 1);
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(pal->palType, R_PAL_COLORSPEC);
  CLR_COLORSPEC entry;
  ASSERT_EQ(RIPGetPaletteEntry(pal, entry, 0), 1);
  EXPECT_EQ(entry.GetType(), CLR_COLORSPEC::kTypeGray);
  EXPECT_EQ(entry.GetGray(), 77);
  // The refusal leaves `pal` with the caller, which is why it is destroyed right after.
  EXPECT_EQ(RIPCreateExactPalettedImage(g.get(), pal, kContext), nullptr);
  RIPDestroyPalette(pal);
  TiledImagePtr lab = NewImage(R_IMG_LAB24, 80, 80);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(lab.get(), Bytes(80 * 80 * 3, 9)));
  // Cleared so that the check after the call proves a new palette was stored, not the address just
  // destroyed.
  pal = nullptr;
  ASSERT_EQ(RIPCreateExactPalette(lab.get(), &pal, 4), 1);
  ASSERT_NE(pal, nullptr);
  ASSERT_EQ(RIPGetPaletteEntry(pal, entry, 0), 1);
  EXPECT_EQ(entry.GetType(), CLR_COLORSPEC::kTypeLab255);
  RIPDestroyPalette(pal);
  // Refused types and palettes; the palette stays the caller's.
  TiledImagePtr bits = NewImage(R_IMG_BW1, 16, 16);
  EXPECT_EQ(RIPCreateExactPalette(bits.get(), nullptr, 10), 0);
  EXPECT_EQ(RIPCreateExactPalette(nullptr, nullptr, 10), 0);
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, 16, 16);
  EXPECT_EQ(RIPCreateExactPalettedImage(rgb.get(), nullptr, kContext), nullptr);
  // The palette kind has to suit the image: CMYK entries are refused for RGB pixels.
  __RPALETTE* cmyk = RIPCreatePalette(R_PAL_CMYK, 2);
  EXPECT_EQ(RIPCreateExactPalettedImage(rgb.get(), cmyk, kContext), nullptr);
  RIPDestroyPalette(cmyk);
}

// Supplies the parameters of the TEST_P cases above, which do not run without an instantiation.
QMKRIP_INSTANTIATE_TILED_SHARED(ExactPaletteTest);

}  // namespace
