// The compositing workers against the straightforward per-pixel formulas
// (kept here as the reference, written with plain integer divisions): every
// worker, every option and every path must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/library_session.h"
#include "core/startup/tables.h"
#include "paint/trans/trans_composite.h"
#include "paint/trans/trans_divide.h"
#include "platform/zndutl/cpuid.h"

namespace {

class CompositeGoldenTest : public qmkrip_test::LibraryTest {};

struct Ref8 {
  static constexpr size_t kBytes = 1;
  static uint32_t Mix(uint32_t b, uint32_t s, uint32_t da) {
    return Div255Table[b * da + s * (255 - da)];
  }
  static uint32_t Divide(uint64_t n, uint64_t d) { return RoundedBlendDivide(n, d); }
  static uint32_t Load(const uint8_t* p, int i) { return p[i]; }
  static void Store(uint8_t* p, int i, uint32_t v) { p[i] = static_cast<uint8_t>(v); }
};

struct Ref16 {
  static constexpr size_t kBytes = 2;
  static uint32_t Mix(uint32_t b, uint32_t s, uint32_t da) {
    const uint32_t t = b * da + s * (255 - da);
    const uint32_t u = t + (t > 0x7F7F80u ? t - 1 : t) / 65535;
    return (u + 1 + ((((((u >> 8) + 257 + u) >> 8) + u) >> 8))) >> 8;
  }
  static uint32_t Divide(uint64_t n, uint64_t d) { return RoundedBlendDivide16(n, d); }
  static uint32_t Load(const uint8_t* p, int i) {
    uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  }
  static void Store(uint8_t* p, int i, uint32_t v) {
    const auto w = static_cast<uint16_t>(v);
    std::memcpy(p + 2 * i, &w, 2);
  }
};

// The compositing steps one pixel at a time, as first written.
template <class C, int N>
void Reference(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
               const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
               int32_t count, uint32_t keep) {
  constexpr size_t kPixel = C::kBytes * N;
  if (blend == src) blend = nullptr;
  if (!coverage && !blend && !srcOpacity) {
    for (int32_t i = 0; i < count; ++i) {
      if (!keep) trans[i] = 255;
      std::memcpy(dst + kPixel * i, src + size_t{srcStep} * i, kPixel);
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i, dst += kPixel, src += srcStep) {
    const uint32_t c = coverage ? coverage[i] : 255;
    const uint32_t sa = srcOpacity ? srcOpacity[i] : 255;
    if (c == 0 || sa == 0) continue;
    const uint32_t da = trans[i];
    const uint8_t* b = blend ? blend + kPixel * i : nullptr;
    uint32_t out[N];
    uint32_t outA = 255;
    if (sa == 255) {
      for (int k = 0; k < N; ++k)
        out[k] = b ? C::Mix(C::Load(b, k), C::Load(src, k), da) : C::Load(src, k);
    } else {
      const uint32_t d = sa * 255 + (255 - sa) * da;
      outA = Div255Table[d];
      for (int k = 0; k < N; ++k) {
        if (outA == 0) {
          out[k] = 0;
          continue;
        }
        const uint64_t s = C::Load(src, k);
        const uint64_t v = b ? (uint64_t{C::Load(b, k)} * da + s * (255 - da)) * sa : s * sa * 255;
        out[k] = C::Divide(v + uint64_t{C::Load(dst, k)} * ((255 - sa) * da), d);
      }
    }
    if (c == 255) {
      if (!keep) trans[i] = static_cast<uint8_t>(outA);
      if (outA != 0) {
        for (int k = 0; k < N; ++k) C::Store(dst, k, out[k]);
      }
    } else {
      const uint32_t w1 = outA * c;
      const uint32_t w0 = (255 - c) * da;
      const uint32_t a = Div255Table[w0 + w1];
      if (!keep) trans[i] = static_cast<uint8_t>(a);
      if (a != 0 && w1 != 0) {
        for (int k = 0; k < N; ++k) {
          C::Store(dst, k,
                   C::Divide(uint64_t{C::Load(dst, k)} * w0 + uint64_t{out[k]} * w1, w0 + w1));
        }
      }
    }
  }
}

using RefProc = void (*)(uint8_t*, uint8_t*, const uint8_t*, uint32_t, const uint8_t*,
                         const uint8_t*, const uint8_t*, int32_t, uint32_t);

struct WorkerCase {
  const char* name;
  RTransCompositeProc worker;
  RefProc reference;
  size_t pixelBytes;
};

const WorkerCase kWorkers[] = {
    {"8", CompositeTransSpan8, Reference<Ref8, 1>, 1},
    {"24", CompositeTransSpan24, Reference<Ref8, 3>, 3},
    {"32", CompositeTransSpan32, Reference<Ref8, 4>, 4},
    {"16", CompositeTransSpan16, Reference<Ref16, 1>, 2},
    {"48", CompositeTransSpan48, Reference<Ref16, 3>, 6},
    {"64", CompositeTransSpan64, Reference<Ref16, 4>, 8},
};

// Bytes with the edges 0 and 255 (and runs of them) frequent.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n, bool runs) {
  std::vector<uint8_t> v(n);
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 7);
  for (size_t i = 0; i < n;) {
    const int kind = pick(rng);
    const size_t len = runs ? std::min<size_t>(n - i, 1 + byte(rng) % 40) : 1;
    const uint8_t fixed = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(byte(rng));
    for (size_t k = 0; k < len; ++k, ++i)
      v[i] = kind <= 2 || kind == 7 ? fixed : static_cast<uint8_t>(byte(rng));
  }
  return v;
}

