// Row conversions of packed pixels: equal to converting pixel by pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/zndclr/zndclr.h"

namespace {

using CS = CLR_COLORSPEC;
using ColorSystem::ColorContext;
using ColorSystem::ColorConverter;

// Checks that the bulk pixel conversions give the bytes that single colour conversions give.
// FromPixel turns the bytes of one pixel into a colour value, Expected converts such values one at
// a time and joins the raw results, and the tests compare that with the output of ConvertPixels
// and ConvertRasterLines. Random source bytes come from fixed seeds, so a failure repeats.
// Destinations are filled with 0xCD where a test must show that bytes stayed untouched.
struct Packed {
  uint16_t type;
  int bytes;
};

// Type code and bytes per pixel. Later tests pick entries by position, for example kPacked[2] for
// type 5 and kPacked[9] for type 30, so reordering the table changes what they cover.
const Packed kPacked[] = {{2, 4},  {3, 4},  {5, 3},  {9, 1},  {12, 3},  {18, 3},
                          {23, 6}, {24, 2}, {29, 4}, {30, 4}, {1013, 8}};

// Reads the i-th 16-bit word with the low byte first, whatever the host's byte order: bytes 0x34,
// 0x12 give 0x1234.
uint16_t Word(const uint8_t* p, int i) {
  return static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8);
}

// The colour value of one packed pixel, made through the public makers.
CS FromPixel(uint16_t type, const uint8_t* p) {
  CS c;
  switch (type) {
    case 2: return CS::MakeCMYK(p[0], p[1], p[2], p[3]);
    case 3: return CS::MakeCMYK255(p[0], p[1], p[2], p[3]);
    // Blue comes first in memory here, as in types 23 and 30, while the maker takes red first,
    // hence the reversed indices.
    case 5: return CS::MakeRGB(p[2], p[1], p[0]);
    case 9: return CS::MakeGRAY(p[0]);
    case 12:
      c = CS::MakeLAB255(p[0], p[1], p[2]);
      // Same three bytes and same maker as type 18; only the type set afterwards differs.
      c.SetType(12);
      return c;
    case 18: return CS::MakeLAB255(p[0], p[1], p[2]);
    case 23: return CS::MakeRGB48(Word(p, 2), Word(p, 1), Word(p, 0));
    case 24: return CS::MakeGRAY16(Word(p, 0));
    case 29: return CS::MakeRGBA(p[0], p[1], p[2], p[3]);
    case 30: return CS::MakeBGRA(p[2], p[1], p[0], p[3]);
    case 1013: return CS::MakeCMYK64(Word(p, 0), Word(p, 1), Word(p, 2), Word(p, 3));
  }
  return c;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  // Keeps the low 8 bits of each 32-bit draw.
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// What pixel-by-pixel conversion gives.
std::vector<uint8_t> Expected(const Packed& s, const Packed& d, const std::vector<uint8_t>& src,
                              int count) {
  const ColorConverter converter(ColorContext{});
  std::vector<uint8_t> out(size_t(count) * d.bytes);
  for (int i = 0; i < count; ++i) {
    CS c;
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // that returns void.
    EXPECT_TRUE(converter.Convert(FromPixel(s.type, &src[size_t(i) * s.bytes]), c, d.type, 0));
    // Relies on the raw colour starting with the d.bytes bytes of the packed layout of d.type.
    std::memcpy(&out[size_t(i) * d.bytes], c.GetRAWColor(), d.bytes);
  }
  return out;
}

TEST(ConvertPixels, EqualsPerPixelConversionForEveryPair) {
  const ColorConverter converter(ColorContext::GetActiveColorContext());
  // 41 is odd, so a converter that works in blocks of 2, 4, 8 or 16 pixels is left with a
  // remainder.
  constexpr int kCount = 41;
  for (const Packed& s : kPacked)
    for (const Packed& d : kPacked) {
      SCOPED_TRACE(testing::Message() << s.type << " -> " << d.type);
      // The seed differs for each pair: 5 -> 9 gives 5 * 7919 + 9 = 39604.
      const std::vector<uint8_t> src =
          RandomBytes(size_t(kCount) * s.bytes, s.type * 7919u + d.type);
      const std::vector<uint8_t> expected = Expected(s, d, src, kCount);

      // The extra last byte is a guard that shows a write past the end of the row.
      std::vector<uint8_t> dst(expected.size() + 1, 0xCD);
      ASSERT_TRUE(converter.ConvertPixels(src.data(), s.type, dst.data(), d.type, kCount, 1));
      EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.end() - 1), expected);
      EXPECT_EQ(dst.back(), 0xCD);

      // In place: the same buffer holds the source and receives the result.
      std::vector<uint8_t> inPlace(std::max(src.size(), expected.size()));
      // The buffer fits the larger side. For 9 -> 1013 the source takes 41 bytes and the result
      // 328, so writing pixel 0 covers source pixels 0 to 7; a plain front-to-back loop would
      // destroy input it has not read yet.
      std::memcpy(inPlace.data(), src.data(), src.size());
      ASSERT_TRUE(
          converter.ConvertPixels(inPlace.data(), s.type, inPlace.data(), d.type, kCount, 1));
      // When the result is narrower than the source, the bytes behind it are not part of the
      // result and are not compared.
      EXPECT_EQ(std::vector<uint8_t>(inPlace.begin(), inPlace.begin() + expected.size()), expected);
    }
}

