// Duplicated images of every type hold the same pixels as their originals.
#include "blit_test_util.h"
#include "qmkrip/palette.h"

namespace {

using namespace blit_test;

class DuplicateTest : public qmkrip_test::TiledTest {};

// Each image is compared with its copy through packed pixels, so how either one stores them does
// not matter to the result.
TEST_P(DuplicateTest, EveryTypeDuplicatesItsPixels) {
  const uint32_t types[] = {R_IMG_RGB24, R_IMG_CMYK32, R_IMG_GRAY8,   R_IMG_BW1,     R_IMG_LAB24,
                            R_IMG_RGB48, R_IMG_CMYK64, R_IMG_GRAY16,  R_IMG_FLOAT32, R_IMG_RGBA32,
                            R_IMG_SPOT8, R_IMG_BGRA32, R_IMG_SOFTMASK};
  for (uint32_t type : types) {
    // Neither width is a multiple of 8, so one-bit rows end inside a byte: 333 pixels fill 41
    // bytes and 5 bits.
    for (int32_t w : {7, 333}) {
      ImagePtr image = MakeImage(type, w, 211);
      ASSERT_TRUE(image) << type;
      FillPattern(image.get(), type);
      // The float range is kept apart from the pixels, so comparing pixels alone would not show
      // that a copy had lost it; maxFloat is checked below for that reason.
      if (type == R_IMG_FLOAT32) RIPSetFloat32ImageMapping(image.get(), -2.0f, 3.0f);
      for (bool copyNow : {false, true}) {
        ImagePtr copy(RIPDuplicateImage(image.get(), copyNow));
        ASSERT_TRUE(copy) << type;
        EXPECT_EQ(copy->type, image->type);
        EXPECT_EQ(ReadPixels(copy.get()), ReadPixels(image.get())) << type << " " << w;
        if (type == R_IMG_FLOAT32) { EXPECT_EQ(copy->maxFloat, 3.0f); }
      }
    }
  }
  __RPALETTE* palette = RIPCreatePalette(R_PAL_16COLOR, 16);
  __RPALETTE* bw = RIPCreatePalette(R_PAL_BW, 2);
  for (int bits : {1, 4, 8}) {
    // The one-bit image takes the two-entry palette. Image and copy are released at the end of
    // each pass, before the palettes are destroyed.
    ImagePtr image(RIPCreatePalettedImageEx2(bits == 1 ? bw : palette, 333, 211, bits, 1, 0, 0, 1,
                                             nullptr, nullptr));
    ASSERT_TRUE(image) << bits;
    FillPattern(image.get(), static_cast<uint32_t>(bits));
    ImagePtr copy(RIPDuplicateImage(image.get(), false));
    ASSERT_TRUE(copy) << bits;
    EXPECT_EQ(ReadPixels(copy.get()), ReadPixels(image.get())) << bits;
  }
  RIPDestroyPalette(palette);
  RIPDestroyPalette(bw);
}

QMKRIP_INSTANTIATE_TILED(DuplicateTest);

}  // namespace
