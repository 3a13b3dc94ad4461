// The exact-area scan converter behind every anti-aliased fill: for each
// pixel of the clip box that a path touches it computes the fraction of the
// pixel's area inside the path (even-odd or nonzero winding, optionally
// inside or outside a clip path) and queues coverage spans into a pixel
// sink. Device pixels: pixel (x, y) is [x, x + 1) by [y, y + 1), y upward.
// End points of edges are snapped to 1/64 pixel in y (not in x).
//
// Edges are cut into pieces of one pixel row each and filed into row
// buckets. The sweep takes row by row the pieces, cut again at column
// borders, column by column; within a column it cuts the row into bands at
// every piece end, every crossing of two pieces and every change of the fill
// state that enters the column from the left, so that inside a band no two
// pieces cross and the fill rule gives whole covered intervals. Their
// boundaries add exact trapezoid areas to the column; columns without
// pieces form one run each.
//
// One converter serves one rasterizer (and thread) at a time.
#pragma once

#include <cstdint>

#include "platform/qmkcrv/qmkcrv.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/types.h"
#include "rasterizer/scan/mem_pool.h"
#include "rasterizer/scan/scratch_array.h"

class CRIPBitmap;

// One straight edge piece, y0 < y1.
struct AREA_EDGE {
  AREA_EDGE* next;
  AREA_EDGE* prev;
  double x0, y0;  // lower end
  double x1, y1;  // upper end
  double dxdy;    // slope
  double dydx;    // inverse slope (0 for vertical pieces)
  double minX, maxX;
  int32_t direction;  // +1 upward in the path's order, -1 downward
  uint32_t clip;      // nonzero: a piece of the clip path
};

// The pieces of one pixel row, in the order they were filed.
struct ROW_BUCKET {
  AREA_EDGE* head;
  AREA_EDGE* tail;
  AREA_EDGE* cursor;  // the piece filed last
};

// A horizontal band of a row with the fill state at its left end: winding
// counts and parities (1 = outside by even-odd) of the main and clip paths.
struct AREA_SLAB {
  double bottom;
  int32_t mainWinding;
  uint32_t mainOutside;
  int32_t clipWinding;
  uint32_t clipOutside;
};

class WScanConvertArea {
 public:
  using Point = ZndMath::vector2dT<double, 1>;
  static constexpr int kStackRows = 2048;
  static constexpr uint32_t kEdgeBlock = 200;

  WScanConvertArea();
  WScanConvertArea(const WScanConvertArea&) = delete;
  WScanConvertArea& operator=(const WScanConvertArea&) = delete;
  ~WScanConvertArea();

  // Fills the path (node types null: one closed polygon) within the
  // inclusive box, which must not be empty. The clip path (kind 1: draw only
  // inside it, 2: only outside it, anything else: no clip) applies when its
  // count is above 0. 1 when done, also when nothing was drawn; 0 when
  // memory ran out (the sink's pending records are then dropped).
  uint32_t Fill(const Point* points, const NODETYPE* types, int64_t count, const RECT& box,
                CRIPBitmap* sink, uint32_t nonzero, uint16_t clipKind, const Point* clipPoints,
                const NODETYPE* clipTypes, int64_t clipCount, uint32_t clipNonzero);

  // 0 exact, 1 eased, 2 thresholded; other values act as 0.
  uint32_t coverageMode = 0;

  // For tests: the rows of the bucket array kept on the heap (0 when none).
  int32_t HeapBucketRows() const { return heapBuckets_ != nullptr ? rows_ : 0; }

 private:
  bool AddPath(const Point* points, const NODETYPE* types, int64_t count, uint32_t clip);
  void AddLine(const Point& a, const Point& b, uint32_t clip);
  void AddEdge(Point lower, Point upper, int32_t direction, uint32_t clip);
  void AddBorderEdge(double y0, double y1, int32_t direction, uint32_t clip);
  void AddClippedEdge(Point lower, Point upper, int32_t direction, uint32_t clip);
  void SplitEdgeIntoRows(double x0, double y0, double x1, double y1, int32_t direction,
                         uint32_t clip);
  void InsertEdge(double x0, double y0, double x1, double y1, int32_t direction, uint32_t clip);
  void Sweep();
  void SweepRow(int32_t row, ROW_BUCKET& bucket);
  void SweepGroup(double rowY, size_t first, size_t end);
  void AddBoundary(double xa, double ya, double xb, double yb, double sign);
  void EmitRow(int32_t row);
  bool Covered(const AREA_SLAB& s) const;

  // Box and its area as doubles.
  int32_t left_ = 0, top_ = -1, right_ = -1, bottom_ = 0;
  double leftD_ = 0, topD_ = 0, rightD_ = 0, bottomD_ = 0;
  CRIPBitmap* sink_ = nullptr;
  uint32_t nonzero_ = 0;
  uint16_t clipKind_ = 0;
  uint32_t clipNonzero_ = 0;

  alignas(16) unsigned char edgeBlock_[kEdgeBlock * sizeof(AREA_EDGE)];
  WMemPool edgePool_;

  int32_t rows_ = 0;
  int32_t highRow_ = 0, lowRow_ = 0;
  ROW_BUCKET* buckets_ = nullptr;
  ROW_BUCKET* heapBuckets_ = nullptr;

  // Sweep state of one row.
  struct BandPiece {
    double xa, xb, key;
    const AREA_EDGE* edge;
  };
  struct StateRun {
    double bottom;
    AREA_SLAB state;
  };
  ScratchArray<AREA_EDGE, 512> subPieces_;
  ScratchArray<const AREA_EDGE*, 512> pieces_;
  ScratchArray<double, 1024> cuts_;
  ScratchArray<BandPiece, 512> band_;
  ScratchArray<StateRun, 128> profile_;
  ScratchArray<StateRun, 128> nextProfile_;
  // Per column of the box: the change of the covered height from this column
  // on, the partial area in this column, and whether a boundary passed it.
  ScratchArray<double, kStackRows + 2> cover_;
  ScratchArray<double, kStackRows + 2> area_;
  ScratchArray<uint8_t, kStackRows + 2> touched_;
  ScratchArray<int32_t, kStackRows + 2> touchedList_;
  size_t clearedColumns_ = 0;
  bool columnsDirty_ = false;
};
