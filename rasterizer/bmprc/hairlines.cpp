// Anti-aliased hairlines of CBmpRC: one-pixel-wide lines that touch two
// pixels per major-axis step, weighted through the hairline table. Segment
// ends are queued so that joins, end caps and closed sub-paths combine the
// pixels of both neighbours instead of painting them twice; the last few
// records are taken back from the sink's buffer for those merges.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "rasterizer/bmprc/bmprc.h"
#include "rasterizer/bmprc/rc_helpers.h"
#include "rasterizer/scan/scan_edges.h"
#include "rasterizer/sinks/rip_bitmap.h"

namespace {

// Records the sink's buffer can hold; PushWithPending flushes before a batch would pass this
// number.
constexpr int kCap = CRIPBitmap::kPixelCapacity;

bool BoxEmpty(const RECT& b) { return b.right < b.left || b.top < b.bottom; }
bool InBox(const RECT& b, int32_t x, int32_t y) {
  return x >= b.left && x <= b.right && y >= b.bottom && y <= b.top;
}

// Eight-way quantised direction of (dx, dy); zero length gives x-major (1, 0).
void Quantise(double dx, double dy, HairlineSegment& s) {
  const double ax = std::fabs(dx), ay = std::fabs(dy);
  s.directionFlags = (dx >= 0 ? 2u : 0u) | (dy >= 0 ? 4u : 0u);
  if (ax >= ay) {
    s.directionFlags |= 1u;
    s.stepX = dx >= 0 ? 1 : -1;
    // The factor is the tangent of 22.5 degrees, so directions nearer the axis than the diagonal
    // lose their minor step: (10, 4) gives step (1, 0) because 4 is below 4.14, while (10, 5)
    // gives (1, 1).
    s.stepY = ay > ax * 0.41421356237309503 ? (dy >= 0 ? 1 : -1) : 0;
  } else {
    s.stepY = dy >= 0 ? 1 : -1;
    s.stepX = ax * 2.414213562373095 >= ay ? (dx >= 0 ? 1 : -1) : 0;
  }
}

// Kind 1 is a start, 2 an end and 3 a whole segment within one major-axis pixel, which carries its
// far point in x2, y2.
bool IsShort(const HairlineSegment& s) { return (s.kind & 3u) == 3u; }
bool XMajor(const HairlineSegment& s) { return (s.directionFlags & 1u) != 0; }

// Gives the share of the end pixel that the line covers along its major axis. At x = 5.25 heading
// right, a start covers 0.75 of pixel 5 and an end 0.25; heading left, the two swap. A negative
// fraction means not yet computed, and short segments bring their own.
void ComputeFraction(HairlineSegment& s) {
  if (s.fraction >= 0 || IsShort(s)) return;
  const bool xMajor = XMajor(s);
  const double m = xMajor ? s.x : s.y;
  const double f = m - FloorAsDouble(m);
  const bool forward = (s.directionFlags & (xMajor ? 2u : 4u)) != 0;
  if (s.kind & 2u) {
    s.fraction = forward ? f : 1.0 - f;
  } else {
    s.fraction = forward ? 1.0 - f : f;
  }
}

void SwapPoints(HairlineSegment& s) {
  std::swap(s.x, s.x2);
  std::swap(s.y, s.y2);
}

bool SamePixel(const HairlinePixel& a, const HairlinePixel& b) { return a.x == b.x && a.y == b.y; }

}  // namespace

// ---- Pixel pairs and joins --------------------------------------------------

void CBmpRC::PairOf(const HairlineSegment& s, HairlinePixel out[2]) const {
  // Weights the two pixels whose centres lie on either side of the point across the major axis.
  // For an x-major record at y = 10.75 the row is 10 and f = trunc(0.25 * 255) = 63, so row 10
  // takes table[63] and row 11 takes table[192].
  const uint8_t* table = hairlineTable_;
  if (XMajor(s)) {
    const int32_t row = FloorToInt(s.y - 0.5);
    const int32_t column = FloorToInt(s.x);
    const int32_t f = std::clamp(TruncateToInt((s.y - 0.5 - row) * 255), 0, 255);
    out[0] = {column, row, table[f]};
    out[1] = {column, row + 1, table[255 - f]};
  } else {
    const int32_t column = FloorToInt(s.x - 0.5);
    const int32_t row = FloorToInt(s.y);
    const int32_t f = std::clamp(TruncateToInt((s.x - 0.5 - column) * 255), 0, 255);
    out[0] = {column, row, table[f]};
    out[1] = {column + 1, row, table[255 - f]};
  }
}

