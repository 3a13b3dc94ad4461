// Run tables: one malloc block holding the header and its row records, plus
// one run array per row.
#include "core/mask/run_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/alloc/alloc.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace {

// Runs added beyond the needed count whenever a row's array grows.
constexpr int32_t kRunArrayGrowth = 20;

// A full row can be a single run whose length is stored in an int16_t, hence a limit on the width;
// the height only has to be positive.
bool ValidMaskSize(int32_t width, int32_t height) {
  return width >= 1 && width <= RMASK_MAX_WIDTH && height >= 1;
}

uint16_t RunStateForValue(uint8_t value) {
  if (value == 0) return RLE_CLEAR;
  if (value == 255) return RLE_SET;
  return RLE_PARTIAL;
}

// A table of `rows` empty rows of total length `width`.
_RLEMASK* NewRunTable(int32_t width, int32_t rows, uint32_t sourceKind, uint8_t threshold) {
  const size_t bytes = sizeof(_RLEMASK) + sizeof(RLEROW) * static_cast<size_t>(rows);
  // The zeroed block gives each row a null array with count and capacity 0, the state GrowRunArray
  // starts from and FreeRunTable accepts.
  auto* table = static_cast<_RLEMASK*>(RipCalloc(1, bytes));
  if (!table) return nullptr;
  table->sourceKind = sourceKind;
  table->rowCount = rows;
  table->width = static_cast<uint32_t>(width);
  table->threshold = threshold;
  // The row records lie directly behind the header in the same block, so they are never freed on
  // their own.
  table->rows = reinterpret_cast<RLEROW*>(table + 1);
  for (int32_t y = 0; y < rows; ++y) table->rows[y].length = static_cast<uint16_t>(width);
  return table;
}

}  // namespace

_RMASK* CreateEmptyMask(int32_t width, int32_t height) {
  if (!ValidMaskSize(width, height)) return nullptr;
  auto* mask = static_cast<_RMASK*>(RipCalloc(1, sizeof(_RMASK)));
  if (!mask) return nullptr;
  mask->width = width;
  mask->height = height;
  return mask;
}

void FreeRunTable(_RLEMASK* table) {
  if (!table) return;
  if (table->rows) {
    // The row arrays go first, because the pointers to them are inside the table's block.
    for (int32_t y = 0; y < table->rowCount; ++y) std::free(table->rows[y].runs);
  }
  std::free(table);
}

_RLEMASK* CopyRunTable(const _RLEMASK* table) {
  if (!table || !table->rows || table->rowCount < 1) return nullptr;
  _RLEMASK* copy = NewRunTable(static_cast<int32_t>(table->width), table->rowCount,
                               table->sourceKind, table->threshold);
  if (!copy) return nullptr;
  for (int32_t y = 0; y < table->rowCount; ++y) {
    const RLEROW& from = table->rows[y];
    RLEROW& to = copy->rows[y];
    // An empty row needs no array and stays null. If a later row fails, FreeRunTable can release
    // the half-filled copy, since rows not reached yet still have null arrays.
    if (!GrowRunArray(&to, from.count)) {
      FreeRunTable(copy);
      return nullptr;
    }
    if (from.count > 0) {
      std::memcpy(to.runs, from.runs, sizeof(RLERUN) * static_cast<size_t>(from.count));
    }
    to.count = from.count;
    to.length = from.length;
  }
  return copy;
}

bool GrowRunArray(RLEROW* row, int32_t needed) {
  if (needed <= row->capacity) return true;
  // Count and capacity are int16_t fields, so a larger array could not be described.
  if (needed > INT16_MAX) return false;
  // The spare runs keep repeated AppendRun calls cheap: the first run makes room for 21, and the
  // 22nd enlarges the array to 42.
  const int32_t capacity = std::min<int32_t>(needed + kRunArrayGrowth, INT16_MAX);
  auto* runs = static_cast<RLERUN*>(RipMalloc(sizeof(RLERUN) * static_cast<size_t>(capacity)));
  // The old array is still in place here, so a failed growth loses no runs. After a successful
  // one, pointers into the old array are stale.
  if (!runs) return false;
  if (row->count > 0)
    std::memcpy(runs, row->runs, sizeof(RLERUN) * static_cast<size_t>(row->count));
  std::free(row->runs);
  row->runs = runs;
  row->capacity = static_cast<int16_t>(capacity);
  return true;
}

