// Vector bodies of the formula run converters, written once over a vector
// type V and compiled per instruction set: runs_sse41.cpp (V128, 16 pixels a
// step) and runs_avx2.cpp (V256, two 16-pixel blocks a step, one in each
// 128-bit lane, so every shuffle and pack stays inside its lane). Included
// inside a namespace of its own in each file, so the two compilations never
// share a symbol.
//
// Every body gives the bytes of the plain formulas (engine.cpp): the integer
// divisions become exact multiply-shift forms, the division by the channel
// maximum a float division whose truncation is exact (the quotient of two
// integers below 2^16 never lies within one float step of the next integer).
// Each step loads all its source pixels before it stores, and the pixels a
// step does not cover go to the plain converter, so runs converted in place
// (same start) give the same bytes as the plain converter: narrowing runs go
// front to back, widening runs back to front.
//
// Needs <immintrin.h>, <array>, <cstddef>, <cstdint>, <cstring> and runs.h.

// ---- Byte patterns ------------------------------------------------------

// Pixel layouts of the packed types the bodies read and write.
struct Px {
  int bytes, r, g, b;
};
constexpr Px kBGR{3, 2, 1, 0};
constexpr Px kRGBA{4, 0, 1, 2};
constexpr Px kBGRA{4, 2, 1, 0};

using Pattern = std::array<int8_t, 16>;

// Where group g (pixels 4g..4g+3 of a 16-pixel block) is loaded from, and
// the offset of its first pixel inside the 16 loaded bytes. The last group
// of three-byte pixels is loaded 4 bytes early so as not to read past the
// block.
constexpr int GroupLoad(const Px& p, int g) {
  return p.bytes == 3 && g == 3 ? 32 : p.bytes * 4 * g;
}
constexpr int GroupShift(const Px& p, int g) { return p.bytes * 4 * g - GroupLoad(p, g); }

// 16-bit lanes R, G of the four pixels (for the gray weights).
constexpr Pattern RGLanes(const Px& p, int g) {
  Pattern m{};
  for (int j = 0; j < 4; ++j) {
    const int at = GroupShift(p, g) + p.bytes * j;
    m[4 * j] = int8_t(at + p.r);
    m[4 * j + 1] = -1;
    m[4 * j + 2] = int8_t(at + p.g);
    m[4 * j + 3] = -1;
  }
  return m;
}

// 16-bit lanes B, 0 of the four pixels.
constexpr Pattern BLanes(const Px& p, int g) {
  Pattern m{};
  for (int j = 0; j < 4; ++j) {
    m[4 * j] = int8_t(GroupShift(p, g) + p.bytes * j + p.b);
    m[4 * j + 1] = m[4 * j + 2] = m[4 * j + 3] = -1;
  }
  return m;
}

// One channel (byte `c` of each pixel) of the four pixels in 32-bit lanes.
constexpr Pattern ChannelLanes(const Px& p, int g, int c) {
  Pattern m{};
  for (int j = 0; j < 4; ++j) {
    m[4 * j] = int8_t(GroupShift(p, g) + p.bytes * j + c);
    m[4 * j + 1] = m[4 * j + 2] = m[4 * j + 3] = -1;
  }
  return m;
}

// R, G, B, x pixels into the destination layout's first 4 * bytes bytes.
constexpr Pattern FromRGBX(const Px& p) {
  Pattern m{};
  for (int i = 0; i < 16; ++i) m[i] = -1;
  for (int j = 0; j < 4; ++j) {
    m[p.bytes * j + p.r] = int8_t(4 * j);
    m[p.bytes * j + p.g] = int8_t(4 * j + 1);
    m[p.bytes * j + p.b] = int8_t(4 * j + 2);
  }
  return m;
}

// Gray bytes 4q..4q+3 replicated into R, G, B of the layout (alpha lanes 0).
constexpr Pattern GrayInto(const Px& p, int q) {
  Pattern m{};
  for (int i = 0; i < 16; ++i) m[i] = -1;
  for (int i = 0; i < 16; ++i) {
    const int pixel = (16 * q + i) / p.bytes, byte = (16 * q + i) % p.bytes;
    if (p.bytes == 4 && byte == 3) continue;
    m[i] = int8_t(pixel);
  }
  return m;
}

template <Px S>
constexpr std::array<Pattern, 4> kRGLanes = {RGLanes(S, 0), RGLanes(S, 1), RGLanes(S, 2),
                                             RGLanes(S, 3)};
template <Px S>
constexpr std::array<Pattern, 4> kBLanes = {BLanes(S, 0), BLanes(S, 1), BLanes(S, 2), BLanes(S, 3)};
template <Px S, int c>
constexpr std::array<Pattern, 4> kChannel = {ChannelLanes(S, 0, c), ChannelLanes(S, 1, c),
                                             ChannelLanes(S, 2, c), ChannelLanes(S, 3, c)};
