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
#include "rasterizer/sinks/rip_bitmap.h"

namespace {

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
    s.stepY = ay > ax * 0.41421356237309503 ? (dy >= 0 ? 1 : -1) : 0;
  } else {
    s.stepY = dy >= 0 ? 1 : -1;
    s.stepX = ax * 2.414213562373095 >= ay ? (dx >= 0 ? 1 : -1) : 0;
  }
}

bool IsShort(const HairlineSegment& s) { return (s.kind & 3u) == 3u; }
bool XMajor(const HairlineSegment& s) { return (s.directionFlags & 1u) != 0; }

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
  if (XMajor(a) == XMajor(b)) {
    for (int j = 2; j < 4; ++j) {
      if (SamePixel(out[j], out[0]) || SamePixel(out[j], out[1])) out[j].coverage = -1;
    }
    return;
  }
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
  const int32_t X = FloorToInt(h.x - 0.5), Y = FloorToInt(h.y - 0.5);
  const int32_t fx = std::clamp(static_cast<int32_t>(std::floor(255 * (h.x - 0.5 - X))), 0, 255);
  const int32_t fy = std::clamp(static_cast<int32_t>(std::floor(255 * (h.y - 0.5 - Y))), 0, 255);
  const int32_t sh = h.stepX > 0 ? 1 : (h.stepX < 0 ? -1 : 0);
  const int32_t sv = v.stepY > 0 ? 1 : (v.stepY < 0 ? -1 : 0);
  const HairlineSegment& r = (h.kind & 1u) != 0 ? h : v;
  int32_t u, w;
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
  if (swapShort && IsShort(l)) SwapPoints(l);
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

void CBmpRC::DrawEndPixels(const HairlineSegment& s) {
  HairlineSegment e = s;
  if (IsShort(e)) SwapPoints(e);
  HairlinePixel pair[2];
  PairOf(e, pair);
  MergeIntoPending(pair, 2);
  PushWithPending(pair, 2);
}

void CBmpRC::TakeBack() {
  if (listACount_ != 0) return;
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
  if (firstPair_) {
    listBCount_ = 0;
    if (mask & 1u) listB_[listBCount_++] = {x0, y0, c0};
    if (mask & 2u) listB_[listBCount_++] = {x1, y1, c1};
    firstPair_ = false;
    pairPending_ = false;
    return;
  }
  if (joinPushed_ > 0) {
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
  if (queueCount_ == 1) {
    pairOfEnd(queue_[0], recs);
    scaled(recs, queue_[0].fraction);
    n = 2;
  } else if (queueCount_ >= 2) {
    const HairlineSegment& s = queue_[0];
    const HairlineSegment& e = queue_[1];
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
  const double v = ((m0 + 0.5) - major0) * k + minor0 - 0.5;
  int32_t c;
  uint32_t u = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v * 4294967296.0)));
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
    const uint64_t sum = uint64_t(u) + increment;
    u = static_cast<uint32_t>(sum);
    if (sum >> 32) c += sMinor;
  };
  for (int32_t m = m0; m != m1; m += sMajor) {
    if (!(m == m0 && !startClipped)) writeRow(m);
    advance();
  }
  if (!endClipped) {
    HairlineSegment e = seg;
    e.x = p1.x, e.y = p1.y, e.kind = 2, e.fraction = -1.0;
    AddSegmentEnd(e);
  } else {
    writeRow(m1);
    FlushSegmentEnd();
  }
  return 1;
}

// Cubic hairlines come with the monotone split and the forward-difference
// walker; until then a curve draws nothing and reports failure.
int CBmpRC::CurveTo(const Point[4]) { return 0; }
