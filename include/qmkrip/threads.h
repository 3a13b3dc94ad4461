// Multi-threading manager: running tasks on the library's worker threads.
//
// `MTRunTasks` and `MTRunTasksEx` run a set of tasks in parallel. The calling
// thread takes part in the work itself, borrows idle worker threads of the
// process-wide manager or starts new ones, and waits until every task has
// ended. While it waits it reports progress to the host about every 250 ms;
// the host's progress callback is only ever called on the calling thread.
// A task may run tasks itself: the inner set shares the manager's workers.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/progress_types.h>
#include <qmkrip/types.h>

// What a task function is handed.
struct MTTASKFNDATA {
  void* task;                       // the task (opaque; used by MTAbortTasks and MTShouldAbort)
  int32_t count;                    // number of tasks in the set
  int32_t index;                    // this task's index, from 0
  RIPPROGRESSPROC progress;         // reports this task's progress; 0 means stop
  unsigned long long progressData;  // the data to pass to `progress`
  void* data;                       // the caller's data for this task
};

// A task function; its result is 0 (success), 1 (cancelled) or 2 and above
// (failure).
using MTTASKPROC = int (*)(const MTTASKFNDATA* task);

// One task of `MTRunTasksEx`.
struct MTTASKINFO {
  MTTASKPROC function;
  void* data;
  RIPULong weight;  // share of the progress; values below 2 count as 1
};

// Flags of MTRunTasks and MTRunTasksEx.
enum : RIPULong {
  MT_FLAG_INTERLEAVED = 0x1,      // may use up to twice the processor count of threads
  MT_FLAG_THREAD_PER_TASK = 0x2,  // every task gets a thread of its own
  MT_FLAG_SERIAL = 0x4,           // the calling thread runs every task
};

// Results of MTRunTasks and MTRunTasksEx.
enum : int {
  MT_RESULT_OK = 0,            // every task returned 0
  MT_RESULT_CANCELLED = 1,     // the progress callback returned 0, or a task returned 1
  MT_RESULT_FAILED = 2,        // a task returned 2 or more, or did not run
  MT_RESULT_NO_MANAGER = 3,    // MTInitializeMTMgr has not been called
  MT_RESULT_INVALID_ARGS = 4,  // no tasks, a null task function or invalid flags
  MT_RESULT_OUT_OF_MEMORY = 5,
  MT_RESULT_NO_THREAD_HANDLE = 6,
  MT_RESULT_NO_EVENT = 7,
  MT_RESULT_NO_THREAD = 8,  // a worker thread could not be created
  MT_RESULT_NOT_ENOUGH_THREADS = 9,
};

// Adds a reference to the process's manager, creating it when there is none
// (or adopting `other`, a manager made elsewhere, without changing its count).
// 0 on success, 5 when the manager cannot be made.
QMKRIP_API int MTInitializeMTMgr(void* other);

// Drops a reference; the last one stops the manager, aborting every running
// set and ending every worker thread. Always 1. When called from a thread that
// takes part in a running set, the stop is finished by the last set to end.
QMKRIP_API int MTShutdownMTMgr();

// Runs `count` tasks of the same function and data, told apart by their
// index. `weights`, when not null, holds one weight per task.
QMKRIP_API int MTRunTasks(int count, MTTASKPROC task, void* data, RIPPROGRESSPROC progress,
                          unsigned long long progressData, const RIPULong* weights, RIPULong flags);

// Runs the `count` tasks described by `tasks`.
QMKRIP_API int MTRunTasksEx(int count, const MTTASKINFO* tasks, RIPPROGRESSPROC progress,
                            unsigned long long progressData, RIPULong flags);

// Tasks of the set of `task` that have not started yet will not start.
QMKRIP_API void MTAbortTasks(const MTTASKFNDATA* task);

// 1 when the set of `task` no longer runs (or `task` is null), else 0.
QMKRIP_API int MTShouldAbort(const MTTASKFNDATA* task);

// The processor count used for threading: "ForceNumCPUs" when set, else the
// count the manager recorded, else the hardware concurrency.
QMKRIP_API int MTGetCPUCount();
