// Selections by colour: colour-range masks against cv::inRange, index and
// level masks, learnt tolerance tables, similar-colour masks and growing,
// and the anti-aliased rim, on one-buffer and tiled images.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "common/tiled_fixture.h"
#include "masks/select/select_internal.h"
#include "masks/softmask.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;
using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// One byte per pixel (0 / 1) of a one-bit image, rows bottom-up.
std::vector<uint8_t> Bits(_RIMAGE* bw) {
  const std::vector<uint8_t> packed = ReadImagePixels(bw);
  const size_t rowBytes = (size_t(bw->width) + 7) / 8;
  std::vector<uint8_t> out(size_t(bw->width) * bw->height);
  for (int32_t y = 0; y < bw->height; ++y) {
    for (int32_t x = 0; x < bw->width; ++x) {
      // The leftmost pixel is the top bit of its byte: x = 10 is read from byte 1 after a shift by
      // 5.
      out[size_t(y) * bw->width + x] = (packed[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
    }
  }
  return out;
}

// Asks the mask pixel by pixel, so the result does not depend on how the mask is stored. The
// layout equals that of Bits.
std::vector<uint8_t> MaskBits(_RMASK* mask) {
  std::vector<uint8_t> out(size_t(mask->width) * mask->height);
  for (int32_t y = 0; y < mask->height; ++y) {
    for (int32_t x = 0; x < mask->width; ++x) {
      out[size_t(y) * mask->width + x] = RIPIsMaskPixelON(mask, x, y) ? 1 : 0;
    }
  }
  return out;
}

// Gives each test its own render state, created after the base set-up and destroyed before the
// base tear-down.
class SelectTest : public qmkrip_test::TiledTest {
 protected:
  void SetUp() override {
    qmkrip_test::TiledTest::SetUp();
    rs_ = RIPCreateRS();
  }
  void TearDown() override {
    RIPDestroyRS(rs_);
    qmkrip_test::TiledTest::TearDown();
  }
  // Fills the image with repeatable noise. With fewer levels the values are multiples of 256 /
  // levels, so 8 levels give 0, 32 up to 224. On one-bit images the random bytes become random
  // pixels.
  TiledImagePtr Noise(uint32_t type, int32_t w, int32_t h, uint32_t seed, int levels = 256) {
    TiledImagePtr image = NewImage(type, w, h);
    std::vector<uint8_t> p = ReadImagePixels(image.get());
    std::mt19937 rng(seed);
    for (uint8_t& v : p) v = uint8_t(rng() % levels * (256 / levels));
    EXPECT_TRUE(WriteImagePixels(image.get(), p));
    return image;
  }
  _RS* rs_ = nullptr;
};

// ---- Colour ranges ------------------------------------------------------------------

TEST_P(SelectTest, ColourRangesMatchInRange) {
  // The two numbers differ where a pixel has an alpha byte, which takes no part in the comparison.
  struct Case {
    uint32_t type;
    int channels;  // compared
    int bytes;
  };
  const Case cases[] = {{R_IMG_RGB24, 3, 3}, {R_IMG_CMYK32, 4, 4}, {R_IMG_LAB24, 3, 3},
                        {R_IMG_RGBA32, 3, 4}, {R_IMG_BGRA32, 3, 4}, {R_IMG_GRAY8, 1, 1}};
  for (const Case& c : cases) {
    const int32_t w = 203, h = 157;
    TiledImagePtr image = Noise(c.type, w, h, c.type, 8);
    const std::vector<uint8_t> pixels = ReadImagePixels(image.get());
    std::mt19937 rng(c.type + 1);
    for (const int count : {1, 3}) {
      std::vector<CLR_COLORSPEC> lows, highs;
      cv::Mat want = cv::Mat::zeros(h, w, CV_8UC1);
      for (int r = 0; r < count; ++r) {
        uint8_t lo[4], hi[4];
        for (int k = 0; k < 4; ++k) {
          lo[k] = uint8_t(rng() % 160);
          hi[k] = uint8_t(lo[k] + 32 + rng() % 96);
        }
        // Values in the pixel's byte order, made as colours of the image's model.
        CLR_COLORSPEC l, hh;
        switch (c.type) {
          case R_IMG_RGB24:
            // The first byte of a stored pixel is blue, so the third random value goes in as red.
            l = CLR_COLORSPEC::MakeRGB(lo[2], lo[1], lo[0]);
            hh = CLR_COLORSPEC::MakeRGB(hi[2], hi[1], hi[0]);
            break;
          case R_IMG_CMYK32:
            l = CLR_COLORSPEC::MakeCMYK255(lo[0], lo[1], lo[2], lo[3]);
            hh = CLR_COLORSPEC::MakeCMYK255(hi[0], hi[1], hi[2], hi[3]);
            break;
          case R_IMG_LAB24:
            l = CLR_COLORSPEC::MakeLAB255(lo[0], lo[1], lo[2]);
            hh = CLR_COLORSPEC::MakeLAB255(hi[0], hi[1], hi[2]);
            break;
          case R_IMG_RGBA32:
            // Red is the first byte here, so the order is kept. Alpha is 0 at both ends although
            // the noise fills the alpha bytes, so pixels match only if alpha is ignored.
            l = CLR_COLORSPEC::MakeRGBA(lo[0], lo[1], lo[2], 0);
            hh = CLR_COLORSPEC::MakeRGBA(hi[0], hi[1], hi[2], 0);
            break;
          case R_IMG_BGRA32:
            l = CLR_COLORSPEC::MakeBGRA(lo[2], lo[1], lo[0], 0);
            hh = CLR_COLORSPEC::MakeBGRA(hi[2], hi[1], hi[0], 0);
            break;
          default:
            l = CLR_COLORSPEC::MakeGRAY(lo[0]);
            hh = CLR_COLORSPEC::MakeGRAY(hi[0]);
            break;
        }
        lows.push_back(l);
        highs.push_back(hh);
        cv::Mat src(h, w, CV_8UC(c.bytes), const_cast<uint8_t*>(pixels.data()));
        cv::Mat channels3;
        // Strips the alpha byte, so that inRange judges the three colour channels alone.
        if (c.bytes != c.channels) {
          cv::extractChannel(src, channels3, 0);
          std::vector<cv::Mat> parts(3);
          for (int k = 0; k < 3; ++k) cv::extractChannel(src, parts[size_t(k)], k);
          cv::merge(parts, channels3);
        } else {
          channels3 = src;
        }
        cv::Mat hit;
        cv::Scalar lowS, highS;
        for (int k = 0; k < c.channels; ++k) lowS[k] = lo[k], highS[k] = hi[k];
        cv::inRange(channels3, lowS, highS, hit);
        // A pixel counts when at least one range holds it, so the ranges are joined.
        cv::bitwise_or(want, hit, want);
      }
      // With a last argument of 1, matching pixels are set and the others stay clear.
      ImagePtr mask(RIPCreateColorMask(rs_, image.get(), lows.data(), highs.data(), count, 1));
      ASSERT_NE(mask, nullptr) << c.type;
      const std::vector<uint8_t> got = Bits(mask.get());
      size_t differ = 0;
      // Counts the differences, so that a mismatch gives one message instead of one per pixel.
      for (int32_t i = 0; i < w * h; ++i) differ += got[size_t(i)] != (want.data[i] != 0);
      EXPECT_EQ(differ, 0u) << "type " << c.type << " ranges " << count;
      // invert 0: the complement on a background of ones.
      ImagePtr complement(RIPCreateColorMask(rs_, image.get(), lows.data(), highs.data(), count, 0));
      ASSERT_NE(complement, nullptr);
      const std::vector<uint8_t> comp = Bits(complement.get());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(comp[i], 1 - got[i]);
    }
  }
}

TEST_P(SelectTest, ColourRangeEdges) {
  TiledImagePtr image = Noise(R_IMG_RGB24, 120, 90, 3);
  // Pixels outside the clip rectangle keep the background; low above high
  // selects nothing.
  image->clipRect = RECT{10, 80, 99, 20};
  CLR_COLORSPEC lo = CLR_COLORSPEC::MakeRGB(0, 0, 0), hi = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  ImagePtr all(RIPCreateColorMask(rs_, image.get(), &lo, &hi, 1, 1));
  ASSERT_NE(all, nullptr);
  const std::vector<uint8_t> bits = Bits(all.get());
  for (int32_t y = 0; y < 90; ++y) {
    for (int32_t x = 0; x < 120; ++x) {
      ASSERT_EQ(bits[size_t(y) * 120 + x], (x >= 10 && x <= 99 && y >= 20 && y <= 80) ? 1 : 0);
    }
  }
  // Red and blue take in everything, but green runs from 200 down to 100, so the one inverted
  // channel empties the range.
  CLR_COLORSPEC lo2 = CLR_COLORSPEC::MakeRGB(0, 200, 0), hi2 = CLR_COLORSPEC::MakeRGB(255, 100, 255);
  ImagePtr none(RIPCreateColorMask(rs_, image.get(), &lo2, &hi2, 1, 1));
  ASSERT_NE(none, nullptr);
  const std::vector<uint8_t> noBits = Bits(none.get());
  EXPECT_EQ(std::count(noBits.begin(), noBits.end(), 1), 0);
  // The ranges are converted in place, also when a later one fails.
  CLR_COLORSPEC lows[2] = {CLR_COLORSPEC::MakeGRAY(10), CLR_COLORSPEC::MakeGRAY(20)};
  // The second upper bound is a palette index, which an RGB image cannot resolve. The call fails
  // there, after the first pair has become RGB.
  CLR_COLORSPEC highs[2] = {CLR_COLORSPEC::MakeGRAY(30), CLR_COLORSPEC::MakeINDEX(1)};
  EXPECT_EQ(RIPCreateColorMask(rs_, image.get(), lows, highs, 2, 1), nullptr);
  EXPECT_EQ(lows[0].GetType(), CLR_COLORSPEC::kTypeRGB);
  EXPECT_EQ(highs[0].GetType(), CLR_COLORSPEC::kTypeRGB);
  EXPECT_EQ(highs[1].GetType(), CLR_COLORSPEC::kTypeIndex);
  // Refusals.
  EXPECT_EQ(RIPCreateColorMask(nullptr, image.get(), &lo, &hi, 1, 1), nullptr);
  EXPECT_EQ(RIPCreateColorMask(rs_, image.get(), &lo, &hi, 0, 1), nullptr);
  TiledImagePtr bw = NewImage(R_IMG_BW1, 40, 40);
  EXPECT_EQ(RIPCreateColorMask(rs_, bw.get(), &lo, &hi, 1, 1), nullptr);
}

// Palette indices resolve through the palette; one- and two-entry palettes
// answer alike everywhere; 4-bit rows starting at an odd column.
TEST_P(SelectTest, PalettedSources) {
  __RPALETTE* pal = RIPCreatePalette(2, 16);
  // Only red varies, in steps of 16, so the order of the indices is also the order of the colours.
  for (uint16_t i = 0; i < 16; ++i) RIPSetPaletteEntry(pal, i, uint8_t(i * 16), 0, 0);
  TiledImagePtr image(RIPCreatePalettedImageEx2(pal, 101, 60, 4, 1, 0, 0, 1, nullptr, nullptr));
  std::vector<uint8_t> p = ReadImagePixels(image.get());
  const size_t rowBytes = (101 * 4 + 7) / 8;
  for (int32_t y = 0; y < 60; ++y) {
    for (int32_t x = 0; x < 101; ++x) {
      uint8_t& b = p[y * rowBytes + x / 2];
      const uint8_t v = uint8_t((x + y) % 16);
      // Even columns use the high four bits and odd ones the low four. The other half of the byte
      // is kept, as it holds the neighbouring pixel.
      b = x % 2 ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | (v << 4));
    }
  }
  ASSERT_TRUE(WriteImagePixels(image.get(), p));
  image->clipRect = RECT{1, 59, 100, 0};  // an odd first column
  // Indices 5 and 7 stand for reds 80 and 112, and between them lies just index 6 at 96. The
  // expected mask is therefore index 5 to 7.
  CLR_COLORSPEC lo = CLR_COLORSPEC::MakeINDEX(5), hi = CLR_COLORSPEC::MakeINDEX(7);
  ImagePtr m(RIPCreateColorMask(rs_, image.get(), &lo, &hi, 1, 1));
  ASSERT_NE(m, nullptr);
  const std::vector<uint8_t> bits = Bits(m.get());
  for (int32_t y = 0; y < 60; ++y) {
    for (int32_t x = 0; x < 101; ++x) {
      const int v = (x + y) % 16;
      ASSERT_EQ(bits[size_t(y) * 101 + x], x >= 1 && v >= 5 && v <= 7 ? 1 : 0) << x << "," << y;
    }
  }
  ImagePtr index(RIPCreateMaskFromIndex(rs_, image.get(), 6, 1));
  ASSERT_NE(index, nullptr);
  // The source must still read as paletted after the call, and again below after the refused ones.
  EXPECT_EQ(image->type, uint32_t{R_IMG_PALETTED});
  // Pixel (6, 0) holds index 6 by the pattern (x + y) % 16.
  EXPECT_EQ(Bits(index.get())[size_t(0) * 101 + 6], 1);
  // The palette has 16 entries, so 15 is the last valid index; 256 does not even fit a byte.
  EXPECT_EQ(RIPCreateMaskFromIndex(rs_, image.get(), 16, 1), nullptr);
  EXPECT_EQ(RIPCreateMaskFromIndex(rs_, image.get(), 256, 1), nullptr);
  EXPECT_EQ(image->type, uint32_t{R_IMG_PALETTED});
  // RGB sources refuse palette indices.
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, 10, 10);
  CLR_COLORSPEC index5 = CLR_COLORSPEC::MakeINDEX(5);
  EXPECT_EQ(RIPCreateColorMask(rs_, rgb.get(), &index5, &index5, 1, 1), nullptr);
  RIPDestroyPalette(pal);

  // Two entries, both inside: every pixel matches without a scan.
  __RPALETTE* two = RIPCreatePalette(2, 2);
  RIPSetPaletteEntry(two, 0, 10, 10, 10);
  RIPSetPaletteEntry(two, 1, 20, 20, 20);
  TiledImagePtr small(RIPCreatePalettedImageEx2(two, 50, 20, 8, 1, 0, 0, 1, nullptr, nullptr));
  CLR_COLORSPEC a = CLR_COLORSPEC::MakeRGB(0, 0, 0), b = CLR_COLORSPEC::MakeRGB(30, 30, 30);
  ImagePtr both(RIPCreateColorMask(rs_, small.get(), &a, &b, 1, 0));
  ASSERT_NE(both, nullptr);
  // With invert 0 a match is clear, so 50 x 20 matching pixels give 1000 zeros; the range 40 to 50
  // below misses both entries and gives ones.
  EXPECT_EQ(Bits(both.get()), std::vector<uint8_t>(1000, 0));
  CLR_COLORSPEC c = CLR_COLORSPEC::MakeRGB(40, 40, 40), d = CLR_COLORSPEC::MakeRGB(50, 50, 50);
  ImagePtr neither(RIPCreateColorMask(rs_, small.get(), &c, &d, 1, 0));
  EXPECT_EQ(Bits(neither.get()), std::vector<uint8_t>(1000, 1));
  RIPDestroyPalette(two);
}

