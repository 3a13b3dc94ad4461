// Processor information of the running process.
#pragma once

#include <cstdint>

// The part of the system description the library uses.
struct SYSTEM_INFO {
  // Processors the calling thread may run on (at least 1).
  uint32_t dwNumberOfProcessors;
};

// Fills *info; does nothing for null.
void GetSystemInfo(SYSTEM_INFO* info);

// Number of processors in the calling thread's affinity mask, which respects
// CPU sets of containers and task pinning; at least 1.
uint32_t GetAffinityProcessorCount();
