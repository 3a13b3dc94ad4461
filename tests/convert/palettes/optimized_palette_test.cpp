// Optimised palettes by median cut, octree and popularity: entry points,
// the specified colours of small sources, pruning and merging, weights,
// chains and concurrent callers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "common/tiled_fixture.h"
#include "convert/palette_optimize.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

using qmkrip_test::TiledImagePtr;
using Bytes = std::vector<uint8_t>;
using Rgb = std::tuple<int, int, int>;
using Entries = std::vector<Rgb>;

// Lets unique_ptr release palettes through the library's own function, also when an ASSERT leaves
// a test early.
struct PaletteDeleter {
  void operator()(__RPALETTE* p) const { RIPDestroyPalette(p); }
};
using PalettePtr = std::unique_ptr<__RPALETTE, PaletteDeleter>;

// Copies the entries out in palette order, so they outlive the palette. A null palette gives an
// empty list, which is how the tests below recognise a refusal.
Entries EntriesOf(const __RPALETTE* pal) {
  Entries out;
  if (!pal) return out;
  for (int i = 0; i < pal->count; ++i) {
    uint8_t r, g, b;
    EXPECT_EQ(RIPGetPaletteEntry(pal, &r, &g, &b, static_cast<uint16_t>(i)), 1);
    out.emplace_back(r, g, b);
  }
  return out;
}

// A host pixel source handing over one block of pixels (R, G, B triples).
struct HostSource {
  Bytes bgr;
  int32_t width = 0;
  // The value the begin callback returns; 0 makes the source refuse to start.
  int begins = 1;
  // Set once the block has been given out, so that the following call to next reports the end.
  bool handed = false;

  // Stores the pixels blue first, the order the callback hands over, and treats them all as one
  // row.
  explicit HostSource(const std::vector<Rgb>& pixels) {
    for (auto [r, g, b] : pixels) {
      bgr.push_back(static_cast<uint8_t>(b));
      bgr.push_back(static_cast<uint8_t>(g));
      bgr.push_back(static_cast<uint8_t>(r));
    }
    width = static_cast<int32_t>(pixels.size());
  }

  // The returned struct points back to this object through `user`, so the source must stay alive
  // and in place while the struct is in use.
  RIPOPTPALMETHOD Method() {
    RIPOPTPALMETHOD m{};
    m.total = static_cast<uint32_t>(width);
    m.user = this;
    // The callbacks are lambdas without captures so that they convert to plain function pointers;
    // their state comes from `user` instead.
    m.begin = [](RIPOPTPALMETHOD* m, void*) {
      auto* s = static_cast<HostSource*>(m->user);
      // Rewinds the source, so one HostSource can serve several passes or several palette calls.
      s->handed = false;
      return s->begins;
    };
    m.next = [](RIPOPTPALMETHOD* m, const ColorSystem::ColorContext*) -> unsigned char* {
      auto* s = static_cast<HostSource*>(m->user);
      // Null ends the pass, either after the single block or at once when there are no pixels.
      if (s->handed || s->width == 0) return nullptr;
      s->handed = true;
      m->width = s->width;
      m->rows = 1;
      // Rows are packed without padding: ten pixels give a stride of 30 bytes.
      m->stride = s->width * 3;
      m->solid = 0;
      // Points into the vector, which nothing resizes after construction, so the block stays valid
      // for the whole pass.
      return s->bgr.data();
    };
    m.end = [](RIPOPTPALMETHOD*) { return 1; };
    return m;
  }
};

// Runs one method over a fresh source. Both source and palette are local, so calls share no state,
// which the concurrency test relies on.
Entries FromSource(const std::vector<Rgb>& pixels, unsigned kind, short count) {
  HostSource source(pixels);
  RIPOPTPALMETHOD m = source.Method();
  PalettePtr pal(RIPGetOptimizedPaletteCallBack(&m, kind, count));
  return EntriesOf(pal.get());
}

std::vector<Rgb> Repeat(Rgb c, int n) { return std::vector<Rgb>(static_cast<size_t>(n), c); }

