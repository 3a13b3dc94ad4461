// The per-piece callback of the tile road: a table of source layout by
// destination layout picks a copy, a kernel, a chain of two kernels or a
// loop of its own for every pair of tile pieces.
// These loops are plain per-pixel maps; let the compiler vectorise them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
#endif

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>

#include "convert/convert_internal.h"
#include "convert/kernel_util.h"
#include "convert/palette_dither.h"
#include "convert/paletted_rows.h"
#include "convert/row_kernels.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/tile_parser.h"

using namespace convert_detail;

namespace {

// The pixel layouts of the table; spot plates and soft masks are apart from
// gray because a few pairs treat them differently.
enum Layout : uint8_t {
  kRGB,
  kCMYK,
  kGray,
  kSpot,
  kBW,
  kPal,
  kLab,
  kRGB48,
  kCMYK64,
  kGray16,
  kFloat,
  kRGBA,
  kBGRA,
  // Sizes both dimensions of the dispatch table, so a new layout must be added above this entry.
  kLayoutCount,
  // Shares its value with the count and is therefore one past the last valid index: callers must
  // test for it before they index the table.
  kNoLayout = kLayoutCount
};

// Maps an image type number to its layout at compile time. The array has 100 slots, so types 0 to
// 99 can be looked up directly.
constexpr std::array<uint8_t, 100> BuildLayouts() {
  std::array<uint8_t, 100> l{};
  // A zeroed slot would read as kRGB, so every slot is first marked as having no layout and the
  // known types are then filled in.
  for (uint8_t& v : l) v = kNoLayout;
  l[R_IMG_RGB24] = kRGB;
  l[R_IMG_CMYK32] = kCMYK;
  l[R_IMG_GRAY8] = kGray;
  l[R_IMG_SPOT8] = kSpot;
  // Soft masks share the spot row and column of the table, so a change to a spot cell changes them
  // too.
  l[R_IMG_SOFTMASK] = kSpot;
  l[R_IMG_BW1] = kBW;
  l[R_IMG_PALETTED] = kPal;
  // Both paletted types share one layout; where they differ, the code looks at the image's own
  // type again.
  l[R_IMG_GRAYPAL8] = kPal;
  l[R_IMG_LAB24] = kLab;
  l[R_IMG_RGB48] = kRGB48;
  l[R_IMG_CMYK64] = kCMYK64;
  l[R_IMG_GRAY16] = kGray16;
  l[R_IMG_FLOAT32] = kFloat;
  l[R_IMG_RGBA32] = kRGBA;
  l[R_IMG_BGRA32] = kBGRA;
  return l;
}
constexpr std::array<uint8_t, 100> kLayoutOfType = BuildLayouts();

Layout LayoutOf(uint32_t type) {
  // The bounds keep the index inside the 100 slots. A negative type arrives here as a large
  // unsigned number and gives kNoLayout as well.
  return type >= 1 && type <= 99 ? static_cast<Layout>(kLayoutOfType[type]) : kNoLayout;
}

// ---- Own loops ---------------------------------------------------------------

#define QMKRIP_OWN_ROW(Name, SrcBytes, DstBytes, Body)                                      \
  int Name(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, \
           int32_t width, int32_t height) {                                                 \
    return MapPixels<SrcBytes, DstBytes>(rs, dst, dstStride, src, srcStride, width, height, \
                                         [](uint8_t * d, const uint8_t* s) Body);           \
  }

// Three-byte RGB keeps blue in byte 0 and red in byte 2, while RGBA starts with red. That is why
// this loop crosses bytes 0 and 2 and the BGRA one below copies them straight. Alpha, which the
// source lacks, becomes 255.
QMKRIP_OWN_ROW(RGBToRGBA, 3, 4, {
  d[0] = s[2];
  d[1] = s[1];
  d[2] = s[0];
  d[3] = 255;
})
QMKRIP_OWN_ROW(RGBToBGRA, 3, 4, {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
  d[3] = 255;
})
QMKRIP_OWN_ROW(RGBToLevel, 3, 1, { d[0] = Level(s[2], s[1], s[0]); })
QMKRIP_OWN_ROW(LabToLevel, 3, 1, { d[0] = s[0]; })
QMKRIP_OWN_ROW(RGB48ToLevel, 6, 1, { d[0] = Level(s[5], s[3], s[1]); })
QMKRIP_OWN_ROW(RGBAToRGB, 4, 3, {
  d[0] = s[2];
  d[1] = s[1];
  d[2] = s[0];
})
QMKRIP_OWN_ROW(RGBAToRGB48, 4, 6, {
  Widen(d, s[2]);
  Widen(d + 2, s[1]);
  Widen(d + 4, s[0]);
})
QMKRIP_OWN_ROW(RGBAToGray16, 4, 2, { Store16(d, Level16(s[0], s[1], s[2])); })
QMKRIP_OWN_ROW(RGBAToLevel, 4, 1, { d[0] = Level(s[0], s[1], s[2]); })
// Bytes 0 and 2 exchanged, on whole pixels so that the loop vectorises.
int SwapRedBlue(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                int32_t width, int32_t height) {
  // The same loop serves RGBA to BGRA and back, since exchanging the two bytes twice restores the
  // pixel.
  return ForEachRow(rs, height, [&](int32_t k) {
    uint8_t* d = RowAt(dst, dstStride, k);
    const uint8_t* s = RowAt(src, srcStride, k);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t v;
      // memcpy reads the pixel without requiring the row to be aligned to four bytes.
      std::memcpy(&v, s + 4 * x, 4);
      // The mask keeps green and alpha in place while the outer two colour bytes trade positions.
      // For example 0xFF302010 becomes 0xFF102030.
      v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(d + 4 * x, &v, 4);
    }
  });
}
// BGRA and three-byte RGB agree in their first three bytes, so this is a straight copy that drops
// alpha.
QMKRIP_OWN_ROW(BGRAToRGB, 4, 3, {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
})
QMKRIP_OWN_ROW(BGRAToRGB48, 4, 6, {
  Widen(d, s[0]);
  Widen(d + 2, s[1]);
  Widen(d + 4, s[2]);
})
QMKRIP_OWN_ROW(BGRAToGray16, 4, 2, { Store16(d, Level16(s[2], s[1], s[0])); })
QMKRIP_OWN_ROW(BGRAToLevel, 4, 1, { d[0] = Level(s[2], s[1], s[0]); })

