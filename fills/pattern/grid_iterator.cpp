/*
 * Walks the cells of a tile grid and turns each one into a position: plain indices, pixels, points
 * mapped through a matrix, or sums of step vectors. InitGridIterator sets the range, the stagger
 * and the pending restart; the Next variants then step through Advance, which picks the cell and
 * refreshes the stagger at the start of a line, and they return 0 once the range is used up. A
 * line is a row, or a column when columns are staggered. Its offset is split into whole steps,
 * which decide the mirror and flip parities, and a part of a step, which moves the position. The
 * bounds and block methods describe the same range as a whole, and exact bounds may run the walk
 * itself, so they save and restore its state.
 */
#include "fills/pattern/grid_iterator.h"

#include <algorithm>
#include <cmath>

namespace {

// Half away from zero.
inline int64_t RoundAway(double v) { return static_cast<int64_t>(v < 0 ? v - 0.5 : v + 0.5); }
// Narrows after rounding, so the rounded value has to fit into 32 bits.
inline int32_t RoundAway32(double v) { return static_cast<int32_t>(RoundAway(v)); }

// Division that rounds toward minus infinity, where C++ truncates toward zero. For -1 / 10 the
// quotient is 0 with a remainder and differing signs, so the result is -1; truncation would put
// coordinates just below the origin into cell 0. The divisor must not be zero.
inline int64_t FloorDiv(int64_t n, int64_t d) {
  const int64_t q = n / d;
  return (n % d != 0 && ((n < 0) != (d < 0))) ? q - 1 : q;
}

using Point = CGridIterator::Point;
using Vector = CGridIterator::Vector;
using Bounds = CGridIterator::Bounds;

// Grows the box to hold the point. The first point sets all four sides, since a box starting at
// zero would wrongly take in the origin.
void Include(Bounds& b, bool& any, const Point& p) {
  if (!any) {
    b = Bounds{p.x, p.y, p.x, p.y};
    any = true;
    return;
  }
  b.left = std::min(b.left, p.x);
  b.right = std::max(b.right, p.x);
  b.bottom = std::min(b.bottom, p.y);
  b.top = std::max(b.top, p.y);
}

// The walk state that exact bounds run through and put back.
struct WalkState {
  // Both exact GetBounds methods fill this struct by position, so the field order must match their
  // initialiser lists.
  int32_t firstRow, firstColumn, currentRow, currentColumn;
  double part, whole, remainder;
  int32_t x, y;
  uint32_t restart;
};

}  // namespace

// Splits the offset of line k into whole steps and a part counted upward from them, also for
// negative offsets. modf truncates toward zero, so -1 * 0.25 first gives 0 and -0.25; the
// correction makes it -1 and 0.75. The part therefore moves a line in one direction only.
void StaggerStep(int32_t k, double q, double& whole, double& part) {
  double w;
  double p = std::modf(k * q, &w);
  if (p < 0) {
    w -= 1.0;
    p += 1.0;
  }
  whole = w;
  part = p;
}

void GridRangeOfRect(int32_t& firstRow, int32_t& firstColumn, int32_t& rowCount,
                     int32_t& columnCount, const RECT* cell, const RECT* rect) {
  // Cell edges are inclusive, hence the + 1: a cell from 0 to 9 is 10 wide. A rectangle from -1 to
  // 10 then touches columns -1 to 1, which makes a count of 3. The 64-bit differences cannot
  // overflow for 32-bit edges.
  const int64_t w = std::llabs(int64_t{cell->right} - cell->left) + 1;
  const int64_t h = std::llabs(int64_t{cell->top} - cell->bottom) + 1;
  const int64_t c0 = FloorDiv(int64_t{rect->left} - cell->left, w);
  const int64_t c1 = FloorDiv(int64_t{rect->right} - cell->left, w);
  const int64_t r0 = FloorDiv(int64_t{rect->bottom} - cell->bottom, h);
  const int64_t r1 = FloorDiv(int64_t{rect->top} - cell->bottom, h);
  firstColumn = static_cast<int32_t>(c0);
  firstRow = static_cast<int32_t>(r0);
  columnCount = static_cast<int32_t>(c1 - c0 + 1);
  rowCount = static_cast<int32_t>(r1 - r0 + 1);
}

