/*
 * Draws the visible part of an image on a Skia canvas or a GDI device context as a grid of bands
 * whose size follows from a memory budget. DisplayImageBands first obtains a DisplayBandContext,
 * whose set-up picks the band size, makes the intermediate images and the DIB colour table, and
 * chooses a drawing callback. It then walks the visible rectangle, describes one band at a time in
 * a BandParameters and passes it to that callback. A callback renders source pixels into the band
 * images, converts their colours where needed and draws the result. The band images are reused
 * from band to band, so what a band leaves in them must be overwritten or cleared by the next.
 */
#include "interop/display/display_bands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/palette/palette_internal.h"
#include "core/tiles/tile_grid.h"
#include "interop/display/display_rows.h"
#include "platform/skia/skia.h"
#include "platform/znd2d/skia_utility.h"
#include "platform/znd2d/znd2d.h"
#include "qmkrip/blit.h"
#include "qmkrip/convert.h"
#include "qmkrip/coords.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/palette.h"
#include "qmkrip/regions.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

using ColorSystem::ColorContext;
using ColorSystem::ProofColorSettings;

namespace {

// The lowest budget that is tried. CreateDisplayBandContext halves its budget after a failed
// set-up but not below this value, and gives up when an attempt at this value fails too.
constexpr uint32_t kMinBudget = 0x10000;
constexpr RIPROP kCopyWithCoverage = RIPROP_USESOFTMASK;
constexpr RIPROP kCopyIgnoringTarget = RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK;

// The render state is optional here: without one the active colour context is used, and ProofOf
// likewise answers with no proof settings.
const ColorContext& ContextOf(const _RS* rs) {
  return rs ? rs->colorContext.Resolve() : ColorContext::GetActiveColorContext();
}
const ProofColorSettings* ProofOf(const _RS* rs) { return rs ? rs->proofSettings : nullptr; }

bool OneBitImage(const _RIMAGE* image) {
  return image->type == R_IMG_BW1 || (image->type == R_IMG_PALETTED && image->bitsPerPlane == 1);
}
bool FourBitPaletted(const _RIMAGE* image) {
  return image->type == R_IMG_PALETTED && image->bitsPerPlane == 4;
}

// The pixel type that colours are converted to before drawing. Deeper types come down to 8 bits
// per channel. A result of 0 means there is no such type, which makes SetUpBands refuse the image;
// R_IMG_BW1 also gets 0, but it goes through SetUpOneBitBands, which does not look at the working
// type.
uint32_t WorkingTypeOf(const _RIMAGE* image, const _RDISPLAY* display) {
  switch (image->type) {
    case R_IMG_RGB24:
    case R_IMG_CMYK32:
    case R_IMG_LAB24:
    case R_IMG_RGB48:
    case R_IMG_CMYK64: return R_IMG_RGB24;
    case R_IMG_GRAY8:
    case R_IMG_GRAY16:
      // Gray stays at one byte per pixel when a palette or a gray palette mode has to reach the
      // screen through the colour table. Plain gray is converted to RGB pixels instead.
      return image->palette || display->grayPaletteMode != 0 ? R_IMG_GRAY8 : R_IMG_RGB24;
    case R_IMG_PALETTED: return R_IMG_PALETTED;
    case R_IMG_RGBA32: return R_IMG_RGBA32;
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: return R_IMG_GRAY8;
    case R_IMG_BGRA32: return R_IMG_BGRA32;
    default: return 0;
  }
}

bool ValidColour(const CLR_COLORSPEC& c) { return c.GetType() != CLR_COLORSPEC::kTypeNone; }
bool BothCheckerColoursValid(const _RDISPLAY* d) {
  return ValidColour(d->checkerColor1) && ValidColour(d->checkerColor2);
}

// Reads the first tile alone, so it suits images whose pixels all lie in that tile. Row 0 of the
// returned bits is the bottom row of the band.
uint8_t* BandBits(const _RIMAGE* image, int32_t* stride) {
  if (stride) *stride = static_cast<int32_t>(image->tiles[0][0].bytesPerLine);
  return image->tiles[0][0].data;
}

// The bits of one band pixel: 8 for paletted images of more than one bit.
int BandBitsOf(const _RIMAGE* image) {
  const int bits = BitsPerPixel(image);
  return image->type == R_IMG_PALETTED && bits > 1 ? 8 : bits;
}

// The depth written into the DIB header. It goes by the type of the display band, which can differ
// from the depth of the source: a 48-bit source is shown through a 24-bit band.
int BitsOfDisplayType(const _RIMAGE* band) {
  switch (band->type) {
    case R_IMG_RGB24: return 24;
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: return 32;
    default: return BitsPerPixel(band);
  }
}

// Bands have the source's resolution and a duplicate of its palette.
_RIMAGE* CreateBandImage(const _RIMAGE* like, uint32_t type, int64_t width, int64_t height) {
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  // The palette goes along only when both sides use one: a GRAY16 source with a palette gives it
  // to its GRAY8 band, while an RGB band made from the same source gets none.
  const bool withPalette =
      like->palette && (type == R_IMG_PALETTED || type == R_IMG_GRAY8) &&
      (like->type == R_IMG_PALETTED || like->type == R_IMG_GRAY8 || like->type == R_IMG_GRAY16);
  __RPALETTE* duplicate = nullptr;
  if (withPalette) {
    // From here on the duplicate must end up either in the band or in RIPDestroyPalette, whichever
    // way the function is left.
    duplicate = RIPDuplicatePalette(like->palette);
    if (!duplicate) return nullptr;
  }
  _RIMAGE* band;
  if (type == R_IMG_PALETTED) {
    if (!duplicate) return nullptr;
    // A one-bit source keeps one-bit bands, and other depths get one byte per index. A four-bit
    // source therefore cannot be copied row by row into its band and is unpacked first.
    band = RIPCreatePalettedImageEx2(duplicate, static_cast<RIPLong>(width),
                                     static_cast<RIPLong>(height), like->bitsPerPlane == 1 ? 1 : 8,
                                     1, like->xPelsPerKM, like->yPelsPerKM, 2, nullptr, nullptr);
  } else {
    band = RIPCreateImageEx2(type, static_cast<RIPLong>(width), static_cast<RIPLong>(height),
                             like->xPelsPerKM, like->yPelsPerKM, 2, nullptr, nullptr);
    if (band && duplicate) {
      // The new image may have come with a palette of its own. It is released before the pointer
      // is replaced, unless the flag says that it belongs to someone else.
      if (band->palette && !(band->flags & RIMAGE_FLAG_PALETTE_NOT_OWNED)) {
        RIPDestroyPalette(band->palette);
      }
      band->palette = duplicate;
    }
  }
  if (!band) {
    if (duplicate) RIPDestroyPalette(duplicate);
    return nullptr;
  }
  // The band becomes the owner of the duplicate, as no other pointer to it is kept here.
  if (duplicate) band->flags &= ~RIMAGE_FLAG_PALETTE_NOT_OWNED;
  return band;
}

// Clearing the caller's pointer makes repeated calls harmless. CreateDisplayBandContext depends on
// this, because it can call FreeBandImages after a failed attempt and again on its way out.
void DestroyBandImage(_RIMAGE*& image) {
  if (image) RIPDestroyImage(image);
  image = nullptr;
}

// A palette's entries as B, G, R, 0 quads; false for palettes of CMYK
// entries or colour values.
bool PaletteQuads(const __RPALETTE* palette, int count, RGBQUAD* quads) {
  if (palette->palType == R_PAL_CMYK || palette->palType == R_PAL_COLORSPEC) return false;
  const RGBDATA* entries = PaletteRGBEntries(palette);
  // A palette shorter than the count fills just the first entries and leaves the rest of the quads
  // as they were.
  const int n = std::min<int>(count, palette->count);
  for (int i = 0; i < n; ++i) quads[i] = RGBQUAD{entries[i].blue, entries[i].green, entries[i].red, 0};
  return true;
}

// Fills the table for the band's type and returns 1, or 0 on failure. Types whose pixels carry
// their own colours return 1 with the table untouched. Palette entries are converted for the
// display inside the table itself, so the band's palette keeps its original colours.
int BuildBandColorTable(const ColorContext& context, const _RDISPLAY* display, const _RIMAGE* band,
                        RGBQUAD* table, int count, const ProofColorSettings* proof) {
  auto converted = [&](int n) {
    return ConvertPaletteForDisplay(context, n, reinterpret_cast<uint8_t*>(table), proof) == 1;
  };
  switch (band->type) {
    case R_IMG_BW1:
      table[0] = RGBQUAD{0, 0, 0, 0};
      table[1] = RGBQUAD{255, 255, 255, 0};
      return 1;
    case R_IMG_PALETTED:
      if (!band->palette || !PaletteQuads(band->palette, count, table)) return 0;
      return converted(std::min<int>(count, band->palette->count)) ? 1 : 0;
    case R_IMG_GRAY8:
    case R_IMG_GRAY16:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: break;
    default: return 1;
  }
  if (band->palette) {
    if (!PaletteQuads(band->palette, count, table)) return 0;
    return converted(std::min<int>(count, band->palette->count)) ? 1 : 0;
  }
  // RGBQUAD starts with blue, then green, then red. Mode 1 thus runs from black to blue and mode 3
  // from black to red, while mode 4 runs from cyan (255, 255, 0) at index 0 to white at index 255.
  const uint32_t mode = display->grayPaletteMode;
  for (int i = 0; i < 256 && i < count; ++i) {
    const uint8_t v = static_cast<uint8_t>(i);
    RGBQUAD& q = table[i];
    switch (mode) {
      case 1: q = RGBQUAD{v, 0, 0, 0}; break;
      case 2: q = RGBQUAD{0, v, 0, 0}; break;
      case 3: q = RGBQUAD{0, 0, v, 0}; break;
      case 4: q = RGBQUAD{255, 255, v, 0}; break;
      case 5: q = RGBQUAD{255, v, 255, 0}; break;
      case 6: q = RGBQUAD{v, 255, 255, 0}; break;
      case 7:
      case 8: {
        // These two modes hold the first Lab component at 255 and one of the others at 128, and
        // let the index drive the remaining one. The result is already converted through the
        // colour context.
        const CLR_COLORSPEC lab = mode == 7 ? CLR_COLORSPEC::MakeLAB255(255, v, 128)
                                            : CLR_COLORSPEC::MakeLAB255(255, 128, v);
        CLR_COLORSPEC rgb;
        if (!WClrConvert::ConvertColorSpec(rgb, CLR_COLORSPEC::kTypeRGB, lab, context)) return 0;
        q = RGBQUAD{rgb.GetBlue(), rgb.GetGreen(), rgb.GetRed(), 0};
        break;
      }
      default: q = RGBQUAD{v, v, v, 0}; break;
    }
  }
  // The neutral ramp is the one that still needs display conversion. Modes 1 to 8 are complete
  // when the loop ends and would change colour if they were converted again.
  return mode == 0 || mode > 8 ? (converted(std::min(count, 256)) ? 1 : 0) : 1;
}

// The header and colour table of the display band (or, for one-bit
// sources, of `tableBand`).
int BuildBitmapInfo(const _RS* rs, DisplayBandContext* ctx, const _RIMAGE* tableBand) {
  // The header always describes the display band, but the colours come from the table band. For
  // one-bit sources these differ: the display band is a bare R_IMG_BW1 header, and the palette
  // hangs on the source band.
  const _RIMAGE* band = ctx->displayBand;
  const int bits = BitsOfDisplayType(band);
  int n;
  if (band->type == R_IMG_RGB24) {
    n = 0;
  } else if (band->type == R_IMG_PALETTED) {
    n = band->palette ? band->palette->count : 0;
  } else {
    // The remainder keeps the shift below the width of an int: 8 bits give 256 entries and 1 bit
    // gives 2, while 32 bits become a shift by 0 and give 1 entry.
    n = 1 << (bits % 32);
  }
  if (tableBand->type == R_IMG_PALETTED && tableBand->palette) n = tableBand->palette->count;
  if (OneBitImage(tableBand)) n = 2;
  n = std::clamp(n, 0, 256);
  // Room for at least one quad is allocated even when the count is 0, as for RGB24, because
  // BITMAPINFO itself declares one colour entry.
  auto* info = static_cast<BITMAPINFO*>(
      RipCalloc(1, sizeof(BITMAPINFOHEADER) + static_cast<size_t>(std::max(n, 1)) * 4));
  if (!info) return 0;
  int32_t stride;
  BandBits(band, &stride);
  // A positive height declares a bottom-up DIB, which matches the row order of the band images.
  // The image size uses the band's real stride rather than a computed one.
  const BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER),
                                band->width,
                                band->height,
                                1,
                                static_cast<WORD>(bits),
                                BI_RGB,
                                static_cast<DWORD>(int64_t{stride} * band->height),
                                0,
                                0,
                                static_cast<DWORD>(n),
                                static_cast<DWORD>(n)};
  std::memcpy(info, &header, sizeof header);
  ctx->bitmapInfo = info;
  auto* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(info) + sizeof header);
  if (n > 0 &&
      BuildBandColorTable(ContextOf(rs), ctx->display, tableBand, table, n, ProofOf(rs)) != 1) {
    // The pointer is cleared along with the release because the failed set-up is followed by
    // FreeBandImages, which frees bitmapInfo again.
    std::free(info);
    ctx->bitmapInfo = nullptr;
    return 0;
  }
  return 1;
}