// Randomised rows through every worker with every combination of options,
// constant and row sources, odd lengths and unaligned pointers.
TEST_F(CompositeGoldenTest, WorkersMatchReferenceOnRandomRows) {
  std::mt19937 rng(20240611);
  for (const WorkerCase& w : kWorkers) {
    for (int options = 0; options < 16; ++options) {
      for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(std::string("worker ") + w.name + " options " + std::to_string(options) +
                     " trial " + std::to_string(trial));
        const bool runs = trial % 2 == 0;
        const int32_t count = 1 + static_cast<int32_t>(rng() % 300);
        const size_t bytes = w.pixelBytes * static_cast<size_t>(count);
        const size_t offset = trial % 3;  // unaligned rows
        std::vector<uint8_t> src = RandomBytes(rng, bytes + offset, runs);
        std::vector<uint8_t> blendRow = RandomBytes(rng, bytes + offset, runs);
        std::vector<uint8_t> cov = RandomBytes(rng, size_t(count), runs);
        std::vector<uint8_t> sa = RandomBytes(rng, size_t(count), runs);
        std::vector<uint8_t> dst = RandomBytes(rng, bytes + offset, runs);
        std::vector<uint8_t> trans = RandomBytes(rng, size_t(count), runs);
        const uint32_t step = trial % 4 == 1 ? 0u : static_cast<uint32_t>(w.pixelBytes);
        const uint8_t* blend =
            (options & 1) ? ((trial % 5 == 4) ? src.data() + offset : blendRow.data() + offset)
                          : nullptr;
        const uint8_t* srcOpacity = (options & 2) ? sa.data() : nullptr;
        const uint8_t* coverage = (options & 4) ? cov.data() : nullptr;
        const uint32_t keep = (options & 8) ? 1u : 0u;

        std::vector<uint8_t> wantDst = dst, wantTrans = trans;
        w.reference(wantDst.data() + offset, wantTrans.data(), src.data() + offset, step,
                    srcOpacity, blend, coverage, count, keep);
        ASSERT_EQ(w.worker(dst.data() + offset, trans.data(), src.data() + offset, step, srcOpacity,
                           blend, coverage, count, keep),
                  1);
        ASSERT_EQ(dst, wantDst);
        ASSERT_EQ(trans, wantTrans);
      }
    }
  }
}

// Every (coverage, destination opacity) pair and every (source opacity,
// destination opacity) pair, each over a row of all 256 destination values,
// for the 8-bit workers (constant and row sources).
TEST_F(CompositeGoldenTest, EightBitWorkersMatchReferenceOnAllOpacityPairs) {
  std::mt19937 rng(7);
  constexpr int32_t kCount = 256;
  std::vector<uint8_t> pattern(4 * kCount);
  for (auto& v : pattern) v = static_cast<uint8_t>(rng());
  for (const WorkerCase& w : kWorkers) {
    if (w.pixelBytes > 4 || w.worker == CompositeTransSpan16) continue;
    const size_t n = w.pixelBytes;
    std::vector<uint8_t> src(n * kCount), blendRow(n * kCount), dst0(n * kCount);
    for (size_t i = 0; i < n * kCount; ++i) {
      dst0[i] = static_cast<uint8_t>(i / n);
      src[i] = pattern[i];
      blendRow[i] = pattern[(i * 7 + 3) % pattern.size()];
    }
    for (int form = 0; form < 4; ++form) {
      const bool bySourceOpacity = form & 1;
      const uint8_t* blend = (form & 2) ? blendRow.data() : nullptr;
      for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t da = 0; da < 256; ++da) {
          std::vector<uint8_t> weight(kCount, static_cast<uint8_t>(a)),
              trans(kCount, static_cast<uint8_t>(da));
          std::vector<uint8_t> dst = dst0, wantDst = dst0, wantTrans = trans;
          const uint8_t* sa = bySourceOpacity ? weight.data() : nullptr;
          const uint8_t* cov = bySourceOpacity ? nullptr : weight.data();
          const uint32_t step = da % 2 ? 0u : static_cast<uint32_t>(n);
          w.reference(wantDst.data(), wantTrans.data(), src.data(), step, sa, blend, cov, kCount,
                      0);
          w.worker(dst.data(), trans.data(), src.data(), step, sa, blend, cov, kCount, 0);
          if (dst != wantDst || trans != wantTrans) {
            FAIL() << "worker " << w.name << " form " << form << " weight " << a << " opacity "
                   << da;
          }
        }
      }
    }
  }
}

// The reciprocal division of the 8-bit mixes is exact: for every divisor of
// the range, at each step of the quotient (q * d - 1, q * d, q * d + 1) and
// at the top of the numerator range.
uint32_t ExactQuotient(uint32_t x, uint32_t d) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(
      QuotientLanes(_mm_set1_epi32(static_cast<int>(x)), _mm_set1_epi32(static_cast<int>(d)))));
}

TEST_F(CompositeGoldenTest, ReciprocalDivisionIsExactOnTheMixRange) {
  for (uint32_t d = 1; d <= 65025; ++d) {
    const uint32_t limit = 256 * d + 1;  // above every n + r of RoundedBlendDivide(n <= 255 d, d)
    for (uint32_t q = 1; q * d <= limit; ++q) {
      const uint32_t x = q * d;
      if (ExactQuotient(x, d) != q || ExactQuotient(x - 1, d) != q - 1 ||
          ExactQuotient(x + 1, d) != (x + 1) / d) {
        FAIL() << "divisor " << d << " quotient " << q;
      }
    }
    if (ExactQuotient(limit, d) != limit / d) FAIL() << "divisor " << d << " at the limit";
  }
}

// The vector form of RoundedBlendDivide on every divisor, at the rounding
// threshold and at the ends of the numerator range.
TEST_F(CompositeGoldenTest, VectorRoundedDivideMatchesScalar) {
  std::mt19937 rng(3);
  for (uint32_t d = 1; d <= 65025; ++d) {
    const uint32_t top = 255 * d, half = top >> 1;
    const uint32_t n[4] = {half, half + 1, top, static_cast<uint32_t>(rng() % (top + 1))};
    uint32_t got[4];
    RoundedBlendDivide4(n, d, got);
    for (int k = 0; k < 4; ++k) {
      if (got[k] != RoundedBlendDivide(n[k], d)) FAIL() << "divisor " << d << " numerator " << n[k];
    }
  }
}

