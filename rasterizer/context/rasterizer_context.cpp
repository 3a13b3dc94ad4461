/*
 * Maps logical coordinates to device pixels and draws through one of two painters, anti-aliased or
 * not, that share one bitmap sink. A path or polygon call picks the active painter, has a
 * DevicePointBuffer map its points to device doubles, clears the sink's write-failure flag, draws,
 * and lets Finish turn a failed write into 0. Rectangles and dotted lines skip that buffer: their
 * corners are rounded to whole pixels and go straight to the sink. The mapping, anti-alias,
 * half-pixel and alignment settings are read at each call, so they must be set before the drawing
 * they should affect.
 */
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/qmkcrv/subpaths.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/rasterizer.h"
#include "rasterizer/bmprc/bmprc.h"
#include "rasterizer/bmprc/rc_helpers.h"
#include "rasterizer/context/device_points.h"
#include "rasterizer/sinks/rip_bitmap.h"

// ---- Construction -----------------------------------------------------------

void CRasterizerContext::Build(CRIPBitmap* sink) {
  // The mapping is set before the null check, so a context without a sink still converts points
  // one to one. Each later step returns early on failure, which makes a null painter the sign that
  // drawing is impossible.
  sink_ = sink;
  SetMappingMode(POINT{0, 0}, POINT{0, 0}, SIZE{1, 1}, SIZE{1, 1});
  if (sink_ == nullptr) return;
  noAA_ = new (std::nothrow) CBmpRCNoAA(this, sink_);
  if (noAA_ == nullptr) return;
  aa_ = new (std::nothrow) CBmpRC(this, sink_);
  if (aa_ != nullptr) aa_->SetLineOpacity(1.0);
}

CRasterizerContext::CRasterizerContext(CRIPBitmap* sink) { Build(sink); }

CRasterizerContext::CRasterizerContext(_RIMAGE* image, _RS* rs) {
  CRIPBitmap* sink = nullptr;
  // Only running out of memory is absorbed here, and it leaves the context without a sink. Other
  // exceptions pass on to the caller.
  try {
    sink = CreateRIPBitmap(image, rs);
  } catch (const std::bad_alloc&) { sink = nullptr; }
  Build(sink);
}

CRasterizerContext::~CRasterizerContext() {
  // The painters were built with a pointer to the sink, so they go first and the sink last.
  // Members left null by a failed Build are harmless to delete.
  delete aa_;
  delete noAA_;
  delete sink_;
}

CRasterizerContext& CRasterizerContext::operator=(const CRasterizerContext& other) {
  if (this == &other) return *this;
  sink_ = other.sink_;
  aa_ = other.aa_;
  noAA_ = other.noAA_;
  windowOriginX_ = other.windowOriginX_;
  windowOriginY_ = other.windowOriginY_;
  viewportOriginX_ = other.viewportOriginX_;
  viewportOriginY_ = other.viewportOriginY_;
  windowExtentX_ = other.windowExtentX_;
  windowExtentY_ = other.windowExtentY_;
  viewportExtentX_ = other.viewportExtentX_;
  viewportExtentY_ = other.viewportExtentY_;
  scaleX_ = other.scaleX_;
  scaleY_ = other.scaleY_;
  inverseScaleX_ = other.inverseScaleX_;
  inverseScaleY_ = other.inverseScaleY_;
  antiAlias_ = other.antiAlias_;
  antiAliasBlit_ = other.antiAliasBlit_;
  fillMode_ = other.fillMode_;
  halfPixel_ = other.halfPixel_;
  align_ = other.align_;
  alignValue_ = other.alignValue_;
  return *this;
}

int CRasterizerContext::IsSupportedImageType(const _RIMAGE* image) {
  if (image == nullptr) return 0;
  switch (image->type) {
    case R_IMG_RGB24:
    case R_IMG_CMYK32:
    case R_IMG_GRAY8:
    case R_IMG_RGBA32:
    case R_IMG_SPOT8:
    case R_IMG_BGRA32:
    case R_IMG_SOFTMASK: return 1;
    default: return 0;
  }
}

