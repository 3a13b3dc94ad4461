// The nearest-colour lookup: exactness against a brute-force search, the
// cache and its reset, CMYK and colour-value palettes, and shared use by threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "core/palette/pal_lookup.h"
#include "core/palette/palette_internal.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/palette.h"

namespace {

using PalettePtr = std::unique_ptr<__RPALETTE, CleanupRPalette>;

// Squared distance keeps the search in whole numbers; the root is not needed because only the
// order of distances matters. The largest value is 3 * 255 * 255 = 195075, well inside an int.
int Distance(const RGBDATA& e, int r, int g, int b) {
  return (e.red - r) * (e.red - r) + (e.green - g) * (e.green - g) + (e.blue - b) * (e.blue - b);
}

// Lowest index of least squared distance.
int BruteNearest(const RGBDATA* entries, int count, int r, int g, int b) {
  // Entry 0 is the first candidate without a test, so count must be at least 1.
  int best = 0;
  for (int i = 1; i < count; ++i) {
    // The strict comparison keeps the earlier entry on a tie, which is what makes the result the
    // lowest index.
    if (Distance(entries[i], r, g, b) < Distance(entries[best], r, g, b)) best = i;
  }
  return best;
}

// Builds a palette whose entries depend only on the generator's state, so a fixed seed gives the
// same palette on each run. The count must be positive, or creation returns null.
PalettePtr RandomPalette(std::mt19937& rng, int count) {
  PalettePtr pal(RIPCreatePalette(R_PAL_COLOR, static_cast<int16_t>(count)));
  for (int i = 0; i < count; ++i) {
    // One draw serves a whole entry: the low 24 bits give red, green and blue, and the top byte is
    // dropped.
    const uint32_t v = rng();
    RIPSetPaletteEntry(pal.get(), uint16_t(i), uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16));
  }
  return pal;
}

TEST(PalLookup, SixteenColorExamples) {
  PalettePtr pal(RIPCreatePalette(R_PAL_16COLOR, 0));
  // Entry 8 is (192, 192, 192), at distance 3 * 8 * 8 = 192, while white, entry 15, is at 3 * 55 *
  // 55 = 9075.
  EXPECT_EQ(RIPGetNearestPalIndex(pal.get(), 200, 200, 200), 8);
  EXPECT_EQ(RIPGetNearestPalIndex(pal.get(), 64, 0, 0), 0);  // as near as entry 1: lower wins
  // No lookup was created explicitly; the first query made one of kind 1.
  EXPECT_EQ(pal->lookupKind, 1u);
  ASSERT_NE(pal->lookup, nullptr);

  // The third member of RGBDATA is red, so this asks for (250, 0, 0) and the pure red entry is
  // nearest. The ones in the output show that each channel gets written.
  RGBDATA in{0, 0, 250}, out{1, 1, 1};
  RIPGetNearestPalColor(pal.get(), &in, &out);
  EXPECT_EQ((std::array<int, 3>{out.red, out.green, out.blue}), (std::array<int, 3>{255, 0, 0}));
  // A null output and a null palette are both accepted, and neither call may disturb the earlier
  // result.
  RIPGetNearestPalColor(pal.get(), &in, nullptr);
  RIPGetNearestPalColor(nullptr, &in, &out);
  EXPECT_EQ(out.red, 255);
}

TEST(PalLookup, MatchesBruteForceOnRandomPalettes) {
  std::mt19937 rng(20240611);
  // The fixed counts cover the smallest and largest palettes served; random ones fill the list up
  // to 40, giving 40 * 25000 = one million queries.
  std::vector<int> counts = {1, 2, 3, 7, 16, 100, 236, 255, 256};
  while (counts.size() < 40) counts.push_back(1 + int(rng() % 256));
  int differentIndex = 0;
  for (int count : counts) {
    PalettePtr pal = RandomPalette(rng, count);
    const RGBDATA* entries = PaletteRGBEntries(pal.get());
    for (int q = 0; q < 25000; ++q) {
      const uint32_t v = rng();
      const int r = uint8_t(v), g = uint8_t(v >> 8), b = uint8_t(v >> 16);
      const int got = RIPGetNearestPalIndex(pal.get(), uint8_t(r), uint8_t(g), uint8_t(b));
      const int want = BruteNearest(entries, count, r, g, b);
      // The index is checked first because it is used below to read the entry table.
      ASSERT_LT(got, count);
      if (got != want) {
        // Only an entry at the same distance may be picked instead.
        ASSERT_EQ(Distance(entries[got], r, g, b), Distance(entries[want], r, g, b))
            << "count " << count << " colour " << r << "," << g << "," << b;
        ++differentIndex;
      }
    }
  }
  // Random colours against random palettes rarely tie.
  EXPECT_LT(differentIndex, 100);
}

