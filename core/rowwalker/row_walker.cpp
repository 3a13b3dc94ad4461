// The row walker.
#include "core/rowwalker/row_walker.h"

#include <smmintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include "core/coord/rect.h"
#include "core/progress/progress.h"
#include "core/rowwalker/scan_bits.h"
#include "core/startup/tables.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"

namespace {

// Step results of a cursor.
constexpr int kStepFailed = -1;
constexpr int kNoPiece = 0;
constexpr int kPiece = 1;

// Set bytes that end a partial piece of a scanned soft mask.
constexpr int32_t kSetRunToSplit = 8;

// The test seam of SetRowWalkerSteppedScan.
std::atomic<bool> g_steppedScan{false};

// Holds `tile` locked for reading (solid tiles accepted), giving up the tile
// held before; notes whether it is solid and its level.
bool HoldTile(RROWWALKER* walker, RROWCURSOR* c, WVMTileRef* tile) {
  if (c->locked != tile) {
    if (!walker->mayLock) return false;
    WVMTileRef* old = c->locked;
    c->locked = nullptr;
    if (old && !RIPUnlockTile(old)) return false;
    if (!LockTileInMode(tile, R_TILELOCK_READ_SOLID)) return false;
    c->locked = tile;
  }
  c->solid = tile->block && (tile->block->flags & WVMBLOCK_SOLID);
  // The pixel byte of the solid tile, whatever its colour type.
  c->solidLevel = c->solid ? tile->block->colour.GetRawByte(0) : 0;
  return true;
}

int StepRunTable(RROWWALKER* walker, RROWCURSOR* c, int x) {
  const RLEROW* row = c->row;
  while (c->runIndex < row->count) {
    const RLERUN& run = row->runs[c->runIndex];
    if (run.state != RLE_CLEAR && c->runX + run.length > x) break;
    c->runX += run.length;
    ++c->runIndex;
  }
  if (c->runIndex >= row->count) return kNoPiece;
  const RLERUN& run = row->runs[c->runIndex];
  c->pieceX = std::max(x, c->runX);
  c->runLength = run.length;
  c->state = run.state;
  c->coverage = nullptr;
  c->solid = 0;
  if (run.state != RLE_PARTIAL) return kPiece;
  if (!run.tile) {
    // A partial run without coverage data stands for full coverage.
    c->solid = 1;
    c->solidLevel = 255;
    return kPiece;
  }
  if (c->locked != run.tile && !walker->mayLock) return kNoPiece;
  if (!HoldTile(walker, c, run.tile)) return kStepFailed;
  if (!c->solid) c->coverage = run.tile->data + run.offset;
  return kPiece;
}

// The first column from x to e whose byte is not v; e + 1 when there is none.
// Sixteen bytes per step, the last few one at a time.
int32_t SkipEqualBytes(const uint8_t* row, int32_t x, int32_t e, uint8_t v) {
  const __m128i value = _mm_set1_epi8(static_cast<char>(v));
  for (; x + 15 <= e; x += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const uint32_t other =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, value))) ^ 0xFFFFu;
    if (other) return x + std::countr_zero(other);
  }
  while (x <= e && row[x] == v) ++x;
  return x;
}

// Columns a scan window covers (kWindowWords words of stop bits), and bytes
// read for it: a window also needs the seven bytes after it to tell where
// runs of eight set bytes start.
constexpr int32_t kWindowWords = 4;
constexpr int32_t kWindowColumns = 64 * kWindowWords;
constexpr int32_t kWindowBytes = kWindowColumns + 16;
using StopBits = uint64_t (RSCANWINDOW::*)[kWindowWords];

// Bit i of the result: byte i of the 16 at `bytes` equals v; of those 16
// only the first `available` are read, zeros standing for the others.
inline uint32_t EqualBits16(const uint8_t* bytes, int32_t available, __m128i v) {
  __m128i b;
  if (available >= 16) {
    b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  } else {
    alignas(16) uint8_t tail[16] = {};
    if (available > 0) std::memcpy(tail, bytes, static_cast<size_t>(available));
    b = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
  }
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, v)));
}

