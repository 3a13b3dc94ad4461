// The values every sink must give: the blend rules, the alpha rules of RGBA
// and BGRA, overprinting, weights under alpha bytes, the hatch and the dots,
// dotted lines, the factory and its initial colours, the record appenders.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/grid_image.h"
#include "common/library_session.h"
#include "core/startup/tables.h"
#include "rasterizer/sinks/pixel_rules.h"
#include "rasterizer/sinks/rip_bitmap_t.h"
#include "tests/rasterizer/sinks/sink_test_util.h"

namespace {

using qmkrip_test::TiledImagePtr;
using namespace sink_test;

// The images made here are one buffer, so tiles[0][0].data holds the whole picture and the helpers
// reach a pixel by plain arithmetic. They would be wrong on an image split into several tiles.
// Coordinates are not checked, so callers must stay inside the image.
class SinkValuesTest : public qmkrip_test::LibraryTest {
 protected:
  // A one-buffer image of `type`, every byte `fill`.
  TiledImagePtr Image(uint32_t type, int32_t w, int32_t h, uint8_t fill = 0) {
    TiledImagePtr image(RIPCreateImageEx2(type, w, h, 3780, 3780, 2, nullptr, nullptr));
    EXPECT_NE(image, nullptr);
    // The check above does not end the test, so a failed creation still has to be kept away from
    // the memset.
    if (image != nullptr) {
      std::memset(image->tiles[0][0].data, fill, size_t(image->bytesPerLine) * h);
    }
    return image;
  }
  // Row 0 comes first in the buffer. The column step is the pixel size in bytes, for example 3 for
  // 24 bits.
  static uint8_t* Px(_RIMAGE* image, int32_t x, int32_t y) {
    return image->tiles[0][0].data + size_t(y) * image->bytesPerLine +
           size_t(x) * (image->bitsPerPlane / 8);
  }
  static std::vector<uint8_t> Get(_RIMAGE* image, int32_t x, int32_t y) {
    const int bytes = image->bitsPerPlane / 8;
    return std::vector<uint8_t>(Px(image, x, y), Px(image, x, y) + bytes);
  }
  // Copies as many bytes as `v` holds, so it must hold exactly one pixel; a longer vector runs
  // into the next one.
  static void Set(_RIMAGE* image, int32_t x, int32_t y, std::vector<uint8_t> v) {
    std::memcpy(Px(image, x, y), v.data(), v.size());
  }
  // Attaches a one-buffer alpha image of one row holding `bytes` at (x, y).
  void AttachAlphaRow(_RIMAGE* image, int32_t x, int32_t y, const std::vector<uint8_t>& bytes) {
    TiledImagePtr alpha = Image(R_IMG_SOFTMASK, int32_t(bytes.size()), 1);
    std::memcpy(alpha->tiles[0][0].data, bytes.data(), bytes.size());
    // The right edge is inclusive: five bytes at x = 3 cover columns 3 to 7. Top and bottom are
    // the same row.
    const RECT rect{x, y, x + int32_t(bytes.size()) - 1, y};
    // Releasing the pointer hands the alpha image to `image`, so the caller has nothing to free.
    RIPSetAlpha(nullptr, nullptr, image, alpha.release(), &rect);
  }
};

// First fixes the one-pixel rule by two values and by its end points for all 65536 pairs of
// destination and colour, then uses that rule as the yardstick for the run kernels. A kernel that
// rounds differently from the single-pixel path would make the same coverage look different
// depending on the record kind.
TEST_F(SinkValuesTest, BlendRuleMatchesTheTable) {
  EXPECT_EQ(sinks::BlendByte(0, 255, 128), 128);
  // The exact value is 200 + 55 * 128 / 255 = 227.6, so the rule rounds to nearest; truncation
  // would give 227.
  EXPECT_EQ(sinks::BlendByte(200, 255, 128), 228);
  for (uint32_t d = 0; d < 256; ++d) {
    for (uint32_t c = 0; c < 256; ++c) {
      ASSERT_EQ(sinks::BlendByte(d, c, 0), d);
      ASSERT_EQ(sinks::BlendByte(d, c, 255), c);
    }
  }
  // The run kernels equal the one-pixel rule byte for byte.
  std::mt19937 rng(5);
  // The lengths include 15, 16 and 17, so a kernel that works in blocks of 16 meets a short tail,
  // no tail and a tail of one.
  for (int n : {1, 7, 15, 16, 17, 40, 100}) {
    std::vector<uint8_t> w(n), d1(n), d3(3 * n), d4(4 * n);
    // At least about a third of the weights are 0, so runs contain pixels that must stay as they
    // are, next to pixels that change.
    for (auto& b : w) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
    for (auto* v : {&d1, &d3, &d4})
      for (auto& b : *v) b = static_cast<uint8_t>(rng());
    const uint8_t c[4] = {17, 250, 3, 99};
    // The e vectors collect the expected result of varying weights. The four-byte data needs a
    // second pair of copies, because PlainRule<4> and AlphaRule start from the same bytes but
    // treat the fourth one differently.
    std::vector<uint8_t> e1 = d1, e3 = d3, e4 = d4, e4a = d4, d4a = d4;
    for (int i = 0; i < n; ++i) {
      sinks::ByteRule::Blend(&e1[i], c, w[i]);
      sinks::PlainRule<3>::Blend(&e3[3 * i], c, w[i]);
      sinks::PlainRule<4>::Blend(&e4[4 * i], c, w[i]);
      sinks::AlphaRule::Blend(&e4a[4 * i], c, w[i]);
    }
    for (uint32_t a : {1u, 77u, 128u, 254u, 255u}) {
      // Fresh copies for each weight: k goes through the constant-weight kernel, m through the
      // one-pixel rule. This must come before the BlendRun calls below, which overwrite d1, d3 and
      // d4 in place.
      std::vector<uint8_t> k1 = d1, k3 = d3, k4 = d4, k4a = d4, m1 = d1, m3 = d3, m4 = d4, m4a = d4;
      for (int i = 0; i < n; ++i) {
        sinks::ByteRule::Blend(&m1[i], c, a);
        sinks::PlainRule<3>::Blend(&m3[3 * i], c, a);
        sinks::PlainRule<4>::Blend(&m4[4 * i], c, a);
        sinks::AlphaRule::Blend(&m4a[4 * i], c, a);
      }
      sinks::ByteRule::BlendConstRun(k1.data(), n, c, a);
      sinks::PlainRule<3>::BlendConstRun(k3.data(), n, c, a);
      sinks::PlainRule<4>::BlendConstRun(k4.data(), n, c, a);
      sinks::AlphaRule::BlendConstRun(k4a.data(), n, c, a);
      EXPECT_EQ(k1, m1) << n << " " << a;
      EXPECT_EQ(k3, m3) << n << " " << a;
      EXPECT_EQ(k4, m4) << n << " " << a;
      EXPECT_EQ(k4a, m4a) << n << " " << a;
    }
    sinks::ByteRule::BlendRun(d1.data(), w.data(), n, c);
    sinks::PlainRule<3>::BlendRun(d3.data(), w.data(), n, c);
    sinks::PlainRule<4>::BlendRun(d4.data(), w.data(), n, c);
    sinks::AlphaRule::BlendRun(d4a.data(), w.data(), n, c);
    EXPECT_EQ(d1, e1) << n;
    EXPECT_EQ(d3, e3) << n;
    EXPECT_EQ(d4, e4) << n;
    EXPECT_EQ(d4a, e4a) << n;
  }
}

// Spot images drop the fraction of the change, where gray images round. From 100 toward 0 at 128
// the change is -50.2, cut to -50, which gives 50. From 10 toward 9 at weight 1 it is below one
// step, so nothing changes. The last case tells the two rules apart: +27.6 is cut to 27, giving
// 227, while BlendByte gives 228.
TEST_F(SinkValuesTest, SpotBlendTruncatesTowardTheDestination) {
  struct Case {
    uint8_t d, c, a, spot;
  };
  const Case cases[] = {{100, 0, 128, 50}, {100, 200, 128, 150}, {128, 0, 255, 0},
                        {10, 9, 1, 10},    {255, 0, 128, 127},   {200, 255, 128, 227}};
  for (const Case& k : cases) {
    // Both types hold one byte per pixel and get the same inputs, so a difference can only come
    // from the blend rule of the type.
    for (uint32_t type : {R_IMG_SPOT8, R_IMG_GRAY8}) {
      TiledImagePtr image = Image(type, 4, 4, k.d);
      SinkPtr sink(CreateRIPBitmap(image.get(), nullptr));
      sink->SetColor(CLR_COLORSPEC::MakeGRAY(k.c));
      PushCoveragePixel(sink.get(), 1, 2, k.a);
      sink->FlushCoveragePixels();
      EXPECT_EQ(*Px(image.get(), 1, 2),
                type == R_IMG_SPOT8 ? k.spot : sinks::BlendByte(k.d, k.c, k.a))
          << int(k.d) << " " << int(k.c) << " " << int(k.a) << " type " << type;
    }
  }
}

// The fourth byte depends on how a pixel is written. A blend sets it to 255 whatever the colour's
// alpha, a solid write copies the colour's 77, and weight 0 leaves it at 40.
TEST_F(SinkValuesTest, RgbaAndBgraBlendsSetAlphaSolidWritesCopyIt) {
  for (uint32_t type : {R_IMG_RGBA32, R_IMG_BGRA32}) {
    TiledImagePtr image = Image(type, 8, 8, 40);
    SinkPtr sink(CreateRIPBitmap(image.get(), nullptr));
    sink->SetColor(type == R_IMG_RGBA32 ? CLR_COLORSPEC::MakeRGBA(200, 100, 50, 77)
                                        : CLR_COLORSPEC::MakeBGRA(200, 100, 50, 77));
    // Both makers take their first three arguments in the same order, but BGRA stores them
    // reversed: the third argument, 50, becomes byte 0.
    const uint8_t c0 = type == R_IMG_RGBA32 ? 200 : 50, c2 = type == R_IMG_RGBA32 ? 50 : 200;
    PushCoveragePixel(sink.get(), 0, 0, 128);
    PushCoveragePixel(sink.get(), 1, 0, 255);  // blended as well
    PushCoveragePixel(sink.get(), 2, 0, 0);    // weight 0: untouched
    sink->FlushCoveragePixels();
    EXPECT_EQ(Get(image.get(), 0, 0),
              (std::vector<uint8_t>{sinks::BlendByte(40, c0, 128), sinks::BlendByte(40, 100, 128),
                                    sinks::BlendByte(40, c2, 128), 255}));
    // Weight 255 gives the exact colour bytes, but alpha is 255 and not 77, because coverage
    // pixels go through the blend even at full weight.
    EXPECT_EQ(Get(image.get(), 1, 0), (std::vector<uint8_t>{c0, 100, c2, 255}));
    EXPECT_EQ(Get(image.get(), 2, 0), (std::vector<uint8_t>{40, 40, 40, 40}));
    PushPixel(sink.get(), 0, 1);
    sink->FlushPixels();
    PushSpan(sink.get(), 0, 2, 3);
    sink->FlushSpans();
    // Unlike a coverage pixel, a coverage span at 255 counts as a solid write, so row 3 below has
    // alpha 77. Row 4 at 128 is a blend with alpha 255, and row 5 at 0 is untouched.
    QueueCoverageSpan(sink.get(), 0, 3, 255, 2);
    QueueCoverageSpan(sink.get(), 0, 4, 128, 2);
    QueueCoverageSpan(sink.get(), 0, 5, 0, 2);
    sink->FlushCoverageSpans();
    const std::vector<uint8_t> solid{c0, 100, c2, 77};
    EXPECT_EQ(Get(image.get(), 0, 1), solid);
    EXPECT_EQ(Get(image.get(), 2, 2), solid);
    EXPECT_EQ(Get(image.get(), 1, 3), solid);
    EXPECT_EQ(Get(image.get(), 1, 4)[3], 255);
    EXPECT_EQ(Get(image.get(), 1, 5), (std::vector<uint8_t>{40, 40, 40, 40}));
  }
}

TEST_F(SinkValuesTest, OverprintWritesOnlyTheColoursInks) {
  _RS* rs = RIPCreateRS();
  // The factory picks the sink type from the raster operation, so it must be set before the sink
  // is made.
  RIPSetROP(rs, RIPROP_OVERPRINT);
  TiledImagePtr image = Image(R_IMG_CMYK32, 8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) Set(image.get(), x, y, {10, 20, 30, 40});
  SinkPtr sink(CreateRIPBitmap(image.get(), rs));
  // The extra parentheses keep the commas of the template arguments from splitting the macro's
  // argument.
  ASSERT_NE((dynamic_cast<CRIPBitmapT<void*, 3, 37, 4>*>(sink.get())), nullptr);
  sink->SetColor(CLR_COLORSPEC::MakeCMYK255(0, 200, 0, 0));
  PushSpan(sink.get(), 0, 0, 2);
  sink->FlushSpans();
  // A zero ink in the colour means "leave this ink alone", not "write 0", so 10, 30 and 40
  // survive.
  EXPECT_EQ(Get(image.get(), 1, 0), (std::vector<uint8_t>{10, 200, 30, 40}));
  // a % 8 gives columns 1, 0 and 7, so each weight blends over a pixel not yet touched.
  for (int a : {1, 128, 255}) {
    PushCoveragePixel(sink.get(), a % 8, 1, a);
    sink->FlushCoveragePixels();
    const std::vector<uint8_t> got = Get(image.get(), a % 8, 1);
    EXPECT_EQ(got[0], 10);
    EXPECT_EQ(got[1], sinks::BlendByte(20, 200, a));
    EXPECT_EQ(got[2], 30);
    EXPECT_EQ(got[3], 40);
  }
  // Colour pixels overprint their own bytes.
  PushColorPixel(sink.get(), 3, 3, 0x00000A00u);  // (0, 10, 0, 0)
  sink->FlushColorPixels();
  // The second ink comes from the record, 10, and not from the sink's colour, 200. The record's
  // zero bytes leave the other inks as they were.
  EXPECT_EQ(Get(image.get(), 3, 3), (std::vector<uint8_t>{10, 10, 30, 40}));
  // Black over cyan.
  Set(image.get(), 4, 4, {255, 0, 0, 0});
  Set(image.get(), 5, 4, {255, 0, 0, 0});
  sink->SetColor(CLR_COLORSPEC::MakeCMYK255(0, 0, 0, 255));
  PushSpan(sink.get(), 4, 4, 1);
  sink->FlushSpans();
  QueueCoverageSpan(sink.get(), 5, 4, 128, 1);
  sink->FlushCoverageSpans();
  EXPECT_EQ(Get(image.get(), 4, 4), (std::vector<uint8_t>{255, 0, 0, 255}));
  // Black is blended from 0 toward 255 at 128, which gives 128, and the cyan below keeps its full
  // 255.
  EXPECT_EQ(Get(image.get(), 5, 4), (std::vector<uint8_t>{255, 0, 0, 128}));
  // FillRect writes all four inks.
  sink->SetColor(CLR_COLORSPEC::MakeCMYK255(0, 200, 0, 0));
  const RECT r{6, 7, 7, 6};
  EXPECT_EQ(sink->FillRect(&r), 1);
  // The zero inks are written here, so the earlier 10, 30 and 40 are gone. Filling ignores the
  // overprint rule even on the overprinting sink.
  EXPECT_EQ(Get(image.get(), 7, 7), (std::vector<uint8_t>{0, 200, 0, 0}));
  RIPDestroyRS(rs);
}

TEST_F(SinkValuesTest, WeightsUnderAlphaBytes) {
  // Alpha 0, 0, 128, 255, 255 under five pixels of row 2 from column 3.
  const std::vector<uint8_t> mask{0, 0, 128, 255, 255};
  // Runs one kind of record over the same five pixels and checks which of them changed.
  // `expectChanged` holds indexes from 0 to 4, not columns. `blended2` is the exact value for
  // pixel 2, the one with partial alpha, and is not looked at when pixel 2 is absent from the
  // list.
  const auto run = [&](const char* what, auto write, std::vector<int> expectChanged,
                       uint8_t blended2) {
    // A new image for each kind, with background 10, so no earlier record can hide a missing
    // write.
    TiledImagePtr image = Image(R_IMG_GRAY8, 10, 4, 10);
    AttachAlphaRow(image.get(), 3, 2, mask);
    SinkPtr sink(CreateRIPBitmap(image.get(), nullptr));
    sink->SetColor(CLR_COLORSPEC::MakeGRAY(250));
    // The hatch marks columns 5 and 6 of row 2, the dots start at column 5:
    // pixels 2 and 3 lie on the pattern, and only pixel 3 has alpha 255.
    sink->hatchRef = POINT{2, -1};
    sink->dottedRef = POINT{5, 0};
    write(sink.get());
    for (int i = 0; i < 5; ++i) {
      const uint8_t got = *Px(image.get(), 3 + i, 2);
      const bool changed =
          std::find(expectChanged.begin(), expectChanged.end(), i) != expectChanged.end();
      if (!changed) {
        EXPECT_EQ(got, 10) << what << " pixel " << i;
      } else if (i == 2) {
        EXPECT_EQ(got, blended2) << what << " pixel " << i;
      } else {
        EXPECT_NE(got, 10) << what << " pixel " << i;
      }
    }
  };
  run(
      "span",
      [](CRIPBitmap* s) {
        PushSpan(s, 3, 2, 5);
        s->FlushSpans();
      },
      {2, 3, 4}, sinks::BlendByte(10, 250, 128));
  run(
      "coverage span",
      [](CRIPBitmap* s) {
        // Coverage and alpha multiply, rounded down: pixel 2 gets 128 * 200 / 255 = 100. Pixels 3
        // and 4 have alpha 255 and keep the weight 200.
        QueueCoverageSpan(s, 3, 2, 200, 5);
        s->FlushCoverageSpans();
      },
      {2, 3, 4}, sinks::BlendByte(10, 250, 128 * 200 / 255));
  run(
      "pixels",
      [](CRIPBitmap* s) {
        for (int i = 0; i < 5; ++i) PushPixel(s, 3 + i, 2);
        s->FlushPixels();
      },
      {2, 3, 4}, sinks::BlendByte(10, 250, 128));
  run(
      "coverage pixels",
      [](CRIPBitmap* s) {
        for (int i = 0; i < 5; ++i) PushCoveragePixel(s, 3 + i, 2, 100);
        s->FlushCoveragePixels();
      },
      {2, 3, 4}, sinks::BlendByte(10, 250, 128 * 100 / 255));
  run(
      "hatch",
      [](CRIPBitmap* s) {
        // Pixel 2 is on the pattern but has alpha 128, and it is not marked. Hatches do not blend:
        // a pixel is written whole at alpha 255 or not at all.
        PushHatchSpan(s, 3, 2, 5);
        s->FlushHatchSpans();
      },
      {3}, 10);
  run(
      "dotted",
      [](CRIPBitmap* s) {
        // The line ends on column 7, so it passes over all five pixels. Pixel 2 is on a dot and is
        // left out for its alpha, as with the hatch.
        EXPECT_EQ(s->DrawDottedLine({3, 2}, {7, 2}), 1);
      },
      {3}, 10);
}

// One span meets stretches of hidden, solid and partly covered pixels, so it has to change its way
// of writing in mid-run and keep mask and destination in step.
TEST_F(SinkValuesTest, SpanOverMaskRuns) {
  const std::vector<uint8_t> mask{0, 0, 255, 255, 255, 100, 0};
  TiledImagePtr image = Image(R_IMG_RGB24, 12, 3, 10);
  AttachAlphaRow(image.get(), 2, 1, mask);
  SinkPtr sink(CreateRIPBitmap(image.get(), nullptr));
  sink->SetColor(CLR_COLORSPEC::MakeRGB(30, 60, 90));
  PushSpan(sink.get(), 2, 1, 7);
  sink->FlushSpans();
  // RGB24 keeps its bytes in reverse order, so the colour (30, 60, 90) is stored as 90, 60, 30.
  const std::vector<uint8_t> keep{10, 10, 10}, solid{90, 60, 30};
  const std::vector<uint8_t> blend{sinks::BlendByte(10, 90, 100), sinks::BlendByte(10, 60, 100),
                                   sinks::BlendByte(10, 30, 100)};
  const std::vector<std::vector<uint8_t>> want{keep, keep, solid, solid, solid, blend, keep};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Get(image.get(), 2 + i, 1), want[i]) << i;
  // Coverage 200: a = 200 over 255, floor(128 * 200 / 255) = 100 over 128.
  EXPECT_EQ(128 * 200 / 255, 100);
  TiledImagePtr gray = Image(R_IMG_GRAY8, 4, 1, 0);
  AttachAlphaRow(gray.get(), 0, 0, {255, 128});
  SinkPtr g(CreateRIPBitmap(gray.get(), nullptr));
  g->SetColor(CLR_COLORSPEC::MakeGRAY(255));
  QueueCoverageSpan(g.get(), 0, 0, 200, 2);
  g->FlushCoverageSpans();
  EXPECT_EQ(*Px(gray.get(), 0, 0), sinks::BlendByte(0, 255, 200));
  EXPECT_EQ(*Px(gray.get(), 1, 0), sinks::BlendByte(0, 255, 100));
}

