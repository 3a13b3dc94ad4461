// Encoders between run tables and images.
#include "core/mask/mask_encode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/mask/run_table.h"
#include "core/rowkernels/bw_rows.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace {

constexpr uint8_t kPlainMaskThreshold = 128;

size_t TileDataSize(const WVMTileRef* tile) {
  return static_cast<size_t>(RectHeight(tile->rect)) * tile->bytesPerLine;
}

// Threshold 0 selects the soft classes instead of a comparison. With 128, a byte of 127 is clear
// and 128 is set; with 0, both are partial.
uint16_t ClassifyByte(uint8_t b, uint8_t threshold) {
  if (threshold != 0) return b >= threshold ? RLE_SET : RLE_CLEAR;
  if (b == 0) return RLE_CLEAR;
  return b == 255 ? RLE_SET : RLE_PARTIAL;
}

// Reads four bytes unconditionally, so callers check that at least four are left.
bool AllFour(const uint8_t* p, uint8_t v) {
  return p[0] == v && p[1] == v && p[2] == v && p[3] == v;
}

// Starts `row` afresh with the carried run, when there is one.
bool StartRow(RLEROW* row, const RLERUN* carried, int32_t carriedLength) {
  // Only the count is reset; the array and its capacity stay, which lets one scratch row serve
  // many pieces without allocating again.
  row->count = 0;
  row->length = 0;
  // A length of 0 means the piece begins exactly at a run boundary, so no part of an older run has
  // to be kept in front of it.
  if (!carried || carriedLength <= 0) return true;
  // The carried part begins where the old run began, so its tile offset stays valid unchanged.
  return AppendRun(row, carried->state, carriedLength, carried->tile, carried->offset) != 0;
}

// The run state of a solid tile's colour, for a table with `threshold`.
// With threshold 0 (a soft mask's own encoding) a gray other than 0 and 255
// keeps its coverage as a partial run naming the tile.
bool SolidTileState(const WVMTileRef* tile, uint8_t threshold, uint16_t* state) {
  const CLR_COLORSPEC& colour = tile->block->colour;
  if (colour.GetType() == CLR_COLORSPEC::kTypeBW) {
    *state = colour.GetBW() ? RLE_SET : RLE_CLEAR;
    return true;
  }
  if (colour.GetType() == CLR_COLORSPEC::kTypeGray) {
    *state = ClassifyByte(colour.GetGray(), threshold);
    return true;
  }
  return false;
}

// Encodes one piece (inside one tile) into `scratch`, after the carried run.
bool EncodePiece(const _RLEMASK* table, WVMTileRef* tile, int32_t y, int32_t tileX, int32_t n,
                 RLEROW* scratch, const RLERUN* carried, int32_t carriedLength) {
  const auto rowOffset = static_cast<uint32_t>(y - tile->rect.bottom) * tile->bytesPerLine;
  // A solid tile is encoded from its block's colour as one run for the whole piece, without
  // reading pixel bytes.
  if (tile->block && (tile->block->flags & WVMBLOCK_SOLID)) {
    TileLockGuard guard(tile, R_TILELOCK_READ_SOLID);
    if (!guard.ok()) return false;
    uint16_t state = RLE_CLEAR;
    bool ok =
        SolidTileState(tile, table->threshold, &state) && StartRow(scratch, carried, carriedLength);
    if (ok) {
      ok = state == RLE_PARTIAL
               ? AppendRun(scratch, state, n, tile, rowOffset + static_cast<uint32_t>(tileX)) != 0
               : AppendRun(scratch, state, n) != 0;
    }
    // Unlock comes first in the expression so that it also runs when the encoding failed.
    return guard.Unlock() && ok;
  }
  if (table->sourceKind == 1) {
    return EncodeByteTileRuns(tile, rowOffset + static_cast<uint32_t>(tileX), n, scratch, carried,
                              carriedLength, table->threshold) != 0;
  }
  // One-bit tiles need a byte and a bit position: tileX 13 gives byte 1 and bit 5.
  if (table->sourceKind == 0) {
    return EncodeBitTileRuns(tile, rowOffset + static_cast<uint32_t>(tileX / 8), tileX % 8, n,
                             scratch, carried, carriedLength) != 0;
  }
  return false;
}

