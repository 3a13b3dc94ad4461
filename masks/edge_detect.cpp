// Edge detection and thickening of one-bit images.
#include "masks/edge_detect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "convert/bw_bits.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/rop.h"

namespace {

constexpr unsigned kFlagDiffering = 1;
constexpr unsigned kFlagReplace = 2;
constexpr unsigned kFlagReversed = 4;
constexpr unsigned kFlagOuterRing = 8;
constexpr unsigned kFlagOuterRingToo = 16;
constexpr unsigned kFlagClose = 32;

bool IsOneBit(const _RIMAGE* image) { return image != nullptr && image->type == R_IMG_BW1; }

// The byte walk below addresses tile bytes by pixel / 8, which needs every
// tile to start on a byte.
bool TilesStartOnBytes(const _RIMAGE* image) {
  return HasTileGrid(image) && (image->numXTiles == 1 || image->tileWidth % 8 == 0);
}

// Frees the scratch block and a private copy of the source on every path.
struct EdgeScratch {
  uint8_t* block = nullptr;
  _RIMAGE* sourceCopy = nullptr;
  ~EdgeScratch() {
    std::free(block);
    if (sourceCopy != nullptr) RIPDestroyImage(sourceCopy);
  }
};

// Keeps the tiles of one tile row of a column range locked while the rows
// of that tile row are read or written, so that a row costs no lock of its
// own. Unlocks on every path.
class TileRowHold {
 public:
  TileRowHold(_RIMAGE* image, int mode, int32_t left, int32_t right)
      : image_(image), mode_(mode), left_(left), right_(right) {}
  ~TileRowHold() { delete[] guards_; }
  TileRowHold(const TileRowHold&) = delete;
  TileRowHold& operator=(const TileRowHold&) = delete;

  // Locks the tiles of the tile row holding row y (releasing those held
  // before). False when memory or a lock fails.
  bool Hold(int32_t y) {
    const int64_t tileRow = y / image_->tileHeight;
    if (tileRow == heldRow_) return true;
    if (guards_ == nullptr) {
      guards_ = RipNewArray<TileLockGuard>(static_cast<size_t>(image_->numXTiles));
      if (guards_ == nullptr) return false;
    }
    heldRow_ = -1;
    for (int32_t i = 0; i < image_->numXTiles; ++i) {
      if (!guards_[i].Unlock()) return false;
    }
    const int64_t bottom = tileRow * image_->tileHeight;
    const int64_t top = std::min<int64_t>(bottom + image_->tileHeight, image_->height) - 1;
    const RECT band{left_, static_cast<int32_t>(top), right_, static_cast<int32_t>(bottom)};
    if (!ForEachTilePiece(image_, band, [&](WVMTileRef* tile, const RECT& piece) {
          return guards_[piece.left / image_->tileWidth].Lock(tile, mode_);
        })) {
      return false;
    }
    heldRow_ = tileRow;
    return true;
  }

 private:
  _RIMAGE* image_;
  int mode_;
  int32_t left_, right_;
  int64_t heldRow_ = -1;
  TileLockGuard* guards_ = nullptr;
};

}  // namespace

