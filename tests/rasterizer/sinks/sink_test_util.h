// Helpers of the pixel-sink tests: record streams from a seed, applied to
// any sink, and images filled with reproducible bytes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"
#include "rasterizer/sinks/rip_bitmap.h"
#include "rasterizer/sinks/rip_bitmap_t.h"

namespace sink_test {

using SinkPtr = std::unique_ptr<CRIPBitmap>;

// One kind of sink to test. The image type and the raster operation select it together, which is
// why the CMYK type is listed twice below.
struct SinkCase {
  uint32_t type;
  uint32_t rop;  // 37: the overprinting CMYK sink
  // Bytes per pixel, used to size the image data and to turn a byte index into a pixel.
  int bytes;
};

inline const std::vector<SinkCase>& AllSinkCases() {
  static const std::vector<SinkCase> cases = {
      {R_IMG_RGB24, 0, 3},  {R_IMG_CMYK32, 0, 4}, {R_IMG_CMYK32, 37, 4}, {R_IMG_RGBA32, 0, 4},
      {R_IMG_BGRA32, 0, 4}, {R_IMG_GRAY8, 0, 1},  {R_IMG_SPOT8, 0, 1},   {R_IMG_SOFTMASK, 0, 1}};
  return cases;
}

// A sink for the image with the case's raster operation.
inline SinkPtr MakeSink(_RIMAGE* image, uint32_t rop) {
  _RS* rs = RIPCreateRS();
  if (rs != nullptr) RIPSetROP(rs, rop);
  SinkPtr sink(CreateRIPBitmap(image, rs));
  // The render state is gone before the sink is used, so a sink must not depend on it while
  // drawing.
  RIPDestroyRS(rs);
  return sink;
}

// Tests for each tiled class by name and gives false for null. A new tiled sink class has to be
// added here, or the differential test will take it for a one-buffer sink.
inline bool IsTiledSink(CRIPBitmap* s) {
  return dynamic_cast<CRIPTiledRGBBitmap*>(s) || dynamic_cast<CRIPTiledCMYKBitmap*>(s) ||
         dynamic_cast<CRIPTiledCMYKBitmapOP*>(s) || dynamic_cast<CRIPTiledRGBABitmap*>(s) ||
         dynamic_cast<CRIPTiledBGRABitmap*>(s) || dynamic_cast<CRIPTiledGrayBitmap*>(s) ||
         dynamic_cast<CRIPTiledSoftMaskBitmap*>(s) || dynamic_cast<CRIPTiledSpotBitmap*>(s);
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  // Keeps the low byte of each number. The standard fixes the sequence of mt19937, so a seed gives
  // the same bytes everywhere.
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Mask bytes in runs: 0, 255 and single other values, as drawing makes them.
inline std::vector<uint8_t> MaskBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(n);
  while (out.size() < n) {
    const uint32_t kind = rng() % 4;
    const size_t run = 1 + rng() % 40;
    // The second condition cuts the last run, so that exactly n bytes come out.
    for (size_t i = 0; i < run && out.size() < n; ++i) {
      // Kinds 2 and 3 draw a new number for each byte, so about half of the runs are mixed values
      // and the others are solid.
      out.push_back(kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(rng()));
    }
  }
  return out;
}

// Whether every tile of the image (and of its alpha image) is unlocked.
inline bool NoTileLocked(const _RIMAGE* image) {
  if (image == nullptr || image->tiles == nullptr) return true;
  for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
    for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
      if (image->tiles[ty][tx].lockCount != 0) return false;
    }
  }
  return NoTileLocked(image->alpha);
}

// RandomOps casts rng() % 11 to this type, so the values must stay consecutive from 0 and the 11
// must follow their number. Reordering them changes what a seed produces.
enum class OpKind {
  kCoveragePixels,
  kPixels,
  kSpans,
  kCoverageSpans,
  kVerticalSpans,
  kHatchSpans,
  kColorPixels,
  kDottedLine,
  kFillRect,
  kSetColor,
  kRefPoints
};

