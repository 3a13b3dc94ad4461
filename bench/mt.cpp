// Multi-threading manager: the fixed cost of one run of 8 empty tasks with
// the workers idle, and 8 or 64 CPU-bound tasks of about 0.1 or 1 ms, against
// oneTBB on the same work.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdint>
#include <vector>

#include "core/mt/cpu_count.h"
#include "qmkrip/threads.h"

#if defined(QMKRIP_HAVE_TBB)
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#endif

namespace {

constexpr int kEmptyTasks = 8;
// Iterations of the CPU-bound task per 0.1 ms of work (a dependent chain of
// multiply-adds, about a nanosecond each).
constexpr uint32_t kItersPerTenthMs = 100000;

// Work the compiler cannot fold away.
uint32_t Spin(uint32_t seed, uint32_t iterations) {
  uint32_t x = seed | 1;
  for (uint32_t i = 0; i < iterations; ++i) x = x * 1664525u + 1013904223u;
  return x;
}

// A manager for `processors` processors (0: the system's count). Between
// runs at most 4 workers stay waiting (one per wait record); a run that
// needs more starts them anew.
struct ManagerScope {
  explicit ManagerScope(int processors) {
    SetForcedCPUCount(processors);
    MTInitializeMTMgr(nullptr);
  }
  ~ManagerScope() {
    MTShutdownMTMgr();
    SetForcedCPUCount(0);
  }
};

int EmptyTask(const MTTASKFNDATA*) { return 0; }

struct SpinWork {
  std::vector<uint32_t> results;
  uint32_t iterations;
};

int SpinTask(const MTTASKFNDATA* task) {
  auto* work = static_cast<SpinWork*>(task->data);
  work->results[task->index] = Spin(static_cast<uint32_t>(task->index), work->iterations);
  return 0;
}

// Arguments of the CPU-bound cases: tasks, tenths of a millisecond per task.
void SpinArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tasks", "tenth_ms"});
  for (const int tasks : {8, 64}) {
    for (const int tenths : {1, 10}) b->Args({tasks, tenths});
  }
  b->UseRealTime();
}

void BM_MTRunTasks_Empty(benchmark::State& state) {
  ManagerScope manager(static_cast<int>(state.range(0)));
  MTRunTasks(kEmptyTasks, EmptyTask, nullptr, nullptr, 0, nullptr, 0);  // workers idle
  for (auto _ : state) {
    benchmark::DoNotOptimize(MTRunTasks(kEmptyTasks, EmptyTask, nullptr, nullptr, 0, nullptr, 0));
  }
}
BENCHMARK(BM_MTRunTasks_Empty)->ArgName("processors")->Arg(0)->Arg(4)->UseRealTime();

void BM_MTRunTasks_Spin(benchmark::State& state) {
  ManagerScope manager(0);
  const int tasks = static_cast<int>(state.range(0));
  SpinWork work{std::vector<uint32_t>(static_cast<size_t>(tasks)),
                static_cast<uint32_t>(state.range(1)) * kItersPerTenthMs};
  for (auto _ : state) {
    benchmark::DoNotOptimize(MTRunTasks(tasks, SpinTask, &work, nullptr, 0, nullptr, 0));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MTRunTasks_Spin)->Apply(SpinArgs);

#if defined(QMKRIP_HAVE_TBB)
void BM_TBBTaskGroup_Empty(benchmark::State& state) {
  for (auto _ : state) {
    tbb::task_group group;
    for (int i = 0; i < kEmptyTasks; ++i) group.run([] {});
    group.wait();
  }
}
BENCHMARK(BM_TBBTaskGroup_Empty)->UseRealTime();

void BM_TBBParallelFor_Empty(benchmark::State& state) {
  for (auto _ : state) {
    tbb::parallel_for(0, kEmptyTasks, [](int i) { benchmark::DoNotOptimize(i); });
  }
}
BENCHMARK(BM_TBBParallelFor_Empty)->UseRealTime();

void BM_TBBParallelFor_Spin(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  SpinWork work{std::vector<uint32_t>(static_cast<size_t>(tasks)),
                static_cast<uint32_t>(state.range(1)) * kItersPerTenthMs};
  for (auto _ : state) {
    // One task per index, as the manager gets them.
    tbb::parallel_for(tbb::blocked_range<int>(0, tasks, 1), [&](const tbb::blocked_range<int>& r) {
      for (int i = r.begin(); i < r.end(); ++i) {
        work.results[static_cast<size_t>(i)] = Spin(static_cast<uint32_t>(i), work.iterations);
      }
    });
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TBBParallelFor_Spin)->Apply(SpinArgs);
#endif

// One thread doing the CPU-bound tasks, for the scaling.
void BM_Serial_Spin(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  const uint32_t iterations = static_cast<uint32_t>(state.range(1)) * kItersPerTenthMs;
  std::vector<uint32_t> results(static_cast<size_t>(tasks));
  for (auto _ : state) {
    for (int i = 0; i < tasks; ++i)
      results[static_cast<size_t>(i)] = Spin(static_cast<uint32_t>(i), iterations);
    benchmark::DoNotOptimize(results.data());
  }
}
BENCHMARK(BM_Serial_Spin)->Apply(SpinArgs);

}  // namespace

QMKRIP_BENCH_MAIN()
