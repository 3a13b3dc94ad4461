// The kernels into paletted images, called directly: the dither record's
// tables, nearest-colour rows, ordered dithering into the 16-colour, the
// 236-colour and any palette, and error diffusion into them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/library_session.h"
#include "convert/dither.h"
#include "convert/palette_dither.h"
#include "core/palette/pal_lookup.h"
#include "core/palette/palette_internal.h"
#include "core/rowkernels/system_palette.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct PaletteDeleter {
  void operator()(__RPALETTE* p) const { RIPDestroyPalette(p); }
};
using PalettePtr = std::unique_ptr<__RPALETTE, PaletteDeleter>;
struct RecordDeleter {
  void operator()(_RDITHER* r) const { FreeDitherRecord(r); }
};
using RecordPtr = std::unique_ptr<_RDITHER, RecordDeleter>;

// A colour palette of (R, G, B) entries.
PalettePtr ColorPalette(const std::vector<std::array<int, 3>>& rgb) {
  PalettePtr p(RIPCreatePalette(R_PAL_COLOR, static_cast<int16_t>(rgb.size())));
  if (p) {
    RGBDATA* e = PaletteRGBEntries(p.get());
    for (size_t i = 0; i < rgb.size(); ++i) {
      e[i] = {uint8_t(rgb[i][2]), uint8_t(rgb[i][1]), uint8_t(rgb[i][0])};
    }
  }
  return p;
}

// RGB pixels (B, G, R bytes) of (R, G, B) colours.
Bytes RGBPixels(const std::vector<std::array<int, 3>>& rgb) {
  Bytes out;
  for (const auto& c : rgb) out.insert(out.end(), {uint8_t(c[2]), uint8_t(c[1]), uint8_t(c[0])});
  return out;
}

int Bayer(int row, int column) { return BayerScreen8.matrix[(row & 7) * 8 + (column & 7)]; }

class PaletteKernelTest : public qmkrip_test::LibraryTest {
 protected:
  void SetUp() override {
    rs_ = RIPCreateRS();
    ASSERT_NE(rs_, nullptr);
  }
  void TearDown() override { RIPDestroyRS(rs_); }

  int Call(DitherRowKernel kernel, _RDITHER* record, int16_t* errors, int w, int h, uint8_t* dst,
           int dstStride, __RPALETTE* dstPalette, int bit, const uint8_t* src, int srcStride,
           __RPALETTE* srcPalette = nullptr, int x0 = 0, int y0 = 0, int type = R_IMG_RGB24) {
    return kernel(rs_, record, errors, w, h, dst, dstStride, dstPalette, bit, src, srcStride,
                  srcPalette, x0, y0, type);
  }

  _RS* rs_ = nullptr;
};

