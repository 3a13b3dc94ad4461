// Painting and blitting with bad input: images that have no pixel memory
// (headers made without a buffer) as destination, source, soft mask or alpha
// image, and rectangles at the ends of the 32-bit range. Every call ends with
// its documented result and leaves the images as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/library_session.h"
#include "common/tiled_fixture.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/tiles.h"
#include "qmkrip/transparency.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;

// Large enough to be cut into tiles when the tile manager runs.
constexpr int kSize = 100;

// Makes an image that owns a pixel buffer, filled with one mid grey so that any stray write of
// another colour shows. The same RGB colour is passed for gray and soft-mask types too. The
// returned pointer frees the image.
TiledImagePtr WithPixels(uint32_t type) {
  CLR_COLORSPEC grey = CLR_COLORSPEC::MakeRGB(90, 90, 90);
  return TiledImagePtr(RIPCreateImageEx2(type, kSize, kSize, 0, 0, 1, &grey, nullptr));
}

// Makes an image with a valid type and size but no pixel buffer. A call cannot tell it from a
// usable image by its dimensions and has to notice the missing memory itself.
TiledImagePtr Header(uint32_t type) {
  return TiledImagePtr(RIPCreateImageHeader(type, kSize, kSize, 0, 0, nullptr));
}

// One bad call with the result it must give. The table of cases is built once and each entry is
// run on a destination of its own, so a closure must make and free whatever else it needs.
struct Case {
  const char* name;
  int expected;
  // Runs the call on the destination `d`; returns its result.
  std::function<int(_RIMAGE* d)> call;
};

class BadInputTest : public qmkrip_test::TiledTest {};

