// The soft-mask scan of the row walker against a byte-at-a-time statement of
// its rules, over random rows of clear, set and partial runs, cut into tiles
// of several widths and walked over every kind of row stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/rowwalker/row_walker.h"
#include "core/rowwalker/scan_bits.h"
#include "core/simd/instruction_level.h"
#include "qmkrip/image.h"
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
        if (x + 7 <= e && std::all_of(&bytes[size_t(x)], &bytes[size_t(x)] + 8,
                                      [](uint8_t b) { return b == 255; })) {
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

// Both walks (whole stretches scanned at once, and the cursor stepped piece
// by piece) at every instruction level.
TEST(RowWalkerScan, PiecesAreTheByteRules) {
  std::mt19937 random(11);
  const int kWidth = 300;
  for (int path = 0; path < 3; ++path) {
    SetRowWalkerSteppedScan(path == 2);
    SetMaxInstructionLevel(path == 1 ? RInstructionLevel::kBaseline : kHighestInstructionLevel);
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
        const int right =
            trial % 5 == 0 ? kWidth - 1 : left + int(random() % uint32_t(kWidth - left));
        std::vector<Piece> want;
        for (int t = left / tileWidth; t * tileWidth <= right; ++t) {
          ReferencePieces(bytes, std::max(left, t * tileWidth),
                          std::min(right, (t + 1) * tileWidth - 1), want);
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
        ASSERT_EQ(InitRowWalker(&walker, nullptr, &cb, &rect, nullptr, nullptr, nullptr, &soft,
                                &softRect, nullptr, nullptr, nullptr, nullptr, nullptr),
                  1);
        ASSERT_EQ(RunRowWalker(&walker, nullptr), 1);
        FreeRowWalker(&walker);
        ASSERT_EQ(got.size(), want.size()) << "tile width " << tileWidth << " trial " << trial;
        for (size_t i = 0; i < got.size(); ++i) {
          ASSERT_TRUE(got[i] == want[i])
              << "tile width " << tileWidth << " trial " << trial << " piece " << i << " at "
              << want[i].x << " (got " << got[i].x << "+" << got[i].count << ", want +"
              << want[i].count << ") path " << path;
        }
      }
    }
  }
  SetRowWalkerSteppedScan(false);
  SetMaxInstructionLevel(kHighestInstructionLevel);
}

// The scan-bits kernels give the same bits, which are the byte rules, over
// every stretch length up to a few words and every end of a run of 255.
TEST(RowWalkerScan, ScanBitsKernelsAgree) {
  std::mt19937 random(3);
  std::vector<RScanBitsKernel> kernels = {ScanBitsSSE41};
  if (ProcessorInstructionLevel() >= RInstructionLevel::kAVX2) kernels.push_back(ScanBitsAVX2);
  for (int n = 1; n <= 260; ++n) {
    for (int trial = 0; trial < 6; ++trial) {
      std::vector<uint8_t> bytes = RandomRow(random, n, trial % 2 ? 20 : 5);
      const auto words = size_t(ScanBitsWords(n));
      std::vector<uint64_t> want(3 * words);
      ScanBitsPlain(bytes.data(), n, &want[0], &want[words], &want[2 * words]);
      for (int k = 0; k <= n; ++k) {
        const uint8_t b = k < n ? bytes[size_t(k)] : 0;
        bool run8 = k + 8 <= n;
        for (int i = k; run8 && i < k + 8; ++i) run8 = bytes[size_t(i)] == 255;
        const bool bits[3] = {k >= n || b != 0, k >= n || b != 255, k >= n || b == 0 || run8};
        for (int m = 0; m < 3; ++m) {
          ASSERT_EQ((want[m * words + size_t(k / 64)] >> (k % 64)) & 1, bits[m] ? 1u : 0u)
              << "n " << n << " byte " << k << " mask " << m;
        }
      }
      for (const RScanBitsKernel kernel : kernels) {
        // The bytes sit at the end of their buffer: a read past them shows
        // under the address sanitizer.
        std::vector<uint8_t> tight(bytes);
        std::vector<uint64_t> got(3 * words, 0x5555);
        kernel(tight.data(), n, &got[0], &got[words], &got[2 * words]);
        ASSERT_EQ(got, want) << "n " << n;
      }
    }
  }
}

