// Per-code arithmetic on one 16-bit channel and the 16-bit pixel loops.
// D the destination value, S the operand, a the coverage byte; the 8-bit
// formulas scale with Mul16 for products of two values, Div255Word for
// products with the coverage and Blend16 for blends.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "paint/spans/span_build.h"
#include "qmkrip/rop.h"
#include "paint/spans/span_math.h"

namespace spans {

// Copying through a local lets p sit at any byte address and avoids aliasing trouble. The bytes
// are taken in the machine's own order, and the value is widened so that sums and products of two
// channels can be formed in 32 bits.
inline uint32_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
// Keeps only the low 16 bits, so an operation must bring its result into 0..65535 first: 65536
// would be stored as 0.
inline void Store16(uint8_t* p, uint32_t v) {
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
}

// Declared but not defined, so using a code that has no specialization stops the build instead of
// painting something arbitrary.
template <int Code>
struct Op16;

template <>
struct Op16<RIPROP_COPY> {
  static uint32_t Plain(uint32_t, uint32_t s) { return s; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, s, a); }
};

template <>
struct Op16<RIPROP_AND> {
  static uint32_t Plain(uint32_t d, uint32_t s) { return d & s; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
template <>
struct Op16<RIPROP_OR> {
  static uint32_t Plain(uint32_t d, uint32_t s) { return d | s; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
template <>
struct Op16<RIPROP_XOR> {
  static uint32_t Plain(uint32_t d, uint32_t s) { return d ^ s; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
template <>
struct Op16<RIPROP_ANDNOT> {
  static uint32_t Plain(uint32_t d, uint32_t s) { return d & ~s & 0xFFFFu; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
template <>
struct Op16<RIPROP_INVERT> {
  static uint32_t Plain(uint32_t d, uint32_t) { return 65535u - d; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
template <>
struct Op16<RIPROP_COPYINVERTED> {
  static uint32_t Plain(uint32_t, uint32_t s) { return 65535u - s; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
template <>
struct Op16<RIPROP_ADD> {
  static uint32_t Plain(uint32_t d, uint32_t s) { return d + s > 65535u ? 65535u : d + s; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) {
    // Coverage scales the operand before the sum is clamped, which differs from blending toward
    // the plain result. With d = 60000, s = 65535, a = 128 the sum is about 60000 + 32896 and
    // clamps to 65535, where a blend would reach only about 62778.
    const uint32_t v = d + Div255Word(s * a);
    return v > 65535u ? 65535u : v;
  }
};
template <>
struct Op16<RIPROP_SUBTRACTINVERSE> {
  // Equals d - (65535 - s) floored at 0; testing the sum first keeps the unsigned subtraction from
  // wrapping. d = 50000, s = 40000 gives 24465.
  static uint32_t Plain(uint32_t d, uint32_t s) { return d + s > 65535u ? d + s - 65535u : 0; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) {
    const uint32_t v = Div255Word((65535u - s) * a);
    return d > v ? d - v : 0;
  }
};
template <>
struct Op16<RIPROP_MULTIPLY> {
  static uint32_t Plain(uint32_t d, uint32_t s) { return Mul16(d, s); }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
template <>
struct Op16<RIPROP_DIVIDE> {
  static uint32_t Plain(uint32_t d, uint32_t s) {
    if (s == 0) return 65535u;
    // The largest product, 65535 * 65535, still fits in 32 unsigned bits. d = 20000, s = 40000
    // gives 32767; any d above s goes past the top and is clamped below.
    const uint32_t q = 65535u * d / s;
    return q > 65535u ? 65535u : q;
  }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
template <>
struct Op16<RIPROP_LIGHTER> {
  static uint32_t Plain(uint32_t d, uint32_t s) { return d > s ? d : s; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) {
    // The blend may land on the wrong side of d when s is darker, so the larger of the two is kept
    // and coverage can only lighten.
    const uint32_t b = Blend16(d, s, a);
    return d > b ? d : b;
  }
};
template <>
struct Op16<RIPROP_DARKER> {
  static uint32_t Plain(uint32_t d, uint32_t s) { return d < s ? d : s; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) {
    const uint32_t b = Blend16(d, s, a);
    return d < b ? d : b;
  }
};
template <>
struct Op16<RIPROP_DIFFERENCE> {
  static uint32_t Plain(uint32_t d, uint32_t s) { return d > s ? d - s : s - d; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) {
    // The operand is scaled first and the difference taken afterwards, so the result need not move
    // steadily with a: d = 10000, s = 20000 gives about 39 at a = 128 but 10000 at a = 255.
    const uint32_t v = Div255Word(s * a);
    return d > v ? d - v : v - d;
  }
};
template <>
struct Op16<RIPROP_SUBTRACT> {
  static uint32_t Plain(uint32_t d, uint32_t s) { return d > s ? d - s : 0; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) {
    const uint32_t v = Div255Word(s * a);
    return d > v ? d - v : 0;
  }
};
template <>
struct Op16<RIPROP_MULTIPLYINVERSE> {
  static uint32_t Plain(uint32_t d, uint32_t s) { return Mul16(d, 65535u - s); }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
template <>
struct Op16<RIPROP_OUTSIDE> {
  // The weights are swapped against a normal blend: a = 0 gives s and a = 255 keeps d. There is no
  // Plain, so this type can only be used by the coverage loops.
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) {
    return Div255Word((255u - a) * s + a * d);
  }
};
template <>
struct Op16<RIPROP_SCREEN> {
  static uint32_t Plain(uint32_t d, uint32_t s) { return 65535u - Mul16(65535u - d, 65535u - s); }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
template <>
struct Op16<RIPROP_OVERLAY> {
  static uint32_t Plain(uint32_t d, uint32_t s) {
    // The destination picks the branch, which keeps each doubled factor within 16 bits: 2 * 32767
    // and 2 * (65535 - 32768) are both 65534.
    return d < 32768u ? Mul16(2 * d, s) : 65535u - Mul16(2 * (65535u - d), 65535u - s);
  }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
// The 8-bit soft light scaled to 16 bits: below the middle the pixel moves
// toward its square, above it toward its square root, by the operand's
// distance from the middle.
template <>
struct Op16<RIPROP_SOFTLIGHT> {
  static uint32_t Plain(uint32_t d, uint32_t s) {
    if (s < 32768u) {
      const uint64_t l = Mul16(d, d);
      // The square never exceeds d, so d - l cannot wrap. For d = 32768, s = 16384, l is about
      // 16384 and the result about 24576, halfway back to d.
      return static_cast<uint32_t>(l + (d - l) * 2 * s / 65535u);
    }
    // Scaling d by 65535 puts the root on the 16-bit scale and makes it at least d, so r - d
    // cannot wrap. d = 16384 gives r = 32767; s = 32768 makes k = 0 and leaves d unchanged.
    const uint64_t r = SquareRoot(65535ull * d);
    const uint64_t k = (s - 32768u) * 2;
    return static_cast<uint32_t>(d + (r - d) * k / 65535u);
  }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
  // floor(sqrt(v)).
  static uint64_t SquareRoot(uint64_t v) {
    uint64_t r = 0;
    // Finds one binary digit of the root per step, with bit running through powers of four. The
    // start at 2^32 covers the largest argument used here, 65535 * 65535. For v = 10, bit 4 leaves
    // v = 6, r = 4, then bit 1 leaves v = 1, r = 3.
    for (uint64_t bit = uint64_t{1} << 32; bit != 0; bit >>= 2) {
      if (v >= r + bit) {
        v -= r + bit;
        r = (r >> 1) + bit;
      } else {
        r >>= 1;
      }
    }
    return r;
  }
};
template <>
struct Op16<RIPROP_HARDLIGHT> {
  static uint32_t Plain(uint32_t d, uint32_t s) {
    // Overlay with the roles exchanged: here the operand picks the branch.
    return s < 32768u ? Mul16(2 * s, d) : 65535u - Mul16(2 * (65535u - s), 65535u - d);
  }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
template <>
struct Op16<RIPROP_DISSOLVE> {
  static uint32_t Plain(uint32_t, uint32_t s) { return s; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) {
    // The draw is 0..255, so a = 255 takes s every time and a = 127 for 128 of the 256 values.
    // Each call advances the shared rand() state, so results depend on call order.
    return static_cast<uint32_t>(std::rand() & 255) <= a ? s : d;
  }
};
template <>
struct Op16<RIPROP_DODGE> {
  static uint32_t Plain(uint32_t d, uint32_t s) {
    // Past this test d is at most 65535 - s, so the quotient below stays under 65536 without a
    // clamp and the divisor is at least 1. d = 16384, s = 32768 gives 32768.
    if (d + s >= 65536u) return 65535u;
    if (s == 0 || d == 0) return d;
    return static_cast<uint32_t>(65536ull * d / (65536u - s));
  }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
template <>
struct Op16<RIPROP_BURN> {
  // Dodge computed on the inverses and inverted back: d = 49151, s = 32767 become 16384 and 32768,
  // whose quotient 32768 is returned as 32767.
  static uint32_t Plain(uint32_t d, uint32_t s) {
    const uint32_t di = 65535u - d;
    const uint32_t si = 65535u - s;
    if (di + si >= 65536u) return 0;
    if (si == 0 || di == 0) return d;
    return 65535u - static_cast<uint32_t>(65536ull * di / (65536u - si));
  }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
// Weighted by the high byte of the operand only.
template <>
struct Op16<RIPROP_EXCLUSION> {
  static uint32_t Plain(uint32_t d, uint32_t s) {
    const uint32_t s8 = s >> 8;
    // The two weights add up to 255, so the sum stays within 255 * 65535.
    return Div255Word((255u - s8) * d + s8 * (65535u - d));
  }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return Blend16(d, Plain(d, s), a); }
};
template <>
struct Op16<RIPROP_REMOVEMATTE> {
  static uint32_t Cov(uint32_t d, uint32_t m, uint32_t a) {
    if (a == 0) return d;
    const int64_t ai = a;
    // Stretches the distance from the matte m by 255 / a, in signed arithmetic because d may lie
    // below m. d = 30000, m = 20000, a = 128 gives 20000 + 19921 = 39921. Small a can throw the
    // value far outside the range, hence the clamp.
    const int64_t v = static_cast<int64_t>(m) +
                      ((static_cast<int64_t>(d) - static_cast<int64_t>(m)) * 255 - ai / 2) / ai;
    return static_cast<uint32_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
  }
};
// Both forms are inherited, so a change to MULTIPLY changes this code too.
template <>
struct Op16<RIPROP_MULTIPLYLIGHTNESS> : Op16<RIPROP_MULTIPLY> {};
template <>
struct Op16<RIPROP_CHANNEL1> : Op16<RIPROP_COPY> {};

// An operation on inverse values (65535 - v), stored inverted (CMYK64).
template <class Op>
struct Inverse16 {
  // With ADD, d = 50000 and s = 60000 become 15535 and 5535, and their sum 21070 is stored as
  // 44465. Op must not return more than 65535, or the outer subtraction wraps.
  static uint32_t Plain(uint32_t d, uint32_t s) {
    return 65535u - Op::Plain(65535u - d, 65535u - s);
  }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) {
    return 65535u - Op::Cov(65535u - d, 65535u - s, a);
  }
};

// OVERPRINT on ink values: only channels with ink change.
struct OverprintOp16 {
  static uint32_t Plain(uint32_t d, uint32_t s) { return s != 0 ? s : d; }
  static uint32_t Cov(uint32_t d, uint32_t s, uint32_t a) { return s != 0 ? Blend16(d, s, a) : d; }
};

// Solid colour on pixels of N 16-bit channels; Colour(ctx, s) gives the
// colour's value per channel in storage order.
template <int N, void (*Colour)(const RSPANCTX*, uint32_t*), class Op>
struct PerChannelFill16 {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    // Room for four channels, so N must not exceed 4. The colour is fetched once, before the loop.
    uint32_t s[4];
    Colour(ctx, s);
    for (int32_t i = 0; i < count; ++i, dst += 2 * N)
      for (int c = 0; c < N; ++c) Store16(dst + 2 * c, Op::Plain(Load16(dst + 2 * c), s[c]));
  }
  // One coverage byte serves all N channels of its pixel. Pixels of coverage 0 are not skipped,
  // because an operation such as OUTSIDE paints there.
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    uint32_t s[4];
    Colour(ctx, s);
    for (int32_t i = 0; i < count; ++i, dst += 2 * N)
      for (int c = 0; c < N; ++c)
        Store16(dst + 2 * c, Op::Cov(Load16(dst + 2 * c), s[c], coverage[i]));
  }
};

// Image source of the same type, N 16-bit channels per pixel.
template <int N, class Op>
struct PerChannelBlit16 {
  // Runs forward, reading each channel before writing it, so src may equal dst; a dst overlapping
  // slightly ahead of src would feed written values back in.
  static void Plain(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
    for (int32_t i = 0; i < count; ++i, dst += 2 * N, src += 2 * N)
      for (int c = 0; c < N; ++c)
        Store16(dst + 2 * c, Op::Plain(Load16(dst + 2 * c), Load16(src + 2 * c)));
  }
  static void Cov(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    for (int32_t i = 0; i < count; ++i, dst += 2 * N, src += 2 * N)
      for (int c = 0; c < N; ++c)
        Store16(dst + 2 * c, Op::Cov(Load16(dst + 2 * c), Load16(src + 2 * c), coverage[i]));
  }
};

}  // namespace spans
