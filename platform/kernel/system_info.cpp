#include "platform/kernel/system_info.h"

#include <sched.h>

#include <cerrno>
#include <thread>

uint32_t GetAffinityProcessorCount() {
  // The mask may have to be larger than the default cpu_set_t on machines
  // with more than 1024 processors: grow it until the kernel accepts it.
  for (int processors = CPU_SETSIZE; processors <= (1 << 20); processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (set == nullptr) break;
    const size_t bytes = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(bytes, set);
    const int result = sched_getaffinity(0, bytes, set);
    const int count = result == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (result == 0) return count > 0 ? static_cast<uint32_t>(count) : 1u;
    if (errno != EINVAL) break;
  }
  const unsigned int hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1u;
}

void GetSystemInfo(SYSTEM_INFO* info) {
  if (info == nullptr) return;
  info->dwNumberOfProcessors = GetAffinityProcessorCount();
}
