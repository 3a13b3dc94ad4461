// The compositing workers of transparency painting on their listed values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/library_session.h"
#include "paint/trans/trans_composite.h"

namespace {

using Worker = RTransCompositeProc;

// The tests call the workers directly on small local arrays. A worker takes the destination row,
// its opacities, the source row with its step in bytes, then optional source opacity, blend and
// coverage rows, where null means full or not used, and last the pixel count and the keep flag.
class CompositeTest : public qmkrip_test::LibraryTest {};

// A value whose use flag is false is passed as a null row, so its number in the table has no
// effect. wantDa holds for keep 0 only.
struct Case {
  const char* name;
  uint8_t src, blend, dst, da, sa, coverage;
  bool useBlend, useSa, useCoverage;
  uint8_t wantDst, wantDa;
};

// One gray pixel through CompositeTransSpan8.
TEST_F(CompositeTest, EightBitListedValues) {
  // The opaque case weighs source and destination by the source opacity: (200 * 128 + 100 * 127) /
  // 255 is 150.2, so 150. Over destination opacity 0 the old colour has no weight, so 200 stays
  // 200 and the opacity becomes 128.
  const Case cases[] = {
      {"coverage 0 leaves all", 200, 0, 10, 77, 255, 0, false, false, true, 10, 77},
      {"opacity 0 leaves all", 200, 0, 10, 77, 0, 255, false, true, false, 10, 77},
      {"blend over transparent writes source", 200, 50, 10, 0, 255, 255, true, false, false, 200,
       255},
      {"blend over opaque writes blend", 200, 50, 10, 255, 255, 255, true, false, false, 50, 255},
      {"half opaque source over transparent", 200, 0, 10, 0, 128, 255, false, true, false, 200,
       128},
      {"half opaque source over opaque", 200, 0, 100, 255, 128, 255, false, true, false, 150, 255},
      {"half coverage over opaque", 255, 0, 0, 255, 255, 128, false, false, true, 128, 255},
      {"quarter coverage over transparent", 90, 0, 10, 0, 255, 64, false, false, true, 90, 64},
  };
  for (const Case& c : cases) {
    for (uint32_t keep : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.name) + (keep ? " keep" : ""));
      uint8_t dst = c.dst, da = c.da;
      ASSERT_EQ(CompositeTransSpan8(&dst, &da, &c.src, 1, c.useSa ? &c.sa : nullptr,
                                    c.useBlend ? &c.blend : nullptr,
                                    c.useCoverage ? &c.coverage : nullptr, 1, keep),
                1);
      EXPECT_EQ(dst, c.wantDst);
      // Keep affects the opacity alone: the colour checked above is the same for both values.
      EXPECT_EQ(da, keep ? c.da : c.wantDa);
    }
  }
}

TEST_F(CompositeTest, RoundedDivisions) {
  // Each dividend is a colour times 128 * 255 and the divisor is that same product, so the colour
  // itself must come back: 200 * 32640 = 6528000, and 6528000 / 32640 = 200.
  EXPECT_EQ(RoundedBlendDivide(200ull * 128 * 255, 128 * 255), 200u);
  EXPECT_EQ(RoundedBlendDivide(255ull * 128 * 255, 128 * 255), 255u);
  EXPECT_EQ(RoundedBlendDivide(0, 7), 0u);
  EXPECT_EQ(RoundedBlendDivide16(65535ull * 128 * 255, 128 * 255), 65535u);
  EXPECT_EQ(RoundedBlendDivide16(1000ull * 128 * 255, 128 * 255), 1000u);
}

// The fast path (no coverage, blend or source opacity) copies and makes
// opaque; a constant source (step 0) is repeated; keep leaves the row.
TEST_F(CompositeTest, FastPathAndConstantSource) {
  const uint8_t src[3] = {1, 2, 3};
  for (uint32_t keep : {0u, 1u}) {
    // Four pixels of three bytes, with one opacity byte per pixel.
    std::vector<uint8_t> dst(12, 9), da(4, 5);
    ASSERT_EQ(
        CompositeTransSpan24(dst.data(), da.data(), src, 0, nullptr, nullptr, nullptr, 4, keep), 1);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(dst[3 * i], 1);
      EXPECT_EQ(dst[3 * i + 2], 3);
      EXPECT_EQ(da[i], keep ? 5 : 255);
    }
  }
}

