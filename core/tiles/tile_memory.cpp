// Block memory: heap chunks of block-sized slots, the free-slot tree, the
// idle lists of unlocked blocks, purging and the memory statistics.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "core/codec/tile_codec.h"
#include "core/alloc/alloc.h"
#include "core/tiles/image_memory.h"
#include "core/tiles/tile_manager.h"

namespace {

// Bytes of one chunk beyond its slots' data, as accounted: 72 per slot record
// and 40 for the chunk header.
constexpr uint64_t kSlotRecordBytes = 72;
constexpr uint64_t kChunkHeaderBytes = 40;
// Divided by the size of one chunk, this gives the starting chunk budget in InitTileManagerMemory.
constexpr uint64_t kTotalBudgetBytes = uint64_t{1} << 42;

// Slot records are laid out at sizeof(WVMSlot) steps in a space reserved at 72 bytes each. A
// larger record would run past the end of the chunk's allocation, and a larger header would
// overlap the first slot.
static_assert(sizeof(WVMSlot) <= kSlotRecordBytes);
static_assert(sizeof(WVMChunk) <= kChunkHeaderBytes);

int SaturateInt(uint64_t value) {
  return value > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(value);
}

// Turns untiled bytes into whole chunks, rounded down, and takes them off the budget. With a
// budget of 100, untiled data worth 30 chunks leaves a limit of 70, and data worth 100 or more
// leaves 1, so the limit never reaches 0. Chunks already above a lowered limit stay; only
// AllocateChunk tests it.
void RecomputeChunkLimit(WVMMemory* memory) {
  const uint64_t untiledChunks = memory->untiledBytes / memory->chunkBytes;
  const uint64_t limit =
      untiledChunks < memory->chunkBudget ? memory->chunkBudget - untiledChunks : 1;
  memory->chunkLimit = static_cast<uint32_t>(std::clamp<uint64_t>(limit, 1, UINT32_MAX));
}

void LinkSlotAtTail(WVMMemory* memory, WVMSlot* slot) {
  slot->prev = memory->slotTail;
  slot->next = nullptr;
  if (memory->slotTail != nullptr) {
    memory->slotTail->next = slot;
  } else {
    memory->slotHead = slot;
  }
  memory->slotTail = slot;
}

void UnlinkSlot(WVMMemory* memory, WVMSlot* slot) {
  (slot->prev != nullptr ? slot->prev->next : memory->slotHead) = slot->next;
  (slot->next != nullptr ? slot->next->prev : memory->slotTail) = slot->prev;
}

// A chunk is laid out as block data, then the header, then the slot records, so the records are
// found from the start address alone.
WVMSlot* ChunkSlots(WVMChunk* chunk, const WVMMemory* memory) {
  auto* base = static_cast<unsigned char*>(chunk->start);
  return reinterpret_cast<WVMSlot*>(base + memory->chunkDataBytes + kChunkHeaderBytes);
}

// False at the chunk limit or when the heap refuses. TakeFreeSlot then returns null and
// GetBlockMemory turns to idle blocks.
bool AllocateChunk(WVMMemory* memory) {
  if (memory->chunkCount >= memory->chunkLimit) return false;
  void* start = RipCalloc(memory->chunkBytes, 1);
  if (start == nullptr) return false;
  auto* base = static_cast<unsigned char*>(start);
  // The header sits inside the allocation it describes, so freeing `start` releases data, header
  // and slot records together.
  auto* chunk = new (base + memory->chunkDataBytes)
      WVMChunk{memory->nextChunkNumber++, start, nullptr, memory->chunkTail};
  (memory->chunkTail != nullptr ? memory->chunkTail->next : memory->chunkHead) = chunk;
  memory->chunkTail = chunk;
  ++memory->chunkCount;
  WVMSlot* slots = ChunkSlots(chunk, memory);
  // Appending a chunk's slots in one run keeps them adjacent in the slot list, which
  // PurgeIdleBlocks relies on to walk chunk by chunk.
  for (uint32_t i = 0; i < memory->blocksPerChunk; ++i) {
    WVMSlot* slot = new (&slots[i]) WVMSlot{};
    slot->state = WVMSLOT_FREE;
    slot->chunk = chunk;
    slot->data = base + static_cast<size_t>(i) * memory->blockSize;
    LinkSlotAtTail(memory, slot);
    // The insertion comes last because Compare reads the slot's chunk and data.
    memory->freeTree.Insert(&slot->node);
  }
  return true;
}

// Frees the chunk when every slot is free: 1, else 0.
int FreeChunkIfEmpty(WVMMemory* memory, WVMChunk* chunk) {
  // The first pass changes nothing, so a chunk with even one used slot is left exactly as it was.
  WVMSlot* slots = ChunkSlots(chunk, memory);
  for (uint32_t i = 0; i < memory->blocksPerChunk; ++i) {
    if ((slots[i].state & WVMSLOT_FREE) == 0) return 0;
  }
  // The tree nodes and list links lie in the memory about to be freed, so each slot must leave
  // both structures first.
  for (uint32_t i = 0; i < memory->blocksPerChunk; ++i) {
    memory->freeTree.Remove(&slots[i].node);
    UnlinkSlot(memory, &slots[i]);
  }
  (chunk->prev != nullptr ? chunk->prev->next : memory->chunkHead) = chunk->next;
  (chunk->next != nullptr ? chunk->next->prev : memory->chunkTail) = chunk->prev;
  --memory->chunkCount;
  std::free(chunk->start);
  return 1;
}

// Recording the list in the block lets UnlinkIdleBlock find it later. The counts and the queued
// flag are left to the caller.
void AppendToList(WVMIdleList* list, WVMBlock* block) {
  block->prev = list->tail;
  block->next = nullptr;
  (list->tail != nullptr ? list->tail->next : list->head) = block;
  list->tail = block;
  block->list = list;
}

// The first block of the list that is not busy, taken busy; null when none.
WVMBlock* FirstIdleBlock(const WVMIdleList& list) {
  // Blocks are appended at the tail, so the search starts with the longest queued one. Busy blocks
  // are skipped, not waited for, so the manager lock is not released here.
  for (WVMBlock* block = list.head; block != nullptr; block = block->next) {
    if (block->busy.busyCount <= 0) {
      ++block->busy.busyCount;
      return block;
    }
  }
  return nullptr;
}

// Frees whole chunks from idle blocks, newest first, until `bytes` are freed.
uint64_t PurgeIdleBlocks(WVMManager* manager, uint64_t bytes) {
  // Each pass takes the memory of one victim, and `freed` grows only when that empties a chunk. A
  // chunk with three idle blocks needs three passes: the first two add 0, the third adds
  // chunkBytes. As chunks go whole, the result can exceed the request.
  WVMMemory* memory = manager->memory;
  uint64_t freed = 0;
  while (freed < bytes && manager->idleCount > 0) {
    WVMBlock* victim = nullptr;
    // The search restarts at the newest slot for each victim, since examining a block releases the
    // lock and freeing a chunk removes slots.
    for (WVMSlot* slot = memory->slotTail; slot != nullptr && victim == nullptr;) {
      WVMChunk* chunk = slot->chunk;
      bool anyLocked = false;
      WVMSlot* candidate = nullptr;
      // This loop runs through the whole chunk even after a candidate is found, because a locked
      // slot anywhere rules the chunk out. It leaves `slot` at the next older chunk, where the
      // outer loop goes on.
      for (; slot != nullptr && slot->chunk == chunk; slot = slot->prev) {
        if ((slot->state & WVMSLOT_LOCKED) != 0) anyLocked = true;
        if (candidate == nullptr && (slot->state & WVMSLOT_FREE) == 0) candidate = slot;
      }
      if (anyLocked || candidate == nullptr) continue;
      WVMBlock* owner = candidate->owner;
      if (owner != nullptr && owner->busy.busyCount <= 0 && (owner->flags & WVMBLOCK_QUEUED)) {
        ++owner->busy.busyCount;
        victim = owner;
      }
    }
    if (victim == nullptr) break;
    // Dirty pixels may be given up only if they prove to be one colour, which the block then keeps
    // instead. Otherwise the purge ends with what it has freed so far.
    if ((victim->flags & (WVMBLOCK_DIRTY | WVMBLOCK_SOLID)) == WVMBLOCK_DIRTY) {
      if (ExamineIdleBlock(manager, victim) == 0) {
        ReleaseBusy(victim->busy);
        break;
      }
      victim->flags &= ~WVMBLOCK_DIRTY;
    }
    // Read now, because ReturnBlockSlot clears the victim's slot pointer.
    WVMChunk* chunk = victim->slot->chunk;
    UnlinkIdleBlock(manager, victim);
    ReturnBlockSlot(manager, victim);
    freed += FreeChunkIfEmpty(memory, chunk) != 0 ? memory->chunkBytes : 0;
    ReleaseBusy(victim->busy);
  }
  return freed;
}

}  // namespace