TEST_P(SelectTest, IndexMasksOfOneBitImages) {
  TiledImagePtr bw = Noise(R_IMG_BW1, 300, 80, 9);
  const std::vector<uint8_t> own = Bits(bw.get());
  for (const unsigned index : {0u, 1u}) {
    for (const int invert : {0, 1}) {
      ImagePtr m(RIPCreateMaskFromIndex(rs_, bw.get(), index, invert));
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(bw->type, uint32_t{R_IMG_BW1});
      const std::vector<uint8_t> got = Bits(m.get());
      // Index 1 with invert 1 copies the image, and so does index 0 with invert 0, since two
      // negations cancel. The two mixed cases give the complement.
      const bool same = (index == 1) == (invert != 0);
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], same ? own[i] : 1 - own[i]);
    }
  }
  EXPECT_EQ(RIPCreateMaskFromIndex(rs_, bw.get(), 2, 0), nullptr);
  EXPECT_EQ(bw->type, uint32_t{R_IMG_BW1});
}

int g_progressCalls = 0;
// Allows the first call and cancels from the second on. The count is global because a plain
// function pointer cannot carry state.
int CancelAtOnce(unsigned, unsigned, unsigned long long) { return ++g_progressCalls > 1 ? 0 : 1; }

TEST_P(SelectTest, CancelGivesNullAndRestoresTheCallback) {
  TiledImagePtr image = Noise(R_IMG_GRAY8, 400, 300, 4);
  rs_->progressProc = CancelAtOnce;
  g_progressCalls = 0;
  CLR_COLORSPEC lo = CLR_COLORSPEC::MakeGRAY(0), hi = CLR_COLORSPEC::MakeGRAY(100);
  EXPECT_EQ(RIPCreateColorMask(rs_, image.get(), &lo, &hi, 1, 1), nullptr);
  // More than one call proves that the cancelling answer was really given, so the null result
  // comes from it.
  EXPECT_GT(g_progressCalls, 1);
  EXPECT_EQ(rs_->progressProc, &CancelAtOnce);
  rs_->progressProc = nullptr;
}

