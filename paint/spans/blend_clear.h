// The solid COPY blend of 4-byte pixels over mixed coverage: every byte d
// becomes t[d (255 - a) + s a] and byte 3 becomes 255 where the coverage a
// is not 0; pixels of coverage 0 keep every byte (BlendSolid<4, true, true>).
// The kernel table chooses the 16-byte form or the AVX2 one, with the same
// bytes.
#pragma once

#include <cstdint>

using RBlendClearKernel = void (*)(uint8_t* dst, const uint8_t* coverage, int32_t count,
                                   const int* colour);

void BlendClearBaseline(uint8_t* dst, const uint8_t* coverage, int32_t count, const int* colour);
void BlendClearAVX2(uint8_t* dst, const uint8_t* coverage, int32_t count, const int* colour);

// The kernel of the active instruction level.
RBlendClearKernel BlendClearKernel();

// The same blend of 3-byte pixels (BlendSolid<3, false>: coverage 0 keeps
// every byte already), the AVX2 form two groups of 16 pixels at a time.
void BlendRGBBaseline(uint8_t* dst, const uint8_t* coverage, int32_t count, const int* colour);
void BlendRGBAVX2(uint8_t* dst, const uint8_t* coverage, int32_t count, const int* colour);
RBlendClearKernel BlendRGBKernel();
