// The bitmap rasterizers behind a rasterizer context: CBmpRCBase is the
// interface both implement, CBmpRC the anti-aliased one (exact-area fills
// with an optional clip path; hairlines), CBmpRCNoAA the aliased one. Points
// are device coordinates (doubles, one unit per pixel, y upward).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/qmkcrv/qmkcrv.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/rasterizer.h"
#include "rasterizer/scan/scan_area.h"

class CRIPBitmap;

class CBmpRCBase {
 public:
  using Point = ZndMath::vector2dT<double, 1>;

  CBmpRCBase(CRasterizerContext* owner, CRIPBitmap* sink) : owner_(owner), sink_(sink) {}
  CBmpRCBase(const CBmpRCBase&) = delete;
  CBmpRCBase& operator=(const CBmpRCBase&) = delete;

  // Virtual operations, in this order.
  virtual ~CBmpRCBase() = default;
  // A node-typed path (null types: one polygon) filled by the owner's fill
  // mode. 1 when done (also for nothing to draw), 0 on failure.
  virtual int PolyFill(const Point* points, const NODETYPE* types, int64_t count) = 0;
  virtual int Polygon(const Point* points, int count) = 0;
  virtual int HatchPolyFill(const Point* points, const NODETYPE* types, int count) = 0;
  virtual int HatchPolygon(const Point* points, int count) = 0;
  // Stores the clip path that later fills of CBmpRC honour: kind 0 none, 1
  // inside, 2 outside; rule 0 even-odd, nonzero nonzero winding. A count of
  // 0 empties the path (kind and rule are still stored). 0, the previous
  // shape kept, for a count above 0 with null points or node types, or when
  // memory runs out.
  virtual int SetClipShape(uint16_t kind, const Point* points, const NODETYPE* types,
                           uint32_t count, int rule);
  // The previous mode; the base stores nothing and answers 2.
  virtual RCAAMode SetAAMode(RCAAMode mode);
  virtual int LineTo(const Point& from, const Point& to) = 0;
  virtual int CurveTo(const Point curve[4]) = 0;
  virtual void BeginStroke() = 0;
  // Ends the stroke and flushes the sink.
  virtual void EndStroke() = 0;
  // Finishes the current sub-path of hairlines.
  virtual void StartSubPath() = 0;

  CRIPBitmap* Sink() const { return sink_; }
  CRasterizerContext* Owner() const { return owner_; }
  uint16_t ClipKind() const { return clipKind_; }
  uint32_t ClipCount() const { return clipCount_; }
  int ClipRule() const { return clipRule_; }
  const Point* ClipPoints() const { return clipCount_ > 0 ? clipPoints_.data() : nullptr; }
  const NODETYPE* ClipTypes() const { return clipCount_ > 0 ? clipTypes_.data() : nullptr; }

 protected:
  // The owner's fill mode: nonzero for nonzero winding.
  uint32_t OwnerNonzero() const;

  CRasterizerContext* owner_;
  CRIPBitmap* sink_;
  uint16_t clipKind_ = 0;
  uint32_t clipCount_ = 0;
  std::vector<Point> clipPoints_;
  std::vector<NODETYPE> clipTypes_;
  int clipRule_ = 0;
};

// Entry i = trunc((1 - i / 255)^1.4 * 255): the coverage of a hairline at a
// distance of i / 255 pixel from a pixel centre. Built once, safely for
// concurrent first use.
const uint8_t* CoverageToAlphaTable();

// One queued point of a hairline stroke: a segment's start or end, or a
// short segment whose two ends lie within one pixel step.
struct HairlineSegment {
  double x = 0, y = 0;
  double x2 = 0, y2 = 0;  // second point, short segments only
  uint32_t kind = 0;      // bit 0 start, bit 1 end, both: short
  int32_t stepX = 0, stepY = 0;
  uint32_t directionFlags = 0;  // bit 0 x-major, bit 1 dx >= 0, bit 2 dy >= 0
  double fraction = -1.0;       // end coverage along the major axis; short: length
};

// A coverage pixel held back by the hairline joins; coverage -1: dropped.
struct HairlinePixel {
  int32_t x, y, coverage;
};

class CBmpRC : public CBmpRCBase {
 public:
  CBmpRC(CRasterizerContext* owner, CRIPBitmap* sink);
  ~CBmpRC() override;

  int PolyFill(const Point* points, const NODETYPE* types, int64_t count) override;
  int Polygon(const Point* points, int count) override;
  int HatchPolyFill(const Point* points, const NODETYPE* types, int count) override;
  int HatchPolygon(const Point* points, int count) override;
  RCAAMode SetAAMode(RCAAMode mode) override;
  int LineTo(const Point& from, const Point& to) override;
  int CurveTo(const Point curve[4]) override;
  void BeginStroke() override;
  void EndStroke() override;
  void StartSubPath() override;

