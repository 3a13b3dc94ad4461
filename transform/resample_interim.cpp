/*
 * Checks the arguments of the resampling entry points and manages the point-sampling handle; no
 * pixel is written. RIPResamplePointSetup makes the handle, RIPResamplePoint takes it, and
 * RIPResamplePointTeardown frees it and must be called once per handle. Calls for pixels end in
 * RIP_ERR_GENERAL even with valid arguments.
 */
#include "core/services/resample.h"

#include <new>

namespace {

// The state a point-resampling handle keeps in this build.
struct PointResampler {
  // Borrowed: teardown deletes the handle and leaves the image alone.
  _RIMAGE* source;
  uint32_t mode;
};

}  // namespace

RIPErrorCodeType RIPResample(_RS* /*rs*/, _RIMAGE* destination, const RECT* clip,
                             const RECT* destinationRect, _RIMAGE* destinationMask,
                             const RECT* destinationMaskRect, _RIMAGE* source,
                             const RECT* sourceRect, _RIMAGE* sourceMask,
                             const RECT* sourceMaskRect, uint32_t /*mode*/, int /*composite*/) {
  if (!destination || !clip || !destinationRect || !source || !sourceRect ||
      (destinationMask && !destinationMaskRect) || (sourceMask && !sourceMaskRect)) {
    return RIP_ERR_INVALID_ARGUMENT;
  }
  return RIP_ERR_GENERAL;
}

RIPErrorCodeType RIPResamplePointSetup(void** handle, _RIMAGE* source, const RECT* /*sourceRect*/,
                                       _RIMAGE* /*mask*/, const RECT* /*maskRect*/, uint32_t mode,
                                       int /*clip*/, _RIMAGE* /*typeImage*/,
                                       uint32_t /*outputType*/) {
  // A bad argument returns before the handle is cleared, so the caller's variable keeps its old
  // value.
  if (!handle || !source || mode < 1 || mode > 4) return RIP_ERR_INVALID_ARGUMENT;
  *handle = nullptr;
  // Modes 2 to 4 are valid but get no handle; the caller finds null there.
  if (mode != 1) return RIP_ERR_GENERAL;
  auto* resampler = new (std::nothrow) PointResampler{source, mode};
  if (!resampler) return RIP_ERR_OUT_OF_MEMORY;
  *handle = resampler;
  return RIP_OK;
}

RIPErrorCodeType RIPResamplePoint(uint8_t* pixel, uint8_t* /*maskByte*/, float /*scaleX*/,
                                  float /*scaleY*/, float /*x*/, float /*y*/, void* handle) {
  if (!pixel || !handle) return RIP_ERR_INVALID_ARGUMENT;
  return RIP_ERR_GENERAL;
}

RIPErrorCodeType RIPResamplePointTeardown(void* handle) {
  if (!handle) return RIP_ERR_INVALID_ARGUMENT;
  delete static_cast<PointResampler*>(handle);
  return RIP_OK;
}
