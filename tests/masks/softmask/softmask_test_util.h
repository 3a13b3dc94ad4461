// Helpers of the soft-mask tests: masks of several tiles with random values
// and solid tiles, reading them back, and plain reference computations.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/tiles.h"

namespace softmask_test {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

constexpr int32_t kSize = 600;  // three tile columns and rows of 256

// Random values: mostly 0 with sparse partial and full values, so that runs
// of every state appear.
inline std::vector<uint8_t> SparseValues(int32_t w, int32_t h, std::mt19937& rng, int density) {
  std::vector<uint8_t> v(static_cast<size_t>(w) * h, 0);
  for (auto& b : v) {
    const int r = static_cast<int>(rng() % 1000);
    if (r < density) b = static_cast<uint8_t>(rng() % 2 ? 255 : 1 + rng() % 254);
  }
  return v;
}

// Makes whole tiles one colour through a fill that covers them (solid tiles
// when the mask is tiled): tile (0, 0) 255, tile (1, 1) 0, tile (2, 0) 100.
inline void MakeSolidTiles(_RIMAGE* mask) {
  ASSERT_EQ(RIPSetSoftMaskRect(mask, 0, 0, 256, 256, 255), 1);
  ASSERT_EQ(RIPSetSoftMaskRect(mask, 256, 256, 256, 256, 0), 1);
  ASSERT_EQ(RIPSetSoftMaskRect(mask, 512, 0, 88, 256, 100), 1);
}

inline int SolidTileCount(const _RIMAGE* image) {
  int n = 0;
  for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
    for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
      if (RIPGetTileColor(&image->tiles[ty][tx]) != nullptr) ++n;
    }
  }
  return n;
}

// The bounding box of the non-zero bytes, as cv::boundingRect(cv::findNonZero)
// gives it, rows in memory order being y; false when there are none.
inline bool ReferenceBox(const std::vector<uint8_t>& v, int32_t w, int32_t h, RECT* box) {
  int32_t l = w, r = -1, b = h, t = -1;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (v[static_cast<size_t>(y) * w + x] == 0) continue;
      l = std::min(l, x);
      r = std::max(r, x);
      b = std::min(b, y);
      t = std::max(t, y);
    }
  }
  if (r < 0) return false;
  *box = RECT{l, t, r, b};
  return true;
}

inline bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The runs of a table as (state, length) pairs, row by row.
inline std::vector<std::vector<std::pair<int, int>>> RunStates(const _RLEMASK* table) {
  std::vector<std::vector<std::pair<int, int>>> rows;
  for (int32_t y = 0; y < table->rowCount; ++y) {
    std::vector<std::pair<int, int>> row;
    for (int i = 0; i < table->rows[y].count; ++i) {
      row.emplace_back(table->rows[y].runs[i].state, table->rows[y].runs[i].length);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace softmask_test
