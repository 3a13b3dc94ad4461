// Helpers of the fountain tests: colour arrays, images and pixel reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/tiled_fixture.h"
#include "fountain/engine/fountain_state.h"
#include "qmkrip/fountain.h"
#include "qmkrip/image.h"

namespace fountain_test {

using Point = ZndMath::vector2dT<double, 1>;

inline CLR_FOUNTCOLOR_ARRAY GrayStops(uint8_t from, uint8_t to) {
  CLR_FOUNTCOLOR_ARRAY a;
  a.stops.push_back({CLR_COLORSPEC::MakeGRAY(from), 0.0});
  a.stops.push_back({CLR_COLORSPEC::MakeGRAY(to), 1.0});
  return a;
}

inline CLR_FOUNTCOLOR_ARRAY RgbStops() {
  CLR_FOUNTCOLOR_ARRAY a;
  a.stops.push_back({CLR_COLORSPEC::MakeRGB(10, 200, 30), 0.0});
  a.stops.push_back({CLR_COLORSPEC::MakeRGB(240, 20, 130), 0.6});
  a.stops.push_back({CLR_COLORSPEC::MakeRGB(40, 60, 250), 1.0});
  return a;
}

// A one-buffer image of `type` filled with `fill` in every byte.
inline qmkrip_test::TiledImagePtr BufferImage(uint32_t type, int32_t w, int32_t h,
                                              uint8_t fill = 0x5A) {
  qmkrip_test::TiledImagePtr image(RIPCreateImageEx2(type, w, h, 3780, 3780, 2, nullptr, nullptr));
  if (image) {
    std::vector<uint8_t> pixels = qmkrip_test::ReadImagePixels(image.get());
    std::fill(pixels.begin(), pixels.end(), fill);
    qmkrip_test::WriteImagePixels(image.get(), pixels);
  }
  return image;
}

inline void FillBytes(_RIMAGE* image, uint8_t fill) {
  std::vector<uint8_t> pixels = qmkrip_test::ReadImagePixels(image);
  std::fill(pixels.begin(), pixels.end(), fill);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image, pixels));
}

// The bytes of pixel (x, y) from pixels laid out as ReadImagePixels gives them.
inline std::vector<uint8_t> PixelAt(const _RIMAGE* image, const std::vector<uint8_t>& pixels,
                                    int32_t x, int32_t y) {
  const size_t bpp = static_cast<size_t>(image->bitsPerPlane) / 8;
  const size_t at = static_cast<size_t>(y) * image->width * bpp + static_cast<size_t>(x) * bpp;
  return std::vector<uint8_t>(pixels.begin() + at, pixels.begin() + at + bpp);
}

}  // namespace fountain_test