template <Px D>
constexpr std::array<Pattern, 4> kGrayInto = {GrayInto(D, 0), GrayInto(D, 1), GrayInto(D, 2),
                                              GrayInto(D, 3)};
template <Px D>
constexpr Pattern kFromRGBX = FromRGBX(D);

constexpr Pattern kBroadcastK = {3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15};

// ---- Vector types --------------------------------------------------------

#define ZNDCLR_V_INLINE [[gnu::always_inline]] static inline

struct V128 {
  using T = __m128i;
  static constexpr int kBlocks = 1;
  ZNDCLR_V_INLINE T Load(const uint8_t* p, ptrdiff_t) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  ZNDCLR_V_INLINE void Store(uint8_t* p, ptrdiff_t, T v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  ZNDCLR_V_INLINE T Bytes(const Pattern& m) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data()));
  }
  ZNDCLR_V_INLINE T Set32(int32_t v) { return _mm_set1_epi32(v); }
  ZNDCLR_V_INLINE T Set16(int16_t v) { return _mm_set1_epi16(v); }
  ZNDCLR_V_INLINE T Shuffle(T a, T m) { return _mm_shuffle_epi8(a, m); }
  ZNDCLR_V_INLINE T Madd(T a, T b) { return _mm_madd_epi16(a, b); }
  ZNDCLR_V_INLINE T Add32(T a, T b) { return _mm_add_epi32(a, b); }
  ZNDCLR_V_INLINE T Sub32(T a, T b) { return _mm_sub_epi32(a, b); }
  ZNDCLR_V_INLINE T Max32(T a, T b) { return _mm_max_epi32(a, b); }
  template <int n>
  ZNDCLR_V_INLINE T Srli32(T a) {
    return _mm_srli_epi32(a, n);
  }
  template <int n>
  ZNDCLR_V_INLINE T Slli32(T a) {
    return _mm_slli_epi32(a, n);
  }
  ZNDCLR_V_INLINE T Add16(T a, T b) { return _mm_add_epi16(a, b); }
  ZNDCLR_V_INLINE T Mullo16(T a, T b) { return _mm_mullo_epi16(a, b); }
  ZNDCLR_V_INLINE T MulHiU16(T a, T b) { return _mm_mulhi_epu16(a, b); }
  template <int n>
  ZNDCLR_V_INLINE T Srli16(T a) {
    return _mm_srli_epi16(a, n);
  }
  ZNDCLR_V_INLINE T PackUS32(T a, T b) { return _mm_packus_epi32(a, b); }
  ZNDCLR_V_INLINE T PackUS16(T a, T b) { return _mm_packus_epi16(a, b); }
  ZNDCLR_V_INLINE T UnpackLo8(T a, T b) { return _mm_unpacklo_epi8(a, b); }
  ZNDCLR_V_INLINE T UnpackHi8(T a, T b) { return _mm_unpackhi_epi8(a, b); }
  ZNDCLR_V_INLINE T Or(T a, T b) { return _mm_or_si128(a, b); }
  ZNDCLR_V_INLINE T Xor(T a, T b) { return _mm_xor_si128(a, b); }
  ZNDCLR_V_INLINE T Zero() { return _mm_setzero_si128(); }
  template <int n>
  ZNDCLR_V_INLINE T ByteShiftLeft(T a) {
    return _mm_bslli_si128(a, n);
  }
  template <int n>
  ZNDCLR_V_INLINE T ByteShiftRight(T a) {
    return _mm_bsrli_si128(a, n);
  }
  // Truncated n / d of non-negative 32-bit lanes below 2^24.
  ZNDCLR_V_INLINE T DivTrunc(T n, T d) {
    return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n), _mm_cvtepi32_ps(d)));
  }
};