// Makes w the window of columns x.. of `row`, a stretch ending at e. No byte
// past the stretch's end is read: zeros stand for them, which also keeps
// runs of set bytes inside it.
void LoadScanWindow(RSCANWINDOW& w, const uint8_t* row, int32_t x, int32_t e) {
  static_assert(kSetRunToSplit == 8 && kWindowBytes >= kWindowColumns + kSetRunToSplit - 1);
  constexpr int32_t kChunks = kWindowBytes / 16;
  const int32_t available = e - x + 1;
  const uint8_t* bytes = row + x;
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi8(-1);
  uint32_t setChunks[kChunks], zeroChunks[kChunks];
  if (available >= kWindowBytes) {
    for (int i = 0; i < kChunks; ++i) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
      setChunks[i] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, full)));
      zeroChunks[i] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero)));
    }
  } else {
    for (int i = 0; i < kChunks; ++i) {
      setChunks[i] = EqualBits16(bytes + 16 * i, available - 16 * i, full);
      zeroChunks[i] = EqualBits16(bytes + 16 * i, available - 16 * i, zero);
    }
  }
  uint64_t set[kWindowWords + 1], zeros[kWindowWords];
  for (int j = 0; j < kWindowWords; ++j) {
    set[j] = uint64_t{setChunks[4 * j]} | uint64_t{setChunks[4 * j + 1]} << 16 |
             uint64_t{setChunks[4 * j + 2]} << 32 | uint64_t{setChunks[4 * j + 3]} << 48;
    zeros[j] = uint64_t{zeroChunks[4 * j]} | uint64_t{zeroChunks[4 * j + 1]} << 16 |
               uint64_t{zeroChunks[4 * j + 2]} << 32 | uint64_t{zeroChunks[4 * j + 3]} << 48;
  }
  set[kWindowWords] = setChunks[kChunks - 1];
  w.row = row;
  w.x = x;
  w.end = e;
  for (int j = 0; j < kWindowWords; ++j) {
    // Bit i of `run8`: the eight bytes from 64 j + i are set.
    unsigned __int128 run8 = set[j] | static_cast<unsigned __int128>(set[j + 1]) << 64;
    run8 &= run8 >> 1;
    run8 &= run8 >> 2;
    run8 &= run8 >> 4;
    const int32_t inside = available - 64 * j;  // columns of this word up to e
    const uint64_t past = inside >= 64 ? 0 : inside <= 0 ? ~uint64_t{0} : ~uint64_t{0} << inside;
    w.notZero[j] = ~zeros[j] | past;
    w.notSet[j] = ~set[j] | past;
    w.partialEnd[j] = zeros[j] | static_cast<uint64_t>(run8) | past;
  }
}

// The first column from x whose bit in the window mask `bits` is set when the
// window holds it, else -1.
inline int32_t WindowStop(const RSCANWINDOW& w, int32_t x, StopBits bits) {
  const int32_t k = x - w.x;
  if (k >= kWindowColumns) return -1;
  const uint64_t* words = w.*bits;
  int32_t j = k >> 6;
  uint64_t stops = words[j] >> (k & 63);
  if (stops) return x + std::countr_zero(stops);
  while (++j < kWindowWords) {
    if (words[j]) return w.x + 64 * j + std::countr_zero(words[j]);
  }
  return -1;
}

// The first column from x to w.end whose bit in the window mask `bits` is
// set, w.end + 1 when there is none; moves the window along as needed. Kept
// out of line: most stops lie in the window at hand (ScanStop).
[[gnu::noinline]] int32_t FindScanStop(RSCANWINDOW& w, int32_t x, StopBits bits) {
  while (x <= w.end) {
    if (x >= w.x + kWindowColumns) LoadScanWindow(w, w.row, x, w.end);
    const int32_t stop = WindowStop(w, x, bits);
    if (stop >= 0) return stop;
    x = w.x + kWindowColumns;
  }
  return w.end + 1;
}

