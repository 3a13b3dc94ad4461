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

// The lookup's candidate lists of the cells met in this call, in front of
// its cached search (which takes the process-wide palette-lookup lock for
// every call): a cell is fetched under the lock once, then searched as the
// lookup searches it, so the indices do not change.
class NearestMemo {
 public:
  NearestMemo(RPALLOOKUP* lookup, const RGBDATA* entries) : lookup_(lookup), entries_(entries) {
    for (Slot& s : slots_) s.tag = 0;
  }
  uint8_t operator()(int r, int g, int b) {
    const uint32_t cell = static_cast<uint32_t>(r >> 3) << 10 | static_cast<uint32_t>(g >> 3) << 5 |
                          static_cast<uint32_t>(b >> 3);
    Slot& s = slots_[(cell * 2654435761u) >> (32 - kBits)];
    if (s.tag != cell + 1) {
      const auto red = static_cast<uint8_t>(r), green = static_cast<uint8_t>(g),
                 blue = static_cast<uint8_t>(b);
      const int n =
          GetPalLookupCellCandidates(lookup_, red, green, blue, entries_, s.list, kCapacity);
      if (n < 1 || n > kCapacity) {
        s.tag = 0;
        return n < 1 ? 0
                     : static_cast<uint8_t>(
                           GetNearestPalIndexCached(lookup_, red, green, blue, entries_));
      }
      s.tag = static_cast<uint16_t>(cell + 1);
      s.count = static_cast<uint8_t>(n);
    }
    if (s.count == 1) return s.list[0];
    uint32_t best = UINT32_MAX;
    uint8_t index = 0;
    for (int i = 0; i < s.count; ++i) {
      const RGBDATA& e = entries_[s.list[i]];
      const int dr = e.red - r, dg = e.green - g, db = e.blue - b;
      const auto d = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
      if (d < best) {
        best = d;
        index = s.list[i];
      }
    }
    return index;
  }

 private:
  static constexpr int kBits = 11;
  static constexpr int kCapacity = 61;
  struct Slot {
    uint16_t tag;  // cell + 1, 0 when empty
    uint8_t count;
    uint8_t list[kCapacity];
  };
  RPALLOOKUP* lookup_;
  const RGBDATA* entries_;
  Slot slots_[1u << kBits];
};

// Bayer element at (row, column), both taken mod 8.
inline int BayerAt(uint32_t row, uint32_t column) {
  return BayerScreen8.matrix[(row & 7) * 8 + (column & 7)];
}

}  // namespace convert_detail
