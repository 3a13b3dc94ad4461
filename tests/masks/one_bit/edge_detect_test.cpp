// Edge detection and thickening of one-bit images, bit for bit against a
// per-pixel reference of the three rules and against OpenCV's 3 x 3
// dilation, on untiled and tiled images; bit runs at every phase.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"

namespace {

using qmkrip_test::TiledImagePtr;

// One byte per pixel, row 0 at the bottom.
struct Bits {
  int w = 0, h = 0;
  std::vector<uint8_t> v;
  Bits() = default;
  Bits(int width, int height) : w(width), h(height), v(size_t(width) * height, 0) {}
  // Reads outside the image give 0, which lets the rules look at neighbours without bounds checks.
  // The 64-bit arguments keep negative coordinates intact.
  uint8_t at(int64_t x, int64_t y) const {
    return x < 0 || y < 0 || x >= w || y >= h ? 0 : v[size_t(y) * w + size_t(x)];
  }
  // Unlike at, this access is unchecked, so the caller must stay inside the image.
  uint8_t& operator()(int x, int y) { return v[size_t(y) * w + size_t(x)]; }
  bool operator==(const Bits& o) const { return w == o.w && h == o.h && v == o.v; }
};

// Packs with the leftmost pixel in the top bit and each row rounded up to whole bytes. With width
// 9 a row takes 2 bytes, and x = 8 becomes 0x80 of the second. Padding bits stay 0.
std::vector<uint8_t> Pack(const Bits& b) {
  const size_t rowBytes = (size_t(b.w) + 7) / 8;
  std::vector<uint8_t> p(rowBytes * b.h, 0);
  for (int y = 0; y < b.h; ++y) {
    for (int x = 0; x < b.w; ++x) {
      if (b.at(x, y)) p[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  }
  return p;
}

// The inverse of Pack. It skips the padding bits at the row ends, so comparisons of unpacked
// images do not depend on them.
Bits Unpack(const std::vector<uint8_t>& p, int w, int h) {
  Bits b(w, h);
  const size_t rowBytes = (size_t(w) + 7) / 8;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) b(x, y) = (p[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
  }
  return b;
}

Bits Random(int w, int h, std::mt19937& rng, int percent) {
  Bits b(w, h);
  for (auto& p : b.v) p = int(rng() % 100) < percent;
  return b;
}

// The three rules, per pixel; neighbours outside the image are clear.
int EdgeAt(const Bits& s, int64_t x, int64_t y, unsigned flags) {
  const int c = s.at(x, y);
  // Tested first, so flag 1 wins when combined with 8 or 16. It marks both sides of a boundary.
  if (flags & 1) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if ((dx || dy) && s.at(x + dx, y + dy) != c) return 1;
    return 0;
  }
  // Flags 8 and 16 give the same result here: clear pixels that touch a set one, diagonals
  // included.
  if (flags & (8 | 16)) {
    if (c) return 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if ((dx || dy) && s.at(x + dx, y + dy)) return 1;
    return 0;
  }
  // Compares with the pixels below, below right and to the right only. A lone set pixel (9, 4)
  // therefore marks itself, (8, 4), (8, 5) and (9, 5).
  return s.at(x, y - 1) != c || s.at(x + 1, y - 1) != c || s.at(x + 1, y) != c;
}

// Expects an ordered rectangle with inclusive edges and draws into d, which must already hold the
// destination's earlier content. Flag 2 replaces pixels instead of OR-ing them, 4 turns the rows
// upside down, and 32 closes outlines at the image border under the two-row rule.
void ReferenceEdges(const Bits& s, RECT r, Bits& d, int dx, int dy, unsigned flags) {
  const bool twoRow = (flags & (1 | 8 | 16)) == 0;
  const bool close = twoRow && (flags & 32) && r.left == 0;
  const int rows = r.top - r.bottom + 1;
  auto put = [&](int x, int y, int e, bool replace) {
    if (replace)
      d(x, y) = uint8_t(e);
    else
      d(x, y) |= uint8_t(e);
  };
  for (int y = r.bottom; y <= r.top; ++y) {
    const int k = y - r.bottom;
    const int oy = (flags & 4) ? dy + rows - 1 - k : dy + k;
    for (int x = r.left; x <= r.right; ++x) {
      int e = EdgeAt(s, x, y, flags);
      // The two-row rule would mark column -1 where the first column is set in this row or the one
      // below. That column does not exist, so its edge is folded into column 0.
      if (close && x == 0) e |= s.at(0, y) | s.at(0, y - 1);
      put(dx + x - r.left, oy, e, flags & 2);
    }
  }
  // In the same way, the edge that would fall in the row above the image is folded into the top
  // row.
  if (twoRow && (flags & 32) && r.top >= s.h - 1) {
    const int oy = (flags & 4) ? dy : dy + rows - 1;
    for (int x = r.left; x <= r.right; ++x) {
      int e = s.at(x, r.top) | s.at(x + 1, r.top);
      if (close && x == 0) e |= s.at(0, r.top);
      // OR-ed even with flag 2, because the main loop has already put this row's own edges here
      // and replacing would erase them.
      put(dx + x - r.left, oy, e, false);
    }
  }
}

class OneBitTest : public qmkrip_test::TiledTest {
 protected:
  void TearDown() override {
    // A test that stops early may leave a failure armed, so it is cleared before the base class
    // tears down.
    FailAllocations(0);
    qmkrip_test::TiledTest::TearDown();
  }
  TiledImagePtr Image(const Bits& b) {
    CLR_COLORSPEC black = CLR_COLORSPEC::MakeBW(0);
    TiledImagePtr image(RIPCreateImageEx2(R_IMG_BW1, b.w, b.h, 3780, 3780, 1, &black, nullptr));
    EXPECT_NE(image, nullptr);
    if (image == nullptr) return image;
    EXPECT_TRUE(qmkrip_test::WriteImagePixels(image.get(), Pack(b)));
    return Shared(std::move(image));
  }
  Bits Read(_RIMAGE* image) {
    return Unpack(qmkrip_test::ReadImagePixels(image), image->width, image->height);
  }
  // Runs the edge detection and the reference on the same inputs.
  void Check(const Bits& src, const Bits& dst, RECT r, int dx, int dy, unsigned flags) {
    auto s = Image(src);
    auto d = Image(dst);
    const POINT p{dx, dy};
    ASSERT_EQ(RIPEdgeDetectBWImage(s.get(), d.get(), &r, &p, flags), 1);
    // Starts from the destination, so pixels outside the rectangle and, without flag 2, old set
    // pixels inside it are part of the comparison.
    Bits want = dst;
    // The library gets the corners as given, while the reference loops need them in order.
    RECT ordered = r;
    if (ordered.left > ordered.right) std::swap(ordered.left, ordered.right);
    if (ordered.bottom > ordered.top) std::swap(ordered.bottom, ordered.top);
    ReferenceEdges(src, ordered, want, dx, dy, flags);
    EXPECT_TRUE(Read(d.get()) == want)
        << "flags " << flags << " rect " << r.left << "," << r.bottom << " " << r.right << ","
        << r.top << " at " << dx << "," << dy;
  }
};

// Besides single flags, the sets mix the rules to pin their precedence (1 | 8, 8 | 16) and pair 32
// with flag 1, where closing has no effect.
const unsigned kFlagSets[] = {0,     1,     8,          16,     32,         2,
                              4,     1 | 8, 8 | 16,     32 | 1, 32 | 2,     32 | 4,
                              1 | 2, 8 | 2, 16 | 2 | 4, 1 | 4,  32 | 2 | 4, 8 | 4};

TEST_P(OneBitTest, RandomRectanglesAndPhasesMatchTheReference) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 40; ++iter) {
    int w = 9 + int(rng() % 150);
    // Avoids multiples of 8, so the last byte of each source row has padding bits.
    if (w % 8 == 0) ++w;
    const int h = 3 + int(rng() % 40);
    const Bits src = Random(w, h, rng, 45);
    const int l = int(rng() % w), rr = l + int(rng() % (w - l));
    const int b = int(rng() % h), t = b + int(rng() % (h - b));
    const int dw = (rr - l + 1) + int(rng() % 40) + 1, dh = (t - b + 1) + int(rng() % 5) + 1;
    const Bits dst = Random(dw, dh, rng, 30);
    // The destination exceeds the rectangle by at least one column and row, and the largest offset
    // still leaves one free at the right and top, where a stray write would show.
    const int dx = int(rng() % (dw - (rr - l + 1))), dy = int(rng() % (dh - (t - b + 1)));
    for (unsigned flags : kFlagSets) {
      // The source rectangle both ways round: the edges are ordered.
      Check(src, dst, iter % 2 ? RECT{l, t, rr, b} : RECT{rr, b, l, t}, dx, dy, flags);
    }
  }
}