int BitmapInfoBits(const DisplayBandContext* ctx) {
  BITMAPINFOHEADER header;
  std::memcpy(&header, ctx->bitmapInfo, sizeof header);
  return header.biBitCount;
}

// Accepts a context in any state of set-up, since fields not yet made are null. The display band
// goes first because it may be no more than a header over the pixels of the working or source
// band, and should not outlive them.
void FreeBandImages(DisplayBandContext* ctx) {
  std::free(ctx->bitmapInfo);
  ctx->bitmapInfo = nullptr;
  DestroyBandImage(ctx->displayBand);
  DestroyBandImage(ctx->workingBand);
  DestroyBandImage(ctx->sourceBand);
  DestroyBandImage(ctx->unpackImage);
}

// A header of the display type over the working band's pixels.
_RIMAGE* DisplayHeaderOver(const _RIMAGE* image, uint32_t type, const _RIMAGE* over) {
  // No pixels are copied: the header points into the other image, so whatever is later written to
  // that image shows up in the display band at once. The other image has to stay alive as long as
  // the header does.
  unsigned char* bits = BandBits(over, nullptr);
  _RIMAGE* header;
  if (type == R_IMG_PALETTED) {
    header = RIPCreatePalettedImageHeader(image->palette, over->width, over->height, 8, 1,
                                          image->xPelsPerKM, image->yPelsPerKM, bits);
  } else {
    header = RIPCreateImageHeader(type, over->width, over->height, image->xPelsPerKM,
                                  image->yPelsPerKM, bits);
  }
  return header;
}

