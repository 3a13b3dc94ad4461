// Cubic enlarging of 8-bit images tile by tile: the tile parser walks the
// destination's tiles (two halves on two threads for large areas) and each
// tile is resampled separably with a 256-phase table of cubic weights, the
// vertical pass writing straight into the locked destination tile.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/progress/progress.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tile_parser.h"
#include "transform/resample_internal.h"
#include "transform/resample_kernels.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// Bumped once for each table made and read through CubicWeightTableBuilds. Relaxed order is enough
// because the counter publishes no other data.
std::atomic<int> gCubicTableBuilds{0};

// Row k holds the weights for a position t = k / 256 of the way from sample p to p + 1, in the
// order p - 1, p, p + 1, p + 2. Row 0 is 0, 1, 0, 0, an exact copy of p; row 128 is -0.0625,
// 0.5625, 0.5625, -0.0625. Each row sums to 1 up to rounding.
CubicWeightTable MakeCubicWeightTable() {
  CubicWeightTable table{};
  const float a = -0.5f;
  table.a = a;
  for (int k = 0; k < 256; ++k) {
    const float t = static_cast<float>(k) * 0.00390625f;
    const float t2 = t * t, t3 = t2 * t;
    table.w[k][0] = a * t * (t - 1.0f) * (t - 1.0f);
    table.w[k][1] = (a + 2.0f) * t3 - (a + 3.0f) * t2 + 1.0f;
    table.w[k][2] = -(a + 2.0f) * t3 + (2.0f * a + 3.0f) * t2 - a * t;
    // a * t^2 * (1 - t): the Keys weight of the sample two to the right.
    table.w[k][3] = a * t2 * (1.0f - t);
  }
  gCubicTableBuilds.fetch_add(1, std::memory_order_relaxed);
  return table;
}

// Walks `count` outputs while keeping the source position as a whole sample p plus the fraction r
// / dstLength, so no rounding error builds up along the line. With srcLength 3 and dstLength 8 a
// start at p = 0, r = 0 goes through r = 3, then 6, then p = 1 with r = 1.
template <int N>
void CubicLineT(uint8_t* out, ptrdiff_t outStep, const uint8_t* in, ptrdiff_t inStep, int32_t count,
                int64_t first, int64_t last, const CubicWeightTable& table, int64_t p, int64_t r,
                int64_t srcLength, int64_t dstLength, uint8_t* written) {
  const int64_t q = srcLength / dstLength, m = srcLength % dstLength;
  for (int32_t j = 0; j < count; ++j) {
    // Needs 0 <= r < dstLength, which keeps the row within 0 to 255. The phase is truncated: r = 3
    // of 8 gives row 96.
    const float* w = table.w[(256 * r) / dstLength];
    float sum[N] = {};
    float total = 0.0f;
    for (int t = 0; t < 4; ++t) {
      const int64_t k = p - 1 + t;
      // Samples outside the valid range drop out with their weight, and the division by `total`
      // below makes up for it. At row 128 without the first tap the total is 1.0625.
      if (k < first || k > last) continue;
      const uint8_t* v = in + k * inStep;
      for (int c = 0; c < N; ++c) sum[c] += w[t] * static_cast<float>(v[c]);
      total += w[t];
    }
    // False when no tap was valid, or when just the outer taps with their negative weights were.
    // The output pixel then keeps what it held.
    const bool has = total > 1e-6f;
    if (has) {
      uint8_t* o = out + j * outStep;
      for (int c = 0; c < N; ++c) {
        const float x = sum[c] / total + 0.5f;
        // The negative weights can push a result below 0 or above 255, so it is clamped before the
        // cast, which is undefined for values out of range. The negated test also sends NaN to 0.
        o[c] = !(x > 0.0f) ? 0 : (x >= 255.0f ? 255 : static_cast<uint8_t>(x));
      }
    }
    if (written) written[j] = has ? 1 : 0;
    p += q;
    r += m;
    // Both r and m are below dstLength, so one subtraction brings r back into range.
    if (r >= dstLength) {
      r -= dstLength;
      p += 1;
    }
  }
}