TEST_P(OneBitTest, LargeImagesAcrossTiles) {
  std::mt19937 rng(11);
  const Bits src = Random(2001, 1500, rng, 50);
  const Bits dst = Random(1999, 1400, rng, 20);
  // Confirms that the tiled run really splits the image both ways; otherwise no tile seam would be
  // crossed.
  if (tiled()) {
    auto probe = Image(src);
    ASSERT_GT(probe->numXTiles, 1);
    ASSERT_GT(probe->numYTiles, 1);
  }
  for (unsigned flags : {0u, 1u, 8u, 32u | 2u, 16u | 4u}) {
    // Source column 5 lands on column 650, so the bit phases differ (5 against 2), and the 1296
    // columns end at 1945, inside the width of 1999.
    Check(src, dst, RECT{5, 1400, 1300, 3}, 650, 1, flags);
  }
  // The whole image, closing at the border.
  Check(src, Random(2005, 1500, rng, 10), RECT{0, 1499, 2000, 0}, 3, 0, 32);
}

TEST_P(OneBitTest, OuterRingAndThickeningEqualDilation) {
  std::mt19937 rng(3);
  const int w = 2000, h = 1500;
  Bits src(w, h);
  for (int i = 0; i < 3000; ++i) src(int(rng() % w), int(rng() % h)) = 1;
  for (int y = 600; y < 900; ++y)
    for (int x = 700; x < 1500; ++x) src(x, y) = 1;
  // The matrix wraps the vector's memory without a copy, so src must stay alive and unchanged
  // while m is in use.
  cv::Mat m(h, w, CV_8U, src.v.data());
  cv::Mat dilated;
  cv::dilate(m, dilated, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}), {-1, -1}, 1,
             cv::BORDER_CONSTANT, cv::Scalar(0));
  auto asBits = [&](const cv::Mat& mat) {
    Bits b(w, h);
    std::memcpy(b.v.data(), mat.data, b.v.size());
    return b;
  };
  cv::Mat ring;
  // Pixels are 0 or 1, so 1 - m is the complement and the result is the dilation without the
  // original pixels.
  cv::bitwise_and(dilated, 1 - m, ring);
  {
    auto s = Image(src);
    auto d = Image(Bits(w, h));
    const POINT origin{0, 0};
    ASSERT_EQ(RIPEdgeDetectBWImage(s.get(), d.get(), nullptr, &origin, 8), 1);
    EXPECT_TRUE(Read(d.get()) == asBits(ring));
  }
  {
    auto edge = Image(src);
    auto clear = Image(Bits(w, h));
    ASSERT_EQ(RIPThickenEdgeImage(edge.get(), clear.get()), 1);
    EXPECT_TRUE(Read(edge.get()) == asBits(dilated));
  }
  {
    const Bits excl = Random(w, h, rng, 30);
    cv::Mat e(h, w, CV_8U, const_cast<uint8_t*>(excl.v.data()));
    cv::Mat want;
    // The exclusion also removes pixels that were set in the edge image itself, not just the ones
    // thickening added.
    cv::bitwise_and(dilated, 1 - e, want);
    auto edge = Image(src);
    auto ex = Image(excl);
    ASSERT_EQ(RIPThickenEdgeImage(edge.get(), ex.get()), 1);
    EXPECT_TRUE(Read(edge.get()) == asBits(want));
    // The border soft mask's use: the exclusion is the selection itself.
    auto edge2 = Image(src);
    auto self = Image(src);
    ASSERT_EQ(RIPThickenEdgeImage(edge2.get(), self.get()), 1);
    EXPECT_TRUE(Read(edge2.get()) == asBits(ring));
  }
}

