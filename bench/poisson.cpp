// The Poisson blend beside cv::seamlessClone and beside a plain loop that
// assembles and solves the same sparse systems over the same levels and
// blocks: 1000 x 1000 and 2000 x 2000 RGB with centred square masks of 400
// and 800, one buffer (arg tiled 0) and tiled (1), 1 and 8 threads. The mean
// absolute difference to seamlessClone inside the mask is printed beside.
#include <benchmark/benchmark.h>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <vector>

#include "alloc_count.h"
#include "bench_util.h"
#include "photo_mat.h"
#include "platform/parallel/parallel_loops.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/qmkrip.h"

namespace {

using bench::ImagePtr;

// The Poisson blend of the library, cv::seamlessClone and a plain solver are timed here on the
// same generated pictures. SceneOf builds a scene on first use and keeps it, so all three read
// identical source, target and mask. The plain solver copies the scene into packed arrays, halves
// it recursively down to a small picture, and on each level assembles and factorises one sparse
// system per block. Its solved colours go to local buffers that are dropped, as only the cost of
// the work is wanted.
struct Scene {
  cv::Mat source, target, mask;
};

// The second slot serves every size other than 1000, so a program can use just one further size: a
// third would be handed the picture already built there.
const Scene& SceneOf(int size) {
  static Scene scenes[2];
  Scene& s = scenes[size == 1000 ? 0 : 1];
  if (s.source.empty()) {
    s.source.create(size, size, CV_8UC3);
    s.target.create(size, size, CV_8UC3);
    bench::FillPhoto(s.source.data, static_cast<int>(s.source.step), size, size);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        uint8_t* p = s.target.ptr(y) + 3 * x;
        // Smooth ramps that stay within a byte: at size 1000 blue runs from 40 to 40 + 149 = 189,
        // green swings between 50 and 130, and red falls from 200 to 101.
        p[0] = static_cast<uint8_t>(40 + y * 150 / size);
        p[1] = static_cast<uint8_t>(90 + 40 * std::sin(x / 30.0));
        p[2] = static_cast<uint8_t>(200 - x * 100 / size);
      }
    }
    s.mask = cv::Mat::zeros(size, size, CV_8UC1);
    // For size 1000 the square has side 400 and starts at 300; for 2000 it has side 800 and starts
    // at 600.
    const int m = size * 2 / 5;
    s.mask(cv::Rect((size - m) / 2, (size - m) / 2, m, m)).setTo(255);
  }
  return s;
}

using bench::ImageOf;

void BM_PoissonBlend(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const bool tiled = state.range(1) != 0;
  const int threads = static_cast<int>(state.range(2));
  const double mix = state.range(3) ? 0.5 : 0;
  const Scene& scene = SceneOf(size);
  ImagePtr source = ImageOf(R_IMG_RGB24, scene.source, tiled);
  ImagePtr target = ImageOf(R_IMG_RGB24, scene.target, tiled);
  ImagePtr mask = ImageOf(R_IMG_SOFTMASK, scene.mask, tiled);
  ZndUtils::StdThread::ForceCapConcurrency(static_cast<unsigned>(threads));
  uint64_t allocations = 0;
  ImagePtr result;
  for (auto _ : state) {
    const uint64_t before = bench::AllocationCount();
    // The new result is computed before reset releases the previous one, so from the second
    // iteration on two results exist for a moment and the release is part of the timed work.
    result.reset(RIPPoissonBlend(source.get(), mask.get(), target.get(), mix, false));
    allocations = bench::AllocationCount() - before;
  }
  // Lifts the cap, which is process-wide and would otherwise carry over to the next benchmark.
  ZndUtils::StdThread::ForceCapConcurrency(0);
  // Against seamlessClone inside the mask.
  cv::Mat ours(size, size, CV_8UC3), theirs;
  if (result) {
    RIPGetImageDataEx(result.get(), 0, 0, size, size, static_cast<int>(ours.step), ours.data);
    // The mask is centred, so the point size / 2 puts the cloned patch over the same square that
    // our blend fills.
    cv::seamlessClone(scene.source, scene.target, scene.mask, cv::Point(size / 2, size / 2), theirs,
                      mix ? cv::MIXED_CLONE : cv::NORMAL_CLONE);
    cv::Mat diff;
    cv::absdiff(ours, theirs, diff);
    // The mean is taken over masked pixels, and element 0 is the first channel, blue.
    state.counters["mad_vs_cv"] = cv::mean(diff, scene.mask)[0];
  }
  // This is the count from the last iteration, not an average, so one-time allocations of the
  // first call drop out once there are several iterations.
  state.counters["allocs_per_call"] = static_cast<double>(allocations);
}
BENCHMARK(BM_PoissonBlend)
    ->ArgsProduct({{1000, 2000}, {0, 1}, {1, 8}, {0, 1}})
    ->ArgNames({"size", "tiled", "threads", "mix"})
    ->Unit(benchmark::kMillisecond);

