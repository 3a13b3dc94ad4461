// The pixels of an aliased line by rows: the run-length slice stepper, which
// can start at any row in closed form, so that the work of a line is bounded
// by the rows it paints rather than by its length.
#pragma once

#include <algorithm>
#include <cstdint>

#include "primitives/prim_common.h"
#include "qmkrip/types.h"

// A one-pixel line from its lower end (`start`, the first end point on equal
// y) to `end`, end points inclusive; the skip flags leave out the pixel of
// their end. Row(y) gives the pixels of row y as [lo, hi] (lo > hi: none).
class LineRows {
 public:
  LineRows(POINT a, POINT b, int skipA, int skipB) {
    const bool swap = b.y < a.y;
    start_ = swap ? b : a;
    end_ = swap ? a : b;
    skipStart_ = (swap ? skipB : skipA) != 0;
    skipEnd_ = (swap ? skipA : skipB) != 0;
    const int64_t dx = int64_t{end_.x} - start_.x;
    dy_ = int64_t{end_.y} - start_.y;
    sx_ = dx >= 0 ? 1 : -1;
    adx_ = dx >= 0 ? dx : -dx;
    if (dy_ == 0) {
      kind_ = kHorizontal;
    } else if (adx_ == 0) {
      kind_ = kVertical;
    } else if (adx_ == dy_) {
      kind_ = kDiagonal;
    } else {
      kind_ = adx_ > dy_ ? kXMajor : kYMajor;
      major_ = std::max(adx_, dy_);
      minor_ = std::min(adx_, dy_);
      q_ = major_ / minor_;
      r_ = major_ % minor_;
      error0_ = r_ - 2 * minor_;
      initialRun_ = finalRun_ = q_ / 2 + 1;
      if (r_ == 0 && q_ % 2 == 0) --initialRun_;
      if (q_ % 2 != 0) error0_ += minor_;
    }
  }

  POINT start() const { return start_; }
  POINT end() const { return end_; }
  int64_t bottom() const { return start_.y; }
  int64_t top() const { return end_.y; }

  // Positions the stepper at row y (bottom() <= y <= top()); rows are then
  // asked for upward, each at most once after the one before.
  void Seek(int64_t y) {
    row_ = y - start_.y;
    if (kind_ == kXMajor) {
      SeekRun(row_);
    } else if (kind_ == kYMajor) {
      // The column whose run holds the row: the last run starting at or
      // below it.
      int64_t lo = 0, hi = minor_;
      while (lo < hi) {
        const int64_t mid = lo + (hi - lo + 1) / 2;
        if (RunStart(mid) <= row_) lo = mid; else hi = mid - 1;
      }
      SeekRun(lo);
    }
  }

  // The pixels of row y, with y at or above the row of the last call (or of
  // Seek). false when the row has none.
  bool Row(int64_t y, int64_t* lo, int64_t* hi) {
    const int64_t t = y - start_.y;
    int64_t first = 0, last = 0;  // major-axis offsets from start along x
    switch (kind_) {
      case kHorizontal:
        first = 0;
        last = adx_;
        break;
      case kVertical:
      case kDiagonal: {
        if ((t == 0 && skipStart_) || (t == dy_ && skipEnd_)) return false;
        const int64_t x = start_.x + (kind_ == kDiagonal ? sx_ * t : 0);
        *lo = *hi = x;
        return true;
      }
      case kXMajor:
        while (run_ < t) NextRun();
        first = runPos_;
        last = runPos_ + runLen_ - 1;
        break;
      case kYMajor: {
        if ((t == 0 && skipStart_) || (t == dy_ && skipEnd_)) return false;
        while (t >= runPos_ + runLen_) NextRun();
        *lo = *hi = start_.x + sx_ * run_;
        return true;
      }
    }
    if (t == 0 && skipStart_ && first == 0) ++first;
    if (t == dy_ && skipEnd_ && last == adx_) --last;
    if (first > last) return false;
    const int64_t a = start_.x + sx_ * first, b = start_.x + sx_ * last;
    *lo = std::min(a, b);
    *hi = std::max(a, b);
    return true;
  }

 private:
  enum Kind { kHorizontal, kVertical, kDiagonal, kXMajor, kYMajor };

  // Extended middle runs among the first i.
  int64_t Extended(int64_t i) const {
    const __int128 e = static_cast<__int128>(error0_) + static_cast<__int128>(2 * r_) * i;
    const __int128 n = CeilDiv(e, 2 * minor_);
    return n > 0 ? static_cast<int64_t>(n) : 0;
  }
  // Major-axis offset of the first pixel of run k (0..minor).
  int64_t RunStart(int64_t k) const {
    if (k == 0) return 0;
    return initialRun_ + (k - 1) * q_ + Extended(k - 1);
  }
  void SeekRun(int64_t k) {
    run_ = k;
    runPos_ = RunStart(k);
    if (k == 0) {
      runLen_ = initialRun_;
      error_ = error0_;
    } else if (k == minor_) {
      runLen_ = finalRun_;
    } else {
      const int64_t ext = Extended(k);
      runLen_ = q_ + ext - Extended(k - 1);
      error_ = static_cast<int64_t>(static_cast<__int128>(error0_) +
                                    static_cast<__int128>(2 * r_) * k -
                                    static_cast<__int128>(2 * minor_) * ext);
    }
  }
  void NextRun() {
    runPos_ += runLen_;
    ++run_;
    if (run_ == minor_) {
      runLen_ = finalRun_;
      return;
    }
    error_ += 2 * r_;
    runLen_ = q_;
    if (error_ > 0) {
      ++runLen_;
      error_ -= 2 * minor_;
    }
  }

  POINT start_{}, end_{};
  bool skipStart_ = false, skipEnd_ = false;
  Kind kind_ = kHorizontal;
  int64_t dy_ = 0, adx_ = 0, sx_ = 1;
  int64_t major_ = 0, minor_ = 0, q_ = 0, r_ = 0, error0_ = 0;
  int64_t initialRun_ = 0, finalRun_ = 0;
  int64_t row_ = 0;
  int64_t run_ = 0, runPos_ = 0, runLen_ = 0, error_ = 0;
};