TEST_P(OneBitTest, SinglePixelCornerAndAllSet) {
  Bits one(20, 10);
  one(9, 4) = 1;
  // Lists marked pixels by row from the bottom and then by column, so the expected lists must use
  // that order.
  auto marked = [&](unsigned flags, const Bits& src) {
    auto s = Image(src);
    auto d = Image(Bits(src.w, src.h));
    const POINT origin{0, 0};
    EXPECT_EQ(RIPEdgeDetectBWImage(s.get(), d.get(), nullptr, &origin, flags), 1);
    std::vector<std::pair<int, int>> out;
    const Bits r = Read(d.get());
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x)
        if (r.at(x, y)) out.push_back({x, y});
    return out;
  };
  using P = std::vector<std::pair<int, int>>;
  EXPECT_EQ(marked(8, one), (P{{8, 3}, {9, 3}, {10, 3}, {8, 4}, {10, 4}, {8, 5}, {9, 5}, {10, 5}}));
  EXPECT_EQ(marked(1, one).size(), 9u);
  EXPECT_EQ(marked(0, one), (P{{8, 4}, {9, 4}, {8, 5}, {9, 5}}));
  Bits corner(20, 10);
  corner(0, 0) = 1;
  // The other two marks of a lone pixel would fall in column -1.
  EXPECT_EQ(marked(0, corner), (P{{0, 0}, {0, 1}}));
  Bits all(21, 9);
  for (auto& p : all.v) p = 1;
  EXPECT_TRUE(marked(8, all).empty());
  // Outside counts as clear, so the border ring of 21 x 9 is marked: two rows of 21 and two
  // columns of 7, 56 pixels.
  EXPECT_EQ(marked(1, all).size(), size_t(2 * 21 + 2 * 7));
  EXPECT_EQ(marked(0, all).size(), size_t(21 + 8));  // bottom row, right column
  // Closing adds the left column and the top row to the 29 pixels of flag 0, completing the same
  // ring of 56.
  EXPECT_EQ(marked(32, all).size(), size_t(2 * 21 + 2 * 7));
}

