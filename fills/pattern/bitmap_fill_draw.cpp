// Drawing of a prepared bitmap pattern fill: cell by cell through affine
// distortions, by blits of a pre-transformed block, with one colour, or
// through band images when the code, opacity or the destination's masks ask
// for what the fast paths cannot do.
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/coord/rect.h"
#include "core/rs/rs_owner.h"
#include "core/tiles/tile_grid.h"
#include "fills/pattern/bitmap_fill.h"
#include "masks/softmask.h"
#include "paint/masks/mask_set.h"
#include "platform/zndmath/affine_params.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/transform.h"
#include "qmkrip/transparency.h"

namespace {

using Point = CFillTile::Point;
using Vector = CFillTile::Vector;

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

using RSPtr = RenderStatePtr;

// Makes a temporary render state from the fill's colour context and the active proof settings. The
// raster operation and opacity of `rs` are not passed on, and stretch modes set on the result
// leave the caller's state alone. The pointer owns it and is empty if creation fails.
RSPtr WorkRS(_RS* rs) {
  return RSPtr(RIPCreateRS(BitmapFillContext(rs),
                           ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr)
                               .GetSafeActiveProofSettings()));
}

// The drawing rectangle in pattern coordinates of `m`'s inverse.
bool PatternRectOf(const MATRIX& m, const RECT& r, RECT* out) {
  // Finds which pattern pixels a device rectangle can touch, by taking its corners through the
  // inverse matrix and bounding them. A matrix that cannot be inverted gives false.
  MATRIX inverse = m;
  if (!inverse.Invert(2.220446049250313e-16)) return false;
  // Rectangles here include their right and top pixels, so the far edges lie one unit further out.
  const double l = r.left, b = r.bottom, rr = double(r.right) + 1.0, t = double(r.top) + 1.0;
  const Point p[4] = {inverse(Point{l, b}), inverse(Point{rr, b}), inverse(Point{rr, t}),
                      inverse(Point{l, t})};
  const auto bb = ZndMath::GetPointsBBox(p, 4);
  auto clampInt = [](double v) {
    return static_cast<int32_t>(std::clamp(v, -2147483647.0, 2147483647.0));
  };
  *out = RECT{clampInt(std::floor(bb.left)), clampInt(std::ceil(bb.top)),
              clampInt(std::ceil(bb.right)), clampInt(std::floor(bb.bottom))};
  // Turns the outer edge back into an inclusive one: a box from 0 to 9.2 rounds out to 0 and 10,
  // and becomes 0 to 9. A box without width keeps its single column.
  if (out->right > out->left) --out->right;
  if (out->top > out->bottom) --out->top;
  return true;
}

// Swaps in a clip rectangle for the length of a scope.
class ClipSwap {
 public:
  // Borrows the image, which must outlive this object. A null image is accepted and makes both
  // ends do nothing.
  ClipSwap(_RIMAGE* image, const RECT& clip) : image_(image) {
    if (image_ != nullptr) {
      saved_ = image_->clipRect;
      image_->clipRect = clip;
    }
  }
  // Restoring in the destructor covers every early return of the drawing loops, so a failed blit
  // cannot leave the narrowed clip behind.
  ~ClipSwap() {
    if (image_ != nullptr) image_->clipRect = saved_;
  }
  ClipSwap(const ClipSwap&) = delete;
  ClipSwap& operator=(const ClipSwap&) = delete;

 private:
  _RIMAGE* image_;
  RECT saved_{};
};

}  // namespace

// The plain, mirrored, flipped and mirrored-and-flipped cell matrices.
struct _RCELLMATRICES {
  // Stays 0 when the matrix could not be taken apart or put together again; the four matrices must
  // not be used then.
  uint32_t valid = 0;
  MATRIX plain, mirrored, flipped, mirroredFlipped;
};