// Replaces runs [first, end) of `row` by the runs of `scratch`.
bool ReplaceRuns(RLEROW* row, int first, int end, const RLEROW& scratch) {
  // With 5 runs, replacing [1, 3) by 4 new ones gives 5 - 2 + 4 = 7, and the last two runs move
  // from index 3 to index 5.
  const int newCount = row->count - (end - first) + scratch.count;
  // Growing must come before the move: it may replace the array, and it copies as many runs as the
  // old count says. row->length is left alone because the new runs cover the same pixels as the
  // ones they replace.
  if (!GrowRunArray(row, newCount)) return false;
  std::memmove(row->runs + first + scratch.count, row->runs + end,
               sizeof(RLERUN) * static_cast<size_t>(row->count - end));
  std::memcpy(row->runs + first, scratch.runs, sizeof(RLERUN) * static_cast<size_t>(scratch.count));
  row->count = static_cast<int16_t>(newCount);
  return true;
}

// Re-encodes mask positions maskX.. of table row `maskRow` from image row y,
// pixels firstX..lastX, tile by tile; runs outside the stretch are kept.
bool SpliceRowRuns(_RLEMASK* table, int32_t maskRow, _RIMAGE* image, int32_t y, int32_t firstX,
                   int32_t lastX, int32_t maskX, RLEROW* scratch) {
  RLEROW* row = &table->rows[maskRow];
  int32_t p = maskX;
  const RECT stretch{firstX, y, lastX, y};
  // Example for a row with a single set run of 100, a clear piece at p = 32 and n = 16: head and
  // tail are both run 0, 32 pixels are carried, and the run is cut by 48 to 52. The scratch runs,
  // set 32 and clear 16, go in front of it, giving 32, 16 and 52.
  return ForEachTilePiece(image, stretch, [&](WVMTileRef* tile, const RECT& piece) {
    const int32_t x = piece.left;
    const auto n = static_cast<int32_t>(RectWidth(piece));
    // The head run holds p; its part before p is carried.
    int head = 0;
    int32_t headStart = 0;
    // A run that ends exactly at p is passed over and kept whole, so the carried length is then 0.
    while (head < row->count && headStart + row->runs[head].length <= p) {
      headStart += row->runs[head++].length;
    }
    const RLERUN carried = head < row->count ? row->runs[head] : RLERUN{};
    const int32_t carriedLength = head < row->count ? p - headStart : 0;
    // The tail run holds p + n; its part inside the piece is cut away.
    int tail = head;
    int32_t tailStart = headStart;
    // A run that ends exactly at p + n is replaced whole, so no run of length 0 is left behind.
    while (tail < row->count && tailStart + row->runs[tail].length <= p + n) {
      tailStart += row->runs[tail++].length;
    }
    // The piece is encoded into scratch before the row is touched, so a tile that cannot be
    // encoded leaves the row as the previous piece left it.
    if (!EncodePiece(table, tile, y, x - tile->rect.left, n, scratch, &carried, carriedLength)) {
      return false;
    }
    if (tail < row->count) {
      RLERUN& run = row->runs[tail];
      const int32_t cut = p + n - tailStart;
      run.length = static_cast<int16_t>(run.length - cut);
      // Runs that name a tile come from 8-bit tiles, where one pixel is one byte, so the offset
      // moves by the number of pixels cut.
      if (run.tile) run.offset += static_cast<uint32_t>(cut);
    }
    if (!ReplaceRuns(row, head, tail, *scratch)) return false;
    // p follows the mask position from piece to piece, which relies on the pieces of the stretch
    // coming from left to right without gaps.
    p += n;
    return true;
  });
}

