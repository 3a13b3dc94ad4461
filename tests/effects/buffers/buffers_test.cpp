// Scrolling in place, the host utilities and the exchange of pixels with
// plug-in and interleaved buffers, against per-pixel models.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

using qmkrip_test::TiledImagePtr;
using Bytes = std::vector<uint8_t>;

// Moves random bytes through the library's scroll, plug-in and interleaved calls and compares the
// outcome with bytes worked out here by plain index arithmetic, which fixes the expected row
// order, channel order and clipping. Images come from the parameterised fixture; WriteImagePixels
// loads them and ReadImagePixels fetches them back, with row 0 as the bottom row. The buffer tests
// check positions first and then send the buffer back into an image, so a mistake made alike in
// both directions still shows. Seeds are fixed, so a failure repeats with the same bytes.
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// Stands in for a host's progress object and keeps what it was told. last starts at -1, which no
// percentage takes, so a later match proves that Report was called.
class Progress : public RIPTaskProgress {
 public:
  void Report(int64_t percent, void* reserved) override {
    last = percent;
    nullReserved = reserved == nullptr;
  }
  bool IsCancelled() const override { return cancelled; }
  int64_t last = -1;
  bool nullReserved = false;
  bool cancelled = false;
};

TEST(HostUtilities, ProgressAndBytes) {
  Progress progress;
  // The address travels as an integer, without a conversion to the base class first. This counts
  // on the RIPTaskProgress part lying at the start of the object, as it does with this single
  // base.
  const auto data = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&progress));
  EXPECT_EQ(RIPTaskProgressFnc(50, 200, data), 1);
  EXPECT_EQ(progress.last, 25);
  EXPECT_TRUE(progress.nullReserved);
  // A total of 0 must not be divided by. The report is 0 percent, and since last held 25 before,
  // the 0 shows that the call got through.
  EXPECT_EQ(RIPTaskProgressFnc(7, 0, data), 1);
  EXPECT_EQ(progress.last, 0);
  // 4000000000 * 100 is far beyond 32 bits, so the percentage comes out as 100 only if the product
  // is formed in a wider type.
  EXPECT_EQ(RIPTaskProgressFnc(4000000000u, 4000000000u, data), 1);
  EXPECT_EQ(progress.last, 100);
  progress.cancelled = true;
  // A return of 0 asks the caller to stop; the next call shows that without a progress object the
  // answer is to go on.
  EXPECT_EQ(RIPTaskProgressFnc(1, 2, data), 0);
  EXPECT_EQ(RIPTaskProgressFnc(1, 2, 0), 1);

  Bytes b{1, 2, 3, 4};
  // Zero and negative counts and a null target must leave memory alone; the counts are signed, so
  // -5 must not turn into a huge size.
  RIPMemset(b.data(), 9, 0);
  RIPMemset(b.data(), 9, -5);
  RIPMemset(nullptr, 9, 4);
  EXPECT_EQ(b, (Bytes{1, 2, 3, 4}));
  // Two bytes from offset 1: the 1 and the 4 on either side would show a write that starts early
  // or runs on.
  RIPMemset(b.data() + 1, 9, 2);
  EXPECT_EQ(b, (Bytes{1, 9, 9, 4}));
  const Bytes src{5, 6, 7};
  RIPMemcpy(b.data(), src.data(), -1);
  RIPMemcpy(b.data(), nullptr, 3);
  EXPECT_EQ(b, (Bytes{1, 9, 9, 4}));
  RIPMemcpy(b.data(), src.data(), 3);
  EXPECT_EQ(b, (Bytes{5, 6, 7, 4}));
}

class BuffersTest : public qmkrip_test::TiledTest {};

