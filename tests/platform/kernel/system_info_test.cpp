/*
 * Compares the reported processor count with the affinity mask that the scheduler returns, first
 * for the mask as it stands and then for a thread pinned to one processor.
 */
#include "platform/kernel/system_info.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "platform/zndutils/zndutils.h"

namespace {

uint32_t AffinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  return static_cast<uint32_t>(CPU_COUNT(&set));
}

TEST(SystemInfo, ProcessorCountIsTheAffinityCount) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_EQ(info.dwNumberOfProcessors, AffinityCount());
  EXPECT_EQ(ZndUtils::StdThread::GetCapConcurrency(), AffinityCount());
  GetSystemInfo(nullptr);  // ignored
}

TEST(SystemInfo, FollowsARestrictedAffinityMask) {
  // Pin a helper thread to one processor of the mask; the count follows it.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &set)) ++cpu;
  uint32_t pinnedCount = 0;
  unsigned int pinnedConcurrency = 0;
  // Passing 0 to sched_setaffinity changes the calling thread, so the pinning ends with this
  // helper. If it is refused, both counts stay 0 and the checks after the join fail.
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0) return;
    pinnedCount = GetAffinityProcessorCount();
    pinnedConcurrency = ZndUtils::StdThread::GetCapConcurrency();
  });
  pinned.join();
  EXPECT_EQ(pinnedCount, 1u);
  EXPECT_EQ(pinnedConcurrency, 1u);
}

}  // namespace
