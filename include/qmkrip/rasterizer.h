// Vector drawing through a rasterizer context: a context binds one image and
// its pixel sink to an anti-aliased and an aliased rasterizer, maps logical
// coordinates (integer points) to device pixels (doubles, row 0 at the
// bottom) and fills node-typed paths, polygons, rectangles, hatched
// rectangles and dotted lines in its current colour.
//
//   CRasterizerContext* rc = CreateRC(image, rs);
//   rc->SetMappingMode(rs);
//   rc->SetColor(CLR_COLORSPEC::MakeRGB(255, 0, 0));
//   rc->PolyFill(points, types, count);
//   DeleteRC(rc);
//
// Drawing calls return 1 on success (also when everything was clipped away)
// and 0 when the input is unusable, memory ran out or a tile could not be
// written. A context serves one thread at a time.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/image.h>
#include <qmkrip/render_state.h>
#include <qmkrip/types.h>

#include "platform/qmkcrv/qmkcrv.h"
#include "platform/znd2d/znd2d.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndmath/zndmath.h"

class CRIPBitmap;
class CBmpRCBase;
class CBmpRC;
class CBmpRCNoAA;
struct DRECT;
struct _RDISPLAY;

// Coverage modes of the anti-aliased fills.
enum RCAAMode : int32_t {
  RCAAMode_Exact = 0,      // the covered fraction of each pixel
  RCAAMode_Eased = 1,      // 1 - (1 - a)^3: thin parts look stronger
  RCAAMode_Threshold = 2,  // a pixel is set when at least half of it is covered
};

class QMKRIP_API CRasterizerContext {
 public:
  // Takes ownership of the sink (null allowed: the context is then not
  // valid).
  explicit CRasterizerContext(CRIPBitmap* sink);
  // Over a new sink for the image and render state.
  CRasterizerContext(_RIMAGE* image, _RS* rs);
  virtual ~CRasterizerContext();
  // The three owned objects are shared, not cloned: only one of the two
  // contexts may be destroyed afterwards.
  CRasterizerContext& operator=(const CRasterizerContext& other);
  CRasterizerContext(const CRasterizerContext&) = delete;

  // 1 for the drawable image types 1, 3, 5, 17, 19, 20 and 99.
  static int IsSupportedImageType(const _RIMAGE* image);

  int EnableAA(int enable) {
    int old = antiAlias_;
    antiAlias_ = enable;
    return old;
  }
  int EnableAABlit(int enable) {
    int old = antiAliasBlit_;
    antiAliasBlit_ = enable;
    return old;
  }
  int IsAAEnabled() const { return antiAlias_; }
  int IsAABlitEnabled() const { return antiAliasBlit_; }
  // 0 even-odd, nonzero nonzero winding.
  int GetFillMode() const { return fillMode_; }
  void SetFillMode(int mode) { fillMode_ = mode; }
  int IsValid() const { return sink_ != nullptr && aa_ != nullptr && noAA_ != nullptr; }
  // Shifts every path point by half a pixel on both axes.
  void SetOffsetHalfPixel(bool on) { halfPixel_ = on; }
  // Snaps path vertices to the pixel grid, onto k + value.
  void SetAlignToPixel(bool align, double value) {
    align_ = align;
    alignValue_ = value;
  }
  // Device pixels per logical unit on each axis.
  ZndMath::vector2dT<double, 0> GetPixelsPerTMICRON() const { return {scaleX_, scaleY_}; }

  // ---- Mapping -----------------------------------------------------------
  void SetMappingMode(POINT windowOrigin, POINT viewportOrigin, SIZE windowExtent,
                      SIZE viewportExtent);
  // The render state's logical and device origins and extents; null does
  // nothing.
  void SetMappingMode(const _RS* rs);
  void GetMappingMode(POINT& windowOrigin, POINT& viewportOrigin, SIZE& windowExtent,
                      SIZE& viewportExtent) const;
  // Integer forms round halves away from zero; none adds the half-pixel
  // offset.
  void LPtoDP(const POINT* in, POINT* out, int count) const;
  void DPtoLP(const POINT* in, POINT* out, int count) const;
  void LPtoDP(const POINT* in, ZndMath::vector2dT<double, 1>* out, int count) const;
  void LPtoDP(const ZndMath::vector2dT<double, 1>* in, ZndMath::vector2dT<double, 1>* out,
              size_t count) const;
  void DPtoLP(const ZndMath::vector2dT<double, 1>* in, ZndMath::vector2dT<double, 1>* out,
              size_t count) const;
  // m becomes (logical-to-device mapping) * m.
  void AppendLPDP(MATRIX* m) const;

