// Painting images made before RIPInitialize and after the last RIPShutdown:
// the lookup tables the blends read are constant data, so every call paints
// the same bytes as inside a started library. This executable never keeps
// the library started between cases.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/startup.h"
#include "qmkrip/transparency.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;
constexpr int kSize = 40;

// Makes a kSize square image whose bytes depend only on their position, so that two calls give
// equal images. Byte 20 is 20 * 13 + 20 / 7 = 262, stored as 6. If the image cannot be created,
// the null pointer goes back to the caller.
ImagePtr Patterned(uint32_t type) {
  CLR_COLORSPEC c = CLR_COLORSPEC::MakeRGB(40, 120, 200);
  ImagePtr image(RIPCreateImageEx2(type, kSize, kSize, 0, 0, 2, &c, nullptr));
  if (!image) return image;
  const int stride = RIPGetBytesPerLine(image.get());
  std::vector<unsigned char> bytes(static_cast<size_t>(stride) * kSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 13 + i / 7);
  RIPSetImageData(image.get(), 0, 0, kSize, kSize, stride, bytes.data(), RIPROP_COPY);
  return image;
}

std::vector<unsigned char> Bytes(_RIMAGE* image) {
  std::vector<unsigned char> out(static_cast<size_t>(RIPGetBytesPerLine(image)) * kSize);
  RIPGetImageData(image, 0, 0, kSize, kSize, out.data());
  return out;
}

struct Case {
  const char* name;
  std::function<int(_RIMAGE* destination)> call;
};

// Every call takes only the destination and makes its own sources and render state. Those are
// therefore created in the same library state, started or not, in which the painting runs.
std::vector<Case> Cases() {
  // Static, so that the lambdas can use it without a capture and it outlives this function; they
  // run after Cases() has returned.
  static const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(250, 30, 90);
  return {
      {"set pixel, code 9 at opacity 100",
       [](_RIMAGE* d) {
         return SetPixelROP(d, 3, 3, &colour, 100, RIPROP_MULTIPLY, ColorSystem::ColorContext());
       }},
      {"scanline through a coverage image",
       [](_RIMAGE* d) {
         ImagePtr coverage = Patterned(R_IMG_GRAY8);
         RECT r{0, kSize - 1, kSize - 1, 0};
         return RIPScanlineROP(nullptr, d, 0, 0, kSize, kSize, nullptr, nullptr, coverage.get(), &r,
                               &colour, RIPROP_MULTIPLY | RIPROP_USESOFTMASK);
       }},
      {"stretch blit, code 9 at opacity 128",
       [](_RIMAGE* d) {
         ImagePtr s = Patterned(R_IMG_RGB24);
         _RS* rs = RIPCreateRS();
         RIPSetOpacity(rs, 128);
         // A 20 x 20 source area is stretched to 40 x 40, so scaling and the opacity blend both
         // take part.
         const int r = RIPStretchBlitInContext(rs, d, 0, 0, kSize, kSize, nullptr, s.get(), 0, 0,
                                               kSize / 2, kSize / 2, nullptr, RIPROP_MULTIPLY);
         RIPDestroyRS(rs);
         return r;
       }},
      {"transparent blit, code 9",
       [](_RIMAGE* d) {
         ImagePtr s = Patterned(R_IMG_RGB24);
         ImagePtr t = Patterned(R_IMG_GRAY8);
         return RIPBlitTrans(nullptr, d, 0, 0, kSize, kSize, t.get(), nullptr, s.get(), 0, 0,
                             RIPROP_MULTIPLY, 0);
       }},
      {"set one channel",
       [](_RIMAGE* d) {
         std::vector<unsigned char> plate(kSize * kSize, 77);
         return RIPSetImageDataChannel(d, 0, 0, kSize, kSize, kSize, plate.data(), 1, 0);
       }},
      {"scan trans, code 28",
       [](_RIMAGE* d) {
         ImagePtr t = Patterned(R_IMG_GRAY8);
         return RIPScanTrans(nullptr, d, t.get(), nullptr, 0, 0, kSize, kSize, nullptr, nullptr,
                             nullptr, nullptr, &colour, static_cast<RIPROP>(28), 0);
       }},
  };
}

// Each case paints three equal images in a fixed order: before RIPInitialize, between it and
// RIPShutdown, and after RIPShutdown. The first case thus runs before any start, and later ones
// follow the shutdown of the case before.
TEST(OutsideStartup, PaintingGivesTheBytesOfAStartedLibrary) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ImagePtr before = Patterned(R_IMG_RGB24);
    ASSERT_TRUE(before);
    const int resultBefore = c.call(before.get());

    ASSERT_EQ(RIPInitialize(), 1);
    ImagePtr started = Patterned(R_IMG_RGB24);
    const int resultStarted = c.call(started.get());
    // The image painted in the started state lives on past this call, and its bytes are read back
    // only afterwards.
    ASSERT_EQ(RIPShutdown(), 1);

    ImagePtr after = Patterned(R_IMG_RGB24);
    const int resultAfter = c.call(after.get());

    // The started result is pinned to 1, so the two comparisons below cannot pass by all three
    // calls failing alike.
    EXPECT_EQ(resultStarted, 1);
    EXPECT_EQ(resultBefore, resultStarted);
    EXPECT_EQ(resultAfter, resultStarted);
    EXPECT_EQ(Bytes(before.get()), Bytes(started.get()));
    EXPECT_EQ(Bytes(after.get()), Bytes(started.get()));
    // A call that painted nothing would also leave three equal images, so the result must differ
    // from a fresh pattern.
    EXPECT_NE(Bytes(started.get()), Bytes(Patterned(R_IMG_RGB24).get()));
  }
}

}  // namespace
