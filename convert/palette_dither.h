// Conversion into paletted images of 1, 4 and 8 bits: nearest-colour rows,
// the dither row kernels into the 16-colour, the 236-colour and any 8-bit
// palette, the tables their dither records carry, and the drivers that pick
// a kernel for a piece by render type, destination depth and palette.
#pragma once

#include <cstdint>

#include "convert/dither.h"

struct _RS;
struct _RIMAGE;
struct __RPALETTE;
struct RPALLOOKUP;
class WVMTileRef;

// ---- Record tables ---------------------------------------------------------------

// 1024 bytes: 36 * (v / 43), 6 * (v / 43) and v / 43 for v = 0..255, then for
// each gray level the entry nearest to (g, g, g) (the first at distance 0,
// else the lowest index among the nearest; 0 for a missing or empty palette).
void BuildSystemPaletteDitherTables(uint8_t* data, __RPALETTE* palette);
// 16384 bytes: the cube level of value v under Bayer cell (row j, column i) at
// 2048 * j + 256 * i + v, raised from v / 51 by the strength (percent).
void BuildOrderedCubeTable(uint8_t* data, int32_t strength);
// 256 bytes: for each entry the lowest-indexed nearest entry of a different
// colour, the entry itself when there is none; slots past the count name
// themselves.
void BuildNearestDistinctTable(uint8_t* data, __RPALETTE* palette);

// ---- Dither row kernels (the common form of DitherRowKernel) -------------------------

#define QMKRIP_DITHER_KERNEL(Name)                                                               \
  int Name(_RS*, _RDITHER*, int16_t*, int, int, uint8_t*, int, __RPALETTE*, int, const uint8_t*, \
           int, __RPALETTE*, int, int, int)

// Floyd-Steinberg into the 16-colour palette (4 bits, the destination bit
// offset honoured) and into the 236-colour palette (8 bits; the record holds
// the system palette tables). 32-bit sources: RGBA for source type 17, else
// BGRA.
QMKRIP_DITHER_KERNEL(DiffuseRGBTo16Colors);
QMKRIP_DITHER_KERNEL(DiffuseGrayTo16Colors);
QMKRIP_DITHER_KERNEL(DiffusePalTo16Colors);
QMKRIP_DITHER_KERNEL(Diffuse32To16Colors);
QMKRIP_DITHER_KERNEL(DiffuseRGBTo236Colors);
QMKRIP_DITHER_KERNEL(DiffusePalTo236Colors);
QMKRIP_DITHER_KERNEL(DiffuseGrayTo236Colors);
QMKRIP_DITHER_KERNEL(Diffuse32To236Colors);
QMKRIP_DITHER_KERNEL(DiffuseRGBATo236Colors);
QMKRIP_DITHER_KERNEL(DiffuseBGRATo236Colors);
// Serpentine Floyd-Steinberg into any 8-bit palette through its lookup.
QMKRIP_DITHER_KERNEL(DiffuseRGBToPalette);
QMKRIP_DITHER_KERNEL(DiffuseGrayToPalette);
QMKRIP_DITHER_KERNEL(DiffusePalToPalette);
QMKRIP_DITHER_KERNEL(Diffuse32ToPalette);

// Ordered dithering into the 236-colour palette (the record holds the
// ordered cube table) and into any 8-bit palette (the record holds the
// nearest distinct colour table).
QMKRIP_DITHER_KERNEL(OrderedDitherRGBTo236Colors);
QMKRIP_DITHER_KERNEL(OrderedDither32To236Colors);
QMKRIP_DITHER_KERNEL(OrderedDitherRGBATo236Colors);
QMKRIP_DITHER_KERNEL(OrderedDitherBGRATo236Colors);
QMKRIP_DITHER_KERNEL(OrderedDitherPalTo236Colors);
QMKRIP_DITHER_KERNEL(OrderedDitherGrayTo236Colors);
QMKRIP_DITHER_KERNEL(OrderedDitherRGBToPalette);
QMKRIP_DITHER_KERNEL(OrderedDither32ToPalette);
QMKRIP_DITHER_KERNEL(OrderedDitherRGBAToPalette);
QMKRIP_DITHER_KERNEL(OrderedDitherBGRAToPalette);
QMKRIP_DITHER_KERNEL(OrderedDitherPalToPalette);
QMKRIP_DITHER_KERNEL(OrderedDitherGrayToPalette);

// Ordered dithering into the indices 0 to 15 of the 16-colour palette, four
// bits per pixel (from the destination bit offset) or one byte per pixel.
QMKRIP_DITHER_KERNEL(OrderedDitherRGBTo16Colors);
QMKRIP_DITHER_KERNEL(OrderedDither32To16Colors);
QMKRIP_DITHER_KERNEL(OrderedDitherRGBATo16Colors);
QMKRIP_DITHER_KERNEL(OrderedDitherBGRATo16Colors);
QMKRIP_DITHER_KERNEL(OrderedDitherGrayTo16Colors);
QMKRIP_DITHER_KERNEL(OrderedDitherPalTo16Colors);
QMKRIP_DITHER_KERNEL(OrderedDitherRGBTo16ColorBytes);
QMKRIP_DITHER_KERNEL(OrderedDither32To16ColorBytes);
QMKRIP_DITHER_KERNEL(OrderedDitherRGBATo16ColorBytes);
QMKRIP_DITHER_KERNEL(OrderedDitherBGRATo16ColorBytes);
QMKRIP_DITHER_KERNEL(OrderedDitherGrayTo16ColorBytes);
QMKRIP_DITHER_KERNEL(OrderedDitherPalTo16ColorBytes);

