// Mask encoders: 1-bit images to runs and back, soft classification of soft
// masks, splicing into rectangles, and the refusal of rectangles that leave
// their mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "common/grid_image.h"
#include "common/library_session.h"
#include "common/tiled_fixture.h"
#include "core/mask/mask_encode.h"
#include "core/mask/run_table.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;
using MaskPtr = std::unique_ptr<_RMASK, decltype(&RIPDestroyMask)>;

MaskPtr Mask(_RMASK* m) { return MaskPtr(m, &RIPDestroyMask); }

// An image of `bits` per pixel (1 or 8) cut into a grid of tiles without
// blocks, whose locks succeed at once: walks across tiles run before the
// tile manager exists. The run table the encoders attach goes with it.
class GridImage : public qmkrip_test::GridImage {
 public:
  GridImage(uint32_t type, int bits, int width, int height, int tileWidth, int tileHeight)
      : qmkrip_test::GridImage(type, bits, width, height, tileWidth, tileHeight,
                               static_cast<uint32_t>((tileWidth * bits + 31) / 32 * 4)) {}
  ~GridImage() { FreeRunTable(get()->rleMask); }
};

// Pixel access through the tiles, for images whose tiles lock at once.
uint8_t* ByteAt(_RIMAGE* image, int x, int y, int bits) {
  WVMTileRef* t = &image->tiles[y / image->tileHeight][x / image->tileWidth];
  return t->data + (y - t->rect.bottom) * t->bytesPerLine + (x - t->rect.left) * bits / 8;
}
bool GetBit(_RIMAGE* image, int x, int y) {
  return *ByteAt(image, x, y, 1) & (0x80 >> ((x - (x / image->tileWidth) * image->tileWidth) % 8));
}
void SetBit(_RIMAGE* image, int x, int y, bool on) {
  uint8_t* p = ByteAt(image, x, y, 1);
  const uint8_t m = uint8_t(0x80 >> ((x - (x / image->tileWidth) * image->tileWidth) % 8));
  *p = on ? uint8_t(*p | m) : uint8_t(*p & ~m);
}

// Random bits in clumps, so that runs of several lengths occur.
void FillRandomBits(_RIMAGE* image, std::mt19937& rng) {
  for (int y = 0; y < image->height; ++y) {
    bool on = rng() & 1;
    for (int x = 0; x < image->width; ++x) {
      if (rng() % 5 == 0) on = !on;
      SetBit(image, x, y, on);
    }
  }
}

// Every row of every tile, including its padding bits.
std::vector<uint8_t> AllTileBytes(_RIMAGE* image) {
  std::vector<uint8_t> out;
  for (int ty = 0; ty < image->numYTiles; ++ty) {
    for (int tx = 0; tx < image->numXTiles; ++tx) {
      const WVMTileRef& t = image->tiles[ty][tx];
      out.insert(out.end(), t.data, t.data + (t.rect.top - t.rect.bottom + 1) * t.bytesPerLine);
    }
  }
  return out;
}

// Runs of a row as (state, length) pairs.
std::vector<std::pair<int, int>> Runs(const RLEROW& row) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < row.count; ++i) out.emplace_back(row.runs[i].state, row.runs[i].length);
  return out;
}

class MaskEncodeTest : public qmkrip_test::LibraryTest {};

TEST_F(MaskEncodeTest, BWImageRoundTripUntiled) {
  std::mt19937 rng(5);
  for (int width : {1, 7, 9, 13, 100, 333}) {
    ImagePtr image(RIPCreateImageEx2(R_IMG_BW1, width, 11, 0, 0, 1, nullptr, nullptr));
    ImagePtr back(RIPCreateImageEx2(R_IMG_BW1, width, 11, 0, 0, 1, nullptr, nullptr));
    ASSERT_NE(image, nullptr);
    ASSERT_NE(back, nullptr);
    FillRandomBits(image.get(), rng);
    MaskPtr mask = Mask(CreateEmptyMask(width, 11));
    ASSERT_EQ(EncodeMaskFromBWImage(mask.get(), image.get(), nullptr), 1) << width;
    for (int y = 0; y < 11; ++y) {
      EXPECT_EQ(mask->runs->rows[y].length, width);
      for (int x = 0; x < width; ++x) {
        ASSERT_EQ(RIPIsMaskPixelON(mask.get(), x, y), GetBit(image.get(), x, y) ? 1 : 0);
      }
    }
    // Drawing back gives the same bytes, padding bits 0.
    ASSERT_EQ(DrawMaskToBWImage(mask.get(), nullptr, back.get()), 1);
    EXPECT_EQ(AllTileBytes(back.get()), AllTileBytes(image.get())) << width;
  }
}

