// The allocation helpers and their failure seam.
#include "core/alloc/alloc.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

// Puts a gate in front of malloc and calloc that tests can close. FailAllocations sets both
// counters under the mutex and arms the flag; Allowed then uses up the successes first, refuses
// until the failures are spent, and disarms itself.
struct InjectedFailures {
  std::mutex mutex;
  std::atomic<bool> armed{false};  // read without the lock on every allocation
  int failuresLeft = 0;
  int successesLeft = 0;
};

// A local static is built on first use, so allocations made during static initialisation work too.
InjectedFailures& Injected() {
  static InjectedFailures injected;
  return injected;
}

}  // namespace

namespace rip_alloc_detail {

bool Allowed() noexcept {
  InjectedFailures& injected = Injected();
  if (!injected.armed.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(injected.mutex);
  // Another thread may have taken the last failure between the flag test and the lock.
  if (injected.failuresLeft == 0) return true;
  if (injected.successesLeft > 0) {
    --injected.successesLeft;
    return true;
  }
  if (--injected.failuresLeft == 0) injected.armed.store(false, std::memory_order_release);
  return false;
}

}  // namespace rip_alloc_detail

void* RipMalloc(size_t bytes) noexcept {
  return rip_alloc_detail::Allowed() ? std::malloc(bytes) : nullptr;
}

void* RipCalloc(size_t count, size_t bytes) noexcept {
  return rip_alloc_detail::Allowed() ? std::calloc(count, bytes) : nullptr;
}

void FailAllocations(int count, int afterSuccesses) noexcept {
  InjectedFailures& injected = Injected();
  std::lock_guard lock(injected.mutex);
  injected.failuresLeft = count > 0 ? count : 0;
  injected.successesLeft = afterSuccesses > 0 ? afterSuccesses : 0;
  // Set last, so a thread that sees the flag finds the counters ready.
  injected.armed.store(injected.failuresLeft > 0, std::memory_order_release);
}

int PendingAllocationFailures() noexcept {
  InjectedFailures& injected = Injected();
  std::lock_guard lock(injected.mutex);
  return injected.failuresLeft;
}