// A gray display band shows the source's own palette, which it does not own.
void LendPalette(_RIMAGE* band, const _RIMAGE* image) {
  if (band->type != R_IMG_GRAY8 || !image->palette) return;
  // A palette that the band owns is released before the pointer is overwritten, as nothing else
  // would free it.
  if (band->palette && !(band->flags & RIMAGE_FLAG_PALETTE_NOT_OWNED)) {
    RIPDestroyPalette(band->palette);
  }
  band->palette = image->palette;
  // The palette still belongs to the source image. The flag records this, so that the band is not
  // taken for its owner.
  band->flags |= RIMAGE_FLAG_PALETTE_NOT_OWNED;
}

// Declared ahead because the set-up functions store these as callbacks before their definitions
// appear.
int DrawReducedBand(_RS* rs, DisplayBandContext* ctx, const BandParameters& band);
int DrawMaskedBandOverDevice(_RS* rs, DisplayBandContext* ctx, const BandParameters& band);
int DrawEnlargedBand(_RS* rs, DisplayBandContext* ctx, const BandParameters& band);
int DrawOneBitBand(_RS* rs, DisplayBandContext* ctx, const BandParameters& band);

// A limit of 0 switches the refusal off. With a limit set, larger budgets count as failed set-ups,
// which sends CreateDisplayBandContext through its halving path without a real shortage of memory.
bool RefusedBudget(uint32_t budget) {
  const uint32_t above = DisplayBandTuningForTests().refuseAbove;
  return above != 0 && budget > above;
}

// Makes the images for all sources that are not one-bit and picks the callback. A return of 0 can
// leave some images made; the caller releases them with FreeBandImages.
int SetUpBands(const _RS* rs, DisplayBandContext* ctx, _RIMAGE* image) {
  if (ctx->workingType == 0) return 0;
  if (FourBitPaletted(image)) {
    // Unpacking needs the source rectangle under each band, so bands are mapped even when the
    // image is not enlarged. The unpack image has the size of the source band and holds one index
    // per byte.
    ctx->mapBands = 1;
    ctx->unpackImage =
        CreateBandImage(image, R_IMG_PALETTED, ctx->sourceBandWidth, ctx->sourceBandHeight);
    if (!ctx->unpackImage) return 0;
  }
  // Equal widths count as reducing, so a 1:1 display takes this path. BandImageBytes applies the
  // same comparison the other way round; the two must agree, or the estimate would describe other
  // images than the ones made here.
  const bool reducing = ctx->bandWidth <= ctx->sourceBandWidth;
  int32_t w = ctx->bandWidth, h = ctx->bandHeight;
  if (reducing) {
    // With two valid checker colours a mask can be resolved inside the band over a checkerboard.
    // Without them the covered pixels have to be blended with what the device already shows.
    ctx->callback =
        BothCheckerColoursValid(ctx->display) ? DrawReducedBand : DrawMaskedBandOverDevice;
  } else {
    // When enlarging, the source and working bands hold unscaled source pixels and the stretch
    // comes last, into the display band. Tinting and colour conversion then run on the smaller
    // number of pixels.
    ctx->callback = DrawEnlargedBand;
    ctx->mapBands = 1;
    w = ctx->sourceBandWidth, h = ctx->sourceBandHeight;
  }
  ctx->sourceBand = CreateBandImage(image, image->type, w, h);
  if (!ctx->sourceBand) return 0;
  ctx->workingBand = CreateBandImage(image, ctx->workingType, w, h);
  if (!ctx->workingBand) return 0;
  if (reducing) {
    // When reducing, the source is already scaled to band size on its way into the source band, so
    // the display band can share the working band's memory instead of being a further copy.
    ctx->displayBand = DisplayHeaderOver(image, ctx->displayType, ctx->workingBand);
  } else if (ctx->displayType == R_IMG_PALETTED) {
    ctx->displayBand = RIPCreatePalettedImageEx2(image->palette, ctx->bandWidth, ctx->bandHeight,
                                                 8, 1, image->xPelsPerKM, image->yPelsPerKM, 2,
                                                 nullptr, nullptr);
  } else {
    ctx->displayBand = RIPCreateImageEx2(ctx->displayType, ctx->bandWidth, ctx->bandHeight,
                                         image->xPelsPerKM, image->yPelsPerKM, 2, nullptr, nullptr);
  }
  if (!ctx->displayBand) return 0;
  LendPalette(ctx->displayBand, image);
  return BuildBitmapInfo(rs, ctx, ctx->displayBand);
}

// One-bit sources need neither a working band nor pixel conversion: their colours come from the
// two entries of the colour table, which is built from the source band because that is the image
// with the palette.
int SetUpOneBitBands(const _RS* rs, DisplayBandContext* ctx, _RIMAGE* image) {
  ctx->callback = DrawOneBitBand;
  ctx->sourceBand = CreateBandImage(image, image->type, ctx->bandWidth, ctx->bandHeight);
  if (!ctx->sourceBand) return 0;
  ctx->displayBand = DisplayHeaderOver(image, R_IMG_BW1, ctx->sourceBand);
  if (!ctx->displayBand) return 0;
  return BuildBitmapInfo(rs, ctx, ctx->sourceBand);
}

bool SourceBandSize(const _RS* rs, DisplayBandContext* ctx) {
  // With equal extents and just the y axis reversed, one device pixel is one source pixel, so the
  // band size is taken over without mapping or margin.
  if (rs->devExtX == rs->logExtX && rs->devExtY == -rs->logExtY) {
    ctx->sourceBandWidth = ctx->bandWidth;
    ctx->sourceBandHeight = ctx->bandHeight;
    return true;
  }
  const RECT band{0, 0, ctx->bandWidth - 1, ctx->bandHeight - 1};
  RECT mapped;
  if (RIPLogRectToRationalDevRect(&mapped, nullptr, rs, &band) != 1) return false;
  // The size is measured for a band at the origin, and bands elsewhere can round differently. Two
  // extra pixels absorb this and leave room for the one-pixel margin of DrawEnlargedBand: a band
  // mapping to 25 x 10 source pixels gets a 27 x 12 source band.
  const int64_t w = std::abs(RectWidth(mapped)) + 2, h = std::abs(RectHeight(mapped)) + 2;
  if (w > INT32_MAX || h > INT32_MAX) return false;
  ctx->sourceBandWidth = static_cast<int32_t>(w);
  ctx->sourceBandHeight = static_cast<int32_t>(h);
  return true;
}

