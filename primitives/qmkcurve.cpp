// Node-typed paths filled and stroked through a rasterizer context made for
// the one call, in colour stop 0 of the render state's fill mode.
#include <cstdint>
#include <memory>

#include "qmkrip/fill_mode.h"
#include "primitives/prim_common.h"
#include "qmkrip/draw.h"
#include "qmkrip/rasterizer.h"
#include "qmkrip/render_state.h"

namespace {

struct ContextDeleter {
  void operator()(CRasterizerContext* context) const { DeleteRC(context); }
};
using ContextPtr = std::unique_ptr<CRasterizerContext, ContextDeleter>;

// The context with the render state's mapping, anti-aliasing and colour; null
// when it cannot be made.
ContextPtr MakeContext(_RS* rs, _RIMAGE* image) {
  if (!PrimitiveAcquire()) return nullptr;
  ContextPtr context(CreateRC(image, rs));
  if (!context) return nullptr;
  context->SetMappingMode(rs->logOrigin, rs->devOrigin, SIZE{rs->logExtX, rs->logExtY},
                          SIZE{rs->devExtX, rs->devExtY});
  const bool antiAlias = rs->aaMode != 0;
  context->EnableAA(antiAlias ? 1 : 0);
  // The aliased rasterizer samples pixel centres.
  context->SetOffsetHalfPixel(!antiAlias);
  context->SetColor(rs->fillMode->stops[0]);
  return context;
}

// 0 for what neither call draws, 1 to draw, -1 for done without drawing.
int CheckCurveCall(_RS* rs, _RIMAGE* image, const POINT* points, uint64_t count) {
  if (!rs || !image || count > INT32_MAX) return 0;
  if (!CRasterizerContext::IsSupportedImageType(image)) return 0;
  if (count > 0 && !points) return 0;
  if (!rs->fillMode) return -1;
  return 1;
}

}  // namespace

int RIPQmkCurve(_RS* rs, _RIMAGE* image, const POINT* points, const NODETYPE* types,
                uint64_t count, bool alignToPixel) {
  const int check = CheckCurveCall(rs, image, points, count);
  if (check <= 0) return check < 0 ? 1 : 0;
  RenderStateScope keep(rs);
  ContextPtr context = MakeContext(rs, image);
  if (!context) return 0;
  context->SetAlignToPixel(alignToPixel, 0.0);
  // The context's fill rule stays even-odd, whatever the fill mode asks.
  return context->PolyFill(points, types, static_cast<long long>(count));
}

int RIPQmkCurveOutline(_RS* rs, _RIMAGE* image, const POINT* points, const NODETYPE* types,
                       uint64_t count) {
  const int check = CheckCurveCall(rs, image, points, count);
  if (check <= 0) return check < 0 ? 1 : 0;
  if (count == 0 || !types) return 0;
  RenderStateScope keep(rs);
  ContextPtr context = MakeContext(rs, image);
  if (!context) return 0;
  return context->PolyDraw(points, types, static_cast<int>(count), 0, false, false);
}
