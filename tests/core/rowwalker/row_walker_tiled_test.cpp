// The row walker over soft masks cut into many tiles, scanned and through
// their own run encoding: the coverage of every pixel is the same untiled,
// tiled, and tiled with blocks shared with kept originals.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/mask/mask_encode.h"
#include "core/rowwalker/row_walker.h"
#include "core/startup/tables.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"

namespace {

using qmkrip_test::TiledImagePtr;

constexpr int kWidth = 600, kHeight = 400;

// Stretches of clear, set and partial bytes that cross tile edges.
uint8_t Coverage(int x, int y) {
  switch ((x / 37 + y / 23) % 4) {
    case 0: return 0;
    case 1: return 255;
    case 2: return static_cast<uint8_t>((x * 5 + y) % 254 + 1);
    default: return 128;
  }
}

// Paints every segment's coverage into a destination-sized array.
struct CoverageImage {
  std::vector<int> values = std::vector<int>(size_t{kWidth} * kHeight, 0);
  int calls = 0;

  RROWCALLBACKS Callbacks() {
    RROWCALLBACKS cb{};
    cb.userData = this;
    cb.row = [](void* u, int x, int y, int count, const uint8_t* coverage) {
      auto* self = static_cast<CoverageImage*>(u);
      ++self->calls;
      for (int i = 0; i < count; ++i) {
        int& v = self->values[size_t(y) * kWidth + x + i];
        if (v != 0) return 0;  // each pixel once
        v = coverage ? coverage[i] : 255;
      }
      return 1;
    };
    return cb;
  }
};

class RowWalkerTiledTest : public qmkrip_test::TiledTest {
 protected:
  void TearDown() override {
    FreeRowWalker(&walker_);
    TiledTest::TearDown();
  }

  // Walks `rect` over the soft mask lying at the origin.
  int Walk(CoverageImage& out, const _RS* rs, _RIMAGE* soft, const RECT& rect) {
    const RROWCALLBACKS cb = out.Callbacks();
    const RECT softRect{0, kHeight - 1, kWidth - 1, 0};
    if (!InitRowWalker(&walker_, rs, &cb, &rect, nullptr, nullptr, nullptr, soft, &softRect,
                       nullptr, nullptr, nullptr, nullptr, nullptr)) {
      return -1;
    }
    return RunRowWalker(&walker_, rs);
  }

  RROWWALKER walker_{};
};

TEST_P(RowWalkerTiledTest, CoverageOfEveryPixelScannedAndEncoded) {
  TiledImagePtr soft = NewImage(R_IMG_SOFTMASK, kWidth, kHeight);
  ASSERT_NE(soft, nullptr);
  if (tiled()) { EXPECT_GT(soft->numXTiles * soft->numYTiles, 4); }
  std::vector<uint8_t> bytes(size_t{kWidth} * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) bytes[size_t(y) * kWidth + x] = Coverage(x, y);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(soft.get(), bytes));

  _RS* rs = RIPCreateRS();
  ASSERT_NE(rs, nullptr);
  const RECT rect{13, 390, 590, 7};
  for (bool encoded : {false, true}) {
    if (encoded) { ASSERT_EQ(EncodeWholeSoftMaskRuns(soft.get()), 1); }
    for (uint8_t opacity : {uint8_t{255}, uint8_t{200}}) {
      SCOPED_TRACE(testing::Message() << "encoded " << encoded << " opacity " << int(opacity));
      RIPSetOpacity(rs, opacity);
      CoverageImage out;
      ASSERT_EQ(Walk(out, rs, soft.get(), rect), 1);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const bool inside =
              x >= rect.left && x <= rect.right && y >= rect.bottom && y <= rect.top;
          const int want = inside ? Div255Table[Coverage(x, y) * opacity] : 0;
          ASSERT_EQ(out.values[size_t(y) * kWidth + x], want) << x << "," << y;
        }
      }
    }
  }
  RIPDestroyRS(rs);
}

QMKRIP_INSTANTIATE_TILED_SHARED(RowWalkerTiledTest);

}  // namespace
