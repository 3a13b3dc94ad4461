// Putting a plate into one channel of a colour image, round trips through a
// split, and finding the empty inks of a CMYK image, untiled and tiled.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Splits plates out of colour images, puts plates into them and searches CMYK images for unused
// inks, predicting the results from the byte layout: sample c of pixel i starts at (i * channels +
// c) * bytes per sample. Images share one size, so a plate index is also a pixel index. The
// combine test fixes what a single call writes, and the round trip then uses that to judge
// splitting. The ink searches alter a blank image step by step, each result resting on the pixels
// set before it.
constexpr int32_t kWidth = 300;
constexpr int32_t kHeight = 200;

class ChannelsTest : public qmkrip_test::TiledTest {
 protected:
  // Fills an image with seeded noise. The byte count is taken from the image itself, so 8-bit and
  // 16-bit types work alike. The check is an EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  TiledImagePtr Random(uint32_t type, unsigned seed) {
    TiledImagePtr image = NewImage(type, kWidth, kHeight);
    std::vector<uint8_t> pixels = ReadImagePixels(image.get());
    std::mt19937 random(seed);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(random());
    EXPECT_TRUE(WriteImagePixels(image.get(), pixels));
    return image;
  }
};

TEST_P(ChannelsTest, CombineWritesOneChannelOnly) {
  struct Case {
    uint32_t type;
    int bytes;
    unsigned channels;
  };
  // The channel count may include alpha: the two 32-bit RGB types accept a plate into channel 3.
  const Case cases[] = {{R_IMG_RGB24, 3, 3},
                        {R_IMG_CMYK32, 4, 4},
                        {R_IMG_LAB24, 3, 3},
                        {R_IMG_RGBA32, 4, 4},
                        {R_IMG_BGRA32, 4, 4}};
  for (const Case& c : cases) {
    for (unsigned channel = 0; channel < c.channels; ++channel) {
      for (int invert : {0, 1}) {
        SCOPED_TRACE(testing::Message() << c.type << " channel " << channel << " inv " << invert);
        // The seeds follow the type and channel, so the image and the plate hold different noise
        // and a copy from the wrong place shows.
        TiledImagePtr image = Random(c.type, c.type + channel);
        TiledImagePtr plate = Random(R_IMG_SPOT8, 7 + channel);
        const std::vector<uint8_t> before = ReadImagePixels(image.get());
        const std::vector<uint8_t> plateBytes = ReadImagePixels(plate.get());
        ASSERT_EQ(RIPCombineImage(nullptr, image.get(), 0, 0, kWidth, kHeight, plate.get(), 0, 0,
                                  channel, invert),
                  1);
        std::vector<uint8_t> expected = before;
        // The invert argument is expected to matter for 8-bit CMYK only; for the other types the
        // plate goes in as it is.
        const bool inverted = invert != 0 && c.type == R_IMG_CMYK32;
        for (size_t i = 0; i < plateBytes.size(); ++i) {
          // Channel numbers count the stored bytes of a pixel. The other bytes keep their values
          // from before, so the comparison also catches a write beside the channel. An inverted
          // plate value of 40 becomes 215.
          expected[i * c.bytes + channel] = inverted ? 255 - plateBytes[i] : plateBytes[i];
        }
        EXPECT_EQ(ReadImagePixels(image.get()), expected);
      }
    }
  }
}