// Attempts one budget: the band sized to it and its images made.
int TryBudget(const _RS* rs, DisplayBandContext* ctx, const RECT& visible, _RIMAGE* image,
              uint32_t budget) {
  // The visible rectangle includes its last row and column, and its bottom is the larger y value,
  // unlike the image rectangles, whose top is the larger one.
  const int64_t visibleWidth = int64_t{visible.right} - visible.left + 1;
  const int64_t visibleHeight = int64_t{visible.bottom} - visible.top + 1;
  if (visibleWidth < 1 || visibleHeight < 1 || visibleWidth > INT32_MAX ||
      visibleHeight > INT32_MAX) {
    return 0;
  }
  // The first guess is a single band over the whole visible area; the loop below shrinks it until
  // the estimate fits.
  ctx->bandWidth = static_cast<int32_t>(visibleWidth);
  ctx->bandHeight = static_cast<int32_t>(visibleHeight);
  if (!SourceBandSize(rs, ctx)) return 0;
  int64_t need = BandImageBytes(*ctx, image);
  while (need > budget) {
    if (ctx->bandHeight >= 2) {
      // Height is given up first, in proportion to the excess and with 5 percent to spare. A
      // budget of 1,000,000 against a need of 4,000,000 turns 800 rows into 0.25 * 0.95 * 800 =
      // 190. The factor is below 1, so the height falls on each pass and the loop makes progress.
      const double scaled = double(budget) / double(need) * 0.95 * ctx->bandHeight;
      ctx->bandHeight = std::max(1, static_cast<int32_t>(scaled));
    } else if (ctx->bandWidth >= 2) {
      // A single row is still too large, so the width is halved, rounding up (5 becomes 3), and
      // the height restarts at no more than 2 rows.
      ctx->bandWidth = (ctx->bandWidth + 1) / 2;
      ctx->bandHeight = static_cast<int32_t>(std::min<int64_t>(visibleHeight, 2));
    } else {
      // One pixel cannot be divided further. It is accepted although it exceeds the budget, and
      // the function still returns 1.
      break;
    }
    if (!SourceBandSize(rs, ctx)) return 0;
    need = BandImageBytes(*ctx, image);
  }
  return 1;
}

// RIPStretchBlitInContext typing one-bit paletted images as one-bit images
// for the blit.
int StretchBlitTyped(_RS* rs, _RIMAGE* target, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                     const RECT* destClip, _RIMAGE* source, const RECT* sourceClip, RIPROP rop) {
  // Both images change type for the duration of the blit and get their own types back whatever it
  // returns. The source here can be the caller's image, so it must not be used elsewhere during
  // the call.
  const bool retype = source->type == R_IMG_PALETTED && source->bitsPerPlane == 1;
  const uint32_t sourceType = source->type, targetType = target->type;
  if (retype) {
    source->type = R_IMG_BW1;
    target->type = R_IMG_BW1;
  }
  const int result =
      RIPStretchBlitInContext(rs, target, x, y, w, h, destClip, source, 0, 0, 0, 0, sourceClip, rop);
  source->type = sourceType;
  target->type = targetType;
  return result;
}

}  // namespace

DisplayBandTuning& DisplayBandTuningForTests() {
  // One instance serves the whole process. A change made through the returned reference applies to
  // contexts created afterwards, while existing ones keep their band sizes.
  static DisplayBandTuning tuning;
  return tuning;
}

// Operations without a case of their own become a plain copy. The drawing callbacks compare the
// result with SRCCOPY to choose their route.
uint32_t GdiRopOf(uint32_t rop) {
  switch (rop) {
    case RIPROP_AND: return SRCAND;
    case RIPROP_OR: return SRCPAINT;
    case RIPROP_XOR: return SRCINVERT;
    case RIPROP_ANDNOT: return SRCERASEAND;
    default: return SRCCOPY;
  }
}

int64_t BandImageBytes(const DisplayBandContext& ctx, const _RIMAGE* image) {
  if (OneBitImage(image)) return PaddedRowBytes(ctx.bandWidth, 1) * ctx.bandHeight;
  const int bits = BandBitsOf(image);
  const bool enlarging = ctx.bandWidth > ctx.sourceBandWidth;
  int64_t need = enlarging ? PaddedRowBytes(ctx.sourceBandWidth, bits) * ctx.sourceBandHeight
                           : PaddedRowBytes(ctx.bandWidth, bits) * ctx.bandHeight;
  if (enlarging) {
    // Enlarging adds a separate display band, with rows rounded up to a multiple of 4 bytes: 101
    // RGB24 pixels take 303 bytes and are counted as 304.
    need += ((int64_t{ctx.displayType == R_IMG_RGB24 ? 3 : 1} * ctx.bandWidth + 3) & ~int64_t{3}) *
            ctx.bandHeight;
  }
  if (FourBitPaletted(image)) {
    // The unpack image of a four-bit source takes one byte per pixel at source band size, so 101
    // pixels count as 104 bytes.
    need += ((int64_t{ctx.sourceBandWidth} + 3) & ~int64_t{3}) * ctx.sourceBandHeight;
  }
  return need;
}

DisplayBandContext* CreateDisplayBandContext(_RS* rs, _RDISPLAY* display, const RECT& visible,
                                             _RIMAGE* image) {
  // The caller owns the returned context and ends it with DestroyDisplayBandContext. Null means
  // that no budget led to a complete set of band images, or that the visible rectangle was empty
  // or could not be mapped.
  auto* ctx = RipNew<DisplayBandContext>();
  if (!ctx) return nullptr;
  // All pointers start as null, which is what lets FreeBandImages run after a set-up that stopped
  // halfway. This holds as long as the struct has plain members that may be zeroed bytewise.
  std::memset(ctx, 0, sizeof *ctx);
  ctx->display = display;
  ctx->workingType = ctx->displayType = WorkingTypeOf(image, display);
  if (ctx->workingType == 0) ctx->displayType = image->type;
  uint32_t budget = DisplayBandTuningForTests().firstBudget;
  int32_t failedWidth = -1, failedHeight = -1;
  for (;;) {
    if (TryBudget(rs, ctx, visible, image, budget) != 1) break;
    // A smaller budget that leads to the same band size would ask for the same images again, so
    // the search ends. This happens when the whole visible area fits both budgets.
    if (ctx->bandWidth == failedWidth && ctx->bandHeight == failedHeight) break;
    const int ok = !RefusedBudget(budget) &&
                   (OneBitImage(image) ? SetUpOneBitBands(rs, ctx, image) : SetUpBands(rs, ctx, image));
    if (ok) return ctx;
    FreeBandImages(ctx);
    // Set-up can only switch this on. A smaller band may take the other path next time, and a
    // leftover 1 would make DisplayImageBands map bands that are not meant to be mapped.
    ctx->mapBands = 0;
    if (budget <= kMinBudget) break;
    failedWidth = ctx->bandWidth, failedHeight = ctx->bandHeight;
    // The halved budget is lifted to the minimum, so the minimum itself gets tried: 0x18000 halves
    // to 0xC000 and becomes 0x10000.
    budget = std::max(budget / 2, kMinBudget);
  }
  FreeBandImages(ctx);
  delete ctx;
  return nullptr;
}

void DestroyDisplayBandContext(DisplayBandContext* ctx) {
  if (!ctx) return;
  FreeBandImages(ctx);
  delete ctx;
}

namespace {

// The source's coverage for one blit: the mask in place of its alpha image,
// or no alpha image at all.
class SwappedAlpha {
 public:
  // The image is altered in place and put back by the destructor, so it has to outlive this
  // object, and nothing else may rely on its alpha meanwhile. Neither the old nor the new alpha
  // image is owned here.
  SwappedAlpha(_RIMAGE* source, _RIMAGE* alpha, const RECT& rect)
      : m_source(source), m_alpha(source->alpha), m_rect(source->alphaRect) {
    source->alpha = alpha;
    // An image without alpha carries its own bounds as alphaRect. The rectangle passed in is
    // ignored in that case, which is why callers may hand over an empty one.
    source->alphaRect = alpha ? rect : ImageBounds(source);
  }
  ~SwappedAlpha() {
    m_source->alpha = m_alpha;
    m_source->alphaRect = m_alpha ? m_rect : ImageBounds(m_source);
  }
  SwappedAlpha(const SwappedAlpha&) = delete;
  SwappedAlpha& operator=(const SwappedAlpha&) = delete;