int BWToLevel(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
              int32_t srcBitOffset, int32_t width, int32_t height) {
  // A set bit writes 255 and a clear bit 0; the source bit offset lets a piece begin in the middle
  // of a byte.
  return ExpandBits<1>(
      rs, dst, dstStride, src, srcStride, srcBitOffset, width, height,
      [](uint8_t* d) { d[0] = 255; }, [](uint8_t* d) { d[0] = 0; });
}

// Set bits are white: no ink in any of the four 16-bit samples.
int BWToCMYK64(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
               int32_t srcBitOffset, int32_t width, int32_t height) {
  // Clear bits get 65535 in all four samples, black included. Filling bytes is enough because both
  // halves of 0 and of 65535 are equal.
  return ExpandBits<8>(
      rs, dst, dstStride, src, srcStride, srcBitOffset, width, height,
      [](uint8_t* d) { std::memset(d, 0, 8); }, [](uint8_t* d) { std::memset(d, 255, 8); });
}

int BWToGray16(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
               int32_t srcBitOffset, int32_t width, int32_t height) {
  return ExpandBits<2>(
      rs, dst, dstStride, src, srcStride, srcBitOffset, width, height,
      [](uint8_t* d) { Store16(d, 65535); }, [](uint8_t* d) { Store16(d, 0); });
}

// ---- The table -----------------------------------------------------------------

enum class Kind : uint8_t {
  kNone,  // no conversion: the piece fails
  kCopy,  // CopyRowsSameType with `bytes`
  kCopyBW,
  // One kernel call on the data pointers and strides of both sides.
  kRow,
  kTwoStep,  // row, then second, through `bytes` per pixel
  kBWSource,
  // The kernel gets the tiles and the piece's position inside them instead of data pointers.
  kTile,
  kIntoFloatRow,  // the destination's float range
  kIntoFloatTile,
  kOutOfFloat,  // the source's float range
  kFloatToFloat,
  kBWToCMYK,
  kToBW,     // a one-bit destination kernel
  kPalToBW,  // ConvertPalettedToBWTile
  kFromPal,  // a paletted source expanded by `fromPal`
  kToPal,    // RGB, RGBA or BGRA into paletted: nearest colour or a dither kernel
  kGrayToPal,
  kPalToPal,
  kBWToPal,
  kChainToPal,  // through RGB by `toPal`
  kRGB48ToPal,
  kGray16ToPal,
};

using PalettedChain = int (*)(_RS*, _RIMAGE*, uint8_t*, int, int, int, int, const uint8_t*, int,
                              int, int);

// A tagged record: `kind` decides which of the pointers RunCell calls, and the others stay null.
// The helpers below fill it by position, so inserting or reordering members here means revising
// their lists of nullptr.
struct Cell {
  // The default makes an unassigned table cell a failing conversion rather than a call through a
  // null pointer.
  Kind kind = Kind::kNone;
  // For kCopy this is the pixel size of both images; for kTwoStep it is the pixel size of the
  // intermediate row between the kernels.
  uint8_t bytes = 0;
  RowKernel row = nullptr;
  RowKernel second = nullptr;
  BWSourceKernel bw = nullptr;
  TileKernel tile = nullptr;
  FloatRowKernel floatRow = nullptr;
  // Serves both directions of the float tile kernels; the kind tells RunCell whether the range
  // comes from the destination or the source.
  FloatTileKernel floatTile = nullptr;
  BWDestKernel toBW = nullptr;
  PalettedRowKernel fromPal = nullptr;
  PalettedChain toPal = nullptr;
};

