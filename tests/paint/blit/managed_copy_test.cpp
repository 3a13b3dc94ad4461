// Converting copies under a colour context with ICC profiles give
// LittleCMS's bytes, untiled and tiled, on one worker and split over eight.
#include "blit_test_util.h"
#include "common/icc_profiles.h"
#include "core/mt/cpu_count.h"
#include "qmkrip/render_state.h"

namespace {

using namespace blit_test;
using namespace ColorSystem;

class ManagedCopyTest : public qmkrip_test::TiledTest {
 protected:
  // The worker loop leaves the forced count at 8, so it is put back to 0 before the base class
  // tears down.
  void TearDown() override {
    SetForcedCPUCount(0);
    qmkrip_test::TiledTest::TearDown();
  }
};

TEST_P(ManagedCopyTest, RGBIntoCMYKGivesLittleCMSBytes) {
  ColorContextSettings settings;
  ASSERT_TRUE(settings.SetBuiltinProfile(kColorModelRGB, BuiltinProfile::kSRGB));
  const std::vector<uint8_t> press = qmkrip_test::ReadPressProfile();
  ASSERT_TRUE(settings.SetProfileFromMemory(kColorModelCMYK, press.data(), press.size()));
  const ColorProfile srgb = settings.GetICCProfile(kColorModelRGB);
  // The reference converts from the profile bytes the settings hold, so both sides start from the
  // same sRGB data.
  const std::vector<uint8_t> srgbBytes(srgb.GetICCData(), srgb.GetICCData() + srgb.GetICCSize());
  _RS* rs = RIPCreateRS(ColorContext(settings));
  ASSERT_NE(rs, nullptr);

  // 301 x 300 is split over the workers when there are several.
  constexpr int32_t kWidth = 301, kHeight = 300;
  ImagePtr rgb = MakeImage(R_IMG_RGB24, kWidth, kHeight);
  ASSERT_TRUE(rgb);
  FillPattern(rgb.get(), 41);
  const std::vector<uint8_t> source = ReadPixels(rgb.get());
  const std::vector<uint8_t> expected =
      qmkrip_test::LcmsReference(srgbBytes, CLR_COLORSPEC::kTypeRGB, press,
                                 CLR_COLORSPEC::kTypeCMYK255, source.data(), kWidth * kHeight);
  // One reference serves both rounds. The area has 301 * 300 = 90300 pixels, just over the 90000
  // that the split planner keeps on the caller.
  for (int workers : {1, 8}) {
    SCOPED_TRACE(workers);
    SetForcedCPUCount(workers);
    // A new destination for each round keeps the bytes of the first from passing for the second.
    ImagePtr cmyk = MakeImage(R_IMG_CMYK32, kWidth, kHeight);
    ASSERT_TRUE(cmyk);
    ASSERT_EQ(
        BlitImageInContext(rs, cmyk.get(), 0, 0, kWidth, kHeight, rgb.get(), 0, 0, RIPROP_COPY), 1);
    // Compared as a bool, so a mismatch does not print two vectors of 361200 bytes.
    EXPECT_TRUE(ReadPixels(cmyk.get()) == expected);
  }
  RIPDestroyRS(rs);
}

QMKRIP_INSTANTIATE_TILED(ManagedCopyTest);

}  // namespace
