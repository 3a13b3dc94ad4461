// Field accessors, clip, mask and alpha rectangles.
#include <gtest/gtest.h>

#include <cmath>

#include "common/library_session.h"
#include "image_test_util.h"
#include "qmkrip/mask.h"

namespace {

using qmkrip_test::ImagePtr;
using qmkrip_test::LibraryTest;
using qmkrip_test::MakeImage;

using FieldsTest = LibraryTest;

// The edges are inclusive and bottom is the lower row number, so width is -1 - 0 + 1 = 0 and
// height is -1 - 0 + 1 = 0. An all-zero RECT would instead cover one pixel.
const RECT kEmpty{0, -1, -1, 0};

// A plain TEST without the library fixture: the null checks have to answer before any library
// session exists.
TEST(NullImageTest, GettersGiveNeutralValuesAndSettersDoNothing) {
  _RIMAGE* none = nullptr;
  EXPECT_EQ(RIPGetImageType(none), 0u);
  EXPECT_EQ(RIPGetComprType(none), 0u);
  EXPECT_EQ(RIPGetWidth(none), 0);
  EXPECT_EQ(RIPGetHeight(none), 0);
  EXPECT_EQ(RIPGetPlanes(none), 0);
  EXPECT_EQ(RIPGetBitsPerPlane(none), 0);
  EXPECT_EQ(RIPGetBytesPerLine(none), 0);
  EXPECT_EQ(RIPGetDataSize(none), 0u);
  EXPECT_EQ(RIPGetComprBufSize(none), 0u);
  EXPECT_EQ(RIPGetHRes(none), 0u);
  EXPECT_EQ(RIPGetVRes(none), 0u);
  EXPECT_EQ(RIPGetPalette(none), nullptr);
  EXPECT_EQ(RIPDoesImageOwnPalette(none), 0);
  EXPECT_EQ(RIPGetRIMAGEFlags(none), 0u);
  EXPECT_EQ(RIPGetNumXTiles(none), 0);
  EXPECT_EQ(RIPGetNumYTiles(none), 0);
  EXPECT_EQ(RIPGetRIMAGETileWidth(none), 0);
  EXPECT_EQ(RIPGetRIMAGETileHeight(none), 0);
  EXPECT_EQ(RIPGetRIMAGEStartBuf(none), nullptr);
  EXPECT_EQ(RIPGetMemType(none), 0);
  EXPECT_EQ(RIPIsSingleTileImage(none), 0);
  EXPECT_EQ(RIPGetRLEMask(none), nullptr);
  EXPECT_EQ(RIPGetRIMAGEMinFloat(none), 0.0f);
  EXPECT_EQ(RIPGetRIMAGEMaxFloat(none), 0.0f);
  EXPECT_FALSE(RIPGetUseRGBAAlphaChannel(none));
  EXPECT_EQ(RIPGetClipRect(none), kEmpty);
  EXPECT_EQ(RIPGetMaskRect(none), kEmpty);
  EXPECT_EQ(RIPGetAlphaRect(none), kEmpty);
  EXPECT_EQ(RIPGetClipRectPtr(none), nullptr);
  EXPECT_EQ(RIPGetMaskRectPtr(none), nullptr);
  EXPECT_EQ(RIPGetAlphaRectPtr(none), nullptr);
  EXPECT_EQ(RIPGetMask(none), nullptr);
  EXPECT_EQ(RIPMaskPresent(none), 0);
  EXPECT_EQ(RIPGetAlpha(none), nullptr);
  EXPECT_EQ(RIPAlphaPresent(none), 0);

  // Seeded with values no getter returns by default, so a write through the pointers on the
  // failing path would show.
  float lo = 5.0f, hi = 6.0f;
  EXPECT_EQ(RIPGetFloat32ImageMapping(none, &lo, &hi), 0);
  EXPECT_EQ(lo, 5.0f);
  EXPECT_EQ(RIPSetFloat32ImageMapping(none, 0.0f, 1.0f), 0);
  // The resolution setters return the previous value, so a null image is reported with all bits
  // set rather than with 0, which could be a stored resolution.
  EXPECT_EQ(RIPSetXPelsPerKM(none, 1), 0xFFFFFFFFu);
  EXPECT_EQ(RIPSetYPelsPerKM(none, 1), 0xFFFFFFFFu);
  EXPECT_EQ(RIPSetBytesPerLine(none, 4), 0);
  // The sevens are a marker: a refused rectangle setter returns 0 and must leave the caller's old
  // rectangle unwritten.
  RECT old{7, 7, 7, 7};
  const RECT rect{0, 1, 1, 0};
  EXPECT_EQ(RIPSetClipRect(&old, none, &rect), 0);
  EXPECT_EQ(RIPSetMaskRect(&old, none, &rect), 0);
  EXPECT_EQ(RIPSetAlphaRect(&old, none, &rect), 0);
  EXPECT_EQ(old, (RECT{7, 7, 7, 7}));
  EXPECT_EQ(RIPSetMask(none, nullptr), nullptr);
  // The address of a local serves as a non-null marker that is only compared, never dereferenced.
  // RIPSetAlpha returns nothing, so an untouched output is the only sign that it did nothing.
  _RIMAGE* oldAlpha = reinterpret_cast<_RIMAGE*>(&old);
  RIPSetAlpha(&oldAlpha, &old, none, nullptr, &rect);
  EXPECT_EQ(oldAlpha, reinterpret_cast<_RIMAGE*>(&old));
  EXPECT_EQ(RIPDestroyImage(none), 0);

  // Plain setters ignore a null image.
  RIPSetImageType(none, 1);
  // The three-argument overload also reaches into the tiles, so it needs its own null check.
  RIPSetImageType(none, 1, 1);
  RIPSetWidth(none, 1);
  RIPSetPalette(none, nullptr);
  RIPSetPaletteOwnership(none, 1);
  RIPSetRIMAGETileArray(none, nullptr);
  RIPSetUseRGBAAlphaChannel(none, true);
}

TEST_F(FieldsTest, PlainFieldsRoundTrip) {
  ImagePtr image = MakeImage(R_IMG_GRAY8, 4, 3);
  _RIMAGE* im = image.get();
  EXPECT_EQ(RIPGetImageType(im), R_IMG_GRAY8);
  // With two arguments only the image header changes; the third argument in the later call carries
  // the type into the tile reference as well.
  RIPSetImageType(im, R_IMG_SOFTMASK);
  EXPECT_EQ(RIPGetImageType(im), R_IMG_SOFTMASK);
  EXPECT_EQ(im->tiles[0][0].imageType, 5u);  // the tile keeps its type
  RIPSetImageType(im, R_IMG_SPOT8, 1);
  EXPECT_EQ(im->tiles[0][0].imageType, 19u);

  // The setter hands back the previous value, here the 3780 that MakeImage passes for both
  // directions.
  EXPECT_EQ(RIPSetXPelsPerKM(im, 1000), 3780u);
  EXPECT_EQ(RIPGetHRes(im), 1000u);
  EXPECT_EQ(RIPSetYPelsPerKM(im, 2000), 3780u);
  EXPECT_EQ(RIPGetVRes(im), 2000u);

  // These bits lie away from bit 0, so the ownership calls below can be seen to leave them alone.
  RIPSetRIMAGEFlags(im, 0x30);
  EXPECT_EQ(RIPGetRIMAGEFlags(im), 0x30u);
  // Bit 0 of the flags means the palette is not owned: clearing ownership turns 0x30 into 0x31,
  // and any nonzero argument, such as 7, turns it back into 0x30.
  RIPSetPaletteOwnership(im, 0);
  EXPECT_EQ(RIPGetRIMAGEFlags(im), 0x31u);
  EXPECT_EQ(RIPDoesImageOwnPalette(im), 0);
  RIPSetPaletteOwnership(im, 7);
  EXPECT_EQ(RIPGetRIMAGEFlags(im), 0x30u);

  RIPSetUseRGBAAlphaChannel(im, true);
  EXPECT_TRUE(RIPGetUseRGBAAlphaChannel(im));
  EXPECT_EQ(RIPIsSingleTileImage(im), 1);
  // The answer follows the memory type alone; the image still has its one tile while these two
  // types are tried.
  for (int memType : {1, 4}) {
    RIPSetMemType(im, memType);
    EXPECT_EQ(RIPIsSingleTileImage(im), 0) << memType;
  }
  // Puts back the owned-buffer type before ImagePtr destroys the image, so that teardown sees the
  // kind of memory the image really has.
  RIPSetMemType(im, R_MEM_OWNED_BUFFER);
}

TEST_F(FieldsTest, BytesPerLineSetterOnlyForOwnAndCallersBuffers) {
  ImagePtr image = MakeImage(R_IMG_GRAY8, 4, 3);
  // The return value is the old stride: four 8-bit pixels take 4 bytes. Header and tile each keep
  // a copy, and both must change together or row addresses would disagree.
  EXPECT_EQ(RIPSetBytesPerLine(image.get(), 8), 4);
  EXPECT_EQ(image->bytesPerLine, 8);
  EXPECT_EQ(image->tiles[0][0].bytesPerLine, 8u);
  // Three rows of 8 bytes would need 24 bytes where the image was made for 12, so the stride goes
  // back before anything walks the rows.
  EXPECT_EQ(RIPSetBytesPerLine(image.get(), 4), 8);

  ImagePtr shared(RIPDuplicateImageHeader(image.get()));
  ASSERT_NE(shared, nullptr);
  // A header duplicate uses the tiles of its source, so a new stride would also change how the
  // source is read. The call returns 0 and both images keep 4.
  EXPECT_EQ(RIPSetBytesPerLine(shared.get(), 16), 0);
  EXPECT_EQ(shared->bytesPerLine, 4);
  EXPECT_EQ(image->tiles[0][0].bytesPerLine, 4u);

  unsigned char buffer[12];
  ImagePtr header(RIPCreateImageHeader(R_IMG_GRAY8, 4, 3, 0, 0, buffer));
  // A header over the caller's own buffer accepts the call. Setting the stride it already has
  // still returns 4, which tells success from the refusal value 0.
  EXPECT_EQ(RIPSetBytesPerLine(header.get(), 4), 4);
  ImagePtr bare(RIPCreateImageHeader(R_IMG_GRAY8, 4, 3, 0, 0, nullptr));
  EXPECT_EQ(RIPSetBytesPerLine(bare.get(), 12), 4);  // no tile reference to update
  EXPECT_EQ(bare->bytesPerLine, 12);
}

TEST_F(FieldsTest, FloatMappingOnlyForFloatImagesWithAnOrderedRange) {
  ImagePtr real = MakeImage(R_IMG_FLOAT32, 2, 2);
  float lo = 0, hi = 0;
  EXPECT_EQ(RIPGetFloat32ImageMapping(real.get(), &lo, &hi), 1);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 1.0f);
  // The range must satisfy low < high strictly. Equal and reversed bounds fail, and so does NAN,
  // because every ordered comparison with it is false.
  EXPECT_EQ(RIPSetFloat32ImageMapping(real.get(), 1.0f, 1.0f), 0);
  EXPECT_EQ(RIPSetFloat32ImageMapping(real.get(), 2.0f, 1.0f), 0);
  EXPECT_EQ(RIPSetFloat32ImageMapping(real.get(), NAN, 1.0f), 0);
  // A refused call must not store half a range, so the default maximum is still there.
  EXPECT_EQ(RIPGetRIMAGEMaxFloat(real.get()), 1.0f);
  EXPECT_EQ(RIPSetFloat32ImageMapping(real.get(), -2.0f, 3.5f), 1);
  EXPECT_EQ(RIPGetFloat32ImageMapping(real.get(), &lo, &hi), 1);
  EXPECT_EQ(lo, -2.0f);
  EXPECT_EQ(hi, 3.5f);

