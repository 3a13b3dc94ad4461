// The kernels behind Vectorized_SIMD::PremultiplyAlpha: the plain loop here,
// the SSSE3 body (Vectorized_SIMD::PremultiplyAlphaSSSE3, exported) with the
// same bytes; the kernel table chooses between them.
#pragma once

#include <cstdint>

void PremultiplyAlphaPlain(uint32_t* begin, uint32_t* end);