// ---- Tolerance tables -------------------------------------------------------------------

struct Tables {
  std::vector<unsigned int> storage = std::vector<unsigned int>(4 * 256);
  unsigned int* t[4] = {&storage[0], &storage[256], &storage[512], &storage[768]};
};

// Installs a fill mode whose start colour says how far a learnt value widens downwards and whose
// end colour how far upwards. RIPSetFillMode hands back the previous mode, which is destroyed
// here, so repeated calls in one test do not pile up modes.
void SetFill(_RS* rs, const CLR_COLORSPEC& start, const CLR_COLORSPEC& end) {
  const CLR_COLORSPEC stop = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  RIPDestroyFillMode(RIPSetFillMode(rs, RIPCreateFillMode(2, 1, 1, &stop, nullptr, &start, &end, 0,
                                                          0, 0, 0, nullptr, nullptr, 0)));
}

TEST_P(SelectTest, ToleranceTrimmingAndWidening) {
  // 6400 gray pixels: 60 of value 10, 50 of 11, 6180 of 100, 50 of 200, 60 of 201.
  TiledImagePtr image = NewImage(R_IMG_GRAY8, 80, 80);
  std::vector<uint8_t> p(6400, 100);
  // Fills from both ends at once: the low values go to the front of the buffer, the high ones to
  // the back.
  for (int i = 0; i < 60; ++i) p[size_t(i)] = 10, p[size_t(6399 - i)] = 201;
  for (int i = 60; i < 110; ++i) p[size_t(i)] = 11, p[size_t(6399 - i)] = 200;
  ASSERT_TRUE(WriteImagePixels(image.get(), p));
  _RMASK* all = RIPCreateMask(80, 80);
  ImagePtr setter(RIPCreateImageEx2(R_IMG_BW1, 80, 80, 0, 0, 2, nullptr, nullptr));
  // Sets all bits, so the selection made from this image covers every pixel.
  ASSERT_EQ(RIPMemsetData(setter.get(), 255), 1);
  _RMASK* selection = RIPCreateMaskFromBWImage(setter.get());
  RIPDestroyMask(all);
  const CLR_COLORSPEC zero = CLR_COLORSPEC::MakeGRAY(0);
  // Zero tolerance switches widening off, so the table shows the trimming alone.
  SetFill(rs_, zero, zero);
  Tables t;
  ASSERT_EQ(RIPGenerateColorTolerance(image.get(), selection, rs_, t.t), 1);
  for (int v = 0; v < 256; ++v) {
    // The outermost values 10 and 201 are dropped, while 11 and 200, the next ones inwards, are
    // kept.
    EXPECT_EQ(t.t[0][v], (v == 11 || v == 100 || v == 200) ? 1u : 0u) << v;
  }
  // Widening once, without chaining: 100 and 130 with 10 below and above.
  std::fill(t.storage.begin(), t.storage.end(), 0u);
  t.t[0][100] = t.t[0][130] = 1;
  SetFill(rs_, CLR_COLORSPEC::MakeGRAY(10), CLR_COLORSPEC::MakeGRAY(10));
  // Called directly on a hand-made table, so neither learning nor trimming takes part.
  ASSERT_EQ(AddFillModeTolerance(image.get(), rs_, t.t), 1);
  for (int v = 0; v < 256; ++v) {
    // Entries 111 to 119 stay 0. If a freshly set entry such as 110 were widened again, the gap
    // between the two runs would close.
    EXPECT_EQ(t.t[0][v], ((v >= 90 && v <= 110) || (v >= 120 && v <= 140)) ? 1u : 0u) << v;
  }
  // Fewer than 128 pixels: nothing trimmed.
  ImagePtr small(RIPCreateImageEx2(R_IMG_GRAY8, 10, 10, 0, 0, 2, nullptr, nullptr));
  std::vector<uint8_t> q(100, 50);
  q[0] = 3;
  ASSERT_TRUE(WriteImagePixels(small.get(), q));
  ImagePtr tenSetter(RIPCreateImageEx2(R_IMG_BW1, 10, 10, 0, 0, 2, nullptr, nullptr));
  ASSERT_EQ(RIPMemsetData(tenSetter.get(), 255), 1);
  _RMASK* ten = RIPCreateMaskFromBWImage(tenSetter.get());
  SetFill(rs_, zero, zero);
  ASSERT_EQ(RIPGenerateColorTolerance(small.get(), ten, rs_, t.t), 1);
  // A single pixel of value 3 is enough to be learnt in an image of 100 pixels.
  EXPECT_EQ(t.t[0][3], 1u);
  EXPECT_EQ(t.t[0][50], 1u);
  // No fill mode: fails after the histograms.
  RIPDestroyFillMode(RIPSetFillMode(rs_, nullptr));
  EXPECT_EQ(RIPGenerateColorTolerance(small.get(), ten, rs_, t.t), 0);
  RIPDestroyMask(ten);
  RIPDestroyMask(selection);
}

