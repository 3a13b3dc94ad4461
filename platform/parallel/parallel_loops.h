// The parallel-loop runtime the library's parallel operations run on: a
// parallel for over an index range and a for-each over work items, with
// values combined per thread. Each loop runs on up to
// StdThread::GetCapConcurrency() threads, the calling thread among them;
// items are claimed one at a time in order. An exception thrown in a body
// stops the claiming of further items and reaches the caller once every
// thread has finished.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/zndutils/zndutils.h"

namespace ZndParallel {

namespace detail {

// Runs claim-and-run loops on `workers` threads (the caller is one of them).
// Threads that cannot be started leave their share to the others.
template <class RunOne>
void RunClaimed(size_t count, const RunOne& runOne) {
  if (count == 0) return;
  const size_t cap = ZndUtils::StdThread::GetCapConcurrency();
  const size_t workers = cap < count ? (cap < 1 ? 1 : cap) : count;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex errorLock;
  const auto loop = [&] {
    for (size_t i = next.fetch_add(1); i < count && !failed.load(); i = next.fetch_add(1)) {
      try {
        runOne(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(errorLock);
        if (!error) error = std::current_exception();
        failed.store(true);
      }
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 1; t < workers; ++t) {
    try {
      threads.emplace_back(loop);
    } catch (...) {
      break;  // the threads that started and the caller share the items
    }
  }
  loop();
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace detail

// body(i) for every i in [first, last).
template <class Body>
void ParallelFor(int first, int last, const Body& body) {
  if (first >= last) return;
  detail::RunClaimed(static_cast<size_t>(last) - static_cast<size_t>(first),
                     [&](size_t i) { body(first + static_cast<int>(i)); });
}

// body(item) for every item of [begin, end) (random-access iterators).
template <class Iterator, class Body>
void ParallelForEach(Iterator begin, Iterator end, const Body& body) {
  if (end <= begin) return;
  detail::RunClaimed(static_cast<size_t>(end - begin), [&](size_t i) { body(begin[i]); });
}

// One value per thread that takes part, made by the initialiser on a
// thread's first use; combined after the loop, in the order the threads
// first asked for theirs.
template <class T>
class Combinable {
 public:
  explicit Combinable(std::function<T()> initialiser) : initialiser_(std::move(initialiser)) {}

  // The calling thread's value.
  T& Local() {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mutex_);
    for (Slot& s : slots_) {
      if (s.owner == self) return s.value;
    }
    slots_.push_back(Slot{self, initialiser_()});
    return slots_.back().value;
  }
  // Calls f on every thread's value; only after the loop has finished.
  template <class F>
  void CombineEach(F&& f) {
    for (Slot& s : slots_) f(s.value);
  }

 private:
  struct Slot {
    std::thread::id owner;
    T value;
  };
  std::function<T()> initialiser_;
  std::mutex mutex_;
  std::list<Slot> slots_;  // stable addresses while other threads add theirs
};

}  // namespace ZndParallel