namespace bitmap_fill {

// Derives the cell matrices without their translation, because DrawOrthogonalCells adds each
// cell's own position. Variants that were not asked for stay equal to the plain matrix.
void MirrorFlipMatrices(_RCELLMATRICES* out, const MATRIX& m, const RECT& block,
                        const _RTILINGOPTS* options) {
  out->valid = 0;
  out->plain = m;
  out->plain.c = out->plain.f = 0.0;
  out->mirrored = out->flipped = out->mirroredFlipped = out->plain;
  if (options == nullptr || (!options->mirror && !options->flip)) {
    out->valid = 1;
    return;
  }
  ZndMath::AffineTransformParams p;
  if (!ZndMath::DecomposeAffineTransform(p, out->plain)) return;
  const double w = std::fabs(double(block.right) - block.left) + 1;
  const double h = std::fabs(double(block.top) - block.bottom) + 1;
  // Images of the block's far corners along x and y. A mirrored block runs backwards from its
  // origin, so it has to be moved by its full width to cover the same place: with w = 10 and an
  // identity matrix, x becomes 10 - x.
  const Point p1 = out->plain(Point{w, 0}), p2 = out->plain(Point{0, h});
  if (options->mirror) {
    ZndMath::AffineTransformParams q = p;
    q.scaleX = -q.scaleX;
    q.translateX = p1.x;
    q.translateY = p1.y;
    if (!ZndMath::ComposeAffineTransform(out->mirrored, q)) return;
    // Continues from the mirrored parameters, so only the second axis has to be negated and the
    // shift becomes the sum of both edges.
    if (options->flip) {
      q.scaleY = -q.scaleY;
      q.translateX = p1.x + p2.x;
      q.translateY = p1.y + p2.y;
      if (!ZndMath::ComposeAffineTransform(out->mirroredFlipped, q)) return;
    }
  }
  if (options->flip) {
    ZndMath::AffineTransformParams q = p;
    q.scaleY = -q.scaleY;
    q.translateX = p2.x;
    q.translateY = p2.y;
    if (!ZndMath::ComposeAffineTransform(out->flipped, q)) return;
  }
  out->valid = 1;
}

// Walks the grid cells that the drawing rectangle touches and distorts the tile image into each
// one. Colour goes to the destination and, if both exist, the tile's alpha goes to the alpha
// destination under the same matrix. DrawBitmapFillChunk must have set the rectangles, offsets and
// destinations in `s` first.
int DrawOrthogonalCells(_RBITMAPFILL* s) {
  CFillTile* tile = s->orthogonalTile;
  if (tile == nullptr || tile->tileImage == nullptr) return 0;
  auto* orth = static_cast<COrthogonalTile*>(tile);
  RSPtr rs = WorkRS(s->rs);
  if (!rs) return 0;
  if (s->smooth) RIPSetStretchMode(rs.get(), 2);
  // For a pre-built block mirror and flip are passed as 0, so MirrorFlipMatrices takes its short
  // way and every cell uses the plain matrix.
  _RTILINGOPTS options{s->rowStagger, s->columnStagger, s->staggerFraction,
                       s->blockPreBuilt ? 0u : s->mirror, s->blockPreBuilt ? 0u : s->flip};
  _RIMAGE* image = TileImageForDestination(
      tile, s->destination, (s->flags & RBITMAPFILL_ONE_BIT_AS_GRAY) ? 248u : 256u);
  if (image == nullptr) return 0;
  const MATRIX& M = s->workingMatrix;
  Point o;
  tile->GetOriginPoint(o);
  const Point mo = M(o), m0 = M(Point{0, 0});
  // Moves from area to destination coordinates and takes out the tile's origin. Only the
  // difference M(o) - M(0,0) is subtracted, so the matrix's own translation is not removed with
  // it.
  const double shiftX = double(s->chunkOffsetX) + s->bandOffsetX - (mo.x - m0.x);
  const double shiftY = double(s->chunkOffsetY) + s->bandOffsetY - (mo.y - m0.y);
  const int32_t blockW = s->orthogonalBlockColumns * s->cellWidth;
  const int32_t blockH = s->orthogonalBlockRows * s->cellHeight;
  const RECT block{0, blockH - 1, blockW - 1, 0};
  const int32_t staggerLength =
      s->blockPreBuilt ? orth->staggerLength : (s->rowStagger ? blockW : blockH);
  RECT patternRect;
  if (!PatternRectOf(M, s->drawingRect, &patternRect)) return 0;
  int32_t firstRow, firstColumn, rowCount, columnCount;
  // Limits the walk to blocks that can reach the drawing rectangle, however large the fill's area
  // is.
  GridRangeOfRect(firstRow, firstColumn, rowCount, columnCount, &block, &patternRect);
  CTransformedPtIterator it;
  _RTILINGOPTS walk = options;
  walk.staggerFraction = tile->staggerFraction;
  InitGridIterator(&it, firstRow, firstColumn, rowCount, columnCount, &walk, 1);
  it.cellWidth = blockW;
  it.cellHeight = blockH;
  it.staggerLength = staggerLength;
  it.matrix = M;
  it.shiftX = shiftX;
  it.shiftY = shiftY;
  _RCELLMATRICES cells;
  MirrorFlipMatrices(&cells, M, block, &options);
  // Without usable cell matrices nothing is drawn, and the call counts as a success.
  if (!cells.valid) return 1;
  _RIMAGE* alpha = s->alphaDestination != nullptr ? tile->alphaImage : nullptr;
  double x, y;
  int mp, fp;
  while (it.NextPointWithParity(x, y, mp, fp)) {
    // The parities of the cell pick its orientation; the matrix is copied, so adding the position
    // does not alter the shared one.
    MATRIX cell = mp ? (fp ? cells.mirroredFlipped : cells.mirrored) : (fp ? cells.flipped : cells.plain);
    cell.c += x;
    cell.f += y;
    if (!RIPAffineDistortEx(rs.get(), image, s->destination, &s->destinationRect, nullptr, cell)) {
      return 0;
    }
    if (alpha != nullptr) {
      // Alpha is drawn with stretch mode 1 whatever the colour uses. The old mode is put back
      // before the result is checked, so the next cell's colour is drawn as before.
      const uint32_t mode = RIPGetStretchMode(rs.get());
      RIPSetStretchMode(rs.get(), 1);
      const int ok = RIPAffineDistortEx(rs.get(), alpha, s->alphaDestination,
                                        &s->destinationRect, nullptr, cell);
      RIPSetStretchMode(rs.get(), mode);
      if (!ok) return 0;
    }
  }
  return 1;
}

// Places a block that is already transformed by plain blits, stepping with the tile's own vectors,
// so no distortion is computed per cell. Success with an empty clip returns before the alpha
// destination is cleared.
int DrawTransformedBlocks(_RBITMAPFILL* s) {
  CFillTile* tile = s->transformedTile;
  if (tile == nullptr || tile->tileImage == nullptr) return 0;
  Vector xs, ys, stagger;
  Point o;
  tile->GetXStep(xs);
  tile->GetYStep(ys);
  tile->GetOriginPoint(o);
  tile->GetStaggerVector(stagger);
  const MATRIX& M = s->workingMatrix;
  const RECT block{0, s->blockRows * s->cellHeight - 1, s->blockColumns * s->cellWidth - 1, 0};
  RECT patternRect;
  if (!PatternRectOf(M, s->drawingRect, &patternRect)) return 0;
  int32_t firstRow, firstColumn, rowCount, columnCount;
  GridRangeOfRect(firstRow, firstColumn, rowCount, columnCount, &block, &patternRect);
  // Only one stagger direction is walked: a row stagger switches the column stagger off.
  _RTILINGOPTS walk{s->rowStagger, s->rowStagger ? 0u : s->columnStagger, tile->staggerFraction, 0,
                    0};
  CVectorIterator it;
  InitGridIterator(&it, firstRow, firstColumn, rowCount, columnCount, &walk, 1);
  it.origin = M(Point{0, 0});
  it.columnStep = xs;
  it.rowStep = ys;
  it.shift = Vector{double(s->chunkOffsetX) + s->bandOffsetX - o.x,
                    double(s->chunkOffsetY) + s->bandOffsetY - o.y};
  it.staggerVector = stagger;

  _RIMAGE* image = TileImageForDestination(
      tile, s->destination, (s->flags & RBITMAPFILL_ONE_BIT_AS_GRAY) ? 248u : 256u);
  if (image == nullptr) return 0;
  const RECT clip = IntersectRects(s->destination->clipRect, s->destinationRect);
  if (IsEmptyRect(clip)) return 1;
  // The blits are given whole tiles, so the clip is what keeps them inside the destination
  // rectangle.
  ClipSwap destinationClip(s->destination, clip);
  _RIMAGE* alphaDestination = s->alphaDestination;
  ImagePtr scratch;
  std::unique_ptr<ClipSwap> alphaClip;
  if (alphaDestination != nullptr) {
    if (!RIPSetValueToSoftMask(alphaDestination, 0)) return 0;
    const RECT alphaClipRect =
        IntersectRects(ImageBounds(alphaDestination->width, alphaDestination->height), clip);
    alphaClip = std::make_unique<ClipSwap>(alphaDestination, alphaClipRect);
    // Has the size of the alpha destination, so the same x and y address both. Each block's
    // coverage is written here first and then merged, which keeps a block from wiping out what its
    // neighbour left where they overlap.
    scratch.reset(CreateSoftMaskImage(alphaDestination->width, alphaDestination->height));
    if (!scratch) return 0;
    scratch->clipRect = alphaClipRect;
  }
  const int tw = image->width, th = image->height;
  const RIPROP rop = s->rop | RIPROP_USEMASK | RIPROP_USESOFTMASK;
  // A plain copy of a tile without coverage mask or alpha into a destination
  // without mask: the clipped rectangle is copied as it is, sharing whole
  // tile blocks where the grids allow.
  const bool plainCopy = alphaDestination == nullptr && s->rop == RIPROP_COPY &&
                         image->mask == nullptr && image->alpha == nullptr &&
                         !RIPMaskPresent(s->destination) && s->destination->alpha == nullptr &&
                         image->type == s->destination->type;
  int x, y;
  while (it.Next(x, y)) {
    // Inclusive rectangle of the block, lower left corner at x, y. Blocks outside the clip are
    // skipped before any blit.
    const RECT placed{x, y + th - 1, x + tw - 1, y};
    if (!RectsMeet(placed, clip)) continue;
    if (plainCopy) {
      // The part is cut by hand and the source start moves with it: a tile at x = -10 with the
      // clip starting at 0 is read from column 10. The 64-bit subtraction cannot overflow.
      const RECT part = IntersectRects(placed, clip);
      if (RIPFastBlit(nullptr, s->destination, part.left, part.bottom, RectWidth(part),
                      RectHeight(part), image, int64_t{part.left} - x,
                      int64_t{part.bottom} - y) != RIP_OK) {
        return 0;
      }
      continue;
    }
    if (alphaDestination == nullptr) {
      if (!RIPStretchBlitInContext(nullptr, s->destination, x, y, tw, th, nullptr, image, 0, 0, tw,
                                   th, nullptr, rop)) {
        return 0;
      }
      continue;
    }
    // Only the placed rectangle of the scratch mask is read afterwards.
    const RECT part = IntersectRects(placed, scratch->clipRect);
    // Removes what the previous block left in this place, since it would otherwise be merged a
    // second time.
    if (!IsEmptyRect(part)) {
      RIPSetSoftMaskRect(scratch.get(), part.left, part.bottom, RectWidth(part), RectHeight(part),
                         0);
    }
    if (!RIPBlitTransEx(nullptr, s->destination, x, y, tw, th, scratch.get(), nullptr, image, 0, 0,
                        tile->alphaImage, nullptr, rop, 0)) {
      return 0;
    }
    // OR adds this block's coverage to what earlier blocks wrote, where a copy would replace it.
    if (!RIPStretchBlitInContext(nullptr, alphaDestination, x, y, tw, th, nullptr, scratch.get(),
                                 x, y, tw, th, nullptr, RIPROP_OR)) {
      return 0;
    }
  }
  return 1;
}

// Draws the fill into a small image one band at a time with a plain copy, then blits each band to
// the destination under the caller's render state. The raster operation, opacity and masks thus
// act in that one blit, whatever the drawing path supports.
int DrawThroughBands(_RS* rs, _RIMAGE* destination, _RIMAGE* alphaDestination, const RECT* area,
                     const POINT* offset, _RBITMAPFILL* s) {
  if (destination == nullptr) return 0;
  const int32_t ox = offset ? offset->x : 0, oy = offset ? offset->y : 0;
  RECT a;
  if (area != nullptr) {
    a = *area;
  } else {
    // Without an area, the destination's clip rectangle in area coordinates.
    const RECT clip =
        IntersectRects(destination->clipRect, ImageBounds(destination->width, destination->height));
    if (IsEmptyRect(clip) || !OffsetRect(clip, ox, oy, &a)) return 1;
  }
  a = IntersectRects(a, s->area);
  // Nothing to paint is a success. This and the allocation failures below return before `s` is
  // changed, so they have nothing to restore.
  if (IsEmptyRect(a)) return 1;
  const int64_t W = RectWidth(a), H = RectHeight(a);
  const int64_t band = BitmapFillBandHeight(W, H, destination->bitsPerPlane);
  const ColorSystem::ColorContext context = BitmapFillContext(rs);
  ImagePtr bandImage(CreatePatternWorkImage(destination->type, W, band, destination->palette, 1,
                                            context));
  if (!bandImage) return 0;
  ImagePtr bandAlpha;
  if (alphaDestination != nullptr) {
    bandAlpha.reset(CreateSoftMaskImage(W, band));
    if (!bandAlpha) return 0;
  }
  const RIPROP rop = rs != nullptr ? RIPROPCode(rs->rop) : RIPROP_COPY;
  const int32_t savedX = s->chunkOffsetX, savedY = s->chunkOffsetY;
  // The drawing paths add the chunk and band offsets together. The chunk's must be 0 while bands
  // are drawn, or the pattern would shift twice.
  s->chunkOffsetX = s->chunkOffsetY = 0;
  s->inBand = 1;
  int result = 1;
  // The 64-bit counter can step past a top edge near the int32 limit without wrapping.
  for (int64_t bottom = a.bottom; bottom <= a.top && result; bottom += band) {
    const RECT bandRect{a.left, static_cast<int32_t>(std::min<int64_t>(bottom + band - 1, a.top)),
                        static_cast<int32_t>(a.left + W - 1), static_cast<int32_t>(bottom)};
    RECT cell = IntersectRects(bandRect, a);
    if (IsEmptyRect(cell)) break;
    // As the offset of the inner call, this maps the band's lower left corner to pixel 0,0 of the
    // band image. The pattern still runs on from band to band, because its phase comes from area
    // coordinates.
    POINT at{cell.left, cell.bottom};
    // The alpha image is reused, so coverage of the previous band has to go first.
    if (bandAlpha && !RIPSetValueToSoftMask(bandAlpha.get(), 0)) {
      result = 0;
      break;
    }
    const int64_t cw = RectWidth(cell), ch = RectHeight(cell);
    const int64_t dx = int64_t{cell.left} - ox, dy = int64_t{cell.bottom} - oy;
    // The null render state makes the inner call a full-opacity copy, and inBand makes it skip the
    // undo copy, which the outer call already holds.
    if (!RIPDrawBitmapFillChunk(nullptr, bandImage.get(), bandAlpha.get(), &cell, &at, s) ||
        !RIPStretchBlitInContext(rs, destination, dx, dy, cw, ch, nullptr, bandImage.get(), 0, 0,
                                 cw, ch, nullptr, rop)) {
      result = 0;
      break;
    }
    if (bandAlpha &&
        !RIPStretchBlitInContext(nullptr, alphaDestination, dx, dy, cw, ch, nullptr,
                                 bandAlpha.get(), 0, 0, cw, ch, nullptr, RIPROP_OR)) {
      result = 0;
      break;
    }
  }
  // Loop failures leave by `break` and so pass here too, which returns the offsets and flag to
  // their state outside a band.
  s->inBand = 0;
  s->bandOffsetX = s->bandOffsetY = 0;
  s->chunkOffsetX = savedX;
  s->chunkOffsetY = savedY;
  return result;
}

}  // namespace bitmap_fill