TEST(OptimizedPalette, SpecifiedColoursOfSmallSources) {
  const auto single = Repeat({200, 100, 50}, 10);
  // The results fit cells of five bits per channel: 200, 100, 50 fall in cell 25, 12, 6. Scaled by
  // 255 / 31 that is 205.6, 98.7, 49.4, which median cut rounds to 206, 99, 49 and popularity
  // truncates to 205, 98, 49. The octree keeps the exact colour.
  EXPECT_EQ(FromSource(single, RIPOPTPAL_MEDIANCUT, 16), (Entries{{206, 99, 49}}));
  EXPECT_EQ(FromSource(single, RIPOPTPAL_POPULARITY, 16), (Entries{{205, 98, 49}}));
  EXPECT_EQ(FromSource(single, RIPOPTPAL_OCTREE, 16), (Entries{{200, 100, 50}}));
  // Colours of one cell never part.
  auto sharing = single;
  // 207, 103, 55 shifted right by three is again 25, 12, 6, the cell of the first colour.
  sharing.push_back({207, 103, 55});
  EXPECT_EQ(FromSource(sharing, RIPOPTPAL_MEDIANCUT, 16).size(), 1u);
  EXPECT_EQ(FromSource(sharing, RIPOPTPAL_POPULARITY, 16).size(), 1u);
  // Black and white: median cut by descending weight, popularity by cell,
  // the octree in reverse collection order.
  auto bw = Repeat({0, 0, 0}, 5);
  for (const Rgb& c : Repeat({255, 255, 255}, 5)) bw.push_back(c);
  const Entries wb{{255, 255, 255}, {0, 0, 0}}, bwOrder{{0, 0, 0}, {255, 255, 255}};
  EXPECT_EQ(FromSource(bw, RIPOPTPAL_MEDIANCUT, 2), wb);
  EXPECT_EQ(FromSource(bw, RIPOPTPAL_POPULARITY, 2), bwOrder);
  EXPECT_EQ(FromSource(bw, RIPOPTPAL_OCTREE, 2), wb);
  // Two cells of 10 pixels and one entry: the weighted mean or the lower cell.
  auto two = Repeat({0, 0, 0}, 10);
  for (const Rgb& c : Repeat({64, 0, 0}, 10)) two.push_back(c);
  // 64 lies in cell 8, so the mean of the two equal weights is cell 4, and 4 * 255 / 31 rounds to
  // 33.
  EXPECT_EQ(FromSource(two, RIPOPTPAL_MEDIANCUT, 1), (Entries{{33, 0, 0}}));
  EXPECT_EQ(FromSource(two, RIPOPTPAL_POPULARITY, 1), (Entries{{0, 0, 0}}));
  // No pixels, a failing begin and an unknown method give no palette.
  EXPECT_TRUE(FromSource({}, RIPOPTPAL_MEDIANCUT, 4).empty());
  HostSource refusing(single);
  refusing.begins = 0;
  RIPOPTPALMETHOD m = refusing.Method();
  // Begin refuses here, so even the three known methods return null.
  for (unsigned kind : {0u, 1u, 2u, 3u}) {
    EXPECT_EQ(RIPGetOptimizedPaletteCallBack(&m, kind, 8), nullptr);
  }
  // The source is good this time, so the empty result comes from the unknown method 3 alone.
  EXPECT_TRUE(FromSource(single, 3, 8).empty());
  EXPECT_TRUE(FromSource(single, RIPOPTPAL_MEDIANCUT, 0).empty());
  EXPECT_EQ(RIPGetOptimizedPaletteCallBack(nullptr, 0, 8), nullptr);
}

