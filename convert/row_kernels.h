// The row kernels of the image conversion: each converts a block of width x
// height pixels of one image type into another. Row k of a block starts at
// first row + k * stride (strides are signed); rows are visited in memory
// order. Pixel layouts: RGB B, G, R; CMYK C, M, Y, K; gray, spot and soft
// mask one byte; one-bit most significant bit first, set = white; Lab L, a,
// b; RGB48 16-bit B, G, R; CMYK64 16-bit C, M, Y, K; gray16 one 16-bit
// sample; float one 32-bit float; RGBA R, G, B, A; BGRA B, G, R, A (16-bit
// samples little-endian).
//
// Every kernel gives 1 when the whole block was converted (also for a height
// of 0 or less) and 0 when the progress callback asked to stop, a buffer
// could not be had or the colour system failed; rows written before stay.
// Progress: a tracker over the rows (about 20 reports, position 0 at once),
// one step after each row. The colour-managed kernels hand the whole block to
// one raster-line conversion of the render state's colour context (the
// active one without a render state or context) and report with a tracker of
// total 1 (row form) or of the height stepped once (tile form). No kernel
// writes outside the width pixels of its rows.
#pragma once

#include <cstdint>

struct _RS;
class WVMTileRef;

// Row form: (rs, destination, its stride, source, its stride, width, height).
using RowKernel = int (*)(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                          int32_t srcStride, int32_t width, int32_t height);
// One-bit source: the source bit offset (0 to 7) follows the source stride;
// every row starts at that offset.
using BWSourceKernel = int (*)(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                               int32_t srcStride, int32_t srcBitOffset, int32_t width,
                               int32_t height);
// Tile form: the first rows are tile data + row * bytes per line + x * pixel
// size of each locked tile; the strides are the tiles' bytes per line.
using TileKernel = int (*)(_RS* rs, WVMTileRef* dstTile, int32_t dx, int32_t drow,
                           const WVMTileRef* srcTile, int32_t sx, int32_t srow, int32_t width,
                           int32_t height);
// Row and tile forms with the float range of the float side.
using FloatRowKernel = int (*)(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                               int32_t srcStride, int32_t width, int32_t height, float minimum,
                               float maximum);
using FloatTileKernel = int (*)(_RS* rs, WVMTileRef* dstTile, int32_t dx, int32_t drow,
                                const WVMTileRef* srcTile, int32_t sx, int32_t srow, int32_t width,
                                int32_t height, float minimum, float maximum);

// ---- Copies and chains -----------------------------------------------------

// Rows of equal types with whole-byte pixels; contiguous rows in one copy.
int CopyRowsSameType(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                     int32_t srcStride, int32_t width, int32_t height, uint8_t bytesPerPixel);
// One-bit rows between any bit offsets; whole contiguous rows in one copy.
int CopyBWRows(_RS* rs, uint8_t* dst, int32_t dstStride, int32_t dstBitOffset, const uint8_t* src,
               int32_t srcStride, int32_t srcBitOffset, int32_t width, int32_t height);
// `first` converts the source into an intermediate of `bytesPerPixel` bytes
// per pixel, `second` the intermediate into the destination; their reports go
// into the two halves of the operation's progress. The render state's
// callback and data read as before on every path.
int ConvertRowsTwoStep(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                       int32_t srcStride, int32_t width, int32_t height, RowKernel first,
                       RowKernel second, int32_t bytesPerPixel);

// ---- Colour-managed kernels --------------------------------------------------

