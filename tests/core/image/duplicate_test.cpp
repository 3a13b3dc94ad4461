// Header and image duplication, destruction and the owning wrapper.
#include <gtest/gtest.h>

#include <cstring>

#include "common/library_session.h"
#include "image_test_util.h"
#include "qmkrip/mask.h"
#include "qmkrip/palette.h"

namespace {

using qmkrip_test::ImagePtr;
using qmkrip_test::LibraryTest;
using qmkrip_test::MakeImage;
using qmkrip_test::MutableRow;
using qmkrip_test::Row;

using DuplicateTest = LibraryTest;

// Writes a pattern into every pixel byte of an untiled image (not the padding).
void FillPattern(_RIMAGE* image, unsigned seed) {
  // Rounds up to whole bytes, so for depths below 8 bits the unused bits of the last byte are
  // written as well.
  const int rowBytes = (image->bitsPerPlane * image->width + 7) / 8;
  for (int y = 0; y < image->height; ++y) {
    for (int i = 0; i < rowBytes; ++i) {
      // The sum is cut to one byte: seed 1, row 1, byte 2 gives 1 + 31 + 14 = 46. Raising the seed
      // by one changes every byte, which the duplicate tests rely on to tell two fills apart.
      MutableRow(image, y)[i] = static_cast<unsigned char>(seed + 31 * y + 7 * i);
    }
  }
}

bool SamePixels(const _RIMAGE* a, const _RIMAGE* b) {
  // The size and depth come from a alone, so b must have at least as many rows and bytes per row.
  const int rowBytes = (a->bitsPerPlane * a->width + 7) / 8;
  for (int y = 0; y < a->height; ++y) {
    // Rows are compared one at a time so that padding bytes, which the pattern does not set,
    // cannot cause a difference.
    if (std::memcmp(Row(a, y), Row(b, y), rowBytes) != 0) return false;
  }
  return true;
}

TEST_F(DuplicateTest, HeaderSharesTheBuffer) {
  ImagePtr image = MakeImage(R_IMG_FLOAT32, 6, 4);
  ASSERT_EQ(RIPSetFloat32ImageMapping(image.get(), -1.0f, 5.0f), 1);
  // This clip is smaller than the image so that the check further down can tell a copied clip from
  // a fresh one.
  const RECT clip{1, 2, 3, 1};
  RIPSetClipRect(nullptr, image.get(), &clip);
  RIPSetUseRGBAAlphaChannel(image.get(), true);
  // A marker value, set only so that the header can be seen to carry it over.
  image->comprBufSize = 77;

  ImagePtr header(RIPDuplicateImageHeader(image.get()));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->memType, R_MEM_SHARED_BUFFER);
  // The same tile array is used, not a copy of it, so the header depends on the source image
  // staying alive.
  EXPECT_EQ(header->tiles, image->tiles);
  EXPECT_EQ(header->type, 15u);
  EXPECT_EQ(header->bytesPerLine, image->bytesPerLine);
  EXPECT_EQ(header->dataSize, image->dataSize);
  EXPECT_EQ(header->comprBufSize, 77u);
  EXPECT_EQ(header->numXTiles, 1);
  EXPECT_EQ(header->tileWidth, 6);
  EXPECT_TRUE(header->useRGBAAlphaChannel);
  // The clip is reset to the full 6 by 4 area, unlike the alpha setting and the float range, which
  // are kept.
  EXPECT_EQ(header->clipRect, (RECT{0, 3, 5, 0}));
  // The float range is kept, so the header reads the values its source reads.
  EXPECT_EQ(header->minFloat, -1.0f);
  EXPECT_EQ(header->maxFloat, 5.0f);

  // A header of a header shares the same buffer; destroying headers leaves it.
  ImagePtr second(RIPDuplicateImageHeader(header.get(), true));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->memType, R_MEM_SHARED_BUFFER);
  EXPECT_EQ(second->tiles, image->tiles);
  second.reset();
  // The headers go before the image does. If either one freed the shared tiles, the fill below
  // would write to freed memory.
  header.reset();
  FillPattern(image.get(), 1);  // still writable (checked by the address sanitizer)
}