constexpr Cell Copy(uint8_t bytes) { return Cell{Kind::kCopy, bytes}; }
constexpr Cell Row(RowKernel k) { return Cell{Kind::kRow, 0, k}; }
// `bytes` must match what `a` writes and `b` reads per pixel: 3 when the chain passes through RGB,
// 4 when it passes through CMYK.
constexpr Cell TwoStep(RowKernel a, RowKernel b, uint8_t bytes) {
  return Cell{Kind::kTwoStep, bytes, a, b};
}
constexpr Cell Bits(BWSourceKernel k) { return Cell{Kind::kBWSource, 0, nullptr, nullptr, k}; }
constexpr Cell Tile(TileKernel k) { return Cell{Kind::kTile, 0, nullptr, nullptr, nullptr, k}; }
// The two overloads are told apart by the kernel's signature, so the table can write IntoFloat for
// either and still get the matching kind.
constexpr Cell IntoFloat(FloatRowKernel k) {
  return Cell{Kind::kIntoFloatRow, 0, nullptr, nullptr, nullptr, nullptr, k};
}
constexpr Cell IntoFloat(FloatTileKernel k) {
  return Cell{Kind::kIntoFloatTile, 0, nullptr, nullptr, nullptr, nullptr, nullptr, k};
}
// Shares the `floatTile` slot with the overload above but has a kind of its own, because here the
// range belongs to the source image.
constexpr Cell OutOfFloat(FloatTileKernel k) {
  return Cell{Kind::kOutOfFloat, 0, nullptr, nullptr, nullptr, nullptr, nullptr, k};
}
constexpr Cell Only(Kind kind) { return Cell{kind}; }
// Sets its late member by name, which avoids a long run of nulls that would have to be counted.
constexpr Cell FromPal(PalettedRowKernel k) {
  Cell c{Kind::kFromPal};
  c.fromPal = k;
  return c;
}
constexpr Cell ToBW(BWDestKernel k) {
  Cell c{Kind::kToBW};
  c.toBW = k;
  return c;
}

constexpr Cell ToPal(PalettedChain k) {
  Cell c{Kind::kChainToPal};
  c.toPal = k;
  return c;
}

using Table = std::array<std::array<Cell, kLayoutCount>, kLayoutCount>;

