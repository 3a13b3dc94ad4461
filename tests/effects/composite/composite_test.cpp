// Compositing by the 13 Porter-Duff operators: the operator table over every
// pair of alphas, the listed values, image types and working copies,
// placement and clipping, solid tiles, threading, cancelling and refused
// arguments, in every memory mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/library_session.h"
#include "common/tiled_fixture.h"
#include "core/startup/tables.h"
#include "effects/composite/composite.h"
#include "effects/composite/composite_ops.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// The operator table written out on its own: result alpha and weights, and
// what happens to the colour where the alpha is not 0.
struct Expected {
  // The weights are products of alphas, not fractions; only their ratio matters to the mean. For
  // cases 3 to 12 their sum reaches at most 255 * 255 = 65025.
  uint32_t a, wD, wS;
  char colour;  // 'u' unchanged, 's' source, 'm' mean
};

// Gives the expected result for one pair of alphas, with the operator's number as the case.
// Callers go from here to ExpectedChannel, which applies the weights to the colours.
Expected ExpectedFor(int op, uint32_t aD, uint32_t aS) {
  // Turns a product of two alphas back into an alpha. With aD = 255 and aS = 128 source-over looks
  // up 32385 + 32640 = 65025, which gives 255.
  const uint8_t* t = Div255Table;
  uint32_t wD = 0, wS = 0;
  switch (op) {
    case 0: return {0, 0, 0, 'u'};
    // The colour is simply taken from the source, so the weights are left at 0 and are never used
    // for a mean.
    case 1: return {aS, 0, 0, 's'};
    case 2: return {aD, 0, 0, 'u'};
    case 3:
      wD = (255 - aS) * aD;
      wS = 255 * aS;
      return {t[wD + wS], wD, wS, 'm'};
    case 4:
      wD = 255 * aD;
      wS = (255 - aD) * aS;
      return {t[wD + wS], wD, wS, 'm'};
    // With a single contributor the weight serves only to find the alpha; the source colour is
    // taken whole.
    case 5: wS = aD * aS; return {t[wS], 0, wS, 's'};
    case 6: wD = aD * aS; return {t[wD], wD, 0, 'u'};
    case 7: wS = (255 - aD) * aS; return {t[wS], 0, wS, 's'};
    case 8: wD = (255 - aS) * aD; return {t[wD], wD, 0, 'u'};
    // No lookup is needed: (255 - aS) * aD + aD * aS is 255 * aD, so the alpha stays aD. In the
    // next case the sum is 255 * aS in the same way.
    case 9: return {aD, (255 - aS) * aD, aD * aS, 'm'};
    case 10: return {aS, aD * aS, (255 - aD) * aS, 'm'};
    case 11:
      // Two full alphas make both weights 0. The alpha is then 0 too, and ExpectedChannel returns
      // before it could divide by their sum.
      wD = (255 - aS) * aD;
      wS = (255 - aD) * aS;
      return {t[wD + wS], wD, wS, 'm'};
    // The alpha is capped but the weights are not: 200 and 100 give alpha 255, while the colours
    // still mix 2 to 1.
    default: return {std::min(aD + aS, 255u), aD, aS, 'm'};
  }
}

// The weighted mean, step by step as it is defined.
uint32_t Mean(uint32_t m, uint32_t d, uint32_t s, uint32_t wD, uint32_t wS) {
  const uint64_t p = uint64_t{d} * wD + uint64_t{s} * wS, w = wD + wS;
  // Adding p / m stretches the mean by (m + 1) / m before the cut, which rounds large values up
  // more than small ones. Without the minus 1 in the upper half a full 255 would come out as 256:
  // (255w + w) / w.
  const uint64_t pp = p > m * w / 2 ? p - 1 : p;
  // For d = 100, s = 200 and weights 32385 and 32640, p is 9766500 and pp / 255 is 38299, so
  // 9804799 / 65025 is cut to 150.
  return static_cast<uint32_t>((p + pp / m) / w);
}

// Alpha 0 is tested first. It keeps the destination colour even for an operator that takes the
// source, and it keeps Mean from being called with weights that add up to 0.
uint32_t ExpectedChannel(const Expected& e, uint32_t m, uint32_t d, uint32_t s) {
  if (e.a == 0 || e.colour == 'u') return d;
  if (e.colour == 's') return s;
  return Mean(m, d, s, e.wD, e.wS);
}

class CompositeOpsTest : public qmkrip_test::LibraryTest {};