// The rounding term of RoundedBlendDivide is floor(m / 255) over the whole
// numerator range of the 8-bit mixes (with d = 1 the quotient is n + r).
TEST_F(CompositeGoldenTest, RoundingTermIsAFloorDivisionBy255) {
  for (uint32_t n = 0; n < (1u << 24); ++n) {
    const uint32_t m = n > 127 ? n - 1 : n;
    if (RoundedBlendDivide(n, 1) != n + m / 255) FAIL() << "numerator " << n;
  }
}

// The one-division form of the run kernels: for every divisor of the mixes,
// either side of every step of the quotient and at the ends of the range.
TEST_F(CompositeGoldenTest, ScaledDivisionMatchesRoundedBlendDivide) {
  for (uint32_t d = 1; d <= 65025; ++d) {
    const uint32_t top = 255 * d;
    const __m128i scaled = _mm_set1_epi32(static_cast<int>(255 * d));
    const __m128i half = _mm_set1_epi32(static_cast<int>(top >> 1));
    const __m128 twiceReciprocal = _mm_set1_ps(2 * ReciprocalEstimate(255 * d));
    for (uint32_t q = 0; q <= 256; ++q) {
      // The quotient reaches q about where 256 n = q 255 d.
      const uint64_t at = (uint64_t{q} * top + 255) / 256;
      alignas(16) uint32_t n[4] = {
          static_cast<uint32_t>(std::min<uint64_t>(at, top)),
          static_cast<uint32_t>(at > 0 ? std::min<uint64_t>(at - 1, top) : 0),
          static_cast<uint32_t>(std::min<uint64_t>(at + 1, top)), q == 0 ? top : top >> 1};
      alignas(16) uint32_t got[4];
      _mm_store_si128(
          reinterpret_cast<__m128i*>(got),
          RoundedBlendDivideScaled<SseLanes>(_mm_load_si128(reinterpret_cast<const __m128i*>(n)),
                                             scaled, half, twiceReciprocal));
      for (int k = 0; k < 4; ++k) {
        if (got[k] != RoundedBlendDivide(n[k], d))
          FAIL() << "divisor " << d << " numerator " << n[k];
      }
    }
  }
}

// The float division of the AVX2 row kernel, for every divisor of the mixes:
// either side of every step of the quotient (where 256 n crosses q 255 d,
// the exact crossings included), around the rounding threshold, at the ends
// of the range and at random numerators.
TEST_F(CompositeGoldenTest, FloatDivisionMatchesRoundedBlendDivide) {
  if (!GetCpuID().HasAVX2() || !GetCpuID().HasFMA()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(17);
  std::vector<uint32_t> n, got;
  for (uint32_t d = 1; d <= 65025; ++d) {
    const uint32_t top = 255 * d, half = top >> 1;
    n.clear();
    for (uint32_t q = 0; q <= 256; ++q) {
      const uint64_t at = (uint64_t{q} * top + 255) / 256;
      for (const uint64_t v : {at, at - 1, at + 1}) {
        if (v <= top) n.push_back(static_cast<uint32_t>(v));
      }
    }
    for (const uint32_t v : {0u, 1u, half - 1, half, half + 1, top - 1, top}) {
      if (v <= top) n.push_back(v);
    }
    for (int k = 0; k < 8; ++k) n.push_back(static_cast<uint32_t>(rng() % (top + 1)));
    got.assign(n.size(), ~0u);
    RoundedBlendDivideFloatAVX2(n.data(), got.data(), n.size(), d);
    for (size_t k = 0; k < n.size(); ++k) {
      if (got[k] != RoundedBlendDivide(n[k], d)) FAIL() << "divisor " << d << " numerator " << n[k];
    }
  }
}

// The AVX2 row kernel against the SSE4.1 one over one run of random source
// and destination bytes, for every coverage and destination opacity with an
// opaque source (every divisor of the coverage mix) and with a random
// source opacity (both mixes), at odd lengths and alignments.
TEST_F(CompositeGoldenTest, Avx2RowKernelMatchesSse41OnEveryCoveragePair) {
  if (!GetCpuID().HasAVX2() || !GetCpuID().HasFMA()) GTEST_SKIP() << "no AVX2";
  const TransRunKernel sse{CompositeRunSSE41, kNoTableRun, nullptr, false};
  const TransRunKernel avx{CompositeRunAVX2, kNoTableRun, nullptr, false};
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> byte(0, 255);
  for (uint32_t da = 0; da < 256; ++da) {
    for (uint32_t c = 0; c < 256; ++c) {
      for (const bool opaqueSource : {true, false}) {
        const uint32_t sa = opaqueSource ? 255 : 1 + rng() % 254;
        const int32_t count = 9 + static_cast<int32_t>(rng() % 40);
        const size_t offset = rng() % 4, bytes = 4 * size_t(count) + offset;
        std::vector<uint8_t> src(bytes), dst(bytes);
        for (auto* v : {&src, &dst}) {
          for (uint8_t& b : *v) b = static_cast<uint8_t>(byte(rng));
        }
        const auto pixels = static_cast<size_t>(count);
        std::vector<uint8_t> cov(pixels, static_cast<uint8_t>(c)),
            opacity(pixels, static_cast<uint8_t>(sa)), trans(pixels, static_cast<uint8_t>(da));
        std::vector<uint8_t> wantDst = dst, wantTrans = trans;
        CompositeTransSpanWithKernel(4, sse, wantDst.data() + offset, wantTrans.data(),
                                     src.data() + offset, 4, opacity.data(), nullptr, cov.data(),
                                     count, 0);
        CompositeTransSpanWithKernel(4, avx, dst.data() + offset, trans.data(),
                                     src.data() + offset, 4, opacity.data(), nullptr, cov.data(),
                                     count, 0);
        if (dst != wantDst || trans != wantTrans) {
          FAIL() << "coverage " << c << " opacity " << sa << " destination opacity " << da;
        }
      }
    }
  }
}

// Over an opaque destination each mix is 255 m: the 16-bit lanes' quotient
// must be the rounded division for every m.
TEST_F(CompositeGoldenTest, OpaqueMixQuotientIsTheRoundedDivision) {
  for (uint32_t m = 0; m <= 65025; ++m) {
    if (OpaqueMixQuotient(m) != RoundedBlendDivide(uint64_t{255} * m, 65025)) FAIL() << "m " << m;
  }
}

// The run kernels of this processor (SSE4.1 always, AVX2 where present),
// each with and without the lookup of constant colours over long runs, the
// kernel for one repeated source pixel and the 16-bit lanes of opaque
// destinations.
struct KernelCase {
  std::string name;
  TransRunKernel kernel;
};

std::vector<KernelCase> Kernels() {
  std::vector<KernelCase> kernels;
  struct Set {
    std::string name;
    RTransRunProc run;
    RTransColourRunProc colour;
  };
  std::vector<Set> sets{{"SSE4.1", CompositeRunSSE41, CompositeColourRunSSE41}};
  if (GetCpuID().HasAVX2()) sets.push_back({"AVX2", CompositeRunAVX2, CompositeColourRunAVX2});
  for (const Set& set : sets) {
    kernels.push_back({set.name + " table", TransRunKernel{set.run, 256, nullptr, false}});
    kernels.push_back({set.name, TransRunKernel{set.run, kNoTableRun, nullptr, false}});
    kernels.push_back(
        {set.name + " colour", TransRunKernel{set.run, kNoTableRun, set.colour, false}});
    kernels.push_back({set.name + " opaque", TransRunKernel{set.run, kNoTableRun, nullptr, true}});
    kernels.push_back(
        {set.name + " colour opaque", TransRunKernel{set.run, kNoTableRun, set.colour, true}});
    kernels.push_back(
        {set.name + " colour opaque table", TransRunKernel{set.run, 256, set.colour, true}});
  }
  return kernels;
}

// Bytes in runs of one value, lengths 1 to maxRun (long runs reach the
// table path of constant colours), with 0 and 255 frequent.
std::vector<uint8_t> LongRuns(std::mt19937& rng, size_t n, uint32_t maxRun) {
  std::vector<uint8_t> v(n);
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 5);
  for (size_t i = 0; i < n;) {
    const int kind = pick(rng);
    const size_t len = std::min<size_t>(n - i, 1 + rng() % maxRun);
    const uint8_t fixed = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(byte(rng));
    for (size_t k = 0; k < len; ++k, ++i) v[i] = fixed;
  }
  return v;
}

