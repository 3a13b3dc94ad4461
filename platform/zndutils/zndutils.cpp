/*
 * Blocks and releases threads through events and counting semaphores, and gives a thread count
 * that a stored override can replace. State changes are made under the mutex and the notification
 * follows its release. Waiters test that state in a predicate, so a signal sent before the wait is
 * still seen and a spurious wakeup is ignored.
 */
#include "platform/zndutils/zndutils.h"

#include <atomic>
#include <chrono>

#include "platform/kernel/system_info.h"

namespace ZndUtils {

void StickyEvent::set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  // An auto-reset event releases one waiter; the one woken consumes it.
  if (manualReset_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void StickyEvent::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

void StickyEvent::Consume() noexcept {
  if (!manualReset_) signalled_ = false;
}

void StickyEvent::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return signalled_; });
  Consume();
}

bool StickyEvent::wait_for(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; })) {
    return false;
  }
  Consume();
  return true;
}

void SimpleSemaphore::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

bool SimpleSemaphore::signal(uint32_t n) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Comparing with the room left avoids the wrap that count_ + n could suffer; count_ never
    // exceeds maximum_. With a maximum of 5 and a count of 3, n of 3 is refused.
    if (n > maximum_ - count_) return false;
    count_ += n;
  }
  if (n == 1) {
    cv_.notify_one();
  } else if (n > 1) {
    cv_.notify_all();
  }
  return true;
}

namespace {
std::atomic<unsigned int> forcedCapConcurrency{0};
}  // namespace

unsigned int StdThread::GetCapConcurrency() {
  const unsigned int forced = forcedCapConcurrency.load(std::memory_order_relaxed);
  return forced != 0 ? forced : GetAffinityProcessorCount();
}

void StdThread::ForceCapConcurrency(unsigned int count) {
  forcedCapConcurrency.store(count, std::memory_order_relaxed);
}

}  // namespace ZndUtils
