// Multi-threading manager: results, scheduling limits, progress, cancellation,
// nesting, idle workers and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/mt/cpu_count.h"
#include "core/mt/mt_manager.h"
#include "platform/kernel/thread.h"
#include "qmkrip/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

// Spins (with short sleeps) until `done` holds or two seconds have passed.
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  // The condition is tested before the clock, so one that already holds returns true without
  // sleeping. On a timeout the result is false, which lets a task report failure where it would
  // otherwise hang.
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Each test runs against a fresh manager that believes it has 4 processors.
class MTManagerTest : public ::testing::Test {
 protected:
  // The count is forced before the manager starts, because the manager takes its own count then
  // and keeps it, as the last test shows.
  void SetUp() override {
    SetForcedCPUCount(4);
    ASSERT_EQ(MTInitializeMTMgr(nullptr), 0);
  }
  // Undoes what a test may have changed, whether or not it got to its end. Shutting down once more
  // is harmless when the test has already done so, and the live thread count then shows that no
  // worker is left.
  void TearDown() override {
    FailThreadStarts(0);
    SetCurrentThreadPriority(kThreadPriorityNormal);
    MTShutdownMTMgr();
    SetForcedCPUCount(0);
    EXPECT_EQ(GetLiveThreadCount(), 0);
  }
};

int ReturnZero(const MTTASKFNDATA*) { return 0; }

// Task data: the result of each task, indexed by task.
int ReturnFromTable(const MTTASKFNDATA* task) {
  // The table must have an entry for each task. Tasks only read it, so they can do so at the same
  // time without a lock.
  return static_cast<const int*>(task->data)[task->index];
}

TEST(MTManagerNoManager, RunsNothingAndShutdownIsHarmless) {
  EXPECT_EQ(MTRunTasks(2, ReturnZero, nullptr, nullptr, 0, nullptr, 0), MT_RESULT_NO_MANAGER);
  // No task, no function and unknown flags still give the missing manager as the result, so that
  // check comes before the arguments are looked at.
  EXPECT_EQ(MTRunTasks(0, nullptr, nullptr, nullptr, 0, nullptr, 99), MT_RESULT_NO_MANAGER);
  EXPECT_EQ(MTShutdownMTMgr(), 1);
  // Without a task record the answer is to stop, and aborting does nothing.
  EXPECT_EQ(MTShouldAbort(nullptr), 1);
  MTAbortTasks(nullptr);
}

