// Square and rectangle fountains (rectangular iso-lines from a column and a
// row profile) and the rotated square of a shape fill.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "fills/fountain/fountain_generators.h"

namespace fills {

namespace {

// Shared by the square and rectangle fountains. Each profile holds ramp indices along one axis, so
// a pixel costs a lookup and a choice between its column's value and its row's.
struct ProfileFields {
  uint16_t* columns;  // index by x - fill left
  uint16_t* rows;     // index by y - fill bottom
  int32_t fillLeft;
  int32_t fillBottom;
  // Square: the extents of the centre from the area's edges.
  int64_t leftExtent, rightExtent, bottomExtent, topExtent;
  // Rectangle: the half-extents.
  int64_t hx, hy;
  // Current row: the columns that take the row profile, and its value.
  int64_t rowFirst;
  // The range may be empty, with `rowFirst` above `rowLast`; SquareSpan then takes the column
  // profile for the whole row.
  int64_t rowLast;
  uint16_t rowValue;
};

inline uint16_t ClampToRamp(int64_t v, uint32_t len) {
  // With a length of 256, -3 gives 0 and 256 gives 255. The length must be at least 1 for the
  // range to be valid.
  return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, int64_t{len} - 1));
}

void SquareRow(RasterFountainState* state, int32_t y) {
  auto* g = static_cast<ProfileFields*>(state->generator);
  const RECT& area = state->area;
  const int64_t cx = state->centerX, cy = state->centerY;
  // An extent is 0 when the centre lies on or beyond that edge; 1 keeps the divisions below
  // defined.
  const int64_t top = std::max<int64_t>(g->topExtent, 1);
  const int64_t bottom = std::max<int64_t>(g->bottomExtent, 1);
  // Finds where the row crosses the lines from the area's corners to the centre. For an area of 0
  // to 99 both ways with centre 50, 50, row 75 gives 0 + 24 * 50 / 49 = 24 and 50 + 25 * 49 / 49 =
  // 75, so the columns between them take the row's value.
  if (y > cy) {
    g->rowFirst = area.left + (int64_t{area.top} - y) * g->leftExtent / top;
    g->rowLast = cx + (y - cy) * g->rightExtent / top;
  } else {
    g->rowFirst = area.left + (int64_t{y} - area.bottom) * g->leftExtent / bottom;
    g->rowLast = cx + (cy - y) * g->rightExtent / bottom;
  }
  g->rowValue = g->rows[y - g->fillBottom];
}

void RectangleRow(RasterFountainState* state, int32_t y) {
  auto* g = static_cast<ProfileFields*>(state->generator);
  const int64_t dy = int64_t{y} - state->centerY;
  // The row's range widens with its distance from the centre, in the ratio of the half-extents:
  // with `hx` 100, `hy` 50 and a row 10 away, it reaches 20 columns to each side. HalfExtent keeps
  // the divisor at 1 or more.
  const int64_t d = (dy < 0 ? -dy : dy) * g->hx / g->hy;
  g->rowFirst = state->centerX - d;
  g->rowLast = state->centerX + d;
  g->rowValue = g->rows[y - g->fillBottom];
}

void SquareSpan(RasterFountainState* state, int32_t x, int32_t count) {
  const auto* g = static_cast<const ProfileFields*>(state->generator);
  uint16_t* out = state->indexBuffer;
  // The profile starts at the fill rectangle's left edge, so the span must lie within that
  // rectangle.
  const uint16_t* columns = g->columns + (x - g->fillLeft);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t px = int64_t{x} + i;
    if (px < g->rowFirst || px > g->rowLast) {
      out[i] = columns[i];
    } else if (px > g->rowFirst && px < g->rowLast) {
      out[i] = g->rowValue;
    } else {
      // On the dividing line itself both profiles apply, and the lower index wins.
      out[i] = std::min(columns[i], g->rowValue);
    }
  }
}

void SquareFree(RasterFountainState* state) {
  auto* g = static_cast<ProfileFields*>(state->generator);
  // The arrays may still be null if NewProfiles failed half way, which delete[] accepts. They come
  // from an array allocator and the block itself from RipCalloc, hence the two ways of freeing.
  if (g != nullptr) {
    delete[] g->columns;
    delete[] g->rows;
  }
  std::free(state->generator);
  state->generator = nullptr;
}

// Allocates the profiles over the fill rectangle.
ProfileFields* NewProfiles(RasterFountainState* state) {
  auto* g = static_cast<ProfileFields*>(RipCalloc(1, sizeof(ProfileFields)));
  if (g == nullptr) return nullptr;
  // The block and its free function are put in the state before the arrays are allocated, so a
  // later failure is cleaned up by the caller through `freeGenerator`.
  state->generator = g;
  state->freeGenerator = SquareFree;
  state->span = SquareSpan;
  g->fillLeft = state->fillRect.left;
  g->fillBottom = state->fillRect.bottom;
  g->columns = RipNewArray<uint16_t>(static_cast<size_t>(RectWidth(state->fillRect)));
  if (g->columns == nullptr) return nullptr;
  g->rows = RipNewArray<uint16_t>(static_cast<size_t>(RectHeight(state->fillRect)));
  if (g->rows == nullptr) return nullptr;
  return g;
}