TEST_F(CompositeOpsTest, TablesFollowTheOperatorDefinitions) {
  // ExpectedFor reads this library table, so nothing below can be worked out without it.
  ASSERT_NE(Div255Table, nullptr);
  std::mt19937 random(3);
  for (int op = 0; op < kCompositeOperatorCount; ++op) {
    for (uint32_t aD = 0; aD < 256; ++aD) {
      for (uint32_t aS = 0; aS < 256; ++aS) {
        const Expected e = ExpectedFor(op, aD, aS);
        uint32_t wD = 0, wS = 0;
        ASSERT_EQ(CompositeAlphaOps[op](aD, aS, &wD, &wS), e.a) << op << " " << aD << " " << aS;
        // The first three operators need no weights. ExpectedFor lists zeros for them, and what
        // the library leaves in wD and wS is not compared.
        if (op > 2) {
          ASSERT_EQ(wD, e.wD);
          ASSERT_EQ(wS, e.wS);
        }
        // Where the result alpha is 0 the colour stays as it was, so there is no blend to check.
        if (e.a == 0 || op == 0) continue;
        const uint32_t d = random() % 256, s = random() % 256;
        const uint32_t d16 = random() % 65536, s16 = random() % 65536;
        const uint32_t want8 = e.colour == 'u' ? d : ExpectedChannel(e, 255, d, s);
        const uint32_t want16 = e.colour == 'u' ? d16 : ExpectedChannel(e, 65535, d16, s16);
        // The blend gets the weights that the alpha operator has just stored, so the alpha call
        // has to come first, in the same order as for a pixel.
        ASSERT_EQ(CompositeBlend8[op](d, s, wD, wS), want8) << op;
        ASSERT_EQ(CompositeBlend16[op](d16, s16, wD, wS), want16) << op;
      }
    }
  }
}

TEST_F(CompositeOpsTest, ListedMeans) {
  // Source-over, aD = 255, aS = 128.
  uint32_t wD = 0, wS = 0;
  EXPECT_EQ(CompositeAlphaOps[RIPCOMPOSITE_SOURCE_OVER](255, 128, &wD, &wS), 255);
  // (255 - 128) * 255 and 255 * 128. Together they make 65025, the full scale.
  EXPECT_EQ(wD, 32385u);
  EXPECT_EQ(wS, 32640u);
  EXPECT_EQ(CompositeBlendMean8(100, 200, wD, wS), 150);
  // The plain mean is about 250.502; the stretch described at Mean lifts it to about 251.48, and
  // the cut leaves 251.
  EXPECT_EQ(CompositeBlendMean8(250, 251, wD, wS), 251);
  // Plus, 200 and 100.
  EXPECT_EQ(CompositeAlphaOps[RIPCOMPOSITE_PLUS](200, 100, &wD, &wS), 255);
  EXPECT_EQ(CompositeBlendMean8(100, 200, wD, wS), 133);  // the 2 : 1 mean, 133.3
  // 30 * 200 + 60 * 100 = 12000 lies in the lower half, so nothing is subtracted: (12000 + 47) /
  // 300 gives 40.
  EXPECT_EQ(CompositeBlendMean8(30, 60, wD, wS), 40);
  // A weight of 0 gives the other value exactly, at every value.
  for (uint32_t w : {1u, 7u, 255u, 32640u, 65025u}) {
    for (uint32_t v = 0; v < 256; ++v) {
      EXPECT_EQ(CompositeBlendMean8(v, 255 - v, w, 0), v);
      EXPECT_EQ(CompositeBlendMean8(255 - v, v, 0, w), v);
      // Multiplying by 257 spreads 0 to 255 evenly over the 16-bit range, ending at exactly 65535.
      EXPECT_EQ(CompositeBlendMean16(v * 257, 3, w, 0), v * 257);
    }
  }
}

// ---------------------------------------------------------------------------
// Images.

constexpr int32_t kW = 256;
constexpr int32_t kH = 256;

// pixelBytes / sampleBytes is the number of stored channels. Those from written onwards must come
// out unchanged, as with the fourth byte of BGRA32.
struct Layout {
  uint32_t type;
  int sampleBytes;
  int pixelBytes;
  int written;  // channels the operator writes
};

// Bytes in a row as ReadImagePixels returns it, rounded up to whole bytes: 320 one-bit pixels take
// 40.
int RowBytes(const _RIMAGE* image) { return (image->width * image->bitsPerPlane + 7) / 8; }

class CompositeTest : public qmkrip_test::TiledTest {
 protected:
  // Creates an image and loads it. Empty bytes leave the new image's own pixels, which is enough
  // where the content plays no part. EXPECT is used because the function returns a value, and the
  // null test keeps a failed creation from being written to.
  TiledImagePtr Image(uint32_t type, int32_t w, int32_t h, const std::vector<uint8_t>& bytes) {
    TiledImagePtr image = NewImage(type, w, h);
    EXPECT_NE(image, nullptr);
    if (image != nullptr && !bytes.empty()) { EXPECT_TRUE(WriteImagePixels(image.get(), bytes)); }
    return image;
  }
  static std::vector<uint8_t> Random(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(random());
    return v;
  }
};

