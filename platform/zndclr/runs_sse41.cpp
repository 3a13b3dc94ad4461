// The formula engine's vector run converters for SSE4.1.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/zndclr/runs.h"

namespace zndclr {
namespace sse41 {
namespace {
#include "platform/zndclr/runs_simd.h"
}  // namespace
}  // namespace sse41

RunConverter FindRunSSE41(uint16_t srcType, uint16_t dstType) {
  return sse41::FindVectorRun<sse41::V128, sse41::D128>(srcType, dstType);
}

}  // namespace zndclr