#ifdef __AVX2__
struct V256 {
  using T = __m256i;
  static constexpr int kBlocks = 2;
  // Lane 0 from p, lane 1 from p + next (the next 16-pixel block).
  ZNDCLR_V_INLINE T Load(const uint8_t* p, ptrdiff_t next) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + next)), 1);
  }
  ZNDCLR_V_INLINE void Store(uint8_t* p, ptrdiff_t next, T v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + next), _mm256_extracti128_si256(v, 1));
  }
  ZNDCLR_V_INLINE T Bytes(const Pattern& m) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data())));
  }
  ZNDCLR_V_INLINE T Set32(int32_t v) { return _mm256_set1_epi32(v); }
  ZNDCLR_V_INLINE T Set16(int16_t v) { return _mm256_set1_epi16(v); }
  ZNDCLR_V_INLINE T Shuffle(T a, T m) { return _mm256_shuffle_epi8(a, m); }
  ZNDCLR_V_INLINE T Madd(T a, T b) { return _mm256_madd_epi16(a, b); }
  ZNDCLR_V_INLINE T Add32(T a, T b) { return _mm256_add_epi32(a, b); }
  ZNDCLR_V_INLINE T Sub32(T a, T b) { return _mm256_sub_epi32(a, b); }
  ZNDCLR_V_INLINE T Max32(T a, T b) { return _mm256_max_epi32(a, b); }
  template <int n>
  ZNDCLR_V_INLINE T Srli32(T a) {
    return _mm256_srli_epi32(a, n);
  }
  template <int n>
  ZNDCLR_V_INLINE T Slli32(T a) {
    return _mm256_slli_epi32(a, n);
  }
  ZNDCLR_V_INLINE T Add16(T a, T b) { return _mm256_add_epi16(a, b); }
  ZNDCLR_V_INLINE T Mullo16(T a, T b) { return _mm256_mullo_epi16(a, b); }
  ZNDCLR_V_INLINE T MulHiU16(T a, T b) { return _mm256_mulhi_epu16(a, b); }
  template <int n>
  ZNDCLR_V_INLINE T Srli16(T a) {
    return _mm256_srli_epi16(a, n);
  }
  ZNDCLR_V_INLINE T PackUS32(T a, T b) { return _mm256_packus_epi32(a, b); }
  ZNDCLR_V_INLINE T PackUS16(T a, T b) { return _mm256_packus_epi16(a, b); }
  ZNDCLR_V_INLINE T UnpackLo8(T a, T b) { return _mm256_unpacklo_epi8(a, b); }
  ZNDCLR_V_INLINE T UnpackHi8(T a, T b) { return _mm256_unpackhi_epi8(a, b); }
  ZNDCLR_V_INLINE T Or(T a, T b) { return _mm256_or_si256(a, b); }
  ZNDCLR_V_INLINE T Xor(T a, T b) { return _mm256_xor_si256(a, b); }
  ZNDCLR_V_INLINE T Zero() { return _mm256_setzero_si256(); }
  template <int n>
  ZNDCLR_V_INLINE T ByteShiftLeft(T a) {
    return _mm256_bslli_epi128(a, n);
  }
  template <int n>
  ZNDCLR_V_INLINE T ByteShiftRight(T a) {
    return _mm256_bsrli_epi128(a, n);
  }
  ZNDCLR_V_INLINE T DivTrunc(T n, T d) {
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n), _mm256_cvtepi32_ps(d)));
  }
};
#endif

// ---- Steps: one call converts 16 * V::kBlocks pixels ----------------------

// RGB -> gray: (299 R + 587 G + 114 B + 500) / 1000 as ((sum >> 3) * 33555)
// >> 22, exact for every sum up to 255500.
template <class V, Px S>
struct ToGray {
  static constexpr int kSrcBytes = S.bytes, kDstBytes = 1;
  ZNDCLR_V_INLINE void Step(const uint8_t* src, uint8_t* dst) {
    using T = typename V::T;
    constexpr ptrdiff_t next = 16 * S.bytes;
    T in[4];
    for (int g = 0; g < 4; ++g) in[g] = V::Load(src + GroupLoad(S, g), next);
    const T wRG = V::Set32(587 << 16 | 299), wB = V::Set32(500 << 16 | 114);
    const T one = V::Set32(1 << 16);
    T sum[4];
    for (int g = 0; g < 4; ++g) {
      const T rg = V::Shuffle(in[g], V::Bytes(kRGLanes<S>[g]));
      const T b1 = V::Or(V::Shuffle(in[g], V::Bytes(kBLanes<S>[g])), one);
      sum[g] = V::template Srli32<3>(V::Add32(V::Madd(rg, wRG), V::Madd(b1, wB)));
    }
    const T m = V::Set16(int16_t(33555));
    const T lo = V::template Srli16<6>(V::MulHiU16(V::PackUS32(sum[0], sum[1]), m));
    const T hi = V::template Srli16<6>(V::MulHiU16(V::PackUS32(sum[2], sum[3]), m));
    V::Store(dst, 16, V::PackUS16(lo, hi));
  }
};

// RGB -> CMYK: K = 255 - max; C = ((max - R) * 255 + max / 2) / max (M, Y
// alike; 0 for black, where the numerators are 0 and the divisor becomes 1).
template <class V, Px S>
struct ToCMYK {
  static constexpr int kSrcBytes = S.bytes, kDstBytes = 4;
  ZNDCLR_V_INLINE void Step(const uint8_t* src, uint8_t* dst) {
    using T = typename V::T;
    constexpr ptrdiff_t next = 16 * S.bytes;
    T in[4];
    for (int g = 0; g < 4; ++g) in[g] = V::Load(src + GroupLoad(S, g), next);
    T out[4];
    for (int g = 0; g < 4; ++g) {
      const T r = V::Shuffle(in[g], V::Bytes(kChannel<S, S.r>[g]));
      const T gr = V::Shuffle(in[g], V::Bytes(kChannel<S, S.g>[g]));
      const T b = V::Shuffle(in[g], V::Bytes(kChannel<S, S.b>[g]));
      const T mx = V::Max32(r, V::Max32(gr, b));
      const T half = V::template Srli32<1>(mx);
      const T divisor = V::Max32(mx, V::Set32(1));
      auto ink = [&](T c) {
        const T d = V::Sub32(mx, c);
        return V::DivTrunc(V::Add32(V::Sub32(V::template Slli32<8>(d), d), half), divisor);
      };
      const T k = V::Sub32(V::Set32(255), mx);
      out[g] = V::Or(V::Or(ink(r), V::template Slli32<8>(ink(gr))),
                     V::Or(V::template Slli32<16>(ink(b)), V::template Slli32<24>(k)));
    }
    for (int g = 0; g < 4; ++g) V::Store(dst + 16 * g, 64, out[g]);
  }
};

