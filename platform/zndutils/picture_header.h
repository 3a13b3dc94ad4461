// The picture size a file declares in its header, read before any decoder
// runs, for the formats the bitmap codec layer reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ZndUtils {

// The largest bitmap, in pixels (16384 x 16384).
inline constexpr uint64_t kMaxBitmapPixels = uint64_t{1} << 28;

// Whether a bitmap of width x height pixels can be had: neither side below
// 1, and at most kMaxBitmapPixels in all.
constexpr bool FitsBitmap(uint64_t width, uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxBitmapPixels / height;
}

struct PictureSize {
  uint64_t width = 0, height = 0;
};

// The width and height the header of a PNG, JPEG, BMP, TIFF or WebP file
// declares, read the way its decoder reads them; nullopt for bytes of another
// kind, or a header cut short or without a size.
std::optional<PictureSize> ReadPictureSize(const uint8_t* data, size_t size);

}  // namespace ZndUtils