TEST_P(ChannelsTest, SplitThenCombineRestoresTheImage) {
  for (uint32_t type : {R_IMG_CMYK32, R_IMG_CMYK64, R_IMG_RGB24, R_IMG_RGB48}) {
    SCOPED_TRACE(type);
    // The plate must have the sample depth of the colour image; a plate of the other depth is
    // refused, as the refusal test shows.
    const bool sixteen = type == R_IMG_CMYK64 || type == R_IMG_RGB48;
    const unsigned channels = type == R_IMG_CMYK32 || type == R_IMG_CMYK64 ? 4 : 3;
    TiledImagePtr image = Random(type, type);
    const std::vector<uint8_t> original = ReadImagePixels(image.get());
    TiledImagePtr copy = NewImage(type, kWidth, kHeight);
    for (unsigned channel = 0; channel < channels; ++channel) {
      TiledImagePtr plate = NewImage(sixteen ? R_IMG_GRAY16 : R_IMG_GRAY8, kWidth, kHeight);
      // Both directions run with invert set. Combining inverts 8-bit CMYK, so the image is
      // restored only if splitting inverts as well: ink 40 travels as 215 and returns as 40.
      ASSERT_EQ(
          RIPSplitImage(nullptr, plate.get(), 0, 0, kWidth, kHeight, image.get(), 0, 0, channel, 1),
          1);
      ASSERT_EQ(RIPCombineImage(nullptr, copy.get(), 0, 0, kWidth, kHeight, plate.get(), 0, 0,
                                channel, 1),
                1);
    }
    // The copy began as a new image, so a channel that was skipped or written to the wrong place
    // would remain visible here.
    EXPECT_EQ(ReadImagePixels(copy.get()), original);
  }
}

TEST_P(ChannelsTest, SplitPairsOfTheTable) {
  // A colour destination is not paired: the blit copies source channel c
  // into the destination's first channel.
  TiledImagePtr source = Random(R_IMG_RGB24, 21);
  TiledImagePtr destination = Random(R_IMG_RGB24, 22);
  const std::vector<uint8_t> s = ReadImagePixels(source.get());
  std::vector<uint8_t> expected = ReadImagePixels(destination.get());
  ASSERT_EQ(
      RIPSplitImage(nullptr, destination.get(), 0, 0, kWidth, kHeight, source.get(), 0, 0, 2, 0),
      1);
  // Only the first byte of each destination pixel changes; the other two keep the destination's
  // own noise.
  for (size_t i = 0; i < expected.size(); i += 3) expected[i] = s[i + 2];
  EXPECT_EQ(ReadImagePixels(destination.get()), expected);
  // Alpha is channel 3 of RGBA and BGRA; Lab has no channel 3.
  for (uint32_t type : {R_IMG_RGBA32, R_IMG_BGRA32}) {
    TiledImagePtr image = Random(type, type);
    TiledImagePtr plate = NewImage(R_IMG_GRAY8, kWidth, kHeight);
    ASSERT_EQ(RIPSplitImage(nullptr, plate.get(), 0, 0, kWidth, kHeight, image.get(), 0, 0, 3, 0),
              1);
    const std::vector<uint8_t> pixels = ReadImagePixels(image.get());
    const std::vector<uint8_t> alpha = ReadImagePixels(plate.get());
    for (size_t i = 0; i < alpha.size(); ++i) ASSERT_EQ(alpha[i], pixels[i * 4 + 3]) << i;
  }
  TiledImagePtr lab = Random(R_IMG_LAB24, 23);
  TiledImagePtr plate = NewImage(R_IMG_GRAY8, kWidth, kHeight);
  EXPECT_EQ(RIPSplitImage(nullptr, plate.get(), 0, 0, kWidth, kHeight, lab.get(), 0, 0, 3, 0), 0);
  // Invert leaves 16-bit CMYK inks as they are.
  TiledImagePtr cmyk64 = Random(R_IMG_CMYK64, 24);
  TiledImagePtr plate16 = NewImage(R_IMG_GRAY16, kWidth, kHeight);
  ASSERT_EQ(RIPSplitImage(nullptr, plate16.get(), 0, 0, kWidth, kHeight, cmyk64.get(), 0, 0, 1, 1),
            1);
  const std::vector<uint8_t> inks = ReadImagePixels(cmyk64.get());
  const std::vector<uint8_t> magenta = ReadImagePixels(plate16.get());
  // A pixel has 8 bytes in the CMYK image and 2 in the plate. Channel 1 sits at bytes 2 and 3, so
  // for pixel 5 plate bytes 10 and 11 match ink bytes 42 and 43.
  for (size_t i = 0; i < magenta.size() / 2; ++i) {
    ASSERT_EQ(magenta[i * 2], inks[i * 8 + 2]) << i;
    ASSERT_EQ(magenta[i * 2 + 1], inks[i * 8 + 3]) << i;
  }
}