TEST(PalLookup, RefusesWhatItCannotServe) {
  // The limit lies at 256 entries, which the random test above still serves.
  PalettePtr big(RIPCreatePalette(R_PAL_COLOR, 300));
  // The other 299 entries stay black, so a real search for black would give entry 1. The answer 0
  // below is therefore the fallback, not a match.
  RIPSetPaletteEntry(big.get(), 0, 255, 255, 255);
  EXPECT_EQ(RIPCreatePalLookup(big.get(), 1), 0);
  EXPECT_EQ(RIPGetNearestPalIndex(big.get(), 0, 0, 0), 0);
  EXPECT_EQ(big->lookup, nullptr);

  PalettePtr pal(RIPCreatePalette(R_PAL_16COLOR, 0));
  EXPECT_EQ(RIPCreatePalLookup(pal.get(), 2), 0);
  EXPECT_EQ(RIPCreatePalLookup(nullptr, 1), 0);
  EXPECT_EQ(RIPDestroyPalLookup(nullptr), 0);
  EXPECT_EQ(RIPResetPalLookup(nullptr), 0);
  EXPECT_EQ(RIPResetPalLookup(pal.get()), 0);  // no lookup yet
  EXPECT_EQ(RIPGetNearestPalIndex(nullptr, 1, 2, 3), 0);
  EXPECT_EQ(GetNearestPalIndexCached(nullptr, 1, 2, 3, nullptr), 0);
}

TEST(PalLookup, ResetAfterChangingEntries) {
  PalettePtr pal(RIPCreatePalette(R_PAL_16COLOR, 0));
  // This query fills the cell from the old entries. Entry 1, (128, 0, 0), wins with 28 * 28 + 2 *
  // 30 * 30 = 2584.
  ASSERT_EQ(RIPGetNearestPalIndex(pal.get(), 100, 30, 30), 1);
  // Entry 5 now matches exactly, but setting an entry does not touch the lookup.
  RIPSetPaletteEntry(pal.get(), 5, 100, 30, 30);
  // Without a reset the cell answers from the old entries.
  EXPECT_EQ(RIPGetNearestPalIndex(pal.get(), 100, 30, 30), 1);
  EXPECT_EQ(RIPResetPalLookup(pal.get()), 1);
  EXPECT_EQ(RIPGetNearestPalIndex(pal.get(), 100, 30, 30), 5);

  // Destroying the lookup leaves kind 0; the next query makes a new one.
  EXPECT_EQ(RIPDestroyPalLookup(pal.get()), 1);
  EXPECT_EQ(pal->lookupKind, 0u);
  EXPECT_EQ(pal->lookup, nullptr);
  EXPECT_EQ(RIPGetNearestPalIndex(pal.get(), 100, 30, 30), 5);
  EXPECT_EQ(RIPCreatePalLookup(pal.get(), 1), 1);  // replaces the lookup
  EXPECT_EQ(RIPGetNearestPalIndex(pal.get(), 250, 250, 250), 15);
}

TEST(PalLookup, CMYKAndColorValuePalettesUseTheirRGBColours) {
  PalettePtr cmyk(RIPCreatePalette(R_PAL_CMYK, 3));
  RIPSetPaletteEntry(cmyk.get(), 0, CMYKDATA{0, 0, 0, 0});    // white
  RIPSetPaletteEntry(cmyk.get(), 1, CMYKDATA{0, 0, 0, 255});  // black
  RIPSetPaletteEntry(cmyk.get(), 2, CMYKDATA{255, 0, 0, 0});  // cyan
  EXPECT_EQ(RIPGetNearestPalIndex(cmyk.get(), 250, 250, 250), 0);
  EXPECT_EQ(RIPGetNearestPalIndex(cmyk.get(), 5, 5, 5), 1);
  // Full cyan without the other inks becomes an RGB colour with no red and high green and blue.
  EXPECT_EQ(RIPGetNearestPalIndex(cmyk.get(), 0, 250, 250), 2);
  RGBDATA in{10, 10, 10}, out{};
  RIPGetNearestPalColor(cmyk.get(), &in, &out);
  EXPECT_EQ((std::array<int, 3>{out.red, out.green, out.blue}), (std::array<int, 3>{0, 0, 0}));

  // The RGB copy follows the entries on a reset.
  RIPSetPaletteEntry(cmyk.get(), 2, CMYKDATA{0, 0, 0, 128});
  ASSERT_EQ(RIPResetPalLookup(cmyk.get()), 1);
  // Black ink of 128 gives a gray near 255 - 128 = 127. White and black are each about 128 away
  // per channel, so an outdated copy could not give index 2.
  EXPECT_EQ(RIPGetNearestPalIndex(cmyk.get(), 127, 127, 127), 2);

  PalettePtr values(RIPCreatePalette(R_PAL_COLORSPEC, 2));
  RIPSetPaletteEntry(values.get(), 0, CLR_COLORSPEC::MakeGRAY(200));
  RIPSetPaletteEntry(values.get(), 1, CLR_COLORSPEC::MakeRGB(0, 0, 255));
  EXPECT_EQ(RIPGetNearestPalIndex(values.get(), 190, 190, 190), 0);
  // Blue is at 10 * 10 + 10 * 10 + 55 * 55 = 3225, far nearer than the gray at 2 * 190 * 190 =
  // 72200.
  EXPECT_EQ(RIPGetNearestPalIndex(values.get(), 10, 10, 200), 1);

  // A colour value without an RGB form leaves the palette without lookup.
  PalettePtr index(RIPCreatePalette(R_PAL_COLORSPEC, 1));
  RIPSetPaletteEntry(index.get(), 0, CLR_COLORSPEC::MakeINDEX(3));
  EXPECT_EQ(RIPCreatePalLookup(index.get(), 1), 0);
  EXPECT_EQ(RIPGetNearestPalIndex(index.get(), 1, 1, 1), 0);
}