// Slots of one chunk have different data addresses, so 0 is returned only for the same node. Chunk
// 3 sorts before chunk 5 wherever the heap placed them.
int WVMFreeBlockTree::Compare(const Node* a, const Node* b) const {
  if (a == b) return 0;
  const WVMSlot* sa = SlotOf(const_cast<Node*>(a));
  const WVMSlot* sb = SlotOf(const_cast<Node*>(b));
  if (sa->chunk->number != sb->chunk->number) return sa->chunk->number < sb->chunk->number ? -1 : 1;
  return sa->data < sb->data ? -1 : 1;
}

WVMSlot* WVMFreeBlockTree::SlotOf(Node* node) {
  return reinterpret_cast<WVMSlot*>(reinterpret_cast<unsigned char*>(node) -
                                    offsetof(WVMSlot, node));
}

bool InitTileManagerMemory(WVMManager* manager, uint32_t blockSize, uint32_t blocksPerChunk) {
  auto* memory = RipNew<WVMMemory>();
  if (memory == nullptr) return false;
  memory->manager = manager;
  memory->blockSize = blockSize;
  memory->blocksPerChunk = blocksPerChunk;
  memory->chunkDataBytes = static_cast<uint64_t>(blockSize) * blocksPerChunk;
  // With 65536-byte blocks and 16 per chunk this is 1,048,576 + 1,152 + 40 = 1,049,768 bytes.
  memory->chunkBytes =
      memory->chunkDataBytes + kSlotRecordBytes * blocksPerChunk + kChunkHeaderBytes;
  memory->chunkBudget = std::max<uint64_t>(1, kTotalBudgetBytes / memory->chunkBytes);
  // Needs chunkBytes and chunkBudget set, as it divides by the one and subtracts from the other.
  // No chunk is made yet; the first TakeFreeSlot does that.
  RecomputeChunkLimit(memory);
  manager->memory = memory;
  return true;
}

