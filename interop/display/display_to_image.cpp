// A source image rendered into a rectangle of another image as the screen
// would show it: mapped through the render state, converted by the display
// converter band by band, with raster operations, masks and opacity applied
// by the library's own blits.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/alloc/alloc.h"
#include "core/coord/axis_map.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/mask/mask_blit.h"
#include "core/palette/palette_internal.h"
#include "core/rs/rs_owner.h"
#include "core/services/stretch_blit.h"
#include "core/tiles/tile_grid.h"
#include "interop/display/display_rows.h"
#include "interop/display/saved_mapping.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/coords.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/tiles.h"

namespace {

// Draws a source image into a destination with its colours run through the display converter. The
// entry point hands paletted and non-converting sources to one stretch blit; for the rest it sets
// the render state so that logical units are destination pixels and device units are source
// pixels, and clips the target. Set-up then picks one of four strategies and makes its work
// images, the run cuts the target into bands and calls the strategy for each, and clean-up frees
// the work images. The steps share one state struct, and a strategy relies on the band and its
// source rectangle having been set just before.
constexpr RIPROP kIgnoreDestinationCoverage = RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK;

struct DisplayToImageState;
using Strategy = int (*)(DisplayToImageState& state);

// target, displayRect and band are in destination pixels; sourceRect, mappedSource and bandSource
// are in source pixels. The three band images and the mask band are owned here, start as null and
// are freed by DisplayToImageCleanUp; the render state, proof settings, source and destination are
// borrowed. The rectangles include their right and top edges, so a band one pixel wide has left
// equal to right.
struct DisplayToImageState {
  _RDISPLAY* display = nullptr;
  _RS* rs = nullptr;
  RIPROP rop = 0;
  _RIMAGE* source = nullptr;
  _RIMAGE* destination = nullptr;
  RECT mappedSource{};
  RECT target{};
  RECT sourceRect{};
  RECT displayRect{};
  uint32_t stretch = 0;
  int32_t bandWidth = 0;
  int32_t bandHeight = 0;
  RECT bandSource{};
  RECT band{};
  _RIMAGE* sourceBand = nullptr;
  _RIMAGE* rgbBand = nullptr;
  _RIMAGE* softMaskBand = nullptr;
  _RMASK* maskBand = nullptr;
  Strategy strategy = nullptr;
  ColorSystem::ColorContext context;
  const ColorSystem::ProofColorSettings* proof = nullptr;
};

// An untiled one-buffer work image without resolution.
_RIMAGE* WorkImage(uint32_t type, int64_t width, int64_t height) {
  // Callers pass 64-bit sums such as w + 4, so the size is checked before an image is made from
  // it. Null makes the set-up fail.
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  return RIPCreateImageEx2(type, width, height, 0, 0, 2, nullptr, nullptr);
}

bool OneBufferImage(const _RIMAGE* image) {
  return image->memType == R_MEM_OWNED_BUFFER || image->memType == R_MEM_HEADER ||
         image->memType == R_MEM_SHARED_BUFFER;
}

// The converter can write rows of these three types directly. Other destinations get their pixels
// through an RGB24 work image and a blit.
bool IsDisplayDestination(uint32_t type) {
  return type == R_IMG_RGB24 || type == R_IMG_RGBA32 || type == R_IMG_BGRA32;
}

// Coverage of `owner` lent to a work image for one blit, detached after it.
class LentCoverage {
 public:
  // (dx, dy) is the owner's pixel that lies at the band's corner (0, 0). With dx = 90, a mask
  // rectangle that starts at x = 100 in the owner starts at x = 10 in the band.
  LentCoverage(_RIMAGE* band, const _RIMAGE* owner, int64_t dx, int64_t dy) : m_band(band) {
    if (owner->alpha) {
      band->alpha = owner->alpha;
      band->alphaRect = OffsetRect(owner->alphaRect, -dx, -dy);
    }
    if (owner->mask) {
      band->mask = owner->mask;
      band->maskRect = OffsetRect(owner->maskRect, -dx, -dy);
    }
  }
  ~LentCoverage() { Detach(m_band); }
  LentCoverage(const LentCoverage&) = delete;
  LentCoverage& operator=(const LentCoverage&) = delete;