// Every alpha pair in a 256 x 256 grid (aD = x, aS = y), random colours:
// each operator's alpha and colour as the table gives them, 8 and 16 bits.
TEST_P(CompositeTest, EveryOperatorOverTheGridOfAlphaPairs) {
  // The list covers both sample widths, a type with an extra byte and a type with a single
  // channel.
  for (const Layout& l : {Layout{R_IMG_RGB24, 1, 3, 3}, Layout{R_IMG_RGB48, 2, 6, 3},
                          Layout{R_IMG_BGRA32, 1, 4, 3}, Layout{R_IMG_GRAY16, 2, 2, 1}}) {
    std::vector<uint8_t> da(kW * kH), sa(kW * kH);
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        da[y * kW + x] = static_cast<uint8_t>(x);
        sa[y * kW + x] = static_cast<uint8_t>(y);
      }
    }
    const std::vector<uint8_t> dBytes = Random(size_t{kW} * kH * l.pixelBytes, l.type);
    // The seed is one off the destination's, so the two images differ and a mixed-up operand
    // shows.
    const std::vector<uint8_t> sBytes = Random(size_t{kW} * kH * l.pixelBytes, l.type + 1);
    // The source pair is made once and serves all operators, so a change made by one of them would
    // upset the later ones as well as the final check. The destination pair is written anew in
    // each round.
    TiledImagePtr sourceAlpha = Image(R_IMG_SOFTMASK, kW, kH, sa);
    TiledImagePtr source = Image(l.type, kW, kH, sBytes);
    for (int op = 0; op < kCompositeOperatorCount; ++op) {
      TiledImagePtr dest = Image(l.type, kW, kH, dBytes);
      TiledImagePtr destAlpha = Image(R_IMG_SOFTMASK, kW, kH, da);
      ASSERT_EQ(RIPCompositeImages(nullptr, dest.get(), 0, 0, destAlpha.get(), 0, 0, source.get(),
                                   0, 0, sourceAlpha.get(), 0, 0, kW, kH,
                                   static_cast<RIPCompositeOperationType>(op)),
                RIP_OK);
      const std::vector<uint8_t> gotAlpha = ReadImagePixels(destAlpha.get());
      const std::vector<uint8_t> got = ReadImagePixels(dest.get());
      const uint32_t m = l.sampleBytes == 1 ? 255 : 65535;
      for (int32_t i = 0; i < kW * kH; ++i) {
        // Taken from the vectors the images were loaded from, not from the images, since destAlpha
        // has been overwritten by now.
        const Expected e = ExpectedFor(op, da[i], sa[i]);
        ASSERT_EQ(gotAlpha[i], e.a) << "op " << op << " pixel " << i;
        for (int c = 0; c < l.pixelBytes / l.sampleBytes; ++c) {
          const size_t at = size_t{static_cast<uint32_t>(i)} * l.pixelBytes + c * l.sampleBytes;
          auto sample = [&](const std::vector<uint8_t>& v) {
            // 16-bit samples are stored low byte first.
            return l.sampleBytes == 1 ? uint32_t{v[at]} : uint32_t{v[at]} | v[at + 1] << 8;
          };
          // Channels past the written ones are expected to hold the destination's own sample.
          const uint32_t want = c < l.written
                                    ? ExpectedChannel(e, m, sample(dBytes), sample(sBytes))
                                    : sample(dBytes);
          ASSERT_EQ(sample(got), want)
              << "type " << l.type << " op " << op << " pixel " << i << " channel " << c;
        }
      }
    }
    // The source and its alpha are only read.
    EXPECT_EQ(ReadImagePixels(source.get()), sBytes);
    EXPECT_EQ(ReadImagePixels(sourceAlpha.get()), sa);
  }
}

// Uniform images of one pixel type, for the single-value cases.
struct Uniform {
  // Destination and source colour, then destination and source alpha; the case tables list them in
  // this order.
  uint8_t d, s, aD, aS;
};

