// Shared pieces of the soft-mask operations: the new soft mask, the
// temporary render state of the operations that paint without one, and the
// refresh of a soft mask's own run encoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/types.h"

// A new soft mask (type 99, 8 bits, one plane, rows of a multiple of 4
// bytes, clip rectangle the whole mask, no encoding), tiled when the tile
// manager runs and the data are large enough; its pixels are undefined. Null
// for a size below 1 or no memory.
_RIMAGE* CreateSoftMaskImage(int64_t width, int64_t height);

// The render state of an operation that takes none: identity mapping,
// RIPROP_COPY, opacity 255, no progress; destroyed with the scope.
class TempRenderState {
 public:
  TempRenderState() : rs_(RIPCreateRS()) {}
  // Made only when Make is called.
  explicit TempRenderState(std::nullptr_t) : rs_(nullptr) {}
  void Make() {
    if (!rs_) rs_ = RIPCreateRS();
  }
  ~TempRenderState() {
    if (rs_) RIPDestroyRS(rs_);
  }
  TempRenderState(const TempRenderState&) = delete;
  TempRenderState& operator=(const TempRenderState&) = delete;
  _RS* get() const { return rs_; }
  explicit operator bool() const { return rs_ != nullptr; }

 private:
  _RS* rs_;
};

// Re-encodes the rectangle (null: the whole mask) of the soft mask's own run
// encoding when it has one. 1 when there is none or the refresh succeeded.
int RefreshSoftMaskEncoding(_RIMAGE* softMask, const RECT* rect);

// Whether the image holds one byte per pixel in one plane (gray, spot plate,
// soft mask): the operations that read bytes without the type need it.
bool IsBytePerPixelMask(const _RIMAGE* image);