TEST_P(BadInputTest, HeadersWithoutMemoryFailCleanly) {
  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(200, 10, 10);
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(77);
  // Rectangles include both ends, and top is the larger row: 0 to 99 each way covers the 100 x 100
  // image.
  const RECT whole{0, kSize - 1, kSize - 1, 0};
  // The closures that capture by reference use the colours and the rectangle above, so the table
  // must not outlive this test body.
  const std::vector<Case> cases = {
      {"fast blit converting from a header", RIP_ERR_OUT_OF_RANGE,
       [](_RIMAGE* d) {
         TiledImagePtr s = Header(R_IMG_GRAY8);
         // The fast blit returns an error code where the other calls return 0, hence the separate
         // expected value and the cast to fit the common signature.
         return static_cast<int>(RIPFastBlit(nullptr, d, 0, 0, 30, 30, s.get(), 0, 0));
       }},
      {"fast blit of the same type from a header", RIP_ERR_OUT_OF_RANGE,
       [](_RIMAGE* d) {
         // The source has the destination's type here, so no conversion is needed, unlike the gray
         // source in the case before.
         TiledImagePtr s = Header(R_IMG_RGB24);
         return static_cast<int>(RIPFastBlit(nullptr, d, 0, 0, 30, 30, s.get(), 0, 0));
       }},
      {"stretch blit 1:1 from a header", 0,
       [](_RIMAGE* d) {
         TiledImagePtr s = Header(R_IMG_RGB24);
         return RIPStretchBlitInContext(nullptr, d, 0, 0, 30, 30, nullptr, s.get(), 0, 0, 30, 30,
                                        nullptr, RIPROP_COPY);
       }},
      {"stretch blit 2:1 from a header", 0,
       [](_RIMAGE* d) {
         TiledImagePtr s = Header(R_IMG_RGB24);
         // 15 source pixels are spread over 30, so this case needs scaling, while the one before
         // copies pixel for pixel.
         return RIPStretchBlitInContext(nullptr, d, 0, 0, 30, 30, nullptr, s.get(), 0, 0, 15, 15,
                                        nullptr, RIPROP_COPY);
       }},
      {"split from a header", 0,
       [](_RIMAGE*) {
         // The split writes to a gray plate of its own, so the destination handed in stays out of
         // the call.
         TiledImagePtr plate = WithPixels(R_IMG_GRAY8);
         TiledImagePtr s = Header(R_IMG_RGB24);
         return RIPSplitImage(nullptr, plate.get(), 0, 0, 30, 30, s.get(), 0, 0, 1, 0);
       }},
      {"scanline through a header soft mask", 0,
       [&](_RIMAGE* d) {
         TiledImagePtr sm = Header(R_IMG_SOFTMASK);
         // A copy, because the call takes a pointer to a rectangle it may change and the shared
         // one is const.
         RECT r = whole;
         return RIPScanlineROP(nullptr, d, 0, 0, kSize, kSize, nullptr, nullptr, sm.get(), &r, &red,
                               RIPROP_MULTIPLY | RIPROP_USESOFTMASK);
       }},
      {"scan trans through a header transparency", 0,
       [&](_RIMAGE* d) {
         TiledImagePtr t = Header(R_IMG_GRAY8);
         return RIPScanTrans(nullptr, d, t.get(), nullptr, 0, 0, kSize, kSize, nullptr, nullptr,
                             nullptr, nullptr, &red, RIPROP_COPY, 0);
       }},
      {"blit trans from a header", 0,
       [](_RIMAGE* d) {
         TiledImagePtr s = Header(R_IMG_RGB24);
         // The transparency has pixels, so the source is the only thing wrong with this call.
         TiledImagePtr t = WithPixels(R_IMG_GRAY8);
         return RIPBlitTrans(nullptr, d, 0, 0, kSize, kSize, t.get(), nullptr, s.get(), 0, 0,
                             RIPROP_COPY, 0);
       }},
      {"draw soft mask from a header", 0,
       [&](_RIMAGE* d) {
         _RS* rs = RIPCreateRS();
         TiledImagePtr sm = Header(R_IMG_SOFTMASK);
         const int r = RIPDrawSoftMask(rs, d, 0, 0, kSize, kSize, sm.get(), 0, 0, &red);
         // The result is kept in r so that the render state can be destroyed before returning.
         RIPDestroyRS(rs);
         return r;
       }},
      {"set pixel into a header", 0,
       [&](_RIMAGE*) {
         // From here on several cases use the header itself as the image worked on and ignore d,
         // which then has to come through unchanged.
         TiledImagePtr h = Header(R_IMG_GRAY8);
         return SetPixelROP(h.get(), 3, 3, &gray, 255, RIPROP_COPY, ColorSystem::ColorContext());
       }},
      {"clear a header", 0,
       [&](_RIMAGE*) {
         TiledImagePtr h = Header(R_IMG_GRAY8);
         return RIPClearImage(nullptr, h.get(), &gray);
       }},
      {"read pixels of a header", 0,
       [&](_RIMAGE*) {
         TiledImagePtr h = Header(R_IMG_GRAY8);
         // One byte for each gray pixel, 100 * 100 in all, so the buffer is large enough and
         // cannot be the cause of the failure.
         std::vector<unsigned char> buf(kSize * kSize);
         return RIPGetImageData(h.get(), 0, 0, kSize, kSize, buf.data());
       }},
      {"write pixels into a header", 0,
       [&](_RIMAGE*) {
         TiledImagePtr h = Header(R_IMG_GRAY8);
         std::vector<unsigned char> buf(kSize * kSize, 9);
         return RIPSetImageData(h.get(), 0, 0, kSize, kSize, kSize, buf.data(), RIPROP_COPY);
       }},
      {"read a pixel of a header", 0,
       [&](_RIMAGE*) {
         TiledImagePtr h = Header(R_IMG_GRAY8);
         CLR_COLORSPEC out;
         return GetPixelColorSpec(&out, h.get(), 1, 1);
       }},
      {"channel of a header", 0,
       [&](_RIMAGE*) {
         TiledImagePtr h = Header(R_IMG_RGB24);
         // A single channel takes one byte for each pixel even though the image is RGB, which is
         // why the row step passed below is kSize.
         std::vector<unsigned char> buf(kSize * kSize);
         return RIPGetImageDataChannel(h.get(), 0, 0, kSize, kSize, buf.data(), kSize, 1);
       }},
      {"draw soft mask through a header transparency", 0,
       [&](_RIMAGE* d) {
         _RS* rs = RIPCreateRS();
         TiledImagePtr t = Header(R_IMG_GRAY8);
         // The reverse of the earlier soft-mask case: the mask has pixels and the transparency has
         // none.
         TiledImagePtr sm = WithPixels(R_IMG_SOFTMASK);
         const int r =
             RIPDrawSoftMaskTrans(rs, d, t.get(), 0, 0, kSize, kSize, sm.get(), 0, 0, &red, 0);
         RIPDestroyRS(rs);
         return r;
       }},
      {"scanline into a header", 0,
       [&](_RIMAGE*) {
         TiledImagePtr h = Header(R_IMG_GRAY8);
         return RIPScanlineROP(nullptr, h.get(), 0, 0, kSize, kSize, nullptr, nullptr, nullptr,
                               nullptr, &gray, RIPROP_COPY);
       }},
  };
  {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // A new destination for each case keeps a change made by one call from hiding or causing a
      // failure in the next.
      TiledImagePtr d = WithPixels(R_IMG_RGB24);
      ASSERT_TRUE(d);
      const std::vector<uint8_t> before = ReadImagePixels(d.get());
      EXPECT_EQ(c.call(d.get()), c.expected);
      // Comparing all the pixels also catches a call that returns its error only after painting
      // part of the area.
      EXPECT_EQ(ReadImagePixels(d.get()), before);
    }
  }
}