struct Op {
  OpKind kind;
  // x and y come first. Pixel kinds keep the coverage or colour third; span kinds keep the length
  // third and the coverage, if any, fourth.
  std::vector<std::array<int32_t, 4>> records;
  CLR_COLORSPEC colour;
  // The end points of a dotted line, or for kRefPoints the hatch and the dotted reference point.
  POINT from{}, to{};
  RECT rect{};
};

// A colour of the image type's colour family.
inline CLR_COLORSPEC RandomColour(uint32_t type, std::mt19937& rng) {
  // One byte in five is forced to 0 or 255, so that the extremes turn up often.
  const auto b = [&] { return static_cast<uint8_t>(rng() % 5 == 0 ? (rng() % 2) * 255 : rng()); };
  switch (type) {
    case R_IMG_RGB24: return CLR_COLORSPEC::MakeRGB(b(), b(), b());
    case R_IMG_RGBA32: return CLR_COLORSPEC::MakeRGBA(b(), b(), b(), b());
    case R_IMG_BGRA32: return CLR_COLORSPEC::MakeBGRA(b(), b(), b(), b());
    case R_IMG_CMYK32: return CLR_COLORSPEC::MakeCMYK255(b(), b(), b(), b());
    default: return CLR_COLORSPEC::MakeGRAY(b());
  }
}