TEST_F(PaletteKernelTest, RecordTablesHoldLevelsNearestGraysAndDistinctEntries) {
  PalettePtr system(RIPCreatePalette(R_PAL_SYSTEM, 236));
  ASSERT_TRUE(system);
  uint8_t t[1024];
  BuildSystemPaletteDitherTables(t, system.get());
  EXPECT_EQ(t[43], 36);
  EXPECT_EQ(t[256 + 43], 6);
  EXPECT_EQ(t[512 + 43], 1);
  EXPECT_EQ(t[42] + t[256 + 42] + t[512 + 42], 0);
  EXPECT_EQ(t[255], 180);
  EXPECT_EQ(t[768 + 0], 0);  // the cube's black comes before the ramp
  EXPECT_EQ(t[768 + 255], 215);
  BuildSystemPaletteDitherTables(t, nullptr);
  EXPECT_EQ(t[768 + 100], 0);

  std::vector<uint8_t> cube(16384);
  BuildOrderedCubeTable(cube.data(), 0);
  for (size_t i = 0; i < cube.size(); ++i) ASSERT_EQ(cube[i], (i % 256) / 51) << i;
  BuildOrderedCubeTable(cube.data(), 100);
  // Cell (0, 0) has threshold 0: any remainder raises the level.
  EXPECT_EQ(cube[0], 0);
  EXPECT_EQ(cube[1], 1);
  EXPECT_EQ(cube[51], 1);
  EXPECT_EQ(cube[255], 5);
  // Row 7, column 0 has threshold 63: only the largest remainder passes.
  EXPECT_EQ(cube[2048 * 7 + 50], 0);
  EXPECT_EQ(cube[2048 * 7 + 49], 0);

  // Entries 0 and 1 share a colour: each one's distinct neighbour is 2 (a
  // tie with 3 goes to the lower index), and 2 and 3 find entry 0.
  PalettePtr p = ColorPalette({{0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {0, 10, 0}});
  uint8_t distinct[256];
  BuildNearestDistinctTable(distinct, p.get());
  EXPECT_EQ((Bytes{distinct, distinct + 4}), (Bytes{2, 2, 0, 0}));
  // A palette of one colour has no distinct entry: each keeps itself.
  PalettePtr same = ColorPalette({{5, 5, 5}, {5, 5, 5}});
  BuildNearestDistinctTable(distinct, same.get());
  EXPECT_EQ((Bytes{distinct, distinct + 2}), (Bytes{0, 1}));
}

TEST_F(PaletteKernelTest, NearestColourIntoOneBitByPaletteSize) {
  PalettePtr p = ColorPalette({{0, 0, 0}, {20, 0, 0}, {90, 90, 90}});
  ASSERT_TRUE(p);
  _RIMAGE image{};
  image.bitsPerPlane = 1;
  image.palette = p.get();
  // Pixels 10 (equal distance: index 0), 15 (nearer entry 1), 0, 20.
  const Bytes src = RGBPixels({{10, 0, 0}, {15, 0, 0}, {0, 0, 0}, {20, 0, 0}});
  struct Case {
    int16_t count;
    int result;
    uint8_t first, second;  // two bytes around a run of 4 at bit offset 3
  };
  for (const Case& c : {Case{0, 1, 0xFF, 0xFF}, Case{1, 1, 0xE1, 0xFF}, Case{2, 1, 0xEB, 0xFF},
                        Case{3, 0, 0xFF, 0xFF}}) {
    SCOPED_TRACE(c.count);
    p->count = c.count;
    Bytes dst = {0xFF, 0xFF};
    EXPECT_EQ(ConvertRGBToPaletted(rs_, &image, dst.data(), 2, 3, src.data(), 12, 4, 1), c.result);
    EXPECT_EQ(dst, (Bytes{c.first, c.second}));
  }
  p->count = 3;
  image.palette = nullptr;
  Bytes dst = {0xFF, 0xFF};
  EXPECT_EQ(ConvertRGBToPaletted(rs_, &image, dst.data(), 2, 3, src.data(), 12, 4, 1), 0);
  image.bitsPerPlane = 2;
  image.palette = p.get();
  EXPECT_EQ(ConvertRGBToPaletted(rs_, &image, dst.data(), 2, 0, src.data(), 12, 4, 1), 0);
  EXPECT_EQ(dst, (Bytes{0xFF, 0xFF}));
}

TEST_F(PaletteKernelTest, NearestColourIntoFourAndEightBits) {
  PalettePtr sixteen(RIPCreatePalette(R_PAL_16COLOR, 16));
  // The same sixteen colours as an ordinary palette go through its lookup.
  std::vector<std::array<int, 3>> colours;
  for (int i = 0; i < 16; ++i) {
    const RGBDATA& e = PaletteRGBEntries(sixteen.get())[i];
    colours.push_back({e.red, e.green, e.blue});
  }
  PalettePtr ordinary = ColorPalette(colours);
  const Bytes src = RGBPixels({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
  for (__RPALETTE* palette : {sixteen.get(), ordinary.get()}) {
    _RIMAGE image{};
    image.bitsPerPlane = 4;
    image.palette = palette;
    // From the low nibble of the first byte on; the high nibble stays.
    Bytes dst = {0xAB, 0xCD, 0xEF};
    ASSERT_EQ(ConvertRGBToPaletted(rs_, &image, dst.data(), 3, 4, src.data(), 9, 2, 1), 1);
    EXPECT_EQ(dst, (Bytes{0xA9, 0xAD, 0xEF}));
  }

  PalettePtr system(RIPCreatePalette(R_PAL_SYSTEM, 236));
  _RIMAGE image{};
  image.bitsPerPlane = 8;
  image.palette = system.get();
  const Bytes colours8 = RGBPixels({{255, 255, 255}, {0, 0, 0}, {128, 128, 128}, {255, 0, 0}});
  Bytes dst(4);
  ASSERT_EQ(ConvertRGBToPaletted(rs_, &image, dst.data(), 4, 0, colours8.data(), 12, 4, 1), 1);
  EXPECT_EQ(dst, (Bytes{215, 0, RGBToSystemPaletteIndex(128, 128, 128), 180}));
  EXPECT_GE(dst[2], 216);  // a gray goes to the ramp

  // An ordinary palette: the nearest entry, the lower index on equal distances.
  PalettePtr p = ColorPalette({{0, 0, 0}, {100, 100, 100}, {200, 200, 200}, {100, 100, 100}});
  image.palette = p.get();
  const Bytes bgra = {150, 150, 150, 9, 160, 160, 160, 9, 90, 90, 90, 9};
  ASSERT_EQ(ConvertBGRAToPaletted(rs_, &image, dst.data(), 4, 0, bgra.data(), 12, 3, 1), 1);
  EXPECT_EQ((Bytes{dst.begin(), dst.begin() + 3}), (Bytes{1, 2, 1}));
}

TEST_F(PaletteKernelTest, GrayRowsMapThroughTheNearestEntryOfEachLevel) {
  PalettePtr p = ColorPalette({{0, 0, 0}, {255, 255, 255}, {128, 128, 128}});
  const Bytes gray = {10, 200, 130, 120};
  struct Case {
    int16_t count;
    int result;
    Bytes expected;
  };
  for (const Case& c : {Case{0, 1, {0xFF, 0xFF}}, Case{1, 1, {0xE1, 0xFF}},
                        Case{2, 1, {0xED, 0xFF}}, Case{3, 0, {0xFF, 0xFF}}}) {
    SCOPED_TRACE(c.count);
    p->count = c.count;
    RIPDestroyPalLookup(p.get());  // made for the count it was asked with
    Bytes dst = {0xFF, 0xFF};
    EXPECT_EQ(ConvertGrayToPaletted(rs_, dst.data(), 0, 2, p.get(), 3, 1, gray.data(), 4, 4, 1),
              c.result);
    EXPECT_EQ(dst, c.expected);
  }
  p->count = 3;
  RIPDestroyPalLookup(p.get());
  Bytes bytes(4);
  ASSERT_EQ(ConvertGrayToPaletted(rs_, bytes.data(), 0, 4, p.get(), 0, 8, gray.data(), 4, 4, 1), 1);
  EXPECT_EQ(bytes, (Bytes{0, 1, 2, 2}));
  Bytes nibbles = {0xFF, 0xFF, 0xFF};
  ASSERT_EQ(ConvertGrayToPaletted(rs_, nibbles.data(), 0, 3, p.get(), 4, 4, gray.data(), 4, 4, 1),
            1);
  EXPECT_EQ(nibbles, (Bytes{0xF0, 0x12, 0x2F}));
  EXPECT_EQ(ConvertGrayToPaletted(rs_, bytes.data(), 0, 4, nullptr, 0, 8, gray.data(), 4, 4, 1), 0);
}

// ---- Ordered dithering into the 16-colour palette ---------------------------------

TEST_F(PaletteKernelTest, SixteenColoursOrderedGiveTheirIndicesPerCell) {
  // Each case: a colour and the index it gets in a cell of threshold m.
  struct Case {
    std::array<int, 3> rgb;
    int low, high;  // index where m < 32 and where m >= 32
  };
  const Case cases[] = {{{0, 0, 0}, 0, 0},       {{255, 255, 255}, 15, 15},
                        {{128, 128, 128}, 7, 7}, {{192, 192, 192}, 15, 7},
                        {{64, 64, 64}, 7, 0},    {{255, 0, 0}, 9, 9}};
  const int x0 = 5, y0 = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2]);
    Bytes src;
    for (int i = 0; i < 64; ++i) {
      const Bytes px = RGBPixels({c.rgb});
      src.insert(src.end(), px.begin(), px.end());
    }
    Bytes dst(64, 0xEE);
    ASSERT_EQ(Call(OrderedDitherRGBTo16ColorBytes, nullptr, nullptr, 8, 8, dst.data(), 8, nullptr,
                   0, src.data(), 24, nullptr, x0, y0),
              1);
    for (int k = 0; k < 8; ++k) {
      for (int i = 0; i < 8; ++i) {
        // The matrix is read transposed: row by x, column by y0 - k.
        const int m = Bayer(x0 + i, y0 - k);
        ASSERT_EQ(dst[8 * k + i], m < 32 ? c.low : c.high) << i << "," << k;
      }
    }
  }
  // No colour gives gray 192 (index 8), and every index is below 16.
  Bytes src, dst(6 * 6 * 6);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        src.insert(src.end(), {uint8_t(51 * b), uint8_t(51 * g), uint8_t(51 * r)});
  for (int x0 = 0; x0 < 8; ++x0) {
    ASSERT_EQ(Call(OrderedDitherRGBTo16ColorBytes, nullptr, nullptr, 216, 1, dst.data(), 216,
                   nullptr, 0, src.data(), 648, nullptr, x0, x0),
              1);
    for (uint8_t v : dst) ASSERT_TRUE(v < 16 && v != 8);
  }
  // Strength 0 fails every threshold: black.
  rs_->ditherIntensity = 0;
  ASSERT_EQ(Call(OrderedDitherRGBTo16ColorBytes, nullptr, nullptr, 216, 1, dst.data(), 216, nullptr,
                 0, src.data(), 648),
            1);
  EXPECT_EQ(dst, Bytes(216, 0));
}