// Every byte or word of a pixel is a channel; 16-bit workers follow the
// 8-bit results scaled.
TEST_F(CompositeTest, WidePixels) {
  const uint16_t src[4] = {60000, 1000, 65535, 0};
  const uint16_t blend[4] = {0, 0, 0, 0};
  uint16_t dst[4] = {5, 5, 5, 5};
  uint8_t da = 0;
  const uint8_t sa = 128;
  // The step is 8 because it counts bytes, not 16-bit words.
  ASSERT_EQ(
      CompositeTransSpan64(reinterpret_cast<uint8_t*>(dst), &da,
                           reinterpret_cast<const uint8_t*>(src), 8, &sa, nullptr, nullptr, 1, 0),
      1);
  EXPECT_EQ(da, 128);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(dst[k], src[k]);

  // Blend over an opaque destination at full source opacity: the blend row.
  uint16_t dst2[4] = {7, 7, 7, 7};
  uint8_t da2 = 255;
  ASSERT_EQ(CompositeTransSpan64(reinterpret_cast<uint8_t*>(dst2), &da2,
                                 reinterpret_cast<const uint8_t*>(src), 8, nullptr,
                                 reinterpret_cast<const uint8_t*>(blend), nullptr, 1, 0),
            1);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(dst2[k], 0);

  uint8_t rgba[4] = {0, 0, 0, 0};
  const uint8_t srgba[4] = {255, 128, 0, 255};
  uint8_t da3 = 255;
  const uint8_t cov = 128;
  ASSERT_EQ(CompositeTransSpan32(rgba, &da3, srgba, 4, nullptr, nullptr, &cov, 1, 0), 1);
  EXPECT_EQ(rgba[0], 128);
  EXPECT_EQ(rgba[3], 128);  // the fourth byte is composited like the others
}

TEST_F(CompositeTest, OneBitAndNullArguments) {
  uint8_t da[3] = {1, 2, 3};
  const uint8_t sa[3] = {7, 8, 9};
  // The one-bit workers take null colour rows here because these calls only concern the opacities.
  ASSERT_EQ(TransSpanOpaque1(nullptr, da, nullptr, 0, nullptr, nullptr, nullptr, 3, 1), 1);
  EXPECT_EQ(da[0], 1);
  ASSERT_EQ(TransSpanCopyAlpha1(nullptr, da, nullptr, 0, sa, nullptr, nullptr, 3, 0), 1);
  EXPECT_EQ(da[2], 9);
  // The same array now holds the copied 7, 8, 9, so 255 at index 1 shows that the 8 was
  // overwritten.
  ASSERT_EQ(TransSpanOpaque1(nullptr, da, nullptr, 0, nullptr, nullptr, nullptr, 3, 0), 1);
  EXPECT_EQ(da[1], 255);

  uint8_t d = 0, t = 0;
  // The destination, its opacity and the source are required: leaving out one of them returns 0.
  EXPECT_EQ(CompositeTransSpan8(nullptr, &t, &d, 1, nullptr, nullptr, nullptr, 1, 0), 0);
  EXPECT_EQ(CompositeTransSpan8(&d, nullptr, &d, 1, nullptr, nullptr, nullptr, 1, 0), 0);
  EXPECT_EQ(CompositeTransSpan8(&d, &t, nullptr, 1, nullptr, nullptr, nullptr, 1, 0), 0);
  // Six bytes make a 48-bit pixel. With false there is no worker for that size, so a caller has to
  // expect null.
  EXPECT_EQ(GetTransCompositeProc(6, true), CompositeTransSpan48);
  EXPECT_EQ(GetTransCompositeProc(6, false), nullptr);
}

}  // namespace
