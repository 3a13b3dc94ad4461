// The 8-bit compositing workers' rows with a blend row, eight channels a
// vector (AVX2, trans_blend_lanes.h): the SSE4.1 kernel's operations, so its
// bytes.
#include "paint/trans/trans_blend_lanes.h"
#include "paint/trans/trans_composite.h"

void CompositeBlendRowAVX2(uint32_t pixelBytes, uint8_t* dst, uint8_t* trans, const uint8_t* src,
                           uint32_t srcStep, const uint8_t* srcOpacity, const uint8_t* blend,
                           const uint8_t* coverage, int32_t count, uint32_t keep) {
  CompositeBlendRowLanes<Avx2Lanes>(pixelBytes, dst, trans, src, srcStep, srcOpacity, blend,
                                    coverage, count, keep);
}