// CMYK -> RGB: R = ((255 - C) * (255 - K) + 127) / 255 (G, B alike), the
// division as (x * 0x8081) >> 23, exact for every 16-bit x. Alpha 255.
template <class V, Px D>
struct FromCMYK {
  static constexpr int kSrcBytes = 4, kDstBytes = D.bytes;
  ZNDCLR_V_INLINE void Step(const uint8_t* src, uint8_t* dst) {
    using T = typename V::T;
    T in[4];
    for (int g = 0; g < 4; ++g) in[g] = V::Load(src + 16 * g, 64);
    const T ones = V::Set32(-1), zero = V::Zero();
    const T round = V::Set16(127), m = V::Set16(int16_t(0x8081));
    T rgbx[4];
    for (int g = 0; g < 4; ++g) {
      const T inv = V::Xor(in[g], ones);
      const T k = V::Shuffle(inv, V::Bytes(kBroadcastK));
      auto channel = [&](T a, T b) {
        return V::template Srli16<7>(V::MulHiU16(V::Add16(V::Mullo16(a, b), round), m));
      };
      rgbx[g] = V::PackUS16(channel(V::UnpackLo8(inv, zero), V::UnpackLo8(k, zero)),
                            channel(V::UnpackHi8(inv, zero), V::UnpackHi8(k, zero)));
    }
    const T order = V::Bytes(kFromRGBX<D>);
    if constexpr (D.bytes == 4) {
      const T alpha = V::Set32(int32_t(0xFF000000u));
      for (int g = 0; g < 4; ++g)
        V::Store(dst + 16 * g, 64, V::Or(V::Shuffle(rgbx[g], order), alpha));
    } else {
      T p[4];
      for (int g = 0; g < 4; ++g) p[g] = V::Shuffle(rgbx[g], order);  // 12 bytes each
      V::Store(dst, 48, V::Or(p[0], V::template ByteShiftLeft<12>(p[1])));
      V::Store(dst + 16, 48,
               V::Or(V::template ByteShiftRight<4>(p[1]), V::template ByteShiftLeft<8>(p[2])));
      V::Store(dst + 32, 48,
               V::Or(V::template ByteShiftRight<8>(p[2]), V::template ByteShiftLeft<4>(p[3])));
    }
  }
};

// Gray -> RGB: the gray replicated; alpha 255.
template <class V, Px D>
struct FromGray {
  static constexpr int kSrcBytes = 1, kDstBytes = D.bytes;
  ZNDCLR_V_INLINE void Step(const uint8_t* src, uint8_t* dst) {
    using T = typename V::T;
    const T in = V::Load(src, 16);
    constexpr ptrdiff_t next = 16 * D.bytes;
    T out[4];
    for (int q = 0; q < D.bytes; ++q) out[q] = V::Shuffle(in, V::Bytes(kGrayInto<D>[q]));
    if constexpr (D.bytes == 4) {
      const T alpha = V::Set32(int32_t(0xFF000000u));
      for (int q = 0; q < 4; ++q) out[q] = V::Or(out[q], alpha);
    }
    for (int q = 0; q < D.bytes; ++q) V::Store(dst + 16 * q, next, out[q]);
  }
};

// ---- RGB -> Lab -------------------------------------------------------------
//
// The plain formula takes three cube roots per pixel, which no vector code
// reproduces bit for bit. Here the linear channels come from the same
// table, the cube roots from Newton iterations accurate to about 1e-9, and
// the rounded L, a and b come out of the approximations only when each
// value before rounding lies more than 1e-4 from a rounding boundary, far
// beyond their error (below 1e-6); any other pixel is converted by the plain formula.