  // ---- Drawing -----------------------------------------------------------
  // A node-typed path (null types: one polygon), filled by the fill mode.
  int PolyFill(const POINT* points, const NODETYPE* types, long long count);
  int Polygon(const POINT* points, int count);
  // The same areas in whole pixels through the cross hatch, also with
  // anti-aliasing on.
  int HatchPolyFill(const POINT* points, const NODETYPE* types, int count);
  int HatchPolygon(const POINT* points, int count);
  // kind 0: no clip shape, 1: later anti-aliased fills only inside the clip
  // path, 2: only outside it; rule 0 even-odd, nonzero nonzero winding.
  int SetClipShape(unsigned short kind, const POINT* points, const NODETYPE* types,
                   unsigned int count, int rule);
  RCAAMode SetAAMode(RCAAMode mode);
  int RectFill(const RECT& rect);
  int HatchRectFill(const RECT& rect);
  int DottedLine(const POINT& from, const POINT& to);
  void SetHatchBrushRefPt(const POINT& point);
  void SetDottedLineRefPt(const POINT& point);
  // Red in the low byte, then green, then blue.
  void SetColor(unsigned long rgb);
  void SetColor(const CLR_COLORSPEC& colour);
  void SetLineOpacity(double opacity);

  // ---- Images --------------------------------------------------------------
  // Composes `source`, limited by its run-length mask and alpha image, into
  // the context's image. The rectangles are inclusive integer rectangles (top
  // the larger y) in the space `matrix` maps source pixel coordinates into;
  // the context's mapping takes that space to device pixels. A matrix
  // without skew, rotation or mirror stretches the source (axis-aligned:
  // the stretch box from `second`, the limit from `first`); any other
  // distorts it onto `first`, limited by `second`, with edges graded while
  // the anti-aliased blit is on. `rop` is a raster-operation code (low 16
  // bits used), `opacity` 0 to 255. With a display and an RGB, RGBA or BGRA
  // destination the pixels pass the display road. 1 also when nothing is
  // visible; 0 for null arguments, a matrix the source cannot be mapped by,
  // or when a step fails (every temporary destroyed, the source as it was).
  int BitBlt(_RDISPLAY* display, _RIMAGE* source, RECT* first, RECT* second, const MATRIX* matrix,
             uint32_t rop, int opacity, const ColorSystem::ColorContext& context);
  // The same into any destination image, on the mapping of `rc`.
  static int BitBlt(_RDISPLAY* display, CRasterizerContext* rc, _RIMAGE* destination,
                    _RIMAGE* source, RECT* first, RECT* second, const MATRIX* matrix,
                    uint32_t rop, int opacity, const ColorSystem::ColorContext& context);
  // Shows the source rectangle of the context's image in the device
  // rectangle (top the larger y, as image rectangles) of the device context,
  // mapped one unit to one device pixel for the call. The image's clip
  // rectangle and the device context's mapping are as before afterwards.
  // The render state may be null. The display's result; 0 for a null device
  // rectangle or when no render state can be made.
  int Display(Framework::PDXCDC dc, _RDISPLAY* display, RECT* deviceRect, RECT* sourceRect,
              _RS* rs);

 protected:
  _RIMAGE* GetRImage() const;
  CBmpRCBase* GetActiveRC() const;
  // Narrows `rect` (source pixel coordinates) to where the image's alpha
  // image and run-length mask are non-empty and to its clip rectangle; 1
  // when something is left.
  static int GetMaskRect(_RIMAGE* image, DRECT& rect);
  // A new soft mask of the destination rectangle's size holding the coverage
  // of the source rectangle mapped through `matrix`; null on failure.
  static _RIMAGE* CombineMasks(_RS* rs, _RIMAGE* source, const MATRIX& matrix,
                               const DRECT& sourceRect, const DRECT& destinationRect);

 private:
  void Build(CRIPBitmap* sink);
  void MapRounded(const POINT& in, POINT& out) const;
  int ClipRect(const RECT& rect, RECT& out) const;

  CRIPBitmap* sink_ = nullptr;
  CBmpRC* aa_ = nullptr;
  CBmpRCNoAA* noAA_ = nullptr;
  double windowOriginX_ = 0.0, windowOriginY_ = 0.0;
  double viewportOriginX_ = 0.0, viewportOriginY_ = 0.0;
  double windowExtentX_ = 1.0, windowExtentY_ = 1.0;
  double viewportExtentX_ = 1.0, viewportExtentY_ = 1.0;
  double scaleX_ = 1.0, scaleY_ = 1.0;
  double inverseScaleX_ = 1.0, inverseScaleY_ = 1.0;
  int antiAlias_ = 1;
  int antiAliasBlit_ = 1;
  int fillMode_ = 0;
  bool halfPixel_ = false;
  bool align_ = false;
  double alignValue_ = 0.0;

  friend class CRasterizerContextAccess;

  // ---- Strokes -----------------------------------------------------------
 public:
  // One-pixel lines through the points (anti-aliased hairlines while
  // anti-aliasing is on). 1, also for fewer than two points; 0 when the
  // points cannot be mapped or a tile write failed.
  int PolyLine(const POINT* points, int count);
  // The outline of a node-typed path. The int after the count is not read.
  // extendStart / extendEnd lengthen open sub-paths by half a pixel at
  // their first / last node. 0 for null points or types, a count below 1,
  // unmappable points or a failed tile write; else 1.
  int PolyDraw(const POINT* points, const NODETYPE* types, int count, int, bool extendStart,
               bool extendEnd);
};

// A new context over the image (null for a null or undrawable image, or
// when memory runs out). The mapping stays identity and the colour the sink's
// initial one until the caller sets them.
QMKRIP_API CRasterizerContext* CreateRC(_RIMAGE* image, _RS* rs);
// Null does nothing.
QMKRIP_API void DeleteRC(CRasterizerContext* context);
