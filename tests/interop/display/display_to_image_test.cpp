// Display into an image: the strategies give the bytes of the plain stretch
// blit with the identity converter, conversions run at the smaller
// resolution, and the plain paths and failures behave as documented.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "core/rs/rs_owner.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "recording_converter.h"

namespace {

using display_test::ScopedRecording;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Tests drawing one image into another through RIPDisplayToImage, with the plain stretch blit as
// the reference. The comparison tests build repeatable source and destination bytes, copy the
// destination, draw into one copy with RIPStretchBlitInContext and into the other with
// RIPDisplayToImage, then compare the pixels. Where a test has to know whether and at what size
// colours were converted, a ScopedRecording is alive around the display call and its record is
// read afterwards. The last tests cover refused arguments, targets with nothing to paint,
// run-length masks and failing allocations.
int g_displayTag = 0;
// The display is only a non-null token, the address of an int. It serves to select the converting
// path; nothing here reads through it, and it must not be used as a real display object.
_RDISPLAY* Display() { return reinterpret_cast<_RDISPLAY*>(&g_displayTag); }

// Fixture that supplies repeatable pixel contents and render states. Equal arguments to Pattern
// give equal bytes, so a test can rebuild a starting image instead of keeping it.
class DisplayToImageTest : public qmkrip_test::TiledTest {
 protected:
  // Fills a new image from a linear congruential sequence. The same type, size and seed give the
  // same bytes on every run, which keeps a failure reproducible.
  TiledImagePtr Pattern(uint32_t type, int32_t width, int32_t height, uint32_t seed) {
    TiledImagePtr image = NewImage(type, width, height);
    EXPECT_NE(image, nullptr);
    // EXPECT_NE does not leave the function, so a failed allocation has to return here before the
    // image is read.
    if (!image) return image;
    // The read serves only to get a buffer of the right size for the type; its contents are
    // overwritten.
    std::vector<uint8_t> pixels = ReadImagePixels(image.get());
    for (size_t i = 0; i < pixels.size(); ++i) {
      // The arithmetic wraps modulo 2^32, and the top byte is used because the low bits of such a
      // sequence repeat quickly. Seed 5 becomes 1022226848, whose top byte is 60, so the first
      // pixel byte is 60.
      seed = seed * 1664525u + 1013904223u;
      pixels[i] = static_cast<uint8_t>(seed >> 24);
    }
    if (type == R_IMG_RGBA32 || type == R_IMG_BGRA32) {
      // Alpha is byte 3 of a pixel in both 32-bit orders, so one loop over offsets 3, 7, 11 and so
      // on serves both types.
      for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;  // opaque sources
    }
    EXPECT_TRUE(WriteImagePixels(image.get(), pixels));
    return image;
  }
  // A fresh copy of `image`'s pixels in a new image of its type.
  TiledImagePtr Copy(_RIMAGE* image) {
    TiledImagePtr copy = NewImage(image->type, image->width, image->height);
    EXPECT_TRUE(WriteImagePixels(copy.get(), ReadImagePixels(image)));
    return copy;
  }
  // Point sampling makes an output pixel take one source pixel unblended. Converting before or
  // after the stretch can then give identical bytes, which the exact comparisons rely on; an
  // interpolating mode would bring in rounding differences.
  RenderStatePtr Rs(uint8_t opacity = 255) {
    RenderStatePtr rs(RIPCreateRS());
    RIPSetStretchMode(rs.get(), R_STRETCH_POINT);
    RIPSetOpacity(rs.get(), opacity);
    return rs;
  }
};

// One placement of a source in a 220 by 200 destination. Rectangle edges are inclusive and y grows
// upwards, so a width is right - left + 1 and a height is top - bottom + 1.
struct Geometry {
  const char* name;
  int sw, sh;    // source size
  RECT source;   // source rectangle
  RECT display;  // display rectangle
  RECT target;   // x, y as left, bottom; width, height from right, top
};

// RECT values run left, top, right, bottom. "enlarge" stretches 40x35 source pixels to 200x165,
// "reduce" shrinks 260x210 to 130x101 and "same" maps 130x100 to 130x100. In "reduce" the target
// also cuts into the display rectangle, so clipping is exercised as well.
const Geometry kGeometries[] = {
    {"enlarge", 60, 50, {5, 44, 44, 10}, {3, 170, 202, 6}, {0, 199, 219, 0}},
    {"reduce", 260, 210, {0, 209, 259, 0}, {10, 120, 139, 20}, {12, 110, 130, 15}},
    {"same", 150, 120, {10, 109, 139, 10}, {20, 119, 149, 20}, {0, 199, 219, 0}},
};

// Identity converter, point sampling, no coverage: every strategy gives the
// plain stretch blit's bytes; the masked strategy at opacity 128 those of
// the plain blit at that opacity.
TEST_P(DisplayToImageTest, StrategiesMatchThePlainBlit) {
  const uint32_t types[] = {R_IMG_RGB24, R_IMG_RGBA32, R_IMG_BGRA32};
  for (const Geometry& g : kGeometries) {
    for (uint32_t srcType : types) {
      for (uint32_t dstType : types) {
        for (uint8_t opacity : {uint8_t{255}, uint8_t{128}}) {
          SCOPED_TRACE(testing::Message() << g.name << " " << srcType << " -> " << dstType
                                          << " opacity " << int(opacity));
          TiledImagePtr source = Pattern(srcType, g.sw, g.sh, 5);
          TiledImagePtr expected = Pattern(dstType, 220, 200, 9);
          // The copy has to be taken before the plain blit paints `expected`, so that both calls
          // start from the same destination bytes. This matters at opacity 128, where the old
          // pixels show through.
          TiledImagePtr got = Copy(expected.get());
          // For "reduce" this gives 130 - 12 + 1 = 119 wide and 110 - 15 + 1 = 96 high.
          const RIPLong w = g.target.right - g.target.left + 1;
          const RIPLong h = g.target.top - g.target.bottom + 1;
          RenderStatePtr plainRs = Rs(opacity);
          ASSERT_EQ(RIPStretchBlitInContext(plainRs.get(), expected.get(), g.target.left,
                                            g.target.bottom, w, h, &g.display, source.get(), 0, 0,
                                            0, 0, &g.source, RIPROP_COPY),
                    1);
          RenderStatePtr rs = Rs(opacity);
          // Only the state for the display call gets an unusual map mode. Equal pixels then show
          // that the mode does not shift the drawing, and the four checks below show that the
          // caller's values are still in place after the call.
          RIPSetMapMode(rs.get(), 3, 5, 7, 11);
          ASSERT_EQ(
              RIPDisplayToImage(rs.get(), Display(), got.get(), g.target.left, g.target.bottom, w,
                                h, &g.display, source.get(), &g.source, RIPROP_COPY),
              1);
          EXPECT_EQ(ReadImagePixels(got.get()), ReadImagePixels(expected.get()));
          RIPLong lx, ly, dx, dy;
          RIPGetMapMode(rs.get(), &lx, &ly, &dx, &dy);
          EXPECT_EQ(lx, 3);
          EXPECT_EQ(ly, 5);
          EXPECT_EQ(dx, 7);
          EXPECT_EQ(dy, 11);
        }
      }
    }
  }
}

// A source with an alpha image takes the masked strategy (or the enlarging
// one) and still gives the plain blit's bytes.
TEST_P(DisplayToImageTest, SourceCoverageMatchesThePlainBlit) {
  for (const Geometry& g : kGeometries) {
    for (RIPROP rop : {RIPROP_COPY, RIPROP_COPY | RIPROP_USESOFTMASK}) {
      SCOPED_TRACE(testing::Message() << g.name << " rop " << rop);
      TiledImagePtr source = Pattern(R_IMG_RGB24, g.sw, g.sh, 5);
      TiledImagePtr alpha = Pattern(R_IMG_SOFTMASK, g.sw, g.sh, 8);
      // release() gives up the test's ownership, so the alpha image is not freed a second time by
      // its own smart pointer while the source refers to it.
      RIPSetAlpha(nullptr, nullptr, source.get(), alpha.release(), nullptr);
      TiledImagePtr expected = Pattern(R_IMG_RGB24, 220, 200, 9);
      TiledImagePtr got = Copy(expected.get());
      const RIPLong w = g.target.right - g.target.left + 1;
      const RIPLong h = g.target.top - g.target.bottom + 1;
      RenderStatePtr rs = Rs();
      ASSERT_EQ(RIPStretchBlitInContext(rs.get(), expected.get(), g.target.left, g.target.bottom, w,
                                        h, &g.display, source.get(), 0, 0, 0, 0, &g.source, rop),
                1);
      ASSERT_EQ(RIPDisplayToImage(rs.get(), Display(), got.get(), g.target.left, g.target.bottom, w,
                                  h, &g.display, source.get(), &g.source, rop),
                1);
      EXPECT_EQ(ReadImagePixels(got.get()), ReadImagePixels(expected.get()));
      // The source must still have its alpha image after the call, even if drawing handled
      // coverage separately.
      EXPECT_NE(source->alpha, nullptr);
    }
  }
}

// Conversions run on the smaller side: at source resolution when enlarging,
// at destination resolution otherwise.
TEST_P(DisplayToImageTest, ConversionResolution) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(g.name);
    TiledImagePtr source = Pattern(R_IMG_BGRA32, g.sw, g.sh, 5);
    TiledImagePtr destination = Pattern(R_IMG_RGB24, 220, 200, 9);
    RenderStatePtr rs = Rs();
    // Inversion is switched on so that converted pixels differ visibly from plain ones. The object
    // has to exist before the display call, since it installs the converter factory.
    ScopedRecording recording(true);
    const RIPLong w = g.target.right - g.target.left + 1;
    const RIPLong h = g.target.top - g.target.bottom + 1;
    ASSERT_EQ(
        RIPDisplayToImage(rs.get(), Display(), destination.get(), g.target.left, g.target.bottom, w,
                          h, &g.display, source.get(), &g.source, RIPROP_COPY),
        1);
    // This must stop the test when nothing was recorded, because the first record is read below.
    ASSERT_FALSE(recording.calls().empty());
    int64_t pixels = 0;
    for (const auto& c : recording.calls()) {
      EXPECT_EQ(c.dstType, 5);
      // Sums the area over all calls, so the check does not depend on how many bands the work was
      // split into.
      pixels += int64_t{c.width} * c.height;
    }
    // The painted area is the overlap of target and display rectangle: the larger left and bottom,
    // the smaller right and top. For "reduce" that is x 12 to 130 and y 20 to 110, or 119 x 91 =
    // 10829 pixels.
    const RECT painted{
        std::max(g.target.left, g.display.left), std::min(g.target.top, g.display.top),
        std::min(g.target.right, g.display.right), std::max(g.target.bottom, g.display.bottom)};
    const int64_t targetPixels =
        int64_t{painted.right - painted.left + 1} * (painted.top - painted.bottom + 1);
    const int64_t sourcePixels =
        int64_t{g.source.right - g.source.left + 1} * (g.source.top - g.source.bottom + 1);
    // Enlarging must convert at least the 40 x 35 = 1400 source pixels but fewer than the 200 x
    // 165 = 33000 painted ones. The range leaves room for source rows that are converted more than
    // once. The other geometries must convert exactly the painted area.
    if (std::string(g.name) == "enlarge") {
      EXPECT_EQ(recording.calls()[0].srcType, 30);
      EXPECT_LT(pixels, targetPixels);
      EXPECT_GE(pixels, sourcePixels);
    } else {
      EXPECT_EQ(pixels, targetPixels);
    }
    // The inverting converter shows in the painted pixels.
    TiledImagePtr plain = Pattern(R_IMG_RGB24, 220, 200, 9);
    RenderStatePtr plainRs = Rs();
    ASSERT_EQ(
        RIPStretchBlitInContext(plainRs.get(), plain.get(), g.target.left, g.target.bottom, w, h,
                                &g.display, source.get(), 0, 0, 0, 0, &g.source, RIPROP_COPY),
        1);
    const std::vector<uint8_t> a = ReadImagePixels(destination.get());
    const std::vector<uint8_t> b = ReadImagePixels(plain.get());
    // Pixels are read as packed rows, bottom row first, at three bytes a pixel. For "enlarge" the
    // lower left painted pixel is at (6 * 220 + 3) * 3 = 3969.
    const size_t at = (static_cast<size_t>(painted.bottom) * 220 + painted.left) * 3;
    EXPECT_EQ(a[at], b[at] ^ 0xFF);
  }
}