// The budget is 2097152 bits, so 24-bit pixels allow 87381 of them. An area 200 wide and 1000 high
// gets bands of 436 rows. An empty area never exceeds the budget, so the division by W is not
// reached with 0.
int64_t BitmapFillBandHeight(int64_t W, int64_t H, int32_t bitsPerPlane) {
  const int64_t budget = 2097152 / std::max(bitsPerPlane, 1);
  int64_t band = H;
  if (W * H > budget && static_cast<int64_t>(std::sqrt(double(budget))) > W) {
    band = budget / W;
    // When the full band would leave a shorter second one, the height is split evenly: 200 by 800
    // gives two bands of 400 instead of 436 and 364.
    if (band < H && band > H / 2) band = (H + 1) / 2;
  }
  return std::max<int64_t>(band, 1);
}

using namespace bitmap_fill;

static int DrawBitmapFillChunk(_RS* rs, _RIMAGE* destination, _RIMAGE* alphaDestination,
                               RECT* area, POINT* offset, _RBITMAPFILL* s);

namespace {

// The pixels a chunk may change, copied aside before the first write so that
// a failure part way through the walk (an allocation in a blit, a tile lock)
// can put them back: a chunk either paints completely or leaves the
// destinations as they were.
class ChunkUndo {
 public:
  // Must succeed before anything is painted. On false the caller gives up with both destinations
  // untouched, so Restore is not needed.
  bool Save(_RIMAGE* destination, const RECT& rect, _RIMAGE* alphaDestination,
            const ColorSystem::ColorContext& context) {
    if (!IsEmptyRect(rect)) {
      destination_ = destination;
      rect_ = rect;
      // One buffer whatever the destination: the copy stays out of the tile
      // manager's memory, and it is read back only on failure.
      pixels_.reset(SnapshotImage(destination, RectWidth(rect), RectHeight(rect), context));
      if (!pixels_ || RIPFastBlit(nullptr, pixels_.get(), 0, 0, RectWidth(rect), RectHeight(rect),
                                  destination, rect.left, rect.bottom) != RIP_OK) {
        return false;
      }
    }
    if (alphaDestination != nullptr && alphaDestination->width > 0 &&
        alphaDestination->height > 0) {
      // The transformed path clears the whole alpha destination first.
      alphaDestination_ = alphaDestination;
      alpha_.reset(CreateSoftMaskImage(alphaDestination->width, alphaDestination->height));
      if (!alpha_ || RIPFastBlit(nullptr, alpha_.get(), 0, 0, alphaDestination->width,
                                 alphaDestination->height, alphaDestination, 0, 0) != RIP_OK) {
        return false;
      }
    }
    return true;
  }

