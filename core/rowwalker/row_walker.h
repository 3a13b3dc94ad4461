// The row walker: walks the rows of a destination rectangle together with up
// to four mask cursors (the destination's and the source's run-length masks
// and soft masks), cuts each row into segments over which every cursor is
// constant, skips what the masks exclude, and hands each remaining segment to
// a row callback with an 8-bit coverage row, or none when it is fully covered.
#pragma once

#include <cstdint>

#include "qmkrip/mask.h"
#include "qmkrip/types.h"

struct _RS;
struct _RIMAGE;

// The callbacks of a walk. begin and row return nonzero to go on.
struct RROWCALLBACKS {
  void* userData;                                  // handed to every callback
  int (*begin)(void* userData, const RECT* rows);  // optional
  void (*rowDone)(void* userData);                 // optional, after each row
  int (*row)(void* userData, int x, int y, int count, const uint8_t* coverage);  // required
  void (*end)(void* userData);  // optional, once at the end of a run
};

// Stop bits of the soft-mask scan for up to 256 columns from x of one row
// stretch ending at column `end`: bit i of word j stands for column
// x + 64 j + i, and a column past `end` sets it in every mask. Null row: no
// window.
struct RSCANWINDOW {
  const uint8_t* row;  // row[x] is the byte of column x
  int32_t x;
  int32_t end;
  uint64_t notZero[4];     // the byte is not 0
  uint64_t notSet[4];      // the byte is not 255
  uint64_t partialEnd[4];  // the byte is 0 or starts 8 bytes of 255 ending by `end`
};

// One mask source of a walk. Coordinates are the cursor's own (the mask's or
// soft mask's pixels): cursor x = destination x - offsetX.
struct RROWCURSOR {
  uint16_t state;           // of the current piece: RLE_SET or RLE_PARTIAL
  const uint8_t* coverage;  // coverage byte of the piece's run start (partial, not solid)
  const RLEROW* row;        // current row record of a run table, null when scanning a soft mask
  int32_t pieceX;           // where the current piece starts
  int32_t runX;             // where the current run starts
  int32_t runLength;        // length of the current run
  int32_t runIndex;         // run index in `row`
  int32_t offsetX;          // rectangle of the mask in destination coordinates
  int32_t offsetY;
  int32_t left;  // rows rectangle in cursor coordinates
  int32_t right;
  int32_t softRow;     // current row of the soft mask
  int32_t tileRowTop;  // top row of the soft mask's current tile row
  _RIMAGE* softMask;
  WVMTileRef* locked;    // the tile this cursor holds locked, or null
  WVMTileRef* rowTiles;  // first tile of the soft mask's current tile row
  uint32_t rowOffset;    // byte offset of the current row in its tiles
  uint32_t solid;        // the piece lies in a solid tile of level solidLevel
  uint32_t solidLevel;
  uint32_t scan;  // split a soft mask without encoding by its bytes
  // The scan's stop bits near the current piece, from the held tile's
  // stretch of the current row: the bytes of a window are read once, so the
  // bytes of a row ahead of its current piece must not change while it is
  // walked (a row callback may rewrite the segment it is handed).
  RSCANWINDOW window;
};

// A walk. Zero-initialise it before its first set-up. Its cursor array and
// coverage buffer (array new) survive runs and are reused; FreeRowWalker
// releases them.
struct RROWWALKER {
  uint32_t valid;
  int32_t cursorCount;
  RROWCURSOR* cursors;
  uint8_t* coverageBuffer;
  int32_t coverageCapacity;
  uint32_t mayGrow;  // the coverage buffer may be reallocated
  int32_t cursorCapacity;
  uint32_t mayLock;  // cursors may lock and unlock tiles
  uint32_t opacity;  // 0 to 255
  uint32_t plain;    // no cursors and opacity 255
  RROWCALLBACKS callbacks;
  RECT rows;  // the destination rectangle within every mask rectangle
  // One scanned soft mask and nothing else: each tile's stretch of a row is
  // scanned in one pass into stop bits (three masks of scanBitsWords words
  // each, array new) and its pieces handed on straight from them.
  uint32_t rowScan;
  int32_t scanBitsWords;
  uint64_t* scanBits;
  // Optional, for that walk at opacity 255: takes a whole stretch of a row
  // (at most a tile and the rows wide) with its mask bytes, 0 and 255
  // included, in place of its pieces. The callback's bytes at coverage 0
  // must be those of no call and at 255 those of a fully covered segment,
  // which makes them independent of where the pieces are cut.
  int (*mixedRow)(void* userData, int x, int y, int count, const uint8_t* coverage);
};

// Sets the walker up; returns its valid flag. Destination-side rectangles are
// in destination coordinates, source-side ones in source coordinates, where
// srcRect (may be null) corresponds to dstRect. `reserved` is not read.
int InitRowWalker(RROWWALKER* walker, const _RS* rs, const RROWCALLBACKS* callbacks,
                  const RECT* dstRect, const RECT* srcRect, const _RMASK* dstMask,
                  const RECT* dstMaskRect, _RIMAGE* dstSoftMask, const RECT* dstSoftMaskRect,
                  void* reserved, const _RMASK* srcMask, const RECT* srcMaskRect,
                  _RIMAGE* srcSoftMask, const RECT* srcSoftMaskRect);
// Hands the walker's mixed-row callback (see RROWWALKER::mixedRow; null for
// none) to a walker set up by InitRowWalker, which clears it.
void SetRowWalkerMixedRow(RROWWALKER* walker,
                          int (*mixedRow)(void* userData, int x, int y, int count,
                                          const uint8_t* coverage));
// Runs every row with progress through `rs` and releases the walker. Without
// masks, at opacity 255 and without a row-done callback the row callback is
// called once, with x 0, y 0, the rows' width and no coverage. 1 on success;
// 0 when not valid, on a callback's stop, a cancel, a tile lock or unlock
// failure or a coverage buffer that cannot grow.
int RunRowWalker(RROWWALKER* walker, const _RS* rs);
// Walks row y (the rows from bottom to top, StepRowWalkerCursors after each).
int AdvanceRowWalker(RROWWALKER* walker, int y);
// Moves a cursor to its next piece at or after x (cursor coordinates): 1 when
// found, 0 when the row has no more, -1 when a tile cannot be locked or unlocked.
int StepRowWalkerMaskRuns(RROWWALKER* walker, RROWCURSOR* cursor, int x);
// Moves every cursor one row up.
void StepRowWalkerCursors(RROWWALKER* walker);
// Unlocks the tiles the cursors hold; 0 when an unlock failed.
[[nodiscard]] int UnlockRowWalkerCursors(RROWWALKER* walker);
// Frees the cursor array, the coverage buffer and the stop bits.
void FreeRowWalker(RROWWALKER* walker);

// Test seam: true makes every walk step its cursors piece by piece through
// StepRowWalkerMaskRuns, also where a row of one scanned soft mask would be
// scanned in one pass (the segments are the same).
void SetRowWalkerSteppedScan(bool stepped);

// v / 65025 as the walker folds a product of three bytes into one
// (Div65025(0) = 0, Div65025(255 * 255 * 255) = 255).
uint32_t Div65025(uint32_t v);