TEST_P(OneBitTest, DestinationOutsideTheRectangleNeverChanges) {
  Bits src(16, 4);  // all clear: no edges
  Bits dst(24, 6);
  for (auto& p : dst.v) p = 1;
  // A 3-pixel rectangle inside one byte of the destination.
  for (unsigned flags : {0u, 2u, 8u | 2u}) {
    auto s = Image(src);
    auto d = Image(dst);
    const RECT r{2, 2, 4, 1};
    // Columns 10 to 12 share their byte with 8, 9 and 13 to 15, which must keep their ones.
    const POINT p{10, 3};
    ASSERT_EQ(RIPEdgeDetectBWImage(s.get(), d.get(), &r, &p, flags), 1);
    Bits want = dst;
    if (flags & 2)
      for (int y = 3; y <= 4; ++y)
        for (int x = 10; x <= 12; ++x) want(x, y) = 0;
    EXPECT_TRUE(Read(d.get()) == want) << flags;
  }
  // Flag 4 with one row gives the same as without it.
  std::mt19937 rng(5);
  const Bits rnd = Random(40, 8, rng, 50);
  Check(rnd, Bits(40, 8), RECT{3, 5, 30, 5}, 7, 2, 4);
}

// Source and destination overlap, in place or shifted by (7, 10). The reference reads an untouched
// copy, so the result must be as if the source were read in full before any write.
TEST_P(OneBitTest, SameImageEqualsSeparateImages) {
  std::mt19937 rng(9);
  const Bits src = Random(300, 200, rng, 40);
  for (unsigned flags : {1u, 1u | 4u, 8u | 2u | 4u}) {
    for (POINT p : {POINT{10, 20}, POINT{17, 30}}) {
      const RECT r{10, 150, 250, 20};
      auto one = Image(src);
      ASSERT_EQ(RIPEdgeDetectBWImage(one.get(), one.get(), &r, &p, flags), 1);
      Bits want = src;
      ReferenceEdges(src, r, want, p.x, p.y, flags);
      EXPECT_TRUE(Read(one.get()) == want) << flags;
    }
  }
}