void InitGridIterator(CGridIterator* it, int32_t firstRow, int32_t firstColumn, int32_t rowCount,
                      int32_t columnCount, const _RTILINGOPTS* options, int extend) {
  it->restart = 1;
  it->rowMajor = 1;
  it->staggerOn = 0;
  it->staggerPeriod = 1;
  it->currentStaggerPart = it->currentStaggerWhole = 0.0;
  it->mirror = it->flip = 0;
  it->staggerFraction = 0.0;
  it->baseFirstRow = it->firstRow = firstRow;
  it->baseFirstColumn = it->firstColumn = firstColumn;
  it->rowCount = rowCount;
  it->columnCount = columnCount;
  if (options) {
    it->mirror = options->mirror;
    it->flip = options->flip;
    it->staggerFraction = options->staggerFraction;
    if (options->rowStagger) {
      it->staggerOn = 1;
      // The extra cells go in front and the last column stays put: first 0 with count 4 becomes
      // first -2 with count 6, and the last is still 3. The part of a step pushes a row toward
      // higher columns, which would otherwise leave its low end uncovered. baseFirstColumn keeps
      // the requested start for bounds and block sizes.
      if (extend) it->firstColumn -= 2, it->columnCount += 2;
      // With mirrored columns the pattern along a row repeats only after two cells, so the stagger
      // is measured against a period of two.
      if (it->mirror) it->staggerPeriod = 2;
    } else if (options->columnStagger) {
      it->staggerOn = 1;
      it->rowMajor = 0;
      if (extend) it->firstRow -= 2, it->rowCount += 2;
      if (it->flip) it->staggerPeriod = 2;
    }
    // A zero fraction switches off the stagger only; the line direction, the extended range and
    // the period set above remain.
    if (it->staggerFraction == 0.0) it->staggerOn = 0;
  }
  // Must follow the extension, because it uses the final first index and count. A count of 0 gives
  // a last index below the first, which StaggerRange treats as no lines.
  it->lastRow = it->firstRow + it->rowCount - 1;
  it->lastColumn = it->firstColumn + it->columnCount - 1;
  it->currentRow = it->firstRow;
  it->currentColumn = it->firstColumn;
  it->initialised = 1;
}

// ---------------------------------------------------------------------------
// CGridIterator

bool CGridIterator::Advance(bool& newLine) {
  // An empty range has no cell.
  if (rowCount < 1 || columnCount < 1) return false;
  newLine = false;
  // The pending restart is used up by the first cell. An empty range has already returned, so
  // there the restart stays pending.
  if (restart) {
    currentRow = firstRow;
    currentColumn = firstColumn;
    restart = 0;
    newLine = true;
  } else if (rowMajor) {
    if (currentColumn < lastColumn) {
      ++currentColumn;
    } else if (currentRow < lastRow) {
      ++currentRow;
      currentColumn = firstColumn;
      newLine = true;
    } else {
      // The position stays on the last cell, so further calls fail as well until restart is set
      // again.
      return false;
    }
  } else {
    if (currentRow < lastRow) {
      ++currentRow;
    } else if (currentColumn < lastColumn) {
      ++currentColumn;
      currentRow = firstRow;
      newLine = true;
    } else {
      return false;
    }
  }
  // The offset is the same for all cells of a line, so it is computed only when a line starts.
  // Parities and the position methods read the stored values afterwards.
  if (newLine && staggerOn)
    StaggerStep(OuterIndex(), StaggerStepQ(), currentStaggerWhole, currentStaggerPart);
  return true;
}