TEST_P(CompositeTest, ListedCasesOnImages) {
  // Several cases sit on an edge. An opaque source replaces the colour completely, while a result
  // alpha of 0 leaves the destination colour at 17, even for RIPCOMPOSITE_SOURCE, although the
  // alpha itself is written.
  struct Case {
    RIPCompositeOperationType op;
    Uniform in;
    uint8_t colour, alpha;
  } cases[] = {
      {RIPCOMPOSITE_SOURCE_OVER, {100, 200, 255, 128}, 150, 255},
      {RIPCOMPOSITE_SOURCE_OVER, {250, 251, 255, 128}, 251, 255},
      {RIPCOMPOSITE_SOURCE_OVER, {17, 201, 40, 255}, 201, 255},
      {RIPCOMPOSITE_SOURCE_OVER, {17, 201, 0, 0}, 17, 0},
      {RIPCOMPOSITE_CLEAR, {17, 201, 90, 255}, 17, 0},
      {RIPCOMPOSITE_SOURCE, {17, 201, 90, 0}, 17, 0},
      {RIPCOMPOSITE_SOURCE, {17, 201, 90, 7}, 201, 7},
      {RIPCOMPOSITE_PLUS, {100, 200, 200, 100}, 133, 255},
  };
  for (const Case& c : cases) {
    // One value everywhere means that a pixel treated differently because of its position breaks
    // the comparison with a uniform image.
    TiledImagePtr dest = Image(R_IMG_GRAY8, 300, 200, std::vector<uint8_t>(300 * 200, c.in.d));
    TiledImagePtr destAlpha =
        Image(R_IMG_SOFTMASK, 300, 200, std::vector<uint8_t>(300 * 200, c.in.aD));
    TiledImagePtr source = Image(R_IMG_GRAY8, 300, 200, std::vector<uint8_t>(300 * 200, c.in.s));
    TiledImagePtr sourceAlpha =
        Image(R_IMG_SOFTMASK, 300, 200, std::vector<uint8_t>(300 * 200, c.in.aS));
    EXPECT_EQ(RIPCompositeImages(nullptr, dest.get(), 0, 0, destAlpha.get(), 0, 0, source.get(), 0,
                                 0, sourceAlpha.get(), 0, 0, 300, 200, c.op),
              RIP_OK);
    EXPECT_EQ(ReadImagePixels(dest.get()), std::vector<uint8_t>(300 * 200, c.colour)) << c.op;
    EXPECT_EQ(ReadImagePixels(destAlpha.get()), std::vector<uint8_t>(300 * 200, c.alpha)) << c.op;
  }
}

TEST_P(CompositeTest, FourByteTypesKeepTheirFourthByte) {
  for (uint32_t type : {R_IMG_RGBA32, R_IMG_BGRA32}) {
    const std::vector<uint8_t> dBytes = Random(200 * 150 * 4, 1);
    TiledImagePtr dest = Image(type, 200, 150, dBytes);
    TiledImagePtr destAlpha = Image(R_IMG_SOFTMASK, 200, 150, Random(200 * 150, 2));
    TiledImagePtr source = Image(type, 200, 150, Random(200 * 150 * 4, 3));
    // A plain 8-bit gray image serves as the source alpha here; the type need not be a soft mask.
    TiledImagePtr sourceAlpha = Image(R_IMG_GRAY8, 200, 150, Random(200 * 150, 4));
    ASSERT_EQ(RIPCompositeImages(nullptr, dest.get(), 0, 0, destAlpha.get(), 0, 0, source.get(), 0,
                                 0, sourceAlpha.get(), 0, 0, 200, 150, RIPCOMPOSITE_XOR),
              RIP_OK);
    const std::vector<uint8_t> got = ReadImagePixels(dest.get());
    size_t changed = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      if (i % 4 == 3) {
        ASSERT_EQ(got[i], dBytes[i]);
      } else {
        // Counted because a call that did nothing would pass the test of the fourth bytes. Three
        // bytes in four are colour, and more than half of all bytes must differ.
        changed += got[i] != dBytes[i];
      }
    }
    EXPECT_GT(changed, got.size() / 2);
  }
}

// Black and white in gray and back: white over black where the source alpha
// is above 127 (source-over with aD = 255 gives the source's 255 from 128 on).
TEST_P(CompositeTest, BlackAndWhiteIsCompositedInGray) {
  constexpr int32_t w = 320, h = 200;
  CLR_COLORSPEC black = CLR_COLORSPEC::MakeBW(0), white = CLR_COLORSPEC::MakeBW(1);
  TiledImagePtr dest =
      Shared(TiledImagePtr(RIPCreateImageEx2(R_IMG_BW1, w, h, 0, 0, 1, &black, nullptr)));
  TiledImagePtr source =
      Shared(TiledImagePtr(RIPCreateImageEx2(R_IMG_BW1, w, h, 0, 0, 1, &white, nullptr)));
  std::vector<uint8_t> sa(w * h);
  for (int32_t y = 0; y < h; ++y) {
    // A ramp from 0 in the first column to 255 in the last. 127 is still reached at x = 160 (40800
    // / 319) and 128 first at x = 161, so the result should turn white there.
    for (int32_t x = 0; x < w; ++x) sa[y * w + x] = static_cast<uint8_t>(x * 255 / (w - 1));
  }
  TiledImagePtr destAlpha = Image(R_IMG_SOFTMASK, w, h, std::vector<uint8_t>(w * h, 255));
  TiledImagePtr sourceAlpha = Image(R_IMG_SOFTMASK, w, h, sa);
  ASSERT_EQ(RIPCompositeImages(nullptr, dest.get(), 0, 0, destAlpha.get(), 0, 0, source.get(), 0, 0,
                               sourceAlpha.get(), 0, 0, w, h, RIPCOMPOSITE_SOURCE_OVER),
            RIP_OK);
  const std::vector<uint8_t> got = ReadImagePixels(dest.get());
  const int rowBytes = RowBytes(dest.get());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The leftmost pixel is the highest bit of its byte: x = 10 is found in byte 1 after a shift
      // by 5.
      const bool set = (got[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
      // The gray mean is 255 * aS / 255 rounded: at least 128 from aS = 128.
      ASSERT_EQ(set, sa[y * w + x] >= 128) << x << " " << y;
    }
  }
  // Source-over onto an opaque destination stays opaque for any source alpha.
  EXPECT_EQ(ReadImagePixels(destAlpha.get()), std::vector<uint8_t>(w * h, 255));
}