// What the tile callbacks share (read-only during the parse).
struct CubicRecord {
  _RIMAGE* destination;
  RECT area;
  // Rectangles here include both edges, so a width is right - left + 1 and a height top - bottom +
  // 1.
  RECT destinationRect;
  _RIMAGE* source;
  RECT sourceRect;
  // Inclusive limits in the source's own coordinates; TileRange cuts each tile's source range to
  // them.
  int64_t validLeft, validRight, validBottom, validTop;
  const CubicWeightTable* table;
};

struct Range {
  int64_t lo, hi;
};

// Source samples of destination [t0, t1] along one axis, cut to the valid range.
Range TileRange(int64_t t0, int64_t t1, int64_t dstStart, int64_t srcStart, int64_t sLen,
                int64_t dLen, int64_t validLo, int64_t validHi) {
  Range r;
  // At equal lengths pixels are copied one to one, so no margin for neighbouring taps is added.
  if (sLen == dLen) {
    r = {t0 - dstStart + srcStart, t1 - dstStart + srcStart};
  } else {
    // The taps reach one sample before the first position and two past the last. With 4 source
    // samples on 8 outputs and both starts 0, outputs 2 to 6 map to 1 to 3 and need samples 0 to
    // 5.
    r = {MulDiv(t0 - dstStart, sLen, dLen) - 1 + srcStart,
         MulDiv(t1 - dstStart, sLen, dLen) + srcStart + 2};
  }
  // An empty result shows as lo > hi, which the caller must test before taking a size from it.
  return {std::max(r.lo, validLo), std::min(r.hi, validHi)};
}

// Splits one tile's progress into two halves, one for each pass. The destructor pops the range on
// every way out of the callback, including errors and cancelling. Without a render state or a
// progress procedure it does nothing.
class TileProgress {
 public:
  explicit TileProgress(_RS* rs) : rs_(rs && rs->progressProc ? rs : nullptr) {
    if (rs_) PushProgressSubRange(&range_, rs_, 1, 2);
  }
  ~TileProgress() {
    if (rs_) PopProgressSubRange(&range_, rs_);
  }
  // Must run before the first Cancelled call of a pass, since that steps the tracker set up here.
  // The second pass starts one part further on.
  void StartPass(int pass, uint32_t lines) {
    if (!rs_) return;
    range_.base = pass == 0 ? 0 : range_.part;
    InitProgressTracker(&tracker_, rs_, lines);
  }
  // Each call also counts one line, so the loops call it exactly once per row or column.
  bool Cancelled() { return rs_ && StepProgressTracker(&tracker_); }

 private:
  _RS* rs_;
  RPROGRESSRANGE range_{};
  RPROGRESSTRACKER tracker_{};
};

