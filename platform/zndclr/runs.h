// Vector run converters of the formula engine (runs_simd.h), one set per
// instruction set; engine.cpp chooses through the processor-feature query.
#pragma once

#include <cstdint>

#include "platform/zndclr/engine.h"

namespace zndclr {

// The plain converter between two packed types (engine.cpp), or null.
RunConverter FindPlainRun(uint16_t srcType, uint16_t dstType);

// The plain formula's sRGB curve at the 256 codes of 8-bit channels.
const double* SrgbLinear8();

// The vector converters between two packed types, null for pairs without
// one. They give the plain converters' bytes, also in place.
RunConverter FindRunSSE41(uint16_t srcType, uint16_t dstType);
RunConverter FindRunAVX2(uint16_t srcType, uint16_t dstType);

}  // namespace zndclr