// Finds the smallest and largest part of a step over the lines. The quick answer is the full span
// 0 to 1; the exact one visits every line, so rows 0 to 3 with a step of 0.5 give parts 0, 0.5, 0,
// 0.5 and the range 0 to 0.5.
void CGridIterator::StaggerRange(int exact, double& low, double& high) const {
  if (!staggerOn) {
    low = high = 0.0;
    return;
  }
  if (!exact) {
    low = 0.0;
    high = 1.0;
    return;
  }
  const int32_t first = rowMajor ? firstRow : firstColumn, last = rowMajor ? lastRow : lastColumn;
  low = 1.0;
  high = 0.0;
  // The 64-bit counter lets the loop end even when the last line is the largest 32-bit index.
  for (int64_t k = first; k <= last; ++k) {
    double w, p;
    StaggerStep(static_cast<int32_t>(k), StaggerStepQ(), w, p);
    low = std::min(low, p);
    high = std::max(high, p);
  }
  // The limits start out crossed and stay so only if there was no line.
  if (low > high) low = high = 0.0;
}

// Tells whether the current cell is an odd one in the mirrored or flipped sequence. Whole stagger
// steps count as extra cells along the line, since the position itself contains only the part. In
// row 3 with a step of 0.5 the offset is 1.5, so column 2 counts as 3 and is mirrored. The & 1
// also works for negative indices: -1 is odd.
void CGridIterator::Parities(int& mirrorParity, int& flipParity) const {
  mirrorParity = 0;
  flipParity = 0;
  if (mirror) {
    const int64_t w = staggerOn && rowMajor ? RoundAway(currentStaggerWhole) : 0;
    mirrorParity = static_cast<int>((currentColumn + w) & 1);
  }
  if (flip) {
    const int64_t w = staggerOn && !rowMajor ? RoundAway(currentStaggerWhole) : 0;
    flipParity = static_cast<int>((currentRow + w) & 1);
  }
}

int CGridIterator::Next(int& x, int& y) {
  bool newLine;
  if (!Advance(newLine)) return 0;
  x = currentColumn;
  y = currentRow;
  return 1;
}

int CGridIterator::NextWithParity(int& x, int& y, int& mirrorParity, int& flipParity) {
  if (!Next(x, y)) return 0;
  // Reads the state left by the step just made, so it must come after Next.
  Parities(mirrorParity, flipParity);
  return 1;
}

int CGridIterator::NextPoint(double& x, double& y) {
  int ix, iy;
  // The qualified call makes sure that grid indices come back, whatever a derived class returns
  // from its own Next.
  if (!CGridIterator::Next(ix, iy)) return 0;
  x = ix;
  y = iy;
  if (staggerOn) (rowMajor ? x : y) += currentStaggerPart;
  return 1;
}

int CGridIterator::NextPointWithParity(double& x, double& y, int& mirrorParity, int& flipParity) {
  if (!NextPoint(x, y)) return 0;
  Parities(mirrorParity, flipParity);
  return 1;
}

// Bounds in cell units, with the right and top edges exclusive. They start at the base indices, so
// cells added by the extension do not widen them.
void CGridIterator::GetBounds(Bounds& bounds, int exact) {
  bounds.left = baseFirstColumn;
  bounds.right = double(lastColumn) + 1;
  bounds.bottom = baseFirstRow;
  bounds.top = double(lastRow) + 1;
  if (staggerOn) {
    double low, high;
    StaggerRange(exact, low, high);
    if (rowMajor) {
      bounds.left += low, bounds.right += high;
    } else {
      bounds.bottom += low, bounds.top += high;
    }
  }
}

void CGridIterator::GetRect(RECT& rect, int exact) {
  Bounds b;
  GetBounds(b, exact);
  rect.left = RoundAway32(std::floor(b.left));
  rect.bottom = RoundAway32(std::floor(b.bottom));
  rect.right = RoundAway32(std::ceil(b.right));
  rect.top = RoundAway32(std::ceil(b.top));
  // Turns the exclusive edge into an inclusive one, as GridRangeOfRect expects: bounds from 0 to
  // 2.5 become 0 to 3 and then 0 to 2. An empty extent is left alone, so right never falls below
  // left here.
  if (rect.right > rect.left) --rect.right;
  if (rect.top > rect.bottom) --rect.top;
}

