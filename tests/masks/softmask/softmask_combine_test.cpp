// Soft masks multiplied and subtracted into one another, tested for overlap
// and rectangularity, built from image differences; and every allocation of
// the soft-mask operations failing in turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "masks/softmask/softmask_test_util.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/rop.h"

namespace {

using namespace softmask_test;

// Fixture for soft masks whose pixels are known in advance. Filled gives one value everywhere, so
// a test can state its expected result as a constant. Random gives repeatable noise, which a test
// reads back and works on with its own arithmetic. Both report trouble with EXPECT, since gtest's
// ASSERT macros cannot be used in a function that returns a value.
class SoftMaskCombineTest : public qmkrip_test::TiledTest {
 protected:
  TiledImagePtr Filled(int32_t w, int32_t h, uint8_t value) {
    TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, w, h);
    EXPECT_EQ(RIPSetValueToSoftMask(mask.get(), value), 1);
    return mask;
  }
  TiledImagePtr Random(int32_t w, int32_t h, unsigned seed) {
    TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, w, h);
    // The standard fixes the sequence of mt19937, so a seed gives the same mask on each platform
    // and a failing pixel can be found again.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    EXPECT_TRUE(WriteImagePixels(mask.get(), v));
    // Small masks skip this step, such as the 700 x 12 ones of the allocation test. As it runs
    // after the pixels are written, callers must take their reference from ReadImagePixels and not
    // from the random bytes.
    if (w >= 512 && h >= 512) MakeSolidTiles(mask.get());
    return mask;
  }
};

TEST_P(SoftMaskCombineTest, MultiplyAndSubtractValues) {
  struct Case {
    uint8_t d, s;
    int op;  // 0 multiply, 1 multiply by the inverse, 2 subtract
    uint8_t expected;
  };
  // Multiplying scales by s / 255: 255 by 128 gives 128, and by the inverse 255 - 128 gives 127.
  // Subtracting 180 from 100 stops at 0 instead of wrapping to 176.
  for (const Case& c : {Case{255, 128, 0, 128}, Case{255, 128, 1, 127}, Case{100, 180, 2, 0},
                        Case{180, 100, 2, 80}}) {
    // Both masks are built anew for each case because the operation writes its result into d.
    TiledImagePtr d = Filled(600, 600, c.d), s = Filled(600, 600, c.s);
    // Values 0 and 1 of op go straight through as the last argument of the multiply, where 1 asks
    // for the inverse; 2 selects the other function.
    const int r = c.op == 2
                      ? RIPMinusSoftMaskEx(nullptr, d.get(), 0, 0, s.get(), 0, 0, 600, 600)
                      : RIPMultSoftMaskEx(nullptr, d.get(), 0, 0, s.get(), 0, 0, 600, 600, c.op);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(ReadImagePixels(d.get()), std::vector<uint8_t>(600 * 600, c.expected))
        << int(c.d) << " op " << c.op << " " << int(c.s);
  }
}

