// Fill-mode records: allocation, initialisation and destruction.
#include "core/services/fill_mode.h"

#include <algorithm>
#include <new>

namespace {

int32_t ClampCenter(int v) { return std::clamp(v, -100, 100); }

}  // namespace

_RFILLMODE* AllocateFillMode() { return new (std::nothrow) _RFILLMODE(); }

int InitFillMode(_RFILLMODE* fm, uint32_t type, uint32_t steps, uint32_t stopCount,
                 const CLR_COLORSPEC* stops, const uint32_t* positions,
                 const CLR_COLORSPEC* start, const CLR_COLORSPEC* end, int angle, int centerX,
                 int centerY, uint32_t pad, _RIMAGE* image, RFILLIMAGEPROC imageProc,
                 uint32_t fillRule) {
  if (fm == nullptr || stopCount > RFILLMODE_MAX_STOPS || (stopCount != 0 && stops == nullptr)) {
    return 0;
  }
  fm->fillType = type;
  fm->pad = 0;
  fm->centerX = 0;
  fm->centerY = 0;
  fm->angle = 0;
  fm->midpoint = 50;
  fm->startColor = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  fm->endColor = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  fm->image = nullptr;
  fm->imageProcData = nullptr;
  switch (type) {
    case R_FILL_LINEAR:
      fm->angle = angle;
      fm->pad = pad;
      break;
    case R_FILL_RADIAL:
    case R_FILL_SQUARE:
    case R_FILL_RECTANGLE:
      fm->pad = pad;
      fm->centerX = ClampCenter(centerX);
      fm->centerY = ClampCenter(centerY);
      break;
    case R_FILL_CONICAL:
      fm->angle = angle;
      fm->centerX = ClampCenter(centerX);
      fm->centerY = ClampCenter(centerY);
      break;
    case R_FILL_TILED_IMAGE:
    case R_FILL_IMAGE_PROC:
      fm->image = image;
      break;
    default:
      break;
  }
  if (start != nullptr) fm->startColor = *start;
  if (end != nullptr) fm->endColor = *end;
  fm->fillRule = fillRule;
  fm->imageProc = imageProc;
  fm->steps = steps;
  fm->stopCount = stopCount;
  for (uint32_t i = 0; i < stopCount; ++i) {
    fm->stops[i] = stops[i];
    fm->stopPositions[i] = positions != nullptr ? positions[i] : i;
  }
  return 1;
}

int RIPDestroyFillMode(_RFILLMODE* fillMode) {
  delete fillMode;
  return 1;
}

// The fills that paint a fill mode are not part of the library yet.
int FillRectWithFillMode(_RS* /*rs*/, _RIMAGE* /*image*/, uint32_t /*x*/, uint32_t /*y*/,
                         uint32_t /*width*/, uint32_t /*height*/) {
  return 0;
}