void CBmpRC::CornerJoin(const HairlineSegment& a, const HairlineSegment& b,
                        HairlinePixel out[4]) const {
  PairOf(a, out);
  PairOf(b, out + 2);
  // Along the same axis a pixel in both pairs would be painted twice, so b's copy is dropped;
  // coverage -1 marks a record as used up, and the later merging and pushing skip it.
  if (XMajor(a) == XMajor(b)) {
    for (int j = 2; j < 4; ++j) {
      if (SamePixel(out[j], out[0]) || SamePixel(out[j], out[1])) out[j].coverage = -1;
    }
    return;
  }
  // On different axes the pairs can share one pixel. It takes both coverages weighted by the
  // fractions, at most table[0], and the freed record becomes the fourth pixel of the 2 x 2 block,
  // with 3/8 of the sum of the two unshared coverages: 80 and 40 give 45. With no shared pixel all
  // four stay as they are.
  for (int i = 0; i < 2; ++i) {
    for (int j = 2; j < 4; ++j) {
      if (!SamePixel(out[i], out[j])) continue;
      const HairlinePixel& aOther = out[1 - i];
      const HairlinePixel& bOther = out[5 - j];
      const double combined =
          std::floor(out[i].coverage * a.fraction + out[j].coverage * b.fraction);
      out[i].coverage = static_cast<int32_t>(std::min(combined, double(hairlineTable_[0])));
      HairlinePixel diagonal;
      if (XMajor(a)) {
        diagonal.x = bOther.x;
        diagonal.y = aOther.y;
      } else {
        diagonal.x = aOther.x;
        diagonal.y = bOther.y;
      }
      diagonal.coverage = (aOther.coverage + bOther.coverage) * 3 / 8;
      out[j] = diagonal;
      return;
    }
  }
}

void CBmpRC::RightAngleJoin(const HairlineSegment& h, const HairlineSegment& v,
                            HairlinePixel out[4]) const {
  if (IsShort(h) || IsShort(v)) {
    CornerJoin(h, v, out);
    return;
  }
  // (X, Y) is the lower left pixel of the 2 x 2 block whose centres surround the corner; fx and fy
  // are the corner's offsets from that centre in 1/255 pixel.
  const int32_t X = FloorToInt(h.x - 0.5), Y = FloorToInt(h.y - 0.5);
  const int32_t fx = std::clamp(static_cast<int32_t>(std::floor(255 * (h.x - 0.5 - X))), 0, 255);
  const int32_t fy = std::clamp(static_cast<int32_t>(std::floor(255 * (h.y - 0.5 - Y))), 0, 255);
  const int32_t sh = h.stepX > 0 ? 1 : (h.stepX < 0 ? -1 : 0);
  const int32_t sv = v.stepY > 0 ? 1 : (v.stepY < 0 ? -1 : 0);
  const HairlineSegment& r = (h.kind & 1u) != 0 ? h : v;
  int32_t u, w;
  // In each layout out[0] and out[3] lie on the two arms, out[1] between them and out[2] outside
  // the bend. For a line coming up and turning right, the arms go down and right, so (X + 1, Y) is
  // the inner pixel and (X, Y + 1) the outer one.
  if (sh == sv) {
    if (r.stepX > 0 || r.stepY < 0) {
      out[0] = {X, Y, 0}, out[1] = {X + 1, Y, 0}, out[2] = {X, Y + 1, 0},
      out[3] = {X + 1, Y + 1, 0};
      u = 255 - fx, w = fy;
    } else {
      out[0] = {X + 1, Y + 1, 0}, out[1] = {X, Y + 1, 0}, out[2] = {X + 1, Y, 0},
      out[3] = {X, Y, 0};
      u = fx, w = 255 - fy;
    }
  } else if (r.stepX >= 0 && r.stepY >= 0) {
    out[0] = {X + 1, Y, 0}, out[1] = {X + 1, Y + 1, 0}, out[2] = {X, Y, 0}, out[3] = {X, Y + 1, 0};
    u = 255 - fy, w = 255 - fx;
  } else {
    out[0] = {X, Y + 1, 0}, out[1] = {X, Y, 0}, out[2] = {X + 1, Y + 1, 0}, out[3] = {X + 1, Y, 0};
    u = fy, w = fx;
  }
  // u and w grow as the lines near the outer pixel, and their product moves weight to it from the
  // inner one: u = w = 128 gives 16384 of 65536, so out[2] takes a quarter of table[0] and out[1]
  // three quarters.
  const int32_t t0 = hairlineTable_[0];
  out[0].coverage = hairlineTable_[255 - u];
  out[1].coverage = ((65536 - u * w) * t0) >> 16;
  out[2].coverage = (t0 * u * w) >> 16;
  out[3].coverage = hairlineTable_[255 - w];
}

