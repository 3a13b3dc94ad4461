// Image creators: accepted and refused arguments, header fields, initial colours.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/library_session.h"
#include "core/image/image_internal.h"
#include "image_test_util.h"
#include "qmkrip/palette.h"

namespace {

using qmkrip_test::ImagePtr;
using qmkrip_test::LibraryTest;
using qmkrip_test::MakeImage;
using qmkrip_test::Row;

using CreateTest = LibraryTest;

// Pairs a type number with the bits per plane its image must report.
struct TypeCase {
  uint32_t type;
  int bits;
};

// Types 8 and 9 are left out because they come back as type 10 with a palette, which would break
// the type and palette checks below.
const TypeCase kCreatableTypes[] = {
    {1, 24},  {3, 32},  {5, 8},   {6, 1},  {11, 24}, {12, 48}, {13, 64},
    {14, 16}, {15, 32}, {17, 32}, {19, 8}, {20, 32}, {99, 8},
};

TEST_F(CreateTest, EveryCreatableTypeGetsOneZeroedBuffer) {
  for (const TypeCase& c : kCreatableTypes) {
    SCOPED_TRACE(c.type);
    ImagePtr image = MakeImage(c.type, 7, 5);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->type, c.type);
    EXPECT_EQ(image->bitsPerPlane, c.bits);
    EXPECT_EQ(image->planes, 1);
    EXPECT_EQ(image->comprType, 1u);
    // Bits are rounded up to bytes and then to a multiple of four: 7 pixels of 24 bits make 21
    // bytes, padded to 24, and 7 pixels of 1 bit make 1 byte, padded to 4.
    EXPECT_EQ(image->bytesPerLine, ((c.bits * 7 + 7) / 8 + 3) / 4 * 4);
    EXPECT_EQ(image->dataSize, static_cast<uint32_t>(image->bytesPerLine * 5));
    EXPECT_EQ(image->memType, R_MEM_OWNED_BUFFER);
    EXPECT_EQ(image->palette, nullptr);
    EXPECT_EQ(image->minFloat, 0.0f);
    EXPECT_EQ(image->maxFloat, 1.0f);
    EXPECT_FALSE(image->useRGBAAlphaChannel);
    // Rectangles include their edges and top is the larger row number, so 7 by 5 pixels give right
    // 6 and top 4.
    EXPECT_EQ(image->clipRect, (RECT{0, 4, 6, 0}));
    const std::vector<unsigned char> zero(image->dataSize, 0);
    // Row 0 starts the buffer, so comparing dataSize bytes from there covers every row together
    // with its padding.
    EXPECT_EQ(std::memcmp(Row(image.get(), 0), zero.data(), zero.size()), 0);
  }
}

TEST_F(CreateTest, UntiledImageHasOneTileCoveringIt) {
  ImagePtr image = MakeImage(R_IMG_RGB24, 100, 100);
  ASSERT_NE(image, nullptr);
  // 100 pixels of 3 bytes are already a multiple of four, so no padding is added.
  EXPECT_EQ(image->bytesPerLine, 300);
  EXPECT_EQ(image->numXTiles, 1);
  EXPECT_EQ(image->numYTiles, 1);
  EXPECT_EQ(image->tileWidth, 100);
  EXPECT_EQ(image->tileHeight, 100);
  const WVMTileRef& tile = image->tiles[0][0];
  EXPECT_EQ(tile.block, nullptr);
  EXPECT_EQ(tile.rect, (RECT{0, 99, 99, 0}));
  EXPECT_EQ(tile.bytesPerLine, 300u);
  EXPECT_EQ(tile.imageType, 1u);
  EXPECT_EQ(RIPIsSingleTileImage(image.get()), 1);
}