CRasterizerContext* CreateRC(_RIMAGE* image, _RS* rs) {
  if (image == nullptr || !CRasterizerContext::IsSupportedImageType(image)) return nullptr;
  CRasterizerContext* rc = new (std::nothrow) CRasterizerContext(image, rs);
  if (rc == nullptr) return nullptr;
  // A constructor cannot return a failure, so the half-built context is tested here and deleted.
  // The caller gets either a usable context or null.
  if (!rc->IsValid()) {
    delete rc;
    return nullptr;
  }
  return rc;
}

void DeleteRC(CRasterizerContext* context) { delete context; }

_RIMAGE* CRasterizerContext::GetRImage() const { return sink_ != nullptr ? sink_->image : nullptr; }

// Returns null when the chosen painter was not created. There is no fallback from one painter to
// the other, so the drawing calls test the result.
CBmpRCBase* CRasterizerContext::GetActiveRC() const {
  if (antiAlias_ != 0) return aa_;
  return noAA_;
}

// ---- Mapping ----------------------------------------------------------------

void CRasterizerContext::SetMappingMode(POINT windowOrigin, POINT viewportOrigin, SIZE windowExtent,
                                        SIZE viewportExtent) {
  // The origins and extents are kept beside the derived scales because both conversion directions
  // need the origins and GetMappingMode returns all of them.
  windowOriginX_ = windowOrigin.x;
  windowOriginY_ = windowOrigin.y;
  viewportOriginX_ = viewportOrigin.x;
  viewportOriginY_ = viewportOrigin.y;
  windowExtentX_ = windowExtent.cx;
  windowExtentY_ = windowExtent.cy;
  viewportExtentX_ = viewportExtent.cx;
  viewportExtentY_ = viewportExtent.cy;
  // The scale is device units per logical unit: a window extent of 1000 on a viewport extent of
  // 500 gives 0.5, and the inverse gives 2. All four extents are divisors here, so none may be
  // zero. A negative extent flips its axis.
  scaleX_ = viewportExtentX_ / windowExtentX_;
  scaleY_ = viewportExtentY_ / windowExtentY_;
  inverseScaleX_ = windowExtentX_ / viewportExtentX_;
  inverseScaleY_ = windowExtentY_ / viewportExtentY_;
}

void CRasterizerContext::SetMappingMode(const _RS* rs) {
  if (rs == nullptr) return;
  SetMappingMode(rs->logOrigin, rs->devOrigin, SIZE{rs->logExtX, rs->logExtY},
                 SIZE{rs->devExtX, rs->devExtY});
}

void CRasterizerContext::GetMappingMode(POINT& windowOrigin, POINT& viewportOrigin,
                                        SIZE& windowExtent, SIZE& viewportExtent) const {
  // The window origin is rounded while the other values are truncated, so a stored 10.6 comes back
  // as 11 for the window origin and as 10 for the rest.
  windowOrigin = POINT{RoundToNearestInt(windowOriginX_), RoundToNearestInt(windowOriginY_)};
  viewportOrigin = POINT{TruncateToInt(viewportOriginX_), TruncateToInt(viewportOriginY_)};
  windowExtent = SIZE{TruncateToInt(windowExtentX_), TruncateToInt(windowExtentY_)};
  viewportExtent = SIZE{TruncateToInt(viewportExtentX_), TruncateToInt(viewportExtentY_)};
}

