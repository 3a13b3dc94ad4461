// Per-axis arithmetic of the map mode between logical and device coordinates.
//
// Each axis has a kind (R_MAPKIND_ENUM) derived from the signs of its logical
// extent L and device extent D, and two scales |L / D| and |D / L|. Pixel
// coordinates map their centres: a scaled axis maps v to floor((v + 0.5) * s)
// (or its mirror images), so logical pixels land on the device pixels that
// hold their centres.
#pragma once

#include <cmath>
#include <cstdint>

#include "qmkrip/coords.h"

struct _RS;

// The kind of an axis and its scales: kind 0 when either extent is 0, 1 for
// equal and 2 for opposite extents (both unscaled), else 3 to 6 by the signs.
struct AxisMapping {
  int32_t kind;
  double logPerDev;
  double devPerLog;
};

inline AxisMapping MapKindForExtents(int32_t logical, int32_t device) {
  if (logical == 0 || device == 0) return {R_MAPKIND_DEGENERATE, 1.0, 1.0};
  if (logical == device) return {R_MAPKIND_EQUAL, 1.0, 1.0};
  if (static_cast<int64_t>(logical) == -static_cast<int64_t>(device)) {
    return {R_MAPKIND_NEGATED, 1.0, 1.0};
  }
  const double l = logical;
  const double d = device;
  const int32_t kind = logical > 0 ? (device > 0 ? R_MAPKIND_POS_POS : R_MAPKIND_POS_NEG)
                                   : (device > 0 ? R_MAPKIND_NEG_POS : R_MAPKIND_NEG_NEG);
  return {kind, std::fabs(l / d), std::fabs(d / l)};
}

namespace coord_detail {
inline int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}
// floor(v) held within the 32-bit range (NaN gives 0).
inline int64_t FloorToInt64(double v) {
  if (!(v == v)) return 0;
  const double f = std::floor(v);
  if (f <= -9.2e18) return INT64_MIN / 2;
  if (f >= 9.2e18) return INT64_MAX / 2;
  return static_cast<int64_t>(f);
}
inline int32_t FloorToInt(double v) { return Saturate(FloorToInt64(v)); }
}  // namespace coord_detail

// Logical to device in 64 bits, v relative to the logical origin, s = |D / L|:
// the caller adds the origin and saturates.
inline int64_t LogToDevAxis64(int32_t kind, double s, int64_t v) {
  using coord_detail::FloorToInt64;
  const double d = static_cast<double>(v);
  switch (kind) {
    case R_MAPKIND_EQUAL: return v;
    case R_MAPKIND_NEGATED: return -v;
    case R_MAPKIND_POS_POS: return FloorToInt64((d + 0.5) * s);
    case R_MAPKIND_POS_NEG: return -FloorToInt64((d + 0.5) * s);
    case R_MAPKIND_NEG_POS: return FloorToInt64((0.5 - d) * s);
    case R_MAPKIND_NEG_NEG: return -FloorToInt64((0.5 - d) * s);
    default: return 0;
  }
}

// Device to logical in 64 bits, v relative to the device origin, s = |L / D|:
// the same table with the two mixed-sign kinds exchanged.
inline int64_t DevToLogAxis64(int32_t kind, double s, int64_t v) {
  using coord_detail::FloorToInt64;
  const double d = static_cast<double>(v);
  switch (kind) {
    case R_MAPKIND_POS_NEG: return FloorToInt64((0.5 - d) * s);
    case R_MAPKIND_NEG_POS: return -FloorToInt64((d + 0.5) * s);
    default: return LogToDevAxis64(kind, s, v);
  }
}

// The 32-bit forms saturate at the limits of the range instead of wrapping.
inline int32_t LogToDevAxis(int32_t kind, double s, int32_t v) {
  return coord_detail::Saturate(LogToDevAxis64(kind, s, v));
}
inline int32_t DevToLogAxis(int32_t kind, double s, int32_t v) {
  return coord_detail::Saturate(DevToLogAxis64(kind, s, v));
}

// The same maps without rounding to pixels.
inline double LogToDevAxis(int32_t kind, double s, double v) {
  switch (kind) {
    case R_MAPKIND_EQUAL: return v;
    case R_MAPKIND_NEGATED: return -v;
    case R_MAPKIND_POS_POS: return (v + 0.5) * s;
    case R_MAPKIND_POS_NEG: return -((v + 0.5) * s);
    case R_MAPKIND_NEG_POS: return (0.5 - v) * s;
    case R_MAPKIND_NEG_NEG: return -((0.5 - v) * s);
    default: return 0.0;
  }
}

inline double DevToLogAxis(int32_t kind, double s, double v) {
  switch (kind) {
    case R_MAPKIND_POS_NEG: return (0.5 - v) * s;
    case R_MAPKIND_NEG_POS: return -((v + 0.5) * s);
    default: return LogToDevAxis(kind, s, v);
  }
}

// Float forms: computed in double, rounded to float at the end.
inline float LogToDevAxis(int32_t kind, double s, float v) {
  return static_cast<float>(LogToDevAxis(kind, s, static_cast<double>(v)));
}
inline float DevToLogAxis(int32_t kind, double s, float v) {
  return static_cast<float>(DevToLogAxis(kind, s, static_cast<double>(v)));
}

// A length along an axis: floor(v * s), with no sign change and no
// half-pixel offset; 0 for a degenerate axis.
inline int32_t LogToDevLength(int32_t kind, double s, int32_t v) {
  if (kind < R_MAPKIND_EQUAL || kind > R_MAPKIND_NEG_NEG) return 0;
  return coord_detail::FloorToInt(static_cast<double>(v) * s);
}

// ---- Exact (rational) mapping --------------------------------------------------

// An integer coordinate plus a remainder, in units of 1 / (source extent) of
// a target unit.
struct RationalCoord {
  int32_t value;
  int32_t remainder;
};

// q and r with n = q * b + r; mode 0 keeps r in [0, b), mode 1 in (-b, 0].
// False for b < 1.
bool RationalDivide(double n, int64_t b, int mode, int64_t& q, int64_t& r);

// Maps the interval [low, high] of one axis exactly: each end as an integer
// part plus a remainder over |source extent|. Kinds 3 and 4 need
// low <= high, kinds 5 and 6 low >= high. False for a zero source extent, a
// degenerate or unknown kind, or an interval of the wrong direction.
bool RationalAxisInterval(int32_t kind, int32_t targetExtent, int32_t sourceExtent,
                          int32_t targetOrigin, int32_t sourceOrigin, int32_t low, int32_t high,
                          RationalCoord& outLow, RationalCoord& outHigh);

// The logical rectangle of a device one, exactly: integer edges with
// remainders (may be null). 1 when both axes map.
int DevRectToRationalLogRect(RECT* out, RECT* remainders, const _RS* rs, const RECT* in);

// The logical rectangle of the logical units that lie wholly inside the
// device rectangle: the rational mapping with each partly covered edge moved
// inward. 1, or 0 with nothing written when an axis does not map.
int DevRectToInnerLogRect(RECT* out, const _RS* rs, const RECT* in);
