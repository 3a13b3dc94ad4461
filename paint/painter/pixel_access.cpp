// Single pixels: reading pixels as colours, painting one pixel, and the
// plotter that paints many single pixels with coverage.
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/color/color_convert.h"
#include "core/format/pixel_format.h"
#include "core/startup/tables.h"
#include "core/tiles/tile_grid.h"
#include "paint/painter/painter.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"

namespace {

bool InsideImage(const _RIMAGE* image, int64_t x, int64_t y) {
  return RectContains(ImageBounds(image), x, y);
}

// Locks the tile of (x, y) in `mode` into `guard` and points *pixel at the
// pixel's first byte (null in a solid tile), *bitOffset at its bit. False on
// failure.
bool LockPixel(TileLockGuard& guard, const _RIMAGE* image, int32_t x, int32_t y, int mode,
               uint8_t** pixel, uint32_t* bitOffset) {
  if (!guard.Lock(TileAtPixel(image, x, y), mode)) return false;
  *pixel = guard.tile()->data ? guard.Pixel(x, y, image->bitsPerPlane, bitOffset) : nullptr;
  if (!*pixel) *bitOffset = 0;
  return true;
}

// Reads the byte (8-bit images) or the bit mask value (one-bit images) of a
// pixel, from a solid tile's colour without expanding it. False on failure.
bool ReadPixelValue(const _RIMAGE* image, int32_t x, int32_t y, bool bit, unsigned* value) {
  if (!image || !InsideImage(image, x, y)) return false;
  uint8_t* pixel = nullptr;
  uint32_t bitOffset = 0;
  TileLockGuard guard;
  if (!LockPixel(guard, image, x, y, R_TILELOCK_READ_SOLID, &pixel, &bitOffset)) return false;
  const uint8_t mask = bit ? static_cast<uint8_t>(128u >> bitOffset) : 0xFFu;
  if (const CLR_COLORSPEC* solid = RIPGetTileColor(guard.tile())) {
    // The tile colour keeps the pixel's value (a gray level, a palette index
    // or a black-and-white bit) as its first stored byte.
    *value = bit ? (solid->GetRawByte(0) ? mask : 0u) : solid->GetRawByte(0);
  } else {
    *value = *pixel & mask;
  }
  return guard.Unlock();
}

// Where a mask placed at `placed` lets pixel (x, y) be painted: the run that
// holds the pixel is set. `outside` answers for a point outside the mask.
bool MaskAllows(const _RMASK* mask, const RECT& placed, int64_t x, int64_t y, bool outside) {
  const int64_t mx = x - placed.left, my = y - placed.bottom;
  if (!RectContains(placed, x, y) || mx >= mask->width || my >= mask->height) return outside;
  const _RLEMASK* table = mask->runs;
  if (!table || my >= table->rowCount) return false;
  const RLEROW& row = table->rows[my];
  int64_t start = 0;
  for (int16_t i = 0; i < row.count; ++i) {
    start += row.runs[i].length;
    if (mx < start) return row.runs[i].state == RLE_SET;
  }
  return false;
}

// Paints one pixel with a coverage byte: the plain form at 255, else the
// coverage form; through an 8-byte working pixel on the working route.
void PaintPixel(const RSPANPROCS& pair, RSPANCTX* span, const RROWCONVERT* convert,
                RROWCONVERTCTX* ctxIn, RROWCONVERTCTX* ctxOut, uint8_t* pixel, uint32_t bitOffset,
                uint8_t coverage) {
  uint8_t work[8] = {}, before[8] = {};
  PaintRun(pair.plain, pair.coverage, span, convert, ctxIn, ctxOut, pixel, bitOffset, 1,
           coverage == 255 ? nullptr : &coverage, work, before);
}

}  // namespace

unsigned GetBWPixelBit(_RIMAGE* image, RIPLong x, RIPLong y) {
  unsigned value = 0;
  return ReadPixelValue(image, x, y, true, &value) ? value : 0u;
}

