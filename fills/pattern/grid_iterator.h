// Walks over the cells of a pattern tiling: rows and columns of cells,
// optionally staggered like bricks, with alternate columns mirrored and
// alternate rows flipped. Each iterator reports where its cells land (cell
// indices, pattern pixels, device pixels through a matrix, or sums of step
// vectors), the bounding box of the whole walk and the size of the walked
// block for repeating it as one larger tile.
//
// Positions are rounded half away from zero. Iterators are set up field by
// field or with InitGridIterator and are not shared between threads.
#pragma once

#include <cstdint>

#include "platform/zndmath/affine_params.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/types.h"

// Tiling options.
struct _RTILINGOPTS {
  uint32_t rowStagger;     // nonzero: each row is shifted along x
  uint32_t columnStagger;  // nonzero (with rowStagger 0): each column is shifted along y
  double staggerFraction;  // stagger per line; 0.0 switches staggering off
  uint32_t mirror;         // nonzero: alternate columns are mirrored
  uint32_t flip;           // nonzero: alternate rows are flipped
};

// Whole and part of k·q with the part in [0, 1): whole + part == k·q.
void StaggerStep(int32_t k, double q, double& whole, double& part);

// The cells of `cell`-sized units (inclusive rectangles) that meet `rect`.
void GridRangeOfRect(int32_t& firstRow, int32_t& firstColumn, int32_t& rowCount,
                     int32_t& columnCount, const RECT* cell, const RECT* rect);

class CGridIterator {
 public:
  using Point = ZndMath::vector2dT<double, 1>;
  using Vector = ZndMath::vector2dT<double, 0>;
  using Bounds = ZndMath::BoundsT<double>;

  virtual ~CGridIterator() = default;
  // 1 and the next cell's position; 0 when the walk is over.
  virtual int Next(int& x, int& y);
  virtual int NextWithParity(int& x, int& y, int& mirrorParity, int& flipParity);
  virtual int NextPoint(double& x, double& y);
  virtual int NextPointWithParity(double& x, double& y, int& mirrorParity, int& flipParity);
  // Bounding box of the whole walk; `exact` 0 allows a whole line of stagger.
  virtual void GetBounds(Bounds& bounds, int exact);
  virtual void GetRect(RECT& rect, int exact);
  virtual void GetBlockSize(int& width, int& height, double& blockStagger, int& staggerLength,
                            int& rowMajor);
  virtual void GetBlockVectors(Vector& columnVector, Vector& rowVector, double& blockStagger,
                               Vector& staggerVector, int& rowMajor);
  virtual void GetIntBlockVectors(POINT& columnVector, POINT& rowVector, double& blockStagger,
                                  POINT& staggerVector, int& rowMajor);

  uint32_t initialised = 0;
  uint32_t rowMajor = 1;
  int32_t firstRow = 0, firstColumn = 0;
  int32_t rowCount = 0, columnCount = 0;
  int32_t lastRow = -1, lastColumn = -1;
  uint32_t staggerOn = 0;
  double staggerFraction = 0.0;
  uint32_t mirror = 0, flip = 0;
  int32_t staggerPeriod = 1;
  int32_t baseFirstRow = 0, baseFirstColumn = 0;
  uint32_t restart = 1;
  int32_t currentRow = 0, currentColumn = 0;
  double currentStaggerPart = 0.0;
  double currentStaggerWhole = 0.0;

 protected:
  // One step of the walk: false when it is over; `newLine` when the step
  // started a line (the stagger is then recomputed).
  bool Advance(bool& newLine);
  // (low, high) of the stagger part over the walk's outer lines.
  void StaggerRange(int exact, double& low, double& high) const;
  void Parities(int& mirrorParity, int& flipParity) const;
  double StaggerStepQ() const { return staggerPeriod * staggerFraction; }
  int32_t OuterIndex() const { return rowMajor ? currentRow : currentColumn; }
};

class COrthogTilingIterator : public CGridIterator {
 public:
  int Next(int& x, int& y) override;
  int NextPoint(double& x, double& y) override;
  void GetBounds(Bounds& bounds, int exact) override;
  void GetBlockSize(int& width, int& height, double& blockStagger, int& staggerLength,
                    int& rowMajor) override;

  int32_t xOffset = 0, yOffset = 0;
  int32_t cellWidth = 1, cellHeight = 1;
  int32_t xOrigin = 0, yOrigin = 0;
  int32_t staggerLength = 0;
  int32_t currentX = 0, currentY = 0;
  double staggerRemainder = 0.0;
};

class CTransformedPtIterator : public COrthogTilingIterator {
 public:
  int Next(int& x, int& y) override;
  int NextPoint(double& x, double& y) override;
  void GetBounds(Bounds& bounds, int exact) override;
  void GetBlockSize(int& width, int& height, double& blockStagger, int& staggerLength,
                    int& rowMajor) override;
  void GetBlockVectors(Vector& columnVector, Vector& rowVector, double& blockStagger,
                       Vector& staggerVector, int& rowMajor) override;
  void GetIntBlockVectors(POINT& columnVector, POINT& rowVector, double& blockStagger,
                          POINT& staggerVector, int& rowMajor) override;

  MATRIX matrix;
  double shiftX = 0.0, shiftY = 0.0;

 private:
  Point MappedPoint();
};

class CVectorIterator : public CGridIterator {
 public:
  int Next(int& x, int& y) override;
  int NextPoint(double& x, double& y) override;
  void GetBounds(Bounds& bounds, int exact) override;
  void GetBlockSize(int& width, int& height, double& blockStagger, int& staggerLength,
                    int& rowMajor) override;
  void GetBlockVectors(Vector& columnVector, Vector& rowVector, double& blockStagger,
                       Vector& staggerVector, int& rowMajor) override;
  void GetIntBlockVectors(POINT& columnVector, POINT& rowVector, double& blockStagger,
                          POINT& staggerVector, int& rowMajor) override;

  Point origin;
  Vector columnStep, rowStep, shift, staggerVector;
};

class CIntVectorIterator : public CGridIterator {
 public:
  int Next(int& x, int& y) override;
  int NextPoint(double& x, double& y) override;
  void GetBounds(Bounds& bounds, int exact) override;
  void GetBlockSize(int& width, int& height, double& blockStagger, int& staggerLength,
                    int& rowMajor) override;
  void GetBlockVectors(Vector& columnVector, Vector& rowVector, double& blockStagger,
                       Vector& staggerVector, int& rowMajor) override;
  void GetIntBlockVectors(POINT& columnVector, POINT& rowVector, double& blockStagger,
                          POINT& staggerVector, int& rowMajor) override;

  POINT origin{}, columnStep{}, rowStep{}, shift{};
  double columnStepX = 0.0, columnStepY = 0.0, rowStepX = 0.0, rowStepY = 0.0;
  POINT staggerVector{};
  POINT lineStart{}, position{};
};

// Sets an iterator up over `rowCount` x `columnCount` cells from
// (firstRow, firstColumn); `extend` adds two cells before each staggered
// line, which cover what the shifted lines uncover at their start.
void InitGridIterator(CGridIterator* it, int32_t firstRow, int32_t firstColumn, int32_t rowCount,
                      int32_t columnCount, const _RTILINGOPTS* options, int extend);