const int kEightBitPixels[] = {1, 3, 4};

const WorkerCase& EightBitWorker(int pixelBytes) {
  return *std::find_if(std::begin(kWorkers), std::end(kWorkers), [&](const WorkerCase& c) {
    return c.pixelBytes == static_cast<size_t>(pixelBytes) && c.worker != CompositeTransSpan16;
  });
}

// Rows whose opacities and coverage come in runs (short and long, around
// the run and table thresholds) through each 8-bit worker with each run
// kernel: every run mode, constant and row sources, odd lengths and
// unaligned rows give the reference's bytes.
TEST_F(CompositeGoldenTest, RunKernelsMatchReferenceOnRunRows) {
  std::mt19937 rng(515);
  for (const KernelCase& kc : Kernels()) {
    for (const int n : kEightBitPixels) {
      const WorkerCase& w = EightBitWorker(n);
      for (int options = 0; options < 16; ++options) {
        for (int trial = 0; trial < 10; ++trial) {
          SCOPED_TRACE(std::string(kc.name) + " worker " + w.name + " options " +
                       std::to_string(options) + " trial " + std::to_string(trial));
          const int32_t count = 1 + static_cast<int32_t>(rng() % 1500);
          const size_t bytes = size_t(n) * size_t(count);
          const size_t offset = trial % 4;  // unaligned rows
          const uint32_t maxRun = trial % 3 == 0 ? 12 : 700;
          std::vector<uint8_t> src = RandomBytes(rng, bytes + offset, false);
          std::vector<uint8_t> blendRow = RandomBytes(rng, bytes + offset, false);
          std::vector<uint8_t> dst = RandomBytes(rng, bytes + offset, trial % 2 == 0);
          std::vector<uint8_t> cov = LongRuns(rng, size_t(count), maxRun);
          std::vector<uint8_t> sa = LongRuns(rng, size_t(count), maxRun);
          std::vector<uint8_t> trans = LongRuns(rng, size_t(count), maxRun);
          const uint32_t step = trial % 2 == 1 ? 0u : uint32_t(n);
          const uint8_t* blend = (options & 1) ? blendRow.data() + offset : nullptr;
          const uint8_t* srcOpacity = (options & 2) ? sa.data() : nullptr;
          const uint8_t* coverage = (options & 4) ? cov.data() : nullptr;
          const uint32_t keep = (options & 8) ? 1u : 0u;

          std::vector<uint8_t> wantDst = dst, wantTrans = trans;
          w.reference(wantDst.data() + offset, wantTrans.data(), src.data() + offset, step,
                      srcOpacity, blend, coverage, count, keep);
          ASSERT_EQ(CompositeTransSpanWithKernel(uint32_t(n), kc.kernel, dst.data() + offset,
                                                 trans.data(), src.data() + offset, step,
                                                 srcOpacity, blend, coverage, count, keep),
                    1);
          ASSERT_EQ(dst, wantDst);
          ASSERT_EQ(trans, wantTrans);
        }
      }
    }
  }
}