// Joins an earlier record (the pending end) with a later one (a start); a
// short earlier record takes part with its second point when swapShort.
void CBmpRC::Join(HairlineSegment l, HairlineSegment s, bool swapShort,
                  HairlinePixel out[4]) const {
  // The joins read only x, y, so the far point of a short record has to be swapped in when that is
  // where the next record starts.
  if (swapShort && IsShort(l)) SwapPoints(l);
  // A horizontal and a vertical record go to RightAngleJoin, horizontal first. Other pairs go to
  // CornerJoin with an axis-parallel record ahead of a diagonal one; the order matters, because
  // the first record's pixels are kept when both share a major axis.
  if (l.stepY == 0) {
    if (s.stepY != 0 && s.stepX == 0) {
      RightAngleJoin(l, s, out);
    } else {
      CornerJoin(l, s, out);
    }
  } else if (l.stepX != 0) {
    if (s.stepX != 0 && s.stepY != 0) {
      CornerJoin(l, s, out);
    } else {
      CornerJoin(s, l, out);
    }
  } else if (s.stepY != 0) {
    CornerJoin(l, s, out);
  } else {
    RightAngleJoin(s, l, out);
  }
}

// ---- Pending records --------------------------------------------------------

void CBmpRC::MergeIntoPending(HairlinePixel* recs, int n) {
  // The larger coverage wins instead of a sum, and the new record is marked as used, so that only
  // the held copy is drawn later.
  const auto mergeWith = [&](HairlinePixel& held) {
    if (held.coverage < 0) return;
    for (int i = 0; i < n; ++i) {
      if (recs[i].coverage < 0 || !SamePixel(recs[i], held)) continue;
      held.coverage = std::max(held.coverage, recs[i].coverage);
      recs[i].coverage = -1;
    }
  };
  for (int i = 0; i < listBCount_; ++i) mergeWith(listB_[i]);
  for (int i = 0; i < listACount_; ++i) mergeWith(listA_[i]);
}

void CBmpRC::PushWithPending(const HairlinePixel* recs, int n) {
  // Flushing first keeps the held and the new records side by side in the buffer, where
  // WritePixelPair and TakeBack look for them.
  if (listACount_ + sink_->count + n > kCap) sink_->FlushCoveragePixels();
  for (int i = 0; i < listACount_; ++i) {
    if (listA_[i].coverage > 0) {
      PushCoveragePixel(sink_, listA_[i].x, listA_[i].y, listA_[i].coverage);
    }
  }
  listACount_ = 0;
  for (int i = 0; i < n; ++i) {
    if (recs[i].coverage > 0 && InBox(box_, recs[i].x, recs[i].y)) {
      PushCoveragePixel(sink_, recs[i].x, recs[i].y, recs[i].coverage);
    }
  }
}

// Finishes an end that is not joined to a following start, painting its pair at full weight
// without the fraction.
void CBmpRC::DrawEndPixels(const HairlineSegment& s) {
  HairlineSegment e = s;
  if (IsShort(e)) SwapPoints(e);
  HairlinePixel pair[2];
  PairOf(e, pair);
  MergeIntoPending(pair, 2);
  PushWithPending(pair, 2);
}

void CBmpRC::TakeBack() {
  // Records still held must not be overwritten, or their pixels would be lost.
  if (listACount_ != 0) return;
  // Usually this is the pair of the last step, which the join at the end pixel may touch again.
  // After a flush fewer records may be left to take.
  const int n = std::min(2, static_cast<int>(sink_->count));
  const RIPPixelRecord* pending = sink_->PendingPixels();
  for (int i = 0; i < n; ++i) {
    const RIPPixelRecord& r = pending[sink_->count - n + i];
    listA_[i] = {r.x, r.y, r.value};
  }
  sink_->count -= n;
  listACount_ = n;
}

void CBmpRC::EmitPair(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1,
                      uint32_t mask) {
  // The first pair after a start goes through WritePixelPair, which clears pairPending_ before it
  // calls back here; without that order the two would call each other without end. Bit 0 of mask
  // admits the first pixel, bit 1 the second.
  if (pairPending_) {
    WritePixelPair(x0, y0, c0, x1, y1, c1, mask);
  } else if (mask == 3) {
    PushCoveragePixelPair(sink_, x0, y0, c0, x1, y1, c1);
  } else if (mask == 1) {
    PushCoveragePixel(sink_, x0, y0, c0);
  } else if (mask == 2) {
    PushCoveragePixel(sink_, x1, y1, c1);
  }
}

void CBmpRC::ResetHairlines() {
  queueCount_ = 0;
  listACount_ = 0;
  listBCount_ = 0;
  pairPending_ = false;
  joinPushed_ = 0;
  firstPair_ = false;
}

// ---- Queue operations -------------------------------------------------------

