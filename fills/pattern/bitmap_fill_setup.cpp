// Set-up of the bitmap pattern fill: the fill state, the choice between
// drawing cell by cell, placing a pre-transformed block and filling with the
// pattern's average colour, and the tiles each way draws with.
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/alloc/alloc.h"
#include "core/coord/axis_map.h"
#include "core/coord/rect.h"
#include "fills/pattern/bitmap_fill.h"
#include "platform/zndmath/affine_params.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"

namespace {

using Point = CFillTile::Point;
using Vector = CFillTile::Vector;

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

_RTILINGOPTS OptionsOf(const _RBITMAPFILL* s) {
  return _RTILINGOPTS{s->rowStagger, s->columnStagger, s->staggerFraction, s->mirror, s->flip};
}

// Inclusive integer bounds of points: floor and ceil outward, the right and
// top edges lowered by one when above the left and bottom.
RECT BoundsOf(const Point* p, int n) {
  const auto b = ZndMath::GetPointsBBox(p, n);
  // Converting a double beyond the int32 range is undefined, so values are pinned before the cast.
  auto clampInt = [](double v) { return static_cast<int32_t>(std::clamp(v, -2147483647.0, 2147483647.0)); };
  RECT r{clampInt(std::floor(b.left)), clampInt(std::ceil(b.top)), clampInt(std::ceil(b.right)),
         clampInt(std::floor(b.bottom))};
  // The test keeps an empty box from turning inside out: x from 0 to 10 becomes 0..9, while 4 to 4
  // stays 4..4.
  if (r.right > r.left) --r.right;
  if (r.top > r.bottom) --r.top;
  return r;
}

}  // namespace

ColorSystem::ColorContext BitmapFillContext(_RS* rs) { return RIPGetColorContext(rs); }

// ---------------------------------------------------------------------------

