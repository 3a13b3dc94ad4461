// Progress trackers and nested progress ranges.
#include "core/progress/progress.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "qmkrip/render_state.h"

namespace {

constexpr uint64_t kReportsPerOperation = 20;
constexpr uint64_t kRangeUnits = 128;

// The callback pointer identifies the range: only when it is ForwardSubRangeProgress can
// progressData be read as a range address.
RPROGRESSRANGE* InstalledRange(const _RS* rs) {
  if (rs->progressProc != &ForwardSubRangeProgress) return nullptr;
  return reinterpret_cast<RPROGRESSRANGE*>(static_cast<uintptr_t>(rs->progressData));
}

// The reports a tracker or nested range inside `range` makes: its share of
// the range's reports.
uint64_t StepsInside(const RPROGRESSRANGE& range) {
  if (range.whole == 0) return 1;
  // With 20 steps and a share of 32/128, a tracker inside gets 5 reports; a tiny share can round
  // down to 0.
  return uint64_t{range.steps} * range.part / range.whole;
}

}  // namespace

void InitProgressTracker(RPROGRESSTRACKER* tracker, const _RS* rs, uint32_t total) {
  if (rs == nullptr || rs->progressProc == nullptr) {
    tracker->active = 0;
    return;
  }
  const RPROGRESSRANGE* range = InstalledRange(rs);
  const uint64_t reports =
      range != nullptr ? std::max<uint64_t>(StepsInside(*range), 1) : kReportsPerOperation;
  // At least 1, so the countdown never starts at 0 and wraps on its first decrement.
  const uint64_t step = std::max<uint64_t>(total / reports, 1);
  tracker->active = 1;
  tracker->callback = rs->progressProc;
  tracker->data = rs->progressData;
  tracker->total = total;
  tracker->position = 0;
  tracker->step = static_cast<uint32_t>(step);
  // The first report absorbs the rest of the division.
  tracker->chunk =
      reports * step < total ? static_cast<uint32_t>(total - reports * step) : tracker->step;
  // For 119 steps and 20 reports, step is 5 and the first chunk 19; twenty further reports of 5
  // then end exactly on 119.
  tracker->countdown = tracker->chunk;
  tracker->callback(0, total, tracker->data);
}

void PushProgressSubRange(RPROGRESSRANGE* range, _RS* rs, uint32_t part, uint32_t whole) {
  // Installing a range twice would make it its own outer callback, and forwarding would recurse
  // without end.
  if (rs == nullptr || rs->progressProc == nullptr || InstalledRange(rs) == range) return;
  // Shares are kept in 1/128 units; very large shares are scaled down together
  // so the whole fits in 32 bits.
  uint64_t p = uint64_t{part} * kRangeUnits;
  uint64_t w = uint64_t{whole} * kRangeUnits;
  while (w > std::numeric_limits<uint32_t>::max()) {
    p >>= 1;
    w >>= 1;
  }
  range->base = 0;
  range->part = static_cast<uint32_t>(p);
  range->whole = static_cast<uint32_t>(w);
  range->outerCallback = rs->progressProc;
  range->outerData = rs->progressData;
  // The enclosing range must be looked up before progressProc is overwritten below.
  if (const RPROGRESSRANGE* enclosing = InstalledRange(rs); enclosing == nullptr) {
    range->steps = static_cast<uint32_t>(kReportsPerOperation);
  } else {
    const uint64_t steps = StepsInside(*enclosing);
    range->steps = steps < 2 ? 1 : static_cast<uint32_t>(steps);
  }
  rs->progressProc = &ForwardSubRangeProgress;
  // Only the address is stored, so the range must stay alive and in place until it is popped.
  rs->progressData = reinterpret_cast<uintptr_t>(range);
}

void PopProgressSubRange(RPROGRESSRANGE* range, _RS* rs) {
  // Only the innermost range can be popped, so nested ranges come off in reverse order.
  if (rs == nullptr || InstalledRange(rs) != range) return;
  rs->progressProc = range->outerCallback;
  rs->progressData = range->outerData;
}

int ForwardSubRangeProgress(unsigned position, unsigned total, unsigned long long data) {
  const auto* range = reinterpret_cast<const RPROGRESSRANGE*>(static_cast<uintptr_t>(data));
  // Nonzero means carry on; StepProgressTracker takes 0 as a request to stop.
  if (range->outerCallback == nullptr || total == 0) return 1;
  // Position 50 of 100 with base 64 and part 32 maps to 80.
  const uint64_t mapped = uint64_t{position} * range->part / total + range->base;
  const uint32_t clamped = static_cast<uint32_t>(std::min<uint64_t>(mapped, range->whole));
  // The outer callback may be this function again with the enclosing range, so a stop request
  // travels back through every level.
  return range->outerCallback(clamped, range->whole, range->outerData);
}