TEST(OptimizedPalette, FewOccupiedCellsGiveOneEntryEachInOrder) {
  std::vector<Rgb> pixels;
  std::mt19937 rng(4);
  std::set<int> cells;
  while (cells.size() < 40) {
    const int r = static_cast<int>(rng() % 256), g = static_cast<int>(rng() % 256),
              b = static_cast<int>(rng() % 256);
    // A colour is kept only if its cell is new, so there are exactly 40 occupied cells for 64
    // entries and nothing has to merge. The cell number packs three five-bit values: (200, 100,
    // 50) gives 25 << 10 | 12 << 5 | 6 = 25990.
    if (cells.insert((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)).second) {
      // The bound is drawn again at each check. k = 0 always passes and k = 5 never does, so each
      // colour is added one to five times.
      for (int k = 0; k < 1 + static_cast<int>(rng() % 5); ++k) pixels.push_back({r, g, b});
    }
  }
  const Entries median = FromSource(pixels, RIPOPTPAL_MEDIANCUT, 64);
  const Entries popular = FromSource(pixels, RIPOPTPAL_POPULARITY, 64);
  ASSERT_EQ(median.size(), 40u);
  ASSERT_EQ(popular.size(), 40u);
  for (size_t i = 1; i < 40; ++i) {
    // Brightness with weights that sum to 100. Different cells can have equal keys, hence the
    // non-strict comparison below.
    auto key = [](const Rgb& c) {
      return 30 * std::get<0>(c) + 59 * std::get<1>(c) + 11 * std::get<2>(c);
    };
    // Shifting a palette value gives back its cell, because c * 255 / 31 truncated lies between 8c
    // and 8c + 7; cell 25 gives 205, and 205 >> 3 is 25. Cells are unique, so their order must be
    // strict.
    auto cell = [](const Rgb& c) {
      return (std::get<0>(c) >> 3) << 10 | (std::get<1>(c) >> 3) << 5 | (std::get<2>(c) >> 3);
    };
    EXPECT_GE(key(median[i - 1]), key(median[i]));
    EXPECT_LT(cell(popular[i - 1]), cell(popular[i]));
  }
}

TEST(OptimizedPalette, OctreeKeepsFewColoursExactAndMergesManyToCount) {
  // 50 distinct colours and room for 64: each exactly, in reverse collection order.
  std::mt19937 rng(7);
  std::vector<Rgb> few;
  std::set<Rgb> distinct;
  while (distinct.size() < 50) {
    Rgb c{static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
          static_cast<int>(rng() % 256)};
    // Duplicates are dropped, so `few` holds each colour once, in random order.
    if (distinct.insert(c).second) few.push_back(c);
  }
  const Entries got = FromSource(few, RIPOPTPAL_OCTREE, 64);
  ASSERT_EQ(got.size(), 50u);
  // Equal sets show that no colour was altered; the size check before it rules out repeated
  // entries.
  EXPECT_EQ(std::set<Rgb>(got.begin(), got.end()), distinct);
  // Collection is by child index (bit by bit of R, G, B): reversed, the
  // octree order descends.
  auto path = [](const Rgb& c) {
    uint32_t p = 0;
    for (int level = 1; level <= 8; ++level) {
      // Level 1 tests the top bit, 128, and level 8 the lowest, 1. Each level adds three bits to
      // the path, 24 in all, with B weighing more than G and G more than R. At level 1, (128, 0,
      // 0) takes child 1 and (0, 0, 128) child 4.
      const int bit = 1 << (8 - level);
      p = p << 3 | ((std::get<0>(c) & bit) ? 1 : 0) | ((std::get<1>(c) & bit) ? 2 : 0) |
          ((std::get<2>(c) & bit) ? 4 : 0);
    }
    return p;
  };
  // Distinct colours have distinct paths, so the descent is strict.
  for (size_t i = 1; i < got.size(); ++i) EXPECT_GT(path(got[i - 1]), path(got[i]));
  // Many colours: pruned and merged to exactly the count, also past 65535 nodes.
  std::vector<Rgb> many;
  // Random triples out of 2^24 seldom repeat, so nearly all 200000 are distinct colours and the
  // tree has to shrink a long way to reach 16 entries.
  for (int i = 0; i < 200000; ++i) {
    many.push_back({static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                    static_cast<int>(rng() % 256)});
  }
  EXPECT_EQ(FromSource(many, RIPOPTPAL_OCTREE, 16).size(), 16u);
  EXPECT_EQ(FromSource(many, RIPOPTPAL_OCTREE, 256).size(), 256u);
  EXPECT_EQ(FromSource(many, RIPOPTPAL_MEDIANCUT, 256).size(), 256u);
  EXPECT_EQ(FromSource(many, RIPOPTPAL_POPULARITY, 256).size(), 256u);
}

