// One-bit row routines. A bit row is a byte pointer and a bit offset counted
// from the most significant bit; a set bit is white. Every routine changes
// exactly the bits of its run and keeps the other bits of the bytes it touches.
#pragma once

#include <cstdint>

// Sets (`set` nonzero) or clears `n` bits starting at bit `firstBit` of `row`.
// Nothing happens for n <= 0 or a negative first bit.
void SetBWBitRun(uint8_t* row, int firstBit, int n, int set);

// Packs `n` 8-bit values into bits starting at `bitOffset` (0 to 7) of the
// first destination byte; a value of 128 or more gives a set bit.
void PackGrayToBWBits(uint8_t* dst, int bitOffset, const uint8_t* src, int n);
