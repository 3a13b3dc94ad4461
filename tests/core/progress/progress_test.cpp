// Progress trackers and nested progress ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/progress/progress.h"
#include "qmkrip/render_state.h"

namespace {

// Checks when progress is reported and how nested ranges rescale those reports. A render state
// carries a callback and a data value; the fixture points them at a Recorder, Run steps a tracker,
// and the tests compare the recorded positions. Pushing a range puts a forwarding callback in
// front of the recorder, and popping it must restore the previous pair.
struct Report {
  unsigned position;
  unsigned total;
};

// Records every report; answers 0 (stop) at call number `stopAt` (1-based).
struct Recorder {
  std::vector<Report> reports;
  // With 0 the recorder never asks to stop, because the count is at least 1 once a report has been
  // stored.
  size_t stopAt = 0;

  // A plain function pointer carries no object, so the recorder's address travels in the data
  // value and is cast back here.
  static int Callback(unsigned position, unsigned total, unsigned long long data) {
    auto* self = reinterpret_cast<Recorder*>(static_cast<uintptr_t>(data));
    self->reports.push_back({position, total});
    return self->reports.size() == self->stopAt ? 0 : 1;
  }
};

struct RsDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rs_.reset(RIPCreateRS());
    ASSERT_NE(rs_, nullptr);
    rs_->progressProc = &Recorder::Callback;
    rs_->progressData = reinterpret_cast<uintptr_t>(&recorder_);
  }

  // Runs an operation of `total` steps; the number of steps done before it stopped.
  uint32_t Run(uint32_t total) {
    RPROGRESSTRACKER tracker;
    InitProgressTracker(&tracker, rs_.get(), total);
    for (uint32_t i = 0; i < total; ++i) {
      // A nonzero result means stop. The step that returns it has already been done, hence i + 1.
      if (StepProgressTracker(&tracker) != 0) return i + 1;
    }
    return total;
  }

  std::vector<unsigned> Positions() const {
    std::vector<unsigned> p;
    for (const Report& r : recorder_.reports) p.push_back(r.position);
    return p;
  }

  std::unique_ptr<_RS, RsDeleter> rs_;
  Recorder recorder_;
};

// Appends from, from + step and so on up to and including to; Sequence({0}, 3, 5, 103) gives 0, 3,
// 8 ... 103.
std::vector<unsigned> Sequence(std::vector<unsigned> head, unsigned from, unsigned step,
                               unsigned to) {
  for (unsigned p = from; p <= to; p += step) head.push_back(p);
  return head;
}

// The chunk is total / 20, but at least 1, and the remainder goes into the first chunk: 103 gives
// chunks of 5 after a first one of 3, and 39 gives single steps after a first one of 19.
TEST_F(ProgressTest, ReportsAboutTwentyTimes) {
  struct Case {
    uint32_t total;
    std::vector<unsigned> positions;
  } const cases[] = {
      {100, Sequence({}, 0, 5, 100)},
      {103, Sequence({0}, 3, 5, 103)},
      {39, Sequence({0}, 19, 1, 39)},
      {10, Sequence({}, 0, 1, 10)},
  };
  for (const Case& c : cases) {
    // The cases share one recorder, so the previous case's reports have to go first.
    recorder_.reports.clear();
    EXPECT_EQ(Run(c.total), c.total);
    EXPECT_EQ(Positions(), c.positions) << "total " << c.total;
    for (const Report& r : recorder_.reports) EXPECT_EQ(r.total, c.total);
  }
}

TEST_F(ProgressTest, CancelStopsAfterTheSecondChunk) {
  recorder_.stopAt = 3;
  EXPECT_EQ(Run(100), 10u);  // the third report comes after two chunks of 5
  EXPECT_EQ(Positions(), (std::vector<unsigned>{0, 5, 10}));
}

TEST_F(ProgressTest, FirstReportCannotStop) {
  recorder_.stopAt = 1;
  EXPECT_EQ(Run(40), 40u);
  // Chunks of 2 give 20 reports plus the one at 0, so the run carried on normally after the
  // refused first report.
  EXPECT_EQ(recorder_.reports.size(), 21u);
}