TEST_P(SelectTest, ToleranceOfOneBitAndRGBAImages) {
  TiledImagePtr bw = NewImage(R_IMG_BW1, 64, 8);
  ASSERT_EQ(RIPMemsetData(bw.get(), 0), 1);
  ImagePtr setter(RIPCreateImageEx2(R_IMG_BW1, 64, 8, 0, 0, 2, nullptr, nullptr));
  ASSERT_EQ(RIPMemsetData(setter.get(), 255), 1);
  _RMASK* selection = RIPCreateMaskFromBWImage(setter.get());
  Tables t;
  // The image is clear throughout, so with zero tolerance just entry 0 is learnt.
  SetFill(rs_, CLR_COLORSPEC::MakeBW(0), CLR_COLORSPEC::MakeBW(0));
  ASSERT_EQ(RIPGenerateColorTolerance(bw.get(), selection, rs_, t.t), 1);
  EXPECT_EQ(t.t[0][0], 1u);
  EXPECT_EQ(t.t[0][1], 0u);
  // An upper tolerance of 1 widens entry 0 to entry 1, though no pixel is set.
  SetFill(rs_, CLR_COLORSPEC::MakeBW(0), CLR_COLORSPEC::MakeBW(1));
  ASSERT_EQ(RIPGenerateColorTolerance(bw.get(), selection, rs_, t.t), 1);
  EXPECT_EQ(t.t[0][1], 1u);
  // RGBA: the alpha table is learnt but not widened.
  TiledImagePtr rgba = NewImage(R_IMG_RGBA32, 64, 8);
  std::vector<uint8_t> p(64 * 8 * 4);
  // The bytes are red, green, blue and alpha, which makes table 0 the red one and table 3 the
  // alpha one.
  for (size_t i = 0; i < p.size(); i += 4) p[i] = 100, p[i + 1] = 50, p[i + 2] = 20, p[i + 3] = 77;
  ASSERT_TRUE(WriteImagePixels(rgba.get(), p));
  SetFill(rs_, CLR_COLORSPEC::MakeRGB(5, 5, 5), CLR_COLORSPEC::MakeRGB(5, 5, 5));
  ASSERT_EQ(RIPGenerateColorTolerance(rgba.get(), selection, rs_, t.t), 1);
  // Red 100 with a tolerance of 5 covers 95 to 105, so 95 is in and 106 is out.
  EXPECT_EQ(t.t[0][95], 1u);   // red widened
  EXPECT_EQ(t.t[0][106], 0u);
  EXPECT_EQ(t.t[3][77], 1u);   // alpha learnt
  EXPECT_EQ(t.t[3][76], 0u);   // not widened
  RIPDestroyMask(selection);
}