TEST_F(DuplicateTest, HeaderMemoryTypes) {
  unsigned char buffer[16];
  ImagePtr overBuffer(RIPCreateImageHeader(R_IMG_GRAY8, 4, 4, 0, 0, buffer));
  ImagePtr header(RIPDuplicateImageHeader(overBuffer.get()));
  ASSERT_NE(header, nullptr);
  // A header over a caller's buffer is marked as shared once duplicated, just like a header of an
  // image that owns its pixels.
  EXPECT_EQ(header->memType, R_MEM_SHARED_BUFFER);
  EXPECT_EQ(header->tiles[0][0].data, buffer);

  // Headers of tiled images share the tile array.
  overBuffer->memType = R_MEM_TILED;
  ImagePtr tiledHeader(RIPDuplicateImageHeader(overBuffer.get()));
  // The real memory type is put back before the assertion, which may leave the test early, because
  // destruction must not treat the caller's buffer as tiled memory.
  overBuffer->memType = R_MEM_HEADER;
  ASSERT_NE(tiledHeader, nullptr);
  EXPECT_EQ(tiledHeader->memType, R_MEM_SHARED_TILES);

  EXPECT_EQ(RIPDuplicateImageHeader(nullptr), nullptr);
  ImagePtr grayPal = MakeImage(R_IMG_GRAY8, 2, 2);
  // The type is changed by hand and no palette is attached, so the image is one that cannot be
  // described by a header.
  grayPal->type = R_IMG_GRAYPAL8;
  EXPECT_EQ(RIPDuplicateImageHeader(grayPal.get()), nullptr);
}

TEST_F(DuplicateTest, HeaderPaletteIsCopiedOnlyWhenOwnedAndAsked) {
  ImagePtr image = MakeImage(R_IMG_SYSPAL8, 3, 3);
  // Without the copy flag the header borrows the palette, so the source has to outlive it.
  ImagePtr shared(RIPDuplicateImageHeader(image.get(), false));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->palette, image->palette);
  EXPECT_EQ(RIPDoesImageOwnPalette(shared.get()), 0);

  ImagePtr copied(RIPDuplicateImageHeader(image.get(), true));
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied->palette, image->palette);
  EXPECT_EQ(RIPDoesImageOwnPalette(copied.get()), 1);
  // The pointers differ, so equality is checked by content.
  EXPECT_EQ(RIPArePalettesEquivalent(copied->palette, image->palette), 1);
  EXPECT_EQ(copied->bitsPerPlane, 8);

  // A palette the image does not own is never copied.
  ImagePtr sharedTwice(RIPDuplicateImageHeader(shared.get(), true));
  ASSERT_NE(sharedTwice, nullptr);
  EXPECT_EQ(sharedTwice->palette, image->palette);
  EXPECT_EQ(RIPDoesImageOwnPalette(sharedTwice.get()), 0);
}

TEST_F(DuplicateTest, ImageGetsItsOwnPixels) {
  for (uint32_t type : {1u, 3u, 5u, 6u, 12u, 13u, 14u, 15u, 17u, 20u, 99u}) {
    SCOPED_TRACE(type);
    // 13 pixels give partly filled bytes and row padding at several depths; at 1 bit, a row has 2
    // pixel bytes out of 4.
    ImagePtr image = MakeImage(type, 13, 5);
    ASSERT_NE(image, nullptr);
    FillPattern(image.get(), type);
    ImagePtr copy(RIPDuplicateImage(image.get(), false));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->memType, R_MEM_OWNED_BUFFER);
    EXPECT_NE(copy->tiles, image->tiles);
    EXPECT_EQ(copy->type, type);
    EXPECT_EQ(copy->bytesPerLine, image->bytesPerLine);
    EXPECT_TRUE(SamePixels(copy.get(), image.get()));
    // Writing to the copy and finding the source unchanged proves that the buffers are separate;
    // with shared pixels the two would still compare equal.
    FillPattern(copy.get(), type + 1);
    EXPECT_FALSE(SamePixels(copy.get(), image.get()));
  }
}

TEST_F(DuplicateTest, ImageKeepsFloatRangeAndDropsClipAndRunEncoding) {
  ImagePtr image = MakeImage(R_IMG_FLOAT32, 4, 4);
  ASSERT_EQ(RIPSetFloat32ImageMapping(image.get(), 0.5f, 9.0f), 1);
  const RECT clip{1, 1, 1, 1};
  RIPSetClipRect(nullptr, image.get(), &clip);
  ImagePtr copy(RIPDuplicateImage(image.get(), false));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->minFloat, 0.5f);
  EXPECT_EQ(copy->maxFloat, 9.0f);
  // The one-pixel clip of the source is replaced by the full 4 by 4 area, while the float range
  // above is kept because the stored values are read through it.
  EXPECT_EQ(copy->clipRect, (RECT{0, 3, 3, 0}));
  EXPECT_EQ(copy->rleMask, nullptr);
  EXPECT_EQ(RIPAreImageTypesComparable(copy.get(), image.get()), 1);
}

