// The local threshold through the conversion entry and called directly,
// against a model that counts and splits every source tile piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "convert/whole_image.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

struct RSDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};
using RSPtr = std::unique_ptr<_RS, RSDeleter>;

// The strength sets the rounding offset of the white counts, as in Model: 100 rounds to the
// nearest and 0 rounds down.
RSPtr Threshold(int32_t strength = 100) {
  RSPtr rs(RIPCreateRS());
  RIPSetRenderType(rs.get(), R_RENDER_LOCAL_MEAN);
  rs->ditherIntensity = strength;
  return rs;
}

// All four edges are inclusive and top is the larger row number, since rows count upward from the
// bottom. A box of one pixel has left equal to right and top equal to bottom.
struct Box {
  int left, top, right, bottom;
  int64_t Pixels() const { return int64_t(right - left + 1) * (top - bottom + 1); }
};

// White pixels (1) of the source area (x, y, w, h) of a gray picture of
// `stride` bytes a row, counted and split per piece of a tw x th grid.
Bytes Model(const Bytes& gray, int stride, int x, int y, int w, int h, int tw, int th, int s) {
  // 100 gives 0.5, 0 gives 0 and 250 would give 1.25 but is held at 0.99, so the offset can never
  // add a whole pixel by itself.
  const double o = std::min(0.99, s / 200.0);
  Bytes white(size_t(w) * h, 0);
  const auto sum = [&](const Box& b) {
    uint64_t t = 0;
    for (int yy = b.bottom; yy <= b.top; ++yy)
      for (int xx = b.left; xx <= b.right; ++xx) t += gray[size_t(yy) * stride + xx];
    return t;
  };
  // Pieces follow the tile grid of the whole source image, not a grid that starts at the area. An
  // area that begins inside a tile therefore has a smaller first piece.
  for (int ty = y / th; ty <= (y + h - 1) / th; ++ty) {
    for (int tx = x / tw; tx <= (x + w - 1) / tw; ++tx) {
      const Box p{std::max(x, tx * tw), std::min(y + h - 1, ty * th + th - 1),
                  std::min(x + w - 1, tx * tw + tw - 1), std::max(y, ty * th)};
      const int64_t a = p.Pixels();
      // The number of white pixels the piece gets from its total brightness. One pixel of 64 gives
      // 64 * 2 / 256 + 0.5 = 1, while 63 gives 0.99 and so 0. Nine pixels of 255 come to 10.49,
      // which is why the count is held to the area. Reordering the floating-point steps could tip
      // a result across a whole number.
      const int64_t n =
          std::min<int64_t>(a, int64_t(double(sum(p)) * ((a + 1.0) / (255.0 * a + 1)) + o));
      // A split depends only on its own rectangle and count, so the order in which the queue is
      // worked off does not affect the picture.
      std::deque<std::pair<Box, int64_t>> queue{{p, n}};
      while (!queue.empty()) {
        auto [r, count] = queue.front();
        queue.pop_front();
        // Splitting ends at one pixel, whose count is 0 or 1.
        if (r.left == r.right && r.top == r.bottom) {
          white[size_t(r.bottom - y) * w + (r.left - x)] = count != 0;
          continue;
        }
        Box A = r, B = r;
        // The longer side is halved, and a square is split into columns. That side has at least
        // two pixels here, so neither half is empty. A is the lower or the right half; which half
        // is A matters, because A is rounded first.
        if (r.right - r.left < r.top - r.bottom) {
          const int m = (r.top + r.bottom) / 2;
          A.top = m, B.bottom = m + 1;
        } else {
          const int m = (r.left + r.right) / 2;
          A.left = m + 1, B.right = m;
        }
        const uint64_t tA = sum(A), tB = sum(B);
        // A gets its share by brightness. For a row of 100, 100 the count is 200 * 3 / 511 + 0.5 =
        // 1, and the right pixel takes 100 * 1 / 200 + 0.5 = 1, leaving 0 for the left. An
        // all-black rectangle would divide by zero, so A gets 0 there.
        int64_t nA = tA + tB ? std::min<int64_t>(A.Pixels(),
                                                 int64_t(double(tA) * count / double(tA + tB) + o))
                             : 0;
        int64_t nB = count - nA;
        // B takes the rest, and what does not fit goes back to A, so the two counts still add up
        // to count.
        if (nB > B.Pixels()) nB = B.Pixels(), nA = count - B.Pixels();
        queue.push_back({A, nA});
        queue.push_back({B, nB});
      }
    }
  }
  return white;
}

// Returns the area as one flat run of 0 and 1, bottom row first, the same layout as Model so the
// two compare directly.
Bytes BitsOf(_RIMAGE* image, int x, int y, int w, int h) {
  const Bytes px = ReadImagePixels(image);
  const int bpl = (image->width + 7) / 8;
  Bytes out(size_t(w) * h);
  for (int k = 0; k < h; ++k)
    for (int i = 0; i < w; ++i)
      out[size_t(k) * w + i] = (px[size_t(y + k) * bpl + (x + i) / 8] >> (7 - (x + i) % 8)) & 1;
  return out;
}

class LocalThresholdTest : public qmkrip_test::TiledTest {};

