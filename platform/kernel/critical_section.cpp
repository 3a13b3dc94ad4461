#include "platform/kernel/critical_section.h"

#include <immintrin.h>

namespace {

constexpr uint32_t kFree = 0;
constexpr uint32_t kHeld = 1;
constexpr uint32_t kHeldWithWaiters = 2;

}  // namespace

void WCriticalSectionBase::TakeOwnership() noexcept {
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  recursion_.store(1, std::memory_order_relaxed);
}

// Only the owner changes the recursion count, so plain loads and stores
// suffice; the count is atomic only so that other threads may read it.
void WCriticalSectionBase::Nest() noexcept {
  recursion_.store(recursion_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

bool WCriticalSectionBase::TryLockWord() noexcept {
  uint32_t expected = kFree;
  return word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                       std::memory_order_relaxed);
}

void WCriticalSectionBase::Enter() {
  if (IsHeldByCurrentThread()) {
    Nest();
    return;
  }
  for (uint32_t spin = 0; spin < spinCount_; ++spin) {
    // Watch the word with plain reads and try it only when it looks free, so
    // spinning threads do not keep taking the cache line.
    if (word_.load(std::memory_order_relaxed) == kFree && TryLockWord()) {
      TakeOwnership();
      return;
    }
    _mm_pause();
  }
  // Block. Marking the word "with waiters" makes the holder wake us; whoever
  // takes the word this way keeps the mark, since others may still wait.
  while (word_.exchange(kHeldWithWaiters, std::memory_order_acquire) != kFree) {
    word_.wait(kHeldWithWaiters, std::memory_order_relaxed);
  }
  TakeOwnership();
}

bool WCriticalSectionBase::TryEnter() {
  if (IsHeldByCurrentThread()) {
    Nest();
    return true;
  }
  if (!TryLockWord()) return false;
  TakeOwnership();
  return true;
}

void WCriticalSectionBase::Leave() {
  assert(IsHeldByCurrentThread());
  const uint32_t left = recursion_.load(std::memory_order_relaxed) - 1;
  recursion_.store(left, std::memory_order_relaxed);
  if (left != 0) return;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  if (word_.exchange(kFree, std::memory_order_release) == kHeldWithWaiters) word_.notify_one();
}
