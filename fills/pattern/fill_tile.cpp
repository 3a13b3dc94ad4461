// Fill tiles of the bitmap pattern fill and the pattern images they are made
// of.
#include "fills/pattern/fill_tile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/coord/rect.h"
#include "core/mask/mask_encode.h"
#include "core/rs/rs_owner.h"
#include "qmkrip/blit.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/transform.h"
#include "qmkrip/transparency.h"

namespace {

using Point = CFillTile::Point;
using Vector = CFillTile::Vector;

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

struct MaskDeleter {
  void operator()(_RMASK* mask) const { RIPDestroyMask(mask); }
};
using MaskPtr = std::unique_ptr<_RMASK, MaskDeleter>;

using RSPtr = RenderStatePtr;

// A fresh render state set up with the active proof settings. It can come back null, so the
// callers test it before they use it.
RSPtr MakeRS(const ColorSystem::ColorContext& context) {
  return RSPtr(RIPCreateRS(context, ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr)
                                        .GetSafeActiveProofSettings()));
}

// The alpha rectangle of `alpha` placed on an image, clipped to its size.
RECT ClippedAlphaRect(const RECT& rect, const _RIMAGE* alpha) {
  // Rectangles here are inclusive and bottom is the low edge, hence the - 1. A rectangle from 3 to
  // 20 over an alpha image 10 wide becomes 3 to 12: the left and bottom edges stay put, the right
  // and top edges give way.
  RECT r = rect;
  if (RectWidth(r) > alpha->width) r.right = r.left + alpha->width - 1;
  if (RectHeight(r) > alpha->height) r.top = r.bottom + alpha->height - 1;
  return r;
}

// Palettes are compared by pointer, not by content. Two palettes with equal entries in separate
// objects do not fit, and a conversion follows.
bool Fits(const _RIMAGE* image, const _RIMAGE* destination) {
  return image->type == destination->type &&
         (image->type != R_IMG_PALETTED || image->palette == destination->palette);
}

// The rows of a one-bit image, bottom-up, (width + 7) / 8 bytes each; empty
// when a tile cannot be locked.
std::vector<uint8_t> ReadBits(_RIMAGE* image) {
  const size_t rowBytes = (size_t(image->width) + 7) / 8;
  std::vector<uint8_t> px(rowBytes * size_t(image->height));
  // RIPGetImageData delivers rows padded to four bytes, so the read goes through a padded buffer
  // and the padding is dropped row by row. At a width of 33 a row has 5 bytes of pixels but
  // occupies 8 in the buffer.
  const size_t stride = (rowBytes + 3) & ~size_t(3);
  std::vector<uint8_t> padded(stride * size_t(image->height));
  if (RIPGetImageData(image, 0, 0, image->width, image->height, padded.data()) != 1) return {};
  for (int32_t y = 0; y < image->height; ++y) {
    std::memcpy(&px[size_t(y) * rowBytes], &padded[size_t(y) * stride], rowBytes);
  }
  return px;
}

// A one-bit image of the given size cleared to 0.
ImagePtr ClearedBits(int64_t w, int64_t h, const ColorSystem::ColorContext& context) {
  return ImagePtr(CreatePatternWorkImage(R_IMG_BW1, w, h, nullptr, 0, context));
}

// Whether every pixel of a one-bit image is set into *all; false when the
// image cannot be read.
bool AllBitsSet(_RIMAGE* bits, bool* all) {
  *all = false;
  const std::vector<uint8_t> px = ReadBits(bits);
  // An empty result means the read failed. It is reported through the return value, because *all
  // being false also has the ordinary meaning that a clear pixel was found.
  if (px.empty()) return false;
  const size_t rowBytes = (size_t(bits->width) + 7) / 8;
  const int tail = bits->width % 8;
  for (int32_t y = 0; y < bits->height; ++y) {
    const uint8_t* row = &px[size_t(y) * rowBytes];
    for (size_t i = 0; i < rowBytes; ++i) {
      // Only the pixels inside the width count in the last byte, highest bit first. At a width of
      // 10 the tail is 2 and 0xFF00 >> 2, cut to a byte, is 0xC0, so the six bits past the edge
      // cannot make a full row look incomplete.
      const uint8_t want = (i + 1 == rowBytes && tail) ? uint8_t(0xFF00 >> tail) : uint8_t(0xFF);
      if ((row[i] & want) != want) return true;
    }
  }
  *all = true;
  return true;
}

