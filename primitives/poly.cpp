// Polylines in the pen colour, and polygons and poly-polygons by the render
// state's fill mode: outlines, uniform scan fills and (anti-aliased) edges.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/rs/colour_context.h"
#include "core/tiles/tile_grid.h"
#include "primitives/internal.h"
#include "primitives/prim_common.h"
#include "qmkrip/colormap.h"
#include "qmkrip/draw.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using PointBuffer = std::unique_ptr<POINT[], FreeDeleter>;

// Null when count is below 1, the acquisition seam fails or malloc runs out. The points are
// uninitialised, so MapPolygon must write them before they are read.
PointBuffer NewPoints(int64_t count) {
  if (count < 1 || !PrimitiveAcquire()) return nullptr;
  return PointBuffer(static_cast<POINT*>(std::malloc(sizeof(POINT) * static_cast<size_t>(count))));
}

bool PenColour(_RS* rs, _RIMAGE* image, CLR_COLORSPEC* out) {
  return RIPConvertColorForImage(PaintColourContext(rs), out, image, &rs->fgColor) != 0;
}

// One segment of an outline by the anti-alias mode; under modes 0 and 1 the
// end pixel is left to the next segment.
int DrawSegment(_RS* rs, _RIMAGE* image, const POINT* a, const POINT* b, const POINT* wa,
                const POINT* wb, const CLR_COLORSPEC* colour) {
  switch (rs->aaMode) {
    case 1: return DrawAntialiasedLine(rs, image, a, b, 0, 1, colour, nullptr);
    // Only this mode reads wa and wb, so they may be null in the others. Neither skip flag is set,
    // so the end is not left to the next segment.
    case 2: return DrawSubpixelLine(rs, image, wa, wb, 0, 0, colour, nullptr);
    default: return DrawDeviceLine(rs, image, a, b, 0, 1, colour);
  }
}

bool Drawable(_RS* rs, _RIMAGE* image) { return rs && image && HasTileGrid(image); }

// Device points (and, under mode 2, working points in 1/256 pixel) of
// logical points.
bool MapPolygon(_RS* rs, const POINT* in, int count, POINT* device, POINT* working) {
  for (int i = 0; i < count; ++i) {
    if (rs->aaMode == 2) {
      if (!LogToSubpixelPoint(*rs, in[i], &working[i])) return false;
      // The shift rounds down, also below zero: 383 gives pixel 1 and -1 gives pixel -1, where
      // dividing by 256 would give 0.
      device[i] = {working[i].x >> 8, working[i].y >> 8};
    } else {
      device[i] = LogToDevPoint(*rs, in[i]);
      // Outside mode 2 the working points are copies of the logical ones, so callers looking for a
      // repeated first point compare logical points, not pixels that happen to coincide.
      if (working) working[i] = in[i];
    }
  }
  return true;
}

}  // namespace

int OutlinePolygon(_RS* rs, _RIMAGE* image, const POINT* device, const POINT* working, int count) {
  if (!rs) return 0;
  if (count > 0) rs->curPos = device[0];
  CLR_COLORSPEC colour;
  if (!PenColour(rs, image, &colour)) return 0;
  if (count <= 0) return 1;
  // A lone point is painted as a pixel because a device line from it to itself with the last pixel
  // skipped covers nothing: its run 0 to 0 becomes 0 to -1.
  if (count == 1) {
    RECT clip;
    const POINT q = device[0];
    if (!ImageClipRect(image, &clip) || q.x < clip.left || q.x > clip.right || q.y < clip.bottom ||
        q.y > clip.top) {
      return 1;
    }
    return SetPixelROP(image, q.x, q.y, &colour, rs->opacity, rs->rop, PaintColourContext(rs));
  }
  for (int i = 0; i < count; ++i) {
    // The last segment returns to point 0. Two points thus give a line there and one back, and in
    // mode 0 each end pixel comes from the segment that starts at it.
    const int j = i + 1 == count ? 0 : i + 1;
    if (!DrawSegment(rs, image, &device[i], &device[j], working ? &working[i] : nullptr,
                     working ? &working[j] : nullptr, &colour)) {
      return 0;
    }
  }
  return 1;
}

int RIPPolyLine(_RS* rs, _RIMAGE* image, const POINT* points, int count) {
  if (!Drawable(rs, image) || !points || count < 2) return 0;
  RenderStateScope keep(rs);
  CLR_COLORSPEC colour;
  POINT prev = LogToDevPoint(*rs, points[0]), prevFine{};
  if (rs->aaMode == 2 && !LogToSubpixelPoint(*rs, points[0], &prevFine)) return 0;
  rs->curPos = prev;
  if (!PenColour(rs, image, &colour)) return 0;
  int result = 1;
  for (int i = 1; i < count; ++i) {
    const POINT next = LogToDevPoint(*rs, points[i]);
    POINT nextFine{};
    if (rs->aaMode == 2 && !LogToSubpixelPoint(*rs, points[i], &nextFine)) return 0;
    // No segment follows the last, so in mode 0 the final pixel stays unpainted: device points
    // (0,0), (3,0), (3,2) give x 0 to 2 on row 0, then (3,0) and (3,1).
    result = DrawSegment(rs, image, &prev, &next, &prevFine, &nextFine, &colour);
    if (!result) return 0;
    prev = next;
    prevFine = nextFine;
  }
  return result;
}

