// Feeding the edge scan converters from node-typed paths and walking their
// scan lines into spans.
#pragma once

#include <cstdint>

#include "platform/qmkcrv/qmkcrv.h"
#include "qmkrip/types.h"
#include "rasterizer/bmprc/bmprc.h"
#include "rasterizer/scan/scan_edges.h"

// Adds the path (move-to, line-to and Bezier nodes; other kinds skipped) to
// the converter clipped to the inclusive box, closing every sub-path, and
// begins it. 1 on success; 0 for null points or types, a count below 1 or
// when memory runs out (the converter's status is then 0).
int AddPathToScanConverter(WScanConvertBase& converter, const CBmpRCBase::Point* points,
                           const NODETYPE* types, int64_t count, const RECT& box);

// Sets the converter's box from the inclusive clip box.
void SetScanBox(WScanConvertBase& converter, const RECT& box);

// Queues the hatch spans of the converter's scan lines (span x truncated,
// columns x0 .. x1 - 1) and flushes them. 1.
int HatchSpanWalker(CRIPBitmap* sink, uint32_t nonzero, WScanConvertInner& converter);
