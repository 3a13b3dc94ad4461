// What the pixels of every image type look like: one table, indexed by the
// image type, that every routine asks instead of switching over types.
//
// The table answers for the stored image types, the creation aliases 8 and 9
// and the soft mask (99); the colour-mapping groups (2, 4, 7, 18) and unknown
// codes get the invalid entry, whose `valid` is false and whose every size is 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/codec/pixel_layout.h"
#include "qmkrip/image.h"

class CLR_COLORSPEC;

// The row formats of the cross-type row converters, indices of their matrix.
enum class RowFormat : int8_t {
  kNone = -1,  // no converter reads or writes this type
  kRGB24 = 0,
  kGray8 = 1,  // also spot plates and soft masks
  kCMYK32 = 2,
  kOneBit = 3,
  kPaletted = 4,  // 8-bit indices only
  kLab24 = 5,
  kRGB48 = 6,
  kGray16 = 7,
  kCMYK64 = 8,
  kRGBA32 = 9,
  kBGRA32 = 10,
};
constexpr int kRowFormatCount = 11;

// The fixed tile layout of an image type: every tile fits in 65536 bytes.
struct TileLayout {
  int32_t width;          // pixels
  int32_t height;         // pixels
  uint32_t bytesPerLine;  // bytes of one tile row
};

// Largest pixel of any type, in bytes.
constexpr int kMaxPixelBytes = 8;

struct PixelFormat {
  uint32_t type;          // R_IMG_ENUM; 0 in the invalid entry
  bool valid;             // a type the table knows
  uint8_t bitsPerPixel;   // bits of one pixel; type 10 images may have fewer (BitsPerPixel(image))
  uint8_t bytesPerPixel;  // whole bytes of one pixel; 0 below 8 bits
  uint8_t channels;       // values per pixel, alpha included
  uint8_t channelBits;    // bits of one value: 1, 4, 8, 16 or 32
  uint8_t creationBits;   // bits of an image made by type alone; 0 when the type needs more
  bool sixteenBit;        // values are little-endian 16-bit words (12, 13, 14)
  bool isFloat;           // one float value, read through the image's float range (15)
  bool paletted;          // values are palette indices (10 and the creation aliases 8, 9)
  bool creationAlias;     // asks for a paletted image at creation (8, 9)
  bool oneBit;            // one bit per pixel, most significant first, set = white (6)
  bool coverage;          // one 8-bit value usable as coverage: gray, spot plate, soft mask
  bool alpha;             // the last byte is alpha (17, 20)
  bool cmyk;              // values are inks (3, 13)
  uint16_t colorType;     // CLR_COLORSPEC colour type the pixels carry; 0 for none
  RowFormat rowFormat;    // of the row converters
  codec::PixelLayout layout;  // how the codec sees the pixels
  TileLayout tile;            // tile size of a tiled image of this type
  // Solid tiles are expanded before use: the fills, the blits and the codec
  // never write or read one colour for a whole tile of this type (13).
  bool expandsSolid;
};

