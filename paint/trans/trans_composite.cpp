// Compositing span workers of transparency painting.
#include "paint/trans/trans_composite.h"

#include <tmmintrin.h>

#include <algorithm>
#include <cstring>

#include "core/format/exact_div.h"
#include "core/startup/tables.h"
#include "paint/trans/trans_divide.h"
#include "paint/kernels/kernel_table.h"

uint32_t RoundedBlendDivide(uint64_t n, uint64_t d) {
  const uint64_t m = n > ((d * 255) >> 1) ? n - 1 : n;
  const uint64_t r = (m + 1 + ((((((m >> 8) + 257 + m) >> 8) + m) >> 8))) >> 8;
  return static_cast<uint32_t>((n + r) / d);
}

uint32_t RoundedBlendDivide16(uint64_t n, uint64_t d) {
  const uint64_t m = n > ((d * 65535) >> 1) ? n - 1 : n;
  return static_cast<uint32_t>((m / 65535 + n) / d);
}

namespace {

// The path without coverage, blend row or source opacity: the source
// replaces the destination, which becomes opaque.
void CopyOpaque(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep, size_t pixel,
                int32_t count, uint32_t keep) {
  if (!keep) std::memset(trans, 255, static_cast<size_t>(count));
  if (srcStep == pixel) {
    std::memcpy(dst, src, pixel * static_cast<size_t>(count));
  } else if (srcStep == 0) {
    FillColourRun(dst, src, pixel, pixel * static_cast<size_t>(count));
  } else {
    for (int32_t i = 0; i < count; ++i) {
      std::memcpy(dst + pixel * static_cast<size_t>(i), src + static_cast<size_t>(srcStep) * i,
                  pixel);
    }
  }
}

// 8-bit channels: the N channels of a pixel in the 32-bit lanes of a vector,
// lanes past N zero.
template <int N>
__m128i LoadPixel(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, N);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(v)));
}

// Stores the low byte of each of the first N lanes.
template <int N>
void StorePixel(uint8_t* p, __m128i v) {
  const __m128i lowBytes =
      _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const auto bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(v, lowBytes)));
  std::memcpy(p, &bytes, N);
}

__m128i Broadcast(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }

// t[b * da + s * (255 - da)] per channel: the blend row mixed with the
// source by the destination's opacity.
template <int N>
__m128i MixByOpacity8(const uint8_t* b, const uint8_t* s, uint32_t da) {
  alignas(16) uint32_t mixed[4] = {};
  for (int k = 0; k < N; ++k) mixed[k] = Div255Table[b[k] * da + s[k] * (255 - da)];
  return _mm_load_si128(reinterpret_cast<const __m128i*>(mixed));
}

// One pixel of the 8-bit workers: the steps of the 16-bit Composite below,
// with the channels of the pixel in vector lanes and the rounded divisions
// done in floats (exact there, see trans_divide.h).
template <int N>
void CompositePixel8(uint8_t* dst, uint8_t* trans, const uint8_t* src, const uint8_t* b, uint32_t c,
                     uint32_t sa, uint32_t keep) {
  if (c == 0 || sa == 0) return;
  const uint32_t da = *trans;

  // The source over the destination: opacity outA and colour out.
  __m128i out;
  uint32_t outA = 255;
  if (sa == 255) {
    out = b ? MixByOpacity8<N>(b, src, da) : LoadPixel<N>(src);
  } else {
    const uint32_t d = sa * 255 + (255 - sa) * da;
    outA = Div255Table[d];
    if (outA == 0) {
      out = _mm_setzero_si128();
    } else {
      const __m128i s = LoadPixel<N>(src);
      const __m128i v =
          b ? _mm_mullo_epi32(_mm_add_epi32(_mm_mullo_epi32(LoadPixel<N>(b), Broadcast(da)),
                                            _mm_mullo_epi32(s, Broadcast(255 - da))),
                              Broadcast(sa))
            : _mm_mullo_epi32(s, Broadcast(sa * 255));
      const __m128i n =
          _mm_add_epi32(v, _mm_mullo_epi32(LoadPixel<N>(dst), Broadcast((255 - sa) * da)));
      out = RoundedBlendDivideLanes(n, Broadcast(d));
    }
  }

  // The result over the destination by coverage.
  if (c == 255) {
    if (!keep) *trans = static_cast<uint8_t>(outA);
    if (outA != 0) StorePixel<N>(dst, out);
  } else {
    const uint32_t w1 = outA * c;
    const uint32_t w0 = (255 - c) * da;
    const uint32_t a = Div255Table[w0 + w1];
    if (!keep) *trans = static_cast<uint8_t>(a);
    if (a != 0 && w1 != 0) {
      const __m128i n = _mm_add_epi32(_mm_mullo_epi32(LoadPixel<N>(dst), Broadcast(w0)),
                                      _mm_mullo_epi32(out, Broadcast(w1)));
      StorePixel<N>(dst, RoundedBlendDivideLanes(n, Broadcast(w0 + w1)));
    }
  }
}

