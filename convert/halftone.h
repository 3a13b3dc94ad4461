// Halftone screening of gray into one bit: the threshold cell of a dot
// shape and the block kernel that reads it through a turned screen.
#pragma once

#include <cstdint>

// A new N x N threshold cell (malloc memory, freed by the caller) for shape
// 1 to 4 and the size n in *size (2 to 100); N is written back into *size.
// Null for a size or shape out of range or no memory.
uint8_t* BuildHalftoneCell(int shape, int* size);

// A block of width x rows gray bytes into one-bit rows from the bit offset
// (0 = most significant), the screen turned by `angle` degrees and phased
// by the block's destination position (x, y) of its first (bottom-left)
// pixel: white where the threshold at the pixel's screen position is below
// its gray. Bits outside the block keep their values. Gives 1.
int HalftoneRowsToBW(int width, int rows, uint8_t* dst, int dstStride, const uint8_t* src,
                     int srcStride, int x, int y, const uint8_t* cell, int cellStride,
                     int cellWidth, int cellHeight, int angle, int dstBitOffset);