TEST_F(PaletteKernelTest, SixteenColourSourcesAgreeAndNibblesKeepTheirNeighbours) {
  // One colour per source layout: RGB, RGBA, BGRA, gray, paletted.
  const Bytes rgb = {40, 200, 90, 10, 10, 10, 250, 128, 0};
  const Bytes rgba = {90, 200, 40, 1, 10, 10, 10, 2, 0, 128, 250, 3};
  const Bytes bgra = {40, 200, 90, 1, 10, 10, 10, 2, 250, 128, 0, 3};
  PalettePtr p = ColorPalette({{90, 200, 40}, {10, 10, 10}, {0, 128, 250}});
  const Bytes indices = {0, 1, 2};
  Bytes expected(3);
  ASSERT_EQ(Call(OrderedDitherRGBTo16ColorBytes, nullptr, nullptr, 3, 1, expected.data(), 3,
                 nullptr, 0, rgb.data(), 9, nullptr, 2, 1),
            1);
  struct Case {
    DitherRowKernel kernel;
    const Bytes* src;
    int type;
  };
  for (const Case& c : {Case{OrderedDither32To16ColorBytes, &rgba, R_IMG_RGBA32},
                        Case{OrderedDither32To16ColorBytes, &bgra, R_IMG_BGRA32},
                        Case{OrderedDitherPalTo16ColorBytes, &indices, R_IMG_PALETTED}}) {
    Bytes dst(3);
    ASSERT_EQ(Call(c.kernel, nullptr, nullptr, 3, 1, dst.data(), 3, nullptr, 0, c.src->data(), 12,
                   p.get(), 2, 1, c.type),
              1);
    EXPECT_EQ(dst, expected);
  }
  // Four bits: three pixels from the low nibble on keep the high nibble of
  // the first byte; a row of odd width keeps the low nibble of its last.
  Bytes nibbles = {0xAB, 0xCD};
  ASSERT_EQ(Call(OrderedDitherRGBTo16Colors, nullptr, nullptr, 3, 1, nibbles.data(), 2, nullptr, 4,
                 rgb.data(), 9, nullptr, 2, 1),
            1);
  EXPECT_EQ(nibbles, (Bytes{uint8_t(0xA0 | expected[0]), uint8_t(expected[1] << 4 | expected[2])}));
  nibbles = {0xAB, 0xCD};
  ASSERT_EQ(Call(OrderedDitherRGBTo16Colors, nullptr, nullptr, 3, 1, nibbles.data(), 2, nullptr, 0,
                 rgb.data(), 9, nullptr, 2, 1),
            1);
  EXPECT_EQ(nibbles,
            (Bytes{uint8_t(expected[0] << 4 | expected[1]), uint8_t(expected[2] << 4 | 0xD)}));
  const Bytes gray = {64, 64, 64};
  Bytes grayNibbles = {0, 0};
  Bytes grayBytes(3);
  ASSERT_EQ(Call(OrderedDitherGrayTo16Colors, nullptr, nullptr, 3, 1, grayNibbles.data(), 2,
                 nullptr, 0, gray.data(), 3, nullptr, 0, 0, R_IMG_GRAY8),
            1);
  ASSERT_EQ(Call(OrderedDitherGrayTo16ColorBytes, nullptr, nullptr, 3, 1, grayBytes.data(), 3,
                 nullptr, 0, gray.data(), 3, nullptr, 0, 0, R_IMG_GRAY8),
            1);
  EXPECT_EQ(grayNibbles,
            (Bytes{uint8_t(grayBytes[0] << 4 | grayBytes[1]), uint8_t(grayBytes[2] << 4)}));
}

