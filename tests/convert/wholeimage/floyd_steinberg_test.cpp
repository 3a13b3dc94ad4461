// Floyd-Steinberg over whole areas through the conversion entry: the
// converter table, the row frame across tiles in both directions, the
// listed values, the two-step converters and progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "convert/convert_internal.h"
#include "convert/whole_image.h"
#include "core/mt/cpu_count.h"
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

// Lets PalettePtr destroy a palette on every way out of a test, including the early return of a
// failing ASSERT.
struct PaletteDeleter {
  void operator()(__RPALETTE* p) const { RIPDestroyPalette(p); }
};
using PalettePtr = std::unique_ptr<__RPALETTE, PaletteDeleter>;
struct RSDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};
using RSPtr = std::unique_ptr<_RS, RSDeleter>;

// The strength is the percentage of a pixel's error that is passed on. 100 passes all of it; 0
// passes none, which leaves a plain threshold or a plain nearest-entry search.
RSPtr Diffusing(int32_t strength = 100) {
  RSPtr rs(RIPCreateRS());
  RIPSetRenderType(rs.get(), R_RENDER_FLOYD_STEINBERG);
  rs->ditherIntensity = strength;
  return rs;
}

// Scales an error to the form kept in the row cells. The product is taken in 64 bits, the division
// drops the fraction toward zero and the result is held to the 16-bit range: -127 at strength 60
// gives -7620 / 100 = -76.
int16_t Stored(int64_t e, int64_t s) {
  return static_cast<int16_t>(std::clamp<int64_t>(e * s / 100, INT16_MIN, INT16_MAX));
}

// The one-bit model: rows of gray levels, bottom first; bits as 0/1.
std::vector<Bytes> ModelToBW(const std::vector<Bytes>& gray, int64_t s) {
  const int w = static_cast<int>(gray[0].size());
  // One guard cell on either side lets the first pixel read e[-1] and the last one e[w] without a
  // bounds test. The cells outlive the row loop, which is how errors reach the next row.
  std::vector<int16_t> cells(w + 2, 0);
  int16_t* e = cells.data() + 1;
  std::vector<Bytes> out;
  for (const Bytes& row : gray) {
    Bytes bits(w);
    // The error within a row starts afresh, so nothing flows from the end of one row into the
    // start of the next except through the cells.
    int64_t carry = 0;
    for (int x = 0; x < w; ++x) {
      // The previous pixel's error is stored one step late. Until then e[x - 1] still holds the
      // value of the row before, which this pixel needs with weight 1, so it must be read into
      // behind before it is overwritten.
      const int16_t d = Stored(carry, s);
      const int32_t behind = e[x - 1];
      e[x - 1] = d;
      // The weights 1, 5, 7 and 3 add up to 16 and the sum is divided once, toward zero. In a
      // first row of 128 the pixels give 128 (white, error -127), (2048 - 889) / 16 = 72 (black,
      // error 72) and (2048 + 504) / 16 = 159 (white).
      const int32_t v = (16 * row[x] + behind + 5 * e[x] + 7 * d + 3 * e[x + 1]) / 16;
      bits[x] = v >= 128;
      // v is used unclamped, unlike in the paletted model: it may lie outside 0 to 255, and its
      // whole distance to the chosen level becomes the error.
      carry = v >= 128 ? v - 255 : v;
    }
    // Each step stores only its predecessor's error, so the last pixel's is still pending here.
    // Without this line the next row would read a value from two rows back in that cell.
    e[w - 1] = Stored(carry, s);
    out.push_back(bits);
  }
  return out;
}