// A stream of operations whose records lie inside `box`.
inline std::vector<Op> RandomOps(uint32_t type, const RECT& box, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  // Both ends are inclusive, and hi must not be below lo: in(-2, 0) gives -2, -1 or 0.
  const auto in = [&](int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
  };
  const auto coverage = [&] {
    const uint32_t k = rng() % 6;
    // 0, 255 and 300 each come up about one time in six. 300 exceeds a byte, so sinks also meet
    // coverage above the full value.
    return k == 0 ? 0 : k == 1 ? 255 : k == 2 ? 300 : static_cast<int32_t>(rng() % 256);
  };
  std::vector<Op> ops;
  for (int i = 0; i < count; ++i) {
    Op op{static_cast<OpKind>(rng() % 11), {}, {}, {}, {}, {}};
    const int n = in(1, 90);
    switch (op.kind) {
      case OpKind::kCoveragePixels:
      case OpKind::kPixels:
      case OpKind::kColorPixels: {
        // Clustered, so that runs of records share tiles.
        int32_t cx = in(box.left, box.right), cy = in(box.bottom, box.top);
        for (int r = 0; r < n; ++r) {
          if (rng() % 8 == 0) cx = in(box.left, box.right), cy = in(box.bottom, box.top);
          // Clamping keeps the cluster in the box: with left = 20, a centre at 25 and an offset of
          // -20 give 20 and not 5. Pixels may therefore repeat within one batch.
          const int32_t x = std::clamp(cx + in(-20, 20), box.left, box.right);
          const int32_t y = std::clamp(cy + in(-20, 20), box.bottom, box.top);
          op.records.push_back(
              {x, y, op.kind == OpKind::kColorPixels ? static_cast<int32_t>(rng()) : coverage(),
               0});
        }
        break;
      }
      case OpKind::kSpans:
      case OpKind::kCoverageSpans:
      case OpKind::kHatchSpans:
        for (int r = 0; r < n; ++r) {
          const int32_t x = in(box.left, box.right), y = in(box.bottom, box.top);
          // One length in ten is zero or negative. The others end inside the box: with x = 570 and
          // right = 579 the length is at most 10, and the last pixel is 579.
          const int32_t len = rng() % 10 == 0 ? in(-2, 0) : in(1, std::min(box.right - x + 1, 400));
          op.records.push_back({x, y, len, coverage()});
        }
        break;
      case OpKind::kVerticalSpans:
        for (int r = 0; r < n; ++r) {
          const int32_t x = in(box.left, box.right), y = in(box.bottom, box.top);
          // The same rule upward: y + len - 1 does not pass the top of the box.
          const int32_t len = rng() % 10 == 0 ? in(-2, 0) : in(1, std::min(box.top - y + 1, 300));
          op.records.push_back({x, y, len, 0});
        }
        break;
      case OpKind::kDottedLine:
        // Unlike the records, the end points may lie up to 50 pixels outside the box.
        op.from = POINT{in(box.left - 50, box.right + 50), in(box.bottom - 50, box.top + 50)};
        // Shares y or x with the start, so the line is either horizontal or vertical.
        op.to = rng() % 2 ? POINT{in(box.left - 50, box.right + 50), op.from.y}
                          : POINT{op.from.x, in(box.bottom - 50, box.top + 50)};
        break;
      case OpKind::kFillRect: {
        const int32_t l = in(box.left, box.right), b = in(box.bottom, box.top);
        // The order is left, top, right, bottom. Both ends count, so a rectangle is at most 81
        // pixels wide and 61 high.
        op.rect = RECT{l, in(b, std::min(box.top, b + 60)), in(l, std::min(box.right, l + 80)), b};
        break;
      }
      case OpKind::kSetColor: op.colour = RandomColour(type, rng); break;
      case OpKind::kRefPoints:
        op.from = POINT{in(-9, 9), in(-9, 9)};
        op.to = POINT{in(-9, 9), in(-9, 9)};
        break;
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

// Applies one operation through the append helpers and the flush of its kind.
inline void Apply(CRIPBitmap* sink, const Op& op) {
  switch (op.kind) {
    case OpKind::kCoveragePixels:
      for (size_t i = 0; i < op.records.size(); ++i) {
        const auto& r = op.records[i];
        // Mixes both append helpers: records 0 and 1 go as a pair, 2 alone, 3 and 4 as a pair, 5
        // alone. A last record without a partner is pushed singly.
        if (i + 1 < op.records.size() && i % 3 == 0) {
          // Advances i as well, so the partner is not pushed again on the next round.
          const auto& s = op.records[++i];
          PushCoveragePixelPair(sink, r[0], r[1], r[2], s[0], s[1], s[2]);
        } else {
          PushCoveragePixel(sink, r[0], r[1], r[2]);
        }
      }
      sink->FlushCoveragePixels();
      break;
    case OpKind::kPixels:
      for (const auto& r : op.records) PushPixel(sink, r[0], r[1]);
      sink->FlushPixels();
      break;
    case OpKind::kColorPixels:
      for (const auto& r : op.records)
        PushColorPixel(sink, r[0], r[1], static_cast<uint32_t>(r[2]));
      sink->FlushColorPixels();
      break;
    case OpKind::kSpans:
      for (const auto& r : op.records) PushSpan(sink, r[0], r[1], r[2]);
      sink->FlushSpans();
      break;
    case OpKind::kCoverageSpans:
      // This helper takes the coverage before the length, so r[3] comes ahead of r[2].
      for (const auto& r : op.records) QueueCoverageSpan(sink, r[0], r[1], r[3], r[2]);
      sink->FlushCoverageSpans();
      break;
    case OpKind::kVerticalSpans:
      for (const auto& r : op.records) PushVerticalSpan(sink, r[0], r[1], r[2]);
      sink->FlushVerticalSpans();
      break;
    case OpKind::kHatchSpans:
      for (const auto& r : op.records) PushHatchSpan(sink, r[0], r[1], r[2]);
      sink->FlushHatchSpans();
      break;
    case OpKind::kDottedLine: EXPECT_EQ(sink->DrawDottedLine(op.from, op.to), 1); break;
    case OpKind::kFillRect: EXPECT_EQ(sink->FillRect(&op.rect), 1); break;
    // Each record kind is flushed in its own case, so no records of an earlier operation are still
    // queued when the colour changes.
    case OpKind::kSetColor: sink->SetColor(op.colour); break;
    case OpKind::kRefPoints:
      // The points are set directly on the sink and apply to the hatch spans and dotted lines that
      // follow.
      sink->hatchRef = op.from;
      sink->dottedRef = op.to;
      break;
  }
}

}  // namespace sink_test