int ConvertGrayToRGB(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertGrayToLab(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertGrayToCMYK(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertGrayToRGB48(_RS*, WVMTileRef*, int32_t, int32_t, const WVMTileRef*, int32_t, int32_t,
                       int32_t, int32_t);
int ConvertGrayToRGBA(_RS*, WVMTileRef*, int32_t, int32_t, const WVMTileRef*, int32_t, int32_t,
                      int32_t, int32_t);
int ConvertGrayToBGRA(_RS*, WVMTileRef*, int32_t, int32_t, const WVMTileRef*, int32_t, int32_t,
                      int32_t, int32_t);
int ConvertGray16ToRGB(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertGray16ToLab(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertGray16ToCMYK(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertGray16ToRGB48(_RS*, WVMTileRef*, int32_t, int32_t, const WVMTileRef*, int32_t, int32_t,
                         int32_t, int32_t);
int ConvertGray16ToRGBA(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertGray16ToBGRA(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertRGBToGray(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertRGBToLab(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertRGBToCMYK(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertLabToGray(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertLabToRGB(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertLabToCMYK(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertLabToRGBA(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertLabToBGRA(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertCMYKToGray(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertCMYKToRGB(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertCMYKToRGBA(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertCMYKToBGRA(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertCMYKToLab(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertRGB48ToGray(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertRGBAToGray(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertRGBAToLab(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertRGBAToCMYK(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertBGRAToGray(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertBGRAToLab(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertBGRAToCMYK(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
// Black and white become the colour system's Lab of RGB black and white.
int ConvertBWToLab(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t);

// ---- Depth and channel kernels -------------------------------------------------
// Widening multiplies by 257, narrowing takes the high byte, gray of a colour
// is (3R + 6G + B) / 10 (times 257 first for a 16-bit gray of 8-bit samples).

int ConvertBWToRGB(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t);
int ConvertBWToRGB48(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t);
// Also for BGRA destinations: the colour bytes are alike and alpha is 255.
int ConvertBWToRGBA(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t);
int ConvertGrayToGray16(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertSpotToRGB(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertSpotToCMYK(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertSpotToRGB48(_RS*, WVMTileRef*, int32_t, int32_t, const WVMTileRef*, int32_t, int32_t,
                       int32_t, int32_t);
// Also for BGRA destinations.
int ConvertSpotToRGBA(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertGray16ToGray(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertRGBToGray16(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertRGBToRGB48(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertCMYKToCMYK64(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertRGB48ToGray16(_RS*, WVMTileRef*, int32_t, int32_t, const WVMTileRef*, int32_t, int32_t,
                         int32_t, int32_t);
int ConvertRGB48ToRGB(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertRGB48ToRGBA(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertRGB48ToBGRA(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertCMYK64ToCMYK(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);

// ---- Float kernels -----------------------------------------------------------
// Into float: s * ((maximum - minimum) / D) + minimum in single precision (one
// multiply and one add). Out of float: (f - minimum) * M / (maximum -
// minimum), clamped to 0..M and truncated; NaN gives 0, an empty range 0.

int ConvertGrayToFloat(_RS*, WVMTileRef*, int32_t, int32_t, const WVMTileRef*, int32_t, int32_t,
                       int32_t, int32_t, float, float);
int ConvertGray16ToFloat(_RS*, WVMTileRef*, int32_t, int32_t, const WVMTileRef*, int32_t, int32_t,
                         int32_t, int32_t, float, float);
int ConvertRGBToFloat(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, float,
                      float);
int ConvertRGBAToFloat(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, float,
                       float);
int ConvertBGRAToFloat(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, float,
                       float);
int ConvertLabToFloat(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, float,
                      float);
int ConvertRGB48ToFloat(_RS*, WVMTileRef*, int32_t, int32_t, const WVMTileRef*, int32_t, int32_t,
                        int32_t, int32_t, float, float);
int ConvertFloatToGray(_RS*, WVMTileRef*, int32_t, int32_t, const WVMTileRef*, int32_t, int32_t,
                       int32_t, int32_t, float, float);
int ConvertFloatToGray16(_RS*, WVMTileRef*, int32_t, int32_t, const WVMTileRef*, int32_t, int32_t,
                         int32_t, int32_t, float, float);
// Rescales from the source range into the destination range, clamped to it
// (NaN stays NaN); equal ranges copy every bit pattern.
int ConvertFloatToFloat(_RS*, WVMTileRef*, int32_t, int32_t, const WVMTileRef*, int32_t, int32_t,
                        int32_t, int32_t, float dstMinimum, float dstMaximum, float srcMinimum,
                        float srcMaximum);

// ---- Chained kernels -----------------------------------------------------------

int ConvertGrayToCMYK64(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertRGBToCMYK64(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertCMYKToSpot(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertRGB48ToCMYK(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
int ConvertCMYK64ToRGB(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
// Through RGB; two progress steps.
int ConvertCMYKToFloat(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, float,
                       float);

// One-bit rows into CMYK: a clear bit writes `cmyk0`, a set bit `cmyk1`
// (C in the lowest byte).
int ConvertPal1ToCMYK(_RS* rs, uint8_t* dst, int32_t dstStride, int32_t srcBitOffset,
                      const uint8_t* src, int32_t srcStride, int32_t width, int32_t height,
                      uint32_t cmyk0, uint32_t cmyk1);

// ---- One-bit destinations ------------------------------------------------------
// (rs, destination first row, its stride, destination x, destination y, source
// first row, its stride, width, height). x and y are the absolute position of
// the first pixel in the destination image: the first pixel lies at bit
// x mod 8 of the first byte, and ordered screens are anchored on x and y. The
// render state's render type chooses: 1 (also without a render state) a
// threshold at gray 128, 2 Floyd-Steinberg, 3 to 6 the ordered screens; any
// other render type gives 0. Colour grays are (3R + 6G + B) / 10.
using BWDestKernel = int (*)(_RS* rs, uint8_t* dst, int32_t dstStride, int32_t dstX, int32_t dstY,
                             const uint8_t* src, int32_t srcStride, int32_t width, int32_t height);
#define BW_DEST_ARGS                                                                        \
  _RS *rs, uint8_t *dst, int32_t dstStride, int32_t dstX, int32_t dstY, const uint8_t *src, \
      int32_t srcStride, int32_t width, int32_t height

int ConvertGrayToBW(BW_DEST_ARGS);
int ConvertRGBToBW(BW_DEST_ARGS);
int ConvertRGBAToBW(BW_DEST_ARGS);
int ConvertBGRAToBW(BW_DEST_ARGS);
// Through a gray (gray16) or RGB intermediate of the whole block; two progress
// steps, the second not run when the first fails or is cancelled.
int ConvertGray16ToBW(BW_DEST_ARGS);
int ConvertLabToBW(BW_DEST_ARGS);
int ConvertCMYKToBW(BW_DEST_ARGS);
int ConvertRGB48ToBW(BW_DEST_ARGS);
int ConvertCMYK64ToBW(BW_DEST_ARGS);