// FindScanStop, from the window as it stands when that holds the stop.
inline int32_t ScanStop(RSCANWINDOW& w, int32_t x, StopBits bits) {
  const int32_t stop = WindowStop(w, x, bits);
  return stop >= 0 ? stop : FindScanStop(w, x, bits);
}

// Scans the soft mask's bytes from x for the next piece that is not clear:
// zeros are skipped; a piece starting with a set byte is set when its set
// bytes reach the stretch's end, a zero or number kSetRunToSplit; every other
// piece is partial and runs up to a zero or up to kSetRunToSplit set bytes
// that end by the stretch's end.
int StepScan(RROWWALKER* walker, RROWCURSOR* c, int x) {
  const _RIMAGE* soft = c->softMask;
  while (x <= c->right) {
    // A window stands for the held tile's stretch of the row: while x lies
    // in it the tile need not be looked up again.
    if (!c->window.row || x < c->window.x || x > c->window.end) {
      c->window.row = nullptr;
      WVMTileRef* tile = c->locked && x >= c->locked->rect.left && x <= c->locked->rect.right &&
                                 c->softRow >= c->locked->rect.bottom &&
                                 c->softRow <= c->locked->rect.top
                             ? c->locked
                             : &c->rowTiles[x / soft->tileWidth];
      if (c->locked != tile && !walker->mayLock) return kNoPiece;
      if (!HoldTile(walker, c, tile)) return kStepFailed;
      const int32_t e = std::min(tile->rect.right, c->right);
      c->coverage = nullptr;
      if (c->solid) {
        if (c->solidLevel == 0) {
          x = tile->rect.right + 1;
          continue;
        }
        c->state = c->solidLevel == 255 ? RLE_SET : RLE_PARTIAL;
        c->pieceX = c->runX = x;
        c->runLength = e - x + 1;
        return kPiece;
      }
      const uint8_t* bytes = tile->data + c->rowOffset;  // the row's bytes in this tile
      if (!c->scan) {
        c->state = RLE_PARTIAL;
        c->pieceX = c->runX = x;
        c->runLength = e - x + 1;
        c->coverage = bytes + (x - tile->rect.left);
        return kPiece;
      }
      LoadScanWindow(c->window, bytes - tile->rect.left, x, e);
    }
    RSCANWINDOW& w = c->window;
    const uint8_t* row = w.row;  // row[x] is the byte of column x
    const int32_t e = w.end;
    x = ScanStop(w, x, &RSCANWINDOW::notZero);
    if (x > e) continue;  // all zero: the next tile
    // Both ends are found before choosing, without branching on the bytes
    // while the piece lies in the window: a set run shorter than
    // kSetRunToSplit holds no partial end, so the partial end is searched
    // from the end of the set run.
    const int32_t start = x;
    const int32_t setEnd = ScanStop(w, start, &RSCANWINDOW::notSet);
    // (Bitwise operators: a piece's kind follows the bytes, so a branch on it
    // would be mispredicted often.)
    const bool set = (setEnd > start) & ((setEnd > e) | (row[std::min(setEnd, e)] == 0) |
                                         (setEnd - start >= kSetRunToSplit));
    int32_t partialEnd = WindowStop(w, setEnd, &RSCANWINDOW::partialEnd);
    if (partialEnd < 0 && !set) partialEnd = FindScanStop(w, setEnd, &RSCANWINDOW::partialEnd);
    c->state = set ? RLE_SET : RLE_PARTIAL;
    c->pieceX = c->runX = start;
    c->runLength = (set ? setEnd : partialEnd) - start;
    c->coverage = set ? nullptr : row + start;
    return kPiece;
  }
  return kNoPiece;
}

