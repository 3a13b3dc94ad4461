// Run-length masks: creation, clearing, duplication and destruction.
#include <cstdlib>

#include "core/mask/run_table.h"
#include "qmkrip/mask.h"

namespace {

// Threshold of a plain mask's table.
constexpr uint8_t kPlainMaskThreshold = 128;

}  // namespace

_RMASK* RIPCreateMask(RIPLong width, RIPLong height) {
  _RMASK* mask = CreateEmptyMask(width, height);
  if (mask && !RIPClearMask(mask)) {
    std::free(mask);
    return nullptr;
  }
  return mask;
}

int RIPDestroyMask(_RMASK* mask) {
  if (mask) {
    FreeRunTable(mask->runs);
    std::free(mask);
  }
  return 1;
}

int RIPClearMask(_RMASK* mask) {
  if (!mask) return 0;
  return ResetRLEMask(&mask->runs, mask->width, mask->height, nullptr, kPlainMaskThreshold);
}

_RMASK* RIPDuplicateMask(const _RMASK* mask) {
  if (!mask) return nullptr;
  _RMASK* copy = CreateEmptyMask(mask->width, mask->height);
  if (!copy || !mask->runs) return copy;
  // The copy keeps the source's kind and threshold: a table made from a soft
  // mask stays one, so inverting and re-encoding treat it as its source does.
  copy->runs = CopyRunTable(mask->runs);
  if (!copy->runs) {
    RIPDestroyMask(copy);
    return nullptr;
  }
  return copy;
}

int RIPIsMaskPixelON(const _RMASK* mask, RIPLong x, RIPLong y) {
  if (!mask || !mask->runs || !mask->runs->rows) return 0;
  const _RLEMASK& table = *mask->runs;
  if (x < 0 || y < 0 || y >= table.rowCount || x >= static_cast<int32_t>(table.width)) return 0;
  const RLEROW& row = table.rows[y];
  int32_t start = 0;
  for (int i = 0; i < row.count; ++i) {
    start += row.runs[i].length;
    if (x < start) return row.runs[i].state == RLE_SET ? 1 : 0;
  }
  return 0;
}

int RIPGetMaskBBox(RECT* out, const _RMASK* mask) {
  if (!out || !mask || !mask->runs) return 0;
  return GetRunMaskBBox(out, mask->runs);
}

int RIPInvertMask(_RMASK* mask) {
  if (!mask || !mask->runs || !mask->runs->rows || mask->runs->sourceKind != 0) return 0;
  _RLEMASK& table = *mask->runs;
  for (int32_t y = 0; y < table.rowCount; ++y) {
    RLEROW& row = table.rows[y];
    for (int i = 0; i < row.count; ++i) {
      row.runs[i].state = row.runs[i].state == RLE_CLEAR ? RLE_SET : RLE_CLEAR;
    }
  }
  return 1;
}