void CBmpRC::AddSegmentStart(HairlineSegment s) {
  ComputeFraction(s);
  // The queue holds at most two records: the first start of the sub-path at index 0 and the
  // pending end behind it. If the sub-path came in through the box edge there is no such start,
  // and index 0 holds the end.
  if (queueCount_ == 0) {
    queue_[0] = s;
    queueCount_ = 1;
    firstPair_ = true;
  } else {
    HairlinePixel recs[4];
    Join(queue_[queueCount_ - 1], s, true, recs);
    MergeIntoPending(recs, 4);
    PushWithPending(recs, 4);
    --queueCount_;
    joinPushed_ = 4;
  }
  pairPending_ = true;
}

void CBmpRC::AddSegmentEnd(HairlineSegment e) {
  ComputeFraction(e);
  if (queueCount_ > 0 && (queue_[queueCount_ - 1].kind & 2u) != 0) {
    DrawEndPixels(queue_[queueCount_ - 1]);
    --queueCount_;
  }
  queue_[queueCount_++] = e;
  TakeBack();
}

void CBmpRC::AddShortSegment(HairlineSegment s) {
  bool absorbed = false;
  if (queueCount_ > 0 && (queue_[queueCount_ - 1].kind & 2u) != 0) {
    HairlineSegment& l = queue_[queueCount_ - 1];
    if (IsShort(l)) {
      if (l.x2 == s.x && l.y2 == s.y && FloorAsDouble(l.x) == FloorAsDouble(s.x2) &&
          FloorAsDouble(l.y) == FloorAsDouble(s.y2)) {
        l.x2 = s.x2;
        l.y2 = s.y2;
        l.fraction = std::min(l.fraction + s.fraction, 1.0);
        absorbed = true;
      } else {
        DrawEndPixels(l);
        --queueCount_;
      }
    } else if (XMajor(l) == XMajor(s)) {
      // A short piece after an end on the same axis takes that end's place with the summed share:
      // 0.25 and 0.5 give 0.75. Its pixel is then weighted once for both.
      s.fraction = std::min(l.fraction + s.fraction, 1.0);
      l = s;
      absorbed = true;
    } else {
      HairlinePixel pair[2];
      PairOf(l, pair);
      MergeIntoPending(pair, 2);
      PushWithPending(pair, 2);
      --queueCount_;
    }
  }
  if (!absorbed) {
    queue_[queueCount_++] = s;
    TakeBack();
  }
}

void CBmpRC::WritePixelPair(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1,
                            uint32_t mask) {
  // The first pair of a sub-path is held in listB_ instead of being drawn, since the closing join
  // may still change it; StartSubPath pushes it last.
  if (firstPair_) {
    listBCount_ = 0;
    if (mask & 1u) listB_[listBCount_++] = {x0, y0, c0};
    if (mask & 2u) listB_[listBCount_++] = {x1, y1, c1};
    firstPair_ = false;
    pairPending_ = false;
    return;
  }
  if (joinPushed_ > 0) {
    // The join's pixels come back out of the buffer so that this pair can merge with them.
    // joinPushed_ is only an upper bound, as merged, clipped or zero records were not pushed, so
    // older records may come along; those that match nothing are pushed again unchanged.
    const int n = std::min(joinPushed_, static_cast<int>(sink_->count));
    HairlinePixel back[4];
    const RIPPixelRecord* pending = sink_->PendingPixels();
    for (int i = 0; i < n; ++i) {
      const RIPPixelRecord& r = pending[sink_->count - n + i];
      back[i] = {r.x, r.y, r.value};
    }
    sink_->count -= n;
    for (int i = 0; i < n; ++i) {
      if ((mask & 1u) && back[i].x == x0 && back[i].y == y0) {
        c0 = std::max(c0, back[i].coverage);
        back[i].coverage = -1;
      } else if ((mask & 2u) && back[i].x == x1 && back[i].y == y1) {
        c1 = std::max(c1, back[i].coverage);
        back[i].coverage = -1;
      }
    }
    for (int i = 0; i < n; ++i) {
      if (back[i].coverage > 0) PushCoveragePixel(sink_, back[i].x, back[i].y, back[i].coverage);
    }
    joinPushed_ = 0;
  }
  pairPending_ = false;
  EmitPair(x0, y0, c0, x1, y1, c1, mask);
}

void CBmpRC::OnStartClipped() {}
void CBmpRC::OnSegmentClipped() {}

void CBmpRC::FlushSegmentEnd() {
  // The path leaves the box, so the pending end gets no join and is finished here; the first start
  // at index 0 stays queued for StartSubPath.
  if (queueCount_ > 1) {
    DrawEndPixels(queue_[queueCount_ - 1]);
    --queueCount_;
  }
}

// ---- Stroke operations ------------------------------------------------------

void CBmpRC::BeginStroke() {
  if (sink_ != nullptr) {
    sink_->count = 0;
    box_ = SinkClipBox(sink_->image);
  }
  ResetHairlines();
}