struct D128 {
  using T = __m128d;
  static constexpr int kLanes = 2;
  ZNDCLR_V_INLINE T Set(double v) { return _mm_set1_pd(v); }
  ZNDCLR_V_INLINE T From(const double* v) { return _mm_set_pd(v[1], v[0]); }
  ZNDCLR_V_INLINE void To(double* out, T v) { _mm_storeu_pd(out, v); }
  ZNDCLR_V_INLINE T Add(T a, T b) { return _mm_add_pd(a, b); }
  ZNDCLR_V_INLINE T Sub(T a, T b) { return _mm_sub_pd(a, b); }
  ZNDCLR_V_INLINE T Mul(T a, T b) { return _mm_mul_pd(a, b); }
  ZNDCLR_V_INLINE T Div(T a, T b) { return _mm_div_pd(a, b); }
  ZNDCLR_V_INLINE T Min(T a, T b) { return _mm_min_pd(a, b); }
  ZNDCLR_V_INLINE T Max(T a, T b) { return _mm_max_pd(a, b); }
  ZNDCLR_V_INLINE T Abs(T a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
  ZNDCLR_V_INLINE T Floor(T a) { return _mm_floor_pd(a); }
  ZNDCLR_V_INLINE T Sqrt(T a) { return _mm_sqrt_pd(a); }
  ZNDCLR_V_INLINE T Equal(T a, T b) { return _mm_cmpeq_pd(a, b); }
  ZNDCLR_V_INLINE T Greater(T a, T b) { return _mm_cmpgt_pd(a, b); }
  ZNDCLR_V_INLINE T Less(T a, T b) { return _mm_cmplt_pd(a, b); }
  ZNDCLR_V_INLINE T Or(T a, T b) { return _mm_or_pd(a, b); }
  ZNDCLR_V_INLINE T Select(T mask, T yes, T no) { return _mm_blendv_pd(no, yes, mask); }
  ZNDCLR_V_INLINE int Mask(T m) { return _mm_movemask_pd(m); }
  // About t^(-1/3), within a few per cent, for positive normal t.
  ZNDCLR_V_INLINE T InverseCubeRootGuess(T t) {
    const __m128i bits = _mm_castps_si128(_mm_cvtpd_ps(t));
    const __m128i third =
        _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(bits), _mm_set1_ps(1.0f / 3)));
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_sub_epi32(_mm_set1_epi32(0x54a21d2a), third)));
  }
};

