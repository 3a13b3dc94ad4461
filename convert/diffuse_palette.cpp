// Floyd-Steinberg error diffusion into paletted images: the 16-colour and
// the 236-colour palettes by index arithmetic, any 8-bit palette through its
// nearest-colour lookup in serpentine order. Errors are kept per channel in
// the caller's error rows (blue, green, red), entry 1 + x for column x.
#include <algorithm>

#include "convert/bit_writer.h"
#include "convert/palette_dither.h"
#include "convert/palette_pixels.h"
#include "core/palette/pal_lookup.h"
#include "core/progress/progress.h"
#include "qmkrip/palette.h"

using namespace convert_detail;

namespace {

// The channels in the order of the error rows.
inline void Channels(const Rgb& px, int64_t* c) {
  // This order also matches the columns of the bgr tables, so the same c indexes a level, its
  // error row and its palette byte. Changing one of them means changing all three.
  c[0] = px.b;
  c[1] = px.g;
  c[2] = px.r;
}

// The stored error S(e) = trunc(e * s / 100), saturated to 16 bits.
struct Scale {
  int64_t s;
  // At strength 50 an error of -51 becomes -2550 / 100 = -25, because the division cuts toward
  // zero. Strength 100 leaves errors as they are.
  int16_t operator()(int64_t e) const { return SaturateInt16(e * s / 100); }
};

template <int N>
struct ErrorRows {
  int16_t* e[N];  // e[c][x] is column x; e[c][-1] and e[c][width] are the end entries
  ErrorRows(int16_t* errors, int width) {
    // Each channel takes width + 2 entries and its pointer skips the first one. For width 4 the
    // pointers are errors + 1, + 7 and + 13. The two end entries let the loops read x - 1 and x +
    // 1 without testing for the image edge.
    for (int c = 0; c < N; ++c) e[c] = errors + int64_t{c} * (width + 2) + 1;
  }
};

int64_t Clamp255(int64_t v) { return std::clamp<int64_t>(v, 0, 255); }

// The 16-colour index of clamped channels (B, G, R).
uint8_t SixteenIndex(const int64_t* v) {
  // Clamping is local to the choice of index; the caller keeps its unclamped values for the error.
  const int64_t b = Clamp255(v[0]), g = Clamp255(v[1]), r = Clamp255(v[2]);
  const bool bright = r > 170 || g > 170 || b > 170;
  // One channel above 170 makes the pixel bright and raises the bar for all three. Red 200 alone
  // gives 1 + 8 = 9, red 120 alone gives 1, and gray 128 gives 7. Index 8 by itself cannot arise,
  // since a bright pixel has at least one channel over the bar.
  const int64_t bar = bright ? 170 : 85;
  return static_cast<uint8_t>((r > bar ? 1 : 0) | (g > bar ? 2 : 0) | (b > bar ? 4 : 0) |
                              (bright ? 8 : 0));
}

template <class Read>
int DiffuseTo16(_RS* rs, int16_t* errors, int width, int rows, uint8_t* dst, int dstStride,
                __RPALETTE* dstPalette, int dstBitOffset, const uint8_t* src, int srcStride,
                Read read) {
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, rows > 0 ? static_cast<uint32_t>(rows) : 0u);
  // An empty area is a success, even without error rows or a palette, so this test must precede
  // the next one.
  if (rows < 1 || width < 1) return 1;
  uint8_t bgr[256][3];
  // The error is measured against the colours the destination palette really holds, while the
  // index is chosen by fixed thresholds.
  if (!errors || !PaletteColorsForIndices(dstPalette, bgr)) return 0;
  const Scale S{DitherStrength(rs)};
  ErrorRows<3> er(errors, width);
  for (int k = 0; k < rows; ++k) {
    // A cancel is noticed between rows, so the rows before it are already written.
    if (StepProgressTracker(&tracker)) return 0;
    const uint8_t* s = src + int64_t{srcStride} * k;
    NibbleRowWriter out(dst + int64_t{dstStride} * k, dstBitOffset);
    int64_t carry[3] = {0, 0, 0};  // unscaled: the previous pixel's full error
    for (int x = 0; x < width; ++x) {
      int64_t level[3], v[3];
      Channels(read(s, x), level);
      for (int c = 0; c < 3; ++c) {
        int16_t* e = er.e[c];
        // One row per channel serves as both old and new errors. Columns x - 1, x and x + 1 still
        // hold the row above, weighted 1, 5 and 3, and the left neighbour adds 7. With gray 100,
        // no errors and a palette entry of 192, the carry is -92 and the next pixel gets (1600 -
        // 644) / 16 = 59.
        const int64_t sum =
            16 * level[c] + e[x - 1] + 5 * int64_t{e[x]} + 3 * int64_t{e[x + 1]} + 7 * carry[c];
        // Column x - 1 may be replaced only now, after its old value went into the sum. At x = 0
        // nothing is written, so entry -1 keeps its value.
        if (x > 0) e[x - 1] = S(carry[c]);
        v[c] = sum / 16;
      }
      const uint8_t index = SixteenIndex(v);
      out.Put(index);
      // v was not clamped, so error beyond 0 to 255 travels on as well.
      for (int c = 0; c < 3; ++c) carry[c] = v[c] - bgr[index][c];
    }
    // The loop stores one column behind, so the last column is stored here; otherwise the next row
    // would read a stale error there.
    for (int c = 0; c < 3; ++c) er.e[c][width - 1] = S(carry[c]);
    out.Finish();
  }
  return 1;
}

