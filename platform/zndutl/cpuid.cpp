#include "platform/zndutl/cpuid.h"

CpuID::CpuID() noexcept {
  // The feature table may not be filled yet when this runs from a static
  // initialiser.
  __builtin_cpu_init();
  ssse3_ = __builtin_cpu_supports("ssse3") ? 1 : 0;
  sse41_ = __builtin_cpu_supports("sse4.1") ? 1 : 0;
  avx2_ = __builtin_cpu_supports("avx2") ? 1 : 0;
  fma_ = __builtin_cpu_supports("fma") ? 1 : 0;
  bmi2_ = __builtin_cpu_supports("bmi2") ? 1 : 0;
}
