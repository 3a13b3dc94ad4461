// The compact tile form and the bit-packed stream, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/codec/pixel_layout.h"
#include "codec_test_util.h"
#include "core/codec/tile_codec.h"
#include "core/tiles/image_memory.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/compress.h"
#include "qmkrip/tiles.h"

namespace {

using codec_test::Bytes;
using codec_test::Info;
using codec_test::kBlockBytes;

// Pins the exact bytes of the compact tile form, which is a 4-byte header of method and predictor
// followed by the coded data, a 12-byte colour record for a one-colour tile, or the bare pixels
// when stored. The tests start with the bit-packed and LZW streams alone, then go through
// CompressTileData and DecompressTileData, which add and read that header. Expected streams are
// written out by hand, so a change to the encoder that still round-trips fails here. The later
// tests settle when a tile may become solid and which colour records an image type accepts.
Bytes FortyZerosAndOne() {
  Bytes data(41, 0);
  data[40] = 1;
  return data;
}

TEST(CodecFormat, FortyZerosAndOneThroughRIPCompress) {
  Info state;
  ASSERT_NE(state.info, nullptr);
  Bytes data = FortyZerosAndOne();
  Bytes out(data.size());
  // A zero run of 32, then 8 zeros widened with the 1 into nine 2-bit values.
  ASSERT_EQ(RIPCompress(state.info, out.data(), data.data(), 41, 8, 41, 0, R_COMPR_BITPACK), 5);
  // 0x1F is the run of 32 zeros, which needs no data bits. 0x28 opens the run of nine 2-bit
  // values, whose 18 bits fill three bytes from the lowest bit up, so the final 1 lands in bit 0
  // of the last byte.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0x1F, 0x28, 0x00, 0x00, 0x01}));

  // Filled with 0xAA because most of the expected bytes are 0: a byte the decoder skipped would
  // otherwise pass unnoticed.
  Bytes back(41, 0xAA);
  EXPECT_EQ(RIPDecompress(state.info, back.data(), out.data(), 41, 8, 5, 41, 0, R_COMPR_BITPACK),
            1);
  EXPECT_EQ(back, FortyZerosAndOne());
}

TEST(CodecFormat, FortyZerosAndOneThroughCompressTileData) {
  const Bytes data = FortyZerosAndOne();
  Bytes out(data.size());
  uint32_t size = 0;
  // Gray: predictor 3 leaves this one-row buffer's differences as they are.
  ASSERT_EQ(CompressTileData(out.data(), data.data(), 41, R_IMG_GRAY8, &size, 41, nullptr), 1u);
  // The 4 header bytes plus the 5 bytes of the stream from the test above.
  ASSERT_EQ(size, 9u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 9),
            (Bytes{0x05, 0x00, 0x03, 0x00, 0x1F, 0x28, 0x00, 0x00, 0x01}));
  // One bit per pixel has no predictor.
  ASSERT_EQ(CompressTileData(out.data(), data.data(), 41, R_IMG_BW1, &size, 41, nullptr), 1u);
  ASSERT_EQ(size, 9u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x05, 0x00, 0x00, 0x00}));
}

