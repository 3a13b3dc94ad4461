// Histograms: counts against a per-pixel model of the same rules, solid and
// expanded tiles, coverage images, grouping, paletted depths and HSB.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "convert/histogram.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

using qmkrip_test::TiledImagePtr;
using Counters = std::array<int32_t, 1280>;
using Bytes = std::vector<uint8_t>;

// One default-built context serves the histogram calls in this file, so counts from separate calls
// can be compared with each other.
const ColorSystem::ColorContext kContext;

// The edges are inclusive and the top is the larger row number, because rows count upwards from 0.
// A 10 by 10 image gives {0, 9, 9, 0}, which covers 100 pixels.
RECT Whole(const _RIMAGE* image) { return RECT{0, image->height - 1, image->width - 1, 0}; }

// The counters form five blocks of 256. For RGB pixels RIPHistogram puts luminance at 0, red at
// 256, green at 512 and blue at 768; the block at 1024 takes the palette index or, for CMYK, the K
// value.
struct Count {
  int result;
  unsigned total;
  Counters c;
};

// The counters start at -7, a value no count can have, so a test can tell a call that cleared them
// and then gave up from one that refused before writing. Without coverage arguments both images
// are null and their RECTs are zero.
Count Histogram(_RIMAGE* image, RECT rect, _RIMAGE* cov1 = nullptr, RECT r1 = {},
                _RIMAGE* cov2 = nullptr, RECT r2 = {}) {
  Count out{};
  out.c.fill(-7);
  out.result = RIPHistogram(image, rect, cov1, r1, cov2, r2, out.c.data(), &out.total, kContext);
  return out;
}

// The -7 fill matters here too: the HSB count must leave it in place when it refuses an image
// type. Hue starts at 256, saturation at 768 and brightness at 1024, so hue has room for 512
// values.
Count HistogramHSB(_RIMAGE* image, RECT rect) {
  Count out{};
  out.c.fill(-7);
  out.result =
      RIPHistogramHSB(image, rect, nullptr, {}, nullptr, {}, out.c.data(), &out.total, kContext);
  return out;
}

// The standard fixes the output of mt19937, so one seed gives the same bytes on each run and a
// failure can be repeated. Each byte is the low eight bits of one draw.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// The model of RIPHistogram for an RGB 24 image whose pixels are `px`
// (rows bottom-up), counting where `visible(x, y)`.
template <class Visible>
Count ModelRGB(const Bytes& px, int w, int h, Visible&& visible) {
  // The zeroed counters are part of the expectation: tests compare the whole array, so the block
  // at 1024, which the model does not touch, must come back as 0 for an RGB image.
  Count m{};
  m.result = 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!visible(x, y)) continue;
      const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      // The bytes lie in the order B, G, R. The weights add up to 256, so white stays at 255,
      // while pure red gives 77 * 255 = 19635, shifted down to 76.
      ++m.c[(77 * p[2] + 150 * p[1] + 29 * p[0]) >> 8];
      ++m.c[256 + p[2]];
      ++m.c[512 + p[1]];
      ++m.c[768 + p[0]];
      ++m.total;
    }
  }
  return m;
}

// The body is empty because NewImage and Shared come from the base fixture. Each TEST_P below runs
// once for each parameter that the macro at the end of the file supplies.
class HistogramTest : public qmkrip_test::TiledTest {};

TEST_P(HistogramTest, SolidRedCountsTheSameSolidOrExpanded) {
  CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
  for (int size : {10, 300}) {
    TiledImagePtr image = NewImage(R_IMG_RGB24, size, size, &red);
    ASSERT_NE(image, nullptr);
    // Both sizes count 100 pixels: the small image as a whole, the large one through columns 100
    // to 109 and rows 100 to 109, well inside it.
    const RECT rect = size == 10 ? Whole(image.get()) : RECT{100, 109, 109, 100};
    // The first pass counts the image as created from one colour. The write at the end of the loop
    // stores the same pixels again, so the second pass must find equal counts in a different
    // storage form.
    for (int pass = 0; pass < 2; ++pass) {
      const Count got = Histogram(image.get(), rect);
      ASSERT_EQ(got.result, 1);
      EXPECT_EQ(got.total, 100u);
      EXPECT_EQ(got.c[76], 100);
      EXPECT_EQ(got.c[256 + 255], 100);
      EXPECT_EQ(got.c[512], 100);
      EXPECT_EQ(got.c[768], 100);
      int64_t sum = 0;
      for (int32_t v : got.c) sum += v;
      // Each pixel adds one to four blocks, so 100 pixels give 400. Together with the four checks
      // above, this shows that no other counter was touched.
      EXPECT_EQ(sum, 400);
      // Written back pixel by pixel the tiles are expanded.
      ASSERT_TRUE(
          qmkrip_test::WriteImagePixels(image.get(), qmkrip_test::ReadImagePixels(image.get())));
    }
  }
}

