// The loops of the 16-bit compositing workers with the channels of a pixel in
// AVX doubles (trans_wide_lanes.h), and runs four words a vector: the plain loops'
// bytes.
#include "paint/trans/trans_composite.h"
#include "paint/trans/trans_wide_lanes.h"

TransWideKernel Avx2TransWideKernel() {
  return {CompositeWideLanes<Avx2Doubles<1>, 1>, CompositeWideLanes<Avx2Doubles<3>, 3>,
          CompositeWideLanes<Avx2Doubles<4>, 4>,
          CompositeWideRunLanes<Avx2Doubles<4>>};
}