// Finds the source samples the tile needs, copies them into a private block, resizes the rows into
// `inter`, then resizes its columns into the tile. Both images belong to this call, so tiles
// worked on at the same time share just the record.
int ResampleCubicTile(IRIPTileParser* parser, IRIPTileParserCallbackInfo* info) {
  void* data = nullptr;
  parser->GetCallbackData(&data);
  const auto* rec = static_cast<const CubicRecord*>(data);
  uint8_t* tileData = nullptr;
  uint32_t bytesPerLine = 0, width = 0, height = 0;
  int32_t tx0 = 0, ty0 = 0;
  _RS* rs = nullptr;
  info->GetData(0, &tileData);
  info->GetBytesPerLine(0, &bytesPerLine);
  info->GetWidth(&width);
  info->GetHeight(&height);
  info->GetX(0, &tx0);
  info->GetY(0, &ty0);
  info->GetRenderState(&rs);
  if (!tileData || width == 0 || height == 0) return RIP_ERR_INVALID_ARGUMENT;
  const int64_t tx1 = int64_t{tx0} + width - 1, ty1 = int64_t{ty0} + height - 1;
  const RECT& dr = rec->destinationRect;
  const RECT& sr = rec->sourceRect;
  const int64_t sW = int64_t{sr.right} - sr.left + 1, dW = int64_t{dr.right} - dr.left + 1;
  const int64_t sH = int64_t{sr.top} - sr.bottom + 1, dH = int64_t{dr.top} - dr.bottom + 1;
  const Range rx = TileRange(tx0, tx1, dr.left, sr.left, sW, dW, rec->validLeft, rec->validRight);
  const Range ry =
      TileRange(ty0, ty1, dr.bottom, sr.bottom, sH, dH, rec->validBottom, rec->validTop);
  if (rx.lo > rx.hi || ry.lo > ry.hi) return RIP_OK;  // nothing reaches this tile
  const int64_t rw = rx.hi - rx.lo + 1, rh = ry.hi - ry.lo + 1;
  ImagePtr block(RIPCreateCompatibleImageEx(rec->source, static_cast<RIPLong>(rw),
                                            static_cast<RIPLong>(rh), 2, nullptr, nullptr,
                                            nullptr));
  // As wide as the tile but as tall as the source block: the rows stay at source resolution until
  // the vertical pass.
  ImagePtr inter(RIPCreateCompatibleImageEx(rec->source, static_cast<RIPLong>(width),
                                            static_cast<RIPLong>(rh), 2, nullptr, nullptr,
                                            nullptr));
  if (!block || !inter) return RIP_ERR_OUT_OF_MEMORY;
  const RIPErrorCodeType copied =
      RIPFastBlit(nullptr, block.get(), 0, 0, static_cast<RIPLong>(rw), static_cast<RIPLong>(rh),
                  rec->source, static_cast<RIPLong>(rx.lo), static_cast<RIPLong>(ry.lo));
  if (copied != RIP_OK) return copied;
  const int cls = GetResampleTypeClass(rec->source->type);
  const int bpp = ResampleClassBytes(cls);
  // Both passes address pixels through this one tile with a fixed row stride, so each image must
  // hold all its pixels in its first tile.
  const WVMTileRef* bt = &block->tiles[0][0];
  const WVMTileRef* it = &inter->tiles[0][0];
  // 1 for a tile column that got samples in the horizontal pass. This depends on x alone, so the
  // flags from row 0 hold for every row.
  std::vector<uint8_t> columns(width, 0);
  TileProgress progress(rs);

  // Horizontal: block rows into the intermediate.
  progress.StartPass(0, static_cast<uint32_t>(rh));
  for (int64_t row = 0; row < rh; ++row) {
    const uint8_t* in = bt->data + row * bt->bytesPerLine;
    uint8_t* out = it->data + row * it->bytesPerLine;
    if (sW == dW) {
      for (uint32_t i = 0; i < width; ++i) {
        // From destination x to source x to an index in the block. With tx0 = 12, dr.left = 10,
        // sr.left = 0 and rx.lo = 2, the first pixel has k = 0.
        const int64_t k = int64_t{tx0} + i - dr.left + sr.left - rx.lo;
        columns[i] = k >= 0 && k < rw ? 1 : 0;
        if (columns[i])
          std::memcpy(out + static_cast<size_t>(i) * bpp, in + k * bpp, static_cast<size_t>(bpp));
      }
    } else {
      int64_t rest = 0;
      // The start is worked out from the rectangle's edge, not the tile's, so neighbouring tiles
      // continue the same sequence of positions. Pixel 5 of a 3 to 8 enlargement is 15 / 8: sample
      // 1 with a rest of 7.
      const int64_t p = MulDiv(int64_t{tx0} - dr.left, sW, dW, 0, &rest);
      ResampleCubicLine(out, bpp, in, bpp, static_cast<int32_t>(width), 0, rw - 1, *rec->table,
                        sr.left + p - rx.lo, rest, sW, dW, cls,
                        row == 0 ? columns.data() : nullptr);
    }
    if (progress.Cancelled()) return RIP_ERR_CANCELLED;
  }

  // Vertical: intermediate columns straight into the destination tile.
  progress.StartPass(1, width);
  for (uint32_t i = 0; i < width; ++i) {
    // A column without samples has nothing meaningful in `inter`; skipping it leaves the
    // destination's pixels as they were.
    if (columns[i]) {
      const uint8_t* in = it->data + static_cast<size_t>(i) * bpp;
      uint8_t* out = tileData + static_cast<size_t>(i) * bpp;
      if (sH == dH) {
        for (uint32_t j = 0; j < height; ++j) {
          const int64_t k = int64_t{ty0} + j - dr.bottom + sr.bottom - ry.lo;
          if (k >= 0 && k < rh) {
            std::memcpy(out + static_cast<size_t>(j) * bytesPerLine, in + k * it->bytesPerLine,
                        static_cast<size_t>(bpp));
          }
        }
      } else {
        int64_t rest = 0;
        const int64_t p = MulDiv(int64_t{ty0} - dr.bottom, sH, dH, 0, &rest);
        ResampleCubicLine(out, bytesPerLine, in, it->bytesPerLine, static_cast<int32_t>(height), 0,
                          rh - 1, *rec->table, sr.bottom + p - ry.lo, rest, sH, dH, cls, nullptr);
      }
    }
    // Cancelling here leaves the columns already done in the destination tile.
    if (progress.Cancelled()) return RIP_ERR_CANCELLED;
  }
  return RIP_OK;
}

}  // namespace

