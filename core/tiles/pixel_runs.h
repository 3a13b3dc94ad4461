// Runs of one colour: count equal pixels written from a start address. Used
// wherever a solid colour becomes pixels (solid tiles, new images).
#pragma once

#include <cstdint>

// count RGB 24 pixels stored blue, green, red.
void FillRGBPixelRun(unsigned char* destination, int32_t count, uint8_t red, uint8_t green,
                     uint8_t blue);

// count four-byte pixels b0, b1, b2, b3 (any four-byte layout).
void FillRGBAPixelRun(unsigned char* destination, int32_t count, uint8_t b0, uint8_t b1, uint8_t b2,
                      uint8_t b3);

// count CMYK 32 pixels stored cyan, magenta, yellow, black.
void FillCMYKPixelRun(unsigned char* pixels, int32_t count, uint8_t c, uint8_t m, uint8_t y,
                      uint8_t k);