  // A gray image carries the same float fields, but the mapping functions refuse it by type, and
  // the stored maximum stays at its default.
  ImagePtr gray = MakeImage(R_IMG_GRAY8, 2, 2);
  EXPECT_EQ(RIPSetFloat32ImageMapping(gray.get(), 0.0f, 2.0f), 0);
  EXPECT_EQ(RIPGetFloat32ImageMapping(gray.get(), &lo, &hi), 0);
  EXPECT_EQ(gray->maxFloat, 1.0f);
  RIPSetRIMAGEMaxFloat(gray.get(), 9.0f);  // the plain setter stores as given
  EXPECT_EQ(RIPGetRIMAGEMaxFloat(gray.get()), 9.0f);
}

TEST_F(FieldsTest, ClipRectIsIntersectedWithTheImage) {
  ImagePtr image = MakeImage(R_IMG_RGB24, 10, 8);
  RECT old{};
  // On a 10 by 8 image the columns are 0 to 9 and the rows 0 to 7: left -5 rises to 0, top 20
  // drops to 7, while right 4 and bottom 3 already lie inside.
  const RECT partly{-5, 20, 4, 3};
  EXPECT_EQ(RIPSetClipRect(&old, image.get(), &partly), 1);
  // A new image is clipped to its full area, which is also what a null rectangle restores below.
  EXPECT_EQ(old, (RECT{0, 7, 9, 0}));
  EXPECT_EQ(RIPGetClipRect(image.get()), (RECT{0, 7, 4, 3}));
  EXPECT_EQ(*RIPGetClipRectPtr(image.get()), (RECT{0, 7, 4, 3}));
  EXPECT_EQ(RIPSetClipRect(&old, image.get(), nullptr), 1);
  EXPECT_EQ(old, (RECT{0, 7, 4, 3}));
  EXPECT_EQ(RIPGetClipRect(image.get()), (RECT{0, 7, 9, 0}));

  // No overlap is still a success. Plain intersection gives left 20 with right 9 and bottom 20
  // with top 7, so the empty clip is an inverted rectangle; the check accepts inversion on either
  // axis.
  const RECT outside{20, 30, 25, 20};
  EXPECT_EQ(RIPSetClipRect(nullptr, image.get(), &outside), 1);
  const RECT clip = RIPGetClipRect(image.get());
  EXPECT_TRUE(clip.left > clip.right || clip.bottom > clip.top) << "clip must be empty";
}

