// What the paletted-destination kernels share: source pixel readers, the
// dither strength, a per-call memo in front of the palette lookup, and the
// palette colours a kernel compares against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "convert/dither.h"
#include "core/palette/pal_lookup.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"

namespace convert_detail {

// Colour of pixel j as (red, green, blue).
struct Rgb {
  int r, g, b;
};
struct ReadRGB {  // B, G, R
  Rgb operator()(const uint8_t* s, int j) const {
    const uint8_t* p = s + 3 * j;
    return {p[2], p[1], p[0]};
  }
};
struct ReadRGBA {  // R, G, B, A
  Rgb operator()(const uint8_t* s, int j) const {
    const uint8_t* p = s + 4 * j;
    return {p[0], p[1], p[2]};
  }
};
struct ReadBGRA {  // B, G, R, A
  Rgb operator()(const uint8_t* s, int j) const {
    const uint8_t* p = s + 4 * j;
    return {p[2], p[1], p[0]};
  }
};
struct ReadGray {
  Rgb operator()(const uint8_t* s, int j) const { return {s[j], s[j], s[j]}; }
};
// An 8-bit index through the 256 colours of PaletteColorsForIndices.
struct ReadIndex {
  const uint8_t (*bgr)[3];
  Rgb operator()(const uint8_t* s, int j) const {
    const uint8_t* e = bgr[s[j]];
    return {e[2], e[1], e[0]};
  }
};

// The render state's dither strength in percent, as stored; 100 without one.
inline int64_t DitherStrength(const _RS* rs) { return rs ? rs->ditherIntensity : 100; }

inline int16_t SaturateInt16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

// Exact colours already looked up in this call, in front of the lookup's
// cached search (which takes the process-wide palette-lookup lock for every
// call). The index is that of the lookup, so results do not change.
class NearestMemo {
 public:
  NearestMemo(RPALLOOKUP* lookup, const RGBDATA* entries) : lookup_(lookup), entries_(entries) {
    std::memset(keys_, 0, sizeof keys_);
  }
  uint8_t operator()(int r, int g, int b) {
    const uint32_t colour =
        static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
    const uint32_t key = colour | kValid;
    const uint32_t slot = (colour * 2654435761u) >> (32 - kBits);
    if (keys_[slot] == key) return values_[slot];
    const auto index = static_cast<uint8_t>(
        GetNearestPalIndexCached(lookup_, static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                 static_cast<uint8_t>(b), entries_));
    keys_[slot] = key;
    values_[slot] = index;
    return index;
  }

 private:
  static constexpr int kBits = 12;
  static constexpr uint32_t kValid = 0x01000000u;
  RPALLOOKUP* lookup_;
  const RGBDATA* entries_;
  uint32_t keys_[1u << kBits];
  uint8_t values_[1u << kBits];
};

// Bayer element at (row, column), both taken mod 8.
inline int BayerAt(uint32_t row, uint32_t column) {
  return BayerScreen8.matrix[(row & 7) * 8 + (column & 7)];
}

}  // namespace convert_detail
