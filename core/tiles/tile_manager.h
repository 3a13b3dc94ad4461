// The tile manager's inner records and the operations shared by its parts:
// busy states and wait events, blocks and copy-on-write (tile_manager.cpp),
// block memory and idle lists (tile_memory.cpp), solid-colour blocks
// (solid_tiles.cpp) and image pixel memory (image_memory.cpp).
//
// One counted critical section, the manager lock, guards every field below,
// every block, and the busy states and unlock events of every tile reference.
// Long work (filling or copying a block) runs with the lock released while
// the objects it touches are held busy; a thread that meets a busy object
// releases the lock and waits on a pooled event. Unless a function says
// otherwise, it is called with the manager lock held exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/tree/btree.h"
#include "platform/kernel/critical_section.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/tiles.h"

// ---------------------------------------------------------------------------
// Wait events.

struct WVMEventRecord {
  WVMEventRecord* next;
  ZndUtils::StickyEvent* event;
};

// A free list of wait records with a fixed limit; records beyond the limit
// are deleted when they come back.
class WVMEventPool {
 public:
  WVMEventPool(bool resetOnReturn, uint32_t limit) : resetOnReturn_(resetOnReturn), limit_(limit) {}
  ~WVMEventPool();
  WVMEventPool(const WVMEventPool&) = delete;
  WVMEventPool& operator=(const WVMEventPool&) = delete;

  // A record from the list or a new one; null when none can be made.
  WVMEventRecord* Take();
  void Return(WVMEventRecord* record);

 private:
  WCriticalSection lock_;
  WVMEventRecord* head_ = nullptr;
  uint32_t count_ = 0;
  const bool resetOnReturn_;
  const uint32_t limit_;
};

// Events of busy states (auto reset) and of tile unlock waits (manual reset).
WVMEventPool& BusyEventPool();
WVMEventPool& UnlockEventPool();

// ---------------------------------------------------------------------------
// Memory: chunks of N block-sized slots with their records inside.

enum : uint32_t {
  WVMSLOT_LOCKED = 1u,  // its block is locked, or it is a shared solid slot
  WVMSLOT_FREE = 2u,    // in the free tree
};

struct WVMChunk {
  uint32_t number;  // running number: older chunks have lower numbers
  void* start;      // the heap allocation
  WVMChunk* next;
  WVMChunk* prev;
};

struct WVMSlot {
  uint32_t state;  // WVMSLOT_*
  WVMBlock* owner;
  WVMChunk* chunk;
  unsigned char* data;
  WVMSlot* next;  // slot list, in order of creation
  WVMSlot* prev;
  WBTreeNode node;  // free tree
};

// Free slots ordered by chunk number, then address: the lowest is taken, so
// blocks pack into the oldest chunks and newer chunks empty out.
class WVMFreeBlockTree : public WBTreeNA {
 public:
  int Compare(const Node* a, const Node* b) const override;
  static WVMSlot* SlotOf(Node* node);
};

struct WVMMemory {
  WVMManager* manager;
  uint32_t blockSize;
  uint32_t blocksPerChunk;
  uint64_t chunkDataBytes;  // blockSize x N
  uint64_t chunkBytes;      // blockSize x N + 72 N + 40
  uint32_t chunkCount;
  uint32_t chunkLimit;
  uint32_t nextChunkNumber;
  uint64_t chunkBudget;   // 2^42 / chunk bytes, at least 1
  uint64_t untiledBytes;  // data of untiled images made while the manager runs
  WVMChunk* chunkHead;    // oldest first
  WVMChunk* chunkTail;
  WVMSlot* slotHead;
  WVMSlot* slotTail;
  WVMFreeBlockTree freeTree;
};

struct WVMIdleList {
  WVMBlock* head;
  WVMBlock* tail;
};

// ---------------------------------------------------------------------------
// Solid-colour tables.

constexpr int kSolidTypeCount = 11;

struct WVMSolidTables {
  WVMManager* manager;
  WVMBlock* premade[kSolidTypeCount][2];  // light, dark
  WVMSlot* zeroSlot;                      // one block of 0x00 bytes
  WVMSlot* fullSlot;                      // one block of 0xFF bytes
  WVMBlock* ring[kSolidTypeCount][2];     // recent solid blocks
  int32_t cursor[kSolidTypeCount];
};

// ---------------------------------------------------------------------------
// The manager.

// Bit of WVMManager::examineMode.
constexpr uint32_t kExamineIdleBlocks = 1u;

struct WVMManager {
  WCountedCriticalSection lock;
  uint32_t blockSize = 65536;
  uint32_t slotSize = 65536;
  uint32_t examineMode = 0;  // kExamineIdleBlocks: idle blocks may be examined
  WVMMemory* memory = nullptr;
  WVMSolidTables solid = {};
  int32_t idleCount = 0;
  int32_t recentCount = 0;
  WVMIdleList recent = {}, clean = {}, solidList = {}, spare = {}, dirty = {};
  TileSupplyProc supply = nullptr;
  WCriticalSection hostLock;

