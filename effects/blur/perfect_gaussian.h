// The exact Gaussian blur: its kernel and the line convolution of each
// image-type group.
//
// Floating point is part of the result. The weights are built in float with
// the exponential in double; every output sums input x weight in float in
// increasing sample order, starting from 0. Taps whose weight is exactly 0,
// and taps farther than any line of the image is long, add exactly +0 to
// every sum they meet, so the kernel keeps only the taps in between (its
// reach); a line is convolved over a copy padded with `reach` zero samples on
// each side, which adds the same +0 where the window leaves the line. Every
// output is then the sum the plain loop would give, bit for bit, while the
// vector kernels work on many outputs at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct GaussianKernel {
  uint32_t radius = 0;         // r as given
  uint64_t taps = 0;           // 2r + 1
  float rawSum = 0.0f;         // S, the sum of the weights before normalisation
  uint32_t reach = 0;          // offsets kept: -reach .. reach
  std::vector<float> weights;  // 2 reach + 1 normalised weights, index 0 for -reach
  bool keepNormalised = true;
};

// The weight of offset x before normalisation, exactly as the blur builds it.
float GaussianRawWeight(float sigma, int64_t x);

// Builds the kernel for lines of at most `longestLine` samples. False, with
// nothing to blur, for a sigma that is 0, negative or not finite, a radius of
// 2^31 or more (2r + 1 taps do not fit 32 bits), weights that are not finite
// and a failed allocation.
bool BuildGaussianKernel(GaussianKernel* kernel, float sigma, unsigned radius, bool keepNormalised,
                         uint32_t longestLine);

// Floats a line convolution needs past its sample counts (see GaussianSumsFn).
inline constexpr size_t kGaussianSlack = 64;

// out[m] = sum over k = 0 .. taps - 1 of in[m + k * stride] * weights[k], in
// increasing k from 0.0f, for m = 0 .. count - 1. `in` holds
// count + (taps - 1) * stride floats and may be read up to kGaussianSlack
// floats past that; `out` may be written up to kGaussianSlack floats past
// count.
using GaussianSumsFn = void (*)(const float* in, const float* weights, uint32_t taps,
                                uint32_t stride, float* out, size_t count);
void GaussianSumsPlain(const float* in, const float* weights, uint32_t taps, uint32_t stride,
                       float* out, size_t count);
void GaussianSumsSSE41(const float* in, const float* weights, uint32_t taps, uint32_t stride,
                       float* out, size_t count);
void GaussianSumsAVX2(const float* in, const float* weights, uint32_t taps, uint32_t stride,
                      float* out, size_t count);
// The kernel for this processor.
GaussianSumsFn GetGaussianSums();

// Samples to floats, and sums back to samples: each sum divided by `divisor`
// unless `keep`, rounded half away from zero, clamped to the sample range.
// The sums may be read up to 7 floats past `count`. The plain forms are
// GaussianToFloatsPlain and GaussianFromSumsPlain; GaussianToFloats and
// GaussianFromSums call the forms for this processor.
void GaussianToFloatsSSE41(const uint8_t* in, float* out, size_t count);
void GaussianToFloatsSSE41(const uint16_t* in, float* out, size_t count);
void GaussianFromSumsSSE41(const float* sums, uint8_t* out, size_t count, bool keep, float divisor);
void GaussianFromSumsSSE41(const float* sums, uint16_t* out, size_t count, bool keep,
                           float divisor);
void GaussianToFloatsAVX2(const uint8_t* in, float* out, size_t count);
void GaussianToFloatsAVX2(const uint16_t* in, float* out, size_t count);
void GaussianFromSumsAVX2(const float* sums, uint8_t* out, size_t count, bool keep, float divisor);
void GaussianFromSumsAVX2(const float* sums, uint16_t* out, size_t count, bool keep, float divisor);
void GaussianToFloats(const uint8_t* in, float* out, size_t count);
void GaussianToFloats(const uint16_t* in, float* out, size_t count);
void GaussianFromSums(const float* sums, uint8_t* out, size_t count, bool keep, float divisor);
void GaussianFromSums(const float* sums, uint16_t* out, size_t count, bool keep, float divisor);
template <class T>
void GaussianToFloatsPlain(const T* in, float* out, size_t count);
template <class T>
void GaussianFromSumsPlain(const float* sums, T* out, size_t count, bool keep, float divisor);

// Per-thread scratch of one blur: the line as read and written, and the two
// float lines of the convolution.
struct GaussianScratch {
  uint8_t* line = nullptr;  // longest line x bytes per pixel
  float* padded = nullptr;  // (longest line + 2 reach) x channels + slack
  float* sums = nullptr;    // longest line x channels + slack
};

// Convolves one line of n pixels of `Channels` interleaved samples of type T
// (uint8_t or uint16_t) from `in` into `out` (may be the same buffer).
template <class T, int Channels>
void GaussianConvolveLine(const GaussianKernel& kernel, const T* in, T* out, uint32_t n,
                          const GaussianScratch& scratch, GaussianSumsFn sums);

// The plain form of the convolution above, straight from its definition
// (window max(0, i - r) .. min(n - 1, i + r), full weights of 2r + 1 taps):
// the reference the fast form is checked against.
template <class T, int Channels>
void GaussianConvolveLineReference(const std::vector<float>& fullWeights, float rawSum,
                                   bool keepNormalised, const T* in, T* out, uint32_t n);