// Fills the table as [source][destination]. Pairs left unassigned keep kNone, for example one-bit
// into float, and their pieces fail.
Table BuildTable() {
  Table t{};
  t[kRGB][kPal] = Only(Kind::kToPal);
  t[kRGBA][kPal] = Only(Kind::kToPal);
  t[kBGRA][kPal] = Only(Kind::kToPal);
  t[kGray][kPal] = Only(Kind::kGrayToPal);
  t[kSpot][kPal] = Only(Kind::kGrayToPal);
  t[kPal][kPal] = Only(Kind::kPalToPal);
  t[kBW][kPal] = Only(Kind::kBWToPal);
  // These three sources have a chain function each, stored in the cell, so one kind covers them
  // all.
  t[kCMYK][kPal] = ToPal(ConvertCMYKToPaletted);
  t[kLab][kPal] = ToPal(ConvertLabToPaletted);
  t[kCMYK64][kPal] = ToPal(ConvertCMYK64ToPaletted);
  t[kRGB48][kPal] = Only(Kind::kRGB48ToPal);
  t[kGray16][kPal] = Only(Kind::kGray16ToPal);
  t[kPal][kBW] = Only(Kind::kPalToBW);
  // Aliases the row already holding the paletted and one-bit cells set above; the assignments
  // below add to it and leave those two alone.
  auto& pal = t[kPal];
  pal[kRGB] = FromPal(ConvertPalettedToRGB);
  pal[kCMYK] = FromPal(ConvertPalettedToCMYK);
  pal[kGray] = FromPal(ConvertPalettedToGray);
  pal[kSpot] = FromPal(ConvertPalettedToGray);
  pal[kLab] = FromPal(ConvertPalettedToLab);
  pal[kRGB48] = FromPal(ConvertPalettedToRGB48);
  pal[kCMYK64] = FromPal(ConvertPalettedToCMYK64);
  pal[kGray16] = FromPal(ConvertPalettedToGray16);
  pal[kRGBA] = FromPal(ConvertPalettedToRGBA);
  pal[kBGRA] = FromPal(ConvertPalettedToBGRA);
  t[kPal][kFloat] = Cell{};

  auto& rgb = t[kRGB];
  rgb[kBW] = ToBW(ConvertRGBToBW);
  // The number is bytes per pixel, so equal layouts are copied by size without any colour work.
  rgb[kRGB] = Copy(3);
  rgb[kCMYK] = Row(ConvertRGBToCMYK);
  rgb[kGray] = Row(ConvertRGBToGray);
  rgb[kLab] = Row(ConvertRGBToLab);
  rgb[kRGB48] = Row(ConvertRGBToRGB48);
  rgb[kCMYK64] = Row(ConvertRGBToCMYK64);
  rgb[kGray16] = Row(ConvertRGBToGray16);
  rgb[kFloat] = IntoFloat(ConvertRGBToFloat);
  rgb[kRGBA] = Row(RGBToRGBA);
  rgb[kSpot] = Row(RGBToLevel);
  rgb[kBGRA] = Row(RGBToBGRA);

  auto& cmyk = t[kCMYK];
  cmyk[kBW] = ToBW(ConvertCMYKToBW);
  cmyk[kRGB] = Row(ConvertCMYKToRGB);
  cmyk[kCMYK] = Copy(4);
  cmyk[kGray] = Row(ConvertCMYKToGray);
  cmyk[kLab] = Row(ConvertCMYKToLab);
  // No direct kernel is used here: the first one writes 8-bit RGB, 3 bytes per pixel, and the
  // second widens that to RGB48.
  cmyk[kRGB48] = TwoStep(ConvertCMYKToRGB, ConvertRGBToRGB48, 3);
  cmyk[kCMYK64] = Row(ConvertCMYKToCMYK64);
  cmyk[kGray16] = TwoStep(ConvertCMYKToRGB, ConvertRGBToGray16, 3);
  cmyk[kFloat] = IntoFloat(ConvertCMYKToFloat);
  cmyk[kRGBA] = Row(ConvertCMYKToRGBA);
  cmyk[kSpot] = Row(ConvertCMYKToSpot);
  cmyk[kBGRA] = Row(ConvertCMYKToBGRA);

  // Gray into spot or soft mask is a copy of the fast blit, not a cell.
  auto& gray = t[kGray];
  gray[kBW] = ToBW(ConvertGrayToBW);
  gray[kRGB] = Row(ConvertGrayToRGB);
  gray[kCMYK] = Row(ConvertGrayToCMYK);
  gray[kGray] = Copy(1);
  gray[kLab] = Row(ConvertGrayToLab);
  gray[kRGB48] = Tile(ConvertGrayToRGB48);
  gray[kCMYK64] = Row(ConvertGrayToCMYK64);
  gray[kGray16] = Row(ConvertGrayToGray16);
  gray[kFloat] = IntoFloat(ConvertGrayToFloat);
  gray[kRGBA] = Tile(ConvertGrayToRGBA);
  gray[kBGRA] = Tile(ConvertGrayToBGRA);

  auto& spot = t[kSpot];
  // Thresholding treats a spot plate like gray, whereas the RGB and CMYK cells below use spot
  // kernels.
  spot[kBW] = ToBW(ConvertGrayToBW);
  spot[kRGB] = Row(ConvertSpotToRGB);
  spot[kCMYK] = Row(ConvertSpotToCMYK);
  spot[kGray] = Copy(1);
  spot[kSpot] = Copy(1);
  spot[kLab] = TwoStep(ConvertSpotToRGB, ConvertRGBToLab, 3);
  spot[kRGB48] = Tile(ConvertSpotToRGB48);
  spot[kCMYK64] = TwoStep(ConvertGrayToCMYK, ConvertCMYKToCMYK64, 4);
  spot[kGray16] = Row(ConvertGrayToGray16);
  spot[kFloat] = IntoFloat(ConvertGrayToFloat);
  spot[kRGBA] = Row(ConvertSpotToRGBA);
  spot[kBGRA] = Row(ConvertSpotToRGBA);

  auto& bw = t[kBW];
  bw[kRGB] = Bits(ConvertBWToRGB);
  bw[kCMYK] = Only(Kind::kBWToCMYK);
  bw[kGray] = Bits(BWToLevel);
  bw[kSpot] = Bits(BWToLevel);
  bw[kBW] = Only(Kind::kCopyBW);
  bw[kLab] = Bits(ConvertBWToLab);
  bw[kRGB48] = Bits(ConvertBWToRGB48);
  bw[kCMYK64] = Bits(BWToCMYK64);
  bw[kGray16] = Bits(BWToGray16);
  bw[kRGBA] = Bits(ConvertBWToRGBA);
  // Red and blue are equal in black and in white, so one kernel serves both byte orders.
  bw[kBGRA] = Bits(ConvertBWToRGBA);

  auto& lab = t[kLab];
  lab[kBW] = ToBW(ConvertLabToBW);
  lab[kRGB] = Row(ConvertLabToRGB);
  lab[kCMYK] = Row(ConvertLabToCMYK);
  lab[kGray] = Row(ConvertLabToGray);
  lab[kLab] = Copy(3);
  lab[kRGB48] = TwoStep(ConvertLabToRGB, ConvertRGBToRGB48, 3);
  lab[kCMYK64] = TwoStep(ConvertLabToRGB, ConvertRGBToCMYK64, 3);
  lab[kGray16] = TwoStep(ConvertLabToRGB, ConvertRGBToGray16, 3);
  lab[kFloat] = IntoFloat(ConvertLabToFloat);
  lab[kRGBA] = Row(ConvertLabToRGBA);
  // Takes the first Lab byte, the lightness, directly as the level, without a colour conversion.
  lab[kSpot] = Row(LabToLevel);
  lab[kBGRA] = Row(ConvertLabToBGRA);

  auto& rgb48 = t[kRGB48];
  rgb48[kBW] = ToBW(ConvertRGB48ToBW);
  rgb48[kRGB] = Row(ConvertRGB48ToRGB);
  rgb48[kCMYK] = Row(ConvertRGB48ToCMYK);
  rgb48[kGray] = Row(ConvertRGB48ToGray);
  rgb48[kLab] = TwoStep(ConvertRGB48ToRGB, ConvertRGBToLab, 3);
  rgb48[kRGB48] = Copy(6);
  // The intermediate is 8-bit CMYK, 4 bytes per pixel, so the 16-bit result carries no more than
  // 8-bit precision.
  rgb48[kCMYK64] = TwoStep(ConvertRGB48ToCMYK, ConvertCMYKToCMYK64, 4);
  rgb48[kGray16] = Tile(ConvertRGB48ToGray16);
  rgb48[kFloat] = IntoFloat(ConvertRGB48ToFloat);
  rgb48[kRGBA] = Row(ConvertRGB48ToRGBA);
  rgb48[kSpot] = Row(RGB48ToLevel);
  rgb48[kBGRA] = Row(ConvertRGB48ToBGRA);

  auto& cmyk64 = t[kCMYK64];
  cmyk64[kBW] = ToBW(ConvertCMYK64ToBW);
  cmyk64[kRGB] = Row(ConvertCMYK64ToRGB);
  cmyk64[kCMYK] = Row(ConvertCMYK64ToCMYK);
  // Most CMYK64 cells first narrow to 8-bit CMYK and reuse its kernels, while the RGB48 and gray16
  // cells go through 8-bit RGB.
  cmyk64[kGray] = TwoStep(ConvertCMYK64ToCMYK, ConvertCMYKToGray, 4);
  cmyk64[kLab] = TwoStep(ConvertCMYK64ToCMYK, ConvertCMYKToLab, 4);
  cmyk64[kRGB48] = TwoStep(ConvertCMYK64ToRGB, ConvertRGBToRGB48, 3);
  cmyk64[kCMYK64] = Copy(8);
  cmyk64[kGray16] = TwoStep(ConvertCMYK64ToRGB, ConvertRGBToGray16, 3);
  cmyk64[kRGBA] = TwoStep(ConvertCMYK64ToCMYK, ConvertCMYKToRGBA, 4);
  cmyk64[kSpot] = TwoStep(ConvertCMYK64ToCMYK, ConvertCMYKToSpot, 4);
  cmyk64[kBGRA] = TwoStep(ConvertCMYK64ToCMYK, ConvertCMYKToBGRA, 4);

  auto& gray16 = t[kGray16];
  gray16[kBW] = ToBW(ConvertGray16ToBW);
  gray16[kRGB] = Row(ConvertGray16ToRGB);
  gray16[kCMYK] = Row(ConvertGray16ToCMYK);
  gray16[kGray] = Row(ConvertGray16ToGray);
  gray16[kSpot] = Row(ConvertGray16ToGray);
  gray16[kLab] = Row(ConvertGray16ToLab);
  gray16[kRGB48] = Tile(ConvertGray16ToRGB48);
  gray16[kCMYK64] = TwoStep(ConvertGray16ToCMYK, ConvertCMYKToCMYK64, 4);
  gray16[kGray16] = Copy(2);
  gray16[kFloat] = IntoFloat(ConvertGray16ToFloat);
  gray16[kRGBA] = Row(ConvertGray16ToRGBA);
  gray16[kBGRA] = Row(ConvertGray16ToBGRA);

  // Float sources convert only into gray levels and floats.
  auto& flt = t[kFloat];
  // Clears the row so that the four cells set next are all a float source can do; any other
  // destination fails the piece.
  for (Cell& c : flt) c = Cell{};
  flt[kGray] = OutOfFloat(ConvertFloatToGray);
  flt[kSpot] = OutOfFloat(ConvertFloatToGray);
  flt[kGray16] = OutOfFloat(ConvertFloatToGray16);
  flt[kFloat] = Only(Kind::kFloatToFloat);

  auto& rgba = t[kRGBA];
  rgba[kBW] = ToBW(ConvertRGBAToBW);
  rgba[kRGB] = Row(RGBAToRGB);
  rgba[kCMYK] = Row(ConvertRGBAToCMYK);
  rgba[kGray] = Row(ConvertRGBAToGray);
  rgba[kLab] = Row(ConvertRGBAToLab);
  rgba[kRGB48] = Row(RGBAToRGB48);
  rgba[kCMYK64] = TwoStep(ConvertRGBAToCMYK, ConvertCMYKToCMYK64, 4);
  rgba[kGray16] = Row(RGBAToGray16);
  rgba[kFloat] = IntoFloat(ConvertRGBAToFloat);
  rgba[kRGBA] = Copy(4);
  rgba[kSpot] = Row(RGBAToLevel);
  // The BGRA row uses this same function for the opposite direction.
  rgba[kBGRA] = Row(SwapRedBlue);

  auto& bgra = t[kBGRA];
  bgra[kBW] = ToBW(ConvertBGRAToBW);
  bgra[kRGB] = Row(BGRAToRGB);
  bgra[kCMYK] = Row(ConvertBGRAToCMYK);
  bgra[kGray] = Row(ConvertBGRAToGray);
  bgra[kLab] = Row(ConvertBGRAToLab);
  bgra[kRGB48] = Row(BGRAToRGB48);
  bgra[kCMYK64] = TwoStep(ConvertBGRAToCMYK, ConvertCMYKToCMYK64, 4);
  bgra[kGray16] = Row(BGRAToGray16);
  bgra[kFloat] = IntoFloat(ConvertBGRAToFloat);
  bgra[kRGBA] = Row(SwapRedBlue);
  bgra[kSpot] = Row(BGRAToLevel);
  bgra[kBGRA] = Copy(4);
  return t;
}