int RIPPolygon(_RS* rs, _RIMAGE* image, const POINT* points, int count) {
  if (!Drawable(rs, image)) return 0;
  if (!rs->fillMode) return 1;
  if (count < 0) return 0;
  if (count == 0) return 1;
  if (!points) return 0;
  RenderStateScope keep(rs);
  PointBuffer device = NewPoints(count);
  if (!device) return 0;
  PointBuffer working = NewPoints(count);
  if (!working) return 0;
  if (!MapPolygon(rs, points, count, device.get(), working.get())) return 0;
  const POINT* cmp = working.get();
  // A closing copy of the first point is dropped, since the outline closes itself: four points
  // ending where they began become three. Two equal points become one, which the outline paints as
  // a single pixel.
  if (count >= 2 && cmp[count - 1].x == cmp[0].x && cmp[count - 1].y == cmp[0].y) --count;
  const uint32_t type = rs->fillMode->fillType;
  const int rule = rs->fillMode->fillRule;
  if (type == R_FILL_UNIFORM) {
    return ScanFillPolygons(rs, image, device.get(), working.get(), count, nullptr, rule);
  }
  if (type >= R_FILL_LINEAR && type <= R_FILL_IMAGE_PROC) {
    if (rs->aaMode == 1 || rs->aaMode == 2)
      return MaskFillPolygon(rs, image, device.get(), working.get(), count);
    return StencilFillPolygons(rs, image, device.get(), count, nullptr);
  }
  // Every type not matched above is outlined, while RIPPolyPolygon outlines only R_FILL_NONE and
  // returns 0 for other unmatched types.
  return OutlinePolygon(rs, image, device.get(), working.get(), count);
}

int RIPPolyPolygon(_RS* rs, _RIMAGE* image, const POINT* points, const int* counts,
                   int polygons) {
  // Mode 1 is refused before the fill mode is looked at, so it returns 0 even where a null fill
  // mode would count as success.
  if (!Drawable(rs, image) || !points || !counts || polygons < 1 || rs->aaMode == 1) return 0;
  if (!rs->fillMode) return 1;
  const uint32_t type = rs->fillMode->fillType;
  if (rs->aaMode == 2 && type != R_FILL_NONE && type != R_FILL_UNIFORM) return 0;
  // Negative counts count as 0.
  int64_t total = 0;
  for (int i = 0; i < polygons; ++i) total += std::max(counts[i], 0);
  if (total < 1 || total > INT32_MAX) return 0;
  RenderStateScope keep(rs);
  PointBuffer device = NewPoints(total), working = NewPoints(total);
  if (!device || !working) return 0;
  if (!PrimitiveAcquire()) return 0;
  std::unique_ptr<int[], FreeDeleter> kept(
      static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(polygons))));
  if (!kept) return 0;
  // The index in steps through the caller's points and out through the kept ones. With counts 4
  // (closed) and 3, the second polygon is read from 4 but written from 3, over the dropped point,
  // which keeps the points contiguous. Since out never passes in, buffers of total points suffice.
  int64_t in = 0, out = 0;
  for (int i = 0; i < polygons; ++i) {
    int n = std::max(counts[i], 0);
    if (!MapPolygon(rs, points + in, n, device.get() + out, working.get() + out)) return 0;
    in += n;
    const POINT* w = working.get() + out;
    if (n >= 2 && w[n - 1].x == w[0].x && w[n - 1].y == w[0].y) --n;
    kept[i] = n;
    out += n;
  }
  if (type == R_FILL_NONE) {
    int result = 1;
    // The offset must grow by kept[i] before i moves on, or each outline would start at the wrong
    // point.
    for (int i = 0, at = 0; i < polygons; at += kept[i], ++i) {
      if (kept[i] <= 0) continue;
      result = OutlinePolygon(rs, image, device.get() + at, working.get() + at, kept[i]);
      if (!result) return 0;
    }
    return result;
  }
  if (type == R_FILL_UNIFORM) {
    // The scan fill reads counts until the points are used up: polygons
    // left empty by the repetition rule stay in the list as zeros.
    return ScanFillPolygons(rs, image, device.get(), working.get(), static_cast<int>(out),
                            kept.get(), rs->fillMode->fillRule);
  }
  if (type >= R_FILL_LINEAR && type <= R_FILL_IMAGE_PROC && out > 0)
    return StencilFillPolygons(rs, image, device.get(), static_cast<int>(out), kept.get());
  return 0;
}