// The 236-colour tables of the record.
struct SystemTables {
  // Four tables of 256 bytes lie one after the other, so the mode data must hold at least 1024
  // bytes. The first three each give a channel's share of the index and the last maps a gray
  // level.
  const uint8_t *t36, *t6, *t1, *tg;
  explicit SystemTables(const uint8_t* m) : t36(m), t6(m + 256), t1(m + 512), tg(m + 768) {}
  uint8_t Cube(int64_t r, int64_t g, int64_t b) const {
    // The index is the sum of three lookups. Each argument is used as a table position and must
    // already lie in 0 to 255.
    return static_cast<uint8_t>(t36[r] + t6[g] + t1[b]);
  }
};

// One pass of the 236-colour loop over a row; writes when `out` is set.
template <class Read>
void Pass236(const SystemTables& t, const uint8_t (*bgr)[3], const Scale& S, ErrorRows<3>& er,
             const uint8_t* s, int width, int64_t* carry, uint8_t* out, Read read) {
  // Uses the one-column-behind scheme of DiffuseTo16. A pass without output still updates the
  // error rows and the carry, which is what DiffuseTo236 needs for its first row.
  for (int x = 0; x < width; ++x) {
    int64_t level[3], v[3];
    Channels(read(s, x), level);
    for (int c = 0; c < 3; ++c) {
      int16_t* e = er.e[c];
      // The scaled error serves both the next pixel and the next row, whereas DiffuseTo16 passes
      // the full error along the row.
      const int16_t carried = S(carry[c]);
      const int64_t sum = 16 * level[c] + e[x - 1] + 5 * int64_t{e[x]} + 3 * int64_t{e[x + 1]} +
                          7 * int64_t{carried};
      // Column -1 keeps the row's primed carry for the next row.
      e[x - 1] = carried;
      // The clamp keeps the table lookups in range and also limits the error that can build up:
      // what lies beyond 0 to 255 is dropped.
      v[c] = Clamp255(sum / 16);
    }
    // Equal channels take the gray table, which can pick an entry other than the one the cube sum
    // would give.
    const uint8_t index = v[0] == v[1] && v[1] == v[2] ? t.tg[v[0]] : t.Cube(v[2], v[1], v[0]);
    if (out) out[x] = index;
    for (int c = 0; c < 3; ++c) carry[c] = v[c] - bgr[index][c];
  }
  // Stores the last column, which the loop has not reached yet.
  for (int c = 0; c < 3; ++c) er.e[c][width - 1] = S(carry[c]);
}

