// The kernel table follows the instruction level, and the test seam that
// caps the level refills it.
#include <gtest/gtest.h>

#include "core/simd/instruction_level.h"
#include "paint/kernels/kernel_table.h"
#include "paint/spans/premultiply_kernels.h"
#include "paint/trans/trans_divide.h"
#include "platform/zndutl/cpuid.h"
#include "qmkrip/premultiply.h"

namespace {

// The checks are EXPECTs, which go on after a failure, so the line that restores the cap is still
// reached.
TEST(KernelTableTest, TheCapChoosesTheKernels) {
  const RInstructionLevel before = ActiveInstructionLevel();
  const CpuID& cpu = GetCpuID();
  EXPECT_EQ(ProcessorInstructionLevel() == RInstructionLevel::kAVX2,
            cpu.HasAVX2() && cpu.HasFMA() && cpu.HasBMI2());

  SetMaxInstructionLevel(RInstructionLevel::kBaseline);
  EXPECT_EQ(ActiveInstructionLevel(), RInstructionLevel::kBaseline);
  EXPECT_EQ(PaintKernels().level, RInstructionLevel::kBaseline);
  EXPECT_EQ(PaintKernels().transRun.composite, &CompositeRunSSE41);
  EXPECT_EQ(BestTransRunKernel().composite, &CompositeRunSSE41);
  EXPECT_EQ(PaintKernels().transBlendRow, &CompositeBlendRowSSE41);
  EXPECT_EQ(PaintKernels().transWide.rgba, Sse41TransWideKernel().rgba);
  // This kernel depends on SSSE3 as well as on the level, so even at the baseline two answers are
  // possible.
  EXPECT_EQ(PaintKernels().premultiply,
            cpu.HasSSSE3() ? &Vectorized_SIMD::PremultiplyAlphaSSSE3 : &PremultiplyAlphaPlain);

  // The cap is only an upper limit: the highest one gives the level the processor has, not more.
  SetMaxInstructionLevel(kHighestInstructionLevel);
  EXPECT_EQ(ActiveInstructionLevel(), ProcessorInstructionLevel());
  EXPECT_EQ(PaintKernels().level, ProcessorInstructionLevel());
  // On a processor below AVX2 these kernels are not chosen, so they are compared only here.
  if (ProcessorInstructionLevel() == RInstructionLevel::kAVX2) {
    EXPECT_EQ(PaintKernels().transRun.composite, &CompositeRunAVX2);
    EXPECT_EQ(PaintKernels().transRun.tableRun, kNoTableRun);
    EXPECT_EQ(PaintKernels().transBlendRow, &CompositeBlendRowAVX2);
    EXPECT_EQ(PaintKernels().transWide.rgb, Avx2TransWideKernel().rgb);
  }
  // Without this, tests that run later in the same process would keep the cap set above.
  SetMaxInstructionLevel(before);
  EXPECT_EQ(PaintKernels().level, before);
}

}  // namespace