 private:
  _RIMAGE* m_source;
  // The alpha image the source had before the swap, kept for the destructor, not the one installed
  // for the blit.
  _RIMAGE* m_alpha;
  RECT m_rect;
};

void UnpackNibblesToBytes(_RIMAGE* bytes, const RECT& bytesRect, _RIMAGE* nibbles,
                          const RECT& nibblesRect, bool* ok);

int RenderSourceIntoBand(_RS* rs, DisplayBandContext* ctx, const BandParameters& band,
                         _RIMAGE* target, int32_t w, int32_t h, const RECT& destClip,
                         _RIMAGE* source, const RECT& sourceClip, _RIMAGE* mask, int32_t maskX,
                         int32_t maskY, bool checkerboard = true) {
  // The board is laid down before the blit so that masked-out pixels show it. The negated clip
  // edges give the band's distance from the left and bottom of the destination: with a destination
  // starting at 100, a band at x = 164 passes 64. The pattern is thus placed relative to the
  // destination, not to each band.
  if (mask && checkerboard && BothCheckerColoursValid(ctx->display)) {
    if (RIPCheckerBoardEx2(target, nullptr, nullptr, 0, 0, w, h, -destClip.left, -destClip.bottom,
                           &ctx->display->checkerColor1, &ctx->display->checkerColor2, 8,
                           ContextOf(rs)) != 1) {
      return 0;
    }
  }
  _RIMAGE* from = source;
  // Only the original source still has packed nibbles. DrawEnlargedBand calls this with its
  // working band, whose indices were unpacked earlier.
  if (ctx->unpackImage && source == band.source) {
    // The mapped rectangle is unpacked from the unpack image's corner; the
    // mask moves along with it.
    const RECT area = IntersectRects(band.mappedSource, ImageBounds(source));
    if (IsEmptyRect(area)) return 0;
    // The mapped rectangle can reach beyond the image. If it starts at -3, the part inside the
    // image starts at 0 and is unpacked at column 3, so pixels keep their place relative to the
    // mapped corner, to which the source clip also refers.
    const int64_t dx = int64_t{area.left} - band.mappedSource.left;
    const int64_t dy = int64_t{area.bottom} - band.mappedSource.bottom;
    const RECT to = OffsetRect(RECT{0, static_cast<int32_t>(RectHeight(area) - 1),
                                    static_cast<int32_t>(RectWidth(area) - 1), 0},
                               dx, dy);
    bool ok = true;
    UnpackNibblesToBytes(ctx->unpackImage, to, source, area, &ok);
    if (!ok) return 0;
    from = ctx->unpackImage;
    maskX = SaturateInt32(int64_t{maskX} - band.mappedSource.left);
    maskY = SaturateInt32(int64_t{maskY} - band.mappedSource.bottom);
  }
  // Rectangles are inclusive and bottom-up, in the order left, top, right, bottom. A 40 x 30 mask
  // at (5, 7) becomes {5, 36, 44, 7}.
  const RECT maskRect = mask ? RECT{maskX, SaturateInt32(int64_t{maskY} + mask->height - 1),
                                    SaturateInt32(int64_t{maskX} + mask->width - 1), maskY}
                             : RECT{0, 0, 0, 0};
  // The swap lasts until the blit has returned. Without a mask it removes the source's own alpha,
  // so the copy is made without any coverage.
  SwappedAlpha swapped(from, mask, maskRect);
  return StretchBlitTyped(rs, target, 0, 0, w, h, &destClip, from, &sourceClip,
                          mask ? kCopyWithCoverage : RIPROP_COPY);
}

// Copies `rect` of the source 1:1 into the target, its pixel (x, y) to
// (x - originX, y - originY).
int CopySourceRectToBand(DisplayBandContext* ctx, _RS* rs, _RIMAGE* target, const RECT& rect,
                         _RIMAGE* source, int64_t originX, int64_t originY) {
  const RECT to = OffsetRect(rect, -originX, -originY);
  _RIMAGE* from = source;
  RECT fromRect = rect;
  if (ctx->unpackImage) {
    bool ok = true;
    // Pixels are unpacked at the coordinates they will have in the target, so the same rectangle
    // serves as clip on both sides of the blit. A target rectangle that the unpack image cannot
    // hold fails here.
    UnpackNibblesToBytes(ctx->unpackImage, to, source, rect, &ok);
    if (!ok) return 0;
    from = ctx->unpackImage;
    fromRect = to;
  }
  SwappedAlpha swapped(from, nullptr, RECT{});
  return StretchBlitTyped(rs, target, to.left, to.bottom, RectWidth(to), RectHeight(to), &to, from,
                          &fromRect, kCopyIgnoringTarget);
}

// Spreads four-bit indices to one byte each, tile piece by tile piece, since the source may be
// split into tiles while the byte image is a single block. The outcome is reported through ok.
void UnpackNibblesToBytes(_RIMAGE* bytes, const RECT& bytesRect, _RIMAGE* nibbles,
                          const RECT& nibblesRect, bool* ok) {
  int32_t stride;
  uint8_t* rows = BandBits(bytes, &stride);
  // The loops below write without further bounds checks, so the target rectangle must lie inside
  // the byte image and have the same size as the source rectangle.
  if (!RectContains(ImageBounds(bytes), bytesRect) ||
      RectWidth(bytesRect) != RectWidth(nibblesRect) ||
      RectHeight(bytesRect) != RectHeight(nibblesRect)) {
    *ok = false;
    return;
  }
  *ok = ForEachTilePiece(nibbles, nibblesRect, PieceLock(R_TILELOCK_READ),
                         [&](WVMTileRef* tile, const RECT& piece) {
                           for (int32_t y = piece.bottom; y <= piece.top; ++y) {
                             // Image coordinates are moved from one rectangle to the other: with
                             // the nibbles starting at column 10 and the bytes at column 2, source
                             // column 15 is written to column 7.
                             uint8_t* to = rows + (int64_t{y} - nibblesRect.bottom + bytesRect.bottom) * stride +
                                           (int64_t{piece.left} - nibblesRect.left + bytesRect.left);
                             const uint8_t* row = TileRowAddress(tile, y);
                             for (int64_t x = piece.left; x <= piece.right; ++x) {
                               // Columns count from the tile's left edge because packing restarts
                               // in each tile. The high nibble comes first: column 4 is the upper
                               // half of byte 2 and column 5 the lower half.
                               const int64_t col = x - tile->rect.left;
                               const uint8_t b = row[col >> 1];
                               *to++ = (col & 1) ? (b & 0x0F) : (b >> 4);
                             }
                           }
                           return true;
                         });
}

// GDI reads 32-bit DIB pixels as blue, green, red: RGBA bands (rendered
// afresh for every band) are turned around before they are drawn.
void RgbaToGdiOrder(DisplayBandContext* ctx, const BandParameters& band) {
  // The swap works in place, so a second call for the same band would undo it. When the display
  // band is a header over the working band, the working band's pixels change as well.
  if (ctx->displayBand->type != R_IMG_RGBA32) return;
  int32_t stride;
  uint8_t* rows = BandBits(ctx->displayBand, &stride);
  for (int32_t r = 0; r < band.h; ++r) {
    uint8_t* p = rows + int64_t{r} * stride;
    for (int32_t c = 0; c < band.w; ++c, p += 4) std::swap(p[0], p[2]);
  }
}

int DrawBandWithGdi(DisplayBandContext* ctx, const BandParameters& band) {
  HDC dc = (*band.dc)->getPdxHDC();
  RgbaToGdiOrder(ctx, band);
  const void* bits = BandBits(ctx->displayBand, nullptr);
  // SetDIBitsToDevice has no raster operation, so it serves plain copies, and other operations go
  // through StretchDIBits at equal source and target size. Both return a count of scan lines, of
  // which DisplayImageBands tests only whether it is zero.
  if (band.gdiRop == SRCCOPY) {
    return SetDIBitsToDevice(dc, band.x, band.y, static_cast<DWORD>(band.w),
                             static_cast<DWORD>(band.h), 0, 0, 0, static_cast<UINT>(band.h), bits,
                             ctx->bitmapInfo, DIB_RGB_COLORS);
  }
  return StretchDIBits(dc, band.x, band.y, band.w, band.h, 0, 0, band.w, band.h, bits,
                       ctx->bitmapInfo, DIB_RGB_COLORS, band.gdiRop);
}

int CopyBandToCanvas(DisplayBandContext* ctx, const BandParameters& band, bool blueFirst) {
  int32_t stride;
  const void* bits = BandBits(ctx->displayBand, &stride);
  // Rows are read with the band image's own stride: an edge band narrower
  // than the band image still has the image's rows.
  return SkiaUtility::CopyRImageBitsToSkCanvasDirect((*band.dc)->getSkCanvas(), bits, band.x,
                                                     band.y, band.w, band.h, stride,
                                                     BitmapInfoBits(ctx), ctx->bitmapInfo, true,
                                                     blueFirst)
             ? 1
             : 0;
}

// The band's w x h pixels copied into a 32-bit DIB section and blended
// over the device.
int AlphaBlendBand(DisplayBandContext* ctx, const BandParameters& band) {
  HDC dc = (*band.dc)->getPdxHDC();
  HDC memory = CreateCompatibleDC(dc);
  if (!memory) return 0;
  BITMAPINFO info{};
  // The section is exactly as large as this band and bottom-up like the band image, so rows can be
  // copied in the same order.
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), band.w, band.h, 1, 32, BI_RGB, 0, 0, 0,
                                    0, 0};
  void* pixels = nullptr;
  HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!section || !pixels) {
    DeleteDC(memory);
    return 0;
  }
  int32_t stride;
  const uint8_t* rows = BandBits(ctx->displayBand, &stride);
  for (int32_t r = 0; r < band.h; ++r) {
    // Rows are copied one at a time because the strides differ for an edge band: the section's
    // rows are band.w pixels long, while the band image keeps its full width.
    std::memcpy(static_cast<uint8_t*>(pixels) + int64_t{r} * band.w * 4, rows + int64_t{r} * stride,
                static_cast<size_t>(band.w) * 4);
  }
  HGDIOBJ old = SelectObject(memory, section);
  const BOOL blended = AlphaBlend(dc, band.x, band.y, band.w, band.h, memory, 0, 0, band.w, band.h,
                                  BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
  // A bitmap cannot be deleted while it is selected into a device context, so the old object goes
  // back first.
  SelectObject(memory, old);
  DeleteObject(section);
  DeleteDC(memory);
  return blended ? 1 : 0;
}

