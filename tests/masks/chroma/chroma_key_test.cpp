// Chroma-key soft masks against cv::inRange of the key's box, the listed
// softness ramps, hue ranges, folding over several keys, shared tables, the
// model choice and the inputs that give 0, in every memory set-up.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/simd/instruction_level.h"
#include "masks/chroma/chroma_internal.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/chroma_key.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Rows are wider than 256 pixels, so a ramp written as i % 256 shows every gray level within the
// first row.
constexpr int kW = 300, kH = 220;

class ChromaKeyTest : public qmkrip_test::TiledTest {
 protected:
  TiledImagePtr Filled(uint32_t type, const std::vector<uint8_t>& bytes, int w = kW, int h = kH) {
    TiledImagePtr image = NewImage(type, w, h);
    EXPECT_TRUE(WriteImagePixels(image.get(), bytes));
    return image;
  }
  // The default of 77 is neither 0 nor 255, the two values a hard key gives, so a pixel that was
  // never written stands out.
  TiledImagePtr Mask(uint8_t v = 77) {
    return Filled(R_IMG_SOFTMASK, std::vector<uint8_t>(size_t(kW) * kH, v));
  }
};

TEST_P(ChromaKeyTest, HardKeysAreInRangeOfTheBox) {
  std::mt19937 rng(3);
  std::vector<uint8_t> gray(size_t(kW) * kH), rgb(size_t(kW) * kH * 3);
  for (auto& b : gray) b = uint8_t(rng());
  // Colours stay within 64 to 191. With keys from the same range and tolerances of 10 to 49, box
  // edges lie between 15 and 240 and never leave the byte range.
  for (auto& b : rgb) b = uint8_t(64 + rng() % 128);
  TiledImagePtr graySource = Filled(R_IMG_GRAY8, gray);
  for (int trial = 0; trial < 6; ++trial) {
    const int select = trial % 2;
    // Gray.
    const int key = int(rng() % 256), below = int(rng() % 60), above = int(rng() % 60);
    CLR_COLORSPEC k = CLR_COLORSPEC::MakeGRAY(uint8_t(key)),
                  l = CLR_COLORSPEC::MakeGRAY(uint8_t(below)),
                  h = CLR_COLORSPEC::MakeGRAY(uint8_t(above));
    TiledImagePtr mask = Mask();
    ASSERT_EQ(RIPSetChromaSoftMask(nullptr, mask.get(), graySource.get(), &l, &k, &h, 1, 0, select,
                                   R_CHROMA_GRAY, 0),
              1);
    cv::Mat in;
    // Both bounds of inRange belong to the box, so a level exactly at key - below or key + above
    // counts as inside. The Mat only wraps the vector, without copying it.
    cv::inRange(cv::Mat(kH, kW, CV_8UC1, gray.data()), cv::Scalar(key - below),
                cv::Scalar(key + above), in);
    // inRange marks the box with 255, which is what select = 1 gives. With select = 0 the box is
    // keyed out, so inside becomes 0 and outside 255.
    if (!select) in = 255 - in;
    EXPECT_EQ(ReadImagePixels(mask.get()), std::vector<uint8_t>(in.datastart, in.dataend));

    // RGB through three layouts holding the same colours.
    const int r = 64 + int(rng() % 128), g = 64 + int(rng() % 128), b = 64 + int(rng() % 128);
    const int t = 10 + int(rng() % 40);
    CLR_COLORSPEC key3 = CLR_COLORSPEC::MakeRGB(uint8_t(r), uint8_t(g), uint8_t(b));
    CLR_COLORSPEC tol = CLR_COLORSPEC::MakeRGB(uint8_t(t), uint8_t(t), uint8_t(t));
    // The buffer holds B, G, R, so the bounds are listed blue first, while MakeRGB above takes red
    // first.
    cv::inRange(cv::Mat(kH, kW, CV_8UC3, rgb.data()), cv::Scalar(b - t, g - t, r - t),
                cv::Scalar(b + t, g + t, r + t), in);
    if (!select) in = 255 - in;
    const std::vector<uint8_t> want(in.datastart, in.dataend);
    std::vector<uint8_t> rgba(size_t(kW) * kH * 4), bgra(rgba.size());
    // Both four-byte layouts are built from the B, G, R bytes. Their fourth byte stays 0 and must
    // not influence the key, since the expected mask is the three-byte one.
    for (size_t i = 0; i < size_t(kW) * kH; ++i) {
      rgba[4 * i] = rgb[3 * i + 2], rgba[4 * i + 1] = rgb[3 * i + 1], rgba[4 * i + 2] = rgb[3 * i];
      bgra[4 * i] = rgb[3 * i], bgra[4 * i + 1] = rgb[3 * i + 1], bgra[4 * i + 2] = rgb[3 * i + 2];
    }
    // At every instruction level of the row kernels.
    for (RInstructionLevel level : {RInstructionLevel::kBaseline, RInstructionLevel::kAVX2}) {
      // The level is a setting outside this fixture, so it is raised again after the loop;
      // otherwise later tests would run with the cap left here.
      SetMaxInstructionLevel(level);
      for (const auto& [type, bytes] : {std::pair{uint32_t(R_IMG_RGB24), &rgb},
                                        std::pair{uint32_t(R_IMG_RGBA32), &rgba},
                                        std::pair{uint32_t(R_IMG_BGRA32), &bgra}}) {
        TiledImagePtr source = Filled(type, *bytes);
        TiledImagePtr out = Mask();
        ASSERT_EQ(RIPSetChromaSoftMask(nullptr, out.get(), source.get(), &tol, &key3, &tol, 1, 0,
                                       select, R_CHROMA_RGB, 0),
                  1);
        EXPECT_EQ(ReadImagePixels(out.get()), want)
            << "type " << type << " level " << int(level);
      }
    }
    SetMaxInstructionLevel(kHighestInstructionLevel);
  }
}