TEST_F(MaskEncodeTest, BWImageRoundTripAcrossTiles) {
  std::mt19937 rng(6);
  GridImage image(R_IMG_BW1, 1, 150, 20, 64, 8);
  GridImage back(R_IMG_BW1, 1, 150, 20, 64, 8);
  FillRandomBits(image.get(), rng);
  MaskPtr mask = Mask(RIPCreateMask(150, 20));
  ASSERT_EQ(EncodeMaskFromBWImage(mask.get(), image.get(), nullptr), 1);
  ASSERT_EQ(DrawMaskToBWImage(mask.get(), nullptr, back.get()), 1);
  EXPECT_EQ(AllTileBytes(back.get()), AllTileBytes(image.get()));

  // A part of the mask drawn into a smaller image lands at its origin.
  GridImage part(R_IMG_BW1, 1, 70, 5, 64, 8);
  const RECT r{40, 14, 109, 10};
  ASSERT_EQ(DrawMaskToBWImage(mask.get(), &r, part.get()), 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 70; ++x)
      ASSERT_EQ(GetBit(part.get(), x, y), GetBit(image.get(), x + 40, y + 10));
}

TEST_F(MaskEncodeTest, EncodeRectKeepsTheRunsAround) {
  std::mt19937 rng(8);
  GridImage image(R_IMG_BW1, 1, 40, 6, 16, 4);
  FillRandomBits(image.get(), rng);
  MaskPtr mask = Mask(RIPCreateMask(60, 10));
  const RECT dst{10, 7, 29, 3}, src{5, 5, 24, 1};
  ASSERT_EQ(EncodeMaskRect(mask.get(), image.get(), &dst, &src), 1);
  for (int y = 0; y < 10; ++y) {
    EXPECT_EQ(mask->runs->rows[y].length, 60);
    int total = 0;
    for (auto [state, length] : Runs(mask->runs->rows[y])) total += length;
    EXPECT_EQ(total, 60);
    for (int x = 0; x < 60; ++x) {
      const bool inside = x >= 10 && x <= 29 && y >= 3 && y <= 7;
      const int want = inside ? GetBit(image.get(), x - 10 + 5, y - 3 + 1) : 1;
      ASSERT_EQ(RIPIsMaskPixelON(mask.get(), x, y), want) << x << "," << y;
    }
  }
}

TEST_F(MaskEncodeTest, RectanglesLeavingTheMaskAreRefused) {
  GridImage image(R_IMG_BW1, 1, 40, 6, 16, 4);
  GridImage soft(R_IMG_SOFTMASK, 8, 40, 6, 16, 4);
  MaskPtr mask = Mask(RIPCreateMask(20, 4));
  const RLEROW before = mask->runs->rows[0];
  EXPECT_EQ(EncodeMaskFromBWImage(mask.get(), image.get(), nullptr), 0);  // larger than the mask
  EXPECT_EQ(EncodeMaskFromSoftMask(mask.get(), soft.get(), 0, nullptr), 0);
  const RECT outside{15, 3, 25, 0};
  EXPECT_EQ(EncodeMaskRect(mask.get(), image.get(), &outside, nullptr), 0);
  const RECT dst{10, 3, 19, 0}, wide{0, 3, 15, 0};
  EXPECT_EQ(EncodeMaskRect(mask.get(), image.get(), &dst, &wide), 0);  // would end past the mask
  const RECT beyondImage{30, 3, 45, 0};
  EXPECT_EQ(EncodeMaskFromBWImage(mask.get(), image.get(), &beyondImage), 0);
  EXPECT_EQ(Runs(mask->runs->rows[0]), Runs(before));
  EXPECT_EQ(mask->runs->sourceKind, 0u);
  EXPECT_EQ(EncodeMaskFromBWImage(mask.get(), soft.get(), nullptr), 0);  // not a 1-bit image
  EXPECT_EQ(DrawMaskToBWImage(mask.get(), nullptr, soft.get()), 0);
  EXPECT_EQ(DrawMaskToBWImage(nullptr, nullptr, image.get()), 0);
}

