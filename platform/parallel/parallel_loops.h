// The parallel-loop runtime the library's parallel operations run on: a
// parallel for over an index range, a for-each over work items and values
// combined per thread, over oneTBB. Exceptions thrown in a body reach the
// caller once the loop has stopped. The calling thread takes part.
#pragma once

#include <tbb/combinable.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_for_each.h>

#include <functional>
#include <utility>

namespace ZndParallel {

// body(i) for every i in [first, last), split automatically.
template <class Body>
void ParallelFor(int first, int last, const Body& body) {
  if (first >= last) return;
  tbb::parallel_for(first, last, body, tbb::auto_partitioner());
}

// body(item) for every item of [begin, end).
template <class Iterator, class Body>
void ParallelForEach(Iterator begin, Iterator end, const Body& body) {
  tbb::parallel_for_each(begin, end, body);
}

// One value per thread that takes part, made by the initialiser on first
// use; combined after the loop.
template <class T>
class Combinable {
 public:
  explicit Combinable(std::function<T()> initialiser) : values_(std::move(initialiser)) {}

  // The calling thread's value.
  T& Local() { return values_.local(); }
  // Calls f on every thread's value.
  template <class F>
  void CombineEach(F&& f) {
    values_.combine_each(std::forward<F>(f));
  }

 private:
  tbb::combinable<T> values_;
};

}  // namespace ZndParallel
