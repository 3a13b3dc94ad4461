// Row converters: the matrix, the format index, the conversion rules, the
// in-place conversions and the changed-pixel write-back.
#include "paint/rowconv/row_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "common/library_session.h"
#include "core/rowkernels/cmyk_rows.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

// Rows and columns of RowConvertMatrix. The numbers are fixed by what GetRowConvertIndex returns
// for the image types, and kBytes in FormatBytes is listed in the same order, so a change here has
// to be made in all three places.
enum : int {
  kRGB24 = 0,
  kGray8 = 1,
  kCMYK32 = 2,
  kOneBit = 3,
  kPaletted = 4,
  kLab24 = 5,
  kRGB48 = 6,
  kGray16 = 7,
  kCMYK64 = 8,
  kRGBA32 = 9,
  kBGRA32 = 10,
};

// Fill for output buffers. Buffers are made longer than the run and compared whole, so a byte
// written past the end shows as a mismatch.
constexpr uint8_t kGuard = 0xCD;

using Bytes = std::vector<uint8_t>;
using PalettePtr = std::unique_ptr<__RPALETTE, CleanupRPalette>;

// Source first, destination second. A stage is often borrowed from a cell whose working type is
// the layout wanted: Cell(kGray16, kGray16) works in RGB24, so its workToDst is the RGB24 to
// gray16 converter.
const RROWCONVERT& Cell(int src, int dst) { return RowConvertMatrix[src][dst]; }

// Bytes per pixel of a format (one-bit: a byte is enough for a test pixel).
size_t FormatBytes(int format) {
  // Listed in the order of the format enum. The array takes its length from kRowConvertFormats, so
  // a format added without an entry here would silently get 0 bytes.
  static constexpr size_t kBytes[kRowConvertFormats] = {3, 1, 4, 1, 1, 3, 6, 2, 8, 4, 4};
  return kBytes[format];
}

// The braces of an entry are in blue, green, red order: {200, 100, 50} is stored as blue 200,
// green 100, red 50, and comes out in that order in an RGB24 run.
PalettePtr MakeColorPalette(std::initializer_list<RGBDATA> entries) {
  PalettePtr pal(RIPCreatePalette(R_PAL_COLOR, static_cast<int16_t>(entries.size())));
  uint16_t i = 0;
  for (const RGBDATA& e : entries) RIPSetPaletteEntry(pal.get(), i++, e.red, e.green, e.blue);
  return pal;
}

// Both bit offsets start at 0; tests with one-bit runs set them afterwards. The palettes are held
// as plain pointers, so the caller's PalettePtr has to outlive the context.
RROWCONVERTCTX Ctx(__RPALETTE* src = nullptr, __RPALETTE* dst = nullptr) {
  return RROWCONVERTCTX{0, src, 0, dst, ColorSystem::ColorContext()};
}

// Varied bytes: every value appears, neighbours differ.
Bytes Pattern(size_t size, unsigned seed) {
  Bytes b(size);
  // With seed 3 the bytes start 213 >> 1 = 106, 344 >> 1 = 172, 475 >> 1 = 237, then 606 >> 1 =
  // 303, which wraps to 47.
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed * 71) >> 1);
  return b;
}

class RowConvertTest : public qmkrip_test::LibraryTest {};

// ---------------------------------------------------------------------------
// The matrix.

struct CellCase {
  int src, dst;
  // Both widths are 0 in a cell that has nothing to convert, where source, destination and working
  // type are the same.
  uint32_t workType, workBits, dstBits;
  bool s, d;  // stages present (w follows d)
};

// A sample of cells from each shape the matrix has: no stage, only the source stage, only the
// destination pair, and both. Equal formats do not imply an empty cell: CMYK32 onto CMYK32 works
// in RGB24, so it needs the source stage and the destination pair.
TEST_F(RowConvertTest, MatrixCellsHoldTheirWorkingTypeAndStages) {
  const CellCase cases[] = {
      {kRGB24, kRGB24, R_IMG_RGB24, 0, 0, false, false},
      {kGray8, kGray8, R_IMG_GRAY8, 0, 0, false, false},
      {kRGBA32, kRGBA32, R_IMG_RGBA32, 0, 0, false, false},
      {kBGRA32, kBGRA32, R_IMG_BGRA32, 0, 0, false, false},
      {kCMYK32, kCMYK64, R_IMG_CMYK32, 32, 64, false, true},
      {kGray8, kCMYK32, R_IMG_CMYK32, 32, 32, true, false},
      {kGray8, kCMYK64, R_IMG_CMYK32, 32, 64, true, true},
      {kCMYK64, kCMYK32, R_IMG_CMYK32, 32, 32, true, false},
      {kRGBA32, kBGRA32, R_IMG_RGBA32, 32, 32, true, false},
      {kBGRA32, kRGBA32, R_IMG_BGRA32, 32, 32, true, false},
      {kRGB24, kGray8, R_IMG_GRAY8, 8, 8, true, false},
      {kGray8, kRGB24, R_IMG_RGB24, 24, 24, true, false},
      {kOneBit, kOneBit, R_IMG_GRAY8, 8, 1, true, true},
      {kGray8, kOneBit, R_IMG_GRAY8, 8, 1, false, true},
      {kLab24, kOneBit, R_IMG_RGB24, 24, 1, true, true},
      {kCMYK32, kCMYK32, R_IMG_RGB24, 24, 32, true, true},
      {kPaletted, kPaletted, R_IMG_RGB24, 24, 8, true, true},
      {kLab24, kLab24, R_IMG_RGB24, 24, 24, true, true},
      {kRGB48, kRGB48, R_IMG_RGB24, 24, 48, true, true},
      {kGray16, kGray16, R_IMG_RGB24, 24, 16, true, true},
      {kCMYK64, kCMYK64, R_IMG_RGB24, 24, 64, true, true},
      {kRGB24, kCMYK64, R_IMG_RGB24, 24, 64, false, true},
      {kLab24, kGray8, R_IMG_RGB24, 24, 8, true, true},
      {kRGBA32, kPaletted, R_IMG_RGBA32, 32, 8, false, true},
      {kBGRA32, kCMYK32, R_IMG_BGRA32, 32, 32, false, true},
      {kRGB48, kBGRA32, R_IMG_BGRA32, 32, 32, true, false},
      {kCMYK64, kRGBA32, R_IMG_RGBA32, 32, 32, true, false},
      {kRGBA32, kOneBit, R_IMG_GRAY8, 8, 1, true, true},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.src << "][" << c.dst << "]");
    const RROWCONVERT& e = Cell(c.src, c.dst);
    EXPECT_EQ(e.workType, c.workType);
    EXPECT_EQ(e.workBitsPerPixel, c.workBits);
    EXPECT_EQ(e.dstBitsPerPixel, c.dstBits);
    EXPECT_EQ(e.srcToWork != nullptr, c.s);
    EXPECT_EQ(e.dstToWork != nullptr, c.d);
    // Checked against the same flag as dstToWork, because a destination that is not in the working
    // type has to be read into it and written back from it.
    EXPECT_EQ(e.workToDst != nullptr, c.d);
  }
}

