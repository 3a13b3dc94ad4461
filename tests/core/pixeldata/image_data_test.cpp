// Rectangles and channels copied between images and host buffers, on
// untiled and tiled images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/mask/mask_encode.h"
#include "pixel_data_test_util.h"
#include "qmkrip/mask.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/rop.h"

namespace {

using pixeldata_test::ImagePtr;
using pixeldata_test::kEveryLayout;
using pixeldata_test::Layout;
using pixeldata_test::MakeImage;
using pixeldata_test::NaturalBytesPerLine;
using pixeldata_test::RandomPixels;
using pixeldata_test::SamePixels;

// Fills images with known pixels through the library's copy calls, reads them back and compares
// them with a copy kept in host memory. The usual path is MakeImage, RIPSetImageData, ReadAll and
// then SamePixels, while the channel tests move a plane holding one sample per pixel instead of
// whole pixels. The expectations do not depend on the storage form that tiled() reports. Several
// checks count on a new image reading as 0, which is how a blocked write is told from one that
// went through.
class ImageDataTest : public qmkrip_test::TiledTest {};

// Large enough to be cut into several tiles of every layout when tiled.
constexpr int32_t kWidth = 419;
// Neither side is a multiple of 8. At 1 bit per pixel a row of 419 is 52 whole bytes and 3 bits,
// so partial last bytes are covered as well.
constexpr int32_t kHeight = 307;

// Reads the whole image back with the allocating form.
std::vector<unsigned char> ReadAll(_RIMAGE* image, int* bytesPerLine) {
  // The library allocates this buffer and the caller has to release it with free. It is copied
  // into a vector first, so callers have nothing to release, and a failed read shows up as an
  // empty vector.
  unsigned char* buffer = nullptr;
  int size = 0;
  // The row length is an out-argument here: the call chooses it and the caller needs it to step
  // through the returned rows.
  const int ok =
      RIPGetImageData(image, 0, 0, image->width, image->height, *bytesPerLine, &buffer, size);
  std::vector<unsigned char> pixels;
  if (ok == 1) pixels.assign(buffer, buffer + size);
  std::free(buffer);
  return pixels;
}

TEST_P(ImageDataTest, EveryLayoutRoundTripsThroughAHostBuffer) {
  for (const Layout& layout : kEveryLayout) {
    SCOPED_TRACE(::testing::Message() << "type " << layout.type << " bits " << layout.bits);
    ImagePtr image = MakeImage(layout, kWidth, kHeight);
    ASSERT_NE(image, nullptr);
    // Guards the premise of the parameter: without it the tiled run could pass while working on an
    // ordinary single buffer.
    EXPECT_EQ(image->memType == R_MEM_TILED, tiled());
    // A caller row length wider than needed, so that padding shows.
    const int bpl = NaturalBytesPerLine(layout.bits, kWidth) + 8;
    // The 8 extra bytes per row are random too. If the copy took its own row length instead of
    // bpl, every row after the first would start at the wrong byte and the comparison would fail.
    std::vector<unsigned char> written =
        RandomPixels(image.get(), kWidth, kHeight, bpl, layout.type);
    ASSERT_EQ(RIPSetImageData(image.get(), 0, 0, kWidth, kHeight, bpl, written.data(), 0), 1);

    int readBpl = 0;
    const std::vector<unsigned char> read = ReadAll(image.get(), &readBpl);
    // The allocating form pads rows to 4 bytes and ignores the row length used for writing. For 24
    // bits that is 419 * 3 = 1257, padded to 1260, against 1268 in the written buffer.
    ASSERT_EQ(readBpl, NaturalBytesPerLine(layout.bits, kWidth));
    ASSERT_EQ(read.size(), static_cast<size_t>(readBpl) * kHeight);
    EXPECT_TRUE(
        SamePixels(read.data(), readBpl, written.data(), bpl, layout.bits, kWidth, kHeight));

    // A rectangle inside the image, at a whole-byte position, with the
    // caller's row length.
    const int32_t x = layout.bits < 8 ? 160 : 157, y = 101, w = 203, h = 150;
    std::vector<unsigned char> part(static_cast<size_t>(bpl) * h, 0);
    ASSERT_EQ(RIPGetImageDataEx(image.get(), x, y, w, h, bpl, part.data()), 1);
    // The start must fall on a whole byte, hence x = 160 below 8 bits: 20 bytes in at 1 bit, 80 at
    // 4 bits. From 8 bits up any x will do, and 157 gives 471 bytes at 24 bits. The width of 203
    // still leaves 3 tail bits at 1 bit per pixel, which SamePixels masks.
    const size_t offset = static_cast<size_t>(y) * bpl + static_cast<size_t>(layout.bits) * x / 8;
    EXPECT_TRUE(SamePixels(part.data(), bpl, written.data() + offset, bpl, layout.bits, w, h));
  }
}

TEST_P(ImageDataTest, WritingARectangleLeavesTheRestAlone) {
  ImagePtr image = MakeImage({R_IMG_RGB24, 24}, kWidth, kHeight);
  ASSERT_NE(image, nullptr);
  const int bpl = NaturalBytesPerLine(24, kWidth);
  // The background and the patch use different seeds, so a patch that was not written, or was
  // written in the wrong place, shows up in the comparison.
  const std::vector<unsigned char> background = RandomPixels(image.get(), kWidth, kHeight, bpl, 1);
  ASSERT_EQ(RIPSetImageData(image.get(), 0, 0, kWidth, kHeight, bpl,
                            const_cast<unsigned char*>(background.data()), 0),
            1);
  // A patch that overhangs the right edge is clipped to the image.
  const int32_t x = 300, y = 150, w = 200, h = 60;
  // The row length describes the full 200 pixels (600 bytes), although only part of each row fits
  // into the image. Clipping must not change how far the source advances per row.
  const int patchBpl = NaturalBytesPerLine(24, w);
  std::vector<unsigned char> patch = RandomPixels(image.get(), w, h, patchBpl, 2);
  ASSERT_EQ(RIPSetImageData(image.get(), x, y, w, h, patchBpl, patch.data(), 0), 1);

  // The expected image is built by hand: the background with the visible part of the patch copied
  // over it. Columns 300 to 418 remain, so 119 pixels or 357 bytes per row are replaced.
  std::vector<unsigned char> expected = background;
  for (int32_t row = 0; row < h; ++row) {
    std::memcpy(&expected[static_cast<size_t>(y + row) * bpl + 3 * x], &patch[row * patchBpl],
                3 * (kWidth - x));
  }
  int readBpl = 0;
  const std::vector<unsigned char> read = ReadAll(image.get(), &readBpl);
  EXPECT_TRUE(SamePixels(read.data(), readBpl, expected.data(), bpl, 24, kWidth, kHeight));
}

TEST_P(ImageDataTest, MaskAndAlphaLimitTheWriteUnlessIgnored) {
  constexpr int32_t kSide = 256;
  const int bpl = NaturalBytesPerLine(8, kSide);
  const std::vector<unsigned char> ones(static_cast<size_t>(bpl) * kSide, 200);

  // A mask set over the left half only.
  ImagePtr bw = MakeImage({R_IMG_BW1, 1}, kSide, kSide, 2);
  // One bit per pixel makes kSide / 16 = 16 bytes cover 128 pixels, half of the 256. Tiling mode 2
  // keeps the image in one buffer, so each row can be filled through a single pointer.
  for (int32_t y = 0; y < kSide; ++y) {
    std::memset(RIPGetImageDataPtr(bw.get(), 0, y), 0xFF, kSide / 16);
  }
  _RMASK* mask = RIPCreateMask(kSide, kSide);
  ASSERT_EQ(EncodeMaskFromBWImage(mask, bw.get(), nullptr), 1);

  for (RIPROP flags : {RIPROP{0}, RIPROP_IGNOREDSTMASK}) {
    SCOPED_TRACE(flags);
    ImagePtr image = MakeImage({R_IMG_GRAY8, 8}, kSide, kSide);
    // Each image gets its own duplicate, which keeps the original usable for the next pass and
    // leaves it to the test to destroy after the loop.
    RIPSetMask(image.get(), RIPDuplicateMask(mask));
    ASSERT_EQ(RIPSetImageData(image.get(), 0, 0, kSide, kSide, bpl,
                              const_cast<unsigned char*>(ones.data()), flags),
              1);
    int readBpl = 0;
    const std::vector<unsigned char> read = ReadAll(image.get(), &readBpl);
    // Steps of 51 visit rows 0, 51, 102, 153, 204 and 255, so the first and last rows are
    // included. Column 10 lies under the set half of the mask and column 200 under the clear half.
    for (int32_t y = 0; y < kSide; y += 51) {
      EXPECT_EQ(read[y * readBpl + 10], 200);
      // With flags 0 the masked-off pixel keeps the 0 it was created with; ignoring the mask lets
      // the 200 through.
      EXPECT_EQ(read[y * readBpl + 200], flags == 0 ? 0 : 200);
    }
  }
  RIPDestroyMask(mask);

  // An alpha image that is 0 (fully transparent) everywhere.
  for (RIPROP flags : {RIPROP{0}, RIPROP_IGNOREDSTSOFTMASK}) {
    SCOPED_TRACE(flags);
    ImagePtr image = MakeImage({R_IMG_GRAY8, 8}, kSide, kSide);
    // release() gives up the unique_ptr's ownership. Without it the alpha image would be destroyed
    // at the end of this statement while still attached.
    RIPSetAlpha(nullptr, nullptr, image.get(), MakeImage({R_IMG_GRAY8, 8}, kSide, kSide).release(),
                nullptr);
    ASSERT_EQ(RIPSetImageData(image.get(), 0, 0, kSide, kSide, bpl,
                              const_cast<unsigned char*>(ones.data()), flags),
              1);
    int readBpl = 0;
    const std::vector<unsigned char> read = ReadAll(image.get(), &readBpl);
    // The alpha is the same everywhere, so one pixel is enough to tell the two cases apart.
    EXPECT_EQ(read[100 * readBpl + 100], flags == 0 ? 0 : 200);
  }
}

TEST_P(ImageDataTest, FloatAndSubBytePalettedImagesIgnoreTheMask) {
  // These layouts are never written through the blit: the mask does not
  // limit the copy.
  for (const Layout& layout : {Layout{R_IMG_FLOAT32, 32}, Layout{R_IMG_PALETTED, 4}}) {
    SCOPED_TRACE(layout.type);
    ImagePtr image = MakeImage(layout, 256, 256);
    _RMASK* mask = RIPCreateMask(256, 256);
    ImagePtr bw = MakeImage({R_IMG_BW1, 1}, 256, 256, 2);  // all bits clear: mask off
    ASSERT_EQ(EncodeMaskFromBWImage(mask, bw.get(), nullptr), 1);
    // No duplicate is made this time: the mask is handed to the image and the test does not
    // destroy it afterwards.
    RIPSetMask(image.get(), mask);
    // Shows that a mask really is attached. Otherwise the full copy expected below would prove
    // nothing about ignoring it.
    ASSERT_EQ(RIPMaskPresent(image.get()), 1);
    const int bpl = NaturalBytesPerLine(layout.bits, 256);
    std::vector<unsigned char> pixels = RandomPixels(image.get(), 256, 256, bpl, 21);
    ASSERT_EQ(RIPSetImageData(image.get(), 0, 0, 256, 256, bpl, pixels.data(), 0), 1);
    int readBpl = 0;
    const std::vector<unsigned char> read = ReadAll(image.get(), &readBpl);
    EXPECT_TRUE(SamePixels(read.data(), readBpl, pixels.data(), bpl, layout.bits, 256, 256));
  }
}

TEST_P(ImageDataTest, ARasterOperationGoesThroughTheBlit) {
  ImagePtr image = MakeImage({R_IMG_GRAY8, 8}, 256, 256);
  const int bpl = 256;
  std::vector<unsigned char> pixels(bpl * 256, 0xF0);
  ASSERT_EQ(RIPSetImageData(image.get(), 0, 0, 256, 256, bpl, pixels.data(), 0), 1);
  std::fill(pixels.begin(), pixels.end(), 0xFF);
  // 0xF0 XOR 0xFF is 0x0F, a value found in neither buffer, so a plain overwrite (0xFF) and a
  // skipped write (0xF0) would both be noticed.
  ASSERT_EQ(RIPSetImageData(image.get(), 0, 0, 256, 256, bpl, pixels.data(), RIPROP_XOR), 1);
  int readBpl = 0;
  const std::vector<unsigned char> read = ReadAll(image.get(), &readBpl);
  EXPECT_EQ(read[0], 0x0F);
  EXPECT_EQ(read[255 * readBpl + 255], 0x0F);
}

TEST_P(ImageDataTest, BadArgumentsGiveZero) {
  ImagePtr image = MakeImage({R_IMG_RGB24, 24}, 16, 16);
  std::vector<unsigned char> buffer(64 * 16);
  EXPECT_EQ(RIPGetImageData(image.get(), 0, 0, 0, 4, buffer.data()), 0);
  EXPECT_EQ(RIPGetImageData(image.get(), 0, 0, 4, -1, buffer.data()), 0);
  EXPECT_EQ(RIPGetImageData(nullptr, 0, 0, 4, 4, buffer.data()), 0);
  EXPECT_EQ(RIPGetImageData(image.get(), 0, 0, 4, 4, nullptr), 0);
  // Four RGB24 pixels need 12 bytes, so 11 is the largest row length that must be refused.
  EXPECT_EQ(RIPGetImageDataEx(image.get(), 0, 0, 4, 4, 11, buffer.data()), 0);  // row too short
  EXPECT_EQ(RIPSetImageData(image.get(), 0, 0, 4, 0, 64, buffer.data(), 0), 0);
  EXPECT_EQ(RIPSetImageData(nullptr, 0, 0, 4, 4, 64, buffer.data(), 0), 0);
  EXPECT_EQ(RIPSetImageData(image.get(), 0, 0, 4, 4, 64, nullptr, 0), 0);

  // The allocating form hands its buffer back with the out-arguments
  // written, also when it fails.
  int bpl = -1, size = -1;
  unsigned char* allocated = nullptr;
  EXPECT_EQ(RIPGetImageData(image.get(), 0, 0, 0, 4, bpl, &allocated, size), 0);
  EXPECT_EQ(bpl, 0);
  EXPECT_EQ(size, 0);
  // free accepts null, so this is correct whether or not the failing call allocated anything.
  std::free(allocated);
  EXPECT_EQ(RIPGetImageData(nullptr, 0, 0, 5, 2, bpl, &allocated, size), 0);
  EXPECT_EQ(bpl, 0);  // a missing image has no bits per pixel
  std::free(allocated);
  // Five RGB24 pixels take 15 bytes, padded to 16, and two such rows give a size of 32.
  EXPECT_EQ(RIPGetImageData(image.get(), 0, 0, 5, 2, bpl, &allocated, size), 1);
  EXPECT_EQ(bpl, 16);
  EXPECT_EQ(size, 32);
  ASSERT_NE(allocated, nullptr);
  std::free(allocated);
  EXPECT_EQ(RIPGetImageData(image.get(), 0, 0, 5, 2, bpl, nullptr, size), 0);
}

// ---------------------------------------------------------------------------
// Channels.

TEST_P(ImageDataTest, ChannelsComeOutInStorageOrder) {
  // Pairs a layout with its number of channels and the bytes in one sample, which is 2 for the 48-
  // and 64-bit types.
  struct Case {
    Layout layout;
    unsigned channels;
    int sampleBytes;
  };
  const Case cases[] = {{{R_IMG_RGB24, 24}, 3, 1},  {{R_IMG_CMYK32, 32}, 4, 1},
                        {{R_IMG_LAB24, 24}, 3, 1},  {{R_IMG_RGBA32, 32}, 4, 1},
                        {{R_IMG_BGRA32, 32}, 4, 1}, {{R_IMG_RGB48, 48}, 3, 2},
                        {{R_IMG_CMYK64, 64}, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout.type);
    ImagePtr image = MakeImage(c.layout, kWidth, kHeight);
    const int bpl = NaturalBytesPerLine(c.layout.bits, kWidth);
    std::vector<unsigned char> pixels = RandomPixels(image.get(), kWidth, kHeight, bpl, 5);
    ASSERT_EQ(RIPSetImageData(image.get(), 0, 0, kWidth, kHeight, bpl, pixels.data(), 0), 1);
    const size_t pixelBytes = c.layout.bits / 8;
    for (unsigned channel = 0; channel < c.channels; ++channel) {
      SCOPED_TRACE(channel);
      const int32_t x = 130, y = 40, w = 250, h = 200;
      // The plane's rows are 6 bytes longer than their samples, so a copy that packs rows tightly
      // is caught from the second row on.
      const int planeBpl = w * c.sampleBytes + 6;
      std::vector<unsigned char> plane(static_cast<size_t>(planeBpl) * h);
      ASSERT_EQ(RIPGetImageDataChannel(image.get(), x, y, w, h, plane.data(), planeBpl, channel),
                1);
      // The flag ends both loops at the first mismatch and gives one failure per channel instead
      // of up to 50,000.
      bool same = true;
      for (int32_t row = 0; row < h && same; ++row) {
        for (int32_t col = 0; col < w && same; ++col) {
          // A channel number is the position of the sample within the pixel in memory, whatever
          // colour it holds. For RGB48, channel 2 of the pixel at x = 130 starts at byte 130 * 6 +
          // 2 * 2 = 784 of its row.
          const unsigned char* want = &pixels[static_cast<size_t>(y + row) * bpl +
                                              (x + col) * pixelBytes + channel * c.sampleBytes];
          same =
              std::memcmp(&plane[row * planeBpl + col * c.sampleBytes], want, c.sampleBytes) == 0;
        }
      }
      EXPECT_TRUE(same);
    }
    std::vector<unsigned char> plane(kWidth * 2);
    // Channels count from 0, so c.channels is the first invalid index. Everything else in the call
    // is valid, which leaves the index as the only ground for refusal.
    EXPECT_EQ(
        RIPGetImageDataChannel(image.get(), 0, 0, kWidth, 1, plane.data(), kWidth * 2, c.channels),
        0);
  }
}

TEST_P(ImageDataTest, ChannelReadIsCutToTheClipRectangle) {
  ImagePtr image = MakeImage({R_IMG_RGB24, 24}, 300, 300);
  const int bpl = NaturalBytesPerLine(24, 300);
  std::vector<unsigned char> pixels = RandomPixels(image.get(), 300, 300, bpl, 9);
  ASSERT_EQ(RIPSetImageData(image.get(), 0, 0, 300, 300, bpl, pixels.data(), 0), 1);
  // The fields are left, top, right, bottom, with top above bottom because rows count upwards. The
  // right edge belongs to the rectangle.
  const RECT clip{50, 250, 250, 20};
  ASSERT_EQ(RIPSetClipRect(nullptr, image.get(), &clip), 1);

  // Starts 3 pixels left of and 2 rows below the clip rectangle and runs
  // past its right edge.
  const int32_t x = 47, y = 18, w = 210, h = 10;
  const int planeBpl = 212;
  // The 0xAB fill marks samples the call must leave alone.
  std::vector<unsigned char> plane(static_cast<size_t>(planeBpl) * h, 0xAB);
  ASSERT_EQ(RIPGetImageDataChannel(image.get(), x, y, w, h, plane.data(), planeBpl, 2), 1);
  for (int32_t row = 0; row < h; ++row) {
    for (int32_t col = 0; col < w; ++col) {
      // Samples keep their place in the plane rather than moving to its corner: columns 3 to 203
      // and rows 2 to 9 are filled. The top needs no test, since the last row read is 27, far
      // below 250.
      const bool inside = x + col >= clip.left && x + col <= clip.right && y + row >= clip.bottom;
      const unsigned char want =
          inside ? pixels[static_cast<size_t>(y + row) * bpl + 3 * (x + col) + 2] : 0xAB;
      ASSERT_EQ(plane[row * planeBpl + col], want) << col << "," << row;
    }
  }
}

TEST_P(ImageDataTest, ChannelWriteChangesOnlyThatChannel) {
  ImagePtr image = MakeImage({R_IMG_RGBA32, 32}, kWidth, kHeight);
  const int bpl = NaturalBytesPerLine(32, kWidth);
  std::vector<unsigned char> pixels = RandomPixels(image.get(), kWidth, kHeight, bpl, 11);
  ASSERT_EQ(RIPSetImageData(image.get(), 0, 0, kWidth, kHeight, bpl, pixels.data(), 0), 1);
  const int32_t x = 20, y = 30, w = 300, h = 250;
  std::vector<unsigned char> plane(static_cast<size_t>(w) * h);
  // Multiplying by 7 goes through all 256 byte values before repeating, and each row starts 52
  // further on than the one before (300 * 7 modulo 256), so swapped or shifted rows do not match.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<unsigned char>(i * 7);
  // The write call takes the row length before the buffer, while the read call takes it after.
  ASSERT_EQ(RIPSetImageDataChannel(image.get(), x, y, w, h, w, plane.data(), 1, 0), 1);
  for (int32_t row = 0; row < h; ++row) {
    for (int32_t col = 0; col < w; ++col) {
      // Only byte 1 of each RGBA pixel in the rectangle is replaced in the expected data. The
      // final comparison covers the whole image, so a change to another channel or outside the
      // rectangle fails.
      pixels[static_cast<size_t>(y + row) * bpl + 4 * (x + col) + 1] = plane[row * w + col];
    }
  }
  int readBpl = 0;
  const std::vector<unsigned char> read = ReadAll(image.get(), &readBpl);
  EXPECT_TRUE(SamePixels(read.data(), readBpl, pixels.data(), bpl, 32, kWidth, kHeight));

  // 16-bit samples.
  ImagePtr wide = MakeImage({R_IMG_RGB48, 48}, 200, 100);
  // The two bytes of 0xBEEF differ, so swapped or half-copied samples are noticed. Rows are 200 *
  // 2 = 400 bytes.
  std::vector<uint16_t> samples(200 * 100, 0xBEEF);
  ASSERT_EQ(RIPSetImageDataChannel(wide.get(), 0, 0, 200, 100, 400,
                                   reinterpret_cast<unsigned char*>(samples.data()), 2, 0),
            1);
  std::vector<uint16_t> back(200 * 100, 0);
  ASSERT_EQ(RIPGetImageDataChannel(wide.get(), 0, 0, 200, 100,
                                   reinterpret_cast<unsigned char*>(back.data()), 400, 2),
            1);
  EXPECT_EQ(back, samples);
  ASSERT_EQ(RIPGetImageDataChannel(wide.get(), 0, 0, 200, 100,
                                   reinterpret_cast<unsigned char*>(back.data()), 400, 0),
            1);
  // back still held 0xBEEF before this read, so the 0 comes from the image and shows that channel
  // 0 was not written.
  EXPECT_EQ(back[0], 0);
}

TEST_P(ImageDataTest, ChannelCopiesRefuseImagesWithoutThatChannel) {
  ImagePtr gray = MakeImage({R_IMG_GRAY8, 8}, 16, 16);
  ImagePtr rgb = MakeImage({R_IMG_RGB24, 24}, 16, 16);
  std::vector<unsigned char> plane(16 * 16);
  // A gray image is refused even for channel 0, although it has one sample per pixel.
  EXPECT_EQ(RIPGetImageDataChannel(gray.get(), 0, 0, 16, 16, plane.data(), 16, 0), 0);
  EXPECT_EQ(RIPSetImageDataChannel(gray.get(), 0, 0, 16, 16, 16, plane.data(), 0, 0), 0);
  EXPECT_EQ(RIPSetImageDataChannel(rgb.get(), 0, 0, 16, 16, 16, plane.data(), 3, 0), 0);
  EXPECT_EQ(RIPGetImageDataChannel(rgb.get(), 0, 0, 16, 16, nullptr, 16, 0), 0);
  EXPECT_EQ(RIPSetImageDataChannel(nullptr, 0, 0, 16, 16, 16, plane.data(), 0, 0), 0);
  EXPECT_EQ(RIPGetImageDataChannel(rgb.get(), 0, 0, 16, 16, plane.data(), 15, 0), 0);
  // Nothing left inside the clip rectangle.
  EXPECT_EQ(RIPGetImageDataChannel(rgb.get(), 16, 0, 4, 4, plane.data(), 16, 0), 0);
}

// TEST_P bodies run only for instantiated parameters, so this line is what makes the tests above
// execute.
QMKRIP_INSTANTIATE_TILED(ImageDataTest);

}  // namespace
