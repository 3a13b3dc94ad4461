// An image warped by a displacement field that a host delegate computes pixel
// by pixel: the rows of each destination tile run in parallel, the delegate
// can stop the run, and the alpha images take a second pass.
#include <algorithm>
#include <atomic>
#include <utility>

#include "core/tiles/tile_grid.h"
#include "platform/parallel/parallel_loops.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/image_reader.h"
#include "qmkrip/transform.h"

namespace {

using Vector = ZndMath::vector2dT<double, 0>;

bool HasSize(const _RIMAGE* a) { return a != nullptr && a->width > 0 && a->height > 0; }

// Clips to the image, warps piece by piece, then calls itself once for the alpha pair with
// alphaPass set, which ends the recursion. The delegate is called from several rows at once, so it
// must tolerate concurrent calls, and it is asked again for every alpha pixel.
RIPErrorCodeType Pass(_RIMAGE* dst, const RECT& dstRect, _RIMAGE* src, POINT origin,
                      std::optional<std::vector<uint8_t>> outside,
                      const std::optional<std::vector<uint8_t>>& outsideMask,
                      const RIPDistortDelegate& delegate, const std::function<void()>& tileDone,
                      bool alphaPass) {
  RECT rect = dstRect;
  // Bounds are inclusive: a width of 100 gives right = 99. A rectangle wholly outside the image
  // counts as success.
  const RECT bounds{0, dst->height - 1, dst->width - 1, 0};
  if (!IntersectRect(rect, bounds)) return RIP_OK;
  if (!HasTileGrid(dst)) return RIP_OK;
  const ImageReader reader(src, true, std::move(outside));
  if (!reader.IsAttached()) return RIP_ERR_TILE_LOCK;
  const int64_t bytes = int64_t(dst->bitsPerPlane) * dst->planes / 8;
  // Shared by the workers; each delegate call gets its own flag, published
  // after the call.
  std::atomic<bool> stop{false};
  // Taken from dstRect rather than the clipped rect, so clipping does not shift the picture. With
  // dstRect.left = -10 and origin.x = 0, ox is 10, and column 0 with no displacement reads source
  // column 10.
  const double ox = double(origin.x) - dstRect.left, oy = double(origin.y) - dstRect.bottom;
  int error = RIP_OK;
  const bool walked = ForEachTilePiece(
      dst, rect, PieceLock(R_TILELOCK_READWRITE),
      [&](WVMTileRef* tile, const RECT& piece) {
        const int32_t w = piece.right - piece.left + 1;
        ZndParallel::ParallelFor(0, piece.top - piece.bottom + 1, [&](int r) {
          // Rows that start after a stop do nothing. Relaxed order is enough, because the flag
          // guards no other data.
          if (stop.load(std::memory_order_relaxed)) return;
          const int32_t y = piece.bottom + r;
          uint8_t* row = TileRowAddress(tile, y) + (int64_t(piece.left) - tile->rect.left) * bytes;
          for (int32_t i = 0; i < w; ++i) {
            const POINT at{piece.left + i, y};
            Vector d{0.0, 0.0};
            bool stopHere = false;
            const bool take = delegate(at, d, stopHere);
            // The pixel is copied before stopHere is looked at, so a call that returns true and
            // also stops still writes its pixel. A false return leaves the destination pixel as it
            // was.
            if (take) reader.CopyPixel(row + int64_t(i) * bytes, ox + at.x + d.x, oy + at.y + d.y);
            if (stopHere) {
              stop.store(true, std::memory_order_relaxed);
              return;
            }
            // Picks up a stop raised by another row; pixels written up to then stay.
            if (stop.load(std::memory_order_relaxed)) return;
          }
        });
        // Runs once per piece after its rows have finished, also for the piece in which the run
        // was stopped.
        if (tileDone) tileDone();
        return !stop.load(std::memory_order_relaxed);
      },
      &error);
  // Tested before `walked`, so that a stop is reported as a cancellation and not as a tile error.
  if (stop.load(std::memory_order_relaxed)) return RIP_ERR_CANCELLED;
  if (!walked) return error == RIP_ERR_TILE_UNLOCK ? RIP_ERR_TILE_UNLOCK : RIP_ERR_TILE_LOCK;
  if (!alphaPass && dst->alpha != nullptr && src->alpha != nullptr) {
    // Without mask bytes from the caller, the alpha reader gets 32 zero bytes, not an empty
    // optional.
    std::optional<std::vector<uint8_t>> mask =
        outsideMask ? outsideMask
                    : std::optional<std::vector<uint8_t>>(std::vector<uint8_t>(32, 0));
    return Pass(dst->alpha, dstRect, src->alpha, origin, std::move(mask), std::nullopt, delegate,
                tileDone, true);
  }
  return RIP_OK;
}

// A gray working copy of `image` with tiling, its alpha image borrowed.
_RIMAGE* GrayCopy(_RIMAGE* image) {
  _RIMAGE* gray = RIPCreateImageEx2(R_IMG_GRAY8, image->width, image->height, image->xPelsPerKM,
                                    image->yPelsPerKM, 1, nullptr, nullptr);
  if (gray == nullptr) return nullptr;
  if (!RIPConvertImageToImage(nullptr, gray, 0, 0, image, 0, 0, image->width, image->height)) {
    // Destroyed before the alpha image is attached, so a failed conversion cannot affect the
    // borrowed one.
    RIPDestroyImage(gray);
    return nullptr;
  }
  if (image->alpha != nullptr) {
    // The pointer is shared, so an alpha pass on the gray copy writes straight into the alpha
    // image of the original.
    gray->alpha = image->alpha;
    RECT r = image->alphaRect;
    // Keeps the inclusive rectangle within the alpha image: left 10 and width 50 allow right to be
    // at most 59.
    r.right = std::min<int32_t>(r.right, r.left + image->alpha->width - 1);
    r.top = std::min<int32_t>(r.top, r.bottom + image->alpha->height - 1);
    gray->alphaRect = r;
  }
  return gray;
}

// Detaches the borrowed alpha image first, so that destroying the copy cannot touch what the
// original still holds. Null is accepted because Copies calls this for fields that were never
// filled.
void DropGrayCopy(_RIMAGE* gray) {
  if (gray == nullptr) return;
  gray->alpha = nullptr;
  gray->alphaRect = RECT{0, gray->height - 1, gray->width - 1, 0};
  RIPDestroyImage(gray);
}

}  // namespace