TEST_F(SinkValuesTest, HatchPatternFromItsReferencePoint) {
  const int32_t w = 20, h = 12;
  // Draws one full hatch row on a new image and returns the marked columns. A negative ref.y is
  // this test's signal to keep the sink's default reference. No colour is set, since a gray sink
  // starts at 255, which is what the scan looks for.
  const auto marked = [&](POINT ref, int32_t row) {
    TiledImagePtr image = Image(R_IMG_GRAY8, w, h, 0);
    SinkPtr sink(CreateRIPBitmap(image.get(), nullptr));
    if (ref.y >= 0) sink->hatchRef = ref;
    EXPECT_EQ(sink->hatchRef.y, ref.y >= 0 ? ref.y : h);
    PushHatchSpan(sink.get(), 0, row, w);
    sink->FlushHatchSpans();
    std::vector<int> columns;
    for (int x = 0; x < w; ++x)
      if (*Px(image.get(), x, row) == 255) columns.push_back(x);
    return columns;
  };
  // The expected columns fit two crossing diagonals that repeat every 8 pixels: with dx and dy
  // counted from the reference, dx = dy and dx = 7 - dy, both modulo 8. Row 0 gives 0 and 7, row 3
  // gives 3 and 4, and row 4 gives the same two the other way round.
  EXPECT_EQ(marked({0, 0}, 0), (std::vector<int>{0, 7, 8, 15, 16}));
  EXPECT_EQ(marked({0, 0}, 3), (std::vector<int>{3, 4, 11, 12, 19}));
  EXPECT_EQ(marked({0, 0}, 4), (std::vector<int>{3, 4, 11, 12, 19}));
  EXPECT_EQ(marked({0, 0}, 8), marked({0, 0}, 0));
  // The default reference lies one row above the image, so the top row has dy = -1, which is 7
  // modulo 8 and gives columns 7 and 0 again. Negative offsets must wrap, not mirror.
  EXPECT_EQ(marked({0, -1}, h - 1), (std::vector<int>{0, 7, 8, 15, 16}));  // default (0, h)
}

