// Stucki and Jarvis-Judice-Ninke over whole areas: each pixel's error
// spread over the next two pixels of its row and five pixels of each of the
// next two rows, all rows left to right, into one bit (with a small jitter
// on the decision) and into 8-bit palettes; and their converter tables.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "convert/dither.h"
#include "convert/palette_pixels.h"
#include "convert/whole_image.h"
#include "core/alloc/alloc.h"
#include "core/palette/pal_lookup.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

using namespace convert_detail;

namespace {

// Gathers, for each pixel, the errors left by its twelve neighbours converted earlier, adds their
// weighted mean to the source value, picks the output pixel and keeps the new error for later
// ones. GrayToBW and ToPalette do this as callbacks of WalkArea, which hands them stretches lying
// within one tile of each image and has the error rows shifted after each row. Both rely on the
// layout of ErrorRows, whose zero margins let the sum functions read beyond the area's edges
// without a test. The generated converters bind an engine to a sum function, and the two tables at
// the end offer them by source and destination class.
struct FreeCells {
  void operator()(int32_t* p) const { std::free(p); }
};

// Narrows by clamping, because a plain cast would wrap and turn a large error into one of the
// opposite sign: 3000000000 becomes 2147483647 here instead of -1294967296.
int32_t Saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The three rows of each channel: R0, R1, R2 of width + 4 cells, cell 2 + x
// for column x, the two cells on either side always 0.
struct ErrorRows {
  // One block for all channels, three rows each. With a width of 100 a row takes 104 cells, so
  // column 0 of channel 1 lies at cell 3 * 104 + 2 = 314.
  std::unique_ptr<int32_t, FreeCells> cells;
  // Cells from a row to the next older one; the sum functions get it as their row step.
  ptrdiff_t distance = 0;
  // False when the memory cannot be had. The four margin cells keep the request above zero even
  // for a width of 0, so null can only mean failure. The cells must start as zeros: the first two
  // rows read R1 and R2 before any error has reached them, and the margins never get another
  // value.
  bool Allocate(int32_t width, int channels) {
    distance = static_cast<ptrdiff_t>(width) + 4;
    cells.reset(static_cast<int32_t*>(RipCalloc(
        static_cast<size_t>(distance) * 3 * static_cast<size_t>(channels), sizeof(int32_t))));
    return cells != nullptr;
  }
  // Cell of column x in R0 of channel c.
  int32_t* Row0(int c) const { return cells.get() + 3 * distance * c + 2; }
  // R2 takes R1, then R1 takes R0.
  void Shift(int c) const {
    int32_t* r0 = Row0(c);
    // The older row has to move first; the other way round R1 would be overwritten before R2 had
    // taken it. The contents move rather than the pointers, so the r0 pointers held by the engines
    // stay valid for the whole walk.
    std::memmove(r0 + 2 * distance - 2, r0 + distance - 2, sizeof(int32_t) * distance);
    // R0 needs no clearing: the sums read the current row only in the two cells to the left, which
    // are margin zeros or errors already renewed in this row.
    std::memmove(r0 + distance - 2, r0 - 2, sizeof(int32_t) * distance);
  }
};

// Takes s percent of an error and drops the fraction toward zero: with s = 50 an error of -135 is
// kept as -67. A strength of 0 passes no error on.
struct Scale {
  int64_t s;
  int32_t operator()(int64_t v) const { return Saturate32(v * s / 100); }
};

// Rows of gray bytes into one bit.
int GrayToBW(_RS* rs, _RIMAGE* dst, int32_t dx, int32_t dy, int32_t width, int32_t height,
             _RIMAGE* src, int32_t sx, int32_t sy, ErrorSumFunction sum) {
  if (!dst || !src || !sum) return 0;
  ErrorRows rows;
  // A negative width is allocated as 0; WalkArea then has nothing to convert and answers 1.
  if (!rows.Allocate(width > 0 ? width : 0, 1)) return 0;
  int32_t* r0 = rows.Row0(0);
  const ptrdiff_t distance = rows.distance;
  const Scale S{DitherStrength(rs)};
  // The fixed seed and the single draw per pixel, in walk order, make the pattern repeatable and
  // independent of where tile borders cut the rows.
  std::minstd_rand jitter(1);
  // The rows must not be serpentine: the sum takes its current-row errors from the left, where a
  // row run backwards would still hold those of the row before.
  return WalkArea(
      rs, dst, dx, dy, width, height, src, sx, sy, false, [](int32_t, bool) {},
      [&](int32_t i, int32_t n, bool, const uint8_t* sp, uint8_t* dp, int bit) {
        uint8_t mask = static_cast<uint8_t>(0x80u >> bit);
        for (int32_t j = 0; j < n; ++j) {
          const int32_t x = i + j;
          const int64_t j12 = static_cast<int64_t>(jitter() % 25) - 12;
          const int64_t value = int64_t{sp[j]} + sum(r0 + x, distance);
          int64_t v;
          // The jitter sways only the choice, not the error that is kept. A value below 116 always
          // gives 0 and one of 140 or more always gives 1; between them the draw can decide. A
          // value of 120 with a jitter of 10 reaches 130, sets the bit and leaves 120 - 255 =
          // -135.
          if (value + j12 < 128) {
            *dp &= static_cast<uint8_t>(~mask);
            v = value;
          } else {
            *dp |= mask;
            v = value - 255;
          }
          r0[x] = S(v);
          mask = static_cast<uint8_t>(mask >> 1);
          // After the lowest bit the next pixel is the top bit of the following byte. Only the
          // bits of this stretch are changed, so neighbouring pixels in a shared byte survive.
          if (!mask) mask = 0x80, ++dp;
        }
        return true;
      },
      [&](int32_t, bool) { rows.Shift(0); });
}

// Bytes is the step from one source pixel to the next and Read extracts its colour, so one body
// serves the 3-byte and 4-byte layouts. The destination needs a palette and one byte per pixel.
template <int Bytes, class Read>
int ToPalette(_RS* rs, _RIMAGE* dst, int32_t dx, int32_t dy, int32_t width, int32_t height,
              _RIMAGE* src, int32_t sx, int32_t sy, ErrorSumFunction sum, Read read) {
  if (!dst || !src || !sum) return 0;
  // Without a lookup the entries stay null as well, so the single test below covers both failures.
  RPALLOOKUP* lookup = GetPalLookup(dst->palette);
  const RGBDATA* entries = lookup ? GetPalLookupEntries(dst->palette, lookup) : nullptr;
  if (!entries) return 0;
  ErrorRows rows;
  if (!rows.Allocate(width > 0 ? width : 0, 3)) return 0;
  int32_t* r0[3] = {rows.Row0(0), rows.Row0(1), rows.Row0(2)};
  const ptrdiff_t distance = rows.distance;
  const Scale S{DitherStrength(rs)};
  auto nearest = std::make_unique<NearestMemo>(lookup, entries);
  return WalkArea(
      rs, dst, dx, dy, width, height, src, sx, sy, false, [](int32_t, bool) {},
      [&](int32_t i, int32_t n, bool, const uint8_t* sp, uint8_t* dp, int) {
        for (int32_t j = 0; j < n; ++j, sp += Bytes) {
          const int32_t x = i + j;
          const Rgb px = read(sp);
          // Channel order blue, green, red; u, v and r0 all use these indices.
          const int u[3] = {px.b, px.g, px.r};
          int v[3];
          for (int c = 0; c < 3; ++c) {
            // Unlike the one-bit engine, this one clamps before choosing, and the excess is lost:
            // a source of 250 with a sum of 20 counts as 255, and an entry of 255 then leaves no
            // error. This keeps errors from piling up for colours the palette cannot reach.
            v[c] = static_cast<int>(
                std::clamp<int64_t>(int64_t{u[c]} + sum(r0[c] + x, distance), 0, 255));
          }
          // The lookup takes red first, the reverse of the channel order used here.
          const uint8_t index = (*nearest)(v[2], v[1], v[0]);
          dp[j] = index;
          const RGBDATA& e = entries[index];
          // The error is measured from the clamped value to the entry really chosen, for each
          // channel apart.
          r0[0][x] = S(v[0] - e.blue);
          r0[1][x] = S(v[1] - e.green);
          r0[2][x] = S(v[2] - e.red);
        }
        return true;
      },
      [&](int32_t, bool) {
        for (int c = 0; c < 3; ++c) rows.Shift(c);
      });
}

// Serves both 3-byte and 4-byte pixels, as it never reads the fourth byte.
struct ReadBGR {
  Rgb operator()(const uint8_t* p) const { return {p[2], p[1], p[0]}; }
};
struct ReadRGBA4 {
  Rgb operator()(const uint8_t* p) const { return {p[0], p[1], p[2]}; }
};

}  // namespace

