// The multi-threading manager's records.
//
// One process-wide WMTManager owns the worker threads (WMTWorker). Each call
// of MTRunTasks or MTRunTasksEx builds a WTaskGroup on the caller's stack and
// attaches it to the manager: as a top-level group in the manager's ring, or,
// when the calling thread already serves a group, nested under that group.
// The manager lock guards every field below except where a comment says
// otherwise; task functions and progress callbacks run without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/kernel/critical_section.h"
#include "platform/kernel/thread.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/threads.h"

struct WTaskGroup;
struct WMTManager;

// Link of an intrusive circular list.
struct WMTListItem {
  WMTListItem() noexcept = default;
  WMTListItem(const WMTListItem&) = delete;
  WMTListItem& operator=(const WMTListItem&) = delete;

  bool IsLinked() const noexcept { return next != this; }
  void LinkBefore(WMTListItem* position) noexcept {
    prev = position->prev;
    next = position;
    prev->next = this;
    position->prev = this;
  }
  void Unlink() noexcept {
    prev->next = next;
    next->prev = prev;
    prev = next = this;
  }

  WMTListItem* prev = this;
  WMTListItem* next = this;
};

// A circular list of T (derived from WMTListItem) with a counted size. The
// place of the ring's own link marks where a walk starts, so moving it lets
// the members take turns.
template <class T>
class WMTRing {
 public:
  int32_t Count() const noexcept { return count_; }
  T* First() const noexcept { return Item(start_.next); }
  T* Next(const T* item) const noexcept { return Item(item->next); }

  void PushBack(T* item) noexcept {
    item->LinkBefore(&start_);
    ++count_;
  }
  void PushFront(T* item) noexcept {
    item->LinkBefore(start_.next);
    ++count_;
  }
  void Remove(T* item) noexcept {
    item->Unlink();
    --count_;
  }
  // Walks begin from the member after `item` from now on.
  void StartAfter(T* item) noexcept {
    start_.Unlink();
    start_.LinkBefore(item->next);
  }

 private:
  T* Item(WMTListItem* link) const noexcept {
    return link == &start_ ? nullptr : static_cast<T*>(link);
  }

  WMTListItem start_;
  int32_t count_ = 0;
};

// Workers wanted and assigned, for one kind of group (interleaved or not) and
// its nested groups.
struct MTWorkerCounters {
  int32_t wantedMax = 0;
  int32_t wantedNow = 0;
  int32_t assigned = 0;
};

// Index into counter pairs: groups that are not interleaved, interleaved ones.
enum MTGroupKind : int { kPlainGroups = 0, kInterleavedGroups = 1 };

// A thread serving a group: a worker, or a group's calling thread.
struct WMTThreadEntry : WMTListItem {
  WThreadId threadId{};
  int32_t priority = kThreadPriorityNormal;
  WTaskGroup* nested = nullptr;  // group started by the task this thread runs
};

// The right of an idle worker to wait; the manager keeps a fixed number of
// them, which bounds the workers kept waiting. Idle workers spin briefly and
// then block on the manager's wake word (one wake releases every one).
struct WMTWaitRecord {
  WMTWaitRecord* next = nullptr;
};

enum class MTWorkerState : int32_t { kRun = 0, kWait = 1, kExit = 2, kCreated = 3 };
enum class MTWakeReason : int32_t { kRanTask = 1, kWoken = 2, kTimedOut = 3, kNone = 4 };

struct MTTaskRecord;

struct WMTWorker : WMTThreadEntry {
  explicit WMTWorker(WMTManager* owner) noexcept : manager(owner) {}

  WMTManager* const manager;
  WThread thread;
  WTaskGroup* group = nullptr;  // the group it serves
  MTTaskRecord* task = nullptr;
  WMTWaitRecord* waitRecord = nullptr;  // held while idle
  bool suspended = true;                // until first resumed
  bool inIdleRing = false;
  bool joinedByStop = false;  // the manager's stop joins and frees it
  MTWorkerState state = MTWorkerState::kCreated;
  bool pending = false;  // take pendingState at the next turn
  MTWorkerState pendingState = MTWorkerState::kCreated;
  // Set (outside its own turn) when an idle worker has a state to take; read
  // by its spin and wait without the lock, cleared at its turn.
  std::atomic<uint32_t> wake{0};
  // Set by the thread as it leaves its loop: joining it will not wait long.
  std::atomic<bool> ended{false};
};

// One task of a group.
struct MTTaskRecord {
  WTaskGroup* group = nullptr;
  MTTASKPROC function = nullptr;
  int32_t result = -1;  // -1 until the task has run, then 0, 1 or 2
  // Progress of the task as reported so far; touched only by its own thread.
  uint32_t lastDone = 0;
  uint32_t lastTotal = 0;
  uint32_t weight = 1;
  uint32_t weightCounted = 0;
  bool startedOnCaller = false;
  MTTASKFNDATA fnData{};
};