// Takes the rendered source band to display colours: the channel tint is applied in place, then
// the result is written to the working band. When reducing, this also fills the display band,
// which shares those pixels.
int TintAndConvert(_RS* rs, DisplayBandContext* ctx) {
  if (RIPTintInPlace(ctx->sourceBand, ctx->display->displayChannels) != 1) return 0;
  if (ctx->workingBand && ctx->workingBand->type == R_IMG_PALETTED) {
    // Indices stay indices: the band's colour table carries the converted
    // palette.
    int32_t from, to;
    const uint8_t* src = BandBits(ctx->sourceBand, &from);
    uint8_t* dst = BandBits(ctx->workingBand, &to);
    // The indices are copied as one block, which is correct only when both bands have the same
    // stride and height.
    if (from != to || ctx->sourceBand->height != ctx->workingBand->height) return 0;
    std::memcpy(dst, src, size_t(from) * ctx->sourceBand->height);
    return 1;
  }
  if (ctx->workingBand &&
      ConvertImageRowsForDisplay(ContextOf(rs), ctx->workingBand, ctx->sourceBand,
                                 ctx->sourceBand->width, ctx->sourceBand->height,
                                 ProofOf(rs)) != 1) {
    return 0;
  }
  return 1;
}

int DrawReducedBand(_RS* rs, DisplayBandContext* ctx, const BandParameters& band) {
  // Scaling comes first, so tinting and conversion handle no more than band-sized images. The mask
  // starts at the source's origin, and RenderSourceIntoBand shifts it if the source has to be
  // unpacked.
  if (RenderSourceIntoBand(rs, ctx, band, ctx->sourceBand, band.w, band.h, band.destClip,
                           band.source, band.sourceClip, band.mask, 0, 0) != 1 ||
      TintAndConvert(rs, ctx) != 1) {
    return 0;
  }
  const __PDXDC* dc = band.dc->get();
  if (dc->hasSkCanvas()) {
    // The canvas route draws plain copies. A band with another operation leaves the canvas
    // untouched and counts as done, so the loop over the bands goes on.
    if (band.gdiRop != SRCCOPY) return 1;
    const uint32_t t = ctx->displayBand->type;
    // RGB24 rows hold blue in the first byte in spite of the name, the same order in which
    // MaskedOverCanvas reads them.
    return CopyBandToCanvas(ctx, band, t == R_IMG_RGB24 || t == R_IMG_BGRA32);
  }
  if (!dc->hasPdxHDC()) return 0;
  // Per-pixel alpha is used when the source asks for it and both ends are BGRA32. This choice
  // comes before the raster operation, which AlphaBlendBand does not consult.
  if (band.source->useRGBAAlphaChannel && band.source->type == R_IMG_BGRA32 &&
      ctx->displayBand->type == R_IMG_BGRA32) {
    return AlphaBlendBand(ctx, band);
  }
  return DrawBandWithGdi(ctx, band);
}

// Covered pixels of the soft mask premultiply the 32-bit bitmap rows.
struct PremultiplyBandByMask {
  uint8_t* pixels;
  int32_t width, height;
  // Handles one horizontal run of mask pixels that starts at the given point. Parts of the run
  // outside the bitmap are skipped, so the mask and the bitmap may differ in size.
  void operator()(const POINT& at, uint8_t* coverage, size_t count) const {
    if (at.y < 0 || at.y >= height) return;
    uint8_t* row = pixels + int64_t{at.y} * width * 4;
    for (size_t i = 0; i < count; ++i) {
      const int64_t x = int64_t{at.x} + static_cast<int64_t>(i);
      if (x < 0 || x >= width) continue;
      uint8_t* p = row + x * 4;
      const uint32_t m = coverage[i];
      // AlphaBlend expects colours already multiplied by their alpha: a value of 200 under a
      // coverage of 128 becomes 25600 / 255 = 100. The coverage then replaces the fourth byte.
      p[0] = static_cast<uint8_t>(p[0] * m / 255);
      p[1] = static_cast<uint8_t>(p[1] * m / 255);
      p[2] = static_cast<uint8_t>(p[2] * m / 255);
      p[3] = static_cast<uint8_t>(m);
    }
  }
};

