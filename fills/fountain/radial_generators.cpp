// Radial fountains (circles about the centre, or the ellipse of a shape
// fill) and the conical fountain (the angle about the centre).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "core/alloc/alloc.h"
#include "fills/fountain/fountain_generators.h"

namespace fills {

namespace {

// The greatest r with r * r <= v, for v below 2^62.
inline uint64_t IntegerSqrt(uint64_t v) {
  // The double root can be off by one once v has more bits than a double holds, so the two loops
  // settle it in integers. With v below 2^62 neither square can overflow. For v = 24 the estimate
  // 4 stays, since 25 > 24.
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

void FreeGenerator(RasterFountainState* state) {
  std::free(state->generator);
  state->generator = nullptr;
}

// ---------------------------------------------------------------------------
// Radial.

struct RadialFields {
  uint16_t* table;  // ramp index by sub-sampled distance
  // Number of entries in table; RadialSpan clamps to n - 1.
  uint64_t n;
  uint64_t s2;  // sub-samples squared
  // The row's squared vertical distance in sub-samples, left by RadialRow for the spans of that
  // row.
  uint64_t rowPart;
};

void RadialRow(RasterFountainState* state, int32_t y) {
  auto* g = static_cast<RadialFields*>(state->generator);
  const int64_t dy = int64_t{y} - state->centerY;
  g->rowPart = static_cast<uint64_t>(dy * dy) * g->s2;
}

// Scaling the squared distance by s2 before the root gives the distance in sub-samples: with 4
// sub-samples, dx = 3 and dy = 4 give sqrt(25 * 16) = 20, the table entry for 5 pixels. RadialRow
// must have run for the row first.
void RadialSpan(RasterFountainState* state, int32_t x, int32_t count) {
  const auto* g = static_cast<const RadialFields*>(state->generator);
  uint16_t* out = state->indexBuffer;
  const uint64_t lastEntry = g->n - 1;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t dx = int64_t{x} + i - state->centerX;
    const uint64_t r = IntegerSqrt(static_cast<uint64_t>(dx * dx) * g->s2 + g->rowPart);
    out[i] = g->table[std::min(r, lastEntry)];
  }
}

// The table goes first, because FreeGenerator releases the struct that holds its pointer. It is
// still null if the setup failed before allocating it, which delete[] accepts.
void RadialFree(RasterFountainState* state) {
  auto* g = static_cast<RadialFields*>(state->generator);
  if (g != nullptr) delete[] g->table;
  FreeGenerator(state);
}

}  // namespace

int RadialFountainSetup(RasterFountainState* state) {
  auto* g = static_cast<RadialFields*>(RipCalloc(1, sizeof(RadialFields)));
  if (g == nullptr) return 0;
  // Stored together with its free callback before anything else can fail, so that a later return
  // of 0 leaves the memory reachable through the state.
  state->generator = g;
  state->rowStart = RadialRow;
  state->span = RadialSpan;
  state->freeGenerator = RadialFree;

  const RECT& area = state->area;
  const int64_t cx = state->centerX, cy = state->centerY;
  // Distance from the centre to the farther side, counting the end pixel: columns 0 to 99 with the
  // centre at 30 give 99 - 30 + 1 = 70.
  const int64_t dxm =
      (cx < area.left + state->areaWidth / 2 ? int64_t{area.right} - cx : cx - area.left) + 1;
  const int64_t dym =
      cy < area.bottom + state->areaHeight / 2 ? int64_t{area.top} - cy + 1 : cy - area.bottom + 1;
  const double R = std::ceil(std::sqrt(static_cast<double>(dxm) * dxm +
                                       static_cast<double>(dym) * dym));
  // Distances beyond 2^31 sub-samples would need a table of more than 4 GB.
  if (!(R < 2147483648.0)) return 0;
  state->axisLength = static_cast<uint32_t>(std::min(R, 65536.0));
  uint64_t s = 1;
  if (state->antialias) {
    // Sub-samples grow with the square root of the larger extent: 70 pixels give sqrt(139), cut to
    // 11. The cap of 64 bounds the table size.
    s = static_cast<uint64_t>(std::sqrt(2.0 * static_cast<double>(std::max(dxm, dym)) - 1.0));
    s = std::min<uint64_t>(s, 64);
    if (s < 1) {
      s = 1;
      state->antialias = 0;
    }
  }
  state->subSamples = static_cast<uint32_t>(s);
  if (!BuildGeneratorRamp(state, 0)) return 0;
  // Read back from the state after the ramp is built, so that the table's scale agrees with the
  // values the state holds now.
  s = state->antialias ? state->subSamples : 1;
  const uint64_t n = static_cast<uint64_t>(R) * s;
  // Besides limiting memory, this bound keeps the scaled squared distances within the area below
  // 2^62, as IntegerSqrt requires.
  if (n == 0 || n >= (uint64_t{1} << 31)) return 0;
  g->table = RipNewArray<uint16_t>(static_cast<size_t>(n));
  if (g->table == nullptr) return 0;
  const uint64_t len = state->rampLength;
  // The table runs backwards: the centre reads the last ramp entry and the rim entry 0. With n = 8
  // and len = 4, i = 0 gives 28 / 8 = 3 and i = 7 gives 0. The quotient stays below len.
  for (uint64_t i = 0; i < n; ++i) g->table[i] = static_cast<uint16_t>(((n - 1 - i) * len) / n);
  g->n = n;
  g->s2 = s * s;
  return 1;
}

// ---------------------------------------------------------------------------
// Elliptical radial.

namespace {

// The ellipse as a quadratic form: A*dx*dx + B*dx*dy + C*dy*dy is the square of the ramp index,
// and equals M*M on the rim.
struct EllipseFields {
  double A, B, C;
  // The last ramp index, which pixels outside the ellipse also take.
  double M;
  double halfWidth, halfHeight;
  // Current row.
  double dy;
  double rowFirst;  // columns of the ellipse on the row; rowFirst > rowLast outside
  double rowLast;
};

void EllipticalRadialRow(RasterFountainState* state, int32_t y) {
  auto* g = static_cast<EllipseFields*>(state->generator);
  g->dy = static_cast<double>(y) - state->centerY;
  // An empty column range, so that each early return below makes the whole row read as outside.
  g->rowFirst = 1.0;
  g->rowLast = 0.0;
  // With M at 0 the setup leaves A at 0, so this test also guards the divisions below.
  if (g->M <= 0.0 || std::fabs(g->dy) > g->halfHeight) return;
  const double m = -g->B / (2.0 * g->A);
  const double b2a = g->B / (2.0 * g->A);
  // Solves the form for dx where it equals M*M; the roots are m*dy - q and m*dy + q. For a circle
  // of radius 10 with M = 100, A and C are 100 and B is 0, so dy = 6 gives disc = 64 and columns 8
  // either side of the centre.
  const double disc = g->dy * g->dy * (b2a * b2a - g->C / g->A) + g->M * g->M / g->A;
  if (disc < 0.001) return;
  const double q = std::sqrt(disc);
  g->rowFirst = state->centerX + std::ceil(m * g->dy - q);
  g->rowLast = state->centerX + std::floor(m * g->dy + q);
}

void EllipticalRadialSpan(RasterFountainState* state, int32_t x, int32_t count) {
  const auto* g = static_cast<const EllipseFields*>(state->generator);
  uint16_t* out = state->indexBuffer;
  // A ramp of one entry: every pixel reads it.
  if (g->M <= 0.0) {
    std::fill(out, out + count, uint16_t{0});
    return;
  }
  const uint16_t outside = static_cast<uint16_t>(g->M);
  const double rowPart = g->C * g->dy * g->dy;
  for (int32_t i = 0; i < count; ++i) {
    const double px = static_cast<double>(x) + i;
    if (px < g->rowFirst || px > g->rowLast) {
      out[i] = outside;
      continue;
    }
    // Here the index grows outwards, from 0 at the centre to M at the rim, the reverse of the
    // circular table. Rounding may push the root past M or v below 0, hence both limits.
    const double dx = px - state->centerX;
    const double v = g->A * dx * dx + rowPart + g->B * dx * g->dy;
    const double r = v > 0.0 ? std::floor(std::sqrt(v)) : 0.0;
    out[i] = static_cast<uint16_t>(std::min(r, g->M));
  }
}

}  // namespace

int EllipticalRadialSetup(RasterFountainState* state) {
  const auto* geometry = static_cast<const FountainGeometry*>(state->geometry);
  if (geometry == nullptr || !std::isfinite(geometry->first) ||
      !std::isfinite(geometry->second) || !std::isfinite(geometry->angle)) {
    return 0;
  }
  auto* g = static_cast<EllipseFields*>(RipCalloc(1, sizeof(EllipseFields)));
  if (g == nullptr) return 0;
  state->generator = g;
  state->rowStart = EllipticalRadialRow;
  state->span = EllipticalRadialSpan;
  state->freeGenerator = FreeGenerator;

  // The lower limit of 1 keeps the divisions by the squared radii finite and the root taken for
  // the sub-samples real.
  const double r0 = std::clamp(geometry->first, 1.0, 1073741824.0);
  const double r1 = std::clamp(geometry->second, 1.0, 1073741824.0);
  state->axisLength = static_cast<uint32_t>(std::min(std::trunc((r0 + r1) / 2.0), 65536.0));
  if (state->antialias) {
    const double s = std::trunc(std::sqrt(std::trunc(std::max(r0, r1)) - 1.0));
    state->subSamples = static_cast<uint32_t>(std::clamp(s, 1.0, 64.0));
  }
  if (!BuildGeneratorRamp(state, 1)) return 0;

  const double M = static_cast<double>(state->rampLength) - 1.0;
  g->M = M;
  if (M <= 0.0) return 1;
  const double t = geometry->angle * 3.141592654 / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  const double M2 = M * M;
  // The rotated ellipse's coefficients, scaled by M*M so that the root of the form is directly a
  // ramp index. At angle 0 with M = 100 and radii 10 and 20, A = 100, C = 25 and B = 0.
  g->A = M2 * (c * c / (r0 * r0) + s * s / (r1 * r1));
  g->C = M2 * (s * s / (r0 * r0) + c * c / (r1 * r1));
  g->B = 2.0 * M2 * s * c * (1.0 / (r0 * r0) - 1.0 / (r1 * r1));
  // Positive in exact arithmetic, but rounding can cancel it for very thin ellipses; the fixed
  // extent then replaces a division by zero or the root of a negative number.
  const double det = 4.0 * g->A * g->C - g->B * g->B;
  g->halfWidth = det > 0.0 ? std::min(std::floor(M * std::sqrt(4.0 * g->C / det)), 60000.0) : 60000.0;
  g->halfHeight = det > 0.0 ? std::min(std::floor(M * std::sqrt(4.0 * g->A / det)), 60000.0) : 60000.0;
  return 1;
}

// ---------------------------------------------------------------------------
// Conical.

const uint16_t* RasterConicalAtanTable() {
  // A function-local static: its first use builds it exactly once, and
  // concurrent first uses wait for that.
  static const std::array<uint16_t, 2049> table = [] {
    std::array<uint16_t, 2049> t{};
    for (int i = 0; i <= 2048; ++i) {
      // The factor is slightly below 11520 / pi, so the last entry, for 45 degrees, truncates to
      // 2879 and not 2880.
      t[i] = static_cast<uint16_t>(std::trunc(std::atan(i / 2048.0) * 3666.929888358467));
    }
    return t;
  }();
  return table.data();
}

namespace {

constexpr int32_t kFullCircle = 23040;  // 1/64 degree

struct ConicalFields {
  const uint16_t* atanTable;
  // The extra entry is needed because AngleOf can return kFullCircle itself: just below the
  // positive x axis a0 is 0 and the result is 23040 - 0.
  uint16_t* angles;  // ramp index by angle, kFullCircle + 1 entries
  int32_t step;      // angle units per ramp entry
};

// The angle of (dx, dy) in 1/64 degree, counter-clockwise from the positive
// x axis, by the arc tangent table; the origin reads as straight down.
inline int32_t AngleOf(const uint16_t* atanTable, int64_t dx, int64_t dy) {
  if (dx == 0) return dy > 0 ? 5760 : 17280;
  const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
  // Dividing the smaller side by the larger keeps the table index within 0 to 2048; steeper
  // directions use the complement to 90 degrees. For (1, 2), entry 1024 is 1700, giving 4060,
  // about 63.4 degrees. The returns below then place the angle in its quadrant.
  const int32_t a0 = ay <= ax ? atanTable[(ay * 2048) / ax] : 5760 - atanTable[(ax * 2048) / ay];
  if (dy >= 0) return dx > 0 ? a0 : 11520 - a0;
  return dx < 0 ? 11520 + a0 : kFullCircle - a0;
}

// The conical setup installs no row callback, so the row comes from state->currentY, which must be
// current before each span.
void ConicalSpan(RasterFountainState* state, int32_t x, int32_t count) {
  const auto* g = static_cast<const ConicalFields*>(state->generator);
  uint16_t* out = state->indexBuffer;
  const int64_t rowDy = int64_t{state->currentY} - state->centerY;
  for (int32_t i = 0; i < count; ++i) {
    out[i] = g->angles[AngleOf(g->atanTable, int64_t{x} + i - state->centerX, rowDy)];
  }
}

// Writes finished pixels to pixelRow instead of indices, averaging the ramp entries over the angle
// each pixel covers. The centre pixel covers the full circle.
void ConicalSpanAA(RasterFountainState* state, int32_t x, int32_t count) {
  const auto* g = static_cast<const ConicalFields*>(state->generator);
  const RampEntry* ramp = state->ramp;
  const int32_t bpp = state->bytesPerPixel;
  uint8_t* out = state->pixelRow;
  const int64_t dy = int64_t{state->currentY} - state->centerY;
  for (int32_t i = 0; i < count; ++i, out += bpp) {
    const int64_t dx = int64_t{x} + i - state->centerX;
    int32_t start = 0, range = kFullCircle;
    if (dx != 0 || dy != 0) {
      // The pixel's corners on doubled coordinates; its angular range runs
      // between the two outermost ones.
      const int32_t centre = AngleOf(g->atanTable, 2 * dx, 2 * dy);
      int32_t lo = 0, hi = 0;
      for (int corner = 0; corner < 4; ++corner) {
        const int64_t cxp = 2 * dx + ((corner & 1) ? 1 : -1);
        const int64_t cyp = 2 * dy + ((corner & 2) ? 1 : -1);
        int32_t rel = AngleOf(g->atanTable, cxp, cyp) - centre;
        // Brings the difference into half a turn either way, so that a pixel across the zero angle
        // keeps a narrow range: centre 10 and corner 23030 give -20, not 23020.
        if (rel > kFullCircle / 2) rel -= kFullCircle;
        if (rel < -kFullCircle / 2) rel += kFullCircle;
        lo = std::min(lo, rel);
        hi = std::max(hi, rel);
      }
      start = ((centre + lo) % kFullCircle + kFullCircle) % kFullCircle;
      range = hi - lo;
    }
    const uint16_t first = g->angles[start];
    const uint16_t lastIndex = g->angles[(start + range) % kFullCircle];
    if (range < 32 && first == lastIndex) {
      StoreRampPixel(state->pixelKind, ramp[first], out);
      continue;
    }
    int32_t samples, stride16 = 0, stride = 1;
    // Narrow ranges are sampled at each angle unit, middling ones at 16 even offsets, wide ones
    // once per ramp step. With step 90, a range of 200 takes offsets 0, 12, 25 up to 187, and a
    // range of 1000 takes 11 samples 90 apart.
    if (range < 32) {
      samples = std::max(range, 1);
    } else if (range < 4 * g->step) {
      samples = 16;
      stride16 = range;
    } else {
      samples = range / g->step;
      stride = g->step;
    }
    uint64_t sum[4] = {0, 0, 0, 0};
    for (int32_t k = 0; k < samples; ++k) {
      const int32_t offset = stride16 ? (k * stride16) / 16 : k * stride;
      const RampEntry& e = ramp[g->angles[(start + offset) % kFullCircle]];
      for (int l = 0; l < 4; ++l) sum[l] += e.lane[l];
    }
    RampEntry mean;
    for (int l = 0; l < 4; ++l) mean.lane[l] = static_cast<uint16_t>(sum[l] / samples);
    StoreRampPixel(state->pixelKind, mean, out);
  }
}

// Only the angle table belongs to the generator; atanTable points to the static table shared by
// the process and must not be freed.
void ConicalFree(RasterFountainState* state) {
  auto* g = static_cast<ConicalFields*>(state->generator);
  if (g != nullptr) delete[] g->angles;
  FreeGenerator(state);
}

}  // namespace

int ConicalFountainSetup(RasterFountainState* state) {
  auto* g = static_cast<ConicalFields*>(RipCalloc(1, sizeof(ConicalFields)));
  if (g == nullptr) return 0;
  state->generator = g;
  state->freeGenerator = ConicalFree;
  g->atanTable = RasterConicalAtanTable();
  g->angles = RipNewArray<uint16_t>(kFullCircle + 1);
  if (g->angles == nullptr) return 0;
  state->subSamples = 1;
  if (!BuildGeneratorRamp(state, 0)) return 0;
  const uint64_t len = state->rampLength;

  int32_t a0;
  const auto* geometry = static_cast<const FountainGeometry*>(state->geometry);
  // A shape fill's own angle takes precedence over the state's; both become 1/64 degree units, so
  // 45 degrees is 2880.
  if (geometry != nullptr) {
    const double a = std::isfinite(geometry->angle) ? std::fmod(geometry->angle, 360.0) : 0.0;
    a0 = a > 0.0 ? static_cast<int32_t>(std::min(std::trunc(a * 64.0), 23039.0)) : 0;
  } else {
    a0 = state->angle * 64;
  }
  // Fills both half turns from a0 as mirror images, each angle once: index 0 at a0, len - 1
  // opposite. Adding 5760 rounds to nearest, and i = 11519 gives exactly len - 1.
  for (int32_t i = 0; i < kFullCircle / 2; ++i) {
    const auto v = static_cast<uint16_t>(((len - 1) * static_cast<uint64_t>(i) + 5760) / 11519);
    g->angles[(a0 + i) % kFullCircle] = v;
    g->angles[((a0 - 1 - i) % kFullCircle + kFullCircle) % kFullCircle] = v;
  }
  // Makes an angle of a full turn read the same as angle 0.
  g->angles[kFullCircle] = g->angles[0];
  if (state->antialias) {
    state->useIndexBuffer = 0;
    // A ramp longer than the circle's 23040 units would give 0, and ConicalSpanAA divides by step;
    // 256 entries give 90.
    g->step = std::max<int32_t>(kFullCircle / static_cast<int32_t>(std::min<uint64_t>(len, 65536)), 1);
    state->span = ConicalSpanAA;
  } else {
    state->span = ConicalSpan;
  }
  return 1;
}

}  // namespace fills
