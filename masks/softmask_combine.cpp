// Soft masks combined into one another (multiply, multiply by the inverse,
// subtract), tested for overlap and for being one solid rectangle, and built
// from where two images differ.
#include <cstdint>
#include <cstring>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/rowwalker/row_walker.h"
#include "core/services/stretch_blit.h"
#include "core/tiles/tile_grid.h"
#include "masks/clip_rect_pair.h"
#include "masks/softmask.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/rop.h"
#include "qmkrip/tiles.h"

namespace {

// Works on byte masks in four ways. The combining calls clip both rectangles as a pair, blit the
// source with a raster operation and then refresh the destination's run encoding, so that it
// follows the pixels. The overlap test gives both masks to a row walker whose span callback sets a
// flag and ends the walk. The rectangle test takes the bounding box and scans it for a byte other
// than 255. The difference builder nests three tile walks over a zeroed new mask.
bool IsSoftMask(const _RIMAGE* image) {
  return image && image->type == R_IMG_SOFTMASK && IsBytePerPixelMask(image);
}

int CombineSoftMasks(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy, _RIMAGE* source,
                     RIPLong sx, RIPLong sy, RIPLong w, RIPLong h, RIPROP code) {
  if (!IsSoftMask(destination) || !IsSoftMask(source)) return 0;
  RECT src, dst;
  const RECT dstBounds = ImageBounds(destination), srcBounds = ImageBounds(source);
  // A pair that the clipping rejects gives 0 too, so 0 does not always mean a failed blit.
  if (!ClipBlitRectPair(&dstBounds, dx, dy, w, h, &srcBounds, sx, sy, &src, &dst)) return 0;
  // The size comes from the source rectangle alone, which relies on the clipping leaving both
  // rectangles equally large.
  if (BlitImageInContext(rs, destination, dst.left, dst.bottom, RectWidth(src), RectHeight(src),
                         source, src.left, src.bottom, code) == 0) {
    return 0;
  }
  // The pixels are already changed by now, so a 0 from here does not mean an untouched
  // destination. The null rectangle re-encodes the whole mask.
  return RefreshSoftMaskEncoding(destination, nullptr);
}

}  // namespace

int RIPMultSoftMaskEx(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy, _RIMAGE* source,
                      RIPLong sx, RIPLong sy, RIPLong w, RIPLong h, int inverse) {
  (void)rs;  // the product runs at full opacity without progress
  return CombineSoftMasks(nullptr, destination, dx, dy, source, sx, sy, w, h,
                          inverse != 0 ? RIPROP_MULTIPLYINVERSE : RIPROP_MULTIPLY);
}

int RIPMinusSoftMaskEx(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy, _RIMAGE* source,
                       RIPLong sx, RIPLong sy, RIPLong w, RIPLong h) {
  // Unlike the multiply, the caller's render state reaches the blit.
  return CombineSoftMasks(rs, destination, dx, dy, source, sx, sy, w, h, RIPROP_SUBTRACT);
}

namespace {

// The span callback of the overlap test: the flag is set, and the walk
// stopped, at the first span with coverage.
int SpanHasCoverage(void* userData, int, int, int count, const uint8_t* coverage) {
  int* flag = static_cast<int*>(userData);
  *flag = 0;
  // A null coverage pointer counts as a span covered throughout.
  if (!coverage) {
    *flag = 1;
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    if (coverage[i] != 0) {
      *flag = 1;
      return 0;
    }
  }
  // 1 lets the walk go on to the next span, while 0 above ends it, so a later empty span cannot
  // reset a flag already set.
  return 1;
}

// A placement cut to the size of its soft mask.
RECT CutPlacement(const RECT& placement, const _RIMAGE* softMask) {
  // Left and bottom stay fixed and only right and top move in: left 10, right 109 on a mask 50
  // wide gives right 59. A placement smaller than the mask is kept. The sums are made in 64 bits,
  // then saturated.
  RECT cut = placement;
  if (RectWidth(cut) > softMask->width)
    cut.right = SaturateInt32(int64_t{cut.left} + softMask->width - 1);
  if (RectHeight(cut) > softMask->height) {
    cut.top = SaturateInt32(int64_t{cut.bottom} + softMask->height - 1);
  }
  return cut;
}

}  // namespace

int RIPDoSoftmasksIntersect(_RIMAGE* first, const RECT* firstPlacement, _RIMAGE* second,
                            const RECT* secondPlacement, const RECT* clip) {
  if (!clip || !firstPlacement || !secondPlacement || !IsBytePerPixelMask(first) ||
      !IsBytePerPixelMask(second)) {
    return 0;
  }
  const RECT a = CutPlacement(*firstPlacement, first);
  const RECT b = CutPlacement(*secondPlacement, second);
  // Only the area common to the clip and both placements is walked.
  const RECT rows = IntersectRects(IntersectRects(*clip, a), b);
  if (IsEmptyRect(a) || IsEmptyRect(b) || IsEmptyRect(rows)) return 0;
  int flag = 0;
  RROWCALLBACKS callbacks{};
  callbacks.userData = &flag;
  callbacks.row = SpanHasCoverage;
  RROWWALKER walker{};
  if (InitRowWalker(&walker, nullptr, &callbacks, &rows, nullptr, nullptr, nullptr, first, &a,
                    nullptr, nullptr, nullptr, second, &b) == 0) {
    FreeRowWalker(&walker);
    return 0;
  }
  (void)RunRowWalker(&walker, nullptr);
  FreeRowWalker(&walker);
  // The flag alone is the answer, because a hit ends the walk early by design.
  return flag;
}