// The paletted model: rows of (R, G, B), serpentine, the exact nearest entry.
std::vector<Bytes> ModelToPalette(const std::vector<std::vector<std::array<int, 3>>>& rgb,
                                  const RGBDATA* entries, int count, int64_t s) {
  const int w = static_cast<int>(rgb[0].size());
  // Three runs of w + 2 cells lie end to end, in the order blue, green, red, each with its own
  // guard cell at both ends.
  std::vector<int16_t> cells(3 * (w + 2), 0);
  std::vector<Bytes> out;
  for (size_t k = 0; k < rgb.size(); ++k) {
    // Even rows run left to right and odd rows right to left. Neighbours are addressed through t,
    // so the weights are mirrored along with the direction.
    const int t = k & 1 ? -1 : 1;
    Bytes row(w);
    int carry[3] = {0, 0, 0};
    for (int n = 0; n < w; ++n) {
      // In a row of 300 pixels walked backward, n = 0 is x = 299, and the cell behind it is then
      // the guard at e[300].
      const int x = t > 0 ? n : w - 1 - n;
      const int u[3] = {rgb[k][x][2], rgb[k][x][1], rgb[k][x][0]};  // B, G, R
      int v[3];
      for (int c = 0; c < 3; ++c) {
        int16_t* e = cells.data() + c * (w + 2) + 1;
        const int16_t d = Stored(carry[c], s);
        const int32_t behind = e[x - t];
        e[x - t] = d;
        // Clamping before the search means the carried error is measured from a value in 0 to 255.
        // Leaving it out would change both the chosen entry and the error passed on.
        v[c] = std::clamp((16 * u[c] + behind + 5 * e[x] + 7 * d + 3 * e[x + t]) / 16, 0, 255);
      }
      int best = 0, bestDistance = INT_MAX;
      for (int i = 0; i < count; ++i) {
        const int db = entries[i].blue - v[0], dg = entries[i].green - v[1],
                  dr = entries[i].red - v[2];
        const int dist = db * db + dg * dg + dr * dr;
        // The strict comparison keeps the lowest index when entries are equally near or identical.
        if (dist < bestDistance) best = i, bestDistance = dist;
      }
      row[x] = static_cast<uint8_t>(best);
      carry[0] = v[0] - entries[best].blue;
      carry[1] = v[1] - entries[best].green;
      carry[2] = v[2] - entries[best].red;
    }
    // The pixel whose error is still pending is the last one visited, which is the left end of a
    // backward row.
    const int last = t > 0 ? w - 1 : 0;
    for (int c = 0; c < 3; ++c) cells[c * (w + 2) + 1 + last] = Stored(carry[c], s);
    out.push_back(row);
  }
  return out;
}

class FloydSteinbergTest : public qmkrip_test::TiledTest {
 protected:
  // Tests that force a CPU count may leave it set, also when an ASSERT ends them early, so it is
  // put back to 0 here before the next test runs.
  void TearDown() override {
    SetForcedCPUCount(0);
    qmkrip_test::TiledTest::TearDown();
  }
  // Rows of the area (x, y, w, h) of a one-bit image as 0/1 values.
  static std::vector<Bytes> BitsOf(_RIMAGE* image, int x, int y, int w, int h) {
    const Bytes px = ReadImagePixels(image);
    // Rows are packed to whole bytes without further padding, so 1720 pixels take 215 bytes.
    const int bpl = (image->width + 7) / 8;
    std::vector<Bytes> rows;
    for (int k = 0; k < h; ++k) {
      Bytes row(w);
      for (int i = 0; i < w; ++i) {
        const int xx = x + i;
        // The leftmost pixel sits in the highest bit: column 11 is in byte 1, shifted down by 4.
        row[i] = (px[size_t(y + k) * bpl + xx / 8] >> (7 - xx % 8)) & 1;
      }
      rows.push_back(row);
    }
    return rows;
  }
  // The counterpart of BitsOf for one byte per pixel, where a row is exactly width bytes long. It
  // returns the raw palette indices.
  static std::vector<Bytes> BytesOf(_RIMAGE* image, int x, int y, int w, int h) {
    const Bytes px = ReadImagePixels(image);
    std::vector<Bytes> rows;
    for (int k = 0; k < h; ++k) {
      const auto first = px.begin() + size_t(y + k) * image->width + x;
      rows.emplace_back(first, first + w);
    }
    return rows;
  }
};

