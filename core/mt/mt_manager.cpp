// Scheduling of the multi-threading manager: attaching groups, lending them
// workers, the workers' loop and the manager's stop.
#include "core/mt/mt_manager.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include "platform/kernel/address_wait.h"

namespace {

// An idle worker waits this long for work before its thread ends.
constexpr uint32_t kIdleTimeoutMs = 1000;
// The caller of a group reports progress this often while it waits.
constexpr uint32_t kProgressIntervalMs = 250;
// A stop waiting for groups to detach checks again after this long.
constexpr auto kStopPollInterval = std::chrono::milliseconds(100);
// The most idle workers (one wait record each), whatever the processor count.
constexpr int32_t kMaxWaitRecords = 4;
// An idle worker spins this long for new work before it blocks, so that calls
// in quick succession find it awake; a caller whose tasks are all taken spins
// this long for its workers before it takes back the tasks of workers that
// have not woken yet and blocks on the completion event.
constexpr auto kWorkerSpin = std::chrono::microseconds(20);
constexpr auto kCallerSpin = std::chrono::microseconds(20);

// Spins with a pause until `done` holds or `limit` has passed; the clock is
// read every 64 pauses only.
template <class Done>
bool SpinUntil(Done done, std::chrono::steady_clock::duration limit) noexcept {
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 1;; ++i) {
    if (done()) return true;
    SpinPause();
    if ((i & 63) == 0 && std::chrono::steady_clock::now() - start >= limit) return done();
  }
}

// Takes the group's next task while the group runs; null when none is left.
// Callers, workers and the manager take tasks this way, with or without the
// lock.
MTTaskRecord* ClaimTask(WTaskGroup& group) noexcept {
  if (!group.running.load(std::memory_order_relaxed)) return nullptr;
  int32_t next = group.nextTask.load(std::memory_order_relaxed);
  while (next < group.count) {
    if (group.nextTask.compare_exchange_weak(next, next + 1, std::memory_order_relaxed)) {
      return &group.tasks[next];
    }
  }
  return nullptr;
}

bool HasUnclaimedTasks(const WTaskGroup& group) noexcept {
  return group.running.load(std::memory_order_relaxed) &&
         group.nextTask.load(std::memory_order_relaxed) < group.count;
}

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

// Resumes a worker never resumed, or flags an idle one; a flagged worker that
// may be blocked is released by WakeSleepers once the lock is left.
void WakeWorker(WMTWorker& w) noexcept {
  if (w.suspended) {
    w.suspended = false;
    w.thread.Resume();
  } else if (w.waitRecord) {
    w.wake.store(1, std::memory_order_seq_cst);
  }
}

// Releases every idle worker blocked on the wake word in one call; a worker
// that is still spinning sees its flag without it.
void WakeSleepers(WMTManager& m) noexcept {
  m.wakeSequence.fetch_add(1, std::memory_order_seq_cst);
  if (m.sleepers.load(std::memory_order_seq_cst) > 0) WakeAllOnAddress(m.wakeSequence);
}

