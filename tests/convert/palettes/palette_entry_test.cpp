// Conversions into paletted images through the conversion entry and the
// piece drivers: which kernel a render type, depth and palette reach, the
// relabelled gray destination, equal palettes kept bit for bit, tiled and
// split conversions against one piece and one thread, and bad input.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "convert/palette_dither.h"
#include "core/mt/cpu_count.h"
#include "core/palette/palette_internal.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

struct PaletteDeleter {
  void operator()(__RPALETTE* p) const { RIPDestroyPalette(p); }
};
using PalettePtr = std::unique_ptr<__RPALETTE, PaletteDeleter>;
struct RSDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};
using RSPtr = std::unique_ptr<_RS, RSDeleter>;

PalettePtr RandomPalette(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  PalettePtr p(RIPCreatePalette(R_PAL_COLOR, static_cast<int16_t>(count)));
  if (p) {
    RGBDATA* e = PaletteRGBEntries(p.get());
    for (int i = 0; i < count; ++i) e[i] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  }
  return p;
}

RSPtr RenderState(uint32_t renderType) {
  RSPtr rs(RIPCreateRS());
  if (rs) RIPSetRenderType(rs.get(), renderType);
  return rs;
}

Bytes RandomPixels(_RIMAGE* image, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes pixels = ReadImagePixels(image);
  for (uint8_t& b : pixels) b = static_cast<uint8_t>(rng());
  return pixels;
}

// A picture with smooth areas and edges, so that dithering has work to do.
Bytes PicturePixels(_RIMAGE* image) {
  Bytes pixels = ReadImagePixels(image);
  std::mt19937 rng(5);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<uint8_t>((i * 7 / 5) % 256 ^ ((i / 997) & 1 ? rng() & 15 : 0));
  }
  return pixels;
}

class PaletteEntryTest : public qmkrip_test::TiledTest {
 protected:
  void TearDown() override {
    SetForcedCPUCount(0);
    qmkrip_test::TiledTest::TearDown();
  }
  // A paletted image asking for tiles (or one buffer with tiling mode 2).
  TiledImagePtr NewPaletted(__RPALETTE* palette, int bits, int w, int h, uint32_t tiling = 1) {
    TiledImagePtr image(
        RIPCreatePalettedImageEx2(palette, w, h, bits, 1, 3780, 3780, tiling, nullptr, nullptr));
    return tiling == 1 ? Shared(std::move(image)) : std::move(image);
  }
  TiledImagePtr NewOneBuffer(uint32_t type, int w, int h) {
    return TiledImagePtr(RIPCreateImageEx2(type, w, h, 3780, 3780, 2, nullptr, nullptr));
  }
};

// One destination kind of the table below.
struct Destination {
  const char* name;
  uint32_t type;
  int bits;
  __RPALETTE* palette;
};