RIPErrorCodeType RIPDistortImage(_RIMAGE* dst, RECT dstRect, _RIMAGE* src, POINT origin,
                                 std::optional<std::vector<uint8_t>> outsideImage,
                                 std::optional<std::vector<uint8_t>> outsideMask,
                                 const RIPDistortDelegate& delegate,
                                 std::function<void()> tileDone) {
  if (dst == nullptr) return RIP_OK;
  if (src == nullptr || !delegate) return RIP_ERR_INVALID_ARGUMENT;
  if (!HasSize(dst) || !HasSize(src)) return RIP_ERR_INVALID_ARGUMENT;
  if (dst->type != R_IMG_BW1) {
    // The reader writes the source's pixel size into the destination's pixel.
    if (src->type != dst->type || dst->bitsPerPlane * dst->planes < 8) {
      return RIP_ERR_INVALID_ARGUMENT;
    }
    return Pass(dst, dstRect, src, origin, std::move(outsideImage), outsideMask, delegate, tileDone,
                false);
  }
  // One-bit destinations go through gray working copies.
  struct Copies {
    _RIMAGE* dst = nullptr;
    _RIMAGE* src = nullptr;
    ~Copies() {
      DropGrayCopy(dst);
      DropGrayCopy(src);
    }
  } copies;
  copies.dst = GrayCopy(dst);
  // Tried only when the first copy succeeded, so the single test of copies.src below covers both
  // failures.
  copies.src = copies.dst != nullptr ? GrayCopy(src) : nullptr;
  if (copies.src == nullptr) return RIP_ERR_OUT_OF_MEMORY;
  const RIPErrorCodeType result =
      Pass(copies.dst, dstRect, copies.src, origin, std::move(outsideImage), outsideMask, delegate,
           tileDone, false);
  // Converted back even after an error or a stop, so the caller sees the partial result, as with
  // direct drawing. A failure here is reported only when the pass itself succeeded.
  if (!RIPConvertImageToImage(nullptr, dst, 0, 0, copies.dst, 0, 0, dst->width, dst->height) &&
      result == RIP_OK) {
    return RIP_ERR_GENERAL;
  }
  return result;
}

RIPErrorCodeType RIPDistortImage(_RIMAGE* dst, RECT dstRect, _RIMAGE* src, POINT origin,
                                 const RIPDistortDelegate& delegate,
                                 std::function<void()> tileDone) {
  return RIPDistortImage(dst, dstRect, src, origin, std::nullopt, std::nullopt, delegate,
                         std::move(tileDone));
}

// With origin (0, 0), source pixel (0, 0) lands on the left bottom corner of dstRect when the
// displacement is zero.
RIPErrorCodeType RIPDistortImage(_RIMAGE* dst, RECT dstRect, _RIMAGE* src,
                                 const RIPDistortDelegate& delegate) {
  return RIPDistortImage(dst, dstRect, src, POINT{0, 0}, std::nullopt, std::nullopt, delegate,
                         nullptr);
}