int ResetRLEMask(_RLEMASK** slot, int32_t width, int32_t rows, const _RIMAGE* softMask,
                 uint8_t threshold) {
  if (!slot) return 0;
  // The old table is gone before the size is checked, so a refused size also loses the former
  // runs.
  FreeRunTable(*slot);
  *slot = nullptr;
  if (!ValidMaskSize(width, rows)) return 0;
  _RLEMASK* table =
      softMask ? NewRunTable(width, rows, 1, 0) : NewRunTable(width, rows, 0, threshold);
  if (!table) return 0;
  if (!FillMaskRows(table, 255, softMask)) {
    FreeRunTable(table);
    return 0;
  }
  *slot = table;
  return 1;
}

int FillMaskRows(_RLEMASK* table, uint8_t value, const _RIMAGE* softMask) {
  if (!table || !table->rows) return 0;
  const uint16_t state = RunStateForValue(value);
  const auto width = static_cast<int32_t>(table->width);
  if (!softMask) {
    for (int32_t y = 0; y < table->rowCount; ++y) {
      RLEROW& row = table->rows[y];
      if (!GrowRunArray(&row, 1)) return 0;
      row.runs[0] = RLERUN{state, static_cast<int16_t>(width), nullptr, 0};
      row.count = 1;
      row.length = static_cast<uint16_t>(width);
    }
    return 1;
  }
  // The image must match the table in width and height, because rows and columns are used below to
  // index its tiles.
  if (!softMask->tiles || softMask->numXTiles < 1 || softMask->tileWidth < 1 ||
      softMask->tileHeight < 1 || softMask->width != width || softMask->height != table->rowCount) {
    return 0;
  }
  const int32_t columns = softMask->numXTiles;
  for (int32_t y = 0; y < table->rowCount; ++y) {
    RLEROW& row = table->rows[y];
    if (!GrowRunArray(&row, columns)) return 0;
    WVMTileRef* tileRow = softMask->tiles[y / softMask->tileHeight];
    for (int32_t i = 0; i < columns; ++i) {
      WVMTileRef* tile = &tileRow[i];
      const int32_t left = i * softMask->tileWidth;
      // The last column takes what is left: a width of 100 with tiles of 64 gives runs of 64 and
      // 36.
      const int32_t length = std::min(softMask->tileWidth, width - left);
      // The row is counted from the tile's bottom: y 70 in a tile that begins at 64 with 64 bytes
      // per line gives 6 * 64 = 384.
      const auto offset = static_cast<uint32_t>(y - tile->rect.bottom) * tile->bytesPerLine;
      row.runs[i] = RLERUN{state, static_cast<int16_t>(length), tile, offset};
    }
    row.count = static_cast<int16_t>(columns);
    row.length = static_cast<uint16_t>(width);
  }
  return 1;
}

int GetRunMaskBBox(RECT* out, const _RLEMASK* table) {
  if (!out || !table || !table->rows) return 0;
  const auto width = static_cast<int32_t>(table->width);
  // The box starts inside out, so the first row with a run that is not clear sets every side
  // through min and max.
  RECT box{width - 1, 0, 0, table->rowCount - 1};
  bool found = false;
  for (int32_t y = 0; y < table->rowCount; ++y) {
    const RLEROW& row = table->rows[y];
    // Clear runs are trimmed from both ends: clear 3, set 4, clear 3 in a width of 10 gives first
    // 3 and last 9 - 3 = 6. The second scan needs no bound, as it stops at run i at the latest.
    int32_t first = 0, last = width - 1;
    int i = 0, j = row.count - 1;
    while (i <= j && row.runs[i].state == RLE_CLEAR) first += row.runs[i++].length;
    if (i > j) continue;  // no runs, or all clear
    while (row.runs[j].state == RLE_CLEAR) last -= row.runs[j--].length;
    // Rows are visited upwards, so the latest row found is the top.
    box.top = y;
    box.bottom = std::min(box.bottom, y);
    box.left = std::min(box.left, first);
    box.right = std::max(box.right, last);
    found = true;
  }
  *out = found ? box : RECT{0, -1, -1, 0};
  return found ? 1 : 0;
}

int AppendRun(RLEROW* row, uint16_t state, int32_t length, WVMTileRef* tile, uint32_t offset) {
  if (!GrowRunArray(row, row->count + 1)) return 0;
  // The run is not merged with the one before it, so neighbouring runs may have the same state,
  // for instance where two tiles meet.
  row->runs[row->count++] = RLERUN{state, static_cast<int16_t>(length), tile, offset};
  // The total is right only if it started at 0, as StartRow ensures; rows from NewRunTable already
  // hold the full width.
  row->length = static_cast<uint16_t>(row->length + length);
  return 1;
}
