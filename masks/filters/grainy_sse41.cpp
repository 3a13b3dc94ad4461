// The per-pixel steps of the grainy remap, four values at a time (SSE4.1,
// the baseline instruction set).
#include <smmintrin.h>

#include <algorithm>

#include "core/startup/tables.h"
#include "masks/filters/grainy.h"

namespace {

// Div255Table[x] for 0 <= x <= 65025: a = x - 1 (0 for 0), b = (a + (a >> 8)
// + 1) >> 8, c = x + b, (c + (c >> 8) + 1) >> 8.
inline __m128i Div255(__m128i x) {
  const __m128i one = _mm_set1_epi32(1);
  // Lanes holding 0 must not be decremented: they would wrap to 0xFFFFFFFF and spoil b.
  const __m128i a = _mm_sub_epi32(x, _mm_andnot_si128(_mm_cmpeq_epi32(x, _mm_setzero_si128()), one));
  const __m128i b = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(a, _mm_srli_epi32(a, 8)), one), 8);
  const __m128i c = _mm_add_epi32(x, b);
  // The rounding is not to nearest, and the fraction that rounds up shrinks as x grows: 128 gives
  // 0, while 32766 gives 128 and 32767 gives 129. Multiples of 255 divide exactly.
  return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(c, _mm_srli_epi32(c, 8)), one), 8);
}

// Copying through an int allows unaligned addresses and touches exactly four bytes, so a stride
// that is a multiple of 4 keeps the last group inside its row.
inline __m128i Load4(const uint8_t* p) {
  int v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}

inline void Store4(uint8_t* p, __m128i v) {
  // Both packs saturate, but values in 0..255 pass unchanged, so callers clamp first where a
  // result could leave that range.
  const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(v, v), _mm_setzero_si128());
  const int b = _mm_cvtsi128_si32(bytes);
  __builtin_memcpy(p, &b, 4);
}

}  // namespace

void Div255Lanes(const uint32_t in[4], uint32_t out[4]) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   Div255(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
}

// Blends each value with its left neighbour, keeps the k2 share in this row and carries the rest
// down to the next. Rows must run in ascending order, and as the carry is used up, a band can be
// shifted only once. `in` stays unmodified because the neighbour is read after its own output was
// stored.
void ShiftGrainyBand(WGrainyBand* band, uint8_t k1, uint8_t k2) {
  const __m128i w1 = _mm_set1_epi32(k1), w0 = _mm_set1_epi32(255 - k1), w2 = _mm_set1_epi32(k2);
  const __m128i top = _mm_set1_epi32(255);
  uint8_t* carry = band->carry.get();
  for (int32_t y = 0; y < band->rows; ++y) {
    const uint8_t* in = band->Row(band->in.get(), y);
    uint8_t* out = band->Row(band->out.get(), y);
    for (int32_t x = 0; x < band->stride; x += 4) {
      const __m128i p = Load4(in + x);
      // The left neighbours: the previous four shifted in by one lane.
      __m128i left = _mm_slli_si128(p, 4);
      // At the row start lane 0 stays zero, so nothing enters from beyond the left edge.
      if (x > 0) left = _mm_insert_epi32(left, in[x - 1], 0);
      const __m128i d = Div255(_mm_add_epi32(_mm_mullo_epi32(w0, left), _mm_mullo_epi32(w1, p)));
      // With k1 = k2 = 128, left 100 and p 200: d = D(12700 + 25600) = 150, e = D(19200) = 75, and
      // 75 is carried down.
      const __m128i e = Div255(_mm_mullo_epi32(w2, d));
      const __m128i c = Load4(carry + x);
      Store4(out + x, _mm_min_epi32(_mm_add_epi32(c, e), top));
      // k2 is at most 255, so e never exceeds d and the carry cannot go negative.
      Store4(carry + x, _mm_sub_epi32(d, e));
    }
  }
}

