// The display entry on an in-memory device context: where the image lands,
// the bleed around it, the mask standing in for the alpha image, the
// refusals, and the device context's saved mapping states.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/tiled_fixture.h"
#include "interop/display/display_object.h"
#include "masks/softmask.h"
#include "platform/znd2d/znd2d.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

constexpr uint32_t kBleed = 0x0A141E;  // red 10, green 20, blue 30
constexpr uint32_t kUntouched = 0xFFFFFF;

class DisplayEntryTest : public qmkrip_test::TiledTest {
 protected:
  void SetUp() override {
    qmkrip_test::TiledTest::SetUp();
    display_.bleedRed = 10;
    display_.bleedGreen = 20;
    display_.bleedBlue = 30;
    image_ = NewImage(R_IMG_RGB24, 120, 80);
    ASSERT_NE(image_, nullptr);
    std::vector<uint8_t> p = ReadImagePixels(image_.get());
    // One row is 120 * 3 = 360 bytes, so i / 360 is the row number. With it each row is the
    // previous one plus 217 modulo 256, and the 80 rows all differ. Without it the step would be
    // 216 and the rows would repeat after 32, hiding a picture shifted by that much.
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + i / 360);
    ASSERT_TRUE(WriteImagePixels(image_.get(), p));
    pixels_ = p;
    dc_ = PdxCreateMemoryPDXDC(64, 48);
    ASSERT_TRUE(dc_);
  }
  // Packs the stored blue, green and red bytes into the order of PdxGetPixel and kBleed, red
  // highest. y counts from the image's bottom row, while device rows count from the top, so
  // callers turn y round themselves.
  uint32_t ImagePixel(int32_t x, int32_t y) const {
    const size_t at = (static_cast<size_t>(y) * 120 + x) * 3;
    return (uint32_t{pixels_[at + 2]} << 16) | (uint32_t{pixels_[at + 1]} << 8) | pixels_[at];
  }
  _RDISPLAY display_;
  TiledImagePtr image_;
  std::vector<uint8_t> pixels_;
  Framework::PDXCDC dc_;
};

TEST_P(DisplayEntryTest, ImageInTheDestinationBleedAroundIt) {
  const RECT paint{4, 3, 50, 40};         // device: top the smaller y
  const RECT destination{10, 8, 39, 27};  // 30 x 20
  const RECT source{30, 59, 59, 40};      // 30 x 20, one to one
  // The paint rectangle is larger than the destination on all four sides, so bleed has to appear
  // on each of them, and the device around it has to stay as it was.
  ASSERT_EQ(RIPDisplay(nullptr, &display_, dc_, image_.get(), nullptr, &paint, &destination,
                       &source),
            1);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const bool inPaint = x >= 4 && x <= 50 && y >= 3 && y <= 40;
      const bool inDestination = x >= 10 && x <= 39 && y >= 8 && y <= 27;
      // The destination's bottom device row shows the source's bottom row.
      const uint32_t want = inDestination ? ImagePixel(30 + x - 10, 40 + 27 - y)
                            : inPaint     ? kBleed
                                          : kUntouched;
      ASSERT_EQ(PdxGetPixel(dc_, x, y), want) << x << "," << y;
    }
  }
}

