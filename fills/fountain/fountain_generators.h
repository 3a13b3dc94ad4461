// The raster fountain's generators: each turns pixel positions into indices
// of the fill's colour ramp. A set-up sizes the ramp (axis length and
// sub-sample count), builds it where its geometry needs one of its own and
// stores its callbacks in the fill's state.
#pragma once

#include <cstdint>

#include "fills/raster_fountain_state.h"

namespace fills {

// The fountain geometry of a shape fill: what the first and second values
// mean depends on the generator (axis length; the two radii; the two
// half-sizes), the angle is in degrees.
struct FountainGeometry {
  double first;
  double second;
  double angle;
};

// Degrees to radians as the fountains convert them (3.141592654 / 180).
constexpr double kFountainRadiansPerDegree = 0.017453292522222223;

// The arc tangent of i / 2048 in 1/64 of a degree, i = 0..2048; built once
// per process on first use, safely for concurrent first uses.
const uint16_t* RasterConicalAtanTable();

// Sub-samples per pixel that an anti-aliased edge at `angle` degrees takes:
// 1 along the axes and the diagonals, else 2 to 64 by the edge's steepness.
uint32_t LinearAASubsamples(double angle);

// Set-ups, one per generator; 1, or 0 when memory runs out, the ramp cannot
// be built or a required geometry is missing.
int LinearFountainSetup(RasterFountainState* state);
int SubpixelLinearSetup(RasterFountainState* state);
int RadialFountainSetup(RasterFountainState* state);
int EllipticalRadialSetup(RasterFountainState* state);
int SquareFountainSetup(RasterFountainState* state);
int RectangleFountainSetup(RasterFountainState* state);
int RotatedSquareSetup(RasterFountainState* state);
int ConicalFountainSetup(RasterFountainState* state);

// The colour the whole current tile takes when every pixel of it reads ramp
// entry `index`, in the image's colour type: the entry painted through the
// fill's code (over `tileColour`, the tile's present colour, when the code
// reads the destination). 1, or 0 when no colour can be given.
int RampEntryColour(RasterFountainState* state, const CLR_COLORSPEC* tileColour,
                    CLR_COLORSPEC* out, unsigned index);
// Turns the current tile into a solid tile of ramp entry `index`; 1 when it
// did (codes that read the destination need a tile that is solid already).
int SolidTileFromRamp(RasterFountainState* state, unsigned index);

// Writes the lanes of `count` ramp entries as pixels of the state's kind.
void StoreRampPixels(const RasterFountainState* state, const RampEntry* entries, int32_t count,
                     uint8_t* out);
// Writes one pixel of the state's kind from its lanes.
void StoreRampPixel(int pixelKind, const RampEntry& entry, uint8_t* out);

}  // namespace fills
