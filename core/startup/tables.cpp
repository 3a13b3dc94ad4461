#include "core/startup/tables.h"

#include <array>
#include <cmath>

#include "core/format/exact_div.h"

namespace {

constexpr int kDiv255Size = 65536;
constexpr int kMaxProduct = 255 * 255;

// Products of two bytes scaled back to 0 .. 255, rounded to nearest with the
// halves split symmetrically so that t[x] == 255 - t[65025 - x].
constexpr std::array<uint8_t, kDiv255Size> MakeDiv255() {
  std::array<uint8_t, kDiv255Size> table{};
  for (int x = 0; x <= kMaxProduct; ++x) {
    table[x] = static_cast<uint8_t>(Div255Product(static_cast<uint32_t>(x)));
  }
  return table;
}

constexpr int HighestBit(unsigned value) {
  int bit = -1;
  for (; value != 0; value >>= 1) ++bit;
  return bit;
}

struct BitCountBlock {
  uint8_t bytes[2560];
  int32_t highest[256];
};
static_assert(sizeof(BitCountBlock) == kBitCountTablesSize);

constexpr BitCountBlock MakeBitCounts() {
  BitCountBlock block{};
  uint8_t* counts = block.bytes;
  uint8_t* reversed = block.bytes + 256;
  uint8_t* pairs = block.bytes + 512;
  uint8_t* nibbles = block.bytes + 1536;
  for (unsigned b = 0; b < 256; ++b) {
    counts[b] = static_cast<uint8_t>(__builtin_popcount(b));
    unsigned r = 0;
    for (int bit = 0; bit < 8; ++bit) r |= ((b >> bit) & 1u) << (7 - bit);
    reversed[b] = static_cast<uint8_t>(r);
    for (int pair = 0; pair < 4; ++pair) {
      pairs[4 * b + pair] = static_cast<uint8_t>(__builtin_popcount(b & (0xC0u >> (2 * pair))));
    }
    nibbles[4 * b] = static_cast<uint8_t>(__builtin_popcount(b >> 4));
    nibbles[4 * b + 1] = static_cast<uint8_t>(__builtin_popcount(b & 0x0Fu));
    block.highest[b] = HighestBit(b);
  }
  return block;
}

// The tables are constant data: they exist before the first call and are
// never freed, so painting an image made outside start-up reads valid tables.
constexpr std::array<uint8_t, kDiv255Size> kDiv255 = MakeDiv255();
alignas(int32_t) constexpr BitCountBlock kBitCounts = MakeBitCounts();

// Fraction of a disc of radius 256 lying beyond a line at distance d from its
// centre, weighted by a Gaussian of standard deviation 64.
double DiscCoverage(int d) {
  if (d > 255) return 0.0;
  const double dd = d;
  const double segment = 0.5 - dd * std::sqrt(65536.0 - dd * dd) / 205887.416172544 -
                         std::asin(dd * 0.00390625) * 0.31830988614222805;
  const double value = segment * std::exp(dd * dd * 0.000244140625 * -0.5);
  return value > 0.0 ? value : 0.0;
}

// 255 * value truncated toward zero, value limited to [0, 1].
uint8_t ToCoverageByte(double value, double offset) {
  if (!(value >= 0.0)) value = 0.0;
  if (value > 1.0) value = 1.0;
  return static_cast<uint8_t>(static_cast<int>(offset + 255.0 * value));
}

// Tables whose entries come from transcendental functions: their storage
// has a constant address, and it is filled once while the library loads,
// before any exported function can run.
uint8_t g_coverage1[kAACoverageTable1Size];
uint8_t g_coverage2[kAACoverageTable2Size];

struct LoadTimeFill {
  LoadTimeFill() {
    for (int i = 0; i < kAACoverageTable2Size; ++i) {
      const double v = i < 256 ? 1.0 - DiscCoverage(256 - i) : DiscCoverage(i - 256);
      g_coverage2[i] = ToCoverageByte(v, 0.0);
    }
    // Every entry is lifted by the amount the centre entry falls short of 255,
    // and the centre entry itself then reads 255.
    int lift = 0;
    for (int i = 0; i < kAACoverageTable1Size; ++i) {
      const double v =
          i < 128 ? 1.0 - DiscCoverage(128 - i) - DiscCoverage(128 + i) : DiscCoverage(i - 128);
      g_coverage1[i] = ToCoverageByte(v, static_cast<double>(lift));
      if (i == 0) lift = 255 - g_coverage1[0];
    }
    g_coverage1[0] = 255;
    for (int i = 0; i < 256; ++i) {
      SoftLightTables[0][i] = kDiv255[i * i];
      SoftLightTables[1][i] = static_cast<uint8_t>(255.0 * std::sqrt(i / 255.0));
    }
  }
};

const LoadTimeFill g_loadTimeFill;

}  // namespace

uint8_t SoftLightTables[2][256];
const uint8_t* const Div255Table = kDiv255.data();
const uint8_t* const AACoverageTable1 = g_coverage1;
const uint8_t* const AACoverageTable2 = g_coverage2;
const uint8_t* const BitCountTables = kBitCounts.bytes;
const int32_t* const BitCountHighestBit = kBitCounts.highest;