const Table& DispatchTable() {
  // Built on the first call. Initialisation of a local static is thread-safe, so pieces running at
  // the same time can share it, and it is const from then on.
  static const Table table = BuildTable();
  return table;
}

// One image's side of a piece.
struct Side {
  // The pointers are borrowed from the parser and its callback info for the duration of the
  // callback; nothing here frees them.
  _RIMAGE* image = nullptr;
  uint8_t* data = nullptr;
  // Position of the first pixel within the byte at `data`, for depths below 8 bits.
  uint32_t bitOffset = 0;
  uint32_t bytesPerLine = 0;
  WVMTileRef* tile = nullptr;
  // Image coordinates of the piece. Kernels that place a dither pattern need these, while tile
  // kernels use the tile-relative values below.
  int32_t x = 0, y = 0;

  int32_t stride() const { return static_cast<int32_t>(bytesPerLine); }
  // The piece's position inside its tile.
  int32_t tileX() const { return x - tile->rect.left; }
  // Rows count upward from the tile's bottom edge: a piece at y 260 in a tile whose bottom is 256
  // starts at tile row 4.
  int32_t tileRow() const { return y - tile->rect.bottom; }
};

// Collects everything the kernels may need, and stops at the first call that fails or yields a
// null image, data or tile. The caller must not use a side after false, since it may be half
// filled.
bool ReadSide(IRIPTileParser* parser, IRIPTileParserCallbackInfo* info, uint32_t i, Side* side) {
  return parser->GetImage(i, &side->image) == S_OK && side->image &&
         info->GetData(i, &side->data) == S_OK && side->data &&
         info->GetBitOffset(i, &side->bitOffset) == S_OK &&
         info->GetBytesPerLine(i, &side->bytesPerLine) == S_OK &&
         info->GetTile(i, &side->tile) == S_OK && side->tile && info->GetX(i, &side->x) == S_OK &&
         info->GetY(i, &side->y) == S_OK;
}