TEST_P(ChromaKeyTest, SoftnessRampsAndFolding) {
  std::vector<uint8_t> levels(size_t(kW) * kH);
  // The first row counts up from 0, so got[n] for n below 256 is simply the mask value of gray
  // level n.
  for (size_t i = 0; i < levels.size(); ++i) levels[i] = uint8_t(i % 256);
  TiledImagePtr source = Filled(R_IMG_GRAY8, levels);
  CLR_COLORSPEC k = CLR_COLORSPEC::MakeGRAY(128), t = CLR_COLORSPEC::MakeGRAY(20);
  TiledImagePtr mask = Mask();
  // Softness 50 makes the outer half of the tolerance a ramp. Levels within 10 of the key give 0,
  // distance 15 is halfway at 127.5 and truncates to 127, and distance 20 reaches 255.
  ASSERT_EQ(RIPSetChromaSoftMask(nullptr, mask.get(), source.get(), &t, &k, &t, 1, 50, 0,
                                 R_CHROMA_GRAY, 0),
            1);
  std::vector<uint8_t> got = ReadImagePixels(mask.get());
  EXPECT_EQ(got[118], 0);
  EXPECT_EQ(got[128], 0);
  EXPECT_EQ(got[138], 0);
  EXPECT_EQ(got[113], 127);
  EXPECT_EQ(got[143], 127);
  EXPECT_EQ(got[108], 255);
  EXPECT_EQ(got[148], 255);
  EXPECT_EQ(got[107], 255);
  // Softness 100 over a distance of 25: 254 at the edge.
  CLR_COLORSPEC t25 = CLR_COLORSPEC::MakeGRAY(25);
  // The ramp now starts at the key itself. 255 / 25 = 10.2 has no exact double, so 25 steps of it
  // end just below 255 and truncation leaves 254. With a distance of 20 the step, 12.75, is exact.
  ASSERT_EQ(RIPSetChromaSoftMask(nullptr, mask.get(), source.get(), &t25, &k, &t25, 1, 100, 0,
                                 R_CHROMA_GRAY, 0),
            1);
  got = ReadImagePixels(mask.get());
  EXPECT_EQ(got[128 + 25], 254);
  EXPECT_EQ(got[128], 0);
  // Two overlapping keys: the smaller value keyed out, the larger selected.
  CLR_COLORSPEC keys[2] = {CLR_COLORSPEC::MakeGRAY(100), CLR_COLORSPEC::MakeGRAY(110)};
  CLR_COLORSPEC tols[2] = {CLR_COLORSPEC::MakeGRAY(20), CLR_COLORSPEC::MakeGRAY(20)};
  for (const int select : {0, 1}) {
    ASSERT_EQ(RIPSetChromaSoftMask(nullptr, mask.get(), source.get(), tols, keys, tols, 2, 100,
                                   select, R_CHROMA_GRAY, 0),
              1);
    got = ReadImagePixels(mask.get());
    // Level 112: distance 12 from the first key and 2 from the second.
    // Keyed out the smaller ramp value wins; selected the larger of
    // trunc(255 - d * 255 / 20).
    const int out = std::min(int(12 * (255.0 / 20)), int(2 * (255.0 / 20)));
    const int in = std::max(int(255.0 - 12 * (255.0 / 20)), int(255.0 - 2 * (255.0 / 20)));
    EXPECT_EQ(got[112], select ? in : out);
  }
}