  // The hairline table becomes CoverageToAlphaTable scaled by the opacity
  // (below 0 or NaN: 0; 1 and above: unscaled).
  void SetLineOpacity(double opacity);
  const uint8_t* HairlineTable() const { return hairlineTable_; }

  WScanConvertArea& Converter() { return converter_; }

  // Hairline segment queue and pixel-pair writing.
  virtual void AddSegmentStart(HairlineSegment start);
  virtual void AddSegmentEnd(HairlineSegment end);
  virtual void AddShortSegment(HairlineSegment segment);
  virtual void WritePixelPair(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1,
                              int32_t c1, uint32_t mask);
  virtual void OnStartClipped();
  virtual void FlushSegmentEnd();
  virtual void OnSegmentClipped();

 private:
  int Fill(const Point* points, const NODETYPE* types, int64_t count);

  // Hairline helpers.
  void PairOf(const HairlineSegment& s, HairlinePixel out[2]) const;
  void Join(HairlineSegment earlier, HairlineSegment later, bool swapShort,
            HairlinePixel out[4]) const;
  void CornerJoin(const HairlineSegment& a, const HairlineSegment& b, HairlinePixel out[4]) const;
  void RightAngleJoin(const HairlineSegment& h, const HairlineSegment& v,
                      HairlinePixel out[4]) const;
  void MergeIntoPending(HairlinePixel* recs, int n);
  void PushWithPending(const HairlinePixel* recs, int n);
  void DrawEndPixels(const HairlineSegment& s);
  void TakeBack();
  void EmitPair(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1, int32_t c1,
                uint32_t mask);
  void ResetHairlines();
  // One piece of a cubic, monotone in x and y.
  void CurvePiece(const Point p[4]);

  HairlineSegment queue_[3];
  int queueCount_ = 0;
  HairlinePixel listA_[2] = {};
  int listACount_ = 0;
  bool pairPending_ = false;
  int joinPushed_ = 0;
  bool firstPair_ = false;
  HairlinePixel listB_[2] = {};
  int listBCount_ = 0;
  double curveT_ = 0.0, curveDt_ = 0.0;
  RECT box_{0, -1, -1, 0};  // the clip box of the current operation

  WScanConvertArea converter_;
  double coverageExponent_ = 1.4;
  uint8_t hairlineTable_[256];
};

class WScanConvertBorder;

// The aliased rasterizer: whole-pixel fills (their outline stroked with
// one-pixel lines, so that thin shapes never vanish), cross-hatched fills and
// one-pixel lines of horizontal, vertical and diagonal runs. The clip shape
// is stored but not applied.
class CBmpRCNoAA : public CBmpRCBase {
 public:
  CBmpRCNoAA(CRasterizerContext* owner, CRIPBitmap* sink) : CBmpRCBase(owner, sink) {}

  int PolyFill(const Point* points, const NODETYPE* types, int64_t count) override;
  int Polygon(const Point* points, int count) override;
  int HatchPolyFill(const Point* points, const NODETYPE* types, int count) override;
  int HatchPolygon(const Point* points, int count) override;
  int LineTo(const Point& from, const Point& to) override;
  int CurveTo(const Point curve[4]) override;
  void BeginStroke() override;
  void EndStroke() override;
  void StartSubPath() override;

  // The spans of the converter's scan lines (floor(x left) to floor(x
  // right)) by the owner's fill rule, flushed as spans or hatch spans. 1.
  int FillSpans(WScanConvertBorder& converter);
  int HatchSpans(WScanConvertBorder& converter);
  // Tracks the ends of one segment for the corner pixel that neither of two
  // meeting horizontal and vertical segments draws.
  void RecordSegmentEnds(int32_t startX, int32_t startY, uint32_t startOmitted, int32_t endX,
                         int32_t endY, uint32_t endOmitted, int32_t kind);

 protected:
  int Walk(WScanConvertBorder& converter, bool hatch);
  int Fill(const Point* points, const NODETYPE* types, int64_t count, bool outline, bool hatch);
  int FillPolygon(const Point* points, int count, bool outline, bool hatch);

  // The current sub-path of one-pixel lines, for its corner pixels.
  int32_t firstX_ = 0, firstY_ = 0;
  uint32_t firstEndOmitted_ = 0;
  int32_t firstKind_ = 0;
  int32_t lastX_ = 0, lastY_ = 0;
  uint32_t lastEndOmitted_ = 0;
  int32_t lastKind_ = 0;
  int32_t segmentState_ = 0;
};
