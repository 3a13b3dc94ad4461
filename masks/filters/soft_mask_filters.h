// Internal kernels of the soft-mask filters and morphology, shared with the
// feathering, and the line rules they are built from (tested on their own).
#pragma once

#include <cstdint>

#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/types.h"

// The box average of radius r >= 0 over the area (clip rectangle, image and
// `rect` when given): rows, then columns, values beyond the area counting
// as 0, divisor always 2r + 1. 1 on success (also for an empty area), 0 for
// a null or unsuitable mask, a negative radius, memory, a tile failure or a
// cancel.
int AverageSoftMaskRect(_RS* rs, _RIMAGE* softMask, long radius, const RECT* rect);

// The running median over the disc window of radius r (clamped to 1..1023),
// edges repeated. 1 on success, 0 as above.
int MedianFilterSoftMask(_RS* rs, _RIMAGE* softMask, long radius);

// One line of the box average: out[x] = (sum of a[x - r..x + r] inside the
// line) / (2r + 1), r >= 0.
void BoxAverageLine(const uint8_t* a, int32_t n, int64_t r, uint8_t* out);

// An edge segment of a line (see FindSoftEdgeSegment).
struct SoftEdgeSegment {
  int32_t start = 0;  // first value that is not 0
  int32_t peak = 0;   // the middle of the top
  int32_t end = 0;    // last position of the segment
  int32_t next = 0;   // where the scan for the following segment begins
};

// Finds the segment of b[*position..] (with *remaining values left to scan):
// a rising soft edge, a top and a falling soft edge, separated from the next
// one at the middle of a zero run or of a valley floor. Nonzero when found;
// 0 when no value other than 0 is left. Moves *position to the segment's
// next and updates *remaining.
int FindSoftEdgeSegment(const uint8_t* b, int32_t* position, SoftEdgeSegment* segment,
                        int32_t* remaining);

// The separable rules over one line of n values: `in` as read, `out` a copy
// of it receiving the result.
void GrowSoftEdgesLine(const uint8_t* in, uint8_t* out, int32_t n, int64_t r);
void ShrinkSoftEdgesLine(const uint8_t* in, uint8_t* out, int32_t n, int64_t r);
