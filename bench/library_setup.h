// The library (and the tile manager) started for one single-thread benchmark
// and shut down after it.
#pragma once

#include <opencv2/core.hpp>

#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace bench {

class Setup {
 public:
  explicit Setup(bool tiled) : tiled_(tiled) {
    RIPInitialize();
    if (tiled_) RIPInitializeTileManager(0, 0, 65536, 256, 0, nullptr, nullptr, nullptr);
    cv::setNumThreads(1);
  }
  ~Setup() {
    if (tiled_) RIPShutdownTileManager();
    RIPShutdown();
  }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

 private:
  bool tiled_;
};

}  // namespace bench
