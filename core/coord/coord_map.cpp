// Mapping points, lengths and rectangles between logical and device
// coordinates with a render state's map mode.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <cstdlib>

#include "core/coord/axis_map.h"
#include "qmkrip/coords.h"
#include "qmkrip/render_state.h"

namespace {

// The rational mapping's coordinates are 32-bit and wrap like the host's.
int32_t WrapAdd(int32_t a, int32_t b) {
  // Adding as unsigned makes overflow wrap modulo 2^32 instead of being undefined as signed
  // overflow is, so INT32_MAX plus 1 comes out as INT32_MIN.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Point offsets and negations are taken in 64 bits; results saturate at the limits
// of the 32-bit range.
int32_t LogToDevX(const _RS& rs, int32_t x) {
  // Widening x before the origin is removed keeps the difference exact: INT32_MAX with an origin
  // of -1 becomes 2^31. Saturation comes last, so an intermediate value outside 32 bits still
  // counts when the device origin brings it back into range. FloorToInt64 clamps to half the
  // 64-bit range, which leaves room for that addition.
  return coord_detail::Saturate(
      LogToDevAxis64(rs.mapKindX, rs.devPerLogX, int64_t{x} - rs.logOrigin.x) + rs.devOrigin.x);
}
int32_t LogToDevY(const _RS& rs, int32_t y) {
  return coord_detail::Saturate(
      LogToDevAxis64(rs.mapKindY, rs.devPerLogY, int64_t{y} - rs.logOrigin.y) + rs.devOrigin.y);
}
int32_t DevToLogX(const _RS& rs, int32_t x) {
  // The reverse path takes off the device origin, scales by logPerDev and adds the logical origin.
  // It does not undo LogToDevX pixel for pixel: with L = 100 and D = 200, device 2 gives floor(2.5
  // * 0.5) = 1, while logical 1 gives floor(1.5 * 2) = 3.
  return coord_detail::Saturate(
      DevToLogAxis64(rs.mapKindX, rs.logPerDevX, int64_t{x} - rs.devOrigin.x) + rs.logOrigin.x);
}
int32_t DevToLogY(const _RS& rs, int32_t y) {
  return coord_detail::Saturate(
      DevToLogAxis64(rs.mapKindY, rs.logPerDevY, int64_t{y} - rs.devOrigin.y) + rs.logOrigin.y);
}

POINT LogToDev(const _RS& rs, POINT p) { return {LogToDevX(rs, p.x), LogToDevY(rs, p.y)}; }
POINT DevToLog(const _RS& rs, POINT p) { return {DevToLogX(rs, p.x), DevToLogY(rs, p.y)}; }

// Fractional points: origins converted to the coordinate type first.
template <typename T>
ZndMath::vector2dT<T, 1> LogToDev(const _RS& rs, ZndMath::vector2dT<T, 1> p) {
  const T lx = static_cast<T>(rs.logOrigin.x), ly = static_cast<T>(rs.logOrigin.y);
  const T dx = static_cast<T>(rs.devOrigin.x), dy = static_cast<T>(rs.devOrigin.y);
  // The type T of the third argument selects the float or double overload of LogToDevAxis. Nothing
  // is floored or saturated on this path, unlike the POINT version.
  return {LogToDevAxis(rs.mapKindX, rs.devPerLogX, static_cast<T>(p.x - lx)) + dx,
          LogToDevAxis(rs.mapKindY, rs.devPerLogY, static_cast<T>(p.y - ly)) + dy};
}
template <typename T>
ZndMath::vector2dT<T, 1> DevToLog(const _RS& rs, ZndMath::vector2dT<T, 1> p) {
  const T lx = static_cast<T>(rs.logOrigin.x), ly = static_cast<T>(rs.logOrigin.y);
  const T dx = static_cast<T>(rs.devOrigin.x), dy = static_cast<T>(rs.devOrigin.y);
  return {DevToLogAxis(rs.mapKindX, rs.logPerDevX, static_cast<T>(p.x - dx)) + lx,
          DevToLogAxis(rs.mapKindY, rs.logPerDevY, static_cast<T>(p.y - dy)) + ly};
}

// Point arrays map with the two kinds fixed at compile time, so the loop
// carries no per-point dispatch.
template <bool ToDevice, int32_t KindX, int32_t KindY>
void MapPointRun(POINT* out, const _RS& rs, const POINT* in, int count) {
  // Scale and origins depend only on the direction, so they are picked once before the loop. Going
  // to device removes the logical origin and adds the device one, and the other direction swaps
  // them.
  const double sx = ToDevice ? rs.devPerLogX : rs.logPerDevX;
  const double sy = ToDevice ? rs.devPerLogY : rs.logPerDevY;
  const POINT from = ToDevice ? rs.logOrigin : rs.devOrigin;
  const POINT to = ToDevice ? rs.devOrigin : rs.logOrigin;
  for (int i = 0; i < count; ++i) {
    const POINT p = in[i];
    // Both coordinates are read and widened before either output is written, so out and in may be
    // the same array.
    const int64_t x = int64_t{p.x} - from.x;
    const int64_t y = int64_t{p.y} - from.y;
    // This must stay the same arithmetic as LogToDevX and DevToLogX, with one saturation after the
    // origin is added, or arrays and single points would map differently.
    out[i].x = coord_detail::Saturate(
        (ToDevice ? LogToDevAxis64(KindX, sx, x) : DevToLogAxis64(KindX, sx, x)) + to.x);
    out[i].y = coord_detail::Saturate(
        (ToDevice ? LogToDevAxis64(KindY, sy, y) : DevToLogAxis64(KindY, sy, y)) + to.y);
  }
}

// The kinds run from 0 to 6, so this is 7 and each direction's table has 49 entries. A kind added
// after R_MAPKIND_NEG_NEG would need this bound moved.
constexpr int32_t kKinds = R_MAPKIND_NEG_NEG + 1;
using PointRun = void (*)(POINT*, const _RS&, const POINT*, int);

template <bool ToDevice, int32_t... K>
constexpr std::array<PointRun, sizeof...(K)> PointRuns(std::integer_sequence<int32_t, K...>) {
  // Entry K stands for the pair (K / 7, K % 7), so entry 25 maps x with kind 3 and y with kind 4.
  // MapPoints computes its index as x kind * 7 + y kind, and the two formulas have to change
  // together.
  return {&MapPointRun<ToDevice, K / kKinds, K % kKinds>...};
}

template <bool ToDevice>
int MapPoints(POINT* out, const _RS* rs, const POINT* in, int count) {
  static constexpr auto kRuns =
      PointRuns<ToDevice>(std::make_integer_sequence<int32_t, kKinds * kKinds>{});
  if (out == nullptr || rs == nullptr || in == nullptr || count < 1) return 0;
  // Kinds outside the table map like a degenerate axis.
  const auto index = [](int32_t kind) { return kind >= 0 && kind < kKinds ? kind : 0; };
  // The axes are looked up independently. An axis sent to entry 0 puts every point on the target
  // origin, while the other axis maps as usual and the call still returns 1.
  kRuns[index(rs->mapKindX) * kKinds + index(rs->mapKindY)](out, *rs, in, count);
  return 1;
}

template <typename T, typename Map>
void MapOne(T* out, const _RS* rs, const T* in, Map map) {
  // A null argument leaves *out as it was, with no result to tell the caller. The mapped value is
  // complete before it is assigned, so out may equal in.
  if (out != nullptr && rs != nullptr && in != nullptr) *out = map(*rs, *in);
}

// ---- Rational mapping ----------------------------------------------------------

// Numerators of the two ends of an interval for the scaled kinds, over the
// interval relative to the source origin and A = |target extent|.
double LowNumerator(int32_t kind, double a, double dl) {
  // The numerator counts steps of 1 / B target units from the target origin to the start of the
  // low source unit, B being |source extent|. Kinds 4 and 6 are the negated forms of 3 and 5. The
  // default branch takes whatever is left as kind 6, so callers must rule out unscaled kinds
  // first.
  switch (kind) {
    case R_MAPKIND_POS_POS: return a * dl;
    case R_MAPKIND_POS_NEG: return -a * dl;
    case R_MAPKIND_NEG_POS: return -dl * a;
    default: return dl * a;  // R_MAPKIND_NEG_NEG
  }
}
double HighNumerator(int32_t kind, double a, double dh) {
  // The high end is inclusive: its unit ends at (dh + 1) * A, and subtracting 1 steps back to the
  // last 1 / B step inside it. With A = 5, B = 2 and unit 1 at both ends, the low numerator is 5,
  // giving 2 remainder 1, and the high one is 9, giving 4 remainder 1. A remainder of B - 1
  // therefore means that the last target unit is fully covered.
  switch (kind) {
    case R_MAPKIND_POS_POS: return (dh + 1) * a - 1;
    case R_MAPKIND_POS_NEG: return -((dh + 1) * a - 1);
    case R_MAPKIND_NEG_POS: return (1 - dh) * a - 1;
    default: return -((1 - dh) * a - 1);  // R_MAPKIND_NEG_NEG
  }
}
// Kinds 3 and 5 keep remainders in [0, B), kinds 4 and 6 in (-B, 0].
int RemainderMode(int32_t kind) {
  // Kinds 4 and 6 have negated numerators, and mode 1 mirrors mode 0 for them: 9 over 2 gives 4
  // remainder 1, and -9 over 2 gives -4 remainder -1.
  return kind == R_MAPKIND_POS_POS || kind == R_MAPKIND_NEG_POS ? 0 : 1;
}

// The range test relies on the four scaled kinds having consecutive values.
bool IsScaledKind(int32_t kind) { return kind >= R_MAPKIND_POS_POS && kind <= R_MAPKIND_NEG_NEG; }

bool DivideToCoord(double n, int64_t b, int mode, int32_t origin, RationalCoord& out) {
  int64_t q, r;
  if (!RationalDivide(n, b, mode, q, r)) return false;
  // The quotient is cut to 32 bits before the origin is added, in keeping with the wrapping rule
  // above. The remainder always fits, since its magnitude is below b and b is at most 2^31. On
  // failure out is left untouched.
  out = {WrapAdd(static_cast<int32_t>(q), origin), static_cast<int32_t>(r)};
  return true;
}

// One axis described as target and source rather than device and logical, which lets the same code
// serve both directions. The caller decides which side is which and must supply a kind that
// matches that choice.
struct AxisParams {
  int32_t kind;
  int32_t targetExtent;
  int32_t sourceExtent;
  int32_t targetOrigin;
  int32_t sourceOrigin;
};

// Maps one axis of a rectangle (ends `low` and `high`) and writes both ends
// with their remainders only when the axis maps.
bool MapRectAxis(const AxisParams& p, int32_t& low, int32_t& high, int32_t& remLow,
                 int32_t& remHigh) {
  RationalCoord l, h;
  if (!RationalAxisInterval(p.kind, p.targetExtent, p.sourceExtent, p.targetOrigin, p.sourceOrigin,
                            low, high, l, h)) {
    return false;
  }
  low = l.value;
  high = h.value;
  remLow = l.remainder;
  remHigh = h.remainder;
  return true;
}

int RationalRect(RECT* out, RECT* remainders, const AxisParams& x, const AxisParams& y,
                 const RECT* in) {
  // Takes the remainders when the caller passes null, so the axis code needs no null checks.
  RECT local;
  RECT& rem = remainders != nullptr ? *remainders : local;
  // Working on a copy lets out be the same rectangle as in: out->left and out->right are written
  // before the y axis is read.
  RECT r = *in;
  if (!MapRectAxis(x, r.left, r.right, rem.left, rem.right)) return 0;
  out->left = r.left;
  out->right = r.right;
  // Bottom is the low end and top the high end, so kinds 3 and 4 need bottom <= top. If y does not
  // map after x has, the call returns 0 with left and right already replaced. A caller that needs
  // all or nothing passes a local rectangle, as DevRectToInnerLogRect does.
  if (!MapRectAxis(y, r.bottom, r.top, rem.bottom, rem.top)) return 0;
  out->bottom = r.bottom;
  out->top = r.top;
  return 1;
}

// Stored kinds name the logical sign first and the device sign second. With device as the source
// the two signs trade places, which exchanges kinds 4 and 5; the other kinds read the same from
// either side.
int32_t SwapMixedKinds(int32_t kind) {
  if (kind == R_MAPKIND_POS_NEG) return R_MAPKIND_NEG_POS;
  if (kind == R_MAPKIND_NEG_POS) return R_MAPKIND_POS_NEG;
  return kind;
}

int LogToDevRational(RECT* out, RECT* remainders, const _RS& rs, const RECT* in) {
  const AxisParams x{rs.mapKindX, rs.devExtX, rs.logExtX, rs.devOrigin.x, rs.logOrigin.x};
  const AxisParams y{rs.mapKindY, rs.devExtY, rs.logExtY, rs.devOrigin.y, rs.logOrigin.y};
  return RationalRect(out, remainders, x, y, in);
}

}  // namespace

// ---- Rational arithmetic -------------------------------------------------------

bool RationalDivide(double n, int64_t b, int mode, int64_t& q, int64_t& r) {
  // A zero divisor would also keep the correction loops below from ending, as r would never
  // change.
  if (b < 1) return false;
  const double bd = static_cast<double>(b);
  // Truncation only gives a first estimate, and the loops then move r into the range of the mode.
  // Each step changes q by one as r changes by b, which keeps n = q * b + r. For n = -5, b = 2 and
  // mode 0, the estimate -2 remainder -1 becomes -3 remainder 1.
  q = static_cast<int64_t>(std::trunc(n / bd));
  r = static_cast<int64_t>(std::trunc(n - static_cast<double>(q) * bd));
  if (mode == 0) {
    while (r < 0) --q, r += b;
    while (r >= b) r -= b, ++q;
  } else {
    while (r > 0) r -= b, ++q;
    while (r <= -b) r += b, --q;
  }
  return true;
}

bool RationalAxisInterval(int32_t kind, int32_t targetExtent, int32_t sourceExtent,
                          int32_t targetOrigin, int32_t sourceOrigin, int32_t low, int32_t high,
                          RationalCoord& outLow, RationalCoord& outHigh) {
  if (sourceExtent == 0 || kind < R_MAPKIND_EQUAL || kind > R_MAPKIND_NEG_NEG) return false;
  // Equal ends pass, since the interval is inclusive and then holds one unit. Kinds 1 and 2 accept
  // their ends in either order.
  if ((kind == R_MAPKIND_POS_POS || kind == R_MAPKIND_POS_NEG) && high < low) return false;
  if ((kind == R_MAPKIND_NEG_POS || kind == R_MAPKIND_NEG_NEG) && high > low) return false;
  if (kind == R_MAPKIND_EQUAL || kind == R_MAPKIND_NEGATED) {
    const bool equal = kind == R_MAPKIND_EQUAL;
    // The extents have equal magnitude here, so one unit maps to one unit and no remainder arises.
    // For low = 10, source origin 3 and target origin 100, kind 1 gives 107 and kind 2 gives 93.
    const int32_t l = equal ? WrapSub(low, sourceOrigin) : WrapSub(sourceOrigin, low);
    const int32_t h = equal ? WrapSub(high, sourceOrigin) : WrapSub(sourceOrigin, high);
    outLow = {WrapAdd(l, targetOrigin), 0};
    outHigh = {WrapAdd(h, targetOrigin), 0};
    return true;
  }
  const double a = std::fabs(static_cast<double>(targetExtent));
  // Widening first matters for INT32_MIN, whose magnitude 2^31 does not fit in 32 bits.
  const int64_t b = std::llabs(static_cast<int64_t>(sourceExtent));
  const double dl = static_cast<double>(low) - sourceOrigin;
  const double dh = static_cast<double>(high) - sourceOrigin;
  const int mode = RemainderMode(kind);
  // Both ends are divided into locals, so the outputs change only when both divisions succeed.
  RationalCoord l, h;
  if (!DivideToCoord(LowNumerator(kind, a, dl), b, mode, targetOrigin, l) ||
      !DivideToCoord(HighNumerator(kind, a, dh), b, mode, targetOrigin, h)) {
    return false;
  }
  outLow = l;
  outHigh = h;
  return true;
}

int DevRectToRationalLogRect(RECT* out, RECT* remainders, const _RS* rs, const RECT* in) {
  if (out == nullptr || rs == nullptr || in == nullptr) return 0;
  // Device is the source here, so the logical extent and origin go in as the target and the kind
  // is swapped to match.
  const AxisParams x{SwapMixedKinds(rs->mapKindX), rs->logExtX, rs->devExtX, rs->logOrigin.x,
                     rs->devOrigin.x};
  const AxisParams y{SwapMixedKinds(rs->mapKindY), rs->logExtY, rs->devExtY, rs->logOrigin.y,
                     rs->devOrigin.y};
  return RationalRect(out, remainders, x, y, in);
}

int DevRectToInnerLogRect(RECT* out, const _RS* rs, const RECT* in) {
  if (out == nullptr) return 0;
  RECT r, rem;
  // This call also rejects a null rs or in, so rs can be dereferenced further down.
  if (DevRectToRationalLogRect(&r, &rem, rs, in) == 0) return 0;
  // The low edges: a partly covered first unit is left out.
  if (rem.bottom >= 1) {
    ++r.bottom;
  } else if (rem.bottom < 0) {
    --r.bottom;
  }
  if (rem.left >= 1) {
    ++r.left;
  } else if (rem.left < 0) {
    --r.left;
  }
  // The high edges, by the direction in which the axis runs.
  const auto moveHigh = [](int32_t& edge, int32_t remainder, int32_t deviceExtent, int32_t kind) {
    // A remainder of |device extent| - 1 marks a fully covered last unit, which stays. With
    // extents 2 and 5, device 4 gives 1 remainder 4 and keeps edge 1, while device 3 gives 1
    // remainder 2 and moves back to 0. For device 1 to 3 that leaves left = 1 and right = 0, so
    // crossed edges mean that no whole unit fits, and the result is still 1.
    if (std::llabs(remainder) >= std::llabs(static_cast<int64_t>(deviceExtent)) - 1) return;
    // A remainder of 0 has no sign to show the direction, so the kind decides: a positive logical
    // extent moves the edge down, a negative one up. Kinds 1 and 2 have remainder 0 and match
    // neither branch, so their edges stay.
    if (remainder > 0 || kind == R_MAPKIND_POS_POS || kind == R_MAPKIND_POS_NEG) {
      --edge;
    } else if (remainder < 0 || kind == R_MAPKIND_NEG_POS || kind == R_MAPKIND_NEG_NEG) {
      ++edge;
    }
  };
  // The stored kind is passed unswapped, because moveHigh reads the sign of the logical extent
  // from it.
  moveHigh(r.top, rem.top, rs->devExtY, rs->mapKindY);
  moveHigh(r.right, rem.right, rs->devExtX, rs->mapKindX);
  *out = r;
  return 1;
}

// ---- Exported mapping ----------------------------------------------------------

void RIPLogPtToDevPt(POINT* out, const _RS* rs, const POINT* in) {
  if (out != nullptr && rs != nullptr && in != nullptr) *out = LogToDev(*rs, *in);
}

void RIPDevPtToLogPt(POINT* out, const _RS* rs, const POINT* in) {
  if (out != nullptr && rs != nullptr && in != nullptr) *out = DevToLog(*rs, *in);
}

void RIPLogPtToDevPt(ZndMath::vector2dT<double, 1>* out, const _RS* rs,
                     const ZndMath::vector2dT<double, 1>* in) {
  // LogToDev is an overloaded name that MapOne could not deduce a type from, so a lambda picks the
  // overload.
  MapOne(out, rs, in, [](const _RS& r, ZndMath::vector2dT<double, 1> p) { return LogToDev(r, p); });
}
void RIPDevPtToLogPt(ZndMath::vector2dT<double, 1>* out, const _RS* rs,
                     const ZndMath::vector2dT<double, 1>* in) {
  MapOne(out, rs, in, [](const _RS& r, ZndMath::vector2dT<double, 1> p) { return DevToLog(r, p); });
}
void RIPLogPtToDevPt(ZndMath::vector2dT<float, 1>* out, const _RS* rs,
                     const ZndMath::vector2dT<float, 1>* in) {
  MapOne(out, rs, in, [](const _RS& r, ZndMath::vector2dT<float, 1> p) { return LogToDev(r, p); });
}
void RIPDevPtToLogPt(ZndMath::vector2dT<float, 1>* out, const _RS* rs,
                     const ZndMath::vector2dT<float, 1>* in) {
  MapOne(out, rs, in, [](const _RS& r, ZndMath::vector2dT<float, 1> p) { return DevToLog(r, p); });
}

namespace {

template <typename T>
ZndMath::vector2dT<T, 0> LogToDevVec(const _RS& rs, ZndMath::vector2dT<T, 0> v) {
  // Vectors use the same axis maps as points, but no origin is removed or added.
  return {LogToDevAxis(rs.mapKindX, rs.devPerLogX, v.x),
          LogToDevAxis(rs.mapKindY, rs.devPerLogY, v.y)};
}
template <typename T>
ZndMath::vector2dT<T, 0> DevToLogVec(const _RS& rs, ZndMath::vector2dT<T, 0> v) {
  return {DevToLogAxis(rs.mapKindX, rs.logPerDevX, v.x),
          DevToLogAxis(rs.mapKindY, rs.logPerDevY, v.y)};
}

}  // namespace

void RIPLogVecToDevVec(ZndMath::vector2dT<double, 0>* out, const _RS* rs,
                       const ZndMath::vector2dT<double, 0>* in) {
  MapOne(out, rs, in, LogToDevVec<double>);
}
void RIPDevVecToLogVec(ZndMath::vector2dT<double, 0>* out, const _RS* rs,
                       const ZndMath::vector2dT<double, 0>* in) {
  MapOne(out, rs, in, DevToLogVec<double>);
}
void RIPLogVecToDevVec(ZndMath::vector2dT<float, 0>* out, const _RS* rs,
                       const ZndMath::vector2dT<float, 0>* in) {
  MapOne(out, rs, in, LogToDevVec<float>);
}
void RIPDevVecToLogVec(ZndMath::vector2dT<float, 0>* out, const _RS* rs,
                       const ZndMath::vector2dT<float, 0>* in) {
  MapOne(out, rs, in, DevToLogVec<float>);
}

int RIPLogToDevPoints(ZndMath::vector2dT<double, 1>* out, const _RS* rs,
                      const ZndMath::vector2dT<double, 1>* in, int64_t count) {
  if (out == nullptr || rs == nullptr || in == nullptr || count < 1) return 0;
  // Each point is passed by value, so converting an array in place works. The axis kind is looked
  // up for each point here, unlike in the POINT version.
  for (int64_t i = 0; i < count; ++i) out[i] = LogToDev(*rs, in[i]);
  return 1;
}

int RIPDevToLogPoints(ZndMath::vector2dT<double, 1>* out, const _RS* rs,
                      const ZndMath::vector2dT<double, 1>* in, int64_t count) {
  if (out == nullptr || rs == nullptr || in == nullptr || count < 1) return 0;
  for (int64_t i = 0; i < count; ++i) out[i] = DevToLog(*rs, in[i]);
  return 1;
}

int RIPLogToDevPoints(POINT* out, const _RS* rs, const POINT* in, int count) {
  return MapPoints<true>(out, rs, in, count);
}

int RIPDevToLogPoints(POINT* out, const _RS* rs, const POINT* in, int count) {
  return MapPoints<false>(out, rs, in, count);
}

RIPLong RIPLogHIntToDevInt(const _RS* rs, RIPLong v) {
  // Lengths round towards minus infinity, not towards zero: at a scale of 0.5, 3 gives 1 and -3
  // gives -2.
  return rs != nullptr ? LogToDevLength(rs->mapKindX, rs->devPerLogX, v) : 0;
}
RIPLong RIPLogVIntToDevInt(const _RS* rs, RIPLong v) {
  return rs != nullptr ? LogToDevLength(rs->mapKindY, rs->devPerLogY, v) : 0;
}
RIPLong RIPDevHIntToLogInt(const _RS* rs, RIPLong v) {
  // The same helper serves the reverse direction with the inverse scale. Lengths ignore signs and
  // half-pixel offsets, so mixed kinds need no exchange.
  return rs != nullptr ? LogToDevLength(rs->mapKindX, rs->logPerDevX, v) : 0;
}
RIPLong RIPDevVIntToLogInt(const _RS* rs, RIPLong v) {
  return rs != nullptr ? LogToDevLength(rs->mapKindY, rs->logPerDevY, v) : 0;
}

void RIPLogRectToDevRect(RECT* out, const _RS* rs, const RECT* in) {
  if (out == nullptr || rs == nullptr || in == nullptr) return;
  // Each edge maps as a point of its own and the ends are not reordered, so on a mirrored axis
  // left can come out greater than right.
  const RECT r = *in;
  *out = RECT{LogToDevX(*rs, r.left), LogToDevY(*rs, r.top), LogToDevX(*rs, r.right),
              LogToDevY(*rs, r.bottom)};
}

void RIPDevRectToLogRect(RECT* out, const _RS* rs, const RECT* in) {
  if (out == nullptr || rs == nullptr || in == nullptr) return;
  const RECT r = *in;
  *out = RECT{DevToLogX(*rs, r.left), DevToLogY(*rs, r.top), DevToLogX(*rs, r.right),
              DevToLogY(*rs, r.bottom)};
}

void RIPLogPosSizeToDevRect(RECT* out, const _RS* rs, RIPLong x, RIPLong y, RIPLong width,
                            RIPLong height) {
  if (out == nullptr || rs == nullptr) return;
  const POINT a = LogToDev(*rs, POINT{x, y});
  // The far corner is the last unit inside the rectangle, not the one after it: x = 10 and width =
  // 5 map 10 and 14. Mirrored axes can swap the corners, so the result is sorted, with top taking
  // the larger y.
  const POINT b =
      LogToDev(*rs, POINT{WrapSub(WrapAdd(x, width), 1), WrapSub(WrapAdd(y, height), 1)});
  *out = RECT{std::min(a.x, b.x), std::max(a.y, b.y), std::max(a.x, b.x), std::min(a.y, b.y)};
}

void RIPDevRectToLogPosSize(const _RS* rs, RIPLong* x, RIPLong* y, RIPLong* width, RIPLong* height,
                            const RECT* in) {
  if (rs == nullptr || x == nullptr || y == nullptr || width == nullptr || height == nullptr ||
      in == nullptr) {
    return;
  }
  // Opposite corners are enough, as the position takes the smaller coordinate and the size the
  // distance plus 1. The edges are inclusive, so left 10 and right 14 on an unscaled axis give a
  // width of 5.
  const POINT a = DevToLog(*rs, POINT{in->left, in->bottom});
  const POINT b = DevToLog(*rs, POINT{in->right, in->top});
  *x = std::min(a.x, b.x);
  *y = std::min(a.y, b.y);
  *width = static_cast<int32_t>(std::llabs(static_cast<int64_t>(b.x) - a.x) + 1);
  *height = static_cast<int32_t>(std::llabs(static_cast<int64_t>(b.y) - a.y) + 1);
}

int RIPLogRectToRationalDevRect(RECT* out, RECT* remainders, const _RS* rs, const RECT* in) {
  if (out == nullptr || rs == nullptr || in == nullptr) return 0;
  return LogToDevRational(out, remainders, *rs, in);
}

void RIPLogRectToLargestDevRect(RECT* out, const _RS* rs, const RECT* in) {
  // Partly covered device pixels at both ends stay in the result. With L = 2 and D = 5, logical
  // unit 1 gives device 2 to 4, though it covers only half of pixel 2.
  RIPLogRectToRationalDevRect(out, nullptr, rs, in);
}

void RIPDevRectToLargestLogRect(RECT* out, const _RS* rs, const RECT* in) {
  DevRectToRationalLogRect(out, nullptr, rs, in);
}

// Kinds 1 and 2 map exactly; the scaled kinds divide the numerator of the
// interval's low end, as RIPLogRectToRationalDevRect does for a left or
// bottom edge.
int RIPLogCoordToRationalDevCoord(RIPLong* device, RIPLong* remainder, int64_t* numerator,
                                  const _RS* rs, RIPLong logical, uint32_t axis) {
  if (rs == nullptr) return 0;
  // Axis 0 selects x, and any other value selects y.
  const bool x = axis == 0;
  const int32_t kind = x ? rs->mapKindX : rs->mapKindY;
  const int32_t logExt = x ? rs->logExtX : rs->logExtY;
  const int32_t devExt = x ? rs->devExtX : rs->devExtY;
  const int32_t devOrigin = x ? rs->devOrigin.x : rs->devOrigin.y;
  const int64_t offset = static_cast<int64_t>(logical) - (x ? rs->logOrigin.x : rs->logOrigin.y);
  RationalCoord result;
  double n;
  if (kind == R_MAPKIND_EQUAL || kind == R_MAPKIND_NEGATED) {
    // The offset is narrowed only when the origin is added, so the coordinate wraps as it does in
    // RationalAxisInterval.
    const int64_t q = kind == R_MAPKIND_EQUAL ? offset : -offset;
    n = static_cast<double>(devExt) * static_cast<double>(q);
    result = {WrapAdd(static_cast<int32_t>(q), devOrigin), 0};
  } else if (IsScaledKind(kind)) {
    // For logical extent 2, device extent 5 and offset 3, the numerator is 15, giving 7 remainder
    // 1 before the origin is added.
    n = LowNumerator(kind, std::fabs(static_cast<double>(devExt)), static_cast<double>(offset));
    if (!DivideToCoord(n, std::llabs(static_cast<int64_t>(logExt)), RemainderMode(kind), devOrigin,
                       result)) {
      return 0;
    }
  } else {
    return 0;
  }
  // Each output is optional and is written only once the mapping has succeeded. The numerator is
  // the undivided value and leaves out the device origin.
  if (device != nullptr) *device = result.value;
  if (remainder != nullptr) *remainder = result.remainder;
  if (numerator != nullptr) *numerator = static_cast<int64_t>(n);
  return 1;
}