// Run decisions of the encoder, on bytes and on words.
TEST(CodecFormat, BitPackedRunDecisions) {
  // A run header holds the width less one above the count less one: 3 and 5 bits for bytes, 4 and
  // 4 for words, with width 0 meaning zeros without data. Headers are not byte-aligned. For FF FE
  // 80, 0x21 announces two 2-bit values, which fill the low half of 0x0B; the next header, 0xE0,
  // is split between 0x0B and 0x0E, and the value 0x80 between 0x0E and 0x08. That makes 28 bits
  // in 4 bytes.
  struct Case {
    const char* what;
    bool words;
    Bytes values;
    Bytes stream;
  } cases[] = {
      {"narrow values end a run that wasted 11 bits",
       false,
       {0x7F, 0, 0},
       {0xE1, 0x7F, 0x00, 0x00}},
      {"widening 9 values costs more than 8 bits",
       false,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       {0x08, 0x20, 0x01}},
      {"a run ends at 32 bytes", false, Bytes(33, 0), {0x1F, 0x00}},
      {"negative bytes sign-extend", false, {0xFF, 0xFE, 0x80}, {0x21, 0x0B, 0x0E, 0x08}},
      {"a run ends at 16 words", true, Bytes(34, 0), {0x0F, 0x00}},
      {"word -1 takes 2 bits", true, {0xFF, 0xFF}, {0x10, 0x03}},
      {"word 0x8000 takes 16 bits", true, {0x00, 0x80}, {0xF0, 0x00, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both coders count values, not bytes: 34 bytes are 17 words, one more than a run of words can
    // hold.
    const size_t count = c.words ? c.values.size() / 2 : c.values.size();
    // The 8 spare bytes let the encoder end where it chooses, so the length check is not met
    // merely by hitting the bound.
    Bytes out(c.stream.size() + 8);
    const int32_t n = EncodeBitPacked(c.values.data(), count, c.words, out.data(), out.size());
    ASSERT_EQ(n, static_cast<int32_t>(c.stream.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.stream);
    Bytes back(c.values.size());
    EXPECT_EQ(DecodeBitPacked(c.stream.data(), c.stream.size(), c.words, back.data(), count), 1);
    EXPECT_EQ(back, c.values);
    // The encoder stops at its bound rather than writing past it.
    EXPECT_EQ(EncodeBitPacked(c.values.data(), count, c.words, out.data(), c.stream.size() - 1),
              -1);
  }
}

// A clear code, the literal 'A' and the end code, 9 bits each.
TEST(CodecFormat, LzwReadsItsCodesLeastSignificantBitFirst) {
  Info state;
  // Read from the lowest bit up, the first 9 bits give 256 (clear), the next 65 ('A') and the last
  // 257 (end). The 27 bits take 4 bytes, with the top 5 bits left 0.
  const Bytes stream{0x00, 0x83, 0x04, 0x04};
  unsigned char a = 0;
  EXPECT_EQ(RIPDecompress(state.info, &a, stream.data(), 1, 8, 4, 1, 0, R_COMPR_LZW), 1);
  EXPECT_EQ(a, 'A');
  Bytes out(8);
  // The encoder writes the same stream.
  const unsigned char in = 'A';
  EXPECT_EQ(EncodeLzw(state.info, &in, 1, out.data(), out.size()), 4);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), stream);
}

// The pixel gives the bytes in memory order and the colour gives the named components, so each
// case also fixes the channel order. RGB24 keeps blue first: bytes 10, 20, 30 are red 30, green
// 20, blue 10. 16-bit channels are low byte first.
struct SolidCase {
  uint32_t type;
  uint32_t bitsPerPixel;
  Bytes pixel;
  CLR_COLORSPEC colour;
};

TEST(CodecFormat, OneColourTileIsSixteenBytesAndRefills) {
  const SolidCase cases[] = {
      {R_IMG_RGB24, 24, {10, 20, 30}, CLR_COLORSPEC::MakeRGB(30, 20, 10)},
      {R_IMG_CMYK32, 32, {1, 2, 3, 4}, CLR_COLORSPEC::MakeCMYK255(1, 2, 3, 4)},
      {R_IMG_GRAY8, 8, {77}, CLR_COLORSPEC::MakeGRAY(77)},
      {R_IMG_LAB24, 24, {50, 128, 128}, CLR_COLORSPEC::MakeLAB255(50, 128, 128)},
      {R_IMG_RGB48, 48, {1, 2, 3, 4, 5, 6}, CLR_COLORSPEC::MakeRGB48(0x0605, 0x0403, 0x0201)},
      {R_IMG_GRAY16, 16, {0x34, 0x12}, CLR_COLORSPEC::MakeGRAY16(0x1234)},
      {R_IMG_RGBA32, 32, {10, 20, 30, 40}, CLR_COLORSPEC::MakeRGBA(10, 20, 30, 40)},
      {R_IMG_SPOT8, 8, {200}, CLR_COLORSPEC::MakeGRAY(200)},
      {R_IMG_BGRA32, 32, {30, 20, 10, 40}, CLR_COLORSPEC::MakeBGRA(10, 20, 30, 40)},
      {R_IMG_SOFTMASK, 8, {255}, CLR_COLORSPEC::MakeGRAY(255)},
  };
  for (const SolidCase& c : cases) {
    SCOPED_TRACE(c.type);
    const TileLayout layout = GetTileLayout(c.type);
    // The rows may not fill the 65536-byte block. Bytes after them stay 0 here and are left out of
    // the comparisons, so they must not stop the tile from counting as one colour.
    const size_t used = size_t(layout.bytesPerLine) * layout.height;
    Bytes tile(kBlockBytes, 0);
    for (size_t i = 0; i + c.pixel.size() <= used; i += c.pixel.size()) {
      std::memcpy(&tile[i], c.pixel.data(), c.pixel.size());
    }
    const Bytes before = tile;
    Bytes out(kBlockBytes);
    uint32_t size = 0;
    ASSERT_EQ(CompressTileData(out.data(), tile.data(), int(layout.bytesPerLine), c.type, &size,
                               kBlockBytes, nullptr),
              1u);
    EXPECT_EQ(tile, before);
    ASSERT_EQ(size, kSolidTileBytes);
    // Method 4 with predictor 0; the 12 bytes after it must equal what SaveIn12 gives for the same
    // colour.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{4, 0, 0, 0}));
    const CLR_COLORSPEC_125X record = c.colour.SaveIn12(ColorSystem::ColorContext(), false);
    EXPECT_EQ(0, std::memcmp(out.data() + 4, record.bytes, 12));

    Bytes back(kBlockBytes, 0xAA);
    // A solid tile is refilled from its record alone, so no compression state is needed.
    ASSERT_EQ(DecompressTileData(nullptr, out.data(), size, back.data(), int(layout.bytesPerLine),
                                 c.type, c.bitsPerPixel, kBlockBytes),
              1);
    EXPECT_EQ(0, std::memcmp(back.data(), before.data(), used));

    // RIPDecompress refills it from the record, where a depth names the type.
    if (codec::ImageTypeForBitsPerPixel(int(c.bitsPerPixel)) == c.type) {
      Info state;
      Bytes refill(kBlockBytes, 0xAA);
      // RIPDecompress knows nothing of the header: the source starts 4 bytes in, its length is 12
      // rather than 16, and the method is passed as an argument.
      ASSERT_EQ(RIPDecompress(state.info, refill.data(), out.data() + 4, int(layout.bytesPerLine),
                              int(c.bitsPerPixel), 12, kBlockBytes, 0, R_COMPR_SOLID),
                1);
      EXPECT_EQ(0, std::memcmp(refill.data(), before.data(), used));
    }
  }
}

TEST(CodecFormat, TypesThatAreNeverSolid) {
  struct Case {
    uint32_t type;
    Bytes header;  // method and predictor, or empty for the stored form
  } cases[] = {
      {R_IMG_BW1, {5, 0, 0, 0}}, {R_IMG_PALETTED, {5, 0, 0, 0}}, {R_IMG_CMYK64, {5, 0, 3, 0}},
      {R_IMG_FLOAT32, {}},       {R_IMG_GRAYPAL8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // One colour: zero bytes code to zero runs without a predictor.
    const Bytes tile(kBlockBytes, c.header.size() && c.header[2] == 0 ? 0x00 : 0x5A);
    Bytes out(kBlockBytes);
    uint32_t size = 0;
    ASSERT_EQ(CompressTileData(out.data(), tile.data(), int(GetTileLayout(c.type).bytesPerLine),
                               c.type, &size, kBlockBytes, nullptr),
              1u);
    if (c.header.empty()) {
      // The stored form has no header, so its length alone identifies it.
      EXPECT_EQ(size, uint32_t(kBlockBytes));
      EXPECT_EQ(out, tile);
    } else {
      // A zero run covers 32 bytes in one header byte, so 65536 zero bytes take 2048 bytes plus
      // the 4-byte header, well under this bound.
      EXPECT_LT(size, 4096u);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), c.header);
    }
  }
}

