// Progress reporting of long operations through the render state's callback.
//
// A tracker turns the steps of one operation into about 20 reports; between
// reports a step costs one decrement and one test. A range, installed by an
// operation made of several sub-operations, maps the reports of what runs
// inside it into its share of the whole, in units of 1/128; ranges nest.
//
//   RPROGRESSTRACKER t;
//   InitProgressTracker(&t, rs, rows);
//   for (...) { ...; if (StepProgressTracker(&t)) return 0; }  // cancelled
#pragma once

#include <cstdint>

#include "qmkrip/progress_types.h"

struct _RS;

struct RPROGRESSTRACKER {
  uint32_t countdown;  // steps left until the next report
  uint32_t chunk;      // steps the next report adds
  uint32_t position;   // steps reported so far
  uint32_t step;       // steps per report after the first
  uint32_t total;      // steps of the whole operation
  uint32_t active;     // 1 when a callback is set
  RIPPROGRESSPROC callback;
  unsigned long long data;
};

struct RPROGRESSRANGE {
  uint32_t base;   // start of this share, 1/128 units
  uint32_t part;   // size of this share, 1/128 units
  uint32_t whole;  // size of the whole, 1/128 units
  uint32_t steps;  // reports a tracker inside this range makes
  unsigned long long outerData;
  RIPPROGRESSPROC outerCallback;
};

// Sets the tracker up for `total` steps and reports position 0 (whose result
// is ignored). Without a render state or callback the tracker stays silent.
void InitProgressTracker(RPROGRESSTRACKER* tracker, const _RS* rs, uint32_t total);

// Counts one step. Nonzero when the host asked to stop: the operation then
// abandons its work and returns its failure.
inline int StepProgressTracker(RPROGRESSTRACKER* tracker) {
  if (tracker->active == 0 || --tracker->countdown != 0) return 0;
  tracker->position += tracker->chunk;
  tracker->chunk = tracker->step;
  tracker->countdown = tracker->step;
  return tracker->callback(tracker->position, tracker->total, tracker->data) == 0 ? 1 : 0;
}

// Installs `range` as the render state's progress callback, so that what runs
// next reports into the share part / whole. Nothing happens without a render
// state or callback, or when the range is already installed. Move through the
// shares by changing base and part in place; call PopProgressSubRange before
// returning.
void PushProgressSubRange(RPROGRESSRANGE* range, _RS* rs, uint32_t part, uint32_t whole);

// Puts back the callback and data that `range` replaced, when it is installed.
void PopProgressSubRange(RPROGRESSRANGE* range, _RS* rs);

// The callback a range installs; `data` is the range.
int ForwardSubRangeProgress(unsigned position, unsigned total, unsigned long long data);
