// The vector kernels of the span procedures against their scalar
// definitions: every product of the divide, every (destination, coverage,
// colour) byte of the coverage blend, every length of the pattern fill.
#include <gtest/gtest.h>

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "common/library_session.h"
#include "core/startup/tables.h"
#include "core/tiles/pixel_runs.h"
#include "core/simd/instruction_level.h"
#include "paint/spans/blend_clear.h"
#include "paint/spans/simd8.h"

namespace {

using VectorKernelsTest = qmkrip_test::LibraryTest;

TEST_F(VectorKernelsTest, Div255WordsIsTheTableForEveryProduct) {
  for (int x = 0; x <= 255 * 255; x += 8) {
    alignas(16) uint16_t in[8], out[8];
    for (int k = 0; k < 8; ++k) in[k] = static_cast<uint16_t>(std::min(x + k, 255 * 255));
    _mm_store_si128(reinterpret_cast<__m128i*>(out),
                    spans::Div255Words(_mm_load_si128(reinterpret_cast<const __m128i*>(in))));
    for (int k = 0; k < 8; ++k) ASSERT_EQ(out[k], Div255Table[in[k]]) << "x = " << in[k];
  }
}

// Every destination byte d meets every coverage a (256 x 256 pixels) for each
// colour byte value; the colour's channels differ so each lane is checked.
using BlendKernel = void (*)(uint8_t*, const uint8_t*, int32_t, const int*);

// The reference byte of channel c: with KeepClear, coverage 0 keeps alpha.
int BlendReference(bool opaqueAlpha, bool keepClear, int c, int d, int s, int a) {
  if (opaqueAlpha && c == 3 && !(keepClear && a == 0)) return 255;
  return Div255Table[255 * d + (s - d) * a];
}

template <int Bytes, bool OpaqueAlpha, bool KeepClear = false>
void CheckBlendSolidExhaustive(BlendKernel kernel = spans::BlendSolid<Bytes, OpaqueAlpha>) {
  constexpr int kPixels = 256 * 256;
  std::vector<uint8_t> coverage(kPixels), dst(size_t{kPixels} * Bytes), want(dst.size());
  for (int colour = 0; colour < 256; ++colour) {
    const int s[4] = {colour, (colour + 85) & 255, (colour + 170) & 255, 255 - colour};
    for (int p = 0; p < kPixels; ++p) {
      const int d = p & 255, a = p >> 8;  // runs of 256 equal coverage bytes
      coverage[size_t(p)] = static_cast<uint8_t>(a);
      for (int c = 0; c < Bytes; ++c) {
        const int dc = (d + 37 * c) & 255;
        dst[size_t(p) * Bytes + c] = static_cast<uint8_t>(dc);
        want[size_t(p) * Bytes + c] =
            static_cast<uint8_t>(BlendReference(OpaqueAlpha, KeepClear, c, dc, s[c], a));
      }
    }
    // Varied coverage inside a group too: pixel p of the second half takes
    // the coverage of a pseudo-random pixel.
    std::mt19937 random(static_cast<uint32_t>(colour));
    for (int p = kPixels / 2; p < kPixels; ++p) {
      // (0 and 255 often, as between the runs of a mask row.)
      const uint32_t pick = random();
      const int a = pick % 4 == 0 ? 0 : pick % 4 == 1 ? 255 : static_cast<int>((pick >> 8) & 255);
      coverage[size_t(p)] = static_cast<uint8_t>(a);
      for (int c = 0; c < Bytes; ++c) {
        const int dc = dst[size_t(p) * Bytes + c];
        want[size_t(p) * Bytes + c] =
            static_cast<uint8_t>(BlendReference(OpaqueAlpha, KeepClear, c, dc, s[c], a));
      }
    }
    kernel(dst.data(), coverage.data(), kPixels, s);
    ASSERT_EQ(dst, want) << "colour " << colour;
  }
}

TEST_F(VectorKernelsTest, BlendSolidIsTheTableBlend) {
  CheckBlendSolidExhaustive<3, false>();
  CheckBlendSolidExhaustive<4, false>();
  CheckBlendSolidExhaustive<4, true>();
}

// The blend that keeps pixels of coverage 0, both instruction sets.
TEST_F(VectorKernelsTest, BlendClearIsTheTableBlendKeepingClearPixels) {
  CheckBlendSolidExhaustive<4, true, true>(BlendClearBaseline);
  if (ProcessorInstructionLevel() >= RInstructionLevel::kAVX2)
    CheckBlendSolidExhaustive<4, true, true>(BlendClearAVX2);
}

TEST_F(VectorKernelsTest, BlendRGBKernelsAreTheTableBlend) {
  CheckBlendSolidExhaustive<3, false>(BlendRGBBaseline);
  if (ProcessorInstructionLevel() >= RInstructionLevel::kAVX2) {
    CheckBlendSolidExhaustive<3, false>(BlendRGBAVX2);
  }
}

// Spans of every length up to four groups, with coverage all 255, all 0 or
// random, reach the padded last group; the bytes after the span stay.
template <int Bytes, bool OpaqueAlpha, bool KeepClear = false>
void CheckBlendSolidLengths(BlendKernel kernel = spans::BlendSolid<Bytes, OpaqueAlpha>) {
  std::mt19937 random(5);
  const int s[4] = {200, 80, 40, 128};
  for (int count = 0; count <= 70; ++count) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<uint8_t> coverage(size_t(count) + 1), dst(size_t(count + 2) * Bytes);
      for (auto& a : coverage) {
        const uint32_t pick = random();
        a = trial % 4 == 0   ? 255
            : trial % 4 == 1 ? 0
            : trial % 4 == 2 ? static_cast<uint8_t>(pick)
                             : static_cast<uint8_t>(pick % 3 == 0   ? 0
                                                    : pick % 3 == 1 ? 255
                                                                    : pick >> 8);
      }
      for (auto& d : dst) d = static_cast<uint8_t>(random());
      std::vector<uint8_t> want = dst;
      for (int p = 0; p < count; ++p) {
        for (int c = 0; c < Bytes; ++c) {
          const int d = want[size_t(p * Bytes + c)], a = coverage[size_t(p)];
          want[size_t(p * Bytes + c)] =
              static_cast<uint8_t>(BlendReference(OpaqueAlpha, KeepClear, c, d, s[c], a));
        }
      }
      kernel(dst.data(), coverage.data(), count, s);
      ASSERT_EQ(dst, want) << "count " << count << " trial " << trial;
    }
  }
}