TEST_F(CreateTest, BytesPerLinePadRowsToFourBytes) {
  // The unpadded rows here are 9, 1, 5, 6 and 5 bytes long, so each case needs rounding up; 33
  // one-bit pixels and 9 four-bit pixels both spill into a fifth byte and take 8.
  EXPECT_EQ(MakeImage(R_IMG_RGB24, 3, 1)->bytesPerLine, 12);
  EXPECT_EQ(MakeImage(R_IMG_BW1, 5, 1)->bytesPerLine, 4);
  EXPECT_EQ(MakeImage(R_IMG_BW1, 33, 1)->bytesPerLine, 8);
  EXPECT_EQ(MakeImage(R_IMG_RGB48, 1, 1)->bytesPerLine, 8);
  EXPECT_EQ(MakeImage(R_IMG_PAL16_4, 9, 1)->bytesPerLine, 8);
}

TEST_F(CreateTest, RefusedTypesAndArguments) {
  // Types 10 and 16 do occur in other tests, but they need a palette and this creator has no
  // parameter for one.
  for (uint32_t type : {0u, 2u, 4u, 7u, 10u, 16u, 18u, 21u, 98u, 100u, 0xFFFFFFFFu}) {
    EXPECT_EQ(MakeImage(type, 4, 4), nullptr) << type;
  }
  CLR_COLORSPEC color = CLR_COLORSPEC::MakeRGB(1, 2, 3);
  unsigned char buffer[64] = {};
  // Only tiling modes 1 and 2 are used successfully in these tests; 0 and 3 fail with or without a
  // colour.
  for (uint32_t mode : {0u, 3u}) {
    EXPECT_EQ(RIPCreateImageEx2(1, 4, 4, 0, 0, mode, nullptr, nullptr), nullptr) << mode;
    EXPECT_EQ(RIPCreateImageEx2(1, 4, 4, 0, 0, mode, &color, nullptr), nullptr) << mode;
  }
  // A colour never comes with a buffer; a buffer needs tiling mode 1 and, being
  // the host's tile context, a running tile manager.
  EXPECT_EQ(RIPCreateImageEx2(1, 4, 4, 0, 0, 1, &color, buffer), nullptr);
  EXPECT_EQ(RIPCreateImageEx2(1, 4, 4, 0, 0, 2, nullptr, buffer), nullptr);
  EXPECT_EQ(RIPCreateImageEx2(1, 4, 4, 0, 0, 1, nullptr, buffer), nullptr);
}

TEST_F(CreateTest, RefusedSizes) {
  struct SizeCase {
    uint32_t type;
    int32_t width, height;
  };
  // Each case breaks one limit. 65536 pixels of 3 bytes by 30000 rows is 5,898,240,000 bytes,
  // above the 4,294,967,295 that dataSize can hold. The last case is exactly 2^32 bytes, which
  // would wrap to 0 in 32 bits and look like an empty image.
  const SizeCase cases[] = {
      {1, 0, 5},
      {1, 5, 0},
      {1, -1, 5},
      {1, 5, -3},
      {1, INT32_MIN, 1},
      {20, 0x20000000, 1},  // 2^31 bytes per line
      {13, 0x10000000, 1},  // 2^31 bytes per line
      {1, 65536, 30000},    // data size beyond 32 bits
      {5, 0x10000, 0x10000},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.width << "x" << c.height);
    // The header creator allocates no pixels, so its refusal shows that the sizes themselves are
    // checked and that the null does not merely come from a failed allocation.
    EXPECT_EQ(RIPCreateImageHeader(c.type, c.width, c.height, 0, 0, nullptr), nullptr);
    EXPECT_EQ(MakeImage(c.type, c.width, c.height), nullptr);
  }
}

TEST_F(CreateTest, LargestBytesPerLineIsRepresented) {
  // 0x7FFFFFFC bytes per line is the widest row the header can describe.
  ImagePtr header(RIPCreateImageHeader(R_IMG_GRAY8, 0x7FFFFFFC, 1, 0, 0, nullptr));
  // A header without a buffer needs no pixel memory, so this width can be tried without allocating
  // 2 GiB.
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->bytesPerLine, 0x7FFFFFFC);
  // One more pixel rounds up to 0x80000000 bytes, which no longer fits the signed bytesPerLine.
  EXPECT_EQ(RIPCreateImageHeader(R_IMG_GRAY8, 0x7FFFFFFD, 1, 0, 0, nullptr), nullptr);
}