TEST_F(FieldsTest, MaskRectangles) {
  ImagePtr image = MakeImage(R_IMG_RGB24, 10, 8);
  RECT old{};
  EXPECT_EQ(RIPSetMaskRect(&old, image.get(), nullptr), 0);  // needs a mask

  _RMASK* large = RIPCreateMask(20, 30);
  _RMASK* small = RIPCreateMask(4, 3);
  ASSERT_NE(large, nullptr);
  ASSERT_NE(small, nullptr);
  // RIPSetMask returns the mask it replaces and resets the rectangle to the part of the mask that
  // fits the image: 20 by 30 is cut to the full 10 by 8, and 4 by 3 gives columns 0 to 3 and rows
  // 0 to 2.
  EXPECT_EQ(RIPSetMask(image.get(), large), nullptr);
  EXPECT_EQ(RIPGetMaskRect(image.get()), (RECT{0, 7, 9, 0}));
  // Presence is judged by the mask's run table, not by the pointer alone.
  EXPECT_EQ(RIPMaskPresent(image.get()), large->runs != nullptr ? 1 : 0);
  EXPECT_EQ(RIPSetMask(image.get(), small), large);
  EXPECT_EQ(RIPGetMaskRect(image.get()), (RECT{0, 2, 3, 0}));
  // A mask handed back belongs to the caller again, and it can be freed now because the image
  // already holds the other one.
  RIPDestroyMask(large);

  // Reaches well past both mask and image, to show that this setter, unlike the clip setter, does
  // no intersecting.
  const RECT given{1, 50, 60, 1};
  EXPECT_EQ(RIPSetMaskRect(&old, image.get(), &given), 1);
  EXPECT_EQ(old, (RECT{0, 2, 3, 0}));
  EXPECT_EQ(*RIPGetMaskRectPtr(image.get()), given);  // stored as it stands
  // A null rectangle derives the area from the attached mask again.
  EXPECT_EQ(RIPSetMaskRect(nullptr, image.get(), nullptr), 1);
  EXPECT_EQ(RIPGetMaskRect(image.get()), (RECT{0, 2, 3, 0}));

  // Detaching leaves the rectangle; the image frees the mask it still holds.
  EXPECT_EQ(RIPSetMask(image.get(), nullptr), small);
  EXPECT_EQ(RIPGetMaskRect(image.get()), (RECT{0, 2, 3, 0}));
  // Nothing was attached, so there is no previous mask to return. Attaching it again gives the
  // image ownership, which is why the test does not destroy it.
  EXPECT_EQ(RIPSetMask(image.get(), small), nullptr);
}

