// The index remapping rows: runs at every bit and nibble offset change only
// their own bits and nibbles.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "convert/remap_rows.h"
#include "qmkrip/render_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

int Bit(const Bytes& row, int n) { return (row[n / 8] >> (7 - n % 8)) & 1; }
int Nibble(const Bytes& row, int n) { return n % 2 ? row[n / 2] & 15 : row[n / 2] >> 4; }

TEST(RemapRows, OneBitRunsTouchOnlyTheirBits) {
  // Both indices 1: the run is set, the bits around it stay.
  Bytes d{0x00, 0x00};
  const Bytes s{0x00, 0x00};
  ASSERT_EQ(RemapPal1ToPal1(nullptr, d.data(), 6, 2, s.data(), 0, 2, 3, 1, 1, 1), 1);
  EXPECT_EQ(d, (Bytes{0x03, 0x80}));
  d = {0xFF, 0xFF};
  ASSERT_EQ(RemapPal1ToPal1(nullptr, d.data(), 6, 2, s.data(), 0, 2, 3, 1, 0, 0), 1);
  EXPECT_EQ(d, (Bytes{0xFC, 0x7F}));

  // Every offset pair against a per-pixel model, for the four one-bit ops
  // and the 4- and 8-bit sources into one bit.
  std::mt19937 rng(1);
  Bytes src(16), table(256);
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  for (auto& t : table) t = rng() & 1;
  for (int so = 0; so < 8; ++so) {
    for (int dof = 0; dof < 8; ++dof) {
      for (int w : {1, 3, 9, 17}) {
        for (int op = 0; op < 4; ++op) {
          Bytes dst(4), before;
          for (auto& b : dst) b = static_cast<uint8_t>(rng());
          before = dst;
          ASSERT_EQ(RemapPal1ToPal1(nullptr, dst.data(), dof, 4, src.data(), so, 4, w, 1, op & 1,
                                    op >> 1),
                    1);
          for (int n = 0; n < 32; ++n) {
            const bool inRun = n >= dof && n < dof + w;
            const int value = Bit(src, so + n - dof) ? op >> 1 : op & 1;
            ASSERT_EQ(Bit(dst, n), inRun ? value : Bit(before, n))
                << so << " " << dof << " " << w << " op " << op << " bit " << n;
          }
        }
        for (int nib : {0, 4}) {
          Bytes dst(4), before;
          for (auto& b : dst) b = static_cast<uint8_t>(rng());
          before = dst;
          ASSERT_EQ(
              RemapPal4ToPal1(nullptr, dst.data(), dof, 4, src.data(), nib, 4, w, 1, table.data()),
              1);
          for (int n = 0; n < 32; ++n) {
            const bool inRun = n >= dof && n < dof + w;
            ASSERT_EQ(Bit(dst, n),
                      inRun ? table[Nibble(src, (nib ? 1 : 0) + n - dof)] : Bit(before, n));
          }
        }
        if (w > 8) continue;
        Bytes dst(4), before;
        for (auto& b : dst) b = static_cast<uint8_t>(rng());
        before = dst;
        ASSERT_EQ(RemapPal8ToPal1(nullptr, dst.data(), dof, 4, src.data(), 4, w, 1, table.data()),
                  1);
        for (int n = 0; n < 32; ++n) {
          const bool inRun = n >= dof && n < dof + w;
          ASSERT_EQ(Bit(dst, n), inRun ? table[src[n - dof]] : Bit(before, n));
        }
      }
    }
  }
}

TEST(RemapRows, NibbleAndByteDestinations) {
  // 8-bit into 4-bit at nibble offset 4 with width 1: one low nibble.
  Bytes d{0xAB, 0xCD};
  const Bytes idx{7, 2, 9};
  Bytes table(256);
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>((i * 3) & 15);
  ASSERT_EQ(RemapPal8ToPal4(nullptr, d.data(), 4, 2, idx.data(), 3, 1, 1, table.data()), 1);
  EXPECT_EQ(d, (Bytes{0xA5, 0xCD}));
  // Three from offset 4: low, high, low.
  d = {0xAB, 0xCD, 0xEF};
  ASSERT_EQ(RemapPal8ToPal4(nullptr, d.data(), 4, 3, idx.data(), 3, 3, 1, table.data()), 1);
  EXPECT_EQ(d, (Bytes{0xA5, 0x6B, 0xEF}));
  // 4-bit sources from the low nibble: low(0), high(1), low(1).
  const Bytes nibbles{0x12, 0x34};
  Bytes bytes(3, 0);
  Bytes t16(16);
  for (int i = 0; i < 16; ++i) t16[i] = static_cast<uint8_t>(100 + i);
  ASSERT_EQ(RemapPal4ToBytes(nullptr, bytes.data(), 3, nibbles.data(), 4, 2, 3, 1, t16.data()), 1);
  EXPECT_EQ(bytes, (Bytes{102, 103, 104}));
  // One-bit sources into nibbles and bytes; a 1-bit row at offset 7
  // continues with bit 7 of the next byte.
  const Bytes bits{0x01, 0x80};
  d = {0x00};
  ASSERT_EQ(RemapPal1ToPal4(nullptr, d.data(), 0, 1, bits.data(), 7, 2, 2, 1, 0xA, 0x5), 1);
  EXPECT_EQ(d[0], 0xAA);
  bytes.assign(3, 0);
  ASSERT_EQ(RemapPal1ToBytes(nullptr, bytes.data(), 3, bits.data(), 7, 2, 3, 1, 10, 20), 1);
  EXPECT_EQ(bytes, (Bytes{20, 20, 10}));
  ASSERT_EQ(RemapPal8ToBytes(nullptr, bytes.data(), 3, idx.data(), 3, 3, 1, table.data()), 1);
  EXPECT_EQ(bytes, (Bytes{5, 6, 11}));
  // Width 0 writes nothing and gives 1.
  d = {0x5A};
  EXPECT_EQ(RemapPal8ToPal4(nullptr, d.data(), 0, 1, idx.data(), 3, 0, 1, table.data()), 1);
  EXPECT_EQ(RemapPal1ToPal1(nullptr, d.data(), 0, 1, bits.data(), 0, 1, 0, 1, 1, 1), 1);
  EXPECT_EQ(d[0], 0x5A);
}

int Cancel(unsigned, unsigned, unsigned long long) { return 0; }

TEST(RemapRows, CancelBeforeARowStops) {
  _RS* rs = RIPCreateRS();
  ASSERT_NE(rs, nullptr);
  rs->progressProc = Cancel;
  Bytes d(4, 0x5A);
  const Bytes s(4, 1);
  const Bytes table(256, 9);
  EXPECT_EQ(RemapPal8ToBytes(rs, d.data(), 2, s.data(), 2, 2, 2, table.data()), 0);
  EXPECT_EQ(d, Bytes(4, 0x5A));
  RIPDestroyRS(rs);
}

}  // namespace
