// Internal routines of transparency painting: the dithered soft mask behind
// dissolving (code 32), the erase path (code 35), and the checks shared by
// the transparency operations.
#pragma once

#include <cstdint>

#include "qmkrip/rop.h"
#include "qmkrip/types.h"

struct _RIMAGE;
struct _RMASK;
struct _RS;
class CLR_COLORSPEC;
namespace ColorSystem {
class ColorContext;
}

// Clears `target` (gray 8, spot 8 or soft mask) to 0 and sets to 255 a
// random subset of the pixels where the soft images `first` (its own size at
// (x1, y1) of the target) and `second` (at (x2, y2), with the first's size
// limited to its own, or its own size without a first) give coverage; the
// density follows coverage x opacity. Either soft image may be null.
// Without coverage (no soft image, opacity 255) every pixel becomes 255.
// Pixels outside a soft image stay 0. 1 on success; 0 for a target of
// another type, a soft image that is not 8-bit, a failed allocation or lock.
int BuildTransparencySoftMask(_RIMAGE* target, uint8_t opacity, _RIMAGE* first, int32_t x1,
                              int32_t y1, _RIMAGE* second, int32_t x2, int32_t y2,
                              const ColorSystem::ColorContext& context);

// The dithered mask of a w x h dissolve whose pixel (0, 0) lies on (x, y)
// of the destination (BuildTransparencySoftMask over a new soft mask): from
// `first` at `firstRect` and the destination's alpha image `dstAlpha` at
// `dstAlphaRect` (destination coordinates; either may be null). The caller
// destroys it; null on failure.
_RIMAGE* MakeTransparencyDither(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t opacity,
                                _RIMAGE* first, const RECT* firstRect, _RIMAGE* dstAlpha,
                                const RECT* dstAlphaRect, const ColorSystem::ColorContext& context);
// Installs `dither` as the destination's alpha image with its pixel (0, 0)
// on (x, y); the caller puts the previous alpha image back.
void InstallTransparencyDither(_RIMAGE* destination, _RIMAGE* dither, int32_t x, int32_t y);

// Dissolves `colour` into the area (x, y, w, h) of `destination` (already
// clipped and checked by RIPScanTrans): paints it with code 0 through a
// dithered mask built from `opacity`, `softMask` (at `softMaskRect`, may be
// null) and the destination's alpha image `dstAlpha` (at `dstAlphaRect`, may
// be null), then puts the destination's alpha image back. `rop` holds the
// flags only. The result of the inner RIPScanTrans, or 0 when the mask
// cannot be made.
int ScanTransThroughTransparencyMask(_RIMAGE* destination, int32_t x, int32_t y, int32_t w,
                                     int32_t h, _RIMAGE* dstAlpha, const RECT* dstAlphaRect,
                                     _RIMAGE* transparency, RECT* transparencyRect, _RMASK* mask,
                                     RECT* maskRect, _RIMAGE* softMask, const RECT* softMaskRect,
                                     const CLR_COLORSPEC* colour, uint8_t opacity, RIPROP rop,
                                     int keep, const ColorSystem::ColorContext& context);

// The blit form: `source` at (sx, sy) blitted with code 0 through the
// dithered mask of `opacity`, the source's alpha image `srcAlpha` (at
// `srcAlphaRect` in source coordinates, may be null) and `dstAlpha`.
int BlitTransThroughTransparencyMask(_RIMAGE* destination, int32_t x, int32_t y, int32_t w,
                                     int32_t h, _RIMAGE* dstAlpha, const RECT* dstAlphaRect,
                                     _RIMAGE* transparency, RECT* transparencyRect, _RIMAGE* source,
                                     int32_t sx, int32_t sy, _RIMAGE* srcAlpha,
                                     const RECT* srcAlphaRect, uint8_t opacity, RIPROP rop,
                                     int keep, const ColorSystem::ColorContext& context);

// Erases: paints gray 0 into `target` (the transparency image, whose origin
// in destination coordinates is the left and bottom of `targetRect`, or
// (0, 0) without one) over the destination area (x, y, w, h) through the
// run-length mask and alpha image of `owner` (the destination) and through
// `mask` / `softMask` with their rectangles (destination coordinates, moved
// into the target's with it). The target's own mask and alpha image are put
// back afterwards. `rop` holds the flags only. The result of RIPScanlineROP.
int PaintSoftMaskThroughSourceMasks(_RS* rs, _RIMAGE* owner, int32_t x, int32_t y, int32_t w,
                                    int32_t h, _RIMAGE* target, const RECT* targetRect,
                                    _RMASK* mask, const RECT* maskRect, _RIMAGE* softMask,
                                    const RECT* softMaskRect, RIPROP rop);
