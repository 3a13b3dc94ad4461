// Clipping a destination block and its source block, each against the part
// of its own image that may be touched, so that both keep the same size and
// their lower-left pixels keep corresponding.
#pragma once

#include "qmkrip/types.h"

// The blocks are {x, y + h - 1, x + w - 1, y} and {sx, sy + h - 1, sx + w - 1,
// sy}. What either bounds cut at the left or bottom of one block is cut from
// the other too; both are then cut to the smaller width and height. 1 when
// the clipped blocks are not empty, else 0 (also for a null bounds or out
// rectangle; the out rectangles then hold what was written so far).
int ClipBlitRectPair(const RECT* destinationBounds, int x, int y, int w, int h,
                     const RECT* sourceBounds, int sx, int sy, RECT* sourceOut,
                     RECT* destinationOut);
