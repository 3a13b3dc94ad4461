// Copies on random rectangles, many of them partly or wholly outside both
// images, against a plain model: every destination pixel inside the
// destination rectangle and the image takes the source pixel its centre
// samples, when that pixel is inside the source image; all else stays.
#include <cstring>
#include <iterator>
#include <random>

#include "blit_test_util.h"

namespace {

using namespace blit_test;

class ClippedCopyModelTest : public qmkrip_test::TiledTest {};

struct Move {
  int64_t x, y, w, h;      // destination position and size
  int64_t sx, sy, sw, sh;  // source position and size
};

int Bits(const _RIMAGE* image) { return image->planes * image->bitsPerPlane; }

// Pixel (x, y) of a packed image (ReadPixels' layout) as its bits.
uint64_t PixelAt(const std::vector<uint8_t>& pixels, const _RIMAGE* image, int64_t x, int64_t y) {
  const int bits = Bits(image);
  const size_t at = static_cast<size_t>(y) * PackedRowBytes(image);
  if (bits == 1) return (pixels[at + static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1u;
  uint64_t value = 0;
  std::memcpy(&value, &pixels[at + static_cast<size_t>(x) * static_cast<size_t>(bits / 8)],
              static_cast<size_t>(bits / 8));
  return value;
}

void SetPixelAt(std::vector<uint8_t>& pixels, const _RIMAGE* image, int64_t x, int64_t y,
                uint64_t value) {
  const int bits = Bits(image);
  const size_t at = static_cast<size_t>(y) * PackedRowBytes(image);
  if (bits == 1) {
    uint8_t& byte = pixels[at + static_cast<size_t>(x / 8)];
    const auto mask = static_cast<uint8_t>(0x80u >> (x % 8));
    byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    return;
  }
  std::memcpy(&pixels[at + static_cast<size_t>(x) * static_cast<size_t>(bits / 8)], &value,
              static_cast<size_t>(bits / 8));
}

// Source coordinate sampled by destination offset i of an axis.
int64_t Sampled(int64_t start, int64_t i, int64_t srcLength, int64_t dstLength) {
  const __int128 n = (2 * static_cast<__int128>(i) + 1) * srcLength;
  return start + static_cast<int64_t>(n / (2 * static_cast<__int128>(dstLength)));
}

// The model's result of copying `move` from `src` (pixels `from`) into
// `dst` (pixels `to`).
std::vector<uint8_t> Model(const _RIMAGE* dst, std::vector<uint8_t> to, const _RIMAGE* src,
                           const std::vector<uint8_t>& from, const Move& m) {
  for (int64_t y = std::max<int64_t>(m.y, 0); y < std::min<int64_t>(m.y + m.h, dst->height); ++y) {
    const int64_t syy = Sampled(m.sy, y - m.y, m.sh, m.h);
    if (syy < 0 || syy >= src->height) continue;
    for (int64_t x = std::max<int64_t>(m.x, 0); x < std::min<int64_t>(m.x + m.w, dst->width); ++x) {
      const int64_t sxx = Sampled(m.sx, x - m.x, m.sw, m.w);
      if (sxx < 0 || sxx >= src->width) continue;
      SetPixelAt(to, dst, x, y, PixelAt(from, src, sxx, syy));
    }
  }
  return to;
}

RIPLong L(int64_t v) { return static_cast<RIPLong>(v); }

// A random position and size on one axis of an image of `extent` pixels:
// mostly near the image, now and then at the ends of the int32 range.
void RandomSpan(std::mt19937& rng, int32_t extent, int64_t* pos, int64_t* size) {
  const uint32_t kind = rng() % 16;
  if (kind == 0) {
    *pos = INT32_MIN + static_cast<int64_t>(rng() % 4);
    *size = INT32_MAX - static_cast<int64_t>(rng() % 4);
  } else if (kind == 1) {
    *pos = INT32_MAX - static_cast<int64_t>(rng() % 8);
    *size = 1 + static_cast<int64_t>(rng() % INT32_MAX);
  } else if (kind == 2) {
    *pos = -static_cast<int64_t>(rng() % 1000000) - 1;
    *size = INT32_MAX;
  } else {
    *pos = static_cast<int64_t>(rng() % (2u * extent)) - extent / 2;
    *size = 1 + static_cast<int64_t>(rng() % (3u * extent / 2));
  }
}

struct TypeCase {
  uint32_t type;
  int32_t width, height;  // at least two tiles each way when tiled
  int rounds;
};

const TypeCase kTypes[] = {
    {R_IMG_GRAY8, 300, 270, 40},
    {R_IMG_RGB24, 160, 170, 40},
    {R_IMG_BW1, 790, 700, 8},
};

// Rectangles reaching across the whole int32 range (stretches in the even
// rounds, 1:1 copies in the odd ones), before the random ones.
constexpr Move kExtremes[] = {
    {INT32_MIN + 2, INT32_MIN + 2, INT32_MAX, INT32_MAX, INT32_MIN + 2, INT32_MIN + 2,
     INT32_MAX - 1, INT32_MAX - 1},
    {INT32_MAX - 3, 5, INT32_MAX, INT32_MAX, -7, -7, 0, 0},
    {INT32_MIN + 2, -3, INT32_MAX, 40, 0, 0, INT32_MAX, 30},
    {-5, INT32_MIN + 9, 50, INT32_MAX, INT32_MIN + 30, INT32_MIN + 30, 0, 0},
    {INT32_MIN + 5, INT32_MIN + 5, INT32_MAX, INT32_MAX, INT32_MAX - 100, INT32_MAX - 100,
     INT32_MAX, INT32_MAX},
    {-10, -10, 20, 20, INT32_MAX - 3, INT32_MAX - 3, 0, 0},
};

TEST_P(ClippedCopyModelTest, StretchAndFastBlitMatchTheModel) {
  std::mt19937 rng(20240611);
  for (const TypeCase& c : kTypes) {
    ImagePtr dst = MakeImage(c.type, c.width, c.height);
    ImagePtr src = MakeImage(c.type, c.width + 13, c.height - 7);
    ASSERT_TRUE(dst && src);
    FillPattern(src.get(), 7);
    const std::vector<uint8_t> from = ReadPixels(src.get());
    for (int round = 0; round < c.rounds; ++round) {
      FillPattern(dst.get(), static_cast<uint32_t>(round));
      const std::vector<uint8_t> before = ReadPixels(dst.get());
      Move m{};
      if (round < static_cast<int>(std::size(kExtremes))) {
        m = kExtremes[round];
      } else {
        RandomSpan(rng, c.width, &m.x, &m.w);
        RandomSpan(rng, c.height, &m.y, &m.h);
        RandomSpan(rng, c.width, &m.sx, &m.sw);
        RandomSpan(rng, c.height, &m.sy, &m.sh);
      }
      const bool stretch = round % 2 == 0;
      if (!stretch) m.sw = m.w, m.sh = m.h;
      SCOPED_TRACE(testing::Message() << "type " << c.type << " round " << round << " dst " << m.x
                                      << "," << m.y << " " << m.w << "x" << m.h << " src " << m.sx
                                      << "," << m.sy << " " << m.sw << "x" << m.sh);
      if (stretch) {
        ASSERT_EQ(RIPStretchBlitInContext(nullptr, dst.get(), L(m.x), L(m.y), L(m.w), L(m.h),
                                          nullptr, src.get(), L(m.sx), L(m.sy), L(m.sw), L(m.sh),
                                          nullptr, RIPROP_COPY),
                  1);
      } else {
        ASSERT_EQ(RIPFastBlit(nullptr, dst.get(), L(m.x), L(m.y), L(m.w), L(m.h), src.get(),
                              L(m.sx), L(m.sy)),
                  RIP_OK);
      }
      ASSERT_EQ(ReadPixels(dst.get()), Model(dst.get(), before, src.get(), from, m));
    }
  }
}

// Source and destination in one image: the result of copying through a
// temporary, whichever way the areas overlap.
TEST_P(ClippedCopyModelTest, SameImageCopiesMatchTheModel) {
  std::mt19937 rng(77);
  for (const TypeCase& c : kTypes) {
    ImagePtr image = MakeImage(c.type, c.width, c.height);
    ASSERT_TRUE(image);
    for (int round = 0; round < c.rounds / 2; ++round) {
      FillPattern(image.get(), static_cast<uint32_t>(round) + 100);
      const std::vector<uint8_t> before = ReadPixels(image.get());
      Move m{};
      m.x = static_cast<int64_t>(rng() % c.width) - c.width / 4;
      m.y = static_cast<int64_t>(rng() % c.height) - c.height / 4;
      m.w = 1 + rng() % c.width;
      m.h = 1 + rng() % c.height;
      m.sx = m.x + static_cast<int64_t>(rng() % 41) - 20;
      m.sy = m.y + static_cast<int64_t>(rng() % 41) - 20;
      m.sw = round % 2 ? m.w : 1 + rng() % c.width;
      m.sh = round % 2 ? m.h : 1 + rng() % c.height;
      SCOPED_TRACE(testing::Message() << "type " << c.type << " round " << round);
      ASSERT_EQ(RIPStretchBlitInContext(nullptr, image.get(), L(m.x), L(m.y), L(m.w), L(m.h),
                                        nullptr, image.get(), L(m.sx), L(m.sy), L(m.sw), L(m.sh),
                                        nullptr, RIPROP_COPY),
                1);
      ASSERT_EQ(ReadPixels(image.get()), Model(image.get(), before, image.get(), before, m));
    }
  }
}

// Mapping rectangles given as rectangles may span more than int32 pixels;
// the area painted is the position and size, clipped to the image.
TEST_P(ClippedCopyModelTest, MappingRectanglesAcrossTheWholeRange) {
  const Move cases[] = {
      // destination mapping, source mapping (left, bottom, width, height)
      {INT32_MIN, 0, int64_t{1} << 32, 200, int64_t{INT32_MIN} + 1, 0, (int64_t{1} << 32) - 1, 100},
      {0, INT32_MIN, 250, int64_t{1} << 32, 3, INT32_MIN, 100, (int64_t{1} << 32) - 5},
      {INT32_MIN, INT32_MIN, int64_t{1} << 32, int64_t{1} << 32, -40, -40, 333, 333},
      {-30, -30, 300, 300, INT32_MIN, INT32_MIN, int64_t{1} << 32, int64_t{1} << 32},
  };
  auto rect = [](int64_t x, int64_t y, int64_t w, int64_t h) {
    return RECT{L(x), L(y + h - 1), L(x + w - 1), L(y)};
  };
  for (const TypeCase& c : kTypes) {
    ImagePtr dst = MakeImage(c.type, c.width, c.height);
    ImagePtr src = MakeImage(c.type, c.width, c.height);
    ASSERT_TRUE(dst && src);
    FillPattern(src.get(), 3);
    const std::vector<uint8_t> from = ReadPixels(src.get());
    for (const Move& m : cases) {
      FillPattern(dst.get(), 4);
      const std::vector<uint8_t> before = ReadPixels(dst.get());
      const RECT dstRect = rect(m.x, m.y, m.w, m.h);
      const RECT srcRect = rect(m.sx, m.sy, m.sw, m.sh);
      SCOPED_TRACE(testing::Message() << "type " << c.type << " case " << (&m - cases));
      ASSERT_EQ(RIPStretchBlitInContext(nullptr, dst.get(), 0, 0, c.width, c.height, &dstRect,
                                        src.get(), 0, 0, 0, 0, &srcRect, RIPROP_COPY),
                1);
      ASSERT_EQ(ReadPixels(dst.get()), Model(dst.get(), before, src.get(), from, m));
    }
  }
}

QMKRIP_INSTANTIATE_TILED(ClippedCopyModelTest);

}  // namespace