// Constant coverage, source opacity and destination opacity over a whole
// row (a single run) for random triples, both sources and lengths on both
// sides of the table threshold, each run kernel: every destination value
// of every channel.
TEST_F(CompositeGoldenTest, RunKernelsMatchReferenceOnConstantWeights) {
  std::mt19937 rng(99);
  const int32_t counts[] = {8, 9, 255, 256, 300};
  for (const KernelCase& kc : Kernels()) {
    for (const int n : kEightBitPixels) {
      const WorkerCase& w = EightBitWorker(n);
      for (int trial = 0; trial < 3000; ++trial) {
        const int32_t count = counts[trial % 5];
        const uint32_t c = trial % 7 == 0 ? 255 : rng() % 256,
                       a = trial % 5 == 1 ? 255 : rng() % 256;
        const uint32_t da = trial % 11 == 0 ? 0 : trial % 11 == 1 ? 255 : rng() % 256;
        std::vector<uint8_t> src = RandomBytes(rng, size_t(n) * size_t(count), false);
        std::vector<uint8_t> dst(size_t(n) * size_t(count));
        for (size_t i = 0; i < dst.size(); ++i) dst[i] = static_cast<uint8_t>(i * 7 + trial);
        const auto pixels = static_cast<size_t>(count);
        std::vector<uint8_t> cov(pixels, static_cast<uint8_t>(c)),
            sa(pixels, static_cast<uint8_t>(a)), trans(pixels, static_cast<uint8_t>(da));
        const uint32_t step = trial % 2 ? 0u : uint32_t(n);
        std::vector<uint8_t> wantDst = dst, wantTrans = trans;
        w.reference(wantDst.data(), wantTrans.data(), src.data(), step, sa.data(), nullptr,
                    cov.data(), count, 0);
        CompositeTransSpanWithKernel(uint32_t(n), kc.kernel, dst.data(), trans.data(), src.data(),
                                     step, sa.data(), nullptr, cov.data(), count, 0);
        if (dst != wantDst || trans != wantTrans) {
          FAIL() << kc.name << " worker " << w.name << " count " << count << " coverage " << c
                 << " opacity " << a << " destination opacity " << da << " step " << step;
        }
      }
    }
  }
}

// The kernels for one repeated source pixel estimate the quotient of a lone
// mix from the destination value, or fit it once a mix repeats: against the
// row kernels (which divide the whole numerator) over copies of the pixel,
// for every (weight, destination opacity) pair of both mixes, every
// destination value of every channel, edge and random colours, 1-, 3- and
// 4-byte pixels, odd lengths.
TEST_F(CompositeGoldenTest, ColourKernelsMatchRowKernelsOnEveryLoneMix) {
  struct Pair {
    std::string name;
    RTransRunProc run;
    RTransColourRunProc colour;
  };
  std::vector<Pair> pairs{{"SSE4.1", CompositeRunSSE41, CompositeColourRunSSE41}};
  if (GetCpuID().HasAVX2()) pairs.push_back({"AVX2", CompositeRunAVX2, CompositeColourRunAVX2});
  std::mt19937 rng(2024);
  for (const Pair& k : pairs) {
    for (const size_t n : {size_t{1}, size_t{3}, size_t{4}}) {
      const size_t bytes = 256 * n - (n == 3 ? 3 : 0);  // not a whole number of vectors
      std::vector<uint8_t> dst0(bytes);
      for (size_t i = 0; i < bytes; ++i) dst0[i] = static_cast<uint8_t>((i / n + 37 * (i % n)) & 255);
      for (int over = 0; over < 2; ++over) {
        for (uint32_t a = 0; a < 255; ++a) {
          for (uint32_t da = 0; da < 256; ++da) {
            TransRunWeights w;
            if (over) {
              w.mode = TransRunWeights::kOver;
              w.sourceWeight = 255 * a;
              w.overWeight = (255 - a) * da;
              w.overDivisor = w.sourceWeight + w.overWeight;
              if (w.overDivisor == 0) continue;
              w.overReciprocal = 2 * ReciprocalEstimate(255 * w.overDivisor);
            } else {
              w.mode = TransRunWeights::kCover;
              w.w1 = 255 * a;
              w.w0 = (255 - a) * da;
              w.coverDivisor = w.w0 + w.w1;
              if (w.w1 == 0) continue;
              w.coverReciprocal = 2 * ReciprocalEstimate(255 * w.coverDivisor);
            }
            const uint8_t edge[4] = {0, 255, static_cast<uint8_t>(a), static_cast<uint8_t>(da)};
            uint8_t random[4];
            for (uint8_t& v : random) v = static_cast<uint8_t>(rng());
            for (const uint8_t* pixel : {edge, static_cast<const uint8_t*>(random)}) {
              std::vector<uint8_t> row(bytes), want = dst0;
              for (size_t i = 0; i < bytes; ++i) row[i] = pixel[i % n];
              k.run(want.data(), row.data(), bytes, w);
              // The first sighting of a mix takes the estimate, the next one
              // the fitted form where it serves.
              for (int pass = 0; pass < 2; ++pass) {
                std::vector<uint8_t> got = dst0;
                k.colour(got.data(), pixel, n, bytes, w);
                if (got != want) {
                  FAIL() << k.name << " pixel bytes " << n << (over ? " over" : " cover")
                         << " weight " << a << " destination opacity " << da << " pass " << pass;
                }
              }
            }
          }
        }
      }
    }
  }
}

// The blend-row kernels of the 8-bit workers, and the pixel-by-pixel path
// (null) they replace.
struct BlendRowCase {
  const char* name;
  RTransBlendRowProc kernel;
};