// Blocks converted apart line up with one call over both when their first
// rows are 4 apart (the table row counts down from y0), not 2 apart.
template <class Convert>
void ExpectRowPatternRepeatsEveryFourStarts(Convert convert, const Bytes& src, int srcStride,
                                            int w) {
  Bytes whole(w * 8), halves(w * 8), shifted(w * 8);
  ASSERT_EQ(convert(whole.data(), src.data(), 8, 0), 1);
  ASSERT_EQ(convert(halves.data(), src.data(), 4, 0), 1);
  ASSERT_EQ(convert(halves.data() + 4 * w, src.data() + 4 * srcStride, 4, 4), 1);
  EXPECT_EQ(halves, whole);
  ASSERT_EQ(convert(shifted.data(), src.data(), 4, 0), 1);
  ASSERT_EQ(convert(shifted.data() + 4 * w, src.data() + 4 * srcStride, 4, 2), 1);
  EXPECT_NE(shifted, whole);
}

TEST_F(PaletteKernelTest, OrderedPatternsFollowTheirAnchorRules) {
  const int w = 8;
  const Bytes gray(w * 8, 40);
  ExpectRowPatternRepeatsEveryFourStarts(
      [&](uint8_t* d, const uint8_t* s, int rows, int y0) {
        return Call(OrderedDitherGrayTo16ColorBytes, nullptr, nullptr, w, rows, d, w, nullptr, 0, s,
                    w, nullptr, 3, y0, R_IMG_GRAY8);
      },
      gray, w, w);
  RecordPtr cube(AllocDitherRecord(R_RENDER_ORDERED, 16384));
  ASSERT_TRUE(cube);
  BuildOrderedCubeTable(static_cast<uint8_t*>(cube->modeData), 100);
  Bytes rgb;
  for (int i = 0; i < w * 8; ++i) rgb.insert(rgb.end(), {25, 76, 127});
  ExpectRowPatternRepeatsEveryFourStarts(
      [&](uint8_t* d, const uint8_t* s, int rows, int y0) {
        return Call(OrderedDitherRGBTo236Colors, cube.get(), nullptr, w, rows, d, w, nullptr, 0, s,
                    3 * w, nullptr, 3, y0);
      },
      rgb, 3 * w, w);

  // Any palette: the pattern restarts with every call.
  PalettePtr p = ColorPalette({{0, 0, 0}, {255, 255, 255}, {100, 100, 100}});
  RecordPtr distinct(AllocDitherRecord(R_RENDER_ORDERED, 256));
  BuildNearestDistinctTable(static_cast<uint8_t*>(distinct->modeData), p.get());
  const Bytes level(w * 8, 60);
  Bytes whole(w * 8), halves(w * 8);
  const auto any = [&](uint8_t* d, const uint8_t* s, int rows, int y0) {
    return Call(OrderedDitherGrayToPalette, distinct.get(), nullptr, w, rows, d, w, p.get(), 0, s,
                w, nullptr, 3, y0, R_IMG_GRAY8);
  };
  ASSERT_EQ(any(whole.data(), level.data(), 8, 0), 1);
  ASSERT_EQ(any(halves.data(), level.data(), 4, 0), 1);
  ASSERT_EQ(any(halves.data() + 4 * w, level.data() + 4 * w, 4, 4), 1);
  EXPECT_TRUE(std::equal(halves.begin(), halves.begin() + 4 * w, halves.begin() + 4 * w));
  EXPECT_NE(halves, whole);
}

