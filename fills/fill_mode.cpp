// Fill-mode records: creation, change, duplication, the stop accessors and
// destruction.
#include "core/services/fill_mode.h"

#include <algorithm>

#include "core/alloc/alloc.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"

namespace {

// Keeps the fill-mode record consistent across creation, change and copying. Creation resets a
// record to neutral values and then stores the arguments; a change runs the same storing step
// without the reset, so whatever it does not write survives. Both check the stop arguments before
// touching the record, which keeps stopCount within the fixed arrays that the stop accessors
// index. Pattern image and callback data are held as plain pointers and are not freed with the
// record.
int32_t ClampCenter(int v) { return std::clamp(v, -100, 100); }
// Values out of range are pulled in, not refused: 120 becomes 100 and -5 becomes 0.
int32_t ClampMidpoint(int v) { return std::clamp(v, 0, 100); }

// What creation and change have in common: the type's own geometry, the
// colours when given, the rule, the callback, the steps and the stops.
void StoreFillModeFields(_RFILLMODE* fm, uint32_t type, uint32_t steps, uint32_t stopCount,
                         const CLR_COLORSPEC* stops, const uint32_t* positions,
                         const CLR_COLORSPEC* start, const CLR_COLORSPEC* end, int angle,
                         int centerX, int centerY, uint32_t pad, _RIMAGE* image,
                         RFILLIMAGEPROC imageProc, uint32_t fillRule) {
  fm->fillType = type;
  // Only the fields of the given type are written. After a change from linear to radial the old
  // angle is still stored, and arguments that the type does not use are dropped.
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
    case R_FILL_IMAGE_PROC: fm->image = image; break;
    default: break;
  }
  // A null colour keeps the present one: black during creation, the former colour during a change.
  if (start != nullptr) fm->startColor = *start;
  if (end != nullptr) fm->endColor = *end;
  fm->fillRule = fillRule;
  fm->imageProc = imageProc;
  fm->steps = steps;
  fm->stopCount = stopCount;
  // Relies on the callers having checked stopCount, since the arrays hold 256 entries.
  for (uint32_t i = 0; i < stopCount; ++i) {
    fm->stops[i] = stops[i];
    fm->stopPositions[i] = positions != nullptr ? positions[i] : i;
  }
}

// A count of 0 needs no stops array; 256 is accepted and 257 refused.
bool StopArgumentsValid(uint32_t stopCount, const CLR_COLORSPEC* stops) {
  return stopCount <= RFILLMODE_MAX_STOPS && (stopCount == 0 || stops != nullptr);
}

}  // namespace

_RFILLMODE* AllocateFillMode() { return RipNew<_RFILLMODE>(); }

int InitFillMode(_RFILLMODE* fm, uint32_t type, uint32_t steps, uint32_t stopCount,
                 const CLR_COLORSPEC* stops, const uint32_t* positions, const CLR_COLORSPEC* start,
                 const CLR_COLORSPEC* end, int angle, int centerX, int centerY, uint32_t pad,
                 _RIMAGE* image, RFILLIMAGEPROC imageProc, uint32_t fillRule) {
  if (fm == nullptr || !StopArgumentsValid(stopCount, stops)) return 0;
  fm->steps = 0;
  fm->pad = 0;
  fm->centerX = 0;
  fm->centerY = 0;
  fm->angle = 0;
  fm->fillRule = 0;
  fm->midpoint = 50;
  fm->startColor = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  fm->endColor = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  fm->image = nullptr;
  // There is no creation argument for this pointer, so it has to be set on the record afterwards.
  fm->imageProcData = nullptr;
  for (uint32_t i = 0; i < stopCount; ++i) fm->stops[i] = CLR_COLORSPEC::MakeINVALID();
  StoreFillModeFields(fm, type, steps, stopCount, stops, positions, start, end, angle, centerX,
                      centerY, pad, image, imageProc, fillRule);
  return 1;
}

