// The band pipeline of the screen display: the visible part of a display
// request cut into bands that fit a memory budget, each stretched out of
// the image, its hidden channels zeroed, converted for the screen and drawn
// with GDI or on a Skia canvas.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/types.h"

struct _RS;
struct _RIMAGE;
struct _RDISPLAY;
namespace Framework {
class PDXCDC;
}

struct DisplayBandContext;

// What one band callback draws.
struct BandParameters {
  int32_t x, y, w, h;  // the band in device-context coordinates (y down)
  RECT mappedSource;   // the band's image rectangle (when bands are mapped)
  RECT sourceClip;     // the source rectangle, relative to mappedSource when mapped
  RECT destClip;       // the destination in band coordinates (row 0 the bottom)
  const Framework::PDXCDC* dc;
  _RIMAGE* source;
  _RIMAGE* mask;
  uint32_t gdiRop;
};

using BandCallback = int (*)(_RS* rs, DisplayBandContext* ctx, const BandParameters& band);

struct DisplayBandContext {
  _RDISPLAY* display;
  uint32_t mapBands;
  int32_t bandWidth, bandHeight;
  int32_t sourceBandWidth, sourceBandHeight;
  _RIMAGE* unpackImage;
  _RIMAGE* sourceBand;
  _RIMAGE* workingBand;
  _RIMAGE* displayBand;
  BandCallback callback;
  BITMAPINFO* bitmapInfo;
  uint32_t workingType;
  uint32_t displayType;
};

// The bands drawn for `visible` (device-context rectangle) of `destination`
// showing `source` of `image`, through the mapping `rs` carries. The last
// band's result, 0 on failure.
int DisplayImageBands(_RS* rs, _RDISPLAY* display, const Framework::PDXCDC& dc, _RIMAGE* image,
                      _RIMAGE* mask, const RECT& visible, const RECT& destination,
                      const RECT& source);

// A band context sized for `visible`, its band images made; null when no
// budget gives one.
DisplayBandContext* CreateDisplayBandContext(_RS* rs, _RDISPLAY* display, const RECT& visible,
                                             _RIMAGE* image);
void DestroyDisplayBandContext(DisplayBandContext* ctx);
// The bytes one band of the context needs for `image`.
int64_t BandImageBytes(const DisplayBandContext& ctx, const _RIMAGE* image);
// The GDI operation of a raster-operation code.
uint32_t GdiRopOf(uint32_t rop);

// Test seams: the first budget tried (0x40000 unless set), and a refusal of
// band images while the budget is above `refuseAbove` (0: never refused).
struct DisplayBandTuning {
  uint32_t firstBudget = 0x40000;
  uint32_t refuseAbove = 0;
};
DisplayBandTuning& DisplayBandTuningForTests();

