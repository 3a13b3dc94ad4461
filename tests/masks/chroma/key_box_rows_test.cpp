// The row kernels of hard RGB keys: every form equals the plain loop, for
// three- and four-byte pixels, several keys, boxes at the byte limits and
// every tail length.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <random>
#include <vector>

#include "core/simd/instruction_level.h"
#include "masks/chroma/key_box_rows.h"

namespace {

TEST(KeyBoxRows, EveryFormEqualsThePlainLoop) {
  std::mt19937 rng(11);
  std::vector<KeyBoxRowProc> forms = {KeyBoxRowSSE41};
  if (ProcessorInstructionLevel() >= RInstructionLevel::kAVX2) forms.push_back(KeyBoxRowAVX2);
  for (int trial = 0; trial < 300; ++trial) {
    const int pixelBytes = 3 + trial % 2;
    const int count = trial % 4;  // no key at all keys nothing
    const int32_t width = static_cast<int32_t>(rng() % 140);
    std::vector<uint8_t> lo(4 * 4), hi(4 * 4);
    for (int k = 0; k < count; ++k) {
      for (int b = 0; b < 4; ++b) {
        // Boxes that reach the ends of the byte range, narrow and wide ones.
        const int a = int(rng() % 256), w = int(rng() % 3 == 0 ? rng() % 256 : rng() % 40);
        lo[4 * k + b] = uint8_t(trial % 7 == 0 ? 0 : a);
        hi[4 * k + b] = uint8_t(std::min(255, a + w));
      }
      if (pixelBytes == 3) lo[4 * k + 3] = 0, hi[4 * k + 3] = 255;
    }
    // Pixels near the boxes so that both answers occur.
    std::vector<uint8_t> src(size_t(width) * pixelBytes);
    for (size_t i = 0; i < src.size(); ++i) {
      const int k = count ? int(rng() % count) : 0;
      const int b = int(i % pixelBytes);
      const int base = rng() % 2 ? lo[4 * k + b] : hi[4 * k + b];
      src[i] = uint8_t(std::clamp(base + int(rng() % 5) - 2, 0, 255));
    }
    const uint8_t inside = trial % 3 ? 255 : 0, outside = uint8_t(255 - inside);
    std::vector<uint8_t> want(size_t(width) + 1, 99);
    KeyBoxRow(src.data(), pixelBytes, lo.data(), hi.data(), count, inside, outside, want.data(),
              width);
    EXPECT_EQ(want[size_t(width)], 99);  // nothing written past the row
    for (KeyBoxRowProc form : forms) {
      std::vector<uint8_t> got(size_t(width) + 1, 99);
      form(src.data(), pixelBytes, lo.data(), hi.data(), count, inside, outside, got.data(),
           width);
      ASSERT_EQ(got, want) << "trial " << trial << " width " << width << " bytes " << pixelBytes;
    }
  }
}

}  // namespace