// ---- Similar colours and growing ---------------------------------------------------------

TEST_P(SelectTest, SimilarColourMaskIsTheTablesAnded) {
  const int32_t w = 230, h = 170;
  TiledImagePtr image = Noise(R_IMG_RGB24, w, h, 21);
  const std::vector<uint8_t> p = ReadImagePixels(image.get());
  Tables t;
  std::mt19937 rng(5);
  for (int c = 0; c < 3; ++c) {
    // About two entries in three accept, so roughly 8 pixels in 27 pass all three tables and both
    // outcomes occur often.
    for (int v = 0; v < 256; ++v) t.t[c][v] = rng() % 3 != 0;
  }
  // Cuts a margin on all four sides: columns 5 to 222 and rows 4 to 167 remain, edges included.
  image->clipRect = RECT{5, h - 3, w - 8, 4};
  _RMASK* m = RIPCreateSimilarColorMask(nullptr, image.get(), t.t);
  ASSERT_NE(m, nullptr);
  const std::vector<uint8_t> got = MaskBits(m);
  cv::Mat src(h, w, CV_8UC3, const_cast<uint8_t*>(p.data())), lut(1, 256, CV_8UC3), mapped;
  for (int v = 0; v < 256; ++v) {
    // Table c is looked up with byte c of the stored pixel, so the tables follow the byte order
    // and not the colour names.
    for (int c = 0; c < 3; ++c) lut.at<cv::Vec3b>(0, v)[c] = t.t[c][v] ? 255 : 0;
  }
  // The lookup turns each channel into 255 or 0, and AND-ing the three planes keeps the pixels
  // that every table accepts.
  cv::LUT(src, lut, mapped);
  std::vector<cv::Mat> planes;
  cv::split(mapped, planes);
  cv::Mat want;
  cv::bitwise_and(planes[0], planes[1], want);
  cv::bitwise_and(want, planes[2], want);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const bool inClip = x >= 5 && x <= w - 8 && y >= 4 && y <= h - 3;
      ASSERT_EQ(got[size_t(y) * w + x], inClip && want.at<uint8_t>(y, x) ? 1 : 0) << x << "," << y;
    }
  }
  RIPDestroyMask(m);
}