void CGridIterator::GetBlockSize(int& width, int& height, double& blockStagger, int& staggerLength,
                                 int& rowMajorOut) {
  // Takes the extension out again: a count of 6 starting at -2 with base 0 gives a width of 4.
  width = columnCount - baseFirstColumn + firstColumn;
  height = rowCount - baseFirstRow + firstRow;
  rowMajorOut = static_cast<int>(rowMajor);
  staggerLength = staggerPeriod;
  if (!staggerOn) {
    blockStagger = 0.0;
    return;
  }
  double w, p;
  // The line just after the block is where the next block starts, so its part is the shift between
  // the two blocks.
  StaggerStep((rowMajor ? lastRow : lastColumn) + 1, StaggerStepQ(), w, p);
  blockStagger = p;
  if ((rowMajor && mirror) || (!rowMajor && flip)) {
    double w0, p0;
    StaggerStep(rowMajor ? baseFirstRow : baseFirstColumn, StaggerStepQ(), w0, p0);
    // With mirroring, a whole step of odd count swaps mirrored and plain cells, so it must stay
    // visible in the shift. Three rows from 0 with a step of 0.5 end at offset 1.5: part 0.5,
    // whole 1 against 0, which gives 1.5.
    if (((RoundAway(w) ^ RoundAway(w0)) & 1) != 0) blockStagger += 1.0;
  }
  // Expresses the shift as a fraction of the period: 1.5 cells of a period of 2 become 0.75.
  blockStagger /= staggerPeriod;
}

// The shift from one block to the next is blockStagger times staggerVector, which spans a whole
// period: 0.75 of a vector of length 2 is 1.5 cells.
void CGridIterator::GetBlockVectors(Vector& columnVector, Vector& rowVector, double& blockStagger,
                                    Vector& staggerVector, int& rowMajorOut) {
  int w = 0, h = 0, length = 0;
  GetBlockSize(w, h, blockStagger, length, rowMajorOut);
  columnVector = Vector{double(w), 0.0};
  rowVector = Vector{0.0, double(h)};
  staggerVector = rowMajorOut ? Vector{double(length), 0.0} : Vector{0.0, double(length)};
}

void CGridIterator::GetIntBlockVectors(POINT& columnVector, POINT& rowVector, double& blockStagger,
                                       POINT& staggerVector, int& rowMajorOut) {
  int w = 0, h = 0, length = 0;
  GetBlockSize(w, h, blockStagger, length, rowMajorOut);
  columnVector = POINT{w, 0};
  rowVector = POINT{0, h};
  staggerVector = rowMajorOut ? POINT{length, 0} : POINT{0, length};
}

// ---------------------------------------------------------------------------
// COrthogTilingIterator

int COrthogTilingIterator::Next(int& x, int& y) {
  bool newLine;
  if (!Advance(newLine)) return 0;
  if (newLine) {
    int64_t whole = 0;
    staggerRemainder = 0.0;
    if (staggerOn) {
      // Only whole pixels go into the position and the rounding error is kept for NextPoint. A
      // length of 25 with part 0.5 gives 12.5, hence 13 pixels and a remainder of -0.5.
      const double s = staggerLength * currentStaggerPart;
      whole = RoundAway(s);
      staggerRemainder = s - double(whole);
    }
    // Each line start is computed afresh from the indices, in 64 bits so that the product cannot
    // overflow before the sum is narrowed.
    currentX = static_cast<int32_t>(int64_t{cellWidth} * currentColumn + xOrigin + xOffset +
                                    (rowMajor ? whole : 0));
    currentY = static_cast<int32_t>(int64_t{cellHeight} * currentRow + yOrigin + yOffset +
                                    (rowMajor ? 0 : whole));
  } else if (rowMajor) {
    // The stagger does not change within a line, so adding the cell size is enough and the
    // remainder stays valid.
    currentX += cellWidth;
  } else {
    currentY += cellHeight;
  }
  x = currentX;
  y = currentY;
  return 1;
}

