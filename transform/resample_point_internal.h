// Test seam of the point sampler.
#pragma once

#include <cstdint>

// Times any point-resampling handle of the process copied the source into
// its window.
int64_t ResamplePointWindowFills();