enum class MTGroupMode : int32_t { kPlain, kInterleaved, kThreadPerTask, kSerial };

struct WTaskGroup : WMTListItem {
  WMTManager* manager = nullptr;
  WTaskGroup* parent = nullptr;
  WMTThreadEntry* startedBy = nullptr;  // the parent's entry whose task started it
  uint32_t status = MT_RESULT_INVALID_ARGS;
  int32_t count = 0;
  MTGroupMode mode = MTGroupMode::kPlain;
  // Read without the lock by progress routines and MTShouldAbort.
  std::atomic<int32_t> running{1};
  std::atomic<int32_t> cancelled{0};

  RIPPROGRESSPROC progress = nullptr;
  unsigned long long progressData = 0;

  // Progress sums, under progressLock when several threads report.
  uint64_t doneUnits = 0;
  uint64_t totalUnits = 0;
  uint64_t totalWeight = 0;
  uint64_t weightSeen = 0;
  double percentPerUnit = 0.0;
  double percentPerWeight = 0.0;
  uint32_t highestPercent = 0;
  WCriticalSection progressLock;
  bool useProgressLock = false;

  MTTaskRecord* tasks = nullptr;
  // The next task to start; claimed without the lock (ClaimTask), never
  // beyond count.
  std::atomic<int32_t> nextTask{0};
  int32_t nestedCount = 0;
  int32_t priority = kThreadPriorityNormal;  // given to its workers

  WMTThreadEntry callerEntry;
  bool interleaved = false;

  ZndUtils::StickyEvent* completion = nullptr;  // present when threads > 1
  bool callerWaiting = false;  // the caller waits for completion: the last worker sets it

  WMTRing<WMTThreadEntry> workers;  // callerEntry first
  // Workers in the ring besides the caller, for the caller's spin (written
  // under the lock, read without it).
  std::atomic<int32_t> servingWorkers{0};
  // Workers the group still wants that no idle worker could give: the first
  // worker to serve it starts them, so that thread creation stays off the
  // caller's path.
  int32_t toCreate = 0;
  int32_t threads = 1;         // the most threads, caller included, that may serve it
  int32_t extraAllowance = 0;  // threads it adds to the manager's worker limit

  MTWorkerCounters counters[2];  // itself and its nested groups, by MTGroupKind

  MTGroupKind Kind() const noexcept { return interleaved ? kInterleavedGroups : kPlainGroups; }
};

struct WMTManager {
  int32_t refCount = 0;        // guarded by the process-wide registry, not the lock
  WMTRing<WTaskGroup> groups;  // top-level groups
  WCriticalSection lock;
  int32_t processorCount = 1;
  int32_t workerLimit = 0;
  int32_t workerShare = 0;
  MTWorkerCounters counters[2];
  int32_t workerCount = 0;  // worker threads in existence
  WMTRing<WMTWorker> idle;
  WMTRing<WMTWorker> retired;  // ended workers waiting to be joined and freed
  WMTWaitRecord* freeRecords = nullptr;
  int32_t freeRecordCount = 0;
  bool stopPending = false;  // the last group to detach finishes the stop
  // Idle workers block on this word; waking bumps it and wakes all blockers
  // in one call when `sleepers` says some may be blocked.
  std::atomic<uint32_t> wakeSequence{0};
  std::atomic<int32_t> sleepers{0};
  // Mirror of groups.Count() for workers that keep taking tasks of their
  // group without the lock while it is the only top-level group.
  std::atomic<int32_t> topLevelGroups{0};

  int32_t AssignedWorkers() const noexcept {
    return counters[kPlainGroups].assigned + counters[kInterleavedGroups].assigned;
  }
};

// Scheduling (mt_manager.cpp). The functions below take the manager lock
// themselves.

// Makes a manager for `processorCount` processors; null when it cannot be
// made.
WMTManager* CreateMTManager(int32_t processorCount) noexcept;
// Stops a manager whose last reference was dropped (and which the process no
// longer names): aborts every group, waits until none is attached, ends every
// worker and frees the manager. When the calling thread serves one of its
// groups, waiting would never end: the last group to detach finishes the
// stop instead.
void StopMTManager(WMTManager* manager) noexcept;

// Attaches a group whose setup succeeded, runs its tasks on the calling
// thread and the workers it gets, detaches it and returns its result; a
// status other than 0 is returned at once. `registryLock` guards the
// process's manager pointer, from which group.manager was read; it is
// released once the group is attached.
int RunTaskGroup(WTaskGroup& group, std::unique_lock<std::mutex>& registryLock) noexcept;

// Clears the group's run flag: tasks not yet started will not start.
void AbortTaskGroup(WTaskGroup& group) noexcept;

// Test hooks (mt_tasks.cpp): worker threads in existence and idle workers of
// the current manager, 0 without one.
int MTGetWorkerCount() noexcept;
int MTGetIdleWorkerCount() noexcept;
