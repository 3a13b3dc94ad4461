// Randomised robustness of the run-length mask operations: random and extreme
// sizes, coordinates and rectangles. Refused calls give their failure result
// and leave the mask as it was; accepted encodings give the pixels of the
// image stretch they read.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/library_session.h"
#include "core/mask/mask_encode.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/tiles.h"

namespace {

using qmkrip_test::LibraryTest;

// Lets a smart pointer release the mask, so a test that leaves early through a failed ASSERT does
// not leak it.
struct MaskDeleter {
  void operator()(_RMASK* mask) const { RIPDestroyMask(mask); }
};
using MaskPtr = std::unique_ptr<_RMASK, MaskDeleter>;
using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// The on/off state of every mask pixel, row by row.
std::vector<uint8_t> Pixels(const _RMASK* mask) {
  // The pixel at (x, y) lands at index y * width + x, which is the layout the expected vectors
  // below rely on. Partial runs read as 0.
  std::vector<uint8_t> out;
  for (int y = 0; y < mask->height; ++y) {
    for (int x = 0; x < mask->width; ++x) out.push_back(uint8_t(RIPIsMaskPixelON(mask, x, y)));
  }
  return out;
}

// Reads the first tile only, so the image must consist of a single tile. The leftmost pixel is the
// highest bit: x = 10 is in byte 1, shifted right by 7 - 2 = 5.
bool Bit(const _RIMAGE* image, int x, int y) {
  const WVMTileRef& tile = image->tiles[0][0];
  return (tile.data[size_t(y) * tile.bytesPerLine + size_t(x) / 8] >> (7 - x % 8)) & 1;
}

// A coordinate that is usually near the range [0, size) and sometimes extreme.
int32_t Coordinate(std::mt19937& rng, int32_t size) {
  static constexpr int32_t kExtremes[] = {INT32_MIN, INT32_MIN + 1, -1, INT32_MAX - 1, INT32_MAX};
  // About one call in sixteen gives an extreme. The others reach three steps past either end, so
  // size 10 gives -3 to 12, and both accepted and refused rectangles turn up.
  if (rng() % 16 == 0) return kExtremes[rng() % 5];
  return std::uniform_int_distribution<int32_t>(-3, size + 2)(rng);
}

RECT RandomRect(std::mt19937& rng, int32_t width, int32_t height) {
  // Braced initialisers are evaluated from left to right, so the four draws have a fixed order and
  // a seed gives the same rectangles again.
  return RECT{Coordinate(rng, width), Coordinate(rng, height), Coordinate(rng, width),
              Coordinate(rng, height)};
}

bool Inside(const RECT& r, int32_t width, int32_t height) {
  // Edges are inclusive and rows count upwards, so bottom may not exceed top. The test compares
  // without subtracting, so INT32_MIN and INT32_MAX cannot overflow here.
  return r.left >= 0 && r.bottom >= 0 && r.left <= r.right && r.bottom <= r.top &&
         r.right < width && r.top < height;
}

class MaskRobustness : public LibraryTest {};

TEST_F(MaskRobustness, CreationRefusesBadSizes) {
  const int32_t bad[][2] = {{0, 1},         {1, 0},         {-1, 5},    {5, -1},
                            {INT32_MIN, 1}, {1, INT32_MIN}, {32768, 1}, {INT32_MAX, 1}};
  for (const auto& size : bad) {
    EXPECT_EQ(RIPCreateMask(size[0], size[1]), nullptr) << size[0] << " x " << size[1];
  }
  MaskPtr widest(RIPCreateMask(32767, 1));
  ASSERT_NE(widest, nullptr);
  EXPECT_EQ(RIPIsMaskPixelON(widest.get(), 32766, 0), 1);
  // The points lie one step past each edge, plus one pair at the limits of the type.
  const int32_t outside[][2] = {{32767, 0}, {-1, 0}, {0, 1}, {0, -1}, {INT32_MIN, INT32_MAX}};
  for (const auto& p : outside) EXPECT_EQ(RIPIsMaskPixelON(widest.get(), p[0], p[1]), 0);
}

TEST_F(MaskRobustness, RandomRectanglesEncodeOrLeaveTheMask) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 150; ++round) {
    const int32_t iw = 1 + int32_t(rng() % 70), ih = 1 + int32_t(rng() % 12);
    const int32_t mw = 1 + int32_t(rng() % 70), mh = 1 + int32_t(rng() % 12);
    ImagePtr image(RIPCreateImageEx2(R_IMG_BW1, iw, ih, 0, 0, 1, nullptr, nullptr));
    ASSERT_NE(image, nullptr);
    WVMTileRef& tile = image->tiles[0][0];
    // The fill covers whole lines, so the padding bits past the image width are random too and
    // would show up if they were taken for pixels.
    for (size_t i = 0; i < size_t(ih) * tile.bytesPerLine; ++i) tile.data[i] = uint8_t(rng());
    MaskPtr mask(RIPCreateMask(mw, mh));
    ASSERT_NE(mask, nullptr);
    // Start from a mixed mask, so that kept pixels are visible.
    ImagePtr noise(RIPCreateImageEx2(R_IMG_BW1, mw, mh, 0, 0, 1, nullptr, nullptr));
    WVMTileRef& noiseTile = noise->tiles[0][0];
    for (size_t i = 0; i < size_t(mh) * noiseTile.bytesPerLine; ++i) {
      noiseTile.data[i] = uint8_t(rng());
    }
    // The noise image has the size of the mask, and a null rectangle encodes all of it.
    ASSERT_EQ(EncodeMaskFromBWImage(mask.get(), noise.get(), nullptr), 1);

    for (int call = 0; call < 6; ++call) {
      // Each call builds on the mask left by the one before, so the snapshot is taken anew every
      // time.
      const std::vector<uint8_t> before = Pixels(mask.get());
      const RECT src = RandomRect(rng, iw, ih);
      const RECT dst = RandomRect(rng, mw, mh);
      const bool withDst = rng() % 2 == 0;
      const int result = EncodeMaskRect(mask.get(), image.get(), withDst ? &dst : nullptr, &src);
      // Without a destination the stretch lands at the mask's lower left corner.
      const bool srcInside = Inside(src, iw, ih);
      // A source outside the image keeps `dst` here, because subtracting its extreme edges could
      // overflow. `fits` is false in that case anyway. A source with columns 2 to 5 and rows 1 to
      // 3 gives the target {0, 2, 3, 0}.
      const RECT target =
          withDst || !srcInside ? dst : RECT{0, src.top - src.bottom, src.right - src.left, 0};
      // The width copied comes from the source, not from the target's right edge: with left 4 and
      // a source 7 wide, a mask 10 wide refuses, as 4 + 7 = 11. The height comes from the target,
      // which may be lower than the source but not higher.
      const bool fits = srcInside && Inside(target, mw, mh) &&
                        int64_t{target.left} + (src.right - src.left + 1) <= mw &&
                        target.top - target.bottom <= src.top - src.bottom;
      ASSERT_EQ(result, fits ? 1 : 0) << "round " << round;
      std::vector<uint8_t> expected = before;
      if (fits) {
        // Rows follow the target and columns follow the source, with the two lower left corners
        // laid on each other.
        for (int32_t y = target.bottom; y <= target.top; ++y) {
          for (int32_t x = src.left; x <= src.right; ++x) {
            expected[size_t(y) * mw + size_t(target.left + x - src.left)] =
                Bit(image.get(), x, src.bottom + y - target.bottom);
          }
        }
      }
      // One comparison serves both outcomes: a refused call must change no pixel, and an accepted
      // one none outside the stretch.
      ASSERT_EQ(Pixels(mask.get()), expected) << "round " << round;
    }

    // Drawing back: a refused rectangle writes nothing.
    const RECT drawRect = RandomRect(rng, mw, mh);
    // The rectangle is checked against the mask first, so the subtractions work on small values.
    // With inclusive edges, a difference below `iw` means that the width fits the image.
    const bool drawable = Inside(drawRect, mw, mh) && drawRect.right - drawRect.left < iw &&
                          drawRect.top - drawRect.bottom < ih;
    std::vector<uint8_t> imageBefore(tile.data, tile.data + size_t(ih) * tile.bytesPerLine);
    ASSERT_EQ(DrawMaskToBWImage(mask.get(), &drawRect, image.get()), drawable ? 1 : 0);
    if (!drawable) {
      EXPECT_EQ(std::memcmp(imageBefore.data(), tile.data, imageBefore.size()), 0);
    } else {
      // The drawn stretch starts at column 0, row 0 of the image, wherever the rectangle lies in
      // the mask.
      for (int32_t y = drawRect.bottom; y <= drawRect.top; ++y) {
        for (int32_t x = drawRect.left; x <= drawRect.right; ++x) {
          ASSERT_EQ(Bit(image.get(), x - drawRect.left, y - drawRect.bottom),
                    RIPIsMaskPixelON(mask.get(), x, y) == 1);
        }
      }
    }
  }
}

}  // namespace
