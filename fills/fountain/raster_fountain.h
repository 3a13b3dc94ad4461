// The raster fountain: fills the clipped part of an area of an image with a
// linear, radial, square, rectangle or conical fountain of the render
// state's fill mode, tile by tile through the image's mask and alpha image
// and the render state's code.
#pragma once

#include "fills/raster_fountain_state.h"

namespace fills {

struct FountainGeometry;

// Fills area ∩ image ∩ clip ∩ the image's clip rectangle. `centre` (device
// pixels) overrides the fill mode's centre offsets; `geometry` selects the
// sub-pixel forms of a shape fill. 1 on success and when nothing is to be
// painted (also for a null area or clip), 0 on failure or cancellation; the
// caller's fill mode is back in the render state whatever the result.
int RasterFountainFill(_RS* rs, _RIMAGE* image, const RECT* area, const RECT* clip,
                       const POINT* centre, FountainGeometry* geometry);

// Prepares `state` (made by InitRasterFountainState) for a fill of
// `fillRect`, which must lie inside `area`. 1 or 0.
int SetupRasterFountain(_RS* rs, _RIMAGE* image, const RECT* area, const RECT* fillRect,
                        const POINT* centre, FountainGeometry* geometry,
                        RasterFountainState* state);

}  // namespace fills
