// Truncated, damaged and refused input: -1, never a read or write outside
// the buffers (each buffer has exactly its length, for the sanitizer).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec_test_util.h"
#include "core/codec/tile_codec.h"
#include "qmkrip/compress.h"
#include "qmkrip/tiles.h"

namespace {

using codec_test::Bytes;
using codec_test::Info;

// Feeds the codec streams that are cut short, bit-flipped or of the wrong length for their
// destination, then arguments it must refuse, and checks the return codes. Smooth makes
// compressible bytes, GoodStreams codes them once with LZW and once bit-packed, and the first two
// tests spoil copies of those streams before RIPDecompress sees them. Those tests keep one
// compression state for all their calls, so a failed decode must leave it usable for the next. The
// last test checks which method the analysis picks for given contents.
Bytes Smooth(size_t n) {
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i / 64 + (i % 3) * 9);
  return data;
}

// The coded bytes do not name their own method, so it travels with them and is handed back to
// RIPDecompress. The bytes are trimmed to the coded length, so a read past the end leaves the
// allocation.
struct Stream {
  unsigned short method;
  Bytes bytes;
};

std::vector<Stream> GoodStreams(RCOMPRESSINFO* info, const Bytes& data) {
  std::vector<Stream> streams;
  for (unsigned short method : {R_COMPR_LZW, R_COMPR_BITPACK}) {
    // RIPCompress takes a writable source and may transform it in place, so each method codes a
    // fresh copy.
    Bytes source = data;
    // As much room as the source has is enough, since output that would not be smaller is refused.
    Bytes out(data.size());
    const RIPLong n =
        RIPCompress(info, out.data(), source.data(), 64, 8, RIPLong(data.size()), 0, method);
    EXPECT_GT(n, 0);
    streams.push_back({method, Bytes(out.begin(), out.begin() + n)});
  }
  return streams;
}

TEST(CodecDamage, TruncatedStreamsAndShortDestinationsFail) {
  Info state;
  const Bytes data = Smooth(4096);
  for (const Stream& s : GoodStreams(state.info, data)) {
    SCOPED_TRACE(s.method);
    // Tries each length from an empty input up to one byte short of the whole stream.
    for (size_t cut = 0; cut < s.bytes.size(); ++cut) {
      Bytes head(s.bytes.begin(), s.bytes.begin() + cut);
      Bytes out(data.size());
      const RIPLong r = RIPDecompress(state.info, out.data(), head.data(), 64, 8, RIPLong(cut),
                                      RIPLong(out.size()), 0, s.method);
      // Only the LZW end code may be cut off: every byte has been decoded.
      if (r == 1) {
        ASSERT_EQ(s.method, R_COMPR_LZW);
        // In a stream of 100 bytes only the cuts at 98 and 99 may still succeed, and then the
        // output must be complete.
        ASSERT_GE(cut + 2, s.bytes.size());
        ASSERT_EQ(out, data);
      } else {
        ASSERT_EQ(r, -1) << "cut at " << cut;
      }
    }
    // The bit-packed stream has no end mark: it ends where the destination is
    // full, so a shorter destination may take a prefix; a run across its end
    // fails. The LZW stream ends with its end code.
    for (size_t shorter : {size_t(1), data.size() / 2 + 1, data.size() - 1}) {
      // The three lengths are 1, 2049 and 4095 bytes for the 4096 coded ones.
      Bytes out(shorter);
      const RIPLong r = RIPDecompress(state.info, out.data(), s.bytes.data(), 64, 8,
                                      RIPLong(s.bytes.size()), RIPLong(shorter), 0, s.method);
      // LZW must fail at each shorter length, because codes are left over when the destination is
      // full. For the bit-packed stream either answer is accepted, but a 1 must come with the
      // exact prefix.
      if (s.method == R_COMPR_LZW || r != 1) {
        EXPECT_EQ(r, -1);
      } else {
        EXPECT_EQ(out, Bytes(data.begin(), data.begin() + long(shorter)));
      }
    }
    // With 4097 bytes to fill, both streams run out one byte early, which has to be a failure and
    // not a short success.
    Bytes longer(data.size() + 1);
    EXPECT_EQ(RIPDecompress(state.info, longer.data(), s.bytes.data(), 64, 8,
                            RIPLong(s.bytes.size()), RIPLong(longer.size()), 0, s.method),
              -1);
  }
}

TEST(CodecDamage, FlippedBitsNeverOverrun) {
  Info state;
  const Bytes data = Smooth(4096);
  // The fixed seed makes a failing trial repeatable.
  std::mt19937 random(11);
  for (const Stream& s : GoodStreams(state.info, data)) {
    for (int trial = 0; trial < 2000; ++trial) {
      Bytes damaged = s.bytes;
      damaged[random() % damaged.size()] ^= static_cast<unsigned char>(1u << (random() % 8));
      Bytes out(data.size());
      const RIPLong r = RIPDecompress(state.info, out.data(), damaged.data(), 64, 8,
                                      RIPLong(damaged.size()), RIPLong(out.size()), 0, s.method);
      // A flipped bit can leave a well-formed stream that decodes to other pixels, so success is
      // allowed and the output is not compared.
      ASSERT_TRUE(r == 1 || r == -1);
    }
  }
}

