// The fill mode: how an area is filled (not at all, one colour, a fountain
// of colour stops, a tiled image or an image from a host callback), with the
// two colours the flood fills read and the polygon fills' rule field.
#pragma once

#include <cstdint>

#include "platform/zndclr/zndclr.h"
#include "qmkrip/export.h"

struct _RS;
struct _RIMAGE;

enum R_FILLTYPE : uint32_t {
  R_FILL_NONE = 1,
  R_FILL_UNIFORM = 2,      // colour stop 0
  R_FILL_LINEAR = 3,
  R_FILL_RADIAL = 4,
  R_FILL_SQUARE = 5,
  R_FILL_RECTANGLE = 6,
  R_FILL_CONICAL = 7,
  R_FILL_TILED_IMAGE = 8,  // the pattern image
  R_FILL_IMAGE_PROC = 9,   // an image supplied by the image callback
};

// Supplies the image of fill type 9 for a fill of width x height pixels: null
// to fail, the destination when it painted the fill itself, or a new image
// that the fill tiles over the area and destroys.
using RFILLIMAGEPROC = _RIMAGE* (*)(void* data, _RS* rs, _RIMAGE* destination, int width,
                                    int height);

constexpr uint32_t RFILLMODE_MAX_STOPS = 256;

// Allocated whole (never on the host's stack); owns its colour values but not
// its pattern image nor the callback data. stopCount <= 256 always holds.
struct _RFILLMODE {
  uint32_t fillType;       // R_FILLTYPE
  uint32_t steps;          // colour steps of a fountain's ramp
  uint32_t pad;            // edge pad of a fountain, percent
  int32_t centerX;         // fountain centre, percent of the width, -100..100
  int32_t centerY;         // fountain centre, percent of the height, -100..100
  int32_t angle;           // fountain angle, whole degrees
  int32_t midpoint;        // 0..100, 50 neutral
  CLR_COLORSPEC startColor;
  CLR_COLORSPEC endColor;
  _RIMAGE* image;          // pattern image of types 8 and 9, not owned
  uint32_t fillRule;       // polygon fills: 1 nonzero winding; flood fills: 2 eight-connected
  uint32_t stopCount;
  CLR_COLORSPEC stops[RFILLMODE_MAX_STOPS];
  uint32_t stopPositions[RFILLMODE_MAX_STOPS];
  void* imageProcData;     // written by the host
  RFILLIMAGEPROC imageProc;
};

// A fill mode with its colour values constructed and every other field 0, or
// null when memory runs out. Initialise it with InitFillMode.
_RFILLMODE* AllocateFillMode();

// Sets every field from the creation arguments: the type's own geometry (angle
// and pad for linear, pad and clamped centre for radial, square and rectangle,
// angle and clamped centre for conical, the image for types 8 and 9), 0 for
// the rest, midpoint 50, start and end colour black unless given, the first
// stopCount stops and their positions (0, 1, 2, ... without positions).
// 0 with nothing changed when stopCount exceeds 256 or stops are missing.
int InitFillMode(_RFILLMODE* fillMode, uint32_t type, uint32_t steps, uint32_t stopCount,
                 const CLR_COLORSPEC* stops, const uint32_t* positions,
                 const CLR_COLORSPEC* start, const CLR_COLORSPEC* end, int angle, int centerX,
                 int centerY, uint32_t pad, _RIMAGE* image, RFILLIMAGEPROC imageProc,
                 uint32_t fillRule);

// Destroys the colour values and frees the record; null is accepted. Always 1.
QMKRIP_API int RIPDestroyFillMode(_RFILLMODE* fillMode);

// Fills the rectangle {x, y + height - 1, x + width - 1, y} of the image with
// the render state's fill mode. 1 on success, 0 on failure.
int FillRectWithFillMode(_RS* rs, _RIMAGE* image, uint32_t x, uint32_t y, uint32_t width,
                         uint32_t height);