int COrthogTilingIterator::NextPoint(double& x, double& y) {
  int ix, iy;
  if (!COrthogTilingIterator::Next(ix, iy)) return 0;
  x = ix;
  y = iy;
  // Puts back what rounding took: 13 - 0.5 is 12.5 again.
  if (staggerOn) (rowMajor ? x : y) += staggerRemainder;
  return 1;
}

void COrthogTilingIterator::GetBounds(Bounds& bounds, int exact) {
  bounds.left = double(cellWidth) * baseFirstColumn + xOrigin;
  bounds.right = double(cellWidth) * (double(lastColumn) + 1) + xOrigin;
  bounds.bottom = double(cellHeight) * baseFirstRow + yOrigin;
  bounds.top = double(cellHeight) * (double(lastRow) + 1) + yOrigin;
  if (staggerOn) {
    double low, high;
    StaggerRange(exact, low, high);
    if (rowMajor) {
      bounds.left += low * staggerLength, bounds.right += high * staggerLength;
    } else {
      bounds.bottom += low * staggerLength, bounds.top += high * staggerLength;
    }
  }
}

void COrthogTilingIterator::GetBlockSize(int& width, int& height, double& blockStagger,
                                         int& staggerLengthOut, int& rowMajorOut) {
  CGridIterator::GetBlockSize(width, height, blockStagger, staggerLengthOut, rowMajorOut);
  width *= cellWidth;
  height *= cellHeight;
  // Converts the period from steps to pixels; blockStagger is a fraction of it and needs no
  // scaling.
  staggerLengthOut *= staggerLength;
}

// ---------------------------------------------------------------------------
// CTransformedPtIterator

CGridIterator::Point CTransformedPtIterator::MappedPoint() {
  double x = currentX, y = currentY;
  // The remainder is added before mapping because it is measured in unmapped pixels. The shift
  // below comes after the mapping, so the matrix does not scale or turn it.
  if (staggerOn) (rowMajor ? x : y) += staggerRemainder;
  const Point p = matrix(Point{x, y});
  return Point{p.x + shiftX, p.y + shiftY};
}

int CTransformedPtIterator::Next(int& x, int& y) {
  int ix, iy;
  // This call only advances currentX, currentY and the remainder; the returned integers are
  // ignored and MappedPoint reads the state.
  if (!COrthogTilingIterator::Next(ix, iy)) return 0;
  const Point p = MappedPoint();
  x = RoundAway32(p.x);
  y = RoundAway32(p.y);
  return 1;
}

int CTransformedPtIterator::NextPoint(double& x, double& y) {
  int ix, iy;
  if (!COrthogTilingIterator::Next(ix, iy)) return 0;
  const Point p = MappedPoint();
  x = p.x;
  y = p.y;
  return 1;
}