_RFILLMODE* RIPCreateFillMode(uint32_t type, uint32_t steps, uint32_t stopCount,
                              const CLR_COLORSPEC* stops, const uint32_t* positions,
                              const CLR_COLORSPEC* start, const CLR_COLORSPEC* end, int angle,
                              int centerX, int centerY, uint32_t pad, _RIMAGE* image,
                              RFILLIMAGEPROC imageProc, uint32_t fillRule) {
  // Refused before anything is allocated.
  if (!StopArgumentsValid(stopCount, stops)) return nullptr;
  _RFILLMODE* fm = AllocateFillMode();
  if (fm == nullptr) return nullptr;
  // The result can be ignored: the record is not null and the stop arguments have already passed
  // the same check.
  InitFillMode(fm, type, steps, stopCount, stops, positions, start, end, angle, centerX, centerY,
               pad, image, imageProc, fillRule);
  return fm;
}

int RIPChangeFillMode(_RFILLMODE* fm, uint32_t type, uint32_t steps, uint32_t stopCount,
                      const CLR_COLORSPEC* stops, const uint32_t* positions,
                      const CLR_COLORSPEC* start, const CLR_COLORSPEC* end, int angle, int centerX,
                      int centerY, uint32_t pad, _RIMAGE* image, RFILLIMAGEPROC imageProc,
                      uint32_t fillRule) {
  // Checked before any write, so a refused change leaves the record as it was. The midpoint and
  // the callback data are never touched here.
  if (fm == nullptr || !StopArgumentsValid(stopCount, stops)) return 0;
  StoreFillModeFields(fm, type, steps, stopCount, stops, positions, start, end, angle, centerX,
                      centerY, pad, image, imageProc, fillRule);
  return 1;
}

_RFILLMODE* RIPDuplicateFillMode(const _RFILLMODE* source) {
  if (source == nullptr) return nullptr;
  // Goes through creation, so only fields that belong to the source's type are carried over: a
  // leftover centre in a linear fill becomes 0 in the copy. The pattern image is shared, not
  // cloned.
  _RFILLMODE* copy = RIPCreateFillMode(
      source->fillType, source->steps, source->stopCount, source->stops, source->stopPositions,
      &source->startColor, &source->endColor, source->angle, source->centerX, source->centerY,
      source->pad, source->image, source->imageProc, source->fillRule);
  if (copy == nullptr) return nullptr;
  // Creation has set the midpoint to 50 and the callback data to null, so both are copied
  // separately.
  copy->midpoint = ClampMidpoint(source->midpoint);
  copy->imageProcData = source->imageProcData;
  return copy;
}

int RIPDestroyFillMode(_RFILLMODE* fillMode) {
  delete fillMode;
  return 1;
}

void RIPSetFillColor(CLR_COLORSPEC* previous, _RFILLMODE* fm, const CLR_COLORSPEC* colour,
                     uint32_t index) {
  // On failure the previous output becomes an invalid colour, so a caller can tell it from a real
  // stop.
  if (fm == nullptr || colour == nullptr || index >= fm->stopCount) {
    if (previous != nullptr) *previous = CLR_COLORSPEC::MakeINVALID();
    return;
  }
  // Read the colour first: it may be the stop itself or the previous output.
  const CLR_COLORSPEC value = *colour;
  if (previous != nullptr) *previous = fm->stops[index];
  fm->stops[index] = value;
}

void RIPGetFillColor(CLR_COLORSPEC* colour, const _RFILLMODE* fm, uint32_t index) {
  // Unlike the setter, a failure leaves the output colour unchanged.
  if (colour == nullptr || fm == nullptr || index >= fm->stopCount) return;
  *colour = fm->stops[index];
}

uint32_t RIPGetFillColorPos(const _RFILLMODE* fm, uint32_t index) {
  if (fm == nullptr || index >= fm->stopCount) return 0xFFFFFFFFu;
  return fm->stopPositions[index];
}

// Positions are stored as given, with no range check or sorting. The result is the former
// position, or 0xFFFFFFFF when there is no such stop.
uint32_t RIPSetFillColorPos(_RFILLMODE* fm, uint32_t position, uint32_t index) {
  if (fm == nullptr || index >= fm->stopCount) return 0xFFFFFFFFu;
  const uint32_t previous = fm->stopPositions[index];
  fm->stopPositions[index] = position;
  return previous;
}

int RIPSetFillMidpoint(_RFILLMODE* fm, int midpoint) {
  // Null yields the same 50 that a new record holds.
  if (fm == nullptr) return 50;
  const int previous = fm->midpoint;
  fm->midpoint = ClampMidpoint(midpoint);
  return previous;
}
