// The run kernel of the 8-bit compositing workers with eight 32-bit lanes
// (AVX2): the same operations as the SSE4.1 lanes, so the same bytes.
#include "paint/trans/trans_lanes.h"

void CompositeRunAVX2(uint8_t* d, const uint8_t* s, size_t bytes, const TransRunWeights& w) {
  CompositeRunLanes<Avx2Lanes, Avx2Words>(d, s, bytes, w);
}

void CompositeColourRunAVX2(uint8_t* d, const uint8_t* pixel, size_t pixelBytes, size_t bytes,
                            const TransRunWeights& w) {
  CompositeColourLanes<Avx2Lanes, Avx2Words>(d, pixel, pixelBytes, bytes, w);
}
