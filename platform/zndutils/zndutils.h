// Utility facilities of the library's platform layer: wait events,
// semaphores, the hardware concurrency, non-owning callbacks (delegate.h),
// process singletons and a reference-count base for COM-style objects.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/zndutils/delegate.h"

namespace ZndUtils {

// A wait event. A manual-reset event stays set until reset() and releases
// every waiter; an auto-reset event is consumed by the one waiter it
// releases. Waiters are expected to check their own condition again after
// waking.
class StickyEvent {
 public:
  StickyEvent(bool manualReset, bool initiallySet) noexcept
      : manualReset_(manualReset), signalled_(initiallySet) {}
  virtual ~StickyEvent() = default;

  StickyEvent(const StickyEvent&) = delete;
  StickyEvent& operator=(const StickyEvent&) = delete;

  void set();
  void reset();
  // Blocks until the event is set.
  void wait();
  // Waits at most `milliseconds`; true when the event was set, false when
  // the time ran out. 0 polls.
  bool wait_for(uint32_t milliseconds);
  // Always true: the event needs no resource that can fail to be made.
  bool is_valid() const noexcept { return true; }

 private:
  // Called with the mutex held once the event is seen set.
  void Consume() noexcept;

  std::mutex mutex_;
  std::condition_variable cv_;
  const bool manualReset_;
  bool signalled_;
};

// A counting semaphore with a maximum count.
class SimpleSemaphore {
 public:
  // An initial count above the maximum is lowered to the maximum.
  SimpleSemaphore(uint32_t initial, uint32_t maximum) noexcept
      : count_(initial < maximum ? initial : maximum), maximum_(maximum) {}
  virtual ~SimpleSemaphore() = default;

  SimpleSemaphore(const SimpleSemaphore&) = delete;
  SimpleSemaphore& operator=(const SimpleSemaphore&) = delete;

  // Blocks until a count is available and takes it.
  void wait();
  // Gives back n counts; false (and nothing changes) when that would exceed
  // the maximum.
  bool signal(uint32_t n = 1);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint32_t count_;
  const uint32_t maximum_;
};

struct StdThread {
  // Number of threads the machine runs at once for this process: the
  // processors of the affinity mask, at least 1; or the forced count.
  static unsigned int GetCapConcurrency();
  // Tests only: makes GetCapConcurrency return `count` (0 restores the
  // processor count), so thread splits can be checked on any machine.
  static void ForceCapConcurrency(unsigned int count);
};

// One process-wide instance of T per tag N, made on first use.
template <class T, int N>
struct Singleton {
  static T& GetInstance() {
    static T instance;
    return instance;
  }
};

// Reference counting for an object `Obj` implementing the COM-style
// interface `Iface` (which declares AddRef and Release). The count starts at
// 1 for the creator; the object deletes itself through its virtual destructor
// when the count reaches 0.
template <class Obj, class Iface>
class refcount_helper : public Iface {
 public:
  uint32_t AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

  uint32_t Release() override {
    const uint32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  refcount_helper() noexcept = default;
  virtual ~refcount_helper() = default;

 private:
  std::atomic<uint32_t> count_{1};
};

}  // namespace ZndUtils