// Checks which sources bypass the converter and, for a paletted source, that the palette is
// converted instead of the pixels.
TEST_P(DisplayToImageTest, PlainPaths) {
  const Geometry& g = kGeometries[0];
  const RIPLong w = 220, h = 200;
  // Without a display object, and for sources the converter does not take:
  // the plain stretch blit with the caller's operation.
  struct {
    uint32_t type;
    _RDISPLAY* display;
    RIPROP rop;
  } cases[] = {{R_IMG_RGB24, nullptr, RIPROP_XOR},
               {R_IMG_BW1, Display(), RIPROP_COPY},
               {R_IMG_SPOT8, Display(), RIPROP_COPY},
               {R_IMG_CMYK64, Display(), RIPROP_COPY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TiledImagePtr source = Pattern(c.type, g.sw, g.sh, 3);
    TiledImagePtr expected = Pattern(R_IMG_RGB24, 220, 200, 4);
    TiledImagePtr got = Copy(expected.get());
    RenderStatePtr rs = Rs();
    ASSERT_EQ(RIPStretchBlitInContext(rs.get(), expected.get(), 0, 0, w, h, &g.display,
                                      source.get(), 0, 0, 0, 0, &g.source, c.rop),
              1);
    // Created after the reference blit, so the record can only hold calls made by
    // RIPDisplayToImage. An empty record proves the plain path was taken, which equal pixels alone
    // would not.
    ScopedRecording recording;
    ASSERT_EQ(RIPDisplayToImage(rs.get(), c.display, got.get(), 0, 0, w, h, &g.display,
                                source.get(), &g.source, c.rop),
              1);
    EXPECT_TRUE(recording.calls().empty());
    EXPECT_EQ(ReadImagePixels(got.get()), ReadImagePixels(expected.get()));
  }

  // A paletted source: one conversion of a copy of its palette, its own
  // palette unchanged afterwards.
  TiledImagePtr pal = NewImage(R_IMG_SYSPAL8, 60, 50);
  std::vector<uint8_t> indices = ReadImagePixels(pal.get());
  // Keeps the indices within 0 to 199 while still using many palette entries.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i % 200);
  ASSERT_TRUE(WriteImagePixels(pal.get(), indices));
  __RPALETTE* own = pal->palette;
  // A separate copy of the entries, needed because comparing `own` with itself could not reveal a
  // change made in place. The test destroys it below.
  __RPALETTE* witness = RIPDuplicatePalette(own);
  TiledImagePtr got = Pattern(R_IMG_RGB24, 220, 200, 4);
  TiledImagePtr expected = Copy(got.get());
  RenderStatePtr rs = Rs();
  ASSERT_EQ(RIPStretchBlitInContext(rs.get(), expected.get(), 0, 0, w, h, &g.display, pal.get(), 0,
                                    0, 0, 0, &g.source, RIPROP_COPY),
            1);
  {
    ScopedRecording recording(true);
    ASSERT_EQ(RIPDisplayToImage(rs.get(), Display(), got.get(), 0, 0, w, h, &g.display, pal.get(),
                                &g.source, RIPROP_COPY),
              1);
    ASSERT_EQ(recording.calls().size(), 1u);
    // The single call is as wide as the palette has entries, so the palette went through as a line
    // of colours and no pixel rows were converted.
    EXPECT_EQ(recording.calls()[0].width, own->count);
  }
  // The same palette object must be attached again, and its entries, three bytes each directly
  // after the header, must be unchanged.
  EXPECT_EQ(pal->palette, own);
  EXPECT_EQ(0, std::memcmp(own + 1, witness + 1, static_cast<size_t>(own->count) * 3));
  RIPDestroyPalette(witness);
  // The painted pixels show the inverted palette.
  const std::vector<uint8_t> inverted = ReadImagePixels(expected.get());
  const std::vector<uint8_t> shown = ReadImagePixels(got.get());
  const size_t at = (static_cast<size_t>(g.display.bottom) * 220 + g.display.left) * 3;
  EXPECT_EQ(shown[at], inverted[at] ^ 0xFF);
}

// A missing image or rectangle, or an inverted rectangle, returns 0. A valid call with nothing to
// paint returns 1. Neither kind may touch the destination, which is compared once after all the
// cases.
TEST_P(DisplayToImageTest, RefusalsAndEmptyTargets) {
  TiledImagePtr source = Pattern(R_IMG_RGB24, 60, 50, 3);
  TiledImagePtr destination = Pattern(R_IMG_RGB24, 220, 200, 4);
  const std::vector<uint8_t> before = ReadImagePixels(destination.get());
  // `inverted` has left 5 beyond right 0 and bottom 5 above top 0, so it is refused both as
  // display and as source rectangle.
  const RECT src{0, 49, 59, 0}, disp{0, 99, 119, 0}, inverted{5, 0, 0, 5};
  RenderStatePtr rs = Rs();
  struct {
    _RIMAGE* dst;
    _RIMAGE* src;
    RIPLong x, y, w, h;
    const RECT* d;
    const RECT* s;
    int result;
  } cases[] = {
      {nullptr, source.get(), 0, 0, 50, 50, &disp, &src, 0},
      {destination.get(), nullptr, 0, 0, 50, 50, &disp, &src, 0},
      {destination.get(), source.get(), 0, 0, 50, 50, nullptr, &src, 0},
      {destination.get(), source.get(), 0, 0, 50, 50, &disp, nullptr, 0},
      {destination.get(), source.get(), 0, 0, 50, 50, &inverted, &src, 0},
      {destination.get(), source.get(), 0, 0, 50, 50, &disp, &inverted, 0},
      {destination.get(), source.get(), 300, 0, 50, 50, &disp, &src, 1},
      {destination.get(), source.get(), 0, 0, 0, 50, &disp, &src, 1},
      {destination.get(), source.get(), 150, 150, 50, 50, &disp, &src, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RIPDisplayToImage(rs.get(), Display(), c.dst, c.x, c.y, c.w, c.h, c.d, c.src, c.s,
                                RIPROP_COPY),
              c.result);
  }
  EXPECT_EQ(ReadImagePixels(destination.get()), before);
}

// Every allocation of a call made to fail in turn fails the call cleanly.
// A source with a run-length mask, stretched both ways and at 1:1: the
// masked strategy scales the mask with the band and gives the plain blit's
// bytes, with and without opacity.
TEST_P(DisplayToImageTest, SourceRunLengthMaskWhileStretching) {
  for (const Geometry& g : kGeometries) {
    for (uint8_t opacity : {uint8_t{255}, uint8_t{90}}) {
      SCOPED_TRACE(testing::Message() << g.name << " opacity " << int(opacity));
      TiledImagePtr source = Pattern(R_IMG_RGB24, g.sw, g.sh, 5);
      TiledImagePtr coverage = Pattern(R_IMG_SOFTMASK, g.sw, g.sh, 3);
      _RMASK* mask = RIPCreateMaskFromSoftMask(coverage.get(), nullptr, 128);
      ASSERT_NE(mask, nullptr);
      // The source keeps this mask and the test does not destroy it. The pointer is held only to
      // check at the end that the same mask is still attached.
      RIPSetMask(source.get(), mask);
      TiledImagePtr expected = Pattern(R_IMG_RGB24, 220, 200, 9);
      TiledImagePtr got = Copy(expected.get());
      const RIPLong w = g.target.right - g.target.left + 1;
      const RIPLong h = g.target.top - g.target.bottom + 1;
      RenderStatePtr rs = Rs(opacity);
      ASSERT_EQ(RIPStretchBlitInContext(rs.get(), expected.get(), g.target.left, g.target.bottom, w,
                                        h, &g.display, source.get(), 0, 0, 0, 0, &g.source,
                                        RIPROP_COPY | RIPROP_USEMASK),
                1);
      ASSERT_EQ(RIPDisplayToImage(rs.get(), Display(), got.get(), g.target.left, g.target.bottom, w,
                                  h, &g.display, source.get(), &g.source,
                                  RIPROP_COPY | RIPROP_USEMASK),
                1);
      EXPECT_EQ(ReadImagePixels(got.get()), ReadImagePixels(expected.get()));
      EXPECT_EQ(source->mask, mask);
    }
  }
}

// Repeats one call while moving the failing allocation one place further each time, until the call
// finishes without reaching it. Both a directly converted source and a paletted one are run,
// opaque and at opacity 100.
TEST_P(DisplayToImageTest, AllocationFailures) {
  const Geometry& g = kGeometries[1];
  TiledImagePtr source = Pattern(R_IMG_BGRA32, g.sw, g.sh, 5);
  TiledImagePtr pal = NewImage(R_IMG_SYSPAL8, g.sw, g.sh);
  TiledImagePtr destination = Pattern(R_IMG_RGB24, 220, 200, 9);
  const std::vector<uint8_t> before = ReadImagePixels(destination.get());
  for (_RIMAGE* src : {source.get(), pal.get()}) {
    for (uint8_t opacity : {uint8_t{255}, uint8_t{100}}) {
      RenderStatePtr rs = Rs(opacity);
      for (int failing = 0;; ++failing) {
        // Restores the destination before the failure is armed, so this write's own allocations
        // are not the ones that fail.
        ASSERT_TRUE(WriteImagePixels(destination.get(), before));
        FailAllocations(1, failing);
        // The literals are the "reduce" target: left 12, bottom 15, width 119 and height 96.
        const int result = RIPDisplayToImage(rs.get(), Display(), destination.get(), 12, 15, 119,
                                             96, &g.display, src, &g.source, RIPROP_COPY);
        // The pending count is read before disarming, which would reset it. Disarming comes before
        // the checks, since those allocate too.
        const bool reached = PendingAllocationFailures() == 0;
        FailAllocations(0);
        // The failure is still pending, so the call made no more than `failing` allocations and
        // every position has been tried.
        if (!reached) break;
        // Untouched pixels are required only when the very first allocation fails.
        if (result == 0 && failing == 0) { EXPECT_EQ(ReadImagePixels(destination.get()), before); }
        // The paletted image must keep a palette even when a call is broken off.
        EXPECT_NE(pal->palette, nullptr);
      }
    }
  }
}

// TEST_P bodies run only for an instantiated suite, so the tests above depend on this line.
QMKRIP_INSTANTIATE_TILED_SHARED(DisplayToImageTest);

}  // namespace
