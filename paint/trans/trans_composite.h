// Compositing span workers of transparency painting.
//
// A worker composites `count` source pixels over destination pixels whose
// opacity lives in a separate 8-bit transparency row (255 opaque), source
// over, with non-premultiplied colours, and writes the new opacity back into
// the transparency row unless `keep` is nonzero. Options:
//   - `srcStep`: bytes from one source pixel to the next (the pixel size for
//     a row, 0 for one constant pixel);
//   - `srcOpacity`: one opacity byte per pixel of the source, or null (255);
//   - `blend`: the result of a raster operation between destination and
//     source, blended with the plain source by the destination's opacity
//     before compositing, or null (a blend row equal to the source counts as
//     none);
//   - `coverage`: one coverage byte per pixel, or null (255).
// Every byte (8-bit workers) or 16-bit word (16-bit workers) of a pixel is a
// channel and is composited alike, a fourth byte of a 4-byte pixel too.
// Destination, transparency, source opacity, blend and coverage rows advance
// by one pixel. 1, or 0 when destination, transparency row or source is null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "paint/trans/trans_lanes.h"

using RTransCompositeProc = int (*)(uint8_t* dst, uint8_t* trans, const uint8_t* src,
                                    uint32_t srcStep, const uint8_t* srcOpacity,
                                    const uint8_t* blend, const uint8_t* coverage, int32_t count,
                                    uint32_t keep);

// 8-bit channels: 1, 3 and 4 bytes a pixel.
int CompositeTransSpan8(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                        const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                        int32_t count, uint32_t keep);
int CompositeTransSpan24(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                         const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                         int32_t count, uint32_t keep);
int CompositeTransSpan32(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                         const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                         int32_t count, uint32_t keep);
// How the 8-bit workers composite pixels whose coverage, source opacity and
// destination opacity repeat: the run kernel (CompositeRunSSE41 of
// trans_divide.h, or CompositeRunAVX2 where the processor has AVX2), and the
// run length from which a constant colour is composited once for every
// destination value and the run looked up (kNoTableRun: never), the kernel
// for runs of one source pixel (null: the run kernel over copies of the
// pixel), and whether runs over an opaque destination take the kernels'
// 16-bit lanes. Every choice gives the same bytes.
struct TransRunKernel {
  RTransRunProc composite;
  int32_t tableRun;
  RTransColourRunProc compositeColour;
  bool opaqueWords;
};
constexpr int32_t kNoTableRun = INT32_MAX;

// The choice for this processor, which the workers above use.
const TransRunKernel& BestTransRunKernel();

// The 8-bit worker for pixels of `bytesPerPixel` bytes (1, 3 or 4; 0 for
// others) with the run kernel `kernel` and the best blend-row kernel.
int CompositeTransSpanWithKernel(uint32_t bytesPerPixel, const TransRunKernel& kernel, uint8_t* dst,
                                 uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                                 const uint8_t* srcOpacity, const uint8_t* blend,
                                 const uint8_t* coverage, int32_t count, uint32_t keep);

// How the 8-bit workers composite rows with a blend row, where the
// destination opacity changes from pixel to pixel: many pixels side by side,
// each channel in a lane with its own divisors (null: one pixel at a time).
// `pixelBytes` is 1, 3 or 4 (others change nothing); the other arguments are
// the workers', checked by them, with `blend` not null and not `src`. Every
// kernel gives the per-pixel bytes.
using RTransBlendRowProc = void (*)(uint32_t pixelBytes, uint8_t* dst, uint8_t* trans,
                                    const uint8_t* src, uint32_t srcStep,
                                    const uint8_t* srcOpacity, const uint8_t* blend,
                                    const uint8_t* coverage, int32_t count, uint32_t keep);
void CompositeBlendRowSSE41(uint32_t pixelBytes, uint8_t* dst, uint8_t* trans, const uint8_t* src,
                            uint32_t srcStep, const uint8_t* srcOpacity, const uint8_t* blend,
                            const uint8_t* coverage, int32_t count, uint32_t keep);
// Only where the processor has AVX2.
void CompositeBlendRowAVX2(uint32_t pixelBytes, uint8_t* dst, uint8_t* trans, const uint8_t* src,
                           uint32_t srcStep, const uint8_t* srcOpacity, const uint8_t* blend,
                           const uint8_t* coverage, int32_t count, uint32_t keep);