// Prepares a cursor for its current row; false when the soft mask has no
// tile for it.
bool StartCursorRow(RROWCURSOR* c) {
  c->pieceX = c->runX = c->runIndex = 0;
  c->window.row = nullptr;  // the bytes may have changed since the last row
  if (c->row || !c->softMask) return true;
  const _RIMAGE* soft = c->softMask;
  if (!c->rowTiles || c->softRow > c->tileRowTop) {
    const int32_t tileRow = c->softRow / soft->tileHeight;
    if (!soft->tiles || tileRow >= soft->numYTiles) return false;
    c->rowTiles = soft->tiles[tileRow];
    c->tileRowTop = c->rowTiles[0].rect.top;
  }
  const WVMTileRef& first = c->rowTiles[0];
  c->rowOffset = static_cast<uint32_t>(c->softRow - first.rect.bottom) * first.bytesPerLine;
  return true;
}

// Makes sure the coverage buffer holds `length` bytes.
bool ReserveCoverage(RROWWALKER* walker, int32_t length) {
  if (length <= walker->coverageCapacity) return true;
  if (!walker->mayGrow) return false;
  const int32_t capacity = walker->coverageBuffer ? length + 64 : std::max(length, 256);
  delete[] walker->coverageBuffer;
  walker->coverageBuffer = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)];
  walker->coverageCapacity = walker->coverageBuffer ? capacity : 0;
  return walker->coverageBuffer != nullptr;
}

// The coverage of segment [x, x + length): null when fully covered. False
// when the coverage buffer cannot hold it.
bool SegmentCoverage(RROWWALKER* walker, int x, int32_t length, const uint8_t** out) {
  uint32_t levels[4];
  const uint8_t* pointers[4];
  int levelCount = 0, pointerCount = 0;
  for (int i = 0; i < walker->cursorCount; ++i) {
    const RROWCURSOR& c = walker->cursors[i];
    if (c.state != RLE_PARTIAL) continue;
    if (c.solid) {
      levels[levelCount++] = c.solidLevel;
    } else {
      pointers[pointerCount++] = c.coverage + (x - c.offsetX - c.runX);
    }
  }
  // Solid levels fold into the opacity.
  uint32_t o = walker->opacity;
  int k = 0;
  for (; k + 1 < levelCount; k += 2) o = Div65025(levels[k] * levels[k + 1] * o);
  if (k < levelCount) o = Div255Table[levels[k] * o];

  *out = nullptr;
  if (pointerCount == 0 && o == 255) return true;
  if (pointerCount == 1 && o == 255) {
    *out = pointers[0];
  } else {
    if (!ReserveCoverage(walker, length)) return false;
    uint8_t* buf = walker->coverageBuffer;
    if (pointerCount == 0) {
      std::memset(buf, static_cast<int>(o), static_cast<size_t>(length));
    } else if (pointerCount == 1) {
      for (int32_t i = 0; i < length; ++i) buf[i] = Div255Table[pointers[0][i] * o];
    } else {
      const uint8_t* a = pointers[0];
      const uint8_t* b = pointers[1];
      for (int32_t i = 0; i < length; ++i) {
        buf[i] = o == 255 ? Div255Table[a[i] * b[i]]
                          : static_cast<uint8_t>(Div65025(uint32_t(a[i]) * b[i] * o));
      }
      for (int p = 2; p < pointerCount; ++p) {
        for (int32_t i = 0; i < length; ++i) buf[i] = Div255Table[buf[i] * pointers[p][i]];
      }
    }
    *out = buf;
  }
  if (*out && SkipEqualBytes(*out, 0, length - 1, 255) == length) *out = nullptr;
  return true;
}

// The first set bit of `bits` from bit k on (the masks of scan_bits.h: one
// is always found, at the stretch's length at the latest).
inline int32_t NextStop(const uint64_t* bits, int32_t k) {
  int32_t j = k >> 6;
  uint64_t word = bits[j] >> (k & 63);
  if (word) return k + std::countr_zero(word);
  while (!(word = bits[++j])) {}
  return 64 * j + std::countr_zero(word);
}