// The return value says whether the question could be answered; the answer itself goes to
// isRectangular. A null argument returns 1 and writes nothing.
int RIPIsSoftmaskRectangular(_RIMAGE* softMask, int* isRectangular) {
  if (!softMask || !isRectangular) return 1;
  if (!IsBytePerPixelMask(softMask)) return 0;
  RECT box;
  // A mask without coverage has no box and counts as rectangular.
  if (RIPGetSoftMaskBBox(&box, softMask) == 0) {
    *isRectangular = 1;
    return 1;
  }
  // The box can come from the run encoding, which carries its own size, so it is cut to the image
  // before tiles are looked up.
  box = IntersectRects(box, ImageBounds(softMask));
  bool full = true;
  int error = RIP_OK;
  (void)ForEachTilePiece(
      softMask, box, PieceLock(R_TILELOCK_READ_SOLID),
      [&](WVMTileRef* tile, const RECT& piece) {
        // A tile of one solid colour is decided by that colour, without reading its bytes.
        if (const CLR_COLORSPEC* colour = RIPGetTileColor(tile)) {
          full = colour->GetGray() == 255;
          return full;
        }
        const int64_t count = RectWidth(piece);
        for (int32_t y = piece.bottom; y <= piece.top; ++y) {
          const uint8_t* p = TileRowAddress(tile, y) + (piece.left - tile->rect.left);
          for (int64_t i = 0; i < count; ++i) {
            // Partial coverage fails as a hole does: a single 254 on the edge makes the mask not
            // rectangular.
            if (p[i] != 255) {
              full = false;
              return false;
            }
          }
        }
        return true;
      },
      &error);
  // A walk stopped by a byte that is not 255 is an answer, not a failure.
  if (error != RIP_OK && !(error == RIP_ERR_GENERAL && !full)) return 0;
  *isRectangular = full ? 1 : 0;
  return 1;
}

namespace {

// Bytes compared per pixel (0: a field of fewer than 8 bits), by type.
int ComparedBytes(uint32_t type) {
  switch (type) {
    case R_IMG_RGB24:
    case R_IMG_LAB24:
    case R_IMG_RGBA32:
    // The fourth byte of the 32-bit types is left out, so pixels that differ only there count as
    // equal.
    case R_IMG_BGRA32: return 3;
    case R_IMG_CMYK32: return 4;
    case R_IMG_GRAY8:
    // Indexes are compared, not the colours they stand for; the palettes are not consulted.
    case R_IMG_PALETTED:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: return 1;
    case R_IMG_RGB48: return 6;
    case R_IMG_CMYK64: return 8;
    case R_IMG_GRAY16: return 2;
    case R_IMG_BW1: return 0;
    default: return -1;
  }
}

// Marks 255 in `out` (row `out` of the new soft mask, pixel 0 standing for
// column xa of a) where `count` pixels of rows ra of a and rb of b differ.
void MarkDifferences(const uint8_t* ra, int64_t xa, const uint8_t* rb, int64_t xb, int64_t count,
                     int bits, int compared, uint8_t* out) {
  if (compared == 0) {
    const uint32_t fieldMask = (1u << bits) - 1;
    for (int64_t i = 0; i < count; ++i) {
      const int64_t ba = (xa + i) * bits, bb = (xb + i) * bits;
      // The leftmost pixel sits in the high bits. With 4 bits, pixel 3 starts at bit 12: byte 1,
      // shift 8 - 4 - 4 = 0, the low half. Pixel 2 starts at bit 8 and shifts by 4.
      const uint32_t va = (ra[ba >> 3] >> (8 - bits - (ba & 7))) & fieldMask;
      const uint32_t vb = (rb[bb >> 3] >> (8 - bits - (bb & 7))) & fieldMask;
      if (va != vb) out[i] = 255;
    }
    return;
  }
  const int64_t step = bits / 8;
  const uint8_t* pa = ra + xa * step;
  const uint8_t* pb = rb + xb * step;
  if (compared == 1) {
    int64_t i = 0;
    // A count of 70 runs two blocks here and leaves 6 pixels to the loop below.
    for (; i + 32 <= count; i += 32) {
      for (int k = 0; k < 32; ++k)
        out[i + k] |= static_cast<uint8_t>(pa[i + k] != pb[i + k] ? 255 : 0);
    }
    for (; i < count; ++i) out[i] |= static_cast<uint8_t>(pa[i] != pb[i] ? 255 : 0);
    return;
  }
  // The step test keeps out 4-byte pixels with three compared bytes, which need the general loop
  // below.
  if (compared == 3 && step == 3) {
    for (int64_t i = 0; i < count; ++i, pa += 3, pb += 3) {
      out[i] |= static_cast<uint8_t>(
          ((pa[0] ^ pb[0]) | (pa[1] ^ pb[1]) | (pa[2] ^ pb[2])) != 0 ? 255 : 0);
    }
    return;
  }
  for (int64_t i = 0; i < count; ++i, pa += step, pb += step) {
    if (std::memcmp(pa, pb, static_cast<size_t>(compared)) != 0) out[i] = 255;
  }
}

}  // namespace

