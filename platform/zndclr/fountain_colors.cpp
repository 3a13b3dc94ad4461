/*
 * Turns a list of gradient stops into an array of evenly spaced colours. A first pass brings the
 * stops into one colour type and gathers their positions; a second finds, for each output colour,
 * the stops around its position and mixes their raw bytes. The output array is allocated only once
 * all stops have been checked and converted, so the early exits have nothing to free. Stops must
 * arrive sorted by position, since they are searched in order and not sorted here.
 */
#include "platform/zndclr/fountain_colors.h"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "platform/zndclr/engine.h"

namespace {

bool IsWordType(uint16_t type) {
  return type == CLR_COLORSPEC::kTypeRGB48 || type == CLR_COLORSPEC::kTypeGray16 ||
         type == CLR_COLORSPEC::kTypeCMYK64 || type == CLR_COLORSPEC::kTypeSpot;
}

// The type every stop is interpolated in.
uint16_t BlendType(uint16_t type) {
  if (type == CLR_COLORSPEC::kTypeIndex || type == CLR_COLORSPEC::kTypeHSB ||
      type == CLR_COLORSPEC::kTypeHLS) {
    return CLR_COLORSPEC::kTypeRGB;
  }
  return type;
}

}  // namespace

CLR_COLORSPEC* CMGMakeInterColorSpecs(const CLR_FOUNTCOLOR_ARRAY& colors, uint32_t count,
                                      const ColorSystem::ColorContext& context, bool) {
  const std::vector<CLR_FOUNTCOLOR>& stops = colors.stops;
  if (count == 0 || stops.empty() || stops[0].color.IsInvalid()) return nullptr;
  const uint16_t type = BlendType(stops[0].color.GetType());
  std::vector<CLR_COLORSPEC> converted;
  std::vector<double> positions;
  try {
    converted.reserve(stops.size());
    positions.reserve(stops.size());
    for (const CLR_FOUNTCOLOR& stop : stops) {
      if (!std::isfinite(stop.position)) return nullptr;
      CLR_COLORSPEC c = stop.color;
      if (c.GetType() != type && !WClrConvert::ConvertColorSpec(c, type, stop.color, context)) {
        return nullptr;
      }
      converted.push_back(c);
      positions.push_back(stop.position);
    }
  } catch (const std::bad_alloc&) { return nullptr; }
  CLR_COLORSPEC* out = new (std::nothrow) CLR_COLORSPEC[count];
  if (!out) return nullptr;
  const bool words = IsWordType(type);
  const size_t n = converted.size();
  for (uint32_t i = 0; i < count; ++i) {
    const double t = count > 1 ? double(i) / double(count - 1) : 0.0;
    // `hi` becomes the first stop at or beyond t. When two stops share a position p, t = p ends at
    // the first of them and a larger t starts from the second, which gives a hard edge.
    size_t hi = 0;
    while (hi < n && positions[hi] < t) ++hi;
    if (hi == 0 || hi == n) {
      out[i] = converted[hi == 0 ? 0 : n - 1];
      continue;
    }
    const CLR_COLORSPEC& a = converted[hi - 1];
    const CLR_COLORSPEC& b = converted[hi];
    const double span = positions[hi] - positions[hi - 1];
    const double f = span > 0.0 ? (t - positions[hi - 1]) / span : 1.0;
    // What the colour holds besides the 16 raw bytes rewritten below comes from the lower stop.
    CLR_COLORSPEC c = a;
    const uint8_t* pa = a.GetRAWColor();
    const uint8_t* pb = b.GetRAWColor();
    uint8_t* pc = zndclr::ColorAccess::Data(c);
    if (words) {
      for (int k = 0; k < 16; k += 2) {
        const double va = pa[k] | (pa[k + 1] << 8), vb = pb[k] | (pb[k + 1] << 8);
        // Going from 10 to 13 at f = 0.5 gives floor(11.5 + 0.5) = 12.
        const auto v = static_cast<uint16_t>(std::floor(va + (vb - va) * f + 0.5));
        pc[k] = static_cast<uint8_t>(v);
        pc[k + 1] = static_cast<uint8_t>(v >> 8);
      }
    } else {
      for (int k = 0; k < 16; ++k) {
        pc[k] = static_cast<uint8_t>(std::floor(pa[k] + (double(pb[k]) - pa[k]) * f + 0.5));
      }
    }
    out[i] = c;
  }
  return out;
}
