// Tiles: the tile reference through which every pixel is reached, the block
// behind a tile of a tiled image, lock modes, and the tile manager's interface.
#pragma once

#include <cstdint>

#include <qmkrip/image.h>
#include <qmkrip/types.h>

#include "platform/zndclr/zndclr.h"

struct WVMManager;
struct WVMSlot;
struct RCOMPRESSINFO;
struct WVMEventRecord;
struct WVMIdleList;

// Access modes of a tile lock.
enum R_TILELOCK_ENUM : int32_t {
  R_TILELOCK_READ = 1,       // the tile's pixels must be valid
  R_TILELOCK_WRITEONLY = 2,  // the tile will be changed
  R_TILELOCK_READWRITE = 3,
  R_TILELOCK_ACCEPTSOLID = 4,  // a solid tile is not expanded; its colour is read or set
  R_TILELOCK_READ_SOLID = 5,
  R_TILELOCK_WRITEONLY_SOLID = 6,
  R_TILELOCK_READWRITE_SOLID = 7,
};

// Transition record of a block or tile reference: above 0 while some thread
// changes the object with the manager lock released.
struct WVMBusyState {
  int32_t busyCount;
  WVMManager* manager;
  WVMEventRecord* event;  // taken from the busy-state event pool while someone waits
  int32_t waiters;
};

// Flag bits of WVMBlock::flags.
enum : uint32_t {
  WVMBLOCK_SOLID = 1u,       // the colour stands for the whole tile
  WVMBLOCK_HOSTHELD = 2u,    // contents still with the host
  WVMBLOCK_DIRTY = 4u,       // written since supplied or made solid
  WVMBLOCK_QUEUED = 8u,      // on one of the idle lists
  WVMBLOCK_PERMANENT = 16u,  // pre-made block: never queued, never freed while the manager lives
  WVMBLOCK_EXAMINED = 32u,   // examined for one colour while idle
};

// The memory of one tile of a tiled image, shared between tiles and images
// (copied on the first write) and owned by the tile manager.
struct WVMBlock {
  WVMBusyState busy;
  uint32_t flags;       // WVMBLOCK_*
  int32_t shareCount;   // holders minus one
  int32_t lockCount;    // locks held through all its tile references
  unsigned char* data;  // pixel memory while locked, else null
  WVMSlot* slot;        // memory slot giving the block its memory, or null
  WVMBlock* prev;       // links of the idle list the block is on
  WVMBlock* next;
  uint32_t bytesPerLine;  // of the tile layout of its image type
  uint32_t imageType;     // R_IMG_ENUM
  uint32_t bitsPerPixel;  // of the image it was made for (sub-byte and 16-bit solid fills)
  CLR_COLORSPEC colour;   // meaningful while solid
  RECT tileRect;          // the tile it was made for; used for host calls
  void* hostContext;      // the host's pointer for this tile, null once supplied
  WVMIdleList* list;      // the idle list holding the block, null when none
};

// One tile of an image. Untiled images have exactly one, without a block,
// whose data is the image buffer and whose locks succeed at once.
class QMKRIP_API WVMTileRef {
 public:
  WVMBlock* block;      // null for the single tile of an untiled image
  unsigned char* data;  // lower left pixel while locked; row y at y * bytesPerLine
  RECT rect;            // inclusive, in image pixels, top the larger y
  int32_t lockCount;    // locks held through this reference
  uint32_t bytesPerLine;
  uint32_t imageType;           // R_IMG_ENUM
  uint32_t bitsPerPixel;        // of its image: solid fills of 1- and 4-bit paletted tiles
  WVMEventRecord* unlockEvent;  // taken from the unlock event pool while someone waits
  int32_t unlockWaiters;
  WVMBusyState busy;
};

// The host's tile-supply callback: fills `block` with the contents of the tile
// whose lower left pixel is (tileLeft, tileBottom), or releases the host's
// context when `release` is nonzero.
using TileSupplyProc = int (*)(unsigned char* block, int tileLeft, int tileBottom, int* isColour,
                               int release, void* hostContext);

// ---------------------------------------------------------------------------
// Tile locks. Every pixel of an image is read and written through a locked
// tile reference. The single tile of an untiled image has no block: its locks
// and unlocks succeed at once and its data pointer is the image buffer.
// Lock functions return nonzero on success.

// Inside the library a dropped lock or unlock result is a fault: the
// library's own calls must look at it.
#if defined(QMKRIP_BUILDING_LIBRARY)
#define QMKRIP_LOCK_RESULT [[nodiscard]]
#else
#define QMKRIP_LOCK_RESULT
#endif

// Locks `tile` in `mode` (an R_TILELOCK_ENUM value); 0 for a null tile.
QMKRIP_LOCK_RESULT QMKRIP_API int LockTileInMode(WVMTileRef* tile, int mode);
QMKRIP_LOCK_RESULT QMKRIP_API int RIPLockTile(WVMTileRef* tile);                  // read-write (3)
QMKRIP_LOCK_RESULT QMKRIP_API int RIPLockTileForRead(WVMTileRef* tile);           // 1
QMKRIP_LOCK_RESULT QMKRIP_API int RIPLockTileForWriteOnly(WVMTileRef* tile);      // 2
QMKRIP_LOCK_RESULT QMKRIP_API int RIPLockTileForColorSpecRead(WVMTileRef* tile);  // 5
QMKRIP_LOCK_RESULT QMKRIP_API int RIPLockTileForColorSpecWriteOnly(WVMTileRef* tile);  // 6
QMKRIP_LOCK_RESULT QMKRIP_API int RIPLockTileForColorSpecWrite(WVMTileRef* tile);      // 7
// 0 when the tile is null or the mode neither reads nor writes.
QMKRIP_LOCK_RESULT QMKRIP_API int RIPTileLock(WVMTileRef* tile, int mode);
// Releases one lock: 1 on success, 0 for a null tile or when a wait failed.
QMKRIP_LOCK_RESULT QMKRIP_API int RIPUnlockTile(WVMTileRef* tile);
// 1 for the tile of an untiled image and for a locked tile, else 0.
QMKRIP_API int RIPIsTileLocked(const WVMTileRef* tile);

