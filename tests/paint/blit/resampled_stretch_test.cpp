// Filtering stretch blits (stretch modes 2 to 4) against the resampler and
// the point sampler they hand their pixels to.

#include <cstring>

#include "blit_test_util.h"
#include "core/mt/cpu_count.h"
#include "qmkrip/render_state.h"
#include "qmkrip/transform.h"

namespace {

using namespace blit_test;

class ResampledStretchTest : public qmkrip_test::TiledTest {
 protected:
  void TearDown() override {
    // The split test ends with eight forced workers; later tests must not inherit that count.
    SetForcedCPUCount(0);
    qmkrip_test::TiledTest::TearDown();
  }
};

// Owns a render state set to one stretch mode. A failing ASSERT returns from the test early, and
// the destructor still frees the state.
struct RsOwner {
  _RS* rs;
  explicit RsOwner(uint32_t mode) : rs(RIPCreateRS()) { RIPSetStretchMode(rs, mode); }
  ~RsOwner() { RIPDestroyRS(rs); }
};

// A plain copy must equal a direct RIPResample call with the same rectangles and mode, first
// without and then with source alpha.
TEST_P(ResampledStretchTest, CopiesGiveTheResamplersBytes) {
  ImagePtr src = MakeImage(R_IMG_RGB24, 120, 90);
  FillPattern(src.get(), 31);
  for (uint32_t mode = 2; mode <= 4; ++mode) {
    RsOwner rs(mode);
    // From the 110 x 80 source window, 300 x 250 enlarges and 41 x 37 shrinks.
    for (const auto& [w, h] : {std::pair{300, 250}, std::pair{41, 37}}) {
      ImagePtr viaBlit = MakeImage(R_IMG_RGB24, 320, 260);
      ImagePtr viaResample = MakeImage(R_IMG_RGB24, 320, 260);
      // Both destinations start from the same pattern, so comparing whole images also catches a
      // write outside the target area.
      FillPattern(viaBlit.get(), 32);
      FillPattern(viaResample.get(), 32);
      ASSERT_EQ(RIPStretchBlitInContext(rs.rs, viaBlit.get(), 7, 5, w, h, nullptr, src.get(), 3, 2,
                                        110, 80, nullptr, RIPROP_COPY),
                1);
      // Rectangles are inclusive and top is the larger row: a width of 300 from column 7 ends at
      // 306, a height of 250 from row 5 at 254.
      const RECT dstRect{7, 5 + h - 1, 7 + w - 1, 5}, srcRect{3, 2 + 80 - 1, 3 + 110 - 1, 2};
      ASSERT_EQ(RIPResample(nullptr, viaResample.get(), &dstRect, &dstRect, nullptr, nullptr,
                            src.get(), &srcRect, nullptr, nullptr, mode, 0),
                RIP_OK);
      EXPECT_EQ(ReadPixels(viaBlit.get()), ReadPixels(viaResample.get()))
          << "mode " << mode << " " << w;
    }
  }
  // With the source's alpha image weighting the source pixels.
  ImagePtr alpha = MakeImage(R_IMG_SOFTMASK, 120, 90);
  FillPattern(alpha.get(), 33);
  const RECT alphaRect{0, 89, 119, 0};
  // The image takes over the released alpha, and src->alpha is read back below. This has to follow
  // the first loop, which compares copies without alpha.
  RIPSetAlpha(nullptr, nullptr, src.get(), alpha.release(), &alphaRect);
  for (uint32_t mode = 2; mode <= 4; ++mode) {
    RsOwner rs(mode);
    ImagePtr viaBlit = MakeImage(R_IMG_RGB24, 200, 200);
    ImagePtr viaResample = MakeImage(R_IMG_RGB24, 200, 200);
    ASSERT_EQ(RIPStretchBlitInContext(rs.rs, viaBlit.get(), 0, 0, 200, 200, nullptr, src.get(), 0,
                                      0, 120, 90, nullptr, RIPROP_COPY | RIPROP_SRCALPHA),
              1);
    const RECT dstRect{0, 199, 199, 0}, srcRect{0, 89, 119, 0};
    ASSERT_EQ(RIPResample(nullptr, viaResample.get(), &dstRect, &dstRect, nullptr, nullptr,
                          src.get(), &srcRect, src->alpha, &alphaRect, mode, 0),
              RIP_OK);
    EXPECT_EQ(ReadPixels(viaBlit.get()), ReadPixels(viaResample.get()))
        << "mode " << mode << " with alpha";
  }
}

// Anything but a plain copy must equal two steps done by hand: resample the source into a
// temporary, then blit that onto the destination with the same operation and opacity.
TEST_P(ResampledStretchTest, OtherCodesOpacityAndSourceAlphaBlitAResampledTemporary) {
  ImagePtr src = MakeImage(R_IMG_RGB24, 60, 50);
  ImagePtr alpha = MakeImage(R_IMG_SOFTMASK, 60, 50);
  FillPattern(src.get(), 41);
  FillPattern(alpha.get(), 42);
  const RECT alphaRect{0, 49, 59, 0};
  struct Case {
    RIPROP rop;
    uint8_t opacity;
    bool srcAlpha;
  };
  // Each case turns on one thing alone: a raster operation that reads the destination, a
  // translucent copy, or a copy through the source's soft mask.
  for (const Case& c : {Case{RIPROP_XOR, 255, false}, Case{RIPROP_COPY, 128, false},
                        Case{RIPROP_COPY | RIPROP_USESOFTMASK, 255, true}}) {
    // Each case works on its own duplicate, so the alpha attached for the last one never reaches
    // src.
    ImagePtr source(RIPDuplicateImage(src.get(), false));
    if (c.srcAlpha) {
      RIPSetAlpha(nullptr, nullptr, source.get(), RIPDuplicateImage(alpha.get(), false),
                  &alphaRect);
    }
    for (uint32_t mode = 2; mode <= 4; ++mode) {
      RsOwner rs(mode);
      RIPSetOpacity(rs.rs, c.opacity);
      ImagePtr viaBlit = MakeImage(R_IMG_RGB24, 200, 150);
      ImagePtr expected = MakeImage(R_IMG_RGB24, 200, 150);
      FillPattern(viaBlit.get(), 43);
      // XOR and opacity 128 mix in what is already there, so both destinations need the same
      // starting pixels.
      FillPattern(expected.get(), 43);
      ASSERT_EQ(RIPStretchBlitInContext(rs.rs, viaBlit.get(), 10, 20, 150, 120, nullptr,
                                        source.get(), 0, 0, 60, 50, nullptr, c.rop),
                1);
      // By hand: resample into a temporary of the area (with the source's
      // alpha resampled beside it), then blit that 1:1.
      ImagePtr temporary(
          RIPCreateCompatibleImageEx(source.get(), 150, 120, 1, nullptr, nullptr, nullptr));
      // The temporary holds just the 150 x 120 area, so its rectangle starts at 0, 0; the offset
      // 10, 20 comes in with the second blit.
      const RECT local{0, 119, 149, 0}, srcRect{0, 49, 59, 0};
      // Stays null unless the case has source alpha, and the resampler then gets neither a
      // coverage image nor its rectangle.
      _RIMAGE* coverage = nullptr;
      if (c.srcAlpha) {
        CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
        coverage = RIPCreateImageEx2(R_IMG_SOFTMASK, 150, 120, 0, 0, 1, &black, nullptr);
      }
      ASSERT_EQ(
          RIPResample(rs.rs, temporary.get(), &local, &local, coverage, coverage ? &local : nullptr,
                      source.get(), &srcRect, c.srcAlpha ? source->alpha : nullptr,
                      c.srcAlpha ? &alphaRect : nullptr, mode, 0),
          RIP_OK);
      // Hands the coverage image to the temporary, which is why it is not destroyed here. It must
      // be attached before the blit, whose soft mask flag reads it.
      if (coverage) RIPSetAlpha(nullptr, nullptr, temporary.get(), coverage, &local);
      // Source and destination areas are both 150 x 120, so this step maps pixel for pixel.
      ASSERT_EQ(RIPStretchBlitInContext(rs.rs, expected.get(), 10, 20, 150, 120, nullptr,
                                        temporary.get(), 0, 0, 150, 120, nullptr, c.rop),
                1);
      EXPECT_EQ(ReadPixels(viaBlit.get()), ReadPixels(expected.get()))
          << "mode " << mode << " rop " << c.rop << " opacity " << int{c.opacity};
    }
  }
}

// The mask covers the whole source, so no pixel is held back and each one can be compared with
// what the point sampler returns for it.
TEST_P(ResampledStretchTest, SourceRunLengthMasksTakeThePointSamplersValues) {
  ImagePtr src = MakeImage(R_IMG_GRAY8, 40, 30);
  FillPattern(src.get(), 51);
  RIPSetMask(src.get(), RIPCreateMask(40, 30));
  for (uint32_t mode = 2; mode <= 4; ++mode) {
    RsOwner rs(mode);
    ImagePtr dst = MakeImage(R_IMG_GRAY8, 100, 70);
    ASSERT_EQ(RIPStretchBlitInContext(rs.rs, dst.get(), 0, 0, 100, 70, nullptr, src.get(), 0, 0, 40,
                                      30, nullptr, RIPROP_COPY | RIPROP_USEMASK),
              1);
    void* handle = nullptr;
    const RECT window{0, 29, 39, 0};
    ASSERT_EQ(RIPResamplePointSetup(&handle, src.get(), &window, nullptr, nullptr, mode, 1, nullptr,
                                    R_IMG_GRAY8),
              RIP_OK);
    // Source pixels per destination pixel: 0.4 across and about 0.43 down, so destination column
    // 50 samples source column 20.
    const float sx = 40.0f / 100.0f, sy = 30.0f / 70.0f;
    const auto got = ReadPixels(dst.get());
    for (int y = 0; y < 70; ++y) {
      for (int x = 0; x < 100; ++x) {
        uint8_t want = 0;
        ASSERT_EQ(RIPResamplePoint(&want, nullptr, sx, sy, static_cast<float>(x) * sx,
                                   static_cast<float>(y) * sy, handle),
                  RIP_OK);
        ASSERT_EQ(got[static_cast<size_t>(y) * 100 + x], want)
            << "mode " << mode << " at " << x << ", " << y;
      }
    }
    // The handle was set up for this mode, so it is released before the next round makes its own.
    EXPECT_EQ(RIPResamplePointTeardown(handle), RIP_OK);
  }
}

TEST_P(ResampledStretchTest, SplitAreasGiveTheBytesOfOneProcessor) {
  ImagePtr src = MakeImage(R_IMG_RGB24, 150, 130);
  FillPattern(src.get(), 61);
  for (uint32_t mode = 2; mode <= 4; ++mode) {
    // A copy compares with the resampler directly and XOR goes by way of a temporary, as the tests
    // above show, so both routes are run split.
    for (const RIPROP rop : {RIPROP_COPY, RIPROP_XOR}) {
      std::vector<uint8_t> results[2];
      for (int run = 0; run < 2; ++run) {
        // Forced before the blit, which plans its split by the worker count. The area of 410 * 320
        // = 131200 pixels is above the 90000 that stay on one thread.
        SetForcedCPUCount(run == 0 ? 1 : 8);
        RsOwner rs(mode);
        ImagePtr dst = MakeImage(R_IMG_RGB24, 420, 330);
        // XOR reads the destination, so both runs must start from the same pattern.
        FillPattern(dst.get(), 62);
        ASSERT_EQ(RIPStretchBlitInContext(rs.rs, dst.get(), 5, 5, 410, 320, nullptr, src.get(), 0,
                                          0, 150, 130, nullptr, rop),
                  1);
        results[run] = ReadPixels(dst.get());
      }
      EXPECT_EQ(results[0], results[1]) << "mode " << mode << " rop " << rop;
    }
  }
}

QMKRIP_INSTANTIATE_TILED(ResampledStretchTest);

}  // namespace