// An idle worker's wait for its flag: a short spin, then blocking on the wake
// word for at most the idle timeout.
MTWakeReason IdleWait(WMTManager& m, WMTWorker& w) noexcept {
  auto flagged = [&] { return w.wake.load(std::memory_order_acquire) != 0; };
  if (SpinUntil(flagged, kWorkerSpin)) return MTWakeReason::kWoken;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kIdleTimeoutMs);
  for (;;) {
    // Counted as a sleeper before the last look at the flag: a waker that
    // sets the flag afterwards also sees the count and wakes the word.
    m.sleepers.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t sequence = m.wakeSequence.load(std::memory_order_seq_cst);
    if (w.wake.load(std::memory_order_seq_cst) != 0) {
      m.sleepers.fetch_sub(1, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      return MTWakeReason::kWoken;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      m.sleepers.fetch_sub(1, std::memory_order_relaxed);
      return MTWakeReason::kTimedOut;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    WaitOnAddressFor(m.wakeSequence, sequence, static_cast<uint32_t>(ms));
    m.sleepers.fetch_sub(1, std::memory_order_relaxed);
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

// Moves the retired workers whose loop has ended into `out`: joining them
// costs little, while waiting for the others (which may wait for a processor)
// is left to a later call or the stop.
void TakeEndedWorkers(WMTManager& m, WMTRing<WMTWorker>& out) noexcept {
  for (WMTWorker* w = m.retired.First(); w;) {
    WMTWorker* next = m.retired.Next(w);
    if (w->ended.load(std::memory_order_acquire)) {
      m.retired.Remove(w);
      out.PushBack(w);
    }
    w = next;
  }
}

// ---------------------------------------------------------------------------
// Handing out tasks

// Puts the worker into the group's ring with a task it claimed.
void JoinGroup(WTaskGroup& group, WMTWorker& w, MTTaskRecord* task) noexcept {
  group.workers.PushBack(&w);
  CountAssigned(group, 1);
  group.servingWorkers.store(group.workers.Count() - 1, std::memory_order_release);
  w.group = &group;
  w.task = task;
  w.priority = group.priority;
}

// Takes the worker out of its group; the last worker to leave a group whose
// caller waits sets the completion event.
void LeaveGroup(WMTWorker& w) noexcept {
  WTaskGroup* group = w.group;
  if (!group) return;
  group->workers.Remove(&w);
  CountAssigned(*group, -1);
  group->servingWorkers.store(group->workers.Count() - 1, std::memory_order_release);
  if (group->callerWaiting && group->workers.Count() == 1) group->completion->set();
  w.group = nullptr;
  w.task = nullptr;
}

// The next task of the group the worker already serves.
bool TakeNextTaskOfGroup(WMTWorker& w) noexcept {
  MTTaskRecord* task = ClaimTask(*w.group);
  if (!task) return false;
  w.task = task;
  w.state = MTWorkerState::kRun;
  return true;
}

bool AssignNextTask(WTaskGroup& group, WMTWorker& w) noexcept {
  if (group.workers.Count() >= group.threads) return false;
  MTTaskRecord* task = ClaimTask(group);
  if (!task) return false;
  JoinGroup(group, w, task);
  w.state = MTWorkerState::kRun;
  return true;
}

bool SearchGroupTree(WTaskGroup& group, WMTWorker& w, MTGroupKind pass) noexcept {
  if (!group.running.load(std::memory_order_relaxed)) return false;
  const WMTManager& m = *group.manager;
  const MTWorkerCounters& c = group.counters[pass];
  const bool room = pass == kPlainGroups ? c.assigned < c.wantedMax &&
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
  w.wake.store(0, std::memory_order_relaxed);
  if (w.pending) {
    w.state = w.pendingState;
    w.pending = false;
    return;
  }
  if (FindWorkForWorker(m, w, reason)) return;
  if (reason != MTWakeReason::kTimedOut && m.workerCount <= m.workerLimit && TakeWaitRecord(m, w)) {
    EnterIdleRing(m, w);
    w.state = MTWorkerState::kWait;
  } else {
    RetireWorker(m, w);
  }
}

// A worker just told to run takes over the starting of the workers its group
// still wants (lock held); the count to start.
int32_t TakeWorkersToCreate(WMTWorker& w) noexcept {
  if (w.state != MTWorkerState::kRun || !w.group) return 0;
  const int32_t count = w.group->toCreate;
  w.group->toCreate = 0;
  return count;
}

// A new worker the group no longer needs waits like an idle one, or ends when
// no wait record is free (lock held; the worker has not run yet).
void ParkNewWorker(WMTManager& m, WMTWorker& w) noexcept {
  if (m.workerCount <= m.workerLimit && TakeWaitRecord(m, w)) {
    EnterIdleRing(m, w);
    w.state = MTWorkerState::kWait;
  } else {
    RetireWorker(m, w);
    m.retired.PushBack(&w);
  }
}

// Starts up to `count` workers for `group` from a worker that serves it,
// each with a task, while the group has tasks nobody took; the thread
// creation happens without the lock.
void AddGroupWorkers(WMTManager& m, WTaskGroup& group, int32_t count) noexcept {
  for (; count > 0 && HasUnclaimedTasks(group); --count) {
    WMTWorker* w = nullptr;
    if (CreateWorker(m, &w) != 0) return;
    WCriticalSectionGuard guard(m.lock);
    ++m.workerCount;
    MTTaskRecord* task = nullptr;
    if (group.workers.Count() < group.threads && m.AssignedWorkers() < m.workerLimit) {
      task = ClaimTask(group);
    }
    if (task) {
      JoinGroup(group, *w, task);
      w->state = MTWorkerState::kRun;
    } else {
      ParkNewWorker(m, *w);
    }
    WakeWorker(*w);
    if (!task) return;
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
  WTaskGroup* group = w.group;
  int32_t priority = w.priority;
  int32_t toCreate = TakeWorkersToCreate(w);
  m.lock.Leave();
  while (state != MTWorkerState::kExit) {
    MTWakeReason reason = MTWakeReason::kNone;
    if (state == MTWorkerState::kRun) {
      SetCurrentThreadPriority(priority);
      if (toCreate > 0) AddGroupWorkers(m, *group, toCreate);
      // While its group is the only top-level one, the worker takes the
      // group's next tasks without the lock; otherwise the manager chooses
      // its next task after each one.
      while (task) {
        task->result = LimitTaskResult(task->function(&task->fnData));
        task = m.topLevelGroups.load(std::memory_order_relaxed) == 1 ? ClaimTask(*group) : nullptr;
      }
      reason = MTWakeReason::kRanTask;
    } else if (state == MTWorkerState::kWait) {
      reason = IdleWait(m, w);
    }
    m.lock.Enter();
    WorkerTurn(m, w, reason);
    state = w.state;
    task = w.task;
    group = w.group;
    priority = w.priority;
    toCreate = TakeWorkersToCreate(w);
    // A worker that retired itself waits in the retired ring for its join.
    if (state == MTWorkerState::kExit && !w.joinedByStop) m.retired.PushBack(&w);
    m.lock.Leave();
  }
  w.ended.store(true, std::memory_order_release);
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
    m.topLevelGroups.store(m.groups.Count(), std::memory_order_relaxed);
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
  m.topLevelGroups.store(m.groups.Count(), std::memory_order_relaxed);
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
  // Idle workers first; a one-thread-per-task group starts the rest here, as
  // does a group that got no idle worker (one thread, which starts the
  // others).
  int error = 0;
  while (wanted > 0 && m.AssignedWorkers() < m.workerLimit && HasUnclaimedTasks(group)) {
    WMTWorker* w = m.idle.First();
    const bool create = !w;
    if (create && !threadPerTask && group.workers.Count() > 1) break;
    if (create) {
      error = CreateWorker(m, &w);
      if (error) break;
      ++m.workerCount;
    } else {
      LeaveIdleRing(m, *w);
    }
    JoinGroup(group, *w, ClaimTask(group));
    SetWorkerState(*w, MTWorkerState::kRun);
    --wanted;
  }
  if (threadPerTask && wanted > 0) {
    TakeBackWorkers(group);
    return error ? error : MT_RESULT_NOT_ENOUGH_THREADS;
  }
  if (!error && group.workers.Count() > 1) group.toCreate = wanted;
  return 0;
}

// The task of a woken idle worker of the group that has not had its turn
// yet; the worker leaves the group and stays idle (lock held). Null when
// every worker has started.
MTTaskRecord* TakeBackUnstartedTask(WTaskGroup& group) noexcept {
  // Every task of a one-thread-per-task group needs a thread of its own.
  if (group.mode == MTGroupMode::kThreadPerTask) return nullptr;
  WMTManager& m = *group.manager;
  for (WMTThreadEntry* e = group.workers.Next(&group.callerEntry); e; e = group.workers.Next(e)) {
    auto* w = static_cast<WMTWorker*>(e);
    if (!w->pending) continue;
    MTTaskRecord* task = w->task;
    LeaveGroup(*w);
    w->pending = false;
    EnterIdleRing(m, *w);  // it still holds its wait record
    return task;
  }
  return nullptr;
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
  WakeSleepers(m);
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
  // The calling thread runs tasks too, until none is left to start. It takes
  // its first one before its workers can start theirs, so that a task that
  // stops the group cannot keep the caller from its share.
  MTTaskRecord* task = ClaimTask(group);
  WakeGroupWorkers(group);
  m.lock.Leave();
  WakeSleepers(m);
  for (; task; task = ClaimTask(group)) {
    task->startedOnCaller = true;
    task->result = LimitTaskResult(task->function(&task->fnData));
  }
  // Then it waits until every worker has left the group, first briefly
  // spinning, since the workers' last tasks usually end with its own. The
  // spin is only a hint (a worker may leave and join again within one turn);
  // the ring, read under the lock once no task can be claimed, decides: from
  // then on no worker joins.
  auto workersLeft = [&] { return group.servingWorkers.load(std::memory_order_acquire) == 0; };
  if (group.completion) SpinUntil(workersLeft, kCallerSpin);
  m.lock.Enter();
  // An idle worker that has not yet taken the task it was given (on a busy
  // machine it may wait long for a processor) gives it back, and the caller
  // runs it rather than wait.
  while (MTTaskRecord* taken = TakeBackUnstartedTask(group)) {
    // A group that no longer runs starts no task: the one given back stays
    // not run.
    if (!group.running.load(std::memory_order_relaxed)) continue;
    m.lock.Leave();
    taken->startedOnCaller = true;
    taken->result = LimitTaskResult(taken->function(&taken->fnData));
    m.lock.Enter();
  }
  if (group.workers.Count() > 1) {
    group.callerWaiting = true;
    m.lock.Leave();
    WaitForCompletion(group, *group.completion);
    m.lock.Enter();
  }

  const int result = GroupResult(group);
  WMTRing<WMTWorker> retired;
  const bool stopIsMine = DetachTaskGroup(group);
  if (stopIsMine) {
    FinishStop(&m);
  } else {
    TakeEndedWorkers(m, retired);
    m.lock.Leave();
    JoinWorkers(retired);
  }
  return result;
}