TEST(OptimizedPalette, LabWeights) {
  double L, a, b;
  // With Y at 1.0 the lightness is 100. The RGB white below gets a wider tolerance because it goes
  // through a conversion first.
  XYZToLab(0.95, 1.0, 1.0877, &L, &a, &b);
  EXPECT_NEAR(L, 100.0, 1e-3);
  RGBToLab(255, 255, 255, &L, &a, &b);
  EXPECT_NEAR(L, 100.0, 0.01);

  // Gray (128) and a far red, 10 pixels each, merged to one entry: without
  // weights the mean; weighted from gray the red counts far more.
  auto pixels = Repeat({128, 128, 128}, 10);
  for (const Rgb& c : Repeat({255, 0, 0}, 10)) pixels.push_back(c);
  HostSource source(pixels);
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeRGB(128, 128, 128);
  auto weighted = [&](int mode, const CLR_COLORSPEC* colour) {
    // The struct is made anew for each call because next writes the block's size into it; the
    // shared source is rewound by begin.
    RIPOPTPALMETHOD m = source.Method();
    Bytes entries(3);
    const int n = OctreePalette(&m, entries.data(), 1, mode, colour, 100, 100, 100);
    // The entries come back as B, G, R and are swapped here. A count other than 1 maps to -1, -1,
    // -1, which no real entry can equal.
    return n == 1 ? Rgb{entries[2], entries[1], entries[0]} : Rgb{-1, -1, -1};
  };
  // Mode 1 gives the plain mean of ten pixels each: (128 + 255) / 2 = 191.5, rounded to 192, and
  // (128 + 0) / 2 = 64.
  EXPECT_EQ(weighted(1, &gray), (Rgb{192, 64, 64}));
  const Rgb far = weighted(0, &gray);
  // To pull the mean of 128 and 255 above 240, a red pixel must weigh more than seven times as
  // much as a gray one.
  EXPECT_GT(std::get<0>(far), 240);
  // The weight colour is required even in mode 1, where the result above is the unweighted mean.
  EXPECT_EQ(weighted(1, nullptr), (Rgb{-1, -1, -1}));
  // The weight colour itself weighs 1: a source of only it is unchanged.
  HostSource alone(Repeat({128, 128, 128}, 3));
  RIPOPTPALMETHOD m = alone.Method();
  Bytes e(3);
  // There is room for four entries, but one distinct colour yields one.
  ASSERT_EQ(OctreePalette(&m, e.data(), 4, 0, &gray, 100, 100, 100), 1);
  EXPECT_EQ(e, (Bytes{128, 128, 128}));
  // A scale of 0 still gives a palette.
  m = source.Method();
  EXPECT_EQ(OctreePalette(&m, e.data(), 1, 0, &gray, 0, 100, 100), 1);
}

TEST(OptimizedPalette, ConcurrentCallersGetTheirOwnResults) {
  std::mt19937 rng(12);
  std::vector<std::vector<Rgb>> sources(4);
  for (auto& s : sources) {
    for (int i = 0; i < 20000; ++i) {
      // The channels have different ranges, 256, 128 and 64, so the sources are not evenly spread
      // over the colour cube.
      s.push_back({static_cast<int>(rng() % 256), static_cast<int>(rng() % 128),
                   static_cast<int>(rng() % 64)});
    }
  }
  std::vector<Entries> alone;
  for (unsigned kind = 0; kind < 3; ++kind) {
    // The reference results are made one after another, method by method, so result t belongs to
    // method t / 4 and source t % 4. Result 6 is method 1 on source 2.
    for (const auto& s : sources) alone.push_back(FromSource(s, kind, 32));
  }
  // Sized before the threads start: each writes only its own element, and the vector never
  // reallocates under them.
  std::vector<Entries> together(alone.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < alone.size(); ++t) {
    // `t` is captured by value because the loop changes it while threads run; the sources are
    // shared but only read.
    threads.emplace_back(
        [&, t] { together[t] = FromSource(sources[t % 4], static_cast<unsigned>(t / 4), 32); });
  }
  // All threads must finish before `together` is compared or the captured locals go out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(together, alone);
}

