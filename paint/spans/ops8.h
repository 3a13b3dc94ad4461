// Per-code arithmetic on one 8-bit channel, shared by every 8-bit span
// procedure. Each operation has Plain(t, d, s) and Cov(t, d, s, a): d the
// destination byte, s the operand (colour component or source byte), a the
// coverage byte and t the Div255Table (t[255 * v] == v). Every table index
// stays inside 0..65025.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "core/startup/tables.h"
#include "qmkrip/rop.h"

namespace spans {

// d moved toward r by the coverage a: a = 0 keeps d, a = 255 gives r.
inline int Blend(const uint8_t* t, int d, int r, int a) { return t[255 * d + (r - d) * a]; }

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The dissolve draw: the C runtime's generator, never seeded by the library.
inline int DissolveDraw() { return std::rand() & 255; }

// Whether an operation reads its operand (INVERT does not, so its image-source
// procedures never touch the source).
template <class Op>
inline constexpr bool kReadsOperand = true;

// Coverage form that blends toward the plain result.
template <class Op>
struct BlendCoverage {
  static int Cov(const uint8_t* t, int d, int s, int a) {
    return Blend(t, d, Op::Plain(t, d, s), a);
  }
};

template <int Code>
struct Op8;

template <>
struct Op8<RIPROP_COPY> {
  static int Plain(const uint8_t*, int, int s) { return s; }
  static int Cov(const uint8_t* t, int d, int s, int a) { return Blend(t, d, s, a); }
};
template <>
struct Op8<RIPROP_AND> : BlendCoverage<Op8<RIPROP_AND>> {
  static int Plain(const uint8_t*, int d, int s) { return d & s; }
};
template <>
struct Op8<RIPROP_OR> : BlendCoverage<Op8<RIPROP_OR>> {
  static int Plain(const uint8_t*, int d, int s) { return d | s; }
};
template <>
struct Op8<RIPROP_XOR> : BlendCoverage<Op8<RIPROP_XOR>> {
  static int Plain(const uint8_t*, int d, int s) { return d ^ s; }
};
template <>
struct Op8<RIPROP_ANDNOT> : BlendCoverage<Op8<RIPROP_ANDNOT>> {
  static int Plain(const uint8_t*, int d, int s) { return d & ~s & 255; }
};
template <>
struct Op8<RIPROP_INVERT> : BlendCoverage<Op8<RIPROP_INVERT>> {
  static int Plain(const uint8_t*, int d, int) { return 255 - d; }
};
template <>
inline constexpr bool kReadsOperand<Op8<RIPROP_INVERT>> = false;
template <>
struct Op8<RIPROP_COPYINVERTED> : BlendCoverage<Op8<RIPROP_COPYINVERTED>> {
  static int Plain(const uint8_t*, int, int s) { return 255 - s; }
};
template <>
struct Op8<RIPROP_ADD> {
  static int Plain(const uint8_t*, int d, int s) { return d + s > 255 ? 255 : d + s; }
  static int Cov(const uint8_t* t, int d, int s, int a) {
    const int v = d + t[s * a];
    return v > 255 ? 255 : v;
  }
};
template <>
struct Op8<RIPROP_SUBTRACTINVERSE> {
  static int Plain(const uint8_t*, int d, int s) { return d + s > 255 ? d + s - 255 : 0; }
  static int Cov(const uint8_t* t, int d, int s, int a) {
    const int v = d - t[(255 - s) * a];
    return v < 0 ? 0 : v;
  }
};
template <>
struct Op8<RIPROP_MULTIPLY> : BlendCoverage<Op8<RIPROP_MULTIPLY>> {
  static int Plain(const uint8_t* t, int d, int s) { return t[d * s]; }
};
template <>
struct Op8<RIPROP_DIVIDE> {
  static int Plain(const uint8_t*, int d, int s) {
    if (s == 0) return 255;
    const int q = 255 * d / s;
    return q > 255 ? 255 : q;
  }
  static int Cov(const uint8_t*, int d, int s, int a) {
    if (s == 0) return d + (255 - d) * a / 255;
    const int v = d + d * a * (255 - s) / (255 * s);
    return v > 255 ? 255 : v;
  }
};
template <>
struct Op8<RIPROP_LIGHTER> {
  static int Plain(const uint8_t*, int d, int s) { return d > s ? d : s; }
  static int Cov(const uint8_t* t, int d, int s, int a) {
    const int b = Blend(t, d, s, a);
    return d > b ? d : b;
  }
};
template <>
struct Op8<RIPROP_DARKER> {
  static int Plain(const uint8_t*, int d, int s) { return d < s ? d : s; }
  static int Cov(const uint8_t* t, int d, int s, int a) {
    const int b = Blend(t, d, s, a);
    return d < b ? d : b;
  }
};
template <>
struct Op8<RIPROP_DIFFERENCE> {
  static int Plain(const uint8_t*, int d, int s) { return d > s ? d - s : s - d; }
  static int Cov(const uint8_t* t, int d, int s, int a) {
    const int v = t[s * a];
    return d > v ? d - v : v - d;
  }
};
template <>
struct Op8<RIPROP_SUBTRACT> {
  static int Plain(const uint8_t*, int d, int s) { return d > s ? d - s : 0; }
  static int Cov(const uint8_t* t, int d, int s, int a) {
    const int v = d - t[s * a];
    return v < 0 ? 0 : v;
  }
};
template <>
struct Op8<RIPROP_MULTIPLYINVERSE> : BlendCoverage<Op8<RIPROP_MULTIPLYINVERSE>> {
  static int Plain(const uint8_t* t, int d, int s) { return t[d * (255 - s)]; }
};
// Only a coverage form: the colour is painted with weight 255 - a.
template <>
struct Op8<RIPROP_OUTSIDE> {
  static int Cov(const uint8_t* t, int d, int s, int a) { return t[255 * s + (d - s) * a]; }
};
template <>
struct Op8<RIPROP_SCREEN> : BlendCoverage<Op8<RIPROP_SCREEN>> {
  static int Plain(const uint8_t* t, int d, int s) { return 255 - t[(255 - d) * (255 - s)]; }
};
template <>
struct Op8<RIPROP_OVERLAY> : BlendCoverage<Op8<RIPROP_OVERLAY>> {
  static int Plain(const uint8_t* t, int d, int s) {
    return d <= 127 ? t[2 * d * s] : 255 - t[2 * (255 - d) * (255 - s)];
  }
};
template <>
struct Op8<RIPROP_SOFTLIGHT> : BlendCoverage<Op8<RIPROP_SOFTLIGHT>> {
  static int Plain(const uint8_t* t, int d, int s) {
    if (s < 128) {
      const int lo = SoftLightTables[0][d];
      return t[255 * lo + (d - lo) * 2 * s];
    }
    const int k = (s - 128) * 129 / 64;
    return t[255 * d + (SoftLightTables[1][d] - d) * k];
  }
};
template <>
struct Op8<RIPROP_HARDLIGHT> : BlendCoverage<Op8<RIPROP_HARDLIGHT>> {
  static int Plain(const uint8_t* t, int d, int s) {
    return s <= 127 ? t[d * 2 * s] : 255 - t[(255 - d) * 2 * (255 - s)];
  }
};
template <>
struct Op8<RIPROP_DISSOLVE> {
  static int Plain(const uint8_t*, int, int s) { return s; }
  static int Cov(const uint8_t*, int d, int s, int a) { return DissolveDraw() <= a ? s : d; }
};
template <>
struct Op8<RIPROP_DODGE> : BlendCoverage<Op8<RIPROP_DODGE>> {
  static int Plain(const uint8_t*, int d, int s) {
    if (d + s >= 256) return 255;
    if (s == 0 || d == 0) return d;
    return 256 * d / (256 - s);
  }
};
template <>
struct Op8<RIPROP_BURN> : BlendCoverage<Op8<RIPROP_BURN>> {
  static int Plain(const uint8_t*, int d, int s) {
    const int di = 255 - d;
    const int si = 255 - s;
    if (di + si >= 256) return 0;
    if (si == 0 || di == 0) return d;
    return 255 - 256 * di / (256 - si);
  }
};
template <>
struct Op8<RIPROP_EXCLUSION> : BlendCoverage<Op8<RIPROP_EXCLUSION>> {
  static int Plain(const uint8_t* t, int d, int s) { return t[255 * d + (255 - 2 * d) * s]; }
};
// Only a coverage form. d is scaled by 65280 / 257 (not 255), so d = 255 over
// s = 0 at full coverage gives 254.
template <>
struct Op8<RIPROP_UNBLEND> {
  static int Cov(const uint8_t*, int d, int s, int a) {
    if (a == 0) return s;
    return Clamp255(s + (65280 * d / 257 - 255 * s) / a);
  }
};
// Only a coverage form (the plain form changes nothing); s is the matte.
template <>
struct Op8<RIPROP_REMOVEMATTE> {
  static int Cov(const uint8_t*, int d, int m, int a) {
    if (a == 0) return d;
    return Clamp255(m + ((d - m) * 255 - a / 2) / a);
  }
};
// Codes that compute as another code.
template <>
struct Op8<RIPROP_MULTIPLYLIGHTNESS> : Op8<RIPROP_MULTIPLY> {};
template <>
struct Op8<RIPROP_CHANNEL1> : Op8<RIPROP_COPY> {};
template <>
struct Op8<RIPROP_OVERPRINT> : Op8<RIPROP_COPY> {};
template <>
struct Op8<RIPROP_SUBTRACTCOVERAGE> : Op8<RIPROP_SUBTRACT> {};

// An operation computed on inverse values (255 - v) and stored inverted: the
// lightness-dependent codes of ink images (spot, CMYK).
template <class Op>
struct Inverse8 {
  static int Plain(const uint8_t* t, int d, int s) { return 255 - Op::Plain(t, 255 - d, 255 - s); }
  static int Cov(const uint8_t* t, int d, int s, int a) {
    return 255 - Op::Cov(t, 255 - d, 255 - s, a);
  }
};

// Codes 7, 8, 9, 10, 13, 26 and 28 work on inverse values on ink images.
constexpr bool IsInkInverseCode(int code) {
  return code == RIPROP_ADD || code == RIPROP_SUBTRACTINVERSE || code == RIPROP_MULTIPLY ||
         code == RIPROP_DIVIDE || code == RIPROP_MULTIPLYLIGHTNESS ||
         code == RIPROP_MULTIPLYINVERSE || code == RIPROP_SCREEN;
}

// The per-channel operation of a code on ink channels (CMYK); OVERPRINT
// writes only channels with ink.
struct OverprintOp8 {
  static int Plain(const uint8_t*, int d, int s) { return s != 0 ? s : d; }
  static int Cov(const uint8_t* t, int d, int s, int a) { return s != 0 ? Blend(t, d, s, a) : d; }
};

template <int Code>
struct InkOp8Select {
  using type = Op8<Code>;
};
template <int Code>
requires(IsInkInverseCode(Code)) struct InkOp8Select<Code> {
  using type = Inverse8<Op8<Code>>;
};
template <>
struct InkOp8Select<RIPROP_OVERPRINT> {
  using type = OverprintOp8;
};
template <int Code>
using InkOp8 = typename InkOp8Select<Code>::type;

}  // namespace spans
