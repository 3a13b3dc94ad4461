// Flood fills: the connected region of similar colour around a seed pixel,
// four- or eight-connected (fill rule 2 of the fill mode), found tile by
// tile inside what the image's own mask and alpha image allow. A pixel joins
// the region when each colour channel lies within the fill mode's start
// colour below and its end colour above the seed's (in the HSB model when
// both are HSB colours); a start colour at its model's maximum accepts every
// pixel.
#pragma once

#include <qmkrip/export.h>
#include <qmkrip/types.h>

struct _RS;
struct _RIMAGE;
struct _RFILLMODE;

// Paints the region around the logical seed point with the render state's
// fill mode. The image's own mask and alpha image limit the region and the
// paint; its mask pointer and rectangle are as before afterwards. 1 on
// success, also for fill type 1 (nothing painted), a seed outside the image
// or nothing fillable; 0 for a null render state, image, seed point or fill
// mode, or when memory runs out or a tile cannot be locked.
QMKRIP_API int RIPFloodFill(_RS* rs, _RIMAGE* image, const POINT* seed);

// A new one-bit image of the source's size whose set bits are the region
// around device pixel (x, y). The render state (may be null) gives the
// colour context and the progress callback; *cancelled (may be null) is 1
// when the callback stopped the fill. Null for a null source or fill mode,
// a failure or a cancel.
QMKRIP_API _RIMAGE* RIPCreateBWFloodMask(_RS* rs, _RIMAGE* source, _RFILLMODE* fillMode,
                                         RIPLong x, RIPLong y, int* cancelled);

// The region found as by RIPFloodFill, with soft edges: the region's pixels
// take full coverage and the unfillable pixels around it a coverage that
// falls with their colour distance to the seed, steeper for a higher level
// (the end colour's red, black, gray or L, or (hue + saturation +
// brightness) x 255 / 870 for an HSB end colour). RIPAntialiasFloodFill
// paints the fill mode through that coverage, weighted by the image's own
// alpha image, which is back in place afterwards (its rectangle no larger
// than it). Results as RIPFloodFill.
QMKRIP_API int RIPAntialiasFloodFill(_RS* rs, _RIMAGE* image, const POINT* seed);
// A new soft mask of the source's size holding that coverage; arguments and
// results as RIPCreateBWFloodMask.
QMKRIP_API _RIMAGE* RIPCreateAntialiasFloodMask(_RS* rs, _RIMAGE* source, _RFILLMODE* fillMode,
                                                RIPLong x, RIPLong y, int* cancelled);