TEST_F(VectorKernelsTest, BlendSolidOfEveryLength) {
  CheckBlendSolidLengths<3, false>();
  CheckBlendSolidLengths<4, false>();
  CheckBlendSolidLengths<4, true>();
  CheckBlendSolidLengths<4, true, true>(BlendClearBaseline);
  if (ProcessorInstructionLevel() >= RInstructionLevel::kAVX2)
    CheckBlendSolidLengths<4, true, true>(BlendClearAVX2);
  if (ProcessorInstructionLevel() >= RInstructionLevel::kAVX2)
    CheckBlendSolidLengths<3, false>(BlendRGBAVX2);
}

// The pattern fill against a pixel-by-pixel reference, for every length up
// to four groups at several alignments; the bytes after the run stay.
template <int Bytes>
void CheckFillPattern(const int* colour) {
  for (int offset = 0; offset < 4; ++offset) {
    for (int count = -1; count <= 70; ++count) {
      std::vector<uint8_t> got(size_t(Bytes * std::max(count, 0) + 8), 0xAB), want = got;
      spans::FillPattern<Bytes>(got.data() + offset, count, colour);
      for (int i = 0; i < count; ++i) {
        for (int b = 0; b < Bytes; ++b) want[offset + i * Bytes + b] = uint8_t(colour[b]);
      }
      ASSERT_EQ(got, want) << Bytes << " bytes, offset " << offset << " count " << count;
    }
  }
}

TEST_F(VectorKernelsTest, FillPatternWritesEveryPixel) {
  const int rgb[4] = {40, 80, 200, 0}, rgba[4] = {1, 2, 3, 4}, grey[4] = {7, 7, 7, 7};
  CheckFillPattern<3>(rgb);
  CheckFillPattern<4>(rgba);
  CheckFillPattern<4>(grey);
}

}  // namespace
