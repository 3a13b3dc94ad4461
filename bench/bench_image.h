// Owning handles for the library's images and the library's start-up, shared
// by the benchmarks that build their inputs as library images.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "alloc_count.h"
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

// Converts the `width` x `height` corner of `src` into `dst` once per
// iteration of `state` (stopping with an error on a failure) and reports the
// heap allocations per call.
inline void TimeConversions(benchmark::State& state, _RS* rs, _RIMAGE* dst, _RIMAGE* src,
                            int width, int height) {
  const uint64_t before = AllocationCount();
  int64_t calls = 0;
  for (auto _ : state) {
    if (RIPConvertImageToImage(rs, dst, 0, 0, src, 0, 0, width, height) != 1) {
      state.SkipWithError("conversion failed");
      break;
    }
    ++calls;
  }
  state.counters["allocs/call"] = calls ? double(AllocationCount() - before) / calls : 0;
}

}  // namespace bench
