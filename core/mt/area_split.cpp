/*
 * Cuts a large rectangle into horizontal bands and runs one operation on them in parallel as a
 * group of manager tasks. RunAreaSplit plans the bands, gathers them in a SplitRun on its own
 * stack and starts one BandTask per band; each task draws a band through TakeBand, runs the
 * operation's body and stores the outcome in that band's record. Once the group has ended, the
 * records are reduced to one result. A false return means the caller must do the whole area
 * itself.
 */
#include "core/mt/area_split.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "core/coord/rect.h"
#include "qmkrip/render_state.h"
#include "qmkrip/threads.h"

namespace {

// Kept per thread, so that RunAreaSplit can refuse a nested split from inside a band's body
// without affecting other threads.
thread_local bool inBand = false;
std::atomic<int64_t> splitRuns{0};

struct BandRecord {
  RECT band{};
  int result = 0;
  bool ran = false;
};

struct SplitRun {
  _RS* rs;
  const AreaSplitResults* results;
  AreaBandProc proc;
  void* context;
  BandRecord* bands;
  int count;
  std::thread::id caller;
  // Bands are taken from the bottom up, the first one kept for the calling
  // thread: it reports the host's progress, so what a one-thread run does
  // first is done first and a cancellation reported early stops the split
  // before its upper bands start.
  std::mutex takeLock;
  bool firstTaken = false;
  int next = 1;
};

// Hands out each band once, provided it is called no more than count times. A worker gets band 0
// only when next has reached count: the upper bands are gone and the caller has not come. With
// three bands, two workers get 1 and 2, and the third call gets 0 from whichever thread.
BandRecord& TakeBand(SplitRun& run) {
  std::lock_guard lock(run.takeLock);
  if (!run.firstTaken && (std::this_thread::get_id() == run.caller || run.next == run.count)) {
    run.firstTaken = true;
    return run.bands[0];
  }
  return run.bands[run.next++];
}

// The host's callback behind the group's: positions only grow.
struct ProgressForward {
  RIPPROGRESSPROC callback;
  unsigned long long data;
  unsigned highest = 0;
  unsigned total = 0;
};

// A position of 30 after 40 is passed on as 40. The callback's return value goes back unchanged,
// so that the host can still cancel.
int ForwardProgress(unsigned position, unsigned total, unsigned long long data) {
  auto* forward = reinterpret_cast<ProgressForward*>(static_cast<uintptr_t>(data));
  forward->highest = std::max(forward->highest, position);
  forward->total = total;
  return forward->callback(forward->highest, total, forward->data);
}

// A render state with the caller's settings whose progress goes to the task.
_RS* MakeBandRS(const _RS* rs, const MTTASKFNDATA* task) {
  _RS* copy = RIPCreateRS(rs->colorContext, rs->proofSettings);
  if (!copy) return nullptr;
  copy->bkColor = rs->bkColor;
  copy->fgColor = rs->fgColor;
  copy->renderType = rs->renderType;
  copy->stretchMode = rs->stretchMode;
  copy->rop = rs->rop;
  copy->aaMode = rs->aaMode;
  copy->opacity = rs->opacity;
  copy->curPos = rs->curPos;
  copy->logExtX = rs->logExtX;
  copy->logExtY = rs->logExtY;
  copy->devExtX = rs->devExtX;
  copy->devExtY = rs->devExtY;
  copy->mapKindX = rs->mapKindX;
  copy->mapKindY = rs->mapKindY;
  copy->logPerDevX = rs->logPerDevX;
  copy->logPerDevY = rs->logPerDevY;
  copy->devPerLogX = rs->devPerLogX;
  copy->devPerLogY = rs->devPerLogY;
  copy->logOrigin = rs->logOrigin;
  copy->devOrigin = rs->devOrigin;
  copy->softMaskScan = rs->softMaskScan;
  copy->ditherIntensity = rs->ditherIntensity;
  copy->progressProc = task->progress;
  copy->progressData = task->progressData;
  return copy;
}

int BandTask(const MTTASKFNDATA* task) {
  auto& run = *static_cast<SplitRun*>(task->data);
  BandRecord& record = TakeBand(run);
  std::unique_ptr<_RS, decltype(&RIPDestroyRS)> bandRs(nullptr, RIPDestroyRS);
  if (run.rs) {
    bandRs.reset(MakeBandRS(run.rs, task));
    if (!bandRs) {
      MTAbortTasks(task);
      return 2;
    }
  }
  inBand = true;
  record.result = run.proc(run.context, bandRs.get(), record.band);
  inBand = false;
  record.ran = true;
  // The manager learns only 0 or 2; the operation's own code stays in the record for RunAreaSplit
  // to read afterwards.
  if (record.result == run.results->success) return 0;
  MTAbortTasks(task);
  return 2;
}

}  // namespace