TEST_P(LocalThresholdTest, MatchesTheModelOfTheSourceGrid) {
  std::mt19937 rng(6);
  const int w = 700, h = 300;
  TiledImagePtr src = NewImage(R_IMG_GRAY8, w + 10, h + 10);
  ASSERT_TRUE(src);
  Bytes gray = ReadImagePixels(src.get());
  // The ramp repeats every 731 bytes while a row has 710, so it shifts from row to row and the
  // brightness varies in both directions.
  for (size_t i = 0; i < gray.size(); ++i) gray[i] = uint8_t(i % 731 / 3 + rng() % 20);
  ASSERT_TRUE(WriteImagePixels(src.get(), gray));
  for (int32_t strength : {100, 0, 250}) {
    SCOPED_TRACE(strength);
    TiledImagePtr dst = NewImage(R_IMG_BW1, w + 20, h + 4);
    ASSERT_TRUE(dst);
    RSPtr rs = Threshold(strength);
    // Source and destination offsets differ, so pieces cut along the destination's tiles instead
    // of the source's would not match the model.
    ASSERT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 9, 2, src.get(), 3, 5, w, h), 1);
    EXPECT_EQ(BitsOf(dst.get(), 9, 2, w, h),
              Model(gray, w + 10, 3, 5, w, h, src->tileWidth, src->tileHeight, strength));
  }
}

TEST_P(LocalThresholdTest, ListedPieces) {
  RSPtr rs = Threshold();
  struct Case {
    Bytes gray;  // one row
    Bytes white;
  };
  const Case cases[] = {{{64}, {1}},
                        {{63}, {0}},
                        {{100, 100}, {0, 1}},
                        {Bytes(9, 255), Bytes(9, 1)},
                        {Bytes(9, 0), Bytes(9, 0)}};
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.gray.size());
    TiledImagePtr src = NewImage(R_IMG_GRAY8, n, 1);
    TiledImagePtr dst = NewImage(R_IMG_BW1, n, 1);
    ASSERT_TRUE(src && dst);
    ASSERT_TRUE(WriteImagePixels(src.get(), c.gray));
    ASSERT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 0, 0, src.get(), 0, 0, n, 1), 1);
    EXPECT_EQ(BitsOf(dst.get(), 0, 0, n, 1), c.white) << n;
  }
  // No rectangle gets more white pixels than it has: a bright column beside
  // a dark one fills the bright one only.
  TiledImagePtr src = NewImage(R_IMG_GRAY8, 2, 8);
  TiledImagePtr dst = NewImage(R_IMG_BW1, 2, 8);
  ASSERT_TRUE(src && dst);
  Bytes gray;
  // With 2 by 8 pixels as one piece the count is 2040 * 17 / 4081 + 0.5 = 8. Rows are halved down
  // to 2 by 2 blocks with 2 white pixels each; there the dark column gets 10 * 2 / 510 + 0.5 = 0
  // and the bright one both.
  for (int k = 0; k < 8; ++k) gray.insert(gray.end(), {250, 5});
  ASSERT_TRUE(WriteImagePixels(src.get(), gray));
  ASSERT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 0, 0, src.get(), 0, 0, 2, 8), 1);
  Bytes expected;
  for (int k = 0; k < 8; ++k) expected.insert(expected.end(), {1, 0});
  EXPECT_EQ(BitsOf(dst.get(), 0, 0, 2, 8), expected);
}

// Pixels land at their device positions whatever the logical mapping, and
// the current position is left at the last pixel set.
TEST_P(LocalThresholdTest, IgnoresTheLogicalMapping) {
  TiledImagePtr src = NewImage(R_IMG_GRAY8, 64, 40);
  ASSERT_TRUE(src);
  Bytes gray = ReadImagePixels(src.get());
  for (size_t i = 0; i < gray.size(); ++i) gray[i] = uint8_t(i * 3);
  ASSERT_TRUE(WriteImagePixels(src.get(), gray));
  Bytes results[2];
  for (int mapped = 0; mapped < 2; ++mapped) {
    TiledImagePtr dst = NewImage(R_IMG_BW1, 80, 50);
    ASSERT_TRUE(dst);
    RSPtr rs = Threshold();
    // Only the second round sets a map mode. Everything else is equal, so any difference in the
    // results comes from the mapping.
    if (mapped) {
      ASSERT_EQ(RIPSetMapMode(rs.get(), 3, -2, 7, 5), 1);
    }
    ASSERT_EQ(RIPConvertImageToImage(rs.get(), dst.get(), 4, 3, src.get(), 0, 0, 64, 40), 1);
    results[mapped] = ReadImagePixels(dst.get());
    // The limits are the destination area: 4 + 64 = 68 columns and 3 + 40 = 43 rows, both
    // exclusive.
    EXPECT_TRUE(rs->curPos.x >= 4 && rs->curPos.x < 68 && rs->curPos.y >= 3 && rs->curPos.y < 43);
  }
  EXPECT_EQ(results[0], results[1]);
  // A render state is required.
  TiledImagePtr dst = NewImage(R_IMG_BW1, 80, 50);
  EXPECT_EQ(LocalThresholdGrayToBW(nullptr, dst.get(), 0, 0, 10, 10, src.get(), 0, 0), 0);
  RSPtr rs = Threshold();
  // Column 100 lies outside the 80-pixel-wide destination, and the call is still expected to
  // return 1.
  EXPECT_EQ(LocalThresholdGrayToBW(rs.get(), dst.get(), 100, 0, 10, 10, src.get(), 0, 0), 1);
}

QMKRIP_INSTANTIATE_TILED_SHARED(LocalThresholdTest);

}  // namespace