template <class Read>
int DiffuseTo236(_RS* rs, _RDITHER* dither, int16_t* errors, int width, int rows, uint8_t* dst,
                 int dstStride, __RPALETTE* dstPalette, const uint8_t* src, int srcStride,
                 Read read) {
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, rows > 0 ? static_cast<uint32_t>(rows) : 0u);
  if (rows < 1 || width < 1) return 1;
  uint8_t bgr[256][3];
  // The colour tables come from the record's mode data, so unlike DiffuseTo16 this kernel cannot
  // work without a record.
  if (!errors || !dither || !dither->modeData || !PaletteColorsForIndices(dstPalette, bgr)) {
    return 0;
  }
  const SystemTables t(static_cast<const uint8_t*>(dither->modeData));
  const Scale S{DitherStrength(rs)};
  ErrorRows<3> er(errors, width);
  for (int k = 0; k < rows; ++k) {
    if (StepProgressTracker(&tracker)) return 0;
    const uint8_t* s = src + int64_t{srcStride} * k;
    if (k == 0) {
      // The first row's own errors stand in for the row before it.
      int64_t carry[3] = {0, 0, 0};
      // Row 0 runs once without output just to fill the error rows, and then again below with
      // output. This happens in every call, so an image processed in several calls is primed again
      // at the start of each.
      Pass236(t, bgr, S, er, s, width, carry, nullptr, read);
    }
    int64_t first[3];
    Channels(read(s, 0), first);
    // The first pixel acts as its own left neighbour: its error against the cube colour starts the
    // row. A level of 100 shown as 102 gives a carry of -2. The cube is used here even for a gray
    // pixel.
    const uint8_t primed = t.Cube(first[2], first[1], first[0]);
    int64_t carry[3];
    for (int c = 0; c < 3; ++c) carry[c] = first[c] - bgr[primed][c];
    // The pass also stores the scaled starting carry in entry -1, where column 0 of the next row
    // reads it with weight 1.
    Pass236(t, bgr, S, er, s, width, carry, dst + int64_t{dstStride} * k, read);
  }
  return 1;
}

// Gray into 236 colours: one error row, the gray ramp table for every pixel.
void PassGray236(const uint8_t* tg, const uint8_t (*bgr)[3], const Scale& S, int16_t* e,
                 const uint8_t* s, int width, int64_t carry, uint8_t* out) {
  // The single-channel form of Pass236. The carry comes in by value because nothing is needed from
  // it after the row.
  for (int x = 0; x < width; ++x) {
    const int16_t carried = S(carry);
    const int64_t sum = 16 * int64_t{s[x]} + e[x - 1] + 5 * int64_t{e[x]} + 3 * int64_t{e[x + 1]} +
                        7 * int64_t{carried};
    e[x - 1] = carried;
    const int64_t v = Clamp255(sum / 16);
    const uint8_t index = tg[v];
    if (out) out[x] = index;
    // The red byte stands for all three channels, which suits gray entries.
    carry = v - bgr[index][2];
  }
  e[width - 1] = S(carry);
}

