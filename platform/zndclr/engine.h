// Internal conversion engine of the colour-system stand-in.
//
// Every conversion of the public classes ends here: one colour value
// (ConvertColour) or a run of packed pixels (FindRunConverter). This is the
// one place where a profile-based engine would be chosen for contexts that
// carry ICC profiles; the formulas of zndclr.h serve every other context.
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

// The context chooses how colours convert; every context of this
// implementation uses the formulas, so it is not read yet.

// `in` converted into colour type `type`; false, `out` unchanged, when the
// conversion does not exist. `out` may be `in`.
bool ConvertColour(const ColorSystem::ColorContext& context, const CLR_COLORSPEC& in,
                   CLR_COLORSPEC& out, uint16_t type);

// Converts `count` packed pixels; `dst` may start at `src`.
using RunConverter = void (*)(const uint8_t* src, uint8_t* dst, int32_t count);

// The run converter between two packed pixel types, or null.
RunConverter FindRunConverter(const ColorSystem::ColorContext& context, uint16_t srcType,
                              uint16_t dstType);

// Access to the stored bytes of a colour for this engine and the record code.
struct ColorAccess {
  static uint8_t* Data(CLR_COLORSPEC& c) { return c.m_data; }
  static void SetType(CLR_COLORSPEC& c, uint16_t type) { c.m_type = type; }
};

}  // namespace zndclr