// Blocks are not visited, so any slot or data pointer still kept in one is invalid afterwards.
void DestroyTileManagerMemory(WVMManager* manager) {
  WVMMemory* memory = manager->memory;
  if (memory == nullptr) return;
  for (WVMChunk* chunk = memory->chunkHead; chunk != nullptr;) {
    // Read before the free, because the chunk header is part of the freed memory.
    WVMChunk* next = chunk->next;
    std::free(chunk->start);
    chunk = next;
  }
  delete memory;
  manager->memory = nullptr;
}

// The slot comes back without an owner set; the caller must fill that in. A new chunk is tried
// only when the tree is empty.
WVMSlot* TakeFreeSlot(WVMMemory* memory) {
  if (memory->freeTree.Root() == nullptr && !AllocateChunk(memory)) return nullptr;
  WVMSlot* slot = WVMFreeBlockTree::SlotOf(memory->freeTree.RemoveMin());
  slot->state &= ~WVMSLOT_FREE;
  return slot;
}

int ExamineIdleBlock(WVMManager* manager, WVMBlock* block) {
  if ((manager->examineMode & kExamineIdleBlocks) == 0 || (block->flags & WVMBLOCK_EXAMINED) != 0 ||
      block->slot == nullptr) {
    return 0;
  }
  // Only the tile's own rows: a block larger than the tile layout carries
  // nothing beyond them.
  const TileLayout layout = GetTileLayout(block->imageType);
  unsigned char* data = block->slot->data;
  const int bytesPerLine = static_cast<int>(block->bytesPerLine);
  const uint32_t type = block->imageType;
  // The cap keeps the analysis inside the slot: 100 bytes per line and 64 rows give 6,400 bytes,
  // while a product above the block size is cut to it.
  const int length = static_cast<int>(
      std::min<uint64_t>(manager->blockSize, uint64_t{block->bytesPerLine} * layout.height));
  CLR_COLORSPEC colour;
  bool solid;
  {
    // The scope ends before the block's colour and flags are written, so those changes happen
    // under the manager lock again.
    WVMUnlockedScope unlocked(manager);
    // The analysis turns the pixels into differences in place. A block of
    // one colour gives its memory up at once, so only the others are
    // restored.
    uint16_t predictor = R_PREDICTOR_VERTICAL_FIRST_HORIZONTAL;
    const uint32_t method = AnalyseTileData(data, bytesPerLine, type, length, nullptr, &predictor);
    // Should the colour not be obtainable from the pixel, the block counts as not solid and its
    // pixels are restored below.
    solid = method == R_COMPR_SOLID && BlockColorFromPixel(type, data, &colour);
    if (!solid && method != kAnalyseFailed) {
      UndoPredictor(data, bytesPerLine, type, length, predictor);
    }
  }
  if (solid) {
    block->colour = colour;
    block->flags |= WVMBLOCK_SOLID;
    return 1;
  }
  // Spares the next call a repeat of the analysis: it returns 0 at once.
  block->flags |= WVMBLOCK_EXAMINED;
  return 0;
}

