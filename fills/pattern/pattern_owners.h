// Owners of the images, masks and render states a pattern fill makes for its
// own use and destroys when done.
#pragma once

#include <memory>

#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/render_state.h"

namespace fills {

struct ImageDeleter {
  void operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<_RIMAGE, ImageDeleter>;

struct MaskDeleter {
  void operator()(_RMASK* mask) const { RIPDestroyMask(mask); }
};
using MaskPtr = std::unique_ptr<_RMASK, MaskDeleter>;

struct RSDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};
using RSPtr = std::unique_ptr<_RS, RSDeleter>;

}  // namespace fills
