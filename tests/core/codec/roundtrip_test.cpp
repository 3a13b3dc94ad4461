// Every image type's tiles and every coder round-trip exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec_test_util.h"
#include "core/codec/tile_codec.h"
#include "core/tiles/image_memory.h"
#include "qmkrip/compress.h"
#include "qmkrip/tiles.h"

namespace {

using codec_test::Bytes;
using codec_test::Info;
using codec_test::kBlockBytes;

// Codes generated tiles and compares what comes back with the original, byte for byte. MakeTile
// supplies repeating, gently varying or random bytes, which push the coders towards short streams
// or towards the stored form. The first test uses the compact form, where the header carries the
// method and predictor; the second uses RIPCompress, where the caller must pass the same two
// values to both directions. The last two test the predictors and the LZW coder on their own.
// Encoded streams are copied to buffers of their exact length before decoding.
enum class Content { kFlat, kSmooth, kRandom };

// `rows` rows of `bytesPerLine` bytes in a buffer of `length`; the bytes past
// the last row stay 0.
Bytes MakeTile(Content content, size_t bytesPerLine, size_t rows, size_t length, uint32_t seed) {
  Bytes tile(length, 0);
  std::mt19937 random(seed);
  for (size_t y = 0; y < rows; ++y) {
    for (size_t x = 0; x < bytesPerLine; ++x) {
      unsigned char& b = tile[y * bytesPerLine + x];
      switch (content) {
        // The four bytes 40 41 42 43 repeat along each row, so the tile is one colour for 4-byte
        // pixels but not for 1-byte or 3-byte ones.
        case Content::kFlat: b = static_cast<unsigned char>(0x40 + x % 4); break;
        // Changes slowly within each of three interleaved channels set 50 apart: x = 7, y = 4
        // gives (2 + 4) / 2 + 50 = 53.
        case Content::kSmooth: b = static_cast<unsigned char>((x / 3 + y) / 2 + x % 3 * 50); break;
        case Content::kRandom: b = static_cast<unsigned char>(random()); break;
      }
    }
  }
  return tile;
}

// DecompressTileData needs the depth as well as the type, so the two are kept as a pair.
struct TypeCase {
  uint32_t type;
  uint32_t bitsPerPixel;
};
const TypeCase kTypes[] = {
    {R_IMG_RGB24, 24},   {R_IMG_CMYK32, 32},  {R_IMG_GRAY8, 8},    {R_IMG_BW1, 1},
    {R_IMG_PALETTED, 8}, {R_IMG_LAB24, 24},   {R_IMG_RGB48, 48},   {R_IMG_CMYK64, 64},
    {R_IMG_GRAY16, 16},  {R_IMG_FLOAT32, 32}, {R_IMG_GRAYPAL8, 8}, {R_IMG_RGBA32, 32},
    {R_IMG_SPOT8, 8},    {R_IMG_BGRA32, 32},  {R_IMG_SOFTMASK, 8},
};

TEST(CodecRoundTrip, EveryTypeAndContentThroughTheCompactForm) {
  Info state;
  for (const TypeCase& t : kTypes) {
    const TileLayout layout = GetTileLayout(t.type);
    const size_t used = size_t(layout.bytesPerLine) * layout.height;
    for (Content content : {Content::kFlat, Content::kSmooth, Content::kRandom}) {
      SCOPED_TRACE(testing::Message() << "type " << t.type << " content " << int(content));
      const Bytes tile = MakeTile(content, layout.bytesPerLine, layout.height, kBlockBytes, t.type);
      // The copy is what gets coded, so comparing it with the tile afterwards proves that
      // CompressTileData leaves its source alone.
      Bytes input = tile;
      Bytes out(kBlockBytes);
      uint32_t size = 0;
      ASSERT_EQ(CompressTileData(out.data(), input.data(), int(layout.bytesPerLine), t.type, &size,
                                 kBlockBytes, nullptr),
                1u);
      EXPECT_EQ(input, tile);
      // Either the stored form at full length or something more than 4 bytes shorter; the decoder
      // relies on that gap to tell them apart.
      ASSERT_TRUE(size == uint32_t(kBlockBytes) || size + 4 < uint32_t(kBlockBytes));
      // Random bytes do not shrink under any method, so the stored form is expected.
      if (content == Content::kRandom) { EXPECT_EQ(size, uint32_t(kBlockBytes)); }

      Bytes back(kBlockBytes, 0xCC);
      // The exact size: a decoder reading past it would be caught.
      const Bytes compact(out.begin(), out.begin() + size);
      ASSERT_EQ(DecompressTileData(state.info, compact.data(), size, back.data(),
                                   int(layout.bytesPerLine), t.type, t.bitsPerPixel, kBlockBytes),
                1);
      // Only the rows are compared, as bytes past the last one carry no pixels.
      EXPECT_EQ(0, std::memcmp(back.data(), tile.data(), used));
    }
  }
}

// Predictors 1 to 3 on every pixel layout of RIPCompress, through both coders
// that it writes, with the state's work rows and with rows of its own.
TEST(CodecRoundTrip, RIPCompressEveryDepthPredictorAndMethod) {
  Info state;
  int coded_streams = 0;
  for (int bitsPerPixel : {1, 8, 16, 24, 32, 48, 64}) {
    for (int size : {4096, 20000}) {
      // 4096 bytes make 10 rows and a partial one of 96 bytes, while 20000 make exactly 50. A row
      // of 400 bytes is also no whole number of 3-byte or 6-byte pixels, so the predictors meet a
      // leftover at the row end.
      const int bytesPerLine = 400;
      for (Content content : {Content::kFlat, Content::kSmooth, Content::kRandom}) {
        const Bytes data = MakeTile(content, bytesPerLine, size_t(size / bytesPerLine),
                                    size_t(size), uint32_t(bitsPerPixel));
        // 0 and 4 lie outside the predictors 1 to 3 and must round-trip as well.
        for (unsigned short predictor = 0; predictor <= 4; ++predictor) {
          for (unsigned short method : {R_COMPR_LZW, R_COMPR_BITPACK}) {
            SCOPED_TRACE(testing::Message()
                         << bitsPerPixel << " bpp, size " << size << ", content " << int(content)
                         << ", predictor " << predictor << ", method " << method);
            Bytes source = data;
            Bytes coded(static_cast<size_t>(size));
            const RIPLong n = RIPCompress(state.info, coded.data(), source.data(), bytesPerLine,
                                          bitsPerPixel, size, predictor, method);
            // The source is left transformed; undoing the predictor restores it.
            Bytes undone = source;
            UndoPredictor(undone.data(), bytesPerLine,
                          bitsPerPixel == 1    ? R_IMG_BW1
                          : bitsPerPixel == 8  ? R_IMG_GRAY8
                          : bitsPerPixel == 16 ? R_IMG_GRAY16
                          : bitsPerPixel == 24 ? R_IMG_RGB24
                          : bitsPerPixel == 32 ? R_IMG_CMYK32
                          : bitsPerPixel == 48 ? R_IMG_RGB48
                                               : R_IMG_CMYK64,
                          size, predictor);
            EXPECT_EQ(undone, data);
            // A negative result means that the output would not have been smaller. The source has
            // been transformed even then, which is why the undo check comes before this line.
            if (n < 0) continue;
            ++coded_streams;
            ASSERT_LT(n, size);
            const Bytes stream(coded.begin(), coded.begin() + n);
            Bytes back(static_cast<size_t>(size), 0xCC);
            ASSERT_EQ(RIPDecompress(state.info, back.data(), stream.data(), bytesPerLine,
                                    bitsPerPixel, n, size, predictor, method),
                      1);
            EXPECT_EQ(back, data);
          }
        }
      }
    }
  }
  // Most non-random inputs compress (7 depths x 2 sizes x 2 contents x 5
  // predictors x 2 methods = 280 cases).
  EXPECT_GT(coded_streams, 200);
}

// Inverses on buffers with a partial row and odd bytes per line.
TEST(CodecRoundTrip, PredictorsInvertExactly) {
  std::mt19937 random(7);
  for (const TypeCase& t : kTypes) {
    for (unsigned short predictor = 0; predictor <= 3; ++predictor) {
      for (int bytesPerLine : {24, 37, 5000}) {
        SCOPED_TRACE(testing::Message()
                     << "type " << t.type << " predictor " << predictor << " bpl " << bytesPerLine);
        const int rows = 9;
        // Predictors 0 to 2 get 11 extra bytes as a partial row, so 24-byte rows give 227 bytes;
        // predictor 3 gets whole rows only.
        Bytes data(size_t(bytesPerLine) * rows + (predictor == 3 ? 0 : 11));
        for (unsigned char& b : data) b = static_cast<unsigned char>(random());
        // Work rows are supplied because predictor 2 fails without them.
        Bytes work(data.size());
        Bytes x = data;
        // Passed by pointer and read back, since the analysis may settle on another predictor than
        // the one asked for. The undo has to use the value it left, or it would reverse the wrong
        // transform.
        uint16_t applied = predictor;
        ASSERT_NE(
            AnalyseTileData(x.data(), bytesPerLine, t.type, int(x.size()), work.data(), &applied),
            kAnalyseFailed);
        UndoPredictor(x.data(), bytesPerLine, t.type, int(x.size()), applied);
        // Partial rows and leftover bytes are included in this comparison, so the inverse must
        // restore them too.
        EXPECT_EQ(x, data);
      }
    }
  }
}

TEST(CodecRoundTrip, LzwTablesFillAndClear) {
  Info state;
  std::mt19937 random(3);
  // Long repetitive input grows the codes to 12 bits and makes the encoder
  // clear its table several times.
  Bytes data(300000);
  for (size_t i = 0; i < data.size(); ++i) {
    // About one byte in eight is random; the others follow i / 7, which gives stretches of seven
    // equal bytes, such as 100 for i = 700 to 706. The random ones keep adding new strings to the
    // table.
    data[i] = static_cast<unsigned char>((random() % 8 == 0) ? random() : i / 7);
  }
  Bytes coded(data.size());
  const int32_t n = EncodeLzw(state.info, data.data(), data.size(), coded.data(), coded.size());
  ASSERT_GT(n, 0);
  // Cut to the coded length, so the decoder must stop at the end code and cannot lean on spare
  // bytes.
  const Bytes stream(coded.begin(), coded.begin() + n);
  Bytes back(data.size());
  ASSERT_EQ(DecodeLzw(state.info, stream.data(), stream.size(), back.data(), back.size()), 1);
  EXPECT_EQ(back, data);
}

}  // namespace
