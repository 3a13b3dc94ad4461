// Splitting a large rectangle of an image over every processor.
//
// An operation on a rectangle of at least kAreaSplitPixels pixels hands
// bands of it to the multi-threading manager, one per processor
// (MTGetCPUCount), and each band runs the operation's own single-thread body
// on its thread. Bands follow whole tile rows of a tiled image and whole
// rows of an untiled one, so no tile or byte is written by two threads and
// the bytes equal those of one thread. The host's progress callback is
// called from the calling thread only, with positions that never go back;
// a band that fails or is cancelled stops the bands not yet started, and a
// cancelled band stops the running ones at their next progress report.
//
//   int result;
//   if (SplitAreaOverProcessors(rs, image, area, {1, 0, true}, [&](_RS* bandRs, const RECT& band) {
//         return Operation(bandRs, image, band ...);   // runs the body unsplit
//       }, &result)) {
//     return result;
//   }
#pragma once

#include <cstdint>
#include <type_traits>

#include "qmkrip/image.h"
#include "qmkrip/types.h"

struct _RS;

// Areas of at least this many pixels are split when two or more processors
// count.
inline constexpr int64_t kAreaSplitPixels = 90001;

// True while the calling thread runs a band of a split: what the band runs
// does not split again.
bool InAreaSplitBand() noexcept;

// Test hook: the number of splits run in the process so far.
int64_t AreaSplitRunCount() noexcept;

// Up to `pieces` bands of `area` (inside the image) into `bands`: whole tile
// rows of `image` when it has more than one tile row, else whole rows, each
// band as even as the grid allows. Returns the number of bands (0 for an
// empty area or no pieces).
int PlanAreaBands(const _RIMAGE* image, const RECT& area, int pieces, RECT* bands);

// What the results of the bands mean to the operation.
struct AreaSplitResults {
  int success;           // a band's result when it succeeded; the split's result then
  int cancelled;         // the split's result when bands were stopped and none failed
  bool reportsProgress;  // the operation reports progress through its render state
};

using AreaBandProc = int (*)(void* context, _RS* rs, const RECT& band);

// Splits `area` of `image` and runs band(context, bandRs, band) for each
// band: bandRs is a render state of the caller's settings that reports into
// the split's progress (null when `rs` is). Returns false, running nothing,
// when the area stays on the calling thread (below kAreaSplitPixels, one
// processor, fewer than two bands, inside a band, or no manager); else true
// with *result the first failing band's result, `results.cancelled`, or
// `results.success`.
bool RunAreaSplit(_RS* rs, const _RIMAGE* image, const RECT& area, const AreaSplitResults& results,
                  AreaBandProc band, void* context, int* result);

template <class Body>
bool SplitAreaOverProcessors(_RS* rs, const _RIMAGE* image, const RECT& area,
                             const AreaSplitResults& results, Body&& body, int* result) {
  using BodyType = std::remove_reference_t<Body>;
  return RunAreaSplit(
      rs, image, area, results,
      [](void* context, _RS* bandRs, const RECT& band) -> int {
        return (*static_cast<BodyType*>(context))(bandRs, band);
      },
      const_cast<void*>(static_cast<const void*>(&body)), result);
}