void CTransformedPtIterator::GetBounds(Bounds& bounds, int exact) {
  // Without an exact stagger the cells are taken as one rectangle, so mapping its four corners is
  // enough. A staggered block has stepped edges, and under a rotation the corners of its enclosing
  // rectangle could reach beyond every cell; that case visits the cells below.
  if (!exact || !staggerOn) {
    Bounds pixels;
    COrthogTilingIterator::GetBounds(pixels, exact);
    Point corners[4];
    ZndMath::GetRectCorners(pixels, corners);
    matrix.TransformPoints(corners, 4);
    bounds = ZndMath::GetPointsBBox(corners, 4);
    bounds.left += shiftX, bounds.right += shiftX;
    bounds.bottom += shiftY, bounds.top += shiftY;
    return;
  }
  // Subtracting the mapped origin removes the translation and leaves pure edge vectors. With a
  // scale of 2 and a translation of 10, a width of 8 maps to 26 and the origin to 10, so the edge
  // is 16.
  const Point o = matrix(Point{0.0, 0.0});
  const Vector column = matrix(Point{double(cellWidth), 0.0}) - o;
  const Vector row = matrix(Point{0.0, double(cellHeight)}) - o;
  // Bounds may be asked for in the middle of a walk, so the position, the stagger and the restart
  // flag are all put back afterwards. Any field the walk changes has to be part of this.
  const WalkState saved{firstRow,         firstColumn,        currentRow,
                        currentColumn,    currentStaggerPart, currentStaggerWhole,
                        staggerRemainder, currentX,           currentY,
                        restart};
  restart = 1;
  bool any = false;
  double x, y;
  while (NextPoint(x, y)) {
    const Point p{x, y};
    Include(bounds, any, p);
    Include(bounds, any, p + column);
    Include(bounds, any, p + column + row);
    Include(bounds, any, p + row);
  }
  // An empty range includes no point, and the bounds must still be set.
  if (!any) bounds = Bounds{};
  firstRow = saved.firstRow, firstColumn = saved.firstColumn;
  currentRow = saved.currentRow, currentColumn = saved.currentColumn;
  currentStaggerPart = saved.part, currentStaggerWhole = saved.whole;
  staggerRemainder = saved.remainder;
  currentX = saved.x, currentY = saved.y;
  restart = saved.restart;
}

void CTransformedPtIterator::GetBlockSize(int&, int&, double&, int&, int&) {}

void CTransformedPtIterator::GetBlockVectors(Vector& columnVector, Vector& rowVector,
                                             double& blockStagger, Vector& staggerVector,
                                             int& rowMajorOut) {
  int w = 0, h = 0, length = 0;
  blockStagger = 0.0;
  rowMajorOut = static_cast<int>(rowMajor);
  GetBlockSize(w, h, blockStagger, length, rowMajorOut);
  columnVector = matrix(Vector{double(w), 0.0});
  rowVector = matrix(Vector{0.0, double(h)});
  staggerVector = matrix(rowMajorOut ? Vector{double(length), 0.0} : Vector{0.0, double(length)});
}

void CTransformedPtIterator::GetIntBlockVectors(POINT& columnVector, POINT& rowVector,
                                                double& blockStagger, POINT& staggerVector,
                                                int& rowMajorOut) {
  Vector c, r, s;
  GetBlockVectors(c, r, blockStagger, s, rowMajorOut);
  columnVector = POINT{RoundAway32(c.x), RoundAway32(c.y)};
  rowVector = POINT{RoundAway32(r.x), RoundAway32(r.y)};
  staggerVector = POINT{RoundAway32(s.x), RoundAway32(s.y)};
}

// ---------------------------------------------------------------------------
// CVectorIterator

int CVectorIterator::NextPoint(double& x, double& y) {
  bool newLine;
  if (!Advance(newLine)) return 0;
  const double c = currentColumn, r = currentRow;
  const double p = staggerOn ? currentStaggerPart : 0.0;
  // Every point is computed from the indices rather than by adding steps, so rounding errors do
  // not build up along the walk.
  x = origin.x + c * columnStep.x + r * rowStep.x + p * staggerVector.x + shift.x;
  y = origin.y + c * columnStep.y + r * rowStep.y + p * staggerVector.y + shift.y;
  return 1;
}

int CVectorIterator::Next(int& x, int& y) {
  double px, py;
  if (!CVectorIterator::NextPoint(px, py)) return 0;
  x = RoundAway32(px);
  y = RoundAway32(py);
  return 1;
}