// Every source type into every kind of paletted destination with render
// types 1, 3 and 6: a tiled destination gives the bytes and the result of a
// destination in one buffer for an area starting at multiples of 8.
TEST_P(PaletteEntryTest, TiledDestinationsMatchOneBuffer) {
  PalettePtr system(RIPCreatePalette(R_PAL_SYSTEM, 236));
  PalettePtr sixteen(RIPCreatePalette(R_PAL_16COLOR, 16));
  PalettePtr any = RandomPalette(200, 1), any16 = RandomPalette(16, 2), pair = RandomPalette(2, 3);
  PalettePtr source = RandomPalette(60, 4);
  const Destination destinations[] = {{"system", R_IMG_PALETTED, 8, system.get()},
                                      {"any", R_IMG_GRAYPAL8, 8, any.get()},
                                      {"sixteen", R_IMG_PALETTED, 4, sixteen.get()},
                                      {"any16", R_IMG_PALETTED, 4, any16.get()},
                                      {"pair", R_IMG_PALETTED, 1, pair.get()}};
  const uint32_t sources[] = {R_IMG_RGB24, R_IMG_RGBA32, R_IMG_BGRA32, R_IMG_GRAY8,
                              R_IMG_SPOT8, R_IMG_CMYK32, R_IMG_LAB24,  R_IMG_BW1,
                              R_IMG_RGB48, R_IMG_GRAY16, R_IMG_CMYK64, R_IMG_PALETTED};
  // Across tile columns and rows; the halves of a split start at x = 312.
  const int w = 608, h = 300, ax = 8, ay = 248;
  for (uint32_t from : sources) {
    // Sources in one buffer: pieces break only at destination tiles.
    TiledImagePtr src = from == R_IMG_PALETTED ? NewPaletted(source.get(), 8, w + 20, h + 10, 2)
                                               : NewOneBuffer(from, w + 20, h + 10);
    ASSERT_TRUE(src);
    ASSERT_TRUE(WriteImagePixels(src.get(), PicturePixels(src.get())));
    for (const Destination& to : destinations) {
      for (uint32_t renderType : {R_RENDER_NONE, R_RENDER_ORDERED, R_RENDER_ORDERED_PLAIN}) {
        SCOPED_TRACE(testing::Message()
                     << "type " << from << " into " << to.name << " render type " << renderType);
        RSPtr rs = RenderState(renderType);
        TiledImagePtr ref = NewPaletted(to.palette, to.bits, w + 16, h + 256, 2);
        TiledImagePtr dst = NewPaletted(to.palette, to.bits, w + 16, h + 256);
        ASSERT_TRUE(ref && dst);
        ref->type = dst->type = to.type;
        const int a = RIPConvertImageToImage(rs.get(), ref.get(), ax, ay, src.get(), 5, 3, w, h);
        const int b = RIPConvertImageToImage(rs.get(), dst.get(), ax, ay, src.get(), 5, 3, w, h);
        // Render type 3 has no kernel into 4-bit and 1-bit images of
        // ordinary palettes (paletted sources into type 10 of one bit
        // convert with render type 1), render type 6 none into one bit;
        // gray16 sources map to the nearest entry whatever the render type.
        const bool ordinary = to.palette == any16.get() || to.palette == pair.get();
        const bool fails =
            from != R_IMG_GRAY16 && ((renderType == R_RENDER_ORDERED && ordinary &&
                                      !(from == R_IMG_PALETTED && to.bits == 1)) ||
                                     (renderType == R_RENDER_ORDERED_PLAIN && to.bits == 1));
        ASSERT_EQ(a, fails ? 0 : 1);
        ASSERT_EQ(b, a);
        ASSERT_EQ(ReadImagePixels(dst.get()), ReadImagePixels(ref.get()));
        EXPECT_EQ(rs->renderType, renderType);
      }
    }
  }
}

