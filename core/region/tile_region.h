// Internal tile-region walks used by the mask encoders, the row walker, the
// painters and the conversions that lock tiles themselves.
#pragma once

#include "qmkrip/regions.h"
#include "qmkrip/tiles.h"

// A tile lock function such as RIPLockTileForRead.
using TileLockFunction = int (*)(WVMTileRef*);

// Single tiles, left to right and upward. `mode` is an R_TILELOCK_ENUM value
// (0 walks without locking). Returns the first tile or null.
WVMTileRef* InitTileRegionWithMode(RTILEREGION* region, _RIMAGE* image, const RECT* rect, int mode);
WVMTileRef* InitTileRegionByLockFunction(RTILEREGION* region, _RIMAGE* image, const RECT* rect,
                                         TileLockFunction lock);
WVMTileRef* GetNextTileInRegion(RTILEREGION* region);
[[nodiscard]] int UninitTileRegionSingle(RTILEREGION* region);

// Tile rows. With lockFirst the bottom row group is locked at once;
// otherwise pick groups with GetSpecificTileRowGroup (or set `row` within
// the region's rows before LockTileRowGroup).
WVMTileRef* InitTileRowRegion(RTILEREGION* region, _RIMAGE* image, const RECT* rect, int lockFirst,
                              int mode);
WVMTileRef* InitTileRowRegionByLockFunction(RTILEREGION* region, _RIMAGE* image, const RECT* rect,
                                            int lockFirst, TileLockFunction lock);
[[nodiscard]] int LockTileRowGroup(RTILEREGION* region);
WVMTileRef* GetNextTileRowGroup(RTILEREGION* region);
WVMTileRef* GetSpecificTileRowGroup(RTILEREGION* region, int y);
[[nodiscard]] int UninitTileRowRegion(RTILEREGION* region);

// Tile columns; nothing is locked until a column is picked.
int InitTileColumnRegion(RTILEREGION* region, _RIMAGE* image, const RECT* rect, int mode);
[[nodiscard]] int LockTileColumnGroup(RTILEREGION* region);
int GetSpecificTileColumnGroup(RTILEREGION* region, int x);
[[nodiscard]] int UninitTileColumnRegion(RTILEREGION* region);
