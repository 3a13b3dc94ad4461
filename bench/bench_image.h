// Owning handles for the library's images and the library's start-up, shared
// by the benchmarks that build their inputs as library images.
#pragma once

#include <memory>

#include "qmkrip/qmkrip.h"

namespace bench {

struct ImageDelete {
  void operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<_RIMAGE, ImageDelete>;
struct RSDelete {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};

// The library with or without the tile manager, started once per program.
inline void Start(bool tiled) {
  static bool started = false, manager = false;
  if (!started) started = RIPInitialize() == 1;
  if (tiled && !manager) {
    manager = RIPInitializeTileManager(0, 0, 65536, 64, 0, nullptr, nullptr, nullptr) == 1;
  }
}

}  // namespace bench