// Runs SpliceRowRuns for `rows` rows with a scratch row of its own.
template <class RowArgs>
bool SpliceRows(_RLEMASK* table, _RIMAGE* image, int32_t rows, RowArgs rowArgs) {
  RLEROW scratch{};
  bool ok = true;
  for (int32_t i = 0; ok && i < rows; ++i) {
    const auto [maskRow, y, firstX, lastX, maskX] = rowArgs(i);
    // The first failure ends the loop, but rows already spliced keep their new runs. The scratch
    // array is freed below in either case.
    ok = SpliceRowRuns(table, maskRow, image, y, firstX, lastX, maskX, &scratch);
  }
  std::free(scratch.runs);
  return ok;
}

struct RowStretch {
  // maskRow indexes the table; y and firstX..lastX (both inclusive) are image coordinates; maskX
  // is the mask position that receives firstX.
  int32_t maskRow, y, firstX, lastX, maskX;
};

// Encodes rect of the image into mask rows 0.. at mask x 0 with the given
// table source kind and threshold for the duration.
int EncodeMaskFromImage(_RMASK* mask, _RIMAGE* image, const RECT* rect, uint32_t sourceKind,
                        uint8_t threshold, int bitsPerPixel) {
  if (!mask || !HasTileGrid(image) || image->bitsPerPlane != bitsPerPixel) return 0;
  const RECT r = rect ? *rect : ImageBounds(image);
  // The mask may be larger than the rectangle. Runs beyond it are kept, and in a table made just
  // below those pixels are set, because ResetRLEMask fills every row as set.
  if (!RectContains(ImageBounds(image), r) || mask->width < RectWidth(r) ||
      mask->height < RectHeight(r)) {
    return 0;
  }
  if (!mask->runs &&
      !ResetRLEMask(&mask->runs, mask->width, mask->height, nullptr, kPlainMaskThreshold)) {
    return 0;
  }
  _RLEMASK* table = mask->runs;
  const uint8_t kept = table->threshold;
  // EncodePiece takes the tile kind and the threshold from the table, so they are placed there for
  // the run of the loop. Afterwards the old threshold returns and the kind is 0, on failure as
  // well.
  table->sourceKind = sourceKind;
  table->threshold = threshold;
  const bool ok = SpliceRows(table, image, static_cast<int32_t>(RectHeight(r)), [&](int32_t i) {
    return RowStretch{i, r.bottom + i, r.left, r.right, 0};
  });
  table->threshold = kept;
  table->sourceKind = 0;
  return ok ? 1 : 0;
}

}  // namespace

int EncodeByteTileRuns(WVMTileRef* tile, uint32_t offset, int32_t count, RLEROW* row,
                       const RLERUN* carried, int32_t carriedLength, uint8_t threshold) {
  if (!tile || !row || count < 0) return 0;
  TileLockGuard guard(tile, R_TILELOCK_READ);
  if (!guard.ok()) return 0;
  // The range is checked before the row is reset, and the loop below reads bytes only while ok
  // holds.
  bool ok = offset + static_cast<size_t>(count) <= TileDataSize(tile) &&
            StartRow(row, carried, carriedLength);
  const uint8_t* p = tile->data + offset;
  for (int32_t i = 0; ok && i < count;) {
    const int32_t start = i;
    const uint8_t first = p[i];
    // With a threshold, a run lasts as long as the bytes stay on the same side of it. Without one,
    // clear and set runs are exact but partial runs are coarse: 9 0 9 9 0 0 0 0 gives partial 4
    // and clear 4. A pixel in a partial run can thus be 0 or 255, and its true coverage is in the
    // tile's bytes.
    if (threshold != 0) {
      const bool above = first >= threshold;
      while (++i < count && (p[i] >= threshold) == above) {}
    } else if (first == 0 || first == 255) {
      while (count - i >= 4 && AllFour(p + i, first)) i += 4;
      while (i < count && p[i] == first) ++i;
    } else {
      // Groups of four that are neither all 0 nor all 255 stay partial whole.
      while (count - i >= 4 && !AllFour(p + i, 0) && !AllFour(p + i, 255)) i += 4;
      while (i < count && p[i] != 0 && p[i] != 255) ++i;
    }
    // Clear and set runs also name the tile and their first byte here, unlike the runs of
    // EncodeBitTileRuns.
    ok = AppendRun(row, ClassifyByte(first, threshold), i - start, tile,
                   offset + static_cast<uint32_t>(start)) != 0;
  }
  return guard.Unlock() && ok ? 1 : 0;
}