TEST_P(CompositeTest, PalettedImagesAreCompositedInRGB) {
  constexpr int32_t w = 200, h = 100;
  CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0), blue = CLR_COLORSPEC::MakeRGB(0, 0, 255);
  TiledImagePtr dest =
      Shared(TiledImagePtr(RIPCreateImageEx2(R_IMG_SYSPAL8, w, h, 0, 0, 1, &red, nullptr)));
  TiledImagePtr source =
      Shared(TiledImagePtr(RIPCreateImageEx2(R_IMG_SYSPAL8, w, h, 0, 0, 1, &blue, nullptr)));
  ASSERT_NE(dest, nullptr);
  ASSERT_NE(source, nullptr);
  // The palette indices of the two colours are read from the images before compositing, so the
  // test does not depend on where the palette keeps red and blue.
  const std::vector<uint8_t> redIndex = ReadImagePixels(dest.get());
  const std::vector<uint8_t> blueIndex = ReadImagePixels(source.get());
  std::vector<uint8_t> sa(w * h, 0);
  std::fill(sa.begin() + w * h / 2, sa.end(), 255);  // the upper half
  TiledImagePtr destAlpha = Image(R_IMG_SOFTMASK, w, h, std::vector<uint8_t>(w * h, 255));
  TiledImagePtr sourceAlpha = Image(R_IMG_SOFTMASK, w, h, sa);
  ASSERT_EQ(RIPCompositeImages(nullptr, dest.get(), 0, 0, destAlpha.get(), 0, 0, source.get(), 0, 0,
                               sourceAlpha.get(), 0, 0, w, h, RIPCOMPOSITE_SOURCE_OVER),
            RIP_OK);
  // Source alpha 0 keeps the red indices in the lower rows and 255 puts the blue ones in the upper
  // rows. No blended colour arises that would need a nearest palette entry.
  std::vector<uint8_t> expected(redIndex.begin(), redIndex.begin() + w * h / 2);
  expected.insert(expected.end(), blueIndex.begin() + w * h / 2, blueIndex.end());
  EXPECT_EQ(ReadImagePixels(dest.get()), expected);
}

// Placement: each image by its own offset; the area is cut to all four
// images and their clip rectangles, negative offsets included.
TEST_P(CompositeTest, EachImageIsPlacedByItsOffsetAndTheAreaClipped) {
  constexpr int32_t w = 300, h = 220;
  const std::vector<uint8_t> dBytes = Random(w * h, 10), sBytes = Random(w * h, 11);
  const std::vector<uint8_t> daBytes = Random(w * h, 12);
  std::vector<uint8_t> saBytes = Random(150 * 100, 13);
  // Runs of zero and nonzero source alpha within rows.
  for (size_t i = 0; i < saBytes.size(); ++i) {
    // Along the data two values in seven become 0, and one row in five is 0 throughout, so both
    // short gaps and empty rows occur.
    if (i % 7 < 2 || (i / 150) % 5 == 0) saBytes[i] = 0;
  }
  TiledImagePtr source = Image(R_IMG_GRAY8, w, h, sBytes);
  TiledImagePtr sourceAlpha = Image(R_IMG_SOFTMASK, 150, 100, saBytes);  // smaller
  const struct {
    // Destination, destination alpha, source and source alpha offsets in pairs, then the size of
    // the area.
    int32_t dx, dy, dax, day, sx, sy, sax, say, width, height;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, w, h},            // the source alpha covers a corner
      {10, 20, 0, 0, 50, 30, 80, 40, 250, 180},  // alpha lying partly under the source
      {-30, -15, -5, 12, 0, 0, -20, -10, w, h},  // negative offsets
      {5, 5, 0, 0, 0, 0, 400, 400, w, h},        // the source alpha meets nothing
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 50},           // empty area
  };
  // Under both operators the result alpha is the source alpha, so the zero runs must clear the
  // destination alpha while they leave the colour alone.
  for (const RIPCompositeOperationType op : {RIPCOMPOSITE_DESTINATION_ATOP, RIPCOMPOSITE_SOURCE}) {
    for (const auto& c : cases) {
      TiledImagePtr dest = Image(R_IMG_GRAY8, w, h, dBytes);
      TiledImagePtr destAlpha = Image(R_IMG_SOFTMASK, w, h, daBytes);
      ASSERT_EQ(RIPCompositeImages(nullptr, dest.get(), c.dx, c.dy, destAlpha.get(), c.dax, c.day,
                                   source.get(), c.sx, c.sy, sourceAlpha.get(), c.sax, c.say,
                                   c.width, c.height, op),
                RIP_OK);
      // Results go into copies while the inputs are read from the original vectors, so no step
      // sees a value that an earlier one wrote.
      std::vector<uint8_t> wantD = dBytes, wantA = daBytes;
      for (int32_t v = 0; v < c.height; ++v) {
        for (int32_t u = 0; u < c.width; ++u) {
          const int32_t x = c.dx + u, y = c.dy + v;
          // An alpha image is placed relative to its colour image, not to the area. In the second
          // case u = 0 is source column 50, and with sax = 80 the source alpha begins only at u =
          // 30.
          const int32_t ax = x - c.dax, ay = y - c.day;
          const int32_t px = c.sx + u, py = c.sy + v;
          const int32_t qx = px - c.sax, qy = py - c.say;
          // A pixel counts only if it lies in all four images; the source alpha is tested against
          // its own smaller size.
          const bool outside = x < 0 || y < 0 || x >= w || y >= h || ax < 0 || ay < 0 || ax >= w ||
                               ay >= h || px < 0 || py < 0 || px >= w || py >= h || qx < 0 ||
                               qy < 0 || qx >= 150 || qy >= 100;
          if (outside) { continue; }
          const Expected e = ExpectedFor(op, daBytes[ay * w + ax], saBytes[qy * 150 + qx]);
          wantA[ay * w + ax] = static_cast<uint8_t>(e.a);
          wantD[y * w + x] =
              static_cast<uint8_t>(ExpectedChannel(e, 255, dBytes[y * w + x], sBytes[py * w + px]));
        }
      }
      EXPECT_EQ(ReadImagePixels(dest.get()), wantD) << op << ": " << c.dx << " " << c.sax;
      EXPECT_EQ(ReadImagePixels(destAlpha.get()), wantA) << op << ": " << c.dx << " " << c.sax;
    }
  }
}

