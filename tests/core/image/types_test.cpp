// Image type queries and comparability.
#include <gtest/gtest.h>

#include <cmath>

#include "common/library_session.h"
#include "image_test_util.h"
#include "qmkrip/palette.h"

namespace {

using qmkrip_test::ImagePtr;
using qmkrip_test::LibraryTest;
using qmkrip_test::MakeImage;

TEST(ImageTypesTest, LayoutOfEveryType) {
  // The second count is in bytes and the third in channels, so they part where a channel is wider
  // than 8 bits: type 12 has 48 bits, 6 bytes and 3 channels. Type 15 has 32 bits but counts as 1
  // in both, and types with 0 bits also give 1.
  struct Layout {
    uint32_t type;
    int bits, bytePlanes, channels;
  };
  const Layout layouts[] = {
      {1, 24, 3, 3},  {2, 0, 1, 1},   {3, 32, 4, 4},  {4, 0, 1, 1},  {5, 8, 1, 1},   {6, 1, 1, 1},
      {7, 0, 1, 1},   {8, 0, 1, 1},   {9, 0, 1, 1},   {10, 0, 1, 1}, {11, 24, 3, 3}, {12, 48, 6, 3},
      {13, 64, 8, 4}, {14, 16, 2, 1}, {15, 32, 1, 1}, {16, 0, 1, 1}, {17, 32, 4, 4}, {18, 0, 1, 1},
      {19, 8, 1, 1},  {20, 32, 4, 4}, {21, 0, 1, 1},  {99, 8, 1, 1}, {100, 0, 1, 1},
  };
  for (const Layout& l : layouts) {
    EXPECT_EQ(RIPGetBitsPerPlane(l.type), l.bits) << l.type;
    EXPECT_EQ(RIPGetNumPlanesFromType(l.type), l.bytePlanes) << l.type;
    EXPECT_EQ(RIPGetTrueNumPlanesFromType(l.type), l.channels) << l.type;
  }
}

TEST(ImageTypesTest, EffectiveType) {
  EXPECT_EQ(RIPEffectiveImageType(19), 5u);
  EXPECT_EQ(RIPEffectiveImageType(99), 5u);
  // Includes the neighbours 98, 100 and 20, so that mapping a whole range instead of just 19 and
  // 99 would fail.
  for (uint32_t type : {1u, 5u, 6u, 10u, 16u, 20u, 98u, 100u}) {
    EXPECT_EQ(RIPEffectiveImageType(type), type);
  }
}

using ComparableTest = LibraryTest;

TEST_F(ComparableTest, TypesRangesAndPalettes) {
  ImagePtr gray = MakeImage(R_IMG_GRAY8, 2, 2);
  // A different size on purpose: comparability looks at how pixels are to be read, not at
  // dimensions.
  ImagePtr softMask = MakeImage(R_IMG_SOFTMASK, 3, 3);
  ImagePtr rgb = MakeImage(R_IMG_RGB24, 2, 2);
  EXPECT_EQ(RIPAreImageTypesComparable(gray.get(), softMask.get()), 1);
  EXPECT_EQ(RIPAreImageTypesComparable(gray.get(), rgb.get()), 0);
  EXPECT_EQ(RIPAreImageTypesComparable(gray.get(), nullptr), 0);
  // Two null images are not treated as equal.
  EXPECT_EQ(RIPAreImageTypesComparable(nullptr, nullptr), 0);

  ImagePtr realA = MakeImage(R_IMG_FLOAT32, 2, 2);
  ImagePtr realB = MakeImage(R_IMG_FLOAT32, 2, 2);
  EXPECT_EQ(RIPAreImageTypesComparable(realA.get(), realB.get()), 1);
  // Equal float types still differ when 0 to 1 and 0 to 2 give the same stored value different
  // meanings.
  RIPSetFloat32ImageMapping(realB.get(), 0.0f, 2.0f);
  EXPECT_EQ(RIPAreImageTypesComparable(realA.get(), realB.get()), 0);
  // Uses the plain setter because the mapping setter refuses NAN. NAN is unequal to itself, so the
  // image is not comparable even with itself.
  RIPSetRIMAGEMinFloat(realA.get(), NAN);
  EXPECT_EQ(RIPAreImageTypesComparable(realA.get(), realA.get()), 0);

  // Palettes: the same one, equal entries, different entries.
  ImagePtr system1 = MakeImage(R_IMG_SYSPAL8, 2, 2);
  ImagePtr system2 = MakeImage(R_IMG_SYSPAL8, 2, 2);
  ImagePtr colours16 = MakeImage(R_IMG_PAL16_4, 2, 2);
  EXPECT_EQ(RIPAreImageTypesComparable(system1.get(), system1.get()), 1);
  // Each image has its own palette here, so this result needs a comparison of entries rather than
  // of pointers.
  EXPECT_EQ(RIPAreImageTypesComparable(system1.get(), system2.get()), 1);
  EXPECT_EQ(RIPAreImageTypesComparable(system1.get(), colours16.get()), 0);
  // Changes one entry of the second palette only; a single differing entry is enough to end
  // comparability.
  ASSERT_EQ(RIPSetPaletteEntry(system2->palette, 7, 1, 2, 3), 1);
  EXPECT_EQ(RIPAreImageTypesComparable(system1.get(), system2.get()), 0);
  // A gray image with a palette is not comparable with one without.
  RIPSetPalette(gray.get(), system1->palette);
  // The palette still belongs to system1. Without giving up ownership, both images would free it.
  RIPSetPaletteOwnership(gray.get(), 0);
  EXPECT_EQ(RIPAreImageTypesComparable(gray.get(), softMask.get()), 0);
}

TEST_F(ComparableTest, CleanupRImageDestroysThroughUniquePtr) {
  // Spells the type out instead of using ImagePtr, to show that the deleter alone is enough for a
  // palette image.
  std::unique_ptr<_RIMAGE, CleanupRImage> image(
      RIPCreateImageEx2(R_IMG_SYSPAL8, 4, 4, 0, 0, 2, nullptr, nullptr));
  ASSERT_NE(image, nullptr);
  image.reset();  // palette and pixels freed (checked by the leak checker)
  // unique_ptr never calls its deleter on null, so the null case has to be called directly.
  CleanupRImage()(nullptr);
}

}  // namespace
