// Ramps, the ramp lookup and the linear, radial and square renderers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "fountain/fountain_test_util.h"
#include "qmkrip/render_state.h"

namespace {

using namespace fountain_test;
using VectorFountain::FountainFillState;
using VectorFountain::FountainRamp;

// Drives the fountain fill at two levels. Some tests call SetupFountainFill to turn colour stops,
// axis points and flags into a FountainFillState, then inspect the ramps it holds or pass it to
// RIPFountainFillDrawChunk; others call RIPVectorFountainFill and look only at the pixels. The
// state has to be set up before a ramp can be built from it or drawn. Tests that create images use
// this fixture, while the lookup, index and smoothing tests work on plain memory. Target images
// start with every byte at 0x5A, so a pixel the fill missed differs from the expected colours.
class FountainRampTest : public qmkrip_test::LibraryTest {};

TEST_F(FountainRampTest, LinearExampleSplitsAtPixelNine) {
  auto image = BufferImage(R_IMG_GRAY8, 41, 21);
  const CLR_FOUNTCOLOR_ARRAY colours = GrayStops(0, 200);
  const RECT rect{0, 20, 40, 0};
  FountainFillState state;
  ASSERT_EQ(VectorFountain::SetupFountainFill(state, nullptr, CLR_FOUNTAIN_LINEAR, colours, 2,
                                              image.get(), &rect, {10, 10}, {20, 10}, {}, 0),
            1);
  ASSERT_EQ(state.ramps.size(), 1u);
  const FountainRamp& ramp = state.ramps[0];
  ASSERT_EQ(ramp.count, 41u);
  // Entry 9 still holds the first colour, yet pixel 9 below shows the second. A pixel reads its
  // ramp at x + 0.5 rounded to even: 8.5 gives entry 8 (gray 0), while 9.5 gives entry 10 (gray
  // 200).
  for (uint32_t i = 0; i < ramp.count; ++i) EXPECT_EQ(ramp.entries[i], i < 10 ? 0 : 200) << i;
  ASSERT_EQ(RIPFountainFillDrawChunk(&state, nullptr), 1);
  const auto pixels = qmkrip_test::ReadImagePixels(image.get());
  for (int y : {0, 7, 20}) {
    for (int x = 0; x <= 40; ++x) EXPECT_EQ(pixels[y * 41 + x], x <= 8 ? 0 : 200) << x;
  }
}

// The lookup adds 0.5 to the scaled position, rounds to nearest even, then clamps to the ramp. So
// 2.0 becomes 2.5 and picks entry 2, 3.0 becomes 3.5 and picks 4, and 9.0 becomes 9.5, rounds to
// 10 and is held at the last entry, 9.
TEST(FountainRampLookup, RoundsToNearestEvenAndClamps) {
  FountainRamp ramp;
  ramp.count = 10;
  ramp.offset = 1.0;
  ramp.scale = 2.0;
  ramp.entries.reset(static_cast<uint8_t*>(std::malloc(10)));
  // Each entry stores its own index, so the byte that comes back tells which entry was picked.
  for (uint8_t i = 0; i < 10; ++i) ramp.entries[i] = i;
  const struct {
    double u;  // (t - offset) * scale
    int entry;
  } cases[] = {{2.0, 2}, {3.0, 4}, {2.3, 3}, {-0.7, 0}, {8.6, 9}, {9.0, 9}, {1e300, 9}};
  for (const auto& c : cases) {
    // Inverts u = (t - offset) * scale with offset 1 and scale 2; u = 3.0 is passed as t = 2.5.
    EXPECT_EQ(*VectorFountain::RampEntry(ramp, c.u / 2.0 + 1.0, 1), c.entry) << c.u;
  }
  // NaN has no place in the ramp and must still give a valid entry, the first.
  EXPECT_EQ(*VectorFountain::RampEntry(ramp, std::numeric_limits<double>::quiet_NaN(), 1), 0);
}

TEST(FountainRampIndex, RepeatModes) {
  // Mirroring has a period of 4 for three colours, because the end colours are not doubled at the
  // turns.
  const uint32_t mirrored[] = {0, 1, 2, 1, 0, 1, 2};
  const uint32_t repeated[] = {0, 1, 2, 0, 1, 2, 0};
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(VectorFountain::RampColourIndex(k, 3, 3, false, 1, false), mirrored[k]);
    EXPECT_EQ(VectorFountain::RampColourIndex(k, 3, 3, false, 2, false), repeated[k]);
    EXPECT_EQ(VectorFountain::RampColourIndex(k, 3, 3, false, 3, false), repeated[k]);
    // Mode 0 does not repeat: positions past the end stay on the last colour, index 2.
    EXPECT_EQ(VectorFountain::RampColourIndex(k, 3, 3, false, 0, false), k < 3 ? k : 2);
  }
  // Negative positions: clamped, mirrored by |k| when symmetric, wrapped otherwise.
  EXPECT_EQ(VectorFountain::RampColourIndex(-1, 3, 3, false, 0, false), 0u);
  EXPECT_EQ(VectorFountain::RampColourIndex(-1, 3, 3, true, 2, false), 1u);
  EXPECT_EQ(VectorFountain::RampColourIndex(-1, 3, 3, false, 2, false), 2u);
  EXPECT_EQ(VectorFountain::RampColourIndex(-1, 3, 3, false, 1, false), 1u);
  // With the final argument true the order is reversed, so position 0 takes the last of the three
  // colours.
  EXPECT_EQ(VectorFountain::RampColourIndex(0, 3, 3, false, 0, true), 2u);
}