TEST(FloydSteinbergTable, HoldsConvertersIntoOneBitAndPalettesOnly) {
  // Source classes that have a converter. The first table index is the source class and the second
  // the destination class.
  const int withEntries[] = {0, 1, 2, 4, 5, 7, 8, 11, 12};
  for (int from = 0; from < kConvertClassCount; ++from) {
    const bool listed =
        std::find(std::begin(withEntries), std::end(withEntries), from) != std::end(withEntries);
    for (int to = 0; to < kConvertClassCount; ++to) {
      const bool filled = ConvertTableFloydSteinberg[from][to] != nullptr;
      // Both directions are checked: a listed pair must have a converter, and any other pair must
      // be null, so an entry added to the table without changing this list fails.
      EXPECT_EQ(filled, listed && (to == 3 || to == 4)) << from << " -> " << to;
    }
  }
  // Presence alone would not notice swapped functions, so four entries are also pinned by address:
  // two direct converters and two that go through a temporary image.
  EXPECT_EQ(ConvertTableFloydSteinberg[0][3], &FloydSteinbergRGBToBW);
  EXPECT_EQ(ConvertTableFloydSteinberg[1][4], &FloydSteinbergViaRGBToPalette);
  EXPECT_EQ(ConvertTableFloydSteinberg[5][3], &FloydSteinbergViaGrayToBW);
  EXPECT_EQ(ConvertTableFloydSteinberg[11][4], &FloydSteinberg32ToPalette);
}

TEST_P(FloydSteinbergTest, UniformGraysGiveTheirListedPatterns) {
  TiledImagePtr src = NewImage(R_IMG_GRAY8, 40, 4);
  TiledImagePtr dst = NewImage(R_IMG_BW1, 40, 4);
  ASSERT_TRUE(src && dst);
  RSPtr rs = Diffusing();
  for (int level : {128, 64}) {
    ASSERT_TRUE(WriteImagePixels(src.get(), Bytes(40 * 4, uint8_t(level))));
    ASSERT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 0, 0, src.get(), 0, 0, 40, 4), 1);
    // All four rows are converted but only the two lowest have listed patterns.
    const std::vector<Bytes> bits = BitsOf(dst.get(), 0, 0, 40, 2);
    for (int x = 0; x < 40; ++x) {
      if (level == 128) {
        ASSERT_EQ(bits[0][x], x % 2 == 0 ? 1 : 0) << x;
        // The second row starts with 2048 - 5 * 127 + 3 * 72 = 1629, which is 101 after division
        // and black. The next pixel reaches 2700 / 16 = 168 and is white, so the pattern is the
        // first row's shifted by one.
        ASSERT_EQ(bits[1][x], x % 2 == 1 ? 1 : 0) << x;
      } else {
        // The values climb 64, 92, 104, 109 and settle at 113, never reaching 128, so the whole
        // first row stays black. Its stored errors lift every other pixel of the second row over
        // the threshold, the first time with 2567 / 16 = 160.
        ASSERT_EQ(bits[0][x], 0) << x;
        ASSERT_EQ(bits[1][x], x % 2 == 1 ? 1 : 0) << x;
      }
    }
  }
  // Converting must leave the render type in the caller's state as it was.
  EXPECT_EQ(rs->renderType, uint32_t{R_RENDER_FLOYD_STEINBERG});
}

