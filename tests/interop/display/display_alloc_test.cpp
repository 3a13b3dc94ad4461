// Every allocation of the checkerboards, the display row conversions and
// display into an image, made to fail in turn: the call fails and nothing
// leaks (AddressSanitizer); the target holds only its old pixels and, where
// bands before the failing one were drawn, pixels of the finished picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "core/rs/rs_owner.h"
#include "interop/display/display_rows.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

int g_displayTag = 0;
// The address of an int serves as a display handle that is not null. There is no display object
// behind it, so it suits just those calls that don't read the display's fields.
_RDISPLAY* Display() { return reinterpret_cast<_RDISPLAY*>(&g_displayTag); }

const ColorSystem::ColorContext& Active() {
  return ColorSystem::ColorContext::GetActiveColorContext();
}

class DisplayAllocationTest : public qmkrip_test::TiledTest {
 protected:
  // Fills the image from a generator that wraps modulo 2^32, taking the top byte because the
  // higher bits have the longer periods. Different seeds keep source and target pixels apart, so a
  // copied pixel can be told from an old one.
  TiledImagePtr Pattern(uint32_t type, int32_t w, int32_t h, uint32_t seed) {
    TiledImagePtr image = NewImage(type, w, h);
    EXPECT_NE(image, nullptr);
    std::vector<uint8_t> pixels = ReadImagePixels(image.get());
    for (size_t i = 0; i < pixels.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      pixels[i] = static_cast<uint8_t>(seed >> 24);
    }
    EXPECT_TRUE(WriteImagePixels(image.get(), pixels));
    return image;
  }
};