// Distinct entries of a gray ramp from 0 to 255 over t in [0, 1].
size_t DistinctColours(int steps, double length) {
  auto image = BufferImage(R_IMG_GRAY8, 4, 4);
  const CLR_FOUNTCOLOR_ARRAY colours = GrayStops(0, 255);
  const RECT rect{0, 3, 3, 0};
  FountainFillState state;
  // EXPECT is used because the ASSERT macros return without a value, which a function returning
  // size_t cannot do.
  EXPECT_EQ(VectorFountain::SetupFountainFill(state, nullptr, CLR_FOUNTAIN_LINEAR, colours, steps,
                                              image.get(), &rect, {0, 0}, {1, 0}, {}, 0),
            1);
  // Setup has already built a ramp for the image's geometry. It is dropped so that at(0) below is
  // the one built with the requested length.
  state.ramps.clear();
  EXPECT_TRUE(VectorFountain::BuildFountainRamp(state, length, 0.0, 1.0, 1, false, false));
  const FountainRamp& ramp = state.ramps.at(0);
  // Gray entries are one byte each, so the set can take the ramp's bytes as whole colours.
  return std::set<uint8_t>(ramp.entries.get(), ramp.entries.get() + ramp.count).size();
}

// A step count of 0 or less gives a smooth ramp, here all 256 gray levels. A count of 1 still
// gives both end colours.
TEST_F(FountainRampTest, ColourCounts) {
  EXPECT_EQ(DistinctColours(0, 1000.0), 256u);
  EXPECT_EQ(DistinctColours(-5, 1000.0), 256u);
  EXPECT_EQ(DistinctColours(1, 1000.0), 2u);
  EXPECT_EQ(DistinctColours(7, 1000.0), 7u);
  EXPECT_EQ(DistinctColours(0, 0.4), 2u);  // n = 1: two entries, two colours
}

TEST_F(FountainRampTest, SmoothingOnlyOnObliqueAxes) {
  auto image = BufferImage(R_IMG_GRAY8, 64, 64);
  const CLR_FOUNTCOLOR_ARRAY colours = GrayStops(0, 255);
  const RECT rect{0, 63, 63, 0};
  const struct {
    Point p1;
    unsigned flags;
    int aaMode;
    uint32_t subSteps;
  } cases[] = {
      {{60, 32}, 4, 0, 1}, {{32, 60}, 4, 0, 1},  {{50, 50}, 4, 0, 32},
      {{50, 50}, 0, 0, 1}, {{50, 50}, 0, 1, 32},
  };
  for (const auto& c : cases) {
    _RS* rs = c.aaMode ? RIPCreateRS() : nullptr;
    if (rs) rs->aaMode = c.aaMode;
    FountainFillState state;
    // SetupFountainFill is called directly here, so the test turns the render state's
    // anti-aliasing into flag 4 before the call.
    unsigned flags = c.flags | (rs && rs->aaMode ? 4u : 0u);
    ASSERT_EQ(VectorFountain::SetupFountainFill(state, rs, CLR_FOUNTAIN_LINEAR, colours, 0,
                                                image.get(), &rect, {32, 32}, c.p1, {}, flags),
              1);
    EXPECT_EQ(state.ramps.at(0).subSteps, c.subSteps);
    // The ramp must hold a whole number of groups of subSteps entries.
    EXPECT_EQ(state.ramps[0].count % c.subSteps, 0u);
    if (rs) {
      // The entry point merges the render state's anti-aliasing into the flags.
      auto a = BufferImage(R_IMG_GRAY8, 64, 64), b = BufferImage(R_IMG_GRAY8, 64, 64);
      ASSERT_EQ(RIPVectorFountainFill(rs, CLR_FOUNTAIN_LINEAR, colours, 0, a.get(), &rect, {32, 32},
                                      c.p1, {}, 0),
                1);
      ASSERT_EQ(RIPVectorFountainFill(nullptr, CLR_FOUNTAIN_LINEAR, colours, 0, b.get(), &rect,
                                      {32, 32}, c.p1, {}, 4),
                1);
      EXPECT_EQ(qmkrip_test::ReadImagePixels(a.get()), qmkrip_test::ReadImagePixels(b.get()));
      RIPDestroyRS(rs);
    }
  }
}