// A run-length mask of a one-bit image's set pixels.
MaskPtr MaskOfBits(_RIMAGE* bits) {
  // Returns null both when the mask cannot be made and when the encoding fails. A half-encoded
  // mask is freed by its pointer.
  MaskPtr mask(RIPCreateMask(bits->width, bits->height));
  if (!mask || !EncodeMaskFromBWImage(mask.get(), bits, nullptr)) return nullptr;
  return mask;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tiles.

CFillTile::~CFillTile() { ReleaseTileImages(this); }

// Rounding happens only on the way out. The tile keeps its fractional origin, so callers that add
// up steps should start from the unrounded value and round last, or the error grows with the
// distance.
void CTransformedTile::GetOrigin(POINT& o) {
  o = POINT{static_cast<int32_t>(RoundHalfAway(origin.x)),
            static_cast<int32_t>(RoundHalfAway(origin.y))};
}

void CTransformedTile::GetStagger(POINT& s) {
  s = POINT{static_cast<int32_t>(RoundHalfAway(staggerVector.x)),
            static_cast<int32_t>(RoundHalfAway(staggerVector.y))};
}

// Must run on a copy that borrowed its mask and alpha image before that copy is destroyed, since
// destroying an image takes the mask and alpha attached to it along. The rectangles go back to the
// full image so that they do not describe parts that are gone.
void UnshareMaskAndAlpha(_RIMAGE* image) {
  if (image == nullptr) return;
  image->mask = nullptr;
  image->alpha = nullptr;
  image->maskRect = ImageBounds(image->width, image->height);
  image->alphaRect = ImageBounds(image->width, image->height);
}

// Leaves the tile empty and ready to be built again, and a second call does nothing more. The
// destination copy goes first because its mask and alpha image are borrowed from the tile image.
void ReleaseTileImages(CFillTile* tile) {
  if (tile->destinationCopy != nullptr) {
    UnshareMaskAndAlpha(tile->destinationCopy);
    RIPDestroyImage(tile->destinationCopy);
    tile->destinationCopy = nullptr;
  }
  if (tile->tileImage != nullptr && tile->tileImage->alpha == tile->alphaImage &&
      tile->ownsTileImage) {
    // The tile's alpha image rides on its tile image; it is destroyed below.
    tile->tileImage->alpha = nullptr;
  }
  // A lent tile image is forgotten without being destroyed. The flag then returns to 1, the state
  // that an empty tile starts a new build with.
  if (tile->tileImage != nullptr && tile->ownsTileImage) RIPDestroyImage(tile->tileImage);
  tile->tileImage = nullptr;
  if (tile->coverageImage != nullptr) RIPDestroyImage(tile->coverageImage);
  tile->coverageImage = nullptr;
  if (tile->alphaImage != nullptr) RIPDestroyImage(tile->alphaImage);
  tile->alphaImage = nullptr;
  tile->ownsTileImage = 1;
}

// Copies pointers, not contents: the tile image remains the owner. The image that receives them
// must not outlive the tile image and has to pass through UnshareMaskAndAlpha before it is
// destroyed.
void ShareMaskAndAlpha(CFillTile* tile, _RIMAGE* image) {
  const _RIMAGE* source = tile->tileImage;
  image->mask = source->mask;
  image->maskRect = source->maskRect;
  image->alpha = source->alpha;
  if (source->alpha != nullptr) {
    image->alphaRect = ClippedAlphaRect(source->alphaRect, source->alpha);
  }
}

// The returned image belongs to the tile and must not be destroyed by the caller. One converted
// copy is kept, so repeated calls for destinations of the same type and palette convert once. A
// destination that needs another format replaces it, which ends the life of the pointer returned
// earlier.
_RIMAGE* TileImageForDestination(CFillTile* tile, _RIMAGE* destination, uint32_t threshold) {
  if (tile->tileImage == nullptr || destination == nullptr) return nullptr;
  if (tile->destinationCopy != nullptr) {
    if (Fits(tile->destinationCopy, destination)) return tile->destinationCopy;
    UnshareMaskAndAlpha(tile->destinationCopy);
    RIPDestroyImage(tile->destinationCopy);
    tile->destinationCopy = nullptr;
  }
  if (Fits(tile->tileImage, destination)) return tile->tileImage;
  _RIMAGE* copy = ConvertPatternImage(destination->type, destination->palette, tile->tileImage,
                                      tile->colourContext, threshold);
  if (copy == nullptr) return nullptr;
  ShareMaskAndAlpha(tile, copy);
  tile->destinationCopy = copy;
  return copy;
}

// On failure the tile keeps the image it had, because nothing in the tile is touched until the
// conversion has succeeded.
int ConvertTileImage(CFillTile* tile, uint32_t type) {
  _RIMAGE* image = tile->tileImage;
  if (image == nullptr) return 0;
  // A matching type is enough except for a paletted image that has a palette, which is rebuilt
  // even when the type is already right.
  if (image->type == type && !(type == R_IMG_PALETTED && image->palette != nullptr)) return 1;
  RSPtr rs = MakeRS(tile->colourContext);
  if (!rs) return 0;
  RIPSetRenderType(rs.get(), R_RENDER_NONE);
  ImagePtr converted(CreatePatternWorkImage(type, image->width, image->height, image->palette, 1,
                                            tile->colourContext));
  if (!converted ||
      !RIPConvertImageToImage(rs.get(), converted.get(), 0, 0, image, 0, 0, image->width,
                              image->height)) {
    return 0;
  }
  // The new image takes over the mask and alpha image of an image the tile
  // owns; a lent image keeps its own.
  if (tile->ownsTileImage) {
    converted->mask = image->mask;
    converted->maskRect = image->maskRect;
    converted->alpha = image->alpha;
    converted->alphaRect = image->alphaRect;
    // Detached from the old image first, since destroying it would otherwise free the mask and
    // alpha image that the converted one now holds.
    image->mask = nullptr;
    image->alpha = nullptr;
    RIPDestroyImage(image);
  }
  // Whatever the tile held before, lent or owned, the converted image is its own from here on.
  tile->tileImage = converted.release();
  tile->ownsTileImage = 1;
  return 1;
}

// ---------------------------------------------------------------------------
// Pattern images.

_RIMAGE* CreatePatternWorkImage(uint32_t type, int64_t width, int64_t height,
                                __RPALETTE* palette, int sharePalette,
                                const ColorSystem::ColorContext& context) {
  // Sizes arrive as 64-bit values so that the sums and products of the callers can be tested here
  // before they are narrowed. Zero, negative and oversized sides give null.
  if (width < 1 || height < 1 || width > kMaxPatternSide || height > kMaxPatternSide) {
    return nullptr;
  }
  CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  if (type != R_IMG_PALETTED) {
    return RIPCreateImageEx2(type, width, height, 1, 1, 1, &black, nullptr, &context);
  }
  if (palette == nullptr) return nullptr;
  // A shared palette stays with the caller and has to live as long as the image does. Otherwise
  // the image gets a duplicate, which it owns.
  __RPALETTE* used = sharePalette ? palette : RIPDuplicatePalette(palette);
  if (used == nullptr) return nullptr;
  _RIMAGE* image =
      RIPCreatePalettedImageEx2(used, width, height, 8, 1, 1, 1, 1, &black, nullptr, &context);
  if (image == nullptr) {
    // Only the duplicate may be freed on failure; a shared palette is still in use by the caller.
    if (!sharePalette) RIPDestroyPalette(used);
    return nullptr;
  }
  if (sharePalette) {
    // This flag records whose palette it is, so it is set or cleared explicitly in both cases
    // instead of relying on what the creation call left there.
    image->flags |= RIMAGE_FLAG_PALETTE_NOT_OWNED;
  } else {
    image->flags &= ~RIMAGE_FLAG_PALETTE_NOT_OWNED;
  }
  return image;
}

// The result carries no alpha image from the source: a caller that needs the transparency resizes
// that image by a second call and attaches it. The new image belongs to the caller and shares the
// palette of the source where it is paletted.
_RIMAGE* ResizePatternImage(_RIMAGE* source, int width, int height, int smooth, int reduceFirst,
                            const ColorSystem::ColorContext& context) {
  if (source == nullptr || width < 1 || height < 1) return nullptr;
  uint32_t type = source->type;
  // Smoothing produces values between those of neighbouring pixels. One-bit pixels cannot hold
  // them and palette indices cannot be averaged, so these two types are widened to gray and RGB.
  if (smooth && type == R_IMG_BW1) type = R_IMG_GRAY8;
  if (smooth && type == R_IMG_PALETTED) type = R_IMG_RGB24;
  _RIMAGE* from = source;
  ImagePtr reduced;
  if (smooth && reduceFirst &&
      (int64_t{source->width} > 8 * int64_t{width} || int64_t{source->height} > 8 * int64_t{height})) {
    // A strong reduction takes two steps: a plain one to four times the target, then the smoothed
    // one. From 1000 x 300 to 100 x 100 the first step gives 400 x 300, as the minimum keeps a
    // side from being enlarged on the way. Without it the smoothed step would have to work through
    // the whole source.
    const int64_t rw = std::min<int64_t>(4 * int64_t{width}, source->width);
    const int64_t rh = std::min<int64_t>(4 * int64_t{height}, source->height);
    if (rw != source->width || rh != source->height) {
      reduced.reset(CreatePatternWorkImage(source->type, rw, rh, source->palette, 1, context));
      if (!reduced || !RIPStretchBlitInContext(nullptr, reduced.get(), 0, 0, rw, rh, nullptr,
                                               source, 0, 0, source->width, source->height,
                                               nullptr, RIPROP_COPY)) {
        return nullptr;
      }
      from = reduced.get();
    }
  }
  RSPtr rs;
  if (smooth) {
    rs = MakeRS(context);
    if (!rs) return nullptr;
    RIPSetStretchMode(rs.get(), 2);
  }
  ImagePtr result(CreatePatternWorkImage(type, width, height, from->palette, 1, context));
  if (!result || !RIPStretchBlitInContext(rs.get(), result.get(), 0, 0, width, height, nullptr,
                                          from, 0, 0, from->width, from->height, nullptr,
                                          RIPROP_COPY)) {
    return nullptr;
  }
  return result.release();
}

_RIMAGE* ConvertPatternImage(uint32_t type, __RPALETTE* palette, _RIMAGE* source,
                             const ColorSystem::ColorContext& context, uint32_t threshold) {
  if (source == nullptr) return nullptr;
  ImagePtr out(CreatePatternWorkImage(type, source->width, source->height, palette, 1, context));
  if (!out) return nullptr;
  const bool gray = source->type == R_IMG_GRAY8 || source->type == R_IMG_SPOT8 ||
                    source->type == R_IMG_SOFTMASK;
  // Gray sources going to one bit can be split at a fixed threshold. A threshold above 255 is
  // outside the range of a gray value and serves to ask for the ordinary colour conversion
  // instead.
  if (type == R_IMG_BW1 && gray && threshold <= 255) {
    if (!RIPSetBWImgFromGrayImg(out.get(), 0, 0, source, 0, 0, source->width, source->height,
                                static_cast<unsigned char>(threshold))) {
      return nullptr;
    }
    return out.release();
  }
  RSPtr rs = MakeRS(context);
  if (!rs) return nullptr;
  RIPSetRenderType(rs.get(), R_RENDER_NONE);
  if (!RIPConvertImageToImage(rs.get(), out.get(), 0, 0, source, 0, 0, source->width,
                              source->height)) {
    return nullptr;
  }
  return out.release();
}

// Moves the four edges of the quad outward by `distance` and intersects neighbouring edges again
// to find the new corners. Corners may run either way round. Returns 0 and leaves `p` untouched
// for an edge without length or for neighbouring edges that are parallel. A square from (0, 0) to
// (10, 10) moved by 2 becomes (-2, -2) to (12, 12).
int OffsetQuadOutward(Point p[4], double distance) {
  // The moved edges as a point and a direction each.
  Point base[4];
  Vector dir[4];
  for (int i = 0; i < 4; ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % 4];
    const double dx = b.x - a.x, dy = b.y - a.y;
    if (dx == 0.0 && dy == 0.0) return 0;
    // The normal is formed by dividing by the larger component, which cannot be zero here because
    // an edge without length was turned away above.
    Vector n = std::fabs(dx) >= std::fabs(dy) ? Vector{-dy / dx, 1.0} : Vector{1.0, -dx / dy};
    const double len = std::hypot(n.x, n.y);
    n = Vector{n.x / len * distance, n.y / len * distance};
    // Away from the corner after the edge's end.
    const Point& away = p[(i + 2) % 4];
    // A positive product means that the normal points to the side where the quad lies. For the
    // edge (0, 0) to (10, 0) of a square with the corner (10, 10), the normal (0, 2) gives 20 and
    // is turned to (0, -2).
    if ((away.x - a.x) * n.x + (away.y - a.y) * n.y > 0) n = Vector{-n.x, -n.y};
    base[i] = Point{a.x + n.x, a.y + n.y};
    dir[i] = Vector{dx, dy};
  }
  Point out[4];
  for (int i = 0; i < 4; ++i) {
    // Corner i joins edge i - 1 and edge i.
    const int e0 = (i + 3) % 4, e1 = i;
    const double det = dir[e0].x * dir[e1].y - dir[e0].y * dir[e1].x;
    if (std::fabs(det) < 1e-12) return 0;
    // The parameter of the crossing along edge e0, measured in lengths of that edge; it comes from
    // the cross products of the two directions and of the offset between the base points.
    const double t = ((base[e1].x - base[e0].x) * dir[e1].y - (base[e1].y - base[e0].y) * dir[e1].x) / det;
    out[i] = Point{base[e0].x + t * dir[e0].x, base[e0].y + t * dir[e0].y};
  }
  // Written back only after all corners are known, since each corner is derived from two edges and
  // a failure must not leave a mixture.
  for (int i = 0; i < 4; ++i) p[i] = out[i];
  return 1;
}