TEST_P(CompositeTest, ClipRectanglesLimitTheArea) {
  constexpr int32_t w = 200, h = 120;
  const std::vector<uint8_t> dBytes = Random(w * h, 20);
  TiledImagePtr dest = Image(R_IMG_GRAY8, w, h, dBytes);
  TiledImagePtr destAlpha = Image(R_IMG_SOFTMASK, w, h, std::vector<uint8_t>(w * h, 100));
  TiledImagePtr source = Image(R_IMG_GRAY8, w, h, std::vector<uint8_t>(w * h, 9));
  TiledImagePtr sourceAlpha = Image(R_IMG_SOFTMASK, w, h, std::vector<uint8_t>(w * h, 255));
  // Inclusive edges with the top above the bottom: 130 columns by 90 rows remain.
  const RECT clip{20, 99, 149, 10};
  ASSERT_EQ(RIPSetClipRect(nullptr, dest.get(), &clip), 1);
  ASSERT_EQ(RIPCompositeImages(nullptr, dest.get(), 0, 0, destAlpha.get(), 0, 0, source.get(), 0, 0,
                               sourceAlpha.get(), 0, 0, w, h, RIPCOMPOSITE_SOURCE),
            RIP_OK);
  const std::vector<uint8_t> got = ReadImagePixels(dest.get());
  const std::vector<uint8_t> alpha = ReadImagePixels(destAlpha.get());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const bool inside = x >= 20 && x <= 149 && y >= 10 && y <= 99;
      ASSERT_EQ(got[y * w + x], inside ? 9 : dBytes[y * w + x]);
      // The rectangle was set on dest alone, yet it limits the writes to destAlpha as well, so
      // colour and alpha stay in step.
      ASSERT_EQ(alpha[y * w + x], inside ? 255 : 100);
    }
  }
}

// Solid source tiles stay solid (read as one pixel) and give what their
// expanded pixels give.
TEST_P(CompositeTest, SolidSourceTilesAreReadAsOnePixel) {
  constexpr int32_t w = 400, h = 300;
  CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(10, 150, 240);
  CLR_COLORSPEC half = CLR_COLORSPEC::MakeGRAY(77);
  // Created from a colour, with no pixels written, so that a tiled image begins with solid tiles.
  // The Image helper would load pixels.
  TiledImagePtr source(RIPCreateImageEx2(R_IMG_RGB24, w, h, 0, 0, 1, &colour, nullptr));
  TiledImagePtr sourceAlpha(RIPCreateImageEx2(R_IMG_SOFTMASK, w, h, 0, 0, 1, &half, nullptr));
  ASSERT_NE(source, nullptr);
  ASSERT_NE(sourceAlpha, nullptr);
  const std::vector<uint8_t> dBytes = Random(w * h * 3, 30), daBytes = Random(w * h, 31);
  TiledImagePtr dest = Image(R_IMG_RGB24, w, h, dBytes);
  TiledImagePtr destAlpha = Image(R_IMG_SOFTMASK, w, h, daBytes);
  ASSERT_EQ(RIPCompositeImages(nullptr, dest.get(), 0, 0, destAlpha.get(), 0, 0, source.get(), 0, 0,
                               sourceAlpha.get(), 0, 0, w, h, RIPCOMPOSITE_SOURCE_OVER),
            RIP_OK);
  if (tiled()) {
    for (int32_t ty = 0; ty < source->numYTiles; ++ty) {
      for (int32_t tx = 0; tx < source->numXTiles; ++tx) {
        // A colour is returned only while the tile is solid, so this fails if compositing expanded
        // a source tile just to read it.
        EXPECT_NE(RIPGetTileColor(&source->tiles[ty][tx]), nullptr);
      }
    }
  }
  const std::vector<uint8_t> got = ReadImagePixels(dest.get());
  const uint8_t s[3] = {240, 150, 10};  // blue, green, red
  for (int32_t i = 0; i < w * h; ++i) {
    // The solid source alpha counts as 77 everywhere, so only the destination values vary from
    // pixel to pixel.
    const Expected e = ExpectedFor(RIPCOMPOSITE_SOURCE_OVER, daBytes[i], 77);
    for (int c = 0; c < 3; ++c) {
      ASSERT_EQ(got[i * 3 + c], ExpectedChannel(e, 255, dBytes[i * 3 + c], s[c])) << i;
    }
  }
}