TEST_F(ProgressTest, SilentWithoutCallback) {
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, nullptr, 10);
  EXPECT_EQ(StepProgressTracker(&tracker), 0);
  rs_->progressProc = nullptr;
  InitProgressTracker(&tracker, rs_.get(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(StepProgressTracker(&tracker), 0);
  EXPECT_TRUE(recorder_.reports.empty());
}

TEST_F(ProgressTest, RangeMapsReportsIntoItsShare) {
  RPROGRESSRANGE range;
  // A share of 3 out of 4 is expressed in 1/128 units: the whole is 4 * 128 = 512 and the share
  // ends at 384.
  PushProgressSubRange(&range, rs_.get(), 3, 4);
  ASSERT_EQ(rs_->progressProc, &ForwardSubRangeProgress);
  Run(1500);
  PopProgressSubRange(&range, rs_.get());
  EXPECT_EQ(rs_->progressProc, &Recorder::Callback);
  // Callback and data must come back together, since Callback casts whatever data it receives to a
  // Recorder.
  EXPECT_EQ(rs_->progressData, reinterpret_cast<uintptr_t>(&recorder_));

  ASSERT_EQ(recorder_.reports.size(), 16u);  // the first report and 15 steps
  for (const Report& r : recorder_.reports) EXPECT_EQ(r.total, 512u);
  EXPECT_EQ(recorder_.reports.front().position, 0u);
  EXPECT_EQ(recorder_.reports.back().position, 384u);
}

TEST_F(ProgressTest, SharesAndNestedRanges) {
  RPROGRESSRANGE outer;
  PushProgressSubRange(&outer, rs_.get(), 1, 2);  // first half
  Run(20);
  // Changing the range after the push takes effect because the forwarder reads it at each report.
  // base moves from 0 to 128 out of 256.
  outer.base += outer.part;  // second half, split again
  {
    RPROGRESSRANGE inner;
    PushProgressSubRange(&inner, rs_.get(), 1, 1);
    EXPECT_EQ(inner.steps, 10u);                    // half of the enclosing range's 20 reports
    PushProgressSubRange(&inner, rs_.get(), 1, 1);  // already installed: nothing
    Run(20);
    // One pop is enough, as the repeated push added no second level.
    PopProgressSubRange(&inner, rs_.get());
  }
  PopProgressSubRange(&outer, rs_.get());

  unsigned last = 0;
  for (const Report& r : recorder_.reports) {
    EXPECT_EQ(r.total, 256u);
    // Equal positions are allowed: the first half ends at 128 and the second starts there.
    EXPECT_GE(r.position, last);
    last = r.position;
  }
  EXPECT_EQ(recorder_.reports.back().position, 256u);
  EXPECT_EQ(rs_->progressProc, &Recorder::Callback);
}

TEST_F(ProgressTest, LargeTotalsNeverRunBackwards) {
  RPROGRESSRANGE range;
  PushProgressSubRange(&range, rs_.get(), 1000, 1000);
  // Scaling such positions to 128000 units exceeds 32 bits, and a wrapped product would show as a
  // position that falls back.
  const unsigned total = 0xF0000000u;
  unsigned last = 0;
  for (uint64_t p = 0; p <= total; p += total / 64) {
    // Calling the forwarder directly covers the range in 65 reports instead of stepping a tracker
    // about four billion times.
    ForwardSubRangeProgress(static_cast<unsigned>(p), total, rs_->progressData);
    const Report& r = recorder_.reports.back();
    EXPECT_GE(r.position, last);
    EXPECT_LE(r.position, r.total);
    last = r.position;
  }
  EXPECT_EQ(last, 128000u);
  // A whole too large for 1/128 units is scaled down with its share.
  RPROGRESSRANGE big;
  PopProgressSubRange(&range, rs_.get());
  PushProgressSubRange(&big, rs_.get(), 0x40000000u, 0x80000000u);
  // Only the ratio of 1 to 2 has to survive the scaling; the 64-bit operands keep the doubling
  // from wrapping.
  EXPECT_EQ(uint64_t{big.part} * 2, uint64_t{big.whole});
  PopProgressSubRange(&big, rs_.get());
}

}  // namespace