void CRasterizerContext::LPtoDP(const POINT* in, POINT* out, int count) const {
  if (in == nullptr || out == nullptr) return;
  for (int i = 0; i < count; ++i) {
    // With window origin 100, scale 0.5 and viewport origin 20, logical 300 becomes (300 - 100) *
    // 0.5 + 20 = 120. DPtoLP undoes these steps in reverse order, but rounding to whole numbers
    // means a round trip need not return the same point.
    const double x = (in[i].x - windowOriginX_) * scaleX_ + viewportOriginX_;
    const double y = (in[i].y - windowOriginY_) * scaleY_ + viewportOriginY_;
    out[i] = POINT{RoundToNearestInt(x), RoundToNearestInt(y)};
  }
}

void CRasterizerContext::DPtoLP(const POINT* in, POINT* out, int count) const {
  if (in == nullptr || out == nullptr) return;
  for (int i = 0; i < count; ++i) {
    const double x = (in[i].x - viewportOriginX_) * inverseScaleX_ + windowOriginX_;
    const double y = (in[i].y - viewportOriginY_) * inverseScaleY_ + windowOriginY_;
    out[i] = POINT{RoundToNearestInt(x), RoundToNearestInt(y)};
  }
}

// Keeps the fraction that the POINT version rounds away. DevicePointBuffer uses this version, so
// half-pixel shifts and grid alignment work on exact positions.
void CRasterizerContext::LPtoDP(const POINT* in, ZndMath::vector2dT<double, 1>* out,
                                int count) const {
  if (in == nullptr || out == nullptr) return;
  for (int i = 0; i < count; ++i) {
    out[i].x = (in[i].x - windowOriginX_) * scaleX_ + viewportOriginX_;
    out[i].y = (in[i].y - windowOriginY_) * scaleY_ + viewportOriginY_;
  }
}

void CRasterizerContext::LPtoDP(const ZndMath::vector2dT<double, 1>* in,
                                ZndMath::vector2dT<double, 1>* out, size_t count) const {
  if (in == nullptr || out == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    const double x = (in[i].x - windowOriginX_) * scaleX_ + viewportOriginX_;
    const double y = (in[i].y - windowOriginY_) * scaleY_ + viewportOriginY_;
    // Both coordinates are computed before the write, so in and out may be the same array.
    out[i] = {x, y};
  }
}

void CRasterizerContext::DPtoLP(const ZndMath::vector2dT<double, 1>* in,
                                ZndMath::vector2dT<double, 1>* out, size_t count) const {
  if (in == nullptr || out == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    const double x = (in[i].x - viewportOriginX_) * inverseScaleX_ + windowOriginX_;
    const double y = (in[i].y - viewportOriginY_) * inverseScaleY_ + windowOriginY_;
    out[i] = {x, y};
  }
}

void CRasterizerContext::AppendLPDP(MATRIX* m) const {
  if (m == nullptr) return;
  MATRIX map = ZndMath::IdentityMatrix();
  // The steps follow LPtoDP: remove the window origin, scale, add the viewport origin. The origins
  // enter as whole numbers, and the product is placed to the left of the matrix already in m.
  UTLTranslateMatrix(map, -static_cast<double>(TruncateToInt(windowOriginX_)),
                     -static_cast<double>(TruncateToInt(windowOriginY_)));
  UTLStretchMatrix(map, scaleX_, scaleY_, 0, 0);
  UTLTranslateMatrix(map, TruncateToInt(viewportOriginX_), TruncateToInt(viewportOriginY_));
  *m = map * *m;
}

void CRasterizerContext::MapRounded(const POINT& in, POINT& out) const { LPtoDP(&in, &out, 1); }

// ---- Drawing ----------------------------------------------------------------

namespace {

// Clears the sink's failure flag for one drawing call and turns a failed
// tile write at its end into 0.
int Finish(CRIPBitmap* sink, int result) {
  // A write failure overrides whatever the painter returned. The flag covers just one call because
  // callers clear it right before they draw.
  if (sink != nullptr && sink->WriteFailed()) return 0;
  return result;
}

}  // namespace

