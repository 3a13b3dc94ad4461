// One-bit rows at any bit offset: copies, inverted copies, realignment and
// packing of 8-bit, paletted and colour pixels into bits. A bit row is a byte
// pointer and a bit offset (0 to 7) counted from the most significant bit; a
// set bit is white. Every routine that writes a run of n bits changes exactly
// those bits and keeps the other bits of its first and last byte. Nothing
// happens for n <= 0.
#pragma once

#include <cstdint>

#include "core/rowkernels/bw_rows.h"

struct __RPALETTE;

// Copies n bits. The source is realigned on the fly, so no buffer is needed.
void CopyBWBits(uint8_t* dst, int dstBitOffset, const uint8_t* src, int srcBitOffset, int n);
// The same with every bit inverted.
void CopyBWBitsInverted(uint8_t* dst, int dstBitOffset, const uint8_t* src, int srcBitOffset,
                        int n);
// Writes the n bits starting at the source offset to `out` from bit 0; the
// bytes of `out` are written whole.
void ShiftBWBits(uint8_t* out, const uint8_t* src, int srcBitOffset, int n);

// n 8-bit palette indices: white when the gray of the entry, (3R + 6G + B) *
// 3277 >> 15, is above 127; an index at or beyond the count reads entry 0.
void PackPalettedToBWBits(uint8_t* dst, int bitOffset, const uint8_t* src,
                          const __RPALETTE* palette, int n);
// n pixels B, G, R / R, G, B, A / B, G, R, A: white when 3R + 6G + B >= 1275.
void PackBGRToBWBits(uint8_t* dst, int bitOffset, const uint8_t* src, int n);
void PackRGBAToBWBits(uint8_t* dst, int bitOffset, const uint8_t* src, int n);
void PackBGRAToBWBits(uint8_t* dst, int bitOffset, const uint8_t* src, int n);