void CVectorIterator::GetBounds(Bounds& bounds, int exact) {
  if (exact && staggerOn) {
    // The three zeros stand for the remainder and the integer position, which this walk does not
    // change and which are not restored.
    const WalkState saved{
        firstRow, firstColumn, currentRow, currentColumn, currentStaggerPart, currentStaggerWhole,
        0.0,      0,           0,          restart};
    restart = 1;
    bool any = false;
    double x, y;
    while (CVectorIterator::NextPoint(x, y)) {
      const Point p{x, y};
      Include(bounds, any, p);
      Include(bounds, any, p + columnStep);
      Include(bounds, any, p + columnStep + rowStep);
      Include(bounds, any, p + rowStep);
    }
    if (!any) bounds = Bounds{};
    firstRow = saved.firstRow, firstColumn = saved.firstColumn;
    currentRow = saved.currentRow, currentColumn = saved.currentColumn;
    currentStaggerPart = saved.part, currentStaggerWhole = saved.whole;
    restart = saved.restart;
    return;
  }
  // The bounds are first found in cell units, including any stagger range, and then mapped by the
  // two step vectors. For skewed steps the result is the box around the parallelogram.
  Bounds cells;
  CGridIterator::GetBounds(cells, exact);
  Point corners[4];
  ZndMath::GetRectCorners(cells, corners);
  for (Point& q : corners) { q = origin + q.x * columnStep + q.y * rowStep + shift; }
  bounds = ZndMath::GetPointsBBox(corners, 4);
}

void CVectorIterator::GetBlockVectors(Vector& columnVector, Vector& rowVector, double& blockStagger,
                                      Vector& staggerVectorOut, int& rowMajorOut) {
  int w = 0, h = 0, period = 0;
  // The call must name the base class: GetBlockSize of this class is itself derived from
  // GetBlockVectors, and calling it here would never end.
  CGridIterator::GetBlockSize(w, h, blockStagger, period, rowMajorOut);
  columnVector = double(w) * columnStep;
  rowVector = double(h) * rowStep;
  staggerVectorOut = double(period) * staggerVector;
}

void CVectorIterator::GetIntBlockVectors(POINT& columnVector, POINT& rowVector,
                                         double& blockStagger, POINT& staggerVectorOut,
                                         int& rowMajorOut) {
  Vector c, r, s;
  // Rounding comes last, on the whole block vector: 10 columns of 1.25 give 12.5 and so 13, while
  // rounding the step first would give 10.
  GetBlockVectors(c, r, blockStagger, s, rowMajorOut);
  columnVector = POINT{RoundAway32(c.x), RoundAway32(c.y)};
  rowVector = POINT{RoundAway32(r.x), RoundAway32(r.y)};
  staggerVectorOut = POINT{RoundAway32(s.x), RoundAway32(s.y)};
}

namespace {

// The block size of the vector iterators: the lengths of the block vectors.
template <class It>
void VectorBlockSize(It& it, int& width, int& height, double& blockStagger, int& staggerLength,
                     int& rowMajor) {
  // Only the lengths survive, not the directions: a column vector of (3, 4) gives a width of 5.
  Vector c, r, s;
  it.GetBlockVectors(c, r, blockStagger, s, rowMajor);
  width = RoundAway32(ZndMath::Length(c));
  height = RoundAway32(ZndMath::Length(r));
  staggerLength = RoundAway32(ZndMath::Length(s));
}

}  // namespace

void CVectorIterator::GetBlockSize(int& width, int& height, double& blockStagger,
                                   int& staggerLength, int& rowMajorOut) {
  VectorBlockSize(*this, width, height, blockStagger, staggerLength, rowMajorOut);
}

// ---------------------------------------------------------------------------
// CIntVectorIterator

int CIntVectorIterator::Next(int& x, int& y) {
  bool newLine;
  // Must be read before Advance, which overwrites the whole part at a new line.
  const double wholeBefore = currentStaggerWhole;
  const bool restarting = restart != 0;
  if (!Advance(newLine)) return 0;
  if (restarting) {
    const int64_t w = staggerOn ? RoundAway(currentStaggerWhole) : 0;
    lineStart.x =
        static_cast<int32_t>(origin.x + int64_t{currentColumn} * columnStep.x +
                             int64_t{currentRow} * rowStep.x + w * staggerVector.x + shift.x);
    lineStart.y =
        static_cast<int32_t>(origin.y + int64_t{currentColumn} * columnStep.y +
                             int64_t{currentRow} * rowStep.y + w * staggerVector.y + shift.y);
    position = lineStart;
  } else if (newLine) {
    const POINT outer = rowMajor ? rowStep : columnStep;
    lineStart.x += outer.x;
    lineStart.y += outer.y;
    if (staggerOn && currentStaggerWhole > wholeBefore) {
      lineStart.x -= staggerVector.x;
      lineStart.y -= staggerVector.y;
    }
    position = lineStart;
  } else {
    // Inner steps move only position; lineStart stays at the head of the line, because the next
    // line is reached from there.
    const POINT inner = rowMajor ? columnStep : rowStep;
    position.x += inner.x;
    position.y += inner.y;
  }
  x = position.x;
  y = position.y;
  return 1;
}

