// Floyd-Steinberg over whole areas: one-bit destinations walked left to
// right, 8-bit paletted destinations walked in serpentine order, the error
// carried across tile borders by the row frame; the converter tables of the
// error-diffusing render types; and the two-step converters.
#include <algorithm>
#include <cstring>
#include <memory>

#include "convert/dither.h"
#include "convert/kernel_util.h"
#include "convert/palette_pixels.h"
#include "convert/whole_image.h"
#include "core/alloc/alloc.h"
#include "core/palette/pal_lookup.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

using namespace convert_detail;

namespace {

// The rows come from RipCalloc, so they go back through std::free; the default delete[] would not
// match that allocation.
struct FreeRows {
  void operator()(int16_t* p) const { std::free(p); }
};
using ErrorRowsPtr = std::unique_ptr<int16_t, FreeRows>;

// `channels` zeroed rows of width + 2 cells; cell 1 + x is column x.
ErrorRowsPtr AllocErrorRows(int32_t width, int channels) {
  // The spare cell at each end lets the diffusion read column -1 and column width without testing
  // for the borders. The product is formed in size_t, so a large width does not overflow an int;
  // 10 columns in 3 channels take 36 cells.
  const size_t cells = (static_cast<size_t>(width) + 2) * static_cast<size_t>(channels);
  return ErrorRowsPtr(static_cast<int16_t*>(RipCalloc(cells, sizeof(int16_t))));
}

// S(e) = trunc(e * s / 100), kept in its 16-bit cell.
struct Stored {
  int64_t s;
  // The division truncates toward zero, so positive and negative errors shrink alike: with s = 50
  // an error of -127 is stored as -63, while s = 100 keeps it whole.
  int16_t operator()(int64_t e) const { return SaturateInt16(e * s / 100); }
};

// (3R + 6G + B) / 10 of the converter.
inline int ConverterGray(int r, int g, int b) { return (3 * r + 6 * g + b) / 10; }

// Floyd-Steinberg into one bit; level(s) reads the gray of the source pixel
// at s and `bytes` steps to the next. `prepare(s, n)` may convert a stretch
// first and answer the pointer to read from (null to fail).
template <int Bytes, class Level, class Prepare>
int DiffuseAreaToBW(_RS* rs, _RIMAGE* dst, int32_t dx, int32_t dy, int32_t width, int32_t height,
                    _RIMAGE* src, int32_t sx, int32_t sy, Level level, Prepare prepare) {
  // A single row of errors serves both the row above and the row in progress. On reaching column
  // x, the cells from x - 1 onwards still hold the row above and those before them hold this row,
  // so each pixel gathers the shares of its four finished neighbours instead of pushing its own
  // error outward.
  if (!dst || !src) return 0;
  ErrorRowsPtr rows = AllocErrorRows(width > 0 ? width : 0, 1);
  if (!rows) return 0;
  int16_t* e = rows.get() + 1;
  const Stored S{DitherStrength(rs)};
  // The unscaled error of the pixel just written. It lives outside the callbacks so that a row cut
  // into several runs by tile borders goes on where the last run stopped; only the row-start
  // callback clears it.
  int64_t carry = 0;
  return WalkArea(
      rs, dst, dx, dy, width, height, src, sx, sy, false, [&](int32_t, bool) { carry = 0; },
      [&](int32_t i, int32_t n, bool, const uint8_t* sp, uint8_t* dp, int bit) {
        // The pointer may lead to another buffer than the source, so Bytes is the pixel size of
        // what prepare returns. A null makes this run report failure.
        const uint8_t* p = prepare(sp, n);
        if (!p) return false;
        uint8_t mask = static_cast<uint8_t>(0x80u >> bit);
        for (int32_t j = 0; j < n; ++j, p += Bytes) {
          const int32_t x = i + j;
          const int16_t d = S(carry);
          // The upper-left error has to be read before the next line replaces it with the error of
          // the left neighbour. The last pixel of a row has no successor to store its error this
          // way, which is why the row-end callback writes cell width - 1.
          const int32_t behind = e[x - 1];
          e[x - 1] = d;
          // The shares are 1 from the upper left, 5 from above, 7 from the left and 3 from the
          // upper right, out of 16. At full strength a flat gray of 100 starts with v = 100,
          // black, carry 100; the next pixel gets (1600 + 700) / 16 = 143, white, carry -112; the
          // one after gets (1600 - 784) / 16 = 51, black again.
          const int32_t v = (16 * level(p) + behind + 5 * e[x] + 7 * d + 3 * e[x + 1]) / 16;
          if (v >= 128) {
            *dp |= mask;
            carry = v - 255;
          } else {
            *dp &= static_cast<uint8_t>(~mask);
            carry = v;
          }
          // The mask becomes zero after the lowest bit of a byte, which is the sign to move on to
          // the next byte and its top bit.
          mask = static_cast<uint8_t>(mask >> 1);
          if (!mask) mask = 0x80, ++dp;
        }
        return true;
      },
      [&](int32_t, bool) { e[width - 1] = S(carry); });
}

// For sources whose bytes already have the layout that level() reads.
struct Direct {
  const uint8_t* operator()(const uint8_t* s, int32_t) const { return s; }
};

// Floyd-Steinberg into an 8-bit palette, serpentine; read(p) gives the
// colour of the source pixel at p.
template <int Bytes, class Read>
int DiffuseAreaToPalette(_RS* rs, _RIMAGE* dst, int32_t dx, int32_t dy, int32_t width,
                         int32_t height, _RIMAGE* src, int32_t sx, int32_t sy, Read read) {
  if (!dst || !src) return 0;
  // Colours are chosen from the destination's own palette, so without its entries the call fails
  // before any pixel is written.
  RPALLOOKUP* lookup = GetPalLookup(dst->palette);
  const RGBDATA* entries = lookup ? GetPalLookupEntries(dst->palette, lookup) : nullptr;
  if (!entries) return 0;
  ErrorRowsPtr rows = AllocErrorRows(width > 0 ? width : 0, 3);
  if (!rows) return 0;
  int16_t* er[3];
  // The three channels lie one after the other, each with its own two spare cells. For a width of
  // 10 their column 0 is at cells 1, 13 and 25.
  for (int c = 0; c < 3; ++c) er[c] = rows.get() + int64_t{c} * (int64_t{width} + 2) + 1;
  const Stored S{DitherStrength(rs)};
  auto nearest = std::make_unique<NearestMemo>(lookup, entries);
  // Blue, green, red, the same channel order as er, u and v below.
  int32_t carry[3] = {0, 0, 0};
  return WalkArea(
      rs, dst, dx, dy, width, height, src, sx, sy, true,
      [&](int32_t, bool) { carry[0] = carry[1] = carry[2] = 0; },
      [&](int32_t i, int32_t n, bool back, const uint8_t* sp, uint8_t* dp, int) {
        // t is the direction of travel. Column, source and destination all step by it, so i, sp
        // and dp must name the first pixel in walking order, which is the rightmost one on a
        // backward run.
        const int t = back ? -1 : 1;
        for (int32_t j = 0; j < n; ++j, sp += t * Bytes, dp += t) {
          const int32_t x = i + t * j;
          const Rgb px = read(sp);
          const int u[3] = {px.b, px.g, px.r};
          int v[3];
          for (int c = 0; c < 3; ++c) {
            int16_t* e = er[c];
            const int16_t d = S(carry[c]);
            // Same scheme as in the one-bit walk, mirrored by t: x - t is the column just left and
            // x + t the one ahead. Because carry is zero at the start of a row, the spare cell
            // written there, -1 or width, stays zero.
            const int32_t behind = e[x - t];
            e[x - t] = d;
            const int32_t sum = 16 * u[c] + behind + 5 * e[x] + 7 * d + 3 * e[x + t];
            // The clamp gives the palette search a valid byte and bounds the error passed on to
            // -255 to 255; what lies beyond the range is dropped rather than diffused.
            v[c] = std::clamp(sum / 16, 0, 255);
          }
          const uint8_t index = (*nearest)(v[2], v[1], v[0]);
          *dp = index;
          // The error is measured against the entry really written: a wanted blue of 200 that
          // lands on an entry with blue 192 passes on 8.
          carry[0] = v[0] - entries[index].blue;
          carry[1] = v[1] - entries[index].green;
          carry[2] = v[2] - entries[index].red;
        }
        return true;
      },
      [&](int32_t, bool back) {
        // The row ends at column 0 when walked backward. Its final error has no following pixel to
        // store it, so it is placed here for the row above's cells to be complete when the next
        // row reads them.
        const int32_t last = back ? 0 : width - 1;
        for (int c = 0; c < 3; ++c) er[c][last] = S(carry[c]);
      });
}

struct ReadBGR {
  Rgb operator()(const uint8_t* p) const { return {p[2], p[1], p[0]}; }
};
struct ReadRGBA4 {
  Rgb operator()(const uint8_t* p) const { return {p[0], p[1], p[2]}; }
};
struct ReadGray1 {
  Rgb operator()(const uint8_t* p) const { return {p[0], p[0], p[0]}; }
};

// Accepts a null image, so the 32-bit converters can choose a branch first and leave the null
// check to the diffusion.
bool IsSourceType(const _RIMAGE* image, uint32_t type) { return image && image->type == type; }

}  // namespace