  // Tile references that point at blocks of this manager (tiled images and
  // their duplicates); the manager is destroyed only when none is left.
  int64_t liveTiles = 0;
  bool stopped = false;  // the last stop came while tiles were alive
  // Tiled images owning tile arrays, for the invariant check.
  std::unordered_set<const _RIMAGE*> images;
};

// The manager in use (own or adopted), or null.
// Calls of LockTileInMode by mode (index 1..7; 0 counts every other mode)
// and of RIPUnlockTile, on a null tile too, made by the calling thread. Kept
// per thread so that counting costs no shared write; tests and benchmarks
// read them to check how often a walk locks.
struct TileLockCalls {
  uint64_t locks[8];
  uint64_t unlocks;
};
TileLockCalls ReadTileLockCalls();
void ResetTileLockCalls();

WVMManager* TileManager();
// The manager of new tiled images: null when none runs or it was stopped.
WVMManager* ActiveTileManager();

// Leaves the manager lock for the lifetime of the guard (held exactly once).
class WVMUnlockedScope {
 public:
  explicit WVMUnlockedScope(WVMManager* manager);
  ~WVMUnlockedScope();
  WVMUnlockedScope(const WVMUnlockedScope&) = delete;
  WVMUnlockedScope& operator=(const WVMUnlockedScope&) = delete;

 private:
  WVMManager* manager_;
};