  // Also resets the rectangles to the whole band, so that the next band starts without the limits
  // of the last one. Nothing is freed, as the masks belong to someone else.
  static void Detach(_RIMAGE* band) {
    if (!band) return;
    band->alpha = nullptr;
    band->mask = nullptr;
    band->alphaRect = ImageBounds(band);
    band->maskRect = ImageBounds(band);
  }

 private:
  _RIMAGE* m_band;
};

// The band's pixels in the destination: the tile holding its lower left
// pixel, locked for reading and writing; the band lies inside it.
bool LockBand(const DisplayToImageState& s, TileLockGuard& guard, uint8_t** rows, int32_t* stride) {
  if (!guard.Lock(TileAtPixel(s.destination, s.band.left, s.band.bottom), R_TILELOCK_READWRITE)) {
    return false;
  }
  // The row pointer and stride hold for this one tile, so a band that crossed into a neighbouring
  // tile would be written past the tile's rows.
  if (!RectContains(guard.tile()->rect, s.band)) return false;
  *rows = guard.Pixel(s.band.left, s.band.bottom, BitsPerPixel(s.destination), nullptr);
  *stride = static_cast<int32_t>(guard.tile()->bytesPerLine);
  return true;
}

// Fits the work images made here, whose pixels all lie in the first tile. Source and destination
// may be tiled and are reached through tile locks instead.
uint8_t* BufferRows(_RIMAGE* image, int32_t* stride) {
  *stride = static_cast<int32_t>(image->tiles[0][0].bytesPerLine);
  return image->tiles[0][0].data;
}

// The source stretched into the source-type band over the band.
int StretchIntoSourceBand(DisplayToImageState& s, RIPROP rop) {
  // The display rectangle is moved into band coordinates, where the band's lower left pixel is (0,
  // 0). With displayRect.left = 0 and band.left = 200, the clip starts at -200, so every band
  // keeps its place in the one overall mapping.
  const RECT clip = OffsetRect(s.displayRect, -int64_t{s.band.left}, -int64_t{s.band.bottom});
  return RIPStretchBlitInContext(s.rs, s.sourceBand, 0, 0, RectWidth(s.band), RectHeight(s.band),
                                 &clip, s.source, 0, 0, 0, 0, &s.sourceRect, rop);
}

// Expects the band to hold stretched but unconverted pixels already, which DisplayToImageRun puts
// there for the whole target before the first band. Each pixel may pass through here only once,
// because a second pass would convert its colours again; the bands therefore must not overlap.
int DisplayToImageConvertInPlace(DisplayToImageState& s) {
  TileLockGuard guard;
  uint8_t* rows;
  int32_t stride;
  if (!LockBand(s, guard, &rows, &stride)) return 0;
  const uint16_t type = RasterTypeOf(s.destination->type);
  // The destination's own colour type in place: RGB, RGBA or BGRA rows.
  const std::shared_ptr<ColorSystem::DisplayColorConverter> converter =
      ColorSystem::DisplayColorConverter::Create(s.context, s.proof);
  if (!converter) return 0;
  const bool done = converter->ConvertRasterLines(
      rows, type, stride, rows, DisplayTypeFor(s.destination->type), stride,
      static_cast<int32_t>(RectWidth(s.band)), static_cast<int32_t>(RectHeight(s.band)));
  // Unlock is called for its result: a band whose tile can't be released properly counts as
  // failed, even though its rows were converted.
  return done && guard.Unlock() ? 1 : 0;
}

// Scales first, in the source's own colour type, and converts afterwards from the work band
// straight into the locked destination rows. No blit touches the destination, which is why set-up
// allows this only for a plain copy without coverage or opacity.
int DisplayToImageConvertCopy(DisplayToImageState& s) {
  if (StretchIntoSourceBand(s, kIgnoreDestinationCoverage) != 1) return 0;
  TileLockGuard guard;
  uint8_t* rows;
  int32_t stride;
  if (!LockBand(s, guard, &rows, &stride)) return 0;
  int32_t bandStride;
  const uint8_t* bandRows = BufferRows(s.sourceBand, &bandStride);
  const int done = ConvertRowsForDisplayByType(
      s.context, rows, stride, s.destination->type, bandRows, bandStride, s.sourceBand->type,
      static_cast<int32_t>(RectWidth(s.band)), static_cast<int32_t>(RectHeight(s.band)), s.proof);
  return done == 1 && guard.Unlock() ? 1 : 0;
}

// Builds the converted band and its coverage in work images, then lets one final blit apply raster
// operation, masks and opacity together. It serves the cases that are not enlargements and not
// plain copies to a display type.
int DisplayToImageMasked(DisplayToImageState& s) {
  const uint8_t opacity = s.rs->opacity;
  // The intermediate stretches must run at full opacity. Otherwise the opacity would be applied
  // while the work bands are filled and once more in the final blit.
  s.rs->opacity = 255;
  // Puts the caller's opacity back on the early returns too, since the render state may belong to
  // the caller.
  struct RestoreOpacity {
    _RS* rs;
    uint8_t opacity;
    ~RestoreOpacity() { rs->opacity = opacity; }
  } restore{s.rs, opacity};
  const int64_t w = RectWidth(s.band), h = RectHeight(s.band);
  if (StretchIntoSourceBand(s, kIgnoreDestinationCoverage | RIPROP_SRCALPHA) != 1) return 0;
  const RECT clip = OffsetRect(s.displayRect, -int64_t{s.band.left}, -int64_t{s.band.bottom});
  if (s.softMaskBand) {
    // Pixel (0, 0) of the soft mask image lies at the corner of alphaRect in the source, so the
    // source rectangle is moved by that corner. With sourceRect.left = 50 and alphaRect.left = 20,
    // the clip starts at mask column 30.
    const RECT alphaClip = OffsetRect(s.sourceRect, -int64_t{s.source->alphaRect.left},
                                      -int64_t{s.source->alphaRect.bottom});
    if (RIPStretchBlitInContext(s.rs, s.softMaskBand, 0, 0, w, h, &clip, s.source->alpha, 0, 0, 0,
                                0, &alphaClip, kIgnoreDestinationCoverage) != 1) {
      return 0;
    }
  }
  if (s.maskBand) {
    const RECT bandRect{0, static_cast<int32_t>(h - 1), static_cast<int32_t>(w - 1), 0};
    // The mask has its own origin at the corner of maskRect, so the clip and the band's source
    // rectangle are both shifted into mask coordinates.
    const RECT maskClip = OffsetRect(s.sourceRect, -int64_t{s.source->maskRect.left},
                                     -int64_t{s.source->maskRect.bottom});
    const RECT maskSource = OffsetRect(s.bandSource, -int64_t{s.source->maskRect.left},
                                       -int64_t{s.source->maskRect.bottom});
    if (ScaleMask(s.maskBand, &bandRect, &clip, s.source->mask, &maskSource, &maskClip) != 1) {
      return 0;
    }
  }
  int32_t srcStride, dstStride;
  const uint8_t* srcRows = BufferRows(s.sourceBand, &srcStride);
  uint8_t* dstRows = BufferRows(s.rgbBand, &dstStride);
  // Converts just the w x h pixels of this band. The work images have the full band size, and the
  // last band of a row or column may be smaller.
  if (ConvertRowsForDisplayByType(s.context, dstRows, dstStride, R_IMG_RGB24, srcRows, srcStride,
                                  s.sourceBand->type, static_cast<int32_t>(w),
                                  static_cast<int32_t>(h), s.proof) != 1) {
    return 0;
  }
  // The final blit needs the real opacity, so it is restored here and not left to the guard at the
  // end of the function.
  s.rs->opacity = opacity;
  int result;
  // When sizes differ, the source's masks no longer match the band pixel for pixel, so the scaled
  // copies are attached. At equal sizes the source's own masks fit after a shift and are lent
  // without a copy.
  if (s.stretch) {
    if (s.softMaskBand) {
      s.rgbBand->alpha = s.softMaskBand;
      s.rgbBand->alphaRect = RECT{0, std::min(s.rgbBand->height, s.softMaskBand->height) - 1,
                                  std::min(s.rgbBand->width, s.softMaskBand->width) - 1, 0};
    }
    if (s.maskBand) {
      s.rgbBand->mask = s.maskBand;
      s.rgbBand->maskRect = RECT{0, static_cast<int32_t>(h - 1), static_cast<int32_t>(w - 1), 0};
    }
    result = BlitImageInContext(s.rs, s.destination, s.band.left, s.band.bottom, w, h, s.rgbBand, 0,
                                0, s.rop);
    // The band image is used again for the next band, and its masks are separate work images with
    // their own release in the clean-up.
    LentCoverage::Detach(s.rgbBand);
  } else {
    LentCoverage lent(s.rgbBand, s.source, s.bandSource.left, s.bandSource.bottom);
    result = BlitImageInContext(s.rs, s.destination, s.band.left, s.band.bottom, w, h, s.rgbBand, 0,
                                0, s.rop);
  }
  return result;
}

// Converts the few source pixels under the band first and enlarges the converted result straight
// into the destination. Masks, opacity and the raster operation are left to that one stretch blit.
int DisplayToImageEnlarge(DisplayToImageState& s) {
  RECT area = s.bandSource;
  // One more source pixel on each side gives the stretch its neighbours at the band's edge; the
  // intersections then keep the area inside the source rectangle and the image.
  if (RIPInflateRRect(&area, 1, 1) != 1 || RIPIntersectRRect(&area, &area, &s.sourceRect) != 1) {
    return 0;
  }
  area = IntersectRects(area, ImageBounds(s.source));
  if (IsEmptyRect(area)) return 0;
  // The band holds the converted pixels of `area`, placed from its corner.
  const RECT inBand = IntersectRects(
      area, OffsetRect(ImageBounds(s.rgbBand), s.bandSource.left, s.bandSource.bottom));
  const bool converted = ForEachTilePiece(
      s.source, inBand, PieceLock(R_TILELOCK_READ), [&](WVMTileRef* tile, const RECT& part) {
        int32_t bandStride;
        uint8_t* bandRows = BufferRows(s.rgbBand, &bandStride);
        // Three bytes per RGB24 pixel, counted from the corner of bandSource. With that corner at
        // (40, 10), source pixel (42, 13) goes to row 3, byte 6.
        uint8_t* to = bandRows + (int64_t{part.bottom} - s.bandSource.bottom) * bandStride +
                      (int64_t{part.left} - s.bandSource.left) * 3;
        const uint8_t* from =
            TilePixelAddress(tile, part.left, part.bottom, BitsPerPixel(s.source), nullptr);
        return ConvertRowsForDisplayByType(s.context, to, bandStride, R_IMG_RGB24, from,
                                           static_cast<int32_t>(tile->bytesPerLine), s.source->type,
                                           static_cast<int32_t>(RectWidth(part)),
                                           static_cast<int32_t>(RectHeight(part)), s.proof) == 1;
      });
  if (!converted) return 0;
  // Lent after the conversion and for this blit alone; the destructor detaches the source's masks
  // before the next band reuses the image.
  LentCoverage lent(s.rgbBand, s.source, s.bandSource.left, s.bandSource.bottom);
  const RECT sourceClip =
      OffsetRect(s.sourceRect, -int64_t{s.bandSource.left}, -int64_t{s.bandSource.bottom});
  return RIPStretchBlitInContext(s.rs, s.destination, s.band.left, s.band.bottom, RectWidth(s.band),
                                 RectHeight(s.band), &s.displayRect, s.rgbBand, 0, 0, 0, 0,
                                 &sourceClip, s.rop);
}

bool HasCoverage(const _RIMAGE* image) { return image->alpha || image->mask; }

// Returns 0 as soon as a work image can't be made and leaves those already made in the state. The
// caller must run DisplayToImageCleanUp in that case too.
int DisplayToImageSetUp(DisplayToImageState& s) {
  const int64_t targetWidth = RectWidth(s.target), targetHeight = RectHeight(s.target);
  if (targetWidth < 1 || targetHeight < 1) return 0;
  if (OneBufferImage(s.destination)) {
    // Row length rounded up to a multiple of 4 bytes. An RGB24 target 1000 pixels wide has 3000
    // bytes per row, so 65536 / 3000 gives bands of 21 rows; rows longer than 65536 bytes give 0,
    // which is raised to 1.
    const int64_t rowBytes = ((BitsPerPixel(s.destination) + 7) / 8 * targetWidth + 3) & ~3;
    s.bandWidth = static_cast<int32_t>(targetWidth);
    s.bandHeight = static_cast<int32_t>(std::max<int64_t>(
        1, std::min<int64_t>(targetHeight, 0x10000 / std::max<int64_t>(rowBytes, 1))));
  } else {
    // The run hands out pieces that each lie within one tile, so a work image of one tile's size,
    // or of the target's if that is smaller, holds any of them.
    s.bandWidth = static_cast<int32_t>(std::min<int64_t>(targetWidth, s.destination->tileWidth));
    s.bandHeight = static_cast<int32_t>(std::min<int64_t>(targetHeight, s.destination->tileHeight));
  }
  s.stretch = RectWidth(s.sourceRect) != RectWidth(s.displayRect) ||
              RectHeight(s.sourceRect) != RectHeight(s.displayRect);
  const uint32_t bandType = s.source->type;
  // Compares areas, not single sides: 100 x 100 source pixels shown at 200 x 25 are 10000 against
  // 5000, so this counts as a reduction although the width grows. The test comes before the one
  // for plain copies, so enlargements take this path with or without masks.
  if (RectArea(s.mappedSource) < RectArea(s.target)) {
    s.strategy = DisplayToImageEnlarge;
    // The source pixels that one band can cover, but no more than the whole mapped source. The 4
    // extra columns and rows below leave room for the margin pixel and for rounding in the
    // mapping.
    const int64_t w = std::min<int64_t>(
        RectWidth(s.mappedSource), LogToDevLength(s.rs->mapKindX, s.rs->devPerLogX, s.bandWidth));
    const int64_t h = std::min<int64_t>(
        RectHeight(s.mappedSource), LogToDevLength(s.rs->mapKindY, s.rs->devPerLogY, s.bandHeight));
    s.rgbBand = WorkImage(R_IMG_RGB24, w + 4, h + 4);
    return s.rgbBand ? 1 : 0;
  }
  // Plain means that the destination pixels are simply replaced. The two direct strategies write
  // converted rows without a blit, so a mask, an opacity below 255, another raster operation or
  // any extra flag would be lost in them.
  const bool plain = !HasCoverage(s.source) && !HasCoverage(s.destination) &&
                     s.rs->opacity == 255 && (s.rop & RIPROP_CODEMASK) == RIPROP_COPY &&
                     (s.rop & ~RIPROP_CODEMASK) == 0;
  if (plain && IsDisplayDestination(s.destination->type)) {
    // An RGB24 source needs no work image: it can be stretched into the destination first and
    // converted there.
    if (s.source->type == R_IMG_RGB24) {
      s.strategy = DisplayToImageConvertInPlace;
      return 1;
    }
    s.strategy = DisplayToImageConvertCopy;
    s.sourceBand = WorkImage(bandType, s.bandWidth, s.bandHeight);
    return s.sourceBand ? 1 : 0;
  }
  s.strategy = DisplayToImageMasked;
  s.rgbBand = WorkImage(R_IMG_RGB24, s.bandWidth, s.bandHeight);
  if (!s.rgbBand) return 0;
  // Scaled masks are needed just for a changed size; otherwise DisplayToImageMasked lends the
  // source's own.
  if (s.stretch && s.source->alpha) {
    s.softMaskBand = WorkImage(R_IMG_SOFTMASK, s.bandWidth, s.bandHeight);
    if (!s.softMaskBand) return 0;
  }
  if (s.stretch && s.source->mask) {
    s.maskBand = RIPCreateMask(s.bandWidth, s.bandHeight);
    if (!s.maskBand) return 0;
  }
  s.sourceBand = WorkImage(bandType, s.bandWidth, s.bandHeight);
  return s.sourceBand ? 1 : 0;
}

// Sets band and bandSource together, since the strategies read both. Any non-zero result of a
// strategy, such as a blit's own code, becomes 1.
int RunBand(DisplayToImageState& s, const RECT& band) {
  s.band = band;
  if (RIPLogRectToRationalDevRect(&s.bandSource, nullptr, s.rs, &band) != 1) return 0;
  return s.strategy(s) != 0 ? 1 : 0;
}

int DisplayToImageRun(DisplayToImageState& s) {
  // The in-place strategy gets its pixels here in a single stretch over the whole target. If a
  // later band fails, the destination is left partly converted.
  if (s.strategy == DisplayToImageConvertInPlace &&
      RIPStretchBlitInContext(s.rs, s.destination, s.target.left, s.target.bottom,
                              RectWidth(s.target), RectHeight(s.target), &s.displayRect, s.source,
                              0, 0, 0, 0, &s.sourceRect, kIgnoreDestinationCoverage) != 1) {
    return 0;
  }
  if (!OneBufferImage(s.destination)) {
    return ForEachTilePiece(s.destination, s.target,
                            [&](WVMTileRef*, const RECT& piece) { return RunBand(s, piece) == 1; })
               ? 1
               : 0;
  }
  // The counters are 64-bit so that adding a band near the top of the int32 range can't overflow.
  // Rows 0 to 49 with a band height of 21 give the bands 0-20, 21-41 and 42-49; the width is the
  // whole target, so the inner loop runs once.
  for (int64_t y = s.target.bottom; y <= s.target.top; y += s.bandHeight) {
    for (int64_t x = s.target.left; x <= s.target.right; x += s.bandWidth) {
      const RECT band{static_cast<int32_t>(x),
                      static_cast<int32_t>(std::min<int64_t>(y + s.bandHeight - 1, s.target.top)),
                      static_cast<int32_t>(std::min<int64_t>(x + s.bandWidth - 1, s.target.right)),
                      static_cast<int32_t>(y)};
      if (RunBand(s, band) != 1) return 0;
    }
  }
  return 1;
}

// Works after a partial set-up as well, since bands that were not made are null. Borrowed masks
// are detached first so that no image is destroyed while it still points at coverage it doesn't
// own.
void DisplayToImageCleanUp(DisplayToImageState& s) {
  LentCoverage::Detach(s.rgbBand);
  LentCoverage::Detach(s.sourceBand);
  if (s.rgbBand) RIPDestroyImage(s.rgbBand);
  if (s.sourceBand) RIPDestroyImage(s.sourceBand);
  if (s.softMaskBand) RIPDestroyImage(s.softMaskBand);
  if (s.maskBand) RIPDestroyMask(s.maskBand);
  s.rgbBand = s.sourceBand = s.softMaskBand = nullptr;
  s.maskBand = nullptr;
}

bool ProperRect(const RECT* r) { return r && r->right >= r->left && r->bottom <= r->top; }

// Source types that go through the display converter. One-bit, spot and other types are drawn by
// the plain blit without it.
bool ConvertingSource(uint32_t type) {
  switch (type) {
    case R_IMG_RGB24:
    case R_IMG_CMYK32:
    case R_IMG_GRAY8:
    case R_IMG_LAB24:
    case R_IMG_RGB48:
    case R_IMG_GRAY16:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: return true;
    default: return false;
  }
}

int PlainBlit(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong width, RIPLong height,
              const RECT* displayRect, _RIMAGE* source, const RECT* sourceRect, RIPROP rop) {
  return RIPStretchBlitInContext(rs, destination, x, y, width, height, displayRect, source, 0, 0, 0,
                                 0, sourceRect, rop);
}

// The plain blit through a copy of the source's palette converted for the
// screen; the source's own palette is back in place afterwards.
int PalettedBlit(_RS* rs, const ColorSystem::ColorContext& context,
                 const ColorSystem::ProofColorSettings* proof, _RIMAGE* destination, RIPLong x,
                 RIPLong y, RIPLong width, RIPLong height, const RECT* displayRect, _RIMAGE* source,
                 const RECT* sourceRect, RIPROP rop) {
  __RPALETTE* own = source->palette;
  __RPALETTE* copy = RIPDuplicatePalette(own);
  if (!copy) return 0;
  struct FreePalette {
    __RPALETTE* pal;
    ~FreePalette() { RIPDestroyPalette(pal); }
  } release{copy};
  const int count = RIPGetPaletteSize(copy);
  // These palettes don't hold RGB entries that could be converted as a pixel row, so the call
  // fails before anything is drawn.
  if (RIPGetPaletteType(copy) == R_PAL_CMYK || RIPGetPaletteType(copy) == R_PAL_COLORSPEC) {
    return 0;
  }
  auto* entries = reinterpret_cast<uint8_t*>(PaletteRGBEntries(copy));
  // The palette is treated as an image one row high with 3 bytes per colour: 256 entries make a
  // row of 256 pixels and 768 bytes, converted in place.
  if (!ConvertRGBRowsForDisplay(context, kRasterRGB, count, 1, entries, count * 3, entries,
                                count * 3, proof)) {
    return 0;
  }
  // Must follow the conversion, so that no lookup made from the old colours is used with the new
  // ones.
  RIPResetPalLookup(copy);
  // The source image itself is changed during the blit, so nothing else should use its palette
  // until the original pointer is back. The copy is freed on return, after that.
  source->palette = copy;
  const int result =
      PlainBlit(rs, destination, x, y, width, height, displayRect, source, sourceRect, rop);
  source->palette = own;
  return result;
}

// The part of an image that can take or give pixels: within its bounds, its clip rectangle and the
// rectangles of whatever masks it has.
RECT CoverageArea(const _RIMAGE* image) {
  RECT area = IntersectRects(ImageBounds(image), image->clipRect);
  if (image->alpha) area = IntersectRects(area, image->alphaRect);
  if (image->mask) area = IntersectRects(area, image->maskRect);
  return area;
}

}  // namespace

