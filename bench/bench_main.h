// The main function of every benchmark program. Before the benchmarks run it
// measures memcpy of 256 MB on one thread and on one std::thread per
// processor; every case that reports bytes then also prints its rate as a
// fraction of both ("of_memcpy_1t", "of_memcpy_all"), measured in the same
// run. OpenCV runs on one thread unless a case sets otherwise (and puts it
// back).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

namespace bench {

struct MemcpyRates {
  double oneThread = 0;   // bytes per second
  double allThreads = 0;  // bytes per second, one std::thread per processor
};

inline int Processors() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Runs fn(part, parts) on `parts` std::threads (the caller waits).
template <class Fn>
void OnThreads(int parts, Fn fn) {
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(parts));
  for (int i = 0; i < parts; ++i) threads.emplace_back([&, i] { fn(i, parts); });
  for (std::thread& t : threads) t.join();
}

// memcpy of `bytes` split into `parts` contiguous pieces on as many threads.
inline void SplitMemcpy(uint8_t* dst, const uint8_t* src, size_t bytes, int parts) {
  OnThreads(parts, [&](int i, int n) {
    const size_t begin = bytes * static_cast<size_t>(i) / static_cast<size_t>(n);
    const size_t end = bytes * static_cast<size_t>(i + 1) / static_cast<size_t>(n);
    std::memcpy(dst + begin, src + begin, end - begin);
  });
}

inline void SplitMemset(uint8_t* dst, int value, size_t bytes, int parts) {
  OnThreads(parts, [&](int i, int n) {
    const size_t begin = bytes * static_cast<size_t>(i) / static_cast<size_t>(n);
    const size_t end = bytes * static_cast<size_t>(i + 1) / static_cast<size_t>(n);
    std::memset(dst + begin, value, end - begin);
  });
}

inline MemcpyRates& Rates() {
  static MemcpyRates rates;
  return rates;
}

inline void MeasureMemcpy() {
  constexpr size_t kBytes = size_t{256} << 20;
  std::vector<uint8_t> src(kBytes, 1), dst(kBytes, 2);
  auto best = [&](int parts) {
    double fastest = 1e30;
    for (int round = 0; round < 5; ++round) {
      const auto start = std::chrono::steady_clock::now();
      SplitMemcpy(dst.data(), src.data(), kBytes, parts);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      fastest = std::min(fastest, took.count());
    }
    return static_cast<double>(kBytes) / fastest;
  };
  Rates().oneThread = best(1);
  Rates().allThreads = best(Processors());
  std::printf("memcpy of 256 MB: %.2f GB/s on one thread, %.2f GB/s on %d threads\n",
              Rates().oneThread / 1e9, Rates().allThreads / 1e9, Processors());
}

// Adds the memcpy fractions to every run that reports bytes per second.
class MemcpyFractionReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> extended = runs;
    for (Run& run : extended) {
      const auto bytes = run.counters.find("bytes_per_second");
      if (bytes == run.counters.end() || Rates().oneThread <= 0) continue;
      const double rate = bytes->second.value;
      run.counters["of_memcpy_1t"] = benchmark::Counter(rate / Rates().oneThread);
      run.counters["of_memcpy_all"] = benchmark::Counter(rate / Rates().allThreads);
    }
    ConsoleReporter::ReportRuns(extended);
  }
};

inline int Main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  cv::setNumThreads(1);
  MeasureMemcpy();
  MemcpyFractionReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench

#define QMKRIP_BENCH_MAIN() \
  int main(int argc, char** argv) { return bench::Main(argc, argv); }