TEST_P(SoftMaskCombineTest, SubtractEqualsSaturatingSubtraction) {
  // As cv::subtract of 8-bit matrices, over offset rectangles cut to both.
  TiledImagePtr d = Random(700, 600, 1), s = Random(600, 650, 2);
  // Read before the subtraction: the loop below turns this copy into the expected result.
  std::vector<uint8_t> dv = ReadImagePixels(d.get());
  const std::vector<uint8_t> sv = ReadImagePixels(s.get());
  // d is encoded while it still holds its old pixels, so the box check further down meets an
  // encoding that was made before the subtraction.
  ASSERT_EQ(RIPEncodeSoftMask(d.get(), nullptr), 1);
  // The rectangle starts 20 rows below row 0 of d and runs past its right edge. What is left is
  // columns 150..699 and rows 0..579 of d, fed from columns 10..559 and rows 20..599 of s.
  ASSERT_EQ(RIPMinusSoftMaskEx(nullptr, d.get(), 150, -20, s.get(), 10, 0, 600, 600), 1);
  for (int32_t y = 0; y < 600; ++y) {
    for (int32_t x = 150; x < 700; ++x) {
      // Source minus destination origin gives the shift: 10 - 150 = -140 across and 0 + 20 = 20
      // down. Pixel (150, 0) of d therefore pairs with (10, 20) of s.
      const int32_t sx = x - 140, sy = y + 20;
      // sx reaches at most 559 and sy at most 619, both inside s, so it is the rectangle's height
      // that ends the work: 20 of its 600 rows lie outside d, and rows from 580 on keep their
      // values.
      if (sx >= 600 || sy >= 650 || sy - 20 >= 580) continue;
      uint8_t& v = dv[static_cast<size_t>(y) * 700 + x];
      // Taken as int so that the difference can go below zero and be clamped; in eight bits 10 -
      // 20 would turn into 246.
      const int diff = int(v) - int(sv[static_cast<size_t>(sy) * 600 + sx]);
      v = static_cast<uint8_t>(diff < 0 ? 0 : diff);
    }
  }
  EXPECT_EQ(ReadImagePixels(d.get()), dv);
  // The encoding was refreshed: its box matches the pixels.
  RECT fromRuns, expected;
  ASSERT_EQ(RIPGetSoftMaskBBox(&fromRuns, d.get()), 1);
  ASSERT_TRUE(ReferenceBox(dv, 700, 600, &expected));
  EXPECT_TRUE(SameRect(fromRuns, expected));
  // Nothing in common, wrong types.
  EXPECT_EQ(RIPMinusSoftMaskEx(nullptr, d.get(), 0, 0, s.get(), 600, 0, 10, 10), 0);
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, 10, 10);
  EXPECT_EQ(RIPMultSoftMaskEx(nullptr, d.get(), 0, 0, gray.get(), 0, 0, 10, 10, 0), 0);
  EXPECT_EQ(RIPMultSoftMaskEx(nullptr, nullptr, 0, 0, s.get(), 0, 0, 10, 10, 0), 0);
}

TEST_P(SoftMaskCombineTest, MultiplyRefreshesTheEncoding) {
  // 255 is the neutral value of the multiply, so d ends up equal to s: zero except for the 20 x 30
  // block of 200. The encoding made beforehand described a mask that was full everywhere.
  TiledImagePtr d = Filled(600, 600, 255);
  TiledImagePtr s = Filled(600, 600, 0);
  ASSERT_EQ(RIPSetSoftMaskRect(s.get(), 300, 310, 20, 30, 200), 1);
  ASSERT_EQ(RIPEncodeSoftMask(d.get(), nullptr), 1);
  ASSERT_EQ(RIPMultSoftMaskEx(nullptr, d.get(), 0, 0, s.get(), 0, 0, 600, 600, 0), 1);
  RECT box;
  ASSERT_EQ(RIPGetSoftMaskBBox(&box, d.get()), 1);
  // RECT lists left, top, right, bottom with both ends included, and top is the larger row: 300 +
  // 20 - 1 = 319 and 310 + 30 - 1 = 339.
  EXPECT_TRUE(SameRect(box, RECT{300, 339, 319, 310}));
}

