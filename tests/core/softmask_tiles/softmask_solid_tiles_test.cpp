// Soft masks whose tiles are solid gray: the soft mask's own run encoding
// over tiles of gray 0, 255 and 128, and the row walker folding a solid tile's
// level into the opacity. Tiles need the tile manager, so these run tiled and
// tiled with blocks shared with kept originals.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/mask/mask_encode.h"
#include "core/rowwalker/row_walker.h"
#include "core/startup/tables.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"

namespace {

using qmkrip_test::TiledImagePtr;
using qmkrip_test::TileMode;

constexpr int kWidth = 1000, kHeight = 600;

// What tile (tx, ty) holds: a solid level, or pixels (kPixels).
constexpr int kPixels = -1;
int TileKind(int tx, int ty) {
  constexpr int kinds[] = {0, 255, 128, kPixels};
  return kinds[(tx + 2 * ty) % 4];
}
uint8_t PixelValue(int x, int y) {
  return static_cast<uint8_t>((x / 9 + y / 5) % 3 == 0 ? 0 : (x * 3 + y * 7) % 256);
}

class SoftMaskSolidTilesTest : public qmkrip_test::TiledTest {
 protected:
  void TearDown() override {
    FreeRowWalker(&walker_);
    TiledTest::TearDown();
  }

  // A soft mask of pixel tiles and solid tiles after TileKind, and the value
  // of every pixel in `model`.
  TiledImagePtr MakeSoftMask(std::vector<uint8_t>* model) {
    TiledImagePtr soft = NewImage(R_IMG_SOFTMASK, kWidth, kHeight);
    if (soft == nullptr) return nullptr;
    EXPECT_GE(soft->numXTiles, 3);
    EXPECT_GE(soft->numYTiles, 2);
    model->assign(size_t{kWidth} * kHeight, 0);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) (*model)[size_t(y) * kWidth + x] = PixelValue(x, y);
    EXPECT_TRUE(qmkrip_test::WriteImagePixels(soft.get(), *model));
    for (int ty = 0; ty < soft->numYTiles; ++ty) {
      for (int tx = 0; tx < soft->numXTiles; ++tx) {
        const int kind = TileKind(tx, ty);
        if (kind == kPixels) continue;
        WVMTileRef* tile = &soft->tiles[ty][tx];
        const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(static_cast<uint8_t>(kind));
        EXPECT_EQ(RIPSetTileColor(tile, &gray), 1);
        EXPECT_NE(RIPGetTileColor(tile), nullptr);
        for (int y = tile->rect.bottom; y <= tile->rect.top; ++y)
          for (int x = tile->rect.left; x <= tile->rect.right; ++x)
            (*model)[size_t(y) * kWidth + x] = static_cast<uint8_t>(kind);
      }
    }
    return soft;
  }

  static WVMTileRef* TileAt(_RIMAGE* image, int x, int y) {
    return &image->tiles[y / image->tileHeight][x / image->tileWidth];
  }
  static int KindAt(const _RIMAGE* image, int x, int y) {
    return TileKind(x / image->tileWidth, y / image->tileHeight);
  }

  RROWWALKER walker_{};
};

TEST_P(SoftMaskSolidTilesTest, OwnEncodingOverSolidTiles) {
  std::vector<uint8_t> model;
  TiledImagePtr soft = MakeSoftMask(&model);
  ASSERT_NE(soft, nullptr);
  ASSERT_EQ(EncodeWholeSoftMaskRuns(soft.get()), 1);
  const _RLEMASK* table = soft->rleMask;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->threshold, 0);
  ASSERT_EQ(table->rowCount, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    const RLEROW& row = table->rows[y];
    ASSERT_EQ(row.length, kWidth) << y;
    int x = 0;
    for (int r = 0; r < row.count; ++r) {
      const RLERUN& run = row.runs[r];
      ASSERT_GT(run.length, 0);
      const int first = x;
      for (int i = 0; i < run.length; ++i, ++x) {
        const int kind = KindAt(soft.get(), x, y);
        const uint8_t v = model[size_t(y) * kWidth + x];
        if (kind == kPixels) {
          // Pixel tiles: set and clear runs are exact, partial runs may hold
          // any bytes (short stretches of 0 or 255 stay inside them).
          if (run.state != RLE_PARTIAL) {
            ASSERT_EQ(v, run.state == RLE_SET ? 255 : 0) << x << "," << y;
          }
        } else {
          const uint16_t want = kind == 0 ? RLE_CLEAR : kind == 255 ? RLE_SET : RLE_PARTIAL;
          ASSERT_EQ(run.state, want) << x << "," << y;
        }
      }
      if (run.state != RLE_PARTIAL) continue;
      // A partial run names the one tile holding its coverage; over a solid
      // 128 tile it is the tile's whole row.
      WVMTileRef* tile = TileAt(soft.get(), first, y);
      ASSERT_EQ(run.tile, tile) << first << "," << y;
      ASSERT_LE(x - 1, tile->rect.right);
      EXPECT_EQ(run.offset, uint32_t(y - tile->rect.bottom) * tile->bytesPerLine +
                                uint32_t(first - tile->rect.left));
      if (KindAt(soft.get(), first, y) == 128) {
        EXPECT_EQ(first, tile->rect.left);
        EXPECT_EQ(run.length, tile->rect.right - tile->rect.left + 1);
      }
    }
    ASSERT_EQ(x, kWidth);
  }
}

