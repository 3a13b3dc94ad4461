// The processor's instruction level, its test cap and the kernel tables.
#include "core/simd/instruction_level.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/zndutl/cpuid.h"

namespace {

struct KernelTables {
  std::mutex mutex;
  // One table per layer that has kernels: a handful.
  RKernelTableFill fills[16] = {};
  int count = 0;
};

KernelTables& Tables() {
  static KernelTables tables;
  return tables;
}

std::atomic<int32_t> g_cap{static_cast<int32_t>(kHighestInstructionLevel)};

}  // namespace

RInstructionLevel ProcessorInstructionLevel() {
  const CpuID& cpu = GetCpuID();
  if (cpu.HasAVX2() && cpu.HasFMA() && cpu.HasBMI2()) return RInstructionLevel::kAVX2;
  return RInstructionLevel::kBaseline;
}

RInstructionLevel ActiveInstructionLevel() {
  return static_cast<RInstructionLevel>(std::min(static_cast<int32_t>(ProcessorInstructionLevel()),
                                                 g_cap.load(std::memory_order_relaxed)));
}

bool RegisterKernelTable(RKernelTableFill fill) {
  KernelTables& tables = Tables();
  std::lock_guard<std::mutex> lock(tables.mutex);
  fill(ActiveInstructionLevel());
  // A table beyond the array's room is still filled, only not refilled by the seam.
  if (tables.count < static_cast<int>(std::size(tables.fills))) tables.fills[tables.count++] = fill;
  return true;
}

void SetMaxInstructionLevel(RInstructionLevel level) {
  KernelTables& tables = Tables();
  std::lock_guard<std::mutex> lock(tables.mutex);
  g_cap.store(static_cast<int32_t>(level), std::memory_order_relaxed);
  const RInstructionLevel active = ActiveInstructionLevel();
  for (int i = 0; i < tables.count; ++i) tables.fills[i](active);
}
