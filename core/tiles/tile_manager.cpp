// The tile manager: start and stop, busy states and waits, blocks with
// copy-on-write, tile locks, block sharing and the host's banding helpers.
#include "core/tiles/tile_manager.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/alloc/alloc.h"
#include "core/startup/globals.h"
#include "core/tiles/compression_pool.h"
#include "qmkrip/threads.h"

namespace {

constexpr uint32_t kMinimumBlockSize = 65536;
// Limit for one chunk including its per-block overhead, as computed in RIPInitializeTileManager.
constexpr uint64_t kMaximumChunkBytes = uint64_t{1} << 30;

// The process-wide manager pointer, its reference count and the values kept
// for sharing with another module. Start and stop are serialised by `mutex`.
struct ManagerRegistry {
  std::mutex mutex;
  // Atomic because TileManager() reads it without taking `mutex`.
  std::atomic<WVMManager*> manager{nullptr};
  // Starts not yet matched by a shutdown. RIPSetVM leaves it at 0, so a shutdown with no start of
  // its own does not touch the adopted manager.
  int32_t count = 0;
  uint32_t blockSize = 65536;
  TileSupplyProc supply = nullptr;
};

ManagerRegistry& Registry() {
  static ManagerRegistry registry;
  return registry;
}

// Tiles the calling thread holds locked, with their lock counts: a write lock
// on a shared tile the thread already holds would wait for itself.
using HeldTileMap = std::unordered_map<const WVMTileRef*, int32_t>;
// Per thread, so no lock guards it. An unlock on another thread does not find the entry made here.
thread_local HeldTileMap t_heldTiles;
// Entries taken out of the map are kept for the next lock, so that locking
// and unlocking tiles in turn allocates nothing once a thread is warm.
thread_local std::vector<HeldTileMap::node_type> t_spareTileNotes;
constexpr size_t kSpareTileNotes = 64;

// Pushes only below the reserved capacity, so it cannot allocate and may be noexcept. With the
// spare list full, the node is simply freed.
void ForgetTileNote(HeldTileMap::iterator it) noexcept {
  HeldTileMap::node_type node = t_heldTiles.extract(it);
  if (t_spareTileNotes.size() < t_spareTileNotes.capacity()) {
    t_spareTileNotes.push_back(std::move(node));
  }
}

// Makes room for the tile's entry before a lock changes any state, so that
// noting the lock cannot fail half way (an entry of 0 means not held). False
// when the entry cannot be allocated.
bool ReserveTileNote(const WVMTileRef* tile) noexcept {
  try {
    // A repeated lock by this thread keeps its entry and count.
    if (t_heldTiles.find(tile) != t_heldTiles.end()) return true;
    if (t_spareTileNotes.capacity() == 0) t_spareTileNotes.reserve(kSpareTileNotes);
    if (!t_spareTileNotes.empty()) {
      HeldTileMap::node_type node = std::move(t_spareTileNotes.back());
      t_spareTileNotes.pop_back();
      node.key() = tile;
      node.mapped() = 0;
      // Reusing a node saves its allocation, but the insert may still grow the bucket array, so it
      // stays inside the try.
      t_heldTiles.insert(std::move(node));
    } else {
      t_heldTiles.try_emplace(tile, 0);
    }
    return true;
  } catch (const std::bad_alloc&) { return false; }
}

// Drops a reserved entry that no lock took.
void DropUnusedTileNote(const WVMTileRef* tile) noexcept {
  // A count above 0 belongs to an earlier lock by this thread and must survive a failed later one.
  auto it = t_heldTiles.find(tile);
  if (it != t_heldTiles.end() && it->second <= 0) ForgetTileNote(it);
}

// The entry exists (reserved): no allocation.
void NoteTileLocked(const WVMTileRef* tile) { ++t_heldTiles.find(tile)->second; }

void NoteTileUnlocked(const WVMTileRef* tile) {
  auto it = t_heldTiles.find(tile);
  if (it != t_heldTiles.end() && --it->second <= 0) ForgetTileNote(it);
}

bool CurrentThreadHolds(const WVMTileRef* tile) {
  auto it = t_heldTiles.find(tile);
  return it != t_heldTiles.end() && it->second > 0;
}

// Waits (manager lock held once, released while waiting) until the state is
// not busy. False when no event could be had.
bool WaitWhileBusy(WVMBusyState& state) {
  WVMManager* manager = TileManager();
  // The first waiter fetches the event and later waiters share it.
  if (state.event == nullptr) {
    state.event = BusyEventPool().Take();
    if (state.event == nullptr) return false;
  }
  // Counting the waiter keeps the event out of the pool while another thread still sleeps on it.
  ++state.waiters;
  do {
    ZndUtils::StickyEvent* event = state.event->event;
    // The scope ends with each pass, so busyCount is read with the manager lock held again. The
    // loop is needed because another thread may take the state between the signal and this
    // thread's return to the lock.
    WVMUnlockedScope unlocked(manager);
    event->wait();
  } while (state.busyCount > 0);
  if (--state.waiters == 0) {
    BusyEventPool().Return(state.event);
    state.event = nullptr;
  }
  return true;
}

// Waits (tile busy state held) until the tile's locks end: the busy state is
// released while waiting and taken again. False when no event could be had
// or taking the busy state again failed; the busy state is then not held.
bool WaitForTileUnlock(WVMManager* manager, WVMTileRef* tile) {
  if (tile->unlockEvent == nullptr) {
    tile->unlockEvent = UnlockEventPool().Take();
    if (tile->unlockEvent == nullptr) {
      ReleaseBusy(tile->busy);
      return false;
    }
  } else {
    // Clears the signal of an earlier unlock, which would otherwise end this wait at once.
    tile->unlockEvent->event->reset();
  }
  ++tile->unlockWaiters;
  // RIPUnlockTile needs this busy state, so keeping it while waiting would block the very unlock
  // waited for. The waiter is counted and the event ready before it is given up.
  ReleaseBusy(tile->busy);
  {
    ZndUtils::StickyEvent* event = tile->unlockEvent->event;
    WVMUnlockedScope unlocked(manager);
    event->wait();
  }
  const bool taken = TakeBusy(tile->busy);
  // The waiter is uncounted even when retaking the busy state failed, so the event still goes back
  // to the pool.
  if (--tile->unlockWaiters == 0) {
    UnlockEventPool().Return(tile->unlockEvent);
    tile->unlockEvent = nullptr;
  }
  return taken;
}

}  // namespace