// The weights add up to 42, so the result is a weighted mean and fits 32 bits again, while the
// products need 64. A left neighbour's error of -135 alone gives 8 * -135 / 42 = -25. Cells at p +
// d belong to the row before, those at p + 2 * d to the one before that; p[0] itself is not read.
int32_t StuckiErrorSum(const int32_t* p, ptrdiff_t d) {
  const int64_t sum = 4 * int64_t{p[-2]} + 8 * int64_t{p[-1]} +  //
                      2 * int64_t{p[d - 2]} + 4 * int64_t{p[d - 1]} + 8 * int64_t{p[d]} +
                      4 * int64_t{p[d + 1]} + 2 * int64_t{p[d + 2]} +  //
                      int64_t{p[2 * d - 2]} + 2 * int64_t{p[2 * d - 1]} + 4 * int64_t{p[2 * d]} +
                      2 * int64_t{p[2 * d + 1]} + int64_t{p[2 * d + 2]};
  return static_cast<int32_t>(sum / 42);
}

// Reads the same twelve cells with weights that add up to 48: a left neighbour's error of -135
// alone gives 7 * -135 / 48 = -19.
int32_t JarvisErrorSum(const int32_t* p, ptrdiff_t d) {
  const int64_t sum = 5 * int64_t{p[-2]} + 7 * int64_t{p[-1]} +  //
                      3 * int64_t{p[d - 2]} + 5 * int64_t{p[d - 1]} + 7 * int64_t{p[d]} +
                      5 * int64_t{p[d + 1]} + 3 * int64_t{p[d + 2]} +  //
                      int64_t{p[2 * d - 2]} + 3 * int64_t{p[2 * d - 1]} + 5 * int64_t{p[2 * d]} +
                      3 * int64_t{p[2 * d + 1]} + int64_t{p[2 * d + 2]};
  return static_cast<int32_t>(sum / 48);
}

