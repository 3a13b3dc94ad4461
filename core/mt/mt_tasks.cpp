// The exported functions of the multi-threading manager: its reference count,
// the setup of task groups and the progress routines handed to tasks.
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "core/mt/cpu_count.h"
#include "core/mt/mt_manager.h"
#include "platform/kernel/system_info.h"
#include "qmkrip/threads.h"

namespace {

// The process's manager and the lock that guards the pointer and the
// manager's reference count.
struct MTRegistry {
  std::mutex mutex;
  WMTManager* manager = nullptr;
};

MTRegistry& Registry() {
  // The function-local static is built on first use, and the language makes that safe when several
  // threads arrive at once.
  static MTRegistry registry;
  return registry;
}

constexpr RIPULong kValidFlags = MT_FLAG_INTERLEAVED | MT_FLAG_THREAD_PER_TASK | MT_FLAG_SERIAL;

// Refuses unknown bits and the pair thread-per-task with serial. Interleaved may accompany either
// of them; InitTaskGroup then lets the other flag win.
bool FlagsValid(RIPULong flags) noexcept {
  const RIPULong exclusive = MT_FLAG_THREAD_PER_TASK | MT_FLAG_SERIAL;
  return (flags & ~kValidFlags) == 0 && (flags & exclusive) != exclusive;
}

// The integer is the address of the task's own fnData, stored there by InitTaskGroup, and
// fnData.task leads back to the record. A host's own progress value must not be passed here.
MTTaskRecord& TaskOf(unsigned long long progressData) noexcept {
  const auto* fnData = reinterpret_cast<const MTTASKFNDATA*>(static_cast<uintptr_t>(progressData));
  return *static_cast<MTTaskRecord*>(fnData->task);
}

bool GroupRuns(const WTaskGroup& group) noexcept {
  return group.running.load(std::memory_order_relaxed) != 0;
}

void CancelGroup(WTaskGroup& group) noexcept {
  // MTAbortTasks clears only the run flag; a callback that returns 0 also sets cancelled, so the
  // two ways of stopping stay distinguishable.
  AbortTaskGroup(group);
  group.cancelled.store(1, std::memory_order_relaxed);
}

// Progress of a task of a group without a callback: only the run flag.
int RunFlagProgress(unsigned, unsigned, unsigned long long data) {
  return GroupRuns(*TaskOf(data).group);
}

// Progress of the only task of a group: the task's own done and total, never
// going back.
int SingleTaskProgress(unsigned done, unsigned total, unsigned long long data) {
  MTTaskRecord& task = TaskOf(data);
  WTaskGroup& group = *task.group;
  // The total is raised first because done is clamped to it. After a report of 50 of 100, a report
  // of 120 of 60 is passed on as 100 of 100.
  task.lastTotal = std::max(task.lastTotal, total);
  task.lastDone = std::max(task.lastDone, std::min(done, task.lastTotal));
  if (group.progress(task.lastDone, task.lastTotal, group.progressData) == 0) CancelGroup(group);
  return GroupRuns(group);
}

// Progress of a task of several: adds to the group's weighted sums; only a
// task running on the group's calling thread calls the host's callback.
int GroupProgress(unsigned done, unsigned total, unsigned long long data) {
  MTTaskRecord& task = TaskOf(data);
  WTaskGroup& group = *task.group;
  if (!GroupRuns(group)) return 0;

  uint64_t newWeight = 0;
  uint64_t newTotalUnits = 0;
  uint64_t newDoneUnits = 0;
  // TaskWeight makes every weight at least 1, so 0 here can only mean that the task has not
  // reported before.
  if (task.weightCounted == 0) {
    task.weightCounted = task.weight;
    newWeight = task.weight;
  }
  if (total > task.lastTotal) {
    // Only the increase is added, scaled by weight: a total going from 100 to 150 at weight 3 adds
    // 150 units. Widening before the multiplication keeps the product from wrapping at 32 bits.
    // The task's own fields need no lock, as only its thread touches them.
    newTotalUnits = uint64_t{total - task.lastTotal} * task.weight;
    task.lastTotal = total;
  }
  done = std::min(done, task.lastTotal);
  if (done > task.lastDone) {
    newDoneUnits = uint64_t{done - task.lastDone} * task.weight;
    task.lastDone = done;
  }
  // A report that changes nothing skips both the lock and the callback.
  if (newWeight == 0 && newTotalUnits == 0 && newDoneUnits == 0) return GroupRuns(group);

  const bool report = task.startedOnCaller;
  uint32_t percent = 0;
  {
    if (group.useProgressLock) group.progressLock.Enter();
    group.weightSeen += newWeight;
    group.totalUnits += newTotalUnits;
    group.doneUnits += newDoneUnits;
    // Spreads the percentage of the tasks heard from so far over their units. With weights 1 and
    // 3, percentPerWeight is 25. When the first task reports 50 of 200, a unit is worth 1 * 25 /
    // 200 = 0.125, giving 6 percent. When the second announces a total of 100, there are 500 units
    // worth 4 * 25 / 500 = 0.2 each, giving 10 percent.
    if ((newWeight != 0 || newTotalUnits != 0) && group.totalUnits != 0) {
      group.percentPerUnit = static_cast<double>(group.weightSeen) * group.percentPerWeight /
                             static_cast<double>(group.totalUnits);
    }
    if (report) {
      percent = static_cast<uint32_t>(static_cast<double>(group.doneUnits) * group.percentPerUnit);
      // A task that raises its total makes each unit worth less, so the raw figure can fall; the
      // host is shown the highest value reached.
      group.highestPercent = std::max(group.highestPercent, percent);
      percent = group.highestPercent;
    }
    if (group.useProgressLock) group.progressLock.Leave();
  }
  // The callback runs after the lock is released, so a slow host does not hold up workers that are
  // reporting. Units added by workers show up at the next report from a task started on the
  // caller.
  if (report && group.progress(percent, 100, group.progressData) == 0) CancelGroup(group);
  return GroupRuns(group);
}

// Owns what a group's setup allocates.
struct GroupStorage {
  std::unique_ptr<MTTaskRecord[]> tasks;
  std::unique_ptr<ZndUtils::StickyEvent> completion;
};

// Sets the group up for `count` tasks; 0 or the group's failure.
uint32_t InitTaskGroup(WTaskGroup& group, int count, RIPPROGRESSPROC progress,
                       unsigned long long progressData, RIPULong flags,
                       GroupStorage& storage) noexcept {
  if (count < 1 || !FlagsValid(flags)) return MT_RESULT_INVALID_ARGS;
  const int32_t processors = group.manager->processorCount;
  const int32_t plainThreads = std::min(processors, count);

  group.count = count;
  // A single task ignores the flags. Otherwise the order of the tests decides, with interleaved
  // used only when neither other mode was asked for.
  if (count == 1) {
    group.mode = MTGroupMode::kPlain;
  } else if (flags & MT_FLAG_THREAD_PER_TASK) {
    group.mode = MTGroupMode::kThreadPerTask;
  } else if (flags & MT_FLAG_SERIAL) {
    group.mode = MTGroupMode::kSerial;
  } else if (flags & MT_FLAG_INTERLEAVED) {
    group.mode = MTGroupMode::kInterleaved;
  } else {
    group.mode = MTGroupMode::kPlain;
  }
  // With 4 processors and 10 tasks, plain gets 4 threads and no extra allowance, interleaved 8 and
  // 4, thread-per-task 10 and 9, serial 1 and none.
  switch (group.mode) {
    case MTGroupMode::kPlain: group.threads = plainThreads; break;
    case MTGroupMode::kSerial: group.threads = 1; break;
    case MTGroupMode::kThreadPerTask:
      group.threads = count;
      group.extraAllowance = count - 1;
      break;
    case MTGroupMode::kInterleaved:
      group.threads = std::min(2 * processors, count);
      group.extraAllowance = group.threads - plainThreads;
      break;
  }
  group.interleaved = group.mode == MTGroupMode::kInterleaved;

  group.progress = progress;
  group.progressData = progressData;
  RIPPROGRESSPROC taskProgress = RunFlagProgress;
  if (progress) taskProgress = count == 1 ? SingleTaskProgress : GroupProgress;
  group.useProgressLock = group.threads > 1;

  if (group.threads > 1) {
    storage.completion.reset(new (std::nothrow) ZndUtils::StickyEvent(true, false));
    // The event object can exist without a usable system event behind it, so both are checked.
    if (!storage.completion || !storage.completion->is_valid()) return MT_RESULT_NO_EVENT;
    group.completion = storage.completion.get();
  }
  storage.tasks.reset(new (std::nothrow) MTTaskRecord[static_cast<size_t>(count)]);
  if (!storage.tasks) return MT_RESULT_OUT_OF_MEMORY;
  group.tasks = storage.tasks.get();

  // Kind() reads group.interleaved, which therefore has to be set before this line. The caller is
  // one of the threads, hence the minus one.
  MTWorkerCounters& counters = group.counters[group.Kind()];
  counters.wantedMax = group.threads - 1;
  if (group.interleaved) counters.wantedNow = std::min(group.threads - 1, 1);

  for (int i = 0; i < count; ++i) {
    MTTaskRecord& task = group.tasks[i];
    task.group = &group;
    task.fnData.task = &task;
    task.fnData.count = count;
    task.fnData.index = i;
    task.fnData.progress = taskProgress;
    // Tasks receive the address of their own fnData instead of the host's progressData, which
    // stays in the group for the callback.
    task.fnData.progressData = reinterpret_cast<uintptr_t>(&task.fnData);
  }
  return 0;
}

// Builds a group of `count` tasks, lets `describe` give each task record its
// function, data and weight (false: invalid arguments) and runs the group.
template <class Describe>
int RunTasks(int count, RIPPROGRESSPROC progress, unsigned long long progressData, RIPULong flags,
             bool argumentsValid, Describe describe) noexcept {
  MTRegistry& registry = Registry();
  // Held until RunTaskGroup has attached the group, so that MTShutdownMTMgr cannot take the
  // manager away in between.
  std::unique_lock registryLock(registry.mutex);
  WMTManager* manager = registry.manager;
  if (!manager) return MT_RESULT_NO_MANAGER;

  WTaskGroup group;
  group.manager = manager;
  group.callerEntry.threadId = GetCurrentWThreadId();
  group.callerEntry.priority = group.priority = GetCurrentThreadPriority();
  group.workers.PushBack(&group.callerEntry);

  // The group keeps raw pointers into this storage, so it must live until RunTaskGroup returns.
  GroupStorage storage;
  // With invalid arguments the status keeps its initial MT_RESULT_INVALID_ARGS, and RunTaskGroup
  // returns it without running anything.
  if (argumentsValid) {
    group.status = InitTaskGroup(group, count, progress, progressData, flags, storage);
  }
  if (group.status == 0) {
    for (int i = 0; i < count && group.status == 0; ++i) {
      if (!describe(i, group.tasks[i])) group.status = MT_RESULT_INVALID_ARGS;
      group.totalWeight += group.tasks[i].weight;
    }
    // Each weight is at least 1 and at least one task was described, so the divisor is not zero.
    group.percentPerWeight = 100.0 / static_cast<double>(group.totalWeight);
  }
  return RunTaskGroup(group, registryLock);
}

uint32_t TaskWeight(RIPULong weight) noexcept { return weight < 2 ? 1 : weight; }

}  // namespace

