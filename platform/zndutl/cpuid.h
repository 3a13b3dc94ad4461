// Processor features the library chooses kernels by. Reached as
// ZndUtils::Singleton<CpuID, 0>::GetInstance(); the first byte of the object
// is nonzero when the processor has SSSE3.
#pragma once

#include <cstdint>

#include "platform/zndutils/zndutils.h"

class CpuID {
 public:
  CpuID() noexcept;

  bool HasSSSE3() const noexcept { return ssse3_ != 0; }
  bool HasSSE41() const noexcept { return sse41_ != 0; }
  bool HasAVX2() const noexcept { return avx2_ != 0; }
  // What the AVX2 kernels are built with besides AVX2 (-mfma -mbmi2).
  bool HasFMA() const noexcept { return fma_ != 0; }
  bool HasBMI2() const noexcept { return bmi2_ != 0; }

 private:
  // Kept first: callers may test the object's first byte for SSSE3.
  uint8_t ssse3_;
  uint8_t sse41_;
  uint8_t avx2_;
  uint8_t fma_;
  uint8_t bmi2_;
};

// The process's feature object.
inline const CpuID& GetCpuID() { return ZndUtils::Singleton<CpuID, 0>::GetInstance(); }
