// The fast two-sample reduction: its results on rows of every value width,
// its two bodies against each other, and when the resampler selects it.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/zndpref/zndpref.h"
#include "core/simd/instruction_level.h"
#include "resample_test_util.h"
#include "transform/resample_kernels.h"

namespace {

using namespace resample_test;

const ZndStringT kAvx2Key = L"Optimization/AllowAVX2AntialiasDownsample";

class FastReduceTest : public ::testing::Test {
 protected:
  // The level the test runs at (capped by the environment); restored after.
  const RInstructionLevel level_ = ActiveInstructionLevel();
  bool AVX2() const { return level_ >= RInstructionLevel::kAVX2; }

  // Runs `body` with the fast reduction forced, once per body this
  // processor has: the plain body, then the AVX2 body.
  template <class Body>
  void ForEachFastBody(Body body) {
    SetForcedAreaReduceKernel(AreaReduceKernel::kFast);
    SetMaxInstructionLevel(RInstructionLevel::kBaseline);
    body(0);
    if (AVX2()) {
      SetMaxInstructionLevel(RInstructionLevel::kAVX2);
      body(1);
    }
    SetMaxInstructionLevel(level_);
  }

  void TearDown() override {
    SetForcedAreaReduceKernel(AreaReduceKernel::kAuto);
    SetMaxInstructionLevel(level_);
    CAppPrefManager::GetInstance().ClearStoredText(kAvx2Key);
  }
};

// `lines` rows of `in` (values of `bytes` bytes each, `channels` per pixel)
// reduced to `outputs` pixels with the kernel selected.
std::vector<uint8_t> Reduce(const std::vector<uint8_t>& in, int cls, int pixelBytes, int32_t inputs,
                            int32_t outputs, int32_t lines) {
  std::vector<uint8_t> out(static_cast<size_t>(outputs) * pixelBytes * lines, 0xEE);
  ResamplePass p;
  p.in = in.data();
  p.inLine = static_cast<ptrdiff_t>(inputs) * pixelBytes;
  p.inStep = pixelBytes;
  p.out = out.data();
  p.outLine = static_cast<ptrdiff_t>(outputs) * pixelBytes;
  p.outStep = pixelBytes;
  p.outputs = outputs;
  p.lines = lines;
  p.srcLength = inputs;
  p.dstLength = outputs;
  p.validMax = inputs - 1;
  p.mode = 2;
  p.cls = cls;
  EXPECT_TRUE(SelectAreaReduceKernel(p));
  return out;
}

std::vector<uint8_t> Words(std::initializer_list<uint16_t> v) {
  std::vector<uint8_t> out(v.size() * 2);
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

std::vector<uint8_t> Floats(std::initializer_list<float> v) {
  std::vector<uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

TEST_F(FastReduceTest, TwoSamplesPerOutput) {
  struct Row {
    int cls, pixelBytes;
    std::vector<uint8_t> in;  // two lines of six values
    std::vector<uint8_t> out;
  };
  const std::vector<Row> rows = {
      // 8-bit: (P + Q + 1) >> 1, P itself on the last line.
      {kResampleClassOne8, 1, {10, 21, 200, 30, 41, 7, 10, 21, 200, 30, 41, 7}, {16, 36, 10, 30}},
      // 16-bit: (P + Q) >> 1 on every line.
      {kResampleClassOne16, 2, Words({10, 21, 9, 30, 41, 9, 1000, 3001, 9, 7, 8, 9}),
       Words({15, 35, 2000, 7})},
      // Float: P.
      {kResampleClassFloat, 4, Floats({0.5f, 0.25f, 0, 0.75f, 1, 0, 0.125f, 1, 1, 0.375f, 1, 1}),
       Floats({0.5f, 0.75f, 0.125f, 0.375f})},
  };
  ForEachFastBody([&](int body) {
    for (const Row& row : rows) {
      EXPECT_EQ(Reduce(row.in, row.cls, row.pixelBytes, 6, 2, 2), row.out)
          << "class " << row.cls << " body " << body;
    }
  });
}

TEST_F(FastReduceTest, BodiesAgreeOnEveryClassAndLayout) {
  if (!AVX2()) GTEST_SKIP() << "no AVX2 body at this instruction level";
  std::mt19937 rng(11);
  for (const TypeInfo& t : ClassTypes()) {
    const int cls = GetResampleTypeClass(t.type);
    for (const int32_t inputs : {7, 64, 301}) {
      const int32_t outputs = inputs / 3 + 1, lines = 37;
      std::vector<uint8_t> in = RandomPixels(t, inputs, lines, rng);
      std::vector<uint8_t> mask(static_cast<size_t>(inputs) * lines);
      for (uint8_t& m : mask) m = static_cast<uint8_t>(rng());
      std::vector<uint8_t> results[2], coverage[2];
      ForEachFastBody([&](int body) {
        // The vertical layout: lines next to each other, outputs a row apart.
        results[body].assign(static_cast<size_t>(outputs) * lines * t.Bytes(), 0);
        coverage[body].assign(static_cast<size_t>(outputs) * lines, 0);
        ResamplePass p;
        p.in = in.data();
        p.inLine = t.Bytes();
        p.inStep = static_cast<ptrdiff_t>(lines) * t.Bytes();
        p.inMask = mask.data();
        p.inMaskLine = 1;
        p.inMaskStep = lines;
        p.out = results[body].data();
        p.outLine = t.Bytes();
        p.outStep = static_cast<ptrdiff_t>(lines) * t.Bytes();
        p.outCoverage = coverage[body].data();
        p.outCoverageLine = 1;
        p.outCoverageStep = lines;
        p.outputs = outputs;
        p.lines = lines;
        p.first = 1;
        p.shift = 3;
        p.srcLength = inputs * 2;
        p.dstLength = outputs * 2;
        p.validMin = 0;
        p.validMax = inputs - 1;
        p.mode = 2;
        p.cls = cls;
        EXPECT_TRUE(SelectAreaReduceKernel(p));
        // And the horizontal layout over the same values.
        std::vector<uint8_t> row = Reduce(in, cls, t.Bytes(), inputs, outputs, 1);
        results[body].insert(results[body].end(), row.begin(), row.end());
      });
      EXPECT_EQ(results[0], results[1]) << "type " << t.type << " inputs " << inputs;
      EXPECT_EQ(coverage[0], coverage[1]) << "type " << t.type << " inputs " << inputs;
    }
  }
}

TEST_F(FastReduceTest, ThePreferenceSelectsItOnAVX2Only) {
  qmkrip_test::LibrarySession session;
  ASSERT_TRUE(session.ok());
  TiledImagePtr src(RIPCreateImageEx2(R_IMG_GRAY8, 6, 1, 0, 0, 2, nullptr, nullptr));
  ASSERT_TRUE(WriteImagePixels(src.get(), {10, 20, 60, 100, 0, 0}));
  const RECT s{0, 0, 5, 0}, d{0, 0, 1, 0};
  auto reduce = [&] {
    TiledImagePtr dst(RIPCreateImageEx2(R_IMG_GRAY8, 2, 1, 0, 0, 2, nullptr, nullptr));
    EXPECT_EQ(RIPResample(nullptr, dst.get(), &d, &d, nullptr, nullptr, src.get(), &s, nullptr,
                          nullptr, 2, 0),
              RIP_OK);
    return ReadImagePixels(dst.get());
  };
  // Exact means (30, 33) by default, on any processor.
  EXPECT_EQ(reduce(), (std::vector<uint8_t>{30, 33}));
  CAppPrefManager::GetInstance().SetStoredText(kAvx2Key, L"1");
  // A one-row pass is its own last line: P.
  const std::vector<uint8_t> fast =
      AVX2() ? std::vector<uint8_t>{10, 100} : std::vector<uint8_t>{30, 33};
  EXPECT_EQ(reduce(), fast);
  SetForcedAreaReduceKernel(AreaReduceKernel::kExact);
  EXPECT_EQ(reduce(), (std::vector<uint8_t>{30, 33}));
}

}  // namespace
