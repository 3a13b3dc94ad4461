// Internal conversion engine of the colour-system stand-in.
//
// Every conversion of the public classes ends here: one colour value
// (ConvertColour) or a run of packed pixels (FindRunConverter for the
// formulas, ManagedRasterLines of managed.h for contexts with ICC profiles).
#pragma once

#include <cstdint>

#include "platform/zndclr/zndclr.h"

namespace zndclr {

// How a colour type keeps its components (see the table in zndclr.h).
enum class Layout : uint8_t {
  kBytes,  // `count` 8-bit components
  kWords,  // `count` 16-bit little-endian components
  kHue,    // int16 hue, then two 8-bit components
};

struct TypeLayout {
  uint16_t type;
  Layout layout;
  uint8_t count;
  bool packed;  // a packed pixel type of the row conversions
};

// The layout of a known colour type, or null.
const TypeLayout* FindTypeLayout(uint16_t type);

// Bytes per pixel of a packed pixel type, 0 for any other type.
int32_t PackedBytesPerPixel(uint16_t type);

// The colour model a colour type belongs to; false for types outside the
// models (index, spot, unknown).
bool ColorModelOfType(uint16_t type, ColorSystem::ColorModel& model);

// `in`, a colour of the source context, converted into colour type `type` of
// the destination context: through their ICC profiles where both models have
// one (HSB and HLS through RGB, black and white through gray), else by the
// formulas. False, `out` unchanged, when the conversion does not exist or
// its transform cannot be made. `out` may be `in`.
bool ConvertColour(const ColorSystem::ColorContext& source,
                   const ColorSystem::ColorContext& destination, const CLR_COLORSPEC& in,
                   CLR_COLORSPEC& out, uint16_t type);

// The stored bytes `src` of a colour of type `srcType` converted into type
// `dstType` by the formulas alone (16 bytes written); false, nothing
// written, when the conversion does not exist.
bool ConvertByFormulas(uint16_t srcType, const uint8_t* src, uint16_t dstType, uint8_t* dst);

// Converts `count` packed pixels; `dst` may start at `src`.
using RunConverter = void (*)(const uint8_t* src, uint8_t* dst, int32_t count);

// The formula run converter between two packed pixel types, or null.
RunConverter FindRunConverter(uint16_t srcType, uint16_t dstType);

// Access to the stored bytes of a colour for this engine and the record
// code, and to the ICC side of profiles and contexts.
struct ColorAccess {
  static uint8_t* Data(CLR_COLORSPEC& c) { return c.m_data; }
  static void SetType(CLR_COLORSPEC& c, uint16_t type) { c.m_type = type; }
  static const std::shared_ptr<const IccProfile>& Icc(const ColorSystem::ColorProfile& p) {
    return p.m_icc;
  }
  static ManagedColour* Engine(const ColorSystem::ColorContext& c) { return c.m_managed.get(); }
};

}  // namespace zndclr
