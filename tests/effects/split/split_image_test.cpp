// Copying one channel of a colour image into a plate: type pairs, channel
// range, inversion, on untiled and tiled images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/pixeldata.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// Fills colour images with seeded random samples, copies single channels into plates with
// RIPSplitImage, and compares each plate with one computed directly from the source bytes.
// MakeImage, FillRandom and ReadAll share one size and one row layout, so whole buffers can be
// compared. The tests cover the 8-bit sources channel by channel, then the invert flag, and
// finally the calls that must return 0 and leave the plates untouched.
class SplitImageTest : public qmkrip_test::TiledTest {};

// At this width, the rows of the 8, 16, 24, 32, 48 and 64-bit images are already multiples of 4
// bytes. A width that needs padding would bring random padding bytes into the whole-buffer
// comparisons.
constexpr int32_t kWidth = 300;
constexpr int32_t kHeight = 200;

ImagePtr MakeImage(uint32_t type) {
  return ImagePtr(RIPCreateImageEx2(type, kWidth, kHeight, 0, 0, 1, nullptr, nullptr));
}

// Rounds the row up to 4 bytes: 24 bits at 300 pixels give 900, which stays 900. The width is
// always kWidth, so only images from MakeImage may be passed.
int BytesPerLine(const _RIMAGE* image) { return (image->bitsPerPlane * kWidth / 8 + 3) / 4 * 4; }

// Fills the image with random samples and returns them.
std::vector<unsigned char> FillRandom(_RIMAGE* image, unsigned seed) {
  // A fixed seed gives the same samples on each run, so a failure can be repeated.
  std::mt19937 random(seed);
  std::vector<unsigned char> pixels(static_cast<size_t>(BytesPerLine(image)) * kHeight);
  for (unsigned char& p : pixels) p = static_cast<unsigned char>(random());
  EXPECT_EQ(RIPSetImageData(image, 0, 0, kWidth, kHeight, BytesPerLine(image), pixels.data(), 0),
            1);
  return pixels;
}

// Uses the same row length as FillRandom, so the result can be compared directly with what that
// returned.
std::vector<unsigned char> ReadAll(_RIMAGE* image) {
  std::vector<unsigned char> pixels(static_cast<size_t>(BytesPerLine(image)) * kHeight);
  EXPECT_EQ(RIPGetImageData(image, 0, 0, kWidth, kHeight, pixels.data()), 1);
  return pixels;
}

// Sample `channel` of every pixel of an 8-bit colour image, maybe inverted.
std::vector<unsigned char> ExpectedPlane(const std::vector<unsigned char>& pixels, int bpl,
                                         int pixelBytes, unsigned channel, bool invert) {
  // Has to agree with BytesPerLine for an 8-bit plate, since the two buffers are compared whole.
  const int planeBpl = (kWidth + 3) / 4 * 4;
  std::vector<unsigned char> plane(static_cast<size_t>(planeBpl) * kHeight, 0);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      // Channels are interleaved. For RGB, channel 1 of pixel (2, 1) is at 1 * 900 + 2 * 3 + 1 =
      // 907.
      const unsigned char v = pixels[static_cast<size_t>(y) * bpl + x * pixelBytes + channel];
      plane[static_cast<size_t>(y) * planeBpl + x] = invert ? 255 - v : v;
    }
  }
  return plane;
}

