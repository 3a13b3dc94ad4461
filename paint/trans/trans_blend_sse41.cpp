// The 8-bit compositing workers' rows with a blend row, four channels a
// vector (SSE4.1, trans_blend_lanes.h).
#include "paint/trans/trans_blend_lanes.h"
#include "paint/trans/trans_composite.h"

void CompositeBlendRowSSE41(uint32_t pixelBytes, uint8_t* dst, uint8_t* trans, const uint8_t* src,
                            uint32_t srcStep, const uint8_t* srcOpacity, const uint8_t* blend,
                            const uint8_t* coverage, int32_t count, uint32_t keep) {
  CompositeBlendRowLanes<SseLanes>(pixelBytes, dst, trans, src, srcStep, srcOpacity, blend,
                                   coverage, count, keep);
}
