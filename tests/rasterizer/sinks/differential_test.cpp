// The same record streams written through the one-buffer sink of an image
// and through the sink of a tiled copy (and of copies whose alpha image is
// held in tiles, with solid alpha tiles) end with the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "common/tiled_fixture.h"
#include "rasterizer/sinks/rip_bitmap_t.h"
#include "tests/rasterizer/sinks/sink_test_util.h"

namespace {

using qmkrip_test::TiledImagePtr;
using namespace sink_test;

// Large enough for more than two tile columns and more than one tile row, which Run asserts for
// tiled images.
constexpr int32_t kWidth = 600, kHeight = 400;
// Both ends are inclusive: 579 - 20 + 1 = 560 and 385 - 16 + 1 = 370. The rectangle leaves a
// margin of the image uncovered on every side.
constexpr RECT kAlphaRect{20, 385, 579, 16};  // 560 x 370
constexpr int32_t kAlphaWidth = 560, kAlphaHeight = 370;

// How the subject's alpha image is held. The reference gets a one-buffer alpha image for both
// kBuffer and kTiles.
enum class Alpha { kNone, kBuffer, kTiles };

class SinkDifferentialTest : public qmkrip_test::TiledTest {
 protected:
  // Bypasses NewImage, so the reference image does not change with the test parameter.
  TiledImagePtr OneBuffer(uint32_t type, int32_t w, int32_t h) {
    return TiledImagePtr(RIPCreateImageEx2(type, w, h, 3780, 3780, 2, nullptr, nullptr));
  }

  // The alpha bytes; tiled alpha images get solid tiles of 0, 128 and 255,
  // and the bytes are read back from them.
  TiledImagePtr MakeAlpha(bool tiles, std::vector<uint8_t>& bytes) {
    TiledImagePtr alpha = tiles ? NewImage(R_IMG_SOFTMASK, kAlphaWidth, kAlphaHeight)
                                : OneBuffer(R_IMG_SOFTMASK, kAlphaWidth, kAlphaHeight);
    EXPECT_NE(alpha, nullptr);
    if (alpha == nullptr) return alpha;
    EXPECT_TRUE(qmkrip_test::WriteImagePixels(alpha.get(), bytes));
    // The solid tiles below reach column 2 and row 1, so a smaller grid is left as it was written.
    if (tiles && alpha->numXTiles >= 3 && alpha->numYTiles >= 2) {
      const uint8_t levels[3] = {0, 128, 255};
      // Pairs of column and row. The tile array is indexed by row first, hence second before first
      // below.
      const std::pair<int, int> at[3] = {{0, 1}, {1, 1}, {2, 0}};
      for (int i = 0; i < 3; ++i) {
        const CLR_COLORSPEC g = CLR_COLORSPEC::MakeGRAY(levels[i]);
        EXPECT_EQ(RIPSetTileColor(&alpha->tiles[at[i].second][at[i].first], &g), 1);
      }
      // The solid tiles have replaced part of what was written. The caller fills the reference
      // alpha image from these bytes, so without reading them back the two masks would differ.
      bytes = qmkrip_test::ReadImagePixels(alpha.get());
    }
    return alpha;
  }