// Whatever the data, a compact form other than the stored one is shorter than
// length - 4, so a reader tells them apart by length; tiny buffers of one
// colour are not made solid when 16 bytes would not be that much shorter.
// Bytes beyond the last whole row carry nothing and are not compared.
TEST(CodecFormat, EveryOtherFormIsShorterThanLengthLessFour) {
  for (int length = 1; length <= 40; ++length) {
    for (bool flat : {true, false}) {
      SCOPED_TRACE(testing::Message() << length << (flat ? " flat" : " varied"));
      Bytes data(size_t(length), 7);
      if (!flat) {
        // Neighbouring bytes differ by 37, modulo 256, so these rows are not one colour.
        for (int i = 0; i < length; ++i) data[size_t(i)] = static_cast<unsigned char>(i * 37);
      }
      Bytes out(static_cast<size_t>(length));
      uint32_t size = 0;
      ASSERT_EQ(CompressTileData(out.data(), data.data(), 4, R_IMG_GRAY8, &size, length, nullptr),
                1u);
      if (size != uint32_t(length)) {
        EXPECT_LT(size + 4, uint32_t(length));
        // A solid tile takes 16 bytes, and 16 + 4 must be less than the length, so 21 is the
        // shortest length that could be solid.
        if (out[0] == R_COMPR_SOLID) { EXPECT_GT(length, 20); }
      }
      Bytes back(static_cast<size_t>(length));
      ASSERT_EQ(
          DecompressTileData(nullptr, out.data(), size, back.data(), 4, R_IMG_GRAY8, 8, length), 1);
      // With rows of 4 bytes, a length of 23 has five whole rows, so only the first 20 bytes are
      // compared.
      const size_t whole = size_t(length / 4) * 4;
      EXPECT_EQ(Bytes(back.begin(), back.begin() + whole),
                Bytes(data.begin(), data.begin() + whole));
    }
  }
  // The loop would also pass if nothing were ever made solid; at 24 bytes the solid form fits the
  // rule (20 < 24) and must be chosen.
  const Bytes data(24, 7);
  Bytes out(24);
  uint32_t size = 0;
  CompressTileData(out.data(), data.data(), 4, R_IMG_GRAY8, &size, 24, nullptr);
  EXPECT_EQ(size, kSolidTileBytes);
}