int RIPDisplayToImage(_RS* rs, _RDISPLAY* display, _RIMAGE* destination, RIPLong x, RIPLong y,
                      RIPLong width, RIPLong height, const RECT* displayRect, _RIMAGE* source,
                      const RECT* sourceRect, RIPROP rop) {
  if (!destination || !source) return 0;
  // Declared ahead of the saved mapping, so it is destroyed after it and a temporary render state
  // outlives everything that refers to it.
  RenderStatePtr temporary;
  if (!rs) {
    temporary.reset(RIPCreateRS(ColorSystem::ColorContext::GetActiveColorContext(),
                                ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr)
                                    .GetSafeActiveProofSettings()));
    if (!temporary) return 0;
    rs = temporary.get();
  }
  if (!ProperRect(sourceRect) || !ProperRect(displayRect)) return 0;
  const ColorSystem::ColorContext& context = rs->colorContext.Resolve();
  const ColorSystem::ProofColorSettings* proof = rs->proofSettings;
  // Comes before the test for a display, so a paletted source gets its colours converted even when
  // display is null.
  if (source->palette) {
    return PalettedBlit(rs, context, proof, destination, x, y, width, height, displayRect, source,
                        sourceRect, rop);
  }
  if (!display || !ConvertingSource(source->type)) {
    return PlainBlit(rs, destination, x, y, width, height, displayRect, source, sourceRect, rop);
  }

  // Has to be made before the mapping calls below, which overwrite the mapping that a caller's
  // render state came with.
  SavedMapping saved(rs);
  // Ties displayRect to sourceRect. With a display rectangle 200 wide at 0 and a source rectangle
  // 100 wide at 50, destination column 20 maps to source column 50 + 20 / 2 = 60.
  if (RIPSetMapMode(rs, RectWidth(*displayRect), RectHeight(*displayRect), RectWidth(*sourceRect),
                    RectHeight(*sourceRect)) != 1) {
    return 0;
  }
  const POINT logOrigin{displayRect->left, displayRect->bottom};
  const POINT devOrigin{sourceRect->left, sourceRect->bottom};
  POINT old;
  RIPSetLogOriginPoint(&old, rs, &logOrigin);
  RIPSetDevOriginPoint(&old, rs, &devOrigin);

  // Only the display rectangle receives pixels: the blits clip to it.
  RECT target = IntersectRects(SaturatedRectFromSize(x, y, width, height),
                               IntersectRects(CoverageArea(destination), *displayRect));
  const RECT sourceArea = CoverageArea(source);
  // Nothing visible counts as success, not as failure.
  if (IsEmptyRect(target) || IsEmptyRect(sourceArea)) return 1;
  RECT mappedArea;
  // Takes the usable source area back into destination pixels, so that the target shrinks to what
  // the source can fill.
  if (DevRectToRationalLogRect(&mappedArea, nullptr, rs, &sourceArea) != 1) return 0;
  target = IntersectRects(target, mappedArea);
  if (IsEmptyRect(target)) return 1;

  DisplayToImageState state;
  state.display = display;
  state.rs = rs;
  state.rop = rop;
  state.source = source;
  state.destination = destination;
  state.target = target;
  state.sourceRect = *sourceRect;
  state.displayRect = *displayRect;
  state.context = context;
  state.proof = proof;
  // The strategies read source pixels by this mapping, so a rectangle that is empty or reaches
  // outside the image after rounding is refused.
  if (RIPLogRectToRationalDevRect(&state.mappedSource, nullptr, rs, &target) != 1 ||
      IsEmptyRect(state.mappedSource) || !RectContains(ImageBounds(source), state.mappedSource)) {
    return 0;
  }
  int result = DisplayToImageSetUp(state);
  if (result == 1) result = DisplayToImageRun(state);
  // Runs whatever the result, since a failed set-up or run still leaves work images behind.
  DisplayToImageCleanUp(state);
  return result;
}