TEST_P(HistogramTest, RandomPixelsUnderTwoCoverageImagesMatchTheModel) {
  const int w = 300, h = 200;
  TiledImagePtr image = NewImage(R_IMG_RGB24, w, h);
  ASSERT_NE(image, nullptr);
  const Bytes px = RandomBytes(static_cast<size_t>(w) * h * 3, 5);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), px));
  // Coverage of 0, 1 and 255 in blocks, placed at offsets.
  auto makeCoverage = [&](uint32_t type, int cw, int ch, uint32_t seed) {
    TiledImagePtr cov = NewImage(type, cw, ch);
    Bytes v(static_cast<size_t>(cw) * ch);
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < cw; ++x) {
        // Blocks are 7 pixels wide and 5 high. With seed 1 the first block gives 1 % 3 = 1, hence
        // coverage 1, and the next one to the right gives 32 % 3 = 2, hence 255.
        const uint32_t block = (x / 7 * 31 + y / 5 * 17 + seed) % 3;
        v[static_cast<size_t>(y) * cw + x] = block == 0 ? 0 : block == 1 ? 1 : 255;
      }
    }
    EXPECT_TRUE(qmkrip_test::WriteImagePixels(cov.get(), v));
    // The bytes go back beside the image, so the model can index them as a plain array without
    // reading the coverage through the library.
    return std::make_pair(std::move(cov), v);
  };
  auto [cov1, v1] = makeCoverage(R_IMG_SOFTMASK, 260, 190, 1);
  auto [cov2, v2] = makeCoverage(R_IMG_GRAY8, 280, 150, 2);
  // Each RECT must have exactly the size of its coverage image. r1 spans 279 - 20 + 1 = 260
  // columns and 195 - 6 + 1 = 190 rows; r2 spans 280 columns and 150 rows.
  const RECT r1{20, 195, 279, 6}, r2{-10, 160, 269, 11};
  // This reaches past r1 on the left, right and bottom, so the pixels counted are those in the
  // overlap, columns 20 to 279 and rows 6 to 180.
  const RECT rect{15, 180, 290, 3};
  auto inside = [](const RECT& r, int x, int y) {
    return x >= r.left && x <= r.right && y >= r.bottom && y <= r.top;
  };
  const Count one = Histogram(image.get(), rect, cov1.get(), r1);
  const Count model1 = ModelRGB(px, w, h, [&](int x, int y) {
    // The RECT tests must come before the lookup, since a pixel outside r1 would index out of the
    // array. Image pixel (20, 6) is coverage byte 0, and a value of 1 counts as fully as 255.
    return inside(rect, x, y) && inside(r1, x, y) &&
           v1[static_cast<size_t>(y - r1.bottom) * 260 + (x - r1.left)] > 0;
  });
  ASSERT_EQ(one.result, 1);
  EXPECT_EQ(one.total, model1.total);
  EXPECT_EQ(one.c, model1.c);
  // The second coverage image's RECT starts left of its image: the counted
  // rows stay right of x = 0 there, so it is accepted.
  const RECT rect2{15, 160, 259, 11};
  const Count two = Histogram(image.get(), rect2, cov1.get(), r1, cov2.get(), r2);
  const Count model2 = ModelRGB(px, w, h, [&](int x, int y) {
    // A pixel counts only if both coverage images are above zero there. The three rectangles
    // overlap in columns 20 to 259 and rows 11 to 160.
    return inside(rect2, x, y) && inside(r1, x, y) && inside(r2, x, y) &&
           v1[static_cast<size_t>(y - r1.bottom) * 260 + (x - r1.left)] > 0 &&
           v2[static_cast<size_t>(y - r2.bottom) * 280 + (x - r2.left)] > 0;
  });
  ASSERT_EQ(two.result, 1);
  EXPECT_EQ(two.total, model2.total);
  EXPECT_EQ(two.c, model2.c);
}