// ---- Ordered dithering into the 236-colour and any palette ----------------------

TEST_F(PaletteKernelTest, CubeOrderedKeepsExactColoursAndAgreesOverSources) {
  PalettePtr system(RIPCreatePalette(R_PAL_SYSTEM, 236));
  RecordPtr record(AllocDitherRecord(R_RENDER_ORDERED, 16384));
  ASSERT_TRUE(system && record);
  auto* table = static_cast<uint8_t*>(record->modeData);
  const std::vector<std::array<int, 3>> colours = {
      {102, 153, 204}, {255, 255, 255}, {0, 0, 0}, {130, 20, 250}, {77, 77, 77}, {50, 101, 152}};
  const Bytes rgb = RGBPixels(colours);
  const int n = static_cast<int>(colours.size());
  Bytes dst(n);
  BuildOrderedCubeTable(table, 0);
  ASSERT_EQ(Call(OrderedDitherRGBTo236Colors, record.get(), nullptr, n, 1, dst.data(), n,
                 system.get(), 0, rgb.data(), 3 * n),
            1);
  for (int i = 0; i < n; ++i) {
    const auto& c = colours[i];
    EXPECT_EQ(dst[i], 36 * (c[0] / 51) + 6 * (c[1] / 51) + c[2] / 51) << i;
  }
  EXPECT_EQ(dst[0], 94);
  EXPECT_EQ(dst[1], 215);

  BuildOrderedCubeTable(table, 100);
  Bytes expected(n);
  ASSERT_EQ(Call(OrderedDitherRGBTo236Colors, record.get(), nullptr, n, 1, expected.data(), n,
                 system.get(), 0, rgb.data(), 3 * n, nullptr, 6, 2),
            1);
  EXPECT_EQ(expected[0], 94);  // on the cube's levels at every strength
  Bytes rgba, bgra, indices;
  std::vector<std::array<int, 3>> entries;
  for (int i = 0; i < n; ++i) {
    const auto& c = colours[i];
    rgba.insert(rgba.end(), {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), 0});
    bgra.insert(bgra.end(), {uint8_t(c[2]), uint8_t(c[1]), uint8_t(c[0]), 255});
    indices.push_back(uint8_t(n - 1 - i));
    entries.push_back(colours[n - 1 - i]);
  }
  PalettePtr source = ColorPalette(entries);
  struct Case {
    DitherRowKernel kernel;
    const Bytes* src;
    int stride, type;
  };
  for (const Case& c : {Case{OrderedDither32To236Colors, &rgba, 4 * n, R_IMG_RGBA32},
                        Case{OrderedDither32To236Colors, &bgra, 4 * n, R_IMG_BGRA32},
                        Case{OrderedDitherPalTo236Colors, &indices, n, R_IMG_PALETTED}}) {
    dst.assign(n, 0);
    ASSERT_EQ(Call(c.kernel, record.get(), nullptr, n, 1, dst.data(), n, system.get(), 0,
                   c.src->data(), c.stride, source.get(), 6, 2, c.type),
              1);
    EXPECT_EQ(dst, expected);
  }
}

TEST_F(PaletteKernelTest, GrayOrderedStaysOnTheRamp) {
  Bytes gray(256), dst(256);
  for (int g = 0; g < 256; ++g) gray[g] = uint8_t(g);
  for (int32_t strength : {0, 100, 1000000}) {
    rs_->ditherIntensity = strength;
    for (int y0 = 0; y0 < 8; ++y0) {
      ASSERT_EQ(Call(OrderedDitherGrayTo236Colors, nullptr, nullptr, 256, 1, dst.data(), 256,
                     nullptr, 0, gray.data(), 256, nullptr, 3, y0, R_IMG_GRAY8),
                1);
      for (int g = 0; g < 256; ++g) {
        const int level = 216 + std::min(19, g / 13);
        if (strength == 0) {
          ASSERT_EQ(dst[g], level) << g;
        } else {
          ASSERT_TRUE(dst[g] == level || dst[g] == level + 1) << g;
          ASSERT_LE(dst[g], 235);
        }
      }
    }
  }
  // A remainder of 12 of 13 passes all but the highest thresholds at 100.
  rs_->ditherIntensity = 100;
  const Bytes twelve(64, 12);
  Bytes block(64);
  ASSERT_EQ(Call(OrderedDitherGrayTo236Colors, nullptr, nullptr, 8, 8, block.data(), 8, nullptr, 0,
                 twelve.data(), 8, nullptr, 0, 0, R_IMG_GRAY8),
            1);
  for (int k = 0; k < 8; ++k) {
    for (int i = 0; i < 8; ++i) {
      const bool up = 63 * 100 * 12 > 1300 * Bayer(-k, i);
      ASSERT_EQ(block[8 * k + i], up ? 217 : 216);
    }
  }
}

