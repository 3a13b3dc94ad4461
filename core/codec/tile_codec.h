// The tile codec's internal entry points: predictors, the analysis that picks
// a method, the bit-packed and LZW coders, and the compact tile form of
// qmkrip/compress.h as the tile manager writes and reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmkrip/compress.h"

class CLR_COLORSPEC;
namespace ColorSystem {
class ColorContext;
}

// Sizes of the compact tile form.
constexpr uint32_t kTileHeaderBytes = 4;
constexpr uint32_t kColourRecordBytes = 12;
constexpr uint32_t kSolidTileBytes = kTileHeaderBytes + kColourRecordBytes;

// AnalyseTileData's answer when predictor 2 has no work buffer.
constexpr uint32_t kAnalyseFailed = 0xFFFFFFFFu;

// Applies `*predictor` to `length` bytes of `data` in rows of `bytesPerLine`
// in place and returns the method to use: 1 (store), 4 (one colour; the first
// pixel is left as it was) or 5 (bit-packed); kAnalyseFailed when predictor 2
// has no `work` buffer of `length` bytes. The predictor code becomes 0 where
// the type has no transform (types 6, 10 and, for predictor 3, a buffer
// without a whole row) and for types that are always stored (15, 16 and
// every type without a pixel layout). Predictor 3 sets the bytes beyond the
// last whole row to 0.
uint32_t AnalyseTileData(unsigned char* data, int bytesPerLine, uint32_t imageType, int length,
                         unsigned char* work, uint16_t* predictor);

// The exact inverse of the predictor on `length` bytes of `data`. Returns 1.
int UndoPredictor(unsigned char* data, int bytesPerLine, uint32_t imageType, int length,
                  uint16_t predictor);

// The colour of the pixel at `pixel` for an image of `imageType`: RGB (type 1),
// CMYK 0-255 (3), gray (5, 19, 99), black and white (6), palette index (10),
// Lab 0-255 (11), RGB48 (12), gray16 (14), RGBA (17), BGRA (20). False, with
// `colour` unchanged, for any other type.
bool BlockColorFromPixel(uint32_t imageType, const unsigned char* pixel, CLR_COLORSPEC* colour);

// Reads a 12-byte colour record (as a host writes it into a block, or as the
// solid form carries it) for an image of `imageType`. False, with `colour`
// unchanged, when the record's colour type does not suit the image type: the
// colour type BlockColorFromPixel makes for it, types 2 and 3 alike, 12 and 18
// alike, and gray or palette index for the 8-bit one-channel types.
bool ReadTileColourRecord(const unsigned char* record, uint32_t imageType, CLR_COLORSPEC* colour);

// Writes the solid form of `colour` (method 4, predictor 0, the colour's
// 12-byte record made with `context`, null meaning the empty context) into the
// 16 bytes at `out`. Returns 16.
uint32_t WriteSolidTile(unsigned char* out, const CLR_COLORSPEC& colour,
                        const ColorSystem::ColorContext* context);

// Writes the compact form of the `length` bytes at `data` (rows of
// `bytesPerLine`, pixels of `imageType`) into `out`, which must hold `length`
// bytes, and its size into `*size`: the solid form (16 bytes), the header and
// the bit-packed stream, or the stored form (`*size` = length) whenever
// another form would not be shorter than length - 4. `data` is only read.
// Bytes beyond the last whole row carry nothing: the compact forms other than
// the stored one do not keep them.
// `context` writes a solid colour's record (null: the empty context).
// Returns 1, or 0 for null pointers or a non-positive length or bytes per line.
uint32_t CompressTileData(unsigned char* out, const unsigned char* data, int bytesPerLine,
                          uint32_t imageType, uint32_t* size, int length,
                          const ColorSystem::ColorContext* context);

// Reads the compact form `tile` of `size` bytes back into the `length` bytes
// at `out`: the inverse of CompressTileData. bitsPerPixel tells the depths of
// type 10 apart for a solid fill; `info` is needed for LZW data only. Returns
// 1, or -1 for a form that is damaged, truncated or not of this image type.
int DecompressTileData(RCOMPRESSINFO* info, const unsigned char* tile, uint32_t size,
                       unsigned char* out, int bytesPerLine, uint32_t imageType,
                       uint32_t bitsPerPixel, int length);

// The bit-packed coder on `count` bytes, or `count` little-endian words when
// `words` is set. The encoder writes at most `capacity` bytes and returns the
// stream length, or -1 when the stream would not fit. The decoder reads at
// most `sourceLength` bytes and returns 1 when the stream yields exactly the
// `count` values, -1 otherwise.
int32_t EncodeBitPacked(const unsigned char* source, size_t count, bool words,
                        unsigned char* destination, size_t capacity);
int32_t DecodeBitPacked(const unsigned char* source, size_t sourceLength, bool words,
                        unsigned char* destination, size_t count);

// The LZW coder with the tables of `info` (made on first use). The encoder
// writes at most `capacity` bytes and returns the stream length or -1; the
// decoder returns 1 when the stream yields exactly `destinationLength` bytes,
// -1 for a truncated or damaged stream or a failed table allocation.
int32_t EncodeLzw(RCOMPRESSINFO* info, const unsigned char* source, size_t length,
                  unsigned char* destination, size_t capacity);
int32_t DecodeLzw(RCOMPRESSINFO* info, const unsigned char* source, size_t sourceLength,
                  unsigned char* destination, size_t destinationLength);
