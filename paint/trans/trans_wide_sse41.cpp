// The loops of the 16-bit compositing workers with the channels of a pixel in
// SSE4.1 doubles (trans_wide_lanes.h), and runs four words a vector: the plain loops'
// bytes.
#include "paint/trans/trans_composite.h"
#include "paint/trans/trans_wide_lanes.h"

TransWideKernel Sse41TransWideKernel() {
  return {CompositeWideLanes<SseDoubles<1>, 1>, CompositeWideLanes<SseDoubles<3>, 3>,
          CompositeWideLanes<SseDoubles<4>, 4>,
          CompositeWideRunLanes<SseDoubles<4>>};
}