#ifdef __AVX2__
struct D256 {
  using T = __m256d;
  static constexpr int kLanes = 4;
  ZNDCLR_V_INLINE T Set(double v) { return _mm256_set1_pd(v); }
  ZNDCLR_V_INLINE T From(const double* v) { return _mm256_set_pd(v[3], v[2], v[1], v[0]); }
  ZNDCLR_V_INLINE void To(double* out, T v) { _mm256_storeu_pd(out, v); }
  ZNDCLR_V_INLINE T Add(T a, T b) { return _mm256_add_pd(a, b); }
  ZNDCLR_V_INLINE T Sub(T a, T b) { return _mm256_sub_pd(a, b); }
  ZNDCLR_V_INLINE T Mul(T a, T b) { return _mm256_mul_pd(a, b); }
  ZNDCLR_V_INLINE T Div(T a, T b) { return _mm256_div_pd(a, b); }
  ZNDCLR_V_INLINE T Min(T a, T b) { return _mm256_min_pd(a, b); }
  ZNDCLR_V_INLINE T Max(T a, T b) { return _mm256_max_pd(a, b); }
  ZNDCLR_V_INLINE T Abs(T a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
  ZNDCLR_V_INLINE T Floor(T a) { return _mm256_floor_pd(a); }
  ZNDCLR_V_INLINE T Sqrt(T a) { return _mm256_sqrt_pd(a); }
  ZNDCLR_V_INLINE T Equal(T a, T b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  ZNDCLR_V_INLINE T Greater(T a, T b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  ZNDCLR_V_INLINE T Less(T a, T b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  ZNDCLR_V_INLINE T Or(T a, T b) { return _mm256_or_pd(a, b); }
  ZNDCLR_V_INLINE T Select(T mask, T yes, T no) { return _mm256_blendv_pd(no, yes, mask); }
  ZNDCLR_V_INLINE int Mask(T m) { return _mm256_movemask_pd(m); }
  ZNDCLR_V_INLINE T InverseCubeRootGuess(T t) {
    const __m128i bits = _mm_castps_si128(_mm256_cvtpd_ps(t));
    const __m128i third =
        _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(bits), _mm_set1_ps(1.0f / 3)));
    return _mm256_cvtps_pd(_mm_castsi128_ps(_mm_sub_epi32(_mm_set1_epi32(0x54a21d2a), third)));
  }
};
#endif

// The white of the plain formula (D65) and its 6/29.
constexpr double kLabWhiteX = 0.95047, kLabWhiteY = 1.0, kLabWhiteZ = 1.08883;
constexpr double kLabDelta = 6.0 / 29.0;

// u^(1/3) for positive normal u, to about 1e-9: Newton for r = u^(-1/3),
// r <- r (4 - u r^3) / 3, about squares the error of a guess within 4% each
// time (4e-2, 3e-3, 2e-5, 1e-9); then u^(1/3) = u r^2.
template <class D>
ZNDCLR_V_INLINE typename D::T CubeRoot(typename D::T u) {
  using T = typename D::T;
  T r = D::InverseCubeRootGuess(u);
  for (int i = 0; i < 3; ++i) {
    const T r3 = D::Mul(D::Mul(r, r), r);
    r = D::Mul(D::Mul(r, D::Set(1.0 / 3.0)), D::Sub(D::Set(4.0), D::Mul(u, r3)));
  }
  return D::Mul(u, D::Mul(r, r));
}

// The plain formula's f(t): the linear branch exactly, the cube root nearly.
// Lanes of the linear branch take the root of 1 instead (no zero or denormal).
template <class D>
ZNDCLR_V_INLINE typename D::T LabF(typename D::T t) {
  using T = typename D::T;
  const T cube = D::Greater(t, D::Set(kLabDelta * kLabDelta * kLabDelta));
  const T linear = D::Add(D::Mul(t, D::Set(1.0 / (3 * kLabDelta * kLabDelta))), D::Set(4.0 / 29.0));
  return D::Select(cube, CubeRoot<D>(D::Select(cube, t, D::Set(1.0))), linear);
}

// Whether a value before rounding lies within 1e-4 of a rounding boundary.
template <class D>
ZNDCLR_V_INLINE typename D::T NearHalf(typename D::T v) {
  const typename D::T fraction = D::Sub(v, D::Floor(v));
  return D::Less(D::Abs(D::Sub(fraction, D::Set(0.5))), D::Set(1e-4));
}

template <class D>
ZNDCLR_V_INLINE typename D::T RoundInto(typename D::T v, double lo, double hi) {
  return D::Min(D::Max(D::Floor(D::Add(v, D::Set(0.5))), D::Set(lo)), D::Set(hi));
}

template <class D, Px S, uint16_t ST, uint16_t DT>
void LabRun(const uint8_t* src, uint8_t* dst, int32_t count) {
  using T = typename D::T;
  constexpr int n = D::kLanes;
  const RunConverter plain = FindPlainRun(ST, DT);
  const double* linear = SrgbLinear8();
  int32_t i = 0;
  for (; i + n <= count; i += n) {
    // The source pixels are kept: in place, the destination covers them.
    uint8_t px[n][4] = {};
    double ch[3][n];
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < S.bytes; ++k) px[j][k] = src[ptrdiff_t(i + j) * S.bytes + k];
      ch[0][j] = linear[px[j][S.r]];
      ch[1][j] = linear[px[j][S.g]];
      ch[2][j] = linear[px[j][S.b]];
    }
    const T r = D::From(ch[0]), g = D::From(ch[1]), b = D::From(ch[2]);
    auto dot = [&](double cr, double cg, double cb) {
      return D::Add(D::Add(D::Mul(D::Set(cr), r), D::Mul(D::Set(cg), g)), D::Mul(D::Set(cb), b));
    };
    // f is continuous where its two branches meet, so multiplying by the
    // reciprocals (an ulp away from the divisions) moves nothing but the
    // rounding margins.
    const T fx = LabF<D>(D::Mul(dot(0.4124564, 0.3575761, 0.1804375), D::Set(1.0 / kLabWhiteX)));
    const T fy = LabF<D>(D::Mul(dot(0.2126729, 0.7151522, 0.0721750), D::Set(1.0 / kLabWhiteY)));
    const T fz = LabF<D>(D::Mul(dot(0.0193339, 0.1191920, 0.9503041), D::Set(1.0 / kLabWhiteZ)));
    const T l = D::Mul(D::Sub(D::Mul(D::Set(116.0), fy), D::Set(16.0)), D::Set(2.55));
    const T a = D::Mul(D::Set(500.0), D::Sub(fx, fy));
    const T bb = D::Mul(D::Set(200.0), D::Sub(fy, fz));
    const int exact = D::Mask(D::Or(NearHalf<D>(l), D::Or(NearHalf<D>(a), NearHalf<D>(bb))));
    double out[3][n];
    D::To(out[0], RoundInto<D>(l, 0, 255));
    D::To(out[1], RoundInto<D>(D::Add(D::Floor(D::Add(a, D::Set(0.5))), D::Set(128.0)), 0, 255));
    D::To(out[2], RoundInto<D>(D::Add(D::Floor(D::Add(bb, D::Set(0.5))), D::Set(128.0)), 0, 255));
    uint8_t lab[n][3];
    for (int j = 0; j < n; ++j) {
      if (exact >> j & 1) {
        plain(px[j], lab[j], 1);
      } else {
        for (int k = 0; k < 3; ++k) lab[j][k] = static_cast<uint8_t>(out[k][j]);
      }
    }
    std::memcpy(dst + ptrdiff_t(i) * 3, lab, sizeof lab);
  }
  if (i < count) plain(src + ptrdiff_t(i) * S.bytes, dst + ptrdiff_t(i) * 3, count - i);
}

