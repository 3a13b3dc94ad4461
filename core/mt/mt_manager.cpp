// Scheduling of the multi-threading manager: attaching groups, lending them
// workers, the workers' loop and the manager's stop.
#include "core/mt/mt_manager.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

namespace {

// An idle worker waits this long for work before its thread ends.
constexpr uint32_t kIdleTimeoutMs = 1000;
// The caller of a group reports progress this often while it waits.
constexpr uint32_t kProgressIntervalMs = 250;
// A stop waiting for groups to detach checks again after this long.
constexpr auto kStopPollInterval = std::chrono::milliseconds(100);
// The most idle workers (one wait record each), whatever the processor count.
constexpr int32_t kMaxWaitRecords = 4;

int32_t LimitTaskResult(int result) noexcept {
  return static_cast<unsigned>(result) > 2 ? 2 : result;
}

WTaskGroup* TopLevelGroup(WTaskGroup* group) noexcept {
  while (group->parent) group = group->parent;
  return group;
}

// Adds (sign 1) or takes away (sign -1) the group's counters from every
// ancestor and from the manager.
void PropagateCounters(WTaskGroup& group, int32_t sign) noexcept {
  for (int kind = 0; kind < 2; ++kind) {
    const MTWorkerCounters& own = group.counters[kind];
    auto apply = [&](MTWorkerCounters& c) {
      c.wantedMax += sign * own.wantedMax;
      c.wantedNow += sign * own.wantedNow;
      c.assigned += sign * own.assigned;
    };
    for (WTaskGroup* a = group.parent; a; a = a->parent) apply(a->counters[kind]);
    apply(group.manager->counters[kind]);
  }
}

// Counts a worker joining (1) or leaving (-1) the group in the group, its
// ancestors and the manager.
void CountAssigned(WTaskGroup& group, int32_t delta) noexcept {
  const MTGroupKind kind = group.Kind();
  for (WTaskGroup* g = &group; g; g = g->parent) g->counters[kind].assigned += delta;
  group.manager->counters[kind].assigned += delta;
}

void AbortTree(WTaskGroup& group) noexcept {
  group.running.store(0, std::memory_order_relaxed);
  for (WMTThreadEntry* e = group.workers.First(); e; e = group.workers.Next(e)) {
    if (e->nested) AbortTree(*e->nested);
  }
}

void AbortAllGroups(WMTManager& m) noexcept {
  for (WTaskGroup* g = m.groups.First(); g; g = m.groups.Next(g)) AbortTree(*g);
}

// The deepest group of the tree in which `id` serves, with its entry.
WTaskGroup* FindServingGroup(WTaskGroup& group, WThreadId id, WMTThreadEntry** entry) noexcept {
  for (WMTThreadEntry* e = group.workers.First(); e; e = group.workers.Next(e)) {
    if (e->nested) {
      if (WTaskGroup* deeper = FindServingGroup(*e->nested, id, entry)) return deeper;
    }
    if (e->threadId == id) {
      *entry = e;
      return &group;
    }
  }
  return nullptr;
}

WTaskGroup* FindServingGroup(WMTManager& m, WThreadId id, WMTThreadEntry** entry) noexcept {
  for (WTaskGroup* g = m.groups.First(); g; g = m.groups.Next(g)) {
    if (WTaskGroup* found = FindServingGroup(*g, id, entry)) return found;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Wait records and workers

bool TakeWaitRecord(WMTManager& m, WMTWorker& w) noexcept {
  WMTWaitRecord* record = m.freeRecords;
  if (!record) return false;
  m.freeRecords = record->next;
  --m.freeRecordCount;
  record->event.reset();
  w.waitRecord = record;
  return true;
}

void ReturnWaitRecord(WMTManager& m, WMTWorker& w) noexcept {
  WMTWaitRecord* record = w.waitRecord;
  if (!record) return;
  record->next = m.freeRecords;
  m.freeRecords = record;
  ++m.freeRecordCount;
  w.waitRecord = nullptr;
}

void EnterIdleRing(WMTManager& m, WMTWorker& w) noexcept {
  if (w.inIdleRing) return;
  m.idle.PushBack(&w);
  w.inIdleRing = true;
}

void LeaveIdleRing(WMTManager& m, WMTWorker& w) noexcept {
  if (!w.inIdleRing) return;
  m.idle.Remove(&w);
  w.inIdleRing = false;
}

// Gives the worker a state to take: at once for a worker that has never run,
// at its next turn for one that may be waiting.
void SetWorkerState(WMTWorker& w, MTWorkerState state) noexcept {
  if (w.suspended) {
    w.state = state;
  } else {
    w.pending = true;
    w.pendingState = state;
  }
}

void WakeWorker(WMTWorker& w) noexcept {
  if (w.suspended) {
    w.suspended = false;
    w.thread.Resume();
  } else if (w.waitRecord) {
    w.waitRecord->event.set();
  }
}

void RetireWorker(WMTManager& m, WMTWorker& w) noexcept {
  LeaveIdleRing(m, w);
  w.state = MTWorkerState::kExit;
  --m.workerCount;
}

void WorkerThreadMain(void* argument);

// 0, or 5 when the record cannot be allocated, 8 when the thread cannot be
// created.
int CreateWorker(WMTManager& m, WMTWorker** worker) noexcept {
  auto* w = new (std::nothrow) WMTWorker(&m);
  if (!w) return MT_RESULT_OUT_OF_MEMORY;
  if (!w->thread.StartSuspended(WorkerThreadMain, w)) {
    delete w;
    return MT_RESULT_NO_THREAD;
  }
  w->threadId = w->thread.Id();
  *worker = w;
  return 0;
}

// Joins and frees every worker of the ring (lock not held).
void JoinWorkers(WMTRing<WMTWorker>& ring) noexcept {
  while (WMTWorker* w = ring.First()) {
    ring.Remove(w);
    w->thread.Join();
    delete w;
  }
}

// Moves the manager's retired workers into `out`.
void TakeRetiredWorkers(WMTManager& m, WMTRing<WMTWorker>& out) noexcept {
  while (WMTWorker* w = m.retired.First()) {
    m.retired.Remove(w);
    out.PushBack(w);
  }
}

// ---------------------------------------------------------------------------
// Handing out tasks

// Puts the worker into the group's ring with the group's next task.
void JoinGroup(WTaskGroup& group, WMTWorker& w) noexcept {
  group.workers.PushBack(&w);
  CountAssigned(group, 1);
  w.group = &group;
  w.task = &group.tasks[group.nextTask++];
  w.priority = group.priority;
}

void LeaveGroup(WMTWorker& w) noexcept {
  WTaskGroup* group = w.group;
  if (!group) return;
  group->workers.Remove(&w);
  CountAssigned(*group, -1);
  w.group = nullptr;
  w.task = nullptr;
}

// The next task of the group the worker already serves.
bool TakeNextTaskOfGroup(WMTWorker& w) noexcept {
  WTaskGroup& group = *w.group;
  if (group.nextTask >= group.count) return false;
  w.task = &group.tasks[group.nextTask++];
  w.state = MTWorkerState::kRun;
  return true;
}

bool AssignNextTask(WTaskGroup& group, WMTWorker& w) noexcept {
  if (!group.running.load(std::memory_order_relaxed) || group.workers.Count() >= group.threads ||
      group.nextTask >= group.count) {
    return false;
  }
  JoinGroup(group, w);
  w.state = MTWorkerState::kRun;
  return true;
}

bool SearchGroupTree(WTaskGroup& group, WMTWorker& w, MTGroupKind pass) noexcept {
  if (!group.running.load(std::memory_order_relaxed)) return false;
  const WMTManager& m = *group.manager;
  const MTWorkerCounters& c = group.counters[pass];
  const bool room = pass == kPlainGroups
                        ? c.assigned < c.wantedMax &&
                              c.assigned < std::min(m.workerLimit, m.workerShare)
                        : c.assigned < c.wantedMax;
  if (!room) return false;
  if (group.Kind() == pass && AssignNextTask(group, w)) return true;
  for (WMTThreadEntry* e = group.workers.First(); e; e = group.workers.Next(e)) {
    if (e->nested && SearchGroupTree(*e->nested, w, pass)) {
      group.workers.StartAfter(e);
      return true;
    }
  }
  return false;
}

// The top-level tree that is furthest from the workers it wants, preferring
// another one than `avoid` on a tie; null when no tree wants more.
WTaskGroup* ChooseTopLevelGroup(WMTManager& m, const WTaskGroup* avoid) noexcept {
  if (m.AssignedWorkers() >=
      m.counters[kPlainGroups].wantedMax + m.counters[kInterleavedGroups].wantedMax) {
    return nullptr;
  }
  const int32_t plainCap = std::min(m.workerLimit, m.workerShare);
  for (const bool byWantedNow : {true, false}) {
    for (const MTGroupKind kind : {kPlainGroups, kInterleavedGroups}) {
      WTaskGroup* best = nullptr;
      WTaskGroup* tiePartner = nullptr;
      int32_t bestAssigned = 0;
      int32_t bestWanted = 1;
      for (WTaskGroup* g = m.groups.First(); g; g = m.groups.Next(g)) {
        const MTWorkerCounters& c = g->counters[kind];
        int32_t wanted = byWantedNow ? c.wantedNow : c.wantedMax;
        if (kind == kPlainGroups) wanted = std::min(wanted, plainCap);
        if (c.assigned >= wanted) continue;
        // Compare assigned / wanted without division.
        const int64_t lhs = int64_t{c.assigned} * bestWanted;
        const int64_t rhs = int64_t{bestAssigned} * wanted;
        if (!best || lhs < rhs) {
          best = g;
          tiePartner = nullptr;
          bestAssigned = c.assigned;
          bestWanted = wanted;
        } else if (lhs == rhs && !tiePartner) {
          tiePartner = g;
        }
      }
      if (best) return best == avoid && tiePartner ? tiePartner : best;
    }
  }
  return nullptr;
}

// Finds the worker its next task after `reason`; false when there is none
// (the worker then serves no group).
bool FindWorkForWorker(WMTManager& m, WMTWorker& w, MTWakeReason reason) noexcept {
  if (m.groups.Count() == 0) {
    LeaveGroup(w);
    return false;
  }
  if (m.groups.Count() == 1) {
    WTaskGroup* group = w.group;
    if (reason == MTWakeReason::kRanTask && group &&
        group->running.load(std::memory_order_relaxed) && m.AssignedWorkers() <= m.workerLimit &&
        TakeNextTaskOfGroup(w)) {
      return true;
    }
    LeaveGroup(w);
    if (m.AssignedWorkers() >= m.workerLimit) return false;
    WTaskGroup& top = *m.groups.First();
    return SearchGroupTree(top, w, kPlainGroups) || SearchGroupTree(top, w, kInterleavedGroups);
  }

  WTaskGroup* former = w.group;
  WTaskGroup* formerTree = former ? TopLevelGroup(former) : nullptr;
  LeaveGroup(w);
  if (m.AssignedWorkers() >= m.workerLimit) return false;
  WTaskGroup* chosen = ChooseTopLevelGroup(m, formerTree);
  if (!chosen) return false;
  if (chosen == formerTree && AssignNextTask(*former, w)) return true;
  for (const MTGroupKind pass : {kPlainGroups, kInterleavedGroups}) {
    if (SearchGroupTree(*chosen, w, pass)) {
      m.groups.StartAfter(chosen);
      return true;
    }
    for (WTaskGroup* g = m.groups.First(); g; g = m.groups.Next(g)) {
      if (g != chosen && SearchGroupTree(*g, w, pass)) {
        m.groups.StartAfter(g);
        return true;
      }
    }
  }
  return false;
}

// The worker's turn after it ran a task or woke: decides its next state.
void WorkerTurn(WMTManager& m, WMTWorker& w, MTWakeReason reason) noexcept {
  ReturnWaitRecord(m, w);
  // A worker whose wait timed out is still idle; the idle ring and a group's
  // worker ring share its link, so it leaves the ring before it can join a group.
  LeaveIdleRing(m, w);
  if (w.pending) {
    w.state = w.pendingState;
    w.pending = false;
    return;
  }
  if (reason == MTWakeReason::kRanTask) {
    WTaskGroup& group = *w.group;
    ++group.finished;
    if (group.completion &&
        (group.finished == group.count ||
         (!group.running.load(std::memory_order_relaxed) && group.workers.Count() == 2))) {
      group.completion->set();
    }
  }
  if (FindWorkForWorker(m, w, reason)) return;
  if (reason != MTWakeReason::kTimedOut && m.workerCount <= m.workerLimit &&
      TakeWaitRecord(m, w)) {
    EnterIdleRing(m, w);
    w.state = MTWorkerState::kWait;
  } else {
    RetireWorker(m, w);
  }
}

void WorkerThreadMain(void* argument) {
  WMTWorker& w = *static_cast<WMTWorker*>(argument);
  WMTManager& m = *w.manager;
  // Whoever resumed the worker gave it its first state; a worker told to
  // exit before it ever ran is joined by whoever told it. Its task and
  // priority may be changed by others as soon as it is idle, so they are read
  // under the lock.
  m.lock.Enter();
  MTWorkerState state = w.state;
  MTTaskRecord* task = w.task;
  int32_t priority = w.priority;
  WMTWaitRecord* record = w.waitRecord;
  m.lock.Leave();
  while (state != MTWorkerState::kExit) {
    MTWakeReason reason = MTWakeReason::kNone;
    if (state == MTWorkerState::kRun) {
      SetCurrentThreadPriority(priority);
      task->result = LimitTaskResult(task->function(&task->fnData));
      reason = MTWakeReason::kRanTask;
    } else if (state == MTWorkerState::kWait) {
      reason = record->event.wait_for(kIdleTimeoutMs) ? MTWakeReason::kWoken
                                                       : MTWakeReason::kTimedOut;
    }
    m.lock.Enter();
    WorkerTurn(m, w, reason);
    state = w.state;
    task = w.task;
    priority = w.priority;
    record = w.waitRecord;
    // A worker that retired itself waits in the retired ring for its join.
    if (state == MTWorkerState::kExit && !w.joinedByStop) m.retired.PushBack(&w);
    m.lock.Leave();
  }
}

// ---------------------------------------------------------------------------
// Groups

void AttachTaskGroup(WTaskGroup& group) noexcept {
  WMTManager& m = *group.manager;
  WMTThreadEntry* entry = nullptr;
  if (WTaskGroup* owner = FindServingGroup(m, group.callerEntry.threadId, &entry)) {
    group.parent = owner;
    group.startedBy = entry;
    group.priority = group.callerEntry.priority = entry->priority;
    entry->nested = &group;
    ++owner->nestedCount;
  } else {
    m.groups.PushBack(&group);
    group.counters[group.Kind()].wantedNow = group.threads - 1;
  }
  PropagateCounters(group, 1);
  m.workerLimit += group.extraAllowance;
}

// True when the manager's stop is now up to the calling thread.
bool DetachTaskGroup(WTaskGroup& group) noexcept {
  WMTManager& m = *group.manager;
  PropagateCounters(group, -1);
  m.workerLimit -= group.extraAllowance;
  if (group.parent) {
    group.startedBy->nested = nullptr;
    --group.parent->nestedCount;
    return false;
  }
  m.groups.Remove(&group);
  return m.stopPending && m.groups.Count() == 0;
}

// Gives back every worker a one-thread-per-task group got.
void TakeBackWorkers(WTaskGroup& group) noexcept {
  WMTManager& m = *group.manager;
  while (group.workers.Count() > 1) {
    auto* w = static_cast<WMTWorker*>(group.workers.Next(&group.callerEntry));
    LeaveGroup(*w);
    if (!w->suspended) {
      // Still waiting on its record: it simply stays idle.
      w->pending = false;
      m.idle.PushFront(w);
      w->inIdleRing = true;
      continue;
    }
    if (m.workerCount <= m.workerLimit && TakeWaitRecord(m, *w)) {
      EnterIdleRing(m, *w);
      w->state = MTWorkerState::kWait;
    } else {
      RetireWorker(m, *w);
      m.retired.PushBack(w);
    }
    WakeWorker(*w);
  }
}

// Lends the group idle workers or new ones; 0, or the group's failure.
int StartGroupWorkers(WTaskGroup& group) noexcept {
  WMTManager& m = *group.manager;
  int32_t wanted = group.threads - 1;
  const bool threadPerTask = group.mode == MTGroupMode::kThreadPerTask;
  if (threadPerTask && m.AssignedWorkers() + wanted > m.workerLimit) {
    return MT_RESULT_NOT_ENOUGH_THREADS;
  }
  if (group.parent && !group.interleaved) {
    const WTaskGroup& top = *TopLevelGroup(&group);
    const int32_t topAssigned =
        top.counters[kPlainGroups].assigned + top.counters[kInterleavedGroups].assigned;
    wanted = std::min(wanted, std::min(m.workerLimit, m.workerShare) - topAssigned);
  }
  int error = 0;
  while (wanted > 0 && m.AssignedWorkers() < m.workerLimit && group.nextTask < group.count) {
    WMTWorker* w = m.idle.First();
    if (w) {
      LeaveIdleRing(m, *w);
    } else {
      error = CreateWorker(m, &w);
      if (error) break;
      ++m.workerCount;
    }
    JoinGroup(group, *w);
    SetWorkerState(*w, MTWorkerState::kRun);
    --wanted;
  }
  if (threadPerTask && wanted > 0) {
    TakeBackWorkers(group);
    return error ? error : MT_RESULT_NOT_ENOUGH_THREADS;
  }
  return 0;
}

void WakeGroupWorkers(WTaskGroup& group) noexcept {
  for (WMTThreadEntry* e = group.workers.Next(&group.callerEntry); e; e = group.workers.Next(e)) {
    WakeWorker(*static_cast<WMTWorker*>(e));
  }
}

// Reports the group's progress from its waiting caller (lock not held).
void ReportProgressWhileWaiting(WTaskGroup& group) noexcept {
  uint32_t percent;
  {
    if (group.useProgressLock) group.progressLock.Enter();
    percent = static_cast<uint32_t>(static_cast<double>(group.doneUnits) * group.percentPerUnit);
    group.highestPercent = std::max(group.highestPercent, percent);
    percent = group.highestPercent;
    if (group.useProgressLock) group.progressLock.Leave();
  }
  if (group.progress(percent, 100, group.progressData) == 0) {
    AbortTaskGroup(group);
    group.cancelled.store(1, std::memory_order_relaxed);
  }
}

void WaitForCompletion(WTaskGroup& group, ZndUtils::StickyEvent& completion) noexcept {
  for (;;) {
    const bool report = group.progress && group.running.load(std::memory_order_relaxed) &&
                        !group.cancelled.load(std::memory_order_relaxed);
    if (!report) {
      completion.wait();
      return;
    }
    if (completion.wait_for(kProgressIntervalMs)) return;
    ReportProgressWhileWaiting(group);
  }
}

int GroupResult(const WTaskGroup& group) noexcept {
  if (group.cancelled.load(std::memory_order_relaxed)) return MT_RESULT_CANCELLED;
  int result = MT_RESULT_OK;
  for (int32_t i = 0; i < group.count; ++i) {
    const int32_t r = group.tasks[i].result;
    if (r == 0) continue;
    if (r == 1) return MT_RESULT_CANCELLED;
    result = MT_RESULT_FAILED;
  }
  return result;
}

// Ends the workers of a manager that no group uses any more and frees it;
// called with the lock held, returns without it.
void FinishStop(WMTManager* manager) noexcept {
  WMTManager& m = *manager;
  WMTRing<WMTWorker> ending;
  while (WMTWorker* w = m.idle.First()) {
    LeaveIdleRing(m, *w);
    w->joinedByStop = true;
    SetWorkerState(*w, MTWorkerState::kExit);
    WakeWorker(*w);
    --m.workerCount;
    ending.PushBack(w);
  }
  TakeRetiredWorkers(m, ending);
  m.lock.Leave();
  JoinWorkers(ending);
  while (WMTWaitRecord* record = m.freeRecords) {
    m.freeRecords = record->next;
    delete record;
  }
  delete manager;
}

}  // namespace

WMTManager* CreateMTManager(int32_t processorCount) noexcept {
  auto* m = new (std::nothrow) WMTManager;
  if (!m) return nullptr;
  m->processorCount = std::max(processorCount, 1);
  m->workerLimit = m->workerShare = m->processorCount - 1;
  const int32_t records = std::min(2 * m->processorCount, kMaxWaitRecords);
  for (int32_t i = 0; i < records; ++i) {
    auto* record = new (std::nothrow) WMTWaitRecord;
    if (!record) break;
    if (!record->event.is_valid()) {
      delete record;
      continue;
    }
    record->next = m->freeRecords;
    m->freeRecords = record;
    ++m->freeRecordCount;
  }
  return m;
}

void StopMTManager(WMTManager* manager) noexcept {
  WMTManager& m = *manager;
  m.lock.Enter();
  AbortAllGroups(m);
  WMTThreadEntry* entry = nullptr;
  if (FindServingGroup(m, GetCurrentWThreadId(), &entry)) {
    // Waiting here would wait for this thread's own group: the last group to
    // detach finishes the stop instead.
    m.stopPending = true;
    m.lock.Leave();
    return;
  }
  while (m.groups.Count() != 0) {
    m.lock.Leave();
    std::this_thread::sleep_for(kStopPollInterval);
    m.lock.Enter();
    AbortAllGroups(m);
  }
  FinishStop(manager);
}

void AbortTaskGroup(WTaskGroup& group) noexcept {
  WCriticalSectionGuard guard(group.manager->lock);
  group.running.store(0, std::memory_order_relaxed);
}

int RunTaskGroup(WTaskGroup& group, std::unique_lock<std::mutex>& registryLock) noexcept {
  if (group.status != 0) return static_cast<int>(group.status);
  WMTManager& m = *group.manager;
  m.lock.Enter();
  AttachTaskGroup(group);
  // Attached, the group keeps the manager alive: a stop waits for it.
  registryLock.unlock();
  if (const int error = StartGroupWorkers(group)) {
    const bool stopIsMine = DetachTaskGroup(group);
    if (stopIsMine) {
      FinishStop(&m);
    } else {
      m.lock.Leave();
    }
    return error;
  }
  WakeGroupWorkers(group);

  // The calling thread runs tasks too, until none is left to start.
  ZndUtils::StickyEvent* waitOn = nullptr;
  for (;;) {
    if (!group.running.load(std::memory_order_relaxed) || group.nextTask >= group.count) {
      if (group.completion && group.workers.Count() > 1) waitOn = group.completion;
      break;
    }
    MTTaskRecord& task = group.tasks[group.nextTask++];
    m.lock.Leave();
    task.startedOnCaller = true;
    task.result = LimitTaskResult(task.function(&task.fnData));
    m.lock.Enter();
    if (++group.finished == group.count) {
      group.completion = nullptr;
      break;
    }
  }
  m.lock.Leave();
  if (waitOn) WaitForCompletion(group, *waitOn);

  const int result = GroupResult(group);
  WMTRing<WMTWorker> retired;
  m.lock.Enter();
  const bool stopIsMine = DetachTaskGroup(group);
  if (stopIsMine) {
    FinishStop(&m);
  } else {
    TakeRetiredWorkers(m, retired);
    m.lock.Leave();
    JoinWorkers(retired);
  }
  return result;
}