// Serpentine diffusion into any palette. Row 0 of a call has no previous row
// terms; odd rows run from right to left with the mirrored weights.
template <class Read>
int DiffuseToPalette(_RS* rs, int16_t* errors, int width, int rows, uint8_t* dst, int dstStride,
                     __RPALETTE* dstPalette, const uint8_t* src, int srcStride, Read read) {
  // The lookup is fetched before the row test, so a palette without one fails even a call with no
  // rows.
  RPALLOOKUP* lookup = GetPalLookup(dstPalette);
  const RGBDATA* entries = lookup ? GetPalLookupEntries(dstPalette, lookup) : nullptr;
  if (!entries) return 0;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, rows > 0 ? static_cast<uint32_t>(rows) : 0u);
  if (rows < 1 || width < 1) return 1;
  if (!errors) return 0;
  const Scale S{DitherStrength(rs)};
  ErrorRows<3> er(errors, width);
  NearestMemo nearest(lookup, entries);
  // Turns three sums into one index and leaves the new error in carry. It is shared by both
  // directions, which differ only in how they build the sums.
  const auto quantise = [&](const int64_t* sum, int64_t* carry, uint8_t* out) {
    int64_t v[3];
    // Clamping comes before the search and the subtraction, so the error is taken from the value
    // that was really looked up and stays within -255 to 255.
    for (int c = 0; c < 3; ++c) v[c] = Clamp255(sum[c] / 16);
    // The search takes red, green, blue, the reverse of the channel order in v.
    const uint8_t index =
        nearest(static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[0]));
    *out = index;
    const RGBDATA& e = entries[index];
    carry[0] = v[0] - e.blue;
    carry[1] = v[1] - e.green;
    carry[2] = v[2] - e.red;
  };
  for (int k = 0; k < rows; ++k) {
    if (StepProgressTracker(&tracker)) return 0;
    const uint8_t* s = src + int64_t{srcStride} * k;
    uint8_t* d = dst + int64_t{dstStride} * k;
    // Each row starts without a carry, since its first pixel has no processed neighbour on either
    // side.
    int64_t carry[3] = {0, 0, 0};
    int64_t sum[3], level[3];
    // Direction follows the row number within this call and not y0, so each call begins from left
    // to right.
    if (k == 0 || (k & 1) == 0) {
      for (int x = 0; x < width; ++x) {
        Channels(read(s, x), level);
        for (int c = 0; c < 3; ++c) {
          int16_t* e = er.e[c];
          const int16_t carried = S(carry[c]);
          sum[c] = 16 * level[c] + 7 * int64_t{carried};
          // Row 0 ignores what the error rows contain, yet the lines below still fill columns 0 to
          // width - 1 for row 1.
          if (k > 0) sum[c] += e[x - 1] + 5 * int64_t{e[x]} + 3 * int64_t{e[x + 1]};
          if (x > 0) e[x - 1] = carried;
        }
        quantise(sum, carry, d + x);
      }
      // The last pixel of this direction is the rightmost one, and its error is still pending.
      for (int c = 0; c < 3; ++c) er.e[c][width - 1] = S(carry[c]);
    } else {
      // The processed neighbour now lies to the right. For width 3 the order is 2, 1, 0, and at x
      // = 1 the error of pixel 2 replaces entry 2 after that entry has been read.
      for (int x = width - 1; x >= 0; --x) {
        Channels(read(s, x), level);
        for (int c = 0; c < 3; ++c) {
          int16_t* e = er.e[c];
          const int16_t carried = S(carry[c]);
          // Weights 1 and 3 change sides with the direction: the column behind the scan gets 1 and
          // the column ahead gets 3.
          sum[c] = 16 * level[c] + e[x + 1] + 5 * int64_t{e[x]} + 3 * int64_t{e[x - 1]} +
                   7 * int64_t{carried};
          // Skipping the first pixel leaves the end entry at width unchanged.
          if (x < width - 1) e[x + 1] = carried;
        }
        quantise(sum, carry, d + x);
      }
      // Column 0 is finished last in this direction, so its error is stored here.
      for (int c = 0; c < 3; ++c) er.e[c][0] = S(carry[c]);
    }
  }
  return 1;
}

}  // namespace

// The parameters follow DitherRowKernel in type and order, which lets these functions be called
// through that pointer type. A change to one must be made to the other.
#define QMKRIP_DITHER_ARGS                                                                      \
  _RS *rs, _RDITHER *dither, int16_t *errors, int width, int rows, uint8_t *dst, int dstStride, \
      __RPALETTE *dstPalette, int dstBitOffset, const uint8_t *src, int srcStride,              \
      __RPALETTE *srcPalette, int x0, int y0, int srcType
#define QMKRIP_FORWARD(Kernel)                                                           \
  Kernel(rs, dither, errors, width, rows, dst, dstStride, dstPalette, dstBitOffset, src, \
         srcStride, srcPalette, x0, y0, srcType)
// A cast to void has no effect on a parameter that is used, so one list can serve kernels that
// need some of these values.
#define QMKRIP_UNUSED_ARGS \
  (void)dither, (void)dstBitOffset, (void)srcPalette, (void)srcType, (void)x0, (void)y0

int DiffuseRGBTo16Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  return DiffuseTo16(rs, errors, width, rows, dst, dstStride, dstPalette, dstBitOffset, src,
                     srcStride, ReadRGB{});
}
int DiffuseGrayTo16Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  return DiffuseTo16(rs, errors, width, rows, dst, dstStride, dstPalette, dstBitOffset, src,
                     srcStride, ReadGray{});
}
int DiffusePalTo16Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  // Tested before the palette is read, so a call without rows succeeds whatever the source palette
  // is.
  if (rows < 1) return 1;
  uint8_t bgr[256][3];
  // The source palette is resolved once for all 256 indices, so no index needs a range check in
  // the pixel loop.
  if (!PaletteColorsForIndices(srcPalette, bgr)) return 0;
  return DiffuseTo16(rs, errors, width, rows, dst, dstStride, dstPalette, dstBitOffset, src,
                     srcStride, ReadIndex{bgr});
}
int Diffuse32To16Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  // Any type other than RGBA32 is read as BGRA.
  if (srcType == R_IMG_RGBA32) {
    return DiffuseTo16(rs, errors, width, rows, dst, dstStride, dstPalette, dstBitOffset, src,
                       srcStride, ReadRGBA{});
  }
  return DiffuseTo16(rs, errors, width, rows, dst, dstStride, dstPalette, dstBitOffset, src,
                     srcStride, ReadBGRA{});
}

