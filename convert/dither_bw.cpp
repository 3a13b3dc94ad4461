// The ordered screens, the dither record and the one-bit ordered and
// Floyd-Steinberg row kernels.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "convert/bit_writer.h"
#include "convert/dither.h"
#include "core/alloc/alloc.h"
#include "core/palette/pal_lookup.h"
#include "core/palette/palette_internal.h"
#include "core/progress/progress.h"
#include "qmkrip/convert.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"

using namespace convert_detail;

namespace {

// Neighbouring levels lie far apart: 0 is at row 0, column 0 and 1 at row 4, column 4. White
// pixels therefore spread evenly as the image gets lighter.
constexpr uint8_t kBayer8[64] = {
    0,  32, 8,  40, 2,  34, 10, 42,  //
    48, 16, 56, 24, 50, 18, 58, 26,  //
    12, 44, 4,  36, 14, 46, 6,  38,  //
    60, 28, 52, 20, 62, 30, 54, 22,  //
    3,  35, 11, 43, 1,  33, 9,  41,  //
    51, 19, 59, 27, 49, 17, 57, 25,  //
    15, 47, 7,  39, 13, 45, 5,  37,  //
    63, 31, 55, 23, 61, 29, 53, 21,
};

// The lowest levels, 0 to 3, fill the middle of the cell, so white grows outward from there as one
// dot.
constexpr uint8_t kCluster4[4][4] = {{15, 4, 8, 13}, {10, 1, 2, 7}, {6, 3, 0, 11}, {12, 9, 5, 14}};

// The same growth from the centre, with 64 steps in place of 16.
constexpr uint8_t kCluster8[8][8] = {
    {63, 58, 50, 40, 41, 51, 59, 60}, {57, 33, 27, 18, 19, 28, 34, 52},
    {49, 26, 13, 11, 12, 15, 29, 44}, {39, 17, 4, 3, 2, 9, 20, 42},
    {38, 16, 5, 0, 1, 10, 21, 43},    {48, 25, 8, 6, 7, 14, 30, 45},
    {56, 32, 24, 23, 22, 31, 35, 53}, {62, 55, 47, 37, 36, 46, 54, 61},
};

// A cell of `Cell` x `Cell` repeated over a screen twice its size, the lower
// half turned left by half a cell.
template <int Cell>
struct ClusteredMatrix {
  uint8_t m[4 * Cell * Cell];
  constexpr ClusteredMatrix(const uint8_t (&cell)[Cell][Cell]) : m{} {
    constexpr int n = 2 * Cell;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        // In the lower half the column is read half a cell further on. For a cell of 4, row 0
        // starts with cell[0][0] = 15 but row 4 starts with cell[0][2] = 8, which staggers the
        // dots.
        m[y * n + x] = y < Cell ? cell[y][x % Cell] : cell[y - Cell][(x + Cell / 2) % Cell];
      }
    }
  }
};

// Built at compile time, so the screens below can point into the matrices without depending on
// start-up order.
constexpr ClusteredMatrix<4> kClustered4(kCluster4);
constexpr ClusteredMatrix<8> kClustered16(kCluster8);

int16_t Saturate16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

const DitherScreen* ScreenOf(const _RDITHER* dither) {
  if (!dither || !dither->modeData) return nullptr;
  // Only the ordered types keep a screen pointer in their mode data; for another type the bytes
  // must not be read as one.
  if (dither->renderType < R_RENDER_ORDERED || dither->renderType > R_RENDER_ORDERED_PLAIN) {
    return nullptr;
  }
  const DitherScreen* screen = nullptr;
  // Copying the bytes mirrors how AllocScreenDitherRecord stores the pointer.
  std::memcpy(&screen, dither->modeData, sizeof screen);
  // The maximum is used as a divisor, and the size must be a power of two because OrderedToBW
  // wraps coordinates with a mask.
  if (!screen || !screen->matrix || !screen->maximum || (screen->size != 8 && screen->size != 16)) {
    return nullptr;
  }
  return screen;
}

