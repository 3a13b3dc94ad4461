// The seed fill behind the flood fills: spans of pixels waiting to be
// scanned, kept on two stacks that alternate between the tile being worked
// and the spans deferred to other tiles, and the scan workers that count
// fillable pixels along a row of the locked tiles.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "core/tiles/tile_grid.h"
#include "fills/flood/flood_tables.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/progress_types.h"
#include "qmkrip/render_state.h"
#include "qmkrip/types.h"

struct _RS;

// Span flags.
constexpr uint32_t kSpanLookUp = 1;       // after filling, look at row y + 1
constexpr uint32_t kSpanLookDown = 2;     // after filling, look at row y - 1
constexpr uint32_t kSpanGrowLeft = 4;     // the run may grow left of x1 within the tile
constexpr uint32_t kSpanGrowRight = 8;    // the run may grow right of x2 within the tile
constexpr uint32_t kSpanEdgePixel = 16;   // one edge pixel of an anti-aliased flood
constexpr uint32_t kSpanColumnRight = 32; // column seed right of a solid tile
constexpr uint32_t kSpanColumnLeft = 64;  // column seed left of a solid tile

struct FloodSpan {
  int32_t x1;
  int32_t x2;
  int32_t y;
  uint32_t flags;
};
static_assert(sizeof(FloodSpan) == 16);

// Thrown when a span stack cannot grow; caught inside the fills.
struct WPushSpanException {};

// A growable LIFO array of spans; spans are clipped to the image as they are
// pushed.
class FloodSpanStack {
 public:
  FloodSpanStack(int32_t maxX, int32_t maxY) : maxX_(maxX), maxY_(maxY) {}
  ~FloodSpanStack();
  FloodSpanStack(const FloodSpanStack&) = delete;
  FloodSpanStack& operator=(const FloodSpanStack&) = delete;

  // Clips, drops what is left outside, and stores; throws
  // WPushSpanException when the array cannot grow.
  void Push(int64_t x1, int64_t x2, int64_t y, uint32_t flags);
  bool Pop(FloodSpan& span) {
    if (size_ == 0) return false;
    span = base_[--size_];
    return true;
  }
  bool Empty() const { return size_ == 0; }
  int64_t Size() const { return size_; }
  int64_t Capacity() const { return capacity_; }

 private:
  void Grow();

  FloodSpan* base_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int32_t maxX_;
  int32_t maxY_;
};

inline void PushFloodSpan(FloodSpanStack& stack, int64_t x1, int64_t x2, int64_t y,
                          uint32_t flags) {
  stack.Push(x1, x2, y, flags);
}

// Moves every span of `from` onto `to`, leaving of the spans that meet the
// tile rectangle only their parts outside it.
void MoveSpansOffTile(FloodSpanStack& from, FloodSpanStack& to, const RECT& tile);