TEST(FountainSmoothRamp, BoxFilterWithShortEnds) {
  // Window 4: entry i averages entries i - 2 .. i + 1 within the ramp.
  uint8_t e[8] = {0, 40, 80, 120, 160, 200, 240, 255};
  VectorFountain::SmoothRamp8x1(e, 8, 4);
  // The ramp is smoothed in place, but each sum uses the original values: entry 6 is (160 + 200 +
  // 240 + 255) / 4 = 213, truncated. Windows cut off at the ends divide by the entries they really
  // hold, 2 for entry 0 and 3 for entry 7.
  const uint8_t want[8] = {40 / 2, 120 / 3, 240 / 4, 400 / 4, 560 / 4, 720 / 4, 855 / 4, 695 / 3};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(e[i], want[i]) << i;
  // 16-bit words, three channels, alpha-free; the same arithmetic per channel.
  uint16_t w[4 * 3];
  for (int i = 0; i < 4; ++i) {
    w[3 * i] = uint16_t(1000 * i);
    // Two of these add up to 131070, so the channel stays at 65535 only if the sum is kept in more
    // than 16 bits.
    w[3 * i + 1] = 65535;
    w[3 * i + 2] = uint16_t(7 * i);
  }
  VectorFountain::SmoothRamp16x3(reinterpret_cast<uint8_t*>(w), 4, 2);
  // Window 2 averages an entry with the one before it: entry 2 is (1000 + 2000) / 2 = 1500, and
  // entry 0 stands alone.
  const uint16_t first[4] = {0, 500, 1500, 2500};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w[3 * i], first[i]);
    EXPECT_EQ(w[3 * i + 1], 65535);
  }
}

TEST_F(FountainRampTest, RadialCentreTakesTheLastColourAndTheOutsideTheFirst) {
  auto image = BufferImage(R_IMG_GRAY8, 101, 101);
  const CLR_FOUNTCOLOR_ARRAY colours = GrayStops(10, 250);
  const RECT rect{0, 100, 100, 0};
  // The ellipse has half-axes of 30 pixels along x and 20 along y.
  ASSERT_EQ(RIPVectorFountainFill(nullptr, CLR_FOUNTAIN_RADIAL, colours, 16, image.get(), &rect,
                                  {50, 50}, {80, 50}, {50, 70}, 0),
            1);
  const auto px = qmkrip_test::ReadImagePixels(image.get());
  EXPECT_EQ(px[50 * 101 + 50], 250);
  EXPECT_EQ(px[50 * 101 + 80], 10);  // on the ellipse
  EXPECT_EQ(px[70 * 101 + 50], 10);  // on the ellipse
  EXPECT_EQ(px[50 * 101 + 95], 10);  // beyond it
  EXPECT_EQ(px[0], 10);
  // Symmetric about the centre, and graded along the axis.
  EXPECT_EQ(px[50 * 101 + 40], px[50 * 101 + 60]);
  EXPECT_GT(px[50 * 101 + 60], px[50 * 101 + 70]);
}