class OptimizedPaletteImageTest : public qmkrip_test::TiledTest {};

TEST_P(OptimizedPaletteImageTest, ImagesOfEveryRoute) {
  // One-bit images give black and white for every method and count.
  TiledImagePtr bits = NewImage(R_IMG_BW1, 64, 64);
  // Method 7 and counts below 1 are included on purpose: one-bit images succeed where other images
  // are refused.
  for (unsigned kind : {0u, 1u, 2u, 7u}) {
    for (short count : {short{-1}, short{0}, short{1}, short{256}}) {
      PalettePtr pal(RIPGetOptimizedPaletteRImage(bits.get(), kind, count));
      ASSERT_NE(pal, nullptr);
      EXPECT_EQ(EntriesOf(pal.get()), (Entries{{0, 0, 0}, {255, 255, 255}}));
    }
  }
  // A 16-entry paletted image: its own palette when it fits, else optimised.
  __RPALETTE* sixteen = RIPCreatePalette(R_PAL_COLOR, 16);
  for (int i = 0; i < 16; ++i) {
    RIPSetPaletteEntry(sixteen, static_cast<uint16_t>(i), static_cast<uint8_t>(i * 17),
                       static_cast<uint8_t>(255 - i * 17), 40);
  }
  TiledImagePtr paletted(
      RIPCreatePalettedImageEx2(sixteen, 200, 100, 8, 1, 0, 0, 1, nullptr, nullptr));
  Bytes idx(200 * 100);
  // Runs of seven pixels step through all 16 indices, so each entry of the palette is in use.
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint8_t>((i / 7) % 16);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(paletted.get(), idx));
  PalettePtr copy(RIPGetOptimizedPaletteRImage(paletted.get(), RIPOPTPAL_POPULARITY, 256));
  EXPECT_EQ(EntriesOf(copy.get()), EntriesOf(sixteen));
  // The result must be a separate object, since `copy` destroys it and the test destroys `sixteen`
  // itself.
  EXPECT_NE(copy.get(), sixteen);
  for (unsigned kind : {0u, 1u, 2u}) {
    PalettePtr eight(RIPGetOptimizedPaletteRImage(paletted.get(), kind, 8));
    ASSERT_NE(eight, nullptr);
    // Eight is an upper bound; a method may settle for fewer entries.
    EXPECT_LE(eight->count, 8);
    EXPECT_GE(eight->count, 1);
  }
  // Unlike the one-bit image, a paletted image is refused for a count of 0 and for an unknown
  // method.
  EXPECT_EQ(RIPGetOptimizedPaletteRImage(paletted.get(), 0, 0), nullptr);
  EXPECT_EQ(RIPGetOptimizedPaletteRImage(paletted.get(), 3, 8), nullptr);
  // RGB, RGBA and gray images of the same colours give the same palettes.
  const int w = 300, h = 200;
  std::mt19937 rng(3);
  Bytes rgb(static_cast<size_t>(w) * h * 3), rgba(static_cast<size_t>(w) * h * 4),
      gray(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    // The largest value is 299 / 3 + 199 / 4 = 99 + 49 = 148, so the sum fits a byte and never
    // wraps.
    const uint8_t v = static_cast<uint8_t>((i % w) / 3 + (i / w) / 4);
    gray[i] = v;
    // Equal channels make the result independent of the channel order in memory.
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = v;
    rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = v;
    rgba[4 * i + 3] = 255;
  }
  TiledImagePtr a = NewImage(R_IMG_RGB24, w, h), b = NewImage(R_IMG_RGBA32, w, h),
                c = NewImage(R_IMG_GRAY8, w, h);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(a.get(), rgb));
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(b.get(), rgba));
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(c.get(), gray));
  for (unsigned kind : {0u, 1u, 2u}) {
    PalettePtr pa(RIPGetOptimizedPaletteRImage(a.get(), kind, 16));
    PalettePtr pb(RIPGetOptimizedPaletteRImage(b.get(), kind, 16));
    PalettePtr pc(RIPGetOptimizedPaletteRImage(c.get(), kind, 16));
    ASSERT_NE(pa, nullptr);
    // The lists are compared in order, so the same colours in another sequence would fail.
    EXPECT_EQ(EntriesOf(pa.get()), EntriesOf(pb.get())) << kind;
    EXPECT_EQ(EntriesOf(pa.get()), EntriesOf(pc.get())) << kind;
    // The same from the image's pixels handed over by a host.
    std::vector<Rgb> pixels;
    // The host passes the 60000 pixels as one row, so image shape and tiling must not affect the
    // palette.
    for (size_t i = 0; i < gray.size(); ++i) pixels.push_back({gray[i], gray[i], gray[i]});
    EXPECT_EQ(EntriesOf(pa.get()), FromSource(pixels, kind, 16)) << kind;
  }
  // Solid tiles count their pixels.
  CLR_COLORSPEC blue = CLR_COLORSPEC::MakeRGB(0, 0, 255);
  // Only the fill colour is given and no pixels are written.
  TiledImagePtr solid = NewImage(R_IMG_RGB24, 400, 300, &blue);
  for (unsigned kind : {0u, 1u, 2u}) {
    PalettePtr pal(RIPGetOptimizedPaletteRImage(solid.get(), kind, 4));
    ASSERT_NE(pal, nullptr);
    ASSERT_EQ(pal->count, 1);
    // Full blue is exact for each method: cell 31 scales to 31 * 255 / 31 = 255, and the octree
    // keeps colours as they are.
    EXPECT_EQ(std::get<2>(EntriesOf(pal.get())[0]), 255);
  }
  RIPDestroyPalette(sixteen);
}