// An alpha image without pixel memory attached to the destination.
TEST_P(BadInputTest, AlphaImageWithoutMemoryFailsCleanly) {
  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(200, 10, 10);
  const RECT whole{0, kSize - 1, kSize - 1, 0};
  // Every source, transparency and soft mask in this table has pixels. The only bad part is the
  // alpha image, which the loop below attaches to the destination before each call.
  const std::vector<Case> cases = {
      {"scanline", 0,
       [&](_RIMAGE* d) {
         return RIPScanlineROP(nullptr, d, 0, 0, kSize, kSize, nullptr, nullptr, nullptr, nullptr,
                               &red, RIPROP_COPY);
       }},
      {"stretch blit", 0,
       [](_RIMAGE* d) {
         TiledImagePtr s = WithPixels(R_IMG_RGB24);
         return RIPStretchBlitInContext(nullptr, d, 0, 0, 30, 30, nullptr, s.get(), 0, 0, 30, 30,
                                        nullptr, RIPROP_COPY);
       }},
      {"set image data with code 9", 0,
       [](_RIMAGE* d) {
         // Sized from the destination's own line length, so that rows of any padding fit and the
         // buffer is never too short.
         std::vector<unsigned char> buf(static_cast<size_t>(RIPGetBytesPerLine(d)) * kSize, 7);
         return RIPSetImageData(d, 0, 0, kSize, kSize, static_cast<int>(RIPGetBytesPerLine(d)),
                                buf.data(), 9);
       }},
      {"scan trans", 0,
       [&](_RIMAGE* d) {
         TiledImagePtr t = WithPixels(R_IMG_GRAY8);
         return RIPScanTrans(nullptr, d, t.get(), nullptr, 0, 0, kSize, kSize, nullptr, nullptr,
                             nullptr, nullptr, &red, RIPROP_COPY, 0);
       }},
      {"blit trans", 0,
       [](_RIMAGE* d) {
         TiledImagePtr s = WithPixels(R_IMG_RGB24);
         TiledImagePtr t = WithPixels(R_IMG_GRAY8);
         return RIPBlitTransEx(nullptr, d, 0, 0, kSize, kSize, t.get(), nullptr, s.get(), 0, 0,
                               nullptr, nullptr, RIPROP_COPY, 0);
       }},
      {"set pixel", 0,
       [&](_RIMAGE* d) {
         return SetPixelROP(d, 3, 3, &red, 255, RIPROP_COPY, ColorSystem::ColorContext());
       }},
      {"draw soft mask", 0,
       [&](_RIMAGE* d) {
         _RS* rs = RIPCreateRS();
         TiledImagePtr sm = WithPixels(R_IMG_SOFTMASK);
         const int r = RIPDrawSoftMask(rs, d, 0, 0, kSize, kSize, sm.get(), 0, 0, &red);
         RIPDestroyRS(rs);
         return r;
       }},
  };
  {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TiledImagePtr d = WithPixels(R_IMG_RGB24);
      ASSERT_TRUE(d);
      // The header is released from its smart pointer because the destination takes it over;
      // keeping both owners would free it twice. It is attached before the pixels are saved, so
      // that both readings see the image in the same state.
      RIPSetAlpha(nullptr, nullptr, d.get(), Header(R_IMG_GRAY8).release(), &whole);
      const std::vector<uint8_t> before = ReadImagePixels(d.get());
      EXPECT_EQ(c.call(d.get()), c.expected);
      EXPECT_EQ(ReadImagePixels(d.get()), before);
    }
  }
}

