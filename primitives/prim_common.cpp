// The shared routines of the drawing primitives.
#include "primitives/prim_common.h"

#include <atomic>

namespace {
// Acquisitions left before the one that fails; 0 when none is set to fail.
std::atomic<int> gFailCountdown{0};
}  // namespace

bool PrimitiveAcquire() noexcept {
  int left = gFailCountdown.load(std::memory_order_relaxed);
  // After FailPrimitiveAcquisition(3) the counter goes 3, 2, 1, 0: the third call finds 1 and
  // returns false, and from then on 0 means success. A failed exchange reloads left, so two
  // threads cannot consume the same step.
  while (left > 0) {
    if (gFailCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return left != 1;
    }
  }
  return true;
}

void FailPrimitiveAcquisition(int nth) noexcept {
  gFailCountdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}

bool PrimitiveFailurePending() noexcept {
  return gFailCountdown.load(std::memory_order_relaxed) > 0;
}

RenderStateScope::RenderStateScope(_RS* rs) : rs_(rs) {
  // A null render state makes both the constructor and the destructor do nothing.
  if (!rs_) return;
  rop_ = rs_->rop;
  aaMode_ = rs_->aaMode;
  opacity_ = rs_->opacity;
  // Only the pointer is saved, so changes made inside the fill mode object outlast the scope.
  fillMode_ = rs_->fillMode;
  ext_[0] = rs_->logExtX;
  ext_[1] = rs_->logExtY;
  ext_[2] = rs_->devExtX;
  ext_[3] = rs_->devExtY;
  kind_[0] = rs_->mapKindX;
  kind_[1] = rs_->mapKindY;
  scale_[0] = rs_->logPerDevX;
  scale_[1] = rs_->logPerDevY;
  scale_[2] = rs_->devPerLogX;
  scale_[3] = rs_->devPerLogY;
  logOrigin_ = rs_->logOrigin;
  devOrigin_ = rs_->devOrigin;
  progressProc_ = rs_->progressProc;
  progressData_ = rs_->progressData;
}

RenderStateScope::~RenderStateScope() {
  if (!rs_) return;
  rs_->rop = rop_;
  rs_->aaMode = aaMode_;
  rs_->opacity = opacity_;
  rs_->fillMode = fillMode_;
  rs_->logExtX = ext_[0];
  rs_->logExtY = ext_[1];
  rs_->devExtX = ext_[2];
  rs_->devExtY = ext_[3];
  rs_->mapKindX = kind_[0];
  rs_->mapKindY = kind_[1];
  rs_->logPerDevX = scale_[0];
  rs_->logPerDevY = scale_[1];
  rs_->devPerLogX = scale_[2];
  rs_->devPerLogY = scale_[3];
  rs_->logOrigin = logOrigin_;
  rs_->devOrigin = devOrigin_;
  rs_->progressProc = progressProc_;
  rs_->progressData = progressData_;
}

POINT LogToDevPoint(const _RS& rs, POINT p) {
  // The origin is subtracted in 64 bits because the difference can leave the 32-bit range:
  // 2147483647 less an origin of -1 is 2147483648.
  return {coord_detail::Saturate(
              LogToDevAxis64(rs.mapKindX, rs.devPerLogX, int64_t{p.x} - rs.logOrigin.x) +
              rs.devOrigin.x),
          coord_detail::Saturate(
              LogToDevAxis64(rs.mapKindY, rs.devPerLogY, int64_t{p.y} - rs.logOrigin.y) +
              rs.devOrigin.y)};
}

bool LogToSubpixelPoint(const _RS& rs, POINT p, POINT* out) {
  const int64_t devX = int64_t{rs.devExtX} * 256, devY = int64_t{rs.devExtY} * 256;
  const int64_t orgX = int64_t{rs.devOrigin.x} * 256, orgY = int64_t{rs.devOrigin.y} * 256;
  const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
  // A device extent of 8388607 gives 2147483392 and fits, while 8388608 gives 2147483648 and
  // fails. On failure out is untouched.
  if (!fits(devX) || !fits(devY) || !fits(orgX) || !fits(orgY)) return false;
  // The scales stored in rs belong to the unscaled extents, so the axis mapping is worked out
  // afresh from the enlarged ones.
  const AxisMapping mx = MapKindForExtents(rs.logExtX, static_cast<int32_t>(devX));
  const AxisMapping my = MapKindForExtents(rs.logExtY, static_cast<int32_t>(devY));
  // A far point is clamped here rather than refused; only the device extents and origin can make
  // the call return false.
  out->x = coord_detail::Saturate(
      LogToDevAxis64(mx.kind, mx.devPerLog, int64_t{p.x} - rs.logOrigin.x) + orgX);
  out->y = coord_detail::Saturate(
      LogToDevAxis64(my.kind, my.devPerLog, int64_t{p.y} - rs.logOrigin.y) + orgY);
  return true;
}