// Sources of every layout into one bit and into a palette, across tiles,
// against the models.
TEST_P(FloydSteinbergTest, AreasAcrossTilesMatchTheModels) {
  std::mt19937 rng(9);
  // w and h are the one-bit area, pw and ph the paletted one. The first is wide and the second is
  // also tall, so that errors cross tile borders sideways and between rows.
  const int w = 1700, h = 12, pw = 300, ph = 290;
  PalettePtr palette(RIPCreatePalette(R_PAL_COLOR, 64));
  RGBDATA* entries = PaletteRGBEntries(palette.get());
  // Braced initializers are evaluated left to right, so with the fixed seed the entries are the
  // same in each run.
  for (int i = 0; i < 64; ++i) entries[i] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  PalettePtr sourcePalette(RIPCreatePalette(R_PAL_COLOR, 200));
  RGBDATA* sourceEntries = PaletteRGBEntries(sourcePalette.get());
  for (int i = 0; i < 200; ++i) sourceEntries[i] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  for (uint32_t type : {R_IMG_GRAY8, R_IMG_RGB24, R_IMG_RGBA32, R_IMG_BGRA32, R_IMG_PALETTED}) {
    for (int32_t strength : {100, 0, 60}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " strength " << strength);
      // The margins make room for the source offsets used below, (5, 2) and (7, 1).
      const int sw = std::max(w, pw) + 9, sh = std::max(h, ph) + 7;
      TiledImagePtr src =
          type == R_IMG_PALETTED
              ? Shared(TiledImagePtr(RIPCreatePalettedImageEx2(sourcePalette.get(), sw, sh, 8, 1,
                                                               3780, 3780, 1, nullptr, nullptr)))
              : NewImage(type, sw, sh);
      ASSERT_TRUE(src);
      // Read only to get a buffer of the right size; the loop below overwrites every byte.
      Bytes pixels = ReadImagePixels(src.get());
      for (size_t i = 0; i < pixels.size(); ++i) {
        // Indices stay below 200, the number of entries in the source palette. The other layouts
        // get a noisy ramp that wraps at 256.
        pixels[i] =
            type == R_IMG_PALETTED ? uint8_t(rng() % 200) : uint8_t((i * 13 / 7 + rng() % 9));
      }
      ASSERT_TRUE(WriteImagePixels(src.get(), pixels));
      const int bytes = type == R_IMG_GRAY8 || type == R_IMG_PALETTED ? 1
                        : type == R_IMG_RGB24                         ? 3
                                                                      : 4;
      const size_t bpl = size_t(sw) * bytes;
      // Gives any source pixel as red, green, blue. R_IMG_RGB24 is stored blue first like
      // R_IMG_BGRA32, and the fourth byte of the 32-bit layouts is left out because it must not
      // affect the result.
      const auto colour = [&](int x, int y) -> std::array<int, 3> {
        const uint8_t* p = &pixels[size_t(y) * bpl + size_t(x) * bytes];
        switch (type) {
          case R_IMG_GRAY8: return {p[0], p[0], p[0]};
          case R_IMG_RGB24:
          case R_IMG_BGRA32: return {p[2], p[1], p[0]};
          case R_IMG_RGBA32: return {p[0], p[1], p[2]};
          default: {
            const RGBDATA& e = sourceEntries[p[0]];
            return {e.red, e.green, e.blue};
          }
        }
      };
      RSPtr rs = Diffusing(strength);
      // One bit: rows spanning three destination tiles.
      TiledImagePtr bw = NewImage(R_IMG_BW1, w + 20, h + 5);
      ASSERT_TRUE(bw);
      // Column 11 is not on a byte boundary, so the converter also has to start and end inside a
      // byte without shifting the row.
      ASSERT_EQ(RIPConvertImageToImage(rs.get(), bw.get(), 11, 3, src.get(), 5, 2, w, h), 1);
      std::vector<Bytes> gray;
      for (int k = 0; k < h; ++k) {
        Bytes row(w);
        for (int i = 0; i < w; ++i) {
          const auto c = colour(5 + i, 2 + k);
          // Colours become gray with the weights 3, 6 and 1 over 10, rounded down. Another
          // rounding would move pixels near 128 and, through the diffusion, many after them.
          row[i] = type == R_IMG_GRAY8 ? uint8_t(c[0]) : uint8_t((3 * c[0] + 6 * c[1] + c[2]) / 10);
        }
        gray.push_back(row);
      }
      EXPECT_EQ(BitsOf(bw.get(), 11, 3, w, h), ModelToBW(gray, strength));
      // A palette: rows walked in both directions across tiles.
      TiledImagePtr pal = Shared(TiledImagePtr(RIPCreatePalettedImageEx2(
          palette.get(), pw + 10, ph + 10, 8, 1, 3780, 3780, 1, nullptr, nullptr)));
      ASSERT_TRUE(pal);
      ASSERT_EQ(RIPConvertImageToImage(rs.get(), pal.get(), 4, 6, src.get(), 7, 1, pw, ph), 1);
      std::vector<std::vector<std::array<int, 3>>> rgb;
      for (int k = 0; k < ph; ++k) {
        std::vector<std::array<int, 3>> row;
        // Uses the same source offset (7, 1) as the conversion above; the two must be changed
        // together.
        for (int i = 0; i < pw; ++i) row.push_back(colour(7 + i, 1 + k));
        rgb.push_back(row);
      }
      EXPECT_EQ(BytesOf(pal.get(), 4, 6, pw, ph), ModelToPalette(rgb, entries, 64, strength));
    }
  }
}