// A dot is written where (phase + i) & 3 is below 2. Phase 1 starts on the second dot of a pair,
// so i = 0 is on, 1 and 2 are off, and 3 is on. Phase -1 acts like 3: the first pixel is off and
// the next two are on.
TEST_F(SinkValuesTest, DotRunPhases) {
  struct Case {
    int phase, count;
    std::vector<int> written;
  };
  const Case cases[] = {
      {0, 6, {0, 1, 4, 5}}, {1, 4, {0, 3}}, {3, 1, {}}, {-1, 1, {}}, {-1, 4, {1, 2}}};
  for (const Case& c : cases) {
    TiledImagePtr image = Image(R_IMG_GRAY8, 8, 1, 0);
    SinkPtr sink(CreateRIPBitmap(image.get(), nullptr));
    auto* typed = dynamic_cast<CRIPBitmapT<void*, 5, 0, 1>*>(sink.get());
    ASSERT_NE(typed, nullptr);
    typed->DotRun(Px(image.get(), 0, 0), c.phase, c.count, 1);
    std::vector<int> written;
    for (int x = 0; x < 8; ++x)
      if (*Px(image.get(), x, 0) != 0) written.push_back(x);
    EXPECT_EQ(written, c.written) << c.phase << " " << c.count;
  }
}

