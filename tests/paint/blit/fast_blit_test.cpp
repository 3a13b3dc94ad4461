/*
 * Checks block copies and image conversions against results worked out in the tests themselves.
 * Most tests fill images with seeded patterns, copy, read the pixels back in packed form and
 * compare them with a reference loop, a formula or the source bytes. When the images are tiled,
 * two further tests look at the tiles themselves, to see which blocks an aligned copy shares and
 * whether solid tiles stay solid. Tests that expect zeros around the copied area rely on a
 * destination left as it was created.
 */
#include <cstring>

#include "blit_test_util.h"
#include "core/services/convert_image.h"
#include "core/tiles/tile_manager.h"
#include "qmkrip/palette.h"

namespace {

using namespace blit_test;

class FastBlitTest : public qmkrip_test::TiledTest {};

// The expected result of copying src (sx, sy, w, h) into a copy of dst at (dx, dy).
std::vector<uint8_t> ReferenceCopy(const std::vector<uint8_t>& dst, int32_t dw, int32_t dh,
                                   const std::vector<uint8_t>& src, int32_t sw, int32_t sh, int bpp,
                                   int32_t dx, int32_t dy, int32_t sx, int32_t sy, int32_t w,
                                   int32_t h) {
  // Starting from the old destination keeps the pixels that the rectangle does not reach.
  std::vector<uint8_t> out = dst;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int32_t tx = dx + x, ty = dy + y, fx = sx + x, fy = sy + y;
      // A pixel is dropped when either end lies outside its image, which clips both rectangles
      // together. With dx -20, sx 31 and a 420 wide source, x starts at 20 (source column 51 to
      // column 0) and stops after 388 (source column 419 to column 368), so columns 369 to 399
      // keep their old values.
      if (tx < 0 || ty < 0 || tx >= dw || ty >= dh || fx < 0 || fy < 0 || fx >= sw || fy >= sh)
        continue;
      // Rows are taken as unpadded and pixels as whole bytes of one size on both sides, so one-bit
      // images need their own check.
      std::memcpy(&out[(static_cast<size_t>(ty) * dw + tx) * bpp],
                  &src[(static_cast<size_t>(fy) * sw + fx) * bpp], bpp);
    }
  }
  return out;
}

TEST_P(FastBlitTest, CopiesClippedRectanglesLikeAReference) {
  struct Case {
    int32_t dx, dy, sx, sy, w, h;
  };
  // The last two cases overhang the right and top edges of the destination. The final one reads
  // columns 399 to 407 and rows 329 to 337, which are still inside the larger 420 x 340 source.
  const Case cases[] = {{0, 0, 0, 0, 400, 330},      {7, 3, 0, 0, 200, 200},
                        {-20, -5, 31, 17, 500, 500}, {144, 151, 0, 0, 144, 151},
                        {390, 320, 0, 0, 50, 50},    {0, 0, 399, 329, 9, 9}};
  for (const Case& c : cases) {
    ImagePtr dst = MakeImage(R_IMG_RGB24, 400, 330);
    ImagePtr src = MakeImage(R_IMG_RGB24, 420, 340);
    ASSERT_TRUE(dst && src);
    FillPattern(dst.get(), 1);
    FillPattern(src.get(), 2);
    const auto expected = ReferenceCopy(ReadPixels(dst.get()), 400, 330, ReadPixels(src.get()), 420,
                                        340, 3, c.dx, c.dy, c.sx, c.sy, c.w, c.h);
    EXPECT_EQ(RIPFastBlit(nullptr, dst.get(), c.dx, c.dy, c.w, c.h, src.get(), c.sx, c.sy), RIP_OK);
    EXPECT_EQ(ReadPixels(dst.get()), expected) << c.dx << "," << c.dy;
  }
}

TEST_P(FastBlitTest, RefusesBadArgumentsAndIgnoresEmptyRectangles) {
  ImagePtr a = MakeImage(R_IMG_GRAY8, 40, 30);
  ImagePtr b = MakeImage(R_IMG_GRAY8, 40, 30);
  FillPattern(a.get(), 3);
  const auto before = ReadPixels(a.get());
  // An image may not be copied onto itself here, even though both rectangles lie inside it.
  EXPECT_EQ(RIPFastBlit(nullptr, a.get(), 0, 0, 10, 10, a.get(), 5, 5), RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPFastBlit(nullptr, nullptr, 0, 0, 10, 10, a.get(), 0, 0), RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPFastBlit(nullptr, a.get(), 0, 0, 10, 10, nullptr, 0, 0), RIP_ERR_INVALID_ARGUMENT);
  // Rectangles that miss an image, or have no width, count as success with nothing to do: column
  // 100 is past the 40 wide destination, and row 35 is past the 30 high source.
  EXPECT_EQ(RIPFastBlit(nullptr, a.get(), 100, 0, 10, 10, b.get(), 0, 0), RIP_OK);
  EXPECT_EQ(RIPFastBlit(nullptr, a.get(), 0, 0, 10, 10, b.get(), 0, 35), RIP_OK);
  EXPECT_EQ(RIPFastBlit(nullptr, a.get(), 0, 0, 0, 10, b.get(), 0, 0), RIP_OK);
  // The destination's right edge does not fit in int32, so adding position and width in 32 bits
  // would overflow. The source span ends at column -2, left of the image.
  EXPECT_EQ(RIPFastBlit(nullptr, a.get(), INT32_MAX - 2, 0, INT32_MAX, 10, b.get(), INT32_MIN, 0),
            RIP_OK);
  // One comparison at the end covers the refused calls as well as the empty ones, since none of
  // them may change a pixel.
  EXPECT_EQ(ReadPixels(a.get()), before);
}

