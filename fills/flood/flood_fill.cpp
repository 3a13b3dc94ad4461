// The tile-by-tile seed fill and the exported one-bit flood fills.
#include "fills/flood/flood_fill.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/alloc/alloc.h"
#include "core/coord/axis_map.h"
#include "core/coord/rect.h"
#include "core/mask/mask_encode.h"
#include "core/mask/run_table.h"
#include "core/rs/rs_owner.h"
#include "core/services/fill_mode.h"
#include "core/tiles/tile_grid.h"
#include "fills/flood/flood_pixels.h"
#include "qmkrip/flood.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/tiles.h"

// ---- Span stacks --------------------------------------------------------------

namespace {

// The first array holds this many spans; it then doubles, so that very large
// regions do not copy the stack over and over.
constexpr int64_t kFirstStackSpans = 16384;

}  // namespace

FloodSpanStack::~FloodSpanStack() { std::free(base_); }

// Capacity goes from 0 to 16384, then 32768 and so on. Both failures throw before a member
// changes, so the stack keeps its old array and spans.
void FloodSpanStack::Grow() {
  const int64_t capacity = capacity_ == 0 ? kFirstStackSpans : capacity_ * 2;
  if (capacity > INT64_MAX / int64_t{sizeof(FloodSpan)}) throw WPushSpanException{};
  auto* grown = static_cast<FloodSpan*>(RipMalloc(size_t(capacity) * sizeof(FloodSpan)));
  if (grown == nullptr) throw WPushSpanException{};
  // On the first growth base_ is still null and there is nothing to copy.
  if (size_ > 0) std::memcpy(grown, base_, size_t(size_) * sizeof(FloodSpan));
  std::free(base_);
  base_ = grown;
  capacity_ = capacity;
}

// Clips the span to the image and drops it if nothing is left, so callers can push neighbours of
// border pixels without testing. Column -1 becomes 0 .. -1 and is dropped; with maxX_ = 99, column
// 100 becomes 100 .. 99 and is dropped too. The 64-bit arguments keep a left - 1 or right + 1 from
// wrapping before the clip.
void FloodSpanStack::Push(int64_t x1, int64_t x2, int64_t y, uint32_t flags) {
  if (x1 < 0) x1 = 0;
  if (x2 > maxX_) x2 = maxX_;
  if (y < 0 || y > maxY_ || x1 > x2) return;
  if (size_ >= capacity_) Grow();
  base_[size_++] = FloodSpan{int32_t(x1), int32_t(x2), int32_t(y), flags};
}

// Empties `from`. Spans that miss the tile move over unchanged; others lose the part inside it,
// which the caller has already settled. For a tile of columns 64 .. 127, a span 50 .. 200 becomes
// 50 .. 63 and 128 .. 200. The end that now touches the tile loses its grow flag, so it does not
// grow back in.
void MoveSpansOffTile(FloodSpanStack& from, FloodSpanStack& to, const RECT& tile) {
  FloodSpan s;
  while (from.Pop(s)) {
    const bool meets = s.y >= tile.bottom && s.y <= tile.top && s.x2 >= tile.left &&
                       s.x1 <= tile.right;
    if (!meets) {
      to.Push(s.x1, s.x2, s.y, s.flags);
      continue;
    }
    if (s.x1 < tile.left) to.Push(s.x1, int64_t{tile.left} - 1, s.y, s.flags & ~kSpanGrowRight);
    if (s.x2 > tile.right) to.Push(int64_t{tile.right} + 1, s.x2, s.y, s.flags & ~kSpanGrowLeft);
  }
}