// ---- Lab -> RGB -------------------------------------------------------------
//
// As above: the plain formula's arithmetic up to the sRGB curve exactly
// (so its branches decide alike), the power v^(1/2.4) as c * sqrt(sqrt(c))
// with c the near cube root of v, and the rounding from the approximation
// only away from rounding boundaries.

template <class D, Px P, uint16_t ST, uint16_t DT>
void LabToRGBRun(const uint8_t* src, uint8_t* dst, int32_t count) {
  using T = typename D::T;
  constexpr int n = D::kLanes;
  const RunConverter plain = FindPlainRun(ST, DT);
  // Four-byte destinations are wider than the source: back to front.
  const int32_t blocks = count / n, done = blocks * n;
  if (P.bytes > 3 && done < count)
    plain(src + ptrdiff_t(done) * 3, dst + ptrdiff_t(done) * P.bytes, count - done);
  for (int32_t block = 0; block < blocks; ++block) {
    const int32_t i = (P.bytes > 3 ? blocks - 1 - block : block) * n;
    uint8_t px[n][3];
    double ch[3][n];
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < 3; ++k) {
        px[j][k] = src[ptrdiff_t(i + j) * 3 + k];
        ch[k][j] = px[j][k];
      }
    }
    const T fy =
        D::Div(D::Add(D::Div(D::Mul(D::From(ch[0]), D::Set(100.0)), D::Set(255.0)), D::Set(16.0)),
               D::Set(116.0));
    const T fx = D::Add(fy, D::Div(D::Sub(D::From(ch[1]), D::Set(128.0)), D::Set(500.0)));
    const T fz = D::Sub(fy, D::Div(D::Sub(D::From(ch[2]), D::Set(128.0)), D::Set(200.0)));
    auto inverse = [](T t) {
      const T cube = D::Greater(t, D::Set(kLabDelta));
      const T linear = D::Mul(D::Set(3 * kLabDelta * kLabDelta), D::Sub(t, D::Set(4.0 / 29.0)));
      return D::Select(cube, D::Mul(D::Mul(t, t), t), linear);
    };
    const T x = D::Mul(inverse(fx), D::Set(kLabWhiteX));
    const T y = D::Mul(inverse(fy), D::Set(kLabWhiteY));
    const T z = D::Mul(inverse(fz), D::Set(kLabWhiteZ));
    auto dot = [&](double cx, double cy, double cz) {
      return D::Add(D::Add(D::Mul(D::Set(cx), x), D::Mul(D::Set(cy), y)), D::Mul(D::Set(cz), z));
    };
    const T lin[3] = {dot(3.2404542, -1.5371385, -0.4985314), dot(-0.9692660, 1.8760108, 0.0415560),
                      dot(0.0556434, -0.2040259, 1.0572252)};
    int exact = 0;
    double out[3][n];
    for (int c = 0; c < 3; ++c) {
      const T v = D::Min(D::Max(lin[c], D::Set(0.0)), D::Set(1.0));
      const T low = D::Less(v, D::Set(0.0031308));
      const T cube = CubeRoot<D>(D::Select(low, D::Set(1.0), v));
      const T curve =
          D::Sub(D::Mul(D::Set(1.055), D::Mul(cube, D::Sqrt(D::Sqrt(cube)))), D::Set(0.055));
      const T value = D::Mul(D::Set(255.0), D::Select(D::Or(low, D::Equal(v, D::Set(0.0031308))),
                                                      D::Mul(v, D::Set(12.92)), curve));
      exact |= D::Mask(NearHalf<D>(value));
      D::To(out[c], RoundInto<D>(value, 0, 255));
    }
    uint8_t rgb[n][P.bytes];
    for (int j = 0; j < n; ++j) {
      if (exact >> j & 1) {
        plain(px[j], rgb[j], 1);
        continue;
      }
      rgb[j][P.r] = static_cast<uint8_t>(out[0][j]);
      rgb[j][P.g] = static_cast<uint8_t>(out[1][j]);
      rgb[j][P.b] = static_cast<uint8_t>(out[2][j]);
      if constexpr (P.bytes == 4) rgb[j][3] = 255;
    }
    std::memcpy(dst + ptrdiff_t(i) * P.bytes, rgb, sizeof rgb);
  }
  if (P.bytes == 3 && done < count)
    plain(src + ptrdiff_t(done) * 3, dst + ptrdiff_t(done) * 3, count - done);
}

// ---- Runs ----------------------------------------------------------------

