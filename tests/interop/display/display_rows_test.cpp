// Rows for the screen: which colour types and sizes reach the display
// converter, colour tables in place, and the pass-through of deep rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "interop/display/display_rows.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "recording_converter.h"

namespace {

using display_test::ScopedRecording;
using qmkrip_test::TiledImagePtr;

const ColorSystem::ColorContext& Active() {
  return ColorSystem::ColorContext::GetActiveColorContext();
}

class DisplayRowsTest : public qmkrip_test::TiledTest {
 protected:
  // One-buffer images, as the display road hands over.
  TiledImagePtr OneBuffer(uint32_t type, int32_t width, int32_t height) {
    // The tests step through pixels by pointer from tiles[0][0], so all rows must lie in the one
    // buffer that this call is expected to give.
    TiledImagePtr image(RIPCreateImageEx2(type, width, height, 0, 0, 2, nullptr, nullptr));
    // EXPECT and not ASSERT, because gtest's fatal assertions need a function that returns void. A
    // failed creation is reported here and the null pointer still goes back to the caller.
    EXPECT_NE(image, nullptr);
    return image;
  }
  static uint8_t* Rows(_RIMAGE* image) { return image->tiles[0][0].data; }
  // Distance in bytes from one row to the next. Rows may be padded, so callers step with this and
  // not with width times pixel size.
  static int32_t Stride(_RIMAGE* image) {
    return static_cast<int32_t>(image->tiles[0][0].bytesPerLine);
  }
};

TEST_P(DisplayRowsTest, ColourTypesHandedToTheConverter) {
  const struct {
    uint32_t image;
    uint16_t raster;
  } sources[] = {{R_IMG_RGB24, 5},   {R_IMG_CMYK32, 3},  {R_IMG_GRAY8, 9},  {R_IMG_LAB24, 12},
                 {R_IMG_GRAY16, 24}, {R_IMG_RGBA32, 29}, {R_IMG_BGRA32, 30}};
  // A grey destination is expected under the same display code, 5, as R_IMG_RGB24, although a grey
  // source has a code of its own, 9.
  const struct {
    uint32_t image;
    uint16_t display;
  } destinations[] = {{R_IMG_RGB24, 5}, {R_IMG_RGBA32, 29}, {R_IMG_BGRA32, 30}, {R_IMG_GRAY8, 5}};
  // The strides of 48 and 64 differ so that swapped arguments would show. Three rows need at most
  // 192 bytes, well inside 4096.
  std::vector<uint8_t> src(4096, 77), dst(4096, 0);
  for (const auto& s : sources) {
    for (const auto& d : destinations) {
      // Made afresh for each pair, so that the count of one call below belongs to this pair alone.
      ScopedRecording recording;
      ASSERT_EQ(ConvertRowsForDisplayByType(Active(), dst.data(), 64, d.image, src.data(), 48,
                                            s.image, 5, 3, nullptr),
                1);
      ASSERT_EQ(recording.calls().size(), 1u);
      const display_test::RasterCall& c = recording.calls()[0];
      EXPECT_EQ(c.srcType, s.raster);
      EXPECT_EQ(c.dstType, d.display);
      EXPECT_EQ(c.src, src.data());
      EXPECT_EQ(c.dst, dst.data());
      EXPECT_EQ(c.srcStride, 48);
      EXPECT_EQ(c.dstStride, 64);
      EXPECT_EQ(c.width, 5);
      EXPECT_EQ(c.height, 3);
    }
  }
}

TEST_P(DisplayRowsTest, RowsThatAreNotConverted) {
  // The two fill values differ, so a copied row would show in dst just as a converted one would.
  std::vector<uint8_t> src(256, 9), dst(256, 1);
  // One recording spans the whole table of cases, so the limit on calls after the loop holds for
  // their sum and not for each case.
  ScopedRecording recording;
  struct {
    uint8_t* dst;
    const uint8_t* src;
    uint32_t type;
    int32_t width;
    // Leaving the rows alone is not always a failure: two of the source types and a width of 0
    // report 1, the remaining cases 0.
    int result;
  } cases[] = {
      {dst.data(), src.data(), R_IMG_BW1, 4, 1},
      {dst.data(), src.data(), R_IMG_SPOT8, 4, 1},
      {dst.data(), src.data(), R_IMG_CMYK64, 4, 0},
      {dst.data(), src.data(), R_IMG_FLOAT32, 4, 0},
      {dst.data(), src.data(), 0, 4, 0},
      {dst.data(), src.data(), 21, 4, 0},
      {dst.data(), src.data(), R_IMG_SOFTMASK, 4, 0},
      {nullptr, src.data(), R_IMG_RGB24, 4, 0},
      {dst.data(), nullptr, R_IMG_RGB24, 4, 0},
      {dst.data(), src.data(), R_IMG_RGB24, 0, 1},
      {dst.data(), src.data(), R_IMG_RGB24, -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertRowsForDisplayByType(Active(), c.dst, 16, R_IMG_RGB24, c.src, 16, c.type,
                                          c.width, 2, nullptr),
              c.result)
        << c.type;
  }
  EXPECT_TRUE(recording.calls().empty() || recording.calls().size() == 1u);  // width 0 may ask
  EXPECT_EQ(dst, std::vector<uint8_t>(256, 1));
}

TEST_P(DisplayRowsTest, DefaultConverterIsExactOnTheRgbFamily) {
  // No recording is set up here, so the bytes come from the default converter. Pixels are stored
  // B, G, R: 10, 20, 30 must come out as R, G, B, A = 30, 20, 10, 255.
  const uint8_t bgr[6] = {10, 20, 30, 40, 50, 60};
  uint8_t rgba[8] = {};
  ASSERT_EQ(ConvertRowsForDisplayByType(Active(), rgba, 8, R_IMG_RGBA32, bgr, 6, R_IMG_RGB24, 2, 1,
                                        nullptr),
            1);
  const uint8_t want[8] = {30, 20, 10, 255, 60, 50, 40, 255};
  EXPECT_EQ(0, std::memcmp(rgba, want, 8));
  const uint8_t gray[2] = {0, 200};
  uint8_t out[6] = {};
  ASSERT_EQ(ConvertRowsForDisplayByType(Active(), out, 6, R_IMG_RGB24, gray, 2, R_IMG_GRAY8, 2, 1,
                                        nullptr),
            1);
  const uint8_t grays[6] = {0, 0, 0, 200, 200, 200};
  EXPECT_EQ(0, std::memcmp(out, grays, 6));
}

TEST_P(DisplayRowsTest, ColourTablesInPlace) {
  for (int count : {2, 256}) {
    std::vector<uint8_t> entries(static_cast<size_t>(count) * 4);
    // The cast wraps at 256, so entry bytes run 3, 10, 17, 24 and so on, and neighbouring bytes
    // always differ.
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::vector<uint8_t> before = entries;
    // With true the recorder is expected to invert the colour bytes, which makes its result easy
    // to tell from the input.
    ScopedRecording recording(true);
    ASSERT_EQ(ConvertPaletteForDisplay(Active(), count, entries.data(), nullptr), 1);
    ASSERT_EQ(recording.calls().size(), 1u);
    const display_test::RasterCall& c = recording.calls()[0];
    EXPECT_EQ(c.srcType, 5);
    EXPECT_EQ(c.dstType, 5);
    // Source and destination are the same buffer: the colours are converted in place.
    EXPECT_EQ(c.src, c.dst);
    // The row holds three bytes per colour, rounded up to a multiple of four: 2 colours take 6
    // bytes and so 8, while 256 take exactly 768.
    EXPECT_EQ(c.srcStride, count == 2 ? 8 : 768);
    EXPECT_EQ(c.dstStride, c.srcStride);
    EXPECT_EQ(c.width, count);
    EXPECT_EQ(c.height, 1);
    for (size_t i = 0; i < entries.size(); ++i) {
      // The fourth byte of each entry must survive. In the first entry 3 becomes 252, but the 24
      // at index 3 stays 24.
      EXPECT_EQ(entries[i], i % 4 == 3 ? before[i] : before[i] ^ 0xFF) << i;
    }
  }
  uint8_t entries[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The conversion needs working memory, so one failed allocation must make it return 0. The later
  // FailAllocations(0) disarms the failure for the calls that follow.
  FailAllocations(1);
  EXPECT_EQ(ConvertPaletteForDisplay(Active(), 2, entries, nullptr), 0);
  FailAllocations(0);
  EXPECT_EQ(ConvertPaletteForDisplay(Active(), -1, entries, nullptr), 0);
  EXPECT_EQ(ConvertPaletteForDisplay(Active(), 2, nullptr, nullptr), 0);
  {
    ScopedRecording recording;
    display_test::RecordingConverter::Refuse() = true;
    EXPECT_EQ(ConvertPaletteForDisplay(Active(), 2, entries, nullptr), 0);
  }
  const uint8_t same[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // One check serves all the failed calls above: none of them may leave the table partly
  // converted.
  EXPECT_EQ(0, std::memcmp(entries, same, 8));
}

// 16-bit RGB and CMYK reach the converter as the 8-bit rows of their high
// bytes.
TEST_P(DisplayRowsTest, DeepRowsPassThroughEightBitRows) {
  // Only the high byte of each sample counts: 0x1234 gives 0x12, and 0x00FF gives 0x00 because the
  // low byte is dropped, not rounded up.
  const uint16_t rgb48[6] = {0x1234, 0x5678, 0x9ABC, 0xFF00, 0x00FF, 0x8080};  // B, G, R
  uint8_t rgba[8] = {};
  {
    ScopedRecording recording;
    ASSERT_EQ(ConvertRowsForDisplayByType(Active(), rgba, 8, R_IMG_RGBA32,
                                          reinterpret_cast<const uint8_t*>(rgb48), 12, R_IMG_RGB48,
                                          2, 1, nullptr),
              1);
    ASSERT_EQ(recording.calls().size(), 1u);
    // The converter sees RGBA on both sides: the deep pixels have already been narrowed to four
    // bytes each, hence the stride of 8 for two pixels.
    EXPECT_EQ(recording.calls()[0].srcType, 29);
    EXPECT_EQ(recording.calls()[0].dstType, 29);
    EXPECT_EQ(recording.calls()[0].srcStride, 8);
  }
  const uint8_t want[8] = {0x9A, 0x56, 0x12, 255, 0x80, 0x00, 0xFF, 255};
  EXPECT_EQ(0, std::memcmp(rgba, want, 8));

  TiledImagePtr cmyk = OneBuffer(R_IMG_CMYK64, 3, 2);
  TiledImagePtr out = OneBuffer(R_IMG_RGB24, 3, 2);
  // Four 16-bit samples make 8 bytes per pixel. The high byte of 0xFF00 is 0xFF, so the second ink
  // is full in the 8-bit row.
  const uint16_t ink[4] = {0, 0xFF00, 0, 0};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x)
      std::memcpy(Rows(cmyk.get()) + y * Stride(cmyk.get()) + x * 8, ink, 8);
  }
  {
    ScopedRecording recording;
    ASSERT_EQ(ConvertImageRowsForDisplay(Active(), out.get(), cmyk.get(), 3, 2, nullptr), 1);
    ASSERT_EQ(recording.calls().size(), 1u);
    // The same code that R_IMG_CMYK32 rows are given, so the 16-bit inks arrive as 8-bit CMYK.
    EXPECT_EQ(recording.calls()[0].srcType, 3);
    EXPECT_EQ(recording.calls()[0].dstType, 5);
  }
  const uint8_t magenta[3] = {255, 0, 255};  // B, G, R of full magenta ink
  EXPECT_EQ(0, std::memcmp(Rows(out.get()), magenta, 3));

  const std::vector<uint8_t> before(Rows(out.get()), Rows(out.get()) + 3 * 2);
  // Each allocation of the call made to fail in turn.
  for (int failing = 0;; ++failing) {
    FailAllocations(1, failing);
    const int result = ConvertImageRowsForDisplay(Active(), out.get(), cmyk.get(), 3, 2, nullptr);
    // Must be read before FailAllocations(0) clears the count. Zero pending means that the failure
    // was used up inside the call.
    const bool reached = PendingAllocationFailures() == 0;
    FailAllocations(0);
    if (!reached) break;
    EXPECT_EQ(result, 0) << failing;
  }
  EXPECT_EQ(std::vector<uint8_t>(Rows(out.get()), Rows(out.get()) + 3 * 2), before);
  FailAllocations(1);
  EXPECT_EQ(ConvertRowsForDisplayByType(Active(), rgba, 8, R_IMG_RGBA32,
                                        reinterpret_cast<const uint8_t*>(rgb48), 12, R_IMG_RGB48, 2,
                                        1, nullptr),
            0);
  FailAllocations(0);
  // The pixels from the successful conversion must still be there after the failed one.
  EXPECT_EQ(0, std::memcmp(rgba, want, 8));
}

TEST_P(DisplayRowsTest, ImagesByType) {
  // A paletted source: its colour table converted once, the indices looked up.
  TiledImagePtr pal = OneBuffer(R_IMG_SYSPAL8, 4, 2);
  TiledImagePtr rgba = OneBuffer(R_IMG_RGBA32, 4, 2);
  for (int y = 0; y < 2; ++y) {
    // Each pixel has its own index, 50 apart across and 1 apart down, so a lookup at the wrong
    // column or row gives a different entry.
    for (int x = 0; x < 4; ++x)
      Rows(pal.get())[y * Stride(pal.get()) + x] = static_cast<uint8_t>(x * 50 + y);
  }
  {
    ScopedRecording recording;
    ASSERT_EQ(ConvertImageRowsForDisplay(Active(), rgba.get(), pal.get(), 4, 2, nullptr), 1);
    ASSERT_EQ(recording.calls().size(), 1u);
    EXPECT_EQ(recording.calls()[0].srcType, 5);
    EXPECT_EQ(recording.calls()[0].dstType, 29);
    // The width is the number of palette entries and not the 4 pixels of a row: the table goes
    // through as a single row of colours.
    EXPECT_EQ(recording.calls()[0].width, pal->palette->count);
  }
  RGBDATA entry{};
  // The expected colour comes from the source palette itself, which works because the default
  // converter keeps RGB values exact.
  ASSERT_EQ(RIPGetPaletteEntry(pal->palette, &entry.red, &entry.green, &entry.blue, 51), 1);
  const uint8_t* p = Rows(rgba.get()) + Stride(rgba.get()) + 4;  // pixel (1, 1): index 51
  EXPECT_EQ(p[0], entry.red);
  EXPECT_EQ(p[1], entry.green);
  EXPECT_EQ(p[2], entry.blue);
  EXPECT_EQ(p[3], 255);

  // A grey source is copied into a grey band, not converted.
  TiledImagePtr gray = OneBuffer(R_IMG_GRAY8, 4, 2);
  TiledImagePtr band = OneBuffer(R_IMG_GRAY8, 4, 2);
  std::memset(Rows(gray.get()), 123, static_cast<size_t>(Stride(gray.get())) * 2);
  {
    ScopedRecording recording;
    ASSERT_EQ(ConvertImageRowsForDisplay(Active(), band.get(), gray.get(), 4, 2, nullptr), 1);
    EXPECT_TRUE(recording.calls().empty());
  }
  // The last pixel of the second row, so a copy that stopped after one row or fell short in width
  // would be noticed.
  EXPECT_EQ(Rows(band.get())[Stride(band.get()) + 3], 123);

  // An RGB source converts its whole block in one call.
  TiledImagePtr rgb = OneBuffer(R_IMG_RGB24, 4, 2);
  {
    ScopedRecording recording;
    ASSERT_EQ(ConvertImageRowsForDisplay(Active(), rgba.get(), rgb.get(), 4, 2, nullptr), 1);
    ASSERT_EQ(recording.calls().size(), 1u);
    EXPECT_EQ(recording.calls()[0].height, 2);
    EXPECT_EQ(recording.calls()[0].srcStride, Stride(rgb.get()));
    EXPECT_EQ(recording.calls()[0].dstStride, Stride(rgba.get()));
  }
  EXPECT_EQ(ConvertImageRowsForDisplay(Active(), nullptr, rgb.get(), 4, 2, nullptr), 0);
}

// TEST_P only defines the bodies; they run for the parameters supplied by this instantiation.
QMKRIP_INSTANTIATE_TILED(DisplayRowsTest);

}  // namespace
