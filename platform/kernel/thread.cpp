/*
 * Starts threads that wait at a gate, and keeps a shared count of them and a priority value per
 * thread. A start consults the injected failures, raises the count and then creates the thread;
 * the count falls after the entry returns, or at once when creation fails. A thread never resumed
 * stays counted and blocks Join.
 */
#include "platform/kernel/thread.h"

#include <atomic>
#include <mutex>
#include <new>
#include <system_error>

namespace {

thread_local int currentPriority = kThreadPriorityNormal;

std::atomic<int>& LiveThreads() {
  static std::atomic<int> count{0};
  return count;
}

// Injected start failures: after `successesLeft` more starts, `failuresLeft`
// starts fail.
struct InjectedFailures {
  std::mutex mutex;
  int successesLeft = 0;
  int failuresLeft = 0;
};

InjectedFailures& Injected() {
  static InjectedFailures injected;
  return injected;
}

// After FailThreadStarts(2, 1) the first start passes, the next two fail and later ones pass
// again.
bool TakeInjectedFailure() noexcept {
  InjectedFailures& injected = Injected();
  std::lock_guard lock(injected.mutex);
  if (injected.failuresLeft == 0) return false;
  if (injected.successesLeft > 0) {
    --injected.successesLeft;
    return false;
  }
  --injected.failuresLeft;
  return true;
}

}  // namespace

int GetCurrentThreadPriority() noexcept { return currentPriority; }

void SetCurrentThreadPriority(int priority) noexcept { currentPriority = priority; }

bool WThread::StartSuspended(Entry entry, void* argument) noexcept {
  // The joinable test comes first, so a refused second start uses up no injected failure.
  if (thread_.joinable() || TakeInjectedFailure()) return false;
  LiveThreads().fetch_add(1, std::memory_order_relaxed);
  try {
    // The object outlives its thread (it is joined before it goes).
    thread_ = std::thread([this, entry, argument] {
      gate_.wait();
      entry(argument);
      // Pairs with the acquire load in GetLiveThreadCount: a reader that sees the lowered count
      // also sees what entry wrote.
      LiveThreads().fetch_sub(1, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    LiveThreads().fetch_sub(1, std::memory_order_relaxed);
    return false;
  } catch (const std::bad_alloc&) {
    LiveThreads().fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void WThread::Join() noexcept {
  if (thread_.joinable()) thread_.join();
}

int GetLiveThreadCount() noexcept { return LiveThreads().load(std::memory_order_acquire); }

void FailThreadStarts(int count, int afterSuccesses) noexcept {
  InjectedFailures& injected = Injected();
  std::lock_guard lock(injected.mutex);
  injected.failuresLeft = count > 0 ? count : 0;
  injected.successesLeft = afterSuccesses > 0 ? afterSuccesses : 0;
}
