// The loops of the 16-bit compositing workers with the channels of a pixel in
// SSE4.1 doubles, and runs eight words a step in 32-bit lanes
// (trans_wide_lanes.h): the plain loops' bytes.
#include "paint/trans/trans_composite.h"
#include "paint/trans/trans_wide_lanes.h"

TransWideKernel Sse41TransWideKernel() {
  return {CompositeWideLanes<SseDoubles<1>, 1>, CompositeWideLanes<SseDoubles<3>, 3>,
          CompositeWideLanes<SseDoubles<4>, 4>, CompositeWideRunLanes<SseWideLanes>};
}

void WideRunDivideSSE41(const uint32_t* n, size_t count, uint32_t d, uint32_t* q) {
  WideRunDivideLanes<SseWideLanes>(n, count, d, q);
}
