// Tile compression: the compact form in which tiles are exchanged with the
// host, and the two coders behind it.
//
// A compressed tile is the stored tile (exactly the tile's length, no header)
// or a 4-byte header, both fields little-endian 16-bit,
//
//   offset 0  method     R_COMPR_ENUM
//   offset 2  predictor  R_PREDICTOR_ENUM
//
// followed by the 12-byte colour record of CLR_COLORSPEC::SaveIn12 (method 4,
// 16 bytes in all) or by the coder's output for the predicted pixels.
//
// The bit-packed stream (method 5) is a sequence of runs packed least
// significant bit first. Byte data: an 8-bit header h, count = (h & 31) + 1,
// k = h >> 5; k = 0 stands for count zero bytes, else count two's-complement
// values of k + 1 bits follow. Word data (16-bit image types, little-endian
// words): count = (h & 15) + 1, k = h >> 4, values of k + 1 bits.
//
// The LZW stream (method 2, read only by the library): codes least
// significant bit first, 9 bits after each clear code (256), end code 257,
// first free code 258, at most 4095 entries; the width grows (up to 12 bits)
// once the next free code reaches 2^width - 1.
//
// RIPCompress and RIPDecompress take bits per pixel instead of an image
// type: 1, 8, 16, 24, 32, 48 and 64 stand for the types 6, 5, 14, 1, 3, 12
// and 13. A state made by RIPCompressionInit (qmkrip/tiles.h) must not be used
// by two threads at once.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

struct RCOMPRESSINFO;

// Compression methods.
enum R_COMPR_ENUM : uint16_t {
  R_COMPR_STORED = 1,   // raw pixels
  R_COMPR_LZW = 2,      // read, never written by the library
  R_COMPR_SOLID = 4,    // one colour
  R_COMPR_BITPACK = 5,  // bit-packed differences
};

// Reversible predictors applied before coding.
enum R_PREDICTOR_ENUM : uint16_t {
  R_PREDICTOR_NONE = 0,
  R_PREDICTOR_HORIZONTAL = 1,                 // each element minus the one a pixel before
  R_PREDICTOR_VERTICAL = 2,                   // each row minus the row before
  R_PREDICTOR_VERTICAL_FIRST_HORIZONTAL = 3,  // vertical, and horizontal in the first row
};

// Applies `predictor` to the `size` bytes of `source` in place (the source is
// left transformed) and codes them with `method` (2 or 5) into `destination`,
// which holds `size` bytes. Returns the coded length, which is below `size`;
// -1 when the output would not be smaller, for method 1 (after copying the
// transformed bytes to destination), an unknown method, a null state or
// buffer, bits per pixel outside the list, or a failed work allocation.
QMKRIP_API RIPLong RIPCompress(RCOMPRESSINFO* info, unsigned char* destination,
                               unsigned char* source, int bytesPerLine, int bitsPerPixel,
                               RIPLong size, unsigned short predictor, unsigned short method);

// Decodes `sourceLength` bytes of `source` coded with `method` (1, 2, 4 or 5)
// into exactly `destinationLength` bytes of `destination` and undoes
// `predictor`. Returns 1, or -1 for a null state or buffer, bits per pixel
// outside the list, an unknown method, a colour record that does not suit the
// pixel type, and a stream that is truncated, damaged or decodes to another
// length. Neither buffer is accessed beyond its length.
QMKRIP_API RIPLong RIPDecompress(RCOMPRESSINFO* info, unsigned char* destination,
                                 const unsigned char* source, int bytesPerLine, int bitsPerPixel,
                                 RIPLong sourceLength, RIPLong destinationLength,
                                 unsigned short predictor, unsigned short method);