int DiffuseRGBTo236Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  return DiffuseTo236(rs, dither, errors, width, rows, dst, dstStride, dstPalette, src, srcStride,
                      ReadRGB{});
}
int DiffuseRGBATo236Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  return DiffuseTo236(rs, dither, errors, width, rows, dst, dstStride, dstPalette, src, srcStride,
                      ReadRGBA{});
}
int DiffuseBGRATo236Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  return DiffuseTo236(rs, dither, errors, width, rows, dst, dstStride, dstPalette, src, srcStride,
                      ReadBGRA{});
}
int Diffuse32To236Colors(QMKRIP_DITHER_ARGS) {
  // The choice is made once per call, outside the pixel loops.
  return srcType == R_IMG_RGBA32 ? QMKRIP_FORWARD(DiffuseRGBATo236Colors)
                                 : QMKRIP_FORWARD(DiffuseBGRATo236Colors);
}
int DiffusePalTo236Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  if (rows < 1) return 1;
  uint8_t bgr[256][3];
  if (!PaletteColorsForIndices(srcPalette, bgr)) return 0;
  return DiffuseTo236(rs, dither, errors, width, rows, dst, dstStride, dstPalette, src, srcStride,
                      ReadIndex{bgr});
}

int DiffuseGrayTo236Colors(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, rows > 0 ? static_cast<uint32_t>(rows) : 0u);
  if (rows < 1 || width < 1) return 1;
  uint8_t bgr[256][3];
  if (!errors || !dither || !dither->modeData || !PaletteColorsForIndices(dstPalette, bgr)) {
    return 0;
  }
  // The same gray table as tg in SystemTables; the three cube tables are not needed for gray
  // input.
  const uint8_t* tg = static_cast<const uint8_t*>(dither->modeData) + 768;
  const Scale S{DitherStrength(rs)};
  // One channel is enough, so only the first width + 2 entries are used, with column 0 at entry 1.
  int16_t* e = errors + 1;
  for (int k = 0; k < rows; ++k) {
    if (StepProgressTracker(&tracker)) return 0;
    const uint8_t* s = src + int64_t{srcStride} * k;
    // The silent first pass, as in DiffuseTo236, starting here with no carry.
    if (k == 0) PassGray236(tg, bgr, S, e, s, width, 0, nullptr);
    // The first pixel's own error starts the row, this time through the gray table.
    const uint8_t primed = tg[s[0]];
    PassGray236(tg, bgr, S, e, s, width, int64_t{s[0]} - bgr[primed][2],
                dst + int64_t{dstStride} * k);
  }
  return 1;
}

int DiffuseRGBToPalette(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  return DiffuseToPalette(rs, errors, width, rows, dst, dstStride, dstPalette, src, srcStride,
                          ReadRGB{});
}
int DiffuseGrayToPalette(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  return DiffuseToPalette(rs, errors, width, rows, dst, dstStride, dstPalette, src, srcStride,
                          ReadGray{});
}
int DiffusePalToPalette(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  uint8_t bgr[256][3];
  // Read before the row test, so an unusable source palette fails even an empty call here.
  if (!PaletteColorsForIndices(srcPalette, bgr)) return 0;
  return DiffuseToPalette(rs, errors, width, rows, dst, dstStride, dstPalette, src, srcStride,
                          ReadIndex{bgr});
}
int Diffuse32ToPalette(QMKRIP_DITHER_ARGS) {
  QMKRIP_UNUSED_ARGS;
  if (srcType == R_IMG_RGBA32) {
    return DiffuseToPalette(rs, errors, width, rows, dst, dstStride, dstPalette, src, srcStride,
                            ReadRGBA{});
  }
  return DiffuseToPalette(rs, errors, width, rows, dst, dstStride, dstPalette, src, srcStride,
                          ReadBGRA{});
}
