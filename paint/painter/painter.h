// The painter: one image, one colour and one raster-operation code prepared
// for painting spans; the span filler that wraps a painter for the drawing
// primitives; and the plotter that paints single pixels with coverage.
//
// A painter takes the span-procedure pair of the code for the image type
// and the colour converted for the image (the direct route), or, when the
// type has no usable pair, paints through rows of a working type with two
// row converters (the working route: the colour is then an RGB colour, see
// SetupPainter).
#pragma once

#include <cstdint>
#include <memory>

#include "core/rowwalker/row_walker.h"
#include "core/rs/colour_context.h"
#include "core/tiles/tile_grid.h"
#include "paint/rowconv/row_convert.h"
#include "paint/spans/span_tables.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/rop.h"
#include "qmkrip/tiles.h"

struct _RS;
struct _RMASK;

// One painting operation's state; used by one thread. Construction empties
// every field (value-initialise: `RPAINTER painter{};`); the buffers it owns
// are freed with it.
struct RPAINTER {
  _RIMAGE* image = nullptr;            // set by SetupPainter unless the code changes nothing
  _RIMAGE* transImage = nullptr;       // transparency image of transparency painting, else null
  uint8_t* row = nullptr;              // current destination row (fast mode: first painted pixel)
  uint8_t* transRow = nullptr;         // current transparency row
  RSPANCTX span{};                     // palette, bit offset, colour, bytes per pixel
  const RSPANPROCS* pair = nullptr;    // the selected table entry
  std::unique_ptr<uint8_t[]> scratch;  // copy of a destination run (transparency painting)
  WVMTileRef* tile = nullptr;          // destination tile being painted
  RECT tilePart{};                     // inclusive painted area inside it
  WVMTileRef* transTile = nullptr;
  RECT transTilePart{};
  uint32_t fast = 0;  // whole tile rows painted without masks
  uint32_t coverageNeeded = 0;
  RFillSpanProc plain = nullptr;  // copies of the pair
  RFillSpanCoverageProc coverage = nullptr;
  RFillSpanCoverageProc mixed = nullptr;  // GetMixedCoverageProc of the pair, or null
  uint32_t keep = 0;                     // transparency painting: 0 writes the transparency image
  uint32_t working = 0;                  // the working route is used
  const RROWCONVERT* convert = nullptr;  // the working route's converter entry
  RowConverter toWorking = nullptr;      // destination -> working type
  std::unique_ptr<uint8_t[]> workRow;    // working-type row, then its copy before painting
  RROWCONVERTCTX ctxIn{};                // source palette: the image's
  RowConverter fromWorking = nullptr;    // working type -> destination
  RROWCONVERTCTX ctxOut{};               // destination palette: the image's
  uint32_t workRowSize = 0;              // bytes of each half of workRow
  uint32_t workBits = 0;                 // working bits per pixel
  uint32_t dstBits = 0;                  // destination bits per pixel (working route)
  uint32_t paintType = 0;                // image type (direct) or working type
};

// Prepares a freshly constructed painter for painting `colour` into `image`
// through `code` (0..41); `context` converts the colour and is given to the
// row converters. Set
// painter->transImage and painter->coverageNeeded first. 1 when the painter
// is ready, or when the code changes nothing on the type (then *noOp = 1 and
// painter->image stays null); 0 for a null argument, a code above 41, a type
// without tables (also 1- and 4-bit paletted images and paletted images
// without palette), a code neither the type nor its working type can paint
// (always 39 and 40), a colour that cannot be converted. Allocates nothing.
int SetupPainter(RPAINTER* painter, _RIMAGE* image, const CLR_COLORSPEC* colour, uint16_t code,
                 int* noOp, const ColorSystem::ColorContext& context);

// The colour the painter's procedures read: on the direct route the colour
// in the image's own form (RIPConvertColorForImage), on the working route the
// colour in the working type's form (painter->paintType; a palette-index
// colour takes its palette entry's colour). 1 on success.
int PreparePainterColour(CLR_COLORSPEC* out, const RPAINTER* painter, _RIMAGE* image,
                         const CLR_COLORSPEC* colour, const ColorSystem::ColorContext& context);

// Allocates the working row for spans of up to `width` pixels when the
// working route is used (nothing on the direct route). False on allocation
// failure or an overflowing size.
bool AllocatePainterWorkRow(RPAINTER* painter, int64_t width);

