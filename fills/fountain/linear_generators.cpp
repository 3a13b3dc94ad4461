// Linear fountains: the plain one across the area at the fill mode's angle,
// and the sub-pixel one of a shape fill, whose ramp runs over a band of a
// given length through the centre and whose tiles beyond the band become
// solid-colour tiles.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/tiles/tile_grid.h"
#include "fills/fountain/fountain_generators.h"

namespace fills {

uint32_t LinearAASubsamples(double angle) {
  if (!std::isfinite(angle)) return 1;
  double a = std::fmod(angle, 360.0);
  if (a < 0) a += 360.0;
  while (a >= 90.0) a -= 90.0;
  if (a == 0.0 || a == 45.0) return 1;
  if (a < 45.0) {
    a = 90.0 - a;
  } else if (a < 67.5) {
    a = 135.0 - a;
  }
  const double t = std::fabs(std::tan(a * kFountainRadiansPerDegree));
  if (t >= 64.0) return 64;
  return std::max<uint32_t>(static_cast<uint32_t>(std::ceil(t)), 2);
}

namespace {

inline uint16_t ClampIndex(double v, uint32_t len) {
  if (!(v > 0.0)) return 0;
  const double last = static_cast<double>(len - 1);
  return static_cast<uint16_t>(v >= last ? last : v);
}

// ---------------------------------------------------------------------------
// Plain linear.

struct LinearFields {
  double dx;
  double dy;
  double start;
  int64_t dxFixed;   // dx in 32.32 fixed point
  int64_t rowFixed;  // the row value in 32.32 fixed point
  int32_t left;
  int32_t y0;
};

constexpr double kFixedOne = 4294967296.0;

// Values stay far inside the 64-bit range: |value| < 2^30 pixels times a
// ramp of at most 2^16 entries.
int64_t ToFixed(double v) {
  return static_cast<int64_t>(std::clamp(v, -1e12, 1e12) * kFixedOne);
}

void LinearRow(RasterFountainState* state, int32_t y) {
  auto* g = static_cast<LinearFields*>(state->generator);
  g->rowFixed = ToFixed(std::fabs(static_cast<double>(g->y0) - y) * g->dy + g->start);
}

// The value of pixel x is the row value plus dx times the distance from the
// area's left edge, in fixed point from x itself, so that every tiling and
// every span split gives the same index.
void LinearSpan(RasterFountainState* state, int32_t x, int32_t count) {
  const auto* g = static_cast<const LinearFields*>(state->generator);
  uint16_t* out = state->indexBuffer;
  const int64_t last = int64_t{state->rampLength} - 1;
  int64_t v = g->rowFixed + g->dxFixed * (int64_t{x} - g->left);
  const int64_t dx = g->dxFixed;
  for (int32_t i = 0; i < count; ++i, v += dx) {
    const int64_t index = v < 0 ? 0 : v >> 32;
    out[i] = static_cast<uint16_t>(index > last ? last : index);
  }
}

void FreeGenerator(RasterFountainState* state) {
  std::free(state->generator);
  state->generator = nullptr;
}

}  // namespace

int LinearFountainSetup(RasterFountainState* state) {
  auto* g = static_cast<LinearFields*>(RipCalloc(1, sizeof(LinearFields)));
  if (g == nullptr) return 0;
  state->generator = g;
  state->rowStart = LinearRow;
  state->span = LinearSpan;
  state->freeGenerator = FreeGenerator;

  const int a = state->angle;
  const double W = state->areaWidth, H = state->areaHeight;
  const bool axis = a % 90 == 0;
  double L;
  if (a == 0 || a == 180) {
    L = W;
  } else if (a == 90 || a == 270) {
    L = H;
  } else if ((a > 0 && a < 90) || (a > 180 && a < 270)) {
    const double t = (90 - a % 90) * kFountainRadiansPerDegree;
    L = std::trunc((H + std::tan(t) * W) * std::sin(a * kFountainRadiansPerDegree));
  } else {
    const double t = (a % 90) * kFountainRadiansPerDegree;
    L = std::trunc((H + std::tan(t) * W) * std::cos(t));
  }
  if (L == 0.0) L = 1.0;
  state->axisLength = static_cast<uint32_t>(std::min(std::fabs(L), 4294967295.0));
  state->subSamples =
      !axis && state->antialias ? LinearAASubsamples(static_cast<double>(a) + 90.0) : 1;
  if (!BuildGeneratorRamp(state, 0)) return 0;

  const double len = state->rampLength;
  const double rad = a * kFountainRadiansPerDegree;
  double base = 0.0;
  g->y0 = state->area.bottom;
  if (a == 0) {
    g->dx = len / W;
  } else if (a == 90) {
    g->dy = len / H;
  } else if (a == 180) {
    base = len;
    g->dx = -len / W;
  } else if (a == 270) {
    base = len;
    g->dy = -len / H;
  } else if (a < 90) {
    g->dx = std::cos(rad) * len / L;
    g->dy = std::sin(rad) * len / L;
  } else if (a > 180 && a < 270) {
    base = len;
    g->dx = -std::cos(rad) * len / L;
    g->dy = -std::sin(rad) * len / L;
  } else if (a < 180) {
    const double t = (a - 90) * kFountainRadiansPerDegree;
    base = len;
    g->dx = -std::sin(t) * len / L;
    g->dy = -std::cos(t) * len / L;
    g->y0 = state->area.top;
  } else {
    const double t = (a - 270) * kFountainRadiansPerDegree;
    g->dx = std::sin(t) * len / L;
    g->dy = std::cos(t) * len / L;
    g->y0 = state->area.top;
  }
  g->start = base + (g->dx + g->dy) / 2.0;
  if (state->antialias && state->subSamples >= 2) {
    const double half = state->subSamples / 2;
    g->start += base == 0.0 ? half : -half;
  }
  g->left = state->area.left;
  g->dxFixed = ToFixed(g->dx);
  // Along the rows nothing changes: the driver may copy a row's pixels.
  state->rowInvariant = g->dy == 0.0 ? 1 : 0;
  return 1;
}

// ---------------------------------------------------------------------------
// Sub-pixel linear.

namespace {

struct SubpixelFields {
  double k;       // ramp indices per pixel along the axis
  double dx;      // ramp indices per pixel along a row
  double tanT;    // of the angle
  double width;   // the band's horizontal width
  double length;  // the axis length, at least 1
  int32_t rows;   // of the per-row buffer
  int32_t bandRows;
  bool cosPositive;
  bool vertical;
  bool up;  // the vertical form at 90 degrees (else 270)
  // Current row.
  double bandStart;
  int64_t firstInside;  // columns of the band within the tile
  int64_t lastInside;
  uint16_t rowIndex;  // the vertical form's index of the row
};

struct Band {
  double start;
  double end;
};

Band RowBand(const SubpixelFields* g, const RasterFountainState* state, int32_t y) {
  const double x0 = state->centerX - (static_cast<double>(y) - state->centerY) * g->tanT;
  return g->cosPositive ? Band{x0, x0 + g->width} : Band{x0 - g->width, x0};
}

uint16_t VerticalIndex(const SubpixelFields* g, const RasterFountainState* state, int32_t y) {
  const uint32_t len = state->rampLength;
  const double D = std::trunc(g->length);
  const double cy = state->centerY;
  const uint16_t last = static_cast<uint16_t>(len - 1);
  if (g->up) {
    if (y < cy) return 0;
    if (y > cy + D) return last;
    return ClampIndex((y - cy) * g->k, len);
  }
  if (y < cy - D) return last;
  if (y > cy) return 0;
  return ClampIndex((len - 1) + (y - (cy - D)) * -g->k, len);
}

int SubpixelLinearTileStart(RasterFountainState* state, int32_t, int32_t, int32_t) {
  auto* g = static_cast<SubpixelFields*>(state->generator);
  const RECT& r = state->tileRect;
  const bool whole = state->plain && state->tile != nullptr && CoversTile(r, state->tile);
  if (!whole) return 1;
  const uint16_t last = static_cast<uint16_t>(state->rampLength - 1);
  // The band's column range over the tile's rows: a tile wholly on one side
  // takes one index everywhere.
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (int32_t y = r.bottom; y <= r.top; ++y) {
    const Band b = RowBand(g, state, y);
    lo = std::min(lo, b.start);
    hi = std::max(hi, b.end);
  }
  int side = 0;  // -1 left of the band, 1 right of it
  if (r.right < lo) side = -1;
  if (r.left > hi) side = 1;
  if (side == 0) return 1;
  const unsigned index = (side < 0) == g->cosPositive ? 0u : last;
  if (SolidTileFromRamp(state, index)) {
    state->solidTileDone = 1;
    return 0;
  }
  return 1;
}

void SubpixelLinearRow(RasterFountainState* state, int32_t y) {
  auto* g = static_cast<SubpixelFields*>(state->generator);
  const Band b = RowBand(g, state, y);
  g->bandStart = b.start;
  // Clamped to just beyond the tile in doubles: the band's ends may lie far
  // outside the 32-bit range near 90 and 270 degrees.
  const double left = state->tileRect.left - 1.0, right = state->tileRect.right + 1.0;
  g->firstInside = static_cast<int64_t>(std::clamp(std::ceil(b.start), left, right));
  g->lastInside = static_cast<int64_t>(std::clamp(std::floor(b.end), left, right));
}

void SubpixelLinearSpan(RasterFountainState* state, int32_t x, int32_t count) {
  const auto* g = static_cast<const SubpixelFields*>(state->generator);
  uint16_t* out = state->indexBuffer;
  const uint32_t len = state->rampLength;
  const uint16_t last = static_cast<uint16_t>(len - 1);
  const uint16_t before = g->cosPositive ? 0 : last;
  const uint16_t after = g->cosPositive ? last : 0;
  const double add = g->cosPositive ? 0.0 : static_cast<double>(len - 1);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t px = int64_t{x} + i;
    if (px < g->firstInside) {
      out[i] = before;
    } else if (px > g->lastInside) {
      out[i] = after;
    } else {
      out[i] = ClampIndex(std::trunc((static_cast<double>(px) - g->bandStart) * g->dx) + add, len);
    }
  }
}

int VerticalLinearTileStart(RasterFountainState* state, int32_t, int32_t, int32_t) {
  auto* g = static_cast<SubpixelFields*>(state->generator);
  const RECT& r = state->tileRect;
  if (!state->plain || state->tile == nullptr || !CoversTile(r, state->tile)) return 1;
  const double D = std::trunc(g->length);
  const double cy = state->centerY;
  const double bandBottom = g->up ? cy : cy - D, bandTop = g->up ? cy + D : cy;
  int side = 0;  // -1 below the band, 1 above it
  if (r.top < bandBottom) side = -1;
  if (r.bottom > bandTop) side = 1;
  if (side == 0) return 1;
  const unsigned last = state->rampLength - 1;
  const unsigned index = (side < 0) == g->up ? 0u : last;
  if (SolidTileFromRamp(state, index)) {
    state->solidTileDone = 1;
    return 0;
  }
  return 1;
}

void VerticalLinearRow(RasterFountainState* state, int32_t y) {
  auto* g = static_cast<SubpixelFields*>(state->generator);
  g->rowIndex = VerticalIndex(g, state, y);
}

void VerticalLinearSpan(RasterFountainState* state, int32_t, int32_t count) {
  const auto* g = static_cast<const SubpixelFields*>(state->generator);
  std::fill(state->indexBuffer, state->indexBuffer + count, g->rowIndex);
}

}  // namespace