// The result covers only the area both images share after clipping, so it can be smaller than w x
// h; its pixel (0, 0) is the left bottom pixel of that area. The caller owns it. Null means either
// a failure or no common area.
_RIMAGE* RIPConstructDifferenceSoftmask(_RIMAGE* a, RIPLong ax, RIPLong ay, _RIMAGE* b, RIPLong bx,
                                        RIPLong by, RIPLong w, RIPLong h) {
  if (!a || !b || a->type != b->type || !HasTileGrid(a) || !HasTileGrid(b)) return nullptr;
  const int bits = BitsPerPixel(a);
  if (ComparedBytes(a->type) < 0 || bits == 0 || bits != BitsPerPixel(b)) return nullptr;
  // Paletted images of 1 or 4 bits compare their index fields like bits.
  const int compared = bits < 8 ? 0 : ComparedBytes(a->type);
  RECT ra, rb;
  if (!RectFromSize(ax, ay, w, h, &ra) || !RectFromSize(bx, by, w, h, &rb)) return nullptr;
  // Adding dx and dy turns a position in a into one in b: with ax 10 and bx 30, dx is 20 and
  // column 15 of a meets column 35 of b.
  const int64_t dx = int64_t{bx} - ax, dy = int64_t{by} - ay;
  ra = IntersectRects(IntersectRects(ra, ImageBounds(a)), a->clipRect);
  rb = IntersectRects(IntersectRects(rb, ImageBounds(b)), b->clipRect);
  if (IsEmptyRect(ra) || IsEmptyRect(rb)) return nullptr;
  RECT moved;
  // The clipped rectangle of b is moved into a's coordinates, since the two can only be
  // intersected in one system.
  if (!OffsetRect(rb, -dx, -dy, &moved)) return nullptr;
  const RECT r = IntersectRects(ra, moved);
  if (IsEmptyRect(r)) return nullptr;

  _RIMAGE* out = CreateSoftMaskImage(RectWidth(r), RectHeight(r));
  if (!out) return nullptr;
  // New pixels are undefined and equal pixels never get a 0 written, so the mask must be cleared
  // before the walk.
  if (RIPMemsetData(out, 0) == 0) {
    RIPDestroyImage(out);
    return nullptr;
  }
  // Output tiles, within each the tiles of a, within those the tiles of b.
  const bool walked = ForEachTilePiece(
      out, ImageBounds(out), PieceLock(R_TILELOCK_READWRITE),
      [&](WVMTileRef* outTile, const RECT& outPiece) {
        const RECT aPart = OffsetRect(outPiece, r.left, r.bottom);
        return ForEachTilePiece(
            a, aPart, PieceLock(R_TILELOCK_READ), [&](WVMTileRef* aTile, const RECT& aPiece) {
              const RECT bPart = OffsetRect(aPiece, dx, dy);
              return ForEachTilePiece(
                  b, bPart, PieceLock(R_TILELOCK_READ), [&](WVMTileRef* bTile, const RECT& bPiece) {
                    // The innermost piece lies within all three locked tiles, so one count serves
                    // the three rows.
                    const int64_t count = RectWidth(bPiece);
                    for (int32_t y = bPiece.bottom; y <= bPiece.top; ++y) {
                      const int64_t yA = y - dy;
                      const int64_t xA = bPiece.left - dx;
                      // Continuing with dx 20 and r.left 10, column 35 of b is column 15 of a and
                      // column 5 of the output, less the left edge of the output tile.
                      uint8_t* o = TileRowAddress(outTile, static_cast<int32_t>(yA - r.bottom)) +
                                   (xA - r.left - outTile->rect.left);
                      MarkDifferences(TileRowAddress(aTile, static_cast<int32_t>(yA)),
                                      xA - aTile->rect.left, TileRowAddress(bTile, y),
                                      bPiece.left - bTile->rect.left, count, bits, compared, o);
                    }
                    return true;
                  });
            });
      });
  // A partly marked mask is destroyed, not returned.
  if (!walked) {
    RIPDestroyImage(out);
    return nullptr;
  }
  return out;
}