int DiffuseGrayImageToBW(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, RIPLong width,
                         RIPLong height, _RIMAGE* src, RIPLong sx, RIPLong sy,
                         ErrorSumFunction sum) {
  return GrayToBW(rs, dst, dx, dy, width, height, src, sx, sy, sum);
}
int DiffuseRGBImageToPalette(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, RIPLong width,
                             RIPLong height, _RIMAGE* src, RIPLong sx, RIPLong sy,
                             ErrorSumFunction sum) {
  return ToPalette<3>(rs, dst, dx, dy, width, height, src, sx, sy, sum, ReadBGR{});
}
int DiffuseRGBAImageToPalette(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, RIPLong width,
                              RIPLong height, _RIMAGE* src, RIPLong sx, RIPLong sy,
                              ErrorSumFunction sum) {
  return ToPalette<4>(rs, dst, dx, dy, width, height, src, sx, sy, sum, ReadRGBA4{});
}
// Blue comes first as in the 3-byte layout, so the same reader serves with a step of 4.
int DiffuseBGRAImageToPalette(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, RIPLong width,
                              RIPLong height, _RIMAGE* src, RIPLong sx, RIPLong sy,
                              ErrorSumFunction sum) {
  return ToPalette<4>(rs, dst, dx, dy, width, height, src, sx, sy, sum, ReadBGR{});
}

