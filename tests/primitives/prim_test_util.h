// Helpers of the drawing-primitive tests: gray images in the tiled fixture,
// pixel reads, render-state snapshots and owned render states.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"

namespace prim_test {

struct RsDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};
using RsPtr = std::unique_ptr<_RS, RsDeleter>;

inline RsPtr NewRs(uint8_t pen = 255) {
  RsPtr rs(RIPCreateRS());
  if (rs) {
    const CLR_COLORSPEC c = CLR_COLORSPEC::MakeGRAY(pen);
    RIPSetForegroundClr(nullptr, rs.get(), &c);
  }
  return rs;
}

// The fields a primitive must put back, as bytes (the current position is
// left out).
struct RsSnapshot {
  uint32_t rop;
  int32_t aaMode;
  uint8_t opacity;
  _RFILLMODE* fillMode;
  int32_t ext[4];
  int32_t kind[2];
  double scale[4];
  POINT logOrigin, devOrigin;
  RIPPROGRESSPROC proc;
  unsigned long long data;
};
inline RsSnapshot Snapshot(const _RS* rs) {
  RsSnapshot s;
  std::memset(&s, 0, sizeof s);
  s.rop = rs->rop;
  s.aaMode = rs->aaMode;
  s.opacity = rs->opacity;
  s.fillMode = rs->fillMode;
  const int32_t ext[4] = {rs->logExtX, rs->logExtY, rs->devExtX, rs->devExtY};
  std::memcpy(s.ext, ext, sizeof ext);
  s.kind[0] = rs->mapKindX;
  s.kind[1] = rs->mapKindY;
  const double scale[4] = {rs->logPerDevX, rs->logPerDevY, rs->devPerLogX, rs->devPerLogY};
  std::memcpy(s.scale, scale, sizeof scale);
  s.logOrigin = rs->logOrigin;
  s.devOrigin = rs->devOrigin;
  s.proc = rs->progressProc;
  s.data = rs->progressData;
  return s;
}
inline bool SameSnapshot(const RsSnapshot& a, const RsSnapshot& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Byte of pixel (x, y) of an 8-bit image read with ReadImagePixels.
inline int At(const std::vector<uint8_t>& px, int width, int x, int y) {
  return px[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

inline bool SameColour(const CLR_COLORSPEC& a, const CLR_COLORSPEC& b) {
  return a.GetType() == b.GetType() && a.GetRed() == b.GetRed() &&
         a.GetGreen() == b.GetGreen() && a.GetBlue() == b.GetBlue();
}

}  // namespace prim_test