TEST_F(FountainRampTest, SquareQuartersFollowTheTwoAxes) {
  auto image = BufferImage(R_IMG_GRAY8, 101, 101);
  const CLR_FOUNTCOLOR_ARRAY colours = GrayStops(0, 240);
  const RECT rect{0, 100, 100, 0};
  ASSERT_EQ(RIPVectorFountainFill(nullptr, CLR_FOUNTAIN_SQUARE, colours, 8, image.get(), &rect,
                                  {50, 50}, {70, 50}, {50, 90}, 0),
            1);
  const auto px = qmkrip_test::ReadImagePixels(image.get());
  const auto at = [&](int x, int y) { return px[y * 101 + x]; };
  EXPECT_EQ(at(50, 50), 240);  // the centre takes the last colour
  // Along +-u and +-w the colours fall with |s| (the ramp positions round
  // x + 0.5 to even, so the two sides may differ by one step).
  for (int s = 1; s <= 30; ++s) {
    EXPECT_LE(at(50 + s, 50), at(50 + s - 1, 50)) << s;
    EXPECT_LE(at(50 - s, 50), at(50 - s + 1, 50)) << s;
    EXPECT_LE(at(50, 50 + s), at(50, 50 + s - 1)) << s;
    EXPECT_LE(at(50, 50 - s), at(50, 50 - s + 1)) << s;
    // Eight colours from 0 to 240 lie 240 / 7, about 34.3, apart, so 35 allows a difference of one
    // step and no more.
    EXPECT_LE(std::abs(at(50 + s, 50) - at(50 - s, 50)), 35) << s;
  }
  EXPECT_EQ(at(70, 50), 0);  // side middle of the u quarters
  EXPECT_EQ(at(50, 90), 0);  // side middle of the w quarters
  EXPECT_GT(at(50, 60), at(50, 80));
  // Inside the u quarter the colour depends on x alone; in the w quarter on y alone.
  EXPECT_EQ(at(65, 52), at(65, 48));
  EXPECT_EQ(at(52, 80), at(48, 80));
  // A pixel on the diagonal through p0 + u + w (A = 0) takes the u ramp.
  const VectorFountain::FountainRamp* ramp = nullptr;
  FountainFillState state;
  // The same arguments as the fill above, to get at the ramps it painted with.
  ASSERT_EQ(VectorFountain::SetupFountainFill(state, nullptr, CLR_FOUNTAIN_SQUARE, colours, 8,
                                              image.get(), &rect, {50, 50}, {70, 50}, {50, 90}, 0),
            1);
  ramp = &state.ramps.front();
  // Pixel (60, 70) is (10, 20) from the centre, half of u = (20, 0) plus half of w = (0, 40),
  // hence t = 0.5.
  EXPECT_EQ(at(60, 70), *VectorFountain::RampEntry(*ramp, 0.5, 1));
}

TEST_F(FountainRampTest, EntryLayoutsByImageType) {
  CLR_FOUNTCOLOR_ARRAY colours;
  // A single stop makes the whole ramp one colour, so the expected bytes hold at every pixel
  // whatever the axis.
  colours.stops.push_back({CLR_COLORSPEC::MakeRGB(10, 20, 30), 0.0});
  const RECT rect{0, 9, 9, 0};
  const struct {
    uint32_t type;
    std::vector<uint8_t> pixel;
  } cases[] = {
      {R_IMG_RGB24, {30, 20, 10}},
      {R_IMG_RGBA32, {10, 20, 30, 255}},
      {R_IMG_BGRA32, {30, 20, 10, 255}},
  };
  for (const auto& c : cases) {
    // The axis is oblique, so flag 4 brings in smoothing; averaging equal entries must leave the
    // colour and the alpha of 255 unchanged.
    for (unsigned flags : {0u, 4u}) {
      auto image = BufferImage(c.type, 10, 10);
      ASSERT_EQ(RIPVectorFountainFill(nullptr, CLR_FOUNTAIN_LINEAR, colours, 0, image.get(), &rect,
                                      {5, 5}, {9, 8}, {}, flags),
                1);
      const auto px = qmkrip_test::ReadImagePixels(image.get());
      for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) EXPECT_EQ(PixelAt(image.get(), px, x, y), c.pixel);
      }
    }
  }
  // 16-bit RGB: six bytes, blue, green and red words.
  CLR_FOUNTCOLOR_ARRAY deep;
  // Each channel has two different bytes, so a swap of bytes or of channels would show. Blue
  // 0x9ABC comes first, low byte first, as BC 9A.
  deep.stops.push_back({CLR_COLORSPEC::MakeRGB48(0x1234, 0x5678, 0x9ABC), 0.0});
  auto image = BufferImage(R_IMG_RGB48, 10, 10);
  ASSERT_EQ(RIPVectorFountainFill(nullptr, CLR_FOUNTAIN_RADIAL, deep, 0, image.get(), &rect, {5, 5},
                                  {9, 5}, {5, 9}, 4),
            1);
  const auto px = qmkrip_test::ReadImagePixels(image.get());
  EXPECT_EQ(PixelAt(image.get(), px, 3, 7),
            (std::vector<uint8_t>{0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}));
}

}  // namespace