TEST_F(CreateTest, FixedPaletteAliasesBecomePalettedImagesOwningTheirPalette) {
  struct AliasCase {
    uint32_t type;
    int bits;
    int entries;
    int paletteType;
  };
  // Type 8 must give 8 bits with 236 palette entries and type 9 must give 4 bits with 16; both
  // then report type 10, so the depth and palette are what tell them apart.
  for (const AliasCase& c : {AliasCase{8, 8, 236, 5}, AliasCase{9, 4, 16, 6}}) {
    SCOPED_TRACE(c.type);
    // The pixel creator and the header creator must treat the aliases alike, so both results go
    // through the same checks.
    ImagePtr images[] = {MakeImage(c.type, 9, 2),
                         ImagePtr(RIPCreateImageHeader(c.type, 9, 2, 0, 0, nullptr))};
    for (const ImagePtr& image : images) {
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->type, 10u);
      EXPECT_EQ(image->bitsPerPlane, c.bits);
      EXPECT_EQ(RIPGetPaletteSize(image->palette), c.entries);
      EXPECT_EQ(RIPGetPaletteType(image->palette), c.paletteType);
      // The flag is stored in the negative: a clear bit means the image owns the palette and frees
      // it when destroyed.
      EXPECT_EQ(image->flags & RIMAGE_FLAG_PALETTE_NOT_OWNED, 0u);
      EXPECT_EQ(RIPDoesImageOwnPalette(image.get()), 1);
    }
  }
  // A refused alias frees the palette it made (checked by the leak checker).
  EXPECT_EQ(MakeImage(8, 0, 2), nullptr);
  // The negative height is refused here, as the zero width is above, so both creators are taken
  // through their failure path.
  EXPECT_EQ(RIPCreateImageHeader(9, 2, -1, 0, 0, nullptr), nullptr);
}

TEST_F(CreateTest, HeaderOverCallersBuffer) {
  // Three gray pixels pad to 4 bytes per row, so three rows need 12 bytes.
  unsigned char buffer[4 * 3] = {};
  ImagePtr image(RIPCreateImageHeader(R_IMG_GRAY8, 3, 3, 11, 22, buffer));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->memType, R_MEM_HEADER);
  EXPECT_EQ(image->xPelsPerKM, 11u);
  EXPECT_EQ(image->yPelsPerKM, 22u);
  ASSERT_NE(image->tiles, nullptr);
  EXPECT_EQ(image->tiles[0][0].data, buffer);
  EXPECT_EQ(image->tiles[0][0].rect, (RECT{0, 2, 2, 0}));
  EXPECT_EQ(image->numXTiles, 1);
  EXPECT_EQ(image->tileHeight, 3);

  // Without a buffer the header has no tile array, and its tile counts and sizes stay 0. Code
  // given such a header must test tiles before reading pixels through it.
  ImagePtr bare(RIPCreateImageHeader(R_IMG_GRAY8, 3, 3, 0, 0, nullptr));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->memType, R_MEM_HEADER);
  EXPECT_EQ(bare->tiles, nullptr);
  EXPECT_EQ(bare->numXTiles, 0);
  EXPECT_EQ(bare->tileWidth, 0);
  // A paletted header needs a palette, which this creator cannot be given.
  EXPECT_EQ(RIPCreateImageHeader(R_IMG_PALETTED, 3, 3, 0, 0, nullptr), nullptr);
}