TEST_F(SinkValuesTest, DottedLinesAreClipped) {
  TiledImagePtr image = Image(R_IMG_GRAY8, 16, 16, 0);
  SinkPtr sink(CreateRIPBitmap(image.get(), nullptr));
  sink->dottedRef = POINT{0, 0};
  // Lists the pixels row by row and then clears the buffer, so each call reports what was drawn
  // since the last one.
  const auto written = [&] {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        if (*Px(image.get(), x, y) != 0) out.emplace_back(x, y);
    std::memset(image->tiles[0][0].data, 0, size_t(image->bytesPerLine) * 16);
    return out;
  };
  EXPECT_EQ(sink->DrawDottedLine({5, 7}, {5, 7}), 1);
  const auto one = written();
  // A line of one point may be on or off the pattern: 5 & 3 = 1 is on along the row, 7 & 3 = 3 is
  // off along the column. Both are accepted, as long as no other pixel is touched.
  EXPECT_LE(one.size(), 1u);
  for (const auto& p : one) EXPECT_EQ(p, std::make_pair(5, 7));
  EXPECT_EQ(sink->DrawDottedLine({0, 0}, {10, 10}), 1);  // vertical: column 0, rows 0 .. 10
  EXPECT_EQ(written(),
            (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 4}, {0, 5}, {0, 8}, {0, 9}}));
  RECT clip{4, 12, 12, 4};
  // The clip is set on the image after the sink was made and must still apply to the lines below.
  // Its edges are inclusive.
  RIPSetClipRect(nullptr, image.get(), &clip);
  // Row 2 and column 2 both lie outside the clip. A line clipped away completely still returns 1.
  EXPECT_EQ(sink->DrawDottedLine({0, 2}, {15, 2}), 1);
  EXPECT_EQ(sink->DrawDottedLine({2, 0}, {2, 15}), 1);
  EXPECT_TRUE(written().empty());
  EXPECT_EQ(sink->DrawDottedLine({-100, 6}, {100, 6}), 1);  // clipped to columns 4 .. 12
  // The dots keep their phase from dottedRef after clipping: columns 4, 5, 8, 9 and 12 are those
  // where x & 3 is below 2.
  EXPECT_EQ(written(), (std::vector<std::pair<int, int>>{{4, 6}, {5, 6}, {8, 6}, {9, 6}, {12, 6}}));
}