TEST_F(PaletteKernelTest, AnyPaletteOrderedMovesOnlyInexactColours) {
  PalettePtr p = ColorPalette({{0, 0, 0}, {255, 255, 255}, {200, 30, 30}, {30, 30, 200}});
  RecordPtr record(AllocDitherRecord(R_RENDER_ORDERED, 256));
  ASSERT_TRUE(p && record);
  auto* distinct = static_cast<uint8_t*>(record->modeData);
  BuildNearestDistinctTable(distinct, p.get());
  RPALLOOKUP* lookup = GetPalLookup(p.get());
  ASSERT_NE(lookup, nullptr);
  const RGBDATA* entries = GetPalLookupEntries(p.get(), lookup);
  // Exact entries and near misses, over the 64 cells.
  const std::vector<std::array<int, 3>> colours = {{200, 30, 30},   {0, 0, 0},      {30, 30, 200},
                                                   {180, 40, 40},   {20, 20, 20},   {60, 60, 150},
                                                   {250, 250, 240}, {128, 128, 128}};
  Bytes src;
  for (int k = 0; k < 8; ++k) {
    const Bytes row = RGBPixels(colours);
    src.insert(src.end(), row.begin(), row.end());
  }
  Bytes nearest(8);
  for (int i = 0; i < 8; ++i) {
    nearest[i] = uint8_t(GetNearestPalIndexCached(
        lookup, uint8_t(colours[i][0]), uint8_t(colours[i][1]), uint8_t(colours[i][2]), entries));
  }
  for (int32_t strength : {0, 100, 1000000, INT_MAX}) {
    SCOPED_TRACE(strength);
    rs_->ditherIntensity = strength;
    Bytes dst(64);
    ASSERT_EQ(Call(OrderedDitherRGBToPalette, record.get(), nullptr, 8, 8, dst.data(), 8, p.get(),
                   0, src.data(), 24),
              1);
    for (int k = 0; k < 8; ++k) {
      for (int i = 0; i < 8; ++i) {
        const bool exact = i < 3;
        const uint8_t got = dst[8 * k + i];
        if (strength == 0 || exact) {
          ASSERT_EQ(got, nearest[i]) << i << "," << k;
        } else if (strength >= 1000000) {
          // Any error passes every threshold once the strength is large;
          // the products do not wrap.
          ASSERT_EQ(got, distinct[nearest[i]]) << i << "," << k;
        } else {
          ASSERT_TRUE(got == nearest[i] || got == distinct[nearest[i]]);
        }
      }
    }
    // RGBA and BGRA of the same colours agree.
    Bytes rgba, bgra;
    for (size_t j = 0; j < src.size(); j += 3) {
      rgba.insert(rgba.end(), {src[j + 2], src[j + 1], src[j], 7});
      bgra.insert(bgra.end(), {src[j], src[j + 1], src[j + 2], 7});
    }
    Bytes a(64), b(64);
    ASSERT_EQ(Call(OrderedDither32ToPalette, record.get(), nullptr, 8, 8, a.data(), 8, p.get(), 0,
                   rgba.data(), 32, nullptr, 0, 0, R_IMG_RGBA32),
              1);
    ASSERT_EQ(Call(OrderedDither32ToPalette, record.get(), nullptr, 8, 8, b.data(), 8, p.get(), 0,
                   bgra.data(), 32, nullptr, 0, 0, R_IMG_BGRA32),
              1);
    EXPECT_EQ(a, dst);
    EXPECT_EQ(b, dst);
  }
  // Without a destination palette there is no lookup: nothing is written.
  Bytes dst(64, 0xEE);
  EXPECT_EQ(Call(OrderedDitherRGBToPalette, record.get(), nullptr, 8, 8, dst.data(), 8, nullptr, 0,
                 src.data(), 24),
            0);
  EXPECT_EQ(dst, Bytes(64, 0xEE));
}

// ---- Error diffusion --------------------------------------------------------------

class DiffusionTest : public PaletteKernelTest {
 protected:
  std::vector<int16_t> Errors(int w) { return std::vector<int16_t>((w + 4) * 3, 0); }
  // Entry of column x of channel c (0 blue, 1 green, 2 red).
  static int16_t& At(std::vector<int16_t>& e, int w, int c, int x) {
    return e[c * (w + 2) + 1 + x];
  }
};

