// The fixed palettes' index arithmetic, four-bit index rows and the
// paletted-source row kernels, called directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/library_session.h"
#include "convert/fixed_palettes.h"
#include "convert/paletted_rows.h"
#include "core/rowkernels/system_palette.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct PaletteDeleter {
  void operator()(__RPALETTE* p) const { RIPDestroyPalette(p); }
};
using PalettePtr = std::unique_ptr<__RPALETTE, PaletteDeleter>;

PalettePtr ColorPalette(const std::vector<Bytes>& bgr) {
  PalettePtr p(RIPCreatePalette(R_PAL_COLOR, static_cast<int16_t>(bgr.size())));
  if (p) {
    auto* e = reinterpret_cast<uint8_t*>(p.get() + 1);
    for (size_t i = 0; i < bgr.size(); ++i) std::copy(bgr[i].begin(), bgr[i].end(), e + 3 * i);
  }
  return p;
}

class PaletteRowsTest : public qmkrip_test::LibraryTest {};

TEST_F(PaletteRowsTest, FixedPalettesAreIndexedByArithmetic) {
  uint32_t table[511];
  uint32_t* squares = table + 255;
  FillSquaresTable(squares);
  EXPECT_EQ(squares[-255], 65025u);
  EXPECT_EQ(squares[3], 9u);
  EXPECT_EQ(Nearest16ColorIndex(squares, 64, 0, 0), 1);
  EXPECT_EQ(Nearest16ColorIndex(squares, 200, 200, 200), 8);
  EXPECT_EQ(Nearest16ColorIndex(squares, 255, 255, 255), 15);
  EXPECT_EQ(Nearest16ColorIndex(squares, 0, 0, 0), 0);
  EXPECT_EQ(Nearest16ColorIndex(nullptr, 0, 0, 255), 12);

  PalettePtr system(RIPCreatePalette(R_PAL_SYSTEM, 236));
  ASSERT_TRUE(system);
  const Bytes gray{0, 7, 255};
  Bytes out(3);
  MapGrayToPaletteIndices(out.data(), system.get(), gray.data(), 3);
  EXPECT_EQ(out, (Bytes{0, 217, 215}));
  // Any other palette: the nearest entry, lowest index on ties.
  PalettePtr pal = ColorPalette({{10, 10, 10}, {200, 200, 200}, {200, 200, 200}});
  MapGrayToPaletteIndices(out.data(), pal.get(), gray.data(), 3);
  EXPECT_EQ(out, (Bytes{0, 0, 1}));
  MapGrayToPaletteIndices(out.data(), nullptr, gray.data(), 3);
  EXPECT_EQ(out, (Bytes{0, 0, 0}));
}