TEST_F(CreateTest, PalettedCreatorsCheckDepthAgainstPalette) {
  struct DepthCase {
    int entries, bits, planes;
    bool accepted;
  };
  // A palette may have fewer entries than the depth can index but not more: 2 fit in 1 bit and 3
  // do not, 256 fit in 8 bits and 300 do not. The cases with 16 and 24 bits have room for their 16
  // entries, so it is the depth that is refused; the one with 2 planes fails on the plane count
  // alone.
  const DepthCase cases[] = {
      {2, 1, 1, true},   {1, 1, 1, true},    {3, 1, 1, false},   {16, 4, 1, true},
      {17, 4, 1, false}, {256, 8, 1, true},  {300, 8, 1, false}, {16, 8, 2, false},
      {16, 2, 1, false}, {16, 16, 1, false}, {16, 24, 1, false},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.entries << " entries, " << c.bits << " bits, " << c.planes << " planes");
    __RPALETTE* palette = RIPCreatePalette(R_PAL_COLOR, static_cast<int16_t>(c.entries));
    ASSERT_NE(palette, nullptr);
    ImagePtr header(RIPCreatePalettedImageHeader(palette, 5, 2, c.bits, c.planes, 0, 0, nullptr));
    ImagePtr image(
        RIPCreatePalettedImageEx2(palette, 5, 2, c.bits, c.planes, 0, 0, 2, nullptr, nullptr));
    EXPECT_EQ(header != nullptr, c.accepted);
    EXPECT_EQ(image != nullptr, c.accepted);
    if (image != nullptr) {
      EXPECT_EQ(image->type, 10u);
      EXPECT_EQ(image->palette, palette);
      EXPECT_EQ(RIPDoesImageOwnPalette(image.get()), 0);
      EXPECT_EQ(image->memType, R_MEM_OWNED_BUFFER);
    }
    // Both objects only borrow the palette, so they go before it is destroyed.
    header.reset();
    image.reset();
    // A creator that freed the palette on refusal would make this a double free.
    RIPDestroyPalette(palette);  // the caller kept it in every case
  }
  EXPECT_EQ(RIPCreatePalettedImageHeader(nullptr, 5, 2, 8, 1, 0, 0, nullptr), nullptr);
}

TEST_F(CreateTest, InitialColourFillsTheImage) {
  CLR_COLORSPEC rgb = CLR_COLORSPEC::MakeRGB(10, 20, 30);
  ImagePtr image = MakeImage(R_IMG_RGB24, 3, 2, &rgb);
  ASSERT_NE(image, nullptr);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // Pixels are stored as blue, green, red, so RGB (10, 20, 30) reads back as 30, 20, 10.
      const unsigned char* p = Row(image.get(), y) + 3 * x;
      EXPECT_EQ(p[0], 30);
      EXPECT_EQ(p[1], 20);
      EXPECT_EQ(p[2], 10);
    }
  }
}

TEST_F(CreateTest, GrayInitialColourWithoutContextIsRewrittenInPlace) {
  CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(64);
  ImagePtr cmyk = MakeImage(R_IMG_CMYK32, 2, 2, &gray);
  ASSERT_NE(cmyk, nullptr);
  // The creator converts through the caller's own object, so a caller that reuses a colour after
  // such a call finds it in CMYK form.
  EXPECT_EQ(gray.GetType(), CLR_COLORSPEC::kTypeCMYK255);
  // Gray 64 becomes black ink 255 - 64 = 191. The offset skips the first 4-byte pixel and then C,
  // M and Y of the second.
  EXPECT_EQ(Row(cmyk.get(), 1)[4 + 3], 191);

  // With a context the caller's colour stays as it is.
  CLR_COLORSPEC kept = CLR_COLORSPEC::MakeGRAY(64);
  ImagePtr rgb(RIPCreateImageEx2(R_IMG_RGB24, 2, 2, 0, 0, 2, &kept, nullptr,
                                 &ColorSystem::ColorContext::GetActiveColorContext()));
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(kept.GetType(), CLR_COLORSPEC::kTypeGray);
  EXPECT_EQ(Row(rgb.get(), 0)[0], 64);
}