TEST_F(MaskEncodeTest, SoftClassification) {
  // Bytes straight from one tile.
  const struct {
    std::vector<uint8_t> bytes;
    uint8_t threshold;
    std::vector<std::pair<int, int>> runs;
  } cases[] = {
      {{100, 0, 100, 100, 100}, 0, {{RLE_PARTIAL, 5}}},  // the group of four holding 0 stays whole
      {{0, 0, 0, 0, 0, 255}, 0, {{RLE_CLEAR, 5}, {RLE_SET, 1}}},
      {{255, 255, 255, 255, 7, 0, 0}, 0, {{RLE_SET, 4}, {RLE_PARTIAL, 1}, {RLE_CLEAR, 2}}},
      {{1, 2, 3, 255, 0}, 0, {{RLE_PARTIAL, 4}, {RLE_CLEAR, 1}}},
      {{127, 128, 200, 3, 0}, 128, {{RLE_CLEAR, 1}, {RLE_SET, 2}, {RLE_CLEAR, 2}}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    WVMTileRef tile{};
    tile.data = bytes.data();
    tile.rect = RECT{0, 0, int(bytes.size()) - 1, 0};
    tile.bytesPerLine = static_cast<uint32_t>(bytes.size());
    RLEROW row{};
    ASSERT_EQ(EncodeByteTileRuns(&tile, 0, int(bytes.size()), &row, nullptr, 0, c.threshold), 1);
    EXPECT_EQ(Runs(row), c.runs);
    EXPECT_EQ(row.length, bytes.size());
    EXPECT_EQ(row.runs[0].tile, &tile);
    EXPECT_EQ(row.runs[row.count - 1].offset, bytes.size() - c.runs.back().second);
    // Reading past the tile fails.
    EXPECT_EQ(EncodeByteTileRuns(&tile, 1, int(bytes.size()), &row, nullptr, 0, 0), 0);
    std::free(row.runs);
  }
}

TEST_F(MaskEncodeTest, SoftMaskEncodingNamesItsTiles) {
  GridImage soft(R_IMG_SOFTMASK, 8, 600, 3, 256, 2);
  ASSERT_EQ(ResetRLEMask(&soft.get()->rleMask, 600, 3, soft.get(), 0), 1);
  const _RLEMASK* table = soft.get()->rleMask;
  EXPECT_EQ(table->sourceKind, 1u);
  EXPECT_EQ(table->threshold, 0);
  for (int y = 0; y < 3; ++y) {
    const RLEROW& row = table->rows[y];
    ASSERT_EQ(Runs(row),
              (std::vector<std::pair<int, int>>{{RLE_SET, 256}, {RLE_SET, 256}, {RLE_SET, 88}}));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(row.runs[i].tile, &soft.get()->tiles[y / 2][i]);
      EXPECT_EQ(row.runs[i].offset, uint32_t((y % 2) * 256));
    }
  }

  // Re-encoding follows the bytes, tile by tile (128 0 0 0 is one partial group).
  *ByteAt(soft.get(), 300, 1, 8) = 128;
  for (int x = 500; x < 600; ++x) *ByteAt(soft.get(), x, 1, 8) = 255;
  ASSERT_EQ(EncodeWholeSoftMaskRuns(soft.get()), 1);
  EXPECT_EQ(Runs(table->rows[1]), (std::vector<std::pair<int, int>>{{RLE_CLEAR, 256},
                                                                    {RLE_CLEAR, 44},
                                                                    {RLE_PARTIAL, 4},
                                                                    {RLE_CLEAR, 196},
                                                                    {RLE_SET, 12},
                                                                    {RLE_SET, 88}}));
  const RLERUN& partial = table->rows[1].runs[2];
  EXPECT_EQ(partial.tile, &soft.get()->tiles[0][1]);
  EXPECT_EQ(partial.offset, 256u + 44u);

  // A rectangle re-encodes only its part; the run it starts in is cut, not merged.
  *ByteAt(soft.get(), 10, 0, 8) = 255;
  *ByteAt(soft.get(), 10, 1, 8) = 255;
  const RECT r{5, 0, 20, 0};
  ASSERT_EQ(EncodeSoftMaskRuns(soft.get(), &r), 1);
  EXPECT_EQ(Runs(table->rows[0]), (std::vector<std::pair<int, int>>{{RLE_CLEAR, 5},
                                                                    {RLE_CLEAR, 5},
                                                                    {RLE_SET, 1},
                                                                    {RLE_CLEAR, 10},
                                                                    {RLE_CLEAR, 235},
                                                                    {RLE_CLEAR, 256},
                                                                    {RLE_CLEAR, 88}}));
  EXPECT_EQ(Runs(table->rows[1])[0], (std::pair<int, int>{RLE_CLEAR, 256}));  // untouched row

  // Masks from the soft mask: thresholded, or soft with partial runs.
  MaskPtr mask = Mask(CreateEmptyMask(600, 3));
  ASSERT_EQ(EncodeMaskFromSoftMask(mask.get(), soft.get(), 100, nullptr), 1);
  EXPECT_EQ(mask->runs->threshold, 128);  // restored
  EXPECT_EQ(mask->runs->sourceKind, 0u);
  EXPECT_EQ(RIPIsMaskPixelON(mask.get(), 300, 1), 1);
  ASSERT_EQ(EncodeMaskFromSoftMask(mask.get(), soft.get(), 0, nullptr), 1);
  EXPECT_EQ(RIPIsMaskPixelON(mask.get(), 300, 1), 0);  // partial
  EXPECT_EQ(RIPIsMaskPixelON(mask.get(), 550, 1), 1);
}