// A plain TEST, because it calls the range and table builders directly and uses no image, so it
// needn't be repeated for each memory set-up.
TEST(ChromaKeyTables, HueRangesAndSharedTables) {
  const ColorSystem::ColorContext context;
  int16_t low[2], centre[2], high[2];
  CLR_COLORSPEC key = CLR_COLORSPEC::MakeHSB(350, 100, 100),
                tol = CLR_COLORSPEC::MakeHSB(20, 0, 0), whole = CLR_COLORSPEC::MakeHSB(360, 0, 0);
  // Hues wrap at 360: 350 - 20 = 330 and 350 + 20 = 370, which becomes 10. A low above the high
  // therefore means a range that passes through 0.
  ASSERT_EQ(BuildChromaRanges(&tol, &key, &tol, 1, R_CHROMA_HUE, context, low, centre, high), 1);
  EXPECT_EQ(low[0], 330);
  EXPECT_EQ(centre[0], 350);
  EXPECT_EQ(high[0], 10);
  // A tolerance of 360 would wrap the low end back onto the centre and leave an empty side. It is
  // expected at 351 instead, one past the centre, so that side runs 351 to 359 and on from 0 to
  // 350.
  ASSERT_EQ(BuildChromaRanges(&whole, &key, &tol, 1, R_CHROMA_HUE, context, low, centre, high), 1);
  EXPECT_EQ(low[0], 351);
  CLR_COLORSPEC top = CLR_COLORSPEC::MakeHSB(360, 0, 0);
  // For a key at 360 the low end is 360 - 360 = 0, which already spans the circle without
  // wrapping.
  ASSERT_EQ(BuildChromaRanges(&whole, &top, &tol, 1, R_CHROMA_HUE, context, low, centre, high), 1);
  EXPECT_EQ(low[0], 0);

  // Two keys with the same tolerances share their tables.
  CLR_COLORSPEC keys[2] = {CLR_COLORSPEC::MakeGRAY(60), CLR_COLORSPEC::MakeGRAY(190)};
  CLR_COLORSPEC tols[2] = {CLR_COLORSPEC::MakeGRAY(9), CLR_COLORSPEC::MakeGRAY(9)};
  ASSERT_EQ(BuildChromaRanges(tols, keys, tols, 2, R_CHROMA_GRAY, context, low, centre, high), 1);
  const uint8_t* tables[4] = {};
  int32_t distances[4] = {};
  // Two keys with two sides each fill four slots. All sides are 9 levels wide, so the comparisons
  // below require one and the same table in all four. The caller owns the returned block and
  // releases it with std::free.
  uint8_t* block = BuildChromaFalloffTables(2, 30, 0, R_CHROMA_GRAY, tables, distances, low,
                                            centre, high);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(tables[0], tables[1]);
  EXPECT_EQ(tables[0], tables[2]);
  EXPECT_EQ(tables[1], tables[3]);
  std::free(block);
}

