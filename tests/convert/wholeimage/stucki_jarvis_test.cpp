// Stucki and Jarvis-Judice-Ninke over whole areas through the conversion
// entry, against a model of the twelve-neighbour sums over one buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "convert/whole_image.h"
#include "core/palette/palette_internal.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

struct PaletteDeleter {
  void operator()(__RPALETTE* p) const { RIPDestroyPalette(p); }
};
using PalettePtr = std::unique_ptr<__RPALETTE, PaletteDeleter>;
struct RSDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};
using RSPtr = std::unique_ptr<_RS, RSDeleter>;

// Weights of the current row (x - 2, x - 1), the row before (x - 2 .. x + 2)
// and the one before that, and the divisor.
struct Weights {
  int r0[2], r1[5], r2[5], divisor;
};
// The divisor is the sum of the twelve weights, so at strength 100 an error is passed on whole
// apart from rounding: 12 + 20 + 10 = 42 here and 12 + 23 + 13 = 48 below.
constexpr Weights kStucki = {{4, 8}, {2, 4, 8, 4, 2}, {1, 2, 4, 2, 1}, 42};
constexpr Weights kJarvis = {{5, 7}, {3, 5, 7, 5, 3}, {1, 3, 5, 3, 1}, 48};

// One channel's rows with two zero cells on either side.
struct Channel {
  // r0 is the row being worked on, r1 the one before and r2 the one before that. Pixel x lives in
  // cell x + 2, so the neighbours two to the left and two to the right exist for any x.
  int w;
  std::vector<int64_t> r0, r1, r2;
  explicit Channel(int width) : w(width), r0(width + 4), r1(width + 4), r2(width + 4) {}
  // Because of the shift by two cells, r0[x] is pixel x - 2 and r1[x + i] runs from x - 2 to x +
  // 2. The sum is divided once, toward zero: an error of 100 just to the left gives 8 * 100 / 42 =
  // 19 with the first set of weights.
  int64_t Sum(const Weights& k, int x) const {
    int64_t s = k.r0[0] * r0[x] + k.r0[1] * r0[x + 1];
    for (int i = 0; i < 5; ++i) s += k.r1[i] * r1[x + i] + k.r2[i] * r2[x + i];
    return s / k.divisor;
  }
  // r2 has to take r1 before r1 is overwritten. r0 keeps its old values, which does no harm: Sum
  // reads only cells of r0 to the left of the pixel, and those are already rewritten or are the
  // zero cells at the edge.
  void Shift() {
    r2 = r1;
    r1 = r0;
  }
};

std::vector<Bytes> ModelToBW(const std::vector<Bytes>& gray, const Weights& k, int64_t s) {
  const int w = static_cast<int>(gray[0].size());
  Channel ch(w);
  // One number is drawn per pixel, in row order, from a generator that starts at seed 1 for each
  // area. A skipped or extra draw would change the jitter of every later pixel.
  std::minstd_rand jitter(1);
  std::vector<Bytes> out;
  for (const Bytes& row : gray) {
    Bytes bits(w);
    for (int x = 0; x < w; ++x) {
      const int64_t j = static_cast<int64_t>(jitter() % 25) - 12;
      const int64_t value = row[x] + ch.Sum(k, x);
      // The jitter of -12 to 12 affects only the decision. The error below is taken from value
      // without it, so the noise is not diffused.
      bits[x] = value + j >= 128;
      // The scaled error is truncated toward zero: a white pixel with value 200 at strength 40
      // keeps -55 * 40 / 100 = -22.
      ch.r0[x + 2] = (bits[x] ? value - 255 : value) * s / 100;
    }
    ch.Shift();
    out.push_back(bits);
  }
  return out;
}

// Differs from the one-bit model in two ways: there is no jitter, and the value is clamped before
// the search. Rows all run from left to right.
std::vector<Bytes> ModelToPalette(const std::vector<std::vector<std::array<int, 3>>>& rgb,
                                  const RGBDATA* e, int count, const Weights& k, int64_t s) {
  const int w = static_cast<int>(rgb[0].size());
  std::vector<Channel> ch(3, Channel(w));  // B, G, R
  std::vector<Bytes> out;
  for (const auto& row : rgb) {
    Bytes indices(w);
    for (int x = 0; x < w; ++x) {
      const int u[3] = {row[x][2], row[x][1], row[x][0]};
      int v[3];
      for (int c = 0; c < 3; ++c)
        v[c] = static_cast<int>(std::clamp<int64_t>(u[c] + ch[c].Sum(k, x), 0, 255));
      int best = 0, bestDistance = INT_MAX;
      for (int i = 0; i < count; ++i) {
        const int db = e[i].blue - v[0], dg = e[i].green - v[1], dr = e[i].red - v[2];
        // Equal distances keep the lowest index, so duplicate entries resolve to the first.
        if (db * db + dg * dg + dr * dr < bestDistance)
          best = i, bestDistance = db * db + dg * dg + dr * dr;
      }
      indices[x] = static_cast<uint8_t>(best);
      // Errors are stored only after all three channels have been summed and the entry chosen,
      // since one entry decides the error of each channel.
      ch[0].r0[x + 2] = (v[0] - e[best].blue) * s / 100;
      ch[1].r0[x + 2] = (v[1] - e[best].green) * s / 100;
      ch[2].r0[x + 2] = (v[2] - e[best].red) * s / 100;
    }
    for (Channel& c : ch) c.Shift();
    out.push_back(indices);
  }
  return out;
}

