// The fountain shaders: each owns a prepared FountainFillState and turns a
// device pixel into the ramp entry that colours it, by the arithmetic of the
// kind's rectangle renderer (so a shaded path equals a filled rectangle on
// every pixel it covers). The shader sinks are CRIPBitmapT instances with a
// shader as colour source; hatches, dots and FillRect keep the stored colour.
#pragma once

#include <cmath>
#include <cstdint>

#include "fountain/engine/fountain_state.h"
#include "rasterizer/sinks/rip_bitmap_t.h"

namespace VectorFountain {

// Parameter t of the linear kind: 0 at linearOrigin, 1 at p1.
inline double LinearParameter(const FountainFillState& s, int32_t x, int32_t y) {
  const double ax = s.linearAxis[0], ay = s.linearAxis[1];
  const double length2 = ax * ax + ay * ay;
  if (!(length2 > 0.0)) return 0.0;
  return ((double(x) - s.linearOrigin[0]) * ax + (double(y) - s.linearOrigin[1]) * ay) / length2;
}

// Parameter t of the radial kind: 0 at the centre, 1 on the outer ellipse.
// The sums are grouped as the rectangle renderer groups them (row terms
// first) so that both pick the same entry.
inline double RadialParameter(const FountainFillState& s, int32_t x, int32_t y) {
  const MATRIX& m = s.radialInverse;
  const double mx = double(x) * m.a + (double(y) * m.b + m.c);
  const double my = double(x) * m.d + (double(y) * m.e + m.f);
  return std::sqrt(mx * mx + my * my);
}

struct LinearFillShader {
  FountainFillState state;
  const uint8_t* ColorAt(int32_t x, int32_t y) const {
    return RampEntry(state.ramps.front(), LinearParameter(state, x, y), state.bytesPerPixel);
  }
};

struct RadialFillShader {
  FountainFillState state;
  const uint8_t* ColorAt(int32_t x, int32_t y) const {
    return RampEntry(state.ramps.front(), RadialParameter(state, x, y), state.bytesPerPixel);
  }
};

struct SquareFillShader {
  FountainFillState state;
  const uint8_t* ColorAt(int32_t x, int32_t y) const {
    const FountainFillState& s = state;
    const double qx = double(x) - s.p0.x, qy = double(y) - s.p0.y;
    const double a = qy * s.squareDiag1[0] - qx * s.squareDiag1[1];
    const double b = qy * s.squareDiag2[0] - qx * s.squareDiag2[1];
    // The quarters around +w and -w use the second (last) ramp; a cross
    // product of exactly 0 counts as not positive.
    const bool second = (a > 0.0) != (b > 0.0);
    const double* axis = second ? s.squareAxis2 : s.squareAxis1;
    const double length2 = axis[0] * axis[0] + axis[1] * axis[1];
    const double t = length2 > 0.0 ? (qx * axis[0] + qy * axis[1]) / length2 : 0.0;
    return RampEntry(second ? s.ramps.back() : s.ramps.front(), t, s.bytesPerPixel);
  }
};

// The factories: take the state over and give a sink the caller deletes, or
// null (no image, an image type without a sink, no pixel memory, an alpha
// image held in tiles, no memory). An image in tiles gets the plain tiled
// sink of its type, which paints the stored default colour.
CRIPBitmap* CreateLinearShaderBitmap(_RIMAGE* image, _RS* rs, FountainFillState state);
CRIPBitmap* CreateRadialShaderBitmap(_RIMAGE* image, _RS* rs, FountainFillState state);
CRIPBitmap* CreateSquareShaderBitmap(_RIMAGE* image, _RS* rs, FountainFillState state);

}  // namespace VectorFountain

namespace sinks {

// A shader's entry for each pixel.
template <class Shader>
struct ShaderColour {
  static constexpr bool kUniform = false;
  const Shader* shader;
  const uint8_t* At(int32_t x, int32_t y) const { return shader->ColorAt(x, y); }
};

#define QMKRIP_SHADER_COLOUR(Shader)                                                      \
  template <>                                                                             \
  struct ColourOf<VectorFountain::Shader> {                                               \
    using type = ShaderColour<VectorFountain::Shader>;                                    \
    static type Make(const CRIPBitmap&, const VectorFountain::Shader& s) { return {&s}; } \
  };
QMKRIP_SHADER_COLOUR(LinearFillShader)
QMKRIP_SHADER_COLOUR(RadialFillShader)
QMKRIP_SHADER_COLOUR(SquareFillShader)
#undef QMKRIP_SHADER_COLOUR

}  // namespace sinks

#define QMKRIP_SHADER_SINK_EXTERN(type, op, bytes)                                      \
  extern template class CRIPBitmapT<VectorFountain::LinearFillShader, type, op, bytes>; \
  extern template class CRIPBitmapT<VectorFountain::RadialFillShader, type, op, bytes>; \
  extern template class CRIPBitmapT<VectorFountain::SquareFillShader, type, op, bytes>;
QMKRIP_SINK_CLASSES(QMKRIP_SHADER_SINK_EXTERN)
#undef QMKRIP_SHADER_SINK_EXTERN
