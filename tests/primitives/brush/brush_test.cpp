// Effect brushes: tip shapes, dabs near the source's and destination's
// edges, destinations of other types, and refused brushes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/effect_brush.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "tests/primitives/prim_test_util.h"

namespace {

using prim_test::At;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;

struct Seen {
  RECT rect{};
  POINT tipPoint{};
  int calls = 0;
  int answer = 1;
};

// Fills the tip region with white (or the destination type's maximum).
int Whiten(_RIMAGE*, const RECT* rect, _RIMAGE* tip, const POINT* at, unsigned char* data) {
  auto* seen = reinterpret_cast<Seen*>(data);
  seen->rect = *rect;
  seen->tipPoint = *at;
  ++seen->calls;
  std::vector<uint8_t> px = ReadImagePixels(tip);
  std::fill(px.begin(), px.end(), 0xFF);
  qmkrip_test::WriteImagePixels(tip, px);
  return seen->answer;
}

int Painted(_RIMAGE* image) {
  int n = 0;
  for (uint8_t v : ReadImagePixels(image)) n += v != 0;
  return n;
}

class BrushTest : public qmkrip_test::TiledTest {};

TEST_P(BrushTest, TipsAndDabs) {
  EXPECT_EQ(RIPCreateEffectBrush(0, 0, 100, 0, nullptr, nullptr, Whiten), nullptr);
  Seen seen;
  _REFFECTBRUSH* round = RIPCreateEffectBrush(21, 0, 100, 0, nullptr,
                                              reinterpret_cast<unsigned char*>(&seen), Whiten);
  ASSERT_NE(round, nullptr);
  EXPECT_EQ(round->tip->width, 21);
  EXPECT_EQ(round->tip->height, 21);
  auto rs = prim_test::NewRs();
  RIPSetEffectBrush(rs.get(), round);  // the render state owns it now
  CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
  TiledImagePtr src = NewImage(R_IMG_GRAY8, 300, 300, &black);
  TiledImagePtr dst = NewImage(R_IMG_GRAY8, 300, 300, &black);
  ASSERT_EQ(RIPDrawEffectBrushAt(rs.get(), dst.get(), 150, 150, nullptr, src.get(), 100, 100), 1);
  EXPECT_EQ(seen.tipPoint.x, 0);
  const std::vector<uint8_t> px = ReadImagePixels(dst.get());
  EXPECT_EQ(At(px, 300, 150, 150), 255);
  EXPECT_EQ(At(px, 300, 140, 140), 0);  // outside the round shape
  const int disc = Painted(dst.get());
  EXPECT_GT(disc, 250);
  EXPECT_LT(disc, 21 * 21);
  // Near the source's edge: a smaller rectangle and a moved tip point.
  ASSERT_EQ(RIPDrawEffectBrushAt(rs.get(), dst.get(), 50, 50, nullptr, src.get(), 3, 5), 1);
  EXPECT_EQ(seen.rect.left, 0);
  EXPECT_EQ(seen.tipPoint.x, 7);
  EXPECT_EQ(seen.tipPoint.y, 5);
  // Near the destination's edge: only the inside part.
  TiledImagePtr edge = NewImage(R_IMG_GRAY8, 300, 300, &black);
  ASSERT_EQ(RIPDrawEffectBrushAt(rs.get(), edge.get(), 0, 0, nullptr, src.get(), 100, 100), 1);
  EXPECT_GT(Painted(edge.get()), 0);
  EXPECT_LT(Painted(edge.get()), disc / 3);
  // A callback answering 0: the dab gives 0 and copies nothing.
  seen.answer = 0;
  TiledImagePtr none = NewImage(R_IMG_GRAY8, 300, 300, &black);
  EXPECT_EQ(RIPDrawEffectBrushAt(rs.get(), none.get(), 150, 150, nullptr, src.get(), 100, 100), 0);
  EXPECT_EQ(Painted(none.get()), 0);
  seen.answer = 1;
  // Destinations of other types, the 16-bit and paletted ones included.
  for (uint32_t type : {R_IMG_RGB24, R_IMG_RGB48, R_IMG_CMYK64, R_IMG_CMYK32}) {
    TiledImagePtr other = NewImage(type, 200, 200);
    ASSERT_NE(other, nullptr);
    RIPMemsetData(other.get(), 0);
    ASSERT_EQ(RIPDrawEffectBrushAt(rs.get(), other.get(), 100, 100, nullptr, src.get(), 100, 100), 1)
        << type;
    EXPECT_GT(Painted(other.get()), 0) << type;
  }
  __RPALETTE* pal = RIPCreatePalette(2, 16);
  _RIMAGE* paletted = RIPCreatePalettedImageEx2(pal, 100, 100, 8, 1, 0, 0, 2, nullptr, nullptr);
  ASSERT_NE(paletted, nullptr);
  EXPECT_EQ(RIPDrawEffectBrushAt(rs.get(), paletted, 50, 50, nullptr, src.get(), 100, 100), 1);
  RIPDestroyImage(paletted);
  RIPDestroyPalette(pal);
  // Tall aspect: cut at the top and bottom rows; shape 3: copies nothing.
  _REFFECTBRUSH* tall = RIPCreateEffectBrush(11, 0, 300, 0, nullptr, nullptr, Whiten);
  ASSERT_NE(tall, nullptr);
  EXPECT_EQ(tall->tip->height, 11);
  RIPDestroyEffectBrush(tall);
  _REFFECTBRUSH* empty = RIPCreateEffectBrush(11, 3, 100, 0, nullptr,
                                              reinterpret_cast<unsigned char*>(&seen), Whiten);
  ASSERT_NE(empty, nullptr);
  _REFFECTBRUSH* previous = RIPSetEffectBrush(rs.get(), empty);
  RIPDestroyEffectBrush(previous);
  TiledImagePtr blank = NewImage(R_IMG_GRAY8, 300, 300, &black);
  EXPECT_EQ(RIPDrawEffectBrushAt(rs.get(), blank.get(), 150, 150, nullptr, src.get(), 100, 100), 1);
  EXPECT_EQ(Painted(blank.get()), 0);
  // No brush or no callback: 0.
  auto bare = prim_test::NewRs();
  EXPECT_EQ(RIPDrawEffectBrushAt(bare.get(), blank.get(), 1, 1, nullptr, src.get(), 1, 1), 0);
  empty->proc = nullptr;
  EXPECT_EQ(RIPDrawEffectBrushAt(rs.get(), blank.get(), 1, 1, nullptr, src.get(), 1, 1), 0);
  // A turned tip.
  _REFFECTBRUSH* turned = RIPCreateEffectBrush(21, 1, 50, 45, nullptr, nullptr, Whiten);
  ASSERT_NE(turned, nullptr);
  EXPECT_GT(turned->tip->width, 21);
  RIPDestroyEffectBrush(turned);
}

QMKRIP_INSTANTIATE_TILED_SHARED(BrushTest);

}  // namespace