// A one-row soft mask of `tileWidth`-wide tiles without blocks over bytes.
struct OneRowSoftMask {
  OneRowSoftMask(const std::vector<uint8_t>& bytes, int tileWidth) {
    const int width = int(bytes.size());
    const int tiles = (width + tileWidth - 1) / tileWidth;
    data.resize(size_t(tiles));
    refs.resize(size_t(tiles));
    for (int t = 0; t < tiles; ++t) {
      const int l = t * tileWidth, r = std::min(width, l + tileWidth) - 1;
      data[size_t(t)].assign(bytes.begin() + l, bytes.begin() + r + 1);
      refs[size_t(t)].rect = RECT{l, 0, r, 0};
      refs[size_t(t)].data = data[size_t(t)].data();
      refs[size_t(t)].bytesPerLine = static_cast<uint32_t>(r - l + 1);
    }
    rows[0] = refs.data();
    soft.type = R_IMG_SOFTMASK;
    soft.width = width;
    soft.height = 1;
    soft.bitsPerPlane = 8;
    soft.tileWidth = tileWidth;
    soft.tileHeight = 1;
    soft.numXTiles = tiles;
    soft.numYTiles = 1;
    soft.tiles = rows;
  }
  std::vector<std::vector<uint8_t>> data;
  std::vector<WVMTileRef> refs;
  WVMTileRef* rows[1];
  _RIMAGE soft{};
};

// A cursor asked for its piece at any column, in any order (as other cursors
// cutting segments or callers stepping it themselves do), finds the piece the
// byte rules give from that column: over rows longer than the scan's look-ahead,
// with runs longer than it, and stretches ending anywhere.
TEST(RowWalkerScan, StepsFromAnyColumnAreTheByteRules) {
  std::mt19937 random(23);
  const int kWidth = 700;
  for (const int tileWidth : {kWidth, 300, 64, 37, 5}) {
    for (int trial = 0; trial < 120; ++trial) {
      const std::vector<uint8_t> bytes = RandomRow(random, kWidth,
                                                   trial % 3 == 0   ? 300
                                                   : trial % 3 == 1 ? 40
                                                                    : 9);
      OneRowSoftMask mask(bytes, tileWidth);
      const int left = trial % 4 == 0 ? 0 : int(random() % kWidth);
      const int right =
          trial % 5 == 0 ? kWidth - 1 : left + int(random() % uint32_t(kWidth - left));
      RROWCALLBACKS cb{};
      cb.row = [](void*, int, int, int, const uint8_t*) { return 1; };
      const RECT rect{left, 0, right, 0}, softRect{0, 0, kWidth - 1, 0};
      RROWWALKER walker{};
      ASSERT_EQ(InitRowWalker(&walker, nullptr, &cb, &rect, nullptr, nullptr, nullptr, &mask.soft,
                              &softRect, nullptr, nullptr, nullptr, nullptr, nullptr),
                1);
      ASSERT_EQ(AdvanceRowWalker(&walker, 0), 1);  // starts the cursor's row
      RROWCURSOR* cursor = &walker.cursors[0];
      std::vector<int> columns;
      for (int k = 0; k < 60; ++k)
        columns.push_back(left + int(random() % uint32_t(right - left + 1)));
      if (trial % 2) std::sort(columns.begin(), columns.end());
      for (const int x : columns) {
        std::vector<Piece> want;
        for (int t = x / tileWidth; want.empty() && t * tileWidth <= right; ++t) {
          ReferencePieces(bytes, std::max(x, t * tileWidth),
                          std::min(right, (t + 1) * tileWidth - 1), want);
        }
        const int found = StepRowWalkerMaskRuns(&walker, cursor, x);
        ASSERT_EQ(found, want.empty() ? 0 : 1)
            << "tile width " << tileWidth << " trial " << trial << " x " << x;
        if (want.empty()) continue;
        const Piece& p = want.front();
        ASSERT_EQ(cursor->pieceX, p.x)
            << "tile width " << tileWidth << " trial " << trial << " x " << x;
        ASSERT_EQ(cursor->runX, p.x);
        ASSERT_EQ(cursor->runLength, p.count)
            << "tile width " << tileWidth << " trial " << trial << " x " << x;
        ASSERT_EQ(cursor->state, p.coverage.empty() ? RLE_SET : RLE_PARTIAL);
        if (!p.coverage.empty()) {
          ASSERT_TRUE(std::equal(p.coverage.begin(), p.coverage.end(), cursor->coverage))
              << "tile width " << tileWidth << " trial " << trial << " x " << x;
        }
      }
      EXPECT_EQ(UnlockRowWalkerCursors(&walker), 1);
      FreeRowWalker(&walker);
    }
  }
}

}  // namespace
