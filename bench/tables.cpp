// Blending 64 MB of bytes by the product-and-divide-by-255 table, beside a
// plain copy of the same bytes and OpenCV's scaled multiplication.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/startup/tables.h"
#include "qmkrip/startup.h"

#include <opencv2/core.hpp>

namespace {

// 67,108,864 bytes. BM_OpenCVMultiply cuts this into 4096 rows, so a new size should stay a
// multiple of 4096 or the integer division there leaves the tail out.
constexpr size_t kBytes = size_t{64} << 20;

struct Buffers {
  std::vector<uint8_t> a, b, dst;
  Buffers() : a(kBytes), b(kBytes), dst(kBytes) {
    // The fixed seed gives the same bytes on every run, so timings of separate runs compare like
    // with like.
    std::mt19937 random(12345);
    for (size_t i = 0; i < kBytes; ++i) {
      a[i] = static_cast<uint8_t>(random());
      b[i] = static_cast<uint8_t>(random());
    }
  }
};

// Built on the first call and then shared. The benchmarks write only to dst, so a and b stay the
// same whichever of them run, and in whatever order.
Buffers& Inputs() {
  static Buffers buffers;
  return buffers;
}

void BM_Memcpy(benchmark::State& state) {
  Buffers& in = Inputs();
  for (auto _ : state) {
    std::memcpy(in.dst.data(), in.a.data(), kBytes);
    benchmark::DoNotOptimize(in.dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// A loop written here over the library's table, not a library kernel: a
// reference for the table's cost, compared with nothing.
void BM_ReferenceLoop_Div255Table(benchmark::State& state) {
  Buffers& in = Inputs();
  const uint8_t* table = Div255Table;
  for (auto _ : state) {
    const uint8_t* a = in.a.data();
    const uint8_t* b = in.b.data();
    uint8_t* dst = in.dst.data();
    // Both bytes are promoted to int before the product, so the index runs from 0 to 255 * 255 =
    // 65025 and cannot wrap at 8 bits.
    for (size_t i = 0; i < kBytes; ++i) dst[i] = table[a[i] * b[i]];
    benchmark::DoNotOptimize(in.dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_ReferenceLoop_Div255Table)->Unit(benchmark::kMillisecond);

void BM_OpenCVMultiply(benchmark::State& state) {
  Buffers& in = Inputs();
  const int rows = 4096;
  // 67,108,864 / 4096 = 16384 columns. The matrices wrap the shared buffers without copying or
  // owning them.
  const int cols = static_cast<int>(kBytes / rows);
  const cv::Mat a(rows, cols, CV_8UC1, in.a.data());
  const cv::Mat b(rows, cols, CV_8UC1, in.b.data());
  cv::Mat dst(rows, cols, CV_8UC1, in.dst.data());
  for (auto _ : state) {
    cv::multiply(a, b, dst, 1.0 / 255.0);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_OpenCVMultiply)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Any result but 1 ends the program before a benchmark runs.
  if (RIPInitialize() != 1) return 1;
  const int result = bench::Main(argc, argv);
  RIPShutdown();
  return result;
}