int ConvertViaTemporary(_RS* rs, _RIMAGE* dst, int32_t dx, int32_t dy, int32_t width,
                        int32_t height, _RIMAGE* src, int32_t sx, int32_t sy, uint32_t type,
                        WholeImageConverter second) {
  if (!dst || !src) return 0;
  // The temporary holds just the wanted rectangle with its origin at (0, 0), so the second step
  // reads from there and not from (sx, sy). Its owner releases it on every return below.
  std::unique_ptr<_RIMAGE, CleanupRImage> temporary(
      RIPCreateImageEx2(type, width, height, 0, 0, 1, nullptr, nullptr, nullptr));
  if (!temporary) return 0;
  // The destination is first touched by the second step, so a failure here leaves it unchanged.
  if (RIPConvertImageToImage(rs, temporary.get(), 0, 0, src, sx, sy, width, height) != 1) return 0;
  return second(rs, dst, dx, dy, width, height, temporary.get(), 0, 0) ? 1 : 0;
}

QMKRIP_WHOLE_IMAGE(FloydSteinbergRGBToBW) {
  return DiffuseAreaToBW<3>(
      rs, dst, dx, dy, width, height, src, sx, sy,
      [](const uint8_t* p) { return ConverterGray(p[2], p[1], p[0]); }, Direct{});
}
QMKRIP_WHOLE_IMAGE(FloydSteinbergRGBAToBW) {
  return DiffuseAreaToBW<4>(
      rs, dst, dx, dy, width, height, src, sx, sy,
      [](const uint8_t* p) { return ConverterGray(p[0], p[1], p[2]); }, Direct{});
}
QMKRIP_WHOLE_IMAGE(FloydSteinbergBGRAToBW) {
  return DiffuseAreaToBW<4>(
      rs, dst, dx, dy, width, height, src, sx, sy,
      [](const uint8_t* p) { return ConverterGray(p[2], p[1], p[0]); }, Direct{});
}
QMKRIP_WHOLE_IMAGE(FloydSteinberg32ToBW) {
  // The RGBA and BGRA rows of the table share this entry, so the channel order is settled by the
  // image's type.
  return IsSourceType(src, R_IMG_RGBA32)
             ? FloydSteinbergRGBAToBW(rs, dst, dx, dy, width, height, src, sx, sy)
             : FloydSteinbergBGRAToBW(rs, dst, dx, dy, width, height, src, sx, sy);
}
QMKRIP_WHOLE_IMAGE(FloydSteinbergGrayToBW) {
  return DiffuseAreaToBW<1>(
      rs, dst, dx, dy, width, height, src, sx, sy, [](const uint8_t* p) { return int{p[0]}; },
      Direct{});
}
QMKRIP_WHOLE_IMAGE(FloydSteinbergPalToBW) {
  if (!src) return 0;
  uint8_t bgr[256][3];
  if (!PaletteColorsForIndices(src->palette, bgr)) return 0;
  // The gray of each index is worked out once, and the walk then needs one table read per pixel.
  // An entry of red 200, green 100, blue 50 gives (600 + 600 + 50) / 10 = 125.
  int levels[256];
  for (int k = 0; k < 256; ++k) levels[k] = ConverterGray(bgr[k][2], bgr[k][1], bgr[k][0]);
  return DiffuseAreaToBW<1>(
      rs, dst, dx, dy, width, height, src, sx, sy, [&](const uint8_t* p) { return levels[*p]; },
      Direct{});
}
QMKRIP_WHOLE_IMAGE(FloydSteinbergCMYKToBW) {
  if (!src || src->tileWidth < 1) return 0;
  // One tile width of RGB is enough because a run handed to prepare stays within one source tile.
  // The same buffer is reused for each run.
  std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[size_t{3} * src->tileWidth]);
  if (!rgb) return 0;
  // Stretches of a source tile go through the colour system together.
  const ColorSystem::ColorContext context(ContextOf(rs));
  const ColorSystem::ColorConverter converter(context);
  // The step of 3 belongs to the converted pixels in rgb; the CMYK source has four bytes per
  // pixel.
  return DiffuseAreaToBW<3>(
      rs, dst, dx, dy, width, height, src, sx, sy,
      [](const uint8_t* p) { return ConverterGray(p[2], p[1], p[0]); },
      [&](const uint8_t* s, int32_t n) -> const uint8_t* {
        return converter.ConvertRasterLines(s, CLR_COLORSPEC::kTypeCMYK255, 0, rgb.get(),
                                            CLR_COLORSPEC::kTypeRGB, 0, n, 1)
                   ? rgb.get()
                   : nullptr;
      });
}
QMKRIP_WHOLE_IMAGE(FloydSteinbergViaGrayToBW) {
  // Lab, 48-bit and 16-bit gray sources take this way: gray of 8 bits is all the one-bit diffusion
  // needs.
  return ConvertViaTemporary(rs, dst, dx, dy, width, height, src, sx, sy, R_IMG_GRAY8,
                             FloydSteinbergGrayToBW);
}