TEST_F(CreateTest, InitialColourRules) {
  // An index means nothing without a palette, so the whole creation fails instead of leaving out
  // the fill.
  CLR_COLORSPEC index = CLR_COLORSPEC::MakeINDEX(3);
  EXPECT_EQ(MakeImage(R_IMG_RGB24, 2, 2, &index), nullptr);

  // 16-bit CMYK images ignore the colour.
  CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
  ImagePtr cmyk64 = MakeImage(R_IMG_CMYK64, 2, 1, &red);
  ASSERT_NE(cmyk64, nullptr);
  // Two pixels of 64 bits are 16 bytes, so the loop covers the full row.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Row(cmyk64.get(), 0)[i], 0) << i;

  // A float image takes the gray level through its range.
  CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(51);
  ImagePtr real = MakeImage(R_IMG_FLOAT32, 2, 1, &gray);
  ASSERT_NE(real, nullptr);
  float value;
  // Offset 4 is the second pixel, which shows that the fill goes past the first. Copying the bytes
  // avoids reading a float through an unsigned char pointer.
  std::memcpy(&value, Row(real.get(), 0) + 4, sizeof value);
  // With the default range of 0 to 1, gray 51 is stored as 51 / 255 = 0.2.
  EXPECT_FLOAT_EQ(value, 51.0f * (1.0f / 255.0f));
}

TEST_F(CreateTest, PalettedInitialColourBecomesAnIndex) {
  __RPALETTE* palette = RIPCreatePalette(R_PAL_16COLOR, 0);
  ASSERT_NE(palette, nullptr);
  struct ColourCase {
    CLR_COLORSPEC color;
    unsigned char expected;  // two 4-bit pixels
  };
  // Four pixels of 4 bits fill two bytes, and each byte holds the index twice: index 12 gives
  // 0xCC.
  const ColourCase cases[] = {
      {CLR_COLORSPEC::MakeINDEX(20), 0x00},  // beyond the palette: index 0
      {CLR_COLORSPEC::MakeINDEX(12), 0xCC},
      {CLR_COLORSPEC::MakeRGB(250, 5, 0), 0x99},  // nearest is (255, 0, 0)
      {CLR_COLORSPEC::MakeGRAY(190), 0x88},       // as RGB (190, 190, 190)
      {CLR_COLORSPEC::MakeCMYK255(0, 0, 0, 255), 0x00},
  };
  for (const ColourCase& c : cases) {
    // The creator takes a pointer it may write through, as the gray case without a context shows,
    // so each run works on its own copy of the constant table entry.
    CLR_COLORSPEC color = c.color;
    ImagePtr image(RIPCreatePalettedImageEx2(palette, 4, 1, 4, 1, 0, 0, 2, &color, nullptr));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Row(image.get(), 0)[0], c.expected);
    EXPECT_EQ(Row(image.get(), 0)[1], c.expected);
  }
  RIPDestroyPalette(palette);
}

TEST_F(CreateTest, CompatibleImages) {
  EXPECT_EQ(RIPCreateCompatibleImageEx(nullptr, 2, 2, 2, nullptr, nullptr, nullptr), nullptr);

  // The model is declared before the image that borrows its palette, so it is destroyed after it.
  ImagePtr paletted = MakeImage(R_IMG_SYSPAL8, 4, 4);
  ImagePtr fromPaletted(
      RIPCreateCompatibleImageEx(paletted.get(), 3, 5, 2, nullptr, nullptr, nullptr));
  ASSERT_NE(fromPaletted, nullptr);
  EXPECT_EQ(fromPaletted->type, 10u);
  EXPECT_EQ(fromPaletted->bitsPerPlane, 8);
  EXPECT_EQ(fromPaletted->palette, paletted->palette);
  EXPECT_EQ(RIPDoesImageOwnPalette(fromPaletted.get()), 0);

  ImagePtr rgba(RIPCreateImageEx2(R_IMG_RGBA32, 2, 2, 100, 200, 2, nullptr, nullptr));
  RECT clip{0, 0, 0, 0};
  RIPSetClipRect(nullptr, rgba.get(), &clip);
  ImagePtr fromRgba(RIPCreateCompatibleImageEx(rgba.get(), 6, 7, 2, nullptr, nullptr, nullptr));
  ASSERT_NE(fromRgba, nullptr);
  EXPECT_EQ(fromRgba->type, 17u);
  EXPECT_EQ(fromRgba->xPelsPerKM, 100u);
  EXPECT_EQ(fromRgba->yPelsPerKM, 200u);
  // The model's clip of one pixel is not carried over; the new image starts with its full 6 by 7
  // area. The resolution, in contrast, is taken from the model.
  EXPECT_EQ(fromRgba->clipRect, (RECT{0, 6, 5, 0}));

  // Gray models with a palette: the new image shares it and keeps the type.
  __RPALETTE* grays = RIPCreatePalette(R_PAL_GRAYRAMP, 0);
  for (uint32_t type : {5u, 16u}) {
    ImagePtr model = MakeImage(R_IMG_GRAY8, 2, 2);
    // Type 16 is set by hand because the creator refuses it.
    model->type = type;
    RIPSetPalette(model.get(), grays);
    // Ownership is switched off so that destroying the models leaves the palette for the next
    // round and for the final destroy call.
    RIPSetPaletteOwnership(model.get(), 0);
    ImagePtr image(RIPCreateCompatibleImageEx(model.get(), 3, 3, 2, nullptr, nullptr, nullptr));
    ASSERT_NE(image, nullptr) << type;
    EXPECT_EQ(image->type, type);
    EXPECT_EQ(image->palette, grays);
    EXPECT_EQ(RIPDoesImageOwnPalette(image.get()), 0);
    model->palette = nullptr;
    ImagePtr withoutPalette(
        RIPCreateCompatibleImageEx(model.get(), 3, 3, 2, nullptr, nullptr, nullptr));
    // Type 16 cannot exist without a palette and is refused, while plain gray, type 5, is created
    // without one.
    EXPECT_EQ(withoutPalette == nullptr, type == 16u);
  }
  RIPDestroyPalette(grays);
}