// The n x n thresholds of a screen on the gray scale (tenfold false) or the
// ten-times scale.
void FillThresholds(const _RS* rs, const DitherScreen& screen, bool tenfold, int16_t* t) {
  const uint32_t cells = screen.size * screen.size;
  const int64_t max = screen.maximum;
  // The formula depends on the render state and not on the type in the record, which
  // AllocScreenDitherRecord changes for this very mode.
  if (rs->renderType == R_RENDER_ORDERED) {
    // The strength is used as stored; 64-bit products keep large or negative
    // strengths from overflowing, and the result saturates.
    const int64_t s = rs->ditherIntensity;
    // The tenfold constants are ten times the gray ones, to match sums that have not been divided
    // by 10.
    const int64_t k = tenfold ? 2540 : 254, h = tenfold ? 1275 : 127;
    for (uint32_t i = 0; i < cells; ++i) {
      const int64_t m = screen.matrix[i];
      // The strength blends the matrix with a flat middle threshold. For level 32 of 63 on the
      // gray scale, strength 100 gives 12901 / 100 = 129, strength 50 gives (6450 + 6350) / 100 =
      // 128, and strength 0 gives 127 in every cell.
      t[i] = Saturate16((m * s * k / max + (100 - s) * h) / 100);
    }
  } else {
    // The step is a whole number: 256 / 63 = 4 gives thresholds 0 to 252 for the Bayer screen, and
    // 256 / 16 = 16 gives 0 to 240 for the small cluster. Black never exceeds threshold 0, and
    // white, 255, exceeds the top one.
    const int64_t step = (tenfold ? 2560 : 256) / max;
    for (uint32_t i = 0; i < cells; ++i) t[i] = Saturate16(screen.matrix[i] * step);
  }
}

// The level of pixel j of a row: gray byte or 3R + 6G + B.
struct GrayLevel {
  int operator()(const uint8_t* s, int j) const { return s[j]; }
};
// The parameters are byte offsets of the channels and the pixel size. The weights add up to 10, so
// sums run from 0 to 2550 and are compared with tenfold thresholds, which saves a division per
// pixel.
template <int R, int G, int B, int Bytes>
struct ColorSum {
  int operator()(const uint8_t* s, int j) const {
    const uint8_t* p = s + Bytes * j;
    return 3 * p[R] + 6 * p[G] + p[B];
  }
};
using BGRSum = ColorSum<2, 1, 0, 3>;
using RGBASum = ColorSum<0, 1, 2, 4>;
using BGRASum = ColorSum<2, 1, 0, 4>;
struct IndexLevel {
  // Borrowed, so the table must live until the kernel returns; the callers keep it on their stack.
  const int* table;
  int operator()(const uint8_t* s, int j) const { return table[s[j]]; }
};

template <class Level>
int OrderedToBW(_RS* rs, _RDITHER* dither, int width, int rows, uint8_t* dst, int dstStride,
                int bitOffset, const uint8_t* src, int srcStride, int x0, int y0, bool tenfold,
                Level level) {
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, rows > 0 ? static_cast<uint32_t>(rows) : 0u);
  // No rows is a success even without a record or render state, so this comes before those checks.
  if (rows < 1) return 1;
  const DitherScreen* screen = ScreenOf(dither);
  if (!rs || !screen) return 0;
  const uint32_t n = screen->size, mask = n - 1;
  // A plain array that each later exit has to delete, the cancel path included.
  int16_t* t = RipNewArray<int16_t>(size_t{n} * n);
  if (!t) return 0;
  FillThresholds(rs, *screen, tenfold, t);
  for (int i = 0; i < rows; ++i) {
    if (StepProgressTracker(&tracker)) {
      delete[] t;
      return 0;
    }
    // The screen is anchored to absolute coordinates, so calls for adjoining areas continue the
    // same pattern. The unsigned conversion also wraps negative origins correctly: y0 = -1 with n
    // = 8 selects row 7.
    const int16_t* trow = t + ((static_cast<uint32_t>(y0) + i) & mask) * n;
    const uint8_t* s = src + int64_t{srcStride} * i;
    BitRowWriter out(dst + int64_t{dstStride} * i, bitOffset);
    uint32_t col = static_cast<uint32_t>(x0) & mask;
    for (int j = 0; j < width; ++j) {
      // The cast loses nothing, since levels reach at most 2550. The comparison is strict, so a
      // level equal to the threshold stays black.
      out.Put(static_cast<int16_t>(level(s, j)) > trow[col]);
      col = (col + 1) & mask;
    }
    out.Finish();
  }
  delete[] t;
  return 1;
}

