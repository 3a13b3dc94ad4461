// Run-length masks and soft-mask run encodings.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

class WVMTileRef;
struct _RLEMASK;

// Run states.
enum : uint16_t {
  RLE_CLEAR = 0,    // excluded, never painted
  RLE_SET = 1,      // fully included
  RLE_PARTIAL = 2,  // included with coverage read from a soft mask's tile
};

// One run of a row.
struct RLERUN {
  uint16_t state;       // RLE_CLEAR, RLE_SET or RLE_PARTIAL
  int16_t length;       // pixels
  WVMTileRef* tile;     // tile holding the coverage of a partial run, else null
  uint32_t offset;      // byte offset of the run's first pixel in that tile's data
};

// The runs of one row; they cover the row's width exactly, left to right.
struct RLEROW {
  RLERUN* runs;         // separate malloc block, grown 20 runs at a time
  uint16_t length;      // sum of the run lengths (the width)
  int16_t count;        // runs in use
  int16_t capacity;     // runs allocated
};

// Soft-mask run encoding: one malloc block holding the header followed by its
// row records (row 0 at the bottom); each row's run array is its own block.
struct _RLEMASK {
  uint32_t sourceKind;  // 0 from a 1-bit source or thresholding, 1 from an 8-bit soft mask
  int32_t rowCount;
  uint32_t width;
  uint8_t threshold;    // 128 for plain masks, 0 for a soft mask's own encoding
  RLEROW* rows;         // points just behind the header
};

// A run-length mask. A new or cleared mask has every pixel set.
struct _RMASK {
  int32_t width;
  int32_t height;
  _RLEMASK* runs;       // null until the mask is encoded
};

// Masks are at most this many pixels wide: run lengths are 16-bit signed.
constexpr int32_t RMASK_MAX_WIDTH = 32767;

// A new mask whose every pixel is set; null for a size below 1, a width above
// RMASK_MAX_WIDTH or no memory.
QMKRIP_API _RMASK* RIPCreateMask(RIPLong width, RIPLong height);
// Frees the runs, the table and the mask; 1, also for null.
QMKRIP_API int RIPDestroyMask(_RMASK* mask);
// Sets every pixel again; 0 for null or no memory.
QMKRIP_API int RIPClearMask(_RMASK* mask);
// A copy with the same runs (partial runs keep naming the same tiles), the
// same source kind and threshold; null for null or no memory.
QMKRIP_API _RMASK* RIPDuplicateMask(const _RMASK* mask);
// 1 when pixel (x, y) lies in a set run (partial runs count as off); 0 when
// the mask or its table is missing or the pixel lies outside.
QMKRIP_API int RIPIsMaskPixelON(const _RMASK* mask, RIPLong x, RIPLong y);
// The bounding rectangle of the set and partial runs; the empty rectangle
// {0, -1, -1, 0} and 0 when there are none or an argument is missing.
QMKRIP_API int RIPGetMaskBBox(RECT* out, const _RMASK* mask);
// Swaps set and clear runs (a partial run becomes clear) of a table made from
// a 1-bit source; 0 for a table made from a soft mask or a missing table.
QMKRIP_API int RIPInvertMask(_RMASK* mask);

// ---------------------------------------------------------------------------
// One-bit images (type 6): bit runs, edges and thickening.

struct _RIMAGE;

// Copies `count` bits from bit `sourceBitOffset` (0 = the most significant
// bit) of the byte at `source` to bit `destinationBitOffset` of the byte at
// `destination`; the destination bits around the run keep their values.
// Needs no memory, so it always returns 1 (nothing is copied for a count of
// 0 or below, null pointers or negative offsets).
QMKRIP_API int RIPCopyBWScanToBWScan(unsigned char* destination, long destinationBitOffset,
                                     unsigned char* source, long sourceBitOffset, long count);
// Marks the edge pixels of a rectangle of `source` (null: the whole image) in
// `destination`, whose rectangle of the same size starts at `destinationPoint`
// (left, bottom). Flags: 1 a pixel with a neighbour of the other value; 8 or
// 16 a clear pixel with a set neighbour; otherwise the two-row rule (a pixel
// differing from the pixel below, below right or right of it), with 32
// closing column -1 into column 0 and the image's top row. 2 replaces the
// destination pixels instead of ORing edges into them; 4 turns the rows
// upside down. Neighbours outside the source image count as clear. 0 for
// images that are not one-bit, a destination point with a negative
// coordinate or a rectangle leaving the destination, memory or a tile that
// cannot be locked.
QMKRIP_API int RIPEdgeDetectBWImage(_RIMAGE* source, _RIMAGE* destination,
                                    const RECT* sourceRect, const POINT* destinationPoint,
                                    unsigned int flags);
// Widens the set pixels of `edgeImage` by one ring in all eight directions,
// then clears every pixel set in `exclusion` (stretched to the edge image's
// size). 1, or 0 for arguments that are not one-bit images or a step that
// fails.
QMKRIP_API int RIPThickenEdgeImage(_RIMAGE* edgeImage, _RIMAGE* exclusion);