TEST_P(CompositeTest, ThreadingOnAndOffGiveTheSameBytes) {
  constexpr int32_t w = 400, h = 300;  // 120000 pixels: split in two halves
  const std::vector<uint8_t> dBytes = Random(w * h * 6, 40), sBytes = Random(w * h * 6, 41);
  const std::vector<uint8_t> daBytes = Random(w * h, 42), saBytes = Random(w * h, 43);
  TiledImagePtr source = Image(R_IMG_RGB48, w, h, sBytes);
  TiledImagePtr sourceAlpha = Image(R_IMG_SOFTMASK, w, h, saBytes);
  std::vector<std::vector<uint8_t>> results;
  // The switch is the last argument of the inner CompositeImages; RIPCompositeImages has no such
  // argument.
  for (uint32_t threading : {0u, 1u}) {
    TiledImagePtr dest = Image(R_IMG_RGB48, w, h, dBytes);
    TiledImagePtr destAlpha = Image(R_IMG_SOFTMASK, w, h, daBytes);
    ASSERT_EQ(CompositeImages(nullptr, dest.get(), 0, 0, destAlpha.get(), 0, 0, source.get(), 0, 0,
                              sourceAlpha.get(), 0, 0, w, h, RIPCOMPOSITE_SOURCE_OVER, threading),
              RIP_OK);
    results.push_back(ReadImagePixels(dest.get()));
    const std::vector<uint8_t> alpha = ReadImagePixels(destAlpha.get());
    // The alpha bytes are appended to the colour bytes, so that one comparison covers both
    // outputs.
    results.back().insert(results.back().end(), alpha.begin(), alpha.end());
  }
  EXPECT_EQ(results[0], results[1]);
}

// Kept outside the callback, which is a plain function and has no object to count in.
int calls = 0;
// Returning 1 lets the work go on and 0 stops it: the first four reports pass and the fifth
// cancels.
int CancelOnFifthReport(unsigned, unsigned, unsigned long long) { return ++calls < 5 ? 1 : 0; }

TEST_P(CompositeTest, CancelOnTheCallersThreadKeepsThePiecesDone) {
  constexpr int32_t w = 200, h = 400;  // 80000 pixels: parsed on the caller's thread
  TiledImagePtr dest = Image(R_IMG_GRAY8, w, h, std::vector<uint8_t>(w * h, 1));
  TiledImagePtr destAlpha = Image(R_IMG_SOFTMASK, w, h, std::vector<uint8_t>(w * h, 50));
  TiledImagePtr source = Image(R_IMG_GRAY8, w, h, std::vector<uint8_t>(w * h, 2));
  TiledImagePtr sourceAlpha = Image(R_IMG_SOFTMASK, w, h, std::vector<uint8_t>(w * h, 255));
  _RS* rs = RIPCreateRS();
  ASSERT_NE(rs, nullptr);
  rs->progressProc = CancelOnFifthReport;
  // The test runs once per parameter value. Without this reset a later run would start with a
  // count past 5, cancel at its first report and perhaps have nothing done.
  calls = 0;
  EXPECT_EQ(RIPCompositeImages(rs, dest.get(), 0, 0, destAlpha.get(), 0, 0, source.get(), 0, 0,
                               sourceAlpha.get(), 0, 0, w, h, RIPCOMPOSITE_SOURCE),
            1);
  RIPDestroyRS(rs);
  // Pixels are composited in whole rows from the bottom, so the result is a
  // run of composited pixels followed by untouched ones (row order within
  // the tile pieces), some of each.
  const std::vector<uint8_t> got = ReadImagePixels(dest.get());
  const std::vector<uint8_t> alpha = ReadImagePixels(destAlpha.get());
  // The destination starts at 1 and the source is 2, so under RIPCOMPOSITE_SOURCE each 2 marks a
  // finished pixel.
  const size_t done = static_cast<size_t>(std::count(got.begin(), got.end(), 2));
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, got.size());
  EXPECT_EQ(static_cast<size_t>(std::count(alpha.begin(), alpha.end(), 255)), done);
  // No pixel may be left half done: the colour is the source's exactly where the alpha is.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i] == 2, alpha[i] == 255);
}

