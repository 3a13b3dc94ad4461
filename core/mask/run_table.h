// Run tables (_RLEMASK): allocation, row growth and the row fill shared by
// the masks and the soft-mask run encodings.
#pragma once

#include <cstdint>

#include "qmkrip/mask.h"

struct _RIMAGE;

// A mask of the given size without run table; null for a size below 1, a
// width above RMASK_MAX_WIDTH or no memory.
_RMASK* CreateEmptyMask(int32_t width, int32_t height);

// Frees every row's runs and the table; nothing for null.
void FreeRunTable(_RLEMASK* table);

// A copy of `table` with its own run arrays (partial runs keep naming the same
// tiles), its source kind and threshold; null for null or no memory.
_RLEMASK* CopyRunTable(const _RLEMASK* table);

// Makes sure `row` holds room for `needed` runs: a smaller array is replaced
// by one of `needed` + 20 runs (at most INT16_MAX), the used runs copied.
// False when `needed` exceeds INT16_MAX or memory is short.
bool GrowRunArray(RLEROW* row, int32_t needed);

// Replaces the table in `slot` by a new one of `width` x `rows` with every
// pixel set: one run per row without image, one run per tile column naming the
// image's tiles with a soft mask (source kind 1, threshold 0), else source kind
// 0 and `threshold`. On failure the slot is null and the result 0.
int ResetRLEMask(_RLEMASK** slot, int32_t width, int32_t rows, const _RIMAGE* softMask,
                 uint8_t threshold);

// Rewrites every row as runs of `value` (0 clear, 255 set, else partial): one
// run of the table width without image, else one run per tile column of the
// image (of the table's size) naming the tile and the row's byte offset in it.
// 0 when the table or its rows are missing or a run array cannot grow.
int FillMaskRows(_RLEMASK* table, uint8_t value, const _RIMAGE* softMask);

// The bounding rectangle of the set and partial runs of `table`; the empty
// rectangle {0, -1, -1, 0} and 0 when every run is clear or there are no rows.
int GetRunMaskBBox(RECT* out, const _RLEMASK* table);

// Appends a run (without data unless a tile is named) and adds its length to
// the row's total; 0 when the row's array cannot grow.
int AppendRun(RLEROW* row, uint16_t state, int32_t length, WVMTileRef* tile = nullptr,
              uint32_t offset = 0);