namespace pixel_format_detail {

constexpr size_t kTableSize = 100;  // codes 0..99

constexpr PixelFormat kInvalid{0,
                               false,
                               0,
                               0,
                               0,
                               0,
                               0,
                               false,
                               false,
                               false,
                               false,
                               false,
                               false,
                               false,
                               false,
                               0,
                               RowFormat::kNone,
                               {codec::PixelLayout::kStored, false, 0},
                               {0, 0, 0},
                               false};

// One entry: bits, bytes, channels, channel bits, creation bits, kind flags,
// colour type, row format, codec layout, tile layout.
struct Kinds {
  bool sixteenBit = false, isFloat = false, paletted = false, creationAlias = false, oneBit = false,
       coverage = false, alpha = false, cmyk = false;
};

constexpr PixelFormat Entry(uint32_t type, uint8_t bits, uint8_t bytes, uint8_t channels,
                            uint8_t channelBits, uint8_t creationBits, Kinds k, uint16_t colorType,
                            RowFormat row, codec::PixelLayout layout, TileLayout tile) {
  return PixelFormat{type,
                     true,
                     bits,
                     bytes,
                     channels,
                     channelBits,
                     creationBits,
                     k.sixteenBit,
                     k.isFloat,
                     k.paletted,
                     k.creationAlias,
                     k.oneBit,
                     k.coverage,
                     k.alpha,
                     k.cmyk,
                     colorType,
                     row,
                     layout,
                     tile,
                     type == R_IMG_CMYK64};
}

constexpr codec::PixelLayout Pixels(uint8_t stride, bool words = false) {
  return {codec::PixelLayout::kPixels, words, stride};
}
constexpr codec::PixelLayout Plain(uint8_t stride) {
  return {codec::PixelLayout::kPlain, false, stride};
}
constexpr codec::PixelLayout Stored() { return {codec::PixelLayout::kStored, false, 0}; }

constexpr TileLayout kTile8{256, 256, 256};
constexpr TileLayout kTile32{128, 128, 512};  // also every type without a layout of its own

// Colour types (CLR_COLORSPEC::kType*), spelled here so that the table needs
// no colour header.
constexpr uint16_t kClrCMYK255 = 3, kClrRGB = 5, kClrBW = 8, kClrGray = 9, kClrIndex = 13,
                   kClrLab255 = 18, kClrRGB48 = 23, kClrGray16 = 24, kClrRGBA = 29, kClrBGRA = 30,
                   kClrCMYK64 = 1013;

constexpr PixelFormat kEntries[] = {
    Entry(R_IMG_RGB24, 24, 3, 3, 8, 24, {}, kClrRGB, RowFormat::kRGB24, Pixels(3), {144, 151, 432}),
    Entry(R_IMG_CMYK32, 32, 4, 4, 8, 32, {.cmyk = true}, kClrCMYK255, RowFormat::kCMYK32, Pixels(4),
          kTile32),
    Entry(R_IMG_GRAY8, 8, 1, 1, 8, 8, {.coverage = true}, kClrGray, RowFormat::kGray8, Pixels(1),
          kTile8),
    Entry(R_IMG_BW1, 1, 0, 1, 1, 1, {.oneBit = true}, kClrBW, RowFormat::kOneBit, Plain(0),
          {768, 682, 96}),
    // The creation aliases are never the type of an image; they answer as
    // the paletted image they ask for, without the tile layout of one.
    Entry(R_IMG_SYSPAL8, 8, 1, 1, 8, 0, {.paletted = true, .creationAlias = true}, 0,
          RowFormat::kNone, Stored(), kTile32),
    Entry(R_IMG_PAL16_4, 4, 0, 1, 4, 0, {.paletted = true, .creationAlias = true}, 0,
          RowFormat::kNone, Stored(), kTile32),
    Entry(R_IMG_PALETTED, 8, 1, 1, 8, 0, {.paletted = true}, kClrIndex, RowFormat::kPaletted,
          Plain(1), kTile8),
    Entry(R_IMG_LAB24, 24, 3, 3, 8, 24, {}, kClrLab255, RowFormat::kLab24, Pixels(3),
          {144, 151, 432}),
    Entry(R_IMG_RGB48, 48, 6, 3, 16, 48, {.sixteenBit = true}, kClrRGB48, RowFormat::kRGB48,
          Pixels(3, true), {104, 105, 624}),
    Entry(R_IMG_CMYK64, 64, 8, 4, 16, 64, {.sixteenBit = true, .cmyk = true}, kClrCMYK64,
          RowFormat::kCMYK64, Pixels(4, true), {90, 91, 720}),
    Entry(R_IMG_GRAY16, 16, 2, 1, 16, 16, {.sixteenBit = true}, kClrGray16, RowFormat::kGray16,
          Pixels(1, true), {180, 182, 360}),
    Entry(R_IMG_FLOAT32, 32, 4, 1, 32, 32, {.isFloat = true}, 0, RowFormat::kNone, Stored(),
          kTile32),
    // Gray levels under a palette the image does not own; made only from a model.
    Entry(R_IMG_GRAYPAL8, 8, 1, 1, 8, 0, {}, 0, RowFormat::kNone, Stored(), kTile8),
    Entry(R_IMG_RGBA32, 32, 4, 4, 8, 32, {.alpha = true}, kClrRGBA, RowFormat::kRGBA32, Pixels(4),
          kTile32),
    Entry(R_IMG_SPOT8, 8, 1, 1, 8, 8, {.coverage = true}, kClrGray, RowFormat::kGray8, Pixels(1),
          kTile8),
    Entry(R_IMG_BGRA32, 32, 4, 4, 8, 32, {.alpha = true}, kClrBGRA, RowFormat::kBGRA32, Pixels(4),
          kTile32),
    Entry(R_IMG_SOFTMASK, 8, 1, 1, 8, 8, {.coverage = true}, kClrGray, RowFormat::kGray8, Pixels(1),
          kTile8),
};

constexpr std::array<PixelFormat, kTableSize> BuildTable() {
  std::array<PixelFormat, kTableSize> table{};
  for (PixelFormat& f : table) f = kInvalid;
  for (const PixelFormat& e : kEntries) table[e.type] = e;
  return table;
}

inline constexpr std::array<PixelFormat, kTableSize> kTable = BuildTable();

}  // namespace pixel_format_detail

// Every image type of R_IMG_ENUM that is a pixel format (the colour-mapping
// groups 2, 4, 7 and 18 are not).
inline constexpr uint32_t kPixelFormatTypes[] = {
    R_IMG_RGB24,    R_IMG_CMYK32, R_IMG_GRAY8, R_IMG_BW1,    R_IMG_SYSPAL8,  R_IMG_PAL16_4,
    R_IMG_PALETTED, R_IMG_LAB24,  R_IMG_RGB48, R_IMG_CMYK64, R_IMG_GRAY16,   R_IMG_FLOAT32,
    R_IMG_GRAYPAL8, R_IMG_RGBA32, R_IMG_SPOT8, R_IMG_BGRA32, R_IMG_SOFTMASK,
};

