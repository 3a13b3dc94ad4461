// The row loop shared by the per-pixel renderers.
#pragma once

#include <cstdint>
#include <cstring>

#include "qmkrip/types.h"

namespace VectorFountain {

// Copies entry(x, y) (kBytes bytes) into every pixel of r, rows from
// r.bottom, the first pixel at p.
template <int kBytes, class Entry>
inline void FillRectFromEntries(const RECT& r, uint8_t* p, int32_t stride, Entry&& entry) {
  for (int32_t y = r.bottom; y <= r.top; ++y) {
    uint8_t* row = p + (int64_t{y} - r.bottom) * stride;
    const double fy = y;
    for (int32_t x = r.left; x <= r.right; ++x) {
      std::memcpy(row, entry(double(x), fy), kBytes);
      row += kBytes;
    }
  }
}

// Runs FillRectFromEntries with the pixel size as a constant; 0 for a size
// without a loop.
template <class Entry>
inline int FillRectBySize(uint32_t bytesPerPixel, const RECT& r, uint8_t* p, int32_t stride,
                          Entry&& entry) {
  switch (bytesPerPixel) {
    case 1: FillRectFromEntries<1>(r, p, stride, entry); return 1;
    case 2: FillRectFromEntries<2>(r, p, stride, entry); return 1;
    case 3: FillRectFromEntries<3>(r, p, stride, entry); return 1;
    case 4: FillRectFromEntries<4>(r, p, stride, entry); return 1;
    case 6: FillRectFromEntries<6>(r, p, stride, entry); return 1;
    default: return 0;
  }
}

}  // namespace VectorFountain