// The 8-bit worker for pixels of `bytesPerPixel` bytes with the run kernel
// `kernel` and the blend-row kernel `blendRow` (null: pixel by pixel).
int CompositeTransSpanWithKernels(uint32_t bytesPerPixel, const TransRunKernel& kernel,
                                  RTransBlendRowProc blendRow, uint8_t* dst, uint8_t* trans,
                                  const uint8_t* src, uint32_t srcStep, const uint8_t* srcOpacity,
                                  const uint8_t* blend, const uint8_t* coverage, int32_t count,
                                  uint32_t keep);

// 16-bit channels: 1, 3 and 4 words a pixel (2, 6 and 8 bytes).
int CompositeTransSpan16(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                         const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                         int32_t count, uint32_t keep);
int CompositeTransSpan48(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                         const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                         int32_t count, uint32_t keep);
int CompositeTransSpan64(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                         const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                         int32_t count, uint32_t keep);

// How the 16-bit workers composite the pixels they do not copy: one loop a
// channel count (1, 3 and 4 words a pixel), same arguments as the workers
// and checked by them. The plain loops divide 64-bit integers; the SSE4.1
// and AVX2 ones divide doubles with the same results.
using RTransWideProc = void (*)(uint8_t* dst, uint8_t* trans, const uint8_t* src,
                                uint32_t srcStep, const uint8_t* srcOpacity, const uint8_t* blend,
                                const uint8_t* coverage, int32_t count, uint32_t keep);
// Pixels of the 16-bit workers sharing coverage, source opacity and
// destination opacity (no blend row) do the same to every word, as
// TransRunWeights says for the 8-bit ones: kCopy d = s; kOver d =
// RoundedBlendDivide16(s sourceWeight + d overWeight, overDivisor); kCover d
// = RoundedBlendDivide16(d w0 + s w1, coverDivisor); kOverCover kOver's
// result in place of s in kCover; kKeep nothing.
struct WideRunWeights {
  enum Mode { kKeep, kCopy, kOver, kCover, kOverCover };
  Mode mode = kKeep;
  uint32_t sourceWeight = 0, overWeight = 0, overDivisor = 1;
  uint32_t w0 = 0, w1 = 0, coverDivisor = 1;
};
// The words of such a run: `words` destination words through `w`, the
// source a row of words beside them (`pixelWords` 0) or one pixel of
// `pixelWords` words (1, 3 or 4) repeated.
using RTransWideRunProc = void (*)(uint8_t* dst, const uint8_t* src, uint32_t pixelWords,
                                   size_t words, const WideRunWeights& w);
// The loops, and the run kernel (null: runs go through the loops too).
struct TransWideKernel {
  RTransWideProc gray, rgb, rgba;
  RTransWideRunProc run;
};
TransWideKernel PlainTransWideKernel();
TransWideKernel Sse41TransWideKernel();
TransWideKernel Avx2TransWideKernel();  // only where the processor has AVX2
// The run kernels' exact division: q[k] = RoundedBlendDivide16(n[k], d) for
// `count` numerators, each <= 65535 d, and 1 <= d <= 65025 (for tests).
void WideRunDivideSSE41(const uint32_t* n, size_t count, uint32_t d, uint32_t* q);
void WideRunDivideAVX2(const uint32_t* n, size_t count, uint32_t d, uint32_t* q);  // AVX2 only

// The 16-bit worker for pixels of `bytesPerPixel` bytes (2, 6 or 8; 0 for
// others) with the loops of `kernel`.
int CompositeTransSpanWideWithKernel(uint32_t bytesPerPixel, const TransWideKernel& kernel,
                                     uint8_t* dst, uint8_t* trans, const uint8_t* src,
                                     uint32_t srcStep, const uint8_t* srcOpacity,
                                     const uint8_t* blend, const uint8_t* coverage, int32_t count,
                                     uint32_t keep);

// One-bit destinations are not composited: the transparency row becomes
// opaque (TransSpanOpaque1) or takes the source opacity (TransSpanCopyAlpha1,
// 255 without one); nothing with `keep`. Same signature as the workers.
int TransSpanOpaque1(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                     const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                     int32_t count, uint32_t keep);
int TransSpanCopyAlpha1(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                        const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                        int32_t count, uint32_t keep);

// The worker for pixels of `bytesPerPixel` bytes of 8-bit (`wide` false) or
// 16-bit channels; null for other sizes.
RTransCompositeProc GetTransCompositeProc(uint32_t bytesPerPixel, bool wide);

// n / d rounded as the 8-bit workers round their weighted mixes (d > 0,
// n <= 255 * d).
uint32_t RoundedBlendDivide(uint64_t n, uint64_t d);
// The 16-bit twin (n <= 65535 * d).
uint32_t RoundedBlendDivide16(uint64_t n, uint64_t d);