TEST_P(ChromaKeyTest, ModelChoiceWideKeysAndRefusals) {
  std::vector<uint8_t> levels(size_t(kW) * kH);
  for (size_t i = 0; i < levels.size(); ++i) levels[i] = uint8_t(i % 256);
  TiledImagePtr gray = Filled(R_IMG_GRAY8, levels);
  CLR_COLORSPEC k = CLR_COLORSPEC::MakeGRAY(128), t = CLR_COLORSPEC::MakeGRAY(20);
  TiledImagePtr chosen = Mask(), direct = Mask();
  // With R_CHROMA_BY_TYPE the model follows from the source's type, so an 8-bit gray source must
  // give the same mask as asking for the gray model.
  ASSERT_EQ(RIPSetChromaSoftMask(nullptr, chosen.get(), gray.get(), &t, &k, &t, 1, 40, 0,
                                 R_CHROMA_BY_TYPE, 0),
            1);
  ASSERT_EQ(RIPSetChromaSoftMask(nullptr, direct.get(), gray.get(), &t, &k, &t, 1, 40, 0,
                                 R_CHROMA_GRAY, 0),
            1);
  EXPECT_EQ(ReadImagePixels(chosen.get()), ReadImagePixels(direct.get()));
  // 16-bit keys: 128 * 256 with tolerances 20 * 256 read as 8-bit ranges.
  CLR_COLORSPEC k16 = CLR_COLORSPEC::MakeGRAY16(128 * 256), t16 = CLR_COLORSPEC::MakeGRAY16(20 * 256);
  TiledImagePtr wide = Mask();
  ASSERT_EQ(RIPSetChromaSoftMask(nullptr, wide.get(), gray.get(), &t16, &k16, &t16, 1, 40, 0,
                                 R_CHROMA_GRAY, 0),
            1);
  EXPECT_EQ(ReadImagePixels(wide.get()), ReadImagePixels(direct.get()));

  // Refusals leave the mask alone.
  TiledImagePtr mask = Mask(77);
  // One snapshot serves all the refusals: the comparison after the last of them would show a write
  // by any call that took this mask.
  const std::vector<uint8_t> before = ReadImagePixels(mask.get());
  TiledImagePtr gray16 = Filled(R_IMG_GRAY16, std::vector<uint8_t>(size_t(kW) * kH * 2, 1));
  TiledImagePtr rgb = Filled(R_IMG_RGB24, std::vector<uint8_t>(size_t(kW) * kH * 3, 1));
  // Refused in turn: a 16-bit gray source, a key count of 0, a missing tolerance, a model number
  // of 14, an RGB source for the gray model, and R_CHROMA_FLAGS for a gray source.
  EXPECT_EQ(RIPSetChromaSoftMask(nullptr, mask.get(), gray16.get(), &t, &k, &t, 1, 0, 0,
                                 R_CHROMA_BY_TYPE, 0),
            0);
  EXPECT_EQ(RIPSetChromaSoftMask(nullptr, mask.get(), gray.get(), &t, &k, &t, 0, 0, 0,
                                 R_CHROMA_GRAY, 0),
            0);
  EXPECT_EQ(RIPSetChromaSoftMask(nullptr, mask.get(), gray.get(), nullptr, &k, &t, 1, 0, 0,
                                 R_CHROMA_GRAY, 0),
            0);
  EXPECT_EQ(RIPSetChromaSoftMask(nullptr, mask.get(), gray.get(), &t, &k, &t, 1, 0, 0, 14, 0), 0);
  EXPECT_EQ(RIPSetChromaSoftMask(nullptr, mask.get(), rgb.get(), &t, &k, &t, 1, 0, 0,
                                 R_CHROMA_GRAY, 0),
            0);
  EXPECT_EQ(RIPSetChromaSoftMask(nullptr, mask.get(), gray.get(), &t, &k, &t, 1, 0, 0,
                                 R_CHROMA_FLAGS, 0),
            0);
  // Here the destination is at fault, as a 16-bit gray image is no soft mask.
  EXPECT_EQ(RIPSetChromaSoftMask(nullptr, gray16.get(), gray.get(), &t, &k, &t, 1, 0, 0,
                                 R_CHROMA_GRAY, 0),
            0);
  EXPECT_EQ(ReadImagePixels(mask.get()), before);
  // Having no mask at all is not a refusal: the call has nothing to write and reports success.
  EXPECT_EQ(RIPSetChromaSoftMask(nullptr, nullptr, gray.get(), &t, &k, &t, 1, 0, 0, R_CHROMA_GRAY,
                                 0),
            1);
}