TEST_P(SelectTest, GrowingAddsFourConnectedSimilarRegions) {
  // Gray 0 background; regions of 200: A holds the selection's seed, B
  // touches A, C touches A only at a corner, D stands apart.
  const int32_t w = 120, h = 80;
  TiledImagePtr image = NewImage(R_IMG_GRAY8, w, h);
  ASSERT_EQ(RIPMemsetData(image.get(), 0), 1);
  const CLR_COLORSPEC on = CLR_COLORSPEC::MakeGRAY(200);
  // The order is left, top, right, bottom, edges included. The third region starts at (31, 31),
  // diagonal to A's corner (30, 30), and rows 26 to 30 keep it apart from B.
  const RECT regions[] = {{10, 30, 30, 10}, {31, 25, 45, 15}, {31, 40, 40, 31}, {80, 70, 100, 50}};
  for (const RECT& r : regions) {
    ASSERT_EQ(RIPScanlineROP(nullptr, image.get(), r.left, r.bottom, r.right - r.left + 1,
                             r.top - r.bottom + 1, nullptr, nullptr, nullptr, nullptr, &on, 0),
              1);
  }
  // The selection: a 3 x 3 block inside A.
  ImagePtr sel(RIPCreateImageEx2(R_IMG_BW1, w, h, 0, 0, 2, nullptr, nullptr));
  ASSERT_EQ(RIPMemsetData(sel.get(), 0), 1);
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeBW(1);
  // Columns and rows 15 to 17 of the selection are set, which lies well inside A.
  ASSERT_EQ(RIPScanlineROP(nullptr, sel.get(), 15, 15, 3, 3, nullptr, nullptr, nullptr, nullptr,
                           &white, 0),
            1);
  _RMASK* selection = RIPCreateMaskFromBWImage(sel.get());
  // With zero tolerance just the gray value 200, the one under the selection, counts as similar.
  SetFill(rs_, CLR_COLORSPEC::MakeGRAY(0), CLR_COLORSPEC::MakeGRAY(0));
  // Grows the selection in place. D has the same gray, so its absence from the result shows that
  // similarity without a connection is not enough.
  ASSERT_EQ(RIPGrowSimilarColorMask(rs_, image.get(), selection), 1);
  const std::vector<uint8_t> got = MaskBits(selection);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const bool inA = x >= 10 && x <= 30 && y >= 10 && y <= 30;
      const bool inB = x >= 31 && x <= 45 && y >= 15 && y <= 25;
      ASSERT_EQ(got[size_t(y) * w + x], inA || inB ? 1 : 0) << x << "," << y;
    }
  }
  // Without a fill mode: 0 and the selection unchanged.
  RIPDestroyFillMode(RIPSetFillMode(rs_, nullptr));
  EXPECT_EQ(RIPGrowSimilarColorMask(rs_, image.get(), selection), 0);
  EXPECT_EQ(MaskBits(selection), got);
  RIPDestroyMask(selection);
}

// ---- Anti-aliased rims -------------------------------------------------------------------