  // Builds two images with equal bytes and equal masks, feeds both sinks the same operations and
  // compares the final pixels. The trace text names the seed, which together with the case is
  // enough to repeat a run.
  void Run(const SinkCase& c, Alpha alphaKind, bool tiledImage, uint32_t seed) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " rop " + std::to_string(c.rop) + " alpha " +
                 std::to_string(static_cast<int>(alphaKind)) + " tiled image " +
                 std::to_string(tiledImage) + " seed " + std::to_string(seed));
    TiledImagePtr reference = OneBuffer(c.type, kWidth, kHeight);
    TiledImagePtr subject =
        tiledImage ? NewImage(c.type, kWidth, kHeight) : OneBuffer(c.type, kWidth, kHeight);
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(subject, nullptr);
    // Makes sure that the records really cross tile borders. Without tiles the comparison would
    // prove little.
    if (tiled() && tiledImage) {
      ASSERT_EQ(subject->memType, R_MEM_TILED);
      ASSERT_GT(subject->numXTiles, 2);
      ASSERT_GT(subject->numYTiles, 1);
    }
    const std::vector<uint8_t> start = RandomBytes(size_t(kWidth) * kHeight * c.bytes, seed);
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(reference.get(), start));
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(subject.get(), start));
    RECT box{0, kHeight - 1, kWidth - 1, 0};
    if (alphaKind != Alpha::kNone) {
      // The image, the mask and the operations take neighbouring seeds, so the three are not drawn
      // from one and the same sequence.
      std::vector<uint8_t> bytes = MaskBytes(size_t(kAlphaWidth) * kAlphaHeight, seed + 1);
      TiledImagePtr alpha = MakeAlpha(alphaKind == Alpha::kTiles, bytes);
      TiledImagePtr referenceAlpha = OneBuffer(R_IMG_SOFTMASK, kAlphaWidth, kAlphaHeight);
      ASSERT_NE(alpha, nullptr);
      ASSERT_NE(referenceAlpha, nullptr);
      ASSERT_TRUE(qmkrip_test::WriteImagePixels(referenceAlpha.get(), bytes));
      // release() gives up the pointer's ownership as the alpha image is attached to the image.
      RIPSetAlpha(nullptr, nullptr, reference.get(), referenceAlpha.release(), &kAlphaRect);
      // Has to come before the release below, after which alpha is null.
      if (tiled() && alphaKind == Alpha::kTiles) { ASSERT_EQ(alpha->memType, R_MEM_TILED); }
      RIPSetAlpha(nullptr, nullptr, subject.get(), alpha.release(), &kAlphaRect);
      // Keeps the records inside the area that has mask bytes.
      box = kAlphaRect;
    }
    // The sinks are created after the alpha image is attached, because the kind of sink depends on
    // it as well.
    SinkPtr one = MakeSink(reference.get(), c.rop);
    SinkPtr other = MakeSink(subject.get(), c.rop);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(other, nullptr);
    // Tiles in either image call for a tiled sink. The alpha pointer is read only for kTiles,
    // where it has been set.
    const bool subjectTiled =
        subject->memType == R_MEM_TILED ||
        (alphaKind == Alpha::kTiles && subject->alpha->memType == R_MEM_TILED);
    EXPECT_EQ(IsTiledSink(other.get()), subjectTiled);
    const std::vector<Op> ops = RandomOps(c.type, box, 160, seed + 2);
    for (size_t i = 0; i < ops.size(); ++i) {
      Apply(one.get(), ops[i]);
      Apply(other.get(), ops[i]);
      // Checked after each operation, so that a record left in a queue or a lock left behind is
      // reported at the operation that caused it.
      ASSERT_EQ(one->count, 0);
      ASSERT_EQ(other->count, 0);
      ASSERT_TRUE(NoTileLocked(subject.get())) << "after operation " << i;
    }
    EXPECT_FALSE(other->WriteFailed());
    const std::vector<uint8_t> want = qmkrip_test::ReadImagePixels(reference.get());
    const std::vector<uint8_t> got = qmkrip_test::ReadImagePixels(subject.get());
    ASSERT_EQ(want.size(), got.size());
    // The size serves as "none yet", since no index can reach it.
    size_t differ = 0, first = want.size();
    for (size_t i = 0; i < want.size(); ++i) {
      if (want[i] != got[i]) {
        ++differ;
        if (first == want.size()) first = i;
      }
    }
    // The byte index is turned into a pixel: in an RGB image byte 1805 belongs to pixel 601, which
    // is x = 1, y = 1.
    EXPECT_EQ(differ, 0u) << "first differing byte " << first << " (pixel "
                          << (first / c.bytes) % kWidth << ", " << (first / c.bytes) / kWidth
                          << ")";
    // Two sinks that drew nothing would also agree, so the stream must have changed the image.
    EXPECT_NE(want, start) << "the stream changed nothing";
  }
};

TEST_P(SinkDifferentialTest, WithoutAlphaImage) {
  for (const SinkCase& c : AllSinkCases()) Run(c, Alpha::kNone, true, 11 + c.type + c.rop);
}

TEST_P(SinkDifferentialTest, UnderAlphaImageInOneBuffer) {
  for (const SinkCase& c : AllSinkCases()) Run(c, Alpha::kBuffer, true, 23 + c.type + c.rop);
}

TEST_P(SinkDifferentialTest, UnderTiledAlphaImageWithSolidTiles) {
  for (const SinkCase& c : AllSinkCases()) Run(c, Alpha::kTiles, true, 37 + c.type + c.rop);
}

// A one-buffer image whose alpha image is held in tiles reads it through
// tile locks and writes the bytes of a one-buffer alpha image.
TEST_P(SinkDifferentialTest, OneBufferImageUnderTiledAlphaImage) {
  // The subject is a single buffer here, so only its alpha image can call for the tiled sink.
  for (const SinkCase& c : AllSinkCases()) Run(c, Alpha::kTiles, false, 41 + c.type + c.rop);
}

QMKRIP_INSTANTIATE_TILED_SHARED(SinkDifferentialTest);

}  // namespace