int EncodeBitTileRuns(WVMTileRef* tile, uint32_t byteOffset, int bitOffset, int32_t count,
                      RLEROW* row, const RLERUN* carried, int32_t carriedLength) {
  if (!tile || !row || count < 0 || bitOffset < 0 || bitOffset > 7) return 0;
  TileLockGuard guard(tile, R_TILELOCK_READ);
  if (!guard.ok()) return 0;
  // One past the last byte touched, counted from the tile's start: bit offset 5 and 12 pixels span
  // (5 + 12 + 7) / 8 = 3 bytes.
  const size_t lastByte = byteOffset + (static_cast<size_t>(bitOffset) + count + 7) / 8;
  bool ok = lastByte <= TileDataSize(tile) && StartRow(row, carried, carriedLength);
  // An empty stretch must not read its first pixel, which may lie past the data; the row then
  // holds at most the carried run.
  if (ok && count > 0) {
    const uint8_t* p = tile->data + byteOffset;
    int bit = bitOffset;
    uint16_t state = (*p >> (7 - bit)) & 1;
    int32_t length = 0;
    for (int32_t left = count; ok && left > 0;) {
      // Whole bytes of the current state go eight pixels at a time.
      if (bit == 0 && left >= 8 && *p == (state ? 0xFF : 0x00)) {
        length += 8;
        left -= 8;
        ++p;
        continue;
      }
      // Bytes that differ from the current state are walked bit by bit: F0 FF gives set 4, clear 4
      // and set 8, with the second byte taken singly because the state is still clear when it
      // begins.
      const uint16_t value = (*p >> (7 - bit)) & 1;
      if (value != state) {
        ok = AppendRun(row, state, length) != 0;
        state = value;
        length = 0;
      }
      ++length;
      --left;
      if (++bit == 8) {
        bit = 0;
        ++p;
      }
    }
    // The loop appends a run only when the state changes, so the last one is still open here.
    ok = ok && AppendRun(row, state, length) != 0;
  }
  return guard.Unlock() && ok ? 1 : 0;
}

int EncodeMaskFromBWImage(_RMASK* mask, _RIMAGE* image, const RECT* rect) {
  // For 1-bit images the threshold matters only for solid tiles with a gray colour, which count as
  // set from 128 up.
  return EncodeMaskFromImage(mask, image, rect, 0, kPlainMaskThreshold, 1);
}

int EncodeMaskFromSoftMask(_RMASK* mask, _RIMAGE* softMask, uint8_t threshold, const RECT* rect) {
  return EncodeMaskFromImage(mask, softMask, rect, 1, threshold, 8);
}

int EncodeMaskRect(_RMASK* mask, _RIMAGE* image, const RECT* dstRect, const RECT* srcRect) {
  if (!dstRect) return EncodeMaskFromBWImage(mask, image, srcRect);
  if (!mask || !HasTileGrid(image) || image->bitsPerPlane != 1) return 0;
  const RECT src = srcRect ? *srcRect : ImageBounds(image);
  const RECT& dst = *dstRect;
  // The width comes from src and the row count from dst. A src of 20 columns at dst.left 90 needs
  // a mask at least 110 wide, and a dst of 4 rows uses only the bottom 4 rows of a taller src.
  if (!RectContains(ImageBounds(image), src) ||
      !RectContains(ImageBounds(mask->width, mask->height), dst) ||
      dst.left + RectWidth(src) > mask->width || RectHeight(dst) > RectHeight(src)) {
    return 0;
  }
  if (!mask->runs &&
      !ResetRLEMask(&mask->runs, mask->width, mask->height, nullptr, kPlainMaskThreshold)) {
    return 0;
  }
  mask->runs->sourceKind = 0;
  const auto rows = static_cast<int32_t>(RectHeight(dst));
  const bool ok = SpliceRows(mask->runs, image, rows, [&](int32_t i) {
    return RowStretch{dst.bottom + i, src.bottom + i, src.left, src.right, dst.left};
  });
  return ok ? 1 : 0;
}

