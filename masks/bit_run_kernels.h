// The byte loop of a realigned bit run, chosen for the instruction level:
// `whole` bytes, byte i = (from[i] << r) | (from[i + 1] >> (8 - r)), r 1..7.
// It reads from[0 .. whole] and every level gives the same bytes.
#pragma once

#include <cstdint>

using ShiftRunBytesProc = void (*)(uint8_t* dst, const uint8_t* from, int64_t whole, int r);

void ShiftRunBytes(uint8_t* dst, const uint8_t* from, int64_t whole, int r);
void ShiftRunBytesAVX2(uint8_t* dst, const uint8_t* from, int64_t whole, int r);

// The kernel of the active level.
ShiftRunBytesProc ShiftRunBytesKernel();