// Mask, soft-mask and transparency rectangles spanning the whole 32-bit
// range, stored as they stand, never reach pixel arithmetic.
TEST_P(BadInputTest, RectanglesAtTheEndsOfTheRange) {
  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(200, 10, 10);
  // The width of this rectangle, right - left + 1, is 2 to the power 32 and does not fit in 32
  // bits.
  const RECT huge{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN};
  // A rectangle of 2 x 2 pixels at the upper end of the range. It lies far outside the image, and
  // adding 1 to its right or top edge would overflow.
  const RECT far{INT32_MAX - 1, INT32_MAX, INT32_MAX, INT32_MAX - 1};
  // A transparency rectangle over the whole range cannot be placed (0); a
  // mask rectangle is limited to the mask's size first, which puts the mask
  // at the range's lower corner, away from the area, as a far corner is:
  // nothing to do (1).
  struct RangeCase {
    const char* name;
    int wholeRange;  // the result for the whole range
    std::function<int(_RIMAGE* d, const RECT& r)> call;
  };
  const std::vector<RangeCase> cases = {
      {"stretch blit with a huge source mask rectangle", 1,
       [](_RIMAGE* d, const RECT& r) {
         TiledImagePtr s = WithPixels(R_IMG_RGB24);
         // The source needs a mask before its rectangle can be set. The mask is handed over as a
         // raw pointer and the source image owns it from then on.
         RIPSetMask(s.get(), RIPCreateMask(kSize, kSize));
         RIPSetMaskRect(nullptr, s.get(), &r);
         // RIPROP_USEMASK makes the blit take the source's mask into account; without it the
         // rectangle would not matter to the result.
         return RIPStretchBlitInContext(nullptr, d, 0, 0, 30, 30, nullptr, s.get(), 0, 0, 30, 30,
                                        nullptr, RIPROP_COPY | RIPROP_USEMASK);
       }},
      {"scan trans erasing through a huge transparency rectangle", 0,
       [&](_RIMAGE* d, const RECT& r) {
         TiledImagePtr t = WithPixels(R_IMG_GRAY8);
         RECT tr = r;
         return RIPScanTrans(nullptr, d, t.get(), &tr, 0, 0, kSize, kSize, nullptr, nullptr,
                             nullptr, nullptr, &red, RIPROP_NOOP, 0);
       }},
  };
  for (const RECT& r : {huge, far}) {
    for (const RangeCase& c : cases) {
      // Only the huge rectangle starts at INT32_MIN, so its left edge is enough to tell the two
      // apart, here and in the expected result.
      SCOPED_TRACE(std::string(c.name) + (r.left == INT32_MIN ? ", whole range" : ", far corner"));
      TiledImagePtr d = WithPixels(R_IMG_RGB24);
      const std::vector<uint8_t> before = ReadImagePixels(d.get());
      // For the transparency case this means 0 with the whole range and 1 with the far corner; the
      // mask case gives 1 both times.
      EXPECT_EQ(c.call(d.get(), r), r.left == INT32_MIN ? c.wholeRange : 1);
      // Holds for the result 1 as well: the call succeeded, but there was nothing to paint.
      EXPECT_EQ(ReadImagePixels(d.get()), before);
    }
  }
}