// The extents of an offset `o` of the centre within an extent `E`: from the
// low edge and from the high edge.
void Extents(int64_t o, int64_t E, int64_t* low, int64_t* high) {
  // For an extent of 100, a centre at 30 gives 30 and 69, one at -20 gives 0 and 120, and one at
  // 100 gives 100 and 0.
  if (o < 0) {
    *low = 0;
    *high = E - o;
  } else if (o >= E) {
    *low = o;
    *high = 0;
  } else {
    *low = o;
    *high = E - o - 1;
  }
}

// A square profile: distance from the nearer edge, scaled by the extent on
// the centre's side.
inline uint16_t SquareProfile(int64_t p, int64_t o, int64_t E, int64_t low, int64_t high,
                              uint32_t len) {
  // The added 1 avoids a division by zero and keeps a centre inside the area below the ramp's
  // length. With extent 100, centre 50 and length 256, position 0 gives 0, 50 gives 50 * 256 / 51
  // = 250 and 51 gives 48 * 256 / 50 = 245.
  return ClampToRamp(p <= o ? p * len / (low + 1) : (E - p - 1) * len / (high + 1), len);
}

// A rectangle profile: distance from the centre against the half-extent.
inline uint16_t RectangleProfile(int64_t p, int64_t o, int64_t h, uint32_t len) {
  const int64_t d = p > o ? p - o : o - p;
  // Highest at the centre and 0 from the half-extent outwards: with h 100 and length 256, distance
  // 0 gives 253 and distance 100 gives 0. Larger distances turn negative and are clamped.
  return ClampToRamp((h - d) * len / (h + 1), len);
}

int64_t HalfExtent(int64_t o, int64_t E) {
  // The distance from the centre to the farther edge. For an extent of 100, a centre at 30 gives
  // 69, at 70 gives 70 and at -20 gives 120.
  int64_t h;
  if (o < 0) {
    h = E - o;
  } else if (o < E / 2) {
    h = E - o - 1;
  } else {
    h = o;
  }
  return std::max<int64_t>(h, 1);
}

}  // namespace

int SquareFountainSetup(RasterFountainState* state) {
  ProfileFields* g = NewProfiles(state);
  if (g == nullptr) return 0;
  state->rowStart = SquareRow;
  const int64_t W = state->areaWidth, H = state->areaHeight;
  const int64_t cxo = int64_t{state->centerX} - state->area.left;
  const int64_t cyo = int64_t{state->centerY} - state->area.bottom;
  Extents(cxo, W, &g->leftExtent, &g->rightExtent);
  Extents(cyo, H, &g->bottomExtent, &g->topExtent);
  // The profiles below are scaled by the ramp's length, so the ramp has to be built first.
  if (!BuildGeneratorRamp(state, 0)) return 0;
  const uint32_t len = state->rampLength;
  const RECT& f = state->fillRect;
  // A 64-bit counter lets the inclusive loop end even when the right edge is the largest 32-bit
  // value. Positions are taken from the area's edge, not the fill's, so clipping does not shift
  // the pattern.
  for (int64_t x = f.left; x <= f.right; ++x) {
    g->columns[x - f.left] =
        SquareProfile(x - state->area.left, cxo, W, g->leftExtent, g->rightExtent, len);
  }
  for (int64_t y = f.bottom; y <= f.top; ++y) {
    g->rows[y - f.bottom] =
        SquareProfile(y - state->area.bottom, cyo, H, g->bottomExtent, g->topExtent, len);
  }
  return 1;
}