void SubtractGrainFromBand(WGrainyBand* band, uint8_t g1, uint8_t g0) {
  const __m128i full = _mm_set1_epi32(g1), none = _mm_set1_epi32(g0), top = _mm_set1_epi32(255);
  for (int32_t y = 0; y < band->rows; ++y) {
    uint8_t* out = band->Row(band->out.get(), y);
    const uint8_t* grain = band->Row(band->grain.get(), y);
    for (int32_t x = 0; x < band->stride; x += 4) {
      const __m128i v = Load4(out + x);
      // The strength runs from g0 at v = 0 to g1 at v = 255. For v = 128, g1 = 200, g0 = 40 it is
      // D(25600 + 5080) = 120; a grain value of 128 then eats 60 and leaves 68.
      const __m128i amount = Div255(_mm_add_epi32(_mm_mullo_epi32(full, v),
                                                  _mm_mullo_epi32(none, _mm_sub_epi32(top, v))));
      const __m128i eaten = Div255(_mm_mullo_epi32(Load4(grain + x), amount));
      // With g0 above zero the eaten amount can exceed a small v, hence the clamp at zero.
      Store4(out + x, _mm_max_epi32(_mm_sub_epi32(v, eaten), _mm_setzero_si128()));
    }
  }
}

void ScaleGrainyBand(WGrainyBand* band, uint8_t a) {
  const __m128i opacity = _mm_set1_epi32(a);
  for (int32_t y = 0; y < band->rows; ++y) {
    uint8_t* out = band->Row(band->out.get(), y);
    for (int32_t x = 0; x < band->stride; x += 4) {
      Store4(out + x, Div255(_mm_mullo_epi32(Load4(out + x), opacity)));
    }
  }
}

void MapGrainyBand(WGrainyBand* band, const GrainySteps& steps) {
  // The shift comes first because it fills `out`, which the other steps change in place. Grain
  // precedes opacity because its strength depends on the coverage before scaling.
  if (steps.shift) ShiftGrainyBand(band, steps.k1, steps.k2);
  if (steps.grain) SubtractGrainFromBand(band, steps.g1, steps.g0);
  if (steps.opacity) ScaleGrainyBand(band, steps.a);
}

void MapGrainyBandReference(WGrainyBand* band, const GrainySteps& steps) {
  // The indices stay within the table's range: the two weights of a blend add up to at most 255,
  // so the largest is 255 * 255 = 65025.
  auto D = [](uint32_t x) { return uint32_t{Div255Table[x]}; };
  for (int32_t y = 0; y < band->rows; ++y) {
    uint8_t* out = band->Row(band->out.get(), y);
    for (int32_t x = 0; x < band->stride; ++x) {
      if (steps.shift) {
        const uint8_t* in = band->Row(band->in.get(), y);
        const uint32_t p = in[x], left = x > 0 ? in[x - 1] : 0;
        const uint32_t d = D((255u - steps.k1) * left + steps.k1 * p);
        const uint32_t e = D(steps.k2 * d);
        out[x] = static_cast<uint8_t>(std::min(255u, band->carry[x] + e));
        band->carry[x] = static_cast<uint8_t>(d - e);
      }
    }
  }
  for (int32_t y = 0; y < band->rows; ++y) {
    uint8_t* out = band->Row(band->out.get(), y);
    for (int32_t x = 0; x < band->stride; ++x) {
      uint32_t v = out[x];
      if (steps.grain) {
        const uint32_t t = band->Row(band->grain.get(), y)[x];
        const uint32_t amount = D(steps.g1 * v + steps.g0 * (255 - v));
        const uint32_t eaten = D(t * amount);
        // The values are unsigned, so the comparison replaces the clamp; a plain subtraction would
        // wrap.
        v = v > eaten ? v - eaten : 0;
      }
      if (steps.opacity) v = D(v * steps.a);
      out[x] = static_cast<uint8_t>(v);
    }
  }
}