// The sink type follows from the pixel type, the kind of memory and the raster operation. Where no
// sink fits, the factory returns null, so callers must test the result.
TEST_F(SinkValuesTest, FactoryTable) {
  EXPECT_EQ(CreateRIPBitmap(nullptr, nullptr), nullptr);
  TiledImagePtr bw(RIPCreateImageEx2(R_IMG_BW1, 64, 64, 3780, 3780, 2, nullptr, nullptr));
  ASSERT_NE(bw, nullptr);
  EXPECT_EQ(CreateRIPBitmap(bw.get(), nullptr), nullptr) << "type 6 has no sink";
  TiledImagePtr header(RIPCreateImageHeader(R_IMG_GRAY8, 64, 64, 3780, 3780, nullptr));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(CreateRIPBitmap(header.get(), nullptr), nullptr) << "no pixel memory, no sink";

  TiledImagePtr cmyk = Image(R_IMG_CMYK32, 8, 8);
  // The one-buffer types below are expected only for this kind of memory, so the test stops if the
  // image was made differently.
  ASSERT_EQ(cmyk->memType, R_MEM_OWNED_BUFFER);
  SinkPtr plain(CreateRIPBitmap(cmyk.get(), nullptr));
  EXPECT_NE((dynamic_cast<CRIPBitmapT<void*, 3, 0, 4>*>(plain.get())), nullptr);
  SinkPtr op = MakeSink(cmyk.get(), RIPROP_OVERPRINT);
  EXPECT_NE((dynamic_cast<CRIPBitmapT<void*, 3, 37, 4>*>(op.get())), nullptr);
  EXPECT_FALSE(IsTiledSink(op.get()));

  for (int32_t memType : {R_MEM_TILED, R_MEM_SHARED_TILES}) {
    qmkrip_test::GridImage grid(R_IMG_GRAY8, 8, 64, 64, 16, 16, 16);
    // The same grid is passed off as either kind of tiled memory, and both must lead to the tiled
    // sink.
    grid.get()->memType = memType;
    SinkPtr tiled(CreateRIPBitmap(grid.get(), nullptr));
    EXPECT_NE(dynamic_cast<CRIPTiledGrayBitmap*>(tiled.get()), nullptr) << memType;
  }

  struct Initial {
    uint32_t type;
    std::vector<uint8_t> bytes;
  };
  const Initial initial[] = {{R_IMG_RGB24, {0, 0, 0}}, {R_IMG_CMYK32, {0, 0, 0, 255}},
                             {R_IMG_GRAY8, {255}},     {R_IMG_RGBA32, {0, 0, 0, 255}},
                             {R_IMG_SPOT8, {255}},     {R_IMG_BGRA32, {0, 0, 0, 255}},
                             {R_IMG_SOFTMASK, {255}}};
  for (const Initial& k : initial) {
    TiledImagePtr image = Image(k.type, 4, 4);
    SinkPtr sink(CreateRIPBitmap(image.get(), nullptr));
    ASSERT_NE(sink, nullptr) << k.type;
    EXPECT_EQ(sink->image, image.get());
    EXPECT_EQ(sink->count, 0);
    EXPECT_EQ(sink->hatchRef.y, 4);
    EXPECT_EQ(sink->dottedRef.y, 4);
    // The colour is stored as repeated pixels. 12 is a multiple of 1, 3 and 4, so whole pixels of
    // every size fit and the modulo walks the pattern.
    for (size_t i = 0; i < 12; ++i)
      EXPECT_EQ(sink->colour[i], k.bytes[i % k.bytes.size()]) << k.type;
  }
}

