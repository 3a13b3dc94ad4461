// The roads of the conversion entry: equal formats through the fast blit
// (tile blocks shared), the tile road with progress, relabelled and restored
// fields, and bad input.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "convert/convert_internal.h"
#include "core/palette/palette_internal.h"
#include "qmkrip/convert.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::WriteImagePixels;

// Checks which way a conversion takes, by looking at its side effects as well as its pixels.
// Shared tile blocks show that the fast blit ran, while progress calls, counted here through an
// int whose address travels as the callback data, show the tile road. The other tests compare
// return values and pixels before and after the call, and make sure that types and render types
// read the same afterwards. Borrowed palettes and altered fields are put back before the images
// are released.
int CountReports(unsigned, unsigned, unsigned long long data) {
  ++*reinterpret_cast<int*>(static_cast<uintptr_t>(data));
  return 1;
}

class ConvertEntryTest : public qmkrip_test::TiledTest {
 protected:
  // Reading the image first gives a buffer of the right size, whose content is then replaced. The
  // written bytes are returned as the expectation for later. EXPECT is used since an ASSERT can't
  // leave a function that returns a value.
  Bytes Fill(_RIMAGE* image, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes pixels = ReadImagePixels(image);
    for (uint8_t& b : pixels) b = static_cast<uint8_t>(rng());
    EXPECT_TRUE(WriteImagePixels(image, pixels));
    return pixels;
  }
};

TEST_P(ConvertEntryTest, EqualFormatsGoTheFastBlit) {
  for (uint32_t from : {R_IMG_SPOT8, R_IMG_SOFTMASK, R_IMG_GRAY8}) {
    for (uint32_t to : {R_IMG_GRAY8, R_IMG_SPOT8}) {
      qmkrip_test::TiledImagePtr src = NewImage(from, 600, 300);
      qmkrip_test::TiledImagePtr dst = NewImage(to, 600, 300);
      ASSERT_TRUE(src && dst);
      const Bytes pixels = Fill(src.get(), from + to);
      // The areas start at the origin and cover the whole image, so the tiles of both images line
      // up. Only then can a block be shared instead of copied.
      ASSERT_EQ(RIPConvertImageToImage(nullptr, dst.get(), 0, 0, src.get(), 0, 0, 600, 300), 1);
      EXPECT_EQ(ReadImagePixels(dst.get()), pixels);
      // Whole tiles are shared, not copied.
      if (tiled()) { EXPECT_EQ(dst->tiles[0][0].block, src->tiles[0][0].block); }
    }
  }
}

TEST_P(ConvertEntryTest, RGBWithARenderStateGoesTheTileRoadWithProgress) {
  qmkrip_test::TiledImagePtr src = NewImage(R_IMG_RGB24, 400, 300);
  qmkrip_test::TiledImagePtr quiet = NewImage(R_IMG_RGB24, 400, 300);
  qmkrip_test::TiledImagePtr loud = NewImage(R_IMG_RGB24, 400, 300);
  ASSERT_TRUE(src && quiet && loud);
  const Bytes pixels = Fill(src.get(), 1);
  _RS* rs = RIPCreateRS();
  int reports = 0;
  rs->progressProc = CountReports;
  // The counter has to outlive the conversion, because the callback writes through this address.
  rs->progressData = reinterpret_cast<uintptr_t>(&reports);
  ASSERT_EQ(RIPConvertImageToImage(nullptr, quiet.get(), 0, 0, src.get(), 0, 0, 400, 300), 1);
  EXPECT_EQ(reports, 0);
  ASSERT_EQ(RIPConvertImageToImage(rs, loud.get(), 0, 0, src.get(), 0, 0, 400, 300), 1);
  EXPECT_GT(reports, 0);
  EXPECT_EQ(ReadImagePixels(quiet.get()), pixels);
  EXPECT_EQ(ReadImagePixels(loud.get()), pixels);
  if (tiled()) {
    EXPECT_EQ(quiet->tiles[0][0].block, src->tiles[0][0].block);
    // The tile road writes pixels into the destination's own blocks, so equal content must not
    // come from a shared block.
    EXPECT_NE(loud->tiles[0][0].block, src->tiles[0][0].block);
  }
  RIPDestroyRS(rs);
}

