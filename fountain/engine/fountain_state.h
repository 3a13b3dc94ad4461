// The state record of a vector fountain fill: set up once per fill, then read
// by the chunk procedure and the rectangle renderers of its kind.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/zndclr/zndclr.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/fountain.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/types.h"

namespace VectorFountain {

using Point = ZndMath::vector2dT<double, 1>;

struct FreeBytes {
  void operator()(uint8_t* p) const { std::free(p); }
};
// A block from RipMalloc or RipCalloc, released with free.
using OwnedBytes = std::unique_ptr<uint8_t[], FreeBytes>;

// Pixel values for a run of fountain parameters: entry j stands for
// t = offset + j / scale.
struct FountainRamp {
  OwnedBytes entries;  // count * bytesPerPixel bytes
  uint32_t subSteps = 0;
  uint32_t count = 0;
  double offset = 0.0;
  double scale = 0.0;
};

// A band boundary of the conical kind within one octant.
struct ConicalBoundary {
  double tangent = 0.0;
  int32_t index = 0;
  uint8_t edge = 0;
};

using DrawChunkProc = int (*)(FountainFillState*, const RECT*);
using RenderRectProc = int (*)(FountainFillState*, const RECT*, uint8_t*, int32_t);
using CleanupProc = void (*)(FountainFillState*);

class FountainFillState {
 public:
  FountainFillState() = default;
  ~FountainFillState();
  FountainFillState(FountainFillState&& other) noexcept;
  FountainFillState& operator=(FountainFillState&& other) noexcept;
  FountainFillState(const FountainFillState&) = delete;
  FountainFillState& operator=(const FountainFillState&) = delete;

  // Back to the constructed form, releasing what it owns.
  void Reset();

  _RS* renderState = nullptr;
  _RIMAGE* image = nullptr;
  RECT area{0, 0, 0, 0};
  uint32_t flags = 0;
  Point p0{}, p1{}, p2{};
  const CLR_FOUNTCOLOR_ARRAY* colors = nullptr;
  int32_t steps = 0;
  int32_t centerX = 0, centerY = 0;
  ColorSystem::ColorContext colorContext;
  uint32_t smooth = 0;
  DrawChunkProc drawChunk = nullptr;
  RenderRectProc renderRect = nullptr;
  CleanupProc cleanup = nullptr;
  RECT innerRect{0, 0, 0, 0};
  RenderRectProc innerRenderer = nullptr;
  RenderRectProc outerRenderer = nullptr;
  uint8_t* conicalRamp = nullptr;  // malloc block
  uint32_t conicalColorCount = 0;
  std::vector<FountainRamp> ramps;
  uint32_t pixelKind = 0, bytesPerPixel = 0, sixteenBit = 0;
  double linearOrigin[2] = {0.0, 0.0};
  double linearAxis[2] = {0.0, 0.0};
  MATRIX radialInverse{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  double squareDiag1[2] = {0.0, 0.0};
  double squareDiag2[2] = {0.0, 0.0};
  double squareAxis1[2] = {0.0, 0.0};
  double squareAxis2[2] = {0.0, 0.0};
  int32_t conicalPeriod = 0;
  double conicalAngleStep = 0.0;
  std::vector<ConicalBoundary> octantTables[8];

 private:
  void ReleaseOwned();
  void TakeFrom(FountainFillState& other);
};

// Ramps never hold more entries than this.
inline constexpr int64_t kMaxRampEntries = int64_t{1} << 26;

// Rounds half away from zero (the caller keeps the value in range).
inline int64_t RoundHalfAway(double v) { return static_cast<int64_t>(v < 0.0 ? v - 0.5 : v + 0.5); }

// The entry of `ramp` for the fountain parameter t: nearest, ties to even,
// clamped to the ramp; NaN selects entry 0.
inline const uint8_t* RampEntry(const FountainRamp& ramp, double t, uint32_t bytesPerPixel) {
  double v = (t - ramp.offset) * ramp.scale + 0.5;
  v = v > 0.0 ? v : 0.0;  // NaN fails the comparison and becomes 0
  const double last = double(ramp.count) - 1.0;
  v = v < last ? v : last;
  // cvtsd2si rounds by the processor's mode: to nearest, ties to even.
  const int32_t index = _mm_cvtsd_si32(_mm_set_sd(v));
  return ramp.entries.get() + int64_t{index} * bytesPerPixel;
}

// A ramp's lookup with its values in locals, so that loops writing pixels
// through byte pointers need not reload them.
struct RampLookup {
  const uint8_t* entries;
  double offset, scale, last;
  uint32_t bytesPerPixel;