TEST_P(ChromaKeyTest, WalkAreaSolidTilesAndCancel) {
  // A source clip rectangle that misses the mask's: the default value only.
  std::vector<uint8_t> levels(size_t(kW) * kH, 128);
  TiledImagePtr gray = Filled(R_IMG_GRAY8, levels);
  CLR_COLORSPEC k = CLR_COLORSPEC::MakeGRAY(128), t = CLR_COLORSPEC::MakeGRAY(5);
  TiledImagePtr mask = Mask();
  // Rectangles are left, top, right, bottom with rows counted upwards, so top is the larger
  // number. The source covers columns and rows 0 to 10, the mask 20 to 40, and they share no
  // pixel.
  gray->clipRect = RECT{0, 10, 10, 0};
  mask->clipRect = RECT{20, 40, 40, 20};
  ASSERT_EQ(RIPSetChromaSoftMask(nullptr, mask.get(), gray.get(), &t, &k, &t, 1, 0, 1,
                                 R_CHROMA_GRAY, 0),
            1);
  // The default value reaches the whole mask, even outside its clip rectangle: none of the initial
  // 77s may survive.
  EXPECT_EQ(ReadImagePixels(mask.get()), std::vector<uint8_t>(size_t(kW) * kH, 0));
  // A mask clip inside the image keeps the bytes outside it... at the
  // default value the entry wrote; inside, the key's value.
  gray->clipRect = RECT{0, kH - 1, kW - 1, 0};
  mask->clipRect = RECT{5, 100, 200, 7};
  ASSERT_EQ(RIPSetChromaSoftMask(nullptr, mask.get(), gray.get(), &t, &k, &t, 1, 0, 1,
                                 R_CHROMA_GRAY, 0),
            1);
  const std::vector<uint8_t> got = ReadImagePixels(mask.get());
  // Column 100 in row 50 lies inside columns 5 to 200 and rows 7 to 100. Column 250 on the next
  // line is past the right edge.
  EXPECT_EQ(got[size_t(50) * kW + 100], 255);
  EXPECT_EQ(got[size_t(50) * kW + 250], 0);
  // A cancelling callback: 0, the mask at the default value where not walked.
  mask->clipRect = RECT{0, kH - 1, kW - 1, 0};
  _RS* rs = RIPCreateRS();
  // Returning 0 cancels. The report at position 0 lets the walk go on, and the first one at a
  // later position stops it.
  rs->progressProc = [](unsigned position, unsigned, unsigned long long) {
    return position == 0 ? 1 : 0;
  };
  const int result = RIPSetChromaSoftMask(rs, mask.get(), gray.get(), &t, &k, &t, 1, 0, 1,
                                          R_CHROMA_GRAY, 0);
  RIPDestroyRS(rs);
  // Only the tiled set-ups are checked for the cancelled result. The last pixel of the last row
  // matches the key and would be 255 had the walk reached it, so 0 proves it was cut short.
  if (tiled()) {
    EXPECT_EQ(result, 0);
    const std::vector<uint8_t> after = ReadImagePixels(mask.get());
    EXPECT_EQ(after[size_t(kH - 1) * kW + kW - 1], 0);
  }
}

