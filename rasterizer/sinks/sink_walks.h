// The walks of the pixel sinks: how each record kind reaches its pixels,
// written once over two kinds of pixel access.
//
//   BufferCursor  an image held in one buffer: one view of the whole image,
//                 no locks (records are the writer's contract; debug builds
//                 check them).
//   TileCursor    an image held in tiles: the tile of a point is looked up
//                 and locked while it is written (read-write for the image,
//                 read keeping solid tiles unexpanded for the alpha image),
//                 and released when the walk leaves it or ends.
//
// Span records are handled one by one, one lock per piece of a record that
// lies in one tile; pixel records keep the tile of the last record locked.
// Under an alpha image a span walks the alpha tiles along its mask positions
// and, inside each, the image tiles along its pixels: runs of alpha 0 are
// skipped, runs of 255 written whole, other bytes weighted.
#pragma once

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>

#include "core/coord/rect.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"
#include "rasterizer/sinks/pixel_rules.h"
#include "rasterizer/sinks/rip_bitmap.h"

namespace sinks {

// The view of one held tile (or of a whole one-buffer image).
struct TileView {
  uint8_t* data = nullptr;  // pixel (rect.left, rect.bottom)
  RECT rect{0, -1, -1, 0};
  intptr_t stride = 0;
  bool solid = false;  // a solid alpha tile: `level` stands for every byte
  uint8_t level = 0;

  bool Contains(int32_t x, int32_t y) const { return RectContains(rect, x, y); }
  uint8_t* At(int32_t x, int32_t y, int bytes) const {
    return data + (y - rect.bottom) * stride + static_cast<intptr_t>(x - rect.left) * bytes;
  }
};

class BufferCursor {
 public:
  static constexpr bool kLocks = false;
  BufferCursor(_RIMAGE* image, int /*mode*/, bool* /*failed*/) {
    view_.data = image->tiles[0][0].data;
    view_.rect = RECT{0, image->height - 1, image->width - 1, 0};
    view_.stride = image->bytesPerLine;
  }
  // Whether (x, y) has a tile: inside the image.
  static bool Exists(const _RIMAGE* image, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < image->width && y < image->height;
  }
  // Records lie inside the image (the writers' contract, checked in debug
  // builds); one that does not is dropped like a failed lookup.
  bool Hold(int32_t x, int32_t y) {
    assert(view_.Contains(x, y) && "a record outside the image");
    return view_.Contains(x, y);
  }
  int Release() { return 1; }
  const TileView& view() const { return view_; }

 private:
  TileView view_;
};

class TileCursor {
 public:
  static constexpr bool kLocks = true;
  TileCursor(_RIMAGE* image, int mode, bool* failed)
      : image_(image), mode_(mode), failed_(failed) {}

  static bool Exists(const _RIMAGE* image, int32_t x, int32_t y) {
    return TileAtPixel(image, x, y) != nullptr;
  }
  // Holds the tile of (x, y), keeping the held tile when it contains the
  // point. False when the point has no tile or the lock fails (a failed
  // lock also sets the sink's failure flag); nothing is held then.
  bool Hold(int32_t x, int32_t y) {
    if (guard_.holds() && view_.Contains(x, y)) return true;
    if (!guard_.Unlock()) *failed_ = true;
    WVMTileRef* tile = TileAtPixel(image_, x, y);
    if (tile == nullptr) return false;
    if (!guard_.Lock(tile, mode_)) {
      *failed_ = true;
      return false;
    }
    view_.data = tile->data;
    view_.rect = tile->rect;
    view_.stride = tile->bytesPerLine;
    // Only a lock that accepts solid tiles leaves one unexpanded; image
    // tiles (read-write, expanded) may be locked by other writers at once,
    // so their block is not read here.
    view_.solid = (mode_ & R_TILELOCK_ACCEPTSOLID) != 0 && tile->block != nullptr &&
                  (tile->block->flags & WVMBLOCK_SOLID) != 0;
    view_.level = view_.solid ? tile->block->colour.GetRawByte(0) : 0;  // the pixel byte
    if (!view_.solid && view_.data == nullptr) {  // never read through null
      (void)guard_.Unlock();
      *failed_ = true;
      return false;
    }
    return true;
  }
  // Unlocks the held tile; the unlock's result (1 when nothing was held).
  int Release() { return guard_.Unlock() ? 1 : 0; }
  const TileView& view() const { return view_; }