  RampLookup(const FountainRamp& ramp, uint32_t bpp)
      : entries(ramp.entries.get()),
        offset(ramp.offset),
        scale(ramp.scale),
        last(double(ramp.count) - 1.0),
        bytesPerPixel(bpp) {}

  const uint8_t* operator()(double t) const {
    double v = (t - offset) * scale + 0.5;
    v = v > 0.0 ? v : 0.0;  // NaN fails the comparison and becomes 0
    v = v < last ? v : last;
    return entries + int64_t{_mm_cvtsd_si32(_mm_set_sd(v))} * bytesPerPixel;
  }
};

// The chunk procedure of every kind.
int DrawFountainChunk(FountainFillState* state, const RECT* rect);

// Ramps (fountain_ramps.cpp).
bool BuildFountainRamp(FountainFillState& state, double length, double u0, double u1,
                       uint32_t subSteps, bool symmetric, bool reversed);
bool WriteRampEntries(FountainFillState& state, uint32_t colours, uint32_t subSteps, int64_t first,
                      int64_t last, uint32_t total, uint8_t* entries, uint32_t count,
                      bool symmetric, uint32_t repeatMode, bool reversed);

using RampWriter = void (*)(uint8_t* entries, const CLR_COLORSPEC* specs, uint32_t colours,
                            int64_t first, int64_t last, uint32_t total, bool symmetric,
                            uint32_t repeatMode, bool reversed);
void WriteRampCMYK(uint8_t*, const CLR_COLORSPEC*, uint32_t, int64_t, int64_t, uint32_t, bool,
                   uint32_t, bool);
void WriteRampRGB(uint8_t*, const CLR_COLORSPEC*, uint32_t, int64_t, int64_t, uint32_t, bool,
                  uint32_t, bool);
void WriteRampGray(uint8_t*, const CLR_COLORSPEC*, uint32_t, int64_t, int64_t, uint32_t, bool,
                   uint32_t, bool);
void WriteRampLab(uint8_t*, const CLR_COLORSPEC*, uint32_t, int64_t, int64_t, uint32_t, bool,
                  uint32_t, bool);
void WriteRampRGB16(uint8_t*, const CLR_COLORSPEC*, uint32_t, int64_t, int64_t, uint32_t, bool,
                    uint32_t, bool);
void WriteRampGray16(uint8_t*, const CLR_COLORSPEC*, uint32_t, int64_t, int64_t, uint32_t, bool,
                     uint32_t, bool);
void WriteRampRGBA(uint8_t*, const CLR_COLORSPEC*, uint32_t, int64_t, int64_t, uint32_t, bool,
                   uint32_t, bool);
void WriteRampBGRA(uint8_t*, const CLR_COLORSPEC*, uint32_t, int64_t, int64_t, uint32_t, bool,
                   uint32_t, bool);

// The colour index of ramp position k (the rule every entry writer shares).
uint32_t RampColourIndex(int64_t k, uint32_t colours, uint32_t total, bool symmetric,
                         uint32_t repeatMode, bool reversed);

// Box filters of `window` entries (a power of two, at most count) over each
// channel: bytes with 1 to 4 channels, 16-bit words with 1 or 3.
void SmoothRamp8x1(uint8_t* entries, uint32_t count, uint32_t window);
void SmoothRamp8x2(uint8_t* entries, uint32_t count, uint32_t window);
void SmoothRamp8x3(uint8_t* entries, uint32_t count, uint32_t window);
void SmoothRamp8x4(uint8_t* entries, uint32_t count, uint32_t window);
void SmoothRamp16x1(uint8_t* entries, uint32_t count, uint32_t window);
void SmoothRamp16x3(uint8_t* entries, uint32_t count, uint32_t window);

// Kinds (fountain_linear.cpp, fountain_radial.cpp, fountain_square.cpp,
// conical/).
int SetupLinearFountain(FountainFillState& state);
int SetupRadialFountain(FountainFillState& state);
int SetupSquareFountain(FountainFillState& state);
int SetupConicalFountain(FountainFillState& state);
int RenderLinearRect(FountainFillState* state, const RECT* r, uint8_t* p, int32_t stride);
int RenderRadialRect(FountainFillState* state, const RECT* r, uint8_t* p, int32_t stride);
int RenderSquareRect(FountainFillState* state, const RECT* r, uint8_t* p, int32_t stride);

}  // namespace VectorFountain
