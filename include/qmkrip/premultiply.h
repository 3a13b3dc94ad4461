// Premultiplication of 32-bit pixels with straight alpha.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>

namespace Vectorized_SIMD {

// Premultiplies the pixels from begin up to (not including) end in place:
// with a the pixel's byte 3, each of bytes 0, 1 and 2 becomes floor(c * a / 255)
// and byte 3 keeps a. The order of the colour bytes does not matter (RGBA and
// BGRA alike). begin >= end does nothing. Uses the SSSE3 body when the
// processor has SSSE3, else a plain loop; both give the same bytes.
QMKRIP_API void PremultiplyAlpha(uint32_t* begin, uint32_t* end);

// The same through SSSE3 instructions; only where the processor has SSSE3.
QMKRIP_API void PremultiplyAlphaSSSE3(uint32_t* begin, uint32_t* end);

}  // namespace Vectorized_SIMD