TEST_P(SoftMaskCombineTest, Intersection) {
  const RECT whole{0, 599, 599, 0};
  struct Case {
    uint8_t a, b;
    int expected;
  };
  // Two non-zero values are not enough to intersect. The cases lie on both sides of a product of
  // 255: 10 * 20 = 200 gives 0, while 16 * 16 = 256 and 255 * 1 = 255 give 1.
  for (const Case& c : {Case{10, 20, 0}, Case{16, 16, 1}, Case{255, 255, 1}, Case{255, 1, 1}}) {
    // The answer has to be the same whether the masks carry an encoding or just their pixels.
    for (bool encoded : {false, true}) {
      TiledImagePtr a = Filled(600, 600, 0), b = Filled(600, 600, 0);
      ASSERT_EQ(RIPSetSoftMaskRect(a.get(), 100, 100, 50, 50, c.a), 1);
      // The squares cover 100..149 and 130..179 in both directions, so they share the 20 x 20
      // pixels from 130 to 149.
      ASSERT_EQ(RIPSetSoftMaskRect(b.get(), 130, 130, 50, 50, c.b), 1);
      if (encoded) {
        ASSERT_EQ(RIPEncodeSoftMask(a.get(), nullptr), 1);
        ASSERT_EQ(RIPEncodeSoftMask(b.get(), nullptr), 1);
      }
      EXPECT_EQ(RIPDoSoftmasksIntersect(a.get(), &whole, b.get(), &whole, &whole), c.expected)
          << int(c.a) << " " << int(c.b) << " encoded " << encoded;
    }
  }
  // One common pixel of 255, also with a clip of just that pixel.
  TiledImagePtr a = Filled(600, 600, 0), b = Filled(600, 600, 0);
  ASSERT_EQ(RIPSetSoftMaskRect(a.get(), 300, 300, 1, 1, 255), 1);
  ASSERT_EQ(RIPSetSoftMaskRect(b.get(), 290, 295, 1, 1, 255), 1);
  const RECT shifted{10, 604, 609, 5};  // b's (290, 295) lands on (300, 300)
  const RECT onePixel{300, 300, 300, 300}, next{301, 300, 301, 300};
  EXPECT_EQ(RIPDoSoftmasksIntersect(a.get(), &whole, b.get(), &shifted, &whole), 1);
  EXPECT_EQ(RIPDoSoftmasksIntersect(a.get(), &whole, b.get(), &shifted, &onePixel), 1);
  // The clip one column to the right misses the common pixel. A null clip also gives 0; it does
  // not stand for an unlimited one.
  EXPECT_EQ(RIPDoSoftmasksIntersect(a.get(), &whole, b.get(), &shifted, &next), 0);
  EXPECT_EQ(RIPDoSoftmasksIntersect(a.get(), &whole, b.get(), &shifted, nullptr), 0);
  // Placements larger than the masks are cut to them.
  const RECT huge{0, 5000, 5000, 0};
  EXPECT_EQ(RIPDoSoftmasksIntersect(a.get(), &huge, a.get(), &huge, &huge), 1);
}

TEST_P(SoftMaskCombineTest, Rectangularity) {
  // The return value tells whether the call worked, and the answer goes into rect. Starting from
  // -1, which is no valid answer, shows that the call really wrote it.
  int rect = -1;
  // A mask with no set pixel counts as rectangular.
  TiledImagePtr zero = Filled(600, 600, 0);
  EXPECT_EQ(RIPIsSoftmaskRectangular(zero.get(), &rect), 1);
  EXPECT_EQ(rect, 1);
  TiledImagePtr m = Filled(600, 600, 0);
  ASSERT_EQ(RIPSetSoftMaskRect(m.get(), 0, 0, 512, 300, 255), 1);  // solid tiles when tiled
  // Reset, because the 1 left by the previous call would hide a call that writes nothing.
  rect = -1;
  EXPECT_EQ(RIPIsSoftmaskRectangular(m.get(), &rect), 1);
  EXPECT_EQ(rect, 1);
  // One 254 inside a block of 255 is enough to spoil it: the rectangle must be filled with full
  // values, not merely with non-zero ones.
  ASSERT_EQ(RIPSetSoftMaskRect(m.get(), 400, 299, 1, 1, 254), 1);
  EXPECT_EQ(RIPIsSoftmaskRectangular(m.get(), &rect), 1);
  EXPECT_EQ(rect, 0);
  // The block is made whole again first, so the lone pixel at (550, 20) is the sole reason for the
  // next 0. It stretches the bounding box to column 550 and leaves zeros inside.
  ASSERT_EQ(RIPSetSoftMaskRect(m.get(), 400, 299, 1, 1, 255), 1);
  ASSERT_EQ(RIPSetSoftMaskRect(m.get(), 550, 20, 1, 1, 255), 1);  // outside the block
  EXPECT_EQ(RIPIsSoftmaskRectangular(m.get(), &rect), 1);
  EXPECT_EQ(rect, 0);
  // 7 marks an untouched result. A null mask returns 1 and a one-bit image returns 0, yet neither
  // writes rect.
  rect = 7;
  EXPECT_EQ(RIPIsSoftmaskRectangular(nullptr, &rect), 1);
  EXPECT_EQ(rect, 7);
  TiledImagePtr bits = NewImage(R_IMG_BW1, 64, 64);
  EXPECT_EQ(RIPIsSoftmaskRectangular(bits.get(), &rect), 0);
  EXPECT_EQ(rect, 7);
}

