// Internal pieces of the soft-mask feather, exposed for their tests.
#pragma once

#include <cstdint>

#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/types.h"

// The falloff profile of `type` (0 linear, 1 two quadratic halves, 2 flat,
// 3 quadratic, 4 quartic, 5 Gaussian, others linear) for radius r >= 1 with
// `plateau` leading entries of full strength: r + 1 entries in units of
// 1/8192, from the library's allocator (std::free); null for memory or a
// radius out of range.
int32_t* FeatherFalloffProfile(uint32_t type, int64_t r, int64_t plateau);
// The 256 rows of r + 1 bytes of the feather table, row v at v * (r + 1):
// mode 2 scales v down by the profile, mode 0 raises it toward 255. Null for
// memory.
uint8_t* FeatherLookupTable(int mode, int64_t r, uint32_t type, int64_t plateau);

// The passes over `rect` (null: the whole mask); 1, or 0 for memory, a tile
// failure or a cancel.
int FeatherOutwardPass(_RS* rs, _RIMAGE* mask, int64_t r, uint32_t type, int edge, uint8_t e,
                       int64_t plateau, const RECT* rect);
int FeatherInwardPass(_RS* rs, _RIMAGE* mask, int64_t r, uint32_t type, int edge, uint8_t e,
                      const RECT* rect);
int FeatherCentredPass(_RS* rs, _RIMAGE* mask, int64_t width, uint32_t type, int edge,
                       const RECT* rect);
// The 3 x 3 mean ((S + 1) * 455) >> 12 over `rect`, its edge rows and columns
// repeated.
int SmoothSoftMask3x3(_RS* rs, _RIMAGE* mask, const RECT* rect);
