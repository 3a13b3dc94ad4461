// Area fills with the render state's fill mode: the dispatch by fill type
// behind RIPDrawFill and FillRectWithFillMode, and the helpers the shape
// fills use to paint through masks.
#pragma once

#include "qmkrip/types.h"

struct _RS;
struct _RIMAGE;

// Type 2: stop 0 (or an empty colour without stops) painted into the
// rectangle through the render state's code. RIPScanlineROP's result.
int UniformFillRect(_RS* rs, _RIMAGE* image, int x, int y, int width, int height);
// Type 8: the pattern image tiled from the rectangle's bottom-left corner in
// whole tiles (the last column and row may reach beyond the rectangle), each
// blitted through the code with the pattern's mask and alpha image.
int TileImageFillRect(_RS* rs, _RIMAGE* image, int x, int y, int width, int height);
// Type 9: the image callback's image tiled as type 8, or, when the callback
// returns the destination, the callback's own painting.
int ImageCallbackFillRect(_RS* rs, _RIMAGE* image, int x, int y, int width, int height);

// A new render state for painting shapes into masks: the defaults of a new
// render state with a uniform white fill mode and the fill rule of rs's fill
// mode. Null for a null rs or when memory runs out; destroy it with
// RIPDestroyRS.
_RS* CreateRSWithWhiteFill(_RS* rs);
// A new image of width x height pixels with the type (or palette, depth and
// planes) and resolution of `image`, asking for tiles, without initial
// colour; null on failure.
_RIMAGE* CreateImageLike(_RIMAGE* image, int width, int height);
