// The affine distortion driver: path choice, exact turns, and the general
// path that scans the mapped outline into row spans and fills each span by
// inverse mapping.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/progress/progress.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/transform.h"
#include "qmkrip/blit.h"
#include "qmkrip/colormap.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "transform/affine/affine_internal.h"

namespace affine {

namespace {

// Positions of a row stay below this magnitude (18.14), so stepping them
// across any destination cannot overflow 64 bits.
constexpr double kPositionLimit = 4611686018427387904.0;  // 2^62

// The cast is only defined while the result fits in 64 bits, so callers pass values that were
// limited by Tame or range-checked first.
inline int64_t FloorToInt64(double v) { return static_cast<int64_t>(std::floor(v)); }
inline int64_t CeilToInt64(double v) { return static_cast<int64_t>(std::ceil(v)); }

// Marks column v in row r (which lies in the table's rows).
inline void Mark(PolygonSpanTable* t, int64_t r, int64_t v) {
  // Rows are stored bottom first, hence the index r - bottom. Each end is clamped on its own: in a
  // table of columns 0 to 9 an unmarked span is {10, -1}, a mark at 4 makes it {4, 4}, and a mark
  // at 50 on an unmarked span gives {10, 9}, which still has min above max.
  PolygonSpanTable::Span& s = t->rows[r - t->bottom];
  const int64_t lo = std::max<int64_t>(t->left, std::min<int64_t>(s.min, v));
  const int64_t hi = std::min<int64_t>(t->right, std::max<int64_t>(s.max, v));
  s.min = static_cast<int32_t>(lo);
  s.max = static_cast<int32_t>(hi);
}

// Widens the touched row range to take in r, clamped to the table's rows. From the empty start
// (ymin = top + 1, ymax = bottom - 1) an outline wholly above the rectangle ends with ymin = top +
// 1 and ymax = top, which still reads as no rows.
inline void TakeRow(PolygonSpanTable* t, int64_t r) {
  t->ymin = static_cast<int32_t>(std::max<int64_t>(t->bottom, std::min<int64_t>(t->ymin, r)));
  t->ymax = static_cast<int32_t>(std::min<int64_t>(t->top, std::max<int64_t>(t->ymax, r)));
}

// Limits a double to a range where floor and ceil convert to int64 safely;
// the span table clamps every mark to its rectangle anyway.
inline double Tame(double v) { return std::clamp(v, -1e15, 1e15); }

}  // namespace

bool ToFixed(double v, int64_t* out) {
  // Adding a half before the truncation rounds values that are not negative to the nearest step,
  // so 0.25 becomes 4096.5 and then 4096. Below zero the truncation goes upward: -1.0 becomes
  // -16383.5 and then -16383.
  const double s = v * 16384.0 + 0.5;
  // This has to come before the cast, because converting a double outside the int64 range is
  // undefined. On false, out is left unwritten.
  if (!std::isfinite(s) || std::fabs(s) >= kPositionLimit) return false;
  *out = static_cast<int64_t>(s);  // truncation toward zero
  return true;
}

void MapRectCorners(MATRIX::Point out[4], const RECT& r, const MATRIX& m, double offset) {
  // RECT bounds are inclusive, so the outer edge lies one past right and top: columns 0 to 9 span
  // 0 to 10, or -0.5 to 10.5 with an offset of 0.5. The arithmetic is done in double, so a bound
  // of INT32_MAX cannot overflow.
  const double x0 = r.left - offset, y0 = r.bottom - offset;
  const double x1 = static_cast<double>(r.right) + 1 + offset,
               y1 = static_cast<double>(r.top) + 1 + offset;
  // The corners go round the outline in order. ScanPolygonEdge is fed neighbouring pairs, so a
  // changed order would scan diagonals instead of sides.
  out[0] = m(MATRIX::Point{x0, y0});
  out[1] = m(MATRIX::Point{x0, y1});
  out[2] = m(MATRIX::Point{x1, y1});
  out[3] = m(MATRIX::Point{x1, y0});
}

void ScanPolygonEdge(PolygonSpanTable* t, MATRIX::Point p, MATRIX::Point q) {
  // From here on p is the lower end, which the row range and the slope below rely on.
  if (q.y < p.y) std::swap(p, q);
  p = MATRIX::Point{Tame(p.x), Tame(p.y)};
  q = MATRIX::Point{Tame(q.x), Tame(q.y)};
  // An end lying exactly on a row boundary does not touch the row above it: y from 1.5 to 4.0
  // covers rows 1 to 3.
  const int64_t ylo = FloorToInt64(p.y), yhi = CeilToInt64(q.y) - 1;
  TakeRow(t, ylo);
  // The edge stays within one row. A horizontal edge on a whole y also lands here, with yhi one
  // below ylo.
  if (yhi <= ylo) {
    // TakeRow clamps ymin and ymax to the table, so a row outside the table fails this test and
    // Mark never indexes beyond the array.
    if (ylo < t->ymin || ylo > t->ymax) return;
    const int64_t a = FloorToInt64(std::min(p.x, q.x)), b = CeilToInt64(std::max(p.x, q.x)) - 1;
    Mark(t, ylo, a);
    if (b > a) Mark(t, ylo, b);
    return;
  }
  TakeRow(t, yhi);
  // Clipping to ymin and ymax, which lie inside the table, keeps the Mark index valid and bounds
  // the loop however long the edge is.
  const int64_t first = std::max<int64_t>(ylo, t->ymin), last = std::min<int64_t>(yhi, t->ymax);
  if (first > last) return;
  // With both ends left of the second column, every mark would be clamped to the left column
  // anyway, so the slope is not needed. The test against the right column below works the same
  // way.
  if (p.x < t->left + 1.0 && q.x < t->left + 1.0) {
    for (int64_t r = first; r <= last; ++r) Mark(t, r, t->left);
    return;
  }
  if (p.x >= t->right && q.x >= t->right) {
    for (int64_t r = first; r <= last; ++r) Mark(t, r, t->right);
    return;
  }
  // The division is by a positive number: yhi > ylo here means q.y lies above p.y.
  const double slope = (q.x - p.x) / (q.y - p.y);
  // xa is where the edge enters the row. On the row that holds p, the max picks p itself and not
  // the row's lower boundary.
  double xa = p.x + (std::max(p.y, double(first)) - p.y) * slope;
  for (int64_t r = first; r <= last; ++r) {
    // xb is where the edge leaves the row, or q on the last one. It becomes the next row's entry,
    // so the pieces join without gaps. An edge from (0, 0) to (6, 3) marks columns 0 and 1, then 2
    // and 3, then 4 and 5.
    const double xb = p.x + (std::min(q.y, double(r + 1)) - p.y) * slope;
    const int64_t a = FloorToInt64(Tame(std::min(xa, xb)));
    const int64_t b = CeilToInt64(Tame(std::max(xa, xb))) - 1;
    Mark(t, r, a);
    if (b > a) Mark(t, r, b);
    xa = xb;
  }
}

int MappedRectBounds(RECT* out, const RECT* in, const MATRIX* m) {
  if (!out || !in || !m || IsEmptyRect(*in)) return 0;
  const int64_t w = int64_t{in->right} - in->left, h = int64_t{in->top} - in->bottom;
  int64_t left, bottom, right, top;
  // Doubles are tested before they are cast to int64; NaN and infinities fail as well.
  auto fits = [](double v) { return std::isfinite(v) && v >= -2147483648.0 && v < 2147483648.0; };
  if (m->d == 0 && m->b == 0 && std::fabs(m->a) == 1 && std::fabs(m->e) == 1) {
    const double l = std::floor(m->a * m->c + 0.5), b = std::floor(m->e * m->f + 0.5);
    if (!fits(l) || !fits(b)) return 0;
    left = static_cast<int64_t>(l);
    bottom = static_cast<int64_t>(b);
    right = left + w;
    top = bottom + h;
  } else if (m->a == 0 && m->e == 0 && std::fabs(m->b) == 1 && std::fabs(m->d) == 1) {
    const double l = std::floor((m->c - 0.25) * m->b + 0.25);
    const double b = std::floor((m->f - 0.25) * m->d + 0.25);
    if (!fits(l) || !fits(b)) return 0;
    left = static_cast<int64_t>(l);
    bottom = static_cast<int64_t>(b);
    right = left + h;
    top = bottom + w;
  } else {
    MATRIX::Point p[4];
    MapRectCorners(p, *in, *m, 0.0);
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const MATRIX::Point& q : p) {
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
      y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    if (!fits(x0) || !fits(x1) || !fits(y0) || !fits(y1)) return 0;
    // Turns pixel edges back into inclusive bounds: edges 0 and 10 give 0 to 9. The max keeps at
    // least one column and row when the mapped outline collapses, so edges 3.0 and 3.0 give 3 to
    // 3.
    left = FloorToInt64(x0);
    bottom = FloorToInt64(y0);
    right = std::max(CeilToInt64(x1) - 1, left);
    top = std::max(CeilToInt64(y1) - 1, bottom);
  }
  // The unit-scale branches test only left and bottom as doubles. Adding the width or height can
  // still pass the 32-bit range, so all four bounds are checked here.
  if (!FitsInt32(left) || !FitsInt32(right) || !FitsInt32(top) || !FitsInt32(bottom)) return 0;
  *out = RECT{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
              static_cast<int32_t>(bottom)};
  return 1;
}

namespace {

// The render state's background colour as one destination pixel.
bool BackgroundPixel(_RS* rs, _RIMAGE* destination, uint8_t* pixel) {
  const ColorSystem::ColorContext& context = RIPGetColorContext(rs);
  CLR_COLORSPEC colour;
  if (destination->type == R_IMG_PALETTED) {
    // Only the conversion has to succeed: the paletted members blend palette colours.
    if (RIPConvertCLRToImageType(context, &colour, destination, &rs->bkColor) != 1) return false;
    return RIPGetPixelFromColorSpec(pixel, &colour) == 1;
  }
  if (RIPConvertColorForImage(context, &colour, destination, &rs->bkColor) != 1) return false;
  // This type is written as four 16-bit words in the order cyan, magenta, yellow, black. The
  // colour's type is checked first because the 16-bit getters are read directly.
  if (destination->type == R_IMG_CMYK64) {
    if (colour.GetType() != CLR_COLORSPEC::kTypeCMYK64) return false;
    const uint16_t words[4] = {colour.GetCyan16(), colour.GetMagenta16(), colour.GetYellow16(),
                               colour.GetBlack16()};
    std::memcpy(pixel, words, sizeof words);
    return true;
  }
  return RIPGetPixelFromColorSpec(pixel, &colour) == 1;
}

}  // namespace

// Scans the mapped source outline into one span per row, then walks the rows upward and hands each
// span to a row mapper with a fixed-point source position. Returns 1 when nothing is touched. A
// failure or cancellation during the walk returns 0 and leaves the rows already painted.
int AffineDistortGeneral(_RS* rs, _RIMAGE* source, _RIMAGE* destination,
                         const RECT* destinationRect, const RECT* sourceRect, const MATRIX& m,
                         bool bilinear) {
  if (!rs || !source || !destination || !destinationRect || !sourceRect) return 0;
  if (!HasTileGrid(source) || !HasTileGrid(destination)) return 0;
  uint8_t background[kMaxPixelBytes] = {};
  if (!BackgroundPixel(rs, destination, background)) return 0;
  const AffineRowMapper mapper = SelectRowMapper(destination, bilinear);
  if (!mapper) return 0;
  // A bilinear mapper that differs from the plain one needs the source palette's lookup of kind 1,
  // so it is built before any row is painted.
  if (bilinear && mapper != SelectRowMapper(destination, false) && source->palette &&
      destination->type == R_IMG_PALETTED) {
    if (source->palette->lookupKind != 1 || !source->palette->lookup) {
      if (RIPCreatePalLookup(source->palette, 1) != 1) return 0;
    }
  }
  // The determinant divides the inverse map below; a matrix with determinant zero has no inverse
  // and is refused.
  const double det = m.a * m.e - m.b * m.d;
  if (!std::isfinite(m.a) || !std::isfinite(m.b) || !std::isfinite(m.c) || !std::isfinite(m.d) ||
      !std::isfinite(m.e) || !std::isfinite(m.f) || !std::isfinite(det) || det == 0.0) {
    return 0;
  }
  const RECT dr = *destinationRect;
  if (IsEmptyRect(dr)) return 1;
  const int64_t rows = RectHeight(dr);
  std::unique_ptr<PolygonSpanTable::Span[]> spans(
      RipNewArray<PolygonSpanTable::Span>(static_cast<size_t>(rows)));
  if (!spans) return 0;
  // The row range starts empty and the spans start inverted, so the first mark sets both ends and
  // untouched rows are recognisable.
  PolygonSpanTable table{dr.left,    dr.right,      dr.bottom,  dr.top,
                         dr.top + 1, dr.bottom - 1, spans.get()};
  for (int64_t i = 0; i < rows; ++i) spans[i] = {dr.right + 1, dr.left - 1};

  // The matrix works relative to the source rectangle's lower left corner, so the outline is built
  // from a rectangle at the origin. The corner is added back to the source position further down.
  const RECT local{0, static_cast<int32_t>(int64_t{sourceRect->top} - sourceRect->bottom),
                   static_cast<int32_t>(int64_t{sourceRect->right} - sourceRect->left), 0};
  MATRIX::Point corners[4];
  MapRectCorners(corners, local, m, bilinear ? 0.5 : 0.0);
  for (int i = 0; i < 4; ++i) ScanPolygonEdge(&table, corners[i], corners[(i + 1) & 3]);
  if (table.ymin > table.ymax) return 1;

  // The inverse map at the centre of column 0 of the first touched row.
  const double cy = table.ymin + 0.5;
  // Solves the forward map for the source point. With a = e = 2 and the other terms 0, det is 4
  // and the centre 0.5 maps back to 0.25; the step per column is 2 / 4, or 8192 in fixed point.
  double xs = (m.e * (0.5 - m.c) - m.b * (cy - m.f)) / det;
  double ys = (m.a * (cy - m.f) - m.d * (0.5 - m.c)) / det;
  // Moves the position from pixel edges to pixel centres: the centre of source pixel 0, at 0.5,
  // becomes 0.
  if (bilinear) xs -= 0.5, ys -= 0.5;
  xs += sourceRect->left;
  ys += sourceRect->bottom;
  int64_t rowX, rowY, colDx, colDy, rowDx, rowDy;
  if (!ToFixed(xs, &rowX) || !ToFixed(ys, &rowY) || !ToFixed(m.e / det, &colDx) ||
      !ToFixed(-m.d / det, &colDy) || !ToFixed(-m.b / det, &rowDx) || !ToFixed(m.a / det, &rowDy)) {
    return 0;
  }
  // Every position the walk reaches stays inside the 64-bit range.
  const double reach =
      std::fabs(double(rowX)) + std::fabs(double(rowY)) +
      double(table.ymax - table.ymin + 1) * (std::fabs(double(rowDx)) + std::fabs(double(rowDy))) +
      (std::fabs(double(dr.left)) + std::fabs(double(dr.right)) + 2.0) *
          (std::fabs(double(colDx)) + std::fabs(double(colDy)));
  // Written as a negated comparison so that a NaN is refused too.
  if (!(reach < kPositionLimit)) return 0;

  RPROGRESSTRACKER progress;
  InitProgressTracker(&progress, rs, static_cast<uint32_t>(table.ymax - table.ymin + 1));
  RowJob job{};
  job.dxx = colDx;
  job.dxy = colDy;
  job.background = background;
  // The row position advances in the loop header, so a row skipped by continue still moves it on.
  for (int64_t y = table.ymin; y <= table.ymax; ++y, rowX += rowDx, rowY += rowDy) {
    if (StepProgressTracker(&progress)) return 0;
    const PolygonSpanTable::Span& s = spans[y - dr.bottom];
    // The span is widened by one column on both sides and then cut to the destination rectangle,
    // so a mapper can receive columns just outside the outline.
    const int64_t x0 = std::max<int64_t>(dr.left, int64_t{s.min} - 1);
    const int64_t x1 = std::min<int64_t>(dr.right, int64_t{s.max} + 1);
    if (x0 > x1) continue;
    job.firstTile = TileAtPixel(destination, x0, y);
    if (!job.firstTile) return 0;
    job.y = static_cast<int32_t>(y);
    job.x0 = static_cast<int32_t>(x0);
    job.x1 = static_cast<int32_t>(x1);
    // rowX and rowY belong to column 0, not to dr.left, so the start of the span is reached by one
    // multiplication.
    job.sx = rowX + x0 * colDx;
    job.sy = rowY + x0 * colDy;
    if (mapper(destination, source, job) != 1) return 0;
  }
  return 1;
}

namespace {

// Copies an exactly turned image onto the whole destination.
int ExactTurn(_RS* rs, _RIMAGE* source, _RIMAGE* destination, int kind) {
  // A negative kind is the half turn; 0 and 1 are passed on as the clockwise argument of the
  // quarter turn.
  _RIMAGE* turned =
      kind < 0 ? RotateImageHalfTurn(rs, source) : RotateImageQuarterTurn(rs, source, kind);
  if (!turned) return 0;
  int result = 0;
  if (turned->width == destination->width && turned->height == destination->height) {
    result = RIPStretchBlitInContext(nullptr, destination, 0, 0, destination->width,
                                     destination->height, nullptr, turned, 0, 0, turned->width,
                                     turned->height, nullptr, 0) == 1
                 ? 1
                 : 0;
  }
  // The turned image belongs to this function and is released whether or not the sizes matched.
  RIPDestroyImage(turned);
  return result;
}

}  // namespace

}  // namespace affine