TEST_F(DiffusionTest, SixteenColoursDecideOnClampedValuesAndDiffuseTheRest) {
  PalettePtr sixteen(RIPCreatePalette(R_PAL_16COLOR, 16));
  ASSERT_TRUE(sixteen);
  // Uniform gray 128 is index 7 everywhere, without error.
  const int w = 9, h = 4;
  const Bytes gray(w * h, 128);
  std::vector<int16_t> e = Errors(w);
  Bytes dst((w + 1) / 2 * h, 0);
  ASSERT_EQ(Call(DiffuseGrayTo16Colors, nullptr, e.data(), w, h, dst.data(), (w + 1) / 2,
                 sixteen.get(), 0, gray.data(), w, nullptr, 0, 0, R_IMG_GRAY8),
            1);
  for (int k = 0; k < h; ++k) {
    for (int i = 0; i < w - 1; ++i) ASSERT_EQ(dst[k * 5 + i / 2], 0x77);
    ASSERT_EQ(dst[k * 5 + 4], 0x70);
  }
  EXPECT_EQ(e, Errors(w));

  // (200, 100, 50): bright, only red passes 170.
  Bytes one = RGBPixels({{200, 100, 50}});
  Bytes out = {0};
  e = Errors(1);
  ASSERT_EQ(Call(DiffuseRGBTo16Colors, nullptr, e.data(), 1, 1, out.data(), 1, sixteen.get(), 0,
                 one.data(), 3),
            1);
  EXPECT_EQ(out[0] >> 4, 9);

  // Red summing to 300 decides as 255 (index 9) and passes on 300 - 255:
  // the next red 70 then passes 85 only with that error added.
  e = Errors(2);
  At(e, 2, 2, 0) = 144;  // 16 * 255 + 5 * 144 = 16 * 300
  const Bytes two = RGBPixels({{255, 0, 0}, {70, 0, 0}});
  out = {0};
  ASSERT_EQ(Call(DiffuseRGBTo16Colors, nullptr, e.data(), 2, 1, out.data(), 1, sixteen.get(), 0,
                 two.data(), 6),
            1);
  EXPECT_EQ(out[0], 0x91);
  EXPECT_EQ(At(e, 2, 2, 0), 45);

  // A piece starting at the low nibble keeps the pixel to its left.
  out = {0xA0, 0x0B};
  e = Errors(2);
  const Bytes whites = RGBPixels({{255, 255, 255}, {255, 255, 255}});
  ASSERT_EQ(Call(DiffuseRGBTo16Colors, nullptr, e.data(), 2, 1, out.data(), 2, sixteen.get(), 4,
                 whites.data(), 6),
            1);
  EXPECT_EQ(out, (Bytes{0xAF, 0xFB}));
}

TEST_F(DiffusionTest, TwoHundredThirtySixColoursPrimeEachRow) {
  PalettePtr system(RIPCreatePalette(R_PAL_SYSTEM, 236));
  RecordPtr record(AllocDitherRecord(R_RENDER_FLOYD_STEINBERG, 1024));
  ASSERT_TRUE(system && record);
  auto* tables = static_cast<uint8_t*>(record->modeData);
  BuildSystemPaletteDitherTables(tables, system.get());
  const auto run = [&](DitherRowKernel k, const Bytes& src, int w, int h, int stride,
                       std::vector<int16_t>* e, int type = R_IMG_RGB24) {
    Bytes dst(w * h);
    EXPECT_EQ(Call(k, record.get(), e->data(), w, h, dst.data(), w, system.get(), 0, src.data(),
                   stride, nullptr, 0, 0, type),
              1);
    return dst;
  };
  std::vector<int16_t> e = Errors(1);
  EXPECT_EQ(run(DiffuseRGBTo236Colors, RGBPixels({{255, 0, 0}}), 1, 1, 3, &e), Bytes{180});

  // At strength 0 nothing diffuses: the tables alone decide, grays by TG.
  rs_->ditherIntensity = 0;
  e = Errors(3);
  EXPECT_EQ(run(DiffuseRGBTo236Colors, RGBPixels({{42, 43, 255}, {100, 100, 100}, {0, 0, 0}}), 3, 1,
                9, &e),
            (Bytes{11, tables[768 + 100], 0}));
  e = Errors(2);
  EXPECT_EQ(run(DiffuseGrayTo236Colors, Bytes{100, 7}, 2, 1, 2, &e, R_IMG_GRAY8),
            (Bytes{tables[768 + 100], tables[768 + 7]}));

  // A gray first pixel primes with the cube index: 100 lies 2 below the
  // cube's 102, and column -1 of every channel keeps that carry.
  rs_->ditherIntensity = 100;
  const Bytes grayRow = RGBPixels({{100, 100, 100}, {100, 100, 100}});
  e = Errors(2);
  const Bytes first = run(DiffuseRGBTo236Colors, grayRow, 2, 1, 6, &e);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(At(e, 2, c, -1), -2) << c;
  // Two calls over the same rows with fresh buffers agree.
  std::vector<int16_t> again = Errors(2);
  EXPECT_EQ(run(DiffuseRGBTo236Colors, grayRow, 2, 1, 6, &again), first);
  EXPECT_EQ(again, e);

  // RGBA, BGRA and paletted sources of the same colours agree with RGB.
  const std::vector<std::array<int, 3>> colours = {{10, 200, 30}, {90, 90, 90}, {250, 5, 128}};
  const Bytes rgb = RGBPixels(colours);
  Bytes rgba, bgra;
  for (const auto& c : colours) {
    rgba.insert(rgba.end(), {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), 0});
    bgra.insert(bgra.end(), {uint8_t(c[2]), uint8_t(c[1]), uint8_t(c[0]), 0});
  }
  Bytes src2, rgba2, bgra2;
  for (int k = 0; k < 2; ++k) {
    src2.insert(src2.end(), rgb.begin(), rgb.end());
    rgba2.insert(rgba2.end(), rgba.begin(), rgba.end());
    bgra2.insert(bgra2.end(), bgra.begin(), bgra.end());
  }
  e = Errors(3);
  const Bytes expected = run(DiffuseRGBTo236Colors, src2, 3, 2, 9, &e);
  e = Errors(3);
  EXPECT_EQ(run(Diffuse32To236Colors, rgba2, 3, 2, 12, &e, R_IMG_RGBA32), expected);
  e = Errors(3);
  EXPECT_EQ(run(Diffuse32To236Colors, bgra2, 3, 2, 12, &e, R_IMG_BGRA32), expected);
  PalettePtr source = ColorPalette(colours);
  Bytes indices = {0, 1, 2, 0, 1, 2}, dst(6);
  e = Errors(3);
  ASSERT_EQ(Call(DiffusePalTo236Colors, record.get(), e.data(), 3, 2, dst.data(), 3, system.get(),
                 0, indices.data(), 3, source.get(), 0, 0, R_IMG_PALETTED),
            1);
  EXPECT_EQ(dst, expected);
}