TEST_F(DuplicateTest, ImagePaletteOwnership) {
  ImagePtr owning = MakeImage(R_IMG_PAL16_4, 5, 2);
  FillPattern(owning.get(), 3);
  ImagePtr copy(RIPDuplicateImage(owning.get(), false));
  ASSERT_NE(copy, nullptr);
  // An owning source must not share its palette with an owning copy, or both would free it.
  EXPECT_NE(copy->palette, owning->palette);
  EXPECT_EQ(RIPDoesImageOwnPalette(copy.get()), 1);
  EXPECT_EQ(RIPArePalettesEquivalent(copy->palette, owning->palette), 1);
  EXPECT_TRUE(SamePixels(copy.get(), owning.get()));

  // Also a gray image that owns its palette gives its copy a palette of its own.
  ImagePtr gray = MakeImage(R_IMG_GRAY8, 2, 2);
  // Attaching the palette hands it to the image, so nothing in this test destroys it separately.
  RIPSetPalette(gray.get(), RIPCreatePalette(R_PAL_GRAYRAMP, 0));
  ImagePtr grayCopy(RIPDuplicateImage(gray.get(), false));
  ASSERT_NE(grayCopy, nullptr);
  EXPECT_NE(grayCopy->palette, gray->palette);
  EXPECT_EQ(RIPDoesImageOwnPalette(grayCopy.get()), 1);
  // The source goes first, so reading the palette size afterwards would touch freed memory if the
  // copy had kept the source's palette.
  gray.reset();
  EXPECT_EQ(RIPGetPaletteSize(grayCopy->palette), 256);

  __RPALETTE* palette = RIPCreatePalette(R_PAL_GRAYRAMP, 0);
  ImagePtr sharing(RIPCreatePalettedImageEx2(palette, 3, 3, 8, 1, 0, 0, 2, nullptr, nullptr));
  ASSERT_NE(sharing, nullptr);
  ImagePtr sharedCopy(RIPDuplicateImage(sharing.get(), false));
  ASSERT_NE(sharedCopy, nullptr);
  // When the source only borrows its palette, the copy borrows the same one, and the caller must
  // keep it until both images are gone.
  EXPECT_EQ(sharedCopy->palette, palette);
  EXPECT_EQ(RIPDoesImageOwnPalette(sharedCopy.get()), 0);
  sharedCopy.reset();
  sharing.reset();
  RIPDestroyPalette(palette);
}

TEST_F(DuplicateTest, ImageDuplicatesAlphaAndMask) {
  ImagePtr image = MakeImage(R_IMG_RGB24, 10, 8);
  _RIMAGE* alpha = RIPCreateImageEx2(R_IMG_SOFTMASK, 10, 8, 0, 0, 2, nullptr, nullptr);
  FillPattern(alpha, 9);
  // From here the image owns the alpha image, and later the mask as well, so neither is destroyed
  // by the test.
  RIPSetAlpha(nullptr, nullptr, image.get(), alpha, nullptr);
  image->alphaRect = RECT{0, 20, 30, 0};  // beyond the alpha image, as a host may set it
  _RMASK* mask = RIPCreateMask(6, 5);
  RIPSetMask(image.get(), mask);
  const RECT maskRect{1, 4, 5, 1};
  RIPSetMaskRect(nullptr, image.get(), &maskRect);

  ImagePtr copy(RIPDuplicateImage(image.get(), true));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->alpha, nullptr);
  EXPECT_NE(copy->alpha, alpha);
  EXPECT_EQ(copy->alpha->type, 99u);
  EXPECT_TRUE(SamePixels(copy->alpha, alpha));
  // The source rectangle claims 31 by 21 pixels but the alpha image has only 10 by 8, so the copy
  // gets right 9 and top 7.
  EXPECT_EQ(copy->alphaRect, (RECT{0, 7, 9, 0}));  // shortened to the alpha image
  ASSERT_NE(copy->mask, nullptr);
  EXPECT_NE(copy->mask, mask);
  EXPECT_EQ(copy->mask->width, 6);
  EXPECT_EQ(copy->mask->height, 5);
  // The mask rectangle lies within the image and is carried over unchanged.
  EXPECT_EQ(copy->maskRect, maskRect);
  EXPECT_EQ(RIPDuplicateImage(nullptr, false), nullptr);
}

TEST_F(DuplicateTest, DestroyFreesWhatTheImageOwns) {
  // Everything attached is freed with the image (checked by the leak checker).
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_SYSPAL8, 8, 8, 0, 0, 2, nullptr, nullptr);
  // The soft mask is passed straight in without keeping a pointer, so destroying the image is the
  // only way it is freed.
  RIPSetAlpha(nullptr, nullptr, image,
              RIPCreateImageEx2(R_IMG_SOFTMASK, 8, 8, 0, 0, 2, nullptr, nullptr), nullptr);
  RIPSetMask(image, RIPCreateMask(8, 8));
  EXPECT_EQ(RIPDestroyImage(image), 1);

  // A palette the image does not own stays the caller's.
  __RPALETTE* palette = RIPCreatePalette(R_PAL_BW, 0);
  {
    // The inner block ends the image's life before the palette is read again; had the image freed
    // it, the size check would read freed memory and the destroy call would free it twice.
    ImagePtr bw(RIPCreatePalettedImageEx2(palette, 9, 2, 1, 1, 0, 0, 2, nullptr, nullptr));
    ASSERT_NE(bw, nullptr);
  }
  EXPECT_EQ(RIPGetPaletteSize(palette), 2);
  RIPDestroyPalette(palette);
}

}  // namespace