TEST_P(BuffersTest, ScrollEqualsACopyThroughASeparateImage) {
  const int w = 300, h = 260;
  for (uint32_t type : {R_IMG_RGB24, R_IMG_GRAY8}) {
    const int bytes = type == R_IMG_RGB24 ? 3 : 1;
    const Bytes px = Random(static_cast<size_t>(w) * h * bytes, type);
    // Both signs are needed on both axes. Source and destination overlap inside one image, so
    // copying in the wrong direction would read pixels that were already overwritten.
    for (int dx : {-70, -3, 0, 3, 70}) {
      for (int dy : {-70, -3, 0, 3, 70}) {
        TiledImagePtr image = NewImage(type, w, h);
        ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), px));
        ASSERT_EQ(RIPScroll(image.get(), dx, dy), 1);
        // The model starts from the old pixels, so the strip uncovered by the shift is expected to
        // keep its former content.
        Bytes want = px;
        // Only destination rows whose source row y - dy exists are copied: for dy = 70 rows 70 to
        // 259 take rows 0 to 189, for dy = -70 rows 0 to 189 take rows 70 to 259.
        for (int y = std::max(dy, 0); y < h + std::min(dy, 0); ++y) {
          for (int x = std::max(dx, 0); x < w + std::min(dx, 0); ++x) {
            std::memcpy(&want[(static_cast<size_t>(y) * w + x) * bytes],
                        &px[(static_cast<size_t>(y - dy) * w + (x - dx)) * bytes],
                        static_cast<size_t>(bytes));
          }
        }
        ASSERT_EQ(qmkrip_test::ReadImagePixels(image.get()), want) << dx << ", " << dy;
      }
    }
  }
  // Shifts of the whole size move nothing; one-bit and 4-bit images are refused.
  TiledImagePtr image = NewImage(R_IMG_RGB24, w, h);
  const Bytes px = Random(static_cast<size_t>(w) * h * 3, 3);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), px));
  // Having nothing left to move counts as success, unlike the refusals below, which return 0.
  EXPECT_EQ(RIPScroll(image.get(), w, 0), 1);
  EXPECT_EQ(RIPScroll(image.get(), 0, -h), 1);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(image.get()), px);
  TiledImagePtr bits = NewImage(R_IMG_BW1, 64, 64);
  EXPECT_EQ(RIPScroll(bits.get(), 1, 1), 0);
  __RPALETTE* pal = RIPCreatePalette(R_PAL_16COLOR, 16);
  TiledImagePtr nibbles(RIPCreatePalettedImageEx2(pal, 64, 64, 4, 1, 0, 0, 1, nullptr, nullptr));
  EXPECT_EQ(RIPScroll(nibbles.get(), 1, 1), 0);
  EXPECT_EQ(RIPScroll(nullptr, 1, 1), 0);
  // The image goes before the palette it was created with, so no image outlives its palette.
  nibbles.reset();
  RIPDestroyPalette(pal);
}

TEST_P(BuffersTest, PluginPairByChannelAndMask) {
  const int w = 300, h = 90;
  TiledImagePtr image = NewImage(R_IMG_RGB24, w, h);
  // The mask is 20 larger both ways; placed at (-10, -10) it leaves a margin of 10 around the
  // image.
  TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, w + 20, h + 20);
  const Bytes px = Random(static_cast<size_t>(w) * h * 3, 1);
  const Bytes mpx = Random(static_cast<size_t>(w + 20) * (h + 20), 2);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), px));
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(mask.get(), mpx));
  image->clipRect = RECT{0, h - 1, w - 11, 0};  // the right 10 columns are outside
  RECT rect{5, h - 3, w - 1, 2};
  // Rectangle edges are inclusive: columns 5 to 299 make 295 = w - 5, rows 2 to 87 make 86 = h -
  // 4.
  const int rw = w - 5, rh = h - 4;
  // Four 8-bit channels R, G, B, mask; the mask placed at (-10, -10).
  Bytes buffer(static_cast<size_t>(rw) * rh * 4, 0xAB);
  // The row stride and the pixel stride are given in bits, hence rw * 32 and 32; then come 8 bits
  // a sample, and at the end the first and last channel.
  ASSERT_EQ(RIPGetPluginData(buffer.data(), rw * 32, 32, 8, image.get(), &rect, mask.get(), -10,
                             -10, 0, 3),
            1);
  for (int y = rect.bottom; y <= rect.top; ++y) {
    for (int x = rect.left; x <= rect.right; ++x) {
      // Buffer rows run downwards from rect.top while image rows run upwards, so the row is
      // rect.top - y.
      const uint8_t* b = &buffer[(static_cast<size_t>(rect.top - y) * rw + (x - rect.left)) * 4];
      if (x > w - 11) {
        ASSERT_EQ(b[0], 0xAB);  // outside the clip rectangle: untouched
        continue;
      }
      const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      // The image stores blue first, so p[2] is red. Image pixel (x, y) lies under mask pixel (x +
      // 10, y + 10).
      ASSERT_EQ((Bytes{b[0], b[1], b[2], b[3]}),
                (Bytes{p[2], p[1], p[0], mpx[static_cast<size_t>(y + 10) * (w + 20) + x + 10]}))
          << x << ", " << y;
    }
  }
  // Back with changed values: image and mask take them.
  for (auto& v : buffer) v = static_cast<uint8_t>(v ^ 0x5A);
  ASSERT_EQ(RIPSetPluginData(buffer.data(), rw * 32, 32, 8, image.get(), &rect, mask.get(), -10,
                             -10, 0, 3),
            1);
  // The columns outside the clip rectangle are not written by the second read either. They are
  // filled beforehand with what the XOR made of 0xAB there, 0xF1, so that the whole buffers can be
  // compared.
  Bytes again(buffer.size(), 0xAB ^ 0x5A);
  ASSERT_EQ(RIPGetPluginData(again.data(), rw * 32, 32, 8, image.get(), &rect, mask.get(), -10, -10,
                             0, 3),
            1);
  EXPECT_EQ(again, buffer);
  // Channel 1 alone; a range past the channels is refused.
  Bytes green(static_cast<size_t>(rw) * rh);
  ASSERT_EQ(RIPGetPluginData(green.data(), rw * 8, 8, 8, image.get(), &rect, nullptr, 0, 0, 1, 1),
            1);
  // Channel 1 lands at the start of a one-byte pixel, and it is the changed green that the image
  // took from buffer above.
  EXPECT_EQ(green[0], buffer[1]);
  EXPECT_EQ(RIPGetPluginData(green.data(), rw * 8, 8, 8, image.get(), &rect, nullptr, 0, 0, 0, 3),
            0);
  EXPECT_EQ(RIPGetPluginData(nullptr, rw * 8, 8, 8, image.get(), &rect, nullptr, 0, 0, 0, 0), 0);
}