// The reference: cv::compare(CMP_NE) per channel reduced over the compared
// channels, from the pixel bytes of both images.
std::vector<uint8_t> ReferenceDifference(const std::vector<uint8_t>& a, int32_t aw,
                                         const std::vector<uint8_t>& b, int32_t bw, int bits,
                                         int compared, int32_t ax, int32_t ay, int32_t bx,
                                         int32_t by, int32_t w, int32_t h) {
  // Rows are packed and rounded up to whole bytes: 620 one-bit pixels take 78 bytes, 600 take 75.
  const size_t aRow = (static_cast<size_t>(aw) * bits + 7) / 8;
  const size_t bRow = (static_cast<size_t>(bw) * bits + 7) / 8;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h, 0);
  for (int32_t j = 0; j < h; ++j) {
    for (int32_t i = 0; i < w; ++i) {
      bool differ = false;
      if (bits < 8) {
        const int64_t pa = int64_t{ax + i} * bits, pb = int64_t{bx + i} * bits;
        // The leftmost pixel sits in the highest bit. For column 13 at one bit, the byte is 13 / 8
        // = 1 and the shift 8 - 1 - 5 = 2.
        const int va = (a[(ay + j) * aRow + pa / 8] >> (8 - bits - pa % 8)) & ((1 << bits) - 1);
        const int vb = (b[(by + j) * bRow + pb / 8] >> (8 - bits - pb % 8)) & ((1 << bits) - 1);
        differ = va != vb;
      } else {
        const uint8_t* pa = &a[(ay + j) * aRow + static_cast<size_t>(ax + i) * bits / 8];
        const uint8_t* pb = &b[(by + j) * bRow + static_cast<size_t>(bx + i) * bits / 8];
        // Just the first compared bytes of a pixel count. With 32 bits and compared = 3 the fourth
        // byte, alpha, may differ and the pixel still passes as equal.
        differ = std::memcmp(pa, pb, static_cast<size_t>(compared)) != 0;
      }
      out[static_cast<size_t>(j) * w + i] = differ ? 255 : 0;
    }
  }
  return out;
}