// Positions and sizes at the ends of the 32-bit range: clipped or refused,
// never wrapped.
TEST_P(BadInputTest, PositionsAndSizesAtTheEndsOfTheRange) {
  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(200, 10, 10);
  struct Span {
    int32_t x, y, w, h;
  };
  // In order: an area that ends at column -2, just short of the image; one whose end, as a 32-bit
  // sum, would wrap to -2; one that covers the whole image once clipped; a negative size that
  // cannot be negated in 32 bits; and a single pixel whose end is one past the largest value.
  const Span spans[] = {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
                        {-5, -5, INT32_MAX, INT32_MAX},
                        {0, 0, INT32_MIN, INT32_MIN},
                        {INT32_MAX, 0, 1, 1}};
  struct SpanCase {
    const char* name;
    std::function<int(_RIMAGE* d, const Span& p)> call;
  };
  const std::vector<SpanCase> cases = {
      {"scanline",
       [&](_RIMAGE* d, const Span& p) {
         return RIPScanlineROP(nullptr, d, p.x, p.y, p.w, p.h, nullptr, nullptr, nullptr, nullptr,
                               &red, RIPROP_COPY);
       }},
      {"fast blit",
       [](_RIMAGE* d, const Span& p) {
         TiledImagePtr s = WithPixels(R_IMG_RGB24);
         // The source position is the destination's with x and y exchanged. For the last span the
         // destination is at (INT32_MAX, 0) and the source at (0, INT32_MAX), so each axis meets
         // the extreme value on one side only.
         return static_cast<int>(RIPFastBlit(nullptr, d, p.x, p.y, p.w, p.h, s.get(), p.y, p.x));
       }},
      {"stretch blit",
       [](_RIMAGE* d, const Span& p) {
         TiledImagePtr s = WithPixels(R_IMG_RGB24);
         return RIPStretchBlitInContext(nullptr, d, p.x, p.y, p.w, p.h, nullptr, s.get(), p.y, p.x,
                                        p.h, p.w, nullptr, RIPROP_COPY);
       }},
      {"scan trans",
       [&](_RIMAGE* d, const Span& p) {
         TiledImagePtr t = WithPixels(R_IMG_GRAY8);
         return RIPScanTrans(nullptr, d, t.get(), nullptr, p.x, p.y, p.w, p.h, nullptr, nullptr,
                             nullptr, nullptr, &red, RIPROP_COPY, 0);
       }},
      {"blit trans",
       [](_RIMAGE* d, const Span& p) {
         TiledImagePtr s = WithPixels(R_IMG_RGB24);
         TiledImagePtr t = WithPixels(R_IMG_GRAY8);
         return RIPBlitTransEx(nullptr, d, p.x, p.y, p.w, p.h, t.get(), nullptr, s.get(), p.y, p.x,
                               nullptr, nullptr, RIPROP_COPY, 0);
       }},
      {"read pixels",
       [](_RIMAGE* d, const Span& p) {
         // Eight rows of 8 bytes, while a full image row has 300. The call has to refuse or find
         // nothing to copy before it touches the buffer.
         std::vector<unsigned char> buf(64);
         return RIPGetImageDataEx(d, p.x, p.y, p.w, p.h, 8, buf.data());
       }},
  };
  for (const Span& p : spans) {
    for (const SpanCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(p.x) + "," + std::to_string(p.y) +
                   " size " + std::to_string(p.w) + "x" + std::to_string(p.h));
      TiledImagePtr d = WithPixels(R_IMG_RGB24);
      c.call(d.get(), p);  // results differ by call: clipped areas paint, others refuse
      // Only a tiled image has the tile grid, so the memory type is tested before the grid is used
      // and other images skip the loop.
      for (int32_t row = 0; d->memType == R_MEM_TILED && row < d->numYTiles; ++row) {
        for (int32_t column = 0; column < d->numXTiles; ++column) {
          // A call that clips or gives up early must still release each tile it locked; a lock
          // left behind shows here whatever the call returned.
          EXPECT_EQ(RIPIsTileLocked(&d->tiles[row][column]), 0);
        }
      }
    }
  }
}

QMKRIP_INSTANTIATE_TILED(BadInputTest);

}  // namespace