TEST_F(FieldsTest, AlphaRectangles) {
  ImagePtr image = MakeImage(R_IMG_RGB24, 10, 8);
  EXPECT_EQ(RIPSetAlphaRect(nullptr, image.get(), nullptr), 0);  // needs an alpha image

  _RIMAGE* alpha = RIPCreateImageEx2(R_IMG_SOFTMASK, 4, 3, 0, 0, 2, nullptr, nullptr);
  ASSERT_NE(alpha, nullptr);
  // Starts as a non-null pointer so that the null written for "no earlier alpha" is visible.
  _RIMAGE* previous = alpha;
  RECT oldRect{};
  RIPSetAlpha(&previous, &oldRect, image.get(), alpha, nullptr);
  EXPECT_EQ(previous, nullptr);
  EXPECT_EQ(RIPGetAlpha(image.get()), alpha);
  EXPECT_EQ(RIPAlphaPresent(image.get()), 1);
  // Without a rectangle the alpha image's own size is used: 4 by 3 gives right 3 and top 2.
  EXPECT_EQ(RIPGetAlphaRect(image.get()), (RECT{0, 2, 3, 0}));

  // Wider and taller than the alpha image: shortened to its size.
  const RECT wide{2, 9, 9, 1};
  RIPSetAlpha(nullptr, &oldRect, image.get(), alpha, &wide);
  EXPECT_EQ(oldRect, (RECT{0, 2, 3, 0}));
  // Left and bottom stay fixed: right becomes 2 + 4 - 1 = 5 and top 1 + 3 - 1 = 3. Passing the
  // alpha image already attached only updates the rectangle.
  EXPECT_EQ(RIPGetAlphaRect(image.get()), (RECT{2, 3, 5, 1}));
  // RIPSetAlphaRect keeps the rectangle as given.
  EXPECT_EQ(RIPSetAlphaRect(&oldRect, image.get(), &wide), 1);
  EXPECT_EQ(oldRect, (RECT{2, 3, 5, 1}));
  EXPECT_EQ(*RIPGetAlphaRectPtr(image.get()), wide);
  EXPECT_EQ(RIPSetAlphaRect(nullptr, image.get(), nullptr), 1);
  EXPECT_EQ(RIPGetAlphaRect(image.get()), (RECT{0, 2, 3, 0}));

  // Near the end of the 32-bit range the shortened rectangle saturates.
  const RECT far{INT32_MAX - 1, INT32_MAX, INT32_MAX, INT32_MIN};
  RIPSetAlpha(nullptr, nullptr, image.get(), alpha, &far);
  // The two columns fit in the alpha's four, so right stays although left + 3 would overflow. The
  // height spans the whole 32-bit range and is cut to three rows, making top INT32_MIN + 2.
  EXPECT_EQ(RIPGetAlphaRect(image.get()),
            (RECT{INT32_MAX - 1, INT32_MIN + 2, INT32_MAX, INT32_MIN}));
  // Right minus left is -(2^32 - 1), which does not fit in 32 bits. The right edge comes back as
  // INT32_MAX, equal to left, and the two rows are kept.
  const RECT inverted{INT32_MAX, 1, INT32_MIN, 0};
  RIPSetAlpha(nullptr, nullptr, image.get(), alpha, &inverted);
  EXPECT_EQ(RIPGetAlphaRect(image.get()), (RECT{INT32_MAX, 1, INT32_MAX, 0}));
  // One pixel in the last corner is smaller than the alpha image and must come through unchanged.
  const RECT last{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  RIPSetAlpha(nullptr, nullptr, image.get(), alpha, &last);
  EXPECT_EQ(RIPGetAlphaRect(image.get()), last);

  // Removing the alpha image hands it back and the rectangle becomes the image.
  RIPSetAlpha(&previous, nullptr, image.get(), nullptr, &wide);
  EXPECT_EQ(previous, alpha);
  EXPECT_EQ(RIPAlphaPresent(image.get()), 0);
  // The rectangle passed along has no effect when there is no alpha image.
  EXPECT_EQ(RIPGetAlphaRect(image.get()), (RECT{0, 7, 9, 0}));
  // The image no longer refers to it, so the caller has to free it.
  RIPDestroyImage(previous);
}

}  // namespace