namespace bitmap_fill {

// The area's corners in pattern coordinates through the inverse of the
// working matrix; false when it cannot be inverted.
bool MapCornersToPatternSpace(const MATRIX& m, const RECT& r, Point out[4]) {
  MATRIX inverse = m;
  if (!inverse.Invert(2.220446049250313e-16)) return false;
  // The rectangle's right and top are inclusive, so the far edges lie one further out. The sum is
  // done in double and cannot overflow. The corner order matters: ChooseBitmapFillMode takes 0 to
  // 1 and 0 to 3 as the two edges.
  const double l = r.left, b = r.bottom, rr = double(r.right) + 1.0, t = double(r.top) + 1.0;
  out[0] = inverse(Point{l, b});
  out[1] = inverse(Point{rr, b});
  out[2] = inverse(Point{rr, t});
  out[3] = inverse(Point{l, t});
  return true;
}

// Area is the product of the edge lengths and the sine of the angle between them. The two "across"
// values are distances between opposite sides, not edge lengths. Edges (4,0) and (3,3) give a sine
// of about 0.707, area 12, width across about 2.83 and height across 3.
void ParallelogramMetrics(const Point p[4], double& area, double& widthAcross,
                          double& heightAcross) {
  const Vector a{p[1].x - p[0].x, p[1].y - p[0].y}, b{p[3].x - p[0].x, p[3].y - p[0].y};
  const double la = std::hypot(a.x, a.y), lb = std::hypot(b.x, b.y);
  // Written as negated comparisons so that NaN lengths land here too, as well as zero ones that
  // would divide by zero below.
  if (!(la > 0) || !(lb > 0)) {
    area = widthAcross = heightAcross = 0.0;
    return;
  }
  // Rounding can push the cosine slightly past 1, where acos returns NaN.
  const double k = std::clamp((a.x * b.x + a.y * b.y) / (la * lb), -1.0, 1.0);
  const double s = std::fabs(std::sin(std::acos(k)));
  area = s * la * lb;
  widthAcross = s * la;
  heightAcross = s * lb;
}

// Fills oneColour from the pattern scaled down to a single pixel; a 1x1 pattern is read directly.
// The mode is left alone, so callers set kBitmapFillOneColour themselves. Returns 0 when the
// resize or the pixel read fails.
int PrepareOneColourMode(_RBITMAPFILL* s) {
  const ColorSystem::ColorContext context = BitmapFillContext(s->rs);
  _RIMAGE* source = s->pattern;
  ImagePtr reduced;
  if (source->width > 1 || source->height >= 2) {
    reduced.reset(ResizePatternImage(source, 1, 1, 1,
                                     s->smoothPreparation ? int(s->reduceFirst) : 1, context));
    if (!reduced) return 0;
    source = reduced.get();
  }
  s->oneColour = CLR_COLORSPEC::MakeINVALID();
  return GetPixelColorSpec(&s->oneColour, source, 0, 0);
}

// Moves a reduction out of the matrix and into the cell size, so that cell size times scale stays
// the same. It may also switch the mode to one colour, so callers must check the mode again after
// a successful return.
int ReducePatternScale(_RBITMAPFILL* s) {
  ZndMath::AffineTransformParams p;
  if (!ZndMath::DecomposeAffineTransform(p, s->workingMatrix)) return 0;
  const double ax = std::fabs(p.scaleX), ay = std::fabs(p.scaleY);
  const int w = s->pattern ? s->pattern->width : 0, h = s->pattern ? s->pattern->height : 0;
  s->cellWidth = w;
  s->cellHeight = h;
  // Scales from 0.95 up count as unreduced. Below that the size is truncated: 10 pixels at 0.55
  // give 5.
  int nw = ax < 0.95 ? static_cast<int>(std::trunc(w * ax)) : w;
  int nh = ay < 0.95 ? static_cast<int>(std::trunc(h * ay)) : h;
  // With both sides under two pixels no pattern detail is left to draw. A 1x1 pattern ends here at
  // whatever scale.
  if (nw < 2 && nh < 2) {
    s->mode = kBitmapFillOneColour;
    return PrepareOneColourMode(s);
  }
  if (ax >= 0.95 && ay >= 0.95) return 1;
  // Without smooth preparation the orthogonal mode keeps the full-size cell and the unchanged
  // matrix.
  if (!s->smoothPreparation && s->mode != kBitmapFillTransformed) return 1;
  // One side can still be 0 here when the other is 2 or more: a 3x100 pattern at 0.3 gives 0 by
  // 30, which becomes 1 by 30.
  nw = std::max(nw, 1);
  nh = std::max(nh, 1);
  bool changed = false;
  if (ax < 0.95 && nw < w) {
    s->cellWidth = nw;
    // Makes up for the smaller cell, including what truncation lost: 10 pixels at 0.55 became 5,
    // so the scale becomes 1.1 and the width is 5.5 both before and after.
    p.scaleX *= double(w) / nw;
    changed = true;
  }
  if (ay < 0.95 && nh < h) {
    s->cellHeight = nh;
    p.scaleY *= double(h) / nh;
    changed = true;
  }
  if (ax <= 1.0 && ay <= 1.0) s->smooth = s->smoothPreparation;
  if (changed && !ZndMath::ComposeAffineTransform(s->workingMatrix, p)) return 0;
  return 1;
}

// Picks the first mode from how many cells the area touches and how large it is in pattern units.
// It needs the corners, patternSpaceRect, smooth and the mirror and flip periods to be set. One
// colour is not chosen here; the preparation steps switch to it later.
void ChooseBitmapFillMode(_RBITMAPFILL* s) {
  const RECT& r = s->patternSpaceRect;
  const RECT cell{0, s->cellHeight - 1, s->cellWidth - 1, 0};
  GridRangeOfRect(s->firstRow, s->firstColumn, s->rowCount, s->columnCount, &cell, &r);
  // The product is formed in 64 bits and capped, since the two counts multiplied can exceed 32
  // bits.
  SplitCount(static_cast<uint32_t>(std::clamp<int64_t>(int64_t{s->rowCount} * s->columnCount, 0,
                                                       UINT32_MAX)),
             s->splitBase, s->splitLevels);
  const Point* c = s->areaCorners;
  const Vector e1{c[1].x - c[0].x, c[1].y - c[0].y}, e2{c[3].x - c[0].x, c[3].y - c[0].y};
  const double l1 = std::hypot(e1.x, e1.y), l2 = std::hypot(e2.x, e2.y);
  s->areaInPatternUnits = 0.0;
  if (l1 > 0 && l2 > 0) {
    const double k = std::clamp((e1.x * e2.x + e1.y * e2.y) / (l1 * l2), -1.0, 1.0);
    s->areaInPatternUnits = l1 * l2 * std::fabs(std::sin(std::acos(k)));
  }
  if (s->smooth) {
    // A smooth fill goes to the transformed mode as soon as it touches a second cell, whatever the
    // area.
    s->mode = s->rowCount > 1 || s->columnCount > 1 ? kBitmapFillTransformed : kBitmapFillOrthogonal;
  } else {
    // Otherwise the area must exceed two full periods. An 8x8 mirrored cell has a period of 16x8,
    // so the limit is 256: a 20x20 area (400) is transformed, a 16x16 one (256) stays orthogonal.
    s->mode = s->areaInPatternUnits > 2.0 * (double(s->cellWidth) * s->mirrorPeriod) *
                                          (double(s->cellHeight) * s->flipPeriod)
                  ? kBitmapFillTransformed
                  : kBitmapFillOrthogonal;
  }
}

// False when the matrix cannot be inverted.
bool InitBitmapFillState(_RBITMAPFILL* s, _RS* rs, _RIMAGE* pattern, const RECT* area,
                         const MATRIX* matrix, const double* stagger, uint32_t flags) {
  s->rs = rs;
  s->area = *area;
  s->pattern = pattern;
  s->flags = flags;
  s->matrix = *matrix;
  s->workingMatrix = *matrix;
  s->cellWidth = pattern->width;
  s->cellHeight = pattern->height;
  s->staggerFraction = 0.0;
  s->flipPeriod = s->mirrorPeriod = 1;
  // Mirror, flip and the stagger switches are written here just when requested, so the state must
  // arrive with them zeroed.
  if (flags & RBITMAPFILL_MIRROR) {
    s->mirror = 1;
    s->mirrorPeriod = 2;
  }
  if (flags & RBITMAPFILL_FLIP) {
    s->flip = 1;
    s->flipPeriod = 2;
  }
  if (stagger != nullptr && *stagger != 0.0 && std::isfinite(*stagger)) {
    if (flags & RBITMAPFILL_STAGGER_ROWS) {
      s->rowStagger = 1;
      // A mirrored period is two cells wide, so the same shift is half as large a share of it.
      s->staggerFraction = s->mirror ? *stagger / 2 : *stagger;
    }
    if (flags & RBITMAPFILL_STAGGER_COLUMNS) {
      s->columnStagger = 1;
      s->staggerFraction = s->flip ? *stagger / 2 : *stagger;
    }
  }
  if (s->rowStagger || s->columnStagger) {
    // The percentage is wrapped into a forward shift of less than one period: 150 gives 0.5, -25
    // gives 0.75 and -125 gives 0.75. The test on p makes -200 give 0 rather than a full period.
    const double x = s->staggerFraction / 100.0;
    if (std::fabs(x) >= 1.0) {
      const double p = std::fabs(x) - std::floor(std::fabs(x));
      s->staggerFraction = x < 0 && p != 0.0 ? 1.0 - p : p;
    } else if (x < 0) {
      s->staggerFraction = x + 1.0;
    } else {
      s->staggerFraction = x;
    }
  }
  s->smooth = (rs != nullptr && RIPGetStretchMode(rs) == 2) || (flags & RBITMAPFILL_SMOOTH) ? 1 : 0;
  s->blockPixelBudget = s->smooth ? 16384.0 : 65536.0;
  s->smoothPreparation = s->smooth || (flags & RBITMAPFILL_SMOOTH_PREPARATION) ? 1 : 0;
  // Worked out before the one-bit case below may turn smoothPreparation on, so that case alone
  // does not enable reduceFirst.
  s->reduceFirst = s->smoothPreparation && (flags & RBITMAPFILL_REDUCE_FIRST) ? 1 : 0;
  if (flags & RBITMAPFILL_ONE_BIT_AS_GRAY) {
    if (pattern->type == R_IMG_BW1) {
      s->smoothPreparation = 1;
    } else {
      // Dropping the flag lets later code rely on it meaning a one-bit pattern.
      s->flags &= ~RBITMAPFILL_ONE_BIT_AS_GRAY;
    }
  }
  if (!MapCornersToPatternSpace(s->workingMatrix, s->area, s->areaCorners)) return false;
  // The rectangle must be ready before the mode choice, which derives the cell range from it.
  s->patternSpaceRect = BoundsOf(s->areaCorners, 4);
  ChooseBitmapFillMode(s);
  return true;
}

// Builds one of three tiles: a block of several cells, a single cell with margins when the area
// spans more than one, or the caller's pattern itself. On failure it returns 0 and leaves
// orthogonalTile unset.
int BuildOrthogonalTile(_RBITMAPFILL* s) {
  const ColorSystem::ColorContext context = BitmapFillContext(s->rs);
  const bool multi = s->rowCount >= 2 || s->columnCount >= 2;
  int rows = 1, columns = 1;
  if (multi || (s->staggerFraction != 0.0 && (s->mirror || s->flip))) {
    const int64_t aw = std::min<int64_t>(RectWidth(s->area), 128);
    const int64_t ah = std::min<int64_t>(RectHeight(s->area), 128);
    // The block covers at most 128 pixels of the area, rounded up to whole flip periods so that a
    // flipped pair is not split. An area 200 high with a flipped cell of 50 gives 128 / 100,
    // rounded up to 2 periods, hence 4 rows.
    rows = static_cast<int>(std::ceil(double(ah) / (double(s->flipPeriod) * s->cellHeight))) *
           s->flipPeriod;
    columns = static_cast<int>(std::ceil(double(aw) / (double(s->mirrorPeriod) * s->cellWidth))) *
              s->mirrorPeriod;
    // An empty area would otherwise give zero rows or columns.
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
  }
  const _RTILINGOPTS options = OptionsOf(s);
  const bool withOptions =
      ((s->rowStagger || s->columnStagger) && s->staggerFraction != 0.0) || s->mirror || s->flip;
  // The margin is added just on an axis where the area touches more than one cell.
  const int marginX = s->columnCount >= 2 ? 2 : 0;
  const int marginY = s->rowCount >= 2 ? 2 : 0;
  if (rows * columns > 1) {
    s->smooth = 0;
    uint32_t base, levels;
    SplitCount(static_cast<uint32_t>(rows * columns), base, levels);
    ImagePtr resized;
    _RIMAGE* cell = s->pattern;
    // The sizes differ when ReducePatternScale has shrunk the cell, so the pixels must be shrunk
    // to match. The resized copy is freed when this branch returns.
    if (s->cellWidth != s->pattern->width || s->cellHeight != s->pattern->height) {
      resized.reset(ResizePatternImage(s->pattern, s->cellWidth, s->cellHeight,
                                       int(s->smoothPreparation), int(s->reduceFirst), context));
      if (!resized) return 0;
      cell = resized.get();
    }
    auto* tile = new (std::nothrow) CTiledOrthogonalTile(context);
    if (tile == nullptr) return 0;
    if (!BuildTileImage(tile, &rows, &columns, marginX, marginY, cell, int(base),
                        withOptions ? &options : nullptr, 0, 0, 0, 0, 0) ||
        tile->tileImage == nullptr) {
      delete tile;
      return 0;
    }
    s->orthogonalTile = tile;
    // BuildTileImage receives both counts by pointer and may change them, so they are stored after
    // the call.
    s->orthogonalBlockRows = rows;
    s->orthogonalBlockColumns = columns;
    s->blockPreBuilt = 1;
    return 1;
  }
  // A single cell is drawn from the full-size pattern, so any reduction made by ReducePatternScale
  // is undone: matrix and cell size must go back together.
  s->workingMatrix = s->matrix;
  s->cellWidth = s->pattern->width;
  s->cellHeight = s->pattern->height;
  s->orthogonalBlockRows = s->orthogonalBlockColumns = 1;
  s->blockPreBuilt = 0;
  // Reached when one cell already covers the capped area but the area crosses a cell border, as
  // with a 200x200 cell and an area 300 wide.
  if (multi) {
    s->smooth = 0;
    auto* tile = new (std::nothrow) CTiledOrthogonalTile(context);
    if (tile == nullptr) return 0;
    int r = 1, c = 1;
    if (!BuildTileImage(tile, &r, &c, marginX, marginY, s->pattern, 16,
                        withOptions ? &options : nullptr, 0, 0, 0, 0, 0) ||
        tile->tileImage == nullptr) {
      delete tile;
      return 0;
    }
    s->orthogonalTile = tile;
    return 1;
  }
  auto* tile = new (std::nothrow) COrthogonalTile(context);
  if (tile == nullptr) return 0;
  // The tile borrows the caller's image, so the pattern must outlive the fill state and
  // ownsTileImage must be 0.
  tile->tileImage = s->pattern;
  tile->ownsTileImage = 0;
  tile->xStep = s->pattern->width;
  tile->yStep = s->pattern->height;
  tile->staggerLength = s->pattern->width;
  if (s->pattern->alpha != nullptr) {
    tile->alphaImage = RIPDuplicateImageHeader(s->pattern->alpha);
    if (tile->alphaImage == nullptr) {
      delete tile;
      return 0;
    }
  }
  s->orthogonalTile = tile;
  return 1;
}

int PrepareOrthogonalMode(_RBITMAPFILL* s) {
  s->workingMatrix = s->matrix;
  if (!ReducePatternScale(s)) return 0;
  // ReducePatternScale may have switched to one colour, which needs no tile.
  if (s->mode == kBitmapFillOrthogonal) return BuildOrthogonalTile(s);
  return 1;
}

// Decides how many cells go into one pre-transformed block, and so whether that mode is usable.
// The mode carries the answer: transformed with blockRows and blockColumns set, orthogonal when
// even one unit is too large, or one colour when the cell collapses to no area. Returning 1
// therefore does not mean a block was planned.
int PlanTransformedBlock(_RBITMAPFILL* s) {
  s->mode = kBitmapFillOrthogonal;
  const MATRIX& m = s->workingMatrix;
  const double w = s->cellWidth, h = s->cellHeight;
  s->cellCorners[0] = m(Point{0, 0});
  s->cellCorners[1] = m(Point{w, 0});
  s->cellCorners[2] = m(Point{w, h});
  s->cellCorners[3] = m(Point{0, h});
  ParallelogramMetrics(s->cellCorners, s->cellArea, s->cellWidthAcross, s->cellHeightAcross);
  if (!(s->cellArea > 0)) {
    s->mode = kBitmapFillOneColour;
    return PrepareOneColourMode(s);
  }
  double cellArea = s->cellArea, widthAcross = s->cellWidthAcross,
         heightAcross = s->cellHeightAcross;
  int64_t columnCount = s->columnCount, rowCount = s->rowCount;
  int64_t n = s->splitBase ? (int64_t{s->columnCount} * s->rowCount) / s->splitBase : 1;
  Vector a{s->cellCorners[1].x - s->cellCorners[0].x, s->cellCorners[1].y - s->cellCorners[0].y};
  Vector b{s->cellCorners[3].x - s->cellCorners[0].x, s->cellCorners[3].y - s->cellCorners[0].y};
  // From here on a mirrored or flipped pair counts as one unit, so that the block cannot cut a
  // pair. Edges double and counts halve, rounding up: 5 columns become 3 units.
  if (s->mirror) {
    cellArea *= 2;
    a = Vector{2 * a.x, 2 * a.y};
    widthAcross *= 2;
    columnCount = (columnCount + 1) / 2;
  }
  if (s->flip) {
    cellArea *= 2;
    b = Vector{2 * b.x, 2 * b.y};
    heightAcross *= 2;
    rowCount = (rowCount + 1) / 2;
  }
  const int pairs = (s->mirror ? 2 : 1) * (s->flip ? 2 : 1);
  // Rounded up as well: 7 cells in units of 4 give 2.
  if (pairs > 1) n = (n + pairs - 1) / pairs;
  const double areaPixels =
      (std::fabs(double(s->area.top) - s->area.bottom) + 1) *
      (std::fabs(double(s->area.right) - s->area.left) + 1);
  // A block may cost at most a tenth of the area's pixels, under the fixed cap. A 400x300 area
  // allows 12000.
  const double budget = std::min(0.1 * areaPixels, s->blockPixelBudget);

  const Point o = s->cellCorners[0];
  auto boxOf = [](const Point* q, double& bw, double& bh) {
    const auto bb = ZndMath::GetPointsBBox(q, 4);
    bw = std::ceil(bb.right - bb.left) + 2;
    bh = std::ceil(bb.top - bb.bottom) + 2;
  };
  Point quad[4] = {o, Point{o.x + a.x, o.y + a.y}, Point{o.x + a.x + b.x, o.y + a.y + b.y},
                   Point{o.x + b.x, o.y + b.y}};
  double w0, h0, w1, h1;
  boxOf(quad, w0, h0);
  // Growing the quad by 2 shows how much an outward offset adds to its bounding box. That growth
  // is then added to the box of every candidate block.
  if (!OffsetQuadOutward(quad, 2.0)) return 0;
  boxOf(quad, w1, h1);
  // Not even one unit fits, so the mode stays orthogonal as set at the top.
  if (w1 > 15000 || h1 > 15000 || w1 * h1 > 4194304.0) return 1;
  const double extraW = w1 - w0, extraH = h1 - h0;

  int64_t c = 1, r = 1;
  // The starting guess puts more units along the thinner direction. With n = 16 and a unit 10
  // across by 20 high, the root is 4, so c = 4 * 20 / 10 = 8 and r = 16 / 8 = 2, if the counts
  // allow it.
  if (n > 1) {
    const double root = std::sqrt(double(n));
    if (heightAcross > widthAcross) {
      c = std::max<int64_t>(1, std::min<int64_t>({n, int64_t(root * heightAcross / widthAcross), columnCount}));
      r = std::max<int64_t>(1, std::min<int64_t>(n / c, rowCount));
    } else {
      r = std::max<int64_t>(1, std::min<int64_t>({n, int64_t(root * widthAcross / heightAcross), rowCount}));
      c = std::max<int64_t>(1, std::min<int64_t>(n / r, columnCount));
    }
  }
  // Drops one row or column per pass until the block meets the budget and the box limits. Each
  // pass lowers r or c or leaves the loop, so it ends.
  for (;;) {
    bool fits = false;
    if (double(r) * double(c) * cellArea <= budget) {
      Vector xv{c * a.x, c * a.y}, yv{r * b.x, r * b.y};
      // Staggered rows stick out sideways, so the box is widened by a whole unit. A single flipped
      // unit still holds two rows, and there the stagger fraction is enough. Columns follow the
      // same rule below.
      if (s->rowStagger) {
        if (r > 1) {
          xv = Vector{xv.x + a.x, xv.y + a.y};
        } else if (s->flip) {
          xv = Vector{xv.x + s->staggerFraction * a.x, xv.y + s->staggerFraction * a.y};
        }
      }
      if (s->columnStagger) {
        if (c > 1) {
          yv = Vector{yv.x + b.x, yv.y + b.y};
        } else if (s->mirror) {
          yv = Vector{yv.x + s->staggerFraction * b.x, yv.y + s->staggerFraction * b.y};
        }
      }
      const Point block[4] = {o, Point{o.x + xv.x, o.y + xv.y},
                              Point{o.x + xv.x + yv.x, o.y + xv.y + yv.y},
                              Point{o.x + yv.x, o.y + yv.y}};
      double bw, bh;
      boxOf(block, bw, bh);
      bw += extraW;
      bh += extraH;
      fits = bw <= 15000 && bh <= 15000 && bw * bh <= 4194304.0;
    }
    if (fits) break;
    // The longer direction is cut first, which keeps the block from becoming a thin strip.
    if (double(r) * heightAcross >= double(c) * widthAcross && r > 1) {
      --r;
    } else if (c > 1) {
      --c;
    } else if (r < 2) {
      // A single unit is accepted even over the pixel budget; its unstaggered box was already
      // checked before the loop.
      r = c = 1;
      break;
    } else {
      --r;
    }
  }
  // Units are turned back into cells, so a mirrored or flipped axis ends with an even count.
  if (s->mirror) c *= 2;
  s->blockRows = static_cast<int32_t>(s->flip ? 2 * r : r);
  s->blockColumns = static_cast<int32_t>(c);
  s->mode = kBitmapFillTransformed;
  return 1;
}

// Plans first, then builds the block, or falls back to the orthogonal mode when the plan finds no
// block. Both steps can end in one colour, which is a success without a tile.
int PrepareTransformedMode(_RBITMAPFILL* s) {
  s->workingMatrix = s->matrix;
  if (!PlanTransformedBlock(s)) return 0;
  if (s->mode == kBitmapFillOneColour) return 1;
  if (s->mode == kBitmapFillTransformed) {
    if (!ReducePatternScale(s)) return 0;
    if (s->mode == kBitmapFillOneColour) return 1;
    const _RTILINGOPTS options = OptionsOf(s);
    int rows = s->blockRows, columns = s->blockColumns;
    auto* tile = new (std::nothrow) CTransformedTile(
        &rows, &columns, &options, s->pattern, int(s->splitBase), s->cellWidth, s->cellHeight,
        s->workingMatrix, int(s->smooth), int(s->smoothPreparation), int(s->reduceFirst),
        BitmapFillContext(s->rs));
    if (tile == nullptr) return 0;
    // A constructor cannot return a status, so a null tileImage marks a failed build.
    if (tile->tileImage == nullptr) {
      delete tile;
      return 0;
    }
    // The constructor gets the counts by pointer, so the values it leaves replace the planned
    // ones.
    s->blockRows = rows;
    s->blockColumns = columns;
    s->transformedTile = tile;
    return 1;
  }
  // A smooth fill falls back to orthogonal drawing only if the pattern has alpha; without it the
  // whole set-up fails and RIPBitmapFillInit returns null.
  if (s->smooth && s->pattern->alpha == nullptr) return 0;
  return PrepareOrthogonalMode(s);
}

// Maps a logical point to device coordinates, either through the integer axis mapping or by the
// plain ratio of extents, which keeps fractions: with extents 500 and 1000 and zero origins, 201
// becomes 100.5. Without a render state the point passes unchanged.
Point MapFramePoint(_RS* rs, const POINT& p, int toDeviceAxes) {
  if (rs == nullptr) return Point{double(p.x), double(p.y)};
  if (toDeviceAxes) {
    return Point{double(LogToDevAxis64(rs->mapKindX, rs->devPerLogX,
                                       int64_t{p.x} - rs->logOrigin.x) +
                        rs->devOrigin.x),
                 double(LogToDevAxis64(rs->mapKindY, rs->devPerLogY,
                                       int64_t{p.y} - rs->logOrigin.y) +
                        rs->devOrigin.y)};
  }
  // A zero logical extent falls back to a scale of 1 instead of dividing by zero.
  const double sx = rs->logExtX != 0 ? double(rs->devExtX) / rs->logExtX : 1.0;
  const double sy = rs->logExtY != 0 ? double(rs->devExtY) / rs->logExtY : 1.0;
  return Point{(double(p.x) - rs->logOrigin.x) * sx + rs->devOrigin.x,
               (double(p.y) - rs->logOrigin.y) * sy + rs->devOrigin.y};
}

}  // namespace bitmap_fill

