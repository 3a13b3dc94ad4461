// The kernels of the painting layer chosen for the instruction level
// (core/simd/instruction_level.h): filled once when first used, refilled
// only by the test seam SetMaxInstructionLevel.
#pragma once

#include <cstdint>

#include "core/simd/instruction_level.h"
#include "paint/trans/trans_composite.h"

struct RPaintKernels {
  RInstructionLevel level = RInstructionLevel::kBaseline;  // what the table was filled for
  TransRunKernel transRun{};                               // runs of the 8-bit transparency workers
  RTransBlendRowProc transBlendRow = nullptr;             // 8-bit rows with a blend row
  TransWideKernel transWide{};                             // loops of the 16-bit workers
  void (*premultiply)(uint32_t*, uint32_t*) = nullptr;     // Vectorized_SIMD::PremultiplyAlpha
};

const RPaintKernels& PaintKernels();