// The entry of `type`; the invalid entry for a code the table does not know.
constexpr const PixelFormat& FormatOf(uint32_t type) {
  return type < pixel_format_detail::kTableSize ? pixel_format_detail::kTable[type]
                                                : pixel_format_detail::kInvalid;
}

// The entry of an image's type; the invalid entry for a null image.
constexpr const PixelFormat& FormatOf(const _RIMAGE* image) {
  return image ? FormatOf(image->type) : pixel_format_detail::kInvalid;
}

namespace pixel_format_detail {
constexpr bool CoversEveryType() {
  size_t valid = 0;
  for (const PixelFormat& f : kTable) valid += f.valid ? 1 : 0;
  if (valid != std::size(kPixelFormatTypes)) return false;
  for (uint32_t type : kPixelFormatTypes) {
    const PixelFormat& f = FormatOf(type);
    if (!f.valid || f.type != type || f.bitsPerPixel == 0 || f.tile.width <= 0) return false;
    // A tile row holds the tile's pixels and every tile fits in 65536 bytes.
    if (uint64_t{f.tile.bytesPerLine} * 8 < uint64_t{f.bitsPerPixel} * uint32_t(f.tile.width) ||
        uint64_t{f.tile.bytesPerLine} * uint32_t(f.tile.height) > 65536) {
      return false;
    }
    if (f.bytesPerPixel * 8 != (f.bitsPerPixel >= 8 ? f.bitsPerPixel : 0)) return false;
  }
  for (uint32_t group : {2u, 4u, 7u, 18u}) {
    if (FormatOf(group).valid) return false;
  }
  return true;
}
static_assert(CoversEveryType(), "the pixel-format table must cover every image type");
}  // namespace pixel_format_detail

// Bits of one pixel of the image as its header gives them (planes x bits per
// plane: 1, 4 or 8 for paletted images); 0 for a null image or a header whose
// product is not a depth of 1 to 64 bits.
constexpr int BitsPerPixel(const _RIMAGE* image) {
  if (!image) return 0;
  const int64_t bits = int64_t{image->planes} * image->bitsPerPlane;
  return bits >= 1 && bits <= 64 ? static_cast<int>(bits) : 0;
}

// Bytes of a row of `width` pixels of `bits` bits each, padded to whole
// 32-bit words: the row layout of host bitmaps (DIBs, display bands).
constexpr int64_t PaddedRowBytes(int64_t width, int64_t bits) {
  return (((width * bits + 7) >> 3) + 3) & ~int64_t{3};
}

// Whether the image holds one 8-bit value per pixel that can stand for
// coverage (a soft mask or an alpha image): gray, spot plate or soft mask at
// 8 bits and one plane.
constexpr bool IsCoverageImage(const _RIMAGE* image) {
  return image && FormatOf(image->type).coverage && image->bitsPerPlane == 8 && image->planes == 1;
}

// ---------------------------------------------------------------------------
// One pixel's bytes and its colour.

// The bytes of one pixel holding `colour`, which is already in the image
// type's colour form (see RIPConvertColorForImage): the colour's stored bytes
// in pixel order for the byte formats (an index colour on a gray type gives
// its low byte); for 1- and 4-bit formats one byte holding the value in each
// of its pixels (bit 0 of the index or a nonzero one-bit value set in every
// bit, the index's low nibble in both nibbles); for float pixels
// gray x ((maxFloat - minFloat) / 255) + minFloat. `bitsPerPixel` tells the
// depths of paletted images apart (0: the table's). Writes at most
// kMaxPixelBytes bytes; returns how many, 0 for an invalid format or a
// paletted depth other than 1, 4 and 8.
int EncodePixel(const PixelFormat& format, const CLR_COLORSPEC& colour, uint8_t* out,
                int bitsPerPixel = 0, float minFloat = 0.0f, float maxFloat = 1.0f);
// The same for a pixel of `image` (its depth and float range).
int EncodePixel(const _RIMAGE* image, const CLR_COLORSPEC& colour, uint8_t* out);

// The colour of the pixel at `pixel` (bit `bitOffset`, 0 = most significant,
// for pixels below 8 bits) in the format's colour type: gray, spot plates and
// soft masks give gray levels, one-bit pixels black or white (colour type 8),
// paletted pixels their index (colour type 13), 16-bit pixels their words,
// float pixels the gray level of their value within the float range (rounded,
// clamped to 0..255; 0 for an empty range or NaN). False, with `out`
// unchanged, for an invalid format or depth.
bool DecodePixel(const PixelFormat& format, const uint8_t* pixel, CLR_COLORSPEC* out,
                 uint32_t bitOffset = 0, int bitsPerPixel = 0, float minFloat = 0.0f,
                 float maxFloat = 1.0f);
// The same for a pixel of `image`.
bool DecodePixel(const _RIMAGE* image, const uint8_t* pixel, CLR_COLORSPEC* out,
                 uint32_t bitOffset = 0);