// The three images may be tiled differently, so the usable window is the overlap of their tiles at
// (x, y): source columns 0 .. 255 and target columns 0 .. 127 give 0 .. 127. Each left edge is
// kept separately for indexing its own row. The guards belong to the caller and must stay locked
// while row pointers are in use. limitLeft is set only when there is a limit.
bool LockFloodWindow(WVMTileRef* sourceTile, _RIMAGE* target, _RIMAGE* limit, int32_t x,
                     int32_t y, TileLockGuard& sourceLock, TileLockGuard& targetLock,
                     TileLockGuard& limitLock, FloodWindow* window) {
  WVMTileRef* targetTile = TileAtPixel(target, x, y);
  if (!sourceLock.Lock(sourceTile, R_TILELOCK_READ) ||
      !targetLock.Lock(targetTile, R_TILELOCK_READWRITE)) {
    return false;
  }
  window->rect = IntersectRects(sourceTile->rect, targetTile->rect);
  window->sourceLeft = sourceTile->rect.left;
  window->targetLeft = targetTile->rect.left;
  if (limit != nullptr) {
    WVMTileRef* limitTile = TileAtPixel(limit, x, y);
    if (!limitLock.Lock(limitTile, R_TILELOCK_READ)) return false;
    window->rect = IntersectRects(window->rect, limitTile->rect);
    window->limitLeft = limitTile->rect.left;
  }
  return true;
}

// ---- Scan workers -------------------------------------------------------------

namespace {

// The two bit tests come before the colour test. A set destination bit means the pixel is already
// filled, which is what stops the fill from visiting it again.
template <FloodPixelKind K, bool HSB, bool Limit>
inline bool Fillable(const FloodRow& r, int32_t x, const FloodTest& t) {
  if constexpr (Limit) {
    if (!FloodBit(r.limit, x - r.limitLeft)) return false;
  }
  if (FloodBit(r.destination, x - r.destinationLeft)) return false;
  return FloodColourPasses<K, HSB>(r.source, x - r.sourceLeft, *t.tables, *t.context);
}

// Counts without writing. The caller sets the bits, and it must leave x itself clear, since the
// right scan starts again from that pixel.
template <FloodPixelKind K, bool HSB, bool Limit>
int32_t ScanFloodRunLeft(const FloodRow& r, int32_t x, int32_t bound, const FloodTest& t) {
  int32_t n = 0;
  for (; x >= bound && Fillable<K, HSB, Limit>(r, x, t); --x) ++n;
  return n;
}

// Returns the number of fillable pixels from x to the first one that fails or to bound. The caller
// sets their bits.
template <FloodPixelKind K, bool HSB, bool Limit>
int32_t ScanFloodRunRight(const FloodRow& r, int32_t x, int32_t bound, const FloodTest& t) {
  const int32_t start = x;
  for (;;) {
    // Eight pixels whose destination byte is still clear (and whose limit
    // byte is set) need only their colours tested.
    const int32_t d = x - r.destinationLeft;
    // The shortcut needs x on a byte boundary in the destination row and, with a limit, in the
    // limit row as well, because the two tiles can start at different columns. Elsewhere the scan
    // goes pixel by pixel until it is aligned.
    if ((d & 7) == 0 && x + 7 <= bound && r.destination[d >> 3] == 0 &&
        (!Limit || (((x - r.limitLeft) & 7) == 0 && r.limit[(x - r.limitLeft) >> 3] == 0xFF))) {
      int k = 0;
      while (k < 8 && FloodColourPasses<K, HSB>(r.source, x + k - r.sourceLeft, *t.tables,
                                                *t.context)) {
        ++k;
      }
      // If the third of the eight colours fails, k is 2 and the run ends two pixels further on.
      // With k = 8 the loop tries the next byte.
      x += k;
      if (k < 8) return x - start;
      continue;
    }
    if (x > bound || !Fillable<K, HSB, Limit>(r, x, t)) return x - start;
    ++x;
  }
}

// Gives the distance to the next fillable pixel. If there is none up to bound, x plus the result
// is bound + 1, which callers test for.
template <FloodPixelKind K, bool HSB, bool Limit>
int32_t SkipUnfillable(const FloodRow& r, int32_t x, int32_t bound, const FloodTest& t) {
  int32_t n = 0;
  for (; x <= bound && !Fillable<K, HSB, Limit>(r, x, t); ++x) ++n;
  return n;
}

template <FloodPixelKind K, bool HSB, bool Limit>
FloodWorkers MakeWorkers() {
  return FloodWorkers{ScanFloodRunLeft<K, HSB, Limit>, ScanFloodRunRight<K, HSB, Limit>,
                      SkipUnfillable<K, HSB, Limit>};
}

// The dispatcher supplies the pixel kind, and the two flags select one of the instantiated worker
// sets. This is settled once per fill, so the scan loops do not branch on kind, model or limit.
struct WorkerChoice {
  bool hsb;
  bool limit;
  template <FloodPixelKind K>
  FloodWorkers operator()() const {
    if constexpr (FloodKindHasHSB(K)) {
      if (hsb) return limit ? MakeWorkers<K, true, true>() : MakeWorkers<K, true, false>();
    }
    return limit ? MakeWorkers<K, false, true>() : MakeWorkers<K, false, false>();
  }
};

// Sets the bits s .. e of a one-bit row whose first pixel is column `left`.
void SetBitRun(uint8_t* row, int32_t left, int32_t s, int32_t e) {
  // Single bits up to a byte boundary, then whole bytes, then the remaining bits, leftmost pixel
  // in the highest bit. With left 0, s = 5 and e = 18, byte 0 gains 0x07, byte 1 becomes 0xFF and
  // byte 2 gains 0xE0. If e is below s, nothing is written.
  int32_t i = s - left;
  const int32_t end = e - left;
  for (; i <= end && (i & 7) != 0; ++i) row[i >> 3] |= uint8_t(0x80 >> (i & 7));
  for (; i + 7 <= end; i += 8) row[i >> 3] = 0xFF;
  for (; i <= end; ++i) row[i >> 3] |= uint8_t(0x80 >> (i & 7));
}

}  // namespace