TEST_F(SinkValuesTest, CmykColoursOfTypesTwoAndTwenty) {
  TiledImagePtr image = Image(R_IMG_CMYK32, 4, 4);
  SinkPtr sink(CreateRIPBitmap(image.get(), nullptr));
  sink->SetColor(CLR_COLORSPEC::MakeCMYK(1, 2, 3, 4));
  EXPECT_EQ(std::vector<uint8_t>(sink->colour, sink->colour + 4),
            (std::vector<uint8_t>{1, 2, 3, 4}));
  // Percentages are scaled to bytes and rounded: 50 gives 127.5, stored as 128, and 20 gives 51.
  // MakeCMYK above stores its values unscaled.
  sink->SetColor(CLR_COLORSPEC::MakeCMYKPercent(100, 50, 0, 20));
  EXPECT_EQ(std::vector<uint8_t>(sink->colour, sink->colour + 8),
            (std::vector<uint8_t>{255, 128, 0, 51, 255, 128, 0, 51}));
}

// FillRect paints exactly the stored colour bytes on every sink type, over
// the whole image for a null rectangle.
TEST_F(SinkValuesTest, FillRectGivesBackTheStoredColour) {
  std::mt19937 rng(9);
  for (const SinkCase& c : AllSinkCases()) {
    TiledImagePtr image = Image(c.type, 9, 7, 3);
    SinkPtr sink = MakeSink(image.get(), c.rop);
    for (int round = 0; round < 4; ++round) {
      sink->SetColor(RandomColour(c.type, rng));
      // The wanted bytes are read back from the sink after SetColor, so this checks the fill and
      // not the colour conversion.
      const std::vector<uint8_t> want(sink->colour, sink->colour + c.bytes);
      const RECT r{2, 5, 6, 1};
      // Even rounds fill the whole image, odd rounds the rectangle of columns 2 to 6 and rows 1 to
      // 5. Pixel (4, 3) is inside both and is checked each time; the far corner (8, 6) is checked
      // only after a whole fill.
      EXPECT_EQ(sink->FillRect(round % 2 ? &r : nullptr), 1);
      EXPECT_EQ(Get(image.get(), 4, 3), want) << c.type;
      if (round % 2 == 0) { EXPECT_EQ(Get(image.get(), 8, 6), want) << c.type; }
    }
  }
}

