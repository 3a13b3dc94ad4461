// The formula engine's vector run converters for AVX2.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/zndclr/runs.h"

namespace zndclr {
namespace avx2 {
namespace {
#include "platform/zndclr/runs_simd.h"
}  // namespace
}  // namespace avx2

RunConverter FindRunAVX2(uint16_t srcType, uint16_t dstType) {
  return avx2::FindVectorRun<avx2::V256, avx2::D256>(srcType, dstType);
}

}  // namespace zndclr