// Paints `count` pixels from `destination` (bit `bitOffset` of its first
// byte) with `plain`, or with `coverage` when coverage bytes are given. With
// a converter entry the pixels are painted in the working type: converted
// into `work`, copied to `before`, painted, and only the pixels that changed
// are written back (both buffers hold `count` working pixels).
void PaintRun(RFillSpanProc plain, RFillSpanCoverageProc coverage, RSPANCTX* span,
              const RROWCONVERT* convert, RROWCONVERTCTX* ctxIn, RROWCONVERTCTX* ctxOut,
              uint8_t* destination, uint32_t bitOffset, int32_t count, const uint8_t* coverageBytes,
              uint8_t* work, uint8_t* before);

// `placed`, the rectangle where an image or mask of width x height lies,
// with its right and top limited to that size.
RECT LimitRectToSize(const RECT& placed, int32_t width, int32_t height);

// Row-walker callbacks; `user` is the painter. Begin, row done, row (with
// coverage or null) and the fast-mode row (whole tile part at once).
int PainterRowStart(void* user, const RECT* rows);
void PainterNextRow(void* user);
int PainterSpan(void* user, int x, int y, int count, const uint8_t* coverage);
int PainterFastRows(void* user, int x, int y, int count, const uint8_t* coverage);
// The mixed-row callback of a walk (painter->mixed set, the direct route):
// one call paints a whole stretch through its mixed coverage.
int PainterMixedSpan(void* user, int x, int y, int count, const uint8_t* coverage);

// ---------------------------------------------------------------------------
// Span filler: horizontal spans of one colour for the drawing primitives.

struct RSPANFILLER {
  RROWCALLBACKS callbacks;  // user data: the painter
  RPAINTER* painter;        // owned
  uint32_t noOp;            // the code changes nothing: FillSpan paints nothing and succeeds
  uint32_t useMask;         // the image's run-length mask limits the spans
  uint32_t useAlpha;        // the image's alpha image weights the spans
  int32_t maxSpan;          // the longest span painted in one piece (working route)
};

// A filler for painting `colour` into `image` through the code of `rop` (42
// or any code above 41 fails), the mask flags of `rop` and the render state's
// opacity and colour context (`rs` may be null). `width` is the longest span
// the caller will paint; longer spans are painted in pieces. Null on failure.
RSPANFILLER* CreateSpanFiller(_RS* rs, _RIMAGE* image, int width, const CLR_COLORSPEC* colour,
                              RIPROP rop);
// Frees the filler, its painter and the painter's buffers; null is ignored.
void DeleteSpanFiller(RSPANFILLER* filler);

// Paints pixels x .. x + count - 1 of row y, inside the clip rectangle,
// through the image's run-length mask and alpha image. 1 on success or when
// nothing lies inside the clip rectangle (count below 1 too); 0 when a tile
// cannot be locked or unlocked, the walk fails, or the render state's
// progress callback asks to stop. No tile stays locked.
int FillSpan(RSPANFILLER* filler, _RS* rs, int x, int y, int count);

// ---------------------------------------------------------------------------
// Plotter: many single pixels of one colour and code, each with its own
// coverage, keeping the last image tile (read-write) and alpha tile (read)
// locked between calls.

struct RPLOTTER {
  _RIMAGE* image = nullptr;
  RSPANCTX span{};                       // colour the span procedures read
  CLR_COLORSPEC creationColour;          // the painting colour prepared at creation
  uint32_t useMask = 0;                  // the image's mask is honoured
  uint32_t useAlpha = 0;                 // the image's alpha image is honoured
  const RROWCONVERT* convert = nullptr;  // working route converters (else null)
  RROWCONVERTCTX ctxIn{};
  RROWCONVERTCTX ctxOut{};
  RSPANPROCS pair{};
  TileLockGuard imageTile;  // cached, locked read-write
  TileLockGuard alphaTile;  // cached, locked for reading solid
  uint32_t working = 0;     // colours are prepared for the working type
  uint32_t paintType = 0;   // image type, or the working type
  ColorSystem::ColorContext context;
};

// A plotter painting `colour` into `image` through `rop` (code and the mask
// flags RIPROP_IGNOREDSTMASK / RIPROP_IGNOREDSTSOFTMASK). Null for a null
// image or colour, a colour that cannot be converted or a code the type
// cannot paint. A code that changes nothing gives a plotter that paints
// nothing.
RPLOTTER* CreatePlotter(_RIMAGE* image, const CLR_COLORSPEC* colour, RIPROP rop,
                        const ColorSystem::ColorContext& context);
// Paints pixel (x, y) with `colour` (null: the plotter's colour) at
// `coverage`, inside the clip rectangle and where the mask and alpha image
// allow. 1 when painted or skipped, 0 on failure (the plotter stays usable).
int PlotPixel(RPLOTTER* plotter, int x, int y, const CLR_COLORSPEC* colour, uint8_t coverage);
// Unlocks the cached tiles and frees the plotter; null is ignored.
void DeletePlotter(RPLOTTER* plotter);