TEST_F(CreateTest, CompatibleHeaderTakesCallersRowLength) {
  ImagePtr model = MakeImage(R_IMG_FLOAT32, 2, 2);
  ASSERT_EQ(RIPSetFloat32ImageMapping(model.get(), -1.0f, 4.0f), 1);
  // Three rows at the caller's 64 bytes each, although five floats take only 20.
  std::vector<unsigned char> buffer(64 * 3);
  ImagePtr header(RIPCreateCompatibleImageHeaderEx(model.get(), 5, 3, buffer.data(), 64));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->type, 15u);
  EXPECT_EQ(header->memType, R_MEM_HEADER);
  EXPECT_EQ(header->bytesPerLine, 64);
  EXPECT_EQ(header->tiles[0][0].bytesPerLine, 64u);
  EXPECT_EQ(header->tiles[0][0].data, buffer.data());
  // dataSize is 60 here while the rows span up to 192 bytes of the buffer, so row addresses must
  // come from bytesPerLine and not from dataSize.
  EXPECT_EQ(header->dataSize, 20u * 3);  // from the natural row length
  EXPECT_EQ(header->minFloat, -1.0f);
  EXPECT_EQ(header->maxFloat, 4.0f);

  // A row length that cannot hold a row is refused.
  EXPECT_EQ(RIPCreateCompatibleImageHeaderEx(model.get(), 5, 3, buffer.data(), 19), nullptr);
  // 19 above is one byte less than five floats need; a negative length is refused too, whatever
  // its magnitude would hold.
  EXPECT_EQ(RIPCreateCompatibleImageHeaderEx(model.get(), 5, 3, buffer.data(), -64), nullptr);
  EXPECT_EQ(RIPCreateCompatibleImageHeaderEx(nullptr, 5, 3, buffer.data(), 64), nullptr);

  ImagePtr paletted = MakeImage(R_IMG_PAL16_4, 2, 2);
  // Five pixels of 4 bits are 20 bits, or 3 bytes. A caller's row length need not be a multiple of
  // four; it only has to hold the row.
  ImagePtr palettedHeader(RIPCreateCompatibleImageHeaderEx(paletted.get(), 5, 3, buffer.data(), 3));
  ASSERT_NE(palettedHeader, nullptr);
  EXPECT_EQ(palettedHeader->palette, paletted->palette);
  EXPECT_EQ(RIPDoesImageOwnPalette(palettedHeader.get()), 0);
  EXPECT_EQ(palettedHeader->bytesPerLine, 3);
}

}  // namespace