// Floyd-Steinberg over one error row; the level is on the gray scale.
template <class Level>
int DiffuseToBW(_RS* rs, int16_t* errors, int width, int rows, uint8_t* dst, int dstStride,
                int bitOffset, const uint8_t* src, int srcStride, Level level) {
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, rows > 0 ? static_cast<uint32_t>(rows) : 0u);
  if (rows < 1 || width < 1) return 1;
  if (!errors) return 0;
  // Without a render state the errors are passed on at full strength.
  const int64_t s = rs ? rs->ditherIntensity : 100;
  const auto stored = [s](int64_t e) { return Saturate16(e * s / 100); };
  int16_t* e = errors + 1;  // e[x] is column x; e[-1] and e[width] stay 0
  for (int i = 0; i < rows; ++i) {
    if (StepProgressTracker(&tracker)) return 0;
    const uint8_t* row = src + int64_t{srcStride} * i;
    BitRowWriter out(dst + int64_t{dstStride} * i, bitOffset);
    int64_t carry = 0;  // the error of the previous pixel
    for (int x = 0; x < width; ++x) {
      const int16_t carried = stored(carry);
      // The entries around x still belong to the row above. A flat gray of 100 gives 100 for the
      // first pixel, which turns black and carries 100; the next gets (1600 + 700) / 16 = 143,
      // turns white and carries -112.
      const int64_t sum = 16 * int64_t{level(row, x)} + e[x - 1] + 5 * int64_t{e[x]} +
                          3 * int64_t{e[x + 1]} + 7 * int64_t{carried};
      // Written only after the old value was used in the sum. Skipping x = 0 is what keeps entry
      // -1 at zero.
      if (x > 0) e[x - 1] = carried;
      const int64_t v = sum / 16;
      const bool white = v >= 128;
      out.Put(white);
      // v is not clamped, so the whole remaining error is passed on, measured against 255 for
      // white and 0 for black.
      carry = white ? v - 255 : v;
    }
    // The last column has no following pixel to store it, so it is done after the loop.
    e[width - 1] = stored(carry);
    out.Finish();
  }
  return 1;
}

struct GrayTenth {
  template <class Sum>
  struct Of {
    Sum sum;
    // Brings a weighted sum back to 0 to 255, the scale on which DiffuseToBW compares with 128 and
    // subtracts 255.
    int operator()(const uint8_t* s, int j) const { return sum(s, j) / 10; }
  };
};

// Per-index levels of a paletted source: 3R + 6G + B, or a tenth of it.
bool IndexSums(__RPALETTE* palette, bool tenth, int* table) {
  uint8_t bgr[256][3];
  // The table is filled only when this succeeds; on false the caller must not use it.
  if (!PaletteColorsForIndices(palette, bgr)) return false;
  for (int i = 0; i < 256; ++i) {
    // The colours are stored blue, green, red, so red with weight 3 is at position 2.
    const int sum = 3 * bgr[i][2] + 6 * bgr[i][1] + bgr[i][0];
    table[i] = tenth ? sum / 10 : sum;
  }
  return true;
}

}  // namespace

const DitherScreen BayerScreen8 = {8, 63, kBayer8};
// Size is that of the staggered 8 x 8 matrix, not of the 4 x 4 cell. The maximum is one above the
// highest level, so the top threshold stays below 256.
const DitherScreen ClusteredScreen4 = {8, 16, kClustered4.m};
const DitherScreen ClusteredScreen16 = {16, 64, kClustered16.m};

_RDITHER* AllocDitherRecord(uint32_t renderType, size_t modeBytes) {
  // Keeps the addition below from wrapping around to a block that is too small.
  if (modeBytes > SIZE_MAX / 2) return nullptr;
  auto* record = static_cast<_RDITHER*>(RipCalloc(1, sizeof(_RDITHER) + modeBytes));
  if (!record) return nullptr;
  record->renderType = renderType;
  // Record and mode data share one allocation, so a single free releases both and the mode data
  // must never be freed by itself.
  record->modeData = modeBytes ? record + 1 : nullptr;
  return record;
}