// Floods from the seed (x, y) of a width by height image pass by pass: each
// `pass(work, deferred)` scans the spans of one tile (1 to go on, 0 on
// failure, -1 when cancelled) and defers the others to the next pass. 1 when
// no span is left; 0 on failure, with `*cancelled` set when cancelled.
template <class Pass>
int RunFloodPasses(int32_t width, int32_t height, int32_t x, int32_t y, int* cancelled,
                   Pass&& pass) {
  try {
    FloodSpanStack first(width - 1, height - 1);
    FloodSpanStack second(width - 1, height - 1);
    first.Push(x, x, y, kSpanLookUp | kSpanLookDown | kSpanGrowLeft | kSpanGrowRight);
    FloodSpanStack* next = &first;
    FloodSpanStack* other = &second;
    while (!next->Empty()) {
      const int r = pass(*next, *other);
      if (r == -1) {
        *cancelled = 1;
        return 0;
      }
      if (r != 1) return 0;
      std::swap(next, other);
    }
  } catch (const WPushSpanException&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

// The part of the image that the locked source, target and limit tiles all
// cover, with the first column of each tile.
struct FloodWindow {
  RECT rect{};
  int32_t sourceLeft = 0;
  int32_t targetLeft = 0;
  int32_t limitLeft = 0;
};

// Locks `sourceTile` for reading, the tile of `target` holding (x, y) for
// writing and, with a `limit`, the tile of `limit` holding (x, y) for reading;
// false when a lock fails.
bool LockFloodWindow(WVMTileRef* sourceTile, _RIMAGE* target, _RIMAGE* limit, int32_t x,
                     int32_t y, TileLockGuard& sourceLock, TileLockGuard& targetLock,
                     TileLockGuard& limitLock, FloodWindow* window);

// Takes of `sp` what `window` may scan. False, the span deferred whole, when
// it misses the window; otherwise its part left of the window is deferred
// and `x1`, `flags` describe the rest.
inline bool ClipFloodSpanLeft(const FloodSpan& sp, const RECT& window, FloodSpanStack& deferred,
                              int32_t* x1, uint32_t* flags) {
  const int32_t L = window.left;
  if (sp.y > window.top || sp.y < window.bottom || sp.x2 < L || sp.x1 > window.right) {
    deferred.Push(sp.x1, sp.x2, sp.y, sp.flags);
    return false;
  }
  *x1 = sp.x1;
  *flags = sp.flags;
  if (*x1 < L) {
    deferred.Push(*x1, int64_t{L} - 1, sp.y, *flags & ~kSpanGrowRight);
    *x1 = L;
    *flags &= ~kSpanGrowLeft;
  }
  return true;
}

// Defers the part of a span of row `y` right of column `right`.
inline void ClipFloodSpanRight(int32_t y, int32_t right, FloodSpanStack& deferred, int32_t* x2,
                               uint32_t* flags) {
  if (*x2 > right) {
    deferred.Push(int64_t{right} + 1, *x2, y, *flags & ~kSpanGrowLeft);
    *x2 = right;
    *flags &= ~kSpanGrowRight;
  }
}

// After a run of row `y` grew left of the span's x1 to `start`: the part left
// of what its parent run saw is looked at back in the parent's row; with
// `d` 1 (eight-connected) that includes the diagonal of the run's first pixel.
inline void PushLeftGrowth(FloodSpanStack& work, int32_t start, int32_t x1, int32_t y, int32_t d,
                           bool up, bool down) {
  const int64_t to = int64_t{x1} - 1 + d;
  if (up) work.Push(int64_t{start} - d, to, int64_t{y} - 1, kSpanLookDown | kSpanGrowLeft);
  if (down) work.Push(int64_t{start} - d, to, int64_t{y} + 1, kSpanLookUp | kSpanGrowLeft);
}

// After a run start..e of row `y` of a span ending at x2: the rows it looks
// at, and back in the parent's row what lies right of what the parent saw.
inline void PushRunNeighbours(FloodSpanStack& work, int32_t start, int32_t e, int32_t x2,
                              int32_t y, int32_t d, bool up, bool down) {
  if (up) {
    work.Push(int64_t{start} - d, int64_t{e} + d, int64_t{y} + 1,
              kSpanLookUp | kSpanGrowLeft | kSpanGrowRight);
  }
  if (down) {
    work.Push(int64_t{start} - d, int64_t{e} + d, int64_t{y} - 1,
              kSpanLookDown | kSpanGrowLeft | kSpanGrowRight);
  }
  if (int64_t{e} > int64_t{x2} - 2 * d) {
    const int64_t from = int64_t{x2} + 1 - d;
    if (up && !down) {
      work.Push(from, int64_t{e} + d, int64_t{y} - 1, kSpanLookDown | kSpanGrowRight);
    }
    if (down && !up) work.Push(from, int64_t{e} + d, int64_t{y} + 1, kSpanLookUp | kSpanGrowRight);
  }
}

// One row of the locked tiles of a scan.
struct FloodRow {
  const uint8_t* source = nullptr;  // row y of the source tile
  int32_t sourceLeft = 0;           // the source tile's first column
  uint8_t* destination = nullptr;   // row y of the destination tile
  int32_t destinationLeft = 0;
  const uint8_t* limit = nullptr;  // row y of the limit tile, null without limit
  int32_t limitLeft = 0;
};

struct FloodTest {
  const FloodToleranceTables* tables = nullptr;
  int model = 0;
  const ColorSystem::ColorContext* context = nullptr;
};

// Counts pixels from x towards bound (inclusive): fillable ones before the
// first unfillable one (left and right runs), or unfillable ones before the
// first fillable one (skip).
using FloodScan = int32_t (*)(const FloodRow& row, int32_t x, int32_t bound, const FloodTest& test);
struct FloodWorkers {
  FloodScan runLeft = nullptr;
  FloodScan runRight = nullptr;
  FloodScan skip = nullptr;
};
// The workers for the source's pixel layout and the model, with or without a
// limit image, writing a one-bit destination.
FloodWorkers SelectFloodWorkers(const _RIMAGE* source, int model, bool withLimit);

// Sets the bits of the region around device pixel (x, y) in `destination`, a
// one-bit image of the source's size. The render state (may be null) gives
// the colour context and the progress callback; `limit` (may be null) is a
// one-bit image of the source's size whose clear bits forbid filling.
// *cancelled is 1 only when the progress callback stopped the fill. 1 on
// success, also when nothing was filled; 0 on failure.
int BuildBWFloodMask(_RS* rs, _RIMAGE* destination, _RIMAGE* source, _RIMAGE* limit,
                     const _RFILLMODE* fillMode, int32_t x, int32_t y, int* cancelled);

// Fills the region around the device pixel with the render state's fill mode
// through the image's mask and alpha image. The image's own mask is put back
// with its pointer and rectangle. The fill type must not be 1.
int FloodFillWithFillMode(_RS* rs, _RIMAGE* image, const POINT* deviceSeed);

// The seed's colour as the tables take it: the palette entry's RGB for
// paletted images of any depth.
bool ReadFloodSeedColour(_RIMAGE* source, int32_t x, int32_t y, CLR_COLORSPEC* out);

// Reports the fill's progress through the render state's callback.
class FloodProgress {
 public:
  FloodProgress(const _RS* rs, const _RIMAGE* source) {
    if (rs == nullptr || rs->progressProc == nullptr) return;
    proc_ = rs->progressProc;
    data_ = rs->progressData;
    const int64_t t = 2 * int64_t{source->tileHeight} * source->numXTiles * source->numYTiles / 25;
    threshold_ = t > INT32_MAX ? INT32_MAX : int32_t(t);
  }
  // False when the host asked to stop.
  bool Count(int64_t spans) {
    if (proc_ == nullptr) return true;
    counter_ += spans;
    if (counter_ <= threshold_) return true;
    counter_ = 0;
    const unsigned k = next_++;
    return proc_(k - 25, k, data_) != 0;
  }
  void Finish() {
    if (proc_ != nullptr) (void)proc_(100, 100, data_);
  }

 private:
  RIPPROGRESSPROC proc_ = nullptr;
  unsigned long long data_ = 0;
  int64_t counter_ = 0;
  int32_t threshold_ = 0;
  unsigned next_ = 25;
};

// The device pixel of a logical point under the render state's mapping.
POINT FloodSeedToDevice(const _RS* rs, const POINT& logical);
