// The baseline blend kernels and the choice of kernel by instruction level.
#include "paint/spans/blend_clear.h"

#include "core/simd/instruction_level.h"
#include "paint/spans/simd8.h"

namespace {

// Constant initialisation puts the baseline in both pointers before any dynamic initialiser runs,
// so neither is ever null.
RBlendClearKernel g_blendClear = BlendClearBaseline;
RBlendClearKernel g_blendRGB = BlendRGBBaseline;

// Levels above kAVX2 also take the AVX2 kernels.
void FillBlendClearKernel(RInstructionLevel level) {
  const bool avx2 = level >= RInstructionLevel::kAVX2;
  g_blendClear = avx2 ? BlendClearAVX2 : BlendClearBaseline;
  g_blendRGB = avx2 ? BlendRGBAVX2 : BlendRGBBaseline;
}

void RegisterOnce() {
  // The local static makes the first caller register, even when threads race; later calls skip it.
  static const bool registered = RegisterKernelTable(FillBlendClearKernel);
  (void)registered;
}

}  // namespace

void BlendClearBaseline(uint8_t* dst, const uint8_t* coverage, int32_t count, const int* colour) {
  spans::BlendSolid<4, true, true>(dst, coverage, count, colour);
}

// BlendRGBAVX2 also ends its rows here: of 70 pixels it blends 64 and passes on 6.
void BlendRGBBaseline(uint8_t* dst, const uint8_t* coverage, int32_t count, const int* colour) {
  spans::BlendSolid<3, false>(dst, coverage, count, colour);
}

RBlendClearKernel BlendClearKernel() {
  // Registration precedes the read, so any choice it makes is seen.
  RegisterOnce();
  return g_blendClear;
}

RBlendClearKernel BlendRGBKernel() {
  RegisterOnce();
  return g_blendRGB;
}