unsigned char GetBytePixel(_RIMAGE* image, RIPLong x, RIPLong y) {
  unsigned value = 0;
  return ReadPixelValue(image, x, y, false, &value) ? static_cast<unsigned char>(value) : 0;
}

int GetPixelColorSpec(CLR_COLORSPEC* out, _RIMAGE* image, RIPLong x, RIPLong y) {
  if (!out) return 0;
  if (!image || !InsideImage(image, x, y)) {
    *out = CLR_COLORSPEC::MakeRGB(0, 0, 0);
    return 0;
  }
  unsigned value = 0;
  const PixelFormat& format = FormatOf(image);
  if (format.coverage) {
    if (!ReadPixelValue(image, x, y, false, &value)) return 0;
    *out = CLR_COLORSPEC::MakeGRAY(static_cast<uint8_t>(value));
    return 1;
  }
  if (format.oneBit) {
    if (!ReadPixelValue(image, x, y, true, &value)) return 0;
    *out = CLR_COLORSPEC::MakeGRAY(value ? 255 : 0);
    return 1;
  }
  if (format.paletted && !format.creationAlias) {
    const int bits = BitsPerPixel(image);
    if ((bits != 1 && bits != 8) || !image->palette) return 0;
    if (!ReadPixelValue(image, x, y, bits == 1, &value)) return 0;
    const CLR_COLORSPEC index =
        CLR_COLORSPEC::MakeINDEX(static_cast<uint16_t>(bits == 1 ? (value != 0) : value));
    return ConvertColorSpecToRGB(out, image->palette, &index,
                                 &ColorSystem::ColorContext::GetActiveColorContext());
  }
  // Pixels of several bytes: their colour, or a solid tile's.
  if (format.bytesPerPixel < 2 || format.isFloat) return 0;
  uint8_t* pixel = nullptr;
  uint32_t bitOffset = 0;
  TileLockGuard guard;
  if (!LockPixel(guard, image, x, y, R_TILELOCK_READ_SOLID, &pixel, &bitOffset)) return 0;
  const CLR_COLORSPEC* solid = RIPGetTileColor(guard.tile());
  if (solid) {
    *out = *solid;
  } else if (!DecodePixel(format, pixel, out)) {
    return 0;
  }
  return guard.Unlock() ? 1 : 0;
}

