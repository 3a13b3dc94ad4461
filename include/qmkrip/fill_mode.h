// The fill mode: how an area is filled (not at all, one colour, a fountain
// of colour stops, a tiled image or an image from a host callback), with the
// two colours the flood fills read and the polygon fills' rule field.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

#include "platform/zndclr/zndclr.h"

struct _RS;
struct _RIMAGE;
struct _RMASK;

enum R_FILLTYPE : uint32_t {
  R_FILL_NONE = 1,
  R_FILL_UNIFORM = 2,  // colour stop 0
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
  uint32_t fillType;  // R_FILLTYPE
  uint32_t steps;     // colour steps of a fountain's ramp
  uint32_t pad;       // edge pad of a fountain, percent
  int32_t centerX;    // fountain centre, percent of the width, -100..100
  int32_t centerY;    // fountain centre, percent of the height, -100..100
  int32_t angle;      // fountain angle, whole degrees
  int32_t midpoint;   // 0..100, 50 neutral
  CLR_COLORSPEC startColor;
  CLR_COLORSPEC endColor;
  _RIMAGE* image;     // pattern image of types 8 and 9, not owned
  uint32_t fillRule;  // polygon fills: 1 nonzero winding; flood fills: 2 eight-connected
  uint32_t stopCount;
  CLR_COLORSPEC stops[RFILLMODE_MAX_STOPS];
  uint32_t stopPositions[RFILLMODE_MAX_STOPS];
  void* imageProcData;  // written by the host
  RFILLIMAGEPROC imageProc;
};

// A new fill mode: the type's own geometry (angle and pad for linear; pad and
// the centre, clamped to -100..100, for radial, square and rectangle; angle
// and clamped centre for conical; the image for types 8 and 9), 0 for the
// fields the type does not use, midpoint 50, start and end colour black
// unless given, the first stopCount stops with their positions (0, 1, 2, ...
// when positions is null). Null when stopCount exceeds 256, when stops is null
// with stopCount above 0, or when memory runs out.
QMKRIP_API _RFILLMODE* RIPCreateFillMode(uint32_t type, uint32_t steps, uint32_t stopCount,
                                         const CLR_COLORSPEC* stops, const uint32_t* positions,
                                         const CLR_COLORSPEC* start, const CLR_COLORSPEC* end,
                                         int angle, int centerX, int centerY, uint32_t pad,
                                         _RIMAGE* image, RFILLIMAGEPROC imageProc,
                                         uint32_t fillRule);
// Rewrites the fill type and what creation stores for it. The midpoint, the
// callback data, fields the new type does not set, start and end colour when
// null is passed and stops beyond the new count keep their values. 0 with
// nothing changed for a null fill mode or the stop arguments creation refuses.
QMKRIP_API int RIPChangeFillMode(_RFILLMODE* fillMode, uint32_t type, uint32_t steps,
                                 uint32_t stopCount, const CLR_COLORSPEC* stops,
                                 const uint32_t* positions, const CLR_COLORSPEC* start,
                                 const CLR_COLORSPEC* end, int angle, int centerX, int centerY,
                                 uint32_t pad, _RIMAGE* image, RFILLIMAGEPROC imageProc,
                                 uint32_t fillRule);
// A new fill mode created from the source's arguments (so only the fields of
// its type carry over), with its midpoint and callback data. The image is
// shared. Null for a null source or when memory runs out.
QMKRIP_API _RFILLMODE* RIPDuplicateFillMode(const _RFILLMODE* source);
// Destroys the colour values and frees the record; null is accepted. Always 1.
// The pattern image and the callback data are not the fill mode's.
QMKRIP_API int RIPDestroyFillMode(_RFILLMODE* fillMode);

// Stop `index` becomes `colour`, its old value going to `previous` when that
// is not null. Without a fill mode, a colour or a stop of that index nothing
// changes and `previous` becomes the invalid colour.
QMKRIP_API void RIPSetFillColor(CLR_COLORSPEC* previous, _RFILLMODE* fillMode,
                                const CLR_COLORSPEC* colour, uint32_t index);
// Copies stop `index` into `colour`; leaves `colour` alone when there is no
// such stop.
QMKRIP_API void RIPGetFillColor(CLR_COLORSPEC* colour, const _RFILLMODE* fillMode, uint32_t index);
// The position of stop `index`; 0xFFFFFFFF when there is no such stop.
QMKRIP_API uint32_t RIPGetFillColorPos(const _RFILLMODE* fillMode, uint32_t index);
// Stores a new position for stop `index` and returns the old one; 0xFFFFFFFF,
// storing nothing, when there is no such stop.
QMKRIP_API uint32_t RIPSetFillColorPos(_RFILLMODE* fillMode, uint32_t position, uint32_t index);
// Stores the midpoint clamped to 0..100 and returns the previous one; 50 for
// a null fill mode.
QMKRIP_API int RIPSetFillMidpoint(_RFILLMODE* fillMode, int midpoint);

// ---- Filling areas -------------------------------------------------------------

// Fills `area` (null: the whole image) within `clip` (null: the area; used
// as given) with the render state's fill mode: types 2, 8 and 9 paint the
// clip rectangle, the fountain types the part of the area inside the image,
// the clip rectangle and the image's clip rectangle, through the image's mask
// and alpha image and the render state's code. Type 1 is drawn as a linear
// fountain (the fill mode keeps its type). `centre` (device pixels) overrides
// the fill mode's centre offsets. Any of `first`, `second` and `angle` given
// selects the shape-fill forms: a linear fountain over an axis of `first`
// pixels at `angle` degrees, an ellipse of radii `first` and `second` rotated
// by `angle`, a rectangle of half-sizes `first` and `second` rotated by
// `angle`; the conical fountain reads only `angle`, as its start angle; a
// value not given is 0, the angle the fill mode's. 1 on success and when
// nothing is to be painted; 0 for a null render state, image or fill mode, a
// rectangle of negative size, a fill that fails or is cancelled.
QMKRIP_API int RIPDrawFill(_RS* rs, _RIMAGE* image, const RECT* area, const RECT* clip,
                           const POINT* centre, const double* first, const double* second,
                           const double* angle);
// Fills, through the set pixels of the one-bit image placed with its pixel
// (0, 0) at `origin` of the destination, a block of the width and height of
// `rect` with the render state's fill mode. 0 for a missing argument, an
// image that is not one-bit, a block that misses the destination or a
// failure.
QMKRIP_API int RIPFillWithBWImage(_RS* rs, _RIMAGE* destination, _RIMAGE* bwImage,
                                  const POINT* origin, const RECT* rect);
// The same through a run-length mask, a soft mask (8-bit coverage), or both;
// at least one must be given. Neither is changed.
QMKRIP_API int RIPFillWithMask(_RS* rs, _RIMAGE* destination, _RMASK* mask, _RIMAGE* softMask,
                               const POINT* origin, const RECT* rect);