TEST_F(MaskEncodeTest, SoftMaskWithoutEncoding) {
  GridImage soft(R_IMG_SOFTMASK, 8, 10, 2, 10, 2);
  EXPECT_EQ(EncodeSoftMaskRuns(soft.get(), nullptr), 0);
  // Run lengths are 16-bit: a wider soft mask gets no encoding.
  ImagePtr wide(RIPCreateImageEx2(R_IMG_SOFTMASK, 40000, 1, 0, 0, 1, nullptr, nullptr));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(EncodeWholeSoftMaskRuns(wide.get()), 0);
  EXPECT_EQ(wide->rleMask, nullptr);
}

}  // namespace

namespace {

// The same round trip through real images: one buffer, tiled, and tiled with
// blocks shared with kept originals.
class MaskRoundTripTest : public qmkrip_test::TiledTest {};

// Calls f(bytes of row y in its tile, first x of the tile, tile width) for
// every tile piece of row y, the tile locked in `mode`.
template <class F>
void ForEachRowPiece(_RIMAGE* image, int y, int mode, F f) {
  WVMTileRef* row = image->tiles[y / image->tileHeight];
  for (int tx = 0; tx < image->numXTiles; ++tx) {
    WVMTileRef* t = &row[tx];
    ASSERT_EQ(LockTileInMode(t, mode), 1);
    f(t->data + (y - t->rect.bottom) * t->bytesPerLine, t->rect.left,
      t->rect.right - t->rect.left + 1);
    ASSERT_EQ(RIPUnlockTile(t), 1);
  }
}

TEST_P(MaskRoundTripTest, BWImageEncodesAndDrawsBack) {
  constexpr int kWidth = 1203, kHeight = 300;  // 45 KB: tiled under the manager
  // Both images share their blocks with kept originals in the shared mode.
  ImagePtr image = NewImage(R_IMG_BW1, kWidth, kHeight);
  ImagePtr back = NewImage(R_IMG_BW1, kWidth, kHeight);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(back, nullptr);
  if (tiled()) { EXPECT_GT(image->numXTiles * image->numYTiles, 1); }
  std::mt19937 rng(11);
  std::vector<std::vector<bool>> bits(kHeight, std::vector<bool>(kWidth));
  for (int y = 0; y < kHeight; ++y) {
    bool on = rng() & 1;
    for (int x = 0; x < kWidth; ++x) {
      if (rng() % 6 == 0) on = !on;
      bits[y][x] = on;
    }
    ForEachRowPiece(image.get(), y, R_TILELOCK_READWRITE, [&](uint8_t* p, int left, int width) {
      std::fill(p, p + (width + 7) / 8, 0);
      for (int i = 0; i < width; ++i) {
        if (bits[y][left + i]) p[i / 8] |= uint8_t(0x80 >> (i % 8));
      }
    });
  }
  MaskPtr mask = Mask(RIPCreateMask(kWidth, kHeight));
  ASSERT_EQ(EncodeMaskFromBWImage(mask.get(), image.get(), nullptr), 1);
  ASSERT_EQ(DrawMaskToBWImage(mask.get(), nullptr, back.get()), 1);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; x += 97)
      ASSERT_EQ(RIPIsMaskPixelON(mask.get(), x, y), bits[y][x] ? 1 : 0);
    ForEachRowPiece(back.get(), y, R_TILELOCK_READ, [&](uint8_t* p, int left, int width) {
      for (int i = 0; i < width; ++i) {
        ASSERT_EQ(bool(p[i / 8] & (0x80 >> (i % 8))), bits[y][left + i]) << left + i << "," << y;
      }
      if (width % 8) {
        EXPECT_EQ(p[width / 8] & (0xFF >> (width % 8)), 0);  // padding bits stay 0
      }
    });
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(MaskRoundTripTest);

}  // namespace
