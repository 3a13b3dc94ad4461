// The stretch blit as a service: the internal forms of RIPStretchBlitInContext,
// which the mask scaling in core/ calls. Implemented by the blit engine in
// paint/blit/.
#pragma once

#include "qmkrip/rop.h"
#include "qmkrip/types.h"

struct _RS;
struct _RIMAGE;

// RIPStretchBlitInContext without mapping rectangles: the source area
// (sx, sy, sw, sh) is mapped onto the destination area (x, y, w, h).
int StretchBlitImageInContext(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong w,
                              RIPLong h, _RIMAGE* source, RIPLong sx, RIPLong sy, RIPLong sw,
                              RIPLong sh, RIPROP rop);
// The same 1:1.
int BlitImageInContext(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                       _RIMAGE* source, RIPLong sx, RIPLong sy, RIPROP rop);