bool InAreaSplitBand() noexcept { return inBand; }

int64_t AreaSplitRunCount() noexcept { return splitRuns.load(std::memory_order_relaxed); }

// Rows count upward and both edges of a band are inclusive. With tile height 256, rows 100 to 1000
// and three pieces, four tile rows are touched and the bands become 100-255, 256-511 and 512-1000,
// the outer edges clipped to the area.
int PlanAreaBands(const _RIMAGE* image, const RECT& area, int pieces, RECT* bands) {
  if (!image || IsEmptyRect(area) || pieces < 1) return 0;
  const bool tiled = image->numYTiles > 1 && image->tileHeight >= 1;
  const int64_t unit = tiled ? image->tileHeight : 1;
  const int64_t first = area.bottom / unit;
  const int64_t units = area.top / unit - first + 1;
  const int64_t count = std::min<int64_t>(pieces, units);
  for (int64_t i = 0; i < count; ++i) {
    const int64_t bottom = (first + units * i / count) * unit;
    const int64_t top = (first + units * (i + 1) / count) * unit - 1;
    bands[i] = RECT{area.left, static_cast<int32_t>(std::min<int64_t>(top, area.top)), area.right,
                    static_cast<int32_t>(std::max<int64_t>(bottom, area.bottom))};
  }
  return static_cast<int>(count);
}

bool RunAreaSplit(_RS* rs, const _RIMAGE* image, const RECT& area, const AreaSplitResults& results,
                  AreaBandProc band, void* context, int* result) {
  if (inBand || !image || RectArea(area) < kAreaSplitPixels) return false;
  const int processors = MTGetCPUCount();
  if (processors < 2) return false;
  std::unique_ptr<RECT[]> planned(new (std::nothrow) RECT[static_cast<size_t>(processors)]);
  std::unique_ptr<BandRecord[]> records(new (std::nothrow)
                                            BandRecord[static_cast<size_t>(processors)]);
  if (!planned || !records) return false;
  const int count = PlanAreaBands(image, area, processors, planned.get());
  if (count < 2) return false;
  for (int i = 0; i < count; ++i) records[i].band = planned[i];

  // The tasks hold pointers into this frame, so MTRunTasks must not return while a band still
  // runs.
  SplitRun run{rs, &results, band, context, records.get(), count, std::this_thread::get_id(), {}};
  ProgressForward forward{rs && results.reportsProgress ? rs->progressProc : nullptr,
                          rs ? rs->progressData : 0};
  const int ran = MTRunTasks(count, BandTask, &run, forward.callback ? ForwardProgress : nullptr,
                             reinterpret_cast<uintptr_t>(&forward), nullptr, 0);
  // Without a manager or its resources nothing has run: the caller's thread
  // does the work.
  if (ran >= MT_RESULT_NO_MANAGER) return false;
  splitRuns.fetch_add(1, std::memory_order_relaxed);

  *result = results.success;
  bool failed = false;
  for (int i = 0; i < count && !failed; ++i) {
    // A band that never started keeps result 0, which may differ from success, so ran is checked
    // first. The lowest failing band decides, not the earliest in time.
    if (records[i].ran && records[i].result != results.success) {
      *result = records[i].result;
      failed = true;
    }
  }
  if (!failed && ran != MT_RESULT_OK) *result = results.cancelled;
  // The end is reported as the one-thread path reports it.
  if (ran == MT_RESULT_OK && forward.callback && forward.highest < 100) {
    forward.callback(100, 100, forward.data);
  }
  return true;
}