// EqualRun over rows a, b and, where kThree, c.
template <bool kThree>
int32_t EqualRunOf(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t n) {
  const __m128i fa = _mm_set1_epi8(static_cast<char>(a[0]));
  const __m128i fb = _mm_set1_epi8(static_cast<char>(b[0]));
  const __m128i fc = _mm_set1_epi8(static_cast<char>(c[0]));
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto equal16 = [&](int32_t at) {
    const __m128i ab =
        _mm_and_si128(_mm_cmpeq_epi8(load(a + at), fa), _mm_cmpeq_epi8(load(b + at), fb));
    if constexpr (kThree) {
      return _mm_and_si128(ab, _mm_cmpeq_epi8(load(c + at), fc));
    } else {
      return ab;
    }
  };
  auto mask16 = [&](int32_t at) { return static_cast<uint64_t>(_mm_movemask_epi8(equal16(at))); };
  int32_t i = 1;
  // 64 positions a step; the first that differs comes from the step's four
  // masks, without going over the step again.
  for (; i + 64 <= n; i += 64) {
    const uint64_t equal =
        mask16(i) | mask16(i + 16) << 16 | mask16(i + 32) << 32 | mask16(i + 48) << 48;
    if (equal != ~uint64_t{0}) return i + __builtin_ctzll(~equal);
  }
  for (; i + 16 <= n; i += 16) {
    const auto equal = static_cast<uint32_t>(_mm_movemask_epi8(equal16(i)));
    if (equal != 0xFFFFu) return i + __builtin_ctz(~equal);
  }
  while (i < n && a[i] == a[0] && b[i] == b[0] && c[i] == c[0]) ++i;
  return i;
}

// The leading positions of [0, n) over which rows a, b and c all keep their
// first byte (n >= 1). Callers pass a row twice where they lack one.
int32_t EqualRun(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t n) {
  return c == a || c == b ? EqualRunOf<false>(a, b, a, n) : EqualRunOf<true>(a, b, c, n);
}

// Pixels sharing coverage, source opacity and destination opacity: the
// weights of CompositePixel8 once for all of them.
TransRunWeights RunWeights(uint32_t c, uint32_t sa, uint32_t da, uint32_t* newOpacity) {
  TransRunWeights w;
  uint32_t outA = 255;
  if (sa < 255) {
    w.sourceWeight = sa * 255;
    w.overWeight = (255 - sa) * da;
    w.overDivisor = w.sourceWeight + w.overWeight;
    w.overReciprocal = 2 * ReciprocalEstimate(255 * w.overDivisor);
    // Not the table: the long rows painted between two runs push it out of
    // the cache.
    outA = Div255Product(w.overDivisor);
  }
  const bool over = sa < 255 && outA != 0;
  // Over an opaque destination every divisor is 65025 and every weight a
  // multiple of 255 (see TransRunWeights::opaque).
  constexpr uint32_t kOpaque = 255 * 255;
  const bool overOpaque = !over || (w.overDivisor == kOpaque && w.sourceWeight % 255 == 0 &&
                                    w.overWeight % 255 == 0);
  w.overSource = static_cast<uint16_t>(w.sourceWeight / 255);
  w.overDestination = static_cast<uint16_t>(w.overWeight / 255);
  if (c == 255) {
    *newOpacity = outA;
    if (outA != 0) w.mode = over ? TransRunWeights::kOver : TransRunWeights::kCopy;
    w.opaque = over && overOpaque;
    return w;
  }
  w.w1 = outA * c;
  w.w0 = (255 - c) * da;
  w.coverDivisor = w.w0 + w.w1;
  *newOpacity = Div255Product(w.coverDivisor);
  if (*newOpacity != 0 && w.w1 != 0) {
    w.coverReciprocal = 2 * ReciprocalEstimate(255 * w.coverDivisor);
    w.mode = over ? TransRunWeights::kOverCover : TransRunWeights::kCover;
    w.opaque = overOpaque && w.coverDivisor == kOpaque && w.w0 % 255 == 0 && w.w1 % 255 == 0;
    w.coverDestination = static_cast<uint16_t>(w.w0 / 255);
    w.coverSource = static_cast<uint16_t>(w.w1 / 255);
  }
  return w;
}

