// Multi-threading manager: the cost of one run of 8 tasks, and 8 CPU-bound
// tasks, against oneTBB on the same work.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/mt/cpu_count.h"
#include "qmkrip/threads.h"

#if defined(QMKRIP_HAVE_TBB)
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#endif

namespace {

constexpr int kTasks = 8;
// Iterations of the CPU-bound task: about a millisecond of work.
constexpr uint32_t kSpinIterations = 1u << 20;

// Work the compiler cannot fold away.
uint32_t Spin(uint32_t seed) {
  uint32_t x = seed | 1;
  for (uint32_t i = 0; i < kSpinIterations; ++i) x = x * 1664525u + 1013904223u;
  return x;
}

// A manager for `processors` processors (0: the system's count). With 8
// tasks on more than 2 processors only 4 of the group's workers stay waiting
// between runs (one per wait record); the others are started anew each run.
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

int SpinTask(const MTTASKFNDATA* task) {
  static_cast<uint32_t*>(task->data)[task->index] = Spin(static_cast<uint32_t>(task->index));
  return 0;
}

void BM_MTRunTasks_Empty(benchmark::State& state) {
  ManagerScope manager(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(MTRunTasks(kTasks, EmptyTask, nullptr, nullptr, 0, nullptr, 0));
  }
}
BENCHMARK(BM_MTRunTasks_Empty)->ArgName("processors")->Arg(0)->Arg(4)->UseRealTime();

void BM_MTRunTasks_Spin(benchmark::State& state) {
  ManagerScope manager(0);
  uint32_t results[kTasks];
  for (auto _ : state) {
    benchmark::DoNotOptimize(MTRunTasks(kTasks, SpinTask, results, nullptr, 0, nullptr, 0));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MTRunTasks_Spin)->UseRealTime();

#if defined(QMKRIP_HAVE_TBB)
void BM_TBBTaskGroup_Empty(benchmark::State& state) {
  for (auto _ : state) {
    tbb::task_group group;
    for (int i = 0; i < kTasks; ++i) group.run([] {});
    group.wait();
  }
}
BENCHMARK(BM_TBBTaskGroup_Empty)->UseRealTime();

void BM_TBBParallelFor_Empty(benchmark::State& state) {
  for (auto _ : state) {
    tbb::parallel_for(0, kTasks, [](int i) { benchmark::DoNotOptimize(i); });
  }
}
BENCHMARK(BM_TBBParallelFor_Empty)->UseRealTime();

void BM_TBBParallelFor_Spin(benchmark::State& state) {
  uint32_t results[kTasks];
  for (auto _ : state) {
    tbb::parallel_for(0, kTasks, [&](int i) { results[i] = Spin(static_cast<uint32_t>(i)); });
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TBBParallelFor_Spin)->UseRealTime();
#endif

// One thread doing the 8 CPU-bound tasks, for the scaling.
void BM_Serial_Spin(benchmark::State& state) {
  uint32_t results[kTasks];
  for (auto _ : state) {
    for (int i = 0; i < kTasks; ++i) results[i] = Spin(static_cast<uint32_t>(i));
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_Serial_Spin)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
