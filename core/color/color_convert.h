// Internal colour conversions shared by the colour mapping, single-pixel
// reads and the mask builders.
#pragma once

#include <cstdint>

struct __RPALETTE;
class CLR_COLORSPEC;
namespace ColorSystem {
class ColorContext;
}

// Converts `color` into colour type `colorType` through a colour converter
// made from `context` (the active context when null or empty). Nonzero on
// success.
uint8_t ConvertColorSpecToType(CLR_COLORSPEC* out, uint32_t colorType, const CLR_COLORSPEC* color,
                               const ColorSystem::ColorContext* context);

// The RGB colour of `color`: a palette index becomes its palette entry (entry
// 0 when out of range; `palette` must then exist), an RGB colour is copied,
// any other is converted. 1 unless a conversion failed.
int ConvertColorSpecToRGB(CLR_COLORSPEC* out, const __RPALETTE* palette, const CLR_COLORSPEC* color,
                          const ColorSystem::ColorContext* context);
