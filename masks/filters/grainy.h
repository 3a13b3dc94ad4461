// The grainy remap of soft masks: bands of rows, the per-pixel steps (shift,
// grain, opacity) and the band driver.
#pragma once

#include <cstdint>
#include <memory>

#include "qmkrip/image.h"

// One band of rows (see RIPMapGrainyAASoftMaskValues): `in` holds the rows
// as read while the shift is on, `out` the values produced, `grain` the
// texture values, `carry` the shift's vertical carry per column.
class WGrainyBand {
 public:
  WGrainyBand() = default;
  WGrainyBand(WGrainyBand&&) noexcept = default;
  WGrainyBand& operator=(WGrainyBand&&) noexcept = default;
  WGrainyBand(const WGrainyBand&) = delete;
  WGrainyBand& operator=(const WGrainyBand&) = delete;

  std::unique_ptr<uint8_t[]> in, out, grain, carry;
  int32_t width = 0;   // values per row that belong to the band
  int32_t stride = 0;  // width rounded up to a multiple of 4
  int32_t rows = 0;
  int32_t start = 0;  // image row of the band's first row

  uint8_t* Row(uint8_t* array, int32_t y) const {
    return array + static_cast<size_t>(y) * static_cast<size_t>(stride);
  }
};

// The step constants of one call.
struct GrainySteps {
  bool shift = false, grain = false, opacity = false;
  uint8_t k1 = 255, k2 = 255;  // shift weights
  uint8_t g1 = 0, g0 = 0;      // grain at full and at zero coverage
  uint8_t a = 255;             // opacity
};

// The shift weight of a shift argument: u' = u (u <= 127) or u - 1, then
// 255 - (u' mod 256).
uint8_t GrainyShiftWeight(uint16_t u);

// Loads the band's rows (n rows from `start`, one more while the shift is
// on and the band is not the last) from `source` of width w; false on a
// failed allocation or tile.
bool LoadGrainyBandRows(WGrainyBand* band, _RIMAGE* source, int32_t n, int32_t start, bool shift,
                        bool last);
// Loads the texture values of every band position, the texture repeated
// with offsets (cx, cy).
bool LoadGrainyBandTexture(WGrainyBand* band, _RIMAGE* texture, int64_t cx, int64_t cy);

// The steps over a whole band, SSE4.1 four values at a time, and the same
// arithmetic one value at a time with Div255Table (the reference).
void ShiftGrainyBand(WGrainyBand* band, uint8_t k1, uint8_t k2);
void SubtractGrainFromBand(WGrainyBand* band, uint8_t g1, uint8_t g0);
void ScaleGrainyBand(WGrainyBand* band, uint8_t a);
void MapGrainyBand(WGrainyBand* band, const GrainySteps& steps);
void MapGrainyBandReference(WGrainyBand* band, const GrainySteps& steps);

// D(x) = Div255Table[x] for 0 <= x <= 65025, four lanes at a time.
void Div255Lanes(const uint32_t in[4], uint32_t out[4]);
