// Bare image headers for the pixel-memory tests: the fields the image
// creators fill in before they ask for pixel memory, and nothing more.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace tiles_test {

struct HeaderDeleter {
  void operator()(_RIMAGE* image) const {
    FreeImageData(image);
    std::free(image);
  }
};
using Header = std::unique_ptr<_RIMAGE, HeaderDeleter>;

// A header of the given type and depth (one plane, rows padded to 4 bytes)
// without pixel memory.
inline Header MakeHeader(uint32_t type, int32_t width, int32_t height, int32_t bits) {
  auto* image = static_cast<_RIMAGE*>(std::calloc(1, sizeof(_RIMAGE)));
  image->type = type;
  image->width = width;
  image->height = height;
  image->planes = 1;
  image->bitsPerPlane = bits;
  image->bytesPerLine = static_cast<int32_t>((static_cast<int64_t>(bits) * width + 31) / 32 * 4);
  image->dataSize = static_cast<uint32_t>(image->bytesPerLine) * static_cast<uint32_t>(height);
  image->clipRect = RECT{0, height - 1, width - 1, 0};
  image->memType = R_MEM_HEADER;
  image->minFloat = 0.0f;
  image->maxFloat = 1.0f;
  return Header(image);
}

}  // namespace tiles_test