TEST_P(PaletteEntryTest, RenderTypeDecidesTheKernel) {
  PalettePtr sixteen(RIPCreatePalette(R_PAL_16COLOR, 16));
  PalettePtr any = RandomPalette(16, 9), any256 = RandomPalette(256, 10);
  TiledImagePtr rgba = NewImage(R_IMG_RGBA32, 200, 120);
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, 200, 120);
  ASSERT_TRUE(rgba && rgb);
  const Bytes pixels = PicturePixels(rgba.get());
  ASSERT_TRUE(WriteImagePixels(rgba.get(), pixels));
  ASSERT_TRUE(WriteImagePixels(rgb.get(), PicturePixels(rgb.get())));

  // RGBA into 16 colours with render type 3: the 16-colour ordered kernel.
  RSPtr rs = RenderState(R_RENDER_ORDERED);
  TiledImagePtr nibbles = NewPaletted(sixteen.get(), 4, 200, 120);
  ASSERT_EQ(RIPConvertImageToImage(rs.get(), nibbles.get(), 0, 0, rgba.get(), 0, 0, 200, 120), 1);
  Bytes expected((200 / 2) * 120, 0);
  ASSERT_EQ(OrderedDither32To16Colors(rs.get(), nullptr, nullptr, 200, 120, expected.data(), 100,
                                      nullptr, 0, pixels.data(), 800, nullptr, 0, 0, R_IMG_RGBA32),
            1);
  EXPECT_EQ(ReadImagePixels(nibbles.get()), expected);
  // The same into a 4-bit image of an ordinary palette fails, untouched.
  TiledImagePtr other = NewPaletted(any.get(), 4, 200, 120);
  const Bytes before = ReadImagePixels(other.get());
  EXPECT_EQ(RIPConvertImageToImage(rs.get(), other.get(), 0, 0, rgba.get(), 0, 0, 200, 120), 0);
  EXPECT_EQ(ReadImagePixels(other.get()), before);

  // Render types 4 and 5 have no kernel into paletted images.
  TiledImagePtr bytes = NewPaletted(any256.get(), 8, 200, 120);
  for (uint32_t renderType : {R_RENDER_CLUSTERED_4, R_RENDER_CLUSTERED_16}) {
    RSPtr none = RenderState(renderType);
    EXPECT_EQ(RIPConvertImageToImage(none.get(), bytes.get(), 0, 0, rgb.get(), 0, 0, 200, 120), 0);
  }
  // Render type 9 finds no whole-image converter into paletted images and
  // converts as 1.
  RSPtr plain = RenderState(R_RENDER_NONE);
  TiledImagePtr nearest = NewPaletted(any256.get(), 8, 200, 120);
  ASSERT_EQ(RIPConvertImageToImage(plain.get(), nearest.get(), 0, 0, rgb.get(), 0, 0, 200, 120), 1);
  for (uint32_t renderType : {R_RENDER_LOCAL_MEAN}) {
    RSPtr fallback = RenderState(renderType);
    ASSERT_EQ(RIPConvertImageToImage(fallback.get(), bytes.get(), 0, 0, rgb.get(), 0, 0, 200, 120),
              1);
    EXPECT_EQ(ReadImagePixels(bytes.get()), ReadImagePixels(nearest.get()));
    EXPECT_EQ(fallback->renderType, renderType);
  }
}

// The piece drivers on locked tiles of one-buffer images.
TEST_P(PaletteEntryTest, DriversRemapOrDitherPalettedAndGrayPieces) {
  PalettePtr a = RandomPalette(16, 21), b = RandomPalette(200, 22),
             ordinary = RandomPalette(16, 23);
  TiledImagePtr gray = NewOneBuffer(R_IMG_GRAY8, 64, 8);
  TiledImagePtr pal4 = NewPaletted(a.get(), 4, 64, 8, 2);
  TiledImagePtr out4 = NewPaletted(ordinary.get(), 4, 64, 8, 2);
  TiledImagePtr out8 = NewPaletted(b.get(), 8, 64, 8, 2);
  TiledImagePtr ref8 = NewPaletted(b.get(), 8, 64, 8, 2);
  ASSERT_TRUE(gray && pal4 && out4 && out8 && ref8);
  ASSERT_TRUE(WriteImagePixels(gray.get(), RandomPixels(gray.get(), 1)));
  ASSERT_TRUE(WriteImagePixels(pal4.get(), RandomPixels(pal4.get(), 2)));
  const auto tile = [](_RIMAGE* image) {
    WVMTileRef* t = &image->tiles[0][0];
    EXPECT_EQ(RIPLockTile(t), 1);
    return t;
  };
  WVMTileRef *g = tile(gray.get()), *p4 = tile(pal4.get()), *o4 = tile(out4.get()),
             *o8 = tile(out8.get()), *r8 = tile(ref8.get());
  // Gray into 4 bits of an ordinary palette: render type 2 has no kernel.
  RSPtr diffuse = RenderState(R_RENDER_FLOYD_STEINBERG);
  EXPECT_EQ(ConvertGrayToPalettedTile(diffuse.get(), 64, 8, out4.get(), o4, 0, 0, g, 0, 0), 0);
  // A 4-bit source into 8 bits is remapped under render type 2 (the source
  // is shallower), as under 1; under render type 6 it is not dithered.
  RSPtr none = RenderState(R_RENDER_NONE);
  EXPECT_EQ(
      ConvertPalettedToPalettedTile(none.get(), 64, 8, ref8.get(), r8, 0, 0, pal4.get(), p4, 0, 0),
      1);
  EXPECT_EQ(ConvertPalettedToPalettedTile(diffuse.get(), 64, 8, out8.get(), o8, 0, 0, pal4.get(),
                                          p4, 0, 0),
            1);
  RSPtr plain = RenderState(R_RENDER_ORDERED_PLAIN);
  EXPECT_EQ(
      ConvertPalettedToPalettedTile(plain.get(), 64, 8, out8.get(), o8, 0, 0, pal4.get(), p4, 0, 0),
      0);
  for (WVMTileRef* t : {g, p4, o4, o8, r8}) RIPUnlockTile(t);
  EXPECT_EQ(ReadImagePixels(out8.get()), ReadImagePixels(ref8.get()));
}