void CBmpRC::EndStroke() {
  StartSubPath();
  if (sink_ != nullptr) sink_->FlushCoveragePixels();
}

void CBmpRC::StartSubPath() {
  // Finishes the sub-path in progress: joins its ends when closed or caps them when open, pushes
  // the held pixels, then resets the state for the next one.
  if (sink_ == nullptr) return;
  box_ = SinkClipBox(sink_->image);
  HairlinePixel recs[4];
  int n = 0;
  const auto scaled = [](HairlinePixel p[2], double r) {
    for (int i = 0; i < 2; ++i) p[i].coverage = static_cast<int32_t>(std::floor(p[i].coverage * r));
  };
  const auto pairOfEnd = [&](const HairlineSegment& s, HairlinePixel p[2]) {
    HairlineSegment e = s;
    if (IsShort(e)) SwapPoints(e);
    PairOf(e, p);
  };
  // A single record has nothing to join, so its pair is weakened by the covered share: 200 at a
  // fraction of 0.25 gives 50.
  if (queueCount_ == 1) {
    pairOfEnd(queue_[0], recs);
    scaled(recs, queue_[0].fraction);
    n = 2;
  } else if (queueCount_ >= 2) {
    const HairlineSegment& s = queue_[0];
    const HairlineSegment& e = queue_[1];
    // A sub-path counts as closed only when the coordinates are exactly equal; any gap, however
    // small, gets two caps.
    if (e.x == s.x && e.y == s.y) {
      Join(e, s, false, recs);
    } else if (IsShort(e) && e.x2 == s.x && e.y2 == s.y) {
      Join(e, s, true, recs);
    } else {
      pairOfEnd(s, recs);
      scaled(recs, s.fraction);
      pairOfEnd(e, recs + 2);
      scaled(recs + 2, e.fraction);
      for (int j = 2; j < 4; ++j) {
        for (int i = 0; i < 2; ++i) {
          if (recs[i].coverage >= 0 && SamePixel(recs[i], recs[j])) {
            recs[i].coverage = std::max(recs[i].coverage, recs[j].coverage);
            recs[j].coverage = -1;
            break;
          }
        }
      }
    }
    n = 4;
  }
  if (!BoxEmpty(box_)) {
    if (n > 0) MergeIntoPending(recs, n);
    // Runs even with n = 0, since the records held by TakeBack would otherwise be lost.
    PushWithPending(recs, n);
    for (int i = 0; i < listBCount_; ++i) {
      if (listB_[i].coverage > 0 && InBox(box_, listB_[i].x, listB_[i].y)) {
        PushCoveragePixel(sink_, listB_[i].x, listB_[i].y, listB_[i].coverage);
      }
    }
  }
  sink_->FlushCoveragePixels();
  ResetHairlines();
}

