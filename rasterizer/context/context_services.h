// The services the context's blits and display call, reached through one
// table so that a test can record the calls or make one of them fail. The
// table starts with the library's own functions.
#pragma once

#include "platform/znd2d/znd2d.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/rop.h"
#include "qmkrip/types.h"

struct _RS;
struct _RIMAGE;
struct _RMASK;
struct _RDISPLAY;
class CLR_COLORSPEC;

struct ContextBlitServices {
  int (*stretchBlit)(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                     const RECT* destinationRect, _RIMAGE* source, RIPLong sx, RIPLong sy,
                     RIPLong sw, RIPLong sh, const RECT* sourceRect, RIPROP rop);
  int (*blitImage)(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                   _RIMAGE* source, RIPLong sx, RIPLong sy, RIPROP rop);
  int (*affineDistort)(_RS* rs, _RIMAGE* source, _RIMAGE* destination,
                       const RECT* destinationRect, const RECT* sourceRect, const MATRIX& matrix);
  int (*displayToImage)(_RS* rs, _RDISPLAY* display, _RIMAGE* destination, RIPLong x, RIPLong y,
                        RIPLong w, RIPLong h, const RECT* displayRect, _RIMAGE* source,
                        const RECT* sourceRect, RIPROP rop);
  int (*display)(_RS* rs, _RDISPLAY* display, const Framework::PDXCDC& dc, _RIMAGE* image,
                 _RIMAGE* mask, const RECT* paintRect, const RECT* destinationRect,
                 const RECT* sourceRect);
  int (*scanlineROP)(_RS* rs, _RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                     _RMASK* mask, RECT* maskRect, _RIMAGE* softMask, RECT* softMaskRect,
                     const CLR_COLORSPEC* colour, RIPROP rop);
};

// The table in use; a test changes entries and puts the defaults back with
// DefaultContextServices().
ContextBlitServices& ContextServices();
ContextBlitServices DefaultContextServices();