FloodWorkers SelectFloodWorkers(const _RIMAGE* source, int model, bool withLimit) {
  return DispatchFloodKind(FloodPixelKindOf(source),
                           WorkerChoice{model == kFloodModelHSB, withLimit});
}

// ---- The seed fill ---------------------------------------------------------------

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

const ColorSystem::ProofColorSettings* SafeProof() {
  return ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr)
      .GetSafeActiveProofSettings();
}

// The seed's colour as the tables take it: the palette entry's RGB for
// paletted images of any depth.
}  // namespace

// Four-bit pixels are looked up in the palette here; the other kinds go through GetPixelColorSpec.
// (x, y) must already be known to lie inside the source.
bool ReadFloodSeedColour(_RIMAGE* source, int32_t x, int32_t y, CLR_COLORSPEC* out) {
  if (FloodPixelKindOf(source) == FloodPixelKind::kPal4) {
    TileLockGuard guard;
    if (!source->palette || !guard.Lock(TileAtPixel(source, x, y), R_TILELOCK_READ)) return false;
    uint32_t bit = 0;
    const uint8_t byte = *guard.Pixel(x, y, 4, &bit);
    // Offset 0 is the high half of the byte: 0xA3 gives index 10 there and index 3 at the other
    // offset.
    const uint16_t index = bit == 0 ? byte >> 4 : byte & 15;
    uint8_t r = 0, g = 0, b = 0;
    if (!RIPGetPaletteEntry(source->palette, &r, &g, &b, index)) return false;
    *out = CLR_COLORSPEC::MakeRGB(r, g, b);
    // A failed unlock fails the read, even though the colour has been stored by then.
    return guard.Unlock();
  }
  return GetPixelColorSpec(out, source, x, y) == 1;
}

