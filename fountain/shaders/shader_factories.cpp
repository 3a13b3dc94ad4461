// The shader-sink factories and the fountain rasterizer context.
#include <memory>
#include <new>
#include <utility>

#include "fountain/shaders/fill_shaders.h"
#include "qmkrip/fountain.h"
#include "qmkrip/rop.h"

namespace VectorFountain {
namespace {

// RIPGetFFRasterizer chooses a factory by fountain kind, prepares a fill state and wraps the
// resulting sink in a rasterizer context. The factories share one template that picks the sink
// class from the image's type and storage. The state is moved from step to step and ends up inside
// the sink's shader, so the ramps live as long as the sink does. It is taken over here only after
// the allocation has succeeded.
template <class Sink>
CRIPBitmap* MakeShaderSink(_RIMAGE* image, const CLR_COLORSPEC& initial, FountainFillState& state) {
  Sink* sink = new (std::nothrow) Sink();
  if (sink == nullptr) return nullptr;
  sink->image = image;
  sink->hatchRef = POINT{0, image->height};
  sink->dottedRef = POINT{0, image->height};
  sink->count = 0;
  sink->source.state = std::move(state);
  sink->SetColor(initial);
  return sink;
}

// The image must not be null. Any memory type other than these three counts as tiled.
bool HeldInOneBuffer(const _RIMAGE* image) {
  return image->memType == R_MEM_OWNED_BUFFER || image->memType == R_MEM_HEADER ||
         image->memType == R_MEM_SHARED_BUFFER;
}

// The order of the tests matters: type first, then storage, then ramps. A tiled image therefore
// gets its plain sink without the state being looked at, even when the ramps are empty.
template <class Shader>
CRIPBitmap* CreateShaderBitmap(_RIMAGE* image, _RS* rs, FountainFillState state) {
  // `state` is destroyed on return unless a shader sink took it over.
  if (image == nullptr) return nullptr;
  // Filtering here keeps unsupported types from reaching CreateRIPBitmap when they are tiled, and
  // leaves R_IMG_SOFTMASK as the one type that falls to the default of the second switch.
  switch (image->type) {
    case R_IMG_RGB24:
    case R_IMG_CMYK32:
    case R_IMG_GRAY8:
    case R_IMG_RGBA32:
    case R_IMG_SPOT8:
    case R_IMG_BGRA32:
    case R_IMG_SOFTMASK: break;
    default: return nullptr;
  }
  // Images in tiles get the plain tiled sink and its default colour.
  if (!HeldInOneBuffer(image)) return CreateRIPBitmap(image, rs);
  // The shader sinks read the image and its alpha image as one buffer each.
  if (!sinks::IsOneBuffer(image)) return nullptr;
  if (image->alpha != nullptr && !sinks::IsOneBuffer(image->alpha)) return nullptr;
  // Every prepared state has its ramps; a state without them draws nothing.
  if (state.ramps.empty() || state.ramps.front().count == 0) return nullptr;
  // Only the low 16 bits are compared, so flags set above them do not hide the overprint code. The
  // result matters for CMYK images alone; the other types use operation 0 either way.
  const bool overprint = rs != nullptr && (rs->rop & 0xFFFFu) == RIPROP_OVERPRINT;
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(255);
  const CLR_COLORSPEC cmyk = CLR_COLORSPEC::MakeCMYK255(0, 0, 0, 255);
  switch (image->type) {
    case R_IMG_RGB24:
      // The numbers after the shader are the sink's type, operation and bytes per pixel, so the
      // last one must agree with the image's pixel size: 3 for RGB24, 4 for CMYK32.
      return MakeShaderSink<CRIPBitmapT<Shader, 1, 0, 3>>(image, CLR_COLORSPEC::MakeRGB(0, 0, 0),
                                                          state);
    case R_IMG_CMYK32:
      return overprint ? MakeShaderSink<CRIPBitmapT<Shader, 3, 37, 4>>(image, cmyk, state)
                       : MakeShaderSink<CRIPBitmapT<Shader, 3, 0, 4>>(image, cmyk, state);
    case R_IMG_GRAY8: return MakeShaderSink<CRIPBitmapT<Shader, 5, 0, 1>>(image, gray, state);
    case R_IMG_RGBA32:
      return MakeShaderSink<CRIPBitmapT<Shader, 17, 0, 4>>(
          image, CLR_COLORSPEC::MakeRGBA(0, 0, 0, 255), state);
    case R_IMG_SPOT8: return MakeShaderSink<CRIPBitmapT<Shader, 19, 0, 1>>(image, gray, state);
    case R_IMG_BGRA32:
      return MakeShaderSink<CRIPBitmapT<Shader, 20, 0, 4>>(
          image, CLR_COLORSPEC::MakeBGRA(0, 0, 0, 255), state);
    default: return MakeShaderSink<CRIPBitmapT<Shader, 99, 0, 1>>(image, gray, state);
  }
}

}  // namespace

// The three wrappers share one signature, which lets RIPGetFFRasterizer hold any of them in a
// single function pointer.
CRIPBitmap* CreateLinearShaderBitmap(_RIMAGE* image, _RS* rs, FountainFillState state) {
  return CreateShaderBitmap<LinearFillShader>(image, rs, std::move(state));
}
CRIPBitmap* CreateRadialShaderBitmap(_RIMAGE* image, _RS* rs, FountainFillState state) {
  return CreateShaderBitmap<RadialFillShader>(image, rs, std::move(state));
}
CRIPBitmap* CreateSquareShaderBitmap(_RIMAGE* image, _RS* rs, FountainFillState state) {
  return CreateShaderBitmap<SquareFillShader>(image, rs, std::move(state));
}

}  // namespace VectorFountain