int CRasterizerContext::PolyFill(const POINT* points, const NODETYPE* types, long long count) {
  CBmpRCBase* rc = GetActiveRC();
  // The count is capped at INT32_MAX. Null points are not refused here: Build turns them into null
  // device points and reports success.
  if (rc == nullptr || count < 0 || count > INT32_MAX) return 0;
  DevicePointBuffer device;
  if (!device.Build(*this, points, types, count, halfPixel_, align_, alignValue_)) return 0;
  sink_->ClearWriteFailed();
  return Finish(sink_, rc->PolyFill(device.points, types, count));
}

int CRasterizerContext::Polygon(const POINT* points, int count) {
  CBmpRCBase* rc = GetActiveRC();
  if (rc == nullptr || count < 0) return 0;
  DevicePointBuffer device;
  if (!device.Build(*this, points, nullptr, count, halfPixel_, align_, alignValue_)) return 0;
  sink_->ClearWriteFailed();
  return Finish(sink_, rc->Polygon(device.points, count));
}

int CRasterizerContext::HatchPolyFill(const POINT* points, const NODETYPE* types, int count) {
  CBmpRCBase* rc = GetActiveRC();
  // Unlike PolyFill, the hatch calls refuse null arrays and empty shapes up front with 0.
  if (rc == nullptr || count < 1 || points == nullptr || types == nullptr) return 0;
  DevicePointBuffer device;
  if (!device.Build(*this, points, types, count, halfPixel_, align_, alignValue_)) return 0;
  sink_->ClearWriteFailed();
  return Finish(sink_, rc->HatchPolyFill(device.points, types, count));
}

int CRasterizerContext::HatchPolygon(const POINT* points, int count) {
  CBmpRCBase* rc = GetActiveRC();
  if (rc == nullptr || count < 1 || points == nullptr) return 0;
  DevicePointBuffer device;
  if (!device.Build(*this, points, nullptr, count, halfPixel_, align_, alignValue_)) return 0;
  sink_->ClearWriteFailed();
  return Finish(sink_, rc->HatchPolygon(device.points, count));
}

int CRasterizerContext::SetClipShape(unsigned short kind, const POINT* points,
                                     const NODETYPE* types, unsigned int count, int rule) {
  CBmpRCBase* rc = GetActiveRC();
  if (rc == nullptr || count > INT32_MAX) return 0;
  // An empty shape may come with null arrays; a non-empty one needs both. The painter's result is
  // returned directly, without the write-failure check of the drawing calls.
  if (count > 0 && (points == nullptr || types == nullptr)) return 0;
  DevicePointBuffer device;
  if (!device.Build(*this, points, types, count, halfPixel_, align_, alignValue_)) return 0;
  return rc->SetClipShape(kind, device.points, types, count, rule);
}

RCAAMode CRasterizerContext::SetAAMode(RCAAMode mode) {
  CBmpRCBase* rc = GetActiveRC();
  if (rc == nullptr) return RCAAMode_Threshold;
  return rc->SetAAMode(mode);
}

int CRasterizerContext::ClipRect(const RECT& rect, RECT& out) const {
  const RECT clip = SinkClipBox(GetRImage());
  // The box includes its edges and has top as the larger y, so a one-pixel clip with right equal
  // to left is still valid. Only a strictly inverted box counts as empty.
  if (clip.right < clip.left || clip.top < clip.bottom) return 0;
  POINT a{}, b{};
  MapRounded(POINT{rect.left, rect.top}, a);
  MapRounded(POINT{rect.right, rect.bottom}, b);
  // A negative scale can swap the mapped corners, so the edges are sorted again: corners (9, 2)
  // and (4, 7) give left 4, top 7, right 9, bottom 2.
  out = RECT{std::min(a.x, b.x), std::max(a.y, b.y), std::max(a.x, b.x), std::min(a.y, b.y)};
  return IntersectRect(out, clip) ? 1 : 0;
}