// Defines five converters for one sum function. The two Via forms hand their direct sibling to
// ConvertViaTemporary as second step. The 32-bit form picks the byte order from the source type at
// run time; a null source goes to the BGRA engine, which answers 0.
#define QMKRIP_KIND(Kind, Sum)                                                                \
  QMKRIP_WHOLE_IMAGE(Kind##GrayToBW) {                                                        \
    return DiffuseGrayImageToBW(rs, dst, dx, dy, width, height, src, sx, sy, Sum);            \
  }                                                                                           \
  QMKRIP_WHOLE_IMAGE(Kind##ViaGrayToBW) {                                                     \
    return ConvertViaTemporary(rs, dst, dx, dy, width, height, src, sx, sy, R_IMG_GRAY8,      \
                               Kind##GrayToBW);                                               \
  }                                                                                           \
  QMKRIP_WHOLE_IMAGE(Kind##RGBToPalette) {                                                    \
    return DiffuseRGBImageToPalette(rs, dst, dx, dy, width, height, src, sx, sy, Sum);        \
  }                                                                                           \
  QMKRIP_WHOLE_IMAGE(Kind##32ToPalette) {                                                     \
    return src && src->type == R_IMG_RGBA32                                                   \
               ? DiffuseRGBAImageToPalette(rs, dst, dx, dy, width, height, src, sx, sy, Sum)  \
               : DiffuseBGRAImageToPalette(rs, dst, dx, dy, width, height, src, sx, sy, Sum); \
  }                                                                                           \
  QMKRIP_WHOLE_IMAGE(Kind##ViaRGBToPalette) {                                                 \
    return ConvertViaTemporary(rs, dst, dx, dy, width, height, src, sx, sy, R_IMG_RGB24,      \
                               Kind##RGBToPalette);                                           \
  }
// The first argument becomes the start of the function names, which must match the declarations in
// whole_image.h.
QMKRIP_KIND(Stucki, StuckiErrorSum)
QMKRIP_KIND(Jarvis, JarvisErrorSum)

// Rows by source class (see the Floyd-Steinberg table): gray sources diffuse
// into one bit directly and every other through gray; RGB, RGBA and BGRA
// diffuse into palettes directly and every other through RGB.
#define QMKRIP_TABLE_ROW(toBW, toPalette)                                                    \
  {                                                                                          \
    nullptr, nullptr, nullptr, toBW, toPalette, nullptr, nullptr, nullptr, nullptr, nullptr, \
        nullptr, nullptr, nullptr                                                            \
  }
#define QMKRIP_NO_ROW QMKRIP_TABLE_ROW(nullptr, nullptr)
#define QMKRIP_KIND_TABLE(Kind)                                                                   \
  {                                                                                               \
    QMKRIP_TABLE_ROW(Kind##ViaGrayToBW, Kind##RGBToPalette),                                      \
        QMKRIP_TABLE_ROW(Kind##ViaGrayToBW, Kind##ViaRGBToPalette),                               \
        QMKRIP_TABLE_ROW(Kind##GrayToBW, Kind##ViaRGBToPalette), QMKRIP_NO_ROW,                   \
        QMKRIP_TABLE_ROW(Kind##ViaGrayToBW, Kind##ViaRGBToPalette),                               \
        QMKRIP_TABLE_ROW(Kind##ViaGrayToBW, Kind##ViaRGBToPalette), QMKRIP_NO_ROW,                \
        QMKRIP_TABLE_ROW(Kind##ViaGrayToBW, Kind##ViaRGBToPalette),                               \
        QMKRIP_TABLE_ROW(Kind##ViaGrayToBW, Kind##ViaRGBToPalette), QMKRIP_NO_ROW, QMKRIP_NO_ROW, \
        QMKRIP_TABLE_ROW(Kind##ViaGrayToBW, Kind##32ToPalette),                                   \
        QMKRIP_TABLE_ROW(Kind##ViaGrayToBW, Kind##32ToPalette)                                    \
  }

const ConverterTable ConvertTableStucki = QMKRIP_KIND_TABLE(Stucki);
// Within a row only slots 3 and 4, counted from 0, are filled: one bit and palette. Rows 3, 6, 9
// and 10 are null throughout.
const ConverterTable ConvertTableJarvis = QMKRIP_KIND_TABLE(Jarvis);