// Every stage from format X to format Y is the same X-to-Y converter wherever
// it appears, D and W come in pairs, and no stage is left empty.
TEST_F(RowConvertTest, StagesAreConsistentAcrossTheMatrix) {
  // Keyed by the (from, to) formats. emplace leaves an existing entry alone, so the first
  // converter seen for a pair is the one that later cells are compared with.
  std::map<std::pair<int, int>, RowConverter> seen;
  // A failed ASSERT_NE returns from this lambda only, so the loops go on to the remaining cells.
  const auto record = [&](int from, int to, RowConverter f) {
    ASSERT_NE(f, nullptr);
    auto [it, inserted] = seen.emplace(std::make_pair(from, to), f);
    EXPECT_EQ(it->second, f) << from << "->" << to;
  };
  for (int s = 0; s < kRowConvertFormats; ++s) {
    for (int d = 0; d < kRowConvertFormats; ++d) {
      SCOPED_TRACE(testing::Message() << "[" << s << "][" << d << "]");
      const RROWCONVERT& e = Cell(s, d);
      // Turns the working type into a matrix index so that it can be compared with s and d; a cell
      // working in R_IMG_GRAY8 gives 1.
      const int work = GetRowConvertIndexForType(e.workType);
      ASSERT_GE(work, 0);
      EXPECT_EQ(e.dstToWork == nullptr, e.workToDst == nullptr);
      // The two swap cells are the exception to the stage rules. [9][10] names its source type,
      // RGBA32, as the working type, yet its single source stage already delivers BGRA32. It is
      // therefore recorded as 9 to 10, and it has no destination pair although d differs from
      // work.
      const bool swap = (s == kRGBA32 && d == kBGRA32) || (s == kBGRA32 && d == kRGBA32);
      if (e.srcToWork) record(s, swap ? d : work, e.srcToWork);
      EXPECT_EQ(e.srcToWork != nullptr, s != work || swap);
      EXPECT_EQ(e.dstToWork != nullptr, d != work && !swap);
      if (e.dstToWork) {
        record(d, work, e.dstToWork);
        record(work, d, e.workToDst);
      }
      // Equal formats are not enough: [2][2] works in RGB24, so it still carries a destination
      // width of 32.
      const bool nothing = s == d && d == work;
      EXPECT_EQ(e.dstBitsPerPixel == 0, nothing);
    }
  }
}

TEST_F(RowConvertTest, RowConvertIndexOfImages) {
  // Type and depth decide together. R_IMG_PALETTED has an index at 8 bits but gives -1 at 4 and 1,
  // while three different 8-bit types share index 1. Types without a row format give -1, which
  // callers have to check before indexing the matrix.
  const struct {
    uint32_t type;
    int32_t bits;
    int index;
  } cases[] = {
      {R_IMG_RGB24, 24, 0},      {R_IMG_GRAY8, 8, 1},
      {R_IMG_SPOT8, 8, 1},       {R_IMG_SOFTMASK, 8, 1},
      {R_IMG_CMYK32, 32, 2},     {R_IMG_BW1, 1, 3},
      {R_IMG_PALETTED, 8, 4},    {R_IMG_LAB24, 24, 5},
      {R_IMG_RGB48, 48, 6},      {R_IMG_GRAY16, 16, 7},
      {R_IMG_CMYK64, 64, 8},     {R_IMG_RGBA32, 32, 9},
      {R_IMG_BGRA32, 32, 10},    {R_IMG_FLOAT32, 32, -1},
      {R_IMG_GRAYPAL8, 8, -1},   {R_IMG_SYSPAL8, 8, -1},
      {R_IMG_PAL16_4, 4, -1},    {R_IMG_PALETTED, 4, -1},
      {R_IMG_PALETTED, 1, -1},   {0, 8, -1},
      {R_IMG_CMYKGROUP, 32, -1},
  };
  for (const auto& c : cases) {
    // Only type and bitsPerPlane are filled in; the other members stay zero, so the index must not
    // depend on a palette or on pixel data.
    _RIMAGE image{};
    image.type = c.type;
    image.bitsPerPlane = c.bits;
    EXPECT_EQ(GetRowConvertIndex(&image), c.index) << "type " << c.type << " bits " << c.bits;
  }
  EXPECT_EQ(GetRowConvertIndex(nullptr), -1);
}

// ---------------------------------------------------------------------------
// Conversion rules.

TEST_F(RowConvertTest, GrayOfPrimariesFromEveryColourLayout) {
  // R, G, B of each pixel and its expected gray.
  const uint8_t rgb[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}};
  // From ((r + 2g) * 3 + b) * 3277 >> 15, which is close to (3r + 6g + b) / 10 rounded down. Red:
  // 765 * 3277 = 2506905, and shifted by 15 that is 76. Blue: 255 * 3277 = 835635, giving 25.
  const uint8_t gray[] = {76, 153, 25, 255, 0};
  const int n = 5;
  Bytes bgr, rgba, bgra;
  for (const auto& p : rgb) {
    bgr.insert(bgr.end(), {p[2], p[1], p[0]});
    // The alpha of 7 is there to show that it has no influence on the gray.
    rgba.insert(rgba.end(), {p[0], p[1], p[2], 7});
    bgra.insert(bgra.end(), {p[2], p[1], p[0], 7});
  }
  const RROWCONVERTCTX ctx = Ctx();
  const Bytes expected(gray, gray + n);
  for (auto [format, src] : {std::pair{kRGB24, &bgr}, {kRGBA32, &rgba}, {kBGRA32, &bgra}}) {
    Bytes out(n);
    Cell(format, kGray8).srcToWork(&ctx, n, out.data(), src->data());
    EXPECT_EQ(out, expected) << "format " << format;
  }
  // Into gray16 both bytes hold the gray.
  Bytes out16(2 * n);
  // The working type of this cell is RGB24, so its last stage takes the blue, green, red run
  // directly.
  Cell(kGray16, kGray16).workToDst(&ctx, n, out16.data(), bgr.data());
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(out16[2 * i], gray[i]);
    EXPECT_EQ(out16[2 * i + 1], gray[i]);
  }
}