TEST_P(DisplayEntryTest, EmptyAndRefusedRectangles) {
  const RECT paint{0, 0, 19, 9};
  const RECT away{30, 20, 40, 30};
  const RECT empty{5, 5, 4, 5};  // right < left
  // Top greater than bottom is the normal order for image rectangles, but device rectangles need
  // the smaller y as top, so this one is refused.
  const RECT inverted{0, 9, 19, 0};
  struct Case {
    const RECT* destination;
    const RECT* source;
    int result;
    bool bleed;  // the whole paint rectangle bleed afterwards
  };
  const Case cases[] = {
      {&away, nullptr, 1, true},    // the destination misses the paint rectangle
      {&paint, &empty, 1, true},    // nothing of the source
      {&inverted, nullptr, 0, false},
      {nullptr, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    // A fresh device for each case, because bleed left by an earlier case would spoil the check
    // for untouched pixels.
    Framework::PDXCDC dc = PdxCreateMemoryPDXDC(32, 16);
    EXPECT_EQ(RIPDisplay(nullptr, &display_, dc, image_.get(), nullptr, &paint, c.destination,
                         c.source),
              c.result);
    // Pixel (7, 4) lies inside the paint rectangle and outside the destination that misses it. One
    // probe is enough to tell whether the bleed was painted.
    EXPECT_EQ(PdxGetPixel(dc, 7, 4), c.bleed ? kBleed : kUntouched);
  }
  // The refusals in turn: no display, no image, an inverted paint rectangle and an empty device
  // context.
  EXPECT_EQ(RIPDisplay(nullptr, nullptr, dc_, image_.get(), nullptr, nullptr, &paint, nullptr), 0);
  EXPECT_EQ(RIPDisplay(nullptr, &display_, dc_, nullptr, nullptr, nullptr, &paint, nullptr), 0);
  EXPECT_EQ(RIPDisplay(nullptr, &display_, dc_, image_.get(), nullptr, &inverted, &paint,
                       nullptr),
            0);
  EXPECT_EQ(RIPDisplay(nullptr, &display_, PdxCreateEmptyPDXDC(), image_.get(), nullptr, nullptr,
                       &paint, nullptr),
            0);
  // A null source rectangle shows the whole image: its top left pixel on the
  // destination's.
  const RECT whole{0, 0, 119, 79};
  Framework::PDXCDC big = PdxCreateMemoryPDXDC(120, 80);
  ASSERT_EQ(RIPDisplay(nullptr, &display_, big, image_.get(), nullptr, nullptr, &whole, nullptr),
            1);
  // The device's first row is the image's last, so the corners swap their y: (0, 0) shows row 79
  // and (119, 79) shows row 0.
  EXPECT_EQ(PdxGetPixel(big, 0, 0), ImagePixel(0, 79));
  EXPECT_EQ(PdxGetPixel(big, 119, 79), ImagePixel(119, 0));
}

TEST_P(DisplayEntryTest, MaskTakesThePlaceOfTheAlphaImage) {
  // The image's own alpha image (all 0) is not shown; the mask's 0 keeps the
  // device's pixel.
  _RIMAGE* own = CreateSoftMaskImage(120, 80);
  ASSERT_EQ(RIPSetValueToSoftMask(own, 0), 1);
  image_->alpha = own;
  // The alpha image covers the whole 120 x 80 image, so if it were used, its zeros would hide
  // every pixel.
  image_->alphaRect = RECT{0, 79, 119, 0};
  std::unique_ptr<_RIMAGE, CleanupRImage> mask(CreateSoftMaskImage(120, 80));
  ASSERT_EQ(RIPSetValueToSoftMask(mask.get(), 255), 1);
  const CLR_COLORSPEC clear = CLR_COLORSPEC::MakeGRAY(0);
  // Clears columns 0 to 59 of the mask and leaves 60 to 119 at 255. One display then shows both a
  // hidden and a visible half.
  ASSERT_EQ(RIPScanlineROP(nullptr, mask.get(), 0, 0, 60, 80, nullptr, nullptr, nullptr, nullptr,
                           &clear, 0),
            1);
  const RECT destination{0, 0, 119, 79};
  Framework::PDXCDC dc = PdxCreateMemoryPDXDC(120, 80);
  ASSERT_EQ(RIPDisplay(nullptr, &display_, dc, image_.get(), mask.get(), nullptr, &destination,
                       nullptr),
            1);
  EXPECT_EQ(PdxGetPixel(dc, 10, 10), kUntouched);
  EXPECT_EQ(PdxGetPixel(dc, 100, 10), ImagePixel(100, 69));
  // The mask stands in for the duration of the call; afterwards the image must have its own alpha
  // image back.
  EXPECT_EQ(image_->alpha, own);
  ASSERT_EQ(RIPDisplay(nullptr, &display_, dc, image_.get(), nullptr, nullptr, &destination,
                       nullptr),
            1);
  // Without a mask the pixel appears although the image's own alpha is 0 there. It was untouched
  // after the first call, so this value can come just from the second.
  EXPECT_EQ(PdxGetPixel(dc, 10, 10), ImagePixel(10, 69));
}

QMKRIP_INSTANTIATE_TILED_SHARED(DisplayEntryTest);

TEST(DeviceContext, SaveAndRestoreMappingStates) {
  Framework::PDXCDC dc = PdxCreateMemoryPDXDC(4, 4);
  Framework::PDXCDC same = dc;  // copies share the context
  // Saving returns the new depth, which is also the number by which a state can be restored later.
  EXPECT_EQ(PdxSaveDC(dc), 1);
  // The setter returns the mode it replaced, so the old value here is the default.
  EXPECT_EQ(PdxSetMapMode(dc, PDX_MM_ANISOTROPIC), PDX_MM_TEXT);
  EXPECT_EQ(PdxSetWindowExt(dc, 3, 5), 1);
  EXPECT_EQ(PdxSetViewportOrg(dc, 7, 9), 1);
  // Saved through the copy, yet the depth goes on to 2, because both handles reach one context
  // with one stack.
  EXPECT_EQ(PdxSaveDC(same), 2);
  EXPECT_EQ(PdxSetWindowExt(dc, 1, 1), 1);
  // -1 takes the newest saved state, so the window extent goes from 1 back to the 3 set before the
  // second save.
  EXPECT_EQ(PdxRestoreDC(dc, -1), 1);
  EXPECT_EQ(PdxGetMapping(dc).windowExt.cx, 3);
  EXPECT_EQ(PdxGetSaveDepth(same), 1);
  // A positive number names a saved level. Level 1 was saved before any setter ran, so both the
  // mode and the viewport origin return to their defaults.
  EXPECT_EQ(PdxRestoreDC(dc, 1), 1);
  EXPECT_EQ(PdxGetMapping(dc).mapMode, PDX_MM_TEXT);
  EXPECT_EQ(PdxGetMapping(dc).viewportOrg.x, 0);
  // Nothing left to restore, refused values, null handles.
  EXPECT_EQ(PdxRestoreDC(dc, -1), 0);
  EXPECT_EQ(PdxSetMapMode(dc, 5), 0);
  EXPECT_EQ(PdxSetViewportExt(dc, 0, 1), 0);
  EXPECT_EQ(PdxSaveDC(Framework::PDXCDC()), 0);
  EXPECT_FALSE(PdxCreateMemoryPDXDC(0, 4));
  // x = 4 is just past a 4 pixel wide device. The result has its top byte set, so it can't be
  // mistaken for a white pixel, 0xFFFFFF.
  EXPECT_EQ(PdxGetPixel(dc, 4, 0), 0xFFFFFFFFu);
}

}  // namespace