// An appender flushes when the new record does not fit, not when the last place is taken. A full
// buffer therefore stays pending until the next push or an explicit flush. Coverage pixels fit 42
// to a buffer and coverage spans 32.
TEST_F(SinkValuesTest, AppendersFlushWhenTheBufferIsFull) {
  TiledImagePtr image = Image(R_IMG_GRAY8, 64, 64);
  SinkPtr sink(CreateRIPBitmap(image.get(), nullptr));
  sink->FlushSpans();  // empty: nothing written
  EXPECT_EQ(sink->count, 0);
  for (int i = 0; i < 42; ++i) PushCoveragePixel(sink.get(), i, 0, 255);
  EXPECT_EQ(sink->count, 42);
  EXPECT_EQ(*Px(image.get(), 0, 0), 0) << "nothing written before the buffer is full";
  PushCoveragePixel(sink.get(), 42, 0, 255);
  // The 43rd record forced out the first 42 and is now the only one waiting.
  EXPECT_EQ(sink->count, 1);
  EXPECT_EQ(*Px(image.get(), 41, 0), 255);
  sink->FlushCoveragePixels();
  for (int i = 0; i < 40; ++i) PushCoveragePixel(sink.get(), i, 1, 1);
  PushCoveragePixelPair(sink.get(), 40, 1, 300, 41, 1, 2);  // 300 & 255 = 44
  EXPECT_EQ(sink->count, 42);
  // The buffer is full again, so the flush comes first and both halves of the pair go into the
  // empty buffer.
  PushCoveragePixelPair(sink.get(), 42, 1, 3, 43, 1, 4);
  EXPECT_EQ(sink->count, 2);
  EXPECT_EQ(sink->PendingPixels()[1].value, 4);
  EXPECT_EQ(*Px(image.get(), 40, 1), sinks::BlendByte(0, 255, 44));
  // Drops the two waiting pixels without drawing them. The record kinds share `count`, so the
  // spans below would otherwise not start from an empty buffer.
  sink->DiscardPending();
  for (int i = 0; i < 32; ++i) QueueCoverageSpan(sink.get(), 0, 2 + i, 255, 1);
  EXPECT_EQ(sink->count, 32);
  QueueCoverageSpan(sink.get(), 0, 40, 255, 1);
  EXPECT_EQ(sink->count, 1);
  EXPECT_EQ(sink->PendingCoverageSpans()[0].y, 40);
}