QMKRIP_WHOLE_IMAGE(FloydSteinbergRGBToPalette) {
  return DiffuseAreaToPalette<3>(rs, dst, dx, dy, width, height, src, sx, sy, ReadBGR{});
}
QMKRIP_WHOLE_IMAGE(FloydSteinberg32ToPalette) {
  if (IsSourceType(src, R_IMG_RGBA32)) {
    return DiffuseAreaToPalette<4>(rs, dst, dx, dy, width, height, src, sx, sy, ReadRGBA4{});
  }
  return DiffuseAreaToPalette<4>(rs, dst, dx, dy, width, height, src, sx, sy, ReadBGR{});
}
QMKRIP_WHOLE_IMAGE(FloydSteinbergGrayToPalette) {
  return DiffuseAreaToPalette<1>(rs, dst, dx, dy, width, height, src, sx, sy, ReadGray1{});
}
QMKRIP_WHOLE_IMAGE(FloydSteinbergPalToPalette) {
  if (!src) return 0;
  uint8_t bgr[256][3];
  if (!PaletteColorsForIndices(src->palette, bgr)) return 0;
  return DiffuseAreaToPalette<1>(rs, dst, dx, dy, width, height, src, sx, sy,
                                 [&](const uint8_t* p) {
                                   // The table stores blue, green, red, while Rgb takes red first.
                                   const uint8_t* e = bgr[*p];
                                   return Rgb{e[2], e[1], e[0]};
                                 });
}
QMKRIP_WHOLE_IMAGE(FloydSteinbergViaRGBToPalette) {
  return ConvertViaTemporary(rs, dst, dx, dy, width, height, src, sx, sy, R_IMG_RGB24,
                             FloydSteinbergRGBToPalette);
}