int RIPAffineDistortEx(_RS* rs, _RIMAGE* source, _RIMAGE* destination, const RECT* destinationRect,
                       const RECT* sourceRect, const MATRIX& m) {
  using namespace affine;
  if (!source || !destination || source->type != destination->type) return 0;
  const bool bilinear = rs && rs->stretchMode == 2 && destination->type != R_IMG_BW1;
  const RECT clip = IntersectRects(ImageBounds(destination), destination->clipRect);
  RECT dr;
  // Without a rectangle an empty clip area is a failure, while a given rectangle that is empty or
  // clipped away counts as done.
  if (!destinationRect) {
    dr = clip;
    if (IsEmptyRect(dr)) return 0;
  } else {
    const RECT& g = *destinationRect;
    const int64_t w = destination->width, h = destination->height;
    // A given rectangle has to lie inside the image. This is tested before emptiness, so an empty
    // rectangle with a bound outside is refused as well.
    if (g.left < 0 || g.left >= w || g.right < 0 || g.right >= w || g.bottom < 0 || g.bottom >= h ||
        g.top < 0 || g.top >= h) {
      return 0;
    }
    if (IsEmptyRect(g)) return 1;
    // Painting stays inside the clip rectangle.
    dr = IntersectRects(g, clip);
    if (IsEmptyRect(dr)) return 1;
  }
  const RECT sr = sourceRect ? *sourceRect : ImageBounds(source);
  const bool noRects = !destinationRect && !sourceRect;
  const double sw = source->width, sh = source->height;
  if (m.b == 0 && m.d == 0) {
    // The exact turns are written in pixel indices: for width 4, c = 3 sends column 0 to column 3.
    // The comparisons are exact, so a matrix that is off in the last bit takes a resampling path.
    if (noRects && m.a == -1 && m.e == -1 && m.c == sw - 1 && m.f == sh - 1) {
      return ExactTurn(rs, source, destination, -1);
    }
    return AffineDistortScale(rs, source, destination, &dr, &sr, m);
  }
  // Column x goes to row sw - 1 - x and row y to column y: with width 4, source pixel (0, 0) lands
  // on (0, 3).
  if (noRects && m.a == 0 && m.b == 1 && m.c == 0 && m.d == -1 && m.e == 0 && m.f == sw - 1) {
    return ExactTurn(rs, source, destination, 1);
  }
  // The opposite turn: row y goes to column sh - 1 - y, so with height 3 source pixel (0, 0) lands
  // on (2, 0).
  if (noRects && m.a == 0 && m.b == -1 && m.c == sh - 1 && m.d == 1 && m.e == 0 && m.f == 0) {
    return ExactTurn(rs, source, destination, 0);
  }
  return AffineDistortGeneral(rs, source, destination, &dr, &sr, m, bilinear);
}

int RIPAffineDistort(_RS* rs, _RIMAGE* source, _RIMAGE* destination, const RECT* destinationRect,
                     const MATRIX& m) {
  return RIPAffineDistortEx(rs, source, destination, destinationRect, nullptr, m);
}