// Black and white into CMYK: the colour system's CMYK of RGB black and white.
int ConvertBWPieceToCMYK(_RS* rs, const Side& d, const Side& s, int32_t w, int32_t h) {
  // Two CMYK pixels: black in bytes 0 to 3, white in bytes 4 to 7.
  uint8_t cmyk[8];
  {
    // The inner block ends the life of the context and the converter before the pixel loop starts.
    const ColorSystem::ColorContext context(ContextOf(rs));
    const ColorSystem::ColorConverter converter(context);
    static constexpr uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};
    // Converting just the two possible colours once per piece spares a colour conversion for every
    // pixel.
    if (!converter.ConvertRasterLines(kBlackWhite, CLR_COLORSPEC::kTypeRGB, 0, cmyk,
                                      CLR_COLORSPEC::kTypeCMYK255, 0, 2, 1)) {
      return 0;
    }
  }
  // Packs four bytes with the first in the lowest position: 0, 0, 0, 255 becomes 0xFF000000. On a
  // little-endian machine, storing the word puts the bytes back in C, M, Y, K order.
  auto word = [&](int at) {
    return uint32_t{cmyk[at]} | uint32_t{cmyk[at + 1]} << 8 | uint32_t{cmyk[at + 2]} << 16 |
           uint32_t{cmyk[at + 3]} << 24;
  };
  // The source bit offset goes along because the piece may begin inside a byte; black is passed
  // first and white second.
  return ConvertPal1ToCMYK(rs, d.data, d.stride(), static_cast<int32_t>(s.bitOffset), s.data,
                           s.stride(), w, h, word(0), word(4));
}