TEST_P(FastBlitTest, SameFamilyCopiesAndOtherFamiliesConvert) {
  ImagePtr gray = MakeImage(R_IMG_GRAY8, 300, 300);
  ImagePtr mask = MakeImage(R_IMG_SOFTMASK, 300, 300);
  ImagePtr rgb = MakeImage(R_IMG_RGB24, 300, 300);
  FillPattern(gray.get(), 4);
  // Gray and soft mask pixels are both single bytes and are expected to pass through unchanged,
  // while the RGB copy below must repeat the gray level in all three channels.
  ASSERT_EQ(RIPFastBlit(nullptr, mask.get(), 0, 0, 300, 300, gray.get(), 0, 0), RIP_OK);
  EXPECT_EQ(ReadPixels(mask.get()), ReadPixels(gray.get()));
  ASSERT_EQ(RIPFastBlit(nullptr, rgb.get(), 0, 0, 300, 300, gray.get(), 0, 0), RIP_OK);
  const auto g = ReadPixels(gray.get());
  const auto c = ReadPixels(rgb.get());
  // Since 977 is 3 * 300 + 77, each sample lies 77 columns further along than the last, wrapping
  // at the row end, so the samples spread over the width.
  for (size_t i = 0; i < g.size(); i += 977) {
    EXPECT_EQ(c[i * 3], g[i]);
    EXPECT_EQ(c[i * 3 + 1], g[i]);
    EXPECT_EQ(c[i * 3 + 2], g[i]);
  }
}

TEST_P(FastBlitTest, SubByteImagesAreCopiedBitExactly) {
  ImagePtr src = MakeImage(R_IMG_BW1, 1000, 700);
  ImagePtr dst = MakeImage(R_IMG_BW1, 1000, 700);
  FillPattern(src.get(), 5);
  // Moving source column 0 to column 3 shifts each pixel to another bit position, so whole bytes
  // cannot simply be copied.
  ASSERT_EQ(RIPFastBlit(nullptr, dst.get(), 3, 1, 990, 690, src.get(), 0, 5), RIP_OK);
  const auto s = ReadPixels(src.get());
  const auto d = ReadPixels(dst.get());
  const size_t row = PackedRowBytes(src.get());
  auto bit = [&](const std::vector<uint8_t>& v, int x, int y) {
    // The leftmost pixel of a byte is its highest bit.
    return (v[y * row + x / 8] >> (7 - x % 8)) & 1;
  };
  for (int y = 0; y < 700; y += 7) {
    for (int x = 0; x < 1000; x += 3) {
      const bool inside = x >= 3 && x < 993 && y >= 1 && y < 691;
      // Destination row y comes from source row y - 1 + 5, hence y + 4. The step of 3 columns
      // shares no factor with 8, so the samples reach each bit position within a byte.
      ASSERT_EQ(bit(d, x, y), inside ? bit(s, x - 3, y + 4) : 0) << x << "," << y;
    }
  }
}

