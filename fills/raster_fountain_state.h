// The state one raster fountain fill shares between its driver and its
// generators, and the colour ramp the generators index: each ramp entry is
// the colour of one fountain step, already in the destination's components.
#pragma once

#include <cstdint>

#include "paint/rowconv/row_convert.h"
#include "paint/spans/span_tables.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/types.h"

struct _RS;
struct _RIMAGE;
class WVMTileRef;

namespace fills {

// Four 16-bit lanes: 0..255 components for 8-bit kinds, 0..65535 for 16-bit
// kinds, in the order the span writer stores them.
struct RampEntry {
  uint16_t lane[4];
};
static_assert(sizeof(RampEntry) == 8);

// Ramp indices are 16-bit, so a ramp has at most this many entries.
constexpr uint32_t kMaxRampLength = 65536;

// The pixel kind of a fountain's destination; the number is also the colour
// type its stops are converted into.
enum FountainPixelKind : int {
  kKindCMYK = 3,     // cyan, magenta, yellow, black
  kKindRGB = 5,      // blue, green, red
  kKindBW = 8,       // the black-and-white value
  kKindGray = 9,     // gray
  kKindLab = 18,     // L, a, b
  kKindRGB48 = 23,   // blue, green, red, 16 bits
  kKindGray16 = 24,  // gray, 16 bits
  kKindRGBA = 29,    // red, green, blue, alpha
  kKindBGRA = 30,    // blue, green, red, alpha
};

struct RasterFountainState;

// Generator callbacks: tile start (x, y, count) -> int, row (y), span (x,
// count) writing count ramp indices into the index buffer (or finished pixels
// into the pixel row when the generator cleared the index-buffer flag), free.
using FountainTileStartProc = int (*)(RasterFountainState* state, int32_t x, int32_t y,
                                      int32_t count);
using FountainRowProc = void (*)(RasterFountainState* state, int32_t y);
using FountainSpanProc = void (*)(RasterFountainState* state, int32_t x, int32_t count);
using FountainFreeProc = void (*)(RasterFountainState* state);

using BlitSpanProcPtr = void (*)(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst,
                                 const uint8_t* src);
using BlitSpanCoverageProcPtr = void (*)(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst,
                                         const uint8_t* src, const uint8_t* coverage);
using FountainRowConverter = void (*)(const RROWCONVERTCTX* ctx, int32_t count, uint8_t* dst,
                                      const uint8_t* src);

struct RasterFountainState {
  // Destination.
  _RIMAGE* image;
  int32_t tileWidth;
  int32_t tileHeight;
  RECT area;
  RECT fillRect;  // the clipped part actually painted
  int32_t areaWidth;
  int32_t areaHeight;

  // Fill description.
  _RFILLMODE* fillMode;       // the one in use: the render state's or a working copy
  _RFILLMODE* savedFillMode;  // to put back into the render state at the end
  uint32_t fillType;
  uint32_t steps;
  int32_t angle;  // 0..359
  int32_t centerX;
  int32_t centerY;
  void* geometry;  // the fountain geometry of a shape fill, or null
  int evenlySpaced;

  // Pixel path.
  int pixelKind;  // FountainPixelKind
  int32_t bytesPerPixel;
  BlitSpanProcPtr blitSpan;
  BlitSpanCoverageProcPtr blitSpanCoverage;
  uint32_t rop;
  int ropIsCopy;  // the code is 0 or 6
  int plain;      // no alpha image, no run-length mask, opacity 255
  int useConverters;
  FountainRowConverter toImageRow;
  FountainRowConverter fromImageRow;
  int directWrite;
  int useIndexBuffer;
  int convertStraight;  // the ramp pixels are converted straight into the image row
  const RROWCONVERT* convert;  // the converter pair, kept for the solid-tile colour
  RROWCONVERTCTX toImageCtx;
  RROWCONVERTCTX fromImageCtx;
  RBLITSPANCTX spanCtx;
  int32_t imageBitsPerPixel;

  // Ramp.
  RampEntry* ramp;
  uint8_t* packedRamp;  // the ramp as pixels, 4 bytes an entry (8 for RGB 48)
  uint32_t rampLength;
  uint32_t axisLength;  // ramp steps the generator wants along its axis
  int antialias;
  uint32_t subSamples;  // 1 unless a generator sets it

  // Buffers, min(tile width, fill width) pixels wide.
  uint16_t* indexBuffer;
  uint8_t* pixelRow;
  uint8_t* workingRow;
  void* generatorRow;  // owned by the sub-pixel linear generator