int CRasterizerContext::RectFill(const RECT& rect) {
  if (sink_ == nullptr) return 0;
  RECT r{};
  // A rectangle wholly outside the clip is a success with nothing to draw, hence 1 and not 0.
  if (!ClipRect(rect, r)) return 1;
  sink_->ClearWriteFailed();
  return Finish(sink_, sink_->FillRect(&r));
}

int CRasterizerContext::HatchRectFill(const RECT& rect) {
  if (sink_ == nullptr) return 0;
  RECT r{};
  if (!ClipRect(rect, r)) return 1;
  sink_->ClearWriteFailed();
  // Drops spans still waiting in the sink, so that the flush below handles only this rectangle's
  // rows.
  sink_->DiscardPending();
  // Both edges belong to the rectangle, so left 3 and right 7 make 5 pixels.
  const int32_t length = r.right - r.left + 1;
  for (int32_t y = r.bottom; y <= r.top; ++y) PushHatchSpan(sink_, r.left, y, length);
  sink_->FlushHatchSpans();
  return Finish(sink_, 1);
}

int CRasterizerContext::DottedLine(const POINT& from, const POINT& to) {
  CBmpRCBase* rc = GetActiveRC();
  if (rc == nullptr || rc->Sink() == nullptr) return 0;
  POINT a{}, b{};
  // The ends are rounded to whole pixels, so the half-pixel and alignment settings have no effect
  // on dotted lines.
  MapRounded(from, a);
  MapRounded(to, b);
  rc->Sink()->ClearWriteFailed();
  return Finish(rc->Sink(), rc->Sink()->DrawDottedLine(a, b));
}

void CRasterizerContext::SetHatchBrushRefPt(const POINT& point) {
  // The reference point is stored in device pixels, mapped at the time of the call. A later change
  // of mapping does not move it.
  if (sink_ != nullptr) MapRounded(point, sink_->hatchRef);
}

void CRasterizerContext::SetDottedLineRefPt(const POINT& point) {
  if (sink_ != nullptr) MapRounded(point, sink_->dottedRef);
}

void CRasterizerContext::SetColor(unsigned long rgb) {
  // The lowest byte is passed first: 0x112233 gives 0x33, 0x22, 0x11.
  SetColor(CLR_COLORSPEC::MakeRGB(static_cast<uint8_t>(rgb & 0xFF),
                                  static_cast<uint8_t>((rgb >> 8) & 0xFF),
                                  static_cast<uint8_t>((rgb >> 16) & 0xFF)));
}

void CRasterizerContext::SetColor(const CLR_COLORSPEC& colour) {
  if (sink_ != nullptr) sink_->SetColor(colour);
}

void CRasterizerContext::SetLineOpacity(double opacity) {
  if (aa_ != nullptr) aa_->SetLineOpacity(opacity);
}

// ---- Strokes ----------------------------------------------------------------

namespace {

constexpr double kStrokeEps = 2.220446049250313e-16;

// The kind sits in the top two bits of the low byte: 0x00 gives 0, 0x40 gives 1, 0x80 gives 2 and
// 0xC0 gives 3. PolyDraw starts a sub-path on 0, draws a line on 1, skips 2 and draws a curve on
// 3.
uint32_t NodeKind(NODETYPE t) { return (static_cast<uint32_t>(t) >> 6) & 3u; }
bool NodeClosed(NODETYPE t) { return (static_cast<uint32_t>(t) & 8u) != 0; }

// d scaled to length 0.5; a degenerate d keeps its y and gets x = 0.5.
CBmpRCBase::Point HalfPixel(CBmpRCBase::Point d) {
  const double sq = d.x * d.x + d.y * d.y;
  // The test is on the squared length and avoids dividing by zero when two points coincide.
  if (sq <= kStrokeEps) return {0.5, d.y};
  // For (3, 4) the squared length is 25 and k is 0.1, giving (0.3, 0.4), which has length 0.5.
  const double k = 0.5 / std::sqrt(sq);
  return {d.x * k, d.y * k};
}

}  // namespace

