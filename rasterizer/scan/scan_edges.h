// The active-edge scan converters behind the aliased fills and the hatched
// fills: a path in device coordinates becomes, scan line by scan line, the
// list of edges crossing that line, sorted by x. WScanConvertBorder keeps
// straight edges only (curves are flattened) and samples scan line k at
// y = k + 0.49; WScanConvertInner keeps monotone cubic pieces stepped by
// adaptive forward differences and samples scan line k at y = k.
//
// An owner sets the box, reserves room, adds lines and curves, calls Begin
// and then NextScanLine until it returns false. Edges beside the box collapse
// to vertical edges just outside it (keeping the winding of what lies to
// their right); edges above or below the box and edges within one scan-line
// band are dropped.
#pragma once

#include <cstdint>
#include <new>

#include "platform/zndmath/zndmath.h"
#include "rasterizer/bmprc/rc_helpers.h"
#include "rasterizer/scan/scratch_array.h"

using ScanPoint = ZndMath::vector2dT<double, 1>;

// One straight edge: active on scan line k when lowerY <= k < upperY.
struct LINE_EDGE {
  LINE_EDGE* next;
  int32_t direction;  // +1 when the path runs toward larger y
  double x;           // the lower end's x, then the x at the current scan line
  double lowerY;
  double upperY;
  double dxdy;
};

// Forward differences of one coordinate of a cubic: value, first, second and
// third difference for the current step, and the coordinate's direction
// (-1, 0, +1 by the end point against the start).
struct CubicDifferences {
  double value;
  double d1;
  double d2;
  double d3;
  double sign;
};

// A straight edge or one cubic piece monotone in x and y.
struct CURVE_EDGE {
  CURVE_EDGE* next;
  double spanX;  // what the walkers read
  double lowerY;
  double upperX, upperY;
  uint32_t straight;
  int32_t direction;
  double dxdy;    // straight edges
  double exactX;  // straight edges
  CubicDifferences xd, yd;
  double t, dt;
};

class WScanConvertBase {
 public:
  WScanConvertBase() = default;
  WScanConvertBase(const WScanConvertBase&) = delete;
  WScanConvertBase& operator=(const WScanConvertBase&) = delete;

  // Room for that many edges: 1, or 0 when memory runs out.
  virtual int Reserve(int64_t edges) = 0;
  // Growth that fails throws std::bad_alloc.
  virtual void AddLine(const ScanPoint& a, const ScanPoint& b) = 0;
  virtual void AddCurve(const ScanPoint ctrl[4]) = 0;
  // Throws std::bad_alloc when the scan-line array cannot be made.
  virtual void Begin() = 0;

  // The box {left, top, right, bottom} with top and right exclusive: the
  // inclusive clip rectangle {l, t, r, b} is passed as {l, t + 1, r + 1, b}.
  void SetBox(double left, double top, double right, double bottom);

  int32_t current = 1;
  int32_t last = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
  int32_t ileft = 0, itop = 0, iright = 0, ibottom = 0;
  // Written by the owners: 1 once fed and begun, 0 when feeding ran out of
  // memory.
  int32_t status = 0;

 protected:
  ~WScanConvertBase() = default;
  // Outcodes as the converters use them: 1 above, 2 below, 4 right, 8 left.
  unsigned OutCode(const ScanPoint& p) const;
};

template <class Edge>
class WScanConvertTemplate : public WScanConvertBase {
 public:
  int Reserve(int64_t edges) override;
  void Begin() override;
  // The next scan line's number and its edges in x order (linked by next);
  // false once past the last scan line.
  bool NextScanLine(int32_t& line, Edge*& edges);
  size_t EdgeCount() const { return edges_.size(); }
  Edge* Edges() { return edges_.data(); }

 protected:
  ~WScanConvertTemplate() = default;
  virtual void StepToRow(Edge& edge) = 0;
  virtual void NextRow(Edge& edge) = 0;
  static double SortX(const Edge& e);

