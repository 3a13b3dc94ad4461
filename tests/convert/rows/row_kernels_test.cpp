// Row kernels: one-bit runs and packing, system-palette indices, CMYK rows.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/palette/palette_internal.h"
#include "core/rowkernels/bw_rows.h"
#include "core/rowkernels/cmyk_rows.h"
#include "core/rowkernels/system_palette.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/palette.h"

namespace {

using Row = std::array<uint8_t, 4>;

// Bit j of a row, most significant bit first.
bool Bit(const uint8_t* row, int j) { return row[j / 8] & (0x80 >> (j % 8)); }

TEST(SetBWBitRun, Examples) {
  Row row{};
  // Bits 5 to 13 are set: the low three bits of byte 0 give 0x07 and the top six of byte 1 give
  // 0xFC.
  SetBWBitRun(row.data(), 5, 9, 1);
  EXPECT_EQ(row, (Row{0x07, 0xFC, 0x00, 0x00}));

  row = {};
  SetBWBitRun(row.data(), 10, 3, 1);  // bits 5, 4 and 3 of byte 1
  EXPECT_EQ(row, (Row{0x00, 0x38, 0x00, 0x00}));

  row = {0xFF, 0xFF, 0xFF, 0xFF};
  // Bits 3 to 24 are cleared, so byte 0 keeps its top three bits and byte 3 loses just its top
  // one.
  SetBWBitRun(row.data(), 3, 22, 0);
  EXPECT_EQ(row, (Row{0xE0, 0x00, 0x00, 0x7F}));

  row = {0x5A, 0x5A, 0x5A, 0x5A};
  // An empty run, a negative count and a negative start must each write nothing. The last is not
  // clipped to bits 0 to 2, which would turn 0x5A into 0xFA.
  SetBWBitRun(row.data(), 7, 0, 1);
  SetBWBitRun(row.data(), 7, -4, 1);
  SetBWBitRun(row.data(), -1, 4, 1);
  EXPECT_EQ(row, (Row{0x5A, 0x5A, 0x5A, 0x5A}));
}

TEST(SetBWBitRun, ChangesExactlyItsBits) {
  for (int first = 0; first < 16; ++first) {
    for (int n = 0; first + n <= 32; ++n) {
      for (int set : {0, 1}) {
        // The row starts as the opposite of the value written, so a missed bit and a stray bit
        // both show up.
        Row row = set ? Row{0x00, 0x00, 0x00, 0x00} : Row{0xFF, 0xFF, 0xFF, 0xFF};
        const Row before = row;
        SetBWBitRun(row.data(), first, n, set);
        for (int j = 0; j < 32; ++j) {
          const bool inRun = j >= first && j < first + n;
          ASSERT_EQ(Bit(row.data(), j), inRun ? set != 0 : Bit(before.data(), j))
              << "first " << first << " n " << n << " bit " << j;
        }
      }
    }
  }
}

TEST(PackGrayToBWBits, ThresholdAndNeighbours) {
  // 127 and 128 sit on either side of the threshold: 127 packs to 0 and 128 to 1.
  const uint8_t src[12] = {127, 128, 0, 255, 200, 10, 130, 140, 1, 250, 128, 127};
  for (int offset = 0; offset < 8; ++offset) {
    for (int n = 0; n <= 12; ++n) {
      // Both fills are needed: over 0xFF dark pixels must clear their bits, over 0x00 light ones
      // must set them.
      for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        Row row{fill, fill, fill, fill};
        PackGrayToBWBits(row.data(), offset, src, n);
        for (int j = 0; j < 32; ++j) {
          const bool inRun = j >= offset && j < offset + n;
          const bool want = inRun ? src[j - offset] >= 128 : fill != 0;
          ASSERT_EQ(Bit(row.data(), j), want) << "offset " << offset << " n " << n << " bit " << j;
        }
      }
    }
  }
}

TEST(RGBToSystemPaletteIndex, GraysAndCube) {
  // Equal components go to black at 0, white at 215 or the ramp 216 to 235. Others round to six
  // levels a channel, as 36r + 6g + b: (30, 100, 255) gives levels 1, 2, 5 and so 53. The 25 and
  // 26 pair straddles a rounding edge, and out-of-range values clamp first.
  const struct {
    int r, g, b;
    int index;
  } cases[] = {
      {0, 0, 0, 0},         {1, 1, 1, 216},       {13, 13, 13, 217}, {248, 248, 248, 235},
      {249, 249, 249, 215}, {255, 255, 255, 215}, {-3, -3, -3, 0},   {300, 300, 300, 215},
      {30, 100, 255, 53},   {255, 0, 0, 180},     {25, 26, 0, 6},    {-40, 0, 400, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RGBToSystemPaletteIndex(c.r, c.g, c.b), c.index) << c.r << "," << c.g << "," << c.b;
  }
  // Every cube colour maps to its own entry of the system palette.
  std::vector<RGBDATA> system(kSystemPaletteSize);
  // The call gets a pointer without a size, so the vector must already have its full length.
  FillSystemPalette(system.data());
  for (int i = 0; i < 216; ++i) {
    const RGBDATA& e = system[i];
    if (e.red == e.green && e.green == e.blue) continue;  // grays go to the gray ramp
    EXPECT_EQ(RGBToSystemPaletteIndex(e.red, e.green, e.blue), i);
  }
}

TEST(ConvertCMYKRows, IntoEachRGBLayout) {
  // White, black and full cyan.
  const uint8_t cmyk[12] = {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0};
  const ColorSystem::ColorContext& context = ColorSystem::ColorContext::GetActiveColorContext();
  uint8_t rgb[9] = {};
  // With a single row the strides of 0 do not matter. Cyan has no red, so its zero comes last here
  // but first in RGBA.
  ASSERT_EQ(ConvertCMYKRowsToRGB(context, rgb, 0, cmyk, 0, 3, 1), 1);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 9),
            (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 255, 255, 0}));  // B, G, R
  uint8_t rgba[12] = {};
  ASSERT_EQ(ConvertCMYKRowsToRGBA(context, rgba, 0, cmyk, 0, 3, 1), 1);
  EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 12),
            (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255, 0, 255, 255, 255}));
  uint8_t bgra[12] = {};
  ASSERT_EQ(ConvertCMYKRowsToBGRA(context, bgra, 0, cmyk, 0, 3, 1), 1);
  EXPECT_EQ(std::vector<uint8_t>(bgra, bgra + 12),
            (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 255}));

  // Two rows with strides; a negative width fails.
  uint8_t two[2][8] = {};
  const uint8_t src[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 255}};
  // Strides count bytes: the destination rows are 8 apart although one pixel fills 3.
  ASSERT_EQ(ConvertCMYKRowsToRGB(context, two[0], 8, src[0], 4, 1, 2), 1);
  EXPECT_EQ(two[0][0], 255);
  EXPECT_EQ(two[1][0], 0);
  EXPECT_EQ(ConvertCMYKRowsToRGB(context, rgb, 0, cmyk, 0, -1, 1), 0);
}

}  // namespace