// Paletted into paletted. A one-bit type-10 destination is not dithered
// with render type 3: the piece converts with render type 1, put back after.
int ConvertPalettedPiece(_RS* rs, const Side& d, const Side& s, int32_t w, int32_t h) {
  // The test covers type 10 alone, so a one-bit destination of type 16 keeps the ordered render
  // type. A null render state is left untouched.
  const bool plain = rs && rs->renderType == R_RENDER_ORDERED && d.image->type == R_IMG_PALETTED &&
                     d.image->bitsPerPlane == 1;
  // The change is made in `rs` itself because the tile function takes no render type argument.
  if (plain) rs->renderType = R_RENDER_NONE;
  const int ok = ConvertPalettedToPalettedTile(rs, w, h, d.image, d.tile, d.tileX(), d.tileRow(),
                                               s.image, s.tile, s.tileX(), s.tileRow());
  // The flag guarantees that the old value was R_RENDER_ORDERED, so it can be restored without
  // having been saved.
  if (plain) rs->renderType = R_RENDER_ORDERED;
  return ok;
}

// RGB48 into paletted through an RGB block and the dithered RGB entry, or
// gray16 through a gray block and the gray rows (nearest colour).
int ConvertThroughBlock(_RS* rs, const Side& d, const Side& s, int32_t w, int32_t h, bool rgb) {
  // Rounds a row up to a multiple of 4 bytes. With w = 5, RGB needs 15 bytes and (6 * 3) & ~3
  // gives 16; gray needs 5 and gets 8.
  const int64_t stride =
      rgb ? ((int64_t{w} + 1) * 3) & ~int64_t{3} : (int64_t{w} + 3) & ~int64_t{3};
  // The stride is computed in 64 bits and checked here, before it is narrowed for the kernels. A
  // destination without a palette fails as well.
  if (stride > INT32_MAX || !d.image->palette) return 0;
  // A height of zero or less counts as zero rows, so the cast cannot turn a negative number into a
  // huge size.
  const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(h > 0 ? h : 0);
  // At least one byte is requested, and a failed allocation gives null, which the next line turns
  // into a failed piece.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[bytes ? bytes : 1]);
  if (!block) return 0;
  const auto step = static_cast<int32_t>(stride);
  if (rgb) {
    // The second step runs only if the first succeeded, so an incomplete block is not carried into
    // the destination. The image position goes along for the dithering.
    return ConvertRGB48ToRGB(rs, block.get(), step, s.data, s.stride(), w, h) &&
           ConvertRGBToPalettedDithered(rs, d.image, d.data, d.stride(), d.x, d.y,
                                        static_cast<int>(d.bitOffset), block.get(), step, w, h);
  }
  // The gray rows take neither the image nor a position, just palette, depth and bit offset, as no
  // dither pattern has to be placed.
  return ConvertGray16ToGray(rs, block.get(), step, s.data, s.stride(), w, h) &&
         ConvertGrayToPaletted(rs, d.data, 0, d.stride(), d.image->palette,
                               static_cast<int>(d.bitOffset), d.image->bitsPerPlane, block.get(),
                               step, w, h);
}