TEST_P(SelectTest, AntialiasRims) {
  const int32_t w = 200, h = 160;
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, w, h);
  ASSERT_EQ(RIPMemsetData(gray.get(), 50), 1);
  TiledImagePtr soft = NewImage(R_IMG_SOFTMASK, w, h);
  ASSERT_EQ(RIPSetValueToSoftMask(soft.get(), 0), 1);
  const CLR_COLORSPEC full = CLR_COLORSPEC::MakeGRAY(255);
  // Reads the whole mask anew on each call, so it shows the state after the latest operation.
  const auto at = [&](int32_t x, int32_t y) { return ReadImagePixels(soft.get())[size_t(y) * w + x]; };
  // One centre in a uniform image: its eight neighbours 64, nothing else.
  ASSERT_EQ(RIPScanlineROP(nullptr, soft.get(), 100, 80, 1, 1, nullptr, nullptr, nullptr, nullptr,
                           &full, 0),
            1);
  // Without a selection, the pixels that are already 255 in the mask serve as centres.
  ASSERT_EQ(RIPAntialiasMask(nullptr, soft.get(), nullptr, gray.get(), 0, 0, w, h, 30), 1);
  std::vector<uint8_t> m = ReadImagePixels(soft.get());
  size_t touched = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t v = m[size_t(y) * w + x];
      if (x == 100 && y == 80) {
        ASSERT_EQ(v, 255);
      } else if (std::abs(x - 100) <= 1 && std::abs(y - 80) <= 1) {
        ASSERT_EQ(v, 64);
      } else {
        ASSERT_EQ(v, 0);
      }
      touched += v != 0;
    }
  }
  EXPECT_EQ(touched, 9u);
  // A shared neighbour of two centres: 64, then 80.
  ASSERT_EQ(RIPSetValueToSoftMask(soft.get(), 0), 1);
  ASSERT_EQ(RIPScanlineROP(nullptr, soft.get(), 100, 80, 1, 1, nullptr, nullptr, nullptr, nullptr,
                           &full, 0),
            1);
  ASSERT_EQ(RIPScanlineROP(nullptr, soft.get(), 102, 80, 1, 1, nullptr, nullptr, nullptr, nullptr,
                           &full, 0),
            1);
  ASSERT_EQ(RIPAntialiasMask(nullptr, soft.get(), nullptr, gray.get(), 0, 0, w, h, 30), 1);
  // Lies between the centres at columns 100 and 102 and is updated twice; column 99 touches one
  // centre and stays at 64. The intermediate 64 does not act as a centre itself.
  EXPECT_EQ(at(101, 80), 80);
  EXPECT_EQ(at(99, 80), 64);
  // Differences 99 and 100 at tolerance 100; partial values 127 and above
  // never change; 100 with h = 120 gives 91; tolerance 0 does nothing.
  ASSERT_EQ(RIPSetValueToSoftMask(soft.get(), 0), 1);
  const CLR_COLORSPEC c149 = CLR_COLORSPEC::MakeGRAY(149), c150 = CLR_COLORSPEC::MakeGRAY(150);
  // The two side neighbours of the centre at (20, 20) differ from its gray 50 by 99 on the right
  // and by 100 on the left.
  ASSERT_EQ(RIPScanlineROP(nullptr, gray.get(), 21, 20, 1, 1, nullptr, nullptr, nullptr, nullptr,
                           &c149, 0),
            1);
  ASSERT_EQ(RIPScanlineROP(nullptr, gray.get(), 19, 20, 1, 1, nullptr, nullptr, nullptr, nullptr,
                           &c150, 0),
            1);
  ASSERT_EQ(RIPScanlineROP(nullptr, soft.get(), 20, 20, 1, 1, nullptr, nullptr, nullptr, nullptr,
                           &full, 0),
            1);
  const CLR_COLORSPEC v130 = CLR_COLORSPEC::MakeGRAY(130), v100 = CLR_COLORSPEC::MakeGRAY(100);
  // The pixels above and below the centre begin with 130 and 100, one on each side of the limit
  // for partial values.
  ASSERT_EQ(RIPScanlineROP(nullptr, soft.get(), 20, 21, 1, 1, nullptr, nullptr, nullptr, nullptr,
                           &v130, 0),
            1);
  ASSERT_EQ(RIPScanlineROP(nullptr, soft.get(), 20, 19, 1, 1, nullptr, nullptr, nullptr, nullptr,
                           &v100, 0),
            1);
  // Returns 1 although nothing changes, so a tolerance of 0 is not an error. It runs first because
  // the next call alters the same pixels.
  ASSERT_EQ(RIPAntialiasMask(nullptr, soft.get(), nullptr, gray.get(), 0, 0, w, h, 0), 1);
  EXPECT_EQ(at(21, 20), 0);
  ASSERT_EQ(RIPAntialiasMask(nullptr, soft.get(), nullptr, gray.get(), 0, 0, w, h, 100), 1);
  EXPECT_EQ(at(21, 20), 127);  // difference 99: h = 1
  // A difference equal to the tolerance is already too far; it has to be smaller.
  EXPECT_EQ(at(19, 20), 0);    // difference 100
  EXPECT_EQ(at(20, 21), 130);
  // A partial 100 next to an equal colour (h = 127) is lowered to 89.
  EXPECT_EQ(at(20, 19), 89);
}

