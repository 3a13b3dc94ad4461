// Resampling filters: the stretch mode of a render state.
#pragma once

#include <cstdint>

enum R_STRETCH_ENUM : uint32_t {
  R_STRETCH_POINT = 1,   // point sampling
  R_STRETCH_LINEAR = 2,  // area average when reducing, linear interpolation when enlarging
  R_STRETCH_TENT = 3,    // tent filter
  R_STRETCH_CUBIC = 4,   // cubic filter
};