// Returns null for a kind without a shader and for a failed setup, sink or context, so callers
// must test the result.
std::unique_ptr<CRasterizerContext> RIPGetFFRasterizer(_RS* rs, ClrFountainFillType kind,
                                                       const CLR_FOUNTCOLOR_ARRAY& colors,
                                                       int steps, _RIMAGE* image, const RECT* rect,
                                                       const ZndMath::vector2dT<double, 1>& p0,
                                                       const ZndMath::vector2dT<double, 1>& p1,
                                                       const ZndMath::vector2dT<double, 1>& p2,
                                                       unsigned int flags) {
  using namespace VectorFountain;
  using Factory = CRIPBitmap* (*)(_RIMAGE*, _RS*, FountainFillState);
  Factory factory = nullptr;
  switch (kind) {
    case CLR_FOUNTAIN_LINEAR: factory = CreateLinearShaderBitmap; break;
    case CLR_FOUNTAIN_RADIAL: factory = CreateRadialShaderBitmap; break;
    case CLR_FOUNTAIN_SQUARE: factory = CreateSquareShaderBitmap; break;
    default: return nullptr;  // the conical kind has no shader
  }
  // Preparing the state can throw when memory runs out; that is turned into null, like the
  // failures of the nothrow allocations. Other exceptions pass through to the caller.
  try {
    // Changes only the local copy of the flags, and must come before the setup call that reads
    // them.
    if (rs != nullptr && rs->aaMode != 0) flags |= 4u;
    FountainFillState state;
    if (!SetupFountainFill(state, rs, kind, colors, steps, image, rect, p0, p1, p2, flags)) {
      return nullptr;
    }
    CRIPBitmap* sink = factory(image, rs, std::move(state));
    if (sink == nullptr) return nullptr;
    CRasterizerContext* context = new (std::nothrow) CRasterizerContext(sink);
    if (context == nullptr) {
      // No context exists yet to own the sink, so it has to be deleted by hand on this path.
      delete sink;
      return nullptr;
    }
    // The context owns the sink from here on.
    std::unique_ptr<CRasterizerContext> owned(context);
    // Returning here destroys the context and, with it, the sink; a separate delete would free the
    // sink twice.
    if (!owned->IsValid()) return nullptr;
    return owned;
  } catch (const std::bad_alloc&) { return nullptr; }
}