TEST_P(SelectTest, AntialiasRimFromASelectionAtTheEdge) {
  const int32_t w = 150, h = 100;
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, w, h);
  ASSERT_EQ(RIPMemsetData(rgb.get(), 80), 1);
  // One neighbour with one channel beyond the tolerance.
  const CLR_COLORSPEC far = CLR_COLORSPEC::MakeRGB(80, 80, 200);
  ASSERT_EQ(RIPScanlineROP(nullptr, rgb.get(), 1, 0, 1, 1, nullptr, nullptr, nullptr, nullptr, &far,
                           0),
            1);
  TiledImagePtr soft = NewImage(R_IMG_SOFTMASK, w, h);
  // The filler 77 tells a pixel that was never written from one that was set to 0.
  ASSERT_EQ(RIPSetValueToSoftMask(soft.get(), 77), 1);
  ImagePtr sel(RIPCreateImageEx2(R_IMG_BW1, w, h, 0, 0, 2, nullptr, nullptr));
  ASSERT_EQ(RIPMemsetData(sel.get(), 0), 1);
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeBW(1);
  ASSERT_EQ(RIPScanlineROP(nullptr, sel.get(), 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr,
                           &white, 0),
            1);
  _RMASK* selection = RIPCreateMaskFromBWImage(sel.get());
  // With a selection, its pixels become the centres. The old mask content inside the selection's
  // box, grown by one pixel, is replaced before the rim is drawn. The selected pixel lies in the
  // image's corner, so five of its eight neighbours fall outside.
  ASSERT_EQ(RIPAntialiasMask(nullptr, soft.get(), selection, rgb.get(), 0, 0, w, h, 20), 1);
  const std::vector<uint8_t> m = ReadImagePixels(soft.get());
  EXPECT_EQ(m[0], 255);
  // The 77 is gone because the pixel lies in the grown box, and its colour earns it no rim value.
  EXPECT_EQ(m[1], 0);    // one channel too far
  EXPECT_EQ(m[w], 64);   // (0, 1)
  EXPECT_EQ(m[w + 1], 64);
  EXPECT_EQ(m[2], 77);   // beyond the grown box: untouched
  EXPECT_EQ(m[2 * w], 77);
  // An unsupported colour type changes nothing.
  TiledImagePtr bw = NewImage(R_IMG_BW1, w, h);
  // The mask is compared with the previous result m, since it no longer holds the plain filler.
  EXPECT_EQ(RIPAntialiasMask(nullptr, soft.get(), selection, bw.get(), 0, 0, w, h, 20), 0);
  EXPECT_EQ(ReadImagePixels(soft.get()), m);
  RIPDestroyMask(selection);
}

// A neighbour of centres in two tile pairs takes the first pair's update
// first: on tiled images the left tile's centre comes first although it
// lies in the higher row.
TEST_P(SelectTest, AntialiasUpdateOrderFollowsTilePairs) {
  const int32_t w = 512, h = 64;
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, w, h);
  ASSERT_EQ(RIPMemsetData(gray.get(), 50), 1);
  const CLR_COLORSPEC c71 = CLR_COLORSPEC::MakeGRAY(71), full = CLR_COLORSPEC::MakeGRAY(255);
  ASSERT_EQ(RIPScanlineROP(nullptr, gray.get(), 257, 10, 1, 1, nullptr, nullptr, nullptr, nullptr,
                           &c71, 0),
            1);
  TiledImagePtr soft = NewImage(R_IMG_SOFTMASK, w, h);
  ASSERT_EQ(RIPSetValueToSoftMask(soft.get(), 0), 1);
  // The two centres share the neighbour (256, 11). Its gray 50 differs by 21 from the centre at
  // (257, 10) and by nothing from the one at (255, 11), so the order of the two updates shows in
  // the value.
  for (const POINT& p : {POINT{257, 10}, POINT{255, 11}}) {
    ASSERT_EQ(RIPScanlineROP(nullptr, soft.get(), p.x, p.y, 1, 1, nullptr, nullptr, nullptr,
                             nullptr, &full, 0),
              1);
  }
  ASSERT_EQ(RIPAntialiasMask(nullptr, soft.get(), nullptr, gray.get(), 0, 0, w, h, 100), 1);
  const uint8_t shared = ReadImagePixels(soft.get())[size_t(11) * w + 256];
  // (257, 10) first (h = 100, then 127): 83; (255, 11) first: 90.
  EXPECT_EQ(shared, soft->numXTiles > 1 ? 90 : 83);
}

QMKRIP_INSTANTIATE_TILED_SHARED(SelectTest);

TEST(SelectThreads, IndexMasksOnTwoThreads) {
  // This test has no fixture, so it opens the library itself; the session must outlive both
  // threads.
  qmkrip_test::LibrarySession session;
  ASSERT_TRUE(session.ok());
  std::atomic<int> ok{0};
  // Each thread has its own render state and image, and the counter is the one thing they share,
  // which is why it is atomic.
  const auto run = [&](uint8_t level) {
    _RS* rs = RIPCreateRS();
    _RIMAGE* image = RIPCreateImageEx2(R_IMG_GRAY8, 300, 200, 0, 0, 2, nullptr, nullptr);
    RIPMemsetData(image, level);
    _RIMAGE* m = RIPCreateMaskFromIndex(rs, image, level, 1);
    // Besides a mask, success requires that the source still has its gray type after the call.
    if (m != nullptr && image->type == R_IMG_GRAY8) ++ok;
    RIPDestroyImage(m);
    RIPDestroyImage(image);
    RIPDestroyRS(rs);
  };
  std::thread a(run, 10), b(run, 20);
  // Both threads must have ended before the count is read and the session closes.
  a.join();
  b.join();
  EXPECT_EQ(ok.load(), 2);
}

TEST(SelectSimilarity, ProductsDoNotOverflow) {
  const unsigned char a[4] = {0, 0, 0, 0}, b[4] = {255, 255, 255, 255};
  // The tolerance is the largest 32-bit signed value, so even doubling it would overflow an int.
  // The greatest possible channel difference, 255, is tiny beside it and costs one step from the
  // full 254.
  EXPECT_EQ(ColorSimilarity4(a, b, 2147483647), 253);
  EXPECT_EQ(ColorSimilarity3(a, a, 2147483647), 254);
  // The difference equals the tolerance, which gives 0, in line with the rim that skips such
  // neighbours.
  EXPECT_EQ(ColorSimilarity1(a, b, 255), 0);
}

}  // namespace
