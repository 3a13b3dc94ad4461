/*
 * Fills runs of equal three- or four-byte pixels by storing the first pixel and copying the filled
 * part onto the rest, or with one memset when the pixel's bytes are all equal.
 */
#include "paint/pixel_runs.h"

#include <cstddef>
#include <cstring>

namespace {

// Writes the `patternBytes` bytes at `destination` over `totalBytes` bytes by
// repeatedly doubling the part already written.
void RepeatLeadingPattern(unsigned char* destination, size_t patternBytes, size_t totalBytes) {
  size_t done = patternBytes;
  while (done < totalBytes) {
    // The step never exceeds what is already written, so source and target cannot overlap, as
    // memcpy requires. Five RGB pixels (15 bytes) grow 3, 6, 12, then take the last 3.
    const size_t step = done < totalBytes - done ? done : totalBytes - done;
    std::memcpy(destination + done, destination, step);
    done += step;
  }
}

}  // namespace

void FillRGBPixelRun(unsigned char* destination, int32_t count, uint8_t red, uint8_t green,
                     uint8_t blue) {
  // Past this check there is room for the one whole pixel stored below, and the cast cannot wrap a
  // negative count.
  if (destination == nullptr || count <= 0) return;
  const size_t bytes = static_cast<size_t>(count) * 3;
  if (red == green && green == blue) {
    std::memset(destination, red, bytes);
    return;
  }
  destination[0] = blue;
  destination[1] = green;
  destination[2] = red;
  RepeatLeadingPattern(destination, 3, bytes);
}

void FillRGBAPixelRun(unsigned char* destination, int32_t count, uint8_t b0, uint8_t b1,
                      uint8_t b2, uint8_t b3) {
  if (destination == nullptr || count <= 0) return;
  const size_t bytes = static_cast<size_t>(count) * 4;
  if (b0 == b1 && b1 == b2 && b2 == b3) {
    std::memset(destination, b0, bytes);
    return;
  }
  // Single-byte stores need no four-byte alignment of the destination.
  destination[0] = b0;
  destination[1] = b1;
  destination[2] = b2;
  destination[3] = b3;
  RepeatLeadingPattern(destination, 4, bytes);
}

void FillCMYKPixelRun(unsigned char* pixels, int32_t count, uint8_t c, uint8_t m, uint8_t y,
                      uint8_t k) {
  // CMYK 32 pixels are four bytes in storage order, as every four-byte run.
  FillRGBAPixelRun(pixels, count, c, m, y, k);
}