// The end of the scanned piece that starts at the non-zero byte `start` of an
// n-byte stretch, and whether it is a set piece. Both ends are found before
// the kind is chosen, which follows the bytes and would mispredict a branch
// (see StepScan).
inline int32_t ScannedPieceEnd(const uint8_t* row, int32_t n, const uint64_t* notSet,
                               const uint64_t* partialEnd, int32_t start, bool* set) {
  const int32_t setEnd = NextStop(notSet, start);
  *set = (setEnd > start) & ((setEnd >= n) | (row[std::min(setEnd, n - 1)] == 0) |
                             (setEnd - start >= kSetRunToSplit));
  return *set ? setEnd : NextStop(partialEnd, setEnd);
}

// Hands the cursor's piece [x, x + count) (cursor coordinates) to the row
// callback with the coverage SegmentCoverage gives it.
inline int EmitScannedPiece(RROWWALKER* walker, RROWCURSOR* c, int32_t x, int32_t count, int y,
                            uint16_t state, const uint8_t* coverage) {
  const RROWCALLBACKS& cb = walker->callbacks;
  c->state = state;
  c->pieceX = c->runX = x;
  c->runLength = count;
  c->coverage = coverage;
  const uint8_t* out = nullptr;
  if (!SegmentCoverage(walker, c->offsetX + x, count, &out)) return 0;
  return cb.row(cb.userData, c->offsetX + x, y, count, out);
}

// Walks row y for a lone scanned soft mask: the same segments as
// WalkRowSegments gives, found from the stop bits of each tile's stretch of
// the row, scanned in one pass.
int WalkScannedRow(RROWWALKER* walker, int y) {
  RROWCURSOR* c = &walker->cursors[0];
  if (!StartCursorRow(c)) return 0;
  const _RIMAGE* soft = c->softMask;
  const RScanBitsKernel scanBits = ScanBitsKernel();
  uint64_t* notZero = walker->scanBits;
  uint64_t* notSet = notZero + walker->scanBitsWords;
  uint64_t* partialEnd = notSet + walker->scanBitsWords;
  const bool direct = walker->opacity == 255;
  int (*const rowCallback)(void*, int, int, int, const uint8_t*) = walker->callbacks.row;
  void* const user = walker->callbacks.userData;
  int (*const mixedRow)(void*, int, int, int, const uint8_t*) =
      direct ? walker->mixedRow : nullptr;
  int32_t x = c->left;
  while (x <= c->right) {
    WVMTileRef* tile = c->locked && x >= c->locked->rect.left && x <= c->locked->rect.right &&
                               c->softRow >= c->locked->rect.bottom &&
                               c->softRow <= c->locked->rect.top
                           ? c->locked
                           : &c->rowTiles[x / soft->tileWidth];
    if (c->locked != tile && !walker->mayLock) return 1;
    if (!HoldTile(walker, c, tile)) return 0;
    const int32_t e = std::min(tile->rect.right, c->right);
    if (c->solid) {
      if (c->solidLevel != 0 &&
          !EmitScannedPiece(walker, c, x, e - x + 1, y,
                            c->solidLevel == 255 ? RLE_SET : RLE_PARTIAL, nullptr)) {
        return 0;
      }
      x = e + 1;
      continue;
    }
    const uint8_t* row = tile->data + c->rowOffset + (x - tile->rect.left);  // row[k]: x + k
    const int32_t n = e - x + 1;
    if (mixedRow) {
      // The callback cannot tell the cuts: the stretch in one call.
      if (!mixedRow(user, c->offsetX + x, y, n, row)) return 0;
      x = e + 1;
      continue;
    }
    scanBits(row, n, notZero, notSet, partialEnd);
    if (direct) {
      // Nothing to fold in, and a scanned partial piece always holds a byte
      // below 255 (the SegmentCoverage test cannot find it fully covered).
      const int32_t dx = c->offsetX + x;
      for (int32_t k = NextStop(notZero, 0); k < n; k = NextStop(notZero, k)) {
        const int32_t start = k;
        bool set;
        k = ScannedPieceEnd(row, n, notSet, partialEnd, start, &set);
        if (!rowCallback(user, dx + start, y, k - start, set ? nullptr : row + start)) return 0;
      }
      x = e + 1;
      continue;
    }
    for (int32_t k = NextStop(notZero, 0); k < n; k = NextStop(notZero, k)) {
      const int32_t start = k;
      bool set;
      k = ScannedPieceEnd(row, n, notSet, partialEnd, start, &set);
      if (!EmitScannedPiece(walker, c, x + start, k - start, y, set ? RLE_SET : RLE_PARTIAL,
                            row + start)) {
        return 0;
      }
    }
    x = e + 1;
  }
  return 1;
}

