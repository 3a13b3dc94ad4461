/*
 * Turns lines and cubic curves into edge records and hands them out one scan line at a time in x
 * order. The Add methods drop or collapse input against the box, so the box has to be set before
 * them. Begin sorts the records by lower end, and NextScanLine then moves them from the pending to
 * the active list, steps them and retires them. Both lists run through the records in edges_ by
 * their next pointers, so adding an edge during a scan could move the array and leave those
 * pointers dangling. Straight edges step by slope; curve pieces step by forward differences that
 * the Bezier routines at the end split, set up and fit.
 */
#include "rasterizer/scan/scan_edges.h"

#include <algorithm>
#include <cmath>

#include "platform/zndmath/bezier.h"
#include "rasterizer/bmprc/rc_helpers.h"

namespace {

constexpr double kStart = 1.0 / 32.0;

bool Finite(const ScanPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

void Halve(CubicDifferences& d) { HalveCubicStep(d); }
void Triple(CubicDifferences& d) { TripleCubicStep(d); }
void Step(CubicDifferences& d) { StepCubic(d); }

double Sign(double v) { return v > 0.0 ? 1.0 : v < 0.0 ? -1.0 : 0.0; }

// Writes the coordinate as p0 + a t + b t^2 + c t^3 and takes its differences at t = 0: d1 is p(h)
// - p(0), d2 is p(2h) - 2p(h) + p(0), and d3 is constant along the curve.
void InitCoordinate(double p0, double p1, double p2, double p3, CubicDifferences& d) {
  const double a = 3.0 * (p1 - p0), b = 3.0 * (p2 - 2.0 * p1 + p0);
  const double c = p3 - 3.0 * p2 + 3.0 * p1 - p0;
  const double h = kStart, h2 = h * h, h3 = h2 * h;
  d.value = p0;
  d.d1 = a * h + b * h2 + c * h3;
  d.d2 = 2.0 * b * h2 + 6.0 * c * h3;
  d.d3 = 6.0 * c * h3;
  d.sign = Sign(p3 - p0);
}

// Local coefficients of one coordinate at the current parameter:
// p(t + s) = v + a s + b s^2 + c s^3.
struct Cubic {
  double v, a, b, c;
};

// From the differences for step h and the derivative at the current point.
Cubic CoefficientsOf(const CubicDifferences& d, const CubicDerivative& q, double h) {
  const double h2 = h * h, h3 = h2 * h;
  const double c = d.d3 / (6.0 * h3);
  const double b = (d.d2 - d.d3) / (2.0 * h2);
  return {d.value, q.value, b, c};
}

// Rebuilds the differences for any step h, which halving and tripling cannot reach. The derivative
// a + 2bs + 3cs^2 is quadratic, so two differences are enough to carry it along.
void SetDifferences(const Cubic& k, double h, CubicDifferences& d, CubicDerivative& q) {
  const double h2 = h * h, h3 = h2 * h;
  d.value = k.v;
  d.d1 = k.a * h + k.b * h2 + k.c * h3;
  d.d2 = 2.0 * k.b * h2 + 6.0 * k.c * h3;
  d.d3 = 6.0 * k.c * h3;
  q.value = k.a;
  q.d1 = 2.0 * k.b * h + 3.0 * k.c * h2;
  q.d2 = 6.0 * k.c * h2;
}

void StepDerivative(CubicDerivative& q) {
  q.value += q.d1;
  q.d1 += q.d2;
}

// The leading coordinate by the first derivatives, ties by the second and
// then the third terms: x when its term is at least y's and not zero.
bool XLeads(const double x[3], const double y[3]) {
  for (int i = 0; i < 3; ++i) {
    const double ax = std::fabs(x[i]), ay = std::fabs(y[i]);
    if (ax != 0.0 && ax >= ay) return true;
    // Reached with unequal terms only when y's is the larger; two zero terms fall through to the
    // next order.
    if (ax != ay) return false;
  }
  return false;
}

}  // namespace

// The order matters: d2 needs the new d3, and d1 needs the new d2. For t^3 with step 2 the
// differences 8, 48, 48 become d3 = 6, d2 = 12 - 6 = 6 and d1 = (8 - 6) / 2 = 1, which are those
// of step 1.
void HalveCubicStep(CubicDifferences& d) {
  d.d3 = d.d3 / 8.0;
  d.d2 = d.d2 / 4.0 - d.d3;
  d.d1 = (d.d1 - d.d2) / 2.0;
}

// Runs from d1 down to d3 because each line needs the old higher differences. For t^3 with step 1,
// the values 1, 6, 6 become 27, 162, 162, the differences of step 3.
void TripleCubicStep(CubicDifferences& d) {
  d.d1 = 3.0 * d.d1 + 3.0 * d.d2 + d.d3;
  d.d2 = 9.0 * d.d2 + 18.0 * d.d3;
  d.d3 = 27.0 * d.d3;
}

// Each line adds the next difference before that one is itself advanced; in the reverse order the
// point would leave the curve.
void StepCubic(CubicDifferences& d) {
  d.value += d.d1;
  d.d1 += d.d2;
  d.d2 += d.d3;
}

// ---- WScanConvertBase -------------------------------------------------------

void WScanConvertBase::SetBox(double l, double t, double r, double b) {
  left = l;
  top = t;
  right = r;
  bottom = b;
  ileft = TruncateToInt(l);
  itop = TruncateToInt(t);
  iright = TruncateToInt(r);
  ibottom = TruncateToInt(b);
}

unsigned WScanConvertBase::OutCode(const ScanPoint& p) const {
  unsigned c = 0;
  if (p.y >= top) c |= 1;
  if (p.y < bottom) c |= 2;
  if (p.x >= right) c |= 4;
  if (p.x < left) c |= 8;
  return c;
}

// ---- WScanConvertTemplate ---------------------------------------------------

template <>
double WScanConvertTemplate<LINE_EDGE>::SortX(const LINE_EDGE& e) {
  return e.x;
}
// Both specializations of SortX stand before Begin and NextScanLine, since a specialization has to
// be declared before the first use that would instantiate the template.
template <>
double WScanConvertTemplate<CURVE_EDGE>::SortX(const CURVE_EDGE& e) {
  return e.spanX;
}

template <class Edge>
int WScanConvertTemplate<Edge>::Reserve(int64_t edges) {
  if (edges < 0) return 0;
  try {
    edges_.reserve(static_cast<size_t>(edges));
  } catch (const std::bad_alloc&) { return 0; }
  return 1;
}

template <class Edge>
void WScanConvertTemplate<Edge>::Begin() {
  active_ = pending_ = nullptr;
  // An empty range: every early return below leaves it in place, so NextScanLine returns false at
  // once.
  current = 1;
  last = 0;
  const size_t n = edges_.size();
  if (n == 0) return;
  // Room for every edge at once, so that the scan lines never allocate
  // (throws std::bad_alloc to the owner otherwise).
  order_.reserve(n);
  Edge* e = edges_.data();
  // std::sort rather than a stable sort, which takes a heap buffer: edges
  // equal in both keys start at the same point and give the same spans in
  // either order.
  std::sort(e, e + n, [](const Edge& p, const Edge& q) {
    if (p.lowerY != q.lowerY) return p.lowerY < q.lowerY;
    return SortX(p) < SortX(q);
  });
  // The first scan line at or above the lowest end. After the sort e[0] has the smallest lowerY,
  // while the largest upperY can be anywhere and needs the loop.
  int32_t first = CeilToInt(e[0].lowerY);
  if (first > itop) return;
  int32_t highest = first;
  for (size_t i = 0; i < n; ++i) {
    // An edge is not active at its own upperY, so an upper end of exactly 7.0 makes 7 the last
    // line although that edge is gone there. Callers can therefore receive a line with a null edge
    // list.
    highest = std::max(highest, FloorToInt(e[i].upperY));
    e[i].next = i + 1 < n ? &e[i + 1] : nullptr;
  }
  if (highest < ibottom) return;
  // The top is exclusive. A first line equal to itop passes the test above, but last then becomes
  // itop - 1 and the range is empty.
  if (highest >= itop) highest = itop - 1;
  // Edges that start below the box stay pending; the first NextScanLine takes them all, and
  // StepToRow carries each one straight to this line.
  if (first < ibottom) first = ibottom;
  pending_ = e;
  current = first;
  last = highest;
}

template <class Edge>
bool WScanConvertTemplate<Edge>::NextScanLine(int32_t& line, Edge*& edges) {
  if (current > last) return false;
  const double row = current;
  // Edges still active move on by one row, the others are unlinked. This runs before the pending
  // edges are taken, so an edge entering on this line gets StepToRow and no NextRow as well.
  for (Edge** link = &active_; *link != nullptr;) {
    Edge* e = *link;
    if (e->upperY > row) {
      NextRow(*e);
      link = &e->next;
    } else {
      *link = e->next;
    }
  }
  // Active edges, then the edges that become active here, into one array
  // sorted by a stable insertion sort: from one scan line to the next only
  // crossing edges change places, so the sort costs their number of swaps.
  // New edges land after active edges of equal x.
  order_.clear();
  for (Edge* e = active_; e != nullptr; e = e->next) order_.push_back(e);
  while (pending_ != nullptr && pending_->lowerY <= row) {
    Edge* e = pending_;
    // The successor is taken now because the relinking below overwrites next.
    pending_ = e->next;
    // Drops an edge that ends before it can be active, such as one from 4.5 to 10.0 when the box
    // bottom is 10: it is taken on row 10, but its upperY is not above that row.
    if (!(e->upperY > row)) continue;
    StepToRow(*e);
    order_.push_back(e);
  }
  Edge** v = order_.data();
  const size_t n = order_.size();
  for (size_t i = 1; i < n; ++i) {
    Edge* e = v[i];
    const double x = SortX(*e);
    size_t j = i;
    for (; j > 0 && SortX(*v[j - 1]) > x; --j) v[j] = v[j - 1];
    v[j] = e;
  }
  // Rebuilds the active list from the sorted array; new edges still carry links into the pending
  // list until here.
  for (size_t i = 0; i < n; ++i) v[i]->next = i + 1 < n ? v[i + 1] : nullptr;
  active_ = n > 0 ? v[0] : nullptr;
  line = current;
  edges = active_;
  ++current;
  return true;
}

// The member definitions are in this source file, so other sources can link to them only through
// these two instantiations.
template class WScanConvertTemplate<LINE_EDGE>;
template class WScanConvertTemplate<CURVE_EDGE>;

// ---- WScanConvertBorder -----------------------------------------------------

void WScanConvertBorder::AddLine(const ScanPoint& pa, const ScanPoint& pb) {
  if (!Finite(pa) || !Finite(pb)) return;
  // The shift lets the rest work with whole scan-line numbers: a line from y = 2.0 to 5.0 becomes
  // 1.51 to 4.51 and is active on rows 2, 3 and 4.
  ScanPoint a{pa.x, pa.y - 0.49}, b{pb.x, pb.y - 0.49};
  const unsigned ca = OutCode(a), cb = OutCode(b);
  if ((ca & cb & 3) != 0) return;
  if ((ca & cb & 8) != 0)
    a.x = b.x = ileft - 1.0;
  else if ((ca & cb & 4) != 0)
    a.x = b.x = iright + 1.0;
  // Besides dropping short edges, this removes horizontal ones, so the slope division below never
  // has a zero divisor.
  if (std::floor(a.y) == std::floor(b.y)) return;
  LINE_EDGE e{};
  e.direction = b.y > a.y ? 1 : -1;
  const ScanPoint& lo = b.y > a.y ? a : b;
  const ScanPoint& hi = b.y > a.y ? b : a;
  e.x = lo.x;
  e.lowerY = lo.y;
  e.upperY = hi.y;
  e.dxdy = (b.x - a.x) / (b.y - a.y);
  edges_.push_back(e);
}

void WScanConvertBorder::AddCurve(const ScanPoint ctrl[4]) {
  // n segments need n + 1 points, so 129 entries hold up to 128 segments.
  ScanPoint out[129];
  const int n = ZndMath::AdaptiveBezierToLines(ctrl, out, 1.0, 128);
  for (int i = 0; i < n; ++i) AddLine(out[i], out[i + 1]);
}

// Moves x from the lower end to the current row: with lowerY 1.51, row 2 and slope 2, x grows by
// 0.98. Works over many rows too, when the edge starts below the box.
void WScanConvertBorder::StepToRow(LINE_EDGE& e) { e.x += (current - e.lowerY) * e.dxdy; }

void WScanConvertBorder::NextRow(LINE_EDGE& e) { e.x += e.dxdy; }

// ---- WScanConvertInner ------------------------------------------------------

void WScanConvertInner::AddLine(const ScanPoint& pa, const ScanPoint& pb) {
  if (!Finite(pa) || !Finite(pb)) return;
  ScanPoint a = pa, b = pb;
  const unsigned ca = OutCode(a), cb = OutCode(b);
  if ((ca & cb & 3) != 0) return;
  if ((ca & cb & 8) != 0)
    a.x = b.x = ileft - 1.0;
  else if ((ca & cb & 4) != 0)
    a.x = b.x = iright + 1.0;
  AddLineEdge(a, b);
}

void WScanConvertInner::AddLineEdge(const ScanPoint& a, const ScanPoint& b) {
  if (std::floor(a.y) == std::floor(b.y)) return;
  CURVE_EDGE e{};
  const bool up = b.y > a.y;
  const ScanPoint& lo = up ? a : b;
  const ScanPoint& hi = up ? b : a;
  // The unrounded lower x only serves as the tie-breaking key in Begin; StepToRow replaces it with
  // a rounded column. exactX keeps the true position, so rounding does not build up: from 2.0 with
  // slope 0.4 the columns are 2, 3, 3, 4.
  e.spanX = lo.x;
  e.lowerY = lo.y;
  e.upperX = hi.x;
  e.upperY = hi.y;
  e.straight = 1;
  e.direction = up ? 1 : -1;
  e.dxdy = (b.x - a.x) / (b.y - a.y);
  e.exactX = lo.x;
  edges_.push_back(e);
}

void WScanConvertInner::AddCurve(const ScanPoint ctrl[4]) {
  for (int i = 0; i < 4; ++i) {
    if (!Finite(ctrl[i])) return;
  }
  ScanPoint pieces[16];
  const int n = SplitCubicAtExtrema(ctrl, pieces);
  // Neighbouring pieces share an end point, hence the stride of 3 and 16 points for five pieces.
  for (int i = n - 1; i >= 0; --i) AddCurvePiece(&pieces[3 * i]);
}

void WScanConvertInner::AddCurvePiece(const ScanPoint p[4]) {
  // Testing the two ends is enough because a monotone piece stays inside the rectangle they span.
  // The collapsed edges below keep the order of p[0] and p[3], and so the winding.
  const unsigned c0 = OutCode(p[0]), c3 = OutCode(p[3]);
  if ((c0 & c3 & 3) != 0) return;
  if ((c0 & c3 & 8) != 0) {
    AddLineEdge({left - 1.0, p[0].y}, {left - 1.0, p[3].y});
    return;
  }
  if ((c0 & c3 & 4) != 0) {
    AddLineEdge({right + 1.0, p[0].y}, {right + 1.0, p[3].y});
    return;
  }
  const double f = std::floor(p[0].y);
  if (std::floor(p[1].y) == f && std::floor(p[2].y) == f && std::floor(p[3].y) == f) return;
  ScanPoint q[4] = {p[0], p[1], p[2], p[3]};
  CURVE_EDGE e{};
  e.direction = 1;
  if (p[0].y > p[3].y) {
    // FitCubicStep expects y to increase. Reversing the control points gives the same curve walked
    // the other way, and direction keeps the original sense.
    std::reverse(q, q + 4);
    e.direction = -1;
  }
  InitCubicDifferences(q, e.xd, e.yd, e.t, e.dt);
  e.straight = 0;
  e.upperX = q[3].x;
  e.upperY = q[3].y;
  e.spanX = q[0].x;
  e.lowerY = q[0].y;
  edges_.push_back(e);
}

void WScanConvertInner::StepCurve(CURVE_EDGE& e) {
  // The distance is measured from the y actually reached, so the fit's tolerance does not add up
  // over rows: if row 5 was met at y = 5.2, the next row asks for 0.8.
  FitCubicStep(e.yd, e.xd, current - e.yd.value, e.t, e.dt);
  Step(e.xd);
  Step(e.yd);
  e.t += e.dt;
  e.spanX = std::ceil(e.xd.value);
}

void WScanConvertInner::StepToRow(CURVE_EDGE& e) {
  if (e.straight != 0) {
    e.exactX = (current - e.lowerY) * e.dxdy + e.exactX;
    e.spanX = std::ceil(e.exactX);
  } else {
    StepCurve(e);
  }
}

void WScanConvertInner::NextRow(CURVE_EDGE& e) {
  if (e.straight != 0) {
    // Rounded up like StepToRow, so that an edge on an integer x gives the
    // same column on its first scan line as on the later ones.
    e.exactX += e.dxdy;
    e.spanX = std::ceil(e.exactX);
  } else {
    StepCurve(e);
  }
}

// ---- Bezier routines --------------------------------------------------------

void FitCubicStep(CubicDifferences& y, CubicDifferences& x, double wanted, double& t, double& dt) {
  const auto halve = [&] {
    Halve(y);
    Halve(x);
    dt /= 2.0;
  };
  // Halving and tripling reach steps of 3^m / 2^k; bounded so that
  // degenerate differences (a piece flat in y, a target past the end of the
  // piece) cannot hold the walk.
  for (int i = 0; i < 64; ++i) {
    const double e = y.d1 - wanted;
    const bool pastEnd = dt > 1.0 - t;
    if (std::fabs(e) <= 0.3 && !pastEnd) return;
    if (pastEnd || e > 0.0) {
      halve();
    } else {
      Triple(y);
      Triple(x);
      dt *= 3.0;
    }
  }
  // Guarantees the end limit if the loop above ran out. At t = 1 nothing is left, so dt has to
  // underflow to zero, which takes a little under 1100 halvings.
  for (int i = 0; i < 1100 && dt > 1.0 - t; ++i) halve();
}

void FitCubicStepWithDerivative(CubicDifferences& lead, CubicDifferences& other,
                                CubicDerivative& leadDerivative, CubicDerivative& otherDerivative,
                                double wanted, double& t, double& dt) {
  const double remaining = 1.0 - t;
  // Leaves everything unchanged at the end of the curve; a zero dt would also divide by zero in
  // CoefficientsOf. The negated tests catch NaN as well.
  if (!(remaining > 0.0) || !(dt > 0.0)) return;
  const Cubic l = CoefficientsOf(lead, leadDerivative, dt);
  const Cubic o = CoefficientsOf(other, otherDerivative, dt);
  const auto error = [&](double s) { return ((l.c * s + l.b) * s + l.a) * s - wanted; };
  // The piece is monotone, so the advance grows with the step and a
  // safeguarded Newton iteration on [0, remaining] finds the step.
  double lo = 0.0, hi = remaining, s = remaining;
  const double eHi = error(hi);
  // Searches only if taking all of the rest overshoots, that is, the error has the sign of wanted.
  // For wanted -4 a full advance of -10 overshoots; one of -3 does not, and the whole rest is
  // taken.
  if (std::fabs(eHi) > 0.3 && (eHi > 0.0) == (wanted > 0.0)) {
    s = std::fabs(l.a) > 0.0 ? wanted / l.a : remaining * 0.5;
    for (int i = 0; i < 100; ++i) {
      // A Newton step that leaves the bracket, as on a nearly flat stretch, is replaced by
      // bisection, so lo and hi keep closing in.
      if (!(s > lo && s < hi)) s = 0.5 * (lo + hi);
      const double e = error(s);
      if (std::fabs(e) <= 0.3) break;
      if ((e > 0.0) == (wanted > 0.0)) {
        hi = s;
      } else {
        lo = s;
      }
      const double slope = (3.0 * l.c * s + 2.0 * l.b) * s + l.a;
      s = slope != 0.0 ? s - e / slope : 0.5 * (lo + hi);
    }
    s = std::clamp(s, 0.0, remaining);
  }
  // Keeps the step above zero, since the caller later divides by dt.
  if (!(s > 0.0)) s = std::min(remaining, dt);
  SetDifferences(l, s, lead, leadDerivative);
  SetDifferences(o, s, other, otherDerivative);
  dt = s;
}

CubicDifferences* InitCubicDifferences(const ScanPoint p[4], CubicDifferences& x,
                                       CubicDifferences& y, double& t, double& dt) {
  InitCoordinate(p[0].x, p[1].x, p[2].x, p[3].x, x);
  InitCoordinate(p[0].y, p[1].y, p[2].y, p[3].y, y);
  t = 0.0;
  dt = kStart;
  // Both arrays leave out the factor 3 in the first two terms; XLeads compares x and y term by
  // term, so a common factor changes nothing.
  const double tx[3] = {p[1].x - p[0].x, p[2].x - 2.0 * p[1].x + p[0].x,
                        p[3].x - 3.0 * p[2].x + 3.0 * p[1].x - p[0].x};
  const double ty[3] = {p[1].y - p[0].y, p[2].y - 2.0 * p[1].y + p[0].y,
                        p[3].y - 3.0 * p[2].y + 3.0 * p[1].y - p[0].y};
  return XLeads(tx, ty) ? &x : &y;
}

CubicDifferences* InitCubicDifferences(const ScanPoint p[4], CubicDifferences& x,
                                       CubicDifferences& y, double& t, double& dt,
                                       const DRECT& box) {
  CubicDifferences* leading = InitCubicDifferences(p, x, y, t, dt);
  const auto derivativeOf = [](double p0, double p1, double p2, double p3) {
    const double a = 3.0 * (p1 - p0), b = 3.0 * (p2 - 2.0 * p1 + p0);
    const double c = p3 - 3.0 * p2 + 3.0 * p1 - p0;
    const double h = kStart, h2 = h * h;
    return CubicDerivative{a, 2.0 * b * h + 3.0 * c * h2, 6.0 * c * h2};
  };
  CubicDerivative qx = derivativeOf(p[0].x, p[1].x, p[2].x, p[3].x);
  CubicDerivative qy = derivativeOf(p[0].y, p[1].y, p[2].y, p[3].y);
  bool moved = false;
  // Advances the lead coordinate to the border value in one fitted step.
  const auto advance = [&](CubicDifferences& lead, CubicDifferences& other, CubicDerivative& ql,
                           CubicDerivative& qo, double border) {
    // The fit only rescales the records; the steps after it move them. The derivatives have to
    // move too, because the next fit and the final coefficients read them at the new point.
    FitCubicStepWithDerivative(lead, other, ql, qo, border - lead.value, t, dt);
    StepCubic(lead);
    StepCubic(other);
    StepDerivative(ql);
    StepDerivative(qo);
    t += dt;
    moved = true;
  };
  if (x.value < box.left) {
    advance(x, y, qx, qy, box.left);
  } else if (x.value >= box.right) {
    advance(x, y, qx, qy, box.right);
  }
  // Tested after the advance in x, which also moves y. A start outside in y is kept only if y
  // heads toward the box, so a flat coordinate with sign 0 is rejected here.
  if ((y.value >= box.top && y.sign != -1.0) || (y.value < box.bottom && y.sign != 1.0)) {
    return nullptr;
  }
  if (y.value < box.bottom) {
    advance(y, x, qy, qx, box.bottom);
  } else if (y.value >= box.top) {
    advance(y, x, qy, qx, box.top);
  }
  if (!moved) return leading;
  // Back to the starting step (or what is left of the curve), and the
  // leading coordinate by the tangent where the curve meets the box.
  const double h = std::min(kStart, 1.0 - t);
  const Cubic kx = CoefficientsOf(x, qx, dt), ky = CoefficientsOf(y, qy, dt);
  if (h > 0.0) {
    SetDifferences(kx, h, x, qx);
    SetDifferences(ky, h, y, qy);
    dt = h;
  }
  const double tx[3] = {kx.a, kx.b, kx.c}, ty[3] = {ky.a, ky.b, ky.c};
  return XLeads(tx, ty) ? &x : &y;
}

int CubicExtremaParameters(double a, double b, double c, double out[2]) {
  double r[2];
  int n = 0;
  if (c == 0.0) {
    if (b != 0.0) r[n++] = -a / (2.0 * b);
  } else {
    const double d = b * b - 3.0 * a * c;
    if (d > 0.0) {
      // Giving the root the sign of b avoids cancellation and keeps q nonzero, so a / q is
      // defined. For the values 0, 2, -1, 1 we have a = 6, b = -15, c = 10, d = 45 and q about
      // 21.71, giving 0.724 and 0.276, which are swapped below.
      const double q = -(b + (b < 0.0 ? -1.0 : 1.0) * std::sqrt(d));
      r[n++] = q / (3.0 * c);
      r[n++] = a / q;
    } else if (d == 0.0) {
      r[n++] = -b / (3.0 * c);
    }
  }
  int k = 0;
  for (int i = 0; i < n; ++i) {
    // The ends are excluded, as a cut there would make a piece of zero length.
    if (r[i] > 0.0 && r[i] < 1.0) out[k++] = r[i];
  }
  if (k == 2) {
    if (out[0] > out[1]) std::swap(out[0], out[1]);
    if (out[0] == out[1]) k = 1;
  }
  return k;
}

void SplitCubicAtParameters(const ScanPoint p[4], const double* ts, int n, ScanPoint* out) {
  ScanPoint c[4] = {p[0], p[1], p[2], p[3]};
  out[0] = c[0];
  double previous = 0.0;
  for (int i = 0; i < n; ++i) {
    // Maps the parameter into the part still uncut: cuts at 0.25 and 0.5 give 0.25, then 0.25 /
    // 0.75 = 1/3. Parameters must stay below 1 if another cut follows, or this divides by zero.
    const double t = (ts[i] - previous) / (1.0 - previous);
    previous = ts[i];
    const auto lerp = [t](const ScanPoint& u, const ScanPoint& v) {
      return ScanPoint{u.x + (v.x - u.x) * t, u.y + (v.y - u.y) * t};
    };
    const ScanPoint p01 = lerp(c[0], c[1]), p12 = lerp(c[1], c[2]), p23 = lerp(c[2], c[3]);
    const ScanPoint p012 = lerp(p01, p12), p123 = lerp(p12, p23);
    const ScanPoint mid = lerp(p012, p123);
    out[3 * i + 1] = p01;
    out[3 * i + 2] = p012;
    out[3 * i + 3] = mid;
    // The right half of the subdivision becomes the curve for the next cut; with no cuts left, its
    // points close the output.
    c[0] = mid;
    c[1] = p123;
    c[2] = p23;
  }
  out[3 * n + 1] = c[1];
  out[3 * n + 2] = c[2];
  out[3 * n + 3] = c[3];
}

int SplitCubicAtExtrema(const ScanPoint p[4], ScanPoint out[16]) {
  const auto coefficients = [](double p0, double p1, double p2, double p3, double r[2]) {
    return CubicExtremaParameters(3.0 * (p1 - p0), 3.0 * (p2 - 2.0 * p1 + p0),
                                  p3 - 3.0 * p2 + 3.0 * p1 - p0, r);
  };
  double tx[2], ty[2];
  const int nx = coefficients(p[0].x, p[1].x, p[2].x, p[3].x, tx);
  const int ny = coefficients(p[0].y, p[1].y, p[2].y, p[3].y, ty);
  double ts[4];
  int n = 0, i = 0, j = 0;
  // Merges the two ascending lists. A parameter found in both advances both indices and cuts once:
  // x at 0.2 and 0.7 with y at 0.7 gives two cuts and three pieces.
  while (i < nx || j < ny) {
    if (j >= ny || (i < nx && tx[i] < ty[j])) {
      ts[n++] = tx[i++];
    } else if (i >= nx || ty[j] < tx[i]) {
      ts[n++] = ty[j++];
    } else {
      ts[n++] = tx[i++];
      ++j;
    }
  }
  SplitCubicAtParameters(p, ts, n, out);
  return n + 1;
}
