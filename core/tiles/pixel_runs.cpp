/*
 * Turns a colour given as separate bytes into a run of equal three- or four-byte pixels. A null
 * destination or a count of zero or less writes nothing. A pixel whose bytes are all equal becomes
 * one memset; the others go to FillPattern, which lays the pixel down in groups of 16.
 */
#include "core/tiles/pixel_runs.h"

#include <cstddef>
#include <cstring>

#include "core/tiles/pixel_pattern.h"

void FillRGBPixelRun(unsigned char* destination, int32_t count, uint8_t red, uint8_t green,
                     uint8_t blue) {
  if (destination == nullptr || count <= 0) return;
  if (red == green && green == blue) {
    std::memset(destination, red, static_cast<size_t>(count) * 3);
    return;
  }
  // Memory order is blue first: red 1, green 2, blue 3 is stored as 3, 2, 1.
  const int pixel[3] = {blue, green, red};
  pixel_runs::FillPattern<3>(destination, count, pixel);
}

void FillRGBAPixelRun(unsigned char* destination, int32_t count, uint8_t b0, uint8_t b1, uint8_t b2,
                      uint8_t b3) {
  if (destination == nullptr || count <= 0) return;
  if (b0 == b1 && b1 == b2 && b2 == b3) {
    std::memset(destination, b0, static_cast<size_t>(count) * 4);
    return;
  }
  const int pixel[4] = {b0, b1, b2, b3};
  pixel_runs::FillPattern<4>(destination, count, pixel);
}

void FillCMYKPixelRun(unsigned char* pixels, int32_t count, uint8_t c, uint8_t m, uint8_t y,
                      uint8_t k) {
  // CMYK 32 pixels are four bytes in storage order, as every four-byte run.
  FillRGBAPixelRun(pixels, count, c, m, y, k);
}
