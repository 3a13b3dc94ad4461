// The seed fill behind the flood fills: spans of pixels waiting to be
// scanned, kept on two stacks that alternate between the tile being worked
// and the spans deferred to other tiles, and the scan workers that count
// fillable pixels along a row of the locked tiles.
#pragma once

#include <cstdint>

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