TEST_P(BuffersTest, PluginPairOtherLayouts) {
  const int w = 140, h = 70;
  RECT rect{0, h - 1, w - 1, 0};
  // CMYK as 255 - ink, both ways.
  TiledImagePtr cmyk = NewImage(R_IMG_CMYK32, w, h);
  const Bytes inks = Random(static_cast<size_t>(w) * h * 4, 4);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(cmyk.get(), inks));
  Bytes buffer(inks.size());
  ASSERT_EQ(RIPGetPluginData(buffer.data(), w * 32, 32, 8, cmyk.get(), &rect, nullptr, 0, 0, 0, 3),
            1);
  // Buffer row 0 is the top row.
  EXPECT_EQ(buffer[0], 255 - inks[static_cast<size_t>(h - 1) * w * 4]);
  // The image is zeroed first, so the inks can only return by way of the buffer.
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(cmyk.get(), Bytes(inks.size(), 0)));
  ASSERT_EQ(RIPSetPluginData(buffer.data(), w * 32, 32, 8, cmyk.get(), &rect, nullptr, 0, 0, 0, 3),
            1);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(cmyk.get()), inks);
  // RGB 48: 16-bit samples R, G, B, low byte first.
  TiledImagePtr deep = NewImage(R_IMG_RGB48, w, h);
  const Bytes words = Random(static_cast<size_t>(w) * h * 6, 5);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(deep.get(), words));
  Bytes wide(static_cast<size_t>(w) * h * 6);
  ASSERT_EQ(RIPGetPluginData(wide.data(), w * 48, 48, 16, deep.get(), &rect, nullptr, 0, 0, 0, 2),
            1);
  const uint8_t* top = &words[static_cast<size_t>(h - 1) * w * 6];
  // Samples are stored blue, green, red in the image, so the first buffer word is the third image
  // word and the reverse. Green keeps its place and would not show a swap.
  EXPECT_EQ((Bytes{wide[0], wide[1], wide[4], wide[5]}), (Bytes{top[4], top[5], top[0], top[1]}));
  // One-bit images travel bit by bit at any bit stride.
  TiledImagePtr bits = NewImage(R_IMG_BW1, w, h);
  Bytes packed = Random(static_cast<size_t>((w + 7) / 8) * h, 6);
  // 140 pixels take 18 bytes a row, which leaves 4 bits that belong to no pixel. They are cleared
  // so that the comparison at the end rests on pixels alone.
  qmkrip_test::ClearRowTails(bits.get(), packed);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(bits.get(), packed));
  Bytes flat(static_cast<size_t>(w) * h * 3 / 8 + 8);
  // With 3 bits a pixel a row takes 420 bits, or 52.5 bytes, so odd rows start in the middle of a
  // byte.
  ASSERT_EQ(RIPGetPluginData(flat.data(), w * 3, 3, 1, bits.get(), &rect, nullptr, 0, 0, 0, 0), 1);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(bits.get(), Bytes(packed.size(), 0)));
  ASSERT_EQ(RIPSetPluginData(flat.data(), w * 3, 3, 1, bits.get(), &rect, nullptr, 0, 0, 0, 0), 1);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(bits.get()), packed);
  // Paletted 4-bit pixels are refused.
  __RPALETTE* pal = RIPCreatePalette(R_PAL_16COLOR, 16);
  TiledImagePtr nibbles(RIPCreatePalettedImageEx2(pal, w, h, 4, 1, 0, 0, 1, nullptr, nullptr));
  EXPECT_EQ(RIPGetPluginData(flat.data(), w * 8, 8, 8, nibbles.get(), &rect, nullptr, 0, 0, 0, 0),
            0);
  nibbles.reset();
  RIPDestroyPalette(pal);
}