TEST_P(HistogramTest, CoverageOfZeroOneAndOutsideItsImage) {
  TiledImagePtr image = NewImage(R_IMG_RGB24, 120, 80);
  CLR_COLORSPEC zero = CLR_COLORSPEC::MakeGRAY(0), one = CLR_COLORSPEC::MakeGRAY(1);
  TiledImagePtr none = NewImage(R_IMG_SOFTMASK, 120, 80, &zero);
  TiledImagePtr all = NewImage(R_IMG_SOFTMASK, 120, 80, &one);
  const RECT r = Whole(image.get());
  // Coverage of zero everywhere is a successful count of nothing: the result stays 1 and the total
  // is 0. A refused call differs by giving result 0.
  Count got = Histogram(image.get(), r, none.get(), r);
  EXPECT_EQ(got.result, 1);
  EXPECT_EQ(got.total, 0u);
  got = Histogram(image.get(), r, all.get(), r);
  EXPECT_EQ(got.result, 1);
  EXPECT_EQ(got.total, 120u * 80u);
  // A coverage RECT that reaches outside its image.
  const RECT wider{0, 79, 130, 0};
  // The RECT claims 131 columns where the coverage image has 120. The call gives 0 instead of
  // counting the part that fits.
  EXPECT_EQ(Histogram(image.get(), wider, all.get(), wider).result, 0);
}

TEST_P(HistogramTest, CmykGrayLevels) {
  struct Case {
    uint8_t c, m, y, k;
    int level;
  };
  for (const Case& t : {Case{0, 0, 0, 255, 255}, Case{0, 0, 0, 0, 255}, Case{255, 255, 255, 0, 0},
                        Case{0, 0, 0, 128, 127}}) {
    // Each expected level is checked twice, first on the conversion function itself and then as
    // the counter that all 8100 pixels of a solid 90 by 90 image must reach.
    EXPECT_EQ(CMYKToGrayLevel(t.c, t.m, t.y, t.k), t.level);
    CLR_COLORSPEC colour = CLR_COLORSPEC::MakeCMYK255(t.c, t.m, t.y, t.k);
    TiledImagePtr image = NewImage(R_IMG_CMYK32, 90, 90, &colour);
    const Count got = Histogram(image.get(), Whole(image.get()));
    ASSERT_EQ(got.result, 1);
    EXPECT_EQ(got.c[t.level], 8100);
    EXPECT_EQ(got.c[256 + t.c], 8100);
    EXPECT_EQ(got.c[1024 + t.k], 8100);
  }
}

TEST_P(HistogramTest, GroupedBins) {
  TiledImagePtr image = NewImage(R_IMG_RGB24, 256, 64);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), RandomBytes(256 * 64 * 3, 9)));
  const RECT r = Whole(image.get());
  const Count plain = Histogram(image.get(), r);
  // 3 and 128 make real groups of 85 and 2 levels. 129 and 255 divide 256 down to 1, and 0 and 256
  // lie outside the accepted range, so these four must give the plain counts.
  for (int groups : {3, 128, 129, 255, 0, 256}) {
    // The array is left unset, so each entry compared below must have been written by the call.
    Counters c;
    unsigned total = 0;
    ASSERT_EQ(RIPHistogramEx(image.get(), r, nullptr, {}, nullptr, {}, c.data(), &total, groups,
                             kContext),
              1);
    EXPECT_EQ(total, plain.total);
    const int g = groups >= 1 && groups <= 255 ? 256 / groups : 1;
    for (int b = 0; b < 5; ++b) {
      for (int i = 0; i < 256; ++i) {
        int32_t want = plain.c[256 * b + i];
        // With 3 groups, bin 0 sums levels 0 to 84 and bin 2 sums 170 to 254; level 255 falls in
        // no bin. Entries from index 3 on keep their plain counts, and so does the whole block at
        // 1024.
        if (g > 1 && b < 4 && i < groups) {
          want = 0;
          for (int j = 0; j < g; ++j) want += plain.c[256 * b + i * g + j];
        }
        ASSERT_EQ(c[256 * b + i], want) << "groups " << groups << " block " << b << " index " << i;
      }
    }
  }
  // Other types are not grouped.
  TiledImagePtr lab = NewImage(R_IMG_LAB24, 64, 64);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(lab.get(), RandomBytes(64 * 64 * 3, 3)));
  const Count labPlain = Histogram(lab.get(), Whole(lab.get()));
  Counters c;
  unsigned total = 0;
  ASSERT_EQ(RIPHistogramEx(lab.get(), Whole(lab.get()), nullptr, {}, nullptr, {}, c.data(), &total,
                           3, kContext),
            1);
  EXPECT_EQ(c, labPlain.c);
}

