// The shared lookup tables built by RIPInitialize.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "common/library_session.h"
#include "core/startup/tables.h"

namespace {

using qmkrip_test::LibraryTest;

using TablesTest = LibraryTest;

TEST_F(TablesTest, Div255TableAnchors) {
  const uint8_t* t = Div255Table;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0], 0);
  // The table neither truncates nor rounds throughout: 254 / 255 = 0.996 gives 0, while 509 / 255
  // = 1.996 gives 2.
  EXPECT_EQ(t[254], 0);
  EXPECT_EQ(t[255], 1);
  EXPECT_EQ(t[509], 2);
  // Around the middle, 127.498 gives 127 and 127.502 gives 128. The two indices add up to 65025
  // and their results to 255, the symmetry tested below.
  EXPECT_EQ(t[32512], 127);
  EXPECT_EQ(t[32513], 128);
  EXPECT_EQ(t[65024], 255);
  // 65025 = 255 * 255 is the largest product of two bytes.
  EXPECT_EQ(t[65025], 255);
}

TEST_F(TablesTest, Div255TableIsExactOnMultiplesAndSymmetric) {
  const uint8_t* t = Div255Table;
  for (int v = 0; v <= 255; ++v) EXPECT_EQ(t[255 * v], v) << v;
  // A blend of inverted values inverted back equals the blend of the values.
  for (int x = 0; x <= 65025; ++x) ASSERT_EQ(t[x], 255 - t[65025 - x]) << x;
}

TEST_F(TablesTest, Div255TableStaysWithinOneOfTheTrueQuotient) {
  const uint8_t* t = Div255Table;
  for (int a = 0; a <= 255; ++a) {
    for (int b = 0; b <= 255; ++b) {
      const double exact = a * b / 255.0;
      // The bound has to be 1 and not 0.5, since 254 * 1 is stored as 0, which is off by 0.996.
      ASSERT_LT(std::fabs(t[a * b] - exact), 1.0) << a << " * " << b;
    }
  }
}

TEST_F(TablesTest, SoftLightTables) {
  const uint8_t* square = SoftLightTables[0];
  const uint8_t* root = SoftLightTables[1];
  EXPECT_EQ(square[16], 1);
  EXPECT_EQ(square[128], 64);
  EXPECT_EQ(square[255], 255);
  EXPECT_EQ(root[0], 0);
  // These entries are 255 * sqrt(i / 255) cut down, not rounded: index 1 gives 15.97 and holds 15,
  // index 64 gives 127.75 and holds 127.
  EXPECT_EQ(root[1], 15);
  EXPECT_EQ(root[64], 127);
  EXPECT_EQ(root[128], 180);
  EXPECT_EQ(root[255], 255);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(square[i], Div255Table[i * i]) << i;
}

TEST_F(TablesTest, CoverageTableOfFilterWidthOne) {
  const uint8_t* t = AACoverageTable1;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0], 255);
  EXPECT_EQ(t[128], 141);
  EXPECT_EQ(t[294], 15);
  // This table levels off at 14, while the one of width two goes down to 0.
  for (int i = 295; i < kAACoverageTable1Size; ++i) EXPECT_EQ(t[i], 14) << i;
  for (int i = 1; i < kAACoverageTable1Size; ++i) EXPECT_LE(t[i], t[i - 1]) << i;
}

TEST_F(TablesTest, CoverageTableOfFilterWidthTwo) {
  const uint8_t* t = AACoverageTable2;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0], 255);
  EXPECT_EQ(t[255], 128);
  EXPECT_EQ(t[256], 127);
  EXPECT_EQ(t[422], 1);
  for (int i = 423; i < kAACoverageTable2Size; ++i) EXPECT_EQ(t[i], 0) << i;
  for (int i = 1; i < kAACoverageTable2Size; ++i) EXPECT_LE(t[i], t[i - 1]) << i;
}

TEST_F(TablesTest, BitCountTables) {
  const uint8_t* t = BitCountTables;
  ASSERT_NE(t, nullptr);
  // One block of bytes holds all the tables: bit counts at 0, reversed bytes at 256, four pair
  // counts per byte at 512, four nibble entries per byte at 1536, and the 32-bit highest-bit table
  // at 2560.
  ASSERT_EQ(BitCountHighestBit, reinterpret_cast<const int32_t*>(t + 2560));
  EXPECT_EQ(t[0x00], 0);
  EXPECT_EQ(t[0xFF], 8);
  EXPECT_EQ(t[0xA5], 4);
  EXPECT_EQ(t[256 + 0x01], 0x80);
  EXPECT_EQ(t[256 + 0xF0], 0x0F);
  EXPECT_EQ(t[256 + 0xA5], 0xA5);
  // Bit pairs of 0b11'10'01'00 and nibbles of 0xE1.
  EXPECT_EQ(t[512 + 4 * 0xE4 + 0], 2);
  // Pairs are counted from the top of the byte: 11 has two set bits, 10 and 01 have one each, 00
  // has none.
  EXPECT_EQ(t[512 + 4 * 0xE4 + 1], 1);
  EXPECT_EQ(t[512 + 4 * 0xE4 + 2], 1);
  EXPECT_EQ(t[512 + 4 * 0xE4 + 3], 0);
  EXPECT_EQ(t[1536 + 4 * 0xE1 + 0], 3);
  EXPECT_EQ(t[1536 + 4 * 0xE1 + 1], 1);
  // A byte has just two nibbles, so the last two entries of this group are 0.
  EXPECT_EQ(t[1536 + 4 * 0xE1 + 2], 0);
  EXPECT_EQ(t[1536 + 4 * 0xE1 + 3], 0);
  EXPECT_EQ(BitCountHighestBit[0], -1);
  EXPECT_EQ(BitCountHighestBit[1], 0);
  EXPECT_EQ(BitCountHighestBit[0x80], 7);
  EXPECT_EQ(BitCountHighestBit[0xFF], 7);
  for (int b = 1; b < 256; ++b) {
    const int high = BitCountHighestBit[b];
    // The shift leaves exactly 1 only for the topmost set bit: 0x50 >> 6 is 1, but 0x50 >> 4 is 5.
    ASSERT_TRUE(high >= 0 && (b >> high) == 1) << b;
    ASSERT_EQ(t[256 + t[256 + b]], b) << b;  // reversing twice gives the value back
  }
}

}  // namespace