TEST_P(SoftMaskCombineTest, DifferenceMatchesChannelCompare) {
  struct Case {
    uint32_t type;
    int bits, compared;
  };
  // compared is in bytes, so the three 16-bit channels of RGB48 need 6. BW1 has 0 because pixels
  // below 8 bits take the branch that does not use it.
  for (const Case& c :
       {Case{R_IMG_RGB24, 24, 3}, Case{R_IMG_RGBA32, 32, 3}, Case{R_IMG_BGRA32, 32, 3},
        Case{R_IMG_SOFTMASK, 8, 1}, Case{R_IMG_RGB48, 48, 6}, Case{R_IMG_BW1, 1, 0}}) {
    // The two sizes differ, so mixing up the row length or the limits of a and b shows in the
    // result.
    TiledImagePtr a = NewImage(c.type, 620, 600), b = NewImage(c.type, 600, 610);
    std::mt19937 rng(c.type);
    // Read for their length alone; the loops below overwrite the contents.
    std::vector<uint8_t> av = ReadImagePixels(a.get()), bv = ReadImagePixels(b.get());
    // With four possible values a byte matches in about one of four pixels, and three bytes in
    // about one of 64, so both outcomes occur in the mask. Full-range bytes would hardly ever give
    // an equal RGB pixel.
    for (auto& v : av) v = static_cast<uint8_t>(rng() % 4);  // equal often
    for (auto& v : bv) v = static_cast<uint8_t>(rng() % 4);
    qmkrip_test::ClearRowTails(a.get(), av);
    qmkrip_test::ClearRowTails(b.get(), bv);
    ASSERT_TRUE(WriteImagePixels(a.get(), av));
    ASSERT_TRUE(WriteImagePixels(b.get(), bv));
    // Offsets whose difference is no multiple of 8.
    TiledImagePtr d(RIPConstructDifferenceSoftmask(a.get(), 13, 5, b.get(), 2, 0, 590, 600));
    ASSERT_NE(d, nullptr) << c.type;
    // a's rectangle is cut by a (rows 5..599), b's by b: width 590, height 595.
    ASSERT_EQ(d->width, 590);
    ASSERT_EQ(d->height, 595);
    EXPECT_EQ(ReadImagePixels(d.get()),
              ReferenceDifference(av, 620, bv, 600, c.bits, c.compared, 13, 5, 2, 0, 590, 595))
        << c.type;
    // An image against itself differs nowhere.
    TiledImagePtr same(RIPConstructDifferenceSoftmask(a.get(), 0, 0, a.get(), 0, 0, 620, 600));
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(ReadImagePixels(same.get()), std::vector<uint8_t>(620 * 600, 0));
  }
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, 10, 10), gray = NewImage(R_IMG_GRAY8, 10, 10);
  // Each of these returns null: two different types, a start column of 20 in an image 10 wide,
  // null images, and a float image even against itself.
  EXPECT_EQ(RIPConstructDifferenceSoftmask(rgb.get(), 0, 0, gray.get(), 0, 0, 10, 10), nullptr);
  EXPECT_EQ(RIPConstructDifferenceSoftmask(rgb.get(), 0, 0, rgb.get(), 20, 0, 10, 10), nullptr);
  EXPECT_EQ(RIPConstructDifferenceSoftmask(nullptr, 0, 0, nullptr, 0, 0, 10, 10), nullptr);
  TiledImagePtr f1 = NewImage(R_IMG_FLOAT32, 10, 10);
  EXPECT_EQ(RIPConstructDifferenceSoftmask(f1.get(), 0, 0, f1.get(), 0, 0, 10, 10), nullptr);
}