// `count` pixels: whole steps through the vector body, the rest through the
// plain converter; back to front when the destination pixels are wider.
template <class V, class K, uint16_t S, uint16_t D>
void VectorRun(const uint8_t* src, uint8_t* dst, int32_t count) {
  constexpr int32_t n = 16 * V::kBlocks;
  constexpr int sb = K::kSrcBytes, db = K::kDstBytes;
  const int32_t steps = count / n, done = steps * n;
  const RunConverter plain = FindPlainRun(S, D);
  if constexpr (db > sb) {
    if (done < count) plain(src + ptrdiff_t(done) * sb, dst + ptrdiff_t(done) * db, count - done);
    for (int32_t i = steps - 1; i >= 0; --i)
      K::Step(src + ptrdiff_t(i) * n * sb, dst + ptrdiff_t(i) * n * db);
  } else {
    for (int32_t i = 0; i < steps; ++i)
      K::Step(src + ptrdiff_t(i) * n * sb, dst + ptrdiff_t(i) * n * db);
    if (done < count) plain(src + ptrdiff_t(done) * sb, dst + ptrdiff_t(done) * db, count - done);
  }
}

// The vector run between two packed types, or null.
template <class V, class D>
RunConverter FindVectorRun(uint16_t s, uint16_t d) {
  using CS = CLR_COLORSPEC;
#define ZNDCLR_RUN(ST, DT, KERNEL, LAYOUT) \
  if (s == ST && d == DT) return &VectorRun<V, KERNEL<V, LAYOUT>, ST, DT>;
  ZNDCLR_RUN(CS::kTypeRGB, CS::kTypeGray, ToGray, kBGR)
  ZNDCLR_RUN(CS::kTypeRGBA, CS::kTypeGray, ToGray, kRGBA)
  ZNDCLR_RUN(CS::kTypeBGRA, CS::kTypeGray, ToGray, kBGRA)
  ZNDCLR_RUN(CS::kTypeRGB, CS::kTypeCMYK, ToCMYK, kBGR)
  ZNDCLR_RUN(CS::kTypeRGB, CS::kTypeCMYK255, ToCMYK, kBGR)
  ZNDCLR_RUN(CS::kTypeRGBA, CS::kTypeCMYK, ToCMYK, kRGBA)
  ZNDCLR_RUN(CS::kTypeRGBA, CS::kTypeCMYK255, ToCMYK, kRGBA)
  ZNDCLR_RUN(CS::kTypeBGRA, CS::kTypeCMYK, ToCMYK, kBGRA)
  ZNDCLR_RUN(CS::kTypeBGRA, CS::kTypeCMYK255, ToCMYK, kBGRA)
  ZNDCLR_RUN(CS::kTypeCMYK, CS::kTypeRGB, FromCMYK, kBGR)
  ZNDCLR_RUN(CS::kTypeCMYK255, CS::kTypeRGB, FromCMYK, kBGR)
  ZNDCLR_RUN(CS::kTypeCMYK, CS::kTypeRGBA, FromCMYK, kRGBA)
  ZNDCLR_RUN(CS::kTypeCMYK255, CS::kTypeRGBA, FromCMYK, kRGBA)
  ZNDCLR_RUN(CS::kTypeCMYK, CS::kTypeBGRA, FromCMYK, kBGRA)
  ZNDCLR_RUN(CS::kTypeCMYK255, CS::kTypeBGRA, FromCMYK, kBGRA)
  ZNDCLR_RUN(CS::kTypeGray, CS::kTypeRGB, FromGray, kBGR)
  ZNDCLR_RUN(CS::kTypeGray, CS::kTypeRGBA, FromGray, kRGBA)
  ZNDCLR_RUN(CS::kTypeGray, CS::kTypeBGRA, FromGray, kBGRA)
#undef ZNDCLR_RUN
#define ZNDCLR_LAB(ST, LAYOUT)                                                   \
  if (s == ST && d == CS::kTypeLab) return &LabRun<D, LAYOUT, ST, CS::kTypeLab>; \
  if (s == ST && d == CS::kTypeLab255) return &LabRun<D, LAYOUT, ST, CS::kTypeLab255>;
  ZNDCLR_LAB(CS::kTypeRGB, kBGR)
  ZNDCLR_LAB(CS::kTypeRGBA, kRGBA)
  ZNDCLR_LAB(CS::kTypeBGRA, kBGRA)
#undef ZNDCLR_LAB
#define ZNDCLR_FROM_LAB(DT, LAYOUT)                                                   \
  if (s == CS::kTypeLab && d == DT) return &LabToRGBRun<D, LAYOUT, CS::kTypeLab, DT>; \
  if (s == CS::kTypeLab255 && d == DT) return &LabToRGBRun<D, LAYOUT, CS::kTypeLab255, DT>;
  ZNDCLR_FROM_LAB(CS::kTypeRGB, kBGR)
  ZNDCLR_FROM_LAB(CS::kTypeRGBA, kRGBA)
  ZNDCLR_FROM_LAB(CS::kTypeBGRA, kBGRA)
#undef ZNDCLR_FROM_LAB
  return nullptr;
}