// On true the caller holds the tile's busy state and must release it; on false it is not held.
// Waiting is needed only for a tile that is both locked and shared: an unshared block is written
// in place, and an unlocked tile can move to a copy. The test is repeated after each wait because
// other threads may have locked the tile again meanwhile.
bool AcquireTileForWrite(WVMManager* manager, WVMTileRef* tile) {
  if (!TakeBusy(tile->busy)) return false;
  while (tile->lockCount > 0 && tile->block->shareCount >= 1) {
    if (CurrentThreadHolds(tile)) {
      // Library code takes the write side first; only a caller's misuse gets here.
      assert(!"write lock on a shared tile the thread already holds");
      ReleaseBusy(tile->busy);
      return false;
    }
    if (!WaitForTileUnlock(manager, tile)) return false;
  }
  return true;
}

namespace {

// Steps of a lock on a block the tile may keep (not shared, or read): gives
// it the contents the mode needs and counts the lock. *block is the block
// the tile points at afterwards (busy), also on failure: the host's first
// supply of a tile may hand it an equal shared solid block.
bool PrepareOwnBlock(WVMManager* manager, WVMBlock** blockInOut, int mode, bool firstLock) {
  const bool reads = (mode & R_TILELOCK_READ) != 0;
  const bool writes = (mode & R_TILELOCK_WRITEONLY) != 0;
  const bool acceptsSolid = (mode & R_TILELOCK_ACCEPTSOLID) != 0;
  // A block the host still holds has no usable contents here yet, so they are obtained before the
  // first lock goes on. The returned block may be a different one.
  if ((*blockInOut)->lockCount < 1 && ((*blockInOut)->flags & WVMBLOCK_HOSTHELD) != 0) {
    WVMBlock* supplied = ShareSolidBlockOfHostTile(manager, *blockInOut, mode, firstLock);
    if (supplied == nullptr) return false;
    *blockInOut = supplied;
  }
  WVMBlock* block = *blockInOut;
  if (block->lockCount < 1) {
    if ((block->flags & WVMBLOCK_SOLID) != 0) {
      if (!acceptsSolid) {
        // A reader needs the colour written out as pixels. A write-only lock will overwrite the
        // contents, so bare memory is enough.
        if (reads ? ExpandSolidBlock(manager, block) == 0 : GetBlockMemory(manager, block) == 0) {
          return false;
        }
        // The writer may store differing pixels, so the block stops counting as one colour. A
        // reader leaves the flag, and with it the known colour, in place.
        if (writes) block->flags &= ~WVMBLOCK_SOLID;
      } else if (writes && block->slot != nullptr && (block->flags & WVMBLOCK_PERMANENT) == 0) {
        ReturnBlockSlot(manager, block);  // the writer works on the colour
      }
    } else if (SetDefaultBlockColor(manager, block, mode) == 0) {
      return false;
    }
    // A locked block must not stay on an idle list. RIPUnlockTile queues it again when the last
    // lock ends.
    if ((block->flags & WVMBLOCK_QUEUED) != 0) UnlinkIdleBlock(manager, block);
    if (block->slot != nullptr) block->slot->state |= WVMSLOT_LOCKED;
  } else if ((block->flags & WVMBLOCK_SOLID) != 0 && !acceptsSolid) {
    if (ExpandSolidBlock(manager, block) == 0) return false;
    block->slot->state |= WVMSLOT_LOCKED;
    if (writes) block->flags &= ~WVMBLOCK_SOLID;
  }
  ++block->lockCount;
  if (writes) {
    // New contents are coming: the block is marked changed, and the result of any earlier
    // examination no longer holds.
    block->flags |= WVMBLOCK_DIRTY;
    block->flags &= ~WVMBLOCK_EXAMINED;
  }
  return true;
}

// Gives *block, busy, what a lock in `mode` needs; a shared block is copied
// for a write. *block is then the block the tile points at (busy), also on
// failure (false).
bool PrepareBlockForLock(WVMManager* manager, WVMBlock** blockInOut, int mode, bool firstLock) {
  WVMBlock* block = *blockInOut;
  WVMBlock* shared = nullptr;
  if (block->shareCount >= 1 && (mode & R_TILELOCK_WRITEONLY) != 0) {
    // A tile that already has locks cannot switch blocks, because those locks are counted on the
    // shared one. AcquireTileForWrite waits such locks out beforehand.
    if (!firstLock) return false;
    WVMBlock* own;
    // Write-only promises nothing about the old pixels, so an empty block replaces the copy.
    if ((mode & R_TILELOCK_READ) == 0) {
      own = NewBlock(manager, block->bytesPerLine, block->imageType, block->bitsPerPixel);
      if (own == nullptr) return false;
      // Made busy by hand, as CopyBlock does for its copies, because the caller expects to hold
      // the busy state of whatever block it gets back.
      own->busy.busyCount = 1;
      if ((mode & R_TILELOCK_ACCEPTSOLID) == 0 && GetBlockMemory(manager, own) == 0) {
        DestroyBlock(manager, own);
        return false;
      }
    } else {
      own = CopyBlock(manager, block);
      if (own == nullptr) return false;
    }
    shared = block;
    block = own;
  }
  if (!PrepareOwnBlock(manager, &block, mode, firstLock)) {
    if (shared == nullptr) {
      *blockInOut = block;
    } else {
      // The tile still points at the shared block, whose busy state and share count were left
      // alone, so the failure changes nothing for the tile.
      DestroyBlock(manager, block);  // a private block nobody else holds
    }
    return false;
  }
  if (shared != nullptr) {
    // The tile leaves the shared block only now that nothing can fail. With three tiles on it, the
    // share count goes from 2 to 1. Its busy state is released here because the caller will
    // release that of the new block instead.
    --shared->shareCount;
    ReleaseBusy(shared->busy);
  }
  *blockInOut = block;
  return true;
}

// Takes both tiles' busy states for ShareTileBlock, the destination without
// locks; never holds the destination while waiting for the source.
bool AcquireTilePair(WVMManager* manager, WVMTileRef* destination, WVMTileRef* source) {
  for (;;) {
    if (!TakeBusy(destination->busy)) return false;
    while (destination->lockCount > 0) {
      if (!WaitForTileUnlock(manager, destination)) return false;
    }
    if (destination == source) {
      // Taking the same state twice would wait for itself, so it is counted twice to match the two
      // releases in ShareTileBlock.
      ++source->busy.busyCount;
      return true;
    }
    // The source is free and the manager lock has been held since this check, so it can be claimed
    // without waiting.
    if (source->busy.busyCount <= 0) {
      ++source->busy.busyCount;
      return true;
    }
    // Two threads sharing the same tiles in opposite directions would otherwise each hold one and
    // wait for the other.
    ReleaseBusy(destination->busy);
    // Taken only to wait until the source is free. The loop then starts over, since the
    // destination may have been locked during the wait.
    if (!TakeBusy(source->busy)) return false;
    ReleaseBusy(source->busy);
  }
}

// Carries a raw manager pointer, so it has meaning only within the same process and while that
// manager lives. RIPSetVM checks `magic` and `size` before using the rest.
struct VMSnapshot {
  uint32_t magic;
  uint32_t size;
  WVMManager* manager;
  uint32_t blockSize;
  TileSupplyProc supply;
};
constexpr uint32_t kSnapshotMagic = 0x4D565451u;  // "QTVM"

// Destroys a manager that no tile uses any more. Registry mutex held.
void DestroyManager(ManagerRegistry& registry, WVMManager* manager) {
  {
    // The guard must end before the delete, as the lock is a member of the manager.
    WCriticalSectionGuard guard(manager->lock);
    // The solid tables refer to slots in the manager's memory, so they go first.
    ReleaseSolidTables(manager);
    DestroyTileManagerMemory(manager);
  }
  delete manager;
  registry.manager.store(nullptr);
  SetCompressionPoolMinimumSlotSize(0);
}

// Builds the manager's memory, the shared 0x00 and 0xFF slots and the
// pre-made solid blocks. False on failure, with everything made released.
bool BuildManager(WVMManager* manager, uint32_t blockSize, uint32_t blocksPerChunk, int compress,
                  TileSupplyProc supply) {
  // Two slots per processor, and at least two if the count comes back as 0 or less.
  const int slots = 2 * std::max(1, MTGetCPUCount());
  // One and a half blocks: 65536 gives 98304. Dividing first keeps the intermediate value small.
  const uint32_t slotSize = blockSize / 2 * 3;
  if (ResizeCompressionPool(slots, slotSize) == 0) return false;
  SetCompressionPoolMinimumSlotSize(slotSize);
  manager->blockSize = blockSize;
  manager->slotSize = blockSize;
  manager->examineMode = compress != 0 ? 3u : 0u;
  manager->supply = supply;
  if (!InitTileManagerMemory(manager, blockSize, blocksPerChunk)) {
    // Only the pool's minimum size has to be put back, since the solid tables are not filled yet.
    SetCompressionPoolMinimumSlotSize(0);
    return false;
  }
  WCriticalSectionGuard guard(manager->lock);
  manager->solid.manager = manager;
  bool ok = true;
  WVMSlot* zero = TakeFreeSlot(manager->memory);
  WVMSlot* full = zero != nullptr ? TakeFreeSlot(manager->memory) : nullptr;
  if (zero == nullptr || full == nullptr) {
    ok = false;
    // A lone first slot is still recorded in the tables, so that ReleaseSolidTables sees it in the
    // clean-up below.
    if (zero != nullptr) {
      manager->solid.zeroSlot = zero;
      zero->state |= WVMSLOT_LOCKED;
    }
  } else {
    // Marked locked from the start, because blocks will refer to these two slots for as long as
    // the manager lives.
    zero->state |= WVMSLOT_LOCKED;
    full->state |= WVMSLOT_LOCKED;
    std::memset(zero->data, 0x00, blockSize);
    std::memset(full->data, 0xFF, blockSize);
    manager->solid.zeroSlot = zero;
    manager->solid.fullSlot = full;
    // Stops at the first type that fails; the clean-up below then covers the types already made.
    for (int index = 0; index < kSolidTypeCount && ok; ++index) {
      ok = MakePremadeSolidBlocks(manager, index) != 0;
    }
  }
  if (!ok) {
    ReleaseSolidTables(manager);
    DestroyTileManagerMemory(manager);
    SetCompressionPoolMinimumSlotSize(0);
  }
  return ok;
}

// Tile rows (or columns) spanned by [low, high] with tiles of `size`.
// Computed in 64 bits: an area reaching INT32_MAX must not wrap.
int TileSpan(int64_t low, int64_t high, int64_t size) {
  // `high` is inclusive. For 10 to 300 with size 256, the low end aligns to 0 and the high end to
  // 300 + 256 - 45 = 511, so the span is 512 / 256 = 2 tiles.
  const int64_t alignedLow = low - low % size;
  int64_t alignedHigh = high;
  if ((high + 1) % size != 0) alignedHigh = high + size - (high + 1) % size;
  return static_cast<int>(
      std::clamp<int64_t>((alignedHigh - alignedLow + 1) / size, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------
// Event pools.

WVMEventPool::~WVMEventPool() {
  // Frees only the events lying in the pool; one that was taken belongs to its taker until
  // returned.
  while (head_ != nullptr) {
    WVMEventRecord* next = head_->next;
    delete head_->event;
    delete head_;
    head_ = next;
  }
}

// Hands out a kept event or, when the list is empty, makes one outside the pool lock. The limit is
// not applied here, so a burst of waiters is served. Returns null when allocation fails or the new
// event is not valid.
WVMEventRecord* WVMEventPool::Take() {
  {
    WCriticalSectionGuard guard(lock_);
    if (head_ != nullptr) {
      WVMEventRecord* record = head_;
      head_ = record->next;
      --count_;
      record->next = nullptr;
      return record;
    }
  }
  auto* record = RipNew<WVMEventRecord>();
  if (record == nullptr) return nullptr;
  record->event = RipNew<ZndUtils::StickyEvent>(resetOnReturn_, false);
  if (record->event == nullptr || !record->event->is_valid()) {
    delete record->event;
    delete record;
    return nullptr;
  }
  return record;
}

void WVMEventPool::Return(WVMEventRecord* record) {
  if (record == nullptr) return;
  {
    WCriticalSectionGuard guard(lock_);
    // The limit caps the events kept for reuse; a surplus one is deleted after the pool lock is
    // left.
    if (count_ < limit_) {
      if (resetOnReturn_) record->event->reset();
      record->next = head_;
      head_ = record;
      ++count_;
      return;
    }
  }
  delete record->event;
  delete record;
}

// These events go back without a reset. WaitWhileBusy checks busyCount after each wait, so a
// leftover signal does not end its wait too early.
WVMEventPool& BusyEventPool() {
  static WVMEventPool pool(false, WaitEventPoolLimit());
  return pool;
}

// These events are reset on return, because WaitForTileUnlock itself resets only an event it
// already finds on the tile, not one fresh from the pool.
WVMEventPool& UnlockEventPool() {
  static WVMEventPool pool(true, WaitEventPoolLimit());
  return pool;
}

// ---------------------------------------------------------------------------
// Manager access and busy states.

WVMManager* TileManager() { return Registry().manager.load(std::memory_order_acquire); }

// Also null while a stop is waiting for live tiles. The lock and unlock calls use TileManager()
// instead, so existing tiles keep working during that time.
WVMManager* ActiveTileManager() {
  WVMManager* manager = TileManager();
  if (manager == nullptr) return nullptr;
  WCriticalSectionGuard guard(manager->lock);
  return manager->stopped ? nullptr : manager;
}

// The manager lock must be held exactly once: one Leave on a nested hold would keep it taken, and
// the thread being waited for could never get in.
WVMUnlockedScope::WVMUnlockedScope(WVMManager* manager) : manager_(manager) {
  QMKRIP_ASSERT_HELD_ONCE(manager_->lock);
  manager_->lock.Leave();
}

// Other threads may have changed the manager meanwhile, so only what a held busy state or a waiter
// count protects can be relied on afterwards.
WVMUnlockedScope::~WVMUnlockedScope() { manager_->lock.Enter(); }

// Call with the manager lock held. After a wait the lock is kept from the last check to the
// increment, so no other thread slips in. It is not recursive: a thread taking a state it already
// holds waits for itself.
bool TakeBusy(WVMBusyState& state) {
  if (state.busyCount > 0 && !WaitWhileBusy(state)) return false;
  ++state.busyCount;
  return true;
}

// Signals only when the last hold ends, and only if a waiter has put an event there.
void ReleaseBusy(WVMBusyState& state) {
  if (--state.busyCount == 0 && state.event != nullptr) state.event->event->set();
}

// ---------------------------------------------------------------------------
// Blocks.

WVMBlock* NewBlock(WVMManager* manager, uint32_t bytesPerLine, uint32_t imageType,
                   uint32_t bitsPerPixel) {
  auto* block = RipNew<WVMBlock>();
  if (block == nullptr) return nullptr;
  block->busy.manager = manager;
  block->bytesPerLine = bytesPerLine;
  block->imageType = imageType;
  block->bitsPerPixel = bitsPerPixel;
  return block;
}

WVMBlock* NewSolidBlock(WVMManager* manager, uint32_t bytesPerLine, uint32_t imageType,
                        uint32_t bitsPerPixel, const CLR_COLORSPEC& colour) {
  WVMBlock* block = NewBlock(manager, bytesPerLine, imageType, bitsPerPixel);
  if (block == nullptr) return nullptr;
  // Only the colour is stored and no pixel memory is taken. PrepareOwnBlock supplies memory once a
  // lock needs pixels.
  block->flags = WVMBLOCK_SOLID;
  block->colour = colour;
  return block;
}

// Permanent blocks are left alone, so a caller need not test for them. Unlinking comes first so
// that no idle list keeps a pointer to the deleted block.
void DestroyBlock(WVMManager* manager, WVMBlock* block) {
  if (block == nullptr || (block->flags & WVMBLOCK_PERMANENT) != 0) return;
  UnlinkIdleBlock(manager, block);
  if (block->slot != nullptr) ReturnBlockSlot(manager, block);
  delete block;
}

// Drops one holder of a block whose busy state the caller holds, and gives up that state on each
// path. With shareCount 1, one other holder remains and the block lives on; at 0 this was the last
// holder, and a block that is not permanent is deleted. The caller must not use the block
// afterwards.
void ReleaseBlock(WVMManager* manager, WVMBlock* block) {
  if (block->shareCount >= 1) {
    --block->shareCount;
    ReleaseBusy(block->busy);
    return;
  }
  if ((block->flags & WVMBLOCK_PERMANENT) != 0) {
    ReleaseBusy(block->busy);
    return;
  }
  // A tile never read: the host's copy is no longer needed (result ignored).
  if ((block->flags & WVMBLOCK_HOSTHELD) != 0) ReleaseHostTile(manager, block);
  ReleaseBusy(block->busy);
  DestroyBlock(manager, block);
}

// The caller must hold the source's busy state. The copy comes back busy, or null with nothing
// left over. A solid source gives a solid copy without memory, and a source with neither colour
// nor memory gives an empty block.
WVMBlock* CopyBlock(WVMManager* manager, WVMBlock* block) {
  if ((block->flags & WVMBLOCK_HOSTHELD) != 0) {
    if (FetchHostTile(manager, block) == 0) return nullptr;
    // The fetched memory belongs to a block nobody has locked, so it joins the idle blocks.
    if (block->slot != nullptr) QueueIdleBlock(manager, block);
  }
  WVMBlock* copy;
  if ((block->flags & WVMBLOCK_SOLID) != 0) {
    copy = NewSolidBlock(manager, block->bytesPerLine, block->imageType, block->bitsPerPixel,
                         block->colour);
    if (copy == nullptr) return nullptr;
    copy->busy.busyCount = 1;
    return copy;
  }
  copy = NewBlock(manager, block->bytesPerLine, block->imageType, block->bitsPerPixel);
  if (copy == nullptr) return nullptr;
  copy->busy.busyCount = 1;
  if (block->slot != nullptr) {
    if (GetBlockMemory(manager, copy) == 0) {
      DestroyBlock(manager, copy);
      return nullptr;
    }
    unsigned char* to = copy->data;
    const unsigned char* from = block->slot->data;
    const size_t bytes = manager->blockSize;
    {
      // The manager lock is dropped so that a large copy does not hold up other threads. Both
      // blocks are busy during that time, and the two addresses were read beforehand.
      WVMUnlockedScope unlocked(manager);
      std::memcpy(to, from, bytes);
    }
    copy->flags |= WVMBLOCK_DIRTY;
    copy->data = nullptr;  // memory, not a lock: data is set by the lock
  }
  return copy;
}

// Makes the destination tile use the source tile's block, dropping its old one. Returns 1 also
// when they already share it. The destination must have no locks for the switch, so this call
// waits for them to end, and a thread holding one itself would wait forever.
int ShareTileBlock(WVMTileRef* destination, WVMTileRef* source) {
  WVMManager* manager = TileManager();
  if (destination == nullptr || source == nullptr || LoadTileBlock(source) == nullptr ||
      LoadTileBlock(destination) == nullptr || manager == nullptr) {
    return 0;
  }
  WCriticalSectionGuard guard(manager->lock);
  if (!AcquireTilePair(manager, destination, source)) return 0;
  int result = 0;
  WVMBlock* shared = source->block;
  if (destination->block == shared) {
    result = 1;
  } else {
    WVMBlock* old = destination->block;
    // Blocks of different managers are not shared; the result then stays 0.
    if (old->busy.manager == shared->busy.manager && TakeBusy(old->busy)) {
      if (TakeBusy(shared->busy)) {
        // ReleaseBlock also gives up the old block's busy state and may delete it, so only the
        // failure path below releases that state separately. The new holder is counted before the
        // tile points at the block.
        ReleaseBlock(manager, old);
        ++shared->shareCount;
        StoreTileBlock(destination, shared);
        ReleaseBusy(shared->busy);
        result = 1;
      } else {
        ReleaseBusy(old->busy);
      }
    }
  }
  ReleaseBusy(source->busy);
  ReleaseBusy(destination->busy);
  return result;
}

// ---------------------------------------------------------------------------
// Tile locks.

namespace {
// Kept per thread, so counting needs no lock and a reading covers the calling thread alone.
thread_local TileLockCalls tLockCalls{};
}  // namespace

TileLockCalls ReadTileLockCalls() { return tLockCalls; }
void ResetTileLockCalls() { tLockCalls = TileLockCalls{}; }

int LockTileInMode(WVMTileRef* tile, int mode) {
  // Modes outside 1 to 7 are gathered in entry 0, which keeps the index in range. Failed calls and
  // null tiles are counted too.
  ++tLockCalls.locks[mode >= 1 && mode <= 7 ? mode : 0];
  if (tile == nullptr) return 0;
  // A tile without a block has nothing to lock; this counts as success, and RIPUnlockTile answers
  // the same way.
  if (LoadTileBlock(tile) == nullptr) return 1;
  WVMManager* manager = TileManager();
  if (manager == nullptr || !ReserveTileNote(tile)) return 0;
  WCriticalSectionGuard guard(manager->lock);
  // A reader can join existing locks on a shared block, so it takes just the busy state. A writer
  // may also have to wait for the tile's locks to end.
  const bool acquired = (mode & R_TILELOCK_WRITEONLY) == 0 ? TakeBusy(tile->busy)
                                                           : AcquireTileForWrite(manager, tile);
  if (!acquired) {
    DropUnusedTileNote(tile);
    return 0;
  }
  int result = 0;
  // The tile's busy state is taken before its block's and released after it. The tile's state
  // keeps its block pointer from being switched by another lock call.
  if (TakeBusy(tile->block->busy)) {
    WVMBlock* block = tile->block;
    const bool prepared = PrepareBlockForLock(manager, &block, mode, tile->lockCount == 0);
    // Stored before looking at `prepared`, because even a failed call may have changed the block.
    // The release below then reaches the block whose busy state is really held.
    if (block != tile->block) StoreTileBlock(tile, block);
    if (prepared) {
      SetTileData(tile, block->data);
      AddTileLockCount(tile, 1);
      NoteTileLocked(tile);
      result = 1;
      // Writers wait for this tile only while its block is shared. Once it has a single holder
      // they may go on without waiting for the last unlock.
      if (tile->unlockEvent != nullptr && block->shareCount < 1) tile->unlockEvent->event->set();
    }
    ReleaseBusy(tile->block->busy);
  }
  ReleaseBusy(tile->busy);
  // Keeps the entry if an earlier lock by this thread still stands.
  if (result == 0) DropUnusedTileNote(tile);
  return result;
}

int RIPUnlockTile(WVMTileRef* tile) {
  ++tLockCalls.unlocks;
  if (tile == nullptr) return 0;
  if (LoadTileBlock(tile) == nullptr) return 1;
  WVMManager* manager = TileManager();
  if (manager == nullptr) return 0;
  WCriticalSectionGuard guard(manager->lock);
  if (!TakeBusy(tile->busy)) return 0;
  WVMBlock* block = tile->block;
  if (!TakeBusy(block->busy)) {
    ReleaseBusy(tile->busy);
    return 0;
  }
  int result = 0;
  if (tile->lockCount > 0) {  // an unlock without lock changes nothing
    AddTileLockCount(tile, -1);
    --block->lockCount;
    NoteTileUnlocked(tile);
    // The block's count sums the locks of the tiles sharing it. With two tiles locked once each,
    // the first unlock leaves 1 and the pixels stay put; the second reaches 0 and lets the memory
    // become idle. Permanent blocks are not queued.
    if (block->lockCount == 0) {
      block->data = nullptr;
      if (block->slot != nullptr && (block->flags & WVMBLOCK_PERMANENT) == 0) {
        QueueIdleBlock(manager, block);
        block->slot->state &= ~WVMSLOT_LOCKED;
      }
    }
    // Tests the tile's own count, not the block's: the waiters want this one tile free, whatever
    // other tiles on the block still hold.
    if (tile->unlockEvent != nullptr && tile->lockCount == 0) tile->unlockEvent->event->set();
    result = 1;
  }
  ReleaseBusy(block->busy);
  ReleaseBusy(tile->busy);
  return result;
}

// ---------------------------------------------------------------------------
// Start and stop.

int RIPInitializeTileManager(unsigned int, unsigned int, unsigned int blockSize,
                             unsigned int blocksPerChunk, int compress, const wchar_t*,
                             const wchar_t*, TileSupplyProc supply) {
  ManagerRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // A manager already exists, so the arguments are ignored. This start is counted and a stop still
  // waiting for live tiles is called off.
  if (WVMManager* existing = registry.manager.load()) {
    ++registry.count;
    WCriticalSectionGuard guard(existing->lock);
    existing->stopped = false;
    return 1;
  }
  // Computed in 64 bits so that large arguments cannot wrap below the limit. With blocks of 65536
  // bytes each one costs 65608, so 16366 blocks pass and 16367 do not.
  const uint64_t chunkBytes =
      static_cast<uint64_t>(blockSize) * blocksPerChunk + 72ull * blocksPerChunk + 40;
  if (blockSize < kMinimumBlockSize || blocksPerChunk < 1 || chunkBytes > kMaximumChunkBytes) {
    return 0;
  }
  auto* manager = RipNew<WVMManager>();
  if (manager == nullptr) return 0;
  if (!BuildManager(manager, blockSize, blocksPerChunk, compress, supply)) {
    delete manager;
    return 0;
  }
  registry.blockSize = blockSize;
  registry.supply = supply;
  registry.count = 1;
  // Published last, so that no thread can find a manager that is still being built.
  registry.manager.store(manager, std::memory_order_release);
  return 1;
}

// Returns 1 in each case, including a stop without a start. Only the call that brings the count to
// 0 ends the manager.
int RIPShutdownTileManager() {
  ManagerRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  WVMManager* manager = registry.manager.load();
  if (registry.count < 1 || manager == nullptr) return 1;
  if (--registry.count > 0) return 1;
  {
    WCriticalSectionGuard guard(manager->lock);
    if (manager->liveTiles > 0) {
      // The manager pointer stays in place, so the remaining tiles can still be locked, unlocked
      // and destroyed.
      manager->stopped = true;  // the last tiled image's destruction finishes the stop
      return 1;
    }
  }
  DestroyManager(registry, manager);
  return 1;
}

// Ends a manager whose stop was put off. It does nothing if a new start has come in between, if no
// stop is pending or if tiles remain, so it may be called early.
void FinishDeferredTileManagerStop() {
  ManagerRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  WVMManager* manager = registry.manager.load();
  if (manager == nullptr || registry.count > 0) return;
  {
    WCriticalSectionGuard guard(manager->lock);
    // The guard has to end before DestroyManager, which takes the same lock and then deletes it.
    if (!manager->stopped || manager->liveTiles > 0) return;
  }
  DestroyManager(registry, manager);
}

int RIPIsTileManagerActive() { return ActiveTileManager() != nullptr ? 1 : 0; }

// The caller owns the result and frees it with RIPDestroyTempVM. Null when this registry counts no
// start, even if it holds an adopted manager.
void* RIPGetTempVM() {
  ManagerRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  WVMManager* manager = registry.manager.load();
  if (registry.count < 1 || manager == nullptr) return nullptr;
  auto* snapshot = static_cast<VMSnapshot*>(RipMalloc(sizeof(VMSnapshot)));
  if (snapshot == nullptr) return nullptr;
  *snapshot =
      VMSnapshot{kSnapshotMagic, sizeof(VMSnapshot), manager, registry.blockSize, registry.supply};
  return snapshot;
}

void RIPSetVM(void* snapshot) {
  const auto* vm = static_cast<const VMSnapshot*>(snapshot);
  if (vm == nullptr || vm->magic != kSnapshotMagic || vm->size != sizeof(VMSnapshot)) return;
  ManagerRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // A manager is adopted only into an empty registry; an existing one is never replaced.
  if (registry.count != 0 || registry.manager.load() != nullptr) return;
  registry.blockSize = vm->blockSize;
  registry.supply = vm->supply;
  registry.manager.store(vm->manager, std::memory_order_release);
}

// Frees the snapshot alone; the manager it points at is not affected.
void RIPDestroyTempVM(void* snapshot) { std::free(snapshot); }

// ---------------------------------------------------------------------------
// Banding.

int RIPGetMaxBands(int* axis, int wanted, const RECT* area, _RIMAGE* image) {
  if (axis == nullptr || area == nullptr || image == nullptr || wanted < 1 ||
      image->tileWidth < 1 || image->tileHeight < 1) {
    return 0;
  }
  const int columns = TileSpan(area->left, area->right, image->tileWidth);
  const int rows = TileSpan(area->bottom, area->top, image->tileHeight);
  // Columns (axis 1) win when they divide evenly into the wanted bands, then rows (axis 2) if they
  // do or are at least as many, else columns. With 4 wanted, 6 columns and 8 rows give axis 2 and
  // 8; 7 columns and 5 rows give axis 1 and 7.
  if (columns % wanted == 0) {
    *axis = 1;
  } else if (rows % wanted == 0 || columns <= rows) {
    *axis = 2;
  } else {
    *axis = 1;
  }
  return *axis == 1 ? columns : rows;
}

void RIPGetBand(int index, int count, int tiles, int axis, RECT* band, const RECT* area,
                _RIMAGE* image) {
  if (band == nullptr || area == nullptr) return;
  *band = *area;
  // For fewer than two bands or an index out of range, the band stays the whole area.
  if (count < 2 || image == nullptr || index < 0 || index >= count) return;
  const bool columns = axis == 1;
  const int32_t size = columns ? image->tileWidth : image->tileHeight;
  if (size < 1) return;
  const int32_t low = columns ? area->left : area->bottom;
  const int32_t high = columns ? area->right : area->top;
  const int64_t aligned = low - low % size;
  // Dividing before multiplying by the size puts inner edges on tile borders, so no tile is split
  // between bands. For 10 to 1200 with size 256, 5 tiles and 2 bands, band 0 is 10 to 511 and band
  // 1 is 512 to 1200. The outer edges keep the area's own limits.
  const int32_t first =
      index == 0 ? low : static_cast<int32_t>(int64_t{index} * tiles / count * size + aligned);
  const int32_t last =
      index == count - 1
          ? high
          : static_cast<int32_t>((int64_t{index} + 1) * tiles / count * size - 1 + aligned);
  if (columns) {
    band->left = first;
    band->right = last;
  } else {
    band->bottom = first;
    band->top = last;
  }
}

// ---------------------------------------------------------------------------
// Invariants.

namespace {

// Recounted from the tiles and solid tables, to compare with the counts the blocks keep
// themselves.
struct BlockTally {
  int64_t holders = 0;
  int64_t tileLocks = 0;
};

bool Fail(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

bool CheckList(const WVMIdleList& list, int64_t* length, std::unordered_set<const WVMBlock*>* seen,
               std::string* why) {
  const WVMBlock* previous = nullptr;
  *length = 0;
  for (const WVMBlock* block = list.head; block != nullptr; block = block->next) {
    if (block->list != &list) return Fail(why, "block on a list it does not record");
    if (block->prev != previous) return Fail(why, "broken idle list links");
    if ((block->flags & WVMBLOCK_QUEUED) == 0) return Fail(why, "listed block not queued");
    // `seen` is carried across the lists, so a block on two of them is caught. It also ends the
    // walk if a list loops back on itself.
    if (!seen->insert(block).second) return Fail(why, "block on two idle lists");
    if (block->slot == nullptr) return Fail(why, "idle block without memory");
    previous = block;
    ++*length;
  }
  // For an empty list `previous` is still null, so the tail must be null too.
  if (list.tail != previous) return Fail(why, "idle list tail wrong");
  return true;
}

}  // namespace

// Call it when no other thread is working on tiles: a thread waiting or copying with the manager
// lock released leaves a busy state that is reported as a failure. Stops at the first broken rule
// and describes it in `why`, which may be null. Without a manager there is nothing to check and
// the result is true.
bool CheckTileManagerInvariants(std::string* why) {
  WVMManager* manager = TileManager();
  if (manager == nullptr) return true;
  WCriticalSectionGuard guard(manager->lock);
  std::unordered_map<const WVMBlock*, BlockTally> tally;
  int64_t tiles = 0;
  for (const _RIMAGE* image : manager->images) {
    for (int32_t r = 0; r < image->numYTiles; ++r) {
      for (int32_t c = 0; c < image->numXTiles; ++c) {
        const WVMTileRef& tile = image->tiles[r][c];
        if (tile.block == nullptr) return Fail(why, "tiled image tile without block");
        if (tile.busy.busyCount != 0) return Fail(why, "tile left busy");
        BlockTally& t = tally[tile.block];
        ++t.holders;
        t.tileLocks += tile.lockCount;
        ++tiles;
      }
    }
  }
  if (tiles != manager->liveTiles) return Fail(why, "live tile count wrong");
  const WVMSolidTables& solid = manager->solid;
  for (int i = 0; i < kSolidTypeCount; ++i) {
    for (int k = 0; k < 2; ++k) {
      // An entry in the solid tables holds its block just as a tile does.
      if (solid.premade[i][k] != nullptr) ++tally[solid.premade[i][k]].holders;
      if (solid.ring[i][k] != nullptr) ++tally[solid.ring[i][k]].holders;
    }
  }
  for (const auto& [block, t] : tally) {
    // The share count leaves out the first holder: three tiles and one table entry make 4 holders
    // and a share count of 3.
    if (block->shareCount != t.holders - 1) {
      return Fail(why, "share count " + std::to_string(block->shareCount) + " for " +
                           std::to_string(t.holders) + " holders");
    }
    if (block->lockCount != t.tileLocks) return Fail(why, "block lock count wrong");
    if (block->busy.busyCount != 0) return Fail(why, "block left busy");
    if ((block->flags & WVMBLOCK_QUEUED) != 0 && block->list == nullptr) {
      return Fail(why, "queued block on no list");
    }
    // Permanent blocks are exempt, as a slot of theirs need not name them as owner.
    if (block->slot != nullptr && (block->flags & WVMBLOCK_PERMANENT) == 0 &&
        block->slot->owner != block) {
      return Fail(why, "block's slot owned by another");
    }
  }
  std::unordered_set<const WVMBlock*> seen;
  int64_t total = 0, length = 0;
  for (const WVMIdleList* list :
       {&manager->recent, &manager->clean, &manager->solidList, &manager->spare, &manager->dirty}) {
    if (!CheckList(*list, &length, &seen, why)) return false;
    if (list == &manager->recent && length != manager->recentCount) {
      return Fail(why, "recent count wrong");
    }
    total += length;
  }
  if (total != manager->idleCount) return Fail(why, "idle count wrong");
  for (const WVMBlock* block : seen) {
    // An idle block without a tile or table entry would never be released by a holder.
    if (tally.count(block) == 0) return Fail(why, "idle block without holder");
  }
  const WVMMemory* memory = manager->memory;
  for (const WVMSlot* slot = memory->slotHead; slot != nullptr; slot = slot->next) {
    const bool free = (slot->state & WVMSLOT_FREE) != 0;
    if (free && slot->owner != nullptr) return Fail(why, "slot both free and owned");
    if (free && (slot->state & WVMSLOT_LOCKED) != 0) return Fail(why, "free slot locked");
    // Ownership has to agree from both sides: the slot names the block and the block names the
    // slot.
    if (slot->owner != nullptr && slot->owner->slot != slot) {
      return Fail(why, "slot owner does not know its slot");
    }
    if (slot->owner != nullptr && tally.count(slot->owner) == 0) {
      return Fail(why, "slot owned by a block nobody holds");
    }
  }
  return true;
}