// Images sharing one palette object, or equal palettes, keep every index
// for every render type, duplicate entries included.
TEST_P(PaletteEntryTest, EqualPalettesKeepEveryIndex) {
  for (int bits : {1, 4, 8}) {
    PalettePtr p = RandomPalette(bits == 1 ? 2 : 16, 31);
    RGBDATA* e = PaletteRGBEntries(p.get());
    e[1] = e[0];  // duplicate entries
    if (bits > 1) e[5] = e[0];
    PalettePtr copy(RIPDuplicatePalette(p.get()));
    ASSERT_TRUE(copy);
    TiledImagePtr src = NewPaletted(p.get(), bits, 700, 300);
    ASSERT_TRUE(src);
    Bytes pixels = RandomPixels(src.get(), 40 + bits);
    qmkrip_test::ClearRowTails(src.get(), pixels);
    if (bits == 8) {
      for (uint8_t& v : pixels) v &= 15;  // indices below the count
    }
    ASSERT_TRUE(WriteImagePixels(src.get(), pixels));
    for (__RPALETTE* palette : {p.get(), copy.get()}) {
      for (uint32_t renderType = 1; renderType <= 9; ++renderType) {
        SCOPED_TRACE(testing::Message() << bits << " bits, render type " << renderType);
        RSPtr rs = RenderState(renderType);
        for (uint32_t type : {R_IMG_PALETTED, R_IMG_GRAYPAL8}) {
          // Between 8-bit images of different types the error-diffusing
          // render types have whole-image converters, which search the
          // palette for every pixel (duplicates fold onto the lowest index).
          const bool diffused = renderType == R_RENDER_FLOYD_STEINBERG ||
                                renderType == R_RENDER_STUCKI || renderType == R_RENDER_JARVIS;
          if (bits == 8 && type != R_IMG_PALETTED && diffused) continue;
          TiledImagePtr dst = NewPaletted(palette, bits, 700, 300);
          ASSERT_TRUE(dst);
          dst->type = type;
          ASSERT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 0, 0, src.get(), 0, 0, 700, 300),
                    1);
          ASSERT_EQ(ReadImagePixels(dst.get()), pixels);
        }
      }
    }
  }
}

// A one-bit source into four bits: clear bits take entry 0's nearest index,
// set bits entry 1's.
TEST_P(PaletteEntryTest, OneBitSourcesMapEntryZeroToClearBits) {
  PalettePtr two(RIPCreatePalette(R_PAL_COLOR, 2));
  RGBDATA* e = PaletteRGBEntries(two.get());
  e[0] = {0, 0, 250};  // red
  e[1] = {250, 0, 0};  // blue
  PalettePtr sixteen(RIPCreatePalette(R_PAL_16COLOR, 16));
  TiledImagePtr src = NewPaletted(two.get(), 1, 16, 2);
  TiledImagePtr dst = NewPaletted(sixteen.get(), 4, 16, 2);
  ASSERT_TRUE(src && dst);
  ASSERT_TRUE(WriteImagePixels(src.get(), Bytes{0xF0, 0x0F, 0x00, 0xFF}));
  RSPtr rs = RenderState(R_RENDER_NONE);
  ASSERT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 0, 0, src.get(), 0, 0, 16, 2), 1);
  const uint8_t red = 9, blue = 12;
  Bytes expected;
  for (uint8_t bits : {0xF0, 0x0F, 0x00, 0xFF}) {
    for (int i = 0; i < 8; i += 2) {
      const uint8_t hi = (bits >> (7 - i)) & 1 ? blue : red,
                    lo = (bits >> (6 - i)) & 1 ? blue : red;
      expected.push_back(uint8_t(hi << 4 | lo));
    }
  }
  EXPECT_EQ(ReadImagePixels(dst.get()), expected);
}