TEST_P(ChannelsTest, CombineRefusesPairsAndChannels) {
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, kWidth, kHeight);
  TiledImagePtr gray16 = NewImage(R_IMG_GRAY16, kWidth, kHeight);
  struct Case {
    uint32_t destination;
    // Borrowed from gray or gray16, which are declared first and so outlive the table.
    _RIMAGE* plate;
    unsigned channel;
  };
  // Covers channels one past the last, plates whose depth differs from the destination's, and gray
  // destinations, which take no plate even with a matching depth.
  const Case cases[] = {
      {R_IMG_RGB24, gray.get(), 3},    {R_IMG_LAB24, gray.get(), 3},
      {R_IMG_CMYK32, gray.get(), 4},   {R_IMG_CMYK64, gray.get(), 0},
      {R_IMG_RGB24, gray16.get(), 0},  {R_IMG_GRAY8, gray.get(), 0},
      {R_IMG_GRAY16, gray16.get(), 0}, {R_IMG_RGB48, gray16.get(), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.destination << " channel " << c.channel);
    // Noise in the destination makes a partial write before the refusal visible.
    TiledImagePtr destination = Random(c.destination, 3);
    const std::vector<uint8_t> before = ReadImagePixels(destination.get());
    EXPECT_EQ(RIPCombineImage(nullptr, destination.get(), 0, 0, kWidth, kHeight, c.plate, 0, 0,
                              c.channel, 0),
              0);
    EXPECT_EQ(ReadImagePixels(destination.get()), before);
  }
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, kWidth, kHeight);
  EXPECT_EQ(RIPCombineImage(nullptr, nullptr, 0, 0, 1, 1, gray.get(), 0, 0, 0, 0), 0);
  EXPECT_EQ(RIPCombineImage(nullptr, rgb.get(), 0, 0, 1, 1, nullptr, 0, 0, 0, 0), 0);
}

TEST_P(ChannelsTest, EmptyInksOfPixels) {
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeCMYK255(0, 0, 0, 0);
  TiledImagePtr image = NewImage(R_IMG_CMYK32, kWidth, kHeight, &white);
  std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  // Make every tile hold pixels, then ink one pixel's black.
  pixels[1] = 0;
  ASSERT_TRUE(WriteImagePixels(image.get(), pixels));
  unsigned char found = 0;
  ASSERT_EQ(RIPFindEmptyCMYKChannels(image.get(), nullptr, &found), 1);
  // The result has one bit per ink, set where the ink is unused: 15 means that all four are empty.
  EXPECT_EQ(found, 15);

  // Pixel (210, 150), four bytes to a pixel. Its black is the byte at + 3, and inking it clears
  // the bit of value 8, which leaves 7.
  const size_t at = (size_t{150} * kWidth + 210) * 4;
  pixels[at + 3] = 9;
  ASSERT_TRUE(WriteImagePixels(image.get(), pixels));
  ASSERT_EQ(RIPFindEmptyCMYKChannels(image.get(), nullptr, &found), 1);
  EXPECT_EQ(found, 7);
  // A rectangle beside the inked pixel sees nothing; one over it sees black.
  RECT beside{0, 149, 209, 0};
  ASSERT_EQ(RIPFindEmptyCMYKChannels(image.get(), &beside, &found), 1);
  EXPECT_EQ(found, 15);
  RECT over{210, 150, 210, 150};
  ASSERT_EQ(RIPFindEmptyCMYKChannels(image.get(), &over, &found), 1);
  EXPECT_EQ(found, 7);
  // The inks lie in neighbouring pixels: cyan at x = 210, magenta at 211 (at + 5) and yellow at
  // 212 (at + 10). With the black from before no ink is unused, so the search has to gather over
  // several pixels.
  pixels[at] = 1;
  pixels[at + 5] = 1;
  pixels[at + 10] = 1;
  ASSERT_TRUE(WriteImagePixels(image.get(), pixels));
  ASSERT_EQ(RIPFindEmptyCMYKChannels(image.get(), nullptr, &found), 1);
  EXPECT_EQ(found, 0);

  // A rectangle missing the clip rectangle finds nothing and succeeds.
  image->clipRect = RECT{0, 99, 99, 0};
  RECT outside{200, 199, 299, 150};
  // A value that is not the answer, so that 15 proves the output was written although no pixel was
  // looked at.
  found = 3;
  ASSERT_EQ(RIPFindEmptyCMYKChannels(image.get(), &outside, &found), 1);
  EXPECT_EQ(found, 15);
  // The clip rectangle limits the whole-image search.
  ASSERT_EQ(RIPFindEmptyCMYKChannels(image.get(), nullptr, &found), 1);
  // The same pixels gave 0 before the clip rectangle was set; the inked ones at row 150 now lie
  // outside it.
  EXPECT_EQ(found, 15);
}