 private:
  _RIMAGE* image_;
  int mode_;
  bool* failed_;
  TileLockGuard guard_;
  TileView view_;
};

// Leading bytes equal to the first along a column, `stride` apart.
inline int32_t CountEqualColumn(const uint8_t* p, intptr_t stride, int32_t n) {
  int32_t i = 1;
  while (i < n && p[i * stride] == p[0]) ++i;
  return i;
}

inline int32_t ScaledWeight(uint32_t mask, uint32_t coverage) { return mask * coverage / 255; }
inline uint32_t ClampCoverage(int32_t coverage) {
  return coverage <= 0 ? 0u : coverage >= 255 ? 255u : static_cast<uint32_t>(coverage);
}

// ---- Stretch handlers -------------------------------------------------
// Full: n pixels under alpha 255 (or without alpha image). Masked: n pixels
// under the mask bytes m[i * maskStep], each 1 .. 254 (maskStep 0: one byte
// for all, a solid alpha tile's level).

template <class Writer>
struct SpanHandler {
  const Writer& w;
  void Full(uint8_t* p, int32_t x, int32_t y, int32_t n, bool h, intptr_t step) const {
    w.SolidRun(p, x, y, n, h, static_cast<int32_t>(step));
  }
  void Masked(uint8_t* p, int32_t x, int32_t y, int32_t n, bool h, intptr_t step, const uint8_t* m,
              intptr_t maskStep) const {
    if (maskStep == 0) return w.BlendRunConst(p, x, y, n, *m, h, static_cast<int32_t>(step));
    if (maskStep == 1) return w.BlendRun(p, x, y, m, n, h, static_cast<int32_t>(step));
    alignas(16) uint8_t weights[kWeightChunk];
    for (int32_t done = 0; done < n; done += kWeightChunk) {
      const int32_t k = n - done < kWeightChunk ? n - done : kWeightChunk;
      for (int32_t i = 0; i < k; ++i) weights[i] = m[(done + i) * maskStep];
      w.BlendRun(p + done * step, h ? x + done : x, h ? y : y + done, weights, k, h,
                 static_cast<int32_t>(step));
    }
  }
};

template <class Writer>
struct CoverageSpanHandler {
  const Writer& w;
  uint32_t coverage;  // 0 .. 255
  void Full(uint8_t* p, int32_t x, int32_t y, int32_t n, bool h, intptr_t step) const {
    if (coverage >= 255) return w.SolidRun(p, x, y, n, h, static_cast<int32_t>(step));
    w.BlendRunConst(p, x, y, n, coverage, h, static_cast<int32_t>(step));
  }
  void Masked(uint8_t* p, int32_t x, int32_t y, int32_t n, bool h, intptr_t step, const uint8_t* m,
              intptr_t maskStep) const {
    if (maskStep == 0) {
      const uint32_t a = ScaledWeight(*m, coverage);
      if (a >= 255) return w.SolidRun(p, x, y, n, h, static_cast<int32_t>(step));
      return w.BlendRunConst(p, x, y, n, a, h, static_cast<int32_t>(step));
    }
    if (coverage >= 255) return SpanHandler<Writer>{w}.Masked(p, x, y, n, h, step, m, maskStep);
    alignas(16) uint8_t weights[kWeightChunk];
    for (int32_t done = 0; done < n; done += kWeightChunk) {
      const int32_t k = n - done < kWeightChunk ? n - done : kWeightChunk;
      for (int32_t i = 0; i < k; ++i) {
        weights[i] = static_cast<uint8_t>(ScaledWeight(m[(done + i) * maskStep], coverage));
      }
      w.BlendRun(p + done * step, h ? x + done : x, h ? y : y + done, weights, k, h,
                 static_cast<int32_t>(step));
    }
  }
};

// The 8 x 8 cross hatch over a horizontal run, anchored at `ref`.
template <class Writer>
void HatchPixels(const Writer& w, const POINT& ref, uint8_t* p, int32_t x, int32_t y, int32_t n) {
  const int32_t r = (y - ref.y) & 7;
  const int32_t f = r < 4 ? r : 7 - r;
  const uint32_t marks = (1u << f) | (1u << (7 - f));
  const int32_t first = (x - ref.x) & 7;
  for (int32_t i = 0; i < n; ++i) {
    if ((marks >> ((first + i) & 7)) & 1u)
      w.Solid(p + static_cast<intptr_t>(i) * Writer::kBytes, x + i, y);
  }
}

// Two on, two off: pixel i (at p + i * step) is written when (phase + i)
// mod 4 is 0 or 1. Dot colours come from the run's start point along its
// direction.
template <class Writer>
void DotPixels(const Writer& w, uint8_t* p, int32_t x, int32_t y, int32_t phase, int32_t n,
               intptr_t step, bool h) {
  for (int32_t i = 0; i < n; ++i) {
    if (((phase + i) & 3) < 2) w.Solid(p + i * step, h ? x + i : x, h ? y : y + i);
  }
}

template <class Writer>
struct HatchHandler {
  const Writer& w;
  POINT ref;
  void Full(uint8_t* p, int32_t x, int32_t y, int32_t n, bool, intptr_t) const {
    HatchPixels(w, ref, p, x, y, n);
  }
  void Masked(uint8_t*, int32_t, int32_t, int32_t, bool, intptr_t, const uint8_t*, intptr_t) const {
  }
};

template <class Writer>
struct DotHandler {
  const Writer& w;
  POINT ref;
  void Full(uint8_t* p, int32_t x, int32_t y, int32_t n, bool h, intptr_t step) const {
    DotPixels(w, p, x, y, h ? x - ref.x : y - ref.y, n, step, h);
  }
  void Masked(uint8_t*, int32_t, int32_t, int32_t, bool, intptr_t, const uint8_t*, intptr_t) const {
  }
};

// ---- Walks ------------------------------------------------------------

enum class RunResult { kDone, kFailed };

// Writes n pixels from (x, y) along the direction through `handler`, cut
// at the image's tiles. `mask` (may be null for Full) advances by maskStep
// per pixel. kFailed when a tile is missing or cannot be locked (a
// horizontal run ends quietly at the image's right edge).
template <class Cursor, class Emit>
RunResult WriteRun(Cursor& cursor, int bytes, int32_t x, int32_t y, int32_t n, bool h,
                   _RIMAGE* image, Emit&& emit) {
  while (n > 0) {
    if (h && x >= image->width) return RunResult::kDone;
    if (!cursor.Hold(x, y)) return RunResult::kFailed;
    const TileView& v = cursor.view();
    const int32_t room = h ? v.rect.right - x + 1 : v.rect.top - y + 1;
    const int32_t k = room < n ? room : n;
    if (k <= 0) return RunResult::kFailed;
    emit(v.At(x, y, bytes), x, y, k, h ? static_cast<intptr_t>(bytes) : v.stride);
    if (Cursor::kLocks) cursor.Release();
    n -= k;
    if (h)
      x += k;
    else
      y += k;
  }
  return RunResult::kDone;
}

// A record of n pixels from (x, y), rightward (h) or upward, with or
// without the alpha image.
template <class Cursor, class AlphaCursor, class Handler>
RunResult WalkRun(CRIPBitmap& sink, int bytes, const Handler& handler, int32_t x, int32_t y,
                  int32_t n, bool h, bool masked) {
  _RIMAGE* image = sink.image;
  Cursor cursor(image, R_TILELOCK_READWRITE, &sink.writeFailed);
  if (!masked) {
    if (n < 1) return RunResult::kDone;
    if (!Cursor::Exists(image, x, y)) return RunResult::kFailed;
    return WriteRun(cursor, bytes, x, y, n, h, image,
                    [&](uint8_t* p, int32_t px, int32_t py, int32_t k, intptr_t step) {
                      handler.Full(p, px, py, k, h, step);
                    });
  }
  _RIMAGE* alpha = image->alpha;
  const int32_t ax = image->alphaRect.left, ay = image->alphaRect.bottom;
  if (!Cursor::Exists(image, x, y) || !AlphaCursor::Exists(alpha, x - ax, y - ay)) {
    return RunResult::kFailed;
  }
  if (n < 1) return RunResult::kDone;
  AlphaCursor mask(alpha, R_TILELOCK_READ_SOLID, &sink.writeFailed);
  while (n > 0) {
    const int32_t mx = x - ax, my = y - ay;
    if (h && mx >= alpha->width) break;  // cut at the alpha image's right edge
    if (!mask.Hold(mx, my)) return RunResult::kFailed;
    const TileView& mv = mask.view();
    const int32_t room = h ? mv.rect.right - mx + 1 : mv.rect.top - my + 1;
    const int32_t piece = room < n ? room : n;
    const auto full = [&](int32_t at, int32_t k) {
      return WriteRun(cursor, bytes, h ? x + at : x, h ? y : y + at, k, h, image,
                      [&](uint8_t* p, int32_t px, int32_t py, int32_t kk, intptr_t step) {
                        handler.Full(p, px, py, kk, h, step);
                      });
    };
    const auto weighted = [&](int32_t at, int32_t k, const uint8_t* m, intptr_t maskStep) {
      const uint8_t* base = m;
      const int32_t x0 = h ? x + at : x, y0 = h ? y : y + at;
      return WriteRun(cursor, bytes, x0, y0, k, h, image,
                      [&](uint8_t* p, int32_t px, int32_t py, int32_t kk, intptr_t step) {
                        const int32_t offset = h ? px - x0 : py - y0;
                        handler.Masked(p, px, py, kk, h, step, base + offset * maskStep, maskStep);
                      });
    };
    RunResult result = RunResult::kDone;
    if (mv.solid) {
      if (mv.level == 255) {
        result = full(0, piece);
      } else if (mv.level != 0) {
        result = weighted(0, piece, &mv.level, 0);
      }
    } else {
      const uint8_t* m = mv.At(mx, my, 1);
      const intptr_t ms = h ? 1 : mv.stride;
      for (int32_t i = 0; i < piece && result == RunResult::kDone;) {
        const uint8_t b = m[i * ms];
        if (b == 0 || b == 255) {
          const int32_t k = h ? CountEqualBytes(m + i, static_cast<unsigned>(piece - i))
                              : CountEqualColumn(m + i * ms, ms, piece - i);
          if (b == 255) result = full(i, k);
          i += k;
        } else {
          int32_t j = i + 1;
          while (j < piece && m[j * ms] != 0 && m[j * ms] != 255) ++j;
          result = weighted(i, j - i, m + i * ms, ms);
          i = j;
        }
      }
    }
    mask.Release();
    if (result != RunResult::kDone) return result;
    n -= piece;
    if (h) {
      x += piece;
      if (x >= image->width) break;
    } else {
      y += piece;
    }
  }
  return RunResult::kDone;
}

// What a pixel record does.
enum class PixelKind { kSolid, kCoverage, kOwnBytes };

// Pixel records in buffer order, the tile of the last record kept locked;
// a record that cannot be placed ends the flush.
template <class Cursor, class Writer>
void WalkPixels(CRIPBitmap& sink, const Writer& w, PixelKind kind) {
  Cursor cursor(sink.image, R_TILELOCK_READWRITE, &sink.writeFailed);
  const RIPPixelRecord* r = sink.records.pixels;
  for (int32_t i = 0; i < sink.count; ++i) {
    if (!cursor.Hold(r[i].x, r[i].y)) break;
    uint8_t* p = cursor.view().At(r[i].x, r[i].y, Writer::kBytes);
    switch (kind) {
      case PixelKind::kSolid: w.Solid(p, r[i].x, r[i].y); break;
      case PixelKind::kCoverage:
        w.Blend(p, r[i].x, r[i].y, static_cast<uint32_t>(r[i].value) & 255u);
        break;
      case PixelKind::kOwnBytes:
        Writer::RuleType::Solid(p, reinterpret_cast<const uint8_t*>(&r[i].value));
        break;
    }
  }
  cursor.Release();
  sink.count = 0;
}

// Pixel records under the alpha image: weight = the mask value, or
// floor(mask x coverage / 255) for coverage records; weight 0 leaves the
// pixel. The alpha tile and the image tile stay locked while records stay
// in them.
template <class Cursor, class AlphaCursor, class Writer>
void WalkPixelsMasked(CRIPBitmap& sink, const Writer& w, bool coverage) {
  _RIMAGE* image = sink.image;
  Cursor cursor(image, R_TILELOCK_READWRITE, &sink.writeFailed);
  AlphaCursor mask(image->alpha, R_TILELOCK_READ_SOLID, &sink.writeFailed);
  const int32_t ax = image->alphaRect.left, ay = image->alphaRect.bottom;
  const RIPPixelRecord* r = sink.records.pixels;
  for (int32_t i = 0; i < sink.count; ++i) {
    const int32_t mx = r[i].x - ax, my = r[i].y - ay;
    if (!mask.Hold(mx, my)) break;
    const TileView& mv = mask.view();
    const uint32_t m = mv.solid ? mv.level : *mv.At(mx, my, 1);
    const uint32_t a = coverage ? ScaledWeight(m, static_cast<uint32_t>(r[i].value) & 255u) : m;
    if (a == 0) continue;
    if (!cursor.Hold(r[i].x, r[i].y)) break;
    w.Blend(cursor.view().At(r[i].x, r[i].y, Writer::kBytes), r[i].x, r[i].y, a);
  }
  mask.Release();
  cursor.Release();
  sink.count = 0;
}

inline int32_t RecordLength(const RIPPixelRecord& r) { return r.value; }
inline int32_t RecordLength(const RIPCoverageSpanRecord& r) { return r.length; }

// Rightward records of one flush into one buffer without alpha image.
template <class Record, class Emit>
void WalkRowsInBuffer(CRIPBitmap& sink, const Record* records, int32_t count, int bytes,
                      Emit&& emit) {
  const BufferCursor cursor(sink.image, 0, nullptr);
  const TileView& v = cursor.view();
  for (int32_t i = 0; i < count; ++i) {
    const Record& r = records[i];
    const int32_t length = RecordLength(r);
    if (length < 1) continue;
    assert(v.Contains(r.x, r.y) && "a record outside the image");
    if (!v.Contains(r.x, r.y)) continue;
    const int32_t n = std::min(length, v.rect.right - r.x + 1);
    emit(i, v.At(r.x, r.y, bytes), r.x, r.y, n);
  }
}

// Rightward records of one flush without alpha image, tile by tile: every
// tile the records meet is locked once and receives the pieces of all
// records that lie in it, in buffer order. Pixels of different tiles are
// disjoint, so the bytes equal those of a walk record by record; a record
// whose start has no tile is skipped, a tile that cannot be locked cuts
// every record meeting it there (their pieces to its left are written), and
// a record ends at the image's right edge. emit(i, p, x, y, n) writes the
// piece of record i.
template <class Record, class Emit>
void WalkRowsByTile(CRIPBitmap& sink, const Record* records, int32_t count, int bytes,
                    Emit&& emit) {
  _RIMAGE* image = sink.image;
  struct Piece {
    int32_t x, y, end;  // columns x .. end - 1 of row y
    int32_t row;        // tile row
    bool live;
  };
  Piece pieces[CRIPBitmap::kPixelCapacity];
  bool pending[CRIPBitmap::kPixelCapacity];
  for (int32_t i = 0; i < count; ++i) {
    const Record& r = records[i];
    const int32_t length = RecordLength(r);
    Piece& p = pieces[i];
    p.live = length >= 1 && TileAtPixel(image, r.x, r.y) != nullptr;
    pending[i] = p.live;
    if (!p.live) continue;
    p.x = r.x;
    p.y = r.y;
    p.end = static_cast<int32_t>(std::min<int64_t>(int64_t{r.x} + length, image->width));
    p.row = r.y / image->tileHeight;
  }
  TileLockGuard guard;
  for (int32_t first = 0; first < count; ++first) {
    if (!pending[first]) continue;
    const int32_t row = pieces[first].row;
    int32_t colMin = INT32_MAX, colMax = -1;
    for (int32_t i = first; i < count; ++i) {
      if (!pending[i] || pieces[i].row != row) continue;
      colMin = std::min(colMin, pieces[i].x / image->tileWidth);
      colMax = std::max(colMax, (pieces[i].end - 1) / image->tileWidth);
    }
    colMax = std::min(colMax, image->numXTiles - 1);
    for (int32_t col = colMin; col <= colMax; ++col) {
      WVMTileRef* tile = &image->tiles[row][col];
      const RECT& t = tile->rect;
      bool any = false;
      for (int32_t i = first; i < count && !any; ++i) {
        any = pending[i] && pieces[i].live && pieces[i].row == row && pieces[i].x <= t.right &&
              pieces[i].end > t.left;
      }
      if (!any) continue;
      if (!guard.Lock(tile, R_TILELOCK_READWRITE) || tile->data == nullptr) {
        sink.writeFailed = true;
        for (int32_t i = first; i < count; ++i) {
          if (pending[i] && pieces[i].row == row && pieces[i].x <= t.right &&
              pieces[i].end > t.left) {
            pieces[i].live = false;
          }
        }
        (void)guard.Unlock();
        continue;
      }
      for (int32_t i = first; i < count; ++i) {
        Piece& p = pieces[i];
        if (!pending[i] || !p.live || p.row != row || p.x > t.right || p.end <= t.left) continue;
        const int32_t x0 = std::max(p.x, t.left);
        const int32_t x1 = std::min(p.end - 1, t.right);
        emit(i,
             tile->data + (int64_t{p.y} - t.bottom) * tile->bytesPerLine +
                 (int64_t{x0} - t.left) * bytes,
             x0, p.y, x1 - x0 + 1);
      }
      if (!guard.Unlock()) sink.writeFailed = true;
    }
    for (int32_t i = first; i < count; ++i) {
      if (pending[i] && pieces[i].row == row) pending[i] = false;
    }
  }
}

// Three-field span records (spans, vertical spans, hatch spans).
template <class Cursor, class AlphaCursor, class Handler>
void WalkSpanRecords(CRIPBitmap& sink, int bytes, const Handler& handler, bool h, bool masked) {
  const RIPPixelRecord* r = sink.records.pixels;
  if (h && !masked && sink.count <= CRIPBitmap::kPixelCapacity) {
    const auto emit = [&](int32_t, uint8_t* p, int32_t x, int32_t y, int32_t n) {
      handler.Full(p, x, y, n, true, bytes);
    };
    if constexpr (Cursor::kLocks) {
      WalkRowsByTile(sink, r, sink.count, bytes, emit);
    } else {
      WalkRowsInBuffer(sink, r, sink.count, bytes, emit);
    }
    sink.count = 0;
    return;
  }
  for (int32_t i = 0; i < sink.count; ++i) {
    WalkRun<Cursor, AlphaCursor>(sink, bytes, handler, r[i].x, r[i].y, r[i].value, h, masked);
  }
  sink.count = 0;
}

template <class Cursor, class AlphaCursor, class Writer>
void WalkCoverageSpans(CRIPBitmap& sink, const Writer& w, bool masked) {
  const RIPCoverageSpanRecord* r = sink.records.coverageSpans;
  if (!masked && sink.count <= CRIPBitmap::kCoverageSpanCapacity) {
    const auto emit = [&](int32_t i, uint8_t* p, int32_t x, int32_t y, int32_t n) {
      const CoverageSpanHandler<Writer> handler{w, ClampCoverage(r[i].coverage)};
      handler.Full(p, x, y, n, true, Writer::kBytes);
    };
    if constexpr (Cursor::kLocks) {
      WalkRowsByTile(sink, r, sink.count, Writer::kBytes, emit);
    } else {
      WalkRowsInBuffer(sink, r, sink.count, Writer::kBytes, emit);
    }
    sink.count = 0;
    return;
  }
  for (int32_t i = 0; i < sink.count; ++i) {
    const CoverageSpanHandler<Writer> handler{w, ClampCoverage(r[i].coverage)};
    WalkRun<Cursor, AlphaCursor>(sink, Writer::kBytes, handler, r[i].x, r[i].y, r[i].length, true,
                                 masked);
  }
  sink.count = 0;
}

// A dotted run: 1 when written, 0 when its start has no tile or a lock or
// unlock fails. A count below 1 locks and unlocks the start tile only.
template <class Cursor, class Writer>
int WalkDotted(CRIPBitmap& sink, const Writer& w, int32_t x, int32_t y, int32_t n, bool h) {
  Cursor cursor(sink.image, R_TILELOCK_READWRITE, &sink.writeFailed);
  if (!Cursor::Exists(sink.image, x, y)) return 0;
  do {
    if (!cursor.Hold(x, y)) return 0;
    const TileView& v = cursor.view();
    const int32_t room = h ? v.rect.right - x + 1 : v.rect.top - y + 1;
    const int32_t k = room < n ? room : n;
    if (k > 0) {
      DotPixels(w, v.At(x, y, Writer::kBytes), x, y,
                h ? x - sink.dottedRef.x : y - sink.dottedRef.y, k,
                h ? static_cast<intptr_t>(Writer::kBytes) : v.stride, h);
    }
    if (cursor.Release() == 0) return 0;
    if (k <= 0) return 1;
    n -= k;
    if (h)
      x += k;
    else
      y += k;
  } while (n > 0);
  return 1;
}

}  // namespace sinks