std::vector<BlendRowCase> BlendRowKernels() {
  std::vector<BlendRowCase> kernels{{"per pixel", nullptr}, {"SSE4.1", CompositeBlendRowSSE41}};
  if (GetCpuID().HasAVX2()) kernels.push_back({"AVX2", CompositeBlendRowAVX2});
  return kernels;
}

// Random rows with a blend row through each blend-row kernel: source
// opacity, coverage and keep on and off, row, constant and strided sources,
// lengths on both sides of the kernels' blocks and unaligned rows.
TEST_F(CompositeGoldenTest, BlendRowKernelsMatchReferenceOnRandomRows) {
  std::mt19937 rng(1818);
  const TransRunKernel& run = BestTransRunKernel();
  for (const BlendRowCase& kc : BlendRowKernels()) {
    for (const int n : kEightBitPixels) {
      const WorkerCase& w = EightBitWorker(n);
      for (int options = 0; options < 8; ++options) {
        for (int trial = 0; trial < 24; ++trial) {
          SCOPED_TRACE(std::string(kc.name) + " worker " + w.name + " options " +
                       std::to_string(options) + " trial " + std::to_string(trial));
          const int32_t count =
              trial < 8 ? 1 + trial * 9 : 1 + static_cast<int32_t>(rng() % 400);
          const uint32_t step = trial % 3 == 0 ? 0u : trial % 3 == 1 ? uint32_t(n) : uint32_t(2 * n);
          const size_t bytes = size_t(n) * size_t(count);
          const size_t offset = trial % 4;
          const bool runs = trial % 2 == 0;
          std::vector<uint8_t> src = RandomBytes(rng, 2 * bytes + offset, runs);
          std::vector<uint8_t> blendRow = RandomBytes(rng, bytes + offset, runs);
          std::vector<uint8_t> dst = RandomBytes(rng, bytes + offset, runs);
          std::vector<uint8_t> cov = RandomBytes(rng, size_t(count), runs);
          std::vector<uint8_t> sa = RandomBytes(rng, size_t(count), runs);
          std::vector<uint8_t> trans = RandomBytes(rng, size_t(count), runs);
          const uint8_t* srcOpacity = (options & 1) ? sa.data() : nullptr;
          const uint8_t* coverage = (options & 2) ? cov.data() : nullptr;
          const uint32_t keep = (options & 4) ? 1u : 0u;

          std::vector<uint8_t> wantDst = dst, wantTrans = trans;
          w.reference(wantDst.data() + offset, wantTrans.data(), src.data() + offset, step,
                      srcOpacity, blendRow.data() + offset, coverage, count, keep);
          ASSERT_EQ(CompositeTransSpanWithKernels(uint32_t(n), run, kc.kernel, dst.data() + offset,
                                                  trans.data(), src.data() + offset, step,
                                                  srcOpacity, blendRow.data() + offset, coverage,
                                                  count, keep),
                    1);
          ASSERT_EQ(dst, wantDst);
          ASSERT_EQ(trans, wantTrans);
        }
      }
    }
  }
}

// Every (source opacity, coverage, destination opacity) triple with a blend
// row, one channel a pixel, through each blend-row kernel: the lanes' own
// divisors and the pixels they leave alone give the reference's bytes.
TEST_F(CompositeGoldenTest, BlendRowKernelsMatchReferenceOnAllOpacityTriples) {
  std::mt19937 rng(33);
  constexpr int32_t kCount = 256;
  const TransRunKernel& run = BestTransRunKernel();
  std::vector<uint8_t> src(kCount), blendRow(kCount), dst0(kCount), trans0(kCount);
  for (int32_t i = 0; i < kCount; ++i) {
    src[i] = static_cast<uint8_t>(rng());
    blendRow[i] = static_cast<uint8_t>(rng());
    dst0[i] = static_cast<uint8_t>(rng());
    trans0[i] = static_cast<uint8_t>(i);
  }
  for (const BlendRowCase& kc : BlendRowKernels()) {
    for (uint32_t a = 0; a < 256; ++a) {
      for (uint32_t c = 0; c < 256; ++c) {
        const std::vector<uint8_t> sa(kCount, static_cast<uint8_t>(a)),
            cov(kCount, static_cast<uint8_t>(c));
        std::vector<uint8_t> dst = dst0, wantDst = dst0, trans = trans0, wantTrans = trans0;
        Reference<Ref8, 1>(wantDst.data(), wantTrans.data(), src.data(), 1, sa.data(),
                           blendRow.data(), cov.data(), kCount, 0);
        CompositeTransSpanWithKernels(1, run, kc.kernel, dst.data(), trans.data(), src.data(), 1,
                                      sa.data(), blendRow.data(), cov.data(), kCount, 0);
        if (dst != wantDst || trans != wantTrans) {
          FAIL() << kc.name << " source opacity " << a << " coverage " << c;
        }
      }
    }
  }
}

}  // namespace

namespace {

struct WideKernelCase {
  std::string name;
  TransWideKernel kernel;
};

std::vector<WideKernelCase> WideKernels() {
  std::vector<WideKernelCase> kernels{{"plain", PlainTransWideKernel()},
                                      {"SSE4.1", Sse41TransWideKernel()}};
  if (GetCpuID().HasAVX2()) kernels.push_back({"AVX2", Avx2TransWideKernel()});
  return kernels;
}

}  // namespace

