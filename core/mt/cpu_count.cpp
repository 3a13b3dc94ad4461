/*
 * Keeps one process-wide atomic count in which 0 means no override, so a value out of range is
 * stored as 0.
 */
#include "core/mt/cpu_count.h"

#include <atomic>

namespace {

std::atomic<int>& ForcedCPUCount() {
  static std::atomic<int> count{0};
  return count;
}

}  // namespace

void SetForcedCPUCount(int count) {
  const bool valid = count >= 1 && count <= kMaxForcedCPUCount;
  ForcedCPUCount().store(valid ? count : 0, std::memory_order_relaxed);
}

int GetForcedCPUCount() { return ForcedCPUCount().load(std::memory_order_relaxed); }