// Tries the block's own slot, then a free slot or new chunk, then the slot of an idle block. The
// memory is not cleared here, so a slot taken from a victim still holds old bytes.
int GetBlockMemory(WVMManager* manager, WVMBlock* block) {
  if (block->slot != nullptr) {
    block->data = block->slot->data;
    return 1;
  }
  WVMSlot* slot = TakeFreeSlot(manager->memory);
  if (slot == nullptr) {
    // Clean blocks come first and recently used ones last. Dirty blocks stand late because their
    // memory can be taken only after an examination finds one colour.
    WVMBlock* victim = FirstIdleBlock(manager->clean);
    if (victim == nullptr) victim = FirstIdleBlock(manager->solidList);
    if (victim == nullptr) victim = FirstIdleBlock(manager->spare);
    if (victim == nullptr) victim = FirstIdleBlock(manager->dirty);
    if (victim == nullptr) victim = FirstIdleBlock(manager->recent);
    if (victim == nullptr) return 0;
    if ((victim->flags & (WVMBLOCK_DIRTY | WVMBLOCK_SOLID)) == WVMBLOCK_DIRTY) {
      if (ExamineIdleBlock(manager, victim) == 0) {
        ReleaseBusy(victim->busy);
        return 0;
      }
      victim->flags &= ~WVMBLOCK_DIRTY;
    }
    UnlinkIdleBlock(manager, victim);
    // The slot passes straight to the new owner without entering the free tree, and its free bit
    // is already clear.
    slot = victim->slot;
    victim->slot = nullptr;
    victim->data = nullptr;
    ReleaseBusy(victim->busy);
  }
  slot->owner = block;
  block->slot = slot;
  block->data = slot->data;
  return 1;
}