// Calls the one function the cell's kind selects and passes on its result: nonzero for success, 0
// for failure, the reverse of the callback's convention.
int RunCell(const Cell& cell, _RS* rs, const Side& d, const Side& s, int32_t w, int32_t h) {
  switch (cell.kind) {
    case Kind::kNone: return 0;
    case Kind::kCopy:
      return CopyRowsSameType(rs, d.data, d.stride(), s.data, s.stride(), w, h, cell.bytes);
    case Kind::kCopyBW:
      // Both bit offsets are passed, since the two pieces may begin at different bits of their
      // bytes.
      return CopyBWRows(rs, d.data, d.stride(), static_cast<int32_t>(d.bitOffset), s.data,
                        s.stride(), static_cast<int32_t>(s.bitOffset), w, h);
    case Kind::kRow: return cell.row(rs, d.data, d.stride(), s.data, s.stride(), w, h);
    case Kind::kTwoStep:
      // The first kernel's output passes through an intermediate of `bytes` per pixel before the
      // second one runs.
      return ConvertRowsTwoStep(rs, d.data, d.stride(), s.data, s.stride(), w, h, cell.row,
                                cell.second, cell.bytes);
    case Kind::kBWSource:
      return cell.bw(rs, d.data, d.stride(), s.data, s.stride(), static_cast<int32_t>(s.bitOffset),
                     w, h);
    case Kind::kTile:
      return cell.tile(rs, d.tile, d.tileX(), d.tileRow(), s.tile, s.tileX(), s.tileRow(), w, h);
    case Kind::kIntoFloatRow:
      // The range comes from the destination, because that is the image holding floats.
      return cell.floatRow(rs, d.data, d.stride(), s.data, s.stride(), w, h, d.image->minFloat,
                           d.image->maxFloat);
    case Kind::kIntoFloatTile:
      return cell.floatTile(rs, d.tile, d.tileX(), d.tileRow(), s.tile, s.tileX(), s.tileRow(), w,
                            h, d.image->minFloat, d.image->maxFloat);
    case Kind::kOutOfFloat:
      // Same kernel slot as the case above, but with the source's range.
      return cell.floatTile(rs, d.tile, d.tileX(), d.tileRow(), s.tile, s.tileX(), s.tileRow(), w,
                            h, s.image->minFloat, s.image->maxFloat);
    case Kind::kFloatToFloat:
      // Both ranges are needed here, the destination's first and then the source's.
      return ConvertFloatToFloat(rs, d.tile, d.tileX(), d.tileRow(), s.tile, s.tileX(), s.tileRow(),
                                 w, h, d.image->minFloat, d.image->maxFloat, s.image->minFloat,
                                 s.image->maxFloat);
    case Kind::kBWToCMYK: return ConvertBWPieceToCMYK(rs, d, s, w, h);
    case Kind::kToBW:
      // One-bit tiles start on whole bytes, so the bit offset of the piece is
      // that of its absolute x; the kernels anchor their screens on (x, y).
      if ((static_cast<uint32_t>(d.x) & 7) != d.bitOffset) return 0;
      // The kernel gets no bit offset and has to rely on x, hence the test above. A piece at x =
      // 13 has 13 & 7 = 5, so its data must start at bit 5 or the piece fails.
      return cell.toBW(rs, d.data, d.stride(), d.x, d.y, s.data, s.stride(), w, h);
    case Kind::kFromPal:
      // The source image is passed along with its pixels because the indices mean nothing without
      // its palette.
      return cell.fromPal(rs, d.data, d.stride(), s.image, s.data, s.stride(),
                          static_cast<int32_t>(s.bitOffset), w, h);
    case Kind::kPalToBW:
      return ConvertPalettedToBWTile(rs, w, h, d.tile, d.tileX(), d.tileRow(), s.image, s.tile,
                                     s.tileX(), s.tileRow());
    case Kind::kToPal:
      // The source type tells the shared function which of RGB, RGBA and BGRA the bytes are.
      return ConvertToPalettedPiece(rs, d.image, d.data, d.stride(), static_cast<int>(d.bitOffset),
                                    d.x, d.y, s.data, s.stride(), w, h,
                                    static_cast<int>(s.image->type));
    case Kind::kGrayToPal:
      return ConvertGrayToPalettedTile(rs, w, h, d.image, d.tile, d.tileX(), d.tileRow(), s.tile,
                                       s.tileX(), s.tileRow());
    case Kind::kPalToPal: return ConvertPalettedPiece(rs, d, s, w, h);
    case Kind::kBWToPal:
      return ConvertBWToPaletted(rs, d.image, d.data, d.stride(), d.x, d.y,
                                 static_cast<int>(d.bitOffset), s.data, s.stride(),
                                 static_cast<int>(s.bitOffset), w, h);
    case Kind::kChainToPal:
      return cell.toPal(rs, d.image, d.data, d.stride(), d.x, d.y, static_cast<int>(d.bitOffset),
                        s.data, s.stride(), w, h);
    // The last argument chooses the intermediate: true for an RGB block with dithering, false for
    // a gray block with nearest colours.
    case Kind::kRGB48ToPal: return ConvertThroughBlock(rs, d, s, w, h, true);
    case Kind::kGray16ToPal: return ConvertThroughBlock(rs, d, s, w, h, false);
  }
  // Reached if `kind` holds a value outside the enumeration; the piece then fails.
  return 0;
}

// Gathers both sides, finds the cell for the pair of layouts and runs it. Gives 0 on success and 1
// on failure, as the callback must.
int ConvertPiece(IRIPTileParser* parser, IRIPTileParserCallbackInfo* info) {
  if (!parser || !info) return 1;
  Side dst, src;
  _RS* rs = nullptr;
  uint32_t width = 0, height = 0;
  // Image 0 is the destination and image 1 the source; exchanging them would reverse the
  // conversion. Sizes above INT32_MAX are refused because the kernels take signed 32-bit values.
  if (!ReadSide(parser, info, 0, &dst) || !ReadSide(parser, info, 1, &src) ||
      info->GetRenderState(&rs) != S_OK || info->GetWidth(&width) != S_OK ||
      info->GetHeight(&height) != S_OK || width > INT32_MAX || height > INT32_MAX) {
    return 1;
  }
  const Layout from = LayoutOf(src.image->type);
  const Layout to = LayoutOf(dst.image->type);
  // Has to come before the table lookup, since kNoLayout equals the table's dimension and would
  // index past its end.
  if (from == kNoLayout || to == kNoLayout) return 1;
  const Cell& cell = DispatchTable()[from][to];
  // Turns the kernels' nonzero success into the callback's 0.
  return RunCell(cell, rs, dst, src, static_cast<int32_t>(width), static_cast<int32_t>(height)) ? 0
                                                                                                : 1;
}

}  // namespace

int ConvertTileCallback(IRIPTileParser* parser, IRIPTileParserCallbackInfo* info) {
  // A worker task must not end the process: whatever the colour system or an
  // allocation throws fails the piece.
  try {
    return ConvertPiece(parser, info);
  } catch (...) { return 1; }
}