void BM_SeamlessClone(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const Scene& scene = SceneOf(size);
  cv::setNumThreads(threads);
  cv::Mat out;
  for (auto _ : state) {
    cv::seamlessClone(scene.source, scene.target, scene.mask, cv::Point(size / 2, size / 2), out,
                      state.range(2) ? cv::MIXED_CLONE : cv::NORMAL_CLONE);
  }
  cv::setNumThreads(1);
}
BENCHMARK(BM_SeamlessClone)
    ->ArgsProduct({{1000, 2000}, {1, 8}, {0, 1}})
    ->ArgNames({"size", "threads", "mixed"})
    ->Unit(benchmark::kMillisecond);

// The same systems in plain arrays: one 8-bit RGB picture, its mask.
struct Plain {
  int w, h;
  std::vector<uint8_t> src, tgt, mask;
};

// Keeps the pixel at (2x, 2y) without averaging, so the mask stays a plain yes or no. An odd last
// row or column is dropped: a width of 125 gives 62, and the last column read is 122.
Plain Half(const Plain& p) {
  Plain q{p.w / 2, p.h / 2, {}, {}, {}};
  q.src.resize(static_cast<size_t>(q.w) * q.h * 3);
  q.tgt.resize(q.src.size());
  q.mask.resize(static_cast<size_t>(q.w) * q.h);
  for (int y = 0; y < q.h; ++y) {
    for (int x = 0; x < q.w; ++x) {
      const size_t a = static_cast<size_t>(y) * q.w + x,
                   b = static_cast<size_t>(2 * y) * p.w + 2 * x;
      q.mask[a] = p.mask[b];
      std::memcpy(&q.src[3 * a], &p.src[3 * b], 3);
      std::memcpy(&q.tgt[3 * a], &p.tgt[3 * b], 3);
    }
  }
  return q;
}