_RDITHER* AllocScreenDitherRecord(uint32_t renderType) {
  const DitherScreen* screen = nullptr;
  switch (renderType) {
    case R_RENDER_ORDERED:
    case R_RENDER_ORDERED_PLAIN:
      screen = &BayerScreen8;
      // Both types share the Bayer screen and are recorded under one type; whether strength counts
      // is decided later from the render state.
      renderType = R_RENDER_ORDERED_PLAIN;
      break;
    case R_RENDER_CLUSTERED_4: screen = &ClusteredScreen4; break;
    case R_RENDER_CLUSTERED_16: screen = &ClusteredScreen16; break;
    default: return nullptr;
  }
  _RDITHER* record = AllocDitherRecord(renderType, sizeof screen);
  // Stores the address of a static screen and not a copy, so the record does not own it.
  if (record) std::memcpy(record->modeData, &screen, sizeof screen);
  return record;
}

void FreeDitherRecord(_RDITHER* record) { std::free(record); }

int16_t* AllocDitherErrorRows(int width) {
  // Checked before the conversion to size_t, which would turn a negative width into a huge one.
  if (width < 0) return nullptr;
  // Width 10 gives 14 * 3 = 42 entries, of which the three channel rows use 3 * 12 = 36.
  return static_cast<int16_t*>(RipCalloc((static_cast<size_t>(width) + 4) * 3, sizeof(int16_t)));
}

void FreeDitherErrorRows(int16_t* rows) { std::free(rows); }

int RIPGetDitherRenderMode(_RDITHER* dither) {
  // A missing record reports 0.
  return dither ? static_cast<int>(dither->renderType) : 0;
}

bool PaletteColorsForIndices(__RPALETTE* palette, uint8_t (*bgr)[3]) {
  // Clearing first makes all indices black, which is the finished result for a missing or empty
  // palette.
  std::memset(bgr, 0, 256 * 3);
  if (!palette || palette->count < 1) return true;
  const RGBDATA* entries = nullptr;
  // RGB palettes are read directly; other kinds go through the RGB copy kept with the palette's
  // lookup, which may fail.
  if (PaletteEntryKind(palette) == PalEntryKind::kRGB) {
    entries = PaletteRGBEntries(palette);
  } else {
    RPALLOOKUP* lookup = GetPalLookup(palette);
    entries = lookup ? GetPalLookupEntries(palette, lookup) : nullptr;
    if (!entries) return false;
  }
  const int count = std::min<int>(palette->count, 256);
  for (int i = 0; i < 256; ++i) {
    // With 16 entries, index 20 reads entry 0, so stray pixel values never reach beyond the
    // palette.
    const RGBDATA& e = entries[i < count ? i : 0];
    bgr[i][0] = e.blue;
    bgr[i][1] = e.green;
    bgr[i][2] = e.red;
  }
  return true;
}

#define QMKRIP_DITHER_PARAMS                                                                    \
  _RS *rs, _RDITHER *dither, int16_t *errors, int width, int rows, uint8_t *dst, int dstStride, \
      __RPALETTE * /*dstPalette*/, int dstBitOffset, const uint8_t *src, int srcStride,         \
      __RPALETTE *srcPalette, int x0, int y0, int srcType

int OrderedDitherGrayToBW(QMKRIP_DITHER_PARAMS) {
  (void)errors, (void)srcPalette, (void)srcType;
  // The gray byte is compared directly, so the thresholds are on the plain scale.
  return OrderedToBW(rs, dither, width, rows, dst, dstStride, dstBitOffset, src, srcStride, x0, y0,
                     false, GrayLevel{});
}

int OrderedDitherRGBToBW(QMKRIP_DITHER_PARAMS) {
  (void)errors, (void)srcPalette, (void)srcType;
  // The tenfold flag and an undivided sum must go together; with plain thresholds nearly every
  // pixel would turn white.
  return OrderedToBW(rs, dither, width, rows, dst, dstStride, dstBitOffset, src, srcStride, x0, y0,
                     true, BGRSum{});
}

