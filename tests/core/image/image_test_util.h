// Helpers shared by the image tests.
#pragma once

#include <cstring>
#include <memory>

#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"
#include "qmkrip/types.h"

#include <ostream>

// Kept in the global namespace beside RECT, so that argument-dependent lookup finds it from inside
// the gtest templates.
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// gtest finds this the same way and prints the four edges instead of raw bytes.
inline void PrintTo(const RECT& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace qmkrip_test {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

inline ImagePtr MakeImage(uint32_t type, int32_t width, int32_t height,
                          CLR_COLORSPEC* color = nullptr) {
  return ImagePtr(RIPCreateImageEx2(type, width, height, 3780, 3780, 2, color, nullptr));
}

// The bytes of row `y` (0 at the bottom) of an untiled image.
inline const unsigned char* Row(const _RIMAGE* image, int32_t y) {
  // Only the first tile is read. Widening y before multiplying keeps the offset out of 32-bit
  // arithmetic.
  const WVMTileRef& tile = image->tiles[0][0];
  return tile.data + static_cast<size_t>(y) * tile.bytesPerLine;
}
// Constness of the tile reference does not extend to the pixels its data pointer addresses.
inline unsigned char* MutableRow(_RIMAGE* image, int32_t y) {
  const WVMTileRef& tile = image->tiles[0][0];
  return tile.data + static_cast<size_t>(y) * tile.bytesPerLine;
}

}  // namespace qmkrip_test