namespace {

// What the passes of one fill share. The pointers are borrowed from BuildBWFloodMask and must
// outlive the passes; a null limit means the whole source may be filled.
struct FillState {
  _RIMAGE* source;
  _RIMAGE* destination;
  _RIMAGE* limit;
  const FloodToleranceTables* tables;
  int model;
  int32_t d;
  FloodWorkers workers;
  FloodTest test;
  const ColorSystem::ColorContext* context;
  FloodProgress* progress;
  int* cancelled;
};

// Turns on a w by h block of bits whatever the tiling of the image, with the image's own mask and
// soft mask ignored.
int PaintBits(_RIMAGE* image, int64_t x, int64_t y, int64_t w, int64_t h) {
  const CLR_COLORSPEC on = CLR_COLORSPEC::MakeBW(1);
  return RIPScanlineROP(nullptr, image, RIPLong(x), RIPLong(y), RIPLong(w), RIPLong(h), nullptr,
                        nullptr, nullptr, nullptr, &on, RIPROP_COPY | RIPROP_IGNOREDSTMASK |
                                                            RIPROP_IGNOREDSTSOFTMASK);
}

// One pass: the spans of `work` in the tile of its first span, the others
// deferred. 1 to go on, 0 on failure, -1 when cancelled.
int RunPass(FillState& s, FloodSpanStack& work, FloodSpanStack& deferred) {
  const int32_t d = s.d;
  TileLockGuard sourceLock, destinationLock, limitLock;
  bool current = false;
  RECT cur{};
  WVMTileRef* sourceTile = nullptr;
  FloodRow row;
  FloodSpan sp;
  while (work.Pop(sp)) {
    if (!s.progress->Count(1)) return -1;
    if (!current) {
      sourceTile = TileAtPixel(s.source, sp.x1, sp.y);
      if (sourceTile == nullptr) return 0;
      // A tile of one solid colour is settled as a whole without scanning. That works only without
      // a limit image, which could let through just part of the tile.
      if (s.limit == nullptr) {
        if (!sourceLock.Lock(sourceTile, R_TILELOCK_READ_SOLID)) return 0;
        const CLR_COLORSPEC* solid = RIPGetTileColor(sourceTile);
        if (solid != nullptr) {
          const RECT tr = sourceTile->rect;
          // The colour is copied because the pointer refers to the tile, which is unlocked before
          // the colour is tested.
          const CLR_COLORSPEC colour = *solid;
          if (!sourceLock.Unlock()) return 0;
          // One destination bit speaks for the whole tile: its pixels share one colour and there
          // is no limit, so they are painted together or not at all. A set bit means an earlier
          // visit did it, and painting again would queue the neighbours again.
          if (SolidColorMatchesTolerance(s.source, colour, *s.tables, s.model, *s.context) &&
              GetBWPixelBit(s.destination, sp.x1, sp.y) == 0) {
            if (PaintBits(s.destination, tr.left, tr.bottom, RectWidth(tr), RectHeight(tr)) != 1) {
              return 0;
            }
            // The fill carries on from the row above and the row below, which reach one column
            // further each way when diagonals count. Push drops whatever falls outside the image.
            deferred.Push(int64_t{tr.left} - d, int64_t{tr.right} + d, int64_t{tr.top} + 1,
                          kSpanLookUp | kSpanGrowLeft | kSpanGrowRight);
            deferred.Push(int64_t{tr.left} - d, int64_t{tr.right} + d, int64_t{tr.bottom} - 1,
                          kSpanLookDown | kSpanGrowLeft | kSpanGrowRight);
            // Each side column is stored as one flagged span and turned into a span per row only
            // when the pass for the neighbouring tile pops it. This keeps the stack short.
            deferred.Push(int64_t{tr.left} - 1, int64_t{tr.left} - 1, tr.bottom, kSpanColumnLeft);
            deferred.Push(int64_t{tr.right} + 1, int64_t{tr.right} + 1, tr.bottom,
                          kSpanColumnRight);
            // Progress counts the two side columns, one step per row each, and gives a chance to
            // cancel.
            if (!s.progress->Count(2 * int64_t{RectHeight(tr)})) return -1;
          }
          // The current span goes back first, so that its parts outside the tile are kept like
          // those of the others. Parts inside are dropped whether or not the colour matched, as
          // nothing is left to do there. `work` is then empty and the pass ends.
          work.Push(sp.x1, sp.x2, sp.y, sp.flags);
          MoveSpansOffTile(work, deferred, tr);
          continue;
        }
        // The tile is not solid, so this lock is released before LockFloodWindow takes the tile
        // again for reading pixels.
        if (!sourceLock.Unlock()) return 0;
      }
      FloodWindow window;
      if (!LockFloodWindow(sourceTile, s.destination, s.limit, sp.x1, sp.y, sourceLock,
                           destinationLock, limitLock, &window)) {
        return 0;
      }
      cur = window.rect;
      row.sourceLeft = window.sourceLeft;
      row.destinationLeft = window.targetLeft;
      row.limitLeft = window.limitLeft;
      current = true;
    }
    const int32_t L = cur.left, R = cur.right;
    int32_t x1 = 0, x2 = sp.x2;
    uint32_t flags = 0;
    if (!ClipFloodSpanLeft(sp, cur, deferred, &x1, &flags)) continue;
    const int32_t y = sp.y;
    // Expands a stored side column into one span per row of the tile. The bottom row goes in first
    // and so comes out after the others, which are popped from bottom + 1 upwards. It alone also
    // looks down; each span grows away from the solid tile.
    if (flags & (kSpanColumnRight | kSpanColumnLeft)) {
      const bool right = (flags & kSpanColumnRight) != 0;
      const int32_t x = right ? x1 : x2;
      const RECT& tr = sourceTile->rect;
      work.Push(x, x, tr.bottom,
                right ? kSpanLookUp | kSpanLookDown | kSpanGrowRight
                      : kSpanLookUp | kSpanLookDown | kSpanGrowLeft);
      for (int64_t r = tr.top; r > tr.bottom; --r) {
        work.Push(x, x, r, right ? kSpanLookUp | kSpanGrowRight : kSpanLookUp | kSpanGrowLeft);
      }
      continue;
    }
    // The right end is clipped after the column case, which needs no clipped right end. From here
    // on x1 .. x2 lies in the locked window.
    ClipFloodSpanRight(y, R, deferred, &x2, &flags);
    row.source = sourceLock.Row(y);
    row.destination = destinationLock.Row(y);
    row.limit = s.limit != nullptr ? limitLock.Row(y) : nullptr;
    const bool up = (flags & kSpanLookUp) != 0, down = (flags & kSpanLookDown) != 0;

    bool inRun = false;
    int32_t start = x1;
    if (flags & kSpanGrowLeft) {
      const int32_t c = s.workers.runLeft(row, x1, L, s.test);
      if (c >= 1) {
        // x1 is part of the count: x1 = 20 and c = 5 give start = 16. The bits set are 16 .. 19,
        // and pixel 20 is left clear for the right scan, which would otherwise stop on it.
        start = x1 - c + 1;
        inRun = true;
        if (c >= 2) SetBitRun(row.destination, row.destinationLeft, start, x1 - 1);
        // Eight-connected, even a run of one pixel has a diagonal to look at.
        if (c >= 2 || d == 1) PushLeftGrowth(work, start, x1, y, d, up, down);
        // The run touches the window's left edge, so the search goes on in the next window,
        // looking both up and down. At column 0 the pushed span is dropped.
        if (start == L) {
          deferred.Push(int64_t{L} - 1, int64_t{L} - 1, y,
                        kSpanLookUp | kSpanLookDown | kSpanGrowLeft);
        }
      }
    }
    // A span that may grow right can follow a run as far as the window's edge; otherwise the run
    // is cut at x2.
    const int32_t bound = (flags & kSpanGrowRight) ? R : x2;
    int32_t x = x1;
    while (x <= bound) {
      if (!inRun) {
        // Past x2 no new run may begin. Only a run that started at or before x2 may extend beyond
        // it.
        if (x > x2) break;
        x += s.workers.skip(row, x, x2, s.test);
        if (x > x2) break;
        start = x;
        inRun = true;
        continue;
      }
      const int32_t c = s.workers.runRight(row, x, bound, s.test);
      const int32_t e = x + c - 1;
      // Covers the run from its left growth to its right end. Bits already set by the left part
      // are simply set again.
      if (e >= start) SetBitRun(row.destination, row.destinationLeft, start, e);
      PushRunNeighbours(work, start, e, x2, y, d, up, down);
      if (e == R && (flags & kSpanGrowRight)) {
        deferred.Push(int64_t{R} + 1, int64_t{R} + 1, y,
                      kSpanLookUp | kSpanLookDown | kSpanGrowRight);
      }
      // Pixel e + 1 either failed the test just now or lies past bound, so it need not be tested
      // again: a run that ends at 40 resumes at 42. No coverage is wanted for it in a one-bit
      // mask.
      x = e + 2;
      inRun = false;
    }
  }
  if (!sourceLock.Unlock() || !destinationLock.Unlock() || !limitLock.Unlock()) return 0;
  return 1;
}

}  // namespace