TEST_P(DisplayAllocationTest, EveryAllocationFailsCleanly) {
  TiledImagePtr target = Pattern(R_IMG_RGB24, 220, 200, 9);
  TiledImagePtr rgba = Pattern(R_IMG_RGBA32, 220, 200, 4);
  TiledImagePtr alpha = Pattern(R_IMG_SOFTMASK, 220, 200, 2);
  TiledImagePtr big = Pattern(R_IMG_BGRA32, 260, 210, 5);
  TiledImagePtr small = Pattern(R_IMG_RGB24, 60, 50, 6);
  TiledImagePtr same = Pattern(R_IMG_RGB24, 220, 200, 7);
  TiledImagePtr paletted = NewImage(R_IMG_SYSPAL8, 260, 210);
  TiledImagePtr masked = Pattern(R_IMG_RGB24, 260, 210, 8);
  // release() gives the soft mask away, so from here on it belongs to the image it was set on and
  // no smart pointer in this test frees it.
  RIPSetAlpha(nullptr, nullptr, masked.get(), Pattern(R_IMG_SOFTMASK, 260, 210, 1).release(),
              nullptr);
  CLR_COLORSPEC grey = CLR_COLORSPEC::MakeRGB(192, 192, 192),
                white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  const RECT wholeAlpha{0, 199, 219, 0};
  // Inclusive rectangles: 260 x 210 source pixels shrink to 130 x 101.
  const RECT reduceSource{0, 209, 259, 0}, reduceDisplay{10, 120, 139, 20};
  // A part of 40 x 35 pixels grows to 200 x 165.
  const RECT enlargeSource{5, 44, 44, 10}, enlargeDisplay{3, 170, 202, 6};
  // Both are 130 x 100, so nothing is scaled and the call takes a path without a stretch.
  const RECT sameSource{10, 109, 139, 10}, sameDisplay{20, 119, 149, 20};
  // 64 pixels of three 16-bit channels take 384 bytes and their 4-byte results 256, which are the
  // strides passed below. The palette has 256 entries of 4 bytes.
  std::vector<uint8_t> rows48(64 * 6), rowsOut(64 * 4), palette(256 * 4);
  for (size_t i = 0; i < rows48.size(); ++i) rows48[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 3);

  struct Call {
    const char* name;
    _RIMAGE* written;  // null: the call writes into caller rows
    std::function<int(_RS*)> run;
    // The tile manager may get over a failed allocation: a success must then
    // give the right pixels (run gives -1 otherwise).
    bool mayRecover = false;
  };
  _RIMAGE* reference = RIPCreateTransparencyCheckerboard(300, 200, Active());
  ASSERT_NE(reference, nullptr);
  // Taken while allocations still work, so a board made under a failing allocation can be compared
  // with a good one.
  const std::vector<uint8_t> referenceBoard = ReadImagePixels(reference);
  RIPDestroyImage(reference);
  auto display = [&](_RIMAGE* dst, _RIMAGE* src, const RECT& display, const RECT& source) {
    // The images and rectangles are captured by value because the returned function outlives the
    // parameters of the outer lambda. A reference to them would dangle by the time run is called.
    return [&, dst, src, display, source](_RS* rs) {
      return RIPDisplayToImage(rs, Display(), dst, 0, 0, 220, 200, &display, src, &source,
                               RIPROP_COPY);
    };
  };
  const Call calls[] = {
      {"blended board", target.get(),
       [&](_RS*) {
         return RIPCheckerBoardEx2(target.get(), alpha.get(), &wholeAlpha, 5, 7, 200, 180, 3, -2,
                                   &grey, &white, 16, Active());
       }},
      {"transparency board", nullptr,
       [&](_RS*) {
         _RIMAGE* board = RIPCreateTransparencyCheckerboard(300, 200, Active());
         // 0 means no board, 1 the right board and -1 a board with wrong pixels, so a recovery
         // that spoils the picture can't pass as a success.
         const int made = !board ? 0 : ReadImagePixels(board) == referenceBoard ? 1 : -1;
         RIPDestroyImage(board);
         return made;
       },
       true},
      {"16-bit rows", nullptr,
       [&](_RS*) {
         return ConvertRGB48RowsForDisplay(Active(), kRasterBGRA, 64, 1, rowsOut.data(), 256,
                                           rows48.data(), 384, nullptr)
                    ? 1
                    : 0;
       }},
      {"colour table", nullptr,
       [&](_RS*) { return ConvertPaletteForDisplay(Active(), 256, palette.data(), nullptr); }},
      {"reduce, convert and copy", target.get(),
       display(target.get(), big.get(), reduceDisplay, reduceSource)},
      {"enlarge", target.get(), display(target.get(), small.get(), enlargeDisplay, enlargeSource)},
      {"convert in place", target.get(),
       display(target.get(), same.get(), sameDisplay, sameSource)},
      {"RGBA in place", rgba.get(), display(rgba.get(), same.get(), sameDisplay, sameSource)},
      {"masked", target.get(), display(target.get(), masked.get(), reduceDisplay, reduceSource)},
      {"paletted", target.get(), display(target.get(), paletted.get(), reduceDisplay, reduceSource)},
  };
  for (const Call& c : calls) {
    for (uint8_t opacity : {uint8_t{255}, uint8_t{100}}) {
      RenderStatePtr rs(RIPCreateRS());
      RIPSetStretchMode(rs.get(), R_STRETCH_POINT);
      RIPSetOpacity(rs.get(), opacity);
      const std::vector<uint8_t> before =
          c.written ? ReadImagePixels(c.written) : std::vector<uint8_t>();
      const std::vector<uint8_t> paletteBefore = palette;
      // The run without failures proves that the call works, and it leaves the finished picture
      // that partial results are compared with.
      ASSERT_EQ(c.run(rs.get()), 1) << c.name;
      const std::vector<uint8_t> finished =
          c.written ? ReadImagePixels(c.written) : std::vector<uint8_t>();
      // Old and finished pictures are compared by whole pixels, so a pixel that mixes bytes of
      // both counts as an error.
      const size_t pixelBytes = c.written ? size_t(c.written->bitsPerPlane / 8) : 1;
      // Each round lets k allocations succeed and fails the next one. A call with three
      // allocations fails at k = 0, 1 and 2; at k = 3 the failure is still pending when the call
      // returns, which ends the loop.
      for (int k = 0;; ++k) {
        if (c.written) {
          ASSERT_TRUE(WriteImagePixels(c.written, before));
        }
        // The colour table is converted in place, so without this the next round would convert
        // values that had already been converted.
        palette = paletteBefore;
        FailAllocations(1, k);
        const int result = c.run(rs.get());
        // This has to be read before the failures are switched off, since the reset would clear
        // the pending count.
        const bool reached = PendingAllocationFailures() == 0;
        FailAllocations(0);
        if (!reached) break;
        EXPECT_TRUE(result == 0 || (c.mayRecover && result == 1))
            << c.name << " allocation " << k << " gave " << result;
        if (c.written) {
          const std::vector<uint8_t> got = ReadImagePixels(c.written);
          for (size_t i = 0; i < got.size(); i += pixelBytes) {
            const bool old = std::equal(&got[i], &got[i] + pixelBytes, &before[i]);
            const bool done = std::equal(&got[i], &got[i] + pixelBytes, &finished[i]);
            ASSERT_TRUE(old || done) << c.name << " allocation " << k << " byte " << i;
          }
        }
        // A failed conversion must leave the caller's table alone; half a converted table would
        // show up here.
        EXPECT_EQ(palette, paletteBefore) << c.name;
        // The source image has to keep its palette through every failed display.
        EXPECT_NE(paletted->palette, nullptr);
      }
      if (c.written) {
        // The last round ran to its end and drew the picture, so the target is put back for the
        // next opacity and the next call.
        ASSERT_TRUE(WriteImagePixels(c.written, before));
      }
      palette = paletteBefore;
    }
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(DisplayAllocationTest);

}  // namespace
