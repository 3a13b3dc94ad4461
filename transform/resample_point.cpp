// Point resampling: one output pixel at a time at floating source positions,
// through a handle that keeps a window of the source (in the output type)
// around the last footprint, so that runs of neighbouring points read the
// same copied pixels.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/transform.h"
#include "transform/resample_kernels.h"
#include "transform/resample_point_internal.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// Process-wide count over all handles. It is raised before the blits run, so a fill that then
// fails is counted too; relaxed order is enough because no other data is published through it.
std::atomic<int64_t> gWindowFills{0};

// State kept between points. The source, mask and type image are borrowed raw pointers that must
// outlive the handle, while both windows are owned and go with it. Sampling changes the windows,
// column buffers and status without a lock, so one handle must not serve two threads at once.
struct ResamplePointHandle {
  _RIMAGE* source = nullptr;
  RECT sourceRect{};
  _RIMAGE* mask = nullptr;
  RECT maskRect{};
  float support = 0.0f;
  uint32_t mode = 1;
  int32_t bytesPerPixel = 0;
  int32_t pixelClass = kResampleClassNone;
  ImagePtr window;
  ImagePtr maskWindow;
  // Source coordinates held by the window, inclusive on all sides, with top as the larger y. This
  // starting value is empty: no footprint with cx0 <= cx1 can satisfy left 0 and right -1.
  RECT windowRegion{0, -1, -1, 0};
  // Counted in columns, not bytes; columnValues holds this many pixels of bytesPerPixel each.
  int32_t bufferCapacity = 0;
  std::vector<uint8_t> columnValues;
  std::vector<uint8_t> columnCoverage;
  RIPErrorCodeType status = RIP_OK;
  _RIMAGE* typeImage = nullptr;
  uint32_t outputType = 0;
  int32_t clip = 1;
};

// Positions beyond this are refused: their footprints would not fit 64 bits.
constexpr double kMaxPosition = 1e12;

// Allocates windows 50 pixels larger than the footprint each way, so nearby points can share one
// fill: a 4 by 4 footprint gets a 54 by 54 window. The old windows are released first, so after a
// failure the window pointer is null and the reuse test in Sample cannot pass.
RIPErrorCodeType MakeWindow(ResamplePointHandle* h, int64_t nx, int64_t ny) {
  const int64_t w = nx + 50, hgt = ny + 50;
  if (w > INT32_MAX || hgt > INT32_MAX) return RIP_ERR_OUT_OF_MEMORY;
  h->window.reset();
  h->maskWindow.reset();
  _RIMAGE* window =
      h->typeImage
          ? RIPCreateCompatibleImageEx(h->typeImage, static_cast<RIPLong>(w),
                                       static_cast<RIPLong>(hgt), 2, nullptr, nullptr, nullptr)
          : RIPCreateImageEx2(h->outputType, static_cast<RIPLong>(w), static_cast<RIPLong>(hgt), 0,
                              0, 2, nullptr, nullptr);
  if (!window) return RIP_ERR_OUT_OF_MEMORY;
  // Float pixels go with the range stored in their image, so the window takes it from the type
  // image, or from the source when there is none. If that image is not float, the window keeps the
  // range it was created with.
  if (window->type == R_IMG_FLOAT32) {
    const _RIMAGE* range = h->typeImage ? h->typeImage : h->source;
    if (range->type == R_IMG_FLOAT32) {
      window->minFloat = range->minFloat;
      window->maxFloat = range->maxFloat;
    }
  }
  h->window.reset(window);
  h->bytesPerPixel = window->bitsPerPlane / 8;
  if (h->mask) {
    h->maskWindow.reset(RIPCreateImageEx2(R_IMG_SOFTMASK, static_cast<RIPLong>(w),
                                          static_cast<RIPLong>(hgt), 0, 0, 2, nullptr, nullptr));
    if (!h->maskWindow) return RIP_ERR_OUT_OF_MEMORY;
  }
  return RIP_OK;
}