TEST_F(RowConvertTest, SixteenBitValuesNarrowToTheHighByteAndWidenBy257) {
  const RROWCONVERTCTX ctx = Ctx();
  // 16 to 8: high byte 128, low byte 255 gives 128.
  const Bytes gray16 = {0xFF, 0x80, 0x00, 0xFF};
  Bytes rgb(6);
  Cell(kGray16, kGray16).dstToWork(&ctx, 2, rgb.data(), gray16.data());
  EXPECT_EQ(rgb, (Bytes{128, 128, 128, 255, 255, 255}));
  // The low byte comes first, so blue is 0x10FF = 4351. Dividing by 257 and rounding would give
  // 17; the expected 16 shows that the low byte is dropped, not rounded in.
  const Bytes rgb48 = {0xFF, 0x10, 0x00, 0x20, 0x01, 0x30};  // B, G, R
  Bytes narrow(3);
  Cell(kRGB48, kRGB48).dstToWork(&ctx, 1, narrow.data(), rgb48.data());
  EXPECT_EQ(narrow, (Bytes{0x10, 0x20, 0x30}));
  Bytes rgba(4);
  // The channel order turns round as well: blue is first in RGB48 and third in RGBA32, and the
  // missing alpha becomes 255.
  Cell(kRGB48, kRGBA32).srcToWork(&ctx, 1, rgba.data(), rgb48.data());
  EXPECT_EQ(rgba, (Bytes{0x30, 0x20, 0x10, 255}));
  const Bytes cmyk64 = {0xFF, 1, 0, 2, 0x80, 3, 0x7F, 4};
  Bytes cmyk(4);
  Cell(kCMYK64, kCMYK32).srcToWork(&ctx, 1, cmyk.data(), cmyk64.data());
  EXPECT_EQ(cmyk, (Bytes{1, 2, 3, 4}));

  // 8 to 16: 171 gives 0xABAB.
  const Bytes bgr = {171, 0, 255};
  Bytes wide(6);
  Cell(kRGB48, kRGB48).workToDst(&ctx, 1, wide.data(), bgr.data());
  EXPECT_EQ(wide, (Bytes{0xAB, 0xAB, 0, 0, 0xFF, 0xFF}));
  const Bytes rgbaIn = {1, 2, 171, 9};
  // Blue, the 171, is the third byte of the RGBA32 pixel and the first channel written; the alpha
  // of 9 goes nowhere. The six bytes left from the conversion above are overwritten.
  Cell(kRGBA32, kRGB48).workToDst(&ctx, 1, wide.data(), rgbaIn.data());
  EXPECT_EQ(wide, (Bytes{0xAB, 0xAB, 2, 2, 1, 1}));
  const Bytes cmykIn = {171, 0, 1, 255};
  Bytes cmykWide(8);
  // The four channels are only widened here. A detour through RGB24 would not bring these exact
  // values back.
  Cell(kCMYK32, kCMYK64).workToDst(&ctx, 1, cmykWide.data(), cmykIn.data());
  EXPECT_EQ(cmykWide, (Bytes{171, 171, 0, 0, 1, 1, 255, 255}));
}

TEST_F(RowConvertTest, OneBitSourcesStartAtTheirBitOffset) {
  // Offset 5: first pixel bit 2 (value 4) of byte 0, fourth pixel bit 7 of byte 1.
  const Bytes bits = {0b00000100, 0b10000000};
  RROWCONVERTCTX ctx = Ctx();
  ctx.srcBitOffset = 5;
  // One byte longer than the run of four, so a fifth pixel written by mistake would replace the
  // guard.
  Bytes gray(5, kGuard);
  Cell(kOneBit, kGray8).srcToWork(&ctx, 4, gray.data(), bits.data());
  EXPECT_EQ(gray, (Bytes{255, 0, 0, 255, kGuard}));

  Bytes bgr(6);
  Cell(kOneBit, kRGB24).srcToWork(&ctx, 2, bgr.data(), bits.data());
  EXPECT_EQ(bgr, (Bytes{255, 255, 255, 0, 0, 0}));
  Bytes rgba(8), bgra(8);
  Cell(kOneBit, kRGBA32).srcToWork(&ctx, 2, rgba.data(), bits.data());
  Cell(kOneBit, kBGRA32).srcToWork(&ctx, 2, bgra.data(), bits.data());
  EXPECT_EQ(rgba, (Bytes{255, 255, 255, 255, 0, 0, 0, 255}));
  // Only black and white come out of a one-bit source without a palette, and these have equal red
  // and blue, so both channel orders give the same bytes.
  EXPECT_EQ(bgra, rgba);

  // An offset of 8 or more continues into the next bytes.
  ctx.srcBitOffset = 13;
  // Offset 13 is bit 13 % 8 = 5 of byte 1, mask 0x04, which is clear in 0b10000000. gray[0] held
  // 255 before this call, so the 0 has to come from the conversion; offset 8 then hits the set top
  // bit and brings 255 back.
  Cell(kOneBit, kGray8).srcToWork(&ctx, 1, gray.data(), bits.data());
  EXPECT_EQ(gray[0], 0);
  ctx.srcBitOffset = 8;
  Cell(kOneBit, kGray8).srcToWork(&ctx, 1, gray.data(), bits.data());
  EXPECT_EQ(gray[0], 255);
}

