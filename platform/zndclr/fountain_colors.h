// Colours spread along a fountain.
#pragma once

#include <cstdint>

#include "platform/zndclr/zndclr.h"

// A new array (release with delete[]) of `count` colours spread evenly along
// the fountain: colour i is taken at the position i / (count - 1) (0 for a
// single colour). Between two stops the colour is interpolated linearly, per
// component, in the colour type of the first stop (every stop is converted
// to it; index, HSB and HLS stops are first converted to RGB), rounding half
// up; before the first stop it is the first stop's colour and after the last
// the last one's. Components of 16-bit types (RGB 48, gray 16, CMYK 64, spot
// density) are interpolated as words, all others as bytes. Null when `count`
// is 0, the array holds no stop, a position is not finite or a conversion
// fails. `flag` is not used.
CLR_COLORSPEC* CMGMakeInterColorSpecs(const CLR_FOUNTCOLOR_ARRAY& colors, uint32_t count,
                                      const ColorSystem::ColorContext& context, bool flag);