// Walks the segments of row y; 1 on success, 0 on a stop or failure.
int WalkRowSegments(RROWWALKER* walker, int y) {
  if (walker->rowScan) return WalkScannedRow(walker, y);
  for (int i = 0; i < walker->cursorCount; ++i) {
    if (!StartCursorRow(&walker->cursors[i])) return 0;
  }
  const int rowEnd = walker->rows.right + 1;
  int x = walker->rows.left;
  while (x < rowEnd) {
    int end = rowEnd;
    for (int i = 0; i < walker->cursorCount; ++i) {
      RROWCURSOR* c = &walker->cursors[i];
      const int step = StepRowWalkerMaskRuns(walker, c, x - c->offsetX);
      if (step == kStepFailed) return 0;
      if (step == kNoPiece) return 1;
      x = std::max(x, c->offsetX + c->pieceX);
      end = std::min(end, c->offsetX + c->runX + c->runLength);
      if (x >= end) {
        if (end == rowEnd) return 1;
        end = rowEnd;
        i = -1;  // every cursor again at the new x
      }
    }
    const uint8_t* coverage = nullptr;
    if (!SegmentCoverage(walker, x, end - x, &coverage)) return 0;
    if (!walker->callbacks.row(walker->callbacks.userData, x, y, end - x, coverage)) return 0;
    x = end;
  }
  return 1;
}

}  // namespace

uint32_t Div65025(uint32_t v) {
  const uint32_t w = v > 8290687u ? v - 1 : v;
  const uint32_t p = ((w >> 8) + 257 + w) >> 8;
  const uint32_t q = (p + w) >> 8;
  const uint32_t r = (q + 1 + w) >> 8;
  return (v + r) / 65025;
}