// Splits a count into `levels` factors of about `base` each, so that base to the power of levels
// reaches n. Counts up to 16 stay in one level. The start is the rounded natural logarithm, which
// gives many small levels; the loop then merges them while the base stays within 16.
void SplitCount(uint32_t n, uint32_t& base, uint32_t& levels) {
  if (n <= 16) {
    base = n;
    levels = 1;
    return;
  }
  const double lv = std::floor(std::log(double(n)) + 0.5);
  if (lv < 2) {
    base = n;
    levels = 1;
    return;
  }
  levels = static_cast<uint32_t>(lv);
  base = static_cast<uint32_t>(std::ceil(std::pow(double(n), 1.0 / levels)));
  while (levels > 2) {
    // For n = 300 the start is 6 levels of base 3. Fewer levels need bases 4, 5 and 7; two levels
    // would need 18, which is over 16, so the result is 3 levels of base 7, and 7 * 7 * 7 = 343
    // covers 300.
    const double b = std::floor(std::ceil(std::pow(double(n), 1.0 / (levels - 1))) + 0.5);
    if (b > 16) break;
    --levels;
    base = static_cast<uint32_t>(b);
  }
}

// ---------------------------------------------------------------------------
// Building.

namespace {

// Mirrored, flipped and mirrored-and-flipped copies of a pattern (and of its
// alpha image), made on first use.
class CellVariants {
 public:
  // The pattern is borrowed and must outlive this object. The copies are owned here, so pointers
  // from Get end with it as well.
  explicit CellVariants(_RIMAGE* pattern) : pattern_(pattern) {}
  ~CellVariants() {
    for (_RIMAGE* copy : copies_) {
      if (copy != nullptr) RIPDestroyImage(copy);
    }
  }
  CellVariants(const CellVariants&) = delete;
  CellVariants& operator=(const CellVariants&) = delete;

