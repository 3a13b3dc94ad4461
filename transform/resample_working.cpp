// Working copies of RIPResample for pairs its kernels cannot read directly:
// one-bit pairs become 8-bit gray, paletted pairs RGB (or, point-sampled
// without blending, 8-bit indices, so that indices are copied exactly).
// Packed indices are widened and narrowed here, tile by tile.

#include <algorithm>
#include <cstring>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/services/convert_image.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"
#include "qmkrip/transform.h"
#include "transform/resample_internal.h"
#include "transform/resample_kernels.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

bool Packed(const _RIMAGE* image) {
  return image->type == R_IMG_PALETTED && image->bitsPerPlane < 8;
}

// A header over `image`'s pixels without its clip rectangle, so that
// conversions read every pixel as the block copies do.
ImagePtr Unclipped(_RIMAGE* image) { return ImagePtr(RIPDuplicateImageHeader(image, false)); }

// An 8-bit paletted one-buffer image sharing `model`'s palette.
ImagePtr MakeIndexImage(_RIMAGE* model) {
  return ImagePtr(RIPCreatePalettedImageEx2(model->palette, model->width, model->height, 8, 1,
                                            model->xPelsPerKM, model->yPelsPerKM, 2, nullptr,
                                            nullptr));
}

// Copies the indices of `rect` of a packed paletted image into the 8-bit
// image `wide` (or back with `narrow`).
bool MoveIndices(_RIMAGE* packed, _RIMAGE* wide, const RECT& rect, bool narrow) {
  const RECT cut = IntersectRects(rect, ImageBounds(packed));
  if (IsEmptyRect(cut)) return true;
  WVMTileRef* wideTile = &wide->tiles[0][0];
  const int32_t bits = packed->bitsPerPlane;
  const unsigned valueMask = (1u << bits) - 1u;
  return ForEachTilePiece(
      packed, cut, PieceLock(narrow ? R_TILELOCK_READWRITE : R_TILELOCK_READ),
      [&](WVMTileRef* tile, const RECT& piece) {
        for (int32_t y = piece.bottom; y <= piece.top; ++y) {
          uint8_t* row = TileRowAddress(tile, y);
          uint8_t* w = TileRowAddress(wideTile, y);
          for (int32_t x = piece.left; x <= piece.right; ++x) {
            const int64_t bit = static_cast<int64_t>(x - tile->rect.left) * bits;
            uint8_t& byte = row[bit >> 3];
            const int shift = 8 - bits - static_cast<int>(bit & 7);
            if (narrow) {
              const unsigned v = w[x] & valueMask;
              byte = static_cast<uint8_t>((byte & ~(valueMask << shift)) | (v << shift));
            } else {
              w[x] = static_cast<uint8_t>((byte >> shift) & valueMask);
            }
          }
        }
        return true;
      });
}

RIPErrorCodeType Convert(_RS* rs, _RIMAGE* dst, _RIMAGE* src, const RECT& rect) {
  return RIPConvertImageToImage(rs, dst, rect.left, rect.bottom, src, rect.left, rect.bottom,
                                static_cast<RIPLong>(RectWidth(rect)),
                                static_cast<RIPLong>(RectHeight(rect)))
             ? RIP_OK
             : RIP_ERR_OUT_OF_RANGE;
}

