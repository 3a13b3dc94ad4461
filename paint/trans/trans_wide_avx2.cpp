// The loops of the 16-bit compositing workers with the channels of a pixel in
// AVX doubles, and runs sixteen words a step in 32-bit lanes
// (trans_wide_lanes.h): the plain loops' bytes.
#include "paint/trans/trans_composite.h"
#include "paint/trans/trans_wide_lanes.h"

TransWideKernel Avx2TransWideKernel() {
  return {CompositeWideLanes<Avx2Doubles<1>, 1>, CompositeWideLanes<Avx2Doubles<3>, 3>,
          CompositeWideLanes<Avx2Doubles<4>, 4>, CompositeWideRunLanes<Avx2WideLanes>};
}

void WideRunDivideAVX2(const uint32_t* n, size_t count, uint32_t d, uint32_t* q) {
  WideRunDivideLanes<Avx2WideLanes>(n, count, d, q);
}
