// Index remapping rows: every 1-, 4- or 8-bit index replaced by a value of a
// small table and packed into 1-, 4- or 8-bit rows. One-bit rows take a bit
// offset (0 to 7, from the most significant bit); four-bit rows a nibble
// offset (0, or 4 for a first pixel in the low nibble, the next in the high
// nibble of the following byte). Bits and nibbles outside the run keep their
// values. One-bit destination tables hold 0 or 1 (set when 1), four-bit ones
// indices below 16. 1 on success, also for a width or height of 0; 0 when the
// progress callback, asked before each row, cancels.
#pragma once

#include <cstdint>

struct _RS;

int RemapPal1ToPal1(_RS* rs, uint8_t* dst, int dstBitOffset, int dstStride, const uint8_t* src,
                    int srcBitOffset, int srcStride, int width, int height, uint8_t newIndexOf0,
                    uint8_t newIndexOf1);
int RemapPal1ToPal4(_RS* rs, uint8_t* dst, int dstNibbleOffset, int dstStride, const uint8_t* src,
                    int srcBitOffset, int srcStride, int width, int height, uint8_t indexForSet,
                    uint8_t indexForClear);
int RemapPal1ToBytes(_RS* rs, uint8_t* dst, int dstStride, const uint8_t* src, int srcBitOffset,
                     int srcStride, int width, int height, uint8_t byteForClear,
                     uint8_t byteForSet);
int RemapPal4ToPal1(_RS* rs, uint8_t* dst, int dstBitOffset, int dstStride, const uint8_t* src,
                    int srcNibbleOffset, int srcStride, int width, int height,
                    const uint8_t* table16);
int RemapPal4ToBytes(_RS* rs, uint8_t* dst, int dstStride, const uint8_t* src, int srcNibbleOffset,
                     int srcStride, int width, int height, const uint8_t* table16);
int RemapPal8ToPal1(_RS* rs, uint8_t* dst, int dstBitOffset, int dstStride, const uint8_t* src,
                    int srcStride, int width, int height, const uint8_t* table256);
int RemapPal8ToPal4(_RS* rs, uint8_t* dst, int dstNibbleOffset, int dstStride, const uint8_t* src,
                    int srcStride, int width, int height, const uint8_t* table256);
int RemapPal8ToBytes(_RS* rs, uint8_t* dst, int dstStride, const uint8_t* src, int srcStride,
                     int width, int height, const uint8_t* table256);