TEST_F(RowConvertTest, OneBitDestinationsChangeOnlyTheirBits) {
  // gray8 and RGB24 into one-bit: 128 or more sets the bit; the run is long
  // enough for RGB24's pieces, and other bits of the bytes stay.
  const int n = 700;
  Bytes gray(n), bgr(3 * size_t(n));
  for (int i = 0; i < n; ++i) {
    // 37 is odd, so 256 consecutive pixels take all 256 values, including 127 and 128 on either
    // side of the threshold.
    gray[i] = static_cast<uint8_t>((i * 37) & 0xFF);
    // Three equal channels have that same value as their gray, so the RGB24 route must set exactly
    // the bits of the gray8 route.
    bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = gray[i];
  }
  // Aligned, inside the first byte, on its last bit, and beyond it: offset 11 starts at bit 3 of
  // byte 1.
  for (uint32_t offset : {0u, 3u, 7u, 11u}) {
    RROWCONVERTCTX ctx = Ctx();
    ctx.dstBitOffset = offset;
    // 100 bytes are 800 bits, and the longest case ends at bit 711, so bytes behind the run are
    // checked too. 0x5A mixes set and clear bits, so a neighbour that is wrongly set shows as well
    // as one wrongly cleared.
    Bytes fromGray(100, 0x5A), fromRGB(100, 0x5A);
    Cell(kGray8, kOneBit).workToDst(&ctx, n, fromGray.data(), gray.data());
    // Lab24 onto one-bit works in RGB24, so its last stage accepts the plain RGB24 run.
    Cell(kLab24, kOneBit).workToDst(&ctx, n, fromRGB.data(), bgr.data());
    for (size_t bit = 0; bit < fromGray.size() * 8; ++bit) {
      const int v = (fromGray[bit / 8] >> (7 - bit % 8)) & 1;
      const bool inRun = bit >= offset && bit < offset + n;
      // Bit 0 is the top bit of byte 0. At offset 3 the first pixel has gray 0 and lands on bit 3,
      // which is set in 0x5A: the converter has to clear bits as well as set them.
      const int expected = inRun ? gray[bit - offset] >= 128 : (0x5A >> (7 - bit % 8)) & 1;
      ASSERT_EQ(v, expected) << "offset " << offset << " bit " << bit;
    }
    EXPECT_EQ(fromRGB, fromGray) << "offset " << offset;
  }
}

TEST_F(RowConvertTest, PalettedSourcesReadEntriesAndIndexZeroBeyondTheCount) {
  PalettePtr pal = MakeColorPalette({{10, 20, 30}, {200, 100, 50}, {0, 255, 0}});
  const RROWCONVERTCTX ctx = Ctx(pal.get());
  const Bytes indices = {1, 3, 255, 2};  // 3 and 255 are at or beyond the count
  Bytes bgr(12);
  Cell(kPaletted, kRGB24).srcToWork(&ctx, 4, bgr.data(), indices.data());
  EXPECT_EQ(bgr, (Bytes{200, 100, 50, 10, 20, 30, 10, 20, 30, 0, 255, 0}));
  Bytes rgba(16), bgra(16);
  Cell(kPaletted, kRGBA32).srcToWork(&ctx, 4, rgba.data(), indices.data());
  Cell(kPaletted, kBGRA32).srcToWork(&ctx, 4, bgra.data(), indices.data());
  EXPECT_EQ(rgba, (Bytes{50, 100, 200, 255, 30, 20, 10, 255, 30, 20, 10, 255, 0, 255, 0, 255}));
  EXPECT_EQ(bgra, (Bytes{200, 100, 50, 255, 10, 20, 30, 255, 10, 20, 30, 255, 0, 255, 0, 255}));
  // The expected grays work out to 95, 22, 22 and 153. For the first, (250 * 3 + 200) = 950, and
  // 950 * 3277 >> 15 = 95; the two middle pixels agree because both fall back to entry 0.
  Bytes gray(4);
  Cell(kPaletted, kGray8).srcToWork(&ctx, 4, gray.data(), indices.data());
  // gray of R 50, G 100, B 200; of R 30, G 20, B 10; of green.
  EXPECT_EQ(gray, (Bytes{((50 + 200) * 3 + 200) * 3277 >> 15, ((30 + 40) * 3 + 10) * 3277 >> 15,
                         ((30 + 40) * 3 + 10) * 3277 >> 15, 153}));
}

