// Recursive spin-then-block critical sections.
//
// A critical section may be entered again by the thread that holds it; it is
// released when every enter has been matched by a leave. Entering first tries
// to take the lock a bounded number of times with a pause between attempts
// (cheap for the short holds of the tile manager and the pools) and only then
// blocks in the kernel.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <thread>

// The section itself: a lock word, an owner thread and a recursion count.
// The lock word is 0 when free, 1 when held and 2 when held while other
// threads may be blocked on it, so leaving wakes a thread only when one may
// be waiting.
class WCriticalSectionBase {
 public:
  // Try-locks made before a contended enter blocks.
  static constexpr uint32_t kDefaultSpinCount = 4000;

  explicit WCriticalSectionBase(uint32_t spinCount = kDefaultSpinCount) noexcept
      : spinCount_(spinCount) {}
  ~WCriticalSectionBase() { assert(recursion_.load(std::memory_order_relaxed) == 0); }

  WCriticalSectionBase(const WCriticalSectionBase&) = delete;
  WCriticalSectionBase& operator=(const WCriticalSectionBase&) = delete;

  // Takes the section, waiting for it when another thread holds it.
  void Enter();
  // Takes the section only when that needs no waiting; true when it is held.
  bool TryEnter();
  // Gives back one hold of the calling thread.
  void Leave();

  // True when the calling thread holds the section.
  bool IsHeldByCurrentThread() const noexcept {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

  // BasicLockable / Lockable spelling, so std::scoped_lock and
  // std::condition_variable_any can work with a section.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 protected:
  // Number of enters not yet matched by a leave (0 while free).
  uint32_t Recursion() const noexcept { return recursion_.load(std::memory_order_relaxed); }

 private:
  void TakeOwnership() noexcept;
  void Nest() noexcept;
  bool TryLockWord() noexcept;

  std::atomic<uint32_t> word_{0};
  std::atomic<std::thread::id> owner_{};
  std::atomic<uint32_t> recursion_{0};
  const uint32_t spinCount_;
};

// The library's ordinary critical section (spin count 4000).
class WCriticalSection : public WCriticalSectionBase {
 public:
  WCriticalSection() noexcept : WCriticalSectionBase(kDefaultSpinCount) {}
};

// A critical section that reports how many times it is held. The count rises
// after each enter and falls before each leave, so the holder reads its own
// nesting depth. Code that releases the section to wait for something must
// hold it exactly once: releasing a nested hold would not free it.
class WCountedCriticalSection : public WCriticalSection {
 public:
  uint32_t HeldCount() const noexcept { return Recursion(); }

  // True when the calling thread holds the section exactly once.
  bool IsHeldOnceByCurrentThread() const noexcept {
    return IsHeldByCurrentThread() && HeldCount() == 1;
  }
};

// Debug checks for the places that must (or must not) hold a section.
#define QMKRIP_ASSERT_HELD(section) assert((section).IsHeldByCurrentThread())
#define QMKRIP_ASSERT_HELD_ONCE(section) assert((section).IsHeldOnceByCurrentThread())

// Holds a section for the lifetime of the guard.
class WCriticalSectionGuard {
 public:
  explicit WCriticalSectionGuard(WCriticalSectionBase& section) : section_(section) {
    section_.Enter();
  }
  ~WCriticalSectionGuard() { section_.Leave(); }

  WCriticalSectionGuard(const WCriticalSectionGuard&) = delete;
  WCriticalSectionGuard& operator=(const WCriticalSectionGuard&) = delete;

 private:
  WCriticalSectionBase& section_;
};