int RIPEdgeDetectBWImage(_RIMAGE* source, _RIMAGE* destination, const RECT* sourceRect,
                         const POINT* destinationPoint, unsigned int flags) {
  if (!IsOneBit(source) || !IsOneBit(destination) || destinationPoint == nullptr) return 0;
  if (!TilesStartOnBytes(source) || !TilesStartOnBytes(destination)) return 0;
  RECT s = sourceRect != nullptr ? *sourceRect : ImageBounds(source);
  if (s.left > s.right) std::swap(s.left, s.right);
  if (s.bottom > s.top) std::swap(s.bottom, s.top);
  const int64_t width = int64_t{s.right} - s.left + 1;
  const int64_t height = int64_t{s.top} - s.bottom + 1;
  const int64_t dl64 = destinationPoint->x, db64 = destinationPoint->y;
  // Rows and columns left of or below the destination have no place in it.
  if (dl64 < 0 || db64 < 0) return 0;
  const int64_t dr64 = dl64 + width - 1, dt64 = db64 + height - 1;
  if (dt64 >= destination->height || dr64 >= destination->width) return 0;
  const int32_t dstLeft = static_cast<int32_t>(dl64), dstRight = static_cast<int32_t>(dr64);
  const int32_t dstBottom = static_cast<int32_t>(db64), dstTop = static_cast<int32_t>(dt64);

  // The part of the destination that may change.
  const RECT write =
      IntersectRects(RECT{dstLeft, dstTop, dstRight, dstBottom},
                     IntersectRects(destination->clipRect, ImageBounds(destination)));
  if (IsEmptyRect(write)) return 1;

  // The rule and its row procedure.
  const bool twoRow = (flags & (kFlagDiffering | kFlagOuterRing | kFlagOuterRingToo)) == 0;
  const bool closing = twoRow && (flags & kFlagClose) != 0 && s.left == 0;
  const int32_t dlBit = dstLeft & 7;
  const int32_t outBytes = dstRight / 8 - dstLeft / 8 + 1;
  int table;
  if (flags & kFlagDiffering) {
    table = 0;
  } else if (flags & kFlagOuterRing) {
    table = 3;
  } else if (flags & kFlagOuterRingToo) {
    table = 2;
  } else if (closing) {
    table = outBytes == 1 ? 1 : 4;
  } else {
    table = 5;
  }
  int phase = static_cast<int>(((int64_t{s.left} - 1) % 8 + 8) % 8) - dlBit;
  if (phase < 0) phase += 8;
  const bool replace = (flags & kFlagReplace) != 0;
  const EdgeRowProc proc = EdgeDetectProcTables[table][(phase == 7 ? 2 : 0) + (replace ? 1 : 0)];
  const EdgeRowProc orProc = EdgeDetectProcTables[table][phase == 7 ? 2 : 0];

  EdgeScratch scratch;
  // One image as source and destination works from a copy of the source:
  // rows written before they are read (reversed or moved rows) would read
  // edges, and the source's and the destination's tile rows are held locked
  // at once, which two images keep apart.
  if (source == destination) {
    scratch.sourceCopy = RIPDuplicateImage(source, false);
    if (scratch.sourceCopy == nullptr) return 0;
    source = scratch.sourceCopy;
  }

  // Three rotating source rows and the output row. Row buffer bit b holds
  // source column base + b, so that byte k + 1 holds the pixels of output
  // byte k; 8 bytes of slack let the word path read ahead.
  const size_t rowBytes = static_cast<size_t>(outBytes) + 2 + 8;
  scratch.block = static_cast<uint8_t*>(RipCalloc(3 * rowBytes + static_cast<size_t>(outBytes), 1));
  if (scratch.block == nullptr) return 0;
  uint8_t* rows[3] = {scratch.block, scratch.block + rowBytes, scratch.block + 2 * rowBytes};
  uint8_t* out = scratch.block + 3 * rowBytes;
  const int64_t base = int64_t{s.left} - dlBit - 8;
  const int64_t lo = std::max<int64_t>(0, int64_t{s.left} - 1);
  const int64_t hi = std::min<int64_t>(source->width - 1, int64_t{s.right} + 1);

  TileRowHold sourceTiles(source, R_TILELOCK_READ, static_cast<int32_t>(lo),
                          static_cast<int32_t>(hi));
  auto load = [&](uint8_t* buffer, int64_t y) {
    std::memset(buffer, 0, rowBytes);
    if (y < 0 || y >= source->height || lo > hi) return true;
    const int32_t row = static_cast<int32_t>(y);
    if (!sourceTiles.Hold(row)) return false;
    const RECT span{static_cast<int32_t>(lo), row, static_cast<int32_t>(hi), row};
    return ForEachTilePiece(source, span, [&](WVMTileRef* tile, const RECT& piece) {
      const int64_t to = piece.left - base;
      const int64_t from = int64_t{piece.left} - tile->rect.left;
      CopyBWBits(buffer + to / 8, static_cast<int>(to % 8), TileRowAddress(tile, row) + from / 8,
                 static_cast<int>(from % 8), piece.right - piece.left + 1);
      return true;
    });
  };

  // The destination bytes of the write range: first byte index and count.
  const int32_t firstByte = write.left / 8, lastByte = write.right / 8;
  const int32_t skip = firstByte - dstLeft / 8;
  const int32_t count = lastByte - firstByte + 1;
  EdgeRowContext ctx{};
  ctx.out = out;
  ctx.leftShift = 2;
  ctx.rightShift = 0;
  ctx.firstMask = static_cast<uint8_t>(0xFF >> (write.left & 7));
  ctx.lastMask = static_cast<uint8_t>(0xFF << (7 - (write.right & 7)));
  ctx.byteMask = 0xFF;
  ctx.closingMask = closing && write.left == dstLeft ? static_cast<uint8_t>(0x80 >> dlBit) : 0;
  ctx.sourceBytes = static_cast<int32_t>(s.right / 8 - s.left / 8 + 1);

  TileRowHold destinationTiles(destination, R_TILELOCK_READWRITE, write.left, write.right);
  // Runs `rowProc` on the destination row: its bytes are read, merged and
  // written back, the tiles of its tile row held locked for reading and
  // writing.
  auto emit = [&](int32_t y, const uint8_t* below, const uint8_t* at, const uint8_t* above,
                  EdgeRowProc rowProc) {
    const RECT span{write.left, y, write.right, y};
    auto bytesOf = [&](WVMTileRef* tile, const RECT& piece, uint8_t*& tileBytes, int32_t& first,
                       int32_t& n) {
      first = piece.left / 8;
      n = piece.right / 8 - first + 1;
      tileBytes = TileRowAddress(tile, y) + (int64_t{first} * 8 - tile->rect.left) / 8;
    };
    if (!destinationTiles.Hold(y)) return false;
    if (!ForEachTilePiece(destination, span, [&](WVMTileRef* tile, const RECT& piece) {
          uint8_t* p;
          int32_t first, n;
          bytesOf(tile, piece, p, first, n);
          std::memcpy(out + (first - firstByte), p, static_cast<size_t>(n));
          return true;
        })) {
      return false;
    }
    ctx.below = below + skip;
    ctx.at = at + skip;
    ctx.above = above + skip;
    rowProc(&ctx, count);
    return ForEachTilePiece(destination, span, [&](WVMTileRef* tile, const RECT& piece) {
      uint8_t* p;
      int32_t first, n;
      bytesOf(tile, piece, p, first, n);
      std::memcpy(p, out + (first - firstByte), static_cast<size_t>(n));
      return true;
    });
  };

  uint8_t* below = rows[0];
  uint8_t* at = rows[1];
  uint8_t* above = rows[2];
  if (!load(below, int64_t{s.bottom} - 1) || !load(at, s.bottom)) return 0;
  const bool reversed = (flags & kFlagReversed) != 0;
  int32_t topRow = -1;
  for (int64_t y = s.bottom; y <= s.top; ++y) {
    if (!load(above, y + 1)) return 0;
    const int64_t k = y - s.bottom;
    const int32_t row = static_cast<int32_t>(reversed ? dstTop - k : dstBottom + k);
    if (row >= write.bottom && row <= write.top) {
      if (!emit(row, below, at, above, proc)) return 0;
    }
    if (y == s.top) topRow = row;
    uint8_t* oldBelow = below;
    below = at;
    at = above;
    above = oldBelow;
  }
  // The closing rule also closes the image's top row from the clear row
  // above it.
  if (twoRow && (flags & kFlagClose) != 0 && int64_t{s.top} >= source->height - 1 &&
      topRow >= write.bottom && topRow <= write.top) {
    std::memset(at, 0, rowBytes);
    if (!emit(topRow, below, at, at, orProc)) return 0;
  }
  return 1;
}

int RIPThickenEdgeImage(_RIMAGE* edgeImage, _RIMAGE* exclusion) {
  if (!IsOneBit(edgeImage) || !IsOneBit(exclusion)) return 0;
  _RIMAGE* grown = RIPDuplicateImage(edgeImage, false);
  if (grown == nullptr) return 0;
  int result = 0;
  const POINT origin{0, 0};
  if (RIPEdgeDetectBWImage(edgeImage, grown, nullptr, &origin, kFlagOuterRing) == 1 &&
      RIPStretchBlitInContext(nullptr, grown, 0, 0, grown->width, grown->height, nullptr, exclusion,
                              0, 0, exclusion->width, exclusion->height, nullptr,
                              RIPROP_ANDNOT) != 0) {
    result = RIPStretchBlitInContext(nullptr, edgeImage, 0, 0, edgeImage->width, edgeImage->height,
                                     nullptr, grown, 0, 0, grown->width, grown->height, nullptr,
                                     RIPROP_COPY) != 0
                 ? 1
                 : 0;
  }
  RIPDestroyImage(grown);
  return result;
}
