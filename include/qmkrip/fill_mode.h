// The fill mode: how an area is filled (not at all, one colour, a fountain
// of colour stops, a tiled image or an image from a host callback), with the
// two colours the flood fills read and the polygon fills' rule field.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>

#include "platform/zndclr/zndclr.h"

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

// Destroys the colour values and frees the record; null is accepted. Always 1.
QMKRIP_API int RIPDestroyFillMode(_RFILLMODE* fillMode);