TEST_P(CompositeTest, RefusedArgumentsChangeNothing) {
  constexpr int32_t w = 200, h = 100;
  const std::vector<uint8_t> dBytes = Random(w * h * 3, 50);
  TiledImagePtr dest = Image(R_IMG_RGB24, w, h, dBytes);
  TiledImagePtr destAlpha = Image(R_IMG_SOFTMASK, w, h, std::vector<uint8_t>(w * h, 100));
  TiledImagePtr source = Image(R_IMG_RGB24, w, h, Random(w * h * 3, 51));
  TiledImagePtr sourceAlpha = Image(R_IMG_SOFTMASK, w, h, std::vector<uint8_t>(w * h, 200));
  TiledImagePtr gray = Image(R_IMG_GRAY8, w, h, {});
  TiledImagePtr bits(RIPCreateImageEx2(R_IMG_BW1, w, h, 0, 0, 1, nullptr, nullptr));
  TiledImagePtr nibbles(RIPCreateImageEx2(R_IMG_PAL16_4, w, h, 0, 0, 1, nullptr, nullptr));
  TiledImagePtr floats(RIPCreateImageEx2(R_IMG_FLOAT32, w, h, 0, 0, 1, nullptr, nullptr));
  TiledImagePtr floats2(RIPCreateImageEx2(R_IMG_FLOAT32, w, h, 0, 0, 1, nullptr, nullptr));
  _RIMAGE* d = dest.get();
  _RIMAGE* da = destAlpha.get();
  _RIMAGE* s = source.get();
  _RIMAGE* sa = sourceAlpha.get();
  const auto op = RIPCOMPOSITE_SOURCE_OVER;
  const struct {
    _RIMAGE *d, *da, *s, *sa;
    // Held as a plain integer so that the table can carry numbers outside the enumeration; the
    // cast is made at the call.
    uint32_t op;
  } cases[] = {
      {nullptr, da, s, sa, op},
      {d, nullptr, s, sa, op},
      {d, da, nullptr, sa, op},
      {d, da, s, nullptr, op},
      {d, da, gray.get(), sa, op},
      {d, da, s, sa, 13},
      {d, da, s, sa, 0xFFFFFFFF},
      {d, bits.get(), s, sa, op},
      {d, da, s, nibbles.get(), op},
      {d, da, s, bits.get(), op},
      {floats.get(), da, floats2.get(), sa, op},
  };
  // The table goes through a null in each image position, a source whose type differs from the
  // destination's, 13 as the first number past the operators, alpha images of one-bit and 4-bit
  // types, and float colour images that match each other but are still refused.
  for (const auto& c : cases) {
    EXPECT_EQ(RIPCompositeImages(nullptr, c.d, 0, 0, c.da, 0, 0, c.s, 0, 0, c.sa, 0, 0, w, h,
                                 static_cast<RIPCompositeOperationType>(c.op)),
              RIP_ERR_INVALID_ARGUMENT);
  }
  // Offsets whose differences leave the 32-bit range place an alpha image
  // where it meets nothing: an empty area, nothing written.
  const int32_t lowest = INT32_MIN, highest = INT32_MAX;
  // 0 - INT32_MIN is 2147483648, one more than an int32_t holds, so the placement needs wider
  // arithmetic.
  EXPECT_EQ(RIPCompositeImages(nullptr, d, 0, 0, da, lowest, 0, s, 0, 0, sa, 0, 0, w, h, op),
            RIP_OK);
  // Here the difference is 4294967295. Wrapped to 32 bits it would be -1, which looks like an
  // alpha image lying just beside the area.
  EXPECT_EQ(RIPCompositeImages(nullptr, d, highest, 0, da, lowest, 0, s, 0, 0, sa, 0, 0, w, h, op),
            RIP_OK);
  // INT32_MIN - INT32_MAX would wrap to 1, an ordinary row, and the huge size adds to offsets that
  // are already extreme.
  EXPECT_EQ(RIPCompositeImages(nullptr, d, 0, -5, da, 0, 0, s, 0, lowest, sa, 0, highest, highest,
                               highest, op),
            RIP_OK);
  // Read once after the refused calls and the empty areas, so a write by one of them to these two
  // images shows here.
  EXPECT_EQ(ReadImagePixels(d), dBytes);
  EXPECT_EQ(ReadImagePixels(da), std::vector<uint8_t>(w * h, 100));
}

QMKRIP_INSTANTIATE_TILED_SHARED(CompositeTest);

}  // namespace