int BuildBWFloodMask(_RS* rs, _RIMAGE* destination, _RIMAGE* source, _RIMAGE* callerLimit,
                     const _RFILLMODE* fillMode, int32_t x, int32_t y, int* cancelled) {
  int ignored = 0;
  if (cancelled == nullptr) cancelled = &ignored;
  *cancelled = 0;
  if (destination == nullptr || source == nullptr || fillMode == nullptr ||
      destination->type != R_IMG_BW1 || !HasTileGrid(source) || !HasTileGrid(destination)) {
    return 0;
  }
  // A seed outside the image is a success with nothing filled. The check protects the seed reads
  // further down.
  if (x < 0 || y < 0 || x >= source->width || y >= source->height) return 1;
  const ColorSystem::ColorContext& context =
      rs != nullptr ? rs->colorContext.Resolve() : ColorSystem::ColorContext::GetActiveColorContext();
  RenderStatePtr temporary(RIPCreateRS(context, SafeProof()));
  if (!temporary) return 0;
  // Fill rule 2 makes diagonal neighbours count as connected; other values give four-way filling.
  const int32_t d = fillMode->fillRule == 2 ? 1 : 0;

  _RIMAGE* limit = nullptr;
  int empty = 0;
  if (BuildFloodLimitImage(&limit, &empty, source, callerLimit, context) != 1) return 0;
  if (empty) return 1;
  // The limit may be the caller's own image, which must not be freed here. A newly built one is
  // released on each return after this point.
  ImagePtr ownedLimit(limit != callerLimit ? limit : nullptr);
  if (limit != nullptr) {
    // The limit is read at source coordinates, so a different size is an error. A clear bit at the
    // seed means nothing can be filled, which is a success.
    if (limit->width != source->width || limit->height != source->height) return 0;
    if (GetBWPixelBit(limit, x, y) == 0) return 1;
  } else if (FillModeAcceptsAll(fillMode)) {
    if (destination->width == source->width && destination->height == source->height) {
      return RIPMemsetData(destination, 255) == 1 ? 1 : 0;
    }
    return PaintBits(destination, 0, 0, source->width, source->height) == 1 ? 1 : 0;
  }
  if (destination->width != source->width || destination->height != source->height) return 0;

  CLR_COLORSPEC seed;
  if (!ReadFloodSeedColour(source, x, y, &seed)) return 0;
  FloodToleranceTables tables;
  const int model =
      BuildFloodToleranceTables(source->type, source->palette, tables, fillMode, seed, context);
  if (model == 0) return 0;

  FloodProgress progress(rs, source);
  FillState state{source,
                  destination,
                  limit,
                  &tables,
                  model,
                  d,
                  SelectFloodWorkers(source, model, limit != nullptr),
                  FloodTest{&tables, model, &context},
                  &context,
                  &progress,
                  cancelled};
  // A result other than 1, whether failure or cancellation, returns 0 and may leave a partly
  // filled destination. Progress is finished only on success.
  const int done = RunFloodPasses(source->width, source->height, x, y, cancelled,
                                  [&](FloodSpanStack& work, FloodSpanStack& deferred) {
                                    return RunPass(state, work, deferred);
                                  });
  if (done != 1) return 0;
  progress.Finish();
  return 1;
}

