#include "core/startup/tables.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/startup/tables_build.h"

const uint8_t* Div255Table = nullptr;
uint8_t SoftLightTables[2][256];
const uint8_t* AACoverageTable1 = nullptr;
const uint8_t* AACoverageTable2 = nullptr;
const uint8_t* BitCountTables = nullptr;
const int32_t* BitCountHighestBit = nullptr;

namespace {

constexpr int kDiv255Size = 65536;
constexpr int kMaxProduct = 255 * 255;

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

// 255 * value truncated toward zero; false when value lies outside [0, 1].
bool ToCoverageByte(double value, double offset, uint8_t* out) {
  if (!(value >= 0.0 && value <= 1.0)) return false;
  *out = static_cast<uint8_t>(static_cast<int>(offset + 255.0 * value));
  return true;
}

bool FillCoverageTable2(uint8_t* table) {
  for (int i = 0; i < kAACoverageTable2Size; ++i) {
    const double v = i < 256 ? 1.0 - DiscCoverage(256 - i) : DiscCoverage(i - 256);
    if (!ToCoverageByte(v, 0.0, &table[i])) return false;
  }
  return true;
}

// Every entry is lifted by the amount the centre entry falls short of 255, and
// the centre entry itself then reads 255.
bool FillCoverageTable1(uint8_t* table) {
  int lift = 0;
  for (int i = 0; i < kAACoverageTable1Size; ++i) {
    const double v = i < 128 ? 1.0 - DiscCoverage(128 - i) - DiscCoverage(128 + i)
                             : DiscCoverage(i - 128);
    if (!ToCoverageByte(v, static_cast<double>(lift), &table[i])) return false;
    if (i == 0) lift = 255 - table[0];
  }
  table[0] = 255;
  return true;
}

int HighestBit(unsigned value) {
  int bit = -1;
  for (; value != 0; value >>= 1) ++bit;
  return bit;
}

}  // namespace

bool BuildDiv255Tables() {
  if (Div255Table != nullptr) return true;
  auto* table = static_cast<uint8_t*>(std::calloc(kDiv255Size, 1));
  if (table == nullptr) return false;
  for (int x = 0; x <= kMaxProduct; ++x) {
    const int rounding = (x <= kMaxProduct / 2 ? x : x - 1) / 255;
    table[x] = static_cast<uint8_t>((x + rounding) / 255);
  }
  for (int i = 0; i < 256; ++i) {
    SoftLightTables[0][i] = table[i * i];
    SoftLightTables[1][i] = static_cast<uint8_t>(255.0 * std::sqrt(i / 255.0));
  }
  Div255Table = table;
  return true;
}

bool BuildAACoverageTables() {
  if (AACoverageTable1 != nullptr) return true;
  auto* table1 = static_cast<uint8_t*>(std::malloc(kAACoverageTable1Size));
  auto* table2 = static_cast<uint8_t*>(std::malloc(kAACoverageTable2Size));
  if (table1 == nullptr || table2 == nullptr || !FillCoverageTable1(table1) ||
      !FillCoverageTable2(table2)) {
    std::free(table1);
    std::free(table2);
    return false;
  }
  AACoverageTable1 = table1;
  AACoverageTable2 = table2;
  return true;
}

bool BuildBitCountTables() {
  if (BitCountTables != nullptr) return true;
  auto* block = static_cast<uint8_t*>(std::calloc(kBitCountTablesSize, 1));
  if (block == nullptr) return false;
  uint8_t* counts = block;
  uint8_t* reversed = block + 256;
  uint8_t* pairs = block + 512;
  uint8_t* nibbles = block + 1536;
  auto* highest = reinterpret_cast<int32_t*>(block + 2560);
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
    highest[b] = HighestBit(b);
  }
  BitCountTables = block;
  BitCountHighestBit = highest;
  return true;
}

void FreeLookupTables() {
  std::free(const_cast<uint8_t*>(Div255Table));
  Div255Table = nullptr;
  std::free(const_cast<uint8_t*>(BitCountTables));
  BitCountTables = nullptr;
  BitCountHighestBit = nullptr;
  std::free(const_cast<uint8_t*>(AACoverageTable1));
  std::free(const_cast<uint8_t*>(AACoverageTable2));
  AACoverageTable1 = nullptr;
  AACoverageTable2 = nullptr;
}