  // Puts back only what Save copied; a part that was skipped has no image and is left alone. It
  // runs after the drawing function has returned, when the swapped clip rectangles are back in
  // place.
  void Restore() {
    if (pixels_) {
      RIPFastBlit(nullptr, destination_, rect_.left, rect_.bottom, RectWidth(rect_),
                  RectHeight(rect_), pixels_.get(), 0, 0);
    }
    if (alpha_) {
      RIPFastBlit(nullptr, alphaDestination_, 0, 0, alpha_->width, alpha_->height, alpha_.get(), 0,
                  0);
    }
  }

 private:
  static _RIMAGE* SnapshotImage(_RIMAGE* like, int64_t w, int64_t h,
                                const ColorSystem::ColorContext& context) {
    // A paletted copy needs the destination's palette, so it is created by the function that takes
    // one.
    if (like->type == R_IMG_PALETTED) {
      return CreatePatternWorkImage(like->type, w, h, like->palette, 1, context);
    }
    return RIPCreateImageEx2(like->type, w, h, 1, 1, 2, nullptr, nullptr, &context);
  }

  _RIMAGE* destination_ = nullptr;
  _RIMAGE* alphaDestination_ = nullptr;
  // An empty rectangle in inclusive coordinates: the right edge lies below the left, and the top
  // below the bottom.
  RECT rect_{0, -1, -1, 0};
  ImagePtr pixels_, alpha_;
};

// The device rectangle a chunk may paint: the destination's clip rectangle
// within its bounds, narrowed by the chunk's and the fill's areas.
RECT ChunkDeviceRect(const _RIMAGE* destination, const RECT* area, const POINT* offset,
                     const _RBITMAPFILL* s) {
  RECT r =
      IntersectRects(destination->clipRect, ImageBounds(destination->width, destination->height));
  if (IsEmptyRect(r)) return r;
  const int64_t ox = offset ? offset->x : 0, oy = offset ? offset->y : 0;
  RECT shifted;
  // Subtracting the offset turns area coordinates into destination ones. If the shift does not
  // fit, that narrowing is skipped, so the result can be larger than what is painted but not
  // smaller.
  if (area != nullptr && OffsetRect(*area, -ox, -oy, &shifted)) r = IntersectRects(r, shifted);
  if (OffsetRect(s->area, -ox, -oy, &shifted)) r = IntersectRects(r, shifted);
  return r;
}

}  // namespace