// ---- Converter tables ------------------------------------------------------------

// Rows by source class, the entries into one bit (class 3) and into 8-bit
// paletted images (class 4); every other entry is null.
#define QMKRIP_TABLE_ROW(toBW, toPalette)                                                    \
  {                                                                                          \
    nullptr, nullptr, nullptr, toBW, toPalette, nullptr, nullptr, nullptr, nullptr, nullptr, \
        nullptr, nullptr, nullptr                                                            \
  }
#define QMKRIP_NO_ROW QMKRIP_TABLE_ROW(nullptr, nullptr)

// Position is the only key, so the rows must keep the order of the source classes and a row added
// or moved in the middle would shift the later ones. CMYK goes straight into one bit but through
// RGB into a palette.
const ConverterTable ConvertTableFloydSteinberg = {
    QMKRIP_TABLE_ROW(FloydSteinbergRGBToBW, FloydSteinbergRGBToPalette),         // RGB
    QMKRIP_TABLE_ROW(FloydSteinbergCMYKToBW, FloydSteinbergViaRGBToPalette),     // CMYK
    QMKRIP_TABLE_ROW(FloydSteinbergGrayToBW, FloydSteinbergGrayToPalette),       // gray
    QMKRIP_NO_ROW,                                                               // one bit
    QMKRIP_TABLE_ROW(FloydSteinbergPalToBW, FloydSteinbergPalToPalette),         // paletted 8
    QMKRIP_TABLE_ROW(FloydSteinbergViaGrayToBW, FloydSteinbergViaRGBToPalette),  // Lab
    QMKRIP_NO_ROW,                                                               // paletted 1, 4
    QMKRIP_TABLE_ROW(FloydSteinbergViaGrayToBW, FloydSteinbergViaRGBToPalette),  // RGB48
    QMKRIP_TABLE_ROW(FloydSteinbergViaGrayToBW, FloydSteinbergViaRGBToPalette),  // gray16
    QMKRIP_NO_ROW,                                                               // float
    QMKRIP_NO_ROW,                                                               // CMYK64
    QMKRIP_TABLE_ROW(FloydSteinberg32ToBW, FloydSteinberg32ToPalette),           // RGBA
    QMKRIP_TABLE_ROW(FloydSteinberg32ToBW, FloydSteinberg32ToPalette),           // BGRA
};
