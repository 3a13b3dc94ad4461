// Premultiplication of straight-alpha 32-bit pixels: the plain loop, and the
// entry that runs the kernel of the kernel table (the SSSE3 body of
// premultiply_ssse3.cpp, with identical results).
#include "qmkrip/premultiply.h"

#include "paint/kernels/kernel_table.h"
#include "paint/spans/premultiply_kernels.h"

// The plain loop: one 32-bit load and store per pixel, exact quotients.
void PremultiplyAlphaPlain(uint32_t* begin, uint32_t* end) {
  for (uint32_t* p = begin; p < end; ++p) {
    const uint32_t v = *p;
    const uint32_t a = v >> 24;
    const uint32_t c0 = (v & 0xFF) * a / 255;
    const uint32_t c1 = ((v >> 8) & 0xFF) * a / 255;
    const uint32_t c2 = ((v >> 16) & 0xFF) * a / 255;
    *p = c0 | (c1 << 8) | (c2 << 16) | (a << 24);
  }
}

namespace Vectorized_SIMD {

void PremultiplyAlpha(uint32_t* begin, uint32_t* end) { PaintKernels().premultiply(begin, end); }

}  // namespace Vectorized_SIMD
