// The raster fountain's colour ramp: the pad's working fill mode, the
// midpoint stop (and the fill mode left exactly as it was), the mean colour
// per step checked against a direct evaluation of the same arithmetic, the
// stretch, the anti-aliased expansion and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/library_session.h"
#include "core/alloc/alloc.h"
#include "fills/raster_fountain_state.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/render_state.h"

namespace {

using namespace fills;

// Each fill mode a test builds is held by FillModePtr and freed by this deleter, unless Install
// releases it to a render state. The path is the same throughout: MakeFill builds a fill mode from
// plain colours, Build turns it into ramp entries, Lane picks one channel, and the result is
// compared with ReferenceGrayRamp or with numbers worked out by hand. The pad tests add a render
// state whose fill mode PrepareFountainRamp swaps for a working one.
struct FillModeDeleter {
  void operator()(_RFILLMODE* fm) const { RIPDestroyFillMode(fm); }
};
using FillModePtr = std::unique_ptr<_RFILLMODE, FillModeDeleter>;

const ColorSystem::ColorContext kContext;

// Equal red, green and blue survive the gray conversion unchanged, because the weights 299, 587
// and 114 add up to 1000. Expected gray lanes can therefore be written as the same number g.
CLR_COLORSPEC Gray(uint8_t g) { return CLR_COLORSPEC::MakeRGB(g, g, g); }

// An empty position list is passed on as a null pointer, not as a pointer to nothing. The two-stop
// test expects such a fill to behave as if its positions were 0 and 1.
FillModePtr MakeFill(uint32_t type, uint32_t steps, std::vector<CLR_COLORSPEC> stops,
                     std::vector<uint32_t> positions = {}, uint32_t pad = 0) {
  return FillModePtr(RIPCreateFillMode(type, steps, uint32_t(stops.size()), stops.data(),
                                       positions.empty() ? nullptr : positions.data(), nullptr,
                                       nullptr, 0, 0, 0, pad, nullptr, nullptr, 0));
}

// Compares the colour type first and then the 16 raw bytes, without converting anything, so it
// also notices a stop that was rewritten as an equivalent colour of another type.
bool SameColour(const CLR_COLORSPEC& a, const CLR_COLORSPEC& b) {
  return a.GetType() == b.GetType() && std::memcmp(a.GetRAWColor(), b.GetRAWColor(), 16) == 0;
}

// The mean of the piecewise-linear ramp over each step, evaluated over every
// segment without shortcuts, in the arithmetic the ramp prescribes.
std::vector<uint16_t> ReferenceGrayRamp(const std::vector<double>& c,
                                        const std::vector<uint32_t>& p, uint32_t steps) {
  std::vector<uint16_t> out(steps);
  // The first and last step take the end colours exactly; only the steps between them are means.
  // The function needs at least two steps, since the width below divides by steps - 1.
  out[0] = uint16_t(c.front());
  out[steps - 1] = uint16_t(c.back());
  // Width of one step in position units. Step i is centred on i * w and reaches half a width to
  // either side. With colours 10 and 200 at 0 and 1 and 256 steps, step 1 has the mean 10 + 190 /
  // 255 = 10.75 and is stored as 10.
  const double w = double(p.back()) / double(steps - 1);
  for (uint32_t i = 1; i + 1 < steps; ++i) {
    const double lo = (i - 0.5) * w, hi = (i + 0.5) * w;
    double sum = 0;
    for (size_t k = 0; k + 1 < c.size(); ++k) {
      const double p0 = p[k], p1 = p[k + 1];
      // Two stops at one position make a segment of no width. It adds no area, and skipping it
      // keeps the division by p1 - p0 below away from zero; the colour jump still shows through
      // the segments on either side.
      if (!(p0 < p1)) continue;
      const double s0 = std::max(lo, p0), s1 = std::min(hi, p1);
      if (!(s0 < s1)) continue;
      const double a = s0 - p0, b = s1 - p0;
      // Area under the straight line between a and b, both measured from the segment's start: half
      // the width times the sum of the colours at the two ends.
      sum += (b - a) / 2 * (2 * c[k] + (c[k + 1] - c[k]) * (a + b) / (p1 - p0));
    }
    // The mean is cut down to an integer, not rounded.
    out[i] = uint16_t(sum / w);
  }
  return out;
}

std::vector<uint16_t> Lane(const std::vector<RampEntry>& ramp, int l) {
  std::vector<uint16_t> v;
  for (const RampEntry& e : ramp) v.push_back(e.lane[l]);
  return v;
}

// Without `ok` a failed build is a test failure. A caller that expects a refusal passes `ok` and
// checks the result itself. The entries start zeroed.
std::vector<RampEntry> Build(_RFILLMODE* fm, int kind, uint32_t length, int evenly = 0,
                             int reversed = 0, int* ok = nullptr) {
  std::vector<RampEntry> ramp(length);
  const int r = BuildFountainRamp(fm, ramp.data(), kind, length, evenly, reversed, kContext);
  if (ok != nullptr)
    *ok = r;
  else
    EXPECT_EQ(r, 1);
  return ramp;
}

TEST(FountainRamp, TwoStopsOneEntryEachAndInterpolated) {
  auto fm = MakeFill(R_FILL_LINEAR, 2,
                     {CLR_COLORSPEC::MakeRGB(10, 20, 30), CLR_COLORSPEC::MakeRGB(200, 100, 0)});
  // With two steps and two entries each entry is simply one stop, so the evenly spaced path and
  // the general path must agree.
  for (int evenly : {0, 1}) {
    auto ramp = Build(fm.get(), kKindRGB, 2, evenly);
    EXPECT_EQ(ramp[0].lane[0], 30);  // blue, green, red
    EXPECT_EQ(ramp[0].lane[2], 10);
    EXPECT_EQ(ramp[1].lane[0], 0);
    EXPECT_EQ(ramp[1].lane[2], 200);
  }
  fm->steps = 256;
  auto ramp = Build(fm.get(), kKindRGB, 256);
  EXPECT_EQ(Lane(ramp, 2), ReferenceGrayRamp({10, 200}, {0, 1}, 256));
  EXPECT_EQ(Lane(ramp, 0), ReferenceGrayRamp({30, 0}, {0, 1}, 256));
  // Reversed: the same entries last to first.
  auto reversed = Build(fm.get(), kKindRGB, 256, 0, 1);
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(Lane(reversed, 2), Lane(ramp, 2));
}

// Positions 3 and 3 make a sudden change from 255 to 40, and 50 to 51 is narrower than one step
// (51 / 36 = 1.42). Step 2 spans 2.125 to 3.54 and so mixes the end of the rise to 255 with the
// start of the run from 40, which gives 149.
TEST(FountainRamp, UnevenStopsAndStretch) {
  const std::vector<uint32_t> pos = {0, 3, 3, 50, 51};
  auto fm = MakeFill(R_FILL_RADIAL, 37, {Gray(0), Gray(255), Gray(40), Gray(90), Gray(250)}, pos);
  auto ramp = Build(fm.get(), kKindGray, 37);
  const auto expected = ReferenceGrayRamp({0, 255, 40, 90, 250}, pos, 37);
  EXPECT_EQ(Lane(ramp, 0), expected);
  // Fewer steps than entries: nearest step by a running index.
  auto longer = Build(fm.get(), kKindGray, 100);
  // The ratio is added up entry by entry, not computed as j * r, so that rounding errors build up
  // as in a running index. Entry 3 is at 1.09 and takes step 1. The two ends are checked
  // separately, because the sum could stop just short of 36.
  const double r = 36.0 / 99.0;
  double at = 0;
  EXPECT_EQ(longer[0].lane[0], expected[0]);
  for (uint32_t j = 1; j < 99; ++j) {
    at += r;
    EXPECT_EQ(longer[j].lane[0], expected[uint32_t(at)]) << j;
  }
  EXPECT_EQ(longer[99].lane[0], expected[36]);
  // One step: every entry the first stop.
  fm->steps = 1;
  for (const RampEntry& e : Build(fm.get(), kKindGray, 9)) EXPECT_EQ(e.lane[0], 0);
}

TEST(FountainRamp, EveryStopAtZeroAndRefusals) {
  // With no span at all the first entry takes the first stop and the rest take the last one; the
  // middle colour 70 never appears.
  auto fm = MakeFill(R_FILL_LINEAR, 5, {Gray(10), Gray(70), Gray(200)}, {0, 0, 0});
  auto ramp = Build(fm.get(), kKindGray, 5);
  EXPECT_EQ(Lane(ramp, 0), (std::vector<uint16_t>{10, 200, 200, 200, 200}));

  std::vector<RampEntry> out(4);
  // Each refusal changes one argument of a call that otherwise works: no steps, no entries, an
  // unknown kind, no fill mode, no stops. The steps go back to 5 so that the later calls fail for
  // their own reason.
  fm->steps = 0;
  EXPECT_EQ(BuildFountainRamp(fm.get(), out.data(), kKindGray, 4, 0, 0, kContext), 0);
  fm->steps = 5;
  EXPECT_EQ(BuildFountainRamp(fm.get(), out.data(), kKindGray, 0, 0, 0, kContext), 0);
  EXPECT_EQ(BuildFountainRamp(fm.get(), out.data(), 77, 4, 0, 0, kContext), 0);
  EXPECT_EQ(BuildFountainRamp(nullptr, out.data(), kKindGray, 4, 0, 0, kContext), 0);
  auto none = MakeFill(R_FILL_LINEAR, 5, {});
  EXPECT_EQ(BuildFountainRamp(none.get(), out.data(), kKindGray, 4, 0, 0, kContext), 0);
  // A colour that cannot be converted fails the ramp.
  auto bad = MakeFill(R_FILL_LINEAR, 4, {Gray(0), CLR_COLORSPEC::MakeINVALID()});
  EXPECT_EQ(BuildFountainRamp(bad.get(), out.data(), kKindGray, 4, 0, 0, kContext), 0);

  // More steps than 16-bit indices reach count as 65536.
  fm->steps = 1u << 30;
  // Moves the last stop of the all-zero fill, giving positions 0, 0 and 1000, so the ramp now has
  // a real span and runs from 70 up to 200.
  fm->stopPositions[2] = 1000;
  std::vector<RampEntry> big(65536);
  EXPECT_EQ(BuildFountainRamp(fm.get(), big.data(), kKindGray, 65536, 0, 0, kContext), 1);
  EXPECT_EQ(big.back().lane[0], 200);
}

TEST(FountainRamp, StopConvertersFillTheirLanes) {
  const CLR_COLORSPEC c = CLR_COLORSPEC::MakeRGB(200, 100, 50);
  // Expected lanes for red 200, green 100, blue 50. Gray is (59800 + 58700 + 5700 + 500) / 1000 =
  // 124. For CMYK, black is 255 - 200 = 55, and the others are measured against the largest
  // channel: magenta 100 * 255 / 200 = 127.5, stored as 128, and yellow 150 * 255 / 200 = 191. The
  // 16-bit lanes multiply by 257, which takes 255 to 65535.
  struct Case {
    StopConverter convert;
    std::vector<uint16_t> lanes;
  } cases[] = {
      {StopsToRGBLanes, {50, 100, 200, 0}},
      {StopsToRGBALanes, {200, 100, 50, 255}},
      {StopsToBGRALanes, {50, 100, 200, 255}},
      {StopsToRGB48Lanes, {50 * 257, 100 * 257, 200 * 257, 0}},
      {StopsToGrayLanes, {(299 * 200 + 587 * 100 + 114 * 50 + 500) / 1000, 0, 0, 0}},
      {StopsToCMYKLanes, {0, 128, 191, 55}},
  };
  for (const Case& k : cases) {
    // Zeroed for every case, so a lane the converter leaves alone compares as 0.
    RampEntry e{};
    ASSERT_EQ(k.convert(&e, &c, 1, kContext), 1);
    EXPECT_EQ(std::vector<uint16_t>(e.lane, e.lane + 4), k.lanes);
  }
  RampEntry e{};
  const CLR_COLORSPEC invalid = CLR_COLORSPEC::MakeINVALID();
  EXPECT_EQ(StopsToRGBLanes(&e, &invalid, 1, kContext), 0);
}

// A midpoint of 25 acts like an extra stop with the mean colour, a quarter of the way along the
// first pair that differs. Between 9 at 40 and 255 at 80 that is colour 132 at 40 + 40 * 25 / 100
// = 50. Between positions 0 and 1 the quarter is cut to 0, so the new stop shares position 0 with
// the first.
TEST(FountainRamp, MidpointInsertsAStopOnlyWhileBuilding) {
  const uint32_t kSteps = 101;
  struct Case {
    std::vector<CLR_COLORSPEC> stops;
    std::vector<uint32_t> positions;
    // The stops and positions the ramp must equal, midpoint 50.
    std::vector<CLR_COLORSPEC> expectStops;
    std::vector<uint32_t> expectPositions;
  } cases[] = {
      {{Gray(0), Gray(255)}, {0, 100}, {Gray(0), Gray(127), Gray(255)}, {0, 25, 100}},
      {{Gray(0), Gray(255)}, {0, 1}, {Gray(0), Gray(127), Gray(255)}, {0, 0, 1}},
      // The first neighbours of different colour get it.
      {{Gray(9), Gray(9), Gray(255)},
       {0, 40, 80},
       {Gray(9), Gray(9), Gray(132), Gray(255)},
       {0, 40, 50, 80}},
      // Five stops: no midpoint.
      {{Gray(0), Gray(255), Gray(0), Gray(255), Gray(0)},
       {0, 1, 2, 3, 4},
       {Gray(0), Gray(255), Gray(0), Gray(255), Gray(0)},
       {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    auto fm = MakeFill(R_FILL_LINEAR, kSteps, c.stops, c.positions);
    RIPSetFillMidpoint(fm.get(), 25);
    auto expect = MakeFill(R_FILL_LINEAR, kSteps, c.expectStops, c.expectPositions);
    // Inserting a stop in place would push the last one into this slot just past those in use. Its
    // content is kept here and compared after each build.
    const CLR_COLORSPEC spare = fm->stops[c.stops.size()];
    // The second pass builds from the same fill mode again, so anything the first build left
    // behind would also show in the ramp.
    for (int reversed : {0, 1}) {
      auto ramp = Build(fm.get(), kKindGray, kSteps, 0, reversed);
      auto want = Build(expect.get(), kKindGray, kSteps, 0, reversed);
      EXPECT_EQ(Lane(ramp, 0), Lane(want, 0));
      ASSERT_EQ(fm->stopCount, c.stops.size());
      for (size_t i = 0; i < c.stops.size(); ++i) {
        EXPECT_TRUE(SameColour(fm->stops[i], c.stops[i]));
        EXPECT_EQ(fm->stopPositions[i], c.positions[i]);
      }
      EXPECT_TRUE(SameColour(fm->stops[c.stops.size()], spare));
    }
  }
  // A conversion failing after the stop went in: the fill mode is restored.
  auto fm = MakeFill(R_FILL_LINEAR, kSteps, {Gray(0), Gray(255), CLR_COLORSPEC::MakeINVALID()},
                     {0, 100, 200});
  RIPSetFillMidpoint(fm.get(), 25);
  // Starts at 1, so the 0 checked below has to come from the build.
  int ok = 1;
  Build(fm.get(), kKindGray, kSteps, 0, 0, &ok);
  EXPECT_EQ(ok, 0);
  ASSERT_EQ(fm->stopCount, 3u);
  // The extra stop would sit at index 1 with position 25 and move the later ones up, so these
  // entries would show a missing restore.
  EXPECT_TRUE(SameColour(fm->stops[1], Gray(255)));
  EXPECT_EQ(fm->stopPositions[1], 100u);
  EXPECT_EQ(fm->stopPositions[2], 200u);
}

// The render state owns the installed fill mode, while state_ only points at it.
// PrepareFountainRamp may put a working fill mode in its place and return the previous one, which
// the test then has to put back.
class PadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rs_ = RIPCreateRS();
    ASSERT_NE(rs_, nullptr);
    InitRasterFountainState(&state_);
  }
  void TearDown() override {
    // Cancels any allocation failure still pending before the clean-up and before the next test.
    FailAllocations(0);
    DestroyRasterFountainState(&state_);
    RIPDestroyRS(rs_);
  }
  // Installs the fill mode; the render state owns it.
  _RFILLMODE* Install(FillModePtr fm, int evenly) {
    _RFILLMODE* raw = fm.release();
    // RIPSetFillMode hands back the fill mode it replaced, which is destroyed here. Tests can
    // therefore call Install in a loop without leaking.
    RIPDestroyFillMode(RIPSetFillMode(rs_, raw));
    state_.fillMode = raw;
    state_.steps = raw->steps;
    state_.evenlySpaced = evenly;
    return raw;
  }
  // Declared first, so the library session is set up before the other members and ends after them.
  qmkrip_test::LibrarySession session_;
  _RS* rs_ = nullptr;
  RasterFountainState state_;
};

TEST_F(PadTest, PadTenOnThreeEvenStops) {
  _RFILLMODE* original =
      Install(MakeFill(R_FILL_LINEAR, 3, {Gray(10), Gray(120), Gray(240)}, {}, 10), 1);
  // Starts at the opposite of the expected value, which proves that the call writes it.
  bool failed = true;
  _RFILLMODE* previous = PrepareFountainRamp(rs_, &state_, &failed);
  ASSERT_EQ(previous, original);
  EXPECT_FALSE(failed);
  _RFILLMODE* working = RIPGetFillMode(rs_);
  ASSERT_NE(working, original);
  EXPECT_EQ(state_.fillMode, working);
  // As many steps as stops, evenly spaced: each of the 186 ramp entries is one stop. The pad shows
  // as flat runs of 68, 50 and 68 entries, which add up to 186.
  EXPECT_EQ(working->stopCount, 186u);
  EXPECT_EQ(working->steps, 186u);
  EXPECT_EQ(state_.evenlySpaced, 1);
  auto ramp = Build(working, kKindGray, working->steps, state_.evenlySpaced);
  const auto lane = Lane(ramp, 0);
  EXPECT_EQ(std::count(lane.begin(), lane.begin() + 68, 10), 68);
  EXPECT_EQ(std::count(lane.begin() + 68, lane.begin() + 118, 120), 50);
  EXPECT_EQ(std::count(lane.begin() + 118, lane.end(), 240), 68);
  // Gives the original back to the render state and destroys the working fill mode that comes out.
  RIPDestroyFillMode(RIPSetFillMode(rs_, previous));
}

TEST_F(PadTest, GeneralFormOnUnevenStops) {
  _RFILLMODE* original =
      Install(MakeFill(R_FILL_RADIAL, 40, {Gray(10), Gray(240)}, {0, 400}, 20), 0);
  RIPSetFillMidpoint(original, 70);
  _RFILLMODE* previous = PrepareFountainRamp(rs_, &state_);
  ASSERT_EQ(previous, original);
  _RFILLMODE* working = RIPGetFillMode(rs_);
  // m = 1, span 400, edge 400 * 20 / 60 = 133, offset 266 for a radial fill.
  ASSERT_EQ(working->stopCount, 3u);
  EXPECT_EQ(working->stopPositions[0], 0u);
  // The edge 133.3 is cut to 133 before it is doubled, hence 266; the last stop then lies the full
  // span further on, at 666.
  EXPECT_EQ(working->stopPositions[1], 266u);
  EXPECT_EQ(working->stopPositions[2], 666u);
  EXPECT_EQ(working->steps, 40u);
  EXPECT_EQ(working->midpoint, 70);
  RIPDestroyFillMode(RIPSetFillMode(rs_, previous));
}

// A null result with `failed` cleared means that no working fill mode is needed or possible, and
// the ramp is built from the original. Besides the two cases noted in the table, these are no pad,
// a pad of 50, and fewer steps than stops.
TEST_F(PadTest, NoWorkingFillMode) {
  struct Case {
    uint32_t type, steps, pad;
    std::vector<uint32_t> positions;
  } cases[] = {
      {R_FILL_LINEAR, 3, 0, {0, 1, 2}},
      {R_FILL_LINEAR, 3, 50, {0, 1, 2}},
      {R_FILL_LINEAR, 2, 10, {0, 1, 2}},
      {R_FILL_RADIAL, 3, 10, {1, 2, 3}},          // not starting at 0
      {R_FILL_RADIAL, 3, 10, {0, 70000, 80000}},  // a span beyond 16-bit indices
  };
  for (const Case& c : cases) {
    _RFILLMODE* fm =
        Install(MakeFill(c.type, c.steps, {Gray(0), Gray(9), Gray(99)}, c.positions, c.pad), 0);
    bool failed = true;
    EXPECT_EQ(PrepareFountainRamp(rs_, &state_, &failed), nullptr);
    EXPECT_FALSE(failed);
    EXPECT_EQ(RIPGetFillMode(rs_), fm);
  }
}

TEST_F(PadTest, OutOfMemoryIsToldApart) {
  _RFILLMODE* fm = Install(MakeFill(R_FILL_LINEAR, 3, {Gray(0), Gray(9), Gray(99)}, {}, 10), 1);
  // The next allocation fails. Null is returned as in the test above, but `failed` is now set, and
  // both the render state and state_ still hold the original.
  FailAllocations(1);
  bool failed = false;
  EXPECT_EQ(PrepareFountainRamp(rs_, &state_, &failed), nullptr);
  EXPECT_TRUE(failed);
  EXPECT_EQ(RIPGetFillMode(rs_), fm);
  EXPECT_EQ(state_.fillMode, fm);
}

TEST_F(PadTest, AntialiasedExpansion) {
  _RFILLMODE* fm = Install(MakeFill(R_FILL_LINEAR, 256, {Gray(0), Gray(255)}), 0);
  state_.pixelKind = kKindGray;
  state_.bytesPerPixel = 1;
  state_.antialias = 1;
  struct Case {
    uint32_t axis, subSamples, expectSubSamples, expectLength;
  } cases[] = {
      {100, 4, 4, 400},
      {256, 300, 256, 65536},  // lowered to 65536 / axis
      {40000, 2, 1, 256},      // below 2: no expansion, min(axis, steps) entries
  };
  for (const Case& c : cases) {
    // Both inputs are set again for each case, because BuildGeneratorRamp writes the lowered
    // sub-sample count back into the state. For an axis of 256, 256 * 300 exceeds 65536, so the
    // count becomes 65536 / 256 = 256; for 40000 it becomes 1.
    state_.axisLength = c.axis;
    state_.subSamples = c.subSamples;
    ASSERT_EQ(BuildGeneratorRamp(&state_, 0), 1);
    EXPECT_EQ(state_.subSamples, c.expectSubSamples);
    EXPECT_EQ(state_.rampLength, c.expectLength);
  }
  // The box smoothing of a 2-step ramp, 4 sub-samples: a step from 0 to 255
  // becomes a ramp over the box width.
  fm->steps = 2;
  // Install copied the step count into the state, so it has to be changed here as well as in the
  // fill mode.
  state_.steps = 2;
  state_.axisLength = 2;
  state_.subSamples = 4;
  ASSERT_EQ(BuildGeneratorRamp(&state_, 0), 1);
  // Before smoothing the eight entries are four 0s and four 255s. The box sums 255, 510, 765 and
  // 1020, divided by 4 and cut down, give 63, 127, 191 and 255 at indices 3 to 6.
  ASSERT_EQ(state_.rampLength, 8u);
  std::vector<uint16_t> got;
  for (uint32_t i = 0; i < 8; ++i) got.push_back(state_.ramp[i].lane[0]);
  // sum starts at 0; j = 0..3 adds lane[j + 4] - lane[j] = 255, stored at j + 3.
  EXPECT_EQ(got, (std::vector<uint16_t>{0, 0, 0, 63, 127, 191, 255, 255}));
  // Off: the steps, unexpanded.
  state_.antialias = 0;
  // The second argument reverses the ramp, so the first entry is the last colour, 255.
  ASSERT_EQ(BuildGeneratorRamp(&state_, 1), 1);
  EXPECT_EQ(state_.rampLength, 2u);
  EXPECT_EQ(state_.ramp[0].lane[0], 255);
  // Allocation failure keeps the old ramp.
  RampEntry* before = state_.ramp;
  FailAllocations(1);
  EXPECT_EQ(BuildGeneratorRamp(&state_, 0), 0);
  EXPECT_EQ(state_.ramp, before);
}

}  // namespace