TEST_P(ChromaKeyTest, HueAndHsbModelsOnRgbSources) {
  // Left half pure red (hue 0), right half pure green (hue 120).
  std::vector<uint8_t> rgb(size_t(kW) * kH * 3, 0);
  for (int y = 0; y < kH; ++y) {
    // Pixels are B, G, R, so offset 2 sets red in columns 0 to 149 and offset 1 sets green in the
    // rest.
    for (int x = 0; x < kW; ++x) rgb[(size_t(y) * kW + x) * 3 + (x < kW / 2 ? 2 : 1)] = 255;
  }
  TiledImagePtr source = Filled(R_IMG_RGB24, rgb);
  // Key hue 350 with 20 either side holds red (hue 0) and not green.
  CLR_COLORSPEC key = CLR_COLORSPEC::MakeHSB(350, 255, 255), tol = CLR_COLORSPEC::MakeHSB(20, 0, 0);
  for (const uint32_t model : {uint32_t(R_CHROMA_HUE), uint32_t(R_CHROMA_HSB)}) {
    // The HSB model also compares saturation and brightness. Tolerances of 255 there let
    // everything through, so hue alone decides, as it does in the hue model.
    CLR_COLORSPEC wide = CLR_COLORSPEC::MakeHSB(20, 255, 255);
    TiledImagePtr mask = Mask();
    ASSERT_EQ(RIPSetChromaSoftMask(nullptr, mask.get(), source.get(), model == R_CHROMA_HSB ? &wide : &tol,
                                   &key, model == R_CHROMA_HSB ? &wide : &tol, 1, 0, 1, model, 0),
              1);
    const std::vector<uint8_t> got = ReadImagePixels(mask.get());
    EXPECT_EQ(got[size_t(10) * kW + 10], 255) << model;
    EXPECT_EQ(got[size_t(10) * kW + kW - 10], 0) << model;
  }
}

TEST_P(ChromaKeyTest, PalettedSourcesKeyTheirEntries) {
  // An 8-bit paletted image with the system palette and its RGB twin.
  TiledImagePtr paletted = NewImage(R_IMG_SYSPAL8, kW, kH);
  ASSERT_NE(paletted, nullptr);
  // The image is requested as R_IMG_SYSPAL8 but carries the general paletted type, which is what
  // the keying call gets to see.
  ASSERT_EQ(paletted->type, uint32_t(R_IMG_PALETTED));
  std::vector<uint8_t> indices(size_t(kW) * kH), rgb(size_t(kW) * kH * 3);
  for (size_t i = 0; i < indices.size(); ++i) {
    // The modulo keeps each index below the palette's count, so the lookup that follows has an
    // entry for it.
    indices[i] = uint8_t((i * 7) % size_t(paletted->palette->count));
    uint8_t r, g, b;
    ASSERT_EQ(RIPGetPaletteEntry(paletted->palette, &r, &g, &b, indices[i]), 1);
    rgb[3 * i] = b, rgb[3 * i + 1] = g, rgb[3 * i + 2] = r;
  }
  ASSERT_TRUE(WriteImagePixels(paletted.get(), indices));
  TiledImagePtr twin = Filled(R_IMG_RGB24, rgb);
  // Model 9 with a palette-index key equals model 6 with that entry's RGB;
  // the caller's key becomes the RGB colour.
  uint8_t r, g, b;
  ASSERT_EQ(RIPGetPaletteEntry(paletted->palette, &r, &g, &b, 35), 1);
  CLR_COLORSPEC index = CLR_COLORSPEC::MakeINDEX(35), tol = CLR_COLORSPEC::MakeRGB(40, 40, 40);
  // The calls take the colours through non-const pointers and may rewrite them, as happens to
  // `index`, so the RGB call gets its own copy of the tolerances.
  CLR_COLORSPEC tolCopy = tol, keyRgb = CLR_COLORSPEC::MakeRGB(r, g, b);
  TiledImagePtr byPalette = Mask(), byRgb = Mask();
  ASSERT_EQ(RIPSetChromaSoftMask(nullptr, byPalette.get(), paletted.get(), &tol, &index, &tol, 1,
                                 30, 1, R_CHROMA_PALETTE_RGB, 0),
            1);
  // The key was converted in place: after the call the caller's variable holds the colour of entry
  // 35 and no longer the index.
  EXPECT_EQ(index.GetType(), CLR_COLORSPEC::kTypeRGB);
  EXPECT_EQ(index.GetRed(), r);
  ASSERT_EQ(RIPSetChromaSoftMask(nullptr, byRgb.get(), twin.get(), &tolCopy, &keyRgb, &tolCopy, 1,
                                 30, 1, R_CHROMA_RGB, 0),
            1);
  EXPECT_EQ(ReadImagePixels(byPalette.get()), ReadImagePixels(byRgb.get()));
  // The HSB models through the palette equal them on the RGB twin.
  for (const uint32_t model : {uint32_t(R_CHROMA_HUE), uint32_t(R_CHROMA_SATURATION),
                               uint32_t(R_CHROMA_HSB), uint32_t(R_CHROMA_HSB_HUE),
                               uint32_t(R_CHROMA_HSB_CHROMA)}) {
    // Softness 50 is used so that the comparison covers ramp values as well as the plain inside
    // and outside of the box.
    CLR_COLORSPEC key = CLR_COLORSPEC::MakeHSB(200, 150, 150),
                  t = CLR_COLORSPEC::MakeHSB(60, 100, 100);
    TiledImagePtr a = Mask(), b2 = Mask();
    ASSERT_EQ(RIPSetChromaSoftMask(nullptr, a.get(), paletted.get(), &t, &key, &t, 1, 50, 0, model,
                                   0),
              1) << model;
    ASSERT_EQ(RIPSetChromaSoftMask(nullptr, b2.get(), twin.get(), &t, &key, &t, 1, 50, 0, model, 0),
              1) << model;
    EXPECT_EQ(ReadImagePixels(a.get()), ReadImagePixels(b2.get())) << model;
  }
  // Models that read pixels, not entries, refuse a paletted source.
  TiledImagePtr m = Mask(77);
  // The key is a valid RGB colour here, so the refusal comes from the paletted source alone, and
  // the mask has to keep its 77s.
  EXPECT_EQ(RIPSetChromaSoftMask(nullptr, m.get(), paletted.get(), &tol, &keyRgb, &tol, 1, 0, 0,
                                 R_CHROMA_RGB, 0),
            0);
  EXPECT_EQ(ReadImagePixels(m.get()), std::vector<uint8_t>(size_t(kW) * kH, 77));
}