using namespace bitmap_fill;

// Returns a state ready for drawing, or null on bad arguments, a matrix that cannot be inverted or
// a failed preparation. The caller releases it with RIPBitmapFillCleanup and keeps ownership of
// the pattern.
_RBITMAPFILL* RIPBitmapFillInit(_RS* rs, _RIMAGE* pattern, RECT* area, const MATRIX* matrix,
                                double* stagger, uint32_t flags) {
  if (pattern == nullptr || area == nullptr || matrix == nullptr || pattern->width < 1 ||
      pattern->height < 1 || pattern->width > kMaxPatternSide ||
      pattern->height > kMaxPatternSide) {
    return nullptr;
  }
  auto* s = RipNew<_RBITMAPFILL>();
  if (s == nullptr) return nullptr;
  if (!InitBitmapFillState(s, rs, pattern, area, matrix, stagger, flags)) {
    RIPBitmapFillCleanup(s);
    return nullptr;
  }
  int ok = 1;
  // Preparation may change the mode, so callers must read it from the returned state.
  if (s->mode == kBitmapFillOrthogonal) ok = PrepareOrthogonalMode(s);
  else if (s->mode == kBitmapFillTransformed) ok = PrepareTransformedMode(s);
  if (!ok) {
    RIPBitmapFillCleanup(s);
    return nullptr;
  }
  return s;
}