TEST_P(FloydSteinbergTest, ConverterGrayTruncatesAndStrengthZeroThresholds) {
  // Greens of 213 and 214 have the grays 127 and 128; the reds, greens,
  // blues and white of the listed grays fall on either side of 128.
  const std::vector<std::array<int, 3>> colours = {{0, 213, 0},   {0, 214, 0},  {255, 0, 0},
                                                   {0, 255, 0},   {0, 0, 255},  {255, 255, 255},
                                                   {200, 0, 200}, {0, 128, 255}};
  const int n = static_cast<int>(colours.size());
  TiledImagePtr src = NewImage(R_IMG_RGB24, n, 1);
  TiledImagePtr dst = NewImage(R_IMG_BW1, n, 1);
  ASSERT_TRUE(src && dst);
  Bytes px;
  for (const auto& c : colours) px.insert(px.end(), {uint8_t(c[2]), uint8_t(c[1]), uint8_t(c[0])});
  ASSERT_TRUE(WriteImagePixels(src.get(), px));
  // With strength 0 the stored errors are all 0, so each pixel is compared with 128 on its own and
  // its bit shows the gray value directly: 6 * 213 / 10 = 127 is black and 6 * 214 / 10 = 128 is
  // white.
  RSPtr rs = Diffusing(0);
  ASSERT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 0, 0, src.get(), 0, 0, n, 1), 1);
  // 127, 128, 76, 153, 25, 255, 80, 102.
  EXPECT_EQ(BitsOf(dst.get(), 0, 0, n, 1)[0], (Bytes{0, 1, 0, 1, 0, 1, 0, 0}));
}

TEST_P(FloydSteinbergTest, ThirtyTwoBitOrdersAgreeAndTwoStepsMatchTheirSecondStep) {
  std::mt19937 rng(4);
  PalettePtr palette(RIPCreatePalette(R_PAL_COLOR, 32));
  RGBDATA* e = PaletteRGBEntries(palette.get());
  for (int i = 0; i < 32; ++i) e[i] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  TiledImagePtr rgba = NewImage(R_IMG_RGBA32, 300, 200);
  TiledImagePtr bgra = NewImage(R_IMG_BGRA32, 300, 200);
  ASSERT_TRUE(rgba && bgra);
  Bytes a = ReadImagePixels(rgba.get()), b(a.size());
  for (size_t i = 0; i < a.size(); i += 4) {
    // The fourth bytes differ between the two images, 9 against 200, so a converter that let them
    // into the result would break the comparison below.
    a[i] = uint8_t(rng()), a[i + 1] = uint8_t(rng()), a[i + 2] = uint8_t(rng()), a[i + 3] = 9;
    b[i] = a[i + 2], b[i + 1] = a[i + 1], b[i + 2] = a[i], b[i + 3] = 200;
  }
  ASSERT_TRUE(WriteImagePixels(rgba.get(), a));
  ASSERT_TRUE(WriteImagePixels(bgra.get(), b));
  RSPtr rs = Diffusing();
  Bytes results[2];
  int slot = 0;
  for (_RIMAGE* src : {rgba.get(), bgra.get()}) {
    TiledImagePtr dst = Shared(TiledImagePtr(
        RIPCreatePalettedImageEx2(palette.get(), 300, 200, 8, 1, 3780, 3780, 1, nullptr, nullptr)));
    ASSERT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 0, 0, src, 0, 0, 300, 200), 1);
    results[slot++] = ReadImagePixels(dst.get());
  }
  EXPECT_EQ(results[0], results[1]);

  // Lab into one bit goes through a gray image, whether the first step is
  // split over two threads or not.
  TiledImagePtr lab = NewImage(R_IMG_LAB24, 420, 300);
  ASSERT_TRUE(lab);
  ASSERT_TRUE(WriteImagePixels(lab.get(), Bytes(ReadImagePixels(lab.get()).size(), 0)));
  Bytes labPixels = ReadImagePixels(lab.get());
  // The pattern repeats every 251 bytes, which is not a multiple of 3, so the three channels of a
  // pixel take on changing combinations.
  for (size_t i = 0; i < labPixels.size(); ++i) labPixels[i] = uint8_t(i * 7 % 251);
  ASSERT_TRUE(WriteImagePixels(lab.get(), labPixels));
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, 420, 300);
  TiledImagePtr viaGray = NewImage(R_IMG_BW1, 420, 300);
  ASSERT_TRUE(gray && viaGray);
  // The reference does the two steps by hand with the same render state: Lab to gray, then gray to
  // one bit.
  ASSERT_EQ(RIPConvertImageToImage(rs.get(), gray.get(), 0, 0, lab.get(), 0, 0, 420, 300), 1);
  ASSERT_EQ(RIPConvertImageToImage(rs.get(), viaGray.get(), 0, 0, gray.get(), 0, 0, 420, 300), 1);
  // The result must not depend on how the first step is divided. The loop leaves the count forced
  // at 2, and TearDown resets it.
  for (int workers : {1, 2}) {
    SetForcedCPUCount(workers);
    TiledImagePtr direct = NewImage(R_IMG_BW1, 420, 300);
    ASSERT_TRUE(direct);
    ASSERT_EQ(RIPConvertImageToImage(rs.get(), direct.get(), 0, 0, lab.get(), 0, 0, 420, 300), 1);
    EXPECT_EQ(ReadImagePixels(direct.get()), ReadImagePixels(viaGray.get())) << workers;
  }
}

