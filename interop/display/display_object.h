// The display object: what a screen device can show and how the display road
// paints around and under images. Initialised as a new display object is,
// until the host's device capabilities are read into it.
#pragma once

#include <cstdint>

#include "platform/zndclr/zndclr.h"

struct _RDISPLAY {
  uint32_t screenWidth = 0;
  uint32_t screenHeight = 0;
  uint32_t logPixelsX = 0;
  uint32_t logPixelsY = 0;
  uint32_t colourCount = 0;
  // How bands of a gray working type are coloured; 0 converts gray for the
  // display.
  uint32_t grayBandMode = 0;
  uint8_t bleedBlue = 255;
  uint8_t bleedGreen = 255;
  uint8_t bleedRed = 255;
  CLR_COLORSPEC checkerColour1 = CLR_COLORSPEC::MakeRGB(192, 192, 192);
  CLR_COLORSPEC checkerColour2 = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  // Bit i shows the i-th byte of a pixel; 15 shows all.
  int32_t displayChannels = 15;
};