// Wraps the drawing in an undo copy, so a chunk that fails part way is rolled back. `s` has to
// come from RIPBitmapFillInit and can serve several chunks one after another, but not at the same
// time, since each call rewrites its offsets and destinations.
int RIPDrawBitmapFillChunk(_RS* rs, _RIMAGE* destination, _RIMAGE* alphaDestination, RECT* area,
                           POINT* offset, _RBITMAPFILL* s) {
  if (s == nullptr) return 0;
  // No copy is taken for a band, which is only a work image, or for the one-colour mode, which
  // paints with a single call.
  if (destination == nullptr || s->inBand || s->mode == kBitmapFillOneColour) {
    return DrawBitmapFillChunk(rs, destination, alphaDestination, area, offset, s);
  }
  const RECT rect = ChunkDeviceRect(destination, area, offset, s);
  if (IsEmptyRect(rect)) return 1;
  ChunkUndo undo;
  if (!undo.Save(destination, rect, alphaDestination, BitmapFillContext(rs))) return 0;
  const int result = DrawBitmapFillChunk(rs, destination, alphaDestination, area, offset, s);
  if (!result) undo.Restore();
  return result;
}

static int DrawBitmapFillChunk(_RS* rs, _RIMAGE* destination, _RIMAGE* alphaDestination,
                               RECT* area, POINT* offset, _RBITMAPFILL* s) {
  if (s == nullptr) return 0;
  const bool hasMask = destination != nullptr && RIPMaskPresent(destination);
  const bool hasAlpha = destination != nullptr && destination->alpha != nullptr;
  const uint32_t code = rs != nullptr ? RIPROPCode(rs->rop) : RIPROP_COPY;
  const bool translucent = rs != nullptr && rs->opacity < 255;
  bool bands = false;
  if (s->mode == kBitmapFillOrthogonal) {
    // The affine path is used only for an opaque copy into a destination with neither mask nor
    // alpha.
    bands = (rs != nullptr && (code != RIPROP_COPY || translucent)) || hasMask || hasAlpha;
  } else if (s->mode == kBitmapFillTransformed) {
    static constexpr uint32_t kBlitCodes[] = {0, 6, 14, 16, 17, 18, 19, 20, 21, 22, 23};
    const bool fast = std::find(std::begin(kBlitCodes), std::end(kBlitCodes), code) !=
                      std::end(kBlitCodes);
    // A mask alone does not force bands here, because DrawTransformedBlocks adds the mask flags to
    // the operation it blits with. Codes outside the list, opacity below 255 and destination alpha
    // do.
    bands = (rs != nullptr && (!fast || translucent)) || hasAlpha;
  }
  if (bands && destination != nullptr) {
    return DrawThroughBands(rs, destination, alphaDestination, area, offset, s);
  }
  if (destination == nullptr) return 0;
  const int32_t ox = offset ? offset->x : 0, oy = offset ? offset->y : 0;
  RECT clip =
      IntersectRects(destination->clipRect, ImageBounds(destination->width, destination->height));
  if (IsEmptyRect(clip)) return 1;
  // Brings the clip into area coordinates, where it can be intersected with the chunk's and the
  // fill's areas; the result is shifted back for destinationRect.
  if (!OffsetRect(clip, ox, oy, &clip)) return 0;
  RECT drawing = IntersectRects(area != nullptr ? *area : clip, s->area);
  if (IsEmptyRect(drawing)) return 1;
  drawing = IntersectRects(drawing, clip);
  if (IsEmptyRect(drawing)) return 1;
  s->drawingRect = drawing;
  if (!OffsetRect(drawing, -int64_t{ox}, -int64_t{oy}, &s->destinationRect)) return 0;
  // Stores the offset in the pair that belongs to the current level, so that a band does not
  // overwrite the chunk offsets DrawThroughBands has set to 0.
  if (s->inBand) {
    s->bandOffsetX = -ox;
    s->bandOffsetY = -oy;
  } else {
    s->chunkOffsetX = -ox;
    s->chunkOffsetY = -oy;
  }
  s->rop = code;
  s->opacity = rs != nullptr ? rs->opacity : 255;
  s->rs = rs;
  s->destination = destination;
  s->alphaDestination = alphaDestination;
  switch (s->mode) {
    case kBitmapFillOrthogonal: return DrawOrthogonalCells(s);
    case kBitmapFillTransformed: return DrawTransformedBlocks(s);
    default: {
      // The one-colour mode paints through the caller's render state itself, so it cannot work
      // without one.
      if (rs == nullptr || !HasTileGrid(destination)) return 0;
      const RECT& r = s->destinationRect;
      // The destination rectangle in device pixels, like the other paths.
      return RIPScanlineROP(rs, destination, r.left, r.bottom, RectWidth(r), RectHeight(r), nullptr,
                            nullptr, nullptr, nullptr, &s->oneColour, code);
    }
  }
}

// One-shot form: prepares the state, draws the area as a single chunk and cleans up whether or not
// drawing worked. The null offset means that area and destination share their coordinates.
int RIPDrawBitmapFill(_RS* rs, _RIMAGE* destination, _RIMAGE* alphaDestination, RECT* area,
                      _RIMAGE* pattern, const MATRIX* matrix, double* stagger, uint32_t flags) {
  _RBITMAPFILL* state = RIPBitmapFillInit(rs, pattern, area, matrix, stagger, flags);
  if (state == nullptr) return 0;
  const int result = RIPDrawBitmapFillChunk(rs, destination, alphaDestination, area, nullptr, state);
  RIPBitmapFillCleanup(state);
  return result;
}