int InitRowWalker(RROWWALKER* walker, const _RS* rs, const RROWCALLBACKS* callbacks,
                  const RECT* dstRect, const RECT* srcRect, const _RMASK* dstMask,
                  const RECT* dstMaskRect, _RIMAGE* dstSoftMask, const RECT* dstSoftMaskRect,
                  void* /*reserved*/, const _RMASK* srcMask, const RECT* srcMaskRect,
                  _RIMAGE* srcSoftMask, const RECT* srcSoftMaskRect) {
  if (!walker) return 0;
  walker->valid = 0;
  if (!callbacks || !dstRect || !callbacks->row) return 0;
  if (srcRect && (RectWidth(*srcRect) != RectWidth(*dstRect) ||
                  RectHeight(*srcRect) != RectHeight(*dstRect))) {
    return 0;
  }
  walker->callbacks = *callbacks;
  walker->opacity = rs ? rs->opacity : 255;
  const uint32_t scan = rs ? rs->softMaskScan : 1;
  walker->mayGrow = 1;
  walker->mayLock = 1;
  walker->rows = *dstRect;
  walker->cursorCount = 0;
  walker->plain = 0;
  walker->rowScan = 0;
  walker->mixedRow = nullptr;
  if (!dstMask && !srcMask && !dstSoftMask && !srcSoftMask) {
    walker->plain = walker->opacity == 255;
    walker->valid = 1;
    return 1;
  }
  // Source-side rectangles move into destination coordinates.
  const int64_t dx = srcRect ? int64_t{dstRect->left} - srcRect->left : 0;
  const int64_t dy = srcRect ? int64_t{dstRect->bottom} - srcRect->bottom : 0;
  struct Source {
    const _RMASK* mask;
    _RIMAGE* soft;
    RECT rect;  // destination coordinates
  } sources[4];
  int count = 0;
  auto add = [&](const _RMASK* mask, _RIMAGE* soft, const RECT* rect, bool moved) {
    if (!mask && !soft) return true;
    // A soft mask needs pixels behind its encoding; a rectangle moved out of
    // the 32-bit range cannot meet the rows.
    if (!rect || (mask && !mask->runs) ||
        (soft && (soft->bitsPerPlane != 8 || !HasTileGrid(soft)))) {
      return false;
    }
    RECT placed = *rect;
    if (moved && !OffsetRect(*rect, dx, dy, &placed)) return false;
    sources[count++] = Source{mask, soft, placed};
    walker->rows = IntersectRects(walker->rows, placed);
    return true;
  };
  // Cursor order: the run-length masks (destination first), then the soft masks.
  if (!add(dstMask, nullptr, dstMaskRect, false) || !add(srcMask, nullptr, srcMaskRect, true) ||
      !add(nullptr, dstSoftMask, dstSoftMaskRect, false) ||
      !add(nullptr, srcSoftMask, srcSoftMaskRect, true)) {
    return 0;
  }
  if (IsEmptyRect(walker->rows)) {
    walker->valid = 1;
    return 1;
  }
  if (count > walker->cursorCapacity) {
    delete[] walker->cursors;
    walker->cursors = new (std::nothrow) RROWCURSOR[static_cast<size_t>(count)];
    walker->cursorCapacity = walker->cursors ? count : 0;
    if (!walker->cursors) return 0;
  }
  const RECT& rows = walker->rows;
  for (int i = 0; i < count; ++i) {
    const Source& s = sources[i];
    RROWCURSOR& c = walker->cursors[i];
    c = RROWCURSOR{};
    c.offsetX = s.rect.left;
    c.offsetY = s.rect.bottom;
    // The rows must lie inside the mask or soft mask (tested in 64 bits: the
    // rectangles may span the whole 32-bit range).
    const int64_t left = int64_t{rows.left} - c.offsetX, right = int64_t{rows.right} - c.offsetX;
    const int64_t bottom64 = int64_t{rows.bottom} - c.offsetY,
                  top64 = int64_t{rows.top} - c.offsetY;
    const int32_t width = s.mask ? s.mask->width : s.soft->width;
    const int32_t height = s.mask ? s.mask->height : s.soft->height;
    if (left < 0 || bottom64 < 0 || right >= width || top64 >= height) return 0;
    c.left = static_cast<int32_t>(left);
    c.right = static_cast<int32_t>(right);
    const auto bottom = static_cast<int32_t>(bottom64);
    const _RLEMASK* table = s.mask ? s.mask->runs : s.soft->rleMask;
    if (s.mask && (table->rowCount < height || table->width < static_cast<uint32_t>(width)))
      return 0;
    if (table && table->rowCount >= height) c.row = &table->rows[bottom];
    c.softMask = s.soft;
    c.softRow = bottom;
    c.scan = scan;
  }
  walker->cursorCount = count;
  // A lone scanned soft mask is walked a whole stretch at a time when its
  // stop bits have room (a stretch is at most a tile and the rows wide).
  if (count == 1 && !walker->cursors[0].row && scan &&
      !g_steppedScan.load(std::memory_order_relaxed)) {
    const int32_t words = ScanBitsWords(
        static_cast<int32_t>(std::min<int64_t>(RectWidth(rows), sources[0].soft->tileWidth)));
    if (words > walker->scanBitsWords) {
      delete[] walker->scanBits;
      walker->scanBits = new (std::nothrow) uint64_t[3 * static_cast<size_t>(words)];
      walker->scanBitsWords = walker->scanBits ? words : 0;
    }
    walker->rowScan = walker->scanBits != nullptr;
  }
  walker->valid = 1;
  return 1;
}