// Accepts null and half-built states, since deleting a null tile does nothing. The pattern and
// render state are borrowed and are not freed.
void RIPBitmapFillCleanup(_RBITMAPFILL* state) {
  if (state == nullptr) return;
  delete state->transformedTile;
  delete state->orthogonalTile;
  delete state;
}

// Builds the matrix that lays a width by height pattern onto the frame given by an origin and the
// ends of its two edges. Returns 0 on bad arguments or a frame that cannot be decomposed.
int RIPCalculateTransform(MATRIX* result, _RS* rs, POINT* origin, POINT* xEnd, POINT* yEnd,
                          int width, int height, int centred, int toDeviceAxes) {
  if (result == nullptr || origin == nullptr || xEnd == nullptr || yEnd == nullptr || width < 1 ||
      height < 1) {
    return 0;
  }
  Point o = MapFramePoint(rs, *origin, toDeviceAxes);
  const Point x = MapFramePoint(rs, *xEnd, toDeviceAxes);
  const Point y = MapFramePoint(rs, *yEnd, toDeviceAxes);
  Vector u{x.x - o.x, x.y - o.y}, v{y.x - o.x, y.y - o.y};
  // The origin is the middle here and the end points give half edges. Centre (50,50) with halves
  // (10,0) and (0,20) becomes corner (40,30) with edges (20,0) and (0,40).
  if (centred) {
    o = Point{o.x - (u.x + v.x), o.y - (u.y + v.y)};
    u = Vector{2 * u.x, 2 * u.y};
    v = Vector{2 * v.x, 2 * v.y};
  }
  ZndMath::AffineTransformParams p;
  // Composed into a local, so the caller's matrix is untouched on failure.
  MATRIX m;
  // Edges are divided down to one pattern pixel: an edge of (20,0) over width 10 gives (2,0).
  if (!ZndMath::DecomposeAffineTransformFromVectors(p, o, Vector{u.x / width, u.y / width},
                                                    Vector{v.x / height, v.y / height}) ||
      !ZndMath::ComposeAffineTransform(m, p)) {
    return 0;
  }
  *result = m;
  return 1;
}
