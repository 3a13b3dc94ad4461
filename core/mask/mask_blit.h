// Mask operations that go through the stretch blit.
#pragma once
#include "qmkrip/mask.h"
#include "qmkrip/types.h"

// Rebuilds `newMask` as the source mask's srcRect stretched onto newRect:
// newRect's size becomes the new mask's size; dstClip (in newRect's
// coordinates) and srcClip (in the source mask's) are the mapping rectangles.
// 1 on success.
int ScaleMask(_RMASK* newMask, const RECT* newRect, const RECT* dstClip, const _RMASK* source,
              const RECT* srcRect, const RECT* srcClip);