// The progress callback is a plain function, so its count is kept here and has to be set to 0
// before a call that checks it.
int reports = 0;
int CountThenCancel(unsigned position, unsigned total, unsigned long long cancelAt) {
  ++reports;
  (void)total;
  // A zero result asks the converter to stop. With cancelAt 1 the report at position 0 lets it go
  // on and the next one, at position 1 or more, cancels.
  return position == 0 || position < cancelAt;
}

TEST_P(FloydSteinbergTest, FrameReportsAndStopsOnCancel) {
  TiledImagePtr src = NewImage(R_IMG_GRAY8, 64, 100);
  TiledImagePtr dst = NewImage(R_IMG_BW1, 64, 100);
  ASSERT_TRUE(src && dst);
  ASSERT_TRUE(WriteImagePixels(src.get(), Bytes(64 * 100, 200)));
  RSPtr rs = Diffusing();
  rs->progressProc = CountThenCancel;
  rs->progressData = 1;  // cancels at the first report after the start
  reports = 0;
  // An area without rows still succeeds and makes exactly one report.
  EXPECT_EQ(FloydSteinbergGrayToBW(rs.get(), dst.get(), 0, 0, 64, 0, src.get(), 0, 0), 1);
  EXPECT_EQ(reports, 1);  // (0, 0)
  // The same call with 100 rows gets a later report, is cancelled by it and returns 0.
  EXPECT_EQ(FloydSteinbergGrayToBW(rs.get(), dst.get(), 0, 0, 64, 100, src.get(), 0, 0), 0);
  // The rows before the cancelling report were converted, the rest not.
  const std::vector<Bytes> bits = BitsOf(dst.get(), 0, 0, 64, 100);
  EXPECT_NE(bits[0], Bytes(64, 0));
  // At a level of 200 a converted row would be mostly white, so an all-zero last row shows that
  // the converter never got there.
  EXPECT_EQ(bits[99], Bytes(64, 0));
  // Rows outside an image fail.
  EXPECT_EQ(FloydSteinbergGrayToBW(nullptr, dst.get(), 0, 0, 64, 101, src.get(), 0, 0), 0);
  EXPECT_EQ(FloydSteinbergGrayToBW(nullptr, nullptr, 0, 0, 64, 10, src.get(), 0, 0), 0);
  // A destination palette without a lookup fails before writing.
  TiledImagePtr untouched = NewImage(R_IMG_BW1, 64, 100);
  // A one-bit image stands in as the destination that has no lookup.
  EXPECT_EQ(FloydSteinbergGrayToPalette(nullptr, untouched.get(), 0, 0, 64, 10, src.get(), 0, 0),
            0);
  // The comparison is with a newly created image, so the test does not depend on what a new image
  // contains.
  EXPECT_EQ(BitsOf(untouched.get(), 0, 0, 64, 10),
            BitsOf(NewImage(R_IMG_BW1, 64, 100).get(), 0, 0, 64, 10));
}

// Tests written with TEST_P run only through an instantiation of their suite.
QMKRIP_INSTANTIATE_TILED_SHARED(FloydSteinbergTest);

}  // namespace