TEST_P(BuffersTest, InterleavedLayouts) {
  const int w = 200, h = 80;
  TiledImagePtr image = NewImage(R_IMG_RGB24, w, h);
  TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, w, h);
  const Bytes px = Random(static_cast<size_t>(w) * h * 3, 7);
  const Bytes mpx = Random(static_cast<size_t>(w) * h, 8);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), px));
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(mask.get(), mpx));
  RECT rect{0, h - 1, w - 1, 0};
  for (int flag : {0, 1}) {
    Bytes buffer(static_cast<size_t>(w) * h * 4);
    ASSERT_EQ(RIPWriteInterleavedBuffer(buffer.data(), w * 4, h, 0, 0, image.get(), mask.get(), 0,
                                        0, &rect, flag),
              1);
    // A few positions, corners included, pin down the layout; the comparison of whole images after
    // reading back covers the remaining pixels.
    for (int y : {0, 37, h - 1}) {
      for (int x : {0, 129, w - 1}) {
        const int row = flag ? h - 1 - y : y;
        const uint8_t* b = &buffer[(static_cast<size_t>(row) * w + x) * 4];
        const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
        const uint8_t m = mpx[static_cast<size_t>(y) * w + x];
        // Flag 0 keeps the bottom row first and blue, green, red; flag 1 puts the top row first
        // and red, green, blue. The mask is the fourth byte in both.
        const Bytes want = flag ? Bytes{p[2], p[1], p[0], m} : Bytes{p[0], p[1], p[2], m};
        ASSERT_EQ((Bytes{b[0], b[1], b[2], b[3]}), want) << flag << " " << x << "," << y;
      }
    }
    TiledImagePtr back = NewImage(R_IMG_RGB24, w, h);
    TiledImagePtr backMask = NewImage(R_IMG_SOFTMASK, w, h);
    ASSERT_EQ(RIPReadInterleavedBuffer(back.get(), &rect, backMask.get(), buffer.data(), w * 4, h,
                                       0, 0, 0, 0, flag),
              1);
    EXPECT_EQ(qmkrip_test::ReadImagePixels(back.get()), px);
    EXPECT_EQ(qmkrip_test::ReadImagePixels(backMask.get()), mpx);
  }
  // RGBA comes back opaque; gray 16 carries the mask twice and takes the first.
  TiledImagePtr rgba = NewImage(R_IMG_RGBA32, w, h);
  Bytes quads = Random(static_cast<size_t>(w) * h * 4, 9);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(rgba.get(), quads));
  Bytes buffer(static_cast<size_t>(w) * h * 4);
  ASSERT_EQ(RIPWriteInterleavedBuffer(buffer.data(), w * 4, h, 0, 0, rgba.get(), mask.get(), 0, 0,
                                      &rect, 0),
            1);
  ASSERT_EQ(RIPReadInterleavedBuffer(rgba.get(), &rect, mask.get(), buffer.data(), w * 4, h, 0, 0,
                                     0, 0, 0),
            1);
  // The alpha of the source image is not carried through, so the expected fourth byte becomes 255
  // whatever it was.
  for (size_t i = 3; i < quads.size(); i += 4) quads[i] = 255;
  EXPECT_EQ(qmkrip_test::ReadImagePixels(rgba.get()), quads);
  TiledImagePtr gray = NewImage(R_IMG_GRAY16, w, h);
  Bytes g16(static_cast<size_t>(w) * h * 4);
  ASSERT_EQ(
      RIPWriteInterleavedBuffer(g16.data(), w * 4, h, 0, 0, gray.get(), mask.get(), 0, 0, &rect, 0),
      1);
  // mask was itself a target of the RGBA read above, so this also counts on that read returning it
  // unchanged.
  EXPECT_EQ(g16[2], mpx[0]);
  EXPECT_EQ(g16[3], mpx[0]);
  // Types without a layout, and no mask.
  TiledImagePtr bits = NewImage(R_IMG_BW1, w, h);
  EXPECT_EQ(RIPWriteInterleavedBuffer(buffer.data(), w * 4, h, 0, 0, bits.get(), mask.get(), 0, 0,
                                      &rect, 0),
            0);
  // Without a mask the call succeeds but writes nothing at all, colour included, which the 0x11
  // filling shows.
  Bytes untouched(buffer.size(), 0x11);
  EXPECT_EQ(RIPWriteInterleavedBuffer(untouched.data(), w * 4, h, 0, 0, image.get(), nullptr, 0, 0,
                                      &rect, 0),
            1);
  EXPECT_EQ(untouched, Bytes(buffer.size(), 0x11));
}

// Value-parameterised tests run only once their suite is instantiated.
QMKRIP_INSTANTIATE_TILED_SHARED(BuffersTest);

}  // namespace