void ReturnBlockSlot(WVMManager* manager, WVMBlock* block) {
  WVMSlot* slot = block->slot;
  if (slot == nullptr) return;
  // Overwrites the whole state, dropping the locked bit too. The free bit and tree membership must
  // change together, since FreeChunkIfEmpty removes every slot so marked from the tree.
  slot->state = WVMSLOT_FREE;
  slot->owner = nullptr;
  manager->memory->freeTree.Insert(&slot->node);
  block->slot = nullptr;
  block->data = nullptr;
}

void UnlinkIdleBlock(WVMManager* manager, WVMBlock* block) {
  WVMIdleList* list = block->list;
  if (list != nullptr) {
    (block->prev != nullptr ? block->prev->next : list->head) = block->next;
    (block->next != nullptr ? block->next->prev : list->tail) = block->prev;
    block->prev = block->next = nullptr;
    block->list = nullptr;
    --manager->idleCount;
    // Recent blocks are counted twice, in idleCount and in recentCount; the other lists count only
    // towards idleCount.
    if (list == &manager->recent) --manager->recentCount;
  }
  block->flags &= ~WVMBLOCK_QUEUED;
}

void QueueIdleBlock(WVMManager* manager, WVMBlock* block) {
  if ((block->flags & WVMBLOCK_PERMANENT) != 0) return;
  // Up to half of the idle blocks, but at least 10, may be recent. With 50 idle and 25 recent the
  // threshold is 25: one block moves to its kind's list, then the new one is added, giving 51 idle
  // and 25 recent.
  const int32_t threshold = std::max(manager->idleCount / 2, 10);
  while (manager->recentCount >= threshold) {
    WVMBlock* oldest = manager->recent.head;
    // A busy head ends the trimming early, so the queue can exceed the threshold for a while.
    if (oldest == nullptr || oldest->busy.busyCount > 0) break;
    ++oldest->busy.busyCount;
    // Move it to the list of its kind; it stays idle.
    UnlinkIdleBlock(manager, oldest);
    // Solid is tested before dirty, so a block with both flags goes to the solid list.
    WVMIdleList* kind = (oldest->flags & WVMBLOCK_SOLID) != 0   ? &manager->solidList
                        : (oldest->flags & WVMBLOCK_DIRTY) != 0 ? &manager->dirty
                                                                : &manager->clean;
    AppendToList(kind, oldest);
    // UnlinkIdleBlock cleared this flag and lowered idleCount; both are restored, as the block is
    // still idle.
    oldest->flags |= WVMBLOCK_QUEUED;
    ++manager->idleCount;
    ReleaseBusy(oldest->busy);
  }
  // The block must not be on a list already, because its links are overwritten.
  AppendToList(&manager->recent, block);
  ++manager->recentCount;
  ++manager->idleCount;
  block->flags |= WVMBLOCK_QUEUED;
}

void FreeEmptyChunks(WVMManager* manager) {
  WVMMemory* memory = manager->memory;
  // With an empty free tree no chunk can be wholly free, so the walk stops.
  for (WVMChunk* chunk = memory->chunkTail;
       chunk != nullptr && memory->freeTree.Root() != nullptr;) {
    WVMChunk* older = chunk->prev;
    FreeChunkIfEmpty(memory, chunk);
    chunk = older;
  }
}

void ChangeUntiledBytes(WVMManager* manager, int64_t bytes) {
  WVMMemory* memory = manager->memory;
  // Removing more than was recorded leaves 0 instead of wrapping to a huge total.
  if (bytes < 0 && static_cast<uint64_t>(-bytes) > memory->untiledBytes) {
    memory->untiledBytes = 0;
  } else {
    // A negative value converted to unsigned subtracts by wrap-around: 1000 plus -300 gives 700.
    memory->untiledBytes += static_cast<uint64_t>(bytes);
  }
  RecomputeChunkLimit(memory);
}

void AddTileManagerMemUsed(void*, uint32_t bytes) {
  WVMManager* manager = TileManager();
  if (manager == nullptr) return;
  WCriticalSectionGuard guard(manager->lock);
  ChangeUntiledBytes(manager, bytes);
}

