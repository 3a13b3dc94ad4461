// The resampler's pass kernels, shared by the block path, the tiled cubic
// path and the point sampler.
//
// A pass turns lines of input samples into lines of output values along one
// direction: the horizontal pass walks rows (line stride = bytes per line,
// value step = bytes per pixel), the vertical pass the same kernels with the
// two strides exchanged, so that its lines are columns. Positions are exact:
// the filter kernel places output d at u = d * scale in the source
// rectangle's coordinates (single precision), the linear and area kernels in
// integers, 64 bits wide.
#pragma once

#include <cstddef>
#include <cstdint>

// Layout of the pixels of a pixel class; class 7 (kResampleClassNone) has none.
enum ResampleClass : int {
  kResampleClassFour8 = 0,    // types 3, 17, 20
  kResampleClassThree8 = 1,   // types 1, 11
  kResampleClassOne8 = 2,     // types 5, 10, 16, 19, 99
  kResampleClassFour16 = 3,   // type 13
  kResampleClassThree16 = 4,  // type 12
  kResampleClassOne16 = 5,    // type 14
  kResampleClassFloat = 6,    // type 15
  kResampleClassNone = 7,
};

// (a * b + add) / c and its remainder, the product taken in 128 bits: the
// positions of long rows (a destination index times a source length) leave
// 64 bits only in the extremes, but those must not wrap.
inline int64_t MulDiv(int64_t a, int64_t b, int64_t c, int64_t add = 0,
                      int64_t* remainder = nullptr) {
  const __int128 n = static_cast<__int128>(a) * b + add;
  if (remainder) *remainder = static_cast<int64_t>(n % c);
  return static_cast<int64_t>(n / c);
}

int GetResampleTypeClass(uint32_t type);
// Bytes of one pixel of the class; 0 for class 7.
int ResampleClassBytes(int cls);
// Support factor of a filter: 0 point, 1 area/linear and tent, 2 cubic.
float ResampleSupport(uint32_t mode);

// One pass over `lines` lines of `outputs` outputs.
struct ResamplePass {
  uint8_t* out = nullptr;  // first output value of line 0
  ptrdiff_t outLine = 0, outStep = 0;
  uint8_t* outCoverage = nullptr;  // coverage of each output, or null
  ptrdiff_t outCoverageLine = 0, outCoverageStep = 0;
  const uint8_t* in = nullptr;  // input sample 0 of line 0
  ptrdiff_t inLine = 0, inStep = 0;
  const uint8_t* inMask = nullptr;  // mask byte of each input sample, or null
  ptrdiff_t inMaskLine = 0, inMaskStep = 0;
  int32_t outputs = 0;
  int32_t lines = 0;
  int64_t first = 0;      // destination index (from the rectangle's start) of output 0
  int64_t shift = 0;      // source index (from the rectangle's start) of input sample 0
  int64_t srcLength = 0;  // sW or sH
  int64_t dstLength = 0;  // dW or dH
  float scale = 1.0f;     // srcLength / dstLength
  int64_t validMin = 0;   // valid input samples, counted from input sample 0
  int64_t validMax = -1;
  uint32_t mode = 1;
  int cls = kResampleClassNone;
  // Optional: set per output to 1 when line 0 received a value, else 0.
  // Without an input mask every line receives the same outputs.
  uint8_t* written = nullptr;
};

// Point, tent and cubic weights (modes 1 to 4; mode 2 weights like the tent).
bool ResampleFilterPass(const ResamplePass& pass);
// Mode 2 enlarging: fails unless 1 <= srcLength < dstLength.
bool ResampleLinearEnlarge(const ResamplePass& pass);
// Mode 2 reducing, exact area means: fails unless 1 <= dstLength < srcLength.
bool ResampleAreaReduce(const ResamplePass& pass);
// The fast two-sample reduction, plain and AVX2 bodies with equal results.
bool ResampleAreaReduceFast(const ResamplePass& pass);
bool ResampleAreaReduceAVX2(const ResamplePass& pass);
// The first sample P of each output's footprint of an area reduction, clamped
// into the valid range (the fast reduction's inputs); false when the valid
// range is empty. `starts` holds pass.outputs entries.
bool ResampleAreaFastStarts(const ResamplePass& pass, int64_t* starts);
// The reduction kernel the processor and the preference select.
bool SelectAreaReduceKernel(const ResamplePass& pass);
// Copies the valid samples unfiltered (equal lengths); the others get no value.
bool ResampleCopyPass(const ResamplePass& pass);

// Test seam for SelectAreaReduceKernel: kAuto follows the processor and the
// preference; kExact forces the exact area means, kFast the two-sample
// reduction on any processor, with the body of the active instruction level
// (SetMaxInstructionLevel(kBaseline) gives the plain body).
enum class AreaReduceKernel { kAuto, kExact, kFast };
void SetForcedAreaReduceKernel(AreaReduceKernel kernel);
AreaReduceKernel GetForcedAreaReduceKernel();

// One output of the filter kernel from samples [lo, hi] of a line (sample k at
// in + (k - origin) * inStep, its mask byte likewise), with the centre u and filter scale fs
// (max(scale, 1)). With `mask`, raw weights add to the mask total, samples outside [validMin,
// validMax] or whose mask byte is 0 are skipped, and `coverage` (when given) receives the coverage.
// False when no weight was kept: the output is then not written.
bool ResampleFilterSample(uint8_t* out, uint8_t* coverage, const uint8_t* in, ptrdiff_t inStep,
                          const uint8_t* mask, ptrdiff_t maskStep, int64_t origin, int64_t lo,
                          int64_t hi, int64_t validMin, int64_t validMax, float u, float fs,
                          uint32_t mode, int cls);

// Blends `count` resampled pixels of class `cls` with their coverage over
// destination pixels and coverage.
void CompositeResampledRow(uint8_t* dst, uint8_t* dstCoverage, const uint8_t* src,
                           const uint8_t* srcCoverage, int32_t count, int cls);

// The 256-phase table of cubic weights, built once per process.
struct CubicWeightTable {
  float a;
  float w[256][4];
};
const CubicWeightTable& BuildCubicWeightTable();
// Times the table was filled (a test seam: once per process).
int CubicWeightTableBuilds();

// One line of the tiled cubic path (8-bit classes 0 to 2): output j sits at
// the integer position p and remainder r (units of 1/dstLength), advancing by
// srcLength / dstLength. Outputs whose used weights add up to no more than
// 1e-6 are not written; `written` (optional) flags the others. 0 when the
// valid range is empty.
int ResampleCubicLine(uint8_t* out, ptrdiff_t outStep, const uint8_t* in, ptrdiff_t inStep,
                      int32_t count, int64_t validFirst, int64_t validLast,
                      const CubicWeightTable& table, int64_t position, int64_t remainder,
                      int64_t srcLength, int64_t dstLength, int cls, uint8_t* written = nullptr);