TEST_P(ChromaKeyTest, HsbBoxModelsAndDirectReading) {
  // Left half pure green, right half mid gray.
  std::vector<uint8_t> rgb(size_t(kW) * kH * 3, 128);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW / 2; ++x) {
      uint8_t* p = &rgb[(size_t(y) * kW + x) * 3];
      p[0] = 0, p[1] = 255, p[2] = 0;
    }
  }
  TiledImagePtr source = Filled(R_IMG_RGB24, rgb);
  // Pure green has hue 120 with full saturation and brightness, exactly the key. Mid gray has
  // saturation 0, far below the lower limit of 255 - 60 = 195, so it has to stay outside.
  CLR_COLORSPEC key = CLR_COLORSPEC::MakeHSB(120, 255, 255), t = CLR_COLORSPEC::MakeHSB(30, 60, 60);
  for (const uint32_t model : {uint32_t(R_CHROMA_HSB), uint32_t(R_CHROMA_HSB_HUE),
                               uint32_t(R_CHROMA_HSB_CHROMA)}) {
    // Both values of the last argument must give the same answer for each model.
    for (const int direct : {0, 1}) {
      TiledImagePtr mask = Mask();
      ASSERT_EQ(RIPSetChromaSoftMask(nullptr, mask.get(), source.get(), &t, &key, &t, 1, 0, 1,
                                     model, direct),
                1);
      const std::vector<uint8_t> got = ReadImagePixels(mask.get());
      EXPECT_EQ(got[size_t(5) * kW + 5], 255) << model << " " << direct;
      EXPECT_EQ(got[size_t(5) * kW + kW - 5], 0) << model << " " << direct;
    }
  }
}

// Runs the TEST_P cases once for each shared memory set-up. The ChromaKeyTables test is a suite of
// its own and isn't repeated.
QMKRIP_INSTANTIATE_TILED_SHARED(ChromaKeyTest);

}  // namespace
