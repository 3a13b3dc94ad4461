// Threads of the library's own: suspended starts, priorities and identity.
//
// A WThread is started suspended: its thread waits at a start gate until
// Resume() opens it, so its creator can finish preparing what the thread will
// read first. Priorities follow the Windows scale (-15 idle .. 0 normal .. 15
// time critical); each thread keeps its own value, which the multi-threading
// manager copies from a calling thread to the workers that serve it. The value
// does not change how the system schedules the thread.
#pragma once

#include <thread>

#include "platform/zndutils/zndutils.h"

using WThreadId = std::thread::id;

inline constexpr int kThreadPriorityNormal = 0;

// Identity of the calling thread.
inline WThreadId GetCurrentWThreadId() noexcept { return std::this_thread::get_id(); }

// The calling thread's priority (kThreadPriorityNormal until set).
int GetCurrentThreadPriority() noexcept;
void SetCurrentThreadPriority(int priority) noexcept;

class WThread {
 public:
  using Entry = void (*)(void* argument);

  WThread() noexcept = default;
  // The thread must have been joined or released before.
  ~WThread() = default;

  WThread(const WThread&) = delete;
  WThread& operator=(const WThread&) = delete;

  // Starts a thread that runs entry(argument) once Resume() is called. False
  // when the system cannot create the thread.
  bool StartSuspended(Entry entry, void* argument) noexcept;
  // Lets the thread run; only the first call has an effect.
  void Resume() noexcept { gate_.set(); }
  // Waits until the thread has ended (nothing for a thread never started).
  void Join() noexcept;

  WThreadId Id() const noexcept { return thread_.get_id(); }

 private:
  std::thread thread_;
  ZndUtils::StickyEvent gate_{true, false};
};

// Number of threads started by WThread whose entry function has not yet
// returned.
int GetLiveThreadCount() noexcept;

// Test hook: after `afterSuccesses` more successful starts, the next `count`
// calls of WThread::StartSuspended fail as if the system had refused to
// create the thread. A count of 0 ends the failures.
void FailThreadStarts(int count, int afterSuccesses = 0) noexcept;
