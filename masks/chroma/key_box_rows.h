// Rows of the box test of RGB keys without softness: a mask byte is `inside`
// where the pixel lies in the box of at least one key, else `outside`.
//
// Boxes are given in the pixel's byte order, four bytes per key: lo[4k + b]
// and hi[4k + b] bound byte b of a pixel of key k (an alpha byte, or the
// fourth slot of a three-byte pixel, is bounded by 0 and 255). Every
// instruction level gives the same bytes.
#pragma once

#include <cstdint>

using KeyBoxRowProc = void (*)(const uint8_t* src, int pixelBytes, const uint8_t* lo,
                               const uint8_t* hi, int count, uint8_t inside, uint8_t outside,
                               uint8_t* mask, int32_t width);

// The plain loop, the SSE4.1 form (the baseline) and the AVX2 form; pixels
// of 3 or 4 bytes.
void KeyBoxRow(const uint8_t* src, int pixelBytes, const uint8_t* lo, const uint8_t* hi, int count,
               uint8_t inside, uint8_t outside, uint8_t* mask, int32_t width);
void KeyBoxRowSSE41(const uint8_t* src, int pixelBytes, const uint8_t* lo, const uint8_t* hi,
                    int count, uint8_t inside, uint8_t outside, uint8_t* mask, int32_t width);
void KeyBoxRowAVX2(const uint8_t* src, int pixelBytes, const uint8_t* lo, const uint8_t* hi,
                   int count, uint8_t inside, uint8_t outside, uint8_t* mask, int32_t width);

// The form of the active instruction level.
KeyBoxRowProc KeyBoxRowKernel();