void SetRowWalkerMixedRow(RROWWALKER* walker,
                          int (*mixedRow)(void* userData, int x, int y, int count,
                                          const uint8_t* coverage)) {
  if (walker) walker->mixedRow = mixedRow;
}

int StepRowWalkerMaskRuns(RROWWALKER* walker, RROWCURSOR* cursor, int x) {
  if (!walker || !cursor) return kNoPiece;
  return cursor->row ? StepRunTable(walker, cursor, x) : StepScan(walker, cursor, x);
}

int AdvanceRowWalker(RROWWALKER* walker, int y) {
  if (!walker) return 0;
  const int result = WalkRowSegments(walker, y);
  if (walker->callbacks.rowDone) walker->callbacks.rowDone(walker->callbacks.userData);
  return result;
}

void StepRowWalkerCursors(RROWWALKER* walker) {
  for (int i = 0; i < walker->cursorCount; ++i) {
    RROWCURSOR& c = walker->cursors[i];
    ++c.softRow;
    if (c.row) ++c.row;
  }
}

int UnlockRowWalkerCursors(RROWWALKER* walker) {
  int result = 1;
  for (int i = 0; i < walker->cursorCount; ++i) {
    RROWCURSOR& c = walker->cursors[i];
    if (c.locked && !RIPUnlockTile(c.locked)) result = 0;
    c.locked = nullptr;
    c.window.row = nullptr;  // its bytes lay in the tile given up
  }
  return result;
}

int RunRowWalker(RROWWALKER* walker, const _RS* rs) {
  if (!walker || !walker->valid) return 0;
  const RECT rows = walker->rows;
  if (IsEmptyRect(rows)) {
    walker->valid = 0;
    return 1;
  }
  const RROWCALLBACKS& cb = walker->callbacks;
  const auto width = static_cast<int>(RectWidth(rows));
  const auto height = static_cast<uint32_t>(RectHeight(rows));
  int result = 1;
  if (cb.begin && !cb.begin(cb.userData, &rows)) {
    result = 0;
  } else if (walker->plain && !cb.rowDone) {
    RPROGRESSTRACKER tracker;
    InitProgressTracker(&tracker, rs, 1);
    // One call stands for the whole rectangle; a failing callback fails the run.
    if (!cb.row(cb.userData, 0, 0, width, nullptr) || StepProgressTracker(&tracker)) result = 0;
  } else {
    RPROGRESSTRACKER tracker;
    InitProgressTracker(&tracker, rs, height);
    for (int y = rows.bottom; y <= rows.top; ++y) {
      if (walker->plain) {
        if (!cb.row(cb.userData, rows.left, y, width, nullptr)) result = 0;
        cb.rowDone(cb.userData);
      } else {
        if (!AdvanceRowWalker(walker, y)) result = 0;
        StepRowWalkerCursors(walker);
      }
      if (result == 0 || StepProgressTracker(&tracker)) {
        result = 0;
        break;
      }
    }
  }
  if (cb.end) cb.end(cb.userData);
  if (walker->mayLock && !UnlockRowWalkerCursors(walker)) result = 0;
  walker->valid = 0;
  return result;
}

void FreeRowWalker(RROWWALKER* walker) {
  if (!walker) return;
  delete[] walker->cursors;
  delete[] walker->coverageBuffer;
  delete[] walker->scanBits;
  walker->cursors = nullptr;
  walker->coverageBuffer = nullptr;
  walker->scanBits = nullptr;
  walker->cursorCapacity = walker->coverageCapacity = walker->scanBitsWords = 0;
}

void SetRowWalkerSteppedScan(bool stepped) {
  g_steppedScan.store(stepped, std::memory_order_relaxed);
}