TEST(CountEqualBytesTest, LeadingRunOfTheFirstByte) {
  std::vector<uint8_t> bytes(100, 7);
  // A length of 0 still returns 1, so a caller cannot use the result to detect an empty run.
  EXPECT_EQ(CountEqualBytes(bytes.data(), 0), 1);
  EXPECT_EQ(CountEqualBytes(bytes.data(), 1), 1);
  EXPECT_EQ(CountEqualBytes(bytes.data(), 100), 100);
  for (unsigned at : {1u, 3u, 15u, 16u, 17u, 31u, 64u, 99u}) {
    std::vector<uint8_t> b(100, 7);
    b[at] = 8;
    // The odd byte is just past the length, then the last one inside it, then well inside in most
    // cases. The count must stop at whichever comes first, the length or the odd byte: with `at` =
    // 16, lengths 16, 17 and 100 all give 16.
    for (unsigned n : {at, at + 1, 100u}) {
      EXPECT_EQ(CountEqualBytes(b.data(), n), static_cast<int>(std::min(at, n))) << at << " " << n;
    }
  }
}

TEST_F(SinkValuesTest, FourBytePixelFunctions) {
  uint8_t d[4] = {10, 20, 30, 40};
  const uint8_t c[4] = {0, 200, 0, 0};
  OverprintPixel4(d, c);
  EXPECT_EQ(std::vector<uint8_t>(d, d + 4), (std::vector<uint8_t>{10, 200, 30, 40}));
  uint8_t e[4] = {10, 20, 30, 40};
  // The blending functions take the weight first, unlike OverprintPixel4, which starts with the
  // destination.
  OverprintBlendPixel4(128, e, c);
  EXPECT_EQ(std::vector<uint8_t>(e, e + 4),
            (std::vector<uint8_t>{10, sinks::BlendByte(20, 200, 128), 30, 40}));
  uint8_t f[4] = {0, 200, 255, 100};
  const uint8_t g[4] = {255, 200, 0, 50};
  // Without overprinting a zero in the source counts as a colour: 255 is blended toward 0 here,
  // where the overprinting version would keep it. Equal bytes, 200 over 200, stay as they are.
  BlendPixel4(128, f, g);
  EXPECT_EQ(std::vector<uint8_t>(f, f + 4),
            (std::vector<uint8_t>{128, 200, sinks::BlendByte(255, 0, 128),
                                  sinks::BlendByte(100, 50, 128)}));
}

}  // namespace