unsigned int RIPPurgeMemory(unsigned int bytes, int enable) {
  WVMManager* manager = TileManager();
  if (manager == nullptr) return 0;
  WCriticalSectionGuard guard(manager->lock);
  // Examining a block leaves the lock completely, which requires it to be held exactly once. A
  // thread that already held it on entry therefore gets 0.
  if (!manager->lock.IsHeldOnceByCurrentThread() || enable == 0) return 0;
  const uint64_t freed = PurgeIdleBlocks(manager, bytes);
  return freed > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(freed);
}

int RIPGetMemUsed(_RIMAGE* image, int countShared) {
  if (image == nullptr) return 0;
  if (image->memType == R_MEM_OWNED_BUFFER || image->memType == R_MEM_HEADER ||
      image->memType == R_MEM_SHARED_BUFFER) {
    return SaturateInt(image->dataSize);
  }
  WVMManager* manager = TileManager();
  if (manager == nullptr || image->tiles == nullptr) return 0;
  WCriticalSectionGuard guard(manager->lock);
  uint64_t used = 0;
  for (int32_t r = 0; r < image->numYTiles; ++r) {
    for (int32_t c = 0; c < image->numXTiles; ++c) {
      WVMTileRef& tile = image->tiles[r][c];
      if (tile.block == nullptr || !TakeBusy(tile.busy)) continue;
      WVMBlock* block = tile.block;
      if (TakeBusy(block->busy)) {
        // The share count is holders minus one, so below 1 means a single holder. Two tiles of
        // this image sharing one block with memory add nothing when countShared is 0, and two slot
        // sizes otherwise.
        if (block->slot != nullptr && (block->shareCount < 1 || countShared != 0)) {
          used += manager->slotSize;
        }
        ReleaseBusy(block->busy);
      }
      ReleaseBusy(tile.busy);
    }
  }
  return SaturateInt(used);
}

int RIPGetMemAllocated() {
  WVMManager* manager = TileManager();
  if (manager == nullptr) return 0;
  WCriticalSectionGuard guard(manager->lock);
  const WVMMemory* memory = manager->memory;
  // Counts free slots as well as used ones, but not the slot records and chunk headers. The cast
  // makes the product 64-bit before it can overflow.
  return SaturateInt(static_cast<uint64_t>(memory->chunkCount) * memory->blocksPerChunk *
                         manager->slotSize +
                     memory->untiledBytes);
}

unsigned long long RIPGetFreeVMBytes() { return 0; }
unsigned long long RIPGetApproxFreeVMBytes() { return 0; }
unsigned long long RIPGetFreeVMDiskBytes() { return 0; }
unsigned long long RIPGetFreeVMPhysBytes() { return 0; }

TileManagerIdleCounts GetTileManagerIdleCounts() {
  WVMManager* manager = TileManager();
  if (manager == nullptr) return {0, 0};
  WCriticalSectionGuard guard(manager->lock);
  return {manager->idleCount, manager->recentCount};
}

TileManagerChunkInfo GetTileManagerChunkInfo() {
  WVMManager* manager = TileManager();
  if (manager == nullptr || manager->memory == nullptr) return {0, 0};
  WCriticalSectionGuard guard(manager->lock);
  return {manager->memory->chunkCount, manager->memory->chunkBytes};
}

void SetTileManagerChunkBudget(uint64_t chunks) {
  WVMManager* manager = TileManager();
  if (manager == nullptr || manager->memory == nullptr) return;
  WCriticalSectionGuard guard(manager->lock);
  // A budget of 0 becomes 1. Lowering it frees nothing: with 5 chunks and a budget of 2,
  // AllocateChunk just refuses, and blocks needing memory must use free slots or take it from idle
  // blocks.
  manager->memory->chunkBudget = std::max<uint64_t>(1, chunks);
  RecomputeChunkLimit(manager->memory);
}