class StuckiJarvisTest : public qmkrip_test::TiledTest {};

TEST_P(StuckiJarvisTest, AreasAcrossTilesMatchTheModel) {
  std::mt19937 rng(3);
  PalettePtr palette(RIPCreatePalette(R_PAL_COLOR, 48));
  RGBDATA* entries = PaletteRGBEntries(palette.get());
  for (int i = 0; i < 48; ++i) entries[i] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  struct Kind {
    uint32_t renderType;
    const Weights* weights;
  };
  // Widths of one and two pixels read only edge cells beside the area.
  struct Area {
    int w, h;
  };
  for (const Kind& kind : {Kind{R_RENDER_STUCKI, &kStucki}, Kind{R_RENDER_JARVIS, &kJarvis}}) {
    // The wide area crosses tiles within a row. In the narrow ones a pixel has at most one
    // neighbour beside it, so most of the weights fall on the zero cells.
    for (const Area& area : {Area{1700, 6}, Area{1, 40}, Area{2, 40}}) {
      for (int32_t strength : {100, 0, 40}) {
        SCOPED_TRACE(testing::Message() << "render type " << kind.renderType << " area " << area.w
                                        << "x" << area.h << " strength " << strength);
        RSPtr rs(RIPCreateRS());
        RIPSetRenderType(rs.get(), kind.renderType);
        rs->ditherIntensity = strength;
        TiledImagePtr gray = NewImage(R_IMG_GRAY8, area.w + 9, area.h + 4);
        // The paletted part is kept to 300 columns but gets at least 266 rows, so the two rows of
        // errors must survive a change of tile row. The extra 270 rows cover the 260 added below
        // and the offset of 3.
        TiledImagePtr rgb = NewImage(R_IMG_RGB24, std::min(area.w, 300) + 9, area.h + 270);
        ASSERT_TRUE(gray && rgb);
        Bytes levels = ReadImagePixels(gray.get()), colours = ReadImagePixels(rgb.get());
        // Levels form a ramp with a little noise that wraps at 256, so both flat stretches and
        // sharp edges occur.
        for (size_t i = 0; i < levels.size(); ++i) levels[i] = uint8_t(i * 5 / 3 + rng() % 11);
        for (uint8_t& c : colours) c = uint8_t(rng());
        ASSERT_TRUE(WriteImagePixels(gray.get(), levels));
        ASSERT_TRUE(WriteImagePixels(rgb.get(), colours));

        TiledImagePtr bw = NewImage(R_IMG_BW1, area.w + 20, area.h + 3);
        ASSERT_TRUE(bw);
        ASSERT_EQ(
            RIPConvertImageToImage(rs.get(), bw.get(), 13, 2, gray.get(), 4, 1, area.w, area.h), 1);
        std::vector<Bytes> rows;
        for (int k = 0; k < area.h; ++k) {
          // Cuts the area at (4, 1) out of the source buffer, whose rows are area.w + 9 bytes
          // long. Offset and row length repeat the values used to create and convert the image.
          const auto first = levels.begin() + size_t(1 + k) * (area.w + 9) + 4;
          rows.emplace_back(first, first + area.w);
        }
        const Bytes bits = ReadImagePixels(bw.get());
        // The destination is area.w + 20 pixels wide, so a row takes that plus 7, divided by 8, in
        // bytes.
        const int bpl = (area.w + 27) / 8;
        std::vector<Bytes> got;
        for (int k = 0; k < area.h; ++k) {
          Bytes row(area.w);
          for (int i = 0; i < area.w; ++i) {
            row[i] = (bits[size_t(2 + k) * bpl + (13 + i) / 8] >> (7 - (13 + i) % 8)) & 1;
          }
          got.push_back(row);
        }
        EXPECT_EQ(got, ModelToBW(rows, *kind.weights, strength));

        const int pw = std::min(area.w, 300), ph = area.h + 260;
        TiledImagePtr pal = Shared(TiledImagePtr(RIPCreatePalettedImageEx2(
            palette.get(), pw + 6, ph + 2, 8, 1, 3780, 3780, 1, nullptr, nullptr)));
        ASSERT_TRUE(pal);
        ASSERT_EQ(RIPConvertImageToImage(rs.get(), pal.get(), 5, 1, rgb.get(), 2, 3, pw, ph), 1);
        std::vector<std::vector<std::array<int, 3>>> rgbRows;
        for (int k = 0; k < ph; ++k) {
          std::vector<std::array<int, 3>> row;
          for (int i = 0; i < pw; ++i) {
            // Source pixels are stored blue first, so the bytes are turned round to give the red,
            // green, blue order the model expects.
            const uint8_t* p = &colours[(size_t(3 + k) * (pw + 9) + 2 + i) * 3];
            row.push_back({p[2], p[1], p[0]});
          }
          rgbRows.push_back(row);
        }
        const Bytes indices = ReadImagePixels(pal.get());
        std::vector<Bytes> gotIndices;
        for (int k = 0; k < ph; ++k) {
          const auto first = indices.begin() + size_t(1 + k) * (pw + 6) + 5;
          gotIndices.emplace_back(first, first + pw);
        }
        EXPECT_EQ(gotIndices, ModelToPalette(rgbRows, entries, 48, *kind.weights, strength));
      }
    }
  }
}

