// The instruction level the library's kernels run at, and the tables of
// kernels chosen by it.
//
// Every file compiled with extra instruction sets is named for them
// (*_ssse3.cpp, *_sse41.cpp, *_avx2.cpp; the build gives each its flags) and
// holds kernels with the same results as the baseline ones. A kernel table
// names the kernel of each task for one level; it is filled once, when first
// used, from the processor's level (platform/zndutl), and never looked up
// per call.
#pragma once

#include <cstdint>

// Ordered: each level includes the ones below it.
enum class RInstructionLevel : int32_t {
  kBaseline = 0,  // x86-64-v2: SSE4.1 and SSSE3, what the whole library is built for
  kAVX2 = 1,      // AVX2 with FMA and BMI2 (the *_avx2.cpp files)
};
constexpr RInstructionLevel kHighestInstructionLevel = RInstructionLevel::kAVX2;

// The highest level the processor runs.
RInstructionLevel ProcessorInstructionLevel();

// The level the kernel tables are filled for: the processor's, capped by
// SetMaxInstructionLevel.
RInstructionLevel ActiveInstructionLevel();

// A table filler: fills its table for `level`. Registering one fills the
// table at once; the fillers run again whenever the cap changes.
using RKernelTableFill = void (*)(RInstructionLevel level);
// Registers and runs `fill`; true (so that it can initialise a static).
bool RegisterKernelTable(RKernelTableFill fill);

// Test seam: caps the level (kHighestInstructionLevel lifts the cap) and
// refills every registered table. Call it while no kernel runs, before the
// work of a test starts.
void SetMaxInstructionLevel(RInstructionLevel level);