  _RIMAGE* Get(int mirrorParity, int flipParity) {
    // Both parities must be 0 or 1. Slot 1 is mirrored, 2 flipped and 3 both; slot 0 stays empty
    // because the unturned case is the pattern itself.
    const int k = mirrorParity + 2 * flipParity;
    if (k == 0) return pattern_;
    if (copies_[k] != nullptr) return copies_[k];
    // The copy holds copies of the pattern's alpha image and mask.
    _RIMAGE* copy = RIPDuplicateImage(pattern_, false);
    if (copy == nullptr) return nullptr;
    // Stored before it is turned, so that the destructor frees the copy even when one of the
    // following steps fails.
    copies_[k] = copy;
    // The alpha image has to be turned together with the colours, or the transparency would lie
    // over the wrong pixels.
    for (_RIMAGE* image : {copy, copy->alpha}) {
      if (image == nullptr) continue;
      if (mirrorParity && !RIPMirrorImage(nullptr, image, nullptr)) return nullptr;
      if (flipParity && !RIPFlipImage(nullptr, image, nullptr)) return nullptr;
    }
    return copy;
  }

 private:
  _RIMAGE* pattern_;
  _RIMAGE* copies_[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Copies `source` (with its transparency into `alpha` when given) to (x, y).
bool PlaceCell(_RIMAGE* tile, _RIMAGE* alpha, int x, int y, _RIMAGE* source) {
  // The position is that of the low left corner, and it may be negative or reach past the tile:
  // cells cut by the edge are passed in as they are.
  if (alpha == nullptr) {
    return RIPStretchBlitInContext(nullptr, tile, x, y, source->width, source->height, nullptr,
                                   source, 0, 0, source->width, source->height, nullptr,
                                   RIPROP_COPY) != 0;
  }
  // The source's alpha image acts as its coverage and lands in `alpha`.
  return RIPBlitTransEx(nullptr, tile, x, y, source->width, source->height, alpha, nullptr, source,
                        0, 0, nullptr, nullptr, RIPROP_COPY | RIPROP_USESOFTMASK, 0) != 0;
}

// Paints 1 into the one-bit coverage over `r` (clipped by the painter).
bool CoverRect(_RIMAGE* coverage, const RECT& r) {
  // The rectangle is inclusive with bottom as its low edge, so painting starts at r.bottom and
  // goes up by the height.
  const CLR_COLORSPEC on = CLR_COLORSPEC::MakeBW(1);
  return RIPScanlineROP(nullptr, coverage, r.left, r.bottom, RectWidth(r), RectHeight(r), nullptr,
                        nullptr, nullptr, nullptr, &on,
                        RIPROP_COPY | RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK) != 0;
}

// Hands the built images to the tile, the image of W x H pixels masked by
// `coverageMask` when there is one.
void GiveTileImages(COrthogonalTile* tile, ImagePtr image, ImagePtr coverage, ImagePtr alpha,
                    MaskPtr coverageMask, int64_t W, int64_t H) {
  // Coverage reaches the tile in one of two forms: as a mask attached to the image, or as a
  // separate one-bit image. The tile's pointers are overwritten without being freed, so what it
  // held before must have been released by then.
  if (coverageMask) {
    const RECT maskRect{0, std::min<int32_t>(coverageMask->height, int32_t(H)) - 1,
                        std::min<int32_t>(coverageMask->width, int32_t(W)) - 1, 0};
    RIPSetMask(image.get(), coverageMask.release());
    RIPSetMaskRect(nullptr, image.get(), &maskRect);
  }
  tile->tileImage = image.release();
  tile->ownsTileImage = 1;
  tile->coverageImage = coverage.release();
  tile->alphaImage = alpha.release();
}

}  // namespace

// Builds a block of rows x columns cells by painting them one at a time. It lays out the grid,
// records how the finished block repeats, settles the size, draws the coverage and then the cells.
// On a return of 0 the tile has no images, though its origin and steps may already be written.
int BuildTileBlock(COrthogonalTile* tile, int rows, int columns, int marginX, int marginY,
                   _RIMAGE* pattern, const _RTILINGOPTS* options, int transformedMode,
                   int keepCoverageImage, int growX, int growY, int sizeFromBounds) {
  // Released before anything is checked, so `pattern` must not be an image that this tile owns.
  ReleaseTileImages(tile);
  if (pattern == nullptr || rows < 1 || columns < 1) return 0;
  const int w = pattern->width, h = pattern->height;
  tile->originX = marginX;
  tile->originY = marginY;
  COrthogTilingIterator it;
  InitGridIterator(&it, 0, 0, rows, columns, options, transformedMode ? 0 : 1);
  it.cellWidth = w;
  it.cellHeight = h;
  it.xOrigin = marginX;
  it.yOrigin = marginY;
  // The stagger shifts along the rows in a row-major grid and along the columns otherwise, so a
  // full shift is one cell width or one cell height.
  it.staggerLength = it.rowMajor ? w : h;
  int bw, bh, staggerLength, rowMajor;
  double blockStagger;
  it.GetBlockSize(bw, bh, blockStagger, staggerLength, rowMajor);
  // The steps describe the block as one unit that repeats. They leave the margins out:
  // neighbouring blocks overlap by these.
  tile->xStep = bw;
  tile->yStep = bh;
  tile->staggerFraction = blockStagger;
  tile->staggerLength = staggerLength;
  tile->rowMajor = static_cast<uint32_t>(rowMajor);

  int64_t W, H;
  // Staggered cells can reach past the plain rectangle of rows and columns, in which case the
  // bounds of the grid decide. Otherwise 3 columns of 20 pixels with a margin of 4 make a block 68
  // wide.
  if (sizeFromBounds) {
    RECT bounds;
    it.GetRect(bounds, 1);
    W = RectWidth(bounds) + 2 * int64_t{marginX};
    H = RectHeight(bounds) + 2 * int64_t{marginY};
  } else {
    W = int64_t{columns} * w + 2 * int64_t{marginX};
    H = int64_t{rows} * h + 2 * int64_t{marginY};
  }
  if (W > kMaxPatternSide || H > kMaxPatternSide) return 0;

  ImagePtr coverage;
  MaskPtr coverageMask;
  // In a plain rectangular grid whose cells grow by the full margins, the cells cover the whole
  // block and a coverage would hold nothing but ones. It is needed when the outline may be ragged
  // or part of the margin stays outside the grown cells.
  const bool wantCoverage =
      transformedMode && (sizeFromBounds || growX < marginX || growY < marginY);
  if (wantCoverage) {
    coverage = ClearedBits(W, H, tile->colourContext);
    if (!coverage) return 0;
    it.restart = 1;
    int x, y;
    while (it.Next(x, y)) {
      // The covered area of a cell is the cell plus its growth. With x = 4, a width of 20 and a
      // growth of 2 it runs from 2 to 25. It is cut to the block before it is painted.
      const RECT cell{x - growX, y + h - 1 + growY, x + w - 1 + growX, y - growY};
      if (!CoverRect(coverage.get(), IntersectRects(cell, ImageBounds(int32_t(W), int32_t(H))))) {
        return 0;
      }
    }
    // The image form is kept for callers that still have to place or map the coverage. The others
    // get the run-length mask and the image is dropped.
    if (!keepCoverageImage) {
      coverageMask = MaskOfBits(coverage.get());
      if (!coverageMask) return 0;
      coverage.reset();
    }
  }

  // The palette is shared with the pattern, so it has to outlive the finished block.
  ImagePtr image(CreatePatternWorkImage(pattern->type, W, H, pattern->palette, 1,
                                        tile->colourContext));
  if (!image) return 0;
  ImagePtr alpha;
  if (pattern->alpha != nullptr) {
    alpha.reset(CreatePatternWorkImage(pattern->alpha->type, W, H, pattern->alpha->palette, 1,
                                       tile->colourContext));
    if (!alpha) return 0;
  }

  // The cells that meet the block, margins included.
  if (marginX > 0 || marginY > 0) {
    // The first cell of the grid is the yardstick from which the range of rows and columns
    // touching the block is found. The margins are thus filled with parts of the neighbouring
    // cells instead of staying black, which later interpolation would draw into the edges.
    const RECT cellRect{marginX, h - 1 + marginY, w - 1 + marginX, marginY};
    const RECT blockRect = ImageBounds(int32_t(W), int32_t(H));
    int32_t firstRow, firstColumn, rowCount, columnCount;
    GridRangeOfRect(firstRow, firstColumn, rowCount, columnCount, &cellRect, &blockRect);
    InitGridIterator(&it, firstRow, firstColumn, rowCount, columnCount, options, 1);
  } else {
    InitGridIterator(&it, 0, 0, rows, columns, options, transformedMode ? 0 : 1);
  }
  // The cell geometry is set again after the iterator is initialised for the new range; the
  // stagger length in particular depends on the direction that initialisation chose.
  it.cellWidth = w;
  it.cellHeight = h;
  it.xOrigin = marginX;
  it.yOrigin = marginY;
  it.staggerLength = it.rowMajor ? w : h;

  CellVariants variants(pattern);
  const RECT blockRect = ImageBounds(int32_t(W), int32_t(H));
  int x, y, mp, fp;
  while (it.NextWithParity(x, y, mp, fp)) {
    const RECT cell{x, y + h - 1, x + w - 1, y};
    // The range is computed for the grid as a whole, so single cells can still lie outside the
    // block. They are skipped before a turned copy is made for them.
    if (!RectsMeet(cell, blockRect)) continue;
    _RIMAGE* source = variants.Get(mp, fp);
    if (source == nullptr || !PlaceCell(image.get(), alpha.get(), x, y, source)) return 0;
  }

  GiveTileImages(tile, std::move(image), std::move(coverage), std::move(alpha),
                 std::move(coverageMask), W, H);
  return 1;
}

// Chooses a smaller block that is painted once and then repeated, so that neither painting nor
// repeating takes too many blits. Returns 0 when the whole block is within maximumCount and 1 when
// the sub-block is smaller than the whole.
int ChooseSubBlock(int& subRows, int& subColumns, int rows, int columns, int maximumCount,
                   int cellWidth, int cellHeight, int mirror, int flip) {
  if (int64_t{rows} * columns <= maximumCount) {
    subRows = rows;
    subColumns = columns;
    return 0;
  }
  // A mirrored or flipped pattern repeats after two cells, not one. Counting in such pairs keeps
  // the sub-block even in that direction, so it can be repeated without being turned itself.
  const int mx = mirror ? 2 : 1, my = flip ? 2 : 1;
  const int R = std::max(rows / my, 1), C = std::max(columns / mx, 1);
  const int limit = std::max(maximumCount / (mx * my), 1);
  int r = 1, c = 1;
  int64_t ph = int64_t{my} * cellHeight, pw = int64_t{mx} * cellWidth;
  auto growColumns = [&]() -> bool {
    if (mx * c >= columns || C / (c + 1) < 1) return false;
    ++c;
    pw += int64_t{mx} * cellWidth;
    return true;
  };
  // Grows the shorter side until few enough repeats are left. For 10 x 10 cells of 20 x 10 pixels
  // and a maximum of 16, the steps are 2 rows, 2 columns, 3 rows; 5 * 3 = 15 repeats then fit, and
  // the sub-block is 3 rows by 2 columns. Each turn grows a side or leaves the loop, so it ends.
  while (int64_t{C / c} * (R / r) > limit) {
    if (ph >= pw || my * r >= rows) {
      if (!growColumns()) break;
    } else if (R / (r + 1) < 1) {
      if (!growColumns()) break;
    } else {
      ++r;
      ph += int64_t{my} * cellHeight;
    }
  }
  subRows = my * r;
  subColumns = mx * c;
  return subRows < rows || subColumns < columns ? 1 : 0;
}

// Paints the cells directly when they are few and otherwise goes through a repeated sub-block. In
// the second case *rows and *columns can come back smaller, so the caller must read them again
// after the call.
int BuildTileImage(COrthogonalTile* tile, int* rows, int* columns, int marginX, int marginY,
                   _RIMAGE* pattern, int maximumCount, const _RTILINGOPTS* options,
                   int transformedMode, int keepCoverageImage, int growX, int growY,
                   int sizeFromBounds) {
  ReleaseTileImages(tile);
  if (pattern == nullptr) return 0;
  int subRows, subColumns;
  if (!ChooseSubBlock(subRows, subColumns, *rows, *columns, std::max(maximumCount, 1),
                      pattern->width, pattern->height, options ? options->mirror : 0,
                      options ? options->flip : 0)) {
    return BuildTileBlock(tile, *rows, *columns, marginX, marginY, pattern, options,
                          transformedMode, keepCoverageImage, growX, growY, sizeFromBounds);
  }
  return BuildRepeatedTileBlock(tile, rows, columns, marginX, marginY, pattern, options,
                                transformedMode, keepCoverageImage, growX, growY, sizeFromBounds,
                                subRows, subColumns);
}

int BuildRepeatedTileBlock(COrthogonalTile* tile, int* rows, int* columns, int marginX,
                           int marginY, _RIMAGE* pattern, const _RTILINGOPTS* options,
                           int transformedMode, int keepCoverageImage, int growX, int growY,
                           int sizeFromBounds, int subRows, int subColumns) {
  subRows = std::clamp(subRows, 1, *rows);
  subColumns = std::clamp(subColumns, 1, *columns);
  // A sub-block as large as the block has nothing to repeat and is painted directly.
  if (subRows == *rows && subColumns == *columns) {
    return BuildTileBlock(tile, *rows, *columns, marginX, marginY, pattern, options,
                          transformedMode, keepCoverageImage, growX, growY, sizeFromBounds);
  }
  CTiledOrthogonalTile sub(tile->colourContext);
  // The maximum handed down equals the number of cells in the sub-block, so BuildTileImage paints
  // it directly. This is what ends the mutual recursion, and it leaves sr and sc unchanged.
  int sr = subRows, sc = subColumns;
  // The sub-block keeps its coverage as an image, so that it can be placed.
  if (!BuildTileImage(&sub, &sr, &sc, marginX, marginY, pattern, subRows * subColumns, options,
                      transformedMode, 1, growX, growY, sizeFromBounds) ||
      sub.tileImage == nullptr) {
    return 0;
  }
  // The block is cut to whole sub-blocks: 10 rows with a sub-block of 3 give 3 repeats and *rows
  // becomes 9. The steps recorded below match this smaller block.
  const int gridRows = std::max(*rows / sr, 1), gridColumns = std::max(*columns / sc, 1);
  *rows = gridRows * sr;
  *columns = gridColumns * sc;

  // Mirror and flip stay off, as the turned cells are already inside the sub-block. Only a shift
  // left over between neighbouring sub-blocks is carried on.
  _RTILINGOPTS gridOptions{};
  const bool staggered = sub.staggerFraction != 0.0;
  if (staggered) {
    gridOptions.rowStagger = options ? options->rowStagger : sub.rowMajor;
    gridOptions.columnStagger = options ? options->columnStagger : !sub.rowMajor;
    gridOptions.staggerFraction = sub.staggerFraction;
  }
  COrthogTilingIterator it;
  InitGridIterator(&it, 0, 0, gridRows, gridColumns, staggered ? &gridOptions : nullptr,
                   transformedMode ? 0 : 1);
  // The cell of this grid is the step of the sub-block, not the size of its image, which also
  // holds the margins.
  it.cellWidth = sub.xStep;
  it.cellHeight = sub.yStep;
  it.xOrigin = sub.originX;
  it.yOrigin = sub.originY;
  it.staggerLength = sub.staggerLength;
  int bw, bh, staggerLength, rowMajor;
  double blockStagger;
  it.GetBlockSize(bw, bh, blockStagger, staggerLength, rowMajor);
  tile->originX = sub.originX;
  tile->originY = sub.originY;
  tile->xStep = bw;
  tile->yStep = bh;
  tile->staggerFraction = blockStagger;
  tile->staggerLength = staggerLength;
  tile->rowMajor = static_cast<uint32_t>(rowMajor);

  int64_t W, H;
  const int w = pattern->width, h = pattern->height;
  if (sizeFromBounds) {
    RECT bounds;
    it.GetRect(bounds, 1);
    // The bounds count steps only. The part of the sub-block image beyond its step, its margins
    // and any overhang, is added once: a 68 pixel image with a step of 60 adds 8.
    W = RectWidth(bounds) + (int64_t{sub.tileImage->width} - sub.xStep);
    H = RectHeight(bounds) + (int64_t{sub.tileImage->height} - sub.yStep);
  } else {
    W = int64_t{*columns} * w + 2 * int64_t{marginX};
    H = int64_t{*rows} * h + 2 * int64_t{marginY};
  }
  if (W > kMaxPatternSide || H > kMaxPatternSide || W < 1 || H < 1) return 0;

  ImagePtr image(CreatePatternWorkImage(pattern->type, W, H, pattern->palette, 1,
                                        tile->colourContext));
  if (!image) return 0;
  ImagePtr alpha;
  if (sub.alphaImage != nullptr) {
    alpha.reset(CreatePatternWorkImage(sub.alphaImage->type, W, H, sub.alphaImage->palette, 1,
                                       tile->colourContext));
    if (!alpha) return 0;
  }
  ImagePtr coverage;
  if (sub.coverageImage != nullptr) {
    coverage = ClearedBits(W, H, tile->colourContext);
    if (!coverage) return 0;
  }
  // The sub-block image is placed with its margins at every sub-block
  // position that meets the block (those of the lines before the first and
  // the two before each line's start included).
  const int sw = sub.tileImage->width, sh = sub.tileImage->height;
  const RECT blockRect = ImageBounds(int32_t(W), int32_t(H));
  InitGridIterator(&it, -1, -3, gridRows + 2, gridColumns + 4,
                   staggered ? &gridOptions : nullptr, 0);
  it.cellWidth = sub.xStep;
  it.cellHeight = sub.yStep;
  // The origin is zero here because the sub-block image brings its own margins: its corner, not
  // its first cell, goes to the grid position.
  it.xOrigin = 0;
  it.yOrigin = 0;
  it.staggerLength = sub.staggerLength;
  // The sub-block's alpha image travels as its image's alpha for the
  // placements, its coverage mask stays out of them.
  _RIMAGE* subImage = sub.tileImage;
  _RMASK* subMask = subImage->mask;
  _RIMAGE* subAlpha = subImage->alpha;
  subImage->mask = nullptr;
  subImage->alpha = sub.alphaImage;
  if (sub.alphaImage != nullptr) {
    subImage->alphaRect = ImageBounds(sub.alphaImage->width, sub.alphaImage->height);
  }
  int x, y;
  // Failures are collected in a flag instead of returning from the loop, since the mask and alpha
  // pointers of the sub-block have to be put back before its destructor runs.
  bool ok = true;
  while (ok && it.Next(x, y)) {
    const RECT placed{x, y + sh - 1, x + sw - 1, y};
    if (!RectsMeet(placed, blockRect)) continue;
    ok = PlaceCell(image.get(), alpha.get(), x, y, subImage);
    if (ok && coverage) {
      // Neighbouring placements overlap by their margins. Coverage is combined with OR because a
      // plain copy would let the uncovered edge of a later sub-block erase pixels covered by an
      // earlier one.
      ok = RIPStretchBlitInContext(nullptr, coverage.get(), x, y, sw, sh, nullptr,
                                   sub.coverageImage, 0, 0, sw, sh, nullptr, RIPROP_OR) != 0;
    }
  }
  subImage->mask = subMask;
  subImage->alpha = subAlpha;
  if (!ok) return 0;

  MaskPtr coverageMask;
  if (coverage && !keepCoverageImage) {
    coverageMask = MaskOfBits(coverage.get());
    if (!coverageMask) return 0;
    coverage.reset();
  }
  GiveTileImages(tile, std::move(image), std::move(coverage), std::move(alpha),
                 std::move(coverageMask), W, H);
  return 1;
}

// Brings the pattern to the given cell size and builds the block from that, in transformed mode,
// sized from the bounds and with its coverage kept as an image. The margins and growth are in
// pixels of the resized cell.
int BuildScaledTileImage(COrthogonalTile* tile, int* rows, int* columns, int marginX, int marginY,
                         _RIMAGE* pattern, int cellWidth, int cellHeight, int smooth,
                         int reduceFirst, int maximumCount, const _RTILINGOPTS* options, int growX,
                         int growY) {
  if (pattern == nullptr) return 0;
  ImagePtr resized, resizedAlpha;
  _RIMAGE* cell = pattern;
  if (cellWidth != pattern->width || cellHeight != pattern->height) {
    resized.reset(
        ResizePatternImage(pattern, cellWidth, cellHeight, smooth, reduceFirst, tile->colourContext));
    if (!resized) return 0;
    if (pattern->alpha != nullptr) {
      resizedAlpha.reset(ResizePatternImage(pattern->alpha, cellWidth, cellHeight, smooth,
                                            reduceFirst, tile->colourContext));
      if (!resizedAlpha) return 0;
      // Lent for the duration of the build, which looks for transparency on the cell image itself.
      resized->alpha = resizedAlpha.get();
      resized->alphaRect = ImageBounds(cellWidth, cellHeight);
    }
    cell = resized.get();
  }
  const int ok = BuildTileImage(tile, rows, columns, marginX, marginY, cell, maximumCount, options,
                                1, 1, growX, growY, 1);
  // Both images have their own owning pointer; without this line the alpha image would be
  // destroyed twice.
  if (resized) resized->alpha = nullptr;
  return ok;
}

// Finds how much larger the cells should be built so that rounding the stagger to whole pixels
// does not show where blocks join. At most one factor exceeds 1: the horizontal one for a row
// stagger, the vertical one for a column stagger. Without a stagger both are 1.
void StaggerScaleFactors(int& kx, int& ky, int rows, int columns, int cellWidth, int cellHeight,
                         const _RTILINGOPTS* options) {
  kx = ky = 1;
  if (options == nullptr || options->staggerFraction == 0.0) return;
  const double f = options->staggerFraction;
  auto frac = [](double v) { return v - std::floor(v); };
  auto factor = [&](int lines, int size) {
    int k = 1;
    for (; k <= 3; ++k) {
      const double s1 = double(size) * k * frac((lines - 1) * f);
      const double s2 = double(size) * k * frac(lines * f);
      const double e1 = s1 - double(RoundHalfAway(s1));
      const double e2 = s2 - double(RoundHalfAway(s2));
      // Compares the rounding errors of the last line and of the line after it. With 2 lines, a
      // size of 10 and a fraction of 1/3, the shifts 3.33 and 6.67 have errors of 0.33 and -0.33,
      // which is too far apart. Factor 2 does no better; factor 3 gives shifts of about 10 and 20
      // and is taken.
      if (std::fabs(e2 - e1) <= 0.5) return k;
    }
    // The fallback when 1 to 3 all fail; it is used without being tested.
    return 4;
  };
  if (options->rowStagger) {
    kx = factor(rows, cellWidth);
  } else if (options->columnStagger) {
    ky = factor(columns, cellHeight);
  }
}

// ---------------------------------------------------------------------------
// The transformed tile.

CTransformedTile::CTransformedTile(int* rows, int* columns, const _RTILINGOPTS* options,
                                   _RIMAGE* pattern, int maximumCount, int cellWidth,
                                   int cellHeight, const MATRIX& cellMatrix, int smooth,
                                   int smoothPreparation, int reduceFirst,
                                   const ColorSystem::ColorContext& context)
    : CFillTile(context) {
  // Failure shows only in tileImage staying null, so the creator must test that before using the
  // tile. The work runs in three stages: margins, an upright block in pattern pixels, and the
  // mapping of that block through cellMatrix.
  if (pattern == nullptr || cellWidth < 1 || cellHeight < 1) return;
  // Margins: the cell moved outward by two device pixels, seen in pattern
  // pixels.
  MATRIX inverse = cellMatrix;
  if (!inverse.Invert()) return;
  const double w = cellWidth, h = cellHeight;
  Point quad[4] = {cellMatrix(Point{0, 0}), cellMatrix(Point{w, 0}), cellMatrix(Point{w, h}),
                   cellMatrix(Point{0, h})};
  // At a scale of one half, a 20 pixel cell maps to 0 to 10, grows to -2 to 12 and goes back to -4
  // to 24, which makes a margin of 4 on either side.
  if (!OffsetQuadOutward(quad, 2.0)) return;
  for (Point& q : quad) q = inverse(q);
  const auto b = ZndMath::GetPointsBBox(quad, 4);
  int marginX = std::max(static_cast<int>(std::ceil(b.right) - w),
                         static_cast<int>(-std::floor(b.left)));
  int marginY = std::max(static_cast<int>(std::ceil(b.top) - h),
                         static_cast<int>(-std::floor(b.bottom)));
  marginX = std::max(marginX, 1);
  marginY = std::max(marginY, 1);
  // The growth keeps the margin without the smoothing allowance. The two extra pixels are painted
  // as neighbours for the interpolation but do not count as covered.
  const int growX = marginX, growY = marginY;
  if (smooth) {
    marginX += 2;
    marginY += 2;
  }

  int kx, ky;
  StaggerScaleFactors(kx, ky, *rows, *columns, cellWidth, cellHeight, options);
  CTiledOrthogonalTile block(context);
  bool built = false;
  if (kx > 1 || ky > 1) {
    // Local counts, so that a failed attempt leaves *rows and *columns as they were for the
    // unscaled build below.
    int r = *rows, c = *columns;
    if (BuildScaledTileImage(&block, &r, &c, marginX * kx, marginY * ky, pattern, cellWidth * kx,
                             cellHeight * ky, smoothPreparation, reduceFirst, maximumCount,
                             options, growX * kx, growY * ky) &&
        block.tileImage != nullptr) {
      const int bw = std::max(1, block.tileImage->width / kx);
      const int bh = std::max(1, block.tileImage->height / ky);
      ImagePtr image(ResizePatternImage(block.tileImage, bw, bh, smoothPreparation, reduceFirst,
                                        context));
      ImagePtr coverage;
      if (block.coverageImage != nullptr) {
        // Coverage is reduced without smoothing, because smoothing would turn the one-bit image
        // into a gray one.
        coverage.reset(ResizePatternImage(block.coverageImage, bw, bh, 0, 0, context));
      }
      ImagePtr alpha;
      if (block.alphaImage != nullptr) {
        alpha.reset(ResizePatternImage(block.alphaImage, bw, bh, 0, 0, context));
      }
      if (image && (block.coverageImage == nullptr || coverage) &&
          (block.alphaImage == nullptr || alpha)) {
        // The reduced images were made from the block's own, so those can be released only now
        // that the copies exist, and must be before the pointers are replaced.
        ReleaseTileImages(&block);
        block.tileImage = image.release();
        block.coverageImage = coverage.release();
        block.alphaImage = alpha.release();
        // Steps and origin were measured in enlarged pixels and return to the original scale
        // together with the images. The stagger length is divided by the factor of the axis it
        // runs along.
        block.xStep /= kx;
        block.originX /= kx;
        block.yStep /= ky;
        block.originY /= ky;
        block.staggerLength /= block.rowMajor ? kx : ky;
        *rows = r;
        *columns = c;
        built = true;
      }
    }
  }
  if (!built) {
    if (!BuildScaledTileImage(&block, rows, columns, marginX, marginY, pattern, cellWidth,
                              cellHeight, smoothPreparation, reduceFirst, maximumCount, options,
                              growX, growY) ||
        block.tileImage == nullptr) {
      return;
    }
  }

  // The mapped block's bounds and the matrix that puts them at (0, 0).
  const double W = block.tileImage->width, H = block.tileImage->height;
  Point corners[4] = {cellMatrix(Point{0, 0}), cellMatrix(Point{W, 0}), cellMatrix(Point{W, H}),
                      cellMatrix(Point{0, H})};
  const auto bb = ZndMath::GetPointsBBox(corners, 4);
  const double left = std::floor(bb.left), bottom = std::floor(bb.bottom);
  double right = std::ceil(bb.right), top = std::ceil(bb.top);
  // Turns the outer edge into the last pixel: bounds of 0 to 10 give 9 and a width of 10. Bounds
  // without extent still give one pixel.
  if (right > left) right -= 1;
  if (top > bottom) top -= 1;
  const int64_t W2 = int64_t(right - left) + 1, H2 = int64_t(top - bottom) + 1;
  if (W2 > kMaxPatternSide || H2 > kMaxPatternSide) return;
  MATRIX moved = cellMatrix;
  // Only the translation is shifted, so the bounding box starts at pixel (0, 0) while scale and
  // rotation stay the same.
  moved.c -= left;
  moved.f -= bottom;

  const Point blockOrigin{double(block.originX), double(block.originY)};
  origin = moved(blockOrigin);
  const Point xEnd = moved(Point{blockOrigin.x + block.xStep, blockOrigin.y});
  const Point yEnd = moved(Point{blockOrigin.x, blockOrigin.y + block.yStep});
  const Point sEnd = block.rowMajor ? moved(Point{blockOrigin.x + block.staggerLength, blockOrigin.y})
                                    : moved(Point{blockOrigin.x, blockOrigin.y + block.staggerLength});
  // Differences of mapped points, so the translation cancels out. Under a quarter turn a step of
  // (60, 0) becomes a vertical one, which is why steps are vectors here and plain numbers in the
  // upright block.
  xStep = Vector{xEnd.x - origin.x, xEnd.y - origin.y};
  yStep = Vector{yEnd.x - origin.x, yEnd.y - origin.y};
  staggerVector = Vector{sEnd.x - origin.x, sEnd.y - origin.y};
  staggerFraction = block.staggerFraction;
  rowMajor = block.rowMajor;

  RSPtr rs = MakeRS(context);
  if (!rs) return;
  // The coverage of the mapped cells.
  _RIMAGE* coverageSource = block.coverageImage;
  ImagePtr coverageFromMask;
  if (coverageSource == nullptr && block.tileImage->mask != nullptr) {
    coverageFromMask.reset(RIPCreateBWImageFromMask(block.tileImage->mask));
    coverageSource = coverageFromMask.get();
  }
  MaskPtr mappedMask;
  if (coverageSource != nullptr) {
    ImagePtr mapped = ClearedBits(W2, H2, context);
    // Mapped before the stretch mode is changed for smoothing below, so the coverage does not
    // depend on that mode.
    if (!mapped ||
        !RIPAffineDistortEx(rs.get(), coverageSource, mapped.get(), nullptr, nullptr, moved)) {
      return;
    }
    // A coverage that holds every pixel limits nothing: the blits then go
    // without a mask.
    bool all;
    if (!AllBitsSet(mapped.get(), &all)) return;
    if (!all) {
      mappedMask.reset(RIPCreateMaskFromBWImage(mapped.get()));
      if (!mappedMask) return;
    }
  }
  if (smooth) {
    RIPSetStretchMode(rs.get(), 2);
    // Interpolated values need a type that can hold them, as in ResizePatternImage. The conversion
    // moves the image's mask and alpha along and replaces block.tileImage, so `source` is taken
    // only afterwards.
    if (block.tileImage->type == R_IMG_BW1 && !ConvertTileImage(&block, R_IMG_GRAY8)) return;
    if (block.tileImage->type == R_IMG_PALETTED && !ConvertTileImage(&block, R_IMG_RGB24)) return;
  }
  _RIMAGE* source = block.tileImage;
  ImagePtr image(CreatePatternWorkImage(source->type, W2, H2, source->palette, 1, context));
  if (!image) return;
  // The block is mapped without its own coverage and alpha.
  _RMASK* sourceMask = source->mask;
  _RIMAGE* sourceAlpha = source->alpha;
  source->mask = nullptr;
  source->alpha = nullptr;
  const int mappedOk = RIPAffineDistortEx(rs.get(), source, image.get(), nullptr, nullptr, moved);
  // Put back before the result is checked, so that the block owns and frees them on the failing
  // path too.
  source->mask = sourceMask;
  source->alpha = sourceAlpha;
  if (!mappedOk) return;
  ImagePtr alpha;
  if (block.alphaImage != nullptr) {
    alpha.reset(CreatePatternWorkImage(block.alphaImage->type, W2, H2, block.alphaImage->palette,
                                       1, context));
    if (!alpha) return;
    const uint32_t mode = RIPGetStretchMode(rs.get());
    // The alpha image is mapped in mode 1 whether or not smoothing was asked for; the mode used
    // for the colours is restored afterwards.
    RIPSetStretchMode(rs.get(), 1);
    const int ok = RIPAffineDistortEx(rs.get(), block.alphaImage, alpha.get(), nullptr, nullptr, moved);
    RIPSetStretchMode(rs.get(), mode);
    if (!ok) return;
  }
  // The images are handed over only once every step has succeeded. Until here they sit in local
  // pointers, which free them on an early return.
  tileImage = image.release();
  ownsTileImage = 1;
  if (mappedMask) {
    RIPSetMask(tileImage, mappedMask.release());
  }
  alphaImage = alpha.release();
}
