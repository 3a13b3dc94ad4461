// The soft-mask scan of the row walker against a byte-at-a-time statement of
// its rules, over random rows of clear, set and partial runs, cut into tiles
// of several widths and walked over every kind of row stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "qmkrip/image.h"
#include "qmkrip/rowwalker.h"
#include "qmkrip/tiles.h"

namespace {

struct Piece {
  int x, count;
  std::vector<uint8_t> coverage;  // empty: fully covered
  bool operator==(const Piece&) const = default;
};

// The pieces of bytes[l..e]: zero bytes are skipped; a piece starting with a
// set byte is set when its set bytes reach e, a zero or number eight; every
// other piece runs up to a zero or up to eight set bytes that lie before e.
void ReferencePieces(const std::vector<uint8_t>& bytes, int x, int e, std::vector<Piece>& out) {
  while (x <= e) {
    while (x <= e && bytes[size_t(x)] == 0) ++x;
    if (x > e) return;
    const int start = x;
    bool set = false;
    if (bytes[size_t(x)] == 255) {
      while (x <= e && bytes[size_t(x)] == 255) ++x;
      set = x > e || bytes[size_t(x)] == 0 || x - start >= 8;
    }
    if (!set) {
      while (x <= e && bytes[size_t(x)] != 0) {
        if (x + 7 <= e && std::all_of(&bytes[size_t(x)], &bytes[size_t(x)] + 8, [](uint8_t b) { return b == 255; })) {
          break;
        }
        ++x;
      }
    }
    Piece p{start, x - start, {}};
    if (!set) p.coverage.assign(&bytes[size_t(start)], &bytes[size_t(x)]);
    out.push_back(p);
  }
}

// Runs of 1..maxRun clear, set or partial bytes (partial bytes may be 0 or
// 255 too).
std::vector<uint8_t> RandomRow(std::mt19937& random, int width, int maxRun) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width));
  for (int i = 0; i < width;) {
    const int run = 1 + int(random() % uint32_t(maxRun));
    const uint32_t kind = random() % 3;
    for (int k = 0; k < run && i < width; ++k, ++i) {
      bytes[size_t(i)] = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(random());
    }
  }
  return bytes;
}

TEST(RowWalkerScan, PiecesAreTheByteRules) {
  std::mt19937 random(11);
  const int kWidth = 300;
  for (const int tileWidth : {kWidth, 64, 37, 16, 5}) {
    for (int trial = 0; trial < 400; ++trial) {
      const std::vector<uint8_t> bytes = RandomRow(random, kWidth, trial % 2 ? 40 : 12);
      // One tile row of `tileWidth`-wide tiles without blocks over the bytes.
      const int tiles = (kWidth + tileWidth - 1) / tileWidth;
      std::vector<std::vector<uint8_t>> data(static_cast<size_t>(tiles));
      std::vector<WVMTileRef> refs(static_cast<size_t>(tiles));
      for (int t = 0; t < tiles; ++t) {
        const int l = t * tileWidth, r = std::min(kWidth, l + tileWidth) - 1;
        data[size_t(t)].assign(bytes.begin() + l, bytes.begin() + r + 1);
        refs[size_t(t)].rect = RECT{l, 0, r, 0};
        refs[size_t(t)].data = data[size_t(t)].data();
        refs[size_t(t)].bytesPerLine = static_cast<uint32_t>(r - l + 1);
      }
      WVMTileRef* rows[1] = {refs.data()};
      _RIMAGE soft{};
      soft.type = R_IMG_SOFTMASK;
      soft.width = kWidth;
      soft.height = 1;
      soft.bitsPerPlane = 8;
      soft.tileWidth = tileWidth;
      soft.tileHeight = 1;
      soft.numXTiles = tiles;
      soft.numYTiles = 1;
      soft.tiles = rows;

      const int left = trial % 3 == 0 ? 0 : int(random() % kWidth);
      const int right = trial % 5 == 0 ? kWidth - 1 : left + int(random() % uint32_t(kWidth - left));
      std::vector<Piece> want;
      for (int t = left / tileWidth; t * tileWidth <= right; ++t) {
        ReferencePieces(bytes, std::max(left, t * tileWidth), std::min(right, (t + 1) * tileWidth - 1), want);
      }
      std::vector<Piece> got;
      RROWCALLBACKS cb{};
      cb.userData = &got;
      cb.row = [](void* u, int x, int, int count, const uint8_t* coverage) {
        Piece p{x, count, {}};
        if (coverage) p.coverage.assign(coverage, coverage + count);
        static_cast<std::vector<Piece>*>(u)->push_back(p);
        return 1;
      };
      const RECT rect{left, 0, right, 0}, softRect{0, 0, kWidth - 1, 0};
      RROWWALKER walker{};
      ASSERT_EQ(InitRowWalker(&walker, nullptr, &cb, &rect, nullptr, nullptr, nullptr, &soft, &softRect,
                              nullptr, nullptr, nullptr, nullptr, nullptr),
                1);
      ASSERT_EQ(RunRowWalker(&walker, nullptr), 1);
      FreeRowWalker(&walker);
      ASSERT_EQ(got.size(), want.size()) << "tile width " << tileWidth << " trial " << trial;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(got[i] == want[i]) << "tile width " << tileWidth << " trial " << trial << " piece " << i
                                       << " at " << want[i].x << " (got " << got[i].x << "+" << got[i].count
                                       << ", want +" << want[i].count << ")";
      }
    }
  }
}

}  // namespace