// `count` pixels with coverage c, source opacity sa and the destination
// opacity of trans[0] throughout, the source a row or one pixel (step 0).
template <int N>
void CompositeRun8(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep, uint32_t c,
                   uint32_t sa, int32_t count, uint32_t keep, const TransRunKernel& kernel) {
  if (c == 0 || sa == 0) return;
  uint32_t newOpacity = 0;
  TransRunWeights w = RunWeights(c, sa, trans[0], &newOpacity);
  if (!kernel.opaqueWords) w.opaque = false;
  if (!keep) std::memset(trans, static_cast<int>(newOpacity), static_cast<size_t>(count));
  if (srcStep != 0) {
    kernel.composite(dst, src, static_cast<size_t>(count) * N, w);
    return;
  }
  const bool lookUp = count >= kernel.tableRun && w.mode != TransRunWeights::kCopy;
  if (kernel.compositeColour && !lookUp) {
    kernel.compositeColour(dst, src, N, static_cast<size_t>(count) * N, w);
    return;
  }
  // One source pixel: the kernel reads it repeated beside the destination.
  constexpr int32_t kChunk = 64;
  uint8_t pattern[kChunk * N];
  for (int32_t k = 0; k < kChunk; ++k) std::memcpy(pattern + N * k, src, N);
  auto composite = [&](uint8_t* d, int32_t pixels) {
    for (int32_t j = 0; j < pixels; j += kChunk) {
      kernel.composite(d + static_cast<size_t>(N) * j, pattern,
                       static_cast<size_t>(std::min(kChunk, pixels - j)) * N, w);
    }
  };
  // Each channel's result then depends on its destination value alone: over
  // long runs, composite the 256 values once and look the channels up.
  if (count < kernel.tableRun || w.mode == TransRunWeights::kCopy) {
    composite(dst, count);
    return;
  }
  uint8_t table[256 * N];  // table[v * N + k]: channel k over destination value v
  for (int v = 0; v < 256; ++v) std::memset(table + N * v, v, N);
  composite(table, 256);
  for (int32_t i = 0; i < count; ++i, dst += N) {
    for (int k = 0; k < N; ++k) dst[k] = table[dst[k] * N + k];
  }
}

// The 8-bit workers. Without a blend row, pixels whose coverage, source
// opacity and destination opacity repeat (the common case: constant
// opacity over flat transparency) go through the run kernel, many channels
// a step; the others one at a time.
template <int N>
int Composite8(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
               const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
               int32_t count, uint32_t keep, const TransRunKernel& kernel,
               RTransBlendRowProc blendRow) {
  if (!dst || !trans || !src) return 0;
  if (count < 1) return 1;
  if (blend == src) blend = nullptr;
  if (!coverage && !blend && !srcOpacity) {
    CopyOpaque(dst, trans, src, srcStep, N, count, keep);
    return 1;
  }
  if (blend && blendRow) {
    blendRow(N, dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep);
    return 1;
  }

  // Shorter runs are cheaper pixel by pixel; where no run starts, the next
  // kMinRun pixels go one at a time before the rows are looked at again.
  constexpr int32_t kMinRun = 8;
  const bool runs = !blend && (srcStep == 0 || srcStep == N);
  for (int32_t i = 0; i < count;) {
    const int32_t left = count - i;
    uint8_t* d = dst + static_cast<size_t>(N) * i;
    const uint8_t* s = src + static_cast<size_t>(srcStep) * i;
    if (runs && left >= kMinRun) {
      const uint8_t* t = trans + i;
      const int32_t run =
          EqualRun(t, coverage ? coverage + i : t, srcOpacity ? srcOpacity + i : t, left);
      if (run >= kMinRun) {
        CompositeRun8<N>(d, trans + i, s, srcStep, coverage ? coverage[i] : 255,
                         srcOpacity ? srcOpacity[i] : 255, run, keep, kernel);
        i += run;
        continue;
      }
    }
    const int32_t end = i + std::min(kMinRun, left);
    for (; i < end; ++i, d += N, s += srcStep) {
      CompositePixel8<N>(d, trans + i, s, blend ? blend + static_cast<size_t>(N) * i : nullptr,
                         coverage ? coverage[i] : 255, srcOpacity ? srcOpacity[i] : 255, keep);
    }
  }
  return 1;
}