TEST_F(RowConvertTest, PalettedDestinationsTakeTheNearestIndex) {
  // In blue, green, red order, index 2 is red and index 3 is green.
  PalettePtr pal = MakeColorPalette({{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {0, 255, 0}});
  // Establishes that creating the palette does not build the lookup, so that finding one after the
  // first conversion proves the conversion made it. The context is const, but the palette it
  // points to is still changed.
  ASSERT_EQ(pal->lookup, nullptr);
  const RROWCONVERTCTX ctx = Ctx(nullptr, pal.get());
  const Bytes bgr = {10, 10, 10, 250, 240, 250, 20, 30, 200, 0, 200, 40};
  Bytes out(4, kGuard);
  Cell(kRGB24, kPaletted).workToDst(&ctx, 4, out.data(), bgr.data());
  EXPECT_EQ(out, (Bytes{0, 1, 2, 3}));
  EXPECT_NE(pal->lookup, nullptr);  // made on first use
  // An alpha of 0 must not turn the pixels into black or anything else: the match uses the colour
  // alone. The BGRA32 run below holds the same two colours with red and blue exchanged, and so has
  // to give the same indices.
  const Bytes rgba = {250, 10, 0, 0, 5, 250, 5, 0};
  Cell(kRGBA32, kPaletted).workToDst(&ctx, 2, out.data(), rgba.data());
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  const Bytes bgra = {0, 10, 250, 0, 5, 250, 5, 0};
  Cell(kBGRA32, kPaletted).workToDst(&ctx, 2, out.data(), bgra.data());
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
}

TEST_F(RowConvertTest, SystemPaletteIndicesComeFromItsArithmetic) {
  PalettePtr pal(RIPCreatePalette(R_PAL_SYSTEM, 0));
  ASSERT_NE(pal, nullptr);
  const RROWCONVERTCTX ctx = Ctx(nullptr, pal.get());
  // Black, white, a middle gray and red, in that order. The indices are fixed numbers, so a change
  // in the arithmetic would alter pixels already stored with this palette.
  const Bytes bgr = {0, 0, 0, 255, 255, 255, 128, 128, 128, 0, 0, 255};
  Bytes out(4);
  Cell(kRGB24, kPaletted).workToDst(&ctx, 4, out.data(), bgr.data());
  EXPECT_EQ(out, (Bytes{0, 215, 226, 180}));
  EXPECT_EQ(pal->lookup, nullptr);  // the system palette needs no lookup
}

TEST_F(RowConvertTest, AlphaIsOpaqueFromOpaqueTypesAndKeptBetweenRGBAAndBGRA) {
  const RROWCONVERTCTX ctx = Ctx();
  const Bytes bgr = {1, 2, 3, 4, 5, 6};
  Bytes rgba(8), bgra(8);
  Cell(kRGB24, kRGBA32).srcToWork(&ctx, 2, rgba.data(), bgr.data());
  Cell(kRGB24, kBGRA32).srcToWork(&ctx, 2, bgra.data(), bgr.data());
  EXPECT_EQ(rgba, (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
  EXPECT_EQ(bgra, (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
  const Bytes gray = {9};
  Cell(kGray8, kBGRA32).srcToWork(&ctx, 1, bgra.data(), gray.data());
  // One pixel was converted, so only the first four bytes are new; the other four still hold the
  // second pixel of the conversion above.
  EXPECT_EQ(Bytes(bgra.begin(), bgra.begin() + 4), (Bytes{9, 9, 9, 255}));

  // Swaps keep green and alpha, both directions, also in place.
  const Bytes src = {10, 20, 30, 40, 50, 60, 70, 0};
  Bytes swapped(8);
  Cell(kRGBA32, kBGRA32).srcToWork(&ctx, 2, swapped.data(), src.data());
  EXPECT_EQ(swapped, (Bytes{30, 20, 10, 40, 70, 60, 50, 0}));
  // Source and destination are the same run. That works because the pixels are equally wide on
  // both sides, as long as a pixel, or a group of them, is read in full before it is written.
  // Swapping twice must also restore the first bytes.
  Cell(kBGRA32, kRGBA32).srcToWork(&ctx, 2, swapped.data(), swapped.data());
  EXPECT_EQ(swapped, src);

  // Out of RGBA and BGRA the alpha is dropped.
  Bytes out(3);
  Cell(kRGBA32, kRGB24).srcToWork(&ctx, 1, out.data(), src.data());
  EXPECT_EQ(out, (Bytes{30, 20, 10}));
  Cell(kBGRA32, kRGB24).srcToWork(&ctx, 1, out.data(), src.data());
  EXPECT_EQ(out, (Bytes{10, 20, 30}));
}

// The grouped (SIMD) loops of the busiest converters give the per-pixel
// rules for every run length and never touch bytes past the run.
TEST_F(RowConvertTest, BusyConvertersFollowThePixelRulesAtEveryLength) {
  const RROWCONVERTCTX ctx = Ctx();
  // Short lengths exercise the per-pixel tail alone, longer ones the groups with tails of changing
  // length. At 0 the source vectors are empty and data() may be null, so a converter must return
  // before reading.
  for (int n = 0; n <= 41; ++n) {
    SCOPED_TRACE(n);
    // The sources are exactly as long as the run, with no spare bytes, so a group that loads ahead
    // at the end would leave the buffer.
    const Bytes bgr = Pattern(3 * size_t(n), n), rgba = Pattern(4 * size_t(n), n + 9),
                wide = Pattern(8 * size_t(n), n + 5);
    Bytes gray(n + 8, kGuard), toRGBA(4 * size_t(n) + 8, kGuard), toBGRA(toRGBA.size(), kGuard),
        swapped(toRGBA.size(), kGuard), narrow3(3 * size_t(n) + 8, kGuard),
        narrow4(4 * size_t(n) + 8, kGuard), fromRGBA(3 * size_t(n) + 8, kGuard),
        fromBGRA(fromRGBA.size(), kGuard);
    // The expected buffers start as guards too and are filled only up to n pixels, so one
    // comparison checks both the pixels and the eight bytes behind them.
    Bytes eGray(gray.size(), kGuard), eRGBA(toRGBA.size(), kGuard), eBGRA(toRGBA.size(), kGuard),
        eSwap(toRGBA.size(), kGuard), eNarrow3(narrow3.size(), kGuard),
        eNarrow4(narrow4.size(), kGuard), eFromRGBA(fromRGBA.size(), kGuard),
        eFromBGRA(fromRGBA.size(), kGuard);
    for (int i = 0; i < n; ++i) {
      const uint8_t b = bgr[3 * i], g = bgr[3 * i + 1], r = bgr[3 * i + 2];
      // The product is at most 2550 * 3277 = 8356350, well within an int, and shifted by 15 that
      // is 255, so the cast loses nothing.
      eGray[i] = static_cast<uint8_t>(((r + 2 * g) * 3 + b) * 3277 >> 15);
      const uint8_t px[4] = {r, g, b, 255}, bx[4] = {b, g, r, 255};
      std::memcpy(&eRGBA[4 * i], px, 4);
      std::memcpy(&eBGRA[4 * i], bx, 4);
      const uint8_t sw[4] = {rgba[4 * i + 2], rgba[4 * i + 1], rgba[4 * i], rgba[4 * i + 3]};
      std::memcpy(&eSwap[4 * i], sw, 4);
      const uint8_t fr[3] = {rgba[4 * i + 2], rgba[4 * i + 1], rgba[4 * i]};
      std::memcpy(&eFromRGBA[3 * i], fr, 3);
      // BGRA32 already has the byte order of RGB24, so dropping the fourth byte is the whole
      // conversion; from RGBA32 red and blue change places as well.
      std::memcpy(&eFromBGRA[3 * i], &rgba[4 * i], 3);
      // The same bytes serve as RGB48 with 6 bytes a pixel and, on the next line, as CMYK64 with
      // 8. The + 1 picks the high byte of a channel.
      for (int k = 0; k < 3; ++k) eNarrow3[3 * i + k] = wide[6 * i + 2 * k + 1];
      for (int k = 0; k < 4; ++k) eNarrow4[4 * i + k] = wide[8 * i + 2 * k + 1];
    }
    Cell(kRGB24, kGray8).srcToWork(&ctx, n, gray.data(), bgr.data());
    Cell(kRGB24, kRGBA32).srcToWork(&ctx, n, toRGBA.data(), bgr.data());
    Cell(kRGB24, kBGRA32).srcToWork(&ctx, n, toBGRA.data(), bgr.data());
    Cell(kRGBA32, kBGRA32).srcToWork(&ctx, n, swapped.data(), rgba.data());
    Cell(kRGBA32, kRGB24).srcToWork(&ctx, n, fromRGBA.data(), rgba.data());
    Cell(kBGRA32, kRGB24).srcToWork(&ctx, n, fromBGRA.data(), rgba.data());
    Cell(kRGB48, kRGB48).dstToWork(&ctx, n, narrow3.data(), wide.data());
    Cell(kCMYK64, kCMYK32).srcToWork(&ctx, n, narrow4.data(), wide.data());
    EXPECT_EQ(gray, eGray);
    EXPECT_EQ(toRGBA, eRGBA);
    EXPECT_EQ(toBGRA, eBGRA);
    EXPECT_EQ(swapped, eSwap);
    EXPECT_EQ(fromRGBA, eFromRGBA);
    EXPECT_EQ(fromBGRA, eFromBGRA);
    EXPECT_EQ(narrow3, eNarrow3);
    EXPECT_EQ(narrow4, eNarrow4);
  }
}

// The colour-system stages hand their run to the colour system with the
// colour types of their formats.
TEST_F(RowConvertTest, ColourSystemStagesUseTheFormatsColourTypes) {
  const struct {
    RowConverter f;
    int from, to;
    // A format does not always map to one code: CMYK32 is passed as 3 on its way to RGB24, RGBA32
    // and BGRA32, but as 2 on its way to gray8 and when it is the destination.
    uint16_t fromType, toType;
  } cases[] = {
      {Cell(kCMYK32, kCMYK32).workToDst, kRGB24, kCMYK32, 5, 2},
      {Cell(kLab24, kLab24).workToDst, kRGB24, kLab24, 5, 12},
      {Cell(kLab24, kLab24).dstToWork, kLab24, kRGB24, 12, 5},
      {Cell(kLab24, kRGBA32).srcToWork, kLab24, kRGBA32, 12, 29},
      {Cell(kLab24, kBGRA32).srcToWork, kLab24, kBGRA32, 12, 30},
      {Cell(kCMYK32, kGray8).srcToWork, kCMYK32, kGray8, 2, 9},
      {Cell(kRGBA32, kCMYK32).workToDst, kRGBA32, kCMYK32, 29, 2},
      {Cell(kRGBA32, kLab24).workToDst, kRGBA32, kLab24, 29, 12},
      {Cell(kBGRA32, kCMYK32).workToDst, kBGRA32, kCMYK32, 30, 2},
      {Cell(kBGRA32, kLab24).workToDst, kBGRA32, kLab24, 30, 12},
      {Cell(kCMYK32, kRGB24).srcToWork, kCMYK32, kRGB24, 3, 5},
      {Cell(kCMYK32, kRGBA32).srcToWork, kCMYK32, kRGBA32, 3, 29},
      {Cell(kCMYK32, kBGRA32).srcToWork, kCMYK32, kBGRA32, 3, 30},
  };
  const int n = 40;
  const RROWCONVERTCTX ctx = Ctx();
  // The reference uses the active colour context while the stages get a default ColorContext
  // through Ctx, so the test also relies on the two leading to the same conversion.
  const ColorSystem::ColorConverter converter(ColorSystem::ColorContext::GetActiveColorContext());
  for (const auto& c : cases) {
    Bytes src(FormatBytes(c.from) * n);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 53 + 7);
    Bytes got(FormatBytes(c.to) * n), expected(got.size());
    c.f(&ctx, n, got.data(), src.data());
    // Asserted, so that a reference that failed and left zeros cannot be taken for the right
    // answer.
    ASSERT_TRUE(converter.ConvertPixels(src.data(), c.fromType, expected.data(), c.toType, n, 1));
    EXPECT_EQ(got, expected) << c.fromType << " -> " << c.toType;
  }
}

// ---------------------------------------------------------------------------
// Conversions that use the destination run as scratch, and the CMYK64 stages.

TEST_F(RowConvertTest, InPlaceConversionsEqualAReferenceAndStayInTheirRun) {
  const ColorSystem::ColorConverter converter(ColorSystem::ColorContext::GetActiveColorContext());
  const RROWCONVERTCTX ctx = Ctx();
  for (int n : {1, 2, 3, 7, 64, 301}) {
    SCOPED_TRACE(n);
    // RGB24 and RGBA32 into CMYK64: colour system into CMYK, then v * 257.
    for (auto [format, type] : {std::pair{kRGB24, uint16_t(5)}, {kRGBA32, uint16_t(29)}}) {
      const Bytes src = Pattern(FormatBytes(format) * n, n);
      Bytes cmyk(4 * size_t(n));
      ASSERT_TRUE(converter.ConvertPixels(src.data(), type, cmyk.data(), 2, n, 1));
      // Two bytes per CMYK channel, then 16 guard bytes. Giving both bytes of a channel the value
      // v is v * 257: 171 becomes 0xABAB.
      Bytes expected(8 * size_t(n) + 16, kGuard);
      for (size_t i = 0; i < cmyk.size(); ++i) expected[2 * i] = expected[2 * i + 1] = cmyk[i];
      Bytes got(expected.size(), kGuard);
      // Intermediate CMYK needs 4 bytes a pixel and the result 8. Were it kept at the front of the
      // run and widened from the first channel upwards, writing channel 0 would destroy channel 1
      // before it is read; comparing with a separately built result would expose such an order.
      Cell(format, kCMYK64).workToDst(&ctx, n, got.data(), src.data());
      EXPECT_EQ(got, expected) << "format " << format;
    }
    {
      const Bytes src = Pattern(4 * size_t(n), n);
      Bytes cmyk(4 * size_t(n));
      ASSERT_TRUE(converter.ConvertPixels(src.data(), 30, cmyk.data(), 2, n, 1));
      Bytes got(8 * size_t(n) + 16, kGuard);
      Cell(kBGRA32, kCMYK64).workToDst(&ctx, n, got.data(), src.data());
      // Looks at the high byte of each channel, which sits at the odd position and carries the
      // CMYK32 value.
      for (size_t i = 0; i < cmyk.size(); ++i) ASSERT_EQ(got[2 * i + 1], cmyk[i]);
      EXPECT_EQ(got.back(), kGuard);
    }
    // gray8 into CMYK32: as the grays' RGB triplets convert out of place.
    {
      const Bytes gray = Pattern(size_t(n), n + 1);
      Bytes bgr;
      // The triplets take 3 bytes a pixel against 4 for the result, so they fit into the
      // destination run, but the later pixels overlap. This reference keeps them in a buffer of
      // their own.
      for (uint8_t v : gray) bgr.insert(bgr.end(), {v, v, v});
      Bytes expected(4 * size_t(n) + 16, kGuard);
      ASSERT_TRUE(converter.ConvertPixels(bgr.data(), 5, expected.data(), 2, n, 1));
      Bytes got(expected.size(), kGuard);
      Cell(kGray8, kCMYK32).srcToWork(&ctx, n, got.data(), gray.data());
      EXPECT_EQ(got, expected);
    }
    // CMYK64 into RGB24, RGBA32 and BGRA32: the high bytes convert as CMYK32.
    {
      const Bytes cmyk64 = Pattern(8 * size_t(n), n + 2);
      Bytes narrow(4 * size_t(n));
      // Narrowing comes first and the colour conversion second, so the low bytes cannot affect the
      // result.
      for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = cmyk64[2 * i + 1];
      const struct {
        int to;
        size_t bytes;
        int (*kernel)(const ColorSystem::ColorContext&, uint8_t*, int32_t, const uint8_t*, int32_t,
                      int32_t, int32_t);
      } outs[] = {{kRGB24, 3, ConvertCMYKRowsToRGB},
                  {kRGBA32, 4, ConvertCMYKRowsToRGBA},
                  {kBGRA32, 4, ConvertCMYKRowsToBGRA}};
      for (const auto& o : outs) {
        Bytes expected(o.bytes * n + 16, kGuard), got(expected.size(), kGuard);
        ASSERT_EQ(o.kernel(ColorSystem::ColorContext(), expected.data(), 0, narrow.data(), 0, n, 1),
                  1);
        Cell(kCMYK64, o.to).srcToWork(&ctx, n, got.data(), cmyk64.data());
        EXPECT_EQ(got, expected) << "into " << o.to;
      }
      Bytes expected(3 * size_t(n) + 16, kGuard), got(expected.size(), kGuard);
      ASSERT_EQ(ConvertCMYKRowsToRGB(ColorSystem::ColorContext(), expected.data(), 0, narrow.data(),
                                     0, n, 1),
                1);
      // A CMYK64 destination is read into RGB24 by the same rule as a CMYK64 source, so painting
      // over such an image starts from the colours that copying out of it would give.
      Cell(kCMYK64, kCMYK64).dstToWork(&ctx, n, got.data(), cmyk64.data());
      EXPECT_EQ(got, expected);
    }
  }
}

// Every converter of the matrix writes nothing for a count of 0 or less.
TEST_F(RowConvertTest, CountZeroWritesNothing) {
  PalettePtr pal = MakeColorPalette({{1, 2, 3}, {4, 5, 6}});
  // The palette is given on both sides, so that paletted stages have what they need and only the
  // count can keep them from writing.
  const RROWCONVERTCTX ctx = Ctx(pal.get(), pal.get());
  const Bytes src(64, 0x77);
  for (int s = 0; s < kRowConvertFormats; ++s) {
    for (int d = 0; d < kRowConvertFormats; ++d) {
      const RROWCONVERT& e = Cell(s, d);
      for (RowConverter f : {e.srcToWork, e.dstToWork, e.workToDst}) {
        // Cells without a conversion hold null stages.
        if (!f) continue;
        // Negative counts matter as much as 0: turned into an unsigned size, -1 would become an
        // enormous length.
        for (int32_t count : {0, -1, -1000}) {
          Bytes dst(64, kGuard);
          f(&ctx, count, dst.data(), src.data());
          ASSERT_EQ(dst, Bytes(64, kGuard)) << "[" << s << "][" << d << "] count " << count;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Paletted stages without a palette.

TEST_F(RowConvertTest, PalettedImageWithoutPaletteFailsTheStageSetUp) {
  PalettePtr pal = MakeColorPalette({{1, 2, 3}});
  _RIMAGE paletted{};
  paletted.type = R_IMG_PALETTED;
  paletted.bitsPerPlane = 8;
  _RIMAGE rgb{};
  rgb.type = R_IMG_RGB24;
  rgb.bitsPerPlane = 24;
  _RIMAGE floating{};
  floating.type = R_IMG_FLOAT32;
  floating.bitsPerPlane = 32;
  RROWCONVERTCTX ctx{};
  // Set-up fails for a paletted image without a palette on either side, for a type without a row
  // format and for a null context. A null image is accepted, as the last call below shows, and
  // stands for a side that is not used.
  EXPECT_FALSE(InitRowConvertCtx(&ctx, &paletted, nullptr, ColorSystem::ColorContext()));
  EXPECT_FALSE(InitRowConvertCtx(&ctx, nullptr, &paletted, ColorSystem::ColorContext()));
  EXPECT_FALSE(InitRowConvertCtx(&ctx, &floating, nullptr, ColorSystem::ColorContext()));
  EXPECT_FALSE(InitRowConvertCtx(nullptr, &rgb, nullptr, ColorSystem::ColorContext()));
  paletted.palette = pal.get();
  // Values other than 0, so that the checks below prove the set-up resets them and does not leave
  // them from earlier use.
  ctx.srcBitOffset = ctx.dstBitOffset = 9;
  ASSERT_TRUE(InitRowConvertCtx(&ctx, &paletted, &rgb, ColorSystem::ColorContext()));
  EXPECT_EQ(ctx.srcPalette, pal.get());
  EXPECT_EQ(ctx.dstPalette, nullptr);
  EXPECT_EQ(ctx.srcBitOffset, 0u);
  EXPECT_EQ(ctx.dstBitOffset, 0u);
  // The context still holds the source palette of the previous call; with no source image it has
  // to be cleared.
  ASSERT_TRUE(InitRowConvertCtx(&ctx, nullptr, &paletted, ColorSystem::ColorContext()));
  EXPECT_EQ(ctx.srcPalette, nullptr);
  EXPECT_EQ(ctx.dstPalette, pal.get());

  // The converters themselves never reach through a missing palette.
  const RROWCONVERTCTX bare = Ctx();
  const Bytes indices = {0, 5};
  Bytes bgr(6, kGuard), out(2, kGuard);
  Cell(kPaletted, kPaletted).dstToWork(&bare, 2, bgr.data(), indices.data());
  // Without a palette a pixel reads as black and, further down, a colour gets index 0. The buffers
  // start as guards, so these zeros must really have been written.
  EXPECT_EQ(bgr, Bytes(6, 0));
  const Bytes colours = {9, 9, 9, 200, 200, 200};
  Cell(kPaletted, kPaletted).workToDst(&bare, 2, out.data(), colours.data());
  EXPECT_EQ(out, Bytes(2, 0));
}

// ---------------------------------------------------------------------------
// Writing back only what changed.

TEST_F(RowConvertTest, WriteBackKeepsUnchangedSixteenBitPixels) {
  const RROWCONVERT& e = Cell(kGray16, kGray16);
  RROWCONVERTCTX ctx = Ctx();
  const int n = 6;
  // Low byte first: 0x1234, 0x5678, 0x80FF, 0x0001, 0xEEEE, 0x7799. Pixel 0 narrows to 0x12 and
  // would come back as 0x1212, so finding 0x1234 afterwards shows it was not written.
  Bytes dst = {0x34, 0x12, 0x78, 0x56, 0xFF, 0x80, 0x01, 0x00, 0xEE, 0xEE, 0x99, 0x77};
  const Bytes original = dst;
  Bytes work(3 * n);
  e.dstToWork(&ctx, n, work.data(), dst.data());
  // The snapshot is what the working pixels are compared with, so it has to be taken after reading
  // the destination and before painting.
  const Bytes before = work;
  // Pixels 1, 2 and 5 change; painting pixel 4 with its own value is no change.
  for (int i : {1, 2}) work[3 * i] = work[3 * i + 1] = work[3 * i + 2] = 200;
  work[15] = work[16] = work[17] = 10;
  WriteBackChangedPixels(e, &ctx, n, dst.data(), 0, work.data(), before.data());
  Bytes expected = original;
  expected[2] = expected[3] = expected[4] = expected[5] = 200;
  expected[10] = expected[11] = 10;
  EXPECT_EQ(dst, expected);
  // Without a change nothing is written.
  WriteBackChangedPixels(e, &ctx, n, dst.data(), 0, before.data(), before.data());
  EXPECT_EQ(dst, expected);
}

TEST_F(RowConvertTest, WriteBackKeepsUnchangedCMYKPixelsAndOneBitNeighbours) {
  const ColorSystem::ColorConverter converter(ColorSystem::ColorContext::GetActiveColorContext());
  {
    // CMYK32 does not survive a trip through RGB24; untouched pixels stay.
    const RROWCONVERT& e = Cell(kCMYK32, kCMYK32);
    RROWCONVERTCTX ctx = Ctx();
    Bytes dst = {10, 20, 30, 40, 50, 60, 70, 80, 1, 2, 3, 4};
    const Bytes original = dst;
    Bytes work(9);
    e.dstToWork(&ctx, 3, work.data(), dst.data());
    const Bytes before = work;
    e.workToDst(&ctx, 3, dst.data(), work.data());
    ASSERT_NE(dst, original);  // the plain round trip would change them
    dst = original;
    // Pixel 1 becomes pure red in blue, green, red order; only its four bytes, 4 to 7, may change
    // in the destination.
    work[3] = 0;
    work[4] = 0;
    work[5] = 255;
    WriteBackChangedPixels(e, &ctx, 3, dst.data(), 0, work.data(), before.data());
    Bytes red(4);
    ASSERT_TRUE(converter.ConvertPixels(work.data() + 3, 5, red.data(), 2, 1, 1));
    Bytes expected = original;
    std::memcpy(expected.data() + 4, red.data(), 4);
    EXPECT_EQ(dst, expected);
  }
  {
    // One-bit destination at bit offset 6 of its first byte: pixels 1 and 2
    // (bits 7 of byte 0 and 0 of byte 1) change to white.
    const RROWCONVERT& e = Cell(kOneBit, kOneBit);
    RROWCONVERTCTX ctx = Ctx();
    Bytes dst = {0x00, 0x00};
    Bytes before(4);
    // The stage that reads the destination takes the destination run as its source, so the offset
    // goes into srcBitOffset. Writing back gets the same 6 as an argument.
    ctx.srcBitOffset = 6;
    e.dstToWork(&ctx, 4, before.data(), dst.data());
    Bytes work = before;
    work[1] = work[2] = 255;
    WriteBackChangedPixels(e, &ctx, 4, dst.data(), 6, work.data(), before.data());
    // Pixel 1 is at bit 6 + 1 = 7, the lowest of byte 0, giving 0x01; pixel 2 is at bit 8, the top
    // of byte 1, giving 0x80. Pixels 0 and 3 stay black beside them.
    EXPECT_EQ(dst[0], 0x01);
    EXPECT_EQ(dst[1], 0x80);
  }
}

// Disjoint runs converted on several threads give the single-thread bytes.
TEST_F(RowConvertTest, ThreadsConvertingDisjointRunsMatchOneThread) {
  PalettePtr pal = MakeColorPalette(
      {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}, {255, 255, 255}});
  const RROWCONVERTCTX ctx = Ctx(nullptr, pal.get());
  const RowConverter f = Cell(kRGB24, kPaletted).workToDst;
  // The length has to divide evenly by the number of threads, or the last pixels of split would
  // never be converted. Here each thread gets 1024.
  const int n = 4096, threads = 4, part = n / threads;
  const Bytes src = Pattern(3 * size_t(n), 3);
  Bytes single(n), split(n);
  // Runs before the threads start, and so builds the palette's lookup on this thread; the threads
  // then find it made.
  f(&ctx, n, single.data(), src.data());
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // Thread 1 writes bytes 1024 to 2047 and reads from source byte 3072. t is captured by value
      // because the loop moves on while the threads run.
      f(&ctx, part, split.data() + size_t(t) * part, src.data() + 3 * size_t(t) * part);
    });
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(split, single);
}

}  // namespace
