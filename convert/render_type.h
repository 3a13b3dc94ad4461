// Render (dithering and halftoning) types: the render type of a render state,
// which the colour conversions use when they reduce colours.
#pragma once

#include <cstdint>

enum R_RENDERTYPE : uint32_t {
  R_RENDER_NONE = 1,             // threshold or nearest colour
  R_RENDER_FLOYD_STEINBERG = 2,  // error diffusion
  R_RENDER_ORDERED = 3,          // ordered 8 by 8, with the dither strength
  R_RENDER_CLUSTERED_4 = 4,      // clustered 4 by 4 screen
  R_RENDER_CLUSTERED_16 = 5,     // clustered 16 by 16 screen at 45 degrees
  R_RENDER_ORDERED_PLAIN = 6,    // ordered 8 by 8, without the dither strength
  R_RENDER_STUCKI = 7,           // error diffusion
  R_RENDER_JARVIS = 8,           // Jarvis-Judice-Ninke error diffusion
  R_RENDER_LOCAL_MEAN = 9,       // local-mean threshold
};