// The run kernels' division of every instruction level against
// RoundedBlendDivide16 for every divisor: either side of the numerator at
// which the quotient steps (for small, middle, top and random quotients),
// around the rounding threshold (65535 d) >> 1 and the multiples of 65535 by
// it, at the top of the range and at random.
TEST_F(CompositeGoldenTest, WideRunDivisionMatchesRoundedBlendDivide16) {
  using Divide = void (*)(const uint32_t*, size_t, uint32_t, uint32_t*);
  std::vector<std::pair<std::string, Divide>> levels{{"SSE4.1", WideRunDivideSSE41}};
  if (GetCpuID().HasAVX2()) levels.push_back({"AVX2", WideRunDivideAVX2});
  std::mt19937 rng(1616);
  std::vector<uint32_t> n, got;
  for (uint32_t d = 1; d <= 65025; ++d) {
    const uint64_t top = uint64_t{65535} * d, half = top >> 1;
    n.clear();
    auto add = [&](uint64_t v) {
      for (const uint64_t x : {v - 1, v, v + 1}) {
        if (v > 0 && x <= top) n.push_back(static_cast<uint32_t>(x));
      }
    };
    const uint32_t quotients[] = {1,     2,     255,   256,   32767, 32768, 65534, 65535,
                                  uint32_t(rng() % 65536), uint32_t(rng() % 65536)};
    // The quotient reaches q about where 65536 n = 65535 q d.
    for (const uint32_t q : quotients) add((uint64_t{q} * d * 65535 + 65535) / 65536);
    add(half);
    add(half / 65535 * 65535);
    add((half / 65535 + 1) * 65535);
    add(top);
    n.push_back(0);
    for (int k = 0; k < 4; ++k) n.push_back(static_cast<uint32_t>(rng() % (top + 1)));
    got.assign(n.size(), 0);
    for (const auto& [name, divide] : levels) {
      divide(n.data(), n.size(), d, got.data());
      for (size_t k = 0; k < n.size(); ++k) {
        if (got[k] != RoundedBlendDivide16(n[k], d))
          FAIL() << name << " divisor " << d << " numerator " << n[k] << " gives " << got[k];
      }
    }
  }
}

// The 16-bit loops of every instruction level against the reference on
// random rows: every option, constant and row sources, blend rows equal to
// the source, odd lengths and unaligned rows.
TEST_F(CompositeGoldenTest, WideKernelsMatchReferenceOnRandomRows) {
  std::mt19937 rng(20261227);
  for (const WideKernelCase& kc : WideKernels()) {
    for (const WorkerCase& w : kWorkers) {
      if (w.worker != CompositeTransSpan16 && w.worker != CompositeTransSpan48 &&
          w.worker != CompositeTransSpan64)
        continue;
      for (int options = 1; options < 16; ++options) {
        for (int trial = 0; trial < 8; ++trial) {
          SCOPED_TRACE(kc.name + " worker " + w.name + " options " + std::to_string(options) +
                       " trial " + std::to_string(trial));
          const bool runs = trial % 2 == 0;
          const int32_t count = 1 + static_cast<int32_t>(rng() % 200);
          const size_t bytes = w.pixelBytes * static_cast<size_t>(count);
          const size_t offset = trial % 3;
          std::vector<uint8_t> src = RandomBytes(rng, bytes + offset, runs);
          std::vector<uint8_t> blendRow = RandomBytes(rng, bytes + offset, runs);
          std::vector<uint8_t> cov = RandomBytes(rng, size_t(count), runs);
          std::vector<uint8_t> sa = RandomBytes(rng, size_t(count), runs);
          std::vector<uint8_t> dst = RandomBytes(rng, bytes + offset, runs);
          std::vector<uint8_t> trans = RandomBytes(rng, size_t(count), runs);
          const uint32_t step = trial % 4 == 1 ? 0u : static_cast<uint32_t>(w.pixelBytes);
          const uint8_t* blend =
              (options & 1) ? ((trial % 5 == 4) ? src.data() + offset : blendRow.data() + offset)
                            : nullptr;
          const uint8_t* srcOpacity = (options & 2) ? sa.data() : nullptr;
          const uint8_t* coverage = (options & 4) ? cov.data() : nullptr;
          const uint32_t keep = (options & 8) ? 1u : 0u;

          std::vector<uint8_t> wantDst = dst, wantTrans = trans;
          w.reference(wantDst.data() + offset, wantTrans.data(), src.data() + offset, step,
                      srcOpacity, blend, coverage, count, keep);
          ASSERT_EQ(CompositeTransSpanWideWithKernel(uint32_t(w.pixelBytes), kc.kernel,
                                                     dst.data() + offset, trans.data(),
                                                     src.data() + offset, step, srcOpacity, blend,
                                                     coverage, count, keep),
                    1);
          ASSERT_EQ(dst, wantDst);
          ASSERT_EQ(trans, wantTrans);
        }
      }
    }
  }
}

// Extreme words (where the rounding of the mixes and divisions turns) with
// every opacity pair, and a row of every coverage, through each 16-bit loop.
TEST_F(CompositeGoldenTest, WideKernelsMatchReferenceOnExtremeWords) {
  const uint16_t words[] = {0, 1, 255, 256, 32767, 32768, 65534, 65535};
  for (const WideKernelCase& kc : WideKernels()) {
    SCOPED_TRACE(kc.name);
    for (uint16_t sw : words) {
      for (uint16_t dw : words) {
        for (uint16_t bw : {uint16_t{0}, uint16_t{65535}}) {
          // 256 x 256 (source opacity, destination opacity) pairs, coverage
          // cycling through every value.
          const int32_t count = 256 * 256;
          std::vector<uint8_t> sa(count), da(count), cov(count);
          for (int32_t i = 0; i < count; ++i) {
            sa[size_t(i)] = uint8_t(i >> 8);
            da[size_t(i)] = uint8_t(i);
            cov[size_t(i)] = uint8_t(i * 7 + (i >> 8));
          }
          std::vector<uint16_t> dst(size_t(count) * 4, dw), src(4, sw);
          std::vector<uint16_t> blend(size_t(count) * 4, bw);
          for (const uint8_t* coverage : {static_cast<const uint8_t*>(nullptr),
                                          static_cast<const uint8_t*>(cov.data())}) {
            std::vector<uint16_t> gotDst = dst, wantDst = dst;
            std::vector<uint8_t> gotTrans = da, wantTrans = da;
            const auto* s = reinterpret_cast<const uint8_t*>(src.data());
            const auto* b = reinterpret_cast<const uint8_t*>(blend.data());
            Reference<Ref16, 4>(reinterpret_cast<uint8_t*>(wantDst.data()), wantTrans.data(), s, 0,
                                sa.data(), b, coverage, count, 0);
            ASSERT_EQ(CompositeTransSpanWideWithKernel(
                          8, kc.kernel, reinterpret_cast<uint8_t*>(gotDst.data()), gotTrans.data(),
                          s, 0, sa.data(), b, coverage, count, 0),
                      1);
            ASSERT_EQ(gotDst, wantDst) << sw << " " << dw << " " << bw;
            ASSERT_EQ(gotTrans, wantTrans);
          }
        }
      }
    }
  }
}

