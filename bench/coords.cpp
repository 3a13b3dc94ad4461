// Coordinate mapping and progress stepping.
//
// RIPLogToDevPoints on a million points beside cv::transform with the
// equivalent 2x3 matrix (scale and offset per axis), and the cost of one
// progress step between reports beside an empty counted loop.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <opencv2/core.hpp>
#include <vector>

#include "core/progress/progress.h"
#include "qmkrip/coords.h"
#include "qmkrip/render_state.h"

namespace {

constexpr int kPoints = 1'000'000;

// Builds the same points on every call, so both coordinate benchmarks map identical input.
std::vector<POINT> MakePoints() {
  std::vector<POINT> pts(kPoints);
  // The index is 64-bit because 999999 * 104729 is about 1.05e11, past the range of a 32-bit int.
  // The remainder less 10000 puts both coordinates in -10000..9999; i = 1 gives (-2081, -5271).
  for (int64_t i = 0; i < kPoints; ++i) {
    pts[i] = POINT{static_cast<int32_t>(i * 7919 % 20000 - 10000),
                   static_cast<int32_t>(i * 104729 % 20000 - 10000)};
  }
  return pts;
}

// A scaled map mode on both axes, with origins.
_RS* MakeScaledRS() {
  // The caller owns the result and must pass it to RIPDestroyRS.
  _RS* rs = RIPCreateRS();
  RIPSetMapMode(rs, 1000, 1000, 254, 254);
  const POINT lo{-37, 12};
  const POINT dorg{400, 300};
  RIPSetLogOriginPoint(nullptr, rs, &lo);
  RIPSetDevOriginPoint(nullptr, rs, &dorg);
  return rs;
}

void BM_RIPLogToDevPoints(benchmark::State& state) {
  _RS* rs = MakeScaledRS();
  const std::vector<POINT> in = MakePoints();
  std::vector<POINT> out(kPoints);
  for (auto _ : state) {
    RIPLogToDevPoints(out.data(), rs, in.data(), kPoints);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
  RIPDestroyRS(rs);
}
BENCHMARK(BM_RIPLogToDevPoints)->Unit(benchmark::kMillisecond);

void BM_CvTransformPoints(benchmark::State& state) {
  const std::vector<POINT> pts = MakePoints();
  // The Mat is a header over the vector's memory, not a copy, so pts must outlive it. CV_32SC2
  // relies on POINT being two 32-bit integers.
  const cv::Mat in(kPoints, 1, CV_32SC2, const_cast<POINT*>(pts.data()));
  cv::Mat out(kPoints, 1, CV_32SC2);
  // dev = s * (v - lo + 0.5) + do per axis.
  const double s = 254.0 / 1000.0;
  // With s = 0.254 the x offset is 0.254 * 37.5 + 400 = 409.525 and the y offset 0.254 * -11.5 +
  // 300 = 297.079.
  const cv::Matx23d m(s, 0, s * (37 + 0.5) + 400, 0, s, s * (-12 + 0.5) + 300);
  for (auto _ : state) {
    cv::transform(in, out, m);
    benchmark::DoNotOptimize(out.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_CvTransformPoints)->Unit(benchmark::kMillisecond);

int CountReports(unsigned, unsigned, unsigned long long data) {
  // The callback datum is the address of an unsigned counter carried as an integer, so that
  // counter must live as long as the render state can report.
  ++*reinterpret_cast<unsigned*>(static_cast<uintptr_t>(data));
  return 1;
}

void BM_ProgressStep(benchmark::State& state) {
  _RS* rs = RIPCreateRS();
  unsigned reports = 0;
  rs->progressProc = &CountReports;
  rs->progressData = reinterpret_cast<uintptr_t>(&reports);
  const auto steps = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    RPROGRESSTRACKER tracker;
    InitProgressTracker(&tracker, rs, steps);
    for (uint32_t i = 0; i < steps; ++i) {
      benchmark::DoNotOptimize(i);
      // A nonzero result ends the pass before all the steps have run.
      if (StepProgressTracker(&tracker) != 0) break;
    }
  }
  state.SetItemsProcessed(state.iterations() * steps);
  benchmark::DoNotOptimize(reports);
  RIPDestroyRS(rs);
}
BENCHMARK(BM_ProgressStep)->Arg(1'000'000);

void BM_EmptyCountedLoop(benchmark::State& state) {
  const auto steps = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    // DoNotOptimize keeps the otherwise empty loop from being removed. BM_ProgressStep has the
    // same call in its loop, so the difference between the two is the cost of the tracker.
    for (uint32_t i = 0; i < steps; ++i) benchmark::DoNotOptimize(i);
  }
  state.SetItemsProcessed(state.iterations() * steps);
}
BENCHMARK(BM_EmptyCountedLoop)->Arg(1'000'000);

}  // namespace

QMKRIP_BENCH_MAIN()