int RectangleFountainSetup(RasterFountainState* state) {
  ProfileFields* g = NewProfiles(state);
  if (g == nullptr) return 0;
  state->rowStart = RectangleRow;
  const int64_t W = state->areaWidth, H = state->areaHeight;
  const int64_t cxo = int64_t{state->centerX} - state->area.left;
  const int64_t cyo = int64_t{state->centerY} - state->area.bottom;
  // Each axis has a single half-extent used on both sides of the centre, unlike the square
  // fountain, whose two sides are scaled separately.
  g->hx = HalfExtent(cxo, W);
  g->hy = HalfExtent(cyo, H);
  if (!BuildGeneratorRamp(state, 0)) return 0;
  const uint32_t len = state->rampLength;
  const RECT& f = state->fillRect;
  for (int64_t x = f.left; x <= f.right; ++x) {
    g->columns[x - f.left] = RectangleProfile(x - state->area.left, cxo, g->hx, len);
  }
  for (int64_t y = f.bottom; y <= f.top; ++y) {
    g->rows[y - f.bottom] = RectangleProfile(y - state->area.bottom, cyo, g->hy, len);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Rotated square.

namespace {

// Fixed for the whole fill except `dy`, which RotatedSquareRow sets before the spans of each row.
// `d0` and `d1` are divisors, so RotatedSquareSetup keeps them at 1 or more.
struct RotatedFields {
  double c, s;    // of the rotation
  double d0, d1;  // half-sizes along the rotated x and y axes
  double last;    // ramp length - 1
  bool unrotated;
  double dy;  // current row
};

void RotatedSquareRow(RasterFountainState* state, int32_t y) {
  auto* g = static_cast<RotatedFields*>(state->generator);
  g->dy = static_cast<double>(y) - state->centerY;
}

// Index 0 outside the rectangle; inside, the ramp's last index times the
// distance to the nearest side over the half-size along that side's normal.
void RotatedSquareSpan(RasterFountainState* state, int32_t x, int32_t count) {
  const auto* g = static_cast<const RotatedFields*>(state->generator);
  uint16_t* out = state->indexBuffer;
  for (int32_t i = 0; i < count; ++i) {
    const double dx = static_cast<double>(int64_t{x} + i - state->centerX);
    // Turns the pixel's offset from the centre into the rectangle's own axes; the absolute values
    // fold the four quadrants into one.
    const double u = std::fabs(dx * g->c + g->dy * g->s);
    const double v = std::fabs(g->dy * g->c - dx * g->s);
    if (u > g->d0 || v > g->d1) {
      out[i] = 0;
      continue;
    }
    const double iu = std::trunc((g->d0 - u) * g->last / g->d0);
    // The unrotated form rounds the other way. With `d1` 100, `last` 255 and v 10 it gives 255 -
    // 25 = 230, while the rotated form cuts 229.5 to 229.
    const double iv = g->unrotated ? g->last - std::trunc(v * g->last / g->d1)
                                   : std::trunc((g->d1 - v) * g->last / g->d1);
    out[i] = static_cast<uint16_t>(std::clamp(std::min(iu, iv), 0.0, g->last));
  }
}

}  // namespace

int RotatedSquareSetup(RasterFountainState* state) {
  const auto* geometry = static_cast<const FountainGeometry*>(state->geometry);
  // Infinite or undefined sizes and angles are refused before they can reach the angle reduction
  // or the index arithmetic.
  if (geometry == nullptr || !std::isfinite(geometry->first) ||
      !std::isfinite(geometry->second) || !std::isfinite(geometry->angle)) {
    return 0;
  }
  auto* g = static_cast<RotatedFields*>(RipCalloc(1, sizeof(RotatedFields)));
  if (g == nullptr) return 0;
  state->generator = g;
  state->rowStart = RotatedSquareRow;
  state->span = RotatedSquareSpan;
  state->freeGenerator = [](RasterFountainState* s) {
    std::free(s->generator);
    s->generator = nullptr;
  };

  double d0 = geometry->first, d1 = geometry->second;
  // A rectangle looks the same after half a turn, so the angle is brought below 180 and then below
  // 90. For example, -30 becomes 330, then 150, then 60 with the half-sizes exchanged.
  double theta = std::fmod(geometry->angle, 360.0);
  if (theta < 0) theta += 360.0;
  if (theta >= 180.0) theta -= 180.0;
  // Each quarter turn exchanges the half-sizes.
  while (theta >= 90.0) {
    theta -= 90.0;
    std::swap(d0, d1);
  }
  if (theta < 0) theta = 0;
  d0 = std::clamp(d0, 1.0, 1073741824.0);
  d1 = std::clamp(d1, 1.0, 1073741824.0);
  // The longer half-size in whole pixels, held between 1 and 65536: half-sizes 120.7 and 80 give
  // 120. It is set before BuildGeneratorRamp is called with the state.
  state->axisLength =
      static_cast<uint32_t>(std::max(std::min(std::trunc(std::max(d0, d1)), 65536.0), 1.0));
  if (state->antialias) {
    // The sides run in two directions at right angles, and the larger sample count of the two is
    // taken.
    state->subSamples = std::max(LinearAASubsamples(theta + 90.0), LinearAASubsamples(theta));
  }
  if (!BuildGeneratorRamp(state, 0)) return 0;
  const double rad = theta * kFountainRadiansPerDegree;
  g->c = std::cos(rad);
  g->s = std::sin(rad);
  g->d0 = d0;
  g->d1 = d1;
  g->last = static_cast<double>(state->rampLength) - 1.0;
  // Exact comparison works for whole quarter turns, since 90, 180 and 270 reduce to exactly 0
  // above.
  g->unrotated = theta == 0.0;
  return 1;
}

}  // namespace fills