// ---- Entry points -----------------------------------------------------------------

POINT FloodSeedToDevice(const _RS* rs, const POINT& p) {
  // The logical origin is taken off, the axis mapping applied and the device origin added. With
  // p.x = 150 and origin 100, 50 is mapped; if that gives 100, a device origin of 10 makes 110.
  // The sums are formed in 64 bits.
  const int32_t x = LogToDevAxis(rs->mapKindX, rs->devPerLogX,
                                 int32_t(int64_t{p.x} - rs->logOrigin.x));
  const int32_t y = LogToDevAxis(rs->mapKindY, rs->devPerLogY,
                                 int32_t(int64_t{p.y} - rs->logOrigin.y));
  return POINT{int32_t(int64_t{x} + rs->devOrigin.x), int32_t(int64_t{y} + rs->devOrigin.y)};
}

// Floods into a temporary one-bit image, encodes that as a run mask, and paints the mask's
// bounding box with the mask lent to the image.
int FloodFillWithFillMode(_RS* rs, _RIMAGE* image, const POINT* deviceSeed) {
  if (rs == nullptr || image == nullptr || deviceSeed == nullptr || rs->fillMode == nullptr) {
    return 0;
  }
  const int32_t x = deviceSeed->x, y = deviceSeed->y;
  if (x < 0 || y < 0 || x >= image->width || y >= image->height) return 1;
  CLR_COLORSPEC off = CLR_COLORSPEC::MakeBW(0);
  ImagePtr bits(RIPCreateImageEx2(R_IMG_BW1, image->width, image->height, 0, 0, 1, &off, nullptr));
  if (!bits) return 0;
  int cancelled = 0;
  if (BuildBWFloodMask(nullptr, bits.get(), image, nullptr, rs->fillMode, x, y, &cancelled) != 1) {
    return 0;
  }
  _RMASK* mask = RIPCreateMask(image->width, image->height);
  if (mask == nullptr) return 0;
  std::unique_ptr<_RMASK, int (*)(_RMASK*)> maskOwner(mask, RIPDestroyMask);
  // The box starts out empty, with right and top below left and bottom.
  RECT box{0, -1, -1, 0};
  if (EncodeMaskFromBWImage(mask, bits.get(), nullptr) != 1) return 0;
  // The run mask now holds the region, so the bitmap is released before painting starts.
  bits.reset();
  if (mask->runs == nullptr || GetRunMaskBBox(&box, mask->runs) != 1 || IsEmptyRect(box)) return 1;

  _RMASK* own = image->mask;
  const RECT ownRect = image->maskRect;
  // maskOwner keeps ownership and destroys the mask on return, so the image's own mask and
  // rectangle must be back in place before that.
  image->mask = mask;
  image->maskRect = RECT{0, std::min(mask->height, image->height) - 1,
                         std::min(mask->width, image->width) - 1, 0};
  const int result = FillRectWithFillMode(rs, image, uint32_t(box.left), uint32_t(box.bottom),
                                          uint32_t(RectWidth(box)), uint32_t(RectHeight(box)));
  image->mask = own;
  image->maskRect = ownRect;
  return result;
}

