// The pixel-format table against what the image header, the tile layout, the
// codec, the row converters and the colour mapping say of each type, and the
// pixel encode and decode against the solid fill.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/library_session.h"
#include "core/codec/pixel_layout.h"
#include "core/format/pixel_format.h"
#include "core/tiles/image_memory.h"
#include "core/tiles/solid_fill.h"
#include "paint/rowconv/row_convert.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/colormap.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

using qmkrip_test::LibraryTest;

// Lets the header images below be released through the library's own destroy call when a test
// leaves early on a failed ASSERT.
struct ImageDeleter {
  void operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<_RIMAGE, ImageDeleter>;

// Image types whose pixels a header of that type alone describes.
constexpr uint32_t kStoredTypes[] = {1, 3, 5, 6, 11, 12, 13, 14, 15, 17, 19, 20, 99};

TEST(PixelFormat, UnknownCodesGiveTheInvalidEntry) {
  // None of these codes is a stored type; they include gaps in the numbering and both ends of the
  // 32-bit range. The lookup returns a reference even for them, so callers test valid and not a
  // null pointer.
  for (uint32_t code : {0u, 2u, 4u, 7u, 18u, 21u, 50u, 98u, 100u, 1000u, 0xFFFFFFFFu}) {
    const PixelFormat& f = FormatOf(code);
    EXPECT_FALSE(f.valid) << code;
    EXPECT_EQ(f.bitsPerPixel, 0) << code;
    EXPECT_EQ(f.bytesPerPixel, 0) << code;
    EXPECT_EQ(f.rowFormat, RowFormat::kNone) << code;
    uint8_t out[kMaxPixelBytes] = {};
    EXPECT_EQ(EncodePixel(f, CLR_COLORSPEC::MakeGRAY(3), out), 0) << code;
    // Starts as RGB so that the check after the failed decode shows that its type was not
    // replaced.
    CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(1, 2, 3);
    EXPECT_FALSE(DecodePixel(f, out, &colour)) << code;
    EXPECT_EQ(colour.GetType(), CLR_COLORSPEC::kTypeRGB) << code;
  }
  // The cast selects the overload that takes an image, since FormatOf also takes a type code.
  EXPECT_FALSE(FormatOf(static_cast<const _RIMAGE*>(nullptr)).valid);
  EXPECT_EQ(BitsPerPixel(nullptr), 0);
  for (uint32_t type : kPixelFormatTypes) EXPECT_EQ(FormatOf(type).type, type);
}

// Every field that another part of the library also answers agrees with it.
TEST(PixelFormat, AgreesWithTheLibrarysOwnAnswers) {
  for (uint32_t type : kPixelFormatTypes) {
    SCOPED_TRACE(type);
    const PixelFormat& f = FormatOf(type);
    ASSERT_TRUE(f.valid);
    EXPECT_EQ(f.creationBits, RIPGetBitsPerPlane(type));
    EXPECT_EQ(f.colorType, RIPGetColorTypeForImageType(type));
    // The enumerators of RowFormat are compared by number with the converter's indices, so
    // reordering either side breaks the match.
    EXPECT_EQ(static_cast<int>(f.rowFormat), GetRowConvertIndexForType(type));
    // The codec's layouts, which stored compressed tiles depend on.
    using L = codec::PixelLayout;
    // Derives the expected layout from the other fields, testing the special cases first. Three
    // channels of 8 bits give kPixels, no words and stride 3; 16-bit channels turn words on while
    // the stride still counts channels. Paletted types are plain with stride 1, one-bit types
    // plain with stride 0, and creation aliases and types without a row format are stored.
    const L layout = f.paletted
                         ? (f.creationAlias ? L{L::kStored, false, 0} : L{L::kPlain, false, 1})
                     : f.oneBit ? L{L::kPlain, false, 0}
                     : f.isFloat || f.rowFormat == RowFormat::kNone
                         ? L{L::kStored, false, 0}
                         : L{L::kPixels, f.sixteenBit, static_cast<uint8_t>(f.channels)};
    EXPECT_EQ(f.layout.kind, layout.kind);
    EXPECT_EQ(f.layout.words, layout.words);
    EXPECT_EQ(f.layout.stride, layout.stride);
    // Pixels smaller than a byte have bytesPerPixel 0, so a caller must not use that field to step
    // through them; 24 bits give 3.
    EXPECT_EQ(f.bytesPerPixel * 8, f.bitsPerPixel >= 8 ? f.bitsPerPixel : 0);
    EXPECT_EQ(f.channels * f.channelBits, f.bitsPerPixel);
    // Paletted, float and one-bit types are left out of the plane comparison.
    if (!f.paletted && !f.isFloat && type != R_IMG_BW1) {
      EXPECT_EQ(f.channels, RIPGetTrueNumPlanesFromType(type));
    }
    EXPECT_EQ(f.sixteenBit, f.channelBits == 16);
    EXPECT_EQ(f.coverage, type == R_IMG_GRAY8 || type == R_IMG_SPOT8 || type == R_IMG_SOFTMASK);
    EXPECT_EQ(f.expandsSolid, type == R_IMG_CMYK64);
  }
}

// Headers made by type, by the paletted creator and by the creation aliases
// have the bits and row lengths the table gives.
TEST(PixelFormat, AgreesWithImageHeaders) {
  constexpr int32_t kWidth = 37;
  // Rounds the bits up to whole bytes, then the bytes up to a multiple of four. With 37 pixels, 1
  // bit gives 5 bytes and a row of 8; 24 bits give 111 bytes and a row of 112. The odd width makes
  // both roundings matter.
  const auto rowBytes = [](int bits) { return ((bits * kWidth + 7) / 8 + 3) / 4 * 4; };
  for (uint32_t type : kStoredTypes) {
    SCOPED_TRACE(type);
    ImagePtr image(RIPCreateImageHeader(type, kWidth, 5, 3780, 3780, nullptr));
    ASSERT_NE(image, nullptr);
    const PixelFormat& f = FormatOf(image.get());
    // The header splits a pixel into planes and bits per plane, while the table holds the product.
    EXPECT_EQ(image->bitsPerPlane * image->planes, f.bitsPerPixel);
    EXPECT_EQ(BitsPerPixel(image.get()), f.bitsPerPixel);
    EXPECT_EQ(image->bytesPerLine, rowBytes(f.bitsPerPixel));
  }
  for (uint32_t alias : {uint32_t{R_IMG_SYSPAL8}, uint32_t{R_IMG_PAL16_4}}) {
    ImagePtr image(RIPCreateImageHeader(alias, kWidth, 5, 3780, 3780, nullptr));
    ASSERT_NE(image, nullptr);
    // An alias is good only for creation: the header then carries the general paletted type, so
    // the depth has to be read from the header and no longer follows from the type.
    EXPECT_EQ(image->type, R_IMG_PALETTED);
    EXPECT_TRUE(FormatOf(alias).creationAlias);
    EXPECT_EQ(BitsPerPixel(image.get()), FormatOf(alias).bitsPerPixel);
    EXPECT_EQ(image->bytesPerLine, rowBytes(FormatOf(alias).bitsPerPixel));
  }
  __RPALETTE* palette = RIPCreatePalette(2, 2);
  ASSERT_NE(palette, nullptr);
  for (int bits : {1, 4, 8}) {
    ImagePtr image(RIPCreatePalettedImageHeader(palette, kWidth, 5, bits, 1, 3780, 3780, nullptr));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(BitsPerPixel(image.get()), bits);
    EXPECT_EQ(image->bytesPerLine, rowBytes(bits));
  }
  // Each header is destroyed at the end of its loop pass, so none made from this palette is left
  // when it goes.
  RIPDestroyPalette(palette);
}

TEST(PixelFormat, CoverageImagesAreEightBitSinglePlane) {
  // Built by hand, since the check needs just type, planes and bits per plane; the loop can then
  // try types without creating images.
  _RIMAGE header{};
  header.planes = 1;
  header.bitsPerPlane = 8;
  for (uint32_t type : kPixelFormatTypes) {
    header.type = type;
    EXPECT_EQ(IsCoverageImage(&header), FormatOf(type).coverage) << type;
  }
  header.type = R_IMG_GRAY8;
  // The type alone is not enough: a second plane, or 16 bits with the plane count put back to 1,
  // turns the same gray header into no coverage image.
  header.planes = 2;
  EXPECT_FALSE(IsCoverageImage(&header));
  header.planes = 1;
  header.bitsPerPlane = 16;
  EXPECT_FALSE(IsCoverageImage(&header));
  EXPECT_FALSE(IsCoverageImage(nullptr));
}

// A colour in the colour form of each type; index colours for paletted ones.
CLR_COLORSPEC ColourFor(uint32_t type, std::mt19937& random) {
  // The cast keeps the low byte of each draw. The order in which a call's arguments are evaluated
  // is unspecified, so components may swap draws between compilers; tests must compare with the
  // returned colour and not with fixed values.
  const auto b = [&] { return static_cast<uint8_t>(random()); };
  const auto w = [&] { return static_cast<uint16_t>(random()); };
  switch (FormatOf(type).rowFormat) {
    case RowFormat::kRGB24: return CLR_COLORSPEC::MakeRGB(b(), b(), b());
    case RowFormat::kLab24: return CLR_COLORSPEC::MakeLAB255(b(), b(), b());
    case RowFormat::kCMYK32: return CLR_COLORSPEC::MakeCMYK255(b(), b(), b(), b());
    case RowFormat::kRGBA32: return CLR_COLORSPEC::MakeRGBA(b(), b(), b(), b());
    case RowFormat::kBGRA32: return CLR_COLORSPEC::MakeBGRA(b(), b(), b(), b());
    case RowFormat::kRGB48: return CLR_COLORSPEC::MakeRGB48(w(), w(), w());
    case RowFormat::kCMYK64: return CLR_COLORSPEC::MakeCMYK64(w(), w(), w(), w());
    case RowFormat::kGray16: return CLR_COLORSPEC::MakeGRAY16(w());
    case RowFormat::kOneBit: return CLR_COLORSPEC::MakeBW(random() & 1);
    default:
      // The index covers the full byte even when the image has 1 or 4 bits, so the encoder's
      // masking is exercised as well.
      if (FormatOf(type).paletted) return CLR_COLORSPEC::MakeINDEX(b());
      return CLR_COLORSPEC::MakeGRAY(b());
  }
}

// Compares just the bytes the pixel format stores, so raw bytes past the pixel do not affect the
// answer.
bool SameColour(const CLR_COLORSPEC& a, const CLR_COLORSPEC& b, size_t bytes) {
  return a.GetType() == b.GetType() && std::memcmp(a.GetRAWColor(), b.GetRAWColor(), bytes) == 0;
}

// Pixel bytes decode to a colour that encodes to the same bytes, and colours
// of the type's colour form survive the trip the other way.
TEST(PixelFormat, EncodeDecodeRoundTripForEveryType) {
  // A fixed seed repeats the same sequence in each run, so a failing round can be reproduced.
  std::mt19937 random(7);
  for (uint32_t type : kPixelFormatTypes) {
    SCOPED_TRACE(type);
    const PixelFormat& f = FormatOf(type);
    if (f.isFloat) continue;  // below
    // The general paletted type does not fix a depth, so each one is tried explicitly. Depth 0
    // means that the table's own bitsPerPixel applies, as it does for the creation aliases.
    const std::vector<int> depths =
        f.paletted && !f.creationAlias ? std::vector<int>{1, 4, 8} : std::vector<int>{0};
    for (int depth : depths) {
      const int bits = depth != 0 ? depth : f.bitsPerPixel;
      for (int round = 0; round < 200; ++round) {
        uint8_t pixel[kMaxPixelBytes];
        for (uint8_t& byte : pixel) byte = static_cast<uint8_t>(random());
        // Rounds a random bit position down to a pixel boundary: with 4 bits, 6 / 4 * 4 = 4.
        // Pixels of a byte or more start at 0.
        const uint32_t bitOffset = bits < 8 ? static_cast<uint32_t>(random() % 8) / bits * bits : 0;
        CLR_COLORSPEC colour;
        ASSERT_TRUE(DecodePixel(f, pixel, &colour, bitOffset, depth));
        uint8_t encoded[kMaxPixelBytes] = {};
        const int written = EncodePixel(f, colour, encoded, depth);
        if (bits >= 8) {
          ASSERT_EQ(written, bits / 8);
          EXPECT_EQ(std::memcmp(encoded, pixel, static_cast<size_t>(written)), 0);
        } else {
          // The fill byte holds the pixel's value in each of its pixels.
          ASSERT_EQ(written, 1);
          const unsigned mask = (1u << bits) - 1;
          // The leftmost pixel sits in the high bits. For 4 bits at offset 4 the shift is 8 - 4 -
          // 4 = 0, which picks the low half of the byte.
          const unsigned value = (pixel[0] >> (8 - bits - bitOffset)) & mask;
          for (int at = 0; at < 8; at += bits) {
            EXPECT_EQ((encoded[0] >> (8 - bits - at)) & mask, value);
          }
        }
        // The other direction: a colour is encoded first and must come back. Reading at offset 0
        // is enough, because a small pixel's value is repeated through the byte.
        const CLR_COLORSPEC given = ColourFor(type, random);
        ASSERT_GT(EncodePixel(f, given, encoded, depth), 0);
        CLR_COLORSPEC back;
        ASSERT_TRUE(DecodePixel(f, encoded, &back, 0, depth));
        if (bits >= 8) {
          EXPECT_TRUE(SameColour(back, given, static_cast<size_t>(bits / 8)));
        } else if (f.oneBit) {
          // Compared as zero or non-zero, so the test does not depend on which non-zero value
          // stands for a set bit.
          EXPECT_EQ(back.GetBW() != 0, given.GetBW() != 0);
        } else {
          // An index too large for the depth loses its high bits: 0xB7 at 4 bits comes back as 7.
          EXPECT_EQ(back.GetIndex(), given.GetIndex() & ((1u << bits) - 1));
        }
      }
    }
  }
}

TEST(PixelFormat, FloatPixelsMapGrayThroughTheRange) {
  const PixelFormat& f = FormatOf(R_IMG_FLOAT32);
  // A unit range, one that crosses zero and a narrow one well away from it, where neighbouring
  // grays are close together.
  const float ranges[][2] = {{0.0f, 1.0f}, {-3.5f, 12.25f}, {100.0f, 100.5f}};
  for (const auto& range : ranges) {
    for (int gray = 0; gray < 256; ++gray) {
      uint8_t bytes[kMaxPixelBytes];
      ASSERT_EQ(EncodePixel(f, CLR_COLORSPEC::MakeGRAY(static_cast<uint8_t>(gray)), bytes, 0,
                            range[0], range[1]),
                4);
      float value;
      std::memcpy(&value, bytes, 4);
      // Compared exactly, so the encoder must use the same order of operations: the step per gray
      // first, then the product, then the lower end. Gray 0 gives range[0].
      EXPECT_EQ(value, static_cast<float>(gray) * ((range[1] - range[0]) / 255.0f) + range[0]);
      CLR_COLORSPEC back;
      ASSERT_TRUE(DecodePixel(f, bytes, &back, 0, 0, range[0], range[1]));
      EXPECT_EQ(back.GetGray(), gray);
    }
  }
  // Values outside the range clamp; NaN and an empty range read black.
  const auto decode = [&](float value, float lo, float hi) {
    // Copied as raw bytes, because pixels are read from byte storage. Decoding reports success for
    // each value tried here, NaN included; what differs is the gray.
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    CLR_COLORSPEC c;
    EXPECT_TRUE(DecodePixel(f, bytes, &c, 0, 0, lo, hi));
    return c.GetGray();
  };
  EXPECT_EQ(decode(-5.0f, 0.0f, 1.0f), 0);
  EXPECT_EQ(decode(7.0f, 0.0f, 1.0f), 255);
  EXPECT_EQ(decode(std::nanf(""), 0.0f, 1.0f), 0);
  EXPECT_EQ(decode(0.5f, 1.0f, 1.0f), 0);
}

// The encode gives the first pixel the solid fill writes, for every type and
// paletted depth.
TEST(PixelFormat, EncodeMatchesTheSolidFill) {
  std::mt19937 random(11);
  for (uint32_t type : kPixelFormatTypes) {
    SCOPED_TRACE(type);
    const PixelFormat& f = FormatOf(type);
    // Images made through an alias carry the paletted type, which this loop covers at all three
    // depths.
    if (f.creationAlias) continue;
    const std::vector<int> depths = f.paletted ? std::vector<int>{1, 4, 8} : std::vector<int>{0};
    for (int depth : depths) {
      for (int round = 0; round < 50; ++round) {
        CLR_COLORSPEC colour = ColourFor(type, random);
        // Float pixels are encoded from a gray, which is mapped into the range -1 to 2 passed to
        // both calls below; gray 0 becomes -1.
        if (f.isFloat) colour = CLR_COLORSPEC::MakeGRAY(static_cast<uint8_t>(random()));
        const uint32_t bits = depth != 0 ? static_cast<uint32_t>(depth) : f.bitsPerPixel;
        uint8_t filled[64] = {};
        // Success is 0 here, while the RIP calls in these tests return 1.
        ASSERT_EQ(FillSolidColor(type, filled, 64, 64, &colour, bits, -1.0f, 2.0f), 0);
        uint8_t encoded[kMaxPixelBytes] = {};
        const int written = EncodePixel(f, colour, encoded, depth, -1.0f, 2.0f);
        ASSERT_GT(written, 0);
        // Compares as many bytes as the encode wrote: one pixel, or for small depths one byte of
        // repeated pixels.
        EXPECT_EQ(std::memcmp(filled, encoded, static_cast<size_t>(written)), 0);
      }
    }
  }
}

class PixelFormatImage : public LibraryTest {};

// The image forms read the depth and float range from the header.
TEST_F(PixelFormatImage, ImageFormsUseTheHeader) {
  __RPALETTE* palette = RIPCreatePalette(2, 16);
  ASSERT_NE(palette, nullptr);
  ImagePtr four(RIPCreatePalettedImageHeader(palette, 8, 1, 4, 1, 3780, 3780, nullptr));
  ASSERT_NE(four, nullptr);
  uint8_t out[kMaxPixelBytes] = {};
  // The depth comes from the header: at 4 bits index 0x3A keeps its low half, A, and fills both
  // halves of the byte, giving 0xAA.
  ASSERT_EQ(EncodePixel(four.get(), CLR_COLORSPEC::MakeINDEX(0x3A), out), 1);
  EXPECT_EQ(out[0], 0xAA);
  const uint8_t pixels = 0x5C;
  CLR_COLORSPEC c;
  // Offset 4 counts bits, so this reads the second pixel of the byte, the C of 0x5C.
  ASSERT_TRUE(DecodePixel(four.get(), &pixels, &c, 4));
  EXPECT_EQ(c.GetIndex(), 0xC);
  // Destroys the image before the palette it was created with.
  four.reset();
  RIPDestroyPalette(palette);

  ImagePtr floats(RIPCreateImageHeader(R_IMG_FLOAT32, 4, 1, 3780, 3780, nullptr));
  ASSERT_NE(floats, nullptr);
  // Set after creation: the range is read from the header at the time of the call, so gray 255
  // encodes as the new upper end, 20.
  floats->minFloat = 10.0f;
  floats->maxFloat = 20.0f;
  ASSERT_EQ(EncodePixel(floats.get(), CLR_COLORSPEC::MakeGRAY(255), out), 4);
  float value;
  std::memcpy(&value, out, 4);
  EXPECT_EQ(value, 20.0f);
  EXPECT_EQ(EncodePixel(static_cast<const _RIMAGE*>(nullptr), c, out), 0);
  EXPECT_FALSE(DecodePixel(static_cast<const _RIMAGE*>(nullptr), out, &c));
}

}  // namespace
