/*
 * Checks that a critical section can be entered repeatedly by its holder, shuts out other threads
 * until the last leave, and lets a blocked thread in afterwards. The counted variant exposes its
 * nesting depth, which the tests compare after enters and leaves. Exclusion is probed from a
 * second thread, and finally by many threads adding to an unguarded counter.
 */
#include "platform/kernel/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A try from the holding thread would succeed by nesting, so the probe needs its own thread. That
// thread also does the leave, and the join makes entered safe to read.
bool TryEnterFromOtherThread(WCriticalSectionBase& section) {
  bool entered = false;
  std::thread other([&] {
    entered = section.TryEnter();
    if (entered) section.Leave();
  });
  other.join();
  return entered;
}

TEST(CriticalSection, RecursiveHoldsAreCountedAndExcludeOtherThreads) {
  WCountedCriticalSection section;
  EXPECT_EQ(section.HeldCount(), 0u);
  EXPECT_TRUE(TryEnterFromOtherThread(section));

  section.Enter();
  section.Enter();  // the holder enters again without blocking
  EXPECT_EQ(section.HeldCount(), 2u);
  EXPECT_TRUE(section.IsHeldByCurrentThread());
  EXPECT_FALSE(section.IsHeldOnceByCurrentThread());
  EXPECT_FALSE(TryEnterFromOtherThread(section));

  section.Leave();
  EXPECT_EQ(section.HeldCount(), 1u);
  EXPECT_TRUE(section.IsHeldOnceByCurrentThread());
  EXPECT_FALSE(TryEnterFromOtherThread(section));  // a nested leave does not release

  section.Leave();
  EXPECT_EQ(section.HeldCount(), 0u);
  EXPECT_FALSE(section.IsHeldByCurrentThread());
  EXPECT_TRUE(TryEnterFromOtherThread(section));
}

TEST(CriticalSection, TryEnterByTheHolderNests) {
  WCountedCriticalSection section;
  ASSERT_TRUE(section.TryEnter());
  ASSERT_TRUE(section.TryEnter());
  EXPECT_EQ(section.HeldCount(), 2u);
  section.Leave();
  section.Leave();
  EXPECT_TRUE(TryEnterFromOtherThread(section));
}

TEST(CriticalSection, BlockedEnterProceedsAfterTheHolderLeaves) {
  WCriticalSection section;
  std::atomic<bool> started{false};
  std::atomic<bool> entered{false};
  section.Enter();
  std::thread waiter([&] {
    started = true;
    section.Enter();
    entered = true;
    section.Leave();
  });
  while (!started) std::this_thread::yield();
  // started may be set before the waiter reaches Enter, but the check holds either way: this
  // thread still has the section, so entered cannot be true yet.
  EXPECT_FALSE(entered.load());
  section.Leave();
  waiter.join();
  EXPECT_TRUE(entered.load());
}

TEST(CriticalSection, ContendedNestedHoldsExcludeEachOther) {
  WCountedCriticalSection section;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  int64_t shared = 0;  // guarded by the section only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        WCriticalSectionGuard outer(section);
        WCriticalSectionGuard inner(section);
        EXPECT_EQ(section.HeldCount(), 2u);
        ++shared;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Without exclusion some increments could be lost, and the sum would fall short of 8 * 20000 =
  // 160000.
  EXPECT_EQ(shared, int64_t{kThreads} * kRounds);
  EXPECT_EQ(section.HeldCount(), 0u);
}

}  // namespace