int CIntVectorIterator::NextPoint(double& x, double& y) {
  int ix, iy;
  if (!CIntVectorIterator::Next(ix, iy)) return 0;
  x = ix;
  y = iy;
  return 1;
}

// Here exact only narrows the stagger range and no cells are visited. The corners can lie at
// fractions of a cell, so the mapping is done in doubles although the walk uses integers.
void CIntVectorIterator::GetBounds(Bounds& bounds, int exact) {
  Bounds cells;
  CGridIterator::GetBounds(cells, exact);
  Point corners[4];
  ZndMath::GetRectCorners(cells, corners);
  for (Point& q : corners) {
    q = Point{origin.x + q.x * columnStepX + q.y * rowStepX + shift.x,
              origin.y + q.x * columnStepY + q.y * rowStepY + shift.y};
  }
  bounds = ZndMath::GetPointsBBox(corners, 4);
}

void CIntVectorIterator::GetIntBlockVectors(POINT& columnVector, POINT& rowVector,
                                            double& blockStagger, POINT& staggerVectorOut,
                                            int& rowMajorOut) {
  int w = 0, h = 0, period = 0;
  // Names the base class for the same reason as in CVectorIterator: GetBlockSize of this class
  // leads back to this method.
  CGridIterator::GetBlockSize(w, h, blockStagger, period, rowMajorOut);
  columnVector = POINT{w * columnStep.x, w * columnStep.y};
  rowVector = POINT{h * rowStep.x, h * rowStep.y};
  staggerVectorOut = POINT{period * staggerVector.x, period * staggerVector.y};
  if (staggerOn) {
    double w1, p1, w0, p0;
    // Next takes one stagger vector off whenever the whole count rises, so the vector to the next
    // block has to lose as many. For rows 0 to 3 with a step of 0.5 the whole count goes from 0 to
    // 2 at row 4, which is two vectors.
    StaggerStep((rowMajor ? lastRow : lastColumn) + 1, StaggerStepQ(), w1, p1);
    StaggerStep(rowMajor ? baseFirstRow : baseFirstColumn, StaggerStepQ(), w0, p0);
    int64_t gained = RoundAway(w1) - RoundAway(w0);
    if (blockStagger >= 1.0) --gained;
    POINT& outer = rowMajor ? rowVector : columnVector;
    outer.x = static_cast<int32_t>(outer.x - gained * staggerVector.x);
    outer.y = static_cast<int32_t>(outer.y - gained * staggerVector.y);
  }
}

void CIntVectorIterator::GetBlockVectors(Vector& columnVector, Vector& rowVector,
                                         double& blockStagger, Vector& staggerVectorOut,
                                         int& rowMajorOut) {
  // The integer vectors are the source here and the doubles are copies of them, so both forms
  // agree exactly with the integer walk.
  POINT c, r, s;
  GetIntBlockVectors(c, r, blockStagger, s, rowMajorOut);
  columnVector = Vector{double(c.x), double(c.y)};
  rowVector = Vector{double(r.x), double(r.y)};
  staggerVectorOut = Vector{double(s.x), double(s.y)};
}

void CIntVectorIterator::GetBlockSize(int& width, int& height, double& blockStagger,
                                      int& staggerLength, int& rowMajorOut) {
  VectorBlockSize(*this, width, height, blockStagger, staggerLength, rowMajorOut);
}