// Places the window's region around the clipped footprint and copies the
// source (and mask) into it.
RIPErrorCodeType FillWindow(ResamplePointHandle* h, int64_t cx0, int64_t cx1, int64_t cy0,
                            int64_t cy1) {
  const int64_t W = h->window->width, H = h->window->height;
  const RECT& s = h->sourceRect;
  // Centres the window on the footprint, then slides it back inside the source rectangle. With W =
  // 54 and columns 100 to 103, left = 100 - 50 / 2 = 75 and right = 128; if the source ends at
  // 110, the window slides to 57 to 110.
  int64_t left = cx0 - (W - (cx1 - cx0 + 1)) / 2, right = left + W - 1;
  int64_t bottom = cy0 - (H - (cy1 - cy0 + 1)) / 2, top = bottom + H - 1;
  if (right > s.right) {
    left -= right - s.right;
    right = s.right;
  }
  if (top > s.top) {
    bottom -= top - s.top;
    top = s.top;
  }
  if (left < s.left) {
    right += s.left - left;
    left = s.left;
  }
  if (bottom < s.bottom) {
    top += s.bottom - bottom;
    bottom = s.bottom;
  }
  // A source narrower or lower than the window still sticks out after sliding, so the region is
  // cut here. In the example above, a source starting at 60 moves the region to 60 to 113, and
  // this cuts it to 60 to 110. The footprint stays inside throughout.
  left = std::max<int64_t>(left, s.left);
  right = std::min<int64_t>(right, s.right);
  bottom = std::max<int64_t>(bottom, s.bottom);
  top = std::min<int64_t>(top, s.top);
  // Emptied before the copies and set again only after both succeed, so a failed blit never leaves
  // a region claiming pixels that were not copied.
  h->windowRegion = RECT{0, -1, -1, 0};
  if (left > right || bottom > top) return RIP_ERR_GENERAL;
  const RECT region{static_cast<int32_t>(left), static_cast<int32_t>(top),
                    static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
  gWindowFills.fetch_add(1, std::memory_order_relaxed);
  RIPErrorCodeType r = RIPFastBlit(nullptr, h->window.get(), 0, 0, right - left + 1,
                                   top - bottom + 1, h->source, region.left, region.bottom);
  if (r != RIP_OK) return r;
  if (h->mask) {
    // Coverage outside the mask image reads as 0.
    WVMTileRef* mt = &h->maskWindow->tiles[0][0];
    std::memset(mt->data, 0,
                static_cast<size_t>(mt->bytesPerLine) * static_cast<size_t>(h->maskWindow->height));
    // Mask pixels are addressed relative to maskRect: with maskRect.left = 100, region column 120
    // reads mask column 20. Setup intersected the source rectangle with maskRect, so these offsets
    // are not negative.
    r = RIPFastBlit(nullptr, h->maskWindow.get(), 0, 0, right - left + 1, top - bottom + 1, h->mask,
                    static_cast<RIPLong>(int64_t{region.left} - h->maskRect.left),
                    static_cast<RIPLong>(int64_t{region.bottom} - h->maskRect.bottom));
    if (r != RIP_OK) return r;
  }
  h->windowRegion = region;
  return RIP_OK;
}

// Filters in two passes: each footprint column is reduced vertically to one value, then that row
// of values is reduced horizontally to the pixel. With a mask, the column coverages act as the
// mask of the second pass.
RIPErrorCodeType Sample(ResamplePointHandle* h, uint8_t* pixel, uint8_t* coverage, float scaleX,
                        float scaleY, float x, float y) {
  if (!pixel) return RIP_ERR_INVALID_ARGUMENT;
  if (h->pixelClass == kResampleClassNone) return RIP_ERR_INVALID_ARGUMENT;
  // Must precede the integer casts below, which are undefined for NaN or values outside 64 bits.
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > kMaxPosition ||
      std::fabs(y) > kMaxPosition || !std::isfinite(scaleX) || !std::isfinite(scaleY) ||
      std::fabs(scaleX) > kMaxPosition || std::fabs(scaleY) > kMaxPosition) {
    return RIP_ERR_INVALID_ARGUMENT;
  }
  const float fsX = std::max(scaleX, 1.0f), fsY = std::max(scaleY, 1.0f);
  const float sX = fsX * h->support, sY = fsY * h->support;
  // Footprint of samples with possible weight. Cubic (support 2) at x = 10.3 and scale 1 gives
  // floor(9.3) = 9 to ceil(11.3) = 12; linear gives 10 to 11.
  double x0 = std::floor(double{x} - sX + 1), x1 = std::ceil(double{x} + sX - 1);
  double y0 = std::floor(double{y} - sY + 1), y1 = std::ceil(double{y} + sY - 1);
  // Point mode has support 0, so at 10.3 the bounds cross (11 and 10) and collapse to the single
  // sample 10.
  if (x0 > x1) x0 = x1 = std::floor(double{x});
  if (y0 > y1) y0 = y1 = std::floor(double{y});
  const int64_t fx0 = static_cast<int64_t>(x0), fx1 = static_cast<int64_t>(x1);
  const int64_t fy0 = static_cast<int64_t>(y0), fy1 = static_cast<int64_t>(y1);
  const int64_t nx = fx1 - fx0 + 1, ny = fy1 - fy0 + 1;
  const RECT& s = h->sourceRect;
  const int64_t cx0 = std::max<int64_t>(fx0, s.left), cx1 = std::min<int64_t>(fx1, s.right);
  const int64_t cy0 = std::max<int64_t>(fy0, s.bottom), cy1 = std::min<int64_t>(fy1, s.top);
  // A footprint wholly outside the source is not an error: the pixel stays untouched and the
  // handle remains usable.
  if (cx0 > cx1 || cy0 > cy1) {
    if (coverage) *coverage = 0;
    return RIP_OK;
  }
  // With clip set, the kernels see only samples inside the source. Otherwise they get the whole
  // footprint as their range, with the clipped bounds passed separately as the valid samples.
  const int64_t lx0 = h->clip ? cx0 : fx0, lx1 = h->clip ? cx1 : fx1;
  const int64_t ly0 = h->clip ? cy0 : fy0, ly1 = h->clip ? cy1 : fy1;

  const RECT& wr = h->windowRegion;
  const bool reuse = h->window && (!h->mask || h->maskWindow) && nx <= h->window->width &&
                     ny <= h->window->height && cx0 >= wr.left && cx1 <= wr.right &&
                     cy0 >= wr.bottom && cy1 <= wr.top;
  if (!reuse) {
    if (!h->window || nx > h->window->width || ny > h->window->height ||
        (h->mask && !h->maskWindow)) {
      const RIPErrorCodeType made = MakeWindow(h, nx, ny);
      if (made != RIP_OK) return made;
    }
    const RIPErrorCodeType filled = FillWindow(h, cx0, cx1, cy0, cy1);
    if (filled != RIP_OK) return filled;
  }
  const int64_t loopColumns = lx1 - lx0 + 1;
  // Grows with 50 columns to spare. The capacity is recorded only after both resizes succeed, so
  // it never overstates the buffers.
  if (h->bufferCapacity < loopColumns) {
    const int64_t capacity = loopColumns + 50;
    if (capacity > INT32_MAX / 8) return RIP_ERR_OUT_OF_MEMORY;
    try {
      h->columnValues.resize(static_cast<size_t>(capacity) * static_cast<size_t>(h->bytesPerPixel));
      if (h->mask) h->columnCoverage.resize(static_cast<size_t>(capacity));
    } catch (const std::bad_alloc&) { return RIP_ERR_OUT_OF_MEMORY; }
    h->bufferCapacity = static_cast<int32_t>(capacity);
  }
  uint8_t* values = h->columnValues.data();
  uint8_t* covers = h->mask ? h->columnCoverage.data() : nullptr;
  // Columns skipped in the loop below keep coverage 0, which makes the horizontal pass ignore the
  // stale values left in their slots by earlier points.
  if (covers) std::memset(covers, 0, static_cast<size_t>(loopColumns));

  const WVMTileRef* wt = &h->window->tiles[0][0];
  const WVMTileRef* mt = h->mask ? &h->maskWindow->tiles[0][0] : nullptr;
  const ptrdiff_t bpp = h->bytesPerPixel;
  for (int64_t c = lx0; c <= lx1; ++c) {
    if (c < cx0 || c > cx1) continue;
    const int64_t wc = c - h->windowRegion.left;
    const uint8_t* column = wt->data + wc * bpp;
    const uint8_t* maskColumn = mt ? mt->data + wc : nullptr;
    uint8_t* cover = covers ? covers + (c - lx0) : nullptr;
    // The column pointer addresses window row 0, which holds source row windowRegion.bottom;
    // passing that as the origin lets the kernel work in source rows, stepping by bytesPerLine.
    const bool has =
        ResampleFilterSample(values + (c - lx0) * bpp, cover, column, wt->bytesPerLine, maskColumn,
                             mt ? mt->bytesPerLine : 0, h->windowRegion.bottom, ly0, ly1, cy0, cy1,
                             y, fsY, h->mode, h->pixelClass);
    // Without a mask every column has the same weights: none means no value.
    if (!has && !h->mask) return RIP_OK;
  }
  // Slot 0 holds column lx0, hence the origin. If no weight is kept the pixel is not written, yet
  // the call still succeeds.
  ResampleFilterSample(pixel, coverage, values, bpp, covers, 1, lx0, lx0, lx1, cx0, cx1, x, fsX,
                       h->mode, h->pixelClass);
  return RIP_OK;
}

}  // namespace