// 16-bit channels.
struct Channels16 {
  using Value = uint16_t;
  static uint32_t MixByOpacity(uint32_t b, uint32_t s, uint32_t da) {
    const uint32_t t = b * da + s * (255 - da);
    const uint32_t u = t + (t > 0x7F7F80u ? t - 1 : t) / 65535;
    return (u + 1 + ((((((u >> 8) + 257 + u) >> 8) + u) >> 8))) >> 8;
  }
  static uint32_t Divide(uint64_t n, uint64_t d) { return RoundedBlendDivide16(n, d); }
  static uint32_t Load(const uint8_t* p, int i) {
    uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  }
  static void Store(uint8_t* p, int i, uint32_t v) {
    const auto w = static_cast<uint16_t>(v);
    std::memcpy(p + 2 * i, &w, 2);
  }
};

// `count` 16-bit pixels with coverage c, source opacity sa and the
// destination opacity of trans[0] throughout: the weights of CompositeLoop
// once, then the run kernel over their words (N a pixel).
template <int N>
void CompositeWideRun(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t pixelWords,
                      uint32_t c, uint32_t sa, int32_t count, uint32_t keep,
                      RTransWideRunProc run) {
  if (c == 0 || sa == 0) return;
  const uint32_t da = trans[0];
  WideRunWeights w;
  uint32_t outA = 255;
  if (sa < 255) {
    w.sourceWeight = sa * 255;
    w.overWeight = (255 - sa) * da;
    w.overDivisor = w.sourceWeight + w.overWeight;
    outA = Div255Table[w.overDivisor];
  }
  uint32_t newOpacity = outA;
  if (c == 255) {
    if (outA != 0) w.mode = sa < 255 ? WideRunWeights::kOver : WideRunWeights::kCopy;
  } else {
    w.w1 = outA * c;
    w.w0 = (255 - c) * da;
    w.coverDivisor = w.w0 + w.w1;
    newOpacity = Div255Table[w.coverDivisor];
    if (newOpacity != 0 && w.w1 != 0) {
      w.mode = sa < 255 ? WideRunWeights::kOverCover : WideRunWeights::kCover;
    }
  }
  if (!keep) std::memset(trans, static_cast<int>(newOpacity), static_cast<size_t>(count));
  run(dst, src, pixelWords, static_cast<size_t>(count) * N, w);
}