int CBmpRC::LineTo(const Point& from, const Point& to) {
  if (sink_ == nullptr) return 1;
  box_ = SinkClipBox(sink_->image);
  if (BoxEmpty(box_)) return 1;
  // The inclusive box covers the area up to right + 1, and one more pixel is allowed on each side
  // because a line just outside still touches the border pixels: columns 0 to 99 give -1 to 101.
  const DRECT grown{double(box_.left) - 1.0, double(box_.top) + 2.0, double(box_.right) + 2.0,
                    double(box_.bottom) - 1.0};
  Point p0 = from, p1 = to;
  bool startClipped = false, endClipped = false;
  if (!ClipSegmentToBox(grown, p0, p1, startClipped, endClipped)) {
    OnSegmentClipped();
    return 1;
  }
  const int32_t sx0 = FloorToInt(p0.x), sy0 = FloorToInt(p0.y);
  const int32_t ex1 = FloorToInt(p1.x), ey1 = FloorToInt(p1.y);
  const double dx = p1.x - p0.x, dy = p1.y - p0.y;
  HairlineSegment seg;
  Quantise(dx, dy, seg);
  if (startClipped) OnStartClipped();
  // Ties go to x-major, as in Quantise; the two must agree, or the end pairs would lie across a
  // different axis than the walk.
  const bool yMajor = std::fabs(dx) < std::fabs(dy);
  if (yMajor ? sy0 == ey1 : sx0 == ex1) {
    HairlineSegment s = seg;
    s.x = p0.x, s.y = p0.y, s.x2 = p1.x, s.y2 = p1.y;
    s.kind = 3;
    s.fraction = std::max(std::fabs(dx), std::fabs(dy));
    AddShortSegment(s);
    if (endClipped) FlushSegmentEnd();
    return 1;
  }
  // A clipped start is no vertex of the path, so nothing is joined there and the walk itself
  // writes the first row.
  if (!startClipped) {
    HairlineSegment s = seg;
    s.x = p0.x, s.y = p0.y, s.kind = 1, s.fraction = -1.0;
    AddSegmentStart(s);
  }
  // The walk, written for the y-major case; x-major swaps the axes.
  const double major0 = yMajor ? p0.y : p0.x, minor0 = yMajor ? p0.x : p0.y;
  const double dMajor = yMajor ? dy : dx, dMinor = yMajor ? dx : dy;
  const int32_t m0 = yMajor ? sy0 : sx0, m1 = yMajor ? ey1 : ex1;
  const int32_t sMinor = dMinor >= 0 ? 1 : -1;
  const int32_t sMajor = dMajor >= 0 ? 1 : -1;
  const double k = dMinor / dMajor;
  const uint64_t increment = static_cast<uint64_t>(std::fabs(k) * 4294967296.0);
  // Minor coordinate at the centre of the first major pixel, less half a pixel, so that its floor
  // names the lower pixel of the pair.
  const double v = ((m0 + 0.5) - major0) * k + minor0 - 0.5;
  int32_t c;
  uint32_t u = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v * 4294967296.0)));
  // c is the pixel the line moves away from and u the distance from it, which thus grows in either
  // direction. v = 10.25 gives c = 10 and u = 0.25 when rising, c = 11 and u = 0.75 when falling.
  if (sMinor == 1) {
    c = FloorToInt(v);
  } else {
    c = CeilToInt(v);
    u = 0u - u;
  }
  const int32_t minorLo = yMajor ? box_.left : box_.bottom;
  const int32_t minorHi = yMajor ? box_.right : box_.top;
  const int32_t majorLo = yMajor ? box_.bottom : box_.left;
  const int32_t majorHi = yMajor ? box_.top : box_.right;
  const uint8_t* table = hairlineTable_;
  const auto writeRow = [&](int32_t m) {
    if (m < majorLo || m > majorHi) return;
    const int32_t c1 = c + sMinor;
    const uint32_t mask =
        (c >= minorLo && c <= minorHi ? 1u : 0u) | (c1 >= minorLo && c1 <= minorHi ? 2u : 0u);
    if (mask == 0) return;
    const int32_t f = static_cast<int32_t>(u >> 24);
    if (yMajor) {
      EmitPair(c, m, table[f], c1, m, table[255 - f], mask);
    } else {
      EmitPair(m, c, table[f], m, c1, table[255 - f], mask);
    }
  };
  const auto advance = [&]() {
    // A carry out of the 32 fraction bits is a step to the next minor pixel: 0.75 + 0.5 leaves
    // 0.25 and moves c by one.
    const uint64_t sum = uint64_t(u) + increment;
    u = static_cast<uint32_t>(sum);
    if (sum >> 32) c += sMinor;
  };
  for (int32_t m = m0; m != m1; m += sMajor) {
    // The pixel of an unclipped start belongs to its join or cap, so it is not written here, but
    // the walk still has to advance over it.
    if (!(m == m0 && !startClipped)) writeRow(m);
    advance();
  }
  if (!endClipped) {
    HairlineSegment e = seg;
    e.x = p1.x, e.y = p1.y, e.kind = 2, e.fraction = -1.0;
    AddSegmentEnd(e);
  } else {
    // The loop stopped before m1 with c and u already advanced to it.
    writeRow(m1);
    FlushSegmentEnd();
  }
  return 1;
}

// ---- Curves -----------------------------------------------------------------

namespace {

// Outcodes of a pixel against the box grown by one pixel: 1 above, 2 below,
// 4 right, 8 left.
unsigned PixelOutCode(const RECT& b, int32_t x, int32_t y) {
  unsigned c = 0;
  if (y > int64_t(b.top) + 1) c |= 1;
  if (y < int64_t(b.bottom) - 1) c |= 2;
  if (x > int64_t(b.right) + 1) c |= 4;
  if (x < int64_t(b.left) - 1) c |= 8;
  return c;
}

// FloorToInt without the library call for the values the walk meets.
inline int32_t WalkFloor(double v) {
  // The cast truncates towards zero, so negative fractions need one less: -1.5 gives -1, then -2.
  // NaN and large values fail the test and go to FloorToInt.
  if (v > -2.0e9 && v < 2.0e9) {
    const int32_t i = static_cast<int32_t>(v);
    return i - (v < i ? 1 : 0);
  }
  return FloorToInt(v);
}

int64_t Distance(int32_t a, int32_t b) { return std::llabs(int64_t(a) - int64_t(b)); }

// Fits the step so that the lead coordinate moves by `wanted` (either sign)
// within 0.3 by halving and tripling, never past the end of the curve; a
// step that falls short and cannot triple is taken as it is.
void FitWalkStep(CubicDifferences& lead, CubicDifferences& other, double wanted, double& t,
                 double& dt) {
  const auto halve = [&] {
    HalveCubicStep(lead);
    HalveCubicStep(other);
    dt *= 0.5;
  };
  const double sign = wanted < 0.0 ? -1.0 : 1.0;
  // Tripling and halving together reach lengths that either alone would miss: at an even speed,
  // 0.5 for a wanted 1 is tripled to 1.5, then halved to 0.75, which is within 0.3.
  for (int i = 0; i < 64; ++i) {
    const bool pastEnd = dt > 1.0 - t;
    const double e = (lead.d1 - wanted) * sign;
    if (std::fabs(e) <= 0.3 && !pastEnd) return;
    if (pastEnd || e > 0.0 || lead.d1 * sign < 0.0) {
      halve();
    } else if (3.0 * dt < 1.0 - t) {
      TripleCubicStep(lead);
      TripleCubicStep(other);
      dt *= 3.0;
    } else {
      return;
    }
  }
  // If the rounds above did not settle, 1100 halvings take even a dt of 1 down to zero, so the
  // step cannot stay beyond the end.
  for (int i = 0; i < 1100 && dt > 1.0 - t; ++i) halve();
}

}  // namespace

