// Internal pieces of RIPResample shared between its files.
#pragma once

#include <cstdint>
#include <memory>

#include "core/rs/rs_owner.h"
#include "qmkrip/image.h"
#include "qmkrip/types.h"

struct _RS;

// How a pair of images is worked.
enum class WorkingKind {
  kRefused,      // the pair cannot be resampled (types, ranges or palettes differ)
  kNone,         // in place, the images' own type
  kGray,         // one-bit pair: 8-bit gray copies
  kRGB,          // paletted pair, filtered or blended: RGB copies
  kWideIndices,  // paletted pair below 8 bits, point-sampled: 8-bit index copies
};

struct WorkingPlan {
  WorkingKind kind = WorkingKind::kRefused;
};

// Checks the pair and chooses its working form (the mode is already valid).
WorkingPlan PlanWorkingTypes(_RIMAGE* destination, _RIMAGE* source, uint32_t mode, bool blendFlag);

struct WorkingImages {
  RenderStatePtr rs;  // the conversions' render state, when the caller gave one
  std::unique_ptr<_RIMAGE, CleanupRImage> source;
  std::unique_ptr<_RIMAGE, CleanupRImage> destination;
};

// Makes the working copies of the plan: the whole source, and a destination
// of the destination's size holding the destination's pixels in `area`.
// RIP_OK; RIP_ERR_OUT_OF_MEMORY; RIP_ERR_OUT_OF_RANGE for a failed conversion.
RIPErrorCodeType PrepareWorkingImages(_RS* rs, const WorkingPlan& plan, _RIMAGE* destination,
                                      _RIMAGE* source, const RECT& area, bool blending,
                                      WorkingImages* work);

// Converts `area` of the working destination back into the destination.
RIPErrorCodeType FinishWorkingImages(const WorkingPlan& plan, _RIMAGE* destination,
                                     const RECT& area, WorkingImages* work);

// The tiled cubic path: the whole area by the tile parser over the
// destination's tiles. The valid source columns and rows are cut to the
// source image.
RIPErrorCodeType ResampleCubicByTiles(_RS* rs, _RIMAGE* destination, const RECT& area,
                                      const RECT& destinationRect, _RIMAGE* source,
                                      const RECT& sourceRect, int64_t validLeft, int64_t validRight,
                                      int64_t validBottom, int64_t validTop);