int SubpixelLinearSetup(RasterFountainState* state) {
  auto* geometry = static_cast<FountainGeometry*>(state->geometry);
  if (geometry == nullptr || !std::isfinite(geometry->first) || !std::isfinite(geometry->angle)) {
    return 0;
  }
  auto* g = static_cast<SubpixelFields*>(RipCalloc(1, sizeof(SubpixelFields)));
  if (g == nullptr) return 0;
  state->generator = g;
  state->freeGenerator = FreeGenerator;

  // Lengths beyond 2^30 pixels change nothing a 32-bit image can show.
  const double D = std::clamp(geometry->first, 1.0, 1073741824.0);
  double theta = std::fmod(geometry->angle, 360.0);
  if (theta < 0) theta += 360.0;
  if (theta >= 360.0) theta = 0.0;
  geometry->angle = theta;
  g->length = D;
  state->axisLength = static_cast<uint32_t>(std::min(std::trunc(D), 65536.0));
  state->subSamples = state->antialias ? LinearAASubsamples(theta + 90.0) : 1;
  if (!BuildGeneratorRamp(state, 0)) return 0;
  g->k = (state->rampLength - 1) / D;

  if (theta == 90.0 || theta == 270.0) {
    g->vertical = true;
    g->up = theta == 90.0;
    state->tileStart = VerticalLinearTileStart;
    state->rowStart = VerticalLinearRow;
    state->span = VerticalLinearSpan;
    return 1;
  }
  const double rad = theta * kFountainRadiansPerDegree;
  const double c = std::cos(rad);
  g->cosPositive = c > 0;
  g->tanT = std::tan(rad);
  g->width = std::fabs(D / c);
  g->dx = c * g->k;
  state->tileStart = SubpixelLinearTileStart;
  state->rowStart = SubpixelLinearRow;
  state->span = SubpixelLinearSpan;
  return 1;
}

}  // namespace fills