int OrderedDitherRGBAToBW(QMKRIP_DITHER_PARAMS) {
  (void)errors, (void)srcPalette, (void)srcType;
  return OrderedToBW(rs, dither, width, rows, dst, dstStride, dstBitOffset, src, srcStride, x0, y0,
                     true, RGBASum{});
}

int OrderedDitherBGRAToBW(QMKRIP_DITHER_PARAMS) {
  (void)errors, (void)srcPalette, (void)srcType;
  return OrderedToBW(rs, dither, width, rows, dst, dstStride, dstBitOffset, src, srcStride, x0, y0,
                     true, BGRASum{});
}

int OrderedDither32ToBW(QMKRIP_DITHER_PARAMS) {
  // Only RGBA32 selects the red-first reader; other types are taken as BGRA.
  const DitherRowKernel k = srcType == R_IMG_RGBA32 ? OrderedDitherRGBAToBW : OrderedDitherBGRAToBW;
  return k(rs, dither, errors, width, rows, dst, dstStride, nullptr, dstBitOffset, src, srcStride,
           srcPalette, x0, y0, srcType);
}

int OrderedDitherPalToBW(QMKRIP_DITHER_PARAMS) {
  (void)errors, (void)srcType;
  // Lets an empty call succeed without touching the source palette.
  if (rows < 1) return 1;
  int sums[256];
  // Undivided sums, to match the tenfold thresholds requested below.
  if (!IndexSums(srcPalette, false, sums)) return 0;
  return OrderedToBW(rs, dither, width, rows, dst, dstStride, dstBitOffset, src, srcStride, x0, y0,
                     true, IndexLevel{sums});
}

int DiffuseGrayToBW(QMKRIP_DITHER_PARAMS) {
  (void)dither, (void)srcPalette, (void)x0, (void)y0, (void)srcType;
  return DiffuseToBW(rs, errors, width, rows, dst, dstStride, dstBitOffset, src, srcStride,
                     GrayLevel{});
}

int DiffuseRGBToBW(QMKRIP_DITHER_PARAMS) {
  (void)dither, (void)srcPalette, (void)x0, (void)y0, (void)srcType;
  // Diffusion works on the gray scale, so the sum is divided by 10 before errors are added.
  return DiffuseToBW(rs, errors, width, rows, dst, dstStride, dstBitOffset, src, srcStride,
                     GrayTenth::Of<BGRSum>{});
}

int DiffuseRGBAToBW(QMKRIP_DITHER_PARAMS) {
  (void)dither, (void)srcPalette, (void)x0, (void)y0, (void)srcType;
  return DiffuseToBW(rs, errors, width, rows, dst, dstStride, dstBitOffset, src, srcStride,
                     GrayTenth::Of<RGBASum>{});
}

int DiffuseBGRAToBW(QMKRIP_DITHER_PARAMS) {
  (void)dither, (void)srcPalette, (void)x0, (void)y0, (void)srcType;
  return DiffuseToBW(rs, errors, width, rows, dst, dstStride, dstBitOffset, src, srcStride,
                     GrayTenth::Of<BGRASum>{});
}

int Diffuse32ToBW(QMKRIP_DITHER_PARAMS) {
  const DitherRowKernel k = srcType == R_IMG_RGBA32 ? DiffuseRGBAToBW : DiffuseBGRAToBW;
  return k(rs, dither, errors, width, rows, dst, dstStride, nullptr, dstBitOffset, src, srcStride,
           srcPalette, x0, y0, srcType);
}

int DiffusePalToBW(QMKRIP_DITHER_PARAMS) {
  (void)dither, (void)x0, (void)y0, (void)srcType;
  if (rows < 1) return 1;
  int levels[256];
  // Asks for tenths, unlike OrderedDitherPalToBW, because the levels go straight into the
  // gray-scale diffusion.
  if (!IndexSums(srcPalette, true, levels)) return 0;
  return DiffuseToBW(rs, errors, width, rows, dst, dstStride, dstBitOffset, src, srcStride,
                     IndexLevel{levels});
}