int64_t ResamplePointWindowFills() { return gWindowFills.load(std::memory_order_relaxed); }

// Fixes the sampled area once, as the intersection of the image bounds, sourceRect, the mask
// rectangle and the source's clip rectangle; later changes to clipRect do not reach the handle. An
// empty result is refused. No window is allocated until a point needs one.
RIPErrorCodeType RIPResamplePointSetup(void** handle, _RIMAGE* source, const RECT* sourceRect,
                                       _RIMAGE* mask, const RECT* maskRect, uint32_t mode, int clip,
                                       _RIMAGE* typeImage, uint32_t outputType) {
  if (!handle) return RIP_ERR_INVALID_ARGUMENT;
  *handle = nullptr;
  if (!source || !source->tiles) return RIP_ERR_INVALID_ARGUMENT;
  if (mode < R_STRETCH_POINT || mode > R_STRETCH_CUBIC) return RIP_ERR_INVALID_ARGUMENT;
  if (mask && (!IsCoverageImage(mask) || !mask->tiles)) return RIP_ERR_INVALID_ARGUMENT;
  RECT rect = ImageBounds(source);
  if (sourceRect) rect = IntersectRects(rect, *sourceRect);
  RECT mrect{};
  if (mask) {
    // Without maskRect the mask is laid over the source from pixel (0, 0).
    mrect = maskRect ? *maskRect : RECT{0, mask->height - 1, mask->width - 1, 0};
    rect = IntersectRects(rect, mrect);
  }
  rect = IntersectRects(rect, source->clipRect);
  if (IsEmptyRect(rect)) return RIP_ERR_INVALID_ARGUMENT;

  auto* h = RipNew<ResamplePointHandle>();
  if (!h) return RIP_ERR_OUT_OF_MEMORY;
  h->source = source;
  h->sourceRect = rect;
  h->mask = mask;
  h->maskRect = mrect;
  h->mode = mode;
  h->support = ResampleSupport(mode);
  h->clip = mask ? clip : 1;
  // A type image takes precedence over outputType, and the source's own type is used when neither
  // is given.
  if (typeImage) {
    h->typeImage = typeImage;
    h->outputType = typeImage->type;
  } else if (outputType != 0) {
    h->outputType = outputType;
  } else {
    h->typeImage = source;
    h->outputType = source->type;
  }
  if (h->outputType == R_IMG_BW1) {
    // One-bit sources are sampled as 8-bit gray.
    h->outputType = R_IMG_GRAY8;
    // Cleared so that MakeWindow creates the window from outputType instead of making one
    // compatible with the one-bit image.
    h->typeImage = nullptr;
  }
  // Packed indices have no value of a byte: such handles fail their samples.
  const bool packed =
      h->outputType == R_IMG_PALETTED && (!h->typeImage || h->typeImage->bitsPerPlane < 8);
  h->pixelClass = packed ? kResampleClassNone : GetResampleTypeClass(h->outputType);
  *handle = h;
  return RIP_OK;
}

// The first failure sticks: later calls return it at once with coverage 0, without sampling. This
// includes argument errors such as a null pixel or a NaN position.
RIPErrorCodeType RIPResamplePoint(uint8_t* pixel, uint8_t* coverage, float scaleX, float scaleY,
                                  float x, float y, void* handle) {
  if (!handle) return RIP_ERR_INVALID_ARGUMENT;
  auto* h = static_cast<ResamplePointHandle*>(handle);
  if (h->status != RIP_OK) {
    if (coverage) *coverage = 0;
    return h->status;
  }
  const RIPErrorCodeType r = Sample(h, pixel, coverage, scaleX, scaleY, x, y);
  if (r != RIP_OK && coverage) *coverage = 0;
  h->status = r;
  return r;
}

// Returns the status kept by the handle, so a caller may sample a whole run and check for failure
// once here. The handle must not be used afterwards.
RIPErrorCodeType RIPResamplePointTeardown(void* handle) {
  if (!handle) return RIP_ERR_INVALID_ARGUMENT;
  auto* h = static_cast<ResamplePointHandle*>(handle);
  const RIPErrorCodeType status = h->status;
  delete h;
  return status;
}