int MaskedOverGdi(DisplayBandContext* ctx, const BandParameters& band, _RIMAGE* softMask) {
  HDC dc = (*band.dc)->getPdxHDC();
  RgbaToGdiOrder(ctx, band);
  BITMAPINFOHEADER header;
  std::memcpy(&header, ctx->bitmapInfo, sizeof header);
  header.biBitCount = 32;
  HBITMAP bitmap = CreateDIBitmap(dc, &header, CBM_INIT, BandBits(ctx->displayBand, nullptr),
                                  ctx->bitmapInfo, DIB_RGB_COLORS);
  if (!bitmap) return 0;
  HDC memory = CreateCompatibleDC(dc);
  if (!memory) {
    DeleteObject(bitmap);
    return 0;
  }
  HGDIOBJ old = SelectObject(memory, bitmap);
  int result = 0;
  BITMAP size{};
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // Called without a buffer, GetDIBits just reports the bitmap's format. The premultiplication
  // steps through 4-byte pixels, so a bitmap of another depth leaves the result at 0.
  if (GetObjectW(bitmap, sizeof size, &size) == sizeof size &&
      GetDIBits(memory, bitmap, 0, static_cast<UINT>(size.bmHeight), nullptr, &format,
                DIB_RGB_COLORS) != 0 &&
      format.bmiHeader.biBitCount == 32) {
    const size_t bytes = size_t(size.bmWidth) * size.bmHeight * 4;
    std::unique_ptr<uint8_t, decltype(&std::free)> pixels(static_cast<uint8_t*>(RipMalloc(bytes)),
                                                          &std::free);
    // A positive height asks for bottom-up rows, matching the row numbers of the mask, and BI_RGB
    // replaces whatever compression the format query reported.
    format.bmiHeader.biHeight = size.bmHeight;
    format.bmiHeader.biCompression = BI_RGB;
    if (pixels && GetDIBits(memory, bitmap, 0, static_cast<UINT>(size.bmHeight), pixels.get(),
                            &format, DIB_RGB_COLORS) == size.bmHeight) {
      PremultiplyBandByMask premultiply{pixels.get(), size.bmWidth, size.bmHeight};
      RIPForEachPixelRun(softMask, ImageBounds(softMask),
                         ZndUtils::Delegate<void(const POINT&, uint8_t*, size_t)>(premultiply));
      if (SetDIBits(memory, bitmap, 0, static_cast<UINT>(size.bmHeight), pixels.get(), &format,
                    DIB_RGB_COLORS) == size.bmHeight) {
        // The memory context counts rows from the top, while a short band occupies the bottom rows
        // of the bitmap. A 10-row band in a 64-row image is therefore taken from y = 54.
        result = AlphaBlend(dc, band.x, band.y, band.w, band.h, memory, 0,
                            ctx->displayBand->height - band.h, band.w, band.h,
                            BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
      }
    }
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return result;
}

// Builds a premultiplied bitmap of exactly the band's size from the working band and the mask,
// then draws it at the band's position so that uncovered pixels keep what the canvas shows.
int MaskedOverCanvas(DisplayBandContext* ctx, const BandParameters& band, _RIMAGE* softMask) {
  SkCanvas* canvas = (*band.dc)->getSkCanvas();
  SkBitmap* bitmap = SkiaUtility::CreateSkiaBitmap(band.w, band.h, false);
  if (!bitmap) return 0;
  struct Release {
    SkBitmap* b;
    ~Release() { SkiaUtility::DeleteSkiaBitmap(b); }
  } release{bitmap};
  uint8_t* pixels = SkiaUtility::GetSkiaBitmapPixels(bitmap);
  // The byte order of the bitmap is read from its colour type, and the first and third bytes are
  // exchanged accordingly when pixels are written.
  const bool rgba = bitmap->colorType() == kRGBA_8888_SkColorType;
  int32_t maskStride, workStride;
  const uint8_t* maskRows = BandBits(softMask, &maskStride);
  const _RIMAGE* work = ctx->workingBand;
  const uint8_t* workRows = BandBits(work, &workStride);
  for (int32_t r = 0; r < band.h; ++r) {
    const uint8_t* m = maskRows + int64_t{r} * maskStride;
    const uint8_t* s = workRows + int64_t{r} * workStride;
    // Band rows run from the bottom and bitmap rows from the top: in a 10-row band, row 0 is
    // written to bitmap row 9.
    uint8_t* d = pixels + int64_t{band.h - 1 - r} * band.w * 4;
    for (int32_t c = 0; c < band.w; ++c, d += 4) {
      const uint32_t a = m[c];
      uint8_t b, g, red;
      switch (work->type) {
        case R_IMG_GRAY8: b = g = red = static_cast<uint8_t>(s[c] * a / 255); break;
        case R_IMG_RGB24:
          b = static_cast<uint8_t>(s[c * 3] * a / 255), g = static_cast<uint8_t>(s[c * 3 + 1] * a / 255);
          red = static_cast<uint8_t>(s[c * 3 + 2] * a / 255);
          break;
        case R_IMG_BGRA32:
          b = static_cast<uint8_t>(s[c * 4] * a / 255), g = static_cast<uint8_t>(s[c * 4 + 1] * a / 255);
          red = static_cast<uint8_t>(s[c * 4 + 2] * a / 255);
          break;
        case R_IMG_RGBA32:
          red = static_cast<uint8_t>(s[c * 4] * a / 255), g = static_cast<uint8_t>(s[c * 4 + 1] * a / 255);
          b = static_cast<uint8_t>(s[c * 4 + 2] * a / 255);
          break;
        default: continue;
      }
      d[0] = rgba ? red : b, d[1] = g, d[2] = rgba ? b : red, d[3] = static_cast<uint8_t>(a);
    }
  }
  // An immutable bitmap lets Skia share the pixels with the image instead of copying them. It must
  // be set after the last pixel has been written.
  bitmap->setImmutable();
  sk_sp<SkImage> image = bitmap->asImage();
  if (!image) return 0;
  canvas->drawImage(image, static_cast<SkScalar>(band.x), static_cast<SkScalar>(band.y));
  return 1;
}

int DrawMaskedBandOverDevice(_RS* rs, DisplayBandContext* ctx, const BandParameters& band) {
  // Blending over the device is needed only for a masked plain copy. Without a mask or with
  // another raster operation, the ordinary reduced path does the work.
  if (!band.mask || band.gdiRop != SRCCOPY) return DrawReducedBand(rs, ctx, band);
  const __PDXDC* dc = band.dc->get();
  if (!dc->hasSkCanvas() && !dc->hasPdxHDC()) return 0;
  // The band is rendered without the mask: the premultiplication below
  // applies its coverage once.
  if (RIPMemsetData(ctx->sourceBand, 0) != 1 ||
      RenderSourceIntoBand(rs, ctx, band, ctx->sourceBand, band.w, band.h, band.destClip,
                           band.source, band.sourceClip, nullptr, 0, 0) != 1) {
    return 0;
  }
  // Receives the mask stretched with the same size and clips as the pixels, so that coverage and
  // colour line up. The guard below destroys it on every return that follows.
  _RIMAGE* softMask = RIPCreateImageEx2(R_IMG_SOFTMASK, band.w, band.h, 0, 0, 2, nullptr, nullptr);
  if (!softMask) return 0;
  struct Destroy {
    _RIMAGE* image;
    ~Destroy() { RIPDestroyImage(image); }
  } destroy{softMask};
  {
    // The mask is the source of this blit, so an alpha image of its own is taken off while its
    // values are copied as plain data.
    SwappedAlpha plain(band.mask, nullptr, RECT{});
    if (RIPStretchBlitInContext(rs, softMask, 0, 0, band.w, band.h, &band.destClip, band.mask, 0, 0,
                                0, 0, &band.sourceClip, RIPROP_COPY) != 1) {
      return 0;
    }
  }
  if (TintAndConvert(rs, ctx) != 1) return 0;
  return dc->hasSkCanvas() ? MaskedOverCanvas(ctx, band, softMask)
                           : MaskedOverGdi(ctx, band, softMask);
}

int DrawEnlargedBand(_RS* rs, DisplayBandContext* ctx, const BandParameters& band) {
  // The band images hold the mapped rectangle with a margin of one pixel
  // (the source band is 2 pixels larger than a mapped band): filtered
  // stretches read the neighbours of the band's edge pixels.
  const RECT& mapped = band.mappedSource;
  // The band images begin one pixel left of and below the mapped rectangle: with mapped.left at 40
  // the origin is 39, and source column 40 lands in band column 1.
  const int64_t originX = int64_t{mapped.left} - 1, originY = int64_t{mapped.bottom} - 1;
  // DisplayImageBands made the clip relative to the mapped rectangle. Adding the corner back gives
  // image coordinates, in which the intersections below are taken.
  const RECT source = OffsetRect(band.sourceClip, mapped.left, mapped.bottom);
  RECT copy = RECT{SaturateInt32(originX), SaturateInt32(int64_t{mapped.top} + 1),
                   SaturateInt32(int64_t{mapped.right} + 1), SaturateInt32(originY)};
  copy = IntersectRects(IntersectRects(copy, source), ImageBounds(band.source));
  // The last intersection limits the copy to what the source band can hold, with its bounds moved
  // to the place they cover in the image.
  copy = IntersectRects(copy, OffsetRect(ImageBounds(ctx->sourceBand), originX, originY));
  if (IsEmptyRect(copy) ||
      CopySourceRectToBand(ctx, rs, ctx->sourceBand, copy, band.source, originX, originY) != 1 ||
      TintAndConvert(rs, ctx) != 1) {
    return 0;
  }
  _RIMAGE* from = ctx->workingBand ? ctx->workingBand : ctx->sourceBand;
  // Without a board under a masked band, uncovered pixels would keep the
  // previous band's content: every band starts cleared, as the first does.
  if (band.mask && !BothCheckerColoursValid(ctx->display) &&
      RIPMemsetData(ctx->displayBand, 0) != 1) {
    return 0;
  }
  // From here on the working band is the source, so the clip and the mask move by the same origin.
  // With an origin of 39, the mask's first column sits at -39.
  const RECT sourceClip = OffsetRect(source, -originX, -originY);
  const int rendered = RenderSourceIntoBand(
      rs, ctx, band, ctx->displayBand, band.w, band.h, band.destClip, from, sourceClip, band.mask,
      SaturateInt32(-originX), SaturateInt32(-originY));
  if (rendered != 1) return 0;
  const __PDXDC* dc = band.dc->get();
  if (dc->hasSkCanvas()) {
    if (band.gdiRop != SRCCOPY) return rendered;
    return CopyBandToCanvas(ctx, band, ctx->displayBand->type != R_IMG_RGBA32) == 1 ? rendered : 0;
  }
  if (!dc->hasPdxHDC()) return 0;
  return DrawBandWithGdi(ctx, band);
}

// The display band is a header over the source band, so rendering fills it directly. No tint or
// conversion follows, as the converted colours are already in the bitmap's table.
int DrawOneBitBand(_RS* rs, DisplayBandContext* ctx, const BandParameters& band) {
  const int rendered = RenderSourceIntoBand(rs, ctx, band, ctx->sourceBand, band.w, band.h,
                                            band.destClip, band.source, band.sourceClip, band.mask,
                                            0, 0);
  if (rendered != 1) return 0;
  const __PDXDC* dc = band.dc->get();
  if (dc->hasSkCanvas()) {
    if (band.gdiRop != SRCCOPY) return rendered;
    return CopyBandToCanvas(ctx, band, false) == 1 ? rendered : 0;
  }
  if (!dc->hasPdxHDC()) return 0;
  return DrawBandWithGdi(ctx, band);
}

}  // namespace

int DisplayImageBands(_RS* rs, _RDISPLAY* display, const Framework::PDXCDC& dc, _RIMAGE* image,
                      _RIMAGE* mask, const RECT& visible, const RECT& destination,
                      const RECT& source) {
  if (!dc) return 0;
  // A canvas takes precedence when the context has both. The stretch mode is changed only for a
  // GDI device context.
  HDC hdc = !dc->hasSkCanvas() && dc->hasPdxHDC() ? dc->getPdxHDC() : nullptr;
  const int oldMode = hdc ? SetStretchBltMode(hdc, COLORONCOLOR) : 0;
  struct RestoreMode {
    HDC dc;
    int mode;
    ~RestoreMode() {
      // A mode of 0 means that SetStretchBltMode failed, so there is nothing to put back. As a
      // destructor, this covers the early returns too.
      if (dc && mode) SetStretchBltMode(dc, mode);
    }
  } restore{hdc, oldMode};

  DisplayBandContext* ctx = CreateDisplayBandContext(rs, display, visible, image);
  if (!ctx) return 0;
  const uint32_t gdiRop = GdiRopOf(rs ? rs->rop : RIPROP_NONE);
  int result = 0;
  // The 64-bit counters let the last step go past the largest 32-bit coordinate without overflow.
  for (int64_t y = visible.top; y <= visible.bottom; y += ctx->bandHeight) {
    for (int64_t x = visible.left; x <= visible.right; x += ctx->bandWidth) {
      BandParameters band{};
      band.x = static_cast<int32_t>(x);
      band.y = static_cast<int32_t>(y);
      // Bands at the right and lower edges are cut to what remains: 250 visible columns with a
      // band width of 100 give bands of 100, 100 and 50.
      band.w = static_cast<int32_t>(std::min<int64_t>(visible.right - x + 1, ctx->bandWidth));
      band.h = static_cast<int32_t>(std::min<int64_t>(visible.bottom - y + 1, ctx->bandHeight));
      band.sourceClip = source;
      if (ctx->mapBands) {
        const RECT rect{band.x, band.y, band.x + band.w - 1, band.y + band.h - 1};
        // How the band's edges round depends on its position, so the mapped size is checked for
        // each band against the source band that was sized at the origin.
        if (RIPLogRectToRationalDevRect(&band.mappedSource, nullptr, rs, &rect) != 1 ||
            RectWidth(band.mappedSource) > ctx->sourceBandWidth ||
            RectHeight(band.mappedSource) > ctx->sourceBandHeight) {
          // A band the source band cannot hold would be drawn from pixels
          // that are not there: the display fails.
          DestroyDisplayBandContext(ctx);
          return 0;
        }
        // The clip is made relative to the mapped corner, as the callbacks of mapped bands expect.
        // DrawEnlargedBand adds the corner back.
        band.sourceClip = OffsetRect(source, -int64_t{band.mappedSource.left},
                                     -int64_t{band.mappedSource.bottom});
      }
      const int64_t last = y + band.h - 1;
      // Device rows grow downwards and band rows upwards, so y is flipped around the band's last
      // row. A band covering rows 100 to 149 sees a destination top of 120 at row 29 and a
      // destination bottom of 300 at row -151.
      band.destClip = RECT{SaturateInt32(destination.left - x), SaturateInt32(last - destination.top),
                           SaturateInt32(destination.right - x),
                           SaturateInt32(last - destination.bottom)};
      band.dc = &dc;
      band.source = image;
      band.mask = mask;
      band.gdiRop = gdiRop;
      // The callback must be finished with the context's images when it returns, as the next band
      // overwrites them. A result of 0 ends the display, and bands drawn before it stay on the
      // device.
      result = ctx->callback(rs, ctx, band);
      if (result == 0) {
        DestroyDisplayBandContext(ctx);
        return 0;
      }
    }
  }
  DestroyDisplayBandContext(ctx);
  return result;
}