TEST(CodecFormat, ColourRecordMustSuitTheImageType) {
  CLR_COLORSPEC colour;
  const CLR_COLORSPEC_125X rgb = CLR_COLORSPEC::MakeRGB(1, 2, 3).SaveIn12({}, false);
  EXPECT_TRUE(ReadTileColourRecord(rgb.bytes, R_IMG_RGB24, &colour));
  EXPECT_EQ(colour.GetType(), CLR_COLORSPEC::kTypeRGB);
  EXPECT_FALSE(ReadTileColourRecord(rgb.bytes, R_IMG_GRAY8, &colour));
  const CLR_COLORSPEC_125X index = CLR_COLORSPEC::MakeINDEX(3).SaveIn12({}, false);
  // An index colour suits a paletted image when read, although CompressTileData does not make such
  // tiles solid.
  EXPECT_TRUE(ReadTileColourRecord(index.bytes, R_IMG_PALETTED, &colour));
  EXPECT_FALSE(ReadTileColourRecord(index.bytes, R_IMG_RGBA32, &colour));
  const unsigned char junk[12] = {0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_FALSE(ReadTileColourRecord(junk, R_IMG_RGB24, &colour));

  // A solid form whose record does not suit fails to decode.
  unsigned char tile[16];
  // The same 16 bytes are decoded twice: as RGB24 the gray record is refused, as GRAY8 it fills
  // eight rows of 8 bytes with 9. The failure therefore comes from the image type and not from a
  // malformed tile.
  WriteSolidTile(tile, CLR_COLORSPEC::MakeGRAY(9), nullptr);
  Bytes out(64);
  EXPECT_EQ(DecompressTileData(nullptr, tile, 16, out.data(), 8, R_IMG_RGB24, 24, 64), -1);
  EXPECT_EQ(DecompressTileData(nullptr, tile, 16, out.data(), 8, R_IMG_GRAY8, 8, 64), 1);
  EXPECT_EQ(out, Bytes(64, 9));
}

}  // namespace