int DrawMaskToBWImage(const _RMASK* mask, const RECT* rect, _RIMAGE* image) {
  if (!mask || !mask->runs || !HasTileGrid(image) || !FormatOf(image).oneBit) return 0;
  const RECT r = rect ? *rect : ImageBounds(mask->width, mask->height);
  if (!RectContains(ImageBounds(mask->width, mask->height), r) || RectWidth(r) > image->width ||
      RectHeight(r) > image->height || r.top >= mask->runs->rowCount) {
    return 0;
  }
  const size_t rowBytes = (static_cast<size_t>(image->width) + 7) / 8;
  std::vector<uint8_t> bits(std::max<size_t>(rowBytes, image->bytesPerLine));
  for (int32_t y = r.bottom; y <= r.top; ++y) {
    // The buffer spans the whole image row, so image pixels to the right of the rectangle are
    // switched off too. Image rows above the rectangle's height are not written.
    std::fill(bits.begin(), bits.end(), 0);
    const RLEROW& row = mask->runs->rows[y];
    int32_t start = 0;
    for (int i = 0; i < row.count; start += row.runs[i++].length) {
      // Partial runs are left off like clear ones. The start still advances, because that happens
      // in the loop's increment.
      if (row.runs[i].state != RLE_SET) continue;
      // The run is clipped to the rectangle: a run over 10..29 with a rectangle of 16..40 leaves
      // 16..29, drawn as 14 pixels from image x 0.
      const int32_t from = std::max(start, r.left);
      const int32_t to = std::min(start + row.runs[i].length - 1, r.right);
      if (from <= to) SetBWBitRun(bits.data(), from - r.left, to - from + 1, 1);
    }
    // Write the row across the tiles of its tile row.
    const int32_t iy = y - r.bottom;
    const RECT imageRow{0, iy, image->width - 1, iy};
    const bool written = ForEachTilePiece(
        image, imageRow, R_TILELOCK_READWRITE, [&](WVMTileRef* tile, const RECT& piece) {
          // The copy works in whole bytes, so the left edge of each tile has to be a multiple of 8
          // pixels.
          const size_t first = static_cast<size_t>(piece.left) / 8;
          const size_t bytes = (static_cast<size_t>(RectWidth(piece)) + 7) / 8;
          const size_t n = std::min(bytes, rowBytes - first);
          std::memcpy(TileRowAddress(tile, iy), bits.data() + first, n);
          return true;
        });
    if (!written) return 0;
  }
  return 1;
}

int EncodeSoftMaskRuns(_RIMAGE* softMask, const RECT* rect) {
  if (!softMask || !softMask->rleMask) return 0;
  if (!rect) return EncodeWholeSoftMaskRuns(softMask);
  const RECT& r = *rect;
  // Mask rows and image rows are the same here, so the table must have one row for each image row.
  if (!HasTileGrid(softMask) || !RectContains(ImageBounds(softMask), r) ||
      softMask->rleMask->rowCount != softMask->height) {
    return 0;
  }
  const auto rows = static_cast<int32_t>(RectHeight(r));
  const bool ok = SpliceRows(softMask->rleMask, softMask, rows, [&](int32_t i) {
    return RowStretch{r.bottom + i, r.bottom + i, r.left, r.right, r.left};
  });
  return ok ? 1 : 0;
}

int EncodeWholeSoftMaskRuns(_RIMAGE* softMask) {
  if (!HasTileGrid(softMask) || softMask->bitsPerPlane != 8) return 0;
  // Passing the soft mask gives the table source kind 1 and threshold 0, which makes EncodePiece
  // read bytes and keep partial runs.
  if (!softMask->rleMask &&
      !ResetRLEMask(&softMask->rleMask, softMask->width, softMask->height, softMask, 0)) {
    return 0;
  }
  const int32_t right = softMask->width - 1;
  const bool ok = SpliceRows(softMask->rleMask, softMask, softMask->height, [&](int32_t i) {
    return RowStretch{i, i, 0, right, 0};
  });
  return ok ? 1 : 0;
}