TEST_F(PaletteRowsTest, FourBitRowsExpandAndRemap) {
  PalettePtr pal = ColorPalette({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  const Bytes nibbles{0x12, 0x0F};
  Bytes bgr(9);
  // From the low nibble: 2, then 0, then 15 (beyond the count: entry 0).
  Map4BitIndicesToBGR(bgr.data(), nibbles.data(), 4, pal.get(), 3);
  EXPECT_EQ(bgr, (Bytes{7, 8, 9, 1, 2, 3, 1, 2, 3}));

  uint8_t low[16], high[16];
  PalettePtr sixteen(RIPCreatePalette(R_PAL_16COLOR, 16));
  PalettePtr src = ColorPalette({{0, 0, 0}, {255, 255, 255}, {0, 0, 128}});
  BuildNibbleRemapTables(low, high, src.get(), sixteen.get());
  EXPECT_EQ(low[0], 0);
  EXPECT_EQ(low[1], 15);
  EXPECT_EQ(low[2], 1);
  EXPECT_EQ(high[1], 0xF0);
  EXPECT_EQ(low[3], 0);  // beyond the source count

  for (int i = 0; i < 16; ++i)
    low[i] = static_cast<uint8_t>(15 - i), high[i] = static_cast<uint8_t>((15 - i) << 4);
  // Two pixels from offset 0 to offset 4: the low nibble of byte 0 and the
  // high nibble of byte 1 only.
  Bytes dst{0xAB, 0xCD};
  const Bytes s{0x12};
  RemapPal4Nibbles(dst.data(), 4, s.data(), 0, 2, low, high);
  EXPECT_EQ(dst, (Bytes{0xAE, 0xDD}));
  // Equal offsets: whole bytes, single nibbles at the ends.
  dst = {0xAB, 0xCD, 0xEF};
  const Bytes s3{0x12, 0x34, 0x56};
  RemapPal4Nibbles(dst.data(), 4, s3.data(), 4, 4, low, high);
  EXPECT_EQ(dst, (Bytes{0xAD, 0xCB, 0xAF}));
}

TEST_F(PaletteRowsTest, PalettedRowsReadTheirEntries) {
  PalettePtr pal = ColorPalette({{10, 20, 30}, {0, 0, 255}});
  _RIMAGE image{};
  image.palette = pal.get();
  image.bitsPerPlane = 8;
  const Bytes idx{0, 2, 1};  // 2 equals the count: entry 0
  Bytes rgba(12);
  ASSERT_EQ(ConvertPalettedToRGBA(nullptr, rgba.data(), 12, &image, idx.data(), 3, 0, 3, 1), 1);
  EXPECT_EQ(rgba, (Bytes{30, 20, 10, 255, 30, 20, 10, 255, 255, 0, 0, 255}));
  Bytes gray(3), gray16(6);
  ASSERT_EQ(ConvertPalettedToGray(nullptr, gray.data(), 3, &image, idx.data(), 3, 0, 3, 1), 1);
  EXPECT_EQ(gray[2], 76);
  ASSERT_EQ(ConvertPalettedToGray16(nullptr, gray16.data(), 6, &image, idx.data(), 3, 0, 3, 1), 1);
  EXPECT_EQ(gray16[4] | gray16[5] << 8, 76 * 257);
  // A 1-bit row at offset 7 continues with bit 7 of the next byte.
  image.bitsPerPlane = 1;
  const Bytes bits{0x01, 0x40};
  Bytes bgr(9);
  ASSERT_EQ(ConvertPalettedToRGB(nullptr, bgr.data(), 9, &image, bits.data(), 2, 7, 3, 1), 1);
  EXPECT_EQ(bgr, (Bytes{0, 0, 255, 10, 20, 30, 0, 0, 255}));
  // A 4-bit row from the low nibble with width 3: low(0), high(1), low(1).
  image.bitsPerPlane = 4;
  const Bytes nibbles{0x01, 0x10};
  ASSERT_EQ(ConvertPalettedToBGRA(nullptr, rgba.data(), 12, &image, nibbles.data(), 2, 4, 3, 1), 1);
  EXPECT_EQ(rgba, (Bytes{0, 0, 255, 255, 0, 0, 255, 255, 10, 20, 30, 255}));
  // Other depths and missing images give 0.
  image.bitsPerPlane = 2;
  Bytes untouched(6, 0x5A);
  EXPECT_EQ(ConvertPalettedToRGB48(nullptr, untouched.data(), 6, &image, idx.data(), 3, 0, 1, 1),
            0);
  EXPECT_EQ(untouched, Bytes(6, 0x5A));
  EXPECT_EQ(ConvertPalettedToRGB(nullptr, untouched.data(), 6, nullptr, idx.data(), 3, 0, 1, 1), 0);
  // No palette: black.
  image.bitsPerPlane = 8;
  image.palette = nullptr;
  ASSERT_EQ(ConvertPalettedToRGB(nullptr, bgr.data(), 9, &image, idx.data(), 3, 0, 3, 1), 1);
  EXPECT_EQ(bgr, Bytes(9, 0));
}

}  // namespace