TEST_P(ChannelsTest, SolidTilesAnswerWithTheirColour) {
  for (uint8_t black : {0, 40}) {
    CLR_COLORSPEC colour = CLR_COLORSPEC::MakeCMYK255(0, 0, 0, black);
    TiledImagePtr image = NewImage(R_IMG_CMYK32, kWidth, kHeight, &colour);
    unsigned char found = 0;
    ASSERT_EQ(RIPFindEmptyCMYKChannels(image.get(), nullptr, &found), 1);
    EXPECT_EQ(found, black == 0 ? 15 : 7);
    if (tiled()) {
      // No tile was expanded to find it.
      for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
        for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
          // RIPGetTileColor gives a colour only while a tile is still solid, so a null here would
          // mean that the search had expanded it.
          EXPECT_NE(RIPGetTileColor(&image->tiles[ty][tx]), nullptr);
        }
      }
    }
  }
}

TEST_P(ChannelsTest, EmptyInksRefusals) {
  // A value to recognise: the refused calls must not touch the output.
  unsigned char found = 42;
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, kWidth, kHeight);
  TiledImagePtr cmyk = NewImage(R_IMG_CMYK32, kWidth, kHeight);
  EXPECT_EQ(RIPFindEmptyCMYKChannels(nullptr, nullptr, &found), 0);
  EXPECT_EQ(RIPFindEmptyCMYKChannels(rgb.get(), nullptr, &found), 0);
  EXPECT_EQ(RIPFindEmptyCMYKChannels(cmyk.get(), nullptr, nullptr), 0);
  EXPECT_EQ(found, 42);
  // Negative and huge edges clip to the image.
  RECT wide{-2147483647 - 1, 2147483647, 2147483647, -2147483647 - 1};
  EXPECT_EQ(RIPFindEmptyCMYKChannels(cmyk.get(), &wide, &found), 1);
}

TEST_P(ChannelsTest, BoundingBoxWithoutABoundColour) {
  TiledImagePtr image = Random(R_IMG_RGB24, 30);
  const CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  // Unlikely values that must survive both calls. Either colour being null is enough for a
  // refusal.
  RECT box{7, 8, 9, 10};
  EXPECT_EQ(RIPGetImageBBox(image.get(), &box, 0, 0, kWidth, kHeight, nullptr, &black), 0);
  EXPECT_EQ(RIPGetImageBBox(image.get(), &box, 0, 0, kWidth, kHeight, &black, nullptr), 0);
  EXPECT_TRUE(box.left == 7 && box.top == 8 && box.right == 9 && box.bottom == 10);
}

QMKRIP_INSTANTIATE_TILED_SHARED(ChannelsTest);

}  // namespace