int MTInitializeMTMgr(void* other) {
  MTRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  if (registry.manager) {
    ++registry.manager->refCount;
    return 0;
  }
  if (other) {
    registry.manager = static_cast<WMTManager*>(other);
    return 0;
  }
  const int forced = GetForcedCPUCount();
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const int32_t processors = forced >= 1 ? forced : static_cast<int32_t>(info.dwNumberOfProcessors);
  WMTManager* manager = CreateMTManager(processors);
  if (!manager) return MT_RESULT_OUT_OF_MEMORY;
  manager->refCount = 1;
  registry.manager = manager;
  return 0;
}

int MTShutdownMTMgr() {
  MTRegistry& registry = Registry();
  WMTManager* manager;
  {
    std::lock_guard lock(registry.mutex);
    manager = registry.manager;
    if (!manager || --manager->refCount >= 1) return 1;
    // Cleared under the mutex, so later calls find no manager and cannot attach new groups.
    registry.manager = nullptr;
  }
  // Called without the registry mutex: stopping waits for groups whose tasks may themselves call
  // functions here that take it.
  StopMTManager(manager);
  return 1;
}

int MTRunTasks(int count, MTTASKPROC task, void* data, RIPPROGRESSPROC progress,
               unsigned long long progressData, const RIPULong* weights, RIPULong flags) {
  return RunTasks(count, progress, progressData, flags, task != nullptr,
                  [&](int i, MTTaskRecord& record) {
                    record.function = task;
                    record.fnData.data = data;
                    record.weight = TaskWeight(weights ? weights[i] : 1);
                    return true;
                  });
}

