// Four pixels at a time, with the operations of the plain kernels in the same
// order: the same entries.
#include <immintrin.h>

#include "fountain/engine/fountain_kernels.h"

namespace VectorFountain {

namespace {

// The ramp entries of four fountain parameters, as RampLookup gives them.
inline __m256i Lookup4(const RampLookup& lookup, __m256d t) {
  __m256d v = _mm256_add_pd(
      _mm256_mul_pd(_mm256_sub_pd(t, _mm256_set1_pd(lookup.offset)), _mm256_set1_pd(lookup.scale)),
      _mm256_set1_pd(0.5));
  // The lower clamp has to come first: it turns a NaN into 0, so a NaN parameter takes the first
  // entry. With the two clamps swapped, it would take the last.
  v = _mm256_max_pd(v, _mm256_setzero_pd());  // a NaN gives the second operand, 0
  v = _mm256_min_pd(v, _mm256_set1_pd(lookup.last));
  // Both clamps are done by now, so the conversion cannot leave the 32-bit range and the index
  // stays between 0 and last.
  const __m128i index = _mm256_cvtpd_epi32(v);  // to nearest, ties to even
  // The multiply reads the low 32 bits of each 64-bit lane, hence the widening; the index is never
  // negative here, so an unsigned product is right. Index 10 at 3 bytes per pixel gives offset 30.
  const __m256i offsets =
      _mm256_mul_epu32(_mm256_cvtepi32_epi64(index), _mm256_set1_epi64x(lookup.bytesPerPixel));
  // Addresses are summed as 64-bit integers, so the four lanes can be stored directly as four
  // pointers.
  return _mm256_add_epi64(
      _mm256_set1_epi64x(static_cast<long long>(reinterpret_cast<uintptr_t>(lookup.entries))),
      offsets);
}

inline __m256d Xs(double x0) {
  // _mm256_set_pd takes the highest lane first, so lane 0 holds x0 and a store keeps the pixels in
  // order.
  return _mm256_add_pd(_mm256_set1_pd(x0), _mm256_set_pd(3, 2, 1, 0));
}

}  // namespace

void LinearRowAVX2(const LinearRow& r, const RampLookup& lookup, double x0, int n,
                   const uint8_t** out) {
  const __m256d ox = _mm256_set1_pd(r.ox), ax = _mm256_set1_pd(r.ax);
  const __m256d rowTerm = _mm256_set1_pd(r.rowTerm), length2 = _mm256_set1_pd(r.length2);
  int i = 0;
  // For n = 10 this takes two turns and leaves pixels 8 and 9 to the plain kernel.
  for (; i + 4 <= n; i += 4) {
    const __m256d x = Xs(x0 + i);
    // Multiply and add stay separate: a fused form rounds once instead of twice and could tip a
    // pixel into a neighbouring entry.
    const __m256d t =
        _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(x, ox), ax), rowTerm), length2);
    // The store is the unaligned form because out + i need not lie on a 32-byte boundary.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Lookup4(lookup, t));
  }
  if (i < n) LinearRowPlain(r, lookup, x0 + i, n - i, out + i);
}

void RadialRowAVX2(const RadialRow& r, const RampLookup& lookup, double x0, int n,
                   const uint8_t** out) {
  const __m256d a = _mm256_set1_pd(r.a), d = _mm256_set1_pd(r.d);
  const __m256d rowX = _mm256_set1_pd(r.rowX), rowY = _mm256_set1_pd(r.rowY);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d x = Xs(x0 + i);
    const __m256d mx = _mm256_add_pd(_mm256_mul_pd(x, a), rowX);
    const __m256d my = _mm256_add_pd(_mm256_mul_pd(x, d), rowY);
    const __m256d t = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(mx, mx), _mm256_mul_pd(my, my)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Lookup4(lookup, t));
  }
  if (i < n) RadialRowPlain(r, lookup, x0 + i, n - i, out + i);
}

void SquareRowAVX2(const SquareRow& s, const RampLookup& first, const RampLookup& second, double x0,
                   int n, const uint8_t** out) {
  const __m256d px = _mm256_set1_pd(s.px), qy = _mm256_set1_pd(s.qy);
  const __m256d zero = _mm256_setzero_pd();
  // The row's halves of the two cross products and of the two projections.
  const __m256d qyD1x = _mm256_set1_pd(s.qy * s.d1x), qyD2x = _mm256_set1_pd(s.qy * s.d2x);
  const __m256d d1y = _mm256_set1_pd(s.d1y), d2y = _mm256_set1_pd(s.d2y);
  const __m256d a1x = _mm256_set1_pd(s.a1x), a2x = _mm256_set1_pd(s.a2x);
  const __m256d qyA1y = _mm256_mul_pd(qy, _mm256_set1_pd(s.a1y));
  const __m256d qyA2y = _mm256_mul_pd(qy, _mm256_set1_pd(s.a2y));
  const __m256d l1 = _mm256_set1_pd(s.l1), l2 = _mm256_set1_pd(s.l2);
  // The lengths are fixed for the row, so the zero-length test is made once here instead of in
  // each lane.
  const bool l1Positive = s.l1 > 0.0, l2Positive = s.l2 > 0.0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d qx = _mm256_sub_pd(Xs(x0 + i), px);
    const __m256d a = _mm256_sub_pd(qyD1x, _mm256_mul_pd(qx, d1y));
    const __m256d b = _mm256_sub_pd(qyD2x, _mm256_mul_pd(qx, d2y));
    // The xor is set where exactly one cross product is positive, the same test as in SquareEntry.
    // The ordered compare is false for a NaN, as the scalar > is.
    const __m256d useSecond =
        _mm256_xor_pd(_mm256_cmp_pd(a, zero, _CMP_GT_OQ), _mm256_cmp_pd(b, zero, _CMP_GT_OQ));
    const __m256d t1 =
        l1Positive ? _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(qx, a1x), qyA1y), l1) : zero;
    const __m256d t2 =
        l2Positive ? _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(qx, a2x), qyA2y), l2) : zero;
    // Both ramps are looked up for all four pixels and the blend then picks per lane, so the
    // unused parameter must also give a valid index; the clamps in Lookup4 see to that.
    const __m256i e1 = Lookup4(first, t1), e2 = Lookup4(second, t2);
    const __m256i chosen = _mm256_castpd_si256(
        _mm256_blendv_pd(_mm256_castsi256_pd(e1), _mm256_castsi256_pd(e2), useSecond));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), chosen);
  }
  if (i < n) SquareRowPlain(s, first, second, x0 + i, n - i, out + i);
}

}  // namespace VectorFountain