  // Per tile.
  WVMTileRef* tile;
  int tileLocked;
  RECT tileRect;  // the painted part of the tile
  uint8_t* row;
  int32_t currentY;  // the row of the span being written
  int32_t lastY;     // the row the row callback last saw
  int tileStarted;   // the tile's first span was written
  int rowInvariant;  // the generator gives every row the same indices
  const uint8_t* lastRow;  // the pixels of the last span written straight into the tile
  int32_t lastX;
  int32_t lastCount;
  int wholeTile;  // plain, the code is 0 or 6 and the painted part is the whole tile
  int solidTileDone;

  // Generator.
  FountainTileStartProc tileStart;
  FountainRowProc rowStart;
  FountainSpanProc span;
  FountainFreeProc freeGenerator;
  void* generator;  // the generator's own fields

  ColorSystem::ColorContext colourContext;
};

// Every field zero or null, the colour context empty, sub-samples 1.
void InitRasterFountainState(RasterFountainState* state);
// Frees the ramp and the buffers the state owns and resets it.
void DestroyRasterFountainState(RasterFountainState* state);

// Converts `count` stops into lanes of one pixel kind; 0 when a colour cannot
// be converted (the lanes are then partly written).
using StopConverter = int (*)(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                              const ColorSystem::ColorContext& context);
int StopsToRGBLanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                    const ColorSystem::ColorContext& context);
int StopsToCMYKLanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                     const ColorSystem::ColorContext& context);
int StopsToGrayLanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                     const ColorSystem::ColorContext& context);
int StopsToLabLanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                    const ColorSystem::ColorContext& context);
int StopsToRGB48Lanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                      const ColorSystem::ColorContext& context);
int StopsToGray16Lanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                       const ColorSystem::ColorContext& context);
int StopsToRGBALanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                     const ColorSystem::ColorContext& context);
int StopsToBGRALanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                     const ColorSystem::ColorContext& context);
int StopsToBWLanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                   const ColorSystem::ColorContext& context);
// The converter and the lane count of a pixel kind; null and 0 for an unknown
// kind.
StopConverter StopConverterForKind(int pixelKind);
uint32_t LaneCountForKind(int pixelKind);

// Whether two stops are the same colour in the pixel kind's model (CMYK,
// black-and-white, gray and Lab compare their own components, every other
// kind red, green and blue). 0 when a conversion fails.
int StopsEqualInKind(int* equal, int pixelKind, const CLR_COLORSPEC& a, const CLR_COLORSPEC& b,
                     const ColorSystem::ColorContext& context);
// The component-wise mean, truncated, of the two stops in the same model.
int MidpointStopColour(CLR_COLORSPEC* out, int pixelKind, const CLR_COLORSPEC& a,
                       const CLR_COLORSPEC& b, const ColorSystem::ColorContext& context);

// Turns an edge pad of 1 to 49 percent into extra stops: creates a working
// fill mode, puts it into the render state (and into state->fillMode, with
// its steps in state->steps; the evenly-spaced flag is cleared when the new
// stops are not one per step) and returns the render state's previous fill
// mode, which the caller puts back and whose working copy it destroys. Null,
// with nothing changed, when no pad is needed or none can be made; then
// *allocationFailed (when given) tells whether memory ran out.
_RFILLMODE* PrepareFountainRamp(_RS* rs, RasterFountainState* state,
                                bool* allocationFailed = nullptr);

// Fills `length` ramp entries from the fill mode's stops, applying the
// midpoint; `reversed` writes them last to first. The fill mode is left as
// it was. 1, or 0 when a colour cannot be converted or an argument is empty.
int BuildFountainRamp(_RFILLMODE* fillMode, RampEntry* out, int pixelKind, uint32_t length,
                      int evenlySpaced, int reversed, const ColorSystem::ColorContext& context);
// The numeric core: each entry is the mean colour of its stretch of the
// stops' piecewise-linear ramp, computed for min(steps, length) steps and
// stretched to `length` by nearest index.
int FillRampEntries(const _RFILLMODE* fillMode, RampEntry* out, uint32_t length, uint32_t laneCount,
                    StopConverter convert, int evenlySpaced, int reversed,
                    const ColorSystem::ColorContext& context);

// Builds the state's ramp for the axis length and sub-sample count a
// generator set: with anti-aliasing every step repeated sub-samples times
// (the count lowered so that the ramp stays within 65536 entries) and
// smoothed by a running box. Replaces state->ramp. 1 or 0.
int BuildGeneratorRamp(RasterFountainState* state, int reversed);

}  // namespace fills