// The plain per-pixel loop of the 16-bit workers.
template <class C, int N>
void CompositeLoop(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                   const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                   int32_t count, uint32_t keep) {
  constexpr size_t kPixel = sizeof(typename C::Value) * N;
  for (int32_t i = 0; i < count; ++i, dst += kPixel, src += srcStep) {
    const uint32_t c = coverage ? coverage[i] : 255;
    const uint32_t sa = srcOpacity ? srcOpacity[i] : 255;
    if (c == 0 || sa == 0) continue;
    const uint32_t da = trans[i];
    const uint8_t* b = blend ? blend + kPixel * static_cast<size_t>(i) : nullptr;

    // The source over the destination: opacity outA and colour out[].
    uint32_t out[N];
    uint32_t outA = 255;
    if (sa == 255) {
      for (int k = 0; k < N; ++k) {
        out[k] = b ? C::MixByOpacity(C::Load(b, k), C::Load(src, k), da) : C::Load(src, k);
      }
    } else {
      const uint32_t d = sa * 255 + (255 - sa) * da;
      outA = Div255Table[d];
      for (int k = 0; k < N; ++k) {
        if (outA == 0) {
          out[k] = 0;
          continue;
        }
        const uint64_t s = C::Load(src, k);
        const uint64_t v = b ? (uint64_t{C::Load(b, k)} * da + s * (255 - da)) * sa : s * sa * 255;
        out[k] = C::Divide(v + uint64_t{C::Load(dst, k)} * ((255 - sa) * da), d);
      }
    }

    // The result over the destination by coverage.
    if (c == 255) {
      if (!keep) trans[i] = static_cast<uint8_t>(outA);
      if (outA != 0) {
        for (int k = 0; k < N; ++k) C::Store(dst, k, out[k]);
      }
    } else {
      const uint32_t w1 = outA * c;
      const uint32_t w0 = (255 - c) * da;
      const uint32_t a = Div255Table[w0 + w1];
      if (!keep) trans[i] = static_cast<uint8_t>(a);
      if (a != 0 && w1 != 0) {
        for (int k = 0; k < N; ++k) {
          C::Store(dst, k,
                   C::Divide(uint64_t{C::Load(dst, k)} * w0 + uint64_t{out[k]} * w1, w0 + w1));
        }
      }
    }
  }
}

template <int N>
int CompositeWide(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                  const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                  int32_t count, uint32_t keep, const TransWideKernel& kernel) {
  if (!dst || !trans || !src) return 0;
  if (count < 1) return 1;
  if (blend == src) blend = nullptr;
  if (!coverage && !blend && !srcOpacity) {
    CopyOpaque(dst, trans, src, srcStep, 2 * N, count, keep);
    return 1;
  }
  const RTransWideProc loop = N == 1 ? kernel.gray : N == 3 ? kernel.rgb : kernel.rgba;
  constexpr size_t kPixel = 2 * N;
  if (blend || !kernel.run || (srcStep != 0 && srcStep != kPixel)) {
    loop(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep);
    return 1;
  }
  // Runs of equal coverage, source opacity and destination opacity through
  // the run kernel, as the 8-bit workers do; the pixels between them
  // through the loop, kMinRun at a time.
  constexpr int32_t kMinRun = 8;
  for (int32_t i = 0; i < count;) {
    const int32_t left = count - i;
    uint8_t* d = dst + kPixel * static_cast<size_t>(i);
    const uint8_t* s = src + static_cast<size_t>(srcStep) * i;
    uint8_t* t = trans + i;
    if (left >= kMinRun) {
      const int32_t run =
          EqualRun(t, coverage ? coverage + i : t, srcOpacity ? srcOpacity + i : t, left);
      if (run >= kMinRun) {
        CompositeWideRun<N>(d, t, s, srcStep == 0 ? N : 0, coverage ? coverage[i] : 255,
                         srcOpacity ? srcOpacity[i] : 255, run, keep, kernel.run);
        i += run;
        continue;
      }
    }
    const int32_t n = std::min(kMinRun, left);
    loop(d, t, s, srcStep, srcOpacity ? srcOpacity + i : nullptr, nullptr,
         coverage ? coverage + i : nullptr, n, keep);
    i += n;
  }
  return 1;
}

}  // namespace

TransWideKernel PlainTransWideKernel() {
  return {CompositeLoop<Channels16, 1>, CompositeLoop<Channels16, 3>, CompositeLoop<Channels16, 4>,
          nullptr};
}

int CompositeTransSpanWideWithKernel(uint32_t bytesPerPixel, const TransWideKernel& kernel,
                                     uint8_t* dst, uint8_t* trans, const uint8_t* src,
                                     uint32_t srcStep, const uint8_t* srcOpacity,
                                     const uint8_t* blend, const uint8_t* coverage, int32_t count,
                                     uint32_t keep) {
  switch (bytesPerPixel) {
    case 2:
      return CompositeWide<1>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep,
                              kernel);
    case 6:
      return CompositeWide<3>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep,
                              kernel);
    case 8:
      return CompositeWide<4>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep,
                              kernel);
    default: return 0;
  }
}

