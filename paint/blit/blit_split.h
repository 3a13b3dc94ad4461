// How RIPStretchBlitInContext splits a large area over two worker threads.
#pragma once
#include <cstdint>
#include "qmkrip/types.h"

// Areas of at least this many pixels are split when two or more workers run.
inline constexpr int64_t kStretchBlitSplitPixels = 90001;

// The two halves of the area (x, y, w, h) for `workers` workers: columns
// (w / 2 and the rest) when w > h, else rows (h / 2 and the rest). Images of
// `pixelsPerByte` > 1 pixels per byte are cut into columns only at a byte
// boundary (x + w / 2 rounded down to a multiple of it), else into rows.
// False when the area stays on the caller's thread (fewer than two workers,
// an empty area, or w * h below kStretchBlitSplitPixels, computed in 64 bits).
bool PlanStretchBlitSplit(RIPLong x, RIPLong y, RIPLong w, RIPLong h, int workers,
                          int pixelsPerByte, RECT halves[2]);