int CRasterizerContext::PolyLine(const POINT* points, int count) {
  CBmpRCBase* rc = GetActiveRC();
  if (rc == nullptr) return 0;
  DevicePointBuffer device;
  if (!device.Build(*this, points, nullptr, count, halfPixel_, align_, alignValue_)) return 0;
  // Fewer than two points make no segment, and that counts as success. PolyDraw returns 0 for null
  // points instead.
  if (device.points == nullptr || count < 2) return 1;
  sink_->ClearWriteFailed();
  const CBmpRCBase::Point* p = device.points;
  rc->BeginStroke();
  for (int i = 0; i + 1 < count; ++i) rc->LineTo(p[i], p[i + 1]);
  rc->EndStroke();
  return Finish(sink_, 1);
}

int CRasterizerContext::PolyDraw(const POINT* points, const NODETYPE* types, int count, int,
                                 bool extendStart, bool extendEnd) {
  CBmpRCBase* rc = GetActiveRC();
  if (rc == nullptr || types == nullptr || count < 1) return 0;
  DevicePointBuffer device;
  if (!device.Build(*this, points, types, count, halfPixel_, align_, alignValue_)) return 0;
  if (device.points == nullptr) return 0;
  sink_->ClearWriteFailed();
  using Point = CBmpRCBase::Point;
  const Point* p = device.points;
  // Lengthens an open end by half a pixel along its last direction. After a curve, the point
  // before the end is the second control point, so the extension follows the curve's end tangent.
  // Needs last to be at least 1.
  const auto extendEndOf = [&](int last) {
    const Point d = HalfPixel(Point{p[last].x - p[last - 1].x, p[last].y - p[last - 1].y});
    rc->LineTo(p[last], Point{p[last].x + d.x, p[last].y + d.y});
  };
  rc->BeginStroke();
  // Starting at p[0] gives the first segment a defined origin even if the first node is not a
  // sub-path start.
  Point current = p[0];
  for (int i = 0; i < count; ++i) {
    switch (NodeKind(types[i])) {
      case 1:
        rc->LineTo(current, p[i]);
        current = p[i];
        break;
      case 3: {
        // A curve takes three nodes: with count 5, a curve at i = 3 would need index 5 and is
        // dropped.
        if (i + 3 > count) {
          i = count;  // too few points left: the walk ends
          break;
        }
        const Point curve[4] = {current, p[i], p[i + 1], p[i + 2]};
        rc->CurveTo(curve);
        current = p[i + 2];
        // Skips the second control point and the end point; the loop's own increment moves past
        // the first.
        i += 2;
        break;
      }
      case 2: break;
      default:
        // A new start node ends the previous sub-path, so its open end is extended now. The i >= 2
        // test guarantees that sub-path a point before its last one.
        if (extendEnd && i >= 2 && NodeKind(types[i - 1]) != 0 && !NodeClosed(types[i - 1])) {
          extendEndOf(i - 1);
        }
        rc->StartSubPath();
        current = p[i];
        // The closed flag is read from the start node itself, and a start node without a following
        // segment gets no extension.
        if (extendStart && i + 1 < count && !NodeClosed(types[i]) && NodeKind(types[i + 1]) != 0) {
          // Points away from the next node, so the extra piece runs from outside the path into its
          // first point.
          const Point d = HalfPixel(Point{p[i].x - p[i + 1].x, p[i].y - p[i + 1].y});
          rc->LineTo(Point{p[i].x + d.x, p[i].y + d.y}, p[i]);
        }
        break;
    }
  }
  // The last sub-path has no start node after it to trigger the extension in the loop, so its end
  // is handled here, before the stroke is finished.
  if (extendEnd && count >= 2 && NodeKind(types[count - 1]) != 0 && !NodeClosed(types[count - 1])) {
    extendEndOf(count - 1);
  }
  rc->EndStroke();
  return Finish(sink_, 1);
}