int CompositeTransSpan8(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                        const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                        int32_t count, uint32_t keep) {
  return Composite8<1>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep,
                       BestTransRunKernel(), PaintKernels().transBlendRow);
}

int CompositeTransSpan24(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                         const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                         int32_t count, uint32_t keep) {
  return Composite8<3>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep,
                       BestTransRunKernel(), PaintKernels().transBlendRow);
}

int CompositeTransSpan32(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                         const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                         int32_t count, uint32_t keep) {
  return Composite8<4>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep,
                       BestTransRunKernel(), PaintKernels().transBlendRow);
}

int CompositeTransSpan16(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                         const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                         int32_t count, uint32_t keep) {
  return CompositeWide<1>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep,
                          PaintKernels().transWide);
}

int CompositeTransSpan48(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                         const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                         int32_t count, uint32_t keep) {
  return CompositeWide<3>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep,
                          PaintKernels().transWide);
}

int CompositeTransSpan64(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                         const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                         int32_t count, uint32_t keep) {
  return CompositeWide<4>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep,
                          PaintKernels().transWide);
}

int TransSpanOpaque1(uint8_t* /*dst*/, uint8_t* trans, const uint8_t* /*src*/, uint32_t /*srcStep*/,
                     const uint8_t* /*srcOpacity*/, const uint8_t* /*blend*/,
                     const uint8_t* /*coverage*/, int32_t count, uint32_t keep) {
  if (!trans) return 0;
  if (!keep && count > 0) std::memset(trans, 255, static_cast<size_t>(count));
  return 1;
}

int TransSpanCopyAlpha1(uint8_t* /*dst*/, uint8_t* trans, const uint8_t* /*src*/,
                        uint32_t /*srcStep*/, const uint8_t* srcOpacity, const uint8_t* /*blend*/,
                        const uint8_t* /*coverage*/, int32_t count, uint32_t keep) {
  if (!trans) return 0;
  if (keep || count < 1) return 1;
  if (srcOpacity) {
    // One image may be both transparencies, its rows read at another place.
    std::memmove(trans, srcOpacity, static_cast<size_t>(count));
  } else {
    std::memset(trans, 255, static_cast<size_t>(count));
  }
  return 1;
}

const TransRunKernel& BestTransRunKernel() { return PaintKernels().transRun; }

int CompositeTransSpanWithKernel(uint32_t bytesPerPixel, const TransRunKernel& kernel, uint8_t* dst,
                                 uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                                 const uint8_t* srcOpacity, const uint8_t* blend,
                                 const uint8_t* coverage, int32_t count, uint32_t keep) {
  return CompositeTransSpanWithKernels(bytesPerPixel, kernel, PaintKernels().transBlendRow, dst,
                                       trans, src, srcStep, srcOpacity, blend, coverage, count,
                                       keep);
}

int CompositeTransSpanWithKernels(uint32_t bytesPerPixel, const TransRunKernel& kernel,
                                  RTransBlendRowProc blendRow, uint8_t* dst, uint8_t* trans,
                                  const uint8_t* src, uint32_t srcStep, const uint8_t* srcOpacity,
                                  const uint8_t* blend, const uint8_t* coverage, int32_t count,
                                  uint32_t keep) {
  switch (bytesPerPixel) {
    case 1:
      return Composite8<1>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep,
                           kernel, blendRow);
    case 3:
      return Composite8<3>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep,
                           kernel, blendRow);
    case 4:
      return Composite8<4>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep,
                           kernel, blendRow);
    default: return 0;
  }
}

RTransCompositeProc GetTransCompositeProc(uint32_t bytesPerPixel, bool wide) {
  switch (bytesPerPixel) {
    case 1: return wide ? nullptr : CompositeTransSpan8;
    case 2: return wide ? CompositeTransSpan16 : nullptr;
    case 3: return wide ? nullptr : CompositeTransSpan24;
    case 4: return wide ? nullptr : CompositeTransSpan32;
    case 6: return wide ? CompositeTransSpan48 : nullptr;
    case 8: return wide ? CompositeTransSpan64 : nullptr;
    default: return nullptr;
  }
}