// One entry without a function fails the whole call before any task starts.
int MTRunTasksEx(int count, const MTTASKINFO* tasks, RIPPROGRESSPROC progress,
                 unsigned long long progressData, RIPULong flags) {
  return RunTasks(count, progress, progressData, flags, tasks != nullptr,
                  [&](int i, MTTaskRecord& record) {
                    record.function = tasks[i].function;
                    record.fnData.data = tasks[i].data;
                    record.weight = TaskWeight(tasks[i].weight);
                    return record.function != nullptr;
                  });
}

// Tasks already running are not interrupted; they notice through their progress routine or
// MTShouldAbort.
void MTAbortTasks(const MTTASKFNDATA* task) {
  if (!task || !task->task) return;
  AbortTaskGroup(*static_cast<MTTaskRecord*>(task->task)->group);
}

int MTShouldAbort(const MTTASKFNDATA* task) {
  if (!task || !task->task) return 1;
  return GroupRuns(*static_cast<const MTTaskRecord*>(task->task)->group) ? 0 : 1;
}

int MTGetCPUCount() {
  // A forced count wins over the manager's, and the system is asked only when neither exists.
  if (const int forced = GetForcedCPUCount(); forced > 0) return forced;
  {
    MTRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    if (registry.manager) return registry.manager->processorCount;
  }
  return static_cast<int>(ZndUtils::StdThread::GetCapConcurrency());
}

int MTGetWorkerCount() noexcept {
  MTRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  if (!registry.manager) return 0;
  // The registry mutex is taken first and kept, so the manager cannot be stopped and freed while
  // its lock is in use.
  WCriticalSectionGuard guard(registry.manager->lock);
  return registry.manager->workerCount;
}

int MTGetIdleWorkerCount() noexcept {
  MTRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  if (!registry.manager) return 0;
  WCriticalSectionGuard guard(registry.manager->lock);
  return registry.manager->idle.Count();
}
