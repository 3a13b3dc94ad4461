// The baseline blend-clear kernel and the choice of kernel by instruction level.
#include "paint/spans/blend_clear.h"

#include "core/simd/instruction_level.h"
#include "paint/spans/simd8.h"

namespace {

RBlendClearKernel g_blendClear = BlendClearBaseline;

void FillBlendClearKernel(RInstructionLevel level) {
  g_blendClear = level >= RInstructionLevel::kAVX2 ? BlendClearAVX2 : BlendClearBaseline;
}

}  // namespace

void BlendClearBaseline(uint8_t* dst, const uint8_t* coverage, int32_t count, const int* colour) {
  spans::BlendSolid<4, true, true>(dst, coverage, count, colour);
}

RBlendClearKernel BlendClearKernel() {
  static const bool registered = RegisterKernelTable(FillBlendClearKernel);
  (void)registered;
  return g_blendClear;
}
