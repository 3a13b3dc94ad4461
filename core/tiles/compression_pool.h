// The compression-slot pool: a fixed number of work buffers, each with its own
// compression state, shared by the threads that examine or compress tiles.
// A slot is taken by waiting on the slot semaphore and given back with one
// signal; the pool's lock guards its arrays.
#pragma once

#include <cstdint>

struct RCOMPRESSINFO;

// Makes the pool hold `count` slots of `slotSize` bytes each. A ready pool
// of that count and size is kept as it is. Returns 1 when the pool is ready;
// on failure the pool is left empty and not ready (0).
int ResizeCompressionPool(int count, uint32_t slotSize);

// Frees every slot and the semaphores; the pool is then empty and not ready.
void FreeCompressionPool();

// What the pool holds now.
struct CompressionPoolInfo {
  int32_t slotCount;
  uint32_t slotSize;
  bool ready;
};
CompressionPoolInfo GetCompressionPoolInfo();

// One slot: a buffer of the pool's slot size and its compression state.
struct CompressionSlot {
  unsigned char* buffer;
  RCOMPRESSINFO* info;
};

// Waits for a free slot and takes it. A pool that is not ready gives a slot
// with null members.
CompressionSlot TakeCompressionSlot();
// Gives a slot taken with TakeCompressionSlot back to the pool.
void ReturnCompressionSlot(const CompressionSlot& slot);

// While a tile manager runs, the pool's slots are kept at least `bytes`
// large (one and a half blocks) and the library shutdown keeps the pool;
// 0 lifts the floor.
void SetCompressionPoolMinimumSlotSize(uint32_t bytes);