int SetPixelROP(_RIMAGE* image, RIPLong x, RIPLong y, const CLR_COLORSPEC* colour, uint8_t opacity,
                RIPROP rop, const ColorSystem::ColorContext& context) {
  if (!image || !colour || !InsideImage(image, x, y) || !RectContains(image->clipRect, x, y))
    return 0;
  if (image->mask && !(rop & RIPROP_IGNOREDSTMASK) &&
      !MaskAllows(image->mask, image->maskRect, x, y, true)) {
    return 1;
  }
  uint8_t coverage = opacity;
  if (image->alpha && !(rop & RIPROP_IGNOREDSTSOFTMASK) && RectContains(image->alphaRect, x, y)) {
    unsigned alpha = 0;
    if (!ReadPixelValue(image->alpha, x - image->alphaRect.left, y - image->alphaRect.bottom, false,
                        &alpha)) {
      return 0;
    }
    if (alpha == 0) return 1;
    if (alpha < 255) coverage = Div255Table[alpha * opacity];
  }

  RPAINTER painter{};
  painter.coverageNeeded = coverage != 255;
  int noOp = 0;
  if (!SetupPainter(&painter, image, colour, static_cast<uint16_t>(RIPROPCode(rop)), &noOp,
                    context)) {
    return 0;
  }
  if (noOp) return 1;
  uint8_t* pixel = nullptr;
  uint32_t bitOffset = 0;
  TileLockGuard guard;
  if (!LockPixel(guard, image, x, y, R_TILELOCK_READWRITE, &pixel, &bitOffset)) return 0;
  PaintPixel(*painter.pair, &painter.span, painter.convert, &painter.ctxIn, &painter.ctxOut, pixel,
             bitOffset, coverage);
  return guard.Unlock() ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Plotter.

RPLOTTER* CreatePlotter(_RIMAGE* image, const CLR_COLORSPEC* colour, RIPROP rop,
                        const ColorSystem::ColorContext& context) {
  if (!image || !colour) return nullptr;
  auto* plotter = new (std::nothrow) RPLOTTER{};
  if (!plotter) return nullptr;
  plotter->image = image;
  plotter->context = context;
  plotter->useMask = image->mask && !(rop & RIPROP_IGNOREDSTMASK);
  plotter->useAlpha = image->alpha && !(rop & RIPROP_IGNOREDSTSOFTMASK);

  // Pixels come with any coverage, so the painter takes a pair with a
  // coverage form.
  RPAINTER painter{};
  painter.coverageNeeded = 1;
  int noOp = 0;
  if (!SetupPainter(&painter, image, colour, static_cast<uint16_t>(RIPROPCode(rop)), &noOp,
                    context.Resolve())) {
    delete plotter;
    return nullptr;
  }
  plotter->span = painter.span;
  plotter->creationColour = painter.span.color;
  plotter->working = painter.working;
  plotter->paintType = painter.paintType;
  plotter->convert = painter.convert;
  plotter->ctxIn = painter.ctxIn;
  plotter->ctxOut = painter.ctxOut;
  plotter->pair = *painter.pair;
  return plotter;
}

int PlotPixel(RPLOTTER* plotter, int x, int y, const CLR_COLORSPEC* colour, uint8_t coverage) {
  if (!plotter || !plotter->image) return 0;
  if (coverage == 0) return 1;
  _RIMAGE* image = plotter->image;
  const RECT& clip = image->clipRect;
  if (!InsideImage(image, x, y) || !RectContains(clip, x, y)) return 1;

  if (!colour) {
    plotter->span.color = plotter->creationColour;
  } else {
    RPAINTER prepared{};
    prepared.working = plotter->working;
    prepared.paintType = plotter->paintType;
    if (!PreparePainterColour(&plotter->span.color, &prepared, image, colour,
                              plotter->context.Resolve())) {
      return 0;
    }
  }

  // The tiles last used stay locked until the next pixel leaves them.
  if (!plotter->imageTile.Hold(image, x, y, R_TILELOCK_READWRITE)) return 0;
  WVMTileRef* tile = plotter->imageTile.tile();
  if (plotter->useMask && !MaskAllows(image->mask, image->maskRect, x, y, false)) return 1;
  if (plotter->useAlpha) {
    const _RIMAGE* alphaImage = image->alpha;
    const int64_t ax = int64_t{x} - image->alphaRect.left,
                  ay = int64_t{y} - image->alphaRect.bottom;
    if (!RectContains(image->alphaRect, x, y) || !InsideImage(alphaImage, ax, ay)) return 1;
    const auto px = static_cast<int32_t>(ax), py = static_cast<int32_t>(ay);
    if (!plotter->alphaTile.Hold(alphaImage, px, py, R_TILELOCK_READ_SOLID)) return 0;
    const WVMTileRef* alphaTile = plotter->alphaTile.tile();
    const CLR_COLORSPEC* solid = RIPGetTileColor(alphaTile);
    const unsigned alpha =
        solid ? solid->GetGray() : *TilePixelAddress(alphaTile, px, py, 8, nullptr);
    if (alpha == 0) return 1;
    if (alpha < 255) coverage = Div255Table[alpha * coverage];
  }
  uint32_t bitOffset = 0;
  uint8_t* pixel = TilePixelAddress(tile, x, y, image->bitsPerPlane, &bitOffset);
  PaintPixel(plotter->pair, &plotter->span, plotter->convert, &plotter->ctxIn, &plotter->ctxOut,
             pixel, bitOffset, coverage);
  return 1;
}

void DeletePlotter(RPLOTTER* plotter) {
  delete plotter;  // its guards unlock the tiles it holds
}