// Address of pixel (x, y) counted from the locked tile's lower left pixel;
// null when the position lies outside the tile or the image.
QMKRIP_API unsigned char* RIPGetTileDataPtr(const _RIMAGE* image, const WVMTileRef* tile, int x,
                                            int y);
// The image's array of tile-row arrays; null for a null image.
QMKRIP_API void* RIPGetRIMAGETileArrayAsVoidPtr(_RIMAGE* image);

// ---------------------------------------------------------------------------
// Tile compression state: one per thread that compresses.

// A new compression state; null on failure.
QMKRIP_API RCOMPRESSINFO* RIPCompressionInit();
// Frees every buffer of the state and the state itself; null is ignored.
QMKRIP_API void RIPCompressionTerm(RCOMPRESSINFO* info);

// ---------------------------------------------------------------------------
// The tile manager. While it runs, images whose creation asks for tiling and
// whose data exceed a quarter of a block are cut into tiles of at most 64 KB.

// Starts the manager or adds a reference: blockSize bytes per block (at
// least 65536), blocksPerChunk blocks per heap chunk (at least 1; a chunk is
// at most 1 GiB), a nonzero compress enables the examination of idle blocks,
// supply is the host's tile-supply callback (may be null). The first, second
// and the two string parameters are ignored. 1 on success; 0 on failure with
// nothing registered.
QMKRIP_API int RIPInitializeTileManager(unsigned int, unsigned int, unsigned int blockSize,
                                        unsigned int blocksPerChunk, int compress, const wchar_t*,
                                        const wchar_t*, TileSupplyProc supply);
// Drops a reference; always 1. The last stop destroys the manager, or, while
// tiled images still live, the destruction of the last of them does.
QMKRIP_API int RIPShutdownTileManager();
// Nonzero while a manager is started (own or adopted).
QMKRIP_API int RIPIsTileManagerActive();

// Sharing the manager with another module: a snapshot (free it with
// RIPDestroyTempVM) and its adoption by a module that runs none of its own.
QMKRIP_API void* RIPGetTempVM();
QMKRIP_API void RIPSetVM(void* snapshot);
QMKRIP_API void RIPDestroyTempVM(void* snapshot);

// Banding for the host: the count of tiles along the axis (written: 1
// columns, 2 rows) along which `area` is best cut into `wanted` bands, and
// the rectangle of band `index` of `count`.
QMKRIP_API int RIPGetMaxBands(int* axis, int wanted, const RECT* area, _RIMAGE* image);
QMKRIP_API void RIPGetBand(int index, int count, int tiles, int axis, RECT* band, const RECT* area,
                           _RIMAGE* image);

// Solid-colour tiles: the colour of a solid tile (null when the tile has
// pixels) and making a whole tile one colour (1 on success).
QMKRIP_API const CLR_COLORSPEC* RIPGetTileColor(const WVMTileRef* tile);
QMKRIP_API int RIPSetTileColor(WVMTileRef* tile, const CLR_COLORSPEC* colour);

// Host-supplied tiles. An image created tiled with a host context starts
// with every tile held by the host: the manager's TileSupplyProc fills a
// tile's block (pixels in the tile layout, or a 12-byte colour record with
// *isColour set) at its first lock that reads, and is told with release 1
// when the host's copy is no longer needed (a write-only lock, or the image
// destroyed before the tile was read). The callback is called under a lock
// of its own, never with the manager lock held; it must not lock the tile it
// is asked for.

// Writes the tile's contents in the compact tile form (qmkrip/compress.h)
// into `buffer`, which holds the stored form (a block, or the data size of an
// untiled image), and its length into *size. `context` makes a solid tile's
// colour record. A host-held tile is fetched first. 1 on success, 0 for null
// arguments or when the contents cannot be had.
QMKRIP_API int RIPGetCompressedTileData(WVMTileRef* tile, unsigned char* buffer, unsigned int* size,
                                        const ColorSystem::ColorContext* context);
// Fetches every tile of the image that the host still holds (a read lock
// accepting solid tiles, then an unlock). 1 on success, also for untiled
// images; 0 for a null image or when a lock or unlock fails.
QMKRIP_API int RIPTouchAllNotLoadedTiles(_RIMAGE* image);

// Memory: chunks freed from idle blocks (bytes freed), the memory an image
// holds, the memory the manager holds. Counts are taken in 64 bits and
// saturate at INT32_MAX.
QMKRIP_API unsigned int RIPPurgeMemory(unsigned int bytes, int enable);
QMKRIP_API int RIPGetMemUsed(_RIMAGE* image, int countShared);
QMKRIP_API int RIPGetMemAllocated();
QMKRIP_API unsigned long long RIPGetFreeVMBytes();
QMKRIP_API unsigned long long RIPGetApproxFreeVMBytes();
QMKRIP_API unsigned long long RIPGetFreeVMDiskBytes();
QMKRIP_API unsigned long long RIPGetFreeVMPhysBytes();