  ScratchArray<Edge, 128> edges_;
  // The current scan line's edges while they are sorted.
  ScratchArray<Edge*, 128> order_;
  Edge* active_ = nullptr;
  Edge* pending_ = nullptr;
};

class WScanConvertBorder final : public WScanConvertTemplate<LINE_EDGE> {
 public:
  void AddLine(const ScanPoint& a, const ScanPoint& b) override;
  void AddCurve(const ScanPoint ctrl[4]) override;

 private:
  void StepToRow(LINE_EDGE& edge) override;
  void NextRow(LINE_EDGE& edge) override;
};

class WScanConvertInner final : public WScanConvertTemplate<CURVE_EDGE> {
 public:
  void AddLine(const ScanPoint& a, const ScanPoint& b) override;
  void AddCurve(const ScanPoint ctrl[4]) override;
  // A straight edge; nothing for one within a scan-line band.
  void AddLineEdge(const ScanPoint& a, const ScanPoint& b);
  // One piece monotone in x and y.
  void AddCurvePiece(const ScanPoint p[4]);

 private:
  void StepToRow(CURVE_EDGE& edge) override;
  void NextRow(CURVE_EDGE& edge) override;
  void StepCurve(CURVE_EDGE& edge);
};

// ---- Bezier routines --------------------------------------------------------

// Fits the step of the differences so that y advances by `wanted` within
// 0.3 (y increasing over the piece), halving or tripling it, and never lets
// it pass t = 1. x follows the same changes.
void FitCubicStep(CubicDifferences& y, CubicDifferences& x, double wanted, double& t, double& dt);
// The derivative of one coordinate at the current point and its first and
// second forward differences for the current step.
struct CubicDerivative {
  double value;
  double d1;
  double d2;
};

// One step of the differences, and the step halved or tripled.
void StepCubic(CubicDifferences& d);
void HalveCubicStep(CubicDifferences& d);
void TripleCubicStep(CubicDifferences& d);

// Fits one step, of any length up to 1 - t, that moves the lead coordinate
// by `wanted` within 0.3 (or as far as the curve goes); the piece must be
// monotone in the lead coordinate. The derivatives steer the fit and are
// rescaled with the differences; dt becomes the step.
void FitCubicStepWithDerivative(CubicDifferences& lead, CubicDifferences& other,
                                CubicDerivative& leadDerivative, CubicDerivative& otherDerivative,
                                double wanted, double& t, double& dt);
// Starting differences with step 1/32 (t = 0). Returns the x record when x
// leads at the start (its first derivative at least y's and not zero; when
// both are zero the second and then the third terms decide), else the y
// record.
CubicDifferences* InitCubicDifferences(const ScanPoint p[4], CubicDifferences& x,
                                       CubicDifferences& y, double& t, double& dt);
// The same for a piece monotone in x and y that is walked only inside the
// box {left, top, right, bottom} (top and right exclusive): a start left or
// right of the box is first advanced to that border in x, then one below or
// above it to that border in y, and the leading coordinate is chosen by the
// tangent there; the step is again 1/32 (at most what is left of the curve).
// Null when the curve passes above or below the box.
CubicDifferences* InitCubicDifferences(const ScanPoint p[4], CubicDifferences& x,
                                       CubicDifferences& y, double& t, double& dt,
                                       const DRECT& box);
// The parameters in (0, 1) where a + 2bt + 3ct^2 vanishes, ascending; the
// count (0 to 2).
int CubicExtremaParameters(double a, double b, double c, double out[2]);
// Cuts at ascending parameters; writes 3n + 4 points for n cuts.
void SplitCubicAtParameters(const ScanPoint p[4], const double* ts, int n, ScanPoint* out);
// Cuts into pieces monotone in x and y (at most five); writes 3n + 1 points
// for n pieces and returns n.
int SplitCubicAtExtrema(const ScanPoint p[4], ScanPoint out[16]);