const CubicWeightTable& BuildCubicWeightTable() {
  // Built on first use; concurrent first callers wait until it is complete.
  static const CubicWeightTable table = MakeCubicWeightTable();
  return table;
}

int CubicWeightTableBuilds() { return gCubicTableBuilds.load(std::memory_order_relaxed); }

// Returns 1 when the line was worked and 0 for an empty valid range, a length below 1 or a class
// without 8-bit channels. On 0 neither `out` nor `written` is touched.
int ResampleCubicLine(uint8_t* out, ptrdiff_t outStep, const uint8_t* in, ptrdiff_t inStep,
                      int32_t count, int64_t validFirst, int64_t validLast,
                      const CubicWeightTable& table, int64_t position, int64_t remainder,
                      int64_t srcLength, int64_t dstLength, int cls, uint8_t* written) {
  if (validFirst > validLast || dstLength < 1 || srcLength < 1) return 0;
  switch (cls) {
    case kResampleClassFour8:
      CubicLineT<4>(out, outStep, in, inStep, count, validFirst, validLast, table, position,
                    remainder, srcLength, dstLength, written);
      return 1;
    case kResampleClassThree8:
      CubicLineT<3>(out, outStep, in, inStep, count, validFirst, validLast, table, position,
                    remainder, srcLength, dstLength, written);
      return 1;
    case kResampleClassOne8:
      CubicLineT<1>(out, outStep, in, inStep, count, validFirst, validLast, table, position,
                    remainder, srcLength, dstLength, written);
      return 1;
    default: return 0;
  }
}

RIPErrorCodeType ResampleCubicByTiles(_RS* rs, _RIMAGE* destination, const RECT& area,
                                      const RECT& destinationRect, _RIMAGE* source,
                                      const RECT& sourceRect, int64_t validLeft, int64_t validRight,
                                      int64_t validBottom, int64_t validTop) {
  if (!destination || !source) return RIP_ERR_INVALID_ARGUMENT;
  // The record lives on this stack frame and the callbacks read it through a pointer, so they must
  // be done when Parse returns.
  CubicRecord record{destination, area,       destinationRect, source,   sourceRect,
                     validLeft,   validRight, validBottom,     validTop, &BuildCubicWeightTable()};
  IRIPTileParser* parser = nullptr;
  if (RIPCreateTileParser2(&parser, 2) != RIP_OK || !parser) return RIP_ERR_OUT_OF_MEMORY;
  parser->SetWidth(static_cast<int32_t>(RectWidth(area)));
  parser->SetHeight(static_cast<int32_t>(RectHeight(area)));
  parser->SetCallback(ResampleCubicTile);
  parser->SetCallbackData(&record);
  parser->SetImage(0, destination);
  // The callback subtracts the destination rectangle's left and bottom from the tile's X and Y, so
  // these must be given in destination coordinates.
  parser->SetImageX(0, area.left);
  parser->SetImageY(0, area.bottom);
  parser->SetImage(1, nullptr);
  RIPErrorCodeType err = RIP_OK;
  const HRESULT hr = parser->Parse(rs, &err);
  parser->Release();
  // An error code set during the parse wins; a failed parse that left none still has to be
  // reported.
  if (hr != S_OK && err == RIP_OK) err = RIP_ERR_GENERAL;
  return err;
}
