// Cross-type row converters.
//
// When a raster operation has no span procedure for the destination's type,
// or a blit reads one image type and writes another, pixels pass through a
// working type: source pixels are converted into a row buffer of the working
// type (source-to-working stage), destination pixels into a second buffer
// (destination-to-working), the working type's span procedure combines them
// and the result goes back into the destination (working-to-destination).
// RowConvertMatrix[source index][destination index] names the stages and the
// working type for every pair of the eleven row formats:
//
//   index  image type(s)               pixel layout
//     0    1 RGB24                     B, G, R
//     1    5 gray8, 19 spot, 99 mask   1 byte
//     2    3 CMYK32                    C, M, Y, K
//     3    6 one-bit                   1 bit, most significant bit first, set = white
//     4    10 paletted (8 bits only)   1 byte of palette index
//     5    11 Lab24                    L, a, b
//     6    12 RGB48                    B, G, R as little-endian 16-bit values
//     7    14 gray16                   1 little-endian 16-bit value
//     8    13 CMYK64                   C, M, Y, K as little-endian 16-bit values
//     9    17 RGBA32                   R, G, B, A
//    10    20 BGRA32                   B, G, R, A
//
// Rules shared by the converters: gray = ((R + 2 G) * 3 + B) * 3277 >> 15;
// 8 to 16 bits is v * 257, 16 to 8 bits the high byte; a set bit is white;
// a palette index at or beyond the entry count reads as entry 0; alpha is 255
// when converting from a type without alpha and dropped when converting into
// one; colour-model changes go through the colour system under the record's
// colour context (an empty context stands for the active one).
#pragma once

#include <array>
#include <cstdint>

#include "platform/zndclr/zndclr.h"
#include "qmkrip/palette.h"

struct _RIMAGE;

// The record a converter receives. One record per stage: the palettes are set
// once when the stage is set up, the bit offsets before every call.
//
// A stage's record names the palette of the pixels it reads as the source
// palette and of the pixels it writes as the destination palette, so the
// destination-to-working stage of a paletted destination carries that
// destination's palette as its source palette (InitRowConvertCtx does this).
struct RROWCONVERTCTX {
  uint32_t srcBitOffset;                   // first source pixel's bit (one-bit sources, 0 = MSB)
  __RPALETTE* srcPalette;                  // palette of paletted sources
  uint32_t dstBitOffset;                   // first destination pixel's bit (one-bit destinations)
  __RPALETTE* dstPalette;                  // palette of paletted destinations
  ColorSystem::ColorContext colorContext;  // for the colour-system conversions
};

// Converts exactly `count` pixels from `src` into `dst`; count <= 0 writes
// nothing. Bit offsets of 8 or more continue into the following bytes. A
// paletted stage without its palette reads black and writes index 0. The
// converters keep no state, take no locks of their own (the nearest-colour
// lookup of paletted destinations takes the palette-lookup lock) and write
// only the `count` pixels of the destination, so disjoint runs may be
// converted on several threads at once.
//
// The converters into CMYK64 use the destination run as scratch, and so does
// gray8 into CMYK32: the destination must hold `count` pixels of its type.
using RowConverter = void (*)(const RROWCONVERTCTX* ctx, int32_t count, uint8_t* dst,
                              const uint8_t* src);

// One entry of the matrix. A null converter means the stage is absent: the
// pixels already are of the working type. workToDst is present exactly when
// dstToWork is. In the four entries where nothing converts (RGB24, gray8,
// RGBA32 and BGRA32 onto themselves) both bit counts are 0.
struct RROWCONVERT {
  RowConverter srcToWork;     // source pixels into the working type
  RowConverter dstToWork;     // destination pixels into the working type
  RowConverter workToDst;     // the combined working pixels back into the destination
  uint32_t dstBitsPerPixel;   // 1, 8, 16, 24, 32, 48 or 64
  uint32_t workBitsPerPixel;  // 8, 24 or 32
  uint32_t workType;          // R_IMG_ENUM of the working type: 1, 3, 5, 17 or 20
};

constexpr int kRowConvertFormats = 11;

// [source index][destination index].
using RowConvertTable = std::array<std::array<RROWCONVERT, kRowConvertFormats>, kRowConvertFormats>;
extern const RowConvertTable RowConvertMatrix;

// The row-format index (0..10) of an image, or -1 for a null image and for
// types without one (15 float, 16, the creation forms 8 and 9). Paletted
// images (type 10) have an index only at 8 bits per pixel: the paletted
// converters read and write one byte per pixel.
int GetRowConvertIndex(const _RIMAGE* image);
// The same by image type, for an 8-bit paletted form of type 10.
int GetRowConvertIndexForType(uint32_t imageType);

// Sets up the record of a stage that reads pixels of `from` and writes pixels
// of `to`; pass null for the side that is a working row buffer. The palettes
// are the images' palettes (null for an image without one), the offsets 0 and
// the colour context `context`. False when a given image has no row-format
// index or is paletted without a palette: the stage cannot be used and the
// caller's set-up fails.
bool InitRowConvertCtx(RROWCONVERTCTX* ctx, const _RIMAGE* from, const _RIMAGE* to,
                       const ColorSystem::ColorContext& context);

// The working-to-destination stage for only the pixels the operation changed:
// converts back the runs of pixels whose working value in `work` differs from
// `before` (the working row as the destination-to-working stage made it), and
// leaves every other destination pixel as it was. Round trips through the
// working type are not exact (16-bit low bytes, CMYK and Lab through RGB,
// palette indices of equal entries), so this keeps untouched pixels intact.
// `dst` is the destination's first pixel, `dstBitOffset` its bit for one-bit
// destinations. Sets the record's offsets for each run (source 0). Does
// nothing for an entry without that stage or count <= 0.
void WriteBackChangedPixels(const RROWCONVERT& entry, RROWCONVERTCTX* ctx, int32_t count,
                            uint8_t* dst, uint32_t dstBitOffset, const uint8_t* work,
                            const uint8_t* before);