// Assembles and solves the system of the rectangle (x0, y0, bw, bh).
void SolveRect(const Plain& p, int x0, int y0, int bw, int bh, std::vector<uint8_t>* out) {
  const int n = bw * bh;
  // A pixel is unknown only if it is masked and inside the rectangle. Neighbours beyond the
  // rectangle therefore count as known, which closes the system of each block by itself.
  auto m = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < bw && y < bh &&
           p.mask[static_cast<size_t>(y0 + y) * p.w + x0 + x] != 0;
  };
  auto at = [&](const std::vector<uint8_t>& v, int x, int y, int c) {
    // Clamping gives a neighbour outside the rectangle the value of the nearest pixel inside it,
    // so x = -1 reads column 0.
    x = std::min(std::max(x, 0), bw - 1), y = std::min(std::max(y, 0), bh - 1);
    return static_cast<double>(v[(static_cast<size_t>(y0 + y) * p.w + x0 + x) * 3 + c]);
  };
  std::vector<Eigen::Triplet<double>> entries;
  Eigen::MatrixXd b = Eigen::MatrixXd::Zero(n, 3);
  const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
  for (int y = 0; y < bh; ++y) {
    for (int x = 0; x < bw; ++x) {
      const int i = y * bw + x;
      if (!m(x, y)) {
        // A pixel outside the mask gets the row u = target, which keeps the unknowns numbered y *
        // bw + x without a separate index table.
        entries.emplace_back(i, i, 1.0);
        for (int c = 0; c < 3; ++c) b(i, c) = at(p.tgt, x, y, c);
        continue;
      }
      entries.emplace_back(i, i, 4.0);
      for (int k = 0; k < 4; ++k) {
        const int qx = x + dx[k], qy = y + dy[k];
        const bool in = m(qx, qy);
        if (in) entries.emplace_back(i, qy * bw + qx, -1.0);
        for (int c = 0; c < 3; ++c) {
          // A masked neighbour adds the source difference. For any other neighbour the two source
          // terms cancel and its target colour is added instead: a known neighbour of 100 adds 100
          // to the right side. Having no -1 entry for it in the matrix keeps the matrix symmetric,
          // which the LDLT factorisation relies on since it reads only the lower triangle.
          b(i, c) += at(p.src, x, y, c) - (in ? at(p.src, qx, qy, c) : at(p.src, x, y, c));
          if (!in) b(i, c) += at(p.tgt, qx, qy, c);
        }
      }
    }
  }
  Eigen::SparseMatrix<double> A(n, n);
  A.setFromTriplets(entries.begin(), entries.end());
  // The matrix does not depend on the colour channel, so one factorisation serves the three
  // columns of b.
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>> s(A);
  const Eigen::MatrixXd u = s.solve(b);
  out->resize(static_cast<size_t>(n) * 3);
  for (int i = 0; i < n; ++i) {
    // Clamping comes before rounding so that the cast stays in range: -3 becomes 0, 254.6 becomes
    // 255, and 300 becomes 255.
    for (int c = 0; c < 3; ++c) {
      (*out)[static_cast<size_t>(i) * 3 + c] =
          static_cast<uint8_t>(std::min(255.0, std::max(0.0, u(i, c))) + 0.5);
    }
  }
}

void PlainLevels(const Plain& p) {
  // A picture of at most 2500 pixels, the area of one 50 x 50 block, is solved whole and ends the
  // recursion. From 1000 the sides go 500, 250, 125, 62 and 31, where 31 * 31 = 961 stops it.
  if (static_cast<int64_t>(p.w) * p.h <= 2500) {
    std::vector<uint8_t> out;
    SolveRect(p, 0, 0, p.w, p.h, &out);
    return;
  }
  PlainLevels(Half(p));
  std::vector<std::pair<int, int>> origins;
  for (int y = 0; y < p.h; y += 50) {
    for (int x = 0; x < p.w; x += 50) origins.push_back({x, y});
  }
  // Blocks only read p and write to their own buffer, so they can run in any order.
  ZndParallel::ParallelFor(0, static_cast<int>(origins.size()), [&](int k) {
    const auto [x0, y0] = origins[static_cast<size_t>(k)];
    // A block takes one extra column from its right neighbour if more than one column remains
    // there. At width 125 the blocks starting at 0 and 50 are 51 wide, and the one at 100 is cut
    // to 25.
    const int bw = std::min(x0 + 50 + (x0 + 51 < p.w ? 1 : 0), p.w) - x0;
    const int bh = std::min(y0 + 50 + (y0 + 51 < p.h ? 1 : 0), p.h) - y0;
    std::vector<uint8_t> out;
    SolveRect(p, x0, y0, bw, bh, &out);
  });
}

void BM_PlainSystems(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const Scene& scene = SceneOf(size);
  Plain p{size, size, {}, {}, {}};
  // Copying each matrix as a single range needs rows without gaps, which holds for matrices
  // allocated whole by create and zeros.
  p.src.assign(scene.source.data, scene.source.data + scene.source.total() * 3);
  p.tgt.assign(scene.target.data, scene.target.data + scene.target.total() * 3);
  p.mask.assign(scene.mask.data, scene.mask.data + scene.mask.total());
  ZndUtils::StdThread::ForceCapConcurrency(static_cast<unsigned>(state.range(1)));
  for (auto _ : state) PlainLevels(p);
  ZndUtils::StdThread::ForceCapConcurrency(0);
}
BENCHMARK(BM_PlainSystems)
    ->ArgsProduct({{1000, 2000}, {1, 8}})
    ->ArgNames({"size", "threads"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

#include "bench_main.h"

QMKRIP_BENCH_MAIN()