TEST_P(FastBlitTest, AlignedTiledCopiesShareWholeTilesAndCopyPartialOnes) {
  if (!tiled()) GTEST_SKIP() << "block sharing needs tiles";
  // RGB tiles are 144 x 151; offset by one tile in x and two in y.
  ImagePtr src = MakeImage(R_IMG_RGB24, 700, 700);
  ImagePtr dst = MakeImage(R_IMG_RGB24, 700, 700);
  ASSERT_EQ(src->memType, R_MEM_TILED);
  FillPattern(src.get(), 6);
  FillPattern(dst.get(), 7);
  const auto before = ReadPixels(dst.get());
  // The area covers x 144 to 643 and y 302 to 681. Tile columns 1 to 3 and rows 2 and 3 lie wholly
  // inside, which makes six tiles to share; column 4 and row 4 are only partly covered.
  const int32_t dx = 144, dy = 302, w = 500, h = 380;
  ASSERT_EQ(RIPFastBlit(nullptr, dst.get(), dx, dy, w, h, src.get(), 0, 0), RIP_OK);
  const auto expected =
      ReferenceCopy(before, 700, 700, ReadPixels(src.get()), 700, 700, 3, dx, dy, 0, 0, w, h);
  EXPECT_EQ(ReadPixels(dst.get()), expected);
  int shared = 0;
  for (int32_t row = 0; row < dst->numYTiles; ++row) {
    for (int32_t column = 0; column < dst->numXTiles; ++column) {
      WVMTileRef* tile = &dst->tiles[row][column];
      const RECT& r = tile->rect;
      const bool whole = r.left >= dx && r.right < dx + w && r.bottom >= dy && r.top < dy + h;
      // The tile's lower left pixel is moved back by the copy offset to find its source tile. For
      // tiles left of or below the area this gives negative coordinates, so the result is tested
      // for null before use.
      WVMTileRef* source = TileAtPixel(src.get(), r.left - dx, r.bottom - dy);
      const bool sharesBlock = source && tile->block == source->block;
      // The comparison works both ways: a whole tile must share its source's block, and a partly
      // covered one must not, because it still holds old destination pixels.
      EXPECT_EQ(sharesBlock, whole) << column << "," << row;
      shared += sharesBlock;
    }
  }
  EXPECT_GT(shared, 0);
  // Writing the source afterwards leaves the destination as it was.
  const auto copied = ReadPixels(dst.get());
  // Writing to a shared block has to separate it from the destination first, or the new pattern
  // would show up in both images.
  FillPattern(src.get(), 8);
  EXPECT_EQ(ReadPixels(dst.get()), copied);
  std::string why;
  EXPECT_TRUE(CheckTileManagerInvariants(&why)) << why;
}

TEST_P(FastBlitTest, SolidSourceTilesFillWithoutExpanding) {
  if (!tiled()) GTEST_SKIP() << "solid tiles need tiles";
  CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(77);
  _RIMAGE* raw = RIPCreateImageEx2(R_IMG_GRAY8, 600, 600, 0, 0, 1, &gray, nullptr);
  ImagePtr src(raw);
  ImagePtr dst = MakeImage(R_IMG_GRAY8, 600, 600);
  ASSERT_TRUE(src && dst);
  // The checks below mean something only if the source starts with solid tiles, so the test stops
  // here otherwise.
  ASSERT_NE(RIPGetTileColor(&src->tiles[0][0]), nullptr) << "the fill should leave solid tiles";
  ASSERT_EQ(RIPFastBlit(nullptr, dst.get(), 10, 20, 500, 500, src.get(), 0, 0), RIP_OK);
  for (int32_t row = 0; row < src->numYTiles; ++row) {
    for (int32_t column = 0; column < src->numXTiles; ++column) {
      // Copying from a solid tile must not turn it into stored pixels.
      EXPECT_NE(RIPGetTileColor(&src->tiles[row][column]), nullptr);
    }
  }
  const auto d = ReadPixels(dst.get());
  for (int32_t y = 0; y < 600; y += 13) {
    for (int32_t x = 0; x < 600; x += 11) {
      const bool inside = x >= 10 && x < 510 && y >= 20 && y < 520;
      ASSERT_EQ(d[static_cast<size_t>(y) * 600 + x], inside ? 77 : 0) << x << "," << y;
    }
  }
}

TEST_P(FastBlitTest, PalettedImagesCopyIndicesOnlyWithEquivalentPalettes) {
  __RPALETTE* palette = RIPCreatePalette(R_PAL_16COLOR, 16);
  ASSERT_NE(palette, nullptr);
  for (int bits : {4, 8}) {
    ImagePtr src(RIPCreatePalettedImageEx2(palette, 300, 200, bits, 1, 0, 0, 1, nullptr, nullptr));
    ImagePtr dst(RIPCreatePalettedImageEx2(palette, 300, 200, bits, 1, 0, 0, 1, nullptr, nullptr));
    ASSERT_TRUE(src && dst);
    auto pixels = Pattern(PackedRowBytes(src.get()) * 200, 9);
    // At 8 bits a byte is one index and is cut to 0..15 to fit the 16 entries. At 4 bits it holds
    // two indices, each already in that range, so it is left alone.
    for (auto& p : pixels) p &= bits == 4 ? 0xFF : 0x0F;  // indices inside the palette
    WritePixels(src.get(), pixels);
    ASSERT_EQ(RIPFastBlit(nullptr, dst.get(), 0, 0, 300, 200, src.get(), 0, 0), RIP_OK) << bits;
    EXPECT_EQ(ReadPixels(dst.get()), pixels) << bits;
  }
  RIPDestroyPalette(palette);
}