TEST_P(HistogramTest, PalettedDepthsCountLikeTheirEightBitExpansion) {
  __RPALETTE* bw = RIPCreatePalette(R_PAL_BW, 0);
  ASSERT_NE(bw, nullptr);
  __RPALETTE* colours = RIPCreatePalette(R_PAL_COLOR, 16);
  for (int i = 0; i < 16; ++i) {
    // None of the three values wraps: at i = 15 they are 240, 120 and 75. The 16 entries all
    // differ, so a wrong index shows up in the colour counts.
    RIPSetPaletteEntry(colours, static_cast<uint16_t>(i), static_cast<uint8_t>(i * 16),
                       static_cast<uint8_t>(255 - i * 9), static_cast<uint8_t>(i * 5));
  }
  const int w = 301, h = 131;
  for (auto [pal, bits] : {std::pair{bw, 1}, std::pair{colours, 4}}) {
    TiledImagePtr packed(RIPCreatePalettedImageEx2(pal, w, h, bits, 1, 0, 0, 1, nullptr, nullptr));
    TiledImagePtr wide(RIPCreatePalettedImageEx2(pal, w, h, 8, 1, 0, 0, 1, nullptr, nullptr));
    ASSERT_NE(packed, nullptr);
    ASSERT_NE(wide, nullptr);
    // Only the packed image goes through Shared; the eight-bit one stays as created and serves as
    // the reference.
    packed = Shared(std::move(packed));
    // The odd width leaves part of the last byte unused: 301 pixels need 38 bytes at 1 bit, with 3
    // bits spare, and 151 bytes at 4 bits, with 4 bits spare.
    const size_t rowBytes = (static_cast<size_t>(w) * bits + 7) / 8;
    Bytes p = RandomBytes(rowBytes * h, 11), e(static_cast<size_t>(w) * h);
    // Half black, half white for the black-and-white palette.
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t bit = static_cast<size_t>(x) * bits;
        uint8_t& byte = p[y * rowBytes + bit / 8];
        // The leftmost pixel sits in the highest bits. At 4 bits, pixel 1 starts at bit 4 of byte
        // 0, so the shift is 8 - 4 - 4 = 0 and it is the low half of the byte.
        const int shift = 8 - bits - static_cast<int>(bit % 8);
        if (bits == 1)
          byte = static_cast<uint8_t>((byte & ~(1 << shift)) | ((x < w / 2 ? 0 : 1) << shift));
        // The index is read after the black or white bit has been set, so both images describe the
        // same pixels.
        e[static_cast<size_t>(y) * w + x] = (byte >> shift) & ((1 << bits) - 1);
      }
    }
    qmkrip_test::ClearRowTails(packed.get(), p);
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(packed.get(), p));
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(wide.get(), e));
    // Starting at column 3 puts the first counted pixel inside a byte at both depths. The RECT
    // covers columns 3 to 297 and rows 1 to 129, which is 295 by 129 pixels.
    const RECT r{3, h - 2, w - 4, 1};
    const Count a = Histogram(packed.get(), r), b = Histogram(wide.get(), r);
    ASSERT_EQ(a.result, 1);
    EXPECT_EQ(a.total, b.total);
    EXPECT_EQ(a.c, b.c);
    const Count ha = HistogramHSB(packed.get(), r), hb = HistogramHSB(wide.get(), r);
    ASSERT_EQ(ha.result, 1);
    EXPECT_EQ(ha.c, hb.c);
    if (bits == 1) {
      // Black and white: half at luminance 0 and 255 and at indices 0 and 1.
      const int32_t left = (w / 2 - 3) * (h - 2);
      EXPECT_EQ(a.c[0], left);
      EXPECT_EQ(a.c[255], static_cast<int32_t>(a.total) - left);
      EXPECT_EQ(a.c[1024], left);
      EXPECT_EQ(a.c[1025], static_cast<int32_t>(a.total) - left);
    }
  }
  // The palettes are destroyed after the loop, when the images created with them have already gone
  // out of scope.
  RIPDestroyPalette(bw);
  RIPDestroyPalette(colours);
}