void CBmpRC::CurvePiece(const Point p[4]) {
  const int32_t sx = FloorToInt(p[0].x), sy = FloorToInt(p[0].y);
  const int32_t ex = FloorToInt(p[3].x), ey = FloorToInt(p[3].y);
  const unsigned startCode = PixelOutCode(box_, sx, sy), endCode = PixelOutCode(box_, ex, ey);
  // Both ends lie beyond the same side, and a monotone piece then lies wholly beyond it; this
  // relies on CurveTo splitting at the extrema first.
  if ((startCode & endCode) != 0) {
    OnSegmentClipped();
    return;
  }
  const bool startInside = startCode == 0, endInside = endCode == 0;
  if (sx == ex && sy == ey) {
    if (!startInside) OnStartClipped();
    curveT_ = 0.0;
    HairlineSegment s;
    Quantise(p[3].x - p[0].x, p[3].y - p[0].y, s);
    s.x = p[0].x, s.y = p[0].y, s.x2 = p[3].x, s.y2 = p[3].y;
    s.kind = 3;
    s.fraction = std::max(std::fabs(p[3].x - p[0].x), std::fabs(p[3].y - p[0].y));
    AddShortSegment(s);
    if (!endInside) FlushSegmentEnd();
    return;
  }
  const DRECT grown{double(box_.left) - 1.0, double(box_.top) + 2.0, double(box_.right) + 2.0,
                    double(box_.bottom) - 1.0};
  CubicDifferences xd, yd;
  CubicDifferences* lead = InitCubicDifferences(p, xd, yd, curveT_, curveDt_, grown);
  if (lead == nullptr) {
    OnSegmentClipped();
    return;
  }
  if (!startInside) OnStartClipped();
  // Pairs need no masks when the whole piece (its control polygon) lies in
  // the box shrunk by one pixel.
  bool inner = true;
  // With columns 0 to 99, x from 1 to below 99 keeps the lower pixel of a pair at 0 or more and
  // the upper at 99 or less.
  for (int i = 0; i < 4; ++i) {
    inner = inner && p[i].x >= box_.left + 1.0 && p[i].x < double(box_.right) &&
            p[i].y >= box_.bottom + 1.0 && p[i].y < double(box_.top);
  }
  bool xMajor = lead == &xd;
  const uint8_t* table = hairlineTable_;
  const auto writePair = [&]() {
    const double minor = xMajor ? yd.value : xd.value;
    const int32_t major = WalkFloor(xMajor ? xd.value : yd.value);
    const int32_t mi = WalkFloor(minor - 0.5);
    const int32_t f = std::clamp(static_cast<int32_t>(255.0 * (minor - 0.5 - mi)), 0, 255);
    uint32_t mask = 3;
    if (!inner) {
      const int32_t majorLo = xMajor ? box_.left : box_.bottom;
      const int32_t majorHi = xMajor ? box_.right : box_.top;
      const int32_t minorLo = xMajor ? box_.bottom : box_.left;
      const int32_t minorHi = xMajor ? box_.top : box_.right;
      if (major < majorLo || major > majorHi) return;
      const int64_t m1 = int64_t(mi) + 1;
      mask =
          (mi >= minorLo && mi <= minorHi ? 1u : 0u) | (m1 >= minorLo && m1 <= minorHi ? 2u : 0u);
      if (mask == 0) return;
    }
    if (xMajor) {
      EmitPair(major, mi, table[f], major, mi + 1, table[255 - f], mask);
    } else {
      EmitPair(mi, major, table[f], mi + 1, major, table[255 - f], mask);
    }
  };
  const auto record = [&](double x, double y, double dx, double dy, uint32_t kind) {
    HairlineSegment s;
    Quantise(dx, dy, s);
    s.x = x, s.y = y, s.kind = kind, s.fraction = -1.0;
    return s;
  };
  // Outside the grown box and moving away from it along either axis: the
  // rest of the monotone piece stays outside.
  const auto leaving = [&]() {
    return (xd.sign > 0 && xd.value >= grown.right) || (xd.sign < 0 && xd.value < grown.left) ||
           (yd.sign > 0 && yd.value >= grown.top) || (yd.sign < 0 && yd.value < grown.bottom);
  };
  // Each step reaches the centre of the next pixel along the major axis, so
  // that no column (or row) is skipped or visited twice and the minor
  // coordinate is sampled where the line walk samples it.
  const auto fitToNext = [&]() {
    CubicDifferences& m = xMajor ? xd : yd;
    CubicDifferences& n = xMajor ? yd : xd;
    const double dir = m.sign != 0.0 ? m.sign : 1.0;
    // From 5.25 this is 1.25 going up, to 6.5, and -0.75 going down, to 4.5.
    const double wanted = double(WalkFloor(m.value)) + dir + 0.5 - m.value;
    FitWalkStep(m, n, wanted, curveT_, curveDt_);
  };
  const int32_t endMajorX = ex, endMajorY = ey;
  const auto majorPixel = [&]() { return WalkFloor(xMajor ? xd.value : yd.value); };
  const auto minorPixel = [&]() { return WalkFloor(xMajor ? yd.value : xd.value); };
  const auto endMajor = [&]() { return xMajor ? endMajorX : endMajorY; };
  const auto endMinor = [&]() { return xMajor ? endMajorY : endMajorX; };
  // Every step advances a pixel along the major axis within the grown box;
  // the bound only guards against a fit that cannot make progress.
  const int64_t maxSteps =
      4 * (int64_t(box_.right) - box_.left + int64_t(box_.top) - box_.bottom + 8) + 64;
  bool first = true;
  double prevDx = 0.0, prevDy = 0.0;
  for (int64_t step = 0; step < maxSteps && curveT_ < 1.0; ++step) {
    if (!first && leaving()) break;
    bool turned = false;
    // Within one pixel of the end along the major axis, the walk is done if the other axis is
    // close too; otherwise the curve goes on along that axis and the walk changes over.
    if (Distance(majorPixel(), endMajor()) <= 1) {
      if (Distance(minorPixel(), endMinor()) < 2) {
        if (!first) {
          writePair();
        } else if (startInside) {
          AddSegmentStart(record(p[0].x, p[0].y, p[3].x - p[0].x, p[3].y - p[0].y, 1));
        }
        break;
      }
      xMajor = !xMajor;
      turned = true;
    }
    fitToNext();
    const CubicDifferences& m = xMajor ? xd : yd;
    const CubicDifferences& n = xMajor ? yd : xd;
    // A step longer across than along could skip minor pixels, so the axes change and the step is
    // fitted anew for the new major axis.
    if (!turned && std::fabs(n.d1) > std::fabs(m.d1) && Distance(minorPixel(), endMinor()) >= 2) {
      xMajor = !xMajor;
      turned = true;
      fitToNext();
    }
    if (first) {
      // A turn before the first step only picks the walk's axis.
      if (startInside) AddSegmentStart(record(p[0].x, p[0].y, xd.d1, yd.d1, 1));
    } else if (turned) {
      // At a change of axis the walk ends and restarts at the same point, so that the join merges
      // the row pair with the column pair. The end takes the direction of the last step, the start
      // that of the next.
      AddSegmentEnd(record(xd.value, yd.value, prevDx, prevDy, 2));
      AddSegmentStart(record(xd.value, yd.value, xd.d1, yd.d1, 1));
    } else {
      writePair();
    }
    prevDx = xd.d1, prevDy = yd.d1;
    StepCubic(xd);
    StepCubic(yd);
    curveT_ += curveDt_;
    first = false;
  }
  if (endInside) {
    AddSegmentEnd(record(p[3].x, p[3].y, p[3].x - xd.value, p[3].y - yd.value, 2));
  } else {
    FlushSegmentEnd();
  }
}

int CBmpRC::CurveTo(const Point curve[4]) {
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(curve[i].x) || !std::isfinite(curve[i].y)) return 0;
  }
  if (sink_ == nullptr) return 1;
  box_ = SinkClipBox(sink_->image);
  if (BoxEmpty(box_)) return 1;
  // Neighbouring pieces share a point, so piece i starts at 3 * i; at most two extrema per axis
  // give five pieces and 16 points.
  Point pieces[16];
  const int n = SplitCubicAtExtrema(curve, pieces);
  for (int i = 0; i < n; ++i) CurvePiece(pieces + 3 * i);
  return 1;
}
