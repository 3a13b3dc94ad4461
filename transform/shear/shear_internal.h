// The pieces of the shear, the shear rotation and the affine distorter that
// their tests reach.
#pragma once

#include <cstdint>

#include "qmkrip/image.h"

namespace shear {

// Entries of a coverage table: t = 1 - i / 256 for i = 0 .. 512.
constexpr int kCoverageEntries = 513;

// Entry i: the area of the unit square between the lines x = t + s y and
// x = t + 1 + s y (s = |factor|, t = 1 - i / 256), the overlap of a pixel with
// one shifted by t and slanted by s across its height.
void BuildShearCoverageTable(double factor, double table[kCoverageEntries]);

// Copies `count` pixels from (x, y) along a row (`horizontal`) or up a column
// between the packed `buffer` and `image`, tile by tile: into the buffer when
// `toBuffer`, else into the image. The part of the run outside the image is
// skipped and its buffer pixels are set to 0 in both directions. Solid tiles
// are read as their colour without being expanded. RIP_OK; 6 for an empty
// run, a fixed coordinate outside the image or pixels that are not 1, 2, 3,
// 4, 6 or 8 whole bytes; 3 or 4 for a failed lock or unlock; 9 for a
// position without a tile.
RIPErrorCodeType TransferImageRun(uint8_t* buffer, _RIMAGE* image, int32_t x, int32_t y,
                                  int32_t count, bool horizontal, bool toBuffer);

}  // namespace shear