TEST_P(ConvertEntryTest, FloatRangesThatDifferAreRescaled) {
  qmkrip_test::TiledImagePtr src = NewImage(R_IMG_FLOAT32, 300, 200);
  qmkrip_test::TiledImagePtr dst = NewImage(R_IMG_FLOAT32, 300, 200);
  ASSERT_TRUE(src && dst);
  Bytes values(300 * 200 * 4);
  for (size_t i = 0; i < values.size() / 4; ++i) {
    // The values repeat from 0.00 to 1.00 in steps of 0.01, so pixel 100 holds exactly 1.0, the
    // value checked below at byte 400.
    const float f = static_cast<float>(i % 101) / 100.0f;
    std::memcpy(&values[i * 4], &f, 4);
  }
  ASSERT_TRUE(WriteImagePixels(src.get(), values));
  for (const auto& [lo, hi] : {std::pair{0.0f, 2.0f}, std::pair{-1.0f, 1.0f}}) {
    dst->minFloat = lo;
    dst->maxFloat = hi;
    ASSERT_EQ(RIPConvertImageToImage(nullptr, dst.get(), 0, 0, src.get(), 0, 0, 300, 200), 1);
    const Bytes got = ReadImagePixels(dst.get());
    float f;
    std::memcpy(&f, &got[100 * 4], 4);  // source value 1.0
    // The top of the source range must land exactly on the top of the new range, without a
    // rounding error: 2.0 in the first round and 1.0 in the second.
    EXPECT_EQ(f, hi);
  }
}

TEST_P(ConvertEntryTest, SameImageAndBadInputFailWithNothingWritten) {
  qmkrip_test::TiledImagePtr a = NewImage(R_IMG_RGB24, 300, 200);
  qmkrip_test::TiledImagePtr b = NewImage(R_IMG_GRAY8, 300, 200);
  ASSERT_TRUE(a && b);
  Fill(a.get(), 3);
  const Bytes before = Fill(b.get(), 4);
  _RS* rs = RIPCreateRS();
  RIPSetRenderType(rs, R_RENDER_FLOYD_STEINBERG);
  // Source and destination may not be the same image, even where the two rectangles are only
  // shifted against each other.
  EXPECT_EQ(RIPConvertImageToImage(rs, a.get(), 0, 0, a.get(), 5, 5, 10, 10), 0);
  EXPECT_EQ(RIPConvertImageToImage(rs, b.get(), 0, 0, b.get(), 5, 5, 10, 10), 0);
  EXPECT_EQ(RIPConvertImageToImage(rs, nullptr, 0, 0, a.get(), 0, 0, 10, 10), 0);
  EXPECT_EQ(RIPConvertImageToImage(rs, b.get(), 0, 0, nullptr, 0, 0, 10, 10), 0);
  // Nothing to do on the tile road: 1.
  for (const auto& r :
       {std::array<int, 4>{0, 0, 0, 10}, {0, 0, -5, 10}, {400, 0, 10, 10}, {0, -300, 10, 10}}) {
    EXPECT_EQ(RIPConvertImageToImage(rs, b.get(), r[0], r[1], a.get(), 0, 0, r[2], r[3]), 1);
  }
  // Here the source rectangle lies outside its image, from column -1000 to -901, which also leaves
  // nothing to convert.
  EXPECT_EQ(RIPConvertImageToImage(rs, b.get(), 0, 0, a.get(), -1000, 0, 100, 100), 1);
  // A type outside the conversion classes.
  const uint32_t type = a->type;
  // GetConvertTypeIndex has no class for 18. The real type is put back right after the call, as
  // the image is used again and released later.
  a->type = 18;
  EXPECT_EQ(RIPConvertImageToImage(rs, b.get(), 0, 0, a.get(), 0, 0, 100, 100), 0);
  a->type = type;
  // One comparison covers the calls so far: neither the refused nor the empty ones may have
  // changed a byte.
  EXPECT_EQ(ReadImagePixels(b.get()), before);
  EXPECT_EQ(a->type, uint32_t{R_IMG_RGB24});
  EXPECT_EQ(b->type, uint32_t{R_IMG_GRAY8});
  EXPECT_EQ(rs->renderType, uint32_t{R_RENDER_FLOYD_STEINBERG});
  // Pairs without conversion.
  qmkrip_test::TiledImagePtr f = NewImage(R_IMG_FLOAT32, 300, 200);
  qmkrip_test::TiledImagePtr wide = NewImage(R_IMG_CMYK64, 300, 200);
  ASSERT_TRUE(f && wide);
  EXPECT_EQ(RIPConvertImageToImage(rs, a.get(), 0, 0, f.get(), 0, 0, 100, 100), 0);
  EXPECT_EQ(RIPConvertImageToImage(rs, f.get(), 0, 0, wide.get(), 0, 0, 100, 100), 0);
  // Images without pixel memory, and a paletted depth without conversion.
  qmkrip_test::TiledImagePtr header(RIPCreateImageHeader(R_IMG_RGB24, 300, 200, 0, 0, nullptr));
  ASSERT_TRUE(header);
  EXPECT_EQ(RIPConvertImageToImage(rs, b.get(), 0, 0, header.get(), 0, 0, 100, 100), 0);
  EXPECT_EQ(RIPConvertImageToImage(rs, header.get(), 0, 0, b.get(), 0, 0, 100, 100), 0);
  __RPALETTE* palette = RIPCreatePalette(R_PAL_16COLOR, 16);
  qmkrip_test::TiledImagePtr nibbles(
      RIPCreatePalettedImageEx2(palette, 300, 200, 4, 1, 0, 0, 1, nullptr, nullptr));
  ASSERT_TRUE(nibbles);
  nibbles->bitsPerPlane = 2;
  EXPECT_EQ(RIPConvertImageToImage(rs, b.get(), 0, 0, nibbles.get(), 0, 0, 100, 100), 0);
  // The true depth returns before the image is used again and released.
  nibbles->bitsPerPlane = 4;
  EXPECT_EQ(ReadImagePixels(b.get()), before);
  const Bytes floats = ReadImagePixels(f.get());
  // With its valid depth the paletted image still has no way into float, so the call fails and the
  // float pixels stay.
  EXPECT_EQ(RIPConvertImageToImage(rs, f.get(), 0, 0, nibbles.get(), 0, 0, 100, 100), 0);
  EXPECT_EQ(ReadImagePixels(f.get()), floats);
  // The image goes first, then the palette it was made from.
  nibbles.reset();
  RIPDestroyPalette(palette);
  RIPDestroyRS(rs);
}