TEST(ConvertRasterLines, FollowsStridesAndLeavesPaddingAlone) {
  const ColorConverter converter(ColorContext{});
  constexpr int kWidth = 5, kHeight = 4;
  for (const auto& [s, d] :
       {std::pair{kPacked[2], kPacked[9]}, std::pair{kPacked[1], kPacked[2]},
        std::pair{kPacked[6], kPacked[3]}, std::pair{kPacked[3], kPacked[10]}}) {
    SCOPED_TRACE(testing::Message() << s.type << " -> " << d.type);
    // Different padding on each side, so mixing up the strides shows: 5 -> 30 has strides of 18
    // and 25 bytes.
    const int srcStride = kWidth * s.bytes + 3, dstStride = kWidth * d.bytes + 5;
    const std::vector<uint8_t> src = RandomBytes(size_t(srcStride) * kHeight, 99);
    for (bool flipped : {false, true}) {
      std::vector<uint8_t> dst(size_t(dstStride) * kHeight, 0xCD);
      // Flipped: start at the last row and step back.
      const uint8_t* srcStart = flipped ? &src[size_t(srcStride) * (kHeight - 1)] : src.data();
      // Both sides are flipped together, so source row y still lands in destination row y and the
      // same comparison serves both directions.
      uint8_t* dstStart = flipped ? &dst[size_t(dstStride) * (kHeight - 1)] : dst.data();
      ASSERT_TRUE(converter.ConvertRasterLines(srcStart, s.type, flipped ? -srcStride : srcStride,
                                               dstStart, d.type, flipped ? -dstStride : dstStride,
                                               kWidth, kHeight));
      for (int y = 0; y < kHeight; ++y) {
        // Only the pixel bytes of the row, without its padding.
        const std::vector<uint8_t> row(src.begin() + y * srcStride,
                                       src.begin() + y * srcStride + kWidth * s.bytes);
        const std::vector<uint8_t> expected = Expected(s, d, row, kWidth);
        const uint8_t* got = &dst[size_t(y) * dstStride];
        EXPECT_EQ(std::vector<uint8_t>(got, got + expected.size()), expected) << "row " << y;
        for (int i = kWidth * d.bytes; i < dstStride; ++i) EXPECT_EQ(got[i], 0xCD);
      }
    }
  }
}

TEST(ConvertRasterLines, InPlaceRowsWithOneStride) {
  const ColorConverter converter(ColorContext{});
  // The stride is 28 bytes, of which a source row uses 21 and a result row all 28. With one stride
  // for both sides, each row's result stays within that row's own bytes.
  constexpr int kWidth = 7, kHeight = 3, kStride = kWidth * 4;
  const std::vector<uint8_t> src = RandomBytes(size_t(kStride) * kHeight, 5);
  std::vector<uint8_t> rows = src;  // RGB 24 rows padded to the BGRA width
  ASSERT_TRUE(converter.ConvertRasterLines(rows.data(), 5, kStride, rows.data(), 30, kStride,
                                           kWidth, kHeight));
  for (int y = 0; y < kHeight; ++y) {
    const std::vector<uint8_t> row(src.begin() + y * kStride,
                                   src.begin() + y * kStride + kWidth * 3);
    const std::vector<uint8_t> expected = Expected(kPacked[2], kPacked[9], row, kWidth);
    EXPECT_EQ(std::vector<uint8_t>(rows.begin() + y * kStride, rows.begin() + (y + 1) * kStride),
              expected);
  }
}

TEST(ConvertRasterLines, RejectsBadArgumentsWithoutWriting) {
  const ColorConverter converter(ColorContext{});
  uint8_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dst[16];
  std::memset(dst, 0xCD, sizeof dst);
  // None of these codes is in kPacked; each is tried as source and as destination.
  for (uint16_t bad : {0, 6, 7, 8, 13, 26, 31, 0xFFFF}) {
    EXPECT_FALSE(converter.ConvertRasterLines(src, bad, 16, dst, 5, 16, 1, 1)) << bad;
    EXPECT_FALSE(converter.ConvertRasterLines(src, 5, 16, dst, bad, 16, 1, 1)) << bad;
    EXPECT_FALSE(converter.ConvertPixels(src, bad, dst, 9, 1, 1)) << bad;
  }
  EXPECT_FALSE(converter.ConvertRasterLines(src, 5, 16, dst, 9, 16, -1, 1));
  EXPECT_FALSE(converter.ConvertRasterLines(src, 5, 16, dst, 9, 16, 1, -1));
  EXPECT_FALSE(converter.ConvertRasterLines(nullptr, 5, 16, dst, 9, 16, 1, 1));
  EXPECT_FALSE(converter.ConvertRasterLines(src, 5, 16, nullptr, 9, 16, 1, 1));
  EXPECT_FALSE(converter.ConvertPixels(src, 5, dst, 9, -1, 1));
  for (uint8_t b : dst) EXPECT_EQ(b, 0xCD);

  EXPECT_TRUE(converter.ConvertRasterLines(src, 5, 16, dst, 9, 16, 4, 0));
  // An empty area succeeds even with null pointers, while the same null pointers fail above for a
  // 1 x 1 area. The check for emptiness therefore has to come before the one for null.
  EXPECT_TRUE(converter.ConvertRasterLines(nullptr, 5, 0, nullptr, 9, 0, 0, 3));
  EXPECT_TRUE(converter.ConvertPixels(src, 5, dst, 9, 0, 1));
  for (uint8_t b : dst) EXPECT_EQ(b, 0xCD);
}

}  // namespace