// ---- Nearest-colour rows ---------------------------------------------------------------
// Destination rows of 1, 4 or 8 bits of the destination image's palette, the
// first pixel at the bit offset (0 to 7; 0 or 4 for four bits). Sources: RGB
// B, G, R; RGBA R, G, B, A; BGRA B, G, R, A. Progress is counted before each
// row. 1 on success; 0 for a palette the depth cannot use (more than two
// entries at one bit), another depth, a missing palette or a cancel.

int ConvertRGBToPaletted(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dstBitOffset,
                         const uint8_t* src, int srcStride, int width, int height);
int ConvertRGBAToPaletted(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dstBitOffset,
                          const uint8_t* src, int srcStride, int width, int height);
int ConvertBGRAToPaletted(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dstBitOffset,
                          const uint8_t* src, int srcStride, int width, int height);

// One bit, exactly two entries (given as B, G, R): set where entry 1 is
// strictly nearer.
#define QMKRIP_PAIR_KERNEL(Name)                                                       \
  int Name(_RS* rs, uint8_t* dst, int dstBitOffset, int dstStride, const uint8_t* src, \
           int srcStride, int width, int height, const uint8_t* entry0, const uint8_t* entry1)
QMKRIP_PAIR_KERNEL(ConvertRGBToPal1Pair);
QMKRIP_PAIR_KERNEL(ConvertRGBAToPal1Pair);
QMKRIP_PAIR_KERNEL(ConvertBGRAToPal1Pair);
// Four bits through a palette lookup.
#define QMKRIP_NEAREST4_KERNEL(Name)                                                    \
  int Name(_RS* rs, uint8_t* dst, int dstBitOffset, __RPALETTE* palette, int dstStride, \
           const uint8_t* src, int srcStride, int width, int height, RPALLOOKUP* lookup)
QMKRIP_NEAREST4_KERNEL(ConvertRGBToPal4Nearest);
QMKRIP_NEAREST4_KERNEL(ConvertRGBAToPal4Nearest);
QMKRIP_NEAREST4_KERNEL(ConvertBGRAToPal4Nearest);
// Four bits of the 16-colour palette by arithmetic.
#define QMKRIP_SYSTEM4_KERNEL(Name)                                                    \
  int Name(_RS* rs, uint8_t* dst, int dstBitOffset, int dstStride, const uint8_t* src, \
           int srcStride, int width, int height)
QMKRIP_SYSTEM4_KERNEL(ConvertRGBToPal4System);
QMKRIP_SYSTEM4_KERNEL(ConvertRGBAToPal4System);
QMKRIP_SYSTEM4_KERNEL(ConvertBGRAToPal4System);

// RGB rows into the destination with the render state's render type: 1 (or
// no render state) nearest colour, else the dither kernel that fits the
// render type, depth and palette (0 when none fits). (dx, dy) is the first
// pixel's position in the whole destination image.
int ConvertRGBToPalettedDithered(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dx,
                                 int dy, int dstBitOffset, const uint8_t* src, int srcStride,
                                 int width, int height);

// Gray rows mapped through a table of the nearest entry of each level.
// `reserved` is not read.
int ConvertGrayToPaletted(_RS* rs, uint8_t* dst, int reserved, int dstStride,
                          __RPALETTE* dstPalette, int dstBitOffset, int dstBitsPerPixel,
                          const uint8_t* src, int srcStride, int width, int height);

// ---- Drivers ------------------------------------------------------------------------

// RGB, RGBA (17) or BGRA (20) piece into a paletted piece: without a render
// state or with render type 1 the nearest-colour rows, else a dither kernel.
int ConvertToPalettedPiece(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride,
                           int dstBitOffset, int dx, int dy, const uint8_t* src, int srcStride,
                           int width, int height, int srcType);
// Tile pieces: (x, y) inside the locked tiles.
int ConvertGrayToPalettedTile(_RS* rs, int32_t width, int32_t height, _RIMAGE* dstImage,
                              WVMTileRef* dstTile, int32_t dx, int32_t dy,
                              const WVMTileRef* srcTile, int32_t sx, int32_t sy);
int ConvertPalettedToPalettedTile(_RS* rs, int32_t width, int32_t height, _RIMAGE* dstImage,
                                  WVMTileRef* dstTile, int32_t dx, int32_t dy, _RIMAGE* srcImage,
                                  const WVMTileRef* srcTile, int32_t sx, int32_t sy);

// Chains through an RGB intermediate into paletted rows; two progress steps.
int ConvertBWToPaletted(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dx, int dy,
                        int dstBitOffset, const uint8_t* src, int srcStride, int srcBitOffset,
                        int width, int height);
#define QMKRIP_PALETTED_CHAIN(Name)                                                 \
  int Name(_RS* rs, _RIMAGE* dstImage, uint8_t* dst, int dstStride, int dx, int dy, \
           int dstBitOffset, const uint8_t* src, int srcStride, int width, int height)
QMKRIP_PALETTED_CHAIN(ConvertLabToPaletted);
QMKRIP_PALETTED_CHAIN(ConvertCMYKToPaletted);
QMKRIP_PALETTED_CHAIN(ConvertCMYK64ToPaletted);