TEST_P(OneBitTest, BadInputWritesNothing) {
  std::mt19937 rng(1);
  const Bits src = Random(40, 30, rng, 50);
  const Bits dst = Random(40, 30, rng, 50);
  auto s = Image(src);
  auto d = Image(dst);
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  TiledImagePtr rgb(RIPCreateImageEx2(R_IMG_RGB24, 40, 30, 3780, 3780, 1, &white, nullptr));
  const RECT r{0, 9, 9, 0};
  struct Case {
    _RIMAGE* s;
    _RIMAGE* d;
    POINT p;
    bool nullPoint;
  } cases[] = {
      {nullptr, d.get(), {0, 0}, false},   {s.get(), nullptr, {0, 0}, false},
      {rgb.get(), d.get(), {0, 0}, false}, {s.get(), rgb.get(), {0, 0}, false},
      {s.get(), d.get(), {0, 0}, true},    {s.get(), d.get(), {-1, 0}, false},
      {s.get(), d.get(), {0, -3}, false},  {s.get(), d.get(), {31, 0}, false},  // right at width
      {s.get(), d.get(), {0, 21}, false},                                       // top at height
  };
  for (const Case& c : cases) {
    // Flag 2 would replace pixels, so a write before the refusal would show in the comparison
    // below.
    EXPECT_EQ(RIPEdgeDetectBWImage(c.s, c.d, &r, c.nullPoint ? nullptr : &c.p, 2), 0);
  }
  EXPECT_EQ(RIPThickenEdgeImage(nullptr, s.get()), 0);
  EXPECT_EQ(RIPThickenEdgeImage(s.get(), rgb.get()), 0);
  EXPECT_TRUE(Read(d.get()) == dst);
  EXPECT_TRUE(Read(s.get()) == src);

  // Every allocation made to fail in turn: 0 and nothing written.
  for (int k = 0; k < 50; ++k) {
    const POINT origin{0, 0};
    FailAllocations(1, k);
    const int edge = RIPEdgeDetectBWImage(s.get(), d.get(), nullptr, &origin, 2 | 4);
    // Zero pending means the armed failure was used up. It has to be read before the next line
    // disarms it.
    const bool hit = PendingAllocationFailures() == 0;
    FailAllocations(0);
    // Once k passes the last allocation the call succeeds and changes d, so the loop must end
    // before the checks for failure.
    if (!hit) break;
    EXPECT_EQ(edge, 0);
    EXPECT_TRUE(Read(d.get()) == dst);
  }
  for (int k = 0; k < 50; ++k) {
    // Thickening writes into its first image, so each round needs fresh ones, built before the
    // failure is armed.
    auto edge = Image(src);
    auto ex = Image(dst);
    FailAllocations(1, k);
    const int thick = RIPThickenEdgeImage(edge.get(), ex.get());
    const bool hit = PendingAllocationFailures() == 0;
    FailAllocations(0);
    if (!hit) {
      EXPECT_EQ(thick, 1);
      break;
    }
    // Unchanged content is asserted only when the very first allocation fails.
    if (thick == 0 && k == 0) { EXPECT_TRUE(Read(edge.get()) == src); }
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(OneBitTest);

// Bit runs: every phase pair and a few lengths against a per-bit copy.
TEST(CopyBWScan, EveryPhaseAgainstABitCopy) {
  std::mt19937 rng(2);
  // 300 bytes hold 2400 bits; the longest run, 2300 bits from offset 7, ends within them.
  std::vector<uint8_t> src(300), dst(300);
  for (auto& b : src) b = uint8_t(rng());
  for (long so = 0; so < 8; ++so) {
    for (long doff = 0; doff < 8; ++doff) {
      for (long n : {0L, 1L, 5L, 7L, 8L, 9L, 63L, 200L, 400L, 777L, 2300L}) {
        for (auto& b : dst) b = uint8_t(rng());
        std::vector<uint8_t> want = dst;
        for (long i = 0; i < n; ++i) {
          const long sb = so + i, db = doff + i;
          const int bit = (src[sb / 8] >> (7 - sb % 8)) & 1;
          want[db / 8] = uint8_t((want[db / 8] & ~(0x80 >> (db % 8))) | (bit << (7 - db % 8)));
        }
        EXPECT_EQ(RIPCopyBWScanToBWScan(dst.data(), doff, src.data(), so, n), 1);
        // Compares the whole buffer, so bits before and after the run are covered, as is the empty
        // run.
        ASSERT_EQ(dst, want) << so << " " << doff << " " << n;
      }
    }
  }
  // Offset 3, five bits: only the five low bits of the byte change.
  uint8_t d = 0xA5, s = 0xFF;
  EXPECT_EQ(RIPCopyBWScanToBWScan(&d, 3, &s, 0, 5), 1);
  // 0xA5 is 10100101; its top three bits 101 stay and the five copied ones give 10111111.
  EXPECT_EQ(d, 0xBF);
  EXPECT_EQ(RIPCopyBWScanToBWScan(nullptr, 0, &s, 0, 5), 1);
}

}  // namespace