TEST_F(DiffusionTest, SerpentineRowsAlternateDirection) {
  PalettePtr p = ColorPalette({{0, 0, 0}, {255, 255, 255}, {128, 0, 0}});
  PalettePtr bw = ColorPalette({{0, 0, 0}, {255, 255, 255}});
  ASSERT_TRUE(p && bw);
  const int w = 7;
  // One row of gray 100: the error runs to the right only.
  const Bytes row(w, 100);
  std::vector<int16_t> e = Errors(w);
  Bytes single(w);
  ASSERT_EQ(Call(DiffuseGrayToPalette, nullptr, e.data(), w, 1, single.data(), w, bw.get(), 0,
                 row.data(), w, nullptr, 0, 0, R_IMG_GRAY8),
            1);
  EXPECT_EQ(single, (Bytes{0, 1, 0, 0, 1, 0, 0}));
  EXPECT_NE(single, Bytes(single.rbegin(), single.rend()));  // not symmetric
  // Below an exact row (no error), row 1 is the mirror of that single row:
  // it starts from its rightmost pixel.
  Bytes two(2 * w, 0);
  std::copy(row.begin(), row.end(), two.begin() + w);
  e = Errors(w);
  Bytes dst(2 * w);
  ASSERT_EQ(Call(DiffuseGrayToPalette, nullptr, e.data(), w, 2, dst.data(), w, bw.get(), 0,
                 two.data(), w, nullptr, 0, 0, R_IMG_GRAY8),
            1);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + w), Bytes(w, 0));
  EXPECT_EQ(Bytes(dst.begin() + w, dst.end()), Bytes(single.rbegin(), single.rend()));

  // A palette holding exactly the source colours reproduces the source.
  const std::vector<std::array<int, 3>> colours = {{0, 0, 0}, {255, 255, 255}, {128, 0, 0}};
  Bytes rgb, indices;
  for (int k = 0; k < 3 * w; ++k) {
    const Bytes px = RGBPixels({colours[(k * 5) % 3]});
    rgb.insert(rgb.end(), px.begin(), px.end());
    indices.push_back(uint8_t((k * 5) % 3));
  }
  e = Errors(w);
  Bytes exact(3 * w);
  ASSERT_EQ(Call(DiffuseRGBToPalette, nullptr, e.data(), w, 3, exact.data(), w, p.get(), 0,
                 rgb.data(), 3 * w),
            1);
  EXPECT_EQ(exact, indices);
  e = Errors(w);
  ASSERT_EQ(Call(DiffusePalToPalette, nullptr, e.data(), w, 3, exact.data(), w, p.get(), 0,
                 indices.data(), w, p.get(), 0, 0, R_IMG_PALETTED),
            1);
  EXPECT_EQ(exact, indices);

  // Gray 200 above gray 0: the second row sums 5 * (200 - 255) = -275,
  // clamps to black, and its error is taken from 0.
  e = Errors(1);
  Bytes px = {0xEE, 0xEE};
  const Bytes column = {200, 0};
  ASSERT_EQ(Call(DiffuseGrayToPalette, nullptr, e.data(), 1, 2, px.data(), 1, bw.get(), 0,
                 column.data(), 1, nullptr, 0, 0, R_IMG_GRAY8),
            1);
  EXPECT_EQ(px, (Bytes{1, 0}));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(At(e, 1, c, 0), 0);

  // Without a lookup nothing is written.
  Bytes untouched(w, 0xEE);
  e = Errors(w);
  EXPECT_EQ(Call(DiffuseGrayToPalette, nullptr, e.data(), w, 1, untouched.data(), w, nullptr, 0,
                 row.data(), w, nullptr, 0, 0, R_IMG_GRAY8),
            0);
  EXPECT_EQ(untouched, Bytes(w, 0xEE));
}

}  // namespace
