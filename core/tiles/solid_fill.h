// Turning one colour into the pixels of a tile or buffer.
#pragma once

#include <cstdint>

class CLR_COLORSPEC;

// Writes `length` bytes of pixels of `colour` (in the colour type of the
// image type) in rows of `bytesPerLine`: the first row is built, then copied
// to every following whole row. bitsPerPixel tells 1-, 4- and 8-bit paletted
// pixels apart (the index is replicated into every bit or nibble); minFloat
// and maxFloat are the float range of type 15, whose pixels take
// gray x ((max - min) / 255) + min. Returns 0, or -1 for a type without fill.
int FillSolidColor(uint32_t imageType, unsigned char* data, int bytesPerLine, int length,
                   const CLR_COLORSPEC* colour, uint32_t bitsPerPixel, float minFloat = 0.0f,
                   float maxFloat = 1.0f);