TEST_P(ConvertEntryTest, GrayWithAPaletteConvertsAsPalettedAndReadsGrayAfterwards) {
  qmkrip_test::TiledImagePtr src = NewImage(R_IMG_GRAY8, 300, 200);
  qmkrip_test::TiledImagePtr dst = NewImage(R_IMG_GRAY8, 300, 200);
  ASSERT_TRUE(src && dst);
  Fill(src.get(), 8);
  __RPALETTE* palette = RIPCreatePalette(R_PAL_GRAY, 4);
  ASSERT_NE(palette, nullptr);
  RGBDATA* e = PaletteRGBEntries(palette);
  // Four evenly spaced grays: 0, 85, 170 and 255.
  for (int i = 0; i < 4; ++i) e[i] = {uint8_t(85 * i), uint8_t(85 * i), uint8_t(85 * i)};
  dst->palette = palette;
  dst->flags |= 1;  // not owned
  _RS* rs = RIPCreateRS();
  // Error diffusion is asked for on purpose, so that the test shows it isn't applied to this pair
  // and that the setting survives.
  RIPSetRenderType(rs, R_RENDER_FLOYD_STEINBERG);
  ASSERT_EQ(RIPConvertImageToImage(rs, dst.get(), 0, 0, src.get(), 0, 0, 300, 200), 1);
  EXPECT_EQ(dst->type, uint32_t{R_IMG_GRAY8});
  EXPECT_EQ(rs->renderType, uint32_t{R_RENDER_FLOYD_STEINBERG});
  const Bytes levels = ReadImagePixels(src.get());
  const Bytes indices = ReadImagePixels(dst.get());
  for (size_t i = 0; i < levels.size(); ++i) {
    ASSERT_LT(indices[i], 4);
    // The nearest of the four grays is at most 42 away: level 42 takes entry 0 and level 43 takes
    // entry 1. The limit of 43 leaves one step of room, while carrying errors to neighbours would
    // go beyond it.
    ASSERT_LE(std::abs(int(indices[i]) * 85 - levels[i]), 43) << i;
  }
  // The palette was lent to the image, so it is detached before it is destroyed.
  dst->palette = nullptr;
  RIPDestroyPalette(palette);
  RIPDestroyRS(rs);
}

QMKRIP_INSTANTIATE_TILED(ConvertEntryTest);

// For paletted types the depth decides the class: 8 bits give 4, while 4 bits give 6. Types
// without a class give -1, among them 18, which the bad input test relies on.
TEST(ConvertTypeIndex, Classes) {
  EXPECT_EQ(GetConvertTypeIndex(R_IMG_RGB24, 8), 0);
  EXPECT_EQ(GetConvertTypeIndex(R_IMG_SOFTMASK, 8), 2);
  EXPECT_EQ(GetConvertTypeIndex(R_IMG_PALETTED, 8), 4);
  EXPECT_EQ(GetConvertTypeIndex(R_IMG_PALETTED, 4), 6);
  EXPECT_EQ(GetConvertTypeIndex(R_IMG_GRAYPAL8, 1), 6);
  EXPECT_EQ(GetConvertTypeIndex(R_IMG_CMYK64, 64), 10);
  EXPECT_EQ(GetConvertTypeIndex(R_IMG_BGRA32, 32), 12);
  for (int type : {0, 2, 4, 7, 8, 9, 18, 21, 98, 100, -1})
    EXPECT_EQ(GetConvertTypeIndex(type, 8), -1);
}

}  // namespace
