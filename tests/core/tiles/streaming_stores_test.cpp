// Long fills and copies written with streaming stores equal the ordinary
// result at every alignment, and leave the bytes around them alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/tiles/pixel_pattern.h"
#include "core/tiles/pixel_rows.h"
#include "core/tiles/streaming_stores.h"

namespace {

// Padding on both sides of the written range. An offset of 15 shifts the fill into the trailing
// pad and still leaves 49 bytes behind it to show an overrun.
constexpr size_t kGuard = 64;

// A linear congruential sequence, wrapping modulo 2^32, that yields its top byte. One seed gives
// the same bytes on each run, and the uneven background makes a stray write visible.
std::vector<uint8_t> Varied(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

// Fills a copy of a varied buffer and rebuilds the result with a plain byte loop. The 37 extra
// pixels outweigh the rounding of the division, so count * Bytes exceeds kStreamingStoreBytes.
template <int Bytes>
void CheckLongFill() {
  const int colour[4] = {0x12, 0x9A, 0xF0, 0x3C};
  // Pixel counts around the threshold, odd lengths for the tail.
  const int32_t count = static_cast<int32_t>(kStreamingStoreBytes / Bytes) + 37;
  for (const size_t offset : {size_t{0}, size_t{1}, size_t{5}, size_t{15}}) {
    std::vector<uint8_t> got = Varied(count * Bytes + 2 * kGuard, 3);
    std::vector<uint8_t> expected = got;
    pixel_runs::FillPattern<Bytes>(got.data() + kGuard + offset, count, colour);
    for (int32_t p = 0; p < count; ++p) {
      for (int c = 0; c < Bytes; ++c) {
        expected[kGuard + offset + static_cast<size_t>(p) * Bytes + c] =
            static_cast<uint8_t>(colour[c]);
      }
    }
    ASSERT_TRUE(got == expected) << Bytes << " bytes, offset " << offset;
  }
}

TEST(StreamingStores, LongFillsEqualThePattern) {
  CheckLongFill<3>();
  CheckLongFill<4>();
}

TEST(StreamingStores, LongCopiesEqualMemcpy) {
  // One row is 13 bytes longer than the constant, so the single-row case is a long copy too.
  const size_t rowBytes = kStreamingStoreBytes + 13;
  const std::vector<uint8_t> source = Varied(2 * rowBytes + 3 * kGuard, 7);
  struct Case {
    size_t dstOffset, srcOffset;
    uint32_t dstStride, srcStride;  // 0: contiguous rows
    int32_t rows;
  } cases[] = {{0, 0, 0, 0, 2},
               {3, 1, 0, 0, 1},
               {7, 0, 0, 0, 2},
               {1, 2, static_cast<uint32_t>(rowBytes + 9), static_cast<uint32_t>(rowBytes + 5), 2}};
  for (const Case& c : cases) {
    const uint32_t dstStride = c.dstStride ? c.dstStride : static_cast<uint32_t>(rowBytes);
    const uint32_t srcStride = c.srcStride ? c.srcStride : static_cast<uint32_t>(rowBytes);
    std::vector<uint8_t> got = Varied(2 * (rowBytes + 16) + 3 * kGuard, 9);
    std::vector<uint8_t> expected = got;
    // In the strided case 9 bytes lie between the destination rows and 5 between the source rows;
    // the destination gap must keep its old contents.
    CopyRows(got.data() + kGuard + c.dstOffset, dstStride, source.data() + c.srcOffset, srcStride,
             c.rows, rowBytes);
    for (int32_t r = 0; r < c.rows; ++r) {
      std::memcpy(expected.data() + kGuard + c.dstOffset + static_cast<size_t>(r) * dstStride,
                  source.data() + c.srcOffset + static_cast<size_t>(r) * srcStride, rowBytes);
    }
    ASSERT_TRUE(got == expected) << c.dstOffset << " " << c.srcOffset << " " << c.rows;
  }
}

}  // namespace