// Rows whose opacities and coverage come in runs through each 16-bit
// kernel: the runs go through its run kernel (the plain kernel has none),
// with constant and row sources, odd lengths and unaligned rows.
TEST_F(CompositeGoldenTest, WideRunKernelsMatchReferenceOnRunRows) {
  std::mt19937 rng(4816);
  for (const WideKernelCase& kc : WideKernels()) {
    for (const WorkerCase& w : kWorkers) {
      if (w.worker != CompositeTransSpan16 && w.worker != CompositeTransSpan48 &&
          w.worker != CompositeTransSpan64)
        continue;
      for (int options = 0; options < 8; ++options) {
        for (int trial = 0; trial < 10; ++trial) {
          SCOPED_TRACE(kc.name + " worker " + w.name + " options " + std::to_string(options) +
                       " trial " + std::to_string(trial));
          const int32_t count = 1 + static_cast<int32_t>(rng() % 700);
          const size_t bytes = w.pixelBytes * static_cast<size_t>(count);
          const size_t offset = trial % 3;
          const uint32_t maxRun = trial % 3 == 0 ? 12 : 300;
          std::vector<uint8_t> src = RandomBytes(rng, bytes + offset, trial % 2 == 0);
          std::vector<uint8_t> dst = RandomBytes(rng, bytes + offset, trial % 2 == 0);
          std::vector<uint8_t> cov = LongRuns(rng, size_t(count), maxRun);
          std::vector<uint8_t> sa = LongRuns(rng, size_t(count), maxRun);
          std::vector<uint8_t> trans = LongRuns(rng, size_t(count), maxRun);
          const uint32_t step = trial % 2 == 1 ? 0u : static_cast<uint32_t>(w.pixelBytes);
          const uint8_t* srcOpacity = (options & 1) ? sa.data() : nullptr;
          const uint8_t* coverage = (options & 2) ? cov.data() : nullptr;
          const uint32_t keep = (options & 4) ? 1u : 0u;

          std::vector<uint8_t> wantDst = dst, wantTrans = trans;
          w.reference(wantDst.data() + offset, wantTrans.data(), src.data() + offset, step,
                      srcOpacity, nullptr, coverage, count, keep);
          ASSERT_EQ(CompositeTransSpanWideWithKernel(uint32_t(w.pixelBytes), kc.kernel,
                                                     dst.data() + offset, trans.data(),
                                                     src.data() + offset, step, srcOpacity,
                                                     nullptr, coverage, count, keep),
                    1);
          ASSERT_EQ(dst, wantDst);
          ASSERT_EQ(trans, wantTrans);
        }
      }
    }
  }
}

// Every (source opacity, destination opacity) pair with a few coverages, as
// one run of extreme and random words, through each 16-bit run kernel.
TEST_F(CompositeGoldenTest, WideRunKernelsMatchReferenceOnConstantWeights) {
  std::mt19937 rng(61);
  constexpr int32_t kCount = 11;  // 33 and 44 words: a partial last vector
  const uint16_t extremes[] = {0, 1, 32767, 32768, 65534, 65535};
  std::vector<uint16_t> src0(kCount * 4), dst0(kCount * 4);
  for (size_t i = 0; i < src0.size(); ++i) {
    src0[i] = i % 3 ? uint16_t(rng()) : extremes[i % 6];
    dst0[i] = i % 2 ? uint16_t(rng()) : extremes[(i * 5) % 6];
  }
  for (const WideKernelCase& kc : WideKernels()) {
    if (!kc.kernel.run) continue;
    for (const uint32_t channels : {3u, 4u}) {
      for (const uint32_t c : {255u, 254u, 128u, 1u}) {
        for (uint32_t a = 1; a < 256; ++a) {
          for (uint32_t da = 0; da < 256; ++da) {
            const std::vector<uint8_t> sa(kCount, uint8_t(a)), cov(kCount, uint8_t(c));
            std::vector<uint8_t> trans(kCount, uint8_t(da)), wantTrans = trans;
            std::vector<uint16_t> dst = dst0, wantDst = dst0;
            const uint32_t step = da % 2 ? 0u : 2 * channels;
            auto* d = reinterpret_cast<uint8_t*>(dst.data());
            auto* wd = reinterpret_cast<uint8_t*>(wantDst.data());
            const auto* s = reinterpret_cast<const uint8_t*>(src0.data());
            if (channels == 3) {
              Reference<Ref16, 3>(wd, wantTrans.data(), s, step, sa.data(), nullptr, cov.data(),
                                  kCount, 0);
            } else {
              Reference<Ref16, 4>(wd, wantTrans.data(), s, step, sa.data(), nullptr, cov.data(),
                                  kCount, 0);
            }
            CompositeTransSpanWideWithKernel(2 * channels, kc.kernel, d, trans.data(), s, step,
                                             sa.data(), nullptr, cov.data(), kCount, 0);
            if (dst != wantDst || trans != wantTrans) {
              FAIL() << kc.name << " channels " << channels << " coverage " << c
                     << " source opacity " << a << " opacity " << da;
            }
          }
        }
      }
    }
  }
}