TEST_P(HistogramTest, HsbReadsEveryLayoutAsItsOwnColour) {
  const int w = 150, h = 120;
  const Bytes rgb = RandomBytes(static_cast<size_t>(w) * h * 3, 21);
  TiledImagePtr base = NewImage(R_IMG_RGB24, w, h);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(base.get(), rgb));
  const Count want = HistogramHSB(base.get(), Whole(base.get()));
  ASSERT_EQ(want.result, 1);
  EXPECT_EQ(want.total, static_cast<unsigned>(w * h));
  // RGBA and BGRA hold the same colours; their HSB counts must agree.
  for (uint32_t type : {R_IMG_RGBA32, R_IMG_BGRA32}) {
    Bytes px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
      const uint8_t b = rgb[3 * i], g = rgb[3 * i + 1], r = rgb[3 * i + 2];
      if (type == R_IMG_RGBA32) {
        px[4 * i] = r, px[4 * i + 1] = g, px[4 * i + 2] = b;
      } else {
        px[4 * i] = b, px[4 * i + 1] = g, px[4 * i + 2] = r;
      }
      px[4 * i + 3] = 255;
    }
    TiledImagePtr image = NewImage(type, w, h);
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), px));
    const Count got = HistogramHSB(image.get(), Whole(image.get()));
    ASSERT_EQ(got.result, 1) << type;
    // The comparison begins at 256, so it covers hue, saturation and brightness and leaves out the
    // first block.
    for (int i = 256; i < 1280; ++i) ASSERT_EQ(got.c[i], want.c[i]) << type << " at " << i;
  }
  // Gray: hue and saturation of gray, brightness the gray value.
  CLR_COLORSPEC hsb;
  // The expected bins come from the same colour conversion, so the test need not fix which hue a
  // colourless pixel gets.
  ASSERT_TRUE(WClrConvert::ConvertRGBToHSB(hsb, CLR_COLORSPEC::MakeRGB(90, 90, 90)));
  CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(90);
  TiledImagePtr g = NewImage(R_IMG_GRAY8, w, h, &gray);
  const Count got = HistogramHSB(g.get(), Whole(g.get()));
  ASSERT_EQ(got.result, 1);
  const int32_t n = w * h;
  EXPECT_EQ(got.c[90], n);
  EXPECT_EQ(got.c[256 + hsb.GetHue()], n);
  EXPECT_EQ(got.c[768 + hsb.GetSaturation()], n);
  EXPECT_EQ(got.c[1024 + hsb.GetBrightness()], n);
  EXPECT_EQ(hsb.GetBrightness(), 90);
}

TEST_P(HistogramTest, LabCountsTheConvertedImage) {
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  // White should have the highest L, so all 10000 pixels must land in the last counter of the
  // first block; the other Lab channels are not checked.
  TiledImagePtr image = NewImage(R_IMG_RGB24, 100, 100, &white);
  Counters c;
  unsigned total = 0;
  ASSERT_EQ(RIPHistogramLAB(image.get(), Whole(image.get()), nullptr, {}, nullptr, {}, c.data(),
                            &total, kContext),
            1);
  EXPECT_EQ(total, 10000u);
  EXPECT_EQ(c[255], 10000);  // L of white
}

TEST_P(HistogramTest, RefusedInput) {
  TiledImagePtr image = NewImage(R_IMG_RGB24, 20, 20);
  Counters c;
  c.fill(-7);
  unsigned total = 99;
  const RECT r = Whole(image.get());
  EXPECT_EQ(RIPHistogram(nullptr, r, nullptr, {}, nullptr, {}, c.data(), &total, kContext), 0);
  EXPECT_EQ(RIPHistogram(image.get(), r, nullptr, {}, nullptr, {}, nullptr, &total, kContext), 0);
  EXPECT_EQ(RIPHistogram(image.get(), r, nullptr, {}, nullptr, {}, c.data(), nullptr, kContext), 0);
  // A null image, counter array or total is refused before anything is written, so both marker
  // values survive.
  EXPECT_EQ(c[0], -7);
  EXPECT_EQ(total, 99u);
  // Outside the clip rectangle.
  EXPECT_EQ(Histogram(image.get(), RECT{30, 40, 40, 30}).result, 0);
  // Types without a counter: 0 with the counters cleared.
  for (uint32_t type : {R_IMG_BW1, R_IMG_CMYK64, R_IMG_FLOAT32}) {
    TiledImagePtr other = NewImage(type, 20, 20);
    const Count got = Histogram(other.get(), r);
    // Unlike the null arguments above, these types are refused only after clearing, so the -7 from
    // the helper has become 0.
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.c[0], 0);
  }
  // HSB refuses 16-bit types before writing.
  TiledImagePtr deep = NewImage(R_IMG_RGB48, 20, 20);
  const Count hsb = HistogramHSB(deep.get(), r);
  EXPECT_EQ(hsb.result, 0);
  EXPECT_EQ(hsb.c[0], -7);
}

QMKRIP_INSTANTIATE_TILED_SHARED(HistogramTest);

}  // namespace