// Each source type is split into both 8-bit plate types, once for each of its channels.
TEST_P(SplitImageTest, EveryChannelOfEveryEightBitSource) {
  struct Case {
    uint32_t type;
    unsigned channels;
  };
  const Case cases[] = {
      {R_IMG_RGB24, 3}, {R_IMG_CMYK32, 4}, {R_IMG_LAB24, 3}, {R_IMG_RGBA32, 4}, {R_IMG_BGRA32, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ImagePtr source = MakeImage(c.type);
    const std::vector<unsigned char> pixels = FillRandom(source.get(), c.type);
    for (uint32_t plateType : {R_IMG_GRAY8, R_IMG_SPOT8}) {
      for (unsigned channel = 0; channel < c.channels; ++channel) {
        SCOPED_TRACE(channel);
        // A new plate for every channel, so samples left by the previous split cannot make this
        // one pass.
        ImagePtr plate = MakeImage(plateType);
        ASSERT_EQ(RIPSplitImage(nullptr, plate.get(), 0, 0, kWidth, kHeight, source.get(), 0, 0,
                                channel, 0),
                  1);
        EXPECT_EQ(ReadAll(plate.get()), ExpectedPlane(pixels, BytesPerLine(source.get()),
                                                      source->bitsPerPlane / 8, channel, false));
      }
      ImagePtr plate = MakeImage(plateType);
      // Channels count from 0, so the channel count itself is the first index that must be
      // refused.
      EXPECT_EQ(RIPSplitImage(nullptr, plate.get(), 0, 0, kWidth, kHeight, source.get(), 0, 0,
                              c.channels, 0),
                0);
    }
  }
}

// Passes the invert flag to three sources: only the 8-bit CMYK plate is expected as 255 - v, so a
// sample of 40 becomes 215. RGB and 16-bit CMYK must come out as plain copies.
TEST_P(SplitImageTest, InvertActsOnlyOnEightBitCmyk) {
  ImagePtr cmyk = MakeImage(R_IMG_CMYK32);
  const std::vector<unsigned char> pixels = FillRandom(cmyk.get(), 3);
  ImagePtr plate = MakeImage(R_IMG_GRAY8);
  ASSERT_EQ(RIPSplitImage(nullptr, plate.get(), 0, 0, kWidth, kHeight, cmyk.get(), 0, 0, 3, 1), 1);
  EXPECT_EQ(ReadAll(plate.get()), ExpectedPlane(pixels, BytesPerLine(cmyk.get()), 4, 3, true));

  ImagePtr rgb = MakeImage(R_IMG_RGB24);
  const std::vector<unsigned char> rgbPixels = FillRandom(rgb.get(), 4);
  // Reuses the plate that still holds the inverted CMYK channel; the split has to overwrite all of
  // it.
  ASSERT_EQ(RIPSplitImage(nullptr, plate.get(), 0, 0, kWidth, kHeight, rgb.get(), 0, 0, 1, 1), 1);
  EXPECT_EQ(ReadAll(plate.get()), ExpectedPlane(rgbPixels, BytesPerLine(rgb.get()), 3, 1, false));

  ImagePtr cmyk64 = MakeImage(R_IMG_CMYK64);
  const std::vector<unsigned char> wide = FillRandom(cmyk64.get(), 5);
  ImagePtr plate16 = MakeImage(R_IMG_GRAY16);
  ASSERT_EQ(RIPSplitImage(nullptr, plate16.get(), 0, 0, kWidth, kHeight, cmyk64.get(), 0, 0, 2, 1),
            1);
  const std::vector<unsigned char> read = ReadAll(plate16.get());
  const int bpl = BytesPerLine(cmyk64.get()), plateBpl = BytesPerLine(plate16.get());
  bool same = true;
  // Stops at the first difference, so a mismatch is reported once and not for every pixel.
  for (int32_t y = 0; y < kHeight && same; ++y) {
    for (int32_t x = 0; x < kWidth && same; ++x) {
      // A CMYK64 pixel is 8 bytes and channel 2 starts at byte 4, so pixel 10 of a row compares
      // plate byte 20 with source byte 84. Comparing both bytes of the sample makes their order
      // irrelevant.
      same = std::memcmp(&read[y * plateBpl + 2 * x], &wide[y * bpl + 8 * x + 4], 2) == 0;
    }
  }
  EXPECT_TRUE(same) << "a 16-bit CMYK plate is copied, not inverted";
}

TEST_P(SplitImageTest, RefusedPairsAndChannelsLeaveThePlateAlone) {
  ImagePtr rgb = MakeImage(R_IMG_RGB24);
  ImagePtr rgb48 = MakeImage(R_IMG_RGB48);
  ImagePtr gray = MakeImage(R_IMG_GRAY8);
  ImagePtr gray16 = MakeImage(R_IMG_GRAY16);
  ImagePtr bw = MakeImage(R_IMG_BW1);
  FillRandom(rgb.get(), 1);
  FillRandom(rgb48.get(), 2);
  // The plates start with random content, so a refused call that still wrote or cleared pixels
  // would show up in the final comparison.
  const std::vector<unsigned char> grayBefore = FillRandom(gray.get(), 3);
  const std::vector<unsigned char> gray16Before = FillRandom(gray16.get(), 4);

  struct Case {
    _RIMAGE* plate;
    _RIMAGE* source;
    unsigned channel;
  };
  const Case refused[] = {
      {gray.get(), rgb48.get(), 0},   // 8-bit plate from a 16-bit source
      {gray16.get(), rgb.get(), 0},   // 16-bit plate from an 8-bit source
      {gray.get(), gray16.get(), 0},  // no channels to split
      {bw.get(), gray.get(), 0},      // an unpaired plate still needs a colour source
      {gray.get(), rgb.get(), 3},     // RGB has no fourth channel
      {gray16.get(), rgb48.get(), 3}, {gray.get(), nullptr, 0}, {nullptr, rgb.get(), 0},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(RIPSplitImage(nullptr, c.plate, 0, 0, kWidth, kHeight, c.source, 0, 0, c.channel, 0),
              0);
  }
  // Checked once after all the refusals, so a failure here does not tell which of the calls wrote
  // to the plate.
  EXPECT_EQ(ReadAll(gray.get()), grayBefore);
  EXPECT_EQ(ReadAll(gray16.get()), gray16Before);
}

QMKRIP_INSTANTIATE_TILED(SplitImageTest);

}  // namespace
