// The painting layer's kernel table.
#include "paint/kernels/kernel_table.h"

#include "paint/trans/trans_divide.h"
#include "paint/spans/premultiply_kernels.h"
#include "platform/zndutl/cpuid.h"
#include "qmkrip/premultiply.h"

namespace {

// Picks one implementation for each painting loop and keeps the choices in a single shared table,
// which PaintKernels registers for filling and returns by reference.
RPaintKernels g_kernels;

void FillPaintKernels(RInstructionLevel level) {
  g_kernels.level = level;
  // Four lanes composite slower than a lookup; eight faster.
  g_kernels.transRun = level >= RInstructionLevel::kAVX2
                           ? TransRunKernel{CompositeRunAVX2, kNoTableRun, CompositeColourRunAVX2, true}
                           : TransRunKernel{CompositeRunSSE41, 256, CompositeColourRunSSE41, true};
  g_kernels.transBlendRow =
      level >= RInstructionLevel::kAVX2 ? CompositeBlendRowAVX2 : CompositeBlendRowSSE41;
  g_kernels.transWide =
      level >= RInstructionLevel::kAVX2 ? Avx2TransWideKernel() : Sse41TransWideKernel();
  // This choice asks the CPU for SSSE3 and does not look at `level`, unlike the other entries.
  g_kernels.premultiply =
      GetCpuID().HasSSSE3() ? Vectorized_SIMD::PremultiplyAlphaSSSE3 : PremultiplyAlphaPlain;
}

}  // namespace

const RPaintKernels& PaintKernels() {
  // The function-local static makes the registration run once, even when several threads get here
  // first together.
  static const bool registered = RegisterKernelTable(FillPaintKernels);
  (void)registered;
  return g_kernels;
}
