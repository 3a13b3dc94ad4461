// Painting into images whose opacity is kept apart from their colour.
//
// A transparency image is an 8-bit one-channel image (gray 8, spot 8 or soft
// mask) of the destination's size that holds the opacity of every
// destination pixel (255 opaque, 0 fully transparent). The operations here
// composite colours and images over such a destination and write the new
// opacity back into the transparency image, unless `keep` is nonzero: then
// the transparency image is only read.
//
// Coordinates are device pixels: x from the left, y from the bottom row
// (row 0); (x, y) is the lower-left pixel of a w x h area.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/rop.h>
#include <qmkrip/types.h>

struct _RIMAGE;
struct _RMASK;
struct _RS;
class CLR_COLORSPEC;

// Paints `colour` into the width x height rectangle at (x, y) of `image`,
// inside its clip rectangle, through `transparency`. Under code 0 the colour
// is composited over the destination by its opacity; under another code
// (low 16 bits of `rop`) the code's result takes effect where the
// destination is opaque and the plain colour where it is transparent.
// Coverage comes from the image's run-length mask and alpha image (unless
// RIPROP_IGNOREDSTMASK / RIPROP_IGNOREDSTSOFTMASK), `mask` at `maskRect` with
// RIPROP_USEMASK, `softMask` at `softMaskRect` with RIPROP_USESOFTMASK and
// the render state's opacity (`rs` may be null).
//
// Code 32 (dissolve) paints the colour opaquely onto a random subset of the
// pixels whose density follows the opacity and coverage. Code 35 (erase)
// sets the transparency image to 0 where the masks allow and leaves the
// destination; it reads `transparencyRect` (its left and bottom are the
// transparency image's origin in destination coordinates; may be null) and
// with `keep` nonzero does nothing.
//
// 1 when painted and when there is nothing to do (a null image, transparency
// image or colour, a mask or soft mask without its rectangle, an empty
// rectangle, a 1- or 4-bit paletted image, a code that changes nothing, an
// image type without compositing). 0 when the transparency image or soft
// mask is not 8-bit or does not lie over the area, for codes the type cannot
// paint, failed allocations or tile locks and a cancel through the render
// state's progress callback.
QMKRIP_API int RIPScanTrans(_RS* rs, _RIMAGE* image, _RIMAGE* transparency, RECT* transparencyRect,
                            RIPLong x, RIPLong y, RIPLong width, RIPLong height, _RMASK* mask,
                            RECT* maskRect, _RIMAGE* softMask, RECT* softMaskRect,
                            const CLR_COLORSPEC* colour, RIPROP rop, int keep);

// Blits the w x h area of `source` at (sx, sy) onto (x, y) of `destination`,
// pixel for pixel, through `transparency` (the destination's opacity) and
// `sourceTransparency` (the source's own opacity, may be null): the code's
// result between destination and source is blended with the plain source by
// the destination's opacity and composited over the destination with the
// source's opacity, the masks' coverage and the render state's opacity. A
// null source is the destination itself at (x, y). Flags: the destination's
// run-length mask and alpha image are used unless RIPROP_IGNOREDSTMASK /
// RIPROP_IGNOREDSTSOFTMASK, the source's with RIPROP_USEMASK /
// RIPROP_USESOFTMASK. Code 32 dissolves, code 35 erases the transparency
// image where the masks allow (nothing with keep nonzero).
//
// Without either transparency image the call is a plain 1:1 blit. 1 on
// success and when there is nothing to do (w or h below 1, opacity 0, code 35
// with keep). 0 when a transparency image is not 8-bit one-channel or not of
// its image's size, for a transparency rectangle (not supported; the source
// transparency rectangle is not read), a code above 41, a 1- or 4-bit
// paletted image, a type pair that cannot be composited, failed allocations
// or tile locks and a cancel.
QMKRIP_API int RIPBlitTransEx(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong w,
                              RIPLong h, _RIMAGE* transparency, RECT* transparencyRect,
                              _RIMAGE* source, RIPLong sx, RIPLong sy, _RIMAGE* sourceTransparency,
                              RECT* sourceTransparencyRect, RIPROP rop, int keep);

// RIPBlitTransEx without a source transparency image.
QMKRIP_API int RIPBlitTrans(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong w,
                            RIPLong h, _RIMAGE* transparency, RECT* transparencyRect,
                            _RIMAGE* source, RIPLong sx, RIPLong sy, RIPROP rop, int keep);

// Paints `colour` into the w x h area at (x, y) through `softMask` (8-bit
// one-channel) placed so that its pixel (mx, my) falls on (x, y): its
// bottom-left pixel lies on (x - mx, y - my). The render state's code,
// opacity and flags apply; the destination's alpha image is honoured. The
// result of RIPScanlineROP; 0 for a null render state, destination or soft
// mask.
QMKRIP_API int RIPDrawSoftMask(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong w,
                               RIPLong h, _RIMAGE* softMask, RIPLong mx, RIPLong my,
                               const CLR_COLORSPEC* colour);

// RIPDrawSoftMask through a transparency image (RIPScanTrans, `keep` passed
// on); 0 also for a null transparency image.
QMKRIP_API int RIPDrawSoftMaskTrans(_RS* rs, _RIMAGE* destination, _RIMAGE* transparency, RIPLong x,
                                    RIPLong y, RIPLong w, RIPLong h, _RIMAGE* softMask, RIPLong mx,
                                    RIPLong my, const CLR_COLORSPEC* colour, int keep);