TEST_P(OptimizedPaletteImageTest, ChainedImagesCountTogether) {
  CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
  CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(100);
  TiledImagePtr first = NewImage(R_IMG_RGB24, 100, 100, &red);
  TiledImagePtr second = NewImage(R_IMG_GRAY8, 100, 100, &gray);
  TiledImagePtr skipped = NewImage(R_IMG_RGB24, 100, 100);
  ROPTPALIMAGE links[3] = {};
  links[0] = {first.get(), nullptr, 1, &links[1]};
  // The third field is 0 here, so this image is left out, yet its link still leads on to the last
  // one. A chain cut short at this point would lose the gray entry.
  links[1] = {skipped.get(), nullptr, 0, &links[2]};
  links[2] = {second.get(), nullptr, 1, nullptr};
  const CLR_COLORSPEC weight = CLR_COLORSPEC::MakeRGB(128, 128, 128);
  for (unsigned kind : {0u, 1u}) {
    PalettePtr pal(RIPGetWeighedPaletteRImage(first.get(), kind, 8, 1, &weight, 100, 100, 100, 0,
                                              reinterpret_cast<unsigned char*>(links), 0,
                                              ColorSystem::ColorContext()));
    ASSERT_NE(pal, nullptr) << kind;
    const Entries got = EntriesOf(pal.get());
    ASSERT_EQ(got.size(), 2u) << kind;
    // Median cut puts the heavier key first: gray 100 becomes 99 with key 9900, ahead of red with
    // 30 * 255 = 7650. The octree lists in reverse, so red, in child 1 at the top level, precedes
    // gray, in child 0.
    EXPECT_EQ(std::get<0>(got[0]), kind == 0 ? 99 : 255);
  }
  // Popularity takes no chain.
  EXPECT_EQ(RIPGetWeighedPaletteRImage(first.get(), 2, 8, 1, &weight, 100, 100, 100, 0,
                                       reinterpret_cast<unsigned char*>(links), 0,
                                       ColorSystem::ColorContext()),
            nullptr);
}

// Runs only the TEST_P cases with parameters; the plain TEST cases above need no instantiation.
QMKRIP_INSTANTIATE_TILED_SHARED(OptimizedPaletteImageTest);

}  // namespace