TEST_F(MTManagerTest, InvalidArgumentsRunNothing) {
  std::atomic<int> ran{0};
  // The lambda captures nothing, so that it converts to a plain function pointer. The counter
  // reaches it through the task data.
  auto count = [](const MTTASKFNDATA* t) {
    ++*static_cast<std::atomic<int>*>(t->data);
    return 0;
  };
  struct Case {
    int count;
    MTTASKPROC task;
    RIPULong flags;
  } cases[] = {{0, count, 0}, {-3, count, 0}, {4, nullptr, 0},        {4, count, 6},
               {4, count, 8}, {1, count, 6},  {4, count, 0x80000000u}};
  // The case with one task and flags 6 shows that flags are checked even where a single task would
  // not use them.
  for (const Case& c : cases) {
    EXPECT_EQ(MTRunTasks(c.count, c.task, &ran, nullptr, 0, nullptr, c.flags),
              MT_RESULT_INVALID_ARGS)
        << c.count << " tasks, flags " << c.flags;
  }
  // The gap is in the middle, so running tasks until the null function turned up would leave a
  // count above zero.
  const MTTASKINFO withHole[3] = {{count, &ran, 1}, {nullptr, &ran, 1}, {count, &ran, 1}};
  EXPECT_EQ(MTRunTasksEx(3, withHole, nullptr, 0, 0), MT_RESULT_INVALID_ARGS);
  EXPECT_EQ(MTRunTasksEx(3, nullptr, nullptr, 0, 0), MT_RESULT_INVALID_ARGS);
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(MTManagerTest, ResultCombinesTaskResults) {
  // A 1 from any task means cancelled and outranks failure, whichever comes first; any other
  // nonzero value means failed. In the serial run of {2, 1} the second task has to run for the
  // result to be cancelled, so a failed task does not stop those after it.
  struct Case {
    std::vector<int> results;
    int expected;
  } cases[] = {
      {{0, 0, 0, 0}, MT_RESULT_OK},  {{5}, MT_RESULT_FAILED},
      {{1}, MT_RESULT_CANCELLED},    {{2, 1}, MT_RESULT_CANCELLED},
      {{1, 2}, MT_RESULT_CANCELLED}, {{0, 2, 0}, MT_RESULT_FAILED},
      {{0, -1}, MT_RESULT_FAILED},   {{0, 0, 7, 0, 0, 0}, MT_RESULT_FAILED},
  };
  for (const Case& c : cases) {
    for (const RIPULong flags :
         {RIPULong{0}, RIPULong{MT_FLAG_SERIAL}, RIPULong{MT_FLAG_INTERLEAVED}}) {
      EXPECT_EQ(MTRunTasks(static_cast<int>(c.results.size()), ReturnFromTable,
                           const_cast<int*>(c.results.data()), nullptr, 0, nullptr, flags),
                c.expected)
          << "first result " << c.results[0] << ", flags " << flags;
    }
  }
}

TEST_F(MTManagerTest, SingleTaskRunsOnCallerWithItsOwnProgress) {
  struct Data {
    WThreadId thread;
    int reportResult = -1;
  } data;
  // Static, because neither the callback nor the task can capture anything. It outlives the test
  // body and is therefore cleared first.
  static std::vector<std::pair<unsigned, unsigned>> reports;
  reports.clear();
  auto task = [](const MTTASKFNDATA* t) {
    auto* d = static_cast<Data*>(t->data);
    d->thread = GetCurrentWThreadId();
    t->progress(3, 10, t->progressData);
    t->progress(2, 10, t->progressData);                     // never goes back
    d->reportResult = t->progress(20, 10, t->progressData);  // done is limited to total
    return 0;
  };
  auto callback = [](unsigned position, unsigned total, unsigned long long) {
    reports.emplace_back(position, total);
    return 1;
  };
  // With one task the flags are ignored: even one-thread-per-task runs on the caller.
  EXPECT_EQ(MTRunTasks(1, task, &data, callback, 0, nullptr, MT_FLAG_THREAD_PER_TASK), 0);
  EXPECT_EQ(data.thread, GetCurrentWThreadId());
  EXPECT_EQ(data.reportResult, 1);
  // No worker was started, although the flag asks for a thread per task.
  EXPECT_EQ(MTGetWorkerCount(), 0);
  // A lone task's own total of 10 is passed on unscaled. The report of 2 is raised to the earlier
  // 3, and 20 is cut to 10.
  const std::vector<std::pair<unsigned, unsigned>> expected = {{3, 10}, {3, 10}, {10, 10}};
  EXPECT_EQ(reports, expected);
}

// Counts the tasks running at once; each waits until `target` tasks have
// started, so that every thread the group gets is busy at the same time.
struct Concurrency {
  // `started` only grows while `running` falls again, so once the target is reached later tasks no
  // longer wait. If too few threads serve the group, each wait ends at its time limit and
  // `highest` stays below the target.
  int target;
  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::atomic<int> highest{0};
};

int MeasureConcurrency(const MTTASKFNDATA* t) {
  auto* c = static_cast<Concurrency*>(t->data);
  const int now = ++c->running;
  int seen = c->highest.load();
  // A failed exchange reloads `seen`, so the maximum can only rise. If this task has 3 and another
  // thread stores 4 in between, the exchange fails, `seen` becomes 4 and the loop ends.
  while (now > seen && !c->highest.compare_exchange_weak(seen, now)) {}
  ++c->started;
  WaitUntil([&] { return c->started.load() >= c->target; });
  // The task stays counted a little longer, so that one task too many running beside it would show
  // in `highest`.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  --c->running;
  return 0;
}

TEST_F(MTManagerTest, LimitsTasksRunningAtOnce) {
  struct Case {
    RIPULong flags;
    int expected;  // threads serving 8 tasks on 4 processors
  } cases[] = {{0, 4}, {MT_FLAG_INTERLEAVED, 8}, {MT_FLAG_SERIAL, 1}};
  for (const Case& c : cases) {
    // The target is the expected number of threads. With flags 0, four tasks hold until all four
    // have started: fewer threads would leave the maximum below 4, and a fifth running task would
    // raise it to 5.
    Concurrency measure{c.expected};
    EXPECT_EQ(MTRunTasks(8, MeasureConcurrency, &measure, nullptr, 0, nullptr, c.flags), 0);
    EXPECT_EQ(measure.highest.load(), c.expected) << "flags " << c.flags;
    EXPECT_EQ(measure.started.load(), 8);
  }
}

TEST_F(MTManagerTest, ThreadPerTaskGivesEveryTaskItsOwnThread) {
  // Every task waits for all the others: only a thread per task can finish.
  std::atomic<int> arrived{0};
  auto task = [](const MTTASKFNDATA* t) {
    auto* a = static_cast<std::atomic<int>*>(t->data);
    ++*a;
    // With only four threads, three of the seven tasks could not start while the others wait. The
    // waits would time out and the group would fail.
    return WaitUntil([&] { return a->load() == t->count; }) ? 0 : 2;
  };
  EXPECT_EQ(MTRunTasks(7, task, &arrived, nullptr, 0, nullptr, MT_FLAG_THREAD_PER_TASK), 0);
}

TEST_F(MTManagerTest, ProgressIsWeighted) {
  static std::vector<unsigned> positions;
  positions.clear();
  static size_t reportsAfterFirstTask = 0;
  auto task = [](const MTTASKFNDATA* t) {
    // Each task reports eleven times, from 0 to 10 inclusive, which makes the 22 reports expected
    // below.
    for (unsigned done = 0; done <= 10; ++done) t->progress(done, 10, t->progressData);
    // The serial flag makes task 0 finish before task 1 starts, so the size at this point marks
    // the border between their reports.
    if (t->index == 0) reportsAfterFirstTask = positions.size();
    return 0;
  };
  auto callback = [](unsigned position, unsigned total, unsigned long long data) {
    EXPECT_EQ(total, 100u);
    EXPECT_EQ(data, 77u);
    positions.push_back(position);
    return 1;
  };
  // The weights add up to 4, so the first task ends at 1/4 of 100 = 25 and the second covers 25 to
  // 100.
  const RIPULong weights[2] = {1, 3};
  ASSERT_EQ(MTRunTasks(2, task, nullptr, callback, 77, weights, MT_FLAG_SERIAL), 0);
  ASSERT_EQ(positions.size(), 22u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  // The first task carries a quarter of the weight.
  EXPECT_EQ(positions[reportsAfterFirstTask - 1], 25u);
  EXPECT_EQ(positions.back(), 100u);
}

TEST_F(MTManagerTest, CallbackReturningZeroCancels) {
  // Tasks run by the caller report through the callback at once.
  static std::atomic<int> ran;
  ran = 0;
  auto task = [](const MTTASKFNDATA* t) {
    ++ran;
    // Task 0 reports nothing, so the callback is first asked here. Its 0 comes straight back to
    // the task, and tasks 2 to 4 never start. The group counts as cancelled although both tasks
    // that ran return 0.
    if (t->index == 1) { EXPECT_EQ(t->progress(1, 2, t->progressData), 0); }
    return 0;
  };
  auto stop = [](unsigned, unsigned, unsigned long long) { return 0; };
  EXPECT_EQ(MTRunTasks(5, task, nullptr, stop, 0, nullptr, MT_FLAG_SERIAL), MT_RESULT_CANCELLED);
  EXPECT_EQ(ran.load(), 2);
}

TEST_F(MTManagerTest, WaitingCallerReportsAndCancels) {
  // The caller finishes its own task at once and then waits for the worker's,
  // reporting every 250 ms; the worker's reports never reach the callback.
  struct Data {
    // Set when the object is built on the test's thread, before any task can compare against it.
    WThreadId caller = GetCurrentWThreadId();
    std::atomic<int> callbackCalls{0};
    std::atomic<bool> callbackOffCaller{false};
  };
  static Data* data;
  Data d;
  data = &d;
  auto task = [](const MTTASKFNDATA* t) {
    // The caller's task ends at once, which leaves the caller waiting for the worker.
    if (GetCurrentWThreadId() == data->caller) return 0;
    unsigned done = 0;
    // The worker's progress call returns 0 only after the waiting caller has asked the callback.
    // The five seconds leave ample room for the 250 ms interval, and a timeout would give 2.
    const bool stopped =
        WaitUntil([&] { return t->progress(++done % 100, 100, t->progressData) == 0; },
                  std::chrono::seconds(5));
    return stopped ? 0 : 2;
  };
  auto callback = [](unsigned position, unsigned total, unsigned long long) {
    EXPECT_LE(position, total);
    if (GetCurrentWThreadId() != data->caller) data->callbackOffCaller = true;
    ++data->callbackCalls;
    return 0;
  };
  EXPECT_EQ(MTRunTasks(2, task, nullptr, callback, 0, nullptr, 0), MT_RESULT_CANCELLED);
  // Once cancelled, the group does not ask the callback again while the worker winds down.
  EXPECT_EQ(d.callbackCalls.load(), 1);
  EXPECT_FALSE(d.callbackOffCaller.load());
}

TEST_F(MTManagerTest, AbortTasksStopsTasksNotYetStarted) {
  // A task that aborts and returns 0 still makes the group fail, because three tasks never ran.
  // Returning 1 turns the same stop into a cancellation.
  struct Case {
    int firstResult;
    int expected;
  } cases[] = {{0, MT_RESULT_FAILED}, {1, MT_RESULT_CANCELLED}};
  for (const Case& c : cases) {
    struct Data {
      int firstResult;
      std::atomic<int> ran{0};
      // The value -1 is neither answer of MTShouldAbort, so a field that was never written would
      // be noticed.
      int abortBefore = -1, abortAfter = -1;
    } d{c.firstResult};
    auto task = [](const MTTASKFNDATA* t) {
      auto* data = static_cast<Data*>(t->data);
      ++data->ran;
      data->abortBefore = MTShouldAbort(t);
      MTAbortTasks(t);
      data->abortAfter = MTShouldAbort(t);
      return data->firstResult;
    };
    EXPECT_EQ(MTRunTasks(4, task, &d, nullptr, 0, nullptr, MT_FLAG_SERIAL), c.expected);
    EXPECT_EQ(d.ran.load(), 1);
    EXPECT_EQ(d.abortBefore, 0);
    EXPECT_EQ(d.abortAfter, 1);
  }
}

TEST_F(MTManagerTest, NestedGroupsRunOnTheirCallerAndFreeWorkers) {
  struct Data {
    std::atomic<int> innerRuns{0};
    std::atomic<int> innerOffCaller{0};
    int innerResult = 0;
    // Each outer task writes its own slot, chosen by index. The starting -1 is none of the results
    // tried below.
    std::atomic<int> innerResults[2] = {-1, -1};
  } d;
  auto inner = [](const MTTASKFNDATA* t) {
    auto* data = static_cast<Data*>(t->data);
    ++data->innerRuns;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return data->innerResult;
  };
  // A serial inner group runs entirely on the outer task's thread.
  auto serialInner = [](const MTTASKFNDATA* t) {
    auto* self = static_cast<std::pair<Data*, WThreadId>*>(t->data);
    if (GetCurrentWThreadId() != self->second) ++self->first->innerOffCaller;
    return 0;
  };
  // The outer task captures nothing and so cannot name the local lambdas. It reaches them through
  // these static pointers.
  static MTTASKPROC innerTask;
  static MTTASKPROC serialTask;
  innerTask = inner;
  serialTask = serialInner;
  auto outer = [](const MTTASKFNDATA* t) {
    auto* data = static_cast<Data*>(t->data);
    // The inner result is stored but not returned, so the outer group succeeds even when the inner
    // one was cancelled or failed.
    data->innerResults[t->index] = MTRunTasks(4, innerTask, data, nullptr, 0, nullptr, 0);
    // The pair can live on this stack frame because the nested call returns only after its tasks
    // are done.
    std::pair<Data*, WThreadId> self{data, GetCurrentWThreadId()};
    return MTRunTasks(3, serialTask, &self, nullptr, 0, nullptr, MT_FLAG_SERIAL);
  };
  for (const int innerResult : {0, 1, 2}) {
    d.innerResult = innerResult;
    d.innerRuns = 0;
    EXPECT_EQ(MTRunTasks(2, outer, &d, nullptr, 0, nullptr, 0), 0);
    // Two outer tasks with four inner ones each make 8. The number is the same for results 1 and
    // 2, so a task's result does not keep its siblings from running.
    EXPECT_EQ(d.innerRuns.load(), 8);
    EXPECT_EQ(d.innerResults[0].load(), innerResult);
    EXPECT_EQ(d.innerResults[1].load(), innerResult);
  }
  EXPECT_EQ(d.innerOffCaller.load(), 0);
}

TEST_F(MTManagerTest, WorkersTakeTheCallersPriority) {
  struct Data {
    Concurrency measure{4};
    std::mutex mutex;
    std::vector<int> priorities;
  };
  auto task = [](const MTTASKFNDATA* t) {
    auto* data = static_cast<Data*>(t->data);
    {
      // The lock ends with this block, before the wait for the other tasks. Held any longer, it
      // would keep them from starting their count and the wait would run into its time limit.
      std::lock_guard lock(data->mutex);
      data->priorities.push_back(GetCurrentThreadPriority());
    }
    // A copy of the task record with only the data pointer changed lets MeasureConcurrency run on
    // the embedded counters.
    MTTASKFNDATA measured = *t;
    measured.data = &data->measure;
    return MeasureConcurrency(&measured);
  };
  // The second round can meet workers left idle by the first, so the priority has to be applied
  // for each group and not just when a thread is created.
  for (const int priority : {2, -1}) {
    Data d;
    SetCurrentThreadPriority(priority);
    EXPECT_EQ(MTRunTasks(4, task, &d, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(d.measure.highest.load(), 4);  // three workers took part
    ASSERT_EQ(d.priorities.size(), 4u);
    for (const int p : d.priorities) EXPECT_EQ(p, priority);
  }
}

TEST_F(MTManagerTest, FailedThreadCreation) {
  static WThreadId caller;
  caller = GetCurrentWThreadId();
  std::atomic<int> offCaller{0};
  auto task = [](const MTTASKFNDATA* t) {
    // Counts only tasks that ran away from the caller, so zero means that the caller did all the
    // work.
    if (GetCurrentWThreadId() != caller) ++*static_cast<std::atomic<int>*>(t->data);
    return 0;
  };
  // Without any thread the caller runs every task itself.
  FailThreadStarts(1000);
  EXPECT_EQ(MTRunTasks(8, task, &offCaller, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(offCaller.load(), 0);
  // A group that needs a thread per task fails and runs nothing.
  std::atomic<int> ran{0};
  auto count = [](const MTTASKFNDATA* t) {
    ++*static_cast<std::atomic<int>*>(t->data);
    return 0;
  };
  EXPECT_EQ(MTRunTasks(3, count, &ran, nullptr, 0, nullptr, MT_FLAG_THREAD_PER_TASK),
            MT_RESULT_NO_THREAD);
  // The same when only the second thread fails: the first is given back.
  FailThreadStarts(1, 1);
  // The group needs all its threads before any task may run, so one failure is enough to refuse
  // it.
  EXPECT_EQ(MTRunTasks(4, count, &ran, nullptr, 0, nullptr, MT_FLAG_THREAD_PER_TASK),
            MT_RESULT_NO_THREAD);
  // One check covers both refused groups, as they share the counter.
  EXPECT_EQ(ran.load(), 0);
  // At most the one thread that did start is still there.
  EXPECT_LE(MTGetWorkerCount(), 1);
  // The thread given back serves the next group.
  FailThreadStarts(0);
  Concurrency measure{2};
  EXPECT_EQ(MTRunTasks(2, MeasureConcurrency, &measure, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(measure.highest.load(), 2);
}

TEST_F(MTManagerTest, IdleWorkersWaitAboutASecondThenEnd) {
  // Interleaved tasks are not held to the four processors, so the caller and seven workers each
  // take one of the eight.
  Concurrency measure{8};
  ASSERT_EQ(MTRunTasks(8, MeasureConcurrency, &measure, nullptr, 0, nullptr, MT_FLAG_INTERLEAVED),
            0);
  ASSERT_EQ(measure.highest.load(), 8);
  // Seven workers served the group; four of them (one per wait record) stay.
  EXPECT_EQ(MTGetWorkerCount(), 4);
  EXPECT_EQ(MTGetIdleWorkerCount(), 4);
  // The workers went idle slightly before this reading. The lower bound of 900 ms therefore allows
  // for a measured time just under a second.
  const auto idleSince = Clock::now();
  // The limit is longer than the default, to leave room for the idle second on a busy machine.
  EXPECT_TRUE(WaitUntil([] { return MTGetWorkerCount() == 0; }, std::chrono::seconds(3)));
  EXPECT_GE(Clock::now() - idleSince, std::chrono::milliseconds(900));
  EXPECT_EQ(MTGetIdleWorkerCount(), 0);
}

TEST_F(MTManagerTest, ShutdownJoinsEveryWorker) {
  Concurrency measure{4};
  ASSERT_EQ(MTRunTasks(4, MeasureConcurrency, &measure, nullptr, 0, nullptr, 0), 0);
  // The caller serves one of the four tasks, so three workers remain, all of them idle.
  EXPECT_EQ(MTGetWorkerCount(), 3);
  EXPECT_EQ(MTShutdownMTMgr(), 1);
  // Checked right after shutdown, so the idle workers were woken and joined and did not sit out
  // their waiting time.
  EXPECT_EQ(GetLiveThreadCount(), 0);
  EXPECT_EQ(MTRunTasks(2, ReturnZero, nullptr, nullptr, 0, nullptr, 0), MT_RESULT_NO_MANAGER);
}

TEST_F(MTManagerTest, ReferencesAreCounted) {
  // SetUp holds the first reference and this call adds a second. The first shutdown therefore
  // leaves the manager working, and the next one ends it.
  EXPECT_EQ(MTInitializeMTMgr(nullptr), 0);
  EXPECT_EQ(MTShutdownMTMgr(), 1);
  EXPECT_EQ(MTRunTasks(2, ReturnZero, nullptr, nullptr, 0, nullptr, 0), MT_RESULT_OK);
  EXPECT_EQ(MTShutdownMTMgr(), 1);
  EXPECT_EQ(MTRunTasks(2, ReturnZero, nullptr, nullptr, 0, nullptr, 0), MT_RESULT_NO_MANAGER);
}

TEST_F(MTManagerTest, ShutdownWhileGroupsRunAbortsThem) {
  static std::atomic<int> started;
  started = 0;
  auto task = [](const MTTASKFNDATA* t) {
    ++started;
    // A task returns 0 once it sees the abort, so a failed group is not due to the tasks' own
    // results.
    return WaitUntil([&] { return MTShouldAbort(t) == 1; }, std::chrono::seconds(5)) ? 0 : 2;
  };
  int result = -1;
  // The group blocks its caller, so it runs on a host thread while this one shuts the manager
  // down.
  std::thread host([&] { result = MTRunTasks(6, task, nullptr, nullptr, 0, nullptr, 0); });
  // Four is all that can run at once here, so shutdown meets a full group with two tasks still
  // waiting.
  ASSERT_TRUE(WaitUntil([] { return started.load() == 4; }));
  EXPECT_EQ(MTShutdownMTMgr(), 1);
  // The host thread writes `result`, so it is read only after the join.
  host.join();
  EXPECT_EQ(result, MT_RESULT_FAILED);  // two tasks never started
  EXPECT_EQ(started.load(), 4);
  EXPECT_EQ(GetLiveThreadCount(), 0);
}

TEST_F(MTManagerTest, ShutdownFromATaskIsFinishedByTheGroup) {
  static std::atomic<int> ran;
  ran = 0;
  auto task = [](const MTTASKFNDATA* t) {
    ++ran;
    if (t->index == 0) {
      // The call returns although its own group is still running. The remaining work is done
      // before MTRunTasks returns, so the live thread count below is already zero. Seven tasks are
      // dropped, which makes the group fail.
      EXPECT_EQ(MTShutdownMTMgr(), 1);  // drops the last reference
    }
    return 0;
  };
  EXPECT_EQ(MTRunTasks(8, task, nullptr, nullptr, 0, nullptr, MT_FLAG_SERIAL), MT_RESULT_FAILED);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(GetLiveThreadCount(), 0);
  EXPECT_EQ(MTRunTasks(2, ReturnZero, nullptr, nullptr, 0, nullptr, 0), MT_RESULT_NO_MANAGER);
}

TEST_F(MTManagerTest, ShutdownFromAWorkerIsFinishedByTheGroup) {
  static WThreadId caller;
  caller = GetCurrentWThreadId();
  auto task = [](const MTTASKFNDATA* t) {
    if (GetCurrentWThreadId() != caller) {
      EXPECT_EQ(MTShutdownMTMgr(), 1);
    } else {
      // The caller stays in its task until the abort arrives. Otherwise it could finish early,
      // take the second task as well, and no worker would call shutdown.
      WaitUntil([&] { return MTShouldAbort(t) == 1; });
    }
    return 0;
  };
  Concurrency measure{4};
  // Leaves three idle workers behind, so that shutdown has other threads to end besides the one it
  // is called from.
  ASSERT_EQ(MTRunTasks(4, MeasureConcurrency, &measure, nullptr, 0, nullptr, 0),
            0);  // idle workers
  // Both tasks had started and returned 0, so nothing was dropped and the group succeeds in spite
  // of the shutdown.
  EXPECT_EQ(MTRunTasks(2, task, nullptr, nullptr, 0, nullptr, 0), MT_RESULT_OK);
  EXPECT_EQ(GetLiveThreadCount(), 0);
}

TEST_F(MTManagerTest, SeveralCallersShareTheWorkers) {
  // Top-level groups from several host threads, some with nested groups.
  std::atomic<int> innerRuns{0};
  static std::atomic<int>* inner;
  inner = &innerRuns;
  auto leaf = [](const MTTASKFNDATA*) {
    ++*inner;
    return 0;
  };
  static MTTASKPROC leafTask;
  leafTask = leaf;
  auto branch = [](const MTTASKFNDATA* t) {
    // Of the six tasks, 1, 3 and 5 start a nested group of three, which makes 9 leaf runs a round.
    return t->index % 2 ? MTRunTasks(3, leafTask, nullptr, nullptr, 0, nullptr, 0) : 0;
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> hosts;
  for (int h = 0; h < 3; ++h) {
    // `h` is captured by value because the loop goes on changing it. The counters are captured by
    // reference, so the threads must be joined before they go out of scope.
    hosts.emplace_back([&, h] {
      for (int round = 0; round < 30; ++round) {
        // One of the three hosts uses interleaved groups, so both kinds compete for the same
        // workers.
        const RIPULong flags = h == 2 ? RIPULong{MT_FLAG_INTERLEAVED} : RIPULong{0};
        if (MTRunTasks(6, branch, nullptr, nullptr, 0, nullptr, flags) != 0) ++failures;
      }
    });
  }
  for (std::thread& t : hosts) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Three hosts, 30 rounds, 3 nested groups and 3 leaves give 810.
  EXPECT_EQ(innerRuns.load(), 3 * 30 * 3 * 3);
}

TEST_F(MTManagerTest, CPUCountFollowsTheOverride) {
  // The manager was started with 4, so 3 shows that an override set later takes precedence.
  SetForcedCPUCount(3);
  EXPECT_EQ(MTGetCPUCount(), 3);
  // Zero, a negative number and 5000 all remove the override and read back as 0.
  for (const int notSet : {0, -1, 5000}) {
    SetForcedCPUCount(notSet);
    EXPECT_EQ(GetForcedCPUCount(), 0);
    EXPECT_EQ(MTGetCPUCount(), 4) << notSet;  // the manager's count
  }
  MTShutdownMTMgr();
  // With neither an override nor a manager, the count comes from the hardware concurrency.
  EXPECT_EQ(MTGetCPUCount(), static_cast<int>(ZndUtils::StdThread::GetCapConcurrency()));
}

}  // namespace