// Coverage of every pixel of a walk over the whole soft mask.
struct CoverageImage {
  std::vector<int> values = std::vector<int>(size_t{kWidth} * kHeight, -1);
  static int Row(void* u, int x, int y, int count, const uint8_t* coverage) {
    auto* self = static_cast<CoverageImage*>(u);
    for (int i = 0; i < count; ++i) {
      int& v = self->values[size_t(y) * kWidth + x + i];
      if (v != -1) return 0;  // each pixel once
      v = coverage ? coverage[i] : 255;
    }
    return 1;
  }
};

TEST_P(SoftMaskSolidTilesTest, RowWalkerFoldsSolidLevelsIntoTheOpacity) {
  std::vector<uint8_t> model;
  TiledImagePtr soft = MakeSoftMask(&model);
  ASSERT_NE(soft, nullptr);
  _RS* rs = RIPCreateRS();
  ASSERT_NE(rs, nullptr);
  const RECT all{0, kHeight - 1, kWidth - 1, 0};
  for (bool encoded : {false, true}) {
    if (encoded) { ASSERT_EQ(EncodeWholeSoftMaskRuns(soft.get()), 1); }
    for (uint8_t opacity : {uint8_t{255}, uint8_t{100}}) {
      SCOPED_TRACE(testing::Message() << "encoded " << encoded << " opacity " << int(opacity));
      RIPSetOpacity(rs, opacity);
      CoverageImage out;
      RROWCALLBACKS cb{};
      cb.userData = &out;
      cb.row = &CoverageImage::Row;
      ASSERT_EQ(InitRowWalker(&walker_, rs, &cb, &all, nullptr, nullptr, nullptr, soft.get(), &all,
                              nullptr, nullptr, nullptr, nullptr, nullptr),
                1);
      ASSERT_EQ(RunRowWalker(&walker_, rs), 1);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const uint8_t v = model[size_t(y) * kWidth + x];
          const int got = out.values[size_t(y) * kWidth + x];
          if (v == 0 && KindAt(soft.get(), x, y) == kPixels) {
            // A 0 inside a partial stretch of pixels may come as coverage 0.
            ASSERT_TRUE(got == -1 || got == 0) << x << "," << y;
          } else {
            // Solid 0 tiles are skipped; solid levels fold into the opacity.
            ASSERT_EQ(got, v == 0 ? -1 : Div255Table[v * opacity]) << x << "," << y;
          }
        }
      }
    }
  }
  RIPDestroyRS(rs);
  // Solid tiles stayed solid: the walker and the encoder read their colours.
  EXPECT_NE(RIPGetTileColor(&soft->tiles[0][0]), nullptr);
  // Read back with pixels, every tile holds what the model says.
  EXPECT_EQ(qmkrip_test::ReadImagePixels(soft.get()), model);
}

TEST_P(SoftMaskSolidTilesTest, TwoSolidLevelsMultiply) {
  CLR_COLORSPEC dstGray = CLR_COLORSPEC::MakeGRAY(128), srcGray = CLR_COLORSPEC::MakeGRAY(200);
  TiledImagePtr dst = NewImage(R_IMG_SOFTMASK, kWidth, kHeight, &dstGray);
  TiledImagePtr src = NewImage(R_IMG_SOFTMASK, kWidth, kHeight, &srcGray);
  ASSERT_NE(dst, nullptr);
  ASSERT_NE(src, nullptr);
  ASSERT_NE(RIPGetTileColor(&dst->tiles[0][0]), nullptr);  // created solid
  const RECT rect{0, 99, 699, 0}, srcRect{300, 599, 999, 500};
  const RECT all{0, kHeight - 1, kWidth - 1, 0};
  for (uint8_t opacity : {uint8_t{255}, uint8_t{77}}) {
    _RS* rs = RIPCreateRS();
    ASSERT_NE(rs, nullptr);
    RIPSetOpacity(rs, opacity);
    CoverageImage out;
    RROWCALLBACKS cb{};
    cb.userData = &out;
    cb.row = &CoverageImage::Row;
    ASSERT_EQ(InitRowWalker(&walker_, rs, &cb, &rect, &srcRect, nullptr, nullptr, dst.get(), &all,
                            nullptr, nullptr, nullptr, src.get(), &all),
              1);
    ASSERT_EQ(RunRowWalker(&walker_, rs), 1);
    const int want = static_cast<int>(Div65025(128u * 200u * opacity));
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool inside = x <= rect.right && y <= rect.top;
        ASSERT_EQ(out.values[size_t(y) * kWidth + x], inside ? want : -1) << x << "," << y;
      }
    }
    RIPDestroyRS(rs);
  }
}

INSTANTIATE_TEST_SUITE_P(Memory, SoftMaskSolidTilesTest,
                         ::testing::Values(TileMode::kTiled, TileMode::kTiledShared,
                                           TileMode::kTiledExamined),
                         qmkrip_test::TileModeName);

}  // namespace
