// Colour management of the colour-system stand-in through LittleCMS.
//
// A context with ICC profiles owns one ManagedColour, shared by all its
// copies: its own LittleCMS context (whose error handler records errors
// instead of printing them), the slot profiles opened in it, and the
// transforms between packed pixel types, each made once under a lock with
// cmsFLAGS_NOCACHE (the one-pixel cache is what would make sharing a
// transform between threads unsafe) and then used by every thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/zndclr/zndclr.h"

namespace zndclr {

// The bytes of an ICC profile and the colour model its colour space is.
struct IccProfile {
  std::vector<uint8_t> bytes;
  ColorSystem::ColorModel model;
};

// The profile `data` holds when it can be read and its colour space is
// `model` (RGB, CMYK, gray or Lab); null otherwise.
std::shared_ptr<const IccProfile> ReadIccProfile(ColorSystem::ColorModel model, const void* data,
                                                 size_t size);

// A built-in profile, or null when `which` is not one or does not fit `model`.
std::shared_ptr<const IccProfile> MakeBuiltinProfile(ColorSystem::ColorModel model,
                                                     ColorSystem::BuiltinProfile which);

// The engine of a context whose settings carry ICC profiles; null without.
std::shared_ptr<ManagedColour> MakeManagedColour(const ColorSystem::ColorContextSettings& settings);

// The result of offering a conversion to the managed engines.
enum class Managed : uint8_t {
  kNotManaged,  // not a conversion between two ICC profiles: use the formulas
  kDone,
  kFailed,  // the transform cannot be made
};

// `height` rows of `width` packed pixels (row k at start + k * stride) from
// `srcType` under `source` into `dstType` under `destination`. Widths or
// heights of 0 write nothing. Source and destination may be the same rows.
Managed ManagedRasterLines(const ColorSystem::ColorContext& source,
                           const ColorSystem::ColorContext& destination, const uint8_t* src,
                           uint16_t srcType, ptrdiff_t srcStride, uint8_t* dst, uint16_t dstType,
                           ptrdiff_t dstStride, int32_t width, int32_t height);

}  // namespace zndclr
