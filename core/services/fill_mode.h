// The fill mode as a service: what the render state in core/ needs to make a
// render state's fill mode and to fill with it. Implemented in fills/.
#pragma once

#include <cstdint>

#include "qmkrip/fill_mode.h"

struct _RS;
struct _RIMAGE;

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
                 const CLR_COLORSPEC* stops, const uint32_t* positions, const CLR_COLORSPEC* start,
                 const CLR_COLORSPEC* end, int angle, int centerX, int centerY, uint32_t pad,
                 _RIMAGE* image, RFILLIMAGEPROC imageProc, uint32_t fillRule);

// Fills the rectangle {x, y + height - 1, x + width - 1, y} of the image with
// the render state's fill mode, limited by the image's clip rectangle, mask
// and alpha image (tiled images of types 8 and 9 may reach beyond it in whole
// pattern tiles). Negative positions are clipped. 1 on success and for a
// width or height of 0; 0 on failure, for a null render state, image or fill
// mode, a negative size or an edge outside the 32-bit range.
int FillRectWithFillMode(_RS* rs, _RIMAGE* image, int x, int y, int width, int height);