TEST_P(FastBlitTest, ConversionConvertsBetweenTypesAndRefusesWhatItCannot) {
  ImagePtr bits = MakeImage(R_IMG_BW1, 100, 60);
  ImagePtr gray = MakeImage(R_IMG_GRAY8, 100, 60);
  ImagePtr floats = MakeImage(R_IMG_FLOAT32, 100, 60);
  FillPattern(bits.get(), 12);
  // This call reports success as 1 and refusal as 0, unlike RIPFastBlit with its RIP_OK and error
  // codes.
  ASSERT_EQ(RIPConvertImageToImage(nullptr, gray.get(), 0, 0, bits.get(), 0, 0, 100, 60), 1);
  const auto b = ReadPixels(bits.get());
  const auto g = ReadPixels(gray.get());
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 100; ++x) {
      const bool white = (b[y * PackedRowBytes(bits.get()) + x / 8] >> (7 - x % 8)) & 1;
      ASSERT_EQ(g[y * 100 + x], white ? 255 : 0);
    }
  }
  // Gray into float and back map through the float image's range.
  FillPattern(gray.get(), 5);
  const auto levels = ReadPixels(gray.get());
  floats->minFloat = -1.0f;
  floats->maxFloat = 3.0f;
  ASSERT_EQ(RIPConvertImageToImage(nullptr, floats.get(), 0, 0, gray.get(), 0, 0, 100, 60), 1);
  const auto values = ReadPixels(floats.get());
  // The range -1 to 3 spans 4, spread over 255 steps: level 0 gives -1 and level 51 about -0.2.
  const float factor = 4.0f / 255.0f;
  for (size_t i = 0; i < levels.size(); ++i) {
    float f;
    std::memcpy(&f, &values[i * 4], 4);
    // The test below asks for exact equality, so the expected value is scaled first and offset
    // second, in single precision; another order could round differently.
    const float scaled = static_cast<float>(levels[i]) * factor;
    ASSERT_EQ(f, scaled + -1.0f) << i;
  }
  // Overwriting the gray levels makes sure that the check on the way back cannot pass on what was
  // left from before.
  FillPattern(gray.get(), 9);
  ASSERT_EQ(RIPFastBlit(nullptr, gray.get(), 0, 0, 100, 60, floats.get(), 0, 0), RIP_OK);
  const auto back = ReadPixels(gray.get());
  for (size_t i = 0; i < levels.size(); ++i) {
    float f;
    std::memcpy(&f, &values[i * 4], 4);
    // The way back subtracts the minimum, scales by 63.75, clamps and truncates: 1.0 gives 127.5
    // and so 127. Rounding can cost a level, so the result is held against this formula and not
    // against the original levels.
    const float g = (f - -1.0f) * (255.0f / 4.0f);
    ASSERT_EQ(back[i], g > 255.0f ? 255 : g > 0.0f ? static_cast<int>(g) : 0) << i;
  }
  EXPECT_EQ(RIPConvertImageToImage(nullptr, nullptr, 0, 0, gray.get(), 0, 0, 100, 60), 0);
  // 4-bit paletted into gray: the gray of each index's entry.
  __RPALETTE* palette = RIPCreatePalette(R_PAL_16COLOR, 16);
  ImagePtr nibbles(RIPCreatePalettedImageEx2(palette, 100, 60, 4, 1, 0, 0, 1, nullptr, nullptr));
  std::vector<uint8_t> indices = ReadPixels(nibbles.get());
  // The factor 37 is odd, so the bytes run through all 256 values before repeating, and each index
  // turns up in both halves of a byte.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i * 37 + 11);
  WritePixels(nibbles.get(), indices);
  EXPECT_EQ(RIPConvertImageToImage(nullptr, gray.get(), 0, 0, nibbles.get(), 0, 0, 100, 60), 1);
  const std::vector<uint8_t> grays = ReadPixels(gray.get());
  // The entries are read as three bytes each, starting directly after the palette's header.
  const auto* entries = reinterpret_cast<const uint8_t*>(palette + 1);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 100; ++x) {
      const uint8_t byte = indices[static_cast<size_t>(y) * 50 + x / 2];
      // Two pixels share a byte, with the even column in the high half.
      const uint8_t* e = entries + 3 * (x % 2 ? byte & 15 : byte >> 4);
      // The weights are 3, 6 and 1 tenths for bytes 2, 1 and 0, and the division truncates: an
      // entry of 0, 0, 255 gives 765 / 10 = 76.
      ASSERT_EQ(grays[static_cast<size_t>(y) * 100 + x], (3 * e[2] + 6 * e[1] + e[0]) / 10)
          << x << "," << y;
    }
  }
  // The image is released by hand because its pointer would otherwise outlive the palette, which
  // is destroyed next.
  nibbles.reset();
  RIPDestroyPalette(palette);
}

QMKRIP_INSTANTIATE_TILED(FastBlitTest);

}  // namespace
