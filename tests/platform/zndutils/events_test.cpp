/*
 * Exercises the event and the semaphore with real threads as well as with zero-timeout polls,
 * which read the state without blocking. Worker threads report through atomic counters, and the
 * test thread polls those with a time limit before it acts. To show that a thread stays blocked,
 * the tests sleep briefly and check that its counter has not moved, then release it and join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/zndutils/zndutils.h"

namespace {

using ZndUtils::SimpleSemaphore;
using ZndUtils::StickyEvent;
using Clock = std::chrono::steady_clock;

// Waits (bounded) until pred holds; true when it did.
template <class Pred>
bool Eventually(Pred pred) {
  // The limit turns a lost wake-up into a failed check instead of a hang. The steady clock is not
  // affected by changes of the system time.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Two threads blocked in event.wait(), counting those that got in and those
// released.
struct Waiters {
  std::atomic<int> waiting{0};
  std::atomic<int> released{0};
  // Join has to run before this goes out of scope, since destroying a joinable std::thread ends
  // the program. The event must outlive the threads, which hold a reference to it.
  std::vector<std::thread> threads;

  explicit Waiters(StickyEvent& event) {
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([this, &event] {
        // Counted just before the wait, so a count of 2 means that both threads have reached it,
        // not that they are already asleep.
        ++waiting;
        event.wait();
        ++released;
      });
    }
  }
  void Join() {
    for (std::thread& t : threads) t.join();
  }
};

TEST(StickyEvent, ManualResetReleasesEveryWaiterAndStaysSet) {
  StickyEvent event(true, false);
  EXPECT_TRUE(event.is_valid());
  Waiters waiters(event);
  ASSERT_TRUE(Eventually([&] { return waiters.waiting == 2; }));
  EXPECT_EQ(waiters.released.load(), 0);
  event.set();
  waiters.Join();
  EXPECT_EQ(waiters.released.load(), 2);

  event.wait();  // still set: returns at once
  EXPECT_TRUE(event.wait_for(0));

  event.reset();
  const auto start = Clock::now();
  EXPECT_FALSE(event.wait_for(50));
  // The start was taken before the call, so an early return, for example after a spurious wake-up,
  // would show as less than 50 ms.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_FALSE(event.wait_for(0));
}

TEST(StickyEvent, AutoResetReleasesOneWaiterPerSet) {
  StickyEvent event(false, false);
  Waiters waiters(event);
  ASSERT_TRUE(Eventually([&] { return waiters.waiting == 2; }));
  event.set();
  // At least one, not exactly one: if a single set released both threads, the exact check after
  // the pause would report it.
  ASSERT_TRUE(Eventually([&] { return waiters.released >= 1; }));
  // The other waiter stays blocked: the set was consumed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(waiters.released.load(), 1);
  event.set();
  waiters.Join();
  EXPECT_EQ(waiters.released.load(), 2);
  EXPECT_FALSE(event.wait_for(0));  // both sets consumed
}

TEST(StickyEvent, AutoResetSetBeforeTheWaitIsConsumedOnce) {
  StickyEvent event(false, false);
  event.set();
  event.set();  // a set event stays set once
  // Two sets without a wait in between release one wait. The event keeps a state and not a count,
  // unlike the semaphore.
  EXPECT_TRUE(event.wait_for(0));
  EXPECT_FALSE(event.wait_for(0));
}

TEST(StickyEvent, InitiallySetEventDoesNotBlock) {
  // The first argument chooses manual reset, the second the initial state. A wait leaves the
  // manual event set but uses up the automatic one.
  StickyEvent manual(true, true);
  manual.wait();
  EXPECT_TRUE(manual.wait_for(0));
  StickyEvent automatic(false, true);
  automatic.wait();
  EXPECT_FALSE(automatic.wait_for(0));
}

TEST(StickyEvent, TimedWaitIsWokenBySet) {
  StickyEvent event(true, false);
  std::atomic<bool> result{false};
  // The set may come before or after the wait begins. As the event resets manually it stays set,
  // so both orders give true long before the 60 seconds are over.
  std::thread waiter([&] { result = event.wait_for(60000); });
  event.set();
  waiter.join();
  EXPECT_TRUE(result.load());
}

TEST(SimpleSemaphore, BlocksWhenTheCountIsUsedUp) {
  // Initial count 2, maximum 2: two waits pass and the third blocks until a signal.
  SimpleSemaphore semaphore(2, 2);
  semaphore.wait();
  semaphore.wait();
  std::atomic<bool> started{false};
  std::atomic<bool> passed{false};
  std::thread third([&] {
    started = true;
    semaphore.wait();
    passed = true;
  });
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(passed.load());
  EXPECT_TRUE(semaphore.signal(1));
  third.join();
  EXPECT_TRUE(passed.load());
}

TEST(SimpleSemaphore, SignalBeyondTheMaximumIsRefused) {
  SimpleSemaphore semaphore(1, 2);
  EXPECT_FALSE(semaphore.signal(2));  // would make 3
  // Succeeds only if the refused signal added nothing: 1 + 1 = 2 is just within the maximum.
  EXPECT_TRUE(semaphore.signal(1));
  EXPECT_FALSE(semaphore.signal(1));
  semaphore.wait();
  semaphore.wait();
  // Two waits brought the count from 2 to 0, so adding 2 is allowed again.
  EXPECT_TRUE(semaphore.signal(2));
}

TEST(SimpleSemaphore, InitialCountIsCappedAtTheMaximum) {
  SimpleSemaphore semaphore(5, 1);
  EXPECT_FALSE(semaphore.signal(1));  // already at the maximum of 1
  semaphore.wait();
  EXPECT_TRUE(semaphore.signal(1));
}

}  // namespace