TEST(PalLookup, ErrorBound) {
  // One black entry: the farthest colour of the box [224, 255]^3 is white.
  PalettePtr black(RIPCreatePalette(R_PAL_GRAY, 1));
  RPALLOOKUP* lookup = GetPalLookup(black.get());
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(GetPalLookupErrorBound(lookup, GetPalLookupEntries(black.get(), lookup)),
            3 * 255 * 255);

  // The bound covers every colour's distance to its nearest entry, and
  // queries after bounding still answer exactly.
  std::mt19937 rng(7);
  PalettePtr pal = RandomPalette(rng, 50);
  lookup = GetPalLookup(pal.get());
  const RGBDATA* entries = GetPalLookupEntries(pal.get(), lookup);
  // The bound is taken before any query, so the queries below run on a lookup that bounding has
  // already worked on.
  const int bound = GetPalLookupErrorBound(lookup, entries);
  EXPECT_EQ(GetPalLookupErrorBound(lookup, entries), bound);
  int worst = 0;
  for (int q = 0; q < 20000; ++q) {
    const uint32_t v = rng();
    const int r = uint8_t(v), g = uint8_t(v >> 8), b = uint8_t(v >> 16);
    const int got = RIPGetNearestPalIndex(pal.get(), uint8_t(r), uint8_t(g), uint8_t(b));
    const int d = Distance(entries[got], r, g, b);
    ASSERT_EQ(d, Distance(entries[BruteNearest(entries, 50, r, g, b)], r, g, b));
    worst = std::max(worst, d);
  }
  EXPECT_LE(worst, bound);
  // Fifty entries cannot hit all 24-bit colours exactly, so some colour has a distance above zero.
  EXPECT_GT(bound, 0);
}

TEST(PalLookup, ThreadsShareOnePalette) {
  std::mt19937 rng(99);
  PalettePtr pal = RandomPalette(rng, 200);
  std::vector<uint32_t> colours(20000);
  for (uint32_t& c : colours) c = rng() & 0xFFFFFF;
  std::vector<uint16_t> expected(colours.size());
  {
    // Single-thread answers from a separate palette with the same entries.
    PalettePtr copy(RIPDuplicatePalette(pal.get()));
    // Only the copy is queried here. The shared palette still has no lookup when the threads
    // start, so they also compete to create it.
    for (size_t i = 0; i < colours.size(); ++i) {
      const uint32_t c = colours[i];
      expected[i] =
          RIPGetNearestPalIndex(copy.get(), uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16));
    }
  }
  constexpr int kThreads = 8;
  // All result vectors get their full size before the threads start, so each thread writes to its
  // own storage without a lock or a reallocation.
  std::vector<std::vector<uint16_t>> results(kThreads, std::vector<uint16_t>(colours.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it; everything else is
    // shared by reference and must outlive the threads.
    threads.emplace_back([&, t] {
      // Each thread walks the colours from its own starting point.
      for (size_t k = 0; k < colours.size(); ++k) {
        // Starts are 20000 / 8 = 2500 apart: thread 3 begins at 7500 and wraps at the end, so
        // cells are first touched in different orders.
        const size_t i = (k + t * colours.size() / kThreads) % colours.size();
        const uint32_t c = colours[i];
        results[t][i] =
            RIPGetNearestPalIndex(pal.get(), uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16));
      }
    });
  }
  // Joining comes before the comparison because the threads write into the vectors read there.
  for (std::thread& th : threads) th.join();
  // Indices must agree, not just distances, so a tie may not depend on which thread filled a cell
  // first.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], expected) << "thread " << t;
}

}  // namespace