TEST(CodecDamage, RefusedArguments) {
  Info state;
  Bytes data = Smooth(1024);
  Bytes out(1024);
  const RIPLong n = RIPLong(data.size());
  // Each refused call spoils one argument and keeps the rest valid, so the -1 can be traced to it:
  // here a null state, then a depth of 12, rows of 0 bytes, a negative length and a method that
  // RIPCompress does not write.
  EXPECT_EQ(RIPCompress(nullptr, out.data(), data.data(), 64, 8, n, 0, R_COMPR_BITPACK), -1);
  EXPECT_EQ(RIPCompress(state.info, out.data(), data.data(), 64, 12, n, 0, R_COMPR_BITPACK), -1);
  EXPECT_EQ(RIPCompress(state.info, out.data(), data.data(), 0, 8, n, 0, R_COMPR_BITPACK), -1);
  EXPECT_EQ(RIPCompress(state.info, out.data(), data.data(), 64, 8, -1, 0, R_COMPR_BITPACK), -1);
  EXPECT_EQ(RIPCompress(state.info, out.data(), data.data(), 64, 8, n, 0, R_COMPR_SOLID), -1);
  EXPECT_EQ(RIPDecompress(nullptr, out.data(), data.data(), 64, 8, n, n, 0, R_COMPR_STORED), -1);
  EXPECT_EQ(RIPDecompress(state.info, out.data(), data.data(), 64, 12, n, n, 0, R_COMPR_STORED),
            -1);
  EXPECT_EQ(RIPDecompress(state.info, out.data(), data.data(), 64, 8, n, n, 0, 3), -1);
  // Stored data must be exactly as long as the destination; 1023 bytes for 1024 are refused.
  EXPECT_EQ(RIPDecompress(state.info, out.data(), data.data(), 64, 8, n - 1, n, 0, R_COMPR_STORED),
            -1);

  // Method 1 copies and answers "not worth compressing".
  EXPECT_EQ(RIPCompress(state.info, out.data(), data.data(), 64, 8, n, 0, R_COMPR_STORED), -1);
  EXPECT_EQ(out, data);
  // Output that would not be smaller.
  std::mt19937 random(5);
  for (unsigned char& b : data) b = static_cast<unsigned char>(random());
  EXPECT_EQ(RIPCompress(state.info, out.data(), data.data(), 64, 8, n, 0, R_COMPR_BITPACK), -1);
  EXPECT_EQ(RIPCompress(state.info, out.data(), data.data(), 64, 8, n, 0, R_COMPR_LZW), -1);
  // Predictor 2 without work rows.
  uint16_t predictor = R_PREDICTOR_VERTICAL;
  EXPECT_EQ(AnalyseTileData(data.data(), 64, R_IMG_GRAY8, n, nullptr, &predictor), kAnalyseFailed);

  // Starts nonzero so that the check after the call shows the refusal itself setting the size to
  // 0.
  uint32_t size = 7;
  EXPECT_EQ(CompressTileData(nullptr, data.data(), 64, R_IMG_GRAY8, &size, n, nullptr), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(CompressTileData(out.data(), data.data(), 64, R_IMG_GRAY8, &size, 0, nullptr), 0u);
  // Three bytes cannot hold the 4-byte header, nor are they the 1024 bytes of the stored form.
  EXPECT_EQ(DecompressTileData(state.info, data.data(), 3, out.data(), 64, R_IMG_GRAY8, 8, n), -1);
}

// The analysis picks the method from the predictor 3 differences: noisy 8-bit
// tiles are stored without coding, 16-bit ones only when very noisy.
TEST(CodecDamage, AnalysisThresholds) {
  enum Content { kSmooth, kModerate, kNoisy };
  struct Case {
    uint32_t type;
    Content content;
    uint32_t method;
  } cases[] = {
      {R_IMG_GRAY8, kSmooth, R_COMPR_BITPACK}, {R_IMG_GRAY8, kModerate, R_COMPR_STORED},
      {R_IMG_GRAY8, kNoisy, R_COMPR_STORED},   {R_IMG_GRAY16, kModerate, R_COMPR_BITPACK},
      {R_IMG_GRAY16, kNoisy, R_COMPR_STORED},  {R_IMG_FLOAT32, kSmooth, R_COMPR_STORED},
  };
  std::mt19937 random(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << int(c.content));
    // Built anew for each case, because AnalyseTileData applies the predictor to the buffer in
    // place.
    Bytes data(65536);
    for (size_t i = 0; i < data.size(); ++i) {
      switch (c.content) {
        // The 256-byte rows are all equal and step by 1 every 16 bytes (byte 15 is 0, byte 16 is
        // 1), so the differences are 0 or 1.
        case kSmooth: data[i] = static_cast<unsigned char>(i % 256 / 16); break;
        // Differences of about 66: bytes 0-199, or words 0-199 for 16 bits.
        case kModerate:
          data[i] =
              (c.type == R_IMG_GRAY16 && i % 2) ? 0 : static_cast<unsigned char>(random() % 200);
          break;
        case kNoisy: data[i] = static_cast<unsigned char>(random()); break;
      }
    }
    // Set again for each case, as the analysis takes it by pointer. Unlike predictor 2, this one
    // is accepted without work rows.
    uint16_t predictor = R_PREDICTOR_VERTICAL_FIRST_HORIZONTAL;
    EXPECT_EQ(AnalyseTileData(data.data(), 256, c.type, 65536, nullptr, &predictor), c.method);
  }
}

}  // namespace
