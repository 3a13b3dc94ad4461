// Byte layouts of the solid-colour fills for every image type.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/tiles/solid_fill.h"
#include "core/tiles/pixel_runs.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills `length` bytes (rows of `bytesPerLine`) of a buffer preset to 0xAB.
Bytes Fill(uint32_t type, const CLR_COLORSPEC& colour, int bytesPerLine, int length,
           uint32_t bits = 8, float minF = 0.0f, float maxF = 1.0f, int* result = nullptr) {
  // The eight bytes after `length` keep their preset unless the fill runs too far, and skipped
  // bytes inside `length` show up the same way.
  Bytes data(static_cast<size_t>(length) + 8, 0xAB);
  const int r = FillSolidColor(type, data.data(), bytesPerLine, length, &colour, bits, minF, maxF);
  if (result != nullptr) *result = r;
  return data;
}

Bytes Repeat(const Bytes& pattern, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

// `n` must not be larger than the data.
Bytes Head(const Bytes& data, size_t n) { return Bytes(data.begin(), data.begin() + n); }

// `pixel` lists the bytes of one pixel in memory order, and its size is taken as the pixel size.
struct PatternCase {
  const char* name;
  uint32_t type;
  CLR_COLORSPEC colour;
  Bytes pixel;
};

class PatternFill : public ::testing::TestWithParam<PatternCase> {};

// Every patterned type: rows of 24 bytes, three of them; the pixel repeats
// over each whole row and nothing beyond `length` is touched.
TEST_P(PatternFill, WritesPixelOverEveryRow) {
  const PatternCase& c = GetParam();
  // 24 is a multiple of every pixel size in the cases below (1, 2, 3, 4, 6 and 8 bytes), so rows
  // hold whole pixels: 8 of RGB or 3 of CMYK64.
  const int bpl = 24;
  // Starts at a value that is neither success (0) nor refusal (-1), so a result that was not set
  // is noticed.
  int result = 1;
  const Bytes data = Fill(c.type, c.colour, bpl, 3 * bpl, 8, 0.0f, 1.0f, &result);
  ASSERT_EQ(result, 0);
  const size_t perRow = bpl / c.pixel.size();
  Bytes row = Repeat(c.pixel, perRow);
  row.resize(bpl, 0xAB);  // bytes of a row beyond its whole pixels stay
  EXPECT_EQ(Head(data, 3 * bpl), Repeat(row, 3));
  EXPECT_EQ(data[3 * bpl], 0xAB);
}

// The expected bytes fix the component order: RGB, BGRA and RGB48 store blue first, RGBA stores
// red first. Components of 16 bits lie low byte first, so 0xBEEF becomes EF BE. A white pixel of a
// 1-bit image sets all eight bits of the byte.
INSTANTIATE_TEST_SUITE_P(
    Types, PatternFill,
    ::testing::Values(
        PatternCase{"RGB", R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(10, 20, 30), {30, 20, 10}},
        PatternCase{"Lab", R_IMG_LAB24, CLR_COLORSPEC::MakeLAB255(50, 128, 128), {50, 128, 128}},
        PatternCase{"CMYK", R_IMG_CMYK32, CLR_COLORSPEC::MakeCMYK255(1, 2, 3, 4), {1, 2, 3, 4}},
        PatternCase{
            "RGBA", R_IMG_RGBA32, CLR_COLORSPEC::MakeRGBA(10, 20, 30, 40), {10, 20, 30, 40}},
        PatternCase{
            "BGRA", R_IMG_BGRA32, CLR_COLORSPEC::MakeBGRA(10, 20, 30, 40), {30, 20, 10, 40}},
        PatternCase{"RGB48",
                    R_IMG_RGB48,
                    CLR_COLORSPEC::MakeRGB48(0x0102, 0x0304, 0x0506),
                    {0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        PatternCase{"CMYK64",
                    R_IMG_CMYK64,
                    CLR_COLORSPEC::MakeCMYK64(0x1111, 0x2233, 0x4455, 0xFFEE),
                    {0x11, 0x11, 0x33, 0x22, 0x55, 0x44, 0xEE, 0xFF}},
        PatternCase{"Gray16", R_IMG_GRAY16, CLR_COLORSPEC::MakeGRAY16(0xBEEF), {0xEF, 0xBE}},
        PatternCase{"Gray", R_IMG_GRAY8, CLR_COLORSPEC::MakeGRAY(77), {77}},
        PatternCase{"Spot", R_IMG_SPOT8, CLR_COLORSPEC::MakeGRAY(5), {5}},
        PatternCase{"SoftMaskIndex", R_IMG_SOFTMASK, CLR_COLORSPEC::MakeINDEX(9), {9}},
        PatternCase{"GrayPalette", R_IMG_GRAYPAL8, CLR_COLORSPEC::MakeINDEX(200), {200}},
        PatternCase{"White", R_IMG_BW1, CLR_COLORSPEC::MakeBW(1), {0xFF}},
        PatternCase{"Black", R_IMG_BW1, CLR_COLORSPEC::MakeBW(0), {0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SolidFill, EqualComponentsSetEveryByteOfLength) {
  // With all components equal the whole length is one byte, partial last
  // row included.
  const Bytes data = Fill(R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(7, 7, 7), 12, 30);
  // 30 bytes are two rows of 12 and half a row. The half row is filled too, unlike with the mixed
  // colour in the next test.
  EXPECT_EQ(Head(data, 30), Bytes(30, 7));
  EXPECT_EQ(data[30], 0xAB);
}

TEST(SolidFill, PartialLastRowIsNotWritten) {
  const Bytes data = Fill(R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(1, 2, 3), 6, 15);
  // 15 / 6 gives two whole rows, which is 12 bytes or four pixels. The last three bytes would hold
  // one more pixel but stay as they were, because only whole rows are filled.
  EXPECT_EQ(Head(data, 12), Repeat({3, 2, 1}, 4));
  EXPECT_EQ(Bytes(data.begin() + 12, data.begin() + 15), Bytes(3, 0xAB));
}

TEST(SolidFill, RGB48WritesWholePixelsPerRow) {
  // floor(8 / 6) = 1 pixel per row; the two bytes after it stay.
  const Bytes data = Fill(R_IMG_RGB48, CLR_COLORSPEC::MakeRGB48(1, 2, 3), 8, 16);
  // Blue (3) comes first, each component with its low byte in front.
  const Bytes row = {3, 0, 2, 0, 1, 0, 0xAB, 0xAB};
  EXPECT_EQ(Head(data, 16), Repeat(row, 2));
}

struct PalettedCase {
  uint32_t bits;
  uint16_t index;
  uint8_t expected;
};

TEST(SolidFill, PalettedIndexIsReplicatedIntoEveryPixelOfTheByte) {
  // At 4 bits the index fills both halves of the byte, so 0x0A becomes 0xAA. At 1 bit it is
  // repeated eight times, and at 8 bits it is the byte itself.
  const PalettedCase cases[] = {
      {1, 1, 0xFF}, {1, 0, 0x00}, {4, 0x0A, 0xAA}, {4, 3, 0x33}, {8, 0x5C, 0x5C}};
  for (const PalettedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, index " << c.index);
    int result = 1;
    const Bytes data =
        Fill(R_IMG_PALETTED, CLR_COLORSPEC::MakeINDEX(c.index), 8, 16, c.bits, 0, 1, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Head(data, 16), Bytes(16, c.expected));
  }
  // Preset to the success value, so the -1 below can only come from the call.
  int result = 0;
  Fill(R_IMG_PALETTED, CLR_COLORSPEC::MakeINDEX(1), 8, 16, 2, 0, 1, &result);
  EXPECT_EQ(result, -1);  // no paletted images of 2 bits
}

TEST(SolidFill, FloatTakesGrayThroughTheRange) {
  struct Case {
    uint8_t gray;
    float minF, maxF;
  };
  // The three cases give 2.0, -1.0 and 51 * (2.5 / 255) + 0.5 = 1.0, so a range below zero and one
  // that starts above it are both covered.
  for (const Case& c : {Case{255, 0.0f, 2.0f}, Case{0, -1.0f, 1.0f}, Case{51, 0.5f, 3.0f}}) {
    const Bytes data =
        Fill(R_IMG_FLOAT32, CLR_COLORSPEC::MakeGRAY(c.gray), 8, 16, 32, c.minF, c.maxF);
    // The comparison is exact, so the order of the float operations matters: the scale is worked
    // out first and then multiplied. A rearranged formula could differ in the last bit.
    const float expected = static_cast<float>(c.gray) * ((c.maxF - c.minF) / 255.0f) + c.minF;
    for (int i = 0; i < 4; ++i) {
      float v;
      // Copied out, since the buffer is made of bytes and should not be read through a float
      // pointer.
      std::memcpy(&v, data.data() + 4 * i, 4);
      EXPECT_EQ(v, expected);
    }
  }
  const Bytes two = Fill(R_IMG_FLOAT32, CLR_COLORSPEC::MakeGRAY(255), 4, 4, 32, 0.0f, 2.0f);
  float v;
  std::memcpy(&v, two.data(), 4);
  EXPECT_EQ(v, 2.0f);
}

TEST(SolidFill, RefusesTypesWithoutFillAndBadArguments) {
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(1);
  uint8_t buffer[16] = {};
  for (uint32_t type : {0u, 2u, 4u, 18u, 1000u}) {
    EXPECT_EQ(FillSolidColor(type, buffer, 8, 16, &gray, 8), -1) << type;
  }
  // Each of these four calls has one bad argument: null data, null colour, a row size of 0 and a
  // negative length.
  EXPECT_EQ(FillSolidColor(R_IMG_GRAY8, nullptr, 8, 16, &gray, 8), -1);
  EXPECT_EQ(FillSolidColor(R_IMG_GRAY8, buffer, 8, 16, nullptr, 8), -1);
  EXPECT_EQ(FillSolidColor(R_IMG_GRAY8, buffer, 0, 16, &gray, 8), -1);
  EXPECT_EQ(FillSolidColor(R_IMG_GRAY8, buffer, 8, -1, &gray, 8), -1);
  // The calls refuse before they write, so the buffer still holds its zeros.
  EXPECT_EQ(Bytes(buffer, buffer + 16), Bytes(16, 0));
}

TEST(PixelRuns, WriteCountPixelsAndNoMore) {
  // One byte more than five pixels need, to catch a run that goes too far.
  Bytes rgb(3 * 5 + 1, 0xAB);
  FillRGBPixelRun(rgb.data(), 5, 1, 2, 3);
  EXPECT_EQ(Head(rgb, 15), Repeat({3, 2, 1}, 5));
  EXPECT_EQ(rgb[15], 0xAB);

  // Four-byte runs at an odd address.
  Bytes four(4 * 7 + 2, 0xAB);
  // One byte into the buffer, so the pixels do not lie on 4-byte boundaries. The 28 bytes of the
  // run have a guard byte on either side.
  FillRGBAPixelRun(four.data() + 1, 7, 9, 8, 7, 6);
  EXPECT_EQ(four[0], 0xAB);
  EXPECT_EQ(Bytes(four.begin() + 1, four.begin() + 29), Repeat({9, 8, 7, 6}, 7));
  EXPECT_EQ(four[29], 0xAB);

  Bytes cmyk(8, 0xAB);
  FillCMYKPixelRun(cmyk.data(), 2, 4, 4, 4, 4);
  EXPECT_EQ(cmyk, Bytes(8, 4));
  // A count of 0 or below writes nothing, so the fours from the run before must still be there.
  FillCMYKPixelRun(cmyk.data(), 0, 1, 2, 3, 4);
  FillRGBPixelRun(cmyk.data(), -3, 1, 2, 3);
  EXPECT_EQ(cmyk, Bytes(8, 4));
}

}  // namespace