int CancelAfterStart(unsigned position, unsigned, unsigned long long) { return position == 0; }

TEST_P(PaletteEntryTest, GrayIntoAGrayImageWithAPaletteMapsToNearestIndices) {
  PalettePtr p = RandomPalette(40, 51);
  TiledImagePtr src = NewImage(R_IMG_GRAY8, 300, 200);
  TiledImagePtr dst = NewImage(R_IMG_GRAY8, 300, 200);
  ASSERT_TRUE(src && dst);
  const Bytes levels = RandomPixels(src.get(), 52);
  ASSERT_TRUE(WriteImagePixels(src.get(), levels));
  dst->palette = p.get();
  dst->flags |= RIMAGE_FLAG_PALETTE_NOT_OWNED;
  RSPtr rs = RenderState(R_RENDER_FLOYD_STEINBERG);
  ASSERT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 0, 0, src.get(), 0, 0, 300, 200), 1);
  EXPECT_EQ(dst->type, uint32_t{R_IMG_GRAY8});
  EXPECT_EQ(rs->renderType, uint32_t{R_RENDER_FLOYD_STEINBERG});
  const RGBDATA* e = PaletteRGBEntries(p.get());
  const Bytes indices = ReadImagePixels(dst.get());
  for (size_t i = 0; i < levels.size(); i += 97) {
    int best = 0, bestDistance = INT32_MAX;
    for (int k = 0; k < 40; ++k) {
      const int db = e[k].blue - levels[i], dg = e[k].green - levels[i], dr = e[k].red - levels[i];
      const int d = db * db + dg * dg + dr * dr;
      if (d < bestDistance) best = k, bestDistance = d;
    }
    ASSERT_EQ(indices[i], best) << i;
  }
  // A cancelled conversion puts the type and the render type back as well.
  rs->progressProc = CancelAfterStart;
  EXPECT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 0, 0, src.get(), 0, 0, 300, 200), 0);
  EXPECT_EQ(dst->type, uint32_t{R_IMG_GRAY8});
  EXPECT_EQ(rs->renderType, uint32_t{R_RENDER_FLOYD_STEINBERG});
  dst->palette = nullptr;
}

// Areas of more than 90000 pixels into type-16 images run as two halves and
// give the bytes of one thread when the halves start at multiples of 8;
// type-10 images are converted by one thread.
TEST_P(PaletteEntryTest, SplitConversionsGiveTheBytesOfOneThread) {
  PalettePtr p = RandomPalette(256, 61);
  // A source in one buffer: pieces break only at destination tiles.
  TiledImagePtr src = NewOneBuffer(R_IMG_RGB24, 420, 340);
  ASSERT_TRUE(src);
  ASSERT_TRUE(WriteImagePixels(src.get(), PicturePixels(src.get())));
  const auto convert = [&](uint32_t type, uint32_t renderType, int workers, int w) {
    SetForcedCPUCount(workers);
    TiledImagePtr dst = NewPaletted(p.get(), 8, 420, 340);
    EXPECT_TRUE(dst);
    if (!dst) return Bytes{};
    dst->type = type;
    RSPtr rs = RenderState(renderType);
    EXPECT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 8, 8, src.get(), 3, 1, w, 320), 1);
    return ReadImagePixels(dst.get());
  };
  for (uint32_t renderType : {R_RENDER_NONE, R_RENDER_ORDERED, R_RENDER_ORDERED_PLAIN}) {
    SCOPED_TRACE(renderType);
    EXPECT_EQ(convert(R_IMG_GRAYPAL8, renderType, 2, 400),
              convert(R_IMG_GRAYPAL8, renderType, 1, 400));
  }
  // Halves at column 202 would restart the any-palette pattern off the
  // multiples of 8: a type-16 destination shows the split, type 10 does not.
  EXPECT_NE(convert(R_IMG_GRAYPAL8, R_RENDER_ORDERED, 2, 404),
            convert(R_IMG_GRAYPAL8, R_RENDER_ORDERED, 1, 404));
  EXPECT_EQ(convert(R_IMG_PALETTED, R_RENDER_ORDERED, 2, 404),
            convert(R_IMG_PALETTED, R_RENDER_ORDERED, 1, 404));
}