// A tile's block pointer, read without the manager lock (the test for the
// untiled fast path) while other threads may change it under the lock.
inline WVMBlock* LoadTileBlock(const WVMTileRef* tile) {
  return std::atomic_ref<WVMBlock*>(const_cast<WVMTileRef*>(tile)->block)
      .load(std::memory_order_relaxed);
}
inline void StoreTileBlock(WVMTileRef* tile, WVMBlock* block) {
  std::atomic_ref<WVMBlock*>(tile->block).store(block, std::memory_order_relaxed);
}
// A tile's lock count, read without the manager lock (RIPIsTileLocked) while
// other threads lock and unlock the tile; it changes only under the lock.
inline int32_t LoadTileLockCount(const WVMTileRef* tile) {
  return std::atomic_ref<int32_t>(const_cast<WVMTileRef*>(tile)->lockCount)
      .load(std::memory_order_relaxed);
}
inline void AddTileLockCount(WVMTileRef* tile, int32_t delta) {
  std::atomic_ref<int32_t> count(tile->lockCount);
  count.store(count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}
// Points a locked tile at its block's pixels. Threads holding the tile read
// its data pointer without the lock, so an unchanged pointer is not written.
inline void SetTileData(WVMTileRef* tile, unsigned char* data) {
  if (tile->data != data) tile->data = data;
}

// Busy states. Taking waits while the state is busy; false when a wait could
// not get an event (the state is then not taken).
[[nodiscard]] bool TakeBusy(WVMBusyState& state);
void ReleaseBusy(WVMBusyState& state);

// ---------------------------------------------------------------------------
// Blocks (tile_manager.cpp).

// A new block without memory; null on allocation failure.
WVMBlock* NewBlock(WVMManager* manager, uint32_t bytesPerLine, uint32_t imageType,
                   uint32_t bitsPerPixel);
WVMBlock* NewSolidBlock(WVMManager* manager, uint32_t bytesPerLine, uint32_t imageType,
                        uint32_t bitsPerPixel, const CLR_COLORSPEC& colour);
// Frees a block that no holder uses (nothing for permanent blocks).
void DestroyBlock(WVMManager* manager, WVMBlock* block);
// Drops one holder of a busy block; the last holder frees it. The busy state
// is consumed.
void ReleaseBlock(WVMManager* manager, WVMBlock* block);
// A private copy of a busy block, itself busy; null on failure. The share
// count of the source is left to the caller.
WVMBlock* CopyBlock(WVMManager* manager, WVMBlock* block);
// Takes the tile's busy state for a write and waits until its other locks end
// while its block is shared (only a tile's first lock may copy the block).
// A thread that holds the tile itself fails instead of waiting for itself.
[[nodiscard]] bool AcquireTileForWrite(WVMManager* manager, WVMTileRef* tile);
// Finishes a stop that waited for the last tiled image (no lock held).
void FinishDeferredTileManagerStop();
// Makes `destination` use the block of `source`, copied on the first write.
int ShareTileBlock(WVMTileRef* destination, WVMTileRef* source);

// ---------------------------------------------------------------------------
// Block memory and idle blocks (tile_memory.cpp).

// Builds and destroys the manager's memory. Build: false on failure.
bool InitTileManagerMemory(WVMManager* manager, uint32_t blockSize, uint32_t blocksPerChunk);
void DestroyTileManagerMemory(WVMManager* manager);
// The lowest free slot, adding a chunk when none is free; null when none.
WVMSlot* TakeFreeSlot(WVMMemory* memory);
// Gives the block memory: 1 on success (also when it already had a slot).
int GetBlockMemory(WVMManager* manager, WVMBlock* block);
// The block's slot becomes free; the block keeps no slot and no data.
void ReturnBlockSlot(WVMManager* manager, WVMBlock* block);
// Puts a block whose last lock ended on the recent queue.
void QueueIdleBlock(WVMManager* manager, WVMBlock* block);
// Takes a block off its idle list (if any) and clears its queued flag.
void UnlinkIdleBlock(WVMManager* manager, WVMBlock* block);
// Examines an idle, unlocked, busy block with memory for one colour (with
// the manager lock released meanwhile): 1 when it is now solid (its memory,
// whose contents are then spoilt, is the caller's to take), else 0; a block
// found not to be one colour is marked examined and keeps its pixels.
int ExamineIdleBlock(WVMManager* manager, WVMBlock* block);
// Frees empty chunks, newest first, while free slots remain.
void FreeEmptyChunks(WVMManager* manager);
// Adds (or, negative, removes) untiled bytes and recomputes the chunk limit.
void ChangeUntiledBytes(WVMManager* manager, int64_t bytes);

// ---------------------------------------------------------------------------
// Solid-colour blocks (solid_tiles.cpp).

// 0 to 10 for the types that share solid blocks, else -1.
int TileTypeIndex(uint32_t imageType);
// The colour in the form solid blocks of the type keep; false when the
// colour cannot be brought into it.
bool SolidColourForType(uint32_t imageType, const CLR_COLORSPEC& colour, CLR_COLORSPEC* out);
// A busy solid block of the colour with one more holder counted; null on
// allocation failure.
WVMBlock* GetSolidBlock(WVMManager* manager, uint32_t bytesPerLine, uint32_t imageType,
                        uint32_t bitsPerPixel, const CLR_COLORSPEC& colour, WVMBlock* exclude);
// Makes the busy block the colour: the block to use then (busy), or null.
WVMBlock* SetBlockColor(WVMManager* manager, WVMBlock* block, const CLR_COLORSPEC& colour,
                        bool firstLock);
// Gives a solid block pixels of its colour: 1 on success.
int ExpandSolidBlock(WVMManager* manager, WVMBlock* block);
// Contents for an empty block at its first lock: a solid default colour for
// modes that accept solid tiles without reading, else (zeroed) memory.
int SetDefaultBlockColor(WVMManager* manager, WVMBlock* block, int mode);
int MakePremadeSolidBlocks(WVMManager* manager, int typeIndex);
// A busy solid block just made solid in place (its holders unchanged): an
// equal shared solid block to use instead (busy, one more holder; `block` is
// released), else `block` itself, entered into its type's ring when the ring
// can take it.
WVMBlock* ShareEqualSolidBlock(WVMManager* manager, WVMBlock* block);
void ReleaseSolidTables(WVMManager* manager);

// ---------------------------------------------------------------------------
// Host-supplied tiles (host_tiles.cpp). Host calls are made under the host
// lock with the manager lock released; the block stays busy meanwhile.

// Makes a host-held block that image creation gives a tile.
WVMBlock* NewHostBlock(WVMManager* manager, const WVMTileRef& tile, void* hostContext);
// Asks the host to fill the busy host-held block: the callback's result, 0
// also when no memory or callback was to be had or the colour record does
// not suit the image. On success the block holds the pixels (dirty) or is
// solid; on failure it stays host-held, so the next request asks again.
int FetchHostTile(WVMManager* manager, WVMBlock* block);
// Tells the host that its copy of the block's tile is no longer needed: the
// callback's result (1 without a callback).
int ReleaseHostTile(WVMManager* manager, WVMBlock* block);
// The first access of a busy host-held block inside a lock in `mode`: the
// block to use then (busy), or null when the fill or release failed.
WVMBlock* ShareSolidBlockOfHostTile(WVMManager* manager, WVMBlock* block, int mode, bool firstLock);

// ---------------------------------------------------------------------------
// Checks and statistics for tests and debugging.

// Checks, with no operation running, that share counts equal holders minus
// one, lock counts add up, each block is on at most one idle list, the idle
// counts equal the list lengths, no slot is both free and owned, and the
// live tile count is right. True when all hold; else `why` tells the first
// failure. True without a manager.
bool CheckTileManagerInvariants(std::string* why);

// The recent queue length and the idle count.
struct TileManagerIdleCounts {
  int32_t idle;
  int32_t recent;
};
TileManagerIdleCounts GetTileManagerIdleCounts();
// Chunk count and bytes of one chunk.
struct TileManagerChunkInfo {
  uint32_t count;
  uint64_t chunkBytes;
};
TileManagerChunkInfo GetTileManagerChunkInfo();
// Caps the chunks the running manager may hold (tests that need victims).
void SetTileManagerChunkBudget(uint64_t chunks);
