// The colour test of one source pixel for the flood scans, by pixel layout
// and tolerance model; `i` counts pixels from the locked tile's left edge.
#pragma once

#include <cstdint>

#include "fills/flood/flood_tables.h"


// Looks up each stored component in the table for it, so a pixel passes only if every table holds
// a nonzero entry. The layout and HSB are template arguments, which keeps both choices out of the
// per-pixel work. Layouts without a separate HSB form ignore HSB.
template <FloodPixelKind K, bool HSB>
inline bool FloodColourPasses(const uint8_t* row, int32_t i, const FloodToleranceTables& t,
                              const ColorSystem::ColorContext& context) {
  using Kind = FloodPixelKind;
  if constexpr (K == Kind::kBGR || K == Kind::kBGRA) {
    // Red is the third byte and blue the first, while t1 to t3 run red, green, blue. The fourth
    // byte of kBGRA is not tested.
    const uint8_t* p = row + int64_t{i} * (K == Kind::kBGR ? 3 : 4);
    if constexpr (HSB) return MatchHSBTolerance(p[2], p[1], p[0], t.t1, t.t2, t.t3);
    return (t.t1[p[2]] & t.t2[p[1]] & t.t3[p[0]]) != 0;
  } else if constexpr (K == Kind::kRGBA) {
    const uint8_t* p = row + int64_t{i} * 4;
    if constexpr (HSB) return MatchHSBTolerance(p[0], p[1], p[2], t.t1, t.t2, t.t3);
    return (t.t1[p[0]] & t.t2[p[1]] & t.t3[p[2]]) != 0;
  } else if constexpr (K == Kind::kCMYK) {
    const uint8_t* p = row + int64_t{i} * 4;
    if constexpr (HSB) return MatchCMYKHSBTolerance(p[0], p[1], p[2], p[3], t, context) != 0;
    return (t.t1[p[0]] & t.t2[p[1]] & t.t3[p[2]] & t.t4[p[3]]) != 0;
  } else if constexpr (K == Kind::kLab) {
    const uint8_t* p = row + int64_t{i} * 3;
    if constexpr (HSB) return MatchLabHSBTolerance(p[0], p[1], p[2], t, context) != 0;
    // The order is reversed: t1 takes the third byte and t3 the first, the same pairing
    // SolidColorMatchesTolerance uses for b and L.
    return (t.t1[p[2]] & t.t2[p[1]] & t.t3[p[0]]) != 0;
  } else if constexpr (K == Kind::kBGR48) {
    const uint8_t* p = row + int64_t{i} * 6;
    // Components are two bytes wide and only the odd byte of each is tested, because the tables
    // have one entry per 8-bit value.
    if constexpr (HSB) return MatchHSBTolerance(p[5], p[3], p[1], t.t1, t.t2, t.t3);
    return (t.t1[p[5]] & t.t2[p[3]] & t.t3[p[1]]) != 0;
  } else if constexpr (K == Kind::kByte || K == Kind::kPal8) {
    // For kPal8 the byte is a palette index, and t1 then holds one answer per index, already
    // worked out under RGB or HSB.
    return t.t1[row[i]] != 0;
  } else if constexpr (K == Kind::kGray16) {
    return t.t1[row[int64_t{i} * 2 + 1]] != 0;
  } else if constexpr (K == Kind::kBit || K == Kind::kPal1) {
    // The leftmost pixel is the top bit: i = 10 reads byte 1 and shifts it right by 5.
    return t.t1[(row[i >> 3] >> (7 - (i & 7))) & 1] != 0;
  } else if constexpr (K == Kind::kPal4) {
    // Even pixels sit in the high half of the byte, so i = 5 reads the low half of byte 2.
    const uint8_t byte = row[i >> 1];
    return t.t1[(i & 1) ? (byte & 15) : (byte >> 4)] != 0;
  } else {
    return false;
  }
}

// Whether the layout has a separate HSB form of its test.
constexpr bool FloodKindHasHSB(FloodPixelKind k) {
  // Paletted layouts are absent because BuildFloodToleranceTables has already folded the HSB test
  // into their t1.
  return k == FloodPixelKind::kBGR || k == FloodPixelKind::kBGRA || k == FloodPixelKind::kRGBA ||
         k == FloodPixelKind::kCMYK || k == FloodPixelKind::kLab || k == FloodPixelKind::kBGR48;
}

inline bool FloodBit(const uint8_t* row, int32_t i) { return (row[i >> 3] & (0x80 >> (i & 7))) != 0; }

// Calls f.template operator()<K>() for the kind of the source.
template <class F>
auto DispatchFloodKind(FloodPixelKind kind, F&& f) {
  using Kind = FloodPixelKind;
  // Turns the run-time kind into a template argument. The callable must compile for each kind,
  // kNone included, and return the same type for all of them.
  switch (kind) {
    case Kind::kBGR: return f.template operator()<Kind::kBGR>();
    case Kind::kRGBA: return f.template operator()<Kind::kRGBA>();
    case Kind::kBGRA: return f.template operator()<Kind::kBGRA>();
    case Kind::kCMYK: return f.template operator()<Kind::kCMYK>();
    case Kind::kLab: return f.template operator()<Kind::kLab>();
    case Kind::kBGR48: return f.template operator()<Kind::kBGR48>();
    case Kind::kByte: return f.template operator()<Kind::kByte>();
    case Kind::kGray16: return f.template operator()<Kind::kGray16>();
    case Kind::kBit: return f.template operator()<Kind::kBit>();
    case Kind::kPal1: return f.template operator()<Kind::kPal1>();
    case Kind::kPal4: return f.template operator()<Kind::kPal4>();
    case Kind::kPal8: return f.template operator()<Kind::kPal8>();
    default: return f.template operator()<Kind::kNone>();
  }
}