TEST_P(PaletteEntryTest, BadInputFailsWithoutWriting) {
  PalettePtr p = RandomPalette(8, 71);
  TiledImagePtr src = NewImage(R_IMG_RGB24, 64, 32);
  TiledImagePtr dst = NewPaletted(p.get(), 8, 64, 32);
  ASSERT_TRUE(src && dst);
  ASSERT_TRUE(WriteImagePixels(src.get(), RandomPixels(src.get(), 72)));
  const Bytes before = ReadImagePixels(dst.get());
  RSPtr rs = RenderState(R_RENDER_NONE);
  // A paletted destination without a palette.
  __RPALETTE* own = dst->palette;
  dst->palette = nullptr;
  EXPECT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 0, 0, src.get(), 0, 0, 64, 32), 0);
  dst->palette = own;
  EXPECT_EQ(ReadImagePixels(dst.get()), before);
  // A one-bit destination with more than two entries and no dithering.
  PalettePtr pair = RandomPalette(2, 74);
  TiledImagePtr bits = NewPaletted(pair.get(), 1, 64, 32);
  ASSERT_TRUE(bits);
  const Bytes clear = ReadImagePixels(bits.get());
  own = bits->palette;
  bits->palette = p.get();
  EXPECT_EQ(RIPConvertImageToImage(rs.get(), bits.get(), 0, 0, src.get(), 0, 0, 64, 32), 0);
  bits->palette = own;
  EXPECT_EQ(ReadImagePixels(bits.get()), clear);
  // Source indices past the count read entry 0.
  TiledImagePtr indices = NewPaletted(p.get(), 8, 64, 32);
  Bytes high(64 * 32, 200);
  ASSERT_TRUE(WriteImagePixels(indices.get(), high));
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, 64, 32);
  ASSERT_EQ(RIPConvertImageToImage(rs.get(), rgb.get(), 0, 0, indices.get(), 0, 0, 64, 32), 1);
  const RGBDATA& e0 = PaletteRGBEntries(p.get())[0];
  const Bytes colours = ReadImagePixels(rgb.get());
  EXPECT_EQ((Bytes{colours[0], colours[1], colours[2]}), (Bytes{e0.blue, e0.green, e0.red}));
  PalettePtr other = RandomPalette(100, 73);
  TiledImagePtr remapped = NewPaletted(other.get(), 8, 64, 32);
  ASSERT_EQ(RIPConvertImageToImage(rs.get(), remapped.get(), 0, 0, indices.get(), 0, 0, 64, 32), 1);
  TiledImagePtr zero = NewPaletted(p.get(), 8, 64, 32);
  TiledImagePtr zeroRemapped = NewPaletted(other.get(), 8, 64, 32);
  ASSERT_EQ(RIPConvertImageToImage(rs.get(), zeroRemapped.get(), 0, 0, zero.get(), 0, 0, 64, 32),
            1);
  EXPECT_EQ(ReadImagePixels(remapped.get()), ReadImagePixels(zeroRemapped.get()));
}

QMKRIP_INSTANTIATE_TILED_SHARED(PaletteEntryTest);

}  // namespace
