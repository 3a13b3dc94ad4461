// The compression-slot pool.
//
// Slots are counted by the slot semaphore; the pool's lock guards the slot
// arrays and the count of threads that hold or wait for a slot. Freeing or
// resizing the pool waits until every such thread has given its slot back,
// so a slot in use is never freed and nobody waits on a deleted semaphore.
#include "core/tiles/compression_pool.h"

#include <condition_variable>
#include <cstdlib>
#include <new>

#include "platform/kernel/critical_section.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/tiles.h"

namespace {

constexpr int kBuiltinSlots = 8;

struct RCOMPRESSPOOL {
  WCriticalSection lock;
  ZndUtils::SimpleSemaphore* slotSemaphore = nullptr;
  ZndUtils::SimpleSemaphore* secondSemaphore = nullptr;  // same count; nothing waits on it
  int32_t count = 0;
  uint32_t slotSize = 0;
  bool built = false;
  bool ready = false;
  unsigned char* builtinBuffers[kBuiltinSlots] = {};
  unsigned char** buffers = builtinBuffers;  // a null entry marks a slot in use
  RCOMPRESSINFO* builtinInfos[kBuiltinSlots] = {};
  RCOMPRESSINFO** infos = builtinInfos;
  uint32_t minimumSlotSize = 0;           // while a tile manager runs
  int32_t holders = 0;                    // threads holding or waiting for a slot
  std::condition_variable_any slotsBack;  // signalled when holders drops
};

RCOMPRESSPOOL& Pool() {
  static RCOMPRESSPOOL pool;
  return pool;
}

// Releases everything the pool holds. Lock held once; no holders left.
void FreePoolLocked(RCOMPRESSPOOL& pool) {
  delete pool.slotSemaphore;
  delete pool.secondSemaphore;
  pool.slotSemaphore = nullptr;
  pool.secondSemaphore = nullptr;
  if (pool.built) {
    for (int32_t i = pool.count - 1; i >= 0; --i) {
      std::free(pool.buffers[i]);
      RIPCompressionTerm(pool.infos[i]);
      pool.buffers[i] = nullptr;
      pool.infos[i] = nullptr;
    }
  }
  pool.built = false;
  if (pool.buffers != pool.builtinBuffers) std::free(pool.buffers);
  if (pool.infos != pool.builtinInfos) std::free(pool.infos);
  pool.buffers = pool.builtinBuffers;
  pool.infos = pool.builtinInfos;
  pool.ready = false;
  pool.count = 0;
  pool.slotSize = 0;
}

// Stops new takers and waits until every slot is back. Lock held once.
void DrainPoolLocked(RCOMPRESSPOOL& pool) {
  pool.ready = false;
  while (pool.holders > 0) pool.slotsBack.wait(pool.lock);
}

}  // namespace

int ResizeCompressionPool(int count, uint32_t slotSize) {
  if (count < 1) return 0;
  RCOMPRESSPOOL& pool = Pool();
  WCriticalSectionGuard guard(pool.lock);
  if (slotSize < pool.minimumSlotSize) slotSize = pool.minimumSlotSize;
  if (pool.ready && pool.count == count && pool.slotSize == slotSize) return 1;

  DrainPoolLocked(pool);
  FreePoolLocked(pool);
  pool.count = count;
  pool.slotSize = slotSize;
  const auto slots = static_cast<uint32_t>(count);
  pool.slotSemaphore = new (std::nothrow) ZndUtils::SimpleSemaphore(slots, slots);
  pool.secondSemaphore = new (std::nothrow) ZndUtils::SimpleSemaphore(slots, slots);
  if (count > kBuiltinSlots) {
    pool.buffers = static_cast<unsigned char**>(std::calloc(slots, sizeof(unsigned char*)));
    pool.infos = static_cast<RCOMPRESSINFO**>(std::calloc(slots, sizeof(RCOMPRESSINFO*)));
  }
  if (pool.slotSemaphore == nullptr || pool.secondSemaphore == nullptr || pool.buffers == nullptr ||
      pool.infos == nullptr) {
    if (pool.buffers == nullptr) pool.buffers = pool.builtinBuffers;
    if (pool.infos == nullptr) pool.infos = pool.builtinInfos;
    FreePoolLocked(pool);
    return 0;
  }

  pool.ready = true;
  for (int32_t i = count - 1; i >= 0; --i) {
    pool.buffers[i] =
        slotSize != 0 ? static_cast<unsigned char*>(std::calloc(slotSize, 1)) : nullptr;
    pool.infos[i] = RIPCompressionInit();
    if (pool.buffers[i] == nullptr || pool.infos[i] == nullptr) pool.ready = false;
  }
  pool.built = true;
  if (!pool.ready) FreePoolLocked(pool);
  return pool.ready ? 1 : 0;
}

void FreeCompressionPool() {
  RCOMPRESSPOOL& pool = Pool();
  WCriticalSectionGuard guard(pool.lock);
  if (pool.minimumSlotSize != 0) return;  // a running tile manager still examines tiles
  DrainPoolLocked(pool);
  FreePoolLocked(pool);
}

void SetCompressionPoolMinimumSlotSize(uint32_t bytes) {
  RCOMPRESSPOOL& pool = Pool();
  WCriticalSectionGuard guard(pool.lock);
  pool.minimumSlotSize = bytes;
}

CompressionPoolInfo GetCompressionPoolInfo() {
  RCOMPRESSPOOL& pool = Pool();
  WCriticalSectionGuard guard(pool.lock);
  return {pool.count, pool.slotSize, pool.ready};
}

CompressionSlot TakeCompressionSlot() {
  RCOMPRESSPOOL& pool = Pool();
  ZndUtils::SimpleSemaphore* semaphore = nullptr;
  {
    WCriticalSectionGuard guard(pool.lock);
    if (!pool.ready) return {nullptr, nullptr};
    ++pool.holders;  // keeps the semaphore alive while we wait on it
    semaphore = pool.slotSemaphore;
  }
  semaphore->wait();
  WCriticalSectionGuard guard(pool.lock);
  for (int32_t i = 0; i < pool.count; ++i) {
    if (pool.buffers[i] != nullptr) {
      const CompressionSlot slot{pool.buffers[i], pool.infos[i]};
      pool.buffers[i] = nullptr;
      pool.infos[i] = nullptr;
      return slot;
    }
  }
  return {nullptr, nullptr};  // not reached: the semaphore counts the free slots
}

void ReturnCompressionSlot(const CompressionSlot& slot) {
  if (slot.buffer == nullptr) return;
  RCOMPRESSPOOL& pool = Pool();
  WCriticalSectionGuard guard(pool.lock);
  for (int32_t i = 0; i < pool.count; ++i) {
    if (pool.buffers[i] == nullptr) {
      pool.buffers[i] = slot.buffer;
      pool.infos[i] = slot.info;
      break;
    }
  }
  pool.slotSemaphore->signal(1);
  --pool.holders;
  pool.slotsBack.notify_all();
}