// The working form of `image` in `rect` (the whole image for the source):
// its 8-bit index copy for kWideIndices, else its conversion into `work`.
RIPErrorCodeType Widen(_RS* rs, const WorkingPlan& plan, _RIMAGE* image, const RECT& rect,
                       ImagePtr* out) {
  ImagePtr view = Unclipped(image);
  if (!view) return RIP_ERR_OUT_OF_MEMORY;
  _RIMAGE* from = view.get();
  ImagePtr indices;
  if (Packed(image)) {
    indices = MakeIndexImage(image);
    if (!indices) return RIP_ERR_OUT_OF_MEMORY;
    if (!MoveIndices(from, indices.get(), rect, false)) return RIP_ERR_TILE_LOCK;
    if (plan.kind == WorkingKind::kWideIndices) {
      *out = std::move(indices);
      return RIP_OK;
    }
    from = indices.get();
  }
  const uint32_t type = plan.kind == WorkingKind::kGray ? R_IMG_GRAY8 : R_IMG_RGB24;
  ImagePtr work(RIPCreateImageEx2(type, image->width, image->height, image->xPelsPerKM,
                                  image->yPelsPerKM, 1, nullptr, nullptr));
  if (!work) return RIP_ERR_OUT_OF_MEMORY;
  const RIPErrorCodeType r = Convert(rs, work.get(), from, rect);
  if (r != RIP_OK) return r;
  *out = std::move(work);
  return RIP_OK;
}

}  // namespace

WorkingPlan PlanWorkingTypes(_RIMAGE* destination, _RIMAGE* source, uint32_t mode, bool blendFlag) {
  WorkingPlan plan;
  if (destination->type == R_IMG_BW1 && source->type == R_IMG_BW1) {
    plan.kind = WorkingKind::kGray;
    return plan;
  }
  if (destination->type == R_IMG_PALETTED && source->type == R_IMG_PALETTED) {
    if (!destination->palette || !source->palette) return plan;
    if (mode != R_STRETCH_POINT || blendFlag) {
      plan.kind = WorkingKind::kRGB;
      return plan;
    }
    if (!RIPArePalettesEquivalent(destination->palette, source->palette)) return plan;
    plan.kind =
        Packed(destination) || Packed(source) ? WorkingKind::kWideIndices : WorkingKind::kNone;
    return plan;
  }
  if (!RIPAreImageTypesComparable(destination, source)) return plan;
  if (GetResampleTypeClass(source->type) == kResampleClassNone ||
      destination->bitsPerPlane != source->bitsPerPlane) {
    return plan;
  }
  plan.kind = WorkingKind::kNone;
  return plan;
}

RIPErrorCodeType PrepareWorkingImages(_RS* rs, const WorkingPlan& plan, _RIMAGE* destination,
                                      _RIMAGE* source, const RECT& area, bool /*blending*/,
                                      WorkingImages* work) {
  if (plan.kind == WorkingKind::kNone) return RIP_OK;
  if (rs && plan.kind != WorkingKind::kWideIndices) {
    work->rs.reset(RIPCreateRS(rs->colorContext));
    if (!work->rs) return RIP_ERR_OUT_OF_MEMORY;
    work->rs->renderType = rs->renderType;
  }
  RIPErrorCodeType r = Widen(work->rs.get(), plan, source, ImageBounds(source), &work->source);
  if (r != RIP_OK) return r;
  // The destination's pixels in the area, so that outputs without weight
  // (and blends) see them.
  return Widen(work->rs.get(), plan, destination, area, &work->destination);
}

RIPErrorCodeType FinishWorkingImages(const WorkingPlan& plan, _RIMAGE* destination,
                                     const RECT& area, WorkingImages* work) {
  if (plan.kind == WorkingKind::kNone) return RIP_OK;
  _RIMAGE* from = work->destination.get();
  if (plan.kind == WorkingKind::kWideIndices) {
    return MoveIndices(destination, from, area, true) ? RIP_OK : RIP_ERR_TILE_LOCK;
  }
  if (Packed(destination)) {
    ImagePtr indices = MakeIndexImage(destination);
    if (!indices) return RIP_ERR_OUT_OF_MEMORY;
    const RIPErrorCodeType r = Convert(work->rs.get(), indices.get(), from, area);
    if (r != RIP_OK) return r;
    return MoveIndices(destination, indices.get(), area, true) ? RIP_OK : RIP_ERR_TILE_LOCK;
  }
  return Convert(work->rs.get(), destination, from, area);
}
