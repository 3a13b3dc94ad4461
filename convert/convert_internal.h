// The parts of the image conversion that its tests and the later converters
// reach: conversion classes, the converter tables of the dithering
// conversions and the per-piece callback of the tile road.
#pragma once

#include <cstdint>

#include "qmkrip/image.h"
#include "qmkrip/types.h"

struct _RS;
class IRIPTileParser;
class IRIPTileParserCallbackInfo;

// Conversion classes: 0 RGB, 1 CMYK, 2 gray/spot/soft mask, 3 one-bit,
// 4 8-bit paletted (types 10 and 16), 5 Lab, 6 paletted of other depths,
// 7 RGB48, 8 gray16, 9 float, 10 CMYK64, 11 RGBA, 12 BGRA; -1 for any other
// type. The depth is read only for types 10 and 16.
int GetConvertTypeIndex(int imageType, int bitsPerPlane);

constexpr int kConvertClassCount = 13;

// A whole-image converter of the dithering render types, in the argument
// order of RIPFastBlit, for a rectangle inside both images and their clip
// rectangles. 1 on success.
using WholeImageConverter = int (*)(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, RIPLong w,
                                    RIPLong h, _RIMAGE* src, RIPLong sx, RIPLong sy);
using ConverterTable = WholeImageConverter[kConvertClassCount][kConvertClassCount];

// Indexed [source class][destination class]; a null entry converts with
// render type 1.
extern const ConverterTable ConvertTableFloydSteinberg;  // render type 2
extern const ConverterTable ConvertTableStucki;          // 7
extern const ConverterTable ConvertTableJarvis;          // 8
extern const ConverterTable ConvertTableLocalThreshold;  // 9

// The per-piece callback of the tile road: image 0 is the destination
// (locked for reading and writing), image 1 the source. 0 when the piece was
// converted; 1 for a pair without conversion, a failed kernel or a cancel.
// Nothing escapes it as an exception.
int ConvertTileCallback(IRIPTileParser* parser, IRIPTileParserCallbackInfo* info);

// One tile piece of RIPSetBWImgFromGrayImg: the rows of `srcRect` (image
// coordinates, inside the locked 8-bit tile) thresholded into `dstRect` of
// the locked one-bit tile, a bit set where the value is at least
// `threshold`. `rowBuffer` holds (width + 7) / 8 bytes. Gives 1.
int ThresholdGrayTileToBW(WVMTileRef* dstTile, const RECT& dstRect, const WVMTileRef* srcTile,
                          const RECT& srcRect, uint8_t threshold, uint8_t* rowBuffer);

// A paletted piece of 1, 4 or 8 bits per pixel at (sx, sy) of the locked
// source tile into the one-bit tile at (dx, dy) (tile coordinates): render
// type 1, and every render type for sources below 8 bits, maps each entry by
// its gray ((3R + 6G + B) * 3277 >> 15, white from 128); render type 2
// diffuses, 3 to 6 use the ordered screens anchored on the destination's
// image coordinates. 1 on success; 0 for another depth or render type, a
// cancel or a failed allocation.
int ConvertPalettedToBWTile(_RS* rs, int32_t width, int32_t height, WVMTileRef* dstTile, int32_t dx,
                            int32_t dy, _RIMAGE* src, const WVMTileRef* srcTile, int32_t sx,
                            int32_t sy);