TEST_P(StuckiJarvisTest, StrengthZeroJittersOnlyNearTheMiddle) {
  TiledImagePtr src = NewImage(R_IMG_GRAY8, 256, 64);
  TiledImagePtr dst = NewImage(R_IMG_BW1, 256, 64);
  ASSERT_TRUE(src && dst);
  Bytes levels(256 * 64);
  // Each row holds all 256 gray levels once, with the column number as the level.
  for (size_t i = 0; i < levels.size(); ++i) levels[i] = uint8_t(i % 256);
  ASSERT_TRUE(WriteImagePixels(src.get(), levels));
  RSPtr rs(RIPCreateRS());
  RIPSetRenderType(rs.get(), R_RENDER_STUCKI);
  rs->ditherIntensity = 0;
  ASSERT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 0, 0, src.get(), 0, 0, 256, 64), 1);
  const Bytes bits = ReadImagePixels(dst.get());
  int middleWhite = 0;
  for (int k = 0; k < 64; ++k) {
    for (int g = 0; g < 256; ++g) {
      const int bit = (bits[k * 32 + g / 8] >> (7 - g % 8)) & 1;
      // With strength 0 no error is kept and a pixel is white when its level plus the jitter
      // reaches 128. From 140 up even -12 leaves 128, and up to 115 even +12 gives only 127, so
      // the jitter can change only the 24 levels between.
      if (g >= 140) {
        ASSERT_EQ(bit, 1) << g;
      }
      if (g <= 115) {
        ASSERT_EQ(bit, 0) << g;
      }
      if (g > 115 && g < 140) middleWhite += bit;
    }
  }
  // Over 24 levels and 64 rows the jitter has to give some of both colours. A fixed threshold
  // would pass the outer checks too, but it would treat a level alike in every row.
  EXPECT_GT(middleWhite, 0);
  EXPECT_LT(middleWhite, 24 * 64);
}

// A gray source into a palette goes through a temporary RGB image.
TEST_P(StuckiJarvisTest, GrayIntoAPaletteGoesThroughRGB) {
  std::mt19937 rng(8);
  PalettePtr palette(RIPCreatePalette(R_PAL_COLOR, 20));
  RGBDATA* e = PaletteRGBEntries(palette.get());
  for (int i = 0; i < 20; ++i) e[i] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, 300, 280);
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, 300, 280);
  ASSERT_TRUE(gray && rgb);
  Bytes levels = ReadImagePixels(gray.get());
  for (uint8_t& v : levels) v = uint8_t(rng());
  ASSERT_TRUE(WriteImagePixels(gray.get(), levels));
  RSPtr rs(RIPCreateRS());
  RIPSetRenderType(rs.get(), R_RENDER_JARVIS);
  // Does the first step by hand with the same render state, so that rgb holds what the temporary
  // image should contain.
  ASSERT_EQ(RIPConvertImageToImage(rs.get(), rgb.get(), 0, 0, gray.get(), 0, 0, 300, 280), 1);
  Bytes results[2];
  int slot = 0;
  // Both sources go into new images with the same palette, so equal indices mean the gray source
  // took the same way as the RGB one.
  for (_RIMAGE* src : {gray.get(), rgb.get()}) {
    TiledImagePtr dst = Shared(TiledImagePtr(
        RIPCreatePalettedImageEx2(palette.get(), 300, 280, 8, 1, 3780, 3780, 1, nullptr, nullptr)));
    ASSERT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 0, 0, src, 0, 0, 300, 280), 1);
    results[slot++] = ReadImagePixels(dst.get());
  }
  EXPECT_EQ(results[0], results[1]);
}

QMKRIP_INSTANTIATE_TILED_SHARED(StuckiJarvisTest);

}  // namespace