// Every allocation of a call fails in turn: the call gives its failure
// result, the caller's objects stay as they were, nothing leaks (ASan).
TEST_P(SoftMaskCombineTest, FailedAllocationsFailCleanly) {
  // Few rows, so that the allocations per row stay few; several tile columns.
  TiledImagePtr soft = Random(700, 12, 3);
  TiledImagePtr other = Random(700, 12, 4);
  TiledImagePtr bits = NewImage(R_IMG_BW1, 2100, 12);
  ASSERT_EQ(RIPMemsetData(bits.get(), 255), 1);
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, 300, 12);
  ASSERT_EQ(RIPMemsetData(rgb.get(), 7), 1);
  _RMASK* mask = RIPCreateMaskFromBWImage(bits.get());
  ASSERT_NE(mask, nullptr);
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(9);
  struct Call {
    std::string name;
    std::function<bool()> run;  // true on success
    _RIMAGE* changes;           // image whose pixels a failure must keep, or null
  };
  // The lambdas hold the images and the mask by reference, so these must outlive the loop below;
  // the mask is destroyed after it. The calls run in this order and share soft and other.
  std::vector<Call> calls = {
      {"CreateSoftMaskFromMask",
       [&] { return TiledImagePtr(RIPCreateSoftMaskFromMask(mask, 5)) != nullptr; }, nullptr},
      {"CreateMaskFromSoftMask",
       [&] {
         _RMASK* m = RIPCreateMaskFromSoftMask(soft.get(), nullptr, 0);
         // Runs on the failure path too, with a null mask. Afterwards the pointer is compared but
         // not read through.
         RIPDestroyMask(m);
         return m != nullptr;
       },
       nullptr},
      {"EncodeSoftMask",
       [&] {
         const int r = RIPEncodeSoftMask(soft.get(), nullptr);
         // Looked up before the encoding is freed. Freeing it returns soft to its unencoded state,
         // so the next attempt, and the calls further down the list, start from the same mask.
         const bool none = soft->rleMask == nullptr;
         RIPFreeSoftMaskEncoding(soft.get(), nullptr);
         return r == 1 && !none;
       },
       nullptr},
      {"CreateMaskFromImage",
       [&] {
         _RMASK* m = RIPCreateMaskFromImage(rgb.get());
         RIPDestroyMask(m);
         return m != nullptr;
       },
       nullptr},
      {"CreateBWImageFromMask",
       [&] { return TiledImagePtr(RIPCreateBWImageFromMask(mask)) != nullptr; }, nullptr},
      {"StencilArea",
       [&] {
         return RIPStencilArea(nullptr, other.get(), 0, 0, 700, 12, bits.get(), 0, 0, &gray, 0) ==
                1;
       },
       other.get()},
      {"Difference",
       [&] {
         return TiledImagePtr(RIPConstructDifferenceSoftmask(soft.get(), 0, 0, other.get(), 3, 0,
                                                             600, 12)) != nullptr;
       },
       nullptr},
      {"GetSoftMaskBBox",
       [&] {
         RECT box;
         return RIPGetSoftMaskBBox(&box, soft.get()) == 1;
       },
       nullptr},
      {"SoftMaskThreshold",
       [&] { return RIPSoftMaskThreshold(nullptr, other.get(), 0, 0, 700, 12, 3) == 1; }, nullptr},
  };
  for (const Call& call : calls) {
    bool succeeded = false;
    // after is the number of allocations let through before one fails. For a call that makes five,
    // the values 0 to 4 hit each in turn, and at 5 the call completes with the failure still
    // pending, which ends the loop. A call needing 400 or more would be reported by the check
    // after the loop.
    for (int after = 0; after < 400 && !succeeded; ++after) {
      // Taken anew for each attempt, since a run that gets past a failed allocation and still
      // succeeds may have painted the image.
      const std::vector<uint8_t> before =
          call.changes ? ReadImagePixels(call.changes) : std::vector<uint8_t>{};
      FailAllocations(1, after);
      const bool ok = call.run();
      // Zero pending failures means the armed one was used up. It must be read before the next
      // line disarms the allocator.
      const bool failed = PendingAllocationFailures() == 0;
      // Disarmed before the checks, which read pixels through the same library and must not be hit
      // by a failure meant for the call.
      FailAllocations(0);
      if (!failed) {
        EXPECT_TRUE(ok) << call.name;
        // A run that met a failure but reported success is accepted as it is; the pixels are
        // compared just when the call says it failed.
        succeeded = true;
      } else if (!ok && call.changes) {
        EXPECT_EQ(ReadImagePixels(call.changes), before) << call.name << " " << after;
      }
    }
    EXPECT_TRUE(succeeded) << call.name;
  }
  RIPDestroyMask(mask);
}

QMKRIP_INSTANTIATE_TILED_SHARED(SoftMaskCombineTest);

}  // namespace