int RIPFloodFill(_RS* rs, _RIMAGE* image, const POINT* seed) {
  if (rs == nullptr || image == nullptr || seed == nullptr || rs->fillMode == nullptr) return 0;
  // With a fill type of none there is nothing to paint, and the seed is not mapped.
  if (rs->fillMode->fillType == R_FILL_NONE) return 1;
  const POINT device = FloodSeedToDevice(rs, *seed);
  return FloodFillWithFillMode(rs, image, &device);
}

_RIMAGE* RIPCreateBWFloodMask(_RS* rs, _RIMAGE* source, _RFILLMODE* fillMode, RIPLong x,
                              RIPLong y, int* cancelled) {
  if (cancelled != nullptr) *cancelled = 0;
  if (source == nullptr || fillMode == nullptr) return nullptr;
  ImagePtr bits(RIPCreateImageEx2(R_IMG_BW1, source->width, source->height, 0, 0, 1, nullptr,
                                  nullptr));
  // Clearing is needed for the fill itself, not just for the result: a bit left set would count as
  // filled and stop the scans.
  if (!bits || RIPMemsetData(bits.get(), 0) != 1) return nullptr;
  if (BuildBWFloodMask(rs, bits.get(), source, nullptr, fillMode, x, y, cancelled) != 1) {
    return nullptr;
  }
  // Ownership passes to the caller. On failure or cancellation null is returned and the partly
  // filled image is freed.
  return bits.release();
}
