// Images with random pixels and a plain pixel model for the flip, mirror and
// affine tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace affine_test {

using qmkrip_test::TiledImagePtr;

// Pixels as ReadImagePixels lays them out, with pixel access by bits.
struct Model {
  int32_t width = 0, height = 0, bits = 0;
  std::vector<uint8_t> bytes;

  size_t RowBytes() const { return (size_t(width) * bits + 7) / 8; }
  // The pixel's bytes (bits below 8: one value in the low bits).
  uint64_t Get(int32_t x, int32_t y) const {
    const size_t row = size_t(y) * RowBytes();
    if (bits < 8) {
      const size_t bit = size_t(x) * bits;
      const int shift = 8 - bits - int(bit & 7);
      return (bytes[row + bit / 8] >> shift) & ((1u << bits) - 1);
    }
    uint64_t v = 0;
    for (int i = 0; i < bits / 8; ++i)
      v |= uint64_t{bytes[row + size_t(x) * (bits / 8) + i]} << (8 * i);
    return v;
  }
  void Set(int32_t x, int32_t y, uint64_t v) {
    const size_t row = size_t(y) * RowBytes();
    if (bits < 8) {
      const size_t bit = size_t(x) * bits;
      const int shift = 8 - bits - int(bit & 7);
      uint8_t& b = bytes[row + bit / 8];
      const uint8_t mask = uint8_t(((1u << bits) - 1) << shift);
      b = uint8_t((b & ~mask) | ((v << shift) & mask));
      return;
    }
    for (int i = 0; i < bits / 8; ++i)
      bytes[row + size_t(x) * (bits / 8) + i] = uint8_t(v >> (8 * i));
  }
};

inline Model Read(_RIMAGE* image) {
  Model m{image->width, image->height, image->bitsPerPlane * image->planes,
          qmkrip_test::ReadImagePixels(image)};
  return m;
}

inline std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 random(seed);
  for (uint8_t& b : v) b = uint8_t(random());
  return v;
}

// A palette of `count` distinct colours.
inline __RPALETTE* ColourPalette(int count) {
  __RPALETTE* pal = RIPCreatePalette(R_PAL_COLOR, int16_t(count));
  if (!pal) return nullptr;
  RGBDATA* entries = reinterpret_cast<RGBDATA*>(pal + 1);
  for (int i = 0; i < count; ++i) {
    entries[i] = RGBDATA{uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5 + 3)};
  }
  return pal;
}

// An image kind of the tests: its type and, for paletted images, its depth.
struct Kind {
  uint32_t type;
  int bits;  // paletted depth; 0 for the other types
  const char* name;
};

class Fixture : public qmkrip_test::TiledTest {
 protected:
  void TearDown() override {
    images_.clear();
    for (__RPALETTE* pal : palettes_) RIPDestroyPalette(pal);
    palettes_.clear();
    qmkrip_test::TiledTest::TearDown();
  }

  // An image of the kind filled with random pixels (made shared in that
  // mode); kept until the end of the test.
  _RIMAGE* Make(const Kind& kind, int32_t w, int32_t h, uint32_t seed) {
    TiledImagePtr image;
    if (kind.type == R_IMG_PALETTED) {
      __RPALETTE* pal = ColourPalette(kind.bits == 1 ? 2 : kind.bits == 4 ? 16 : 200);
      palettes_.push_back(pal);
      image = TiledImagePtr(
          RIPCreatePalettedImageEx2(pal, w, h, kind.bits, 1, 3780, 3780, 1, nullptr, nullptr));
    } else {
      image = TiledImagePtr(RIPCreateImageEx2(kind.type, w, h, 3780, 3780, 1, nullptr, nullptr));
    }
    EXPECT_NE(image, nullptr);
    if (!image) return nullptr;
    Model m = Read(image.get());
    m.bytes = Random(m.bytes.size(), seed);
    qmkrip_test::ClearRowTails(image.get(), m.bytes);
    EXPECT_TRUE(qmkrip_test::WriteImagePixels(image.get(), m.bytes));
    image = Shared(std::move(image));
    images_.push_back(std::move(image));
    return images_.back().get();
  }

 private:
  std::vector<TiledImagePtr> images_;
  std::vector<__RPALETTE*> palettes_;
};

}  // namespace affine_test
