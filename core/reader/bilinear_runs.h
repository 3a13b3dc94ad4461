// Runs of bilinear samples along one row whose four neighbours all lie in one
// tile column (the two source rows in one tile or in two tiles one above the
// other) and inside the clip rectangle: the reader's inner loop, one form per
// instruction level with the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct BilinearRun {
  const uint8_t* line0;  // the lower source row within its tile, at pixel `origin`
  const uint8_t* line1;  // the row above it, in the same tile or the one above
  int32_t runLeft;       // positions with x0 in [runLeft, runEnd) belong to the run
  int32_t runEnd;
  int32_t origin;
  double lowX, highX;  // the limits of a coordinate, as the per-pixel sampler has them
  double fy;
  int32_t channels;  // channels of a pixel
};

// Samples xs[0], xs[1], ... into consecutive pixels at `out` while their
// lower neighbour lies in the run, at most `count`; returns how many it took.
// Each position is limited and split as CopyPixel does: x0 = trunc(v) for
// v >= 0, else trunc(v - 1), fx = v - x0; each channel a + (b - a) fx, then
// between the rows with fy, in doubles, integer channels rounded half up
// after every step.
using BilinearRunKernel = size_t (*)(uint8_t* out, const double* xs, size_t count,
                                     const BilinearRun& run);

// The baseline kernel for 8-bit channels (three or four channels), or null:
// the others take the reader's own.
BilinearRunKernel BilinearRunKernelBaseline(int32_t channelBytes, int32_t channels);

// The AVX2 kernel for `channels` channels of `channelBytes` bytes (1 or 2,
// three or four channels), or null.
BilinearRunKernel BilinearRunKernelAVX2(int32_t channelBytes, int32_t channels);
